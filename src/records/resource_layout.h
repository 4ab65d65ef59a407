// The host form of a resource record, the reference that hotspots, links
// and graphics carry to a URL, a note link or a named design element (an
// image resource): where each field of its fixed part sits, and the kinds
// and flags the renderers read. The server hint, the file hint and the
// resource's own text follow the fixed part, in that order, each as long as
// its length field says.
#pragma once
#include "platform/types.h"
#include "records/layouts.h"

namespace qv::resource_layout {

// The fields by the renderers' names, from the table of layouts.
inline constexpr DWORD kFlagsAt = layout::CDRESOURCE::kFlagsAt;  // u32 flags
inline constexpr DWORD kKindAt = layout::CDRESOURCE::kTypeAt;    // u16 kind of reference
inline constexpr DWORD kClassAt =
    layout::CDRESOURCE::kResourceClassAt;  // u16 class of a named element
inline constexpr DWORD kLengthAt =
    layout::CDRESOURCE::kLength1At;  // u16 length of the resource's own text
inline constexpr DWORD kServerHintAt =
    layout::CDRESOURCE::kServerHintLengthAt;  // u16 length of the server hint
inline constexpr DWORD kFileHintAt =
    layout::CDRESOURCE::kFileHintLengthAt;                       // u16 length of the file hint
inline constexpr DWORD kVariableAt = layout::CDRESOURCE::kSize;  // the hints, then the text

// Kinds of reference.
inline constexpr WORD kKindUrl = 1;
inline constexpr WORD kKindNoteLink = 2;
inline constexpr WORD kKindNamedElement = 3;

// Flags: the text is a formula; a note link is stored inline rather than
// as an index into the note's link table.
inline constexpr DWORD kFlagFormula = 0x1;
inline constexpr DWORD kFlagInlineLink = 0x2;

}  // namespace qv::resource_layout
