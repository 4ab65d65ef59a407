// The document frame: what the outermost render writes between the
// paragraph style sheet and the first record (global style, style-sheet and
// script links, the page script, the script header of the interactive
// tables and sections, the end of the head and the body start tag), the
// page's paper colour, its background image, and the copier of pass-through
// HTML runs.
//
// A fragment render (the default; any other Generation= value turns it off)
// writes only the body part: the body start tag, or the division named by
// AjaxID=. The exit of the render closes what the frame opened.
#pragma once
#include <string>
#include "platform/types.h"
#include "session/xmlprops.h"

namespace qv {

class LSXLsiSession;
class VexilRTItem;

// The kinds of interactive construct the document holds, found by the style
// sheet's pre-scan; each one selects its script in the header.
struct DocumentConstructs {
  int tabbed_tables = 0;
  int click_tables = 0;
  int caption_tables = 0;
  int sections = 0;
};

// The constructs of the render, as the style sheet's pre-scan left them in
// the context.
DocumentConstructs ConstructsOf(const XMLProperties* props);

// Writes the frame at the end of the output text (markup kinds, outermost
// call): the render's default font set on the item, then, unless the
// render is a fragment, OpeningGlobalStyle=, the links and scripts,
// Onload=, the script header and "</head>" (unless HeadTag= holds its own
// head), then the body start tag in its form (none with WrapMailFields=)
// and, for an EPUB page, the top anchor and the start of the division that
// holds the page's content (the document's finish ends it before the
// body). Writes are bounded by the buffer
// (a write that does not fit leaves 263 in output_status).
void WriteDocumentFrame(XMLProperties* props);

// Writes the style and script header of the interactive constructs at the
// end of the output text: the tab style and switchTab, expandCollapseSection,
// clickTblForward, switchCaption and the form-field mode scripts, each when
// the document holds the construct and its option is on (a given
// ...CSSHeader= value replaces the built-in text), inside one script
// element. Before writing, the unused part of the buffer behind the cursor
// is cleared up to 212 bytes before the buffer's end.
void WriteCssJsHeader(XMLProperties* props, const DocumentConstructs& constructs);

// The memo header of WrapMailFields=, written by the item writers' layer,
// which installs its writer before main runs in every program that links
// the memo header. The generator writes the head start ("<head>" and the
// title: the renderer's style block, links and "</head>" follow); the frame
// writes the block right after the body start tag. Both write at output
// (capacity bytes, NUL included) and return the length written: the whole
// piece, or 0 and nothing when it does not fit.
enum class MemoHeaderPart { kHeadStart, kBlock };
// The markup of the page the block goes into: the tail of an empty element
// (" /" in XHTML, else empty), the no-break space ("&nbsp;", or "&#160;"
// with UseXMLEntities=), and whether characters beyond ASCII are written
// as character references (any page not written in UTF-8 as it stands).
struct MemoHeaderMarkup {
  const char* empty_tail = "";
  const char* nbsp = "&nbsp;";
  bool ascii = false;
};
using MemoHeaderWriter = DWORD (*)(VexilRTItem* item, const char* base_path, char* output,
                                   DWORD capacity, MemoHeaderPart part,
                                   const MemoHeaderMarkup& markup);
MemoHeaderWriter& MemoHeaderHook();

// Whether the render writes the memo header: WrapMailFields= on, a writer
// installed, markup output and an item whose note holds the memo. Without
// one the frame leaves the body start tag out, as the option always did.
bool MemoHeaderWanted(const XMLProperties* props);

// Writes the piece at the end of the output text through the installed
// writer, with the room the buffer has left; false (263 in output_status)
// when it does not fit, false and nothing without MemoHeaderWanted. The
// head start is left out (true) where the frame writes no head: in a
// fragment, or when HeadTag= holds its own head.
bool WriteMemoHeaderPart(XMLProperties* props, MemoHeaderPart part);

// The body start tag was written as a division (AjaxID=): the exit closes
// it after everything else the render left open.
constexpr const char* kAjaxDivisionClose = "</div>";

// The paper colour of a note: $PaperColorEx's colour record, else the
// palette entry of $PaperColor (not 1, below 240). GetPaperColorRgb packs it
// red + green * 256 + blue * 65536 and gives 0xFFFFFF when neither item
// gives a colour; GetPaperColorHex writes "#rrggbb" (out holds at least 8
// bytes) and "#ffffff" when none. A zero note handle gives white.
DWORD GetPaperColorRgb(NOTEHANDLE note);
void GetPaperColorHex(NOTEHANDLE note, char* out);

// The background image of the page: 1 with its URL in the session's
// message buffer (raw: the caller escapes it for its markup), else 0. The
// first of the note's $BackgroundBody, $BackgroundR5 and $Background items,
// else $BackgroundR5 or $Background of the note other_note_id of its
// database, gives the picture: the first graphic (or old bitmap) of the
// item. A shared image resource gives its name (none for a formula name);
// a GIF, JPEG or PNG, or an old bitmap converted to GIF, gives
// "data:image/<format>;base64,..." (at most 48,000 base64 characters). In a
// MIME generation (props->mime_part_mode) with the note's own picture the
// URL is "cid:_background_image", and the note gets the text item
// $$BackgroundUsed, "image/<format>;" and the base64 text in LF lines (at
// most 64,381 characters), which the MIME writer attaches under that name.
// Everything else (no item or picture, a URL reference, another image
// type, a picture past its limit, a failed item write) gives 0 quietly,
// with a log line where a picture was there but not taken.
int RenderBodyBackground(LSXLsiSession* session, NOTEHANDLE note, NOTEID other_note_id,
                         XMLProperties* props);

// Copies the pass-through HTML run that begins at current_node (record
// 0xFFCC) into the output as it stands: the bytes of its text records and
// the values of its computed-text hotspots (a NUL between two letters or
// digits becomes a blank, another one a line end with AddNewlines=), CR LF
// for its paragraph breaks when NewlineOnParagraph= is in force. Leaves
// current_node on the run's end record 0xFFCD, or behind the run's last
// record when no end record follows; clears break_suppressed. Returns 0.
// In an EPUB page (which is XML) the run's text is instead gathered and
// written by WritePassthruXhtml.
STATUS CopyPassthruHtml(XMLProperties* props, WORD nested_datatype);

// The gathered LMBCS text of a pass-through run, in an EPUB page: parsed
// and printed by the HTML cleaner as XHTML (numeric character references,
// the head's style and link elements and the body's content), made safe
// (nothing that runs script); text the cleaner refuses is written escaped,
// with a log line.
void WritePassthruXhtml(XMLProperties* props, const std::string& lmbcs);

}  // namespace qv
