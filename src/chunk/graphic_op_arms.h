// The per-record arms of the graphic and attachment operations of a chunk:
// a graphic's displayed size reset to its picture's (action 2827), the
// first picture or attached file handed over as base64 text or raw bytes
// (action 2825), the first picture written to a file (action 2367), and
// graphics checked and repaired (actions 2823 and 2822).
#pragma once
#include "platform/types.h"

namespace qv {

struct RTActionContext;

// Whether the arm of this file serves the action code.
bool IsGraphicOpAction(WORD code);

// The arm of the action code for the record at hand (the walk's current
// node): *out (a record of the same signature and *out_length bytes, held
// by the context) replaces the record when the arm changes it, *drop drops
// it. 0 to go on, else the status that ends the walk.
STATUS GraphicOpRecord(const BYTE* record, WORD signature, DWORD length, RTActionContext* ctx,
                       const void** out, DWORD* out_length, bool* drop);

// Actions 2814 and 2815 (chunk/attachment_icon_arm.cpp), per record, with
// the icon layout as sub-action, the options in the session's insertion
// options (else the option text) and, for 2815, the new name as second text
// (at most 130 bytes): a file hotspot's begin record is rebuilt with the
// new displayed name (2815); a graphic inside a file hotspot is replaced by
// a new icon, the caption (the displayed name, or the new name) drawn onto
// the image resource of "FileIcon=" or "custom/fileicon/<extension>.gif"
// (else the drawing library's own icon), with "PrefixText=" or
// "SuffixText=" drawn onto it too; the old icon's picture records inside
// the hotspot are dropped. An icon that cannot be drawn fails the pass (the
// body stays as it was); a hotspot whose attachment name has no end inside
// its data is kept, with a log line.
STATUS AttachmentIconRecord(WORD signature, RTActionContext* ctx, bool* drop);

}  // namespace qv
