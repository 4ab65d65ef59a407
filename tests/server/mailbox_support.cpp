// The mail-box tests' helpers (mailbox_support.h), compiled once for the
// server test program rather than in each test file that includes them.
#include "mailbox_support.h"

#include "../export/mime_test_support.h"

namespace qv::mailbox_test {

// Counting from n + 1 keeps memo 0 from getting an all-zero id. UnidOf(0) is 31 zeros and a 1,
// UnidOf(9) ends in 0A. The buffer holds the 32 digits and the closing zero byte.
std::string UnidOf(size_t n) {
  char text[33];
  std::snprintf(text, sizeof text, "%032zX", n + 1);
  return text;
}

// The last two items are present with an empty text. ReadMemo's holding_items asks only whether
// such an item exists, so even an empty one left behind counts.
std::vector<json> HeldItems() {
  return {{{"name", "RoutingState"}, {"text", "HOLD"}},
          {{"name", "FailureReason"}, {"text", kQVHeldText}},
          {{"name", "QRVARoutingState"}, {"text", ""}},
          {{"name", "QRVAFailureReason"}, {"text", ""}}};
}

json Memo(size_t n, const std::string& subject, const std::vector<json>& body, bool held) {
  json items = json::array();
  items.push_back({{"name", "Form"}, {"text", "Memo"}});
  items.push_back({{"name", "Subject"}, {"text", subject}});
  items.push_back({{"name", "From"}, {"text", "CN=Anna Berg/O=Acme"}});
  items.push_back({{"name", "SendTo"}, {"textlist", {"bob@example.com"}}});
  items.push_back({{"name", "PostedDate"}, {"time", "2024-03-01T10:14:58+01:00"}});
  // Each body element becomes an item of its own, in the order given, so a memo can have several
  // Body items or none.
  for (const json& b : body) items.push_back(b);
  if (held)
    for (const json& h : HeldItems()) items.push_back(h);
  return {{"class", "document"}, {"unid", UnidOf(n)}, {"items", items}};
}

json CdTextBody(const std::string& file) { return {{"name", "Body"}, {"cdtext", file}}; }

// The range is half open: Paragraphs(2, 5) writes paragraphs 2, 3 and 4, and from >= to gives an
// empty text. Adjoining ranges can therefore be joined without a repeated paragraph.
std::string Paragraphs(int from, int to) {
  std::string text;
  for (int i = from; i < to; ++i) {
    text += "PARAGRAPH\nTEXT FontID=0x0A000001 \"Paragraph " + std::to_string(i) +
            " of a long memo: words enough to fill a line of mail and a little more.\"\n";
  }
  return text;
}

// ASSERT_EQ needs a void function and leaves only this one when it fails. The calling test goes on
// unless it checks for a fatal failure itself.
void ImportBox(const testing::TempDataDir& dir, const std::string& db,
               const json& notes) {
  const std::string file = dir.File(db + ".json");
  testing::WriteFile(file, json{{"notes", notes}}.dump());
  testing::ProgramRun r = testing::RunQvdb({"create", db});
  ASSERT_EQ(r.code, 0) << r.err;
  r = testing::RunQvdb({"import", db, file});
  ASSERT_EQ(r.code, 0) << r.err;
}

MemoState ReadMemo(DBHANDLE db, const std::string& unid_text) {
  MemoState s;
  const UNID unid = UnidFromText(unid_text);
  NOTEHANDLE note = NULLHANDLE;
  if (NoteOpenByUnid(db, &unid, 0, &note) != NOERROR) {
    NOTEID id = 0;
    // The note could not be opened, but its id may still be known. An info lookup that succeeds
    // here is taken as a deletion stub; if it fails too, both found and deleted stay false.
    s.deleted = NoteGetInfoByUnid(db, &unid, &id, nullptr, nullptr, nullptr) == NOERROR;
    return s;
  }
  s.found = true;
  ORIGINATORID oid;
  NoteGetInfo(note, _NOTE_OID, &oid);
  NoteGetInfo(note, _NOTE_ID, &s.id);
  s.sequence = oid.Sequence;
  BLOCKID item, value;
  WORD type = 0;
  DWORD length = 0;
  std::vector<std::string> spilled;
  for (STATUS st = NSFItemInfo(note, "Body", 0, &item, &type, &value, &length); st == NOERROR;
       st = NSFItemInfoNext(note, item, "Body", 0, &item, &type, &value, &length)) {
    // Type 0 means that no Body item has been seen yet. The first item sets the type and each
    // later one is compared with it.
    if (s.body_type == 0) s.body_type = type;
    s.mixed_body = s.mixed_body || type != s.body_type;
    // The stored value starts with its two-byte type word, which length counts too. Both the
    // pointer and the length leave it out, so body holds the values alone.
    const char* stored = static_cast<const char*>(MemLock(value)) + 2;
    s.body.append(stored, length - 2);
    MIME_PART part{};
    // CanonRead gets a pointer of its own to move, because the offsets below are counted from
    // stored.
    const char* cursor = stored;
    // A part that shares one of the note's own files (an attachment part)
    // keeps no body of the writer's.
    if (type == TYPE_MIME_PART && CanonRead(&cursor, CANON_MIME_PART, &part, 1) == NOERROR &&
        (part.dwFlags & kPartInAttachment) != 0 && (part.dwFlags & kPartSharedAttachment) == 0) {
      // The part's fixed structure is followed by its boundary, its headers and then its body;
      // wByteCount covers those last three. With a count of 60, a boundary of 10 and headers of
      // 30, the file name is the 20 bytes that start 40 after the structure.
      const size_t texts = CanonSize(CANON_MIME_PART) + part.wBoundaryLen + part.wHeadersLen;
      spilled.emplace_back(stored + texts, part.wByteCount - part.wBoundaryLen - part.wHeadersLen);
    }
    MemUnlock(value);
  }
  for (const std::string& name : spilled) {
    bool attached = false;
    for (const testing::FileItem& file : testing::FileItems(note)) {
      // The first file of that name is taken, and later ones of the same name are passed over, so
      // each spilled part adds at most one body.
      if (file.name != name || attached) continue;
      attached = true;
      // mkstemp writes the chosen name into this array, so each extraction needs a fresh template.
      char path[] = "/tmp/qv-spilled-XXXXXX";
      const int fd = mkstemp(path);
      EXPECT_GE(fd, 0);
      // The descriptor only served to reserve the name. The extraction is given the path and does
      // not use it.
      if (fd >= 0) close(fd);
      EXPECT_EQ(AttachExtractFile(note, file.item, path, nullptr), NOERROR) << name;
      s.spilled_bodies.push_back(testing::ReadFile(path));
      std::remove(path);
    }
    if (!attached) s.missing_attachments.push_back(name);
  }
  // The routing state whole, of any length: a hold and its release keep it.
  if (NSFItemInfo(note, "RoutingState", 0, &item, &type, &value, &length) == NOERROR) {
    s.routing_state.assign(0xFFFF, '\0');
    // The buffer is made as large as the longest text asked for, then cut to the length that
    // ItemGetText returns.
    s.routing_state.resize(ItemGetText(note, "RoutingState", s.routing_state.data(), 0xFFFF));
  } else {
    s.routing_state = "(none)";
  }
  char text[256] = {};
  s.holding_items = NSFItemInfo(note, "QRVARoutingState", 0, &item, &type, &value, &length) ==
                        NOERROR ||
                    NSFItemInfo(note, "QRVAFailureReason", 0, &item, &type, &value, &length) ==
                        NOERROR;
  text[0] = '\0';
  ItemGetText(note, "$QRVAVersion", text, sizeof text);
  s.version = text;
  NoteClose(note);
  return s;
}

// The database is opened and closed here, so the caller passes a name and not a handle. The EXPECT
// checks report a failure without leaving the function, and the closing calls are still reached.
std::string MemoMessage(const std::string& box, const std::string& unid_text) {
  DBHANDLE db = NULLHANDLE;
  EXPECT_EQ(DbOpen(box.c_str(), &db), NOERROR);
  const UNID unid = UnidFromText(unid_text);
  NOTEHANDLE note = NULLHANDLE;
  EXPECT_EQ(NoteOpenByUnid(db, &unid, 0, &note), NOERROR);
  std::string message;
  EXPECT_EQ(NoteMimeMessage(note, "Body", "acme.example", &message), NOERROR);
  NoteClose(note);
  DbClose(db);
  return message;
}

size_t CountOf(const std::string& text, const std::string& piece) {
  size_t n = 0;
  // Moving on by one character finds overlapping matches: "aa" occurs twice in "aaa". An empty
  // piece matches at each position and at the end, so "abc" gives 4.
  for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) ++n;
  return n;
}

