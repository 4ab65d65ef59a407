// File attachments at the targets of a chunk: the per-target work of
// action 2812 and the methods AppendFileAttachment and InsertFileAttachment.
#include "chunk/attachment_arm.h"

#include <strings.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "LSXLsiSession.h"
#include "VexilRTChunk.h"
#include "VexilRTItem.h"
#include "chunk/edit_frame.h"
#include "core/globals.h"
#include "core/optstring.h"
#include "core/status_codes.h"
#include "core/tracked.h"
#include "media/attachments.h"
#include "media/file_attachment.h"
#include "media/file_walk.h"
#include "platform/status.h"
#include "platform/task.h"
#include "records/action_codes.h"
#include "records/actioncontext.h"

namespace qv {
namespace {

constexpr int kFreeNameCount = 1000;  // "Att0" to "Att999"

bool Empty(const char* text) { return text == nullptr || text[0] == '\0'; }

// The text after the last '\', else after the last '/', else all of it.
const char* LastComponent(const char* path) {
  const char* name = std::strrchr(path, '\\');
  if (name == nullptr) name = std::strrchr(path, '/');
  return name != nullptr ? name + 1 : path;
}

bool Attached(NOTEHANDLE note, const char* name) {
  return FindAttachmentItem(note, name, 0, nullptr) == NOERROR;
}

// The stored names of the note's attachments.
std::vector<std::string> AttachmentNames(NOTEHANDLE note) {
  std::vector<std::string> names;
  AttachmentWalk walk(note);
  while (walk.Next()) names.emplace_back(walk.name(), walk.nameLength());
  return names;
}

// Removes the attachments the note has now and did not have before.
void RemoveNewAttachments(NOTEHANDLE note, const std::vector<std::string>& before) {
  std::vector<std::string> added;
  for (const std::string& name : AttachmentNames(note)) {
    bool old = false;
    for (const std::string& b : before) old = old || b == name;
    if (!old) added.push_back(name);
  }
  for (std::string& name : added) {
    char stored[kAttachmentNameSize];
    std::snprintf(stored, sizeof stored, "%s", name.c_str());
    RemoveAttachmentByName(note, stored, 0);
  }
}

WORD RunAttachment(VexilRTChunk* chunk, const char* path, const char* name, int vertical,
                   const char* options, int placement) {
  PlacementScope place(chunk, placement);
  LSXLsiSession* session = chunk->session;
  if (session == nullptr || session->globals == nullptr) return kStatusBadArgument;
  // The options, copied for the builders of the run.
  char* copy = nullptr;
  if (!Empty(options)) {
    const size_t length = std::strlen(options);
    copy = static_cast<char*>(QV_ALLOC(session, static_cast<DWORD>(length + 1), 0));
    if (copy == nullptr) return kStatusOutOfMemory;
    std::memcpy(copy, options, length + 1);
  }
  const NOTEHANDLE note = chunk->item != nullptr ? chunk->item->noteHandle : 0;
  const std::vector<std::string> before =
      note != 0 ? AttachmentNames(note) : std::vector<std::string>();
  STATUS status = NOERROR;
  {
    GlobalScope<const char*> published(session->globals->insertionOptions, copy);
    status = RunEditFrame(chunk, kActionFileAttachment, vertical != 0 ? 1 : 0, 0, 0, 0,
                          path != nullptr ? path : "", name != nullptr ? name : "");
  }
  // A run that failed leaves no attachment that nothing shows.
  if (status != NOERROR && note != 0) RemoveNewAttachments(note, before);
  if (copy != nullptr) QV_FREE(session, copy);
  return static_cast<WORD>(status);
}

// 0 when the options hold "HorizIcon=yes" (case ignored), else 1.
int VerticalIcon(const char* options) {
  char value[kOptionValueBufferSize];
  return !Empty(options) && GetOptionValue(options, "HorizIcon=", value) &&
                 strcasecmp(value, "yes") == 0
             ? 0
             : 1;
}

}  // namespace

bool IsAttachmentArmAction(WORD code) { return code == kActionFileAttachment; }

STATUS AttachmentArmAtTarget(RTActionContext* ctx, bool behind) {
  if (ctx == nullptr || ctx->session == nullptr || ctx->session->globals == nullptr)
    return kStatusBadArgument;
  const bool appending = ctx->chunk != nullptr && ctx->chunk->appendFlag != 0;
  if (appending != behind) return NOERROR;
  VexilRTItem* item = ctx->emit.item != nullptr
                          ? ctx->emit.item
                          : (ctx->chunk != nullptr ? ctx->chunk->item : nullptr);
  if (item == nullptr || item->noteHandle == 0) return kStatusBadArgument;
  const char* path = ctx->optionText != nullptr ? ctx->optionText : "";
  const char* given = LastComponent(!Empty(ctx->secondText) ? ctx->secondText : path);
  // A name that does not fit is refused, not cut (cutting would take its
  // extension and could make it another attachment's name).
  if (std::strlen(given) > kFileHotspotNameLimit || given[0] == '\0') {
    TaskLogMessage("Failed to attach '%s': its name is empty or longer than %u characters",
                   kStatusBadArgument, path, static_cast<unsigned>(kFileHotspotNameLimit));
    return kStatusBadArgument;
  }
  char name[kAttachmentNameSize];
  std::snprintf(name, sizeof name, "%s", given);
  const char* insertion = ctx->session->globals->insertionOptions;
  char value[kOptionValueBufferSize];
  const bool already = insertion != nullptr && GetOptionValue(insertion, "AlreadyAttached=", value) &&
                       EqualsNoCase(value, "Yes");
  if (!already && Attached(item->noteHandle, name)) {
    const char* dot = std::strrchr(path, '.');
    const char* extension = dot != nullptr && std::strchr(dot, '/') == nullptr ? dot : "";
    bool found = false;
    for (int n = 0; n < kFreeNameCount && !found; ++n) {
      const int written = std::snprintf(name, sizeof name, "Att%d%s", n, extension);
      found = written > 0 && static_cast<size_t>(written) < sizeof name &&
              !Attached(item->noteHandle, name);
    }
    // Every name taken: another file under a name in use would be found
    // in its place.
    if (!found) {
      TaskLogMessage("Failed to attach '%s': the names Att0 to Att999 are all taken",
                     kStatusBadArgument, path);
      return kStatusBadArgument;
    }
  }
  const STATUS status = BuildFileAttachment(path, name, given, ctx->subAction != 0 ? 1 : 0,
                                            insertion, ctx);
  item->modified = 1;
  return status;
}

WORD VexilRTChunk::AppendFileAttachment(const char* path, const char* name, int vertical,
                                        const char* options, int placement) {
  return RunAttachment(this, path, name, vertical, options, placement);
}

WORD VexilRTChunk::AppendFileAttachment(const char* path, const char* name, const char* options) {
  return RunAttachment(this, path, name, VerticalIcon(options), options, 1);
}

WORD VexilRTChunk::InsertFileAttachment(const char* path, const char* name, const char* options) {
  return RunAttachment(this, path, name, VerticalIcon(options), options, 0);
}

}  // namespace qv
