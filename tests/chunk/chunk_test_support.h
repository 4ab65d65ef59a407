// Helpers of the action-engine tests: a session in a fresh data directory,
// a note whose Body holds given stored records (written as CD text or taken
// from the corpus), an item connected to it, and the body read back.
#pragma once
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "LSXLsiSession.h"
#include "VexilRTChunk.h"
#include "VexilRTItem.h"
#include "chunk/actions.h"
#include "chunk/process.h"
#include "core/globals.h"
#include "core/status_codes.h"
#include "core/tracked.h"
#include "item/chunk_context.h"
#include "platform/cdtext.h"
#include "platform/memory.h"
#include "platform/nsf.h"
#include "platform/status.h"
#include "records/rtitemstate.h"
#include "records/emitter.h"
#include "records/rtnotes.h"
#include "session/xmlprops.h"
#include "support/host_records.h"
#include "support/qvdb/run_here.h"
#include "support/testing.h"

namespace qv::chunk_test {

// A render context of its own with an output buffer; text stays in it.
class Render {
 public:
  Render(LSXLsiSession* session, const char* options) : session_(session), buffer_(kMainOutputSize, '\0') {
    props_ = static_cast<XMLProperties*>(QV_ALLOC(session, sizeof(XMLProperties), 1));
    EXPECT_EQ(session->PreprocessXMLProperties(props_, 0, 0, "HTML", options, 0, 0, nullptr), 0);
    props_->output_buffer = buffer_.data();
    props_->output_capacity = kMainOutputSize;
    props_->output_cursor = buffer_.data();
  }
  ~Render() {
    session_->CleanupXMLProperties(props_);
    QV_FREE(session_, props_);
  }
  XMLProperties* p() { return props_; }
  std::string Out() const { return std::string(buffer_.c_str()); }

