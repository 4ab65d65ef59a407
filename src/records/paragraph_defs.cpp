// Paragraph definitions compared, changed, matched and described.
#include <cstdio>
#include <cstring>

#include "records/paragraphs.h"

namespace qv {
namespace {

// The list types: the list-type bit, the bits of the flags word and of the
// second word that make a definition one of them.
struct ListStyle {
  DWORD bit;
  WORD flags;
  WORD flags2;
};
// In the order in which an added list type is chosen.
constexpr ListStyle kListStyles[] = {
    {kListBullet, kPabBullet, 0},
    {kListNumbered, kPabNumbered, 0},
    {kListChecked, kPabBullet, 0x0002},
    {kListCircle, kPabBullet, 0x0800},
    {kListSquare, kPabBullet, 0x1000},
    {kListUnchecked, kPabBullet, 0x2000},
    {kListLowerAlpha, kPabNumbered, 0x1802},
    {kListLowerRoman, kPabNumbered, 0x1002},
    {kListUpperAlpha, kPabNumbered, 0x1800},
    {kListUpperRoman, kPabNumbered, 0x0802},
};

bool IsList(const CDPABDEFEXT* d) { return (d->flags & kPabListFlags) != 0; }

bool HasListStyle(const CDPABDEFEXT* d, const ListStyle& s) {
  return (d->flags & kPabListFlags) == s.flags && (d->flags2 & kPab2ListBits) == s.flags2;
}

// True when d has exactly one of the list types whose bits are in types
// (kListAny: any list).
bool HasAnyListType(const CDPABDEFEXT* d, DWORD types) {
  if ((types & kListAny) && IsList(d)) return true;
  for (const ListStyle& s : kListStyles) {
    if ((types & s.bit) && HasListStyle(d, s)) return true;
  }
  return false;
}

void ClearList(CDPABDEFEXT* d) {
  d->flags = static_cast<WORD>(d->flags & ~kPabListFlags);
  d->flags2 = static_cast<WORD>(d->flags2 & ~kPab2ListBits);
}

// Field arithmetic that never wraps.
WORD AddClamped(WORD value, std::int64_t delta) {
  const std::int64_t v = static_cast<std::int64_t>(value) + delta;
  if (v < 0) return 0;
  if (v > 0xFFFF) return 0xFFFF;
  return static_cast<WORD>(v);
}
WORD PercentToTwips(WORD percent) {
  const std::int64_t v = static_cast<std::int64_t>(percent) * kPercentTwips / 100;
  return v > 0xFFFF ? 0xFFFF : static_cast<WORD>(v);
}

void Append(char*& out, const char* end, const char* text) {
  const std::size_t room = static_cast<std::size_t>(end - out);
  const std::size_t n = std::strlen(text);
  if (n >= room) return;  // never past the output
  std::memcpy(out, text, n + 1);
  out += n;
}

// key"value" and a blank.
void AppendValue(char*& out, const char* end, const char* key, const char* value) {
  char item[96];
  std::snprintf(item, sizeof item, "%s\"%s\" ", key, value);
  Append(out, end, item);
}
void AppendInches(char*& out, const char* end, const char* key, double twips) {
  char value[48];
  std::snprintf(value, sizeof value, "%4.2f", twips / kTwipsPerInch);
  AppendValue(out, end, key, value);
}
void AppendPercent(char*& out, const char* end, const char* key, WORD percent) {
  char value[16];
  std::snprintf(value, sizeof value, "%d%%", percent);
  AppendValue(out, end, key, value);
}

const char* SpacingText(WORD v) {
  if (v == 2) return "DOUBLE";
  if (v == 0) return "SINGLE";
  return "1.5";
}

const char* ListStyleType(const CDPABDEFEXT* d) {
  const WORD f2 = d->flags2;
  if (d->flags & kPabBullet) {
    if (f2 & 0x0800) return "circle";
    if (f2 & 0x2000) return "unchecked";
    if (f2 & 0x1000) return "square";
    if (f2 & 0x0002) return "checked";
    return "disc";
  }
  if (d->flags & kPabNumbered) {
    auto holds = [f2](WORD bits) { return (f2 & bits) == bits; };
    if (holds(0x1802)) return "lower-alpha";
    if (holds(0x0802)) return "upper-roman";
    if (holds(0x1002)) return "lower-roman";
    if (holds(0x1800)) return "upper-alpha";
    return "decimal";
  }
  return "";
}

struct FlagName {
  WORD bit;
  const char* word;
};
constexpr FlagName kDescribedFlags[] = {
    {kPabPaginateBefore, "PAGINATE_BEFORE"}, {kPabKeepWithNext, "KEEP_WITH_NEXT"},
    {kPabKeepTogether, "KEEP_TOGETHER"},     {kPabPropagate, "PROPAGATE"},
    {kPabHideRead, "HIDE_READ"},             {kPabHidePreviewRead, "HIDE_PREVIEW_READ"},
    {kPabHideEdit, "HIDE_EDIT"},             {kPabHidePreviewEdit, "HIDE_PREVIEW_EDIT"},
    {kPabHidePrint, "HIDE_PRINT"},           {kPabDisplayRight, "DISPLAY_RIGHT"},
    {kPabHideCopy, "HIDE_COPY"},
};

const char* ListWord(const CDPABDEFEXT* d) {
  const WORD f2 = d->flags2;
  if (d->flags & kPabBullet) {
    if (f2 & 0x0002) return "Checked_List";
    if (f2 & 0x0800) return "Circle_List";
    if (f2 & 0x1000) return "Square_List";
    if (f2 & 0x2000) return "Unchecked_List";
    return "Bullet";
  }
  if (d->flags & kPabNumbered) {
    switch (f2 & kPab2ListBits) {
      case 0x1802: return "Lower_Alpha_List";
      case 0x1002: return "Lower_Roman_List";
      case 0x1800: return "Upper_Alpha_List";
      case 0x0802: return "Upper_Roman_List";
      default: return "Numbered_List";
    }
  }
  return nullptr;
}

void DescribeStyle(const CDPABDEFEXT* d, char* out, const char* end, bool brief) {
  // Left margin.
  if ((d->flags2 & kPab2LeftOffset) && d->leftMarginOffset != 0) {
    if (!brief || d->leftMarginOffset != kDefaultLeftMargin)
      AppendInches(out, end, "LeftMarginOffset=", d->leftMarginOffset);
  } else if (d->flags2 & kPab2LeftPercent) {
    if (!brief || d->leftMarginPercent != 0)
      AppendPercent(out, end, "LeftMarginPercent=", d->leftMarginPercent);
  } else if (!brief || d->leftMargin != kDefaultLeftMargin) {
    AppendInches(out, end, "LeftMargin=", d->leftMargin);
  }
  // Right margin.
  if (d->flags2 & kPab2RightOffset) {
    AppendInches(out, end, "RightMarginOffset=", d->rightMarginOffset);
  } else if ((d->flags2 & kPab2RightPercent) && d->rightMarginPercent != 0) {
    AppendPercent(out, end, "RightMarginPercent=", d->rightMarginPercent);
  } else if (!brief || d->rightMargin != 0) {
    AppendInches(out, end, "RightMargin=", d->rightMargin);
  }
  // First line.
  if ((d->flags2 & kPab2FirstOffset) && d->firstLineOffset != 0) {
    if (!brief || d->firstLineOffset != kDefaultLeftMargin)
      AppendInches(out, end, "FirstLeftMarginOffset=", d->firstLineOffset);
  } else if (d->flags2 & kPab2FirstPercent) {
    if (!brief || d->firstLinePercent != 0)
      AppendPercent(out, end, "FirstLeftMarginPercent=", d->firstLinePercent);
  } else if (!brief || d->firstLineLeftMargin != kDefaultLeftMargin) {
    AppendInches(out, end, "LeftMarginFirst=", d->firstLineLeftMargin);
  }
  // Spacing.
  if (!brief || d->spacingAbove != 0) AppendValue(out, end, "Above=", SpacingText(d->spacingAbove));
  if (!brief || d->spacingBelow != 0) AppendValue(out, end, "Below=", SpacingText(d->spacingBelow));
  if (!brief || d->lineSpacing != 0) AppendValue(out, end, "InterLine=", SpacingText(d->lineSpacing));
  // Tabs.
  const WORD count = d->tabCount < kPabTabStops ? d->tabCount : kPabTabStops;
  if (count != 0) {
    static constexpr char kTypeLetters[4] = {'L', 'R', 'D', 'C'};
    char value[kPabTabStops * 16] = {};
    char* v = value;
    for (WORD i = 0; i < count; ++i) {
      const int type = i < 16 ? static_cast<int>((d->tabTypes >> (2 * i)) & 3) : 0;
      v += std::snprintf(v, sizeof value - static_cast<std::size_t>(v - value), "%c%4.2f;",
                         kTypeLetters[type], static_cast<double>(d->tabs[i]) / kTwipsPerInch);
    }
    if (v > value) v[-1] = '\0';  // the last semicolon gives way to the quote
    AppendValue(out, end, "Tabs=", value);
  } else {
    const short interval = d->tabs[0];
    if (!brief) {
      if (interval == 0) {
        AppendValue(out, end, "TabInterval=", "0.5");
      } else {
        AppendInches(out, end, "TabInterval=", interval);
      }
    } else if (interval != 0 && interval != kDefaultTabInterval) {
      AppendInches(out, end, "TabInterval=", interval);
    }
  }
  // Justification.
  if (!brief || d->justification != 0) {
    static constexpr const char* kJustify[4] = {"LEFT", "RIGHT", "FULL", "CENTER"};
    AppendValue(out, end, "Justify=", d->justification < 4 ? kJustify[d->justification] : "NONE");
  }
  // Flags. A definition without paragraph flags still names its
  // hide-from-web and right-to-left bits after NO_FLAGS, so that a style
  // read and set back keeps them.
  if (d->flags == 0 && d->flags2 != kPab2HideWeb) {
    Append(out, end, "NO_FLAGS ");
  } else {
    for (const FlagName& f : kDescribedFlags) {
      if (d->flags & f.bit) {
        Append(out, end, f.word);
        Append(out, end, " ");
      }
    }
    if (const char* list = ListWord(d)) {
      Append(out, end, list);
      Append(out, end, " ");
    }
    if (d->flags & kPabHideNotes) Append(out, end, "HIDE_NOTES ");
  }
  if (d->flags2 & kPab2HideWeb) Append(out, end, "HIDE_WEB ");
  if (d->flags2 & kPab2RightToLeft) Append(out, end, "RTL ");
}

}  // namespace

DWORD PabListType(const CDPABDEFEXT* d) {
  if (!IsList(d)) return 0;
  for (const ListStyle& s : kListStyles) {
    if (HasListStyle(d, s)) return s.bit;
  }
  return (d->flags & kPabBullet) ? kListBullet : kListNumbered;
}

int PabsAreEqual(const CDPABDEFEXT* a, const CDPABDEFEXT* b, int compare_lengths,
                 int compare_tabs) {
  if (a == nullptr || b == nullptr) return 0;
  if (compare_lengths && a->length != b->length) return 0;
  if ((a->flags & kPabHideIf) || (b->flags & kPabHideIf)) return 0;
  CDPABDEFEXT x;
  CDPABDEFEXT y;
  LoadParagraphDefinition(a, a->length, &x);
  LoadParagraphDefinition(b, b->length, &y);
  for (CDPABDEFEXT* d : {&x, &y}) {
    d->length = 0;
    d->id = 0;
    if (!compare_tabs) {
      d->tabCount = 0;
      std::memset(d->tabs, 0, sizeof d->tabs);
      d->tabTypes = 0;
    }
  }
  return std::memcmp(&x, &y, sizeof x) == 0 ? 1 : 0;
}

void ApplyPabChanges(CDPABDEFEXT* target, CDPABDEFEXT* new_values, WORD flags_add,
                     WORD flags_remove, WORD* flags2_add, WORD* flags2_remove, WORD flags3_add,
                     WORD flags3_remove, DWORD list_add, DWORD list_remove,
                     std::int32_t shift_left_offset, std::int32_t shift_right_offset,
                     std::int32_t shift_left_percent, std::int32_t shift_right_percent,
                     DWORD* given, int margin_kind, int imported) {
  if (target == nullptr || new_values == nullptr || given == nullptr) return;
  WORD spare_add = 0;
  WORD spare_remove = 0;
  WORD& a2 = flags2_add != nullptr ? *flags2_add : spare_add;
  WORD& r2 = flags2_remove != nullptr ? *flags2_remove : spare_remove;
  const bool m = margin_kind != 0;
  auto set = [given](std::initializer_list<int> marks) {
    for (int i : marks) given[i] = 1;
  };
  bool extension_written = false;

  // 1. Every changed definition is marked.
  target->flags |= kPabChanged;

  // 2. Adding a list indents the paragraph, removing one takes it back,
  // unless the margins are given outright.
  const DWORD saved_shift_left = given[kGivenShiftLeftOffset];
  const DWORD saved_shift_left_percent = given[kGivenShiftLeftPercent];
  if (m) {
    const bool adds_type = given[kGivenListAdd] && (list_add & kListTypes) != 0;
    const bool adding =
        adds_type && (target->flags & kPabListFlags) == 0 && (target->flags2 & kPab2ListBits) == 0;
    // Removing counts only when the change leaves the paragraph without a
    // list: a list type removed and another added keeps its indentation.
    const bool removing = given[kGivenListRemove] && !adds_type &&
                          (((list_remove & kListAny) && IsList(target)) ||
                           HasAnyListType(target, list_remove & kListTypes));
    const bool margins_given = given[kGivenLeftMargin] || given[kGivenFirstLineMargin] ||
                               given[kGivenLeftExtension] || given[kGivenFirstLineExtension];
    if ((adding || removing) && !margins_given) {
      if (!given[kGivenShiftLeftOffset])
        shift_left_offset = adding ? kListIndentTwips : -kListIndentTwips;
      if (!given[kGivenShiftLeftPercent])
        shift_left_percent = adding ? kListIndentPercent : -kListIndentPercent;
      given[kGivenShiftLeftOffset] = 1;
      given[kGivenShiftLeftPercent] = 1;
    }
  }

  // 3. Left margin.
  if (given[kGivenLeftMargin]) {
    target->leftMargin = new_values->leftMargin;
    if (m) {
      if (!given[kGivenFirstLineMargin]) target->firstLineLeftMargin = new_values->leftMargin;
      if (!given[kGivenLeftExtension]) {
        new_values->leftMarginOffset = new_values->leftMargin;
        new_values->flags2 |= kPab2LeftOffset;
        set({kGivenLeftExtension, kGivenAdd, kGivenRemove});
        a2 |= kPab2LeftOffset;
        r2 |= kPab2LeftPercent | kPab2LeftDefault;
      }
      if (!given[kGivenFirstLineExtension] && !given[kGivenFirstLineMargin]) {
        new_values->firstLineOffset = new_values->leftMargin;
        new_values->flags2 |= kPab2FirstOffset;
        set({kGivenFirstLineExtension, kGivenAdd, kGivenRemove});
        a2 |= kPab2FirstOffset;
        r2 |= kPab2FirstPercent | kPab2FirstDefault;
      }
    }
  } else if (given[kGivenShiftLeftOffset]) {
    target->leftMargin = AddClamped(target->leftMargin, shift_left_offset);
    if (m) {
      set({kGivenRemove});
      r2 |= kPab2LeftDefault | kPab2FirstDefault;
    }
  }

  // 4. Right margin.
  if (given[kGivenRightMargin]) {
    target->rightMargin = new_values->rightMargin;
    if (m && !given[kGivenRightExtension]) {
      set({kGivenRightExtension});
      if (new_values->rightMargin == 0) {
        new_values->rightMarginPercent = 100;
        new_values->flags2 |= kPab2RightPercent;
        a2 |= kPab2RightPercent;
        r2 |= kPab2RightOffset;
      } else {
        new_values->rightMarginOffset = new_values->rightMargin;
        new_values->flags2 |= kPab2RightOffset;
        a2 |= kPab2RightOffset;
        r2 |= kPab2RightPercent;
      }
      set({kGivenAdd, kGivenRemove});
    }
  } else {
    if (given[kGivenShiftRightOffset])
      target->rightMargin = AddClamped(target->rightMargin, shift_right_offset);
    if (m && !given[kGivenRightExtension] &&
        (target->flags2 & (kPab2RightOffset | kPab2RightPercent | kPab2RightUnset)) == 0) {
      new_values->rightMarginPercent = 100;
      a2 |= kPab2RightPercent | kPab2RightUnset;
      r2 |= kPab2RightOffset;
      set({kGivenAdd, kGivenRemove});
    }
  }

  // 5. First-line margin.
  if (given[kGivenFirstLineMargin]) {
    target->firstLineLeftMargin = new_values->firstLineLeftMargin;
    if (m && !given[kGivenFirstLineExtension]) {
      if (!given[kGivenLeftMargin]) target->leftMargin = new_values->firstLineLeftMargin;
      new_values->firstLineOffset = new_values->firstLineLeftMargin;
      new_values->flags2 |= kPab2FirstOffset;
      set({kGivenFirstLineExtension, kGivenAdd, kGivenRemove});
      a2 |= kPab2FirstOffset;
      r2 |= kPab2FirstPercent | kPab2FirstDefault;
    }
  } else if (given[kGivenShiftLeftOffset]) {
    target->firstLineLeftMargin = AddClamped(target->firstLineLeftMargin, shift_left_offset);
    if (m) {
      set({kGivenRemove});
      r2 |= kPab2FirstDefault;
    }
  }

  // 6. Left-margin extension.
  if (given[kGivenLeftExtension]) {
    set({kGivenRemove});
    r2 |= kPab2LeftDefault | kPab2FirstDefault;
    if (new_values->flags2 & kPab2LeftOffset) {
      target->leftMarginOffset = new_values->leftMarginOffset;
      extension_written = true;
      if (m) {
        if (!given[kGivenFirstLineExtension] && !given[kGivenFirstLineMargin]) {
          new_values->firstLineOffset = new_values->leftMarginOffset;
          new_values->flags2 |= kPab2FirstOffset;
          set({kGivenFirstLineExtension, kGivenAdd, kGivenRemove});
          a2 |= kPab2FirstOffset;
          r2 |= kPab2FirstPercent | kPab2FirstDefault | kPab2LeftDefault;
        }
        if (!given[kGivenLeftMargin]) target->leftMargin = new_values->leftMarginOffset;
        if (!given[kGivenLeftMargin] && !given[kGivenFirstLineMargin])
          target->firstLineLeftMargin = new_values->leftMarginOffset;
      }
    }
    if (new_values->flags2 & kPab2LeftPercent) {
      target->leftMarginPercent = new_values->leftMarginPercent;
      extension_written = true;
      if (m) {
        if (!given[kGivenFirstLineExtension] && !given[kGivenFirstLineMargin]) {
          target->firstLinePercent = new_values->leftMarginPercent;
          new_values->firstLinePercent = new_values->leftMarginPercent;
          new_values->flags2 |= kPab2FirstPercent;
          set({kGivenFirstLineExtension, kGivenAdd, kGivenRemove});
          a2 |= kPab2FirstPercent;
          r2 |= kPab2FirstOffset;
        }
        const WORD twips = PercentToTwips(new_values->leftMarginPercent);
        if (!given[kGivenLeftMargin]) target->leftMargin = twips;
        if (!given[kGivenLeftMargin] && !given[kGivenFirstLineMargin])
          target->firstLineLeftMargin = twips;
      }
    }
  } else if (given[kGivenShiftLeftOffset]) {
    set({kGivenRemove});
    r2 |= kPab2LeftDefault | kPab2FirstDefault;
    if ((target->flags2 | new_values->flags2) & kPab2LeftOffset) {
      if (target->leftMarginOffset == 0) {
        target->leftMarginOffset = AddClamped(kDefaultLeftMargin, shift_left_offset);
        target->flags2 &= static_cast<WORD>(~kPab2LeftDefault);
      } else {
        target->leftMarginOffset = AddClamped(target->leftMarginOffset, shift_left_offset);
      }
      extension_written = true;
    }
    if ((target->flags2 | new_values->flags2) & kPab2LeftPercent) {
      if (target->leftMarginPercent == 0) {
        target->leftMarginPercent = AddClamped(kDefaultMarginPercent, shift_left_percent);
        target->flags2 &= static_cast<WORD>(~kPab2LeftDefault);
      } else {
        target->leftMarginPercent = AddClamped(target->leftMarginPercent, shift_left_percent);
      }
      extension_written = true;
    }
  }

  // 7. Right-margin extension.
  if (given[kGivenRightExtension]) {
    if (new_values->flags2 & kPab2RightOffset) {
      target->rightMarginOffset = new_values->rightMarginOffset;
      a2 |= kPab2RightOffset;
      r2 |= kPab2RightPercent;
      set({kGivenAdd, kGivenRemove});
      extension_written = true;
    }
    if (new_values->flags2 & kPab2RightPercent) {
      if (new_values->rightMarginPercent == 0) new_values->rightMarginPercent = 100;
      target->rightMarginPercent = new_values->rightMarginPercent;
      a2 |= kPab2RightPercent;
      r2 |= kPab2RightOffset;
      set({kGivenAdd, kGivenRemove});
      extension_written = true;
    }
  } else if (given[kGivenShiftRightOffset]) {
    if ((target->flags2 | new_values->flags2) & kPab2RightOffset) {
      target->rightMarginOffset = AddClamped(target->rightMarginOffset, shift_right_offset);
      extension_written = true;
    }
    if ((target->flags2 | new_values->flags2) & kPab2RightPercent) {
      target->rightMarginPercent = AddClamped(target->rightMarginPercent, shift_right_percent);
      extension_written = true;
    }
  }

  // 8. First-line extension.
  if (given[kGivenFirstLineExtension]) {
    r2 |= kPab2FirstDefault;
    set({kGivenRemove});
    if (new_values->flags2 & kPab2FirstOffset) {
      target->firstLineOffset = new_values->firstLineOffset;
      a2 |= kPab2FirstOffset;
      r2 |= kPab2FirstPercent;
      set({kGivenAdd});
      extension_written = true;
    }
    if (new_values->flags2 & kPab2FirstPercent) {
      target->firstLinePercent = new_values->firstLinePercent;
      a2 |= kPab2FirstPercent;
      r2 |= kPab2FirstOffset;
      set({kGivenAdd});
      extension_written = true;
    }
  } else if (given[kGivenShiftLeftOffset]) {
    set({kGivenRemove});
    r2 |= kPab2FirstDefault;
    if ((target->flags2 | new_values->flags2) & kPab2FirstOffset) {
      if (target->firstLineOffset == 0) {
        target->firstLineOffset = AddClamped(kDefaultLeftMargin, shift_left_offset);
        target->flags2 &= static_cast<WORD>(~kPab2FirstDefault);
      } else {
        target->firstLineOffset = AddClamped(target->firstLineOffset, shift_left_offset);
      }
      extension_written = true;
    }
    if ((target->flags2 | new_values->flags2) & kPab2FirstPercent) {
      if (target->firstLinePercent == 0) {
        target->firstLinePercent = AddClamped(kDefaultMarginPercent, shift_left_percent);
        target->flags2 &= static_cast<WORD>(~kPab2FirstDefault);
      } else {
        target->firstLinePercent = AddClamped(target->firstLinePercent, shift_left_percent);
      }
      extension_written = true;
    }
  }

  // 9. Plain copies.
  if (given[kGivenSpacingAbove]) target->spacingAbove = new_values->spacingAbove;
  if (given[kGivenSpacingBelow]) target->spacingBelow = new_values->spacingBelow;
  if (given[kGivenLineSpacing]) target->lineSpacing = new_values->lineSpacing;
  if (given[kGivenTabs]) {
    target->tabCount = new_values->tabCount < kPabTabStops ? new_values->tabCount : kPabTabStops;
    std::memcpy(target->tabs, new_values->tabs, target->tabCount * sizeof target->tabs[0]);
    target->tabTypes = new_values->tabTypes;
  }
  if (given[kGivenTabInterval]) {
    target->tabs[0] = new_values->tabs[0];
    target->tabCount = 0;
  }
  if (given[kGivenJustification]) target->justification = new_values->justification;
  if (given[kGivenFlags]) {
    target->flags = new_values->flags;
    target->flags2 = new_values->flags2;
  }

  // 10. List removal.
  if (given[kGivenListRemove]) {
    if (list_remove & kListAny) {
      ClearList(target);
    } else if (HasAnyListType(target, list_remove & kListTypes)) {
      ClearList(target);
    }
  }

  // 11. Removals.
  if (given[kGivenRemove]) {
    target->flags &= static_cast<WORD>(~flags_remove);
    target->flags2 &= static_cast<WORD>(~r2);
    target->flags3 &= ~static_cast<DWORD>(flags3_remove);
  }

  // 12. List addition.
  if (given[kGivenListAdd]) {
    if (list_add & kListTypes) {
      ClearList(target);
      for (const ListStyle& s : kListStyles) {
        if (list_add & s.bit) {
          target->flags |= s.flags;
          target->flags2 |= s.flags2;
          break;
        }
      }
    } else if (list_add & kListAny) {
      target->flags |= kPabBullet;
    }
  }

  // 13. Definitions made by the HTML import.
  bool flags3_touched = false;
  if (imported) {
    target->extensionFlags = kPabExtensionHasFlags3;
    target->flags2 |= kPab2MoreFlags;
    if (target->length < kPabFullLength) target->flags3 = 4;
    flags3_touched = true;
  }

  // 14. Additions.
  if (given[kGivenAdd]) {
    target->flags |= flags_add;
    target->flags2 |= a2;
    if (flags3_add != 0) {
      target->flags3 |= flags3_add;
      target->extensionFlags |= kPabExtensionHasFlags3;
      target->flags2 |= kPab2MoreFlags;
      flags3_touched = true;
    }
  }

  // 15. The list indentation was for this call only.
  if (m) {
    given[kGivenShiftLeftOffset] = saved_shift_left;
    given[kGivenShiftLeftPercent] = saved_shift_left_percent;
  }

  // 16. The record grows to hold what was written into it.
  if (flags3_touched && target->flags3 != 0 && target->length < kPabFullLength) {
    target->length = kPabFullLength;
    target->extensionFlags |= kPabExtensionHasFlags3;
    target->flags2 |= kPab2MoreFlags;
  } else if (extension_written && target->length < kPabExtendedLength) {
    target->length = kPabExtendedLength;
  }
  if (target->length < kPabFullLength) {
    target->extensionFlags &= ~kPabExtensionHasFlags3;
    target->flags2 &= static_cast<WORD>(~kPab2MoreFlags);
  }
}

int PabMatchesMask(const CDPABDEFEXT* p, const CDPABDEFEXT* d, DWORD list_add,
                   DWORD list_remove, const DWORD* g) {
  if (p == nullptr || d == nullptr || g == nullptr) return 0;
  if (g[kGivenLeftMargin] && p->leftMargin != d->leftMargin) return 0;
  if (g[kGivenRightMargin] && p->rightMargin != d->rightMargin) return 0;
  if (g[kGivenFirstLineMargin] && p->firstLineLeftMargin != d->firstLineLeftMargin) return 0;
  // An extension: the same kind bits and, for the kind set, the same value.
  auto extension = [&](WORD offset_bit, WORD percent_bit, WORD po, WORD dof, WORD pp, WORD dp) {
    const WORD kinds = offset_bit | percent_bit;
    if ((p->flags2 & kinds) != (d->flags2 & kinds)) return false;
    if ((d->flags2 & offset_bit) && po != dof) return false;
    if ((d->flags2 & percent_bit) && pp != dp) return false;
    return true;
  };
  if (g[kGivenLeftExtension] &&
      !extension(kPab2LeftOffset, kPab2LeftPercent, p->leftMarginOffset, d->leftMarginOffset,
                 p->leftMarginPercent, d->leftMarginPercent)) {
    return 0;
  }
  if (g[kGivenRightExtension] &&
      !extension(kPab2RightOffset, kPab2RightPercent, p->rightMarginOffset, d->rightMarginOffset,
                 p->rightMarginPercent, d->rightMarginPercent)) {
    return 0;
  }
  if (g[kGivenFirstLineExtension] &&
      !extension(kPab2FirstOffset, kPab2FirstPercent, p->firstLineOffset, d->firstLineOffset,
                 p->firstLinePercent, d->firstLinePercent)) {
    return 0;
  }
  if (g[kGivenListAdd] && !HasAnyListType(p, list_add)) return 0;
  if (g[kGivenListRemove] && HasAnyListType(p, list_remove & kListTypes)) return 0;
  if (g[kGivenSpacingAbove] && p->spacingAbove != d->spacingAbove) return 0;
  if (g[kGivenSpacingBelow] && p->spacingBelow != d->spacingBelow) return 0;
  if (g[kGivenLineSpacing] && p->lineSpacing != d->lineSpacing) return 0;
  if (g[kGivenTabs]) {
    if (p->tabCount != d->tabCount || p->tabTypes != d->tabTypes) return 0;
    const WORD count = d->tabCount < kPabTabStops ? d->tabCount : kPabTabStops;
    if (std::memcmp(p->tabs, d->tabs, count * sizeof p->tabs[0]) != 0) return 0;
  }
  if (g[kGivenTabInterval] && (p->tabCount != 0 || p->tabs[0] != d->tabs[0])) return 0;
  if (g[kGivenJustification] && p->justification != d->justification) return 0;
  if (g[kGivenFlags] && p->flags != d->flags) return 0;
  return 1;
}

char* DescribePab(const CDPABDEFEXT* d, char* output, int brief, WORD property_id) {
  if (output == nullptr) return output;
  output[0] = '\0';
  if (d == nullptr) return output;
  char* out = output;
  const char* end = output + kPabDescriptionSize;
  if (property_id == kDescribeParagraphType) {
    Append(out, end, (d->flags & kPabBullet) ? "ul" : (d->flags & kPabNumbered) ? "ol" : "p");
    return output;
  }
  if (property_id == kDescribeListType) {
    Append(out, end, ListStyleType(d));
    return output;
  }
  DescribeStyle(d, out, end, brief != 0);
  const std::size_t n = std::strlen(output);
  if (n > 0 && output[n - 1] == ' ') output[n - 1] = '\0';
  return output;
}

}  // namespace qv
