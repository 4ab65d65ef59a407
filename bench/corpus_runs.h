// The corpus input of the benchmarks: the carved record runs of the
// notes-cd corpus (stored CD records) and the largest of them ("" when the
// corpus is absent), the record boundaries of a run and its item values.
#pragma once
#include <algorithm>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

// Every carved record run of the corpus (none without the corpus).
inline std::vector<std::string> CarvedRuns() {
  std::vector<std::string> runs;
  std::error_code ec;
  const std::filesystem::path dir = std::filesystem::path(QV_CORPUS_DIR) / "notes-cd" / "carved";
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir, ec)) {
    if (entry.path().extension() != ".cd") continue;
    std::ifstream in(entry.path(), std::ios::binary);
    runs.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  return runs;
}

// The carved run whose file name starts with prefix ("run08-"), "" when
// there is none.
inline std::string CarvedRun(const std::string& prefix) {
  std::error_code ec;
  const std::filesystem::path dir = std::filesystem::path(QV_CORPUS_DIR) / "notes-cd" / "carved";
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir, ec)) {
    if (entry.path().extension() != ".cd" ||
        entry.path().filename().string().rfind(prefix, 0) != 0)
      continue;
    std::ifstream in(entry.path(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  return "";
}

inline std::string LargestCarvedRun() {
  std::string best;
  for (std::string& run : CarvedRuns())
    if (run.size() > best.size()) best = std::move(run);
  return best;
}

// The largest carved run alone, or every carved run (none without the
// corpus).
inline std::vector<std::string> CarvedRuns(bool largest_only) {
  if (!largest_only) return CarvedRuns();
  std::vector<std::string> runs;
  std::string run = LargestCarvedRun();
  if (!run.empty()) runs.push_back(std::move(run));
  return runs;
}

// Offsets of the record boundaries of a stored run (every record padded),
// ending with the end of the last whole record.
inline std::vector<std::size_t> Boundaries(const std::string& run) {
  std::vector<std::size_t> at;
  std::size_t p = 0;
  while (p + 2 <= run.size()) {
    const auto* b = reinterpret_cast<const unsigned char*>(run.data() + p);
    const unsigned w = b[0] | (b[1] << 8);
    std::size_t len = w >> 8;
    if ((w >> 8) == 0) len = b[2] | (b[3] << 8) | (static_cast<std::size_t>(b[4]) << 16) |
                             (static_cast<std::size_t>(b[5]) << 24);
    else if ((w >> 8) == 0xFF) len = b[2] | (b[3] << 8);
    if (len < 2 || p + len > run.size()) break;
    at.push_back(p);
    p += len + (len & 1);
  }
  at.push_back(std::min(p, run.size()));
  return at;
}

// Item values of the benchmarks' notes stay below this many bytes.
constexpr std::size_t kItemValueLimit = 60000;

// The run cut into item values of at most limit bytes at record boundaries
// (a record longer than the limit makes a value of its own).
inline std::vector<std::string> ItemPieces(const std::string& run, std::size_t limit) {
  const std::vector<std::size_t> cuts = Boundaries(run);
  std::vector<std::string> pieces(1);
  for (std::size_t i = 0; i + 1 < cuts.size(); ++i) {
    const std::size_t size = cuts[i + 1] - cuts[i];
    if (!pieces.back().empty() && pieces.back().size() + size > limit) pieces.emplace_back();
    pieces.back().append(run, cuts[i], size);
  }
  return pieces;
}
