// The attributes the XHTML of an EPUB 2 page allows on an element, for the
// author's attribute text of the element (the free text of an id-name
// record, a table's or cell's other attributes): the page's XHTML is XHTML
// 1.1 without the name, event and form attributes, so an author's text
// written for HTML can hold attributes a reading system refuses the page
// for. The start-tag builder keeps what these rules allow and leaves the
// rest out, in EPUB pages only.
#pragma once
#include <cstddef>

namespace qv {

// The attribute name as the page writes it (lower case, "xml:lang") when
// the element may carry it; null when it may not.
const char* EpubAllowedAttribute(const char* element, const char* name, std::size_t length);

// Whether the value fits the attribute (one of a fixed list of words, an id,
// a language code; any text for the others). For a word of a fixed list,
// *listed receives the word as the page writes it (lower case); otherwise
// null, and the value is written as it stands.
bool EpubAttributeValueFits(const char* attribute, const char* value, std::size_t length,
                            const char** listed);

}  // namespace qv
