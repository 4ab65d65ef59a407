// The paragraph-reference arm: closing the previous paragraph's block and
// opening the block of the new one.
#include "render/element.h"
#include "render/paragraph_blocks.h"

#include <strings.h>

#include <bit>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <optional>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "records/emitter.h"
#include "records/layouts.h"
#include "records/pabdef.h"
#include "records/rtnotes.h"
#include "records/signatures.h"
#include "render/element_attributes.h"
#include "render/format_text.h"
#include "render/hidden_paragraph.h"
#include "render/lists.h"
#include "render/open_elements.h"
#include "render/paragraphs.h"
#include "render/render_output.h"
#include "render/sections/sections.h"
#include "render/start_tag.h"
#include "render/stylesheet.h"
#include "render/text_runs.h"

namespace qv {
namespace {

// Tags every paragraph asks about, numbered once.
const OpenTag kDivisionTag("</div>");
const OpenTag kParagraphTag("</p>");

constexpr DWORD kDefinitionIdAt = offsetof(CDPABDEFEXT, id);
constexpr DWORD kJustificationAt = offsetof(CDPABDEFEXT, justification);
constexpr DWORD kFlags2At = offsetof(CDPABDEFEXT, flags2);

constexpr WORD kFlags2RightToLeft = 0x4000;
constexpr BYTE kCellFlagsCovered = 0x04 | 0x08;  // covered by a merge across columns or rows

constexpr WORD kJustifyLeft = 0;
constexpr WORD kJustifyRight = 1;
constexpr WORD kJustifyFull = 2;
constexpr WORD kJustifyCentre = 3;

constexpr int kLineHeightLookAhead = 8;  // records after the first text
constexpr size_t kMaxElementName = kOpenElementTagSize - 1 - 3;  // "</" name ">" fits the stack

// ---------------------------------------------------------------------------
// Look-ups on the paragraph tables of the render.

// The declaration text the style sheet made for the paragraph id, and
// whether the sheet made any. A paragraph id without a rule of its own has
// no text (the text of another definition would style it wrongly).
struct ClassText {
  bool table_empty = true;
  const char* text = nullptr;  // null: absent
};
// The first of the count ids equal to id, or count: eight ids compared at
// once (every paragraph asks), the rest one by one; no id past count is read.
WORD FirstIdIndex(const WORD* ids, WORD count, WORD id) {
  WORD i = 0;
#if defined(__SSE2__)
  const __m128i wanted = _mm_set1_epi16(static_cast<short>(id));
  for (; count - i >= 8; i = static_cast<WORD>(i + 8)) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(ids + i));
    const unsigned found = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi16(v, wanted)));
    if (found != 0) return static_cast<WORD>(i + std::countr_zero(found) / 2);
  }
#endif
  for (; i < count; ++i) {
    if (ids[i] == id) return i;
  }
  return count;
}

ClassText ClassTextOf(const XMLProperties* p, WORD pab) {
  ClassText c;
  const WORD count = p->pab.pab_rule_count;
  c.table_empty = count == 0;
  const WORD i = FirstIdIndex(p->pab.pab_rule_ids, count, pab);
  if (i < count) c.text = p->pab.pab_rule_texts[i];
  return c;
}

// ---------------------------------------------------------------------------
// Records around the reference.

bool IsTableRecord(WORD sig) { return IsTableBegin(sig) || IsTableCell(sig) || IsTableEnd(sig); }
bool IsBeginOf(const RTRecordNode* n, WORD enclosed) {
  return n != nullptr && n->signature == SIG_CD_BEGIN && EnclosedSignature(n) == enclosed;
}

// The item's paragraph-definition list in record order: the one the
// generation walk collected (entries from 1), else the one the paragraph-
// table builder left (entries from 0). Empty (first == end) without either.
struct DefinitionList {
  RTRecordNode* const* nodes = nullptr;
  WORD first = 0;
  WORD end = 0;
  bool exists() const { return nodes != nullptr && first < end; }
};
DefinitionList DefinitionsOf(const XMLProperties* p) {
  DefinitionList list;
  if (p->item_definitions != nullptr && p->item_definition_count > 0) {
    list.nodes = p->item_definitions;
    list.first = 1;
    list.end = static_cast<WORD>(p->item_definition_count + 1);
  } else if (p->pab_table != nullptr) {
    list.nodes = p->pab_table;
    list.end = p->pab_table_count;
  }
  return list;
}

}  // namespace

bool EndsHiddenParagraph(const RTRecordNode* n) {
  switch (n->signature) {
    case SIG_CD_PABREFERENCE:
    case SIG_CD_PARAGRAPH:
    case SIG_CD_TABLECELL:
    case SIG_CD_NESTEDTABLECELL:
    case SIG_CD_TABLEEND:
    case SIG_CD_NESTEDTABLEEND:
    case SIG_CD_TABLEBEGIN:
    case SIG_CD_PRETABLEBEGIN:
      return true;
    default:
      return IsBeginOf(n, SIG_CD_PRETABLEBEGIN);
  }
}

