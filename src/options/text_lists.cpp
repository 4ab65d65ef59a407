// Text lists joined into one text, and note-reference lists written as
// universal-id texts.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "options/text.h"
#include "options/text_internal.h"
#include "platform/nsf.h"

namespace qv {
namespace {

WORD ListCount(const void* list) {
  WORD count = 0;
  std::memcpy(&count, list, sizeof count);
  return count;
}

// The join shared by both forms. translate is null for plain copies.
DWORD Join(const void* list, char* output, const char* separator, DWORD capacity,
           const CSETINFO* translate_info, const CSETINFO* count_info, int nul_mode) {
  if (output == nullptr || capacity == 0) return 0;
  output[0] = '\0';
  if (list == nullptr) return 0;
  WORD count = ListCount(list);
  if (count == 0) return 0;
  const char* sep = separator != nullptr ? separator : ";";
  const DWORD sep_len = static_cast<DWORD>(std::strlen(sep));
  // Room kept behind every entry: its separator, or the terminator when the
  // separator is empty (entries then follow each other directly).
  const DWORD reserve = std::max<DWORD>(sep_len, 1);
  if (capacity < reserve) return 0;
  const DWORD limit = capacity - reserve;

  // The platform gives the first entry; every further one follows the one
  // before it in the value (count, the entry lengths, then the texts), so the
  // join walks the value once instead of asking for entry i from the start.
  char* entry = nullptr;
  WORD entry_len = 0;
  STATUS status = TextListGet(list, 0, 0, &entry, &entry_len);
  if (status != 0) {
    output[0] = '\0';
    return ERR(status);
  }
  const BYTE* lengths = static_cast<const BYTE*>(list) + sizeof(WORD);
  DWORD len = 0;
  for (WORD i = 0; i < count; ++i) {
    if (i > 0) {
      entry += entry_len;
      std::memcpy(&entry_len, lengths + 2u * i, sizeof entry_len);
    }
    DWORD size = entry_len;
    if (translate_info != nullptr && entry_len > 0) {
      DWORD counted = 0;
      if (CsetBytesForChars(count_info, entry, entry_len, &counted, entry_len) == 0 &&
          counted > 0) {
        size = counted;
      }
    }
    if (size + len > limit) break;
    if (translate_info == nullptr) {
      std::memcpy(output + len, entry, entry_len);
      len += entry_len;
    } else if (std::memchr(entry, '\0', entry_len) != nullptr) {
      len += TranslateByCharacter(count_info, translate_info, entry, entry_len, output + len,
                                  limit - len, nul_mode);
    } else {
      // At most twice the entry's length, and never past the room left.
      DWORD room = std::min<DWORD>(2u * entry_len, limit - len);
      DWORD got = 0;
      if (CsetTranslate(entry, entry_len, output + len, room, CSET_FROM_LMBCS, translate_info,
                        &got) != 0 ||
          got == 0) {
        got = std::min<DWORD>(entry_len, limit - len);
        std::memcpy(output + len, entry, got);
      }
      len += got;
    }
    std::memcpy(output + len, sep, sep_len);
    len += sep_len;
  }
  if (sep_len == 0 ? len == 0 : len <= sep_len) {
    output[0] = '\0';
    return 0;
  }
  len -= sep_len;
  output[len] = '\0';
  return len;
}

}  // namespace

DWORD JoinTextList(const void* list, char* output, const char* separator, DWORD capacity) {
  return Join(list, output, separator, capacity, nullptr, nullptr, kNulModeNone);
}

DWORD JoinTextListTranslated(const void* list, char* output, const char* separator,
                             DWORD capacity, const CSETINFO* translate_info,
                             const CSETINFO* count_info, int nul_mode) {
  if (translate_info == nullptr || count_info == nullptr) {
    return JoinTextList(list, output, separator, capacity);
  }
  return Join(list, output, separator, capacity, translate_info, count_info, nul_mode);
}

DWORD FormatUnidList(const void* list, char* output, const char* separator, size_t output_size) {
  if (output == nullptr) return 0;
  if (output_size != 0) output[0] = '\0';
  if (list == nullptr) {
    if (output_size == 0) output[0] = '\0';
    return 0;
  }
  const char* sep = separator != nullptr ? separator : ",";
  const size_t sep_len = std::strlen(sep);
  const WORD count = ListCount(list);
  const BYTE* ids = static_cast<const BYTE*>(list) + sizeof(WORD);
  size_t len = 0;
  for (WORD i = 0; i < count; ++i) {
    UNID id;
    std::memcpy(&id, ids + static_cast<size_t>(i) * sizeof(UNID), sizeof(UNID));
    char text[33];
    std::snprintf(text, sizeof text, "%08X%08X%08X%08X", id.File.Innards[1], id.File.Innards[0],
                  id.Note.Innards[1], id.Note.Innards[0]);
    const size_t need = (i > 0 ? sep_len : 0) + 32;
    if (output_size != 0 && len + need >= output_size) break;
    if (i > 0) {
      std::memcpy(output + len, sep, sep_len);
      len += sep_len;
    }
    std::memcpy(output + len, text, 32);
    len += 32;
  }
  output[len] = '\0';
  return static_cast<DWORD>(len);
}

}  // namespace qv
