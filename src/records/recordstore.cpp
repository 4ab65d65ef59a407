// Writing a record list back as items of a note.
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "VexilRTItem.h"
#include "records/mimehtml.h"
#include "records/rtitemstate.h"
#include "platform/canon.h"
#include "platform/base64.h"
#include "platform/memory.h"
#include "platform/mime_message.h"
#include "platform/nsf.h"
#include "platform/quoted_printable.h"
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

// The header text of a part and its length.
struct PartTexts {
  MIME_PART part;
  DWORD boundaryAt = 0;
  DWORD headersAt = 0;
  DWORD headersLength = 0;
  DWORD bodyAt = 0;
};

bool ReadPart(const RTRecordSegment* s, PartTexts* t) {
  const DWORD header_size = CanonSize(CANON_MIME_PART);
  if (s->buffer == nullptr || s->usedLength < 2 + header_size) return false;
  const char* cursor = s->buffer + 2;
  CanonRead(&cursor, CANON_MIME_PART, &t->part, 1);
  t->boundaryAt = 2 + header_size;
  t->headersAt = t->boundaryAt + t->part.wBoundaryLen;
  if (t->headersAt > s->usedLength) return false;
  t->headersLength = t->part.wHeadersLen;
  if (t->headersAt + t->headersLength > s->usedLength) t->headersLength = s->usedLength - t->headersAt;
  t->bodyAt = t->headersAt + t->headersLength;
  return true;
}

// Whether the part's own Content-Type names an HTML body (a header that only
// mentions text/html, in a forwarded message's headers for one, does not).
bool IsHtmlPart(const RTRecordSegment* s, const PartTexts& t) {
  const char* h = s->buffer + t.headersAt;
  const DWORD n = t.headersLength;
  for (DWORD at = 0; at < n; ++at) {
    if (at > 0 && h[at - 1] != '\n') continue;
    if (n - at < 13 || !ContainsNoCase(h + at, 13, "content-type:")) continue;
    DWORD v = at + 13;
    while (v < n && (h[v] == ' ' || h[v] == '\t')) ++v;
    return (n - v >= 9 && ContainsNoCase(h + v, 9, "text/html")) ||
           (n - v >= 10 && ContainsNoCase(h + v, 10, "text/xhtml"));
  }
  return false;
}

MimeHtmlPrinter gMimeHtmlPrinter = nullptr;

// The transfer encoding a part's own header names. The printed page goes
// into the part in that encoding, so that a reader decodes it back to the
// page rather than reading the page's "=" and bytes as escapes.
enum class Transfer { kAsIs, kQuotedPrintable, kBase64 };

Transfer TransferOf(const char* headers, DWORD length) {
  std::string value;
  if (!MimeHeaderValue(headers, length, "Content-Transfer-Encoding", &value)) return Transfer::kAsIs;
  for (char& c : value) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (value == "quoted-printable") return Transfer::kQuotedPrintable;
  if (value == "base64") return Transfer::kBase64;
  return Transfer::kAsIs;
}

// Quoted-printable text of the bytes, lines ended by CR LF.
std::string QuotedPrintable(const char* data, size_t size) {
  std::string out;
  AppendQuotedPrintable(std::string_view(data, size), "\r\n", &out);
  return out;
}

// Base64 lines of 76 characters, each ended by CR LF.
std::string Base64Lines(const char* data, size_t size) {
  std::string out;
  Base64AppendLines(reinterpret_cast<const unsigned char*>(data), size, kBase64LineWidth, "\r\n", &out);
  return out;
}

