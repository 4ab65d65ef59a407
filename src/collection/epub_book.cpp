// The EPUB 3 book of a collection: its documents, in the collection's
// order, each rendered as one XHTML page (the note's "BodyEpub" or "Body",
// or the note rendered through its form), with a front and an end page,
// the pictures the pages show, the documents' attachment icons, and the
// package files (epub_book_package.cpp) and navigation (epub_nav.cpp).
//
// The book is written under a temporary name beside its file and takes
// that name only when whole. A page is rendered into a work archive first
// and read back: every file it names inside the book is stored where the
// reference resolves (its graphics, image resources and icons) before the
// page goes in, so that no page names a file the book does not hold. A
// failure that would leave the book without a page's content or a file it
// names (an archive that cannot be written, a page that cannot be rendered
// whole, a work buffer that cannot be had) ends the run: the collection's
// status and a message say why, and no file is left.
#include <strings.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <unordered_map>
#include <vector>

#include "LSXLsiSession.h"
#include "VexilRTChunk.h"
#include "VexilRTItem.h"
#include "collection/archive_run.h"
#include "collection/collection_internal.h"
#include "collection/epub_book_run.h"
#include "core/errhook.h"
#include "core/globals.h"
#include "core/optstring.h"
#include "core/status_codes.h"
#include "core/tracked.h"
#include "export/book_files.h"
#include "item/rtitem_internal.h"
#include "options/dbhelpers.h"
#include "options/lengths.h"
#include "platform/nsf.h"
#include "platform/richtext.h"
#include "platform/status.h"
#include "platform/task.h"
#include "records/rtitemstate.h"
#include "render/frame.h"
#include "render/hotspots/link_icons.h"
#include "render/stream.h"
#include "zip/zip_storage.h"

