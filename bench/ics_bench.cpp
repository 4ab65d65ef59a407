// The iCalendar writer: GenerateICS of an appointment whose Body is the
// largest carved record run, onto a stream on /dev/null (MB per second of
// the stored body), against the chunk's generation of the same body as
// "Plain Text" and as "HTML" into the same kind of stream in the same run
// (the two renders the writer's descriptions are). The ratio is writer
// time over the two generations' time: what the escaping, the folding and
// the calendar properties add. A generation that fails fails the run.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>

#include "LSXLsiSession.h"
#include "VexilRTChunk.h"
#include "VexilRTItem.h"
#include "absent_input.h"
#include "bench_data.h"
#include "corpus_runs.h"
#include "export/ics_writer.h"
#include "generate_null.h"
#include "platform/nnotes.h"
#include "platform/nsf.h"
#include "run_note.h"

namespace {

using namespace qv;

constexpr std::size_t kItemLimit = 40000;
constexpr const char* kNullDevice = "/dev/null";

void BM_GenerateICSLargestCarvedRun(benchmark::State& state) {
  qvbench::TempData data;
  const std::string run = LargestCarvedRun();
  if (run.empty()) {
    qvbench::SkipAbsentInput(state, "corpus");
    return;
  }
  LSXLsiSession session;
  session.InitializeGlobalVariables();
  qvbench::RunNote note(data, "ics.nsf", run, kItemLimit);
  if (note.note() == NULLHANDLE) {
    state.SkipWithError("the note could not be made");
    return;
  }
  ItemSetText(note.note(), "Form", "Appointment", MAXWORD_LEN);
  ItemSetText(note.note(), "Topic", "Corpus appointment", MAXWORD_LEN);
  ItemSetText(note.note(), "StartTimeZone", "Z=5$DO=1$DL=3 2 1 11 1 1$ZN=Eastern", MAXWORD_LEN);
  auto item = std::make_unique<VexilRTItem>(&session);
  if (item->ConnectBackend(note.note(), "Body", 0) != 0 || !item->isConnected) {
    state.SkipWithError("the item could not be connected");
    return;
  }
  double writer_s = 0;
  double generation_s = 0;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    VexilRTChunk* chunk = item->DefineChunk("Everything");
    const STATUS plain = qvbench::GenerateToNull(chunk, "Plain Text");
    const STATUS html = qvbench::GenerateToNull(chunk, "HTML");
    delete chunk;
    generation_s += qvbench::Seconds(start);
    if (plain != 0 || html != 0) {
      state.SkipWithError("the baseline did not run");
      return;
    }
    FILE* out = std::fopen(kNullDevice, "w");
    start = std::chrono::steady_clock::now();
    int first = 1;
    IcsCall call;
    call.item = item.get();
    call.stream = out;
    call.kind = kIcsEvent;
    call.options = "";
    call.first = &first;
    const STATUS written = GenerateICS(call);
    writer_s += qvbench::Seconds(start);
    if (out != nullptr) std::fclose(out);
    if (written != 0) {
      state.SkipWithError("GenerateICS failed");
      return;
    }
  }
  const double passes = static_cast<double>(state.iterations());
  const double bytes = static_cast<double>(run.size());
  state.counters["ics_MB_per_s"] = writer_s > 0 ? bytes * passes / writer_s / 1e6 : 0;
  state.counters["generation_MB_per_s"] = generation_s > 0 ? bytes * passes / generation_s / 1e6 : 0;
  state.counters["ics_over_plain_and_html"] = generation_s > 0 ? writer_s / generation_s : 0;
}
BENCHMARK(BM_GenerateICSLargestCarvedRun)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
