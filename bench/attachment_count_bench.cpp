// A memo with 1, 10, 100, 1,000 and 3,000 attachments (2 KB each)
// converted in place by the MIME writer (without the save): the time per
// attachment, which stays flat when each attachment costs the same whatever
// the memo holds, against a baseline run alongside: the same attachments
// read once each by one walk of the note's $FILE items (without a baseline
// the run fails). Reports the conversion's and the baseline's microseconds
// per attachment and their ratio.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "LSXLsiSession.h"
#include "VexilRTItem.h"
#include "bench_data.h"
#include "media/file_walk.h"
#include "platform/nnotes.h"
#include "platform/nsf.h"
#include "run_note.h"

namespace {

using namespace qv;

constexpr std::size_t kFileSize = 2048;
constexpr std::size_t kItemLimit = 40000;

// A short memo body: a paragraph and a text.
std::string Body() { return qvbench::OneParagraphBody("The files are attached."); }

STATUS CountBytes(const BYTE*, DWORD length, void* context) {
  *static_cast<std::size_t*>(context) += length;
  return NOERROR;
}

void BM_MimeInPlaceAttachmentCount(benchmark::State& state) {
  const int files = static_cast<int>(state.range(0));
  qvbench::TempData data;
  qvbench::RunNote memo(data, "many.nsf", Body(), kItemLimit);
  const std::string source = data.File("source.bin");
  {
    std::FILE* f = std::fopen(source.c_str(), "wb");
    if (f != nullptr) {
      const std::string bytes = qvbench::NoiseBytes(kFileSize, 5);
      std::fwrite(bytes.data(), 1, bytes.size(), f);
      std::fclose(f);
    }
  }
  bool attached = memo.note() != NULLHANDLE;
  for (int i = 0; attached && i < files; ++i)
    attached = AttachFile(memo.note(), "$FILE", source.c_str(),
                          ("sheet-" + std::to_string(i) + ".xlsx").c_str(), 0) == NOERROR;
  if (!attached) {
    state.SkipWithError("no database");
    return;
  }
  LSXLsiSession session;
  session.InitializeGlobalVariables();
  double convert_s = 0;
  double baseline_s = 0;
  auto convert = [&] { return qvbench::ConvertCopyInPlace(&session, memo.note(), &convert_s); };
  auto baseline = [&] {
    std::size_t bytes = 0;
    int read = 0;
    AttachmentWalk walk(memo.note());
    while (walk.Next()) {
      const BLOCKID item = walk.item();
      walk.Unlock();
      if (AttachExtractWithCallback(memo.note(), item, nullptr, 0, CountBytes, &bytes) != NOERROR)
        return false;
      ++read;
    }
    return read == files && bytes == kFileSize * static_cast<std::size_t>(files);
  };
  bool baseline_ran = true;
  for (auto _ : state) {
    if (!convert()) {
      state.SkipWithError("conversion failed");
      return;
    }
    baseline_ran = qvbench::TimeStep(baseline, &baseline_s) && baseline_ran;
  }
  if (!baseline_ran || baseline_s <= 0) {
    state.SkipWithError("the baseline did not run");
    return;
  }
  const double per = static_cast<double>(state.iterations()) * files;
  state.counters["us_per_attachment"] = convert_s / per * 1e6;
  state.counters["baseline_us_per_attachment"] = baseline_s / per * 1e6;
  state.counters["convert_over_baseline"] = convert_s / baseline_s;
}
BENCHMARK(BM_MimeInPlaceAttachmentCount)
    ->Arg(1)
    ->Arg(10)
    ->Arg(100)
    ->Arg(1000)
    ->Arg(3000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
