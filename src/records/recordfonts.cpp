// Where records keep their font ids: text, keyword, effect and bidi text at
// byte 4; bar, caption and embedded view at 8; button and the layout text
// and field records at 12; the placeholder at 16; the field at 20; the
// header at 40; style names and the table data extension at 48.
#include <cstring>

#include "records/fonttable.h"
#include "records/rtnotes.h"

namespace qv {

namespace {

constexpr DWORD kFontIdSize = 4;

}  // namespace

DWORD RecordFontIdOffset(WORD signature) {
  switch (signature) {
    case 0xFF85:  // text
    case 0xFF8F:  // keyword
    case 0xFFE4:  // bidi text
    case 0xFFC3:  // text effect
      return 4;
    case 0xFFAC:  // bar
    case 0xFF76:  // caption
    case 0xFFED:  // embedded view
      return 8;
    case 0xFFAB:  // button
    case 0x00BA:  // layout field
    case 0x00B8:  // layout text
      return 12;
    case 0xFFEA:  // placeholder
      return 16;
    case 0xFF8A:  // field
      return 20;
    case 0xFF8E:  // header
      return 40;
    case 0x00A6:  // style name
    case 0xFF5C:  // table data extension
      return 48;
    default:
      return 0;
  }
}

DWORD GetRecordFontId(WORD signature, const void* record, DWORD length) {
  const DWORD at = RecordFontIdOffset(signature);
  if (at == 0 || record == nullptr || length < at + kFontIdSize) return 0;
  return LoadDword(static_cast<const BYTE*>(record) + at);
}

int SetRecordFontId(WORD signature, void* record, DWORD length, DWORD font_id) {
  const DWORD at = RecordFontIdOffset(signature);
  if (at == 0 || record == nullptr || length < at + kFontIdSize) return 0;
  BYTE bytes[kFontIdSize] = {static_cast<BYTE>(font_id), static_cast<BYTE>(font_id >> 8),
                             static_cast<BYTE>(font_id >> 16), static_cast<BYTE>(font_id >> 24)};
  std::memcpy(static_cast<BYTE*>(record) + at, bytes, kFontIdSize);
  return 1;
}

}  // namespace qv
