// Extension manager: libraries register callbacks for host events (a note
// written into a mail box, a mail sent); the host calls them around the
// operation.
#pragma once
#include "platform/types.h"

#include <cstdint>

namespace qv {

// Events.
constexpr WORD EM_NSFNOTEUPDATEMAILBOX = 164;  // a note is written into a mail box
constexpr WORD EM_MAILSENDNOTE = 83;           // a mail is sent
// Registration flags and notification types.
constexpr WORD EM_REG_BEFORE = 1;   // call before the operation
constexpr WORD EM_REG_AFTER = 2;    // call after it (also a registration without EM_REG_BEFORE)
constexpr WORD EM_BEFORE = 0;       // notification type of a "before" call
constexpr WORD EM_AFTER = 1;
// What a callback returns to let the host go on with the operation.
constexpr STATUS EM_CONTINUE = 725;

// The record handed to a callback: the event, the notification type, the
// operation's status (for "after" calls) and the event's arguments, one 8-byte
// slot each. EM_NSFNOTEUPDATEMAILBOX: note handle, update flags.
// EM_MAILSENDNOTE: note handle, unused, flags, an 8-byte value.
struct EMEventRecord {
  WORD EventId = 0;
  WORD NotificationType = 0;
  STATUS Status = 0;
  const std::uint64_t* Args = nullptr;
};

using EMHookCallback = STATUS (*)(EMEventRecord* record);

// A recursion id: while a callback registered with it runs on a thread, events
// raised on that thread do not call it again.
STATUS HookNewRecursionId(WORD* recursion_id);
// Registers callback for event; *registration receives the handle that
// HookDeregister takes.
STATUS HookRegister(WORD event_id, WORD flags, EMHookCallback callback,
                    WORD recursion_id, DHANDLE* registration);
STATUS HookDeregister(DHANDLE registration);

// The host side: calls every callback registered for event_id with flags that
// ask for this notification type, in registration order, skipping those whose
// recursion id is active on this thread. Before an operation, the first
// callback that answers other than EM_CONTINUE ends the dispatch and its
// status is returned (the host then ends the operation with it); after one,
// every callback is called and the last one's status returned. EM_CONTINUE
// when none was called.
// The platform raises EM_NSFNOTEUPDATEMAILBOX (before) in NSFNoteUpdate of a
// note of a mail box (a database named mail.box or mail1.box to mail10.box),
// before anything is written and outside any transaction, and
// EM_MAILSENDNOTE (before) in MailTransfer.
STATUS HookDispatch(WORD event_id, WORD notification_type, STATUS status,
                    const std::uint64_t* args);

// The host's loading convention: a hook library exports, with C linkage,
//   int EMAttachDetach(void* module, DWORD reason, void* reserved)
// which the host calls with EM_ATTACH once it has loaded the library and
// with EM_DETACH before it unloads it, and
//   STATUS EMInitialize()
// which the host calls once after the attach; the library registers its
// callbacks there.
constexpr const char* EM_ATTACH_DETACH_ENTRY = "EMAttachDetach";
constexpr const char* EM_INITIALIZE_ENTRY = "EMInitialize";
constexpr DWORD EM_DETACH = 0;
constexpr DWORD EM_ATTACH = 1;
using EMAttachDetachEntry = int (*)(void* module, DWORD reason, void* reserved);
using EMInitializeEntry = STATUS (*)();

}  // namespace qv
