// Marked text in rich text read as HTML source: between a start and an end
// marker (the import's "PassthruHTMLStart=" and "PassthruHTMLEnd="), text is
// shown as it is written, not taken as markup. The cleaner reads the text
// records of an item as HTML; this pass rewrites the marked text of those
// records beforehand so that the cleaner sees it escaped:
//   a{{b<c}}d  ->  a[<!-- -->b&lt;c]d
// "[" and "]" stand where the markers were, an empty comment keeps a span
// that does not begin with a tag from melting into the text before it, and
// "&", "<", ">" and the double quote become references. A character of two
// or more bytes is copied as it is (its second byte may look like "<").
//
// The list's pass-through HTML regions (between HTML-begin and HTML-end
// records) are closed before a marked text that stands in one (an HTML-end
// record before its text record) and opened again where the span ends (an
// HTML-begin record after the text record), so that the marked text is not
// itself pass-through.
#pragma once
#include "platform/types.h"

namespace qv {

class LSXLsiSession;
struct RTRecordList;

// The work buffer of one rewritten record (header included): a rewritten
// text that would outgrow it goes on in further text records of the same
// header, each at most this long.
constexpr DWORD kPassthruWorkSize = 65406;

// Rewrites the text records (0xFF85) of the list in place as above, linking
// new records into it (their memory is the list's). start and end are the
// markers (NUL-terminated, not empty). A record in which no span was open
// at any point stays as it was, byte for byte. A span ends at its end
// marker; one still open at a record's end goes on in the next text record.
// Returns 0; 263 when the work buffer or a record's memory cannot be had (a
// log line; the records met so far are rewritten, the rest as they were).
STATUS PassthruHtmlText(LSXLsiSession* session, RTRecordList* list, const char* start,
                        const char* end);

}  // namespace qv
