// The sink's line cutter. With the defaults an HTML text is cut at blanks,
// tag boundaries and entity ends into lines of at most line_width bytes
// ended by CR LF; a run of twice the width without any break point is cut at
// the width without a line end; quoted-printable text gets lines of at most
// 72 characters and a soft line break "=" wherever a line is cut, the last
// line of each flush too, so that the next flush continues it; other text
// flushed in the middle of a render keeps its last line for the next flush.
// A line end the cutter puts into the text never falls inside an entity or a
// character, nor (in HTML that is neither quoted-printable nor base64) inside
// a quoted attribute value: such a value (a data: URL, say) is cut before
// its attribute or written whole.
#include <algorithm>
#include <bit>
#include <cstring>

#include "render/sink/sink_internal.h"

namespace qv::sink {
namespace {

constexpr long kNone = -1;
constexpr DWORD kSearchSlack = 1000;   // a line is looked at up to width + this
constexpr DWORD kBrWindowSlack = 100;  // past width + this a tag before "<br" may end a line
constexpr DWORD kShortLineMin = 65;    // MIME lines below half the width from here are
constexpr DWORD kShortLineBlank = 7;   // moved to a blank at least this far in
constexpr DWORD kWideLine = 70;        // or cut at the width when it is at least this
constexpr DWORD kLineSlack = 16;       // bytes a line can gain at its end
constexpr DWORD kEntityMax = 32;       // longest entity ("&" to ";") a cut steps back over
// Bytes past the end of its scan that the cut of a line may look at ("<br"
// after a tag, the rest of an entity).
constexpr DWORD kCutLookahead = kEntityMax + 3;
// Bytes past a byte that the scan looks at to judge it (the "<br" after a
// ">").
constexpr DWORD kScanLookahead = 3;
// The longest start of an open line whose scan is kept for the next flush.
constexpr DWORD kOpenLineKept = 1024;
// The scan of an open line is kept from a place at most this far before the
// end of the text (or of the part that is kept).
constexpr DWORD kKeepWindow = 64;

// What the scan of one line found.
struct Scan {
  long candidate = kNone;  // last byte of the line when cut there
  long blank = kNone;      // last blank seen
  long tag_end = kNone;    // a tag boundary
  bool hard_stop = false;  // a line feed ended the line
  bool wide = false;       // a byte that may belong to a multi-byte character was seen
  bool near_end = false;   // the cut may depend on where the text ends
  DWORD scanned_to = 0;    // the bytes before this one were looked at
};

// Where the scan of a line stands before one of its bytes: what the bytes
// before it found, as offsets from the start of the line.
struct ScanPoint {
  DWORD at = 0;  // the next byte to look at
  long candidate = kNone;
  long blank = kNone;
  long tag_end = kNone;
  bool wide = false;
  bool in_tag = false;    // inside a tag the line opened
  bool closing = false;   // ... a closing tag
  bool tag = false;       // inside a tag, as HTML reads (values kept whole)
  BYTE quote = 0;         // inside an attribute value quoted so
};

// The scan of the line a flush in the middle of a render left open, kept
// for the next flush, which cuts that line again with the text that
// followed: the scan goes on from where it stood instead of walking the
// line from its start once more. The scan of a line depends only on the
// line's bytes (and the few after a byte it judges), the width, how the
// line begins (inside a tag or value, at the start of the text) and the
// kind of text, so the kept scan is taken up only when all of
// these are what they were, its bytes compared; whichever render left it,
// the line is scanned as it would be from its start.
struct OpenLine {
  bool kept = false;
  DWORD width = 0;
  bool values = false;
  bool qp = false;
  bool tag = false;
  BYTE quote = 0;
  bool follows_text = false;
  DWORD length = 0;  // bytes of the line the scan looked at
  ScanPoint point;
  BYTE bytes[kOpenLineKept] = {};
};
thread_local OpenLine t_open_line;

// Bytes that may appear between the "&" and the ";" of an entity.
bool EntityByte(BYTE b) {
  return (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') || b == '#';
}
// Bytes that are characters of their own in every set the sink writes.
constexpr bool SingleByte(BYTE b) {
  return (b >= 0x20 && b < 0x7F) || b == '\t' || b == '\r' || b == '\n' || b == 0;
}

// What the line scan has to look at in a byte: the bytes that may make or
// move a cut, and those that may belong to a multi-byte character. Runs of
// bytes that are neither are stepped over in one go.
enum : BYTE { kCutByte = 1, kWideByte = 2 };
struct ByteClasses {
  BYTE of[256] = {};
  constexpr ByteClasses() {
    for (int b = 0; b < 256; ++b) {
      if (!SingleByte(static_cast<BYTE>(b))) of[b] = kWideByte;
    }
    for (BYTE b : {'\n', '\0', ' ', '<', '/', '>', ';', '"', '\''}) of[b] = kCutByte;
  }
};
constexpr ByteClasses kClasses;

class Cutter {
 public:
  Cutter(const XMLProperties* p, const char* text, DWORD length, LinePut* put)
      : t_(reinterpret_cast<const BYTE*>(text)), L_(length), put_(put) {
    // Text an earlier flush left open goes on a line before it.
    continues_ = p->sink.output_open > 0;
    W_ = p->line_width;
    H_ = W_ / 2;
    qp_ = (p->output_format & kOutputQuotedPrintable) != 0;
    mime_or_qp_ = qp_ || p->mime_part_mode != 0;
    base64_ = (p->output_format & kOutputBase64) != 0 && !qp_;
    line_end_ = StreamLineEnd(p);
    crlf_part_ = mime_or_qp_ && !qp_ && !base64_ && std::strcmp(line_end_, "\r\n") == 0;
    crlf_option_ = RenderOptionOn(p, ropt::AddNewlinesCRLF);
    nl_option_ = !crlf_option_ && RenderOptionOn(p, ropt::AddNewlinesNL);
    utf8_ = p->output_charset_id == CSET_UTF8;
    charset_ = MeasureSet(p);
    values_ = p->markup_kind != kMarkupPlain && !qp_ && !base64_;
    tag_ = values_ && p->sink.wrap_in_tag;
    quote_ = values_ ? p->sink.wrap_quote : 0;
  }

  // Quoted-printable lines already continue across flushes (a soft break);
  // base64 lines may end anywhere.
  void KeepOpen() { keep_open_ = !qp_ && !base64_; }
  // Where the text left open starts (the text's length when none is).
  DWORD open_from() const { return open_from_; }
  // Whether the text left open (or what follows the text) begins inside a
  // tag, and inside a value quoted so.
  bool in_tag() const { return tag_; }
  BYTE quote() const { return quote_; }

  bool Run(DWORD start) {
    DWORD S = start;
    open_from_ = L_;
    bool sentinel_taken = false;
    while (S < L_) {
      bool first_case = false;
      // The line a flush leaves open is the last one: only a line whose scan
      // may reach the end of the text keeps where its scan stood.
      const bool may_stay_open =
          keep_open_ && S + std::min<DWORD>(2 * W_, W_ + kSearchSlack) + kCutLookahead >= L_;
      const ScanPoint* resume = S == start ? KeptScan(S) : nullptr;
      ScanPoint kept;
      Scan sc;
      // (A line cut at its blank lies well before the end of the text: it
      // does not stay open, and its scan is not kept.)
      if (!BlankCut(S, &sc)) {
        sc = ScanLine(S, resume, may_stay_open ? &kept : nullptr);
      }
      // The last line of a flush in the middle of the text would end where
      // the flush happens to fall (inside a word, say): it waits for the
      // text that follows.
      if (keep_open_ && sc.near_end) {
        open_from_ = S;
        KeepScan(S, kept);
        return true;
      }
      long n = LineLength(S, sc, &first_case);
      if (n < 1) n = 1;
      if (static_cast<DWORD>(n) > L_ + 1 - S) n = static_cast<long>(L_ + 1 - S);
      if (!qp_ && S + n < L_) n = KeepWhole(S, n, sc);
      // Inside a tag, and inside a value quoted so, as the bytes before
      // state_at leave them: the walk that places the cut outside values
      // hands on where it got to, so that no byte is walked twice.
      bool tag = tag_;
      BYTE quote = quote_;
      DWORD state_at = S;
      if (values_ && S + n < L_) n = OutsideValues(S, n, &first_case, &tag, &quote, &state_at);
      // CR LF is one line end: a cut between them would leave a bare CR
      // and a line of its own for the LF. The line takes the LF too (a
      // line end adds nothing to the line's width).
      bool hard_stop = sc.hard_stop;
      if (S + n < L_ && t_[S + n - 1] == '\r' && t_[S + n] == '\n') {
        ++n;
        hard_stop = true;
      }
      if (put_->Room() < static_cast<DWORD>(n) + kLineSlack && !put_->Deliver()) return false;
      if (!EmitLine(S, static_cast<DWORD>(n), first_case, hard_stop)) return false;
      if (S + n > L_) sentinel_taken = true;
      if (values_) {
        const DWORD to = std::min<DWORD>(S + static_cast<DWORD>(n), L_);
        if (state_at > to) {
          tag = tag_;
          quote = quote_;
          state_at = S;
        }
        Follow(state_at, to, &tag, &quote, nullptr);
        tag_ = tag;
        quote_ = quote;
      }
      S += static_cast<DWORD>(n);
    }
    // A quoted-printable flush always ends in a line end: the next flush
    // continues the line after a soft break.
    if (qp_ && !sentinel_taken && last_ != '\n' && last_ != 0 && S > start) {
      if (put_->Room() < kLineSlack && !put_->Deliver()) return false;
      if (!Emit("=", 1) || !Emit(line_end_, static_cast<DWORD>(std::strlen(line_end_)))) {
        return false;
      }
    }
    return true;
  }

 private:
  // A place where a byte opens or closes a tag or a value, and the state
  // that byte leaves.
  struct StateChange {
    DWORD at;
    bool tag;
    BYTE quote;
  };

#if defined(__SSE2__)
  // Searches the bytes from j sixteen at a time for the first one whose lane
  // marks(v, lf_or_nul) sets (lf_or_nul: the block's line feeds and NULs).
  // *found says whether one was; the place returned is that byte's, or where
  // fewer than sixteen bytes before hi remain for the caller's own loop.
  // *wide is set when a byte before the place returned may belong to a
  // multi-byte character.
  template <typename Marks>
  DWORD SearchBlocks(DWORD j, DWORD hi, Marks marks, bool* wide, bool* found) const {
    *found = false;
    for (; j + 16 <= hi; j += 16) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t_ + j));
      const __m128i lf_or_nul = _mm_or_si128(BytesEqual(v, '\n'), BytesEqual(v, '\0'));
      const unsigned ends = static_cast<unsigned>(_mm_movemask_epi8(marks(v, lf_or_nul)));
      // Bytes outside the ones SingleByte names.
      const __m128i single_controls = _mm_or_si128(
          lf_or_nul, _mm_or_si128(BytesEqual(v, '\t'), BytesEqual(v, '\r')));
      const unsigned wide_bits = static_cast<unsigned>(
          _mm_movemask_epi8(_mm_andnot_si128(single_controls, ControlOrHighBytes(v))));
      if (ends != 0) {
        const int k = std::countr_zero(ends);
        if ((wide_bits & ((1u << k) - 1)) != 0) *wide = true;
        *found = true;
        return j + static_cast<DWORD>(k);
      }
      if (wide_bits != 0) *wide = true;
    }
    return j;
  }
#endif

