// The HTML import's paragraphs over real input: every rich-text body of the
// notes-cd corpus rendered with SupportRoundtrip=Yes, that page imported as
// a file and the item rendered again with the same option; and the HTML
// parts of the mail corpus imported and rendered. html5lib cuts both pages
// into block texts (the text between block boundaries); they must be equal,
// apart from differences around elements the import does not build as
// blocks yet (line breaks, lists, headings, links, pictures). A
// difference around none of them is a fault of the block import.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "html_import_support.h"
#include "render/stream_test_support.h"
#include "support/host_records.h"
#include "support/python.h"

namespace qv::testing {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

// The element kinds whose blocks the import does not build yet: a block
// text differing around one of them is expected until they are imported.
const std::set<std::string> kNotYetImported = {"line break", "list", "heading", "link",
                                                "picture"};

std::string Dir() { return std::string(QV_SOURCE_DIR) + "/tests/htmlimport/"; }

class BlockCorpusTest : public HtmlImportTest {
 protected:
  struct Page {
    std::string name;
    std::string html;
    std::string charset;
  };

  // Imports each page as a file, renders the item with render_options
  // into a page of its own and lists both in the checker's manifest; the
  // checker's result.
  json RoundTrip(const std::vector<Page>& pages, const std::string& render_options) {
    const std::string dir = data_.File("blocks");
    fs::create_directories(dir);
    json manifest = json::array();
    for (size_t i = 0; i < pages.size(); ++i) {
      const Page& page = pages[i];
      SCOPED_TRACE(page.name);
      if (page.html.empty()) continue;  // a part without a body: nothing to import
      const std::string options = page.charset.empty() ? "" : "charset=" + page.charset;
      EXPECT_EQ(ImportFile(page.html, options, "page.htm"), NOERROR);
      if (chunk_ == nullptr || chunk_->item == nullptr) continue;
      const std::string before = dir + "/before" + std::to_string(i) + ".html";
      const std::string after = dir + "/after" + std::to_string(i) + ".html";
      WriteFile(before, page.html);
      chunk_->item->ExportToHTML(after.c_str(), "HTML", render_options.c_str(), 0, nullptr);
      EXPECT_EQ(chunk_->item->status, NOERROR);
      manifest.push_back(
          {{"name", page.name}, {"before", before}, {"after", after}, {"charset", page.charset}});
    }
    WriteFile(dir + "/manifest.json", manifest.dump());
    const ProgramRun run =
        RunProgram(Python(), {Dir() + "block_check.py", "check", dir + "/manifest.json"});
    if (run.code == 77) return json();
    EXPECT_EQ(run.code, 0) << run.out << run.err;
    return run.code == 0 ? json::parse(run.out) : json();
  }

  // Every page's block texts equal, or differing only around elements not
  // yet imported as blocks; the pages that differ are written out.
  void ExpectBlocksKept(const json& result, size_t pages) {
    ASSERT_EQ(result.size(), pages);
    size_t equal = 0;
    int blocks = 0;
    for (const auto& [name, entry] : result.items()) {
      SCOPED_TRACE(name);
      blocks += entry["blocks"].get<int>();
      if (entry["kinds"].empty()) {
        ++equal;
        continue;
      }
      for (const auto& kind : entry["kinds"])
        EXPECT_TRUE(kNotYetImported.count(kind.get<std::string>()))
            << "block texts differ around " << kind << ": " << entry["differences"].dump(1);
      std::cout << "[ differs  ] " << name << ": " << entry["differences"].dump(1) << "\n";
    }
    EXPECT_GT(blocks, 0) << "no block texts at all";
    std::cout << "[ blocks   ] " << equal << " of " << pages << " pages keep every block text\n";
  }
};

TEST_F(BlockCorpusTest, RoundTripRendererPagesKeepBlockTexts) {
  std::vector<Page> pages;
  for (const auto& ci : CorpusRichText()) {
    StreamRender r("Generation=Full SupportRoundtrip=Yes");
    r.rc().OpenStream();
    r.rc().Write("<html><head>");
    const auto records = HostRecords(&r.item(), ci.bytes);
    EXPECT_EQ(r.RenderWithDefinitions(records), 0) << ci.origin;
    pages.push_back({ci.origin, r.All(), ""});
  }
  if (pages.empty()) GTEST_SKIP() << "corpus absent";
  const json result = RoundTrip(pages, "SupportRoundtrip=Yes");
  if (result.is_null() && !HasFailure()) GTEST_SKIP() << "html5lib absent";
  ExpectBlocksKept(result, pages.size());
}

TEST_F(BlockCorpusTest, MailPartsKeepBlockTexts) {
  const std::string mail = CorpusDir("mail");
  if (mail.empty()) GTEST_SKIP() << "corpus absent";
  const std::string dir = data_.File("parts");
  fs::create_directories(dir);
  const ProgramRun run = RunProgram(Python(), {Dir() + "import_check.py", "extract", mail, dir});
  ASSERT_EQ(run.code, 0) << run.out << run.err;
  std::vector<Page> pages;
  std::istringstream list(ReadFile(dir + "/parts.txt"));
  for (std::string line; std::getline(list, line);) {
    if (line.empty()) continue;
    const size_t tab1 = line.find('\t');
    const size_t tab2 = line.find('\t', tab1 + 1);
    pages.push_back({"mail " + line.substr(0, tab1) + " " + line.substr(tab2 + 1),
                     ReadFile(dir + "/" + line.substr(0, tab1)),
                     line.substr(tab1 + 1, tab2 - tab1 - 1)});
  }
  ASSERT_EQ(pages.size(), 17u) << "HTML parts of the mail corpus";
  size_t with_body = 0;
  for (const Page& p : pages) with_body += p.html.empty() ? 0 : 1;
  const json result = RoundTrip(pages, "");
  if (result.is_null() && !HasFailure()) GTEST_SKIP() << "html5lib absent";
  ExpectBlocksKept(result, with_body);
}

}  // namespace
}  // namespace qv::testing
