// The action driver: the work record of a call, the walk over the item's
// records, the resume pass, the commit of a rebuilt item, the results
// handed back to the chunk; the calling pattern of the chunk methods; the
// record clean-up of action 49.
#include "chunk/process.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "LSXLsiSession.h"
#include "VexilRTChunk.h"
#include "VexilRTItem.h"
#include "builders/chunkdef.h"
#include "chunk/actions.h"
#include "chunk/copy_arms.h"
#include "chunk/edit_frame.h"
#include "chunk/generate.h"
#include "chunk/link_arms.h"
#include "chunk/stages.h"
#include "chunk/walk.h"
#include "core/globals.h"
#include "core/optstring.h"
#include "core/status_codes.h"
#include "core/tracked.h"
#include "item/chunk_context.h"
#include "media/attachment_records.h"
#include "options/fontspec.h"
#include "platform/nsf.h"
#include "platform/task.h"
#include "records/actioncontext.h"
#include "records/emitter.h"
#include "records/paragraphs.h"
#include "records/rtitemstate.h"
#include "records/rtnotes.h"
#include "platform/status.h"

namespace qv {
namespace {

// Records the driver refuses in a rebuilding call.
constexpr DWORD kLongestWalkedRecord = 65536;
constexpr WORD kLowestRecordSignature = 82;
// Table nesting the driver keeps for read-only calls (the emitter keeps it
// for rebuilding ones).
constexpr int kDriverTableLevels = 9;

constexpr BYTE kBracketedAt = 4;
constexpr DWORD kWikiDelimitersLength = 4;

// The default paragraph definition of a call (host form, little-endian):
// id 1, left and first-line margins one inch, first tab half an inch, the
// margin extension with offsets of one inch and a right margin of 100 %.
void FillDefaultParagraph(CDPABDEFEXT* def) {
  *def = CDPABDEFEXT();
  def->signature = SIG_CD_PABDEFINITION;
  def->length = 84;
  def->id = 1;
  def->leftMargin = 1440;
  def->firstLineLeftMargin = 1440;
  def->tabs[0] = 720;
  def->flags = 256;
  def->flags2 = 1172;
  def->leftMarginOffset = 1440;
  def->firstLineOffset = 1440;
  def->rightMarginPercent = 100;
}

bool IsTableBegin(WORD sig) { return sig == SIG_CD_TABLEBEGIN || sig == SIG_CD_NESTEDTABLEBEGIN; }
bool IsTableEnd(WORD sig) { return sig == SIG_CD_TABLEEND || sig == SIG_CD_NESTEDTABLEEND; }

void FreeList(LSXLsiSession* session, RTRecordList*& list) {
  if (list == nullptr) return;
  FreeItemRecords(session, list);
  QV_FREE(session, list);
  list = nullptr;
}

// The two lines of an invalid record, with the note's universal id.
void LogInvalidRecord(const RTRecordNode* node, DWORD note_handle) {
  if (node->signature >= kLowestRecordSignature)
    TaskLogMessage("Invalid RT record length of %ld", kStatusGenericFailure,
                   static_cast<long>(node->length));
  else
    TaskLogMessage("Invalid RT record type of %ld", kStatusGenericFailure,
                   static_cast<long>(node->signature));
  ORIGINATORID oid;
  if (note_handle != 0) NoteGetInfo(note_handle, _NOTE_OID, &oid);
  TaskLogMessage("Error in note %08lX%08lX%08lX%08lX!", 0,
                 static_cast<unsigned long>(oid.File.Innards[1]),
                 static_cast<unsigned long>(oid.File.Innards[0]),
                 static_cast<unsigned long>(oid.Note.Innards[1]),
                 static_cast<unsigned long>(oid.Note.Innards[0]));
}

WORD BracketedOf(const RTRecordNode* n) {
  WORD named = 0;
  if (n->length >= kBracketedAt + 2u) std::memcpy(&named, n->data + kBracketedAt, 2);
  return named;
}

bool IsEmptyText(const RTRecordNode* n) {
  return n != nullptr && n->signature == SIG_CD_TEXT && n->length == 8;
}

// The walk over the loaded records; the driver's share of the record
// bookkeeping. Returns the walk's status (546 included).
STATUS WalkItem(RTRecordList* list, VexilRTItem* item, RTActionContext* ctx) {
  STATUS status = NOERROR;
  RTRecordNode* node = list != nullptr ? list->head : nullptr;
  ctx->recordCounter = 0;
  ctx->previousSignature = 0;
  while (node != nullptr) {
    ctx->currentNode = node;
    const WORD sig = node->signature;
    const DWORD length = node->length;
    if (length == 0) break;
    if (ctx->rebuild && (length > kLongestWalkedRecord || sig < kLowestRecordSignature)) {
      LogInvalidRecord(node, item->noteHandle);
      return kStatusGenericFailure;
    }
    if (!ctx->rebuild && IsTableBegin(sig) && ctx->emit.tableDepth < kDriverTableLevels)
      ++ctx->emit.tableDepth;
    status = WalkRecord(reinterpret_cast<const BYTE*>(node->data), sig, length, ctx);
    if (status != NOERROR) return status;
    if (!ctx->rebuild && IsTableEnd(sig) && ctx->emit.tableDepth > 0) --ctx->emit.tableDepth;
    node = ctx->currentNode != nullptr ? ctx->currentNode->next : nullptr;
  }
  return status;
}

// The font of new text of an insertion: the call's font spec for text
// given one; otherwise, with the item's permanent pen on, its pen font
// (the property reads "BLUE +BOLD" until it is set); else no change of the
// default font.
STATUS PrepareInsertionFont(RTActionContext* ctx, VexilRTItem* item, const char* second_text) {
  const char* spec = "";
  if (ctx->actionCode == kActionText && second_text != nullptr)
    spec = second_text;
  else if (item->permanentPen)
    spec = item->permanentPenFont != nullptr ? item->permanentPenFont : "";
  return ParseFontSpec(spec, nullptr, item, &ctx->fontSpec);
}

// The layer's paragraph: the style after the fourth ';' of the position
// text. The position text is never read as a font: its lengths ("300px")
// would change the item's text size.
STATUS PrepareLayerParagraph(RTActionContext* ctx, const char* position) {
  const char* p = position;
  for (int i = 0; p != nullptr && i < kLayerPositionFields; ++i) {
    p = std::strchr(p, ';');
    if (p != nullptr) ++p;
  }
  if (p == nullptr) return NOERROR;
  return ParseParagraphString(p, nullptr, &ctx->paragraphChange);
}

// The chunk's link for a link action: kind (the event answer word) and the
// six held texts.
void TakeLinkSettings(const VexilRTChunk* chunk, RTLinkSettings* link) {
  link->kind = chunk->eventWritePosition;
  link->target = chunk->eventRetStrings[kHeldLinkTarget];
  link->view = chunk->eventRetStrings[kHeldLinkView];
  link->note = chunk->eventRetStrings[kHeldLinkNote];
  link->comment = chunk->eventRetStrings[kHeldLinkComment];
  link->serverHint = chunk->eventRetStrings[kHeldLinkServerHint];
  link->anchor = chunk->eventRetStrings[kHeldLinkAnchor];
}

bool IsLinkAction(WORD code) {
  return code == kActionLink || code == kActionMakeLink || code == kActionMakeLinkOtherForm;
}

// The per-code arguments of the insertion and removal operations, before
// anything is loaded.
STATUS PrepareArguments(RTActionContext* ctx, VexilRTItem* item, const char* option_text,
                        const char* second_text) {
  SessionGlobals* g = ctx->session->globals;
  switch (ctx->actionCode) {
    case kActionNewLines:
    case kActionText:
      return PrepareInsertionFont(ctx, item, second_text);
    case kActionParagraph: {
      const STATUS parsed =
          ParseParagraphString(option_text != nullptr ? option_text : "", second_text,
                               &ctx->paragraphChange);
      if (parsed != NOERROR) return parsed;
      return ParseFontSpec(second_text != nullptr ? second_text : "", nullptr, item,
                           &ctx->fontSpec);
    }
    case kActionSection:
      // The section title's font.
      return ParseFontSpec(second_text != nullptr ? second_text : "", nullptr, item,
                           &ctx->fontSpec);
    case kActionLayer:
      return PrepareLayerParagraph(ctx, second_text);
    case kActionRemove:
      // The record range of the targets, found by the enumeration run
      // before; its attachments go once the rebuilt records are out.
      if (g->resultCount != 0) {
        ctx->firstRecord = g->resultCount;
        ctx->lastRecord = g->listedMessageCount;
      }
      return NOERROR;
    default:
      return NOERROR;
  }
}

}  // namespace

void ReadWikiDelimiters(const char* options, char open[3], char close[3]) {
  std::memcpy(open, "((", 3);
  std::memcpy(close, "))", 3);
  if (options == nullptr) return;
  char value[kOptionValueLimit + 1] = {};
  if (GetOptionValue(options, "WikiDelimiters=", value) == 0) return;
  if (std::strlen(value) != kWikiDelimitersLength) return;
  std::memcpy(open, value, 2);
  open[2] = '\0';
  std::memcpy(close, value + 2, 2);
  close[2] = '\0';
}

void CleanUpTextRecords(LSXLsiSession* session, RTRecordList* list, int auto_merge_text) {
  if (list == nullptr) return;
  bool span_open = false;
  RTRecordNode* node = list->head;
  while (node != nullptr) {
    RTRecordNode* next = node->next;
    const WORD sig = node->signature;
    if (sig == SIG_CD_HTMLBEGIN) {
      if (span_open || next == nullptr) {  // a second begin, or one at the very end
        node = RemoveListNode(session, list, node);
        continue;
      }
      if (next->signature == SIG_CD_HTMLEND) {  // a span of nothing
        RemoveListNode(session, list, node);
        node = RemoveListNode(session, list, next);
        continue;
      }
      if (IsEmptyText(next)) {  // a span of an empty text: the text stays
        RemoveListNode(session, list, node);
        if (next->next != nullptr && next->next->signature == SIG_CD_HTMLEND)
          RemoveListNode(session, list, next->next);
        node = next;
        continue;
      }
      span_open = true;
      node = next;
      continue;
    }
    if (sig == SIG_CD_HTMLEND) {
      if (!span_open) {
        node = RemoveListNode(session, list, node);
        continue;
      }
      span_open = false;
      node = next;
      continue;
    }
    if (sig == SIG_CD_TEXT && next != nullptr && next->signature == SIG_CD_TEXT) {
      if (IsEmptyText(node)) {
        node = RemoveListNode(session, list, node);
        continue;
      }
      if (IsEmptyText(next)) {
        RemoveListNode(session, list, next);
        continue;  // the text meets what followed the empty one
      }
    }
    if (auto_merge_text && sig == SIG_CD_BEGIN && BracketedOf(node) == SIG_CD_TEXT &&
        IsEmptyText(next) && next->next != nullptr && next->next->signature != SIG_CD_TEXT) {
      // A bracketed empty text beside other text: the group goes.
      const RTRecordNode* n = next->next;
      const RTRecordNode* before = node->prev;
      const RTRecordNode* second_after = n->next != nullptr ? n->next->next : nullptr;
      const bool text_before =
          before != nullptr && (before->signature == SIG_CD_TEXT ||
                                (before->signature == SIG_CD_END && BracketedOf(before) == SIG_CD_TEXT));
      const bool text_after =
          second_after != nullptr &&
          (second_after->signature == SIG_CD_TEXT ||
           (second_after->signature == SIG_CD_BEGIN && BracketedOf(second_after) == SIG_CD_TEXT));
      if (text_before || text_after) {
        while (node != nullptr) {
          const bool end = node->signature == SIG_CD_END;
          node = RemoveListNode(session, list, node);
          if (end) break;
        }
        continue;
      }
    }
    node = next;
  }
}

STATUS ProcessRichText(VexilRTChunk* chunk, DWORD note_handle, const char* item_name, WORD code,
                       DWORD sub_action, DWORD number2, DWORD number3, DWORD number4,
                       const char* option_text, const char* second_text,
                       chunkdef_info* sub_definition, VexilRTChunk* source_chunk) {
  if (chunk == nullptr) return kStatusBadArgument;
  chunk->errorCode = 0;
  if (ActionNotBuilt(code)) {
    char role[48];
    std::snprintf(role, sizeof role, "Chunk action %u", static_cast<unsigned>(code));
    return PlatformNotImplemented(role);
  }
  VexilRTItem* item = chunk->item;
  LSXLsiSession* session = chunk->session;
  if (item == nullptr || item->state == nullptr || session == nullptr || session->globals == nullptr)
    return kStatusBadArgument;
  SessionGlobals* g = session->globals;
  RTItemState* state = item->state;

  // The chain in walk order, a parsed sub-definition behind it for this call.
  chunkdef_info* chain = chunk->context != nullptr ? chunk->context->definitionChain : nullptr;
  chunkdef_info* first = PrepareWalkLevels(chain, sub_definition);
  if (!DefinitionIsWalkable(first)) {
    UnlinkWalkLevels(first);
    return kStatusBadArgument;
  }

  g->fontColorRgb = 0;  // the pending RGB colour of applied fonts
  g->fontColorHighlight = 0;

  auto* ctx = static_cast<RTActionContext*>(QV_ALLOC(session, sizeof(RTActionContext), 1));
  if (ctx == nullptr) {
    UnlinkWalkLevels(first);
    return kStatusOutOfMemory;
  }
  new (ctx) RTActionContext();
  ctx->session = session;
  ctx->emit.session = session;
  ctx->emit.item = item;
  ctx->emit.noteHandle = item->noteHandle;
  ctx->emit.itemName = item->itemName;
  ctx->chunk = chunk;
  ctx->wildcard = chunk->textWildcards;
  ctx->impliedProperties = chunk->setImpliedProperties;
  ctx->levelList = first;
  ctx->currentLevel = first;
  ctx->done = first == nullptr ? 1 : 0;  // an undefined chunk selects nothing
  ctx->actionCode = code;
  ctx->subAction = sub_action;
  ctx->numbers[0] = number2;
  ctx->numbers[1] = number3;
  ctx->numbers[2] = number4;
  ctx->optionText = option_text;
  ctx->secondText = second_text;
  ctx->sourceChunk = source_chunk;
  ctx->resultTaken = 0;
  // New text starts in the default font: face 1, plain, colour 0, 10 points.
  state->defaultTextHeader[4] = kDefaultFontFace;
  state->defaultTextHeader[5] = 0;
  state->defaultTextHeader[6] = 0;
  state->defaultTextHeader[7] = kDefaultFontPointSize;
  ReadWikiDelimiters(g->matchingOptions, ctx->wikiOpen, ctx->wikiClose);
  FillDefaultParagraph(&ctx->emit.paragraphTemplate);
  const BYTE reference[4] = {static_cast<BYTE>(SIG_CD_PABREFERENCE), 4, 1, 0};
  std::memcpy(ctx->emit.referenceTemplate, reference, sizeof reference);

  // Cell paragraphs are fitted only where an action asks for it, except
  // when another item's or chunk's rich text is copied in.
  ctx->emit.marginsByLevel = code != 2356 && code != 2357 ? 1 : 0;
  ctx->emit.lastParagraphId = 1;

  FreePendingParagraphs(session);
  chunk->walkState = 0;
  ctx->rebuild = ActionRebuilds(code, sub_action);
  if ((code == 2373 || code == 2392 || code == 2398 || code == 2399) && ctx->wildcard &&
      (second_text == nullptr ||
       (std::strchr(second_text, '*') == nullptr && std::strchr(second_text, '?') == nullptr)))
    ctx->wildcard = 0;

  RTLinkSettings link;
  if (IsLinkAction(code)) {
    TakeLinkSettings(chunk, &link);
    ctx->link = &link;
  }
  STATUS status = PrepareArguments(ctx, item, option_text, second_text);
  if (status == NOERROR && ctx->rebuild) status = InitRecordBuffer(&ctx->emit);

  // The item's records, loaded once and kept between calls. A body that did
  // not load whole is walked but never rebuilt, and not kept.
  bool drop_loaded = false;
  if (status == NOERROR && state->loadedRecords == nullptr) {
    STATUS load = NOERROR;
    state->loadedRecords = LoadItemRecords(item, nullptr, 0, 0, nullptr, &load);
    if (load != NOERROR) {
      drop_loaded = true;
      if (ctx->rebuild) status = load;
    }
  }
  RTRecordList* list = state->loadedRecords;

  if (status == NOERROR && code == kActionCleanUpRecords)
    CleanUpTextRecords(session, list, item->autoMergeText);
  if (status == NOERROR && code == kActionParagraph) {
    // The paragraph the new ones start from, and the highest id in use.
    InitDefaultParagraph(kAnyParagraphId, kPabSearchForward, ctx);
    UpdateMaxParagraphId(ctx);
  }
  if (status == NOERROR && code == kActionGenerate)
    PrepareGenerationWalk(ctx, list, first, sub_definition);

  // The paragraph-id base of a copy is read from the records; no walk.
  const bool reads_base = code == kActionParagraphIdBase;
  if (status == NOERROR && reads_base) StoreParagraphIdBase(ctx);
  if (status == NOERROR && !reads_base) {
    status = WalkItem(list, item, ctx);
    if (status != NOERROR && status != kStatusNoRecord && code != kActionSortKeys &&
        code != kActionSortByRow)
      item->status = status;
    if (status == NOERROR || status == kStatusNoRecord) FinishWalk(ctx);
  }
  // The records after the last target, unchanged.
  if (ctx->rebuild && (status == NOERROR || status == kStatusNoRecord) && ctx->resumeRecord != 0 &&
      ctx->resumeRecord <= ctx->recordCounter) {
    const STATUS resumed = EmitResumeRange(ctx, nullptr);
    if (resumed != NOERROR) status = resumed;
  }
  if (status == kStatusNoRecord) status = NOERROR;  // a stage stopped the walk
  if (status == NOERROR && ctx->pendingEndInsertion) {
    // The item's last record (a list as loaded keeps no tail).
    RTRecordNode* last = list != nullptr ? list->tail : nullptr;
    if (last == nullptr && list != nullptr)
      for (last = list->head; last != nullptr && last->next != nullptr; last = last->next) {
      }
    ctx->currentNode = last;
    status = InsertAtEnd(state->defaultTextHeader, SIG_CD_TEXT, 8, ctx);
  }
  // A generation on a sub-definition rendered each target without closing
  // the document: the closing render finishes it.
  if (status == NOERROR && code == kActionGenerate) status = CloseGenerationWalk(ctx, status);

  if (ctx->rebuild) {
    if (status == NOERROR && !ctx->emit.textEmitted)
      status = EmitTextRecord(nullptr, 0, state->defaultTextHeader, &ctx->emit);
    // The attachments and objects of removed targets go only now that the
    // rebuilt records are out (a walk that fails keeps them with their
    // icons); the item's stored records still name them.
    if (status == NOERROR && code == kActionRemove && ctx->firstRecord != 0)
      status = RemoveTargetAttachments(chunk, ctx);
    if (status != NOERROR) {
      FreeRecordBufferHandles(&ctx->emit, 0);
      FreeList(session, state->outputRecords);
    } else {
      CloseRecordBuffer(&ctx->emit);
      FreeList(session, state->loadedRecords);
      state->loadedRecords = state->outputRecords;
      state->outputRecords = nullptr;
      list = nullptr;
      if (!item->cacheRecords) {
        item->Commit();
        if (state->storeWaiting) status = item->status != NOERROR ? item->status
                                                                   : kStatusGenericFailure;
      }
    }
  }
  if (drop_loaded && state->loadedRecords == list) FreeList(session, state->loadedRecords);

  if (!ctx->rebuild && !reads_base && !(status != NOERROR && chunk->status != NOERROR))
    chunk->status = kStatusNoTarget;
  if (ctx->emit.ownErrorCode != 0) chunk->errorCode = ctx->emit.ownErrorCode;

  // The link kind a link builder settled on stays the chunk's.
  if (ctx->link != nullptr) chunk->eventWritePosition = link.kind;

  FreePendingParagraphs(session);
  UnlinkWalkLevels(first);
  ctx->~RTActionContext();
  QV_FREE(session, ctx);
  (void)note_handle;
  (void)item_name;
  return status;
}

STATUS RunChunkAction(VexilRTChunk* chunk, WORD code, DWORD sub_action, DWORD number2,
                      DWORD number3, DWORD number4, const char* option_text,
                      const char* second_text, chunkdef_info* sub_definition,
                      VexilRTChunk* source_chunk) {
  return RunEditFrame(chunk, code, sub_action, number2, number3, number4, option_text,
                      second_text, sub_definition, source_chunk);
}

}  // namespace qv
