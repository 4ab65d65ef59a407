// The mail hook's library entry, initialisation, registration table and
// termination.
#include "server/mailhook.h"

#include <cctype>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "LSXLsiSession.h"
#include "core/errhook.h"
#include "platform/env.h"
#include "platform/task.h"
#include "server/jobcontext.h"
#include "server/notelock.h"
#include "server/qvtext.h"
#include "server/qvtexts.h"
#include "server/settings.h"
#include "server/signals.h"

namespace qv {

// Brings the mail hook up and down inside a host process. EMAttachDetach prepares the critical
// section and records the callback, and EMInitialize then reads the settings, accepts or excludes
// the process by its file name, registers the rows of this table and creates the session and
// configuration that EMCallback needs. All of this shares EMHook and the table, whose registration
// fields hold what HookRegister returned until EMDeregisterEvent clears them. Teardown runs the
// other way: rows first, then session, critical section and, at detach, the configuration record.
EMRegistrationEntry EMRegistrations[kEMRegistrationRows] = {
    // Before: the decisions on the note; after: the line of a hold, once
    // the host has stored the mail.
    {EM_NSFNOTEUPDATEMAILBOX, EM_REG_BEFORE | EM_REG_AFTER, NULLHANDLE, "EM_NSFNOTEUPDATEMAILBOX"},
    {EM_MAILSENDNOTE, EM_REG_BEFORE | EM_REG_AFTER, NULLHANDLE, "EM_MAILSENDNOTE"},
    {0, 0, NULLHANDLE, nullptr},
};

EMHookState EMHook;

namespace {

constexpr WORD kClientKit = 1;
constexpr WORD kServerKit = 2;
constexpr DWORD kExecutablePathSize = 1024;
// These limits count characters without the terminator, so each buffer is declared one larger.
constexpr WORD kSwitchChars = 5;      // QRVAForceRC, QRVASignalHandling
constexpr WORD kRenderingChars = 2;   // QRVAiNotesRendering, QRVAOutboundRendering
constexpr WORD kDirectoryChars = 255;
constexpr char kNotice[] = "mail hook for the conversion of rich-text mail to MIME";

// The host process's file name: as the platform gives it, and lower-cased.
void ProcessFileName(char* name, char* lowered, std::size_t size) {
  // Both output buffers must hold at least size bytes. The lowering loop stops at size - 1, which
  // leaves room for the terminator.
  char path[kExecutablePathSize] = {};
  GetExecutablePath(path, sizeof path);
  const char* file = FileNameFromPath(path);
  std::snprintf(name, size, "%s", file);
  std::size_t i = 0;
  for (; name[i] != '\0' && i + 1 < size; ++i)
    lowered[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(name[i])));
  lowered[i] = '\0';
}

bool Contains(const char* text, const char* piece) { return std::strstr(text, piece) != nullptr; }

// The forced result: QRVAForceRC's leading digits, 725 when absent. A value
// that gives 0 would tell the host that the operation is done and the note
// must not be written: every mail the hook lets pass would be discarded. It
// is refused and 725 taken.
STATUS ReadForcedResult() {
  char text[kSwitchChars + 1] = {};
  if (EnvGetText("QRVAForceRC", text, sizeof text) == 0) return kEMGoOn;
  long value = 0;
  // Reading stops at the first non-digit: "725x" gives 725, while "abc" or an empty text gives 0
  // and falls into the refusal below.
  for (const char* p = text; *p >= '0' && *p <= '9'; ++p) value = value * 10 + (*p - '0');
  if (value == 0) {
    TaskLogMessage("%s: QRVAForceRC '%s' would discard every mail let pass; %d is used", 0,
                   kQVDisplayName, text, static_cast<int>(kEMGoOn));
    return kEMGoOn;
  }
  return static_cast<STATUS>(value);
}

// In a hook process only the fault signals are handled: the host owns
// SIGINT and SIGTERM, and the task's stop request would reach nobody here.
void InstallFaultSignals(long handling) {
  // Zero, negative or non-numeric settings (atol gives 0 for the last) leave the process's signal
  // handlers as they are.
  if (handling <= 0) return;
  QVInstallFaultSignalHandlers(handling);
}

// Needs EMHook.kit_type, so EMInitialize sets that first. The two switches have opposite defaults:
// iNotes rendering is on only when set to something not starting with '0', outbound rendering is
// off only when set to something starting with '0', or on a client. Lines are logged only on a
// change from the stored value, so a server with neither variable set logs nothing.
void ReadRenderingSwitches() {
  char text[kRenderingChars + 1] = {};
  const WORD inotes = (EnvGetText("QRVAiNotesRendering", text, sizeof text) > 0 && text[0] != '0') ? 1 : 0;
  if (inotes != EMHook.inotes_rendering && DebugLevel() > 0)
    TaskLogMessage(inotes != 0 ? "%s: iNotes MIME rendering enabled" : "%s: iNotes MIME rendering disabled",
                   0, kQVDisplayName);
  EMHook.inotes_rendering = inotes;

  text[0] = '\0';
  const bool off = (EnvGetText("QRVAOutboundRendering", text, sizeof text) > 0 && text[0] == '0') ||
                   EMHook.kit_type == kClientKit;
  const int outbound = off ? 0 : 1;
  if (outbound != EMHook.outbound_rendering) {
    if (outbound != 0)
      TaskLogMessage("%s: Outbound MIME rendering enabled", 0, kQVDisplayName);
    else
      TaskLogMessage("%s: Outbound MIME rendering disabled%s", 0, kQVDisplayName,
                     EMHook.kit_type == kClientKit ? " on client" : "");
  }
  EMHook.outbound_rendering = outbound;
}

// Both the attach and EMInitialize call this; the active flag keeps the section from being
// initialised twice.
void EnsureCriticalSection() {
  if (QVNoteLockGuardOfHook.active) return;
  InitializeCriticalSection(&QVNoteLockGuardOfHook.section);
  QVNoteLockGuardOfHook.active = true;
}

// At detach this can run twice, from EMTerminate and then directly. The second call finds the flag
// cleared and does nothing; after an excluded start EMTerminate returns early and the direct call
// does the deletion.
void DeleteCriticalSectionOnce() {
  if (!QVNoteLockGuardOfHook.active) return;
  QVNoteLockGuardOfHook.active = false;
  DeleteCriticalSection(&QVNoteLockGuardOfHook.section);
}

}  // namespace

