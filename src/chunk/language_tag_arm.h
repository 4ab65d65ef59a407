// The read arm of the LanguageTag property (74): the language tag of the
// first text of a chunk's targets.
#pragma once
#include "platform/types.h"

namespace qv {

struct RTActionContext;

// For the text record at the context's current node (the first text of
// the targets): the tag of the note's text-properties entry that the
// language span holding the text names, lower-cased, as the renderer
// writes it in the lang attribute, into scratch text 3; the result taken.
// Empty when no language span holds the text, or when its entry cannot be
// read or is not a language tag (letters, digits and hyphens): the text
// then renders without a language too. 0.
STATUS ReadLanguageTag(RTActionContext* ctx);

}  // namespace qv
