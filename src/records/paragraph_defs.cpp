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

void ApplyPabChanges(CDPABDEFEXT* t, CDPABDEFEXT* n, WORD flags_add, WORD flags_remove,
                     WORD* flags2_add, WORD* flags2_remove, WORD flags3_add, WORD flags3_remove,
                     DWORD list_add, DWORD list_remove, std::int32_t slo, std::int32_t sro,
                     std::int32_t slp, std::int32_t srp, DWORD* g, int margin_kind,
                     int imported) {
  if (t == nullptr || n == nullptr || g == nullptr) return;
  WORD spare_add = 0;
  WORD spare_remove = 0;
  WORD& a2 = flags2_add != nullptr ? *flags2_add : spare_add;
  WORD& r2 = flags2_remove != nullptr ? *flags2_remove : spare_remove;
  const bool m = margin_kind != 0;
  auto set = [g](std::initializer_list<int> marks) {
    for (int i : marks) g[i] = 1;
  };
  bool extension_written = false;

  // 1. Every changed definition is marked.
  t->flags |= kPabChanged;

  // 2. Adding a list indents the paragraph, removing one takes it back,
  // unless the margins are given outright.
  const DWORD saved_shift_left = g[kGivenShiftLeftOffset];
  const DWORD saved_shift_left_percent = g[kGivenShiftLeftPercent];
  if (m) {
    const bool adds_type = g[kGivenListAdd] && (list_add & kListTypes) != 0;
    const bool adding = adds_type && (t->flags & kPabListFlags) == 0 &&
                        (t->flags2 & kPab2ListBits) == 0;
    // Removing counts only when the change leaves the paragraph without a
    // list: a list type removed and another added keeps its indentation.
    const bool removing = g[kGivenListRemove] && !adds_type &&
                          (((list_remove & kListAny) && IsList(t)) ||
                           HasAnyListType(t, list_remove & kListTypes));
    const bool margins_given = g[kGivenLeftMargin] || g[kGivenFirstLineMargin] ||
                               g[kGivenLeftExtension] || g[kGivenFirstLineExtension];
    if ((adding || removing) && !margins_given) {
      if (!g[kGivenShiftLeftOffset]) slo = adding ? kListIndentTwips : -kListIndentTwips;
      if (!g[kGivenShiftLeftPercent]) slp = adding ? kListIndentPercent : -kListIndentPercent;
      g[kGivenShiftLeftOffset] = 1;
      g[kGivenShiftLeftPercent] = 1;
    }
  }

  // 3. Left margin.
  if (g[kGivenLeftMargin]) {
    t->leftMargin = n->leftMargin;
    if (m) {
      if (!g[kGivenFirstLineMargin]) t->firstLineLeftMargin = n->leftMargin;
      if (!g[kGivenLeftExtension]) {
        n->leftMarginOffset = n->leftMargin;
        n->flags2 |= kPab2LeftOffset;
        set({kGivenLeftExtension, kGivenAdd, kGivenRemove});
        a2 |= kPab2LeftOffset;
        r2 |= kPab2LeftPercent | kPab2LeftDefault;
      }
      if (!g[kGivenFirstLineExtension] && !g[kGivenFirstLineMargin]) {
        n->firstLineOffset = n->leftMargin;
        n->flags2 |= kPab2FirstOffset;
        set({kGivenFirstLineExtension, kGivenAdd, kGivenRemove});
        a2 |= kPab2FirstOffset;
        r2 |= kPab2FirstPercent | kPab2FirstDefault;
      }
    }
  } else if (g[kGivenShiftLeftOffset]) {
    t->leftMargin = AddClamped(t->leftMargin, slo);
    if (m) {
      set({kGivenRemove});
      r2 |= kPab2LeftDefault | kPab2FirstDefault;
    }
  }

  // 4. Right margin.
  if (g[kGivenRightMargin]) {
    t->rightMargin = n->rightMargin;
    if (m && !g[kGivenRightExtension]) {
      set({kGivenRightExtension});
      if (n->rightMargin == 0) {
        n->rightMarginPercent = 100;
        n->flags2 |= kPab2RightPercent;
        a2 |= kPab2RightPercent;
        r2 |= kPab2RightOffset;
      } else {
        n->rightMarginOffset = n->rightMargin;
        n->flags2 |= kPab2RightOffset;
        a2 |= kPab2RightOffset;
        r2 |= kPab2RightPercent;
      }
      set({kGivenAdd, kGivenRemove});
    }
  } else {
    if (g[kGivenShiftRightOffset]) t->rightMargin = AddClamped(t->rightMargin, sro);
    if (m && !g[kGivenRightExtension] &&
        (t->flags2 & (kPab2RightOffset | kPab2RightPercent | kPab2RightUnset)) == 0) {
      n->rightMarginPercent = 100;
      a2 |= kPab2RightPercent | kPab2RightUnset;
      r2 |= kPab2RightOffset;
      set({kGivenAdd, kGivenRemove});
    }
  }

  // 5. First-line margin.
  if (g[kGivenFirstLineMargin]) {
    t->firstLineLeftMargin = n->firstLineLeftMargin;
    if (m && !g[kGivenFirstLineExtension]) {
      if (!g[kGivenLeftMargin]) t->leftMargin = n->firstLineLeftMargin;
      n->firstLineOffset = n->firstLineLeftMargin;
      n->flags2 |= kPab2FirstOffset;
      set({kGivenFirstLineExtension, kGivenAdd, kGivenRemove});
      a2 |= kPab2FirstOffset;
      r2 |= kPab2FirstPercent | kPab2FirstDefault;
    }
  } else if (g[kGivenShiftLeftOffset]) {
    t->firstLineLeftMargin = AddClamped(t->firstLineLeftMargin, slo);
    if (m) {
      set({kGivenRemove});
      r2 |= kPab2FirstDefault;
    }
  }

  // 6. Left-margin extension.
  if (g[kGivenLeftExtension]) {
    set({kGivenRemove});
    r2 |= kPab2LeftDefault | kPab2FirstDefault;
    if (n->flags2 & kPab2LeftOffset) {
      t->leftMarginOffset = n->leftMarginOffset;
      extension_written = true;
      if (m) {
        if (!g[kGivenFirstLineExtension] && !g[kGivenFirstLineMargin]) {
          n->firstLineOffset = n->leftMarginOffset;
          n->flags2 |= kPab2FirstOffset;
          set({kGivenFirstLineExtension, kGivenAdd, kGivenRemove});
          a2 |= kPab2FirstOffset;
          r2 |= kPab2FirstPercent | kPab2FirstDefault | kPab2LeftDefault;
        }
        if (!g[kGivenLeftMargin]) t->leftMargin = n->leftMarginOffset;
        if (!g[kGivenLeftMargin] && !g[kGivenFirstLineMargin])
          t->firstLineLeftMargin = n->leftMarginOffset;
      }
    }
    if (n->flags2 & kPab2LeftPercent) {
      t->leftMarginPercent = n->leftMarginPercent;
      extension_written = true;
      if (m) {
        if (!g[kGivenFirstLineExtension] && !g[kGivenFirstLineMargin]) {
          t->firstLinePercent = n->leftMarginPercent;
          n->firstLinePercent = n->leftMarginPercent;
          n->flags2 |= kPab2FirstPercent;
          set({kGivenFirstLineExtension, kGivenAdd, kGivenRemove});
          a2 |= kPab2FirstPercent;
          r2 |= kPab2FirstOffset;
        }
        const WORD twips = PercentToTwips(n->leftMarginPercent);
        if (!g[kGivenLeftMargin]) t->leftMargin = twips;
        if (!g[kGivenLeftMargin] && !g[kGivenFirstLineMargin]) t->firstLineLeftMargin = twips;
      }
    }
  } else if (g[kGivenShiftLeftOffset]) {
    set({kGivenRemove});
    r2 |= kPab2LeftDefault | kPab2FirstDefault;
    if ((t->flags2 | n->flags2) & kPab2LeftOffset) {
      if (t->leftMarginOffset == 0) {
        t->leftMarginOffset = AddClamped(kDefaultLeftMargin, slo);
        t->flags2 &= static_cast<WORD>(~kPab2LeftDefault);
      } else {
        t->leftMarginOffset = AddClamped(t->leftMarginOffset, slo);
      }
      extension_written = true;
    }
    if ((t->flags2 | n->flags2) & kPab2LeftPercent) {
      if (t->leftMarginPercent == 0) {
        t->leftMarginPercent = AddClamped(kDefaultMarginPercent, slp);
        t->flags2 &= static_cast<WORD>(~kPab2LeftDefault);
      } else {
        t->leftMarginPercent = AddClamped(t->leftMarginPercent, slp);
      }
      extension_written = true;
    }
  }

  // 7. Right-margin extension.
  if (g[kGivenRightExtension]) {
    if (n->flags2 & kPab2RightOffset) {
      t->rightMarginOffset = n->rightMarginOffset;
      a2 |= kPab2RightOffset;
      r2 |= kPab2RightPercent;
      set({kGivenAdd, kGivenRemove});
      extension_written = true;
    }
    if (n->flags2 & kPab2RightPercent) {
      if (n->rightMarginPercent == 0) n->rightMarginPercent = 100;
      t->rightMarginPercent = n->rightMarginPercent;
      a2 |= kPab2RightPercent;
      r2 |= kPab2RightOffset;
      set({kGivenAdd, kGivenRemove});
      extension_written = true;
    }
  } else if (g[kGivenShiftRightOffset]) {
    if ((t->flags2 | n->flags2) & kPab2RightOffset) {
      t->rightMarginOffset = AddClamped(t->rightMarginOffset, sro);
      extension_written = true;
    }
    if ((t->flags2 | n->flags2) & kPab2RightPercent) {
      t->rightMarginPercent = AddClamped(t->rightMarginPercent, srp);
      extension_written = true;
    }
  }

  // 8. First-line extension.
  if (g[kGivenFirstLineExtension]) {
    r2 |= kPab2FirstDefault;
    set({kGivenRemove});
    if (n->flags2 & kPab2FirstOffset) {
      t->firstLineOffset = n->firstLineOffset;
      a2 |= kPab2FirstOffset;
      r2 |= kPab2FirstPercent;
      set({kGivenAdd});
      extension_written = true;
    }
    if (n->flags2 & kPab2FirstPercent) {
      t->firstLinePercent = n->firstLinePercent;
      a2 |= kPab2FirstPercent;
      r2 |= kPab2FirstOffset;
      set({kGivenAdd});
      extension_written = true;
    }
  } else if (g[kGivenShiftLeftOffset]) {
    set({kGivenRemove});
    r2 |= kPab2FirstDefault;
    if ((t->flags2 | n->flags2) & kPab2FirstOffset) {
      if (t->firstLineOffset == 0) {
        t->firstLineOffset = AddClamped(kDefaultLeftMargin, slo);
        t->flags2 &= static_cast<WORD>(~kPab2FirstDefault);
      } else {
        t->firstLineOffset = AddClamped(t->firstLineOffset, slo);
      }
      extension_written = true;
    }
    if ((t->flags2 | n->flags2) & kPab2FirstPercent) {
      if (t->firstLinePercent == 0) {
        t->firstLinePercent = AddClamped(kDefaultMarginPercent, slp);
        t->flags2 &= static_cast<WORD>(~kPab2FirstDefault);
      } else {
        t->firstLinePercent = AddClamped(t->firstLinePercent, slp);
      }
      extension_written = true;
    }
  }

  // 9. Plain copies.
  if (g[kGivenSpacingAbove]) t->spacingAbove = n->spacingAbove;
  if (g[kGivenSpacingBelow]) t->spacingBelow = n->spacingBelow;
  if (g[kGivenLineSpacing]) t->lineSpacing = n->lineSpacing;
  if (g[kGivenTabs]) {
    t->tabCount = n->tabCount < kPabTabStops ? n->tabCount : kPabTabStops;
    std::memcpy(t->tabs, n->tabs, t->tabCount * sizeof t->tabs[0]);
    t->tabTypes = n->tabTypes;
  }
  if (g[kGivenTabInterval]) {
    t->tabs[0] = n->tabs[0];
    t->tabCount = 0;
  }
  if (g[kGivenJustification]) t->justification = n->justification;
  if (g[kGivenFlags]) {
    t->flags = n->flags;
    t->flags2 = n->flags2;
  }

  // 10. List removal.
  if (g[kGivenListRemove]) {
    if (list_remove & kListAny) {
      ClearList(t);
    } else if (HasAnyListType(t, list_remove & kListTypes)) {
      ClearList(t);
    }
  }

  // 11. Removals.
  if (g[kGivenRemove]) {
    t->flags &= static_cast<WORD>(~flags_remove);
    t->flags2 &= static_cast<WORD>(~r2);
    t->flags3 &= ~static_cast<DWORD>(flags3_remove);
  }

  // 12. List addition.
  if (g[kGivenListAdd]) {
    if (list_add & kListTypes) {
      ClearList(t);
      for (const ListStyle& s : kListStyles) {
        if (list_add & s.bit) {
          t->flags |= s.flags;
          t->flags2 |= s.flags2;
          break;
        }
      }
    } else if (list_add & kListAny) {
      t->flags |= kPabBullet;
    }
  }

  // 13. Definitions made by the HTML import.
  bool flags3_touched = false;
  if (imported) {
    t->extensionFlags = kPabExtensionHasFlags3;
    t->flags2 |= kPab2MoreFlags;
    if (t->length < kPabFullLength) t->flags3 = 4;
    flags3_touched = true;
  }

  // 14. Additions.
  if (g[kGivenAdd]) {
    t->flags |= flags_add;
    t->flags2 |= a2;
    if (flags3_add != 0) {
      t->flags3 |= flags3_add;
      t->extensionFlags |= kPabExtensionHasFlags3;
      t->flags2 |= kPab2MoreFlags;
      flags3_touched = true;
    }
  }

  // 15. The list indentation was for this call only.
  if (m) {
    g[kGivenShiftLeftOffset] = saved_shift_left;
    g[kGivenShiftLeftPercent] = saved_shift_left_percent;
  }

  // 16. The record grows to hold what was written into it.
  if (flags3_touched && t->flags3 != 0 && t->length < kPabFullLength) {
    t->length = kPabFullLength;
    t->extensionFlags |= kPabExtensionHasFlags3;
    t->flags2 |= kPab2MoreFlags;
  } else if (extension_written && t->length < kPabExtendedLength) {
    t->length = kPabExtendedLength;
  }
  if (t->length < kPabFullLength) {
    t->extensionFlags &= ~kPabExtensionHasFlags3;
    t->flags2 &= static_cast<WORD>(~kPab2MoreFlags);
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
