// The image resources an item refers to, for the EPUB package (see
// epub_images.h): the stored values of the item are walked record by
// record; each image-resource reference gives a name.
#include "media/epub_images.h"

#include <strings.h>

#include <cstring>
#include <new>

#include "LSXLsiSession.h"
#include "VexilRTItem.h"
#include "core/status_codes.h"
#include "core/tracked.h"
#include "options/formula_text.h"
#include "platform/formula.h"
#include "platform/memory.h"
#include "platform/nsf.h"
#include "platform/status.h"
#include "platform/task.h"
#include "records/layouts.h"
#include "records/resource_layout.h"
#include "records/rtnotes.h"
#include "records/signatures.h"

namespace qv {

struct EPubWalkContext {
  LSXLsiSession* session = nullptr;
  VexilRTItem* item = nullptr;
  _Image_Offset_Info** head = nullptr;
  DWORD documentTag = 0;
};

namespace {

namespace stored = layout::CDRESOURCE;
// A named element's text: the 8-byte replica id of its database, then its
// name (or formula).
constexpr DWORD kReplicaIdSize = 8;
constexpr WORD kResourceClassImage = 19;
// The stored header read before a record's length is known (a long header).
constexpr DWORD kLongestHeader = 6;
// The text of a name formula's result.
constexpr DWORD kNameTextSize = 65342;

bool IsResourceReference(WORD signature) {
  return signature == SIG_CD_RESOURCE || signature == SIG_CD_HREF2 ||
         signature == SIG_CD_TABLECELL_HREF || signature == SIG_CD_BACKGROUND_RESOURCE;
}

WORD StoredWord(const char* record, DWORD at) {
  WORD w = 0;
  std::memcpy(&w, record + at, 2);
  return w;
}
DWORD StoredDword(const char* record, DWORD at) {
  DWORD d = 0;
  std::memcpy(&d, record + at, 4);
  return d;
}

// Adds the name (length bytes, cut at its first "|") unless the list holds
// it for the tag; false when a node cannot be had.
bool AddName(EPubWalkContext* ctx, const char* name, DWORD length) {
  const void* bar = std::memchr(name, '|', length);
  if (bar != nullptr) length = static_cast<DWORD>(static_cast<const char*>(bar) - name);
  if (length > kImageOffsetNameLimit) length = kImageOffsetNameLimit;
  if (length == 0) return true;
  char cut[kImageOffsetNameLimit + 1];
  std::memcpy(cut, name, length);
  cut[length] = '\0';
  _Image_Offset_Info* last = nullptr;
  for (_Image_Offset_Info* n = *ctx->head; n != nullptr; n = n->next) {
    if (n->inUse != 0 && n->documentTag == static_cast<WORD>(ctx->documentTag) &&
        strcasecmp(n->name, cut) == 0)
      return true;
    last = n;
  }
  auto* node = new (std::nothrow) _Image_Offset_Info();
  if (node == nullptr) return false;
  node->inUse = 1;
  std::memcpy(node->name, cut, length + 1);
  node->documentTag = static_cast<WORD>(ctx->documentTag);
  if (last == nullptr) *ctx->head = node;
  else last->next = node;
  return true;
}

// The walk of one stored value (its type word first).
STATUS WalkValue(EPubWalkContext* ctx, const char* value, DWORD length) {
  DWORD at = 2;
  while (length - at >= kLongestHeader) {
    DWORD record_length = 0;
    WORD signature = 0;
    const STATUS header = ReadRecordHeader(value + at, &record_length, &signature);
    if (header == kStatusNoRecord) break;  // the value's end
    if (record_length > length - at) break;  // a record cut short ends the value
    const STATUS status = EPubRecordStep(value + at, signature, record_length, ctx);
    if (status != NOERROR) return status;
    at += record_length + (record_length & 1);
    if (at >= length) break;
  }
  return NOERROR;
}

}  // namespace

STATUS EPubRecordStep(const char* record, WORD signature, DWORD length, EPubWalkContext* ctx) {
  if (!IsResourceReference(signature) || length < stored::kStoredSize) return NOERROR;
  if (StoredWord(record, stored::kStoredTypeAt) != resource_layout::kKindNamedElement ||
      StoredWord(record, stored::kStoredResourceClassAt) != kResourceClassImage)
    return NOERROR;
  const DWORD hints = DWORD{StoredWord(record, stored::kStoredServerHintLengthAt)} +
                      StoredWord(record, stored::kStoredFileHintLengthAt);
  const DWORD name_at = stored::kStoredSize + hints + kReplicaIdSize;
  if (name_at >= length) return NOERROR;
  DWORD name_length = StoredWord(record, stored::kStoredLength1At);
  if (name_length > length - name_at) name_length = length - name_at;
  const char* name = record + name_at;
  if ((StoredDword(record, stored::kStoredFlagsAt) & resource_layout::kFlagFormula) == 0)
    return AddName(ctx, name, name_length) ? NOERROR : kStatusOutOfMemory;

  // A formula: its result on the render note (else the item's note) as text.
  VexilRTItem* item = ctx->item;
  const NOTEHANDLE note =
      item->evaluationNoteHandle != 0 ? item->evaluationNoteHandle : item->noteHandle;
  // Only a formula this platform compiled can be evaluated: its header
  // must lie within the name's bytes.
  WORD compiled = 0;
  STATUS status = name_length < kFormulaHeaderSize ? ERR_QV_FORMULA_NOT_OURS
                                                   : FormulaGetSize(name, &compiled);
  if (status == NOERROR && compiled > name_length) status = ERR_QV_FORMULA_NOT_OURS;
  DHANDLE compute = 0;
  if (status == NOERROR) status = ComputeStart(0, name, &compute);
  if (status != NOERROR) {
    TaskLogMessage("EPUB images: the name formula of an image resource in item %s cannot be "
                   "evaluated",
                   status, item->itemName != nullptr ? item->itemName : "");
    return status;
  }
  auto* text = static_cast<char*>(QV_ALLOC(ctx->session, kNameTextSize, 0));
  if (text == nullptr) {
    ComputeStop(compute);
    return kStatusOutOfMemory;
  }
  WORD type = 0;
  status = EvaluateFormulaText(ctx->session, note, nullptr, 0, compute, &type, text, kNameTextSize,
                               0, 0, 1);
  ComputeStop(compute);
  if (status == NOERROR) {
    // A number list gives its first number.
    if (type == TYPE_NUMBER_RANGE) {
      char* comma = std::strchr(text, ',');
      if (comma != nullptr) *comma = '\0';
    }
    if (!AddName(ctx, text, static_cast<DWORD>(std::strlen(text)))) status = kStatusOutOfMemory;
  }
  QV_FREE(ctx->session, text);
  return status;
}

STATUS EPubRecordWalk(VexilRTItem* item, _Image_Offset_Info** head, DWORD document_tag) {
  if (item == nullptr || head == nullptr || item->session == nullptr || item->noteHandle == 0 ||
      item->itemName == nullptr)
    return kStatusBadArgument;
  EPubWalkContext ctx;
  ctx.session = item->session;
  ctx.item = item;
  ctx.head = head;
  ctx.documentTag = document_tag;
  BLOCKID item_block, value;
  WORD type = 0;
  DWORD length = 0;
  const WORD name_length = static_cast<WORD>(std::strlen(item->itemName));
  STATUS found =
      NSFItemInfo(item->noteHandle, item->itemName, name_length, &item_block, &type, &value, &length);
  while (found == NOERROR) {
    if (type != TYPE_COMPOSITE) {
      item->ownErrorCode = static_cast<short>(kCodeNotRichText);
    } else if (length > 2) {
      auto* copy = static_cast<char*>(QV_ALLOC(item->session, length, 0));
      if (copy == nullptr) return kStatusOutOfMemory;
      std::memcpy(copy, MemLock(value), length);
      MemUnlock(value);
      const STATUS status = WalkValue(&ctx, copy, length);
      QV_FREE(item->session, copy);
      if (status != NOERROR) return status;
    }
    found = NSFItemInfoNext(item->noteHandle, item_block, item->itemName, name_length, &item_block,
                            &type, &value, &length);
  }
  return NOERROR;
}

void FreeImageOffsetList(_Image_Offset_Info* head) {
  while (head != nullptr) {
    _Image_Offset_Info* next = head->next;
    delete head;
    head = next;
  }
}

}  // namespace qv
