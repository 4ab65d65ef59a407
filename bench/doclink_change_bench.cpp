// ChangeDoclinks over a body of 2,000 doclinks (a text run before each),
// half of them into the database its replica criterion names: each
// iteration loads the body afresh and times the change (criterion and new
// replica id; the picked half rewritten) against target enumeration over
// Everything of the same records (action 1) in the same iteration. The
// change reads each link once, so it stays a small multiple of the walk.
// The item keeps its records (CacheRecords), so that no step stores the
// body and every iteration starts from the stored run again. Reported:
// the time of each per call and the change as a ratio to the enumeration.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "LSXLsiSession.h"
#include "VexilRTChunk.h"
#include "VexilRTItem.h"
#include "bench_data.h"
#include "chunk/actions.h"
#include "chunk/process.h"
#include "core/globals.h"
#include "records/action_codes.h"
#include "run_note.h"

namespace {

constexpr int kLinks = 2000;
constexpr std::size_t kItemLimit = 40000;
constexpr char kPicked[] = "0123456789ABCDEF";
constexpr char kNewReplica[] = "1122334455667788";

void PutWord(std::string* s, unsigned v) {
  s->push_back(static_cast<char>(v & 0xFF));
  s->push_back(static_cast<char>((v >> 8) & 0xFF));
}
void PutDword(std::string* s, unsigned v) {
  PutWord(s, v & 0xFFFF);
  PutWord(s, v >> 16);
}
void Record(std::string* out, unsigned signature, const std::string& body) {
  PutWord(out, signature);
  PutWord(out, static_cast<unsigned>(body.size() + 4));
  *out += body;
  if (out->size() & 1) out->push_back('\0');
}

// Text "link n: " then a doclink; even links in the picked database
// (0123456789ABCDEF), odd ones in another.
std::string DoclinkBody() {
  std::string run;
  for (int i = 0; i < kLinks; ++i) {
    Record(&run, 0xFF85, std::string("\x01\x00\x00\x0A", 4) + "link " + std::to_string(i) + ": ");
    std::string link;
    PutDword(&link, i % 2 == 0 ? 0x89ABCDEF : 0x11111111);  // replica id, low word first
    PutDword(&link, i % 2 == 0 ? 0x01234567 : 0x22222222);
    for (int w = 0; w < 8; ++w) PutDword(&link, static_cast<unsigned>(i * 8 + w + 1));
    Record(&run, 0xFF92, link + "Document " + std::to_string(i) + '\0' + "server1" + '\0' + '\0');
  }
  return run;
}

void BM_ChangeDoclinks(benchmark::State& state) {
  qvbench::TempData data;
  qvbench::RunNote body(data, "doclinks.nsf", DoclinkBody(), kItemLimit);
  if (body.note() == qv::NULLHANDLE) {
    state.SkipWithError("no database");
    return;
  }
  qv::LSXLsiSession session;
  session.InitializeGlobalVariables();
  qv::SessionGlobals* g = session.globals;
  qv::VexilRTItem* item = nullptr;
  qv::VexilRTChunk* everything = nullptr;
  auto enumerate = [&]() {
    g->resultCount = g->listedMessageCount = 0;
    return qv::RunChunkAction(everything, qv::kActionEnumerate, 0, 0, 0, 0, nullptr, nullptr,
                              nullptr, nullptr) == qv::NOERROR;
  };
  auto fresh = [&]() {
    delete item;
    item = qvbench::ConnectedItem(&session, body.note(), "Body");
    item->cacheRecords = 1;
    everything = item->DefineChunk("Everything");
    return everything != nullptr && enumerate();
  };
  auto change = [&]() {
    return everything->ChangeDoclinks(kNewReplica, nullptr, nullptr, nullptr, 0, nullptr, kPicked,
                                      nullptr, nullptr, nullptr, 0, nullptr, nullptr, 0, nullptr,
                                      0) == qv::NOERROR &&
           everything->status == qv::NOERROR;
  };
  double enumerate_s = 0, change_s = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const bool ready = fresh();
    state.ResumeTiming();
    if (!ready || !qvbench::TimeStep(enumerate, &enumerate_s) ||
        !qvbench::TimeStep(change, &change_s)) {
      state.SkipWithError("the doclink change failed");
      break;
    }
  }
  delete item;
  const double n = static_cast<double>(state.iterations());
  if (n == 0 || enumerate_s <= 0) return;
  state.counters["enumerate_us"] = enumerate_s / n * 1e6;
  state.counters["change_us"] = change_s / n * 1e6;
  state.counters["change_over_enumerate"] = change_s / enumerate_s;
}
BENCHMARK(BM_ChangeDoclinks)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

}  // namespace
