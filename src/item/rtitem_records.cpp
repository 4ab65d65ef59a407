// VexilRTItem's record-form conversions and font-table methods: front ends
// of the record layer's functions on the item's state record and note.
#include "VexilRTItem.h"
#include "records/fonttable.h"
#include "records/rtitemstate.h"
#include "records/rtnotes.h"
#include "platform/status.h"

namespace qv {

// Hands the item's record conversions, font-table work and style mappings to free functions of the
// record layer, adding the session, state and note handle that each one needs. The methods keep
// nothing themselves; what lasts between calls is in the state record and the note. The state is
// passed on without a check here.
char* VexilRTItem::ConvertFromCanonicalData(char* record, unsigned short signature,
                                            unsigned long* length) {
  return ConvertFromCanonical(session, state, record, signature, length);
}

char* VexilRTItem::ConvertToCanonicalData(char* record, unsigned short signature,
                                          unsigned long* length) {
  return ConvertToCanonical(session, state, record, signature, length);
}

unsigned short VexilRTItem::NonCanonicalLength(unsigned short signature, unsigned short length) {
  return HostFixedLength(signature, length);
}

unsigned short VexilRTItem::CanonicalLength(unsigned short signature, unsigned short length) {
  return StoredFixedLength(signature, length);
}

unsigned short VexilRTItem::InitialFontTable() { return LoadFontTable(state, noteHandle); }

// Reports success whatever the record held, since the load's outcome is not passed on.
unsigned short VexilRTItem::RecordFontFaces(char* record) {
  LoadFontTableFromRecord(state, record);
  return NOERROR;
}

// The result is 1 even for an empty list, so callers must look at the output.
int VexilRTItem::ListFontFaces(char* output) {
  ListFontTableFaces(state, output);
  return 1;
}

int VexilRTItem::ListFontFacesAsRTF(char* output, unsigned short* symbol_font) {
  ListFontTableAsRTF(state, output, symbol_font);
  return 1;
}

int VexilRTItem::FindFaceByID(unsigned char face_id, char* output) {
  return FindFontFace(state, face_id, output);
}

// Needs a connected item and gives 0 otherwise. The family is passed as 0; AddToFontTable takes
// one from the caller and does not check the connection.
unsigned char VexilRTItem::DefineFont(const char* name) {
  if (!isConnected) return 0;
  return DefineFontFace(session, state, noteHandle, name, 0);
}

unsigned char VexilRTItem::AddToFontTable(const char* name, unsigned char family) {
  return DefineFontFace(session, state, noteHandle, name, family);
}

unsigned short VexilRTItem::MergeFontTables(unsigned long source_note) {
  return MergeNoteFontTables(session, state, noteHandle, static_cast<NOTEHANDLE>(source_note));
}

// The signature is ignored, so the caller must pass a font-table record.
unsigned short VexilRTItem::MergeWithCDFONTTABLE(char* record, unsigned short /*signature*/,
                                                 unsigned long length) {
  return MergeFontTableRecord(session, state, noteHandle, record, static_cast<DWORD>(length));
}

// The id is narrowed to a DWORD here and in the lookup by font id, so both use the same value.
void VexilRTItem::CreateInternalStyleMapping(const char* style_name, const char* face_name,
                                             unsigned long font_id) {
  AddInternalStyleMapping(state, style_name, face_name, static_cast<DWORD>(font_id));
}

StyleMapping_Info* VexilRTItem::GetStyleMappingByFontID(unsigned long font_id, int internal) {
  return FindStyleMapping(state, static_cast<DWORD>(font_id), internal);
}

void VexilRTItem::ClearStyleMappings(int internal) { FreeStyleMappings(state, internal); }

// Same as passing 0 for internal.
void VexilRTItem::ClearStyleMappings() { FreeStyleMappings(state, 0); }

}  // namespace qv
