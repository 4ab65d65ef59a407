// Address entries resolved through the directory: WrapMailField of a
// 25-entry SendTo of canonical names looked up in a directory of 5,000
// people, the first pass through the directory and the second through the
// name cache, each as a ratio to the plain baseline measured in the same
// run: ItemTextListGet of the same 25 entries.
#include <benchmark/benchmark.h>

#include <ctime>
#include <string>
#include <vector>

#include "LSXLsiSession.h"
#include "bench_data.h"
#include "core/globals.h"
#include "export/mail_address.h"
#include "platform/nsf.h"
#include "platform/status.h"

namespace {

constexpr int kPeople = 5000;
constexpr int kEntries = 25;

// CPU time of the calling thread only: time spent waiting, or run by other threads, is not
// counted. Only the difference of two calls means anything.
double ThreadSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

void BM_WrapMailFieldThroughDirectoryAndCache(benchmark::State& state) {
  qvbench::TempData data;
  qv::DBHANDLE db = qv::NULLHANDLE;
  qv::NOTEHANDLE note = qv::NULLHANDLE;
  const char* why = nullptr;
  if (!qvbench::MailNoteBesideDirectory(data, kPeople, &db, &note, &why)) {
    state.SkipWithError(why);
    return;
  }
  for (int i = 0; i < kEntries; ++i) {
    // Spreads the entries evenly over the directory: the step is 5000 / 25 = 200, so the people
    // run from 7 to 4807 and all stay below kPeople.
    const std::string name = qvbench::PersonName(i * (kPeople / kEntries) + 7);
    qv::ItemTextListAppend(note, "SendTo", name.c_str(), static_cast<qv::WORD>(name.size()), 1);
  }
  qv::LSXLsiSession session;
  session.InitializeGlobalVariables();
  // Lent to the session as its name cache. Declared after the session, it is destroyed first,
  // hence the UnsetQVNameSpace before the function ends.
  std::vector<char> space(qv::kNameAreaSize + qv::kNameTextAreaSize);
  session.SetQVNameSpace(space.data());

  char out[4096];
  char entry[256];
  double get_s = 0, directory_s = 0, cache_s = 0;
  std::size_t written = 0;
  for (auto _ : state) {
    double start = ThreadSeconds();
    for (qv::WORD i = 0; i < kEntries; ++i)
      benchmark::DoNotOptimize(qv::ItemTextListGet(note, "SendTo", i, entry, sizeof entry));
    get_s += ThreadSeconds() - start;

    // Empties the cache that the previous iteration's second pass left full; otherwise only the
    // first iteration would time the directory.
    session.ClearQVNameSpace();
    int first_done = 0;
    start = ThreadSeconds();
    written = qv::WrapMailField(&session, nullptr, "$Users", note, "SendTo", out, sizeof out, 1, 0,
                                0, 0, 0, nullptr, &first_done, nullptr);
    directory_s += ThreadSeconds() - start;

    // Same arguments and no clearing in between, so the names stored by the first pass are there
    // to be found.
    start = ThreadSeconds();
    const std::size_t again = qv::WrapMailField(&session, nullptr, "$Users", note, "SendTo", out,
                                                sizeof out, 1, 0, 0, 0, 0, nullptr, &first_done,
                                                nullptr);
    cache_s += ThreadSeconds() - start;
    // Both passes must write the same length, and the cache must hold one name per entry, 25.
    // There is no return here, so the closes after the loop still run.
    if (again != written || session.globals->nameCount != kEntries)
      state.SkipWithError("the second pass did not come from the name cache");
  }
  session.UnsetQVNameSpace();
  qv::NoteClose(note);
  qv::DbClose(db);
  // get_s divides both ratios below.
  if (get_s <= 0) {
    state.SkipWithError("the ItemTextListGet baseline did not run");
    return;
  }
  const double n = static_cast<double>(state.iterations());
  // Mean for a whole pass over the 25 entries, not for one entry. The ratios need no n, as both
  // sums cover the same iterations.
  state.counters["get_us"] = get_s / n * 1e6;
  state.counters["directory_ms"] = directory_s / n * 1e3;
  state.counters["cache_us"] = cache_s / n * 1e6;
  state.counters["directory_over_get"] = directory_s / get_s;
  state.counters["cache_over_get"] = cache_s / get_s;
  state.counters["text_bytes"] = static_cast<double>(written);
}
// The benchmark's own time spans all three steps together; only the counters tell them apart.
BENCHMARK(BM_WrapMailFieldThroughDirectoryAndCache)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
