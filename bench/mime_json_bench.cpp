// The MIME writer's JSON rendition: ExportToMIME with "JSON=Yes" of the
// largest carved record run and of a memo with ten pictures, each into a
// stream on /dev/null, in MB per second (of the run, of the picture data),
// each as a ratio to the same call without JSON= in the same run.
#include <benchmark/benchmark.h>

#include "absent_input.h"

#include <chrono>
#include <memory>
#include <string>

#include "LSXLsiSession.h"
#include "VexilRTItem.h"
#include "bench_data.h"
#include "corpus_runs.h"
#include "platform/nnotes.h"
#include "platform/nsf.h"
#include "records/image_data.h"
#include "run_note.h"
#include "stored_records.h"

namespace {

using namespace qv;

constexpr std::size_t kItemLimit = 40000;
constexpr const char* kNullDevice = "/dev/null";
constexpr int kPictures = 10;
constexpr std::size_t kPictureBytes = 20000;

// The run as a memo's Body, exported with and without JSON= in turn.
void Measure(benchmark::State& state, const std::string& run, double bytes) {
  qvbench::TempData data;
  qvbench::RunNote note(data, "json.nsf", run, kItemLimit);
  if (note.note() == NULLHANDLE) {
    state.SkipWithError("no database");
    return;
  }
  ItemSetText(note.note(), "Form", "Memo", MAXWORD_LEN);
  ItemSetText(note.note(), "Subject", "JSON body", MAXWORD_LEN);
  LSXLsiSession session;
  session.InitializeGlobalVariables();
  VexilRTItem item(&session);
  if (item.ConnectBackend(note.note(), "Body", 0) != NOERROR || !item.isConnected) {
    state.SkipWithError("not connected");
    return;
  }
  double json_s = 0;
  double mime_s = 0;
  for (auto _ : state) {
    for (const bool json : {true, false}) {
      item.status = 0;
      const auto start = std::chrono::steady_clock::now();
      item.ExportToMIME(kNullDevice, nullptr, nullptr, "HTML", json ? "JSON=Yes" : "", 0, "", 0,
                        nullptr);
      (json ? json_s : mime_s) += qvbench::Seconds(start);
      if (item.status != 0) {
        state.SkipWithError("the export failed");
        return;
      }
    }
  }
  const double passes = static_cast<double>(state.iterations());
  state.counters["json_MB_per_s"] = json_s > 0 ? bytes * passes / json_s / 1e6 : 0;
  state.counters["mime_MB_per_s"] = mime_s > 0 ? bytes * passes / mime_s / 1e6 : 0;
  state.counters["json_over_mime"] = mime_s > 0 ? json_s / mime_s : 0;
}

void BM_MimeJsonLargestCarvedRun(benchmark::State& state) {
  const std::string run = LargestCarvedRun();
  if (run.empty()) {
    qvbench::SkipAbsentInput(state, "corpus");
    return;
  }
  Measure(state, run, static_cast<double>(run.size()));
}
BENCHMARK(BM_MimeJsonLargestCarvedRun)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_MimeJsonMemoWithTenPictures(benchmark::State& state) {
  std::string run;
  for (int i = 0; i < kPictures; ++i) {
    run += std::string("\x81\x02", 2);  // a paragraph for each
    run += qvbench::StoredPicture(qvbench::NoiseBytes(kPictureBytes, 11u + static_cast<unsigned>(i)),
                                  kImageTypePng, 64, 48);
  }
  Measure(state, run, static_cast<double>(kPictures * kPictureBytes));
}
BENCHMARK(BM_MimeJsonMemoWithTenPictures)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
