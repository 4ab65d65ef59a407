// Translation between Notes character sets and LMBCS, through the platform's
// character-set calls, with a plain bounded copy as the fallback.
#include <algorithm>
#include <cstring>

#include "options/text.h"
#include "options/text_internal.h"
#include "platform/status.h"
#include "core/globals.h"

namespace qv {

const CSETINFO* SessionNativeCset(LSXLsiSession* session) {
  if (session != nullptr && session->globals != nullptr &&
      session->globals->platformCharset != nullptr) {
    return session->globals->platformCharset;
  }
  return CsetGetNative();
}

const CSETINFO* SessionOutputCset(LSXLsiSession* session) {
  if (session == nullptr || session->globals == nullptr) return nullptr;
  return session->globals->outputCharset;
}

DWORD CharLength(const CSETINFO* info, const char* text, DWORD avail) {
  DWORD n = 0;
  if (avail == 0) return 1;
  if (CsetBytesForChars(info, text, 1, &n, avail) != 0 || n == 0 || n > 5) return 1;
  return std::min(n, avail);
}

DWORD TranslateByCharacter(const CSETINFO* native, const CSETINFO* info, const char* text,
                           DWORD length, char* out, DWORD room, int nul_mode) {
  DWORD used = 0;
  for (DWORD i = 0; i < length;) {
    DWORD n = CharLength(native, text + i, length - i);
    const char* piece = text + i;
    DWORD piece_len = n;
    char translated[10];
    if (text[i] == '\0') {
      piece = nul_mode == kNulModeLF ? "\n" : nul_mode == kNulModeCRLF ? "\r\n"
                                          : nul_mode == kNulModeBlank ? " " : "";
      piece_len = static_cast<DWORD>(std::strlen(piece));
    } else {
      DWORD got = 0;
      if (info != nullptr &&
          CsetTranslate(text + i, n, translated, sizeof translated, CSET_FROM_LMBCS, info, &got) ==
              0 &&
          got > 0 && got <= 9 && translated[0] != '?') {
        piece = translated;
        piece_len = got;
      }
    }
    if (piece_len > room - used) break;
    std::memcpy(out + used, piece, piece_len);
    used += piece_len;
    i += n;
  }
  return used;
}

namespace {

// At most size - 1 bytes of text and a NUL; the bytes copied.
DWORD PlainCopy(const char* text, DWORD length, char* output, DWORD size) {
  DWORD n = std::min(length, size - 1);
  std::memcpy(output, text, n);
  output[n] = '\0';
  return n;
}

}  // namespace

DWORD TranslateToLmbcs(LSXLsiSession* /*session*/, const char* text, DWORD num_chars,
                       char* output, DWORD output_size, WORD cset_id) {
  if (output == nullptr || output_size == 0) return 0;
  if (text == nullptr) {
    output[0] = '\0';
    return 0;
  }
  LoadedCset cset(cset_id);
  DWORD count = 0;
  if (cset.get() == nullptr || CsetBytesForChars(cset.get(), text, num_chars, &count) != 0 ||
      count == 0) {
    DWORD length = num_chars == CSET_NULTERM ? static_cast<DWORD>(strnlen(text, output_size))
                                             : num_chars;
    return PlainCopy(text, length, output, output_size);
  }
  // A counted terminator is not text. The input is not cut to the output
  // size: the translation itself stops after the last whole character that
  // fits, so no character is split.
  while (count > 0 && text[count - 1] == '\0') --count;
  DWORD written = 0;
  if (CsetTranslate(text, count, output, output_size - 1, CSET_TO_LMBCS, cset.get(), &written) !=
      0) {
    written = 0;
  }
  output[written] = '\0';
  return written;
}

namespace {

// The runs of length bytes of LMBCS between their NULs, each translated on
// its own (a character a NUL cut short takes nothing of the next run) into
// output, one after the other; the NULs, which carry no character, are
// left out. At most size - 1 bytes and a NUL are written: a run whose
// translation comes within a character's width of that end is the last,
// so that no later run follows a character left out. Returns the bytes
// written.
DWORD TranslateRuns(const char* text, DWORD length, char* output, DWORD size,
                    const CSETINFO* cset) {
  constexpr DWORD kWidestCharacter = 8;
  DWORD written = 0;
  for (DWORD at = 0; at < length;) {
    const auto* nul = static_cast<const char*>(std::memchr(text + at, '\0', length - at));
    const DWORD run = nul != nullptr ? static_cast<DWORD>(nul - text) - at : length - at;
    if (run > 0) {
      const DWORD room = size - 1 - written;
      DWORD n = 0;
      if (CsetTranslate(text + at, run, output + written, room, CSET_FROM_LMBCS, cset, &n) != 0)
        n = 0;
      written += n;
      if (n + kWidestCharacter > room) break;
    }
    at += run + 1;
  }
  output[written] = '\0';
  return written;
}

// LMBCS into the set cset_id: the whole NUL-terminated text when whole,
// else exactly length bytes (a character count of 65,535 with a bound of
// as many bytes reads those bytes and never past them).
DWORD TranslateLmbcs(LSXLsiSession* session, const char* text, DWORD length, bool whole,
                     char* output, DWORD output_size, WORD cset_id) {
  if (output == nullptr || output_size == 0) return 0;
  if (text == nullptr) {
    output[0] = '\0';
    return 0;
  }
  const DWORD plain_length = whole ? static_cast<DWORD>(strnlen(text, output_size)) : length;
  LoadedCset cset(cset_id);
  if (cset.get() == nullptr) return PlainCopy(text, plain_length, output, output_size);
  DWORD count = 0;
  const DWORD chars = whole ? DWORD{CSET_NULTERM} : length;
  const DWORD bound = whole ? CSET_NO_LIMIT : length;
  if (CsetBytesForChars(SessionNativeCset(session), text, chars, &count, bound) != 0) {
    return PlainCopy(text, plain_length, output, output_size);
  }
  DWORD use = length;
  if (whole) {
    use = count;
  } else if (length > count || std::memchr(text, '\0', length) != nullptr) {
    // The text holds a NUL before its end (the line separator of a stored
    // text, or a damaged or hostile item; a group byte before a NUL counts
    // it as its second byte): its bytes copied as they stand would put raw
    // LMBCS into the output, and a character read across a NUL would take
    // the first character after it.
    return TranslateRuns(text, length, output, output_size, cset.get());
  }
  // As above, the output bound (not a cut of the input) keeps characters whole.
  while (use > 0 && text[use - 1] == '\0') --use;
  DWORD written = 0;
  if (CsetTranslate(text, use, output, output_size - 1, CSET_FROM_LMBCS, cset.get(), &written) !=
      0) {
    written = 0;
  }
  output[written] = '\0';
  return written;
}

}  // namespace

DWORD TranslateFromLmbcs(LSXLsiSession* session, const char* text, DWORD length, char* output,
                         DWORD output_size, WORD cset_id, int /*reserved*/) {
  return TranslateLmbcs(session, text, length, length == CSET_NULTERM, output, output_size,
                        cset_id);
}

DWORD TranslateFromLmbcsBytes(LSXLsiSession* session, const char* text, DWORD length,
                              char* output, DWORD output_size, WORD cset_id) {
  return TranslateLmbcs(session, text, length, false, output, output_size, cset_id);
}

DWORD WholeCharacterPiece(const char* text, DWORD length, DWORD limit) {
  if (length <= limit) return length;
  const CSETINFO* native = CsetGetNative();
  DWORD at = 0;
  while (at < limit) {
    DWORD n = 1;
    if (CsetBytesForChars(native, text + at, 1, &n, length - at) != NOERROR || n == 0) n = 1;
    if (at + n > limit) break;
    at += n;
  }
  return at != 0 ? at : std::min(length, limit);
}

}  // namespace qv
