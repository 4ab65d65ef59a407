// Formulas stored in a form's records, for the render-note pass: the
// bounded check of compiled formula bytes, and the choices of a keyword
// field whose form gives no list of its own (the field's choices formula,
// stored behind the empty list, evaluated for the rendered document).
#pragma once
#include "platform/types.h"

namespace qv {

struct RTActionContext;

// What a choices formula gave.
enum class ComputedChoicesKind {
  kNone,      // no formula, or one that did not run: the keyword record has no choices
  kList,      // a text list: its stored form (count, lengths, texts) at list
  kOneValue,  // another kind of result: the field's value is the one choice
};

// The result of a choices formula, held while the keyword record is built
// and released with the object.
class ComputedChoices {
 public:
  ComputedChoices() = default;
  ComputedChoices(const ComputedChoices&) = delete;
  ComputedChoices& operator=(const ComputedChoices&) = delete;
  ~ComputedChoices();

  ComputedChoicesKind kind = ComputedChoicesKind::kNone;
  const BYTE* list = nullptr;  // kList: the text list without its type word
  DWORD length = 0;            // its bytes

  // Takes over a result handle of the evaluator (released at the end).
  void Hold(DHANDLE result) { result_ = result; }

 private:
  DHANDLE result_ = NULLHANDLE;
};

// The platform's reading of compiled formula bytes bounded by length: 0
// when the formula lies whole within them, ERR_QV_FORMULA_NOT_OURS for
// bytes another system compiled, another status for bytes that run past
// length or are damaged.
STATUS CheckFormulaBytes(const void* formula, DWORD length);

// Evaluates the choices formula (length bytes at formula, the rest of the
// field record behind its empty choice list) against note. A formula the
// platform did not compile fails the field with ERR_QV_FORMULA_NOT_OURS,
// and one whose compiled length runs past the record with 1028, each with
// a log line naming the field; a formula that does not start or evaluate
// leaves *out without choices (kNone), with a log line. Empty formula
// bytes: kNone, no line.
STATUS ComputeKeywordChoices(const BYTE* formula, DWORD length, NOTEHANDLE note, const char* name,
                             const RTActionContext* ctx, ComputedChoices* out);

}  // namespace qv
