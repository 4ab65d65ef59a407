// Design notes: created with the items of their kind, found by name and
// alias, reset, copied under a free name, and image resources written from
// graphic records.
#include "options/design.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "LSXLsiSession.h"
#include "options/dbhelpers.h"
#include "core/errhook.h"
#include "platform/nnotes.h"
#include "records/rtnotes.h"
#include "core/globals.h"
#include "core/status_codes.h"
#include "support/testing.h"

namespace qv {
namespace {

using qv::testing::HostRoutineCapture;
using qv::testing::TempDataDir;

constexpr const char* kFormPattern = "-FQMUGXWy#i:|@0nK;g~%z^";

// Notes are created through the session and the name "design.nsf", but looked up through db_, a
// second way into the same file. data_ is a member, so it exists before SetUp runs and is
// destroyed only after TearDown has closed the database.
class DesignTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // This is global state, so a value left by an earlier test would carry over; the tests that
    // read message texts rely on it being 0.
    SuppressMessagesFlag = 0;
    session_ = new LSXLsiSession;
    ASSERT_EQ(DbCreate("design.nsf", "Design", nullptr), NOERROR);
    ASSERT_EQ(DbOpen("design.nsf", &db_), NOERROR);
    NOTEID probe = 0;
    // A lookup of a name that does not exist tells a stub from a working build. Just the
    // not-implemented status skips the test; a plain "not found" lets it run.
    if (DesignFindNote(db_, "x", NOTE_CLASS_FORM, "*", &probe) == ERR_QV_NOT_IMPLEMENTED)
      GTEST_SKIP() << "design lookup not built yet";
  }
  void TearDown() override {
    // TearDown also runs after a failed or skipped SetUp, so db_ may still be null here. The
    // database is closed before the session goes away.
    if (db_ != NULLHANDLE) DbClose(db_);
    delete session_;
  }
  // The defaults suit kinds that need no special pattern. A null server is passed on, which the
  // messages show as server ''.
  STATUS Create(const char* kind, const char* name, BOOL overwrite = 0,
                const char* pattern = "*", const char* body = "$Body") {
    return CreateDesignNote(session_, kind, nullptr, "design.nsf", name, pattern, body,
                            overwrite, "");
  }
  // Opens the design note of the class with the name (0 when none).
  NOTEHANDLE Open(const char* name, WORD note_class = NOTE_CLASS_FORM) {
    // The caller owns the returned handle and must close it. A note that is found but cannot be
    // opened counts as a test failure, while a note that is not found just gives NULLHANDLE.
    NOTEID id = 0;
    if (DesignFindNote(db_, name, note_class, "*", &id) != NOERROR) return NULLHANDLE;
    NOTEHANDLE note = NULLHANDLE;
    EXPECT_EQ(NoteOpen(db_, id, 0, &note), NOERROR);
    return note;
  }
  static std::string Text(NOTEHANDLE note, const char* item) {
    // The buffer starts zeroed and the result of the read is ignored, so a missing item and an
    // empty item both come back as "". Tests that must tell them apart also ask GetItemDataType.
    char buf[256] = {};
    ItemGetText(note, item, buf, sizeof buf);
    return buf;
  }
  static std::string Messages(const HostRoutineCapture& host) {
    std::string all;
    // The line break keeps neighbouring messages apart, so a search text cannot match across the
    // end of one and the start of the next.
    for (const auto& m : host.Messages()) all += m.text + "\n";
    return all;
  }

  TempDataDir data_;
  LSXLsiSession* session_ = nullptr;
  DBHANDLE db_ = NULLHANDLE;
};

