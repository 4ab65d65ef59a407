// The references a rendered page makes, for the book writers that must
// store every file a page names (the EPUB 2 book of an item and the EPUB 3
// book of a collection).
#pragma once
#include <string>
#include <vector>

namespace qv {

// A markup value with its character references read (the renderer writes
// &amp;, &lt;, &gt;, &quot;, &apos; and numeric ones); an unknown or
// unreadable reference stays as written.
std::string UnescapedValue(const std::string& value);

// Every src and href value and every url() of the page, as written.
std::vector<std::string> PageReferences(const std::string& page);

// Whether the reference leaves the book: a URL with a scheme, or a
// fragment of the page itself.
bool OutsideTheBook(const std::string& ref);

}  // namespace qv
