// Form fields of the HTML import: an input or textarea element becomes an
// embedded edit control in the rich text (a hotspot around the field's
// value, the field's size and colours, the control record), closed at once.
#pragma once
#include "htmlimport/import_context.h"

namespace qv {

struct RTActionContext;

// Flags of the field-extension record a field starts with, and its bits.
constexpr DWORD kFieldExtensionFlags = 0x40A;
constexpr DWORD kFieldWidthPercent = 0x0001;
constexpr DWORD kFieldHeightLength = 0x4000;

// Control styles.
constexpr DWORD kFieldStylePlain = 0;
constexpr DWORD kFieldStyleMultiLine = 1;  // textarea
constexpr DWORD kFieldStylePassword = 4;   // input type="password"

// The size of a field from its CSS width and height (style attribute, else
// the style rules): the flags (kFieldExtensionFlags with the bits above) and
// the width and height words, each a per cent (1 to 100) or twips.
struct FieldSize {
  DWORD flags = kFieldExtensionFlags;
  WORD width = 0;
  WORD height = 0;
};
FieldSize ReadFieldSize(HTMLImport* import, HtmlNode* element);

// The pre-children action of input and textarea: BEGIN, the hotspot (type
// 28, an embedded control), the value as text runs (line ends as line
// breaks; a long value whole, in several runs), the field extension with
// size and colours, the control record, the hotspot end and END. Returns
// the status of the hotspot end (the first failure otherwise), 0 without
// building anything for another element. A textarea's children are not
// walked (their text is the value). linkOpen is set while the field's
// hotspot is open and cleared once it is closed.
STATUS ConvertHTMLFormField(RTActionContext* action, HTMLImport* import, HtmlNode* element);

}  // namespace qv
