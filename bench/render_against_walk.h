// The measurement the element benchmarks share: an item's records loaded,
// rendered whole to HTML into a render context whose flushes go to
// /dev/null, and walked with every byte read (the baseline), both in each
// iteration. Reported: MB of records per second and render time / walk
// time; the benchmark fails when the render fails or the walk did not run.
#pragma once
#include <benchmark/benchmark.h>

#include "LSXLsiSession.h"
#include "VexilRTItem.h"
#include "core/tracked.h"
#include "records/rtnotes.h"
#include "render/stream.h"
#include "render_pass.h"
#include "run_note.h"

namespace qvbench {

inline void RenderAgainstWalk(benchmark::State& state, qv::LSXLsiSession* session,
                              qv::VexilRTItem* item, const char* options) {
  qv::STATUS status = 0;
  qv::RTRecordList* list = qv::LoadItemRecords(item, nullptr, 0, 0, nullptr, &status);
  if (list == nullptr || status != qv::NOERROR) {
    state.SkipWithError("load failed");
    return;
  }
  qv::RTRecordNode* first = list->head;
  qv::RTRecordNode* last = first;
  std::size_t bytes = 0;
  for (qv::RTRecordNode* n = first; n != nullptr; n = n->next) {
    last = n;
    bytes += n->length;
  }
  {
    RenderPass pass(session, options);
    auto render = [&]() { return qv::PrXMLStr(pass.Start(item, first, last), 0, 0, 0) == 0; };
    if (!pass.ready() || first == nullptr || !render()) {
      state.SkipWithError("render failed");
    } else {
      double render_s = 0;
      double walk_s = 0;
      for (auto _ : state) {
        if (!TimeStep(render, &render_s)) state.SkipWithError("render failed");
        TimeStep([&] { ReadEveryByte(first); return true; }, &walk_s);
      }
      if (walk_s <= 0) {
        state.SkipWithError("the baseline walk did not run");
      } else {
        const double n = static_cast<double>(state.iterations());
        state.counters["MB_per_s"] = static_cast<double>(bytes) * n / render_s / 1e6;
        state.counters["render_over_walk"] = render_s / walk_s;
      }
    }
  }
  qv::FreeItemRecords(session, list);
  QV_FREE(session, list);
}

}  // namespace qvbench
