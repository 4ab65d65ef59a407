// Lookups over the cleaned node tree that the import's converters share:
// attributes, elements by name or attribute, descendants by tag, text
// nodes after a given one, and the text of a text node in LMBCS. None of
// them fails: a null start gives null (or the fallback text). Every walk is
// a loop over the tree's links, so the depth of the tree costs no stack.
//
// Element names and attribute names are compared without regard to ASCII
// case, as HTML compares them.
#pragma once
#include "htmlimport/import_context.h"

namespace qv {

struct StyleDeclaration;

// The node's first attribute of that name; null for a null node or when
// there is none.
HtmlAttr* FindHTMLAttribute(const HtmlNode* node, const char* name);
// That attribute's value: "" for an attribute without one ("nowrap"), null
// for a null node or a missing attribute.
const char* GetHTMLAttributeValue(const HtmlNode* node, const char* name);

// The first element named name or second_name (may be null) in the search
// order that starts at start: start and its following siblings first, then,
// for each of them in turn that has children, the same search from its
// first child (siblings are looked at before anything below them, at every
// level). With an after node, the first match found once after has been
// passed in that order; *passed (the caller's, 0 at first) records the
// passing. Null when nothing matches.
HtmlNode* FindHTMLElement(HtmlNode* start, const char* name, const char* second_name,
                          const HtmlNode* after, int* passed);
// The first element named element_name, in the same order, whose first
// attribute named attribute_name has a value equal to text (contains 0) or
// holding text anywhere (contains non-zero), ignoring case. An attribute
// without a value has the value "".
HtmlNode* FindElementWithAttribute(HtmlNode* start, const char* element_name,
                                   const char* attribute_name, const char* text, int contains);

// node itself when its tag is tag; else, for depth 0 or a null tag, null;
// else an element at most depth levels below node whose tag is tag (text
// nodes never match): depth first (each child, then that child's subtree,
// in order) or level by level (all children first, then each child's
// subtree in turn, in the same way).
HtmlNode* FindDescendantByTag(HtmlNode* node, const HtmlTagInfo* tag, int depth,
                              int depth_first);

// The first text node with characters in node's subtree (node included)
// that is not after and, when minimum_end is above 0, ends beyond
// minimum_end. Meeting after among the children forgets it and raises the
// minimum to after's end, so that the text after it is found.
HtmlNode* FindTextNode(HtmlNode* node, const HtmlNode* after, DWORD minimum_end);

// The characters of a text node (from byte skip on when skip is below its
// length; with trim, without leading and trailing blanks, line feeds and
// carriage returns) translated into LMBCS: at most size - 1 bytes and a NUL
// in buffer, cut after a whole character; returns the bytes written. Node
// text is UTF-8 whatever the source's character set (the cleaner decoded
// it); text that does not translate is copied as it stands. For no node,
// another kind of node or no characters, the fallback (null: "") is copied,
// cut to size - 1 bytes. size 0 writes nothing and returns 0.
DWORD GetTextNodeText(HTMLImport* import, const HtmlNode* node, char* buffer, DWORD size,
                      const char* fallback, int trim, DWORD skip);

// The node's parsed style declarations (its slot), or null.
StyleDeclaration* NodeStyleDeclarations(const HtmlNode* node);
// Puts a declaration list into the node's slot (freeing a list it held);
// the document frees it with itself. The node must be of the document.
// 0; 263 when the document has no memory left for noting the node, 1028
// without a document or node (the list is freed in both cases).
STATUS SetNodeStyleDeclarations(HtmlDocument* doc, HtmlNode* node, StyleDeclaration* list);

// Ancestors: from the node's parent upward, elements named name or, when
// given, second_name. The nearest such element, or null (also for a null
// node or an empty name).
HtmlNode* FindAncestorByName(const HtmlNode* node, const char* name, const char* second_name);
// How many such elements enclose the node (0 for a null node or an empty
// name).
int CountAncestorsByName(const HtmlNode* node, const char* name, const char* second_name);
// The attribute's value on the node; when it has none, on the nearest
// ancestor named first_ancestor; when that has none either, on the next
// ancestor above that one named second_ancestor. "" for an attribute without
// a value; null when nothing holds it, and null at once when first_ancestor
// is given and no such ancestor exists.
const char* GetInheritedAttribute(const HtmlNode* node, const char* attribute,
                                  const char* first_ancestor, const char* second_ancestor);
// 1 when every attribute of the node is one of the three name and value
// pairs (ignoring case) and the node has exactly two attributes or
// any_count is set; any_count itself for a node without attributes; 0
// otherwise, for a null node or name, and for an attribute without a value
// (it matches no pair).
int HasOnlyAttributes(const HtmlNode* node, const char* name1, const char* value1,
                      const char* name2, const char* value2, const char* name3,
                      const char* value3, int any_count);
// 1 when every named attribute of the node is dir (empty or exactly "ltr")
// or align (empty or exactly "left"), and for a node without attributes.
int HasOnlyDefaultDirection(const HtmlNode* node);

}  // namespace qv
