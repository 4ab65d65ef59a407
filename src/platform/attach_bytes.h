// Attachments made from bytes held in memory: the new object filled in
// place, no file written and read back.
#pragma once
#include "platform/types.h"

#include <cstddef>

namespace qv {

// Fills the bytes of an attachment being made: at most room bytes at out,
// their count in *written. A status other than 0 makes no attachment.
using AttachFill = STATUS (*)(void* context, BYTE* out, DWORD room, DWORD* written);

// AttachFile (platform/nsf.h) of bytes held in memory: fill(context, ...)
// writes them straight into the new object (at most room bytes), and the
// item is what AttachFile makes of a file of those bytes named
// attachment_name (not empty; name_len 0: item_name NUL-terminated).
// fill's status when it fails; ERR_QV_BAD_ARGUMENT for a missing argument.
STATUS AttachBytes(NOTEHANDLE note, const char* item_name, WORD name_len, DWORD room,
                   AttachFill fill, void* context, const char* attachment_name, WORD flags);

// AttachBytes of the size bytes of a block from malloc: the new object
// takes the block over as its bytes (no copy). The block is the callee's on
// every path: kept by the object, or freed when no attachment is made.
STATUS AttachTakingBlock(NOTEHANDLE note, const char* item_name, WORD name_len, void* block,
                         size_t size, const char* attachment_name, WORD flags);

}  // namespace qv