  // The first byte in [i, hi) that ends a value quoted with quote (the
  // quote, or a line feed or NUL, which cut inside a value too); hi when
  // there is none. *wide is set when a byte before it may belong to a
  // multi-byte character. Attribute values are long runs (style texts, URLs)
  // in which no other byte matters, so they are searched sixteen bytes at a
  // time.
  DWORD ValueEnd(DWORD i, DWORD hi, BYTE quote, bool* wide) const {
    DWORD j = i;
#if defined(__SSE2__)
    bool found = false;
    j = SearchBlocks(
        i, hi,
        [quote](__m128i v, __m128i lf_or_nul) {
          return _mm_or_si128(BytesEqual(v, static_cast<char>(quote)), lf_or_nul);
        },
        wide, &found);
    if (found) return j;
#endif
    for (; j < hi; ++j) {
      const BYTE b = t_[j];
      if (b == quote || b == '\n' || b == '\0') return j;
      if (kClasses.of[b] == kWideByte) *wide = true;
    }
    return hi;
  }

  // The first byte in [i, hi) that is a break point (hi when there is none);
  // *wide is set when a byte before it may belong to a multi-byte character.
  // Such runs are short (a word, a tag's name): the bytes are looked at
  // sixteen at a time, so that finding where a run ends costs no branch per
  // byte.
  DWORD RunEnd(DWORD i, DWORD hi, bool* wide) const {
    DWORD j = i;
#if defined(__SSE2__)
    bool found = false;
    j = SearchBlocks(
        i, hi,
        [](__m128i v, __m128i lf_or_nul) {
          return _mm_or_si128(
              _mm_or_si128(_mm_or_si128(BytesEqual(v, ' '), BytesEqual(v, '<')),
                           _mm_or_si128(BytesEqual(v, '>'), BytesEqual(v, '/'))),
              _mm_or_si128(_mm_or_si128(BytesEqual(v, ';'), BytesEqual(v, '"')),
                           _mm_or_si128(BytesEqual(v, '\''), lf_or_nul)));
        },
        wide, &found);
    if (found) return j;
#endif
    BYTE seen = 0;
    for (BYTE c; j < hi && ((c = kClasses.of[t_[j]]) & kCutByte) == 0; ++j) seen |= c;
    if (seen != 0) *wide = true;
    return j;
  }

