// Canonical conversion over the carved record runs of the corpus: every
// record stored -> host -> stored, reported as records and bytes per second.
#include <benchmark/benchmark.h>

#include "absent_input.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/canon.h"

namespace {

// Reads each .cd file whole, in whatever order the directory lists them. A missing directory gives
// an empty vector, which the caller reports as an absent input.
std::vector<std::string> LoadRuns() {
  std::vector<std::string> runs;
  const std::filesystem::path dir = std::filesystem::path(QV_CORPUS_DIR) / "notes-cd" / "carved" / "apiug";
  if (!std::filesystem::is_directory(dir)) return runs;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    if (e.path().extension() != ".cd") continue;
    std::ifstream f(e.path(), std::ios::binary);
    runs.emplace_back(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
  }
  return runs;
}

void BM_CanonRoundTripCorpus(benchmark::State& state) {
  // Static, so the files are read once even though the library may call this function several
  // times while choosing an iteration count.
  static const std::vector<std::string> runs = LoadRuns();
  if (runs.empty()) {
    qvbench::SkipAbsentInput(state, "corpus");
    return;
  }
  // Both buffers hold 65,600 bytes and are reused for every record; their size is passed along as
  // the limit.
  std::vector<char> host(0x10040), back(0x10040);
  int64_t records = 0, bytes = 0;
  for (auto _ : state) {
    for (const std::string& run : runs) {
      size_t pos = 0;
      while (pos < run.size()) {
        qv::WORD sig = 0, hdr = 0;
        qv::DWORD len = 0;
        // An unreadable header or a length beyond the bytes left ends this run only; its remaining
        // bytes are not counted.
        if (!qv::CanonRecordHeader(run.data() + pos, static_cast<qv::DWORD>(run.size() - pos), &sig, &len, &hdr) ||
            len > run.size() - pos)
          break;
        qv::DWORD hl = 0, sl = 0;
        qv::CanonRecordToHost(run.data() + pos, len, host.data(), static_cast<qv::DWORD>(host.size()), &hl);
        qv::CanonRecordToStored(host.data(), hl, back.data(), static_cast<qv::DWORD>(back.size()), &sl);
        benchmark::DoNotOptimize(back.data());
        ++records;
        bytes += len;
        // Records start at even offsets, so a record of 7 bytes advances pos by 8.
        pos += len + (len & 1);
      }
    }
  }
  state.SetItemsProcessed(records);
  state.SetBytesProcessed(bytes);
}
BENCHMARK(BM_CanonRoundTripCorpus)->Unit(benchmark::kMillisecond);

}  // namespace
