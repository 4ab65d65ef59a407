// The file functions minizip reads and writes a zipstorage through: one
// table of seven functions whose opaque value is the storage, so that one
// storage is either a named file on disk or a memory image. Every function
// finds its state in the storage and ignores the stream value minizip hands
// back; a storage carries one open stream at a time (its writer or its
// reader).
//
// The memory image: the position is cursor - image; the bytes from image up
// to usedLength hold archive data; the block holds capacity bytes; the bytes
// after usedLength are zero. A stream opened for writing grows the image:
// a write by half the capacity (or by the size it needs when that is more
// than half), a seek past the capacity by at least 1,024 bytes. A stream
// opened for reading (a loaded archive) never grows it: a read, a seek past
// usedLength and any write fail. Positions and sizes are 32-bit: a write or
// seek past 4 GB fails.
#pragma once
#include <minizip/ioapi.h>

namespace qv {

// Fills the table with the functions below and a null opaque value; the
// caller sets the opaque value to the storage.
void FillZipFileFunctions(zlib_filefunc_def* functions);

// Without name: the memory image (the stream is the image; null when the
// storage has none). With name, by mode: read "rb", existing "r+b" (never
// through a link); create: a new file beside name under a temporary name
// (the storage's stagingPath, which Finish renames to name); with none of
// these bits the current file.
voidpf ZipFileOpen(voidpf opaque, const char* name, int mode);
// The whole size or 0: a memory read never returns part of what was asked,
// and one that cannot be made sets the stream's error state (errorState 1,
// cleared by the next seek or close).
uLong ZipFileRead(voidpf opaque, voidpf stream, void* buffer, uLong size);
// The whole size or 0 (the image could not grow, or a read stream).
uLong ZipFileWrite(voidpf opaque, voidpf stream, const void* buffer, uLong size);
long ZipFileTell(voidpf opaque, voidpf stream);
// Origins 0 (start), 1 (current position), 2 (end): 0, or -1 for another
// origin, a target past 4 GB, past the end of a read stream, or an image
// that cannot grow. A file's seek gives fseek's result.
long ZipFileSeek(voidpf opaque, voidpf stream, uLong offset, int origin);
// A file is closed (fclose's result); the memory stream goes back to the
// image's start, which stays for saving or reading.
int ZipFileClose(voidpf opaque, voidpf stream);
int ZipFileError(voidpf opaque, voidpf stream);

// A failing write, for the tests and fuzz targets that show what a full
// disk or a broken image does to the archive's writers: while set, a write
// of a storage for which fails(storage, size) is true writes nothing and
// returns 0. Null (the default) lets every write through.
class zipstorage;
using ZipWriteFailure = bool (*)(const zipstorage* storage, uLong size);
void SetZipWriteFailure(ZipWriteFailure fails);

}  // namespace qv
