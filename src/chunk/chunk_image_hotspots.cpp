// VexilRTChunk::SetImageHotspot: one clickable area with its formula on the
// first graphic of the targets. The code type comes from the whole code
// type text, the formula is compiled into the session's message buffer
// (the preparation the hotspot methods use), and one run of the editing
// frame with action 2447 lets the image-map builder add the area, the
// formula in its event record.
#include <cstring>
#include <strings.h>

#include "LSXLsiSession.h"
#include "VexilRTChunk.h"
#include "builders/image_map.h"
#include "chunk/edit_frame.h"
#include "chunk/hotspot_code.h"
#include "core/globals.h"
#include "core/status_codes.h"
#include "core/tracked.h"
#include "platform/status.h"
#include "platform/task.h"
#include "records/action_codes.h"

namespace qv {
namespace {

constexpr DWORD kAreaCodeScript = 3;
constexpr DWORD kAreaCodeJavaScript = 4;

// The code type of the whole text (letter case ignored); 0 for any other.
DWORD AreaCodeType(const char* text) {
  if (strcasecmp(text, "FORMULA") == 0) return kAreaCodeFormula;
  if (strcasecmp(text, "LOTUSSCRIPT") == 0 || strcasecmp(text, "LOTUSCRIPT") == 0)
    return kAreaCodeScript;
  if (strcasecmp(text, "JAVASCRIPT") == 0) return kAreaCodeJavaScript;
  return 0;
}

// The call's copy of the code type text, and the session's code type,
// which only this call's run reads: both go when the call returns.
class CallScope {
 public:
  explicit CallScope(LSXLsiSession* session) : session_(session) {}
  ~CallScope() {
    if (copy_ != nullptr) QV_FREE(session_, copy_);
    session_->globals->hotspotCodeType = 0;
    session_->globals->imageAreaAdded = 0;
  }
  CallScope(const CallScope&) = delete;
  CallScope& operator=(const CallScope&) = delete;
  // A tracked copy of text; null when no memory can be had.
  const char* Copy(const char* text) {
    const size_t length = std::strlen(text);
    copy_ = static_cast<char*>(QV_ALLOC(session_, length + 1, 0));
    if (copy_ != nullptr) std::memcpy(copy_, text, length + 1);
    return copy_;
  }

 private:
  LSXLsiSession* session_;
  char* copy_ = nullptr;
};

void LogRefusal(LSXLsiSession* session, STATUS status, const char* why) {
  TaskLogMessage("%s: SetImageHotspot: %s; no area is added", status, session->displayName, why);
}

}  // namespace

WORD VexilRTChunk::SetImageHotspot(const char* code_type, const char* code, WORD code_length,
                                   const char* area_options, const char* shape, WORD reserved) {
  if (session == nullptr || session->globals == nullptr) return kStatusBadArgument;
  CallScope scope(session);
  const char* type_text = scope.Copy(code_type != nullptr ? code_type : "");
  if (type_text == nullptr) return kStatusOutOfMemory;
  const DWORD type = AreaCodeType(type_text);
  if (type == 0) return kStatusGenericFailure;

  // The code: a formula is compiled into the message buffer; an area
  // carries no script, so script code is refused rather than left out.
  session->messageWord = 0;
  const bool has_code = code != nullptr && code[0] != '\0';
  DWORD length = 0;
  if (has_code && type != kAreaCodeFormula) {
    LogRefusal(session, kStatusGenericFailure, "an image map area carries formula code only");
    return kStatusGenericFailure;
  }
  if (has_code) {
    length = static_cast<DWORD>(code_length == 0 ? std::strlen(code) : strnlen(code, code_length));
    STATUS compile = NOERROR;
    HotspotCodeResult prepared = PrepareFormulaCode(session, code, length, &compile);
    if (prepared == HotspotCodeResult::kNotCompiled && compile == ERR_QV_TOO_LARGE)
      prepared = HotspotCodeResult::kTooLong;
    switch (prepared) {
      case HotspotCodeResult::kNotCompiled:
        RaiseFormulaError(compile);
        errorCode = kCodeInvalidArgument;
        return kCodeInvalidArgument;
      case HotspotCodeResult::kEmpty:
        return NOERROR;
      case HotspotCodeResult::kTooLong:
        LogRefusal(session, kStatusBadArgument,
                   "the compiled formula does not fit the message buffer");
        return kStatusBadArgument;
      case HotspotCodeResult::kReady:
        break;
    }
  }
  session->globals->hotspotCodeType = type;
  const char* area_shape = shape != nullptr && shape[0] != '\0' ? shape : "Default";
  session->globals->imageAreaAdded = 0;
  const STATUS result = RunEditFrame(this, kActionSetImageHotspot, 0, 0, length, reserved,
                                     area_options, area_shape);
  // The frame returns 0 for a run that rewrote nothing: a target without a
  // bracketed graphic (a picture appended without BEGIN/END records) takes
  // no area, and the call (result and status word) says so rather than
  // report success.
  if (result == NOERROR && session->globals->imageAreaAdded == 0) {
    LogRefusal(session, kStatusGenericFailure, "no graphic of the targets takes an area");
    status = kStatusGenericFailure;
    return kStatusGenericFailure;
  }
  return result;
}

}  // namespace qv
