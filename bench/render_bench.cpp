// Rendering a body to HTML: the largest carved run of the notes-cd corpus
// (about 15,000 records, 209 KB stored) is loaded once; each iteration
// renders the whole list through PrXMLStr into a render context whose
// flushes go to /dev/null: with the default options (a fragment, argument
// 0), or as a whole document with classes (argument 1: Generation=Full
// MoveStylesInline=No, the document start written first and the run's
// paragraph definitions as the render's definition list). The same run walks the
// same records, reading each record's bytes, and reports the render's
// throughput in MB of stored records per second and render time / walk
// time.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "LSXLsiSession.h"
#include "VexilRTItem.h"
#include "bench_data.h"
#include "core/tracked.h"
#include "corpus_runs.h"
#include "platform/nnotes.h"
#include "platform/nsf.h"
#include "records/rtitemstate.h"
#include "records/rtnotes.h"
#include "render/stream.h"
#include "run_note.h"
#include "session/xmlprops.h"

namespace {

void BM_RenderBodyToHtml(benchmark::State& state) {
  const std::string run = LargestCarvedRun();
  if (run.empty()) {
    state.SkipWithError("corpus not present");
    return;
  }
  qvbench::TempData data;
  qvbench::RunNote body(data, "render.nsf", run, kItemValueLimit);
  const qv::NOTEHANDLE note = body.note();
  if (note == qv::NULLHANDLE) {
    state.SkipWithError("no database");
    return;
  }
  {
    qv::LSXLsiSession session;
    auto* item = new qv::VexilRTItem(&session);
    item->noteHandle = note;
    item->state->callerOwnsHandles = 1;  // the benchmark's note: never closed by the item
    item->itemName = QV_STRDUP(&session, "Body", 0);
    qv::STATUS status = 0;
    qv::RTRecordList* list = qv::LoadItemRecords(item, nullptr, 0, 0, nullptr, &status);
    qv::RTRecordNode* last = nullptr;
    std::size_t records = 0;
    for (qv::RTRecordNode* n = list != nullptr ? list->head : nullptr; n != nullptr; n = n->next) {
      last = n;
      ++records;
    }
    auto* props =
        static_cast<qv::XMLProperties*>(QV_ALLOC(&session, sizeof(qv::XMLProperties), 1));
    std::string buffer(qv::kMainOutputSize, '\0');
    std::FILE* sink = std::fopen("/dev/null", "w");
    const bool whole = state.range(0) != 0;
    const char* options = whole ? "Generation=Full MoveStylesInline=No" : "";
    std::vector<qv::RTRecordNode*> definitions;
    for (qv::RTRecordNode* n = list != nullptr ? list->head : nullptr; n != nullptr; n = n->next) {
      if (n->signature == qv::SIG_CD_PABDEFINITION) definitions.push_back(n);
    }
    const bool ready = list != nullptr && status == qv::NOERROR && props != nullptr &&
                       sink != nullptr &&
                       session.PreprocessXMLProperties(props, 0, 0, "HTML", options, 0, 0,
                                                       nullptr) == 0;
    auto render = [&]() {
      session.ResetXMLProperties(props);
      buffer[0] = '\0';
      props->session = &session;
      props->output_buffer = buffer.data();
      props->output_capacity = qv::kMainOutputSize;
      props->output_cursor = buffer.data();
      props->output_file = sink;
      props->item = item;
      props->current_node = list->head;
      props->last_node = last;
      if (whole) {
        std::snprintf(buffer.data(), buffer.size(), "%s", "<html><head>");
        props->pab_table = static_cast<qv::RTRecordNode**>(
            QV_ALLOC(&session, definitions.size() * sizeof(qv::RTRecordNode*) + 1, 0));
        if (props->pab_table == nullptr) return false;
        std::copy(definitions.begin(), definitions.end(), props->pab_table);
        props->pab_table_count = static_cast<qv::WORD>(definitions.size());
      }
      return qv::PrXMLStr(props, 0, 0, 0) == 0;
    };
    auto walk = [&]() {
      const auto start = std::chrono::steady_clock::now();
      unsigned long sum = 0;
      for (qv::RTRecordNode* n = list->head; n != nullptr; n = n->next) {
        for (qv::DWORD i = 0; i < n->length; ++i) sum += static_cast<unsigned char>(n->data[i]);
      }
      benchmark::DoNotOptimize(sum);
      return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    };
    if (!ready || !render()) {
      state.SkipWithError("load or render failed");
    } else {
      double render_s = 0;
      double walk_s = 0;
      for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        if (!render()) state.SkipWithError("render failed");
        render_s += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        walk_s += walk();
      }
      const double n = static_cast<double>(state.iterations());
      state.counters["records"] = static_cast<double>(records);
      state.counters["render_ms"] = render_s / n * 1e3;
      state.counters["walk_ms"] = walk_s / n * 1e3;
      state.counters["MB_per_s"] = render_s > 0 ? run.size() * n / render_s / 1e6 : 0;
      state.counters["render_over_walk"] = walk_s > 0 ? render_s / walk_s : 0;
    }
    if (props != nullptr) {
      props->output_file = nullptr;
      session.CleanupXMLProperties(props);
      QV_FREE(&session, props);
    }
    if (sink != nullptr) std::fclose(sink);
    if (list != nullptr) {
      qv::FreeItemRecords(&session, list);
      QV_FREE(&session, list);
    }
    delete item;
  }
}
BENCHMARK(BM_RenderBodyToHtml)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
