// The sink's translation into the output character set and its encodings:
// base64, quoted-printable, formula-language string, JSON and iCalendar
// text. Each works on the text behind output_done, into the sink scratch,
// and copies the result back when it fits the buffer; otherwise the text is
// left for the flush, which treats it in pieces.
#include <bit>
#include <cstdint>
#include <cstring>
#include <string>

#include "LSXLsiSession.h"
#include "VexilCollection.h"
#include "core/globals.h"
#include "core/status_codes.h"
#include "platform/base64.h"
#include "platform/quoted_printable.h"
#include "platform/status.h"
#include "render/sink/sink.h"
#include "render/sink/sink_internal.h"

namespace qv {
namespace sink {

char* Scratch(XMLProperties* props) {
  static char fallback[kScratchSize];
  if (props->session != nullptr && props->session->globals != nullptr) {
    return props->session->globals->sinkScratch;
  }
  return fallback;
}

const CSETINFO* MeasureSet(const XMLProperties* props) {
  if (RenderOptionOn(props, ropt::Translation) && props->output_charset != nullptr) {
    return props->output_charset;
  }
  if (props->session != nullptr && props->session->globals != nullptr &&
      props->session->globals->platformCharset != nullptr) {
    return props->session->globals->platformCharset;
  }
  return CsetGetNative();
}

namespace {
constexpr bool PlainByte(BYTE b) {
  return (b >= 0x20 && b < 0x7F) || b == '\t' || b == '\n' || b == '\r';
}
}  // namespace

DWORD PlainPrefix(const char* text, DWORD length) {
  const auto* p = reinterpret_cast<const BYTE*>(text);
  DWORD i = 0;
#if defined(__SSE2__)
  // Sixteen bytes at a time: a control other than tab, LF and CR, or a byte
  // at or above 0x7F, ends the prefix.
  const auto unplain = [p](DWORD at) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + at));
    const __m128i plain_controls = _mm_or_si128(
        BytesEqual(v, '\t'), _mm_or_si128(BytesEqual(v, '\n'), BytesEqual(v, '\r')));
    return _mm_andnot_si128(plain_controls, ControlOrHighBytes(v));
  };
  // Texts are mostly plain: four blocks are tested with one branch, first
  // for any control or byte past ASCII text at all (the plain controls are
  // taken back only for blocks that hold one), and the block that ends the
  // prefix is found by the loop below.
  const auto odd = [p](DWORD at) {
    return ControlOrHighBytes(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + at)));
  };
  for (; i + 64 <= length; i += 64) {
    const __m128i any =
        _mm_or_si128(_mm_or_si128(odd(i), odd(i + 16)), _mm_or_si128(odd(i + 32), odd(i + 48)));
    if (_mm_movemask_epi8(any) == 0) continue;
    const __m128i unplain_any = _mm_or_si128(_mm_or_si128(unplain(i), unplain(i + 16)),
                                             _mm_or_si128(unplain(i + 32), unplain(i + 48)));
    if (_mm_movemask_epi8(unplain_any) != 0) break;
  }
  for (; i + 16 <= length; i += 16) {
    const unsigned found = static_cast<unsigned>(_mm_movemask_epi8(unplain(i)));
    if (found != 0) return i + static_cast<DWORD>(std::countr_zero(found));
  }
#endif
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
  constexpr std::uint64_t kHigh = 0x8080808080808080ULL;
  while (i + 8 <= length) {
    std::uint64_t w;
    std::memcpy(&w, p + i, sizeof w);
    // Some byte below 0x20 (exact as a whole: no borrow reaches a byte
    // unless a lower byte is below 0x20 itself), or some byte at or above
    // 0x7F (adding one carries into the high bit only there).
    const std::uint64_t low = (w - kOnes * 0x20) & ~w & kHigh;
    const std::uint64_t high = ((w + kOnes) | w) & kHigh;
    if ((low | high) != 0) {
      // Tab, LF and CR are below 0x20 and plain: the word's bytes one by one.
      for (DWORD k = 0; k < 8; ++k) {
        if (!PlainByte(p[i + k])) return i + k;
      }
    }
    i += 8;
  }
  while (i < length && PlainByte(p[i])) ++i;
  return i;
}

