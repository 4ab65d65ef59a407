// The chunk methods that copy rich text into the chunk's item: another
// chunk's targets, a whole item of another note, and the bodies of the
// subforms, pages and forms of the item's database. Each hands its source
// to the action engine through the session's source slots and runs the
// paragraph-id base (action 37) before the copy.
#include <cstdio>
#include <cstring>
#include <new>

#include "LSXLsiSession.h"
#include "VexilRTChunk.h"
#include "VexilRTItem.h"
#include "chunk/actions.h"
#include "chunk/copy_arms.h"
#include "chunk/edit_frame.h"
#include "core/globals.h"
#include "core/status_codes.h"
#include "item/note_key.h"
#include "options/dbhelpers.h"
#include "options/design.h"
#include "platform/nsf.h"
#include "platform/status.h"

namespace qv {

namespace {

// The first numbers of action 37, which the engine does not read: a chunk
// or item copy, a body copy, the copy of a note's item.
constexpr DWORD kBaseForCopy = 3;
constexpr DWORD kBaseForBody = 2;
constexpr DWORD kBaseForNote = 5;
constexpr WORD kCodeImportFailed = 20014;

// Runs one action of the editing frame on the chunk.
STATUS Run(VexilRTChunk* chunk, WORD code, DWORD first, DWORD second = 0, DWORD fourth = 0,
           const char* option_text = nullptr, VexilRTChunk* source = nullptr,
           RTRecordRange range = RTRecordRange()) {
  return RunEditFrame(chunk, code, first, second, 0, fourth, option_text, nullptr, nullptr, source,
                      range);
}

// Action 37 on the chunk; the base it leaves in the session.
WORD ReadParagraphIdBase(VexilRTChunk* chunk, DWORD first) {
  Run(chunk, kActionParagraphIdBase, first);
  return chunk->session->globals->paragraphIdBase;
}

// The session's source slots: the handles and an owned copy of the name.
void SetSource(SessionGlobals* g, DWORD db, DWORD note, const char* name) {
  g->copySourceDatabase = db;
  g->copySourceNote = note;
  std::snprintf(g->copySourceItemName, sizeof g->copySourceItemName, "%s",
                name != nullptr ? name : "");
}

// The chunk copy after the placement is set: base, the source's record
// range, the copy.
WORD CopyChunk(VexilRTChunk* chunk, VexilRTChunk* source, int keep_paragraphs) {
  SessionGlobals* g = chunk->session->globals;
  g->resultCount = 0;
  g->listedMessageCount = 0;
  if (keep_paragraphs == 0) ReadParagraphIdBase(chunk, kBaseForCopy);
  const WORD base = g->paragraphIdBase;
  g->resultCount = 0;
  g->listedMessageCount = 0;
  Run(source, kActionEnumerate, 0);
  chunk->status = NOERROR;
  if (g->resultCount == 0) {
    chunk->status = kStatusNoRecord;
    return kStatusNoRecord;
  }
  // The source's target range, handed to the copy.
  const RTRecordRange range{g->resultCount, g->listedMessageCount};
  return Run(chunk, kActionCopyChunk, base, static_cast<DWORD>(keep_paragraphs), 0, nullptr, source,
             range);
}

bool HasItem(NOTEHANDLE note, const char* name) {
  return NSFItemInfo(note, name, 0, nullptr, nullptr, nullptr, nullptr) == NOERROR;
}

// A body method: the base read by a first run, then the copy run.
WORD CopyBody(VexilRTChunk* chunk, WORD code, const char* name, int keep_field_names,
              int placement) {
  if (name == nullptr) return NOERROR;
  PlacementScope scope(chunk, placement);
  chunk->status = NOERROR;
  const WORD base = ReadParagraphIdBase(chunk, kBaseForBody);
  chunk->status = NOERROR;
  return Run(chunk, code, base, 0, static_cast<DWORD>(keep_field_names), name, chunk);
}

}  // namespace

WORD VexilRTChunk::AppendRTChunk(VexilRTChunk* source, int keep_paragraphs) {
  return AppendRTChunkInternal(source, keep_paragraphs, 1);
}

WORD VexilRTChunk::InsertRTChunk(VexilRTChunk* source, int keep_paragraphs) {
  return AppendRTChunkInternal(source, keep_paragraphs, 0);
}

WORD VexilRTChunk::AppendRTChunkInternal(VexilRTChunk* source, int keep_paragraphs,
                                         int placement) {
  if (source == nullptr) return kStatusBadArgument;
  PlacementScope scope(this, placement);
  return CopyChunk(this, source, keep_paragraphs);
}

WORD VexilRTChunk::AppendRTChunk(const char* server, const char* database_path, NOTEID note_id,
                                 const char* item_name, const char* definition,
                                 int keep_paragraphs) {
  auto* item = new (std::nothrow) VexilRTItem(session);
  if (item == nullptr) return kStatusOutOfMemory;
  const WORD connected = item->Connect(server, database_path, note_id, item_name, 0, nullptr);
  if (connected != NOERROR) {
    delete item;
    return connected;
  }
  VexilRTChunk* source = item->DefineChunk(definition);
  if (source == nullptr) {
    delete item;
    return kStatusOutOfMemory;
  }
  CopyChunk(this, source, keep_paragraphs);
  delete source;
  delete item;
  return status;
}

WORD VexilRTChunk::AppendRTItem(VexilRTItem* source) { return AppendRTItemInternal(source, 1, 0); }

WORD VexilRTChunk::InsertRTItem(VexilRTItem* source) { return AppendRTItemInternal(source, 0, 0); }

WORD VexilRTChunk::AppendRTItemInternal(VexilRTItem* source, int placement, WORD base) {
  if (source == nullptr || !source->isConnected || source->databaseHandle == 0 ||
      source->noteHandle == 0)
    return kCodeInvalidArgument;
  SessionGlobals* g = session->globals;
  SetSource(g, source->databaseHandle, source->noteHandle, source->itemName);
  if (base == 0) {
    VexilRTChunk* whole = item != nullptr && item->defaultChunk != nullptr ? item->defaultChunk
                                                                           : this;
    base = ReadParagraphIdBase(whole, kBaseForCopy);
  }
  PlacementScope scope(this, placement);
  return Run(this, kActionCopyItem, base, 1, 0, g->copySourceItemName);
}

WORD VexilRTChunk::AppendRTItem(const char* server, const char* database_path, NOTEID note_id,
                                const char* item_name) {
  if (database_path == nullptr || database_path[0] == '\0' || item_name == nullptr ||
      item_name[0] == '\0')
    return kCodeInvalidArgument;
  SessionGlobals* g = session->globals;
  SetSource(g, 0, 0, item_name);
  DBHANDLE db = NULLHANDLE;
  NOTEHANDLE note = NULLHANDLE;
  const bool decrypt = item != nullptr && item->autoDecrypt != 0;
  const STATUS opened =
      FindDesignElement(session, server, database_path, note_id, nullptr, nullptr, nullptr, &db,
                        &note, 0, decrypt, item != nullptr ? item->decryptionKey : nullptr);
  // (The look-up hands its message and the status text to the host.)
  if (opened != NOERROR) return opened;
  g->copySourceDatabase = db;
  g->copySourceNote = note;
  WORD result = kStatusBadArgument;
  if (HasItem(note, item_name)) {
    const WORD base = ReadParagraphIdBase(this, kBaseForNote);
    result = Run(this, kActionCopyItem, base, 0, 0, g->copySourceItemName);
    if (result != NOERROR && errorCode == 0) errorCode = kCodeImportFailed;
  }
  CloseNoteAndDatabase(db, note);
  g->copySourceDatabase = 0;
  g->copySourceNote = 0;
  return result;
}

WORD VexilRTChunk::AppendRTItem(const char* server, const char* database_path,
                                const char* note_id, const char* item_name) {
  NOTEID id = 0;
  if (note_id == nullptr || !ReadNoteIdText(note_id, &id)) return kStatusNoRecord;
  return AppendRTItem(server, database_path, id, item_name);
}

WORD VexilRTChunk::AppendSubformBody(const char* name, int keep_field_names, int placement) {
  return CopyBody(this, kActionCopySubform, name, keep_field_names, placement);
}

WORD VexilRTChunk::AppendSubformBody(const char* name) {
  return CopyBody(this, kActionCopySubform, name, 0, 1);
}

WORD VexilRTChunk::InsertSubformBody(const char* name) {
  return CopyBody(this, kActionCopySubform, name, 0, 0);
}

WORD VexilRTChunk::AppendPageBody(const char* name, int placement) {
  return CopyBody(this, kActionCopyPage, name, 0, placement);
}

WORD VexilRTChunk::AppendPageBody(const char* name) { return CopyBody(this, kActionCopyPage, name, 0, 1); }

WORD VexilRTChunk::InsertPageBody(const char* name) { return CopyBody(this, kActionCopyPage, name, 0, 0); }

WORD VexilRTChunk::AppendFormBody(const char* name, int placement) {
  return CopyBody(this, kActionCopyForm, name, 0, placement);
}

WORD VexilRTChunk::AppendFormBody(const char* name) { return CopyBody(this, kActionCopyForm, name, 0, 1); }

WORD VexilRTChunk::InsertFormBody(const char* name) { return CopyBody(this, kActionCopyForm, name, 0, 0); }

}  // namespace qv
