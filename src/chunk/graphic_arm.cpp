// Graphics that name their image: the per-target work of action 2438 and
// VexilRTChunk::AppendGraphic.
#include "chunk/graphic_arm.h"

#include <strings.h>

#include <cstdio>
#include <cstring>

#include "LSXLsiSession.h"
#include "VexilRTChunk.h"
#include "VexilRTItem.h"
#include "builders/images.h"
#include "chunk/actions.h"
#include "chunk/edit_frame.h"
#include "core/globals.h"
#include "core/optstring.h"
#include "core/status_codes.h"
#include "media/attachments.h"
#include "platform/nsf.h"
#include "platform/status.h"
#include "platform/task.h"
#include "records/actioncontext.h"
#include "records/emitter.h"
#include "records/rtitemstate.h"
#include "records/signatures.h"

namespace qv {
namespace {

constexpr DWORD kGraphicFromAttachment = 1;
constexpr DWORD kGraphicFromUrl = 2;
constexpr DWORD kImportAsGraphic = 1;  // the import's fourth number: a picture
constexpr std::size_t kAttachmentNameLimit = 511;
constexpr int kFreeNameCount = 1000;   // "Att0" to "Att999"

void MarkModified(RTActionContext* ctx) {
  if (ctx->emit.item != nullptr) ctx->emit.item->modified = 1;
}

STATUS Graphic(RTActionContext* ctx) {
  const STATUS status = BuildGraphic(static_cast<WORD>(ctx->subAction), ctx->optionText,
                                     ctx->secondText, ctx);
  MarkModified(ctx);
  return status;
}

bool Empty(const char* text) { return text == nullptr || text[0] == '\0'; }

// The name a file is attached under: the path's part after its last '\',
// else its last '/', cut at 511 bytes.
void AttachmentName(const char* path, char* out, std::size_t size) {
  const char* name = std::strrchr(path, '\\');
  if (name == nullptr) name = std::strrchr(path, '/');
  name = name != nullptr ? name + 1 : path;
  std::snprintf(out, size, "%.*s", static_cast<int>(kAttachmentNameLimit), name);
}

bool Attached(NOTEHANDLE note, const char* name) {
  return FindAttachmentItem(note, name, 0, nullptr) == NOERROR;
}

// Attaches the file at path to the chunk's note under a name no attachment
// has: its own, else "Att0" to "Att999" with the path's extension. 0, or
// the failing status with a log line (no file attached then).
STATUS AttachUnderFreeName(VexilRTChunk* chunk, const char* path, char* name, std::size_t size) {
  VexilRTItem* item = chunk->item;
  const char* display = chunk->session != nullptr ? chunk->session->displayName : "";
  if (item == nullptr || item->noteHandle == 0) return kStatusBadArgument;
  AttachmentName(path, name, size);
  if (Attached(item->noteHandle, name)) {
    const char* dot = std::strrchr(path, '.');
    const char* extension = dot != nullptr ? dot : "";
    bool found = false;
    for (int n = 0; n < kFreeNameCount && !found; ++n) {
      std::snprintf(name, size, "Att%d%.*s", n, static_cast<int>(kAttachmentNameLimit), extension);
      found = !Attached(item->noteHandle, name);
    }
    if (!found) {
      TaskLogMessage("%s: the graphic %s is not added: the names Att0 to Att999 are all taken",
                     kStatusGenericFailure, display, path);
      return kStatusGenericFailure;
    }
  }
  const STATUS status = AttachFile(item->noteHandle, "$FILE", path, name, 0);
  if (status != NOERROR) {
    TaskLogMessage("%s: the graphic %s is not added: the file cannot be attached", ERR(status),
                   display, path);
    return ERR(status);
  }
  return NOERROR;
}

}  // namespace

STATUS GraphicBeforeTarget(RTActionContext* ctx) {
  if (ctx->chunk == nullptr || ctx->chunk->appendFlag != 0) return NOERROR;
  // Before the item's very first record the graphic gets a paragraph and an
  // empty text run of its own.
  if (ctx->recordCounter == 1) {
    STATUS status = EmitRecord(ctx->paragraphRecord, SIG_CD_PARAGRAPH,
                               sizeof ctx->paragraphRecord, &ctx->emit);
    VexilRTItem* item = ctx->emit.item;
    if (status == NOERROR)
      status = EmitTextRecord("", 0, item != nullptr && item->state != nullptr
                                         ? item->state->defaultTextHeader
                                         : nullptr,
                              &ctx->emit);
    if (status != NOERROR) return status;
  }
  return Graphic(ctx);
}

STATUS GraphicAfterTarget(RTActionContext* ctx) { return Graphic(ctx); }

WORD VexilRTChunk::AppendGraphic(const char* kind, const char* source, const char* options) {
  const bool file = Empty(kind) || strcasecmp(kind, "FILE") == 0;
  if (!file && strcasecmp(kind, "URL") == 0)
    return RunEditFrame(this, kActionGraphic, kGraphicFromUrl, 0, 0, 0, source, options);
  if (!file && (strcasecmp(kind, "ATTACHMENT") == 0 || strcasecmp(kind, "BUFFER") == 0)) {
    status = NOERROR;
    return NOERROR;
  }
  if (!file) return kStatusBadArgument;
  if (source == nullptr) source = "";

  char value[kOptionValueBufferSize];
  if (GetOptionValue(options, "Attach=", value) && strcasecmp(value, "no") != 0) {
    // The graphic names the attachment only once the file is attached.
    char name[kAttachmentNameLimit + 1];
    const STATUS attached = AttachUnderFreeName(this, source, name, sizeof name);
    if (attached != NOERROR) {
      status = attached;
      return attached;
    }
    return RunEditFrame(this, kActionGraphic, kGraphicFromAttachment, 0, 0, 0, name, options);
  }

  // The file imported as a picture, the options published for the import.
  SessionGlobals* g = session != nullptr ? session->globals : nullptr;
  if (g == nullptr) return kStatusBadArgument;
  g->paragraphIdBase = 0;
  GlobalScope<const char*> published(g->insertionOptions, options);
  return RunEditFrame(this, kActionImportFile, 1, 0, 0, kImportAsGraphic, source, nullptr);
}

}  // namespace qv
