// Writing a zip archive: Create, the adding operations, Finish and
// SaveToFile. The entries go through minizip's writer (zip/zip_writer.h)
// into the memory image or the named file; every entry name the archive
// gets is recorded once, in the order first written.
#include <minizip/unzip.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "LSXLsiSession.h"
#include "core/status_codes.h"
#include "core/tracked.h"
#include "media/attachment_records.h"
#include "media/base64.h"
#include "media/graphic_files.h"
#include "platform/base64.h"
#include "platform/task.h"
#include "records/image_data.h"
#include "zip/zip_storage.h"
#include "zip/zip_writer.h"

namespace qv {
namespace {

// The bytes Base64Decode makes of the text: six bits for each character of
// the alphabet (every other character is skipped), whole bytes only.
std::uint64_t Base64DecodedSize(const char* text, std::size_t length) {
  // The table is built on the first call and shared by later ones. It is indexed by unsigned char
  // because a plain char above 127 could be negative and read outside the 256 places.
  static const auto digits = [] {
    struct Table {
      bool of[256] = {};
    } table;
    for (const char* c = kBase64Alphabet; *c != '\0'; ++c) table.of[static_cast<unsigned char>(*c)] = true;
    return table;
  }();
  // Whole bytes come from rounding down: four alphabet characters give 24 bits and 3 bytes, three
  // give 18 bits and 2 bytes. The 64-bit count keeps the multiplication by six from wrapping.
  std::uint64_t count = 0;
  for (std::size_t i = 0; i < length; ++i) count += digits.of[static_cast<unsigned char>(text[i])];
  return count * 6 / 8;
}

}  // namespace

// Starts a new archive in place of whatever the storage held: a null path writes to the memory
// image, any other path to a file. On failure no writer is left, so Finish then answers
// kZipParamError.
int zipstorage::Create(int mode, const char* path) {
  // An open writer works through this storage, so it goes before the reader and the image do.
  AbandonWriter();
  if (zipReader != nullptr) unzClose(zipReader);
  zipReader = nullptr;
  ReleaseImage();
  if (path == nullptr) {
    // The image must exist before ZipWriterOpen runs, because with a null path the writer's file
    // functions work on it.
    image = static_cast<BYTE*>(QV_ALLOC(session, kZipImageStart, 1));
    if (image == nullptr) return kZipErrno;
    capacity = kZipImageStart;
    cursor = image;
  }
  errorState = 0;
  // The storage itself is the opaque value of the file functions, so it must outlive the writer.
  // Mode 2 adds to an archive; ZipWriterOpen treats every other mode as create.
  zipWriter = ZipWriterOpen(session, path, mode, this);
  if (zipWriter == nullptr) {
    if (path != nullptr)
      TaskLogMessage("%s: Zip archive %s could not be %s: %s", 0, ZipLogName(session), path,
                     mode == 2 ? "opened to add to it" : "created", std::strerror(errno));
    // There is no writer to drop here, but the call also removes a staged file, as at the end of
    // Finish.
    AbandonWriter();
    return kZipErrno;
  }
  return kZipOk;
}

// Checks the name, opens the entry in the writer, then records it, in that order, so a refused
// name or a failed open leaves no record. The name must not be null; the adding methods check that
// first.
int zipstorage::OpenEntry(const char* name, int storeUncompressed) {
  if (const char* fault = EntryNameFault(name, std::strlen(name))) {
    TaskLogMessage("%s: Zip entry name \"%s\" refused: %s", 0, ZipLogName(session), name, fault);
    return kZipRefusedName;
  }
  const int opened = ZipWriterOpenEntry(session, zipWriter, name, storeUncompressed);
  if (opened != kZipOk) return opened;
  zipstorage_entry* entry = WrittenEntry(name);
  if (entry == nullptr) return kZipErrno;
  // The listed and loaded marks of an earlier entry with this name no longer hold once it is
  // written again. The other flag bits are kept.
  entry->flags = static_cast<WORD>((entry->flags & ~(kZipEntryListed | kZipEntryLoaded)) |
                                   kZipEntryWritten);
  return kZipOk;
}

// One entry can be built from several calls: the first with openNew set, middle ones with neither
// flag, the last with closeAfter set. The name is used only when opening but must be given each
// time.
int zipstorage::AddFromMemory(const char* name, const BYTE* data, DWORD length, int openNew,
                              int closeAfter, int storeUncompressed) {
  if (name == nullptr || data == nullptr) return kZipRefusedName;
  if (openNew) {
    const int opened = OpenEntry(name, storeUncompressed);
    if (opened != kZipOk) return opened;
  }
  // A length of zero with both flags set makes an empty entry, though data must still not be null.
  if (length > 0) {
    const int written = ZipWriterWrite(session, zipWriter, data, length);
    if (written < 0) return written;
  }
  if (closeAfter) {
    const int closed = ZipWriterCloseEntry(session, zipWriter);
    if (closed != kZipOk) return closed;
  }
  return kZipOk;
}

// Decodes the whole text into the owner's message buffer and passes that to AddFromMemory, so
// whatever the buffer held is overwritten.
int zipstorage::AddFromBase64(LSXLsiSession* owner, const char* name, const char* base64Text,
                              int openNew, int closeAfter, int storeUncompressed) {
  if (owner == nullptr || name == nullptr || base64Text == nullptr) return kZipRefusedName;
  const std::size_t length = std::strlen(base64Text);
  const std::uint64_t decoded = Base64DecodedSize(base64Text, length);
  // The size is worked out beforehand because Base64Decode is not told how large the buffer is.
  // Exactly kMessageBufferSize bytes still pass.
  if (decoded > kMessageBufferSize) {
    TaskLogMessage("%s: Zip entry %s refused: its base64 text decodes to %llu bytes, above %lu", 0,
                   ZipLogName(session), name, static_cast<unsigned long long>(decoded),
                   static_cast<unsigned long>(kMessageBufferSize));
    return kZipErrno;
  }
  const DWORD bytes = Base64Decode(base64Text, owner->messageBuffer, static_cast<DWORD>(length));
  return AddFromMemory(name, reinterpret_cast<const BYTE*>(owner->messageBuffer), bytes, openNew,
                       closeAfter, storeUncompressed);
}

int zipstorage::AddImageResource(LSXLsiSession* owner, const char* name, const char* server,
                                 const char* database, const char* imageName) {
  if (name == nullptr) return kZipRefusedName;
  int result = kZipOk;
  const STATUS found = UseImageResource(owner, server, database, imageName, [&](const ImageData& picture) {
    // The entry is opened inside the callback, so a lookup that never reaches it adds nothing to
    // the archive.
    result = OpenEntry(name, 0);
    if (result != kZipOk) return NOERROR;
    ImageDataReader reader;
    StartImageData(picture, picture.presentLength, &reader);
    const BYTE* piece = nullptr;
    // The result is tested before the next piece is taken, so a failed write ends the loop at
    // once.
    for (DWORD n; result == kZipOk && (n = NextImageData(&reader, &piece)) > 0;) {
      const int written = ZipWriterWrite(session, zipWriter, piece, n);
      if (written < 0) result = written;
    }
    // The entry is closed even after a failed write, and the first error is the one kept.
    const int closed = ZipWriterCloseEntry(session, zipWriter);
    if (result == kZipOk) result = closed;
    return NOERROR;
  });
  return found != NOERROR ? static_cast<int>(found) : result;
}

int zipstorage::AddDiskFile(LSXLsiSession* owner, const char* name, const char* diskPath) {
  if (name == nullptr) return kZipRefusedName;
  if (owner == nullptr || diskPath == nullptr) return kZipErrno;
  FILE* in = std::fopen(diskPath, "rb");
  if (in == nullptr) {
    TaskLogMessage("%s: File %s for zip entry %s cannot be opened: %s", 0, ZipLogName(session),
                   diskPath, name, std::strerror(errno));
    return kZipErrno;
  }
  struct stat st {};
  const char* refused = nullptr;
  // The open handle is examined rather than the path, so the answer is about the very file being
  // read. The upper limit is what a DWORD can count.
  if (::fstat(::fileno(in), &st) != 0 || !S_ISREG(st.st_mode)) refused = "is not a regular file";
  else if (st.st_size == 0) refused = "is empty";
  else if (static_cast<std::uint64_t>(st.st_size) > 0xFFFFFFFFu) refused = "is above 4 GB";
  if (refused != nullptr) {
    TaskLogMessage("%s: File %s for zip entry %s %s", 0, ZipLogName(session), diskPath, name, refused);
    std::fclose(in);
    return kZipErrno;
  }
  const auto size = static_cast<DWORD>(st.st_size);
  DWORD left = size;
  int result = kZipOk;
  bool opened = false;
  while (left > 0 && result == kZipOk) {
    // No more than the size taken at the start is asked for, so a file that grows meanwhile is cut
    // at that size.
    const std::size_t got = std::fread(owner->messageBuffer, 1, left < kZipDiskBlock ? left : kZipDiskBlock, in);
    if (got == 0) break;
    // The entry waits for the first bytes, so a file that yields none leaves no entry behind.
    if (!opened) {
      result = OpenEntry(name, 0);
      if (result != kZipOk) break;
      opened = true;
    }
    const int written = ZipWriterWrite(session, zipWriter, owner->messageBuffer, static_cast<DWORD>(got));
    if (written < 0) result = written;
    left -= static_cast<DWORD>(got);
  }
  if (opened) {
    const int closed = ZipWriterCloseEntry(session, zipWriter);
    if (result == kZipOk) result = closed;
  }
  if (result == kZipOk && left > 0) {
    TaskLogMessage("%s: File %s for zip entry %s read short: %lu of %lu bytes", 0, ZipLogName(session),
                   diskPath, name, static_cast<unsigned long>(size - left), static_cast<unsigned long>(size));
    result = kZipErrno;
  }
  std::fclose(in);
  return result;
}

int zipstorage::Finish() {
  if (zipWriter == nullptr) return kZipParamError;
  int result = ZipWriterClose(session, zipWriter);
  // Cleared at once so that AbandonWriter below does not close the same writer again.
  zipWriter = nullptr;
  if (stagingPath != nullptr) {
    // The finished archive takes the target's name only after a clean close. Clearing stagingPath
    // then leaves AbandonWriter nothing to remove.
    if (result == kZipOk && std::rename(stagingPath, targetPath) == 0) {
      QV_FREE(session, stagingPath);
      stagingPath = nullptr;
    } else {
      // The errno text is added only when the close succeeded, since then it was the rename that
      // failed and set it.
      TaskLogMessage("%s: Zip archive %s could not be written%s%s", 0, ZipLogName(session), targetPath,
                     result == kZipOk ? ": " : "", result == kZipOk ? std::strerror(errno) : "");
      if (result == kZipOk) result = kZipErrno;
    }
  }
  AbandonWriter();  // a staged archive not put in place is removed
  return result;
}

int zipstorage::SaveToFile(const char* path) {
  if (fileMode == 1) return 0;
  if (image == nullptr || usedLength == 0 || path == nullptr || path[0] == '\0')
    return kStatusGenericFailure;
  if (zipWriter != nullptr) {
    TaskLogMessage("%s: Zip archive not saved as %s: it is not finished", 0, ZipLogName(session), path);
    return kStatusGenericFailure;
  }
  // Cleared so that a failure that sets no errno is logged as unknown instead of with an older
  // error's text.
  errno = 0;
  if (WriteNewFile(path, image, usedLength) != NOERROR) {
    TaskLogMessage("%s: Zip archive %s could not be written: %s", 0, ZipLogName(session), path,
                   errno != 0 ? std::strerror(errno) : "unknown error");
    return kStatusGenericFailure;
  }
  return 0;
}

}  // namespace qv