 private:
  LSXLsiSession* session_;
  std::string buffer_;
  XMLProperties* props_ = nullptr;
};

using testing::HostRecord;

// Stored records of CD text; a test failure when the text does not encode.
inline std::string Encode(const std::string& cd_text) {
  std::vector<BYTE> bytes;
  std::string error;
  EXPECT_EQ(CdTextToRecords(cd_text, &bytes, &error), NOERROR) << error;
  return std::string(bytes.begin(), bytes.end());
}

// The text the ActOnText event has handed out, piece by piece, since it was
// last cleared; CollectEvent is the event's callback that appends to it.
inline std::string& EventText() {
  static std::string text;
  return text;
}
inline WORD CollectEvent(VexilRTChunk*, const char* text, WORD length) {
  EventText().append(text, length);
  return 0;
}

// The number of note updates since the count was last cleared.
inline int& NoteUpdates() {
  static int count = 0;
  return count;
}
inline void CountNoteUpdate() { ++NoteUpdates(); }

// The stored records of a note's rich-text items of the name, in order
// (each item's type word left out).
inline std::string StoredItem(NOTEHANDLE note, const std::string& name) {
  std::string all;
  BLOCKID item, value;
  WORD type = 0;
  DWORD length = 0;
  STATUS st = NSFItemInfo(note, name.c_str(), 0, &item, &type, &value, &length);
  while (st == NOERROR) {
    const char* p = static_cast<const char*>(MemLock(value));
    if (type == TYPE_COMPOSITE && length > 2) all.append(p + 2, length - 2);
    MemUnlock(value);
    st = NSFItemInfoNext(note, item, name.c_str(), 0, &item, &type, &value, &length);
  }
  return all;
}

class ChunkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    session_ = std::make_unique<LSXLsiSession>();
    session_->InitializeGlobalVariables();
    NsfSetUpdateTestHook(&CountNoteUpdate);
  }
  void TearDown() override {
    NsfSetUpdateTestHook(nullptr);
    session_.reset();
    if (note_ != NULLHANDLE) NoteClose(note_);
    if (db_ != NULLHANDLE) DbClose(db_);
  }

  SessionGlobals* Globals() { return session_->globals; }

  // A new note whose Body items hold the stored records (split at record
  // boundaries), and an item connected to it.
  VexilRTItem* ItemOver(const std::string& stored) {
    if (db_ == NULLHANDLE) {
      const std::string path = data_.File("chunk.nsf");
      EXPECT_EQ(DbCreate(path.c_str(), "chunk", nullptr), NOERROR);
      EXPECT_EQ(DbOpen(path.c_str(), &db_), NOERROR);
    }
    if (note_ != NULLHANDLE) NoteClose(note_);
    note_ = NULLHANDLE;
    EXPECT_EQ(NoteCreate(db_, &note_), NOERROR);
    constexpr size_t kPiece = 30000;
    size_t start = 0, at = 0;
    const std::vector<HostRecord> records = testing::StoredRecords(stored);
    for (const HostRecord& r : records) {
      const size_t size = r.bytes.size() + (r.bytes.size() & 1);
      if (at - start + size > kPiece && at > start) {
        AppendBody(stored.substr(start, at - start));
        start = at;
      }
      at += size;
    }
    if (at > start || records.empty()) AppendBody(stored.substr(start, at - start));
    EXPECT_EQ(NSFNoteUpdate(note_, UPDATE_FORCE), NOERROR);
    NoteUpdates() = 0;
    auto* item = new VexilRTItem(session_.get());
    EXPECT_EQ(item->ConnectBackend(note_, "Body", 0), NOERROR);
    EXPECT_EQ(item->isConnected, 1);
    return item;
  }

  // The rich-text memo of the mail-box fixture, imported by qvdb (a second
  // process) into a new database, and an item connected to its Body.
  VexilRTItem* MailBoxMemo() {
    const std::string db = data_.File("mail.box");
    EXPECT_EQ(testing::RunQvdb({"create", db}).code, 0);
    const testing::ProgramRun run =
        testing::RunQvdb({"import", db, std::string(QV_FIXTURES) + "/mailbox/mail.box.json"});
    EXPECT_EQ(run.code, 0) << run.err;
    auto* item = new VexilRTItem(session_.get());
    UNID unid;
    unsigned w[4];
    std::sscanf("0F1E2D3C4B5A69788796A5B4C3D2E1F0", "%8x%8x%8x%8x", &w[0], &w[1], &w[2], &w[3]);
    unid.File.Innards[1] = w[0];
    unid.File.Innards[0] = w[1];
    unid.Note.Innards[1] = w[2];
    unid.Note.Innards[0] = w[3];
    EXPECT_EQ(item->Connect("", db.c_str(), &unid, "Body", 0, nullptr), NOERROR);
    return item;
  }

  void AppendBody(const std::string& piece) {
    EXPECT_EQ(ItemAppend(note_, 0, "Body", 0, TYPE_COMPOSITE, piece.data(),
                         static_cast<DWORD>(piece.size())),
              NOERROR);
  }

  // The stored records of every Body item of the note, in order.
  std::string StoredBody() { return StoredItem(note_, "Body"); }

  // The stored records of every Body item of the note as last saved in the
  // database (read through a second handle on the note).
  std::string SavedBody() {
    NOTEID id = 0;
    NoteGetInfo(note_, _NOTE_ID, &id);
    NOTEHANDLE saved = NULLHANDLE;
    EXPECT_EQ(NoteOpen(db_, id, 0, &saved), NOERROR);
    if (saved == NULLHANDLE) return {};
    std::swap(saved, note_);
    std::string all = StoredBody();
    std::swap(saved, note_);
    NoteClose(saved);
    return all;
  }

  // A chunk of the definition on the item (a test failure when it does not
  // parse).
  VexilRTChunk* Chunk(VexilRTItem* item, const char* definition) {
    VexilRTChunk* chunk = item->DefineChunk(definition);
    EXPECT_NE(chunk, nullptr) << definition;
    return chunk;
  }

  // Target enumeration with a sub-action; the two result slots.
  std::pair<DWORD, DWORD> Enumerate(VexilRTChunk* chunk, DWORD sub_action) {
    Globals()->resultCount = 0;
    Globals()->listedMessageCount = 0;
    RunChunkAction(chunk, kActionEnumerate, sub_action, 0, 0, 0, nullptr, nullptr, nullptr,
                   nullptr);
    return {Globals()->resultCount, Globals()->listedMessageCount};
  }

  testing::TempDataDir data_;
  std::unique_ptr<LSXLsiSession> session_;
  DBHANDLE db_ = NULLHANDLE;
  NOTEHANDLE note_ = NULLHANDLE;
};

