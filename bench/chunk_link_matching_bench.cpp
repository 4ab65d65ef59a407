// Link matching of the chunk against link matching of the item, over the
// largest carved run of the notes-cd corpus and the same key table (a view
// of five frequent words): each timed call reuses the key table an untimed
// call of the same arguments built just before, on a fresh item of the
// stored run that keeps its records (CacheRecords), so that nothing is
// stored. Reported: the time of each per call and the chunk's as a ratio
// to the item's, both measured in the same iteration.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "LSXLsiSession.h"
#include "VexilRTChunk.h"
#include "VexilRTItem.h"
#include "bench_data.h"
#include "core/globals.h"
#include "platform/nsf.h"
#include "run_note.h"

namespace {

constexpr std::size_t kItemLimit = 40000;
constexpr const char* kWords[] = {"the", "and", "for", "with", "notes"};

// The key database: one document per word and the view "Words" on them.
bool BuildWords(const std::string& path) {
  qv::DBHANDLE db = qv::NULLHANDLE;
  if (qv::DbCreate(path.c_str(), "Words", nullptr) != qv::NOERROR ||
      qv::DbOpen(path.c_str(), &db) != qv::NOERROR)
    return false;
  bool ok = true;
  for (const char* word : kWords) {
    qv::NOTEHANDLE note = qv::NULLHANDLE;
    ok = ok && qv::NoteCreate(db, &note) == qv::NOERROR &&
         qv::ItemSetText(note, "Word", word, qv::MAXWORD_LEN) == qv::NOERROR &&
         qv::NSFNoteUpdate(note, 0) == qv::NOERROR;
    if (note != qv::NULLHANDLE) qv::NoteClose(note);
  }
  ok = ok && qvbench::SaveSortedView(db, "Words", "Word") != 0;
  qv::DbClose(db);
  return ok;
}

void BM_ChunkLinkMatchingCached(benchmark::State& state) {
  qvbench::TempData data;
  const std::unique_ptr<qvbench::RunNote> body =
      qvbench::CorpusRunNote(state, data, "linkmatch.nsf", kItemLimit);
  if (body == nullptr) return;
  const std::string words = data.File("words.nsf");
  if (!BuildWords(words)) {
    state.SkipWithError("no key database");
    return;
  }
  const qv::NOTEHANDLE note = body->note();
  qv::LSXLsiSession session;
  session.InitializeGlobalVariables();
  qv::VexilRTItem* item = nullptr;
  auto fresh = [&]() {
    delete item;
    item = qvbench::ConnectedItem(&session, note, "Body");
    item->cacheRecords = 1;
    return item->defaultChunk != nullptr;
  };
  auto item_call = [&]() {
    return item->LinkMatching("", words.c_str(), "Words", "Word", nullptr, "") == qv::NOERROR &&
           item->status == qv::NOERROR;
  };
  qv::VexilRTChunk* chunk = nullptr;
  auto chunk_call = [&]() {
    return chunk->LinkMatching("", words.c_str(), "Words", "Word", nullptr, "") == qv::NOERROR &&
           chunk->status == qv::NOERROR;
  };
  double item_s = 0, chunk_s = 0;
  for (auto _ : state) {
    state.PauseTiming();
    bool ready = fresh() && item_call() && fresh();
    state.ResumeTiming();
    if (!ready || !qvbench::TimeStep(item_call, &item_s)) {
      state.SkipWithError("item link matching failed");
      break;
    }
    state.PauseTiming();
    ready = fresh() && (chunk = item->DefineChunk("Everything")) != nullptr && chunk_call() &&
            fresh() && (chunk = item->DefineChunk("Everything")) != nullptr;
    state.ResumeTiming();
    if (!ready || !qvbench::TimeStep(chunk_call, &chunk_s)) {
      state.SkipWithError("chunk link matching failed");
      break;
    }
  }
  delete item;
  const double n = static_cast<double>(state.iterations());
  if (n == 0) return;
  state.counters["item_ms"] = item_s / n * 1e3;
  state.counters["chunk_ms"] = chunk_s / n * 1e3;
  state.counters["chunk_over_item"] = item_s > 0 ? chunk_s / item_s : 0;
}
BENCHMARK(BM_ChunkLinkMatchingCached)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
