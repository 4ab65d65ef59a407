// CSS declaration lists and the one lookup every CSS question of the HTML
// import ends in.
//
// A declaration list ("name: value; name: value" parsed) is kept sorted by
// name in byte order (case counts: "Color" and "color" are two entries) and
// holds one entry per name, the one declared first. The lists hang on the
// tree's nodes (a style attribute) and on style-sheet rules (their
// declaration text); their texts are plain heap blocks (new char[]), freed
// with the list by FreeStyleDeclarations (session/xmlprops.h).
//
// FindCSSValue answers a property from one list: the property's own entry,
// else a value derived from a shorthand ("border", "border-width",
// "border-left", "margin", "padding", "background" ...). A result is either
// a new copy, which the caller frees with CleanerFree, or a pointer into the
// list (borrowed: not freed, not kept beyond the list); the flag says which.
#pragma once
#include "platform/types.h"

namespace qv {

struct StyleDeclaration;

// A heap copy of text (new char[]), or null for null. When memory runs out,
// "Fatal error: %s" with "Out of memory!" is logged, the cleaner's state
// between runs is released (ReleaseCleanerTables) and null returned.
char* CleanerStrDup(const char* text);
// The same for the first length bytes of text (stopping at a NUL).
char* CleanerStrNDup(const char* text, size_t length);
// Frees a block of CleanerStrDup; null does nothing.
void CleanerFree(char* block);

// Adds the declarations of text to list (null: a new list) and returns the
// list. Blanks (space, tab, line feed) before a name are passed; the name
// runs to the next ':' (without its trailing blanks), the value from the
// first character after the ':' that is no blank to the next ';' outside
// single or double quotes, or to the end (its trailing blanks stay). A pair
// whose name the list holds already (byte for byte) is dropped: the first
// declaration of a name wins. The parse ends at a name without ':'. A pair
// whose memory cannot be had is left out.
StyleDeclaration* ParseStyleDeclarations(StyleDeclaration* list, const char* text);

// The value of property name in list, or null.
//
// The property's own entry (names compared without regard to case; the
// first in list order) gives a copy, *is_copy 1. Without is_copy nothing
// else is tried, so a result is always a copy. Otherwise a hyphenated name
// is derived from its shorthands (the first 119 characters of the name take
// part):
//   border-SIDE-width|color|style from "border-SIDE" (else from "border",
//     "border-S" or another leading part of it), else from "border-width",
//     "border-style" or "border-color" by the side's place in it;
//   border-width|style|color and border-SIDE from the first "border" or
//     "border-width" entry, else from the longhands of the border
//     shorthand table;
//   margin-SIDE and padding-SIDE from the last "margin" / "padding" entry
//     by the four-side rule (any other margin-/padding- name: "0in");
//   background-position|repeat|image|color from the last "background".
// Derived texts are copies (*is_copy 1) cut to 15, 31 or 131 characters;
// a whole entry's value taken as it stands is borrowed (*is_copy 0).
char* FindCSSValue(StyleDeclaration* list, const char* name, DWORD* is_copy);

// Gives back a result of FindCSSValue (and of the cascade's lookups) when
// it is a copy.
inline void FreeCSSValue(char* value, DWORD is_copy) {
  if (is_copy != 0) CleanerFree(value);
}

}  // namespace qv
