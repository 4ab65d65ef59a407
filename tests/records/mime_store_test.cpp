// A MIME body whose HTML part was cleaned is stored again: the HTML part is
// printed from the cleaned tree, the other parts go back byte for byte, a
// large page spills into an attachment the part names, and a failed append
// leaves the item as it was. Python's email reads the message back.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "VexilRTItem.h"
#include "options/html_cleaner_support.h"
#include "options/htmlclean.h"
#include "platform/mime_message.h"
#include "platform/nsf.h"
#include "records/records_support.h"
#include "records/rtitemstate.h"
#include "records/rtnotes.h"
#include "support/testing.h"

namespace qv::records_test {
namespace {

Bytes Part(const std::string& boundary, const std::string& headers, const std::string& body) {
  Bytes v;
  PutU16(v, 2);
  PutU32(v, 2);
  v.push_back(2);
  v.push_back(0);
  PutU16(v, static_cast<unsigned>(boundary.size() + headers.size() + body.size()));
  PutU16(v, static_cast<unsigned>(boundary.size()));
  PutU16(v, static_cast<unsigned>(headers.size()));
  PutU16(v, 0);
  PutU32(v, 0);
  v.insert(v.end(), boundary.begin(), boundary.end());
  v.insert(v.end(), headers.begin(), headers.end());
  v.insert(v.end(), body.begin(), body.end());
  return v;
}

std::string Python() {
  return std::filesystem::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3";
}

// Python's email over the message: no defect, and the parts' payloads as
// bytes, one file each (part-N).
const char kReadBack[] = R"PY(
import email, email.policy, sys
msg = email.message_from_binary_file(open(sys.argv[1], 'rb'), policy=email.policy.default)
defects = list(msg.defects)
n = 0
for part in msg.walk():
    defects += part.defects
    if part.is_multipart():
        continue
    open('%s.part-%d' % (sys.argv[1], n), 'wb').write(part.get_payload(decode=True) or b'')
    n += 1
print(n)
sys.exit(3 if defects else 0)
)PY";

class MimeStoreTest : public RecordsTest {
 protected:
  void Body(const std::string& html) {
    item_->state->containerType = kContainerMime;
    parts_ = {
        Part("", "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"b\"\r\n\r\n", ""),
        Part("--b\r\n", "Content-Type: text/plain; charset=utf-8\r\n\r\n", "plain text\r\n"),
        Part("--b\r\n", "Content-Type: text/html; charset=utf-8\r\n\r\n", html + "\r\n"),
        Part("--b\r\n", "Content-Type: image/gif\r\nContent-Transfer-Encoding: base64\r\n\r\n",
             "R0lGODlhAQABAAAAACw=\r\n"),
        Part("--b--\r\n", "", ""),
    };
    for (const Bytes& v : parts_) {
      ASSERT_EQ(ItemAppend(note_, 0, "Body", 0, TYPE_MIME_PART, v.data(),
                           static_cast<DWORD>(v.size())),
                NOERROR);
    }
    STATUS status = 0xFFFF;
    list_ = Load(&status);
    ASSERT_EQ(status, NOERROR);
    ASSERT_EQ(run_.Text(html), 0);
    list_->htmlDocument = run_.ctx.document;
    page_ = testing::PrintedPage(run_.ctx.document, kHtmlEncUtf8, 1u << 24);
  }
  void TearDown() override {
    if (list_ != nullptr) Release(list_);
    RecordsTest::TearDown();
  }
  std::string Eml() {
    std::string eml;
    EXPECT_EQ(NoteMimeMessage(note_, "Body", "", &eml), NOERROR);
    return eml;
  }
  int FileItemCount() {
    int n = 0;
    BLOCKID item, value;
    WORD type = 0;
    DWORD len = 0;
    for (STATUS st = NSFItemInfo(note_, "$FILE", 5, &item, &type, &value, &len); st == NOERROR;
         st = NSFItemInfoNext(note_, item, "$FILE", 5, &item, &type, &value, &len))
      ++n;
    return n;
  }
  std::vector<Bytes> parts_;
  RTRecordList* list_ = nullptr;
  testing::CleanRun run_;
  std::string page_;
};

TEST_F(MimeStoreTest, HtmlPartIsPrintedAndTheOthersGoBackAsTheyWere) {
  Body("<p>Hello <b>world</b> &amp; all<br>second line<img src=cid:x></p>");
  ASSERT_EQ(ItemDelete(note_, "Body", 0), NOERROR);
  ASSERT_EQ(StoreItemRecords(list_, item_), NOERROR);
  const std::vector<Bytes> values = ItemValues();
  ASSERT_EQ(values.size(), parts_.size());
  for (size_t i : {0u, 1u, 3u, 4u}) EXPECT_EQ(values[i], parts_[i]) << i;
  testing::TempDataDir dir;
  const std::string path = dir.File("m.eml");
  testing::WriteFile(path, Eml());
  const testing::ProgramRun read = testing::RunProgram(Python(), {"-c", kReadBack, path});
  ASSERT_EQ(read.code, 0) << read.out << read.err;
  // The line end before a delimiter belongs to the delimiter.
  EXPECT_EQ(testing::ReadFile(path + ".part-0"), "plain text");
  EXPECT_TRUE(testing::ReadFile(path + ".part-1") + "\n" == page_);
  EXPECT_EQ(testing::ReadFile(path + ".part-2"), std::string("GIF89a\x01\0\x01\0\0\0\0,", 14));
}

TEST_F(MimeStoreTest, ALargePageSpillsIntoAnAttachmentReadBackWhole) {
  std::string html = "<div>";
  for (int i = 0; i < 4000; ++i) html += "<p>paragraph " + std::to_string(i) + " of the long page</p>";
  html += "</div>";
  Body(html);
  ASSERT_GT(page_.size(), 150000u);
  ASSERT_EQ(ItemDelete(note_, "Body", 0), NOERROR);
  ASSERT_EQ(StoreItemRecords(list_, item_), NOERROR);
  const std::vector<Bytes> values = ItemValues();
  ASSERT_EQ(values.size(), parts_.size());
  const DWORD flags = values[2][2] | (values[2][3] << 8) | (values[2][4] << 16) | (values[2][5] << 24);
  EXPECT_EQ(flags & 0xC, 0xCu);
  EXPECT_EQ(FileItemCount(), 1);
  testing::TempDataDir dir;
  const std::string path = dir.File("m.eml");
  testing::WriteFile(path, Eml());
  const testing::ProgramRun read = testing::RunProgram(Python(), {"-c", kReadBack, path});
  ASSERT_EQ(read.code, 0) << read.out << read.err;
  EXPECT_TRUE(testing::ReadFile(path + ".part-1") + "\n" == page_) << "the page read back differs";
}

TEST_F(MimeStoreTest, AFailedAppendLeavesTheItemAsItWas) {
  std::string html = "<div>";
  for (int i = 0; i < 4000; ++i) html += "<p>paragraph " + std::to_string(i) + "</p>";
  html += "</div>";
  Body(html);
  ASSERT_EQ(ItemDelete(note_, "Body", 0), NOERROR);
  PlatformFailItemAppendAfter(3);
  const STATUS status = StoreItemRecords(list_, item_);
  PlatformFailItemAppendAfter(-1);
  EXPECT_NE(status, NOERROR);
  EXPECT_EQ(ItemValues(), parts_);
  EXPECT_EQ(FileItemCount(), 0);
}

TEST_F(MimeStoreTest, OnlyThePartWhoseContentTypeIsHtmlIsRebuilt) {
  item_->state->containerType = kContainerMime;
  // A forwarded message's headers name text/html without being an HTML part.
  parts_ = {
      Part("", "Content-Type: text/plain\r\nX-Note: was text/html\r\n\r\n", "plain"),
      Part("", "Content-Type: text/html\r\n\r\n", "<p>old</p>"),
      Part("", "Content-Type: text/html\r\n\r\n", "<p>second</p>"),
  };
  for (const Bytes& v : parts_) {
    ASSERT_EQ(ItemAppend(note_, 0, "Body", 0, TYPE_MIME_PART, v.data(), static_cast<DWORD>(v.size())),
              NOERROR);
  }
  STATUS status = 0xFFFF;
  list_ = Load(&status);
  ASSERT_EQ(run_.Text("<p>new</p>"), 0);
  list_->htmlDocument = run_.ctx.document;
  ASSERT_EQ(ItemDelete(note_, "Body", 0), NOERROR);
  ASSERT_EQ(StoreItemRecords(list_, item_), NOERROR);
  const std::vector<Bytes> values = ItemValues();
  ASSERT_EQ(values.size(), 3u);
  EXPECT_EQ(values[0], parts_[0]);
  EXPECT_NE(std::string(values[1].begin(), values[1].end()).find("<p>new</p>"), std::string::npos);
  EXPECT_EQ(values[2], parts_[2]);
}

}  // namespace
}  // namespace qv::records_test
