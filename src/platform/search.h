// Database search: every note of a database whose class is in a mask and that
// was modified since a time, tested with a compiled selection formula, is
// reported to a callback with its search-match record.
#pragma once
#include "platform/types.h"

namespace qv {

// The search-match record, 56 bytes in this order (natural alignment gives no
// padding): the note's instance id (database part, note part, note id), its
// originator id, its class, the match flags, privileges, a reserved word and
// the length of the summary that follows the record (always 0 here).
struct SEARCH_MATCH {
  TIMEDATE DbPart;      // instance id: database part
  TIMEDATE NotePart;    // instance id: note part
  NOTEID NoteID = 0;
  ORIGINATORID OriginatorID;  // the first 16 bytes are the universal id
  WORD NoteClass = 0;   // SEARCH_CLASS_DELETION_STUB set for deletion stubs
  BYTE MatchFlags = 0;  // SEARCH_MATCH_*
  BYTE Privileges = 0;
  WORD Reserved = 0;
  WORD SummaryLength = 0;
};
static_assert(sizeof(SEARCH_MATCH) == 56, "search-match record is 56 bytes");

// Match flags.
constexpr BYTE SEARCH_MATCH_MATCHES = 0x01;  // the note passes the selection
constexpr BYTE SEARCH_MATCH_DELETED = 0x10;  // the note was deleted (a stub)
// In the class mask and in a match's class: deletion stubs.
constexpr WORD SEARCH_CLASS_DELETION_STUB = 0x8000;
// Search flags.
constexpr WORD SEARCH_ALL_VERSIONS = 0x0001;
constexpr WORD SEARCH_DELETION_NOTICES = 0x0010;  // report stubs too

// Called once per note found. A status other than 0 ends the search, and
// DbSearch returns it.
using SearchCallback = STATUS (*)(void* context, const SEARCH_MATCH* match,
                                  const void* summary);

// Searches db in note-id order. formula is a compiled formula handle or
// NULLHANDLE (every note selected); class_mask selects the note classes; since
// (or null) keeps the notes modified at or after it; until (or null) receives
// the time the search was made, for a later incremental search.
STATUS DbSearch(DBHANDLE db, DHANDLE formula, WORD flags, WORD class_mask,
                const TIMEDATE* since, SearchCallback callback, void* context,
                TIMEDATE* until);

}  // namespace qv
