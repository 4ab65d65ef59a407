// The chunk digests of the carved run run10 (its records loaded once):
// GetRichTextMD5 and GetTextMD5 of its "Everything" chunk, each against
// nettle's MD5 over the same run's bytes in one buffer, in the same
// iteration. Reported: the time of each per digest and their ratios to
// the plain MD5.
#include <benchmark/benchmark.h>
#include <nettle/md5.h>

#include <string>

#include "LSXLsiSession.h"
#include "VexilRTChunk.h"
#include "VexilRTItem.h"
#include "bench_data.h"
#include "run_note.h"

namespace {

constexpr std::size_t kItemLimit = 40000;
constexpr int kRounds = 200;

void BM_ChunkDigestsOfRun10(benchmark::State& state) {
  const std::string run = CarvedRun("run10-");
  if (run.empty()) {
    qvbench::SkipAbsentInput(state, "corpus run10");
    return;
  }
  qvbench::TempData data;
  qvbench::RunNote note(data, "digests.nsf", run, kItemLimit);
  if (note.note() == qv::NULLHANDLE) {
    state.SkipWithError("no database");
    return;
  }
  qv::LSXLsiSession session;
  session.InitializeGlobalVariables();
  qv::VexilRTItem* item = qvbench::ConnectedItem(&session, note.note(), "Body");
  qv::VexilRTChunk* chunk = item->DefineChunk("Everything");
  if (chunk == nullptr || chunk->Exists() != 1) {  // the records loaded outside the timings
    delete item;
    state.SkipWithError("run10 does not load");
    return;
  }
  double plain_s = 0, rich_s = 0, text_s = 0;
  std::uint8_t digest[MD5_DIGEST_SIZE];
  bool ok = true;
  for (auto _ : state) {
    for (int r = 0; r < kRounds && ok; ++r) {
      ok = qvbench::TimeStep(
          [&] {
            md5_ctx ctx;
            md5_init(&ctx);
            md5_update(&ctx, run.size(), reinterpret_cast<const std::uint8_t*>(run.data()));
            md5_digest(&ctx, sizeof digest, digest);
            benchmark::DoNotOptimize(digest);
            return true;
          },
          &plain_s);
      ok = ok && qvbench::TimeStep([&] { return chunk->GetRichTextMD5(nullptr) == qv::NOERROR; },
                                   &rich_s);
      ok = ok && qvbench::TimeStep([&] { return chunk->GetTextMD5(nullptr) == qv::NOERROR; },
                                   &text_s);
    }
    if (!ok) {
      state.SkipWithError("a digest failed");
      break;
    }
  }
  delete item;
  const double n = static_cast<double>(state.iterations()) * kRounds;
  if (n == 0 || plain_s <= 0) return;
  state.counters["md5_us"] = plain_s / n * 1e6;
  state.counters["rich_text_md5_us"] = rich_s / n * 1e6;
  state.counters["text_md5_us"] = text_s / n * 1e6;
  state.counters["rich_text_over_md5"] = rich_s / plain_s;
  state.counters["text_over_md5"] = text_s / plain_s;
}
BENCHMARK(BM_ChunkDigestsOfRun10)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
