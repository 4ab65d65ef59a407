// The simple editing methods of a chunk: removal, cell splitting and
// merging, highlighting, table, paragraph and font changes, text, new lines
// and paragraphs, and the generic AlterRichText; each one or two runs of the
// editing frame.
#include <algorithm>
#include <cstring>

#include "LSXLsiSession.h"
#include "VexilRTChunk.h"
#include "VexilRTItem.h"
#include "builders/chunkdef.h"
#include "chunk/actions.h"
#include "chunk/edit_frame.h"
#include "chunk/mime_convert.h"
#include "core/globals.h"
#include "core/status_codes.h"
#include "core/tracked.h"
#include "item/chunk_context.h"
#include "item/mime_convert_hook.h"
#include "item/text_append.h"
#include "chunk/insertions.h"
#include "platform/cset.h"
#include "platform/formula.h"
#include "platform/memory.h"
#include "platform/nsf.h"
#include "platform/status.h"

namespace qv {
namespace {

constexpr DWORD kLowWord = 0xFFFF;
constexpr char kAttachmentItem[] = "$FILE";

int SucceededAsInt(const VexilRTChunk* chunk) { return chunk->status == NOERROR ? 1 : 0; }

bool NoteHasAttachments(const VexilRTChunk* chunk) {
  const VexilRTItem* item = chunk->item;
  return item != nullptr && item->noteHandle != 0 &&
         NSFItemInfo(item->noteHandle, kAttachmentItem, 0, nullptr, nullptr, nullptr, nullptr) ==
             NOERROR;
}

// Removal of the chunk's targets (narrowed by the sub-definition when one
// is given): the result slots cleared and, when the note has attached
// files, filled by a range run over the same targets, so that the files
// named inside exactly these targets go with them (never a range an earlier
// question left behind); then the removal run.
STATUS RunRemoval(VexilRTChunk* chunk, chunkdef_info* sub_definition) {
  SessionGlobals* g = chunk->session != nullptr ? chunk->session->globals : nullptr;
  if (g == nullptr) return kStatusBadArgument;
  g->resultCount = 0;
  g->listedMessageCount = 0;
  if (NoteHasAttachments(chunk)) {
    const STATUS ranged = RunEditFrame(chunk, kActionEnumerate, kSubActionLastRecord, 0, 0, 0,
                                       nullptr, nullptr, sub_definition);
    if (ranged != NOERROR) return ranged;
  }
  const RTRecordRange range{g->resultCount, g->listedMessageCount};
  return RunEditFrame(chunk, kActionRemove, 0, 0, 0, 0, nullptr, nullptr, sub_definition, nullptr,
                      range);
}

// Text insertion: the frame with action 2361, then the clean-up pass.
WORD RunTextInsertion(VexilRTChunk* chunk, const char* text, WORD length, const char* font,
                int placement) {
  PlacementScope place(chunk, placement);
  const STATUS first =
      RunEditFrame(chunk, kActionText, 0, length, 0, 0, text, font);
  return RunTextCleanUp(chunk, first, length);
}

// The session's message buffer emptied: no compiled formula held.
void ReleaseHeldFormula(LSXLsiSession* session) {
  session->messageWord = 0;
  session->messageBuffer[0] = '\0';
}

// Paragraph insertion: the hide formula compiled into the session's
// message buffer for the engine, the frame with action 2417, the compiled
// formula's handle freed.
int RunParagraphInsertion(VexilRTChunk* chunk, const char* style, const char* font,
                    const char* formula, WORD formula_length, int placement) {
  LSXLsiSession* session = chunk->session;
  ReleaseHeldFormula(session);
  chunk->status = NOERROR;
  PlacementScope place(chunk, placement);
  DHANDLE compiled = NULLHANDLE;
  bool refused = false;
  if (formula != nullptr && formula_length != 0) {
    WORD compiled_length = 0;
    const STATUS status = FormulaCompile(nullptr, 0, formula, formula_length, &compiled,
                                         &compiled_length, nullptr, nullptr, nullptr, nullptr,
                                         nullptr);
    if (status != NOERROR) {
      compiled = NULLHANDLE;
      refused = true;
    } else if (compiled_length > kMessageBufferSize) {
      refused = true;  // the engine takes the formula from the message buffer only
    } else {
      const void* bytes = MemLock(compiled);
      if (bytes == nullptr) {
        refused = true;
      } else {
        std::memcpy(session->messageBuffer, bytes, compiled_length);
        session->messageWord = compiled_length;
      }
    }
  }
  if (refused) {
    ReleaseHeldFormula(session);
    chunk->status = kStatusGenericFailure;
  } else {
    RunEditFrame(chunk, kActionParagraph, 0, 0, 0, 0, style, font);
  }
  if (compiled != NULLHANDLE) {
    MemUnlock(compiled);
    MemFree(compiled);
  }
  ReleaseHeldFormula(session);
  return SucceededAsInt(chunk);
}

WORD RunNewLinesInsertion(VexilRTChunk* chunk, WORD count, int new_paragraph, int placement) {
  PlacementScope place(chunk, placement);
  return RunEditFrame(chunk, kActionNewLines, count, new_paragraph != 0 ? 1 : 0, 0, 0, nullptr,
                      nullptr);
}

// The last level of the chunk's chain (the parent of a sub-definition).
const chunkdef_info* LastLevel(const VexilRTChunk* chunk) {
  const chunkdef_info* level =
      chunk->context != nullptr ? chunk->context->definitionChain : nullptr;
  while (level != nullptr && level->next != nullptr) level = level->next;
  return level;
}

// The item layer's text appender: the text at the end of the item's default
// chunk, in pieces that each fit one text record (and so the length word of
// a text insertion), cut at whole characters.
STATUS AppendItemText(VexilRTItem* item, const char* text, DWORD length) {
  VexilRTChunk* chunk = item != nullptr ? item->defaultChunk : nullptr;
  if (chunk == nullptr) return kStatusGenericFailure;
  DWORD at = 0;
  while (at < length) {
    const DWORD piece = WholeCharacterPiece(text + at, length - at, kTextRecordTextLimit);
    const WORD status = chunk->AppendText(text + at, static_cast<WORD>(piece), nullptr);
    if (status != NOERROR) return status;
    at += piece;
  }
  return NOERROR;
}

// Installed before main runs in every program that links the text
// insertion.
const bool kItemTextAppenderInstalled = [] {
  ItemTextAppendHook() = AppendItemText;
  return true;
}();

// Installed with it: connecting an item converts a MIME body into rich
// text.
const bool kItemMimeConverterInstalled = [] {
  ItemMimeConvertHook() = ConvertMimeBodyOfItem;
  return true;
}();

}  // namespace

WORD VexilRTChunk::Remove() { return RunRemoval(this, nullptr); }

WORD VexilRTChunk::RemoveSections() {
  return RunEditFrame(this, kActionRemoveSections, 0, 0, 0, 0, nullptr, nullptr);
}

WORD VexilRTChunk::RemoveLinks(int keep) {
  return RunEditFrame(this, kActionRemoveLinks, static_cast<DWORD>(keep) & kLowWord, 0, 0, 0,
                      nullptr, nullptr);
}

WORD VexilRTChunk::RemoveHotspots() {
  return RunEditFrame(this, kActionRemoveHotspots, 0, 0, 0, 0, nullptr, nullptr);
}

WORD VexilRTChunk::RemoveFields(const char* name, WORD name_length) {
  DWORD length = 0;
  if (name != nullptr) {
    const DWORD whole = static_cast<DWORD>(std::strlen(name));
    length = name_length == 0 ? whole : std::min<DWORD>(name_length, whole);
  }
  return RunEditFrame(this, kActionRemoveFields, length, 0, 0, 0, name, nullptr);
}

WORD VexilRTChunk::SplitCells() {
  return RunEditFrame(this, kActionSplitCells, 0, 0, 0, 0, nullptr, nullptr);
}

int VexilRTChunk::MergeCells(WORD first_row, WORD first_column, WORD last_row,
                             WORD last_column) {
  // The first run keeps the first cell's margins; only the merge counts.
  RunEditFrame(this, kActionMergeMargins, first_row, first_column, last_row, last_column,
               nullptr, nullptr);
  status = NOERROR;
  RunEditFrame(this, kActionMergeCells, first_row, first_column, last_row, last_column, nullptr,
               nullptr);
  return SucceededAsInt(this);
}

WORD VexilRTChunk::Highlight(int also_titles) {
  return RunEditFrame(this, kActionHighlight, static_cast<DWORD>(also_titles), 0, 0, 0, nullptr,
                      nullptr);
}

WORD VexilRTChunk::HighlightText(const char* text, WORD characters) {
  if (text == nullptr) return kCodeInvalidArgument;
  // The byte length of the characters asked for (0: all), never the
  // terminator, also for a count beyond the text.
  const DWORD whole = static_cast<DWORD>(std::strlen(text));
  DWORD bytes = whole;
  if (characters != 0) {
    DWORD counted = 0;
    if (CsetBytesForChars(CsetGetNative(), text, characters, &counted, whole) == NOERROR)
      bytes = std::min(counted, whole);
  }
  return RunEditFrame(this, kActionHighlightText, 0, bytes, 0, 0, nullptr, text);
}

WORD VexilRTChunk::ChangeTable(const char* options, WORD length) {
  if (options == nullptr || length == 0) return NOERROR;
  // The options cut to length bytes on a copy of their own.
  const size_t kept = strnlen(options, length);
  char* copy = static_cast<char*>(QV_ALLOC(session, kept + 1, 0));
  if (copy == nullptr) return kStatusOutOfMemory;
  std::memcpy(copy, options, kept);
  copy[kept] = '\0';
  const WORD result = RunEditFrame(this, kActionChangeTable, 0, 0, 0, 0, copy, nullptr);
  QV_FREE(session, copy);
  return result;
}

WORD VexilRTChunk::ChangeParagraph(const char* style, const char* second_style, int flag) {
  if (style == nullptr) return NOERROR;
  return RunEditFrame(this, kActionChangeParagraph, static_cast<DWORD>(flag), 0, 0, 0, style,
                      second_style);
}

WORD VexilRTChunk::ChangeFont(const char* font, const char* match_font, int also_titles) {
  if (font == nullptr) return NOERROR;
  return RunEditFrame(this, kActionChangeFont, static_cast<DWORD>(also_titles), 0, 0, 0, font,
                      match_font);
}

WORD VexilRTChunk::AppendText(const char* text, WORD length, const char* font) {
  return RunTextInsertion(this, text, length, font, 1);
}

WORD VexilRTChunk::InsertText(const char* text, WORD length, const char* font) {
  return RunTextInsertion(this, text, length, font, 0);
}

WORD VexilRTChunk::AppendTextInternal(const char* text, WORD length, const char* font,
                                      int placement) {
  return RunTextInsertion(this, text, length, font, placement);
}

int VexilRTChunk::AppendParagraph(const char* style, const char* font, const char* formula,
                                  WORD formula_length) {
  return RunParagraphInsertion(this, style, font, formula, formula_length, 1);
}

int VexilRTChunk::InsertParagraph(const char* style, const char* font, const char* formula,
                                  WORD formula_length) {
  return RunParagraphInsertion(this, style, font, formula, formula_length, 0);
}

int VexilRTChunk::AppendParagraphInternal(const char* style, const char* font,
                                          const char* formula, WORD formula_length,
                                          int placement) {
  return RunParagraphInsertion(this, style, font, formula, formula_length, placement);
}

WORD VexilRTChunk::AppendNewLines(WORD count, int new_paragraph) {
  return RunNewLinesInsertion(this, count, new_paragraph, 1);
}

WORD VexilRTChunk::InsertNewLines(WORD count, int new_paragraph) {
  return RunNewLinesInsertion(this, count, new_paragraph, 0);
}

WORD VexilRTChunk::AppendNewLinesInternal(WORD count, int new_paragraph, int placement) {
  return RunNewLinesInsertion(this, count, new_paragraph, placement);
}

void VexilRTChunk::AlterRichText(WORD code, DWORD number1, DWORD number2, DWORD number3,
                                 DWORD number4, const char* option_text,
                                 const char* second_text, const char* sub_definition,
                                 VexilRTChunk* source_chunk) {
  status = NOERROR;
  chunkdef_info* parsed = nullptr;
  int single = 1;
  if (sub_definition != nullptr && sub_definition[0] != '\0') {
    parsed = ParseChunkDefinition(session, LastLevel(this), sub_definition, &single);
    if (parsed == nullptr) {
      // Never the whole chunk in place of a part it could not name.
      status = kStatusBadArgument;
      return;
    }
  }
  int* flag = context != nullptr ? &context->singleTarget : nullptr;
  const int kept = flag != nullptr ? *flag : 0;
  if (flag != nullptr) *flag = kept != 0 && single != 0 ? 1 : 0;
  // A removal finds its own record range (it reads no numbers or texts).
  if (code == kActionRemove)
    RunRemoval(this, parsed);
  else
    RunEditFrame(this, code, number1, number2, number3, number4, option_text, second_text,
                 parsed, source_chunk);
  if (flag != nullptr) *flag = kept;
  FreeChunkDefinitions(parsed);
}

}  // namespace qv
