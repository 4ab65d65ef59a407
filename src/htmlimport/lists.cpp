// Lists: the ul, ol and li actions of the body walk.
//
// Contract: a list start raises listDepth and queues (or, in a cell's
// fresh paragraph, updates in place) a paragraph definition of the list's
// style, spacing and indentation, recorded as its level's entry of
// listParagraphStack (levels past the stack's last entry share it; the
// depth goes on counting so that the ends balance). An li starts a
// paragraph of its style with a definition reused when one fits (the
// template, the level's entry, one queued since the level began with the
// level's margins, among the last kItemSearchRecords records) or a new
// one. A list end restores the paragraph in force
// before the outermost list, or starts the continuation paragraph of the
// enclosing list. Statuses go into stepStatus; nothing stops the walk.
#include "htmlimport/lists.h"

#include <strings.h>

#include <cstdio>
#include <cstring>

#include "VexilRTItem.h"
#include "htmlimport/css_cascade.h"
#include "htmlimport/css_declarations.h"
#include "htmlimport/css_values.h"
#include "htmlimport/definition_index.h"
#include "htmlimport/element_records.h"
#include "htmlimport/import_queue.h"
#include "htmlimport/inline_elements.h"
#include "htmlimport/option_words.h"
#include "htmlimport/tree_lookups.h"
#include "platform/status.h"
#include "records/actioncontext.h"
#include "records/layouts.h"
#include "records/list_box_images.h"
#include "records/paragraphs.h"
#include "records/signatures.h"

namespace qv {

namespace {

// FreshCellDefinition accepts a queued definition for rewriting in place when its record has
// exactly this length, because Rewrite copies no more bytes than the record already holds.
constexpr WORD kFullLength = 92;
// As an AND mask, 0xFFD7 clears 0x0028 and leaves the other bits alone; kPercentMarginBits,
// 0xFFEB, clears 0x0014 instead. AddIndentation returns one of the two, and ConvertListStart
// applies it to flags2Add.
constexpr WORD kInchMarginBits = 0xFFD7;    // percent bits of the margins cleared
constexpr WORD kPercentMarginBits = 0xFFEB; // offset bits of the margins cleared
// Masks for the definition queued after a nested list when no li follows: 0xF801 clears 0x07FE in
// flags and 0xC7FD clears 0x3802 in flags2. The template keeps those bits.
constexpr WORD kContinuationFlags = 0xF801;
constexpr WORD kContinuationFlags2 = 0xC7FD;
// Holds a style word with the spacing and indentation settings appended behind it. The helpers
// that append measure the text so far and pass snprintf the room that remains, so a long text is
// cut, not overrun.
constexpr size_t kListTextSize = 512;
// An li looks this many records back for a definition of its style queued
// since its level began; past them it makes a new one, so that an item
// costs the same however long the list before it is.
constexpr DWORD kItemSearchRecords = 2048;

// Style words for ParseParagraphString. The style functions below return pointers to these
// constants, so a result outlives the CSS value it was chosen from and needs no freeing.
constexpr char kBullet[] = "+BULLET";
constexpr char kCircle[] = "+CIRCLE_LIST";
constexpr char kSquare[] = "+SQUARE_LIST";
constexpr char kChecked[] = "+CHECKED_LIST";
constexpr char kUnchecked[] = "+UNCHECKED_LIST";
constexpr char kNumbered[] = "+NUMBERED_LIST";
constexpr char kUpperRoman[] = "+UPPER_ROMAN_LIST";
constexpr char kLowerRoman[] = "+LOWER_ROMAN_LIST";
constexpr char kUpperAlpha[] = "+UPPER_ALPHA_LIST";
constexpr char kLowerAlpha[] = "+LOWER_ALPHA_LIST";

bool IsElement(const HtmlNode* n) { return n != nullptr && n->kind == HtmlNodeKind::kElement; }
// Null nodes, text nodes and nameless elements all give false, which lets callers pass a parent or
// sibling unchecked. Letter case is ignored.
bool Named(const HtmlNode* n, const char* name) {
  return IsElement(n) && n->name != nullptr && strcasecmp(n->name, name) == 0;
}
bool IsList(const HtmlNode* n) { return Named(n, "ul") || Named(n, "ol"); }
// An element without a tag entry counts as not breaking the paragraph, the same as text or null.
bool BreaksParagraph(const HtmlNode* n) {
  return IsElement(n) && n->tag != nullptr && (n->tag->model & html_model::kParagraphBlock) != 0;
}
// Text and other non-element children are skipped, so white space before the first li does not
// hide it.
const HtmlNode* FirstElementChild(const HtmlNode* n) {
  const HtmlNode* c = n != nullptr ? n->first : nullptr;
  while (c != nullptr && !IsElement(c)) c = c->next;
  return c;
}
// The class of an element; null for none and for no element (a list
// without an element child).
const char* ClassOf(const HtmlNode* n) {
  const HtmlAttr* a = n != nullptr ? FindHtmlAttr(n, "class") : nullptr;
  return a != nullptr ? a->value : nullptr;
}
// A substring test without regard to case, so order matters wherever one word contains another.
bool Contains(const char* text, const char* word) {
  return text != nullptr && strcasestr(text, word) != nullptr;
}

// Clamps a depth to a valid index of listParagraphStack: a depth equal to kImportListLevels gives
// kImportListLevels - 1, as does any greater one. Entry 0 holds the paragraph before the lists, so
// list levels begin at 1.
int Level(int depth) { return depth < kImportListLevels ? depth : kImportListLevels - 1; }

// A CSS value of a node, freed when it goes.
class Css {
 public:
  // A null node leaves the value null, so Has() is false. copy_ is filled by the lookup and must
  // go back to FreeCSSValue together with the value.
  Css(HTMLImport* import, HtmlNode* node, const char* name) {
    if (node != nullptr)
      value_ = GetCSSProperty(import->document, node, name, &copy_, import->styleRules);
  }
  // Copying is barred because two objects would free the same value.
  Css(const Css&) = delete;
  Css& operator=(const Css&) = delete;
  ~Css() { FreeCSSValue(value_, copy_); }
  // The pointer is good while this object lives; text needed for longer has to be copied, as
  // TypeText does.
  const char* get() const { return value_; }
  bool Has() const { return value_ != nullptr; }

