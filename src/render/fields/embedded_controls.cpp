// ProcessXMLEmbeddedCtl: an embedded control as a disabled, read-only form
// field; and the placeholder box style it shares with embedded views.
#include <cctype>
#include <cstdio>
#include <cstring>

#include "core/errhook.h"
#include "core/optstring.h"
#include "options/colors.h"
#include "records/layouts.h"
#include "records/signatures.h"
#include "render/fields/embedded.h"
#include "render/fields/controls_as_text.h"
#include "render/fields/embedded_box.h"
#include "render/fields/layout.h"
#include "render/render_output.h"
#include "render/start_tag.h"
#include "render/text_writers.h"

namespace qv {
namespace {

// Embedded-control records (0xFFF7): the style and the type are read
// through EmbeddedCtlView.
constexpr DWORD kStyleMultiLine = 0x1;
constexpr DWORD kStylePassword = 0x4;
// Control types.
constexpr WORD kControlEdit = 0;
constexpr WORD kControlList = 1;
constexpr WORD kControlCombo = 2;
constexpr WORD kControlDateTime = 3;
constexpr WORD kControlTimeZone = 6;
constexpr WORD kControlColour = 7;
// A text record's header; a colour control's text holds two characters
// before its six hexadecimal digits.
constexpr DWORD kColourDigitsAt = layout::CDTEXT::kSize + 2;
constexpr DWORD kColourTextLength = 16;
constexpr DWORD kZoneTextLimit = 100;
constexpr DWORD kZoneOptionLimit = 32;

bool EndsControl(WORD sig) { return IsHotspotEnd(sig) || IsTableCell(sig) || IsTableEnd(sig); }

// The records of a control's hotspot that its markup is made of.
struct ControlRecords {
  const RTRecordNode* control = nullptr;
  const RTRecordNode* keyword = nullptr;
  const RTRecordNode* placeholder = nullptr;
  const RTRecordNode* text = nullptr;  // the last text record before the control record
  const RTRecordNode* first = nullptr;  // the hotspot's first record
};

// The characters of a text record (none for a record of its header alone).
DWORD TextOf(const RTRecordNode* n, const char** text) {
  *text = "";
  if (n == nullptr || n->data == nullptr || n->length <= layout::CDTEXT::kSize) return 0;
  *text = n->data + layout::CDTEXT::kSize;
  return n->length - layout::CDTEXT::kSize;
}

// Writes the text through the text writer with every line end as "&#10;"
// (a text area keeps its lines; markup inside it would show as text).
void WriteLines(XMLProperties* p, const char* text, DWORD length) {
  DWORD run = 0;
  for (DWORD i = 0; i < length; ++i) {
    const char c = text[i];
    if (c != '\0' && c != '\r' && c != '\n') continue;
    WriteTextAsHtml(p, text + run, i - run, 0, 0, 0, 0, 0);
    OutText(p, "&#10;");
    if (c == '\r' && i + 1 < length && text[i + 1] == '\n') ++i;
    run = i + 1;
  }
  WriteTextAsHtml(p, text + run, length - run, 0, 0, 0, 0, 0);
}

// One value attribute holding the texts of the hotspot's text records in
// record order; nothing when they hold no characters.
void WriteValue(XMLProperties* p, StartTag& tag, const RTRecordNode* first) {
  bool open = false;
  for (const RTRecordNode* n = first; InRun(p, n) && !EndsControl(n->signature); n = n->next) {
    const char* text = nullptr;
    const DWORD length = IsText(n->signature) ? TextOf(n, &text) : 0;
    if (length == 0) continue;
    if (!open) tag.OpenAttribute("value", '"');
    open = true;
    tag.ValueText(text, length, 1, 0);
  }
  if (open) tag.CloseAttribute();
}

// The size style of a colour or time-zone field: the placeholder's width
// and its height less 60 twips in pixels, else a default width; then the
// field's tag is written. As text (an EPUB page) the tag is a framed span
// the caller fills and ends.
void WriteSizedField(XMLProperties* p, StartTag& tag, const RTRecordNode* placeholder,
                     const char* tail) {
  tag.StyleForm('"');
  if (placeholder == nullptr) {
    tag.StyleFormat("width:96px;%s", tail);
  } else {
    const BoxSize size = PlaceholderSize(placeholder);
    const DWORD height =
        size.height > kFieldHeightAllowance ? size.height - kFieldHeightAllowance : 0;
    tag.StyleFormat("width:%lupx;height:%lupx;%s", static_cast<unsigned long>(TwipsToPixels(size.width)),
                    static_cast<unsigned long>(TwipsToPixels(height)), tail);
  }
  if (!ControlsAsText(p)) {
    tag.Write(true);
    return;
  }
  tag.Style("display:inline-block;");
  tag.Style(kControlFrameStyle);
  tag.Write();
}

// An embedded control's form control: disabled (a text area read-only),
// with the Domino class under OpenFormElement=, ending " />" in every markup.
void ControlTag(StartTag& tag, const char* type) {
  tag.SetEmptyEnd(StartTag::EmptyEnd::kXml);
  if (type == nullptr) {
    tag.Attribute("readonly", "readonly", '"');
  } else {
    tag.Attribute("type", type, '"');
    tag.Attribute("disabled", "disabled", '"');
  }
}
void ControlClass(XMLProperties* p, StartTag& tag) {
  if (RenderOptionOn(p, ropt::OpenFormElement)) tag.Attribute("class", "domino-field", '"');
}

// A colour field: "#" and the six hexadecimal digits of the text; a text
// whose six characters are not all hexadecimal digits gives no value.
STATUS ColourField(XMLProperties* p, const ControlRecords& r) {
  if (r.text == nullptr || r.text->length < kColourTextLength) return kControlNotRendered;
  const char* digits = r.text->data + kColourDigitsAt;
  bool hex = true;
  for (int i = 0; i < 6; ++i) hex = hex && std::isxdigit(static_cast<unsigned char>(digits[i]));
  const bool as_text = ControlsAsText(p);
  StartTag tag(p, as_text ? "span" : "input", r.control);
  char shown[8] = {};
  if (as_text) {
    if (hex) std::snprintf(shown, sizeof shown, "#%.6s", digits);
  } else {
    ControlTag(tag, "color");
    if (hex) tag.AttributeFormat("value", '"', "#%.6s", digits);
  }
  ControlClass(p, tag);
  WriteSizedField(p, tag, r.placeholder, "padding:0;");
  if (as_text) {
    OutText(p, shown);
    OutText(p, "</span>");
  }
  return 0;
}

// A time-zone field: the zone of the text's "Z=" option as "GMT+hh:mm",
// else the text itself.
STATUS TimeZoneField(XMLProperties* p, const ControlRecords& r) {
  if (r.text == nullptr || r.text->length < layout::CDTEXT::kSize) return kControlNotRendered;
  const char* stored = nullptr;
  DWORD length = TextOf(r.text, &stored);
  if (length > kZoneTextLimit) length = kZoneTextLimit;
  char text[kZoneTextLimit + 1];
  std::memcpy(text, stored, length);
  text[length] = '\0';
  char zone[kZoneOptionLimit + 1] = {};
  char shown[kZoneOptionLimit] = {};
  // As text (an EPUB page): the zone, or the text, in a framed span.
  const bool as_text = ControlsAsText(p);
  StartTag tag(p, as_text ? "span" : "input", r.control);
  if (!as_text) ControlTag(tag, "text");
  if (GetOptionText(text, "Z=", zone, kZoneOptionLimit) != 0) {
    char* dollar = std::strchr(zone, '$');
    if (dollar != nullptr) *dollar = '\0';
    const char* d = zone;
    if (*d == '-' || *d == '+') ++d;
    // Only the digits of the zone are written.
    size_t n = 0;
    while (std::isdigit(static_cast<unsigned char>(d[n]))) ++n;
    const char* sign = zone[0] == '-' ? "+" : "-";
    if (n == 1) {
      std::snprintf(shown, sizeof shown, "GMT%s0%.1s:00", sign, d);
    } else if (n == 2 || n == 3) {
      std::snprintf(shown, sizeof shown, "GMT%s%.*s:00", sign, static_cast<int>(n), d);
    } else if (n >= 4) {
      std::snprintf(shown, sizeof shown, "GMT%s%.2s:%.2s", sign, d + 2, d);
    } else {
      std::snprintf(shown, sizeof shown, "GMT");
    }
    if (!as_text) tag.Attribute("value", shown, '"');
  } else if (!as_text) {
    tag.OpenAttribute("value", '"');
    tag.ValueText(text, static_cast<DWORD>(std::strlen(text)), 1, 0);
    tag.CloseAttribute();
  }
  ControlClass(p, tag);
  WriteSizedField(p, tag, r.placeholder, "");
  if (as_text) {
    if (shown[0] != '\0') {
      OutText(p, shown);
    } else {
      WriteTextAsHtml(p, text, static_cast<DWORD>(std::strlen(text)), 1, 0, 0, 0, 0);
    }
    OutText(p, "</span>");
  }
  return 0;
}

}  // namespace

STATUS ProcessXMLEmbeddedCtl(XMLProperties* p, WORD datatype) {
  (void)datatype;
  if (p == nullptr || p->current_node == nullptr) return 0;
  const RTRecordNode* begin = p->current_node;
  const WORD hotspot_type = HotspotBeginView(begin).type();
  if ((begin->signature != SIG_CD_HOTSPOTBEGIN && begin->signature != SIG_CD_V4HOTSPOTBEGIN) ||
      (hotspot_type != 28 && hotspot_type != 35)) {
    return 0;
  }
  if (TraceEnabled(kTraceSteps)) EngineTrace(kTraceSteps, "ProcessXMLEmbeddedCtl - IN");
  ControlRecords r;
  r.first = begin->next;
  for (const RTRecordNode* n = begin->next; InRun(p, n) && !EndsControl(n->signature);
       n = n->next) {
    if (n->signature == SIG_CD_EMBEDDEDCTL) {
      r.control = n;
      break;
    }
    if (n->signature == SIG_CD_KEYWORD) r.keyword = n;
    if (n->signature == SIG_CD_PLACEHOLDER) r.placeholder = n;
    if (IsText(n->signature)) r.text = n;
  }
  // A control record too short to tell its type is incomplete.
  if (r.control == nullptr || r.control->length < layout::CDEMBEDDEDCTL::kCtlTypeAt + 2)
    return kControlNotRendered;
  const DWORD style = EmbeddedCtlView(r.control).ctl_style();
  const WORD type = EmbeddedCtlView(r.control).ctl_type();
  MoveCursorToEnd(p);
  bool area = false;
  const char* input_type = nullptr;
  switch (type) {
    case kControlList:
    case kControlCombo:
      // Choice lists are the keyword record's choices in a select list.
      if (r.keyword == nullptr) return kControlNotRendered;
      RenderLayoutField(p, r.keyword, type == kControlList ? 1 : 2,
                        type == kControlList ? 0 : ((style & kStyleMultiLine) ? 2 : 1));
      return 0;
    case kControlEdit:
      if (style & kStyleMultiLine) {
        area = true;
      } else {
        input_type = (style & kStylePassword) ? "password" : "text";
      }
      break;
    case kControlDateTime:
      if (r.keyword != nullptr) return kControlNotRendered;
      input_type = "text";
      break;
    case kControlColour:
      return ColourField(p, r);
    case kControlTimeZone:
      return TimeZoneField(p, r);
    default:
      return kControlNotRendered;
  }
  if (ControlsAsText(p)) {
    // As text (an EPUB page): the texts in a framed span, a text area's
    // lines as line breaks; a password shows no characters.
    StartTag tag(p, "span", r.control);
    ControlClass(p, tag);
    tag.StyleForm('"');
    if (r.placeholder != nullptr) WritePlaceholderStyle(p, tag, r.placeholder, nullptr);
    tag.Style("display:inline-block;");
    tag.Style(kControlFrameStyle);
    tag.Write();
    const bool password = !area && (style & kStylePassword) != 0;
    for (const RTRecordNode* n = r.first; !password && InRun(p, n) && !EndsControl(n->signature);
         n = n->next) {
      const char* text = nullptr;
      const DWORD length = IsText(n->signature) ? TextOf(n, &text) : 0;
      if (length > 0) WriteTextAsHtml(p, text, length, area ? 0 : 1, 0, 0, area ? 1 : 0, 0);
    }
    OutText(p, "</span>");
    return 0;
  }
  StartTag tag(p, area ? "textarea" : "input", r.control);
  ControlTag(tag, input_type);
  ControlClass(p, tag);
  if (area) {
    tag.Attribute("rows", "1", '"');
    tag.Attribute("cols", "60", '"');
  }
  // One style attribute (the last placeholder's) and, outside a text
  // area, one value attribute after it.
  if (r.placeholder != nullptr) WritePlaceholderStyle(p, tag, r.placeholder, nullptr);
  tag.StyleHere();
  if (!area) {
    WriteValue(p, tag, r.first);
    tag.Write(true);
  } else {
    tag.Write();
    for (const RTRecordNode* n = r.first; InRun(p, n) && !EndsControl(n->signature);
         n = n->next) {
      const char* text = nullptr;
      const DWORD length = IsText(n->signature) ? TextOf(n, &text) : 0;
      if (length > 0) WriteLines(p, text, length);
    }
    OutText(p, "</textarea>");
  }
  if (TraceEnabled(kTraceSteps)) EngineTrace(kTraceSteps, "ProcessXMLEmbeddedCtl - OUT");
  p->stream.break_suppressed = 0;
  return 0;
}

}  // namespace qv
