// Graphics written to files and old bitmaps converted to GIF.
#include "media/graphic_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "VexilRTItem.h"
#include "core/errhook.h"
#include "core/status_codes.h"
#include "core/tempfiles.h"
#include "platform/os.h"
#include "platform/status.h"
#include "records/image_data.h"
#include "records/rtnotes.h"
#include "records/signatures.h"

namespace qv {
namespace {

// Puts picture bytes on disk and turns old bitmap records into GIF. Each file passes through one
// NewFile: created under a temporary name, filled by Write, and given its real name by Finish; any
// return before that leaves the cleanup to the destructor. SaveGraphicToFile looks for the first
// header and either copies the image's stored bytes piece by piece or takes the bitmap route.
// There ConvertBitmapToGIF feeds the records to a conversion handle, and GraphicWrite passes the
// GIF to a callback that ends in WriteNewFile.
constexpr STATUS kFileNotWritten = 0xFFFF;
constexpr std::size_t kErrorTextSize = 4096;

// "ORSAN: " and the platform's text of a failed conversion call, to the host.
void RaiseConversionError(STATUS status) {
  char text[kErrorTextSize];
  // The prefix is 7 characters long, so the status text starts at text + 7 and has 4,089 bytes
  // left.
  const int head = std::snprintf(text, sizeof text, "ORSAN: ");
  StatusGetText(0, status, text + head, static_cast<WORD>(sizeof text - head));
  RaiseErrorText(text);
}

// A file being written under a temporary name beside its target.
class NewFile {
 public:
  explicit NewFile(const char* path) : target_(path) {
    // For a path without a slash, rfind gives npos and npos + 1 wraps to 0, so "a.gif" yields an
    // empty directory while "out/a.gif" yields "out/". The temporary file must lie in the target's
    // directory because rename cannot cross file systems.
    fd_ = MakeTempFileIn(target_.substr(0, target_.rfind('/') + 1), "pic-", &temp_);
    created_ = fd_ >= 0;
    if (created_) ::fchmod(fd_, OSNewFileMode());
  }
  ~NewFile() {
    if (fd_ >= 0) ::close(fd_);
    // created_ is kept apart from fd_ because Finish gives up the descriptor before it renames;
    // after a failed close or rename the temporary file still has to go.
    if (created_ && !done_) ::unlink(temp_.c_str());
  }
  bool Open() const { return fd_ >= 0; }
  bool Write(const BYTE* bytes, DWORD length) {
    // write may take fewer bytes than asked, so the loop carries on behind the part taken. A
    // result of 0 or less clears ok_ for good, which makes later writes and Finish fail too.
    while (length > 0 && ok_) {
      const ssize_t n = ::write(fd_, bytes, length);
      if (n <= 0) {
        ok_ = false;
        break;
      }
      bytes += n;
      length -= static_cast<DWORD>(n);
    }
    return ok_;
  }
  // Gives the file its name: true when all was written and it was renamed.
  bool Finish() {
    const int fd = fd_;
    // Clearing fd_ keeps the destructor from closing the descriptor twice. The close comes before
    // the rename because it can still report a write error, and then the target must stay as it
    // was.
    fd_ = -1;
    if (::close(fd) != 0) ok_ = false;
    if (ok_ && ::rename(temp_.c_str(), target_.c_str()) == 0) done_ = true;
    return done_;
  }

