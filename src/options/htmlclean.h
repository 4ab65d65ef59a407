// The HTML cleaner: HTML from memory, the text records of a rich-text item,
// a file or an XPage source is parsed by libtidy, copied into the engine's
// own small document tree, cleaned by the passes below and printed back as
// HTML or XHTML into memory, spilling to a temporary file when large.
//
// libtidy only parses: it can neither move nor insert nodes through its
// interface, so the passes and the printer work on the copy. Its reports go
// nowhere; its memory comes from the cleaner's allocator, which fails the run
// (status 257 and "Fatal error: Out of memory!") instead of ending the
// process. All cleaner state of a run lives in the import context and the
// document; the option words a driver reads are process-wide, as the
// cleaner's configuration has always been: one conversion runs at a time.
#pragma once
#include <cstddef>
#include <cstdio>

#include "platform/types.h"

namespace qv {

class LSXLsiSession;
struct RTRecordList;
struct RTRecordNode;
struct RTActionContext;

// ---------------------------------------------------------------------------
// Tag table: libtidy's tags with the model bits the passes and the printer
// test. A tag libtidy does not know is declared to it for the run (inline, or
// empty for v:imagedata and w:wrap) and gets the unknown model.

namespace html_model {
constexpr DWORD kEmpty = 0x00000001;       // no content (libtidy's empty model)
constexpr DWORD kVoid = 0x00000002;        // printed without an end tag in HTML
constexpr DWORD kBlock = 0x00000004;       // starts on its own line when indenting
constexpr DWORD kRowGroup = 0x00000008;    // thead, tbody, tfoot
constexpr DWORD kRow = 0x00000010;         // tr
constexpr DWORD kCell = 0x00000020;        // td, th
constexpr DWORD kRawText = 0x00000040;     // script, style, xmp ...: content written as it is
constexpr DWORD kEscapable = 0x00000080;   // title, textarea: text, no markup
constexpr DWORD kPre = 0x00000100;         // white space kept: pre, listing, plaintext ...
constexpr DWORD kOptionalEnd = 0x00000200; // end tag may be left out ("omit")
constexpr DWORD kTable = 0x00000400;       // table
constexpr DWORD kParagraphBlock = 0x00400000;  // p, h1-h6, ul, ol, pre, blockquote, div, align, center
constexpr DWORD kImageLike = 0x00800000;   // v:imagedata, w:wrap
}  // namespace html_model

struct HtmlTagInfo {
  const char* name;
  DWORD model;
};

// The tag of that name (ASCII case ignored, as HTML tag names are), or null.
const HtmlTagInfo* FindHtmlTag(const char* name);
// The number of tags in the table and one of them by index (for tests).
size_t HtmlTagCount();
const HtmlTagInfo& HtmlTagAt(size_t index);

// 1 when a tag of exactly that name (case-sensitive) is in the tag table.
int IsKnownHTMLTag(const char* name);

// ---------------------------------------------------------------------------
// The document tree: nodes, attributes and texts all live in the document's
// blocks, freed together with it; a removed node is only unlinked.

enum class HtmlNodeKind : BYTE {
  kRoot,
  kElement,
  kText,
  kComment,
  kDocType,
  kProcIns,
  kCData,
  kSection,
  kAsp,
  kJste,
  kPhp,
  kXmlDecl,
};

struct HtmlAttr {
  char* name;
  char* value;  // null for an attribute without a value
  HtmlAttr* next;
};

struct HtmlNode {
  HtmlNode* parent;
  HtmlNode* prev;
  HtmlNode* next;
  HtmlNode* first;
  HtmlNode* last;
  HtmlNodeKind kind;
  const HtmlTagInfo* tag;  // null for an unknown element and for other kinds
  char* name;              // elements: as parsed (lower case for HTML)
  HtmlAttr* attrs;
  char* text;              // text, comment, doctype ...: UTF-8, owned by the document
  DWORD textLength;
  DWORD model;             // the tag's model bits, the declared ones for unknown tags
  // The node's place in the text of the whole tree (the texts of its text
  // nodes one after another in document order), set by NumberHtmlTree: a
  // text node spans its own characters, any other node starts where it
  // begins and ends after its last descendant. The HTML import compares
  // these offsets to tell which text comes first.
  DWORD spanStart;
  DWORD spanEnd;
  // Two slots of the HTML import: the parsed declarations of the node's
  // style attribute, and one record attached to the node. Both go with the
  // document (see HtmlDocument::releaseSlots).
  void* declarations;
  RTRecordNode* attachedRecord;
};

struct HtmlBlock;

struct HtmlDocument {
  HtmlNode* root = nullptr;
  HtmlBlock* blocks = nullptr;  // the per-document memory
  int xml = 0;                  // parsed as XML
  DWORD errors = 0;             // libtidy's counts of this run
  DWORD warnings = 0;
  // Set by the HTML import once it fills a node's declarations slot, which
  // holds memory of the import's own: FreeHtmlDocument calls it first, with
  // slotNodes, the import's list of the nodes it filled.
  void (*releaseSlots)(HtmlDocument* doc) = nullptr;
  void* slotNodes = nullptr;
};

HtmlDocument* NewHtmlDocument();
void FreeHtmlDocument(HtmlDocument* doc);
// Memory in the document's blocks (never null: a failure throws
// std::bad_alloc, which the drivers turn into status 257).
void* HtmlDocAlloc(HtmlDocument* doc, size_t size);
char* HtmlDocString(HtmlDocument* doc, const char* text, size_t length);
HtmlNode* NewHtmlNode(HtmlDocument* doc, HtmlNodeKind kind, const char* name);
void AppendHtmlChild(HtmlNode* parent, HtmlNode* child);
// The child becomes the parent's first child.
void PrependHtmlChild(HtmlNode* parent, HtmlNode* child);
void UnlinkHtmlNode(HtmlNode* node);
// The node's children take its place among its siblings; the node is
// unlinked. Returns its first child, or its next sibling when it had none.
HtmlNode* UnwrapHtmlNode(HtmlNode* node);
// The first attribute of that name (ASCII case ignored), or null.
HtmlAttr* FindHtmlAttr(const HtmlNode* node, const char* name);
void SetHtmlAttr(HtmlDocument* doc, HtmlNode* node, const char* name, const char* value);
void RemoveHtmlAttr(HtmlNode* node, HtmlAttr* attr);
bool HtmlNodeIs(const HtmlNode* node, const char* name);  // an element of that name
HtmlNode* FindHtmlElement(HtmlNode* from, const char* name);  // depth first, or null
// The next node of a depth-first walk from node that stays under top.
HtmlNode* NextHtmlNode(HtmlNode* node, const HtmlNode* top, bool into_children = true);
// Sets every node's span (spanStart, spanEnd) in one walk of the tree. The
// drivers number the tree they leave; whoever adds text nodes afterwards
// numbers it again.
void NumberHtmlTree(HtmlDocument* doc);

// ---------------------------------------------------------------------------
// The cleaner's fields of the HTML import context. The import adds its own.

struct HTMLImportContext {
  LSXLsiSession* session = nullptr;
  HtmlDocument* document = nullptr;  // the parsed tree, owned: FreeHtmlDocument
  NOTEHANDLE note = NULLHANDLE;      // the note the import writes into (0 = none)
  const char* optionText = nullptr;  // the import's options
  char* passthruStart = nullptr;     // the markers of MarkPassthruHTML= while the marked
                                     // text is rewritten; null otherwise
  char* passthruEnd = nullptr;
  char* doclinkText = nullptr;       // tracked, null = the default text; lives until
                                     // ReleaseHtmlImportContext
  HtmlNode* currentNode = nullptr;
  const char* linkFontSpec = "";
  // Written by the rewrite pass.
  float pixelMultiplier = 0;
  float emMultiplier = 0;
  float inchesPerPoint = 0;
  float inchesPerCentimetre = 0;
  float inchesPerMillimetre = 0;
  DWORD suppressBlackBackground = 0;
  WORD documentCharset = 0;
  DWORD result = 0;
};

// Frees what the cleaner put into the context (the document, the link text)
// and clears those fields.
void ReleaseHtmlImportContext(HTMLImportContext* ctx);

// ---------------------------------------------------------------------------
// Option words and encodings.

enum HtmlEncoding : int {
  kHtmlEncRaw = 0,
  kHtmlEncAscii = 1,
  kHtmlEncLatin1 = 2,
  kHtmlEncUtf8 = 3,
  kHtmlEncIso2022 = 4,
  kHtmlEncMac = 5,
};

// The encoding a "CharEncoding=" or "Charset=" value names (prefixes without
// case: raw, ascii/us-ascii, iso-8859-1/iso88591/latin1/windows-1252,
// utf8/utf-8, iso2022, mac), or -1.
int HtmlEncodingFromName(const char* name);

// The words of the option string, as the drivers last read them (process-wide:
// words not reset by a driver stay set from an earlier call).
struct HtmlCleanerOptions {
  int indent = 0;
  int inputXml = 0;
  int outputXhtml = 0;
  int hideEndTags = 0;  // "omit"
  int upperTags = 0;
  int clean = 0;
  int numericEntities = 0;
  int markup = 1;       // "errors" turns it off
  int quiet = 1;
  int slides = 0;
  int raw = 0;
  int encoding = kHtmlEncUtf8;
  int wrap = 68;
  int indentSpaces = 2;
  int tabSize = 4;
};
extern HtmlCleanerOptions CleanerOptions;

// Largest input a driver takes (bytes of the source); larger input is
// refused with 257 before parsing.
constexpr size_t kHtmlInputLimit = 64u << 20;
// Deepest element nesting a driver takes (start tags less end tags).
constexpr int kHtmlNestingLimit = 1000;
// Most attributes one element may have (libtidy's duplicate check takes
// time by their square).
constexpr int kHtmlAttributeLimit = 1000;
// Memory libtidy may use for one run: a base and so much for each byte of
// the input (real pages take at most some 40 bytes a byte), never more than
// the limit. libtidy loops on some malformed markup, taking memory without
// end (a definition list right in a table row before the table's end,
// "<tr><dl></table>"); the bound by the input's size ends such a run soon,
// with the fatal error a lack of memory gives.
constexpr size_t kHtmlParseMemoryLimit = 1536u << 20;
constexpr size_t kHtmlParseMemoryBase = 16u << 20;
constexpr size_t kHtmlParseMemoryPerByte = 256;

// ---------------------------------------------------------------------------
// The input stream.

struct HTMLInputStream {
  int isoState = 0;
  int pushedBack = 0;
  int nbspFlag = 0;       // the last blank came from a non-breaking space
  int pushedChar = 0;
  int pendingTabs = 0;
  int lastColumn = 0;
  int column = 1;
  int line = 1;
  int encoding = kHtmlEncUtf8;
  FILE* file = nullptr;
  const BYTE* data = nullptr;
  DWORD size = 0;
  DWORD position = 0;
  RTRecordList* records = nullptr;  // rich-text source
  RTRecordList* records2 = nullptr;
  RTRecordNode* node = nullptr;     // the record being read
  const BYTE* cursor = nullptr;     // inside it, null when unset
  const BYTE* cursorEnd = nullptr;
  int ended = 0;
  int pendingByte = -1;  // a byte read ahead that starts the next character
};

// The next character (a Unicode code point, or a byte for raw and ISO-2022
// input) or -1 at the end.
int ReadHTMLChar(HTMLInputStream* in);
// Pushes one character back; a line feed also takes the line count back.
void UngetHTMLChar(int c, HTMLInputStream* in);

// ---------------------------------------------------------------------------
// The output sink.

struct HTMLOutputBuffer {
  int encoding = kHtmlEncUtf8;
  int isoState = 0;
  FILE* file = nullptr;  // set once spilled
  char* buffer = nullptr;
  DWORD capacity = 0;
  DWORD used = 0;
  char spillName[256] = {};
  char spillPath[1024] = {};
  const char* tempDirectory = nullptr;  // null: the engine's temporary directory
  STATUS status = 0;                    // 257 once output could not be kept
  void* converter = nullptr;            // ICU converter of ISO-2022 and Mac output
};

// The record with no file, the buffer, the capacity and used 0; null when
// any argument is missing. The caller sets the encoding.
HTMLOutputBuffer* InitHTMLOutputBuffer(HTMLOutputBuffer* out, char* buffer, DWORD capacity);
// Encodes one character for the output encoding (a character the encoding
// cannot hold is written as a numeric reference).
void WriteHTMLChar(unsigned int c, HTMLOutputBuffer* out);
// Appends one byte; a full buffer spills to a new file "$MIME_PART" or
// "$MIME_PART_1" ... "$MIME_PART_1999" in the temporary directory (created
// exclusively, mode 0600). When no name is free, status becomes 257 and
// nothing more is kept.
void PutHTMLOutputByte(BYTE b, HTMLOutputBuffer* out);
// Flushes and closes a spill file (the name stays in the buffer) and frees
// the converter. Returns the record's status.
STATUS CloseHTMLOutputBuffer(HTMLOutputBuffer* out);

// ---------------------------------------------------------------------------
// Drivers. Each returns 0, 259 (no input), 263 (link text copy failed), 257
// (refused or failed input: too large, too deep, out of memory) or 14409
// (tables nested too deep). On 0 the context holds the document.

STATUS CleanHTMLText(const char* html, DWORD length, const char* options, void* unused,
                     HTMLImportContext* ctx, RTActionContext* action);
STATUS CleanRichTextHTML(RTRecordList* list, RTRecordList* list2, const char* options,
                         HTMLImportContext* ctx);
STATUS CleanHTMLFile(const char* path, const char* options, HTMLImportContext* ctx);
STATUS ParseXPageSource(const char* source, DWORD length, const char* options,
                        HTMLImportContext* ctx);

// Tree questions.
int HasRemoteImages(const HtmlNode* node);
int TableNestingExceeds(const HtmlNode* nodes, int limit, int depth);
int GetMetaCharset(const HtmlDocument* doc, char* out);  // out holds 33 bytes

// The passes.
void UnwrapRowGroups(HtmlNode* node);
void TrimCellBreaks(HtmlNode* node);
void ClampRowSpans(HtmlDocument* doc, HtmlNode* node);
void StripFormElements(HtmlNode* node);

// ---------------------------------------------------------------------------
// The printer: the document as HTML or XHTML (CleanerOptions.outputXhtml)
// through WriteHTMLChar. PrintHtmlNode prints one node and everything under
// it; PrintHtmlDocument every top-level node (after the doctype of the
// output form), with after_body_start (may be null) written as it stands
// after the body's start tag.
void PrintHtmlNode(const HtmlDocument* doc, const HtmlNode* node, HTMLOutputBuffer* out);
void PrintHtmlDocument(const HtmlDocument* doc, HTMLOutputBuffer* out,
                       const char* after_body_start = nullptr);

// ---------------------------------------------------------------------------
// The rewrite pass.

struct InlineImage {
  const BYTE* data = nullptr;
  DWORD size = 0;
  WORD type = 0;  // 2 JPEG, 4 PNG, else GIF
  const char* contentId = nullptr;
  const char* fileName = nullptr;  // a file's name: its own extension names the file
  // The name of a picture without a file name (its stored name, or its
  // Content-ID made a safe name); null: its Content-ID.
  const char* secondName = nullptr;
  // The extension of the picture's type (".svg", ".tif" ...); null: the
  // one `type` gives.
  const char* extension = nullptr;
  // A file of the directory that holds the picture's bytes already (written
  // as the message's inline file): references name it and the picture is
  // not written again; null: the picture is written.
  const char* writtenFile = nullptr;
  InlineImage* next = nullptr;
};

// Prepares the context's unit factors and character set and rewrites every
// cid: reference under the document root (action code 6; the action's data
// is the target directory, its option slot the inline image list). Returns
// 2 when libtidy counted errors in this run, else 1 for warnings, else the
// context's result.
DWORD PostProcessHTML(const char* options, RTActionContext* action, HTMLImportContext* ctx);
// The page of a MIME body written beside its pictures: every picture of the
// list that has a Content-ID is written into the directory (each a new file
// under the first free name, never through an existing file or link), and
// every cid: reference of the document that names one of them names its
// file; a reference naming no picture stays. ERR_QV_IO with a log line when
// a picture cannot be written, so that the caller's page fails whole.
STATUS WriteAllPictures(HtmlDocument* doc, const char* dir, const InlineImage* list);
void RecurseAlter(RTActionContext* action, HTMLImportContext* ctx, HtmlNode* nodes, int depth);

}  // namespace qv
