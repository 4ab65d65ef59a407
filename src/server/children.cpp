/*
 * Starts copies of this program as child processes and keeps their handles in the numbered slots
 * of run->children. Mail box n uses slot n - 1, and a load file uses the slot of its position
 * after -load. StartMonitor serves both the first start and the respawn from QVLookAtChildren. It
 * also returns true when no monitor was needed, so children.started is what tells that a process
 * was created. A non-null slot owns an open handle until the respawn path or QVCloseChildren
 * closes it.
 */
#include "server/children.h"

#include <unistd.h>

#include <climits>
#include <string>
#include <vector>

#include "core/errhook.h"
#include "platform/env.h"
#include "platform/nsf.h"
#include "platform/os.h"
#include "platform/task.h"
#include "server/jobcontext.h"
#include "server/monitor.h"
#include "server/qvtexts.h"
#include "server/task.h"

namespace qv {

namespace {

constexpr DWORD kManagerWaitMs = 1000;
// Slot n - 1 belongs to mail box n, so a box beyond the slots would be written past the arrays.
static_assert(kQVChildSlots == kQVMailBoxCount);

// "=<NOTES.INI>" with an absolute path, so that a child reads the same
// settings and data directory whatever its working directory.
std::string IniArgument() {
  std::string ini = NotesIniPath();
  if (!ini.empty() && ini[0] != '/') {
    char cwd[PATH_MAX];
    // With "notes.ini" and the directory "/srv/qv" this gives "=/srv/qv/notes.ini"; if getcwd
    // fails the path stays relative.
    if (getcwd(cwd, sizeof cwd) != nullptr) ini = std::string(cwd) + "/" + ini;
  }
  return "=" + ini;
}

// Starts this program with "=<NOTES.INI>" and the arguments; null when it
// cannot be started.
HANDLE StartChild(const std::vector<const char*>& args) {
  char program[MAX_PATH];
  if (GetModuleFileNameA(nullptr, program, sizeof program) == 0) return nullptr;
  const std::string ini = IniArgument();
  // The vector holds bare pointers into program and ini, so both must stay alive until
  // ProcessStartNoWait returns.
  std::vector<const char*> argv = {program, ini.c_str()};
  argv.insert(argv.end(), args.begin(), args.end());
  argv.push_back(nullptr);
  return ProcessStartNoWait(program, argv.data());
}

// Every failure to open counts as no mail box, not just a missing file.
bool MailBoxOpens(const char* box) {
  DBHANDLE db = NULLHANDLE;
  if (DbOpen(box, &db) != NOERROR) return false;
  DbClose(db);
  return true;
}

// Starts the monitor of a mail box in slot index unless its monitor file
// says otherwise. False only when the start failed.
bool StartMonitor(const QVJobContext* ctx, QVRunState* run, int index, const char* box,
                  bool respawn) {
  QVBoxHold hold;
  long holder = 0, delay = 0;
  switch (QVLookAtMailBox(box, &hold, &holder, &delay)) {
    case QVBoxLook::kRefused:
      return true;
    case QVBoxLook::kLiving:
      if (DebugLevel() > 2)
        TaskLogMessage("%s: %s process still alive (process %ld)", 0, kQVTaskName, box, holder);
      return true;
    case QVBoxLook::kDelayed:
      TaskLogMessage("%s: Respawn of %s delayed %ld seconds", 0, kQVTaskName, box, delay);
      return true;
    case QVBoxLook::kStart:
      break;
  }
  if (respawn && DebugLevel() > 1)
    TaskLogMessage("%s: Respawning %s process", 0, kQVTaskName, box);
  HANDLE child = StartChild({"-mbox", box});
  if (child == nullptr) {
    // After kStart the hold is settled once: let go here, or completed by QVRecordMonitorStart
    // with the child's process id.
    QVLetGoMailBoxUnstarted(&hold);
    if (respawn) {
      TaskLogMessage("%s: Failed to respawn %s process", 0, kQVTaskName, box);
    } else {
      TaskLogMessage("%s: Failed to spawn process to monitor %s", 0, kQVTaskName, box);
    }
    return false;
  }
  QVRecordMonitorStart(&hold, ProcessId(child));
  run->children.slot[index] = child;
  run->children.name[index] = box;
  ++run->children.started;
  if (respawn && DebugLevel() > 1)
    TaskLogMessage("%s: Respawned %s process", 0, kQVTaskName, box);
  return true;
}

}  // namespace

void QVStartMonitors(QVJobContext* ctx, QVRunState* run) {
  TaskLogMessage("%s: Program started", 0, kQVTaskName);
  for (int n = 1; n <= kQVChildSlots; ++n) {
    const char* box = QVMailBoxName(n);
    if (!MailBoxOpens(box)) {
      // A server with the single "mail.box" has no "mail1.box".
      if (n > 1 || !MailBoxOpens(kQVSingleMailBox)) break;
      box = kQVSingleMailBox;
    }
    // A box that is already monitored or delayed gives true, so the boxes after it still get their
    // turn.
    if (!StartMonitor(ctx, run, n - 1, box, false)) break;
    // This compares addresses, which works because box was set from this same constant; without
    // the stop the loop would go on to the second numbered box.
    if (box == kQVSingleMailBox) break;
  }
  if (run->children.started > 0) QVSetStatus("%s: Managing monitors", kQVTaskName);
}

void QVStartLoadChildren(QVRunState* run, int argc, char* argv[], int load_at) {
  std::vector<const char*> before;
  // StartChild puts its own "=path" first, so the parent's is dropped here.
  for (int i = 1; i < load_at; ++i)
    if (argv[i] != nullptr && argv[i][0] != '=') before.push_back(argv[i]);
  for (int i = load_at + 1; i < argc; ++i) {
    // With -load at 3, argv[4] gets slot 0 and argv[13] slot 9; a failed file leaves its slot
    // unused.
    const int index = i - load_at - 1;
    const char* file = argv[i];
    if (index >= kQVChildSlots) {
      TaskLogMessage("%s: No load process for %s: a run starts at most %d", 0, kQVTaskName, file,
                     kQVChildSlots);
      run->children.incomplete = true;
      continue;
    }
    std::vector<const char*> args = before;
    args.push_back("-load");
    args.push_back(file);
    HANDLE child = StartChild(args);
    if (child == nullptr) {
      TaskLogMessage("%s: Failed to spawn load process for %s", 0, kQVTaskName, file);
      run->children.incomplete = true;
      continue;
    }
    run->children.slot[index] = child;
    run->children.name[index] = file;
    ++run->children.started;
  }
}

void QVLookAtChildren(QVJobContext* ctx, QVRunState* run) {
  QVChildren& c = run->children;
  int living = 0;
  for (int i = 0; i < kQVChildSlots; ++i) {
    if (c.slot[i] == nullptr) continue;
    // A timeout of 0 polls without blocking. An ended load child keeps its handle until
    // QVCloseChildren.
    const DWORD look = WaitForSingleObject(c.slot[i], 0);
    if (look == WAIT_TIMEOUT) {
      ++living;
      if (DebugLevel() > 2)
        TaskLogMessage("%s: %s process still alive", 0, kQVTaskName, c.name[i]);
    } else if (look == WAIT_OBJECT_0 && ctx->process_kind == kQVKindMailMonitor) {
      CloseHandle(c.slot[i]);
      c.slot[i] = nullptr;
      // Only a real start raises the counter, so a delayed or refused respawn is not counted as
      // living and leaves the slot null.
      const int started = c.started;
      StartMonitor(ctx, run, i, c.name[i], true);
      if (c.started > started) ++living;
    }
  }
  // TaskWait stands first so that the pause happens even when no child is living.
  if (TaskWait(kManagerWaitMs) || living == 0 || ctx->process_kind == kQVKindMailMonitor) return;
  QVSetStatus("%s: Managing %d load process%s", kQVTaskName, living, living > 1 ? "es" : "");
}

void QVCloseChildren(QVRunState* run) {
  // Taken by reference so that the null reaches the slot and a second call closes nothing twice.
  for (HANDLE& child : run->children.slot) {
    if (child != nullptr) CloseHandle(child);
    child = nullptr;
  }
}

}  // namespace qv
