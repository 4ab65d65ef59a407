// Small record helpers of the element actions that start paragraphs of
// their own (headings, sections, layers): each record goes through the
// emitter into the import's queue while the import is the action's sink,
// else straight into the queue; a failed step's status goes into
// stepStatus (and a lack of memory into walkFailure), and the walk goes on.
#pragma once
#include <strings.h>

#include <cstring>

#include "VexilRTItem.h"
#include "htmlimport/definition_index.h"
#include "htmlimport/import_queue.h"
#include "platform/status.h"
#include "records/actioncontext.h"
#include "records/emitter.h"
#include "records/layouts.h"
#include "records/paragraphs.h"
#include "records/rtitemstate.h"
#include "records/signatures.h"

namespace qv::element_records {

inline bool Named(const HtmlNode* n, const char* name) {
  return n != nullptr && n->kind == HtmlNodeKind::kElement && n->name != nullptr &&
         strcasecmp(n->name, name) == 0;
}

inline const char* ClassOf(const HtmlNode* n) {
  const HtmlAttr* a = n != nullptr ? FindHtmlAttr(n, "class") : nullptr;
  return a != nullptr && a->value != nullptr ? a->value : nullptr;
}

inline void Note(HTMLImport* import, STATUS status) {
  if (status != NOERROR) import->stepStatus = status;
  if (status == 263 && import->walkFailure == 0) import->walkFailure = 263;
}

inline bool Emitting(const RTActionContext* action) {
  return action != nullptr && action->emit.importSink != nullptr;
}

inline STATUS Queue(RTActionContext* action, HTMLImport* import, const void* record,
                    WORD signature, DWORD length) {
  if (Emitting(action)) return EmitRecord(record, signature, length, &action->emit);
  return AddImportRecord(static_cast<const char*>(record), signature, length, import);
}

inline void QueueParagraphRecord(RTActionContext* action, HTMLImport* import) {
  const BYTE record[2] = {static_cast<BYTE>(SIG_CD_PARAGRAPH), 2};
  Note(import, Queue(action, import, record, SIG_CD_PARAGRAPH, sizeof record));
}

inline void QueueReference(RTActionContext* action, HTMLImport* import, WORD id) {
  BYTE record[layout::CDPABREFERENCE::kSize] = {static_cast<BYTE>(SIG_CD_PABREFERENCE),
                                                static_cast<BYTE>(layout::CDPABREFERENCE::kSize)};
  std::memcpy(record + layout::CDPABREFERENCE::kPABIDAt, &id, sizeof id);
  Note(import, Queue(action, import, record, SIG_CD_PABREFERENCE, sizeof record));
}

inline void QueueDefinition(RTActionContext* action, HTMLImport* import, const CDPABDEFEXT& def) {
  WORD length = def.length;
  if (length < 2 || length > sizeof(CDPABDEFEXT)) length = sizeof(CDPABDEFEXT);
  Note(import, Queue(action, import, &def, SIG_CD_PABDEFINITION, length));
}

// The flags a new paragraph of the import gets inside a table, and the
// third flags word's bit every one of them gets.
constexpr WORD kTableParagraphFlags = 134;
constexpr WORD kImportParagraphFlags3 = 4;

// The action's paragraph change set up for a new paragraph: the table flags
// inside a table, flags3 added, nothing removed.
inline RTParagraphChange& StartParagraphChange(RTActionContext* action, HTMLImport* import,
                                               WORD flags3) {
  RTParagraphChange& change = action->paragraphChange;
  change.flagsAdd = import->tableDepth >= 1 ? kTableParagraphFlags : 0;
  change.flagsRemove = 0;
  change.flags2Add = 0;
  change.flags2Remove = 0;
  change.flags3Add = flags3;
  change.flags3Remove = 0;
  return change;
}

// The action's paragraph template; an action context whose template was
// never loaded gets the plain definition with the margin extension
// (one-inch margins), so that no definition goes out without its
// signature.
constexpr WORD kTemplateMargin = 1440;
inline CDPABDEFEXT& ParagraphTemplate(RTActionContext* action) {
  CDPABDEFEXT& tmpl = action->paragraphDefinition;
  if (tmpl.signature != SIG_CD_PABDEFINITION || tmpl.length < kPabPlainLength ||
      tmpl.length > kPabFullLength) {
    tmpl = PlainParagraphDefinition();
    tmpl.length = kPabExtendedLength;
    tmpl.leftMarginOffset = kTemplateMargin;
    tmpl.firstLineOffset = kTemplateMargin;
  }
  return tmpl;
}

// A margin one inch less, where it has an inch to give.
inline WORD LowerByInch(WORD offset) {
  return offset >= kTemplateMargin ? offset - kTemplateMargin : offset;
}

// The definition becomes the current paragraph's: an equal one queued
// before is reused, else it is queued under its own id; then a reference
// to it.
inline void UseParagraphDefinition(RTActionContext* action, HTMLImport* import,
                                   const CDPABDEFEXT& def) {
  ImportRecord* equal = FindEqualQueuedDefinition(import, def);
  if (equal != nullptr) {
    CDPABDEFEXT queued;
    LoadParagraphDefinition(equal, &queued);
    import->currentParagraphId = queued.id;
  } else {
    action->maxParagraphId = def.id;
    import->currentParagraphId = def.id;
    QueueDefinition(action, import, def);
  }
  QueueReference(action, import, import->currentParagraphId);
}

// The item's default text header (every run queued with it carries its
// font), or the import's own without an item.
inline BYTE* TextHeader(RTActionContext* action, HTMLImport* import) {
  VexilRTItem* item = action != nullptr ? action->emit.item : nullptr;
  if (item != nullptr && item->state != nullptr) return item->state->defaultTextHeader;
  return import->ownTextHeader;
}

inline ImportFontId CurrentFont(RTActionContext* action, HTMLImport* import) {
  ImportFontId font;
  std::memcpy(&font, TextHeader(action, import) + layout::CDTEXT::kFontIDAt, sizeof font);
  return font;
}

inline void SetCurrentFont(RTActionContext* action, HTMLImport* import, const ImportFontId& font) {
  std::memcpy(TextHeader(action, import) + layout::CDTEXT::kFontIDAt, &font, sizeof font);
}

inline void QueueEmptyRun(RTActionContext* action, HTMLImport* import) {
  Note(import, AppendTextRun("", 0, TextHeader(action, import), import));
  import->queuedTextBytes = 0;
}

}  // namespace qv::element_records