  BYTE At(DWORD i) const { return i < L_ ? t_[i] : 0; }
  bool StartsBr(DWORD i) const {
    return i + 2 < L_ && t_[i] == '<' && (t_[i + 1] == 'b' || t_[i + 1] == 'B') &&
           (t_[i + 2] == 'r' || t_[i + 2] == 'R');
  }

  // Whether the line at S follows text: a line feed that begins it then
  // ends a line. (Nothing else of the scan looks before the line.)
  bool FollowsText(DWORD S) const { return S > 0 || continues_; }

  // The scan an earlier flush kept of the line at S, when the line begins
  // as it did and its bytes are the ones that scan looked at; else null.
  const ScanPoint* KeptScan(DWORD S) {
    const OpenLine& o = t_open_line;
    if (!o.kept || o.width != W_ || o.values != values_ || o.qp != qp_ || o.tag != tag_ ||
        o.quote != (values_ ? quote_ : 0) || o.length > L_ - S || o.follows_text != FollowsText(S) ||
        std::memcmp(t_ + S, o.bytes, o.length) != 0) {
      return nullptr;
    }
    taken_up_line_ = S;
    taken_up_length_ = o.length;
    return &o.point;
  }

  // Keeps the scan of the open line at S for the next flush.
  void KeepScan(DWORD S, const ScanPoint& point) const {
    OpenLine& o = t_open_line;
    o.kept = point.at > 0;
    if (!o.kept) return;
    o.width = W_;
    o.values = values_;
    o.qp = qp_;
    o.tag = tag_;
    o.quote = values_ ? quote_ : 0;
    o.follows_text = FollowsText(S);
    // The bytes of a line whose kept scan was taken up are the same as far
    // as that scan looked: only those past it are copied.
    const DWORD length = point.at + kScanLookahead;
    const DWORD same = S == taken_up_line_ ? std::min(taken_up_length_, length) : 0;
    std::memcpy(o.bytes + same, t_ + S + same, length - same);
    o.length = length;
    o.point = point;
  }

  // What the scan of a line holds while it walks the line's bytes.
  struct Walk {
    long candidate;
    long blank;
    long tag_end;
    bool wide;
    bool in_tag;
    bool closing;
    bool tag;
    BYTE quote;
    DWORD changes;          // change_count_
    DWORD changes_full_at;  // where the first change that found changes_ full lies
  };

  // The walk of ScanLine's loop over the bytes from *at, for the bytes of a
  // line that lie after its first byte, before the end of the search window
  // and more than three bytes before the end of the text (to): there every
  // break point counts and the bytes a cut byte is judged by are there to be
  // read, so no byte needs those checks. The walk's state lives in locals
  // (values kept whole or not is a constant of each copy) and each cut byte
  // does only what it does in the state the walk is in. The walk stops where
  // the loop would stand at the head of an iteration: at a line feed or NUL
  // (the loop takes those), at to or later, or where the scan ends (true;
  // *at is then where it ended). Runs of bytes that are no break point are
  // passed as the loop passes them, to the same place.
  template <bool kValues>
  bool WalkFast(DWORD S, DWORD* at, DWORD to, DWORD limit, DWORD scan_end, Walk* w) {
    const BYTE* const t = t_;
    StateChange* const changes = changes_;
    const DWORD width_last = S + W_ - 1;
    const DWORD ends_in_text = L_;
    long candidate = w->candidate;
    long blank = w->blank;
    long tag_end = w->tag_end;
    bool wide = w->wide;
    bool in_tag = w->in_tag;
    bool closing = w->closing;
    bool tag = w->tag;
    BYTE quote = w->quote;
    DWORD n_changes = w->changes;
    DWORD full_at = w->changes_full_at;
    DWORD i = *at;
    bool ended = false;
    const auto note_change = [&] {
      if (n_changes < kMaxChanges) {
        changes[n_changes++] = {i, tag, quote};
      } else if (full_at > ends_in_text) {
        full_at = i;
      }
    };
    // The '<' at i, and the '/' after it that makes a closing tag; true
    // when the scan ends there.
    const auto open_tag = [&] {
      if (kValues && !tag) {
        tag = true;
        note_change();
      }
      in_tag = true;
      candidate = static_cast<long>(i) - 1;
      if (t[i + 1] == '/' && i + 1 < to) {
        if (i >= width_last) {
          ended = true;
          return true;
        }
        ++i;
        closing = true;
      }
      return false;
    };
    for (;;) {
      if (kValues && quote != 0) {
        // Inside a value: to its closing quote in one search.
        DWORD hi = limit;
        if (candidate != kNone) hi = std::min(hi, std::max(i, width_last));
        if (hi <= i) break;
        bool value_wide = false;
        i = ValueEnd(i, hi, quote, &value_wide);
        wide |= value_wide;
        if (i >= to || i == hi || t[i] != quote) break;
        quote = 0;
        note_change();
      } else {
        if ((kClasses.of[t[i]] & kCutByte) == 0) {
          DWORD stop = scan_end;
          const bool cut_known = candidate != kNone;
          if (cut_known) stop = std::min(stop, std::max(i + 1, width_last + 1));
          const DWORD j = RunEnd(i, stop, &wide);
          if (cut_known && j == stop && j - 1 >= width_last) {
            i = j - 1;
            ended = true;
            break;
          }
          i = j;
          // Past to, or at the end of the scan, the loop goes on.
          if (i >= to) break;
        }
        const BYTE b = t[i];
        if (b == ' ') {
          blank = static_cast<long>(i);
          closing = false;
          if (!in_tag) {
            candidate = static_cast<long>(i) - 1;
            if (t[i - 1] == '>' || t[i + 1] == '<') tag_end = static_cast<long>(i);
          }
        } else if (b == '<') {
          if (open_tag()) break;
        } else if (b == '>') {
          if (kValues && tag) {
            tag = false;
            note_change();
          }
          in_tag = false;
          const bool br = t[i + 1] == '<' && (t[i + 2] | 0x20) == 'b' && (t[i + 3] | 0x20) == 'r';
          const DWORD d = i - S;
          if (!closing) {
            if (t[i + 1] == '<' && t[i + 2] != '/' && !br) tag_end = static_cast<long>(i);
          } else if (tag_end == kNone || d < W_) {
            tag_end = static_cast<long>(i);
          }
          if (!br || (candidate == kNone && d + 1 > W_ + kBrWindowSlack)) {
            candidate = static_cast<long>(i);
          }
          closing = false;
          // A tag that follows at once is opened here.
          if (t[i + 1] == '<' && i + 1 < to) {
            if (candidate != kNone && i >= width_last) {
              ended = true;
              break;
            }
            ++i;
            if (open_tag()) break;
          }
        } else if (b == ';') {
          candidate = static_cast<long>(i);
        } else if (b == '/') {
          if (t[i - 1] == '<') closing = true;
        } else if (b == '"' || b == '\'') {
          if (kValues && tag) {
            quote = b;
            note_change();
          }
        } else {
          break;  // a line feed or NUL
        }
      }
      if (i >= width_last && candidate != kNone) {
        ended = true;
        break;
      }
      if (++i >= to) break;
    }
    *at = i;
    *w = {candidate, blank, tag_end, wide, in_tag, closing, tag, quote, n_changes, full_at};
    return ended;
  }

