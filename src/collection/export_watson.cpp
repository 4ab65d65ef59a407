// The answer units of a JSON export in the Watson shape with a
// configuration note (DirectHandle=): the note's "FormatBody" and
// "FormatIteration" templates, their item references filled from each
// document, written into each row ("answer_units") or into a page file per
// document (.htm with the HTML kind, .txt with the plain-text kind) that
// the rows name.
//
// Contract: every row is one well-formed JSON object whose "answer_units"
// array holds its units separated by commas and is closed once. A page file
// is opened at the first row a document writes and finished after its last
// row (or when the next document begins, or at the end of the run): it holds
// the page header once, the body unit once, every row's iteration unit and
// the page end once, and every row of the document names it. Page names are
// the output folder and the document's key, one file-name part, so a page
// never lands outside the folder; a later document of a key already used
// adds "-" and its universal id, so no page of the run replaces another
// (should that name be taken too, the run stops with a message); the file
// is made without following a link planted under its name. A page that cannot be made stops the run with a
// message: no row names a file that was never written. Titles are escaped
// for the text they enter (JSON string or HTML), and so are the values an
// HTML page's references bring in: a document's text never becomes markup
// or script of the page. The template blocks come
// from the session's tracked pool once per run and are released with the
// run's other buffers.
#include <cctype>
#include <cstdio>
#include <cstring>

#include "LSXLsiSession.h"
#include "collection/collection_internal.h"
#include "collection/export_run.h"
#include "collection/export_substitution.h"
#include "core/errhook.h"
#include "core/tracked.h"
#include "options/text.h"
#include "platform/cset.h"
#include "platform/nsf.h"
#include "platform/task.h"

