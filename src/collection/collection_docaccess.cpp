// Document access and the rendering survey of a collection: a host walks
// the documents one at a time (GetFirstDoc, GetNextDoc, GetDocByUNID), each
// rendered as the one-document JSON export, and counts per document the
// element kinds whose rendering the engine improves (RenderingImproved).
//
// Contract: every walk follows the collection's order, plain nodes as they
// are and lazy view nodes entry by entry, starting again from the first
// node, so that a lazy node's cursor, moved by an export in between, never
// makes the walk skip or repeat a document. A universal id text is taken
// only when it is exactly 32 hexadecimal digits. The text returned is a
// new heap copy the caller frees with std::free.
#include <cstdlib>
#include <cstring>

#include "VexilCollection.h"
#include "collection/export_run.h"
#include "core/optstring.h"
#include "core/tracked.h"
#include "options/dbhelpers.h"
#include "platform/nsf.h"
#include "platform/status.h"

namespace qv {
namespace {

constexpr DWORD kOpenFlags = 0x2000000;
constexpr WORD kFilterLimit = kElementKindCount;

bool SameUnid(const UNID& a, const UNID& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// The first node that holds a document, its current entry read.
vexil_collection* FirstNode(VexilCollection* c) { return ReadNextViewEntries(c->firstDoc, 1, 0); }

// The node whose current document has the universal id, the walk left on
// it; null when none has. A plain node is found through the collection's
// index; lazy view nodes are read from the start.
vexil_collection* FindNode(VexilCollection* c, const UNID& unid) {
  vexil_collection* plain = c->ExistsInCollection(&unid);
  if (plain != nullptr && (plain->flags & kDocNodePlain) != 0) return plain;
  for (vexil_collection* node = FirstNode(c); node != nullptr; node = ReadNextViewEntries(node, 0, 0))
    if (SameUnid(node->link.noteUnid, unid)) return node;
  return nullptr;
}

// The document as the one-document JSON export, copied for the caller.
char* RenderDocument(VexilCollection* c, const UNID& unid, const char* item_list, const char* options,
                     WORD options_length) {
  LSXLsiSession* s = c->session;
  trackedblock_info* block = VexilAllocBlock(s, __LINE__, "colla", kExportBufferSize, 1);
  if (block == nullptr || block->data == nullptr) {
    if (block != nullptr) VexilReleaseBlock(s, block);
    return nullptr;
  }
  char* out = static_cast<char*>(block->data);
  if (options == nullptr) options = "";
  if (options[0] != '\0' && options_length == 0)
    options_length = static_cast<WORD>(strnlen(options, 0xFFFF));
  const UNID single = unid;  // the walk's node may move during the export
  c->SaveAsIterInternal(nullptr, "HTML", item_list, nullptr, kExportKindJSON, options, options_length, out, 0,
                        &single, c->QueryLinkData, c->ActOnText);
  const std::size_t length = strnlen(out, kExportBufferSize - 1);
  char* copy = static_cast<char*>(std::malloc(length + 1));
  if (copy != nullptr) {
    std::memcpy(copy, out, length);
    copy[length] = '\0';
  }
  VexilReleaseBlock(s, block);
  return copy;
}

// Counts the kinds of every document that opens into per-document counters
// and hands them to add(counts) with the number of kinds counted.
template <typename Add>
void SurveyDocuments(VexilCollection* c, const char* mask, Add add) {
  LSXLsiSession* s = c->session;
  for (vexil_collection* node = FirstNode(c); node != nullptr; node = ReadNextViewEntries(node, 0, 0)) {
    if (c->GetAvailableDatabase(&node->link.replicaId, 1) == 0) continue;
    const DBHANDLE db = c->databaseHandle[c->currentSlot];
    if (db == 0) continue;
    NOTEID id = 0;
    NOTEHANDLE note = 0;
    if (NoteGetInfoByUnid(db, &node->link.noteUnid, &id, nullptr, nullptr, nullptr) != NOERROR ||
        NoteOpenEx(db, id, kOpenFlags, &note) != NOERROR)
      continue;
    DWORD counts[kElementKindCount] = {};
    s->RenderingImproved(note, mask, counts, 0);
    NoteClose(note);
    add(counts);
  }
}

}  // namespace

char* VexilCollection::GetFirstDoc(const char* item_list, const char* options, WORD options_length) {
  vexil_collection* node = FirstNode(this);
  if (node == nullptr) return nullptr;
  return RenderDocument(this, node->link.noteUnid, item_list, options, options_length);
}

char* VexilCollection::GetNextDoc(const char* unid_text, const char* item_list, const char* options,
                                  WORD options_length) {
  UNID unid{};
  if (ParseUNIDText(&unid, unid_text, 0, 0) == 0 || firstDoc == nullptr) return nullptr;
  vexil_collection* node = FindNode(this, unid);
  if (node == nullptr) return nullptr;
  node = ReadNextViewEntries(node, 0, 0);
  if (node == nullptr) return nullptr;
  return RenderDocument(this, node->link.noteUnid, item_list, options, options_length);
}

char* VexilCollection::GetDocByUNID(const char* unid_text, const char* item_list, const char* options,
                                    WORD options_length) {
  UNID unid{};
  if (ParseUNIDText(&unid, unid_text, 0, 0) == 0 || firstDoc == nullptr) return nullptr;
  if (FindNode(this, unid) == nullptr) return nullptr;
  return RenderDocument(this, unid, item_list, options, options_length);
}

int VexilCollection::RenderingImproved(const char* mask, DWORD counters[kElementKindCount], int per_document,
                                       DWORD* improved, DWORD* examined) {
  if (firstDoc == nullptr) return 0;
  SurveyDocuments(this, mask, [&](const DWORD* counts) {
    if (examined != nullptr) ++*examined;
    bool any = false;
    for (int kind = 0; kind < kElementKindCount; ++kind) {
      if (counts[kind] == 0) continue;
      any = true;
      if (counters != nullptr) counters[kind] += per_document != 0 ? 1 : counts[kind];
    }
    if (any && improved != nullptr) ++*improved;
  });
  return improved != nullptr && *improved != 0 ? 1 : 0;
}

DWORD VexilCollection::RenderingImproved(const char* options, DWORD* const counters[kElementKindCount]) {
  // The mask: every kind counted, the first letters replaced by Filter=.
  char mask[kElementKindCount + 1];
  std::memset(mask, 'Y', kElementKindCount);
  mask[kElementKindCount] = '\0';
  char filter[kFilterLimit + 1] = "";
  if (options != nullptr && GetOptionText(options, "Filter=", filter, kFilterLimit) != 0)
    std::memcpy(mask, filter, strnlen(filter, kFilterLimit));
  DWORD totals[kElementKindCount] = {};
  for (int kind = 0; kind < kElementKindCount; ++kind)
    if (counters != nullptr && counters[kind] != nullptr) totals[kind] = *counters[kind];
  DWORD result = 0;
  if (firstDoc != nullptr) {
    SurveyDocuments(this, mask, [&](const DWORD* counts) {
      bool any = false;
      for (int kind = 0; kind < kElementKindCount; ++kind) {
        if (counts[kind] == 0) continue;
        any = true;
        ++totals[kind];
      }
      if (any) ++result;
    });
  }
  if (result == 0) return 0;
  for (int kind = 0; kind < kElementKindCount; ++kind)
    if (counters != nullptr && counters[kind] != nullptr) *counters[kind] = totals[kind];
  return result;
}

}  // namespace qv
