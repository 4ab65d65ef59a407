// The real pages the HTML import tests read: the HTML parts of the mail
// corpus (as Python's email decodes them) and the page the renderer writes
// for every rich-text body of the notes-cd corpus.
#pragma once
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "render/stream_test_support.h"
#include "support/python.h"
#include "support/testing.h"

namespace qv::testing {

// JSON text written by hand: the pages hold hundreds of thousands of
// values. Strings go out as their bytes, with quotes, backslashes and
// control characters escaped.
struct JsonText {
  std::string out;
  JsonText& Raw(const char* text) {
    out += text;
    return *this;
  }
  JsonText& Str(const char* text) {
    if (text == nullptr) return Raw("null");
    out += '"';
    for (const char* p = text; *p != '\0'; ++p) {
      const unsigned char c = static_cast<unsigned char>(*p);
      if (c == '"' || c == '\\') {
        out += '\\';
        out += static_cast<char>(c);
      } else if (c < 0x20) {
        char escape[8];
        std::snprintf(escape, sizeof escape, "\\u%04x", c);
        out += escape;
      } else {
        out += static_cast<char>(c);
      }
    }
    out += '"';
    return *this;
  }
  JsonText& Num(long long value) {
    out += std::to_string(value);
    return *this;
  }
};

// The pages of the two corpora, each with a name; empty when both are
// absent. The mail parts are extracted into dir; the renderer's pages are
// written with its whole-page generation and the given options.
inline std::vector<std::pair<std::string, std::string>> CorpusPages(
    const std::string& dir, const std::string& render_options = "") {
  std::vector<std::pair<std::string, std::string>> pages;
  const std::string mail = CorpusDir("mail");
  if (!mail.empty()) {
    const std::string script = std::string(QV_SOURCE_DIR) + "/tests/htmlimport/lookup_model.py";
    const ProgramRun run = RunProgram(Python(), {script, "extract", mail, dir});
    EXPECT_EQ(run.code, 0) << run.out << run.err;
    std::istringstream list(ReadFile(dir + "/parts.txt"));
    for (std::string line; std::getline(list, line);) {
      if (line.empty()) continue;
      const std::string file = line.substr(0, line.find('\t'));
      pages.emplace_back("mail " + line.substr(line.find('\t') + 1), ReadFile(dir + "/" + file));
    }
    EXPECT_EQ(pages.size(), 17u) << "HTML parts of the mail corpus";
  }
  // Each body as a whole page (its fragment is the same markup inside).
  for (const auto& ci : CorpusRichText()) {
    StreamRender r("Generation=Full " + render_options);
    r.rc().OpenStream();
    r.rc().Write("<html><head>");
    const auto records = HostRecords(&r.item(), ci.bytes);
    EXPECT_EQ(r.RenderWithDefinitions(records), 0) << ci.origin;
    pages.emplace_back(ci.origin, r.All());
  }
  return pages;
}

}  // namespace qv::testing
