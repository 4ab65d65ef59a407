// The graphic repair over many pictures run together: a body whose one
// graphic record holds 200 GIF images (one image header for all of them,
// each GIF two segments) is repaired by FixupGraphics, which splits it into
// 200 graphics, each checked again from its own graphic record. Each
// iteration stores the damaged body again, then times an enumeration walk
// over Everything of it (the baseline, in the same run) and the repair of
// the same body. Reported: both times per pass and the repair as a ratio to
// the walk; the benchmark fails when the baseline did not run or the repair
// did not make the 200 graphics. The repair must stay linear in the pictures
// run together: the ratio holds as their number grows.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "LSXLsiSession.h"
#include "VexilRTChunk.h"
#include "VexilRTItem.h"
#include "bench_data.h"
#include "chunk/actions.h"
#include "chunk/process.h"
#include "corpus_runs.h"
#include "core/globals.h"
#include "platform/cdtext.h"
#include "platform/nsf.h"
#include "records/rtitemstate.h"
#include "records/rtnotes.h"
#include "run_note.h"

namespace {

constexpr int kPictures = 200;
constexpr int kGifBytes = 1200;  // per picture, in two segments
constexpr std::size_t kItemLimit = 40000;

std::string Escaped(const std::string& bytes) {
  std::string out;
  char hex[5];
  for (unsigned char c : bytes) {
    std::snprintf(hex, sizeof hex, "\\x%02X", c);
    out += hex;
  }
  return out;
}

std::string Segment(const std::string& data) {
  return "IMAGESEGMENT DataSize=" + std::to_string(data.size()) +
         " SegSize=" + std::to_string(data.size()) + " \"" + Escaped(data) + "\"\n";
}

// The stored records: text, one graphic, one image header counting every
// segment, the pictures' segments, text.
std::string DamagedBody() {
  const std::string text = "TEXT FontID=0x0A000001 \"a\"\n";
  std::string gif = "GIF89a\x40\x00\x20\x00";
  gif += std::string(static_cast<std::size_t>(kGifBytes) - gif.size(), 'g');
  const std::string half = Segment(gif.substr(0, kGifBytes / 2));
  const std::string rest = Segment(gif.substr(kGifBytes / 2));
  std::string cd = text + "GRAPHIC Version=2\nIMAGEHEADER ImageType=1 Width=64 Height=32 ImageDataSize=" +
                   std::to_string(kPictures * kGifBytes) + " SegCount=" +
                   std::to_string(2 * kPictures) + "\n";
  for (int i = 0; i < kPictures; ++i) cd += half + rest;
  cd += text;
  std::vector<qv::BYTE> bytes;
  std::string error;
  if (qv::CdTextToRecords(cd, &bytes, &error) != qv::NOERROR) return "";
  return std::string(bytes.begin(), bytes.end());
}

int Graphics(qv::NOTEHANDLE note) {
  qv::LSXLsiSession session;
  session.InitializeGlobalVariables();
  std::unique_ptr<qv::VexilRTItem> item(qvbench::ConnectedItem(&session, note, "Body"));
  qv::VexilRTChunk* all = item->DefineChunk("Everything");
  qv::SessionGlobals* g = session.globals;
  g->resultCount = g->listedMessageCount = 0;
  qv::RunChunkAction(all, qv::kActionEnumerate, qv::kSubActionRange, 0, 0, 0, nullptr, nullptr,
                     nullptr, nullptr);
  int graphics = 0;
  for (qv::RTRecordNode* n = qv::NextRecord(item->state->loadedRecords, nullptr); n != nullptr;
       n = qv::NextRecord(item->state->loadedRecords, n))
    graphics += n->signature == qv::SIG_CD_GRAPHIC ? 1 : 0;
  return graphics;
}

void BM_FixupGraphicsOnGifsRunTogether(benchmark::State& state) {
  qvbench::TempData data;
  const std::string body = DamagedBody();
  const std::string path = data.File("repair.nsf");
  qv::DBHANDLE db = qv::NULLHANDLE;
  qv::NOTEHANDLE note = qv::NULLHANDLE;
  if (body.empty() || qv::DbCreate(path.c_str(), "repair", nullptr) != qv::NOERROR ||
      qv::DbOpen(path.c_str(), &db) != qv::NOERROR || qv::NoteCreate(db, &note) != qv::NOERROR) {
    state.SkipWithError("no damaged body");
    return;
  }
  double walk_s = 0, repair_s = 0;
  bool split = true;
  for (auto _ : state) {
    state.PauseTiming();
    while (qv::ItemDelete(note, "Body", 4) == qv::NOERROR) {
    }
    for (const std::string& piece : ItemPieces(body, kItemLimit))
      qv::ItemAppend(note, 0, "Body", 0, qv::TYPE_COMPOSITE, piece.data(),
                     static_cast<qv::DWORD>(piece.size()));
    {
      qv::LSXLsiSession session;
      session.InitializeGlobalVariables();
      std::unique_ptr<qv::VexilRTItem> walked(qvbench::ConnectedItem(&session, note, "Body"));
      std::unique_ptr<qv::VexilRTItem> repaired(qvbench::ConnectedItem(&session, note, "Body"));
      qv::VexilRTChunk* walk_all = walked->DefineChunk("Everything");
      qv::VexilRTChunk* repair_all = repaired->DefineChunk("Everything");
      qv::SessionGlobals* g = session.globals;
      state.ResumeTiming();
      qvbench::TimeStep(
          [&] {
            g->resultCount = g->listedMessageCount = 0;
            return qv::RunChunkAction(walk_all, qv::kActionEnumerate, qv::kSubActionRange, 0, 0, 0,
                                      nullptr, nullptr, nullptr, nullptr) == qv::NOERROR;
          },
          &walk_s);
      qvbench::TimeStep([&] { return repair_all->FixupGraphics(1, nullptr) > 0; }, &repair_s);
      state.PauseTiming();
    }
    split = split && Graphics(note) == kPictures;
    state.ResumeTiming();
  }
  qv::NoteClose(note);
  qv::DbClose(db);
  if (walk_s <= 0) {
    state.SkipWithError("the baseline walk did not run");
    return;
  }
  if (!split) {
    state.SkipWithError("the repair did not split the pictures");
    return;
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["pictures"] = kPictures;
  state.counters["walk_us"] = walk_s / n * 1e6;
  state.counters["repair_us"] = repair_s / n * 1e6;
  state.counters["repair_over_walk"] = repair_s / walk_s;
}
BENCHMARK(BM_FixupGraphicsOnGifsRunTogether)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

}  // namespace
