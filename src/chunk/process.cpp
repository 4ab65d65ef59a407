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
#include "chunk/digest_arms.h"
#include "chunk/edit_frame.h"
#include "chunk/edit_pass.h"
#include "chunk/field_change_arm.h"
#include "chunk/render_note_arm.h"
#include "chunk/work_buffers.h"
#include "chunk/generate.h"
#include "chunk/hotspot_arms.h"
#include "chunk/link_arms.h"
#include "chunk/link_matching_arm.h"
#include "chunk/paragraph_change_arm.h"
#include "chunk/restyle_arms.h"
#include "chunk/sort_arms.h"
#include "chunk/stages.h"
#include "chunk/table_op_arms.h"
#include "chunk/text_arms.h"
#include "chunk/walk.h"
#include "chunk/walk_resume.h"
#include "core/globals.h"
#include "core/optstring.h"
#include "core/status_codes.h"
#include "core/tracked.h"
#include "item/chunk_context.h"
#include "media/attachment_records.h"
#include "options/fontspec.h"
#include "platform/nsf.h"
#include "platform/status.h"
#include "platform/task.h"
#include "records/actioncontext.h"
#include "records/emitter.h"
#include "records/layouts.h"
#include "records/paragraphs.h"
#include "records/rtitemstate.h"
#include "records/rtnotes.h"

