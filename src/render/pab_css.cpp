// The declaration text of one paragraph definition, built step by step in
// the order the declarations stand: left margin, right margin or width,
// first-line indent, alignment (EPUB), direction, list spacing, page break
// and spacing, list style, tab stops.
#include "render/pab_css.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "VexilRTItem.h"
#include "records/layouts.h"
#include "records/list_box_images.h"
#include "records/pabdef.h"
#include "records/paragraphs.h"
#include "records/rtnotes.h"
#include "render/format_text.h"
#include "session/xmlprops.h"

namespace qv {

namespace {

constexpr DWORD kBasicLength = kPabPlainLength;  // 72: the record without its extension
constexpr WORD kExtendedBits = kPab2LeftOffset | kPab2LeftPercent | kPab2FirstOffset |
                               kPab2FirstPercent;  // 0x003C
constexpr WORD kDefaultsBits = kPab2LeftDefault | kPab2FirstDefault;
constexpr WORD kRightDefault = kPab2RightUnset;  // 0x0400: the right margin is the default
constexpr WORD kCircleList = 0x0800;
constexpr WORD kSquareList = 0x1000;
constexpr WORD kUncheckedList = 0x2000;
// The numbered styles reuse the circle and square bits: 0x1800 is both of them together. The same
// bits therefore mean a bullet shape or a number style depending on kPabBullet, which ListStyle
// tests first.
constexpr WORD kNumberedAlpha = 0x1800;    // with kPab2ListChecked: lower case
constexpr WORD kNumberedUpperRoman = 0x0802;
constexpr WORD kNumberedLowerRoman = 0x1002;
constexpr int kTwips = kTwipsPerInch;
constexpr int kListIndent = kTwipsPerInch / 4;    // 360: the list's own indent
constexpr int kListMarginLimit = 1728;            // 1.2 in: below it the padding form
constexpr int kRightMarginReach = 2160;           // 1.5 in beyond the table width
// Two bits per stop in a 32-bit word give sixteen distinct stop kinds.
constexpr int kTabKindBits = 2;
constexpr int kTabKindWordBits = 32;

// The scratch text with declarations appended whole or not at all.
class Declarations {
 public:
  // Appending starts at the end of the text already there, so the buffer must be NUL-terminated,
  // and shorter than kDeclarationSize, before this is constructed.
  explicit Declarations(char* text) : text_(text), used_(std::strlen(text)) {}

  // Appends one formatted declaration; false (nothing appended) when it
  // does not fit.
  bool Add(const char* format, ...) __attribute__((format(printf, 2, 3))) {
    va_list args;
    va_start(args, format);
    const DWORD room = kDeclarationSize - static_cast<DWORD>(used_);
    const int n = FormatTextV(text_ + used_, room, format, args);
    va_end(args);
    // A result of exactly room would leave no place for the NUL, so it counts as too long.
    // Restoring the terminator at used_ removes a partly written declaration, and later, shorter
    // ones can still be added.
    if (n < 0 || static_cast<DWORD>(n) >= room) {
      text_[used_] = '\0';
      return false;
    }
    used_ += static_cast<size_t>(n);
    return true;
  }
  size_t length() const { return used_; }
  // Needs a non-empty text, since used_ is decremented without a test; the caller checks length()
  // first.
  void DropLast() { text_[--used_] = '\0'; }
  char last() const { return used_ > 0 ? text_[used_ - 1] : '\0'; }

