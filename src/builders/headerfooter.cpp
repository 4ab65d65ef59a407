// The print header and footer of a note: $Header and $Footer, each holding
// one header record in stored form: signature 0xFF8E, length, pitch and
// family 0x20, a 32-byte face name, the font id, the text length (with its
// terminator) and the text with its terminating NUL.
#include <cstdio>
#include <cstring>

#include "VexilRTItem.h"
#include "core/status_codes.h"
#include "core/tracked.h"
#include "options/fontspec.h"
#include "platform/canon.h"
#include "platform/nsf.h"
#include "platform/status.h"
#include "records/fonttable.h"
#include "records/signatures.h"

namespace qv {

namespace {

constexpr BYTE kHeaderPitchAndFamily = 0x20;
constexpr const char* kHeaderItem = "$Header";
constexpr const char* kFooterItem = "$Footer";
constexpr const char* kDefaultHeaderSpec = "Plain Black";
constexpr const char* kDefaultHeaderFace = "Default Sans Serif";
constexpr std::size_t kHeaderSpecLimit = 30;  // characters of a header's font spec

// Host form of the header record's fixed part (structure type 117).
struct CDHeaderHost {
  WORD signature = SIG_CD_HEADER;
  WORD length = 0;
  BYTE pitchAndFamily = kHeaderPitchAndFamily;
  char fontName[32] = {};
  DWORD font = 0;
  WORD headLength = 0;
};

unsigned short SetHeaderOrFooter(VexilRTItem* item, int header, const char* text,
                                 const char* font_spec, const char* face_name) {
  const char* spec = (font_spec != nullptr && font_spec[0] != '\0') ? font_spec : kDefaultHeaderSpec;
  const char* face = (face_name != nullptr && face_name[0] != '\0') ? face_name : kDefaultHeaderFace;
  if (std::strlen(spec) > kHeaderSpecLimit) return kStatusGenericFailure;
  if (std::strlen(face) >= kFaceNameLimit) return kStatusGenericFailure;
  // The face name and the font text read as one font text, so that the item's font
  // table turns the face name into its face id.
  char both[kFaceNameLimit + kHeaderSpecLimit + 2];
  std::snprintf(both, sizeof both, "%s %s", face, spec);
  RTFontSpec parsed;
  ParseFontSpec(both, nullptr, item, &parsed);
  const RTFontPart& f = parsed.font[0];
  return item->ResetHeaderFooter(header, text, MakeFontId(f.face, f.attributes, f.color, f.pointSize),
                                 face);
}

}  // namespace

unsigned short VexilRTItem::SetHeader(const char* text, const char* font_spec,
                                      const char* face_name) {
  return SetHeaderOrFooter(this, 1, text, font_spec, face_name);
}

unsigned short VexilRTItem::SetFooter(const char* text, const char* font_spec,
                                      const char* face_name) {
  return SetHeaderOrFooter(this, 0, text, font_spec, face_name);
}

unsigned short VexilRTItem::ResetHeaderFooter(int header, const char* text, unsigned long font_id,
                                              const char* face_name) {
  const char* face = face_name != nullptr ? face_name : "";
  const char* line = text != nullptr ? text : "";
  if (strnlen(face, kFaceNameLimit) >= kFaceNameLimit) return kStatusGenericFailure;
  const WORD fixed = CanonSize(CANON_CDHEADER);
  if (fixed == 0 || CanonHostSize(CANON_CDHEADER) != sizeof(CDHeaderHost))
    return kStatusGenericFailure;
  // Records of kMaxMemSize bytes or more are cut when read: refuse them.
  const std::size_t text_length = strnlen(line, kMaxMemSize);
  const std::size_t record_length = fixed + text_length + 1;
  if (record_length >= kMaxMemSize) return kStatusGenericFailure;
  const DWORD value_length = static_cast<DWORD>(record_length + (record_length & 1));

  auto* block = static_cast<char*>(QV_ALLOC(session, value_length, 1));
  if (block == nullptr) return kStatusOutOfMemory;
  CDHeaderHost head;
  head.length = static_cast<WORD>(record_length);
  std::memcpy(head.fontName, face, std::strlen(face));
  head.font = static_cast<DWORD>(font_id);
  head.headLength = static_cast<WORD>(text_length + 1);
  char* cursor = block;
  CanonWrite(&cursor, CANON_CDHEADER, &head, 1);
  std::memcpy(cursor, line, text_length);  // the terminator and pad are the block's zeros

  // The new item is stored before the old one goes, so that a failed store
  // leaves the note with the header or footer it had.
  const char* name = header ? kHeaderItem : kFooterItem;
  int old_items = 0;
  BLOCKID item;
  STATUS s = NSFItemInfo(noteHandle, name, 0, &item, nullptr, nullptr, nullptr);
  while (s == NOERROR) {
    ++old_items;
    s = NSFItemInfoNext(noteHandle, item, name, 0, &item, nullptr, nullptr, nullptr);
  }
  s = ItemAppend(noteHandle, 0, name, 0, TYPE_COMPOSITE, block, value_length);
  QV_FREE(session, block);
  if (s != NOERROR) return ERR(s);
  // Appended items come last: the first ones of the name are the old ones.
  for (int i = 0; i < old_items; ++i) {
    if (NSFItemInfo(noteHandle, name, 0, &item, nullptr, nullptr, nullptr) != NOERROR) break;
    ItemDeleteFound(noteHandle, item);
  }
  return NOERROR;
}

}  // namespace qv