// The steps build on each other: the note is created, checked, given extra items, refused without
// overwrite and then reset with it. by_name is kept to show that the reset works on the same note.
TEST_F(DesignTest, FormCreatedThenFoundByNameAndAlias) {
  ASSERT_EQ(Create(kDesignForm, "Memo|MyMemo", 0, kFormPattern), NOERROR);
  NOTEID by_name = 0, by_alias = 0;
  EXPECT_EQ(FindFormNote(session_, db_, "Memo", &by_name), 1);
  // The title holds "Memo|MyMemo", and the part after the bar is found as well, whatever its
  // letter case.
  EXPECT_EQ(FindFormNote(session_, db_, "mymemo", &by_alias), 1);
  EXPECT_NE(by_name, 0u);
  EXPECT_EQ(by_name, by_alias);
  EXPECT_EQ(FindFormNote(session_, db_, "Reply", nullptr), 0);
  // Forms and subforms are searched apart, so a form's name does not answer for a subform.
  EXPECT_EQ(FindSubformNote(session_, db_, "Memo", nullptr), 0);

  NOTEHANDLE note = NULLHANDLE;
  ASSERT_EQ(NoteOpen(db_, by_name, 0, &note), NOERROR);
  WORD note_class = 0;
  NoteGetInfo(note, _NOTE_CLASS, &note_class);
  EXPECT_EQ(note_class, NOTE_CLASS_FORM);
  EXPECT_EQ(Text(note, "$TITLE"), "Memo|MyMemo");
  EXPECT_EQ(Text(note, "$DesignerVersion"), "8.5.3");
  EXPECT_EQ(Text(note, "$Flags"), "");
  // Text gives "" for a missing item too, so the type check is what shows that an empty $Flags was
  // really written.
  EXPECT_EQ(GetItemDataType(note, "$Flags"), TYPE_TEXT);
  // $Info: one stored document record.
  BLOCKID item{}, value{};
  WORD type = 0;
  DWORD len = 0;
  ASSERT_EQ(NSFItemInfo(note, "$Info", 0, &item, &type, &value, &len), NOERROR);
  EXPECT_EQ(type, TYPE_COMPOSITE);
  // The value length counts the 2-byte type word in front of the record, which is also why the
  // pointer below starts 2 bytes in.
  ASSERT_EQ(len, 2u + CanonSize(CANON_CDDOCUMENT));
  const auto* p = static_cast<const BYTE*>(MemLock(value)) + 2;
  EXPECT_EQ(p[0], 0x86);
  EXPECT_EQ(p[1], CanonSize(CANON_CDDOCUMENT));
  // Stored words have their low byte first: bytes 80 00 at p[4] and p[5] give 0x80.
  EXPECT_EQ(p[2] | (p[3] << 8), 1);      // paper colour
  EXPECT_EQ(p[4] | (p[5] << 8), 0x80);   // form flags
  EXPECT_EQ(p[12] | (p[13] << 8), 1);    // paper colour (extended)
  MemUnlock(value);
  // A reset form loses its fields and stored-form items and is filled anew.
  ASSERT_EQ(ItemTextListAppend(note, "$Fields", "Field1", 0, 1), NOERROR);
  ASSERT_EQ(ItemSetText(note, "Field1", "old", MAXWORD_LEN), NOERROR);
  ASSERT_EQ(ItemSetText(note, "$Body_StoredForm", "old", MAXWORD_LEN), NOERROR);
  // The extra items must be saved and the note closed first, since Create reaches the note through
  // the database and not through this handle.
  ASSERT_EQ(NSFNoteUpdate(note, 0), NOERROR);
  NoteClose(note);

  {
    HostRoutineCapture host;
    // Refusing to overwrite is not an error status; the message is the sole sign that nothing was
    // done.
    EXPECT_EQ(Create(kDesignForm, "Memo", 0, kFormPattern), NOERROR);
    EXPECT_NE(Messages(host).find("ORSAN: Form 'Memo' already exists."), std::string::npos);
  }
  ASSERT_EQ(Create(kDesignForm, "Memo", 1, kFormPattern), NOERROR);
  NOTEID again = 0;
  EXPECT_EQ(FindFormNote(session_, db_, "Memo", &again), 1);
  // The form is reset in place and keeps its note id, unlike a replaced image resource, which gets
  // a new one.
  EXPECT_EQ(again, by_name);
  ASSERT_EQ(NoteOpen(db_, again, 0, &note), NOERROR);
  EXPECT_EQ(GetItemDataType(note, "Field1"), 0);
  EXPECT_EQ(GetItemDataType(note, "$Body_StoredForm"), 0);
  EXPECT_EQ(GetItemDataType(note, "$Info"), TYPE_COMPOSITE);
  // The title is taken from the new call, so overwriting with "Memo" drops the alias "MyMemo".
  EXPECT_EQ(Text(note, "$TITLE"), "Memo");
  NoteClose(note);
}

