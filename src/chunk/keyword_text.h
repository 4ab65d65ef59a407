// A keyword field's choices (a check-box, radio-button or list control)
// written as one plain text run.
#pragma once
#include "platform/types.h"

namespace qv {

struct RTActionContext;
struct RTRecordNode;

// Writes the choices of the keyword-list record node (null: the context's
// current node, which then must be one) as text records into the action's
// output, in the item's current text header, which takes the record's
// font. Marked mode (unless the record is followed by a placeholder 0xFFEA
// or preceded by a hotspot begin 0xFFAD): every choice as "(x) Text  " for
// radio buttons or "[x] Text  " for check boxes, " " for an unselected one.
// Otherwise "Text " for each choice written: the selected ones, or every one
// when the record is the current node and selection_mode is 2 or more; none
// for a given node with a selection mode above 2; with selection mode 2 a
// line break follows each choice written that is not the last. With one
// column every entry but the first of a line starts a new line (a zero
// byte). The text shown is the choice's up to its first "|", trailing
// blanks cut; empty choices are passed over. The text is built in the
// session's message buffer: a choice that does not fit is left out whole
// (logged); long text is cut into records at whole characters. value does
// not change the result. 257 without a node; else the emit's status, 0
// when nothing was written.
STATUS KeywordChoicesToText(RTActionContext* ctx, RTRecordNode* node, DWORD value,
                            WORD selection_mode);

}  // namespace qv
