// Roles of the layer that are declared but not built yet. Each logs
// "<role>: not implemented" once per process and returns
// ERR_QV_NOT_IMPLEMENTED, after clearing its outputs, so that every caller
// compiles, links and takes its failure road.
#include "platform/graphic.h"
#include "platform/richtext.h"
#include "platform/security.h"
#include "platform/status.h"

namespace qv {
namespace {

template <typename T>
void Clear(T* out, T value = T{}) {
  if (out != nullptr) *out = value;
}

}  // namespace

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

}  // namespace qv
