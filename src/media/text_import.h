// A text file imported into the current insertion of an action: one text
// record per line piece, paragraphs between them.
#pragma once
#include "platform/types.h"

namespace qv {

struct RTActionContext;

// The line capacity when the caller names none or one outside 1 to 32,000.
constexpr WORD kDefaultLineCapacity = 132;
constexpr WORD kLineCapacityLimit = 32000;
// The chunk's own code for a text file that cannot be read.
constexpr WORD kCodeImportUnreadable = 20029;

// Reads the UTF-8 text file at path line by line. Each line (its LF, CR LF
// or lone CR left out) is cut into pieces of at most line_capacity - 1 bytes on
// whole characters (an empty line is one empty piece); each piece becomes a
// text record in LMBCS in the item's current text header, and every piece
// but the file's last one when the file does not end with a line end is
// followed by a paragraph record and a paragraph reference from the
// context's templates. Returns 0; 259 with the chunk's own code 20029 when
// the file cannot be opened or read; an emitter status at once. A capacity
// below 2 or above kLineCapacityLimit is taken as kDefaultLineCapacity.
STATUS ImportTextFile(const char* path, WORD line_capacity, RTActionContext* ctx);

}  // namespace qv
