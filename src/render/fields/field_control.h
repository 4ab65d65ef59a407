// Form fields of rich text taken from a form design: a field record
// (0xFF8A) with the records that belong to it (extended field 0xFFB0,
// hint 0xFFE9, embedded control 0xFFF7, field extension 0xFFFE, and the
// id-name and colour records passed over), either bare one after another
// or enclosed in a BEGIN/END pair, rendered as one read-only control.
#pragma once
#include "platform/types.h"
#include "session/xmlprops.h"

namespace qv {

// Renders the field group that begins at current_node: a BEGIN (0x00DD)
// whose group holds the field, or a member of a bare group (a record of
// any other kind renders nothing). datatype follows the renderer's calling
// convention and is not read.
//
// A keyword field becomes a disabled select list, or a fieldset of
// disabled check boxes or radio buttons, its choices marked from the
// values note (values_note; none marks nothing); a text or text-list field
// becomes a disabled input carrying the note's value under
// OpenFormElement= or as an embedded control, else just the value text; a
// rich-text field a read-only empty text area under the same conditions,
// else nothing; a number or date field (keyword or not) shows its value
// as a text field does, printed by the field's formats; a field of any
// other type writes nothing and, when the note gives it a value, counts as
// left out (CountLeftOut), so a mail is never converted without it.
// Every text of the records (name, hint, choice labels and values) is
// escaped for where it goes. With OpenFormElement= a keyword field is preceded by the hidden
// "%%Surrogate_" input of its name.
//
// In pass-through mode 2 (sink.passthru_mode with a target) the group's
// records are copied into the target's output records instead, after the
// text already in the buffer has been flushed.
//
// Leaves current_node on the first record after the group: behind its END
// for a BEGIN group; behind the members for a bare group, which holds one
// field record at most (a second one begins the next group). A BEGIN
// without its END is logged and taken as a bare group of the members after
// it. Lengths of the records are bounded by them: a name, hint or choice
// lying past its record is logged, and what does not fit is not written.
// Returns 257 when current_node is null; else 0, or the output's failure
// (263 for a full buffer, which output_status also holds).
STATUS RenderFieldControl(XMLProperties* props, WORD datatype);

}  // namespace qv
