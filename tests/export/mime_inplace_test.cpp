// The in-place target: the message written into the note as MIME part
// items in message order, the header items, the marking and tracking items,
// the save; read back item by item, through qvdb eml and Python's email.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "core/globals.h"
#include "core/status_codes.h"
#include "export/mime_constants.h"
#include "export/mime_inplace.h"
#include "export/python_checks.h"
#include "mime_test_support.h"
#include "platform/env.h"
#include "platform/mime_message.h"
#include "platform/status.h"
#include "platform/task.h"
#include "records/rtnotes.h"
#include "support/python.h"

namespace qv::mime_test {
namespace {

// One MIME part item as stored.
struct StoredPart {
  DWORD flags = 0;
  int type = 0;
  std::string boundary, header, body;
};

struct ScanContext {
  std::vector<StoredPart> parts;
  std::vector<std::pair<std::string, WORD>> items;  // every item: name, type
};

STATUS ScanItem(WORD, WORD, const char* name, WORD name_len, const void* value, DWORD value_len,
                void* context) {
  auto* c = static_cast<ScanContext*>(context);
  const BYTE* v = static_cast<const BYTE*>(value);
  const WORD type = static_cast<WORD>(v[0] | (v[1] << 8));
  c->items.emplace_back(std::string(name, name_len), type);
  if (type != TYPE_MIME_PART) return NOERROR;
  const char* cursor = reinterpret_cast<const char*>(v + 2);
  MIME_PART record;
  EXPECT_EQ(CanonRead(&cursor, CANON_MIME_PART, &record, 1), NOERROR);
  StoredPart p;
  p.flags = record.dwFlags;
  p.type = record.cPartType;
  const DWORD size = CanonSize(CANON_MIME_PART);
  EXPECT_EQ(value_len - 2, size + record.wByteCount);
  const char* texts = reinterpret_cast<const char*>(v + 2 + size);
  p.boundary.assign(texts, record.wBoundaryLen);
  p.header.assign(texts + record.wBoundaryLen, record.wHeadersLen);
  p.body.assign(texts + record.wBoundaryLen + record.wHeadersLen,
                record.wByteCount - record.wBoundaryLen - record.wHeadersLen);
  c->parts.push_back(p);
  return NOERROR;
}

ScanContext Scan(NOTEHANDLE note) {
  ScanContext c;
  ItemScanAll(note, ScanItem, &c);
  return c;
}

// The items of the note as stored in the database (the note read afresh),
// a line each as qvdb dump writes them: "item NAME type 0xTTTT flags 0xFFFF".
std::string StoredItemLines(DBHANDLE db, NOTEID id) {
  NOTEHANDLE note = NULLHANDLE;
  if (NoteOpen(db, id, 0, &note) != NOERROR) return "not opened";
  std::string lines;
  ItemScanAll(
      note,
      [](WORD, WORD flags, const char* name, WORD name_len, const void* value, DWORD, void* context) -> STATUS {
        const BYTE* v = static_cast<const BYTE*>(value);
        char line[64];
        std::snprintf(line, sizeof line, " type 0x%04X flags 0x%04X\n", v[0] | (v[1] << 8), flags);
        *static_cast<std::string*>(context) += "item " + std::string(name, name_len) + line;
        return NOERROR;
      },
      &lines);
  NoteClose(note);
  return lines;
}

bool Has(NOTEHANDLE note, const char* name) {
  BLOCKID item;
  WORD type;
  BLOCKID value;
  DWORD length;
  return NSFItemInfo(note, name, 0, &item, &type, &value, &length) == NOERROR;
}

std::string TextOf(NOTEHANDLE note, const char* name) {
  char text[8192] = {};
  ItemToText(note, name, text, sizeof text, ',');
  return text;
}

WORD TypeOf(NOTEHANDLE note, const char* name) {
  BLOCKID item;
  WORD type = 0;
  BLOCKID value;
  DWORD length;
  if (NSFItemInfo(note, name, 0, &item, &type, &value, &length) != NOERROR) return 0;
  return type;
}

// A generator that renders the text of the item's text records (ASCII
// only) and, when they do not fit the room, writes them into a file of the
// data directory attached to the note, as the chunk's generator does.
struct TextRecordsBody {
  static std::string& SpillDir() {
    static std::string dir;
    return dir;
  }
  static std::string Render(VexilRTChunk* chunk, bool html) {
    std::string text = html ? "<html><body>" : "";
    RTRecordList* list = chunk->item->state->loadedRecords;
    for (RTRecordNode* n = NextRecord(list, nullptr); n != nullptr; n = NextRecord(list, n)) {
      if (n->signature != SIG_CD_TEXT || n->length <= 8) continue;
      std::string run;
      for (DWORD i = 8; i < n->length; ++i) {
        const char c = static_cast<char>(n->data[i]);
        if (c >= 0x20 && c < 0x7F && c != '<' && c != '>' && c != '&') run += c;
      }
      text += html ? "<p>" + run + "</p>\r\n" : run + "\r\n";
    }
    return text + (html ? "</body></html>" : "");
  }
  static STATUS Generate(const MimeBodyRequest& r) {
    const std::string body = Render(r.chunk, std::strcmp(r.kind, "Plain Text") != 0);
    if (r.stream != nullptr) {
      std::fwrite(body.data(), 1, body.size(), r.stream);
      *r.room = 0;
      return NOERROR;
    }
    if (body.size() + 1 > *r.room) {
      char name[64];
      std::snprintf(name, sizeof name, "QV%u_body.htm", static_cast<unsigned>(r.spillSeries));
      const std::string path = SpillDir() + "/" + name;
      testing::WriteFile(path, body);
      const STATUS s = AttachFile(r.chunk->item->noteHandle, "$FILE", path.c_str(), name, 0);
      std::remove(path.c_str());
      if (s != NOERROR) return s;
      std::strcpy(r.attachmentName, name);
      *r.room = 0;
      return NOERROR;
    }
    std::memcpy(r.output, body.data(), body.size());
    r.output[body.size()] = '\0';
    *r.room = static_cast<DWORD>(body.size());
    return NOERROR;
  }
};

using TextRecordsGenerator = ScopedGenerator<&TextRecordsBody::Generate>;

class MimeInPlace : public MimeTest {
 protected:
  void SetUp() override {
    MimeTest::SetUp();
    TextRecordsBody::SpillDir() = data_.path();
    SetText("Form", "Memo");
    SetText("Subject", "In place");
  }
  void TearDown() override {
    PlatformFailItemAppendAfter(-1);
    MimeTest::TearDown();
  }
  // Saves the note first so that a later save shows on disk.
  NOTEID SaveFirst() {
    EXPECT_EQ(NSFNoteUpdate(note_, 0), NOERROR);
    NOTEID id = 0;
    NoteGetInfo(note_, _NOTE_ID, &id);
    return id;
  }
  DWORD SequenceOnDisk(NOTEID id) {
    ORIGINATORID oid;
    EXPECT_EQ(NoteGetInfoById(db_, id, &oid, nullptr, nullptr), NOERROR);
    return oid.Sequence;
  }
  // The worker in place: no buffer, no stream.
  void Worker(int convert_first, const char* mime_options, const char* text_part_header = nullptr,
              WORD link_parts = 0) {
    item_->SaveAsMimeInternal("Body", nullptr, text_part_header, "HTML", mime_options, 0, "", 0,
                              nullptr, nullptr, convert_first, 0, nullptr, nullptr, nullptr,
                              nullptr, 0, link_parts, nullptr, nullptr, nullptr);
  }
  void Convert(const char* mime_options = "", const char* text_part_header = nullptr) {
    item_->ConvertToMIME("Body", nullptr, text_part_header, "HTML", mime_options, 0, "", 0,
                         nullptr);
  }
  // The note saved, written by qvdb eml, read by Python.
  Parsed Eml(const std::string& name) {
    NSFNoteUpdate(note_, 0);
    NOTEID id = 0;
    NoteGetInfo(note_, _NOTE_ID, &id);
    char ref[16];
    std::snprintf(ref, sizeof ref, "0x%X", static_cast<unsigned>(id));
    const std::string out = data_.File(name);
    const testing::ProgramRun run =
        testing::RunQvdb({"eml", data_.File("mail.nsf"), ref, "--out", out});
    EXPECT_EQ(run.code, 0) << run.err;
    return ParseMessage(out);
  }
  TextRecordsGenerator generator_;
};

// The corpus's MIME mail in DXL, or "" when the corpus is absent.
std::string SpamDxl() {
  const std::string dir = testing::CorpusDir("notes-cd");
  if (dir.empty()) return "";
  const std::string path = dir + "/dxl/domino-jnx/testJsonSerialization/spam.xml";
  return std::filesystem::exists(path) ? path : "";
}

const std::vector<HostRecord> kPlainBody = {Paragraph(), Text("Hello in place")};

TEST_F(MimeInPlace, PlainBodyIsOnePartItemWithTheHeaderItemsAndMarks) {
  SetBody(kPlainBody);
  Convert();
  EXPECT_EQ(item_->status, 0);
  const ScanContext c = Scan(note_);
  ASSERT_EQ(c.parts.size(), 1u);
  const StoredPart& p = c.parts[0];
  EXPECT_EQ(p.type, 2);
  EXPECT_EQ(p.flags, 2u);
  EXPECT_EQ(p.boundary, "");
  EXPECT_EQ(p.header, "Content-type: text/html; charset=\"us-ascii\"\r\n\r\n");
  EXPECT_EQ(p.body, "\r\n<html><body><p>Hello in place</p>\r\n</body></html>\r\n\r\n");
  for (const auto& [name, type] : c.items) {
    if (name == "Body") {
      EXPECT_EQ(type, TYPE_MIME_PART);
    }
  }
  EXPECT_EQ(TextOf(note_, "$NoteHasNativeMIME"), "1");
  EXPECT_EQ(TextOf(note_, "$MsgTrackFlags"), "0");
  EXPECT_TRUE(Has(note_, "$MIMETrack"));
  EXPECT_EQ(TypeOf(note_, "MIME_Version"), 0x0502);
  EXPECT_EQ(TextOf(note_, "$MessageID"), "<OF0A0B0C0D.0E0F1011-ON44556677@message-id.invalid>");
  EXPECT_EQ(item_->state->containerType, kContainerTypeMime);

  const Parsed m = Eml("plain.eml");
  ASSERT_EQ(m.code, 0) << m.error;
  EXPECT_TRUE(m.Defects().empty()) << m.json["defects"].dump();
  EXPECT_EQ(m.json["top"], "text/html");
  EXPECT_EQ(m.json["subject"], "In place");
  EXPECT_NE(m.LeafText("text/html").find("<p>Hello in place</p>"), std::string::npos);
}

// The message written from the note: a stored message id or address that a
// header line cannot carry (8-bit, or too long for a line) goes out as
// encoded words, so the header stays ASCII and readers get the text back.
TEST_F(MimeInPlace, HeaderItemsNoHeaderLineCanCarryGoOutAsEncodedWords) {
  SetBody(kPlainBody);
  Convert();
  ASSERT_EQ(item_->status, 0);
  const std::string long_id = "<" + std::string(1200, 'a') + "@example.com>";
  const std::string long_address = "Ann <" + std::string(1100, 'b') + "@example.com>";
  std::string words;
  for (int i = 0; i < 300; ++i) words += (i == 0 ? "" : " ") + std::string("abc");
  struct Case {
    const char* name;
    const char* item;
    const char* header;
    std::string lmbcs;
    std::string expected;  // in what Python's email reads, blanks aside
    bool as_it_stands;
  } cases[] = {
      {"an ASCII message id", "$MessageID", "Message-ID", "<kept@example.com>",
       "<kept@example.com>", true},
      {"an 8-bit message id", "$MessageID", "Message-ID", "<Gr\x81\xE1" "e@example.com>",
       "<Gr\xC3\xBC\xC3\x9F" "e@example.com>", false},
      {"a message id longer than a line", "$MessageID", "Message-ID", long_id, long_id, false},
      // An id with blanks is no id to a reader: only the line rules hold.
      {"a message id of short words longer than a line", "$MessageID", "Message-ID",
       "<" + words + ">", "", false},
      // The address becomes the name of a placeholder address.
      {"an address longer than a line", "SendTo", "To", long_address,
       "\"Ann<" + std::string(1100, 'b') + "@example.com>\"<unknown@acme.example>", false},
      // A Notes name whose escapes would double it past the line.
      {"a name of 450 backslashes", "SendTo", "To", "O" + std::string(450, '\\'),
       std::string(450, '\\'), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetText(c.item, c.lmbcs);
    std::string message;
    ASSERT_EQ(NoteMimeMessage(note_, "Body", "acme.example", &message), NOERROR);
    const std::string head = message.substr(0, message.find("\r\n\r\n") + 2);
    for (size_t at = 0, end; at < head.size(); at = end + 2) {
      end = head.find("\r\n", at);
      ASSERT_LE(end - at, 998u);
      for (size_t i = at; i < end; ++i)
        ASSERT_LT(static_cast<unsigned char>(head[i]), 0x80u) << head.substr(at, end - at);
    }
    EXPECT_EQ(head.find(std::string(c.header) + ": " + c.expected + "\r\n") != std::string::npos,
              c.as_it_stands);
    const std::string path = data_.File("header.eml");
    testing::WriteFile(path, message);
    const Parsed m = ParseMessage(path);
    ASSERT_EQ(m.code, 0) << m.error;
    std::string value;
    for (const auto& h : m.json["headers"])
      if (h[0] == c.header) value = h[1].get<std::string>();
    std::erase_if(value, [](char ch) { return ch == ' ' || ch == '\r' || ch == '\n'; });
    EXPECT_NE(value.find(c.expected), std::string::npos) << value;
  }
}

TEST_F(MimeInPlace, MimeVersionItemHasTheDescriptorOfTheCorpusHeaderItems) {
  SetBody(kPlainBody);
  Convert();
  BLOCKID item, value;
  WORD type = 0;
  DWORD length = 0;
  ASSERT_EQ(NSFItemInfo(note_, "MIME_Version", 0, &item, &type, &value, &length), NOERROR);
  WORD flags = 0;
  ItemDescribe(note_, item, &flags);
  EXPECT_EQ(flags, kHeaderItemFlags);
  const char* bytes = static_cast<const char*>(MemLock(value)) + 2;
  const std::string stored(bytes, length - 2);
  MemUnlock(value);
  ASSERT_EQ(stored.size(), 14u + 22u);
  const char* cursor = stored.data();
  RFC822ITEMDESC d;
  ASSERT_EQ(CanonRead(&cursor, CANON_RFC822ITEMDESC, &d, 1), NOERROR);
  EXPECT_EQ(d.wVersion, 14);
  EXPECT_EQ(d.dwFlags, 10u);
  EXPECT_EQ(d.wNotesNativeLen, 3);
  EXPECT_EQ(d.w822NameLen, 12);
  EXPECT_EQ(d.w822DelimLen, 2);
  EXPECT_EQ(d.w822BodyLen, 5);
  EXPECT_EQ(stored.substr(14), "1.0MIME-Version: 1.0\r\n");

  // The corpus's own MIME_Version item, imported from its DXL, has the same
  // descriptor.
  const std::string dxl = SpamDxl();
  if (dxl.empty()) GTEST_SKIP() << "corpus not present";
  const std::string db = data_.File("spam.nsf");
  ASSERT_EQ(testing::RunQvdb({"create", db}).code, 0);
  ASSERT_EQ(testing::RunQvdb({"import-dxl", db, dxl}).code, 0);
  DBHANDLE spam = 0;
  ASSERT_EQ(DbOpen(db.c_str(), &spam), NOERROR);
  NOTEHANDLE note = NULLHANDLE;
  ASSERT_EQ(NoteOpen(spam, 0x104, 0, &note), NOERROR);
  ASSERT_EQ(NSFItemInfo(note, "MIME_Version", 0, &item, &type, &value, &length), NOERROR);
  EXPECT_EQ(type, 0x0502);
  const char* corpus = static_cast<const char*>(MemLock(value)) + 2;
  RFC822ITEMDESC c;
  ASSERT_EQ(CanonRead(&corpus, CANON_RFC822ITEMDESC, &c, 1), NOERROR);
  MemUnlock(value);
  NoteClose(note);
  DbClose(spam);
  EXPECT_EQ(c.wVersion, d.wVersion);
  EXPECT_EQ(c.dwFlags, d.dwFlags);
  EXPECT_EQ(c.wNotesNativeLen, d.wNotesNativeLen);
  EXPECT_EQ(c.w822NameLen, d.w822NameLen);
  EXPECT_EQ(c.w822DelimLen, d.w822DelimLen);
  EXPECT_EQ(c.w822BodyLen, d.w822BodyLen);
}

TEST_F(MimeInPlace, TextPartHeaderGivesTheAlternativeLevel) {
  SetBody(kPlainBody);
  Convert("", "Content-type: text/plain; charset=\"us-ascii\"");
  EXPECT_EQ(item_->status, 0);
  const ScanContext c = Scan(note_);
  ASSERT_EQ(c.parts.size(), 4u);
  const std::string alt = "=_alt1 0011223344556677_";
  EXPECT_EQ(c.parts[0].type, 1);
  EXPECT_EQ(c.parts[0].header,
            "Content-type: multipart/alternative;\r\n\tBoundary=\"" + alt + "\"\r\n");
  EXPECT_EQ(c.parts[0].body, "\r\n");
  EXPECT_EQ(c.parts[1].type, 2);
  EXPECT_EQ(c.parts[1].flags, 3u);
  EXPECT_EQ(c.parts[1].boundary, "\r\n--" + alt + "\r\n");
  EXPECT_EQ(c.parts[1].body, "\r\nHello in place\r\n\r\n\r\n");
  EXPECT_EQ(c.parts[2].boundary, "\r\n\r\n--" + alt + "\r\n");
  EXPECT_EQ(c.parts[2].flags, 3u);
  EXPECT_EQ(c.parts[3].type, 3);
  EXPECT_EQ(c.parts[3].flags, 1u);
  EXPECT_EQ(c.parts[3].boundary, "\r\n\r\n--" + alt + "--\r\n");

  const Parsed m = Eml("alt.eml");
  ASSERT_EQ(m.code, 0) << m.error;
  EXPECT_TRUE(m.Defects().empty()) << m.json["defects"].dump();
  EXPECT_EQ(m.json["top"], "multipart/alternative");
  EXPECT_EQ(m.LeafTypes(), (std::vector<std::string>{"text/plain", "text/html"}));
  EXPECT_NE(m.LeafText("text/plain").find("Hello in place"), std::string::npos);
}

// Structure of the calls as one table: what parts the note gets, whether
// the note is saved, what the message reads as.
TEST_F(MimeInPlace, SaveFollowsConvertFirstAndOverrideSave) {
  struct Case {
    const char* options;
    int convert_first;
    bool saved;
  };
  const Case cases[] = {
      {"", 1, false},
      {"", 0, true},
      {"OverrideSave='yes'", 0, false},
      {"OverrideSave='No'", 0, true},
      {"OverrideSave='1'", 0, true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(std::string(k.options) + " convert_first " + std::to_string(k.convert_first));
    SetBody(kPlainBody);
    const NOTEID id = SaveFirst();
    const DWORD before = SequenceOnDisk(id);
    item_->status = 0;
    Worker(k.convert_first, k.options);
    EXPECT_EQ(item_->status, 0);
    EXPECT_EQ(SequenceOnDisk(id), k.saved ? before + 1 : before);
    EXPECT_EQ(TextOf(note_, "$NoteHasNativeMIME"), "1");
  }
}

TEST_F(MimeInPlace, UseAttachedFileIsTheMainBodyWhenNotRendering) {
  SetBody(kPlainBody);
  const std::string html = "<html><body><p>From the attached file</p></body></html>\r\n";
  testing::WriteFile(data_.File("prepared.htm"), html);
  ASSERT_EQ(AttachFile(note_, "$FILE", data_.File("prepared.htm").c_str(), "prepared.htm", 0),
            NOERROR);
  Worker(0, "UseAttachedFile='prepared.htm'");
  EXPECT_EQ(item_->status, 0);
  const ScanContext c = Scan(note_);
  ASSERT_EQ(c.parts.size(), 1u);  // the named attachment is no attachment part
  EXPECT_EQ(c.parts[0].flags, 2u | 4u);
  EXPECT_EQ(c.parts[0].body, "prepared.htm");
  const Parsed m = Eml("attached.eml");
  ASSERT_EQ(m.code, 0) << m.error;
  EXPECT_TRUE(m.Defects().empty()) << m.json["defects"].dump();
  EXPECT_EQ(m.LeafText("text/html"), "<html><body><p>From the attached file</p></body></html>\n");
  EXPECT_NE(testing::ReadFile(data_.File("attached.eml")).find(html), std::string::npos);
}

// The journal envelope in place: the journal report from the header file,
// the journaled message from the attached body, both named attachments no
// parts of their own, the journal report's Message-ID, and the note saved
// although the caller asked to render (an envelope does not render).
TEST_F(MimeInPlace, JournalEnvelopeTakesTheHeaderFileAndTheAttachedMessage) {
  SetBody(kPlainBody);
  const std::string journaled =
      "From: Anna Berg <anna@example.com>\r\nTo: bob@example.com\r\nSubject: Journaled\r\n"
      "MIME-Version: 1.0\r\nContent-type: text/plain; charset=\"us-ascii\"\r\n\r\n"
      "The journaled body\r\n\r\n";
  const std::string report = "Sender: anna@example.com\r\nRecipient: bob@example.com\r\n";
  testing::WriteFile(data_.File("Email.eml"), journaled);
  testing::WriteFile(data_.File("JournalHeader.txt"), report);
  ASSERT_EQ(AttachFile(note_, "$FILE", data_.File("Email.eml").c_str(), "Email.eml", 0), NOERROR);
  ASSERT_EQ(AttachFile(note_, "$FILE", data_.File("JournalHeader.txt").c_str(),
                       "JournalHeader.txt", 0),
            NOERROR);
  SetText("$MessageID", "<kept@example.com>");
  const NOTEID id = SaveFirst();
  const DWORD before = SequenceOnDisk(id);
  Convert("UseAttachedFile='Email.eml' UseHeaderFile='JournalHeader.txt' Envelope=2",
          "Content-type: text/plain; charset=\"utf-8\" \nContent-Transfer-Encoding: 7bit");
  EXPECT_EQ(item_->status, 0);
  EXPECT_EQ(SequenceOnDisk(id), before + 1);
  EXPECT_EQ(TextOf(note_, "$MessageID"),
            "<OF0A0B0C0D.00112233-ON44556677@journal-report.invalid>");

  const ScanContext c = Scan(note_);
  ASSERT_EQ(c.parts.size(), 4u);
  const std::string mix = "=_mixenv 0011223344556677_";
  EXPECT_EQ(c.parts[0].header, "Content-type: multipart/mixed;\r\n\tboundary=\"" + mix + "\"\r\n\r\n");
  EXPECT_EQ(c.parts[0].body, "");
  EXPECT_EQ(c.parts[1].boundary, "--" + mix + "\r\n");
  EXPECT_EQ(c.parts[1].header,
            "Content-type: text/plain; charset=\"utf-8\"\r\nContent-Transfer-Encoding: 7bit\r\n\r\n");
  EXPECT_EQ(c.parts[1].flags, 1u | 2u | 4u);
  EXPECT_EQ(c.parts[1].body, "JournalHeader.txt");
  EXPECT_EQ(c.parts[2].boundary, "\r\n\r\n--" + mix + "\r\n");
  EXPECT_EQ(c.parts[2].header, "Content-type: message/rfc822; charset=\"us-ascii\"\r\n\r\n");
  EXPECT_EQ(c.parts[2].flags, 1u | 2u | 4u);
  EXPECT_EQ(c.parts[2].body, "Email.eml");
  EXPECT_EQ(c.parts[3].boundary, "--" + mix + "--\r\n\r\n\r\n");

  const Parsed m = Eml("envelope.eml");
  ASSERT_EQ(m.code, 0) << m.error;
  EXPECT_TRUE(m.Defects().empty()) << m.json.dump();
  EXPECT_EQ(m.json["top"], "multipart/mixed");
  std::vector<std::string> walked;
  for (const auto& p : m.json["parts"]) walked.push_back(p["type"].get<std::string>());
  EXPECT_EQ(walked, (std::vector<std::string>{"multipart/mixed", "text/plain", "message/rfc822",
                                              "text/plain"}));
  EXPECT_NE(m.LeafText("text/plain").find("Recipient: bob@example.com"), std::string::npos)
      << m.json.dump();
  EXPECT_NE(m.json.dump().find("The journaled body"), std::string::npos) << m.json.dump();
}

// Without the journaled message (no attached body) an envelope in place
// fails and the note is not saved.
TEST_F(MimeInPlace, JournalEnvelopeWithoutItsMessageFails) {
  SetBody(kPlainBody);
  const NOTEID id = SaveFirst();
  const DWORD before = SequenceOnDisk(id);
  Convert("Envelope=1");
  EXPECT_EQ(item_->status, kStatusNoInput);
  EXPECT_EQ(item_->ownErrorCode, 20014);
  EXPECT_EQ(SequenceOnDisk(id), before);
}

TEST_F(MimeInPlace, DoclinkPartsInPlaceAndNoneInMemoryOutput) {
  SetBody(kPlainBody);
  for (int i = 1; i <= 3; ++i) {
    const std::string name = "Link" + std::to_string(i) + ".ndl";
    testing::WriteFile(data_.File(name), "<doclink " + std::to_string(i) + ">");
    ASSERT_EQ(AttachFile(note_, "$FILE", data_.File(name).c_str(), name.c_str(), 0), NOERROR);
  }
  // Memory output first: no part, no item of the note changed.
  std::vector<char> buffer(1 << 20);
  DWORD length = static_cast<DWORD>(buffer.size());
  item_->SaveAsMimeInternal("0", nullptr, nullptr, "HTML", "", 0, "", 0, buffer.data(), &length,
                            1, 0, nullptr, nullptr, nullptr, nullptr, 0, 3, nullptr, nullptr,
                            nullptr);
  EXPECT_EQ(item_->status, 0);
  EXPECT_EQ(std::string(buffer.data(), length).find("Link1.ndl"), std::string::npos);
  EXPECT_FALSE(Has(note_, "$NoteHasNativeMIME"));
  EXPECT_FALSE(Has(note_, "MIME_Version"));
  EXPECT_EQ(TypeOf(note_, "Body"), TYPE_COMPOSITE);

  Connect();
  Worker(1, "", nullptr, 3);
  EXPECT_EQ(item_->status, 0);
  const ScanContext c = Scan(note_);
  std::vector<std::string> links;
  size_t last_doclink = 0, related_end = 0;
  for (size_t i = 0; i < c.parts.size(); ++i) {
    if (c.parts[i].flags == 15u) {
      links.push_back(c.parts[i].body);
      last_doclink = i;
      EXPECT_EQ(c.parts[i].boundary, "--=_mix2 0011223344556677_\r\n");
    }
    if (c.parts[i].boundary.rfind("--=_rel0 ", 0) == 0 &&
        c.parts[i].boundary.find("_--") != std::string::npos)
      related_end = i;
  }
  EXPECT_EQ(links, (std::vector<std::string>{"Link1.ndl", "Link2.ndl", "Link3.ndl"}));
  EXPECT_GT(last_doclink, related_end);  // after the related level
  EXPECT_EQ(c.parts.back().boundary, "--=_mix2 0011223344556677_--\r\n\r\n\r\n");
  EXPECT_EQ(last_doclink + 1, c.parts.size() - 1);  // inside the mixed level
  const Parsed m = Eml("links.eml");
  ASSERT_EQ(m.code, 0) << m.error;
  EXPECT_TRUE(m.Defects().empty()) << m.json["defects"].dump();
  EXPECT_EQ(m.json["top"], "multipart/mixed");
  EXPECT_EQ(m.LeafTypes(), (std::vector<std::string>{"text/html", "application/vnd.lotus-notes",
                                                     "application/vnd.lotus-notes",
                                                     "application/vnd.lotus-notes"}));
}

TEST_F(MimeInPlace, LargestCarvedRunSpillsItsBodyIntoAnAttachmentThatEmlPutsBack) {
  std::string run;
  for (const testing::CorpusRichTextItem& item : testing::CorpusRichText())
    if (item.origin.size() > 3 && item.origin.compare(item.origin.size() - 3, 3, ".cd") == 0 &&
        item.bytes.size() > run.size())
      run = item.bytes;
  if (run.empty()) GTEST_SKIP() << "corpus not present";
  ItemDelete(note_, "Body", 0);
  for (const std::string& value : StoredItemValues(run))
    ASSERT_EQ(ItemAppend(note_, 0, "Body", 0, TYPE_COMPOSITE, value.data(),
                         static_cast<DWORD>(value.size())),
              NOERROR);
  Connect();
  Convert();
  const ScanContext c = Scan(note_);
  if (item_->status != 0) GTEST_SKIP() << "the run meets a stage not built: " << item_->status;
  ASSERT_EQ(c.parts.size(), 1u);
  EXPECT_EQ(c.parts[0].flags, 2u | 4u);
  EXPECT_EQ(c.parts[0].body, "QV2_body.htm");
  const std::string whole = TextRecordsBody::Render(item_->defaultChunk != nullptr
                                                        ? item_->defaultChunk
                                                        : item_->DefineChunk("Everything"),
                                                    true);
  ASSERT_GT(whole.size(), kPartRoom);
  const Parsed m = Eml("spilled.eml");
  ASSERT_EQ(m.code, 0) << m.error;
  EXPECT_TRUE(m.Defects().empty()) << m.json["defects"].dump();
  // The attachment's bytes whole in the message (the reader's text has
  // its line ends made LF).
  EXPECT_NE(testing::ReadFile(data_.File("spilled.eml")).find(whole), std::string::npos);
  EXPECT_NE(m.LeafText("text/html").find("<p>Introduction</p>"), std::string::npos);
}

TEST_F(MimeInPlace, MessageIdKeptOrMadeAndAlwaysAValidMsgId) {
  struct Case {
    const char* name;
    int convert_first;
    const char* internet_domain;  // QRVAInternetDomain, or null
    const char* domain;           // Domain, or null
    std::string expected;
  };
  const std::string id = "<OF0A0B0C0D.0E0F1011-ON44556677@";
  const Case cases[] = {
      {"kept", 0, nullptr, nullptr, "<kept.1@example.org>"},
      {"replaced", 1, "acme.example", nullptr, id + "acme.example>"},
      {"internet domain", 1, "mail.acme.example", "ACME", id + "mail.acme.example>"},
      {"Notes domain only", 1, nullptr, "ACME", id + "ACME>"},
      {"neither", 1, nullptr, nullptr, id + "message-id.invalid>"},
      {"unusable Notes domain", 1, nullptr, "Acme Corp", id + "message-id.invalid>"},
  };
  std::vector<std::string> ids;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    EnvSetText("QRVAInternetDomain", k.internet_domain != nullptr ? k.internet_domain : "");
    EnvSetText("Domain", k.domain != nullptr ? k.domain : "");
    session_->globals->internetDomain[0] = '\0';
    SetBody(kPlainBody);
    SetText("$MessageID", "<kept.1@example.org>");
    Worker(k.convert_first, "OverrideSave='Yes'");
    EXPECT_EQ(item_->status, 0);
    EXPECT_EQ(TextOf(note_, "$MessageID"), k.expected);
    EXPECT_EQ(TypeOf(note_, "$MessageID"), TYPE_TEXT);
    ids.push_back(TextOf(note_, "$MessageID"));
  }
  EnvSetText("QRVAInternetDomain", "");
  EnvSetText("Domain", "");
  // Python's header registry parses each as a msg-id without a defect.
  std::string script =
      "import sys\nfrom email.headerregistry import HeaderRegistry\nr = HeaderRegistry()\n"
      "bad = 0\nfor v in sys.argv[1:]:\n    h = r('Message-ID', v)\n"
      "    if h.defects or str(h) != v: print(v, h.defects); bad += 1\nsys.exit(bad)\n";
  std::vector<std::string> args = {"-c", script};
  args.insert(args.end(), ids.begin(), ids.end());
  const testing::ProgramRun run = testing::RunPythonCheck(args);
  EXPECT_EQ(run.code, 0) << run.out << run.err;
}

// Without QRVAInternetDomain the mail server's SMTP domain from the
// directory names the host, before the Notes domain; a server the
// directory does not know leaves the Notes domain.
TEST_F(MimeInPlace, MessageIdHostFromTheDirectory) {
  const std::string names = data_.File("names.nsf");
  ASSERT_EQ(testing::RunQvdb({"create", names}).code, 0);
  ASSERT_EQ(
      testing::RunQvdb({"import", names, std::string(QV_FIXTURES) + "/addresses/names.nsf.json"}).code,
      0);
  const std::string id = "<OF0A0B0C0D.0E0F1011-ON44556677@";
  struct Case {
    const char* server;
    const char* expected_host;
  } cases[] = {
      {"CN=Mail1/O=Acme", "mail1.example.com"},
      {"CN=Elsewhere/O=Acme", "ACME"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.server);
    EnvSetText("QRVAInternetDomain", "");
    EnvSetText("Domain", "ACME");
    EnvSetText("ServerName", c.server);
    session_->UnsetQVNameSpace();  // the domain is looked for afresh
    SetBody(kPlainBody);
    Worker(1, "OverrideSave='Yes'");
    EXPECT_EQ(item_->status, 0);
    EXPECT_EQ(TextOf(note_, "$MessageID"), id + c.expected_host + ">");
  }
  EnvSetText("Domain", "");
  EnvSetText("ServerName", "");
}

TEST_F(MimeInPlace, TrackingTextForms) {
  testing::TempDataDir named({"ServerName=CN=Mail01/OU=East/O=Acme"});
  const std::string title = "Quorvanta Delvane Ver. 5.73";
  struct Case {
    const char* options;
    std::string text;
    bool timed;  // the text is followed by " at hh:mm:ss.cc"
  };
  const Case cases[] = {
      {"", "Itemized by " + title + " on Mail01/East/Acme", true},
      {"ProcName='AddIn'", "Itemized by " + title + " in 'AddIn' on Mail01/East/Acme", true},
      {"MimeTrack=''", "", false},
      {"MimeTrack='Converted by the test'", "Converted by the test", false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.options);
    SetBody(kPlainBody);
    Convert(k.options);
    EXPECT_EQ(item_->status, 0);
    EXPECT_TRUE(Has(note_, "$MIMETrack"));
    const std::string track = TextOf(note_, "$MIMETrack");
    if (!k.timed) {
      EXPECT_EQ(track, k.text);
      continue;
    }
    const std::string lead = k.text + " at ";
    const std::string shape = "29:59:59.99";  // each digit at most the one shown
    ASSERT_EQ(track.size(), lead.size() + shape.size()) << track;
    EXPECT_EQ(track.compare(0, lead.size(), lead), 0) << track;
    for (size_t i = 0; i < shape.size(); ++i) {
      const char c = track[lead.size() + i];
      if (shape[i] == ':' || shape[i] == '.')
        EXPECT_EQ(c, shape[i]) << track;
      else
        EXPECT_TRUE(c >= '0' && c <= shape[i]) << track;
    }
  }
  // The lead is kept with its option text from message to message and made
  // again when the settings change: each new server name shows in the next
  // message, and the text's slot holds the lead of the last.
  const char* const kept_options = "ProcName='AddIn'";
  for (const auto& [server, shown] : {std::pair{"CN=Mail02/O=Acme", "Mail02/Acme"},
                                      std::pair{"CN=Mail03/OU=West/O=Acme", "Mail03/West/Acme"}}) {
    SCOPED_TRACE(server);
    EnvSetText("ServerName", server);
    for (int message = 0; message < 2; ++message) {
      SetBody(kPlainBody);
      Convert(kept_options);
      EXPECT_EQ(item_->status, 0);
      const std::string lead = "Itemized by " + title + " in 'AddIn' on " + shown + " at ";
      EXPECT_EQ(TextOf(note_, "$MIMETrack").rfind(lead, 0), 0u) << TextOf(note_, "$MIMETrack");
    }
  }
  bool slot_found = false;
  for (const KeptOptionText& slot : session_->globals->mimeWork.options.slots) {
    if (slot.text != kept_options) continue;
    slot_found = true;
    EXPECT_TRUE(slot.trackLeadMade);
    EXPECT_EQ(slot.trackLead, "Itemized by " + title + " in 'AddIn' on Mail03/West/Acme");
  }
  EXPECT_TRUE(slot_found);
  // A process name of 5,000 characters: bounded to 4,095.
  const std::string options = "ProcName='" + std::string(5000, 'p') + "'";
  char text[4096];
  BuildMimeTrackText(options.c_str(), text, sizeof text);
  EXPECT_EQ(std::strlen(text), 4095u);
  EXPECT_EQ(std::string(text).rfind("Itemized by " + title + " in 'ppp", 0), 0u);
  // Cut at a whole character: an LMBCS two-byte group never halves.
  const std::string lmbcs = testing::Lmbcs("日");
  ASSERT_GT(lmbcs.size(), 1u);
  std::string long_name = "ProcName='";
  for (int i = 0; i < 2000; ++i) long_name += lmbcs;
  long_name += "'";
  for (DWORD capacity : {DWORD{4096}, DWORD{4095}}) {
    BuildMimeTrackText(long_name.c_str(), text, capacity);
    const std::string cut(text);
    const size_t prefix = ("Itemized by " + title + " in '").size();
    ASSERT_GE(cut.size(), prefix);
    EXPECT_LE(cut.size(), capacity - 1);
    EXPECT_EQ((cut.size() - prefix) % lmbcs.size(), 0u) << capacity;
  }
}

TEST_F(MimeInPlace, FailedThirdPartAppendLeavesTheStatusAndNoMarksAndNoSave) {
  SetBody(kPlainBody);
  const NOTEID id = SaveFirst();
  const DWORD before = SequenceOnDisk(id);
  // The header items take the first two appends; the parts follow: prolog,
  // plain text, main part (fails), epilog.
  PlatformFailItemAppendAfter(2 + 2);
  Worker(0, "", "Content-type: text/plain; charset=\"us-ascii\"");
  PlatformFailItemAppendAfter(-1);
  EXPECT_EQ(item_->status, ERR_QV_NO_MEMORY);
  EXPECT_EQ(item_->ownErrorCode, 20014);
  EXPECT_FALSE(Has(note_, "$NoteHasNativeMIME"));
  EXPECT_FALSE(Has(note_, "$MsgTrackFlags"));
  EXPECT_FALSE(Has(note_, "$MIMETrack"));
  EXPECT_EQ(SequenceOnDisk(id), before);
  const ScanContext c = Scan(note_);
  ASSERT_EQ(c.parts.size(), 3u);  // the writer went on after the failed part
  EXPECT_EQ(c.parts[2].type, 3);
}

// A generator that renders nothing at all.
STATUS NothingRendered(const MimeBodyRequest& r) {
  if (r.room != nullptr) *r.room = 0;
  if (r.output != nullptr) r.output[0] = '\0';
  return NOERROR;
}

TEST_F(MimeInPlace, AnEmptyPartOfABodyThatHoldsTextFailsTheConversion) {
  ScopedGenerator<&NothingRendered> nothing;
  SetBody(kPlainBody);
  const NOTEID id = SaveFirst();
  const DWORD before = SequenceOnDisk(id);
  testing::LogCapture log;
  Convert();
  EXPECT_NE(item_->status, 0);
  EXPECT_TRUE(log.Contains("came out empty while its body holds text")) << log.Text();
  EXPECT_FALSE(Has(note_, "$NoteHasNativeMIME"));
  EXPECT_EQ(SequenceOnDisk(id), before);
}

TEST_F(MimeInPlace, AnEmptyPartOfABodyWithoutTextConverts) {
  ScopedGenerator<&NothingRendered> nothing;
  SetBody({Paragraph(), Text("  "), Paragraph()});
  testing::LogCapture log;
  Convert();
  EXPECT_EQ(item_->status, 0) << log.Text();
  EXPECT_FALSE(log.Contains("came out empty")) << log.Text();
}

TEST_F(MimeInPlace, BodyAlreadyInMimeStaysAsItIs) {
  SetBody(kPlainBody);
  Convert();
  ASSERT_EQ(item_->status, 0);
  const size_t parts = Scan(note_).parts.size();
  ItemDelete(note_, "$NoteHasNativeMIME", 0);
  item_ = std::make_unique<VexilRTItem>(session_.get());
  // Taken as MIME (ConnectBackend would make it rich text again).
  item_->ConnectMimeBackend(note_, "Body", 0, 0);
  // Converted into itself, a body already in MIME is its message already:
  // the call succeeds and changes nothing.
  Convert();
  EXPECT_EQ(item_->status, 0);
  EXPECT_EQ(Scan(note_).parts.size(), parts);
  EXPECT_FALSE(Has(note_, "$NoteHasNativeMIME"));
}

TEST_F(MimeInPlace, EmlOfANoteWithoutPartsIsRefused) {
  SetBody(kPlainBody);
  ASSERT_EQ(NSFNoteUpdate(note_, 0), NOERROR);
  NOTEID id = 0;
  NoteGetInfo(note_, _NOTE_ID, &id);
  char ref[16];
  std::snprintf(ref, sizeof ref, "0x%X", static_cast<unsigned>(id));
  const testing::ProgramRun run = testing::RunProgram(QVDB_BIN, {"eml", data_.File("mail.nsf"), ref});
  EXPECT_NE(run.code, 0);
  // Its Body is rich text: the message says it is not converted yet and
  // names the task that converts it.
  EXPECT_NE(run.err.find("is not converted yet: its Body is rich text, not MIME parts. The server "
                         "task nQVDelvane64 converts it"),
            std::string::npos)
      << run.err;
  EXPECT_TRUE(run.out.empty());
}

TEST_F(MimeInPlace, EmlOfTheCorpusMimeNoteAndOfTheDemoMailBox) {
  struct Source {
    std::vector<std::string> import;
    std::string note;
    std::string subject;
    std::vector<std::string> leaves;
  };
  const std::string dxl = SpamDxl();
  const std::string box =
      std::string(QV_SOURCE_DIR) + "/tests/fixtures/mailbox/mail.box.json";
  std::vector<Source> sources = {
      {{"import", box}, "00000000000000010000000000000003", "Already MIME",
       {"text/plain", "text/html"}},
  };
  if (!dxl.empty())
    sources.push_back({{"import-dxl", dxl}, "0x104",
                       "Extra 60% 0ff EVERYTHING + Lots More Summer Savings.", {"text/html"}});
  int n = 0;
  for (const Source& s : sources) {
    SCOPED_TRACE(s.import[1]);
    const std::string db = data_.File("source" + std::to_string(n) + ".nsf");
    const std::string out = data_.File("source" + std::to_string(n++) + ".eml");
    ASSERT_EQ(testing::RunQvdb({"create", db}).code, 0);
    const testing::ProgramRun imported =
        testing::RunQvdb({s.import[0], db, s.import[1]});
    ASSERT_EQ(imported.code, 0) << imported.err;
    const testing::ProgramRun run = testing::RunQvdb({"eml", db, s.note, "--out", out});
    ASSERT_EQ(run.code, 0) << run.err;
    const Parsed m = ParseMessage(out);
    ASSERT_EQ(m.code, 0) << m.error;
    EXPECT_TRUE(m.Defects().empty()) << m.json["defects"].dump();
    EXPECT_EQ(m.json["subject"], s.subject);
    EXPECT_EQ(m.LeafTypes(), s.leaves);
  }
}

}  // namespace
}  // namespace qv::mime_test

namespace qv::mime_test {
namespace {

// Every rich-text body of the corpus stored by qvdb import as a memo's
// Body, converted in place and saved: the stored note holds only MIME parts
// under Body and the header and marking items; its message (as qvdb eml
// writes it) is one Python reads without a defect whose HTML holds the
// body's text and decodes to what the file export writes for the same body.
// A body that meets a stage not built keeps its status and is not saved.
// (The stored items and the message are read in this process: two qvdb runs
// per body were most of the test's time; the tests above run qvdb eml.)
TEST_F(MimeInPlace, EveryCorpusBodyConvertedInPlaceReadsBackAsMail) {
  const std::vector<testing::CorpusRichTextItem> corpus = testing::CorpusRichText();
  if (corpus.empty()) GTEST_SKIP() << "corpus not present";
  const std::string db = data_.File("corpus.nsf");
  ASSERT_NO_FATAL_FAILURE(ImportCorpusMemos(corpus, db));

  DBHANDLE corpus_db = 0;
  ASSERT_EQ(DbOpen(db.c_str(), &corpus_db), NOERROR);
  std::vector<size_t> converted;
  std::vector<std::string> paths;  // per converted body: in place, then file export
  std::vector<std::string> texts;  // the text the body's records hold
  for (size_t i = 0; i < corpus.size(); ++i) {
    SCOPED_TRACE(corpus[i].origin);
    const UNID unid = UnidFromText(CorpusMemoUnidText(i));
    NOTEHANDLE note = NULLHANDLE;
    ASSERT_EQ(NoteOpenByUnid(corpus_db, &unid, 0, &note), NOERROR);
    NOTEID id = 0;
    NoteGetInfo(note, _NOTE_ID, &id);
    const std::string file = data_.File("f" + std::to_string(i) + ".eml");
    STATUS status = 0;
    std::string text;
    {
      VexilRTItem exported(session_.get());
      ASSERT_EQ(exported.ConnectBackend(note, "Body", 0), NOERROR);
      exported.ExportToMIME(file.c_str(), nullptr, nullptr, "HTML", "", 0, "", 0, nullptr);
      text = TextRecordsBody::Render(exported.DefineChunk("Everything"), true);
    }
    {
      VexilRTItem item(session_.get());
      ASSERT_EQ(item.ConnectBackend(note, "Body", 0), NOERROR);
      item.ConvertToMIME("Body", nullptr, nullptr, "HTML", "", 0, "", 0, nullptr);
      status = item.status;
      if (status == 0) {
        EXPECT_EQ(NSFNoteUpdate(note, 0), NOERROR);
      } else {
        EXPECT_EQ(item.ownErrorCode, 20014);
        EXPECT_FALSE(Has(note, "$NoteHasNativeMIME"));
        EXPECT_FALSE(Has(note, "$MIMETrack"));
      }
    }
    NoteClose(note);
    const std::string stored = StoredItemLines(corpus_db, id);
    if (status != 0) {  // not saved: the rich-text body is still on disk
      EXPECT_NE(stored.find("item Body type 0x0001"), std::string::npos) << stored;
      EXPECT_EQ(stored.find("$NoteHasNativeMIME"), std::string::npos);
      continue;
    }
    EXPECT_EQ(stored.find("item Body type 0x0001"), std::string::npos);
    EXPECT_NE(stored.find("item Body type 0x0019 flags 0x0003"), std::string::npos) << stored;
    for (const char* marked : {"item MIME_Version type 0x0502 flags 0x0004",
                               "item $MessageID type 0x0500 flags 0x0004", "item $NoteHasNativeMIME",
                               "item $MsgTrackFlags", "item $MIMETrack"})
      EXPECT_NE(stored.find(marked), std::string::npos) << marked;
    const std::string eml = data_.File("p" + std::to_string(i) + ".eml");
    {
      NOTEHANDLE saved = NULLHANDLE;
      ASSERT_EQ(NoteOpen(corpus_db, id, 0, &saved), NOERROR);
      char domain[256] = {};
      EnvGetText("QRVAInternetDomain", domain, sizeof domain);
      std::string message;
      const STATUS read = NoteMimeMessage(saved, "Body", domain, &message);
      NoteClose(saved);
      ASSERT_EQ(read, NOERROR);
      testing::WriteFile(eml, message);
    }
    converted.push_back(i);
    paths.push_back(eml);
    paths.push_back(file);
    texts.push_back(text);
  }
  DbClose(corpus_db);
  ASSERT_FALSE(converted.empty());

  const std::vector<Parsed> read = ParseMessages(paths);
  auto lf = [](std::string s) {
    std::string out;
    for (char c : s)
      if (c != '\r') out += c;
    while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
    while (!out.empty() && out.front() == '\n') out.erase(out.begin());
    return out;
  };
  for (size_t k = 0; k < converted.size(); ++k) {
    SCOPED_TRACE(corpus[converted[k]].origin);
    const Parsed& in_place = read[2 * k];
    const Parsed& file = read[2 * k + 1];
    ASSERT_EQ(in_place.code, 0) << in_place.error;
    EXPECT_TRUE(in_place.Defects().empty()) << in_place.json["defects"].dump();
    EXPECT_EQ(in_place.json["subject"], "Corpus body " + std::to_string(converted[k]));
    const std::string html = in_place.LeafText("text/html");
    EXPECT_EQ(lf(html), lf(texts[k]));
    EXPECT_EQ(lf(html), lf(file.LeafText("text/html")));
  }
}

}  // namespace
}  // namespace qv::mime_test

namespace qv::mime_test {
namespace {

// The headers the platform's message builds from plain mail items: Notes
// names as quoted abbreviated names with an address, non-ASCII text as
// encoded words within 76 characters a line, control characters removed.
TEST_F(MimeInPlace, MessageHeadersFromPlainMailItems) {
  SetBody(kPlainBody);
  const std::string subject = "Grüße aus Köln — " + std::string(60, 'x') + " 日本語の件名";
  SetText("Subject", testing::Lmbcs(subject + "\x07"));
  SetText("From", testing::Lmbcs("CN=Jörg Müller/OU=East/O=Acme"));
  const char* const to[] = {"anna@example.com", "CN=Bob O'Neil/O=Acme", "Carol \"C\" Smith"};
  for (const char* entry : to)
    ASSERT_EQ(ItemTextListAppend(note_, "SendTo", entry, static_cast<WORD>(std::strlen(entry)), 1),
              NOERROR);
  SetText("CopyTo", "dave@example.org");
  TIMEDATE posted;
  TIME t;
  t.year = 2024;
  t.month = 2;
  t.day = 28;
  t.hour = 13;
  t.minute = 30;
  ASSERT_EQ(TimeJoin(&t), NOERROR);
  posted = t.GM;
  ASSERT_EQ(ItemSetTime(note_, "PostedDate", &posted), NOERROR);
  Convert();
  ASSERT_EQ(item_->status, 0);

  std::string message;
  ASSERT_EQ(NoteMimeMessage(note_, "Body", "acme.example", &message), NOERROR);
  const size_t header_end = message.find("\r\n\r\n");
  ASSERT_NE(header_end, std::string::npos);
  const std::string headers = message.substr(0, header_end + 2);
  for (size_t at = 0; at < headers.size();) {
    const size_t end = headers.find("\r\n", at);
    EXPECT_LE(end - at, 76u) << headers.substr(at, end - at);
    at = end + 2;
  }
  EXPECT_EQ(headers.find('\x07'), std::string::npos);
  testing::WriteFile(data_.File("headers.eml"), message);
  const Parsed m = ParseMessage(data_.File("headers.eml"));
  ASSERT_EQ(m.code, 0) << m.error;
  EXPECT_TRUE(m.Defects().empty()) << m.json["defects"].dump();
  EXPECT_EQ(m.json["subject"], subject);
  std::map<std::string, std::string> found;
  for (const auto& h : m.json["headers"]) found[h[0].get<std::string>()] = h[1].get<std::string>();
  EXPECT_EQ(found["From"], "Jörg Müller/East/Acme <J_rg_M_ller@acme.example>");
  EXPECT_EQ(found["To"],
            "anna@example.com, Bob O'Neil/Acme <Bob_O_Neil@acme.example>, "
            "\"Carol \\\"C\\\" Smith\" <Carol__C__Smith@acme.example>");
  EXPECT_EQ(found["Cc"], "dave@example.org");
  EXPECT_EQ(found["Date"], "Wed, 28 Feb 2024 13:30:00 +0000");
  EXPECT_EQ(found["MIME-Version"], "1.0");
  EXPECT_EQ(found["Message-ID"], TextOf(note_, "$MessageID"));

  // Without an Internet domain the address is under ".invalid".
  message.clear();
  ASSERT_EQ(NoteMimeMessage(note_, "Body", "", &message), NOERROR);
  EXPECT_NE(message.find("<Bob_O_Neil@notes.invalid>"), std::string::npos);
}

// Damaged and hostile mail items: the message is still written, every
// header line ASCII, a damaged item left out with a log line naming it.
TEST_F(MimeInPlace, MessageHeadersFromDamagedMailItems) {
  SetBody(kPlainBody);
  // A plain text stored with the list type: its "CN" would be read as a
  // count of 20,035 entries.
  const std::string plain = "CN=Ada Lovelace/O=Analytical";
  ASSERT_EQ(ItemAppend(note_, 0, "SendTo", 6, TYPE_TEXT_LIST, plain.data(),
                       static_cast<DWORD>(plain.size())),
            NOERROR);
  SetText("CopyTo", testing::Lmbcs("J\u00f6rg@example.com"));
  SetText("From", testing::Lmbcs("Jörg <j\u00f6rg@example.com>"));
  Convert();
  ASSERT_EQ(item_->status, 0);

  LogCaptureBegin();
  std::string message;
  const STATUS s = NoteMimeMessage(note_, "Body", "acme.example", &message);
  const std::string log = LogCaptureText();
  LogCaptureEnd();
  ASSERT_EQ(s, NOERROR);
  const std::string headers = message.substr(0, message.find("\r\n\r\n") + 2);
  for (unsigned char c : headers) EXPECT_LT(c, 0x80) << headers;
  EXPECT_NE(log.find("item SendTo is damaged"), std::string::npos) << log;
  EXPECT_NE(log.find("not ASCII"), std::string::npos) << log;
  testing::WriteFile(data_.File("damaged.eml"), message);
  const Parsed m = ParseMessage(data_.File("damaged.eml"));
  ASSERT_EQ(m.code, 0) << m.error;
  EXPECT_TRUE(m.Defects().empty()) << m.json["defects"].dump();
  std::map<std::string, std::string> found;
  for (const auto& h : m.json["headers"]) found[h[0].get<std::string>()] = h[1].get<std::string>();
  EXPECT_EQ(found.count("To"), 0u);
  // The whole entry is the display name (Python quotes it for its specials).
  EXPECT_EQ(found["Cc"], "\"Jörg@example.com\" <unknown@acme.example>");
  EXPECT_EQ(found["From"], "\"Jörg <jörg@example.com>\" <unknown@acme.example>");
}

}  // namespace
}  // namespace qv::mime_test
