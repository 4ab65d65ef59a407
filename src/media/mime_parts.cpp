// MIME part item values read and checked, and the walk over a note's part
// items of one name.
#include "media/mime_parts.h"

#include <cctype>
#include <cstdio>
#include <cstring>

#include "LSXLsiSession.h"
#include "platform/canon.h"
#include "platform/memory.h"
#include "platform/mime_message.h"
#include "platform/nsf.h"
#include "platform/status.h"
#include "platform/task.h"

namespace qv {

// Splits one MIME part value into pointers to its boundary, headers and body, searches such
// unterminated text, logs a failed part, and walks a note's part items. A walk locks one value at
// a time, and the pointers a view holds lead into that value, so they last only until the next
// step or Unlock. Lengths are checked before the view is filled, which leaves it untouched on
// error.
STATUS ReadMimePart(const void* value, DWORD value_length, MimePartView* part) {
  const WORD type_size = CanonSize(CANON_WORD);
  const WORD record_size = CanonSize(CANON_MIME_PART);
  if (value == nullptr || part == nullptr || value_length < DWORD{type_size} + record_size)
    return ERR_QV_CORRUPT;
  const char* bytes = static_cast<const char*>(value);
  // Built byte by byte, low byte first, so the value needs no alignment: 34 12 reads as 0x1234.
  const WORD item_type = static_cast<WORD>(static_cast<BYTE>(bytes[0]) |
                                           (static_cast<BYTE>(bytes[1]) << 8));
  if (item_type != TYPE_MIME_PART) return ERR_QV_CORRUPT;
  MIME_PART record;
  const char* cursor = bytes + type_size;
  if (CanonRead(&cursor, CANON_MIME_PART, &record, 1) != NOERROR) return ERR_QV_CORRUPT;
  const DWORD rest = value_length - type_size - record_size;
  // Added as DWORD, so two WORD lengths near 65535 cannot wrap past the check below.
  const DWORD texts = DWORD{record.wBoundaryLen} + record.wHeadersLen;
  if (texts > rest || record.wByteCount > rest) return ERR_QV_CORRUPT;
  part->flags = record.dwFlags;
  part->type = record.cPartType;
  part->boundary = cursor;
  part->boundaryLength = record.wBoundaryLen;
  part->headers = cursor + record.wBoundaryLen;
  part->headersLength = record.wHeadersLen;
  part->body = cursor + texts;
  // The body is what remains, not wByteCount: with rest 1000, boundary 40 and headers 100 it is
  // 860 bytes.
  part->bodyLength = rest - texts;
  return NOERROR;
}

size_t FindNoCase(const char* text, size_t length, const char* word, size_t from) {
  const size_t n = std::strlen(word);
  // The bound keeps text[i + k] inside length; a from beyond the end finds nothing.
  for (size_t i = from; text != nullptr && i + n <= length; ++i) {
    size_t k = 0;
    while (k < n && std::tolower(static_cast<unsigned char>(text[i + k])) ==
                        std::tolower(static_cast<unsigned char>(word[k])))
      ++k;
    if (k == n) return i;
  }
  return kNotInHeaders;
}

void LogMimePartFailure(NOTEHANDLE note, unsigned part_number, const char* what, STATUS status) {
  ORIGINATORID oid{};
  // Without a note the id stays zero and is logged as zeros.
  if (note != NULLHANDLE) NoteGetInfo(note, _NOTE_OID, &oid);
  TaskLogMessage("%s: %s MIME part %u of note %08lX%08lX%08lX%08lX", status, kProductDisplayName,
                 what, part_number, static_cast<unsigned long>(oid.File.Innards[1]),
                 static_cast<unsigned long>(oid.File.Innards[0]),
                 static_cast<unsigned long>(oid.Note.Innards[1]),
                 static_cast<unsigned long>(oid.Note.Innards[0]));
}

void MimePartWalk::Unlock() {
  if (!locked_) return;
  MemUnlock(value_);
  locked_ = false;
  data_ = nullptr;
}

bool MimePartWalk::Next() {
  // Must come first: the step below overwrites value_, which the unlock still needs.
  Unlock();
  if (started_ && status_ != NOERROR) return false;
  for (;;) {
    WORD type = 0;
    status_ = started_ ? NSFItemInfoNext(note_, item_, name_, 0, &item_, &type, &value_,
                                         &value_length_)
                       : NSFItemInfo(note_, name_, 0, &item_, &type, &value_, &value_length_);
    if (!started_) {
      started_ = true;
      // Taken from the first item of the name even when that item is not a MIME part and is
      // stepped over.
      first_type_ = type;
      if (status_ != NOERROR) {
        if (ERR(status_) == ERR_ITEM_NOT_FOUND) status_ = NOERROR;
        return false;
      }
    }
    if (status_ != NOERROR) return false;
    if (type != TYPE_MIME_PART) continue;
    data_ = MemLock(value_);
    if (data_ == nullptr) {
      // locked_ is still false here, so a failed lock is never unlocked.
      status_ = ERR_QV_INVALID_HANDLE;
      return false;
    }
    locked_ = true;
    ++number_;
    return true;
  }
}

}  // namespace qv