TEST_F(DesignTest, KindsGetTheirItems) {
  struct Case {
    const char* kind;
    const char* name;
    const char* flags;
    const char* flags_ext;  // "" : none
    const char* mime;       // "" : none
    const char* file_name;  // $ImageNames / $FileNames, "" : none
    bool info;
    const char* version;
  } cases[] = {
      {kDesignSubform, "Sub1", "CUA3", "", "", "", true, "8.5.3"},
      {kDesignPage, "Home", "C34WQ", "", "", "", true, "8.5.3"},
      {kDesignImageResource, "img/Logo.PNG", "34CiQ", "D", "image/png", "Logo.PNG", false,
       "8.5.3"},
      {kDesignImageResource, "photo.jpeg", "34CiQ", "D", "image/jpeg", "photo.jpeg", false,
       "8.5.3"},
      {kDesignImageResource, "icon.bmp", "34CiQ", "D", "", "icon.bmp", false, "8.5.3"},
      {kDesignFileResource, "styles\\site.css", "D34C=Q", "D", "", "site.css", false, "6"},
      {kDesignFileResource, "index.HTML", "345Cg>Q", "D", "text/html", "index.HTML", false, "6"},
      {kDesignFileResource, "readme.txt", "345CgQ", "D", "text/plain", "readme.txt", false, "6"},
      {kDesignFileResource, "lib.js", "345CgQ", "D", "", "lib.js", false, "6"},
  };
  // Elements are found by their full name, but the file name item keeps just the part after the
  // last slash or backslash: "img/Logo.PNG" gives "Logo.PNG". The MIME type follows the extension
  // in any letter case, so "index.HTML" gives text/html, while .bmp, .css and .js get no
  // $MimeType. Open uses the form class for all of these kinds.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(Create(c.kind, c.name), NOERROR);
    NOTEHANDLE note = Open(c.name);
    ASSERT_NE(note, NULLHANDLE);
    EXPECT_EQ(Text(note, "$Flags"), c.flags);
    EXPECT_EQ(Text(note, "$FlagsExt"), c.flags_ext);
    EXPECT_EQ(Text(note, "$MimeType"), c.mime);
    // An unknown type must leave the item out altogether, not write it empty.
    EXPECT_EQ(GetItemDataType(note, "$MimeType") != 0, c.mime[0] != '\0');
    EXPECT_EQ(Text(note, "$DesignerVersion"), c.version);
    EXPECT_EQ(GetItemDataType(note, "$Info") != 0, c.info);
    const bool image = std::strcmp(c.kind, kDesignImageResource) == 0;
    const bool file = std::strcmp(c.kind, kDesignFileResource) == 0;
    if (image) {
      EXPECT_EQ(Text(note, image ? "$ImageNames" : "$FileNames"), c.file_name);
      double wide = 0;
      EXPECT_TRUE(ItemGetNumber(note, "$ImagesWide", &wide));
      EXPECT_EQ(wide, 1.0);
    }
    if (file) {
      EXPECT_EQ(Text(note, "$FileNames"), c.file_name);
    }
    EXPECT_EQ(GetItemDataType(note, "$FileModDT") != 0, image || file);
    NoteClose(note);
  }

  // A shared field is a field-class note, found by the shared-field finder.
  ASSERT_EQ(Create(kDesignSharedField, "Shared1"), NOERROR);
  EXPECT_EQ(FindSharedFieldNote(session_, db_, "Shared1", nullptr), 1);
  NOTEHANDLE field = Open("Shared1", NOTE_CLASS_FIELD);
  ASSERT_NE(field, NULLHANDLE);
  WORD note_class = 0;
  NoteGetInfo(field, _NOTE_CLASS, &note_class);
  EXPECT_EQ(note_class, NOTE_CLASS_FIELD);
  NoteClose(field);

  // An unknown kind is refused with a status and leaves no note behind.
  EXPECT_EQ(Create("Frameset", "F1"), kStatusNoInput);
  EXPECT_EQ(Open("F1"), NULLHANDLE);

  // Overwriting a page only deletes its body item.
  NOTEHANDLE page = Open("Home");
  ASSERT_EQ(ItemSetText(page, "$Body", "body", MAXWORD_LEN), NOERROR);
  ASSERT_EQ(ItemSetText(page, "Keep", "kept", MAXWORD_LEN), NOERROR);
  ASSERT_EQ(NSFNoteUpdate(page, 0), NOERROR);
  NoteClose(page);
  // A page keeps its other items when overwritten, whereas a form loses the fields listed in
  // $Fields.
  ASSERT_EQ(Create(kDesignPage, "Home", 1, "(+-*W"), NOERROR);
  page = Open("Home");
  EXPECT_EQ(GetItemDataType(page, "$Body"), 0);
  EXPECT_EQ(Text(page, "Keep"), "kept");
  NoteClose(page);
}