std::string WhyNotConverted(const std::string& log, const std::string& failed) {
  const size_t at = log.find(failed);
  if (at == std::string::npos) return "";
  // end is the line break before the line that holds failed. Without one, that line is the first
  // of the log and there is no earlier line to return.
  size_t end = log.rfind('\n', at);
  size_t start = 0;
  // Each turn looks at the line that ends at end and steps back while it is a failure line. For
  // "A", "Failed to process x" and then the failed line, the first turn skips the middle line and
  // the second stops at "A". If the log's first line is a failure line too, end becomes npos and
  // the result is "".
  while (end != std::string::npos && end > 0) {
    const size_t before = log.rfind('\n', end - 1);
    start = before == std::string::npos ? 0 : before + 1;
    if (log.substr(start, end - start).find("Failed to process") == std::string::npos) break;
    end = before;
  }
  return end == std::string::npos ? "" : log.substr(start, end - start);
}

const std::vector<std::string> kUnconvertedCorpusBodies = mime_test::CorpusBodiesWithFormulaNamedPictures();

// The two pieces are searched for separately, so the text between them may differ from one graphic
// to the next.
bool PicturesWithoutPart(const std::string& reason) {
  return reason.find("the picture of the graphic at record") != std::string::npos &&
         reason.find("has no part the message can carry") != std::string::npos;
}

std::string IntegrityCheck(const std::string& file) {
  sqlite3* db = nullptr;
  std::string result = "cannot open";
  // Without the create flag a missing file is an error and is not made as an empty database, which
  // would pass the check. "cannot open" is also the answer when the statement cannot be prepared.
  if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK) {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &st, nullptr) == SQLITE_OK) {
      result.clear();
      while (sqlite3_step(st) == SQLITE_ROW)
        result += reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
    }
    // The statement has to go before the connection, since sqlite3_close refuses while one is
    // open. Both calls accept a null pointer, and a failed open can still leave a connection to
    // close.
    sqlite3_finalize(st);
  }
  sqlite3_close(db);
  return result;
}

}  // namespace qv::mailbox_test
