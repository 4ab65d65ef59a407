// The mail corpus (../shared/corpus/mail) and the check that a message the
// engine wrote reads as its original in Python's email package.
#pragma once
#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "media/mime_parts.h"
#include "platform/mime_message.h"
#include "support/python.h"
#include "support/testing.h"

namespace qv::testing {

// Every .eml file of the mail corpus in path order; empty when the corpus is
// absent.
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

// The note id of every file qvdb import-eml stored, from its "FILE: note
// ID" lines.
inline std::map<std::string, std::string> ImportedNoteIds(const std::string& out) {
  std::map<std::string, std::string> ids;
  size_t at = 0;
  while (at < out.size()) {
    const size_t end = out.find('\n', at);
    const std::string line = out.substr(at, end - at);
    const size_t mark = line.rfind(": note ");
    if (mark != std::string::npos) ids[line.substr(0, mark)] = line.substr(mark + 7);
    at = end == std::string::npos ? out.size() : end + 1;
  }
  return ids;
}

// How the note's MIME body written out reads against its original:
// "wrapped" when its first part is a lone body part (the writers put it
// inside a wrapper), else "same".
inline std::string ReadBackHow(NOTEHANDLE note, const char* item_name) {
  MimePartWalk walk(note, item_name);
  MimePartView first;
  if (!walk.Next() || ReadMimePart(walk.value(), walk.valueLength(), &first) != NOERROR)
    return "same";
  return first.type == MIME_PART_BODY && first.boundaryLength == 0 ? "wrapped" : "same";
}

// Runs tests/support/compare_mime.py over "how:original:written" triples
// and expects no difference: each written message has its original's tree
// of content types, payloads and no defect the original lacks. Skips the
// test when Python's email package is missing.
inline void ExpectReadAsOriginals(const std::vector<std::string>& triples) {
  std::vector<std::string> args = {std::string(QV_SOURCE_DIR) + "/tests/support/compare_mime.py"};
  args.insert(args.end(), triples.begin(), triples.end());
  const ProgramRun compared = RunProgram(Python(), args);
  if (compared.code == 77) GTEST_SKIP() << "Python's email package missing";
  ASSERT_EQ(compared.code, 0) << compared.err;
  EXPECT_EQ(compared.out, "\n") << compared.out;
}

}  // namespace qv::testing
