/*
 * Finds the name of a database's default form by opening the form note and reading its $TITLE. The
 * path variant builds the full path, opens the database, hands the work to the handle variant and
 * closes it again. The session method wraps this and returns the name in the session's own message
 * buffer.
 */
#include "session/default_form.h"

#include <cstring>

#include "LSXLsiSession.h"
#include "platform/nsf.h"
#include "platform/status.h"
#include "core/status_codes.h"

namespace qv {

// Callers provide 64 bytes, so the title buffer must not grow beyond that.
constexpr WORD kDefaultFormNameSize = 64;

STATUS GetDefaultFormNameByPath(LSXLsiSession* /*session*/, const char* server,
                                const char* database_path, char* destination) {
  if (database_path == nullptr || database_path[0] == '\0' || destination == nullptr) {
    return kStatusGenericFailure;
  }
  destination[0] = '\0';
  char path[MAXPATH] = {};
  if (server != nullptr && server[0] != '\0') {
    STATUS st = PathJoinNet(nullptr, server, database_path, path);
    if (st != NOERROR) return ERR(st);
  } else {
    // Copying one byte less than the zeroed buffer holds keeps the path terminated.
    std::strncpy(path, database_path, sizeof path - 1);
  }
  DBHANDLE db = 0;
  STATUS st = DbOpen(path, &db);
  if (st != NOERROR) return ERR(st);
  // The status is kept until the database is closed, so a failed lookup closes it too.
  st = GetDefaultFormName(db, destination);
  DbClose(db);
  return st;
}

STATUS GetDefaultFormName(DBHANDLE db, char* destination) {
  if (db == 0 || destination == nullptr) return kStatusGenericFailure;
  destination[0] = '\0';
  NOTEID form_id = 0;
  STATUS st = DbGetSpecialNoteId(db, SPECIAL_ID_NOTE | NOTE_CLASS_FORM, &form_id);
  NOTEHANDLE note = 0;
  if (st == NOERROR) st = NoteOpen(db, form_id, 0, &note);
  if (st == NOERROR) {
    char title[kDefaultFormNameSize] = {};
    ItemGetText(note, "$TITLE", title, sizeof title);
    // The title's first name: the names are separated by commas, and a
    // name may carry its alias after a bar ("Memo|memo").
    title[std::strcspn(title, ",|")] = '\0';
    std::memcpy(destination, title, std::strlen(title) + 1);
    NoteClose(note);
  }
  return ERR(st);
}

char* LSXLsiSession::GetDefaultForm(const char* server, const char* database_path) {
  // The result lies in messageBuffer and lasts only until that buffer is written again.
  std::memset(messageBuffer, 0, 256);
  if (GetDefaultFormNameByPath(this, server, database_path, messageBuffer) != NOERROR) {
    return nullptr;
  }
  return messageBuffer;
}

}  // namespace qv
