// An EPUB page of the corpus run run10 (GenerateHTMLToEPub into a memory
// zip, a new storage each iteration, finished) beside GenerateHTML of the
// same body into memory (a memory stream: the body outgrows one buffer) in
// the same iteration. Reported: MB of stored
// records per second for each and page / html.
#include <benchmark/benchmark.h>

#include "absent_input.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "LSXLsiSession.h"
#include "VexilRTChunk.h"
#include "VexilRTItem.h"
#include "bench_data.h"
#include "core/tracked.h"
#include "corpus_runs.h"
#include "run_note.h"
#include "zip/zip_storage.h"

namespace {

constexpr std::size_t kItemLimit = 40000;
constexpr double kMegabyte = 1024.0 * 1024.0;

void BM_EPubPageOfRun10(benchmark::State& state) {
  const std::string run = CarvedRun("run10-");
  if (run.empty()) {
    qvbench::SkipAbsentInput(state, "corpus");
    return;
  }
  qvbench::TempData data;
  qv::LSXLsiSession session;
  session.InitializeGlobalVariables();
  qvbench::RunNote note(data, "epub.nsf", run, kItemLimit);
  if (note.note() == qv::NULLHANDLE) {
    state.SkipWithError("no database");
    return;
  }
  auto* item = new qv::VexilRTItem(&session);
  item->ConnectBackend(note.note(), "Body", 0);
  qv::VexilRTChunk* chunk = item->DefineChunk("Everything");
  double page_s = 0;
  double html_s = 0;
  bool ok = true;
  auto one = [&](bool timed) {
    auto start = std::chrono::steady_clock::now();
    {
      qv::zipstorage zip(&session);
      ok = ok && zip.Create(0, nullptr) == 0;
      chunk->GenerateHTMLToEPub(&zip, "OEBPS/page.xhtml", "", 0, nullptr, nullptr, nullptr,
                                nullptr, nullptr, nullptr, nullptr, nullptr, 0);
      ok = ok && chunk->status == qv::NOERROR && zip.Finish() == 0 && zip.usedLength > 0;
    }
    if (timed) page_s += qvbench::Seconds(start);
    start = std::chrono::steady_clock::now();
    char* text = nullptr;
    std::size_t length = 0;
    std::FILE* memory = open_memstream(&text, &length);
    char* rest = chunk->GenerateHTML("", "XHTML", "", 0, nullptr, memory, nullptr, nullptr);
    if (rest != nullptr) QV_FREE(&session, rest);
    std::fclose(memory);
    ok = ok && chunk->status == qv::NOERROR && length > 0;
    std::free(text);
    if (timed) html_s += qvbench::Seconds(start);
  };
  one(false);  // loads the body once
  for (auto _ : state) one(true);
  const double n = static_cast<double>(state.iterations());
  state.counters["page_MB_per_s"] = page_s > 0 ? run.size() * n / kMegabyte / page_s : 0;
  state.counters["html_MB_per_s"] = html_s > 0 ? run.size() * n / kMegabyte / html_s : 0;
  state.counters["page_over_html"] = html_s > 0 ? page_s / html_s : 0;
  if (!ok) state.SkipWithError("generation failed");
  delete item;
}

BENCHMARK(BM_EPubPageOfRun10)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

}  // namespace
