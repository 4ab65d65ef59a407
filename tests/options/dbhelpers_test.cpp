// Database and note helpers: opening by name, server path, replica id and
// universal id; number lists; $Links references; id texts; stored-form
// items; character-set names; directory paths.
#include "options/dbhelpers.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "VexilCollection.h"
#include "LSXLsiSession.h"
#include "core/errhook.h"
#include "platform/nnotes.h"
#include "core/status_codes.h"
#include "support/testing.h"

namespace qv {
namespace {

using qv::testing::HostRoutineCapture;
using qv::testing::LogCapture;
using qv::testing::TempDataDir;

// Gives each test its own data directory, a session, the database helpers/a.nsf and an open note
// that has not been saved. The tests add items to that note, call a helper, then read the items
// back or check the status. Message texts are gathered by a HostRoutineCapture that a test creates
// before the calls it watches. The ServerName line makes Mail1/Acme the local server, which the
// opening tests depend on.
class DbHelpers : public ::testing::Test {
 protected:
  DbHelpers() : data_({"ServerName=CN=Mail1/O=Acme"}) {}
  void SetUp() override {
    // This global flag outlives a test, and a value of 1 would silence the messages that several
    // tests search for.
    SuppressMessagesFlag = 0;
    session_ = new LSXLsiSession;
    ASSERT_EQ(DbCreate("helpers/a.nsf", "A", nullptr), NOERROR);
    ASSERT_EQ(DbOpen("helpers/a.nsf", &db_), NOERROR);
    ASSERT_EQ(NoteCreate(db_, &note_), NOERROR);
  }
  void TearDown() override {
    // TearDown also runs after a failed ASSERT in SetUp, so either handle may still be null. The
    // note is closed before the database that holds it.
    if (note_ != NULLHANDLE) NoteClose(note_);
    if (db_ != NULLHANDLE) DbClose(db_);
    delete session_;
  }
  // Joins the captured messages into one string, so the tests can search for a text without
  // depending on its position or on how many messages came.
  static std::string Texts(const HostRoutineCapture& host) {
    std::string all;
    for (const auto& m : host.Messages()) all += m.text + "\n";
    return all;
  }
  // Reads a number list straight from the item's stored bytes, not through the helpers under test.
  // A missing item gives an empty vector, and type and flags are filled only when asked for.
  std::vector<double> Numbers(const char* name, WORD* type = nullptr, WORD* flags = nullptr) {
    BLOCKID item{}, value{};
    WORD t = 0;
    DWORD len = 0;
    std::vector<double> out;
    if (NSFItemInfo(note_, name, 0, &item, &t, &value, &len) != NOERROR) return out;
    if (type) *type = t;
    if (flags) ItemDescribe(note_, item, flags);
    // The block opens with a two-byte type, then the list count at offset 2, low byte first, and a
    // second count at offset 4. The doubles start at offset 6, so entry 1 is at offset 14.
    const auto* p = static_cast<const BYTE*>(MemLock(value));
    const WORD n = static_cast<WORD>(p[2] | (p[3] << 8));
    for (WORD i = 0; i < n; ++i) {
      double d;
      // Offset 6 is not aligned for a double, so the bytes are copied instead of read through a
      // pointer.
      std::memcpy(&d, p + 6 + 8 * i, 8);
      out.push_back(d);
    }
    MemUnlock(value);
    return out;
  }

