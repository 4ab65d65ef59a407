// Loading and storing a 10 MB rich-text body: the largest carved run of the
// notes-cd corpus repeated, spread over same-named items of at most 60,000
// bytes. Each iteration loads the body into a record list (stored -> host)
// and stores it into a second note (host -> stored); the same run times a
// plain memcpy of the same bytes and reports load+store time / memcpy time.
#include <benchmark/benchmark.h>

#include "absent_input.h"
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <cstdint>
#include <new>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "VexilRTItem.h"
#include "bench_data.h"
#include "corpus_runs.h"
#include "LSXLsiSession.h"
#include "platform/nnotes.h"
#include "platform/memory.h"
#include "platform/nsf.h"
#include "records/rtitemstate.h"
#include "records/rtnotes.h"
#include "core/tracked.h"
#include "run_note.h"

namespace {

constexpr double kBodyMegabytes = 10.0;

// QV_RECORDS_BENCH_MB overrides the body size (in MB) for a quicker look.
std::size_t BodySize() {
  double mb = kBodyMegabytes;
  if (const char* env = std::getenv("QV_RECORDS_BENCH_MB"); env != nullptr && *env != '\0')
    mb = std::atof(env);
  return static_cast<std::size_t>(mb * 1024 * 1024);
}
constexpr std::size_t kItemLimit = 60000;

using qvbench::TempData;

// CPU time of the calling thread: on a busy machine the wall clock also
// counts the time the benchmark waits for a core, the thread's clock does not.
double ThreadSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// Heap allocations made through operator new by the whole program, for the
// per-record counts below.
std::atomic<std::uint64_t> g_heap_allocations{0};

void LoadStoreBody(benchmark::State& state, std::size_t body_size) {
  const std::string run = LargestCarvedRun();
  if (run.empty()) {
    qvbench::SkipAbsentInput(state, "corpus");
    return;
  }
  const std::vector<std::size_t> cuts = Boundaries(run);

  TempData data;
  qv::DBHANDLE db = qv::NULLHANDLE;
  qv::NOTEHANDLE source = qv::NULLHANDLE;
  qv::NOTEHANDLE target = qv::NULLHANDLE;
  if (qv::DbCreate("bench.nsf", "Bench", nullptr) != qv::NOERROR ||
      qv::DbOpen("bench.nsf", &db) != qv::NOERROR || qv::NoteCreate(db, &source) != qv::NOERROR ||
      qv::NoteCreate(db, &target) != qv::NOERROR) {
    state.SkipWithError("no database");
    return;
  }
  // The body: whole records of the run (repeated as needed), cut into items
  // at record boundaries.
  std::string body;
  std::string piece;
  std::size_t total = 0;
  std::size_t records = 0;
  while (total < body_size) {
    for (std::size_t i = 0; i + 1 < cuts.size() && total < body_size; ++i) {
      const std::string record = run.substr(cuts[i], cuts[i + 1] - cuts[i]);
      if (piece.size() + record.size() > kItemLimit) {
        qv::ItemAppend(source, 0, "Body", 0, qv::TYPE_COMPOSITE, piece.data(),
                       static_cast<qv::DWORD>(piece.size()));
        body += piece;
        piece.clear();
      }
      piece += record;
      total += record.size();
      ++records;
    }
  }
  if (!piece.empty()) {
    qv::ItemAppend(source, 0, "Body", 0, qv::TYPE_COMPOSITE, piece.data(),
                   static_cast<qv::DWORD>(piece.size()));
    body += piece;
  }

  qv::LSXLsiSession session;
  qv::VexilRTItem* item = qvbench::ItemOnHeldNote(&session, source, "Body");

  auto load = [&]() {
    qv::STATUS status = 0;
    qv::RTRecordList* list = qv::LoadItemRecords(item, nullptr, 0, 0, nullptr, &status);
    return status == qv::NOERROR ? list : nullptr;
  };
  auto store_and_free = [&](qv::RTRecordList* list) {
    qv::ItemDelete(target, "Body", 0);
    list->noteHandle = target;
    const qv::STATUS status = qv::StoreItemRecords(list, item);
    qv::FreeItemRecords(&session, list);
    QV_FREE(&session, list);
    return status == qv::NOERROR;
  };
  auto load_store = [&]() {
    qv::RTRecordList* list = load();
    return list != nullptr && store_and_free(list);
  };
  std::vector<char> copy(body.size());
  double memcpy_cpu_s = 0;
  auto time_memcpy = [&]() {
    const double cpu_start = ThreadSeconds();
    const auto start = std::chrono::steady_clock::now();
    std::memcpy(copy.data(), body.data(), body.size());
    benchmark::DoNotOptimize(copy.data());
    benchmark::ClobberMemory();
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    memcpy_cpu_s += ThreadSeconds() - cpu_start;
    return wall;
  };
  if (!load_store()) {
    state.SkipWithError("load or store failed");
    delete item;
    return;
  }
  // A warm load: what it asks of the platform's memory and of the heap.
  const std::uint64_t platform_before = qv::PlatformMemoryCallCount();
  const std::uint64_t heap_before = g_heap_allocations.load();
  qv::RTRecordList* warm = load();
  const std::uint64_t platform_calls = qv::PlatformMemoryCallCount() - platform_before;
  const std::uint64_t heap_calls = g_heap_allocations.load() - heap_before;
  if (warm == nullptr || !store_and_free(warm)) state.SkipWithError("load or store failed");
  time_memcpy();

  double load_store_s = 0;
  double memcpy_s = 0;
  double load_store_cpu_s = 0;
  memcpy_cpu_s = 0;
  for (auto _ : state) {
    const double cpu_start = ThreadSeconds();
    const auto start = std::chrono::steady_clock::now();
    if (!load_store()) state.SkipWithError("load or store failed");
    load_store_s += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    load_store_cpu_s += ThreadSeconds() - cpu_start;
    memcpy_s += time_memcpy();
  }
  const double mb = static_cast<double>(body.size()) / (1024.0 * 1024.0) *
                    static_cast<double>(state.iterations());
  state.SetBytesProcessed(static_cast<int64_t>(body.size()) * state.iterations());
  state.counters["body_KB"] = static_cast<double>(body.size()) / 1024.0;
  state.counters["records"] = static_cast<double>(records);
  state.counters["ns_per_record"] =
      load_store_s * 1e9 / static_cast<double>(records * state.iterations());
  state.counters["load_store_MBps"] = load_store_s > 0 ? mb / load_store_s : 0;
  state.counters["load_store_over_memcpy"] = memcpy_s > 0 ? load_store_s / memcpy_s : 0;
  state.counters["cpu_load_store_over_memcpy"] =
      memcpy_cpu_s > 0 ? load_store_cpu_s / memcpy_cpu_s : 0;
  state.counters["warm_load_platform_calls_per_record"] =
      static_cast<double>(platform_calls) / static_cast<double>(records);
  state.counters["warm_load_heap_allocs_per_record"] =
      static_cast<double>(heap_calls) / static_cast<double>(records);

  delete item;
  qv::NoteClose(target);
  qv::NoteClose(source);
  qv::DbClose(db);
}

// The 10 MB body (QV_RECORDS_BENCH_MB changes it), and memo-sized bodies.
void BM_LoadStoreBody(benchmark::State& state) { LoadStoreBody(state, BodySize()); }
void BM_LoadStoreMemo(benchmark::State& state) {
  LoadStoreBody(state, static_cast<std::size_t>(state.range(0)) * 1024);
}
BENCHMARK(BM_LoadStoreBody)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LoadStoreMemo)->Arg(20)->Arg(60)->Arg(100)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

// Counting replacements of the global allocation functions. They pair
// malloc with free themselves; GCC cannot see that through the replaced
// operators and warns about a mismatch.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size) {
  g_heap_allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return ::operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  g_heap_allocations.fetch_add(1, std::memory_order_relaxed);
  return std::malloc(size == 0 ? 1 : size);
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept {
  return ::operator new(size, tag);
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
