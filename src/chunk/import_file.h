// Action 2352: a file imported next to a target.
#pragma once
#include "chunk/actions.h"
#include "platform/types.h"

namespace qv {

struct RTActionContext;

// The import of the file of the context's option text (path) by the hint
// of its second text: with the item's ImportNativeImages on, an image file
// by its ending (chunk/import_picture.h); a hint that begins "Vexil" (case
// ignored) and ends ".txt" reads the file as text (ImportTextFile) with the
// line length of "LineLength=" in the hint (1 to 32,000, else 132); one
// that ends ".htm" imports the file as HTML with the hint as options; else an
// import filter or a CD file (chunk/import_picture.h), 1028 when nothing
// applies. A failure leaves the chunk's own code 20014 unless it has one;
// the item counts as modified. The caller has checked the placement.
STATUS ImportFileAtTarget(RTActionContext* ctx);

}  // namespace qv