namespace qv {
namespace {

constexpr WORD kTemplateRead = 65406;      // a template item is read into this (65,405 bytes at most)
constexpr DWORD kTitleSize = 257;          // a title: 256 bytes
constexpr DWORD kTitleRoom = kTitleSize * 3;  // a title as UTF-8
constexpr DWORD kTagSize = 33;             // a header tag: 32 bytes
constexpr DWORD kPageFlushSize = 1001;
constexpr std::size_t kPagePathSize = kExportPathSize + 160;  // the folder, a key, "-", a universal id
constexpr WORD kPageFailedCode = 257;
constexpr std::size_t kReferenceLimit = 63;  // the characters of an item reference
constexpr char kSourceName[] = "expwatson";

enum Block { kBody, kBodyWork, kIteration, kIterationWork };

bool HtmlPages(const ExportRun* run) { return (run->kind & kExportKindHTML) != 0; }
bool TextPages(const ExportRun* run) { return !HtmlPages(run) && (run->kind & kExportKindPlainText) != 0; }
bool PageMode(const ExportRun* run) { return HtmlPages(run) || TextPages(run); }

char* BlockText(const ExportRun* run, int which) {
  const trackedblock_info* b = run->watsonBlocks[which];
  return b != nullptr ? static_cast<char*>(b->data) : nullptr;
}

// The template re-encoded as the inside of a JSON string: line ends become
// "<br>" (or a backslash, a backslash and n in plain mode), a tab a
// backslash, a backslash and t, the quote, the slash and the backslash get a
// backslash, and every other control byte is left out, so the string is
// well-formed. Encoding stops before the text would reach its capacity.
DWORD EncodeInline(const char* in, DWORD length, bool plain, char* out) {
  DWORD n = 0;
  for (DWORD i = 0; i < length; ++i) {
    const unsigned char c = static_cast<unsigned char>(in[i]);
    char unit[4];
    DWORD width = 1;
    if (c == 0 || c == '\n') {
      width = plain ? 3 : 4;
      std::memcpy(unit, plain ? "\\\\n" : "<br>", width);
    } else if (c == '\t') {
      width = 3;
      std::memcpy(unit, "\\\\t", 3);
    } else if (c < 0x20 || c == 0x7F) {
      width = 0;
    } else if (c == '"' || c == '/' || c == '\\') {
      width = 2;
      unit[0] = '\\';
      unit[1] = static_cast<char>(c);
    } else {
      unit[0] = static_cast<char>(c);
    }
    if (n + width >= kTemplateCapacity) break;
    std::memcpy(out + n, unit, width);
    n += width;
  }
  out[n] = '\0';
  return n;
}

// One template: its two blocks, the item read, prepared for the page or
// inline mode; the length, 0 when it is absent (blocks given back).
WORD PrepareTemplate(ExportRun* run, const char* item, int first) {
  LSXLsiSession* s = run->session;
  trackedblock_info*& text = run->watsonBlocks[first];
  trackedblock_info*& work = run->watsonBlocks[first + 1];
  text = VexilAllocBlock(s, __LINE__, kSourceName, kExportBufferSize, 1);
  work = VexilAllocBlock(s, __LINE__, kSourceName, kExportBufferSize, 1);
  WORD length = 0;
  if (text != nullptr && work != nullptr && text->data != nullptr && work->data != nullptr)
    length = ItemGetText(run->directNote, item, static_cast<char*>(text->data), kTemplateRead);
  if (length == 0) {
    for (trackedblock_info** b : {&text, &work}) {
      if (*b != nullptr) VexilReleaseBlock(s, *b);
      *b = nullptr;
    }
    return 0;
  }
  char* t = static_cast<char*>(text->data);
  char* w = static_cast<char*>(work->data);
  // The stored text (LMBCS, NUL bytes between its lines) as UTF-8 lines.
  for (WORD i = 0; i < length; ++i)
    if (t[i] == '\0') t[i] = '\n';
  DWORD n = TranslateFromLmbcsBytes(s, t, length, w, kTemplateRead, CSET_UTF8);
  std::memcpy(t, w, n);
  t[n] = '\0';
  if (PageMode(run)) return static_cast<WORD>(n);
  n = EncodeInline(t, n, run->plainMode, w);
  std::memcpy(t, w, n + 1);
  return static_cast<WORD>(n);
}

void Prepare(ExportRun* run) {
  run->watsonPrepared = true;
  run->bodyLength = PrepareTemplate(run, "FormatBody", kBody);
  run->iterationLength = PrepareTemplate(run, "FormatIteration", kIteration);
}

// The resolved copy of a template for this document, in its working block;
// its length (0: nothing to write).
WORD Resolve(ExportRun* run, int which, WORD length) {
  char* text = BlockText(run, which);
  char* work = BlockText(run, which + 1);
  if (text == nullptr || work == nullptr || length == 0) return 0;
  std::memcpy(work, text, length);
  work[length] = '\0';
  WORD n = ResolveItemReferences(run->session, run->note, work, kTemplateCapacity, run->kind, run->plainMode,
                                   run->charsetId);
  if (PageMode(run)) return n;
  // Inside a JSON string no control byte may stand as it is: a value's
  // bytes the escape keeps (vertical tab, 14-31) are left out.
  WORD kept = 0;
  for (WORD i = 0; i < n; ++i)
    if (static_cast<unsigned char>(work[i]) >= 0x20) work[kept++] = work[i];
  work[kept] = '\0';
  return kept;
}

// The text of the item a configuration item names (at most 256 bytes), else
// the fallback.
void Title(ExportRun* run, const char* naming_item, const char* fallback, char out[kTitleRoom]) {
  char name[kTitleSize] = "";
  char stored[kTitleSize] = "";
  ItemGetText(run->directNote, naming_item, name, sizeof name);
  if (name[0] != '\0') ItemGetText(run->note, name, stored, sizeof stored);
  out[0] = '\0';
  if (stored[0] != '\0') TranslateFromLmbcs(run->session, stored, CSET_NULTERM, out, kTitleRoom, CSET_UTF8);
  if (out[0] == '\0') std::snprintf(out, kTitleRoom, "%s", fallback);
}

// The header tag a configuration item gives, in lower case: empty for
// "none", the default when the item is absent or is not a tag name.
void HeaderTag(ExportRun* run, const char* item, const char* fallback, char out[kTagSize]) {
  out[0] = '\0';
  ItemGetText(run->directNote, item, out, kTagSize);
  bool name = out[0] != '\0' && std::isalpha(static_cast<unsigned char>(out[0]));
  for (char* p = out; *p != '\0'; ++p) {
    *p = static_cast<char>(std::tolower(static_cast<unsigned char>(*p)));
    name = name && std::isalnum(static_cast<unsigned char>(*p));
  }
  if (!name) std::snprintf(out, kTagSize, "%s", fallback);
  if (std::strcmp(out, "none") == 0) out[0] = '\0';
}

// A text escaped for a JSON string or for HTML, in the session's third
// scratch text.
const char* Escaped(ExportRun* run, const char* text, bool json) {
  char* out = run->session->scratch3;
  std::snprintf(out, kScratchTextSize, "%s", text);
  if (json)
    EscapeJsonText(out, kScratchTextSize);
  else
    EscapeXmlText(out, kScratchTextSize);
  return out;
}

// ---------------------------------------------------------------------------
// Page files

void PagePut(ExportRun* run, const char* text, std::size_t length) {
  if (run->pageFile != nullptr && length > 0) std::fwrite(text, 1, length, run->pageFile);
}
void PagePut(ExportRun* run, const char* text) { PagePut(run, text, std::strlen(text)); }

// The page's path: the output folder, the document's key (the universal id
// when the key is no single file-name part) and the extension. A page whose
// key another document of the run already named has the key, "-" and its
// own universal id.
void PagePath(ExportRun* run, char* out, std::size_t size) {
  const char* key = run->documentKey;
  if (key[0] == '\0' || std::strchr(key, '/') != nullptr || std::strchr(key, '\\') != nullptr ||
      std::strcmp(key, ".") == 0 || std::strcmp(key, "..") == 0)
    key = run->unidText;
  std::snprintf(out, size, "%s%s%s%s%s", run->outputDir, key, run->pageRenamed ? "-" : "",
                run->pageRenamed ? run->unidText : "", HtmlPages(run) ? ".htm" : ".txt");
}

// Whether this run already made a page of that path; when not, the path is
// recorded as made.
bool PageNameTaken(ExportRun* run, const char* path) {
  unsigned long long h = 14695981039346656037ULL;  // FNV-1a
  for (const char* p = path; *p != '\0'; ++p) h = (h ^ static_cast<unsigned char>(*p)) * 1099511628211ULL;
  if (h == 0) h = 1;  // 0 marks a free slot
  std::vector<unsigned long long>& set = run->pageNames;
  if ((run->pageNameCount + 1) * 2 > set.size()) {
    std::vector<unsigned long long> grown(set.empty() ? 64 : set.size() * 2, 0);
    for (const unsigned long long v : set) {
      if (v == 0) continue;
      std::size_t i = v & (grown.size() - 1);
      while (grown[i] != 0) i = (i + 1) & (grown.size() - 1);
      grown[i] = v;
    }
    set.swap(grown);
  }
  std::size_t i = h & (set.size() - 1);
  for (; set[i] != 0; i = (i + 1) & (set.size() - 1))
    if (set[i] == h) return true;
  set[i] = h;
  ++run->pageNameCount;
  return false;
}

// The run stops with the message: host, server log and the collection's
// error code.
void PageFailed(ExportRun* run, const char* before, const char* path, const char* after) {
  std::snprintf(run->session->scratch2, kScratchTextSize, "ORSAN: %s'%s'%s", before, path, after);
  RaiseErrorText(run->session->scratch2);
  TaskLogMessage("%s", kPageFailedCode, run->session->scratch2);
  run->collection->errorCode = kPageFailedCode;
}

// The page opened for the document, with its header. False when it cannot
// be made (the run is stopped).
bool OpenPage(ExportRun* run) {
  char path[kPagePathSize];
  // Two documents of one key: the first keeps the page name, the later
  // one's page takes its distinct name instead of replacing that page.
  run->pageRenamed = false;
  PagePath(run, path, sizeof path);
  if (PageNameTaken(run, path)) {
    run->pageRenamed = true;
    PagePath(run, path, sizeof path);
    if (PageNameTaken(run, path)) {
      PageFailed(run, "Page file ", path, " already written by this export");
      return false;
    }
  }
  run->pageFile = OpenRunFile(path, false);
  if (run->pageFile == nullptr) {
    PageFailed(run, "Failed to open page file ", path, "");
    return false;
  }
  run->pageDocument = run->documentsProcessed;
  if (run->bodyLength == 0) return true;
  char title[kTitleRoom];
  Title(run, "DocTitle", "No title", title);
  if (HtmlPages(run)) {
    PagePut(run,
            "<?xml version='1.0' encoding='UTF-8' standalone='yes'?><html>\n<head>\n"
            "  <meta content=\"text/html; charset=UTF-8\" http-equiv=\"Content-Type\"/>\n");
    PagePut(run, "<title>");
    PagePut(run, Escaped(run, title, false));
    PagePut(run, "</title>\n</head>\n<body>\n");
  } else {
    PagePut(run, title);
    PagePut(run, "\n\n");
  }
  return true;
}

// Text of a document in an HTML page: markup characters as entities, so a
// value never becomes markup (or script) of the page.
void PageEscaped(ExportRun* run, const char* text, std::size_t length) {
  std::size_t start = 0;
  for (std::size_t i = 0; i < length; ++i) {
    const char* entity = text[i] == '&' ? "&amp;" : text[i] == '<' ? "&lt;" : text[i] == '>' ? "&gt;"
                         : text[i] == '"' ? "&quot;" : nullptr;
    if (entity == nullptr) continue;
    PagePut(run, text + start, i - start);
    PagePut(run, entity);
    start = i + 1;
  }
  PagePut(run, text + start, length - start);
}

// A template written into an HTML page: its own text as it stands (the
// configuration's markup), each item reference resolved on its own in the
// working block and written as text. At most `limit` bytes before
// escaping: the length of the template resolved whole, so a page holds
// what a text page would.
void PageResolved(ExportRun* run, int which, WORD length, WORD limit) {
  const char* t = BlockText(run, which);
  char* work = BlockText(run, which + 1);
  std::size_t left = limit;
  std::size_t start = 0;
  std::size_t i = 0;
  auto text = [&](const char* piece, std::size_t n, bool value) {
    if (n > left) n = left;
    if (value)
      PageEscaped(run, piece, n);
    else
      PagePut(run, piece, n);
    left -= n;
  };
  while (i + 1 < length && left > 0) {
    if (t[i] != '$' || t[i + 1] != '$') {
      ++i;
      continue;
    }
    std::size_t end = i + 2;
    while (end < length && std::isalnum(static_cast<unsigned char>(t[end]))) ++end;
    if (end == i + 2) {
      ++i;
      continue;
    }
    // A reference names at most 63 characters; the rest stays text.
    const std::size_t width = end - i > kReferenceLimit ? kReferenceLimit : end - i;
    text(t + start, i - start, false);
    std::memcpy(work, t + i, width);
    work[width] = '\0';
    const WORD n = ResolveItemReferences(run->session, run->note, work, kTemplateCapacity, run->kind,
                                         run->plainMode, run->charsetId);
    text(work, n, true);
    i += width;
    start = i;
  }
  text(t + start, length - start, false);
}

// The title line of a unit in a page: the title in the tag, or alone.
void PageTitle(ExportRun* run, const char* title, const char* tag) {
  if (HtmlPages(run)) {
    const char* text = Escaped(run, title, false);
    if (tag[0] != '\0') {
      PagePut(run, "<");
      PagePut(run, tag);
      PagePut(run, ">");
      PagePut(run, text);
      PagePut(run, "</");
      PagePut(run, tag);
      PagePut(run, ">\n");
    } else {
      PagePut(run, text);
      PagePut(run, "\n");
    }
  } else {
    PagePut(run, title);
    PagePut(run, "\n\n");
  }
}

// ---------------------------------------------------------------------------
// Inline units and the row

// The end of the row's JSON object.
void CloseRow(ExportRun* run) {
  if (run->indent[0] != '\0') ExportPut(run, "\n");
  ExportPut(run, "}");
}

// The row's place among the document's rows: 1 of 1 when rows do not repeat.
int RowIndex(const ExportRun* run) { return run->rowCount == 0 ? 1 : run->rowIndex; }
int RowCount(const ExportRun* run) { return run->rowCount == 0 ? 1 : run->rowCount; }

void InlineUnit(ExportRun* run, const char* kind, char suffix, const char* title, const char* text, WORD length,
                bool after_unit) {
  char id[96];
  std::snprintf(id, sizeof id, "%s-%d-%d-%c", run->unidText, RowIndex(run), RowCount(run), suffix);
  if (after_unit) ExportPut(run, ",");
  ExportPut(run, "{\"id\":\"");
  ExportPut(run, id);
  ExportPut(run, "\", \"type\":\"");
  ExportPut(run, Escaped(run, kind, true));
  ExportPut(run, "\",\"parent_id\":\"\",\"title\":\"");
  ExportPut(run, Escaped(run, title, true));
  ExportPut(run, "\",\"direction\":\"ltr\",\"content\":[{\"media_type\":\"text/html\",\"text\":\"");
  ExportPut(run, text, length);
  ExportPut(run, "\"}]}");
}

}  // namespace

bool WatsonUnits(const ExportRun* run) {
  return run->shape == JsonShape::Watson && run->directNote != 0 && (run->kind & kExportKindJSON) != 0;
}

void WriteWatsonUnits(ExportRun* run) {
  if (!run->watsonPrepared) Prepare(run);
  const bool new_document = run->pageDocument != run->documentsProcessed || !run->unitsBegun;
  if (new_document) {
    FinishWatsonPage(run);
    run->unitsBegun = true;
    run->bodyWritten = false;
  }
  run->pageDocument = run->documentsProcessed;
  const bool templates = run->bodyLength != 0 || run->iterationLength != 0;
  const bool pages = PageMode(run) && templates;
  if (run->fieldPending) ExportPut(run, ", ");
  ExportPut(run, run->indent);
  ExportPut(run, "\"answer_units\":[");
  if (pages) {
    if (run->pageFile == nullptr && (run->collection->errorCode != 0 || !OpenPage(run))) {
      ExportPut(run, "]");
      CloseRow(run);
      return;
    }
    char path[kPagePathSize];
    PagePath(run, path, sizeof path);
    ExportPut(run, "{\"pathname\":\"");
    ExportPut(run, Escaped(run, path, true));
    ExportPut(run, "\"}");
  }
  bool after_unit = false;
  if (!run->bodyWritten && run->bodyLength != 0) {
    run->bodyWritten = true;
    const WORD n = Resolve(run, kBody, run->bodyLength);
    if (n != 0) {
      char title[kTitleRoom];
      Title(run, "BodyTitle", "no-title", title);
      if (pages) {
        char tag[kTagSize];
        HeaderTag(run, "BodyHdr", "h1", tag);
        PageTitle(run, title, tag);
        if (HtmlPages(run))
          PageResolved(run, kBody, run->bodyLength, n);
        else
          PagePut(run, BlockText(run, kBodyWork), n);
        std::fflush(run->pageFile);
      } else {
        InlineUnit(run, "body", 'm', title, BlockText(run, kBodyWork), n, after_unit);
        after_unit = true;
      }
    }
  }
  if (run->iterationLength != 0) {
    const WORD n = Resolve(run, kIteration, run->iterationLength);
    if (n != 0) {
      char title[kTitleRoom];
      Title(run, "IterationTitle", "no-title", title);
      char tag[kTagSize];
      HeaderTag(run, "IterHdr", "h2", tag);
      if (pages) {
        PageTitle(run, title, tag);
        if (HtmlPages(run))
          PageResolved(run, kIteration, run->iterationLength, n);
        else
          PagePut(run, BlockText(run, kIterationWork), n);
        if (n >= kPageFlushSize) std::fflush(run->pageFile);
      } else {
        InlineUnit(run, tag[0] != '\0' ? tag : "none", 'i', title, BlockText(run, kIterationWork), n, after_unit);
        after_unit = true;
      }
    }
  }
  ExportPut(run, "]");
  CloseRow(run);
  // The document's last row finishes its page.
  if (run->rowIndex >= run->rowCount) FinishWatsonPage(run);
}

void FinishWatsonPage(ExportRun* run) {
  if (run->pageFile == nullptr) return;
  if (HtmlPages(run) && run->bodyLength != 0) PagePut(run, "</body></html>\n");
  std::fflush(run->pageFile);
  std::fclose(run->pageFile);
  run->pageFile = nullptr;
}

void ReleaseWatsonTemplates(ExportRun* run) {
  FinishWatsonPage(run);
  for (trackedblock_info*& b : run->watsonBlocks) {
    if (b != nullptr) VexilReleaseBlock(run->session, b);
    b = nullptr;
  }
  run->bodyLength = 0;
  run->iterationLength = 0;
}

}  // namespace qv
