// Archive exports over real input: every rich-text body of the notes-cd
// corpus as the Body of a memo, exported as one web archive per document
// behind a table of contents. Python's email reads each archive without
// defect and every cid: picture of its page is exactly one of its parts; a
// body the writer cannot export whole leaves no file and a log line naming
// it, and the export goes on with the next.
//
// Known fault, not of the archive export (the MIME writer's): the pages of
// three corpus bodies (embedded view and background pictures) name cid:
// pictures the writer does not add as parts. They are listed below; the
// test fails when they are mended, so that the list is emptied.
#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "collection_support.h"
#include "export/mime_test_support.h"
#include "support/python.h"

namespace qv::collection_test {
namespace {

namespace fs = std::filesystem;

class ArchiveCorpusTest : public CollectionTest {};

const std::set<std::string> kDanglingPictures = {
    "embedded_date.xml:$BackgroundR5", "embedded_view.xml:$BackgroundR5", "embedded_view.xml:$Body"};

TEST_F(ArchiveCorpusTest, EveryBodyAsAWebArchiveOfItsOwn) {
  const std::vector<testing::CorpusRichTextItem> corpus = testing::CorpusRichText();
  if (corpus.empty()) GTEST_SKIP() << "corpus not present";
  ASSERT_NO_FATAL_FAILURE(mime_test::ImportCorpusMemos(corpus, data_.File("corpus.nsf")));
  VexilCollection* c = NewCollection();
  ASSERT_EQ(c->AddByFormula("", "corpus.nsf", "", ""), corpus.size());
  const std::string out = data_.File("out");
  fs::create_directories(out);
  const std::string toc = out + "/corpus.mht";
  testing::LogCapture log;
  EXPECT_EQ(c->ExportToWebArchive(toc.c_str(), nullptr, nullptr, nullptr, 0, "IncludeTOC=Yes", 0,
                                  nullptr, nullptr, nullptr),
            1)
      << c->status;
  const std::string lines = log.Text();
  ASSERT_TRUE(fs::exists(toc));
  size_t written = 0;
  for (size_t i = 0; i < corpus.size(); ++i) {
    SCOPED_TRACE(corpus[i].origin);
    const std::string unid = mime_test::CorpusMemoUnidText(i);
    const std::string file = out + "/corpus_" + unid + ".mht";
    if (!fs::exists(file)) {
      EXPECT_NE(lines.find(unid + " processed with errors"), std::string::npos) << lines;
      continue;
    }
    ++written;
    const testing::ProgramRun r =
        testing::RunProgram(testing::Python(), {QV_ARCHIVE_CHECKER, "mime", file});
    ASSERT_EQ(r.code, 0) << r.err;
    const json found = json::parse(r.out);
    EXPECT_TRUE(found["defects"].empty()) << found["defects"].dump();
    std::vector<std::string> parts;
    for (const json& p : found["parts"]) parts.push_back(p.get<std::string>());
    int dangling = 0;
    for (const json& src : found["images"]) {
      const std::string s = src.get<std::string>();
      if (s.rfind("cid:", 0) != 0) continue;
      const auto n = std::count(parts.begin(), parts.end(), s.substr(4));
      EXPECT_LE(n, 1) << s;
      if (n == 0) ++dangling;
    }
    if (kDanglingPictures.count(corpus[i].origin) != 0) {
      EXPECT_GT(dangling, 0) << "mended: take the body off the list";
    } else {
      EXPECT_EQ(dangling, 0);
    }
  }
  EXPECT_GT(written, corpus.size() / 2);
}

}  // namespace
}  // namespace qv::collection_test
