// A file resource's content written out: the data of the file segments of
// its "$FileData" items, in item and record order, as one file.
#pragma once
#include <string>

#include "platform/types.h"

namespace qv {

// Writes the content of the note's "$FileData" items to path, whole or not
// at all: the file is made under a name of its own beside path and renamed
// into place when every item was read (a link planted under path is
// replaced, never written through). A note without "$FileData" gives an
// empty file. 0; 257 for a null or empty path, a file that cannot be made
// or written, an item that is not rich text or a file segment whose data
// size passes its record; the walk's status for a record that runs past
// its item. On failure nothing is left at path and a line says why.
STATUS SaveFileResourceToFile(NOTEHANDLE note, const char* path);

// The same content read into bytes. 0; 257 for an item that is not rich
// text or a file segment whose data size passes its record, the walk's
// status for a record that runs past its item; *why (when given) then says
// which, and bytes holds what was read before it.
STATUS ReadFileResource(NOTEHANDLE note, std::string* bytes, const char** why);

}  // namespace qv
