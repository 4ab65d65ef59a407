// The messages of the mail corpus (../shared/corpus/mail): every .eml file
// in path order, empty when the corpus is absent.
#pragma once
#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "support/testing.h"

namespace qv::testing {

inline std::vector<std::string> CorpusMailMessages() {
  std::vector<std::string> files;
  const std::string dir = CorpusDir("mail");
  if (dir.empty()) return files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir))
    if (entry.is_regular_file() && entry.path().extension() == ".eml")
      files.push_back(entry.path().string());
  std::sort(files.begin(), files.end());
  return files;
}

}  // namespace qv::testing