namespace qv {
namespace {

constexpr DWORD kOpenFlags = 0x2000000;
constexpr const char* kPageFolder = "EPUB/xhtml/";
constexpr STATUS kFileFailure = 257;
constexpr STATUS kBookFailure = 546;
constexpr WORD kFormNameSize = 133;
constexpr WORD kPropertySize = 1024;

constexpr const char* kRefusedEpub[] = {".mht", ".eml", ".json", ".csv", ".htm", ".html"};

std::string Option(const std::string& options, const char* key, bool* present = nullptr) {
  char value[kOptionValueBufferSize] = "";
  const int found = GetOptionValue(options.c_str(), key, value);
  if (present != nullptr) *present = found != 0;
  return value;
}

// ---- Options ----------------------------------------------------------------------

void ReadOptions(EpubBookRun& r) {
  VexilCollection* c = r.collection;
  bool present = false;
  const std::string toc = Option(r.options, "IncludeTOC=", &present);
  r.toc = true;
  if (present && EqualsNoCase(toc.c_str(), "No")) {
    r.toc = false;
  } else if (present) {
    const long n = std::strtol(toc.c_str(), nullptr, 10);
    if (n > 0 && c->Count < static_cast<unsigned long>(n)) r.toc = false;
  }
  if (r.toc) {
    r.tocPosition = static_cast<DWORD>(
        std::strtoul(Option(r.options, "TOCPositionAfter=").c_str(), nullptr, 10));
    const std::string map = Option(r.options, "Threadmap=", &present);
    r.threadMap = present && !EqualsNoCase(map.c_str(), "No");
    r.theme = Option(r.options, "UseTheme=").substr(0, 63);
  }
  const unsigned long expand = std::strtoul(Option(r.options, "Expand=").c_str(), nullptr, 10);
  r.expand = static_cast<WORD>(expand);
  if (r.expand == 0) r.expand = 1;
  r.titlePage = Option(r.options, "TitlePage=");
}

void ReadRendering(EpubBookRun& r) {
  VexilCollection* c = r.collection;
  r.reportInterval = static_cast<DWORD>(
      std::strtoul(Option(r.options, "ReportInterval=").c_str(), nullptr, 10));
  bool present = false;
  const std::string form = Option(r.options, "RenderWithForm=", &present);
  r.renderWithForm = true;
  r.exactForm = false;
  if (!present || form.empty() || EqualsNoCase(form.c_str(), "Yes")) return;
  if (EqualsNoCase(form.c_str(), "No")) {
    r.renderWithForm = false;
  } else if (EqualsNoCase(form.c_str(), "Exact")) {
    r.exactForm = true;
  } else if (c->renderFormName == nullptr || std::strcmp(c->renderFormName, form.c_str()) != 0) {
    // A new name: the forms cached under the old one no longer apply.
    for (WORD slot = 0; slot < kCollectionSlotArray; ++slot) FreeSlotForms(c, slot);
    delete[] c->renderFormName;
    c->renderFormName = new char[form.size() + 1];
    std::memcpy(c->renderFormName, form.c_str(), form.size() + 1);
  }
}

// ---- References of a page -----------------------------------------------------

// A URL path with its percent escapes read.
std::string PercentDecoded(const std::string& text) {
  std::string out;
  for (std::size_t at = 0; at < text.size(); ++at) {
    if (text[at] == '%' && at + 2 < text.size() + 0 && std::isxdigit(static_cast<unsigned char>(text[at + 1])) &&
        std::isxdigit(static_cast<unsigned char>(text[at + 2]))) {
      out += static_cast<char>(std::strtoul(text.substr(at + 1, 2).c_str(), nullptr, 16));
      at += 2;
    } else {
      out += text[at];
    }
  }
  return out;
}

// The entry a relative reference of a page in "EPUB/xhtml/" names, without
// query or fragment; empty when it climbs out of the book or is absolute.
std::string ResolvedEntry(const std::string& ref) {
  const std::string path = PercentDecoded(ref.substr(0, ref.find_first_of("?#")));
  if (path.empty() || path[0] == '/' || path[0] == '\\') return {};
  std::vector<std::string> parts = {"EPUB", "xhtml"};
  std::size_t at = 0;
  while (at <= path.size()) {
    const std::size_t slash = path.find('/', at);
    const std::string part = path.substr(at, slash == std::string::npos ? std::string::npos : slash - at);
    if (part == "..") {
      if (parts.size() <= 1) return {};
      parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    if (slash == std::string::npos) break;
    at = slash + 1;
  }
  std::string out;
  for (const std::string& p : parts) out += (out.empty() ? "" : "/") + p;
  return out;
}

bool StartsWith(const std::string& text, const char* prefix) {
  return text.compare(0, std::strlen(prefix), prefix) == 0;
}

// Stores the picture a page names at entry (a link or section icon, or an
// image resource of the database numbered in its folder); false when it
// cannot be had.
bool StorePicture(EpubBookRun& r, const std::string& entry) {
  VexilCollection* c = r.collection;
  const char* type = EpubPictureType(entry);
  if (type == nullptr) return false;
  const std::string icons = std::string(kPageFolder) + "icons/";
  const std::string resources = std::string(kPageFolder) + "imageres/db";
  bool stored = false;
  if (StartsWith(entry, icons.c_str())) {
    const LinkIcon* icon = IconNamed(entry.substr(icons.size()).c_str());
    stored = icon != nullptr &&
             r.archive->AddFromBase64(r.session, entry.c_str(), icon->base64, 1, 1, 0) == kZipOk;
  } else if (StartsWith(entry, resources.c_str())) {
    const std::string rest = entry.substr(resources.size());
    const std::size_t slash = rest.find('/');
    const unsigned long db = std::strtoul(rest.c_str(), nullptr, 10);
    if (slash != std::string::npos && db >= 1 && db < kCollectionSlotArray &&
        c->databasePath[db - 1] != nullptr) {
      const std::string name = rest.substr(slash + 1);
      stored = r.archive->AddImageResource(r.session, entry.c_str(),
                                           c->serverName[db - 1] != nullptr ? c->serverName[db - 1] : "",
                                           c->databasePath[db - 1], name.c_str()) == kZipOk;
    }
  }
  if (!stored || !EpubHolds(r, entry)) return false;
  r.written.insert(entry);
  r.pictures.push_back({entry.substr(5), type});
  return true;
}

// Follows every reference of a rendered page: a picture not yet stored is
// stored where the reference resolves; a page of the book is checked when
// the documents are done. False (with the failure) for a reference the
// book cannot satisfy.
bool FollowReferences(EpubBookRun& r, const std::string& page_name, const std::string& page) {
  for (const std::string& raw : PageReferences(page)) {
    const std::string ref = UnescapedValue(raw);
    if (OutsideTheBook(ref)) continue;
    const std::string entry = ResolvedEntry(ref);
    if (entry.empty()) {
      EpubFail(r, kBookFailure, "the page " + page_name + " names a file outside the book: " + ref);
      return false;
    }
    if (r.written.count(entry) != 0 || entry == page_name) continue;
    if (entry.size() > 6 && entry.compare(entry.size() - 6, 6, ".xhtml") == 0 &&
        StartsWith(entry, kPageFolder)) {
      r.pageLinks.push_back(entry);
      continue;
    }
    if (!StorePicture(r, entry)) {
      EpubFail(r, kBookFailure, "the page " + page_name + " names a file the book cannot hold: " + ref);
      return false;
    }
  }
  return true;
}

// The value of a tag's attribute (as written, markup); false when the tag
// has none. The tag's attributes may be parted by any white space.
bool TagAttribute(const std::string& tag, const char* name, std::string* value) {
  const std::string key = std::string(name) + "=\"";
  for (std::size_t at = tag.find(key); at != std::string::npos; at = tag.find(key, at + 1)) {
    if (at == 0 || std::isspace(static_cast<unsigned char>(tag[at - 1])) == 0) continue;
    const std::size_t end = tag.find('"', at + key.size());
    if (end == std::string::npos) return false;
    if (value != nullptr) *value = tag.substr(at + key.size(), end - at - key.size());
    return true;
  }
  return false;
}

// The start of the next element named element at or after from (its name
// followed by white space, "/" or ">"), or npos.
std::size_t NextElement(const std::string& page, const char* element, std::size_t from) {
  const std::string open = std::string("<") + element;
  for (std::size_t at = page.find(open, from); at != std::string::npos; at = page.find(open, at + 1)) {
    const char next = at + open.size() < page.size() ? page[at + open.size()] : '\0';
    if (next == '>' || next == '/' || std::isspace(static_cast<unsigned char>(next)) != 0) return at;
  }
  return std::string::npos;
}

// The generator writes a page's image map in the XHTML 1.1 form: the map
// named by its id alone, and an area that leads nowhere (a link this page
// cannot follow) without href. An HTML page's usemap finds a map by its
// name, and an area needs its href: each map without a name is given one
// equal to its id, and an area without href, which shows nothing and leads
// nowhere, is left out.
void HtmlMaps(std::string& page) {
  for (std::size_t at = NextElement(page, "map", 0); at != std::string::npos;
       at = NextElement(page, "map", at + 1)) {
    const std::size_t end = page.find('>', at);
    if (end == std::string::npos) return;
    const std::string tag = page.substr(at, end - at);
    std::string id;
    if (!TagAttribute(tag, "name", nullptr) && TagAttribute(tag, "id", &id))
      page.insert(at + 4, " name=\"" + id + "\"");
  }
  for (std::size_t at = NextElement(page, "area", 0); at != std::string::npos;
       at = NextElement(page, "area", at)) {
    const std::size_t end = page.find('>', at);
    if (end == std::string::npos) return;
    if (TagAttribute(page.substr(at, end - at), "href", nullptr)) {
      at = end;
      continue;
    }
    page.erase(at, end + 1 - at);
  }
}

// ---- Pages ----------------------------------------------------------------------

// The item made ready to render: records loaded whole, its default chunk
// defined, old bitmaps and graphics kept in attachments made inline
// pictures. False when it cannot be.
bool PrepareItem(VexilRTItem& item) {
  item.suppressMessages = 1;
  if (item.state == nullptr || item.isConnected == 0) return false;
  if (item.state->loadedRecords != nullptr && item.cacheRecords != 0) item.Commit();
  if (LoadWholeItemRecords(&item) != NOERROR) return false;
  EnsureDefaultChunk(&item);
  if (item.defaultChunk == nullptr) return false;
  item.defaultChunk->status = NOERROR;
  item.defaultChunk->ConvertBitmaps("");
  if (LoadWholeItemRecords(&item) != NOERROR) return false;
  EnsureDefaultChunk(&item);
  return item.defaultChunk != nullptr;
}

// The universal id text of the note whose pictures the item shows (its
// evaluation note when it has one).
std::string PictureUnidText(const VexilRTItem& item, ORIGINATORID* oid) {
  const NOTEHANDLE note = item.evaluationNoteHandle != 0 ? static_cast<NOTEHANDLE>(item.evaluationNoteHandle)
                                                         : static_cast<NOTEHANDLE>(item.noteHandle);
  *oid = ORIGINATORID{};
  if (note != NULLHANDLE) NoteGetInfo(note, _NOTE_OID, oid);
  UNID unid{};
  unid.File = oid->File;
  unid.Note = oid->Note;
  return ArchiveUnidText(unid);
}

// The graphics of the item in GIF, JPEG or PNG, stored under
// "EPUB/images/" by the names the page gives them. False with the failure
// when one cannot be stored.
bool StoreGraphics(EpubBookRun& r, VexilRTItem& item, const std::string& unid_text) {
  std::unique_ptr<VexilRTChunk> chunk(item.DefineChunk("Graphic 1"));
  if (chunk == nullptr) return true;
  if (chunk->Exists() == 0) return true;
  char format[kPropertySize];
  char offset[kPropertySize];
  do {
    format[0] = offset[0] = '\0';
    chunk->GetPropertyText("GraphicFormat", format, sizeof format);
    const char* ext = EqualsNoCase(format, "JPEG") ? ".jpg"
                      : EqualsNoCase(format, "GIF") ? ".gif"
                      : EqualsNoCase(format, "PNG") ? ".png"
                                                     : nullptr;
    if (ext == nullptr) continue;
    chunk->GetPropertyText("GraphicOffset", offset, sizeof offset);
    std::string name = "images/" + unid_text + "-" + (item.itemName != nullptr ? item.itemName : "") + offset;
    for (char& ch : name)
      if (ch == '.') ch = '_';
    const std::string entry = "EPUB/" + name + ext;
    if (r.written.count(entry) != 0) continue;
    chunk->status = NOERROR;
    const STATUS added = chunk->AddImageToZip(r.archive, entry.c_str());
    if (added != NOERROR || !EpubHolds(r, entry)) {
      EpubFail(r, added != NOERROR ? added : kBookFailure, "the picture " + entry + " cannot be stored");
      return false;
    }
    r.written.insert(entry);
    r.pictures.push_back({entry.substr(5), EpubPictureType(entry)});
  } while (chunk->GetNextTarget(1) != 0);
  return true;
}

// Renders the item's default chunk as the page page_name: into a work
// archive, read back, its references followed, then into the book.
bool RenderPage(EpubBookRun& r, VexilRTItem& item, const std::string& page_name,
                const ORIGINATORID* oid, WORD database_number, const std::string& attributes,
                const std::string& title) {
  VexilRTChunk* chunk = item.defaultChunk;
  zipstorage work(r.session);
  if (work.Create(0, nullptr) != kZipOk) {
    EpubFail(r, kStatusOutOfMemory, "no work archive for the page " + page_name);
    return false;
  }
  const std::string options = r.options.empty() ? r.options : r.options + attributes;
  RenderOmissions left_out;
  chunk->status = NOERROR;
  chunk->GenerateHTMLToEPub(&work, page_name.c_str(), options.c_str(),
                            static_cast<WORD>(std::min<std::size_t>(options.size(), 0xFFFF)), nullptr,
                            nullptr, r.collection, nullptr, r.linkIcons, &r.collapseIcon, nullptr,
                            oid, database_number, &left_out);
  if (chunk->status != NOERROR) {
    EpubFail(r, chunk->status, "the page " + page_name + " cannot be rendered");
    return false;
  }
  if (left_out.count != 0) {
    char text[256];
    std::snprintf(text, sizeof text, "the page %s would lack %s at record %lu", page_name.c_str(),
                  left_out.kind != nullptr ? left_out.kind : "an element",
                  static_cast<unsigned long>(left_out.record));
    EpubFail(r, left_out.kind == kDamagedPictureKind ? ERR_QV_CORRUPT : ERR_QV_NOT_IMPLEMENTED, text);
    return false;
  }
  if (work.Finish() != kZipOk) {
    EpubFail(r, kBookFailure, "the work archive of the page " + page_name + " cannot be closed");
    return false;
  }
  zipstorage reader(r.session);
  reader.image = work.image;
  reader.usedLength = work.usedLength;
  reader.capacity = work.capacity;
  std::string page;
  bool read = false;
  if (reader.OpenFromMemory() == 0) {
    reader.entries = reader.ListEntries();
    std::string name = page_name;
    zipstorage_entry* e = reader.FindEntry(name.data());
    if (e != nullptr && reader.ReadEntry(e, 0, 0) == 0) {
      page.assign(reinterpret_cast<const char*>(e->data), e->dataLength);
      read = true;
    }
  }
  reader.image = nullptr;  // the work archive's
  if (!read) {
    EpubFail(r, kBookFailure, "the rendered page " + page_name + " cannot be read back");
    return false;
  }
  // The generator writes the document type of an XHTML 1.1 page (an EPUB 2
  // book's, over two lines); a page of an EPUB 3 book is an HTML document.
  const std::size_t doctype = page.find("<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.1//EN\"");
  const std::size_t doctype_end = doctype == std::string::npos ? doctype : page.find('>', doctype);
  if (doctype < 64 && doctype_end != std::string::npos)
    page.replace(doctype, doctype_end + 1 - doctype, "<!DOCTYPE html>");
  HtmlMaps(page);
  // The generator titles a page by its note's Subject; a page of an HTML
  // document needs a title that is not empty, so a note without a Subject
  // gets the title its entry has in the book.
  const std::size_t untitled = page.find("<title></title>");
  if (untitled != std::string::npos && !title.empty())
    page.replace(untitled, std::strlen("<title></title>"), "<title>" + EpubXmlText(title) + "</title>");
  if (!FollowReferences(r, page_name, page)) return false;
  if (!EpubAddText(r, page_name, page)) return false;
  r.written.insert(page_name);
  return true;
}

// A front or end item as its page.
bool FrontOrEndPage(EpubBookRun& r, VexilRTItem* item, const char* page_name) {
  if (item == nullptr || item->isConnected == 0) return false;
  if (!PrepareItem(*item)) return false;
  ORIGINATORID oid{};
  const std::string unid_text = PictureUnidText(*item, &oid);
  if (!StoreGraphics(r, *item, unid_text)) return false;
  char colour[16] = "";
  const NOTEHANDLE note = static_cast<NOTEHANDLE>(item->noteHandle);
  if (note != NULLHANDLE) {
    if (NSFItemInfo(note, "$Info", 0, nullptr, nullptr, nullptr, nullptr) == NOERROR)
      GetFormBackgroundColor(note, colour);
    else
      GetPaperColorHex(note, colour);
  }
  std::string attributes;
  if (std::strlen(colour) == 7 && strcasecmp(colour, "#ffffff") != 0)
    attributes = std::string(" bgcolor='") + colour + "'";
  // Its title, should its note have no Subject: the page's file name.
  std::string stem(page_name);
  stem.erase(0, stem.rfind('/') + 1);
  stem.erase(stem.rfind('.'));
  return RenderPage(r, *item, page_name, &oid, 0, attributes, stem);
}

// ---- Documents ------------------------------------------------------------------

NOTEHANDLE OpenDocument(DBHANDLE db, const UNID& unid) {
  NOTEID id = 0;
  if (NoteGetInfoByUnid(db, &unid, &id, nullptr, nullptr, nullptr) != NOERROR) return NULLHANDLE;
  NOTEHANDLE note = NULLHANDLE;
  if (NoteOpenEx(db, id, kOpenFlags, &note) != NOERROR) return NULLHANDLE;
  return note;
}

// "RenderWithForm [title]: " or "RenderWithForm: " and the platform's text
// for the status, raised to the host.
void RaiseRenderFailure(const std::string& title, STATUS status) {
  char platform_text[1024] = "";
  StatusGetText(0, status, platform_text, sizeof platform_text);
  char text[1024];
  if (!title.empty())
    std::snprintf(text, sizeof text, "RenderWithForm [%s]: %s", title.c_str(), platform_text);
  else
    std::snprintf(text, sizeof text, "RenderWithForm: %s", platform_text);
  RaiseErrorText(text);
}

// One document's page; false when it has none (the failure, if any, is
// recorded in the run).
bool DocumentPage(EpubBookRun& r, NOTEHANDLE note, DBHANDLE db, const std::string& unid_text,
                  const std::string& title) {
  VexilCollection* c = r.collection;
  NOTEHANDLE scratch = NULLHANDLE;
  std::string attributes;
  struct ScratchNote {
    NOTEHANDLE& note;
    ~ScratchNote() {
      if (note != NULLHANDLE) NoteClose(note);
    }
  } scratch_guard{scratch};
  VexilRTItem item(c->session);
  // A MIME Body (mail as it came in) is made rich text first, whichever way
  // the page is made: the platform's rendering copies rich text only. One
  // that cannot be made rich text whole fails the book, which would
  // otherwise lack the mail or show a part of it.
  const bool own_epub = !r.renderWithForm &&
                        NSFItemInfo(note, "BodyEpub", 0, nullptr, nullptr, nullptr, nullptr) == NOERROR;
  if (!own_epub) {
    const STATUS body = ArchiveBodyAsRichText(c, note);
    if (body != NOERROR) {
      EpubFail(r, body, "the MIME Body of " + unid_text + " cannot be made rich text");
      return false;
    }
  }
  if (r.renderWithForm) {
    DHANDLE composition = NULLHANDLE;
    STATUS s = NoteCreate(db, &scratch);
    if (s == NOERROR) s = RichTextOpen(scratch, "Body", &composition);
    if (s != NOERROR) {
      RaiseRenderFailure(title, s);
      return false;
    }
    char* form_name = c->session->scratch3;
    form_name[0] = '\0';
    ItemGetText(note, "Form", form_name, kFormNameSize);
    const bool form_asked = form_name[0] != '\0' || (c->renderFormName != nullptr && c->renderFormName[0] != '\0');
    NOTEHANDLE form = NULLHANDLE;
    if (form_asked) {
      char background[8] = "#ffffff";
      char picture_id[16] = "";
      form = static_cast<NOTEHANDLE>(
          c->RenderFormHandle(form_name, r.exactForm ? "" : "-EPUB", background, picture_id));
      if (std::strlen(background) == 7 && strcasecmp(background, "#ffffff") != 0)
        attributes.append(" bgcolor='").append(background).append("'");
      if (picture_id[0] != '\0') attributes.append(" BackgroundImgNoteID='").append(picture_id).append("'");
    }
    // A form asked for and not found: the document's own Body, not a form
    // the platform would pick in its place.
    s = RichTextRenderNote(composition, note, form,
                           form_asked && form == NULLHANDLE ? RICHTEXT_RENDER_OWN_BODY : 0);
    if (s != NOERROR) {
      RaiseRenderFailure(title, s);
      RichTextDiscard(composition);
      return false;
    }
    if (RichTextClose(composition) != NOERROR) {
      RichTextDiscard(composition);
      return false;
    }
    item.ConnectBackend(scratch, "Body", 1);
    item.evaluationNoteHandle = note;
  } else {
    item.ConnectBackend(note, own_epub ? "BodyEpub" : "Body", 1);
  }
  if (item.isConnected == 0 || !PrepareItem(item)) return false;
  c->RaiseActOnResult(&item);
  ORIGINATORID oid{};
  const std::string picture_unid = PictureUnidText(item, &oid);
  if (!StoreGraphics(r, item, picture_unid)) return false;
  const std::string base = kPageFolder + unid_text;
  {
    GlobalScope<std::string*> manifest(c->session->globals->epubManifest, &r.manifestExtra);
    item.defaultChunk->status = NOERROR;
    const STATUS s = item.defaultChunk->AddAttachmentsToZip(r.archive, base.c_str());
    if (s != NOERROR) {
      EpubFail(r, s, "the attached files of " + base + " cannot be stored");
      return false;
    }
  }
  return RenderPage(r, item, base + ".xhtml", &oid, static_cast<WORD>(c->currentSlot + 1),
                    attributes, title);
}

// The text of a node's title as held, empty without one.
std::string TitleOf(const vexil_collection* node) {
  if ((node->flags & kDocNodeTitled) == 0 || node->data == nullptr) return {};
  return static_cast<const CollectionTitle*>(node->data)->text;
}

void Progress(EpubBookRun& r, DWORD opened) {
  const DWORD count = r.collection->Count;
  if (r.reportInterval == 0 || (opened % r.reportInterval != 0 && opened != count)) return;
  char* text = r.session->messageBuffer;
  std::snprintf(text, kMessageBufferSize, "%ld of %ld rendered to EPUB", static_cast<long>(opened),
                static_cast<long>(count));
  RaiseErrorText(text);
  TaskLogMessage("%s", 0, text);
}

// Every document node, in order, as its page; the navigation's documents
// and categories as the pages are written.
void DocumentPages(EpubBookRun& r) {
  VexilCollection* c = r.collection;
  std::unordered_map<const vexil_collection*, int> index_of;
  DWORD opened = 0;
  for (vexil_collection* node = ReadNextViewEntries(c->firstDoc, 1, 0); node != nullptr && r.failure == 0;
       node = ReadNextViewEntries(node, 0, 0)) {
    if ((node->flags & (kDocNodePlain | kDocNodeView)) == 0) continue;
    const UNID unid = node->link.noteUnid;
    EpubNavDocument doc;
    doc.level = node->level;
    doc.unidText = ArchiveUnidText(unid);
    doc.zeroUnid = unid.File.Innards[0] == 0 && unid.File.Innards[1] == 0;
    doc.written = false;
    const bool view = (node->flags & kDocNodeView) != 0;
    if (!view) {
      const CollectionTitle* title =
          (node->flags & kDocNodeTitled) != 0 ? static_cast<const CollectionTitle*>(node->data) : nullptr;
      doc.title = TitleOf(node);
      doc.linked = title != nullptr && title->linkedFrom != nullptr;
      index_of[node] = static_cast<int>(r.nav.documents.size());
    }
    NOTEHANDLE note = NULLHANDLE;
    DBHANDLE db = NULLHANDLE;
    if (c->GetAvailableDatabase(&node->link.replicaId, 1) != 0) db = c->databaseHandle[c->currentSlot];
    if (db != NULLHANDLE) note = OpenDocument(db, unid);
    if (note != NULLHANDLE) {
      ++opened;
      // A document without a title is titled by its own items, as a view
      // entry is: its Title, its Subject, or "Document n".
      if (view || doc.title.empty())
        doc.title = ArchiveEntryText(node, note, static_cast<DWORD>(r.nav.documents.size()));
      Progress(r, opened);
      if (opened % 100 == 0 && TaskShouldStop()) {
        NoteClose(note);
        break;
      }
      if (opened % 1000 == 0) VexilFreeUpExcess(r.session, 0, 4096);
      doc.written = !doc.zeroUnid && DocumentPage(r, note, db, doc.unidText, doc.title);
      NoteClose(note);
    } else if (view) {
      char fallback[32];
      std::snprintf(fallback, sizeof fallback, "Document %lu",
                    static_cast<unsigned long>(r.nav.documents.size() + 1));
      doc.title = fallback;
    }
    r.nav.documents.push_back(std::move(doc));
  }
  // The categories, and each document's next in its category.
  for (const CollectionCategory* cat = c->firstCategory; cat != nullptr; cat = cat->next) {
    EpubNavCategory k;
    k.value1 = cat->category1;
    k.value2 = cat->category2;
    const auto first = index_of.find(cat->firstDoc);
    k.firstDocument = first != index_of.end() ? first->second : -1;
    r.nav.categories.push_back(std::move(k));
  }
  for (const auto& [node, at] : index_of) {
    const CollectionTitle* title =
        (node->flags & kDocNodeTitled) != 0 ? static_cast<const CollectionTitle*>(node->data) : nullptr;
    if (title == nullptr || title->nextInCategory == nullptr) continue;
    const auto next = index_of.find(title->nextInCategory);
    if (next != index_of.end()) r.nav.documents[static_cast<std::size_t>(at)].nextInCategory = next->second;
  }
  // A page that names another page of the book: that page must be there.
  for (const std::string& link : r.pageLinks) {
    if (r.failure != 0) break;
    if (r.written.count(link) == 0)
      EpubFail(r, kBookFailure, "a page names the page " + link + ", which the book does not hold");
  }
}

}  // namespace

void EpubFail(EpubBookRun& r, STATUS status, const std::string& text) {
  if (r.failure != 0) return;
  r.failure = status != 0 ? status : kBookFailure;
  r.failureText = text;
}

bool EpubHolds(const EpubBookRun& r, const std::string& entry) {
  for (const zipstorage_entry* e = r.archive->entries; e != nullptr; e = e->next)
    if (e->name != nullptr && entry == e->name && (e->flags & kZipEntryWritten) != 0) return true;
  return false;
}

bool EpubAddText(EpubBookRun& r, const std::string& entry, std::string_view text) {
  const int added = r.archive->AddFromMemory(entry.c_str(), reinterpret_cast<const BYTE*>(text.data()),
                                             static_cast<DWORD>(text.size()), 1, 1, 0);
  if (added == kZipOk) return true;
  EpubFail(r, kFileFailure, "the entry " + entry + " cannot be written");
  return false;
}

const char* EpubPictureType(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  const std::string ext(dot == std::string_view::npos ? std::string_view() : name.substr(dot + 1));
  if (strcasecmp(ext.c_str(), "gif") == 0) return "image/gif";
  if (strcasecmp(ext.c_str(), "png") == 0) return "image/png";
  if (strcasecmp(ext.c_str(), "jpg") == 0 || strcasecmp(ext.c_str(), "jpeg") == 0 ||
      strcasecmp(ext.c_str(), "jpe") == 0)
    return "image/jpeg";
  return nullptr;
}

int VexilCollection::ExportToEPub(const char* file_name, const char* kind, const char* options,
                                  WORD options_length,
                                  CollectionQueryLinkDataCallback query_link_data,
                                  VexilRTItem* front, VexilRTItem* end) {
  if (file_name != nullptr &&
      RefusedExtension(this, file_name, kRefusedEpub,
                       "ORSAN: Invalid extension '%s' for EPUB file. Should be '.epub'"))
    return 0;
  SaveAsEPubInternal(file_name, kind, options, options_length, query_link_data, front, end);
  return status == 0 ? 1 : 0;
}

int VexilCollection::ExportToEPub(const char* file_name, const char* options, WORD options_length) {
  return ExportToEPub(file_name, "XHTML", options, options_length, nullptr, nullptr, nullptr);
}

void VexilCollection::SaveAsEPubInternal(const char* file_name, const char* /*kind: not read*/,
                                         const char* options, WORD options_length,
                                         CollectionQueryLinkDataCallback query_link_data,
                                         VexilRTItem* front, VexilRTItem* end) {
  if (session == nullptr || session->globals == nullptr) return;
  EpubBookRun r;
  r.collection = this;
  r.session = session;
  r.path = file_name != nullptr && file_name[0] != '\0' ? std::string(file_name) : DefaultBookPath();
  if (options != nullptr)
    r.options.assign(options, options_length != 0 ? strnlen(options, options_length) : std::strlen(options));
  if (query_link_data != nullptr) QueryLinkData = query_link_data;

  // A collection nobody titled is titled and sorted as the options say.
  const auto untitled = [](const vexil_collection* n) {
    return n == nullptr || (n->flags & kDocNodeTitled) == 0 || n->data == nullptr ||
           static_cast<const CollectionTitle*>(n->data)->text[0] == '\0';
  };
  if (firstDoc != nullptr && untitled(firstDoc) && untitled(lastDoc))
    SortCollection(nullptr, nullptr, nullptr, r.options.c_str());
  ReadOptions(r);
  if (firstDoc == nullptr || GetAvailableDatabase(&firstDoc->link.replicaId, 1) == 0 ||
      databaseHandle[currentSlot] == NULLHANDLE)
    return;
  ReadRendering(r);

  std::unique_ptr<char[]> package(new (std::nothrow) char[kEpubPackageBufferSize]);
  r.manifestExtra.reserve(4096);
  zipstorage archive(session);
  r.archive = &archive;
  if (package == nullptr) {
    EpubFail(r, kStatusOutOfMemory, "no work buffer for the package");
  } else if (archive.Create(0, r.path.c_str()) != kZipOk) {
    EpubFail(r, kFileFailure, "the book cannot be created");
  } else if (archive.AddFromMemory("mimetype", reinterpret_cast<const BYTE*>("application/epub+zip"),
                                   20, 1, 1, 1) != kZipOk) {
    EpubFail(r, kFileFailure, "the entry mimetype cannot be written");
  }
  r.nav.buffer = package.get();
  r.nav.bufferSize = kEpubPackageBufferSize;
  r.nav.archive = &archive;

  if (r.failure == 0) r.frontPage = FrontOrEndPage(r, front, "EPUB/xhtml/FrontPages.xhtml");
  if (r.failure == 0) r.endPage = FrontOrEndPage(r, end, "EPUB/xhtml/EndPages.xhtml");
  if (r.failure == 0) {
    r.bookIdentifier = ArchiveUnidText(firstDoc->link.noteUnid);
    DocumentPages(r);
  }
  if (r.failure == 0) EpubWritePackage(r);
  if (r.failure == 0 && archive.Finish() != kZipOk) EpubFail(r, kFileFailure, "the book cannot be closed");
  if (r.failure == 0 && archive.SaveToFile(r.path.c_str()) != 0)
    EpubFail(r, kFileFailure, "the book cannot be saved");
  CloseAllDatabases();
  if (r.failure != 0) {
    // The storage removes its unfinished file when it goes.
    char text[1024];
    std::snprintf(text, sizeof text, "ORSAN: EPUB file '%s' not written: %s", r.path.c_str(),
                  r.failureText.c_str());
    RaiseErrorText(text);
    TaskLogMessage("%s", 0, text);
    status = static_cast<WORD>(r.failure);
    errorCode = kEpubOwnCode;
  }
  VexilFreeUpExcess(session, 1, 4096);
}

}  // namespace qv
