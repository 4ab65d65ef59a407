// The single-file archive export of a collection: its documents rendered as
// one HTML page, web archive (MHT) or mail archive (EML) — the capsule, each
// document framed by its markers and headed by the navigation bar — or as
// one such output per document, with a table of contents in front. The
// exporter writes no HTML or MIME itself: it builds rich text on a scratch
// note and hands each finished item to the item's writers.
//
// A document is rendered through its form (the form cache of its slot)
// when there is one; where that rendering fails, or no form is found, the
// document is saved from its own Body with a log line, never as an empty
// page. A MIME Body is made rich text before any rendering. A document that
// gets no output (its native rendering failed, or its MIME Body could not
// be made rich text) is a failure of the export, named in the server log
// and the export log.
#include <strings.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "VexilRTChunk.h"
#include "VexilRTItem.h"
#include "collection/archive_run.h"
#include "core/errhook.h"
#include "core/optstring.h"
#include "LSXLsiSession.h"
#include "session/default_form.h"
#include "media/embedded_pictures.h"
#include "options/dbhelpers.h"
#include "platform/nsf.h"
#include "platform/richtext.h"
#include "platform/status.h"
#include "platform/task.h"
#include "platform/timedate.h"
#include "collection/collection_internal.h"

namespace qv {
namespace {

constexpr DWORD kOpenFlags = 0x2000000;

std::string Option(const std::string& options, const char* key) {
  char value[kOptionValueBufferSize] = "";
  GetOptionValue(options.c_str(), key, value);
  return value;
}
bool HasOption(const std::string& options, const char* key) {
  char value[kOptionValueBufferSize] = "";
  return GetOptionValue(options.c_str(), key, value) != 0;
}

void Fail(VexilCollection* c, WORD status, const char* prefix, STATUS platform) {
  char platform_text[1024] = "";
  if (platform != NOERROR) StatusGetText(0, platform, platform_text, sizeof platform_text);
  char text[1024];
  std::snprintf(text, sizeof text, "%s%s", prefix, platform_text);
  RaiseErrorText(text);
  TaskLogMessage("%s", 0, text);
  c->status = status;
  c->errorCode = kArchiveOwnCode;
}

// DataImages=: 0 absent, empty or "No"; 8192 for "Yes"; all for "Max...";
// else the number, at least 256.
DWORD ImageLimit(const std::string& value) {
  if (value.empty() || EqualsNoCase(value.c_str(), "No")) return 0;
  if (EqualsNoCase(value.c_str(), "Yes")) return 8192;
  if (StartsNoCase(value.c_str(), "Max")) return 0xFFFFFFFFu;
  const unsigned long n = std::strtoul(value.c_str(), nullptr, 10);
  const DWORD limit = static_cast<DWORD>(n);
  return limit < 256 ? 256 : limit;
}

const char* Extension(WORD kind, const std::string& path) {
  if (kind == 1) return ".mht";
  if (kind == 2) return ".eml";
  std::string lower = path;
  for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  if (path.empty() || lower.find(".html") != std::string::npos) return ".html";
  if (lower.find(".xhtml") != std::string::npos) return ".xhtml";
  if (lower.find(".htm") != std::string::npos) return ".htm";
  return ".html";  // a path without a known extension still gets one
}

std::size_t LastSeparator(const std::string& text) { return text.find_last_of("/\\"); }

// The path and name buffers and the insertion point.
void OutputNames(ArchiveRun& r) {
  if (r.path.empty()) return;
  r.pathBuffer = r.path;
  const std::string prefix = Option(r.options, "CollectionPrefix=");
  const std::size_t sep = LastSeparator(r.pathBuffer);
  if (r.extendable && !r.options.empty() && HasOption(r.options, "CollectionPrefix=")) {
    if (sep != std::string::npos) {
      r.pathBuffer.resize(sep + 1);
      r.pathBuffer += prefix;
    }
    r.insertAt = r.pathBuffer.size();
  } else {
    const std::size_t dot = r.pathBuffer.rfind('.');
    if (dot != std::string::npos && (sep == std::string::npos || dot > sep))
      r.pathBuffer.resize(dot);
    if (r.useSubdirectory) CreateDirectoryPath(r.pathBuffer.c_str());
    r.insertAt = r.pathBuffer.size();
  }
  const std::size_t name_sep = LastSeparator(r.pathBuffer);
  r.nameBuffer = name_sep == std::string::npos ? r.pathBuffer : r.pathBuffer.substr(name_sep + 1);
}

NOTEHANDLE OpenDocument(DBHANDLE db, const UNID& unid) {
  NOTEID id = 0;
  if (NoteGetInfoByUnid(db, &unid, &id, nullptr, nullptr, nullptr) != NOERROR) return NULLHANDLE;
  NOTEHANDLE note = NULLHANDLE;
  if (NoteOpenEx(db, id, kOpenFlags, &note) != NOERROR) return NULLHANDLE;
  return note;
}

// A document that gets no output: named in the server log, counted in
// the export log and reported at the end.
void DocumentFailed(ArchiveRun& r, const std::string& base, STATUS status) {
  VexilCollection* c = r.collection;
  if (r.writerStatus == 0) r.writerStatus = status != NOERROR ? status : kArchiveFailure;
  ++c->logErrorCount;
  TaskLogMessage("Collection archive export: %s processed with errors (status %u)", 0,
                 base.c_str(), static_cast<unsigned>(status));
}

// "RenderWithForm [title]: " or "RenderWithForm: " and the platform's text
// for the status, raised to the host.
void RaiseRenderFailure(const vexil_collection* node, STATUS status) {
  char platform_text[1024] = "";
  StatusGetText(0, status, platform_text, sizeof platform_text);
  char text[1024];
  if ((node->flags & kDocNodeTitled) != 0 && node->data != nullptr)
    std::snprintf(text, sizeof text, "RenderWithForm [%s]: %s",
                  static_cast<const CollectionTitle*>(node->data)->text, platform_text);
  else
    std::snprintf(text, sizeof text, "RenderWithForm: %s", platform_text);
  RaiseErrorText(text);
}

// The output name of a document: at the insertion point of the path
// buffer, the separator ("/" into the subdirectory), the base name and the
// extension.
std::string DocumentName(const ArchiveRun& r, const std::string& base) {
  std::string name = r.pathBuffer.substr(0, r.insertAt);
  if (!r.nameBuffer.empty()) name += r.useSubdirectory ? "/" : "_";
  return name + base + r.extension;
}

// Hands a connected item of the document to the host and saves it.
void SaveConnected(ArchiveRun& r, VexilRTItem& item, NOTEHANDLE note, const std::string& base,
                   const std::string& unid_text) {
  VexilCollection* c = r.collection;
  item.evaluationNoteHandle = note;
  if (item.defaultChunk != nullptr) item.defaultChunk->ConvertBitmaps("");
  c->RaiseActOnResult(&item);
  const std::string name = DocumentName(r, base);
  ORIGINATORID oid{};
  NoteGetInfo(note, _NOTE_OID, &oid);
  const bool has_path = !r.path.empty();
  ArchiveSave(r, &item, has_path || r.kind != 0 ? name.c_str() : "0", has_path ? 1 : 0,
              r.kind == 0 ? nullptr : &oid, base.c_str());
  ArchiveLogProcessed(r, unid_text);
}

// Saves one document of capsule modes 0 and 2 from its own "Body" (a
// document without one gets a page of its own still, empty, with a log
// line).
void SaveFromBody(ArchiveRun& r, NOTEHANDLE note, const std::string& base,
                  const std::string& unid_text) {
  VexilCollection* c = r.collection;
  NOTEHANDLE blank = NULLHANDLE;  // closed after the item that uses it
  {
    VexilRTItem item(c->session);
    item.ConnectBackend(note, "Body", 0);
    if (item.isConnected == 0) {
      TaskLogMessage("Collection archive export: document %s has no rich-text Body; its page is empty",
                     0, base.c_str());
      if (NoteCreate(c->databaseHandle[c->currentSlot], &blank) != NOERROR) return;
      item.CreateBackend(blank, "Body", 1);
    }
    if (item.isConnected != 0) SaveConnected(r, item, note, base, unid_text);
  }
  if (blank != NULLHANDLE) NoteClose(blank);
}

// Renders the document through its form into the scratch note's Body and
// saves it: false when the rendering fails (nothing is saved then).
bool SaveThroughForm(ArchiveRun& r, NOTEHANDLE note, NOTEHANDLE form, NOTEHANDLE scratch,
                     const std::string& base, const std::string& unid_text) {
  VexilRTItem item(r.collection->session);
  item.CreateBackend(scratch, "Body", 1);
  if (item.isConnected == 0) return false;
  const WORD s = item.RenderNoteBackend(note, form, r.options.c_str());
  if (s != NOERROR || item.isConnected == 0) {
    TaskLogMessage("Collection archive export: document %s could not be rendered through its "
                   "form (status %u); saved from its own Body",
                   0, base.c_str(), static_cast<unsigned>(s));
    return false;
  }
  SaveConnected(r, item, note, base, unid_text);
  return true;
}

// NativeRender=Yes: the document rendered by the platform (through the
// form, 0 = its own) into the scratch note's Body, then saved. A failure
// leaves the document without output. After a failed close the scratch
// note is replaced, so the next document has one.
void SaveNative(ArchiveRun& r, const vexil_collection* node, NOTEHANDLE note, NOTEHANDLE form,
                bool form_asked, NOTEHANDLE* scratch, const std::string& base,
                const std::string& unid_text) {
  VexilCollection* c = r.collection;
  ItemDelete(*scratch, "Body", 4);
  DHANDLE composition = NULLHANDLE;
  STATUS s = RichTextOpen(*scratch, "Body", &composition);
  if (s != NOERROR) {
    RaiseRenderFailure(node, s);
    DocumentFailed(r, base, s);
    return;
  }
  // A form asked for and not found: the document's own Body, as in a
  // capsule (not whatever form the platform would pick for it).
  s = RichTextRenderNote(composition, note, form,
                         form_asked && form == NULLHANDLE ? RICHTEXT_RENDER_OWN_BODY : 0);
  if (s != NOERROR) {
    RaiseRenderFailure(node, s);
    RichTextDiscard(composition);
    DocumentFailed(r, base, s);
    return;
  }
  s = RichTextClose(composition);
  if (s != NOERROR) {
    RichTextDiscard(composition);
    NoteClose(*scratch);
    *scratch = NULLHANDLE;
    NoteCreate(c->databaseHandle[c->currentSlot], scratch);
    DocumentFailed(r, base, s);
    return;
  }
  VexilRTItem item(c->session);
  item.ConnectBackend(*scratch, "Body", 0);
  if (item.isConnected == 0) {
    DocumentFailed(r, base, item.status);
    return;
  }
  SaveConnected(r, item, note, base, unid_text);
}

// ArchiveBodyAsRichText, with a log line naming the document when its
// Body cannot be made rich text.
STATUS BodyAsRichText(VexilCollection* c, NOTEHANDLE note, const std::string& base) {
  const STATUS s = ArchiveBodyAsRichText(c, note);
  if (s == NOERROR) return NOERROR;
  TaskLogMessage("Collection archive export: the MIME Body of document %s cannot be made rich "
                 "text (status %u)",
                 0, base.c_str(), static_cast<unsigned>(s));
  return s;
}

// One document of capsule modes 0 and 2.
void SaveDocument(ArchiveRun& r, const vexil_collection* node, NOTEHANDLE note, NOTEHANDLE form,
                  bool form_asked, NOTEHANDLE* scratch, const std::string& base,
                  const std::string& unid_text) {
  if (*scratch == NULLHANDLE) {
    DocumentFailed(r, base, kArchiveFailure);
    return;
  }
  if (r.nativeRender) {
    SaveNative(r, node, note, form, form_asked, scratch, base, unid_text);
    return;
  }
  ItemDelete(*scratch, "Body", 4);
  if (form != NULLHANDLE) {
    if (SaveThroughForm(r, note, form, *scratch, base, unid_text)) return;
  } else if (form_asked) {
    TaskLogMessage("Collection archive export: document %s has no form to render with; saved "
                   "from its own Body",
                   0, base.c_str());
  }
  SaveFromBody(r, note, base, unid_text);
}

// Capsule mode 1: every document rendered into one composition, framed by
// its markers; then the capsule saved once.
void SaveCapsule(ArchiveRun& r, NOTEHANDLE scratch, DHANDLE composition) {
  VexilCollection* c = r.collection;
  const STATUS closed = RichTextClose(composition);
  if (closed != NOERROR) {
    RichTextDiscard(composition);
    Fail(c, kArchiveFailure, "RenderWithForm: ", closed);
    return;
  }
  VexilRTItem item(c->session);
  item.ConnectBackend(scratch, "Body", 0);
  if (item.isConnected == 0 || item.defaultChunk == nullptr) {
    Fail(c, kArchiveFailure, "RenderWithForm: ", item.status);
    return;
  }
  item.evaluationNoteHandle = scratch;
  VexilRTChunk* chunk = item.defaultChunk;
  chunk->ConvertBitmaps("");
  c->RaiseActOnResult(&item);
  // Each insertion goes in front: the capsule begins with the header, then
  // the paragraph, then its table of contents, then the documents.
  if (r.contents != nullptr) chunk->InsertRTItem(r.contents);
  if (r.header != nullptr) {
    chunk->InsertParagraph("Justify='Left' Below='Single' ", "Plain 10pt Default Sans Serif",
                           nullptr, 0);
    chunk->InsertRTItem(r.header);
    if (r.header->noteHandle != 0) item.evaluationNoteHandle = r.header->noteHandle;
  }
  if (r.footer != nullptr) {
    chunk->AppendNewLines(0, 1);
    // The marker makes the footer's note the source of its pictures; the
    // renderer takes it only for a note of a database the collection holds,
    // and would show it as text otherwise, so it is left out then.
    DBHANDLE footer_db = NULLHANDLE;
    if (r.footer->noteHandle != 0) NoteGetInfo(r.footer->noteHandle, _NOTE_DB, &footer_db);
    bool held = false;
    for (WORD slot = 0; slot < kCollectionSlotArray && footer_db != NULLHANDLE; ++slot)
      held = held || c->databaseHandle[slot] == footer_db;
    if (held) {
      const std::string marker = c->NoteContextMarker(r.footer->noteHandle);
      chunk->AppendText(marker.c_str(), static_cast<WORD>(marker.size()), "Plain 10pt");
    }
    chunk->AppendRTItem(r.footer);
    chunk->ConvertBitmaps("");
  }
  const bool has_path = !r.path.empty();
  ArchiveSave(r, &item, has_path ? r.path.c_str() : "0", has_path ? 1 : 0, nullptr,
              "the capsule");
  if (item.status != 0) ArchiveLogFailure(r, "the capsule", item.status);
  // The page names the navigation picture "capsulenavbar.jpg", beside it.
  if (r.kind == 0 && has_path && r.outBuffer == nullptr && r.imageLimit < kNavbarBase64Length) {
    const std::size_t sep = LastSeparator(r.path);
    const std::string picture =
        (sep == std::string::npos ? std::string() : r.path.substr(0, sep + 1)) +
        "capsulenavbar.jpg";
    const STATUS saved = SaveEmbeddedPicture(EmbeddedPictureKind::kCapsuleNavbar, picture.c_str());
    if (saved != NOERROR) {
      ++c->logErrorCount;
      TaskLogMessage("Collection archive export: the navigation picture '%s' cannot be written",
                     saved, picture.c_str());
    }
  }
}

// The suffix of the form looked up for the kind ("-HTML", "-MHT", "-EML"),
// none with RenderWithForm=Exact.
const char* FormSuffix(const ArchiveRun& r) {
  if (r.exactForm) return "";
  if (r.kind == 0) return "-HTML";
  return r.kind == 2 ? "-EML" : "-MHT";
}

// The documents the walk visits: the collection's but those ExcludeUNIDs=
// leaves out and those up to the resume point, so that a capsule's last
// button and count name documents it holds. A lazy view node counts all
// its entries (they are read only as it is walked).
DWORD VisitedCount(const ArchiveRun& r) {
  DWORD count = 0;
  bool resuming = r.resuming;
  for (const vexil_collection* node = r.collection->firstDoc; node != nullptr;
       node = node->next) {
    if ((node->flags & kDocNodeView) != 0) {
      count += node->entryCount;
      continue;
    }
    if ((node->flags & kDocNodePlain) == 0 || ArchiveExcluded(r, node->link.noteUnid)) continue;
    if (resuming) {
      resuming = std::memcmp(&node->link.noteUnid, &r.resumeAfter, sizeof r.resumeAfter) != 0;
      continue;
    }
    ++count;
  }
  return count;
}

void DocumentPhase(ArchiveRun& r) {
  VexilCollection* c = r.collection;
  NOTEHANDLE scratch = NULLHANDLE;
  DHANDLE composition = NULLHANDLE;
  STATUS error = NoteCreate(c->databaseHandle[c->currentSlot], &scratch);
  if (error == NOERROR && r.capsule == 1) error = RichTextOpen(scratch, "Body", &composition);
  if (error != NOERROR) {
    if (scratch != NULLHANDLE) NoteClose(scratch);
    Fail(c, kArchiveFailure, "RenderWithForm: ", error);
    return;
  }
  NOTEHANDLE contents_note = NULLHANDLE;
  if (r.capsule == 1 && r.toc) {
    if (NoteCreate(c->databaseHandle[c->currentSlot], &contents_note) != NOERROR ||
        !ArchiveBeginCapsuleContents(r, contents_note)) {
      RichTextDiscard(composition);
      if (contents_note != NULLHANDLE) NoteClose(contents_note);
      NoteClose(scratch);
      Fail(c, kArchiveFailure, "CreateTOC: ", NOERROR);
      return;
    }
  }
  bool composing = r.capsule == 1;
  if (composing) r.capsuleCount = VisitedCount(r);
  DWORD open_n = 0;  // the capsule document whose division is open
  DBHANDLE open_db = NULLHANDLE;
  UNID open_unid{};
  for (vexil_collection* node = ReadNextViewEntries(c->firstDoc, 1, 0); node != nullptr;
       node = ReadNextViewEntries(node, 0, 0)) {
    if ((node->flags & (kDocNodePlain | kDocNodeView)) == 0) continue;
    const UNID unid = node->link.noteUnid;
    if (ArchiveExcluded(r, unid)) continue;
    if (r.resuming) {
      if (std::memcmp(&unid, &r.resumeAfter, sizeof unid) == 0) r.resuming = false;
      continue;
    }
    const DWORD n = ++r.visited;
    if (c->GetAvailableDatabase(&node->link.replicaId, 1) == 0) continue;
    const DBHANDLE db = c->databaseHandle[c->currentSlot];
    if (db == NULLHANDLE) continue;
    const NOTEHANDLE note = OpenDocument(db, unid);
    if (note == NULLHANDLE) continue;
    const std::string unid_text = ArchiveUnidText(unid);
    const std::string base = ArchiveBaseName(r, note, unid_text);
    ArchiveLogAbout(r, unid_text, base);
    char form[64] = "";
    ItemGetText(note, "Form", form, sizeof form);
    if ((node->flags & kDocNodeView) != 0 && node->data != nullptr) {
      const ViewEntryCursor* cursor = static_cast<const ViewEntryCursor*>(node->data);
      if (cursor->restrictToForm[0] != '\0' && strcasecmp(form, cursor->restrictToForm) != 0) {
        NoteClose(note);
        continue;
      }
    }
    ++c->EntriesProcessed;
    c->logErrorCount = 0;  // the log line of this document tells of it alone
    ArchiveProgress(r, form, false);
    // A MIME Body is made rich text first, whichever way the document is
    // rendered.
    const STATUS body = BodyAsRichText(c, note, base);

    // The form to render with: the document's own, else (without a form
    // named for the export) the database's default form.
    char* form_name = c->session->scratch3;
    form_name[0] = '\0';
    ItemGetText(note, "Form", form_name, 133);
    if (form_name[0] == '\0' && c->renderFormName == nullptr) {
      char default_form[64] = "";
      if (GetDefaultFormName(db, default_form) == NOERROR)
        std::snprintf(form_name, kScratchTextSize, "%s", default_form);
    }
    const bool form_asked = form_name[0] != '\0' || c->renderFormName != nullptr;
    char background[8] = "#ffffff";
    char picture_id[16] = "";
    NOTEHANDLE form_note = NULLHANDLE;
    if (form_asked)
      form_note = static_cast<NOTEHANDLE>(
          c->RenderFormHandle(form_name, FormSuffix(r), background, picture_id));
    const std::size_t own_options = r.options.size();
    if (std::strlen(background) == 7 && std::strcmp(background, "#ffffff") != 0)
      r.options.append(" bgcolor='").append(background).append("'");
    if (picture_id[0] != '\0')
      r.options.append(" BackgroundImgNoteID='").append(picture_id).append("'");

    if (r.capsule == 1) {
      if (composing) {
        // Each marker is a paragraph of its own, so that it stays one text
        // record the renderer recognises.
        const std::string opening = ArchiveOpeningMarker(r, db, unid, n, open_n);
        STATUS s = body;
        if (s == NOERROR)
          s = RichTextAddParagraph(composition, RICHTEXT_DEFAULT_STYLE, RICHTEXT_DEFAULT_FONT,
                                   opening.c_str(), static_cast<DWORD>(opening.size()), nullptr);
        // A document no form was found for shows its own Body, not the
        // database's default form (which would leave its content out).
        if (s == NOERROR && form_asked && form_note == NULLHANDLE)
          TaskLogMessage("Collection archive export: document %s has no form to render with; "
                         "saved from its own Body",
                         0, base.c_str());
        if (s == NOERROR)
          s = RichTextRenderNote(composition, note, form_note,
                                 form_asked && form_note == NULLHANDLE ? RICHTEXT_RENDER_OWN_BODY : 0);
        if (s == NOERROR) {
          open_n = n;
          open_db = db;
          open_unid = unid;
          ArchiveAddCapsuleEntry(r, node, note, n);
        } else {
          // A capsule that would lack a document is not written at all.
          RichTextDiscard(composition);
          composing = false;
          Fail(c, kArchiveFailure, "RenderWithForm: ", s);
          ArchiveLogFailure(r, unid_text.c_str(), s);
          TaskLogMessage("Collection archive export: document %s could not be rendered into the "
                         "capsule; nothing was exported", 0, base.c_str());
        }
      }
    } else if (body != NOERROR) {
      DocumentFailed(r, base, body);  // its page would be empty
    } else {
      SaveDocument(r, node, note, form_note, form_asked, &scratch, base, unid_text);
    }
    r.options.resize(own_options);
    NoteClose(note);
  }
  ArchiveProgress(r, "", true);
  if (r.capsule == 1 && composing && open_n != 0) {
    const std::string closing = ArchiveClosingMarker(r, open_db, open_unid, open_n);
    const STATUS s = RichTextAddParagraph(composition, RICHTEXT_DEFAULT_STYLE,
                                          RICHTEXT_DEFAULT_FONT, closing.c_str(),
                                          static_cast<DWORD>(closing.size()), nullptr);
    if (s != NOERROR) {
      RichTextDiscard(composition);
      composing = false;
      Fail(c, kArchiveFailure, "RenderWithForm: ", s);
    }
  }
  if (r.capsule == 1 && composing) SaveCapsule(r, scratch, composition);
  delete r.contents;
  r.contents = nullptr;
  if (contents_note != NULLHANDLE) NoteClose(contents_note);
  if (scratch != NULLHANDLE) NoteClose(scratch);
}

}  // namespace

STATUS ArchiveBodyAsRichText(VexilCollection* c, NOTEHANDLE note) {
  if (GetItemDataType(note, "Body") != TYPE_MIME_PART) return NOERROR;
  VexilRTItem item(c->session);
  const WORD converted = item.ConnectBackend(note, "Body", 0);
  if (item.isConnected != 0 && GetItemDataType(note, "Body") == TYPE_COMPOSITE) return NOERROR;
  return converted != NOERROR ? converted : kArchiveFailure;
}

void ArchiveReadCapsule(ArchiveRun& r) {
  const DWORD count = r.collection->Count;
  const std::string capsule = Option(r.options, "Capsule=");
  if (!HasOption(r.options, "Capsule=")) {
    r.capsule = 2;
    r.options += " Capsule='2'";
  } else if (EqualsNoCase(capsule.c_str(), "No")) {
    r.capsule = 0;
  } else if (EqualsNoCase(capsule.c_str(), "Yes")) {
    r.capsule = 1;
  } else {
    const unsigned long n = std::strtoul(capsule.c_str(), nullptr, 10);
    r.capsule = n > 1 ? 2 : static_cast<int>(n);
  }
  const std::string toc = Option(r.options, "IncludeTOC=");
  if (toc.empty()) {
    r.toc = r.capsule == 0;
  } else if (EqualsNoCase(toc.c_str(), "Yes")) {
    r.toc = true;
  } else if (EqualsNoCase(toc.c_str(), "No")) {
    r.toc = false;
  } else {
    const unsigned long n = std::strtoul(toc.c_str(), nullptr, 10);
    r.toc = n > 0 && count >= n;
  }
  r.toc = r.toc && r.capsule > 0;
}

void ArchiveSave(ArchiveRun& r, VexilRTItem* item, const char* name, int to_file,
                 const ORIGINATORID* originator, const char* what) {
  VexilCollection* c = r.collection;
  DWORD* length_word = r.outBuffer != nullptr ? &r.lengthWord : nullptr;
  // A buffer takes the output: no file is written then, and the MIME
  // writer reads a buffer's target name as a part number.
  if (r.outBuffer != nullptr) {
    name = "0";
    to_file = 0;
  }
  const WORD slot = static_cast<WORD>(c->currentSlot + 1);
  // The item's words then tell of this save alone.
  item->status = 0;
  item->ownErrorCode = 0;
  if (r.kind == 0) {
    // The HTML writer's word says whether it completed; the page it leaves
    // in a buffer starts at the ninth byte, and its length is measured.
    DWORD completed = 0;
    item->SaveAsHTMLInternal(name, r.generation.c_str(), r.options.c_str(),
                             static_cast<WORD>(r.options.size()), r.outBuffer,
                             length_word != nullptr ? &completed : nullptr, to_file, c, nullptr,
                             nullptr, nullptr, slot, nullptr, nullptr);
    if (length_word != nullptr)
      *length_word = static_cast<DWORD>(strnlen(r.outBuffer + 8, kHtmlCallerBufferSize - 8));
  } else {
    item->SaveAsMimeInternal(name, r.contentType, nullptr, r.generation.c_str(),
                             r.mimeOptions.c_str(), static_cast<WORD>(r.mimeOptions.size()),
                             r.options.c_str(), static_cast<WORD>(r.options.size()), r.outBuffer,
                             length_word, 1, to_file, c, nullptr, nullptr, originator, slot);
  }
  const STATUS failed = item->status != 0 ? item->status : static_cast<STATUS>(item->ownErrorCode);
  if (failed != 0) {
    if (r.writerStatus == 0) r.writerStatus = failed;
    ++c->logErrorCount;
    TaskLogMessage("Collection archive export: %s processed with errors (status %u)", 0, what,
                   static_cast<unsigned>(failed));
  }
}

void VexilCollection::SaveAsMIMEInternal(const char* path, WORD kind, const char* content_type,
                                         const char* generation, const char* mime_options,
                                         WORD mime_options_length, const char* options,
                                         WORD options_length, char* buffer,
                                         unsigned long* length, int to_file,
                                         CollectionActOnTextCallback act_on_text,
                                         CollectionQueryLinkDataCallback query_link_data,
                                         VexilRTItem* header, VexilRTItem* footer) {
  // Each export reports on itself alone.
  status = 0;
  errorCode = 0;
  ArchiveRun r;
  r.collection = this;
  r.kind = kind == 0 || kind == 2 ? kind : 1;
  r.contentType = content_type;
  r.toFile = to_file != 0;
  r.header = header;
  r.footer = footer;
  r.options = options == nullptr ? std::string()
                                 : std::string(options, options_length == 0
                                                            ? std::strlen(options)
                                                            : strnlen(options, options_length));
  r.extendable = options == nullptr || options_length == 0;
  r.mimeOptions = mime_options == nullptr
                      ? r.options
                      : std::string(mime_options, mime_options_length == 0
                                                      ? std::strlen(mime_options)
                                                      : strnlen(mime_options, mime_options_length));
  if (generation != nullptr && generation[0] != '\0') r.generation = generation;
  if (EqualsNoCase(r.generation.c_str(), "xhtml")) r.closer = " /";
  if (query_link_data != nullptr) QueryLinkData = query_link_data;
  if (act_on_text != nullptr) ActOnText = act_on_text;
  if (ActOnText == nullptr) {
    for (std::string* text : {&r.mimeOptions, &r.options}) {
      std::vector<char> work(text->begin(), text->end());
      work.push_back('\0');
      while (RemoveOption(work.data(), "OutputToEvent=") != 0 ||
             RemoveOption(work.data(), "OutputAllToEvent=") != 0) {
      }
      *text = work.data();
    }
  }
  if (path != nullptr) r.path = path;
  if (r.path.size() > kArchivePathLimit) {
    Fail(this, kArchiveBadArgument, "ORSAN: output path too long", NOERROR);
    return;
  }
  // ExcludeUNIDs=: every universal id of the list, however many.
  const std::string exclude = Option(r.options, "ExcludeUNIDs=");
  for (std::size_t at = 0; at <= exclude.size();) {
    std::size_t comma = exclude.find(',', at);
    if (comma == std::string::npos) comma = exclude.size();
    const std::string piece = exclude.substr(at, comma - at);
    UNID unid{};
    if (ParseUNIDText(&unid, piece.c_str(), 0, 0) != 0) r.excluded.push_back(unid);
    at = comma + 1;
  }
  if (r.extendable && !r.options.empty()) r.imageLimit = ImageLimit(Option(r.options, "DataImages="));
  EntriesProcessed = 0;
  const std::string resume = Option(r.options, "ResumeAfterUNID=");
  if (!resume.empty() && ParseUNIDText(&r.resumeAfter, resume.c_str(), 0, 0) != 0)
    r.resuming = true;

  ArchiveReadCapsule(r);
  // The log and the compiled name formula are given back at every exit.
  struct Bookkeeping {
    ArchiveRun& run;
    ~Bookkeeping() {
      ArchiveStopNames(run);
      ArchiveCloseLog(run);
    }
  } bookkeeping{r};
  ArchiveOpenLog(r);

  if (buffer != nullptr && length != nullptr) {
    r.outBuffer = buffer;
    r.lengthWord = static_cast<DWORD>(*length);
  } else if (!r.toFile) {
    r.workBuffer.assign(kArchiveBufferSize, '\0');
    r.outBuffer = r.workBuffer.data();
  }
  SortCollection(nullptr, nullptr, nullptr, r.options.c_str());
  r.extension = Extension(r.kind, r.path);
  char work[kOptionYesNoLimit + 1];
  r.useSubdirectory = GetOptionYesNo(r.mimeOptions.c_str(), "UseSubdirectory=", work, 0) != 0;

  if (firstDoc == nullptr ||
      GetAvailableDatabase(&firstDoc->link.replicaId, 1) == 0 ||
      databaseHandle[currentSlot] == NULLHANDLE)
    return;
  r.reportInterval = static_cast<DWORD>(std::strtoul(Option(r.options, "ReportInterval=").c_str(),
                                                     nullptr, 10));
  r.startTicks = r.reportTicks = TimeGetTicks();
  const std::string form = Option(r.options, "RenderWithForm=");
  if (EqualsNoCase(form.c_str(), "Exact")) {
    r.exactForm = true;
  } else if (!form.empty() && !EqualsNoCase(form.c_str(), "Yes") &&
             !EqualsNoCase(form.c_str(), "No")) {
    // A new name: the forms cached under the old one no longer apply.
    if (renderFormName == nullptr || std::strcmp(renderFormName, form.c_str()) != 0) {
      for (WORD slot = 0; slot < kCollectionSlotArray; ++slot) FreeSlotForms(this, slot);
      delete[] renderFormName;
      renderFormName = new char[form.size() + 1];
      std::memcpy(renderFormName, form.c_str(), form.size() + 1);
    }
  }
  r.nativeRender = r.capsule == 1 ||
                   GetOptionYesNo(r.options.c_str(), "NativeRender=", work, 0) != 0;
  ArchiveStartNames(r);
  OutputNames(r);
  r.options += " PreserveSpaces='yes' CollectionPrefix='" + r.nameBuffer + "' Extension='" +
               r.extension + "'";
  r.logTicks = TimeGetTicks();
  // A capsule carries its table of contents inside it (links to its
  // documents' anchors), built as the documents are rendered.
  const bool contents_first = r.toc && r.capsule != 1;
  if (contents_first && firstCategory != nullptr && !ArchiveWriteCategoryContents(r)) {
    Fail(this, kArchiveFailure, "CreateTOC: ", NOERROR);
    return;
  }
  if (contents_first && firstCategory == nullptr && !ArchiveWriteContents(r)) {
    Fail(this, kArchiveFailure, "CreateTOC: ", NOERROR);
    return;
  }
  DocumentPhase(r);
  // The export went on past a failed save, but does not report success:
  // an output is missing.
  if (status == 0 && r.writerStatus != 0) status = static_cast<WORD>(r.writerStatus);
  if (buffer != nullptr && length != nullptr) *length = r.lengthWord;
}

void VexilCollection::SaveAsMIMEInternal(const char* path, WORD kind, const char* content_type,
                                         const char* generation, const char* mime_options,
                                         WORD mime_options_length, const char* options,
                                         WORD options_length, char* buffer,
                                         unsigned long* length, int to_file,
                                         CollectionQueryLinkDataCallback query_link_data,
                                         VexilRTItem* header, VexilRTItem* footer) {
  SaveAsMIMEInternal(path, kind, content_type, generation, mime_options, mime_options_length,
                     options, options_length, buffer, length, to_file, nullptr, query_link_data,
                     header, footer);
}

}  // namespace qv
