// Test helpers of the HTML cleaner: a run of a driver and the printed page.
#pragma once
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "LSXLsiSession.h"
#include "options/htmlclean.h"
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

}  // namespace qv::testing