namespace qv {
namespace {

// Records the driver refuses in a rebuilding call.
constexpr DWORD kLongestWalkedRecord = 65536;
constexpr WORD kLowestRecordSignature = 82;
// Table nesting the driver keeps for read-only calls (the emitter keeps it
// for rebuilding ones).
constexpr int kDriverTableLevels = 9;

constexpr DWORD kWikiDelimitersLength = 4;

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
  if (n->length >= layout::CDBEGINRECORD::kSignatureAt + 2u)
    std::memcpy(&named, n->data + layout::CDBEGINRECORD::kSignatureAt, 2);
  return named;
}

bool IsEmptyText(const RTRecordNode* n) {
  return n != nullptr && n->signature == SIG_CD_TEXT && n->length == 8;
}

// The walk over the loaded records; the driver's share of the record
// bookkeeping. Returns the walk's status (546 included).
STATUS WalkItem(RTRecordList* list, VexilRTItem* item, RTActionContext* ctx, bool kept) {
  STATUS status = NOERROR;
  RTRecordNode* node = list != nullptr ? list->head : nullptr;
  ctx->recordCounter = 0;
  ctx->previousSignature = 0;
  // A marked chunk's walk may start where its last target began and end
  // with its one target (only over records that stay loaded).
  WalkResume resume(ctx, kept ? list : nullptr);
  node = resume.Start(node);
  while (node != nullptr) {
    resume.Before(node);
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
    resume.After();
    if (resume.Finished()) break;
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
  return code == kActionLink || code == kActionMakeLink || code == kActionMakeLinkOtherForm ||
         code == kActionTextToLinks;
}

// The per-code arguments of the insertion and removal operations, before
// anything is loaded.
STATUS PrepareArguments(RTActionContext* ctx, VexilRTItem* item, const char* option_text,
                        const char* second_text) {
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
    case kActionHotspot:
    case kActionWikiCompose:  // the compose hotspots' font
      return PrepareHotspotFont(ctx, item);
    case kActionFontInUse:
      // The runs are tested against the second slot.
      return ParseFontSpec(option_text, option_text, item, &ctx->fontSpec);
    case kActionModifyFields:
      return TakeActionWorkBuffers(ctx);
    case kActionRenderNote:
      return ctx->subAction == kSubActionRenderNote ? TakeActionWorkBuffers(ctx) : NOERROR;
    case kActionCopyRenderedNote:
      return TakeActionWorkBuffers(ctx);
    default:
      if (IsRestyleArmAction(ctx->actionCode))
        return PrepareRestyleArguments(ctx, item, option_text, second_text);
      if (IsLinkMatchingAction(ctx->actionCode)) return PrepareLinkMatching(ctx, item);
      if (IsTextArmAction(ctx->actionCode)) return PrepareTextArm(ctx, item, second_text);
      if (IsDigestArmAction(ctx->actionCode)) return PrepareDigest(ctx);
      return NOERROR;
  }
}

// One call of the driver: its arguments, the context it owns and what the
// steps hand on to each other.
struct Call {
  VexilRTChunk* chunk = nullptr;
  VexilRTItem* item = nullptr;
  LSXLsiSession* session = nullptr;
  RTItemState* state = nullptr;
  chunkdef_info* first = nullptr;  // the walk levels
  chunkdef_info* subDefinition = nullptr;
  RTActionContext* ctx = nullptr;
  RTLinkSettings link;
  RTRecordList* list = nullptr;  // the records walked
  bool dropLoaded = false;       // the records did not load whole: walked, never kept
  bool readsBase = false;        // the paragraph-id base is read; no walk
};

// The call's context, taken from the tracked pool and constructed (every
// member of the context, and of each type in it, has its initializer, so
// the constructor sets all of them: the block needs no clearing of its own,
// and a value-initialisation would clear its 70 KB twice), filled as
// InitActionContext does, then with the call's chunk, code and arguments.
STATUS MakeCallContext(Call& c, WORD code, DWORD sub_action, DWORD number2, DWORD number3,
                       DWORD number4, const char* option_text, const char* second_text,
                       VexilRTChunk* source_chunk, RTRecordRange range) {
  auto* ctx = static_cast<RTActionContext*>(QV_ALLOC(c.session, sizeof(RTActionContext), 0));
  if (ctx == nullptr) return kStatusOutOfMemory;
  new (ctx) RTActionContext;
  c.ctx = ctx;
  InitActionContext(ctx, c.session, c.item);
  const rtaction_info& row = ActionRow(code);
  ctx->chunk = c.chunk;
  ctx->wildcard = c.chunk->textWildcards;
  ctx->impliedProperties = c.chunk->setImpliedProperties;
  ctx->levelList = c.first;
  if (c.chunk->context != nullptr) {
    ctx->instanceSeen = c.chunk->context->instanceSeen;
    ctx->instanceSeenBits = c.chunk->context->instanceSeenBits;
  }
  ctx->currentLevel = c.first;
  ctx->done = c.first == nullptr ? 1 : 0;  // an undefined chunk selects nothing
  ctx->actionCode = code;
  ctx->subAction = sub_action;
  ctx->numbers[0] = number2;
  ctx->numbers[1] = number3;
  ctx->numbers[2] = number4;
  ctx->optionText = option_text;
  ctx->secondText = second_text;
  ctx->sourceChunk = source_chunk;
  ctx->firstRecord = range.first;
  ctx->lastRecord = range.first != 0 ? range.last : 0;
  ctx->emit.marginsByLevel = row.marginsByLevel ? 1 : 0;
  ctx->rebuild = ActionRebuilds(code, sub_action);
  // A search text without '*' or '?' is matched as it stands.
  if (row.wildcardSensitive && ctx->wildcard &&
      (second_text == nullptr ||
       (std::strchr(second_text, '*') == nullptr && std::strchr(second_text, '?') == nullptr)))
    ctx->wildcard = 0;
  ReadWikiDelimiters(c.session->globals->matchingOptions, ctx->wikiOpen, ctx->wikiClose);
  if (IsLinkAction(code)) {
    TakeLinkSettings(c.chunk, &c.link);
    ctx->link = &c.link;
  }
  return NOERROR;
}

// The item's records, loaded once and kept between calls. A body that did
// not load whole is walked but never rebuilt, and not kept.
STATUS LoadRecords(Call& c, STATUS status) {
  if (status == NOERROR && c.state->loadedRecords == nullptr) {
    STATUS load = NOERROR;
    c.state->loadedRecords = LoadItemRecords(c.item, nullptr, 0, 0, nullptr, &load);
    if (load != NOERROR) {
      c.dropLoaded = true;
      if (c.ctx->rebuild) status = load;
    }
  }
  c.list = c.state->loadedRecords;
  return status;
}

// What some codes do with the loaded records before the walk.
void PrepareWalk(Call& c) {
  RTActionContext* ctx = c.ctx;
  switch (ctx->actionCode) {
    case kActionCleanUpRecords:
      CleanUpTextRecords(c.session, c.list, c.item->autoMergeText);
      break;
    case kActionParagraph:
      // The paragraph the new ones start from, and the highest id in use.
      InitDefaultParagraph(kAnyParagraphId, kPabSearchForward, ctx);
      UpdateMaxParagraphId(ctx);
      break;
    case kActionChangeParagraph:
      PrepareParagraphChange(ctx, c.list);
      break;
    case kActionGenerate:
      PrepareGenerationWalk(ctx, c.list, c.first, c.subDefinition);
      break;
    default:
      break;
  }
}

// The walk, or for the paragraph-id base the look-up that replaces it.
STATUS Walk(Call& c) {
  RTActionContext* ctx = c.ctx;
  if (c.readsBase) return StoreParagraphIdBase(ctx);
  const STATUS status =
      SortAfterWalk(ctx, TableOpsAfterWalk(ctx, WalkItem(c.list, c.item, ctx, !c.dropLoaded)));
  if (status != NOERROR && status != kStatusNoRecord && !ActionRow(ctx->actionCode).keepsItemStatus)
    c.item->status = status;
  if (status == NOERROR || status == kStatusNoRecord) FinishWalk(ctx);
  return status;
}

// After the walk: the records behind the last target (unchanged), the end
// insertion at the item's last record, the closing render of a generation.
STATUS Resume(Call& c, STATUS status) {
  RTActionContext* ctx = c.ctx;
  if (ctx->rebuild && (status == NOERROR || status == kStatusNoRecord) && ctx->resumeRecord != 0 &&
      ctx->resumeRecord <= ctx->recordCounter) {
    const STATUS resumed = EmitResumeRange(ctx, nullptr);
    if (resumed != NOERROR) status = resumed;
  }
  if (status == kStatusNoRecord) status = NOERROR;  // a stage stopped the walk
  if (status == NOERROR && ctx->pendingEndInsertion) {
    // The item's last record (a list as loaded keeps no tail). A read-only
    // generation's walk ends on it when it walked to the end: the node it
    // stands on has no next one.
    RTRecordNode* last = c.list != nullptr ? c.list->tail : nullptr;
    if (last == nullptr && c.list != nullptr && ctx->actionCode == kActionGenerate &&
        !ctx->rebuild && ctx->currentNode != nullptr && ctx->currentNode->next == nullptr)
      last = ctx->currentNode;
    if (last == nullptr && c.list != nullptr)
      for (last = c.list->head; last != nullptr && last->next != nullptr; last = last->next) {
      }
    ctx->currentNode = last;
    status = InsertAtEnd(c.state->defaultTextHeader, SIG_CD_TEXT, 8, ctx);
  }
  // A generation on a sub-definition rendered each target without closing
  // the document: the closing render finishes it.
  if (status == NOERROR && ctx->actionCode == kActionGenerate)
    status = CloseGenerationWalk(ctx, status);
  return status;
}

// A rebuilding call: the new records replace the item's and the item is
// committed (unless it caches its records); a failed one drops them.
STATUS Commit(Call& c, STATUS status) {
  RTActionContext* ctx = c.ctx;
  RTItemState* state = c.state;
  if (status == NOERROR && !ctx->emit.textEmitted)
    status = EmitTextRecord(nullptr, 0, state->defaultTextHeader, &ctx->emit);
  // The attachments and objects of removed targets go only now that the
  // rebuilt records are out (a walk that fails keeps them with their
  // icons); the item's stored records still name them.
  if (status == NOERROR && ctx->actionCode == kActionRemove && ctx->firstRecord != 0)
    status = RemoveTargetAttachments(c.chunk, ctx);
  if (status != NOERROR) {
    FreeRecordBufferHandles(&ctx->emit, 0);
    FreeList(c.session, state->outputRecords);
    return status;
  }
  CloseRecordBuffer(&ctx->emit);
  FreeList(c.session, state->loadedRecords);
  state->loadedRecords = state->outputRecords;
  state->outputRecords = nullptr;
  c.list = nullptr;
  if (!c.item->cacheRecords) {
    c.item->Commit();
    if (state->storeWaiting)
      status = c.item->status != NOERROR ? c.item->status : kStatusGenericFailure;
  }
  return status;
}

// The end of every call that made a context: the chunk's answers, then the
// context and the walk levels released.
STATUS EndCall(Call& c, STATUS status) {
  RTActionContext* ctx = c.ctx;
  if (c.dropLoaded && c.state->loadedRecords == c.list) FreeList(c.session, c.state->loadedRecords);
  if (!ctx->rebuild && !c.readsBase && !(status != NOERROR && c.chunk->status != NOERROR))
    c.chunk->status = kStatusNoTarget;
  if (ctx->emit.ownErrorCode != 0) c.chunk->errorCode = ctx->emit.ownErrorCode;
  // The link kind a link builder settled on stays the chunk's.
  if (ctx->link != nullptr) c.chunk->eventWritePosition = c.link.kind;
  FreePendingParagraphs(c.session);
  if (ctx->actionCode == kActionModifyFields || ctx->actionCode == kActionRenderNote ||
      ctx->actionCode == kActionCopyRenderedNote)
    ReleaseActionWorkBuffers(ctx);
  ReleaseEditPass(ctx);
  ReleaseWalk(ctx);
  FinishSortPass(ctx, c.chunk, status);
  ReleaseTableOps(ctx);
  UnlinkWalkLevels(c.first);
  ctx->~RTActionContext();
  QV_FREE(c.session, ctx);
  return status;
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
                       chunkdef_info* sub_definition, VexilRTChunk* source_chunk,
                       RTRecordRange range) {
  (void)note_handle;  // the edit frame looked the item up; the chunk's item is walked
  (void)item_name;
  if (chunk == nullptr) return kStatusBadArgument;
  chunk->errorCode = 0;
  if (ActionNotBuilt(code)) {
    char role[48];
    std::snprintf(role, sizeof role, "Chunk action %u", static_cast<unsigned>(code));
    return PlatformNotImplemented(role);
  }
  Call c;
  c.chunk = chunk;
  c.item = chunk->item;
  c.session = chunk->session;
  if (c.item == nullptr || c.item->state == nullptr || c.session == nullptr ||
      c.session->globals == nullptr)
    return kStatusBadArgument;
  c.state = c.item->state;
  c.subDefinition = sub_definition;
  c.readsBase = code == kActionParagraphIdBase;

  // The chain in walk order, a parsed sub-definition behind it for this call.
  chunkdef_info* chain = chunk->context != nullptr ? chunk->context->definitionChain : nullptr;
  c.first = PrepareWalkLevels(chain, sub_definition);
  // The pending colour of applied fonts is the call's own.
  SessionGlobals* g = c.session->globals;
  GlobalScope<DWORD> colour(g->fontColorRgb, 0);
  GlobalScope<WORD> highlight(g->fontColorHighlight, 0);
  STATUS status = MakeCallContext(c, code, sub_action, number2, number3, number4, option_text,
                                  second_text, source_chunk, range);
  if (status != NOERROR) {
    UnlinkWalkLevels(c.first);
    return status;
  }
  // New text starts in the default font: face 1, plain, colour 0, 10 points.
  BYTE* header = c.state->defaultTextHeader;
  header[4] = kDefaultFontFace;
  header[5] = header[6] = 0;
  header[7] = kDefaultFontPointSize;
  FreePendingParagraphs(c.session);
  chunk->walkState = 0;

  // Prepare, load, walk, resume, commit.
  // New records: a mark into the old ones is no longer good.
  if (c.ctx->rebuild) ForgetChunkWalkMark(chunk);
  status = PrepareArguments(c.ctx, c.item, option_text, second_text);
  if (status == NOERROR && c.ctx->rebuild) status = InitRecordBuffer(&c.ctx->emit);
  status = LoadRecords(c, status);
  if (status == NOERROR) {
    PrepareWalk(c);
    status = Walk(c);
  }
  status = FinishDigest(c.ctx, Resume(c, status));
  if (c.ctx->rebuild) status = Commit(c, status);
  return EndCall(c, status);
}

STATUS RunChunkAction(VexilRTChunk* chunk, WORD code, DWORD sub_action, DWORD number2,
                      DWORD number3, DWORD number4, const char* option_text,
                      const char* second_text, chunkdef_info* sub_definition,
                      VexilRTChunk* source_chunk) {
  return RunEditFrame(chunk, code, sub_action, number2, number3, number4, option_text,
                      second_text, sub_definition, source_chunk);
}

}  // namespace qv
