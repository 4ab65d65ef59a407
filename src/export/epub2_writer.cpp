// The EPUB 2 book of one rich-text item, and the pictures of an item for a
// host that serves them beside exported HTML.
//
// A book is built in memory through the zip storage and written to its file
// only when it is whole: "mimetype" (first, stored), the container, the
// style sheet, the cover page, the item rendered as one XHTML page in the
// folder "xhtml", every picture that page names (graphics, image resources,
// link and section icons) at the place its reference resolves to, the
// table of contents, and the package document that lists all of them. A
// page that names a file the book cannot carry, or that the render wrote
// without one of the item's elements, fails the export: no file is left,
// and the item's status and own error code say why.
#include <strings.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "LSXLsiSession.h"
#include "VexilRTChunk.h"
#include "VexilRTItem.h"
#include "core/optstring.h"
#include "core/status_codes.h"
#include "export/mime_writer.h"
#include "export/book_files.h"
#include "item/rtitem_internal.h"
#include "media/base64.h"
#include "media/graphic_files.h"
#include "media/image_names.h"
#include "media/images.h"
#include "platform/cset.h"
#include "platform/nsf.h"
#include "platform/status.h"
#include "platform/task.h"
#include "records/rtitemstate.h"
#include "records/rtnotes.h"
#include "records/signatures.h"
#include "render/hotspots/link_icons.h"
#include "render/stream.h"
#include "session/cachedstuff.h"
#include "zip/zip_storage.h"

