// The doclink replacer's record walks and link filter: the pre-scan that
// only looks for links, the rewrite that copies every record of a body item
// into the new body and holds back the records of a link until it knows how
// to replace them, and the builder of a link's replacement.
//
// A Notes link in rich text is a group of records: the link record (0xFF91
// naming an entry of the note's "$Links" item, 0xFF92 carrying its target,
// or a resource record 0xFFF6 of type 2), usually bracketed by a V4 link
// hotspot or by BEGIN and END records, with its visible text inside.
//
//   copying (holding 0)      -- BEGIN naming 0xFFAD, 0xFF91 or 0xFF92 -->
//                               holding, bracketed link (ends at the
//                               matching END)
//                            -- V4 hotspot of type 32, or 11 without the
//                               URL flags 0x1000, 0x4000, 0x40000 -->
//                               holding, hotspot link (ends at a hotspot end)
//                            -- a bare link record --> held alone, replaced
// A held sequence that saw a link record is replaced at its end; one that
// saw none is written back as it was (FlushHeldRecords), as is one that a
// V4 hotspot which is no link hotspot interrupts. Records leave in the
// order they came: a resource record that is no note link (an image inside
// a hotspot) is held in its place and counts as no link record, a link
// whose "$Links" entry cannot be found stays as it was, and records still
// held after the last item are written back before the body is closed.
//
// Link filter and URL settings (configuration fields, server/settings.h):
//   QRVAExcludeHintServer<n>   links to these servers are excluded ("Local"
//                              names a link without server) ...
//   QRVAIncludeHintServer<n>   ... or only links to these are converted
//   QRVAIncludeReplicaID<n>    databases converted whatever the lists say
//   QRVAExcludedLinkText       placeholder of an excluded link without text
//   QRVAMapDBFrom<n>, QRVAMapDBTo<n>, QRVAMapDBTo
//                              URL templates by replica id, and the default
//   QRVAHintServer<n>, QRVAHintServer, QRVAForceView<n>
//                              the server of a template, the NDL file's view
//   QRVADocLinkText, QRVAAttachmentText
//                              NDL reference text and attachment names
// Template placeholders: %server%, %db% ("__" replica ".nsf"), %dbid%,
// %view%, %note%, %ext% (?OpenDatabase, ?OpenView, ?OpenDocument), %text%
// (the link's text, escaped).
#pragma once
#include "platform/types.h"
#include "server/doclink_types.h"

#include <string>

namespace qv {

// ---- The walks --------------------------------------------------------------

// The pre-scan of one item value (value block and length as NSFItemInfo
// gives them, type word included): sets the state's link found and the job
// context's link count and bitmap observations, and stop scan at a record
// that ends the scan. 0; 257 for a value that is not valid rich text (of
// 65,406 bytes or more, a type word other than 1, a record of an invalid
// length or one that runs past the value); 263 when it cannot be locked.
STATUS ScanItemForDocLinks(NOTEHANDLE note, BLOCKID item, BLOCKID value, DWORD value_length,
                           DocLinkReplaceState* state);

// The pre-scan's rule for one stored record: 1028 when it set link found or
// stop scan, else 0 (the walk reads the state's flags, not this status).
STATUS CheckDocLinkRecord(const BYTE* record, WORD signature, DWORD length,
                          DocLinkReplaceState* state);

// The rewrite of one item value into the state's output: every record
// copied, held or replaced. 0; 257 for a value that is not valid rich text
// (as the pre-scan); 263 when it cannot be locked; else the status of the
// first output step that failed (state->output_status), where the walk
// stops. A link whose "$Links" entry cannot be found is left as it was and
// fails nothing.
STATUS ProcessOneRTItemDoclinksQV(NOTEHANDLE note, BLOCKID item, BLOCKID value, DWORD value_length,
                                  DocLinkReplaceState* state);

// The rewrite's rule for one stored record (header included, length its
// header's length, the bytes within the value). Returns the status of its
// last step; a $Links lookup that fails returns its status (970 for an
// index past the entries the item holds, 546 without the item) with the
// link record held or passed as any other record and not counted as a
// link. An output step that fails also sets state->output_status.
STATUS ReplaceDocLinkRecord(const BYTE* record, WORD signature, DWORD length,
                            DocLinkReplaceState* state);

// ---- Held records -------------------------------------------------------------

// Appends a record to the held records (a zero pad byte after an odd
// length); the first held record's signature becomes the first held
// signature. 263 (and a log line) when no block can be had.
STATUS HoldRecord(const BYTE* record, DWORD length, WORD signature, DocLinkReplaceState* state);
// Appends every held record to the output in order and gives the blocks
// back; clears note link known. The status of the first append that
// failed, else 0.
STATUS FlushHeldRecords(DocLinkReplaceState* state);
// Gives the held blocks back without writing them.
void DiscardHeldRecords(DocLinkReplaceState* state);

// ---- The replacement ------------------------------------------------------------

// Writes the replacement of one link into the output, as the output type
// bits and the server lists ask: nothing but the excluded link's text or
// placeholder for an excluded link (the job's excluded flag set), else the
// URL as text or hotspot, the Notes link text and the NDL reference. 0, or
// the status of the first record that could not be written (the steps stop
// there). An NDL text that cannot be stored is referenced as a broken link.
STATUS BuildLinkUrl(DocLinkReplaceState* state, const char* server, const char* file_hint,
                    const char* anchor, const NOTELINK& link);

// The built-in web template that output bit 0x20 uses when no other
// template applies.
inline constexpr char kDocLinkWebTemplate[] = "http://%server%/%db%/%view%/%note%%ext%";

// The expansion of a URL template for a link, appended to url whole:
// server_value is what "%server%" stands for (found by the caller once per
// link); a '%' that opens no placeholder is copied as it is.
void ExpandLinkTemplate(const char* url_template, const char* server_value, const NOTELINK& link,
                        const char* link_text, std::string* url);

// The notice that tells a reader that links were converted, written at the
// output's end: with new_paragraph a paragraph and its style reference and
// an empty line, the QRVAPrependDocLinkText<n> lines (or one fixed line by
// the output type) in monospace, and an empty line. The status of the
// first record that could not be written, else 0.
STATUS PrependDocLinkNotice(DocLinkReplaceState* state, bool new_paragraph);

}  // namespace qv
