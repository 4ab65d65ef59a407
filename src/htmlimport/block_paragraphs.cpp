// Block paragraphs: the paragraph start of div, p, blockquote and center
// and the block ends of div, pre, p and blockquote.
//
// Contract: each paragraph start queues, through the emitter into the
// import's queue, a paragraph record (or marks the body's first block with
// firstRecordFlag instead), a paragraph definition unless an equal one is
// queued already (then its id is reused), a paragraph reference, a border
// record when the element's CSS gives borders, and an empty text run. Every
// status goes into stepStatus; nothing stops the walk.
#include "htmlimport/block_paragraphs.h"

#include <strings.h>

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "VexilRTItem.h"
#include "htmlimport/border_css.h"
#include "htmlimport/css_cascade.h"
#include "htmlimport/css_declarations.h"
#include "htmlimport/css_values.h"
#include "htmlimport/definition_index.h"
#include "htmlimport/element_records.h"
#include "htmlimport/import_queue.h"
#include "htmlimport/paragraph_css.h"
#include "htmlimport/tree_lookups.h"
#include "options/lengths.h"
#include "platform/task.h"
#include "records/actioncontext.h"
#include "records/layouts.h"
#include "records/paragraphs.h"
#include "records/rtitemstate.h"
#include "records/signatures.h"

