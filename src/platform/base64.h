// Base64 (RFC 4648, the standard alphabet): the one alphabet, pair table,
// line writer and decoder of the system. The platform's tools use the
// string forms; the engine builds its line styles and streams on the
// buffer forms.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>

namespace qv {

// The alphabet and the pad character.
inline constexpr char kBase64Alphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
inline constexpr char kBase64Pad = '=';

// The pair table: 4,096 entries of two characters; the entry for a 12-bit
// value v (at 2 * v) holds kBase64Alphabet[v >> 6] and kBase64Alphabet[v & 63].
// Built at compile time; 8,192 bytes, no terminator.
const char* Base64PairTable();

// Encodes groups whole groups of three bytes through the pair table into
// 4 * groups characters at out (no NUL); returns the characters written.
size_t Base64EncodeGroups(const unsigned char* data, size_t groups, char* out);

// Encodes the last one or two bytes of a text with "=" padding into four
// characters at out (no NUL); returns 4, or 0 when count is not 1 or 2.
size_t Base64EncodeTail(const unsigned char* data, size_t count, char* out);

// Encodes size bytes without line breaks, padded, into out, which holds at
// least (size + 2) / 3 * 4 characters (no NUL is written); returns that
// number of characters.
size_t Base64EncodeTo(const unsigned char* data, size_t size, char* out);

// Encodes bytes with "=" padding and no line breaks.
std::string Base64Encode(const unsigned char* data, size_t size);

// The line rule of base64 text in a message, the one line writer of the
// system: lines of width characters (a multiple of four; kBase64LineWidth
// in MIME), each ended by the line end, the last holding the rest.
inline constexpr size_t kBase64LineWidth = 76;
//
// One line of that rule at out: the base64 text of size bytes (at most
// width / 4 * 3, "=" padded when the line is the last) and the line end;
// returns the characters written (no NUL). The streamed writers that own
// their buffers build every line with it.
size_t Base64PutLine(const unsigned char* data, size_t size, std::string_view line_end,
                     char* out);
// Appends base64 text that has no line breaks to out in lines.
void Base64AppendTextLines(std::string_view text, size_t width, std::string_view line_end,
                           std::string* out);
// Appends the base64 text of size bytes to out in lines.
void Base64AppendLines(const unsigned char* data, size_t size, size_t width,
                       std::string_view line_end, std::string* out);
// Base64 text given whole into out (replacing what it held): when it has
// line breaks of its own (LF, or CR LF) its lines are kept, each ended by
// the line end (a last line without a line break too, unless empty);
// otherwise it is cut into lines of width characters.
void Base64TextLines(std::string_view text, size_t width, std::string_view line_end,
                     std::string* out);

// Strict decoding, for stored values (DXL raw item data, icons, JSON
// exports): white space is skipped; "=" padding is optional at the end, but
// when present it must complete a group of which two or three characters
// were given and nothing but more padding or white space may follow. False
// on any other character or on a truncated group (one character left over).
bool Base64Decode(std::string_view text, std::string* out);

// Lenient decoding, for MIME bodies: every character outside the alphabet
// (line breaks, blanks, quotes, "=" padding wherever it stands, stray bytes)
// is skipped, and bits that do not make a whole byte at the end are
// dropped. Writes into out, which holds at least length * 3 / 4 bytes, and
// returns the number of bytes written.
size_t Base64DecodeLenient(const char* text, size_t length, unsigned char* out);

// The same into a new string.
std::string Base64DecodeLenient(std::string_view text);

}  // namespace qv
