// An item's whole text, or the file it embeds, read into one buffer.
#include <algorithm>
#include <cstring>

#include "core/status_codes.h"
#include "core/tracked.h"
#include "platform/nsf.h"
#include "platform/status.h"
#include "records/recordreads.h"
#include "records/rtnotes.h"

namespace qv {

namespace {

// Stored offsets of the records read here.
constexpr DWORD kTextAt = 8;                 // text of a text record
constexpr DWORD kFileHeaderSizeAt = 8;       // DWORD file size of a file header
constexpr DWORD kFileHeaderFixed = 12;
constexpr DWORD kFileSegmentDataSizeAt = 6;  // WORD data size of a file segment
constexpr DWORD kFileSegmentFixed = 18;      // the data follows

// Adds n bytes (or counts them while measuring); the filling pass never
// writes past the measured length.
void Add(RTWholeItemRead* r, const void* bytes, DWORD n) {
  if (r->measuring) {
    r->length += n;
    return;
  }
  n = std::min(n, r->limit - std::min(r->limit, r->length));
  if (n != 0) std::memcpy(r->output + r->length, bytes, n);
  r->length += n;
}

// One pass over every item of the name: 0, 257 for an item that is not
// rich text, else the status of a walk that failed (a record running past
// its item).
STATUS ReadPass(NOTEHANDLE note, const char* item_name, RTWholeItemRead* r) {
  BLOCKID item;
  BLOCKID value;
  WORD type = 0;
  DWORD length = 0;
  STATUS status = NSFItemInfo(note, item_name, 0, &item, &type, &value, &length);
  while (status == NOERROR) {
    if (type != TYPE_COMPOSITE) return kStatusGenericFailure;
    status = RichTextEnumRecords(value, length, ReadWholeItemStep, r);
    if (ERR(status) == kStatusNoRecord) {
      // A file header ends the measuring pass; a zero header ends the item.
      if (r->fileMode && r->measuring) return NOERROR;
      status = NOERROR;
    }
    if (status != NOERROR) return status;
    const BLOCKID previous = item;
    status = NSFItemInfoNext(note, previous, item_name, 0, &item, &type, &value, &length);
  }
  return ERR(status) == kStatusNoRecord ? NOERROR : status;
}

// Removes every "/*" ... "*/" run ("/*" with at least two characters after
// it); an unclosed "/*" stays.
DWORD StripComments(char* text, DWORD length) {
  DWORD out = 0;
  DWORD i = 0;
  while (i < length) {
    if (i + 3 < length && text[i] == '/' && text[i + 1] == '*') {
      const char* end = nullptr;
      for (DWORD j = i + 2; j + 1 < length; ++j)
        if (text[j] == '*' && text[j + 1] == '/') {
          end = text + j;
          break;
        }
      if (end != nullptr) {
        i = static_cast<DWORD>(end - text) + 2;
        continue;
      }
    }
    text[out++] = text[i++];
  }
  return out;
}

DWORD CutTrailingBlanks(const char* text, DWORD length) {
  while (length > 1 && text[length - 1] == ' ') --length;
  return length;
}

}  // namespace

STATUS ReadWholeItemStep(const BYTE* record, WORD signature, DWORD length, void* state) {
  auto* r = static_cast<RTWholeItemRead*>(state);
  if (!r->fileMode) {
    if (signature == SIG_CD_TEXT && length > kTextAt) {
      Add(r, record + kTextAt, length - kTextAt);
    } else if (signature == SIG_CD_PARAGRAPH && r->paragraphBlanks) {
      Add(r, " ", 1);
    }
    return NOERROR;
  }
  if (r->measuring) {
    if (signature != SIG_CD_FILEHEADER || length < kFileHeaderFixed) return NOERROR;
    r->length = LoadDword(record + kFileHeaderSizeAt);
    return kStatusNoRecord;
  }
  if (signature == SIG_CD_FILESEGMENT && length >= kFileSegmentFixed)
    Add(r, record + kFileSegmentFixed,
        std::min<DWORD>(LoadWord(record + kFileSegmentDataSizeAt), length - kFileSegmentFixed));
  return NOERROR;
}

STATUS ReadWholeItem(LSXLsiSession* session, NOTEHANDLE note, const char* item_name,
                     char** buffer, DWORD* capacity, int paragraph_blanks, int file_mode,
                     int whitespace_to_blanks, int strip_comments) {
  if (buffer == nullptr || capacity == nullptr) return kStatusOutOfMemory;
  BLOCKID item;
  BLOCKID value;
  WORD type = 0;
  DWORD value_length = 0;
  if (NSFItemInfo(note, item_name, 0, &item, &type, &value, &value_length) != NOERROR)
    return NOERROR;

  RTWholeItemRead read;
  read.fileMode = file_mode;
  read.paragraphBlanks = paragraph_blanks;
  STATUS status = ReadPass(note, item_name, &read);
  if (status != NOERROR) return status;
  const DWORD length = read.length;
  if (length == 0xFFFFFFFFu) return kStatusOutOfMemory;

  // A given buffer serves when it holds the bytes and their NUL.
  char* out = *buffer;
  if (out == nullptr || *capacity < length + 1) {
    // Never one byte: that request gives the pool's shared empty text.
    out = static_cast<char*>(QV_ALLOC(session, length + 1 < 2 ? 2 : length + 1, 0));
    if (out == nullptr) return kStatusOutOfMemory;
    if (*buffer != nullptr) QV_FREE(session, *buffer);
    *buffer = out;
  }
  std::memset(out, 0, length + 1);
  *capacity = length;

  read.measuring = 0;
  read.limit = length;
  read.length = 0;
  read.output = out;
  status = ReadPass(note, item_name, &read);

  DWORD n = length;
  if (strip_comments) n = CutTrailingBlanks(out, StripComments(out, n));
  if (whitespace_to_blanks) {
    for (DWORD i = 0; i < n; ++i)
      if (out[i] == '\0' || out[i] == '\t' || out[i] == '\n' || out[i] == '\r') out[i] = ' ';
    n = CutTrailingBlanks(out, n);
  }
  out[n] = '\0';
  *capacity = n;
  return status;
}

}  // namespace qv
