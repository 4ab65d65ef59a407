// The MIME writer in place over the carved record runs of the notes-cd
// corpus: ConvertToMIME of every body (without the save) in bodies per
// second, against ExportToMIME of the same bodies into a stream on
// /dev/null in the same run. Each call works on an in-memory copy of the
// body's note (made and closed on both sides), since the conversion
// replaces the body. The ratio is in-place time over export time.
#include <benchmark/benchmark.h>

#include "absent_input.h"

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "LSXLsiSession.h"
#include "VexilRTItem.h"
#include "bench_data.h"
#include "corpus_runs.h"
#include "platform/nnotes.h"
#include "platform/nsf.h"
#include "run_note.h"

namespace {

using namespace qv;

constexpr std::size_t kItemLimit = 40000;
constexpr const char* kNullDevice = "/dev/null";

// One pass over the bodies: each on a fresh copy of its note.
template <typename Call>
double Pass(LSXLsiSession* session, const std::vector<std::unique_ptr<qvbench::RunNote>>& notes,
            Call call) {
  const auto start = std::chrono::steady_clock::now();
  for (const auto& note : notes) {
    NOTEHANDLE copy = NULLHANDLE;
    if (NoteCopy(note->note(), &copy) != NOERROR) continue;
    {
      VexilRTItem item(session);
      if (item.ConnectBackend(copy, "Body", 0) == NOERROR && item.isConnected) call(item);
    }
    NoteClose(copy);
  }
  return qvbench::Seconds(start);
}

void BM_ConvertToMimeInPlaceEveryCorpusBody(benchmark::State& state) {
  qvbench::TempData data;
  const std::vector<std::string> runs = CarvedRuns();
  if (runs.empty()) {
    qvbench::SkipAbsentInput(state, "corpus");
    return;
  }
  LSXLsiSession session;
  session.InitializeGlobalVariables();
  std::vector<std::unique_ptr<qvbench::RunNote>> notes;
  for (std::size_t i = 0; i < runs.size(); ++i) {
    const std::string file = "inplace" + std::to_string(i) + ".nsf";
    auto note = std::make_unique<qvbench::RunNote>(data, file.c_str(), runs[i], kItemLimit);
    if (note->note() == NULLHANDLE) continue;
    ItemSetText(note->note(), "Form", "Memo", MAXWORD_LEN);
    ItemSetText(note->note(), "Subject", "Corpus body", MAXWORD_LEN);
    notes.push_back(std::move(note));
  }
  double in_place_s = 0;
  double export_s = 0;
  int failed = 0;
  for (auto _ : state) {
    in_place_s += Pass(&session, notes, [&](VexilRTItem& item) {
      item.ConvertToMIME("Body", nullptr, nullptr, "HTML", "", 0, "", 0, nullptr);
      failed += item.status != 0;
    });
    export_s += Pass(&session, notes, [](VexilRTItem& item) {
      item.ExportToMIME(kNullDevice, nullptr, nullptr, "HTML", "", 0, "", 0, nullptr);
    });
  }
  const double passes = static_cast<double>(state.iterations());
  const double bodies = static_cast<double>(notes.size());
  state.counters["bodies"] = bodies;
  state.counters["in_place_failed_per_pass"] = passes > 0 ? failed / passes : 0;
  state.counters["in_place_bodies_per_s"] = in_place_s > 0 ? bodies * passes / in_place_s : 0;
  state.counters["export_bodies_per_s"] = export_s > 0 ? bodies * passes / export_s : 0;
  state.counters["in_place_over_export"] = export_s > 0 ? in_place_s / export_s : 0;
}
BENCHMARK(BM_ConvertToMimeInPlaceEveryCorpusBody)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