const RTRecordNode* DefinitionBefore(const XMLProperties* p, const RTRecordNode* node, WORD pab,
                                     WORD* index, bool remapped) {
  const DefinitionList list = DefinitionsOf(p);
  if (!list.exists() || node == nullptr) return nullptr;
  // Without a remapping table the scan below compares the ids as they are.
  if (!RemapsPabIds(p)) remapped = false;
  // The list is in record order: the definitions behind the node are
  // passed over by a binary search.
  WORD end = list.end;
  for (WORD low = list.first; low < end;) {
    const WORD mid = static_cast<WORD>(low + (end - low) / 2);
    const RTRecordNode* d = list.nodes[mid];
    if (d != nullptr && d->recordNumber > node->recordNumber) {
      end = mid;
    } else {
      low = static_cast<WORD>(mid + 1);
    }
  }
  for (WORD i = end; i-- > list.first;) {
    const RTRecordNode* d = list.nodes[i];
    if (d == nullptr || d->recordNumber > node->recordNumber) continue;
    const WORD id = BoundedView(d).Word(kDefinitionIdAt);
    if ((remapped ? RemapPabId(p, id) : id) != pab) continue;
    if (index != nullptr) *index = i;
    return d;
  }
  return nullptr;
}

namespace {

// DefinitionBefore's answer from the forward walk (true), or false where
// the walk cannot answer (a large id, a list out of record order): the
// caller then searches. *found gets the definition or null.
bool DefinitionFromCursor(XMLProperties* p, const RTRecordNode* node, WORD pab,
                          WORD* index, const RTRecordNode** found) {
  if (pab >= kDefinitionCursorIds || node == nullptr) return false;
  const DefinitionList list = DefinitionsOf(p);
  if (!list.exists()) return false;
  DefinitionCursor& c = p->blocks.definition_cursor;
  const DWORD here = node->recordNumber;
  const bool remapped = RemapsPabIds(p);
  const WORD* keys = remapped ? p->pab_id_keys : nullptr;
  const WORD key_count = remapped ? p->pab_id_count : 0;
  const bool same_list = c.nodes == list.nodes && c.first == list.first && c.end == list.end &&
                         c.remap_keys == keys && c.remap_count == key_count;
  if (same_list && c.unordered) return false;
  if (!same_list || here < c.record) {
    c = DefinitionCursor{};
    c.nodes = list.nodes;
    c.first = list.first;
    c.end = list.end;
    c.remap_keys = keys;
    c.remap_count = key_count;
    c.next = list.first;
  }
  c.record = here;
  for (; c.next < c.end; ++c.next) {
    const RTRecordNode* d = list.nodes[c.next];
    if (d == nullptr) continue;
    if (d->recordNumber > here) break;
    if (d->recordNumber < c.passed_record) {
      c.unordered = true;  // searched from here on
      return false;
    }
    c.passed_record = d->recordNumber;
    const WORD own = BoundedView(d).Word(kDefinitionIdAt);
    const WORD id = remapped ? RemapPabId(p, own) : own;
    if (id < kDefinitionCursorIds) c.last[id] = static_cast<WORD>(c.next + 1);
  }
  const WORD at = c.last[pab];
  if (at == 0) {
    *found = nullptr;
    return true;
  }
  *index = static_cast<WORD>(at - 1);
  *found = list.nodes[at - 1];
  return true;
}

// The definition in force: the last definition of the item's list that lies
// at or before the reference and stands for the paragraph id.
const RTRecordNode* FindDefinition(XMLProperties* p, const RTRecordNode* reference, WORD pab) {
  WORD index = 0;
  const RTRecordNode* d = nullptr;
  if (!DefinitionFromCursor(p, reference, pab, &index, &d)) {
    d = DefinitionBefore(p, reference, pab, &index);
  }
  p->blocks.definition_index = index;
  p->blocks.definition_found = d != nullptr ? 1 : 0;
  return d;
}

// The definition at definition_index (the list's first entry when none was
// found), or null without a definition list.
const RTRecordNode* DefinitionInForce(const XMLProperties* p) {
  const DefinitionList list = DefinitionsOf(p);
  if (!list.exists()) return nullptr;
  const WORD i = p->blocks.definition_found && p->blocks.definition_index >= list.first &&
                         p->blocks.definition_index < list.end
                     ? p->blocks.definition_index
                     : list.first;
  return list.nodes[i];
}

// A border record behind the reference, before the paragraph's first text.
const RTRecordNode* FindBorder(const RTRecordNode* reference) {
  for (const RTRecordNode* n = reference->next; n != nullptr; n = n->next) {
    const WORD sig = n->signature;
    if (sig == SIG_CD_BORDERINFO) return n;
    if (sig == SIG_CD_TEXT || sig == SIG_CD_BEGIN || sig == SIG_CD_PABREFERENCE || IsTableBegin(sig)) {
      return nullptr;
    }
  }
  return nullptr;
}

// The id-name record of the paragraph (CheckParaIDs=).
const RTRecordNode* FindIdName(const RTRecordNode* reference) {
  for (const RTRecordNode* n = reference->next; n != nullptr; n = n->next) {
    const WORD sig = n->signature;
    if (sig == SIG_CD_IDNAME) return n;
    if (sig == SIG_CD_V4HOTSPOTBEGIN || sig == SIG_CD_PABREFERENCE || sig == SIG_CD_GRAPHIC ||
        IsTableRecord(sig)) {
      return nullptr;
    }
    if (sig == SIG_CD_BEGIN && EnclosedSignature(n) != SIG_CD_TEXT) return nullptr;
  }
  return nullptr;
}

// The class text of an id-name record, bounded by the record.
bool IdNameClass(const RTRecordNode* n, const char** text, DWORD* length) {
  if (n == nullptr || n->data == nullptr || n->length < layout::CDIDNAME::kSize) return false;
  const DWORD id_length = IdNameView(n).length();
  DWORD class_length = IdNameView(n).class_len();
  if (class_length == 0) return false;
  const DWORD available = n->length - layout::CDIDNAME::kSize;
  if (id_length >= available) return false;
  if (class_length > available - id_length) class_length = available - id_length;
  *text = n->data + layout::CDIDNAME::kSize + id_length;
  *length = class_length;
  return true;
}

// ---------------------------------------------------------------------------
// Named-style rules (RestoreCSSRefs=).

// The element a rule opens: a plain tag name of letters and digits whose
// closing tag fits the stack; any other name gives the rule's class alone.
const char* RuleElement(const StyleRule* rule) {
  if (rule == nullptr || rule->selector == nullptr) return nullptr;
  const char* name = rule->selector->elementName;
  if (name == nullptr || name[0] == '\0') return nullptr;
  const size_t n = std::strlen(name);
  if (n > kMaxElementName || !std::isalpha(static_cast<unsigned char>(name[0]))) return nullptr;
  for (size_t i = 0; i < n; ++i) {
    if (!std::isalnum(static_cast<unsigned char>(name[i]))) return nullptr;
  }
  return name;
}

// The rule's non-empty "class" value, or null.
const char* RuleClass(const StyleRule* rule) {
  if (rule == nullptr || rule->selector == nullptr) return nullptr;
  for (const StyleCondition* c = rule->selector->conditions; c != nullptr; c = c->next) {
    if (c->name != nullptr && strcasecmp(c->name, "class") == 0 && c->value != nullptr &&
        c->value[0] != '\0') {
      return c->value;
    }
  }
  return nullptr;
}

const StyleRule* FindNamedStyleRule(const XMLProperties* p, WORD pab) {
  if (p->style_sheet == nullptr) return nullptr;
  for (const StyleRule* r = p->style_sheet->elementRules; r != nullptr; r = r->next) {
    if (RemapPabId(p, r->namedStyle) == pab) return r;
  }
  return nullptr;
}

// The list guard keeps a block that encloses a table open while a cell's
// paragraphs are written.
void CloseTag(XMLProperties* p, const char* tag) {
  if (IsElementOpen(p, tag, 0)) WriteClosingTags(p, tag, 1, 1, 0, 0, 1);
  MoveCursorToEnd(p);
}
// The same for a tag numbered once.
void CloseTag(XMLProperties* p, const OpenTag& tag) {
  if (IsElementOpen(p, tag, 0)) WriteClosingTags(p, tag, 1, 1, 0, 0, 1);
  MoveCursorToEnd(p);
}

void CloseRuleElement(XMLProperties* p) {
  const char* element = RuleElement(p->blocks.open_style_rule);
  if (element == nullptr) return;
  char tag[kOpenElementTagSize];
  FormatText(tag, sizeof tag, "</%s>", element);
  CloseTag(p, tag);
}

// ---------------------------------------------------------------------------
// Writing.

void Put(XMLProperties* p, const char* text) {
  if (p->output_status == 0) OutText(p, text);
}

// The line height of the block: a first text run of 3 points or less gets
// 3 x size - 2 pixels (at least 1); the block after such a paragraph gets
// "normal" once. In the table-and-hotspot variant a first text followed by
// a table or hotspot before the next text gets "normal".
// The declaration into text (room for any), or null when the block gets
// none; remembers whether the next block owes "normal".
const char* LineHeightDeclaration(XMLProperties* p, const RTRecordNode* reference,
                                  bool table_variant, char* text, size_t room) {
  const RTRecordNode* first = reference->next;
  const bool first_is_text = first != nullptr && IsText(first->signature);
  if (table_variant && first_is_text) {
    int k = 0;
    for (const RTRecordNode* n = first->next; n != nullptr && k < kLineHeightLookAhead;
         n = n->next, ++k) {
      const WORD sig = n->signature;
      if (IsText(sig)) break;
      const WORD enclosed = sig == SIG_CD_BEGIN ? EnclosedSignature(n) : 0;
      if (IsTableBegin(sig) || sig == SIG_CD_PRETABLEBEGIN || enclosed == SIG_CD_PRETABLEBEGIN ||
          sig == SIG_CD_V4HOTSPOTBEGIN || enclosed == SIG_CD_V4HOTSPOTBEGIN) {
        p->blocks.small_line_height = 0;
        return "line-height:normal;";
      }
    }
  }
  if (first_is_text && first->data != nullptr && first->length > layout::CDTEXT::kFontIDAt + 3) {
    const unsigned size = static_cast<BYTE>(first->data[layout::CDTEXT::kFontIDAt + 3]);
    if (size <= 3) {
      const unsigned pixels = size >= 1 ? 3 * size - 2 : 1;
      FormatText(text, room, "line-height:%upx;", pixels);
      p->blocks.small_line_height = 1;
      return text;
    }
  }
  if (p->blocks.small_line_height) {
    p->blocks.small_line_height = 0;
    return "line-height:normal;";
  }
  return nullptr;
}

}  // namespace

