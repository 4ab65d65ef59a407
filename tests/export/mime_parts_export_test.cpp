// A body already held as MIME parts exported by the MIME writer: real mail
// stored the way inbound mail is stored, written to a file and through the
// memory target's "ActOnText" stream, read back by Python's email package
// against the originals; a later part number writes the body converted into
// rich text, read by the same package.
#include <algorithm>
#include <cctype>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "media/extract.h"
#include "media/mime_parts.h"
#include "options/dbhelpers.h"
#include "mime_test_support.h"
#include "support/mail_corpus.h"
#include "platform/mime_message.h"
#include "session/cachedstuff.h"

namespace qv::mime_test {
namespace {

namespace fs = std::filesystem;

class MimePartsExport : public MimeTest {
 protected:
  // Stores the message as the note's body and connects an item to it; the
  // way Python should read it back ("wrapped" for a lone body part).
  std::string Store(const std::string& message) {
    ItemDelete(note_, "Body", 0);
    EXPECT_EQ(StoreMimeMessage(note_, "Body", message.data(), message.size()), NOERROR);
    item_ = std::make_unique<VexilRTItem>(session_.get());
    item_->ConnectMimeBackend(note_, "Body", 0, 0);
    return testing::ReadBackHow(note_, "Body");
  }
};

TEST_F(MimePartsExport, CorpusMessagesExportWhole) {
  const std::vector<std::string> files = testing::CorpusMailMessages();
  if (files.empty()) GTEST_SKIP() << "mail corpus absent";
  ASSERT_EQ(files.size(), 53u);
  std::vector<std::string> args;
  for (size_t i = 0; i < files.size(); ++i) {
    SCOPED_TRACE(files[i]);
    // A note of its own for each message (the header items differ).
    NoteClose(note_);
    ASSERT_EQ(NoteCreate(db_, &note_), NOERROR);
    const std::string how = Store(testing::ReadFile(files[i]));
    const std::string file = data_.File("x" + std::to_string(i) + ".eml");
    item_->ExportToMIME(file.c_str(), nullptr, nullptr, "HTML", "", 0, "", 0, nullptr);
    ASSERT_EQ(item_->status, NOERROR);
    args.push_back(how + ":" + files[i] + ":" + file);

    // Memory output: the header block handed over, the parts copied into
    // the stream, all of it written out as the writers' callers do.
    session_->CleanUpCachedStuff(kActOnTextStream);
    char buffer[4096];
    DWORD length = sizeof buffer;
    item_->GenerateMIMEForRTItem(0, nullptr, nullptr, "HTML", "", 0, "", 0, buffer, &length,
                                 nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    ASSERT_EQ(item_->status, NOERROR);
    const std::string memory = data_.File("m" + std::to_string(i) + ".eml");
    FILE* out = std::fopen(memory.c_str(), "wb");
    ASSERT_NE(out, nullptr);
    std::fwrite(buffer, 1, length, out);
    ASSERT_EQ(WriteCachedStuffToFile(session_.get(), note_, out, kActOnTextStream), NOERROR);
    std::fclose(out);
    args.push_back(how + ":" + files[i] + ":" + memory);
  }
  testing::ExpectReadAsOriginals(args);
}

// A message kept as MIME written as a web archive (a target named .mht): a
// browser shows the root's first part, so a multipart message holding an
// HTML part becomes one related level with that page first and every other
// leaf behind it, bytes unchanged; other messages, and other targets, go
// out as they are stored.
TEST_F(MimePartsExport, AWebArchiveShowsTheHtmlPartFirst) {
  const std::string plain = "Content-Type: text/plain; charset=UTF-8\r\n\r\nPlain words.\r\n";
  const std::string html_page = "<html><body><p>HTML words</p><img src=\"cid:pic1@x\"></body></html>";
  const std::string html = "Content-Type: text/html; charset=UTF-8\r\n\r\n" + html_page + "\r\n";
  const std::string picture =
      "Content-Type: image/gif\r\nContent-ID: <pic1@x>\r\nContent-Transfer-Encoding: base64\r\n\r\n"
      "R0lGODlhAQABAIAAAAAAAP///yH5BAEAAAAALAAAAAABAAEAAAIBRAA7\r\n";
  const std::string file =
      "Content-Type: application/pdf; name=\"a.pdf\"\r\nContent-Disposition: attachment; filename=\"a.pdf\"\r\n"
      "Content-Transfer-Encoding: base64\r\n\r\nJVBERi0xLjQK\r\n";
  const auto multipart = [](const std::string& kind, const std::string& boundary,
                            const std::vector<std::string>& children) {
    std::string m = "Content-Type: multipart/" + kind + "; boundary=\"" + boundary + "\"\r\n\r\n";
    for (const std::string& c : children) m += "--" + boundary + "\r\n" + c;
    return m + "--" + boundary + "--\r\n";
  };
  struct Case {
    const char* what;
    std::string body;   // the message's Content-* fields and body
    const char* target;
    std::string top;    // the root's content type as written
    std::vector<std::string> leaves;
  };
  const std::vector<Case> cases = {
      {"mixed > alternative > related, with a file",
       multipart("mixed", "M", {multipart("alternative", "A", {plain, multipart("related", "R", {html, picture})}), file}),
       "w.mht", "multipart/related", {"text/html", "text/plain", "image/gif", "application/pdf"}},
      {"alternative of plain text and HTML", multipart("alternative", "A", {plain, html}), "w.mht",
       "multipart/related", {"text/html", "text/plain"}},
      {"related with the page first already", multipart("related", "R", {html, picture}), "w.mht",
       "multipart/related", {"text/html", "image/gif"}},
      // A lone body part goes out in an alternative level of its own,
      // which a browser reads through to its page (its last line end
      // becomes the delimiter's).
      {"a message of one HTML part", "Content-Type: text/html; charset=UTF-8\r\n\r\n" + html_page, "w.mht",
       "multipart/alternative", {"text/html"}},
      // A plain-text message becomes a page of its text, its part behind it.
      {"plain text alone", multipart("alternative", "A", {plain}), "w.mht", "multipart/related",
       {"text/html", "text/plain"}},
      {"a message file keeps its structure",
       multipart("mixed", "M", {multipart("alternative", "A", {plain, multipart("related", "R", {html, picture})}), file}),
       "w.eml", "multipart/mixed", {"text/plain", "text/html", "image/gif", "application/pdf"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    NoteClose(note_);
    ASSERT_EQ(NoteCreate(db_, &note_), NOERROR);
    const std::string message = "MIME-Version: 1.0\r\nSubject: Web archive\r\n" + c.body;
    Store(message);
    const std::string path = data_.File(c.target);
    item_->ExportToMIME(path.c_str(), nullptr, nullptr, "HTML", "", 0, "", 0, nullptr);
    ASSERT_EQ(item_->status, NOERROR);
    const Parsed written = ParseMessage(path);
    ASSERT_EQ(written.code, 0) << written.error;
    EXPECT_TRUE(written.Defects().empty()) << written.json["defects"].dump();
    EXPECT_EQ(written.json["top"], c.top) << testing::ReadFile(path);
    EXPECT_EQ(written.LeafTypes(), c.leaves) << testing::ReadFile(path);
    // Every leaf as the original holds it.
    testing::WriteFile(data_.File("original.eml"), message);
    const Parsed original = ParseMessage(data_.File("original.eml"));
    for (const std::string& type : c.leaves) {
      if (type == "text/html" && original.LeafText(type).empty()) continue;  // the page made of the text
      EXPECT_EQ(written.LeafText(type), original.LeafText(type)) << type;
    }
  }
}

// Every item of the note, name, flags and value, one after another.
STATUS AppendItem(WORD, WORD flags, const char* name, WORD name_length, const void* value,
                  DWORD length, void* context) {
  auto* all = static_cast<std::string*>(context);
  all->append(name, name_length).append(1, '/').append(std::to_string(flags)).append(1, '/');
  all->append(static_cast<const char*>(value), length).append(1, '\n');
  return NOERROR;
}

std::string NoteItems(NOTEHANDLE note) {
  std::string all;
  ItemScanAll(note, AppendItem, &all);
  return all;
}

// A later part number in memory is a part of the body as rich text: the
// body is converted in a copy of the note, whose own MIME items stay as
// they are; a body that cannot be converted whole fails with 14409, one
// without a text part with the generic failure; each failure is logged with
// its reason.
TEST_F(MimePartsExport, ALaterPartNumberIsAPartOfTheBodyAsRichText) {
  struct Case {
    const char* message;
    STATUS status;
    const char* log;  // a piece of the log line a failure writes
  };
  // A picture the import cannot read (WebP) keeps its body MIME.
  const Case cases[] = {
      {"Content-Type: text/plain\r\n\r\nhello\r\n", NOERROR, ""},
      {"Content-Type: text/html\r\n\r\n<p>hello <b>there</b></p>\r\n", NOERROR, ""},
      {"Content-Type: text/html\r\n\r\n<p><a href=\"http://example.com/\">hello</a></p>\r\n", NOERROR,
       ""},
      {"Content-Type: multipart/related; boundary=\"b1\"\r\n\r\n--b1\r\n"
       "Content-Type: text/html\r\n\r\n<p>picture</p>\r\n--b1\r\n"
       "Content-Type: image/webp\r\nContent-ID: <p1>\r\nContent-Transfer-Encoding: base64\r\n\r\n"
       "UklGRg==\r\n--b1--\r\n",
       14409, "stays MIME"},
      {"Content-Type: application/pdf; name=\"r.pdf\"\r\nContent-Transfer-Encoding: base64\r\n\r\n"
       "JVBERi0=\r\n",
       kStatusGenericFailure, "has no text part to convert"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    Store(c.message);
    const std::string before = NoteItems(note_);
    for (int part = 1; part <= 3; ++part) {
      char buffer[4096];
      DWORD length = sizeof buffer;
      testing::LogCapture log;
      item_->GenerateMIMEForRTItem(part, nullptr, nullptr, "HTML", "", 0, "", 0, buffer, &length,
                                   nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
      EXPECT_EQ(item_->status, c.status) << part;
      if (c.status != NOERROR) EXPECT_TRUE(log.Contains(c.log)) << log.Text();
      // A later part is a picture of the body; a body converted here holds
      // none (the import does not make pictures yet): nothing is written.
      if (item_->status == NOERROR) EXPECT_EQ(length, 0u) << part;
      EXPECT_EQ(NoteItems(note_), before);
      EXPECT_EQ(GetItemDataType(note_, "Body"), TYPE_MIME_PART);
    }
  }
}

// The mail corpus stored as inbound mail is (qvdb import-eml), each body
// asked for by part numbers 1 to 3 in memory: a body converted into rich
// text gives a message Python's email package reads without a defect, whose
// HTML part holds the text of the original (its HTML part, else its plain
// text); a body that cannot be converted whole fails with 14409, one
// without a text part with the generic failure. The note's items stay as
// they were either way.
TEST_F(MimePartsExport, CorpusLaterPartNumbersAreReadByEmail) {
  const std::vector<std::string> files = testing::CorpusMailMessages();
  if (files.empty()) GTEST_SKIP() << "mail corpus absent";
  const std::string db_path = data_.File("corpus.nsf");
  ASSERT_EQ(testing::RunQvdb({"create", db_path}).code, 0);
  std::vector<std::string> args = {"import-eml", db_path};
  args.insert(args.end(), files.begin(), files.end());
  const testing::ProgramRun imported = testing::RunQvdb(args);
  ASSERT_EQ(imported.code, 0) << imported.err;
  const std::map<std::string, std::string> ids = testing::ImportedNoteIds(imported.out);
  DBHANDLE db = NULLHANDLE;
  ASSERT_EQ(DbOpen(db_path.c_str(), &db), NOERROR);
  std::vector<std::string> pairs;  // original, written
  std::vector<char> buffer(65405);
  int converted = 0;
  for (const std::string& file : files) {
    SCOPED_TRACE(file);
    const auto id = ids.find(file);
    if (id == ids.end()) continue;  // not stored (a malformed message)
    NOTEHANDLE note = NULLHANDLE;
    ASSERT_EQ(NoteOpen(db, static_cast<NOTEID>(std::stoul(id->second, nullptr, 0)), 0, &note),
              NOERROR);
    if (GetItemDataType(note, "Body") != TYPE_MIME_PART) {
      NoteClose(note);
      continue;
    }
    const std::string before = NoteItems(note);
    VexilRTItem item(session_.get());
    item.ConnectMimeBackend(note, "Body", 0, 0);
    for (int part = 1; part <= 3; ++part) {
      SCOPED_TRACE(part);
      // A later part number appends to the stream: emptied here, so each
      // part's file holds that part alone.
      session_->CleanUpCachedStuff(kActOnTextStream);
      DWORD length = static_cast<DWORD>(buffer.size());
      item.GenerateMIMEForRTItem(part, nullptr, nullptr, "HTML", "", 0, "", 0, buffer.data(),
                                 &length, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
      EXPECT_EQ(NoteItems(note), before);
      // Not converted: 14409 for a body the conversion refused, the
      // generic failure for one without a text part (left alone).
      if (item.status == 14409 || item.status == kStatusGenericFailure) {
        if (part == 1) std::printf("not converted (%u): %s\n", item.status, file.c_str());
        continue;
      }
      ASSERT_EQ(item.status, NOERROR);
      converted += part == 1;
      const std::string written =
          data_.File("part" + std::to_string(pairs.size() / 2) + ".eml");
      FILE* out = std::fopen(written.c_str(), "wb");
      ASSERT_NE(out, nullptr);
      std::fwrite(buffer.data(), 1, length, out);
      ASSERT_EQ(WriteCachedStuffToFile(session_.get(), note, out, kActOnTextStream), NOERROR);
      std::fclose(out);
      pairs.push_back(file);
      pairs.push_back(written);
    }
    NoteClose(note);
  }
  DbClose(db);
  std::printf("converted %d of %zu messages\n", converted, files.size());
  ASSERT_GT(converted, 0);
  std::vector<std::string> reader = {std::string(QV_SOURCE_DIR) +
                                     "/tests/export/check_mime_part_text.py"};
  reader.insert(reader.end(), pairs.begin(), pairs.end());
  const testing::ProgramRun run = testing::RunProgram(testing::Python(), reader);
  if (run.code == 77) GTEST_SKIP() << "html5lib is not installed";
  ASSERT_EQ(run.code, 0) << run.err;
  size_t at = 0;
  for (size_t i = 0; i < pairs.size(); i += 2) {
    SCOPED_TRACE(pairs[i] + " as " + pairs[i + 1]);
    const size_t end = run.out.find('\n', at);
    ASSERT_NE(end, std::string::npos);
    const nlohmann::json line = nlohmann::json::parse(run.out.substr(at, end - at));
    at = end + 1;
    const std::vector<std::string> leaves = line["leaves"];
    // Only part number 0 writes the delimiter lines of the multipart
    // levels: a later number gives a piece of a body with pictures, which
    // Python reads as a multipart without parts. Such a piece must still
    // carry its HTML part.
    if (leaves.size() == 1 && leaves[0].rfind("multipart/", 0) == 0) {
      std::string piece = testing::ReadFile(pairs[i + 1]);
      std::transform(piece.begin(), piece.end(), piece.begin(),
                     [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
      EXPECT_NE(piece.find("content-type: text/html"), std::string::npos) << piece;
      continue;
    }
    EXPECT_TRUE(line["defects"].empty()) << line["defects"].dump();
    EXPECT_NE(std::find(leaves.begin(), leaves.end(), "text/html"), leaves.end())
        << line["leaves"].dump();
    // A character set Python cannot decode gives no text to compare with.
    if (line["expected"].get<std::string>().find("\xEF\xBF\xBD") != std::string::npos) continue;
    EXPECT_EQ(line["page"], line["expected"]);
  }
}

TEST_F(MimePartsExport, AFailedPartEndsTheExportWithItsStatus) {
  ItemDelete(note_, "Body", 0);
  // A part whose body names an attachment the note lacks.
  const std::string headers = "Content-Type: image/gif\r\n\r\n";
  MIME_PART record = {};
  record.wVersion = MIME_PART_VERSION;
  record.dwFlags = MIME_PART_HAS_HEADERS | MIME_PART_BODY_IN_DBOBJECT;
  record.cPartType = MIME_PART_BODY;
  record.wHeadersLen = static_cast<WORD>(headers.size());
  record.wByteCount = static_cast<WORD>(headers.size() + 5);
  std::string value(CanonSize(CANON_MIME_PART), '\0');
  char* cursor = value.data();
  ASSERT_EQ(CanonWrite(&cursor, CANON_MIME_PART, &record, 1), NOERROR);
  value += headers + "a.gif";
  ASSERT_EQ(ItemAppend(note_, 0, "Body", 0, TYPE_MIME_PART, value.data(),
                       static_cast<DWORD>(value.size())),
            NOERROR);
  item_ = std::make_unique<VexilRTItem>(session_.get());
  item_->ConnectMimeBackend(note_, "Body", 0, 0);
  testing::LogCapture log;
  item_->ExportToMIME(data_.File("f.eml").c_str(), nullptr, nullptr, "HTML", "", 0, "", 0,
                      nullptr);
  EXPECT_EQ(item_->status, 1028);
  EXPECT_EQ(item_->ownErrorCode, 20014);
  EXPECT_TRUE(log.Contains("MIME part 1 of note")) << log.Text();
}

}  // namespace
}  // namespace qv::mime_test
