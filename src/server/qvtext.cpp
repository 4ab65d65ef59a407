#include "server/qvtext.h"

#include "platform/cset.h"
#include "platform/env.h"
#include "platform/os.h"

#include <cctype>
#include <cstdio>
#include <cstring>

namespace qv {

namespace {

constexpr WORD kIniScratchChars = 256;  // longest setting text read

bool IsUtf8Continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

char FoldCase(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

std::uint64_t PartValue(const TIMEDATE& part) {
  return (static_cast<std::uint64_t>(part.Innards[1]) << 32) | part.Innards[0];
}

}  // namespace

WORD ReadIniString(const char* name, char* buffer, WORD max_length) {
  if (buffer == nullptr) return 0;
  if (max_length > 0) buffer[0] = '\0';
  char scratch[kIniScratchChars + 1];
  WORD length = EnvGetText(name, scratch, sizeof scratch);
  if (length == 0) return 0;
  // At most max_length bytes of the setting, ending on a whole UTF-8
  // character: a cut sequence would come out as a replacement character.
  DWORD in_length = length < max_length ? length : max_length;
  while (in_length > 0 && in_length < length && IsUtf8Continuation(scratch[in_length])) --in_length;
  CSETINFO* utf8 = nullptr;
  CsetLoad(CSET_UTF8, &utf8);
  DWORD written = 0;
  CsetTranslate(scratch, in_length, buffer, max_length, CSET_TO_LMBCS, utf8, &written);
  CsetUnload(utf8);
  if (written < max_length) buffer[written] = '\0';
  return static_cast<WORD>(written);
}

const char* FindTextNoCase(const char* text, const char* pattern) {
  if (text == nullptr || pattern == nullptr) return nullptr;
  const WORD length = static_cast<WORD>(std::strlen(pattern));
  for (const char* at = text; *at != '\0'; ++at) {
    WORD i = 0;
    while (i < length && FoldCase(at[i]) == FoldCase(pattern[i])) ++i;
    if (i == length) return at;
  }
  return nullptr;
}

int GetExecutablePath(char* buffer, DWORD size) {
  if (buffer == nullptr || size == 0) return 0;
  if (GetModuleFileNameA(nullptr, buffer, size) == 0) {
    buffer[0] = '\0';
    return 0;
  }
  return 1;
}

const char* FileNameFromPath(const char* path) {
  if (path == nullptr) return nullptr;
  const char* rest = path;
  if (const char* back = std::strrchr(rest, '\\')) rest = back + 1;
  if (const char* slash = std::strrchr(rest, '/')) rest = slash + 1;
  return rest;
}

void FormatHexPair(std::uint64_t value, char* output) {
  std::snprintf(output, kHexPairSize, "%08lX%08lX", static_cast<unsigned long>(value >> 32),
                static_cast<unsigned long>(value & 0xFFFFFFFFu));
}

void FormatHexPairColon(std::uint64_t value, char* output) {
  std::snprintf(output, kHexPairColonSize, "%08lX:%08lX", static_cast<unsigned long>(value >> 32),
                static_cast<unsigned long>(value & 0xFFFFFFFFu));
}

void FormatUNIDText(const UNID* unid, char* output, bool ndl_form, bool skip_empty) {
  output[0] = '\0';
  if (unid == nullptr) return;
  if (skip_empty && unid->File.Innards[0] == 0 && unid->File.Innards[1] == 0 &&
      unid->Note.Innards[0] == 0 && unid->Note.Innards[1] == 0) {
    return;
  }
  char file[kHexPairColonSize];
  char note[kHexPairColonSize];
  if (ndl_form) {
    FormatHexPairColon(PartValue(unid->File), file);
    FormatHexPairColon(PartValue(unid->Note), note);
    std::snprintf(output, kUnidTextSize, "OF%s-ON%s", file, note);
  } else {
    FormatHexPair(PartValue(unid->File), file);
    FormatHexPair(PartValue(unid->Note), note);
    std::snprintf(output, kUnidTextSize, "%s%s", file, note);
  }
}

void FormatElapsedText(long seconds, char* text, size_t size) {
  if (seconds >= 3600) {
    std::snprintf(text, size, "%ld:%02ld:%02ld HH:MM:SS", seconds / 3600, seconds % 3600 / 60,
                  seconds % 60);
  } else if (seconds >= 120) {
    std::snprintf(text, size, "%ld:%02ld MM:SS", seconds / 60, seconds % 60);
  } else {
    std::snprintf(text, size, "%ld seconds", seconds);
  }
}

}  // namespace qv
