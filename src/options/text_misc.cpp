// File URLs from Windows paths, and the multibyte test of an item's text.
#include <algorithm>
#include <cstring>
#include <string>

#include "VexilRTItem.h"
#include "options/text.h"
#include "options/text_internal.h"
#include "records/rtitemstate.h"
#include "records/rtnotes.h"
#include "records/signatures.h"

namespace qv {

// Rewrites a path in place as a file URL, and tells whether rich text holds multibyte characters;
// the two jobs share no state. The URL is built in a local string and copied back over the path at
// the end. The text test goes from an item to the head of its loaded records and walks their text
// by character, stopping as soon as it has found enough.
void PathToFileUrl(char* path, char* /*scratch*/, size_t path_size) {
  if (path == nullptr || path[0] == '\0') return;
  std::string url(path);
  if (url.size() > 1 && url[1] == ':') {
    static const char kPrefix[] = "file:///";
    // Eight characters without the NUL: "C:\a\" has 5, so it gets the prefix only from a path_size
    // of 14 up.
    const size_t prefix_len = sizeof kPrefix - 1;
    // The prefix is added only when the result fits the caller's buffer.
    if (path_size == 0 || url.size() + prefix_len < path_size) url.insert(0, kPrefix);
  }
  if (!url.empty() && url.back() == '\\') {
    url.pop_back();
  } else if (!url.empty() && url.back() == '/') {
    url.pop_back();
  }
  std::replace(url.begin(), url.end(), '\\', '/');
  std::memcpy(path, url.c_str(), url.size() + 1);
}

namespace {

constexpr int kMaxTextRecords = 50;
constexpr DWORD kScanEnd = 200;
constexpr int kMultibyteEnough = 5;

}  // namespace

int HasMultibyteTextInRecords(const CSETINFO* info, const RTRecordNode* head, int first_hit) {
  if (info == nullptr) info = CsetGetNative();
  int records = 0;
  int found = 0;
  for (const RTRecordNode* node = head; node != nullptr && records < kMaxTextRecords;
       node = node->next) {
    if (!IsText(node->signature) ||
        node->length <= 8 || node->data == nullptr) {
      continue;
    }
    ++records;
    // Offsets 8 to 199 at most are scanned, so a long record costs no more than a short one.
    const DWORD end = std::min(node->length, kScanEnd);
    const BYTE* data = reinterpret_cast<const BYTE*>(node->data);
    for (DWORD off = 8; off < end;) {
      // Bytes that are characters of their own count for nothing.
      off += CsetSingleByteRun(info, node->data + off, end - off);
      if (off >= end) break;
      DWORD n = CharLength(info, node->data + off, end - off);
      // Single bytes, and characters led by a byte below 4 or by 0x14, are stepped over one byte
      // at a time and not counted.
      if (n <= 1 || data[off] < 4 || data[off] == 0x14) {
        off += 1;
        continue;
      }
      ++found;
      // found runs on across records: two in one and three in the next reach the limit of five.
      if (first_hit != 0 || found >= kMultibyteEnough) return 1;
      off += n;
    }
  }
  return 0;
}

int HasMultibyteText(VexilRTItem* item, int first_hit) {
  if (item == nullptr || item->defaultChunk == nullptr || item->state == nullptr ||
      item->state->loadedRecords == nullptr) {
    return 0;
  }
  return HasMultibyteTextInRecords(SessionNativeCset(item->session),
                                   item->state->loadedRecords->head, first_hit);
}

}  // namespace qv
