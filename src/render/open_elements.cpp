// The stack of owed closing tags and the writers that pop it.
#include "render/open_elements.h"

#include <strings.h>

#include <cstring>
#include <initializer_list>
#include <new>

#include "core/status_codes.h"
#include "records/signatures.h"

namespace qv {
namespace {

int g_failing_allocations = 0;

bool Same(const char* a, const char* b) { return a != nullptr && b != nullptr && std::strcmp(a, b) == 0; }
bool SameNoCase(const char* a, const char* b) { return strcasecmp(a, b) == 0; }

bool IsAnyNoCase(const char* tag, std::initializer_list<const char*> names) {
  for (const char* n : names) {
    if (SameNoCase(tag, n)) return true;
  }
  return false;
}

bool IsTableTag(const char* tag) { return IsAnyNoCase(tag, {"</td>", "</th>", "</tr>", "</table>"}); }

// Whether any node's tag is one of the names (ignoring case).
bool AnyOnStackNoCase(const XMLProperties* p, std::initializer_list<const char*> names) {
  for (const OpenElementNode* n = p->stream.open_elements; n != nullptr; n = n->next) {
    if (IsAnyNoCase(n->tag, names)) return true;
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

// Tags after which AddNewlines= writes a line end.
bool EndsLine(const char* tag) {
  return IsAnyNoCase(tag, {"</table>", "</tr>", "</body>", "</ul>", "</ol>", "</div>", "</p>"});
}

// Writes the top node's tag where it goes and pops it; false when the tag did
// not fit (the node then stays).
bool PopTop(XMLProperties* p, int write, char* buffer, size_t buffer_size, char* popped) {
  OpenElementNode* top = p->stream.open_elements;
  if (write) {
    if (buffer != nullptr) {
      if (!AppendBounded(buffer, buffer_size, top->tag)) {
        Exhausted(p);
        return false;
      }
    } else {
      if (AppendOutputText(p, kMainCursor, top->tag) != 0) return false;
      if ((RenderOptionOn(p, ropt::AddNewlinesCRLF) || RenderOptionOn(p, ropt::AddNewlinesNL)) &&
          EndsLine(top->tag) && AppendOutputText(p, kMainCursor, "\r\n") != 0) {
        return false;  // the tag stays written; the stack keeps the node
      }
    }
  }
  std::memcpy(popped, top->tag, kOpenElementTagSize);
  p->stream.open_elements = top->next;
  GiveNode(p, top);
  return true;
}

}  // namespace

void PushOpenElementValue(XMLProperties* props, const char* tag, int value) {
  if (props == nullptr || tag == nullptr) return;
  OpenElementNode* n = TakeNode(props);
  if (n == nullptr) {
    Exhausted(props);
    return;
  }
  std::memset(n->tag, 0, sizeof n->tag);
  std::strncpy(n->tag, tag, kOpenElementTagSize - 1);
  n->value = value;
  n->next = props->stream.open_elements;
  props->stream.open_elements = n;
}

void PushOpenElement(XMLProperties* props, const char* tag) { PushOpenElementValue(props, tag, 0); }

int IsElementOpen(const XMLProperties* props, const char* tag, int top_only) {
  if (props == nullptr) return 0;
  for (const OpenElementNode* n = props->stream.open_elements; n != nullptr; n = n->next) {
    if (Same(n->tag, tag)) return 1;
    if (top_only) return 0;
  }
  return 0;
}

int IsElementOpenBeforeAny(const XMLProperties* props, const char* tag, const char* stop1,
                           const char* stop2, const char* stop3) {
  if (props == nullptr) return 0;
  for (const OpenElementNode* n = props->stream.open_elements; n != nullptr; n = n->next) {
    if (Same(n->tag, tag)) return 1;
    if (Same(n->tag, stop1) || Same(n->tag, stop2) || Same(n->tag, stop3)) return 0;
  }
  return 0;
}

int IsElementOpenBefore(const XMLProperties* props, const char* tag, const char* stop,
                        const char* stop2) {
  return IsElementOpenBeforeAny(props, tag, stop, stop2, nullptr);
}

WORD OpenElementValue(const XMLProperties* props, const char* tag, int top_only) {
  if (props == nullptr || props->stream.open_elements == nullptr) return 0;
  if (top_only) {
    const OpenElementNode* top = props->stream.open_elements;
    return Same(top->tag, tag) ? static_cast<WORD>(top->value & 0xFFFF) : 0;
  }
  for (const OpenElementNode* n = props->stream.open_elements; n != nullptr; n = n->next) {
    if (Same(n->tag, tag) && n->value != 0) return static_cast<WORD>(n->value & 0xFFFF);
  }
  return 0;
}

void PopOpenElementsInto(XMLProperties* props, const OpenElementNode* saved, char* buffer,
                         size_t buffer_size) {
  if (props == nullptr || buffer == nullptr) return;
  char popped[kOpenElementTagSize];
  while (props->stream.open_elements != nullptr && props->stream.open_elements != saved) {
    if (!PopTop(props, 1, buffer, buffer_size, popped)) return;
  }
}

int WriteClosingTagsToBuffer(XMLProperties* props, const char* tag, int write, int only_if_open,
                             char* buffer, size_t buffer_size, int stop_before, int table_guard,
                             int list_guard) {
  if (props == nullptr || props->stream.open_elements == nullptr) return 0;
  if (only_if_open && tag != nullptr && !IsElementOpen(props, tag, 0)) return 0;
  if (table_guard && tag != nullptr) {
    if (IsAnyNoCase(tag, {"</td>", "</th>"})) {
      if (!AnyOnStackNoCase(props, {"</tr>", "</table>"})) return 0;
    } else if (SameNoCase(tag, "</tr>")) {
      if (!AnyOnStackNoCase(props, {"</table>"})) return 0;
    } else if (IsAnyNoCase(tag, {"</li>", "</div>", "</p>"})) {
      if (!AnyOnStackNoCase(props, {"</td>", "</th>", "</tr>", "</table>"})) return 0;
    }
  }
  if (list_guard && tag != nullptr && IsAnyNoCase(tag, {"</li>", "</ul>", "</ol>", "</div>", "</p>"})) {
    // Never close across a table cell.
    for (const OpenElementNode* n = props->stream.open_elements; n != nullptr; n = n->next) {
      if (SameNoCase(n->tag, tag)) break;
      if (IsTableTag(n->tag)) return 0;
    }
  }
  int result = 0;
  char popped[kOpenElementTagSize];
  for (;;) {
    if (stop_before && Same(props->stream.open_elements->tag, tag)) return result;
    if (!PopTop(props, write, buffer, buffer_size, popped)) return result;
    if (tag == nullptr || props->stream.open_elements == nullptr) return 1;
    result = 1;
    if (Same(popped, tag)) return 1;
  }
}

int WriteClosingTags(XMLProperties* props, const char* tag, int write, int only_if_open,
                     int stop_before, int table_guard, int list_guard) {
  return WriteClosingTagsToBuffer(props, tag, write, only_if_open, nullptr, 0, stop_before,
                                  table_guard, list_guard);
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
