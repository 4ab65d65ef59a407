// The value of a form field for a note, as text: the note's item of the
// field's name, else the result of the field's default-value formula,
// printed as the field's form formats it (list separator, number format,
// time format or the custom date format of its extended-format record).
#pragma once
#include "platform/types.h"
#include "platform/timedate.h"

namespace qv {

class LSXLsiSession;
struct RTActionContext;
struct RTRecordNode;

// The longest value text: the session's message buffer less its NUL.
constexpr DWORD kFieldValueLimit = 65341;
// An item of this length or more (type word included) is not read as the
// value.
constexpr DWORD kFieldItemLimit = 65343;

// Writes the value of the field (a 0xFF8A record node, host form) for the
// note into the session's message buffer, NUL-terminated, its length in the
// message word; an empty text when no value can be had. ext2 (the field's
// 0xFFFE record, or null) gives a custom date format unless its flag 0x01
// (byte 60) is set; ext_field and control are not read. With ctx and bit
// 0x01 of its second number the default-value formula is first rewritten
// for the document state those bits name. With store the formula's result
// is also appended to the note as an item of the field's name, unless the
// note holds one already; a render passes 0 and changes no note. A list
// whose separator is the zero byte (list delimiters 0x4000 and 0x5000)
// keeps it: readers take the message word's length. 257 for a null field
// node or session; else 0. Lengths of the field record are bounded by it,
// list counts by the value; a value cut at the buffer's end is logged.
STATUS GetFieldValueText(LSXLsiSession* session, RTActionContext* ctx, NOTEHANDLE note,
                         const RTRecordNode* field, const RTRecordNode* ext_field,
                         const RTRecordNode* ext2, const RTRecordNode* control, int store);

// The custom date format an extended-format record (0xFFFE, host form,
// length bytes) describes: the date's order (bits 16-19 of its date flags:
// 1 year first, 2 month first, 3 day first), the year's digits (its year
// format 1: two), whether the date and the time are shown (date flags
// 0x0008 and 0x0004; neither: both), how much of the time (its time
// display 1 hours, 2 with minutes, 3 and 4 with seconds) and the three date
// separators and the time separator that follow its fixed part and its
// number and currency texts. False when the record is too short for its
// fixed part or asks for the field's own time format (flag 0x01 at 60).
bool TimeFormatOfRecord(const BYTE* record, DWORD length, TIMEFORMATDESC* desc);

}  // namespace qv