  // Declared first and so destroyed last: the directory outlasts the handles and the session,
  // which TearDown closes.
  TempDataDir data_;
  LSXLsiSession* session_ = nullptr;
  DBHANDLE db_ = NULLHANDLE;
  NOTEHANDLE note_ = NULLHANDLE;
};

// A null, empty or blank-led server name and the server's own name all lead to the same local
// file, and the canonical path has forward slashes even when a backslash was passed.
TEST_F(DbHelpers, OpensByNameServerPathAndReplicaId) {
  struct Case {
    const char* server;
    const char* path;
  } cases[] = {{nullptr, "helpers/a.nsf"},
               {"", "helpers\\a.nsf"},
               {" elsewhere", "helpers/a.nsf"},  // a leading blank: local
               {"Mail1/Acme", "helpers/a.nsf"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    DBHANDLE db = NULLHANDLE;
    ASSERT_EQ(OpenDatabaseByName(session_, c.server, c.path, &db), NOERROR);
    char canonical[MAXPATH];
    DbGetPath(db, canonical, nullptr);
    EXPECT_STREQ(canonical, "helpers/a.nsf");
    DbClose(db);
  }

  DBREPLICAINFO rep;
  ASSERT_EQ(DbGetReplicaInfo(db_, &rep), NOERROR);
  char text[17];
  // The text form puts Innards[1] first, then Innards[0], eight digits each; 16 digits and the
  // terminator fill the 17 bytes.
  std::snprintf(text, sizeof text, "%08X%08X", rep.ID.Innards[1], rep.ID.Innards[0]);
  TIMEDATE parsed;
  ASSERT_EQ(ParseReplicaIdText(&parsed, text, 0, 0), 1);
  char path[MAXPATH] = {};
  ASSERT_EQ(LocateDatabaseByReplicaId(session_, &parsed, path), NOERROR);
  EXPECT_STREQ(path, "helpers/a.nsf");
  DBHANDLE db = NULLHANDLE;
  // The located path is relative to the data directory and must work unchanged as input to
  // OpenDatabaseByName.
  ASSERT_EQ(OpenDatabaseByName(session_, nullptr, path, &db), NOERROR);
  DbClose(db);

  // No database carries the id: the fallback file name and the failure.
  TIMEDATE unknown;
  // Each half is padded to eight digits after two underscores: 0x12AB and 0xCD become 000012AB and
  // 000000CD.
  unknown.Innards[1] = 0x12AB;
  unknown.Innards[0] = 0xCD;
  EXPECT_NE(LocateDatabaseByReplicaId(session_, &unknown, path), NOERROR);
  EXPECT_STREQ(path, "__000012AB000000CD.nsf");
  // A null id fails with a status of its own, without a search for a matching database.
  EXPECT_EQ(LocateDatabaseByReplicaId(session_, nullptr, path), kStatusGenericFailure);
}

// Each kind of failed open has a status and a message. The texts are searched together at the end,
// so their order is not checked.
TEST_F(DbHelpers, FailedOpensReportTheirTexts) {
  HostRoutineCapture host;
  DBHANDLE db = NULLHANDLE;
  EXPECT_EQ(OpenDatabaseByName(session_, nullptr, "", &db), kStatusBadArgument);
  EXPECT_EQ(OpenDatabaseByName(session_, nullptr, nullptr, &db), kStatusBadArgument);
  const STATUS missing = OpenDatabaseByName(session_, nullptr, "helpers/missing.nsf", &db);
  EXPECT_EQ(missing, ERR_NOEXIST);
  char expected[512];
  StatusGetText(0, missing, expected, sizeof expected);
  // The session keeps the status text of the failed open, so it is compared here, before the opens
  // below fail in their turn.
  EXPECT_STREQ(session_->notesErrorText, expected);
  // The file exists locally, but a server other than the configured one must not fall back to it.
  EXPECT_NE(OpenDatabaseByName(session_, "Other/Acme", "helpers/a.nsf", &db), NOERROR);
  // A name of 300 characters is refused as a bad argument, not cut to fit and then looked up.
  EXPECT_EQ(OpenDatabaseByName(session_, "Mail1/Acme", std::string(300, 'x').c_str(), &db),
            kStatusBadArgument);
  const std::string texts = Texts(host);
  EXPECT_NE(texts.find("ORSAN: Invalid database name"), std::string::npos);
  EXPECT_NE(texts.find("ORSAN: Unable to open database."), std::string::npos);
  EXPECT_NE(texts.find("ORSAN: Invalid server-database name"), std::string::npos);
}

TEST_F(DbHelpers, OpensANoteByUniversalId) {
  ASSERT_EQ(ItemSetText(note_, "Subject", "by unid", MAXWORD_LEN), NOERROR);
  // The note must be saved first, since OpenNoteByUNID looks it up through a database handle of
  // its own.
  ASSERT_EQ(NSFNoteUpdate(note_, 0), NOERROR);
  ORIGINATORID oid;
  NoteGetInfo(note_, _NOTE_OID, &oid);
  char text[33];
  // The 32 digits run File then Note, and within each the high half, Innards[1], comes before
  // Innards[0].
  std::snprintf(text, sizeof text, "%08X%08X%08X%08X", oid.File.Innards[1], oid.File.Innards[0],
                oid.Note.Innards[1], oid.Note.Innards[0]);
  UNID unid;
  ASSERT_EQ(ParseUNIDText(&unid, text, 0, 0), 1);
  // A universal id is the leading part of the originator id, so comparing only sizeof unid bytes
  // is enough.
  EXPECT_EQ(std::memcmp(&unid, &oid, sizeof unid), 0);

  DBHANDLE db = NULLHANDLE;
  NOTEHANDLE note = NULLHANDLE;
  ASSERT_EQ(OpenNoteByUNID(session_, nullptr, "helpers/a.nsf", &unid, &db, &note, 0, 1, nullptr),
            NOERROR);
  char subject[32];
  ItemGetText(note, "Subject", subject, sizeof subject);
  EXPECT_STREQ(subject, "by unid");
  // A successful open hands both handles to the caller, and this one call gives both back.
  EXPECT_EQ(CloseNoteAndDatabase(db, note), NOERROR);

  HostRoutineCapture host;
  // Flipping one bit gives a well-formed id that no note in this database has.
  unid.Note.Innards[0] ^= 1;
  // The made-up handles prove that a failed open resets both outputs; a caller that closes them
  // afterwards must not be left with stale values.
  db = 7;
  note = 9;
  EXPECT_NE(OpenNoteByUNID(session_, nullptr, "helpers/a.nsf", &unid, &db, &note, 0, 0, nullptr),
            NOERROR);
  EXPECT_EQ(db, NULLHANDLE);
  EXPECT_EQ(note, NULLHANDLE);
  EXPECT_NE(Texts(host).find("ORSAN: Unable to find note using Universal ID."),
            std::string::npos);
}

// Parsing is strict about length: exactly 32 hexadecimal digits in either case. An empty or null
// text and the word *none* pass only when their own switch is on, and then give a zero id.
TEST_F(DbHelpers, IdTexts) {
  struct Case {
    const char* text;
    BOOL allow_empty, allow_none;
    int result;
    bool zero;
  } cases[] = {
      {"0123456789abcdefFEDCBA9876543210", 0, 0, 1, false},
      {"*none*", 0, 1, 1, true},  // any case, with the asterisks
      {"*NONE*", 0, 1, 1, true},
      {"*none*", 0, 0, 0, false},  // not 32 hexadecimal digits
      {"none", 0, 1, 0, false},    // the asterisks belong to the word
      {"", 1, 0, 1, true},
      {"", 0, 1, 0, false},
      {nullptr, 1, 0, 1, true},
      {"0123456789abcdefFEDCBA987654321", 0, 0, 0, false},    // 31 digits
      {"0123456789abcdefFEDCBA98765432100", 0, 0, 0, false},  // 33 digits
      {"0123456789abcdefFEDCBA98765432g0", 0, 0, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text ? c.text : "(null)");
    UNID u;
    // The pattern fills all four words, so a zero result has to be written by the parser.
    u.File.Innards[0] = u.File.Innards[1] = u.Note.Innards[0] = u.Note.Innards[1] = 0x5A5A5A5A;
    ASSERT_EQ(ParseUNIDText(&u, c.text, c.allow_empty, c.allow_none), c.result);
    if (c.zero) {
      EXPECT_EQ(u.File.Innards[0] | u.File.Innards[1] | u.Note.Innards[0] | u.Note.Innards[1],
                0u);
    }
  }
  // Distinct digits show where each group of eight lands: the first goes to File.Innards[1] and
  // the last to Note.Innards[0].
  UNID u;
  ASSERT_EQ(ParseUNIDText(&u, "0123456789abcdefFEDCBA9876543210", 0, 0), 1);
  EXPECT_EQ(u.File.Innards[1], 0x01234567u);
  EXPECT_EQ(u.File.Innards[0], 0x89ABCDEFu);
  EXPECT_EQ(u.Note.Innards[1], 0xFEDCBA98u);
  EXPECT_EQ(u.Note.Innards[0], 0x76543210u);
  // A null output is refused even though the empty text is allowed here.
  EXPECT_EQ(ParseUNIDText(nullptr, "", 1, 1), 0);

  // A replica id follows the same rules with 16 digits; the 15-digit text below is refused.
  TIMEDATE r;
  EXPECT_EQ(ParseReplicaIdText(&r, "85257EF7006D0765", 0, 0), 1);
  EXPECT_EQ(r.Innards[1], 0x85257EF7u);
  EXPECT_EQ(r.Innards[0], 0x006D0765u);
  EXPECT_EQ(ParseReplicaIdText(&r, "85257EF7006D076", 0, 0), 0);
  EXPECT_EQ(ParseReplicaIdText(&r, "*None*", 0, 1), 1);
  EXPECT_EQ(r.Innards[0] | r.Innards[1], 0u);
}

// Matching ignores case and some punctuation, so utf8 and UTF-8 agree. An unknown, empty or null
// name gives back the caller's default, as does 125, which is too short where 1252 is accepted.
// Recognised names are given default 0, so their id cannot be the default coming back.
TEST_F(DbHelpers, CharsetNames) {
  struct Case {
    const char* name;
    WORD default_id;
    WORD id;
  } cases[] = {{"utf8", 0, 171},         {"UTF-8", 0, 171},       {"KS_C_5601", 0, 3303},
               {"windows-1251", 0, 81},  {"windows-1252", 0, 82}, {"cp1250", 0, 80},
               {"x-unknown", 7, 7},      {"", 9, 9},              {nullptr, 9, 9},
               {"IBMCP813", 0, 38},      {"iso88597", 0, 38},     {"latin1", 0, 32},
               {"LMBCS", 0, 256},        {"BASE64", 0, 3299},     {"TCVN3", 0, 3338},
               {"ISCII", 0, 3358},       {"1252", 0, 82},          // four characters
               {"125", 5, 5},            {"windows-1255", 0, 85}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name ? c.name : "(null)");
    EXPECT_EQ(CharsetIdFromName(c.name, c.default_id), c.id);
  }
}

// The last argument allows duplicates. With 0, a number already in the list counts as success and
// changes nothing; with 1, the second 5 is added and the list becomes 1, 5, 5.
TEST_F(DbHelpers, NumberLists) {
  ASSERT_EQ(AppendNumberToItem(session_, note_, "N", 1, 0), NOERROR);
  ASSERT_EQ(AppendNumberToItem(session_, note_, "N", 5, 0), NOERROR);
  EXPECT_EQ(AppendNumberToItem(session_, note_, "N", 5, 0), NOERROR);
  EXPECT_EQ(Numbers("N"), (std::vector<double>{1, 5}));
  EXPECT_EQ(AppendNumberToItem(session_, note_, "N", 5, 1), NOERROR);
  WORD type = 0;
  EXPECT_EQ(Numbers("N", &type), (std::vector<double>{1, 5, 5}));
  EXPECT_EQ(type, TYPE_NUMBER_RANGE);

  // A text item becomes a one-entry list; a single number is kept first.
  ASSERT_EQ(ItemSetText(note_, "T", "text", MAXWORD_LEN), NOERROR);
  ASSERT_EQ(AppendNumberToItem(session_, note_, "T", 2.5, 0), NOERROR);
  EXPECT_EQ(Numbers("T"), (std::vector<double>{2.5}));
  // A plain number is turned into a list with its old value in front, so 3 and then 4 reads as 3,
  // 4.
  ASSERT_EQ(ItemSetNumber(note_, "S", 3), NOERROR);
  ASSERT_EQ(AppendNumberToItem(session_, note_, "S", 4, 0), NOERROR);
  EXPECT_EQ(Numbers("S"), (std::vector<double>{3, 4}));

  // A null note and a null item name each have their own failure status.
  EXPECT_EQ(AppendNumberToItem(session_, NULLHANDLE, "N", 1, 0), 5051);
  EXPECT_EQ(AppendNumberToItem(session_, note_, nullptr, 1, 0), kStatusNoRecord);
}

// The value takes 4 + 8n bytes. Growing 4086 entries to 4087 gives 32700 bytes and keeps the
// summary flag; one entry more, 32708 bytes, loses it. 8167 entries, 65340 bytes, is the longest
// list allowed.
TEST_F(DbHelpers, NumberListLimitsAndSummaryFlag) {
  // A list of n entries built directly, then one more appended.
  auto build = [&](const char* name, WORD n) {
    // Bytes 2 and 3, the second count, stay zero, so the value is a list of single numbers with no
    // ranges.
    std::vector<BYTE> v(4 + 8u * n);
    v[0] = static_cast<BYTE>(n & 0xFF);
    v[1] = static_cast<BYTE>(n >> 8);
    for (WORD i = 0; i < n; ++i) {
      const double d = i;
      std::memcpy(&v[4 + 8u * i], &d, 8);
    }
    // The item is added with no flags, so a summary flag seen later was set by the append under
    // test.
    ASSERT_EQ(ItemAppend(note_, 0, name, 0, TYPE_NUMBER_RANGE, v.data(),
                         static_cast<DWORD>(v.size())),
              NOERROR);
  };
  struct Case {
    WORD before;
    STATUS status;
    bool summary;
  } cases[] = {{4086, NOERROR, true}, {4087, NOERROR, false}, {8166, NOERROR, false},
               {8167, kStatusListFull, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.before);
    const std::string name = std::string("L").append(std::to_string(c.before));
    build(name.c_str(), c.before);
    // The existing entries run from 0 to n - 1, so 99999 is never a duplicate and the append has
    // to try to grow the list.
    EXPECT_EQ(AppendNumberToItem(session_, note_, name.c_str(), 99999, 0), c.status);
    WORD flags = 0;
    const std::vector<double> after = Numbers(name.c_str(), nullptr, &flags);
    if (c.status == NOERROR) {
      ASSERT_EQ(after.size(), c.before + 1u);
      EXPECT_EQ(after.back(), 99999);
      EXPECT_EQ((flags & ITEM_SUMMARY) != 0, c.summary);
    } else {
      EXPECT_EQ(after.size(), c.before);  // left as it was
    }
  }
}

// A null note simply has no items of the type. GetItemDataType gives 0 for an absent item, which
// the form test below uses as its sign that an item is gone.
TEST_F(DbHelpers, NoteHasItemTypeLooksAtEveryItem) {
  EXPECT_EQ(NoteHasItemType(NULLHANDLE, TYPE_TEXT), 0);
  ASSERT_EQ(ItemSetText(note_, "First", "x", MAXWORD_LEN), NOERROR);
  ASSERT_EQ(ItemSetText(note_, "Second", "y", MAXWORD_LEN), NOERROR);
  ASSERT_EQ(ItemSetNumber(note_, "Third", 1), NOERROR);
  EXPECT_EQ(NoteHasItemType(note_, TYPE_TEXT), 1);
  EXPECT_EQ(NoteHasItemType(note_, TYPE_NUMBER), 1);  // not the first item
  EXPECT_EQ(NoteHasItemType(note_, TYPE_COMPOSITE), 0);
  EXPECT_EQ(GetItemDataType(note_, "Third"), TYPE_NUMBER);
  EXPECT_EQ(GetItemDataType(note_, "Absent"), 0);
}

// A $Links-style value: count, then 40-byte entries whose first byte is tag+i.
std::vector<BYTE> LinkValue(WORD count, BYTE tag) {
  std::vector<BYTE> v(2 + 40u * count);
  // Only the low byte of the count is set and the high byte stays zero, which is enough for counts
  // up to 255.
  v[0] = static_cast<BYTE>(count);
  for (WORD i = 0; i < count; ++i) std::memset(&v[2 + 40u * i], tag + i, 40);
  return v;
}

// The index runs on through items of the same name. With 2 entries and then 4, index 3 is entry 1
// of the second item, tag 0x21, and index 5 is its last, 0x23.
TEST_F(DbHelpers, LinksReferencesCountAcrossItems) {
  const std::vector<BYTE> a = LinkValue(2, 0x10), b = LinkValue(4, 0x20), f = LinkValue(3, 0x40);
  ASSERT_EQ(ItemAppend(note_, 0, "$Links", 0, TYPE_NOTEREF_LIST, a.data(), a.size()), NOERROR);
  ASSERT_EQ(ItemAppend(note_, 0, "$Links", 0, TYPE_NOTEREF_LIST, b.data(), b.size()), NOERROR);
  ASSERT_EQ(ItemAppend(note_, 0, "$FormLinks", 0, TYPE_NOTEREF_LIST, f.data(), f.size()),
            NOERROR);
  // Index 6 with both kinds allowed is still not found: the $FormLinks entries are numbered from 0
  // and do not continue the $Links count. Allowing neither kind is a failure in itself.
  struct Case {
    WORD index;
    BOOL links, form;
    STATUS status;
    BYTE first;
  } cases[] = {{3, 1, 0, NOERROR, 0x21}, {0, 1, 0, NOERROR, 0x10}, {5, 1, 0, NOERROR, 0x23},
               {6, 1, 0, ERR_ITEM_NOT_FOUND, 0},  {1, 0, 1, NOERROR, 0x41},
               {6, 1, 1, ERR_ITEM_NOT_FOUND, 0}, {0, 0, 0, kStatusGenericFailure, 0}};
  {
    HostRoutineCapture host;
    for (const Case& c : cases) {
      SCOPED_TRACE(c.index);
      // Cleared for each case, so the tag byte cannot be left over from the one before.
      BYTE link[40] = {};
      EXPECT_EQ(ResolveLinksReference(note_, link, c.index, c.links, c.form), c.status);
      if (c.status == NOERROR) {
        EXPECT_EQ(link[0], c.first);
      }
    }
    const std::string texts = Texts(host);
    EXPECT_NE(texts.find("ORSAN: Inaccessible $Links to reference"), std::string::npos);
    EXPECT_NE(texts.find("ORSAN: Inaccessible $Links and $FormLinks to reference"),
              std::string::npos);
    EXPECT_NE(texts.find("ORSAN: Inaccessible $Links reference"), std::string::npos);
  }

  // Only $FormLinks asked for, and the note has none: 1028.
  ItemDelete(note_, "$FormLinks", 0);
  BYTE link[40];
  EXPECT_EQ(ResolveLinksReference(note_, link, 0, 0, 1), kStatusBadArgument);

  // A count that claims more entries than the value holds is a broken reference.
  std::vector<BYTE> lying = LinkValue(1, 0x50);
  // The count now claims 3 entries, which need 122 bytes, while the value holds 42. Index 2 passes
  // a check against the count alone, so the size has to be checked too.
  lying[0] = 3;
  // The earlier $Links must go first, or index 2 would fall within their six entries.
  ItemDelete(note_, "$Links", 0);
  ASSERT_EQ(ItemAppend(note_, 0, "$Links", 0, TYPE_NOTEREF_LIST, lying.data(), lying.size()),
            NOERROR);
  EXPECT_EQ(ResolveLinksReference(note_, link, 2, 1, 0), kStatusGenericFailure);
  // Suppression silences the message only; the caller still gets the status.
  SuppressMessagesFlag = 1;
  HostRoutineCapture quiet;
  EXPECT_EQ(ResolveLinksReference(note_, link, 9, 1, 0), ERR_ITEM_NOT_FOUND);
  EXPECT_TRUE(quiet.Messages().empty());
  SuppressMessagesFlag = 0;
}

// Covers the three sources of field names, $Fields, $Fields_StoredForm and $Fields_StoredSubform1,
// along with the design items stored in the note. An item counts as removed when its type reads 0.
TEST_F(DbHelpers, UnstoreFormItemsOfAMailNote) {
  const BYTE cd[] = {0x81, 0x02};
  for (const char* name : {"$Body", "$Body_StoredSubform1", "$Body_StoredSubform2",
                           "$Body_StoredForm", "$Info", "$Info_StoredForm"})
    ASSERT_EQ(ItemAppend(note_, 0, name, 0, TYPE_COMPOSITE, cd, sizeof cd), NOERROR);
  for (const char* name : {"$StoredFormCRC", "$Comment_StoredForm", "$DesignerVersion_StoredForm",
                           "$HTMLCode_StoredForm", "$$ScriptName_StoredForm", "$Flags", "$TITLE",
                           "$$FormScript", "$Script", "$$Script_O", "$$FormAction", "$ACTIONS",
                           "$V5ACTIONS", "$$ScriptName", "$Info_StoredSubform1"})
    ASSERT_EQ(ItemSetText(note_, name, "x", MAXWORD_LEN), NOERROR);
  // These stand for the note's data. Extra has a companion, $Extra_O, that has to disappear along
  // with it.
  for (const char* name : {"Body", "Subject", "Extra", "Other", "Late1", "Late2", "$Extra_O"})
    ASSERT_EQ(ItemSetText(note_, name, "keep?", MAXWORD_LEN), NOERROR);
  for (const char* field : {"Body", "Subject", "Extra"})
    ASSERT_EQ(ItemTextListAppend(note_, "$Fields", field, 0, 1), NOERROR);
  ASSERT_EQ(ItemTextListAppend(note_, "$Fields_StoredForm", "Other", 0, 1), NOERROR);
  // A subform list: every entry goes, not only the first.
  ASSERT_EQ(ItemTextListAppend(note_, "$Fields_StoredSubform1", "Late1", 0, 1), NOERROR);
  ASSERT_EQ(ItemTextListAppend(note_, "$Fields_StoredSubform1", "Late2", 0, 1), NOERROR);
  ASSERT_EQ(ItemSetText(note_, "Form", "Memo", MAXWORD_LEN), NOERROR);

  // The last argument, 1, protects Body and Subject although $Fields lists them. The quotes around
  // the Form value let it contain a blank, and the name then replaces Memo.
  EXPECT_EQ(UnstoreFormItems(session_, note_, "RemoveFields=yes Form='Reply Memo'", 1), NOERROR);
  for (const char* gone : {"$Body", "$Body_StoredSubform1", "$Body_StoredSubform2",
                           "$Body_StoredForm", "$Info", "$Info_StoredForm", "$StoredFormCRC",
                           "$Comment_StoredForm", "$Flags", "$TITLE", "$Fields", "$$ScriptName",
                           "$V5ACTIONS", "$Info_StoredSubform1", "Extra", "$Extra_O", "Other",
                           "Late1", "Late2"})
    EXPECT_EQ(GetItemDataType(note_, gone), 0) << gone;
  for (const char* kept : {"Body", "Subject"}) EXPECT_NE(GetItemDataType(note_, kept), 0) << kept;
  char form[32];
  ItemGetText(note_, "Form", form, sizeof form);
  EXPECT_STREQ(form, "Reply Memo");

  // Without protection and without "Form=" the listed Body goes too and the
  // form stays.
  ASSERT_EQ(ItemTextListAppend(note_, "$Fields", "Body", 0, 1), NOERROR);
  // RemoveFields is accepted quoted and with a capital as well as in the plain form used above.
  EXPECT_EQ(UnstoreFormItems(session_, note_, "RemoveFields='Yes'", 0), NOERROR);
  EXPECT_EQ(GetItemDataType(note_, "Body"), 0);
  ItemGetText(note_, "Form", form, sizeof form);
  EXPECT_STREQ(form, "Reply Memo");
}

// Both slash kinds separate directories, so b\\c makes two levels, and the missing parents are
// created on the way.
TEST_F(DbHelpers, CreateDirectoryPath) {
  const std::string deep = data_.path() + "/a/b\\c/d";
  LogCapture log;
  EXPECT_EQ(CreateDirectoryPath(deep.c_str()), 1);
  EXPECT_TRUE(std::filesystem::is_directory(data_.path() + "/a/b/c/d"));
  // An existing path counts as success, so callers need not test for it first.
  EXPECT_EQ(CreateDirectoryPath(deep.c_str()), 1);
  EXPECT_EQ(log.Text(), "");  // an existing directory logs nothing

  // A plain file in the parent's place makes the path impossible to create, which gives 0 and a
  // log entry.
  testing::WriteFile(data_.File("plain"), "a file");
  const std::string blocked = data_.File("plain/sub/dir");
  EXPECT_EQ(CreateDirectoryPath(blocked.c_str()), 0);
  EXPECT_TRUE(log.Contains("Failed to create directory"));
  // An overlong path is also refused with 0, but the log names the length as the reason.
  const std::string long_path = data_.path() + "/" + std::string(300, 'x') + "/y";
  EXPECT_EQ(CreateDirectoryPath(long_path.c_str()), 0);
  EXPECT_TRUE(log.Contains("as it exceeded length allowed"));
}

// The second argument is the restart switch.
TEST_F(DbHelpers, ViewEntryNodes) {
  // Plain document nodes answer themselves on a restart and their next
  // otherwise; a view node whose view cannot be read is passed over.
  vexil_collection third;
  third.flags = kDocNodePlain;
  ViewEntryCursor cursor;
  cursor.view = 0;  // no open view
  // Sits between two plain nodes, so a step from the first shows whether the walk goes past a view
  // it cannot read.
  vexil_collection second;
  second.flags = kDocNodeView;
  second.data = &cursor;
  second.next = &third;
  vexil_collection first;
  first.flags = kDocNodePlain;
  first.next = &second;
  EXPECT_EQ(ReadNextViewEntries(&first, 1, 0), &first);
  // The walk leaves first, gets nothing from the view node and so ends at third.
  EXPECT_EQ(ReadNextViewEntries(&first, 0, 0), &third);
  // The last node has no next, and a null result marks the end of the chain.
  EXPECT_EQ(ReadNextViewEntries(&third, 0, 0), nullptr);
  second.data = nullptr;  // a node without a reader goes on to the next
  EXPECT_EQ(ReadNextViewEntries(&second, 1, 0), &third);
}

}  // namespace
}  // namespace qv
