// The stored record header: byte, word and long forms.
#include <bit>
#include <cstring>

#include "core/errhook.h"
#include "platform/task.h"
#include "records/rtnotes.h"
#include "core/status_codes.h"

namespace qv {

// The header words are little-endian in stored form, as on every host this
// builds for, so they are read straight from the bytes.
static_assert(std::endian::native == std::endian::little, "stored headers are little-endian");

STATUS ReadRecordHeader(const char* cursor, DWORD* length, WORD* signature) {
  WORD first = 0;
  std::memcpy(&first, cursor, 2);
  const BYTE high = static_cast<BYTE>(first >> 8);
  DWORD len = 0;
  WORD sig = 0;
  if (high == 0x00) {  // long: a DWORD length follows
    std::memcpy(&len, cursor + 2, 4);
    sig = first;
  } else if (high == 0xFF) {  // word: a WORD length follows
    WORD l = 0;
    std::memcpy(&l, cursor + 2, 2);
    sig = first;
    len = l;
  } else {  // byte: the high byte is the length
    sig = static_cast<WORD>(first & 0xFF);
    len = high;
  }
  *signature = sig;

  if (len == 0 || sig == 0) {
    *length = len;
    if (DebugLevel() > 2)
      TaskLogMessage("GSBR - Error: record_length=%ld record_type=%ld", 0, static_cast<long>(len),
                     static_cast<long>(sig));
    return kStatusNoRecord;
  }
  if (len >= kRecordTooLongLength) {
    TaskLogMessage("Truncating record of type %ld greater than 64K in size to %ld bytes ", 0,
                   static_cast<long>(sig), static_cast<long>(kRecordTruncatedLength));
    *length = kRecordTruncatedLength;
    return kStatusRecordCut;
  }
  if (len >= kRecordWarnLength && DebugLevel() > 1)
    TaskLogMessage("GSBR - Error: record_length=%ld record_type=%ld", 0, static_cast<long>(len),
                   static_cast<long>(sig));
  *length = len;
  return NOERROR;
}

}  // namespace qv