TEST_F(DesignTest, UnreachableDatabaseAndMissingElements) {
  HostRoutineCapture host;
  // A database that cannot be opened still gives NOERROR from CreateDesignNote; the failure shows
  // in the message text checked below.
  EXPECT_EQ(CreateDesignNote(session_, kDesignForm, nullptr, "missing.nsf", "F", "*", "$Body", 0,
                             ""),
            NOERROR);
  // The handles start with made-up values other than null, so the checks below prove that a failed
  // search sets both to NULLHANDLE.
  DBHANDLE db = 5;
  NOTEHANDLE note = 6;
  EXPECT_NE(FindDesignElement(session_, nullptr, "design.nsf", 0, "Nothing", "*", nullptr, &db,
                              &note, 0, 0, nullptr),
            NOERROR);
  EXPECT_EQ(db, NULLHANDLE);
  EXPECT_EQ(note, NULLHANDLE);
  // With no name given, the search goes by note id, and this id is not in the new database. It
  // reports a different message from a failed search by name.
  EXPECT_NE(FindDesignElementInDb(session_, db_, 0x7FFF0, nullptr, "*", nullptr, &note, 0, 0,
                                  nullptr),
            NOERROR);
  const std::string texts = Messages(host);
  EXPECT_NE(texts.find("ORSAN: Database 'missing.nsf' on server '' could not be accessed."),
            std::string::npos);
  EXPECT_NE(texts.find("ORSAN: Unable to find design element 'Nothing'."), std::string::npos);
  EXPECT_NE(texts.find("ORSAN: Unable to find note using NoteID."), std::string::npos);
}

