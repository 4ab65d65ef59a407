// The stack of owed closing tags and the writers that pop it.
#include "render/open_elements.h"

#include <cstring>
#include <initializer_list>
#include <new>

#include "core/status_codes.h"
#include "records/signatures.h"

namespace qv {
namespace {

int g_failing_allocations = 0;

// The closing tags the renderer pushes and asks for, numbered from 1. A tag
// on the stack carries its number (and the number of its lowered form), so
// that a query numbers its tag once and then compares numbers down the
// stack; only a tag outside this list is compared as text.
constexpr const char* kKnownTags[] = {
    nullptr,      "</div>",   "</p>",      "</a>",       "</td>",     "</th>",    "</tr>",
    "</table>",   "</ul>",    "</ol>",     "</li>",      "</span>",   "</font>",  "</b>",
    "</i>",       "</u>",     "</s>",      "</strike>",  "</sup>",    "</sub>",   "</strong>",
    "</em>",      "</thead>", "</tbody>",  "</tfoot>",   "</html>",   "</body>",  "</abbr>",
    "</button>",  "</label>", "</map>",    "</caption>", "</kbd>",    "</h1>",    "</h2>",
    "</h3>",      "</h4>",    "</h5>",     "</h6>",      "</pre>",    "</center>", "</blockquote>",
    "</div></div>"};
constexpr unsigned char kTagCount = sizeof kKnownTags / sizeof kKnownTags[0];
static_assert(kTagCount < 256, "tag numbers are stored in one byte");
static_assert(kTagCount <= kOpenElementTagIds, "every known tag's number has its count");

// Whether the tag equals the known tag (both NUL-terminated).
constexpr bool EqualTags(const char* known, const char* tag) {
  size_t i = 0;
  for (; known[i] != '\0'; ++i) {
    if (tag[i] != known[i]) return false;
  }
  return tag[i] == '\0';
}

// Whether every known tag is a closing tag ("</" and at least one more byte).
constexpr bool AllClosingTags() {
  for (unsigned char i = 1; i < kTagCount; ++i) {
    if (kKnownTags[i][0] != '<' || kKnownTags[i][1] != '/' || kKnownTags[i][2] == '\0') return false;
  }
  return true;
}
static_assert(AllClosingTags(), "a query is matched by the bytes behind its \"</\"");

// Whether no known tag has a capital letter: a known tag lowered is itself.
constexpr bool AllLowerCase() {
  for (unsigned char i = 1; i < kTagCount; ++i) {
    for (const char* c = kKnownTags[i]; *c != '\0'; ++c) {
      if (*c >= 'A' && *c <= 'Z') return false;
    }
  }
  return true;
}
static_assert(AllLowerCase(), "a known tag's number is its lowered number too");

// The known tags by the two bytes behind their "</" (every known tag has
// them: the shortest is "</b>"), mixed into one byte: for each such byte the
// number of the first tag that has it, and for each tag the next one that
// has the same (0: none). A query compares the one or two tags of its bytes
// instead of every known tag.
constexpr unsigned char PairKey(const char* tag) {
  return static_cast<unsigned char>(static_cast<unsigned char>(tag[2]) * 31u +
                                    static_cast<unsigned char>(tag[3]));
}
struct TagIndex {
  unsigned char first[256] = {};
  unsigned char next[kTagCount] = {};
  constexpr TagIndex() {
    for (int i = kTagCount - 1; i >= 1; --i) {
      const unsigned char key = PairKey(kKnownTags[i]);
      next[i] = first[key];
      first[key] = static_cast<unsigned char>(i);
    }
  }
};
constexpr TagIndex kTagIndex;

// The known tags as a node holds them: their bytes, then NULs to the cut,
// with their lengths.
struct PaddedTags {
  char text[kTagCount][kOpenElementTagSize] = {};
  unsigned char length[kTagCount] = {};
  constexpr PaddedTags() {
    for (unsigned char i = 1; i < kTagCount; ++i) {
      int k = 0;
      for (; kKnownTags[i][k] != '\0'; ++k) text[i][k] = kKnownTags[i][k];
      length[i] = static_cast<unsigned char>(k);
    }
  }
};
constexpr PaddedTags kPaddedTags;
static_assert(sizeof kPaddedTags.text[0] == sizeof OpenElementNode{}.tag, "a padded tag fills a node's tag");

// The number of a tag (0: not a known tag). The known tags are all shorter
// than the stack's cut, so a cut tag is never one of them.
constexpr unsigned char TagIdOf(const char* tag) {
  if (tag == nullptr || tag[0] != '<' || tag[1] != '/' || tag[2] == '\0') return 0;
  for (unsigned char i = kTagIndex.first[PairKey(tag)]; i != 0; i = kTagIndex.next[i]) {
    if (EqualTags(kKnownTags[i], tag)) return i;
  }
  return 0;
}

// The number of the tag with its ASCII letters lowered.
unsigned char FoldedTagIdOf(const char* tag) {
  if (tag == nullptr) return 0;
  char lowered[kOpenElementTagSize];
  size_t i = 0;
  for (; i + 1 < sizeof lowered && tag[i] != '\0'; ++i) {
    const char c = tag[i];
    lowered[i] = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  }
  if (tag[i] != '\0') return 0;
  lowered[i] = '\0';
  return TagIdOf(lowered);
}

// The number of a query's tag. The queries name their tags by literals,
// which the linker keeps once for the program: the known tag's own text is
// recognised by its address before its bytes are compared.
unsigned char QueryTagIdOf(const char* tag) {
  if (tag == nullptr || tag[0] != '<' || tag[1] != '/' || tag[2] == '\0') return 0;
  for (unsigned char i = kTagIndex.first[PairKey(tag)]; i != 0; i = kTagIndex.next[i]) {
    if (kKnownTags[i] == tag || EqualTags(kKnownTags[i], tag)) return i;
  }
  return 0;
}

// A query's tag, numbered once.
struct TagKey {
  explicit TagKey(const char* t) : text(t), id(QueryTagIdOf(t)) {}
  explicit TagKey(const OpenTag& t) : text(t.text()), id(t.id()) {}
  const char* text;
  unsigned char id;
};

// Whether the node's tag equals the key's exactly (a node of a known tag
// equals only that tag's key; two tags outside the list compare as text).
bool Same(const OpenElementNode* n, const TagKey& key) {
  if (key.text == nullptr) return false;
  if (key.id != 0 || n->tag_id != 0) return key.id == n->tag_id;
  return std::strcmp(n->tag, key.text) == 0;
}

// Whether the node's tag equals a tag given as text (false for null), as
// Same with the text's key says, without numbering the text: a numbered
// node's known tag is compared with it (by address first: the renderer's
// literals are the known tags' own), another node's text as text (a node
// without a number holds no known tag, so it equals no known one).
bool SameText(const OpenElementNode* n, const char* tag) {
  if (tag == nullptr) return false;
  if (n->tag_id != 0) {
    const char* known = kKnownTags[n->tag_id];
    return known == tag || EqualTags(known, tag);
  }
  return std::strcmp(n->tag, tag) == 0;
}

// A stop tag of a search given as text, with the byte behind its "</" (0
// for a text that is no closing tag): a known tag equals the text only when
// its own byte there is the same, so most nodes are told apart by one
// compare instead of a compare of their texts.
struct StopText {
  explicit StopText(const char* t)
      : text(t), third(t != nullptr && t[0] == '<' && t[1] == '/' ? t[2] : '\0') {}
  const char* text;
  char third;
};

// SameText of a stop tag.
bool SameStop(const OpenElementNode* n, const StopText& stop) {
  if (stop.text == nullptr) return false;
  if (n->tag_id != 0) {
    // (Every known tag has a byte behind its "</": none equals a text
    // whose third byte is 0.)
    const char* known = kKnownTags[n->tag_id];
    return known == stop.text || (known[2] == stop.third && EqualTags(known, stop.text));
  }
  return std::strcmp(n->tag, stop.text) == 0;
}

// Lowered numbers of the tags the guards ask for.
constexpr unsigned char kTd = TagIdOf("</td>");
constexpr unsigned char kTh = TagIdOf("</th>");
constexpr unsigned char kTr = TagIdOf("</tr>");
constexpr unsigned char kTable = TagIdOf("</table>");
constexpr unsigned char kLi = TagIdOf("</li>");
constexpr unsigned char kUl = TagIdOf("</ul>");
constexpr unsigned char kOl = TagIdOf("</ol>");
constexpr unsigned char kDivision = TagIdOf("</div>");
constexpr unsigned char kParagraph = TagIdOf("</p>");
constexpr unsigned char kBody = TagIdOf("</body>");
static_assert(kTd != 0 && kTh != 0 && kTr != 0 && kTable != 0 && kLi != 0 && kUl != 0 && kOl != 0 &&
                  kDivision != 0 && kParagraph != 0 && kBody != 0,
              "the guards' tags are known tags");

bool IsAnyOf(unsigned char folded, std::initializer_list<unsigned char> ids) {
  if (folded == 0) return false;
  for (unsigned char id : ids) {
    if (folded == id) return true;
  }
  return false;
}

bool IsTableTag(unsigned char folded) { return IsAnyOf(folded, {kTd, kTh, kTr, kTable}); }

// Whether any node's tag is one of the lowered numbers (ignoring case).
bool AnyOnStackNoCase(const XMLProperties* p, std::initializer_list<unsigned char> ids) {
  for (const OpenElementNode* n = p->stream.open_elements; n != nullptr; n = n->next) {
    if (IsAnyOf(n->folded_tag_id, ids)) return true;
  }
  return false;
}

OpenElementNode* TakeNode(XMLProperties* p) {
  if (g_failing_allocations > 0) {
    --g_failing_allocations;
    return nullptr;
  }
  if (OpenElementNode* n = p->stream.spare_elements) {
    p->stream.spare_elements = n->next;
    return n;
  }
  return new (std::nothrow) OpenElementNode;
}

void GiveNode(XMLProperties* p, OpenElementNode* n) {
  n->next = p->stream.spare_elements;
  p->stream.spare_elements = n;
}

void Exhausted(XMLProperties* p) {
  if (p->output_status == 0) p->output_status = kStatusOutOfMemory;
}

// Appends text to the NUL-terminated text of a caller buffer; false (nothing
// written) when it does not fit.
bool AppendBounded(char* buffer, size_t size, const char* text) {
  const size_t used = strnlen(buffer, size);
  const size_t n = std::strlen(text);
  if (used >= size || n >= size - used) return false;
  std::memcpy(buffer + used, text, n + 1);
  return true;
}

// Puts the tag at the output cursor when the cursor stands on the text's
// closing NUL and the tag fits behind it, as AppendOutputText would put it
// there; false (nothing written) otherwise, for AppendOutputText to write
// it or refuse it.
bool PutAtCursor(XMLProperties* p, const char* tag, size_t n) {
  char* const buffer = p->output_buffer;
  char* const cursor = p->output_cursor;
  if (buffer == nullptr || cursor == nullptr || cursor < buffer || cursor >= buffer + p->output_capacity ||
      *cursor != '\0') {
    return false;
  }
  if (n >= static_cast<size_t>(buffer + p->output_capacity - cursor)) return false;
  std::memcpy(cursor, tag, n + 1);
  p->output_cursor = cursor + n;
  return true;
}

// Tags after which AddNewlines= writes a line end.
bool EndsLine(const OpenElementNode* n) {
  return IsAnyOf(n->folded_tag_id, {kTable, kTr, kBody, kUl, kOl, kDivision, kParagraph});
}

// Writes the top node's tag where it goes and pops it; false when the tag did
// not fit (the node then stays).
bool PopTop(XMLProperties* p, int write, char* buffer, size_t buffer_size) {
  OpenElementNode* top = p->stream.open_elements;
  if (write) {
    if (buffer != nullptr) {
      if (!AppendBounded(buffer, buffer_size, top->tag)) {
        Exhausted(p);
        return false;
      }
    } else {
      const size_t length = top->tag_id != 0 ? kPaddedTags.length[top->tag_id] : std::strlen(top->tag);
      if (!PutAtCursor(p, top->tag, length) && AppendOutputText(p, kMainCursor, top->tag) != 0) return false;
      if ((RenderOptionOn(p, ropt::AddNewlinesCRLF) || RenderOptionOn(p, ropt::AddNewlinesNL)) &&
          EndsLine(top) && AppendOutputText(p, kMainCursor, "\r\n") != 0) {
        return false;  // the tag stays written; the stack keeps the node
      }
    }
  }
  p->stream.open_elements = top->next;
  if (top->tag_id != 0) --p->stream.open_tag_count[top->tag_id];
  GiveNode(p, top);
  return true;
}

}  // namespace

namespace {
// Pushes the tag whose number (0 for a tag outside the list) is known.
inline __attribute__((always_inline)) void Push(XMLProperties* props, const char* tag,
                                                unsigned char tag_id, int value) {
  OpenElementNode* n = TakeNode(props);
  if (n == nullptr) {
    Exhausted(props);
    return;
  }
  if (tag_id != 0) {
    // A known tag is copied padded, as a node holds it, in one piece.
    std::memcpy(n->tag, kPaddedTags.text[tag_id], sizeof n->tag);
  } else {
    // The tags are a few bytes long: zeroed whole and copied byte by byte
    // rather than padded through a library copy of the full width.
    std::memset(n->tag, 0, sizeof n->tag);
    for (size_t i = 0; i + 1 < sizeof n->tag && tag[i] != '\0'; ++i) n->tag[i] = tag[i];
  }
  n->tag_id = tag_id;
  n->folded_tag_id = n->tag_id != 0 ? n->tag_id : FoldedTagIdOf(n->tag);
  n->value = value;
  n->next = props->stream.open_elements;
  props->stream.open_elements = n;
  if (n->tag_id != 0) ++props->stream.open_tag_count[n->tag_id];
}
}  // namespace

void PushOpenElementValue(XMLProperties* props, const char* tag, int value) {
  if (props == nullptr || tag == nullptr) return;
  // A known tag is shorter than the cut, so the whole tag numbers as the cut
  // one does; the renderer's literals are recognised by their address.
  Push(props, tag, QueryTagIdOf(tag), value);
}

void PushOpenElement(XMLProperties* props, const OpenTag& tag) {
  if (props == nullptr || tag.text() == nullptr) return;
  Push(props, tag.text(), tag.id(), 0);
}

void PushOpenElement(XMLProperties* props, const char* tag) { PushOpenElementValue(props, tag, 0); }

namespace {
// Whether no node of the key's known tag is on the stack (false for a tag
// outside the list, which only the walk can tell).
bool NoneOpen(const XMLProperties* p, const TagKey& key) {
  return key.id != 0 && p->stream.open_tag_count[key.id] == 0;
}
}  // namespace

namespace {
int IsOpen(const XMLProperties* props, const TagKey& key, int top_only) {
  if (key.id != 0 && !top_only) return props->stream.open_tag_count[key.id] != 0 ? 1 : 0;
  for (const OpenElementNode* n = props->stream.open_elements; n != nullptr; n = n->next) {
    if (Same(n, key)) return 1;
    if (top_only) return 0;
  }
  return 0;
}
}  // namespace

OpenTag::OpenTag(const char* tag) : text_(tag), id_(QueryTagIdOf(tag)) {}

int IsElementOpen(const XMLProperties* props, const char* tag, int top_only) {
  if (props == nullptr) return 0;
  return IsOpen(props, TagKey(tag), top_only);
}

int IsElementOpenWalk(const XMLProperties* props, const OpenTag& tag, int top_only) {
  if (props == nullptr) return 0;
  return IsOpen(props, TagKey(tag), top_only);
}

namespace {
int IsOpenBeforeAny(const XMLProperties* props, const TagKey& key, const char* stop1,
                    const char* stop2, const char* stop3) {
  if (NoneOpen(props, key)) return 0;
  // The first node of the tag from the top; only the nodes above it can stop
  // the search, and they are compared with the stop tags' texts.
  const OpenElementNode* found = props->stream.open_elements;
  while (found != nullptr && !Same(found, key)) found = found->next;
  if (found == nullptr) return 0;
  if (found == props->stream.open_elements) return 1;
  const StopText s1(stop1), s2(stop2), s3(stop3);
  for (const OpenElementNode* n = props->stream.open_elements; n != found; n = n->next) {
    if (SameStop(n, s1) || SameStop(n, s2) || SameStop(n, s3)) return 0;
  }
  return 1;
}
}  // namespace

int IsElementOpenBeforeAny(const XMLProperties* props, const char* tag, const char* stop1,
                           const char* stop2, const char* stop3) {
  if (props == nullptr) return 0;
  return IsOpenBeforeAny(props, TagKey(tag), stop1, stop2, stop3);
}

int IsElementOpenBeforeAnyWalk(const XMLProperties* props, const OpenTag& tag, const char* stop1,
                               const char* stop2, const char* stop3) {
  if (props == nullptr) return 0;
  return IsOpenBeforeAny(props, TagKey(tag), stop1, stop2, stop3);
}

int IsElementOpenBefore(const XMLProperties* props, const char* tag, const char* stop,
                        const char* stop2) {
  return IsElementOpenBeforeAny(props, tag, stop, stop2, nullptr);
}

WORD OpenElementValue(const XMLProperties* props, const char* tag, int top_only) {
  if (props == nullptr || props->stream.open_elements == nullptr) return 0;
  const TagKey key(tag);
  if (top_only) {
    const OpenElementNode* top = props->stream.open_elements;
    return Same(top, key) ? static_cast<WORD>(top->value & 0xFFFF) : 0;
  }
  if (NoneOpen(props, key)) return 0;
  for (const OpenElementNode* n = props->stream.open_elements; n != nullptr; n = n->next) {
    if (Same(n, key) && n->value != 0) return static_cast<WORD>(n->value & 0xFFFF);
  }
  return 0;
}

void PopOpenElementsInto(XMLProperties* props, const OpenElementNode* saved, char* buffer,
                         size_t buffer_size) {
  if (props == nullptr || buffer == nullptr) return;
  while (props->stream.open_elements != nullptr && props->stream.open_elements != saved) {
    if (!PopTop(props, 1, buffer, buffer_size)) return;
  }
}

namespace {
int CloseElements(XMLProperties* props, const TagKey& key, int write, int only_if_open, char* buffer,
                  size_t buffer_size, int stop_before, int table_guard, int list_guard) {
  const char* const tag = key.text;
  if (only_if_open && tag != nullptr && !IsOpen(props, key, 0)) return 0;
  const unsigned char folded = key.id != 0 ? key.id : FoldedTagIdOf(tag);
  if (table_guard && tag != nullptr) {
    if (IsAnyOf(folded, {kTd, kTh})) {
      if (!AnyOnStackNoCase(props, {kTr, kTable})) return 0;
    } else if (IsAnyOf(folded, {kTr})) {
      if (!AnyOnStackNoCase(props, {kTable})) return 0;
    } else if (IsAnyOf(folded, {kLi, kDivision, kParagraph})) {
      if (!AnyOnStackNoCase(props, {kTd, kTh, kTr, kTable})) return 0;
    }
  }
  if (list_guard && tag != nullptr && IsAnyOf(folded, {kLi, kUl, kOl, kDivision, kParagraph})) {
    // Never close across a table cell.
    for (const OpenElementNode* n = props->stream.open_elements; n != nullptr; n = n->next) {
      if (n->folded_tag_id == folded) break;
      if (IsTableTag(n->folded_tag_id)) return 0;
    }
  }
  int result = 0;
  for (;;) {
    if (stop_before && Same(props->stream.open_elements, key)) return result;
    const bool was_tag = Same(props->stream.open_elements, key);
    if (!PopTop(props, write, buffer, buffer_size)) return result;
    if (tag == nullptr || props->stream.open_elements == nullptr) return 1;
    result = 1;
    if (was_tag) return 1;
  }
}

// Closes the element on top of the stack when its tag (numbered id) is the
// one asked for and nothing stands in the way: the pops end at once with
// it, its only_if_open question is answered and the list guard passes (the
// walk stops at the top). Not taken with stop_before or when the table guard
// asks about the tag. *closed is CloseElements' result then; false: the
// general path decides.
bool CloseTop(XMLProperties* props, unsigned char id, int write, char* buffer, size_t buffer_size,
              int stop_before, int table_guard, int* closed) {
  if (id == 0 || props->stream.open_elements->tag_id != id || stop_before) return false;
  if (table_guard && IsAnyOf(id, {kTd, kTh, kTr, kLi, kDivision, kParagraph})) return false;
  *closed = PopTop(props, write, buffer, buffer_size) ? 1 : 0;
  return true;
}

}  // namespace

int WriteClosingTagsToBuffer(XMLProperties* props, const char* tag, int write, int only_if_open,
                             char* buffer, size_t buffer_size, int stop_before, int table_guard,
                             int list_guard) {
  if (props == nullptr || props->stream.open_elements == nullptr) return 0;
  // A numbered node equal to the text holds the text's number: the element
  // on top is closed without numbering the text.
  const OpenElementNode* top = props->stream.open_elements;
  int closed = 0;
  if (top->tag_id != 0 && SameText(top, tag) &&
      CloseTop(props, top->tag_id, write, buffer, buffer_size, stop_before, table_guard, &closed)) {
    return closed;
  }
  // Numbered once for the query and the pops.
  return CloseElements(props, TagKey(tag), write, only_if_open, buffer, buffer_size, stop_before,
                       table_guard, list_guard);
}

int WriteClosingTags(XMLProperties* props, const char* tag, int write, int only_if_open,
                     int stop_before, int table_guard, int list_guard) {
  return WriteClosingTagsToBuffer(props, tag, write, only_if_open, nullptr, 0, stop_before,
                                  table_guard, list_guard);
}

int WriteClosingTags(XMLProperties* props, const OpenTag& tag, int write, int only_if_open,
                     int stop_before, int table_guard, int list_guard) {
  if (props == nullptr || props->stream.open_elements == nullptr) return 0;
  int closed = 0;
  if (CloseTop(props, tag.id(), write, nullptr, 0, stop_before, table_guard, &closed)) return closed;
  return CloseElements(props, TagKey(tag), write, only_if_open, nullptr, 0, stop_before, table_guard,
                       list_guard);
}

DWORD OpenElementDepth(const XMLProperties* props) {
  DWORD depth = 0;
  if (props == nullptr) return 0;
  for (const OpenElementNode* n = props->stream.open_elements; n != nullptr; n = n->next) ++depth;
  return depth;
}

void CloseOpenElementsDownTo(XMLProperties* props, DWORD depth) {
  if (props == nullptr) return;
  for (DWORD now = OpenElementDepth(props); now > depth && props->stream.open_elements != nullptr;
       --now) {
    WriteClosingTags(props, nullptr, 1, 0, 0, 0, 0);
  }
}

int IsMatchingSignature(WORD first, WORD second) {
  return first == second || (first == SIG_CD_V4HOTSPOTBEGIN && second == SIG_CD_V4HOTSPOTEND) ? 1
                                                                                              : 0;
}

void FailNextOpenElementAllocations(int count) { g_failing_allocations = count; }

}  // namespace qv
