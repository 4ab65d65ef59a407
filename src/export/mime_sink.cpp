// The MIME writer's ways into its output (part_output.h) and the status a
// call ends with.
#include <cerrno>
#include <cstring>

#include "export/mime_internal.h"
#include "platform/os.h"
#include "platform/status.h"
#include "platform/task.h"
#include "render/stream.h"

namespace qv {

void MimeSetPending(MimeWriter* w, STATUS status) {
  if (status != NOERROR) w->pending = status;
}

void MimeStreamFailed(MimeWriter* w) {
  MimeSetPending(w, IsDiskFullError(errno) ? ERR_QV_DISK_FULL : ERR_QV_IO);
}

void MimeStageMissing(MimeWriter* w, const char* stage) {
  MimeSetPending(w, PlatformNotImplemented(stage));
}

void MimeBodyLeftOut(MimeWriter* w) {
  if (w->leftOut.count == 0) return;
  // Logged for every mail, not once per process as a missing stage is: each
  // mail that goes on unconverted has its own line saying why.
  TaskLogMessage("rendering of %s at record %lu: %s", 0,
                 w->leftOut.kind != nullptr ? w->leftOut.kind : "an element",
                 static_cast<unsigned long>(w->leftOut.record), LeftOutReason(w->leftOut.kind));
  MimeSetPending(w, w->leftOut.kind == kDamagedPictureKind ? ERR_QV_CORRUPT : ERR_QV_NOT_IMPLEMENTED);
  w->leftOut = RenderOmissions{};
}

void MimePut(MimeWriter* w, const char* text, DWORD length) {
  if (text != nullptr && length > 0) w->out->Put(text, length);
}

void MimePutText(MimeWriter* w, const char* text) {
  if (text != nullptr) MimePut(w, text, static_cast<DWORD>(std::strlen(text)));
}

void MimePutAll(MimeWriter* w, std::initializer_list<const char*> texts) {
  for (const char* text : texts) MimePutText(w, text);
}

}  // namespace qv
