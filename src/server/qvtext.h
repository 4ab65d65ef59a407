// Text helpers of the server task: one NOTES.INI text setting translated into
// LMBCS, a case-insensitive search, the running program's path, the file name
// of a path and the hexadecimal texts of 64-bit values and universal ids.
#pragma once
#include "platform/types.h"

#include <cstddef>
#include <cstdint>

namespace qv {

// Reads the NOTES.INI text setting name (at most 256 characters) and
// translates it from the host's text (UTF-8) into LMBCS in buffer, writing at
// most max_length bytes. Returns the bytes written: 0 when the setting is
// absent or empty (buffer then holds an empty text). A result shorter than
// max_length is zero-terminated; one that fills max_length is NOT: callers
// pass a max_length below their buffer's size and terminate the buffer's last
// byte themselves. A character that does not fit whole is left out.
WORD ReadIniString(const char* name, char* buffer, WORD max_length);

// The first place in text where pattern occurs, compared without regard to
// ASCII case; null when there is none or either argument is null. An empty
// pattern matches at the first character of a non-empty text; an empty text
// matches nothing.
const char* FindTextNoCase(const char* text, const char* pattern);

// The full path of the running program in buffer (at most size - 1
// characters and a zero): 1, or 0 with an empty buffer when it is unknown.
int GetExecutablePath(char* buffer, DWORD size);

// The part of path after its last "\" and then after the last "/" of that
// rest; the path itself when it holds neither.
const char* FileNameFromPath(const char* path);

// The elapsed time of a summary line in text (at most size - 1 characters
// and a zero): "H:MM:SS HH:MM:SS" from an hour on, "M:SS MM:SS" from two
// minutes on, else "N seconds".
void FormatElapsedText(long seconds, char* text, size_t size);

// A text from mail (a Subject, a name) as a log line shows it: at most this
// many characters, each at most 6 bytes once escaped, and a zero.
constexpr size_t kLogTextChars = 80;
constexpr size_t kLogTextSize = kLogTextChars * 6 + 1;

// The LMBCS text in UTF-8 for a log line, in out (size bytes, at least 1):
// control characters (C0, DEL, C1 and the line and paragraph separators)
// written as escapes ("\r", "\n", "\t", "\xNN", "\uNNNN") so that no text
// from mail can start a line of its own, cut after kLogTextChars characters
// or the last whole character that fits.
void FormatLogText(const char* lmbcs, size_t length, char* out, size_t size);

// The note's text item as FormatLogText gives it; fallback when the item is
// absent or empty.
void ReadLogText(NOTEHANDLE note, const char* item, char* out, size_t size, const char* fallback);

// Output sizes of the hexadecimal texts, with their zero.
constexpr int kHexPairSize = 17;       // 16 digits
constexpr int kHexPairColonSize = 18;  // 8 digits ":" 8 digits
constexpr int kUnidTextSize = 2 + (kHexPairColonSize - 1) + 3 + (kHexPairColonSize - 1) + 1;  // NDL form

// The value as 16 upper-case hexadecimal digits, high half first.
void FormatHexPair(std::uint64_t value, char* output);
// The value as "HHHHHHHH:LLLLLLLL" in upper case, high half first.
void FormatHexPairColon(std::uint64_t value, char* output);

// The universal id as text in output (kUnidTextSize bytes): 32 hexadecimal
// digits of the file part then the note part (each read as a 64-bit value,
// high half first), or in the NDL form "OF" file "-ON" note with each part as
// FormatHexPairColon writes it; always upper case. With skip_empty an
// all-zero id gives an empty text.
void FormatUNIDText(const UNID* unid, char* output, bool ndl_form, bool skip_empty);

}  // namespace qv
