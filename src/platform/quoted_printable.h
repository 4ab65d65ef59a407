// Quoted-printable (RFC 2045): the one escape and line writer of the
// system. The renderer's sink escapes rendered text byte by byte with the
// escape; whole texts (a calendar part, a page stored back into a part)
// go through the line writer.
#pragma once
#include <string>
#include <string_view>

namespace qv {

// The longest encoded line, its soft line break "=" counted.
inline constexpr size_t kQuotedPrintableLineLimit = 76;

// A byte that stands as it is: printable ASCII but "=", and a blank or TAB
// that does not end a line (a decoder strips blanks at a line's end).
inline bool QuotedPrintableLiteral(unsigned char c, bool ends_line) {
  return (c >= 33 && c <= 126 && c != '=') || ((c == ' ' || c == '\t') && !ends_line);
}

// The escape of a byte: "=" and two upper-case hexadecimal digits into
// out (three characters, no NUL).
inline void QuotedPrintableEscape(unsigned char c, char* out) {
  constexpr char kDigits[] = "0123456789ABCDEF";
  out[0] = '=';
  out[1] = kDigits[c >> 4];
  out[2] = kDigits[c & 15];
}

// Appends text encoded to out: its line ends (LF or CR LF) stay line ends,
// written as line_end; every other byte stands as it is or is escaped; a
// line longer than kQuotedPrintableLineLimit is cut by soft line breaks
// ("=" and line_end), never inside an escape.
void AppendQuotedPrintable(std::string_view text, std::string_view line_end, std::string* out);

}  // namespace qv
