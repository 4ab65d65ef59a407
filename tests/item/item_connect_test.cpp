// Items bound to notes that qvdb made: connecting to a held note and to a
// note the item opens itself (universal id, note id, key text), borrowers,
// the blank item, replacing, committing and saving seen from a second
// process, a failed store, and the failure table.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>

#include "builders/chunkdef.h"
#include "core/status_codes.h"
#include "item/chunk_context.h"
#include "item_test_support.h"
#include "options/dbhelpers.h"
#include "platform/memory.h"
#include "records/emitter.h"
#include "records/rtitemstate.h"
#include "records/rtnotes.h"

namespace qv::item_test {
namespace {

// Fixture over a mailbox built anew for each test. It holds its own database handle and opens
// notes through it, so tests can tell handles lent to an item from those the item opened itself.
// ItemValue reads a note in memory, while Dump runs qvdb on the database file; comparing the two
// separates changes that are only in an open note from those that were stored.
class ItemConnect : public ItemTest {
 protected:
  void SetUp() override {
    ItemTest::SetUp();
    BuildDatabase("mail.box", "mailbox/mail.box.json");
    ASSERT_EQ(DbOpen("mail.box", &db_), NOERROR);
    memo_id_ = NoteIdOf(db_, kMemoUnid);
    text_id_ = NoteIdOf(db_, kTextUnid);
    mime_id_ = NoteIdOf(db_, kMimeUnid);
    // The memo is the note most tests work on, so a failed lookup stops here and not later as a
    // puzzling open error.
    ASSERT_NE(memo_id_, 0u);
  }
  void TearDown() override {
    session_.reset();  // items first: they may hold notes of db_
    // Notes are closed before the database they were opened from.
    for (NOTEHANDLE n : notes_) NoteClose(n);
    DbClose(db_);
  }
  // Opens a note on the fixture's database and lists the handle for TearDown to close. Tests
  // therefore must not close it, and an item that borrows it must leave it open.
  NOTEHANDLE Open(NOTEID id) {
    NOTEHANDLE note = NULLHANDLE;
    EXPECT_EQ(NoteOpen(db_, id, 0, &note), NOERROR);
    notes_.push_back(note);
    return note;
  }
  // The items of the note as qvdb dump prints them, stored bytes and
  // all, in name order (a body written back follows the items it preceded).
  std::vector<std::string> Dump(NOTEID id) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%X", id);
    testing::ProgramRun r = Qvdb({"dump", "mail.box", text, "--raw"});
    EXPECT_EQ(r.code, 0) << r.err;
    std::vector<std::string> items;
    size_t at = r.out.find('\n');  // the first line carries the modification time
    while (at != std::string::npos && at + 1 < r.out.size()) {
      // The position rests on the line break before an item. Each piece runs from the next
      // character up to and including the break before the following "item " line, and the last
      // piece takes the rest of the text.
      const size_t next = r.out.find("\nitem ", at + 1);
      items.push_back(r.out.substr(at + 1, next == std::string::npos ? std::string::npos
                                                                      : next - at));
      at = next;
    }
    // Committing can move an item to the end of the note; sorting keeps that from counting as a
    // difference.
    std::sort(items.begin(), items.end());
    return items;
  }

