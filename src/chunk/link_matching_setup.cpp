// The shared set-up of the link-matching operations: see link_matching_setup.h.
#include "chunk/link_matching_setup.h"

#include <cstdio>
#include <cstring>
#include <ctime>

#include "LSXLsiSession.h"
#include "VexilRTItem.h"
#include "chunk/link_matching_arm.h"
#include "core/globals.h"
#include "core/optstring.h"
#include "core/status_codes.h"
#include "core/tracked.h"
#include "options/view_lookup.h"
#include "platform/design.h"
#include "platform/formula.h"
#include "platform/memory.h"
#include "platform/nsf.h"
#include "platform/status.h"
#include "records/rtitemstate.h"
#include "records/rtnotes.h"

namespace qv {
namespace {

constexpr char kViewPattern[] = "-G40n^";

// A null pointer and a zero-length text count alike.
bool Empty(const char* text) { return text == nullptr || text[0] == '\0'; }

// A null text is stored as an empty one. snprintf always terminates the slot and silently cuts a
// longer text to size - 1 characters, and a cut text would no longer equal the call's own text, so
// CallFitsCacheKeys has to be asked before storing.
void CopyKey(char* slot, size_t size, const char* text) {
  std::snprintf(slot, size, "%s", text != nullptr ? text : "");
}

}  // namespace

// A mode outside the listed cases, such as 0 or 2807, falls back to 2386 instead of being reported
// as an error.
DWORD KnownLinkMode(DWORD mode) {
  switch (mode) {
    case kLinkModeAppend:
    case kLinkModeHighlight:
    case kLinkModeInsert:
    case kLinkModeKeyword:
    case kLinkModePopup:
    case kLinkModeReplace:
      return mode;
    default:
      return kLinkModeLink;
  }
}

const char* LinkModeName(DWORD mode) {
  switch (mode) {
    case kLinkModeAppend: return "AppendMatching";
    case kLinkModeHighlight: return "HighlightMatching";
    case kLinkModeInsert: return "InsertMatching";
    case kLinkModeKeyword: return "KeywordMatching";
    case kLinkModePopup: return "PopupMatching";
    case kLinkModeReplace: return "ReplaceMatching";
    default: return "LinkMatching";
  }
}

// Only the first character decides: a formula with a leading blank is taken as plain text, as are
// null and empty texts.
bool IsLinkFormula(const char* text) {
  return text != nullptr && (text[0] == '"' || text[0] == '(' || text[0] == '@');
}

// The text must not be null. On success the caller owns the computation and ends it with
// ComputeStop, as ~LinkMatchingCall does for those it holds.
STATUS StartLinkFormula(const char* text, DHANDLE* compute) {
  *compute = NULLHANDLE;
  const size_t length = std::strlen(text);
  // The compiler takes the length as a WORD: 65535 still fits, while 65536 would wrap to 0 in the
  // cast below.
  if (length > 0xFFFF) return kStatusFormulaTooLong;
  DHANDLE formula = NULLHANDLE;
  WORD formula_length = 0;
  STATUS s = FormulaCompile(nullptr, 0, text, static_cast<WORD>(length), &formula,
                            &formula_length, nullptr, nullptr, nullptr, nullptr, nullptr);
  if (s != NOERROR) {
    if (formula != NULLHANDLE) MemFree(formula);
    return s;
  }
  s = ComputeStart(0, MemLock(formula), compute);
  MemUnlock(formula);
  MemFree(formula);
  // Callers test the handle before stopping it, so a failed start must not leave a value there.
  if (s != NOERROR) *compute = NULLHANDLE;
  return s;
}

// Compares calendar fields, not elapsed time: 10:00:00 and 10:59:59 match, but 10:59:59 and
// 11:00:00 do not, though they are one second apart. A time that cannot be converted matches
// nothing.
bool SameClockHour(std::int64_t a, std::int64_t b) {
  const std::time_t ta = static_cast<std::time_t>(a);
  const std::time_t tb = static_cast<std::time_t>(b);
  std::tm ma{};
  std::tm mb{};
  if (localtime_r(&ta, &ma) == nullptr || localtime_r(&tb, &mb) == nullptr) return false;
  return ma.tm_year == mb.tm_year && ma.tm_yday == mb.tm_yday && ma.tm_hour == mb.tm_hour;
}

// The comparison is strict because each field also holds the terminator: a field of 256 bytes
// would take at most 255 characters. Unlike StoreCachedKeys, this accepts no null texts.
bool CallFitsCacheKeys(const SessionGlobals* g, const char* server, const char* path,
                       const char* view, const char* field, const char* result) {
  return std::strlen(path) < sizeof g->linkMatchingKey1 &&
         std::strlen(view) < sizeof g->linkMatchingKey2 &&
         std::strlen(result) < sizeof g->linkMatchingKey3 &&
         std::strlen(server) < sizeof g->linkMatchingKey4 &&
         std::strlen(field) < sizeof g->linkMatchingKey5;
}

bool CachedKeysNameCall(const SessionGlobals* g, const char* server, const char* path,
                        const char* view, const char* field, const char* result) {
  // The slots are numbered differently from the parameters: 1 is the path, 2 the view, 3 the
  // result formula, 4 the server and 5 the field. StoreCachedKeys and CallFitsCacheKeys must keep
  // the same assignment.
  return EqualsNoCase(g->linkMatchingKey4, server) && EqualsNoCase(g->linkMatchingKey1, path) &&
         EqualsNoCase(g->linkMatchingKey2, view) && EqualsNoCase(g->linkMatchingKey5, field) &&
         (Empty(result) || EqualsNoCase(g->linkMatchingKey3, result));
}

void StoreCachedKeys(SessionGlobals* g, const char* server, const char* path, const char* view,
                     const char* field, const char* result, std::int64_t now) {
  g->linkMatchingTime = now;
  CopyKey(g->linkMatchingKey1, sizeof g->linkMatchingKey1, path);
  CopyKey(g->linkMatchingKey2, sizeof g->linkMatchingKey2, view);
  CopyKey(g->linkMatchingKey3, sizeof g->linkMatchingKey3, result);
  CopyKey(g->linkMatchingKey4, sizeof g->linkMatchingKey4, server);
  CopyKey(g->linkMatchingKey5, sizeof g->linkMatchingKey5, field);
}

// The key table itself is untouched here; FreeLinkMatchingCache is its counterpart for that.
void ClearCachedKeys(SessionGlobals* g) {
  std::memset(g->linkMatchingKey1, 0, sizeof g->linkMatchingKey1);
  std::memset(g->linkMatchingKey2, 0, sizeof g->linkMatchingKey2);
  std::memset(g->linkMatchingKey3, 0, sizeof g->linkMatchingKey3);
  std::memset(g->linkMatchingKey4, 0, sizeof g->linkMatchingKey4);
  std::memset(g->linkMatchingKey5, 0, sizeof g->linkMatchingKey5);
  g->linkMatchingTime = 0;
}

void FreeLinkMatchingCache(LSXLsiSession* session) {
  SessionGlobals* g = session->globals;
  if (g->linkMatchingCache == nullptr) return;
  // The owner is filled in before the destructor runs, and one that is already set is kept.
  if (g->linkMatchingCache->owner == nullptr) g->linkMatchingCache->owner = session;
  delete g->linkMatchingCache;
  g->linkMatchingCache = nullptr;
}

STATUS SaveMatchedNote(VexilRTItem* item, WORD caller_keeps_records) {
  RTItemState* state = item->state;
  if (caller_keeps_records == 0 && state != nullptr && state->loadedRecords != nullptr) {
    // The records stay loaded: the next pass reads what this one marked
    // in them (the pieces it emitted are not searched again).
    STATUS stored = item->itemName != nullptr ? ItemDelete(item->noteHandle, item->itemName, 0)
                                              : kStatusBadArgument;
    // An item that is already absent is as good as deleted, so storing goes ahead. Any other
    // failure, including a missing item name, skips the store.
    if (stored == NOERROR || stored == ERR_ITEM_NOT_FOUND)
      stored = StoreItemRecords(state->loadedRecords, item);
    if (stored != NOERROR) {
      // The body may be gone from the note: the records are written by the
      // call's closing commit or the next save.
      state->storeWaiting = 1;
      return stored;
    }
  }
  // UPDATE_FORCE writes the note even if it was changed elsewhere since it was opened.
  return NSFNoteUpdate(item->noteHandle, UPDATE_FORCE);
}

// *unid is written only on success.
STATUS ReadLinkViewIdentity(DBHANDLE db, const char* view, UNID* unid) {
  NOTEID id = 0;
  STATUS s = DesignFindNote(db, view, NOTE_CLASS_VIEW, kViewPattern, &id);
  if (s != NOERROR) return s;
  ORIGINATORID oid;
  s = NoteGetInfoById(db, id, &oid, nullptr, nullptr);
  if (s != NOERROR) return s;
  // An originator id starts with the same fields as a UNID; the sequence number and time that
  // follow are left out.
  std::memcpy(static_cast<void*>(unid), &oid, sizeof *unid);
  return NOERROR;
}

// The destructor clears the session's slots unconditionally, so a LinkMatchingCall may be created
// only by a call that already holds the lock.
LinkMatchingCall::~LinkMatchingCall() {
  if (keyCompute != NULLHANDLE) ComputeStop(keyCompute);
  if (g->linkMatchingResultCompute != NULLHANDLE) ComputeStop(g->linkMatchingResultCompute);
  if (g->linkMatchingOptionsCompute != NULLHANDLE) ComputeStop(g->linkMatchingOptionsCompute);
  // The computations are reached through the session, so the slots are cleared to keep a later
  // call from stopping them a second time.
  g->linkMatchingResultCompute = g->linkMatchingOptionsCompute = NULLHANDLE;
  if (g->linkMatchingProperties != nullptr) QV_FREE(session, g->linkMatchingProperties);
  g->linkMatchingProperties = nullptr;
  delete g->linkMatchingWork;
  g->linkMatchingWork = nullptr;
  if (chunkCall) CloseCachedKeyView(session);
  if (db != NULLHANDLE) DbClose(db);
  // The database slot is cleared once the handle is closed. The formula pointer and item data
  // below are only dropped, not freed.
  g->linkMatchingDatabase = NULLHANDLE;
  g->linkMatchingResultFormula = nullptr;
  g->linkMatchingItemData = 0;
  // Since failed starts out true, an early return counts as a failure; only a call that sets it to
  // false keeps the key table and cached texts for the next one.
  if (chunkCall && failed) session->CleanupCachedLinkMatching();
  // The lock goes last: whoever takes it next finds the slots above already empty.
  g->linkMatchingLock = 0;
}

}  // namespace qv