// A spilled page written quoted-printable into its own spill file.
STATUS EncodeSpillFile(const char* path) {
  std::string page;
  FILE* in = std::fopen(path, "rb");
  if (in == nullptr) return kStatusGenericFailure;
  char chunk[8192];
  size_t n = 0;
  while ((n = std::fread(chunk, 1, sizeof chunk, in)) > 0) page.append(chunk, n);
  const bool read_whole = std::ferror(in) == 0;
  std::fclose(in);
  if (!read_whole) return kStatusGenericFailure;
  const std::string encoded = QuotedPrintable(page.data(), page.size());
  const int fd = ::open(path, O_WRONLY | O_TRUNC | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return kStatusGenericFailure;
  size_t done = 0;
  while (done < encoded.size()) {
    const ssize_t w = ::write(fd, encoded.data() + done, encoded.size() - done);
    if (w <= 0) break;
    done += static_cast<size_t>(w);
  }
  const bool closed = ::close(fd) == 0;
  return done == encoded.size() && closed ? NOERROR : kStatusGenericFailure;
}

// The identities of the note's $FILE items, so that a failed store can
// remove the ones it added.
std::vector<BLOCKID> FileItems(NOTEHANDLE note) {
  std::vector<BLOCKID> items;
  BLOCKID item, value;
  WORD type = 0;
  DWORD length = 0;
  for (STATUS st = NSFItemInfo(note, "$FILE", 5, &item, &type, &value, &length); st == NOERROR;
       st = NSFItemInfoNext(note, item, "$FILE", 5, &item, &type, &value, &length)) {
    items.push_back(item);
  }
  return items;
}

bool SameBlock(const BLOCKID& a, const BLOCKID& b) { return a.pool == b.pool && a.block == b.block; }

// Rebuilds one HTML part from the list's document into a new value and
// appends it, the page in the part's own transfer encoding; a print that
// spilled goes into a $FILE attachment that the part's body names.
STATUS AppendHtmlPart(RTRecordList* list, const char* name, const RTRecordSegment* s,
                      const PartTexts& t) {
  constexpr DWORD kPartBufferSize = 63358;
  if (t.bodyAt >= kPartBufferSize) return kStatusGenericFailure;
  std::vector<char> buffer(kPartBufferSize);
  const Transfer transfer = TransferOf(s->buffer + t.headersAt, t.headersLength);
  MimeHtmlOutput out;
  out.buffer = buffer.data() + t.bodyAt;
  out.capacity = kPartBufferSize - t.bodyAt;
  // A page to be encoded in the part gets room for its encoded form: one
  // that could outgrow the part spills instead (quoted-printable takes at
  // most about 3.1 bytes a byte, base64 lines 1.4).
  if (transfer == Transfer::kQuotedPrintable) out.capacity /= 4;
  else if (transfer == Transfer::kBase64) out.capacity = out.capacity / 3 * 2;
  STATUS status = gMimeHtmlPrinter(list->htmlDocument, static_cast<const char*>(list->htmlNodes), &out);
  if (status != NOERROR) return status;
  if (out.spillPath[0] == '\0' && transfer != Transfer::kAsIs) {
    const std::string encoded = transfer == Transfer::kQuotedPrintable
                                    ? QuotedPrintable(out.buffer, out.used)
                                    : Base64Lines(out.buffer, out.used);
    if (encoded.size() > kPartBufferSize - t.bodyAt) return kStatusGenericFailure;
    std::memcpy(out.buffer, encoded.data(), encoded.size());
    out.used = static_cast<DWORD>(encoded.size());
  } else if (out.spillPath[0] != '\0' && transfer == Transfer::kQuotedPrintable) {
    // An attachment behind a quoted-printable part holds the encoded text;
    // behind a base64 part it holds the bytes themselves.
    status = EncodeSpillFile(out.spillPath);
    if (status != NOERROR) {
      std::remove(out.spillPath);
      return status;
    }
  }
  MIME_PART part = t.part;
  if (out.spillPath[0] != '\0') {
    status = AttachFile(list->noteHandle, "$FILE", 5, out.spillPath, out.spillName, 0x900);
    std::remove(out.spillPath);
    if (status != NOERROR) return status;
    part.dwFlags |= 0x4 | 0x8;
  } else {
    part.dwFlags &= ~static_cast<DWORD>(0x4 | 0x8);
  }
  part.wByteCount = static_cast<WORD>(t.part.wBoundaryLen + out.used + t.headersLength);
  std::memcpy(buffer.data(), s->buffer, 2);
  char* cursor = buffer.data() + 2;
  CanonWrite(&cursor, CANON_MIME_PART, &part, 1);
  std::memcpy(buffer.data() + t.boundaryAt, s->buffer + t.boundaryAt,
              t.part.wBoundaryLen + t.headersLength);
  const DWORD total = t.bodyAt + out.used;
  return ItemAppend(list->noteHandle, 0, name, 0, TYPE_MIME_PART, buffer.data() + 2, total - 2);
}

// A MIME container: each storage segment holds one MIME part value and is
// written back in segment order. When the list holds a parsed HTML document,
// the part it came from (the first whose Content-Type is text/html) is
// printed from it; the others go back as they were. A failed append takes
// back everything this store wrote and puts the original values back.
STATUS StoreMimeContainer(RTRecordList* list, const char* name) {
  const NOTEHANDLE note = list->noteHandle;
  const bool print = list->htmlDocument != nullptr && gMimeHtmlPrinter != nullptr;
  const std::vector<BLOCKID> files_before = print ? FileItems(note) : std::vector<BLOCKID>();
  bool printed = false;
  STATUS status = NOERROR;
  for (RTRecordSegment* s = list->firstSegment; s != nullptr && status == NOERROR; s = s->next) {
    if (s->buffer == nullptr || s->usedLength < 2) continue;
    PartTexts t;
    if (print && !printed && ReadPart(s, &t) && IsHtmlPart(s, t)) {
      printed = true;
      status = AppendHtmlPart(list, name, s, t);
      continue;
    }
    status = ItemAppend(note, 0, name, 0, TYPE_MIME_PART, s->buffer + 2, s->usedLength - 2);
  }
  if (status == NOERROR) return NOERROR;
  // Put the item back as it was: this store's parts and attachments go, the
  // original values return.
  ItemDelete(note, name, static_cast<WORD>(std::strlen(name)));
  if (print) {
    for (const BLOCKID& item : FileItems(note)) {
      bool old = false;
      for (const BLOCKID& b : files_before) old = old || SameBlock(b, item);
      if (!old) ItemDeleteFound(note, item);
    }
  }
  for (RTRecordSegment* s = list->firstSegment; s != nullptr; s = s->next) {
    if (s->buffer == nullptr || s->usedLength < 2) continue;
    if (ItemAppend(note, 0, name, 0, TYPE_MIME_PART, s->buffer + 2, s->usedLength - 2) != NOERROR) {
      TaskLogMessage("MIME item %s could not be put back as it was", status, name);
      break;
    }
  }
  return status;
}

}  // namespace

void SetMimeHtmlPrinter(MimeHtmlPrinter printer) { gMimeHtmlPrinter = printer; }
MimeHtmlPrinter GetMimeHtmlPrinter() { return gMimeHtmlPrinter; }

STATUS StoreItemRecords(RTRecordList* list, VexilRTItem* item) {
  if (list == nullptr || item == nullptr) return NOERROR;
  const char* name = list->itemName != nullptr ? list->itemName : item->itemName;
  const DWORD note = list->noteHandle != 0 ? list->noteHandle : item->noteHandle;
  if (name == nullptr || note == 0) return kStatusBadArgument;
  if (item->state != nullptr && item->state->containerType == kContainerMime) {
    RTRecordList view = *list;
    view.noteHandle = note;
    STATUS status = StoreMimeContainer(&view, name);
    if (status != NOERROR) {
      // The failure goes to the host. The list stays: its segments hold the
      // values the note holds again, so a later store writes them anew.
      LSXLsiSession* session = item->session;
      if (session != nullptr) {
        StatusGetText(0, ERR(status), session->messageBuffer, 1024);
        auto routine = reinterpret_cast<HostMessageRoutine>(HostGetRoutine(3));
        if (routine != nullptr) routine(session->messageBuffer, 6);
      }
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
