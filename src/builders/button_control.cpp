// Buttons, action hotspots and popups: see button_control.h.
#include "builders/button_control.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <new>
#include <strings.h>

#include "LSXLsiSession.h"
#include "VexilRTChunk.h"
#include "VexilRTItem.h"
#include "builders/fontmask.h"
#include "builders/links.h"
#include "core/errhook.h"
#include "core/globals.h"
#include "core/optstring.h"
#include "core/status_codes.h"
#include "core/tracked.h"
#include "options/fontspec.h"
#include "options/lengths.h"
#include "platform/memory.h"
#include "platform/security.h"
#include "platform/status.h"
#include "records/actioncontext.h"
#include "records/emitter.h"
#include "records/layouts.h"
#include "records/rtitemstate.h"
#include "records/rtnotes.h"
#include "records/signatures.h"

namespace qv {
namespace {

// The work block every call takes for composing its records.
constexpr DWORD kButtonWorkBlockSize = 65406;
constexpr double kTwipsPerInch = 1440.0;
constexpr double kButtonMinInches = 0.25;
constexpr double kButtonMaxInches = 22.75;
// Room kept for a signature block behind signed data: its length word and
// the block (the platform's blocks are a few bytes; more is refused).
constexpr DWORD kSignatureRoom = 64;
// Embedded controls: the limits of "Width=" and "Height=" in inches, the
// default sizes in twips, the contact-list text's limit.
constexpr double kControlMinWidthInches = 0.25;
constexpr double kControlMaxWidthInches = 22.75;
constexpr double kControlMinHeightInches = 0.167;
constexpr double kControlMaxHeightInches = 22.75;
constexpr WORD kLargeControlWidth = 5040;
constexpr WORD kLargeControlHeight = 2880;
constexpr WORD kSmallControlWidth = 1440;
constexpr WORD kSmallControlHeight = 360;
constexpr DWORD kContactTextLimit = 4095;
// Colour values of the placeholder: their flag bits, white and black.
constexpr WORD kColourFlagsFirst = 5;
constexpr WORD kColourFlagsContact = 9;
constexpr WORD kColourFlagsBlack = 1;
// The links of embedded views and editors: a named element (a view) whose
// data follows an 8-byte replica id, and a note link (a document).
constexpr WORD kResourceNamedElement = 3;
constexpr WORD kResourceClassView = 2;
constexpr DWORD kResourceFlagsNoteLink = 2;
constexpr WORD kResourceNoteLink = 2;
constexpr WORD kResourceClassDocument = 1;
constexpr DWORD kNamedElementReplicaSize = 8;
constexpr DWORD kViewLinkDataAt = layout::CDRESOURCE::kSize + kNamedElementReplicaSize;
constexpr DWORD kEditorLinkSize = layout::CDRESOURCE::kSize + 40;
// The embedded view record's flags.
constexpr DWORD kEmbeddedViewFlags = 2;
constexpr WORD kNativePercentage = 100;

void Put16(BYTE* r, DWORD at, WORD v) { std::memcpy(r + at, &v, sizeof v); }
void Put32(BYTE* r, DWORD at, DWORD v) { std::memcpy(r + at, &v, sizeof v); }

DWORD Even(DWORD n) { return (n + 1) & ~DWORD{1}; }

VexilRTItem* ActionItem(RTActionContext* ctx) {
  if (ctx->emit.item != nullptr) return ctx->emit.item;
  return ctx->chunk != nullptr ? ctx->chunk->item : nullptr;
}

bool IsOneOf(WORD type, std::initializer_list<WORD> types) {
  for (WORD t : types)
    if (t == type) return true;
  return false;
}

// Whether the option is given with a value other than "Yes" (the signing
// and hotspot-closing rules), or with exactly "Yes".
bool GivenOtherThanYes(const char* options, const char* key, char* work) {
  return GetOptionValue(options, key, work) && !EqualsNoCase(work, "Yes");
}
bool GivenYes(const char* options, const char* key, char* work) {
  return GetOptionValue(options, key, work) && EqualsNoCase(work, "Yes");
}

// An inch value read from the front of text (locale-free); 0 when none.
double LeadingInches(const char* text) {
  while (*text == ' ') ++text;
  double value = 0;
  const char* end = text + std::strlen(text);
  if (std::from_chars(text, end, value).ec != std::errc()) return 0;
  return value;
}

// The text header of the hotspot's text: the item's default header with
// the action's parsed font applied.
void HotspotTextHeader(RTActionContext* ctx, VexilRTItem* item, BYTE header[8]) {
  if (item->state != nullptr) {
    std::memcpy(header, item->state->defaultTextHeader, 8);
  } else {
    std::memset(header, 0, 8);
    Put16(header, layout::WSIG::kSignatureAt, SIG_CD_TEXT);
    Put16(header, layout::WSIG::kLengthAt, static_cast<WORD>(layout::CDTEXT::kSize));
    header[layout::CDTEXT::kFontIDAt] = kDefaultFontFace;
    header[layout::CDTEXT::kFontIDAt + 3] = kDefaultFontPointSize;
  }
  CopyFontAttributes(header + layout::CDTEXT::kFontIDAt, nullptr, nullptr, &ctx->fontSpec.font[0],
                     &ctx->fontSpec.given[0]);
}

// A font spec option applied to a font id (a spec that does not parse
// leaves the id as it was).
void ApplyFontOption(const char* options, const char* key, char* work, VexilRTItem* item,
                     BYTE font_id[4]) {
  if (!GetOptionValue(options, key, work)) return;
  RTFontSpec spec;
  if (ParseFontSpec(work, nullptr, item, &spec) != NOERROR) return;
  CopyFontAttributes(font_id, nullptr, nullptr, &spec.font[0], &spec.given[0]);
}

// One call's state: the context, the options, the data and the work block.
struct Build {
  RTActionContext* ctx = nullptr;
  VexilRTItem* item = nullptr;
  const char* options = "";
  WORD type = 0;
  DWORD flags = 0;
  const char* text = "";
  DWORD textLength = 0;
  const BYTE* data = nullptr;
  DWORD dataLength = 0;
  BYTE* work = nullptr;   // composing area, kButtonWorkBlockSize bytes
  char value[kOptionValueBufferSize] = {};
};

STATUS EmitText(Build& b, const char* text, DWORD length) {
  BYTE header[8];
  HotspotTextHeader(b.ctx, b.item, header);
  return EmitTextRecord(text, length, header, &b.ctx->emit);
}

// The hotspot begin: the header, then data_length bytes of data followed by
// extra zero bytes (a terminator the data length counts), then, when
// signed, the signature's length word and block.
STATUS EmitHotspotBegin(Build& b, WORD signature, DWORD flags, const BYTE* data,
                        DWORD data_length, DWORD zero_bytes, bool sign) {
  namespace H = layout::CDHOTSPOTBEGIN;
  BYTE* r = b.work;
  std::memset(r, 0, H::kSize);
  const DWORD stored = data_length + zero_bytes;
  if (data_length != 0) std::memcpy(r + H::kSize, data, data_length);
  if (zero_bytes != 0) std::memset(r + H::kSize + data_length, 0, zero_bytes);
  DWORD length = H::kSize + stored;
  if (sign && data_length != 0) {
    DHANDLE handle = NULLHANDLE;
    DWORD signature_length = 0;
    // Unsigned data stays usable: a signature that cannot be made is left off.
    if (SecSignBlock(data, data_length, 0, nullptr, &handle, &signature_length) == NOERROR) {
      const void* block = MemLock(handle);
      if (block != nullptr && signature_length + 2 <= kSignatureRoom) {
        Put16(r, length, static_cast<WORD>(signature_length));
        std::memcpy(r + length + 2, block, signature_length);
        length += 2 + signature_length;
        flags |= kHotspotSigned;
      }
      if (block != nullptr) MemUnlock(handle);
      MemFree(handle);
    }
  }
  Put16(r, layout::WSIG::kSignatureAt, signature);
  const DWORD even = Even(length);
  if (even != length) r[length] = 0;
  Put16(r, layout::WSIG::kLengthAt, static_cast<WORD>(even));
  Put16(r, H::kTypeAt, b.type);
  Put32(r, H::kFlagsAt, flags);
  Put16(r, H::kDataLengthAt, static_cast<WORD>(stored));
  return EmitRecord(r, signature, even, &b.ctx->emit);
}

// The border bits: 0xC, or 0x4 alone under "AddBorder=Yes".
DWORD BorderFlags(Build& b, DWORD flags) {
  if (GivenYes(b.options, "AddBorder=", b.value))
    return (flags & ~kHotspotBorderBits) | kHotspotAddedBorder;
  return flags | kHotspotBorderBits;
}

bool SignData(Build& b) { return !GivenOtherThanYes(b.options, "Sign=", b.value); }

// The button: label, width, wrap, fit and font. On the JavaScript path
// only the label, the default width and the font are read.
STATUS EmitButton(Build& b, bool all_options) {
  namespace B = layout::CDBUTTON;
  BYTE* r = b.work;
  std::memset(r, 0, B::kSize);
  WORD width = kButtonDefaultWidth;
  WORD button_flags = 0;
  if (all_options) {
    if (GetOptionValue(b.options, "ButtonWidth=", b.value) ||
        GetOptionValue(b.options, "Width=", b.value)) {
      const double inches = LeadingInches(b.value);
      if (inches < kButtonMinInches) {
        width = kButtonMinWidth;
        RaiseErrorText("ORSAN: Minimum button width of 0.25 used.");
      } else if (inches > kButtonMaxInches) {
        width = kButtonMaxWidth;
        RaiseErrorText("ORSAN: Maximum button width of 22.75 used.");
      } else {
        width = static_cast<WORD>(inches * kTwipsPerInch);
      }
    }
    if (GivenOtherThanYes(b.options, "ButtonWrap=", b.value)) button_flags |= kButtonNoWrap;
    if (GetOptionValue(b.options, "ButtonFit=", b.value)) {
      button_flags &= static_cast<WORD>(~kButtonFitMask);
      if (strncasecmp(b.value, "Min", 3) == 0) button_flags |= kButtonFitMinimum;
      else if (strncasecmp(b.value, "Fit", 3) == 0) button_flags |= kButtonFitContent;
      else if (strncasecmp(b.value, "Fix", 3) == 0) button_flags |= kButtonFitFixed;
    }
  }
  BYTE font_id[4] = {kDefaultFontFace, 0, 0, kDefaultFontPointSize};
  ApplyFontOption(b.options, "TextFont=", b.value, b.item, font_id);
  const DWORD length = B::kSize + b.textLength;
  Put16(r, layout::WSIG::kSignatureAt, SIG_CD_BUTTON);
  Put16(r, layout::WSIG::kLengthAt, static_cast<WORD>(length));
  Put16(r, B::kFlagsAt, button_flags);
  Put16(r, B::kWidthAt, width);
  std::memcpy(r + B::kFontIDAt, font_id, sizeof font_id);
  std::memcpy(r + B::kSize, b.text, b.textLength);
  return EmitRecord(r, SIG_CD_BUTTON, length, &b.ctx->emit);
}

// An event and the script part carrying the script: the OnClick event of
// the page, or its client copy.
STATUS EmitEventAndScript(Build& b, WORD event_signature, WORD part_signature) {
  namespace E = layout::CDEVENT;
  BYTE event[E::kSize] = {};
  Put16(event, layout::WSIG::kSignatureAt, event_signature);
  Put16(event, layout::WSIG::kLengthAt, static_cast<WORD>(E::kSize));
  Put16(event, E::kEventTypeAt, kEventOnClick);
  Put16(event, E::kActionTypeAt, kEventJavaScript);
  Put32(event, E::kActionLengthAt, b.dataLength);
  STATUS status = EmitRecord(event, event_signature, E::kSize, &b.ctx->emit);
  if (status != NOERROR) return status;
  namespace P = layout::CDBLOBPART;
  const DWORD part = Even(b.dataLength);
  BYTE* r = b.work;
  std::memset(r, 0, P::kSize + part);
  Put16(r, layout::WSIG::kSignatureAt, part_signature);
  Put16(r, layout::WSIG::kLengthAt, static_cast<WORD>(P::kSize + part));
  Put16(r, P::kOwnerSigAt, event_signature);
  Put16(r, P::kLengthAt, static_cast<WORD>(part));
  Put16(r, P::kBlobMaxAt, kScriptPartMax);
  std::memcpy(r + P::kSize, b.data, b.dataLength);
  return EmitRecord(r, part_signature, P::kSize + part, &b.ctx->emit);
}

// A JavaScript hotspot: the data-less hotspot begin, the OnClick event and
// the script part carrying the script; with "CommonJavaScript=Yes" their
// client copies too.
STATUS EmitJavaScript(Build& b) {
  STATUS status = EmitHotspotBegin(b, SIG_CD_V4HOTSPOTBEGIN, b.flags | kHotspotBorderBits,
                                   nullptr, 0, 0, false);
  if (status == NOERROR) status = EmitEventAndScript(b, SIG_CD_EVENT, SIG_CD_BLOBPART);
  if (status == NOERROR && GivenYes(b.options, "CommonJavaScript=", b.value))
    status = EmitEventAndScript(b, SIG_CD_CLIENT_EVENT, SIG_CD_CLIENT_BLOBPART);
  return status;
}

// The link of an embedded view: a named element of the view class, the
// view's name (the data and a terminator) after its replica id.
STATUS EmitViewLink(Build& b) {
  namespace R = layout::CDRESOURCE;
  BYTE* r = b.work;
  const DWORD length = kViewLinkDataAt + b.dataLength + 1;
  const DWORD even = Even(length);
  std::memset(r, 0, even);
  Put16(r, layout::WSIG::kSignatureAt, SIG_CD_HREF2);
  Put16(r, layout::WSIG::kLengthAt, static_cast<WORD>(even));
  Put16(r, R::kTypeAt, kResourceNamedElement);
  Put16(r, R::kResourceClassAt, kResourceClassView);
  Put16(r, R::kLength1At, static_cast<WORD>(b.dataLength));
  std::memcpy(r + kViewLinkDataAt, b.data, b.dataLength);
  return EmitRecord(r, SIG_CD_HREF2, even, &b.ctx->emit);
}

// Whether text is exactly digits hexadecimal digits.
bool HexDigits(const char* text, size_t digits) {
  if (std::strlen(text) != digits) return false;
  for (size_t i = 0; i < digits; ++i)
    if (!std::isxdigit(static_cast<unsigned char>(text[i]))) return false;
  return true;
}

// The link of an embedded editor to a document: "UNID=" (the note),
// "VIEWID=" and "REPID=", each used only when it is a whole id.
STATUS EmitEditorLink(Build& b) {
  namespace R = layout::CDRESOURCE;
  BYTE r[kEditorLinkSize] = {};
  Put16(r, layout::WSIG::kSignatureAt, SIG_CD_HREF2);
  Put16(r, layout::WSIG::kLengthAt, static_cast<WORD>(kEditorLinkSize));
  Put32(r, R::kFlagsAt, kResourceFlagsNoteLink);
  Put16(r, R::kTypeAt, kResourceNoteLink);
  Put16(r, R::kResourceClassAt, kResourceClassDocument);
  BYTE* replica = r + R::kSize;
  BYTE* view = replica + 8;
  BYTE* note = view + 16;
  if (GetOptionValue(b.options, "REPID=", b.value) && HexDigits(b.value, 16))
    ParseReplicaIdText(b.value, replica);
  if (GetOptionValue(b.options, "VIEWID=", b.value) && HexDigits(b.value, 32))
    ParseUnidText(b.value, view);
  if (GetOptionValue(b.options, "UNID=", b.value) && HexDigits(b.value, 32))
    ParseUnidText(b.value, note);
  return EmitRecord(r, SIG_CD_HREF2, kEditorLinkSize, &b.ctx->emit);
}

// An embedded view's target frame, when "Target=" names one.
STATUS EmitTarget(Build& b) {
  if (!GetOptionValue(b.options, "Target=", b.value) || b.value[0] == '\0') return NOERROR;
  namespace T = layout::CDTARGET;
  const DWORD text = static_cast<DWORD>(std::strlen(b.value));
  const DWORD even = Even(T::kSize + text);
  BYTE* r = b.work;
  std::memset(r, 0, even);
  Put16(r, layout::WSIG::kSignatureAt, SIG_CD_TARGET);
  Put16(r, layout::WSIG::kLengthAt, static_cast<WORD>(even));
  Put16(r, T::kTargetLengthAt, static_cast<WORD>(text));
  std::memcpy(r + T::kSize, b.value, text);
  return EmitRecord(r, SIG_CD_TARGET, even, &b.ctx->emit);
}

// The text of a contact-list control: its time zone "Z=" as GMT and the
// hours, with "xTimeZoneCtl=Yes", else the text itself.
STATUS EmitContactText(Build& b) {
  char shown[kContactTextLimit + 1];
  DWORD length = b.textLength < kContactTextLimit ? b.textLength : kContactTextLimit;
  std::memcpy(shown, b.text, length);
  shown[length] = '\0';
  const char* zone = std::strstr(shown, "Z=");
  if (GivenYes(b.options, "xTimeZoneCtl=", b.value) && zone != nullptr) {
    // The value, read no further than its "$" or the text's end.
    const char* value = zone + 2;
    const size_t end = std::strcspn(value, "$");
    const char* sign = "-";
    size_t at = 0;
    if (end > 0 && (value[0] == '-' || value[0] == '+')) {
      sign = value[0] == '-' ? "+" : "-";
      at = 1;
    }
    char digits[kOptionValueBufferSize];
    std::snprintf(digits, sizeof digits, "%.*s", static_cast<int>(end - at), value + at);
    const size_t n = end - at;
    char hours[kOptionValueBufferSize + 8];
    if (n == 1) {
      std::snprintf(hours, sizeof hours, "0%s:00", digits);
    } else if (n <= 3) {
      std::snprintf(hours, sizeof hours, "%s:00", digits);
    } else {
      std::snprintf(hours, sizeof hours, "%.2s:%.2s", digits + 2, digits);
    }
    const int written = std::snprintf(shown, sizeof shown, "GMT%s%s", sign, hours);
    length = written < 0 ? 0 : std::min<DWORD>(static_cast<DWORD>(written), kContactTextLimit);
  }
  return EmitText(b, shown, length);
}

// An inch value of "Width=" or "Height=" in twips, within its limits (the
// limit and a notice outside them); false when the option is absent.
bool InchesOption(Build& b, const char* key, double low, double high, const char* low_notice,
                  const char* high_notice, WORD* twips) {
  if (!GetOptionValue(b.options, key, b.value)) return false;
  const double inches = LeadingInches(b.value);
  if (inches < low) {
    RaiseErrorText(low_notice);
    *twips = static_cast<WORD>(low * kTwipsPerInch);
  } else if (inches > high) {
    RaiseErrorText(high_notice);
    *twips = static_cast<WORD>(high * kTwipsPerInch);
  } else {
    *twips = static_cast<WORD>(inches * kTwipsPerInch);
  }
  return true;
}

// The control placeholder of an embedded control: type, size, flags, the
// colours and the three fonts.
STATUS EmitPlaceholder(Build& b) {
  const bool large = b.type == kHotspotTypeEmbeddedView || b.type == kHotspotTypeEditor;
  const bool contact = b.type == kHotspotTypeContactList;
  layout_host::CDPLACEHOLDER r{};
  r.Header.Signature = SIG_CD_PLACEHOLDER;
  r.Header.Length = sizeof r;
  r.Type = contact ? kHotspotTypeControl : b.type;
  r.Width = GetOptionNumber(b.options, "CtlWidth=", b.value, kControlMinTwips, kControlMaxTwips,
                            large ? kLargeControlWidth : kSmallControlWidth);
  r.Height = GetOptionNumber(b.options, "CtlHeight=", b.value, kControlMinTwips, kControlMaxTwips,
                             large ? kLargeControlHeight : kSmallControlHeight);
  r.Flags = kPlaceholderFlags;
  if (GivenYes(b.options, "TextCtl=", b.value)) r.Flags |= kPlaceholderTextControl;
  r.BackgroundColor.Flags = contact ? kColourFlagsContact : kColourFlagsFirst;
  r.BackgroundColor.Component1 = r.BackgroundColor.Component2 = r.BackgroundColor.Component3 = 255;
  if (contact) {
    r.ColorRGB.Flags = kColourFlagsBlack;
  } else {
    r.ColorRGB.Flags = kColourFlagsFirst;
    r.ColorRGB.Component1 = r.ColorRGB.Component2 = r.ColorRGB.Component3 = 255;
  }
  InchesOption(b, "Width=", kControlMinWidthInches, kControlMaxWidthInches,
               "ORSAN: Minimum embedded control width of 0.25 used.",
               "ORSAN: Maximum embedded control width of 22.75 used.", &r.Width);
  InchesOption(b, "Height=", kControlMinHeightInches, kControlMaxHeightInches,
               "ORSAN: Minimum embedded control height of 0.167 used.",
               "ORSAN: Maximum embedded control height of 22.75 used.", &r.Height);
  if (GetOptionValue(b.options, "Scrollbars=", b.value) && EqualsNoCase(b.value, "yes"))
    r.Flags &= ~kPlaceholderNoScrollbars;
  BYTE font[4] = {kDefaultFontFace, 0, 0, kDefaultFontPointSize};
  ApplyFontOption(b.options, "TextFont=", b.value, b.item, font);
  BYTE sub1[4], sub2[4];
  std::memcpy(sub1, font, sizeof font);
  std::memcpy(sub2, font, sizeof font);
  // The second and third fonts have their own options (applied to the
  // first they would overwrite "TextFont=").
  ApplyFontOption(b.options, "Sub1Font=", b.value, b.item, sub1);
  ApplyFontOption(b.options, "Sub2Font=", b.value, b.item, sub2);
  std::memcpy(&r.FontID, font, sizeof font);
  std::memcpy(&r.SubFontID[0], sub1, sizeof sub1);
  std::memcpy(&r.SubFontID[1], sub2, sizeof sub2);
  return EmitRecord(&r, SIG_CD_PLACEHOLDER, sizeof r, &b.ctx->emit);
}

// The embedded editor (34), view (19) or native control (35) record.
STATUS EmitControlRecord(Build& b) {
  if (b.type == kHotspotTypeEditor) {
    layout_host::CDEMBEDDEDEDITCTL e{};
    const DWORD length = sizeof e + b.textLength;
    e.Header.Signature = SIG_CD_EMBEDDEDEDITCTL;
    e.Header.Length = static_cast<WORD>(Even(length));
    if (b.textLength != 0) {
      e.Flags = kEditorNamed;
      e.NameLength = static_cast<WORD>(b.textLength);
    }
    if (GivenOtherThanYes(b.options, "HideActionBar=", b.value)) e.Flags |= kEditorHideActionBar;
    BYTE* r = b.work;
    std::memcpy(r, &e, sizeof e);
    std::memcpy(r + sizeof e, b.text, b.textLength);
    if (Even(length) != length) r[length] = 0;
    return EmitRecord(r, SIG_CD_EMBEDDEDEDITCTL, Even(length), &b.ctx->emit);
  }
  if (b.type == kHotspotTypeEmbeddedView) {
    layout_host::CDEMBEDDEDVIEW v{};
    v.Header.Signature = SIG_CD_EMBEDDEDVIEW;
    v.Header.Length = sizeof v;
    v.Flags = kEmbeddedViewFlags;
    return EmitRecord(&v, SIG_CD_EMBEDDEDVIEW, sizeof v, &b.ctx->emit);
  }
  if (b.type == kHotspotTypeContactList) {
    layout_host::CDEMBEDDEDCTL c{};
    c.Header.Signature = SIG_CD_EMBEDDEDCTL;
    c.Header.Length = sizeof c;
    c.CtlType = GivenYes(b.options, "ColorCtl=", b.value) ? kNativeColour : kNativeTimeZone;
    c.Percentage = kNativePercentage;
    return EmitRecord(&c, SIG_CD_EMBEDDEDCTL, sizeof c, &b.ctx->emit);
  }
  return NOERROR;
}

// The HTML attributes of the hotspot, when the options changed any.
STATUS EmitHtmlAttributes(Build& b) {
  BYTE* r = b.work;
  std::memset(r, 0, kHtmlAttributeFixed);
  Put16(r, layout::WSIG::kSignatureAt, SIG_CD_IDNAME);
  Put16(r, layout::WSIG::kLengthAt, static_cast<WORD>(kHtmlAttributeFixed));
  if (!ParseHtmlAttributeOptions(b.ctx->session, r, kMaxConvertLength, nullptr, "Hotspot",
                                 b.options, nullptr))
    return NOERROR;
  WORD length = 0;
  std::memcpy(&length, r + layout::WSIG::kLengthAt, sizeof length);
  const DWORD even = Even(length);
  if (even != length) r[length] = 0;
  Put16(r, layout::WSIG::kLengthAt, static_cast<WORD>(even));
  return EmitRecord(r, SIG_CD_IDNAME, even, &b.ctx->emit);
}

bool IsEmbeddedControl(WORD type) {
  return IsOneOf(type, {kHotspotTypeEmbeddedView, kHotspotTypeControl, kHotspotTypeEditor,
                        kHotspotTypeContactList});
}

// Whether the call can be built: the types and paths built here, and every
// record within its bounds. Checked before anything is emitted.
bool Buildable(const Build& b, bool javascript) {
  if (!IsOneOf(b.type, {kHotspotTypePopup, kHotspotTypeAction, kHotspotTypeButton,
                        kHotspotTypeSubform, kHotspotTypeMouseOver, kHotspotTypeFileUpload}) &&
      !IsEmbeddedControl(b.type))
    return false;
  const bool carries = (b.flags & (kHotspotFormulaData | kHotspotScriptData)) != 0;
  if ((b.type == kHotspotTypeAction || b.type == kHotspotTypeButton) && !carries && !javascript)
    return false;
  const DWORD limit = kMaxConvertLength;
  if (b.dataLength > kMessageBufferSize) return false;
  if (layout::CDHOTSPOTBEGIN::kSize + b.dataLength + 1 + kSignatureRoom + 2 > limit) return false;
  if (layout::CDBLOBPART::kSize + Even(b.dataLength) > limit) return false;
  if (kViewLinkDataAt + b.dataLength + 2 > limit) return false;
  if (layout::CDBUTTON::kSize + b.textLength > limit) return false;
  if (layout::CDTEXT::kSize + b.textLength > limit) return false;
  if (layout::CDEMBEDDEDEDITCTL::kSize + b.textLength + 1 > limit) return false;
  return true;
}

STATUS Run(Build& b) {
  const WORD t = b.type;
  const DWORD f = b.flags;
  // JavaScript is the code of action hotspots and buttons.
  const bool javascript =
      (f & kHotspotJavaScript) != 0 && (t == kHotspotTypeAction || t == kHotspotTypeButton);
  if (!Buildable(b, javascript)) return kStatusBadArgument;
  const bool popup = t == kHotspotTypePopup || t == kHotspotTypeMouseOver;
  const bool control = IsEmbeddedControl(t);
  const bool target = GetOptionValue(b.options, "Target=", b.value) != 0;
  const bool html = FindKeyword(b.options, "HotspotHTML") != nullptr;
  RTEmitState* emit = &b.ctx->emit;

  // The group's BEGIN: every type but the bare control placeholder, which
  // has one only for a target or HTML attributes.
  const bool bracket = t != kHotspotTypeControl || target || html;
  STATUS status = NOERROR;
  if (bracket) status = EmitBeginRecord(SIG_CD_V4HOTSPOTBEGIN, 0, emit);
  if (status != NOERROR) return status;

  // The links of embedded views and editors.
  if (t == kHotspotTypeEmbeddedView) status = EmitViewLink(b);
  if (t == kHotspotTypeEditor && GetOptionValue(b.options, "UNID=", b.value))
    status = EmitEditorLink(b);
  if (status != NOERROR) return status;

  // The hotspot begin and what stands inside it.
  const bool carries = (f & (kHotspotFormulaData | kHotspotScriptData)) != 0;
  const bool marked = t == kHotspotTypeSubform || t == kHotspotTypeFileUpload ||
                      t == kHotspotTypeEmbeddedView || t == kHotspotTypeEditor;
  if (t == kHotspotTypeControl) {
    // The bare placeholder: no hotspot.
  } else if (!popup && carries && t != kHotspotTypeContactList) {
    const DWORD flags = marked ? (f | kHotspotControlBit) : BorderFlags(b, f);
    status = EmitHotspotBegin(b, t == kHotspotTypeButton ? SIG_CD_HOTSPOTBEGIN
                                                          : SIG_CD_V4HOTSPOTBEGIN,
                              flags, b.data, b.dataLength, 0, SignData(b));
    if (status == NOERROR && t == kHotspotTypeAction) status = EmitText(b, b.text, b.textLength);
    if (status == NOERROR && t == kHotspotTypeButton) status = EmitButton(b, true);
  } else if (popup && (f & kHotspotFormulaData) != 0) {
    status = EmitHotspotBegin(b, SIG_CD_HOTSPOTBEGIN, f | kHotspotBorderBits, b.data,
                              b.dataLength, 0, SignData(b));
    if (status == NOERROR)
      status = EmitText(b, b.text, (f & kHotspotNoText) != 0 ? 0 : b.textLength);
  } else if (popup) {
    status = EmitHotspotBegin(b, SIG_CD_HOTSPOTBEGIN, BorderFlags(b, f), b.data, b.dataLength, 0,
                              false);
    if (status == NOERROR && b.textLength != 0) status = EmitText(b, b.text, b.textLength);
  } else if (javascript) {
    status = EmitJavaScript(b);
    if (status == NOERROR && t == kHotspotTypeAction) status = EmitText(b, b.text, b.textLength);
    if (status == NOERROR && t == kHotspotTypeButton) status = EmitButton(b, false);
  } else {
    // Subform and embedded view (the name or formula text and a
    // terminator), file upload, editor and contact list (no data), marked
    // as controls.
    const bool named = t == kHotspotTypeSubform || t == kHotspotTypeEmbeddedView;
    status = EmitHotspotBegin(b, SIG_CD_V4HOTSPOTBEGIN, f | kHotspotControlBit, b.data,
                              named ? b.dataLength : 0, named ? 1 : 0, false);
  }
  if (status != NOERROR) return status;

  // The embedded controls: the view's target, the contact list's text, the
  // placeholder and the control's own record.
  if (t == kHotspotTypeEmbeddedView) status = EmitTarget(b);
  if (status == NOERROR && t == kHotspotTypeContactList) status = EmitContactText(b);
  if (status == NOERROR && control) status = EmitPlaceholder(b);
  if (status == NOERROR && control) status = EmitControlRecord(b);
  if (status != NOERROR) return status;

  if (html) {
    status = EmitHtmlAttributes(b);
    if (status != NOERROR) return status;
  }

  // The closing: popups may be left open for their caller to finish
  // ("LeaveHotspotUnfinished=" with any value but "No").
  if (popup && GetOptionValue(b.options, "LeaveHotspotUnfinished=", b.value) &&
      !EqualsNoCase(b.value, "No")) {
    if (target || html) return EmitEndRecord(SIG_CD_V4HOTSPOTEND, 0, emit);
    return NOERROR;
  }
  // The bare placeholder closes only the BEGIN a target or HTML attributes
  // opened (left open, the group would never end).
  if (t == kHotspotTypeControl) return bracket ? EmitEndRecord(SIG_CD_V4HOTSPOTEND, 0, emit) : 0;
  const WORD end_signature =
      popup || t == kHotspotTypeButton ? SIG_CD_HOTSPOTEND : SIG_CD_V4HOTSPOTEND;
  const BYTE end[2] = {static_cast<BYTE>(end_signature), 2};
  status = EmitRecord(end, end_signature, sizeof end, emit);
  if (status != NOERROR) return status;
  return EmitEndRecord(SIG_CD_V4HOTSPOTEND, 0, emit);
}

}  // namespace

STATUS BuildButtonOrControl(WORD type, DWORD flags, const char* text, WORD text_length,
                            const char* options, DWORD /*unused*/, RTActionContext* ctx) {
  if (ctx == nullptr || ctx->session == nullptr || ctx->session->globals == nullptr)
    return kStatusBadArgument;
  VexilRTItem* item = ActionItem(ctx);
  if (item == nullptr) return kStatusBadArgument;
  LSXLsiSession* session = ctx->session;
  auto* work = static_cast<BYTE*>(QV_ALLOC(session, kButtonWorkBlockSize, 1));
  if (work == nullptr) return kStatusOutOfMemory;
  auto* b = static_cast<Build*>(QV_ALLOC(session, sizeof(Build), 1));
  if (b == nullptr) {
    QV_FREE(session, work);
    return kStatusOutOfMemory;
  }
  new (b) Build();
  b->ctx = ctx;
  b->item = item;
  b->options = options != nullptr ? options : "";
  b->type = type;
  b->flags = flags;
  b->text = text != nullptr ? text : "";
  b->textLength = text != nullptr ? static_cast<DWORD>(strnlen(text, text_length)) : 0;
  b->data = reinterpret_cast<const BYTE*>(session->messageBuffer);
  b->dataLength = session->messageWord;
  b->work = work;
  const STATUS status = Run(*b);
  QV_FREE(session, b);
  QV_FREE(session, work);
  return status;
}

}  // namespace qv
