#include "server/gate.h"

#include <cstdio>
#include <cstring>

#include "core/errhook.h"
#include "options/dbhelpers.h"
#include "platform/env.h"
#include "platform/nsf.h"
#include "platform/status.h"
#include "platform/task.h"
#include "server/held_mail.h"
#include "server/jobcontext.h"
#include "server/qvtext.h"
#include "server/qvtexts.h"
#include "server/settings.h"

namespace qv {
namespace {

constexpr int kLimitSettings = 99;  // QRVALimitToDB1 ... QRVALimitToDB99
constexpr WORD kLimitValueBytes = 256;

// Where the gate decided the program mode, shown in its log lines.
constexpr int kModeFromMultiProcess = 1150;
constexpr int kModeFromSetting = 1157;
// The caller number the gate hands to the hold.
constexpr int kGateHoldCaller = 1162;

// Reads QRVALimitToDB<n> into value (kLimitValueBytes + 1 bytes); false when
// it is absent or empty.
bool ReadLimit(int n, char* value) {
  char name[24];
  std::snprintf(name, sizeof name, "QRVALimitToDB%d", n);
  const WORD length = ReadIniString(name, value, kLimitValueBytes);
  value[kLimitValueBytes] = '\0';
  return length > 0;
}

// Database paths are compared with every "/" read as "\": a limit value
// written for "\" paths matches our "/" paths, and one written with "/"
// matches too.
void SeparatorsAsBackslash(char* text) {
  for (char* p = text; *p != '\0'; ++p) {
    if (*p == '/') *p = '\\';
  }
}

// The limit value is found anywhere in the path, case counting. A value
// right after a path separator matches as one after "\" always did; since
// both texts have their separators read as "\", no occurrence is refused.
bool LimitMatches(const char* path, const char* value) { return std::strstr(path, value) != nullptr; }

// 1 when the note's database is one of the databases the task is limited to,
// or when there is no limit.
int DatabaseAllowed(NOTEHANDLE note, WORD debug_level) {
  char value[kLimitValueBytes + 1];
  if (!ReadLimit(1, value)) return 1;
  DBHANDLE note_db = NULLHANDLE;
  NoteGetInfo(note, _NOTE_DB, &note_db);
  char path[MAXPATH];
  const STATUS status = DbGetPath(note_db, path, nullptr);
  if (status != NOERROR) {
    if (debug_level > 1) {
      TaskLogMessage("%s: Skipped because error with database and limited dbs", status, kQVDisplayName);
    }
    return 0;
  }
  char compared[MAXPATH];
  std::memcpy(compared, path, std::strlen(path) + 1);
  SeparatorsAsBackslash(compared);
  for (int n = 1;;) {
    SeparatorsAsBackslash(value);
    if (LimitMatches(compared, value)) {
      if (debug_level > 1) {
        TaskLogMessage("%s: Allowed '%s' because one of limited dbs", 0, kQVDisplayName, path);
      }
      return 1;
    }
    if (++n > kLimitSettings || !ReadLimit(n, value)) break;
  }
  if (debug_level > 1) {
    TaskLogMessage("%s: skipped '%s' because not one of limited dbs", 0, kQVDisplayName, path);
  }
  return 0;
}

// The program mode of mail from the mail hook: 1 holds it for the Message
// Processor, 0 converts it now.
long ProgramMode(NOTEHANDLE note, const QVServerConfig* config, WORD debug_level) {
  const WORD journaling_override = config != nullptr ? config->journaling_override : 0;
  if (journaling_override > 0) {
    const bool has_file = NSFItemInfo(note, "$FILE", 0, nullptr, nullptr, nullptr, nullptr) == NOERROR;
    const WORD body_type = GetItemDataType(note, "Body");
    long mode = 0;
    if (journaling_override == 1) {
      mode = 1;
    } else if (journaling_override == 2) {
      mode = has_file || body_type == TYPE_MIME_PART ? 1 : 0;
    } else {
      mode = has_file ? 1 : 0;
    }
    if (mode == 1 && debug_level > 0) {
      TaskLogMessage("%s: Stopped in mbox with override=%d, fileatt=%s datatype=%d", 0, kQVDisplayName,
                     journaling_override, has_file ? "True" : "False", body_type);
    }
    return mode;
  }
  if (config != nullptr && config->multi_process != 0) {
    if (debug_level > 0) {
      TaskLogMessage("%s: Setting gProgramMode to 1 at %d", 0, kQVDisplayName, kModeFromMultiProcess);
    }
    return 1;
  }
  const long mode = EnvGetNumber("QRVAMode");
  if (debug_level > 0) {
    TaskLogMessage("%s: Setting gProgramMode to %d at %d", 0, kQVDisplayName, static_cast<int>(mode),
                   kModeFromSetting);
  }
  return mode;
}

}  // namespace

int ProcessQuorvantaLogic(DBHANDLE /*db*/, NOTEHANDLE note, const char* caller_name, void* /*gate_pointer*/,
                          DWORD message_processor_mark, DWORD second_mark, QVJobContext* ctx) {
  if (ctx == nullptr) return 0;
  const WORD debug_level = RefreshDebugLevel();

  if (DatabaseAllowed(note, debug_level) == 0) return 0;

  long mode = 0;
  if (message_processor_mark == 0 && second_mark == 0) {
    mode = ProgramMode(note, ctx->config != nullptr ? ctx->config : QVConfig, debug_level);
  }
  if (message_processor_mark != 0 || second_mark != 0 || mode == 0) {
    std::memset(ctx->bitmap_marks, 0, sizeof ctx->bitmap_marks);
    return 1;
  }
  HoldMailForProcessing(ctx, note, kGateHoldCaller);
  if (debug_level > 1) {
    TaskLogMessage("%s: Stopped for processing by MsgProc in '%s'", 0, kQVDisplayName,
                   caller_name != nullptr ? caller_name : "");
  }
  return 0;
}

}  // namespace qv
