// Finding a word that is absent in the text of the largest carved run of the
// notes-cd corpus: FindTextInRun over the text of every text record, once
// plain and once with the whole-word option, against memmem over the same
// texts in the same run (reported as the ratio of their times).
#include <benchmark/benchmark.h>

#include "absent_input.h"

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "corpus_runs.h"
#include "options/text_search.h"

namespace {

constexpr char kAbsentWord[] = "quixotry";

// The texts of the run's text records (signature 0xFF85: an 8-byte header
// with the font id, then the text), as stored.
std::vector<std::string> TextRuns(const std::string& run) {
  std::vector<std::string> texts;
  std::size_t p = 0;
  while (p + 2 <= run.size()) {
    const auto* b = reinterpret_cast<const unsigned char*>(run.data() + p);
    const unsigned w = b[0] | (b[1] << 8);
    std::size_t len = w >> 8;
    if ((w >> 8) == 0 && p + 6 <= run.size()) {
      len = b[2] | (b[3] << 8) | (static_cast<std::size_t>(b[4]) << 16) |
            (static_cast<std::size_t>(b[5]) << 24);
    } else if ((w >> 8) == 0xFF && p + 4 <= run.size()) {
      len = b[2] | (b[3] << 8);
    }
    if (len < 2 || p + len > run.size()) break;
    if (w == 0xFF85 && len > 8) texts.emplace_back(run.data() + p + 8, len - 8);
    p += len + (len & 1);
  }
  return texts;
}

void BM_FindAbsentWord(benchmark::State& state) {
  const std::vector<std::string> texts = TextRuns(LargestCarvedRun());
  if (texts.empty()) {
    qvbench::SkipAbsentInput(state, "corpus");
    return;
  }
  const bool whole_word = state.range(0) != 0;
  const qv::WORD search_len = static_cast<qv::WORD>(std::strlen(kAbsentWord));
  std::size_t bytes = 0;
  for (const std::string& t : texts) bytes += t.size();

  auto find_all = [&]() {
    int hits = 0;
    for (const std::string& t : texts) {
      qv::WORD match = 0;
      hits += qv::FindTextInRun(t.data(), static_cast<qv::WORD>(t.size()), kAbsentWord, search_len, 0,
                                0, 1, whole_word ? 1 : 0, &match, nullptr) >= 0;
    }
    return hits;
  };
  auto memmem_all = [&]() {
    int hits = 0;
    for (const std::string& t : texts) {
      hits += memmem(t.data(), t.size(), kAbsentWord, search_len) != nullptr;
    }
    return hits;
  };
  if (find_all() != 0 || memmem_all() != 0) {
    state.SkipWithError("the word is not absent");
    return;
  }

  double find_s = 0;
  double memmem_s = 0;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(find_all());
    find_s += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    start = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(memmem_all());
    memmem_s += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  const double mb = static_cast<double>(bytes) / (1024.0 * 1024.0) *
                    static_cast<double>(state.iterations());
  state.SetBytesProcessed(static_cast<int64_t>(bytes) * state.iterations());
  state.counters["text_KB"] = static_cast<double>(bytes) / 1024.0;
  state.counters["runs"] = static_cast<double>(texts.size());
  state.counters["find_MBps"] = find_s > 0 ? mb / find_s : 0;
  state.counters["memmem_MBps"] = memmem_s > 0 ? mb / memmem_s : 0;
  state.counters["find_over_memmem"] = memmem_s > 0 ? find_s / memmem_s : 0;
}
BENCHMARK(BM_FindAbsentWord)->Arg(0)->Arg(1)->ArgName("whole_word")->UseRealTime();

}  // namespace
