// RenderLayoutField: the choices of a keyword record as disabled inputs or
// options.
#include <cstdio>
#include <cstring>

#include "core/status_codes.h"
#include "platform/task.h"
#include "records/layouts.h"
#include "records/signatures.h"
#include "render/element.h"
#include "render/fields/controls_as_text.h"
#include "render/fields/layout.h"
#include "render/open_elements.h"
#include "render/paragraphs.h"
#include "render/render_output.h"
#include "render/start_tag.h"
#include "render/stream.h"
#include "render/text_runs.h"
#include "render/text_writers.h"

namespace qv {
namespace {

// Keyword record: the font at 4, the number of choices at 8, the flags at
// 10, one state character per choice from 12, the lengths of the choice
// texts from 14 + n, the texts from 14 + 3n.
constexpr WORD kRadio = 0x0001;
constexpr WORD kColumnsMask = 0x000E;
constexpr WORD kFrameMask = 0x0030;
constexpr WORD kFrameGrey = 0x00;
constexpr WORD kFrameNoBorder = 0x20;
// Placeholder record: width at 12, height at 14, in twips.
constexpr DWORD kPlaceholderInset = 60;  // twips the choices keep off the box's height
constexpr DWORD kSelectRowTwips = 360;
constexpr double kTwipsPerInch = 1440.0;
constexpr double kPixelsPerInch = 96.0;
constexpr DWORD kColourSize = 8;

int Pixels(DWORD twips) { return static_cast<int>(twips / kTwipsPerInch * kPixelsPerInch); }

const BYTE* ColourRecord(const RTRecordNode* n, WORD sig) {
  return n != nullptr && n->signature == sig && n->data != nullptr && n->length >= kColourSize
             ? reinterpret_cast<const BYTE*>(n->data)
             : nullptr;
}
bool Blank(char c) { return c == ' '; }

// A choice text split at its first bar into the label and the value.
struct Choice {
  const char* label;
  DWORD label_length;
  const char* value;
  DWORD value_length;
};
Choice Split(const char* text, DWORD length) {
  Choice c{text, length, text, length};
  const void* bar_at = std::memchr(text, '|', length);
  if (bar_at == nullptr) {
    while (c.label_length > 0 && Blank(text[c.label_length - 1])) --c.label_length;
    DWORD lead = 0;
    while (lead < length && Blank(text[lead])) ++lead;
    if (lead < length) {
      c.value = text + lead;
      c.value_length = length - lead;
    }
    return c;
  }
  const DWORD bar = static_cast<DWORD>(static_cast<const char*>(bar_at) - text);
  DWORD label = bar;
  while (label > 0 && Blank(text[label - 1])) --label;
  if (label > 0) c.label_length = label;
  DWORD lead = bar + 1;
  while (lead < length && Blank(text[lead])) ++lead;
  if (lead < length) {
    c.value = text + lead;
    c.value_length = length - lead;
  }
  return c;
}

void Escaped(XMLProperties* p, const char* text, DWORD length) {
  if (length > 0) WriteTextAsHtml(p, text, length, 1, 0, 0, 0, 0);
}

// A choice's value attribute: its text of the note as HTML text.
void ValueAttribute(StartTag& tag, const char* text, DWORD length) {
  tag.OpenAttribute("value", '"');
  tag.ValueText(text, length, 1, 0);
  tag.CloseAttribute();
}

// The Domino class of a form control under OpenFormElement=.
void FieldClass(const XMLProperties* p, StartTag& tag) {
  if (RenderOptionOn(p, ropt::OpenFormElement)) tag.Attribute("class", "domino-field", '"');
}

}  // namespace

STATUS RenderLayoutField(XMLProperties* p, const RTRecordNode* keyword, int mode, int style) {
  if (p == nullptr) return kStatusGenericFailure;
  MoveCursorToEnd(p);
  const RTRecordNode* k = keyword != nullptr ? keyword : p->current_node;
  if (k == nullptr) return kStatusGenericFailure;
  const bool given = keyword != nullptr;

  // The placeholder that sizes the choices; without one the choices stand
  // alone in a frame of their own.
  const RTRecordNode* placeholder = nullptr;
  bool standalone = true;
  if (k->next != nullptr && k->next->signature == SIG_CD_PLACEHOLDER) {
    placeholder = k->next;
    standalone = false;
  } else if (k->prev != nullptr && k->prev->signature == SIG_CD_V4HOTSPOTBEGIN) {
    standalone = false;
    for (const RTRecordNode* n = k->next; InRun(p, n) && !IsHotspotEnd(n->signature); n = n->next) {
      if (n->signature == SIG_CD_PLACEHOLDER) {
        placeholder = n;
        break;
      }
    }
  }
  const DWORD box_width = PlaceholderView(placeholder).width();
  const DWORD box_height = PlaceholderView(placeholder).height();
  const DWORD inner_height = box_height > kPlaceholderInset ? box_height - kPlaceholderInset : 0;

  // Colours of the labels.
  const BYTE* colour = nullptr;
  const BYTE* button = nullptr;
  const RTRecordNode* next = k->next;
  if (next != nullptr && next->signature == SIG_CD_BEGIN && IsText(EnclosedSignature(next))) {
    for (const RTRecordNode* n = next->next; InRun(p, n) && n->signature != SIG_CD_END; n = n->next) {
      if (const BYTE* c = ColourRecord(n, SIG_CD_COLOR)) colour = c;
      if (const BYTE* c = ColourRecord(n, SIG_CD_BACKGROUNDCOLOR)) button = c;
    }
  } else if (next != nullptr) {
    colour = ColourRecord(next, SIG_CD_COLOR);
    button = ColourRecord(next, SIG_CD_BACKGROUNDCOLOR);
    if (button == nullptr) button = ColourRecord(next->next, SIG_CD_BACKGROUNDCOLOR);
  }

  // The choice list, bounded by the record.
  const DWORD font = KeywordView(k).font_id();
  DWORD count = KeywordView(k).keywords();
  const WORD flags = KeywordView(k).flags();
  const BYTE* data = reinterpret_cast<const BYTE*>(k->data);
  const DWORD length = k->data != nullptr ? k->length : 0;
  if (count > 0 && layout::CDKEYWORD::kSize + 2 + 3 * count > length) {
    TaskLogMessage("RenderLayoutField: the keyword record at record %lu claims %lu choices in %lu "
                   "bytes; its choices are left out",
                   0, static_cast<unsigned long>(k->recordNumber), static_cast<unsigned long>(count),
                   static_cast<unsigned long>(length));
    CountLeftOut(p, SignatureKind(SIG_CD_KEYWORD), k);
    count = 0;
  }

  // Options go into a select list and inputs into a fieldset, whatever the
  // flags ask: a select list holds nothing but options.
  const bool options = !standalone && given && (style != 2 || mode == 2);
  // As text (an EPUB page): the wrapper is a framed span, each input the
  // mark of its choice or its value in a frame, each label a span.
  const bool as_text = ControlsAsText(p);
  const char* wrapper = as_text ? "span" : options ? "select" : "fieldset";
  const char* label = as_text ? "<span>" : "<label>";
  const char* label_end = as_text ? "</span>" : "</label>";
  const bool several = mode == 2 && placeholder != nullptr && options;
  const bool wrapped = count != 0 && (mode == 1 || mode == 2);
  if (wrapped) {
    // The wrapper's style comes first.
    StartTag tag(p, wrapper, k);
    tag.StyleForm('"');
    tag.StyleHere();
    if (several && as_text) {
      tag.StyleFormat("display:inline-block;width:%dpx;", Pixels(box_width));
    } else if (several) {
      tag.StyleFormat("display:inline-block;width:%dpx;", Pixels(box_width));
      tag.AttributeFormat("size", '"', "%d",
                          static_cast<int>((box_height + kPlaceholderInset) / kSelectRowTwips));
      tag.Attribute("disabled", "disabled", '"');
      tag.Attribute("multiple", "multiple", '"');
    } else {
      if (placeholder != nullptr) {
        tag.StyleFormat("display:inline-block;width:%dpx;height:%dpx;", Pixels(box_width),
                        Pixels(inner_height));
      } else {
        tag.Style("display:inline-block;");
      }
      if (!as_text) tag.Attribute("disabled", "disabled", '"');
    }
    if (as_text) tag.Style(kControlFrameStyle);
    FieldClass(p, tag);
    tag.Write();
  }

  const DWORD columns = static_cast<DWORD>(((flags & kColumnsMask) >> 1) + 1);
  DWORD row = 0;
  bool frame = false;
  bool label_open = false;
  DWORD options_written = 0;
  DWORD text_at = layout::CDKEYWORD::kSize + 2 + 3 * count;
  for (DWORD i = 0; i < count && p->output_status == 0; ++i) {
    const DWORD choice_length = BoundedView(k).Word(layout::CDKEYWORD::kSize + 2 + count + 2 * i);
    if (text_at + choice_length > length) {
      TaskLogMessage("RenderLayoutField: the choices of the keyword record at record %lu run past "
                     "its end; the rest is left out",
                     0, static_cast<unsigned long>(k->recordNumber));
      CountLeftOut(p, SignatureKind(SIG_CD_KEYWORD), k);
      break;
    }
    const char* text = reinterpret_cast<const char*>(data) + text_at;
    text_at += choice_length;
    const bool chosen = data[layout::CDKEYWORD::kSize + i] == '1';
    if (choice_length == 0) continue;
    const Choice c = Split(text, choice_length);
    bool label_follows = true;
    if (standalone) {
      if (!frame) {
        const WORD frame_style = flags & kFrameMask;
        StartTag tag(p, "div", k);
        tag.StyleForm('"');
        tag.StyleFormat("display:inline-block;vertical-align:text-top;%s;position:relative;"
                        "text-indent:0;top:auto;left:auto;width:auto;padding:2px;%s",
                        frame_style == kFrameGrey ? "background:#f0f0f0" : "background:transparent",
                        frame_style == kFrameNoBorder ? "border:none" : "border:1px solid #a0a0a0");
        tag.Write();
        frame = true;
      } else if (row != 0 && row >= columns) {
        WriteLineBreak(p, 0, 0);
        row = 0;
      }
      OutText(p, label);
      if (as_text) {
        WriteChoiceMark(p, (flags & kRadio) != 0, chosen);
      } else {
        StartTag tag(p, "input", k);
        tag.SetEmptyEnd(StartTag::EmptyEnd::kXml);
        tag.Attribute("disabled", "disabled", '"');
        FieldClass(p, tag);
        tag.Attribute("type", (flags & kRadio) ? "radio" : "checkbox", '"');
        tag.AttributeFormat("name", '"', "grp%lu", static_cast<unsigned long>(k->recordNumber));
        ValueAttribute(tag, c.value, c.value_length);
        if (chosen) tag.Attribute("checked", "checked", '"');
        tag.Write(true);
      }
      label_open = true;
    } else if (options) {
      if (style != 2 && !chosen) continue;
      if (as_text) {
        // One choice a line; a list that shows every choice marks the
        // chosen ones.
        if (options_written++ > 0) OutText(p, "<br />");
        if (style == 2) WriteChoiceMark(p, !several, chosen);
        Escaped(p, c.label, c.label_length);
      } else {
        StartTag tag(p, "option", k);
        if (chosen) tag.Attribute("selected", "selected", '"');
        ValueAttribute(tag, c.value, c.value_length);
        tag.Write();
        Escaped(p, c.label, c.label_length);
        OutText(p, "</option>");
      }
      label_follows = false;
    } else {
      // Disabled inputs: the chosen choices as texts (the stream's keyword
      // record), or every choice as a check box (a layout field).
      const bool text_input = !given;
      if (text_input && !chosen) continue;
      if (row != 0 && row >= columns) {
        WriteLineBreak(p, 0, 0);
        row = 0;
      }
      OutText(p, label);
      if (as_text && text_input) {
        // The value in a frame of the input's size.
        StartTag tag(p, "span", k);
        tag.StyleForm('"');
        tag.Style("display:inline-block;");
        tag.Style(kControlFrameStyle);
        if (placeholder != nullptr) {
          tag.StyleFormat("width:%dpx;height:%dpx;", Pixels(box_width), Pixels(inner_height));
        }
        tag.Write();
        Escaped(p, c.value, c.value_length);
        OutText(p, "</span>");
      } else if (as_text) {
        WriteChoiceMark(p, false, chosen);
      } else {
        StartTag tag(p, "input", k);
        tag.SetEmptyEnd(StartTag::EmptyEnd::kXml);
        tag.Attribute("disabled", "disabled", '"');
        FieldClass(p, tag);
        tag.Attribute("type", text_input ? "text" : "checkbox", '"');
        tag.AttributeFormat("name", '"', "option%lu", static_cast<unsigned long>(i + 1));
        ValueAttribute(tag, c.value, c.value_length);
        if (!text_input && chosen) tag.Attribute("checked", "checked", '"');
        if (placeholder != nullptr) {
          tag.StyleForm('"');
          tag.StyleFormat("width:%dpx;height:%dpx;", Pixels(box_width), Pixels(inner_height));
        }
        tag.Write(true);
      }
      label_open = true;
    }
    ++row;
    if (label_follows) {
      const DWORD depth = OpenElementDepth(p);
      WriteFontTags(p, {.font = font, .colour = colour, .button_colour = button});
      Escaped(p, c.label, c.label_length);
      if (style != 0) {
        CloseOpenElementsDownTo(p, depth);
        OutText(p, label_end);
        label_open = false;
      }
      if (style == 2 && count > 1 && i + 1 < count) {
        OutText(p, "<br />");
        row = 0;
      }
      CloseOpenElementsDownTo(p, depth);
    }
    if (label_open) {
      OutText(p, label_end);
      label_open = false;
    }
  }
  if (frame) OutText(p, "</div>");
  if (wrapped) OutFormat(p, "</%s>", wrapper);
  p->stream.break_suppressed = 0;
  return 0;
}

// A keyword record outside a layout region: its field as the renderer
// shows it in running text.
Next KeywordArm(ElementCall& c) {
  XMLProperties* p = c.p;
  RTRecordNode* node = p->current_node;
  RenderLayoutField(p, nullptr, 0, 0);
  p->current_node = node->next;
  return Next::kGoOn;
}

}  // namespace qv
