// Pictures in rendered pages, each against a plain baseline timed in the
// same run (without its baseline a run fails):
// - a 200 KB PNG as a memo's Body rendered to HTML with DataImages=Max (the
//   data: URI), over EncodeImageBase64 of the same image alone;
// - an 800 x 600 compressed 8-bit bitmap converted to GIF by the platform's
//   graphic conversion, over libgd writing the same pixels as a GIF;
// - the carved run07 of the corpus (old bitmaps among its records) rendered
//   to HTML, over a walk reading every byte of its records;
// - GenerateCDRecordsFromGraphicPath of a 5 MB JPEG file into an item's
//   output records, over reading the file into memory;
// - ConvertBitmaps of run07's body (its old bitmaps become GIF records in
//   place), over converting the same bitmaps to GIFs in memory.
// The first three, which only compute, are timed in the thread's CPU time,
// so that a busy machine's other work does not enter their ratios.
#include <benchmark/benchmark.h>
#include <gd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "LSXLsiSession.h"
#include "VexilRTItem.h"
#include "core/tracked.h"
#include "VexilRTChunk.h"
#include "media/graphic_files.h"
#include "media/graphic_records.h"
#include "media/images.h"
#include "records/actioncontext.h"
#include "records/emitter.h"
#include "platform/graphic.h"
#include "records/image_data.h"
#include "records/rtnotes.h"
#include "stored_records.h"
#include "render/stream.h"
#include "render_pass.h"
#include "run_note.h"
#include "session/xmlprops.h"

namespace {

using namespace qv;

void Report(benchmark::State& state, double measured_s, double base_s, const char* name,
            const char* base_name) {
  if (base_s <= 0) {
    state.SkipWithError("the baseline did not run");
    return;
  }
  const double n = static_cast<double>(state.iterations());
  state.counters[std::string(name) + "_ms"] = measured_s * 1e3 / n;
  state.counters[std::string(base_name) + "_ms"] = base_s * 1e3 / n;
  state.counters[std::string(name) + "_over_" + base_name] = measured_s / base_s;
}

using qvbench::LongRecord;
using qvbench::Put16;
using qvbench::Put32;

constexpr int kPngSide = 290;

// A PNG of noise drawn by libgd, about 200 KB.
std::string NoisePng() {
  gdImagePtr im = gdImageCreateTrueColor(kPngSide, kPngSide);
  unsigned seed = 17;
  for (int y = 0; y < kPngSide; ++y) {
    for (int x = 0; x < kPngSide; ++x) {
      seed = seed * 1103515245u + 12345u;
      gdImageSetPixel(im, x, y, gdTrueColor((seed >> 8) & 255, (seed >> 16) & 255, x & 255));
    }
  }
  int size = 0;
  void* data = gdImagePngPtr(im, &size);
  std::string png(static_cast<char*>(data), static_cast<std::size_t>(size));
  gdFree(data);
  gdImageDestroy(im);
  return png;
}

// The stored records of a shown picture: graphic record, image header and
// 10,240-byte segments, then a paragraph.
std::string StoredPicture(const std::string& png) {
  return qvbench::StoredPicture(png, kImageTypePng, kPngSide, kPngSide) + std::string("\x81\x02", 2);
}

// A note's Body loaded as records (the item and the list let go with it).
class LoadedBody {
 public:
  LoadedBody(LSXLsiSession* session, NOTEHANDLE note) : session_(session) {
    item_ = qvbench::ItemOnHeldNote(session, note, "Body");
    STATUS status = 0;
    list_ = LoadItemRecords(item_, nullptr, 0, 0, nullptr, &status);
    if (status != NOERROR && list_ != nullptr) Free();
    for (RTRecordNode* n = list_ != nullptr ? list_->head : nullptr; n != nullptr; n = n->next) last_ = n;
  }
  ~LoadedBody() {
    Free();
    delete item_;
  }
  LoadedBody(const LoadedBody&) = delete;
  LoadedBody& operator=(const LoadedBody&) = delete;
  bool ok() const { return list_ != nullptr && last_ != nullptr; }
  VexilRTItem* item() const { return item_; }
  RTRecordNode* head() const { return list_->head; }
  RTRecordNode* last() const { return last_; }