namespace qv {
namespace {

constexpr const char* kPageFolder = "xhtml/";
constexpr const char* kFileAttachmentIcon = "/icons/fileatt.gif";
// Title and Subject give a book title of at most this many characters.
constexpr size_t kTitleCharacters = 60;
constexpr size_t kValueSize = kOptionValueBufferSize;
constexpr WORD kNoteTextSize = 1024;
// The line style of the base64 text a host fetches.
constexpr WORD kRetrieveLineStyle = kBase64StyleFolded;

void Fail(VexilRTItem* item, STATUS status) {
  item->status = status;
  item->ownErrorCode = static_cast<short>(kCodeWriterFailed);
}

// ---- Texts -----------------------------------------------------------------------

// The length of the UTF-8 character at s (n bytes left), 0 when the bytes
// there are no well-formed character.
size_t Utf8CharLength(const unsigned char* s, size_t n) {
  const unsigned char c = s[0];
  size_t len = 0;
  unsigned long cp = 0;
  if (c < 0x80) return 1;
  if (c >= 0xC2 && c <= 0xDF) {
    len = 2;
    cp = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    len = 3;
    cp = c & 0x0F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    len = 4;
    cp = c & 0x07;
  } else {
    return 0;
  }
  if (n < len) return 0;
  for (size_t i = 1; i < len; ++i) {
    if ((s[i] & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (s[i] & 0x3F);
  }
  if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
      (cp >= 0xD800 && cp <= 0xDFFF) || cp == 0xFFFE || cp == 0xFFFF)
    return 0;
  return len;
}

// The text as XML character data and attribute value alike: the five
// markup characters as references, control bytes (which XML cannot hold)
// as blanks, bytes that are no UTF-8 character as U+FFFD; at most
// characters characters of it (0: all).
std::string XmlText(const std::string& text, size_t characters = 0) {
  std::string out;
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  size_t count = 0;
  for (size_t at = 0; at < text.size() && (characters == 0 || count < characters); ++count) {
    const size_t len = Utf8CharLength(s + at, text.size() - at);
    if (len == 0) {
      out += "\xEF\xBF\xBD";
      ++at;
      continue;
    }
    const char c = text[at];
    if (len == 1) {
      switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&apos;"; break;
        default:
          out += static_cast<unsigned char>(c) < 0x20 || c == 0x7F ? ' ' : c;
      }
    } else {
      out.append(text, at, len);
    }
    at += len;
  }
  return out;
}

// A text item of the note as UTF-8 (empty when it is absent).
std::string NoteText(NOTEHANDLE note, const char* name) {
  if (note == NULLHANDLE) return {};
  char lmbcs[kNoteTextSize] = {};
  const WORD n = ItemGetText(note, name, lmbcs, sizeof lmbcs);
  if (n == 0) return {};
  std::string utf8(static_cast<size_t>(n) * 3 + 4, '\0');
  const DWORD m = CsetTranslateMode(CSET_MODE_LMBCS_TO_NATIVE, lmbcs, n, utf8.data(),
                                    static_cast<DWORD>(utf8.size()));
  utf8.resize(m);
  return utf8;
}

// An option's value; false when the key is absent.
bool Option(const std::string& options, const char* key, std::string* value) {
  char buffer[kValueSize];
  if (GetOptionValue(options.c_str(), key, buffer) == 0) return false;
  *value = buffer;
  return true;
}

// The note's universal id as the renderer names the note's files.
std::string UnidText(NOTEHANDLE note) {
  ORIGINATORID oid{};
  if (note != NULLHANDLE) NoteGetInfo(note, _NOTE_OID, &oid);
  char text[40];
  std::snprintf(text, sizeof text, "%08lX%08lX%08lX%08lX",
                static_cast<unsigned long>(oid.File.Innards[1]),
                static_cast<unsigned long>(oid.File.Innards[0]),
                static_cast<unsigned long>(oid.Note.Innards[1]),
                static_cast<unsigned long>(oid.Note.Innards[0]));
  return text;
}

// The book's identifier: a urn:uuid of the note's universal id, so that
// each document's book is a book of its own and the same document gives
// the same identifier again.
std::string BookIdentifier(const std::string& unid) {
  std::string hex;
  for (char c : unid) hex += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return "urn:uuid:" + hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" +
         hex.substr(16, 4) + "-" + hex.substr(20, 12);
}

// The media type of a picture's file name; null for a type the book cannot
// carry (EPUB 2 readers show GIF, JPEG and PNG).
const char* PictureMediaType(const std::string& path) {
  const size_t dot = path.rfind('.');
  const std::string ext = dot == std::string::npos ? "" : path.substr(dot + 1);
  if (strcasecmp(ext.c_str(), "gif") == 0) return "image/gif";
  if (strcasecmp(ext.c_str(), "png") == 0) return "image/png";
  if (strcasecmp(ext.c_str(), "jpg") == 0 || strcasecmp(ext.c_str(), "jpeg") == 0 ||
      strcasecmp(ext.c_str(), "jpe") == 0)
    return "image/jpeg";
  return nullptr;
}

// ---- The page's references -----------------------------------------------------------

// The entry a relative reference of the page names: resolved from the
// page's folder, without query or fragment. Empty when it climbs out of
// the book or is absolute.
std::string ResolvedEntry(const std::string& ref) {
  std::string path = ref.substr(0, ref.find_first_of("?#"));
  if (path.empty() || path[0] == '/' || path[0] == '\\') return {};
  std::vector<std::string> parts = {"xhtml"};
  size_t at = 0;
  while (at <= path.size()) {
    const size_t slash = path.find('/', at);
    const std::string part = path.substr(at, slash == std::string::npos ? std::string::npos : slash - at);
    if (part == "..") {
      if (parts.empty()) return {};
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

// ---- The book ------------------------------------------------------------------------------

// One file of the book besides the fixed ones: its entry and media type.
struct BookFile {
  std::string entry;
  std::string mediaType;
};

// The name the renderer gives a graphic's picture file in a page, from the
// book's root: images/<unid>-<item><segment>_<offset>.<ext>.
std::string GraphicEntry(const RTRecordNode* graphic, const std::string& unid,
                         const char* item_name) {
  WORD segment = 0;
  DWORD offset = 0;
  if (!ImageStoredPosition(graphic, &segment, &offset)) return {};
  const int kind = ImageKindOfRun(graphic);
  const char* ext = kind == kImageKindPng ? "png" : kind == kImageKindOther ? "jpg" : "gif";
  char item[256];
  const char* name = item_name != nullptr ? item_name : "";
  if (!CleanImageFileName(name, std::strlen(name), item, sizeof item)) std::snprintf(item, sizeof item, "item");
  char entry[512];
  std::snprintf(entry, sizeof entry, "images/%s-%s%d_%lx.%s", unid.c_str(), item,
                static_cast<int>(segment), static_cast<unsigned long>(offset), ext);
  return entry;
}

class EPubBook {
 public:
  EPubBook(VexilRTItem* item, const std::string& options)
      : item_(item), session_(item->session), options_(options), zip_(item->session) {}

  // The whole export; the item's status tells a failure.
  void Export(const std::string& path, QueryLinkDataCallback query_link_data) {
    unid_ = UnidText(item_->noteHandle);
    page_ = std::string(kPageFolder) + unid_ + ".html";
    if (!PrepareRecords()) return;
    if (zip_.Create(0, nullptr) != kZipOk) return Refused("the archive cannot be made");
    if (!Add("mimetype", "application/epub+zip", true) || !Add("META-INF/container.xml", Container()) ||
        !Add("stylesheet.css", StyleSheet()) || !Add("titlepage.xhtml", TitlePage()))
      return;
    std::string page;
    if (!RenderPage(query_link_data, &page)) return;
    if (!Add(page_, page)) return;
    if (!AddPictures(page)) return;
    if (!Add("toc.ncx", Ncx()) || !Add("content.opf", Opf())) return;
    if (zip_.Finish() != kZipOk) return Refused("the archive cannot be closed");
    if (zip_.SaveToFile(path.c_str()) != 0) return Refused("the book cannot be written to its file");
  }

 private:
  void Refused(const char* why, const std::string& what = "") {
    TaskLogMessage("EPUB export: %s%s%s; no book is written", 0, why, what.empty() ? "" : ": ",
                   what.c_str());
    if (item_->status == NOERROR) Fail(item_, kStatusGenericFailure);
  }

  bool Add(const std::string& entry, const std::string& text, bool stored = false) {
    const int added = zip_.AddFromMemory(entry.c_str(), reinterpret_cast<const BYTE*>(text.data()),
                                         static_cast<DWORD>(text.size()), 1, 1, stored ? 1 : 0);
    if (added == kZipOk) {
      entries_.push_back(entry);
      return true;
    }
    Refused("an entry cannot be added to the archive", entry);
    return false;
  }

  // The records loaded whole (those kept in memory with CacheRecords
  // written back first), the default chunk made ready and old bitmaps and
  // graphics kept in attachments made inline pictures the book can carry.
  bool PrepareRecords() {
    if (item_->state == nullptr) {
      Fail(item_, kStatusOutOfMemory);
      return false;
    }
    if (item_->state->loadedRecords != nullptr && item_->cacheRecords != 0) item_->Commit();
    STATUS load = LoadWholeItemRecords(item_);
    if (load != NOERROR) {
      Fail(item_, load);
      return false;
    }
    EnsureDefaultChunk(item_);
    VexilRTChunk* chunk = item_->defaultChunk;
    if (!item_->isConnected || chunk == nullptr || chunk->item != item_) {
      Fail(item_, kStatusNoRecord);
      return false;
    }
    chunk->status = NOERROR;
    chunk->ConvertBitmaps("");
    if (chunk->status != NOERROR) {
      Fail(item_, chunk->status);
      return false;
    }
    load = LoadWholeItemRecords(item_);
    if (load != NOERROR) {
      Fail(item_, load);
      return false;
    }
    EnsureDefaultChunk(item_);
    return item_->defaultChunk != nullptr;
  }

  // The item rendered as the page, into a work archive and read back whole,
  // so that its references can be followed before it goes into the book.
  bool RenderPage(QueryLinkDataCallback query_link_data, std::string* page) {
    VexilRTChunk* chunk = item_->defaultChunk;
    zipstorage work(session_);
    if (work.Create(0, nullptr) != kZipOk) {
      Refused("the page's work archive cannot be made");
      return false;
    }
    int link_icons[4] = {};
    int collapse = 0;
    RenderOmissions left_out;
    chunk->status = NOERROR;
    chunk->GenerateHTMLToEPub(&work, page_.c_str(), options_.c_str(),
                              static_cast<WORD>(std::min<size_t>(options_.size(), 0xFFFF)), nullptr,
                              nullptr, nullptr, query_link_data, link_icons, &collapse, nullptr,
                              nullptr, 0, &left_out);
    if (chunk->status != NOERROR) {
      TaskLogMessage("EPUB export: the page of the item %s cannot be rendered", chunk->status,
                     item_->itemName != nullptr ? item_->itemName : "");
      Fail(item_, chunk->status);
      return false;
    }
    if (left_out.count != 0) {
      // A book without one of the item's elements is no export of the item:
      // the caller learns it from the status, as from the other writers.
      TaskLogMessage("EPUB export: rendering of %s at record %lu: %s; no book is written", 0,
                     left_out.kind != nullptr ? left_out.kind : "an element",
                     static_cast<unsigned long>(left_out.record), LeftOutReason(left_out.kind));
      Fail(item_, left_out.kind == kDamagedPictureKind ? ERR_QV_CORRUPT : ERR_QV_NOT_IMPLEMENTED);
      return false;
    }
    if (work.Finish() != kZipOk) {
      Refused("the page's work archive cannot be closed");
      return false;
    }
    zipstorage reader(session_);
    reader.image = work.image;
    reader.usedLength = work.usedLength;
    reader.capacity = work.capacity;
    bool read = false;
    if (reader.OpenFromMemory() == 0) {
      reader.entries = reader.ListEntries();
      std::string name = page_;
      zipstorage_entry* e = reader.FindEntry(name.data());
      if (e != nullptr && reader.ReadEntry(e, 0, 0) == 0) {
        page->assign(reinterpret_cast<const char*>(e->data), e->dataLength);
        read = true;
      }
    }
    reader.image = nullptr;  // the work archive's
    if (!read) Refused("the rendered page cannot be read back");
    return read;
  }

  bool Has(const std::string& entry) const {
    for (const std::string& e : entries_)
      if (e == entry) return true;
    return false;
  }

  // Every picture the page names, stored where the reference resolves; a
  // reference to a file the book cannot carry fails the book.
  bool AddPictures(const std::string& page) {
    for (const std::string& raw : PageReferences(page)) {
      const std::string ref = UnescapedValue(raw);
      if (OutsideTheBook(ref)) continue;
      const std::string entry = ResolvedEntry(ref);
      if (entry.empty()) {
        Refused("the page names a file outside the book", ref);
        return false;
      }
      if (Has(entry)) continue;
      const char* type = PictureMediaType(entry);
      if (type == nullptr) {
        Refused("the page names a file the book cannot carry", ref);
        return false;
      }
      if (!AddPicture(entry)) return false;
      entries_.push_back(entry);
      pictures_.push_back({entry, type});
    }
    return true;
  }

  bool AddPicture(const std::string& entry) {
    static const std::string kIcons = std::string(kPageFolder) + "icons/";
    static const std::string kResources = std::string(kPageFolder) + "imageres/";
    if (entry.rfind(kIcons, 0) == 0) {
      const LinkIcon* icon = IconNamed(entry.substr(kIcons.size()).c_str());
      if (icon != nullptr &&
          zip_.AddFromBase64(session_, entry.c_str(), icon->base64, 1, 1, 0) == kZipOk)
        return true;
    } else if (entry.rfind(kResources, 0) == 0) {
      const std::string name = entry.substr(kResources.size());
      if (name.find('/') == std::string::npos) {
        const int added = zip_.AddImageResource(session_, entry.c_str(), item_->server,
                                                item_->databasePath, name.c_str());
        if (added == kZipOk) return true;
      }
    } else if (entry.rfind("images/", 0) == 0) {
      if (AddGraphic(entry)) return true;
    }
    Refused("the page names a picture the book cannot store", entry);
    return false;
  }

  // The graphic whose picture the renderer named entry, through the chunk
  // of that graphic.
  bool AddGraphic(const std::string& entry) {
    const RTRecordList* list = item_->state->loadedRecords;
    int number = 0;
    for (const RTRecordNode* n = list != nullptr ? list->head : nullptr; n != nullptr; n = n->next) {
      if (n->signature != SIG_CD_GRAPHIC) continue;
      ++number;
      if (GraphicEntry(n, unid_, item_->itemName) != entry) continue;
      char definition[32];
      std::snprintf(definition, sizeof definition, "Graphic %d", number);
      VexilRTChunk* chunk = item_->DefineChunk(definition);
      if (chunk == nullptr) return false;
      const STATUS added = chunk->AddImageToZip(&zip_, entry.c_str());
      delete chunk;
      return added == NOERROR && ZipHolds(entry);
    }
    return false;
  }

  // Whether the storage wrote an entry of that name.
  bool ZipHolds(const std::string& entry) const {
    for (const zipstorage_entry* e = zip_.entries; e != nullptr; e = e->next)
      if (e->name != nullptr && entry == e->name && (e->flags & kZipEntryWritten) != 0) return true;
    return false;
  }

  std::string Title(bool options_first) const {
    std::string value;
    if (options_first && Option(options_, "dc:title=", &value) && !value.empty()) return XmlText(value);
    for (const char* item : {"Title", "Subject"}) {
      const std::string text = NoteText(item_->noteHandle, item);
      if (!text.empty()) return XmlText(text, kTitleCharacters);
    }
    return "Document 1";
  }

  std::string Opf() const {
    std::string o;
    auto line = [&o](const std::string& text) { o += text + "\r\n"; };
    line("<?xml version='1.0' encoding='utf-8'?>");
    line("<package xmlns=\"http://www.idpf.org/2007/opf\" version=\"2.0\" unique-identifier=\"uuid_id\">");
    line("  <metadata xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
         "xmlns:opf=\"http://www.idpf.org/2007/opf\" xmlns:dcterms=\"http://purl.org/dc/terms/\" "
         "xmlns:dc=\"http://purl.org/dc/elements/1.1/\">");
    line("    <dc:publisher>Orsan LSX</dc:publisher>");
    std::string value;
    if (Option(options_, "dc:description=", &value) && !value.empty())
      line("    <dc:description>" + XmlText(value) + "</dc:description>");
    // A book must name its language: an empty value keeps the default.
    if (!Option(options_, "dc:language=", &value) || XmlText(value).find_first_not_of(' ') == std::string::npos)
      value = "en";
    line("    <dc:language>" + XmlText(value) + "</dc:language>");
    if (!Option(options_, "dc:creator=", &value)) value = ProcessUser();
    if (!value.empty()) line("    <dc:creator opf:role=\"aut\">" + XmlText(value) + "</dc:creator>");
    line("    <dc:title>" + Title(true) + "</dc:title>");
    if (Option(options_, "BookProducedBy=", &value) && !value.empty())
      line("    <dc:contributor opf:role=\"bkp\">" + XmlText(value) + "</dc:contributor>");
    line("    <dc:identifier id=\"uuid_id\" opf:scheme=\"uuid\">" + BookIdentifier(unid_) +
         "</dc:identifier>");
    line("  </metadata>");
    line("  <manifest>");
    line("    <item href=\"stylesheet.css\" id=\"css\" media-type=\"text/css\"/>");
    line("    <item href=\"titlepage.xhtml\" id=\"titlepage\" media-type=\"application/xhtml+xml\"/>");
    line("    <item href=\"" + page_ + "\" id=\"html1\" media-type=\"application/xhtml+xml\"/>");
    int n = 0;
    for (const BookFile& f : pictures_)
      line("    <item href=\"" + XmlText(f.entry) + "\" id=\"img" + std::to_string(++n) +
           "\" media-type=\"" + f.mediaType + "\"/>");
    line("    <item href=\"toc.ncx\" media-type=\"application/x-dtbncx+xml\" id=\"ncx\"/>");
    line("  </manifest>");
    line("  <spine toc=\"ncx\">");
    line("    <itemref idref=\"titlepage\"/>");
    line("    <itemref idref=\"html1\"/>");
    line("  </spine>");
    line("  <guide>");
    line("    <reference href=\"titlepage.xhtml\" type=\"cover\" title=\"Cover\"/>");
    line("  </guide>");
    line("</package>");
    return o;
  }

  static std::string Container() {
    return "<?xml version=\"1.0\"?>\r\n"
           "<container version=\"1.0\" xmlns=\"urn:oasis:names:tc:opendocument:xmlns:container\">\r\n"
           "   <rootfiles>\r\n"
           "      <rootfile full-path=\"content.opf\" media-type=\"application/oebps-package+xml\"/>\r\n"
           "   </rootfiles>\r\n"
           "</container>\r\n";
  }

  static std::string StyleSheet() {
    return "@namespace h \"http://www.w3.org/1999/xhtml\";\r\n"
           "a {\r\n    color: inherit;\r\n    text-decoration: inherit;\r\n    cursor: default\r\n    }\r\n"
           "a[href] {\r\n    color: blue;\r\n    text-decoration: underline;\r\n    cursor: pointer\r\n    }\r\n";
  }

  static std::string TitlePage() {
    return "<?xml version='1.0' encoding='utf-8'?>\r\n"
           "<html xmlns=\"http://www.w3.org/1999/xhtml\" xml:lang=\"en\">\r\n"
           "    <head>\r\n"
           "        <meta http-equiv=\"Content-Type\" content=\"text/html; charset=UTF-8\"/>\r\n"
           "        <title>Default EPub Cover</title>\r\n"
           "        <style type=\"text/css\" title=\"override_css\">\r\n"
           "            @page {padding: 0pt; margin:0pt}\r\n"
           "            body { text-align: center; padding:0pt; margin: 0pt; }\r\n"
           "            div { margin: 0pt; padding: 0pt; }\r\n"
           "        </style>\r\n"
           "    </head>\r\n"
           "    <body>\r\n"
           "        <div>\r\n"
           "        </div>\r\n"
           "    </body>\r\n"
           "</html>\r\n";
  }

  std::string Ncx() const {
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n"
           "<ncx xmlns=\"http://www.daisy.org/z3986/2005/ncx/\" version=\"2005-1\" xml:lang=\"en\">\r\n"
           "  <head>\r\n"
           "    <meta content=\"" + BookIdentifier(unid_) + "\" name=\"dtb:uid\"/>\r\n"
           "    <meta content=\"2\" name=\"dtb:depth\"/>\r\n"
           "    <meta content=\"Orsan LSX\" name=\"dtb:generator\"/>\r\n"
           "    <meta content=\"0\" name=\"dtb:totalPageCount\"/>\r\n"
           "    <meta content=\"0\" name=\"dtb:maxPageNumber\"/>\r\n"
           "  </head>\r\n"
           "  <docTitle>\r\n"
           "    <text>Notes document</text>\r\n"
           "  </docTitle>\r\n"
           "  <navMap><navPoint id=\"cc58dae4-df40-4062-90bd-113bd1154bd4\" playOrder=\"1\"><navLabel><text>" +
           Title(false) + "</text></navLabel><content src=\"" + page_ + "\"/></navPoint></navMap>\r\n"
           "</ncx>\r\n";
  }

  VexilRTItem* item_;
  LSXLsiSession* session_;
  std::string options_;
  zipstorage zip_;
  std::string unid_;
  std::string page_;
  std::vector<std::string> entries_;  // every entry written, in order
  std::vector<BookFile> pictures_;    // the pictures among them
};

// ---- Pictures for a host -------------------------------------------------------------

struct GifText {
  std::string bytes;
};
STATUS GatherGif(void* context, const BYTE* bytes, DWORD length) {
  static_cast<GifText*>(context)->bytes.append(reinterpret_cast<const char*>(bytes), length);
  return NOERROR;
}

// The bytes as base64 text of the line style, appended to the session's
// "ActOnText" stream; the text's length.
DWORD StreamBase64(LSXLsiSession* session, const std::string& bytes) {
  const Base64LineForm form = Base64FormOf(kRetrieveLineStyle, 1);
  std::string text;
  char line[kBase64RawLineMax + 1];
  char escaped[kBase64EscapedLineMax + 1];
  const auto* data = reinterpret_cast<const BYTE*>(bytes.data());
  for (size_t at = 0; at < bytes.size();) {
    const DWORD n = static_cast<DWORD>(std::min<size_t>(form.perLine, bytes.size() - at));
    const char* out = nullptr;
    const DWORD len = Base64FormLine(form, data + at, n, line, escaped, &out);
    text.append(out, len);
    at += n;
  }
  if (text.empty()) return 0;
  return session->CopyToCachedStuff(static_cast<DWORD>(text.size()), kActOnTextStream, text.data(), 0) != 0
             ? static_cast<DWORD>(text.size())
             : 0;
}

// The picture of the graphic whose record is graphic into the "ActOnText"
// stream: its image data, or the GIF of its old bitmap. The text's length,
// 0 when it has no picture.
DWORD StreamGraphic(VexilRTItem* item, const RTRecordNode* graphic) {
  for (const RTRecordNode* n = graphic->next; n != nullptr; n = n->next) {
    if (n->signature == SIG_CD_GRAPHIC || n->signature == SIG_CD_TEXT || n->signature == SIG_CD_END)
      break;
    if (n->signature == SIG_CD_IMAGEHEADER)
      return RetrieveImageData(item->session, kActOnTextStream, n, kRetrieveLineStyle, 1);
    if (n->signature == SIG_CD_BITMAPHEADER) {
      GifText gif;
      if (ConvertBitmapToGIF(item, n, GatherGif, &gif) != NOERROR) return 0;
      return StreamBase64(item->session, gif.bytes);
    }
  }
  return 0;
}

}  // namespace

void VexilRTItem::SaveAsEPubInternal(const char* target_name, const char* /*not read*/,
                                     const char* options, WORD options_length,
                                     QueryLinkDataCallback query_link_data) {
  if (session == nullptr) return;
  const std::string path =
      target_name != nullptr && target_name[0] != '\0' ? std::string(target_name) : DefaultBookPath();
  std::string opts;
  if (options != nullptr) opts.assign(options, options_length != 0 ? strnlen(options, options_length)
                                                                    : std::strlen(options));
  std::string value;
  evaluationNoteHandle = Option(opts, "EvalHandle=", &value)
                             ? static_cast<DWORD>(std::strtoul(value.c_str(), nullptr, 10))
                             : 0;
  EPubBook book(this, opts);
  book.Export(path, query_link_data);
}

void VexilRTItem::ExportToEPub(const char* target_name, const char* unused, const char* options,
                               WORD options_length, QueryLinkDataCallback query_link_data) {
  SaveAsEPubInternal(target_name, unused, options, options_length, query_link_data);
}

int VexilRTItem::RetrieveImageForHTML(WORD number, DWORD* length) {
  if (length != nullptr) *length = 0;
  if (session == nullptr) return 0;
  session->CleanUpCachedStuff(kActOnTextStream);
  if (number == 0) return 0;
  if (evaluationNoteHandle == 0) evaluationNoteHandle = noteHandle;
  if (state == nullptr) return 0;
  if (state->loadedRecords != nullptr && cacheRecords != 0) Commit();
  const STATUS load = LoadWholeItemRecords(this);
  if (load != NOERROR) {
    Fail(this, load);
    return 0;
  }
  EnsureDefaultChunk(this);
  if (!isConnected || defaultChunk == nullptr || defaultChunk->item != this) return 0;
  int count = 0;
  for (const RTRecordNode* n = state->loadedRecords != nullptr ? state->loadedRecords->head : nullptr;
       n != nullptr; n = n->next) {
    if (n->signature != SIG_CD_GRAPHIC || ++count != number) continue;
    const DWORD text = StreamGraphic(this, n);
    if (text == 0) {
      session->CleanUpCachedStuff(kActOnTextStream);
      TaskLogMessage("RetrieveImageForHTML: graphic %u of the item %s holds no picture", 0,
                     static_cast<unsigned>(number), itemName != nullptr ? itemName : "");
      return 0;
    }
    if (length != nullptr) *length = text;
    return 1;
  }
  return 0;
}

const char* VexilRTItem::AddFileImageToMime(const char* /*not read*/) { return kFileAttachmentIcon; }

}  // namespace qv