int EMAttachDetach(void* module, DWORD reason, void* /*reserved*/) {
  EMHook.module = module;
  if (reason == EM_ATTACH) {
    EnsureCriticalSection();
    EMHook.callback = EMCallback;
  } else if (reason == EM_DETACH) {
    // Rows must be deregistered before the configuration goes, because EMCallback reads QVConfig.
    EMTerminate();
    DeleteCriticalSectionOnce();
    // The record lives in the library, which the host unloads next.
    delete QVConfig;
    QVConfig = nullptr;
  }
  return 1;
}

STATUS EMInitialize() {
  if (EMHook.once != 0) return NOERROR;
  // Set before any work, so a failed first run is not retried: later calls return NOERROR without
  // registering anything.
  EMHook.once = 1;
  const WORD debug = RefreshDebugLevel();
  EMHook.kit_type = static_cast<WORD>(EnvGetNumber("KitType"));
  EMHook.forced_result = ReadForcedResult();

  char name[kExecutablePathSize] = {};
  char lowered[kExecutablePathSize] = {};
  ProcessFileName(name, lowered, sizeof name);
  if (debug >= 2) TaskLogMessage("%s: Extension-Manager Init for '%s'...", 0, kQVDisplayName, lowered);

  std::snprintf(EMHook.label, sizeof EMHook.label, "%s", kEMKindNone);
  const char* kind = nullptr;
  // The kit type must match as well as the name. With kit type 2, "nserver" becomes Server, but
  // "stserver" matches no branch and is excluded.
  if (EMHook.kit_type == kServerKit && Contains(lowered, "router"))
    kind = kEMKindRouter;
  else if (EMHook.kit_type == kServerKit && FindTextNoCase(lowered, "server") != nullptr &&
           FindTextNoCase(lowered, "st") == nullptr)
    kind = kEMKindServer;
  else if (EMHook.kit_type == kClientKit && Contains(lowered, "lnotes"))
    kind = kEMKindClient;
  if (kind == nullptr) {
    // Exclusion is not an error to the host. With initialised at 0 no row is registered, and
    // EMTerminate has nothing to undo.
    EMHook.initialised = 0;
    if (debug >= 2)
      TaskLogMessage("%s: Extension-Manager for '%s' excluded on %s", 0, kQVDisplayName, lowered,
                     EMHook.kit_type == kServerKit   ? "server"
                     : EMHook.kit_type == kClientKit ? "client"
                                                     : "unrecognized");
    return NOERROR;
  }
  std::snprintf(EMHook.label, sizeof EMHook.label, "%s", kind);

  char switch_text[kSwitchChars + 1] = {};
  EMHook.signal_handling =
      EnvGetText("QRVASignalHandling", switch_text, sizeof switch_text) > 0 ? std::atol(switch_text) : 0;
  InstallFaultSignals(EMHook.signal_handling);
  ReadRenderingSwitches();

  if (debug > 0) {
    if (Contains(lowered, "lnotes")) {
      char banner[256];
      std::snprintf(banner, sizeof banner, "%s %s: %s", kQVDisplayName, kQVVersion, kNotice);
      RaiseErrorText(banner);
    } else if (debug >= 2) {
      TaskLogMessage("%s %s: %s", 0, kQVDisplayName, kQVVersion, kNotice);
    }
  }
  // Set before the registrations so that EMTerminate still cleans up when a later step fails with
  // some rows already registered.
  EMHook.initialised = 1;

  char directory[kDirectoryChars + 1] = {};
  // Only whether a directory can be found counts here; the text itself is not used afterwards.
  // Without one the function ends before registering any row.
  if (EnvGetText("QRVADirectory", directory, sizeof directory) == 0 &&
      PathGetDataDir(directory, sizeof directory) == 0) {
    TaskLogMessage("%s: Cannot read Notes directory location", 0, kQVDisplayName);
    return NOERROR;
  }

  STATUS s = HookNewRecursionId(&EMHook.recursion_id);
  if (debug >= 2 || s != NOERROR)
    TaskLogMessage("%s: Recursion id is %ld", s, kQVDisplayName, static_cast<long>(EMHook.recursion_id));
  if (s == NOERROR) {
    EnsureCriticalSection();
    // Stops at the first failure. A row this process does not want returns NOERROR and does not
    // end the loop.
    for (int row = 0; EMRegistrations[row].name != nullptr && s == NOERROR; ++row) s = EMRegisterEvent(row);
  }
  if (s != NOERROR) {
    TaskLogMessage("%s: General Error Initializing Extension Manager", s, kQVDisplayName);
    return s;
  }
  if (debug >= 2) TaskLogMessage("%s: Extension-Manager Init for '%s' successful", 0, kQVDisplayName, name);

  // An existing session or configuration is reused, and an existing configuration is not read
  // again. If either allocation fails the hook stays registered, but the callback answers kEMGoOn
  // for each note.
  if (QVSession == nullptr) QVSession = new (std::nothrow) LSXLsiSession();
  if (QVSession != nullptr) QVSession->SetQVNameSpace(nullptr);
  if (QVConfig == nullptr) {
    QVConfig = new (std::nothrow) QVServerConfig();
    if (QVConfig != nullptr) ReadServerSettings(QVConfig);
  }
  return NOERROR;
}

// Registration and deregistration both ask this, so the answer must stay the same for the life of
// the process, or a registered row would be left behind.
int ShouldRegisterInProcess(int row) {
  if (row < 0 || row >= kEMRegistrationRows || EMRegistrations[row].name == nullptr) return 0;
  char name[kExecutablePathSize] = {};
  char lowered[kExecutablePathSize] = {};
  ProcessFileName(name, lowered, sizeof name);
  // "server" in the name outweighs the other words: "nhttp" is refused, "httpserver" is not.
  if (!Contains(lowered, "server") &&
      (Contains(lowered, "http") || Contains(lowered, "traveler") || Contains(lowered, "notes2")))
    return 0;
  const WORD event = EMRegistrations[row].event_id;
  if (event != EM_NSFNOTEUPDATEMAILBOX && event != EM_MAILSENDNOTE) return 0;
  if (DebugLevel() > 2) TaskLogMessage("Registering %s in process %s", 0, EMRegistrations[row].name, lowered);
  return 1;
}

STATUS EMRegisterEvent(int row) {
  if (ShouldRegisterInProcess(row) == 0) return NOERROR;
  EMRegistrationEntry& e = EMRegistrations[row];
  // The host writes the handle through this pointer into the table. EMCallback stands in when no
  // attach recorded a callback.
  return HookRegister(e.event_id, e.flags, EMHook.callback != nullptr ? EMHook.callback : EMCallback,
                      EMHook.recursion_id, &e.registration);
}

STATUS EMDeregisterEvent(int row) {
  if (ShouldRegisterInProcess(row) == 0) return NOERROR;
  EMRegistrationEntry& e = EMRegistrations[row];
  if (e.registration == NULLHANDLE) return NOERROR;  // the registration failed or never ran
  const STATUS s = HookDeregister(e.registration);
  // Cleared whatever the status, so the same handle is not deregistered twice.
  e.registration = NULLHANDLE;
  return s;
}

void EMTerminate() {
  if (EMHook.initialised == 0) return;
  // Rows go before the session, which the callback uses. A failing row does not stop the others,
  // as the statuses are ignored. A repeated call finds null handles, a null session and an
  // inactive section, and so changes nothing.
  for (int row = 0; EMRegistrations[row].name != nullptr; ++row) EMDeregisterEvent(row);
  delete QVSession;
  QVSession = nullptr;
  DeleteCriticalSectionOnce();
}

}  // namespace qv
