// The box of an embedded view or control as its placeholder record
// (0xFFEA) gives it: size, colours and scrolling as a style attribute.
#pragma once
#include "platform/types.h"
#include "session/xmlprops.h"

namespace qv {

class StartTag;  // render/start_tag.h

struct RTRecordNode;

// A field's height leaves this much of the placeholder's height (twips)
// to the field's frame.
constexpr DWORD kFieldHeightAllowance = 60;

// The placeholder's width (twips, or per cent with percent) and height
// (twips); 0 for what the record is too short to hold.
struct BoxSize {
  DWORD width = 0;
  DWORD height = 0;
  bool percent = false;
};
BoxSize PlaceholderSize(const RTRecordNode* placeholder);

// Twips as whole pixels at 96 to the inch (truncated).
inline DWORD TwipsToPixels(DWORD twips) { return twips * 96 / 1440; }

// Gives the tag's style (in quotation marks, written even when empty) the
// placeholder's text and background colours, width, height and vertical
// scroll bar, then the border record's box CSS (border may be null).
void WritePlaceholderStyle(XMLProperties* props, StartTag& tag, const RTRecordNode* placeholder,
                           const RTRecordNode* border);

}  // namespace qv