  // The first byte in [k, end) of t that is c; end when there is none. The
  // bytes are looked at sixteen at a time: the sixteen bytes from any place
  // before end must lie inside the text.
  static DWORD FindByte(const BYTE* t, DWORD k, DWORD end, BYTE c) {
#if defined(__SSE2__)
    for (; k < end; k += 16) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t + k));
      const unsigned m = static_cast<unsigned>(_mm_movemask_epi8(BytesEqual(v, static_cast<char>(c))));
      if (m != 0) return std::min(end, k + static_cast<DWORD>(std::countr_zero(m)));
    }
    return end;
#else
    const void* at = std::memchr(t + k, c, end - k);
    return at != nullptr ? static_cast<DWORD>(static_cast<const BYTE*>(at) - t) : end;
#endif
  }

  // The last of the bytes [lo, end) that is a, b or c (kNone when none is).
  static long LastOf(const BYTE* t, DWORD lo, DWORD end, BYTE a, BYTE b, BYTE c) {
#if defined(__SSE2__)
    for (; end >= lo + 16; end -= 16) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t + end - 16));
      const unsigned m = static_cast<unsigned>(_mm_movemask_epi8(
          _mm_or_si128(BytesEqual(v, a), _mm_or_si128(BytesEqual(v, b), BytesEqual(v, c)))));
      if (m != 0) return static_cast<long>(end - 16) + 31 - std::countl_zero(m);
    }
#endif
    while (end > lo) {
      const BYTE x = t[--end];
      if (x == a || x == b || x == c) return end;
    }
    return kNone;
  }

  // FindByte for the bytes that end a tag's name or attribute: '>' and the
  // quotes.
  static DWORD FindTagEnd(const BYTE* t, DWORD k, DWORD end) {
#if defined(__SSE2__)
    for (; k < end; k += 16) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t + k));
      const unsigned m = static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(
          BytesEqual(v, '>'), _mm_or_si128(BytesEqual(v, '"'), BytesEqual(v, '\'')))));
      if (m != 0) return std::min(end, k + static_cast<DWORD>(std::countr_zero(m)));
    }
    return end;
#else
    for (; k < end; ++k) {
      if (t[k] == '>' || t[k] == '"' || t[k] == '\'') return k;
    }
    return end;
#endif
  }

  // Whether the bytes [from, end) hold no line feed or NUL; *wide is set
  // when one of them may belong to a multi-byte character. The sixteen
  // bytes from any place before end must lie inside the text.
  bool NoLineEnd(DWORD from, DWORD end, bool* wide) const {
    const BYTE* const t = t_;
    DWORD j = from;
#if defined(__SSE2__)
    const auto odd = [t](DWORD at) {
      return ControlOrHighBytes(_mm_loadu_si128(reinterpret_cast<const __m128i*>(t + at)));
    };
    // Mostly there is no control and no byte past ASCII text at all: four
    // blocks are tested with one branch.
    for (; j + 64 <= end; j += 64) {
      const __m128i any =
          _mm_or_si128(_mm_or_si128(odd(j), odd(j + 16)), _mm_or_si128(odd(j + 32), odd(j + 48)));
      if (_mm_movemask_epi8(any) != 0) break;
    }
    for (; j < end; j += 16) {
      unsigned found = static_cast<unsigned>(_mm_movemask_epi8(odd(j)));
      if (end - j < 16) found &= (1u << (end - j)) - 1;
      if (found == 0) continue;
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t + j));
      const __m128i lf_or_nul = _mm_or_si128(BytesEqual(v, '\n'), BytesEqual(v, '\0'));
      if ((found & static_cast<unsigned>(_mm_movemask_epi8(lf_or_nul))) != 0) return false;
      const unsigned single = static_cast<unsigned>(_mm_movemask_epi8(
          _mm_or_si128(lf_or_nul, _mm_or_si128(BytesEqual(v, '\t'), BytesEqual(v, '\r')))));
      if ((found & ~single) != 0) *wide = true;
    }
#else
    for (; j < end; ++j) {
      if (t[j] == '\n' || t[j] == '\0') return false;
      if (kClasses.of[t[j]] == kWideByte) *wide = true;
    }
