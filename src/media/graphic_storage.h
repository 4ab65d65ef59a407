// Graphics stored as attachments and back: a graphic's records moved out of
// the rich text into a "$FILE" object of the note ("Graphic", "Graphic0" ...
// "Graphic999"), a storage link left in their place; and such an object read
// back into records.
//
// The object holds its records in stored form (as the record stream of
// records/recordstream.h reads them): a 16-bit segment count N, N 16-bit
// segment lengths (each counting its type word), then the segments, each the
// type word 1 and whole records, each padded to an even length. A segment
// holds at most 65,406 bytes; a new one begins before a record that would
// leave fewer than 2,048 of them. Stored and restored, a graphic has the
// records it had.
#pragma once
#include "platform/types.h"

namespace qv {

struct RTActionContext;
struct RTRecordNode;

// Moves the records from first to last (inclusive) of the action's item into
// a new attachment of its note (host type rich-text storage) and emits what
// stays visible to the action's output: the range's graphic and BEGIN
// records, a storage link naming the attachment, the range's bitmap header
// (or a new one of the last image header's size, else 100 x 100) and the
// range's END record. The object is written before its "$FILE" item is
// added; a failure at either step removes what was made and returns the
// status with nothing emitted (the graphic stays inline). 263 for a missing
// argument; 257 (logged) when "Graphic" and "Graphic0" to "Graphic999" are
// all taken, a record cannot be put in stored form or is too long for a
// segment, or the records need more than 1,000 segments; else the
// platform's status masked with 0x3FFF.
STATUS StoreGraphicAsAttachment(RTActionContext* ctx, const RTRecordNode* first,
                                const RTRecordNode* last);

// Reads the attachment name of the item's note (the first "$FILE" item of
// that name, case ignored) back into records: linked into the item's record
// list in front of node (when insert is set and node has a predecessor) or
// behind it; with node null they are emitted to the action's output. With
// remove set the attachment is removed once the records are read whole.
// 0 when restored; 1028 when no attachment has the name; 257 for an object
// whose counts or lengths do not hold together or that ends early (nothing
// linked or removed when the object's first record fails); else the
// extraction's or the step's status.
STATUS RestoreGraphicFromAttachment(RTActionContext* ctx, const char* name, RTRecordNode* node,
                                    int insert, int remove);

}  // namespace qv
