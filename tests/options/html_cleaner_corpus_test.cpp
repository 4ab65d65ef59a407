// The HTML cleaner over real mail: every HTML part of the mail corpus
// (decoded by Python's email) cleaned and printed reads in html5lib with no
// error and keeps its text, links, images and cells; the messages' inline
// pictures become files beside the page.
#include <gtest/gtest.h>
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "LSXLsiSession.h"
#include "export/python_checks.h"
#include "options/html_cleaner_support.h"
#include "options/htmlclean.h"
#include "records/actioncontext.h"
#include "support/testing.h"

namespace qv {
namespace {

namespace fs = std::filesystem;

std::string Script() { return std::string(QV_SOURCE_DIR) + "/tests/options/html_clean_check.py"; }

class MailCorpusHtml : public ::testing::Test {
 protected:
  void SetUp() override {
    if (testing::CorpusDir("mail").empty()) GTEST_SKIP() << "the mail corpus is absent";
    char dir[] = "/tmp/qv_clean_mail_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    dir_ = dir;
    const testing::ProgramRun run =
        testing::RunPythonCheck({Script(), "extract-mail", testing::CorpusDir("mail"), dir_});
    if (run.code == 77) GTEST_SKIP() << "html5lib is not installed";
    ASSERT_EQ(run.code, 0) << run.out;
    for (const auto& e : fs::directory_iterator(dir_)) {
      const std::string p = e.path().string();
      if (p.size() > 8 && p.compare(p.size() - 8, 8, ".in.html") == 0) {
        pages_.push_back(p.substr(0, p.size() - 8));
      }
    }
    std::sort(pages_.begin(), pages_.end());
    ASSERT_FALSE(pages_.empty());
  }
  void TearDown() override {
    if (!dir_.empty()) fs::remove_all(dir_);
  }
  nlohmann::json Meta(const std::string& page) {
    return nlohmann::json::parse(testing::ReadFile(page + ".meta.json"));
  }
  std::string dir_;
  std::vector<std::string> pages_;
};

TEST_F(MailCorpusHtml, EveryHtmlPartReadsBackWhole) {
  for (const std::string& page : pages_) {
    const nlohmann::json meta = Meta(page);
    SCOPED_TRACE(meta["origin"].get<std::string>());
    const std::string html = testing::ReadFile(page + ".in.html");
    const std::string charset = meta["charset"].get<std::string>();
    const std::string options = charset.empty() ? "" : "Charset=" + charset;
    testing::CleanRun run;
    ASSERT_EQ(run.Text(html, options.c_str()), 0);
    testing::WriteFile(page + ".out.html", run.page);
  }
  const testing::ProgramRun check = testing::RunPythonCheck({Script(), "check", dir_});
  EXPECT_EQ(check.code, 0) << check.out;
  std::printf("%s", check.out.c_str());
}

// Every img of a message's HTML part whose src is "cid:" names, after the
// rewrite, a file of the target directory (a bare name) holding exactly the
// decoded image part of that Content-ID, as Python's email parses it.
TEST_F(MailCorpusHtml, InlinePicturesBecomeFilesBesideThePage) {
  int pictures = 0, messages = 0;
  for (const std::string& page : pages_) {
    const nlohmann::json meta = Meta(page);
    if (meta["images"].empty()) continue;
    SCOPED_TRACE(meta["origin"].get<std::string>());
    // The image list as the caller builds it from the message.
    std::vector<std::string> data;
    std::vector<InlineImage> list(meta["images"].size());
    std::vector<std::string> ids, names;
    for (const auto& im : meta["images"]) {
      data.push_back(testing::ReadFile(dir_ + "/" + im["file"].get<std::string>()));
      ids.push_back(im["cid"].get<std::string>());
      names.push_back(im["filename"].get<std::string>());
    }
    for (size_t i = 0; i < list.size(); ++i) {
      list[i].data = reinterpret_cast<const BYTE*>(data[i].data());
      list[i].size = static_cast<DWORD>(data[i].size());
      list[i].type = static_cast<WORD>(meta["images"][i]["type"].get<int>());
      list[i].contentId = ids[i].c_str();
      list[i].fileName = names[i].empty() ? nullptr : names[i].c_str();
      list[i].next = i + 1 < list.size() ? &list[i + 1] : nullptr;
    }
    const std::string target = page + ".files";
    fs::create_directory(target);
    testing::CleanRun run;
    const std::string charset = meta["charset"].get<std::string>();
    ASSERT_EQ(run.Text(testing::ReadFile(page + ".in.html"),
                       charset.empty() ? "" : ("Charset=" + charset).c_str()),
              0);
    // The src of each img before the rewrite, in tree order.
    std::vector<std::string> before;
    for (HtmlNode* n = run.ctx.document->root; n != nullptr;
         n = NextHtmlNode(n, run.ctx.document->root)) {
      if (!HtmlNodeIs(n, "img")) continue;
      const HtmlAttr* src = FindHtmlAttr(n, "src");
      before.push_back(src != nullptr ? src->value : "");
    }
    auto action = std::make_unique<RTActionContext>();
    action->actionCode = 6;
    action->data = const_cast<char*>(target.c_str());
    action->optionSlot = list.data();
    const DWORD result = PostProcessHTML(nullptr, action.get(), &run.ctx);
    EXPECT_LE(result, 2u);
    size_t k = 0;
    int here = 0;
    for (HtmlNode* n = run.ctx.document->root; n != nullptr;
         n = NextHtmlNode(n, run.ctx.document->root)) {
      if (!HtmlNodeIs(n, "img")) continue;
      ASSERT_LT(k, before.size());
      const std::string was = before[k++];
      if (was.size() < 4 || strncasecmp(was.c_str(), "cid:", 4) != 0) continue;
      const std::string cid = was.substr(4);
      const auto part = std::find(ids.begin(), ids.end(), cid);
      ASSERT_NE(part, ids.end()) << "the message has no image part " << cid;
      const HtmlAttr* src = FindHtmlAttr(n, "src");
      ASSERT_NE(src, nullptr);
      // A bare file name, percent-encoded as a URL.
      const std::string now = src->value;
      EXPECT_EQ(now.find_first_of("/\\:"), std::string::npos) << now;
      std::string name;
      for (size_t i = 0; i < now.size(); ++i) {
        if (now[i] == '%' && i + 2 < now.size()) {
          name.push_back(static_cast<char>(std::stoi(now.substr(i + 1, 2), nullptr, 16)));
          i += 2;
        } else {
          name.push_back(now[i]);
        }
      }
      const std::string path = target + "/" + name;
      ASSERT_TRUE(fs::is_regular_file(fs::symlink_status(path))) << path;
      EXPECT_TRUE(testing::ReadFile(path) == data[part - ids.begin()]) << path << " is not " << cid;
      ++here;
    }
    EXPECT_EQ(k, before.size());
    if (here > 0) {
      EXPECT_EQ(action->changed, 1);
      ++messages;
    }
    pictures += here;
    // Nothing was written outside the target directory.
    for (const auto& e : fs::directory_iterator(target)) EXPECT_TRUE(e.is_regular_file()) << e.path();
  }
  // The corpus's messages that show an image part by its Content-ID.
  EXPECT_GE(messages, 7);
  std::printf("inline pictures written: %d in %d messages\n", pictures, messages);
}

}  // namespace
}  // namespace qv
