// What the book writers share (the EPUB 2 book of an item and the EPUB 3
// book of a collection): the references a rendered page makes, which a
// book must hold, the book's file when the caller names none, and the
// creator a book names by default.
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

// The book's file when the caller names none: export.epub in the temporary
// folder of the environment (TEMP, then TMP, then /tmp).
std::string DefaultBookPath();

// The process's user in abbreviated form; empty when a lookup fails.
std::string ProcessUser();

}  // namespace qv
