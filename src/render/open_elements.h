// The stack of closing tags the renderer owes. The renderer writes HTML as a
// stream; for every element it opens and does not close at once it pushes
// the closing tag ("</td>", "</li>", "</span>" ...) on the stack of its render
// context (XMLProperties::stream.open_elements). Closing an element pops the stack
// down to it and writes every tag popped on the way, so that what was opened
// inside it is closed first.
//
// Tags are compared exactly (byte for byte) by the queries and the pop loop,
// and without regard to ASCII case by the table and list guards. Nodes come
// from the heap one at a time and are kept for reuse when popped; the reset
// and clean-up of the render context delete whatever is left.
#pragma once
#include <cstddef>

#include "platform/types.h"
#include "session/xmlprops.h"

namespace qv {

// Pushes the closing tag (cut to 19 characters) with value 0. A node that
// cannot be allocated is not pushed and output_status becomes 263.
void PushOpenElement(XMLProperties* props, const char* tag);
// The same with the opener's value.
void PushOpenElementValue(XMLProperties* props, const char* tag, int value);

// A closing tag numbered once, where the code that asks about it names it
// (a constant of that code): asking whether it is open then compares
// numbers instead of numbering the text at every call. A tag outside the
// renderer's known tags gets no number and is compared as text.
class OpenTag {
 public:
  explicit OpenTag(const char* tag);
  const char* text() const { return text_; }
  unsigned char id() const { return id_; }

 private:
  const char* text_;
  unsigned char id_;
};

// Pushes a tag numbered once (value 0), as PushOpenElement does its text.
void PushOpenElement(XMLProperties* props, const OpenTag& tag);

// 1 when the top node's tag equals the tag (top_only), or any node's does;
// 0 otherwise and for an empty stack.
int IsElementOpen(const XMLProperties* props, const char* tag, int top_only);
int IsElementOpenWalk(const XMLProperties* props, const OpenTag& tag, int top_only);
// A numbered tag anywhere on the stack is answered by its count, inline
// (the text runs ask about a dozen tags per run).
inline int IsElementOpen(const XMLProperties* props, const OpenTag& tag, int top_only) {
  if (props != nullptr && !top_only && tag.id() != 0) {
    return props->stream.open_tag_count[tag.id()] != 0 ? 1 : 0;
  }
  return IsElementOpenWalk(props, tag, top_only);
}

// Walks from the top: 1 at the first node equal to the tag, 0 at the first
// node equal to a stop tag (the tag is tested first at each node) or at the
// bottom. Null stop tags are not used.
int IsElementOpenBefore(const XMLProperties* props, const char* tag, const char* stop,
                        const char* stop2 = nullptr);
int IsElementOpenBeforeAny(const XMLProperties* props, const char* tag, const char* stop1,
                           const char* stop2 = nullptr, const char* stop3 = nullptr);
int IsElementOpenBeforeAnyWalk(const XMLProperties* props, const OpenTag& tag, const char* stop1,
                               const char* stop2, const char* stop3);
// A numbered tag that no node holds, or that the top node holds, is
// answered inline from the counts and the top; other questions walk.
inline int IsElementOpenBeforeAny(const XMLProperties* props, const OpenTag& tag, const char* stop1,
                                  const char* stop2 = nullptr, const char* stop3 = nullptr) {
  if (props != nullptr && tag.id() != 0) {
    if (props->stream.open_tag_count[tag.id()] == 0) return 0;
    if (props->stream.open_elements->tag_id == tag.id()) return 1;  // the count says a node is there
  }
  return IsElementOpenBeforeAnyWalk(props, tag, stop1, stop2, stop3);
}

// top_only: the top node's value (low 16 bits) when its tag equals the tag,
// else 0. Otherwise the value of the first node from the top whose tag
// equals the tag and whose value is not 0, else 0.
WORD OpenElementValue(const XMLProperties* props, const char* tag, int top_only);

// Pops nodes until the top is the saved node (which stays) or the stack is
// empty, appending each popped tag to the NUL-terminated text in buffer
// (buffer_size bytes with its NUL). A tag that does not fit stops the pops
// (the node stays) and output_status becomes 263.
void PopOpenElementsInto(XMLProperties* props, const OpenElementNode* saved, char* buffer,
                         size_t buffer_size);

// Closes the element of the tag and everything opened inside it; returns 1
// when anything was popped. Steps: an empty stack gives 0; with only_if_open
// a tag no node equals gives 0; the table guard refuses "</td>" and "</th>"
// without "</tr>" or "</table>" on the stack, "</tr>" without "</table>",
// and "</li>", "</div>", "</p>" without a table tag ("</td>", "</th>",
// "</tr>", "</table>"); the list guard refuses "</li>", "</ul>", "</ol>",
// "</div>" and "</p>" when a table tag lies above the tag. Then nodes are
// popped: with stop_before the element itself stays open (the loop ends
// when its tag is on top); a null tag pops exactly one node; a tag that is
// not on the stack pops them all. With write each popped tag goes to the
// output cursor (and CR LF after "</table>", "</tr>", "</body>", "</ul>",
// "</ol>", "</div>" and "</p>" with AddNewlines= CRLF or Yes).
int WriteClosingTags(XMLProperties* props, const char* tag, int write, int only_if_open,
                     int stop_before, int table_guard, int list_guard);

// The same for a tag numbered once.
int WriteClosingTags(XMLProperties* props, const OpenTag& tag, int write, int only_if_open,
                     int stop_before, int table_guard, int list_guard);

// The same; with a caller buffer (buffer_size bytes with its NUL) the
// popped tags are appended to its text instead of to the output. A tag that
// does not fit there stops the pops (the node stays) and output_status
// becomes 263.
int WriteClosingTagsToBuffer(XMLProperties* props, const char* tag, int write, int only_if_open,
                             char* buffer, size_t buffer_size, int stop_before, int table_guard,
                             int list_guard);

// The number of entries on the stack.
DWORD OpenElementDepth(const XMLProperties* props);

// Pops the entries above the first depth ones (counted from the bottom),
// writing each tag at the output cursor: an element that opened at that
// depth is closed with everything opened inside it, whatever its tag.
void CloseOpenElementsDownTo(XMLProperties* props, DWORD depth);

// 1 when the signatures are equal, or the first is a hotspot begin (0xFFAD)
// and the second a hotspot end (0x00AE).
int IsMatchingSignature(WORD first, WORD second);

// Test hook: the next count node allocations fail.
void FailNextOpenElementAllocations(int count);

}  // namespace qv
