// The element property change. Rebuilt records are assembled in blocks of
// their own size (never a fixed scratch area), so an option value of any
// length is taken whole or the call fails: a record that would be longer
// than a record holds fails with 1028 and a log line, and the walk ends
// with the item unchanged.
#include "chunk/element_change_arm.h"

#include <strings.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "LSXLsiSession.h"
#include "VexilRTItem.h"
#include "builders/chunkdef.h"
#include "builders/fontmask.h"
#include "builders/layer.h"
#include "chunk/target_table.h"
#include "core/optstring.h"
#include "core/status_codes.h"
#include "options/colors.h"
#include "options/fontspec.h"
#include "options/lengths.h"
#include "platform/status.h"
#include "platform/task.h"
#include "records/action_codes.h"
#include "records/actioncontext.h"
#include "records/emitter.h"
#include "records/layouts.h"
#include "records/rtnotes.h"
#include "records/signatures.h"

namespace qv {
namespace {

// The walk flags (RTActionContext::elementChangeFlags).
constexpr DWORD kAltTextDone = 0x001;       // the walk's first alternate text was met
constexpr DWORD kCaptionDone = 0x002;       // the walk's first caption was met
constexpr DWORD kGraphicHtmlSeen = 0x004;   // a graphic's attribute record was met
constexpr DWORD kBorderSeen = 0x008;        // a graphic's border record was met
constexpr DWORD kBeginOpen = 0x010;         // a BEGIN the walk added still waits for its END
constexpr DWORD kRuleLayerHtmlSeen = 0x020; // a rule's or layer's attribute record was met
constexpr DWORD kLinkHtmlDone = 0x040;      // a link's attribute record was rebuilt or added
constexpr DWORD kTargetPartsAdded = 0x080;  // this target's missing graphic parts were added
constexpr DWORD kBackgroundSeen = 0x100;    // this target's layer has a background record

// Head sizes of the records built here (host form).
constexpr DWORD kAltTextHead = layout::CDALTTEXT::kSize;     // 12
constexpr DWORD kCaptionHead = 32;                           // the caption's text starts at 32
constexpr DWORD kAttributesHead = layout::CDIDNAME::kSize;   // 26
constexpr DWORD kTargetHead = layout::CDTARGET::kSize;       // 12
constexpr DWORD kResourceHead = layout::CDRESOURCE::kSize;   // 28
constexpr DWORD kReplicaIdSize = 8;
constexpr int kAttributeParts = 6;
// Caption positions and its colour flag (an RGB colour is given).
constexpr BYTE kCaptionCentre = 1;
constexpr BYTE kCaptionBottom = 0;
constexpr WORD kCaptionRgbGiven = 1;
constexpr DWORD kCaptionColorFlagAt = layout::CDCAPTION::kFontColorAt + layout::COLOR_VALUE::kFlagsAt;
constexpr DWORD kCaptionRedAt =
    layout::CDCAPTION::kFontColorAt + layout::COLOR_VALUE::kComponent1At;
// The standard colours a font's colour index names.
constexpr WORD kStandardColours = 16;
// The resource of a background image: a named element of the shared-image
// class, flags 0.
constexpr WORD kResourceNamedElement = 3;
constexpr WORD kResourceClassImage = 19;
// The longest option value read whole; a longer one cannot fit a record.
constexpr WORD kWholeValueLimit = 0xFFFF;

// The sub-actions: target-type codes.
bool IsParagraphKind(DWORD type) {
  return type == kTargetParagraph || type == kTargetParagraphList ||
         (type >= kTargetTextParagraph && type <= kTargetPreTableParagraph);
}

const char* OptionsOf(const RTActionContext* ctx) {
  return ctx->optionText != nullptr ? ctx->optionText : "";
}

bool Flag(const RTActionContext* ctx, DWORD flag) { return (ctx->elementChangeFlags & flag) != 0; }
void Set(RTActionContext* ctx, DWORD flag) { ctx->elementChangeFlags |= flag; }
void Clear(RTActionContext* ctx, DWORD flag) { ctx->elementChangeFlags &= ~flag; }

// Whether the key is in the option string.
bool Given(const char* options, const char* key) {
  char none[1];
  return GetOptionText(options, key, none, 0) != 0;
}

// The key's value, whole (up to 65,535 bytes, more than any record holds).
bool WholeValue(const char* options, const char* key, std::string* out) {
  std::vector<char> buffer(kWholeValueLimit + 1u, '\0');
  if (GetOptionText(options, key, buffer.data(), kWholeValueLimit) == 0) return false;
  out->assign(buffer.data());
  return true;
}

// A short value (a keyword, a number, a length).
bool ShortValue(const char* options, const char* key, char (&out)[kOptionValueBufferSize]) {
  return GetOptionValue(options, key, out) != 0;
}

bool StartsNoCase(const char* text, const char* prefix, std::size_t n) {
  return strncasecmp(text, prefix, n) == 0;
}

void PutWord(std::vector<BYTE>* r, DWORD at, WORD value) {
  std::memcpy(r->data() + at, &value, sizeof value);
}

// A record that would not fit: the call fails, the item stays as it was.
STATUS TooLong(const char* what, std::size_t length) {
  TaskLogMessage("Element property change: the new %s record would be %lu bytes, longer than a "
                 "record holds; the item is unchanged",
                 kStatusBadArgument, what, static_cast<unsigned long>(length));
  return kStatusBadArgument;
}

// Emits a built record of length bytes (its length word the same; an odd
// record gets its pad byte where it is stored, as every record does).
STATUS EmitBuilt(std::vector<BYTE>* r, WORD signature, std::size_t length, const char* what,
                 RTActionContext* ctx) {
  if (length > kMaxConvertLength) return TooLong(what, length);
  r->resize(length, 0);
  PutWord(r, 0, signature);
  PutWord(r, 2, static_cast<WORD>(length));
  return EmitRecord(r->data(), signature, static_cast<DWORD>(length), &ctx->emit);
}

// A record with a text after a fixed head (alternate text, target frame):
// the head copied from old (zero when there is none), the text length at
// 4, the text after the head.
STATUS EmitHeadAndText(const BYTE* old, DWORD old_length, WORD signature, DWORD head,
                       const std::string& text, const char* what, RTActionContext* ctx) {
  std::vector<BYTE> r(head + text.size(), 0);
  if (old != nullptr) std::memcpy(r.data(), old, old_length < head ? old_length : head);
  if (head + text.size() > kMaxConvertLength) return TooLong(what, head + text.size());
  PutWord(&r, 4, static_cast<WORD>(text.size()));
  std::memcpy(r.data() + head, text.data(), text.size());
  return EmitBuilt(&r, signature, r.size(), what, ctx);
}

// The attribute record (0xFF7A) rebuilt: each of its six texts from the
// option prefix + ID=, Class=, Style=, Title=, Other=, Name= when given,
// else the old record's text (as far as it lies inside the old record).
STATUS EmitAttributes(const BYTE* old, DWORD old_length, const char* prefix,
                      RTActionContext* ctx) {
  static constexpr const char* kKeys[kAttributeParts] = {"ID=",    "Class=", "Style=",
                                                         "Title=", "Other=", "Name="};
  const char* options = OptionsOf(ctx);
  std::string parts[kAttributeParts];
  DWORD at = kAttributesHead;
  bool old_inside = old != nullptr && old_length >= kAttributesHead;
  std::size_t total = kAttributesHead;
  for (int i = 0; i < kAttributeParts; ++i) {
    WORD old_part = 0;
    if (old_inside) {
      std::memcpy(&old_part, old + 4 + 2 * i, sizeof old_part);
      if (at + old_part > old_length) old_inside = false;
    }
    const std::string key = std::string(prefix) + kKeys[i];
    if (!WholeValue(options, key.c_str(), &parts[i]) && old_inside)
      parts[i].assign(reinterpret_cast<const char*>(old + at), old_part);
    if (old_inside) at += old_part;
    total += parts[i].size();
  }
  if (total > kMaxConvertLength) return TooLong("attribute", total);
  std::vector<BYTE> r(total, 0);
  if (old != nullptr && old_length >= kAttributesHead) std::memcpy(r.data(), old, kAttributesHead);
  DWORD put = kAttributesHead;
  for (int i = 0; i < kAttributeParts; ++i) {
    PutWord(&r, 4 + 2 * i, static_cast<WORD>(parts[i].size()));
    std::memcpy(r.data() + put, parts[i].data(), parts[i].size());
    put += static_cast<DWORD>(parts[i].size());
  }
  return EmitBuilt(&r, SIG_CD_IDNAME, total, "attribute", ctx);
}

// Whether any of the six attribute keys of the prefix is given.
bool AnyAttribute(const char* options, const char* prefix) {
  for (const char* k : {"ID=", "Class=", "Style=", "Title=", "Other=", "Name="})
    if (Given(options, (std::string(prefix) + k).c_str())) return true;
  return false;
}

// Emits a changed copy of a fixed record in place of the walked one (drop
// set), or nothing when nothing changed.
STATUS EmitIfChanged(const std::vector<BYTE>& copy, const BYTE* record, WORD signature,
                     RTActionContext* ctx, bool* drop) {
  if (std::memcmp(copy.data(), record, copy.size()) == 0) return NOERROR;
  *drop = true;
  return EmitRecord(copy.data(), signature, static_cast<DWORD>(copy.size()), &ctx->emit);
}

// A border record updated by the border options.
STATUS ChangeBorder(const BYTE* record, DWORD length, RTActionContext* ctx, bool* drop) {
  if (length < sizeof(CDBorderInfo)) return NOERROR;  // too short to hold a border
  std::vector<BYTE> copy(record, record + length);
  ParseBorderOptions(ctx->session, SIG_CD_BORDERINFO, copy.data(), OptionsOf(ctx), 0);
  return EmitIfChanged(copy, record, SIG_CD_BORDERINFO, ctx, drop);
}

// A new border record from the border options.
STATUS EmitNewBorder(RTActionContext* ctx) {
  CDBorderInfo border;
  ParseBorderOptions(ctx->session, SIG_CD_BORDERINFO, &border, OptionsOf(ctx), 1);
  return EmitRecord(&border, SIG_CD_BORDERINFO, sizeof border, &ctx->emit);
}

bool BorderKeysGiven(const char* options, bool outer) {
  return Given(options, "BorderStyle=") || Given(options, "BorderColor=") ||
         Given(options, "BorderEffects=") || FindKeyword(options, "BorderThickness") != nullptr ||
         (outer && FindKeyword(options, "Outer") != nullptr);
}

// ---------------------------------------------------------------------------
// Graphics.

// A caption record: its text from Caption=, its position from
// CaptionPosition=, its font and colour from CaptionFont=. old is the
// caption met in the walk, or null for a new one.
STATUS EmitCaption(const BYTE* old, DWORD old_length, RTActionContext* ctx) {
  const char* options = OptionsOf(ctx);
  std::string text;
  const bool new_text = WholeValue(options, "Caption=", &text);
  if (!new_text && old != nullptr) {
    const CaptionView view(old, old_length);
    DWORD n = 0;
    const char* t = view.Bytes(kCaptionHead, view.length(), &n);
    if (t != nullptr) text.assign(t, n);
  }
  const std::size_t total = kCaptionHead + text.size();
  if (total > kMaxConvertLength) return TooLong("caption", total);
  std::vector<BYTE> r(total, 0);
  if (old != nullptr) std::memcpy(r.data(), old, old_length < kCaptionHead ? old_length : kCaptionHead);
  PutWord(&r, 4, static_cast<WORD>(text.size()));
  std::memcpy(r.data() + kCaptionHead, text.data(), text.size());
  char work[kOptionValueBufferSize];
  if (ShortValue(options, "CaptionPosition=", work)) {
    if (StartsNoCase(work, "Center", 6))
      r[layout::CDCAPTION::kPositionAt] = kCaptionCentre;
    else if (StartsNoCase(work, "Bottom", 6))
      r[layout::CDCAPTION::kPositionAt] = kCaptionBottom;
  }
  if (ShortValue(options, "CaptionFont=", work)) {
    RTFontSpec spec;
    if (ParseFontSpec(work, nullptr, ctx->emit.item, &spec) == NOERROR) {
      BYTE font[4];
      std::memcpy(font, r.data() + layout::CDCAPTION::kFontIDAt, sizeof font);
      DWORD rgb = 0;
      CopyFontAttributes(font, &rgb, nullptr, &spec.font[0], &spec.given[0]);
      if (rgb == 0 && font[2] < kStandardColours) rgb = PaletteRgb(font[2]);
      std::memcpy(r.data() + layout::CDCAPTION::kFontIDAt, font, sizeof font);
      PutWord(&r, kCaptionColorFlagAt, kCaptionRgbGiven);
      r[kCaptionRedAt] = RgbRed(rgb);
      r[layout::CDCAPTION::kFontColorAt + layout::COLOR_VALUE::kComponent2At] = RgbGreen(rgb);
      r[layout::CDCAPTION::kFontColorAt + layout::COLOR_VALUE::kComponent3At] = RgbBlue(rgb);
      r[layout::CDCAPTION::kFontColorAt + layout::COLOR_VALUE::kComponent4At] = 0;
    }
  }
  return EmitBuilt(&r, SIG_CD_CAPTION, total, "caption", ctx);
}

// What the graphic lacks, from the options: alternate text, caption,
// attributes, border (each only when the walk has not met one).
STATUS EmitMissingGraphicParts(RTActionContext* ctx) {
  if (Flag(ctx, kTargetPartsAdded)) return NOERROR;
  Set(ctx, kTargetPartsAdded);
  const char* options = OptionsOf(ctx);
  STATUS status = NOERROR;
  std::string text;
  if (!Flag(ctx, kAltTextDone) && WholeValue(options, "AltText=", &text))
    status = EmitHeadAndText(nullptr, 0, SIG_CD_ALTTEXT, kAltTextHead, text, "alternate-text", ctx);
  if (status == NOERROR && !Flag(ctx, kCaptionDone) && Given(options, "Caption="))
    status = EmitCaption(nullptr, 0, ctx);
  if (status == NOERROR && !Flag(ctx, kGraphicHtmlSeen) &&
      FindKeyword(options, "GraphicHTML") != nullptr)
    status = EmitAttributes(nullptr, 0, "GraphicHTML", ctx);
  if (status == NOERROR && !Flag(ctx, kBorderSeen) && BorderKeysGiven(options, true))
    status = EmitNewBorder(ctx);
  return status;
}

// Closes the bracket the walk added around a graphic: its missing parts,
// then the END.
STATUS CloseAddedBracket(RTActionContext* ctx) {
  if (!Flag(ctx, kBeginOpen)) return NOERROR;
  Clear(ctx, kBeginOpen);
  const STATUS status = EmitMissingGraphicParts(ctx);
  if (status != NOERROR) return status;
  return EmitEndRecord(SIG_CD_GRAPHIC, 0, &ctx->emit);
}

bool BracketsGraphic(const BYTE* record, DWORD length) {
  return BeginRecordView(record, length).signature() == SIG_CD_GRAPHIC;
}

// Whether the record ends a graphic's own records: what ends a Graphic
// target, a paragraph reference, or a bracket of another element.
bool EndsGraphic(const BYTE* record, WORD signature, DWORD length) {
  const RTTargetTypeRow* row = TargetTypeRow(kTargetGraphic);
  if (row != nullptr && IsCodeInRow(row->ends, signature)) return true;
  if (signature == SIG_CD_PABREFERENCE) return true;
  if (signature == SIG_CD_BEGIN || signature == SIG_CD_END) return !BracketsGraphic(record, length);
  return false;
}

STATUS GraphicRecord(const BYTE* record, WORD signature, DWORD length, RTActionContext* ctx,
                     bool* drop) {
  const char* options = OptionsOf(ctx);
  // The bracket the walk added ends behind the graphic's own records.
  if (Flag(ctx, kBeginOpen) && EndsGraphic(record, signature, length)) {
    const STATUS status = CloseAddedBracket(ctx);
    if (status != NOERROR) return status;
  }
  switch (signature) {
    case SIG_CD_ALTTEXT: {
      if (Flag(ctx, kAltTextDone)) return NOERROR;
      Set(ctx, kAltTextDone);
      std::string text;
      if (!WholeValue(options, "AltText=", &text)) return NOERROR;
      *drop = true;
      return EmitHeadAndText(record, length, SIG_CD_ALTTEXT, kAltTextHead, text, "alternate-text",
                             ctx);
    }
    case SIG_CD_CAPTION: {
      if (Flag(ctx, kCaptionDone)) return NOERROR;
      Set(ctx, kCaptionDone);
      if (!Given(options, "Caption=") && !Given(options, "CaptionPosition=") &&
          !Given(options, "CaptionFont="))
        return NOERROR;
      *drop = true;
      return EmitCaption(record, length, ctx);
    }
    case SIG_CD_IDNAME:
      Set(ctx, kGraphicHtmlSeen);
      if (FindKeyword(options, "GraphicHTML") == nullptr) return NOERROR;
      *drop = true;
      return EmitAttributes(record, length, "GraphicHTML", ctx);
    case SIG_CD_BORDERINFO:
      Set(ctx, kBorderSeen);
      return ChangeBorder(record, length, ctx, drop);
    case SIG_CD_END:
      // The graphic's own bracket closes: what it lacks goes inside it.
      if (BracketsGraphic(record, length) && std::strchr(options, '=') != nullptr)
        return EmitMissingGraphicParts(ctx);
      return NOERROR;
    case SIG_CD_GRAPHIC: {
      const int top = ctx->nestingIndex;
      const bool bracketed = top > 0 && top <= kWalkNestingLimit &&
                             ctx->nestingSignatures[top - 1] == SIG_CD_GRAPHIC;
      if (bracketed || std::strchr(options, '=') == nullptr) return NOERROR;
      Set(ctx, kBeginOpen);
      Clear(ctx, kTargetPartsAdded);
      return EmitBeginRecord(SIG_CD_GRAPHIC, 0, &ctx->emit);
    }
    default:
      return NOERROR;
  }
}

// ---------------------------------------------------------------------------
// Paragraphs and rules.

STATUS ParagraphRecord(WORD signature, const BYTE* record, DWORD length, RTActionContext* ctx,
                       bool* drop) {
  if (signature == SIG_CD_BORDERINFO) return ChangeBorder(record, length, ctx, drop);
  if (signature != SIG_CD_PABREFERENCE) return NOERROR;
  const RTRecordNode* next = ctx->currentNode != nullptr ? ctx->currentNode->next : nullptr;
  if (next == nullptr || next->signature == SIG_CD_BORDERINFO ||
      (next->signature == SIG_CD_BEGIN &&
       BeginRecordView(next).signature() == SIG_CD_BORDERINFO))
    return NOERROR;
  if (!BorderKeysGiven(OptionsOf(ctx), false)) return NOERROR;
  // The border goes behind the reference, where the paragraph's border is
  // read.
  *drop = true;
  const STATUS status = EmitRecord(record, signature, length, &ctx->emit);
  return status != NOERROR ? status : EmitNewBorder(ctx);
}

STATUS RuleRecord(WORD signature, const BYTE* record, DWORD length, RTActionContext* ctx,
                  bool* drop) {
  const char* options = OptionsOf(ctx);
  if (signature == SIG_CD_HRULE) {
    if (length < layout::CDHRULE::kSize) return NOERROR;
    std::vector<BYTE> copy(record, record + length);
    ApplyHorizontalRuleOptions(ctx->session, SIG_CD_HRULE, copy.data(), options, 0);
    return EmitIfChanged(copy, record, signature, ctx, drop);
  }
  if (signature != SIG_CD_IDNAME) return NOERROR;
  Set(ctx, kRuleLayerHtmlSeen);
  if (FindKeyword(options, "HRHTML") == nullptr) return NOERROR;
  *drop = true;
  return EmitAttributes(record, length, "HRHTML", ctx);
}

// ---------------------------------------------------------------------------
// Layers.

void ApplyLength(std::vector<BYTE>* r, DWORD at, const char* options, const char* key) {
  char work[kOptionValueBufferSize];
  if (!ShortValue(options, key, work)) return;
  NotesLengthValue value;
  std::memcpy(&value, r->data() + at, sizeof value);
  ApplyLayerSize(&value, work, 0);
  std::memcpy(r->data() + at, &value, sizeof value);
}

void ApplyDouble(std::vector<BYTE>* r, DWORD at, const char* options, const char* key) {
  char work[kOptionValueBufferSize];
  if (!ShortValue(options, key, work)) return;
  const double value = LeadingDecimal(work);
  std::memcpy(r->data() + at, &value, sizeof value);
}

STATUS ChangePositioning(const BYTE* record, DWORD length, RTActionContext* ctx, bool* drop) {
  if (length < layout::CDPOSITIONING::kSize) return NOERROR;
  const char* options = OptionsOf(ctx);
  std::vector<BYTE> r(record, record + length);
  char work[kOptionValueBufferSize];
  if (ShortValue(options, "ZIndex=", work)) {
    double wanted = LeadingDecimal(work);
    if (wanted > 2147483647.0) wanted = 2147483647.0;
    if (wanted < -2147483648.0) wanted = -2147483648.0;
    const std::int32_t z = static_cast<std::int32_t>(wanted);
    std::memcpy(r.data() + layout::CDPOSITIONING::kZIndexAt, &z, sizeof z);
  }
  ApplyLength(&r, layout::CDPOSITIONING::kTopAt, options, "Top=");
  ApplyLength(&r, layout::CDPOSITIONING::kLeftAt, options, "Left=");
  if (ShortValue(options, "Scheme=", work)) {
    static constexpr struct {
      const char* name;
      BYTE scheme;
    } kSchemes[] = {{"static", 0}, {"absolute", 1}, {"relative", 2}, {"fixed", 3}};
    for (const auto& s : kSchemes)
      if (strcasecmp(work, s.name) == 0) r[layout::CDPOSITIONING::kSchemeAt] = s.scheme;
  }
  ApplyDouble(&r, layout::CDPOSITIONING::kBrowserLeftOffsetAt, options, "BrowserLeftOffset=");
  ApplyDouble(&r, layout::CDPOSITIONING::kBrowserRightOffsetAt, options, "BrowserRightOffset=");
  return EmitIfChanged(r, record, SIG_CD_POSITIONING, ctx, drop);
}

STATUS ChangeBoxSize(const BYTE* record, DWORD length, RTActionContext* ctx, bool* drop) {
  if (length < layout::CDBOXSIZE::kSize) return NOERROR;
  std::vector<BYTE> r(record, record + length);
  ApplyLength(&r, layout::CDBOXSIZE::kWidthAt, OptionsOf(ctx), "Width=");
  ApplyLength(&r, layout::CDBOXSIZE::kHeightAt, OptionsOf(ctx), "Height=");
  return EmitIfChanged(r, record, SIG_CD_BOXSIZE, ctx, drop);
}

STATUS ChangeBackground(const BYTE* record, DWORD length, RTActionContext* ctx, bool* drop) {
  Set(ctx, kBackgroundSeen);
  char work[kOptionValueBufferSize];
  if (length < layout::CDBACKGROUNDPROPERTIES::kSize ||
      !ShortValue(OptionsOf(ctx), "BackgroundRepeat=", work))
    return NOERROR;
  BYTE repeat = 0;
  if (strcasecmp(work, "once") == 0)
    repeat = 1;
  else if (strcasecmp(work, "tile") == 0)
    repeat = 4;
  else if (StartsNoCase(work, "vert", 4))
    repeat = 2;
  else if (StartsNoCase(work, "horiz", 5))
    repeat = 3;
  else if (StartsNoCase(work, "size", 4))
    repeat = 5;
  else if (StartsNoCase(work, "center", 5))
    repeat = 6;
  else
    return NOERROR;
  std::vector<BYTE> r(record, record + length);
  r[layout::CDBACKGROUNDPROPERTIES::kRepeatAt] = repeat;
  return EmitIfChanged(r, record, SIG_CD_BACKGROUNDPROPERTIES, ctx, drop);
}

// The background image's resource (a named shared image, flags 0, inside
// a BEGIN bracketing the background record): BackgroundImage= names it.
STATUS ChangeBackgroundImage(const BYTE* record, DWORD length, RTActionContext* ctx,
                             bool* drop) {
  const int top = ctx->nestingIndex;
  if (top <= 0 || top > kWalkNestingLimit ||
      ctx->nestingSignatures[top - 1] != SIG_CD_BACKGROUNDPROPERTIES)
    return NOERROR;
  const ResourceView view(record, length);
  if (!view.Whole() || view.flags() != 0 || view.type() != kResourceNamedElement ||
      view.resource_class() != kResourceClassImage)
    return NOERROR;
  std::string name;
  if (!WholeValue(OptionsOf(ctx), "BackgroundImage=", &name)) return NOERROR;
  const DWORD name_at = kResourceHead + view.server_hint_length() + view.file_hint_length() +
                        kReplicaIdSize;
  if (name_at > length) return NOERROR;  // hints past the record: left as it is
  const std::size_t total = name_at + name.size();
  if (total > kMaxConvertLength) return TooLong("background-image", total);
  std::vector<BYTE> r(total, 0);
  std::memcpy(r.data(), record, name_at);
  PutWord(&r, layout::CDRESOURCE::kLength1At, static_cast<WORD>(name.size()));
  std::memcpy(r.data() + name_at, name.data(), name.size());
  *drop = true;
  return EmitBuilt(&r, SIG_CD_RESOURCE, total, "background-image", ctx);
}

// Whether the layer record at node is followed, among the layer's own
// records, by an attribute record.
bool LayerHasAttributes(const RTRecordNode* node) {
  for (const RTRecordNode* n = node != nullptr ? node->next : nullptr; n != nullptr; n = n->next) {
    const WORD sig = n->signature;
    if (sig == SIG_CD_IDNAME) return true;
    if (sig != SIG_CD_POSITIONING && sig != SIG_CD_BOXSIZE && sig != SIG_CD_BACKGROUNDPROPERTIES &&
        sig != SIG_CD_BEGIN && sig != SIG_CD_END && !IsResource(sig) &&
        sig != SIG_CD_BACKGROUNDCOLOR)
      return false;
  }
  return false;
}

STATUS LayerRecord(WORD signature, const BYTE* record, DWORD length, RTActionContext* ctx,
                   bool* drop) {
  const char* options = OptionsOf(ctx);
  switch (signature) {
    case SIG_CD_LAYER:
      // A layer without attributes gets them right behind its layer record,
      // where its attributes stand.
      Clear(ctx, kBackgroundSeen);
      if (Flag(ctx, kRuleLayerHtmlSeen) || FindKeyword(options, "LayerHTML") == nullptr ||
          LayerHasAttributes(ctx->currentNode))
        return NOERROR;
      Set(ctx, kRuleLayerHtmlSeen);
      *drop = true;
      {
        const STATUS status = EmitRecord(record, signature, length, &ctx->emit);
        return status != NOERROR ? status : EmitAttributes(nullptr, 0, "LayerHTML", ctx);
      }
    case SIG_CD_POSITIONING:
      return ChangePositioning(record, length, ctx, drop);
    case SIG_CD_BOXSIZE:
      return ChangeBoxSize(record, length, ctx, drop);
    case SIG_CD_BACKGROUNDPROPERTIES:
      return ChangeBackground(record, length, ctx, drop);
    case SIG_CD_RESOURCE:
      return ChangeBackgroundImage(record, length, ctx, drop);
    case SIG_CD_IDNAME:
      Set(ctx, kRuleLayerHtmlSeen);
      if (FindKeyword(options, "LayerHTML") == nullptr) return NOERROR;
      *drop = true;
      return EmitAttributes(record, length, "LayerHTML", ctx);
    default:
      return NOERROR;
  }
}

// ---------------------------------------------------------------------------
// URL links.

STATUS LinkRecord(WORD signature, const BYTE* record, DWORD length, RTActionContext* ctx,
                  bool* drop) {
  const char* options = OptionsOf(ctx);
  std::string target;
  switch (signature) {
    case SIG_CD_V4HOTSPOTBEGIN: {
      const RTRecordNode* next = ctx->currentNode != nullptr ? ctx->currentNode->next : nullptr;
      if ((next != nullptr && next->signature == SIG_CD_TARGET) ||
          !WholeValue(options, "Target=", &target))
        return NOERROR;
      *drop = true;
      const STATUS status = EmitRecord(record, signature, length, &ctx->emit);
      if (status != NOERROR) return status;
      return EmitHeadAndText(nullptr, 0, SIG_CD_TARGET, kTargetHead, target, "target-frame", ctx);
    }
    case SIG_CD_TARGET:
      if (!WholeValue(options, "Target=", &target)) return NOERROR;
      *drop = true;
      return EmitHeadAndText(record, length, SIG_CD_TARGET, kTargetHead, target, "target-frame",
                             ctx);
    case SIG_CD_IDNAME:
      if (!AnyAttribute(options, "")) return NOERROR;
      Set(ctx, kLinkHtmlDone);
      *drop = true;
      return EmitAttributes(record, length, "", ctx);
    case SIG_CD_V4HOTSPOTEND:
      if (Flag(ctx, kLinkHtmlDone) || !AnyAttribute(options, "")) return NOERROR;
      Set(ctx, kLinkHtmlDone);
      return EmitAttributes(nullptr, 0, "", ctx);
    default:
      return NOERROR;
  }
}

}  // namespace

STATUS ElementChangeRecord(const BYTE* record, WORD signature, DWORD length,
                           RTActionContext* ctx, bool* drop) {
  if (ctx == nullptr || record == nullptr || !ctx->rebuild) return NOERROR;
  const DWORD type = ctx->subAction;
  if (type == kTargetGraphic) return GraphicRecord(record, signature, length, ctx, drop);
  if (IsParagraphKind(type)) return ParagraphRecord(signature, record, length, ctx, drop);
  if (type == kTargetHorizontalRule) return RuleRecord(signature, record, length, ctx, drop);
  if (type == kTargetLayer) return LayerRecord(signature, record, length, ctx, drop);
  if (type == kTargetUrlLink) return LinkRecord(signature, record, length, ctx, drop);
  return NOERROR;
}

STATUS ElementChangeAtEnd(RTActionContext* ctx) {
  if (ctx == nullptr || !ctx->rebuild) return NOERROR;
  const DWORD type = ctx->subAction;
  if (type == kTargetGraphic) {
    STATUS status = NOERROR;
    if (Flag(ctx, kBeginOpen))
      status = CloseAddedBracket(ctx);
    else if (std::strchr(OptionsOf(ctx), '=') != nullptr)
      status = EmitMissingGraphicParts(ctx);
    Clear(ctx, kTargetPartsAdded);
    return status;
  }
  if (type == kTargetLayer) {
    // A layer without a background record keeps none.
    const char* options = OptionsOf(ctx);
    if (!Flag(ctx, kBackgroundSeen) &&
        (Given(options, "BackgroundImage=") || Given(options, "BackgroundColor=")))
      TaskLogMessage("Element property change: the layer has no background record; "
                     "BackgroundImage= and BackgroundColor= are not applied",
                     0);
    Clear(ctx, kBackgroundSeen);
  }
  return NOERROR;
}

}  // namespace qv