// The record lines qvdb dump (one run for all of them) prints
// for each body's rich-text items of its name, in item order; one list per
// body, in the order given.
inline std::vector<std::vector<std::string>> DumpedRecordsOf(const std::string& db,
                                                             const std::vector<testing::NoteItem>& bodies) {
  std::vector<std::string> args = {"dump", db};
  for (const testing::NoteItem& b : bodies) {
    char note[16];
    std::snprintf(note, sizeof note, "0x%X", static_cast<unsigned>(b.note));
    args.push_back(note);
  }
  const testing::ProgramRun run = testing::RunQvdb(args);
  EXPECT_EQ(run.code, 0) << run.err;
  // qvdb prints the notes in the order named, each behind its "note " line.
  std::vector<std::vector<std::string>> records;
  std::istringstream in(run.out);
  std::string line;
  bool inside = false;
  std::string head;
  while (std::getline(in, line)) {
    if (line.rfind("note ", 0) == 0) {
      inside = false;
      if (records.size() < bodies.size()) {
        head = "item " + bodies[records.size()].name + " type 0x0001 ";
        records.emplace_back();
      }
      continue;
    }
    if (line.rfind("item ", 0) == 0) {
      inside = !records.empty() && line.rfind(head, 0) == 0;
      continue;
    }
    if (inside && line.rfind("    ", 0) == 0) records.back().push_back(line.substr(4));
  }
  EXPECT_EQ(records.size(), bodies.size()) << run.err;
  records.resize(bodies.size());
  return records;
}

// The record lines qvdb dump prints for the note's
// rich-text items of the name, in item order.
inline std::vector<std::string> DumpedRecords(const std::string& db, NOTEID id,
                                              const std::string& name) {
  return DumpedRecordsOf(db, {{id, name}}).front();
}

// Note id of the Comment form's design note in a database made by
// ImportCommentForm.
constexpr NOTEID kCommentFormNote = 0x104;

// A new database at path holding the corpus's Comment form (its $Body a real
// run of tables, texts and paragraphs); false when the corpus is absent.
inline bool ImportCommentForm(const std::string& path) {
  const std::string dir = testing::CorpusDir("notes-cd");
  const std::string form = dir + "/dxl/frostillicus/Forms/Comment.form";
  if (dir.empty() || testing::ReadFile(form).empty()) return false;
  EXPECT_EQ(testing::RunQvdb({"create", path}).code, 0);
  EXPECT_EQ(testing::RunQvdb({"import-dxl", path, form}).code, 0);
  return true;
}

// Signatures of stored records, in order.
inline std::vector<WORD> Signatures(const std::string& stored) {
  std::vector<WORD> out;
  for (const HostRecord& r : testing::StoredRecords(stored)) out.push_back(r.signature);
  return out;
}

// A plain model of top-level tables over a loaded list: the record numbers
// where each starts (its announcement, or its begin) and ends (the table end
// that closes it).
struct TableSpan {
  DWORD first = 0;
  DWORD last = 0;
};
inline std::vector<TableSpan> TopLevelTableSpans(const RTRecordList* list) {
  std::vector<TableSpan> spans;
  int depth = 0;
  bool announced = false;
  DWORD number = 0;
  for (const RTRecordNode* n = list->head; n != nullptr; n = n->next) {
    ++number;
    const WORD s = n->signature;
    WORD named = 0;
    if (s == SIG_CD_BEGIN && n->length >= 6) std::memcpy(&named, n->data + 4, 2);
    const bool begins = s == SIG_CD_TABLEBEGIN || s == SIG_CD_NESTEDTABLEBEGIN;
    if ((s == SIG_CD_PRETABLEBEGIN || named == SIG_CD_PRETABLEBEGIN || begins) && !announced) {
      ++depth;
      announced = !begins;
      if (depth == 1) spans.push_back({number, 0});
    }
    if (begins || s == SIG_CD_TABLECELL || s == SIG_CD_NESTEDTABLECELL) announced = false;
    if ((s == SIG_CD_TABLEEND || s == SIG_CD_NESTEDTABLEEND) && depth > 0 && --depth == 0)
      spans.back().last = number;
  }
  return spans;
}
inline std::vector<DWORD> TopLevelTables(const RTRecordList* list) {
  std::vector<DWORD> starts;
  for (const TableSpan& t : TopLevelTableSpans(list)) starts.push_back(t.first);
  return starts;
}

}  // namespace qv::chunk_test
