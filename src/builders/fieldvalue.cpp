// A form field's value for a note as text, formatted as its form says.
#include "builders/fieldvalue.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "LSXLsiSession.h"
#include "core/globals.h"
#include "core/status_codes.h"
#include "options/formula_text.h"
#include "platform/formula.h"
#include "platform/memory.h"
#include "platform/nsf.h"
#include "platform/number.h"
#include "platform/status.h"
#include "platform/task.h"
#include "records/actioncontext.h"
#include "records/layouts.h"
#include "records/rtnotes.h"

namespace qv {

namespace {

// The field record (host form).
constexpr DWORD kFieldFixed = 40;

// Field flags and the item flags a stored default value takes from them.
struct FlagMap {
  WORD field;
  WORD item;
};
// Pairs are tested one by one and the item flags combine: field flags 0x0404 give ITEM_NAMES and
// ITEM_PROTECTED together. A field flag that is not in the table has no effect on the stored item.
constexpr FlagMap kStoredItemFlags[] = {
    {0x0004, ITEM_NAMES}, {0x0400, ITEM_PROTECTED}, {0x0010, ITEM_READERS},
    {0x0001, ITEM_READWRITERS}};

// The extended-format record (host form).
constexpr DWORD kExt2Fixed = 88;
// The lengths are added up to step over the texts, which lie between the fixed part and the date
// separators.
constexpr DWORD kExt2NumberTextsAt[] = {8, 12, 16};  // DWORD lengths of its number texts
constexpr DWORD kUseFieldTimeFormat = 0x01;  // in the second date flags
constexpr DWORD kDateShowTime = 0x0004;
constexpr DWORD kDateShowDate = 0x0008;
constexpr BYTE kYearTwoDigits = 1;

// Value types.
constexpr WORD kTypeNumber = TYPE_NUMBER;
constexpr WORD kTypeNumberList = TYPE_NUMBER_RANGE;
constexpr WORD kTypeTime = TYPE_TIME;
constexpr WORD kTypeTimeList = TYPE_TIME_RANGE;
constexpr WORD kTypeText = TYPE_TEXT;
constexpr WORD kTypeTextList = TYPE_TEXT_LIST;
constexpr DWORD kNumberSize = 8;
constexpr DWORD kTimeSize = 8;
constexpr DWORD kRangeHeader = 4;  // list entries, range entries

// The value text as it grows in the message buffer.
struct ValueText {
  // Borrowed, not owned. It needs room for kFieldValueLimit bytes plus the closing zero that
  // GetFieldValueText writes at the end.
  char* buffer;
  DWORD length = 0;
  bool cut = false;
  // Appends what fits and drops the rest without an error: with 3 bytes of room, a 5-byte put
  // copies 3 and sets cut, which the caller reports once at the end. Since length never passes
  // kFieldValueLimit here, the subtraction for room cannot wrap.
  void Put(const char* bytes, DWORD n) {
    const DWORD room = kFieldValueLimit - length;
    if (n > room) {
      n = room;
      cut = true;
    }
    std::memcpy(buffer + length, bytes, n);
    length += n;
  }
  void Put(char c) { Put(&c, 1); }
};

// The field's list separator: bits 12-15 of its list delimiters.
char SeparatorOf(WORD delimiters) {
  // Only the top four bits count, so delimiters of 0x2000 give a comma. Values 4 and 5 give a zero
  // byte, which goes into the text like any other separator; the length, not the first zero, then
  // tells where the value ends.
  switch (delimiters >> 12) {
    case 1: return ' ';
    case 2: return ',';
    case 4:
    case 5: return '\0';
    default: return ';';
  }
}

// What formatting a value needs, opened on first use.
struct Formats {
  // Points into the field record, whose own time and number formats are read from it. It must be
  // set before Time or Number is called.
  const BYTE* field = nullptr;
  const RTRecordNode* ext2 = nullptr;
  INTLFORMAT intl;
  bool intlRead = false;
  DHANDLE custom = NULLHANDLE;
  // Kept apart from the handle because a null handle can mean either "not tried yet" or "no custom
  // format". Without it, a long list would try to open the format again for each entry.
  bool customTried = false;

  // Closes the custom format on whichever return ends the caller's scope. The struct is therefore
  // passed by pointer: a copy would close the same handle a second time.
  ~Formats() { TimeFormatClose(custom); }

