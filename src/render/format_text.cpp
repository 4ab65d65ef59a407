#include "render/format_text.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <system_error>

namespace qv {
namespace {

// The largest precision and magnitude FormatText writes a %f of itself:
// every such text fits its field; beyond them the C library writes it.
constexpr int kFixedDigits = 20;
constexpr double kFixedLimit = 1e17;
// Below this magnitude every double's fraction is exact (2 to the 52nd).
constexpr double kWholeLimit = kNearestWholeLimit;

// One conversion of a format: flags, width, precision, length and kind.
struct Conversion {
  bool zero = false;
  int width = 0;
  bool has_precision = false;
  bool star_precision = false;
  int precision = 0;
  bool long_arg = false;
  char kind = 0;
};

// Reads the conversion behind the "%" at *f (f past it afterwards); false
// for one FormatText leaves to vsnprintf.
bool ReadConversion(const char** f, Conversion* s) {
  const char* p = *f;
  if (*p == '0') {
    s->zero = true;
    ++p;
  }
  while (*p >= '0' && *p <= '9') {
    s->width = s->width * 10 + (*p - '0');
    if (s->width > 64) return false;
    ++p;
  }
  if (*p == '.') {
    ++p;
    s->has_precision = true;
    if (*p == '*') {
      s->star_precision = true;
      ++p;
    } else {
      while (*p >= '0' && *p <= '9') {
        s->precision = s->precision * 10 + (*p - '0');
        if (s->precision > 4096) return false;
        ++p;
      }
    }
  }
  if (*p == 'l') {
    s->long_arg = true;
    ++p;
  }
  s->kind = *p;
  *f = *p != '\0' ? p + 1 : p;
  switch (s->kind) {
    case 's': return !s->zero && !s->long_arg;
    case 'c': return !s->zero && !s->has_precision && !s->long_arg;
    case 'd':
    case 'u':
    case 'x':
    case 'X': return !s->has_precision;
    case '%': return !s->zero && s->width == 0 && !s->has_precision && !s->long_arg;
    case 'f': return !s->zero && !s->long_arg && !s->star_precision && s->precision <= kFixedDigits;
    default: return false;
  }
}

// The bounded output: bytes beyond the room are counted, not written.
class Out {
  static constexpr int kShortText = 64;

 public:
  Out(char* out, size_t size) : out_(out), room_(size > 0 ? size - 1 : 0) {}
  void Put(const char* bytes, size_t n) {
    if (used_ < room_) {
      const size_t take = n < room_ - used_ ? n : room_ - used_;
      std::memcpy(out_ + used_, bytes, take);
    }
    used_ += n;
  }
  // Copies the text up to its NUL or the stop byte, at most limit bytes;
  // where it stopped.
  const char* PutUntil(const char* t, char stop, size_t limit = SIZE_MAX) {
    for (; limit > 0 && *t != '\0' && *t != stop; ++t, --limit) {
      if (used_ < room_) out_[used_] = *t;
      ++used_;
    }
    return t;
  }
  // A NUL-terminated text: the first bytes (all of a short one, the most
  // usual) copied as they are read, the rest of a long one measured and
  // copied whole.
  void PutText(const char* t) {
    t = PutUntil(t, '\0', kShortText);
    if (*t != '\0') Put(t, std::strlen(t));
  }
  void Pad(char c, size_t n) {
    for (size_t i = 0; i < n; ++i) Put(&c, 1);
  }
  void End(size_t size) {
    if (size > 0) out_[used_ < room_ ? used_ : room_] = '\0';
  }
  size_t used() const { return used_; }

