// Attachment parts of the MIME writer, each against a plain baseline run
// in the same benchmark (without that baseline the run fails):
// - a memo with a 10 MB attachment exported to a file: MB/s of attachment,
//   as a ratio to ExtractAttachment of the same file into a file alone;
// - a memo with ten attachments converted in place (without the save):
//   bodies/s, as a ratio to the same memo without attachments.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "LSXLsiSession.h"
#include "VexilRTItem.h"
#include "bench_data.h"
#include "media/base64.h"
#include "media/extract.h"
#include "platform/nnotes.h"
#include "platform/nsf.h"
#include "run_note.h"

namespace {

using namespace qv;

// Times a MIME conversion of notes with generated attachments next to a cheaper run in the same
// iteration. Both benchmarks finish their set-up first (database, note, attached bytes, session),
// leave with an error if it fails, and then add up seconds per side over the loop. The counters
// come from those sums after the loop, once the baseline sum is known to be positive, because it
// divides the ratio. AttachBytes fills the notes for both benchmarks.
constexpr std::size_t kLargeFile = 10u * 1000u * 1000u;
constexpr std::size_t kSmallFile = 20000;
constexpr int kFiles = 10;
constexpr std::size_t kItemLimit = 40000;

// A short memo body: a paragraph and a text.
std::string Body() { return qvbench::OneParagraphBody("Quarterly figures are attached."); }

// Goes through a temporary file because AttachFile is given a path. The attachment's own name is
// passed separately, so "figures.bin" is read from "figures.bin.src". The file is closed before
// the attach, so buffered bytes have left the stream, and it is removed whether or not the attach
// worked.
bool AttachBytes(const qvbench::TempData& data, NOTEHANDLE note, const std::string& name,
                 const std::string& bytes) {
  const std::string path = data.File((name + ".src").c_str());
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
  const bool ok = AttachFile(note, "$FILE", path.c_str(), name.c_str(), 0) == NOERROR;
  std::remove(path.c_str());
  return ok;
}

void BM_MimeFileWithTenMegabyteAttachment(benchmark::State& state) {
  qvbench::TempData data;
  qvbench::RunNote note(data, "attach.nsf", Body(), kItemLimit);
  // The handle is tested first, so AttachBytes does not run on a null note.
  if (note.note() == NULLHANDLE ||
      !AttachBytes(data, note.note(), "figures.bin", qvbench::NoiseBytes(kLargeFile, 11))) {
    state.SkipWithError("no database");
    return;
  }
  LSXLsiSession session;
  session.InitializeGlobalVariables();
  const std::string out = data.File("out.eml");
  double export_s = 0;
  double extract_s = 0;
  for (auto _ : state) {
    // A fresh item is made and connected in every iteration, outside both timed steps. The chain
    // of ok && skips the later steps once one has failed.
    VexilRTItem item(&session);
    bool ok = item.ConnectBackend(note.note(), "Body", 0) == NOERROR && item.isConnected;
    ok = ok && qvbench::TimeStep(
                   [&] {
                     FILE* f = std::fopen(out.c_str(), "w");
                     if (f == nullptr) return false;
                     const STATUS s = ExtractAttachment(&session, note.note(), nullptr, 0,
                                                        "figures.bin", nullptr, f,
                                                        kBase64StyleLf, nullptr);
                     // Closing inside the timed step makes the flush of buffered output count as
                     // extraction time.
                     std::fclose(f);
                     return s == NOERROR;
                   },
                   &extract_s);
    ok = ok && qvbench::TimeStep(
                   [&] {
                     item.ExportToMIME(out.c_str(), nullptr, nullptr, "HTML", "", 0, "", 0,
                                       nullptr);
                     return item.status == 0;
                   },
                   &export_s);
    if (!ok) {
      state.SkipWithError("export failed");
      return;
    }
  }
  if (extract_s <= 0) {
    state.SkipWithError("the baseline did not run");
    return;
  }
  // Decimal megabytes: 3 iterations give 10,000,000 * 3 / 1e6 = 30 MB, the same amount for both
  // rates.
  const double mb = static_cast<double>(kLargeFile) * static_cast<double>(state.iterations()) / 1e6;
  state.counters["MB_per_s"] = mb / export_s;
  state.counters["extract_MB_per_s"] = mb / extract_s;
  state.counters["export_over_extract"] = export_s / extract_s;
}
BENCHMARK(BM_MimeFileWithTenMegabyteAttachment)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_MimeInPlaceMemoWithTenAttachments(benchmark::State& state) {
  qvbench::TempData data;
  qvbench::RunNote with(data, "with.nsf", Body(), kItemLimit);
  qvbench::RunNote without(data, "without.nsf", Body(), kItemLimit);
  bool attached = with.note() != NULLHANDLE && without.note() != NULLHANDLE;
  // The test of attached ends the loop at the first file that fails. Seeds run from 3 to 12, one
  // for each file.
  for (int i = 0; i < kFiles && attached; ++i)
    attached = AttachBytes(data, with.note(), "file" + std::to_string(i) + ".pdf",
                           qvbench::NoiseBytes(kSmallFile, 3u + static_cast<unsigned>(i)));
  if (!attached) {
    state.SkipWithError("no database");
    return;
  }
  LSXLsiSession session;
  session.InitializeGlobalVariables();
  double with_s = 0;
  double without_s = 0;
  for (auto _ : state) {
    if (!qvbench::ConvertCopyInPlace(&session, without.note(), &without_s) ||
        !qvbench::ConvertCopyInPlace(&session, with.note(), &with_s)) {
      state.SkipWithError("conversion failed");
      return;
    }
  }
  if (without_s <= 0) {
    state.SkipWithError("the baseline did not run");
    return;
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["bodies_per_s"] = n / with_s;
  state.counters["baseline_bodies_per_s"] = n / without_s;
  // With 10 iterations, 0.4 s with attachments and 0.1 s without give 25 and 100 bodies/s and a
  // ratio of 4.
  state.counters["with_over_without"] = with_s / without_s;
}
BENCHMARK(BM_MimeInPlaceMemoWithTenAttachments)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
