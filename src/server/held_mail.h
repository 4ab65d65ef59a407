// Held mail: mail that is not converted where it is first seen is held in the
// mail box (routing state "HOLD" or "DEAD" with the held text as failure
// reason) so that the router does not deliver it before the task's Message
// Processor has converted it; releasing restores the earlier routing state.
// None of these calls saves the note; the caller does.
#pragma once
#include "platform/types.h"
#include "server/qvtexts.h"  // kQVHeldText: the failure reason a held mail carries

namespace qv {

// The holding item that counts the passes a transient failure (the box, the
// disk or the temporary directory not ready) kept a memo held; the release
// removes it.
constexpr char kQVTransientTriesItem[] = "QRVATransientTries";

struct QVJobContext;

// Holds the mail note: saves its RoutingState and FailureReason whole (type,
// every byte) in QRVARoutingState / QRVAFailureReason (written even when
// empty), removes
// $KeepPrivate and sets RoutingState "HOLD" (or "DEAD" with QRVAUseDeadMsgs)
// and the held text as failure reason. A mail already held (the held text and
// the matching state, compared without regard to case) is left as it is; a
// MIME mail is left as it is unless the journaling override is set.
// caller_number only appears in the hold's log line. Returns 0 always.
STATUS HoldMailForProcessing(QVJobContext* ctx, NOTEHANDLE note, int caller_number);

// Releases a mail the task held: when it has QRVARoutingState, has no
// $QRVAJournalStatus and its FailureReason is exactly the held text (case
// counts), RestoreHeldRouting is done and the result is 1; otherwise the
// note is unchanged and the result is 0.
BOOL ReleaseHeldMail(QVJobContext* ctx, NOTEHANDLE note);

// Puts the saved routing state back: without QRVARoutingState nothing changes
// and the lookup's status is returned. With QRVAConflictMethod 1 the three
// routing items are removed; otherwise RoutingState and FailureReason get the
// saved values and DeadFailureReason the saved reason when the saved state is
// "DEAD" (else it is removed), each whole as it was saved. The two saved
// items are then removed; the result is the status of the last removal.
STATUS RestoreHeldRouting(QVJobContext* ctx, NOTEHANDLE note);

}  // namespace qv