  // Tries the custom format of the extended-format record first and falls back to the time format
  // in the field record, both when there is no custom format and when it fails on this one value.
  void Time(const TIMEDATE& td, ValueText* out) {
    if (!intlRead) {
      IntlGetSettings(&intl, sizeof intl);
      intlRead = true;
    }
    if (!customTried) {
      customTried = true;
      TIMEFORMATDESC desc;
      if (ext2 != nullptr && TimeFormatOfRecord(reinterpret_cast<const BYTE*>(ext2->data),
                                                ext2->length, &desc) &&
          TimeFormatOpen(ext2->data, &desc, &custom) != NOERROR)
        custom = NULLHANDLE;
    }
    char text[128];
    WORD n = 0;
    if (custom == NULLHANDLE ||
        TimeToTextEx(custom, &intl, &td, text, sizeof text, &n) != NOERROR) {
      TFMT format;
      std::memcpy(&format, field + layout::CDFIELD::kTimeFormatAt, sizeof format);
      // If this conversion fails too, n is 0 and nothing is appended, but the separators around
      // the entry are still written by FormatValue.
      if (TimeToText(&intl, &format, &td, text, sizeof text, &n) != NOERROR) n = 0;
    }
    out->Put(text, n);
  }

  void Number(double value, ValueText* out) {
    NUMBERFORMAT format;
    std::memcpy(&format, field + layout::CDFIELD::kNumberFormatAt, sizeof format);
    char text[128];
    WORD n = 0;
    // A number the field's format cannot render is still shown, in plain %g form, rather than
    // dropped.
    if (NumberToText(&format, value, text, sizeof text, &n) != NOERROR) {
      const int k = std::snprintf(text, sizeof text, "%g", value);
      // snprintf returns a negative number on error and the full wanted length on truncation, so
      // the result is held between 0 and 127, the characters text can really contain.
      n = static_cast<WORD>(std::clamp(k, 0, static_cast<int>(sizeof text) - 1));
    }
    out->Put(text, n);
  }

