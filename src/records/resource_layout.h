// The host form of a resource record, the reference that hotspots, links
// and graphics carry to a URL, a note link or a named design element (an
// image resource): where each field of its fixed part sits, and the kinds
// and flags the renderers read. The server hint, the file hint and the
// resource's own text follow the fixed part, in that order, each as long as
// its length field says.
#pragma once
#include "platform/types.h"

namespace qv::resource_layout {

inline constexpr DWORD kFlagsAt = 4;        // u32 flags
inline constexpr DWORD kKindAt = 8;         // u16 kind of reference
inline constexpr DWORD kClassAt = 10;       // u16 class of a named element
inline constexpr DWORD kLengthAt = 12;      // u16 length of the resource's own text
inline constexpr DWORD kServerHintAt = 14;  // u16 length of the server hint
inline constexpr DWORD kFileHintAt = 16;    // u16 length of the file hint
inline constexpr DWORD kVariableAt = 28;    // the hints, then the text

// Kinds of reference.
inline constexpr WORD kKindUrl = 1;
inline constexpr WORD kKindNoteLink = 2;
inline constexpr WORD kKindNamedElement = 3;

// Flags: the text is a formula; a note link is stored inline rather than
// as an index into the note's link table.
inline constexpr DWORD kFlagFormula = 0x1;
inline constexpr DWORD kFlagInlineLink = 0x2;

}  // namespace qv::resource_layout
