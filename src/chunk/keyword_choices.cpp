// The choices formula of a keyword field evaluated for the rendered
// document (the render-note pass's keyword records).
#include "chunk/keyword_choices.h"

#include "core/status_codes.h"
#include "platform/formula.h"
#include "platform/memory.h"
#include "platform/nsf.h"
#include "platform/status.h"
#include "platform/task.h"
#include "records/actioncontext.h"
#include "records/rtnotes.h"

namespace qv {

// Evaluates the choices formula of a keyword field and hands its result on without copying it. The
// bytes are first checked against the record's length, then the formula is started, evaluated
// against the note and sorted into a list, one value or nothing. The result's memory belongs to
// the ComputedChoices object, and a list stays locked until that object is destroyed, so its
// pointer must not outlive it.
ComputedChoices::~ComputedChoices() {
  if (result_ == NULLHANDLE) return;
  // Only a list leaves the handle locked; the other outcomes have unlocked it already.
  if (list != nullptr) MemUnlock(result_);
  MemFree(result_);
}

// Has the platform turn the formula back into text and keeps only the status. Null or fewer bytes
// than a formula header count as not compiled by this platform.
STATUS CheckFormulaBytes(const void* formula, DWORD length) {
  if (formula == nullptr || length < kFormulaHeaderSize) return ERR_QV_FORMULA_NOT_OURS;
  DHANDLE text = NULLHANDLE;
  WORD text_length = 0;
  // The length parameter is a WORD, so 70,000 bytes are passed as 65,535 and don't wrap to 4,464.
  const STATUS status = FormulaToText(formula, static_cast<WORD>(length > 0xFFFF ? 0xFFFF : length),
                                      &text, &text_length);
  if (text != NULLHANDLE) MemFree(text);
  return status;
}

STATUS ComputeKeywordChoices(const BYTE* formula, DWORD length, NOTEHANDLE note, const char* name,
                             const RTActionContext* ctx, ComputedChoices* out) {
  // Only the kind is reset here, so callers should pass a new object for each formula.
  out->kind = ComputedChoicesKind::kNone;
  if (formula == nullptr || length == 0) return NOERROR;
  // Used only in the log lines; without a context it is 0.
  const unsigned long record = ctx != nullptr ? static_cast<unsigned long>(ctx->recordCounter) : 0;
  // The formula is read within the record only.
  const STATUS checked = CheckFormulaBytes(formula, length);
  if (checked == ERR_QV_FORMULA_NOT_OURS) {
    TaskLogMessage("Rendering the form field %s at record %lu failed: its choices formula was "
                   "compiled by another system, which cannot be evaluated here",
                   ERR_QV_FORMULA_NOT_OURS, name, record);
    return ERR_QV_FORMULA_NOT_OURS;
  }
  if (checked != NOERROR) {
    TaskLogMessage("Rendering the form field %s at record %lu failed: its choices formula runs "
                   "past its record (%lu bytes) or is damaged",
                   checked, name, record, static_cast<unsigned long>(length));
    return kStatusBadArgument;
  }
  DHANDLE compute = NULLHANDLE;
  // ComputeStart gets no length, which is why the bytes had to be checked first.
  STATUS status = ComputeStart(0, formula, &compute);
  if (status != NOERROR) {
    TaskLogMessage("Rendering the form field %s at record %lu: its choices formula does not "
                   "start; the field shows no choices",
                   status, name, record);
    return NOERROR;
  }
  DHANDLE result = NULLHANDLE;
  WORD result_length = 0;
  status = ComputeEvaluate(compute, note, &result, &result_length, nullptr, nullptr, nullptr);
  // Stopped before the status is looked at, so the compute handle is released on success and
  // failure alike.
  ComputeStop(compute);
  if (status != NOERROR || result == NULLHANDLE) {
    if (result != NULLHANDLE) MemFree(result);
    TaskLogMessage("Rendering the form field %s at record %lu: its choices formula fails; the "
                   "field shows no choices",
                   status, name, record);
    return NOERROR;
  }
  // From here the object frees the result, so the returns below must not.
  out->Hold(result);
  const auto* bytes = static_cast<const BYTE*>(MemLock(result));
  if (bytes == nullptr || result_length < sizeof(WORD)) {
    if (bytes != nullptr) MemUnlock(result);
    return NOERROR;
  }
  if (LoadWord(bytes) != TYPE_TEXT_LIST) {
    // The list pointer is still null here, so the destructor won't unlock a second time.
    MemUnlock(result);
    out->kind = ComputedChoicesKind::kOneValue;
    return NOERROR;
  }
  out->kind = ComputedChoicesKind::kList;
  // Skips the type word: a result of 20 bytes gives a list of 18, starting 2 bytes in.
  out->list = bytes + sizeof(WORD);
  out->length = result_length - sizeof(WORD);
  return NOERROR;
}

}  // namespace qv
