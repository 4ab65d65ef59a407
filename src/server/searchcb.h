// Search callbacks of the job runner and the classification of a document
// of a database job.
#pragma once
#include "platform/search.h"
#include "platform/types.h"

namespace qv {

struct QVJobContext;

// The Message Processor's search callback: context points at a note-id
// table handle, into which the note id of every matching document goes (a
// match without the "matches" flag is passed over). 0, or the failed
// insertion's status masked with 0x3FFF, which ends the search.
STATUS SearchMatchToIDTable(void* context, const SEARCH_MATCH* match, const void* summary);

// Counts into the DWORD context every document JobSearchCallback would
// count as processed (a match, or a deletion notice), handling none: the
// total of a search job's scope.
STATUS CountSearchMatch(void* context, const SEARCH_MATCH* match, const void* summary);

// The search callback of the database jobs of scope all and rule: context
// is the job context, whose job database, note properties and extra options
// are set for the whole search. Each matching document is counted, opened,
// classified, handed to the per-note converter and logged at once; a
// deletion notice counts as processed, skipped and marked for deletion; a
// note that does not open counts as skipped and as an error. Returns 0;
// 673 after "Terminated!" when the server asked the task to stop (or the
// converter saw the request); kQVDocumentLimitReached once the document
// limit is reached. Each ends the search.
STATUS JobSearchCallback(void* context, const SEARCH_MATCH* match, const void* summary);

// Whether the open note is converted (0) or skipped (1) by the job's kind
// and the settings; also 1 without a context or a note. A skipped note is
// counted in skipped and by its reason, and with QRVALoggingLevel above 2
// the open error log gets a line naming it. Load and convert jobs skip a
// Body that is neither rich text nor text (MIME, or none) as not rich
// text; an export skips calendar items (unless QRVAIncludeCalendarMsgs),
// Sametime items (unless QRVAIncludeSametimeMsgs) and unsent memos as
// drafts (unless QRVAIncludeDraftMsgs, which lets them through with the
// context's draft mark set); archive and forward jobs skip nothing.
int ClassifyNote(QVJobContext* ctx, NOTEHANDLE note);

}  // namespace qv