void AddLineHeight(XMLProperties* p, StartTag& tag, const RTRecordNode* reference,
                   bool table_variant) {
  char text[48];
  const char* declaration = LineHeightDeclaration(p, reference, table_variant, text, sizeof text);
  if (declaration != nullptr) tag.Style(declaration);
}

namespace {

// The element opened for the paragraph and what it owes. Its start tag is
// built in tag (from OpenElement on) and written whole once it is complete.
struct Block {
  const char* element;  // "div" or "p"
  const RTRecordNode* record = nullptr;  // the paragraph reference
  char closing[kOpenElementTagSize];      // another element's closing tag
  const OpenTag* closing_tag = nullptr;  // the numbered closing of "div" or "p"
  bool opened = false;
  bool classed = false;
  std::optional<StartTag> tag;
};

void OpenElement(XMLProperties* p, Block& b, const char* element) {
  b.tag.emplace(p, element, b.record);
  // The two usual elements are pushed by their number, not by their text
  // (told apart by their letters, without a library compare); only another
  // element's closing tag is formatted.
  const auto is = [element](const char* name) {
    size_t i = 0;
    for (; name[i] != '\0'; ++i) {
      if (element[i] != name[i]) return false;
    }
    return element[i] == '\0';
  };
  b.closing_tag = element == nullptr ? nullptr : is("div") ? &kDivisionTag : is("p") ? &kParagraphTag : nullptr;
  if (b.closing_tag == nullptr) FormatText(b.closing, sizeof b.closing, "</%s>", element);
  b.opened = true;
}

// A class from the document (a named style's or an id name's): the markup
// characters and both quotes as references, NULs dropped, in quotation
// marks.
void AddClass(StartTag& tag, const char* text, DWORD length) {
  tag.Formed(" class=\"");
  DWORD run = 0;
  for (DWORD i = 0; i < length; ++i) {
    const char* entity = nullptr;
    switch (text[i]) {
      case '&': entity = "&amp;"; break;
      case '<': entity = "&lt;"; break;
      case '>': entity = "&gt;"; break;
      case '"': entity = "&quot;"; break;
      case '\'': entity = "&#39;"; break;
      case '\0': entity = ""; break;
      default: continue;
    }
    tag.FormedBytes(text + run, i - run);
    tag.Formed(entity);
    run = i + 1;
  }
  tag.FormedBytes(text + run, length - run);
  tag.Formed("\"");
}
void AddClass(StartTag& tag, const char* text) {
  AddClass(tag, text, static_cast<DWORD>(std::strlen(text)));
}

// The element of a named style's rule, with the rule's class when it has one.
void OpenRuleElement(XMLProperties* p, Block& b, const char* element, const char* rule_class) {
  OpenElement(p, b, element);
  if (rule_class != nullptr) {
    AddClass(*b.tag, rule_class);
    b.classed = true;
  }
}

// vspace and hspace from the outer spacing of the paragraph's border (none
// in an EPUB page).
void AddBorderSpacing(XMLProperties* p, StartTag& tag, const RTRecordNode* border) {
  if (border == nullptr || RenderOptionOn(p, ropt::EPubPage)) return;
  const unsigned top = BorderInfoView(border).outer_width_top();
  const unsigned bottom = BorderInfoView(border).outer_width_bottom();
  const unsigned left = BorderInfoView(border).outer_width_left();
  const unsigned right = BorderInfoView(border).outer_width_right();
  if (top + bottom > 0) tag.AttributeFormat("vspace", '"', "%u", top > bottom ? top : bottom);
  if (left + right > 0) tag.AttributeFormat("hspace", '"', "%u", left > right ? left : right);
}

const char* AlignOf(WORD justification, bool right_to_left) {
  switch (justification) {
    case kJustifyLeft: return right_to_left ? " align='right'" : " align='left'";
    case kJustifyRight: return right_to_left ? " align='left'" : " align='right'";
    case kJustifyCentre: return " align='center'";
    case kJustifyFull: return " align='justify'";
    default: return "";
  }
}

bool HasPredecessor(const RTRecordNode* n) { return n != nullptr && n->prev != nullptr; }

// The reference's predecessor is a paragraph definition that has none itself.
bool FollowsLeadingDefinition(const RTRecordNode* reference) {
  const RTRecordNode* before = reference->prev;
  return before != nullptr && before->signature == SIG_CD_PABDEFINITION && before->prev == nullptr;
}

// The box of the block: the border's CSS (a record shorter than its layout
// gives none) and the clear of a waiting float.
struct Box {
  Box() { text[0] = '\0'; }  // the writers keep the text NUL-terminated
  char text[kBoxCssSize + sizeof "clear:both;"];
  bool given() const { return text[0] != '\0' && text[1] != '\0'; }  // two characters or more
};
Box BoxOf(XMLProperties* p, const RTRecordNode* border) {
  Box box;
  if (border != nullptr) {
    WriteBorderBoxCss(border, p, box.text, kBoxCssSize);
    if (!box.given()) box.text[0] = '\0';
  }
  if (p->stream.float_written) {
    const size_t used = std::strlen(box.text);
    FormatText(box.text + used, sizeof box.text - used, "%s", "clear:both;");
  }
  return box;
}

// ---------------------------------------------------------------------------
// The block start tag.

// Inline styles (MoveStylesInline=).
void OpenInlineBlock(XMLProperties* p, const RTRecordNode* reference, Block& b, const char* css,
                     const Box& box, const StyleRule* rule) {
  const bool p_tags = RenderOptionOn(p, ropt::UsePTags);
  const char* after = nullptr;  // the text behind a dropped zero left margin
  const char* margin = css != nullptr ? std::strstr(css, "margin-left: ") : nullptr;
  const char* zero = p->stream.table_level == 0 ? "margin-left: 0.00in;" : "margin-left: 1.00in;";
  constexpr size_t kZeroLength = 20;
  if (margin != nullptr && std::strncmp(margin, zero, kZeroLength) == 0) {
    after = margin + kZeroLength;
    if (*after == ' ') ++after;
  } else {
    margin = nullptr;
  }
  const bool empty = css == nullptr || css[0] == '\0' || (margin != nullptr && *after == '\0');
  const char* element = RuleElement(rule);
  const char* rule_class = RuleClass(rule);
  bool cleared = false;  // the start tag carries the box (and with it a clear)
  // The style stands after the class; the border spacing, the alignment
  // and the style sheet's class follow it. Its texts (the box CSS, the
  // class text, the line height) are the engine's and hold no quote, so the
  // quotation marks stay.
  auto add_box_style = [&](bool line_height) {
    StartTag& tag = *b.tag;
    tag.StyleForm('"', p->brace_open, p->brace_close);
    tag.Style(box.text);
    if (line_height) AddLineHeight(p, tag, reference, false);
    tag.StyleHere();
    cleared = true;
  };
  if (element != nullptr) {
    OpenRuleElement(p, b, element, rule_class);
  } else if (rule_class != nullptr) {
    OpenElement(p, b, b.element);
    StartTag& tag = *b.tag;
    AddClass(tag, rule_class);
    tag.StyleForm('"');
    tag.StyleHere();
    if (p->stream.float_written) {
      tag.Style("clear:both;");
      cleared = true;
    }
    AddLineHeight(p, tag, reference, false);
  } else if (empty || rule != nullptr) {
    if (!RenderOptionOn(p, ropt::AllowEmptyDivs)) return;
    OpenElement(p, b, b.element);
    if (box.given()) {
      add_box_style(!p_tags);
    } else if (!p_tags) {
      b.tag->StyleForm('"');
      b.tag->StyleHere();
      AddLineHeight(p, *b.tag, reference, true);
    }
  } else {
    OpenElement(p, b, b.element);
    StartTag& tag = *b.tag;
    tag.StyleForm('"', p->brace_open, p->brace_close);
    tag.StyleHere();
    if (margin == nullptr || p_tags) {
      tag.Style(css);
    } else {
      tag.StyleBytes(css, static_cast<size_t>(margin - css));
      tag.Style(after);
    }
    tag.Style(box.text);
    cleared = box.given();
  }
  if (cleared) p->stream.float_written = 0;
}

// Classes of the style sheet.
void OpenClassBlock(XMLProperties* p, const RTRecordNode* reference, Block& b, const Box& box,
                    const StyleRule* rule) {
  const char* id_class = nullptr;
  DWORD id_class_length = 0;
  const bool has_id_class = RenderOptionOn(p, ropt::CheckParaIDs) &&
                            IdNameClass(FindIdName(reference), &id_class, &id_class_length);
  const char* element = RuleElement(rule);
  const char* rule_class = RuleClass(rule);
  auto clear = [&] {
    if (p->stream.float_written) {
      b.tag->StyleForm('"');
      b.tag->Style("clear:both;");
      b.tag->StyleHere();
      p->stream.float_written = 0;
    }
  };
  if (element != nullptr) {
    OpenRuleElement(p, b, element, rule_class);
  } else if (has_id_class) {
    OpenElement(p, b, b.element);
    AddClass(*b.tag, id_class, id_class_length);
    clear();
    b.classed = true;
  } else if (rule_class != nullptr) {
    OpenElement(p, b, b.element);
    AddClass(*b.tag, rule_class);
    clear();
    b.classed = true;
  } else {
    OpenElement(p, b, b.element);
    if (box.given()) {
      b.tag->StyleForm('"', p->brace_open, p->brace_close);
      b.tag->Style(box.text);
      b.tag->StyleHere();
    }
  }
  p->stream.float_written = 0;
}

// HTML attributes (StandardFontTags=).
void OpenAttributeBlock(XMLProperties* p, const RTRecordNode* reference, Block& b) {
  if (IsElementOpen(p, "</p>", 0)) {
    char closed[kOpenElementTagSize * 4] = {};
    WriteClosingTagsToBuffer(p, "</p>", 1, 1, closed, sizeof closed, 0, 0, 1);
    Put(p, closed);
  }
  if (!DefinitionsOf(p).exists() || !HasPredecessor(reference) ||
      FollowsLeadingDefinition(reference)) {
    return;
  }
  const RTRecordNode* d = p->blocks.definition_found ? DefinitionInForce(p) : nullptr;
  const WORD justification = d != nullptr ? BoundedView(d).Word(kJustificationAt) : kJustifyLeft;
  const bool rtl = d != nullptr && (BoundedView(d).Word(kFlags2At) & kFlags2RightToLeft) != 0;
  const bool p_tags = RenderOptionOn(p, ropt::UsePTags);
  switch (justification) {
    case kJustifyLeft:
      OpenElement(p, b, p_tags ? "p" : "div");
      if (rtl) {
        b.tag->StyleForm('\'');
        b.tag->Style("direction: rtl;");
        AddLineHeight(p, *b.tag, reference, false);
        b.tag->StyleHere();
        b.tag->Formed(" align='right'");
      } else {
        if (!RenderOptionOn(p, ropt::AllowEmptyDivs) || RenderOptionOn(p, ropt::EPubPage)) {
          b.tag->Formed(" align='left'");
        }
        b.tag->StyleForm('"');
        AddLineHeight(p, *b.tag, reference, false);
      }
      b.tag->Write();
      WriteLineBreak(p, 0, 0);
      MarkCellLine(p);
      break;
    case kJustifyRight:
      OpenElement(p, b, "div");
      b.tag->Formed(" align='right'");
      if (rtl) {
        b.tag->StyleForm('\'');
        b.tag->Style("direction: rtl;");
      } else {
        b.tag->StyleForm('"');
      }
      AddLineHeight(p, *b.tag, reference, false);
      b.tag->Write();
      break;
    case kJustifyCentre:
    case kJustifyFull:
      OpenElement(p, b, "div");
      b.tag->Formed(justification == kJustifyCentre ? " align='center'" : " align='justify'");
      if (rtl) b.tag->Style("direction: rtl;");
      b.tag->Write();
      break;
    default:
      WriteLineBreak(p, 1, 0);
      MarkCellLine(p);
      break;
  }
}

// The parts both CSS modes share: border spacing, alignment, the class of
// the style sheet and the end of the start tag.
void FinishCssBlock(XMLProperties* p, const RTRecordNode* reference, const RTRecordNode* border,
                    Block& b, WORD pab, bool classes, const ClassText& css,
                    const StyleRule* rule) {
  if (!b.opened) return;
  StartTag& tag = *b.tag;
  AddBorderSpacing(p, tag, border);
  const RTRecordNode* d = DefinitionInForce(p);
  bool align = d != nullptr && HasPredecessor(reference);
  if (classes) {
    align = align && !RenderOptionOn(p, ropt::EPubPage) && !FollowsLeadingDefinition(reference);
  }
  // An EPUB page is XHTML 1.1, which has no align attribute: its blocks
  // align through their text-align declaration.
  if (RenderOptionOn(p, ropt::EPubPage)) align = false;
  if (align) {
    if (classes && !p->blocks.definition_found) {
      tag.Formed(" align='left'");
    } else {
      const bool rtl = (BoundedView(d).Word(kFlags2At) & kFlags2RightToLeft) != 0;
      tag.Formed(AlignOf(BoundedView(d).Word(kJustificationAt), rtl));
    }
  }
  const bool class_text_usable = css.table_empty || css.text == nullptr || css.text[0] != '\0';
  if (classes && p->blocks.definition_found && !RenderOptionOn(p, ropt::SuppressDivInfo) &&
      !b.classed && rule == nullptr && class_text_usable) {
    tag.AttributeFormat("class", '"', "pabid%u", pab);
  }
  tag.Write();
  if (!classes && reference->next != nullptr && reference->next->signature == SIG_CD_PARAGRAPH) {
    p->stream.break_pending = 1;
  }
}

// ---------------------------------------------------------------------------
// Steps of the arm.

// Skips the paragraphs of hidden definitions; returns the visible reference
// to go on with, or null when the arm ends at current_node.
RTRecordNode* SkipHidden(XMLProperties* p, RTRecordNode* reference, WORD* pab) {
  RTRecordNode* n = reference->next;
  while (InRun(p, n)) {
    if (n->signature == SIG_CD_PABREFERENCE &&
        IsHiddenPabId(p, RemapPabId(p, BoundedView(n).Word(kReferenceIdAt)))) {
      n = n->next;
      continue;
    }
    if (EndsHiddenParagraph(n)) break;
    n = n->next;
  }
  p->current_node = n;
  if (IsElementOpenBeforeAny(p, kDivisionTag, "</p>", "</ol>", "</ul>")) {
    CloseTag(p, kDivisionTag);
  } else if (RenderOptionOn(p, ropt::UsePTags) &&
             IsElementOpenBeforeAny(p, kParagraphTag, "</div>", "</ol>", "</ul>")) {
    CloseTag(p, kParagraphTag);
  }
  if (InRun(p, n) && n->signature == SIG_CD_PABREFERENCE) {
    *pab = RemapPabId(p, BoundedView(n).Word(kReferenceIdAt));
    return n;
  }
  return nullptr;
}

// The cell of the current table depth, remembered at its first reference.
void RememberCell(XMLProperties* p, const RTRecordNode* reference) {
  if (p->stream.table_level == 0 || p->stream.table_level > kScanTableLevels) return;
  if (p->pab.level_cell_record[p->stream.table_level] != nullptr) return;
  for (const RTRecordNode* n = reference->prev; n != nullptr; n = n->prev) {
    if (IsTableCell(n->signature)) {
      p->pab.level_cell_record[p->stream.table_level] = n;
      return;
    }
    if (IsTableBegin(n->signature)) return;
  }
}

// A layer keeps the paragraph of its first reference open.
bool LayerKeepsBlock(const XMLProperties* p, const RTRecordNode* reference) {
  if (p->stream.layer_base_level == 0) return false;
  for (const RTRecordNode* n = reference->prev; n != nullptr; n = n->prev) {
    const WORD sig = n->signature;
    if (sig == SIG_CD_PABREFERENCE || sig == SIG_CD_TABLEEND || sig == SIG_CD_NESTEDTABLEEND ||
        sig == SIG_CD_BOXSIZE || sig == SIG_CD_POSITIONING) {
      return true;
    }
    if (sig == SIG_CD_LAYER) return false;
  }
  return false;
}

// In a tabbed table driven by the header script, a marked division open in
// a cell stays open for the paragraphs of the row's first cell.
bool TabKeepsBlock(const XMLProperties* p, const RTRecordNode* reference) {
  if (!RenderOptionOn(p, ropt::TabbedTablesInCSS) || p->table.depth == 0 ||
      !p->table.levels[p->stream.table_level].frame.tabbed || OpenElementValue(p, "</div>", 0) == 0 ||
      !IsElementOpen(p, "</td>", 0)) {
    return false;
  }
  for (const RTRecordNode* n = reference->prev; n != nullptr; n = n->prev) {
    if (n->signature == SIG_CD_PABREFERENCE) return false;
    if (IsTableCell(n->signature))
      return n->length > layout::CDTABLECELL::kColumnAt &&
             n->data[layout::CDTABLECELL::kColumnAt] == 0;
  }
  return false;
}

bool KeepPreviousBlock(const XMLProperties* p, const RTRecordNode* reference) {
  if (LayerKeepsBlock(p, reference) || TabKeepsBlock(p, reference)) return true;
  return RenderOptionOn(p, ropt::SectionsInCSS) && OpenElementValue(p, "</div>", 1) != 0;
}

// Closes the block of the previous paragraph: an open division or
// paragraph, else the lists the new paragraph leaves. True when the list
// rules drop the reference (current_node is set; the arm ends).
bool ClosePreviousBlock(XMLProperties* p, RTRecordNode* reference, WORD nested_datatype,
                        WORD pab) {
  if (IsElementOpenBeforeAny(p, kDivisionTag, "</p>", "</ol>", "</ul>")) {
    bool break_between = false;
    for (const RTRecordNode* n = reference->prev; n != nullptr; n = n->prev) {
      const WORD sig = n->signature;
      if (sig == SIG_CD_PARAGRAPH) {
        break_between = true;
      } else if (!(sig == SIG_CD_PABFORMREF || sig == SIG_CD_STYLENAME ||
                   sig == SIG_CD_PABDEFINITION || sig == SIG_CD_LARGE_PARAGRAPH ||
                   (IsText(sig) && n->length == kTextHeaderSize))) {
        break;
      }
    }
    if (p->stream.float_written) {
      WriteLineBreak(p, 1, 0);
    } else if (nested_datatype == SIG_CD_V4HOTSPOTBEGIN && IsElementOpen(p, "</a>", 0)) {
      CloseTag(p, "</a>");
      WriteLineBreak(p, 0, 0);
    }
    CloseTag(p, kDivisionTag);
    static const char kEmptyDivision[] = "<div></div>";
    if (!break_between && OutputTextLength(p) == sizeof kEmptyDivision - 1 &&
        std::memcmp(p->output_buffer, kEmptyDivision, sizeof kEmptyDivision - 1) == 0) {
      CutOutput(p, 0);
    }
  } else if (RenderOptionOn(p, ropt::UsePTags) &&
             IsElementOpenBeforeAny(p, kParagraphTag, "</div>", "</ol>", "</ul>")) {
    CloseTag(p, kParagraphTag);
  } else {
    return CloseListsBefore(p, reference, pab);
  }
  return false;
}

// The paragraph is the first of a cell (or of the run) and gets no block.
int FirstInCell(const XMLProperties* p, const RTRecordNode* reference) {
  if (RenderOptionOn(p, ropt::ForceParagraphs)) return 0;
  const RTRecordNode* n = reference->prev;
  if (n != nullptr && n->signature == SIG_CD_PABDEFINITION && n->prev != nullptr) n = n->prev;
  if (n != nullptr && n->signature == SIG_CD_PARAGRAPH) n = n->prev;
  if (n != nullptr && n->signature == SIG_CD_LARGE_PARAGRAPH) n = n->prev;
  if (n == nullptr) return 1;
  if (!IsTableCell(n->signature)) return 0;
  if (RenderOptionOn(p, ropt::StandardFontTags) || IsPlainCellParagraph(p, n)) return 1;
  const BYTE flags = n->data != nullptr && n->length > layout::CDTABLECELL::kFlagsAt
                         ? static_cast<BYTE>(n->data[layout::CDTABLECELL::kFlagsAt])
                         : 0;
  return (flags & kCellFlagsCovered) != 0 ? 1 : 0;
}

void OpenBlock(XMLProperties* p, const RTRecordNode* reference, WORD pab, int* first_in_cell) {
  if (RenderOptionOn(p, ropt::ForceParagraphs)) CloseTag(p, kParagraphTag);
  *first_in_cell = FirstInCell(p, reference);
  if (FindListPab(p, pab) != nullptr) {
    OpenListItem(p, reference, pab);
    return;
  }
  if (*first_in_cell) return;
  Block b;
  b.element = RenderOptionOn(p, ropt::UsePTags) ? "p" : "div";
  b.record = reference;
  if (RenderOptionOn(p, ropt::StandardFontTags)) {
    OpenAttributeBlock(p, reference, b);
  } else {
    const bool classes = !RenderOptionOn(p, ropt::MoveStylesInline);
    const ClassText css = ClassTextOf(p, pab);
    const RTRecordNode* border = FindBorder(reference);
    const Box box = BoxOf(p, border);
    const StyleRule* rule = p->blocks.open_style_rule;
    if (classes) {
      OpenClassBlock(p, reference, b, box, rule);
    } else {
      OpenInlineBlock(p, reference, b, css.text, box, rule);
    }
    FinishCssBlock(p, reference, border, b, pab, classes, css, rule);
  }
  if (b.opened) {
    if (b.closing_tag != nullptr) {
      PushOpenElement(p, *b.closing_tag);
    } else {
      PushOpenElement(p, b.closing);
    }
  }
}

}  // namespace