 private:
  std::string target_;
  std::string temp_;
  int fd_ = -1;
  bool created_ = false;
  bool ok_ = true;
  bool done_ = false;
};

struct FileTarget {
  const char* path;
  STATUS written = kFileNotWritten;
};

STATUS WriteGifFile(void* context, const BYTE* bytes, DWORD length) {
  auto* target = static_cast<FileTarget*>(context);
  target->written = WriteNewFile(target->path, bytes, length);
  return target->written;
}

}  // namespace

STATUS WriteNewFile(const char* path, const BYTE* bytes, DWORD length) {
  // Null bytes are accepted with length 0, which makes an empty file.
  if (path == nullptr || path[0] == '\0' || (bytes == nullptr && length > 0)) return kFileNotWritten;
  NewFile file(path);
  if (!file.Open()) return kFileNotWritten;
  if (length > 0 && !file.Write(bytes, length)) return kFileNotWritten;
  return file.Finish() ? NOERROR : kFileNotWritten;
}

STATUS WriteFileData(const char* path, const BYTE* bytes, WORD length) {
  return WriteNewFile(path, bytes, length);
}

STATUS ConvertBitmapToGIF(VexilRTItem* item, const RTRecordNode* node, GraphicOutput output,
                          void* context, STATUS* damage) {
  // Cleared before the argument checks, so the caller reads a defined value even after an early
  // return.
  if (damage != nullptr) *damage = NOERROR;
  if (item == nullptr || node == nullptr || node->signature != SIG_CD_BITMAPHEADER ||
      output == nullptr) {
    return kStatusBadArgument;
  }
  if (node->prev != nullptr && node->prev->signature == SIG_CD_STORAGELINK) return kStatusBadArgument;
  DHANDLE conversion = NULLHANDLE;
  STATUS status = NOERROR;
  for (const RTRecordNode* n = node; n != nullptr && IsBitmapPart(n->signature); n = n->next) {
    // A second bitmap header begins the next picture.
    if (n != node && n->signature == SIG_CD_BITMAPHEADER) break;
    // The call gets the stored length and may change it; the value it leaves is the one handed on
    // with the converted bytes.
    unsigned long length = n->length;
    const char* stored = item->ConvertToCanonicalData(n->data, n->signature, &length);
    if (stored == nullptr) {
      status = kStatusBadArgument;
      break;
    }
    status = GraphicAddRecord(&conversion, reinterpret_cast<const BYTE*>(stored),
                              static_cast<DWORD>(length));
    // Partial transparency does not stop the conversion; the remaining records are still added.
    if (status == kGraphicTransparencyPartial) status = NOERROR;
    if (status != NOERROR) {
      RaiseConversionError(status);
      break;
    }
  }
  if (status == NOERROR) {
    status = GraphicWrite(conversion, output, context, damage);
    if (status != NOERROR) RaiseConversionError(status);
  }
  // Reached after failures as well, so a handle made by the first added record is freed on each
  // path.
  if (conversion != NULLHANDLE) GraphicFree(conversion);
  return status;
}

STATUS WriteBitmapAsGIF(VexilRTItem* item, const char* path, const RTRecordNode* node) {
  if (path == nullptr || path[0] == '\0') return kStatusBadArgument;
  FileTarget target{path};
  return ConvertBitmapToGIF(item, node, WriteGifFile, &target);
}

STATUS SaveGraphicToFile(VexilRTItem* item, const char* path, const RTRecordNode* node) {
  const RTRecordNode* n = node;
  for (; n != nullptr; n = n->next) {
    const WORD sig = n->signature;
    if (sig == SIG_CD_IMAGEHEADER || sig == SIG_CD_BITMAPHEADER) break;
    if (sig == SIG_CD_PARAGRAPH || sig == SIG_CD_PABREFERENCE || sig == SIG_CD_TEXT) {
      return kStatusBadArgument;
    }
  }
  // A header that ends the list has no picture data behind it.
  if (n == nullptr || n->next == nullptr) return kStatusBadArgument;
  if (n->signature == SIG_CD_BITMAPHEADER) return WriteBitmapAsGIF(item, path, n);
  ImageData image;
  if (!FindImageData(n, &image) || image.firstSegment == nullptr) return kStatusBadArgument;
  // The records are checked before the path, so no temporary file is made for a graphic without
  // image data.
  if (path == nullptr || path[0] == '\0') return kFileNotWritten;
  NewFile file(path);
  if (!file.Open()) return kFileNotWritten;
  ImageDataReader reader;
  StartImageData(image, image.presentLength, &reader);
  const BYTE* piece = nullptr;
  for (DWORD len; (len = NextImageData(&reader, &piece)) > 0;) {
    if (!file.Write(piece, len)) return kFileNotWritten;
  }
  return file.Finish() ? NOERROR : kFileNotWritten;
}

}  // namespace qv
