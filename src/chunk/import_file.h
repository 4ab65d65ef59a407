// Action 2352: a file imported next to a target (the text-file branch).
#pragma once
#include "chunk/actions.h"
#include "platform/types.h"

namespace qv {

struct RTActionContext;

// The import of the file of the context's option text (path) by the hint
// of its second text: a hint that begins "Vexil" (case ignored) and ends
// ".txt" reads the file as text (ImportTextFile) with the line length of
// "LineLength=" in the hint (1 to 32,000, else 132). Native image imports,
// HTML files, import filters and CD files are not built: they answer
// ERR_QV_NOT_IMPLEMENTED with a log line; no hint and no such path gives
// 1028. A failure leaves the chunk's own code 20014 unless it has one;
// the item counts as modified. The caller has checked the placement.
STATUS ImportFileAtTarget(RTActionContext* ctx);

}  // namespace qv
