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
    case SIG_CD_TEXT:
    case SIG_CD_KEYWORD:
    case SIG_CD_BIDI_TEXT:
    case SIG_CD_TEXTEFFECT:
      return 4;
    case SIG_CD_BAR:
    case SIG_CD_CAPTION:
    case SIG_CD_EMBEDDEDVIEW:
      return 8;
    case SIG_CD_BUTTON:
    case SIG_CD_LAYOUTFIELD:
    case SIG_CD_LAYOUTTEXT:
      return 12;
    case SIG_CD_PLACEHOLDER:
      return 16;
    case SIG_CD_FIELD:
      return 20;
    case SIG_CD_HEADER:
      return 40;
    case SIG_CD_STYLENAME:
    case SIG_CD_TABLEDATAEXTENSION:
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
