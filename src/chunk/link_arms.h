// The per-target work of links (2353, and the make-link wrap 2387/2388),
// anchors (2351), sections (2404), page breaks (2409), image resources
// (2424) and layers (2442): before a target's first record, on each record
// inside a make-link target, and behind a target's last record.
#pragma once
#include "chunk/actions.h"
#include "platform/types.h"

namespace qv {

struct RTActionContext;

// The anchor record: header, name length, two pad bytes, four reserved
// bytes, then the name.
constexpr DWORD kAnchorFixed = 12;
// The page-break paragraph: its definition's flags.
constexpr WORD kPageBreakFlags = 0x0101;

// The chunk's held texts during a link method (slots 1 to 6 as indexes of
// its event return strings): target, view UNID, note UNID, popup text
// (the link comment), hint server, anchor text.
constexpr int kHeldLinkTarget = 0;
constexpr int kHeldLinkView = 1;
constexpr int kHeldLinkNote = 2;
constexpr int kHeldLinkComment = 3;
constexpr int kHeldLinkServerHint = 4;
constexpr int kHeldLinkAnchor = 5;
// Link kinds of the chunk.
constexpr WORD kLinkKindIcon = 1;
constexpr WORD kLinkKindText = 3;
constexpr WORD kLinkKindUrl = 4;

// The fields of a layer's position text before its paragraph style:
// top, left, width, height.
constexpr int kLayerPositionFields = 4;

// True for the codes served here.
bool IsLinkArmAction(WORD code);

// Work at a target's first record: the Insert form of 2351, 2353, 2409,
// 2424 and 2442, and for 2387/2388 and 2404 (which wrap their target) the
// opening of the link or section. 0 or the failing status.
STATUS LinkArmBeforeTarget(RTActionContext* ctx);

// Work behind a target's last record: the Append form of 2351, 2353, 2409,
// 2424 and 2442, and the closing of a make-link or section wrap. 0 or the
// failing status.
STATUS LinkArmAfterTarget(RTActionContext* ctx);

// Inside a make-link target: the wrappers of text runs (BEGIN and END
// around a text, and a colour record after a dropped wrapper) are dropped,
// so that the link encloses plain text. Sets *drop for them. 0.
STATUS MakeLinkRecord(WORD signature, const BYTE* record, DWORD length, RTActionContext* ctx,
                      bool* drop);

}  // namespace qv
