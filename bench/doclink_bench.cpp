// The doclink replacer over the largest carved run (run10) with 100 Notes
// links added (link hotspots around link export records, spread over the
// body), as a memo's Body of several items: ReplaceDocLinksInNote with URL
// hotspots, against LoadItemRecords of the same body in the same run. Each
// iteration starts from a fresh copy of the note (not timed). Reports notes
// a second, MB a second and the time over the baseline; without its
// baseline a run fails.
#include <benchmark/benchmark.h>

#include "absent_input.h"

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "LSXLsiSession.h"
#include "VexilRTItem.h"
#include "bench_data.h"
#include "core/tracked.h"
#include "corpus_runs.h"
#include "platform/nsf.h"
#include "records/rtnotes.h"
#include "run_note.h"
#include "server/doclink_ndl.h"
#include "server/doclink_replace.h"
#include "server/jobcontext.h"
#include "server/settings.h"
#include "server/taskpool.h"

namespace {

using namespace qv;

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

void PutWord(std::string* s, unsigned v) {
  s->push_back(static_cast<char>(v & 0xFF));
  s->push_back(static_cast<char>((v >> 8) & 0xFF));
}

// A word record with its body, padded to even.
std::string WordRecord(unsigned signature, const std::string& body) {
  std::string r;
  PutWord(&r, signature);
  PutWord(&r, static_cast<unsigned>(body.size() + 4));
  r += body;
  if (r.size() & 1) r.push_back('\0');
  return r;
}

// A link hotspot with its text around a link export record to document
// number n of one database on "CN=Srv/O=Org".
std::string LinkGroup(int n) {
  std::string hotspot;
  PutWord(&hotspot, 11);  // type
  PutWord(&hotspot, 0);   // flags
  PutWord(&hotspot, 0);
  PutWord(&hotspot, 0);   // no data
  std::string target;
  for (unsigned w : {0x8E1Cu, 0x004Fu, 0x7A2Bu, 0x8525u}) PutWord(&target, w);
  for (int i = 0; i < 8; ++i) PutWord(&target, static_cast<unsigned>(i + 1));
  for (int i = 0; i < 8; ++i) PutWord(&target, static_cast<unsigned>(n + i));
  const std::string text = "Report " + std::to_string(n);
  return WordRecord(0xFFAD, hotspot) + WordRecord(0xFF85, std::string("\x01\x00\x00\x0A", 4) + text) +
         WordRecord(0xFF92, target + text + '\0' + "CN=Srv/O=Org" + '\0' + '\0') + std::string("\xAE\x02", 2);
}

// run10's records with a link group after every (records / 100)th record.
std::string RunWithLinks(const std::string& run, int links) {
  const std::vector<std::size_t> cuts = Boundaries(run);
  const std::size_t records = cuts.size() - 1;
  const std::size_t every = records / static_cast<std::size_t>(links) + 1;
  std::string out;
  int added = 0;
  for (std::size_t i = 0; i < records; ++i) {
    out.append(run, cuts[i], cuts[i + 1] - cuts[i]);
    if ((i + 1) % every == 0 && added < links) out += LinkGroup(added++);
  }
  while (added < links) out += LinkGroup(added++);
  return out;
}

void BM_DocLinkReplaceOfRun10(benchmark::State& state) {
  const std::string run = LargestCarvedRun();
  if (run.empty()) {
    qvbench::SkipAbsentInput(state, "corpus");
    return;
  }
  const std::vector<std::string> pieces = ItemPieces(RunWithLinks(run, 100), kItemValueLimit);
  std::size_t bytes = 0;
  for (const std::string& p : pieces) bytes += p.size();

  qvbench::TempData data;
  DBHANDLE db = NULLHANDLE;
  if (DbCreate("links.nsf", "Links", nullptr) != NOERROR || DbOpen("links.nsf", &db) != NOERROR) {
    state.SkipWithError("database not made");
    return;
  }
  QVServerConfig config{};
  ReadServerSettings(&config);
  config.doclink_type = 8;
  QVJobContext ctx{};
  ctx.config = &config;
  LSXLsiSession session;

  double replace_s = 0, base_s = 0;
  int failures = 0;
  for (auto _ : state) {
    NOTEHANDLE note = NULLHANDLE;
    if (NoteCreate(db, &note) != NOERROR) {
      ++failures;
      break;
    }
    for (const std::string& p : pieces)
      ItemAppend(note, 0, "Body", 0, TYPE_COMPOSITE, p.data(), static_cast<DWORD>(p.size()));

    auto start = std::chrono::steady_clock::now();
    VexilRTItem* item = qvbench::ItemOnHeldNote(&session, note, "Body");
    STATUS load = NOERROR;
    RTRecordList* list = LoadItemRecords(item, nullptr, 0, 0, nullptr, &load);
    if (list == nullptr || load != NOERROR) ++failures;
    if (list != nullptr) {
      FreeItemRecords(&session, list);
      QV_FREE(&session, list);
    }
    delete item;
    base_s += Seconds(start);

    start = std::chrono::steady_clock::now();
    if (ReplaceDocLinksInNote(&ctx, note) != NOERROR || ctx.links_replaced != 100) ++failures;
    replace_s += Seconds(start);
    NoteClose(note);
  }
  FreeNdlTexts(&ctx);
  VexilQVDeallocate(&ctx);
  DbClose(db);
  if (failures != 0) {
    state.SkipWithError("a load or a replacement failed");
    return;
  }
  if (base_s <= 0) {
    state.SkipWithError("the baseline did not run");
    return;
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["notes_per_s"] = n / replace_s;
  state.counters["MB_per_s"] = n * static_cast<double>(bytes) / 1e6 / replace_s;
  state.counters["replace_us"] = replace_s * 1e6 / n;
  state.counters["baseline_us"] = base_s * 1e6 / n;
  state.counters["replace_over_baseline"] = replace_s / base_s;
}
BENCHMARK(BM_DocLinkReplaceOfRun10)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
