// The doclink replacer's second source of settings: the documents of the
// view "Configuration" of a Configuration database (server/
// doclink_replace.h).
#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/errhook.h"
#include "core/status_codes.h"
#include "platform/design.h"
#include "platform/memory.h"
#include "platform/nsf.h"
#include "platform/status.h"
#include "platform/task.h"
#include "platform/view.h"
#include "server/doclink_replace.h"
#include "server/jobcontext.h"
#include "server/settings.h"

namespace qv {

namespace {

constexpr char kViewName[] = "Configuration";
// The view's design note: a view (class 8) that is no folder and none of
// the other design kinds the pattern leaves out.
constexpr WORD kViewClass = NOTE_CLASS_VIEW;
constexpr char kViewFlags[] = "-G40n^";
// The collection's open flags and the documents' open flags.
constexpr WORD kCollectionFlags = 4;
constexpr DWORD kNoteFlags = OPEN_RAW_MIME;
// Documents of this form set up the database; the others carry settings.
constexpr char kSetupForm[] = "Database Setup";
// Item texts are read up to this many characters.
constexpr DWORD kItemTextChars = 255;

// The item's leading decimal number (0 when it has none, or no item).
long ItemNumber(NOTEHANDLE note, const char* name) {
  char text[kItemTextChars + 1] = {};
  ItemToText(note, name, text, sizeof text, '+');
  return std::strtol(text, nullptr, 10);
}

WORD Word(long value) { return static_cast<WORD>(value); }

// Reads the settings of one document into the configuration; false when
// its QRVADocLinkType is 0, which ends the reading.
bool ReadSettings(NOTEHANDLE note, QVServerConfig* config) {
  const long type = ItemNumber(note, "QRVADocLinkType");
  if (Word(type) == 0) return false;
  config->doclink_type = Word(type);
  config->doclink_preserve = Word(ItemNumber(note, "QRVADocLinkPreserve"));
  config->excluded_doclink_preserve = Word(ItemNumber(note, "QRVAExcludedDocLinkPreserve"));
  config->skip_no_links_item = Word(ItemNumber(note, "QRVASkipNoLinksItem"));
  config->doclink_notice_mode = Word(ItemNumber(note, "QRVAPrependDocLink"));
  const long limit = ItemNumber(note, "QRVADocLinkLimit");
  config->doclink_limit = limit > 0 ? static_cast<DWORD>(limit) : 0;
  return true;
}

// Reads one batch of note ids; false when the reading ends (a document
// whose QRVADocLinkType is 0).
bool ReadBatch(DBHANDLE db, const NOTEID* ids, DWORD count, QVServerConfig* config) {
  for (DWORD i = 0; i < count; ++i) {
    if ((ids[i] & VIEW_CATEGORY_ID) != 0) continue;
    NOTEHANDLE note = NULLHANDLE;
    if (NoteOpenEx(db, ids[i], kNoteFlags, &note) != NOERROR) continue;
    char form[kItemTextChars + 1] = {};
    ItemToText(note, "Form", form, sizeof form, '+');
    const bool go_on = strcasecmp(form, kSetupForm) == 0 || ReadSettings(note, config);
    NoteClose(note);
    if (!go_on) return false;
  }
  return true;
}

}  // namespace

STATUS ReadConfigurationDatabase(const char* path, QVJobContext* ctx) {
  QVServerConfig* config = ctx != nullptr && ctx->config != nullptr ? ctx->config : QVConfig;
  if (path == nullptr || config == nullptr) return kStatusBadArgument;
  DBHANDLE db = NULLHANDLE;
  STATUS status = DbOpen(path, &db);
  if (status != NOERROR) {
    TaskLogMessage("Quorvanta: Configuration database '%s' not found or inaccessible", status, path);
    return status;
  }
  NOTEID view_id = 0;
  status = DesignFindNote(db, kViewName, kViewClass, kViewFlags, &view_id);
  if (status != NOERROR) {
    char text[96];
    std::snprintf(text, sizeof text, "Quorvanta: View '%s' not found", kViewName);
    RaiseErrorText(text);
    DbClose(db);
    return status;
  }
  HCOLLECTION collection = NULLHANDLE;
  status = ViewOpenCollection(db, db, view_id, kCollectionFlags, &collection);
  if (status != NOERROR) {
    TaskLogMessage("Quorvanta: Could not open view '%s'", status, kViewName);
    DbClose(db);
    return NOERROR;
  }

  COLLECTIONPOSITION position;
  position.Tumbler[0] = 1;
  bool first = true;
  bool go_on = true;
  WORD signal = 0;
  do {
    DHANDLE buffer = NULLHANDLE;
    DWORD returned = 0;
    signal = 0;
    status = ViewReadEntries(collection, &position, first ? VIEW_NAV_CURRENT : VIEW_NAV_NEXT, first ? 0 : 1,
                             VIEW_NAV_NEXT, 0xFFFFFFFF, VIEW_READ_NOTEID, &buffer, nullptr, nullptr, &returned,
                             &signal);
    if (first && (status != NOERROR || buffer == NULLHANDLE || returned == 0)) {
      TaskLogMessage("Quorvanta: Configuration database empty", status);
      if (buffer != NULLHANDLE) MemFree(buffer);
      ViewCloseCollection(collection);
      DbClose(db);
      return NOERROR;
    }
    first = false;
    if (status != NOERROR) break;
    if (buffer != NULLHANDLE) {
      const auto* ids = static_cast<const NOTEID*>(MemLock(buffer));
      if (ids != nullptr) {
        go_on = ReadBatch(db, ids, returned, config);
        MemUnlock(buffer);
      }
      MemFree(buffer);
    }
  } while (go_on && (signal & VIEW_SIGNAL_MORE) != 0);

  if (!go_on) {
    ViewCloseCollection(collection);
    DbClose(db);
    return NOERROR;
  }
  status = ViewCloseCollection(collection);
  DbClose(db);
  return status;
}

}  // namespace qv
