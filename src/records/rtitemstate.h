// The state record of a rich-text item: its record lists, the two work blocks
// of canonical conversion, the font table and the default text header.
#pragma once
#include "platform/types.h"

namespace qv {

struct trackedblock_info;
struct RTRecordList;
struct chunkdef_info;
struct StyleMapping_Info;
struct AttachmentNameNode;

// One entry of the item's font table (the layout of a stored face entry).
struct RTFontFace {
  BYTE faceId = 0;
  BYTE family = 0;  // low nibble pitch, high nibble family
  char name[32] = {};
};

constexpr int kFontTableSlots = 255;
constexpr WORD kFixedFontFaces = 8;

// Default font of a new item: face 1, no attributes, colour 0, 10 points,
// as the four bytes of a font id (face, attributes, colour, point size).
constexpr BYTE kDefaultFontFace = 1;
constexpr BYTE kDefaultFontPointSize = 10;

struct RTItemState {
  chunkdef_info* definitionChain = nullptr;
  WORD containerType = 0;  // 0 rich text, 3 MIME
  int callerOwnsHandles = 0;
  trackedblock_info* workBlock[2] = {nullptr, nullptr};  // 65,406 bytes each, made on first use
  char* workData[2] = {nullptr, nullptr};                // non-null while the block is held
  RTRecordList* loadedRecords = nullptr;
  RTRecordList* outputRecords = nullptr;
  RTRecordList* htmlSourceRecords = nullptr;
  RTRecordList* htmlBodyRecords = nullptr;
  RTFontFace fontTable[kFontTableSlots];
  WORD fontCount = 0;
  StyleMapping_Info* styleMappings = nullptr;
  StyleMapping_Info* internalStyleMappings = nullptr;
  short forceToWindow = 0;
  BYTE defaultTextHeader[8] = {};      // CDTEXT header in host form: 0xFF85, 8, default font
  BYTE defaultTextHeaderCopy[8] = {};
  int designBody = 0;
  short imageData = 0;                 // 1 when the item name is "$ImageData"
  DWORD emptyTextInSpan = 0;           // set by the emitter: an empty text came inside a text span
  int clientPreference = 0;            // 1 "Notes", 0 "Web"
  DWORD recordLoadMode = 1;            // passed on to LoadItemRecords, which does not use it
  AttachmentNameNode* attachmentNames = nullptr;
  short dropLargeParagraphs = 0;       // the emitter drops large-paragraph records (0xFF68)
  DWORD sectionTitleFont = 0;          // font id of the last section title given
  // 1 while loaded records wait to be stored again: their store failed (the
  // body may be gone from the note), so they are kept and Save stores them
  // before it updates the note.
  DWORD storeWaiting = 0;
};

// Fills a new state record: the eight fixed faces, the default text header
// and its copy, record-load mode 1.
void InitItemState(RTItemState* state);

}  // namespace qv
