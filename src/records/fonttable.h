// Font tables and style mappings of a rich-text item.
//
// Rich text names its fonts by a one-byte face id. Ids 0 to 4 are the
// platform's fixed faces; every other face a note uses is listed in its
// $Fonts item: one font-table record (signature 0xFF8B, a face count, then
// 34-byte face entries) in stored form. The item keeps eight fixed entries
// and then up to 246 faces of $Fonts in its state record; the VexilRTItem
// methods declared in VexilRTItem.h load, search, extend and merge it.
#pragma once
#include "platform/types.h"

namespace qv {

constexpr WORD SIG_CD_FONTTABLE = 0xFF8B;
constexpr WORD kMaxStoredFaces = 246;   // faces of $Fonts taken into the item's table
constexpr WORD kFirstDefinedFaceId = 5; // the first id this code gives out
constexpr WORD kFaceNameLimit = 31;     // characters of a face name
constexpr BYTE kNoFaceId = 0xFF;        // FaceIdRemap: no face here

// Style-mapping flags.
constexpr WORD kStyleMappingByFont = 0x0004;
constexpr WORD kStyleMappingInternal = 0x0010;

// One style mapping: a font id the renderer has turned into a named style.
struct _StyleMapping_Info {
  DWORD fontId = 0;           // compared as a whole
  BYTE styleArea[32] = {};    // zero in mappings made by the item
  char styleName[128] = {};   // at most 127 characters
  char faceName[32] = {};     // at most 31 characters
  WORD flags = 0;
  _StyleMapping_Info* next = nullptr;
};

}  // namespace qv