  // One number or time of a stored value at p.
  void Entry(WORD type, const BYTE* p, ValueText* out) {
    // The list types are accepted as well because FormatValue passes the list's own type for each
    // of its entries. Whatever is not a number is taken as a time, so callers must pass only these
    // four types.
    if (type == kTypeNumber || type == kTypeNumberList) {
      double value;
      // Copied out instead of read through a cast, since list entries follow a two-byte type word
      // and a four-byte header and need not be aligned for a double.
      std::memcpy(&value, p, sizeof value);
      Number(value, out);
    } else {
      TIMEDATE td;
      td.Innards[0] = LoadDword(p);
      td.Innards[1] = LoadDword(p + 4);
      Time(td, out);
    }
  }
};

// Formats a stored value (its type word apart, length bytes) as text.
void FormatValue(WORD type, const BYTE* value, DWORD length, char separator, Formats* formats,
                 ValueText* out) {
  switch (type) {
    case kTypeNumber:
    case kTypeTime:
      if (length >= kNumberSize) formats->Entry(type, value, out);
      return;
    case kTypeText:
      out->Put(reinterpret_cast<const char*>(value), length);
      return;
    case kTypeTextList: {
      if (length < 2) return;
      const DWORD count = LoadWord(value);
      // The texts start after the count and one length word per entry. For "ab" and "c" the count
      // is 2, the texts start at 6, and the value is 9 bytes long.
      DWORD text_at = 2 + 2 * count;
      if (text_at > length) return;  // more lengths than the value holds
      for (DWORD i = 0; i < count; ++i) {
        const DWORD n = LoadWord(value + 2 + 2 * i);
        // An entry that runs past the value ends the list; the entries already written stay in the
        // text.
        if (n > length - text_at) break;
        if (i > 0) out->Put(separator);
        out->Put(reinterpret_cast<const char*>(value + text_at), n);
        text_at += n;
      }
      return;
    }
    case kTypeNumberList:
    case kTypeTimeList: {
      if (length < kRangeHeader) return;
      const DWORD size = type == kTypeNumberList ? kNumberSize : kTimeSize;
      // Counts bounded by what the value holds.
      const DWORD entries = std::min<DWORD>(LoadWord(value), (length - kRangeHeader) / size);
      // Entries are placed before ranges, so ranges get only what is left. A 28-byte number list
      // with one entry and one range has 28 - 4 - 8 = 16 bytes left, just enough for one range of
      // two 8-byte numbers.
      const DWORD rest = length - kRangeHeader - entries * size;
      const DWORD ranges = std::min<DWORD>(LoadWord(value + 2), rest / (2 * size));
      const BYTE* p = value + kRangeHeader;
      for (DWORD i = 0; i < entries; ++i, p += size) {
        formats->Entry(type, p, out);
        // The last entry also needs a separator when ranges follow it, as in "1;2-5".
        if (i + 1 < entries || ranges > 0) out->Put(separator);
      }
      // Each range as its lower and upper value joined by "-".
      for (DWORD i = 0; i < ranges; ++i, p += 2 * size) {
        formats->Entry(type, p, out);
        out->Put('-');
        formats->Entry(type, p + size, out);
        if (i + 1 < ranges) out->Put(separator);
      }
      return;
    }
    default:
      return;  // rich text and other types have no text here
  }
}

// A formula result that holds nothing: an empty text, or an empty list.
bool ResultIsEmpty(WORD type, DWORD length) {
  // A list of two bytes or less has at most its count word. Numbers and times are never empty by
  // this test, so a computed 0 is kept as a value.
  return (type == kTypeText && length == 0) || (type == kTypeTextList && length <= 2);
}

}  // namespace

bool TimeFormatOfRecord(const BYTE* record, DWORD length, TIMEFORMATDESC* desc) {
  if (record == nullptr || desc == nullptr || length < kExt2Fixed) return false;
  // With this bit set the record defers to the field's own time format; returning false makes
  // Formats::Time use that one.
  if ((LoadDword(record + layout::CDEXT2FIELD::kDTFlags2At) & kUseFieldTimeFormat) != 0)
    return false;
  *desc = TIMEFORMATDESC{};
  const DWORD flags = LoadDword(record + layout::CDEXT2FIELD::kDTFlagsAt);
  // The order sits in bits 16-19, beside the show bits: flags of 0x0002000C give order 2 with both
  // date and time shown.
  desc->Order = static_cast<BYTE>((flags >> 16) & 0x0F);
  desc->YearDigits = record[layout::CDEXT2FIELD::kDTYearFmtAt] == kYearTwoDigits ? 2 : 4;
  desc->ShowDate = (flags & kDateShowDate) != 0;
  desc->ShowTime = (flags & kDateShowTime) != 0;
  const BYTE show = record[layout::CDEXT2FIELD::kDTTShowAt];
  desc->TimeParts = show == 1 ? 1 : show == 2 ? 2 : 3;
  // The separators follow the number texts and the currency text.
  DWORD at = kExt2Fixed;
  for (DWORD length_at : kExt2NumberTextsAt) at += LoadDword(record + length_at);
  at += LoadDword(record + layout::CDEXT2FIELD::kCurrencySymLengthAt);
  char* const separators[] = {desc->WeekdaySeparator, desc->DateSeparator1,
                              desc->DateSeparator2, desc->TimeSeparator};
  // The four length bytes are adjacent and in the same order as the texts. A long text is
  // shortened when copied, but the position advances by its full stored length so that the next
  // one is still found.
  for (int i = 0; i < 4; ++i) {
    const DWORD n = record[layout::CDEXT2FIELD::kDTDsep1LenAt + i];
    if (at > length || n > length - at) break;  // texts past the record are left out
    std::memcpy(separators[i], record + at, std::min<DWORD>(n, kTimeSeparatorSize - 1));
    at += n;
  }
  return true;
}

STATUS GetFieldValueText(LSXLsiSession* session, RTActionContext* ctx, NOTEHANDLE note,
                         const RTRecordNode* field, const RTRecordNode* /*ext_field*/,
                         const RTRecordNode* ext2, const RTRecordNode* /*control*/, int store) {
  if (session == nullptr || field == nullptr) return kStatusGenericFailure;
  // Cleared before any check on the record, so every later early return leaves an empty value, not
  // the previous one.
  session->messageBuffer[0] = '\0';
  session->messageWord = 0;
  const auto* r = reinterpret_cast<const BYTE*>(field->data);
  const DWORD length = field->length;
  if (r == nullptr || length < kFieldFixed) return NOERROR;

  // The variable parts, bounded by the record.
  const DWORD default_length = LoadWord(r + layout::CDFIELD::kDVLengthAt);
  // The name follows the three formulas: with formula lengths of 10, 0 and 6 it starts at 40 + 16
  // = 56.
  const DWORD name_at = kFieldFixed + default_length + LoadWord(r + layout::CDFIELD::kITLengthAt) +
                        LoadWord(r + layout::CDFIELD::kIVLengthAt);
  const DWORD name_length = LoadWord(r + layout::CDFIELD::kNameLengthAt);
  if (name_at > length || name_length > length - name_at || name_length == 0 ||
      name_length > kItemNameLimit) {
    TaskLogMessage("%s: a field record's name lies outside the record; its value is empty", 0,
                   session->displayName);
    return NOERROR;
  }
  char name[kItemNameLimit + 1];
  std::memcpy(name, r + name_at, name_length);
  name[name_length] = '\0';
  const WORD field_type = LoadWord(r + layout::CDFIELD::kDataTypeAt);
  const char separator = SeparatorOf(LoadWord(r + layout::CDFIELD::kListDelimAt));

  ValueText out{session->messageBuffer};
  Formats formats;
  formats.field = r;
  formats.ext2 = ext2;

  BLOCKID item;
  BLOCKID value;
  WORD type = 0;
  DWORD value_length = 0;
  const bool has_item =
      note != NULLHANDLE && NSFItemInfo(note, name, 0, &item, &type, &value, &value_length) == NOERROR;
  // A smaller item is formatted directly and the default formula is not looked at. A missing item,
  // or one at or above the limit, goes on to the formula branch.
  if (has_item && value_length < kFieldItemLimit) {
    const auto* bytes = static_cast<const BYTE*>(MemLock(value));
    if (bytes != nullptr && value_length >= sizeof(WORD))
      FormatValue(type, bytes + sizeof(WORD), value_length - sizeof(WORD), separator, &formats,
                  &out);
    MemUnlock(value);
  } else if (default_length > 0 && kFieldFixed + default_length <= length &&
             session->globals != nullptr) {
    // The default-value formula, copied into the scratch and rewritten for
    // the document state the action names.
    char* scratch = session->globals->recordScratch;
    const DWORD capacity = sizeof session->globals->recordScratch;
    std::memcpy(scratch, r + kFieldFixed, default_length);
    WORD formula_length = static_cast<WORD>(default_length);
    const DWORD state = ctx != nullptr ? ctx->numbers[1] : 0;
    // The rewrite happens in the scratch copy, leaving the field record as it was, and must come
    // before ComputeStart, which reads the formula from there.
    if (ctx != nullptr && (state & 0x01) != 0)
      formula_length = SimplifyContextFormula(name, state, 0, scratch, formula_length, capacity);
    DHANDLE compute = NULLHANDLE;
    const STATUS started = ComputeStart(0, scratch, &compute);
    if (started != NOERROR) {
      if (has_item) {
        // The oversized item, read as text.
        const WORD n = field_type == kTypeText
                           ? ItemGetText(note, name, session->messageBuffer, kFieldValueLimit + 1)
                           : ItemToText(note, name, session->messageBuffer, kFieldValueLimit + 1,
                                        separator);
        // The text was written straight into the message buffer, bypassing Put, so the length is
        // set by hand for the closing steps below.
        out.length = n;
      } else {
        TaskLogMessage("%s: the default value of the field %s cannot be computed here; its "
                       "value is empty",
                       started, session->displayName, name);
      }
    } else {
      DHANDLE result = NULLHANDLE;
      WORD result_length = 0;
      const STATUS evaluated =
          ComputeEvaluate(compute, note, &result, &result_length, nullptr, nullptr, nullptr);
      if (evaluated != NOERROR || result == NULLHANDLE) {
        TaskLogMessage("%s: the default value of the field %s failed; its value is empty",
                       evaluated, session->displayName, name);
      } else {
        const auto* bytes = static_cast<const BYTE*>(MemLock(result));
        const WORD result_type = result_length >= 2 ? LoadWord(bytes) : 0;
        const DWORD data_length = result_length >= 2 ? result_length - 2u : 0;
        // An empty result does not replace an item the note does hold; that item is read as text
        // instead.
        if (ResultIsEmpty(result_type, data_length) && has_item) {
          const WORD n = ItemToText(note, name, session->messageBuffer, kFieldValueLimit + 1,
                                    separator);
          out.length = n;
        } else {
          FormatValue(result_type, bytes + 2, data_length, separator, &formats, &out);
          // Stored as the field's item, unless the note holds one already.
          if (store != 0 && !has_item && note != NULLHANDLE && result_length >= 2) {
            WORD flags = ITEM_SUMMARY;
            const WORD field_flags = LoadWord(r + layout::CDFIELD::kFlagsAt);
            for (const FlagMap& m : kStoredItemFlags)
              if ((field_flags & m.field) != 0) flags |= m.item;
            // The type word is passed apart and skipped in the data. A failure here is only
            // logged, as the formatted text is already in the buffer and remains the answer.
            const STATUS appended =
                ItemAppend(note, flags, name, 0, result_type, bytes + 2, data_length);
            if (appended != NOERROR)
              TaskLogMessage("%s: the default value of the field %s could not be stored",
                             appended, session->displayName, name);
          }
        }
        MemUnlock(result);
        MemFree(result);
      }
      // Reached whether or not the evaluation succeeded, once ComputeStart has handed out the
      // handle.
      ComputeStop(compute);
    }
  }
  if (out.cut)
    TaskLogMessage("%s: the value of the field %s is cut at %lu bytes", 0, session->displayName,
                   name, static_cast<unsigned long>(kFieldValueLimit));
  // Also bounds the lengths set directly from the item calls, so the closing zero lands at index
  // kFieldValueLimit at the latest.
  out.length = std::min<DWORD>(out.length, kFieldValueLimit);
  session->messageBuffer[out.length] = '\0';
  session->messageWord = static_cast<WORD>(out.length);
  return NOERROR;
}

}  // namespace qv