 private:
  void Free() {
    if (list_ == nullptr) return;
    FreeItemRecords(session_, list_);
    QV_FREE(session_, list_);
    list_ = nullptr;
  }
  LSXLsiSession* session_;
  VexilRTItem* item_ = nullptr;
  RTRecordList* list_ = nullptr;
  RTRecordNode* last_ = nullptr;
};

// Renders the loaded body to HTML with the options; the timing of the
// render into *seconds. False when the render failed.
bool TimedRender(qvbench::RenderPass* pass, const LoadedBody& body, double* seconds) {
  return qvbench::TimeStepOnThread(
      [&] {
        XMLProperties* props = pass->Start(body.item(), body.head(), body.last());
        return PrXMLStr(props, 0, 0, 0) == 0 && props->output_status == 0;
      },
      seconds);
}

void BM_PngAsDataUri(benchmark::State& state) {
  const std::string png = NoisePng();
  qvbench::TempData data;
  qvbench::RunNote note(data, "datauri.nsf", StoredPicture(png), kItemValueLimit);
  if (note.note() == NULLHANDLE) {
    state.SkipWithError("no database");
    return;
  }
  LSXLsiSession session;
  {
    LoadedBody body(&session, note.note());
    const RTRecordNode* header = body.ok() ? body.head()->next : nullptr;
    qvbench::RenderPass pass(&session, "DataImages=Max");
    if (header == nullptr || header->signature != SIG_CD_IMAGEHEADER || !pass.ready()) {
      state.SkipWithError("load failed");
      return;
    }
    const DWORD size = Base64SizeOfGraphic(header, 0, 0);
    std::string text(size + 1, '\0');
    double render_s = 0, encode_s = 0;
    for (auto _ : state) {
      if (!TimedRender(&pass, body, &render_s)) state.SkipWithError("render failed");
      if (!qvbench::TimeStepOnThread(
              [&] {
                text[0] = '\0';  // the encoder appends to the text
                return EncodeImageBase64(&session, text.data(), size + 1, header, nullptr, 0, 0,
                                         nullptr) == size;
              },
              &encode_s)) {
        state.SkipWithError("encode failed");
      }
    }
    state.counters["png_KB"] = static_cast<double>(png.size()) / 1024.0;
    Report(state, render_s, encode_s, "render", "encode");
  }
}
BENCHMARK(BM_PngAsDataUri)->Unit(benchmark::kMillisecond)->UseRealTime();

// ---------------------------------------------------------------------------
// An 800 x 600 bitmap: bands of colour (long runs), a checked region (short
// runs) and noise (raw runs), compressed as the stored form does.

constexpr int kBitmapWidth = 800;
constexpr int kBitmapHeight = 600;
constexpr std::size_t kSegmentLimit = 10000;

BYTE Pixel(int x, int y) {
  if (y < 200) return static_cast<BYTE>(y / 8);
  if (y < 400) return static_cast<BYTE>(((x / 3 + y / 3) & 1) ? 40 : 41);
  unsigned v = static_cast<unsigned>(x * 7919 + y * 104729);
  v ^= v >> 7;
  return static_cast<BYTE>(64 + (v & 127));
}

// One scan line in run codes: repeats of 3 or more as long runs, the rest
// as raw runs of at most 63 pixels.
std::string CompressLine(int y) {
  std::string out;
  std::string raw;
  auto flush_raw = [&] {
    if (raw.empty()) return;
    out += static_cast<char>(raw.size());
    out += raw;
    raw.clear();
  };
  for (int x = 0; x < kBitmapWidth;) {
    const BYTE p = Pixel(x, y);
    int run = 1;
    while (x + run < kBitmapWidth && Pixel(x + run, y) == p && run < 0x3FFF) ++run;
    if (run >= 3) {
      flush_raw();
      out += static_cast<char>(0x80 | (run >> 8));
      out += static_cast<char>(run & 0xFF);
      out += static_cast<char>(p);
    } else {
      for (int i = 0; i < run; ++i) {
        raw += static_cast<char>(p);
        if (raw.size() == 63) flush_raw();
      }
    }
    x += run;
  }
  flush_raw();
  return out;
}

// The stored records: header, segments of whole scan lines, colour table.
std::vector<std::string> BitmapRecords() {
  std::vector<std::pair<int, std::string>> segments;
  std::string data;
  int lines = 0;
  for (int y = 0; y < kBitmapHeight; ++y) {
    const std::string line = CompressLine(y);
    if (lines > 0 && data.size() + line.size() > kSegmentLimit) {
      segments.emplace_back(lines, data);
      data.clear();
      lines = 0;
    }
    data += line;
    ++lines;
  }
  segments.emplace_back(lines, data);
  std::string header(8, '\0');
  Put16(header, 0x0001);  // requires palette
  header += std::string(6, '\0');
  Put16(header, kBitmapWidth);
  Put16(header, kBitmapHeight);
  Put16(header, 8);
  Put16(header, 1);
  Put16(header, 8);
  Put16(header, static_cast<unsigned>(segments.size()));
  Put16(header, 256);
  Put16(header, 0);
  std::vector<std::string> records = {LongRecord(SIG_CD_BITMAPHEADER, header)};
  for (const auto& [count, bytes] : segments) {
    std::string body(8, '\0');
    Put16(body, static_cast<unsigned>(count));
    Put16(body, static_cast<unsigned>(bytes.size()));
    records.push_back(LongRecord(SIG_CD_BITMAPSEGMENT, body + bytes));
  }
  std::string table;
  for (int i = 0; i < 256; ++i) {
    table += static_cast<char>(i);
    table += static_cast<char>((i * 3) & 255);
    table += static_cast<char>(255 - i);
  }
  records.push_back(LongRecord(SIG_CD_COLORTABLE, table));
  return records;
}

STATUS Keep(void* context, const BYTE* bytes, DWORD length) {
  static_cast<std::string*>(context)->assign(reinterpret_cast<const char*>(bytes), length);
  return NOERROR;
}

bool ConvertBitmap(const std::vector<std::string>& records, std::string* gif) {
  DHANDLE conversion = NULLHANDLE;
  STATUS st = NOERROR;
  for (const std::string& r : records) {
    st = GraphicAddRecord(&conversion, reinterpret_cast<const BYTE*>(r.data()), static_cast<DWORD>(r.size()));
    if (st != NOERROR) break;
  }
  if (st == NOERROR) st = GraphicWrite(conversion, Keep, gif);
  if (conversion != NULLHANDLE) GraphicFree(conversion);
  return st == NOERROR;
}

void BM_BitmapToGif(benchmark::State& state) {
  const std::vector<std::string> records = BitmapRecords();
  gdImagePtr im = gdImageCreate(kBitmapWidth, kBitmapHeight);
  for (int i = 0; i < 256; ++i) gdImageColorAllocate(im, i, (i * 3) & 255, 255 - i);
  for (int y = 0; y < kBitmapHeight; ++y) {
    for (int x = 0; x < kBitmapWidth; ++x) gdImageSetPixel(im, x, y, Pixel(x, y));
  }
  std::string gif;
  double convert_s = 0, gd_s = 0;
  for (auto _ : state) {
    if (!qvbench::TimeStepOnThread([&] { return ConvertBitmap(records, &gif); }, &convert_s)) {
      state.SkipWithError("conversion failed");
    }
    qvbench::TimeStepOnThread(
        [&] {
          int size = 0;
          void* bytes = gdImageGifPtr(im, &size);
          benchmark::DoNotOptimize(bytes);
          gdFree(bytes);
          return size > 0;
        },
        &gd_s);
  }
  gdImageDestroy(im);
  std::size_t stored = 0;
  for (const std::string& r : records) stored += r.size();
  state.counters["stored_KB"] = static_cast<double>(stored) / 1024.0;
  state.counters["gif_KB"] = static_cast<double>(gif.size()) / 1024.0;
  Report(state, convert_s, gd_s, "convert", "libgd");
}
BENCHMARK(BM_BitmapToGif)->Unit(benchmark::kMillisecond)->UseRealTime();

// ---------------------------------------------------------------------------

std::string CarvedRun07() {
  std::error_code ec;
  const std::filesystem::path dir = std::filesystem::path(QV_CORPUS_DIR) / "notes-cd" / "carved";
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir, ec)) {
    if (entry.path().filename().string().rfind("run07-", 0) != 0) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  return "";
}

