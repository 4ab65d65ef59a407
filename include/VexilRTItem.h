// VexilRTItem: one rich-text item of one note or design element.
//
// The item holds its session, the note it is connected to, the item name and
// its state record (record lists, conversion work blocks, font table). A new
// item registers itself at the head of the session's live-item list and
// leaves it when destroyed; deleting the session destroys every item still
// registered.
//
// So far the class carries its fields and the record-form conversions:
// stored (canonical) records to host records and back, one at a time. The
// result of a conversion lives in the item's first work block and is valid
// until the next conversion on the same item.
#pragma once
#include <cstdint>

#include "LSXLsiSession.h"

namespace qv {

struct RTItemState;
struct CDPABDEFEXT;
class VexilRTChunk;
struct StyleMapping_Info;

class VexilRTItem {
 public:
  explicit VexilRTItem(LSXLsiSession* session);
  // Releases the work blocks, the record lists, the owned texts and the
  // state record, and leaves the session's item list.
  ~VexilRTItem();
  VexilRTItem(const VexilRTItem&) = delete;
  VexilRTItem& operator=(const VexilRTItem&) = delete;

  // The host form of the stored record at record; *length in: its stored
  // length, out: its host length. Null when length is null, the item has no
  // state record, the record is longer than 64,382 bytes or shorter than its
  // fixed part, or the work block cannot be had.
  char* ConvertFromCanonicalData(char* record, unsigned short signature, unsigned long* length);
  // The stored form of the host record at record (which is not changed);
  // *length in: host length, out: stored length. Null as above.
  char* ConvertToCanonicalData(char* record, unsigned short signature, unsigned long* length);
  // Host size of the signature's fixed part; length itself when unknown.
  unsigned short NonCanonicalLength(unsigned short signature, unsigned short length);
  // Stored size of the signature's fixed part; length itself when unknown.
  unsigned short CanonicalLength(unsigned short signature, unsigned short length);

  // Font table: eight fixed faces and the faces of the note's $Fonts.
  // (Re)loads the table from the connected note's $Fonts.
  unsigned short InitialFontTable();
  // Loads the table from a font-table record in stored form (null: the
  // fixed faces only). Always 0.
  unsigned short RecordFontFaces(char* record);
  // All face names, separated by ","; 1.
  int ListFontFaces(char* output);
  // The table as an RTF font table; symbol_font (may be null) receives the
  // RTF font number of Wingdings. 1.
  int ListFontFacesAsRTF(char* output, unsigned short* symbol_font);
  // 1 and the name of the first face with the id (at most 32 bytes), or 0.
  int FindFaceByID(unsigned char face_id, char* output);
  // The face id of a face name, adding the face to $Fonts when missing
  // (0 on failure; generic CSS families map to the fixed faces).
  unsigned char DefineFont(const char* name);
  unsigned char AddToFontTable(const char* name, unsigned char family);
  // Merges another note's (or a CD file's) font table into this note's
  // $Fonts and fills the session's face-id remap.
  unsigned short MergeFontTables(unsigned long source_note);
  unsigned short MergeWithCDFONTTABLE(char* record, unsigned short signature,
                                      unsigned long length);
  // Style mappings: the renderer's memory of font ids made into styles.
  void CreateInternalStyleMapping(const char* style_name, const char* face_name,
                                  unsigned long font_id);
  StyleMapping_Info* GetStyleMappingByFontID(unsigned long font_id, int internal);
  void ClearStyleMappings(int internal);
  void ClearStyleMappings();

  // Print header and footer: the note's $Header and $Footer, one header
  // record each (a face name, a font id and a line of text). SetHeader and
  // SetFooter read the font from a font spec (default "Plain Black", at most
  // 30 characters) and a face name (default "Default Sans Serif", at most 30
  // characters) with this item's font table; ResetHeaderFooter takes a ready
  // font id (header non-zero: $Header, else $Footer). The old item stays
  // until the new one is stored, so a failed store leaves it in place. 0,
  // 257 for a spec, face name or text too long, 263 without memory, else
  // the status of storing the item.
  unsigned short SetHeader(const char* text, const char* font_spec, const char* face_name);
  unsigned short SetFooter(const char* text, const char* font_spec, const char* face_name);
  unsigned short ResetHeaderFooter(int header, const char* text, unsigned long font_id,
                                   const char* face_name);

  // Paragraph-style strings ("LEFTMARGIN=1.5 Justify=center +KEEP_WITH_NEXT
  // BULLET"): first is read into definitions[0] and given[0], second (null
  // or empty: none) into definitions[1] and given[1]. Each definition's
  // flags and flags2 words are cleared first, its other fields kept unless
  // named. The six flag words (add and remove for flags, flags2, flags3;
  // any may be null) are added to; list_add, list_remove and given (two
  // each) are cleared first; the four shifts (left offset, right offset in
  // twips, left and right percent; any may be null) come from first alone.
  // 1028 when first, definitions, the list words or given are null, else 0.
  unsigned short ParseParagraphString(const char* first, const char* second,
                                      CDPABDEFEXT* definitions, WORD* flags_add,
                                      WORD* flags_remove, WORD* flags2_add, WORD* flags2_remove,
                                      WORD* flags3_add, WORD* flags3_remove, DWORD* list_add,
                                      DWORD* list_remove, std::int32_t* shift_left_offset,
                                      std::int32_t* shift_right_offset,
                                      std::int32_t* shift_left_percent,
                                      std::int32_t* shift_right_percent, DWORD (*given)[21]);

  // Fields, in order (the property fields come with the full item). Texts
  // marked owned are tracked buffers of the session.
  LSXLsiSession* session = nullptr;
  VexilRTItem* nextItem = nullptr;  // next of the session's live-item list
  VexilRTChunk* defaultChunk = nullptr;
  char* server = nullptr;        // owned
  char* databasePath = nullptr;  // owned
  char* itemName = nullptr;      // owned
  DWORD databaseHandle = 0;
  NOTEID noteId = 0;
  DWORD noteHandle = 0;
  DWORD evaluationNoteHandle = 0;
  WORD autoMergeText = 0;
  short isConnected = 0;
  short modified = 0;
  STATUS status = 0;
  short ownErrorCode = 0;
  RTItemState* state = nullptr;
};

}  // namespace qv
