// Font tables and style mappings of a rich-text item: see fonttable.h.
#include "records/fonttable.h"

#include <strings.h>

#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "records/rtitemstate.h"
#include "platform/nnotes.h"
#include "records/rtnotes.h"
#include "core/globals.h"
#include "core/status_codes.h"
#include "core/tracked.h"

namespace qv {

namespace {

// Host form of the font table's fixed part (structure type 119).
struct HostFontTable {
  WORD signature = SIG_CD_FONTTABLE;
  // The length covers the fixed part plus the face entries, counted in canonical (stored) sizes;
  // WriteFaces sets it, and LoadFontTableFromRecord later relies on it to know how far to read.
  WORD length = 0;
  WORD fonts = 0;
};
// Faces are converted straight into and out of RTFontFace by the canonical read and write calls,
// so its layout has to match the host form of a face entry exactly.
static_assert(sizeof(RTFontFace) == 34, "a face entry is 34 bytes");

const char* const kFontsItem = "$Fonts";

// Rounds up to an even byte count, as composite data is padded to word boundaries: 75 becomes 76
// and 74 stays 74.
DWORD Even(DWORD n) { return n + (n & 1); }

// The faces of a stored font-table record of avail bytes (header included),
// all of them, as far as the record really holds them.
std::vector<RTFontFace> ReadFaces(const char* record, DWORD avail) {
  std::vector<RTFontFace> faces;
  const DWORD fixed = CanonSize(CANON_CDFONTTABLE);
  const DWORD face_size = CanonSize(CANON_CDFACE);
  // Also keeps the subtraction and the division below sound: with avail below the fixed size the
  // unsigned difference would wrap to a huge room.
  if (record == nullptr || avail < fixed || face_size == 0) return faces;
  HostFontTable head;
  const char* cursor = record;
  if (CanonRead(&cursor, CANON_CDFONTTABLE, &head, 1) != NOERROR) return faces;
  DWORD n = head.fonts;
  // The stored count is limited to the whole entries that fit. With a fixed part of 6 bytes and
  // faces of 34, a record of 80 bytes has room for (80 - 6) / 34 = 2 faces, even if its header
  // claims 10.
  const DWORD room = (avail - fixed) / face_size;
  if (n > room) n = room;
  faces.resize(n);
  for (DWORD i = 0; i < n; ++i) {
    CanonRead(&cursor, CANON_CDFACE, &faces[i], 1);
    // Stored names may fill their field without a terminator; ending them here lets later code
    // treat them as C strings.
    faces[i].name[sizeof faces[i].name - 1] = '\0';
  }
  return faces;
}

// A stored font-table record of the faces, written at out; returns its
// length (not rounded).
DWORD WriteFaces(const std::vector<RTFontFace>& faces, char* out) {
  HostFontTable head;
  head.fonts = static_cast<WORD>(faces.size());
  // The length excludes any padding byte. Callers that store the record round the item size up
  // with Even and zero the extra byte themselves.
  head.length = static_cast<WORD>(CanonSize(CANON_CDFONTTABLE) +
                                  CanonSize(CANON_CDFACE) * faces.size());
  char* cursor = out;
  CanonWrite(&cursor, CANON_CDFONTTABLE, &head, 1);
  for (const RTFontFace& f : faces) CanonWrite(&cursor, CANON_CDFACE, &f, 1);
  return static_cast<DWORD>(cursor - out);
}

// Must give the same figure as the length WriteFaces stores, since buffers for WriteFaces are
// sized with it.
DWORD RecordSize(std::size_t faces) {
  return CanonSize(CANON_CDFONTTABLE) + CanonSize(CANON_CDFACE) * static_cast<DWORD>(faces);
}

// Fills the slots after the fixed faces, which it leaves alone, and sets fontCount to cover both
// groups. Faces beyond kMaxStoredFaces are left out of the in-memory table but remain in the item.
void LoadTable(RTItemState* state, const std::vector<RTFontFace>& faces) {
  WORD n = faces.size() > kMaxStoredFaces ? kMaxStoredFaces : static_cast<WORD>(faces.size());
  for (WORD i = 0; i < n; ++i) state->fontTable[kFixedFontFaces + i] = faces[i];
  state->fontCount = static_cast<WORD>(kFixedFontFaces + n);
}

// Face names count as equal whatever their ASCII case, so "arial" finds a stored "Arial" instead
// of adding a second entry.
bool SameName(const char* a, const char* b) { return strncasecmp(a, b, kFaceNameLimit) == 0; }

// The whole name field is cleared first because all of its bytes go into the stored record,
// including those after a short name.
void SetName(RTFontFace* face, const char* name) {
  std::memset(face->name, 0, sizeof face->name);
  std::strncpy(face->name, name, kFaceNameLimit);
}

// The item's $Fonts: found (with its type and value), absent, or a failure.
struct FontsItem {
  STATUS status = NOERROR;
  BLOCKID item{};
  BLOCKID value{};
  WORD type = 0;
  DWORD length = 0;
  bool Found() const { return status == NOERROR; }
  // Absence is kept apart from other failures because callers treat it as an empty table, not an
  // error. ERR masks off the flag bits of the status before the comparison.
  bool Absent() const { return ERR(status) == ERR_ITEM_NOT_FOUND; }
};

// A non-zero status here is not yet an error for the caller: it has to ask Found and Absent, and
// check the type, before using the value.
FontsItem LookUpFonts(DWORD note) {
  FontsItem f;
  f.status = NSFItemInfo(note, kFontsItem, 0, &f.item, &f.type, &f.value, &f.length);
  return f;
}

std::vector<RTFontFace> FacesOfItem(const FontsItem& f) {
  std::vector<RTFontFace> faces;
  if (!f.Found() || f.length < 2) return faces;
  const auto* p = static_cast<const char*>(MemLock(f.value));
  if (p == nullptr) return faces;
  // An item value in memory starts with its 2-byte data type, so the font-table record begins at
  // byte 2 and is 2 bytes shorter than the value.
  faces = ReadFaces(p + 2, f.length - 2);
  MemUnlock(f.value);
  return faces;
}

// Returns the position in the list, not the face id, and the first match if a name occurs twice;
// -1 when there is none.
int FindByName(const std::vector<RTFontFace>& faces, const char* name) {
  for (std::size_t i = 0; i < faces.size(); ++i)
    if (SameName(faces[i].name, name)) return static_cast<int>(i);
  return -1;
}

// Names spelt as the web fonts spell them.
constexpr const char* kWebFonts[] = {
    "Arial",          "Arial Black",       "Comic Sans MS", "Courier New",
    "Georgia",        "Impact",            "Lucida Console", "Lucida Sans Unicode",
    "Palatino Linotype", "Tahoma",         "Times New Roman", "Trebuchet MS",
    "Verdana",        "Symbol",            "MS Sans Serif", "MS Serif"};

// Keeps ASCII letters, digits and blanks (and, in with_hyphens, hyphens),
// stops at a line end or after 31 characters.
void Sanitise(const char* name, std::string* plain, std::string* with_hyphens) {
  for (const char* p = name; *p != '\0' && *p != '\r' && *p != '\n'; ++p) {
    const unsigned char c = static_cast<unsigned char>(*p);
    const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                      (c >= '0' && c <= '9') || c == ' ';
    if (keep || c == '-') {
      // This string needs its own limit because hyphens do not count towards plain, whose length
      // ends the loop. "Courier-New" gives plain "CourierNew" and with_hyphens "Courier-New".
      if (with_hyphens->size() < kFaceNameLimit) with_hyphens->push_back(static_cast<char>(c));
    }
    if (keep) {
      plain->push_back(static_cast<char>(c));
      if (plain->size() >= kFaceNameLimit) break;
    }
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// Loading.

STATUS LoadFontTable(RTItemState* state, NOTEHANDLE note) {
  if (state == nullptr) return kStatusGenericFailure;
  FontsItem f = LookUpFonts(note);
  if (f.Absent()) {
    // Lowering the count is enough to forget earlier faces: the listings and lookups stop at
    // fontCount, so old entries behind it are not seen.
    state->fontCount = kFixedFontFaces;
    return NOERROR;
  }
  if (!f.Found()) return ERR(f.status);
  // On this and the failure above the in-memory table stays as it was.
  if (f.type != TYPE_COMPOSITE) return kStatusGenericFailure;
  LoadTable(state, FacesOfItem(f));
  return NOERROR;
}

void LoadFontTableFromRecord(RTItemState* state, const char* record) {
  if (state == nullptr) return;
  if (record == nullptr) {
    state->fontCount = kFixedFontFaces;
    return;
  }
  // The record's own length bounds what is read.
  const auto* b = reinterpret_cast<const BYTE*>(record);
  // The length is the little-endian word at byte 2 of the stored form: bytes 0x2C 0x01 give 300.
  // The caller's buffer must really hold that many bytes.
  const DWORD length = static_cast<DWORD>(b[2] | (b[3] << 8));
  LoadTable(state, ReadFaces(record, length));
}

// ---------------------------------------------------------------------------
// Lookups and listings.

void ListFontTableFaces(const RTItemState* state, char* output) {
  // The caller must supply room for fontCount names, a comma between them and the final zero. A
  // null state gives an empty string.
  if (output == nullptr) return;
  output[0] = '\0';
  if (state == nullptr) return;
  char* at = output;
  for (WORD i = 0; i < state->fontCount; ++i) {
    if (i > 0) *at++ = ',';
    // The length is bounded by the field, so a name that fills it without a terminator is still
    // copied correctly.
    const std::size_t n = strnlen(state->fontTable[i].name, sizeof state->fontTable[i].name);
    std::memcpy(at, state->fontTable[i].name, n);
    at += n;
  }
  *at = '\0';
}

void ListFontTableAsRTF(const RTItemState* state, char* output, unsigned short* symbol_font) {
  if (output == nullptr) return;
  std::string rtf = "{\\fonttbl{\\f0\\froman Tms Rmn;}{\\f1\\fswiss Helv;}{\\f2\\fmodern Courier;}";
  // Without a state the table consists of the fixed entries, plus the Wingdings entry when a
  // symbol font is asked for.
  const WORD count = state != nullptr ? state->fontCount : 0;
  if (symbol_font != nullptr) {
    *symbol_font = 3;
    bool found = false;
    for (WORD k = kFixedFontFaces; k < count; ++k) {
      if (strcasecmp(state->fontTable[k].name, "Wingdings") == 0) {
        *symbol_font = static_cast<unsigned short>(k - 3);
        found = true;
        break;
      }
    }
    if (!found) rtf += "{\\f3\\fnil\\fcharset2 \nWingdings;}";
  }
  char piece[96];
  for (WORD k = kFixedFontFaces; k < count; ++k) {
    const int number = k - 3;
    if (symbol_font != nullptr && *symbol_font == number) {
      std::snprintf(piece, sizeof piece, "{\\f%d\\fnil\\fcharset2 \nWingdings;}", number);
      rtf += piece;
      continue;
    }
    const char* keyword;
    // The font family sits in the high four bits of the family byte, the pitch in the low ones:
    // 0x22 >> 4 is 2, which gives \fswiss.
    switch (state->fontTable[k].family >> 4) {
      case 1: keyword = "\\froman"; break;
      case 2: keyword = "\\fswiss"; break;
      case 3: keyword = "\\fmodern"; break;
      case 4: keyword = "\\fscript"; break;
      case 5: keyword = "\\fdecor"; break;
      default: keyword = "\\fnil"; break;
    }
    // The name is cut at 31 characters, so an entry stays well inside piece: even with a
    // five-digit number and the longest keyword it comes to 62 characters.
    std::snprintf(piece, sizeof piece, "{\\f%d%s \\fcharset0 \n%.31s;}", number, keyword,
                  state->fontTable[k].name);
    rtf += piece;
  }
  rtf += "}";
  // Copies the terminator too. No size is passed in, so the caller's buffer has to be large enough
  // for the whole table.
  std::memcpy(output, rtf.c_str(), rtf.size() + 1);
}

// Returns 1 with the name, less leading blanks, in output, or 0 with output untouched. The first
// entry with the id wins, and output needs room for a full name field plus a zero.
int FindFontFace(const RTItemState* state, BYTE face_id, char* output) {
  if (state == nullptr || output == nullptr) return 0;
  for (WORD i = 0; i < state->fontCount; ++i) {
    if (state->fontTable[i].faceId != face_id) continue;
    const char* name = state->fontTable[i].name;
    const char* end = name + sizeof state->fontTable[i].name;
    while (name < end && *name == ' ') ++name;
    const std::size_t n = strnlen(name, static_cast<std::size_t>(end - name));
    std::memcpy(output, name, n);
    output[n] = '\0';
    return 1;
  }
  return 0;
}

// ---------------------------------------------------------------------------
// Defining faces.

BYTE DefineFontFace(LSXLsiSession* session, RTItemState* state, NOTEHANDLE note, const char* name,
                    BYTE family) {
  // The result is a face id, and 0 is also the id returned for "serif", so a caller cannot tell
  // that answer from a refusal.
  if (state == nullptr || name == nullptr || name[0] == '\0') return 0;
  std::string plain;
  std::string with_hyphens;
  Sanitise(name, &plain, &with_hyphens);
  // Generic families name the fixed faces (compared with case).
  if (with_hyphens == "sans-serif") return 1;
  // These generic names hold no hyphen, so plain serves for them; "sans-serif" had to be tested on
  // the other string because plain drops its hyphen.
  if (plain == "serif" || plain == "cursive" || plain == "fantasy") return 0;
  if (plain == "monospace") return 4;
  if (plain.empty()) return 0;
  // Replaces the caller's spelling by the usual one, so "arial black" is stored as "Arial Black".
  // Names not in the list keep the spelling given.
  for (const char* web : kWebFonts)
    if (strcasecmp(web, plain.c_str()) == 0) plain = web;

  FontsItem f = LookUpFonts(note);
  if (f.Found() && f.type != TYPE_COMPOSITE) return kFirstDefinedFaceId;  // failure 257
  if (f.Absent()) {
    char* work = ItemWorkBlock(session, state, 0);
    if (work == nullptr) return 0;
    RTFontFace face;
    face.faceId = kFirstDefinedFaceId;
    face.family = family;
    SetName(&face, plain.c_str());
    // First face of the note: the new item holds a single entry, with the lowest id a defined face
    // can have.
    const DWORD length = WriteFaces({face}, work);
    if (length & 1) work[length] = '\0';
    if (ItemAppend(note, 0, kFontsItem, 0, TYPE_COMPOSITE, work, Even(length)) != NOERROR)
      return 0;
    LoadFontTableFromRecord(state, work);
    return kFirstDefinedFaceId;
  }
  if (!f.Found()) return kFirstDefinedFaceId;

  std::vector<RTFontFace> faces = FacesOfItem(f);
  // Starting one below the first defined id lets an empty face list yield kFirstDefinedFaceId as
  // the next id.
  BYTE largest = kFirstDefinedFaceId - 1;
  for (const RTFontFace& face : faces) {
    // A known name returns its existing id without touching the note; the family passed in is then
    // ignored.
    if (SameName(face.name, plain.c_str())) return face.faceId;
    if (face.faceId > largest) largest = face.faceId;
  }
  // Face ids are bytes: once 255 is taken no further face can be added.
  if (largest >= 0xFF) return 0;
  RTFontFace added;
  added.faceId = static_cast<BYTE>(largest + 1);
  added.family = family;
  SetName(&added, plain.c_str());
  faces.push_back(added);

  const DWORD size = Even(RecordSize(faces.size()));
  DHANDLE buffer = NULLHANDLE;
  if (OSMemAlloc(MEM_SHARE, size, &buffer) != NOERROR) return 0;
  auto* p = static_cast<char*>(MemLock(buffer));
  if (p == nullptr) {
    MemFree(buffer);
    return 0;
  }
  // Clears the padding byte as well, which WriteFaces does not write when the record length is
  // odd.
  std::memset(p, 0, size);
  WriteFaces(faces, p);
  unsigned char result = 0;
  // The enlarged table replaces the old item, so the old one is deleted first; appending alone
  // would leave two items of the same name.
  if (ItemDelete(note, kFontsItem, 0) == NOERROR &&
      ItemAppend(note, 0, kFontsItem, 0, f.type, p, size) == NOERROR) {
    LoadFontTableFromRecord(state, p);
    result = added.faceId;
  } else {
    // The delete may have succeeded before the append failed, so the table is read back from the
    // note instead of being assumed unchanged.
    LoadFontTable(state, note);
  }
  MemUnlock(buffer);
  MemFree(buffer);
  return result;
}

// ---------------------------------------------------------------------------
// Merging.

namespace {

// Merges the source faces into this note's faces, filling the remap; writes
// $Fonts anew when faces were added. shortcut: a source whose faces all lie
// here at the same positions under the same ids needs nothing.
STATUS MergeFaces(LSXLsiSession* session, RTItemState* state, NOTEHANDLE note,
                  const std::vector<RTFontFace>& here,
                  const std::vector<RTFontFace>& source, WORD item_type, bool shortcut) {
  FaceIdRemap& remap = session->globals->faceIdRemap;
  // The remap has kFaceIdRemapSize slots; source faces past that number are neither merged nor
  // translated.
  const std::size_t positions =
      source.size() > static_cast<std::size_t>(kFaceIdRemapSize) ? kFaceIdRemapSize
                                                                 : source.size();
  bool all_found = true;
  bool same_places = true;
  for (std::size_t i = 0; i < positions; ++i) {
    const int j = FindByName(here, source[i].name);
    if (j < 0) all_found = false;
    // The same place only counts when the face keeps its id too: otherwise
    // copied text would name another face.
    else if (static_cast<std::size_t>(j) != i || here[j].faceId != source[i].faceId)
      same_places = false;
  }
  // Returning here leaves remap.count at the 0 the callers set, which means no id needs
  // translating.
  if (shortcut && all_found && same_places) return NOERROR;

  std::vector<RTFontFace> merged = here;
  int next = kFirstDefinedFaceId;
  // New ids start above the largest id in use here, gaps not being filled: ids 5 and 9 give 10. An
  // int is used so that the value can pass 255 and be tested.
  for (const RTFontFace& f : here)
    if (f.faceId + 1 > next) next = f.faceId + 1;
  bool added = false;
  for (std::size_t i = 0; i < positions; ++i) {
    remap.from[i] = source[i].faceId;
    remap.to[i] = kNoFaceId;
    // The search covers faces added in this loop too, so a name that occurs twice in the source is
    // added once and both ids map to it.
    const int j = FindByName(merged, source[i].name);
    if (j >= 0) {
      remap.to[i] = merged[j].faceId;
      // The count reaches up to the last slot whose id changes. If three source faces keep, change
      // and keep their ids, count is 2: slot 0 maps to itself and slot 2 needs no entry.
      if (merged[j].faceId != source[i].faceId) remap.count = static_cast<WORD>(i + 1);
      continue;
    }
    remap.count = static_cast<WORD>(i + 1);
    if (next > 0xFF) continue;  // no id left: the face stays untranslated (0xFF)
    RTFontFace face = source[i];
    face.faceId = static_cast<BYTE>(next++);
    merged.push_back(face);
    remap.to[i] = face.faceId;
    added = true;
  }
  // When the source brought no new names the item stays as it is; the remap may still hold
  // translations.
  if (!added) return NOERROR;

  const DWORD size = Even(RecordSize(merged.size()));
  auto* block = static_cast<char*>(QV_ALLOC(session, size, 1));
  if (block == nullptr) return kStatusOutOfMemory;
  WriteFaces(merged, block);
  STATUS s = ItemDelete(note, kFontsItem, 0);
  if (s == NOERROR) s = ItemAppend(note, 0, kFontsItem, 0, item_type, block, size);
  // The in-memory table follows what the note really holds.
  if (s == NOERROR) LoadFontTableFromRecord(state, block);
  else LoadFontTable(state, note);
  QV_FREE(session, block);
  return ERR(s);
}

}  // namespace

STATUS MergeNoteFontTables(LSXLsiSession* session, RTItemState* state, NOTEHANDLE note,
                           NOTEHANDLE source_note) {
  if (session == nullptr || session->globals == nullptr || state == nullptr)
    return kStatusGenericFailure;
  // Reset before anything can fail, so that an early return does not leave translations from a
  // previous merge for the next copy.
  session->globals->faceIdRemap.count = 0;
  FontsItem here = LookUpFonts(note);
  if (here.Found() && here.type != TYPE_COMPOSITE) return kStatusGenericFailure;
  if (!here.Found() && !here.Absent()) return ERR(here.status);
  FontsItem source = LookUpFonts(source_note);
  if (source.Absent()) return NOERROR;
  if (!source.Found()) return ERR(source.status);
  if (source.type != TYPE_COMPOSITE) return kStatusGenericFailure;
  if (here.Absent()) {
    // The source's table becomes this note's: ids need no translation.
    STATUS s = ItemCopyInto(note, source.item);
    // Done after the copy because the in-memory table is filled from the note's own item.
    if (s == NOERROR) LoadFontTable(state, note);
    return ERR(s);
  }
  return MergeFaces(session, state, note, FacesOfItem(here), FacesOfItem(source), source.type,
                    true);
}

STATUS MergeFontTableRecord(LSXLsiSession* session, RTItemState* state, NOTEHANDLE note,
                            const char* record, DWORD length) {
  if (session == nullptr || session->globals == nullptr || state == nullptr)
    return kStatusGenericFailure;
  // As in MergeNoteFontTables, no old translation may survive an early return.
  session->globals->faceIdRemap.count = 0;
  if (record == nullptr) return kStatusBadArgument;
  FontsItem here = LookUpFonts(note);
  if (here.Found() && here.type != TYPE_COMPOSITE) return kStatusGenericFailure;
  if (!here.Found() && !here.Absent()) return ERR(here.status);
  if (here.Absent()) {
    // With no table here the record is stored as given and its ids stay valid, so the remap
    // remains empty.
    STATUS s = ItemAppend(note, 0, kFontsItem, 0, TYPE_COMPOSITE, record, length);
    if (s == NOERROR) LoadFontTableFromRecord(state, record);
    return ERR(s);
  }
  // Without the shortcut the remap slots are filled even for identical tables, but count stays 0
  // as long as the ids agree.
  return MergeFaces(session, state, note, FacesOfItem(here), ReadFaces(record, length),
                    TYPE_COMPOSITE, false);
}

// ---------------------------------------------------------------------------
// Style mappings.

void AddInternalStyleMapping(RTItemState* state, const char* style_name, const char* face_name,
                             DWORD font_id) {
  if (state == nullptr) return;
  auto* node = new (std::nothrow) StyleMapping_Info();
  // Running out of memory is not reported: the list simply stays without the mapping.
  if (node == nullptr) return;
  node->flags = kStyleMappingInternal;
  node->fontId = static_cast<DWORD>(font_id);
  if (style_name != nullptr) std::strncpy(node->styleName, style_name, sizeof node->styleName - 1);
  if (face_name != nullptr) std::strncpy(node->faceName, face_name, sizeof node->faceName - 1);
  // Walking the links by address handles an empty list like any other. New nodes go to the end, so
  // for equal font ids FindStyleMapping returns the one added first.
  StyleMapping_Info** at = &state->internalStyleMappings;
  while (*at != nullptr) at = &(*at)->next;
  *at = node;
}

// Font ids are compared just for mappings flagged internal or by-font; others are passed over even
// if their fontId happens to match. The node returned still belongs to the state's list.
StyleMapping_Info* FindStyleMapping(const RTItemState* state, DWORD font_id, int internal) {
  if (state == nullptr) return nullptr;
  for (StyleMapping_Info* m = internal ? state->internalStyleMappings : state->styleMappings;
       m != nullptr; m = m->next)
    if ((m->flags & (kStyleMappingInternal | kStyleMappingByFont)) != 0 &&
        m->fontId == static_cast<DWORD>(font_id))
      return m;
  return nullptr;
}

void FreeStyleMappings(RTItemState* state, int internal) {
  if (state == nullptr) return;
  // Being a reference, head updates the state's own list pointer, which ends up null; freeing the
  // same list again is then harmless.
  StyleMapping_Info*& head = internal ? state->internalStyleMappings : state->styleMappings;
  while (head != nullptr) {
    StyleMapping_Info* next = head->next;
    delete head;
    head = next;
  }
}

}  // namespace qv