TEST_F(DesignTest, CopiesTakeAFreeNameAndAVisibilityLetter) {
  ASSERT_EQ(Create(kDesignSubform, "Sub"), NOERROR);
  ASSERT_EQ(Create(kDesignSubform, "Sub1"), NOERROR);
  struct Case {
    const char* options;
    const char* title;
    const char* flags;
  } cases[] = {
      {nullptr, "Sub2", "CUA3n"},  // "Sub" and "Sub1" exist
      {"DesignToHTML=Yes HideFromNotes=Yes", "Sub", "CUA3w"},
      {"DesignToHTML=Yes HideFromWeb=Yes", "Sub", "CUA3n"},
      {"DesignToHTML=Yes", "Sub", "CUA3"},
      {"DesignToHTML=No HideFromNotes=Yes", "Sub2", "CUA3n"},
  };
  // Without options the copy takes the first free name, "Sub2", and the letter n. DesignToHTML=Yes
  // keeps the name "Sub" even though it is taken, and the letter then depends on what is hidden: w
  // for Notes, n for the web, none otherwise. With DesignToHTML=No, HideFromNotes has no effect
  // and the result is that of no options.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options ? c.options : "(none)");
    // The options reach FindDesignElement through the session's globals and not as an argument, so
    // they are cleared again after the loop.
    session_->globals->currentOperationOptions = c.options;
    DBHANDLE db = NULLHANDLE;
    NOTEHANDLE copy = NULLHANDLE;
    ASSERT_EQ(FindDesignElement(session_, nullptr, "design.nsf", 0, "Sub", "(+U-40n*", "Sub",
                                &db, &copy, 0, 0, nullptr),
              NOERROR);
    EXPECT_EQ(Text(copy, "$TITLE"), c.title);
    EXPECT_EQ(Text(copy, "$$ScriptName"), c.title);
    EXPECT_EQ(Text(copy, "$Flags"), c.flags);
    // The id starts at 1 so that a 0 must have come from NoteGetInfo. As the copy is not yet
    // stored, it takes no name, and the last case can get "Sub2" again.
    NOTEID id = 1;
    NoteGetInfo(copy, _NOTE_ID, &id);
    EXPECT_EQ(id, 0u);  // saved as a new note
    CloseNoteAndDatabase(db, copy);
  }
  session_->globals->currentOperationOptions = nullptr;
}

// Byte helpers for stored records.
void PutU16(std::vector<BYTE>& b, unsigned v) {
  // Low byte first: 10000 is 0x2710 and is written as 10 27.
  b.push_back(static_cast<BYTE>(v & 0xFF));
  b.push_back(static_cast<BYTE>(v >> 8));
}
void PutU32(std::vector<BYTE>& b, unsigned v) {
  PutU16(b, v & 0xFFFF);
  PutU16(b, v >> 16);
}
// A stored long-header record: signature byte, 0, DWORD length, body.
std::vector<BYTE> LongRecord(BYTE signature, const std::vector<BYTE>& body) {
  std::vector<BYTE> r = {signature, 0};
  // The length includes the 6 header bytes, so a segment body of 10,004 bytes is stored with
  // length 10,010.
  PutU32(r, static_cast<unsigned>(6 + body.size()));
  r.insert(r.end(), body.begin(), body.end());
  return r;
}

