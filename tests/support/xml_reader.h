// xmllint over many files in one run, its findings told apart by file.
#pragma once
#include <map>
#include <string>
#include <vector>

#include "support/testing.h"

namespace qv::testing {

// What xmllint found over a set of files: its exit code (127: xmllint is
// not installed), and per file it fails (a file whose own run would end
// non-zero) all it wrote about that file. A clean run has code 0 and no
// entry at all. xmllint also names a file in lines that fail nothing (an
// entity its unread doctype declares, say): only the exit code tells.
struct XmlLintRun {
  int code = -1;
  std::map<std::string, std::string> errors;
  std::string err;  // all the first run wrote, for a failure no file accounts for
};

// Runs "xmllint --noout [--nonet]" once over all the files (full paths):
// one program start for the lot when all are well formed. When the run
// fails, each file it named (or, naming none, every file) is read again
// on its own, so that the failure names its file.
inline XmlLintRun XmlLint(const std::vector<std::string>& files, bool nonet = true) {
  std::vector<std::string> options = {"--noout"};
  if (nonet) options.push_back("--nonet");
  std::vector<std::string> args = options;
  args.insert(args.end(), files.begin(), files.end());
  const ProgramRun run = RunProgram("xmllint", args);
  XmlLintRun r;
  r.code = run.code;
  r.err = run.err;
  if (run.code == 0 || run.code == 127) return r;
  // xmllint starts each message with "FILE:LINE: ".
  std::vector<std::string> named;
  for (const std::string& f : files) {
    if (run.err.compare(0, f.size() + 1, f + ":") == 0 || run.err.find("\n" + f + ":") != std::string::npos) {
      named.push_back(f);
    }
  }
  for (const std::string& f : named.empty() ? files : named) {
    std::vector<std::string> one = options;
    one.push_back(f);
    const ProgramRun alone = RunProgram("xmllint", one);
    if (alone.code != 0) r.errors[f] = alone.err + alone.out;
  }
  return r;
}

}  // namespace qv::testing
