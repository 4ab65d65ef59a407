// Archive exports over real input: every rich-text body of the notes-cd
// corpus as the Body of a memo, exported as one web archive per document
// behind a table of contents. Python's email reads each archive without
// defect and every cid: picture of its page is exactly one of its parts; a
// body the writer cannot export whole leaves no file and a log line naming
// it, and the export goes on with the next, but does not report success.
// An archive whose page names a cid: picture that is not one of its parts
// must have been reported as processed with errors (the MIME writer leaves
// such a file behind while failing the save of a picture without a name).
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
  const int result = c->ExportToWebArchive(toc.c_str(), nullptr, nullptr, nullptr, 0,
                                           "IncludeTOC=Yes", 0, nullptr, nullptr, nullptr);
  EXPECT_EQ(c->EntriesProcessed, corpus.size() + 1);  // every body, and the table
  const std::string lines = log.Text();
  ASSERT_TRUE(fs::exists(toc));
  // Every archive written, read by one Python run.
  std::vector<std::string> args = {QV_ARCHIVE_CHECKER, "files"};
  for (size_t i = 0; i < corpus.size(); ++i) {
    const std::string file = out + "/corpus_" + mime_test::CorpusMemoUnidText(i) + ".mht";
    if (fs::exists(file)) args.push_back(file);
  }
  const testing::ProgramRun read = testing::RunProgram(testing::Python(), args);
  ASSERT_EQ(read.code, 0) << read.err;
  const json archives = json::parse(read.out);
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
    ASSERT_TRUE(archives.contains(file));
    const json& found = archives[file];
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
    if (dangling > 0)
      EXPECT_NE(lines.find(unid + " processed with errors"), std::string::npos) << lines;
  }
  EXPECT_GT(written, corpus.size() / 2);
  // A save that failed makes the export a failure.
  const bool failed = lines.find(" processed with errors") != std::string::npos;
  EXPECT_EQ(result, failed ? 0 : 1) << c->status << lines;
}

}  // namespace
}  // namespace qv::collection_test
