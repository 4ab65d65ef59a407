// Layers: a positioned div as a rich-text layer.
//
// Contract: ConvertHTMLLayer queues, at the queue's cursor, the records of
// one layer (BuildLayer: BEGIN, layer, HTML attributes, positioning, box
// size, background, paragraph, an empty text, END) from the div's CSS, and
// leaves the cursor on the record before the END, so that the walk of the
// div's children fills the layer; ConvertLayerEnd moves the cursor behind
// that END when the div ends. Every value taken from the document goes
// into the option text through the option writer: quoted so that it stays
// one value, left out whole (logged) when it does not fit.
#include "htmlimport/layers.h"

#include <strings.h>

#include <climits>
#include <cstdlib>
#include <cstring>

#include "LSXLsiSession.h"
#include "builders/layer.h"
#include "core/tracked.h"
#include "htmlimport/css_cascade.h"
#include "htmlimport/css_declarations.h"
#include "htmlimport/element_records.h"
#include "htmlimport/option_words.h"
#include "htmlimport/paragraph_css.h"
#include "platform/task.h"

namespace qv {

namespace {

using namespace element_records;

constexpr long kNotALayerZ = 999;

bool SectionContent(const HtmlNode* n) {
  const char* cls = ClassOf(n);
  return Named(n, "div") && cls != nullptr && std::strncmp(cls, "sctnc", 5) == 0;
}

// The property from the element's style attribute, else (with the switch
// and rules present) from the style rules. Section content boxes answer
// here too (their z-index counts).
char* OwnOrRules(HTMLImport* import, HtmlNode* n, const char* name, DWORD* copy,
                 bool use_rules) {
  *copy = 0;
  StyleDeclaration* list = NodeDeclarations(import->document, n);
  char* v = list != nullptr ? FindCSSValue(list, name, copy) : nullptr;
  if (v == nullptr && use_rules && import->styleRules != nullptr) {
    *copy = 0;
    v = FindStyleSheetProperty(n, name, copy, import->styleRules);
  }
  return v;
}

bool HasOwn(HTMLImport* import, HtmlNode* n, const char* name) {
  DWORD copy = 0;
  char* v = OwnOrRules(import, n, name, &copy, false);
  FreeCSSValue(v, copy);
  return v != nullptr;
}

bool HasCss(HTMLImport* import, HtmlNode* n, const char* name) {
  DWORD copy = 0;
  char* v = GetCSSProperty(import->document, n, name, &copy, import->styleRules);
  FreeCSSValue(v, copy);
  return v != nullptr;
}

long ZIndex(HTMLImport* import, HtmlNode* n, bool use_rules, bool* found) {
  DWORD copy = 0;
  char* v = OwnOrRules(import, n, "z-index", &copy, use_rules);
  *found = v != nullptr;
  const long z = v != nullptr ? std::strtol(v, nullptr, 10) : 0;
  FreeCSSValue(v, copy);
  return z;
}

bool IsEnd(const ImportRecord* r, WORD bracketed) {
  if (r == nullptr || r->length < layout::CDENDRECORD::kSize) return false;
  if ((r->signature & 0xFF) != SIG_CD_END) return false;
  WORD sig = 0;
  std::memcpy(&sig, r->data + layout::CDENDRECORD::kSignatureAt, sizeof sig);
  return sig == bracketed;
}

bool IsBegin(const ImportRecord* r, WORD bracketed) {
  if (r == nullptr || r->length < layout::CDBEGINRECORD::kSize) return false;
  if ((r->signature & 0xFF) != SIG_CD_BEGIN) return false;
  WORD sig = 0;
  std::memcpy(&sig, r->data + layout::CDBEGINRECORD::kSignatureAt, sizeof sig);
  return sig == bracketed;
}

}  // namespace

int IsPositionedLayer(HTMLImport* import, HtmlNode* element, int use_style_sheets) {
  if (import == nullptr || element == nullptr) return 0;
  bool found = false;
  const long z = ZIndex(import, element, use_style_sheets != 0, &found);
  if (found && z != kNotALayerZ) return 1;
  static constexpr const char* kOffsets[] = {"position", "left", "top", "bottom"};
  if (use_style_sheets == 0) {
    if (SectionContent(element)) return 0;
    for (const char* name : kOffsets)
      if (HasOwn(import, element, name)) return 1;
    return HasOwn(import, element, "right") ? 1 : 0;
  }
  for (const char* name : kOffsets)
    if (HasCss(import, element, name)) return 1;
  return HasCss(import, element, "right") ? 1 : 0;
}

int DivIsLayer(HTMLImport* import, HtmlNode* div) {
  if (IsPositionedLayer(import, div, 0) == 0) return 0;
  DWORD copy = 0;
  char* visibility = GetCSSProperty(import->document, div, "visibility", &copy, import->styleRules);
  const bool hidden = visibility != nullptr && strncasecmp(visibility, "hid", 3) == 0;
  FreeCSSValue(visibility, copy);
  return hidden ? 0 : 1;
}

void LayerOptionText(HTMLImport* import, HtmlNode* element, char* text, size_t size) {
  OptionWords words = StartOptionWords(text, size);
  if (!SectionContent(element)) {
    static constexpr const char* kKeys[] = {"position", "left",   "top",   "right",
                                            "bottom",   "width",  "height", "background-color"};
    for (const char* key : kKeys) {
      DWORD copy = 0;
      char* v = OwnOrRules(import, element, key, &copy, true);
      if (v != nullptr) AddOptionWord(&words, key, v);
      FreeCSSValue(v, copy);
    }
  }
  const HtmlAttr* cls = FindHtmlAttr(element, "class");
  if (cls != nullptr && cls->value != nullptr) AddOptionWord(&words, "LayerHTMLClass", cls->value);
  const HtmlAttr* id = FindHtmlAttr(element, "id");
  if (id != nullptr && id->value != nullptr) AddOptionWord(&words, "LayerHTMLID", id->value);
}

STATUS ConvertHTMLLayer(RTActionContext* action, HTMLImport* import, HtmlNode* element) {
  if (action == nullptr || import == nullptr || element == nullptr) return 1028;
  // 1. The stacking order.
  bool found = false;
  long z = ZIndex(import, element, true, &found);
  if (z > SHRT_MAX) z = SHRT_MAX;
  if (z < SHRT_MIN) z = SHRT_MIN;

  // 2.-4. The option text.
  char* options = static_cast<char*>(QV_ALLOC(import->session, kLayerOptionTextSize, 1));
  if (options == nullptr) {
    TaskLogMessage("Out of memory at %d in %s", 263, __LINE__, __FILE__);
    Note(import, 263);
    return 263;
  }
  LayerOptionText(import, element, options, kLayerOptionTextSize);

  // 5. The paragraph style of the box.
  char paragraph[kParagraphCSSTextSize];
  ApplyParagraphCSS(import, element, paragraph, sizeof paragraph);
  action->paragraphChange = RTParagraphChange();
  import->stepStatus = ParseParagraphString(paragraph, nullptr, &action->paragraphChange);

  // 6. The layer, without a hide formula.
  if (import->session != nullptr) import->session->messageWord = 0;
  ImportRecord* before = import->lastQueued;
  const STATUS status = BuildLayer(static_cast<short>(z), action, options, nullptr);
  QV_FREE(import->session, options);
  action->paragraphChange = RTParagraphChange();
  Note(import, status);

  // The children go into the layer: before its END.
  ImportRecord* end = import->lastQueued;
  if (end != before && IsEnd(end, SIG_CD_LAYER) && end->prev != nullptr)
    import->queueCursor = end->prev;
  return status;
}

void ConvertLayerEnd(HTMLImport* import) {
  if (import == nullptr || import->queueCursor == nullptr) return;
  int nesting = 0;
  for (ImportRecord* r = import->queueCursor->next; r != nullptr; r = r->next) {
    if (IsBegin(r, SIG_CD_LAYER)) ++nesting;
    if (!IsEnd(r, SIG_CD_LAYER)) continue;
    if (nesting == 0) {
      import->queueCursor = r;
      import->lastQueued = r;
      return;
    }
    --nesting;
  }
}

}  // namespace qv
