// Form fields rebuilt with a new font (2416). At the first record of a
// field in a target (its BEGIN, or a field record standing alone) the
// whole group is read: BEGIN, native control, extended-format and extended
// field records, the field record, its events and script parts, the HTML
// attributes record, END and the empty text behind it. When the field's
// whole name matches the pattern (the option text, wildcards on, case,
// accents and word boundaries ignored; no pattern: every field) the group
// goes out again: its BEGIN, the field built by the form-field builder in
// its "Modify" mode from the group's records (the second text as the
// field's font, the field's own name), the events, the HTML attributes and
// END as stored, and one empty text. A field that does not match, or
// whose group has records of other kinds or does not hold together, is
// left as stored (the latter with a log line).
#pragma once
#include "platform/types.h"

namespace qv {

struct RTActionContext;

// The arm for a record of a target. *drop: the record went out (with its
// group, whose other records the walk then passes over).
STATUS ChangeFieldRecord(const BYTE* record, WORD signature, DWORD length, RTActionContext* ctx,
                         bool* drop);

}  // namespace qv
