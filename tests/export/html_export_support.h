// Helpers of the HTML page tests: a memo note with the mail items and the
// two image resources of the memo header, and the readers the pages are
// checked with (html5lib through the renderer tests' reader, xmllint).
#pragma once
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "mime_test_support.h"
#include "options/design.h"
#include "support/host_records.h"
#include "support/stored_images.h"

namespace qv::html_test {

using mime_test::HostRecord;

using testing::Gif;

inline std::string Python() {
  return std::filesystem::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3";
}

// What html5lib found in each page of a folder (*.html): its parse errors
// but the doctype's and its body text without white space; code 77 when
// html5lib is missing.
struct PageReading {
  int code = -1;
  std::string err;
  nlohmann::json pages;
};
inline PageReading ReadPages(const std::string& dir) {
  const std::string script = std::string(QV_SOURCE_DIR) + "/tests/render/check_output.py";
  testing::ProgramRun run = testing::RunProgram(Python(), {script, "html-many", dir});
  PageReading r;
  r.code = run.code;
  r.err = run.err;
  if (run.code == 0) r.pages = nlohmann::json::parse(run.out, nullptr, false);
  return r;
}

// xmllint's complaints about a file read as XML (empty when well formed);
// "missing" when xmllint is not installed.
inline std::string XmllintErrors(const std::string& path) {
  if (!std::filesystem::exists("/usr/bin/xmllint")) return "missing";
  testing::ProgramRun run = testing::RunProgram("/usr/bin/xmllint", {"--noout", path});
  return run.code == 0 ? std::string() : run.err + run.out;
}

// The names of a note's items, in order.
inline std::vector<std::string> ItemNames(NOTEHANDLE note) {
  std::vector<std::string> out;
  BLOCKID item{};
  char name[256];
  for (STATUS s = NSFItemInfo(note, nullptr, 0, &item, nullptr, nullptr, nullptr); s == NOERROR;
       s = NSFItemInfoNext(note, item, nullptr, 0, &item, nullptr, nullptr, nullptr)) {
    WORD flags = 0;
    ItemDescribe(note, item, &flags, name, sizeof name);
    out.push_back(name);
  }
  return out;
}

// The MIME tests' note with the memo header's image resources in its
// database and a one-paragraph Body.
class MemoTest : public mime_test::MimeTest {
 protected:
  void SetUp() override {
    MimeTest::SetUp();
    AddImageResource("StdNotesLtr25", Gif('\x10'));
    AddImageResource("Calendar - Spacer One", Gif('\x20'));
    SetBody({mime_test::Paragraph(), mime_test::Text("Body text")});
  }

  void SetList(const char* name, const std::vector<std::string>& entries) {
    ItemDelete(note_, name, 0);
    for (const std::string& e : entries) {
      const std::string lmbcs = testing::Lmbcs(e);
      ASSERT_EQ(ItemTextListAppend(note_, name, lmbcs.data(), static_cast<WORD>(lmbcs.size()), 1),
                NOERROR);
    }
  }
};

}  // namespace qv::html_test
