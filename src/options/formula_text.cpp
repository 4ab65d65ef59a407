// Formula results written as text (and stored back into the note), and
// context formulas rewritten for a fixed document state.
#include "options/formula_text.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <strings.h>
#include <string>
#include <vector>

#include "core/status_codes.h"
#include "options/datetext.h"
#include "options/dbhelpers.h"
#include "options/text.h"
#include "options/text_internal.h"
#include "platform/formula.h"
#include "platform/memory.h"
#include "platform/nsf.h"
#include "platform/status.h"
#include "platform/timedate.h"
#include "records/rtnotes.h"

namespace qv {
namespace {

// Work text of one date-time or date-time pair: the platform's pair text
// takes up to 163 bytes.
constexpr WORD kTimePairTextSize = 163;
// Room for the 163 bytes of a pair text plus a terminator, or for a FormatDateTime text where that
// needs more. Evaluate keeps one array of this size and also prints its "%g" numbers into it.
constexpr WORD kTimeWorkSize = std::max<WORD>(kTimePairTextSize + 1, kDateTimeTextSize);
static_assert(kTimeWorkSize >= kDateTimeTextSize, "FormatDateTime writes into the work text");

// A translation that stops this far from the end of its room had room for
// any character that came next (the widest translated character, or a
// translated line separator, is shorter).
constexpr DWORD kTranslationSlack = 16;

// Layout of list values: 16-bit entry count, 16-bit range count, entries.
constexpr DWORD kListHeaderSize = 4;
constexpr DWORD kNumberSize = 8;
constexpr DWORD kTimeSize = sizeof(TIMEDATE);
constexpr DWORD kTimePairSize = 2 * sizeof(TIMEDATE);

// The text being written at the output position; never past capacity.
class OutputText {
 public:
  // The caller must pass pos below capacity, as Evaluate checks first. Otherwise the unsigned
  // subtraction in room() would wrap to a huge value. With capacity 10 and pos 4, room() starts at
  // 5.
  OutputText(char* output, DWORD capacity, DWORD pos) : out_(output), cap_(capacity), pos_(pos) {}
  char* at() const { return out_ + pos_; }
  DWORD length() const { return len_; }
  // Bytes left for text, the terminator apart.
  DWORD room() const { return cap_ - pos_ - len_ - 1; }
  // All or nothing: a text that does not fit leaves the output as it was, still terminated, so a
  // caller can keep what it has or clear it.
  bool Put(const char* text, DWORD n) {
    if (n > room()) return false;
    std::memcpy(out_ + pos_ + len_, text, n);
    len_ += n;
    out_[pos_ + len_] = '\0';
    return true;
  }
  // For text that was written straight to at() instead of through Put. Nothing is checked here, so
  // n must not exceed the room there was before that write.
  void SetLength(DWORD n) {
    len_ = n;
    out_[pos_ + len_] = '\0';
  }
  // Empties only what this evaluation wrote; text in front of pos, kept by append, stays.
  void Clear() { SetLength(0); }

