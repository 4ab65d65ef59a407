// The field builder: a new form field's records filled into the five work
// buffers of the field inserter (builders/formfield.h) from its name, type,
// kind, formulas, choices, description and field options.
#pragma once
#include "builders/formfield.h"
#include "platform/types.h"

namespace qv {

class LSXLsiSession;
class VexilRTItem;

// The size of each work buffer.
constexpr DWORD kFieldWorkBufferSize = kMaxMemSize;

// The three formulas of a field, in their order in the field record.
constexpr int kFieldFormulas = 3;  // default value, input translation, input validation

struct FieldArguments {
  const char* name = "Untitled";
  const char* type = "Text";
  const char* kind = "Editable";
  const char* formulas[kFieldFormulas] = {};
  WORD formulaLengths[kFieldFormulas] = {};  // 0: the formula is left out
  const char* choices = nullptr;
  WORD choicesLength = 0;
  const char* description = nullptr;
  const char* options = nullptr;  // the field option language
};

// Fills the work buffers (zero-filled, kFieldWorkBufferSize bytes each) with
// the field record, extended field record, extended-format record, native
// control record ("OSStyle=Native") and HTML attributes record ("FieldHTML")
// of a new field. 0; the status of a formula that does not compile (the
// default value, translation, validation, "FORMULA" choices or
// "ComputedHTML=" formula); 1028 when the formulas, name, description and
// choices would not fit a work buffer (nothing is written past one).
STATUS BuildField(LSXLsiSession* session, VexilRTItem* item, const FieldArguments& args,
                  void* const buffers[kFieldWorkBuffers]);

}  // namespace qv