bool PlainAscii(const char* text, DWORD length) { return PlainPrefix(text, length) == length; }

DWORD BufferTextLength(const XMLProperties* props) {
  if (props->output_buffer == nullptr || props->output_capacity == 0) return 0;
  return static_cast<DWORD>(strnlen(props->output_buffer, props->output_capacity - 1));
}

void KeepFailure(XMLProperties* props, STATUS status) {
  if (status != 0 && props->output_status == 0) props->output_status = status;
}

}  // namespace sink

namespace {

using sink::CharLen;
using sink::kScratchSize;

bool Usable(const XMLProperties* p) {
  return p != nullptr && p->output_buffer != nullptr && p->output_capacity > 1;
}

// The end of the text to treat: output_length when it counts text behind
// output_done, else the text as the flush measures it (up to the NUL at the
// cursor, where the writers keep it): the text the flush delivers is the
// text translated and encoded, and the buffer is not counted again from
// its start at every flush.
DWORD TextEnd(const XMLProperties* p) {
  if (p->output_length > p->sink.output_done && p->output_length < p->output_capacity) {
    return p->output_length;
  }
  return OutputTextLength(p);
}

// Puts the result of a translation or encoding (n bytes in the scratch) behind
// output_done; false when it does not fit the buffer with its NUL.
bool CopyBack(XMLProperties* p, DWORD start, const char* result, DWORD n) {
  if (n >= p->output_capacity - start) return false;
  std::memcpy(p->output_buffer + start, result, n);
  p->output_buffer[start + n] = '\0';
  p->output_length = start + n;
  p->output_cursor = p->output_buffer + p->output_length;
  return true;
}

// Bounded output of an encoder.
class Out {
 public:
  Out(char* at, DWORD capacity) : at_(at), cap_(capacity) {}
  void Put(const char* bytes, DWORD n) {
    if (!ok_ || n > cap_ - len_) {
      ok_ = false;
      return;
    }
    std::memcpy(at_ + len_, bytes, n);
    len_ += n;
  }
  void Put(const char* text) { Put(text, static_cast<DWORD>(std::strlen(text))); }
  void Byte(char b) {
    if (!ok_ || len_ >= cap_) {
      ok_ = false;
      return;
    }
    at_[len_++] = b;
  }
  void Hex(BYTE b) {
    char e[3];
    QuotedPrintableEscape(b, e);
    Put(e, 3);
  }
  bool ok() const { return ok_; }
  DWORD length() const { return len_; }

