// The describers of a table's own records: table begin, pre-table begin,
// row timer and tab options. See describe.h.
#include <cstdint>
#include <cstring>

#include "options/colors.h"
#include "options/describe.h"
#include "options/describe_internal.h"
#include "options/fontspec.h"
#include "records/layouts.h"
#include "records/rtnotes.h"
#include "records/signatures.h"

namespace qv {

using describe::Asked;
using describe::MarkDone;
using describe::Result;
using describe::Wanted;
namespace tp = table_property;

namespace {

// One item: "Key=value " or, bare, "value".
void Item(const char* key, const char* value, const DescribeRequest& request,
          DescribedText* out) {
  // The value goes out unquoted, so this suits fixed words without blanks, not text taken from a
  // record.
  if (!request.bare) out->Append(key);
  out->Append(value);
  if (!request.bare) out->Append(' ');
}

// The colour of an RGB value: a palette entry's hex form when the value is
// one of the palette's (not black), else rgb(r,g,b).
void ColourOfRgb(DWORD rgb, DescribedText* out) {
  // Black skips the search and comes out as rgb(0,0,0). For other values the lowest matching index
  // from 1 up decides the hex text.
  if (rgb != 0) {
    for (WORD index = 1; index < kPaletteSize; ++index) {
      if (PaletteRgb(index) != rgb) continue;
      char text[kColorTextSize];
      ColorToText(index, text, kColorTextHex);
      out->Append(text);
      return;
    }
  }
  out->Format("rgb(%d,%d,%d)", RgbRed(rgb), RgbGreen(rgb), RgbBlue(rgb));
}

}  // namespace

STATUS DescribeRowCycle(const RTRecordNode* record, const DescribeRequest& request,
                        DescribedText* out) {
  if (out == nullptr || record == nullptr || record->signature != SIG_CD_TIMERINFO) return NOERROR;
  // The interval is written whether or not it was written before.
  if (!Asked(request, tp::kRowCycleMilliseconds)) return NOERROR;
  const TimerInfoView view(record);
  // Only the interval has to be present, not the whole record. A record too short for it leaves
  // the property unmarked.
  if (!view.Holds(layout::CDTIMERINFO::kIntervalAt, sizeof(DWORD))) return NOERROR;
  // Going through a signed 32-bit number makes 0xFFFFFFFF print as -1 also where long has 64 bits.
  const long interval = static_cast<long>(static_cast<std::int32_t>(view.interval()));
  out->Format(request.bare ? "%ld" : "RowCycleMilliseconds=%ld ", interval);
  MarkDone(request, tp::kRowCycleMilliseconds);
  return Result(out);
}

STATUS DescribeTableOptions(const RTRecordNode* record, const DescribeRequest& request,
                            DescribedText* out) {
  if (out == nullptr || record == nullptr ||
      (record->signature != SIG_CD_TABLEBEGIN && record->signature != SIG_CD_NESTEDTABLEBEGIN))
    return NOERROR;
  const TableBeginView view(record);
  // Everything below comes from the flags or is a constant, so a record that ends right behind the
  // flags is still enough.
  if (!view.Holds(layout::CDTABLEBEGIN::kFlagsAt, sizeof(WORD))) return NOERROR;
  const WORD flags = view.flags();
  constexpr WORD kFit = 0x0001, kGroove = 0x0004, kRidge = 0x0008;

  if (Wanted(request, tp::kTableWidth)) {
    Item("TableWidth=", (flags & kFit) ? "FIT_WITH_MARGINS" : "FIXED", request, out);
    MarkDone(request, tp::kTableWidth);
  }
  if (Wanted(request, tp::kRowDisplay)) {
    // This record has a single answer for the row display, yet it marks the property done. With
    // shared flags the first describer to run wins, so DescribeTableOptionsEx must run before this
    // one if its row display is to appear.
    Item("RowDisplay=", "BASIC", request, out);
    MarkDone(request, tp::kRowDisplay);
  }
  if (Wanted(request, tp::kTableColorStyle)) {
    struct Style {
      WORD bit;
      const char* word;
    };
    // The order is a priority: the first set bit decides. Flags 0x0880 hold both 0x0800 and 0x0080
    // and give Alternating_Rows.
    static constexpr Style kStyles[] = {
        {0x0800, "Alternating_Rows"}, {0x0400, "Alternating_Columns"}, {0x0080, "Left_Top"},
        {0x0200, "Left"},             {0x2000, "Right_Top"},           {0x4000, "Right"},
        {0x0100, "Top"},
    };
    const char* word = "NONE";
    for (const Style& s : kStyles) {
      if (flags & s.bit) {
        word = s.word;
        break;
      }
    }
    Item("TableColorStyle=", word, request, out);
    MarkDone(request, tp::kTableColorStyle);
  }
  if (Wanted(request, tp::kCellBorderStyle)) {
    // Groove wins over ridge when both bits are set. With neither, SOLID is written only for a
    // request for this one property; an "all" request writes nothing but still marks it done.
    const char* word = (flags & kGroove)                           ? "GROOVE"
                       : (flags & kRidge)                          ? "RIDGE"
                       : request.property == tp::kCellBorderStyle ? "SOLID"
                                                                   : nullptr;
    if (word != nullptr) Item("CellBorderStyle=", word, request, out);
    MarkDone(request, tp::kCellBorderStyle);
  }
  if (Wanted(request, tp::kCellBorderColor)) {
    // A constant, written and marked as for the row display: run first, it keeps the inner border
    // colour of the pre-table record out of the text.
    Item("CellBorderColor=", "RGB0,0,0", request, out);
    MarkDone(request, tp::kCellBorderColor);
  }
  return Result(out);
}

STATUS DescribeTableOptionsEx(const RTRecordNode* record, const DescribeRequest& request,
                              DescribedText* out) {
  if (out == nullptr || record == nullptr || record->signature != SIG_CD_PRETABLEBEGIN)
    return NOERROR;
  const PreTableBeginView view(record);
  if (!view.Whole()) return NOERROR;
  const DWORD flags = view.flags();
  constexpr DWORD kFit = 0x0001, kDropShadow = 0x0004, kFitToWindow = 0x0040,
                  kTabsByFlag = 0x0080, kTabsLeft = 0x0100, kTabsBottom = 0x0200,
                  kTabsRight = 0x0400;

  if (Wanted(request, tp::kTableWidth)) {
    // The window bit counts only together with the fit bit: 0x0041 gives FIT_TO_WINDOW, while
    // 0x0040 alone gives FIXED.
    Item("TableWidth=",
         (flags & kFit) ? ((flags & kFitToWindow) ? "FIT_TO_WINDOW" : "FIT_WITH_MARGINS") : "FIXED",
         request, out);
    MarkDone(request, tp::kTableWidth);
  }
  if (Wanted(request, tp::kRowDisplay)) {
    if (!request.bare) out->Append("RowDisplay=");
    const BYTE type = view.viewer_type();
    // Types 1, 2, 3 and 6 are the animated ones. The word found here both selects the ANIMATED
    // branch and becomes the transition's value; null passes on to the other types.
    const char* transition = type == 1   ? "ADVANCE_ON_CLICK"
                             : type == 2 ? "CONTINUALLY"
                             : type == 3 ? "ONCE"
                             : type == 6 ? "ONCE_ON_CLICK"
                                         : nullptr;
    if (transition != nullptr) {
      out->Append("ANIMATED");
      // The second key brings its own leading blank, since the trailing one is added once after
      // all branches: "RowDisplay=ANIMATED Transition=ONCE ". The bare form has room for one value
      // only and leaves the key out.
      if (!request.bare) out->Format(" Transition=%s", transition);
      MarkDone(request, tp::kTransition);
    } else if (type == 4) {
      out->Append("TABBED");
      if (!request.bare) {
        // At most one side is written, tested in the order left, bottom, right; with none of the
        // three bits the key is left out.
        if (flags & kTabsLeft)
          out->Append(" TabSide=LEFT");
        else if (flags & kTabsBottom)
          out->Append(" TabSide=BOTTOM");
        else if (flags & kTabsRight)
          out->Append(" TabSide=RIGHT");
      }
    } else if (type == 5) {
      out->Append((flags & kTabsByFlag) ? "PROGRAMMABLE_TABBED" : "PROGRAMMABLE");
    } else if (type == 8) {
      out->Append("CAPTIONS");
    } else {
      out->Append("BASIC");
    }
    if (!request.bare) out->Append(' ');
    MarkDone(request, tp::kRowDisplay);
  }
  if (Wanted(request, tp::kTableBodyColor)) {
    if (!request.bare) out->Append("TableBodyColor=");
    // The first style colour belongs to the table body and the second, below, to the table itself.
    ColourOfRgb(view.style_color1(), out);
    if (!request.bare) out->Append(' ');
    MarkDone(request, tp::kTableBodyColor);
  }
  if (Wanted(request, tp::kTableColor)) {
    if (!request.bare) out->Append("TableColor=");
    ColourOfRgb(view.style_color2(), out);
    if (!request.bare) out->Append(' ');
    MarkDone(request, tp::kTableColor);
  }
  if (Wanted(request, tp::kCellBorderColor)) {
    const auto border = view.inner_border_color();
    const int red = border.component1(), green = border.component2(), blue = border.component3();
    // Black is left out of an "all" request and then not marked either, so another record can
    // still write the colour. Asked for by its own index, it is written as RGB0,0,0.
    if (red + green + blue > 0 || request.property == tp::kCellBorderColor) {
      // Unlike Item, this keeps the trailing blank in the bare form as well.
      out->Format(request.bare ? "RGB%d,%d,%d " : "CellBorderColor=RGB%d,%d,%d ", red, green,
                  blue);
      MarkDone(request, tp::kCellBorderColor);
    }
  }
  // The border effect is written whether or not it was written before.
  if (Asked(request, tp::kBorderEffects)) {
    const bool shadow = (flags & kDropShadow) != 0;
    // In an "all" request only a drop shadow is written; NONE appears when the effect is asked for
    // by its own index.
    if (shadow || request.property == tp::kBorderEffects)
      Item("BorderEffects=", shadow ? "DROP_SHADOW" : "NONE", request, out);
    MarkDone(request, tp::kBorderEffects);
  }
  return Result(out);
}

STATUS DescribeTabOptions(const RTRecordNode* record, const VexilRTItem* item,
                          const DescribeRequest& request, DescribedText* out) {
  if (out == nullptr || record == nullptr || record->signature != SIG_CD_TABLEDATAEXTENSION)
    return NOERROR;
  namespace L = layout::CDTABLEDATAEXTENSION;
  // There is no Whole test here because the record may end before its later fields: each block
  // checks its own field. A missing field writes nothing, but its property is marked done all the
  // same.
  const TableDataExtensionView view(record);
  if (Wanted(request, tp::kTabsIndent)) {
    if (view.Holds(L::kwTabsIndentWidthXAt, sizeof(WORD))) {
      const WORD indent = view.tabs_indent_width_x();
      if (indent != 0 || request.property == tp::kTabsIndent) {
        // The stored width is in 1440ths of an inch: 720 is written as TabIndent="0.50".
        const double inches = static_cast<double>(static_cast<float>(indent) / 1440.0f);
        out->Format(request.bare ? "%4.2f" : "TabIndent=\"%4.2f\" ", inches);
      }
    }
    MarkDone(request, tp::kTabsIndent);
  }
  if (Wanted(request, tp::kTabsEqual)) {
    if (view.Holds(L::kwEqualSizeTabsWidthXAt, sizeof(WORD))) {
      const WORD equal = view.equal_size_tabs_width_x();
      // Any width other than 0 means Yes; No is written only when this property is asked for by
      // its own index.
      if (equal != 0 || request.property == tp::kTabsEqual)
        Item("TabsEqual=", equal != 0 ? "Yes" : "No", request, out);
    }
    MarkDone(request, tp::kTabsEqual);
  }
  if (Wanted(request, tp::kTabFont)) {
    // The label font (a font id) and eight bytes behind it its colour value
    // follow the fixed part when the label-font word says they are there.
    constexpr WORD kTabFontPresent = 14;
    // Counted from the start of the font id: the id takes four bytes, and the four between it and
    // the colour are not read.
    constexpr DWORD kColourBehindFont = 8;
    constexpr DWORD kColourValueSize = 6;
    const DWORD font_at = L::kSize;
    const DWORD colour_at = font_at + kColourBehindFont;
    // The bytes tested end 8 + 6 = 14 behind the fixed part. The font id lies before the colour,
    // so this one test covers it too.
    if (view.Whole() && view.wc_tab_label_font() >= kTabFontPresent &&
        view.Holds(colour_at, kColourValueSize)) {
      const DWORD font_id = view.Dword(font_at);
      // FontToText is given the colour as a record, so one is built here: two head bytes, the
      // signature's low byte and the total length 8, then the six bytes of the value.
      BYTE colour_record[2 + kColourValueSize] = {static_cast<BYTE>(SIG_CD_COLOR),
                                                  static_cast<BYTE>(sizeof colour_record)};
      DWORD held = 0;
      // The Holds test above already covers these six bytes, so held is not looked at.
      std::memcpy(colour_record + 2, view.Bytes(colour_at, kColourValueSize, &held),
                  kColourValueSize);
      char text[kFontTextSize];
      FontToText(font_id, colour_record, item, text, kFontPropertyFont);
      if (request.bare) {
        out->Append(text);
      } else {
        out->Append("TabFont=");
        // Quoted, unlike the fixed words of the other items, because the font text may hold blanks
        // or quote characters.
        out->AppendQuoted(text, std::strlen(text));
        out->Append(' ');
      }
    }
    MarkDone(request, tp::kTabFont);
  }
  return Result(out);
}

}  // namespace qv