TEST_F(DesignTest, ImageResourcesFromGraphicRecords) {
  // A graphic of 100 x 50 with resizing, an image header and 6 segments of
  // 10,000 bytes: more than one $ImageData item holds.
  std::vector<BYTE> g;
  PutU16(g, 100);
  PutU16(g, 50);
  // The filler bytes differ and none is 0, so clearing or moving too many bytes of the graphic
  // would show in the comparison.
  for (int i = 0; i < 12; ++i) g.push_back(static_cast<BYTE>(i + 1));
  PutU16(g, 1);  // resized
  g.push_back(1);
  g.push_back(0);
  PutU16(g, 0);
  std::vector<BYTE> h;
  PutU16(h, 1);
  PutU16(h, 100);
  PutU16(h, 50);
  // The header must agree with what follows: 60,000 bytes of data in 6 segments of 10,000.
  PutU32(h, 60000);
  PutU32(h, 6);
  PutU32(h, 0);
  PutU32(h, 0);
  std::vector<std::vector<BYTE>> stored = {LongRecord(0x99, g), LongRecord(0x7D, h)};
  for (int s = 0; s < 6; ++s) {
    std::vector<BYTE> seg;
    PutU16(seg, 10000);
    PutU16(seg, 10000);
    // Each segment is filled with its own index, so a lost or swapped segment changes the joined
    // bytes.
    seg.insert(seg.end(), 10000, static_cast<BYTE>(s));
    stored.push_back(LongRecord(0x7C, seg));
  }
  std::vector<std::vector<char>> host_data(stored.size());
  // The nodes point at each other and into host_data, so both vectors get their final size before
  // any pointer is taken.
  std::vector<RTRecordNode> nodes(stored.size() + 1);
  for (std::size_t i = 0; i < stored.size(); ++i) {
    // The host form of a record may be longer than the stored one, hence the spare room; host_len
    // gives the length really used.
    host_data[i].resize(stored[i].size() + 64);
    DWORD host_len = 0;
    ASSERT_EQ(CanonRecordToHost(stored[i].data(), stored[i].size(), host_data[i].data(),
                                host_data[i].size(), &host_len),
              NOERROR);
    nodes[i].signature = stored[i][0];
    nodes[i].length = host_len;
    nodes[i].data = host_data[i].data();
    nodes[i].next = &nodes[i + 1];
  }
  nodes[stored.size()].signature = 0x81;  // a paragraph ends the run
  nodes[stored.size()].length = 2;
  char paragraph[2] = {static_cast<char>(0x81), 2};
  nodes[stored.size()].data = paragraph;

  // The run must begin with the graphic record, so starting at the image header is refused. Had
  // that call left a note, the next one, which does not replace, would have kept it.
  EXPECT_EQ(WriteImageResourceItems("pic.gif", &nodes[1], db_, 0), kStatusBadArgument);
  ASSERT_EQ(WriteImageResourceItems("pic.gif", &nodes[0], db_, 0), NOERROR);
  NOTEID id = 0;
  // A command after "?" or "!" is not part of the name, so both forms find "pic.gif".
  ASSERT_EQ(FindImageResourceNote(session_, db_, "pic.gif?OpenImageResource", &id, nullptr,
                                  nullptr),
            1);
  EXPECT_EQ(FindImageResourceNote(session_, db_, "pic.gif!Open", nullptr, nullptr, nullptr), 1);
  NOTEHANDLE note = NULLHANDLE;
  ASSERT_EQ(NoteOpen(db_, id, 0, &note), NOERROR);
  EXPECT_EQ(Text(note, "$Flags"), "34CiQP");
  EXPECT_EQ(Text(note, "$ImageNames"), "pic.gif");
  // The items hold the stored records in order, the graphic's destination
  // size and resize word cleared, none over the item limit.
  std::vector<BYTE> expected;
  for (const auto& r : stored) expected.insert(expected.end(), r.begin(), r.end());
  // Offsets count from the start of the graphic record: 6 header bytes, then width and height at 6
  // to 9, 12 filler bytes at 10 to 21, and the resize word at 22.
  std::memset(&expected[6], 0, 4);
  std::memset(&expected[22], 0, 2);
  std::vector<BYTE> joined;
  int items = 0;
  BLOCKID item{}, value{};
  WORD type = 0;
  DWORD len = 0;
  for (STATUS s = NSFItemInfo(note, "$ImageData", 0, &item, &type, &value, &len); s == NOERROR;
       s = NSFItemInfoNext(note, item, "$ImageData", 0, &item, &type, &value, &len)) {
    ++items;
    EXPECT_EQ(type, TYPE_COMPOSITE);
    // The limit applies to the record bytes without the type word. Here 28 + 28 + 6 * 10,010 =
    // 60,116 bytes are shared between two items.
    EXPECT_LE(len - 2, kImageDataItemLimit);
    const auto* p = static_cast<const BYTE*>(MemLock(value));
    joined.insert(joined.end(), p + 2, p + len);
    MemUnlock(value);
  }
  EXPECT_EQ(items, 2);
  EXPECT_EQ(joined, expected);
  NoteClose(note);

  // Kept unless replaced.
  ASSERT_EQ(WriteImageResourceItems("pic.gif", &nodes[0], db_, 0), NOERROR);
  NOTEID same = 0;
  FindImageResourceNote(session_, db_, "pic.gif", &same, nullptr, nullptr);
  EXPECT_EQ(same, id);
  ASSERT_EQ(WriteImageResourceItems("pic.gif", &nodes[0], db_, 1), NOERROR);
  NOTEID replaced = 0;
  FindImageResourceNote(session_, db_, "pic.gif", &replaced, nullptr, nullptr);
  EXPECT_NE(replaced, id);
}

}  // namespace
}  // namespace qv