 private:
  char* at_;
  DWORD cap_;
  DWORD len_ = 0;
  bool ok_ = true;
};

// What an encoding changes in the record besides its text, committed only
// when the encoding is used.
struct EncodeState {
  int quote_pending = 0;
  BYTE carry[2] = {};
  // Base64: the bytes held back in carry. iCalendar text: the octets of
  // the line left open (the two encodings never share a generation).
  WORD carry_count = 0;
};

// ---------------------------------------------------------------------------
// Base64

// Encodes the whole groups of three of (carry, text) and keeps the rest in
// the carry.
std::string Base64Groups(EncodeState* st, const BYTE* text, DWORD length) {
  std::string out;
  DWORD used = 0;
  if (st->carry_count > 0) {
    BYTE group[3] = {st->carry[0], st->carry[1], 0};
    DWORD have = st->carry_count;
    while (have < 3 && used < length) group[have++] = text[used++];
    if (have < 3) {
      st->carry[0] = group[0];
      st->carry[1] = group[1];
      st->carry_count = static_cast<WORD>(have);
      return out;
    }
    out = Base64Encode(group, 3);
  }
  const DWORD whole = (length - used) / 3 * 3;
  out += Base64Encode(text + used, whole);
  used += whole;
  st->carry_count = static_cast<WORD>(length - used);
  for (WORD i = 0; i < st->carry_count; ++i) st->carry[i] = text[used + i];
  return out;
}

// The stream of a MIME-part generation: 76-character lines ended by the
// line end given (LF for the caller's stream, CR LF in a spill stream).
STATUS WriteBase64Lines(std::FILE* f, const std::string& text, const char* line_end) {
  std::string lines;
  Base64AppendTextLines(text, kBase64LineWidth, line_end, &lines);
  if (std::fwrite(lines.data(), 1, lines.size(), f) != lines.size()) return ERR_QV_IO;
  return std::ferror(f) ? ERR_QV_IO : 0;
}

// ---------------------------------------------------------------------------
// Quoted-printable

bool IsLineEndByte(BYTE b) { return b == '\r' || b == '\n' || b == '\0'; }

void EncodeQuotedPrintable(const XMLProperties* p, const CSETINFO* info, const BYTE* t, DWORD n,
                           Out* out) {
  const bool stream = sink::StreamOpen(p);
  const bool caller_stream = p->output_file != nullptr;
  for (DWORD i = 0; i < n && out->ok();) {
    const DWORD len = CharLen(info, t + i, n - i);
    if (len > 1) {
      for (DWORD k = 0; k < len; ++k) out->Hex(t[i + k]);
      i += len;
      continue;
    }
    const BYTE b = t[i];
    const bool line_end_next = i + 1 < n && IsLineEndByte(t[i + 1]);
    if (b == 'F' && n - i >= 5 && std::memcmp(t + i, "From ", 5) == 0) {
      out->Hex(b);
      out->Put("rom", 3);
      i += 4;
      continue;
    }
    switch (b) {
      case ' ':
        // A blank before a line end would be stripped by a decoder.
        if (line_end_next) {
          out->Put("=20", 3);
        } else {
          out->Byte(' ');
        }
        break;
      case '\t': {
        const WORD blanks = p->tab_spaces == 0 ? 1 : p->tab_spaces;
        for (WORD k = 1; k < blanks; ++k) out->Byte(' ');
        if (line_end_next) {
          out->Put("=20", 3);
        } else {
          out->Byte(' ');
        }
        break;
      }
      case '\0':
        out->Put(stream ? "\n" : "\r\n");
        break;
      case '\r':
        if (!caller_stream) {
          out->Put("\r\n", 2);
          if (i + 1 < n && t[i + 1] == '\n') ++i;
        }
        break;
      case '\n':
        out->Put("\r\n", 2);
        break;
      case '=':
        // Always escaped: the text is the document's, never encoded already,
        // so an "=" before a line end is text (a decoder would take it for a
        // soft line break and lose it).
        out->Put("=3D", 3);
        break;
      default:
        if (b >= 0x20 && b <= 0x7E) {
          out->Byte(static_cast<char>(b));
        } else {
          out->Hex(b);
        }
    }
    ++i;
  }
}

// ---------------------------------------------------------------------------
// Formula-language string, JSON, iCalendar text

void EncodeFormula(const CSETINFO* info, const BYTE* t, DWORD n, EncodeState* st, Out* out) {
  if (st->quote_pending) {
    out->Byte('"');
    st->quote_pending = 0;
  }
  for (DWORD i = 0; i < n && out->ok();) {
    const DWORD len = CharLen(info, t + i, n - i);
    if (len == 1 && t[i] == '"') {
      out->Put("\\\"", 2);
    } else {
      out->Put(reinterpret_cast<const char*>(t + i), len);
    }
    i += len;
  }
}

// A field of a collection's CSV export: the opening quote once, each double
// quote doubled. With the field limit the field's text stops before the
// character that would take it past kCsvFieldLimit bytes (a doubled quote
// and a multi-byte character stay whole), and the collection keeps the
// code of a cut field; a later encoding of that field writes nothing.
constexpr DWORD kCsvFieldLimit = 32667;
constexpr WORD kCsvFieldCutCode = 20034;

void EncodeCsv(XMLProperties* p, const CSETINFO* info, const BYTE* t, DWORD n, EncodeState* st, Out* out) {
  if (st->quote_pending) {
    out->Byte('"');
    st->quote_pending = 0;
  }
  const bool limit = (p->output_format & kOutputCsvFieldLimit) != 0;
  VexilCollection* c = p->collection;
  for (DWORD i = 0; i < n && out->ok();) {
    const DWORD len = CharLen(info, t + i, n - i);
    const bool quote = len == 1 && t[i] == '"';
    const DWORD adds = quote ? 2 : len;
    if (limit && (c->errorCode == kCsvFieldCutCode || p->sink.csv_written + adds > kCsvFieldLimit)) {
      c->errorCode = kCsvFieldCutCode;
      break;
    }
    if (quote) {
      out->Put("\"\"", 2);
    } else {
      out->Put(reinterpret_cast<const char*>(t + i), len);
    }
    p->sink.csv_written += adds;
    i += len;
  }
}

void EncodeJson(const XMLProperties* p, const CSETINFO* info, const BYTE* t, DWORD n,
                DWORD start, EncodeState* st, Out* out) {
  // The very first byte of a generation's text may be the caller's own
  // opening quote; once the sink wrote the quote itself every quote is
  // content.
  bool raw_first_quote = false;
  if (st->quote_pending) {
    if (p->collection != nullptr) {
      out->Byte('"');
    } else {
      raw_first_quote = start == 0;
    }
    st->quote_pending = 0;
  }
  for (DWORD i = 0; i < n && out->ok();) {
    const DWORD len = CharLen(info, t + i, n - i);
    if (len > 1) {
      out->Put(reinterpret_cast<const char*>(t + i), len);
      i += len;
      continue;
    }
    const BYTE b = t[i];
    switch (b) {
      case '\b': out->Put("\\b", 2); break;
      case '\t': out->Put("\\t", 2); break;
      case '\n': out->Put("\\n", 2); break;
      case '\f': out->Put("\\f", 2); break;
      case '\r': out->Put("\\r", 2); break;
      case '\\': out->Put("\\\\", 2); break;
      case '/': out->Put("\\/", 2); break;
      case '"':
        if (i == 0 && raw_first_quote) {
          out->Byte('"');
        } else {
          out->Put("\\\"", 2);
        }
        break;
      default:
        if (b < 0x20) {
          char e[7];
          std::snprintf(e, sizeof e, "\\u%04X", b);
          out->Put(e, 6);
        } else {
          out->Byte(static_cast<char>(b));
        }
    }
    ++i;
  }
}

// Octets a description's label takes on its first line ("DESCRIPTION:"
// before plain text, "X-ALT-DESC;FMTTYPE=text/html:" before markup).
constexpr WORD kIcsLabelPlain = 12;
constexpr WORD kIcsLabelMarkup = 29;
// The longest content line, in octets, before its line end.
constexpr WORD kIcsLineOctets = 75;

// An iCalendar TEXT value (RFC 5545): backslash, ";" and "," escaped, each
// line end (LF, or the line-break marker NUL) "\n", CR and the other
// control characters but TAB left out; folded before any piece that would
// pass 75 octets, with the line end of the output (LF into a file, else
// CR LF) and a blank. A character or an escape is never split by a fold.
// The column of the open line is kept in the state between flushes.
void EncodeIcs(const XMLProperties* p, const CSETINFO* info, const BYTE* t, DWORD n,
               EncodeState* st, Out* out) {
  WORD& column = st->carry_count;
  if (st->quote_pending) {
    column = p->markup_kind == kMarkupPlain ? kIcsLabelPlain : kIcsLabelMarkup;
    st->quote_pending = 0;
  }
  const bool file = p->output_file != nullptr;
  const char* fold = file ? "\n " : "\r\n ";
  const DWORD fold_length = file ? 2 : 3;
  for (DWORD i = 0; i < n && out->ok();) {
    DWORD len = CharLen(info, t + i, n - i);
    const char* piece = reinterpret_cast<const char*>(t + i);
    DWORD piece_length = len;
    if (len == 1) {
      switch (t[i]) {
        case '\0':
        case '\n': piece = "\\n"; piece_length = 2; break;
        case '\\': piece = "\\\\"; piece_length = 2; break;
        case ';': piece = "\\;"; piece_length = 2; break;
        case ',': piece = "\\,"; piece_length = 2; break;
        case '\t': break;
        default:
          if (t[i] < 0x20 || t[i] == 0x7F) piece_length = 0;
      }
    }
    if (piece_length > 0) {
      if (column + piece_length > kIcsLineOctets) {
        out->Put(fold, fold_length);
        column = 1;
      }
      out->Put(piece, piece_length);
      column = static_cast<WORD>(column + piece_length);
    }
    i += len;
  }
}

// Output sets whose ASCII characters are their ASCII bytes.
bool AsciiBasedSet(WORD id) {
  return id == CSET_UTF8 || id == CSET_ASCII || (id >= CSET_ISO_8859_1 && id <= 40) ||
         (id >= 80 && id <= 85);
}

}  // namespace