 private:
  char* out_;
  size_t room_;
  size_t used_ = 0;
};

// The number as its conversion writes it, built backwards in one field.
void PutNumber(Out* out, const Conversion& s, unsigned long value, bool negative) {
  char field[96];  // a width of at most 64 and the digits of any long
  char* end = field + sizeof field;
  char* at = end;
  const unsigned base = s.kind == 'x' || s.kind == 'X' ? 16 : 10;
  const char* set = s.kind == 'X' ? "0123456789ABCDEF" : "0123456789abcdef";
  do {
    *--at = set[value % base];
    value /= base;
  } while (value != 0);
  const size_t length = static_cast<size_t>(end - at) + (negative ? 1 : 0);
  size_t pad = static_cast<size_t>(s.width) > length ? static_cast<size_t>(s.width) - length : 0;
  if (s.zero) {
    while (pad-- > 0) *--at = '0';
    pad = 0;
  }
  if (negative) *--at = '-';
  while (pad-- > 0) *--at = ' ';
  out->Put(at, static_cast<size_t>(end - at));
}

// The number as %f writes it (digits after the point: the precision, 6
// without one), right-aligned in its width; false for a value left to the C
// library (infinite, not a number, or too large for the field). The digits
// are the exact value correctly rounded, as the C library's.
bool PutFixed(Out* out, const Conversion& s, double value) {
  if (!std::isfinite(value) || std::fabs(value) >= kFixedLimit) return false;
  char field[64];  // a sign, 17 digits, the point and at most 20 decimals
  char* at = field;
  if (std::signbit(value)) *at++ = '-';
  const int precision = s.has_precision ? s.precision : 6;
  const double magnitude = std::fabs(value);
  std::to_chars_result r;
  if (precision == 0 && magnitude < kWholeLimit) {
    // No decimals (a percentage): the whole number nearest the value, in
    // integer digits.
    r = std::to_chars(at, field + sizeof field, NearestWhole(magnitude));
  } else {
    r = std::to_chars(at, field + sizeof field, magnitude, std::chars_format::fixed, precision);
  }
  if (r.ec != std::errc()) return false;
  const size_t length = static_cast<size_t>(r.ptr - field);
  if (static_cast<size_t>(s.width) > length) out->Pad(' ', static_cast<size_t>(s.width) - length);
  out->Put(field, length);
  return true;
}

}  // namespace

unsigned long long NearestWhole(double value) {
  // The even one of two as near; the fraction is exact below the limit.
  double whole = std::floor(value);
  const double fraction = value - whole;
  if (fraction > 0.5 || (fraction == 0.5 && std::fmod(whole, 2.0) != 0.0)) whole += 1.0;
  return static_cast<unsigned long long>(whole);
}

int FormatTextV(char* out, size_t size, const char* format, va_list args) {
  // The arguments as they came: a conversion left to the C library formats
  // the whole text again from them.
  va_list again;
  va_copy(again, args);
  auto by_the_library = [&] {
    const int n = std::vsnprintf(out, size, format, again);
    va_end(again);
    return n;
  };
  Out o(out, size);
  const char* f = format;
  for (;;) {
    // The text up to the next conversion, copied in the pass that finds it
    // (the formats' pieces are short).
    f = o.PutUntil(f, '%');
    if (*f == '\0') break;
    ++f;
    Conversion s;
    if (!ReadConversion(&f, &s)) return by_the_library();
    switch (s.kind) {
      case '%': o.Put("%", 1); break;
      case 'c': {
        const char c = static_cast<char>(va_arg(args, int));
        if (s.width > 1) o.Pad(' ', static_cast<size_t>(s.width - 1));
        o.Put(&c, 1);
        break;
      }
      case 's': {
        int precision = s.precision;
        if (s.star_precision) precision = va_arg(args, int);
        const char* text = va_arg(args, const char*);
        // The C library's own text for a null string.
        if (text == nullptr) return by_the_library();
        if (!s.has_precision && s.width == 0) {
          o.PutText(text);
          break;
        }
        const size_t n = s.has_precision && precision >= 0
                             ? strnlen(text, static_cast<size_t>(precision))
                             : std::strlen(text);
        if (static_cast<size_t>(s.width) > n) o.Pad(' ', static_cast<size_t>(s.width) - n);
        o.Put(text, n);
        break;
      }
      case 'd': {
        const long v = s.long_arg ? va_arg(args, long) : va_arg(args, int);
        const unsigned long magnitude =
            v < 0 ? 0UL - static_cast<unsigned long>(v) : static_cast<unsigned long>(v);
        PutNumber(&o, s, magnitude, v < 0);
        break;
      }
      case 'f':
        if (!PutFixed(&o, s, va_arg(args, double))) return by_the_library();
        break;
      default: {
        const unsigned long v = s.long_arg ? va_arg(args, unsigned long) : va_arg(args, unsigned);
        PutNumber(&o, s, v, false);
        break;
      }
    }
  }
  va_end(again);
  o.End(size);
  return static_cast<int>(o.used());
}

int FormatText(char* out, size_t size, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const int n = FormatTextV(out, size, format, args);
  va_end(args);
  return n;
}

}  // namespace qv
