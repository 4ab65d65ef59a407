// Lists rebuilt from list paragraphs: the closing rules, the list item and
// the indentation of a list's opening tag.
#include "render/lists.h"

#include <strings.h>

#include <cstddef>
#include <cstdio>
#include <cstring>

#include "VexilRTItem.h"
#include "core/status_codes.h"
#include "options/colors.h"
#include "records/layouts.h"
#include "records/pabdef.h"
#include "records/signatures.h"
#include "render/format_text.h"
#include "render/open_elements.h"
#include "render/paragraph_blocks.h"
#include "render/paragraphs.h"
#include "render/render_output.h"
#include "render/start_tag.h"
#include "render/stylesheet.h"
#include "render/text_runs.h"
#include "render/text_writers.h"

namespace qv {
namespace {

constexpr DWORD kLineSpacingAt = offsetof(CDPABDEFEXT, lineSpacing);
constexpr DWORD kSpacingAboveAt = offsetof(CDPABDEFEXT, spacingAbove);
constexpr DWORD kSpacingBelowAt = offsetof(CDPABDEFEXT, spacingBelow);
constexpr DWORD kFlags2At = offsetof(CDPABDEFEXT, flags2);
constexpr DWORD kLeftMarginOffsetAt = offsetof(CDPABDEFEXT, leftMarginOffset);
constexpr DWORD kFirstLineOffsetAt = offsetof(CDPABDEFEXT, firstLineOffset);

constexpr WORD kBulleted = 0x0400;
constexpr WORD kNumbered = 0x1000;
constexpr WORD kListFlags = kBulleted | kNumbered;
constexpr WORD kFlags2MarginAsOffset = 0x0004;

// Text colour record after a text record: flags at 2, red, green, blue.
constexpr DWORD kTextColourLength = 7;

constexpr unsigned kTwipsPerInch = 1440;
constexpr unsigned kQuarterInch = 360;
constexpr unsigned kInchAndQuarter = 1800;
constexpr double kDefaultListMargin = 0.25;

constexpr char kListStyleType[] = "list-style-type: ";

// ---------------------------------------------------------------------------
// Definitions.

WORD Flags(const RTRecordNode* d) { return BoundedView(d).Word(kPabFlagsAt); }
bool IsList(const RTRecordNode* d) { return d != nullptr && (Flags(d) & kListFlags) != 0; }
bool IsNumbered(const RTRecordNode* d) { return d != nullptr && (Flags(d) & kNumbered) != 0; }
WORD Fllm(const RTRecordNode* d) { return BoundedView(d).Word(kPabFirstLineAt); }
WORD PabOf(const XMLProperties* p, const RTRecordNode* d) {
  return RemapPabId(p, BoundedView(d).Word(kPabIdAt));
}
// The left margin as the definition gives it: an offset, or the margin.
WORD LeftMargin(const RTRecordNode* d) {
  return (BoundedView(d).Word(kFlags2At) & kFlags2MarginAsOffset) != 0
             ? BoundedView(d).Word(kLeftMarginOffsetAt)
             : BoundedView(d).Word(kPabLeftMarginAt);
}

const RTRecordNode* Top(const XMLProperties* p) {
  const WORD depth = p->blocks.list_depth;
  return depth > 0 ? p->blocks.list_stack[depth - 1] : nullptr;
}

void Lower(XMLProperties* p) {
  if (p->blocks.list_depth == 0) return;
  --p->blocks.list_depth;
  p->blocks.list_stack[p->blocks.list_depth] = nullptr;
}

// ---------------------------------------------------------------------------
// Records after the reference.

bool IsTableStart(WORD sig) { return IsTableBegin(sig) || sig == SIG_CD_PRETABLEBEGIN; }

// A table or graphic comes first in the item: it goes into the list
// without an "<li" of its own.
bool TableOrGraphicFirst(const RTRecordNode* reference) {
  const RTRecordNode* n = reference->next;
  if (n == nullptr) return false;
  const WORD sig = n->signature == SIG_CD_BEGIN ? EnclosedSignature(n) : n->signature;
  return IsTableStart(sig) || sig == SIG_CD_GRAPHIC;
}

// ---------------------------------------------------------------------------
// Writing.

bool Close(XMLProperties* p, const char* tag) {
  bool closed = false;
  if (IsElementOpen(p, tag, 0)) closed = WriteClosingTags(p, tag, 1, 1, 0, 0, 0) != 0;
  MoveCursorToEnd(p);
  return closed;
}

void Put(XMLProperties* p, const char* text) {
  if (p->output_status == 0) OutText(p, text);
}

template <typename... A>
void PutFormatted(XMLProperties* p, const char* format, A... args) {
  char text[96];
  FormatText(text, sizeof text, format, args...);
  Put(p, text);
}

// The value of "list-style-type: " in the class text, or null.
const char* ListStyleType(const char* class_text) {
  if (class_text == nullptr) return nullptr;
  const char* at = std::strstr(class_text, kListStyleType);
  return at != nullptr ? at + sizeof kListStyleType - 1 : nullptr;
}

bool ValueIs(const char* value, const char* word) {
  const size_t n = std::strlen(word);
  return std::strncmp(value, word, n) == 0 &&
         (value[n] == ';' || value[n] == ' ' || value[n] == '\0');
}

// The value of the type attribute of a list's opening tag, or null.
const char* ListType(const char* value, bool numbered) {
  if (value == nullptr) return nullptr;
  if (numbered) {
    if (ValueIs(value, "decimal")) return "1";
    if (ValueIs(value, "upper-alpha")) return "A";
    if (ValueIs(value, "lower-alpha")) return "a";
    if (ValueIs(value, "upper-roman")) return "I";
    if (ValueIs(value, "lower-roman")) return "i";
    return nullptr;
  }
  if (ValueIs(value, "square")) return "square";
  if (ValueIs(value, "circle")) return "circle";
  return "disc";
}

// The type of an item: one table for both kinds.
const char* ItemType(const char* value) {
  if (value == nullptr) return nullptr;
  const char* numbered = ListType(value, true);
  return numbered != nullptr ? numbered : ListType(value, false);
}

// An EPUB page (XHTML 1.1, which has no type attribute) keeps the type in
// the list-style-type declaration alone.
void AddType(const XMLProperties* p, StartTag& tag, const char* type) {
  if (type != nullptr && !RenderOptionOn(p, ropt::EPubPage)) tag.Attribute("type", type, '"');
}

// The declaration text of the paragraph id in the style sheet, or null.
const char* ClassText(const XMLProperties* p, WORD pab) {
  for (WORD i = 0; i < p->pab.pab_rule_count; ++i) {
    if (p->pab.pab_rule_ids[i] == pab) return p->pab.pab_rule_texts[i];
  }
  return nullptr;
}

// ---------------------------------------------------------------------------
// Closing.

// The reference is dropped: behind a table end (over definitions, breaks,
// formula references, named styles and ignore runs) and followed by an
// empty text record and a paragraph break.
const RTRecordNode* DroppedReference(const RTRecordNode* reference) {
  const RTRecordNode* n = reference->prev;
  while (n != nullptr && (n->signature == SIG_CD_PABFORMREF || n->signature == SIG_CD_STYLENAME ||
                          n->signature == SIG_CD_PABDEFINITION || n->signature == SIG_CD_PARAGRAPH ||
                          n->signature == SIG_CD_LARGE_PARAGRAPH)) {
    n = n->prev;
  }
  if (n == nullptr || !IsTableEnd(n->signature)) {
    return nullptr;
  }
  const RTRecordNode* text = reference->next;
  if (text == nullptr || text->signature != SIG_CD_TEXT || text->length != kTextHeaderSize ||
      text->next == nullptr || text->next->signature != SIG_CD_PARAGRAPH) {
    return nullptr;
  }
  return text;
}

// Closes lists from the innermost outwards until the list the paragraph
// belongs to by indentation (that of def) is on top, never past an open
// table cell.
void Unwind(XMLProperties* p, const RTRecordNode* def) {
  for (;;) {
    bool closed = false;
    if (IsElementOpenBeforeAny(p, "</ul>", "</ol>", "</td>", "</th>")) {
      closed = Close(p, "</ul>");
    } else if (IsElementOpenBeforeAny(p, "</ol>", "</ul>", "</td>", "</th>")) {
      closed = Close(p, "</ol>");
    }
    if (!closed) return;
    Lower(p);
    if (p->blocks.list_depth == 0) return;
    const RTRecordNode* top = Top(p);
    if (def != nullptr && top != nullptr && Fllm(top) <= Fllm(def)) return;
  }
}

// ---------------------------------------------------------------------------
// The marker font: the item's first text run, repeated in its style.

// Room for a face name (at most 64 bytes) in HTML form, each byte of it a
// reference of up to eight.
constexpr size_t kFaceHtmlSize = 64 * 8 + 1;

void AddMarkerFont(XMLProperties* p, StartTag& tag, const RTRecordNode* reference) {
  DWORD font = 0;
  bool have_font = false;
  const RTRecordNode* text = nullptr;
  for (const RTRecordNode* n = reference->next; n != nullptr; n = n->next) {
    if (n->signature == SIG_CD_TEXTEFFECT) {
      font = RecordFont(n);
      have_font = true;
    } else if (IsText(n->signature)) {
      text = n;
      break;
    }
  }
  if (text == nullptr) return;
  if (!have_font) font = RecordFont(text);
  const RTRecordNode* colour = text->next != nullptr && text->next->signature == SIG_CD_COLOR &&
                                       text->next->length >= kTextColourLength
                                   ? text->next
                                   : nullptr;
  const DWORD base = p->stream.base_font;
  const bool forced = p->force_font_face || p->force_font_size || p->force_font_colour;
  const bool rtl_text = text->signature == SIG_CD_BIDI_TEXT;
  if (colour == nullptr && !forced && FontFace(font) == FontFace(base) &&
      FontAttributes(font) == FontAttributes(base) && FontColour(font) == FontColour(base) &&
      FontSize(font) == FontSize(base)) {
    return;
  }
  if (colour == nullptr && IsElementOpen(p, "</span>", 0) && font == p->stream.previous_font &&
      !rtl_text && !p->pab.force_direction) {
    return;
  }
  const unsigned size = FontSize(font);
  const bool relative = RenderOptionOn(p, ropt::RelativePtSize);
  if (p->force_font_size || size != FontSize(base) || relative) {
    if (relative && RenderOptionOn(p, ropt::RelativePtSizePercent)) {
      tag.StyleFormat("font-size: %ld%%; ", static_cast<long>(size) * 100 / 10);
    } else if (relative) {
      tag.StyleFormat("font-size: %3.1fem; ", size / 10.0);
    } else {
      tag.StyleFormat("font-size: %dpt; ", static_cast<int>(size));
    }
  }
  const WORD colour_flags =
      colour != nullptr
          ? BoundedView(colour).Word(layout::CDCOLOR::kColorAt + layout::COLOR_VALUE::kFlagsAt)
          : 0;
  if ((colour_flags & kColorFlagHighlights) != 0) {
    const bool rgba = (p->css3_features & kCss3Rgba) != 0;
    tag.Style("background: ");
    if ((colour_flags & kColorFlagHighlightYellow) != 0) {
      tag.Style(rgba ? "rgba(255,255,194,0.7);" : "#ffffc2;");
    } else if ((colour_flags & kColorFlagHighlightPink) != 0) {
      tag.Style(rgba ? "rgba(255,224,230,0.7);" : "#ffe0e6;");
    } else {
      tag.Style(rgba ? "rgba(224,255,255,0.7);" : "#e0ffff;");
    }
  }
  if (p->force_font_colour || FontColour(font) != FontColour(base)) {
    tag.Style("color: ");
    const auto* rgb = colour != nullptr
                          ? reinterpret_cast<const BYTE*>(colour->data) +
                                layout::CDCOLOR::kColorAt + layout::COLOR_VALUE::kComponent1At
                          : nullptr;
    if (rgb != nullptr && (colour_flags & kColorFlagRgb) != 0 &&
        (FontColour(font) == 0 || rgb[0] + rgb[1] + rgb[2] != 0)) {
      tag.StyleFormat("rgb(%d,%d,%d)", rgb[0], rgb[1], rgb[2]);
    } else {
      char text_colour[kColorTextSize] = {};
      ColorToText(FontColour(font), text_colour, kColorTextName);
      tag.Style(text_colour);
    }
    tag.Style("; ");
  }
  const BYTE attributes = FontAttributes(font);
  if (attributes != FontAttributes(base)) {
    if ((attributes & kFontUnderline) != 0 && (attributes & kFontStrike) != 0) {
      tag.Style("text-decoration: underline line-through; ");
    } else if ((attributes & kFontUnderline) != 0) {
      tag.Style("text-decoration: underline; ");
    } else if ((attributes & kFontStrike) != 0) {
      tag.Style("text-decoration: line-through; ");
    }
  }
  if ((p->force_font_face || FontFace(font) != FontFace(base)) &&
      !RenderOptionOn(p, ropt::SuppressFontFaces)) {
    short symbol = 0;
    const char* face = FontFaceName(p, FontFace(font), &symbol);
    p->blocks.symbol_font_kind = static_cast<WORD>(symbol);
    tag.Style("font-family: ");
    // The face name as HTML text ("&quot;" for a quote: the style's own
    // quote never stands in it).
    char face_html[kFaceHtmlSize];
    face_html[0] = '\0';
    FormatTextAsHtml(p, face, static_cast<DWORD>(std::strlen(face)), face_html, sizeof face_html, 1,
                     0, 0, 0, 0, 0, 0);
    tag.Style(face_html);
    tag.Style("; ");
  }
  if (rtl_text || p->blocks.rtl_paragraph) {
    tag.Style("direction: rtl;");
    p->pab.force_direction = 1;
  } else if (p->pab.force_direction) {
    tag.Style("direction: ltr;");
  }
}

// ---------------------------------------------------------------------------
// The list item.

// Closes one level of the list stack: its list, and the item of the list
// it was opened in.
void CloseLevel(XMLProperties* p, const RTRecordNode* list) {
  if (!Close(p, IsNumbered(list) ? "</ol>" : "</ul>")) return;
  if (p->blocks.list_depth > 0 && IsElementOpen(p, "</li>", 1) && !Close(p, "</li>")) return;
  Lower(p);
}

// True when a new list is to be opened for this list paragraph. A paragraph
// that continues the open list (same style, or same indent and kind) only
// closes the open item; one at a shallower indent first closes the lists
// nested deeper than the one it belongs to.
bool NeedsNewList(XMLProperties* p, const RTRecordNode* reference, WORD pab,
                  const RTRecordNode* def) {
  const RTRecordNode* top = Top(p);
  if (p->blocks.list_depth > 0 && (top == nullptr || PabOf(p, top) == pab)) {
    if (!TableOrGraphicFirst(reference)) Close(p, "</li>");
    return false;
  }
  if (p->blocks.list_depth == 0) return true;
  const bool same_kind = IsNumbered(top) == IsNumbered(def);
  bool climbing = Fllm(def) < Fllm(top) || (Fllm(def) == Fllm(top) && same_kind);
  if (Fllm(top) == Fllm(def) && same_kind) {
    Close(p, "</li>");
    return false;
  }
  int found = -1;
  for (int i = p->blocks.list_depth - 1; i >= 0; --i) {
    const RTRecordNode* list = p->blocks.list_stack[i];
    if (list != nullptr && (PabOf(p, list) == pab || Fllm(list) <= Fllm(def))) {
      found = i;
      break;
    }
  }
  if (found < 0) return !climbing;
  for (int i = p->blocks.list_depth - 1; i >= found; --i) {
    const RTRecordNode* list = p->blocks.list_stack[i];
    if (i == found) {
      if (list != nullptr && (PabOf(p, list) == pab ||
                              (Fllm(list) == Fllm(def) && IsNumbered(list) && IsNumbered(def)))) {
        break;
      }
      if (!climbing) return true;
      climbing = false;
    }
    CloseLevel(p, list);
  }
  if (p->blocks.list_depth == 0) return true;
  return !climbing;
}

// The line-spacing and paragraph-spacing declarations of an item.
void AddSpacing(XMLProperties* p, StartTag& tag, const RTRecordNode* def) {
  const WORD line = BoundedView(def).Word(kLineSpacingAt);
  if (line == 2) {
    tag.Style("line-height: 200%; ");
  } else if (line != 0) {
    tag.Style("line-height: 150%; ");
  }
  const bool p_tags = RenderOptionOn(p, ropt::UsePTags);
  const WORD above = BoundedView(def).Word(kSpacingAboveAt);
  if (above == 2) {
    tag.Style("margin-top: 1em; ");
  } else if (above != 0) {
    tag.Style("margin-top: 0.5em; ");
  } else if (p_tags) {
    tag.Style("margin-top: 0em; ");
  }
  const WORD below = BoundedView(def).Word(kSpacingBelowAt);
  if (below == 2) {
    tag.Style("margin-bottom: 1em; ");
  } else if (below != 0) {
    tag.Style("margin-bottom: 0.5em; ");
  } else if (p_tags) {
    tag.Style("margin-bottom: 0em; ");
  }
}

void OpenList(XMLProperties* p, const RTRecordNode* reference, WORD pab, const RTRecordNode* def,
              const char* class_text) {
  const bool numbered = IsNumbered(def);
  StartTag list(p, numbered ? "ol" : "ul", reference);
  AddType(p, list, ListType(ListStyleType(class_text), numbered));
  if (RenderOptionOn(p, ropt::StandardFontTags)) {
    // The type alone.
  } else if (!RenderOptionOn(p, ropt::MoveStylesInline)) {
    // The class of the style sheet; a style only when it holds a
    // declaration.
    list.AttributeFormat("class", '"', "pabid%u", static_cast<unsigned>(pab));
    list.StyleForm('"');
    if (WriteListOpening(p, list, reference, class_text) != 0) {
      const bool framed = p->stream.table_level > 0 || p->stream.layer_depth > 0;
      list.Style(framed ? "margin-left: 0.0in; padding-left: 0.25in; " : "padding-left: 0.25in; ");
      if (class_text != nullptr) list.Style(class_text);
    }
    AddLineHeight(p, list, reference, false);
  } else {
    // The declarations inline, in the template's braces: the style is
    // written even when it holds none.
    list.StyleForm('"', p->brace_open, p->brace_close);
    list.StyleAlways();
    WriteListOpening(p, list, reference, class_text);
    AddLineHeight(p, list, reference, false);
    if (class_text != nullptr) list.Style(class_text);
  }
  if (p->output_status == 0) list.Write();
  PushOpenElement(p, numbered ? "</ol>" : "</ul>");
  if (p->blocks.list_depth < kListStackSize - 1) {
    p->blocks.list_stack[p->blocks.list_depth++] = def;
  } else {
    p->blocks.list_stack[kListStackSize - 1] = def;
  }
}

void OpenItem(XMLProperties* p, const RTRecordNode* reference, const RTRecordNode* def,
              const char* class_text) {
  if (TableOrGraphicFirst(reference)) {
    // A table or graphic that begins the item goes into the item still
    // open; with none open it gets a plain one (an end tag without its
    // start tag would be owed otherwise).
    if (IsElementOpen(p, "</li>", 1)) return;
    Put(p, "<li>");
    PushOpenElement(p, "</li>");
    return;
  }
  StartTag item(p, "li", reference);
  item.StyleForm('"');
  const RTRecordNode* top = Top(p);
  if (!IsNumbered(def) && IsEmptyParagraph(reference)) {
    item.Style("list-style-type: none;");
  } else if (top != nullptr && Fllm(top) == Fllm(def) && IsList(top) && IsList(def)) {
    const char* type = ListStyleType(class_text);
    AddType(p, item, ItemType(type));
    if (!RenderOptionOn(p, ropt::StandardFontTags)) {
      // The declarations in the template's braces; with no braces and no
      // declaration there is no style.
      item.StyleForm('"', p->brace_open, p->brace_close);
      if (p->brace_open != nullptr && p->brace_open[0] != '\0') item.StyleAlways();
      if (type != nullptr) item.Style(type - (sizeof kListStyleType - 1));
      AddSpacing(p, item, def);
      AddMarkerFont(p, item, reference);
    }
  }
  if (p->output_status == 0) item.Write();
  PushOpenElement(p, "</li>");
}

}  // namespace

bool CloseListsBefore(XMLProperties* p, RTRecordNode* reference, WORD pab) {
  const RTRecordNode* next = reference->next;
  if (next != nullptr && IsElementOpen(p, "</li>", 1) &&
      (next->signature == SIG_CD_TABLEBEGIN || next->signature == SIG_CD_PRETABLEBEGIN ||
       (next->signature == SIG_CD_BEGIN && EnclosedSignature(next) == SIG_CD_PRETABLEBEGIN))) {
    // A table inside a list item stays in the open item.
    WORD index = 0;
    const RTRecordNode* in_force = DefinitionBefore(p, reference, pab, &index);
    if (IsList(in_force)) return false;
  }
  // A list open outside the table cell being written is not this
  // paragraph's to close: closing it would end the table with it.
  const bool ordered = IsElementOpenBeforeAny(p, "</ol>", "</ul>", "</td>", "</th>") != 0;
  const bool unordered = !ordered && IsElementOpenBeforeAny(p, "</ul>", "</ol>", "</td>", "</th>") != 0;
  if (!ordered && !unordered) return false;
  if (const RTRecordNode* empty = DroppedReference(reference)) {
    p->current_node = const_cast<RTRecordNode*>(empty);
    return true;
  }
  const RTRecordNode* def = FindPabDefinition(p, pab);
  const bool changed = p->blocks.last_pab_id != pab;
  if (ordered) {
    if (def == nullptr && Close(p, "</ol>")) Lower(p);
    if (!changed) return false;
    if (def == nullptr) {
      Unwind(p, nullptr);
    } else if (p->blocks.list_depth > 0) {
      const RTRecordNode* top = Top(p);
      if (top != nullptr && Fllm(top) == Fllm(def) && IsList(top) && IsList(def)) {
        Close(p, "</li>");
      }
    }
    return false;
  }
  if (!changed) return false;
  const RTRecordNode* top = Top(p);
  if (p->blocks.list_depth > 0 && def != nullptr && top != nullptr && Fllm(top) <= Fllm(def)) {
    return false;
  }
  Unwind(p, def);
  return false;
}

void OpenListItem(XMLProperties* p, const RTRecordNode* reference, WORD pab) {
  const RTRecordNode* def = FindListPab(p, pab);
  if (def == nullptr) return;
  const char* class_text = ClassText(p, pab);
  if (NeedsNewList(p, reference, pab, def)) OpenList(p, reference, pab, def, class_text);
  OpenItem(p, reference, def, class_text);
  MoveCursorToEnd(p);
}

STATUS WriteListOpening(XMLProperties* p, StartTag& tag, const RTRecordNode* reference,
                        const char* class_text) {
  if (reference == nullptr) return kStatusBadArgument;
  const bool has_padding = class_text != nullptr && std::strstr(class_text, "padding-left") != nullptr;
  const bool has_margin = class_text != nullptr && std::strstr(class_text, "margin-left") != nullptr;
  if (has_padding && has_margin) return 0;
  const WORD own_id = BoundedView(reference).Word(kReferenceIdAt);
  const RTRecordNode* def = DefinitionBefore(p, reference, own_id, nullptr, false);
  if (!IsList(def)) return kStatusBadArgument;
  tag.Style("margin-top:0;margin-bottom:0;");
  const unsigned a = LeftMargin(def);
  // Nested: an earlier list paragraph of this run stands less indented.
  bool nested = false;
  unsigned d = 0;
  for (const RTRecordNode* n = reference->prev; n != nullptr; n = n->prev) {
    if (n->signature != SIG_CD_PABREFERENCE) continue;
    const RTRecordNode* earlier =
        DefinitionBefore(p, n, BoundedView(n).Word(kReferenceIdAt), nullptr, false);
    if (!IsList(earlier)) break;
    const unsigned e = LeftMargin(earlier);
    if (e < a) {
      nested = true;
      d = a - e;
      break;
    }
  }
  if (!nested) d = BoundedView(def).Word(kLeftMarginOffsetAt);
  const WORD first_offset = BoundedView(def).Word(kFirstLineOffsetAt);
  const bool framed = p->stream.table_level > 0 || p->stream.layer_depth > 0 || nested;
  const bool hanging_first = Fllm(def) == first_offset && first_offset >= kTwipsPerInch;
  double margin = kDefaultListMargin;
  if (framed && !hanging_first) {
    if (d >= kQuarterInch) margin = static_cast<double>(d) / kTwipsPerInch;
  } else if (d >= kInchAndQuarter) {
    margin = static_cast<double>(d - kTwipsPerInch) / kTwipsPerInch;
  }
  if (!has_padding) tag.StyleFormat("padding-left: %4.2fin; ", 0.0);
  if (!has_margin) tag.StyleFormat("margin-left: %4.2fin; ", margin);
  return 0;
}

}  // namespace qv
