// A MIME body whose HTML part was cleaned is stored again: the HTML part is
// printed from the cleaned tree, the other parts go back byte for byte, a
// large page spills into an attachment the part names, and a failed append
// leaves the item as it was. Python's email reads the message back.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "VexilRTItem.h"
#include "media/mime_import.h"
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

// The note that spam.xml of the corpus becomes in a new database.
constexpr NOTEID kSpamNoteId = 0x104;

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
  void Body(const std::string& html,
            const std::string& html_headers = "Content-Type: text/html; charset=utf-8\r\n\r\n") {
    item_->state->containerType = kContainerMime;
    parts_ = {
        Part("", "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"b\"\r\n\r\n", ""),
        Part("--b\r\n", "Content-Type: text/plain; charset=utf-8\r\n\r\n", "plain text\r\n"),
        Part("--b\r\n", html_headers, html + "\r\n"),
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

// The page goes into the part in the transfer encoding the part names, in
// the part and when spilled: a reader decodes it back to the page.
TEST_F(MimeStoreTest, ThePageIsWrittenInThePartsOwnTransferEncoding) {
  std::string large = "<div>";
  for (int i = 0; i < 4000; ++i) large += "<p class=\"c\">line=" + std::to_string(i) + " caf\xc3\xa9</p>";
  large += "</div>";
  const std::string small = "<p class=\"x\">a=3D b=\xc3\xa9 <a href=\"?a=1B2&amp;b=37\">l</a>   </p>";
  struct Case {
    const char* what;
    const char* encoding;
    const std::string& html;
    bool spills;
  };
  const Case cases[] = {
      {"quoted-printable", "quoted-printable", small, false},
      {"base64", "base64", small, false},
      {"quoted-printable, spilled", "Quoted-Printable", large, true},
      {"base64, spilled", "base64", large, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (list_ != nullptr) Release(list_);
    list_ = nullptr;
    ItemDelete(note_, "Body", 0);
    while (ItemDelete(note_, "$FILE", 0) == NOERROR) {
    }
    Body(c.html, std::string("Content-Type: text/html; charset=utf-8\r\nContent-Transfer-Encoding: ") +
                     c.encoding + "\r\n\r\n");
    ASSERT_EQ(ItemDelete(note_, "Body", 0), NOERROR);
    ASSERT_EQ(StoreItemRecords(list_, item_), NOERROR);
    EXPECT_EQ(FileItemCount(), c.spills ? 1 : 0);
    testing::TempDataDir dir;
    const std::string path = dir.File("m.eml");
    testing::WriteFile(path, Eml());
    const testing::ProgramRun read = testing::RunProgram(Python(), {"-c", kReadBack, path});
    ASSERT_EQ(read.code, 0) << read.out << read.err;
    const std::string back = testing::ReadFile(path + ".part-1");
    EXPECT_TRUE(back == page_ || back + "\n" == page_ || back + "\r\n" == page_)
        << "the page read back differs: " << back.substr(0, 200);
  }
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

// The corpus's spam mail imported from its DXL as inbound mail is stored:
// its HTML part cleaned, handed to the list and stored again. Python's email
// reads the message back without a defect; the HTML part holds the printed
// page and every other part goes back byte for byte.
TEST_F(MimeStoreTest, TheCorpusSpamBodyImportedFromDxlIsStoredAgain) {
  const std::string corpus = testing::CorpusDir("notes-cd");
  const std::string dxl = corpus + "/dxl/domino-jnx/testJsonSerialization/spam.xml";
  if (corpus.empty() || !std::filesystem::exists(dxl)) GTEST_SKIP() << "notes-cd corpus absent";
  ASSERT_EQ(testing::RunProgram(QVDB_BIN, {"create", "spam.nsf"}).code, 0);
  const testing::ProgramRun imported = testing::RunProgram(QVDB_BIN, {"import-dxl", "spam.nsf", dxl});
  ASSERT_EQ(imported.code, 0) << imported.err;
  DBHANDLE spam = NULLHANDLE;
  ASSERT_EQ(DbOpen("spam.nsf", &spam), NOERROR);
  // The spam note takes the place of the fixture's note.
  NOTEHANDLE note = NULLHANDLE;
  ASSERT_EQ(NoteOpen(spam, kSpamNoteId, 0, &note), NOERROR);
  NoteClose(note_);
  note_ = note;
  item_->noteHandle = note_;
  item_->state->containerType = kContainerMime;
  parts_ = ItemValues();
  ASSERT_FALSE(parts_.empty());

  char* text = nullptr;
  DWORD length = 0;
  int utf8 = 0;
  ASSERT_EQ(ImportMimeText(note_, "Body", "text/html", 0, &text, &length, &utf8, 0), NOERROR);
  std::string html(text, length);
  delete[] text;
  ASSERT_EQ(utf8, 1);
  std::replace(html.begin(), html.end(), '\0', '\n');  // the line ends the reader marks
  ASSERT_GT(html.size(), 1000u);
  STATUS status = 0xFFFF;
  list_ = Load(&status);
  ASSERT_EQ(status, NOERROR);
  ASSERT_EQ(run_.Text(html), 0);
  list_->htmlDocument = run_.ctx.document;
  page_ = testing::PrintedPage(run_.ctx.document, kHtmlEncUtf8, 1u << 24);

  ASSERT_EQ(ItemDelete(note_, "Body", 0), NOERROR);
  ASSERT_EQ(StoreItemRecords(list_, item_), NOERROR);
  const std::vector<Bytes> values = ItemValues();
  ASSERT_EQ(values.size(), parts_.size());
  size_t html_part = values.size();
  for (size_t i = 0; i < values.size(); ++i) {
    if (values[i] == parts_[i]) continue;
    EXPECT_EQ(html_part, values.size()) << "a second part changed: " << i;
    html_part = i;
  }
  ASSERT_LT(html_part, values.size()) << "the HTML part was not rebuilt";

  testing::TempDataDir dir;
  const std::string path = dir.File("spam.eml");
  testing::WriteFile(path, Eml());
  const testing::ProgramRun read = testing::RunProgram(Python(), {"-c", kReadBack, path});
  ASSERT_EQ(read.code, 0) << read.out << read.err;
  const testing::ProgramRun html_read = testing::RunProgram(
      Python(), {"-c",
                 "import email, email.policy, sys\n"
                 "m = email.message_from_binary_file(open(sys.argv[1], 'rb'), policy=email.policy.default)\n"
                 "sys.stdout.buffer.write(m.get_body(('html',)).get_payload(decode=True))\n",
                 path});
  ASSERT_EQ(html_read.code, 0) << html_read.err;
  EXPECT_TRUE(html_read.out == page_ || html_read.out + "\n" == page_)
      << "the page read back differs";
  NoteClose(note_);
  note_ = NULLHANDLE;
  DbClose(spam);
}

}  // namespace
}  // namespace qv::records_test
