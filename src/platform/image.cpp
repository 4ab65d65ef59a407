/*
 * Recognises GIF, JPEG and PNG data by signature, checks the size its header declares, and only
 * then passes it to the matching decoder in the imaging function table. A separate reader loads a
 * regular file into a byte vector without looking at its content.
 */
#include "platform/image.h"

#include "platform/imaging.h"
#include "platform/os.h"
#include "platform/status.h"

#include <sys/stat.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace qv::image {
namespace {

void Quiet(int, const char*, va_list) {}

void Setup() {
  // The handler is installed once for the process. Library() is dereferenced here, so callers must
  // have found it non-null first.
  static std::once_flag once;
  std::call_once(once, [] { imaging::Library()->setErrorMethod(Quiet); });
}

// The size an image's header declares; false when it cannot be found.
bool DeclaredSize(const BYTE* b, std::size_t n, Kind kind, unsigned long* w, unsigned long* h) {
  // Reads two bytes, high byte first, without a bounds check: 0x01 0x2C gives 300. Each use relies
  // on a length test before it.
  auto be16 = [&](std::size_t at) { return (static_cast<unsigned long>(b[at]) << 8) | b[at + 1]; };
  switch (kind) {
    case Kind::kGif:
      // GIF stores width and height low byte first at offsets 6 and 8, so ten bytes are enough.
      if (n < 10) return false;
      *w = b[6] | (b[7] << 8);
      *h = b[8] | (b[9] << 8);
      return true;
    case Kind::kPng:
      // The 8-byte PNG signature and the 8 bytes of chunk length and type come before the two
      // 32-bit sizes at 16 and 20.
      if (n < 24) return false;
      *w = (be16(16) << 16) | be16(18);
      *h = (be16(20) << 16) | be16(22);
      return true;
    case Kind::kJpeg: {
      // Markers from the second on, each with its length, up to a frame header.
      std::size_t at = 2;
      while (at + 9 < n) {
        if (b[at] != 0xFF) return false;
        while (at < n && b[at] == 0xFF) ++at;
        if (at + 8 >= n) return false;
        const BYTE m = b[at];
        // These are the JPEG frame headers; C4, C8 and CC lie in the same range but are not
        // frames. From the marker code, the length takes two bytes and the precision one, which
        // puts the height at +4 and the width at +6.
        if (m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC) {
          *h = be16(at + 4);
          *w = be16(at + 6);
          return true;
        }
        // The segment length counts its own two bytes but not the marker code. A code at offset 3
        // with length 16 leads to the next marker at 20.
        at += 1 + be16(at + 1);
      }
      return false;
    }
    default:
      return false;
  }
}

}  // namespace

Kind Sniff(const BYTE* b, std::size_t n) {
  if (b == nullptr) return Kind::kNone;
  if (n >= 6 && (std::memcmp(b, "GIF87a", 6) == 0 || std::memcmp(b, "GIF89a", 6) == 0))
    return Kind::kGif;
  if (n >= 3 && b[0] == 0xFF && b[1] == 0xD8 && b[2] == 0xFF) return Kind::kJpeg;
  static const BYTE kPng[] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  if (n >= sizeof kPng && std::memcmp(b, kPng, sizeof kPng) == 0) return Kind::kPng;
  return Kind::kNone;
}

gdImagePtr Decode(const BYTE* bytes, std::size_t length, Kind* kind) {
  const Kind k = Sniff(bytes, length);
  if (kind != nullptr) *kind = k;
  // Without the image library no picture is read (its loading logged it).
  if (imaging::Library() == nullptr) return nullptr;
  Setup();
  // The decoders take the size as an int.
  if (length > 0x7FFFFFFF) return nullptr;
  // A small file can declare a huge picture: such pictures are not decoded.
  unsigned long w = 0, h = 0;
  // An unrecognised kind also ends here, as it has no declared size.
  if (!DeclaredSize(bytes, length, k, &w, &h) || w == 0 || h == 0 || w * h > kMaxPixels)
    return nullptr;
  void* data = const_cast<BYTE*>(bytes);
  const int size = static_cast<int>(length);
  switch (k) {
    case Kind::kGif:
      return imaging::Library()->imageCreateFromGifPtr(size, data);
    case Kind::kJpeg:
      return imaging::Library()->imageCreateFromJpegPtr(size, data);
    case Kind::kPng:
      return imaging::Library()->imageCreateFromPngPtr(size, data);
    default:
      return nullptr;
  }
}

STATUS ReadFile(const std::string& path, std::vector<BYTE>* bytes) {
  bytes->clear();
  const std::string p = OSFilePath(path.c_str());
  struct stat st;
  // Tested before opening, because opening a pipe for reading could block until a writer appears.
  if (::stat(p.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return ERR_NOEXIST;
  if (static_cast<unsigned long long>(st.st_size) > kMaxFileBytes) return ERR_QV_TOO_LARGE;
  std::FILE* f = std::fopen(p.c_str(), "rb");
  if (f == nullptr) return ERR_NOEXIST;
  bytes->resize(static_cast<std::size_t>(st.st_size));
  const std::size_t got = bytes->empty() ? 0 : std::fread(bytes->data(), 1, bytes->size(), f);
  const bool failed = std::ferror(f) != 0;
  std::fclose(f);
  if (failed) return ERR_QV_IO;
  // If the file shrank after its size was taken, the vector is cut to the bytes really read.
  bytes->resize(got);
  return NOERROR;
}

}  // namespace qv::image
