// A 50 MB file (a spilled body, say) attached to a note with AttachFile and
// the note closed unsaved, against a baseline run alongside: the same file
// read once into a buffer of its size (without a baseline the run fails).
// Reports the attachment's and the baseline's milliseconds and their ratio,
// and the peak resident memory of the process in MiB.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cstdio>
#include <string>

#include "bench_data.h"
#include "platform/dbobjects.h"
#include "platform/nsf.h"
#include "run_note.h"

namespace {

using namespace qv;

constexpr std::size_t kFileSize = 50u << 20;

void BM_AttachFiftyMegabyteFile(benchmark::State& state) {
  qvbench::TempData data;
  const std::string source = data.File("spill.bin");
  {
    std::FILE* f = std::fopen(source.c_str(), "wb");
    if (f == nullptr) {
      state.SkipWithError("no file");
      return;
    }
    const std::string piece = qvbench::NoiseBytes(1u << 20, 9);
    for (std::size_t n = 0; n < kFileSize; n += piece.size()) std::fwrite(piece.data(), 1, piece.size(), f);
    std::fclose(f);
  }
  const std::string path = data.File("attach.nsf");
  DBHANDLE db = NULLHANDLE;
  if (DbCreate(path.c_str(), "attach", nullptr) != NOERROR || DbOpen(path.c_str(), &db) != NOERROR) {
    state.SkipWithError("no database");
    return;
  }
  double attach_s = 0;
  double baseline_s = 0;
  auto attach = [&] {
    NOTEHANDLE note = NULLHANDLE;
    if (NoteCreate(db, &note) != NOERROR) return false;
    const bool ok = AttachFile(note, "$FILE", source.c_str(), "body.htm", 0) == NOERROR;
    NoteClose(note);
    DbDropUnsavedObjects(db);
    return ok;
  };
  auto baseline = [&] {
    std::string bytes(kFileSize, '\0');
    std::FILE* f = std::fopen(source.c_str(), "rb");
    if (f == nullptr) return false;
    const bool ok = std::fread(bytes.data(), 1, bytes.size(), f) == kFileSize;
    std::fclose(f);
    benchmark::DoNotOptimize(bytes.data());
    return ok;
  };
  bool baseline_ran = true;
  for (auto _ : state) {
    if (!qvbench::TimeStep(attach, &attach_s)) {
      state.SkipWithError("the attachment failed");
      DbClose(db);
      return;
    }
    baseline_ran = qvbench::TimeStep(baseline, &baseline_s) && baseline_ran;
  }
  DbClose(db);
  if (!baseline_ran || baseline_s <= 0) {
    state.SkipWithError("the baseline did not run");
    return;
  }
  const double n = static_cast<double>(state.iterations());
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  state.counters["attach_ms"] = attach_s / n * 1e3;
  state.counters["baseline_ms"] = baseline_s / n * 1e3;
  state.counters["attach_over_baseline"] = attach_s / baseline_s;
  state.counters["peak_rss_MiB"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
}
BENCHMARK(BM_AttachFiftyMegabyteFile)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace
