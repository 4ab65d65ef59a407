// WriteTextAsHtml, FormatTextAsHtml and Utf8ToNumericEntity: document text
// as HTML-safe text, and computed text evaluated first.
#include "render/text_writers.h"

#include <bit>
#include <cstdio>
#include <cstring>

#include "LSXLsiSession.h"
#include "VexilRTItem.h"
#include "core/globals.h"
#include "core/status_codes.h"
#include "options/formula_text.h"
#include "options/text.h"
#include "platform/cset.h"
#include "platform/formula.h"
#include "platform/memory.h"
#include "platform/nsf.h"
#include "platform/status.h"
#include "platform/task.h"
#include "platform/timedate.h"
#include "render/byte_lanes.h"
#include "render/format_text.h"
#include "render/sink/sink.h"
#include "render/text_runs.h"

namespace qv {
namespace {

constexpr DWORD kFlushEvery = 100;             // characters between flush checks
constexpr DWORD kFormulaCopyLimit = kMessageBufferSize - 1;
constexpr DWORD kUtf8CharMax = 10;             // the UTF-8 of one character, first try
constexpr DWORD kUtf8StrictMax = 5;            // the same, strict second try
constexpr WORD kTimeTextSize = 81;             // TimeToText: 80 characters
constexpr WORD kTimePairTextSize = 164;        // TimePairToText: 163 characters
constexpr DWORD kListHeaderSize = 4;           // entry count and range count
constexpr DWORD kNumberSize = 8;
constexpr DWORD kContextThisValueBit = 0x40;   // not a document state
constexpr DWORD kEntityTextSize = 16;
constexpr DWORD kLastCodePoint = 0x10FFFF;

// The LMBCS of the euro sign and of the trade mark sign, which some sets
// cannot hold.
constexpr BYTE kLmbcsEuro[] = {0x14, 0x20, 0xAC};
constexpr BYTE kLmbcsTrade[] = {0x01, 'v'};

const CSETINFO* NativeSet(const XMLProperties* p) {
  if (p->session != nullptr && p->session->globals != nullptr &&
      p->session->globals->platformCharset != nullptr) {
    return p->session->globals->platformCharset;
  }
  return CsetGetNative();
}

const CSETINFO* Utf8Set(XMLProperties* p) {
  if (p->stream.utf8_charset == nullptr) CsetLoad(CSET_UTF8, &p->stream.utf8_charset);
  return p->stream.utf8_charset;
}

// The text at the main output cursor, appended to at its end.
class MainOut {
 public:
  explicit MainOut(XMLProperties* p) : p_(p) {
    if (p->output_buffer == nullptr || p->output_capacity < 2) {
      failed_ = true;
      return;
    }
    Resync();
  }
  // After a flush the text goes on behind what stayed in the buffer.
  void Resync() {
    const char* buf = p_->output_buffer;
    const char* c = p_->output_cursor;
    DWORD at = 0;
    if (c != nullptr && c >= buf && c < buf + p_->output_capacity) {
      at = static_cast<DWORD>(c - buf);
      // The writers leave the cursor on the text's closing NUL.
      if (*c == '\0') {
        pos_ = at;
        return;
      }
    }
    const void* nul = std::memchr(buf + at, '\0', p_->output_capacity - at);
    if (nul == nullptr) {
      Fail();
      return;
    }
    pos_ = static_cast<DWORD>(static_cast<const char*>(nul) - buf);
    p_->output_cursor = p_->output_buffer + pos_;
  }
  // Bytes that Put takes whole: fewer than this.
  DWORD Room() const { return failed_ ? 0 : p_->output_capacity - pos_; }
  void Put(const char* bytes, DWORD n) {
    if (failed_) return;
    if (n >= p_->output_capacity - pos_) {
      Fail();
      return;
    }
    std::memcpy(p_->output_buffer + pos_, bytes, n);
    pos_ += n;
    p_->output_buffer[pos_] = '\0';
    p_->output_cursor = p_->output_buffer + pos_;
  }
  bool failed() const { return failed_; }

 private:
  void Fail() {
    failed_ = true;
    sink::KeepFailure(p_, kStatusOutOfMemory);
  }
  XMLProperties* p_;
  DWORD pos_ = 0;
  bool failed_ = false;
};

// A caller's buffer of known size.
class BufferOut {
 public:
  BufferOut(char* out, size_t size) : out_(out), size_(size) {
    if (size_ == 0) failed_ = true;
    else out_[0] = '\0';
  }
  void Resync() {}
  DWORD Room() const { return failed_ ? 0 : static_cast<DWORD>(size_ - pos_); }
  void Put(const char* bytes, DWORD n) {
    if (failed_) return;
    if (n >= size_ - pos_) {
      failed_ = true;
      return;
    }
    std::memcpy(out_ + pos_, bytes, n);
    pos_ += n;
    out_[pos_] = '\0';
  }
  bool failed() const { return failed_; }

 private:
  char* out_;
  size_t size_;
  size_t pos_ = 0;
  bool failed_ = false;
};

struct Rules {
  bool drop_line_breaks = false;
  bool preserve_all_blanks = false;
  bool raw_ampersand = false;
  bool breaks_as_markup = false;
  bool crlf_as_references = false;
  bool flush_checks = false;
};

// Whether the byte is copied as it is: printable ASCII up to '}' apart from
// the markup characters, the blank when blanks are plain. One table per
// case, chosen once per text.
struct PlainBytes {
  bool of[256] = {};
  constexpr explicit PlainBytes(bool blanks_plain) {
    for (int b = 0x20; b <= 0x7D; ++b) {
      if (b == '"' || b == '&' || b == '<' || b == '>') continue;
      of[b] = b != ' ' || blanks_plain;
    }
  }
};
constexpr PlainBytes kPlainWithBlanks(true);
constexpr PlainBytes kPlainNoBlanks(false);

// Whether the byte at k joins a run of plain bytes: a plain byte, or with
// lone_blanks a blank that neither another blank nor the text's end follows.
bool JoinsRun(const BYTE* t, DWORD k, DWORD n, const bool* plain, bool lone_blanks) {
  const BYTE c = t[k];
  return plain[c] || (c == ' ' && lone_blanks && k + 1 < n && t[k + 1] != ' ');
}

#if defined(__SSE2__)
// The lanes of the sixteen bytes v where a run stops, as JoinsRun tells it
// lane by lane; next holds the byte after each (a blank's neighbour).
inline __m128i RunStops(__m128i v, __m128i next, bool blanks_plain, bool lone_blanks) {
  __m128i stop = BytesOutside(v, 0x20, 0x7D);
  stop = _mm_or_si128(stop, BytesEqual(v, '"'));
  stop = _mm_or_si128(stop, BytesEqual(v, '&'));
  stop = _mm_or_si128(stop, BytesEqual(v, '<'));
  stop = _mm_or_si128(stop, BytesEqual(v, '>'));
  if (!blanks_plain) {
    __m128i blanks = BytesEqual(v, ' ');
    if (lone_blanks) blanks = _mm_and_si128(blanks, BytesEqual(next, ' '));
    stop = _mm_or_si128(stop, blanks);
  }
  return stop;
}
#endif

// The end of the run of bytes from `from` on that JoinsRun takes, at most
// up to limit (limit <= n).
DWORD RunEnd(const BYTE* t, DWORD from, DWORD limit, DWORD n, const bool* plain, bool blanks_plain,
             bool lone_blanks) {
  DWORD k = from;
#if defined(__SSE2__)
  // Sixteen bytes at a time while a seventeenth follows them in the text (a
  // blank's neighbour).
  while (limit - k >= 16 && n - k >= 17) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t + k));
    const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t + k + 1));
    const unsigned found =
        static_cast<unsigned>(_mm_movemask_epi8(RunStops(v, next, blanks_plain, lone_blanks)));
    if (found != 0) return k + static_cast<DWORD>(std::countr_zero(found));
    k += 16;
  }
  // The fewer than sixteen (or, at the text's end, sixteen) bytes left before
  // limit: the sixteen bytes of the text that end at limit, the lanes before
  // k left out. A blank in the text's last byte has no neighbour and stops
  // the run (it takes a blank for its neighbour here).
  if (k < limit && limit >= 16) {
    const DWORD base = limit - 16;
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t + base));
    const __m128i next =
        limit < n ? _mm_loadu_si128(reinterpret_cast<const __m128i*>(t + base + 1))
                  : _mm_or_si128(_mm_srli_si128(v, 1), _mm_slli_si128(_mm_cvtsi32_si128(' '), 15));
    const unsigned found =
        static_cast<unsigned>(_mm_movemask_epi8(RunStops(v, next, blanks_plain, lone_blanks))) &
        (0xFFFFu << (k - base));
    return found != 0 ? base + static_cast<DWORD>(std::countr_zero(found)) : limit;
  }
#else
  (void)blanks_plain;
#endif
  while (k < limit && JoinsRun(t, k, n, plain, lone_blanks)) ++k;
  return k;
}

// Where a run that does not fit is cut: behind the last whole word or lone
// blank that fits in room (a blank and the words beside it are pieces of
// their own, so the text stops where it stopped when each went in alone).
DWORD FittingPieces(const BYTE* t, DWORD n, DWORD room) {
  DWORD keep = room > 0 ? room - 1 : 0;
  if (keep >= n) return n;
  while (keep > 0 && t[keep - 1] != ' ' && t[keep] != ' ') --keep;
  return keep;
}

template <class Out>
void PutText(Out& out, const char* text) { out.Put(text, static_cast<DWORD>(std::strlen(text))); }

template <class Out>
void PutEntity(Out& out, const char* name) {
  char e[kEntityTextSize + 4];
  const int n = FormatText(e, sizeof e, "&%s;", name);
  if (n > 0 && static_cast<size_t>(n) < sizeof e) out.Put(e, static_cast<DWORD>(n));
}

// A character that does not translate (damaged LMBCS, such as a group
// byte followed by a NUL): the replacement character in UTF-8 output, else
// "?". Never its bytes: a NUL among them would end the text in the buffer.
template <class Out>
void PutReplacement(XMLProperties* p, Out& out, bool translated_later) {
  if (p->output_charset_id == CSET_UTF8 && !translated_later) {
    PutText(out, "\xEF\xBF\xBD");
  } else {
    PutText(out, "?");
  }
}

}  // namespace

void LogDamagedText(XMLProperties* p, const RTRecordNode* record) {
  // Once a record, however many pieces its text is written in.
  if (record != nullptr && record == p->stream.damaged_text_logged) return;
  p->stream.damaged_text_logged = record;
  TaskLogMessage("Render: damaged characters of the text of record %lu replaced, the rest kept", 0,
                 static_cast<unsigned long>(record != nullptr ? record->recordNumber : 0));
}

DWORD LmbcsWithoutNul(const BYTE* c, DWORD len, char* out) {
  constexpr DWORD kOut = 8;
  char u8[kUtf8CharMax + 1];
  const DWORD got = CsetTranslateMode(CSET_MODE_LMBCS_TO_NATIVE, c, len, u8, kUtf8CharMax);
  if (got == 0) return 0;
  char l[kOut + 1];
  const DWORD n = CsetTranslateMode(CSET_MODE_NATIVE_TO_LMBCS, u8, got, l, kOut);
  if (n == 0 || std::memchr(l, 0, n) != nullptr) return 0;
  std::memcpy(out, l, n);
  return n;
}

namespace {

// A character no entity names: its UTF-8 or a numeric reference. False
// when it was damaged and replaced.
template <class Out>
bool PutUnnamed(XMLProperties* p, Out& out, const BYTE* c, DWORD len) {
  const bool utf8_out = p->output_charset_id == CSET_UTF8;
  // The sink translates the whole output from LMBCS: the character keeps its
  // LMBCS bytes so that it is translated once.
  const bool translated_later = RenderOptionOn(p, ropt::Translation) && p->output_charset != nullptr;
  const CSETINFO* utf8 = Utf8Set(p);
  char u8[kUtf8CharMax];
  DWORD got = 0;
  bool ok = utf8 != nullptr &&
            CsetTranslate(c, len, u8, kUtf8CharMax, CSET_FROM_LMBCS, utf8, &got) == NOERROR &&
            got > 0 && !(got == 1 && u8[0] == '?');
  if (!ok && utf8 != nullptr) {
    ok = CsetTranslate(c, len, u8, kUtf8StrictMax, CSET_FROM_LMBCS_STRICT, utf8, &got) ==
             NOERROR &&
         got > 0;
  }
  // A character of several bytes that comes out as a control character
  // (a NUL above all) was damaged.
  if (ok && len > 1 && static_cast<BYTE>(u8[0]) < 0x20) {
    PutReplacement(p, out, translated_later);
    return false;
  }
  if (ok) {
    if (!utf8_out) {
      char e[kEntityTextSize];
      Utf8ToNumericEntity(reinterpret_cast<const BYTE*>(u8), got, e);
      PutText(out, e);
    } else if (translated_later && std::memchr(c, 0, len) == nullptr) {
      out.Put(reinterpret_cast<const char*>(c), len);
    } else if (translated_later) {
      char l[8];
      const DWORD n = LmbcsWithoutNul(c, len, l);
      if (n == 0) {
        PutReplacement(p, out, translated_later);
        return false;
      }
      out.Put(l, n);
    } else {
      out.Put(u8, got);
    }
    return true;
  }
  // An EPUB page is XML: it knows no named reference beyond the five of XML.
  const bool xml_page = RenderOptionOn(p, ropt::EPubPage);
  if (len == sizeof kLmbcsEuro && std::memcmp(c, kLmbcsEuro, len) == 0) {
    PutText(out, xml_page ? "&#8364;" : "&euro;");
  } else if (len == sizeof kLmbcsTrade && std::memcmp(c, kLmbcsTrade, len) == 0 &&
             !RenderOptionOn(p, ropt::ExtendedSpecialCharacters)) {
    PutText(out, xml_page ? "&#8482;" : "&trade;");
  } else if (translated_later && std::memchr(c, 0, len) == nullptr) {
    // The sink's translation of the whole output meets the bytes.
    out.Put(reinterpret_cast<const char*>(c), len);
  } else {
    PutReplacement(p, out, translated_later);
    return false;
  }
  return true;
}

template <class Out>
void Convert(XMLProperties* p, const BYTE* t, DWORD n, const Rules& r, Out& out) {
  const CSETINFO* native = NativeSet(p);
  const bool xml_entities = RenderOptionOn(p, ropt::UseXMLEntities);
  const bool utf8_out = p->output_charset_id == CSET_UTF8;
  const bool preserve_spaces = RenderOptionOn(p, ropt::PreserveSpaces);
  const bool blanks_plain = r.raw_ampersand || (!r.preserve_all_blanks && !preserve_spaces);
  const char* nbsp = p->nbsp_text != nullptr ? p->nbsp_text : "&nbsp;";
  // Measured when a tab or a kept blank first needs it.
  DWORD nbsp_len = 0;
  bool nbsp_measured = false;
  const auto nbsp_length = [&] {
    if (!nbsp_measured) {
      nbsp_len = static_cast<DWORD>(std::strlen(nbsp));
      nbsp_measured = true;
    }
    return nbsp_len;
  };
  // Runs of plain bytes are copied whole (a symbol font maps every byte).
  const bool* plain = p->stream.symbol_table != 0 ? nullptr
                      : blanks_plain             ? kPlainWithBlanks.of
                                                 : kPlainNoBlanks.of;
  // Kept blanks: a lone blank inside the text is still written as a blank,
  // so it joins the run; a blank beside another or at the text's end is not.
  const bool lone_blanks_plain = !blanks_plain && !r.preserve_all_blanks;
  // Characters until the next flush check: one at the start, then one every
  // kFlushEvery characters.
  DWORD until_check = 0;
  bool damaged = false;
  for (DWORD i = 0; i < n && !out.failed();) {
    if (r.flush_checks && until_check == 0) {
      FlushOutputWhenDue(p);
      out.Resync();
      until_check = kFlushEvery;
    }
    const BYTE b = t[i];
    if (plain != nullptr && JoinsRun(t, i, n, plain, lone_blanks_plain)) {
      const DWORD limit = r.flush_checks && until_check < n - i ? i + until_check : n;
      const DWORD end = RunEnd(t, i + 1, limit, n, plain, blanks_plain, lone_blanks_plain);
      DWORD run = end - i;
      if (lone_blanks_plain && run >= out.Room()) {
        const DWORD keep = FittingPieces(t + i, run, out.Room());
        out.Put(reinterpret_cast<const char*>(t + i), keep);
        i += keep;
        run -= keep;
      }
      out.Put(reinterpret_cast<const char*>(t + i), run);
      until_check -= run;
      i = end;
      continue;
    }
    --until_check;
    DWORD len = 1;
    if (b < 0x20 || b > 0x7D) {
      DWORD measured = 0;
      if (CsetBytesForChars(native, t + i, 1, &measured, n - i) == NOERROR && measured > 1 &&
          measured <= kMaxLmbcsChar) {
        len = measured;
      }
    }
    if (len == 1 && p->stream.symbol_table != 0) {
      if (const char* e = SymbolCharToEntity(b, p->stream.symbol_table, xml_entities ? 0 : 1)) {
        PutEntity(out, e);
        ++i;
        continue;
      }
    }
    if (len > 1 || b >= 0x80) {
      if (!(xml_entities && utf8_out)) {
        char numeric[kEntityTextSize] = {};
        const char* name = EntityNameForLMBCS(t + i, static_cast<WORD>(len), numeric);
        if (xml_entities && numeric[0] != '\0') {
          PutEntity(out, numeric);
          i += len;
          continue;
        }
        if (name != nullptr) {
          PutEntity(out, name);
          i += len;
          continue;
        }
      }
      if (!PutUnnamed(p, out, t + i, len)) damaged = true;
      i += len;
      continue;
    }
    switch (b) {
      case '\t':
        if (p->tab_spaces == 0) {
          out.Put(" ", 1);
        } else {
          for (WORD k = 0; k < p->tab_spaces; ++k) out.Put(nbsp, nbsp_length());
        }
        ++i;
        break;
      case '\r':
      case '\n':
      case '\0':  // the line separator of Notes text
        ++i;
        if (r.drop_line_breaks) break;
        if (r.crlf_as_references || r.breaks_as_markup) {
          PutText(out, r.crlf_as_references ? "&#13;&#10;" : "<br />");
          if (i < n && (t[i] == '\r' || t[i] == '\n')) ++i;
        } else if (b == '\0' || (b == '\r' && (i >= n || t[i] != '\n'))) {
          // A CR without its LF would stand in the output as a bare CR: it
          // is a line break like the NUL.
          out.Put("\n", 1);
        } else {
          out.Put(reinterpret_cast<const char*>(&b), 1);
        }
        break;
      case ' ':
        if (r.raw_ampersand) {
          out.Put(" ", 1);
          ++i;
        } else if (r.preserve_all_blanks || (preserve_spaces && (i + 1 == n || t[i + 1] == ' '))) {
          while (i < n && t[i] == ' ') {
            out.Put(nbsp, nbsp_length());
            ++i;
          }
        } else {
          out.Put(" ", 1);
          ++i;
        }
        break;
      case '"':
        PutText(out, "&quot;");
        ++i;
        break;
      case '&':
        PutText(out, r.raw_ampersand ? "&" : "&amp;");
        ++i;
        break;
      case '<':
        PutText(out, "&lt;");
        ++i;
        break;
      case '>':
        PutText(out, "&gt;");
        ++i;
        break;
      default:
        if (b < 0x20) {
          // A group byte whose character the text cuts off: copied, it
          // would join the markup that follows into one character.
          PutReplacement(p, out,
                         RenderOptionOn(p, ropt::Translation) && p->output_charset != nullptr);
          damaged = true;
        } else {
          out.Put(reinterpret_cast<const char*>(&b), 1);
        }
        ++i;
    }
  }
  if (damaged) {
    LogDamagedText(p, static_cast<const RTRecordNode*>(
                          p->stream.text_record != nullptr ? p->stream.text_record
                                                           : p->current_node));
  }
}

// The note a formula of the rendered item is evaluated on.
NOTEHANDLE FormulaNote(const XMLProperties* p) {
  if (p->item == nullptr) return NULLHANDLE;
  return p->item->evaluationNoteHandle != 0 ? p->item->evaluationNoteHandle : p->item->noteHandle;
}

// Writes the result value (its type word first) as text into out (capacity
// bytes with its NUL); returns its length.
DWORD ResultText(const BYTE* value, DWORD length, char* out, DWORD capacity) {
  out[0] = '\0';
  if (length < sizeof(WORD)) return 0;
  WORD type;
  std::memcpy(&type, value, sizeof type);
  const BYTE* v = value + sizeof(WORD);
  const DWORD vlen = length - sizeof(WORD);
  DWORD used = 0;
  auto put = [&](const char* text, DWORD n) {
    if (n >= capacity - used) n = capacity - 1 - used;
    std::memcpy(out + used, text, n);
    used += n;
    out[used] = '\0';
  };
  char work[kTimePairTextSize];
  switch (type) {
    case TYPE_NUMBER:
    case TYPE_NUMBER_RANGE: {
      const BYTE* number = v;
      if (type == TYPE_NUMBER_RANGE) {
        WORD count = 0;
        if (vlen >= kListHeaderSize) std::memcpy(&count, v, sizeof count);
        if (count == 0 || vlen < kListHeaderSize + kNumberSize) break;
        number = v + kListHeaderSize;
      } else if (vlen < kNumberSize) {
        break;
      }
      double d;
      std::memcpy(&d, number, sizeof d);
      const int n = FormatText(work, sizeof work, "%g", d);
      if (n > 0) put(work, static_cast<DWORD>(n));
      break;
    }
    case TYPE_TIME: {
      if (vlen < sizeof(TIMEDATE)) break;
      TIMEDATE td;
      std::memcpy(&td, v, sizeof td);
      WORD n = 0;
      if (TimeToText(nullptr, nullptr, &td, work, kTimeTextSize, &n) == NOERROR) put(work, n);
      break;
    }
    case TYPE_TIME_RANGE: {
      if (vlen < kListHeaderSize) break;
      WORD singles = 0;
      WORD pairs = 0;
      std::memcpy(&singles, v, sizeof singles);
      std::memcpy(&pairs, v + 2, sizeof pairs);
      DWORD avail = vlen - kListHeaderSize;
      if (singles > avail / sizeof(TIMEDATE)) singles = static_cast<WORD>(avail / sizeof(TIMEDATE));
      avail -= singles * sizeof(TIMEDATE);
      if (pairs > avail / sizeof(TIMEDATE_PAIR)) pairs = static_cast<WORD>(avail / sizeof(TIMEDATE_PAIR));
      const BYTE* entry = v + kListHeaderSize;
      for (DWORD k = 0; k < DWORD{singles} + pairs; ++k) {
        WORD n = 0;
        STATUS s;
        if (k < singles) {
          TIMEDATE td;
          std::memcpy(&td, entry, sizeof td);
          entry += sizeof td;
          s = TimeToText(nullptr, nullptr, &td, work, kTimeTextSize, &n);
        } else {
          TIMEDATE_PAIR pair;
          std::memcpy(&pair, entry, sizeof pair);
          entry += sizeof pair;
          s = TimePairToText(nullptr, nullptr, &pair, work, kTimePairTextSize, &n);
        }
        if (k > 0) put(";", 1);
        if (s == NOERROR) put(work, n);
      }
      break;
    }
    case TYPE_TEXT:
      put(reinterpret_cast<const char*>(v), vlen);
      break;
    case TYPE_TEXT_LIST:
      JoinTextList(v, out, ";", capacity);
      used = static_cast<DWORD>(strnlen(out, capacity - 1));
      out[used] = '\0';
      break;
    default:
      break;
  }
  return used;
}

// Evaluates the compiled formula on the rendered item's note into the
// session's message buffer. False when it cannot be evaluated.
bool EvaluateFormula(XMLProperties* p, const char* formula, DWORD length, const char** text,
                     DWORD* text_length) {
  DHANDLE result = NULLHANDLE;
  WORD result_length = 0;
  if (!EvaluateCompiledFormula(p, formula, length, &result, &result_length)) return false;
  char* area = p->session->messageBuffer;
  const auto* value = static_cast<const BYTE*>(MemLock(result));
  *text_length = value != nullptr ? ResultText(value, result_length, area, kMessageBufferSize) : 0;
  MemUnlock(result);
  MemFree(result);
  *text = area;
  return true;
}

// A formula that cannot be evaluated is written as its own text when it can
// be had, else as it came.
bool FormulaSourceText(XMLProperties* p, const char* formula, DWORD length, const char** text,
                       DWORD* text_length) {
  LSXLsiSession* s = p->session;
  if (s == nullptr || length > 0xFFFF) return false;
  DHANDLE handle = NULLHANDLE;
  WORD n = 0;
  if (FormulaToText(formula, static_cast<WORD>(length), &handle, &n) != NOERROR ||
      handle == NULLHANDLE) {
    return false;
  }
  const DWORD keep = n < kFormulaCopyLimit ? n : kFormulaCopyLimit;
  std::memcpy(s->messageBuffer, MemLock(handle), keep);
  s->messageBuffer[keep] = '\0';
  MemUnlock(handle);
  MemFree(handle);
  *text = s->messageBuffer;
  *text_length = keep;
  return true;
}

void ResolveFormula(XMLProperties* p, const char** text, DWORD* length) {
  const char* formula = *text;
  const DWORD formula_length = *length;
  if (EvaluateFormula(p, formula, formula_length, text, length)) return;
  *text = formula;
  *length = formula_length;
  FormulaSourceText(p, formula, formula_length, text, length);
}

// The rules both writers share; drop-line-breaks is forced for JSON and
// CSV output of a collection.
Rules CommonRules(const XMLProperties* p, int drop_line_breaks, int preserve_all_blanks,
                  int breaks_as_markup, int crlf_as_references) {
  Rules r;
  r.drop_line_breaks = drop_line_breaks != 0 ||
                       ((p->output_format & (kOutputJson | kOutputCsv)) && p->collection != nullptr);
  r.preserve_all_blanks = preserve_all_blanks != 0;
  r.breaks_as_markup = breaks_as_markup != 0;
  r.crlf_as_references = crlf_as_references != 0;
  return r;
}

// Evaluates a formula text first when asked, then converts the text.
template <class Out>
void ConvertText(XMLProperties* p, const char* text, DWORD length, int formula, const Rules& r,
                 Out& out) {
  if (text == nullptr || out.failed()) return;
  if (formula) ResolveFormula(p, &text, &length);
  Convert(p, reinterpret_cast<const BYTE*>(text), length, r, out);
}

}  // namespace

bool EvaluateFormulaResult(XMLProperties* props, const char* formula, DWORD length,
                           const char** text, DWORD* text_length) {
  return EvaluateFormula(props, formula, length, text, text_length);
}

void ResolveFormulaText(XMLProperties* props, const char** text, DWORD* length) {
  if (props == nullptr || text == nullptr || *text == nullptr || length == nullptr) return;
  ResolveFormula(props, text, length);
}

char* WriteTextAsHtml(XMLProperties* props, const char* text, DWORD length, int drop_line_breaks,
                      int preserve_all_blanks, int formula, int breaks_as_markup,
                      int crlf_as_references) {
  if (props == nullptr) return nullptr;
  MainOut out(props);
  Rules r = CommonRules(props, drop_line_breaks, preserve_all_blanks, breaks_as_markup,
                        crlf_as_references);
  r.flush_checks = true;
  ConvertText(props, text, length, formula, r, out);
  if (props->stream.auto_link_start != nullptr) CloseAutoLink(props);
  return props->output_cursor;
}

void FormatTextAsHtml(XMLProperties* props, const char* text, DWORD length, char* output,
                      size_t output_size, int drop_line_breaks, int preserve_all_blanks,
                      int formula, int raw_ampersand, int flush_check, int breaks_as_markup,
                      int crlf_as_references) {
  if (props == nullptr || output == nullptr) return;
  BufferOut out(output, output_size);
  Rules r = CommonRules(props, drop_line_breaks, preserve_all_blanks, breaks_as_markup,
                        crlf_as_references);
  r.raw_ampersand = raw_ampersand != 0;
  r.flush_checks = flush_check != 0;
  ConvertText(props, text, length, formula, r, out);
  if (flush_check && props->stream.auto_link_start != nullptr) CloseAutoLink(props);
}

