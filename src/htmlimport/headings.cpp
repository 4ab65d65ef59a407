// Headings: h1 to h6.
//
// Contract: a heading's start saves the font, colour and paragraph id in
// force, sets headingPointSize (the text converter sets the heading's runs
// bold at that size) and queues the heading's paragraph: a paragraph
// record (none for the body's first block, which marks firstRecordFlag), a
// definition from the paragraph template and the heading's CSS (an equal
// one queued before is reused), its reference and a border record when the
// CSS gives borders. A heading that is the first child of a table cell
// keeps the cell's paragraph (or reuses the definition it finds before it)
// and only changes the font. The heading's end gives the saved values back
// and, when text follows that is no block of its own, starts a paragraph
// of the saved id for it.
#include "htmlimport/headings.h"

#include <cstdio>
#include <cstring>

#include "LSXLsiSession.h"
#include "builders/fontmask.h"
#include "core/globals.h"
#include "htmlimport/border_css.h"
#include "htmlimport/definition_index.h"
#include "htmlimport/element_records.h"
#include "htmlimport/paragraph_css.h"
#include "options/fontspec.h"
#include "options/lengths.h"
#include "platform/status.h"
#include "session/xmlprops.h"

namespace qv {

namespace {

using namespace element_records;

constexpr BYTE kHeadingSizes[kImportHeadingLevels] = {20, 16, 12, 10, 9, 7};
constexpr const char* kHeadingFontTexts[kImportHeadingLevels] = {
    "+Bold 20pt", "+Bold 16pt", "+Bold 12pt", "+Bold 10pt", "+Bold 9pt", "+Bold 7pt"};
constexpr BYTE kBold = 0x01;
constexpr WORD kOneInch = 1440;
constexpr WORD kExtendedBeyond = 72;

int LevelOf(const HtmlNode* n) {
  if (n == nullptr || n->kind != HtmlNodeKind::kElement || n->name == nullptr) return 0;
  const char* name = n->name;
  if ((name[0] != 'h' && name[0] != 'H') || name[1] < '1' || name[1] > '6' || name[2] != '\0')
    return 0;
  return name[1] - '0';
}

bool Configured(const HTMLImport* import, int level) {
  const BYTE size = import->headingFonts[level - 1].pointSize;
  return size >= 1 && size <= 64;
}

bool HasStyleRules(const HTMLImport* import) {
  const StyleSheet* s = import->styleRules;
  return s != nullptr &&
         (s->idRules != nullptr || s->classRules != nullptr || s->elementRules != nullptr);
}


// Applies a font text (ParseFontSpec's words) to the current font.
void ApplyFontText(RTActionContext* action, HTMLImport* import, const char* text) {
  if (text == nullptr || text[0] == '\0') return;
  VexilRTItem* item = action != nullptr ? action->emit.item : nullptr;
  RTFontSpec spec;
  if (ParseFontSpec(text, nullptr, item, &spec) != NOERROR) return;
  BYTE font[4];
  std::memcpy(font, TextHeader(action, import) + layout::CDTEXT::kFontIDAt, sizeof font);
  CopyFontAttributes(font, nullptr, nullptr, &spec.font[0], &spec.given[0]);
  std::memcpy(TextHeader(action, import) + layout::CDTEXT::kFontIDAt, font, sizeof font);
}

// The heading font on the current font: the level's default text when the
// level has no font of its own, else the configured size and attributes.
void ApplyHeadingFont(RTActionContext* action, HTMLImport* import, int level,
                      const char* font_text) {
  ApplyFontText(action, import, font_text);
  if (!Configured(import, level)) return;
  ImportFontId font = CurrentFont(action, import);
  font.pointSize = import->headingFonts[level - 1].pointSize;
  font.attributes = import->headingFonts[level - 1].attributes;
  SetCurrentFont(action, import, font);
}

// A heading in the first place of a table cell: the records before the
// cursor decide. Returns true when the heading keeps the cell's paragraph
// (the paragraph's records are queued); false with *reuse set when a
// definition was found to update in place, or with neither when the
// heading starts a paragraph of its own.
bool CellHeading(RTActionContext* action, HTMLImport* import, HtmlNode* node, int level,
                 const char* font_text, ImportRecord** reuse) {
  bool font_applied = false;
  for (ImportRecord* r = import->queueCursor; r != nullptr; r = r->prev) {
    const WORD sig = r->signature;
    if (sig == SIG_CD_TABLECELL || sig == SIG_CD_NESTEDTABLECELL) {
      QueueParagraphRecord(action, import);
      QueueReference(action, import, import->currentParagraphId);
      if (!font_applied) ApplyHeadingFont(action, import, level, font_text);
      if (node->first == nullptr) QueueEmptyRun(action, import);
      import->queuedTextBytes = 0;
      return true;
    }
    if (sig == SIG_CD_PABDEFINITION) {
      if (font_applied) {
        *reuse = r;
        return false;
      }
      ImportRecord* before = r->prev;
      RemoveImportRecord(import, r);
      import->queueCursor = before;
      return false;
    }
    if (IsText(sig) && r->length > layout::CDTEXT::kSize && !font_applied) {
      ApplyHeadingFont(action, import, level, font_text);
      import->headingPointSize = CurrentFont(action, import).pointSize;
      font_applied = true;
    }
  }
  return false;
}

void QueueBorders(RTActionContext* action, HTMLImport* import, HtmlNode* node) {
  char borders[kBorderTextSize];
  CalcBorderSetFromHTML(import, node, borders, sizeof borders, 1);
  if (borders[0] == '\0') return;
  BYTE record[layout::CDBORDERINFO::kSize] = {};
  const WORD sig = SIG_CD_BORDERINFO;
  const WORD length = static_cast<WORD>(layout::CDBORDERINFO::kSize);
  std::memcpy(record, &sig, sizeof sig);
  std::memcpy(record + sizeof sig, &length, sizeof length);
  ParseBorderOptions(import->session, SIG_CD_BORDERINFO, record, borders, 1);
  Note(import, Queue(action, import, record, SIG_CD_BORDERINFO, sizeof record));
}

}  // namespace

BYTE HeadingPointSize(const HTMLImport* import, int level) {
  if (level < 1 || level > kImportHeadingLevels) return 0;
  return Configured(import, level) ? import->headingFonts[level - 1].pointSize
                                   : kHeadingSizes[level - 1];
}

void ConvertHeadingStart(RTActionContext* action, HTMLImport* import, HtmlNode* node) {
  const int level = LevelOf(node);
  if (level == 0 || action == nullptr) return;

  // 1. The size text of the font in force, for the end.
  const ImportFontId current = CurrentFont(action, import);
  std::snprintf(import->headingSizeText, sizeof import->headingSizeText, "%dpt %s", current.pointSize,
                (current.attributes & kBold) == 0 ? "-BOLD" : "");

  // 2.-3. What the end gives back.
  import->headingPointSize = 0;
  if (!HasStyleRules(import)) import->headingFontPending = 1;
  import->savedHeadingFont = current;
  if (import->session != nullptr && import->session->globals != nullptr)
    import->savedHeadingColor = import->session->globals->fontColorRgb;
  if (LevelOf(node->prev) == 0) import->savedHeadingParagraphId = import->currentParagraphId;

  // 4. The heading's size: the text converter sets its runs bold at it.
  import->headingPointSize = HeadingPointSize(import, level);
  const char* font_text = Configured(import, level) ? "" : kHeadingFontTexts[level - 1];

  // 5. The first child of a table cell.
  ImportRecord* reuse = nullptr;
  const HtmlNode* parent = node->parent;
  if (import->tableDepth >= 1 && (Named(parent, "td") || Named(parent, "th")) &&
      parent->first == node && import->queueCursor != nullptr) {
    if (CellHeading(action, import, node, level, font_text, &reuse)) return;
  }

  // 6. The heading's paragraph.
  import->paragraphPending = 1;
  RTParagraphChange& change = StartParagraphChange(action, import, kImportParagraphFlags3);
  char text[kParagraphCSSTextSize];
  ApplyParagraphCSS(import, node, text, sizeof text);
  if (text[0] != '\0') ParseParagraphString(text, nullptr, &change);

  if (reuse != nullptr) {
    CDPABDEFEXT def;
    LoadParagraphDefinition(reuse, &def);
    ApplyPabChanges(&def, &change, 0, action->marginKind, 1);
    WORD length = def.length;
    if (length < 2 || length > sizeof(CDPABDEFEXT)) length = sizeof(CDPABDEFEXT);
    if (length <= reuse->length) std::memcpy(reuse->data, &def, length);
    import->currentParagraphId = def.id;
    import->stepStatus = 0;
    return;
  }

  UpdateMaxParagraphId(action);
  CDPABDEFEXT def = ParagraphTemplate(action);
  def.id = static_cast<WORD>(action->maxParagraphId + 1);
  ApplyPabChanges(&def, &change, 0, action->marginKind, 1);
  if (import->tableDepth >= 1 && def.length > kExtendedBeyond) {
    def.leftMarginOffset = def.leftMarginOffset >= kOneInch ? def.leftMarginOffset - kOneInch
                                                            : def.leftMarginOffset;
    def.firstLineOffset = def.firstLineOffset >= kOneInch ? def.firstLineOffset - kOneInch
                                                          : def.firstLineOffset;
  }
  if (node->prev == nullptr && Named(node->parent, "body"))
    import->firstRecordFlag = 1;
  else if (import->queueCursor == nullptr || import->queueCursor->signature != SIG_CD_PARAGRAPH)
    QueueParagraphRecord(action, import);
  UseParagraphDefinition(action, import, def);
  QueueBorders(action, import, node);
  import->stepStatus = 0;
}

void ConvertHeadingEnd(RTActionContext* action, HTMLImport* import, HtmlNode* node) {
  if (LevelOf(node) == 0 || action == nullptr) return;
  // 1. The font, colour and paragraph in force before the heading.
  if (import->headingFontPending == 0) {
    ApplyFontText(action, import, import->headingSizeText);
  } else {
    SetCurrentFont(action, import, import->savedHeadingFont);
    if (import->session != nullptr && import->session->globals != nullptr)
      import->session->globals->fontColorRgb = import->savedHeadingColor;
    import->headingFontPending = 0;
  }
  import->headingPointSize = 0;
  import->currentParagraphId = import->savedHeadingParagraphId != 0
                                   ? import->savedHeadingParagraphId
                                   : import->baseParagraphId;

  // 2. The text after the heading goes on in that paragraph.
  const HtmlNode* next = node->next;
  if (next == nullptr || LevelOf(next) != 0) return;
  static constexpr const char* kBlocks[] = {"div", "p", "blockquote", "table", "center"};
  for (const char* b : kBlocks)
    if (Named(next, b)) return;
  QueueParagraphRecord(action, import);
  QueueReference(action, import, import->currentParagraphId);
  QueueEmptyRun(action, import);
  import->savedHeadingParagraphId = 0;
}

}  // namespace qv
