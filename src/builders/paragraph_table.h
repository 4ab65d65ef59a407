// The paragraph-definition table of a render.
//
// Before an item is rendered, BuildParagraphTable collects the paragraph
// definitions that paragraphs use (the first definition of each id that a
// later paragraph reference names), groups those that render alike, and
// records in the render options the definition list, a paragraph-id remap
// table (each grouped id to the id of its group's first definition) and,
// for the time of the build, the ids of paragraph hide formulas. The
// paragraph ids of the item's records in memory (references, hide formulas,
// formula references, style names) are rewritten through the table, so that
// the renderer emits one style per group; definitions keep their own ids and
// the renderer maps them through the same table.
#pragma once
#include "platform/types.h"

namespace qv {

struct RTActionContext;
struct XMLProperties;

// Most definitions one table takes.
constexpr WORD kParagraphTableLimit = 2048;

// Builds the table for the item of ctx into props (whose session owns the
// tracked memory). 0 (also with fewer than two used definitions: no list and
// no table), 263 when memory cannot be had (everything taken released), 1028
// for a null argument or a record without a session.
STATUS BuildParagraphTable(RTActionContext* ctx, XMLProperties* props);

}  // namespace qv
