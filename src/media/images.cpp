// Image data as base64, its sizes, and image widths and heights: see
// images.h.
#include "media/images.h"

#include <algorithm>
#include <cstring>

#include "LSXLsiSession.h"
#include "core/status_codes.h"
#include "media/base64.h"
#include "records/image_data.h"
#include "records/rtnotes.h"
#include "session/xmlprops.h"

namespace qv {
namespace {

// The staged text of RetrieveImageData goes to the stream once it passes
// half the message buffer.
constexpr DWORD kStagingFlush = kMessageBufferSize / 2;

// Bytes of lines gathered before a write to a file.
constexpr DWORD kFileBatch = 16384;
static_assert(kFileBatch >= kBase64EscapedLineMax, "a line fits the batch");

ImageSinkFlush g_sink_flush = nullptr;

// 4 characters for every started 3 bytes.
unsigned long long Base64Chars(DWORD length) { return (length + 2ull) / 3 * 4; }

DWORD ClampSize(unsigned long long size) {
  return size > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<DWORD>(size);
}

// Calls put(text, n) with every line of the base64 text of the first length
// bytes of the image (which holds them); false as soon as put does.
template <typename Put>
bool ForEachLine(const ImageData& image, DWORD length, const Base64LineForm& form, Put&& put) {
  ImageDataReader reader;
  StartImageData(image, length, &reader);
  const BYTE* piece = nullptr;
  DWORD piece_left = 0;
  BYTE gathered[57];
  char line[kBase64RawLineMax];
  char escaped[kBase64EscapedLineMax];
  DWORD done = 0;
  while (done < length) {
    if (piece_left == 0) piece_left = NextImageData(&reader, &piece);
    DWORD n = std::min(form.perLine, length - done);
    const BYTE* from = piece;
    if (piece_left >= n) {
      piece += n;
      piece_left -= n;
    } else {
      // The line's bytes run on into the next segments.
      DWORD got = 0;
      while (got < n) {
        if (piece_left == 0 && (piece_left = NextImageData(&reader, &piece)) == 0) break;
        const DWORD k = std::min(piece_left, n - got);
        std::memcpy(gathered + got, piece, k);
        piece += k;
        piece_left -= k;
        got += k;
      }
      if (got == 0) break;
      n = got;
      from = gathered;
    }
    const char* text = nullptr;
    const DWORD used = Base64FormLine(form, from, n, line, escaped, &text);
    done += n;
    if (!put(text, used)) return false;
  }
  return true;
}

// The image of a header node with its data, or false.
bool ImageWithData(const RTRecordNode* node, ImageData* image) {
  return FindImageData(node, image) && image->presentLength > 0;
}

// Searches one segment's data for a JPEG frame header from byte 2 on while
// more than 10 bytes remain; true with the size when one is found. A marker
// whose length runs past the data ends the search.
bool ScanJpegFrame(const BYTE* data, DWORD size, DWORD* width, DWORD* height) {
  DWORD at = 2;
  while (at < size && size - at > 10) {
    if (data[at] != 0xFF) {
      ++at;
      continue;
    }
    const BYTE marker = data[at + 1];
    const bool frame = (marker >= 0xC0 && marker <= 0xC3) || (marker >= 0xC5 && marker <= 0xC7) ||
                       (marker >= 0xC9 && marker <= 0xCB) || (marker >= 0xCD && marker <= 0xCF);
    const BYTE* m = data + at + 1;  // the marker byte
    if (frame) {
      *height = static_cast<DWORD>(m[4] << 8 | m[5]);
      *width = static_cast<DWORD>(m[6] << 8 | m[7]);
      return true;
    }
    const DWORD skip = static_cast<DWORD>(m[1] << 8 | m[2]);
    if (skip > size - at - 2) return false;
    at += 2 + skip;
  }
  return false;
}

}  // namespace

DWORD Base64SizeOfLength(DWORD length, WORD lf, int breaks) {
  const unsigned long long chars = Base64Chars(length);
  if (!breaks) return ClampSize(chars);
  const unsigned long long lines = (chars + kBase64PlainWidth - 1) / kBase64PlainWidth;
  return ClampSize(chars + lines * (lf ? 1 : 2));
}

DWORD Base64SizeOfGraphic(const RTRecordNode* node, WORD lf, int breaks) {
  ImageData image;
  if (node == nullptr || node->next == nullptr || !FindImageData(node, &image)) return 0;
  return Base64SizeOfLength(image.presentLength, lf, breaks);
}

DWORD Base64TextCapacity(DWORD length, WORD style, int breaks) {
  const Base64LineForm form = Base64FormOf(style, breaks);
  const unsigned long long chars = Base64Chars(length);
  if (!breaks) return ClampSize(chars);
  const unsigned long long lines = (length + form.perLine - 1ull) / form.perLine;
  const unsigned long long full = length / form.perLine;
  // A full line's end may carry a continuation space.
  unsigned long long size = chars + lines * form.lastEnd.size() +
                            full * (form.fullEnd.size() - form.lastEnd.size());
  // Escaped: "/" becomes two characters, CR and LF two each.
  if (form.escape) size = 2 * chars + lines * 2 * form.lastEnd.size();
  return ClampSize(size);
}

DWORD RetrieveImageData(LSXLsiSession* session, const char* stream_name, const RTRecordNode* node,
                        WORD style, int breaks) {
  ImageData image;
  if (session == nullptr || !ImageWithData(node, &image)) return 0;
  char* stage = session->messageBuffer;
  DWORD staged = 0;
  DWORD total = 0;
  stage[0] = '\0';
  auto hand_on = [&] {
    const DWORD copied = session->CopyToCachedStuff(staged, stream_name, stage, 0);
    total += copied;
    const bool whole = copied == staged;
    staged = 0;
    stage[0] = '\0';
    return whole;
  };
  const bool done = ForEachLine(image, image.presentLength, Base64FormOf(style, breaks),
                                [&](const char* text, DWORD n) {
                                  std::memcpy(stage + staged, text, n);
                                  staged += n;
                                  return staged <= kStagingFlush || hand_on();
                                });
  if (!done || (staged > 0 && !hand_on())) return 0;
  return total;
}

DWORD EncodeImageBase64(LSXLsiSession* /*session*/, char* text, DWORD capacity,
                        const RTRecordNode* node, std::FILE* file, WORD style, int breaks,
                        XMLProperties* sink) {
  ImageData image;
  if (!ImageWithData(node, &image)) return 0;
  const Base64LineForm form = Base64FormOf(style, breaks);
  DWORD total = 0;
  if (file != nullptr) {
    // Lines are gathered and written a few kilobytes at a time.
    char gathered[kFileBatch];
    DWORD held = 0;
    ForEachLine(image, image.presentLength, form, [&](const char* line, DWORD n) {
      if (held + n > sizeof gathered) {
        std::fwrite(gathered, 1, held, file);
        held = 0;
      }
      std::memcpy(gathered + held, line, n);
      held += n;
      total += n;
      return true;
    });
    if (held > 0) std::fwrite(gathered, 1, held, file);
    return total;
  }
  if (text == nullptr || capacity == 0) return 0;
  const DWORD start = static_cast<DWORD>(strnlen(text, capacity));
  if (start == capacity) return 0;  // no NUL inside the text's room
  const DWORD half = sink != nullptr ? sink->flush_threshold / 2 : 0;
  DWORD at = start;
  DWORD kept_from = start;  // where the text is cut back to on a failure
  const bool done = ForEachLine(image, image.presentLength, form, [&](const char* line, DWORD n) {
    if (n >= capacity - at) return false;
    std::memcpy(text + at, line, n);
    at += n;
    text[at] = '\0';
    total += n;
    if (half == 0 || at <= half) return true;
    // Hand the text to the sink and start it again.
    if (AppendOutputRaw(sink, kMainCursor, text) != 0) return false;
    at = kept_from = 0;
    text[0] = '\0';
    return g_sink_flush == nullptr || g_sink_flush(sink) == 0;
  });
  if (!done) {
    text[kept_from] = '\0';
    return 0;
  }
  return total;
}

ImageSinkFlush SetImageSinkFlush(ImageSinkFlush flush) {
  const ImageSinkFlush before = g_sink_flush;
  g_sink_flush = flush;
  return before;
}

STATUS GetGIFSize(const BYTE* bytes, DWORD length, DWORD* width, DWORD* height) {
  if (width == nullptr || height == nullptr) return kStatusBadArgument;
  if (*width == 0) *width = kDefaultImageSide;
  if (*height == 0) *height = kDefaultImageSide;
  if (bytes != nullptr && length >= 10 && std::memcmp(bytes, "GIF", 3) == 0) {
    *width = static_cast<DWORD>(bytes[7] << 8 | bytes[6]);
    *height = static_cast<DWORD>(bytes[9] << 8 | bytes[8]);
  }
  return 0;
}

STATUS GetGraphicSize(const RTRecordNode* node, DWORD* width, DWORD* height) {
  if (width == nullptr || height == nullptr) return kStatusBadArgument;
  if (*width == 0) *width = kDefaultImageSide;
  if (*height == 0) *height = kDefaultImageSide;
  bool have_width = false;
  bool have_height = false;
  bool typed = false;  // an image type is known: segments are no longer read
  auto take = [&](DWORD w, DWORD h) {
    if (w != 0) *width = w, have_width = true;
    if (h != 0) *height = h, have_height = true;
  };
  for (const RTRecordNode* n = node; n != nullptr && !(have_width && have_height); n = n->next) {
    WORD w = 0;
    WORD h = 0;
    WORD resize = 0;
    ImageHeaderFields header;
    if (ReadBitmapHeaderSize(n, &w, &h)) {
      take(w, h);
    } else if (ReadGraphicDestination(n, &resize, &w, &h)) {
      if (resize != 0) take(w, h);
    } else if (ReadImageHeader(n, &header)) {
      take(header.width, header.height);
      if (header.type != 0) typed = true;
    } else if (n->signature == SIG_CD_IMAGESEGMENT && !typed) {
      const BYTE* data = nullptr;
      const DWORD size = ImageSegmentData(n, &data);
      if (size >= 3 && std::memcmp(data, "GIF", 3) == 0) {
        if (size >= 10) {
          GetGIFSize(data, size, width, height);
          have_width = have_height = true;
        }
        break;
      }
      if (size >= 2 && data[0] == 'B' && data[1] == 'M') {
        typed = true;
        continue;
      }
      DWORD jw = 0;
      DWORD jh = 0;
      if (data != nullptr && ScanJpegFrame(data, size, &jw, &jh)) take(jw, jh);
    }
  }
  return 0;
}

}  // namespace qv
