// HTML brought into a chunk: the AppendHTML method (its kinds of source and
// the session's package) and the per-target work of action 2448.
#include "chunk/append_html.h"

#include <strings.h>

#include <cstring>

#include "LSXLsiSession.h"
#include "VexilRTChunk.h"
#include "VexilRTItem.h"
#include "chunk/actions.h"
#include "chunk/edit_frame.h"
#include "core/globals.h"
#include "core/optstring.h"
#include "core/status_codes.h"
#include "core/tracked.h"
#include "htmlimport/html_import.h"
#include "platform/task.h"
#include "records/actioncontext.h"
#include "records/rtitemstate.h"
#include "zip/zip_package.h"
#include "zip/zip_storage.h"

namespace qv {
namespace {

constexpr WORD kCodeImportFailed = 20014;

// The kind text as AppendHTML reads it: "FILE", empty or none 1; "URL" 2;
// "BodyContext" 4; anything beginning "IN" 3; "NONE" 0 (letter case
// ignored). False for any other kind.
bool DecodeKind(const char* kind, DWORD* code) {
  if (kind == nullptr || kind[0] == '\0' || strcasecmp(kind, "FILE") == 0) {
    *code = kHtmlSourceFile;
  } else if (strcasecmp(kind, "URL") == 0) {
    *code = kHtmlSourceUrl;
  } else if (strcasecmp(kind, "BodyContext") == 0) {
    *code = kHtmlSourceRichText;
  } else if (strncasecmp(kind, "IN", 2) == 0) {
    *code = kHtmlSourceText;
  } else if (strcasecmp(kind, "NONE") == 0) {
    *code = kHtmlSourceNone;
  } else {
    return false;
  }
  return true;
}

// The package the options name is made the session's (kept when it is the
// one held); options naming none drop a held package. The load's status
// when the named package cannot be loaded (none is then held).
STATUS KeepPackage(LSXLsiSession* session, const char* options) {
  char name[kOptionValueLimit + 1] = {};
  if (options == nullptr || GetOptionValue(options, "Package=", name) == 0 || name[0] == '\0') {
    DropSessionZipPackage(session);
    return NOERROR;
  }
  STATUS status = NOERROR;
  SessionZipPackage(session, name, &status);
  return status;
}

// The entry of the open package that the source names, read whole and
// imported; its data given back afterwards. 1028 when the entry is missing
// or cannot be read.
STATUS ImportPackageEntry(zipstorage* package, const char* source, const char* options,
                          RTActionContext* ctx) {
  // FindEntry turns the separators of the path it is given in place.
  char path[kZipNameLimit + 1];
  const size_t length = source != nullptr ? std::strlen(source) : 0;
  zipstorage_entry* entry = nullptr;
  if (length > 0 && length <= kZipNameLimit) {
    std::memcpy(path, source, length + 1);
    entry = package->FindEntry(path);
  }
  if (entry == nullptr || package->ReadEntry(entry, 0, 0) != 0) {
    TaskLogMessage("AppendHTML: the package %s holds no readable entry %s; nothing imported",
                   kStatusBadArgument,
                   package->archiveName != nullptr ? package->archiveName : "",
                   source != nullptr ? source : "");
    return kStatusBadArgument;
  }
  const STATUS status =
      ImportHTMLFromText(reinterpret_cast<const char*>(entry->data), entry->dataLength, options,
                         ctx, nullptr, kImportFull);
  QV_FREE(entry->session, entry->data);
  entry->data = nullptr;
  entry->dataCursor = nullptr;
  entry->dataLength = 0;
  entry->allocatedSize = 0;
  entry->flags = static_cast<WORD>(entry->flags & ~kZipEntryLoaded);
  return status;
}

// The import context a conversion left in the session's "CONTEXT8" node
// (the node's data holds its address), or null when there is none.
HTMLImport* CachedImportContext(LSXLsiSession* session) {
  if (session == nullptr) return nullptr;
  cachedstuff_info* node = session->GetNextCache(kImportContextCacheName, nullptr);
  if (node == nullptr || node->data == nullptr || node->used < sizeof(HTMLImport*)) return nullptr;
  HTMLImport* context = nullptr;
  std::memcpy(&context, node->data, sizeof context);
  return context;
}

STATUS Import(RTActionContext* ctx) {
  const char* source = ctx->optionText;
  const char* options = ctx->secondText;
  LSXLsiSession* session = ctx->session;
  switch (ctx->subAction) {
    case kHtmlSourceFile:
      if (zipstorage* package = CurrentHtmlPackage(session); package != nullptr)
        return ImportPackageEntry(package, source, options, ctx);
      return ImportHTMLFromFile(source, options, ctx);
    case kHtmlSourceText: {
      HTMLImport* context = CachedImportContext(session);
      if (context != nullptr)
        return ImportHTMLFromText(source, 0, options, ctx, context, kImportConverted);
      return ImportHTMLFromText(source, 0, options, ctx, nullptr, kImportFull);
    }
    case kHtmlSourceRichText: {
      RTItemState* state = ctx->emit.item != nullptr ? ctx->emit.item->state : nullptr;
      if (state == nullptr || state->htmlSourceRecords == nullptr) {
        TaskLogMessage(
            "AppendHTML: the item holds no HTML of a conversion (BodyContext); nothing imported",
            kStatusBadArgument);
        return kStatusBadArgument;
      }
      return ImportHTMLFromRichText(state->htmlSourceRecords, state->htmlBodyRecords, options,
                                    ctx);
    }
    default:
      return NOERROR;
  }
}

}  // namespace

zipstorage* CurrentHtmlPackage(LSXLsiSession* session) {
  return session != nullptr && session->globals != nullptr ? session->globals->zipStorage
                                                           : nullptr;
}

STATUS HtmlImportAtTarget(RTActionContext* ctx) {
  if (ctx == nullptr) return kStatusBadArgument;
  // The host gets the whole page or nothing: an import that would pass
  // over elements fails instead of keeping only their text.
  ctx->wholeImportOnly = 1;
  const STATUS status = Import(ctx);
  ctx->wholeImportOnly = 0;
  VexilRTChunk* chunk = ctx->chunk;
  if (status != NOERROR && chunk != nullptr) {
    // 14409: tables nested too deeply, or elements the import cannot
    // convert yet.
    if (status == kImportPassedOver)
      chunk->errorCode = static_cast<WORD>(kImportPassedOver);
    else if (chunk->errorCode == 0)
      chunk->errorCode = kCodeImportFailed;
  }
  if (ctx->emit.item != nullptr &&
      (status == NOERROR || (chunk != nullptr && chunk->errorCode != 0)))
    ctx->emit.item->modified = 1;
  return status;
}

WORD VexilRTChunk::AppendHTML(const char* kind, const char* source, const char* options) {
  DWORD code = 0;
  if (!DecodeKind(kind, &code)) {
    TaskLogMessage("AppendHTML: unknown kind of source %s", kStatusBadArgument, kind);
    return kStatusBadArgument;
  }
  status = NOERROR;
  const STATUS opened = KeepPackage(session, options);
  if (opened != NOERROR) {
    status = opened;
    return opened;
  }
  if (code == kHtmlSourceNone || code == kHtmlSourceUrl) return status;
  PlacementScope place(this, 1);
  if (session != nullptr && session->globals != nullptr) session->globals->paragraphIdBase = 0;
  return RunEditFrame(this, kActionAppendHTML, code, 0, 0, 0, source, options);
}

}  // namespace qv
