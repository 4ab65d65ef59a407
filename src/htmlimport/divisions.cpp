// The div element: layers, collapsible sections, block paragraphs.
//
// Contract: a div that is a positioned, visible box becomes a layer and its
// children go into it; a positioned hidden div starts nothing (its children
// are walked); a div ConvertHTMLSection recognises becomes a section (its
// title bar built by BuildSection from the option text and title written
// here, the cursor left inside its open hotspot) and is remembered, so that
// its end, and only its end, closes the section's hotspot; any other div is
// a block paragraph, and an empty one with an id (the renderer's form of a
// named place) first gives the anchor of that name. Statuses go into
// stepStatus.
#include "htmlimport/divisions.h"

#include <strings.h>

#include <cstdio>
#include <cstring>

#include "LSXLsiSession.h"
#include "builders/section.h"
#include "core/globals.h"
#include "htmlimport/block_paragraphs.h"
#include "htmlimport/css_cascade.h"
#include "htmlimport/css_declarations.h"
#include "htmlimport/element_records.h"
#include "htmlimport/inline_elements.h"
#include "htmlimport/layers.h"
#include "htmlimport/option_words.h"
#include "htmlimport/sections.h"
#include "htmlimport/tree_lookups.h"
#include "platform/task.h"

namespace qv {

namespace {

using namespace element_records;

constexpr size_t kColourLimit = 29;  // characters of a border colour taken
constexpr char kDefaultBorderColour[] = "#008080";
constexpr char kTitleJoin[] = "---";
// The title font a section starts with: face 1, plain, colour 0, 10 points.
constexpr DWORD kPresetTitleFont = 0x0A000001;
constexpr size_t kJoinedTitleSize = kImportSectionTitleSize + 2 * kImportSectionHeaderSize + 8;

bool SectionClass(const char* cls) { return cls != nullptr && strncasecmp(cls, "RTSection", 9) == 0; }

// The first colour of a gradient after "linear-gradient(" and its first
// comma, or the empty text.
void GradientColour(const char* background, char* out, size_t size) {
  out[0] = '\0';
  const char* g = background != nullptr ? strcasestr(background, "linear-gradient(") : nullptr;
  if (g == nullptr) return;
  const char* c = std::strchr(g, ',');
  if (c == nullptr) return;
  ++c;
  while (*c == ' ') ++c;
  size_t n = 0;
  if (*c == '#') {
    while (c[n] != '\0' && c[n] != ';' && c[n] != ' ' && c[n] != ',' && c[n] != ')') ++n;
  } else {
    const char* close = std::strchr(c, ')');
    n = close != nullptr ? static_cast<size_t>(close - c) + 1 : std::strlen(c);
  }
  if (n > kColourLimit) n = kColourLimit;
  if (n >= size) n = size - 1;
  std::memcpy(out, c, n);
  out[n] = '\0';
}

void CopyColour(const char* value, char* out, size_t size) {
  size_t n = std::strlen(value);
  if (n > kColourLimit) n = kColourLimit;
  if (n >= size) n = size - 1;
  std::memcpy(out, value, n);
  out[n] = '\0';
}

// The border colour the document gives a section div, or the empty text.
void DocumentBorderColour(HTMLImport* import, HtmlNode* div, char* out, size_t size) {
  out[0] = '\0';
  if (SectionClass(ClassOf(div))) {
    int passed = 0;
    HtmlNode* table = FindHTMLElement(div->first, "table", nullptr, nullptr, &passed);
    passed = 0;
    HtmlNode* cell =
        table != nullptr ? FindHTMLElement(table->first, "td", nullptr, nullptr, &passed) : nullptr;
    if (cell != nullptr) {
      DWORD copy = 0;
      char* background =
          GetCSSProperty(import->document, cell, "background", &copy, import->styleRules);
      GradientColour(background, out, size);
      FreeCSSValue(background, copy);
      if (out[0] == '\0') {
        char* colour =
            GetCSSProperty(import->document, cell, "background-color", &copy, import->styleRules);
        if (colour != nullptr) CopyColour(colour, out, size);
        FreeCSSValue(colour, copy);
      }
      if (out[0] != '\0') return;
    }
  }
  DWORD copy = 0;
  char* border = GetSectionCSSProperty(import->document, div, "border-color", &copy);
  if (border != nullptr) CopyColour(border, out, size);
  FreeCSSValue(border, copy);
  if (out[0] != '\0') return;
  int passed = 0;
  HtmlNode* hr = FindHTMLElement(div->first, "hr", nullptr, nullptr, &passed);
  const char* colour = hr != nullptr ? GetHTMLAttributeValue(hr, "color") : nullptr;
  if (colour != nullptr) CopyColour(colour, out, size);
}

// Builds the section of a div ConvertHTMLSection recognised; false when
// the div is no section or the section could not be built.
bool BuildDivSection(RTActionContext* action, HTMLImport* import, HtmlNode* div) {
  char first[kImportSectionHeaderSize] = "";
  char title[kImportSectionTitleSize] = "";
  char second[kImportSectionHeaderSize] = "";
  DWORD font = kPresetTitleFont;
  DWORD colour = 0;
  WORD colour_flags = 0;
  if (ConvertHTMLSection(import, div, first, title, second, &font, &colour, &colour_flags) == 0)
    return false;
  if (import->openSectionCount >= kImportOpenSections) {
    TaskLogMessage("HTML import: more than %d sections nested; the inner ones become blocks", 0,
                   kImportOpenSections);
    return false;
  }

  // The title: header texts and title joined.
  char joined[kJoinedTitleSize];
  if (second[0] != '\0')
    std::snprintf(joined, sizeof joined, "%s%s%s%s%s", first, kTitleJoin, second, kTitleJoin,
                  title);
  else if (first[0] != '\0')
    std::snprintf(joined, sizeof joined, "%s%s%s", first, kTitleJoin, title);
  else
    std::snprintf(joined, sizeof joined, "%s", title);

  char options[kSectionOptionTextSize];
  SectionOptionText(import, div, second, colour, options, sizeof options);

  SessionGlobals* globals = import->session != nullptr ? import->session->globals : nullptr;
  if (globals == nullptr) return false;
  const char* saved_options = globals->sectionOptions;
  const char* saved_title = action->optionText;
  globals->sectionOptions = options;
  action->optionText = joined;
  const STATUS status = BuildSection(action, &font, colour);
  globals->sectionOptions = saved_options;
  action->optionText = saved_title;
  Note(import, status);
  if (status != NOERROR) return false;
  import->openSections[import->openSectionCount++] = div;
  return true;
}

// Closes the section of the div: the paragraph id in force before it comes
// back, then the hotspot end.
void CloseSection(RTActionContext* action, HTMLImport* import) {
  int nesting = 1;
  ImportRecord* from = import->queueCursor != nullptr ? import->queueCursor : import->lastQueued;
  for (ImportRecord* r = from; r != nullptr; r = r->prev) {
    if (IsHotspotEnd(r->signature)) ++nesting;
    if (IsHotspotBegin(r->signature)) --nesting;
    if (nesting == 0 && (r->signature & 0xFF) == SIG_CD_PABREFERENCE &&
        r->length >= layout::CDPABREFERENCE::kSize) {
      WORD id = 0;
      std::memcpy(&id, r->data + layout::CDPABREFERENCE::kPABIDAt, sizeof id);
      import->currentParagraphId = id;
      break;
    }
  }
  if (Emitting(action)) {
    Note(import, EmitHotspotEnd(&action->emit, SIG_CD_V4HOTSPOTEND));
  } else {
    const BYTE end[2] = {static_cast<BYTE>(SIG_CD_V4HOTSPOTEND), 2};
    Note(import, AddImportRecord(reinterpret_cast<const char*>(end), SIG_CD_V4HOTSPOTEND,
                                 sizeof end, import));
    Note(import, AddImportEndRecord(SIG_CD_V4HOTSPOTEND, 0, import));
  }
}

}  // namespace

void SectionOptionText(HTMLImport* import, HtmlNode* div, const char* second_header,
                       DWORD bar_colour, char* text, size_t size) {
  OptionWords words = StartOptionWords(text, size);
  const char* cls = ClassOf(div);
  if (SectionClass(cls)) {
    char style[kSectionOptionTextSize];
    std::snprintf(style, sizeof style, "#%s", cls + 9);
    AddOptionWord(&words, "BorderStyle", style);
  } else {
    AddOptionWord(&words, "BorderStyle",
                  second_header != nullptr && second_header[0] != '\0' ? "PostReply" : "None");
  }
  char colour[kColourLimit + 1];
  DocumentBorderColour(import, div, colour, sizeof colour);
  if (colour[0] != '\0') {
    AddOptionWord(&words, "BorderColor", colour);
  } else if (bar_colour != 0) {
    char hex[8];
    std::snprintf(hex, sizeof hex, "#%02x%02x%02x", bar_colour & 0xFF, (bar_colour >> 8) & 0xFF,
                  (bar_colour >> 16) & 0xFF);
    AddOptionWord(&words, "BorderColor", hex);
  } else {
    AddOptionWord(&words, "BorderColor", kDefaultBorderColour);
  }
}

void ConvertDivisionStart(RTActionContext* action, HTMLImport* import, HtmlNode* div) {
  // Layers: a hidden box gives no layer, and no paragraph either.
  if (IsPositionedLayer(import, div, 0) != 0) {
    if (DivIsLayer(import, div) != 0) {
      if (action != nullptr) import->stepStatus = ConvertHTMLLayer(action, import, div);
    }
    return;
  }
  // Sections: the bar's records hold the section's first paragraph.
  if (action != nullptr && BuildDivSection(action, import, div)) return;
  // A named place comes out of the renderer as an empty div of that id: it
  // comes back as the anchor it was, so that links to it reach it again.
  const char* id = GetHTMLAttributeValue(div, "id");
  if (action != nullptr && div->first == nullptr && id != nullptr && id[0] != '\0')
    QueueNamedAnchor(action, import, id);
  ConvertBlockStart(action, import, div);
}

void ConvertDivisionEnd(RTActionContext* action, HTMLImport* import, HtmlNode* div) {
  if (DivIsLayer(import, div) != 0) {
    ConvertLayerEnd(import);
    ConvertDivEnd(action, import, div);
    return;
  }
  if (import->openSectionCount > 0 &&
      import->openSections[import->openSectionCount - 1] == div) {
    import->openSections[--import->openSectionCount] = nullptr;
    CloseSection(action, import);
    return;
  }
  ConvertDivEnd(action, import, div);
}

}  // namespace qv
