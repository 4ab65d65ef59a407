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

  // Each item is measured first, then appended and filled in place. Runs
  // of records that lie one after another in stored form (records loaded as
  // they were stored and not moved since) are copied at once.
  LSXLsiSession* session = item->session;
  // Records that need converting go through the item's work blocks; both
  // are had before the first item is written.
  if (item->state == nullptr || ItemWorkBlock(session, item->state, 0) == nullptr ||
      ItemWorkBlock(session, item->state, 1) == nullptr)
    return kStatusOutOfMemory;
  STATUS status = NOERROR;
  STATUS skipped = NOERROR;
  RTRecordNode* node = list->head;
  while (node != nullptr && status == NOERROR) {
    // Measure: the nodes of this item and its length.
    DWORD held = 0;
    RTRecordNode* end = node;
    for (; end != nullptr; end = end->next) {
      const DWORD len =
          end->data != nullptr ? StoredLengthOf(RecordFormOf(end->signature), end->length) : 0;
      if (len == 0) continue;  // refused: logged when the item is filled
      const DWORD padded = len + (len & 1);
      if (held > 0 && held + padded > kStoreItemLimit) break;
      held += padded;
    }
    char* value = nullptr;
    if (held > 0) {
      void* at = nullptr;
      status = ItemAppendInPlace(note, 0, name, 0, TYPE_COMPOSITE, held, &at);
      if (status != NOERROR) break;
      value = static_cast<char*>(at);
    }
    // Fill (the value starts zeroed, so pad bytes need no writing).
    DWORD filled = 0;
    const char* run = nullptr;  // the run of stored bytes not copied yet
    DWORD run_length = 0;
    auto flush_run = [&]() {
      if (run_length > 0) std::memcpy(value + filled, run, run_length);
      filled += run_length;
      run = nullptr;
      run_length = 0;
    };
    for (; node != end; node = node->next) {
      const RecordForm& form = RecordFormOf(node->signature);
      const DWORD len = node->data != nullptr ? StoredLengthOf(form, node->length) : 0;
      if (len == 0) {
        TaskLogMessage("%s: Rich text record #%ld of type %ld and length %ld could not be "
                       "converted and was not stored",
                       kStatusGenericFailure, session != nullptr ? session->displayName : "",
                       static_cast<long>(node->recordNumber), static_cast<long>(node->signature),
                       static_cast<long>(node->length));
        skipped = kStatusGenericFailure;
        continue;
      }
      const DWORD padded = len + (len & 1);
      if (form.asStored) {
        // Stored bytes as they are: they join the run when they follow it
        // directly.
        if (run != nullptr && node->data == run + run_length) {
          run_length += len;
        } else {
          flush_run();
          run = node->data;
          run_length = len;
        }
        if ((len & 1) != 0) {
          // The pad byte joins the run when the byte behind the record is
          // the 0 a loaded record has there; otherwise the run ends and the
          // value's own 0 stands.
          if ((node->flags & kNodeDataShared) != 0 && node->data[len] == 0) {
            run_length += 1;
          } else {
            flush_run();
            filled += 1;
          }
        }
        continue;
      }
      flush_run();
      unsigned long length = node->length;
      const char* canon = ConvertToCanonical(session, item->state, node->data, node->signature,
                                             &length);
      if (canon == nullptr || length != len) {
        // The work blocks were had before anything was written, and the
        // measured length is the converter's: this does not happen.
        TaskLogMessage("%s: Rich text record #%ld of type %ld could not be stored", kStatusGenericFailure,
                       session != nullptr ? session->displayName : "",
                       static_cast<long>(node->recordNumber), static_cast<long>(node->signature));
        return kStatusGenericFailure;
      }
      std::memcpy(value + filled, canon, len);
      filled += padded;
    }
    flush_run();
  }
  return status != NOERROR ? status : skipped;
}

}  // namespace qv
