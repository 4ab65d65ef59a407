// The source copier of the chunk engine's append and insert actions:
// AppendSourceRecords and its per-record step CopySourceRecord.
#include "media/richtext_copy.h"

#include <cstdio>
#include <cstring>

#include "VexilRTChunk.h"
#include "VexilRTItem.h"
#include "builders/chunkdef.h"
#include "builders/table.h"
#include "builders/formfield.h"
#include "core/globals.h"
#include "core/optstring.h"
#include "core/status_codes.h"
#include "core/tracked.h"
#include "item/chunk_context.h"
#include "item/rtitem_internal.h"
#include "media/richtext_copy_internal.h"
#include "options/design.h"
#include "options/lengths.h"
#include "platform/nsf.h"
#include "platform/status.h"
#include "platform/task.h"
#include "records/action_codes.h"
#include "records/actioncontext.h"
#include "records/emitter.h"
#include "records/fonttable.h"
#include "records/layouts.h"
#include "records/paragraphs.h"
#include "records/rtitemstate.h"
#include "records/rtnotes.h"
#include "records/signatures.h"

namespace qv {

// ---------------------------------------------------------------------------
// The paragraph-id translation.

void PabIdRemap::Clear() {
  for (WORD id : used_) has_[id] = 0;
  used_.clear();
}

bool PabIdRemap::Lookup(WORD from, WORD* to) const {
  if (has_.empty() || !has_[from]) return false;
  *to = to_[from];
  return true;
}

void PabIdRemap::Record(WORD from, WORD to) {
  if (has_.empty()) {
    has_.assign(0x10000, 0);
    to_.assign(0x10000, 0);
  }
  if (!has_[from]) {
    has_[from] = 1;
    used_.push_back(from);
  }
  to_[from] = to;
}

PabIdRemap& PabIdRemapTable() {
  static PabIdRemap table;
  return table;
}

RenderedFieldGroupFn& RenderedFieldGroupHook() {
  static RenderedFieldGroupFn renderer = nullptr;
  return renderer;
}

namespace {

// Host layouts read and written here.
constexpr WORD kPabListFlags = 0x0400 | 0x1000;  // bullet, numbered
constexpr WORD kListIndent = 480;                // twips added to a copied list paragraph in a cell
constexpr DWORD kBeginLength = 6;
constexpr BYTE kGraphicWrapBit = 0x02;
constexpr BYTE kCellHiddenFlag = 0x08;         // a cell covered by a merged cell above it


// What the copy under way keeps between its records (process-wide, as the
// copies never overlap).
struct SourceCopy {
  CopyNotes notes;
  RTRecordList* source = nullptr;   // the list walked
  RTRecordList* target = nullptr;   // the target item's own records
  const char* imageOptions = nullptr;
  int insideFieldBracket = 0;       // a BEGIN of a field or embedded control is open
  NOTEHANDLE renderedNote = NULLHANDLE;  // the note a rendered-note copy renders
  FieldBuffers fields;
  // A row built anew from the column texts: the cell's first paragraph and
  // first reference are still to come, its content is still to be written,
  // tables nested in the template row (dropped), and the cell's column.
  int firstParagraph = 0;
  int firstReference = 0;
  int contentDue = 0;
  int nestedDepth = 0;
  WORD column = 0;
};

SourceCopy& Copy() {
  static SourceCopy copy;
  return copy;
}

bool IsForeignCopy(const RTActionContext* ctx) {
  const WORD code = ctx->actionCode;
  if (code == kActionSort) return false;
  if (code == kActionAppendRow) return ctx->numbers[1] != 0;
  return true;
}

void Put16(char* r, DWORD at, WORD v) {
  r[at] = static_cast<char>(v & 0xFF);
  r[at + 1] = static_cast<char>(v >> 8);
}

// The definition with the id, searching backwards from node (exclusive).
const RTRecordNode* DefinitionBefore(const RTRecordNode* node, WORD id) {
  for (const RTRecordNode* n = node != nullptr ? node->prev : nullptr; n != nullptr; n = n->prev)
    if (n->signature == SIG_CD_PABDEFINITION && n->length >= kPabIdAt + 2 &&
        LoadWord(n->data + kPabIdAt) == id)
      return n;
  return nullptr;
}

// A definition of the target item equal to def (apart from its id), or null.
const RTRecordNode* EqualTargetDefinition(const RTRecordList* target, const CDPABDEFEXT* def) {
  if (target == nullptr) return nullptr;
  for (const RTRecordNode* n = target->head; n != nullptr; n = n->next)
    if (n->signature == SIG_CD_PABDEFINITION && n->length >= kPabIdAt + 2 &&
        PabsAreEqual(reinterpret_cast<const CDPABDEFEXT*>(n->data), def, 1, 1))
      return n;
  return nullptr;
}

// A definition in a 92-byte area: at most its own length copied, zero beyond.
DWORD DefinitionCopy(const char* record, DWORD length, CDPABDEFEXT* out) {
  *out = CDPABDEFEXT();
  std::memset(static_cast<void*>(out), 0, sizeof *out);
  const DWORD n = length < sizeof *out ? length : sizeof *out;
  std::memcpy(static_cast<void*>(out), record, n);
  out->length = static_cast<WORD>(n);
  return n;
}

STATUS EmitDefinition(CDPABDEFEXT* def, DWORD length, RTEmitState* emit) {
  return EmitRecord(def, SIG_CD_PABDEFINITION, length, emit);
}

// The paragraph-id steps of a reference, a definition and the records that
// name definitions. *handled: the record was emitted (or dropped) here.
STATUS RemapParagraphIds(char* r, WORD sig, DWORD length, RTActionContext* ctx, bool* handled) {
  *handled = false;
  const WORD offset = ctx->paragraphIdOffset;
  if (offset == 0) return NOERROR;
  PabIdRemap& remap = PabIdRemapTable();
  SourceCopy& copy = Copy();
  WORD to = 0;
  switch (sig) {
    case SIG_CD_PABREFERENCE: {
      if (length < layout::CDPABREFERENCE::kSize) return kStatusGenericFailure;
      const WORD id = LoadWord(r + layout::CDPABREFERENCE::kPABIDAt);
      if (remap.Lookup(id, &to)) {
        Put16(r, layout::CDPABREFERENCE::kPABIDAt, to);
        return NOERROR;
      }
      const RTRecordNode* def = DefinitionBefore(ctx->currentNode, id);
      if (def != nullptr) {
        CDPABDEFEXT area;
        const DWORD n = DefinitionCopy(def->data, def->length, &area);
        const RTRecordNode* same = EqualTargetDefinition(copy.target, &area);
        if (same != nullptr) {
          to = LoadWord(same->data + kPabIdAt);
        } else {
          to = static_cast<WORD>(id + offset);
          area.id = to;
          const STATUS s = EmitDefinition(&area, n, &ctx->emit);
          if (s != NOERROR) return s;
        }
        remap.Record(id, to);
        Put16(r, layout::CDPABREFERENCE::kPABIDAt, to);
      } else if (ctx->currentNode != nullptr && ctx->currentNode->recordNumber == 1) {
        // A body that opens with a reference to a definition it does not
        // hold: the default definition stands for it, under an id of its own.
        to = static_cast<WORD>(id + offset);
        CDPABDEFEXT area = ctx->emit.paragraphTemplate;
        area.id = to;
        const STATUS s = EmitDefinition(&area, area.length, &ctx->emit);
        if (s != NOERROR) return s;
        remap.Record(id, to);
        Put16(r, layout::CDPABREFERENCE::kPABIDAt, to);
      }
      return NOERROR;
    }
    case SIG_CD_PABDEFINITION: {
      if (length < kPabIdAt + 2) return kStatusGenericFailure;
      const WORD id = LoadWord(r + kPabIdAt);
      CDPABDEFEXT area;
      DefinitionCopy(r, length, &area);
      const RTRecordNode* same = EqualTargetDefinition(copy.target, &area);
      if (same != nullptr) {
        // The target holds this definition already: its references use it.
        remap.Record(id, LoadWord(same->data + kPabIdAt));
        *handled = true;
        return NOERROR;
      }
      to = static_cast<WORD>(id + offset);
      remap.Record(id, to);
      Put16(r, kPabIdAt, to);
      return NOERROR;
    }
    case SIG_CD_PABFORMREF:
      if (length < kFormulaRefIdsAt[1] + 2) return kStatusGenericFailure;
      for (DWORD at : kFormulaRefIdsAt)
        if (remap.Lookup(LoadWord(r + at), &to)) Put16(r, at, to);
      return NOERROR;
    case SIG_CD_PABHIDE:
      if (length < kHideIdAt + 2) return kStatusGenericFailure;
      if (remap.Lookup(LoadWord(r + kHideIdAt), &to)) Put16(r, kHideIdAt, to);
      return NOERROR;
    case SIG_CD_STYLENAME:
      if (length < kStyleNameIdAt + 2) return kStatusGenericFailure;
      if (remap.Lookup(LoadWord(r + kStyleNameIdAt), &to)) Put16(r, kStyleNameIdAt, to);
      return NOERROR;
    default:
      return NOERROR;
  }
}

// The image options of an image-resource copy: width and height of the
// image header, the resource and wrap marks of the graphic record.
void AdjustImageRecord(char* r, WORD sig, DWORD length, const char* options) {
  char work[kOptionYesNoLimit + 1];
  if (sig == SIG_CD_IMAGEHEADER && length >= layout::CDIMAGEHEADER::kHeightAt + 2) {
    char value[kOptionValueBufferSize];
    if (GetOptionValue(options, "ImageWidth=", value))
      Put16(r, layout::CDIMAGEHEADER::kWidthAt,
            GetOptionNumber(options, "ImageWidth=", work, 0, 0xFFFF, 0));
    if (GetOptionValue(options, "ImageHeight=", value))
      Put16(r, layout::CDIMAGEHEADER::kHeightAt,
            GetOptionNumber(options, "ImageHeight=", work, 0, 0xFFFF, 0));
  } else if (sig == SIG_CD_GRAPHIC && length > layout::CDGRAPHIC::kbFlagsAt) {
    r[layout::CDGRAPHIC::kVersionAt] = 1;
    char value[kOptionValueBufferSize];
    if (GetOptionValue(options, "WrapText=", value) && StartsNoCase(value, "WRAP"))
      r[layout::CDGRAPHIC::kbFlagsAt] =
          static_cast<char>(r[layout::CDGRAPHIC::kbFlagsAt] | kGraphicWrapBit);
  }
}

// A copied definition inside a table cell, fitted to the cell.
STATUS EmitCellDefinition(const char* r, DWORD length, RTActionContext* ctx) {
  RTEmitState& e = ctx->emit;
  const int level = e.tableDepth;
  CDPABDEFEXT area;
  const DWORD n = DefinitionCopy(r, length, &area);
  WORD left;
  WORD right;
  if (e.captureCellParagraph[level] && e.cellRow[level] == 0) {
    left = static_cast<WORD>(e.cellLeft[level] + e.columnSpacing[level]);
    right = static_cast<WORD>(e.cellRight[level] - e.columnSpacing[level]);
  } else {
    const WORD column = e.cellColumn[level];
    const CDPABDEFEXT& slot = e.levelTables[level][column < kEmitColumnSlots ? column : 0];
    left = slot.leftMargin;
    right = slot.rightMargin;
  }
  if (!e.cellCovered[level]) {
    area.rightMargin = right;
    if (!e.cellSpansColumns[level]) area.leftMargin = area.firstLineLeftMargin = left;
  }
  if (area.flags & kPabListFlags) {
    area.leftMargin = static_cast<WORD>(area.leftMargin + kListIndent);
    area.firstLineLeftMargin = static_cast<WORD>(area.firstLineLeftMargin + kListIndent);
  }
  return EmitDefinition(&area, n, &e);
}

// The field group's records: kept in the field buffers and rebuilt at the
// field record through the field inserter. *handled: nothing more to do.
STATUS CopyFieldRecord(char* r, WORD sig, DWORD length, RTActionContext* ctx, bool* handled) {
  SourceCopy& copy = Copy();
  *handled = true;
  switch (sig) {
    case SIG_CD_EXT_FIELD:
      return copy.fields.Keep(kFieldBufferExtField, r, length);
    case SIG_CD_EXT2_FIELD:
      return copy.fields.Keep(kFieldBufferExtFormat, r, length);
    case SIG_CD_EMBEDDEDCTL:
      return copy.fields.Keep(kFieldBufferControl, r, length);
    case SIG_CD_IDNAME:
      if (copy.insideFieldBracket) return NOERROR;  // kept with its field
      *handled = false;
      return NOERROR;
    case SIG_CD_FIELD: {
      if (!FieldRecordIsWhole(r, length)) return kStatusGenericFailure;
      RemapRecordFace(copy.notes.session, r, sig, length);
      STATUS s = copy.fields.Keep(kFieldBufferField, r, length);
      // The first name record behind the field, before the next text or
      // paragraph, holds its HTML attributes.
      for (const RTRecordNode* n = ctx->currentNode != nullptr ? ctx->currentNode->next : nullptr;
           s == NOERROR && n != nullptr; n = n->next) {
        if (n->signature == SIG_CD_TEXT || n->signature == SIG_CD_PARAGRAPH) break;
        if (n->signature == SIG_CD_IDNAME) {
          s = copy.fields.Keep(kFieldBufferHtml, n->data, n->length);
          break;
        }
      }
      if (s == NOERROR) s = copy.fields.Ensure();
      if (s == NOERROR)
        InsertFormField(nullptr, nullptr, 0, ctx->numbers[2] != 0 ? "Raw" : "Copy", ctx,
                        copy.fields.buffers);
      copy.fields.Clear();
      return s;
    }
    default:
      *handled = false;
      return NOERROR;
  }
}


// A cell of a copied row that is covered by, or spans into, another row:
// such a row cannot stand alone.
bool MergedCell(const char* r, WORD sig, DWORD length) {
  namespace C = layout::CDTABLECELL;
  if (!IsTableCell(sig) || length < C::kSize) return false;
  return (static_cast<BYTE>(r[C::kFlagsAt]) & kCellHiddenFlag) != 0 ||
         static_cast<BYTE>(r[C::kRowSpanAt]) > 1;
}

// The column's content of a new cell that has not had it yet, in the
// item's default text header: for a template cell without a text record,
// before the next cell or at the end of the row.
STATUS FinishNewCell(RTActionContext* ctx) {
  SourceCopy& copy = Copy();
  if (!copy.contentDue) return NOERROR;
  copy.contentDue = 0;
  const RTItemState* state = ctx->emit.item != nullptr ? ctx->emit.item->state : nullptr;
  return EmitColumnCellContent(ctx, state != nullptr ? state->defaultTextHeader : nullptr,
                               copy.column);
}

// The hide-when bits of a definition: when read, edited, printed, copied,
// previewed, in Notes, by a formula, on the web, embedded or on mobile.
constexpr WORD kPabAllHideFlags = kPabHideFlags | kPabHideIf;
constexpr DWORD kPab3HideFlags = 0x1 | 0x2;

bool DefinitionHides(const CDPABDEFEXT& d) {
  return (d.flags & kPabAllHideFlags) != 0 || (d.flags2 & kPab2HideWeb) != 0 ||
         ((d.extensionFlags & kPabExtensionHasFlags3) != 0 && (d.flags3 & kPab3HideFlags) != 0);
}

// The highest paragraph-definition id of a record list.
WORD HighestDefinitionId(const RTRecordList* list, WORD highest) {
  if (list == nullptr) return highest;
  for (const RTRecordNode* n = list->head; n != nullptr; n = n->next)
    if (n->signature == SIG_CD_PABDEFINITION && n->length >= kPabIdAt + 2 &&
        LoadWord(n->data + kPabIdAt) > highest)
      highest = LoadWord(n->data + kPabIdAt);
  return highest;
}

// The new cell's paragraph must show the text it is given. When the
// template cell's first paragraph hides (a hide-when flag or formula),
// *id becomes a definition like it that does not: one of the item's own
// equal to it, else a new one, emitted here under an id above every id of
// the item and of the records written so far.
STATUS ShownDefinitionFor(RTActionContext* ctx, WORD* id) {
  const RTRecordNode* def = DefinitionBefore(ctx->currentNode, *id);
  if (def == nullptr) return NOERROR;
  CDPABDEFEXT area;
  const DWORD n = DefinitionCopy(def->data, def->length, &area);
  if (!DefinitionHides(area)) return NOERROR;
  area.flags = static_cast<WORD>(area.flags & ~kPabAllHideFlags);
  area.flags2 = static_cast<WORD>(area.flags2 & ~kPab2HideWeb);
  area.flags3 &= ~kPab3HideFlags;
  PabIdRemap& remap = PabIdRemapTable();
  WORD to = 0;
  if (remap.Lookup(*id, &to)) {
    *id = to;
    return NOERROR;
  }
  const RTRecordNode* same = EqualTargetDefinition(Copy().target, &area);
  if (same != nullptr) {
    to = LoadWord(same->data + kPabIdAt);
  } else {
    const RTItemState* state = ctx->emit.item != nullptr ? ctx->emit.item->state : nullptr;
    const WORD highest = HighestDefinitionId(
        state != nullptr ? state->outputRecords : nullptr, HighestDefinitionId(Copy().target, 0));
    if (highest == 0xFFFF) {
      TaskLogMessage("%s: AppendRow: no paragraph id is left for the new row's cells",
                     kStatusGenericFailure, ctx->session->displayName);
      return kStatusGenericFailure;
    }
    to = static_cast<WORD>(highest + 1);
    area.id = to;
    const STATUS s = EmitDefinition(&area, n, &ctx->emit);
    if (s != NOERROR) return s;
  }
  remap.Record(*id, to);
  *id = to;
  return NOERROR;
}

// One record of a row built anew: each cell keeps its record (with its
// column's colour and alignment), its first paragraph and first reference;
// the reference is followed by the column's content; the template's other
// records, and tables nested in it, are left behind.
STATUS NewRowRecord(char* r, WORD sig, DWORD length, RTActionContext* ctx) {
  SourceCopy& copy = Copy();
  RTEmitState& e = ctx->emit;
  if (IsTableBegin(sig)) {
    ++copy.nestedDepth;
    return NOERROR;
  }
  if (IsTableEnd(sig)) {
    if (copy.nestedDepth > 0) --copy.nestedDepth;
    return NOERROR;
  }
  if (copy.nestedDepth > 0) return NOERROR;
  if (IsTableCell(sig)) {
    namespace C = layout::CDTABLECELL;
    if (length < C::kSize) return kStatusGenericFailure;
    const STATUS s = FinishNewCell(ctx);
    if (s != NOERROR) return s;
    copy.firstParagraph = copy.firstReference = copy.contentDue = 1;
    copy.column = static_cast<BYTE>(r[C::kColumnAt]);
    ApplyColumnToCell(ctx, reinterpret_cast<BYTE*>(r), length, copy.column);
    return EmitRecord(r, sig, length, &e);
  }
  if (sig == SIG_CD_PARAGRAPH) {
    if (!copy.firstParagraph) return NOERROR;
    copy.firstParagraph = 0;
    return EmitRecord(r, sig, length, &e);
  }
  if (sig == SIG_CD_PABREFERENCE) {
    if (!copy.firstReference) return NOERROR;
    copy.firstReference = 0;
    if (length < layout::CDPABREFERENCE::kSize) return kStatusGenericFailure;
    WORD id = LoadWord(r + layout::CDPABREFERENCE::kPABIDAt);
    const STATUS s = ShownDefinitionFor(ctx, &id);
    if (s != NOERROR) return s;
    Put16(r, layout::CDPABREFERENCE::kPABIDAt, id);
    return EmitRecord(r, sig, length, &e);
  }
  // The first text of the cell gives its header to the column's content.
  if (sig == SIG_CD_TEXT && copy.contentDue && length >= layout::CDTEXT::kSize) {
    copy.contentDue = 0;
    return EmitColumnCellContent(ctx, reinterpret_cast<const BYTE*>(r), copy.column);
  }
  return NOERROR;
}

}  // namespace

STATUS CopySourceRecord(const char* record, WORD signature, DWORD length, RTActionContext* ctx) {
  if (record == nullptr || ctx == nullptr) return kStatusBadArgument;
  ++ctx->recordCounter;
  if (ctx->firstRecord != 0) {
    if (ctx->recordCounter < ctx->firstRecord) return NOERROR;
    if (ctx->recordCounter > ctx->lastRecord) return kStatusNoRecord;
  }
  if (signature == SIG_CD_PABDEFINITION && ctx->actionCode == kActionAppendRow) return NOERROR;
  if (length > kWorkBlockSize) return kStatusGenericFailure;
  SourceCopy& copy = Copy();
  char* r = copy.notes.work;
  if (r == nullptr) return kStatusOutOfMemory;
  std::memcpy(r, record, length);
  const bool foreign = IsForeignCopy(ctx);
  if (ctx->actionCode == kActionAppendRow) {
    // Only a row rebuilt from column texts must stand alone; a row copied
    // as it stands keeps its cells unchanged.
    if (!foreign && MergedCell(r, signature, length)) {
      TaskLogMessage("%s: AppendRow: the template row holds a merged cell", kStatusGenericFailure,
                     ctx->session->displayName);
      ctx->emit.ownErrorCode = kCodeInvalidArgument;
      return kStatusGenericFailure;
    }
    if (!foreign) return NewRowRecord(r, signature, length, ctx);
  }

  bool handled = false;
  STATUS s = RemapParagraphIds(r, signature, length, ctx, &handled);
  if (s != NOERROR || handled) return s;

  if (ctx->actionCode == kActionImageResource)
    AdjustImageRecord(r, signature, length, copy.imageOptions);

  // A rendered note: a field group becomes the note's value; the records it
  // replaced are passed over.
  if (ctx->actionCode == kActionCopyRenderedNote && ctx->currentNode != nullptr &&
      (signature == SIG_CD_FIELD || signature == SIG_CD_BEGIN)) {
    const RenderedFieldGroupFn render = RenderedFieldGroupHook();
    if (render == nullptr) return kStatusBadArgument;
    DWORD consumed = 0;
    s = render(ctx, copy.renderedNote, &consumed);
    if (s != NOERROR) return s;
    if (consumed > 0) {
      for (DWORD i = 1; i < consumed && ctx->currentNode->next != nullptr; ++i) {
        ctx->currentNode = ctx->currentNode->next;
        ++ctx->recordCounter;
      }
      return NOERROR;
    }
  }

  RTEmitState& e = ctx->emit;
  const int level = e.tableDepth;
  if (foreign && e.inTable[level]) {
    if (signature == SIG_CD_PABREFERENCE && e.captureCellParagraph[level] && e.cellRow[level] != 0 &&
        e.cellReferenceId[level] != 0) {
      Put16(r, layout::CDPABREFERENCE::kPABIDAt, e.cellReferenceId[level]);
      e.forcedParagraphId = e.cellReferenceId[level];
      return EmitRecord(r, signature, length, &e);
    }
    if (signature == SIG_CD_PABDEFINITION) return EmitCellDefinition(r, length, ctx);
  }

  if (foreign) {
    s = CopyFieldRecord(r, signature, length, ctx, &handled);
    if (s != NOERROR || handled) return s;
    if (signature == SIG_CD_BEGIN) {
      if (length < kBeginLength) return kStatusGenericFailure;
      const WORD bracketed = LoadWord(r + layout::CDBEGINRECORD::kSignatureAt);
      ctx->lastBracketedSignature = bracketed;
      if (bracketed == SIG_CD_FIELD || bracketed == SIG_CD_EMBEDDEDCTL) copy.insideFieldBracket = 1;
    } else if (signature == SIG_CD_END) {
      if (length < kBeginLength) return kStatusGenericFailure;
      const WORD bracketed = LoadWord(r + layout::CDBEGINRECORD::kSignatureAt);
      if (bracketed == SIG_CD_FIELD || bracketed == SIG_CD_EMBEDDEDCTL) copy.insideFieldBracket = 0;
    }
    return EmitCopiedRecord(&copy.notes, r, signature, length, &e);
  }
  return EmitRecord(r, signature, length, &e);
}

namespace {

// The design note, database and item of a design-element source.
const char* DesignPattern(WORD code) {
  switch (code) {
    case kActionCopySubform: return "+U";
    case kActionImageResource: return "+i";
    case kActionCopyPage: return "+W";
    default: return "-UW";
  }
}

// A form name read from a note or a form: 131 characters.
constexpr WORD kRenderedFormNameSize = 132;

// The form a rendered note is rendered through, opened into *form: the one
// named (when name is not empty), else the one the note's Form item names,
// else the database's default form. The look-up's status.
STATUS FindRenderedNoteForm(LSXLsiSession* session, DBHANDLE db, NOTEHANDLE note,
                            const char* name, NOTEHANDLE* form) {
  char own[kRenderedFormNameSize] = {};
  const char* wanted = own;
  if (name != nullptr && name[0] != '\0')
    wanted = name;  // looked up whole: a cut name could find another form
  else
    ItemGetText(note, "Form", own, kRenderedFormNameSize);
  if (wanted[0] != '\0')
    return FindDesignElementInDb(session, db, 0, wanted, "-UW", nullptr, form, 0, 0, nullptr);
  NOTEID id = 0;
  const STATUS s = DbGetSpecialNoteId(db, SPECIAL_ID_NOTE | NOTE_CLASS_FORM, &id);
  return s != NOERROR ? s : NoteOpen(db, id, 0, form);
}

bool NamesEqual(const char* a, const char* b) {
  return a != nullptr && b != nullptr && EqualsNoCase(a, b);
}

// Frees what AppendSourceRecords took for its copy.
void EndSourceCopy(LSXLsiSession* session, RTRecordList* loaded, NOTEHANDLE design) {
  SourceCopy& copy = Copy();
  if (loaded != nullptr) {
    FreeItemRecords(session, loaded);
    QV_FREE(session, loaded);
  }
  if (design != NULLHANDLE) NoteClose(design);
  copy.fields.Release();
  ReleaseCopyNotes(&copy.notes);
  copy.source = copy.target = nullptr;
  copy.insideFieldBracket = 0;
  session->globals->faceIdRemap.count = 0;
}

}  // namespace

STATUS AppendSourceRecords(VexilRTChunk* chunk, RTActionContext* ctx, WORD base,
                           const RTRecordNode* start, const RTRecordList* start_list) {
  if (ctx == nullptr) return kStatusBadArgument;
  LSXLsiSession* session = ctx->session;
  PabIdRemapTable().Clear();
  ctx->paragraphIdOffset = base != 0 ? static_cast<WORD>(base + 1) : 0;
  VexilRTItem* target = ctx->emit.item;
  if (session == nullptr || target == nullptr || target->state == nullptr)
    return kStatusBadArgument;
  SessionGlobals* g = session->globals;
  const WORD code = ctx->actionCode;

  NOTEHANDLE source_note = NULLHANDLE;
  const char* item_name = nullptr;
  NOTEHANDLE design = NULLHANDLE;
  BOOL use_links = 1;
  BOOL use_form_links = 0;
  switch (code) {
    case kActionCopyChunk: {
      VexilRTChunk* from = ctx->sourceChunk;
      if (from == nullptr || from->item == nullptr) return kStatusBadArgument;
      source_note = from->item->noteHandle;
      item_name = from->item->itemName;
      target->MergeFontTables(source_note);
      break;
    }
    case kActionAppendRow:
    case kActionSort:
      // The chunk's own item, one entry's record range (or the template
      // row's) at a time.
      if (chunk == nullptr) return kStatusBadArgument;
      chunk->status = NOERROR;
      source_note = target->noteHandle;
      item_name = target->itemName;
      break;
    case kActionCopyItem:
      source_note = g->copySourceNote;
      item_name = g->copySourceItemName[0] != '\0'                              ? g->copySourceItemName
                  : ctx->optionText != nullptr && ctx->optionText[0] != '\0' ? ctx->optionText
                                                                              : "Body";
      target->MergeFontTables(source_note);
      break;
    case kActionLinkMatching:
      // A matched key's document: its rich-text item named by the option
      // text goes in at the match.
      source_note = ctx->sourceNote;
      item_name = ctx->optionText;
      if (source_note == NULLHANDLE || item_name == nullptr || item_name[0] == '\0')
        return kStatusBadArgument;
      target->MergeFontTables(source_note);
      break;
    case kActionCopySubform:
    case kActionImageResource:
    case kActionCopyForm:
    case kActionCopyPage: {
      if (chunk == nullptr || chunk->item == nullptr) return kStatusBadArgument;
      const STATUS found =
          FindDesignElementInDb(session, chunk->item->databaseHandle, 0, ctx->optionText,
                                DesignPattern(code), nullptr, &design, 0, 0, nullptr);
      chunk->status = found;
      if (found != NOERROR) return found;
      source_note = design;
      item_name = code == kActionImageResource ? "$ImageData" : "$Body";
      if (code != kActionImageResource) {
        use_links = 0;
        use_form_links = 1;
      }
      target->MergeFontTables(source_note);
      break;
    }
    case kActionCopyRenderedNote: {
      if (chunk == nullptr || chunk->item == nullptr || g->copySourceNote == 0 ||
          RenderedFieldGroupHook() == nullptr)
        return kStatusBadArgument;
      const STATUS found = FindRenderedNoteForm(session, chunk->item->databaseHandle,
                                                static_cast<NOTEHANDLE>(g->copySourceNote),
                                                g->copySourceItemName, &design);
      chunk->status = found;
      if (found != NOERROR) return found;
      source_note = design;
      item_name = "$Body";
      use_links = 0;
      use_form_links = 1;
      target->MergeFontTables(source_note);
      break;
    }
    default:
      return NOERROR;
  }

  // The default paragraph definition of the copy.
  CDPABDEFEXT& tpl = ctx->emit.paragraphTemplate;
  if ((code == kActionCopyChunk || code == kActionCopyItem) && ctx->numbers[0] != 0) {
    tpl = ctx->insertionParagraph;
  } else {
    tpl = CDPABDEFEXT();
    tpl.signature = SIG_CD_PABDEFINITION;
    tpl.length = HostFixedLength(SIG_CD_PABDEFINITION, 0);
    tpl.id = 1;
    tpl.leftMargin = tpl.firstLineLeftMargin = 1440;
    tpl.tabs[0] = 720;
  }
  // A chunk copy and a sort take the source range the driver was handed; the other
  // copies take the whole source item.
  if (code != kActionCopyChunk && code != kActionSort && code != kActionAppendRow)
    ctx->firstRecord = ctx->lastRecord = 0;

  SourceCopy& copy = Copy();
  copy.firstParagraph = copy.firstReference = copy.contentDue = 0;
  copy.nestedDepth = 0;
  copy.column = 0;
  copy.fields.session = session;
  STATUS status = BeginCopyNotes(session, &copy.notes, target, source_note, use_links,
                                 use_form_links);
  // A rendered note's links point at its own form links.
  copy.renderedNote = NULLHANDLE;
  if (code == kActionCopyRenderedNote) {
    copy.renderedNote = static_cast<NOTEHANDLE>(g->copySourceNote);
    copy.notes.linksNote = copy.renderedNote;
  }
  copy.imageOptions = ctx->imageOptionText != nullptr ? ctx->imageOptionText : ctx->secondText;

  // The target's records, whole: a target that does not load whole fails
  // the copy with the load's status (the copy would be built on part of
  // it). The source's records: the target item's own list when the source
  // is that item, else a list of their own.
  RTItemState* state = target->state;
  if (status == NOERROR) status = LoadWholeItemRecords(target);
  copy.target = state->loadedRecords;
  RTRecordList* loaded = nullptr;
  RTRecordList* list = nullptr;
  if (status == NOERROR) {
    if (source_note == target->noteHandle && NamesEqual(item_name, target->itemName)) {
      list = state->loadedRecords;
    } else {
      STATUS load = NOERROR;
      loaded = LoadItemRecords(target, nullptr, 0, source_note, item_name, &load);
      list = loaded;
      // A body that does not load whole is not copied in part.
      if (load != NOERROR && ERR(load) != kStatusNoRecord)
        status = load;
    }
  }
  copy.source = list;

  RTRecordNode* node = list != nullptr ? list->head : nullptr;
  ctx->recordCounter = 0;
  if (status == NOERROR && node != nullptr && ctx->firstRecord > 1) {
    if (start != nullptr && list == start_list && list == state->loadedRecords &&
        start->recordNumber >= ctx->firstRecord)
      node = const_cast<RTRecordNode*>(start);
    else
      while (node != nullptr && node->recordNumber < ctx->firstRecord) node = node->next;
    ctx->recordCounter = ctx->firstRecord - 1;
  }
  ctx->previousSignature = 0;
  if (status == NOERROR && node != nullptr && code != kActionAppendRow && code != kActionSort) {
    const bool paragraph_first = node->signature == SIG_CD_PARAGRAPH;
    if (paragraph_first || node->signature == SIG_CD_PABREFERENCE ||
        node->signature == SIG_CD_PABDEFINITION) {
      ctx->previousSignature = SIG_CD_PARAGRAPH;
      if (ctx->skipLeadingParagraphs) {
        while (node != nullptr && (node->signature == SIG_CD_PABREFERENCE ||
                                   node->signature == SIG_CD_PABDEFINITION)) {
          ctx->previousSignature = node->signature;
          ++ctx->recordCounter;
          node = node->next;
        }
      } else if (!paragraph_first) {
        status = EmitRecord(ctx->paragraphRecord, SIG_CD_PARAGRAPH, 2, &ctx->emit);
      }
    }
  }

  for (; status == NOERROR && node != nullptr; node = node->next) {
    ctx->currentNode = node;
    STATUS s = CopySourceRecord(node->data, node->signature, node->length, ctx);
    if (ERR(s) == kStatusNoRecord) break;  // past the range
    if (s != NOERROR) status = s;
    ctx->previousSignature = node->signature;
    node = ctx->currentNode;
  }

  if (status == NOERROR && code == kActionAppendRow) status = FinishNewCell(ctx);
  if (status == NOERROR && chunk != nullptr && chunk->targetType == kTargetSection) {
    if (ctx->defaultBeforeClosingReference)
      status = EmitRecord(&tpl, SIG_CD_PABDEFINITION, tpl.length, &ctx->emit);
    if (status == NOERROR)
      status = EmitRecord(ctx->emit.referenceTemplate, SIG_CD_PABREFERENCE,
                          HostFixedLength(SIG_CD_PABREFERENCE, 0), &ctx->emit);
  }
  EndSourceCopy(session, loaded, design);
  return status;
}

}  // namespace qv
