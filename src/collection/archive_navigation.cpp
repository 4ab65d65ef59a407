// The navigation an archive export puts into its output: the marker texts
// that frame each document of a capsule (anchor, navigation bar and its
// image map), and the table of contents written in front of the documents
// of a collection without categories. Both are rich text: the markers are
// bracketed pass-through texts the renderer writes as HTML, the table is
// built with the chunk's editing calls and saved like a document.
#include <strings.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "VexilRTChunk.h"
#include "VexilRTItem.h"
#include "collection/archive_run.h"
#include "core/errhook.h"
#include "core/optstring.h"
#include "media/embedded_pictures.h"
#include "options/dbhelpers.h"
#include "platform/nsf.h"
#include "platform/task.h"

namespace qv {
namespace {

constexpr DWORD kOpenFlags = 0x2000000;
constexpr const char* kTitleStyle = "Justify='Center' Below='Double' ";
constexpr const char* kTitleFont = "Bold 14pt";
constexpr const char* kListStyle = "Justify='Left' Below='Single' ";
constexpr const char* kListFont = "Plain 10pt Default Sans Serif";
constexpr std::size_t kTitleLimit = 95;

void Append(std::string& out, const char* format, ...) __attribute__((format(printf, 2, 3)));
void Append(std::string& out, const char* format, ...) {
  char piece[4096];
  va_list args;
  va_start(args, format);
  std::vsnprintf(piece, sizeof piece, format, args);
  va_end(args);
  out += piece;
}

}  // namespace

// The title of a titled node ("Link: " before it for a linked one), else
// the note's "Title" or "Subject" item, else "Document %d". An empty title
// takes the items too: an entry without text would be a link icon that
// names no document.
std::string ArchiveEntryText(const vexil_collection* node, NOTEHANDLE note, DWORD entries) {
  if ((node->flags & kDocNodeTitled) != 0 && node->data != nullptr &&
      static_cast<const CollectionTitle*>(node->data)->text[0] != '\0') {
    const CollectionTitle* title = static_cast<const CollectionTitle*>(node->data);
    return title->linkedFrom != nullptr ? std::string("Link: ") + title->text
                                        : std::string(title->text);
  }
  char text[64] = "";
  if (ItemGetText(note, "Title", text, sizeof text) == 0 || text[0] == '\0')
    ItemGetText(note, "Subject", text, sizeof text);
  if (text[0] != '\0') return text;
  char fallback[32];
  std::snprintf(fallback, sizeof fallback, "Document %lu", static_cast<unsigned long>(entries + 1));
  return fallback;
}

std::string ArchiveUnidText(const UNID& u) {
  char text[33];
  std::snprintf(text, sizeof text, "%08lX%08lX%08lX%08lX",
                static_cast<unsigned long>(u.File.Innards[1]),
                static_cast<unsigned long>(u.File.Innards[0]),
                static_cast<unsigned long>(u.Note.Innards[1]),
                static_cast<unsigned long>(u.Note.Innards[0]));
  return text;
}

bool ArchiveExcluded(const ArchiveRun& r, const UNID& unid) {
  for (const UNID& u : r.excluded)
    if (std::memcmp(&u, &unid, sizeof u) == 0) return true;
  return false;
}

std::string ArchiveOpeningMarker(ArchiveRun& r, DBHANDLE db, const UNID& unid, DWORD n,
                                 DWORD closes) {
  const unsigned long count = r.capsuleCount != 0 ? r.capsuleCount : r.collection->Count;
  const unsigned long num = n;
  const char* c = r.closer;
  std::string anchor;
  if (closes != 0) Append(anchor, "</div><!--capsuleDoc%lu-->", static_cast<unsigned long>(closes));
  if (n > 1) Append(anchor, "<hr width='100%%'%s>", c);
  Append(anchor, "<a name='capsuleDoc%lu'></a>", num);
  if (r.imageLimit >= kNavbarBase64Length) {
    const EmbeddedPicture& navbar = EmbeddedPictureOf(EmbeddedPictureKind::kCapsuleNavbar);
    anchor += "<img src=\"data:image/jpeg;base64,";
    anchor.append(navbar.base64, navbar.base64Length);
    Append(anchor,
           "\" height=\"24\" width=\"95\" alt=\"Capsule Nav Bar\" border=\"0\" align='top' "
           "usemap=\"#capsulemap%lu\"%s><span style=\"font-size: 16pt; font-family: "
           "Arial;\">%lu / %lu</span>",
           num, c, num, count);
  } else {
    Append(anchor,
           "<img src=\"%s\" height=\"24\" width=\"95\" alt=\"Capsule Nav Bar\" border=\"0\" "
           "align='top' usemap=\"#capsulemap%lu\"%s><span style=\"font-size: 16pt; "
           "font-family: Arial; \">%lu / %lu</span>",
           r.kind == 0 ? "capsulenavbar.jpg" : "cid:_a_capsulenavbar", num, c, num, count);
  }
  const unsigned long previous = n < 2 ? 1 : num - 1;
  const unsigned long next = n < count ? num + 1 : count;
  Append(anchor, "<map name=\"capsulemap%lu\" id=\"capsulemap%lu\">", num, num);
  Append(anchor,
         "<area shape=\"rect\" coords=\"3,4,24,20\" alt=\"#1 (first)\" href=\"#capsuleDoc1\"%s>",
         c);
  Append(anchor,
         "<area shape=\"rect\" coords=\"25,4,46,20\" alt=\"#%lu\" href=\"#capsuleDoc%lu\"%s>",
         previous, previous, c);
  Append(anchor,
         "<area shape=\"rect\" coords=\"47,4,68,20\" alt=\"#%lu\" href=\"#capsuleDoc%lu\"%s>", next,
         next, c);
  Append(anchor,
         "<area shape=\"rect\" coords=\"69,4,90,20\" alt=\"#%lu (last)\" "
         "href=\"#capsuleDoc%lu\"%s>",
         count, count, c);
  Append(anchor, "</map><div id='DcapsuleDoc%lu'>", num);
  return r.collection->DatabaseContextMarker(db, unid, anchor);
}

std::string ArchiveClosingMarker(ArchiveRun& r, DBHANDLE db, const UNID& unid, DWORD n) {
  std::string anchor;
  Append(anchor, "</div><!--capsuleDoc%lu-->", static_cast<unsigned long>(n));
  return r.collection->DatabaseContextMarker(db, unid, anchor);
}

namespace {

// The title paragraph (TOCTitle=, "Table of Contents" by default, none when
// empty) and the paragraph the entries stand in.
void AddTitle(const ArchiveRun& r, VexilRTChunk* chunk) {
  char title[kTitleLimit + 1] = "";
  if (GetOptionText(r.options.c_str(), "TOCTitle=", title, kTitleLimit) == 0)
    std::snprintf(title, sizeof title, "%s", "Table of Contents");
  if (title[0] != '\0') {
    chunk->AppendParagraph(kTitleStyle, kTitleFont, nullptr, 0);
    chunk->AppendText(title, static_cast<WORD>(std::strlen(title)), kTitleFont);
  }
  chunk->AppendParagraph(kListStyle, kListFont, nullptr, 0);
}

// One entry: the link, then a line break, or a new paragraph after every
// tenth entry.
void AddEntry(VexilRTChunk* chunk, const std::string& text, const std::string& target,
              DWORD entries) {
  chunk->AppendLink(text.c_str(), static_cast<WORD>(text.size()), target.c_str(), nullptr,
                    nullptr, nullptr, 0, nullptr, 0, nullptr, 0);
  if (entries % 10 == 0) {
    chunk->AppendNewLines(0, 1);
  } else {
    chunk->AppendNewLines(1, 0);
  }
}

// The link target of a document's own output, beside the table ("/" into
// the subdirectory with UseSubdirectory=Yes).
std::string DocumentTarget(const ArchiveRun& r, const std::string& base) {
  std::string target = r.nameBuffer + ArchiveSeparator(r) + base + r.extension;
  if (r.useSubdirectory && !r.nameBuffer.empty()) target[r.nameBuffer.size()] = '/';
  return target;
}

// A document a view node reads only for one form, of another form: the
// document phase skips it, so the tables do too.
bool RejectedByView(const vexil_collection* node, NOTEHANDLE note) {
  if ((node->flags & kDocNodeView) == 0 || node->data == nullptr) return false;
  const ViewEntryCursor* cursor = static_cast<const ViewEntryCursor*>(node->data);
  if (cursor->restrictToForm[0] == '\0') return false;
  char form[64] = "";
  ItemGetText(note, "Form", form, sizeof form);
  return strcasecmp(form, cursor->restrictToForm) != 0;
}

NOTEHANDLE OpenNode(VexilCollection* c, const vexil_collection* node) {
  if (c->GetAvailableDatabase(&node->link.replicaId, 1) == 0) return NULLHANDLE;
  const DBHANDLE db = c->databaseHandle[c->currentSlot];
  NOTEID id = 0;
  NOTEHANDLE note = NULLHANDLE;
  if (db == NULLHANDLE ||
      NoteGetInfoByUnid(db, &node->link.noteUnid, &id, nullptr, nullptr, nullptr) != NOERROR ||
      NoteOpenEx(db, id, kOpenFlags, &note) != NOERROR)
    return NULLHANDLE;
  return note;
}

bool WriteContentsOn(ArchiveRun& r, NOTEHANDLE scratch) {
  VexilCollection* c = r.collection;
  VexilRTItem item(c->session);
  item.CreateBackend(scratch, "Body", 1);
  VexilRTChunk* chunk = item.isConnected != 0 ? item.defaultChunk : nullptr;
  if (chunk == nullptr) return false;
  if (r.header != nullptr) {
    chunk->AppendRTItem(r.header);
    chunk->AppendParagraph(kListStyle, kListFont, nullptr, 0);
  }
  AddTitle(r, chunk);

  DWORD entries = 0;
  for (vexil_collection* node = ReadNextViewEntries(c->firstDoc, 1, 0); node != nullptr;
       node = ReadNextViewEntries(node, 0, 0)) {
    if ((node->flags & (kDocNodePlain | kDocNodeView)) == 0) continue;
    if (ArchiveExcluded(r, node->link.noteUnid)) continue;
    const NOTEHANDLE note = OpenNode(c, node);
    if (note == NULLHANDLE) continue;
    if (RejectedByView(node, note)) {
      NoteClose(note);
      continue;
    }
    const std::string text = ArchiveEntryText(node, note, entries);
    const std::string unid_text = ArchiveUnidText(node->link.noteUnid);
    const std::string base = ArchiveBaseName(r, note, unid_text);
    ArchiveLogAbout(r, unid_text, base);
    NoteClose(note);
    ++entries;
    AddEntry(chunk, text, DocumentTarget(r, base), entries);
  }
  if (r.footer != nullptr) {
    chunk->AppendNewLines(0, 1);
    chunk->AppendRTItem(r.footer);
  }
  const bool has_path = !r.path.empty();
  ArchiveSave(r, &item, has_path ? r.path.c_str() : (r.kind == 0 ? "0" : nullptr),
              has_path ? 1 : 0, nullptr, "the table of contents");
  if (item.status != 0) ArchiveLogFailure(r, "the table of contents", item.status);
  ++c->EntriesProcessed;
  return true;
}

}  // namespace

namespace {

// A document's entry on its category's page: its output's name (the
// universal id, or the formula's name when one names the outputs).
std::string CategoryTarget(ArchiveRun& r, vexil_collection* node) {
  const std::string unid_text = ArchiveUnidText(node->link.noteUnid);
  if (r.uniqueIdCompute == 0) return DocumentTarget(r, unid_text);
  const NOTEHANDLE note = OpenNode(r.collection, node);
  const std::string base = ArchiveBaseName(r, note, unid_text);
  if (note != NULLHANDLE) NoteClose(note);
  return DocumentTarget(r, base);
}

// The page of category k: its heading, then its documents (those found by
// their own selection first, then those added as linked ones). Documents
// left out of the export are left off: their links would name no file.
bool WriteCategoryPage(ArchiveRun& r, const CollectionCategory* category, DWORD k,
                       NOTEHANDLE scratch) {
  VexilCollection* c = r.collection;
  VexilRTItem item(c->session);
  item.CreateBackend(scratch, "Body", 1);
  c->logErrorCount = 0;
  VexilRTChunk* chunk = item.isConnected != 0 ? item.defaultChunk : nullptr;
  if (chunk == nullptr) return true;  // the page is skipped
  chunk->AppendParagraph(kTitleStyle, kTitleFont, nullptr, 0);
  char prefix[kTitleLimit + 1] = "";
  if (GetOptionText(r.options.c_str(), "TOCPrefix=", prefix, kTitleLimit) == 0)
    std::snprintf(prefix, sizeof prefix, "%s", "Contents - ");
  std::string heading = prefix;
  heading += category->category1[0] != '\0' ? category->category1 : "[n/a]";
  if (category->category2[0] != '\0') {
    heading += " / ";
    heading += category->category2;
  }
  chunk->AppendText(heading.c_str(), static_cast<WORD>(heading.size()), kTitleFont);
  chunk->AppendParagraph(kListStyle, kListFont, nullptr, 0);
  DWORD entries = 0;
  for (int pass = 0; pass < 2; ++pass) {
    for (vexil_collection* node = category->firstDoc; node != nullptr;) {
      const CollectionTitle* title = static_cast<const CollectionTitle*>(node->data);
      if (title == nullptr) break;
      vexil_collection* next = title->nextInCategory;
      const bool linked = title->linkedFrom != nullptr;
      if (linked == (pass == 1) && !ArchiveExcluded(r, node->link.noteUnid)) {
        ++entries;
        const std::string text = linked ? std::string("Link: ") + title->text
                                        : std::string(title->text);
        AddEntry(chunk, text, CategoryTarget(r, node), entries);
      }
      node = next;
    }
  }
  char page[32];
  std::snprintf(page, sizeof page, "%stoc%lu", ArchiveSeparator(r), static_cast<unsigned long>(k));
  const std::string name = r.pathBuffer.substr(0, r.insertAt) + page + r.extension;
  const bool has_path = !r.path.empty();
  ArchiveSave(r, &item, has_path || r.kind != 0 ? name.c_str() : "0", has_path ? 1 : 0, nullptr,
              page + (page[0] == '_' ? 1 : 0));
  if (item.status != 0) ArchiveLogFailure(r, page, item.status);
  if (c->exportLog != nullptr && c->logLevel > 1)
    std::fputs("Completed rendering table of contents.\n", c->exportLog);
  return true;
}

// The table of the categories, at the output path: each first-level value
// once (a link to its page when it has no second level), each second-level
// value as a link to its page.
bool WriteCategoryTable(ArchiveRun& r, NOTEHANDLE scratch) {
  VexilCollection* c = r.collection;
  VexilRTItem item(c->session);
  item.CreateBackend(scratch, "Body", 1);
  VexilRTChunk* chunk = item.isConnected != 0 ? item.defaultChunk : nullptr;
  if (chunk == nullptr) return false;
  AddTitle(r, chunk);
  DWORD entries = 0;
  const char* previous = nullptr;
  DWORD k = 0;
  for (const CollectionCategory* category = c->firstCategory; category != nullptr;
       category = category->next) {
    ++k;
    char page[32];
    std::snprintf(page, sizeof page, "%stoc%lu", ArchiveSeparator(r),
                  static_cast<unsigned long>(k));
    // The pages lie beside the table (only the documents' outputs go into
    // the subdirectory), so the link names the page as it was saved.
    const std::string target = r.nameBuffer + page + r.extension;
    const bool second = category->category2[0] != '\0';
    if (category->category1[0] != '\0' &&
        (previous == nullptr || std::strcmp(previous, category->category1) != 0)) {
      if (second)
        chunk->AppendText(category->category1, static_cast<WORD>(std::strlen(category->category1)),
                          "Plain 10pt");
      else
        chunk->AppendLink(category->category1, static_cast<WORD>(std::strlen(category->category1)),
                          target.c_str(), nullptr, nullptr, nullptr, 0, nullptr, 0, nullptr, 0);
      ++entries;
    }
    previous = category->category1;
    if (second) {
      chunk->AppendText("  ", 2, "Plain 10pt");
      chunk->AppendLink(category->category2, static_cast<WORD>(std::strlen(category->category2)),
                        target.c_str(), nullptr, nullptr, nullptr, 0, nullptr, 0, nullptr, 0);
      ++entries;
    }
    if (entries % 10 == 0)
      chunk->AppendNewLines(0, 1);
    else
      chunk->AppendNewLines(1, 0);
  }
  const std::string name = r.pathBuffer.substr(0, r.insertAt) + r.extension;
  const bool has_path = !r.path.empty();
  ArchiveSave(r, &item, has_path || r.kind != 0 ? name.c_str() : "0", has_path ? 1 : 0, nullptr,
              "the table of the categories");
  if (item.status != 0) ArchiveLogFailure(r, "the table of the categories", item.status);
  return true;
}

}  // namespace

bool ArchiveWriteCategoryContents(ArchiveRun& r) {
  VexilCollection* c = r.collection;
  DWORD k = 0;
  for (const CollectionCategory* category = c->firstCategory; category != nullptr;
       category = category->next) {
    ++k;
    NOTEHANDLE scratch = NULLHANDLE;
    if (NoteCreate(c->databaseHandle[c->currentSlot], &scratch) != NOERROR) return false;
    const bool built = WriteCategoryPage(r, category, k, scratch);
    NoteClose(scratch);
    if (!built) return false;
  }
  NOTEHANDLE scratch = NULLHANDLE;
  if (NoteCreate(c->databaseHandle[c->currentSlot], &scratch) != NOERROR) return false;
  const bool built = WriteCategoryTable(r, scratch);
  NoteClose(scratch);
  return built;
}

bool ArchiveBeginCapsuleContents(ArchiveRun& r, NOTEHANDLE scratch) {
  VexilRTItem* item = new VexilRTItem(r.collection->session);
  item->CreateBackend(scratch, "Body", 1);
  if (item->isConnected == 0 || item->defaultChunk == nullptr) {
    delete item;
    return false;
  }
  r.contents = item;
  r.contentsEntries = 0;
  AddTitle(r, item->defaultChunk);
  return true;
}

void ArchiveAddCapsuleEntry(ArchiveRun& r, const vexil_collection* node, NOTEHANDLE note,
                            DWORD n) {
  if (r.contents == nullptr) return;
  const std::string text = ArchiveEntryText(node, note, r.contentsEntries);
  ++r.contentsEntries;
  char target[32];
  std::snprintf(target, sizeof target, "#capsuleDoc%lu", static_cast<unsigned long>(n));
  AddEntry(r.contents->defaultChunk, text, target, r.contentsEntries);
}

bool ArchiveWriteContents(ArchiveRun& r) {
  VexilCollection* c = r.collection;
  NOTEHANDLE scratch = NULLHANDLE;
  if (NoteCreate(c->databaseHandle[c->currentSlot], &scratch) != NOERROR) return false;
  // The item goes before the note it stands on is closed.
  const bool built = WriteContentsOn(r, scratch);
  NoteClose(scratch);
  return built;
}

}  // namespace qv
