// The style-sheet parser: CSS text (a style element's, a chunk's style
// sheet) read into the rule store that the cascade (css_cascade.h)
// searches.
//
// It reads a small part of CSS: selectors of element names with one class
// or one id per compound selector and the ":before" pseudo-element, joined
// by blanks (the step before a blank matches the parent element). Comments,
// HTML comment markers and at-rules are passed over (an at-rule's block up
// to its first '}', so the first rule inside "@media ... {" is lost and the
// rules after it are read as rules of their own). Any other selector (an
// attribute, a child or sibling combinator, a hyphen or underscore in a
// name, a pseudo-class) is invalid and its rule dropped, and so is a
// selector of more than kSelectorTextLimit characters or with a name of
// more than kSelectorNameLimit. Rules of the same selector are merged: the
// later declaration text is appended to the earlier behind a blank (and a
// ';' when the earlier does not end its last declaration with one), so
// the earlier declaration of a property wins.
//
// A store (StyleSheet) keeps three lists: rules whose subject step (the
// step of the selector's last word) has an id, ordered by the id; those
// with a class, ordered by the class (both byte for byte); the others,
// ordered by element name without regard to case. Records and texts are
// plain heap blocks freed by FreeStyleRule (session/xmlprops.h).
#pragma once
#include "htmlimport/import_context.h"

namespace qv {

struct StyleCondition;
struct StyleRule;
struct StyleSelector;
struct StyleSheet;
struct XMLProperties;

constexpr DWORD kSelectorTextLimit = 4095;
constexpr DWORD kSelectorNameLimit = 127;
// A rule keeps a declaration block of 1 to this many characters.
constexpr DWORD kDeclarationTextLimit = 4096;

// Files the rules of length bytes of CSS (no NUL needed) into the import's
// styleRules or, without an import, the render options' style_sheet; the
// store is made when absent, also for a text without rules. Nothing fails
// as a whole: what cannot be read or has no memory drops only its rule.
// Always 0.
DWORD ParseStyleSheet(HTMLImport* import, XMLProperties* props, const char* text, DWORD length);

// Files a rule in the list and place its subject step's first condition
// decides (an id, a class, else the element name); a rule of an equal key
// goes right behind the list's first rule when that has the key, else in
// front of the first rule whose key is equal or greater.
void InsertStyleRule(StyleSheet* sheet, StyleRule* rule);
// The rule of the list the chain would be filed in whose chain equals it,
// or null.
StyleRule* FindStyleRule(StyleSheet* sheet, const StyleSelector* chain, int ignore_pseudo);
// 1 when the two chains are equal step by step: the same flags, element
// names equal without regard to case, the same number of conditions (and,
// unless ignored, of pseudo-element conditions) and for every condition of
// stored a condition of the same kind, name and value (bytes) in other.
int StyleSelectorsEqual(const StyleSelector* stored, const StyleSelector* other,
                        int ignore_pseudo);
// Adds a condition (name and value copied) at the front of a step's list:
// kinds 1 (attribute, no value), 2 (id: a value), 3 and 4 (a non-empty
// value) to the conditions, 5 and 6 (before, after) to the pseudo-element
// conditions. 1 when added; 0 for another kind, a missing value or no
// memory.
int AddStyleCondition(StyleSelector* step, const char* name, const char* value, WORD kind);
// The first position from position on that holds no line feed or space,
// at most length.
DWORD SkipCSSBlanks(DWORD position, const char* text, DWORD length);

}  // namespace qv
