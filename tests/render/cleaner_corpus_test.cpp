// Every page the renderer writes for the notes-cd corpus (a fragment and a
// whole document) through the HTML cleaner from memory, from a file and
// from text records: each printed page reads in html5lib with no error and
// keeps the page's text, links, images and cells.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "LSXLsiSession.h"
#include "options/html_cleaner_support.h"
#include "options/htmlclean.h"
#include "render/stream_test_support.h"

namespace qv {
namespace {

namespace fs = std::filesystem;

std::string Python() { return fs::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3"; }

// Each page leaves three pairs of .in.html and .out.html files in one folder, and the Python
// script runs once over that folder after both loops, so its verdict covers all the pages
// together.
TEST(CleanerCorpusTest, EveryRendererPageCleansAndReadsBack) {
  const auto items = testing::CorpusRichText();
  if (items.empty()) GTEST_SKIP() << "the notes-cd corpus is absent";
  // mkdtemp replaces the six X characters in place, so this has to be a writable array, and dir is
  // copied from it only afterwards.
  char dir_template[] = "/tmp/qv_clean_pages_XXXXXX";
  ASSERT_NE(mkdtemp(dir_template), nullptr);
  const std::string dir = dir_template;
  struct Form {
    const char* suffix;
    const char* options;
    bool whole;
  } forms[] = {{"fragment", "", false}, {"whole", "Generation=Full", true}};
  size_t largest = 0;
  int n = 0;
  for (const auto& ci : items) {
    for (const Form& form : forms) {
      SCOPED_TRACE(ci.origin + " " + form.suffix);
      testing::StreamRender r(form.options);
      r.rc().OpenStream();
      if (form.whole) r.rc().Write("<html><head>");
      const auto records = testing::HostRecords(&r.item(), ci.bytes);
      ASSERT_EQ(r.RenderWithDefinitions(records), 0);
      const std::string html = r.All();
      largest = std::max(largest, html.size());
      // The number counts pages, not items: the first item gives 0-fragment and 1-whole, the
      // second 2-fragment and 3-whole.
      const std::string base = dir + "/" + std::to_string(n++) + "-" + form.suffix;
      // From memory.
      {
        testing::CleanRun run;
        ASSERT_EQ(run.Text(html), 0);
        testing::WriteFile(base + "-text.in.html", html);
        testing::WriteFile(base + "-text.out.html", run.page);
      }
      // From a file.
      {
        LSXLsiSession session;
        HTMLImportContext ctx;
        ctx.session = &session;
        testing::WriteFile(base + "-file.in.html", html);
        ASSERT_EQ(CleanHTMLFile((base + "-file.in.html").c_str(), "", &ctx), 0);
        // The page is printed before the release, while the context still holds its document.
        testing::WriteFile(base + "-file.out.html", testing::PrintedPage(ctx.document));
        ReleaseHtmlImportContext(&ctx);
      }
      // From text records of at most 1,000 bytes each.
      {
        testing::Records rt;
        std::vector<WORD> sigs;
        // The cuts fall at fixed byte offsets, so one may split a tag or a multi-byte character. A
        // page of 2,500 bytes gives records of 1,000, 1,000 and 500 bytes, with one signature
        // pushed for each.
        for (size_t at = 0; at < html.size(); at += 1000) {
          rt.Add(0xFF85, html.substr(at, 1000));
          sigs.push_back(0xFF85);
        }
        rt.Link(sigs);
        LSXLsiSession session;
        HTMLImportContext ctx;
        ctx.session = &session;
        const STATUS status = CleanRichTextHTML(&rt.list, nullptr, "", &ctx);
        ASSERT_EQ(status, 0);
        testing::WriteFile(base + "-records.in.html", html);
        testing::WriteFile(base + "-records.out.html", testing::PrintedPage(ctx.document));
        ReleaseHtmlImportContext(&ctx);
      }
    }
  }
  const std::string script = std::string(QV_SOURCE_DIR) + "/tests/options/html_clean_check.py";
  const testing::ProgramRun run = testing::RunProgram(Python(), {script, "check", dir});
  // Removed before the exit code is looked at, so a skip leaves no folder behind either; a failure
  // is explained by run.out alone.
  fs::remove_all(dir);
  if (run.code == 77) GTEST_SKIP() << "html5lib is not installed";
  EXPECT_EQ(run.code, 0) << run.out;
  // Prints the last line of the script's output. The search starts at size - 2 to pass over the
  // final newline: in "a\nb\n" it finds index 1 and prints from 2. With a single line rfind gives
  // npos, and npos + 1 is 0, so the whole output is printed.
  std::printf("largest page %zu bytes; %s", largest, run.out.substr(run.out.rfind('\n', run.out.size() - 2) + 1).c_str());
}

}  // namespace
}  // namespace qv
