// Copying a design element into another database with the style sheets its
// database's theme names, and reporting those style sheets.
#include <strings.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "VexilRTItem.h"
#include "core/errhook.h"
#include "core/status_codes.h"
#include "core/tracked.h"
#include "options/dbhelpers.h"
#include "options/design.h"
#include "options/view_lookup.h"
#include "options/xpage_deps.h"
#include "platform/nsf.h"
#include "platform/status.h"
#include "platform/task.h"
#include "records/recordreads.h"
#include "records/rtitemstate.h"

namespace qv {

namespace {

constexpr STATUS kStatusSameDatabase = 1283;  // source and target are one database or replicas
constexpr WORD kDeleteFlags = 1;              // NoteDelete: no new revision of the stub
constexpr WORD kElementNameLimit = 63;        // characters of a title taken as the name
constexpr WORD kThemeNameLimit = 64;          // characters of "$DBTheme"
constexpr WORD kStyleSheetNameLimit = 64;     // characters of one "$CSSFILES" entry
constexpr std::size_t kStepTextSize = 1024;
constexpr const char* kThemeSuffix = ".theme";

// One step line: formatted, handed to the error hook and, when logged,
// written to the log with the status.
void Say(bool logged, STATUS status, const char* format, ...) __attribute__((format(printf, 3, 4)));
void Say(bool logged, STATUS status, const char* format, ...) {
  char text[kStepTextSize];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  RaiseErrorText(text);
  if (logged) TaskLogMessage("%s", status, text);
}

// Where the theme's style sheets go: into a target database (copying), or
// nowhere (a report through the error hook only).
struct ThemeRun {
  DBHANDLE source = NULLHANDLE;
  DBHANDLE target = NULLHANDLE;  // none: report only
  const DBID* sourceId = nullptr;
  const TIMEDATE* sourceReplica = nullptr;
  const DBID* targetId = nullptr;
  const TIMEDATE* targetReplica = nullptr;
  STATUS last = NOERROR;
};

STATUS CopyNote(ThemeRun* run, NOTEID id) {
  NOTEID copied = 0;
  WORD note_class = 0;
  return DbCopyNote(run->source, run->sourceId, run->sourceReplica, id, run->target, run->targetId,
                    run->targetReplica, &copied, &note_class);
}

// One "$CSSFILES" entry: copied over (or into) the target, or reported.
void TakeStyleSheet(ThemeRun* run, const char* name) {
  NOTEID sheet = 0;
  if (!FindStyleSheetNote(nullptr, run->source, name, &sheet)) {
    Say(false, 0, "%s stylesheet does not exist", name);
    return;
  }
  if (run->target == NULLHANDLE) {
    Say(false, 0, "%s stylesheet exists", name);
    return;
  }
  NOTEID old = 0;
  if (FindStyleSheetNote(nullptr, run->target, name, &old)) {
    run->last = NoteDelete(run->target, old, kDeleteFlags);
    if (run->last != NOERROR) {
      Say(true, run->last, "Attempt to overwrite style sheet '%s' - deletion failed.", name);
      return;
    }
    UpdateDesignCollection(run->target);
    run->last = CopyNote(run, sheet);
    if (run->last != NOERROR)
      Say(true, run->last, "Attempt to overwrite style sheet '%s' - copy failed.", name);
    else
      Say(true, run->last, "Successfully overwrote style sheet '%s'.", name);
    return;
  }
  // A style sheet the target lacks is copied: the element depends on it.
  run->last = CopyNote(run, sheet);
  if (run->last != NOERROR)
    Say(true, run->last, "Attempt to copy style sheet '%s' - copy failed.", name);
  else
    Say(true, run->last, "Successfully copied style sheet '%s'.", name);
}

// The style sheets of the theme note: each entry of its "$CSSFILES".
STATUS TakeThemeStyleSheets(ThemeRun* run, NOTEID theme) {
  NOTEHANDLE note = NULLHANDLE;
  const STATUS opened = NoteOpen(run->source, theme, 0, &note);
  if (opened != NOERROR) {
    Say(false, opened, "Unable to determine CSS files");
    return ERR(opened);
  }
  const WORD count = ItemTextListCount(note, "$CSSFILES");
  for (WORD i = 0; i < count; ++i) {
    char name[kStyleSheetNameLimit + 1] = {};
    if (ItemTextListGet(note, "$CSSFILES", i, name, sizeof name) == 0) continue;
    TakeStyleSheet(run, name);
  }
  NoteClose(note);
  return NOERROR;
}

// The theme of the source database (the icon note's "$DBTheme") and its
// style sheets; a name without "." is tried again with ".theme". The
// status of the icon note's lookup when there is none, the theme note's
// open when it fails, else 0.
STATUS TakeTheme(ThemeRun* run) {
  NOTEID icon = 0;
  STATUS s = DbGetSpecialNoteId(run->source, SPECIAL_ID_NOTE | NOTE_CLASS_ICON, &icon);
  if (s != NOERROR) return ERR(s);
  NOTEHANDLE note = NULLHANDLE;
  s = NoteOpen(run->source, icon, 0, &note);
  if (s != NOERROR) return ERR(s);
  char theme[kThemeNameLimit + 1] = {};
  ItemToText(note, "$DBTheme", theme, sizeof theme, ',');
  NoteClose(note);

  NOTEID theme_id = 0;
  if (FindThemeNote(nullptr, run->source, theme, &theme_id)) {
    Say(false, 0, "Theme(1) for database ='%s' exists", theme);
    return TakeThemeStyleSheets(run, theme_id);
  }
  if (std::strchr(theme, '.') != nullptr) {
    Say(false, 0, "Theme for database ='%s' does not exist", theme);
    return NOERROR;
  }
  const std::string named = std::string(theme) + kThemeSuffix;
  if (FindThemeNote(nullptr, run->source, named.c_str(), &theme_id)) {
    Say(false, 0, "Theme(2) for database ='%s' exists", named.c_str());
    return TakeThemeStyleSheets(run, theme_id);
  }
  Say(false, 0, "Theme for database ='%s' does not exist", theme);
  return NOERROR;
}

// Whether the element is an XPage or a custom control: a "$FileData"
// beside design flags that say so ('K', ';') or a name ending in ".xsp".
// What such an element depends on is read from its XSP.
bool HoldsXsp(NOTEHANDLE note) {
  if (GetItemDataType(note, "$FileData") == 0) return false;
  char flags[256] = {};
  ItemGetText(note, "$Flags", flags, sizeof flags);
  if (std::strchr(flags, 'K') != nullptr || std::strchr(flags, ';') != nullptr) return true;
  char title[kElementNameLimit + 1] = {};
  ItemToText(note, "$TITLE", title, sizeof title, '|');
  const char* bar = std::strchr(title, '|');
  const std::size_t n = bar != nullptr ? static_cast<std::size_t>(bar - title) : std::strlen(title);
  return n >= 4 && strncasecmp(title + n - 4, ".xsp", 4) == 0;
}

}  // namespace

WORD VexilRTItem::CopyWithDependencies(const char* server_name, const char* target_path,
                                       const char* name, const char* properties) {
  Say(true, 0, "CwD: Entering with '%s'", name != nullptr ? name : "");
  Say(true, 0, "CwD: Step 1");
  Say(true, 0, "CwD: Step 2");
  if (state == nullptr || state->designBody == 0 || noteHandle == NULLHANDLE ||
      target_path == nullptr || target_path[0] == '\0')
    return kStatusGenericFailure;
  Say(true, 0, "CwD: Step 3");
  Say(true, 0, "CwD: Step 4 - properties=%s", properties != nullptr ? properties : "");

  ThemeRun run;
  run.source = databaseHandle;
  DBREPLICAINFO source_info;
  DBID source_id;
  STATUS s = DbGetReplicaInfo(databaseHandle, &source_info);
  if (s == NOERROR) s = DbGetId(databaseHandle, &source_id);
  if (s != NOERROR) return ERR(s);
  DBHANDLE target = NULLHANDLE;
  s = OpenDatabaseByName(session, server_name, target_path, &target);
  Say(true, 0, "CwD: Step 5");
  if (s != NOERROR) {
    TaskLogMessage("ORSAN: CopyWithDependencies unable to open destination database", ERR(s));
    return ERR(s);
  }
  Say(true, 0, "CwD: Step 6");
  DBREPLICAINFO target_info;
  DBID target_id;
  s = DbGetReplicaInfo(target, &target_info);
  if (s == NOERROR) s = DbGetId(target, &target_id);
  if (s != NOERROR) {
    DbClose(target);
    return ERR(s);
  }
  Say(true, 0, "CwD: Step 7");
  if (std::memcmp(&source_info.ID, &target_info.ID, sizeof source_info.ID) == 0) {
    TaskLogMessage(
        "ORSAN: CopyWithDependencies source and target databases must not be same or "
        "replicas",
        0);
    DbClose(target);
    return kStatusSameDatabase;
  }
  run.target = target;
  run.sourceId = &source_id;
  run.sourceReplica = &source_info.ID;
  run.targetId = &target_id;
  run.targetReplica = &target_info.ID;

  Say(true, 0, "CwD: Step 8");
  std::string element = name != nullptr ? name : "";
  if (element.empty()) {
    char title[kElementNameLimit + 1] = {};
    ItemToText(noteHandle, "$TITLE", title, sizeof title, ',');
    element = title;
    element = element.substr(0, element.find(','));
    if (element.empty()) {
      DbClose(target);
      return NOERROR;
    }
  }
  Say(true, 0, "CwD: Step 9 formname='%s'", element.c_str());
  NOTEID existing = 0;
  const bool found =
      state->imageData != 0 &&
      FindImageResourceNote(session, target, element.c_str(), &existing, nullptr, nullptr);
  Say(true, 0, "CwD: Step 10 - found=%s", found ? "True" : "False");
  if (found) {
    Say(true, 0, "CwD: Step 11 - About to delete existing design element");
    s = NoteDelete(target, existing, kDeleteFlags);
    if (s != NOERROR) {
      TaskLogMessage("Attempt to delete design element '%s' failed.", ERR(s), element.c_str());
      DbClose(target);
      return ERR(s);
    }
    UpdateDesignCollection(target);
    Say(true, 0, "CwD: Step 12 - Deleted existing design element");
  }
  Say(true, 0, "CwD: Step 14 - Ready to copy main design element");
  s = CopyNote(&run, noteId);
  if (s != NOERROR) {
    TaskLogMessage("Attempt to copy design element '%s' failed.", ERR(s), element.c_str());
    DbClose(target);
    return ERR(s);
  }
  run.last = NOERROR;
  Say(true, 0, "CwD: Step 15 - Ready to retrieve XSP");
  char* xsp = nullptr;
  DWORD xsp_length = 0;
  s = ReadWholeItem(session, noteHandle, "$FileData", &xsp, &xsp_length, 0, 1, 0, 0);
  Say(true, 0, "CwD: Step 16 - Retrieved XSP with total length of %ld",
      static_cast<long>(s == NOERROR ? xsp_length : 0));
  // What the XSP names is copied beside it (a file resource's "$FileData"
  // is no XSP and names nothing).
  if (s == NOERROR && xsp != nullptr && HoldsXsp(noteHandle))
    FindXPageDependencies(session, databaseHandle, target, &source_id, &source_info.ID, &target_id,
                          &target_info.ID, xsp, xsp_length, properties);
  if (xsp != nullptr) QV_FREE(session, xsp);

  const STATUS theme = TakeTheme(&run);
  UpdateDesignCollection(target);
  DbClose(target);
  // A database without an icon note has no theme: nothing more to copy.
  if (theme != NOERROR && ERR(theme) != ERR_QV_NOT_FOUND) return theme;
  return ERR(run.last);
}

WORD VexilRTItem::FindDependencies(const char* properties) {
  if (noteHandle == NULLHANDLE) return kStatusGenericFailure;
  STATUS scanned = NOERROR;
  if (HoldsXsp(noteHandle)) {
    char* xsp = nullptr;
    DWORD xsp_length = 0;
    scanned = ReadWholeItem(session, noteHandle, "$FileData", &xsp, &xsp_length, 0, 1, 0, 0);
    if (scanned == NOERROR && xsp != nullptr)
      scanned = FindXPageDependencies(session, databaseHandle, NULLHANDLE, nullptr, nullptr,
                                      nullptr, nullptr, xsp, xsp_length, properties);
    if (xsp != nullptr) QV_FREE(session, xsp);
  }
  ThemeRun run;
  run.source = databaseHandle;
  const STATUS s = TakeTheme(&run);
  if (s != NOERROR) return s;
  return scanned != NOERROR ? ERR(scanned) : ERR(run.last);
}

}  // namespace qv