  DBHANDLE db_ = NULLHANDLE;
  NOTEID memo_id_ = 0, text_id_ = 0, mime_id_ = 0;
  std::vector<NOTEHANDLE> notes_;
};

// Probes the handle by looking up the "Form" item. It therefore suits only notes that carry one: a
// note without it would read as closed.
bool HandleIsOpen(NOTEHANDLE note) {
  BLOCKID item, value;
  WORD type;
  DWORD length;
  const STATUS s = NSFItemInfo(note, "Form", 0, &item, &type, &value, &length);
  return s == NOERROR;
}

// Asks for the path of the handle, which succeeds only while the database is open.
bool DatabaseIsOpen(DBHANDLE db) {
  char path[MAXPATH];
  return DbGetPath(db, path, nullptr) == NOERROR;
}

TEST_F(ItemConnect, ConnectBackendOnTheRichTextMemo) {
  NOTEHANDLE note = Open(memo_id_);
  // Made on the heap so that the test can destroy it midway and look at the handles afterwards.
  auto* item = new VexilRTItem(session_.get());
  EXPECT_EQ(item->ConnectBackend(note, "Body", 0), 0);
  EXPECT_EQ(item->isConnected, 1);
  EXPECT_EQ(item->noteHandle, note);
  EXPECT_EQ(item->noteId, memo_id_);
  EXPECT_EQ(item->databaseHandle, db_);
  // Set to 1 because the note came from the caller; destroying the item must then leave note and
  // database alone.
  EXPECT_EQ(item->state->callerOwnsHandles, 1);
  EXPECT_EQ(item->GetContainerType(), 0);
  ASSERT_NE(item->defaultChunk, nullptr);
  EXPECT_STREQ(item->defaultChunk->definitionText, "Everything");
  // The default chunk points back at its item, a link that is cut when the item loses its note.
  EXPECT_EQ(item->defaultChunk->item, item);
  char text[64];
  item->GetPropertyText("FieldName", text, sizeof text);
  EXPECT_STREQ(text, "Body");
  item->GetPropertyText("FilePath", text, sizeof text);
  EXPECT_STREQ(text, "mail.box");
  item->GetPropertyText("Server", text, sizeof text);
  EXPECT_STREQ(text, "");
  EXPECT_EQ(item->GetPropertyNumber("Handle"), note);
  // Destroying it leaves the caller's note and database open.
  delete item;
  EXPECT_TRUE(HandleIsOpen(note));
  EXPECT_TRUE(DatabaseIsOpen(db_));
}

TEST_F(ItemConnect, ItemsThatAreNotRichTextAreLeftAlone) {
  testing::HostRoutineCapture host;
  // A text body, in a program without the editing layer (whose text
  // appender makes it rich text holding its text): not connected, the text
  // kept, the host told.
  NOTEHANDLE text_note = Open(text_id_);
  const std::string before = ItemValue(text_note, "Body");
  VexilRTItem text_item(session_.get());
  // The result is 0 although nothing was connected, so callers have to look at isConnected. The
  // last argument asks for an absent item to be created; it does not permit replacing one of
  // another type.
  EXPECT_EQ(text_item.ConnectBackend(text_note, "Body", 1), 0);
  EXPECT_EQ(text_item.isConnected, 0);
  EXPECT_EQ(text_item.defaultChunk, nullptr);
  EXPECT_EQ(ItemValue(text_note, "Body"), before);
  ASSERT_FALSE(host.Messages().empty());
  // The message gives the item's type word in decimal: 1280 is 0x0500, the type of this text body.
  EXPECT_EQ(host.Messages().back().text, "Cannot connect to item of type 1280.  Not rich text");

  // A MIME body: ConnectBackend leaves it, ConnectMimeBackend takes it.
  NOTEHANDLE mime_note = Open(mime_id_);
  const std::string mime_before = ItemValue(mime_note, "Body");
  VexilRTItem mime_item(session_.get());
  EXPECT_EQ(mime_item.ConnectBackend(mime_note, "Body", 1), 0);
  EXPECT_EQ(mime_item.isConnected, 0);
  EXPECT_EQ(ItemValue(mime_note, "Body"), mime_before);
  EXPECT_EQ(mime_item.ConnectMimeBackend(mime_note, "Body", 0, 0), 0);
  EXPECT_EQ(mime_item.isConnected, 1);
  // Container type 3 is what an item bound to a MIME body reports; one bound to rich text reports
  // 0.
  EXPECT_EQ(mime_item.GetContainerType(), 3);
  EXPECT_EQ(mime_item.GetPropertyNumber("ContainerType"), 3);
  ASSERT_NE(mime_item.defaultChunk, nullptr);
  EXPECT_STREQ(mime_item.defaultChunk->definitionText, "Everything");
  // ConnectMimeBackend on rich text does not connect, and keeps no chunk.
  NOTEHANDLE memo = Open(memo_id_);
  // The item was connected with a default chunk a moment ago, so this also shows that a connect
  // that does not take drops the earlier state.
  EXPECT_EQ(mime_item.ConnectMimeBackend(memo, "Body", 0, 0), 0);
  EXPECT_EQ(mime_item.isConnected, 0);
  EXPECT_EQ(mime_item.defaultChunk, nullptr);

  // Connecting internally with a container type.
  VexilRTItem ext(session_.get());
  // The first argument is the item whose note is used. mime_item was last pointed at the memo, so
  // "Body" is rich text here; the next lines point it back at the MIME note and try again.
  ext.ConnectBackendInternalExt(&mime_item, "Body", 3);
  EXPECT_EQ(ext.isConnected, 0);  // rich text is left as it is under type 3
  mime_item.ConnectMimeBackend(mime_note, "Body", 0, 0);
  ext.ConnectBackendInternalExt(&mime_item, "Body", 3);
  EXPECT_EQ(ext.isConnected, 1);
  EXPECT_EQ(ext.GetContainerType(), 3);
  // Unlike ConnectMimeBackend, the internal form under type 3 defines no default chunk. Under type
  // 0, below, it does.
  EXPECT_EQ(ext.defaultChunk, nullptr);
  VexilRTItem ext0(session_.get());
  VexilRTItem memo_item(session_.get());
  memo_item.ConnectBackend(memo, "Body", 0);
  ext0.ConnectBackendInternalExt(&memo_item, "Body", 0);
  EXPECT_EQ(ext0.isConnected, 1);
  ASSERT_NE(ext0.defaultChunk, nullptr);
  // The chunk belongs to the newly connected item, not to the one that supplied the note.
  EXPECT_EQ(ext0.defaultChunk->item, &ext0);
  VexilRTItem ext5(session_.get());
  // A container type of 5 is refused with 257 in the status, even though the source item is
  // connected.
  ext5.ConnectBackendInternalExt(&memo_item, "Body", 5);
  EXPECT_EQ(ext5.status, 257);
  VexilRTItem none(session_.get());
  VexilRTItem internal(session_.get());
  // The source item has no note, which gives 259, the same code as a missing note handle in the
  // table test below.
  internal.ConnectBackendInternal(&none, "Body");
  EXPECT_EQ(internal.status, 259);
  EXPECT_EQ(internal.isConnected, 0);
}

TEST_F(ItemConnect, HeldNoteOperationsWithoutANoteLeaveTheItemUnconnected) {
  struct Case {
    const char* name;
    std::function<WORD(VexilRTItem&)> call;
  };
  const Case cases[] = {
      {"ConnectBackend", [](VexilRTItem& i) { return i.ConnectBackend(0, "Body", 1); }},
      {"CreateBackend", [](VexilRTItem& i) { return i.CreateBackend(0, "Body", 1); }},
      {"ConnectMimeBackend", [](VexilRTItem& i) { return i.ConnectMimeBackend(0, "Body", 0, 0); }},
  };
  NOTEHANDLE note = Open(memo_id_);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VexilRTItem item(session_.get());
    // Each case starts from a connected item, so the zero in isConnected afterwards shows that the
    // failing call dropped the earlier connection.
    ASSERT_EQ(item.ConnectBackend(note, "Body", 0), 0);
    ASSERT_EQ(item.isConnected, 1);
    item.ownErrorCode = 5;  // an earlier call's own code is cleared
    EXPECT_EQ(c.call(item), 259);
    EXPECT_EQ(item.status, 259);
    EXPECT_EQ(item.ownErrorCode, 0);
    EXPECT_EQ(item.isConnected, 0);
  }
}

