// The growing text of the describers and the describers of texts carried
// by a record: HTML attributes, captions, alternate texts, image maps and
// their areas. See describe.h.
#include "options/describe.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/optstring.h"
#include "core/status_codes.h"
#include "options/describe_internal.h"
#include "records/layouts.h"
#include "records/rtnotes.h"
#include "records/signatures.h"

namespace qv {

// ---------------------------------------------------------------------------
// The growing text.

DescribedText::~DescribedText() { std::free(data_); }

// Makes room for more bytes plus the closing NUL, so after a true result the caller can write at
// data_ + length_ and terminate. Capacity starts at 256 and doubles: with 200 bytes held and 100
// more wanted, 301 are needed and the block becomes 512. Once failed_ is set every later call is
// refused, so no text can follow a gap.
bool DescribedText::Reserve(std::size_t more) {
  if (failed_) return false;
  if (length_ + more + 1 <= capacity_) return true;
  std::size_t capacity = capacity_ < 256 ? 256 : capacity_;
  while (capacity < length_ + more + 1) {
    // Stops well before the doubling could wrap round to a small number, which would leave the
    // loop running or the block too short.
    if (capacity > (static_cast<std::size_t>(-1) >> 2)) {
      failed_ = true;
      return false;
    }
    capacity *= 2;
  }
  // The result goes to a local first because a failed realloc leaves the old block alive: data_
  // must keep pointing to it, for text() and for the destructor that frees it.
  char* grown = static_cast<char*>(std::realloc(data_, capacity));
  if (grown == nullptr) {
    failed_ = true;
    return false;
  }
  data_ = grown;
  capacity_ = capacity;
  return true;
}

void DescribedText::Append(const char* bytes, std::size_t count) {
  // The text is an option string: a stored value ends at its first NUL (a
  // NUL written into it would cut every option behind it).
  if (bytes == nullptr) return;
  // The limit also bounds the read, so bytes needs no terminator of its own. Five bytes "ab", NUL,
  // "cd" add just two.
  count = strnlen(bytes, count);
  // An empty piece returns before Reserve, so data_ may stay null. The source must not lie inside
  // this object's own text, since Reserve can move the block before the copy.
  if (count == 0 || !Reserve(count)) return;
  std::memcpy(data_ + length_, bytes, count);
  length_ += count;
  data_[length_] = '\0';
}

void DescribedText::Append(const char* text) {
  if (text != nullptr) Append(text, std::strlen(text));
}

// Formats into a small stack buffer first and goes through Append when the result fits. A result
// of 127 characters still fits beside its NUL; one of 128 takes the second pass, written straight
// into the reserved space.
void DescribedText::Format(const char* format, ...) {
  char small[128];
  va_list args;
  va_start(args, format);
  const int n = std::vsnprintf(small, sizeof small, format, args);
  va_end(args);
  if (n < 0) return;
  if (static_cast<std::size_t>(n) < sizeof small) {
    Append(small, static_cast<std::size_t>(n));
    return;
  }
  if (!Reserve(static_cast<std::size_t>(n))) return;
  // The first vsnprintf used up the argument list, so it has to be started again before the second
  // pass.
  va_start(args, format);
  // The size n + 1 includes the NUL, for which Reserve already counted a byte; length_ then grows
  // by n alone.
  std::vsnprintf(data_ + length_, static_cast<std::size_t>(n) + 1, format, args);
  va_end(args);
  length_ += static_cast<std::size_t>(n);
}

// The count is cut at the first NUL before the quote is chosen, so the choice rests on exactly the
// bytes that will be written. A null or empty text still gives its two quotes, which keeps "key="
// followed by a value.
void DescribedText::AppendQuoted(const char* bytes, std::size_t count) {
  count = bytes != nullptr ? strnlen(bytes, count) : 0;
  const char quote = ChooseQuoteChar(bytes, static_cast<DWORD>(count));
  Append(quote);
  if (count != 0) Append(bytes, count);
  Append(quote);
}

namespace describe {

// Compares bare numbers, so property, all and index must come from the same target's list: 17 is
// "all" for a graphic but kR4Spacing for a table.
bool Asked(const DescribeRequest& r, int index) {
  return r.property == index || r.property == r.all;
}
// Without a flag array, or with an index outside 0 to 29, nothing counts as done, and a property
// may then be written again from each record.
bool Done(const DescribeRequest& r, int index) {
  return r.done != nullptr && index >= 0 && index < kDescribeDoneFlags && r.done[index] != 0;
}
// The request is const but the flags belong to the caller, so a mark made here is seen by the next
// describer given the same array.
void MarkDone(const DescribeRequest& r, int index) {
  if (r.done != nullptr && index >= 0 && index < kDescribeDoneFlags) r.done[index] = 1;
}
bool Wanted(const DescribeRequest& r, int index) { return Asked(r, index) && !Done(r, index); }
// Describers append without testing each step and ask once at the end. The failure sticks to the
// text, so one from an earlier describer on the same text is reported here too.
STATUS Result(const DescribedText* out) {
  return out->failed() ? kStatusOutOfMemory : NOERROR;
}

}  // namespace describe

using describe::Asked;
using describe::MarkDone;
using describe::Result;
using describe::Wanted;

// ---------------------------------------------------------------------------
// HTML attributes.

namespace {

struct HtmlPart {
  const char* key;
  WORD (IdNameView::*length)() const;
};
// The order is fixed twice over: it is the order of the texts in the record and the order of the
// property indices from id_index on. For a table, with id_index 19, HTMLName is property 24.
constexpr HtmlPart kHtmlParts[] = {
    {"HTMLId", &IdNameView::length},        {"HTMLClass", &IdNameView::class_len},
    {"HTMLStyle", &IdNameView::style_len},  {"HTMLTitle", &IdNameView::title_len},
    {"HTMLOther", &IdNameView::extra_len},  {"HTMLName", &IdNameView::name_len},
};
constexpr int kHtmlPartCount = static_cast<int>(sizeof kHtmlParts / sizeof kHtmlParts[0]);

// A text of count bytes at offset at of the record, or null when the record
// does not hold all of it.
const char* TextAt(const BoundedView& view, DWORD at, DWORD count) {
  // An empty part is present even at the very end of the record, so it must not be mistaken for a
  // missing one, which is null.
  if (count == 0) return "";
  if (!view.Holds(at, count)) return nullptr;
  DWORD held = 0;
  return view.Bytes(at, count, &held);
}

}  // namespace

STATUS DescribeHtmlAttributes(const RTRecordNode* record, const char* prefix, int id_index,
                              const DescribeRequest& request, DescribedText* out) {
  if (out == nullptr || record == nullptr || record->signature != SIG_CD_IDNAME) return NOERROR;
  // The first record that writes a part claims the whole group; otherwise a second record could
  // mix its parts into those of the first.
  for (int i = 0; i < kHtmlPartCount; ++i)
    if (describe::Done(request, id_index + i)) return NOERROR;
  const IdNameView view(record);
  if (!view.Whole()) return NOERROR;
  // The texts lie behind the fixed part without separators, so each offset is the sum of the
  // lengths before it. Lengths 3, 0 and 5 put the third text at kSize + 3.
  DWORD at = layout::CDIDNAME::kSize;
  for (int i = 0; i < kHtmlPartCount; ++i) {
    const WORD count = (view.*kHtmlParts[i].length)();
    const char* text = TextAt(view, at, count);
    if (text == nullptr) break;  // this part and those behind it pass the record's end
    // Advances before the test for interest, because a part that is not asked for still takes up
    // its bytes.
    at += count;
    const int index = id_index + i;
    const bool own = request.property == index;
    if (!own && !(request.property == request.all && count != 0)) continue;
    if (request.bare) {
      out->Append(text, count);
    } else {
      out->Format("%s%s=", prefix != nullptr ? prefix : "", kHtmlParts[i].key);
      out->AppendQuoted(text, count);
      out->Append(' ');
    }
    // Reached only for a part that was written; an empty one passed over in an "all" request stays
    // unmarked.
    MarkDone(request, index);
  }
  return Result(out);
}

// ---------------------------------------------------------------------------
// Captions and alternate texts.

namespace {

void DescribeQuotedText(const char* key, const char* text, WORD count,
                        const DescribeRequest& request, DescribedText* out) {
  if (request.bare) {
    out->Append(text, count);
    return;
  }
  out->Append(key);
  out->AppendQuoted(text, count);
  out->Append(' ');
}

}  // namespace

STATUS DescribeCaption(const RTRecordNode* record, const DescribeRequest& request,
                       DescribedText* out) {
  if (out == nullptr || record == nullptr || record->signature != SIG_CD_CAPTION) return NOERROR;
  // Unlike an empty HTML part, an empty caption is written in an "all" request too, as Caption=''.
  if (!Wanted(request, graphic_property::kCaption)) return NOERROR;
  const CaptionView view(record);
  if (!view.Whole()) return NOERROR;
  const WORD count = view.length();
  const char* text = TextAt(view, layout::CDCAPTION::kSize, count);
  // Leaves before MarkDone, so another caption record can still supply the property.
  if (text == nullptr) return NOERROR;
  DescribeQuotedText("Caption=", text, count, request, out);
  MarkDone(request, graphic_property::kCaption);
  return Result(out);
}

STATUS DescribeAltText(const RTRecordNode* record, const DescribeRequest& request,
                       DescribedText* out) {
  if (out == nullptr || record == nullptr || record->signature != SIG_CD_ALTTEXT) return NOERROR;
  // kAltText is 0, which is also the default of DescribeRequest::property, so a caller has to set
  // property and all before relying on this test.
  if (!Wanted(request, graphic_property::kAltText)) return NOERROR;
  const AltTextView view(record);
  if (!view.Whole()) return NOERROR;
  const WORD count = view.length();
  const char* text = TextAt(view, layout::CDALTTEXT::kSize, count);
  if (text == nullptr) return NOERROR;
  DescribeQuotedText("AltText=", text, count, request, out);
  MarkDone(request, graphic_property::kAltText);
  return Result(out);
}

// ---------------------------------------------------------------------------
// Image maps.

STATUS DescribeMapName(const RTRecordNode* record, int code, DescribedText* out) {
  if (out == nullptr || record == nullptr || record->signature != SIG_CD_MAPELEMENT)
    return NOERROR;
  if (code != map_property::kName && code != map_property::kNameToo) return NOERROR;
  const MapElementView view(record);
  if (!view.Whole()) return NOERROR;
  const WORD count = view.map_name_length();
  const char* name = TextAt(view, layout::CDMAPELEMENT::kSize, count);
  if (name == nullptr) return NOERROR;
  out->Append("MapName=");
  out->AppendQuoted(name, count);
  out->Append(' ');
  return Result(out);
}

STATUS DescribeMapArea(const RTRecordNode* record, int code, DescribedText* out) {
  if (out == nullptr || record == nullptr || record->signature != SIG_CD_AREAELEMENT)
    return NOERROR;
  const AreaElementView view(record);
  if (!view.Whole()) return NOERROR;
  // Code 8 passes both this test and the one below, giving for example "Shape=circle TabIndex=3 ".
  if (code == map_property::kShape || code == map_property::kShapeAndTabIndex) {
    constexpr WORD kCircle = 2, kPolygon = 3, kDefault = 4;
    const WORD shape = view.shape();
    // A stored shape other than 2, 3 or 4 is written as a rectangle, so some shape word comes out
    // for any value.
    out->Append(shape == kCircle    ? "Shape=circle "
                : shape == kPolygon ? "Shape=polygon "
                : shape == kDefault ? "Shape=default "
                                    : "Shape=rectangle ");
  }
  if (code == map_property::kTabIndex || code == map_property::kShapeAndTabIndex)
    out->Format("TabIndex=%d ", static_cast<int>(view.tab_index()));
  return Result(out);
}

}  // namespace qv
