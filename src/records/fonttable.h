// Font tables and style mappings of a rich-text item.
//
// Rich text names its fonts by a one-byte face id. Ids 0 to 4 are the
// platform's fixed faces; every other face a note uses is listed in its
// $Fonts item: one font-table record (signature 0xFF8B, a face count, then
// 34-byte face entries) in stored form. The item keeps eight fixed entries
// and then up to 246 faces of $Fonts in its state record; the functions
// below load, search, extend and merge that table (the VexilRTItem methods
// of the same names are their front ends).
#pragma once
#include "platform/types.h"
#include "records/signatures.h"

namespace qv {

constexpr WORD kMaxStoredFaces = 246;   // faces of $Fonts taken into the item's table
constexpr WORD kFirstDefinedFaceId = 5; // the first id this code gives out
constexpr WORD kFaceNameLimit = 31;     // characters of a face name
constexpr BYTE kNoFaceId = 0xFF;        // FaceIdRemap: no face here

// Style-mapping flags.
constexpr WORD kStyleMappingByFont = 0x0004;
constexpr WORD kStyleMappingInternal = 0x0010;

// One style mapping: a font id the renderer has turned into a named style.
struct StyleMapping_Info {
  DWORD fontId = 0;           // compared as a whole
  BYTE styleArea[32] = {};    // zero in mappings made by the item
  char styleName[128] = {};   // at most 127 characters
  char faceName[32] = {};     // at most 31 characters
  WORD flags = 0;
  StyleMapping_Info* next = nullptr;
};

class LSXLsiSession;
struct RTItemState;

// (Re)loads the table from the note's $Fonts: the fixed faces only when the
// note has none. 0, the lookup's status, or 257 for a $Fonts of another type.
STATUS LoadFontTable(RTItemState* state, NOTEHANDLE note);
// Loads the table from a font-table record in stored form; null leaves the
// fixed faces only. The record's own length bounds what is read.
void LoadFontTableFromRecord(RTItemState* state, const char* record);
// All face names, separated by ",".
void ListFontTableFaces(const RTItemState* state, char* output);
// The table as an RTF font table; symbol_font (may be null) receives the
// RTF font number of Wingdings.
void ListFontTableAsRTF(const RTItemState* state, char* output, unsigned short* symbol_font);
// 1 and the name of the first face with the id (at most 32 bytes), or 0.
int FindFontFace(const RTItemState* state, BYTE face_id, char* output);
// The face id of a face name, adding the face to the note's $Fonts when
// missing (0 on failure; generic CSS families map to the fixed faces).
BYTE DefineFontFace(LSXLsiSession* session, RTItemState* state, NOTEHANDLE note, const char* name,
                    BYTE family);
// Merges the source note's $Fonts into the note's and fills the session's
// face-id remap.
STATUS MergeNoteFontTables(LSXLsiSession* session, RTItemState* state, NOTEHANDLE note,
                           NOTEHANDLE source_note);
// Merges a font-table record in stored form (length bytes, header
// included) into the note's $Fonts and fills the face-id remap.
STATUS MergeFontTableRecord(LSXLsiSession* session, RTItemState* state, NOTEHANDLE note,
                            const char* record, DWORD length);

// Where a record (host form) keeps its 32-bit font id: the byte offset for
// its signature, or 0 for records that carry none.
DWORD RecordFontIdOffset(WORD signature);
// The record's font id; 0 when its signature carries none or the record
// (length bytes) is too short to hold it.
DWORD GetRecordFontId(WORD signature, const void* record, DWORD length);
// Writes the font id into the record; nothing for a signature without one
// or a record too short to hold it. 1 when written, else 0.
int SetRecordFontId(WORD signature, void* record, DWORD length, DWORD font_id);

// Style mappings: the renderer's memory of font ids made into styles.
void AddInternalStyleMapping(RTItemState* state, const char* style_name, const char* face_name,
                             DWORD font_id);
// The first mapping of the font id in the internal or the item's list.
StyleMapping_Info* FindStyleMapping(const RTItemState* state, DWORD font_id, int internal);
// Frees the internal or the item's list.
void FreeStyleMappings(RTItemState* state, int internal);

}  // namespace qv
