// The doclink replacer, as a host program calls it: a note's Notes links
// (database, view and document links) rewritten as links a mail reader
// outside Notes can follow: web or notes:// URLs as text or hotspots, Notes
// link texts, or references to NDL files attached to the note, as the
// configuration says.
//
// Neither the task nor the mail hook calls it. A host makes a job context
// (zero-filled, its configuration filled by ReadServerSettings and, when it
// likes, by ReadConfigurationDatabase), opens a note, calls
// ReplaceDocLinksInNote and saves the note itself; the replacer never saves.
// After the call the context's links_replaced, links_excluded and
// body_changed say what was done (tools/qvdb/cmd_replace_doclinks.cpp is
// such a host). One note at a time per job context and configuration: the
// replacer writes into both.
//
// Settings (NOTES.INI names; the configuration record's fields in
// server/settings.h):
//   QRVADocLinkType               output bits: 0x01 Notes link text, 0x02 NDL
//                                 file, 0x04 URL as text, 0x08 URL hotspot,
//                                 0x10 (with 0x02) no reference in the body,
//                                 0x20 URL hotspot with the built-in web
//                                 template; 0 means 0x08
//   QRVADocLinkLimit              most links a converted note may hold (read
//                                 at every note, as the next three)
//   QRVADocLinkPreserve           keep each link, its replacement behind it
//   QRVAExcludedDocLinkPreserve   keep excluded links
//   QRVASkipNoLinksItem           pass over notes without a "$Links" item
//   QRVAPrependDocLink            notice mode (a Configuration database only):
//                                 1, 3 before the first text; 2, 4 at the end
//   QRVAPrependDocLinkText<n>     the notice's lines, n = 1..20
//   QRVAPreventMultipleProcessing pass over notes that hold NDL files
//   QRVAMakeLinkToNDL             1: an NDL reference is a file: hotspot
// and the server, replica and mapping lists of server/doclink_walk.h.
#pragma once
#include "platform/types.h"

namespace qv {

struct QVJobContext;

// The whole replacement for one note of the context's configuration. A note
// is passed over (0, a line above debug level 3) when it has no "$Links"
// item and QRVASkipNoLinksItem asks for one, carries a "QuorvantaStamp" of
// the last 300 seconds while the mail hook's outbound rendering is off,
// has a MIME "Body", does not qualify by the limit-usage formula, or holds
// NDL files while QRVAPreventMultipleProcessing is set; else its "Body"
// items are rewritten (ProcessNoteDocLinks) and, with output bit 0x02, the
// NDL texts of its links attached. Returns 0, or the status of the step
// that failed: the body is then as it was, no NDL file is attached, and a
// line "Error replacing links" is logged (not for 257, an item that is not
// valid rich text). A failure to attach the NDL files is returned too (the
// body is rewritten then: the caller may save it or leave it).
STATUS ReplaceDocLinksInNote(QVJobContext* ctx, NOTEHANDLE note);

// The rewrite of every item named item_name: a pre-scan (when a notice or
// a limit is set) that ends with 0 for a note without links or with more
// than the limit, then each item's records walked into a new body that
// replaces the items when all went well and a link was replaced or the
// notice written (else the items stay as they were stored). 0, or the status of the first
// step that failed (an invalid value 257, a record that could not be
// written 263, the platform's status of a failed write): the items are
// then as they were and the note's NDL texts are dropped.
STATUS ProcessNoteDocLinks(QVJobContext* ctx, NOTEHANDLE note, const char* item_name);

// 1 when QRVADocLinkLimit is above 0 and link_count exceeds it, else 0.
int IsOverDocLinkLimit(QVJobContext* ctx, NOTEHANDLE note, DWORD link_count);

// 1 when the note qualifies by the compiled formula (a memory handle of
// FormulaCompile's bytes): a number result of 0 (or a number list whose
// first number is 0) gives 0, any other result 1; no formula qualifies
// every note. A formula that cannot be started or evaluated qualifies no
// note, with a log line.
int EvaluateLimitUsage(QVJobContext* ctx, NOTEHANDLE note, DHANDLE formula);

// Reads the replacer's settings from the documents of the view
// "Configuration" of a Configuration database into the context's
// configuration: of each document whose Form is not "Database Setup", the
// leading numbers of QRVADocLinkType (0 ends the reading), QRVADocLinkPreserve,
// QRVAExcludedDocLinkPreserve, QRVASkipNoLinksItem, QRVAPrependDocLink and
// QRVADocLinkLimit, later documents over earlier ones. The output bits and
// the notice mode stay in force; ReplaceDocLinksInNote reads the other four
// from NOTES.INI again at every note. The database's open status when it
// cannot be opened, the design lookup's when it has no such view; 0 when
// the view cannot be opened or is empty (each with a line); else the status
// of closing the view.
STATUS ReadConfigurationDatabase(const char* path, QVJobContext* ctx);

}  // namespace qv
