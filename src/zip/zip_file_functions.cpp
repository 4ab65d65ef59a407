// The file functions of a zipstorage (see zip_file_functions.h).
#include "zip/zip_file_functions.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "LSXLsiSession.h"
#include "core/tempfiles.h"
#include "core/tracked.h"
#include "platform/os.h"
#include "zip/zip_storage.h"

namespace qv {
namespace {

constexpr std::uint64_t kLargestPosition = 0xFFFFFFFFu;
constexpr DWORD kSeekGrowth = 1024;

zipstorage* StorageOf(voidpf opaque) { return static_cast<zipstorage*>(opaque); }

DWORD PositionOf(const zipstorage* s) { return static_cast<DWORD>(s->cursor - s->image); }

bool ReadStream(const zipstorage* s) {
  return (s->streamMode & ZLIB_FILEFUNC_MODE_READWRITEFILTER) == ZLIB_FILEFUNC_MODE_READ;
}

// Moves the image into a block of new_capacity bytes: the archive data
// copied, the rest zero, the cursor at the same offset. False, and nothing
// changed, when the block cannot be had.
bool GrowImage(zipstorage* s, std::uint64_t new_capacity) {
  if (new_capacity > kLargestPosition) return false;
  const auto size = static_cast<DWORD>(new_capacity);
  auto* block = static_cast<BYTE*>(QV_ALLOC(s->session, size, 0));
  if (block == nullptr) return false;
  const DWORD position = PositionOf(s);
  if (s->usedLength > 0) std::memcpy(block, s->image, s->usedLength);
  std::memset(block + s->usedLength, 0, size - s->usedLength);
  QV_FREE(s->session, s->image);
  s->image = block;
  s->cursor = block + position;
  s->capacity = size;
  return true;
}

// A new file beside path, never one that is there and never through a link,
// in the mode of every file the system makes; the storage keeps its temporary name and
// the target's until Finish.
FILE* CreateStaged(zipstorage* s, const char* path) {
  const char* slash = std::strrchr(path, '/');
  const std::string folder(path, slash != nullptr ? static_cast<std::size_t>(slash + 1 - path) : 0);
  std::string temp;
  const int fd = MakeTempFileIn(folder, "zip-", &temp);
  if (fd < 0) return nullptr;
  ::fchmod(fd, OSNewFileMode());
  FILE* f = ::fdopen(fd, "w+b");
  char* staging = f != nullptr ? QV_STRDUP(s->session, temp.c_str(), 0) : nullptr;
  char* target = staging != nullptr ? QV_STRDUP(s->session, path, 0) : nullptr;
  if (target == nullptr) {
    QV_FREE(s->session, staging);
    if (f != nullptr) std::fclose(f); else ::close(fd);
    ::unlink(temp.c_str());
    return nullptr;
  }
  QV_FREE(s->session, s->stagingPath);
  QV_FREE(s->session, s->targetPath);
  s->stagingPath = staging;
  s->targetPath = target;
  return f;
}

// An existing file opened without following a link at its name.
FILE* OpenExisting(const char* path, bool writable) {
  const int fd = ::open(path, (writable ? O_RDWR : O_RDONLY) | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return nullptr;
  FILE* f = ::fdopen(fd, writable ? "r+b" : "rb");
  if (f == nullptr) ::close(fd);
  return f;
}

}  // namespace

void FillZipFileFunctions(zlib_filefunc_def* functions) {
  if (functions == nullptr) return;
  functions->zopen_file = ZipFileOpen;
  functions->zread_file = ZipFileRead;
  functions->zwrite_file = ZipFileWrite;
  functions->ztell_file = ZipFileTell;
  functions->zseek_file = ZipFileSeek;
  functions->zclose_file = ZipFileClose;
  functions->zerror_file = ZipFileError;
  functions->opaque = nullptr;
}

voidpf ZipFileOpen(voidpf opaque, const char* name, int mode) {
  zipstorage* s = StorageOf(opaque);
  if (s == nullptr) return nullptr;
  if (name == nullptr) {
    s->fileMode = 0;
    s->streamMode = mode;
    s->cursor = s->image;
    return s->image;
  }
  s->fileMode = 1;
  s->streamMode = mode;
  if ((mode & ZLIB_FILEFUNC_MODE_READWRITEFILTER) == ZLIB_FILEFUNC_MODE_READ) {
    s->file = OpenExisting(name, false);
  } else if (mode & ZLIB_FILEFUNC_MODE_EXISTING) {
    s->file = OpenExisting(name, true);
  } else if (mode & ZLIB_FILEFUNC_MODE_CREATE) {
    s->file = CreateStaged(s, name);
  }
  return s->file;
}

uLong ZipFileRead(voidpf opaque, voidpf /*stream*/, void* buffer, uLong size) {
  zipstorage* s = StorageOf(opaque);
  if (s->file != nullptr) return std::fread(buffer, 1, size, s->file);
  if (s->image == nullptr) return 0;
  const DWORD position = PositionOf(s);
  // A read past the archive data is an error, not an end: minizip takes a
  // short read with no error for bytes of zero, and would read a cut
  // archive's fields so.
  if (position > s->usedLength || size > s->usedLength - position) {
    s->errorState = 1;
    return 0;
  }
  std::memcpy(buffer, s->cursor, size);
  s->cursor += size;
  return size;
}

namespace {
ZipWriteFailure g_write_failure = nullptr;
}  // namespace

void SetZipWriteFailure(ZipWriteFailure fails) { g_write_failure = fails; }

uLong ZipFileWrite(voidpf opaque, voidpf /*stream*/, const void* buffer, uLong size) {
  zipstorage* s = StorageOf(opaque);
  if (g_write_failure != nullptr && g_write_failure(s, size)) return 0;
  if (s->file != nullptr) return std::fwrite(buffer, 1, size, s->file);
  if (s->image == nullptr || ReadStream(s)) return 0;
  const std::uint64_t needed = static_cast<std::uint64_t>(PositionOf(s)) + size;
  if (needed > kLargestPosition) return 0;
  if (needed > s->capacity) {
    const std::uint64_t half = s->capacity / 2;
    const std::uint64_t grown = s->capacity + (needed - s->capacity < half ? half : needed);
    // Near 4 GB the image takes what it needs rather than the whole step.
    if (!GrowImage(s, grown <= kLargestPosition ? grown : needed)) return 0;
  }
  std::memcpy(s->cursor, buffer, size);
  s->cursor += size;
  if (PositionOf(s) > s->usedLength) s->usedLength = PositionOf(s);
  return size;
}

long ZipFileTell(voidpf opaque, voidpf /*stream*/) {
  zipstorage* s = StorageOf(opaque);
  if (s->file != nullptr) return std::ftell(s->file);
  return static_cast<long>(PositionOf(s));
}

long ZipFileSeek(voidpf opaque, voidpf /*stream*/, uLong offset, int origin) {
  zipstorage* s = StorageOf(opaque);
  if (s->file != nullptr) {
    int whence = SEEK_SET;
    if (origin == ZLIB_FILEFUNC_SEEK_CUR) whence = SEEK_CUR;
    else if (origin == ZLIB_FILEFUNC_SEEK_END) whence = SEEK_END;
    else if (origin != ZLIB_FILEFUNC_SEEK_SET) return -1;
    return std::fseek(s->file, static_cast<long>(offset), whence);
  }
  if (s->image == nullptr) return -1;
  std::uint64_t target = offset;
  if (origin == ZLIB_FILEFUNC_SEEK_END) target += s->usedLength;
  else if (origin == ZLIB_FILEFUNC_SEEK_CUR) target += PositionOf(s);
  else if (origin != ZLIB_FILEFUNC_SEEK_SET) return -1;
  if (target > kLargestPosition) return -1;
  if (ReadStream(s) && target > s->usedLength) return -1;
  bool grew = false;
  if (target > s->capacity) {
    const std::uint64_t shortfall = target - s->capacity;
    if (!GrowImage(s, s->capacity + (shortfall < kSeekGrowth ? kSeekGrowth : shortfall))) return -1;
    grew = true;
  }
  if (origin == ZLIB_FILEFUNC_SEEK_END || grew) s->usedLength = static_cast<DWORD>(target);
  s->cursor = s->image + target;
  s->errorState = 0;
  return 0;
}

int ZipFileClose(voidpf opaque, voidpf /*stream*/) {
  zipstorage* s = StorageOf(opaque);
  if (s->file != nullptr) {
    const int closed = std::fclose(s->file);
    s->file = nullptr;
    return closed;
  }
  s->errorState = 0;
  s->cursor = s->image;
  return 0;
}

int ZipFileError(voidpf opaque, voidpf /*stream*/) {
  zipstorage* s = StorageOf(opaque);
  if (s->file != nullptr) return std::ferror(s->file);
  return static_cast<int>(s->errorState);
}

}  // namespace qv
