// The paragraph-definition table of a render over a large body: the largest
// carved run of the notes-cd corpus, converted to host form and repeated
// until it holds about 100,000 records, each copy's paragraph ids moved past
// the last copy's so that the body has about 2,000 distinct definitions in
// use (some paragraphs of each copy given a copy of their definition under
// an id of their own, as edited documents have them). Each iteration restores the references (not timed), builds the table
// (timed) and walks the same list once reading every record's signature and
// paragraph id (timed apart); the counters give both times and their ratio.
#include <benchmark/benchmark.h>

#include "absent_input.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "LSXLsiSession.h"
#include "VexilRTItem.h"
#include "bench_data.h"
#include "corpus_runs.h"
#include "builders/paragraph_table.h"
#include "core/tracked.h"
#include "platform/status.h"
#include "records/actioncontext.h"
#include "records/rtitemstate.h"
#include "records/rtnotes.h"
#include "session/xmlprops.h"

namespace {

constexpr std::size_t kTargetRecords = 100000;
constexpr std::size_t kTargetDefinitions = 2000;

struct Body {
  std::vector<std::vector<char>> records;  // host form
  std::vector<qv::WORD> signatures;
  std::vector<qv::RTRecordNode> nodes;
  qv::RTRecordList list;
  std::size_t definitions = 0;