STATUS TranslateOutputBuffer(XMLProperties* props) {
  if (!Usable(props)) return 0;
  sink::TakeTail(props);
  if (props->sink.deferred != 0) {
    props->sink.deferred |= sink::kDeferTranslate;
    return 0;
  }
  const DWORD start = props->sink.output_done;
  const DWORD end = TextEnd(props);
  if (end <= start) return 0;
  const char* text = props->output_buffer + start;
  const DWORD n = end - start;
  const CSETINFO* info = props->output_charset;
  // A set that cannot be had leaves the text as it is, as does plain ASCII
  // for a set that writes ASCII as itself.
  if (info == nullptr || (AsciiBasedSet(CsetGetId(info)) && sink::PlainAscii(text, n))) return 0;
  char* scratch = sink::Scratch(props);
  DWORD got = 0;
  if (CsetTranslate(text, n, scratch, kScratchSize, CSET_FROM_LMBCS, info, &got) != NOERROR) {
    return 0;
  }
  if (got > 1 && scratch[got - 1] == '\0') --got;
  // A result near the end of the scratch may have been cut.
  if (got + 2 * sink::kMaxCharBytes >= kScratchSize || !CopyBack(props, start, scratch, got)) {
    props->sink.deferred |= sink::kDeferTranslate;
    props->output_length = end;
  }
  return 0;
}

