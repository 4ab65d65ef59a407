// The corpus input of the benchmarks: the largest carved record run of the
// notes-cd corpus (stored CD records), or "" when the corpus is absent.
#pragma once
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

inline std::string LargestCarvedRun() {
  std::string best;
  std::error_code ec;
  const std::filesystem::path dir = std::filesystem::path(QV_CORPUS_DIR) / "notes-cd" / "carved";
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir, ec)) {
    if (entry.path().extension() != ".cd") continue;
    std::ifstream in(entry.path(), std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (bytes.size() > best.size()) best = std::move(bytes);
  }
  return best;
}
