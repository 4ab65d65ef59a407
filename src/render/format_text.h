// The renderer's formatted texts (style declarations, attribute values, ids,
// colours) without the C library's formatter: FormatText writes what
// snprintf writes for the conversions those texts use, %s (with a
// precision, digits or "*"), %c, %d, %u, %x and %X (with a zero flag, a
// width and the l length), %f (with a width and a precision of at most 20)
// and %%, at a fraction of its cost per call. A format with any other
// conversion (%g, a flag other than the zero flag, say) is handed to
// vsnprintf whole, so every format gives snprintf's text.
#pragma once
#include <cstdarg>
#include <cstddef>

namespace qv {

// As snprintf: at most size - 1 bytes and a NUL into out (nothing for size
// 0); returns the length of the whole text, or a negative number when
// vsnprintf fails.
int FormatText(char* out, size_t size, const char* format, ...) __attribute__((format(printf, 3, 4)));
int FormatTextV(char* out, size_t size, const char* format, va_list args)
    __attribute__((format(printf, 3, 0)));

// The whole number nearest a value, as %.0f rounds it (the even one of two
// as near): for a value that is finite, not negative and below 2^52, whose
// fraction is exact there. FormatText writes these digits for such a value.
unsigned long long NearestWhole(double value);
constexpr double kNearestWholeLimit = 4503599627370496.0;  // 2^52

}  // namespace qv
