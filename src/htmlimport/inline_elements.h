// Element actions of the body walk that work inside a paragraph instead of
// starting one: line breaks, font elements, the body's page colour, the
// passthrough and tab markers the system's own renderer writes for a round
// trip, title popups of abbr and acronym, horizontal rules, definition-list
// breaks and the end of a link.
//
// Every action takes the walk's action context, the import and the
// element's node, queues its records into the import's queue (through the
// emitter while the queue is the action's sink) and keeps its last status
// in stepStatus; none stops the walk. An action that converts the
// element's content itself sets skipChildren.
#pragma once
#include "htmlimport/import_context.h"

namespace qv {

struct RTActionContext;

// The text header runs of the import copy: the target item's default text
// header, else the import's own.
BYTE* ImportTextHeader(RTActionContext* action, HTMLImport* import);
// Keeps a step's status in stepStatus (a failure only) and the first
// out-of-memory status as the walk's failure.
void NoteImportStep(HTMLImport* import, STATUS status);
// Queues one record through the emitter when the queue is the action's
// sink, else straight into the queue.
STATUS QueueImportRecord(RTActionContext* action, HTMLImport* import, const void* record,
                         WORD signature, DWORD length);

// Queued text of a paragraph above which a line break ends the paragraph
// instead (each run counts its length plus 20).
constexpr DWORD kLineBreakParagraphBytes = 16000;

// br: a forced paragraph past kLineBreakParagraphBytes queued bytes, nothing
// or an empty run at the three soft ends (the last child of a div, or of a
// span that is the last child of its div parent; before a paragraph-breaking
// block), else a one-character NUL run.
void ConvertLineBreak(RTActionContext* action, HTMLImport* import, HtmlNode* node);
// dl, before and after its children: a one-character NUL run.
void ConvertDefinitionListBreak(RTActionContext* action, HTMLImport* import, HtmlNode* node);
// hr: an empty run, the horizontal-rule record and an empty run; an hr whose
// class begins "RTSection" (a section's rule) is passed over.
void ConvertHorizontalRule(RTActionContext* action, HTMLImport* import, HtmlNode* node);

// font, before its children: the font of the enclosing level, then face,
// size and color of the element; the font goes onto the font stack.
void ConvertFontStart(RTActionContext* action, HTMLImport* import, HtmlNode* node);
// font, after its children: the enclosing level's font again and the colour
// of the nearest enclosing font element that gives one.
void ConvertFontEnd(RTActionContext* action, HTMLImport* import, HtmlNode* node);

// body: leaves the head; a bgcolor (not "transparent") that parses becomes
// the note's "$PaperColorEx" and "$PaperColor" items.
void ConvertBodyElement(RTActionContext* action, HTMLImport* import, HtmlNode* node);

// span of class "NotesPassthruHTML": the passthrough begin record; its end
// queues the passthrough end unless an enclosing passthrough span is still
// open.
void ConvertPassthroughStart(RTActionContext* action, HTMLImport* import, HtmlNode* node);
void ConvertPassthroughEnd(RTActionContext* action, HTMLImport* import, HtmlNode* node);

// kbd of class "NotesTab" under SupportRoundtrip=: the marker and the
// directly following NotesTab kbd siblings become one run of tabs. Returns
// the last sibling counted (the walk goes on after it), the node itself
// when it is no marker.
HtmlNode* ConvertTabMarker(RTActionContext* action, HTMLImport* import, HtmlNode* node);

// abbr and acronym with a title: a popup hotspot showing the title, left
// open for the children (its visible text); the end closes it. 1 when a
// popup was opened (the end must close it), else 0.
int ConvertTitlePopup(RTActionContext* action, HTMLImport* import, HtmlNode* node);
void ConvertTitlePopupEnd(RTActionContext* action, HTMLImport* import, HtmlNode* node);

// a, before its children: a named anchor, a link to a place in this
// document (opened around the children, which become its text), a
// document link (with document links resolved), a file
// hotspot for an attachment of the note, or an open URL link whose text
// the children become. 0, 263 when memory runs out, or a failing link
// builder's status (the children then stay plain text).
STATUS ConvertHTMLLink(RTActionContext* action, HTMLImport* import, HtmlNode* node);
// A named place: its anchor record (0xFFCB, the name as it stands; a name
// too long for the record gives none, logged) and an empty run.
void QueueNamedAnchor(RTActionContext* action, HTMLImport* import, const char* name);
// The attachment forms of an a element's href (server attachment address;
// with AutoAttachFiles=, an attachment path) naming a file attached to the
// note whose universal id note_unid gives: the file hotspot, left open for
// the element's end, and the file's drawn icon. False (nothing queued) when
// the href names no attachment of the note; *status is the step's status
// otherwise.
bool ConvertAttachmentLink(RTActionContext* action, HTMLImport* import, HtmlNode* node,
                           const char* href, const char* title, const char* note_unid,
                           STATUS* status);
// The font text of a URL link from the element's CSS into out (size
// bytes, cut to fit): colour (at most kLinkColorLength characters, else
// "Blue"), decoration, "%dpt" size, style and weight words. The colour
// alone goes into fontColorText. Returns the length written.
DWORD ComposeLinkFont(RTActionContext* action, HTMLImport* import, HtmlNode* node, char* out,
                      DWORD size);

// a, after its children: an open link hotspot is closed and followed by an
// empty run; the font colour text and suppressText are cleared.
void ConvertLinkEnd(RTActionContext* action, HTMLImport* import, HtmlNode* node);

}  // namespace qv
