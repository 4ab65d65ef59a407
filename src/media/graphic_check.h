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
//
// The repair (action 2822) scans the same run, taking faulty image segments
// out (a faulty first segment of a GIF whose next segment holds no GIF
// start becomes a synthesized 14-byte GIF start for a picture of at most
// 1600 x 2400) and splitting a second picture run together with the first
// (a later segment starting a GIF or PNG, or a second bitmap header) into a
// graphic of its own behind an empty text record; the walk reaches that
// graphic next and repairs it in turn. Then, in order: a BEGIN without a
// graphic record gets one; an empty graphic goes; image segments without
// a header get one from the first that starts a GIF, PNG or JPEG; a late
// image header is replaced by one before a GIF's segments; a header's type
// is made to agree with its first segment (a PNG gets its second header, a
// GIF header over segments without a GIF start gets a synthesized one);
// broken metafiles are trimmed or dropped; image, bitmap and metafile
// header counts and sizes are set to what was found, or the records that
// spoil a sound bitmap are left out. Sizes come from the pictures' own
// bytes (GIF logical screen, PNG image header chunk, JPEG frame header)
// inside one segment's data. A graphic that cannot be mended is emitted as
// it stands.
#pragma once
#include "platform/types.h"

namespace qv {

struct RTActionContext;

// The status of a graphic the repair cannot mend (it stays as it was).
constexpr STATUS kGraphicUnfixable = 257;

// The check of the graphic whose run starts at the current node. Action
// 2823 changes nothing and returns 0. Action 2822 repairs the run in the
// item's record list (nodes put in, changed, taken out), emits the run's
// records when the action rebuilds, and moves the walk behind them: 0, or
// 257 for a graphic it cannot mend (emitted as it stands), or the status
// of a failed emission or allocation.
STATUS CheckGraphicRecords(const BYTE* record, WORD signature, DWORD length,
                           RTActionContext* ctx);

}  // namespace qv
