// The doclink replacer's output: the new body of a note, written into a
// chain of segments, and the builders of the records the replacer makes.
//
// The replacer never edits an item in place. Every record it keeps is
// copied (AppendRecordBytes) and every record it makes is composed (the
// builders below) in stored form behind the cursor of the current segment,
// padded to an even length. A segment holds the item's type word and at
// most kBodySegmentCapacity bytes; a record that does not fit behind the
// cursor starts the next segment, so records are never split and a long
// body becomes several items of the same name. When every item of the body
// has been walked, WriteBodySegments makes each segment one item of the
// body's name in place of the old ones.
//
// Contract of every operation: 0, or 263 (kStatusOutOfMemory) when memory
// cannot be had or a record cannot fit a segment (nothing of that record
// is written); WriteBodySegments passes the platform's status on. Segment
// records and the builders' scratch buffers come from the job context's
// task pool and go back to it. The state's job context is never null.
#pragma once
#include "platform/types.h"
#include "server/doclink_types.h"

namespace qv {

// ---- Segments ----------------------------------------------------------------

// Starts a segment and makes it the current one: the first of the chain, or
// (after finishing the current one, or the chain's last when there is no
// current one) the next behind it. Its memory holds the type word 1
// (composite) and the cursor stands behind it.
STATUS CreateBodyItemQV(DocLinkReplaceState* state);

// Finishes the current segment: its block and used length are set and its
// memory unlocked. Nothing happens without a current locked segment.
// Returns 0.
STATUS CloseBodySegment(DocLinkReplaceState* state);

// Copies one stored record of length bytes (header included) into the
// current segment, followed by a zero byte when the length is odd; a record
// that does not fit behind the cursor starts a new segment. A record that
// cannot fit even an empty segment is refused (263, a log line above debug
// level 1).
STATUS AppendRecordBytes(const void* record, DWORD length, DocLinkReplaceState* state);

// Replaces every item named item_name of the state's note by the segments,
// one item per segment in chain order (the current segment is finished
// first). The old items stay until every segment is appended: when an
// append fails, the items appended so far are deleted again, the old ones
// are left as they were and the failing status is returned, so the note in
// memory is what it was. After a success the segments' memory belongs to
// the note and the chain is empty. 263 when a segment of the chain was
// never finished (its memory could not be had); nothing is changed then.
STATUS WriteBodySegments(DocLinkReplaceState* state, const char* item_name);

// Keeps status as the state's output status when it is the first failure
// of the rewrite (a record that was not written: AppendRecordBytes notes
// its own); returns status.
STATUS NoteOutputFailure(DocLinkReplaceState* state, STATUS status);

// Frees every segment still in the chain (its memory and its record) and
// empties the chain. Called on every way out of a note's rewrite. Returns 0.
STATUS FreeBodySegments(DocLinkReplaceState* state);

// ---- Record builders ----------------------------------------------------------

// Link kinds of the icons and hotspots: an NDL file link (no icon), a
// database, a view and a document link.
constexpr WORD kLinkKindNdlFile = 0;
constexpr WORD kLinkKindDatabase = 1;
constexpr WORD kLinkKindView = 2;
constexpr WORD kLinkKindDocument = 3;

// Image type of the link icons' image header: GIF.
constexpr WORD kLinkIconImageGif = 1;

// Font ids of the text records the replacer writes (face, attributes,
// colour, point size): plain text in face 1 at 10 points, link-style text
// underlined in blue, monospace text in face 4.
constexpr BYTE kReplacerTextFace = 1;
constexpr BYTE kReplacerMonospaceFace = 4;
constexpr BYTE kReplacerLinkAttributes = 0x04;  // underline
constexpr BYTE kReplacerLinkColour = 4;         // blue
constexpr BYTE kReplacerPointSize = 10;

// One text record holding text (length bytes, no zero) followed by
// line_breaks zero bytes (a zero in a text run is a line break). With
// monospace the face is 4 and the rest plain (monospace wins over link
// style); with link_style underlined and blue.
STATUS AppendTextRecord(const char* text, DWORD length, DocLinkReplaceState* state,
                        WORD line_breaks, bool link_style, bool monospace);
// The same for a zero-terminated text (null: empty).
STATUS AppendTextRecord(const char* text, DocLinkReplaceState* state, WORD line_breaks,
                        bool link_style, bool monospace);

// With new_paragraph a paragraph record, then always a paragraph-style
// reference to style_id.
STATUS AppendParagraphRecords(DocLinkReplaceState* state, WORD style_id, bool new_paragraph);

// A URL hotspot around link_text (zero-terminated; null or empty for none):
// an empty text record, the hotspot begin (V4, type 11, URL flags) carrying
// the URL, the link text in link style, the link icon of link_kind when
// there is no link text, a URL and a kind other than kLinkKindNdlFile, the
// hotspot end and an empty text record. The hotspot record is composed in
// a buffer sized to the URL: one whose record does not fit a segment is
// refused with 263 before anything is written.
STATUS AppendURLHotspot(const char* link_text, const char* url, DocLinkReplaceState* state,
                        WORD link_kind);

// A graphic of the built-in 12 x 14 GIF icon of link_kind (database, view,
// any other kind the document icon): the graphic record, the image header
// (of image_type, stating the icon's decoded size), one image segment and
// the alternate text "Notes dblink", "Notes viewlink" or "Notes doclink",
// which always stands in place of caption.
STATUS AppendLinkIconGraphic(DocLinkReplaceState* state, WORD image_type, const char* caption,
                             WORD link_kind);

}  // namespace qv
