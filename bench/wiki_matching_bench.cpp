// WikiMatching over a body of 1,000 written references (one per paragraph,
// inside other text): half name documents of the wiki database's lookup
// view "$QVWL" and become links, half name missing pages and become
// compose hotspots; against one target enumeration (action 1, range
// sub-action) of the same chunk in the same iteration. Each step runs on a
// fresh copy of the held note, so every iteration starts from the written
// references and nothing is stored. Reported: the time of each per
// iteration and WikiMatching as a ratio to the enumeration; a run whose
// enumeration or WikiMatching failed fails. The second benchmark composes
// the hotspots one reference at a time (the step that settles what the
// one-pass compose leaves), once: the cost the pass saves. The third runs
// the pass over half the references. The last two run WikiMatching a
// second time, over the links and compose hotspots of a first run (made
// once on the held note before the timing): with the one-pass undo of the
// earlier elements, and undoing them one element at a time (once).
#include <benchmark/benchmark.h>

#include <string>

#include "LSXLsiSession.h"
#include "VexilRTChunk.h"
#include "VexilRTItem.h"
#include "bench_data.h"
#include "chunk/actions.h"
#include "chunk/process.h"
#include "chunk/wiki_compose_arm.h"
#include "chunk/wiki_undo_arm.h"
#include "core/globals.h"
#include "platform/nsf.h"
#include "records/action_codes.h"
#include "run_note.h"

