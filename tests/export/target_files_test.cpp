// The page and message file targets: written under a work name beside the
// target and renamed into place only once whole. A link planted under the
// target's name is replaced, never written through; a write that fails (a
// damaged body, a file-size limit) leaves the target's earlier file as it
// was and no work file beside it.
#include <signal.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "html_export_support.h"

namespace qv::html_test {
namespace {

namespace fs = std::filesystem;

class TargetFilesTest : public MemoTest {
 protected:
  // Files of the data directory whose names begin with the target's: the
  // target and any work file left beside it.
  std::vector<std::string> Beside(const std::string& target) {
    std::vector<std::string> found;
    const std::string base = fs::path(target).filename().string();
    for (const auto& e : fs::directory_iterator(data_.path()))
      if (e.path().filename().string().rfind(base, 0) == 0) found.push_back(e.path().filename().string());
    return found;
  }
};

struct Writer {
  const char* what;
  const char* marker;  // in every whole file of the writer
  std::function<void(VexilRTItem*, const std::string&)> write;
};

const std::vector<Writer>& Writers() {
  static const std::vector<Writer> writers = {
      {"HTML page", "<html", [](VexilRTItem* item, const std::string& path) {
         item->ExportToHTML(path.c_str(), "HTML", "", 0, nullptr);
       }},
      {"MIME message", "MIME-Version", [](VexilRTItem* item, const std::string& path) {
         item->ExportToMIME(path.c_str(), nullptr, nullptr, "HTML", "", 0, "", 0, nullptr);
       }},
  };
  return writers;
}

TEST_F(TargetFilesTest, APlantedLinkIsReplacedNeverWrittenThrough) {
  for (const Writer& w : Writers()) {
    SCOPED_TRACE(w.what);
    const std::string victim = data_.File("victim");
    const std::string target = data_.File("page.out");
    testing::WriteFile(victim, "kept");
    fs::remove(target);
    fs::create_symlink(victim, target);
    item_->status = NOERROR;
    w.write(item_.get(), target);
    EXPECT_EQ(item_->status, NOERROR);
    EXPECT_EQ(testing::ReadFile(victim), "kept");
    EXPECT_FALSE(fs::is_symlink(target));
    EXPECT_NE(testing::ReadFile(target).find(w.marker), std::string::npos);
    EXPECT_EQ(Beside(target), std::vector<std::string>{"page.out"});
  }
}

TEST_F(TargetFilesTest, AFailedWriteLeavesTheEarlierFileAndNoWorkFile) {
  // A body that does not load whole.
  const mime_test::BodyLoad damaged = mime_test::BodyLoads().front();
  ASSERT_NE(damaged.status, NOERROR);
  for (const Writer& w : Writers()) {
    SCOPED_TRACE(w.what);
    const std::string target = data_.File("earlier.out");
    testing::WriteFile(target, "the earlier file");
    SetBodyValues(damaged.values);
    item_->status = NOERROR;
    w.write(item_.get(), target);
    EXPECT_NE(item_->status, NOERROR);
    EXPECT_EQ(testing::ReadFile(target), "the earlier file");
    EXPECT_EQ(Beside(target), std::vector<std::string>{"earlier.out"});
  }
}

// A file-size limit below the message (this process's own, while the call
// runs; SIGXFSZ ignored so that the write fails with EFBIG): the call fails
// with the status of a full disk and leaves nothing under the name.
TEST_F(TargetFilesTest, AFullDiskFailsTheCallWithItsStatus) {
  std::vector<HostRecord> records;
  for (int i = 0; i < 3000; ++i) {
    records.push_back(mime_test::Paragraph());
    records.push_back(mime_test::Text("Paragraph " + std::to_string(i) + " of a body larger than the limit."));
  }
  for (const Writer& w : Writers()) {
    SCOPED_TRACE(w.what);
    SetBody(records);
    const std::string target = data_.File("full.out");
    fs::remove(target);
    item_->status = NOERROR;
    rlimit before{};
    getrlimit(RLIMIT_FSIZE, &before);
    rlimit limited = before;
    limited.rlim_cur = 32 * 1024;
    const auto old_handler = signal(SIGXFSZ, SIG_IGN);
    setrlimit(RLIMIT_FSIZE, &limited);
    w.write(item_.get(), target);
    setrlimit(RLIMIT_FSIZE, &before);
    signal(SIGXFSZ, old_handler);
    EXPECT_EQ(item_->status, ERR_QV_DISK_FULL);
    EXPECT_FALSE(fs::exists(target));
    EXPECT_EQ(Beside(target), std::vector<std::string>{});
  }
}

// Corpus bodies as MIME messages written to a file: a body the call fails
// for a picture it cannot name leaves no file under the target's name (or
// the earlier file there as it was) and no work file beside it; a body that
// converts is written whole. The message is all or nothing.
TEST_F(TargetFilesTest, AMessageTheCallFailsLeavesNoFile) {
  const std::vector<testing::CorpusRichTextItem> corpus = testing::CorpusRichText();
  if (corpus.empty()) GTEST_SKIP() << "corpus not present";
  struct Case {
    const char* origin;
    const char* earlier;  // the target's file before the call, or null
    bool converts;
  };
  const Case cases[] = {
      {"embedded_view.xml:$Body", nullptr, false},
      {"embedded_view.xml:$BackgroundR5", nullptr, false},
      {"embedded_date.xml:$BackgroundR5", nullptr, false},
      {"embedded_view.xml:$Body", "the earlier message", false},
      {"embedded_date.xml:$Body", nullptr, true},
      {"embedded_date.xml:$Body", "the earlier message", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.origin) + (c.earlier != nullptr ? " over an earlier file" : ""));
    const auto found = std::find_if(corpus.begin(), corpus.end(), [&](const auto& item) {
      return item.origin.size() >= std::strlen(c.origin) &&
             item.origin.compare(item.origin.size() - std::strlen(c.origin), std::string::npos,
                                 c.origin) == 0;
    });
    ASSERT_NE(found, corpus.end());
    SetBodyValues(mime_test::StoredItemValues(found->bytes));
    for (const char* name : {"message.mht", "message.eml"}) {
      SCOPED_TRACE(name);
      const std::string target = data_.File(name);
      fs::remove(target);
      if (c.earlier != nullptr) testing::WriteFile(target, c.earlier);
      item_->status = NOERROR;
      item_->ownErrorCode = 0;
      testing::LogCapture log;
      item_->ExportToMIME(target.c_str(), nullptr, nullptr, "HTML", "", 0, "", 0, nullptr);
      EXPECT_EQ(Beside(target), std::vector<std::string>(fs::exists(target) ? 1 : 0, name));
      if (c.converts) {
        EXPECT_EQ(item_->status, NOERROR);
        const std::string written = testing::ReadFile(target);
        EXPECT_NE(written.find("\nMIME-Version: 1.0"), std::string::npos) << written.substr(0, 200);
        // The last part's closing delimiter: written to its end.
        const size_t close = written.rfind("--");
        ASSERT_NE(close, std::string::npos);
        EXPECT_EQ(written.find_first_not_of("\r\n", close + 2), std::string::npos)
            << written.substr(close);
        continue;
      }
      EXPECT_EQ(item_->status, ERR_QV_NOT_IMPLEMENTED);
      EXPECT_NE(log.Text().find("has no name"), std::string::npos) << log.Text();
      if (c.earlier != nullptr)
        EXPECT_EQ(testing::ReadFile(target), c.earlier);
      else
        EXPECT_FALSE(fs::exists(target));
    }
  }
}

}  // namespace
}  // namespace qv::html_test
