// The paragraph style sheet: the scan of the outermost render call, the
// style block and the lookups on the paragraph tables.
#include "render/stylesheet.h"

#include <atomic>
#include <strings.h>

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <vector>

#include "LSXLsiSession.h"
#include "VexilRTItem.h"
#include "core/errhook.h"
#include "core/globals.h"
#include "core/status_codes.h"
#include "core/tracked.h"
#include "options/colors.h"
#include "options/formula_text.h"
#include "platform/formula.h"
#include "platform/memory.h"
#include "platform/nsf.h"
#include "platform/task.h"
#include "records/emitter.h"
#include "records/layouts.h"
#include "records/pab_hidden.h"
#include "records/pabdef.h"
#include "records/paragraphs.h"
#include "records/rtnotes.h"
#include "records/signatures.h"
#include "render/format_text.h"
#include "render/pab_css.h"
#include "render/render_output.h"
#include "render/sink/sink.h"
#include "render/tables/tables.h"
#include "render/text_writers.h"
#include "session/xmlprops.h"

namespace qv {
namespace {

// Record layouts read here (offsets from the record's first byte).
// Paragraph definitions: kPabIdAt and kPabFlagsAt (records/pabdef.h) and
constexpr DWORD kPabJustifyAt = offsetof(CDPABDEFEXT, justification);
constexpr DWORD kPabFlags2At = offsetof(CDPABDEFEXT, flags2);
constexpr DWORD kPabLeftOffsetAt = offsetof(CDPABDEFEXT, leftMarginOffset);
constexpr DWORD kPabLeftPercentAt = offsetof(CDPABDEFEXT, leftMarginPercent);
// Ids in references, hide formulas, formula references and named styles:
// kReferenceIdAt, kHideIdAt, kFormulaRefIdsAt, kStyleNameIdAt (records/rtnotes.h).
constexpr DWORD kFormulaRefSourceAt = kFormulaRefIdsAt[0];
// A reference ties its destination id, matched against a definition's mapped id, to its source id,
// which is looked up among the evaluated hide formulas.
constexpr DWORD kFormulaRefDestAt = kFormulaRefIdsAt[1];
// Width of the name field, from the name's first byte to the end of the fixed part. NamedStyleRule
// reads no further for the name, because an optional font id starts right behind it.
constexpr DWORD kStyleNameSize = layout::CDSTYLENAME::kSize - layout::CDSTYLENAME::kStyleNameAt;
constexpr DWORD kFontColourByte = 2;  // the colour byte of a font id

// Pre-table kinds and hotspot types the scan notes.
constexpr BYTE kRowsClick = 1;
constexpr BYTE kRowsTabs = 4;
// This kind counts as a tabbed table in the scan only with kPreTableExpanded set or the ExpandAll
// option on; kRowsTabs counts unconditionally.
constexpr BYTE kRowsTabsFlagged = 5;
constexpr BYTE kRowsCaption = 8;
constexpr DWORD kPreTableExpanded = 0x80;
constexpr WORD kHotspotSectionA = 12;
constexpr WORD kHotspotSectionB = 13;

// Plain paragraphs of a cell: the left offset (twips) at most this.
constexpr WORD kPlainCellLeftLimit = 20;
constexpr WORD kPlainCellBits = 0x0400;  // second flag word: default right margin

constexpr char kStyleStart[] = "<style type=\"text/css\">";
// sizeof counts the terminating zero, which is not written to the output, hence the 1 taken off.
constexpr DWORD kStyleStartLength = sizeof kStyleStart - 1;  // 23

constexpr int kDebugSteps = 2;

bool Contains(const WORD* ids, WORD count, WORD id) {
  for (WORD i = 0; i < count; ++i) {
    if (ids[i] == id) return true;
  }
  return false;
}

// One line per process for each table that is full: the renders after the
// first add nothing to it (a run that renders many such documents would
// repeat it for each).
void LogLimit(XMLProperties* p, DWORD bit, const char* what, int limit) {
  // The render's own mask comes first, so a table that overflows many times in one render touches
  // the shared atomic once. WriteParagraphStyleSheet clears this mask; the process-wide one below
  // stays set.
  if (p->pab.limits_logged & bit) return;
  p->pab.limits_logged |= bit;
  static std::atomic<DWORD> logged{0};
  // fetch_or returns the mask as it was before, so of several threads that reach the same limit
  // together, just the one that set the bit writes the line.
  if ((logged.fetch_or(bit) & bit) != 0) return;
  TaskLogMessage("Paragraph style sheet: more than %d %s in one render; the rest are left out",
                 0, limit, what);
}

void AddId(XMLProperties* p, WORD* ids, WORD* count, WORD id, DWORD bit, const char* what) {
  // The lists are sets: a known id is dropped before the limit is tested, so repeating an id that
  // a full list already holds logs nothing.
  if (Contains(ids, *count, id)) return;
  if (*count >= kPabIdSlots) {
    LogLimit(p, bit, what, kPabIdSlots);
    return;
  }
  ids[(*count)++] = id;
}

// Whether the hide formula of the record hides its paragraph on the note:
// a number (a number range: its first) other than 0. A formula that cannot
// be started or evaluated, and any other result, leave it visible.
bool FormulaHides(XMLProperties* p, const RTRecordNode* n) {
  // The formula follows the fixed part. A record no longer than that has no formula, and the
  // length subtraction below would give 0 or wrap around.
  if (n->data == nullptr || n->length <= layout::CDPABHIDE::kSize) return false;
  DHANDLE result = NULLHANDLE;
  WORD result_length = 0;
  // Once this succeeds the result handle belongs to this function, so every path after it has to
  // reach the MemUnlock and MemFree at the end.
  if (!EvaluateCompiledFormula(p, n->data + layout::CDPABHIDE::kSize,
                               n->length - layout::CDPABHIDE::kSize, &result, &result_length)) {
    return false;
  }
  bool hidden = false;
  const auto* v = static_cast<const BYTE*>(MemLock(result));
  constexpr DWORD kTypeSize = sizeof(WORD);
  constexpr DWORD kListHeader = 4;  // entry count and range count
  constexpr DWORD kNumber = sizeof(double);
  if (v != nullptr && result_length >= kTypeSize) {
    WORD type;
    // Values are copied out with memcpy because the number starts 2 bytes into the result, where a
    // double is not aligned.
    std::memcpy(&type, v, sizeof type);
    const BYTE* number = nullptr;
    // Shortest results accepted: a number needs 2 + 8 = 10 bytes, a number range 2 + 4 + 8 = 14.
    // Anything shorter leaves number null and the paragraph visible.
    if (type == TYPE_NUMBER && result_length >= kTypeSize + kNumber) {
      number = v + kTypeSize;
    } else if (type == TYPE_NUMBER_RANGE && result_length >= kTypeSize + kListHeader + kNumber) {
      WORD count;
      std::memcpy(&count, v + kTypeSize, sizeof count);
      // A range value with no single entries has no first number here, so it leaves the paragraph
      // visible even if it holds ranges.
      if (count > 0) number = v + kTypeSize + kListHeader;
    }
    if (number != nullptr) {
      double d;
      std::memcpy(&d, number, sizeof d);
      hidden = !(d == 0.0);  // not-a-number counts as different from 0
    }
  }
  MemUnlock(result);
  MemFree(result);
  return hidden;
}

// Whether the hide formula evaluated for the id hides it.
bool FormulaHidesId(const XMLProperties* p, WORD id) {
  // hide_formula_ids holds mapped ids, so the caller must pass an id that has been through
  // RemapPabId. An id without a formula counts as not hidden.
  WORD index = 0;
  return FindPabIndex(p, id, &index) && p->hide_formula_hidden[index] != 0;
}

// The two hidden results differ in what the scan does next: kByFlags also skips the records of the
// paragraph's text, while kByFormula just leaves out the rule and the scan goes on with the next
// record.
enum class Hidden { kNo, kByFlags, kByFormula };

// The hidden test of a definition, adding a hidden id to the list.
Hidden HiddenTest(XMLProperties* p, const RTRecordNode* def, WORD id, bool any_formula_refs) {
  const WORD f = BoundedView(def).Word(kPabFlagsAt);
  const WORD f2 = BoundedView(def).Word(kPabFlags2At);
  const bool preview = RenderOptionOn(p, ropt::PreviewMode);
  const bool web = RenderOptionOn(p, ropt::WebMode);
  PabTables& t = p->pab;
  // The flags are tested ahead of the list, so a definition hidden by its own flags gives kByFlags
  // even when its id is already listed, and its text is skipped again.
  if (PabHiddenByFlags(f, f2, preview, web)) {
    AddId(p, t.hidden_pab_ids, &t.hidden_pab_count, id, kPabLimitHiddenIds, "hidden paragraph ids");
    return Hidden::kByFlags;
  }
  // An id already on the list gives kByFormula whichever test put it there: a later definition of
  // that id gets no rule, but the records behind it are scanned.
  if (IsHiddenPabId(p, id)) return Hidden::kByFormula;
  // Without a reference in the run the backward walk, which can reach the start of the record list
  // for each definition, is spared.
  if (any_formula_refs) {
    // The nearest formula reference to this id, backwards from the third
    // record after the definition.
    const RTRecordNode* from = def;
    // A reference may stand shortly after its definition, so the walk starts up to three records
    // ahead, or at the last record when the list ends sooner.
    for (int k = 0; k < 3 && from->next != nullptr; ++k) from = from->next;
    for (const RTRecordNode* n = from; n != nullptr; n = n->prev) {
      if (n->signature != SIG_CD_PABFORMREF ||
          RemapPabId(p, BoundedView(n).Word(kFormulaRefDestAt)) != id) {
        continue;
      }
      // Both conditions must hold: the id was flagged by a definition with kPabHideIf, and the
      // formula of the reference's source id gave a result other than 0. Both lists come from the
      // pass in WriteParagraphStyleSheet that precedes the scan.
      if (IsFlaggedPabId(p, id) &&
          FormulaHidesId(p, RemapPabId(p, BoundedView(n).Word(kFormulaRefSourceAt)))) {
        AddId(p, t.hidden_pab_ids, &t.hidden_pab_count, id, kPabLimitHiddenIds,
              "hidden paragraph ids");
        return Hidden::kByFormula;
      }
      // The nearest matching reference decides; older ones for the same id are not consulted, even
      // when this one does not hide the paragraph.
      break;
    }
  }
  // Last case: no reference hid the paragraph, but a hide formula may be stored under the
  // paragraph's own id.
  if ((f & kPabHideIf) && FormulaHidesId(p, id)) {
    AddId(p, t.hidden_pab_ids, &t.hidden_pab_count, id, kPabLimitHiddenIds, "hidden paragraph ids");
    return Hidden::kByFormula;
  }
  return Hidden::kNo;
}

bool HasRule(const PabTables& t, WORD id) {
  for (WORD i = 0; i < t.pab_rule_count; ++i) {
    if (t.pab_rule_ids[i] == id) return true;
  }
  return false;
}

// The rule of a kept definition: its declaration text, interned, under its
// mapped id (a definition joined with an earlier one adds nothing).
void MakeRule(XMLProperties* p, const RTRecordNode* def, WORD id) {
  PabTables& t = p->pab;
  // The declaration buffer is shared by the whole render, so it is emptied before the text is
  // built and again once the text has been interned.
  t.declaration[0] = '\0';
  BuildPabDeclarations(p, def);
  // List definitions are remembered even when the id already has a rule. WriteRules later finds
  // them by id to choose ol or ul as the rule's element.
  if (BoundedView(def).Word(kPabFlagsAt) & kPabListFlags) RememberPabDefinition(p, def);
  // The first definition of a mapped id wins; the text built for a later one is dropped.
  if (!HasRule(t, id)) {
    if (t.pab_rule_count < kPabRuleSlots) {
      t.pab_rule_ids[t.pab_rule_count] = id;
      // InternStyleName gives an empty text when its table is full or the copy fails. The slot is
      // still taken, and WriteRules and AnyRule pass over empty texts.
      t.pab_rule_texts[t.pab_rule_count] = InternStyleName(p, t.declaration);
      ++t.pab_rule_count;
    } else {
      LogLimit(p, kPabLimitRules, "paragraph rules", kPabRuleSlots);
    }
  }
  t.declaration[0] = '\0';
}

bool IsLayerGroup(const RTRecordNode* n) {
  return (n->signature == SIG_CD_BEGIN || n->signature == SIG_CD_END) &&
         EnclosedSignature(n) == SIG_CD_LAYER;
}

// Third pass over the run: what the document holds, the depths the
// declaration texts need, hidden paragraphs and the rules.
void ScanRecords(XMLProperties* p, bool any_formula_refs) {
  PabTables& t = p->pab;
  const bool css_borders = RenderOptionOn(p, ropt::CSSBorders);
  const bool named_styles = RenderOptionOn(p, ropt::RestoreCSSRefs);
  const bool respect_hidden = RenderOptionOn(p, ropt::RespectHiddenFormulas);
  const bool expand_all = RenderOptionOn(p, ropt::ExpandAll);
  // The cells of the tables open at the scan's record, innermost last: their
  // positions among the indexes kept for the render (the scan's own when no
  // render keeps them).
  const bool border_texts = css_borders && !RenderOptionOn(p, ropt::StandardFontTags);
  // Stands in when the render keeps no indexes; it ends with this scan, so nothing may hold on to
  // an index taken from it.
  KeptCellIndexes own_indexes;
  KeptCellIndexes& kept = p->table.kept_indexes != nullptr ? *p->table.kept_indexes : own_indexes;
  std::vector<size_t> tables;
  StoredBorderWidths stored;
  const RunEnd run(p);
  const RTRecordNode* n = p->current_node;
  while (run.Holds(n)) {
    const WORD sig = n->signature;
    if (sig == SIG_CD_PRETABLEBEGIN) {
      switch (PreTableBeginView(n).viewer_type()) {
        case kRowsCaption: t.has_caption_tables = 1; break;
        case kRowsClick: t.has_click_tables = 1; break;
        case kRowsTabs: t.has_tabbed_tables = 1; break;
        case kRowsTabsFlagged:
          if ((PreTableBeginView(n).flags() & kPreTableExpanded) || expand_all)
            t.has_tabbed_tables = 1;
          break;
        default: break;
      }
    } else if (sig == SIG_CD_BAR ||
               (sig == SIG_CD_V4HOTSPOTBEGIN && (HotspotBeginView(n).type() == kHotspotSectionA ||
                                                 HotspotBeginView(n).type() == kHotspotSectionB))) {
      t.has_sections = 1;
    } else if (IsTableBegin(sig)) {
      if (border_texts) tables.push_back(kept.Add(n));
      // The level is capped because it indexes the per-level arrays, which therefore need
      // kScanTableLevels + 1 entries, 0 being outside all tables. Tables nested deeper reuse the
      // last level's entries.
      if (p->stream.table_level < kScanTableLevels) ++p->stream.table_level;
      t.level_table_words[p->stream.table_level][0] = TableBeginView(n).v4_horiz_inter_cell_space();
      t.level_table_words[p->stream.table_level][1] = TableBeginView(n).v4_vert_inter_cell_space();
      t.level_cell_record[p->stream.table_level] = nullptr;
    } else if (IsTableEnd(sig)) {
      // The empty test lets a table end without a matching begin pass without popping anything;
      // the level below is guarded against falling under 0 in the same way.
      if (border_texts && !tables.empty()) tables.pop_back();
      // Cleared before the level is lowered, since the index must still be that of the table being
      // closed.
      t.level_cell_record[p->stream.table_level] = nullptr;
      if (p->stream.table_level > 0) --p->stream.table_level;
    } else if (IsLayerGroup(n)) {
      if (sig == SIG_CD_BEGIN) {
        // Layer depth is counted by BEGIN and END groups that enclose a layer signature; an END at
        // depth 0 is ignored.
        ++p->stream.layer_depth;
      } else if (p->stream.layer_depth > 0) {
        --p->stream.layer_depth;
      }
    } else if (IsTableCell(sig)) {
      if (css_borders) {
        // The cell is noted for its level, so that declaration texts built for the paragraphs
        // inside it can refer to the cell and its margins. Without CSSBorders none of this is
        // recorded.
        t.level_cell_record[p->stream.table_level] = n;
        t.last_cell_left = CellView(n).left_margin();
        t.last_cell_right = CellView(n).right_margin();
        // The border text of the cell, with its neighbours' shared edges
        // from the index of its table.
        if (border_texts && !tables.empty()) {
          TableCellIndex& cells = kept.at(tables.back());
          const int at = cells.Find(n);
          // Find gives a negative position for a cell its table's index does not hold; such a cell
          // gets no border text.
          if (at >= 0) StoreCellBorderText(p, &cells, at, &stored);
        }
      }
    } else if (sig == SIG_CD_PABDEFINITION) {
      // With RestoreCSSRefs, a definition directly followed by a style name record with a
      // non-empty name gets neither a hidden test nor a rule. The step lands on the name record,
      // which no arm here handles, and the loop moves past it.
      const RTRecordNode* next = n->next;
      if (named_styles && next != nullptr && next->signature == SIG_CD_STYLENAME &&
          BoundedView(next).Byte(layout::CDSTYLENAME::kStyleNameAt) != 0) {
        n = n->next;
        continue;
      }
      const WORD id = RemapPabId(p, BoundedView(n).Word(kPabIdAt));
      // Without RespectHiddenFormulas no definition counts as hidden, so each one that gets this
      // far is passed to MakeRule.
      const Hidden hidden = respect_hidden ? HiddenTest(p, n, id, any_formula_refs) : Hidden::kNo;
      if (hidden == Hidden::kByFlags) {
        // The scan goes on after the text of the hidden paragraph.
        n = n->next;
        // Stops on the next paragraph reference, table cell or table end, or where the run ends.
        // The continue below does not advance, so the main loop handles the record it stopped on
        // and can still note cells and close table levels.
        while (run.Holds(n) && n->signature != SIG_CD_PABREFERENCE && !IsTableCell(n->signature) &&
               !IsTableEnd(n->signature)) {
          n = n->next;
        }
        continue;
      }
      if (hidden == Hidden::kNo) MakeRule(p, n, id);
    }
    n = n->next;
  }
}

// The rules of the style block, each followed by the optional line feed;
// a flush check before each rule.
STATUS WriteRules(XMLProperties* p, const char* line_end) {
  PabTables& t = p->pab;
  const bool p_tags = RenderOptionOn(p, ropt::UsePTags);
  char head[32];
  for (WORD i = 0; i < t.pab_rule_count; ++i) {
    const char* text = t.pab_rule_texts[i];
    // An empty text means there is nothing to declare, or no room was left to store it; either way
    // no rule is written.
    if (text == nullptr || text[0] == '\0') continue;
    // The check stands before a rule is begun, so a failed flush returns without starting another
    // one.
    const STATUS st = FlushOutputWhenDue(p);
    if (st != 0) return st;
    const WORD id = t.pab_rule_ids[i];
    // Numbered is tested before bulleted, so a definition with both flags gives ol. For id 7 in a
    // numbered list the head is "ol.pabid7 {".
    const char* element = FindNumberedListPab(p, id) != nullptr  ? "ol"
                          : FindBulletListPab(p, id) != nullptr ? "ul"
                          : p_tags                              ? "p"
                                                                : "div";
    // The longest head, "div.pabid65535 {", takes 16 characters and the terminating zero, well
    // within the 32 bytes.
    FormatText(head, sizeof head, "%s.pabid%d {", element, static_cast<int>(id));
    OutText(p, head);
    OutText(p, text);
    OutText(p, "}");
    OutText(p, line_end);
  }
  // The cell border rules, closed, after the paragraph rules.
  for (WORD i = 0; i < t.border_class_count; ++i) {
    if (t.border_classes[i] == nullptr) continue;
    const STATUS st = FlushOutputWhenDue(p);
    if (st != 0) return st;
    // The class name ends in the border key, at most four characters of it, as StoreBorderClass
    // cut it.
    FormatText(head, sizeof head, "td.brdr%.4s {", t.border_keys[i]);
    OutText(p, head);
    OutText(p, t.border_classes[i]);
    OutText(p, "}");
    OutText(p, line_end);
  }
  // The results of the single writes are not looked at above; the status kept in the context
  // answers for them.
  return p->output_status;
}

// Uses the same test for empty texts as WriteRules, so a style block is not kept for paragraph
// rules that would all be passed over.
bool AnyRule(const PabTables& t) {
  for (WORD i = 0; i < t.pab_rule_count; ++i) {
    if (t.pab_rule_texts[i] != nullptr && t.pab_rule_texts[i][0] != '\0') return true;
  }
  return t.border_class_count > 0;
}

// Removes the style start tag when nothing follows it.
void RemoveEmptyStyleStart(XMLProperties* p, DWORD after_tag) {
  const DWORD used = OutputTextLength(p);
  // An unchanged length means nothing was written since the tag, and the compare makes sure the
  // tag really stands at the end before it is cut. With 100 characters ahead of it, after_tag is
  // 123 and the output is cut back to 100.
  if (used == after_tag && used >= kStyleStartLength &&
      std::memcmp(p->output_buffer + used - kStyleStartLength, kStyleStart, kStyleStartLength) == 0) {
    CutOutput(p, used - kStyleStartLength);
  }
}

// The first paragraph definition of a cell: the first definition after the
// cell or, when a reference comes first, the nearest earlier definition of
// the reference's mapped id.
const RTRecordNode* CellParagraphDefinition(const XMLProperties* p, const RTRecordNode* cell) {
  for (const RTRecordNode* n = cell->next; n != nullptr; n = n->next) {
    if (n->signature == SIG_CD_PABDEFINITION) return n;
    if (n->signature == SIG_CD_PABREFERENCE) {
      const WORD id = RemapPabId(p, BoundedView(n).Word(kReferenceIdAt));
      // The definition a reference names may stand well before the cell or its table, so this walk
      // is not stopped by cells or table ends.
      for (const RTRecordNode* d = n->prev; d != nullptr; d = d->prev) {
        if (d->signature == SIG_CD_PABDEFINITION &&
            RemapPabId(p, BoundedView(d).Word(kPabIdAt)) == id)
          return d;
      }
      // A reference without an earlier definition ends the search; later definitions in the cell
      // are not tried.
      return nullptr;
    }
    // The next cell or a table end closes this cell, so a definition beyond it belongs elsewhere.
    if (IsTableCell(n->signature) || IsTableEnd(n->signature)) return nullptr;
  }
  return nullptr;
}

char* CopyText(const char* text, size_t n) {
  // The copy is made with new[] and belongs to the caller; here it ends up in the selector or
  // condition it is assigned to.
  char* copy = new char[n + 1];
  std::memcpy(copy, text, n);
  copy[n] = '\0';
  return copy;
}

// The rule of one named-style record, or null when its name gives no
// selector.
StyleRule* NamedStyleRule(const RTRecordNode* n) {
  // At least one byte of the name must be present, which also keeps the subtraction below from
  // wrapping.
  if (n->data == nullptr || n->length <= layout::CDSTYLENAME::kStyleNameAt) return nullptr;
  DWORD room = n->length - layout::CDSTYLENAME::kStyleNameAt;
  if (room > kStyleNameSize) room = kStyleNameSize;
  const char* name = n->data + layout::CDSTYLENAME::kStyleNameAt;
  // The name need not end in a zero byte, so its length is bounded by both the record and the name
  // field.
  const size_t length = strnlen(name, room);
  if (length == 0 || name[0] == '[') return nullptr;
  const char* point = static_cast<const char*>(std::memchr(name, '.', length));
  // The first point splits element and class: "p.note" gives p and note, ".note" an empty element
  // with class note, "h1" and "h1." the element h1 without a class.
  const size_t element_length = point != nullptr ? static_cast<size_t>(point - name) : length;
  const size_t class_length = point != nullptr ? length - element_length - 1 : 0;
  if (element_length == 0 && class_length == 0) return nullptr;  // a lone point
  auto* selector = new StyleSelector;
  selector->elementName =
      element_length > 0 ? CopyText(name, element_length) : StyleEmptyName();
  if (class_length > 0) {
    auto* condition = new StyleCondition;
    condition->name = CopyText("class", 5);
    condition->value = CopyText(point + 1, class_length);
    condition->kind = 3;
    selector->conditions = condition;
  }
  auto* rule = new StyleRule;
  rule->selector = selector;
  rule->namedStyle = BoundedView(n).Word(kStyleNameIdAt);
  // A font id is read from behind the fixed part when the lowest flag bit is set; its colour byte
  // is looked up in the palette. Otherwise the rule keeps its default font and colour.
  if (StyleNameView(n).flags() & 1) {
    rule->fontId = BoundedView(n).Dword(layout::CDSTYLENAME::kSize);
    rule->colour = PaletteRgb(BoundedView(n).Byte(layout::CDSTYLENAME::kSize + kFontColourByte));
  }
  return rule;
}

void InsertByElement(StyleRule** head, StyleRule* rule) {
  // Keeps the list in ascending order of element name, ignoring case. The walk also passes equal
  // names, so rules for the same element stay in document order: a new P goes behind an existing
  // p.
  const char* name = rule->selector->elementName;
  StyleRule** at = head;
  while (*at != nullptr && strcasecmp((*at)->selector->elementName, name) <= 0) at = &(*at)->next;
  rule->next = *at;
  *at = rule;
}

}  // namespace

WORD RemapPabIdInTable(const XMLProperties* props, WORD id) {
  for (WORD i = 0; i < props->pab_id_count; ++i) {
    if (props->pab_id_keys[i] == id) return props->pab_id_values[i];
  }
  // An id the table does not list maps to itself, so callers can map any id without checking
  // first.
  return id;
}

const char* PabAlignAttribute(const XMLProperties* props, WORD id, int want_left) {
  const char* fallback = want_left ? " align='left'" : "";
  if (props == nullptr || props->current_node == nullptr || props->pab_table == nullptr) {
    return fallback;
  }
  // The table is walked from its end, skipping definitions behind the current record. For matching
  // entries at records 10, 40 and 90 and a current record of 50, the one at 40 decides.
  const WORD mapped = RemapPabId(props, id);
  const DWORD here = props->current_node->recordNumber;
  for (WORD i = props->pab_table_count; i > 0; --i) {
    const RTRecordNode* d = props->pab_table[i - 1];
    if (d == nullptr || d->recordNumber > here || BoundedView(d).Word(kPabIdAt) != mapped) continue;
    switch (BoundedView(d).Word(kPabJustifyAt)) {
      case 1: return " align='right'";
      case 3: return " align='center'";
      // Any other justification is treated as left: the attribute is written out if the caller
      // wants it, else the result is empty.
      default: return fallback;
    }
  }
  return fallback;
}

const RTRecordNode* FindPabDefinition(const XMLProperties* props, WORD id) {
  // Most documents remember no list definition.
  if (props == nullptr || props->pab.list_definitions[0] == nullptr) return nullptr;
  const WORD mapped = RemapPabId(props, id);
  // When ids are remapped, the definition's own id must be mapped too, or definitions joined under
  // one id would not be found by it. The first remembered match is returned.
  const bool remapped = RemapsPabIds(props);
  for (const RTRecordNode* d : props->pab.list_definitions) {
    if (d == nullptr) break;  // slots fill from the first
    const WORD own = BoundedView(d).Word(kPabIdAt);
    if ((remapped ? RemapPabId(props, own) : own) == mapped) return d;
  }
  return nullptr;
}

const RTRecordNode* FindNumberedListPab(const XMLProperties* props, WORD id) {
  const RTRecordNode* d = FindPabDefinition(props, id);
  // The lookup is by id first and the flag is tested on that one definition, so a remembered
  // definition of another list kind gives null.
  return d != nullptr && (BoundedView(d).Word(kPabFlagsAt) & kPabNumbered) ? d : nullptr;
}

const RTRecordNode* FindBulletListPab(const XMLProperties* props, WORD id) {
  const RTRecordNode* d = FindPabDefinition(props, id);
  return d != nullptr && (BoundedView(d).Word(kPabFlagsAt) & kPabBullet) ? d : nullptr;
}

const RTRecordNode* FindListPab(const XMLProperties* props, WORD id) {
  const RTRecordNode* d = FindPabDefinition(props, id);
  return d != nullptr && (BoundedView(d).Word(kPabFlagsAt) & kPabListFlags) ? d : nullptr;
}

void RememberPabDefinition(XMLProperties* props, const RTRecordNode* definition) {
  if (props == nullptr || definition == nullptr) return;
  // Slots are filled from the first without gaps, which FindPabDefinition relies on to stop at the
  // first null. The node itself is kept, not a copy, so it must live as long as the table is used.
  for (const RTRecordNode*& slot : props->pab.list_definitions) {
    if (slot == definition) return;
    if (slot == nullptr) {
      slot = definition;
      return;
    }
  }
  LogLimit(props, kPabLimitListDefinitions, "list definitions", kListDefinitionSlots);
}

int FindPabIndex(const XMLProperties* props, WORD id, WORD* index) {
  if (props == nullptr) return 0;
  // Bounded by the slot count as well as the stored count. index may be null when the caller just
  // asks whether the id is there, and it is left untouched when the id is not found.
  for (WORD i = 0; i < props->hide_formula_count && i < kHideFormulaSlots; ++i) {
    if (props->hide_formula_ids[i] == id) {
      if (index != nullptr) *index = i;
      return 1;
    }
  }
  return 0;
}

int IsFlaggedPabId(const XMLProperties* props, WORD id) {
  return props != nullptr && Contains(props->pab.hide_flag_ids, props->pab.hide_flag_count, id);
}

int IsHiddenPabId(const XMLProperties* props, WORD id) {
  return props != nullptr && Contains(props->pab.hidden_pab_ids, props->pab.hidden_pab_count, id);
}

const char* InternStyleName(XMLProperties* props, const char* text) {
  // Callers get a text and never null: the empty text stands for bad arguments, a full table or a
  // failed copy.
  if (props == nullptr || text == nullptr) return "";
  PabTables& t = props->pab;
  for (WORD i = 0; i < t.style_name_count; ++i) {
    // Equal declarations share one stored copy, so many paragraph ids with the same look use a
    // single slot.
    if (std::strcmp(t.style_names[i], text) == 0) return t.style_names[i];
  }
  if (t.style_name_count >= kStyleNameSlots) {
    LogLimit(props, kPabLimitTexts, "declaration texts", kStyleNameSlots);
    return "";
  }
  char* copy = QV_STRDUP(props->session, text, static_cast<DWORD>(std::strlen(text)));
  if (copy == nullptr) return "";
  t.style_names[t.style_name_count++] = copy;
  return copy;
}

int IsPlainCellParagraph(const XMLProperties* props, const RTRecordNode* cell) {
  if (props == nullptr || cell == nullptr || !IsTableCell(cell->signature)) return 0;
  const RTRecordNode* d = CellParagraphDefinition(props, cell);
  // A cell without a definition of its own has nothing that would need a paragraph element, so it
  // counts as plain.
  if (d == nullptr) return 1;
  if (BoundedView(d).Word(kPabJustifyAt) != 0) return 0;
  const WORD f = BoundedView(d).Word(kPabFlagsAt);
  const WORD f2 = BoundedView(d).Word(kPabFlags2At);
  if ((f & kPabListFlags) != 0 || (f2 & kPlainCellBits) == 0) return 0;
  // The left margin must be given as an offset or a percentage. An offset of 20 twips passes, 21
  // only together with kPab2LeftDefault; a percentage must be 0 unless that bit is set. With
  // neither kind given, the paragraph is not plain.
  const bool left_default = (f2 & kPab2LeftDefault) != 0;
  const bool offset =
      (f2 & kPab2LeftOffset) &&
      (BoundedView(d).Word(kPabLeftOffsetAt) <= kPlainCellLeftLimit || left_default);
  const bool percent =
      (f2 & kPab2LeftPercent) && (BoundedView(d).Word(kPabLeftPercentAt) == 0 || left_default);
  return offset || percent ? 1 : 0;
}

STATUS CollectNamedStyleRules(XMLProperties* props) {
  if (props == nullptr) return 0;
  // Goes from the current record to the end of the record list, not just to the end of the run.
  // Rules are not compared with those already there, so a second call over the same records would
  // insert them again.
  for (const RTRecordNode* n = props->current_node; n != nullptr; n = n->next) {
    if (n->signature != SIG_CD_STYLENAME) continue;
    StyleRule* rule = NamedStyleRule(n);
    if (rule == nullptr) continue;
    if (props->style_sheet == nullptr) props->style_sheet = new StyleSheet;
    InsertByElement(&props->style_sheet->elementRules, rule);
  }
  return 0;
}

STATUS StoreBorderClass(XMLProperties* props, const char* key, const char* declarations) {
  if (props == nullptr || key == nullptr || declarations == nullptr) return kStatusBadArgument;
  PabTables& t = props->pab;
  // The first text stored for a key stays; a later one for the same key is ignored and counts as
  // success.
  if (FindBorderClass(props, key) != nullptr) return 0;
  // Two limits apply, one for this render and one for the whole table. Reaching either is logged
  // and returns 0, so a missing border text does not fail the render.
  if (t.borders_this_render >= kBorderClassesPerRender || t.border_class_count >= kBorderClassSlots) {
    LogLimit(props, kPabLimitBorders, "cell border texts", kBorderClassesPerRender);
    return 0;
  }
  // The copy is made before the key is written and the count raised, so running out of memory
  // leaves the table as it was.
  char* copy = QV_STRDUP(props->session, declarations, static_cast<DWORD>(std::strlen(declarations)));
  if (copy == nullptr) return kStatusOutOfMemory;
  FormatText(t.border_keys[t.border_class_count], kBorderKeySize + 1, "%.4s", key);
  t.border_classes[t.border_class_count++] = copy;
  ++t.borders_this_render;
  return 0;
}

const char* FindBorderClass(const XMLProperties* props, const char* key) {
  if (props == nullptr || key == nullptr) return nullptr;
  const PabTables& t = props->pab;
  // A key of four characters or more (every cell's) is compared as the four
  // bytes that count, which give the same answer as the text compare.
  static_assert(kBorderKeySize == 4 && sizeof t.border_keys[0] > 4, "a stored key holds four bytes");
  // The tests run left to right and stop at a terminating zero, so a shorter key is not read past
  // its end. Shorter keys go to the text compare below.
  if (key[0] != '\0' && key[1] != '\0' && key[2] != '\0' && key[3] != '\0') {
    for (WORD i = 0; i < t.border_class_count; ++i) {
      if (std::memcmp(t.border_keys[i], key, kBorderKeySize) == 0) return t.border_classes[i];
    }
    return nullptr;
  }
  for (WORD i = 0; i < t.border_class_count; ++i) {
    if (std::strncmp(t.border_keys[i], key, kBorderKeySize) == 0) return t.border_classes[i];
  }
  return nullptr;
}

STATUS WriteParagraphStyleSheet(XMLProperties* props) {
  if (props == nullptr) return kStatusBadArgument;
  XMLProperties* p = props;
  PabTables& t = p->pab;
  const bool inline_styles = RenderOptionOn(p, ropt::MoveStylesInline);
  MoveCursorToEnd(p);
  // The start tag is written before it is known whether a rule will follow; after_tag marks the
  // spot so that an empty block can be taken back. With inline styles no tag is written, but the
  // scan still runs to fill the tables.
  if (!inline_styles) OutText(p, kStyleStart);
  const DWORD after_tag = OutputTextLength(p);
  if (DebugLevel() > kDebugSteps) TaskLogMessage("PrXMLStr - Step 3", 0);

  // A fresh start.
  t.has_tabbed_tables = 0;
  t.has_caption_tables = 0;
  t.has_sections = 0;
  t.scan_first_node = p->current_node;
  t.force_direction = p->direction;
  t.list_image_written = 0;
  // Lets each limit be noted anew for this render; LogLimit's process-wide mask still keeps the
  // log to one line per limit.
  t.limits_logged = 0;
  t.last_cell_left = 0;
  t.last_cell_right = 0;
  std::memset(t.level_table_words, 0, sizeof t.level_table_words);
  std::memset(t.level_cell_record, 0, sizeof t.level_cell_record);
  // The scan counts tables and layers from 0 in the same fields the render uses, so the values are
  // saved here and put back afterwards, even if the run's begins and ends do not balance.
  const WORD saved_table_level = p->stream.table_level;
  const WORD saved_layer_depth = p->stream.layer_depth;
  p->stream.table_level = 0;
  p->stream.layer_depth = 0;

  // (The highest paragraph id and the kept definition of pass-through
  // output are the stream renderer's own first steps.)

  // Hide formulas evaluated on the note, and the definitions flagged as
  // hidden by one.
  p->hide_formula_count = 0;
  bool any_formula_refs = false;
  const RunEnd run(p);
  for (const RTRecordNode* n = p->current_node; run.Holds(n); n = n->next) {
    if (n->signature == SIG_CD_PABHIDE) {
      // Ids are stored mapped, here and in the flagged list, and the lookups in HiddenTest compare
      // them with mapped ids.
      const WORD id = RemapPabId(p, BoundedView(n).Word(kHideIdAt));
      if (p->hide_formula_count < kHideFormulaSlots) {
        p->hide_formula_ids[p->hide_formula_count] = id;
        p->hide_formula_hidden[p->hide_formula_count] = FormulaHides(p, n) ? 1 : 0;
        ++p->hide_formula_count;
      } else {
        LogLimit(p, kPabLimitFormulaIds, "hide formulas", kHideFormulaSlots);
      }
    } else if (n->signature == SIG_CD_PABDEFINITION) {
      if (BoundedView(n).Word(kPabFlagsAt) & kPabHideIf) {
        const WORD id = RemapPabId(p, BoundedView(n).Word(kPabIdAt));
        AddId(p, t.hide_flag_ids, &t.hide_flag_count, id, kPabLimitFlaggedIds,
              "paragraph ids hidden by formulas");
      }
    } else if (n->signature == SIG_CD_PABFORMREF) {
      // This whole pass has to finish before ScanRecords: a definition may depend on a hide
      // formula or reference that comes later in the run.
      any_formula_refs = true;
    }
  }

  // 4.-7. What the document holds, hidden paragraphs and rules.
  ScanRecords(p, any_formula_refs);
  p->stream.table_level = saved_table_level;
  p->stream.layer_depth = saved_layer_depth;

  // The style block.
  if (inline_styles) return p->output_status;
  // Standard font tags use no style classes, so the start tag is removed again even when rules
  // were collected.
  const bool standard = RenderOptionOn(p, ropt::StandardFontTags);
  if (standard || !AnyRule(t)) {
    RemoveEmptyStyleStart(p, after_tag);
    return p->output_status;
  }
  // Line feeds are an option for readable output and are held back when the output is
  // quoted-printable.
  const bool newlines = (RenderOptionOn(p, ropt::AddNewlinesNL) ||
                         RenderOptionOn(p, ropt::AddNewlinesCRLF)) &&
                        (p->output_format & kOutputQuotedPrintable) == 0;
  const char* line_end = newlines ? "\n" : "";
  OutText(p, line_end);
  const STATUS st = WriteRules(p, line_end);
  // A failed flush ends the render, so the block is left without its end tag.
  if (st != 0) return st;
  OutText(p, "</style>");
  return p->output_status;
}

void ReleaseParagraphStyleSheet(XMLProperties* props) {
  if (props == nullptr) return;
  ReleasePabTexts(props->session, &props->pab);
}

}  // namespace qv