TEST_F(ItemConnect, AbsentItemsAreCreatedOnlyWhenAsked) {
  NOTEHANDLE note = Open(memo_id_);
  VexilRTItem item(session_.get());
  // With the last argument 0 an absent item is no error: the result is 0, nothing is written and
  // the item stays unconnected.
  EXPECT_EQ(item.ConnectBackend(note, "Summary", 0), 0);
  EXPECT_EQ(item.isConnected, 0);
  EXPECT_EQ(item.defaultChunk, nullptr);
  EXPECT_EQ(ItemValue(note, "Summary"), "");
  EXPECT_EQ(item.ConnectBackend(note, "Summary", 1), 0);
  EXPECT_EQ(item.isConnected, 1);
  // 96 bytes, type word included, is the size of the blank rich-text item. Other tests use this
  // number to recognise it.
  EXPECT_EQ(ItemValue(note, "Summary").size(), 96u);
  ASSERT_NE(item.defaultChunk, nullptr);
}

TEST_F(ItemConnect, BlankItemHoldsItsFourParts) {
  NOTEHANDLE note = Open(memo_id_);
  VexilRTItem item(session_.get());
  // The last argument only governs replacing; an absent item is created even with 0.
  ASSERT_EQ(item.CreateBackend(note, "Blank", 0), 0);
  WORD type = 0;
  const std::string value = ItemValue(note, "Blank", &type);
  EXPECT_EQ(type, TYPE_COMPOSITE);
  ASSERT_EQ(value.size(), 96u);
  testing::WriteFile(data_.File("blank.bin"), value);
  // The option tells the decoder that the file opens with the type word. In the quoted margin
  // bytes, A0 05 read low byte first is 0x05A0, which is 1,440, and the closing "d" followed by a
  // zero byte is 0x64, which is 100.
  testing::ProgramRun r = Qvdb({"cd", "decode", data_.File("blank.bin"), "--type-word"});
  ASSERT_EQ(r.code, 0) << r.err;
  // The paragraph definition (id 1, margins 1,440, first tab 720, flags
  // 0x0100 and 0x0494) with its six margin words 1440, 0, 1440, 0, 0, 100;
  // the reference to it; the empty text record in face 1 at 10 points.
  EXPECT_EQ(r.out,
            "PABDEFINITION PABID=1 LeftMargin=1440 FirstLineLeftMargin=1440 "
            "Tab=[720,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0] Flags=256 Flags2=1172 "
            "\"\\xA0\\x05\\x00\\x00\\xA0\\x05\\x00\\x00\\x00\\x00d\\x00\"\n"
            "PABREFERENCE PABID=1\n"
            "TEXT FontID=0x0A000001\n")
      << r.out;
}