 private:
  char* out_;
  DWORD cap_;
  DWORD pos_;
  DWORD len_ = 0;
};

// Stops a computation started here and frees the result, whatever way out.
class Evaluation {
 public:
  // The lock has to go before the handle is freed. Only own_compute_ is stopped, and a handle
  // passed in by the caller is never stored there, so the caller's computation keeps running.
  ~Evaluation() {
    if (value_ != nullptr) MemUnlock(result_);
    if (result_ != NULLHANDLE) MemFree(result_);
    if (own_compute_ != NULLHANDLE) ComputeStop(own_compute_);
  }
  DHANDLE own_compute_ = NULLHANDLE;
  DHANDLE result_ = NULLHANDLE;
  const BYTE* value_ = nullptr;
};

// One date-time in the shape of the code, else the platform's default form.
WORD DateTimeText(const TIMEDATE& td, int code, char* work) {
  WORD n = 0;
  // A zero return means the code gave no text, and the platform's form is tried next.
  if (FormatDateTime(&td, work, &n, code)) return n;
  n = 0;
  // A date-time that cannot be converted becomes an empty text, not an error, so in a list it
  // shows as an empty entry between separators.
  if (TimeToText(nullptr, nullptr, &td, work, kTimeWorkSize, &n) != NOERROR) n = 0;
  work[n] = '\0';
  return n;
}

// Whether the translation of the text (n bytes written into room + 1
// bytes) is whole. Only a translation that filled its room to within a
// character is measured again, into a work area large enough for any
// growth.
bool TranslationWhole(LSXLsiSession* session, const char* text, DWORD length, DWORD n,
                      DWORD room, int nul_mode) {
  // With room 100, a result of 84 bytes is accepted at once, while 85 is measured again. When the
  // room is below 16 bytes, the text is measured every time.
  if (n + kTranslationSlack <= room) return true;
  std::vector<char> probe(static_cast<size_t>(length) * 8 + 64);
  DWORD cap = static_cast<DWORD>(probe.size());
  DWORD whole = TranslateLmbcsText(session, text, length, probe.data(), &cap, nul_mode);
  // Equal lengths show that the first translation lost nothing. The second test makes sure the
  // work area was not itself filled, since a cut measurement would prove nothing.
  return whole == n && whole + 1 < probe.size();
}

// The worker behind both public functions. It empties the output position, obtains a computation
// (the caller's or one made here), evaluates, and writes the value by its type word. Once ev
// exists, a plain return is enough on every path, because its destructor releases whatever has
// been acquired by then.
STATUS Evaluate(LSXLsiSession* session, NOTEHANDLE note, const void* formula,
                WORD formula_length, DHANDLE compute, WORD* result_type, char* output,
                DWORD capacity, int append, int date_code, int compiled, int nul_mode,
                int bracket_lists, const char* item_name) {
  if (note == NULLHANDLE || output == nullptr || capacity == 0 ||
      (compute == NULLHANDLE && formula == nullptr)) {
    return kStatusBadArgument;
  }
  // strnlen gives capacity when no terminator is found, which the next test turns into an error
  // instead of writing past the buffer.
  const DWORD pos = append ? static_cast<DWORD>(strnlen(output, capacity)) : 0;
  if (pos >= capacity) return kStatusFormulaTooLong;  // no terminator inside the buffer
  output[pos] = '\0';

  Evaluation ev;
  if (compute == NULLHANDLE) {
    if (compiled) {
      // Compiled bytes go in as they are; formula_length matters only for formula text.
      STATUS s = ComputeStart(0, formula, &ev.own_compute_);
      if (s != NOERROR) return s;
    } else {
      DHANDLE compiled_formula = NULLHANDLE;
      WORD compiled_length = 0;
      STATUS s = FormulaCompile(nullptr, 0, static_cast<const char*>(formula), formula_length,
                                &compiled_formula, &compiled_length, nullptr, nullptr, nullptr,
                                nullptr, nullptr);
      // The handle is tested even after a failed compile, so anything handed back with the error
      // is still freed.
      if (s != NOERROR) {
        if (compiled_formula != NULLHANDLE) MemFree(compiled_formula);
        return s;
      }
      // The compiled formula is unlocked and freed before the status is looked at, so a failed
      // start does not leak it.
      s = ComputeStart(0, MemLock(compiled_formula), &ev.own_compute_);
      MemUnlock(compiled_formula);
      MemFree(compiled_formula);
      if (s != NOERROR) return s;
    }
    compute = ev.own_compute_;
  }

  WORD result_length = 0;
  // On this path *result_type is not written either, so a caller that reads it should set it
  // beforehand.
  if (ComputeEvaluate(compute, note, &ev.result_, &result_length, nullptr, nullptr, nullptr) !=
          NOERROR ||
      ev.result_ == NULLHANDLE) {
    return NOERROR;  // callers read an empty text
  }
  // The bytes after the type word. A result shorter than that word counts as zero, because the
  // subtraction would wrap.
  const DWORD value_length = result_length >= sizeof(WORD) ? result_length - sizeof(WORD) : 0;
  // Compares the size of the binary value, whatever its type, before any text is made. A number
  // has 8 value bytes, so it needs a capacity of at least 9 behind the output position even if its
  // text is just "5".
  if (pos + value_length >= capacity) return kStatusFormulaTooLong;
  ev.value_ = static_cast<const BYTE*>(MemLock(ev.result_));
  // If the lock failed, value_ is null and the destructor skips the unlock.
  if (ev.value_ == nullptr || result_length < sizeof(WORD)) return NOERROR;
  const WORD type = LoadWord(ev.value_);
  const BYTE* value = ev.value_ + sizeof(WORD);
  if (result_type != nullptr) *result_type = type;

  OutputText out(output, capacity, pos);
  const bool store = item_name != nullptr && item_name[0] != '\0';
  char work[kTimeWorkSize];
  switch (type) {
    case TYPE_NUMBER: {
      // A value too short for its type is left as an empty text with status 0; the list types
      // treat a missing header the same way.
      if (value_length < kNumberSize) break;
      double d;
      std::memcpy(&d, value, sizeof d);
      // "%g" keeps six significant digits, so 1234567 is written as "1.23457e+06". The item store
      // below gets the full double.
      const int n = std::snprintf(work, sizeof work, "%g", d);
      if (n < 0 || !out.Put(work, static_cast<DWORD>(n))) {
        out.Clear();
        return kStatusFormulaTooLong;
      }
      if (store) return ItemSetNumber(note, item_name, d);
      break;
    }
    case TYPE_NUMBER_RANGE: {
      if (value_length < kListHeaderSize) break;
      // The stored count is not relied on alone: it is capped by the entries the value can hold. A
      // count of 5 in a value of 28 bytes gives (28 - 4) / 8 = 3. The range count is not read, so
      // number ranges are not written.
      const WORD count = static_cast<WORD>(
          std::min<DWORD>(LoadWord(value), (value_length - kListHeaderSize) / kNumberSize));
      const BYTE* numbers = value + kListHeaderSize;
      WORD written = 0;
      for (; written < count; ++written) {
        double d;
        std::memcpy(&d, numbers + kNumberSize * written, sizeof d);
        int n = std::snprintf(work, sizeof work, "%g", d);
        if (n < 0) break;
        const bool last = written + 1 == count;
        // The comma goes out in the same Put as its number, so the two fit or fail together. Three
        // numbers like 1.23457e+06 form a 28-byte value, which passes the size check at capacity
        // 29. Their texts take 12, 12 and 11 bytes, so the third fails and the list ends after the
        // second comma.
        if (!last) work[n++] = ',';
        if (!out.Put(work, static_cast<DWORD>(n))) break;  // the list stops at what fits
      }
      if (store) {
        // The deletion's status is ignored, so an item that does not exist yet is no obstacle.
        // With no number written, the item stays deleted.
        ItemDelete(note, item_name, static_cast<WORD>(std::strlen(item_name)));
        for (WORD i = 0; i < written; ++i) {
          double d;
          std::memcpy(&d, numbers + kNumberSize * i, sizeof d);
          // A failure here leaves the item with the numbers appended so far.
          STATUS s = AppendNumberToItem(session, note, item_name, d, 1);
          if (s != NOERROR) return s;
        }
      }
      break;
    }
    case TYPE_TIME: {
      if (value_length < kTimeSize) break;
      TIMEDATE td;
      std::memcpy(&td, value, sizeof td);
      // Date-times, date-time lists and text lists are only written as text; item_name has no
      // effect on them.
      const WORD n = DateTimeText(td, date_code, work);
      if (!out.Put(work, n)) {
        out.Clear();
        return kStatusFormulaTooLong;
      }
      break;
    }
    case TYPE_TIME_RANGE: {
      if (value_length < kListHeaderSize) break;
      DWORD avail = value_length - kListHeaderSize;
      const WORD count = static_cast<WORD>(std::min<DWORD>(LoadWord(value), avail / kTimeSize));
      // Pairs may only use the bytes that the single date-times leave. With 32 bytes of entries
      // and a count of 2, 16 bytes remain, which is room for one pair whatever the range count
      // says.
      avail -= count * kTimeSize;
      const WORD pairs =
          static_cast<WORD>(std::min<DWORD>(LoadWord(value + 2), avail / kTimePairSize));
      const BYTE* entry = value + kListHeaderSize;
      const char* pair_separator = bracket_lists ? "];[" : ";";
      bool first = true;
      // Single entries come first and pairs follow in the same memory, so one running pointer
      // serves both. The value length comes from a 16-bit size, which keeps the sum far below the
      // point where i would wrap.
      for (WORD i = 0; i < count + pairs; ++i) {
        WORD n = 0;
        const char* separator = ";";
        if (i < count) {
          TIMEDATE td;
          std::memcpy(&td, entry, sizeof td);
          entry += kTimeSize;
          n = DateTimeText(td, date_code, work);
        } else {
          TIMEDATE_PAIR pair;
          std::memcpy(&pair, entry, sizeof pair);
          entry += kTimePairSize;
          if (TimePairToText(nullptr, nullptr, &pair, work, kTimePairTextSize, &n) != NOERROR) {
            n = 0;
          }
          // The separator is put in front of an entry, so this one also stands between the last
          // single date-time and the first pair. With bracket_lists, two dates and two pairs give
          // "d1;d2];[p1];[p2"; the outer brackets are not added here.
          separator = pair_separator;
        }
        if ((!first && !out.Put(separator, static_cast<DWORD>(std::strlen(separator)))) ||
            !out.Put(work, n)) {
          // Unlike a number list, a date-time list that does not fit is dropped as a whole.
          out.Clear();
          return kStatusFormulaTooLong;
        }
        first = false;
      }
      break;
    }
    case TYPE_TEXT: {
      const char* text = reinterpret_cast<const char*>(value);
      if (SessionOutputCset(session) != nullptr) {
        const DWORD room = out.room();
        // The translator is given the terminator's byte as well, while room leaves it out.
        DWORD cap = room + 1;
        const DWORD n = TranslateLmbcsText(session, text, value_length, out.at(), &cap, nul_mode);
        if (!TranslationWhole(session, text, value_length, n, room, nul_mode)) {
          out.Clear();
          return kStatusFormulaTooLong;
        }
        out.SetLength(n);
      } else {
        out.Put(text, value_length);  // fits: the value is shorter than the room
      }
      if (store) {
        // The item receives the text just written, in the output character set when the session
        // has one, not the evaluated bytes.
        return ItemSetText(note, item_name, out.at(), static_cast<WORD>(out.length()));
      }
      break;
    }
    case TYPE_TEXT_LIST: {
      const DWORD room = out.room();
      JoinTextListTranslated(value, out.at(), bracket_lists ? "];[" : ";", room + 1,
                             SessionOutputCset(session), SessionNativeCset(session), nul_mode);
      // The joined length is found again from the terminator. Capping it at room keeps SetLength
      // inside the buffer.
      out.SetLength(static_cast<DWORD>(strnlen(out.at(), room)));
      break;
    }
    default:
      break;
  }
  return NOERROR;
}

// at must not exceed text.size(), or the unsigned subtraction would wrap; the loops below stop
// before the end.
bool StartsWithNoCase(const std::string& text, size_t at, const char* word) {
  const size_t n = std::strlen(word);
  return text.size() - at >= n && strncasecmp(text.c_str() + at, word, n) == 0;
}

}  // namespace

STATUS EvaluateFormulaText(LSXLsiSession* session, NOTEHANDLE note, const void* formula,
                           WORD formula_length, DHANDLE compute, WORD* result_type, char* output,
                           DWORD capacity, int append, int date_code, int compiled) {
  return Evaluate(session, note, formula, formula_length, compute, result_type, output, capacity,
                  append, date_code, compiled, kNulModeNone, 0, nullptr);
}

STATUS EvaluateFormulaTextEx(LSXLsiSession* session, NOTEHANDLE note, const void* formula,
                             WORD formula_length, DHANDLE compute, WORD* result_type,
                             char* output, DWORD capacity, int append, int date_code,
                             int compiled, int nul_mode, int bracket_lists,
                             const char* item_name) {
  return Evaluate(session, note, formula, formula_length, compute, result_type, output, capacity,
                  append, date_code, compiled, nul_mode, bracket_lists, item_name);
}

WORD SimplifyContextFormula(const char* name, DWORD state, int reserved, void* formula,
                            WORD length, DWORD capacity) {
  // The document-state functions, in the order they are tried.
  static const struct {
    const char* function;
    DWORD bits;
  } kStates[] = {
      {"@IsNewDoc", kContextNewDoc},
      {"@IsDocBeingLoaded", kContextLoaded},
      {"@IsDocBeingRecalculated", kContextRecalculated},
      {"@IsDocBeingMailed", kContextMailed},
      {"@IsDocBeingSaved", kContextSaved},
      {"@IsDocBeingEdited", kContextMailed | kContextSaved},
  };
  if ((state & kContextRewriteMask) == 0 || formula == nullptr || length == 0) return length;
  DHANDLE text_handle = NULLHANDLE;
  WORD text_length = 0;
  if (FormulaToText(formula, length, &text_handle, &text_length) != NOERROR) return length;
  // The text is copied out so that the platform's memory can be released before any editing
  // starts.
  std::string text(static_cast<const char*>(MemLock(text_handle)), text_length);
  MemUnlock(text_handle);
  MemFree(text_handle);

  bool replaced = false;
  std::string work;
  work.reserve(text.size() + 64);
  if ((state & kContextThisName) != 0 && name != nullptr && name[0] != '\0') {
    for (size_t i = 0; i < text.size();) {
      // With the name Price, "@ThisName" becomes "\"Price\"", a string, while "@ThisValue" becomes
      // Price, a reference to the field.
      if (StartsWithNoCase(text, i, "@ThisName")) {
        work.append("\"").append(name).append("\"");
        i += std::strlen("@ThisName");
        replaced = true;
      } else if (StartsWithNoCase(text, i, "@ThisValue")) {
        work.append(name);
        i += std::strlen("@ThisValue");
        replaced = true;
      } else {
        work.push_back(text[i++]);
      }
    }
    // The result becomes the input of the second pass, which leaves work empty to be filled again.
    text.swap(work);
    work.clear();
  }
  for (size_t i = 0; i < text.size();) {
    bool hit = false;
    if (text[i] == '@') {
      for (const auto& s : kStates) {
        if (StartsWithNoCase(text, i, s.function)) {
          // With only kContextMailed set, @IsDocBeingMailed and @IsDocBeingEdited become "@Yes"
          // and the other four "@No". A function whose bit is missing is therefore still replaced,
          // not left to be computed.
          work.append((state & s.bits) != 0 ? "@Yes" : "@No");
          i += std::strlen(s.function);
          hit = replaced = true;
          break;
        }
      }
    }
    if (!hit) work.push_back(text[i++]);
  }
  // The compiler takes a 16-bit length, so a longer text is given up instead of being cut by the
  // cast.
  if (!replaced || work.size() > 0xFFFF) return length;

  DHANDLE compiled = NULLHANDLE;
  WORD compiled_length = 0;
  if (FormulaCompile(nullptr, 0, work.data(), static_cast<WORD>(work.size()), &compiled,
                     &compiled_length, nullptr, nullptr, nullptr, nullptr, nullptr) != NOERROR) {
    if (compiled != NULLHANDLE) MemFree(compiled);
    return length;
  }
  // The size is settled before the copy, so the buffer holds either the whole old formula or the
  // whole new one.
  if (compiled_length == 0 || compiled_length > capacity) {
    MemFree(compiled);
    return length;
  }
  // A shorter result leaves old bytes behind it, so the caller must go on with the returned
  // length.
  std::memcpy(formula, MemLock(compiled), compiled_length);
  MemUnlock(compiled);
  MemFree(compiled);
  return compiled_length;
}

}  // namespace qv
