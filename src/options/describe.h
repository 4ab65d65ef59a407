// Element describers: the records of a table, section, graphic, horizontal
// rule, layer or image map written back as option text, in the keys and
// words the element builders and the option parsers read. They answer the
// chunk's property requests (one property by its index in the target's
// property list, or all of them) and append to a text that grows as needed,
// so that no value is ever cut.
//
// Records are in host form (records/layouts.h); every length a record
// carries is checked against the record's own length, and a record too
// short for a field leaves out what that field would have given.
//
// A request names the property asked for, the target's "all" value, the
// done flags shared by every describer of one request (one per property
// index: a property written from one record of a target is not written
// again from another record of it) and the bare switch (only the value, no
// key and, for most items, no trailing blank).
//
// Texts are enclosed in the quote character ChooseQuoteChar picks for them
// (an apostrophe unless the text holds one, then a double quote, a vertical
// bar, a tilde), so that the option reader reads back what was written.
#pragma once
#include <cstddef>

#include "platform/types.h"

namespace qv {

class VexilRTItem;
struct RTRecordNode;

// The property lists of the targets: indices and each list's "all" value.
namespace table_property {
constexpr int kTableWidth = 0, kRowDisplay = 1, kRowCycleMilliseconds = 2, kTransition = 3,
              kCellBorderStyle = 4, kCellBorderColor = 5, kTableColorStyle = 6, kTableColor = 7,
              kTableBodyColor = 8, kBorderStyle = 9, kBorderColor = 10, kBorderEffects = 11,
              kBorderShadow = 12, kBorderThicknessLeft = 13, kBorderThicknessTop = 14,
              kBorderThicknessRight = 15, kBorderThicknessBottom = 16, kR4Spacing = 17,
              kTableName = 18, kHtmlId = 19, kTabSide = 25, kTabsEqual = 26, kTabsIndent = 27,
              kTabFont = 28, kAll = 29;
}
namespace section_property {
constexpr int kHtmlId = 11, kAll = 17;
}
namespace graphic_property {
constexpr int kAltText = 0, kCaption = 1, kHtmlId = 2, kAll = 17;
}
namespace rule_property {
constexpr int kFitToWindow = 0, kHtmlId = 1, kNo3DShadow = 7, kUseColor = 8, kUseGradient = 9,
              kWidth = 10, kHeight = 11, kAll = 12;
}
namespace layer_property {
constexpr int kTop = 0, kLeft = 1, kHtmlId = 2, kScheme = 8, kZIndex = 9,
              kBrowserLeftOffset = 10, kBrowserRightOffset = 11, kAll = 17;
}
// Image maps: their own request codes.
namespace map_property {
constexpr int kName = 0, kNameToo = 1, kShape = 6, kTabIndex = 7, kShapeAndTabIndex = 8;
}
constexpr int kDescribeDoneFlags = 30;  // room for every index of the longest list

// The text the describers append to: grows as needed (plain heap memory,
// released by the destructor). After a failed growth the text keeps what it
// held, takes nothing more and failed() is true.
class DescribedText {
 public:
  DescribedText() = default;
  DescribedText(const DescribedText&) = delete;
  DescribedText& operator=(const DescribedText&) = delete;
  ~DescribedText();

  const char* text() const { return data_ != nullptr ? data_ : ""; }
  std::size_t length() const { return length_; }
  bool failed() const { return failed_; }

  // Appends up to count bytes, stopping at a NUL: the text stays one C string.
  void Append(const char* bytes, std::size_t count);
  void Append(const char* text);
  void Append(char c) { Append(&c, 1); }
  void Format(const char* format, ...) __attribute__((format(printf, 2, 3)));
  // text, enclosed in the quote ChooseQuoteChar picks for it.
  void AppendQuoted(const char* bytes, std::size_t count);
  void Clear() { length_ = 0; if (data_ != nullptr) data_[0] = '\0'; }

 private:
  bool Reserve(std::size_t more);
  char* data_ = nullptr;
  std::size_t length_ = 0;
  std::size_t capacity_ = 0;
  bool failed_ = false;
};

// One property request.
struct DescribeRequest {
  int property = 0;          // an index of the target's list, or all
  int all = 0;               // the target's "all" value
  BYTE* done = nullptr;      // kDescribeDoneFlags flags (may be null: none kept)
  bool bare = false;
};

// Every describer returns 0, or 263 when the text could not grow.

// HTML-attribute record (0xFF7A): prefix ("Table", "Section", "Graphic",
// "Layer", "HR") and the index of the prefix's HTMLId property; the six
// parts id, class, style, title, other, name follow it. Nothing is written
// when one of the six is already done. In an "all" request a part is
// written when it is not empty; asked for by its own index, also empty.
STATUS DescribeHtmlAttributes(const RTRecordNode* record, const char* prefix, int id_index,
                              const DescribeRequest& request, DescribedText* out);
// Graphic caption (0xFF76) and alternate text (0xFFCA).
STATUS DescribeCaption(const RTRecordNode* record, const DescribeRequest& request,
                       DescribedText* out);
STATUS DescribeAltText(const RTRecordNode* record, const DescribeRequest& request,
                       DescribedText* out);
// Table timer (0xE1): the row cycle interval.
STATUS DescribeRowCycle(const RTRecordNode* record, const DescribeRequest& request,
                        DescribedText* out);
// Table begin (0xA3, 0xCF) and pre-table begin (0xFFFB).
STATUS DescribeTableOptions(const RTRecordNode* record, const DescribeRequest& request,
                            DescribedText* out);
STATUS DescribeTableOptionsEx(const RTRecordNode* record, const DescribeRequest& request,
                              DescribedText* out);
// Tab options (0xFF5C); item (may be null) names the tab font's face.
STATUS DescribeTabOptions(const RTRecordNode* record, const VexilRTItem* item,
                          const DescribeRequest& request, DescribedText* out);
// Horizontal rule (0xFFC9); the record after it (record->next) may carry
// the rule's text colour (0xD2). The bare switch is not used.
STATUS DescribeHorizontalRule(const RTRecordNode* record, const DescribeRequest& request,
                              DescribedText* out);
// Layer positioning (0x006B). The bare switch is not used.
STATUS DescribeLayerPosition(const RTRecordNode* record, const DescribeRequest& request,
                             DescribedText* out);
// Image map (0xFFF4) and its areas (0xFFF5), by the map codes; no done
// flags and no bare form.
STATUS DescribeMapName(const RTRecordNode* record, int code, DescribedText* out);
STATUS DescribeMapArea(const RTRecordNode* record, int code, DescribedText* out);

}  // namespace qv
