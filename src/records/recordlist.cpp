// Loading an item body into a record list, walking it, and freeing it.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

#include "VexilRTItem.h"
#include "records/rtitemstate.h"
#include "core/errhook.h"
#include "platform/canon.h"
#include "platform/cset.h"
#include "platform/memory.h"
#include "platform/nsf.h"
#include "platform/task.h"
#include "records/rtnotes.h"
#include "core/globals.h"
#include "core/status_codes.h"
#include "core/tracked.h"

namespace qv {

namespace {

const char* DisplayName(LSXLsiSession* session) {
  return session != nullptr ? session->displayName : "";
}

NOTEID NoteIdOf(DWORD note) {
  NOTEID id = 0;
  if (note != 0) NoteGetInfo(note, _NOTE_ID, &id);
  return id;
}

// The corrupt and invalid record lines, followed by the note's subject.
void LogBadRecord(RTLoadContext* ctx, const char* what) {
  RTRecordList* list = ctx->list;
  char line[256];
  std::snprintf(line, sizeof line, "%%s: %s rich text record #%%ld of length %%ld in NoteID=%%ld",
                what);
  TaskLogMessage(line, kStatusGenericFailure, DisplayName(ctx->session),
                 static_cast<long>(ctx->last != nullptr ? ctx->last->recordNumber : 0),
                 static_cast<long>(list->recordLength),
                 static_cast<long>(NoteIdOf(list->noteHandle)));
  char subject[100] = {};
  ItemToText(list->noteHandle, "Subject", subject, sizeof subject, ',');
  if (subject[0] != '\0')
    TaskLogMessage("%s: [INF} Subject='%s'", 0, DisplayName(ctx->session), subject);
}

const CSETINFO* NativeCharset(LSXLsiSession* session) {
  if (session != nullptr && session->globals != nullptr &&
      session->globals->platformCharset != nullptr)
    return session->globals->platformCharset;
  return CsetGetNative();
}

// The translated text of a text record whose characters are not all single
// bytes: multibyte characters whose UTF-16 form is one unit become "&#n;".
STATUS MakeTextExtra(RTLoadContext* ctx, RTRecordNode* node) {
  LSXLsiSession* session = ctx->session;
  const DWORD fixed = CanonSize(CANON_CDTEXT);
  if (node->length <= fixed) return NOERROR;
  const BYTE* text = reinterpret_cast<const BYTE*>(node->data) + fixed;
  const DWORD bytes = node->length - fixed;
  const CSETINFO* native = NativeCharset(session);

  auto char_bytes = [&](DWORD at) -> DWORD {
    DWORD n = 0;
    if (CsetBytesForChars(native, text + at, 1, &n, bytes - at) != NOERROR || n == 0) n = 1;
    if (n > bytes - at) n = bytes - at;
    return n;
  };

  DWORD needed = 0;
  for (DWORD at = 0; at < bytes;) {
    const DWORD n = char_bytes(at);
    needed += n == 1 ? 1 : 9;
    at += n;
  }
  if (needed <= bytes) return NOERROR;
  if (DebugLevel() > 2) TaskLogMessage("SBR_1 - Step 11a", 0);

  // The extra and its text come from the list's blocks, or both from the
  // pool when the text is too long for a carved piece.
  WORD shared = kNodeExtraShared;
  void* extra_memory = CarveListMemory(session, ctx->list, sizeof(RTTextExtra));
  char* out = extra_memory != nullptr
                  ? static_cast<char*>(CarveListMemory(session, ctx->list, needed + 2))
                  : nullptr;
  if (out == nullptr) {
    shared = 0;
    extra_memory = QV_ALLOC(session, sizeof(RTTextExtra), 1);
    out = extra_memory != nullptr ? static_cast<char*>(QV_ALLOC(session, needed + 2, 1)) : nullptr;
    if (out == nullptr) {
      if (extra_memory != nullptr) QV_FREE(session, extra_memory);
      TaskLogMessage("Out of memory at CDR4270", kStatusOutOfMemory);
      return kStatusOutOfMemory;
    }
  }
  auto* extra = new (extra_memory) RTTextExtra();
  CSETINFO* unicode = nullptr;
  CsetLoad(CSET_UNICODE, &unicode);
  if (DebugLevel() > 2) TaskLogMessage("SBR_1 - Step 11b", 0);
  DWORD written = 0;
  for (DWORD at = 0; at < bytes;) {
    const DWORD n = char_bytes(at);
    BYTE unit[10] = {};
    DWORD unit_len = 0;
    if (n > 1 && unicode != nullptr &&
        CsetTranslate(text + at, n, unit, 10, CSET_FROM_LMBCS, unicode, &unit_len) == NOERROR &&
        unit_len == 2) {
      const unsigned value = unit[0] | (static_cast<unsigned>(unit[1]) << 8);
      written += static_cast<DWORD>(
          std::snprintf(out + written, needed + 2 - written, "&#%u;", value));
    } else {
      std::memcpy(out + written, text + at, n);
      written += n;
    }
    at += n;
  }
  out[written] = '\0';
  if (unicode != nullptr) CsetUnload(unicode);
  extra->text = out;
  extra->length = static_cast<WORD>(written);
  node->extra = extra;
  node->flags |= static_cast<WORD>(kNodeOwnsText | shared);
  if (DebugLevel() > 2) TaskLogMessage("SBR_1 - Step 11c", 0);
  return NOERROR;
}

// A zeroed extra of type T for the node: from the list's blocks, else from
// the pool; null when neither has room.
template <typename T>
T* NewExtra(RTLoadContext* ctx, RTRecordNode* node) {
  void* memory = CarveListMemory(ctx->session, ctx->list, sizeof(T));
  if (memory != nullptr) {
    node->flags |= kNodeExtraShared;
  } else {
    memory = QV_ALLOC(ctx->session, sizeof(T), 1);
    if (memory == nullptr) return nullptr;
  }
  T* extra = new (memory) T();
  node->extra = extra;
  return extra;
}

// Whether a record of the signature gets an extra or moves the table stack.
bool NeedsExtra(const RTLoadContext* ctx, WORD sig) {
  switch (sig) {
    case SIG_CD_TEXT:
      return ctx->translate != 0;
    case SIG_CD_BITMAPHEADER:
    case SIG_CD_GRAPHIC:
    case SIG_CD_TABLEBEGIN:
    case SIG_CD_NESTEDTABLEBEGIN:
    case SIG_CD_PRETABLEBEGIN:
    case SIG_CD_TABLEEND:
    case SIG_CD_NESTEDTABLEEND:
    case SIG_CD_TABLECELL:
    case SIG_CD_NESTEDTABLECELL:
      return true;
    default:
      return false;
  }
}

// Extras of one node; table tracking keeps a stack of kTableLevels levels.
STATUS MakeExtras(RTLoadContext* ctx, RTRecordNode* node) {
  RTRecordList* list = ctx->list;
  RTRecordSegment* segment = list->currentSegment;
  const WORD sig = node->signature;

  if (sig == SIG_CD_TEXT && ctx->translate) return MakeTextExtra(ctx, node);

  if (sig == SIG_CD_BITMAPHEADER) {
    auto* extra = NewExtra<RTBitmapExtra>(ctx, node);
    if (extra == nullptr) {
      TaskLogMessage("Out of memory at CDR4380", kStatusOutOfMemory);
      return kStatusOutOfMemory;
    }
    // The same stored position as a graphic record's: just behind the record.
    extra->offset = CanonicalChainLength(ctx->item, segment, node);
    extra->segment = segment->segmentNumber;
    return NOERROR;
  }
  if (sig == SIG_CD_GRAPHIC) {
    auto* extra = NewExtra<RTGraphicExtra>(ctx, node);
    if (extra == nullptr) {
      TaskLogMessage("Out of memory at %d in CDR", kStatusOutOfMemory, __LINE__);
      return kStatusOutOfMemory;
    }
    extra->offset = CanonicalChainLength(ctx->item, segment, node);
    extra->segment = segment->segmentNumber;
    return NOERROR;
  }
  if (IsTableBegin(sig)) {
    // The nesting depth was checked before the node was made.
    if (NewExtra<RTTableExtra>(ctx, node) == nullptr) {
      TaskLogMessage("Out of memory at %d in CDR", kStatusOutOfMemory, __LINE__);
      return kStatusOutOfMemory;
    }
    ++ctx->tableIndex;
    ctx->tableBegin[ctx->tableIndex] = node;
    ctx->tablePreBegin[ctx->tableIndex] = ctx->pendingPreTable;
    ctx->pendingPreTable = nullptr;
    return NOERROR;
  }
  if (sig == SIG_CD_PRETABLEBEGIN) {
    ctx->pendingPreTable = node;
    return NOERROR;
  }
  if (IsTableEnd(sig)) {
    ctx->tableBegin[ctx->tableIndex] = nullptr;
    ctx->tablePreBegin[ctx->tableIndex] = nullptr;
    ctx->pendingPreTable = nullptr;
    if (ctx->tableIndex > 0) --ctx->tableIndex;
    return NOERROR;
  }
  if (IsTableCell(sig)) {
    RTRecordNode* begin = ctx->tableBegin[ctx->tableIndex];
    if (begin == nullptr) {
      node->signature = SIG_CD_TABLECELL;
      return NOERROR;
    }
    auto* extra = NewExtra<RTCellExtra>(ctx, node);
    if (extra == nullptr) {
      TaskLogMessage("Out of memory at %d in CDR", kStatusOutOfMemory, __LINE__);
      return kStatusOutOfMemory;
    }
    extra->preTable = ctx->tablePreBegin[ctx->tableIndex];
    extra->tableBegin = begin;
    if (node->length >= 4 && begin->extra != nullptr) {
      auto* table = static_cast<RTTableExtra*>(begin->extra);
      const BYTE row = static_cast<BYTE>(node->data[2]);
      const BYTE column = static_cast<BYTE>(node->data[3]);
      table->rows = static_cast<WORD>(row + 1);
      if (column + 1 > table->columns) table->columns = static_cast<WORD>(column + 1);
    }
  }
  return NOERROR;
}

// Copies the value of the list's current item block into a new tracked
// block; the list's value copy and cursor point at it.
STATUS CopyItemValue(LSXLsiSession* session, RTRecordList* list) {
  const void* value = MemLock(list->valueBlock);
  if (DebugLevel() > 2) TaskLogMessage("SBR - Step 5a - temp_data_ locked", 0);
  if (value == nullptr) return kStatusOutOfMemory;
  // Zeroed slack behind the value: a header cut by the end of the value is
  // read from zeros, never from whatever lies behind it.
  constexpr DWORD kSlack = 8;
  char* copy = static_cast<char*>(QV_ALLOC(session, list->valueLength + kSlack, 0));
  if (copy == nullptr) {
    MemUnlock(list->valueBlock);
    return kStatusOutOfMemory;
  }
  std::memcpy(copy, value, list->valueLength);
  std::memset(copy + list->valueLength, 0, kSlack);
  MemUnlock(list->valueBlock);
  if (DebugLevel() > 2) TaskLogMessage("SBR - Step 5a - data_ allocated", 0);
  list->valueCopy = copy;
  list->cursor = copy;
  return NOERROR;
}

RTRecordSegment* NewSegment(LSXLsiSession* session) {
  auto* segment = static_cast<RTRecordSegment*>(QV_ALLOC(session, sizeof(RTRecordSegment), 1));
  if (segment != nullptr) new (segment) RTRecordSegment();
  return segment;
}

// Counts a record of the load in the context and its segment.
inline void CountRecord(RTLoadContext* ctx) {
  RTRecordSegment* segment = ctx->list->currentSegment;
  ++ctx->recordCount;
  if (segment->firstRecord == 0) segment->firstRecord = ctx->recordCount;
  segment->lastRecord = ctx->recordCount;
}

// Links a new node behind the last one made (or as the head), numbered on.
inline void LinkLoadedNode(RTLoadContext* ctx, RTRecordNode* node) {
  RTRecordList* list = ctx->list;
  if (list->head == nullptr || ctx->last == nullptr) {
    node->recordNumber = 1;
    list->head = node;
  } else {
    node->recordNumber = ctx->last->recordNumber + 1;
    node->prev = ctx->last;
    ctx->last->next = node;
  }
  ctx->last = node;
}

// The common record on the load's quick road: one whose host form is its
// stored form, needing neither an extra, nor a buffer of its own, nor a
// trace line. Its node is carved from the list's blocks and points at the
// record in the value copy. False (nothing done) for any other record,
// which then takes LoadBodyRecordStep.
inline bool LoadAsStoredRecord(RTLoadContext* ctx, char* cursor, WORD signature, DWORD length) {
  const RecordForm& form = RecordFormOf(signature);
  if (!form.asStored || length < form.storedFixed || length > kMaxConvertLength) return false;
  if (NeedsExtra(ctx, signature)) return false;
  // Paragraph references, and definitions shorter than 92 bytes, get a
  // zeroed buffer of 92 bytes of their own.
  const bool pab_buffer =
      (length & 1) == 0 && length <= kPabBufferSize &&
      ((signature == SIG_CD_PABDEFINITION && length < kPabBufferSize) ||
       signature == SIG_CD_PABREFERENCE);
  if (!pab_buffer && (length & 1) == 0 && signature == SIG_CD_PABREFERENCE) return false;
  RTRecordList* list = ctx->list;
  constexpr DWORD kNodeRoom = (sizeof(RTRecordNode) + 7) & ~std::size_t{7};
  void* memory = CarveListMemoryInline(ctx->session, list,
                                       pab_buffer ? kNodeRoom + kPabBufferSize : kNodeRoom);
  if (memory == nullptr) return false;
  auto* node = new (memory) RTRecordNode();
  node->signature = signature;
  node->length = length;
  node->flags = kNodeInArena | kNodeOwnsData | kNodeDataShared;
  const DWORD pad = ((length & 1) != 0 && list->remaining > length) ? 1 : 0;
  if (pab_buffer) {
    char* buffer = static_cast<char*>(memory) + kNodeRoom;
    std::memcpy(buffer, cursor, length);
    std::memset(buffer + length, 0, kPabBufferSize - length);
    node->data = buffer;
  } else {
    node->data = cursor;
    if (pad != 0) cursor[length] = 0;
  }

  CountRecord(ctx);
  LinkLoadedNode(ctx, node);
  list->cursor += length + pad;
  return true;
}

// The next header, read without a call when it is an ordinary one (length
// 1 to 64,894, signature not 0); ReadRecordHeader reports the others.
inline STATUS NextRecordHeader(RTRecordList* list) {
  const auto* b = reinterpret_cast<const BYTE*>(list->cursor);
  const WORD first = static_cast<WORD>(b[0] | (b[1] << 8));
  const BYTE high = static_cast<BYTE>(first >> 8);
  DWORD length;
  WORD signature;
  if (high == 0x00) {
    length = static_cast<DWORD>(b[2]) | (static_cast<DWORD>(b[3]) << 8) |
             (static_cast<DWORD>(b[4]) << 16) | (static_cast<DWORD>(b[5]) << 24);
    signature = first;
  } else if (high == 0xFF) {
    length = static_cast<DWORD>(b[2] | (b[3] << 8));
    signature = first;
  } else {
    length = high;
    signature = static_cast<WORD>(first & 0xFF);
  }
  if (length == 0 || signature == 0 || length >= kRecordWarnLength)
    return ReadRecordHeader(list->cursor, &list->recordLength, &list->recordSignature);
  list->recordLength = length;
  list->recordSignature = signature;
  return NOERROR;
}

// Whether the rest of the current value, from the cursor on, is all zero
// bytes (padding behind the last record).
bool OnlyZeroBytes(const RTRecordList* list) {
  const auto* p = reinterpret_cast<const BYTE*>(list->cursor);
  return std::all_of(p, p + list->remaining, [](BYTE b) { return b == 0; });
}

// Reads the type word and walks the records of the current item value.
STATUS WalkItemValue(RTLoadContext* ctx, bool kept_mime, bool further) {
  RTRecordList* list = ctx->list;
  const char* cursor = list->cursor;
  WORD type_word = 0;
  if (list->valueLength >= 2) CanonRead(&cursor, CANON_WORD, &type_word, 1);
  list->cursor = const_cast<char*>(cursor);
  list->remaining = list->valueLength >= 2 ? list->valueLength - 2 : 0;
  list->recordLength = 0;

  STATUS status = NOERROR;
  if (kept_mime) {  // the store writes the part back as it came
    list->cursor = list->valueCopy;
    return NOERROR;
  }
  if (list->remaining < 2)
    list->remaining = 0;
  else
    status = ReadRecordHeader(list->cursor, &list->recordLength, &list->recordSignature);

  // The quick road leaves out the per-record trace lines of the higher
  // debug levels, so it is taken only below them.
  const bool quick = DebugLevel() <= 2;
  while (status == NOERROR && list->remaining > 0) {
    const DWORD length = list->recordLength;
    if (length > list->remaining) {
      LogBadRecord(ctx, "Corrupt");
      ctx->skipped = kStatusGenericFailure;  // the rest of the item is lost
      list->remaining = 0;
      break;
    }
    if (length < 2) {
      LogBadRecord(ctx, "Invalid");
      ctx->skipped = kStatusGenericFailure;
      list->remaining = 0;
      break;
    }
    if (!quick || !LoadAsStoredRecord(ctx, list->cursor, list->recordSignature, length)) {
      status = LoadBodyRecordStep(list->cursor, list->recordSignature, length, ctx);
      if (status != NOERROR) break;
    }
    list->remaining -= length;
    if ((length & 1) != 0 && list->remaining > 0) list->remaining -= 1;
    if (list->remaining < 2)
      list->remaining = 0;
    else
      status = NextRecordHeader(list);
    if (further && DebugLevel() > 2)
      TaskLogMessage("SBR - Step pre-35 cycle: Remaining length=%ld record_length=%ld record_type=%ld",
                     0, static_cast<long>(list->remaining), static_cast<long>(list->recordLength),
                     static_cast<long>(list->recordSignature));
  }
  if (ERR(status) == kStatusNoRecord && list->remaining > 0 && !OnlyZeroBytes(list)) {
    // A zero header ends the value, but bytes that are not padding follow
    // it: they cannot be read, so the body did not load whole and the
    // caller must hear of it (a rebuild would drop them).
    LogBadRecord(ctx, "Unreadable");
    ctx->skipped = kStatusGenericFailure;
  }
  list->cursor = list->valueCopy;
  return status;
}

// The road for an item that does not hold rich text: one text record.
STATUS LoadAsText(VexilRTItem* item, RTRecordList* list) {
  LSXLsiSession* session = item->session;
  char* text = session->messageBuffer;
  WORD len = ItemToText(list->noteHandle, list->itemName, text, kTextItemLimit + 1, ';');
  if (len > kTextItemLimit) len = static_cast<WORD>(kTextItemLimit);
  const DWORD length = static_cast<DWORD>(len) + 8;

  RTRecordSegment* segment = NewSegment(session);
  auto* node = new (std::nothrow) RTRecordNode();
  char* data = static_cast<char*>(QV_ALLOC(session, length + 1, 1));
  if (segment == nullptr || node == nullptr || data == nullptr) {
    if (segment != nullptr) QV_FREE(session, segment);
    delete node;
    if (data != nullptr) QV_FREE(session, data);
    TaskLogMessage("Out of memory at %d in %s", kStatusOutOfMemory, __LINE__, __FILE__);
    if (DebugLevel() > 2) TaskLogMessage("SBR - Out 2", kStatusOutOfMemory);
    return kStatusOutOfMemory;
  }
  segment->segmentNumber = 0;
  segment->firstRecord = 1;
  segment->lastRecord = 1;
  segment->usedLength = length;

  if (item->state != nullptr) std::memcpy(data, item->state->defaultTextHeader, 8);
  const WORD sig = SIG_CD_TEXT;
  const WORD len16 = static_cast<WORD>(length);
  std::memcpy(data, &sig, 2);
  std::memcpy(data + 2, &len16, 2);
  std::memcpy(data + 8, text, len);

  node->signature = SIG_CD_TEXT;
  node->length = length;
  node->recordNumber = 1;
  node->data = data;
  node->flags = kNodeOwnsData;
  list->head = node;
  list->firstSegment = segment;
  list->currentSegment = segment;
  if (DebugLevel() > 2) TaskLogMessage("SBR - Out 3", 0);
  return NOERROR;
}

void FreeNodesAndSegments(LSXLsiSession* session, RTRecordList* list) {
  for (RTRecordNode* node = list->head; node != nullptr;) {
    RTRecordNode* next = node->next;
    if (!NodeLiesInListMemory(node)) FreeRecordNode(session, node);
    node = next;
  }
  list->head = nullptr;
  list->tail = nullptr;
  ReleaseListMemory(session, list);

  auto free_segment = [&](RTRecordSegment* segment) {
    char* buffer = segment->buffer != nullptr ? segment->buffer : segment->cursor;
    if (buffer != nullptr) {
      if (buffer == list->valueCopy || buffer == list->cursor ||
          (segment->cursor != nullptr && segment->cursor == list->cursor)) {
        list->valueCopy = nullptr;
        list->cursor = nullptr;
      }
      QV_FREE(session, buffer);
    }
    QV_FREE(session, segment);
  };
  // The current segment is normally part of the first-segment chain; it is
  // walked on its own only when it is not, so that nothing is freed twice.
  bool current_in_first = false;
  for (RTRecordSegment* s = list->firstSegment; s != nullptr; s = s->next)
    if (s == list->currentSegment) current_in_first = true;
  for (RTRecordSegment* s = list->firstSegment; s != nullptr;) {
    RTRecordSegment* next = s->next;
    free_segment(s);
    s = next;
  }
  if (!current_in_first) {
    for (RTRecordSegment* s = list->currentSegment; s != nullptr;) {
      RTRecordSegment* next = s->next;
      free_segment(s);
      s = next;
    }
  }
  list->firstSegment = nullptr;
  list->currentSegment = nullptr;
}

}  // namespace

STATUS LoadBodyRecordStep(const char* cursor, WORD signature, DWORD length, RTLoadContext* ctx) {
  LSXLsiSession* session = ctx->session;
  RTRecordList* list = ctx->list;
  const DWORD pad = ((length & 1) != 0 && list->remaining > length) ? 1 : 0;

  // Tables nested deeper than the stack holds are refused rather than
  // tracked in a level that does not exist.
  if (IsTableBegin(signature) && ctx->tableIndex >= RTLoadContext::kTableLevels) {
    TaskLogMessage("%s: Tables nested deeper than %d levels at rich text record #%ld in NoteID=%ld",
                   kStatusStructureRefused, DisplayName(session), RTLoadContext::kTableLevels,
                   static_cast<long>(ctx->recordCount + 1),
                   static_cast<long>(NoteIdOf(list->noteHandle)));
    return kStatusStructureRefused;
  }

  // A record whose host form is its stored form is not converted: unless it
  // needs a buffer of its own (paragraph definitions and references get 92
  // bytes), its node points at it in the list's copy of the item value.
  const char* host = cursor;
  DWORD hlen = length;
  const RecordForm& form = RecordFormOf(signature);
  const bool as_stored =
      form.asStored && length <= kMaxConvertLength && length >= form.storedFixed;
  if (!as_stored) {
    unsigned long host_length = length;
    host = ConvertFromCanonical(ctx->session, ctx->item->state, const_cast<char*>(cursor),
                                signature, &host_length);
    if (host == nullptr) {
      // A record the converter refuses is left out; the load reports it.
      TaskLogMessage("%s: Rich text record #%ld of type %ld and length %ld could not be converted "
                     "and was left out in NoteID=%ld",
                     kStatusGenericFailure, DisplayName(session),
                     static_cast<long>(ctx->recordCount + 1), static_cast<long>(signature),
                     static_cast<long>(length), static_cast<long>(NoteIdOf(list->noteHandle)));
      ctx->skipped = kStatusGenericFailure;
      list->cursor += length + pad;
      return NOERROR;
    }
    hlen = static_cast<DWORD>(host_length);
  }

  CountRecord(ctx);

  void* node_memory = CarveListMemory(session, list, sizeof(RTRecordNode));
  WORD node_flags = kNodeInArena;
  if (node_memory == nullptr) {
    node_memory = ::operator new(sizeof(RTRecordNode), std::nothrow);
    node_flags = 0;
  }
  if (node_memory == nullptr) {
    TaskLogMessage(list->head == nullptr ? "Out of memory at CDR4150" : "Out of memory at CDR4164",
                   kStatusOutOfMemory);
    return kStatusOutOfMemory;
  }
  auto* node = new (node_memory) RTRecordNode();
  node->flags = node_flags;

  const bool pab = (hlen & 1) == 0 && ((signature == SIG_CD_PABDEFINITION && hlen < kPabBufferSize) ||
                                       signature == SIG_CD_PABREFERENCE);
  char* data = nullptr;
  if (as_stored && !pab) {
    // The pad byte of an odd record reads as the 0 behind the record that a
    // buffer of its own would have.
    data = const_cast<char*>(cursor);
    if ((hlen & 1) != 0 && pad != 0) data[hlen] = 0;
    node->flags |= static_cast<WORD>(kNodeOwnsData | kNodeDataShared);
  } else {
    const DWORD size = pab ? (hlen > kPabBufferSize ? hlen : kPabBufferSize) : hlen + 1;
    data = static_cast<char*>(CarveListMemory(session, list, size));
    if (data != nullptr) {
      node->flags |= static_cast<WORD>(kNodeOwnsData | kNodeDataShared);
    } else {
      data = static_cast<char*>(QV_ALLOC(session, size, 0));
      if (data == nullptr) {
        FreeRecordNode(session, node);
        TaskLogMessage("Out of memory allocating %ld bytes of record %ld of record type %d at %d in %s",
                       kStatusOutOfMemory, static_cast<long>(size),
                       static_cast<long>(ctx->recordCount), signature, __LINE__, __FILE__);
        return kStatusOutOfMemory;
      }
      node->flags |= kNodeOwnsData;
    }
    std::memcpy(data, host, hlen);
    std::memset(data + hlen, 0, size - hlen);
  }
  node->signature = signature;
  node->length = hlen;
  node->data = data;
  LinkLoadedNode(ctx, node);
  if (DebugLevel() > 3)
    TaskLogMessage("SBR_1 - Step 8 #%ld Ctx_->record_->record_length=%ld record_length=%ld", 0,
                   static_cast<long>(node->recordNumber), static_cast<long>(hlen),
                   static_cast<long>(length));

  const STATUS status = NeedsExtra(ctx, signature) ? MakeExtras(ctx, node) : NOERROR;
  list->cursor += length + pad;
  return status;
}

STATUS LoadBodyRecords(VexilRTItem* item, RTRecordList* list, int translate) {
  if (item == nullptr || list == nullptr) return kStatusBadArgument;
  LSXLsiSession* session = item->session;

  STATUS status = NSFItemInfo(list->noteHandle, list->itemName, 0, &list->itemBlock,
                              &list->itemType, &list->valueBlock, &list->valueLength);
  if (status != NOERROR) {
    if (DebugLevel() > 2) TaskLogMessage("SBR - Out", 0);
    return NOERROR;
  }
  if (DebugLevel() > 2)
    TaskLogMessage("SBR - Step 2: dwBodyValueLength=%ld", 0, static_cast<long>(list->valueLength));

  const bool mime_container = item->state != nullptr && item->state->containerType == kContainerMime;
  const bool rich = list->itemType == TYPE_COMPOSITE ||
                    (list->itemType == TYPE_MIME_PART && mime_container);
  if (!rich) return LoadAsText(item, list);
  const bool kept_mime = list->itemType == TYPE_MIME_PART;
  if (kept_mime && DebugLevel() > 2) TaskLogMessage("SBR - Step 2a - Mime part in Mime field", 0);
  if (DebugLevel() > 2) TaskLogMessage("SBR - Step 3", 0);

  status = CopyItemValue(session, list);
  if (status != NOERROR) {
    TaskLogMessage("Out of memory at %d in %s", kStatusOutOfMemory, __LINE__, __FILE__);
    if (DebugLevel() > 2) TaskLogMessage("SBR - Out 4", kStatusOutOfMemory);
    return kStatusOutOfMemory;
  }
  RTRecordSegment* segment = NewSegment(session);
  if (segment == nullptr) {
    QV_FREE(session, list->valueCopy);
    list->valueCopy = list->cursor = nullptr;
    TaskLogMessage("Out of memory at %d in %s", kStatusOutOfMemory, __LINE__, __FILE__);
    if (DebugLevel() > 2) TaskLogMessage("SBR - Out 5", kStatusOutOfMemory);
    return kStatusOutOfMemory;
  }
  if (DebugLevel() > 2) TaskLogMessage("SBR - Step 5a - body_storage_ allocated", 0);
  segment->cursor = segment->buffer = list->valueCopy;
  segment->usedLength = list->valueLength;
  segment->segmentNumber = 0;
  segment->firstRecord = 1;
  list->firstSegment = list->currentSegment = segment;
  if (DebugLevel() > 2) TaskLogMessage("SBR - Step 4", 0);

  RTLoadContext ctx;
  ctx.session = session;
  ctx.item = item;
  ctx.translate = translate;
  ctx.list = list;
  if (DebugLevel() > 2) TaskLogMessage("SBR - Step 5 - rich text", 0);

  // The first item: any failure ends the load, 546 from a zero header too;
  // with records behind that header the load failed (546 would read as no
  // body, and a rebuild would start from nothing).
  status = WalkItemValue(&ctx, kept_mime, false);
  if (status != NOERROR) return ctx.skipped != NOERROR ? ctx.skipped : status;

  for (;;) {
    list->previousItemBlock = list->itemBlock;
    WORD type = 0;
    status = NSFItemInfoNext(list->noteHandle, list->previousItemBlock, list->itemName, 0,
                             &list->itemBlock, &type, &list->valueBlock, &list->valueLength);
    if (ERR(status) == kStatusNoRecord) {
      status = NOERROR;
      break;
    }
    if (status != NOERROR) break;
    status = CopyItemValue(session, list);
    RTRecordSegment* next = status == NOERROR ? NewSegment(session) : nullptr;
    if (next == nullptr) {
      if (status == NOERROR) {
        QV_FREE(session, list->valueCopy);
        list->valueCopy = list->cursor = nullptr;
      }
      TaskLogMessage("Out of memory at %d in %s", kStatusOutOfMemory, __LINE__, __FILE__);
      if (DebugLevel() > 2) TaskLogMessage("SBR - Out 6", kStatusOutOfMemory);
      return kStatusOutOfMemory;
    }
    next->cursor = next->buffer = list->valueCopy;
    next->usedLength = list->valueLength;
    next->segmentNumber = static_cast<WORD>(list->currentSegment->segmentNumber + 1);
    list->currentSegment->next = next;
    list->currentSegment = next;
    status = WalkItemValue(&ctx, kept_mime, true);
    if (ERR(status) == kStatusNoRecord) status = NOERROR;
    if (status != NOERROR) break;
  }
  if (DebugLevel() > 2)
    TaskLogMessage("SBR - Step 35 (Out): Remaining length=%ld record_length=%ld record_type=%ld", 0,
                   static_cast<long>(list->remaining), static_cast<long>(list->recordLength),
                   static_cast<long>(list->recordSignature));
  if (status == NOERROR) status = ctx.skipped;
  return status;
}

RTRecordList* LoadItemRecords(VexilRTItem* item, RTRecordList* list, int translate,
                              DWORD note_handle, const char* item_name, STATUS* status) {
  if (status != nullptr) *status = NOERROR;
  if (DebugLevel() > 2) TaskLogMessage("SIAR - IN", 0);
  if (item == nullptr) return nullptr;
  if (note_handle == 0) {
    note_handle = item->noteHandle;
    item_name = item->itemName;
    if (note_handle == 0) return nullptr;
  }
  if (item_name == nullptr || item_name[0] == '\0') return nullptr;
  if (DebugLevel() > 2) TaskLogMessage("SIAR - Step 1", 0);
  if (list == nullptr) {
    list = static_cast<RTRecordList*>(QV_ALLOC(item->session, sizeof(RTRecordList), 1));
    if (list == nullptr) return nullptr;
    new (list) RTRecordList();
  }
  if (DebugLevel() > 2) TaskLogMessage("SIAR - Step 2", 0);
  list->noteHandle = note_handle;
  list->itemName = item_name;
  if (DebugLevel() > 2) TaskLogMessage("SIAR - Step 3", 0);
  const STATUS load = LoadBodyRecords(item, list, translate);
  if (DebugLevel() > 2) TaskLogMessage("SIAR - Step 4", 0);
  if (status != nullptr) *status = load;
  if (DebugLevel() > 2) TaskLogMessage("SIAR - OUT", 0);
  return list;
}

STATUS FreeItemRecords(LSXLsiSession* session, RTRecordList* list) {
  if (list == nullptr) return NOERROR;
  FreeNodesAndSegments(session, list);
  if (list->valueCopy != nullptr) {
    if (list->cursor == list->valueCopy) list->cursor = nullptr;
    QV_FREE(session, list->valueCopy);
    list->valueCopy = nullptr;
  }
  if (list->cursor != nullptr) {
    QV_FREE(session, list->cursor);
    list->cursor = nullptr;
  }
  return NOERROR;
}

STATUS FreeSourceRecords(LSXLsiSession* session, RTRecordList* list) {
  if (list == nullptr) return NOERROR;
  FreeNodesAndSegments(session, list);
  return NOERROR;
}

namespace {

// A new unlinked node for a record of length bytes with a data buffer of
// capacity bytes (the bytes past length zero): node and data from the
// list's blocks when they have room, else the node from the heap and the
// data from the pool. Null when memory runs out.
RTRecordNode* NewListNode(LSXLsiSession* session, RTRecordList* list, WORD signature,
                          DWORD length, DWORD capacity, WORD flags) {
  if (capacity < length) capacity = length;
  if (capacity < 2) capacity = 2;  // a 1-byte request would be the pool's shared empty text
  void* memory = CarveListMemoryInline(session, list, sizeof(RTRecordNode));
  WORD own = kNodeInArena;
  if (memory == nullptr) {
    memory = ::operator new(sizeof(RTRecordNode), std::nothrow);
    own = 0;
  }
  if (memory == nullptr) return nullptr;
  char* data = capacity <= kLargestCarvedPiece
                   ? static_cast<char*>(CarveListMemoryInline(session, list, capacity))
                   : nullptr;
  WORD data_flags = kNodeOwnsData | kNodeDataShared;
  if (data == nullptr) {
    data = static_cast<char*>(QV_ALLOC(session, capacity, 0));
    data_flags = kNodeOwnsData;
  }
  if (data == nullptr) {
    if (own == 0) ::operator delete(memory);
    return nullptr;
  }
  if (capacity > length) std::memset(data + length, 0, capacity - length);
  auto* node = new (memory) RTRecordNode();
  node->signature = signature;
  node->length = length;
  node->flags = static_cast<WORD>(flags | own | data_flags);
  node->data = data;
  return node;
}

}  // namespace

RTRecordNode* AppendRecordNode(LSXLsiSession* session, RTRecordList* list, WORD signature,
                               DWORD length, DWORD capacity, WORD flags) {
  if (list == nullptr) return nullptr;
  RTRecordNode* node = NewListNode(session, list, signature, length, capacity, flags);
  if (node == nullptr) return nullptr;
  if (list->head == nullptr) {
    node->recordNumber = 1;
    list->head = node;
  } else {
    RTRecordNode* last = list->tail;
    if (last == nullptr)
      for (last = list->head; last->next != nullptr; last = last->next) {
      }
    node->prev = last;
    last->next = node;
    node->recordNumber = last->recordNumber + 1;
  }
  list->tail = node;
  return node;
}

RTRecordNode* InsertRecordNodeAfter(LSXLsiSession* session, RTRecordList* list,
                                    RTRecordNode* after, WORD signature, DWORD length,
                                    DWORD capacity, WORD flags) {
  if (list == nullptr || after == nullptr) return nullptr;
  RTRecordNode* node = NewListNode(session, list, signature, length, capacity, flags);
  if (node == nullptr) return nullptr;
  node->recordNumber = after->recordNumber + 1;
  node->prev = after;
  node->next = after->next;
  if (after->next != nullptr) after->next->prev = node;
  after->next = node;
  if (list->tail == after) list->tail = node;
  return node;
}

RTRecordNode* InsertRecordNodeBefore(LSXLsiSession* session, RTRecordList* list,
                                     RTRecordNode* before, WORD signature, DWORD length,
                                     DWORD capacity, WORD flags) {
  if (list == nullptr || before == nullptr) return nullptr;
  RTRecordNode* node = NewListNode(session, list, signature, length, capacity, flags);
  if (node == nullptr) return nullptr;
  node->recordNumber = before->recordNumber;
  node->next = before;
  node->prev = before->prev;
  if (before->prev != nullptr) before->prev->next = node;
  else list->head = node;
  before->prev = node;
  return node;
}

RTRecordNode* NextRecord(RTRecordList* list, RTRecordNode* node) {
  if (list == nullptr) return nullptr;
  return node == nullptr ? list->head : node->next;
}

RTRecordNode* PrevRecord(RTRecordList* list, RTRecordNode* node) {
  if (list == nullptr || node == nullptr) return nullptr;
  return node->prev;
}

}  // namespace qv
