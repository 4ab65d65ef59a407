// Buttons, action hotspots, popups and the other programmable hotspots:
// one bracketed group of records per call, built around the hotspot data
// that the calling method left in the session's message buffer (a compiled
// formula, a LotusScript module text or a script text, messageWord bytes).
//
// Contract of BuildButtonOrControl:
// - type is the hotspot type word: 1 popup or computed text, 22 mouse-over
//   popup, 2 action hotspot, 3 button, 14 subform, 24 file upload, 19
//   embedded view, 28 control placeholder, 34 embedded editor, 35
//   contact-list control (its control type 28). flags tell what the data
//   is: 0x10 or 0x100 data the hotspot carries (formula, LotusScript),
//   0x200000 JavaScript (an OnClick event and its script part; action
//   hotspots and buttons), 0x40000 no text shown (computed text).
// - text (text_length bytes, ending early at a terminator) is the button's
//   label, the text shown inside the hotspot, the embedded editor's name or
//   the contact-list control's text (at most 4,095 characters).
// - options: "ButtonWidth=" (or "Width=") in inches within 0.25 and 22.75
//   (outside, the limit and a notice), "ButtonWrap=", "ButtonFit=",
//   "TextFont=" (the button's or control's font), "AddBorder=", "Sign="
//   (data of a hotspot carrying a formula or script is signed unless
//   "Sign=" gives another value than "Yes"), "LeaveHotspotUnfinished="
//   (popups: the caller closes the hotspot), "Target=" (an embedded view's
//   target frame) and the keyword "HotspotHTML" (with "HotspotHTMLID=" ...
//   "HotspotName=": an HTML-attribute record), "CommonJavaScript=Yes" (client
//   copies of a JavaScript event and script part).
//   Embedded controls: "CtlWidth=" and "CtlHeight=" in twips (120 to
//   14,400), "Width=" (0.25 to 22.75 inches) and "Height=" (0.167 to 22.75)
//   over them with a notice at a limit, "TextCtl=Yes", "Scrollbars=yes",
//   "Sub1Font=" and "Sub2Font=" (the placeholder's second and third font),
//   "UNID=", "VIEWID=", "REPID=" (an embedded editor's link),
//   "HideActionBar=", "ColorCtl=Yes", "xTimeZoneCtl=Yes" (a contact-list
//   control shows its "Z=" zone as "GMT-05:00").
// - Every length is checked before the first record is emitted: data past
//   the message buffer, or a record past the emitter's limit, gives 1028
//   and nothing is emitted. So does an action hotspot or button without
//   code flags (it would leave a hotspot end with no hotspot begin), and a
//   type not listed. A failing emission ends the call with its status (the
//   engine then discards the walk's output).
// Returns 0 or the failing status.
#pragma once
#include "platform/types.h"

namespace qv {

struct RTActionContext;

// Hotspot types built here.
constexpr WORD kHotspotTypePopup = 1;
constexpr WORD kHotspotTypeAction = 2;
constexpr WORD kHotspotTypeButton = 3;
constexpr WORD kHotspotTypeSubform = 14;
constexpr WORD kHotspotTypeMouseOver = 22;
constexpr WORD kHotspotTypeFileUpload = 24;
constexpr WORD kHotspotTypeEmbeddedView = 19;
constexpr WORD kHotspotTypeControl = 28;
constexpr WORD kHotspotTypeEditor = 34;
constexpr WORD kHotspotTypeContactList = 35;
// Flags of the hotspot data.
constexpr DWORD kHotspotFormulaData = 0x10;
constexpr DWORD kHotspotScriptData = 0x100;
constexpr DWORD kHotspotNoText = 0x40000;
constexpr DWORD kHotspotJavaScript = 0x200000;
// Flags the builder writes.
constexpr DWORD kHotspotBorderBits = 0xC;
constexpr DWORD kHotspotAddedBorder = 0x4;
constexpr DWORD kHotspotControlBit = 0x8;
constexpr DWORD kHotspotSigned = 0x10000;
// The button record: default width (two inches) and its limits in twips.
constexpr WORD kButtonDefaultWidth = 2880;
constexpr WORD kButtonMinWidth = 360;
constexpr WORD kButtonMaxWidth = 32760;
// Button flags: no wrapping, and the fit choices.
constexpr WORD kButtonNoWrap = 0x0002;
constexpr WORD kButtonFitMask = 0x4E00;
constexpr WORD kButtonFitMinimum = 0x0400;
constexpr WORD kButtonFitContent = 0x0800;
constexpr WORD kButtonFitFixed = 0x0200;
// The script part: the largest part a reader takes.
constexpr WORD kScriptPartMax = 20000;
// The control placeholder: its flags, and the text-control and scroll-bar
// bits; its size in twips (bounds and defaults).
constexpr DWORD kPlaceholderFlags = 0x4408;
constexpr DWORD kPlaceholderTextControl = 0x2;
constexpr DWORD kPlaceholderNoScrollbars = 0x8;
constexpr WORD kControlMinTwips = 120;
constexpr WORD kControlMaxTwips = 14400;
// The native control of a contact list: time-zone or colour control.
constexpr WORD kNativeTimeZone = 6;
constexpr WORD kNativeColour = 7;
// The embedded editor's flags.
constexpr DWORD kEditorNamed = 0x1;
constexpr DWORD kEditorHideActionBar = 0x4;
// The event of a JavaScript hotspot: OnClick, JavaScript.
constexpr WORD kEventOnClick = 1;
constexpr WORD kEventJavaScript = 4;

STATUS BuildButtonOrControl(WORD type, DWORD flags, const char* text, WORD text_length,
                            const char* options, DWORD unused, RTActionContext* ctx);

}  // namespace qv
