// Paragraph breaks and line breaks of the stream renderer. A paragraph
// break (0x0081) writes nothing itself: it leaves break_pending set, and the
// next record decides what it becomes (a text record turns it into a line
// break, a second break writes the first one's line break at once).
#pragma once
#include "platform/types.h"
#include "session/xmlprops.h"

namespace qv {

struct RTRecordNode;

// Appends one line break at the end of the output text and returns the new
// cursor: "<br>" (HTML) or "<br />" (any other kind); tight adds
// style="line-height:1px;"; with clear_float and a floating image written
// before, a clearing break ("<br clear=\"all\">" with StandardFontTags=,
// else style="clear:both;") that clears float_written.
char* WriteLineBreak(XMLProperties* props, int clear_float, int tight);

// 1 when the paragraph that starts at node (at the record after it when
// node is a paragraph reference) holds nothing visible: only blanks and
// tabs, colour, style and language records, up to the next paragraph
// definition, reference or break, hide-formula record or the end of the
// list. 0 at the first other record. A null node gives 1.
int IsEmptyParagraph(const RTRecordNode* node);

// The paragraph-break arm of the record loop: a pending break writes its
// line break (unless break_suppressed), and a break outside an ignore run
// becomes pending. Leaves current_node on the next record.
void RenderParagraphBreak(XMLProperties* props);

// A line was written in the open cell of the current table level: it is
// no longer empty (render/tables/tables.h fills an empty cell when it closes).
inline void MarkCellLine(XMLProperties* props) {
  props->table.levels[props->stream.table_level].cell_empty = 0;
}

// The output text ends with a line break of any form the renderer writes.
bool OutputEndsWithLineBreak(const XMLProperties* props);

}  // namespace qv
