// A memo with 20 pictures converted to MIME in place (without the save):
// ten of them small enough for their part, ten whose base64 text goes into
// an attachment of the note. In bodies per second and MB of picture data
// per second, as ratios to EncodeImageBase64 of the same 20 images into a
// block of the part block's size in the same run (without that baseline
// the run fails). Each conversion works on an in-memory copy of the note.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <vector>

#include "LSXLsiSession.h"
#include "VexilRTItem.h"
#include "bench_data.h"
#include "media/base64.h"
#include "media/images.h"
#include "platform/nnotes.h"
#include "platform/nsf.h"
#include "records/image_data.h"
#include "records/rtitemstate.h"
#include "records/rtnotes.h"
#include "run_note.h"
#include "stored_records.h"

namespace {

using namespace qv;

constexpr int kPictures = 20;
constexpr std::size_t kSmall = 12000;   // 16,000 base64 characters: in the part
constexpr std::size_t kLarge = 30000;   // 40,000: spilled
constexpr std::size_t kItemLimit = 40000;
constexpr DWORD kBlock = 65406;

void BM_MimeInPlaceMemoWithTwentyPictures(benchmark::State& state) {
  qvbench::TempData data;
  std::string run;
  double picture_bytes = 0;
  for (int i = 0; i < kPictures; ++i) {
    const std::size_t size = i % 2 == 0 ? kSmall : kLarge;
    picture_bytes += static_cast<double>(size);
    run += std::string("\x81\x02", 2);  // a paragraph for each
    run += qvbench::StoredPicture(qvbench::NoiseBytes(size, 7u + static_cast<unsigned>(i)),
                                  kImageTypePng, 64, 48);
  }
  qvbench::RunNote note(data, "related.nsf", run, kItemLimit);
  if (note.note() == NULLHANDLE) {
    state.SkipWithError("no database");
    return;
  }
  ItemSetText(note.note(), "Form", "Memo", MAXWORD_LEN);
  LSXLsiSession session;
  session.InitializeGlobalVariables();
  // The baseline's records: the body loaded once from the held note (an
  // item connected to a copy has not loaded its records yet).
  VexilRTItem source(&session);
  STATUS load_status = NOERROR;
  RTRecordList* list =
      source.ConnectBackend(note.note(), "Body", 0) == NOERROR && source.isConnected
          ? LoadItemRecords(&source, nullptr, 0, 0, nullptr, &load_status)
          : nullptr;
  if (list == nullptr || load_status != NOERROR) {
    state.SkipWithError("load failed");
    return;
  }
  std::vector<char> block(kBlock);
  double convert_s = 0;
  double encode_s = 0;
  int encoded = 0;
  for (auto _ : state) {
    NOTEHANDLE copy = NULLHANDLE;
    if (NoteCopy(note.note(), &copy) != NOERROR) {
      state.SkipWithError("copy failed");
      return;
    }
    bool ok = true;
    {
      VexilRTItem item(&session);
      ok = item.ConnectBackend(copy, "Body", 0) == NOERROR && item.isConnected;
      // The baseline: the same images encoded into a block.
      ok = ok && qvbench::TimeStep(
                     [&] {
                       for (RTRecordNode* n = NextRecord(list, nullptr); n != nullptr;
                            n = NextRecord(list, n)) {
                         if (n->signature != SIG_CD_IMAGEHEADER) continue;
                         block[0] = '\0';
                         if (EncodeImageBase64(&session, block.data(), kBlock, n, nullptr,
                                               kBase64StyleCrLf, 1, nullptr) == 0)
                           return false;
                         ++encoded;
                       }
                       return true;
                     },
                     &encode_s);
      ok = ok && qvbench::TimeStep(
                     [&] {
                       item.ConvertToMIME("Body", nullptr, nullptr, "HTML", "", 0, "", 0, nullptr);
                       return item.status == 0;
                     },
                     &convert_s);
    }
    NoteClose(copy);
    if (!ok) {
      state.SkipWithError("conversion failed");
      return;
    }
  }
  if (encode_s <= 0 || encoded == 0) {
    state.SkipWithError("the baseline did not run");
    return;
  }
  const double n = static_cast<double>(state.iterations());
  const double mb = picture_bytes * n / 1e6;
  state.counters["bodies_per_s"] = n / convert_s;
  state.counters["MB_per_s"] = mb / convert_s;
  state.counters["encode_MB_per_s"] = mb / encode_s;
  state.counters["convert_over_encode"] = convert_s / encode_s;
}
BENCHMARK(BM_MimeInPlaceMemoWithTwentyPictures)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
