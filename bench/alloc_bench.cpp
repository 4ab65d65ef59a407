// The tracked pool against malloc/free for the engine's typical buffer sizes
// (texts, option copies, record bytes, work blocks, output segments). One run
// times both over the same size mix and reports pool time / malloc time.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>

#include "LSXLsiSession.h"
#include "core/tracked.h"

namespace {

constexpr qv::DWORD kSizes[] = {24, 100, 300, 1000, 4096, 16351, 40000, 65406, 70000};

template <typename Alloc, typename Free>
double TimeMix(int rounds, Alloc alloc, Free release) {
  auto start = std::chrono::steady_clock::now();
  for (int r = 0; r < rounds; ++r) {
    for (qv::DWORD size : kSizes) {
      void* p = alloc(size);
      static_cast<char*>(p)[0] = 1;
      benchmark::DoNotOptimize(p);
      release(p);
    }
  }
  return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
}

void BM_TrackedVersusMalloc(benchmark::State& state) {
  qv::LSXLsiSession session;
  auto pool_alloc = [&](qv::DWORD size) { return qv::VexilAllocate(&session, __LINE__, __FILE__, size, 0); };
  auto pool_free = [&](void* p) { qv::VexilDeallocate(&session, __LINE__, __FILE__, p); };
  TimeMix(1, pool_alloc, pool_free);  // warm-up: the pool holds one block per class
  constexpr int kRounds = 100;
  double pool_ns = 0, malloc_ns = 0;
  for (auto _ : state) {
    pool_ns += TimeMix(kRounds, pool_alloc, pool_free);
    malloc_ns += TimeMix(kRounds, [](qv::DWORD size) { return std::malloc(size); }, [](void* p) { std::free(p); });
  }
  double pairs = static_cast<double>(state.iterations()) * kRounds * std::size(kSizes);
  state.counters["pool_ns_per_pair"] = pool_ns / pairs;
  state.counters["malloc_ns_per_pair"] = malloc_ns / pairs;
  state.counters["pool_over_malloc"] = malloc_ns > 0 ? pool_ns / malloc_ns : 0;
}
BENCHMARK(BM_TrackedVersusMalloc);

}  // namespace
