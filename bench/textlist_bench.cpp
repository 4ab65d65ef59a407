// Joining a text list: the time grows linearly with the number of entries
// (1,000 entries and more), with and without translation.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "options/text.h"

namespace {

// A text list value: count, the entry lengths, then the entries.
std::string MakeList(int entries) {
  std::string v;
  // Appends the low 16 bits of w, low byte first: 1000 (0x03E8) goes in as E8 03. A count or
  // length above 65535 would lose its high bits, so the 64000 at the top of the ranges below still
  // fits.
  auto word = [&v](size_t w) {
    v.push_back(static_cast<char>(w & 0xFF));
    v.push_back(static_cast<char>(w >> 8));
  };
  word(entries);
  std::vector<std::string> texts;
  for (int i = 0; i < entries; ++i) texts.push_back("entry number " + std::to_string(i));
  // Every length comes before the first text, so the texts need a loop of their own.
  for (const auto& t : texts) word(t.size());
  for (const auto& t : texts) v += t;
  return v;
}

void BM_JoinTextList(benchmark::State& state) {
  const int entries = static_cast<int>(state.range(0));
  const std::string list = MakeList(entries);
  // For 1,000 entries the list is 17,892 bytes and this buffer 35,800; the texts joined with ", "
  // would take 17,888 before any growth in translation.
  std::vector<char> out(list.size() * 2 + 16);
  for (auto _ : state) {
    qv::DWORD n = qv::JoinTextList(list.data(), out.data(), nullptr,
                                   static_cast<qv::DWORD>(out.size()));
    benchmark::DoNotOptimize(n);
  }
  state.SetComplexityN(entries);
  // The rate counts input bytes, the count and length words included.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * list.size());
}
BENCHMARK(BM_JoinTextList)->RangeMultiplier(4)->Range(1000, 64000)->Complexity(benchmark::oN);

void BM_JoinTextListTranslated(benchmark::State& state) {
  const int entries = static_cast<int>(state.range(0));
  const std::string list = MakeList(entries);
  std::vector<char> out(list.size() * 2 + 16);
  // Loaded once and released after the loop, so the timing covers only the joins.
  qv::CSETINFO* utf8 = nullptr;
  qv::CsetLoad(qv::CSET_UTF8, &utf8);
  for (auto _ : state) {
    qv::DWORD n = qv::JoinTextListTranslated(list.data(), out.data(), ", ",
                                             static_cast<qv::DWORD>(out.size()), utf8,
                                             qv::CsetGetNative(), qv::kNulModeCRLF);
    benchmark::DoNotOptimize(n);
  }
  qv::CsetUnload(utf8);
  state.SetComplexityN(entries);
}
BENCHMARK(BM_JoinTextListTranslated)->RangeMultiplier(4)->Range(1000, 16000)->Complexity(benchmark::oN);

}  // namespace