namespace qv {

namespace {

using namespace element_records;

// Turns the start and end of block elements into queued paragraph records. The handlers share
// state: the action holds the paragraph template, the pending change and the highest id given out,
// while the import holds the queue cursor, the id in force and flags such as pageBreakPending that
// pass from one block to a later one. A definition is built on a local copy of the template and
// finished before it is queued, then its id is referenced and an empty run follows.
// UpdateMaxParagraphId has to come before a new id is taken.
constexpr WORD kPageBreakBefore = 0x0001;
// 0xF801 keeps bit 0 and bits 11 to 15. Bit 0 is kPageBreakBefore, so a break already set in the
// template carries over into the new definition.
constexpr WORD kKeptFlags = 0xF801;       // bits 1 to 10 cleared in a new definition
constexpr WORD kExtendedBeyond = 72;      // a definition longer than this has the extension
constexpr WORD kOneInch = 1440;

bool IsCell(const HtmlNode* n) { return Named(n, "td") || Named(n, "th"); }
// Null and text nodes give false, so callers can pass node->next or even next->next without a
// check of their own.
bool BreaksParagraph(const HtmlNode* n) {
  return n != nullptr && n->kind == HtmlNodeKind::kElement && n->tag != nullptr &&
         (n->tag->model & html_model::kParagraphBlock) != 0;
}


void QueueEmptyRun(HTMLImport* import, const BYTE* header) {
  Note(import, AppendTextRun("", 0, header, import));
  import->queuedTextBytes = 0;
}

// Lets ConvertBlockStart use a paragraph record that was just queued instead of adding a second
// one. An empty queue has a null cursor and gives false.
bool CursorOnParagraph(const HTMLImport* import) {
  return import->queueCursor != nullptr && import->queueCursor->signature == SIG_CD_PARAGRAPH;
}

// The body's first block queues no paragraph record of its own.
bool FirstOfBody(const HtmlNode* node) {
  return node->prev == nullptr && Named(node->parent, "body");
}

// The element's own style attribute (the sheet not consulted).
char* OwnStyle(HTMLImport* import, HtmlNode* node, const char* name, DWORD* is_copy) {
  // The caller frees the result with FreeCSSValue and the same is_copy. Without declarations
  // is_copy is left untouched, which is why callers set it to 0 first.
  StyleDeclaration* list = NodeDeclarations(import->document, node);
  return list != nullptr ? FindCSSValue(list, name, is_copy) : nullptr;
}

// Settles the break in a fixed order: one left pending by an earlier block, then this block's
// page-break-before, then its page-break-after. The first that is present ends the function, so a
// pending break is used up without reading the block's own style.
void PageBreaks(HTMLImport* import, HtmlNode* node, CDPABDEFEXT* def) {
  if (import->pageBreakPending != 0) {
    def->flags |= kPageBreakBefore;
    import->pageBreakPending = 0;
    return;
  }
  DWORD copy = 0;
  char* before = OwnStyle(import, node, "page-break-before", &copy);
  if (before != nullptr) {
    if (strcasestr(before, "always") != nullptr) def->flags |= kPageBreakBefore;
    FreeCSSValue(before, copy);
    return;
  }
  char* after = OwnStyle(import, node, "page-break-after", &copy);
  if (after != nullptr) {
    // The break belongs after this block, so its own definition stays unchanged. The next block
    // whose start gets as far as PageBreaks takes it and clears the flag.
    if (strcasestr(after, "always") != nullptr) import->pageBreakPending = 1;
    FreeCSSValue(after, copy);
  }
}



// Drops the cell's default definition when the first block of a cell
// starts a paragraph of its own.
void DropCellDefinition(HTMLImport* import) {
  for (ImportRecord* r = import->queueCursor; r != nullptr; r = r->prev) {
    const WORD sig = r->signature;
    if (sig == SIG_CD_PABDEFINITION) {
      // Read before the removal, because r must not be followed afterwards. The cursor then moves
      // to this record, so new records are queued from there.
      ImportRecord* before = r->prev;
      RemoveImportRecord(import, r);
      import->queueCursor = before;
      return;
    }
    // Meeting the cell's record or any text first ends the walk, so a definition queued before the
    // cell, or before text already in it, stays in the queue.
    if (sig == SIG_CD_TABLECELL || sig == SIG_CD_NESTEDTABLECELL || sig == SIG_CD_TEXT ||
        sig == SIG_CD_BIDI_TEXT)
      return;
  }
}

void SetFontSize(RTActionContext* action, HTMLImport* import, HtmlNode* node) {
  DWORD copy = 0;
  // The block's own cascade is asked first. A first child span stands in when the block has no
  // font-size, so the empty run gets the size of the text that opens the block.
  char* size = GetCSSProperty(import->document, node, "font-size", &copy, import->styleRules);
  if (size == nullptr && Named(node->first, "span"))
    size = GetCSSProperty(import->document, node->first, "font-size", &copy, import->styleRules);
  if (size == nullptr) return;
  BYTE* header = TextHeader(action, import);
  ImportFontId font;
  // The font id sits inside a byte buffer, so it is copied out, changed and copied back rather
  // than accessed through a cast pointer. Only pointSize changes. The write goes to the shared
  // text header, so later runs that use this header see the new size too.
  std::memcpy(&font, header + layout::CDTEXT::kFontIDAt, sizeof font);
  font.pointSize = BlockFontSize(import, size, font.pointSize);
  std::memcpy(header + layout::CDTEXT::kFontIDAt, &font, sizeof font);
  FreeCSSValue(size, copy);
}

// A fresh paragraph for the text after a block: paragraph record, a new
// definition from the template, its reference and an empty run in the
// default font.
void FreshParagraph(RTActionContext* action, HTMLImport* import) {
  QueueParagraphRecord(action, import);
  UpdateMaxParagraphId(action);
  CDPABDEFEXT def = ParagraphTemplate(action);
  // Increments first, so maxParagraphId stays equal to the last id handed out.
  def.id = ++action->maxParagraphId;
  QueueDefinition(action, import, def);
  import->currentParagraphId = def.id;
  QueueReference(action, import, def.id);
  BYTE header[8] = {};
  // Works on a local copy, so the default font reaches this one run while the shared text header
  // keeps its font.
  std::memcpy(header, TextHeader(action, import), sizeof header);
  const ImportFontId plain{1, 0, 0, import->basePtSize};
  std::memcpy(header + layout::CDTEXT::kFontIDAt, &plain, sizeof plain);
  QueueEmptyRun(import, header);
}

// Puts the saved font back into the shared text header once. Clearing the flag keeps a later block
// end from restoring it again over a newer font.
void RestoreHeadingFont(RTActionContext* action, HTMLImport* import) {
  if (import->headingFontPending == 0) return;
  std::memcpy(TextHeader(action, import) + layout::CDTEXT::kFontIDAt, &import->savedHeadingFont,
              sizeof import->savedHeadingFont);
  import->headingFontPending = 0;
}

// The six cases in which a block starts no paragraph of its own.
bool StartsNoParagraph(const HtmlNode* node, bool plain) {
  const HtmlNode* parent = node->parent;
  const bool first_of_parent = parent != nullptr && parent->first == node;
  if (node->first == nullptr && first_of_parent && Named(parent, "body")) return true;
  // From here on the cases concern div and p alone, so a blockquote or center goes on to start a
  // paragraph.
  if (!(Named(node, "div") || Named(node, "p"))) return false;
  // The single child may be a text node, in which case the names tested next do not match.
  const HtmlNode* only = node->first != nullptr && node->first == node->last ? node->first : nullptr;
  // A wrapper around one block or list leaves the paragraph to its child.
  if (only != nullptr &&
      (Named(only, "div") || Named(only, "p") || Named(only, "ol") || Named(only, "ul")))
    return true;
  if (plain && (node->first == nullptr || Named(node->first, "table"))) return true;
  // Under center the block also needs a following sibling; as the sole child of a center it is not
  // covered by this case.
  if (plain && first_of_parent &&
      (Named(parent, "div") || Named(parent, "p") ||
       (Named(parent, "center") && node->next != nullptr)))
    return true;
  if (first_of_parent && Named(parent, "body") && HasOnlyDefaultDirection(node)) return true;
  // The cell's default definition serves a first block with nothing of its own to say. A block
  // that is not plain goes on, and ConvertBlockStart drops that default through
  // DropCellDefinition.
  if (plain && first_of_parent && IsCell(parent)) return true;
  return false;
}

}  // namespace

// Units are searched for anywhere in the value and before keywords, so the order of the tests
// decides. "16px" gives 12.32 and so 12; "10.9pt" is cut to 10; "1.5em" with a base of 12 gives
// 18, and "1.5rem" takes the same branch.
BYTE BlockFontSize(const HTMLImport* import, const char* value, BYTE current) {
  if (value == nullptr || value[0] == '\0') return current;
  auto round_points = [&](double points) -> BYTE {
    // A negative or non-finite result keeps the current size, and the cap below stops a large one
    // from wrapping round in the byte.
    if (!std::isfinite(points) || points < 0) return current;
    const double r = std::floor(points + 0.5);
    return r > 255 ? 255 : static_cast<BYTE>(r);
  };
  const double number = std::strtod(value, nullptr);
  if (std::strstr(value, "px") != nullptr) return round_points(number * 0.77);
  if (std::strstr(value, "pt") != nullptr) return round_points(std::trunc(number));
  if (std::strstr(value, "pc") != nullptr) return round_points(std::trunc(number) * 12);
  if (std::strstr(value, "em") != nullptr) {
    const double base = import != nullptr && import->basePtSize >= 2 ? import->basePtSize : 2;
    return round_points(number * base);
  }
  if ((value[0] >= 'a' && value[0] <= 'z') || (value[0] >= 'A' && value[0] <= 'Z'))
    return CSSFontSizeKeyword(import, value, current);
  if (std::strchr(value, '%') != nullptr) {
    // Cut off rather than rounded, unlike the px and em branches: 85% of 10 is 8.5 and gives 8.
    const double scaled = std::trunc(current * number / 100);
    return std::isfinite(scaled) && scaled >= 0 ? (scaled > 255 ? 255 : static_cast<BYTE>(scaled))
                                                : current;
  }
  return round_points(std::trunc(number));
}

void ApplyNotesTabs(const char* value, CDPABDEFEXT* def) {
  if (value == nullptr || def == nullptr) return;
  int count = 0;
  bool ignored = false;
  const char* at = value;
  while (*at != '\0') {
    while (*at == ' ') ++at;
    if (*at == '\0') break;
    const char* end = at;
    while (*end != '\0' && *end != ' ') ++end;
    // Tested before a token is read, so the twenty-first tab ends the loop and the twenty already
    // stored stay. Skipped tokens do not raise count and use up no place.
    if (count == kBlockTabLimit) {
      ignored = true;
      break;
    }
    // L and any other letter leave type 0. The letters are matched in upper case only.
    DWORD type = 0;
    switch (*at) {
      case 'R': type = 1; break;
      case 'D': type = 2; break;
      case 'C': type = 3; break;
      default: break;
    }
    char number[32] = {};
    // The token holds at least one character here, so the subtraction cannot go below zero. The
    // copy stops at 31 bytes, which leaves the zero-filled buffer terminated.
    const size_t length = static_cast<size_t>(end - at) - 1;
    std::memcpy(number, at + 1, length < sizeof number - 1 ? length : sizeof number - 1);
    char* number_end = nullptr;
    const double inches = std::strtod(number, &number_end);
    // Moves on before the finite check, since the continue would otherwise read the same token
    // forever.
    at = end;
    if (!std::isfinite(inches)) continue;
    // "R2.5" gives 2.5 x 1440 = 3600 twips. The clamps that follow keep the cast to short in
    // range.
    double twips = std::trunc(inches * 1440);
    if (twips > 32767) twips = 32767;
    if (twips < -32768) twips = -32768;
    def->tabs[count] = static_cast<short>(twips);
    if (count < kBlockTypedTabs) {
      // Each tab has two bits at 2 x count. For "R2.5" as the second tab, bits 2 and 3 are cleared
      // and bit 2 is set. Sixteen tabs fill the 32 bits, and a larger shift would be undefined,
      // hence the check on count.
      def->tabTypes &= ~(DWORD{3} << (2 * count));
      def->tabTypes |= type << (2 * count);
    }
    ++count;
  }
  def->tabCount = static_cast<WORD>(count);
  if (ignored)
    TaskLogMessage("HTML import: a paragraph has more than %d tab stops; the rest are ignored", 0,
                   kBlockTabLimit);
}

void ConvertBlockStart(RTActionContext* action, HTMLImport* import, HtmlNode* node) {
  const char* cls = ClassOf(node);
  if (cls != nullptr) {
    // A class containing "sctnh-" drops the whole subtree, while one starting with "sctnc" starts
    // no paragraph but still lets the walk reach the children.
    if (std::strstr(cls, "sctnh-") != nullptr && std::strncmp(cls, "sctnc", 5) != 0) {
      import->skipChildren = 1;
      return;
    }
    if (std::strncmp(cls, "sctnc", 5) == 0) return;
    if (strcasecmp(cls, "RTTabUL") == 0) {
      import->skipChildren = 1;
      return;
    }
  }
  if (import->traceLevel >= 3) TaskLogMessage("%s: Step 1", 0, node->name);
  import->rightToLeft = 0;
  // A dir attribute of any value, even an empty one, keeps the CSS direction from being asked.
  if (const HtmlAttr* dir = FindHtmlAttr(node, "dir"); dir != nullptr) {
    if (dir->value != nullptr && strcasecmp(dir->value, "rtl") == 0) import->rightToLeft = 1;
  } else {
    DWORD copy = 0;
    char* direction =
        GetCSSProperty(import->document, node, "direction", &copy, import->styleRules);
    if (direction != nullptr && strcasecmp(direction, "rtl") == 0) import->rightToLeft = 1;
    FreeCSSValue(direction, copy);
  }
  if (node->parent == nullptr || (node->prev == nullptr && Named(node->parent, "body"))) {
    // The match is exact, so a style that holds anything more stays. This changes the tree and has
    // to precede the attribute checks below.
    HtmlAttr* style = FindHtmlAttr(node, "style");
    if (style != nullptr && style->value != nullptr &&
        std::strcmp(style->value, "line-height:normal;") == 0)
      RemoveHtmlAttr(node, style);
  }
  const bool plain = HasOnlyAttributes(node, "align", "left", "dir", "ltr", "style",
                                       "line-height:normal;", 1) == 1;
  // rightToLeft has been set by now, so the direction takes effect even for a block that starts no
  // paragraph.
  if (StartsNoParagraph(node, plain) || action == nullptr) return;

  // The element's paragraph text parsed into the parse result.
  import->paragraphPending = 1;
  RTParagraphChange& change = StartParagraphChange(action, import, kImportParagraphFlags3);
  // The CSS takes two steps: it is written as option text, then parsed into change, which
  // ApplyPabChanges later applies to the definition.
  char text[kParagraphCSSTextSize];
  ApplyParagraphCSS(import, node, text, sizeof text);
  ParseParagraphString(text, nullptr, &change);
  import->stepStatus = 0;

  // The new definition: template, id, CSS, page breaks, tab stops.
  UpdateMaxParagraphId(action);
  CDPABDEFEXT def = ParagraphTemplate(action);
  // maxParagraphId is not advanced here because the id is provisional: UseParagraphDefinition may
  // find an equal definition and use that one's id.
  def.id = static_cast<WORD>(action->maxParagraphId + 1);
  def.flags &= kKeptFlags;
  if (import->tableDepth >= 1 && IsCell(node->parent) && node->parent->first == node &&
      import->queueCursor != nullptr)
    DropCellDefinition(import);
  // Comes after the flag mask; masking later would wipe out flags in bits 1 to 10 that the change
  // sets.
  ApplyPabChanges(&def, &change, 0, action->marginKind, 1);
  PageBreaks(import, node, &def);
  if ((import->roundtripFlags & 2) != 0) {
    DWORD copy = 0;
    char* tabs = OwnStyle(import, node, "--notestabs", &copy);
    if (tabs != nullptr) ApplyNotesTabs(tabs, &def);
    FreeCSSValue(tabs, copy);
  }

  // The paragraph record.
  if (FirstOfBody(node))
    import->firstRecordFlag = 1;
  else if (!CursorOnParagraph(import))
    QueueParagraphRecord(action, import);

  // Inside a table the cell takes the first inch of the margins.
  if (import->tableDepth >= 1 && def.length > kExtendedBeyond) {
    // Done before UseParagraphDefinition, so the comparison with earlier definitions sees the
    // final margins.
    def.leftMarginOffset = LowerByInch(def.leftMarginOffset);
    def.firstLineOffset = LowerByInch(def.firstLineOffset);
  }
  // An equal definition queued before is reused.
  UseParagraphDefinition(action, import, def);

  // Borders.
  char borders[kBorderTextSize];
  // The last argument asks for widths of zero to be left out, so an element without borders can
  // give empty text and no border record.
  CalcBorderSetFromHTML(import, node, borders, sizeof borders, 1);
  if (borders[0] != '\0') {
    BYTE record[layout::CDBORDERINFO::kSize] = {};
    const WORD sig = SIG_CD_BORDERINFO;
    const WORD length = static_cast<WORD>(layout::CDBORDERINFO::kSize);
    // The record opens with its signature and then its length, both written as raw bytes;
    // ParseBorderOptions gets the zeroed rest to fill.
    std::memcpy(record, &sig, sizeof sig);
    std::memcpy(record + sizeof sig, &length, sizeof length);
    ParseBorderOptions(import->session, SIG_CD_BORDERINFO, record, borders, 1);
    Note(import, Queue(action, import, record, SIG_CD_BORDERINFO, sizeof record));
  }

  // The font size and an empty run.
  SetFontSize(action, import, node);
  QueueEmptyRun(import, TextHeader(action, import));
  import->stepStatus = 0;
}

void ConvertDivEnd(RTActionContext* action, HTMLImport* import, HtmlNode* node) {
  if (action == nullptr) return;
  const HtmlNode* only = node->first != nullptr && node->first == node->last ? node->first : nullptr;
  if (Named(only, "table")) return;
  const char* cls = ClassOf(node);
  if (cls != nullptr && (std::strstr(cls, "sctnh-") != nullptr || std::strncmp(cls, "sctnc", 5) == 0))
    return;
  // Changes the template itself, so the div's alignment does not pass to later paragraphs. It
  // comes before the returns below and so happens even when no new paragraph is needed.
  ParagraphTemplate(action).justification = 0;
  action->paragraphChange.flagsAdd = 0;
  action->paragraphChange.flagsRemove = 0;
  const HtmlNode* next = node->next;
  // No paragraph is needed when nothing follows or a table is next to the div, nor, in the two
  // checks after this, when the next block brings its own, directly or after one br.
  if (next == nullptr || Named(next, "table") || Named(node->prev, "table")) return;
  if (BreaksParagraph(next)) return;
  if (Named(next, "br") && BreaksParagraph(next->next)) return;
  FreshParagraph(action, import);
}

void ConvertPreEnd(RTActionContext* action, HTMLImport* import, HtmlNode* node) {
  import->inPreformatted = 0;
  import->skipChildren = 0;
  // Runs last because it can return early, and the two flags must be cleared in either case.
  ConvertDivEnd(action, import, node);
}

void ConvertParagraphEnd(RTActionContext* action, HTMLImport* import, HtmlNode* node) {
  RestoreHeadingFont(action, import);
  import->currentParagraphId = import->baseParagraphId;
  const HtmlNode* next = node->next;
  if (next == nullptr || Named(next, "table") || BreaksParagraph(next) ||
      Named(node->prev, "table"))
    return;
  if (FirstOfBody(node))
    import->firstRecordFlag = 1;
  else
    QueueParagraphRecord(action, import);
  // The depth is used directly as an index into outerParagraphIds, so the upper bound guards the
  // array. Deeper tables keep the base id set above.
  if (import->tableDepth >= 1 && import->tableDepth <= kImportTableLevels && action != nullptr) {
    InitDefaultParagraph(import->outerParagraphIds[import->tableDepth],
                         kPabSearchBackward | kPabSearchFromCurrent, action);
    CDPABDEFEXT& tmpl = ParagraphTemplate(action);
    import->currentParagraphId = tmpl.id;
    // A margin of exactly 1440 passes and 1439 does not; if neither offset reaches an inch, the
    // level's definition is referenced as it is.
    if (tmpl.length > kExtendedBeyond &&
        (tmpl.leftMarginOffset >= kOneInch || tmpl.firstLineOffset >= kOneInch)) {
      UpdateMaxParagraphId(action);
      // A copy with its own id leaves the template unchanged. The id is stored for this table
      // level, so the next paragraph end at this depth starts from the lowered definition.
      CDPABDEFEXT copy = tmpl;
      copy.id = ++action->maxParagraphId;
      copy.leftMarginOffset = LowerByInch(copy.leftMarginOffset);
      copy.firstLineOffset = LowerByInch(copy.firstLineOffset);
      QueueDefinition(action, import, copy);
      import->outerParagraphIds[import->tableDepth] = copy.id;
      import->currentParagraphId = copy.id;
    }
  }
  QueueReference(action, import, import->currentParagraphId);
  QueueEmptyRun(import, TextHeader(action, import));
}

// Unlike the other ends, this one does not look at what follows: with an action it queues a new
// paragraph every time.
void ConvertBlockquoteEnd(RTActionContext* action, HTMLImport* import, HtmlNode* node) {
  RestoreHeadingFont(action, import);
  if (action == nullptr) return;
  RTParagraphChange& change = action->paragraphChange;
  // Shifts relative to the template's margins, applied below to the copy that becomes the
  // definition of the text after the quote.
  ParseParagraphString("ShiftLeftOffset='-0.25' ShiftRightOffset='0.25'", nullptr, &change);
  UpdateMaxParagraphId(action);
  CDPABDEFEXT def = ParagraphTemplate(action);
  def.id = ++action->maxParagraphId;
  ApplyPabChanges(&def, &change, 0, action->marginKind, 1);
  if (FirstOfBody(node))
    import->firstRecordFlag = 1;
  else
    QueueParagraphRecord(action, import);
  if (import->tableDepth >= 1 && def.length > kExtendedBeyond) {
    def.leftMarginOffset = LowerByInch(def.leftMarginOffset);
    def.firstLineOffset = LowerByInch(def.firstLineOffset);
  }
  QueueDefinition(action, import, def);
  import->currentParagraphId = def.id;
  QueueReference(action, import, def.id);
  QueueEmptyRun(import, TextHeader(action, import));
}

}  // namespace qv
