// Emitting a body record by record: the largest carved run of the notes-cd
// corpus (about 15,000 records) is loaded once; each iteration emits every
// record into a new output list of a second item with the structure checks
// on, then frees that list (not timed). The same run copies every record's
// bytes with memcpy into one buffer and reports emit time / memcpy time.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "LSXLsiSession.h"
#include "bench_data.h"
#include "corpus_runs.h"
#include "run_note.h"
#include "VexilRTItem.h"
#include "core/tracked.h"
#include "platform/nnotes.h"
#include "platform/nsf.h"
#include "records/emitter.h"
#include "records/rtitemstate.h"
#include "records/rtnotes.h"

namespace {

constexpr std::size_t kItemLimit = 60000;  // item values are cut before they pass this

void BM_EmitBody(benchmark::State& state) {
  qvbench::TempData data;
  const std::unique_ptr<qvbench::RunNote> body =
      qvbench::CorpusRunNote(state, data, "emit.nsf", kItemLimit);
  if (body == nullptr) return;
  const qv::NOTEHANDLE note = body->note();

  {
    // Declared ahead of the items and lists made with it, so it outlives them; the note behind
    // body outlives this whole block.
    qv::LSXLsiSession session;
    qv::VexilRTItem* source = qvbench::ItemOnHeldNote(&session, note, "Body");
    // Both items sit on the same note under different names, so emission fills the target's output
    // list while the loaded source list is only read.
    qv::VexilRTItem* target = qvbench::ItemOnHeldNote(&session, note, "Emitted");

    qv::STATUS status = 0;
    qv::RTRecordList* list = qv::LoadItemRecords(source, nullptr, 0, 0, nullptr, &status);
    std::size_t records = 0, bytes = 0;
    // A null list leaves both totals at 0, so the buffer below can be sized before the load is
    // checked.
    for (qv::RTRecordNode* n = list != nullptr ? list->head : nullptr; n != nullptr; n = n->next) {
      ++records;
      bytes += n->length;
    }
    auto st = std::make_unique<qv::RTEmitState>();
    // Reads list->head without a null test, so it may run only after the load check below.
    auto emit_all = [&]() {
      *st = qv::RTEmitState();
      st->session = &session;
      st->item = target;
      st->noteHandle = note;
      // These two are globals, not part of the state reset above, so each pass sets them again to
      // start alike.
      qv::RelaxStructureChecks = 0;
      qv::LastEmittedSignature = 0;
      qv::STATUS s = qv::InitRecordBuffer(st.get());
      // The first failing record ends the loop, and the buffer is then not closed.
      for (qv::RTRecordNode* n = list->head; n != nullptr && s == qv::NOERROR; n = n->next)
        s = qv::EmitRecord(n->data, n->signature, n->length, st.get());
      if (s == qv::NOERROR) s = qv::CloseRecordBuffer(st.get());
      return s == qv::NOERROR;
    };
    // Frees the records, then the list that holds them, and clears the pointer so that the item
    // keeps no freed list into the next pass.
    auto drop_output = [&]() {
      qv::RTRecordList* out = target->state->outputRecords;
      qv::FreeItemRecords(&session, out);
      QV_FREE(&session, out);
      target->state->outputRecords = nullptr;
    };
    // Holds exactly the summed lengths: records of 4, 10 and 6 bytes land at offsets 0, 4 and 14
    // and end at 20.
    std::vector<char> copy(bytes);
    auto time_memcpy = [&]() {
      const auto start = std::chrono::steady_clock::now();
      char* at = copy.data();
      for (qv::RTRecordNode* n = list->head; n != nullptr; n = n->next) {
        std::memcpy(at, n->data, n->length);
        at += n->length;
      }
      benchmark::DoNotOptimize(copy.data());
      benchmark::ClobberMemory();
      return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    };

    // The order matters: emit_all runs only once the list is known to exist.
    if (list == nullptr || status != qv::NOERROR || !emit_all()) {
      state.SkipWithError("load or emit failed");
    } else {
      drop_output();
      time_memcpy();
      double emit_s = 0;
      double memcpy_s = 0;
      for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        if (!emit_all()) state.SkipWithError("emit failed");
        emit_s += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.PauseTiming();
        drop_output();
        state.ResumeTiming();
        // Runs with the timer on, so the framework's own time covers emission plus copy; the
        // counters keep them apart.
        memcpy_s += time_memcpy();
      }
      state.counters["records"] = static_cast<double>(records);
      state.counters["emit_us"] = emit_s / static_cast<double>(state.iterations()) * 1e6;
      state.counters["memcpy_us"] = memcpy_s / static_cast<double>(state.iterations()) * 1e6;
      // Both sums span the same iterations, so the ratio needs no division by their count.
      state.counters["emit_over_memcpy"] = memcpy_s > 0 ? emit_s / memcpy_s : 0;
    }
    if (list != nullptr) {
      qv::FreeItemRecords(&session, list);
      QV_FREE(&session, list);
    }
    delete target;
    delete source;
  }
}
BENCHMARK(BM_EmitBody)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