 private:
  char* value_ = nullptr;
  DWORD copy_ = 0;
};

// The type text of a list or item: CSS list-style-type, else list-style,
// else the type attribute; into out (size bytes). false when none exists.
bool TypeText(HTMLImport* import, HtmlNode* node, char* out, size_t size) {
  out[0] = '\0';
  const Css type(import, node, "list-style-type");
  if (type.Has()) {
    std::snprintf(out, size, "%s", type.get());
    return true;
  }
  const Css style(import, node, "list-style");
  if (style.Has()) {
    std::snprintf(out, size, "%s", style.get());
    return true;
  }
  const HtmlAttr* attr = node != nullptr ? FindHtmlAttr(node, "type") : nullptr;
  if (attr != nullptr) {
    std::snprintf(out, size, "%s", attr->value != nullptr ? attr->value : "");
    return true;
  }
  return false;
}

// The whole class value must match, in lower case: "checked" counts, "checked big" does not.
const char* CheckStyleOfClass(const char* cls) {
  if (cls == nullptr) return nullptr;
  if (std::strcmp(cls, "checked") == 0) return kChecked;
  if (std::strcmp(cls, "unchecked") == 0) return kUnchecked;
  return nullptr;
}

const char* MarkerStyle(const char* image) {
  switch (FindListBoxMarker(image)) {
    case ListBoxMarker::kChecked: return kChecked;
    case ListBoxMarker::kUnchecked: return kUnchecked;
    case ListBoxMarker::kNone: break;
  }
  return nullptr;
}

const char* UnorderedTypeStyle(const char* text) {
  // "unchecked" contains "checked", so it has to be tested first or unchecked lists would come out
  // checked.
  if (Contains(text, "unchecked")) return kUnchecked;
  if (Contains(text, "checked")) return kChecked;
  if (Contains(text, "disc")) return kBullet;
  if (Contains(text, "circle")) return kCircle;
  if (Contains(text, "square")) return kSquare;
  return nullptr;
}

// Depth 1 gives a bullet, 2 a circle, 3 a square, and 4 and deeper a bullet again.
const char* UnorderedDefault(int depth) {
  switch (depth) {
    case 2: return kCircle;
    case 3: return kSquare;
    default: return kBullet;
  }
}

const char* OrderedTypeStyle(const char* text) {
  if (Contains(text, "decimal")) return kNumbered;
  if (Contains(text, "upper-roman")) return kUpperRoman;
  if (Contains(text, "lower-roman")) return kLowerRoman;
  if (Contains(text, "upper-latin") || Contains(text, "upper-alpha")) return kUpperAlpha;
  if (Contains(text, "lower-latin") || Contains(text, "lower-alpha")) return kLowerAlpha;
  // The one-letter values of the type attribute are compared whole and by case, since case is all
  // that separates "a" from "A" and "i" from "I". A "1" matches nothing here and reaches kNumbered
  // through the callers' default.
  if (std::strcmp(text, "a") == 0) return kLowerAlpha;
  if (std::strcmp(text, "A") == 0) return kUpperAlpha;
  if (std::strcmp(text, "i") == 0) return kLowerRoman;
  if (std::strcmp(text, "I") == 0) return kUpperRoman;
  return nullptr;
}

// The type words of a list end's continuation paragraph.
const char* ContinuationTypeStyle(const char* text) {
  if (Contains(text, "_a_checked")) return kChecked;
  if (Contains(text, "_a_unchecked")) return kUnchecked;
  if (Contains(text, "disc")) return kBullet;
  if (Contains(text, "circle")) return kCircle;
  if (Contains(text, "square")) return kSquare;
  // From here the first character is enough for a match, in contrast to OrderedTypeStyle. An empty
  // text matches nothing, as its first character is the terminator.
  if (Contains(text, "decimal") || text[0] == '1') return kNumbered;
  if (Contains(text, "upper-roman") || text[0] == 'I') return kUpperRoman;
  if (Contains(text, "lower-roman") || text[0] == 'i') return kLowerRoman;
  if (Contains(text, "upper-latin") || Contains(text, "upper-alpha") || text[0] == 'A')
    return kUpperAlpha;
  if (Contains(text, "lower-latin") || Contains(text, "lower-alpha") || text[0] == 'a')
    return kLowerAlpha;
  return nullptr;
}

// The style of a ul's check boxes from its list-style-image (or, in editor
// mode, its first li's).
const char* ImageStyle(HTMLImport* import, HtmlNode* node, HtmlNode* editor_fallback) {
  {
    const Css image(import, node, "list-style-image");
    if (const char* s = MarkerStyle(image.get())) return s;
  }
  // The block above has ended, so the node's own image value is already freed when the fallback is
  // looked up. A null fallback skips this step.
  if (import->editorMode != 0 && editor_fallback != nullptr) {
    const Css image(import, editor_fallback, "list-style-image");
    if (const char* s = MarkerStyle(image.get())) return s;
  }
  return nullptr;
}

// Sources are tried in order: class, box image, type text, then the default for the depth. The
// first child's class is read when the ul has no class value at all; a ul with class "big" hides
// an li with class "checked".
const char* UnorderedStyle(HTMLImport* import, HtmlNode* ul, int depth) {
  HtmlNode* first = const_cast<HtmlNode*>(FirstElementChild(ul));
  const char* cls = ClassOf(ul);
  if (const char* s = CheckStyleOfClass(cls != nullptr ? cls : ClassOf(first))) return s;
  if (const char* s = ImageStyle(import, ul, Named(first, "li") ? first : nullptr)) return s;
  char text[128];
  if (TypeText(import, ul, text, sizeof text))
    if (const char* s = UnorderedTypeStyle(text)) return s;
  return UnorderedDefault(depth);
}

const char* OrderedStyle(HTMLImport* import, HtmlNode* ol) {
  char text[128];
  if (TypeText(import, ol, text, sizeof text))
    if (const char* s = OrderedTypeStyle(text)) return s;
  return kNumbered;
}

RTParagraphChange& StartChange(RTActionContext* action, HTMLImport* import, WORD flags3) {
  return element_records::StartParagraphChange(action, import, flags3);
}

using element_records::LowerByInch;
// Returns a reference, so assigning to the result changes the action's own template, which the
// next definition is built from.
CDPABDEFEXT& Template(RTActionContext* action) {
  return element_records::ParagraphTemplate(action);
}

// Returns a copy; changing it leaves the queued record as it was until Rewrite stores it back.
CDPABDEFEXT Load(const ImportRecord* r) {
  CDPABDEFEXT def;
  LoadParagraphDefinition(r, &def);
  return def;
}

void QueueParagraph(RTActionContext* action, HTMLImport* import) {
  element_records::QueueParagraphRecord(action, import);
}

using element_records::QueueReference;

// Queues the definition; the queued record, or null when it could not be.
ImportRecord* QueueDefinition(RTActionContext* action, HTMLImport* import,
                              const CDPABDEFEXT& def) {
  WORD length = def.length;
  // A length below the plain form or beyond the structure cannot be used for the record, so the
  // whole structure is queued instead.
  if (length < kPabPlainLength || length > sizeof(CDPABDEFEXT)) length = sizeof(CDPABDEFEXT);
  import->lastQueued = nullptr;
  // lastQueued is cleared before this call, so an earlier record cannot be mistaken for the new
  // one. The signature is checked below for the same reason. Callers get null on failure, and the
  // status is noted either way.
  const STATUS status = QueueImportRecord(action, import, &def, SIG_CD_PABDEFINITION, length);
  NoteImportStep(import, status);
  if (status != NOERROR) return nullptr;
  ImportRecord* r = import->lastQueued;
  return r != nullptr && r->signature == SIG_CD_PABDEFINITION ? r : nullptr;
}

void QueueEmptyRun(RTActionContext* action, HTMLImport* import) {
  NoteImportStep(import, AppendTextRun("", 0, ImportTextHeader(action, import), import));
  import->queuedTextBytes = 0;
}

bool IsDefinitionWithId(const ImportRecord* r, WORD id) {
  return r != nullptr && r->signature == SIG_CD_PABDEFINITION && Load(r).id == id;
}

// Moves the cursor onto the reference after it (and a text record after
// that).
void StepOntoReference(HTMLImport* import) {
  ImportRecord* ref = import->queueCursor->next;
  import->queueCursor = ref;
  if (ref->next != nullptr && IsText(ref->next->signature)) import->queueCursor = ref->next;
}

// The start of the search for entry 0: the cursor, else the queue's end.
ImportRecord* SearchStart(HTMLImport* import) {
  if (import->queueCursor != nullptr) return import->queueCursor;
  // With no cursor the search begins at the last record, following any links past queueTail. An
  // empty queue gives null, which ends the callers' loops at once.
  ImportRecord* r = import->queueTail;
  while (r != nullptr && r->next != nullptr) r = r->next;
  return r;
}

// Entry 0: the nearest definition without list bits before the cursor; once
// a cell or layer record is passed, the earliest such definition.
ImportRecord* DefinitionBeforeLists(HTMLImport* import) {
  ImportRecord* found = nullptr;
  bool passed = false;
  // Walking back from the cursor over D1, D2, cell gives D1: once the cell is passed the loop runs
  // on to the head and each match replaces the last. Over D1, cell, D2 it stops at D2, before the
  // cell is seen.
  for (ImportRecord* r = SearchStart(import); r != nullptr; r = r->prev) {
    const WORD sig = r->signature;
    if (sig == SIG_CD_TABLECELL || sig == SIG_CD_NESTEDTABLECELL || sig == SIG_CD_LAYER) {
      passed = true;
      continue;
    }
    if (sig != SIG_CD_PABDEFINITION || (Load(r).flags & kPabListFlags) != 0) continue;
    found = r;
    if (!passed) break;
  }
  return found;
}

// A length of the list's spacing: "1.5em" 0.25, "0.5em" 0.15, else inches.
float SpacingInches(HTMLImport* import, HtmlNode* node, const char* property) {
  if (node == nullptr) return 0;
  WORD source = 0;
  DWORD copy = 0;
  // The value comes with a copy marker that FreeCSSValue needs, so every path after a non-null
  // result runs through the free below.
  char* value = StyleAttrElem(import->document, node, property, nullptr, nullptr, nullptr, nullptr,
                              nullptr, &source, 0, &copy, import->styleRules);
  if (value == nullptr) return 0;
  float inches = 0;
  if (std::strcmp(value, "1.5em") == 0) {
    inches = 0.25f;
  } else if (std::strcmp(value, "0.5em") == 0) {
    // The two em values are matched as exact text. Their fixed results fall into AddSpacing's
    // bands: 0.25 gives double spacing and 0.15 gives one and a half.
    inches = 0.15f;
  } else if (std::strcmp(property, "line-height") != 0 || strcasecmp(value, "normal") != 0) {
    inches = ParseCSSLength(import, value, 0);
  }
  FreeCSSValue(value, copy);
  return inches;
}

void AddSpacing(HTMLImport* import, HtmlNode* list, char* text, size_t size) {
  // A div or p around the list adds its own spacing when the list is its last child. Any following
  // sibling, even a text node, rules the parent out, and the null parent then contributes 0.
  HtmlNode* parent = list->next == nullptr && (Named(list->parent, "div") || Named(list->parent, "p"))
                         ? list->parent
                         : nullptr;
  struct Row {
    const char* property;
    const char* key;
  };
  static constexpr Row kRows[] = {
      {"margin-bottom", "Below"}, {"margin-top", "Above"}, {"line-height", "InterLine"}};
  for (const Row& row : kRows) {
    // List and parent are summed before the thresholds apply: 0.15 from each makes 0.30 and gives
    // DOUBLE, while 0.15 alone gives '1.5'. A sum under 0.1 writes nothing.
    const float sum = SpacingInches(import, list, row.property) +
                      SpacingInches(import, parent, row.property);
    // Measured again for each row, because the row before may have lengthened the text.
    const size_t used = std::strlen(text);
    if (sum >= 0.25f)
      std::snprintf(text + used, size - used, " %s=DOUBLE", row.key);
    else if (sum >= 0.1f)
      std::snprintf(text + used, size - used, " %s='1.5'", row.key);
  }
}

// The list's indentation; returns the mask of the margin bits to keep.
WORD AddIndentation(HTMLImport* import, HtmlNode* list, char* text, size_t size) {
  const int n = CountAncestorsByName(list, "ol", "ul");
  const bool table = import->tableDepth >= 1;
  const size_t used = std::strlen(text);
  const Css margin(import, list, "margin-left");
  if (!margin.Has()) {
    // Without a CSS margin the indent grows a quarter inch per enclosing list: n = 1 gives margins
    // of 1.5. The offsets are the same outside a table but 0.5 inside one, a full inch less.
    const double margins = 0.25 * n + 1.25;
    const double offsets = table ? 0.25 * n + 0.25 : margins;
    std::snprintf(text + used, size - used,
                  " LeftMargin='%f' LeftMarginFirst='%f' LeftMarginOffset='%f' "
                  "FirstLineLeftMarginOffset='%f'",
                  margins, margins, offsets, offsets);
    return kInchMarginBits;
  }
  const Css padding(import, list, "padding-left");
  if (std::strchr(margin.get(), '%') == nullptr) {
    const double m = ParseCSSLength(import, margin.get(), 0) +
                     (padding.Has() ? ParseCSSLength(import, padding.get(), 0) : 0);
    const double k = 0.25 * (n + 1);
    double indent = m;
    // k is the quarter-inch step for this nesting. A larger margin is reduced by 0.13 but not
    // below k: with n = 1, k is 0.5, so m = 1.0 gives 0.87 and m = 0.55 gives 0.5. A margin of k
    // or less is used as it is.
    if (k < m) indent = m - 0.13 >= k ? m - 0.13 : k;
    // An inch is added to the margins below, and to the offsets outside tables: an indent of 0.87
    // writes margins of 1.87, with offsets of 1.87 outside a table and 0.87 inside.
    const double offsets = table ? indent : indent + 1;
    std::snprintf(text + used, size - used,
                  " LeftMargin='%3.2fin' LeftMarginFirst='%3.2fin' LeftMarginOffset='%3.2fin' "
                  "FirstLineLeftMarginOffset='%3.2fin'",
                  indent + 1, indent + 1, offsets, offsets);
    return kInchMarginBits;
  }
  // strtod stops at the percent sign, so "10%" with a padding of "5%" gives 15. A padding in
  // another unit is not converted; the 0.25 added instead disappears from a whole percentage when
  // the format rounds to no decimals.
  double percent = std::strtod(margin.get(), nullptr);
  if (padding.Has() && std::strchr(padding.get(), '%') != nullptr)
    percent += std::strtod(padding.get(), nullptr);
  else
    percent += 0.25;
  // Written as a negation so that NaN fails it too. Without the limit, a huge value would print
  // hundreds of digits and fill the text buffer.
  if (!(percent > -1e6 && percent < 1e6)) percent = 0;
  std::snprintf(text + used, size - used,
                " LeftMarginPercent='%3.0f%%' FirstLineLeftMarginPercent='%3.0f%%'", percent,
                percent);
  return kPercentMarginBits;
}

// A cell's fresh paragraph at the cursor: an empty text run after a
// reference after a whole definition. The definition, or null.
ImportRecord* FreshCellDefinition(HTMLImport* import) {
  ImportRecord* run = import->queueCursor;
  if (import->tableDepth < 1 || run == nullptr || !IsText(run->signature) ||
      run->length != layout::CDTEXT::kSize)
    return nullptr;
  ImportRecord* ref = run->prev;
  if (ref == nullptr || ref->signature != SIG_CD_PABREFERENCE) return nullptr;
  ImportRecord* def = ref->prev;
  if (def == nullptr || def->signature != SIG_CD_PABDEFINITION || def->length != kFullLength)
    return nullptr;
  return def;
}

// Writes def over the queued definition r (same length), keeping the
// definition index in step.
void Rewrite(HTMLImport* import, ImportRecord* r, const CDPABDEFEXT& def) {
  // The record leaves the index while its old contents are still in place and returns once the new
  // ones are written. Changing the data first would leave the index describing contents that are
  // gone.
  UnindexQueuedDefinition(import, r);
  const DWORD length = r->length < sizeof def ? r->length : sizeof def;
  std::memcpy(r->data, &def, length);
  IndexQueuedDefinition(import, r);
}

// Finds an item's style in much the same order as its list's, with the li's own settings before
// the parent's. An li outside a ul or ol names no style, so the change made from it sets none.
const char* ItemStyle(HTMLImport* import, HtmlNode* li) {
  HtmlNode* parent = li->parent;
  const bool ul = Named(parent, "ul");
  const bool ol = Named(parent, "ol");
  if (!ul && !ol) return "";
  if (ul) {
    const char* cls = ClassOf(li);
    if (const char* s = CheckStyleOfClass(cls != nullptr ? cls : ClassOf(parent))) return s;
    if (const char* s = ImageStyle(import, li, nullptr)) return s;
    if (import->editorMode != 0)
      if (const char* s = ImageStyle(import, parent, nullptr)) return s;
  }
  char text[128];
  // The parent's type text is read when the li has none. An li whose text exists but is unknown
  // goes straight to the default below.
  if (TypeText(import, li, text, sizeof text) || TypeText(import, parent, text, sizeof text)) {
    if (const char* s = ul ? UnorderedTypeStyle(text) : OrderedTypeStyle(text)) return s;
  }
  return ul ? UnorderedDefault(import->listDepth) : kNumbered;
}

// Style alone does not identify a level: a deeper list may use the same marker. Comparing margins
// keeps an item from taking over a nested list's definition.
bool SameMargins(const CDPABDEFEXT& a, const CDPABDEFEXT& b) {
  return a.leftMargin == b.leftMargin && a.leftMarginOffset == b.leftMarginOffset &&
         a.firstLineOffset == b.firstLineOffset;
}

// The continuation style of the enclosing list E for the closing list.
const char* ContinuationStyle(HTMLImport* import, HtmlNode* enclosing, HtmlNode* closing) {
  const bool ul = Named(enclosing, "ul");
  if (ul) {
    HtmlNode* first = const_cast<HtmlNode*>(FirstElementChild(enclosing));
    const char* cls = ClassOf(enclosing);
    if (const char* s = CheckStyleOfClass(cls != nullptr ? cls : ClassOf(first))) return s;
    {
      const Css image(import, enclosing, "list-style-image");
      // The first child's image is consulted in any editor mode, unlike in ImageStyle, but not
      // when the enclosing list has an image of its own, even one that names no check box.
      if (image.Has()) {
        if (const char* s = MarkerStyle(image.get())) return s;
      } else if (first != nullptr) {
        const Css child(import, first, "list-style-image");
        if (const char* s = MarkerStyle(child.get())) return s;
      }
    }
  }
  char text[128];
  if (TypeText(import, enclosing, text, sizeof text))
    if (const char* s = ContinuationTypeStyle(text)) return s;
  if (Named(closing, "ol")) return kNumbered;
  // This is still the closing list's depth, as ConvertListEnd lowers it last. A ul closing
  // directly inside an outermost ol is therefore at depth 2 and gives kUpperAlpha when no type
  // text decides.
  const int depth = import->listDepth;
  if (ul) return UnorderedDefault(depth <= 1 ? 1 : depth);
  switch (depth) {
    case 0:
    case 1: return kUpperRoman;
    case 2: return kUpperAlpha;
    case 3: return kLowerAlpha;
    default: return kNumbered;
  }
}

}  // namespace

// Anything other than an ol is treated as a ul. The result is one of the constants above and is
// not to be freed.
const char* ListStyleText(HTMLImport* import, HtmlNode* list, int depth) {
  return Named(list, "ol") ? OrderedStyle(import, list) : UnorderedStyle(import, list, depth);
}

// The stack holds bare pointers into the queue, so a record that goes away must be dropped from
// it. The whole stack is scanned because several levels can point to one record. List items and
// list ends accept the null left behind.
void ForgetListRecord(HTMLImport* import, const ImportRecord* record) {
  if (import == nullptr || record == nullptr || record->signature != SIG_CD_PABDEFINITION) return;
  for (ImportRecord*& entry : import->listParagraphStack)
    if (entry == record) entry = nullptr;
}

void ConvertListStart(RTActionContext* action, HTMLImport* import, HtmlNode* node) {
  import->stepStatus = 0;
  // Taken at the outermost list, before its own records are queued, so that ConvertListEnd can
  // return to this paragraph. It may be null when no definition without list bits is found.
  if (import->listDepth == 0) import->listParagraphStack[0] = DefinitionBeforeLists(import);
  if (import->listDepth < 0xFFFF) ++import->listDepth;
  // The depth has been raised by now, so the matching list end, which also lowers it without an
  // action, stays in balance.
  if (action == nullptr) return;
  const int level = Level(import->listDepth);
  import->paragraphPending = 1;
  RTParagraphChange& change = StartChange(action, import, element_records::kImportParagraphFlags3);

  char text[kListTextSize];
  // The style word must come first: it fills the buffer from the start, and the two calls below
  // append to what is there.
  std::snprintf(text, sizeof text, "%s", ListStyleText(import, node, import->listDepth));
  AddSpacing(import, node, text, sizeof text);
  const WORD keep = AddIndentation(import, node, text, sizeof text);
  ParseParagraphString(text, nullptr, &change);
  // Applied after parsing, which fills in the change; the mask then removes the margin bits of the
  // unit not in use.
  change.flags2Add &= keep;
  import->stepStatus = 0;

  CDPABDEFEXT& tmpl = Template(action);
  if (ImportRecord* fresh = FreshCellDefinition(import); fresh != nullptr) {
    // The cell's definition keeps its id, so the reference already queued behind it remains right
    // and no new paragraph is needed. The cursor then steps back from the empty run to that
    // reference.
    CDPABDEFEXT def = Load(fresh);
    ApplyPabChanges(&def, &change, 0, action->marginKind, 1);
    Rewrite(import, fresh, def);
    tmpl = def;
    import->listParagraphStack[level] = fresh;
    import->currentParagraphId = def.id;
    import->queueCursor = import->queueCursor->prev;
  } else {
    // Brings maxParagraphId up to date before it is raised, so the new id does not repeat one in
    // use.
    UpdateMaxParagraphId(action);
    CDPABDEFEXT def = tmpl;
    def.id = ++action->maxParagraphId;
    ApplyPabChanges(&def, &change, 0, action->marginKind, 1);
    QueueParagraph(action, import);
    // The offsets are lowered before the definition is queued and copied to the template, so the
    // two agree. A definition of plain length or shorter is left alone.
    if (import->tableDepth >= 1 && def.length > kPabPlainLength) {
      def.leftMarginOffset = LowerByInch(def.leftMarginOffset);
      def.firstLineOffset = LowerByInch(def.firstLineOffset);
    }
    ImportRecord* queued = QueueDefinition(action, import, def);
    tmpl = def;
    import->currentParagraphId = def.id;
    import->listParagraphStack[level] = queued;
    QueueReference(action, import, def.id);
    import->queuedTextBytes = 0;
    if (action->emit.item != nullptr) action->emit.item->modified = 1;
  }
  import->listItemParagraphOpen = 1;
}

void ConvertListItem(RTActionContext* action, HTMLImport* import, HtmlNode* node) {
  import->stepStatus = 0;
  // The list start, or the end of a nested list before another li, has already opened this item's
  // paragraph. In a list of three plain items the first li just clears the flag, and the second
  // and third go on to start paragraphs.
  if (import->listItemParagraphOpen != 0) {
    import->listItemParagraphOpen = 0;
    return;
  }
  if (action == nullptr) return;
  RTParagraphChange& change = StartChange(action, import, 0);
  change.flagsAdd = 0;
  ParseParagraphString(ItemStyle(import, node), nullptr, &change);
  import->stepStatus = 0;

  CDPABDEFEXT& tmpl = Template(action);
  const WORD current = import->currentParagraphId;
  ImportRecord* cursor = import->queueCursor;
  // When the cursor is on the current definition with its reference right behind it, both are
  // reused and a paragraph record is enough. The cursor is put back on the definition first, as
  // StepOntoReference starts from there.
  if (IsDefinitionWithId(cursor, current)) {
    tmpl = Load(cursor);
    if (cursor->next != nullptr && cursor->next->signature == SIG_CD_PABREFERENCE) {
      QueueParagraph(action, import);
      import->queueCursor = cursor;
      StepOntoReference(import);
      return;
    }
  }

  const int level = Level(import->listDepth);
  ImportRecord* entry = import->listParagraphStack[level];
  // The empty definition stands in for a missing entry; the uses below first check that entry is
  // not null.
  const CDPABDEFEXT entry_def = entry != nullptr ? Load(entry) : CDPABDEFEXT{};
  // Tried from cheapest to dearest: the template, the level's entry, a search of the queue, and
  // last a new definition. Each choice ends up in the template, whose id the reference below
  // takes.
  if (PabMatchesMask(&tmpl, &change, 0)) {
    // The template has the item's style already.
  } else if (entry != nullptr && entry_def.id != tmpl.id &&
             PabMatchesMask(&entry_def, &change, 0)) {
    tmpl = entry_def;
  } else {
    ImportRecord* found = nullptr;
    if (entry != nullptr) {
      DWORD steps = 0;
      // The bound is entry->prev, so the entry itself is still examined. Steps count records of
      // all kinds, not just definitions, which is what limits the cost of an item.
      for (ImportRecord* r = SearchStart(import);
           r != nullptr && r != entry->prev && steps < kItemSearchRecords; r = r->prev, ++steps) {
        if (r->signature != SIG_CD_PABDEFINITION) continue;
        const CDPABDEFEXT d = Load(r);
        if (PabMatchesMask(&d, &change, 0) && SameMargins(d, entry_def)) {
          found = r;
          break;
        }
      }
    }
    if (found != nullptr) {
      tmpl = Load(found);
    } else {
      UpdateMaxParagraphId(action);
      CDPABDEFEXT def = tmpl;
      def.id = ++action->maxParagraphId;
      ApplyPabChanges(&def, &change, 0, action->marginKind, 1);
      // The level's entry stays the definition made at the list start. Later items can find this
      // one through the search above, as it lies after the entry.
      QueueDefinition(action, import, def);
      tmpl = def;
    }
  }
  import->currentParagraphId = tmpl.id;

  // Read again because queuing a definition can move the cursor.
  cursor = import->queueCursor;
  if (IsDefinitionWithId(cursor, tmpl.id) && cursor->next != nullptr &&
      cursor->next->signature == SIG_CD_PABREFERENCE) {
    StepOntoReference(import);
    return;
  }
  // A paragraph record already at the cursor serves as this item's break; a second one would add
  // an empty paragraph.
  if (cursor == nullptr || cursor->signature != SIG_CD_PARAGRAPH) QueueParagraph(action, import);
  QueueReference(action, import, tmpl.id);
  QueueEmptyRun(action, import);
  import->listItemParagraphOpen = 0;
}

void ConvertListEnd(RTActionContext* action, HTMLImport* import, HtmlNode* node) {
  import->stepStatus = 0;
  // Where the text after the list goes on: the climb through the list
  // elements that end their parents.
  HtmlNode* stop = node;
  int climbed = 0;
  if (import->listItemParagraphOpen == 0) {
    // For an inner ul that ends its li, where that li ends the outer ul and a p follows, the climb
    // goes inner ul, li, outer ul and stops there with climbed at 1: the outer ul has a next
    // sibling and is not counted.
    while (stop != nullptr && stop->next == nullptr &&
           (Named(stop, "li") || IsList(stop))) {
      if (IsList(stop)) ++climbed;
      stop = stop->parent;
    }
  }
  ImportRecord* before = import->listParagraphStack[0];
  if (action == nullptr) {
    // Nothing to write into.
  } else if (import->listDepth == 1 && before != nullptr) {
    CDPABDEFEXT& tmpl = Template(action);
    tmpl = Load(before);
    import->currentParagraphId = tmpl.id;
    if (node->next != nullptr && !BreaksParagraph(node->next)) {
      QueueParagraph(action, import);
      QueueReference(action, import, tmpl.id);
      QueueEmptyRun(action, import);
    }
    import->listItemParagraphOpen = 0;
  } else if (stop != nullptr) {
    HtmlNode* next = stop->next;
    // stop->next is what really follows the closed lists. Text, another list or an inline element
    // needs a paragraph from here. If the climb ran off the tree, stop is null and this branch is
    // skipped.
    const bool starts = Named(stop, "body") ||
                        (next != nullptr && (next->tag == nullptr || IsList(next) ||
                                             !BreaksParagraph(next)));
    if (starts) {
      RTParagraphChange& change = StartChange(action, import, 0);
      change.flagsAdd = 0;
      char text[kListTextSize];
      HtmlNode* enclosing = FindAncestorByName(node, "ol", "ul");
      if (enclosing == nullptr) {
        std::snprintf(text, sizeof text,
                      "-LIST_TYPE LeftMargin='%f'  FirstLineLeftMargin='%f' LeftMarginOffset='%f' "
                      "FirstLeftMarginOffset='%f'",
                      1.0, 1.0, 1.0, 1.0);
      } else {
        // The text after goes on in the enclosing list whether the closing
        // list was climbed or has a next sibling itself: as if climbed once.
        const int a = CountAncestorsByName(enclosing, "ol", "ul");
        const int c = climbed < 1 ? 1 : climbed;
        // With a = 2, one climbed list gives n = 2 and an offset of 1.75, and two give n = 1 and
        // 1.5. The test keeps n from going negative: when c - 1 exceeds a, n falls back to a.
        const int n = c - 1 <= a ? a - c + 1 : a;
        std::snprintf(text, sizeof text, "%s LeftMarginOffset='%f'",
                      ContinuationStyle(import, enclosing, node), 0.25 * n + 1.25);
      }
      ParseParagraphString(text, nullptr, &change);
      import->stepStatus = 0;
      CDPABDEFEXT& tmpl = Template(action);
      UpdateMaxParagraphId(action);
      tmpl.id = ++action->maxParagraphId;
      ApplyPabChanges(&tmpl, &change, 0, action->marginKind, 1);
      // Before a div or table no records are queued; the change stays in the template alone, and
      // currentParagraphId is not moved.
      const bool block = Named(next, "div") || Named(next, "table");
      if (!block) QueueParagraph(action, import);
      if (import->tableDepth >= 1 && tmpl.length > kPabPlainLength) {
        tmpl.leftMarginOffset = LowerByInch(tmpl.leftMarginOffset);
        tmpl.firstLineOffset = LowerByInch(tmpl.firstLineOffset);
      }
      if (!block) {
        // A copy, so that clearing bits for plain continuation text leaves the template's list
        // settings intact. Before an li the bits stay, since this paragraph becomes that item's
        // own and the flag set below makes the li use it.
        CDPABDEFEXT def = tmpl;
        if (!Named(next, "li")) {
          def.flags &= kContinuationFlags;
          def.flags2 &= kContinuationFlags2;
        }
        QueueDefinition(action, import, def);
        import->currentParagraphId = def.id;
        QueueReference(action, import, def.id);
        QueueEmptyRun(action, import);
      }
      import->listItemParagraphOpen = Named(next, "li") ? 1 : 0;
    }
  }
  // Last, because the branches above and ContinuationStyle read the closing list's depth. It runs
  // without an action too, and a surplus end tag cannot take the depth below 0.
  if (import->listDepth > 0) --import->listDepth;
}

}  // namespace qv
