// The body of one MIME part: the chunk's MIME generator, or the generator
// installed in its place.
#include "export/mime_body.h"

#include <cstring>

#include "VexilRTChunk.h"
#include "VexilRTItem.h"
#include "core/status_codes.h"
#include "platform/nsf.h"
#include "platform/task.h"
#include "records/layouts.h"
#include "records/rtitemstate.h"
#include "records/rtnotes.h"
#include "records/signatures.h"

namespace qv {
namespace {

MimeBodyGenerator& InstalledGenerator() {
  static MimeBodyGenerator generator = nullptr;
  return generator;
}

// Stops the record walk at the first text record holding a character that
// is not blank.
constexpr STATUS kTextFound = 1;
STATUS FindText(const BYTE* record, WORD signature, DWORD length, void*) {
  if (signature != SIG_CD_TEXT || length <= layout::CDTEXT::kSize) return NOERROR;
  for (DWORD i = layout::CDTEXT::kSize; i < length; ++i) {
    if (record[i] > ' ') return kTextFound;
  }
  return NOERROR;
}

// Whether the stored body the chunk renders (every value of its item) holds
// text. Only a chunk over its whole item is asked: a narrower one may
// rightly render nothing.
bool WholeBodyHoldsText(const VexilRTChunk* chunk) {
  const VexilRTItem* item = chunk->item;
  if (item == nullptr || item->noteHandle == NULLHANDLE || item->itemName == nullptr) return false;
  const bool whole = chunk == item->defaultChunk ||
                     (chunk->definitionText != nullptr &&
                      std::strcmp(chunk->definitionText, "Everything") == 0);
  if (!whole) return false;
  // The records the generation loaded (the item in the note may already be
  // on its way to MIME), else the stored values.
  if (item->state != nullptr && item->state->loadedRecords != nullptr) {
    RTRecordList* list = item->state->loadedRecords;
    for (RTRecordNode* n = NextRecord(list, nullptr); n != nullptr; n = NextRecord(list, n)) {
      if (n->data != nullptr &&
          FindText(reinterpret_cast<const BYTE*>(n->data), n->signature, n->length, nullptr) ==
              kTextFound)
        return true;
    }
    return false;
  }
  const NOTEHANDLE note = item->noteHandle;
  const WORD name_length = static_cast<WORD>(std::strlen(item->itemName));
  BLOCKID found;
  BLOCKID value;
  WORD type = 0;
  DWORD length = 0;
  STATUS status = NSFItemInfo(note, item->itemName, name_length, &found, &type, &value, &length);
  while (status == NOERROR) {
    if (type == TYPE_COMPOSITE && RichTextEnumRecords(value, length, FindText, nullptr) == kTextFound)
      return true;
    const BLOCKID previous = found;
    status = NSFItemInfoNext(note, previous, item->itemName, name_length, &found, &type, &value,
                             &length);
  }
  return false;
}

}  // namespace

MimeBodyGenerator SetMimeBodyGenerator(MimeBodyGenerator generator) {
  MimeBodyGenerator before = InstalledGenerator();
  InstalledGenerator() = generator;
  return before;
}

namespace {

STATUS Generate(const MimeBodyRequest& r) {
  if (MimeBodyGenerator generator = InstalledGenerator()) return generator(r);
  VexilRTChunk* chunk = r.chunk;
  if (chunk == nullptr) {
    if (r.room != nullptr) *r.room = 0;
    return kStatusNoInput;
  }
  // The chunk's status after the generation is the result (cleared first,
  // so that an older status is not taken for it).
  chunk->status = 0;
  chunk->GenerateHTMLToMime(0, 1, r.kind, r.options, r.optionsLength, r.output, r.room,
                            r.spillSeries, r.attachmentName, r.stream, r.targetName, r.collection,
                            r.actOnText, r.queryLinkData, r.linkIcons, r.iconFlag, nullptr,
                            r.originator, r.documentIndex, r.leftOut, r.pictures);
  return chunk->status;
}

}  // namespace

STATUS GenerateMimeBody(const MimeBodyRequest& r) {
  if (r.attachmentName != nullptr) r.attachmentName[0] = '\0';
  const STATUS status = Generate(r);
  // A part that came out empty in the buffer (not handed to a stream, a
  // spill attachment or the host's callback) while the body holds text
  // would send the mail without its text: the conversion fails instead.
  const bool empty = status == NOERROR && r.room != nullptr && *r.room == 0 &&
                     r.stream == nullptr && r.actOnText == nullptr &&
                     (r.attachmentName == nullptr || r.attachmentName[0] == '\0');
  if (empty && r.chunk != nullptr && WholeBodyHoldsText(r.chunk)) {
    TaskLogMessage("MIME: the %s part of the item %s came out empty while its body holds text: "
                   "the document is not converted",
                   0, r.kind != nullptr ? r.kind : "HTML", r.chunk->item->itemName);
    return kStatusGenericFailure;
  }
  return status;
}

}  // namespace qv
