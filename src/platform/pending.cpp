// Roles of the layer that are declared but not built yet. Each logs
// "<role>: not implemented" once per process and returns
// ERR_QV_NOT_IMPLEMENTED, after clearing its outputs, so that every caller
// compiles, links and takes its failure road.
#include "platform/directory.h"
#include "platform/graphic.h"
#include "platform/richtext.h"
#include "platform/security.h"
#include "platform/status.h"
#include "platform/view.h"

namespace qv {
namespace {

template <typename T>
void Clear(T* out, T value = T{}) {
  if (out != nullptr) *out = value;
}

}  // namespace

// Views.
STATUS ViewOpenCollection(DBHANDLE, DBHANDLE, NOTEID, WORD, HCOLLECTION* collection) {
  Clear(collection);
  return PlatformNotImplemented("ViewOpenCollection");
}
STATUS ViewCloseCollection(HCOLLECTION) { return PlatformNotImplemented("ViewCloseCollection"); }
STATUS ViewUpdateCollection(HCOLLECTION) { return PlatformNotImplemented("ViewUpdateCollection"); }
STATUS ViewFindByName(HCOLLECTION, const char*, WORD, COLLECTIONPOSITION*, DWORD* matches) {
  Clear(matches);
  return PlatformNotImplemented("ViewFindByName");
}
STATUS ViewReadEntries(HCOLLECTION, COLLECTIONPOSITION*, WORD, DWORD, WORD, DWORD, DWORD,
                       DHANDLE* buffer, WORD* buffer_length, DWORD* skipped,
                       DWORD* returned, WORD* signal_flags) {
  Clear(buffer);
  Clear(buffer_length);
  Clear(skipped);
  Clear(returned);
  Clear(signal_flags);
  return PlatformNotImplemented("ViewReadEntries");
}

// Rich-text compositions.
STATUS RichTextOpen(NOTEHANDLE, const char*, DHANDLE* composition) {
  Clear(composition);
  return PlatformNotImplemented("RichTextOpen");
}
STATUS RichTextRenderNote(DHANDLE, NOTEHANDLE, NOTEHANDLE, DWORD) {
  return PlatformNotImplemented("RichTextRenderNote");
}
STATUS RichTextAddText(DHANDLE, DWORD, DWORD, const char*, DWORD, const char*, const CSETINFO*) {
  return PlatformNotImplemented("RichTextAddText");
}
STATUS RichTextAddParagraph(DHANDLE, DWORD, DWORD, const char*, DWORD, const CSETINFO*) {
  return PlatformNotImplemented("RichTextAddParagraph");
}
STATUS RichTextClose(DHANDLE) { return PlatformNotImplemented("RichTextClose"); }
void RichTextDiscard(DHANDLE) { PlatformNotImplemented("RichTextDiscard"); }

// Graphic conversion.
STATUS GraphicAddRecord(DHANDLE*, const BYTE*, DWORD) {
  // *conversion is left as given: no conversion is created.
  return PlatformNotImplemented("GraphicAddRecord");
}
STATUS GraphicWrite(DHANDLE, GraphicOutput, void*) { return PlatformNotImplemented("GraphicWrite"); }
STATUS GraphicFree(DHANDLE) { return PlatformNotImplemented("GraphicFree"); }

// Signatures.
STATUS SecSignBlock(const void*, DWORD, DWORD, void*, DHANDLE* signature,
                    DWORD* signature_length) {
  Clear(signature);
  Clear(signature_length);
  return PlatformNotImplemented("SecSignBlock");
}

// Directory lookups.
STATUS DirLookup(const char*, WORD, WORD, const char* const*, WORD, const char* const*, WORD,
                 const char* const*, DHANDLE* result) {
  Clear(result);
  return PlatformNotImplemented("DirLookup");
}
const void* DirNextName(const void*, const void*, WORD* matches) {
  Clear(matches);
  PlatformNotImplemented("DirNextName");
  return nullptr;
}
const void* DirNextMatch(const void*, const void*, const void*) {
  PlatformNotImplemented("DirNextMatch");
  return nullptr;
}
STATUS DirGetItemText(const void*, const void*, WORD, char* buffer, WORD size, WORD* length) {
  if (buffer != nullptr && size > 0) buffer[0] = '\0';
  Clear(length);
  return PlatformNotImplemented("DirGetItemText");
}

}  // namespace qv
