// The MIME writer over the notes-cd corpus: ExportToMIME of every corpus
// body (bodies per second) and of the largest carved record run (MB per
// second), each into a stream on /dev/null, against the plain generation of
// the same item's chunk into the same kind of stream in the same run (the
// generator the writer calls for the body). The ratio is writer time over
// generation time: what the message frame, the headers and the set-up add.
#include <benchmark/benchmark.h>

#include "absent_input.h"

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "LSXLsiSession.h"
#include "VexilRTChunk.h"
#include "VexilRTItem.h"
#include "bench_data.h"
#include "corpus_runs.h"
#include "export/mime_body.h"
#include "generate_null.h"
#include "platform/nnotes.h"
#include "platform/nsf.h"
#include "run_note.h"
#ifdef QV_BENCH_CORPUS_ITEMS
#include "support/testing.h"
#endif

namespace {

using namespace qv;

constexpr std::size_t kItemLimit = 40000;
constexpr const char* kNullDevice = "/dev/null";

// The bodies of the corpus: every rich-text item (with the test support
// library), else the carved runs.
std::vector<std::string> CorpusBodies() {
  std::vector<std::string> bodies;
#ifdef QV_BENCH_CORPUS_ITEMS
  for (auto& item : qv::testing::CorpusRichText()) bodies.push_back(std::move(item.bytes));
#else
  bodies = CarvedRuns();
#endif
  return bodies;
}

// One body: its note, an item connected to it and the chunk the plain
// generation renders.
struct Body {
  std::unique_ptr<qvbench::RunNote> note;
  std::unique_ptr<VexilRTItem> item;
};

// Writer and generation time over the bodies, one pass each per iteration.
void Measure(benchmark::State& state, std::vector<Body>& bodies, double bytes) {
  double writer_s = 0;
  double plain_s = 0;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    for (Body& b : bodies) {
      VexilRTChunk* chunk = b.item->DefineChunk("Everything");
      qvbench::GenerateToNull(chunk, "HTML");
      delete chunk;
    }
    plain_s += qvbench::Seconds(start);
    start = std::chrono::steady_clock::now();
    for (Body& b : bodies)
      b.item->ExportToMIME(kNullDevice, nullptr, nullptr, "HTML", "", 0, "", 0, nullptr);
    writer_s += qvbench::Seconds(start);
  }
  const double passes = static_cast<double>(state.iterations());
  state.counters["bodies"] = static_cast<double>(bodies.size());
  state.counters["writer_bodies_per_s"] = writer_s > 0 ? bodies.size() * passes / writer_s : 0;
  state.counters["writer_MB_per_s"] = writer_s > 0 ? bytes * passes / writer_s / 1e6 : 0;
  state.counters["generation_MB_per_s"] = plain_s > 0 ? bytes * passes / plain_s / 1e6 : 0;
  state.counters["writer_over_generation"] = plain_s > 0 ? writer_s / plain_s : 0;
}

void Load(const qvbench::TempData& data, LSXLsiSession* session,
          const std::vector<std::string>& runs, std::vector<Body>* bodies, double* bytes) {
  int index = 0;
  for (const std::string& run : runs) {
    Body b;
    const std::string file = "mime" + std::to_string(index++) + ".nsf";
    b.note = std::make_unique<qvbench::RunNote>(data, file.c_str(), run, kItemLimit);
    if (b.note->note() == NULLHANDLE) continue;
    ItemSetText(b.note->note(), "Form", "Memo", MAXWORD_LEN);  // a mail, as the task meets it
    ItemSetText(b.note->note(), "Subject", "Corpus body", MAXWORD_LEN);
    b.item = std::make_unique<VexilRTItem>(session);
    if (b.item->ConnectBackend(b.note->note(), "Body", 0) != 0 || !b.item->isConnected) continue;
    *bytes += static_cast<double>(run.size());
    bodies->push_back(std::move(b));
  }
}

// The bodies loaded, then measured.
void Run(benchmark::State& state, const std::vector<std::string>& runs) {
  qvbench::TempData data;
  if (runs.empty() || runs.front().empty()) {
    qvbench::SkipAbsentInput(state, "corpus");
    return;
  }
  LSXLsiSession session;
  session.InitializeGlobalVariables();
  std::vector<Body> bodies;
  double bytes = 0;
  Load(data, &session, runs, &bodies, &bytes);
  Measure(state, bodies, bytes);
  bodies.clear();
}

void BM_ExportToMimeEveryCorpusBody(benchmark::State& state) { Run(state, CorpusBodies()); }
BENCHMARK(BM_ExportToMimeEveryCorpusBody)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ExportToMimeLargestCarvedRun(benchmark::State& state) { Run(state, {LargestCarvedRun()}); }
BENCHMARK(BM_ExportToMimeLargestCarvedRun)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
