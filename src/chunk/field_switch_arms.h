// The per-record arms of the two rich-text field switches of a form:
// rich-text fields to a web alternate editor (71) and a rich-text field
// stored as MIME back to plain rich text (72).
//
// 71 (sub-action 0 or not; the method's options in the session's action
// option text): an extended field record whose second flag word has
// 0x10000 set marks the next field record pending (one without it clears
// the mark); with a non-zero sub-action that bit and 0x40 are cleared in
// every extended field record. A pending field record, with a non-zero
// sub-action, is renamed: "_EF" is added to its name (the parts behind the
// name move along; the record is built in a block of its own size) and the
// new name is appended to the note's "$Fields". The field, under its new or
// old name, gets the alternate editor "CKeditor" with the toolbar set
// "TormelquisteDefault" (VexilRTItem::SetupAlternateEditor), whose status
// is the record's; its name goes into the session's first scratch text.
// A field record whose variable parts run past its end is kept unchanged
// with a log line.
//
// 72 (option text: the field name; sub-action: its length): a field record
// of data type 25 (MIME part) whose name has that length and equals the
// option text, letter case ignored, gets data type 1 (rich text).
#pragma once
#include "platform/types.h"

namespace qv {

struct RTActionContext;

// 1 for the codes whose per-record work is here.
int IsFieldSwitchAction(WORD code);

// The arm for the record at the context's current node; a changed record
// is emitted here and the walked one dropped (*drop).
STATUS FieldSwitchRecord(const BYTE* record, WORD signature, DWORD length, RTActionContext* ctx,
                         bool* drop);

}  // namespace qv
