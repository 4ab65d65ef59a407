// File attachments shown in rich text: a file from disk attached to the
// note of the item being built, and the file hotspot that shows it, with a
// drawn icon, a picture of the caller's choice or a text inside.
//
// Contract of BuildFileAttachment:
// - path is the file on disk; name the name the attachment gets in the
//   note ("$FILE"), which no attachment of the note may have yet (callers
//   choose a free one, "Att%d%s"); display the name shown (null or empty:
//   the path's last component after its last '\' or '/'). Each name holds
//   at most 255 characters.
// - vertical is 1 for the icon with its caption under it, 0 for the caption
//   beside it; options are read for "AlreadyAttached=" (Yes: the attachment
//   is there already and only its hotspot is written), "Sign=" (the
//   hotspot's names are signed unless another value than "Yes" is given),
//   "UseGraphic=" (a picture file shown instead of the icon, through the
//   import filter NOTES.INI registers for its type; none: nothing shown),
//   "FileIcon=" (the image resource the icon is drawn from, else
//   "custom/fileicon/<extension>.gif" when the database holds one),
//   "IconFont=" and "IconPtSize=" (the caption's font; see
//   AttachmentIconFont) and "UseText=" (a text inside the hotspot).
// - Records: BEGIN (hotspot), the file hotspot begin (type 4, flags 0x8,
//   0x10008 signed), the drawn icon as GIF graphic records (the built-in
//   23 x 32 icon and a " - <name>" text when it cannot be drawn), the
//   "UseText=" text, the hotspot end and END.
// - Failures, each with a log line and nothing of the call left in the
//   note: a missing, unreadable or empty file, a name that is too long or
//   already taken, a failing attach; a failing emission or picture import
//   after the attach removes the file this call attached again (a
//   "UseGraphic=" failure also leaves own code 20014 on the chunk).
// Returns 0 or the failing status.
#pragma once
#include "platform/types.h"

namespace qv {

struct RTActionContext;

// The file hotspot's type word and flags.
constexpr WORD kFileHotspotType = 4;
constexpr DWORD kFileHotspotFlags = 0x8;
constexpr DWORD kFileHotspotSigned = 0x10000;
// The longest attachment or display name.
constexpr DWORD kFileHotspotNameLimit = 255;
// The built-in icon: a GIF of 23 by 32 pixels.
constexpr WORD kBuiltInIconWidth = 23;
constexpr WORD kBuiltInIconHeight = 32;

STATUS BuildFileAttachment(const char* path, const char* name, const char* display, int vertical,
                           const char* options, RTActionContext* ctx);

}  // namespace qv