const RTRecordNode* ParagraphDefinitionInForce(const XMLProperties* p) {
  return p->blocks.definition_found ? DefinitionInForce(p) : nullptr;
}

void RenderParagraphReference(XMLProperties* p, WORD nested_datatype, int* first_in_cell) {
  RTRecordNode* reference = p->current_node;
  // A definition change in the middle of a paragraph opens no block.
  if (!p->stream.break_pending && !p->stream.break_suppressed && p->stream.table_level == 0) {
    p->current_node = reference->next;
    return;
  }
  p->stream.break_suppressed = 0;
  p->stream.break_pending = 0;
  p->blocks.previous_definition_index = p->blocks.definition_index;
  p->blocks.definition_index = 0;
  WORD pab = RemapPabId(p, BoundedView(reference).Word(kReferenceIdAt));

  while (RenderOptionOn(p, ropt::RespectHiddenFormulas) && IsHiddenPabId(p, pab)) {
    reference = SkipHidden(p, reference, &pab);
    if (reference == nullptr) return;
  }

  RememberCell(p, reference);
  FindDefinition(p, reference, pab);
  CloseRuleElement(p);
  p->blocks.open_style_rule = FindNamedStyleRule(p, pab);

  if (!KeepPreviousBlock(p, reference) && ClosePreviousBlock(p, reference, nested_datatype, pab)) {
    return;
  }

  const RTRecordNode* d = p->blocks.definition_found ? DefinitionInForce(p) : nullptr;
  p->blocks.rtl_paragraph =
      d != nullptr && (BoundedView(d).Word(kFlags2At) & kFlags2RightToLeft) != 0;

  const DWORD block_start = OutputTextLength(p);
  OpenBlock(p, reference, pab, first_in_cell);
  NoteSectionParagraph(p, reference, block_start);

  p->blocks.last_pab_id = pab;
  MoveCursorToEnd(p);
  p->current_node = reference->next;
}

Next ParagraphReferenceArm(ElementCall& c) {
  RenderParagraphReference(c.p, c.dt, &c.first_in_cell);
  return Next::kGoOn;
}

}  // namespace qv
