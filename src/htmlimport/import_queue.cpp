// The import's record queue: copies of records inserted at the cursor, text
// runs that take the place of an empty text record before them, BEGIN and
// END brackets, and text records attached to the tree's text nodes.
#include "htmlimport/import_queue.h"

#include <cstring>
#include <new>

#include "core/status_codes.h"
#include "core/tracked.h"
#include "htmlimport/definition_index.h"
#include "htmlimport/lists.h"
#include "htmlimport/tree_lookups.h"
#include "options/text.h"
#include "platform/status.h"
#include "platform/task.h"
#include "records/layouts.h"
#include "records/rtnotes.h"
#include "records/signatures.h"

namespace qv {

namespace {

// A text record's fixed part (its header and font), and a BEGIN or END
// record's whole length.
constexpr DWORD kTextHeaderLength = layout::CDTEXT::kSize;
constexpr DWORD kBracketLength = layout::CDBEGINRECORD::kSize;
// Where the font's face and point size stand in a text record.
constexpr DWORD kFaceAt = layout::CDTEXT::kFontIDAt;
constexpr DWORD kPointSizeAt = layout::CDTEXT::kFontIDAt + 3;
constexpr BYTE kDefaultFace = 1;

// Installed for every program that links the queue: the emitter hands a
// record to the queue only once an import set its importSink.
const bool kImportHookInstalled = [] {
  ImportRecordHook() = AddImportRecordFromEmitter;
  return true;
}();

STATUS OutOfMemory(int line) {
  TaskLogMessage("Out of memory at %d in %s", kStatusOutOfMemory, line, __FILE__);
  return kStatusOutOfMemory;
}

void PutWord(BYTE* at, WORD value) {
  at[0] = static_cast<BYTE>(value & 0xFF);
  at[1] = static_cast<BYTE>(value >> 8);
}

// The true last record, walking queueTail forward (and setting it).
ImportRecord* TrueTail(HTMLImport* q) {
  if (q->queueTail == nullptr) return nullptr;
  while (q->queueTail->next != nullptr) q->queueTail = q->queueTail->next;
  return q->queueTail;
}

// A new node owning a data block for a record of length bytes, the pad byte
// of an odd length zero; null when memory runs out.
ImportRecord* NewRecord(LSXLsiSession* session, WORD signature, DWORD length) {
  auto* node = new (std::nothrow) ImportRecord;
  if (node == nullptr) return nullptr;
  const DWORD padded = length + (length & 1);
  auto* data = static_cast<char*>(QV_ALLOC(session, padded, 0));
  if (data == nullptr) {
    delete node;
    return nullptr;
  }
  if (padded != length) data[length] = 0;
  node->signature = signature;
  node->length = length;
  node->recordNumber = 0;
  node->flags = kNodeOwnsData;
  node->data = data;
  return node;
}

// Links a new node in: after the cursor (which moves onto it), else at the
// end. lastQueued becomes the node.
void Insert(HTMLImport* q, ImportRecord* node) {
  if (q->queueCursor != nullptr) {
    ImportRecord* before = q->queueCursor;
    node->prev = before;
    node->next = before->next;
    if (before->next != nullptr) before->next->prev = node;
    before->next = node;
    q->queueCursor = node;
    if (q->queueTail == nullptr || q->queueHead == nullptr) {
      // A cursor set on a queue whose ends were never recorded: find them.
      ImportRecord* head = node;
      while (head->prev != nullptr) head = head->prev;
      q->queueHead = head;
      q->queueTail = node;
    }
    TrueTail(q);
  } else if (ImportRecord* last = TrueTail(q); last != nullptr) {
    node->prev = last;
    last->next = node;
    q->queueTail = node;
  } else {
    q->queueHead = node;
    q->queueTail = node;
  }
  q->lastQueued = node;
}

bool IsEmptyTextRecord(const ImportRecord* r) {
  return IsText(r->signature) && r->length == kTextHeaderLength;
}

// A text record of the header (its signature and length set) and text (one
// record's worth), not queued yet; null when memory runs out.
ImportRecord* NewTextRecord(HTMLImport* import, const BYTE* header, const char* text,
                            DWORD length) {
  const WORD signature = import->rightToLeft != 0 ? SIG_CD_BIDI_TEXT : SIG_CD_TEXT;
  ImportRecord* node = NewRecord(import->session, signature, kTextHeaderLength + length);
  if (node == nullptr) return nullptr;
  BYTE* record = reinterpret_cast<BYTE*>(node->data);
  std::memcpy(record, header, kTextHeaderLength);
  PutWord(record, signature);
  PutWord(record + layout::WSIG::kLengthAt, static_cast<WORD>(kTextHeaderLength + length));
  if (length > 0) std::memcpy(record + kTextHeaderLength, text, length);
  return node;
}

STATUS AddBracket(BYTE signature, WORD bracketed, WORD version, HTMLImport* import) {
  BYTE record[kBracketLength];
  record[layout::BSIG::kSignatureAt] = signature;
  record[layout::BSIG::kLengthAt] = static_cast<BYTE>(kBracketLength);
  PutWord(record + layout::CDBEGINRECORD::kVersionAt, version);
  PutWord(record + layout::CDBEGINRECORD::kSignatureAt, bracketed);
  return AddImportRecord(reinterpret_cast<const char*>(record), signature, kBracketLength, import);
}

// The default text header: face 1, plain, colour 0, the base point size.
void DefaultHeader(const HTMLImport* import, BYTE header[kTextHeaderLength]) {
  std::memset(header, 0, kTextHeaderLength);
  header[kFaceAt] = kDefaultFace;
  header[kPointSizeAt] = import->basePtSize;
}

}  // namespace

STATUS AddImportRecordFromEmitter(const char* record, WORD signature, DWORD length,
                                  RTImportQueue* queue) {
  // Every queue is the queue part of an import context.
  return AddImportRecord(record, signature, length, static_cast<HTMLImport*>(queue));
}

STATUS AddImportRecord(const char* record, WORD signature, DWORD length, HTMLImport* import) {
  if (import == nullptr || record == nullptr || length < 2 || length > kMaxConvertLength)
    return kStatusBadArgument;
  ImportRecord* node = NewRecord(import->session, signature, length);
  if (node == nullptr) return OutOfMemory(__LINE__);
  std::memcpy(node->data, record, length);
  Insert(import, node);
  IndexQueuedDefinition(import, node);
  return NOERROR;
}

STATUS AppendTextRun(const char* text, DWORD length, const BYTE* header, HTMLImport* import) {
  if (import == nullptr || (text == nullptr && length > 0)) return kStatusBadArgument;
  if (text == nullptr) text = "";
  BYTE own[kTextHeaderLength];
  if (header == nullptr) {
    DefaultHeader(import, own);
    header = own;
  }
  // The first record is made before the queue changes, so that a run that
  // cannot be had leaves the queue as it was.
  DWORD piece = WholeCharacterPiece(text, length, kTextRecordTextLimit);
  ImportRecord* node = NewTextRecord(import, header, text, piece);
  if (node == nullptr) return OutOfMemory(__LINE__);
  import->queuedTextBytes += length + 20;
  ImportRecord* at = import->queueCursor;
  if (at == nullptr) {
    ImportRecord* tail = import->queueTail;
    if (tail != nullptr && tail->next == nullptr) {
      import->queueCursor = tail;
      at = tail;
    }
  }
  // An empty text record left for a run that never came gives way to this
  // one, unless it opens the queue.
  if (at != nullptr && IsEmptyTextRecord(at) && at->prev != nullptr) RemoveImportRecord(import, at);
  Insert(import, node);
  // Text longer than one record: more runs of the same header.
  for (DWORD done = piece; done < length; done += piece) {
    piece = WholeCharacterPiece(text + done, length - done, kTextRecordTextLimit);
    node = NewTextRecord(import, header, text + done, piece);
    if (node == nullptr) return OutOfMemory(__LINE__);
    Insert(import, node);
  }
  return NOERROR;
}

STATUS AddImportBeginRecord(WORD bracketed_signature, WORD version, HTMLImport* import) {
  return AddBracket(static_cast<BYTE>(SIG_CD_BEGIN), bracketed_signature, version, import);
}

STATUS AddImportEndRecord(WORD bracketed_signature, WORD version, HTMLImport* import) {
  return AddBracket(static_cast<BYTE>(SIG_CD_END), bracketed_signature, version, import);
}

ImportRecord* RemoveImportRecord(HTMLImport* import, ImportRecord* record) {
  if (import == nullptr || record == nullptr) return nullptr;
  UnindexQueuedDefinition(import, record);
  ForgetListRecord(import, record);
  ImportRecord* prev = record->prev;
  ImportRecord* next = record->next;
  if (import->queueCursor == record) import->queueCursor = prev;
  if (import->queueTail == record) import->queueTail = prev != nullptr ? prev : next;
  if (import->lastQueued == record) import->lastQueued = prev;
  if (import->queueHead == record) import->queueHead = next;
  if (prev != nullptr) prev->next = next;
  if (next != nullptr) next->prev = prev;
  record->prev = nullptr;
  record->next = nullptr;
  FreeRecordNode(import->session, record);
  return next;
}

void FreeImportQueue(HTMLImport* import) {
  if (import == nullptr) return;
  ImportRecord* r = import->queueHead;
  while (r != nullptr) {
    ImportRecord* next = r->next;
    FreeRecordNode(import->session, r);
    r = next;
  }
  import->queueHead = nullptr;
  import->queueTail = nullptr;
  import->queueCursor = nullptr;
  import->lastQueued = nullptr;
  FreeDefinitionIndex(import);
}

void AttachTextRecords(HTMLImport* import, HtmlNode* node) {
  if (import == nullptr || node == nullptr || import->document == nullptr) return;
  HtmlDocument* doc = import->document;
  BYTE header[kTextHeaderLength];
  DefaultHeader(import, header);
  // The walk covers node, its following siblings and everything below them.
  HtmlNode* const top_parent = node->parent;
  const WORD signature = import->rightToLeft != 0 ? SIG_CD_BIDI_TEXT : SIG_CD_TEXT;
  HtmlNode* n = node;
  while (n != nullptr) {
    if (n->kind == HtmlNodeKind::kText && n->spanEnd > n->spanStart && n->textLength > 0) {
      // LMBCS of UTF-8 takes at most one byte more per character than the
      // character's own bytes, plus a few of a group prefix.
      const DWORD capacity = n->textLength * 2 + 8;
      try {
        char* lmbcs = static_cast<char*>(HtmlDocAlloc(doc, capacity));
        const DWORD length = GetTextNodeText(import, n, lmbcs, capacity, nullptr, 0, 0);
        ImportRecord* first = nullptr;
        ImportRecord* last = nullptr;
        DWORD done = 0;
        do {
          const DWORD piece = WholeCharacterPiece(lmbcs + done, length - done, kTextRecordTextLimit);
          auto* data = static_cast<BYTE*>(HtmlDocAlloc(doc, kTextHeaderLength + piece + 1));
          std::memcpy(data, header, kTextHeaderLength);
          PutWord(data, signature);
          PutWord(data + layout::WSIG::kLengthAt, static_cast<WORD>(kTextHeaderLength + piece));
          std::memcpy(data + kTextHeaderLength, lmbcs + done, piece);
          data[kTextHeaderLength + piece] = 0;
          auto* record = static_cast<ImportRecord*>(HtmlDocAlloc(doc, sizeof(ImportRecord)));
          new (record) ImportRecord;
          record->signature = signature;
          record->length = kTextHeaderLength + piece;
          // The node and its data lie in the document's memory, which no
          // one frees on its own: FreeRecordNode leaves such a node alone.
          record->flags = kNodeInArena | kNodeDataShared;
          record->data = reinterpret_cast<char*>(data);
          record->prev = last;
          if (last != nullptr) last->next = record;
          if (first == nullptr) first = record;
          last = record;
          done += piece;
        } while (done < length);
        n->attachedRecord = first;
      } catch (const std::bad_alloc&) {
        OutOfMemory(__LINE__);
        n->attachedRecord = nullptr;
      }
    }
    if (n->first != nullptr) {
      n = n->first;
      continue;
    }
    while (n->next == nullptr && n->parent != top_parent) n = n->parent;
    n = n->next;
  }
}

}  // namespace qv