char* Utf8ToNumericEntity(const BYTE* utf8, DWORD available, char* output) {
  static constexpr DWORD kOffsets[] = {0, 0x3080, 0xE2080, 0x3C82080};
  const BYTE lead = available > 0 && utf8 != nullptr ? utf8[0] : 0;
  int trailing = lead < 0xC0 ? 0 : lead < 0xE0 ? 1 : lead < 0xF0 ? 2 : lead < 0xF8 ? 3 : -1;
  if (trailing < 0 || available == 0 || static_cast<DWORD>(trailing) + 1 > available) {
    output[0] = '?';
    output[1] = '\0';
    return output + 1;
  }
  DWORD code = 0;
  for (int k = 0; k <= trailing; ++k) code = (code << 6) + utf8[k];
  code -= kOffsets[trailing];
  if (code < 32 || code > kLastCodePoint) {
    output[0] = '?';
    output[1] = '\0';
    return output + 1;
  }
  const int n = std::sprintf(output, "&#%lu;", static_cast<unsigned long>(code));
  return output + n;
}

bool EvaluateCompiledFormula(XMLProperties* p, const char* formula, DWORD length,
                             DHANDLE* result, WORD* result_length) {
  *result = NULLHANDLE;
  *result_length = 0;
  LSXLsiSession* s = p != nullptr ? p->session : nullptr;
  if (s == nullptr || formula == nullptr) return false;
  char* area = s->messageBuffer;
  const DWORD n = length < kFormulaCopyLimit ? length : kFormulaCopyLimit;
  std::memmove(area, formula, n);
  area[n] = '\0';
  WORD compiled_length = static_cast<WORD>(n > 0xFFFF ? 0xFFFF : n);
  if ((p->formula_true & ~kContextThisValueBit) != 0) {
    const char* name = p->item != nullptr && p->item->itemName != nullptr ? p->item->itemName : "";
    compiled_length = SimplifyContextFormula(name, p->formula_true, 0, area, compiled_length,
                                             kMessageBufferSize);
  }
  DHANDLE compute = NULLHANDLE;
  if (ComputeStart(0, area, &compute) != NOERROR) return false;
  const STATUS st =
      ComputeEvaluate(compute, FormulaNote(p), result, result_length, nullptr, nullptr, nullptr);
  ComputeStop(compute);
  if (st != NOERROR || *result == NULLHANDLE) {
    if (*result != NULLHANDLE) MemFree(*result);
    *result = NULLHANDLE;
    return false;
  }
  return true;
}

}  // namespace qv
