// The mail hook: the extension-manager library that the messaging host loads
// into its router (and server or client) processes. For every note the host
// deposits into a mail box or sends, it lets the note pass, holds it for the
// task's Message Processor, or converts it to MIME on the spot with the
// task's per-note converter, and optionally writes a journal copy. It never
// stores the note itself (the host does, after the callback) and never
// refuses a deposit: every path ends with the forced result, which tells the
// host to go on.
//
// The library (a MODULE of its own, tools' hosts load it with dlopen) exports
// EMAttachDetach and EMInitialize with C linkage; they call the functions of
// the same names below. Every platform call resolves into the host.
#pragma once
#include "platform/extmgr.h"
#include "platform/os.h"
#include "platform/types.h"

namespace qv {

// One row of the registration table.
struct EMRegistrationEntry {
  WORD event_id;
  WORD flags;            // EM_REG_BEFORE, and EM_REG_AFTER for the line of a hold
  DHANDLE registration;  // written by the host at registration
  const char* name;      // null ends the table
};
// Rows: the mail-box deposit (164), the send (83), the end.
constexpr int kEMRegistrationRows = 3;
extern EMRegistrationEntry EMRegistrations[kEMRegistrationRows];

// The process kind labels.
inline constexpr char kEMKindNone[] = "NONE";
inline constexpr char kEMKindRouter[] = "Router";
inline constexpr char kEMKindServer[] = "Server";
inline constexpr char kEMKindClient[] = "Client";
constexpr int kEMLabelSize = 256;
// The status the host takes for "go on with the operation".
constexpr STATUS kEMGoOn = EM_CONTINUE;
// The note-properties block the callback lends the converter.
constexpr DWORD kEMPropertiesSize = 2048;
// Debug-level thresholds of the hook's lines are those of the Parts' texts.

// The process-wide state of the hook: written by EMAttachDetach and
// EMInitialize, read by EMCallback. The engine session and the configuration
// record are the task's process-wide ones (QVSession, QVConfig), shared when
// hook and task live in one process; the critical section is the note lock's
// guard (QVNoteLockGuardOfHook).
struct EMHookState {
  int once = 0;         // set by the first EMInitialize; later calls return at once
  int initialised = 0;  // the process kind was accepted
  WORD kit_type = 0;    // KitType: 1 client, 2 server installation
  STATUS forced_result = 0;  // what the callback answers when it lets a note go on
  long signal_handling = 0;  // QRVASignalHandling
  WORD inotes_rendering = 0;
  int outbound_rendering = 1;
  char label[kEMLabelSize] = {};  // process kind label
  WORD recursion_id = 0;
  EMHookCallback callback = nullptr;
  void* module = nullptr;
};
extern EMHookState EMHook;

// Library entry: reason EM_ATTACH sets up the critical section and records
// the callback; EM_DETACH runs EMTerminate and deletes the section. 1 always.
int EMAttachDetach(void* module, DWORD reason, void* reserved);

// The host's initialisation call, once per process: reads the settings,
// decides the process kind (a server installation's "router" or "server"
// process without "st", a client's "lnotes"), installs the fault-signal
// handlers, registers the table's rows and creates the session and the
// configuration record. 0 when registered, excluded or without a data
// directory; the host's status when the recursion id or a registration
// failed (rows already registered stay). A QRVAForceRC that would make the
// host discard passing mail (0, or no leading digits) is refused with a
// line and 725 is taken.
STATUS EMInitialize();

// 1 when the row is registered in this process: a row with a name whose
// event is 164 or 83, unless the process's file name lacks "server" and
// holds "http", "traveler" or "notes2".
int ShouldRegisterInProcess(int row);
// HookRegister / HookDeregister of the row when ShouldRegisterInProcess
// says so; 0 otherwise.
STATUS EMRegisterEvent(int row);
STATUS EMDeregisterEvent(int row);
// Deregisters every row and deletes the session and the critical section;
// only after an accepted initialisation. The configuration record stays
// (the detach, which unloads the library, deletes it).
void EMTerminate();

// The callback for the deposit and send events: the pass, hold and
// conversion chain. Returns the forced result in every case but three: 725
// without session, configuration or note handle, or for a note another
// process marked (RoutingState under QRVAConflictMethod) or journaled; 0
// after a conversion destined for the bit bucket. A conversion that fails
// leaves the note's items as they were deposited.
STATUS EMCallback(EMEventRecord* record);

// Whether a note opened in this process is mail that needs conversion here
// (see the note-open tests of the hook): 1 or 0, never an error.
int ShouldProcessOpenedNote(DBHANDLE db, NOTEHANDLE note, const char* label, int client, int server,
                            int exclude_mail_box);

// 1 when the note is being edited or modified (the formula
// "@IsDocBeingModified" on it); 0 when it is not, and 0 with a line when the
// formula cannot be compiled or evaluated.
int EvaluateDocBeingEdited(NOTEHANDLE note);

}  // namespace qv
