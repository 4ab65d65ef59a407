// Rendering a body to HTML: the largest carved run of the notes-cd corpus
// (about 15,000 records, 209 KB stored) is loaded once; each iteration
// renders the whole list through PrXMLStr into a render context whose
// flushes go to /dev/null: with the default options (a fragment, argument
// 0), or as a whole document with classes (argument 1: Generation=Full
// MoveStylesInline=No, the document start written first and the run's
// paragraph definitions as the render's definition list). The same run walks the
// same records, reading each record's bytes, and reports the render's
// throughput in MB of stored records per second and render time / walk
// time, both in processor time of the thread (the ratio holds on a busy
// machine). The list bodies and the link bodies are rendered the same way,
// against the walk of their own records.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "LSXLsiSession.h"
#include "VexilRTItem.h"
#include "core/tracked.h"
#include "platform/cdtext.h"
#include "records/rtnotes.h"
#include "render/stream.h"
#include "render_pass.h"
#include "run_note.h"
#include "session/xmlprops.h"

namespace {

// Renders the note's Body each iteration and walks its records as the plain
// baseline of the same run. whole: a whole document with classes (the
// document start written first, the run's paragraph definitions as the
// render's definition list). Without its baseline the run fails.
void RenderAgainstWalk(benchmark::State& state, const qvbench::RunNote& body,
                       const std::string& run, bool whole) {
  qv::LSXLsiSession session;
  qv::VexilRTItem* item = qvbench::ItemOnHeldNote(&session, body.note(), "Body");
  qv::STATUS status = 0;
  qv::RTRecordList* list = qv::LoadItemRecords(item, nullptr, 0, 0, nullptr, &status);
  qv::RTRecordNode* last = nullptr;
  std::size_t records = 0;
  std::vector<qv::RTRecordNode*> definitions;
  for (qv::RTRecordNode* n = list != nullptr ? list->head : nullptr; n != nullptr; n = n->next) {
    last = n;
    ++records;
    if (n->signature == qv::SIG_CD_PABDEFINITION) definitions.push_back(n);
  }
  {
    qvbench::RenderPass pass(&session, whole ? "Generation=Full MoveStylesInline=No" : "");
    const bool ready = list != nullptr && status == qv::NOERROR && pass.ready();
    auto render = [&]() {
      qv::XMLProperties* props = pass.Start(item, list->head, last);
      if (whole) {
        std::snprintf(pass.buffer(), qv::kMainOutputSize, "%s", "<html><head>");
        props->pab_table = static_cast<qv::RTRecordNode**>(
            QV_ALLOC(&session, definitions.size() * sizeof(qv::RTRecordNode*) + 1, 0));
        if (props->pab_table == nullptr) return false;
        std::copy(definitions.begin(), definitions.end(), props->pab_table);
        props->pab_table_count = static_cast<qv::WORD>(definitions.size());
      }
      return qv::PrXMLStr(props, 0, 0, 0) == 0;
    };
    if (!ready || !render()) {
      state.SkipWithError("load or render failed");
    } else {
      double render_s = 0;
      double walk_s = 0;
      for (auto _ : state) {
        if (!qvbench::TimeStepOnThread(render, &render_s)) state.SkipWithError("render failed");
        qvbench::TimeStepOnThread([&] { qvbench::ReadEveryByte(list->head); return true; },
                                  &walk_s);
      }
      const double n = static_cast<double>(state.iterations());
      if (walk_s <= 0 || n == 0) {
        state.SkipWithError("the walk baseline did not run");
      } else {
        state.counters["records"] = static_cast<double>(records);
        state.counters["render_ms"] = render_s / n * 1e3;
        state.counters["walk_ms"] = walk_s / n * 1e3;
        state.counters["MB_per_s"] = render_s > 0 ? run.size() * n / render_s / 1e6 : 0;
        state.counters["render_over_walk"] = render_s / walk_s;
      }
    }
  }  // the render context goes before the records it rendered
  if (list != nullptr) {
    qv::FreeItemRecords(&session, list);
    QV_FREE(&session, list);
  }
  delete item;
}

void BM_RenderBodyToHtml(benchmark::State& state) {
  qvbench::TempData data;
  std::string run;
  const std::unique_ptr<qvbench::RunNote> body =
      qvbench::CorpusRunNote(state, data, "render.nsf", kItemValueLimit, &run);
  if (body == nullptr) return;
  RenderAgainstWalk(state, *body, run, state.range(0) != 0);
}
BENCHMARK(BM_RenderBodyToHtml)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// Bodies of list paragraphs: the carved runs run08 (argument 8: 43 list
// paragraphs under seven list definitions) and run02 (argument 2), rendered
// as a fragment with the default options.
void BM_RenderListsToHtml(benchmark::State& state) {
  char prefix[8];
  std::snprintf(prefix, sizeof prefix, "run%02d-", static_cast<int>(state.range(0)));
  const std::string run = CarvedRun(prefix);
  if (run.empty()) {
    state.SkipWithError("corpus not present");
    return;
  }
  qvbench::TempData data;
  const qvbench::RunNote body(data, "lists.nsf", run, kItemValueLimit);
  if (body.note() == qv::NULLHANDLE) {
    state.SkipWithError("no database");
    return;
  }
  RenderAgainstWalk(state, body, run, false);
}
BENCHMARK(BM_RenderListsToHtml)->Arg(8)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();

// Bodies of links: run10 (argument 10: its web-link hotspot among some
// 15,000 records) and a made body of 1,000 web links (argument 0), each a
// URL hotspot with a target frame around its text, ten to a paragraph.
// Rendered as a fragment with the default options.
std::string WebLinkBody() {
  std::string text;
  for (int i = 0; i < 1000; ++i) {
    if (i % 10 == 0) text += "PARAGRAPH\n";
    char url[64];
    const int n = std::snprintf(url, sizeof url, "http://example.com/page/%04d?q=a&r=b", i);
    text += "V4HOTSPOTBEGIN Type=11 Flags=4104 DataLength=" + std::to_string(n + 1) + " \"" +
            url + "\\x00\"\n";
    text += "TARGET TargetLength=6 \"_blank\"\n";
    text += "TEXT FontID=0x0A000001 \"link number " + std::to_string(i) + "\"\n";
    text += "V4HOTSPOTEND\nTEXT FontID=0x0A000001 \" and \"\n";
  }
  std::vector<qv::BYTE> stored;
  std::string error;
  if (qv::CdTextToRecords(text, &stored, &error) != qv::NOERROR) return "";
  return std::string(stored.begin(), stored.end());
}

void BM_RenderLinksToHtml(benchmark::State& state) {
  const bool corpus = state.range(0) != 0;
  const std::string run = corpus ? CarvedRun("run10-") : WebLinkBody();
  if (run.empty()) {
    if (corpus) {
      qvbench::SkipAbsentInput(state, "corpus");
    } else {
      state.SkipWithError("the link body could not be made");
    }
    return;
  }
  qvbench::TempData data;
  const qvbench::RunNote body(data, "links.nsf", run, kItemValueLimit);
  if (body.note() == qv::NULLHANDLE) {
    state.SkipWithError("no database");
    return;
  }
  RenderAgainstWalk(state, body, run, false);
}
BENCHMARK(BM_RenderLinksToHtml)->Arg(10)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
