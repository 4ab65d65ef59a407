// HTML made into rich text: the three entry points (HTML text in memory, an
// HTML file, HTML held as the text of rich-text records), the conversion of
// one cleaned document (its head, its body, the queue written into the
// item), the body walk and the text runs.
//
// An import runs inside one chunk action: the entry point builds an
// HTMLImport, registers its queue as the action's emit sink while the tree
// is converted, and writes the queued records through the emitter at the
// action's place once the walk is done. Nothing of the import outlives the
// call, except a context the caller hands in (ImportHTMLFromText).
#pragma once
#include "htmlimport/import_context.h"

namespace qv {

struct RTActionContext;

// Modes of ImportHTMLFromText.
constexpr int kImportFull = 0;       // clean and convert
constexpr int kImportCleanOnly = 1;  // clean into the given context, then release the tree
constexpr int kImportConverted = 2;  // convert the tree the given context holds

// Own error code of the chunk when the source could not be read.
constexpr WORD kCodeHtmlSourceUnreadable = 20029;
// The status of an import that had to convert the whole page and met
// elements it cannot convert yet (the action's wholeImportOnly): nothing is
// written. The same number as a page whose tables nest too deeply.
constexpr STATUS kImportPassedOver = 14409;

// Imports HTML text (length 0: up to its NUL). context may be null (a new
// one is made and freed); mode as above, any other mode only releases the
// given context's texts and style rules (0). Returns 0 or a status: 259 no
// text, 263 no memory, 257 the cleaner counted errors or failed, 1028 mode
// 2 with a context that holds no cleaned document, or the status of the
// first record the item refused.
STATUS ImportHTMLFromText(const char* text, DWORD length, const char* options,
                          RTActionContext* action, HTMLImport* context, int mode);
// Imports an HTML file; the file's folder becomes the base path.
STATUS ImportHTMLFromFile(const char* path, const char* options, RTActionContext* action);
// Imports the HTML that the text records of source (and second, may be
// null) hold.
STATUS ImportHTMLFromRichText(RTRecordList* source, RTRecordList* second, const char* options,
                              RTActionContext* action);

// The kinds of source; the options each import reads differ.
enum class HtmlSource { kText, kFile, kRichText };

// Reads the import options of a source kind into a new context: sizes and
// fonts (the target item's default text font among them), heading fonts,
// resources (a DBResource= database opened), round-trip flags, editor mode
// and the switches. 0, or 263 when a copy cannot be had. What it opened
// and copied is given back by ReleaseHTMLImport.
STATUS ReadHTMLImportOptions(RTActionContext* action, HTMLImport* import, const char* options,
                             HtmlSource source);
// The base path of a file import: the file's folder with its separator (up
// to its last backslash, else its last slash; unchanged without either),
// at most 511 characters.
void SetBasePathnameFromFile(HTMLImport* import, const char* path);
// Gives back what an import holds (tree, texts, resource database, style
// rules, queue) and the context itself when free_context is set; the
// context's queue is no longer the action's emit sink.
void ReleaseHTMLImport(RTActionContext* action, HTMLImport* import, bool free_context);

// Converts the cleaned document of the context into records of the action's
// item: options, character set, head pass, body walk, the queue written
// out, the tree released. 2 when the cleaner counted errors, else 1 for
// warnings, else the conversion's status (a failed write or no memory wins
// over the last step's status).
STATUS ConvertHTMLDocument(const char* default_options, RTActionContext* action,
                           HTMLImport* import);
// The head pass over node and its following siblings: style sheets, the
// title item, meta items.
void ProcessHTMLHead(RTActionContext* action, HTMLImport* import, HtmlNode* node, int depth);
// The body walk over node and its following siblings.
void ConvertHTMLBody(RTActionContext* action, HTMLImport* import, HtmlNode* node, int depth);

// One text node as text runs in the import's queue, in the font the
// enclosing elements and the style rules give it. 0, or the status of the
// last queue operation.
STATUS ConvertHTMLText(RTActionContext* action, HTMLImport* import, HtmlNode* node);
// length bytes of UTF-8 (node text) translated into LMBCS: at most size
// bytes in out, ending on a whole character; 0 when the text does not
// translate (the caller then takes it as it stands).
DWORD Utf8ToLmbcs(const char* text, DWORD length, char* out, DWORD size);
// The point size of HTML font size number (sign '+' or '-' relative to the
// level of current_points, else absolute).
BYTE HTMLSizeToPoints(const HTMLImport* import, int number, char sign, BYTE current_points);

// The kinds of element the body walk counts in pendingCounts: their number
// and the element name of each.
int ImportPendingKindCount();
const char* ImportPendingKindName(int kind);

}  // namespace qv
