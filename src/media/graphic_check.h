// The check of one graphic's records: what is wrong with a graphic record
// and the records of its run (image and bitmap headers and segments,
// metafile headers and segments), reported by numbered scenario.
//
// The run starts at the action context's current node (a graphic record,
// or a BEGIN record that brackets one) and takes records in list order up
// to a text, paragraph or paragraph-reference record or a second graphic
// record; an END record is taken and ends it. The walk then resumes behind
// the run (the context's skip mark), so that a bracketed graphic is checked
// once.
//
// Reporting follows the sub-action (the defect level): 0 ends the check at
// the first defect; 1 counts defects (the session's result count, once per
// faulty graphic) without messages; 2 and more log each message and list it
// into the text of the chunk's event slot 1 ("%d) %s", zero-terminated, at
// the chunk's event write position, only when it fits whole: the first one
// that does not fit logs one line saying the list is full, and later ones
// are only logged); 3 and more also raise it to the host. Messages name the
// session's display name, the note's universal id and a record number.
//
// Every field is read inside its record: a segment whose record is shorter
// than its data size is faulty (counted, and passed over by the scan), and
// picture sizes are read only inside a segment's data.
#pragma once
#include "platform/types.h"

namespace qv {

struct RTActionContext;

// The check (action 2823) of the graphic whose run starts at the current
// node. Changes nothing in the records. Returns 0.
STATUS CheckGraphicRecords(const BYTE* record, WORD signature, DWORD length,
                           RTActionContext* ctx);

}  // namespace qv
