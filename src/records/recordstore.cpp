// Writing a record list back as items of a note.
#include <cctype>
#include <cstring>

#include "VexilRTItem.h"
#include "records/rtitemstate.h"
#include "platform/canon.h"
#include "platform/memory.h"
#include "platform/nsf.h"
#include "platform/status.h"
#include "platform/task.h"
#include "records/rtnotes.h"
#include "core/status_codes.h"

namespace qv {

namespace {

bool ContainsNoCase(const char* text, DWORD length, const char* needle) {
  const DWORD n = static_cast<DWORD>(std::strlen(needle));
  for (DWORD at = 0; at + n <= length; ++at) {
    DWORD i = 0;
    while (i < n && std::tolower(static_cast<unsigned char>(text[at + i])) == needle[i]) ++i;
    if (i == n) return true;
  }
  return false;
}

// A MIME container: each storage segment holds one MIME part value and is
// written back in segment order. Parts whose headers name an HTML body are
// rebuilt from the list's parsed HTML tree by the HTML printer, which this
// build does not have yet: such a list is refused as a whole before anything
// is written, so that no part goes out without the others.
STATUS StoreMimeContainer(RTRecordList* list, const char* name) {
  const DWORD header_size = CanonSize(CANON_MIME_PART);
  for (RTRecordSegment* s = list->firstSegment; s != nullptr; s = s->next) {
    if (s->buffer == nullptr || s->usedLength < 2 + header_size) continue;
    const char* cursor = s->buffer + 2;
    MIME_PART part;
    CanonRead(&cursor, CANON_MIME_PART, &part, 1);
    const DWORD headers_at = 2 + header_size + part.wBoundaryLen;
    DWORD headers_len = part.wHeadersLen;
    if (headers_at >= s->usedLength) continue;
    if (headers_at + headers_len > s->usedLength) headers_len = s->usedLength - headers_at;
    if (ContainsNoCase(s->buffer + headers_at, headers_len, "text/html") ||
        ContainsNoCase(s->buffer + headers_at, headers_len, "text/xhtml")) {
      TaskLogMessage("Storing an HTML part of MIME item %s needs the HTML printer, which is not "
                     "available; the item was not written",
                     ERR_QV_NOT_IMPLEMENTED, name);
      return ERR_QV_NOT_IMPLEMENTED;
    }
  }
  STATUS status = NOERROR;
  for (RTRecordSegment* s = list->firstSegment; s != nullptr; s = s->next) {
    if (s->buffer == nullptr || s->usedLength < 2) continue;
    status = ItemAppend(list->noteHandle, 0, name, 0, TYPE_MIME_PART, s->buffer + 2,
                        s->usedLength - 2);
    if (status != NOERROR) break;
  }
  return status;
}

}  // namespace

STATUS StoreItemRecords(RTRecordList* list, VexilRTItem* item) {
  if (list == nullptr || item == nullptr) return NOERROR;
  const char* name = list->itemName != nullptr ? list->itemName : item->itemName;
  const DWORD note = list->noteHandle != 0 ? list->noteHandle : item->noteHandle;
  if (name == nullptr || note == 0) return kStatusBadArgument;
  if (item->state != nullptr && item->state->containerType == kContainerMime) {
    RTRecordList view = *list;
    view.noteHandle = note;
    STATUS status = StoreMimeContainer(&view, name);
    if (status != NOERROR && status != ERR_QV_NOT_IMPLEMENTED) {
      // The failure goes to the host; the list is emptied.
      LSXLsiSession* session = item->session;
      if (session != nullptr) {
        StatusGetText(0, ERR(status), session->messageBuffer, 1024);
        auto routine = reinterpret_cast<HostMessageRoutine>(HostGetRoutine(3));
        if (routine != nullptr) routine(session->messageBuffer, 6);
      }
      FreeSourceRecords(session, list);
    }
    return status;
  }

  DHANDLE handle = NULLHANDLE;
  STATUS status = OSMemAlloc(MEM_SHARE, kWorkBlockSize, &handle);
  if (status != NOERROR) return status;
  char* buffer = static_cast<char*>(MemLock(handle));
  if (buffer == nullptr) {
    MemFree(handle);
    return ERR_QV_NO_MEMORY;
  }

  STATUS skipped = NOERROR;
  DWORD held = 0;
  for (RTRecordNode* node = list->head; node != nullptr && status == NOERROR; node = node->next) {
    unsigned long length = node->length;
    const char* canon =
        node->data != nullptr ? ConvertToCanonical(item->session, item->state, node->data, node->signature, &length)
                              : nullptr;
    if (canon == nullptr) {
      TaskLogMessage("%s: Rich text record #%ld of type %ld and length %ld could not be converted "
                     "and was not stored",
                     kStatusGenericFailure, item->session != nullptr ? item->session->displayName : "",
                     static_cast<long>(node->recordNumber), static_cast<long>(node->signature),
                     static_cast<long>(node->length));
      skipped = kStatusGenericFailure;
      continue;
    }
    const DWORD len = static_cast<DWORD>(length) & 0xFFFF;
    const DWORD padded = len + (len & 1);
    if (held > 0 && held + padded > kStoreItemLimit) {
      status = ItemAppend(note, 0, name, 0, TYPE_COMPOSITE, buffer, held);
      held = 0;
      if (status != NOERROR) break;
    }
    std::memcpy(buffer + held, canon, len);
    if ((len & 1) != 0) buffer[held + len] = 0;
    held += padded;
  }
  if (status == NOERROR && held > 0)
    status = ItemAppend(note, 0, name, 0, TYPE_COMPOSITE, buffer, held);

  MemUnlock(handle);
  MemFree(handle);
  return status != NOERROR ? status : skipped;
}

}  // namespace qv
