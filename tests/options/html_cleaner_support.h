// Test helpers of the HTML cleaner: a run of a driver and the printed page.
#pragma once
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "LSXLsiSession.h"
#include "options/htmlclean.h"
#include "records/rtnotes.h"
#include "support/testing.h"

namespace qv::testing {

// The document printed into a buffer of the given size; a spill file is
// read back, appended and removed.
inline std::string PrintedPage(const HtmlDocument* doc, int encoding = kHtmlEncUtf8,
                               DWORD capacity = 1u << 20, const char* temp_dir = nullptr,
                               STATUS* status = nullptr, std::string* spill_name = nullptr) {
  std::vector<char> buffer(capacity);
  HTMLOutputBuffer out;
  InitHTMLOutputBuffer(&out, buffer.data(), capacity);
  out.encoding = encoding;
  out.tempDirectory = temp_dir;
  PrintHtmlDocument(doc, &out);
  const STATUS s = CloseHTMLOutputBuffer(&out);
  if (status != nullptr) *status = s;
  if (spill_name != nullptr) *spill_name = out.spillName;
  if (out.spillPath[0] != '\0') {
    std::string all = ReadFile(out.spillPath);
    std::remove(out.spillPath);
    return all;
  }
  return std::string(buffer.data(), out.used);
}

// One run of CleanHTMLText on the text, with its printed page.
struct CleanRun {
  LSXLsiSession session;
  HTMLImportContext ctx;
  STATUS status = 0;
  std::string page;
  CleanRun() { ctx.session = &session; }
  ~CleanRun() { ReleaseHtmlImportContext(&ctx); }
  CleanRun(const CleanRun&) = delete;
  CleanRun& operator=(const CleanRun&) = delete;
  STATUS Text(const std::string& html, const char* options = "", int encoding = kHtmlEncUtf8) {
    status = CleanHTMLText(html.data(), static_cast<DWORD>(html.size()), options, nullptr, &ctx,
                           nullptr);
    page = status == 0 ? PrintedPage(ctx.document, encoding) : "";
    return status;
  }
};

// A record list of host records (data owned by the object): Add each
// record (text after an 8-byte header, or a 2-byte paragraph), then Link.
struct Records {
  RTRecordList list;
  std::vector<RTRecordNode> nodes;
  std::vector<std::string> data;
  void Add(WORD sig, const std::string& text) {
    std::string rec(8, '\0');
    if (sig == 0x81) rec.resize(2);
    rec += text;
    data.push_back(rec);
  }
  void Link(const std::vector<WORD>& sigs) {
    nodes.resize(sigs.size());
    for (size_t i = 0; i < sigs.size(); ++i) {
      nodes[i].signature = sigs[i];
      nodes[i].data = data[i].data();
      nodes[i].length = static_cast<DWORD>(data[i].size());
      nodes[i].recordNumber = static_cast<DWORD>(i + 1);
      if (i > 0) {
        nodes[i].prev = &nodes[i - 1];
        nodes[i - 1].next = &nodes[i];
      }
    }
    list.head = nodes.empty() ? nullptr : &nodes[0];
  }
};

}  // namespace qv::testing