void BM_Run07ToHtml(benchmark::State& state) {
  const std::string run = CarvedRun07();
  if (run.empty()) {
    state.SkipWithError("corpus not present");
    return;
  }
  qvbench::TempData data;
  qvbench::RunNote note(data, "run07.nsf", run, kItemValueLimit);
  if (note.note() == NULLHANDLE) {
    state.SkipWithError("no database");
    return;
  }
  LSXLsiSession session;
  {
    LoadedBody body(&session, note.note());
    qvbench::RenderPass pass(&session, "");
    if (!body.ok() || !pass.ready()) {
      state.SkipWithError("load failed");
      return;
    }
    double render_s = 0, walk_s = 0;
    for (auto _ : state) {
      if (!TimedRender(&pass, body, &render_s)) state.SkipWithError("render failed");
      qvbench::TimeStepOnThread([&] { return qvbench::ReadEveryByte(body.head()) != 0; }, &walk_s);
    }
    state.counters["stored_KB"] = static_cast<double>(run.size()) / 1024.0;
    Report(state, render_s, walk_s, "render", "walk");
  }
}
BENCHMARK(BM_Run07ToHtml)->Unit(benchmark::kMillisecond)->UseRealTime();

// A JPEG file of about 5 MB: a frame header, then bytes the generator only
// copies.
std::string FiveMegabyteJpeg() {
  std::string jpeg("\xFF\xD8\xFF\xC0\x00\x11\x08\x04\xB0\x06\x40", 11);
  jpeg.resize(5u << 20);
  unsigned seed = 5;
  for (std::size_t i = 11; i < jpeg.size(); ++i) {
    seed = seed * 1103515245u + 12345u;
    jpeg[i] = static_cast<char>(seed >> 16);
  }
  return jpeg;
}

