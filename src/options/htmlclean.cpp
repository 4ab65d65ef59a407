// The cleaner's four drivers: the option words, the character encoding, the
// input source, the parse, the driver's own steps and the passes.
#include <cstdio>
#include <cstring>
#include <strings.h>

#include "LSXLsiSession.h"
#include "core/errhook.h"
#include "core/optstring.h"
#include "core/tracked.h"
#include "options/htmlclean_internal.h"
#include "options/passthru_text.h"
#include "options/mime_charset_hint.h"
#include "platform/env.h"
#include "platform/nsf.h"
#include "platform/task.h"

namespace qv {

// Turns HTML from memory, rich-text records, a file or XPage source into a document tree held by
// the import context. Each driver first reads its option string into this shared object, then
// describes its source in an HTMLInputStream and hands it to ParseStream, which checks limits and
// stores the tree. The rich-text and file drivers go on to check the tree, run passes that reshape
// it and number it again. As the settings are global, they must be read before the parse and a
// later run overwrites them.
HtmlCleanerOptions CleanerOptions;

namespace {

constexpr STATUS kNoInput = 259;
constexpr STATUS kFailed = 257;
constexpr STATUS kOutOfMemory = 263;
constexpr STATUS kTablesTooDeep = 14409;
constexpr int kTableNestingLimit = 9;

// A null option string has no words, so the drivers accept one and run on the defaults.
bool HasWord(const char* options, const char* word) {
  return options != nullptr && FindWholeWord(options, word) != nullptr;
}

// The words of the option string. The XPage driver reads only those from
// "numeric" on.
void ReadOptionWords(const char* options, bool xpage) {
  HtmlCleanerOptions& o = CleanerOptions;
  o.markup = 1;
  o.clean = 0;
  o.upperTags = 0;
  o.hideEndTags = 0;
  o.outputXhtml = 0;
  o.inputXml = 0;
  // ParseXPageSource sets inputXml, outputXhtml and indent itself after this call; upperTags,
  // hideEndTags and clean stay 0 for it.
  if (!xpage) {
    if (HasWord(options, "indent")) o.indent = 1;
    if (HasWord(options, "xml")) o.inputXml = 1;
    if (HasWord(options, "asxml") || HasWord(options, "asxhtml")) o.outputXhtml = 1;
    if (HasWord(options, "omit")) o.hideEndTags = 1;
    if (HasWord(options, "upper")) o.upperTags = 1;
    if (HasWord(options, "clean")) o.clean = 1;
  }
  if (HasWord(options, "numeric")) o.numericEntities = 1;
  // This word works in reverse: it turns the markup flag off, which is on by default.
  if (HasWord(options, "errors")) o.markup = 0;
  if (HasWord(options, "quiet")) o.quiet = 1;
  if (HasWord(options, "slides")) o.slides = 1;
  if (HasWord(options, "raw")) o.raw = 1;
}

void ReadWrap(const char* options) {
  char value[kOptionValueBufferSize];
  // A missing or empty value leaves the wrap setting as it was.
  if (options != nullptr && GetOptionValue(options, "Wrap=", value) != 0 && value[0] != '\0') {
    // Text that is no number gives 0, and negative values are raised to 0, so "Wrap=abc" and
    // "Wrap=-5" both end as 0.
    CleanerOptions.wrap = static_cast<int>(std::strtol(value, nullptr, 10));
    if (CleanerOptions.wrap < 0) CleanerOptions.wrap = 0;
  }
}

// "CharEncoding=" (and for CleanHTMLText "Charset=" or the MIME hint).
void ReadEncoding(const char* options, bool text_driver) {
  char value[kOptionValueBufferSize];
  // Only the text driver starts from a fixed encoding; for the others the current setting stands
  // unless "CharEncoding=" names a known one.
  if (text_driver) CleanerOptions.encoding = kHtmlEncUtf8;
  if (options != nullptr && GetOptionValue(options, "CharEncoding=", value) != 0) {
    const int e = HtmlEncodingFromName(value);
    // An unknown name changes nothing, yet the search still ends here: "Charset=" and the MIME
    // hint are not consulted once "CharEncoding=" is present.
    if (e >= 0) CleanerOptions.encoding = e;
    return;
  }
  if (!text_driver) return;
  int found = options != nullptr ? GetOptionValue(options, "Charset=", value) : 0;
  // The hint is asked only when the options give no "Charset=".
  if (found == 0) found = GetOptionValue(MimeCharsetHint, "Charset=", value);
  if (found != 0) {
    const int e = HtmlEncodingFromName(value);
    CleanerOptions.encoding = e >= 0 ? e : kHtmlEncUtf8;
  }
}

// The link text for doclinks: NOTES.INI, else the option, else "Link".
STATUS SetDoclinkText(HTMLImportContext* ctx, const char* options) {
  char text[kOptionValueBufferSize] = {};
  // The tests run in order, so the option is read only when the environment has no text, and the
  // default applies only when both are missing.
  if (EnvGetText("QuorvantaDocLinkText", text, 257) == 0 &&
      (options == nullptr || GetOptionValue(options, "DoclinkText=", text) == 0)) {
    std::strcpy(text, "Link");
  }
  size_t n = std::strlen(text);
  // Quotes are removed only as a pair: "\"Open\"" shrinks from 6 bytes to 4, while a lone quote
  // stays. The ranges overlap, hence memmove.
  if (n >= 2 && text[0] == '"' && text[n - 1] == '"') {
    std::memmove(text, text + 1, n - 2);
    n -= 2;
    text[n] = '\0';
  }
  // Limits the text to 64 bytes without splitting a UTF-8 character. If a character covers bytes
  // 63 to 65, byte 64 is a continuation byte, so n steps back to 63, finds the lead byte and stops
  // there, keeping 63 bytes.
  if (n > 64) {
    // Cut on a character boundary.
    n = 64;
    while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
    text[n] = '\0';
  }
  // The context owns its text, so one from an earlier run is freed before it is replaced.
  if (ctx->doclinkText != nullptr) {
    QV_FREE(ctx->session, ctx->doclinkText);
    ctx->doclinkText = nullptr;
  }
  // The default is stored as a null pointer, not as a copy; an empty text counts as the default
  // too.
  if (n == 0 || std::strcmp(text, "Link") == 0) return 0;
  ctx->doclinkText = QV_STRDUP(ctx->session, text, 0);
  return ctx->doclinkText != nullptr ? 0 : kOutOfMemory;
}

// Parses the stream into the context's document: staging, the limits, the
// parse and the copy.
STATUS ParseStream(HTMLInputStream* in, HTMLImportContext* ctx, bool xml, const char* subject) {
  htmlclean::StagedInput staged;
  if (!htmlclean::StageInput(in, xml, &staged)) {
    TaskLogMessage("HTML input (%s) larger than %ld bytes refused", kFailed, subject,
                   static_cast<long>(kHtmlInputLimit));
    return kFailed;
  }
  // Depth and attribute counts come from staging, so oversized input is refused before the parser
  // builds any tree.
  if (staged.maxDepth > kHtmlNestingLimit) {
    TaskLogMessage("HTML input (%s) nested more than %d levels deep refused", kFailed, subject,
                   kHtmlNestingLimit);
    return kFailed;
  }
  if (staged.maxAttributes > kHtmlAttributeLimit) {
    TaskLogMessage("HTML input (%s) with %d attributes on one element refused (at most %d)",
                   kFailed, subject, staged.maxAttributes, kHtmlAttributeLimit);
    return kFailed;
  }
  HtmlDocument* doc = nullptr;
  const STATUS status = htmlclean::ParseStaged(staged, xml, &doc);
  if (status != 0) return status;
  // The old document is given up only after a successful parse; on every earlier return the
  // context keeps the one it had.
  FreeHtmlDocument(ctx->document);
  ctx->document = doc;
  // Gives the fresh tree its numbers. Drivers that reshape the tree afterwards have to call this
  // again.
  NumberHtmlTree(doc);
  return 0;
}

// Input without a body element, such as a fragment, is searched from the root instead.
HtmlNode* BodyOrRoot(HtmlDocument* doc) {
  HtmlNode* body = FindHtmlElement(doc->root, "body");
  return body != nullptr ? body : doc->root;
}

// Steps shared by the rich-text and file drivers after the parse: remote
// images, the table nesting limit.
STATUS CheckTree(HTMLImportContext* ctx) {
  HtmlNode* start = BodyOrRoot(ctx->document);
  // Needs a note to write to; without one the image step is skipped. The item calls' statuses are
  // not looked at, so they cannot stop the import.
  if (ctx->note != NULLHANDLE && HasRemoteImages(start)) {
    ItemSetText(ctx->note, "$DelayedImagesOK", "ok", 2);
    ItemDelete(ctx->note, "$DelayedImages", static_cast<WORD>(std::strlen("$DelayedImages")));
  }
  for (HtmlNode* n = start; n != nullptr; n = n->next) {
    if (n->first == nullptr) continue;
    // The search begins at the children, so a node that is itself a table is passed in as one
    // level already counted.
    if (TableNestingExceeds(n->first, kTableNestingLimit,
                            (n->model & html_model::kTable) != 0 ? 1 : 0)) {
      LSXLsiSession* session = ctx->session;
      char line[256];
      std::snprintf(line, sizeof line, "%s: HTML import aborted due to unsupported deeply nested tables",
                    session != nullptr ? session->displayName : kProductDisplayName);
      if (session != nullptr) {
        // The same line goes to the session, the log and the error hook. Without a session the
        // first is skipped and the product's display name stands in for the session's.
        std::snprintf(session->notesErrorText, sizeof session->notesErrorText, "%s", line);
      }
      TaskLogMessage("%s", 0, line);
      RaiseErrorText(line);
      // The refused tree is already stored in the context and stays there until it is released or
      // replaced.
      return kTablesTooDeep;
    }
  }
  return 0;
}

// MarkPassthruHTML=Yes with both markers given: the marked text of the
// records is made plain text before the cleaner reads them. The markers
// are the context's for the run and cleared after it.
STATUS MarkPassthruText(HTMLImportContext* ctx, RTRecordList* list) {
  char value[kOptionValueBufferSize];
  const char* opts = ctx->optionText;
  // Not being asked for marking is no error: the records stay untouched and the run goes on.
  if (list == nullptr || opts == nullptr || GetOptionValue(opts, "MarkPassthruHTML=", value) == 0 ||
      strcasecmp(value, "Yes") != 0)
    return 0;
  char start[kOptionValueBufferSize] = {};
  char end[kOptionValueBufferSize] = {};
  if (GetOptionValue(opts, "PassthruHTMLStart=", start) == 0 ||
      GetOptionValue(opts, "PassthruHTMLEnd=", end) == 0 || start[0] == '\0' || end[0] == '\0')
    return 0;
  ctx->passthruStart = start;
  ctx->passthruEnd = end;
  const STATUS status = PassthruHtmlText(ctx->session, list, start, end);
  // Both markers are arrays on this function's stack, so the pointers must be cleared before the
  // return, whatever the status.
  ctx->passthruStart = nullptr;
  ctx->passthruEnd = nullptr;
  return status;
}

}  // namespace

int HtmlEncodingFromName(const char* name) {
  if (name == nullptr) return -1;
  struct Prefix {
    const char* text;
    int encoding;
  } static const kPrefixes[] = {
      {"raw", kHtmlEncRaw},          {"ascii", kHtmlEncAscii},      {"us-ascii", kHtmlEncAscii},
      {"iso-8859-1", kHtmlEncLatin1}, {"iso88591", kHtmlEncLatin1}, {"latin1", kHtmlEncLatin1},
      {"windows-1252", kHtmlEncLatin1}, {"utf8", kHtmlEncUtf8},     {"utf-8", kHtmlEncUtf8},
      {"iso2022", kHtmlEncIso2022},  {"mac", kHtmlEncMac},
  };
  for (const Prefix& p : kPrefixes) {
    // Compares only as many characters as the table entry has, ignoring case, so "UTF-8" and
    // "macintosh" are both recognised. A name that matches no entry yields -1, and the caller
    // picks the fallback.
    if (strncasecmp(name, p.text, std::strlen(p.text)) == 0) return p.encoding;
  }
  return -1;
}

// Frees what the context holds, not the context itself. The pointers are cleared so that nothing
// refers to freed memory and the context can be used for another run.
void ReleaseHtmlImportContext(HTMLImportContext* ctx) {
  if (ctx == nullptr) return;
  FreeHtmlDocument(ctx->document);
  ctx->document = nullptr;
  ctx->currentNode = nullptr;
  if (ctx->doclinkText != nullptr) QV_FREE(ctx->session, ctx->doclinkText);
  ctx->doclinkText = nullptr;
}

STATUS CleanHTMLText(const char* html, DWORD length, const char* options, void* unused,
                     HTMLImportContext* ctx, RTActionContext* action) {
  if (ctx == nullptr) return kNoInput;
  ReadOptionWords(options, false);
  ReadEncoding(options, true);
  ReadWrap(options);
  // Comes before the check of html, so the doclink text is set even when there is no input to
  // parse.
  const STATUS link = SetDoclinkText(ctx, options);
  if (link != 0) return link;
  if (html == nullptr) return kNoInput;
  HTMLInputStream in;
  in.encoding = CleanerOptions.encoding;
  in.data = reinterpret_cast<const BYTE*>(html);
  // A length of 0 means the text is NUL-terminated and is measured here. The stream only points at
  // the caller's bytes, which must stay valid through the parse.
  in.size = length != 0 ? length : static_cast<DWORD>(std::strlen(html));
  return ParseStream(&in, ctx, CleanerOptions.inputXml != 0, "inline text");
}

STATUS CleanRichTextHTML(RTRecordList* list, RTRecordList* list2, const char* options,
                         HTMLImportContext* ctx) {
  if (ctx == nullptr) return kNoInput;
  ReadOptionWords(options, false);
  ReadEncoding(options, false);
  ReadWrap(options);
  if (list == nullptr) return kNoInput;
  // Must come before the parse, because the stream reads these same records. Only the first list
  // is searched for markers.
  const STATUS marked = MarkPassthruText(ctx, list);
  if (marked != 0) return marked;
  HTMLInputStream in;
  in.encoding = CleanerOptions.encoding;
  in.records = list;
  in.records2 = list2;
  STATUS status = ParseStream(&in, ctx, CleanerOptions.inputXml != 0, "from rich text field");
  if (status != 0) return status;
  status = CheckTree(ctx);
  if (status != 0) return status;
  // The passes run only on a tree that CheckTree accepted, and numbering comes last because they
  // can change which nodes there are.
  UnwrapRowGroups(ctx->document->root);
  TrimCellBreaks(ctx->document->root);
  NumberHtmlTree(ctx->document);
  return 0;
}

STATUS CleanHTMLFile(const char* path, const char* options, HTMLImportContext* ctx) {
  if (ctx == nullptr) return kNoInput;
  ReadOptionWords(options, false);
  ReadEncoding(options, false);
  ReadWrap(options);
  if (path == nullptr) return kNoInput;
  FILE* f = std::fopen(path, "rb");
  if (f == nullptr) return kNoInput;
  HTMLInputStream in;
  in.encoding = CleanerOptions.encoding;
  in.file = f;
  STATUS status = ParseStream(&in, ctx, CleanerOptions.inputXml != 0, path);
  // Closed before the status is tested, so a failed parse does not leave the file open.
  std::fclose(f);
  if (status != 0) return status;
  status = CheckTree(ctx);
  if (status != 0) return status;
  // Fetched only now, since ParseStream puts a new document into the context.
  HtmlNode* root = ctx->document->root;
  UnwrapRowGroups(root);
  TrimCellBreaks(root);
  ClampRowSpans(ctx->document, root);
  StripFormElements(root);
  NumberHtmlTree(ctx->document);
  return 0;
}

STATUS ParseXPageSource(const char* source, DWORD length, const char* options,
                        HTMLImportContext* ctx) {
  if (ctx == nullptr) return kNoInput;
  ReadOptionWords(options, true);
  // These have to follow ReadOptionWords, which resets inputXml and outputXhtml to 0.
  CleanerOptions.inputXml = 1;
  CleanerOptions.outputXhtml = 1;
  CleanerOptions.indent = 0;
  ReadEncoding(options, false);
  ReadWrap(options);
  if (source == nullptr) return kNoInput;
  HTMLInputStream in;
  in.encoding = CleanerOptions.encoding;
  in.data = reinterpret_cast<const BYTE*>(source);
  in.size = length != 0 ? length : static_cast<DWORD>(std::strlen(source));
  // The source is parsed as XML whatever the options say, and the tree is left as parsed: no table
  // check and no passes follow.
  return ParseStream(&in, ctx, true, "inline text");
}

}  // namespace qv
