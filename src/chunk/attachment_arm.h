// The per-target work of file attachments (2812): the file of the option
// text attached to the note under a free name and shown by its file
// hotspot, before a target (Insert) or behind it (Append).
#pragma once
#include "platform/types.h"

namespace qv {

struct RTActionContext;

// True for the codes served here.
bool IsAttachmentArmAction(WORD code);

// The attachment at a target: before it (behind false) for the Insert
// methods, behind it (behind true) for the Append methods; the other side
// does nothing. The name is the last path component of the second text,
// else of the option text (the file path); when the note has an attachment
// of that name and the session's insertion options do not say
// "AlreadyAttached=Yes", the first free "Att0" ... "Att999" with the path's
// extension. The icon is vertical unless the first number is 0. 0 or the
// builder's status; 1028 (logged) for a name over 255 characters or when
// every free name is taken.
STATUS AttachmentArmAtTarget(RTActionContext* ctx, bool behind);

}  // namespace qv
