// MD5 digests of bytes and of image records, and the check string of an
// item's stored values.
#include "records/digest.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

#include "VexilRTItem.h"
#include "core/status_codes.h"
#include "platform/memory.h"
#include "platform/status.h"
#include "platform/nsf.h"
#include "records/image_data.h"
#include "records/rtnotes.h"

namespace qv {

namespace {

void WriteHex(const BYTE digest[MD5_DIGEST_SIZE], char* text) {
  static constexpr char kDigits[] = "0123456789abcdef";
  for (int i = 0; i < MD5_DIGEST_SIZE; ++i) {
    text[2 * i] = kDigits[digest[i] >> 4];
    text[2 * i + 1] = kDigits[digest[i] & 0x0F];
  }
  text[2 * MD5_DIGEST_SIZE] = '\0';
}

// Writes value into the field of width characters: its last width digits,
// zero-filled in front.
void WriteField(char* field, WORD width, unsigned long long value) {
  char digits[32];
  const int n = std::snprintf(digits, sizeof digits, "%llu", value);
  const int keep = std::min<int>(n, width);
  std::memset(field, '0', width);
  std::memcpy(field + width - keep, digits + n - keep, static_cast<std::size_t>(keep));
}

}  // namespace

STATUS MD5Init(RTDigestContext* context) {
  if (context == nullptr) return kStatusGenericFailure;
  new (&context->stream) RTRecordStream();
  md5_init(&context->md5);
  return NOERROR;
}

void MD5Update(RTDigestContext* context, const void* bytes, DWORD count) {
  if (context == nullptr || count == 0) return;
  md5_update(&context->md5, count, static_cast<const uint8_t*>(bytes));
}

STATUS MD5UpdateCallback(const BYTE* bytes, DWORD count, void* context) {
  MD5Update(static_cast<RTDigestContext*>(context), bytes, count);
  return NOERROR;
}

STATUS MD5FinalHex(RTDigestContext* context, char* text) {
  if (context == nullptr || text == nullptr) return kStatusGenericFailure;
  BYTE digest[MD5_DIGEST_SIZE];
  md5_digest(&context->md5, MD5_DIGEST_SIZE, digest);
  WriteHex(digest, text);
  ReleaseRecordStream(&context->stream);
  return NOERROR;
}

STATUS DataMD5Hex(const void* bytes, DWORD count, char* text) {
  if (bytes == nullptr || text == nullptr || count == 0) return kStatusGenericFailure;
  md5_ctx md5;
  md5_init(&md5);
  md5_update(&md5, count, static_cast<const uint8_t*>(bytes));
  BYTE digest[MD5_DIGEST_SIZE];
  md5_digest(&md5, MD5_DIGEST_SIZE, digest);
  WriteHex(digest, text);
  return NOERROR;
}

STATUS RecordsMD5Hex(const RTRecordNode* node, char* text) {
  ImageData image;
  if (text == nullptr || !FindImageData(node, &image) || image.firstSegment == nullptr)
    return kStatusGenericFailure;
  // The stated length, made up with zeros where the segments end early.
  ImageDataReader reader;
  StartImageData(image, image.statedLength, &reader, ImageShortfall::kZeros);
  md5_ctx md5;
  md5_init(&md5);
  const BYTE* piece = nullptr;
  for (DWORD n; (n = NextImageData(&reader, &piece)) > 0;) md5_update(&md5, n, piece);
  BYTE digest[MD5_DIGEST_SIZE];
  md5_digest(&md5, MD5_DIGEST_SIZE, digest);
  WriteHex(digest, text);
  return NOERROR;
}

STATUS RichTextCRC(NOTEHANDLE note, const char* item_name, char* text, WORD total_width,
                   WORD sum_width) {
  if (text == nullptr) return kStatusBadArgument;
  const DWORD width = static_cast<DWORD>(total_width) + 2u * sum_width;
  std::memset(text, '0', width);
  text[width] = '\0';
  if (width == 0) return NOERROR;

  BLOCKID item;
  BLOCKID value;
  WORD type = 0;
  DWORD length = 0;
  STATUS status = NSFItemInfo(note, item_name, 0, &item, &type, &value, &length);
  if (status != NOERROR) return status;

  unsigned long long total = 0;
  unsigned long long sum = 0;
  unsigned long long weighted = 0;
  bool first = true;
  while (status == NOERROR) {
    total += length;
    if (sum_width != 0) {
      const auto* bytes = static_cast<const BYTE*>(MemLock(value));
      if (bytes != nullptr) {
        for (DWORD i = 0; i < length; ++i) {
          sum += bytes[i];
          if (first) weighted += static_cast<unsigned long long>(bytes[i]) * (i % 128);
        }
        MemUnlock(value);
      }
    }
    first = false;
    const BLOCKID previous = item;
    status = NSFItemInfoNext(note, previous, item_name, 0, &item, &type, &value, &length);
  }
  if (total_width == 0) return NOERROR;
  WriteField(text, total_width, total);
  if (sum_width != 0) {
    WriteField(text + total_width, sum_width, sum);
    WriteField(text + total_width + sum_width, sum_width, weighted);
  }
  return NOERROR;
}

unsigned short VexilRTItem::CalculateRTItemCRC(char* text, unsigned short total_width,
                                               unsigned short sum_width) {
  if (text == nullptr) return 0;
  if (isConnected == 0 || noteHandle == 0) {
    text[0] = '\0';
    return 0;
  }
  return RichTextCRC(noteHandle, itemName, text, total_width, sum_width);
}

}  // namespace qv