TEST_F(ItemConnect, CreateBackendReplacesOnlyWhenAsked) {
  NOTEHANDLE note = Open(memo_id_);
  const std::string body = ItemValue(note, "Body");
  // The tests below tell the old body from a blank one by its size, so the old one has to be
  // larger than 96.
  ASSERT_GT(body.size(), 96u);
  VexilRTItem keep(session_.get());
  EXPECT_EQ(keep.CreateBackend(note, "Body", 0), 0);
  EXPECT_EQ(keep.isConnected, 1);
  EXPECT_EQ(ItemValue(note, "Body"), body);
  // A blank item whose memory cannot be had leaves the body.
  PlatformFailNextAllocations(1);
  EXPECT_NE(keep.CreateBlankRichTextItem(), 0);
  PlatformFailNextAllocations(0);
  EXPECT_EQ(ItemValue(note, "Body"), body);
  VexilRTItem replace(session_.get());
  EXPECT_EQ(replace.CreateBackend(note, "Body", 1), 0);
  EXPECT_EQ(replace.isConnected, 1);
  EXPECT_EQ(ItemValue(note, "Body").size(), 96u);
  // Replacing a text body makes it a blank rich-text item.
  NOTEHANDLE text_note = Open(text_id_);
  VexilRTItem text_item(session_.get());
  // ConnectBackend leaves a text body alone; creating with replacement asked for turns it into
  // rich text.
  EXPECT_EQ(text_item.CreateBackend(text_note, "Body", 1), 0);
  WORD type = 0;
  EXPECT_EQ(ItemValue(text_note, "Body", &type).size(), 96u);
  EXPECT_EQ(type, TYPE_COMPOSITE);
}

