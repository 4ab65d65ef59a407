// Where the renderer's leaving out of a hidden paragraph ends, for the
// writers that must pass over the same records (render/paragraph_blocks.cpp).
#pragma once
#include "records/rtnotes.h"

namespace qv {

// Whether the record ends the paragraphs of a hidden definition: the next
// paragraph reference, paragraph break, table record or pre-table record.
bool EndsHiddenParagraph(const RTRecordNode* node);

}  // namespace qv