#endif
    return true;
  }

  // Follows the tags and values of the bytes [k, end) of t from the state
  // tag and quote (a value open only inside a tag), writing down each change
  // of state as the scan does; returns how many there were. Outside a tag
  // only "<" changes the state, inside a tag ">" and a quote, inside a value
  // only its quote. (The walk keeps the state in where it stands, and the
  // stores of the changes, which may alias every byte, do not reach what it
  // reads.)
  static DWORD FollowChanges(const BYTE* t, DWORD k, DWORD end, bool tag, BYTE quote,
                             StateChange* changes) {
    DWORD count = 0;
    for (;;) {
      if (!tag) {
        const DWORD at = FindByte(t, k, end, '<');
        if (at == end) return count;
        changes[count++] = {at, true, 0};
        tag = true;
        k = at + 1;
      }
      // Inside a tag: to its end, or through a value to its closing quote.
      for (;;) {
        if (quote == 0) {
          const DWORD at = FindTagEnd(t, k, end);
          if (at == end) return count;
          k = at + 1;
          if (t[at] == '>') {
            changes[count++] = {at, false, 0};
            tag = false;
            break;
          }
          quote = t[at];
          changes[count++] = {at, true, quote};
        }
        const DWORD at = quote == '"' ? FindByte(t, k, end, '"') : FindByte(t, k, end, '\'');
        if (at == end) return count;
        quote = 0;
        changes[count++] = {at, true, 0};
        k = at + 1;
      }
    }
  }

  // What the scan of a line the quick cuts decide finds: its cut candidate,
  // last blank and tag boundary, with the bytes up to the width looked at;
  // such a line ends before the width, neither at a line feed nor near the
  // end of the text.
  static Scan QuickScan(long candidate, long blank, long tag_end, bool wide, DWORD last) {
    Scan sc;
    sc.candidate = candidate;
    sc.blank = blank;
    sc.tag_end = tag_end;
    sc.wide = wide;
    sc.scanned_to = last;
    return sc;
  }

  // The scan of a line whose cut is decided by its last blank: in HTML
  // whose line holds no line feed or NUL up to the width and lies well
  // before the end of the text, a blank outside attribute values in the
  // second half of the width makes the cut whatever the other break points
  // of the line are (a blank, or the tag that holds it, gives the scan a
  // cut candidate, so the scan runs to the width, and the line ends at its
  // last blank). Such a line is not walked break point by break point: the
  // tags and values of the line are followed from one to the next (the
  // state changes the scan would write down), and the last blank outside
  // values is searched for backwards. False (nothing to go by) for any other
  // line, which ScanLine then scans.
  bool BlankCut(DWORD S, Scan* sc) {
    if (!values_ || W_ < 8 || W_ > kMaxChanges) return false;
    const DWORD last = S + W_ - 1;  // the byte at the width
    if (last + kCutLookahead >= L_) return false;
    bool wide = false;
    if (!NoLineEnd(S, last + 1, &wide)) return false;
    // The state changes of the line, as the scan writes them down. (A value
    // is only ever open inside a tag.)
    if (quote_ != 0 && !tag_) return false;
    const BYTE* const t = t_;
    StateChange* const changes = changes_;
    const DWORD count = FollowChanges(t, S, last + 1, tag_, quote_, changes);
    change_count_ = count;
    changes_line_ = S;
    changes_to_ = last;
    // The last blank outside values, from the end of the line back to the
    // middle of the width: the bytes between two changes share one state.
    const DWORD from = S + H_ - 1;
    DWORD end = last + 1;
    for (DWORD c = count;; --c) {
      const DWORD begin = c == 0 ? S : changes[c - 1].at + 1;
      const BYTE in_value = c == 0 ? quote_ : changes[c - 1].quote;
      const DWORD lo = std::max(begin, from);
      if (in_value == 0 && end > lo) {
        const void* blank = memrchr(t + lo, ' ', end - lo);
        if (blank != nullptr) {
          const long at = static_cast<const BYTE*>(blank) - t;
          // The blank, or the tag the line opened around it, made a cut
          // candidate; where the last one lies does not matter for a cut at
          // the blank.
          *sc = QuickScan(at - 1, at, kNone, wide, last);
          return true;
        }
      }
      if (c == 0 || begin <= from) return TagCut(S, count, wide, sc);
      end = changes[c - 1].at;
    }
  }

  // A line with no blank outside values in the second half of the width (a
  // run of entities, a cell's long style value): its cut candidates there
  // are its ';' and '>' (a '>' before "<br" excepted) and the byte before
  // each '<', and the scan stops at the width with the last of them. With
  // no blank to go by, the line ends at its last tag boundary in the second
  // half (a closing tag's '>', or an opening tag's '>' that another opening
  // tag follows), or else at that candidate. Both are searched for
  // backwards, outside values. False (ScanLine decides) when the second half
  // has no candidate, or a tag's kind is not plain from the bytes before it.
  bool TagCut(DWORD S, DWORD count, bool wide, Scan* sc) const {
    const BYTE* const t = t_;
    const StateChange* const changes = changes_;
    const DWORD last = S + W_ - 1;
    const DWORD from = S + H_ - 1;
    long candidate = kNone;
    long tag_end = kNone;
    // Segment c holds the bytes from the change before it to the change that
    // ends it (a tag's '<' or '>' included), in one state.
    for (DWORD c = count;; --c) {
      const DWORD begin = c == 0 ? S : changes[c - 1].at + 1;
      const BYTE in_value = c == 0 ? quote_ : changes[c - 1].quote;
      const DWORD lo = std::max(begin, from);
      DWORD end = (c == count ? last : changes[c].at) + 1;
      while (in_value == 0 && end > lo) {
        const long q = candidate == kNone ? LastOf(t, lo, end, ';', '<', '>')
                                          : LastOf(t, lo, end, '>', '>', '>');
        if (q == kNone) break;
        end = static_cast<DWORD>(q);
        const BYTE b = t[q];
        if (b == '>') {
          if (candidate == kNone && !StartsBr(end + 1)) candidate = q;
          if (tag_end == kNone) {
            const int closing = Closing(S, end, c);
            if (closing < 0) return false;
            if (closing > 0 || (t[q + 1] == '<' && t[q + 2] != '/' && !StartsBr(end + 1))) {
              tag_end = q;
            }
          }
        } else {
          candidate = b == ';' ? q : q - 1;
        }
        if (candidate != kNone && tag_end != kNone) break;
      }
      if (candidate != kNone && tag_end != kNone) break;
      if (c == 0 || begin <= from) break;
    }
    if (candidate == kNone) return false;
    // No blank outside values lies in the second half: the last blank only
    // tells the cut that there is none there.
    *sc = QuickScan(candidate, kNone, tag_end, wide, last);
    return true;
  }

  // Whether the '>' at p (outside values, in segment c of the line's state
  // changes) ends a closing tag as the scan sees it: a "</" after the last
  // blank or '>' before it. -1 when a value lies in between.
  int Closing(DWORD S, DWORD p, DWORD c) const {
    const BYTE* const t = t_;
    const StateChange* const changes = changes_;
    DWORD end = p;
    for (;;) {
      const DWORD begin = c == 0 ? S : changes[c - 1].at + 1;
      while (end > begin) {
        const long q = LastOf(t, begin, end, ' ', '>', '/');
        if (q == kNone) break;
        if (t[q] != '/') return 0;
        if (q > static_cast<long>(S) && t[q - 1] == '<') return 1;
        end = static_cast<DWORD>(q);
      }
      if (c == 0) return 0;
      // A tag's '<' (text outside tags lies before it); a quote ends the walk.
      const BYTE b = t[begin - 1];
      if (b == '>') return 0;
      if (b != '<') return -1;
      end = begin - 1;
      --c;
    }
  }

  // Scans the line at S for its cut, from its start or from where an
  // earlier scan of the same bytes stood (resume). With keep, *keep is the
  // last place of the scan that the end of the text did not influence: the
  // bytes before it, and the few after each that judge it, lie inside the
  // text, so the scan of a longer text passes it the same way.
  Scan ScanLine(DWORD S, const ScanPoint* resume, ScanPoint* keep) {
    Scan sc;
    // The changes of the line are written down from its start; a scan taken
    // up in the middle leaves the line's tags and values to Follow.
    change_count_ = 0;
    changes_line_ = resume == nullptr && values_ ? S : kNoLine;
    changes_to_ = S;
    DWORD changes_full_at = L_ + 1;
    bool in_tag = false;
    bool closing = false;
    // Inside a quoted attribute value (its quote), and inside a tag, as the
    // text before the line leaves them: a value has no cut point.
    bool tag = tag_;
    BYTE quote = values_ ? quote_ : 0;
    // The scan never looks past twice the width, the search window or the text.
    const DWORD scan_end = std::min<DWORD>(L_, S + std::min<DWORD>(2 * W_, W_ + kSearchSlack));
    DWORD i = S;
    const auto absolute = [S](long offset) { return offset == kNone ? kNone : offset + S; };
    if (resume != nullptr) {
      i = S + resume->at;
      sc.candidate = absolute(resume->candidate);
      sc.blank = absolute(resume->blank);
      sc.tag_end = absolute(resume->tag_end);
      sc.wide = resume->wide;
      in_tag = resume->in_tag;
      closing = resume->closing;
      tag = resume->tag;
      quote = resume->quote;
    }
    // The place kept is the last one at or before keep_last (bytes before
    // it, and the few after each, lie inside the text and the part kept):
    // only places near it are written down, with positions in the text.
    ScanPoint at_keep;
    bool kept_here = false;
    DWORD keep_from = ~DWORD{0};
    DWORD keep_last = 0;
    if (keep != nullptr) {
      if (resume != nullptr) *keep = *resume;
      const DWORD keep_end = std::min<DWORD>(L_, S + kOpenLineKept);
      if (keep_end >= S + kScanLookahead) {
        keep_last = keep_end - kScanLookahead;
        keep_from = keep_end - std::min<DWORD>(keep_end - S, kKeepWindow);
      }
    }
    // Below limit a loop head has neither to write its place down nor to stop.
    const DWORD limit = std::min(scan_end, keep_from);
    // The byte at the width (where a known cut ends the scan), and the end of
    // the search window: bytes from there on make no cut candidate.
    const DWORD width_last = S + W_ - 1;
    const DWORD window_end = S + W_ + kSearchSlack - 1;
    // Below fast_to the bytes after the line's first are walked by WalkFast.
    const DWORD fast_to = std::min({limit, window_end, L_ > 3 ? L_ - 3 : DWORD{0}});
    for (;;) {
      if (i >= limit) {
        if (i >= keep_from && i <= keep_last) {
          at_keep = {i, sc.candidate, sc.blank, sc.tag_end, sc.wide, in_tag, closing, tag, quote};
          kept_here = true;
        }
        // scan_end is where twice the width, the search window or the text
        // ends, whichever comes first. (A cut candidate at the width has
        // ended the scan already, after the byte that made it.)
        if (i >= scan_end) break;
      }
      if (i > S && i < fast_to) {
        Walk w = {sc.candidate, sc.blank, sc.tag_end, sc.wide, in_tag, closing, tag, quote,
                  change_count_, changes_full_at};
        const bool ended = values_ ? WalkFast<true>(S, &i, fast_to, limit, scan_end, &w)
                                   : WalkFast<false>(S, &i, fast_to, limit, scan_end, &w);
        sc.candidate = w.candidate;
        sc.blank = w.blank;
        sc.tag_end = w.tag_end;
        sc.wide = w.wide;
        in_tag = w.in_tag;
        closing = w.closing;
        tag = w.tag;
        quote = w.quote;
        change_count_ = w.changes;
        changes_full_at = w.changes_full_at;
        if (ended) break;
        // The loop takes the byte WalkFast stopped at (from its head when
        // that lies at or past to).
        if (i >= fast_to) continue;
      }
      // Inside a quoted value only its end matters until the scan may stop
      // (at limit, or at the width once a cut is known): the bytes before
      // are passed in one search.
      if (quote != 0 && i < limit) {
        DWORD hi = limit;
        if (sc.candidate != kNone) hi = std::min(hi, std::max(i, S + W_ - 1));
        const DWORD j = hi > i ? ValueEnd(i, hi, quote, &sc.wide) : i;
        if (j != i) {
          i = j;
          continue;
        }
      }
      const DWORD d = i - S;
      if (kClasses.of[t_[i]] != kCutByte) {
        // A run of bytes that are no cut point: it only marks a multi-byte
        // character, and once a cut is known the line ends at the width.
        DWORD stop = scan_end;
        const bool cut_known = sc.candidate != kNone;
        if (cut_known) stop = std::min(stop, std::max(i + 1, width_last + 1));
        BYTE seen = 0;
        DWORD j = i;
        for (BYTE c; j < stop && ((c = kClasses.of[t_[j]]) & kCutByte) == 0; ++j) seen |= c;
        if (seen != 0) sc.wide = true;
        if (cut_known && j == stop && j - 1 >= width_last) {
          i = j - 1;
          break;
        }
        i = j;
        continue;
      }
      // Once a cut is known the scan ends at the width: a byte looked at
      // here then lies before it.
      const bool counts = i < window_end && i > S;
      bool stop_after = false;
      const BYTE b = t_[i];
      // Where a tag or a quoted value begins or ends, for a later flush to
      // keep the cut outside a value without walking the text again.
      const auto note_change = [&] {
        if (change_count_ < kMaxChanges) {
          changes_[change_count_++] = {i, tag, quote};
        } else if (changes_full_at > L_) {
          changes_full_at = i;
        }
      };
      // Inside a quoted value only its closing quote matters (and a line
      // feed or the end of the text, which cut as anywhere else).
      if (values_ && quote != 0 && b != '\n' && b != '\0') {
        if (b == quote) {
          quote = 0;
          note_change();
        }
      } else switch (b) {
        case '\n':
          if (i > 0 || continues_) {
            sc.candidate = sc.tag_end = i;
            if (W_ < 100 || d >= 4) {
              sc.hard_stop = true;
              stop_after = true;
            }
          }
          break;
        case '\0':
          if (qp_ && counts) sc.candidate = i;
          break;
        case ' ':
          sc.blank = i;
          closing = false;
          if (!in_tag && counts) {
            sc.candidate = static_cast<long>(i) - 1;
            if ((i > 0 && t_[i - 1] == '>') || At(i + 1) == '<' || i + 1 >= L_) sc.tag_end = i;
          }
          break;
        case '<':
          if (values_ && !tag) {
            tag = true;
            note_change();
          }
          if (i != S) {
            in_tag = true;
            if (counts) sc.candidate = static_cast<long>(i) - 1;
          }
          break;
        case '/':
          if (i > S && t_[i - 1] == '<') closing = true;
          break;
        case '>':
          if (values_ && tag) {
            tag = false;
            note_change();
          }
          in_tag = false;
          if (!closing) {
            // An opening tag directly followed by another opening tag.
            if (counts && At(i + 1) == '<' && At(i + 2) != '/' && !StartsBr(i + 1)) {
              sc.tag_end = i;
            }
          } else if (sc.tag_end == kNone || d < W_) {
            sc.tag_end = i;
          }
          if (counts) {
            if (!StartsBr(i + 1)) {
              sc.candidate = i;
            } else if (sc.candidate == kNone && d + 1 > W_ + kBrWindowSlack) {
              sc.candidate = i;
            }
          }
          closing = false;
          break;
        case ';':
          if (counts) sc.candidate = i;
          break;
        case '"':
        case '\'':
          if (values_ && tag) {
            quote = b;
            note_change();
          }
          break;
        default:
          break;
      }
      if (stop_after || (sc.candidate != kNone && i >= width_last)) break;
      ++i;
    }
    sc.scanned_to = i;
    changes_to_ = std::min(i, changes_full_at);
    if (kept_here) {
      const auto relative = [S](long at) { return at == kNone ? kNone : at - S; };
      *keep = at_keep;
      keep->at = at_keep.at - S;
      keep->candidate = relative(at_keep.candidate);
      keep->blank = relative(at_keep.blank);
      keep->tag_end = relative(at_keep.tag_end);
    }
    sc.near_end = i + kCutLookahead >= L_;
    // The scan reached the end of the text: the line takes the rest and the
    // NUL behind it, which stands for the end of the flush.
    if (i + 1 >= L_) sc.candidate = L_;
    return sc;
  }

  long FallbackLength(long S, long C) const {
    if (C > S) return C - S + 1;
    return W_ < 2 ? static_cast<long>(kWideLine) : static_cast<long>(W_) - 1;
  }

  long LineLength(DWORD start, const Scan& sc, bool* first_case) const {
    const long S = start;
    const long W = W_;
    const long H = H_;
    long C = sc.candidate;
    long n;
    if (C == kNone) {
      n = static_cast<long>(L_) - S;
      if (!(sc.blank != kNone && n > W)) {
        if (n > W) n = W;
        if (qp_) n = KeepEscape(start, n, true);
        *first_case = true;
        return n;
      }
    }
    if (sc.hard_stop && C != kNone && C - S < W) {
      n = C - S + 1;
    } else {
      n = sc.blank != kNone ? sc.blank - S : kNone;
      if (n + 1 < H) {  // no blank in the second half of the window
        const long T = sc.tag_end;
        if (T != kNone && T < C && T - S + 1 < H) {
          n = C - S + 1;
        } else if (T == kNone) {
          n = FallbackLength(S, C);
        } else if (C < T && T - S >= W) {
          n = FallbackLength(S, C);
        } else {
          n = T - S + 1;
        }
      }
    }
    if (!mime_or_qp_) {
      while (n >= H && n > 0 && At(start + n - 1) == ' ') --n;
      if (n <= 0) n = W - 1;
    } else {
      if (n >= W) {
        n = W - 1;
      } else if (n >= static_cast<long>(kShortLineMin) && n < H) {
        const long b = sc.blank != kNone ? sc.blank - S : kNone;
        if (b >= static_cast<long>(kShortLineBlank) && b + 1 < W) {
          n = b;
        } else if (start + W_ < L_ && W_ >= kWideLine) {
          n = W - 1;
        }
      }
      while (n >= H && n > 0 && At(start + n - 1) == ' ') --n;
      if (n <= 0) n = W - 1;
    }
    // A cut never splits an escape of quoted-printable text.
    if (qp_ && start + n <= L_) n = KeepEscape(start, n, false);
    return n;
  }

  // The first case of a cut also steps back over a whole escape before it.
  long KeepEscape(DWORD S, long n, bool whole_escape_too) const {
    if (n > 1 && At(S + n - 1) == '=') return n - 1;
    if (n > 2 && At(S + n - 2) == '=') return n - 2;
    if (whole_escape_too && n > 3 && At(S + n - 3) == '=') return n - 3;
    return n;
  }

  // A cut that text follows is moved back out of an entity ("&", name, ";")
  // and to the start of a character, so that a line end put there leaves both
  // whole. A cut that would leave an empty line stays.
  long KeepWhole(DWORD S, long n, const Scan& sc) const {
    DWORD cut = S + static_cast<DWORD>(n);
    DWORD name = cut;
    while (name > S && cut - name < kEntityMax && EntityByte(t_[name - 1])) --name;
    if (name > S + 1 && t_[name - 1] == '&') {
      DWORD end = cut;
      while (end < L_ && end - name < kEntityMax && EntityByte(t_[end])) ++end;
      if (end < L_ && t_[end] == ';') cut = name - 1;
    }
    if (utf8_) {
      // A UTF-8 character has at most three continuation bytes.
      for (int k = 0; k < 3 && cut > S + 1 && (t_[cut] & 0xC0) == 0x80; ++k) --cut;
      return static_cast<long>(cut - S);
    }
    bool wide = sc.wide;
    for (DWORD k = sc.scanned_to; !wide && k < cut; ++k) wide = kClasses.of[t_[k]] == kWideByte;
    if (!wide) return static_cast<long>(cut - S);
    DWORD at = S;
    while (at < cut) {
      const DWORD len = CharLen(charset_, t_ + at, L_ - at);
      if (at + len > cut) break;
      at += len;
    }
    return static_cast<long>((at > S ? at : cut) - S);
  }

  // Walks the bytes [from, to) from the state tag and quote (inside a tag,
  // inside a value quoted so), leaving the state at to; *value_at (when
  // given) is where the value open at to began.
  // Inside a value only its quote matters, and outside a tag only "<": the
  // walk searches for them in bulk and looks at bytes one by one inside tags.
  void Follow(DWORD from, DWORD to, bool* tag, BYTE* quote, DWORD* value_at) const {
    DWORD k = from;
    while (k < to) {
      if (*quote != 0 || !*tag) {
        const BYTE wanted = *quote != 0 ? *quote : BYTE{'<'};
        const void* at = std::memchr(t_ + k, wanted, to - k);
        if (at == nullptr) return;
        k = static_cast<DWORD>(static_cast<const BYTE*>(at) - t_) + 1;
        if (*quote != 0) {
          *quote = 0;
        } else {
          *tag = true;
        }
        continue;
      }
      const BYTE b = t_[k];
      if (b == '>') {
        *tag = false;
      } else if (b == '"' || b == '\'') {
        *quote = b;
        if (value_at != nullptr) *value_at = k;
      }
      ++k;
    }
  }

  // A cut after n bytes that falls inside a quoted attribute value moves to
  // the blank before that attribute's name; when the attribute begins the
  // line, the line takes the value whole (to its closing quote), or, when
  // the text holds no closing quote, ends without a line end.
  // When the cut stays, *tag, *quote and *state_at are the state the line's
  // bytes leave and where it holds (S + n).
  long OutsideValues(DWORD S, long n, bool* first_case, bool* tag_at, BYTE* quote_at,
                     DWORD* state_at) const {
    bool tag = tag_;
    BYTE quote = quote_;
    DWORD value_at = S;
    const bool opened_before = quote != 0;
    // The bytes the scan of the line saw are not walked again: their last
    // change of state before the cut stands for them.
    const DWORD to = S + static_cast<DWORD>(n);
    DWORD from = S;
    if (changes_line_ == S) {
      from = std::min(to, changes_to_);
      DWORD k = change_count_;
      while (k > 0 && changes_[k - 1].at >= from) --k;
      if (k > 0) {
        tag = changes_[k - 1].tag;
        quote = changes_[k - 1].quote;
        // Inside a value nothing changes before its closing quote: the last
        // change opened it.
        if (quote != 0) value_at = changes_[k - 1].at;
      }
    }
    Follow(from, to, &tag, &quote, &value_at);
    if (quote == 0) {
      *tag_at = tag;
      *quote_at = quote;
      *state_at = S + static_cast<DWORD>(n);
      return n;
    }
    if (!opened_before || value_at > S) {
      DWORD a = value_at;
      while (a > S && t_[a - 1] == ' ') --a;
      if (a > S && t_[a - 1] == '=') --a;
      while (a > S && t_[a - 1] == ' ') --a;
      while (a > S && t_[a - 1] != ' ' && t_[a - 1] != '<' && t_[a - 1] != '"' && t_[a - 1] != '\'') --a;
      if (a > S + 1 && t_[a - 1] == ' ') return static_cast<long>(a - 1 - S);
    }
    const void* close = std::memchr(t_ + S + n, quote, L_ - (S + static_cast<DWORD>(n)));
    if (close != nullptr) return static_cast<const BYTE*>(close) - (t_ + S) + 1;
    *first_case = true;
    return n;
  }

  bool Emit(const char* bytes, DWORD n) {
    if (n == 0) return true;
    if (!put_->Put(bytes, n)) return false;
    last_ = bytes[n - 1];
    return true;
  }
  bool EmitLineEnd() { return Emit(line_end_, static_cast<DWORD>(std::strlen(line_end_))); }

  // The first byte at or after k that is c (L_ when none). Lines are copied
  // in text order, so each byte is searched once: the place found is kept
  // until the copy passes it.
  DWORD Next(BYTE c, DWORD k, long* found) const {
    if (*found < static_cast<long>(k)) {
      const void* at = std::memchr(t_ + k, c, L_ - k);
      *found = at != nullptr ? static_cast<const BYTE*>(at) - t_ : static_cast<long>(L_);
    }
    return static_cast<DWORD>(*found);
  }

  // Copies the bytes of the line (without a final NUL or blank that the line
  // end stands in for), dropping NULs.
  // In a MIME part whose lines end in CR LF, a CR or LF of the text without
  // its partner becomes CR LF: a bare one is no line end a mail reader
  // agrees on.
  bool CopyBody(DWORD from, DWORD to) {
    DWORD run = from;
    for (DWORD k = from; k < to; ++k) {
      const DWORD nul = Next('\0', k, &next_nul_);
      k = crlf_part_ ? std::min({nul, Next('\r', k, &next_cr_), Next('\n', k, &next_lf_)}) : nul;
      if (k >= to) break;
      const BYTE b = t_[k];
      const bool bare = b == '\r' ? At(k + 1) != '\n'
                                  : b == '\n' && (k > from ? t_[k - 1] != '\r' : last_ != '\r');
      if (b != 0 && !bare) continue;
      if (!Emit(reinterpret_cast<const char*>(t_ + run), k - run)) return false;
      if (bare && !Emit("\r\n", 2)) return false;
      run = k + 1;
    }
    return Emit(reinterpret_cast<const char*>(t_ + run), to - run);
  }

  bool EmitLine(DWORD S, DWORD n, bool first_case, bool hard_stop) {
    const DWORD end = S + n;  // may be L_ + 1: the line holds the closing NUL
    const bool ends_nul = end > L_ || t_[end - 1] == 0;
    const bool text_follows = end < L_;
    const bool blank_end = qp_ && !first_case && !ends_nul && t_[end - 1] == ' ';
    const DWORD body_end = ends_nul || blank_end ? end - 1 : end;
    last_ = 0;
    if (!CopyBody(S, std::min(body_end, L_))) return false;
    if (ends_nul && qp_) {
      if (!Emit("=", 1) || !EmitLineEnd()) return false;
    }
    if (qp_) {
      if (first_case) {
        if (last_ != '\n') {
          if (text_follows && !Emit("=", 1)) return false;
          if (!EmitLineEnd()) return false;
        }
      } else if (blank_end) {
        const BYTE next = At(end);
        if (text_follows && (next == '\r' || next == '\n')) {
          if (!Emit("=20", 3)) return false;  // the line end of the text follows
        } else if (!Emit("=20=", 4) || !EmitLineEnd()) {
          return false;
        }
      } else if (n >= 2 && last_ != '=' && last_ != '\n' && text_follows && At(end) != '\r') {
        if (!Emit("=", 1) || !EmitLineEnd()) return false;
      }
      // Either option ends a quoted-printable line with the line end.
      if ((crlf_option_ || nl_option_) && !hard_stop) return EmitLineEnd();
      return true;
    }
    if (crlf_option_) return hard_stop || EmitLineEnd();
    // AddNewlines=Yes ends the lines with a line feed (the line end of a
    // stream in any case).
    if (nl_option_) return hard_stop || Emit("\n", 1);
    // Base64 text has no break point: its lines end where they are cut.
    if (!hard_stop && (!first_case || base64_)) return EmitLineEnd();
    return true;
  }

  const BYTE* t_;
  DWORD L_;
  LinePut* put_;
  DWORD W_ = 0;
  DWORD H_ = 0;
  bool qp_ = false;
  bool mime_or_qp_ = false;
  bool crlf_part_ = false;  // a MIME part's text whose lines end in CR LF
  bool base64_ = false;
  bool crlf_option_ = false;
  bool nl_option_ = false;
  bool utf8_ = false;                  // the text is UTF-8
  bool values_ = false;                // no line end goes inside an attribute value
  bool tag_ = false;                   // the next line begins inside a tag
  BYTE quote_ = 0;                     // ... inside a value quoted so
  bool keep_open_ = false;             // the lines near the end wait for the next flush
  bool continues_ = false;             // the text continues a line an earlier flush left open
  DWORD open_from_ = 0;
  const CSETINFO* charset_ = nullptr;  // otherwise the set its characters are measured in
  const char* line_end_ = "\r\n";
  char last_ = 0;
  // The next NUL, CR and LF of the text the copy has not passed (-1: not
  // searched yet).
  long next_nul_ = -1;
  long next_cr_ = -1;
  long next_lf_ = -1;
  // Where the scan of the current line saw a byte open or close a tag or a
  // value, and the state that byte left (for the line that starts at
  // changes_line_; every change before changes_to_ is here).
  static constexpr DWORD kMaxChanges = 1024;
  static constexpr DWORD kNoLine = ~DWORD{0};
  StateChange changes_[kMaxChanges];
  DWORD change_count_ = 0;
  DWORD changes_line_ = kNoLine;
  // The line whose kept scan this flush took up, and how many of its bytes
  // that scan had looked at.
  DWORD taken_up_line_ = kNoLine;
  DWORD taken_up_length_ = 0;
  DWORD changes_to_ = 0;
};

}  // namespace

bool WrapLines(XMLProperties* props, const char* text, DWORD start, DWORD length,
               LinePut* put, bool keep_open, DWORD* open_from) {
  if (props->line_width == 0) return false;
  // A flush in the middle of a render cuts nothing when its open line holds
  // no line feed and is too short for a cut at the width to lie before the
  // bytes a cut may look at past it: any scan of the line then ends near the
  // end of the text, which leaves the line open. (Quoted-printable and base64
  // lines never stay open.) The line's kept scan stays as it was; the next
  // flush takes it up over the same bytes.
  if (keep_open && (props->output_format & (kOutputQuotedPrintable | kOutputBase64)) == 0 &&
      length - start < props->line_width - 1 + kCutLookahead &&
      std::memchr(text + start, '\n', length - start) == nullptr) {
    if (open_from != nullptr) *open_from = start;
    return true;
  }
  Cutter cutter(props, text, length, put);
  if (keep_open) cutter.KeepOpen();
  const bool ok = cutter.Run(start);
  props->sink.wrap_in_tag = cutter.in_tag();
  props->sink.wrap_quote = cutter.quote();
  if (open_from != nullptr) *open_from = cutter.open_from();
  return ok;
}

}  // namespace qv::sink