void BM_JpegPathToRecords(benchmark::State& state) {
  qvbench::TempData data;
  const std::string path = data.File("big.jpg");
  {
    std::ofstream out(path, std::ios::binary);
    const std::string jpeg = FiveMegabyteJpeg();
    out.write(jpeg.data(), static_cast<std::streamsize>(jpeg.size()));
  }
  double records_s = 0, read_s = 0;
  for (auto _ : state) {
    LSXLsiSession session;
    auto* item = new VexilRTItem(&session);
    {
      auto ctx = std::make_unique<RTActionContext>();
      InitActionContext(ctx.get(), &session, item);
      if (InitRecordBuffer(&ctx->emit) != NOERROR ||
          !qvbench::TimeStep(
              [&] {
                return GenerateCDRecordsFromGraphicPath(path.c_str(), kImageTypeJpeg, &ctx->emit,
                                                        {}) == NOERROR;
              },
              &records_s))
        state.SkipWithError("the records were not made");
    }
    delete item;
    qvbench::TimeStep(
        [&] {
          std::ifstream in(path, std::ios::binary);
          std::string bytes(5u << 20, '\0');
          in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
          benchmark::DoNotOptimize(bytes.data());
          return in.gcount() == static_cast<std::streamsize>(bytes.size());
        },
        &read_s);
  }
  Report(state, records_s, read_s, "records", "read");
}
BENCHMARK(BM_JpegPathToRecords)->Unit(benchmark::kMillisecond)->UseRealTime();

STATUS KeepGif(void* context, const BYTE* bytes, DWORD length) {
  static_cast<std::vector<std::string>*>(context)->emplace_back(
      reinterpret_cast<const char*>(bytes), length);
  return NOERROR;
}

void BM_ConvertBitmapsInPlace(benchmark::State& state) {
  const std::string run = CarvedRun07();
  if (run.empty()) {
    state.SkipWithError("corpus not present");
    return;
  }
  qvbench::TempData data;
  double convert_s = 0, gif_s = 0;
  int round = 0;
  for (auto _ : state) {
    // A fresh note each round: the conversion changes the body it walks.
    const std::string file = "bitmaps" + std::to_string(round++) + ".nsf";
    qvbench::RunNote note(data, file.c_str(), run, kItemValueLimit);
    if (note.note() == NULLHANDLE) {
      state.SkipWithError("no database");
      break;
    }
    LSXLsiSession session;
    std::vector<std::string> gifs;
    {
      LoadedBody body(&session, note.note());
      if (!body.ok()) {
        state.SkipWithError("load failed");
        break;
      }
      qvbench::TimeStep(
          [&] {
            for (RTRecordNode* n = body.head(); n != nullptr; n = n->next)
              if (n->signature == SIG_CD_BITMAPHEADER)
                ConvertBitmapToGIF(body.item(), n, KeepGif, &gifs);
            return !gifs.empty();
          },
          &gif_s);
    }
    VexilRTItem* item = qvbench::ConnectedItem(&session, note.note(), "Body");
    VexilRTChunk* chunk = item->DefineChunk("Everything");
    if (chunk == nullptr ||
        !qvbench::TimeStep(
            [&] {
              chunk->ConvertBitmaps("B");
              return chunk->status == NOERROR;
            },
            &convert_s))
      state.SkipWithError("the conversion failed");
    delete item;
  }
  Report(state, convert_s, gif_s, "convert_in_place", "gifs_in_memory");
}
BENCHMARK(BM_ConvertBitmapsInPlace)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
