// Attachment hotspots rendered to HTML: a made body of 100 attachment
// hotspots (each naming one of the note's 100 attached files of 16 KB,
// its icon a text) rendered in the reference form (argument 0: the note
// of each file), against the walk of the same records; and in the disk
// form (argument 1: each file extracted into a fresh attachment directory
// and linked), against the extraction of the same 100 files alone
// (AttachExtractFile). Each reports render time / baseline time.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "LSXLsiSession.h"
#include "VexilRTItem.h"
#include "core/tracked.h"
#include "media/file_walk.h"
#include "platform/cdtext.h"
#include "platform/nsf.h"
#include "records/rtnotes.h"
#include "render/stream.h"
#include "render_pass.h"
#include "run_note.h"
#include "session/xmlprops.h"

namespace {

constexpr int kFiles = 100;

std::string FileName(int i) { return "figures-" + std::to_string(i) + ".xlsx"; }

std::string AttachmentBody() {
  std::string text = "PARAGRAPH\n";
  for (int i = 0; i < kFiles; ++i) {
    const std::string name = FileName(i);
    text += "HOTSPOTBEGIN Type=4 Flags=65544 DataLength=" + std::to_string(2 * name.size() + 2) +
            " \"" + name + "\\x00" + name + "\\x00\"\n";
    text += "TEXT FontID=0x0A000001 \"[icon]\"\nHOTSPOTEND\n";
  }
  std::vector<qv::BYTE> stored;
  std::string error;
  if (qv::CdTextToRecords(text, &stored, &error) != qv::NOERROR) return "";
  return std::string(stored.begin(), stored.end());
}

void BM_RenderAttachmentsToHtml(benchmark::State& state) {
  const bool disk = state.range(0) != 0;
  const std::string run = AttachmentBody();
  if (run.empty()) {
    state.SkipWithError("the attachment body could not be made");
    return;
  }
  qvbench::TempData data;
  const qvbench::RunNote body(data, "attachments.nsf", run, 60000);
  const std::string source = data.File("source.bin");
  {
    std::FILE* f = std::fopen(source.c_str(), "wb");
    if (f != nullptr) {
      const std::string bytes(16384, 'x');
      std::fwrite(bytes.data(), 1, bytes.size(), f);
      std::fclose(f);
    }
  }
  bool attached = body.note() != qv::NULLHANDLE;
  for (int i = 0; attached && i < kFiles; ++i) {
    attached = qv::AttachFile(body.note(), "$FILE", source.c_str(), FileName(i).c_str(), 0) ==
               qv::NOERROR;
  }
  if (!attached) {
    state.SkipWithError("the note or its attachments could not be made");
    return;
  }
  const std::string dir = data.File("att");
  const std::string plain = data.File("plain");
  std::filesystem::create_directories(plain);
  qv::LSXLsiSession session;
  qv::VexilRTItem* item = qvbench::ItemOnHeldNote(&session, body.note(), "Body");
  qv::STATUS status = 0;
  qv::RTRecordList* list = qv::LoadItemRecords(item, nullptr, 0, 0, nullptr, &status);
  qv::RTRecordNode* last = nullptr;
  for (qv::RTRecordNode* n = list != nullptr ? list->head : nullptr; n != nullptr; n = n->next) {
    last = n;
  }
  {
    const std::string options =
        disk ? "AttachmentHandling=DISK AttachmentDirectory=" + dir : std::string();
    qvbench::RenderPass pass(&session, options.c_str());
    auto render = [&]() {
      return qv::PrXMLStr(pass.Start(item, list->head, last), 0, 0, 0) == 0;
    };
    // The baseline: the walk of the records, or the same files extracted.
    auto baseline = [&]() {
      if (!disk) {
        qvbench::ReadEveryByte(list->head);
        return true;
      }
      qv::AttachmentWalk walk(body.note());
      int extracted = 0;
      while (walk.Next()) {
        const std::string path =
            plain + "/" + std::string(walk.name(), walk.nameLength());
        walk.Unlock();
        if (qv::AttachExtractFile(body.note(), walk.item(), path.c_str(), nullptr) != qv::NOERROR)
          return false;
        ++extracted;
      }
      return extracted == kFiles;
    };
    if (list == nullptr || status != qv::NOERROR || !pass.ready() || !render()) {
      state.SkipWithError("load or render failed");
    } else {
      double render_s = 0;
      double baseline_s = 0;
      bool baseline_ran = true;
      for (auto _ : state) {
        if (!qvbench::TimeStep(render, &render_s)) state.SkipWithError("render failed");
        baseline_ran = qvbench::TimeStep(baseline, &baseline_s) && baseline_ran;
      }
      const double n = static_cast<double>(state.iterations());
      if (!baseline_ran || baseline_s <= 0 || n == 0) {
        state.SkipWithError("the baseline did not run");
      } else {
        state.counters["render_ms"] = render_s / n * 1e3;
        state.counters["baseline_ms"] = baseline_s / n * 1e3;
        state.counters["render_over_baseline"] = render_s / baseline_s;
      }
    }
  }  // the render context goes before the records it rendered
  if (list != nullptr) {
    qv::FreeItemRecords(&session, list);
    QV_FREE(&session, list);
  }
  delete item;
}
BENCHMARK(BM_RenderAttachmentsToHtml)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
