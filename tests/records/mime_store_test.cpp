// A MIME body whose HTML part was cleaned is stored again: the HTML part is
// printed from the cleaned tree, the other parts go back byte for byte, a
// large page spills into an attachment the part names, and a failed append
// leaves the item as it was. The notes are made by "qvdb import" and
// "qvdb import-dxl"; Python's email reads back what "qvdb eml" writes.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "VexilRTItem.h"
#include "export/python_checks.h"
#include "media/mime_import.h"
#include "options/html_cleaner_support.h"
#include "options/htmlclean.h"
#include "platform/mime_message.h"
#include "platform/nsf.h"
#include "records/records_support.h"
#include "records/rtitemstate.h"
#include "records/rtnotes.h"
#include "support/qvdb/run_here.h"
#include "support/testing.h"

namespace qv::records_test {
namespace {

// The note that spam.xml of the corpus becomes in a new database.
constexpr NOTEID kSpamNoteId = 0x104;

// A MIME part item as "qvdb import" takes it: part 1 a prolog, 2 a body
// part, 3 an epilog.
nlohmann::json Part(int part, const std::string& boundary, const std::string& headers,
                    const std::string& body) {
  return {{"name", "Body"},
          {"mime", {{"part", part}, {"boundary", boundary}, {"headers", headers}, {"body", body}}}};
}

// The universal id of the note the tests import.
constexpr const char* kMimeUnid = "4D494D4553544F52452054455354E001";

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
  // Makes the note of the part items with "qvdb import" (a memo whose Body
  // holds them, replacing the one made before) and opens it in place of
  // the fixture's note; parts_ gets the stored values.
  void Import(const nlohmann::json& parts) {
    CloseImported();
    nlohmann::json items = {{{"name", "Form"}, {"text", "Memo"}},
                            {{"name", "Subject"}, {"text", "Stored again"}},
                            {{"name", "MIME_Version"}, {"text", "1.0"}}};
    for (const nlohmann::json& part : parts) items.push_back(part);
    const nlohmann::json doc = {
        {"notes", {{{"class", "document"}, {"unid", kMimeUnid}, {"items", items}}}}};
    const std::string json = data_.File("parts.json");
    testing::WriteFile(json, doc.dump());
    if (!std::filesystem::exists(data_.File("mime.nsf")))
      ASSERT_EQ(testing::RunQvdb({"create", "mime.nsf"}).code, 0);
    const testing::ProgramRun imported = testing::RunQvdb({"import", "mime.nsf", json});
    ASSERT_EQ(imported.code, 0) << imported.err;
    ASSERT_EQ(DbOpen("mime.nsf", &mime_db_), NOERROR);
    const UNID unid = testing::UnidFromText(kMimeUnid);
    NoteClose(note_);
    note_ = NULLHANDLE;
    ASSERT_EQ(NoteOpenByUnid(mime_db_, &unid, 0, &note_), NOERROR);
    item_->noteHandle = note_;
    item_->state->containerType = kContainerMime;
    parts_ = ItemValues();
    ASSERT_EQ(parts_.size(), parts.size());
  }
  // A three-part Body (plain text, the HTML, a picture) between its prolog
  // and epilog, imported; the HTML cleaned and handed to a loaded list.
  // The part holds the HTML when it fits in an item, else a short page the
  // edit made long.
  void Body(const std::string& html,
            const std::string& html_headers = "Content-Type: text/html; charset=utf-8\r\n\r\n") {
    const std::string stored = html.size() < 60000 ? html : "<p>before the edit</p>";
    Import({Part(1, "", "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"b\"\r\n\r\n", ""),
            Part(2, "--b\r\n", "Content-Type: text/plain; charset=utf-8\r\n\r\n", "plain text\r\n"),
            Part(2, "--b\r\n", html_headers, stored + "\r\n"),
            Part(2, "--b\r\n", "Content-Type: image/gif\r\nContent-Transfer-Encoding: base64\r\n\r\n",
                 "R0lGODlhAQABAAAAACw=\r\n"),
            Part(3, "--b--\r\n", "", "")});
    if (HasFatalFailure()) return;
    STATUS status = 0xFFFF;
    list_ = Load(&status);
    ASSERT_EQ(status, NOERROR);
    ASSERT_EQ(run_.Text(html), 0);
    list_->htmlDocument = run_.ctx.document;
    page_ = testing::PrintedPage(run_.ctx.document, kHtmlEncUtf8, 1u << 24);
  }
  void CloseImported() {
    if (list_ != nullptr) Release(list_);
    list_ = nullptr;
    if (mime_db_ == NULLHANDLE) return;
    NoteClose(note_);
    note_ = NULLHANDLE;
    DbClose(mime_db_);
    mime_db_ = NULLHANDLE;
  }
  void TearDown() override {
    CloseImported();
    RecordsTest::TearDown();
  }
  // The note saved, then written out by "qvdb eml" into a new file of the
  // data directory, whose path comes back.
  std::string Eml(const char* db = "mime.nsf", const char* ref = kMimeUnid) {
    EXPECT_EQ(NSFNoteUpdate(note_, 0), NOERROR);
    const std::string path = data_.File("m" + std::to_string(++emls_) + ".eml");
    const testing::ProgramRun run = testing::RunQvdb({"eml", db, ref, "--out", path});
    EXPECT_EQ(run.code, 0) << run.err;
    return path;
  }
  int emls_ = 0;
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
  DBHANDLE mime_db_ = NULLHANDLE;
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
  const std::string path = Eml();
  const testing::ProgramRun read = testing::RunPythonCheck({"-c", kReadBack, path});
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
    Body(c.html, std::string("Content-Type: text/html; charset=utf-8\r\nContent-Transfer-Encoding: ") +
                     c.encoding + "\r\n\r\n");
    ASSERT_EQ(ItemDelete(note_, "Body", 0), NOERROR);
    ASSERT_EQ(StoreItemRecords(list_, item_), NOERROR);
    EXPECT_EQ(FileItemCount(), c.spills ? 1 : 0);
    const std::string path = Eml();
    const testing::ProgramRun read = testing::RunPythonCheck({"-c", kReadBack, path});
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
  const std::string path = Eml();
  const testing::ProgramRun read = testing::RunPythonCheck({"-c", kReadBack, path});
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
  // A forwarded message's headers name text/html without being an HTML part.
  Import({Part(2, "", "Content-Type: text/plain\r\nX-Note: was text/html\r\n\r\n", "plain"),
          Part(2, "", "Content-Type: text/html\r\n\r\n", "<p>old</p>"),
          Part(2, "", "Content-Type: text/html\r\n\r\n", "<p>second</p>")});
  ASSERT_FALSE(HasFatalFailure());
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
  ASSERT_EQ(testing::RunQvdb({"create", "spam.nsf"}).code, 0);
  const testing::ProgramRun imported = testing::RunQvdb({"import-dxl", "spam.nsf", dxl});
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

  const std::string path = Eml("spam.nsf", std::to_string(kSpamNoteId).c_str());
  const testing::ProgramRun read = testing::RunPythonCheck({"-c", kReadBack, path});
  ASSERT_EQ(read.code, 0) << read.out << read.err;
  const testing::ProgramRun html_read = testing::RunPythonCheck(
      {"-c",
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
