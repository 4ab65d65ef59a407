// What the item's LinkMatching and the chunk's matching family share before
// and after their passes: the mode names, the formulas' computations, the
// session's cached key texts and their clock hour, and the view's identity
// for links to its documents.
#pragma once
#include <cstdint>

#include "platform/types.h"

namespace qv {

class LSXLsiSession;
class VexilRTItem;
struct SessionGlobals;

// The mode itself for 2801 to 2806, else the link mode (2386).
DWORD KnownLinkMode(DWORD mode);
// The method named in messages for the mode ("LinkMatching" for 2386).
const char* LinkModeName(DWORD mode);

// A reference, value or option text that begins with a double quote, "("
// or "@" is a formula.
bool IsLinkFormula(const char* text);

// Compiles text and starts a computation on it; *compute is 0 on failure.
STATUS StartLinkFormula(const char* text, DHANDLE* compute);

// Whether two times in seconds lie in the same hour of the same day of the
// same year, local time.
bool SameClockHour(std::int64_t a, std::int64_t b);

// Whether the session's cached key texts name this call (without regard to
// case; an empty value formula matches any cached one).
bool CachedKeysNameCall(const SessionGlobals* g, const char* server, const char* path,
                        const char* view, const char* field, const char* result);
// Whether the call's texts fit the session's cache fields.
bool CallFitsCacheKeys(const SessionGlobals* g, const char* server, const char* path,
                       const char* view, const char* field, const char* result);
// Stores the call's texts and time as the cached key texts; clears them.
void StoreCachedKeys(SessionGlobals* g, const char* server, const char* path, const char* view,
                     const char* field, const char* result, std::int64_t now);
void ClearCachedKeys(SessionGlobals* g);

// Everything a matching call holds once it took the lock, released on
// every way out: the formulas' computations, the properties text, the work
// buffers, the key database, the call's slots in the session, and the lock.
// A chunk's call (chunkCall) also closes the cached key view and, when it
// did not reach its end (failed stays true), releases the session's key
// table and cached key texts.
struct LinkMatchingCall {
  LSXLsiSession* session;
  SessionGlobals* g;
  bool chunkCall = false;
  DHANDLE keyCompute = NULLHANDLE;
  DBHANDLE db = NULLHANDLE;
  bool failed = true;
  ~LinkMatchingCall();
};

// Saves the note after a pass that changed the item. Unless the caller
// keeps the records loaded (caller_keeps_records), they are written into
// the note first (and stay loaded), so that the saved note holds what the
// pass left; a failure to write them is the result and nothing is saved.
STATUS SaveMatchedNote(VexilRTItem* item, WORD caller_keeps_records);

// Deletes the session's key table (its texts stay).
void FreeLinkMatchingCache(LSXLsiSession* session);

// The universal id of the view's note (its originator id's first 16
// bytes), which links to the view's documents carry.
STATUS ReadLinkViewIdentity(DBHANDLE db, const char* view, UNID* unid);

}  // namespace qv