 private:
  char* text_;
  size_t used_;
};

double Inches(int twips) { return twips / static_cast<double>(kTwips); }

// The first-line inch value: ((x + 1,440) / 1,440 in single precision) - 1.
double IndentInches(int twips) {
  // 360 twips give 1,800 / 1,440 = 1.25, less 1 = 0.25. The detour through single precision can
  // change the last printed digit: 36 twips come out just below 0.025 here but just above it from
  // Inches, so the two helpers are not interchangeable.
  return static_cast<double>(static_cast<float>(twips + kTwips) / static_cast<float>(kTwips)) - 1.0;
}

// The cell of the current table level; when the scan has met none at this
// level (a render that starts inside a table), the nearest cell before the
// render's first node, not past a table begin.
const RTRecordNode* CurrentCell(XMLProperties* p) {
  PabTables& t = p->pab;
  const WORD level = p->stream.table_level;
  if (level == 0) return nullptr;
  // Levels deeper than kScanTableLevels share the last slot, which keeps the index inside the
  // array.
  const WORD at = level > kScanTableLevels ? kScanTableLevels : level;
  // A cell found backwards is stored in the level's slot, so the walk runs once per level. A
  // failed walk stores nothing and is repeated at the next call.
  if (t.level_cell_record[at] == nullptr && t.scan_first_node != nullptr) {
    for (const RTRecordNode* n = t.scan_first_node->prev; n != nullptr; n = n->prev) {
      if (IsTableBegin(n->signature)) break;
      if (IsTableCell(n->signature)) {
        t.level_cell_record[at] = n;
        break;
      }
    }
  }
  return t.level_cell_record[at];
}

// A definition record with the answers the builders ask for repeatedly. The offset and percent
// fields are used only when extended is set; defaults means the left or first-line margin is
// marked as default.
struct Definition {
  CDPABDEFEXT d;
  bool extended = false;
  bool list = false;
  bool bulleted = false;
  bool defaults = false;
};

Definition Load(const RTRecordNode* node) {
  Definition def;
  // A longer record is cut to the structure and a shorter one copies only what it has, so neither
  // side is overrun.
  const DWORD n = node->length < sizeof def.d ? node->length : sizeof def.d;
  if (node->data != nullptr) std::memcpy(&def.d, node->data, n);
  // Any one of three signs is enough: the node's length, the record's own length field, or a left
  // or first-line bit. A right-margin offset or percent bit alone does not count, so such a plain
  // 72-byte record gets the absolute right margin.
  def.extended = node->length > kBasicLength || def.d.length > kBasicLength ||
                 (def.d.flags2 & kExtendedBits) != 0;
  def.list = (def.d.flags & kPabListFlags) != 0;
  def.bulleted = (def.d.flags & kPabBullet) != 0;
  def.defaults = (def.d.flags2 & kDefaultsBits) != 0;
  return def;
}

void LeftMarginBasic(XMLProperties* p, const Definition& def, Declarations& out) {
  const int lm = def.d.leftMargin;
  // Outside tables and layers, margins count from a one-inch page edge: 2,160 twips give 0.50in. A
  // list below 1,728 splits its margin instead: 1,440 gives 0.25in padding plus 0.75in margin. A
  // list at or above the limit takes the ordinary form.
  if (p->stream.table_level == 0 && p->stream.layer_depth == 0) {
    if (def.list && lm < kListMarginLimit) {
      out.Add("padding-left: 0.25in; margin-left: %4.2fin; ", Inches(lm - kListIndent));
    } else if (!def.defaults && lm > kTwips) {
      // The format matters beyond this function: 1,445 twips print as "margin-left: 0.00in;", and
      // OpenInlineBlock searches a paragraph's text for exactly those 20 characters to drop a zero
      // margin. Changing the blanks or decimals here needs the same change there.
      out.Add("margin-left: %4.2fin; ", Inches(lm - kTwips));
    }
    return;
  }
  const RTRecordNode* cell = CurrentCell(p);
  // The cell may be null, for instance in a layer outside a table, so cell_left is used only in
  // branches that have tested cell.
  const int cell_left = CellView(cell).left_margin();
  if (def.list) {
    if (cell == nullptr) return;
    const int d = lm - cell_left;
    // With the cell's left margin at 100, a list at 600 is 500 inside it and gets 500 - 360 = 140
    // twips, 0.10in. Less than 360 inside the cell, the list's absolute margin less 360 is used.
    out.Add("padding-left: 0.25in; margin-left: %4.2fin; ",
            Inches(d >= kListIndent ? d - kListIndent : lm - kListIndent));
    return;
  }
  if (def.defaults) return;
  if (cell == nullptr) {
    out.Add("margin-left: %4.2fin; ", Inches(lm - kTwips));
  } else if (lm > cell_left) {
    out.Add("margin-left: %4.2fin; ", Inches(lm - cell_left));
  }
}

void LeftMarginOffset(XMLProperties* p, const Definition& def, Declarations& out) {
  const int lmo = def.d.leftMarginOffset;
  if (def.list || def.defaults) return;
  if (p->stream.table_level == 0 && p->stream.layer_depth == 0) {
    // The one-inch base applies only outside tables and layers, where an offset of 1,440 or less
    // writes nothing. Inside them the offset is written as it stands.
    if (lmo > kTwips) out.Add("margin-left: %4.2fin; ", Inches(lmo - kTwips));
  } else if (lmo != 0) {
    out.Add("margin-left: %4.2fin; ", Inches(lmo));
  }
}

void LeftMarginPercent(XMLProperties* p, const Definition& def, Declarations& out) {
  const int lmp = def.d.leftMarginPercent;
  if (lmp == 0) return;
  const int fllmp = def.d.firstLinePercent;
  const bool relative = RenderOptionOn(p, ropt::RelativeIndents);
  const int v = (!relative && (def.d.flags2 & kPab2FirstPercent) && fllmp < lmp) ? fllmp : lmp;
  if (!def.list) {
    out.Add("margin-left:%d%%; ", v);
  } else if (lmp < 3) {
    out.Add("margin-left:2%%; ");
  } else if (v < 7) {
    out.Add("margin-left:0%%; padding-left:%d%%; ", v);
  } else {
    // List padding is capped at 7% and the rest goes to the margin: 10 gives margin 3% and padding
    // 7%, while 4 gives margin 0% and padding 4%.
    out.Add("margin-left:%d%%; padding-left:7%%; ", v - 7);
  }
}

void RightMargin(XMLProperties* p, const Definition& def, Declarations& out) {
  const WORD f2 = def.d.flags2;
  if (f2 & kRightDefault) return;
  const int w = p->pab.last_cell_right;
  const int v = p->pab.last_cell_left;
  // When both bits are set, the offset wins over the percentage; without either, the absolute
  // right margin is used.
  const bool offset = def.extended && (f2 & kPab2RightOffset);
  const bool percent = def.extended && !offset && (f2 & kPab2RightPercent);
  if (offset) {
    const int rmo = def.d.rightMarginOffset;
    if (rmo == 0) return;
    if (w > 0 && w >= rmo + kTwips) {
      // The distance is taken from the cell's width: right edge 9,000, left edge 1,000 and offset
      // 2,000 leave 6,000 twips, 4.17in. When the offset does not fit the cell, or no cell edge is
      // known, a width is written instead.
      out.Add("margin-right: %4.2fin; ", Inches(w - v - rmo));
    } else if (def.defaults && rmo > kTwips) {
      out.Add("width: %4.2fin; ", Inches(rmo - kTwips));
    } else if ((f2 & kPab2LeftOffset) && rmo > def.d.leftMarginOffset) {
      out.Add("width: %4.2fin; ", Inches(rmo - def.d.leftMarginOffset));
    }
    return;
  }
  if (percent) {
    const int rmp = def.d.rightMarginPercent;
    // Values from 10 up are measured from the left, so 80 leaves a right margin of 20%; values
    // below 10 are written as they are. Anything outside 1 to 99 gives no declaration.
    if (rmp >= 1 && rmp <= 99) out.Add("margin-right:%d%%; ", rmp >= 10 ? 100 - rmp : rmp);
    return;
  }
  const int rm = def.d.rightMargin;
  if (rm == 0) return;
  if (w > 0 && w >= rm) {
    out.Add("margin-right: %4.2fin; ", Inches(w - rm));
    return;
  }
  if (def.defaults && rm > kTwips) {
    out.Add("width: %4.2fin; ", Inches(rm - kTwips));
    return;
  }
  // The item's DefaultTableWidth property (a render without an item has none).
  const int table_width = p->item != nullptr ? p->item->defaultTableWidth : 0;
  // This bound keeps the margin below from going negative: with a table width of 0, a right margin
  // of 720 gives 1.00in, 2,160 gives 0.00in and 2,161 gives nothing.
  if (rm > table_width + kRightMarginReach) return;
  out.Add("margin-right: %4.2fin; ", Inches(kRightMarginReach - rm + table_width));
}

void FirstLineIndent(XMLProperties* p, const Definition& def, Declarations& out) {
  const WORD f2 = def.d.flags2;
  const bool relative = RenderOptionOn(p, ropt::RelativeIndents);
  const bool offset = def.extended && (f2 & kPab2FirstOffset);
  const bool percent = def.extended && !offset && (f2 & kPab2FirstPercent);
  if (offset) {
    const int fllmo = def.d.firstLineOffset;
    const int lmo = def.d.leftMarginOffset;
    if (fllmo == lmo) return;
    if ((f2 & kPab2LeftDefault) && fllmo == kTwips) return;
    if (fllmo == 0) {
      if (!relative) out.Add("text-indent: -1.00in; ");
      return;
    }
    // With a left offset of 720 and a first line of 1,800, RelativeIndents= gives 1,080 twips,
    // 0.75in; without it the one-inch base is taken off, leaving 360, 0.25in.
    out.Add("text-indent: %4.2fin; ", IndentInches(relative ? fllmo - lmo : fllmo - kTwips));
    return;
  }
  if (percent) {
    const int fllmp = def.d.firstLinePercent;
    const int lmp = def.d.leftMarginPercent;
    if (fllmp == lmp) return;
    out.Add("text-indent:%d%%; ", relative ? fllmp - lmp : fllmp);
    return;
  }
  const int fllm = def.d.firstLineLeftMargin;
  const int lm = def.d.leftMargin;
  if (fllm == lm) return;
  // Unlike the offset form, the absolute form takes off no one-inch base: without RelativeIndents=
  // a first line at 360 gives 0.25in, and with it a left margin of 1,440 makes that -0.75in.
  out.Add("text-indent: %4.2fin; ", IndentInches(relative ? fllm - lm : fllm));
}

void Alignment(XMLProperties* p, const Definition& def, Declarations& out) {
  // EPUB blocks get no align attribute from FinishCssBlock, so alignment has to come from here.
  // Other pages would otherwise state it twice.
  if (!RenderOptionOn(p, ropt::EPubPage)) return;
  switch (def.d.justification) {
    case 1: out.Add("text-align: right;"); break;
    case 3: out.Add("text-align: center;"); break;
    case 2: out.Add("text-align: justify;"); break;
    default: break;
  }
}

void Direction(XMLProperties* p, const Definition& def, Declarations& out) {
  if (def.d.flags2 & kPab2RightToLeft) {
    out.Add("direction: rtl;");
    // The flag outlives this definition: from the first right-to-left one on, every later
    // left-to-right definition states its direction too. The result therefore depends on the order
    // in which definitions are built.
    p->pab.force_direction = 1;
  } else if (p->pab.force_direction) {
    out.Add("direction: ltr;");
  }
}

// Spacing before and after: double 1em, any other non-zero 0.5em, single
// 0em under UsePTags=.
void Spacing(XMLProperties* p, const Definition& def, Declarations& out) {
  const bool p_tags = RenderOptionOn(p, ropt::UsePTags);
  const WORD before = def.d.spacingAbove;
  const WORD after = def.d.spacingBelow;
  if (before == 2) {
    out.Add("margin-top: 1em; ");
  } else if (before != 0) {
    out.Add("margin-top: 0.5em; ");
  } else if (p_tags) {
    // Browsers give p elements margins of their own, so zero spacing must be written out when
    // paragraphs are p elements.
    out.Add("margin-top: 0em; ");
  }
  if (after == 2) {
    out.Add("margin-bottom: 1em; ");
  } else if (after != 0) {
    out.Add("margin-bottom: 0.5em; ");
  } else if (p_tags) {
    out.Add("margin-bottom: 0em; ");
  }
}

void ListSpacing(XMLProperties* p, const Definition& def, Declarations& out) {
  if (!def.list) return;
  // These zeros come first so that the margins Spacing may add below override them, the later
  // declaration winning in CSS.
  if (!RenderOptionOn(p, ropt::SupportOutlook)) out.Add("margin-top: 0; margin-bottom: 0; ");
  const WORD line = def.d.lineSpacing;
  if (line == 0 && def.d.spacingAbove == 0 && def.d.spacingBelow == 0) return;
  if (line == 2) {
    out.Add("line-height: 200%%; ");
  } else if (line != 0) {
    out.Add("line-height: 150%%; ");
  }
  Spacing(p, def, out);
}

void PageBreakAndSpacing(XMLProperties* p, const Definition& def, Declarations& out) {
  if (RenderOptionOn(p, ropt::StandardFontTags)) return;
  if (def.d.flags & kPabPaginateBefore) out.Add("page-break-before:always; ");
  // ListSpacing has already written a list's line height and spacing; only the page break is
  // shared with lists.
  if (def.list) return;
  const WORD line = def.d.lineSpacing;
  if (line == 2) {
    out.Add("line-height: 2em; ");
  } else if (line != 0) {
    out.Add("line-height: 1.5em; ");
  }
  Spacing(p, def, out);
}

// Bullet-graphic option texts, by their place among the options.
constexpr int kBulletGraphic = 0;
constexpr int kCircleBulletGraphic = 1;
constexpr int kSquareBulletGraphic = 2;
constexpr int kCheckBulletGraphic = 3;

void ListStyle(XMLProperties* p, const Definition& def, Declarations& out) {
  if (!def.list) return;
  const WORD f2 = def.d.flags2;
  const bool outlook = RenderOptionOn(p, ropt::SupportOutlook);
  const char* type = nullptr;
  const char* image = nullptr;
  if (def.bulleted) {
    // The first matching bit decides, so a definition with several shape bits follows this order:
    // circle, unchecked, square, checked.
    if (f2 & kCircleList) {
      type = "circle";
      image = p->bullet_graphics[kCircleBulletGraphic];
    } else if (f2 & kUncheckedList) {
      type = "circle";
      image = outlook ? p->bullet_graphics[kCheckBulletGraphic] : kUncheckedBoxImage;
    } else if (f2 & kSquareList) {
      type = "square";
      image = p->bullet_graphics[kSquareBulletGraphic];
    } else if (f2 & kPab2ListChecked) {
      type = "disc";
      image = outlook ? p->bullet_graphics[kCheckBulletGraphic] : kCheckedBoxImage;
    } else {
      type = "disc";
      image = p->bullet_graphics[kBulletGraphic];
    }
  } else if ((f2 & kNumberedAlpha) == kNumberedAlpha) {
    // Alpha must be tested before the roman styles: flags holding 0x1802 contain all three
    // patterns, and a roman test placed first would claim them.
    type = (f2 & kPab2ListChecked) ? "lower-alpha" : "upper-alpha";
  } else if ((f2 & kNumberedUpperRoman) == kNumberedUpperRoman) {
    type = "upper-roman";
  } else if ((f2 & kNumberedLowerRoman) == kNumberedLowerRoman) {
    type = "lower-roman";
  } else {
    type = "decimal";
  }
  // If the type does not fit, the image is skipped as well, so an image never stands without its
  // fallback type.
  if (!out.Add("list-style-type: %s; ", type)) return;
  if (image != nullptr && image[0] != '\0') {
    // An image text too long for the declaration text is left out whole.
    if (out.Add("list-style-image: url('%s'); ", image)) p->pab.list_image_written = 1;
  } else if (p->pab.list_image_written) {
    // CSS list images are inherited, so once one has been written, a list without an image must
    // clear it for its own type to show.
    out.Add("list-style-image: url(''); ");
  }
}

char TabKind(DWORD kinds, int stop) {
  // Stops beyond the sixteenth take the kind bits of the first ones again.
  const int shift = (stop * kTabKindBits) % kTabKindWordBits;
  switch ((kinds >> shift) & 3u) {
    case 1: return 'R';
    case 2: return 'D';
    case 3: return 'C';
    default: return 'L';
  }
}

void TabStops(XMLProperties* p, const Definition& def, Declarations& out) {
  if (!RenderOptionOn(p, ropt::SupportRoundtrip) || def.d.tabCount == 0) return;
  const int stops = def.d.tabCount < kPabTabStops ? def.d.tabCount : kPabTabStops;
  // The stops form one declaration: built aside, appended whole.
  char text[32 + kPabTabStops * 16];
  int used = FormatText(text, sizeof text, "--notestabs:");
  for (int i = 0; i < stops; ++i) {
    // Each stop is its kind letter, its position in inches and a blank: a left stop at 720 twips
    // becomes "L0.500 ".
    used += FormatText(text + used, sizeof text - static_cast<size_t>(used), "%c%5.3f ",
                          TabKind(def.d.tabTypes, i), Inches(def.d.tabs[i]));
  }
  out.Add("%s;", text);
}

}  // namespace

void BuildPabDeclarations(XMLProperties* props, const RTRecordNode* definition) {
  if (props == nullptr || definition == nullptr) return;
  const Definition def = Load(definition);
  Declarations out(props->pab.declaration);
  const WORD f2 = def.d.flags2;
  // Exactly one left-margin form is chosen, offset before percentage before absolute, and it runs
  // first because the text is expected to open with the left margin.
  if (def.extended && (f2 & kPab2LeftOffset)) {
    LeftMarginOffset(props, def, out);
  } else if (def.extended && (f2 & kPab2LeftPercent)) {
    LeftMarginPercent(props, def, out);
  } else {
    LeftMarginBasic(props, def, out);
  }
  RightMargin(props, def, out);
  FirstLineIndent(props, def, out);
  Alignment(props, def, out);
  Direction(props, def, out);
  ListSpacing(props, def, out);
  PageBreakAndSpacing(props, def, out);
  ListStyle(props, def, out);
  TabStops(props, def, out);
  // Only a blank is cut, never the semicolon, so text added behind it in a style attribute still
  // starts a new declaration.
  if (RenderOptionOn(props, ropt::MoveStylesInline) && out.length() > 1 && out.last() == ' ') {
    out.DropLast();
  }
}

}  // namespace qv