  void Link() {
    nodes.resize(records.size());
    for (std::size_t i = 0; i < nodes.size(); ++i) {
      qv::RTRecordNode& n = nodes[i];
      n.signature = signatures[i];
      n.length = static_cast<qv::DWORD>(records[i].size());
      n.recordNumber = static_cast<qv::DWORD>(i + 1);
      n.data = records[i].data();
      n.prev = i > 0 ? &nodes[i - 1] : nullptr;
      n.next = i + 1 < nodes.size() ? &nodes[i + 1] : nullptr;
    }
    list.head = nodes.empty() ? nullptr : &nodes[0];
  }
};

qv::WORD GetId(const std::vector<char>& r, std::size_t at) {
  qv::WORD id = 0;
  if (r.size() >= at + 2) std::memcpy(&id, r.data() + at, 2);
  return id;
}
void PutId(std::vector<char>& r, std::size_t at, qv::WORD id) {
  if (r.size() >= at + 2) std::memcpy(r.data() + at, &id, 2);
}

// The run in host form, repeated with its paragraph ids moved per copy and
// extra definitions that render alike.
bool MakeBody(qv::VexilRTItem* item, const std::string& run, Body* body) {
  std::vector<std::vector<char>> one;
  std::vector<qv::WORD> sigs;
  const std::vector<std::size_t> cuts = Boundaries(run);
  qv::WORD highest = 0;
  for (std::size_t i = 0; i + 1 < cuts.size(); ++i) {
    std::string stored = run.substr(cuts[i], cuts[i + 1] - cuts[i]);
    const auto lo = static_cast<unsigned char>(stored[0]);
    const auto hi = static_cast<unsigned char>(stored[1]);
    const qv::WORD sig = hi == 0xFF ? static_cast<qv::WORD>(0xFF00 | lo) : lo;
    std::size_t length = hi == 0xFF ? (static_cast<unsigned char>(stored[2]) |
                                       (static_cast<unsigned char>(stored[3]) << 8))
                         : hi == 0 ? stored.size()
                                   : hi;
    unsigned long host_length = length;
    char* host = item->ConvertFromCanonicalData(stored.data(), sig, &host_length);
    if (host == nullptr) continue;
    one.emplace_back(host, host + host_length);
    sigs.push_back(sig);
    if (sig == qv::SIG_CD_PABDEFINITION) highest = std::max(highest, GetId(one.back(), 4));
  }
  if (one.empty() || highest == 0) return false;
  const std::size_t copies = (kTargetRecords + one.size() - 1) / one.size();
  std::size_t per_copy = 0;
  for (qv::WORD sig : sigs) per_copy += sig == qv::SIG_CD_PABDEFINITION;
  // Edited documents carry many definitions that render alike: some
  // paragraphs of each copy get a copy of their definition under an id of
  // their own, so that the body holds about kTargetDefinitions.
  const std::size_t extra =
      per_copy * copies < kTargetDefinitions ? (kTargetDefinitions - per_copy * copies) / copies
                                             : 0;
  auto next_id = static_cast<qv::WORD>(copies * highest + 1);
  for (std::size_t k = 0; k < copies; ++k) {
    const auto shift = static_cast<qv::WORD>(k * highest);
    std::vector<const std::vector<char>*> in_force(highest + 1u, nullptr);
    std::size_t added = 0;
    for (std::size_t i = 0; i < one.size(); ++i) {
      std::vector<char> r = one[i];
      if (sigs[i] == qv::SIG_CD_PABDEFINITION) {
        in_force[GetId(r, 4)] = &one[i];
        PutId(r, 4, static_cast<qv::WORD>(GetId(r, 4) + shift));
        ++body->definitions;
      } else if (sigs[i] == qv::SIG_CD_PABREFERENCE) {
        const qv::WORD id = GetId(r, 2);
        if (added < extra && id <= highest && in_force[id] != nullptr) {
          std::vector<char> def = *in_force[id];
          PutId(def, 4, next_id);
          body->records.push_back(std::move(def));
          body->signatures.push_back(qv::SIG_CD_PABDEFINITION);
          ++body->definitions;
          PutId(r, 2, next_id++);
          ++added;
        } else {
          PutId(r, 2, static_cast<qv::WORD>(id + shift));
        }
      }
      body->records.push_back(std::move(r));
      body->signatures.push_back(sigs[i]);
    }
  }
  body->Link();
  return true;
}

void BM_ParagraphTable(benchmark::State& state) {
  const std::string run = LargestCarvedRun();
  if (run.empty()) {
    qvbench::SkipAbsentInput(state, "corpus");
    return;
  }
  qvbench::TempData data;
  qv::LSXLsiSession session;
  auto* item = new qv::VexilRTItem(&session);
  auto body = std::make_unique<Body>();
  if (!MakeBody(item, run, body.get())) {
    state.SkipWithError("no paragraph definitions in the run");
    delete item;
    return;
  }
  const std::vector<std::vector<char>> pristine = body->records;
  item->state->loadedRecords = &body->list;
  auto ctx = std::make_unique<qv::RTActionContext>();
  ctx->session = &session;
  ctx->emit.item = item;
  auto* props =
      static_cast<qv::XMLProperties*>(QV_ALLOC(&session, sizeof(qv::XMLProperties), 1));
  props->session = &session;

  auto restore = [&]() {
    for (std::size_t i = 0; i < pristine.size(); ++i)
      std::memcpy(body->records[i].data(), pristine[i].data(), pristine[i].size());
  };
  auto walk = [&]() {
    const auto start = std::chrono::steady_clock::now();
    unsigned long sum = 0;
    for (const qv::RTRecordNode* n = body->list.head; n != nullptr; n = n->next) {
      sum += n->signature;
      if (n->signature == qv::SIG_CD_PABDEFINITION || n->signature == qv::SIG_CD_PABREFERENCE) {
        qv::WORD id = 0;
        std::memcpy(&id, n->data + (n->signature == qv::SIG_CD_PABREFERENCE ? 2 : 4), 2);
        sum += id;
      }
    }
    benchmark::DoNotOptimize(sum);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  };

  double build_s = 0, walk_s = 0;
  for (auto _ : state) {
    state.PauseTiming();
    restore();
    state.ResumeTiming();
    const auto start = std::chrono::steady_clock::now();
    if (qv::BuildParagraphTable(ctx.get(), props) != qv::NOERROR) state.SkipWithError("build");
    build_s += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    walk_s += walk();
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["records"] = static_cast<double>(body->records.size());
  state.counters["definitions"] = static_cast<double>(body->definitions);
  state.counters["taken"] = props->pab_table_count;
  state.counters["table"] = props->pab_id_count;
  state.counters["build_us"] = build_s / n * 1e6;
  state.counters["walk_us"] = walk_s / n * 1e6;
  state.counters["build_over_walk"] = walk_s > 0 ? build_s / walk_s : 0;

  session.CleanupXMLProperties(props);
  QV_FREE(&session, props);
  item->state->loadedRecords = nullptr;
  ctx.reset();
  delete item;
}
BENCHMARK(BM_ParagraphTable)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