STATUS WriteOutputBuffer(XMLProperties* props) {
  if (!Usable(props)) return 0;
  sink::TakeTail(props);
  if (props->sink.deferred != 0) {
    props->sink.deferred |= sink::kDeferEncode;
    return 0;
  }
  const DWORD format = props->output_format;
  if ((format & kOutputEncodedMask) == 0) return 0;
  const DWORD start = props->sink.output_done;
  const DWORD end = TextEnd(props);
  const auto* text = reinterpret_cast<const BYTE*>(props->output_buffer + start);
  const DWORD n = end > start ? end - start : 0;
  const CSETINFO* info = sink::MeasureSet(props);

  EncodeState st;
  st.quote_pending = props->quote_pending;
  std::memcpy(st.carry, props->sink.base64_carry, sizeof st.carry);
  st.carry_count = props->sink.base64_carry_count;

  char* scratch = sink::Scratch(props);
  Out out(scratch, kScratchSize);
  if (format & kOutputBase64) {
    std::string encoded = Base64Groups(&st, text, n);
    std::FILE* stream =
        props->sink.spill_file != nullptr ? props->sink.spill_file : props->output_file;
    if (props->mime_part_mode && stream != nullptr) {
      // Straight into the stream; the flush then only clears the buffer.
      const STATUS s = WriteBase64Lines(stream, encoded, sink::StreamLineEnd(props));
      if (s != 0 && props->sink.status == 0) props->sink.status = s;
      std::memcpy(props->sink.base64_carry, st.carry, sizeof st.carry);
      props->sink.base64_carry_count = st.carry_count;
      return 0;
    }
    out.Put(encoded.data(), static_cast<DWORD>(encoded.size()));
  } else if (format & kOutputQuotedPrintable) {
    EncodeQuotedPrintable(props, info, text, n, &out);
  } else if (format & kOutputFormulaLanguage) {
    EncodeFormula(info, text, n, &st, &out);
  } else if ((format & kOutputCsv) && props->collection != nullptr) {
    EncodeCsv(props, info, text, n, &st, &out);
  } else if (format & kOutputJson) {
    EncodeJson(props, info, text, n, start, &st, &out);
  } else if (format & kOutputIcs) {
    EncodeIcs(props, info, text, n, &st, &out);
  } else {
    return 0;
  }
  if (!out.ok() || !CopyBack(props, start, scratch, out.length())) {
    props->sink.deferred |= sink::kDeferEncode;
    props->output_length = end;
    return 0;
  }
  props->quote_pending = st.quote_pending;
  std::memcpy(props->sink.base64_carry, st.carry, sizeof st.carry);
  props->sink.base64_carry_count = st.carry_count;
  return 0;
}

}  // namespace qv