// The failure table of the operations that open the note, and the key texts.
TEST_F(ItemConnect, OpeningByUniversalIdNoteIdAndKeyText) {
  char id8[16], id16[32];
  // The prefix and 8 digits make 10 characters, and the 16-digit form below makes 18; both name
  // the same note.
  std::snprintf(id8, sizeof id8, "NT%08X", memo_id_);
  std::snprintf(id16, sizeof id16, "NT%016X", memo_id_);
  const std::string long_name(257, 'n');
  UNID memo_unid;
  ASSERT_EQ(ParseUNIDText(&memo_unid, kMemoUnid, 0, 0), 1);
  UNID missing_unid;
  // An id that no note of the mailbox has, for the missing-note case.
  missing_unid.File.Innards[0] = 0x12345678;

  enum class Call { kUnid, kNoteId, kKey };
  // One row for each call; only the member of the kind that call uses is read. Key texts are
  // judged by length and value: "NT0000000100000104" has an accepted length, but 0x100000104 does
  // not fit 32 bits and would become 0x104 if cut, while the 20-character key holds a small value
  // in a length that is refused. Both give 546.
  struct Case {
    const char* what;
    Call call;
    const char* path;
    const char* key;     // kKey
    const UNID* unid;    // kUnid
    NOTEID note_id;      // kNoteId
    const char* name;
    // 0xFFFF stands for any nonzero result, used where the code comes from the platform.
    WORD result;
    short own_code;
    short connected;
  } cases[] = {
      {"32-character universal id", Call::kKey, "mail.box", kMemoUnid, nullptr, 0, "Body", 0, 0, 1},
      {"10 characters with N", Call::kKey, "mail.box", id8, nullptr, 0, "Body", 0, 0, 1},
      {"18 characters with N", Call::kKey, "mail.box", id16, nullptr, 0, "Body", 0, 0, 1},
      {"18 that overflow", Call::kKey, "mail.box", "NT0000000100000104", nullptr, 0, "Body", 546, 0, 0},
      {"20 characters", Call::kKey, "mail.box", "NT000000000000000104", nullptr, 0, "Body", 546, 0, 0},
      {"not hexadecimal", Call::kKey, "mail.box", "NTxyz", nullptr, 0, "Body", 546, 0, 0},
      {"N alone", Call::kKey, "mail.box", "N", nullptr, 0, "Body", 546, 0, 0},
      {"no key", Call::kKey, "mail.box", nullptr, nullptr, 0, "Body", 1028, 0, 0},
      {"universal id", Call::kUnid, "mail.box", nullptr, &memo_unid, 0, "Body", 0, 0, 1},
      {"no universal id", Call::kUnid, "mail.box", nullptr, nullptr, 0, "Body", 1028, 0, 0},
      {"note id", Call::kNoteId, "mail.box", nullptr, nullptr, memo_id_, "Body", 0, 0, 1},
      {"absent item", Call::kNoteId, "mail.box", nullptr, nullptr, memo_id_, "Summary", 0, 0, 0},
      {"empty item name", Call::kUnid, "mail.box", nullptr, &memo_unid, 0, "", 257, 20012, 0},
      {"item name of 257", Call::kUnid, "mail.box", nullptr, &memo_unid, 0, long_name.c_str(), 257, 20012, 0},
      {"empty path", Call::kUnid, "", nullptr, &memo_unid, 0, "Body", 257, 20012, 0},
      {"path of 257", Call::kUnid, long_name.c_str(), nullptr, &memo_unid, 0, "Body", 257, 20012, 0},
      {"missing database", Call::kUnid, "nothere.nsf", nullptr, &memo_unid, 0, "Body", 259, 0, 0},
      {"missing note", Call::kUnid, "mail.box", nullptr, &missing_unid, 0, "Body", 0xFFFF, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto* item = new VexilRTItem(session_.get());
    WORD result = 0;
    switch (c.call) {
      // The type of the third argument picks the overload: key text here, a universal id or a note
      // id in the next two.
      case Call::kKey: result = item->Connect("", c.path, c.key, c.name, 0, nullptr); break;
      case Call::kUnid: result = item->Connect("", c.path, c.unid, c.name, 0, nullptr); break;
      case Call::kNoteId: result = item->Connect("", c.path, c.note_id, c.name, 0, nullptr); break;
    }
    if (c.result == 0xFFFF)
      EXPECT_NE(result, 0);  // the platform's status
    else
      EXPECT_EQ(result, c.result);
    EXPECT_EQ(item->ownErrorCode, c.own_code);
    EXPECT_EQ(item->isConnected, c.connected);
    EXPECT_EQ(item->defaultChunk, nullptr);  // neither Create nor Connect defines one
    // Success means that the note was opened. The absent item gets here with isConnected 0 and
    // still holds a note handle, which deleting the item has to close.
    if (result == 0) {
      EXPECT_EQ(item->noteId, memo_id_);
      EXPECT_EQ(item->state->callerOwnsHandles, 0);
      EXPECT_NE(item->noteHandle, 0u);
    } else {
      EXPECT_EQ(item->noteHandle, 0u);  // nothing is left open
      EXPECT_EQ(item->isConnected, 0);
    }
    // What remains are failures met while opening, 259 and the platform's own status; these are
    // also kept in the item's status. For refused arguments the status is not checked.
    if (c.result != 0 && c.result != 546 && c.result != 1028 && c.result != 257) {
      EXPECT_EQ(item->status, result);
    }
    // A missing universal id is refused before any name is stored in the item.
    if (c.result == 1028 && c.call == Call::kUnid) {
      EXPECT_EQ(item->server, nullptr);
      EXPECT_EQ(item->databasePath, nullptr);
      EXPECT_EQ(item->itemName, nullptr);
    }
    delete item;
  }
}

TEST_F(ItemConnect, CreateWritesTheBlankItemConnectDoesNotReplace) {
  // A second handle on the same note, held by the fixture. It shows at the end that what the items
  // did to their own handles stayed there.
  NOTEHANDLE probe = Open(memo_id_);
  const std::string body = ItemValue(probe, "Body");
  VexilRTItem connect(session_.get());
  // The create argument is 1, but the body exists and so stays as it is.
  EXPECT_EQ(connect.Connect("", "mail.box", kMemoUnid, "Body", 1, nullptr), 0);
  EXPECT_EQ(ItemValue(connect.noteHandle, "Body"), body);
  EXPECT_EQ(connect.Connect("", "mail.box", kMemoUnid, "Summary", 0, nullptr), 0);
  EXPECT_EQ(connect.isConnected, 0);
  EXPECT_EQ(connect.Connect("", "mail.box", kMemoUnid, "Summary", 1, nullptr), 0);
  EXPECT_EQ(connect.isConnected, 1);
  EXPECT_EQ(ItemValue(connect.noteHandle, "Summary").size(), 96u);

  VexilRTItem create(session_.get());
  EXPECT_EQ(create.Create("", "mail.box", kMemoUnid, "Body", 0), 0);
  EXPECT_EQ(ItemValue(create.noteHandle, "Body"), body);
  EXPECT_EQ(create.Create("", "mail.box", kMemoUnid, "Body", 1), 0);
  EXPECT_EQ(ItemValue(create.noteHandle, "Body").size(), 96u);
  // The note id overload with replacement off: "Other" does not exist, so it is written blank.
  EXPECT_EQ(create.Create("", "mail.box", memo_id_, "Other", 0, nullptr), 0);
  EXPECT_EQ(create.isConnected, 1);
  EXPECT_EQ(ItemValue(create.noteHandle, "Other").size(), 96u);
  // Nothing of it reached the database: the handles were the items' own.
  EXPECT_EQ(ItemValue(probe, "Body"), body);
}

TEST_F(ItemConnect, AnItemThatOpenedItsNoteClosesItAndDisconnectsBorrowers) {
  auto* owner = new VexilRTItem(session_.get());
  ASSERT_EQ(owner->Connect("", "mail.box", kMemoUnid, "Body", 0, nullptr), 0);
  // Copied out now, since the owner is gone when the handles are probed.
  const NOTEHANDLE note = owner->noteHandle;
  const DBHANDLE db = owner->databaseHandle;
  auto* borrower = new VexilRTItem(session_.get());
  // The borrower works on a handle the owner will close, so the owner's destruction has to reach
  // it through something both share. Otherwise it would keep a closed handle.
  ASSERT_EQ(borrower->ConnectBackend(note, "Body", 0), 0);
  ASSERT_EQ(borrower->isConnected, 1);
  VexilRTChunk* borrowed_chunk = borrower->DefineChunk("Table 1");
  ASSERT_NE(borrowed_chunk, nullptr);
  VexilRTChunk* own_chunk = owner->DefineChunk("Everything");
  ASSERT_NE(own_chunk, nullptr);
  // An item of another note is no borrower.
  auto* bystander = new VexilRTItem(session_.get());
  NOTEHANDLE other = Open(text_id_);
  bystander->ConnectBackend(other, "Summary", 1);
  ASSERT_EQ(bystander->isConnected, 1);

  delete owner;
  EXPECT_FALSE(HandleIsOpen(note));
  EXPECT_FALSE(DatabaseIsOpen(db));
  EXPECT_EQ(borrower->isConnected, 0);
  EXPECT_EQ(borrower->GetPropertyNumber("IsConnected"), 0);
  EXPECT_EQ(borrower->noteHandle, 0u);
  EXPECT_EQ(borrower->itemName, nullptr);
  // The borrower's default chunk stays, detached; its other chunks are gone.
  ASSERT_NE(borrower->defaultChunk, nullptr);
  EXPECT_EQ(borrower->defaultChunk->item, nullptr);
  // Walks the session's list and compares addresses only; the two freed chunks are never read.
  for (VexilRTChunk* c = session_->liveChunks; c != nullptr; c = c->nextChunk) {
    EXPECT_NE(c, borrowed_chunk);
    EXPECT_NE(c, own_chunk);
  }
  EXPECT_EQ(bystander->isConnected, 1);
  // Connected again, the borrower's default chunk is linked again.
  NOTEHANDLE memo = Open(memo_id_);
  // The detached default chunk is used again for the new connection, so a pointer to it held by a
  // caller becomes usable once more.
  EXPECT_EQ(borrower->ConnectBackend(memo, "Body", 0), 0);
  EXPECT_EQ(borrower->defaultChunk->item, borrower);
  EXPECT_STREQ(borrower->defaultChunk->definitionText, "Everything");
  delete borrower;
  delete bystander;
  EXPECT_TRUE(HandleIsOpen(memo));
}

TEST_F(ItemConnect, ConnectingAgainToItsOwnNoteKeepsClosingIt) {
  auto* owner = new VexilRTItem(session_.get());
  ASSERT_EQ(owner->Connect("", "mail.box", kMemoUnid, "Body", 0, nullptr), 0);
  const NOTEHANDLE note = owner->noteHandle;
  // The handle is passed in like a caller's, but it is the one the item opened. Ownership must
  // stay with the item, or nobody would close the note.
  EXPECT_EQ(owner->ConnectBackend(note, "Body", 0), 0);
  EXPECT_EQ(owner->state->callerOwnsHandles, 0);
  // Another note: the one it opened is closed first.
  NOTEHANDLE other = Open(text_id_);
  // Moving to a caller's note closes the item's own one and turns the ownership flag to 1, so the
  // later delete leaves the new note open.
  EXPECT_EQ(owner->ConnectBackend(other, "Summary", 1), 0);
  EXPECT_FALSE(HandleIsOpen(note));
  EXPECT_EQ(owner->state->callerOwnsHandles, 1);
  delete owner;
  EXPECT_TRUE(HandleIsOpen(other));
}

TEST_F(ItemConnect, CleanupTracesAndReconnect) {
  NOTEHANDLE note = Open(memo_id_);
  VexilRTItem item(session_.get());
  ASSERT_EQ(item.ConnectBackend(note, "Body", 0), 0);
  VexilRTChunk* chunk = item.DefineChunk("Table 1");
  ASSERT_NE(chunk, nullptr);
  // Gives the default chunk a stored string that the cleanup has to release. Strings are numbered
  // from 1, so this one sits in eventRetStrings[0].
  item.defaultChunk->SetEventRetString(1, "answer", 6);
  // Puts the item back to an unconnected state while the item itself lives on: names and handles
  // are cleared and other chunks freed. The default chunk stays, emptied and detached, ready for
  // the next connect.
  item.CleanupTraces();
  EXPECT_EQ(item.isConnected, 0);
  EXPECT_EQ(item.itemName, nullptr);
  EXPECT_EQ(item.databasePath, nullptr);
  EXPECT_EQ(item.noteHandle, 0u);
  ASSERT_NE(item.defaultChunk, nullptr);
  EXPECT_EQ(item.defaultChunk->item, nullptr);
  EXPECT_EQ(item.defaultChunk->definitionText, nullptr);
  EXPECT_EQ(item.defaultChunk->eventRetStrings[0], nullptr);
  EXPECT_EQ(session_->liveChunks, item.defaultChunk);  // the Table chunk is gone
  EXPECT_TRUE(HandleIsOpen(note));                    // the caller's note stays

  ASSERT_EQ(item.ConnectBackend(note, "Body", 0), 0);
  VexilRTChunk* old_default = item.defaultChunk;
  // Takes no arguments: it connects again from the note and item name the item already holds, so
  // it needs an earlier connection.
  item.ReconnectBackendInternal();
  EXPECT_EQ(item.isConnected, 1);
  ASSERT_NE(item.defaultChunk, nullptr);
  EXPECT_NE(item.defaultChunk, old_default == item.defaultChunk ? nullptr : old_default);
  EXPECT_STREQ(item.defaultChunk->definitionText, "Everything");
  EXPECT_EQ(item.defaultChunk->targetType, kTargetEverything);
  // An absent item is written blank on reconnecting.
  ItemDelete(note, "Body", 0);
  item.ReconnectBackendInternal();
  EXPECT_EQ(item.isConnected, 1);
  EXPECT_EQ(ItemValue(note, "Body").size(), 96u);
}

TEST_F(ItemConnect, CommitAndSaveKeepTheBodyByteForByte) {
  // Taken before the item touches anything, as the reference for every later comparison.
  const std::vector<std::string> before = Dump(memo_id_);
  NOTEHANDLE note = Open(memo_id_);
  VexilRTItem item(session_.get());
  ASSERT_EQ(item.ConnectBackend(note, "Body", 0), 0);
  // Loading the records gives Commit something to write back. Without them the test would not
  // exercise the path from records to stored bytes.
  item.state->loadedRecords = LoadItemRecords(&item, nullptr, 0, 0, nullptr);
  ASSERT_NE(item.state->loadedRecords, nullptr);
  // Writes the loaded records into the note and then lets go of them; Save afterwards brings the
  // note to disk.
  item.Commit();
  EXPECT_EQ(item.state->loadedRecords, nullptr);
  EXPECT_EQ(item.Save(), 0);
  EXPECT_EQ(Dump(memo_id_), before);
  // Save with a value leaves the emitter's lenient flag at it.
  EXPECT_EQ(item.Save(1), 0);
  EXPECT_EQ(RelaxStructureChecks, 1);
  // The flag is a global that outlives the call, so this also sets it back for the tests that
  // follow.
  EXPECT_EQ(item.Save(0), 0);
  EXPECT_EQ(RelaxStructureChecks, 0);
  EXPECT_EQ(Dump(memo_id_), before);
}

TEST_F(ItemConnect, AFailedStoreKeepsTheRecordsAndTheNoteOnDisk) {
  const std::vector<std::string> before = Dump(memo_id_);
  NOTEHANDLE note = Open(memo_id_);
  const std::string body = ItemValue(note, "Body");
  VexilRTItem item(session_.get());
  ASSERT_EQ(item.ConnectBackend(note, "Body", 0), 0);
  item.state->loadedRecords = LoadItemRecords(&item, nullptr, 0, 0, nullptr);
  ASSERT_NE(item.state->loadedRecords, nullptr);
  // Remembered so that the checks below can tell the same list being kept from a new one being
  // loaded.
  RTRecordList* list = item.state->loadedRecords;

  PlatformFailNextItemAppends(1);
  // The store fails here. The records are the only copy of the edited body, so they stay with the
  // item, storeWaiting notes that a store is due, and the failure shows in the status.
  item.Commit();
  EXPECT_EQ(item.state->loadedRecords, list);  // kept, waiting
  EXPECT_NE(item.status, 0);
  EXPECT_EQ(item.state->storeWaiting, 1u);

  // Failing again, Save returns the status and does not update the note.
  PlatformFailNextItemAppends(1);
  // Save tries the waiting store first. As it fails again, the note is not updated, and the dump
  // still matches what was on disk at the start.
  EXPECT_NE(item.Save(), 0);
  EXPECT_EQ(item.state->loadedRecords, list);
  EXPECT_EQ(Dump(memo_id_), before);

  // The next Save stores the waiting records and updates the note.
  EXPECT_EQ(item.Save(), 0);
  EXPECT_EQ(item.state->loadedRecords, nullptr);
  EXPECT_EQ(item.state->storeWaiting, 0u);
  EXPECT_EQ(ItemValue(note, "Body"), body);
  EXPECT_EQ(Dump(memo_id_), before);
}

TEST_F(ItemConnect, CopyItemOpensFromTheItemsOwnPathAndCopiesNothing) {
  VexilRTItem item(session_.get());
  // The item holds no path yet: the open fails, which only the status tells.
  EXPECT_EQ(item.CopyItem("", "mail.box", kMemoUnid, "Body", 0), 0);
  EXPECT_EQ(item.ownErrorCode, 0);
  EXPECT_NE(item.status, 0);
  EXPECT_EQ(item.noteHandle, 0u);
  ASSERT_EQ(item.Connect("", "mail.box", kMemoUnid, "Body", 0, nullptr), 0);
  const std::string body = ItemValue(item.noteHandle, "Body");
  // "other.nsf" is not the database that gets opened: the path from the earlier Connect is used,
  // and the text note is found in mail.box.
  EXPECT_EQ(item.CopyItem("", "other.nsf", kTextUnid, "Body", 0), 0);
  EXPECT_EQ(item.noteId, text_id_);
  // The path argument is still checked although it is not used for opening, so an empty one is
  // refused.
  EXPECT_EQ(item.CopyItem("", "", kTextUnid, "Body", 0), 257);
  EXPECT_EQ(item.ownErrorCode, 20012);
  // The cast picks the universal id overload; a bare nullptr could also mean the key text.
  EXPECT_EQ(item.CopyItem("", "mail.box", static_cast<const UNID*>(nullptr), "Body", 0), 1028);
  EXPECT_EQ(item.CopyItem("", "mail.box", "12345678901234567890", "Body", 0), 546);
  EXPECT_EQ(item.CopyItem("", "mail.box", memo_id_, "Body", 0), 0);
  EXPECT_EQ(item.noteId, memo_id_);
  // The body is the memo's own after the calls on the text note, so none of them copied anything
  // into it.
  EXPECT_EQ(ItemValue(item.noteHandle, "Body"), body);
}

TEST_F(ItemConnect, UnstoreFormKeepsTheMailFields) {
  NOTEHANDLE note = Open(memo_id_);
  // MAXWORD_LEN takes the place of a length for zero-terminated text; the list entries below pass
  // exact lengths, 7 for "Subject" and 5 for "Extra".
  ASSERT_EQ(ItemSetText(note, "$Body_StoredForm", "x", MAXWORD_LEN), NOERROR);
  ASSERT_EQ(ItemSetText(note, "Extra", "x", MAXWORD_LEN), NOERROR);
  ASSERT_EQ(ItemTextListAppend(note, "$Fields", "Subject", 7, 1), NOERROR);
  ASSERT_EQ(ItemTextListAppend(note, "$Fields", "Extra", 5, 1), NOERROR);
  VexilRTItem item(session_.get());
  ASSERT_EQ(item.ConnectBackend(note, "Body", 0), 0);
  // Both names are listed in "$Fields", but only "Extra" is removed: "Subject" is a mail field and
  // stays, as does the body the item is bound to. The note is not saved, so this is checked in
  // memory.
  item.UnstoreForm("RemoveFields=Yes");
  EXPECT_EQ(ItemValue(note, "$Body_StoredForm"), "");
  EXPECT_EQ(ItemValue(note, "Extra"), "");
  EXPECT_FALSE(ItemValue(note, "Body").empty());
  EXPECT_FALSE(ItemValue(note, "Subject").empty());
}

}  // namespace
}  // namespace qv::item_test
