#include "platform/quoted_printable.h"

namespace qv {

void AppendQuotedPrintable(std::string_view text, std::string_view line_end, std::string* out) {
  out->reserve(out->size() + text.size() + text.size() / 8 + 16);
  const size_t size = text.size();
  // The line end at i: its length (1 for LF, 2 for CR LF), else 0.
  const auto line_end_at = [&](size_t i) -> size_t {
    if (i >= size) return 0;
    if (text[i] == '\n') return 1;
    return text[i] == '\r' && i + 1 < size && text[i + 1] == '\n' ? 2 : 0;
  };
  size_t column = 0;
  for (size_t i = 0; i < size;) {
    if (const size_t n = line_end_at(i)) {
      out->append(line_end);
      column = 0;
      i += n;
      continue;
    }
    const unsigned char c = static_cast<unsigned char>(text[i]);
    const bool last = i + 1 == size || line_end_at(i + 1) != 0;
    const bool literal = QuotedPrintableLiteral(c, last);
    const size_t width = literal ? 1 : 3;
    // A piece that ends its line may fill it; any other leaves room for
    // the "=" of a soft break.
    if (column + width > (last ? kQuotedPrintableLineLimit : kQuotedPrintableLineLimit - 1)) {
      *out += '=';
      out->append(line_end);
      column = 0;
    }
    if (literal) {
      *out += static_cast<char>(c);
    } else {
      char escape[3];
      QuotedPrintableEscape(c, escape);
      out->append(escape, 3);
    }
    column += width;
    ++i;
  }
}

}  // namespace qv
