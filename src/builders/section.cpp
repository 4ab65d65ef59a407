// Collapsible sections: see section.h.
#include "builders/section.h"

#include <cstring>

#include "LSXLsiSession.h"
#include "VexilRTChunk.h"
#include "VexilRTItem.h"
#include "builders/fontmask.h"
#include "core/globals.h"
#include "core/optstring.h"
#include "core/status_codes.h"
#include "core/tracked.h"
#include "options/colors.h"
#include "records/actioncontext.h"
#include "records/emitter.h"
#include "records/layouts.h"
#include "records/paragraphs.h"
#include "records/rtitemstate.h"
#include "records/rtnotes.h"
#include "records/signatures.h"

namespace qv {
namespace {

// The section's own paragraph: left aligned, a quarter inch further left.
constexpr char kSectionParagraphStyle[] = "Justify='Left' ShiftLeftOffset='-0.25in' ";

// The hotspot that holds the section (host form, 16 bytes).
constexpr DWORD kHotspotLength = 16;
constexpr WORD kHotspotSection = 12;
constexpr DWORD kHotspotSectionFlags = 8;

// The section record: header, flags, font id, border colour, title.
constexpr DWORD kBarTitleAt = kSectionRecordFixed;

// The tab-style record of a title bar.
constexpr DWORD kDataFlagsLength = 16;
constexpr WORD kDataFlagsCount = 1;
constexpr WORD kDataFlagsSection = 128;
constexpr int kTabStyleVariants = 5;  // variants below this get the record
constexpr DWORD kPostReplyVariant = 3;
constexpr DWORD kPostReplyValue = 0x10;

constexpr DWORD kColorRecordLength = 8;

// The offsets in these records are not all aligned for a direct WORD or DWORD store, so fields go
// in by memcpy; the caller must keep at + the field size within the record.
void Put16(BYTE* r, DWORD at, WORD v) { std::memcpy(r + at, &v, sizeof v); }
void Put32(BYTE* r, DWORD at, DWORD v) { std::memcpy(r + at, &v, sizeof v); }

// The defaults stand when no BorderStyle is given and when its text is not recognized: style 1
// without extra flags. That differs from an explicit "None", which has style 1 too but also sets
// the plain-border flag.
struct BorderStyle {
  DWORD style = 1;
  int variant = -1;  // -1: no tab-style variant
  DWORD flags = 0;
};

BorderStyle ReadBorderStyle(const char* v) {
  BorderStyle b;
  struct Named {
    const char* name;
    DWORD style;
    int variant;
    DWORD flags;
  };
  // Names are compared whole and without regard to case. The variant matters only with style 7:
  // Gradient, TAB, DIAGTAB and PostReply share that style in the flags and are told apart by the
  // tab-style record BuildSection adds.
  static constexpr Named kNamed[] = {
      {"None", 1, -1, kSectionPlainBorder},
      {"Single", 2, -1, kSectionPlainBorder},
      {"Double", 3, -1, 0},
      {"Triple", 4, -1, 0},
      {"Shadow", 0, -1, 0},
      {"Box", 0, -1, 0},
      {"Caption", 6, -1, 0},
      {"WindowCaption", 6, -1, 0},
      {"Gradient", 7, 0, 0},
      {"TAB", 7, 1, 0},
      {"DIAGTAB", 7, 2, 0},
      {"PostReply", 7, 3, kSectionPlainBorder | kSectionExpandRead},
  };
  for (const Named& n : kNamed) {
    if (EqualsNoCase(v, n.name)) return BorderStyle{n.style, n.variant, n.flags};
  }
  // A prefix is enough here, so any value that starts with TWO gives style 5.
  if (StartsNoCase(v, "TWO")) return BorderStyle{5, -1, 0};
  if (v[0] == '#' && v[1] >= '0' && v[1] <= '9') {
    // A numbered style: 7 and above are the tab styles from variant 0.
    unsigned long n = 0;
    for (const char* p = v + 1; *p >= '0' && *p <= '9'; ++p) {
      // Digits stop being added once n reaches 100000, so n never passes 999,999 and a long run of
      // digits cannot overflow; everything that large is handled as 7 and above anyway.
      if (n < 100000) n = n * 10 + static_cast<unsigned long>(*p - '0');
    }
    b.flags = kSectionExpanded;
    if (n >= 7) {
      b.style = 7;
      // "#7" gives variant 0 and "#11" variant 4. From "#12" on, the variant is 5, which fails
      // BuildSection's range test, so the bar keeps style 7 but gets no tab-style record.
      b.variant = n - 7 < kTabStyleVariants ? static_cast<int>(n - 7) : kTabStyleVariants;
    } else {
      b.style = static_cast<DWORD>(n);
    }
    if (n <= 2) b.flags |= kSectionPlainBorder;
    return b;
  }
  return b;
}

// One option that can set either of two bits. A value that is neither "Auto-Expand" nor
// "Auto-Collapse" leaves both clear.
struct ExpandRule {
  const char* key;
  DWORD expand;
  DWORD collapse;
};
constexpr ExpandRule kExpandRules[] = {
    {"ExpandPreview=", kSectionExpandPreview, kSectionCollapsePreview},
    {"ExpandEditing=", kSectionExpandEdit, kSectionCollapseEdit},
    {"ExpandReading=", kSectionExpandRead, kSectionCollapseRead},
    {"ExpandPrinting=", kSectionExpandPrint, kSectionCollapsePrint},
};
struct YesRule {
  const char* key;
  DWORD bit;
};
constexpr YesRule kYesRules[] = {
    {"Expanded=", kSectionExpanded},
    {"BorderInvisible=", kSectionBorderInvisible},
    {"PreviewOnly=", kSectionPreviewOnly},
    {"EditorsOnly=", kSectionEditorsOnly},
    {"TitleHiddenExpanded=", kSectionTitleHiddenExpanded},
};

// The section flags an option text asks for, and its tab-style variant.
DWORD SectionFlags(const char* options, int* variant) {
  *variant = -1;
  // Without an option text the default flags are returned whole and kSectionHasOptions stays out;
  // an empty but non-null text takes the path below instead.
  if (options == nullptr) return kSectionDefaultFlags;
  char v[kOptionValueBufferSize];
  DWORD flags = kSectionHasOptions;
  BorderStyle border;
  if (GetOptionValue(options, "BorderStyle=", v)) border = ReadBorderStyle(v);
  // The style takes three bits of the flags, so only 0 to 7 can be stored; the mask keeps a larger
  // value from spilling into neighbouring bits.
  flags |= border.flags | ((border.style & 7u) << kSectionStyleShift);
  *variant = border.variant;
  for (const ExpandRule& r : kExpandRules) {
    if (!GetOptionValue(options, r.key, v)) continue;
    if (EqualsNoCase(v, "Auto-Expand")) flags |= r.expand;
    if (EqualsNoCase(v, "Auto-Collapse")) flags |= r.collapse;
  }
  for (const YesRule& r : kYesRules) {
    // Bits are only ever added: "Expanded=" with a no does not clear the expanded bit that a
    // numbered style such as "#5" has already set.
    if (GetOptionYesNo(options, r.key, v, 0) == 1) flags |= r.bit;
  }
  return flags;
}

// The emitter's own item goes before the chunk's. The result is null when there is neither, which
// BuildSection refuses.
VexilRTItem* ActionItem(RTActionContext* ctx) {
  if (ctx->emit.item != nullptr) return ctx->emit.item;
  return ctx->chunk != nullptr ? ctx->chunk->item : nullptr;
}

// The emits of one build: the first failure is kept and ends the build.
struct Emits {
  RTEmitState* state;
  STATUS status = 0;
  // Once status is nonzero, this and the other emits do nothing and return false. BuildSection can
  // therefore run its steps in a straight line without checking each one, and the status it
  // returns is that of the first failure.
  bool Record(const void* record, WORD signature, DWORD length) {
    if (status == 0) status = EmitRecord(record, signature, length, state);
    return status == 0;
  }
  bool Begin(WORD signature) {
    if (status == 0) status = EmitBeginRecord(signature, 0, state);
    return status == 0;
  }
  bool End(WORD signature) {
    if (status == 0) status = EmitEndRecord(signature, 0, state);
    return status == 0;
  }
  bool Text(const BYTE* header) {
    if (status == 0) status = EmitTextRecord("", 0, header, state);
    return status == 0;
  }
};

}  // namespace

// Emits the section's opening: its paragraph, the hotspot, the title bar with colour and tab
// style, and the start of the content. The title is the context's option text, empty when null.
// The hotspot's end and the END matching its BEGIN are not emitted here. Besides the records, the
// call changes state that later sections read: the item's title font and default text header, and
// the session's font and border colours.
STATUS BuildSection(RTActionContext* ctx, const DWORD* title_font, DWORD fallback_rgb) {
  if (ctx == nullptr || ctx->session == nullptr || ctx->session->globals == nullptr) {
    return kStatusBadArgument;
  }
  LSXLsiSession* session = ctx->session;
  SessionGlobals* g = session->globals;
  VexilRTItem* item = ActionItem(ctx);
  if (item == nullptr || item->state == nullptr) return kStatusBadArgument;
  RTItemState* state = item->state;
  const char* title = ctx->optionText != nullptr ? ctx->optionText : "";
  const std::size_t title_length = std::strlen(title);
  // The record's length word holds title + 15: a title that does not fit
  // one record is refused before anything is emitted.
  const std::size_t bar_length = kBarTitleAt + title_length + 1;
  // Records are emitted at even length, while the length word keeps the true one. A 4-character
  // title gives 14 + 4 + 1 = 19 in the length word and 20 bytes emitted.
  const std::size_t bar_copied = (bar_length + 1) & ~std::size_t{1};
  if (bar_copied > kMaxConvertLength) return kStatusBadArgument;

  Emits out{&ctx->emit};

  // 1. The section's paragraph: the default definition, shifted, new id.
  if (ctx->maxParagraphId == 0) UpdateMaxParagraphId(ctx);
  RTParagraphChange change;
  // A copy, so the shift and the new id below do not change the context's template.
  CDPABDEFEXT definition = ctx->emit.paragraphTemplate;
  if (definition.signature != SIG_CD_PABDEFINITION || definition.length < kPabPlainLength) {
    // No definition set up by the caller: the default paragraph.
    definition = PlainParagraphDefinition();
  }
  ParseParagraphString(kSectionParagraphStyle, nullptr, &change);
  ApplyPabChanges(&definition, &change, 0, 1, 0);
  // The new id must differ from those in use, or the shifted margin would apply to other
  // paragraphs. The count is kept in the context, so the next section gets a further id.
  if (ctx->maxParagraphId < 0xFFFF) ++ctx->maxParagraphId;
  definition.id = ctx->maxParagraphId;
  // Read after the changes are applied, so that the emitted length agrees with the one in the
  // record's header.
  const WORD definition_length = definition.length;

  // 2. Paragraph, definition, reference, empty text.
  const BYTE paragraph[2] = {static_cast<BYTE>(SIG_CD_PARAGRAPH), 2};
  BYTE reference[4] = {static_cast<BYTE>(SIG_CD_PABREFERENCE), 4};
  Put16(reference, 2, definition.id);
  // The definition has to stand before the reference that names its id.
  out.Record(paragraph, SIG_CD_PARAGRAPH, sizeof paragraph);
  out.Record(&definition, SIG_CD_PABDEFINITION, definition_length);
  out.Record(reference, SIG_CD_PABREFERENCE, sizeof reference);
  out.Text(state->defaultTextHeader);

  // 3. The section hotspot, left open for the content.
  BYTE hotspot[kHotspotLength] = {};
  Put16(hotspot, 0, SIG_CD_V4HOTSPOTBEGIN);
  Put16(hotspot, 2, kHotspotLength);
  Put16(hotspot, layout::CDHOTSPOTBEGIN::kTypeAt, kHotspotSection);
  Put32(hotspot, layout::CDHOTSPOTBEGIN::kFlagsAt, kHotspotSectionFlags);
  out.Begin(SIG_CD_V4HOTSPOTBEGIN);
  out.Record(hotspot, SIG_CD_V4HOTSPOTBEGIN, kHotspotLength);

  // 4. The title bar: flags from the section options, the title font, the
  // border colour.
  int variant = -1;
  const char* options = g->sectionOptions;
  const DWORD flags = SectionFlags(options, &variant);
  // The given font is stored in the item's state, so a later section built without a title_font
  // uses it again.
  if (title_font != nullptr) state->sectionTitleFont = *title_font;
  BYTE font[4];
  std::memcpy(font, &state->sectionTitleFont, sizeof font);
  const RTFontPart& part = ctx->fontSpec.font[0];
  const RTFontGiven& given = ctx->fontSpec.given[0];
  DWORD spec_rgb = 0;
  WORD highlight = g->fontColorHighlight;
  // Attributes given in the context's first font are laid over the local copy only; the stored
  // title font stays as it was. The highlight goes in from the session and its result is written
  // back.
  CopyFontAttributes(font, &spec_rgb, &highlight, &part, &given);
  g->fontColorHighlight = highlight;
  DWORD rgb = g->fontColorRgb;
  if (given.color) {
    // A spec_rgb of 0 means the font names a palette colour. Only an explicit RGB is remembered in
    // the session for later calls.
    rgb = spec_rgb != 0 ? spec_rgb : PaletteRgb(part.color);
    if (spec_rgb != 0) g->fontColorRgb = spec_rgb;
  }
  WORD color_flags = kColorRgb;
  WORD border_color = g->sectionBorderColor;
  char value[kOptionValueBufferSize];
  // The bar's colour is chosen in this order: a readable BorderColor, which also becomes the
  // session's border colour; fallback_rgb when BorderColor cannot be parsed, or when it is absent
  // and a title_font was given; else the font colour found above.
  if (options != nullptr && GetOptionValue(options, "BorderColor=", value)) {
    WORD index = 0;
    DWORD parsed = 0;
    WORD parsed_flags = kColorRgb;
    if (ParseColorValue(value, &index, &parsed, &parsed_flags) == 0) {
      border_color = index;
      g->sectionBorderColor = index;
      rgb = parsed != 0 ? parsed : PaletteRgb(index);
      color_flags = parsed_flags;
    } else {
      rgb = fallback_rgb;
    }
  } else if (title_font != nullptr) {
    rgb = fallback_rgb;
  }

  out.Begin(SIG_CD_BAR);
  BYTE small_bar[kComposedRecordSize];
  // Short titles are composed on the stack; a longer record takes tracked memory, which is
  // released after it is emitted.
  BYTE* bar = bar_copied <= sizeof small_bar
                  ? small_bar
                  : static_cast<BYTE*>(QV_ALLOC(session, static_cast<DWORD>(bar_copied), 0));
  if (bar == nullptr) {
    // Recorded as a failure of the build, so the emits that follow are skipped; an earlier status
    // is not overwritten.
    if (out.status == 0) out.status = kStatusOutOfMemory;
  } else {
    // Clears the pad byte that rounding to an even length may add after the title's terminator.
    std::memset(bar, 0, bar_copied);
    Put16(bar, 0, SIG_CD_BAR);
    Put16(bar, 2, static_cast<WORD>(bar_length));
    Put32(bar, layout::CDBAR::kFlagsAt, flags);
    std::memcpy(bar + layout::CDBAR::kFontIDAt, font, sizeof font);
    // The border colour is not part of the fixed CDBAR layout: it stands directly behind it, with
    // the title after it.
    Put16(bar, layout::CDBAR::kSize, border_color);
    std::memcpy(bar + kBarTitleAt, title, title_length + 1);
    out.Record(bar, SIG_CD_BAR, static_cast<DWORD>(bar_copied));
    if (bar != small_bar) QV_FREE(session, bar);
  }

  // 5. The bar's colour.
  BYTE color[kColorRecordLength] = {static_cast<BYTE>(SIG_CD_COLOR),
                                    static_cast<BYTE>(kColorRecordLength)};
  Put16(color, 2, color_flags);
  color[4] = RgbRed(rgb);
  color[5] = RgbGreen(rgb);
  color[6] = RgbBlue(rgb);
  out.Record(color, SIG_CD_COLOR, sizeof color);

  // 6. The tab style of a tabbed bar.
  if (variant >= 0 && variant < kTabStyleVariants) {
    BYTE data[kDataFlagsLength] = {static_cast<BYTE>(SIG_CD_DATAFLAGS),
                                   static_cast<BYTE>(kDataFlagsLength)};
    Put16(data, 2, kDataFlagsCount);
    Put16(data, 4, kDataFlagsSection);
    DWORD style_value = static_cast<DWORD>(variant);
    // PostReply is written as 3 + 0x10 = 0x13, and "#10" gives the same since it is also variant
    // 3. The other variants are written as they are, TAB as 1.
    if (style_value == kPostReplyVariant) style_value += kPostReplyValue;
    Put32(data, layout::CDDATAFLAGS::kSize, style_value);
    out.Record(data, SIG_CD_DATAFLAGS, sizeof data);
  }

  // 7. The bar is complete.
  out.End(SIG_CD_BAR);

  // 8. The content starts in the default font, in a paragraph of the
  // section's definition.
  state->defaultTextHeader[4] = kDefaultFontFace;
  // The header is changed in place in the item's state, so text emitted from it later also starts
  // in the default font, not just the content's first record.
  state->defaultTextHeader[5] = 0;
  state->defaultTextHeader[6] = 0;
  state->defaultTextHeader[7] = kDefaultFontPointSize;
  out.Text(state->defaultTextHeader);
  out.Record(paragraph, SIG_CD_PARAGRAPH, sizeof paragraph);
  // The same reference record as in step 2, so the content shares the title paragraph's id and no
  // second definition is needed.
  out.Record(reference, SIG_CD_PABREFERENCE, sizeof reference);
  if (ctx->currentNode != nullptr && ctx->currentNode->signature != SIG_CD_TEXT) {
    out.Text(state->defaultTextHeader);
  }
  return out.status;
}

}  // namespace qv
