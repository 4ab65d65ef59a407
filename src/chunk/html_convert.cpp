// An item rebuilt from HTML held in another item of its note
// (ConvertFromHTMLBackend): the source item (rich text, or a text item made
// rich text first) and the item's own former records are loaded into the
// item state's two HTML slots, the item is written blank, and the default
// chunk's AppendHTML of kind "BodyContext" imports the HTML those records
// hold. The import reads UseStyleSheet= itself (the style sheet of that
// file resource of the item's database) and LocalResourcePrefix=.
//
// The rebuild is whole or nothing: when the import fails, the note's items
// are put back as they were and the failure is the result.
#include <cstring>
#include <string>

#include "LSXLsiSession.h"
#include "VexilRTChunk.h"
#include "VexilRTItem.h"
#include "chunk/note_snapshot.h"
#include "core/errhook.h"
#include "core/optstring.h"
#include "core/status_codes.h"
#include "core/tracked.h"
#include "item/rtitem_internal.h"
#include "options/dbhelpers.h"
#include "platform/task.h"
#include "records/rtitemstate.h"
#include "records/rtnotes.h"

namespace qv {
namespace {

constexpr char kEverything[] = "Everything";
constexpr char kPrefixOption[] = "LocalResourcePrefix=";

// The options with the prefix option added: "<options> LocalResourcePrefix=
// <q><prefix><q>" (just the prefix option without options), the prefix
// enclosed in the quote mark it does not hold. False when it holds both
// quote marks.
bool OptionsWithPrefix(const char* options, WORD options_length, const char* prefix,
                       WORD prefix_length, std::string* out) {
  if (std::memchr(prefix, '\'', prefix_length) != nullptr &&
      std::memchr(prefix, '"', prefix_length) != nullptr)
    return false;
  const char quote = ChooseQuoteChar(prefix, prefix_length);
  out->clear();
  if (options != nullptr) {
    const size_t n = options_length != 0 ? strnlen(options, options_length) : std::strlen(options);
    out->assign(options, n);
    out->push_back(' ');
  }
  out->append(kPrefixOption);
  out->push_back(quote);
  out->append(prefix, prefix_length);
  out->push_back(quote);
  return true;
}

// The records of the item loaded into a new list; null when they cannot be.
RTRecordList* LoadAll(VexilRTItem* item, int translate) {
  STATUS load = NOERROR;
  RTRecordList* list = LoadItemRecords(item, nullptr, translate, 0, nullptr, &load);
  if (list != nullptr && load != NOERROR) {
    FreeItemRecords(item->session, list);
    QV_FREE(item->session, list);
    return nullptr;
  }
  return list;
}

void FreeSlot(LSXLsiSession* session, RTRecordList*& list) {
  if (list == nullptr) return;
  FreeItemRecords(session, list);
  QV_FREE(session, list);
  list = nullptr;
}

}  // namespace

WORD VexilRTItem::ConvertFromHTMLBackend(DWORD, const char* source_name, const char* options,
                                         WORD options_length, const char* prefix,
                                         WORD prefix_length) {
  if (state == nullptr || noteHandle == 0 || itemName == nullptr || source_name == nullptr)
    return kStatusGenericFailure;
  RefreshDebugLevel();
  // The options as the import gets them: a prefix becomes its option.
  std::string with_prefix;
  const char* opts = options;
  if (prefix != nullptr && prefix_length != 0) {
    if (!OptionsWithPrefix(options, options_length, prefix, prefix_length, &with_prefix)) {
      TaskLogMessage("ConvertFromHTMLBackend: the resource prefix holds both quote marks; "
                     "nothing converted",
                     kStatusBadArgument);
      return kStatusBadArgument;
    }
    opts = with_prefix.c_str();
  } else if (options != nullptr && options_length != 0) {
    with_prefix.assign(options, strnlen(options, options_length));
    opts = with_prefix.c_str();
  }

  DestroyChunk(defaultChunk);
  defaultChunk = nullptr;
  ReleaseItemRecords(this);
  NoteSnapshot before(noteHandle);
  if (!before.taken()) return kStatusGenericFailure;
  const std::string own_name = itemName;
  WORD result = kStatusGenericFailure;
  {
    VexilRTItem source(session);
    VexilRTItem body(session);
    source.ConnectBackendInternal(this, source_name);
    body.ConnectBackendInternal(this, own_name.c_str());
    if (source.isConnected && body.isConnected) {
      state->htmlSourceRecords = LoadAll(&source, 1);
      state->htmlBodyRecords = LoadAll(&body, 0);
    }
    if (state->htmlSourceRecords != nullptr && state->htmlBodyRecords != nullptr) {
      EngineTrace(kTraceSteps, "DBG CvtFromHtmlBckEnd: #4 Before CreateBlankRichTextItem");
      const WORD blank = CreateBlankRichTextItem();
      EngineTrace(kTraceSteps, "DBG CvtFromHtmlBckEnd: #5 After CreateBlankRichTextItem");
      if (blank == NOERROR) {
        isConnected = 1;
        InitialFontTable();
        defaultChunk = DefineChunk(kEverything);
      }
      if (defaultChunk != nullptr) {
        defaultChunk->errorCode = 0;
        EngineTrace(kTraceSteps, "DBG CvtFromHtmlBckEnd: #6 Before AppendHTML(BodyContext)");
        const WORD appended = defaultChunk->AppendHTML("BodyContext", nullptr, opts);
        result = defaultChunk->errorCode != 0 ? defaultChunk->errorCode : appended;
        EngineTrace(kTraceSteps, "DBG CvtFromHtmlBckEnd: #7 Before ReleaseItems");
      }
    }
    FreeSlot(session, state->htmlSourceRecords);
    FreeSlot(session, state->htmlBodyRecords);
  }
  if (result != NOERROR) {
    // Nothing half rebuilt stays: the note gets its items back.
    DestroyChunk(defaultChunk);
    defaultChunk = nullptr;
    ReleaseItemRecords(this);
    before.Restore();
    isConnected = GetItemDataType(noteHandle, itemName) == TYPE_COMPOSITE ? 1 : 0;
    if (isConnected) {
      InitialFontTable();
      defaultChunk = DefineChunk(kEverything);
    }
    TaskLogMessage("ConvertFromHTMLBackend: item %s not rebuilt from %s; it stays as it was",
                   result, own_name.c_str(), source_name);
  }
  return result;
}

}  // namespace qv