namespace {

constexpr std::size_t kItemLimit = 40000;
constexpr int kReferences = 1000;

// The wiki database: one document per page found, keyed "Page <n>".
bool BuildWiki(const std::string& path, int pages_found) {
  qv::DBHANDLE db = qv::NULLHANDLE;
  if (qv::DbCreate(path.c_str(), "Wiki", nullptr) != qv::NOERROR ||
      qv::DbOpen(path.c_str(), &db) != qv::NOERROR)
    return false;
  bool ok = true;
  for (int i = 0; i < pages_found && ok; ++i) {
    const std::string key = "Page " + std::to_string(i);
    qv::NOTEHANDLE note = qv::NULLHANDLE;
    ok = qv::NoteCreate(db, &note) == qv::NOERROR &&
         qv::ItemSetText(note, "Key", key.c_str(), qv::MAXWORD_LEN) == qv::NOERROR &&
         qv::NSFNoteUpdate(note, 0) == qv::NOERROR;
    if (note != qv::NULLHANDLE) qv::NoteClose(note);
  }
  ok = ok && qvbench::SaveSortedView(db, "$QVWL", "Key") != 0;
  qv::DbClose(db);
  return ok;
}

// A step on a chunk of Everything over a fresh copy of the held note; its
// time added to *seconds. False when the copy could not be made or the
// step failed.
template <typename Step>
bool OnCopy(qv::LSXLsiSession* session, qv::NOTEHANDLE held, Step step, double* seconds) {
  qv::NOTEHANDLE copy = qv::NULLHANDLE;
  if (qv::NoteCopy(held, &copy) != qv::NOERROR) return false;
  bool ok = false;
  {
    qv::VexilRTItem item(session);
    qv::VexilRTChunk* chunk = item.ConnectBackend(copy, "Body", 0) == qv::NOERROR
                                  ? item.DefineChunk("Everything")
                                  : nullptr;
    ok = chunk != nullptr && qvbench::TimeStep([&] { return step(chunk); }, seconds);
  }
  qv::NoteClose(copy);
  return ok;
}

// How a benchmark runs WikiMatching: the compose one reference at a time,
// over the result of a first run, the undo one element at a time.
struct Way {
  bool composeEach = false;
  bool again = false;
  bool undoEach = false;
};

void RunWikiMatching(benchmark::State& state, Way way, int references) {
  qvbench::TempData data;
  const std::string wiki = data.File("wiki.nsf");
  if (!BuildWiki(wiki, references / 2)) {
    state.SkipWithError("no wiki database");
    return;
  }
  std::string stored;
  for (int i = 0; i < references; ++i)
    stored += qvbench::OneParagraphBody("see ((Page " + std::to_string(i) + ")) here");
  qvbench::RunNote body(data, "wikibody.nsf", stored, kItemLimit);
  if (body.note() == qv::NULLHANDLE) {
    state.SkipWithError("no database");
    return;
  }
  qv::LSXLsiSession session;
  session.InitializeGlobalVariables();
  qv::SessionGlobals* g = session.globals;
  auto enumerate = [&](qv::VexilRTChunk* chunk) {
    g->resultCount = g->listedMessageCount = 0;
    return qv::RunChunkAction(chunk, qv::kActionEnumerate, qv::kSubActionRange, 0, 0, 0, nullptr,
                              nullptr, nullptr, nullptr) == qv::NOERROR &&
           g->resultCount != 0;
  };
  auto wiki_matching = [&](qv::VexilRTChunk* chunk) {
    return chunk->WikiMatching("", wiki.c_str(), "$QVWL", "Key", nullptr, "") == qv::NOERROR &&
           chunk->status == qv::NOERROR;
  };
  if (way.again) {
    // The first run, kept in the held note: its links and hotspots are
    // what every timed run undoes.
    qv::VexilRTItem item(&session);
    qv::VexilRTChunk* chunk =
        item.ConnectBackend(body.note(), "Body", 0) == qv::NOERROR ? item.DefineChunk("Everything")
                                                                   : nullptr;
    if (chunk == nullptr || !wiki_matching(chunk) || chunk->GetCount("ActionHotspot") == 0 ||
        chunk->GetCount("HyperLink") == 0) {
      state.SkipWithError("the first run made no links");
      return;
    }
  }
  double enumerate_s = 0, wiki_s = 0;
  qv::SetWikiComposeOneAtATime(way.composeEach);
  qv::SetWikiUndoOneAtATime(way.undoEach);
  for (auto _ : state) {
    if (!OnCopy(&session, body.note(), enumerate, &enumerate_s)) {
      state.SkipWithError("the enumeration did not run");
      return;
    }
    if (!OnCopy(&session, body.note(), wiki_matching, &wiki_s)) {
      qv::SetWikiComposeOneAtATime(false);
      qv::SetWikiUndoOneAtATime(false);
      state.SkipWithError("WikiMatching failed");
      return;
    }
  }
  qv::SetWikiComposeOneAtATime(false);
  qv::SetWikiUndoOneAtATime(false);
  const double n = static_cast<double>(state.iterations());
  if (n == 0 || enumerate_s <= 0) return;
  state.counters["enumerate_us"] = enumerate_s / n * 1e6;
  state.counters["wiki_us"] = wiki_s / n * 1e6;
  state.counters["wiki_over_enumerate"] = wiki_s / enumerate_s;
}
void BM_WikiMatchingThousandReferences(benchmark::State& state) {
  RunWikiMatching(state, Way{}, kReferences);
}
BENCHMARK(BM_WikiMatchingThousandReferences)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

void BM_WikiMatchingThousandReferencesOneAtATime(benchmark::State& state) {
  RunWikiMatching(state, Way{true, false, false}, kReferences);
}
BENCHMARK(BM_WikiMatchingThousandReferencesOneAtATime)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);

// Half the references, the pass: against BM_WikiMatchingThousandReferences
// in the same run, a pass linear in the references takes about half the
// time per call (a quadratic one a quarter).
void BM_WikiMatchingFiveHundredReferences(benchmark::State& state) {
  RunWikiMatching(state, Way{}, kReferences / 2);
}
BENCHMARK(BM_WikiMatchingFiveHundredReferences)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

// The second run over 1,000 references: the earlier elements undone in one
// pass, and one element at a time (the cost the pass saves), each against
// its own enumeration of the same body in the same run.
void BM_WikiMatchingThousandReferencesAgain(benchmark::State& state) {
  RunWikiMatching(state, Way{false, true, false}, kReferences);
}
BENCHMARK(BM_WikiMatchingThousandReferencesAgain)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

void BM_WikiMatchingThousandReferencesAgainUndoOneAtATime(benchmark::State& state) {
  RunWikiMatching(state, Way{false, true, true}, kReferences);
}
BENCHMARK(BM_WikiMatchingThousandReferencesAgainUndoOneAtATime)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);

}  // namespace
