// The engine's calls into minizip's writer: each takes the session first,
// and the open hands minizip the storage's own file functions with the
// storage as their opaque value, so that a null path means the storage's
// memory image.
//
// This is a thin wrapper over Debian's minizip as it is: the library takes
// no allocator, so its writer state and zlib's deflate streams come from the
// process heap, outside the session's tracked pool. What the wrapper itself
// needs (the file-function table, the entry's file information) lives on
// the stack; every block the storage keeps is tracked.
#pragma once
#include "platform/types.h"

namespace qv {

class LSXLsiSession;
class zipstorage;

// minizip's zipOpen2 over the storage's file functions: path null writes the
// memory image; append 2 adds to the archive at path, 0 creates one. The
// writer handle, or null.
void* ZipWriterOpen(LSXLsiSession* session, const char* path, int append, zipstorage* storage);

// Opens a new entry (minizip's zipOpenNewFileInZip4): its time the current
// local time, directory attributes (0x10) when the name ends with "/" or
// "\", method 0 (stored) or 8 (deflate) at the library's default level, and
// the UTF-8 flag (general-purpose bit 11) when the name holds bytes above
// 127 that read as UTF-8. minizip's result.
int ZipWriterOpenEntry(LSXLsiSession* session, void* writer, const char* name, int stored);

// minizip's zipWriteInFileInZip, zipCloseFileInZip and zipClose (no
// comment): their results.
int ZipWriterWrite(LSXLsiSession* session, void* writer, const void* data, DWORD length);
int ZipWriterCloseEntry(LSXLsiSession* session, void* writer);
int ZipWriterClose(LSXLsiSession* session, void* writer);

}  // namespace qv
