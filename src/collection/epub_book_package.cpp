// The package files of a collection's EPUB 3 book, written after its
// pages: the container, the stylesheet, the title page, the cover, the
// book's own icons, the navigation (contents pages, navigation document,
// NCX table) and last the package document, which lists exactly the files
// the book holds: a file that could not be written is not listed, and
// every listed file is in the archive.
//
// Every text taken from options and documents is made XML text once
// (EpubXmlText); lines end with CR LF. The package document is composed in
// the run's package text buffer and written out in pieces whenever the
// held text passes 32,703 bytes, so a book of any size needs no more
// memory.
#include <strings.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "LSXLsiSession.h"
#include "collection/epub_book_run.h"
#include "core/optstring.h"
#include "core/status_codes.h"
#include "export/book_files.h"
#include "media/embedded_pictures.h"
#include "options/datetext.h"
#include "platform/nsf.h"
#include "platform/task.h"
#include "platform/timedate.h"
#include "render/hotspots/link_icons.h"
#include "zip/zip_storage.h"

namespace qv {
namespace {

constexpr const char* kXhtmlNamespace = "http://www.w3.org/1999/xhtml";
constexpr STATUS kBookFailure = 546;

std::string Option(const std::string& options, const char* key, bool* present = nullptr) {
  char value[kOptionValueBufferSize] = "";
  const int found = GetOptionValue(options.c_str(), key, value);
  if (present != nullptr) *present = found != 0;
  return value;
}

bool Contains(const std::string& text, const char* part) {
  return strcasestr(text.c_str(), part) != nullptr;
}

// The extension of a cover named by its value: "jpg", "png" or "gif", null
// for any other.
const char* CoverExtension(const std::string& value) {
  if (Contains(value, ".jp")) return "jpg";
  if (Contains(value, ".png")) return "png";
  if (Contains(value, ".gif")) return "gif";
  return nullptr;
}

std::string Container() {
  return "<?xml version=\"1.0\"?>\r\n"
         "<container version=\"1.0\" xmlns=\"urn:oasis:names:tc:opendocument:xmlns:container\">\r\n"
         "   <rootfiles>\r\n"
         "      <rootfile full-path=\"EPUB/content.opf\" media-type=\"application/oebps-package+xml\"/>\r\n"
         "   </rootfiles>\r\n"
         "</container>\r\n";
}

std::string StyleSheet() {
  return std::string("@namespace h \"") + kXhtmlNamespace + "\";\r\n" +
         "a {\r\n    color: inherit;\r\n    text-decoration: inherit;\r\n    cursor: default\r\n    }\r\n"
         "a[href] {\r\n    color: blue;\r\n    text-decoration: underline;\r\n    cursor: pointer\r\n    }\r\n";
}

// The title page: the TitlePage= text, with the cover above it when the
// book holds one. Centring is the stylesheet's (XHTML has no align).
std::string TitlePage(const EpubBookRun& r, const std::string& cover_alt) {
  const std::string text = EpubXmlText(r.titlePage);
  std::string t = "<?xml version='1.0' encoding='utf-8'?>\r\n";
  t += std::string("<html xmlns=\"") + kXhtmlNamespace + "\" xml:lang=\"en\">\r\n";
  t += "    <head>\r\n";
  t += "        <meta http-equiv=\"Content-Type\" content=\"text/html; charset=UTF-8\"/>\r\n";
  t += "        <title>" + text + "</title>\r\n";
  t += "        <style type=\"text/css\" title=\"override_css\">\r\n";
  t += "            @page {padding: 0pt; margin:0pt}\r\n";
  t += "            body { text-align: center; padding:0pt; margin: 0pt; }\r\n";
  t += "            div { margin: 0pt; padding: 0pt; text-align: center; }\r\n";
  t += "        </style>\r\n";
  t += "    </head>\r\n";
  t += "    <body>\r\n";
  t += "        <div style=\"text-align: center;\">\r\n";
  if (r.coverExtension != nullptr)
    t += std::string("            <img src=\"../images/cover.") + r.coverExtension + "\" alt=\"" +
         EpubXmlText(cover_alt) + "\" style=\"height: 100%\"/>\r\n";
  t += "            <br /><br /><span style=\"font-size: 1.4em;\"><b>" + text +
       "</b></span><br /><br />\r\n";
  t += "        </div>\r\n";
  t += "    </body>\r\n";
  t += "</html>\r\n";
  return t;
}

// The cover: CoverImg= names a file on disk; without it CoverImgRes= names
// an image resource of the first document's database. Stored as
// "EPUB/images/cover.<ext>"; the alt text is the option's value (empty when
// there is no cover).
std::string StoreCover(EpubBookRun& r) {
  VexilCollection* c = r.collection;
  const std::string file = Option(r.options, "CoverImg=");
  const std::string resource = file.empty() ? Option(r.options, "CoverImgRes=") : std::string();
  const std::string& value = file.empty() ? resource : file;
  const char* ext = CoverExtension(value);
  if (ext == nullptr) return {};
  const std::string entry = std::string("EPUB/images/cover.") + ext;
  int added = -1;
  if (!file.empty()) {
    added = r.archive->AddDiskFile(r.session, entry.c_str(), file.c_str());
  } else if (c->firstDoc != nullptr && c->GetAvailableDatabase(&c->firstDoc->link.replicaId, 1) != 0 &&
             c->databasePath[c->currentSlot] != nullptr) {
    const WORD slot = c->currentSlot;
    added = r.archive->AddImageResource(r.session, entry.c_str(),
                                        c->serverName[slot] != nullptr ? c->serverName[slot] : "",
                                        c->databasePath[slot], resource.c_str());
  }
  if (added != kZipOk || !EpubHolds(r, entry)) {
    TaskLogMessage("EPUB export: the cover '%s' cannot be read; the book has no cover", 0, value.c_str());
    return {};
  }
  r.written.insert(entry);
  r.coverExtension = ext;
  return value;
}

// An icon of the book's own (the thread map, broken links, the themed
// title bar) under "EPUB/icons/".
void StoreIcon(EpubBookRun& r, const char* name, const char* base64, const char* type) {
  const std::string entry = std::string("EPUB/icons/") + name;
  if (r.archive->AddFromBase64(r.session, entry.c_str(), base64, 1, 1, 0) != kZipOk || !EpubHolds(r, entry)) {
    EpubFail(r, kBookFailure, "the icon " + entry + " cannot be written");
    return;
  }
  r.written.insert(entry);
  r.fixedIcons.push_back({entry.substr(5), type});
}

// A manifest id made of an href: letters, digits, "_", "-" and "."; the
// first a letter.
std::string IdOf(const char* prefix, int n) { return prefix + std::to_string(n); }

// The package document, composed in the package text buffer and written in
// pieces.
class PackageWriter {
 public:
  explicit PackageWriter(EpubBookRun& r) : r_(r) { held_.reserve(kEpubPackageBufferSize); }

  void Line(const std::string& text) {
    held_ += text;
    held_ += "\r\n";
  }
  // After an item or a reference: a piece goes out when the text held
  // passes the limit.
  void Item(const std::string& text) {
    Line(text);
    if (held_.size() > kEpubPackagePiece) Flush(false);
  }
  void Close() { Flush(true); }

 private:
  void Flush(bool last) {
    if (r_.failure != 0) return;
    const int added = r_.archive->AddFromMemory("EPUB/content.opf", reinterpret_cast<const BYTE*>(held_.data()),
                                                static_cast<DWORD>(held_.size()), opened_ ? 0 : 1,
                                                last ? 1 : 0, 0);
    opened_ = true;
    held_.clear();
    if (added != kZipOk) EpubFail(r_, 257, "the entry EPUB/content.opf cannot be written");
  }

  EpubBookRun& r_;
  std::string held_;
  bool opened_ = false;
};

// The manifest lines of the attachment icons, their hrefs made relative to
// the package document and percent-encoded.
std::string AttachmentItems(const std::string& extra) {
  std::string out;
  std::size_t at = 0;
  while (at < extra.size()) {
    std::size_t end = extra.find('\n', at);
    if (end == std::string::npos) end = extra.size();
    std::string line = extra.substr(at, end - at);
    at = end + 1;
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
    const std::size_t open = line.find("href=\"");
    const std::size_t close = open == std::string::npos ? open : line.find('"', open + 6);
    if (close == std::string::npos) continue;
    std::string href = line.substr(open + 6, close - open - 6);
    // The href is XML text of the entry's name.
    std::string name;
    for (std::size_t i = 0; i < href.size(); ++i) {
      if (href[i] != '&') {
        name += href[i];
        continue;
      }
      const std::size_t semi = href.find(';', i);
      const std::string ref = semi == std::string::npos ? "" : href.substr(i, semi - i + 1);
      if (ref == "&amp;") name += '&';
      else if (ref == "&lt;") name += '<';
      else if (ref == "&gt;") name += '>';
      else if (ref == "&quot;") name += '"';
      else if (ref == "&apos;") name += '\'';
      else {
        name += href[i];
        continue;
      }
      i = semi;
    }
    if (name.compare(0, 5, "EPUB/") == 0) name.erase(0, 5);
    out += line.substr(0, open + 6) + EpubHref(name) + line.substr(close) + "\r\n";
  }
  return out;
}

void WritePackageDocument(EpubBookRun& r, bool nav_written, int category_pages, bool ncx_written,
                          const std::string& cover) {
  VexilCollection* c = r.collection;
  PackageWriter w(r);
  w.Line("<?xml version='1.0' encoding='utf-8'?>");
  w.Line("<package xmlns=\"http://www.idpf.org/2007/opf\" prefix=\"dc: http://purl.org/dc/elements/1.1/\"");
  w.Line("       version=\"3.0\" xml:lang=\"en\" unique-identifier=\"uuid_id\">");
  w.Line("  <metadata xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
         "xmlns:opf=\"http://www.idpf.org/2007/opf\" xmlns:dcterms=\"http://purl.org/dc/terms/\" "
         "xmlns:dc=\"http://purl.org/dc/elements/1.1/\">");
  w.Line("    <dc:publisher>Orsan LSX</dc:publisher>");
  bool present = false;
  std::string value = Option(r.options, "dc:description=");
  w.Line(value.empty() ? "    <dc:description>Collection of documents creating using the Orsan LSX.</dc:description>"
                       : "    <dc:description>" + EpubXmlText(value) + "</dc:description>");
  value = EpubXmlText(Option(r.options, "dc:language="));
  // A book must name its language: a value of blanks keeps the default.
  if (value.find_first_not_of(' ') == std::string::npos) value = "en";
  w.Line("    <dc:language>" + value + "</dc:language>");
  TIMEDATE now;
  TimeGetCurrent(&now);
  char modified[kDateTimeTextSize] = "";
  WORD length = 0;
  if (FormatDateTime(&now, modified, &length, kDateIsoSecondsUtc) != 0)
    w.Line(std::string("    <meta property=\"dcterms:modified\">") + modified + "</meta>");
  value = Option(r.options, "dc:creator=");
  if (value.empty()) value = ProcessUser();
  if (!value.empty()) {
    w.Line("    <dc:creator id=\"author\">" + EpubXmlText(value) + "</dc:creator>");
    w.Line("    <meta refines=\"#author\" property=\"role\" scheme=\"marc:relators\">aut</meta>");
  }
  value = Option(r.options, "dc:title=", &present);
  if (value.empty() && c->firstDoc != nullptr && c->firstDoc->next == nullptr &&
      (c->firstDoc->flags & kDocNodeView) == 0 && !r.nav.documents.empty())
    value = r.nav.documents.front().title;
  else if (value.empty() && !present)
    value = "EPub File: " + r.path;
  if (value.empty()) value = "Untitled collection";
  w.Line("    <dc:title>" + EpubXmlText(value) + "</dc:title>");
  if (!cover.empty()) w.Line("    <meta name=\"cover\" content=\"cover\"/>");
  value = Option(r.options, "BookProducedBy=");
  if (!value.empty()) {
    w.Line("    <dc:contributor id=\"producer\">" + EpubXmlText(value) + "</dc:contributor>");
    w.Line("    <meta refines=\"#producer\" property=\"role\" scheme=\"marc:relators\">bkp</meta>");
  }
  w.Line("    <dc:identifier id=\"uuid_id\">" + r.nav.bookIdentifier + "</dc:identifier>");
  w.Line("    <dc:subject>IBM Notes content</dc:subject>");
  w.Line("  </metadata>");
  w.Line("  <manifest>");

  // The pages in reading order, each with its id; the navigation group
  // where the table of contents goes.
  struct Page {
    std::string href;
    std::string id;
    const char* properties;
  };
  std::vector<Page> navigation;
  if (nav_written) {
    navigation.push_back({"xhtml/nav.xhtml", "html_toc", " properties=\"nav\""});
    for (int k = 1; k <= category_pages; ++k)
      navigation.push_back({"xhtml/toc" + std::to_string(k) + ".xhtml", "html_toc" + std::to_string(k), ""});
  }
  std::vector<Page> spine;
  const auto add_navigation = [&]() {
    for (const Page& p : navigation) spine.push_back(p);
  };
  if (!r.titlePage.empty()) spine.push_back({"xhtml/titlepage.xhtml", "titlepage", ""});
  if (r.frontPage) spine.push_back({"xhtml/FrontPages.xhtml", "frontpages", ""});
  if (r.toc && r.tocPosition == 0) add_navigation();
  int n = 0;
  for (const EpubNavDocument& d : r.nav.documents) {
    if (!d.written) continue;
    ++n;
    spine.push_back({"xhtml/" + d.unidText + ".xhtml", IdOf("html", n), ""});
    if (r.toc && r.tocPosition != 0 && static_cast<DWORD>(n) == r.tocPosition) add_navigation();
  }
  if (r.toc && r.tocPosition != 0 && static_cast<DWORD>(n) < r.tocPosition) add_navigation();
  if (r.endPage) spine.push_back({"xhtml/EndPages.xhtml", "endpages", ""});

  if (r.coverExtension != nullptr) {
    const std::string type = std::strcmp(r.coverExtension, "jpg") == 0 ? "jpeg" : r.coverExtension;
    w.Item(std::string("    <item href=\"images/cover.") + r.coverExtension +
           "\" id=\"cover\" media-type=\"image/" + type + "\"/>");
  }
  for (const Page& p : spine)
    w.Item("    <item href=\"" + p.href + "\" id=\"" + p.id + "\" media-type=\"application/xhtml+xml\"" +
           p.properties + "/>");
  // Without a table of contents in the reading order the navigation
  // document is still part of the book, outside the reading order.
  const bool navigation_apart = nav_written && !r.toc;
  if (navigation_apart)
    for (const Page& p : navigation)
      w.Item("    <item href=\"" + p.href + "\" id=\"" + p.id + "\" media-type=\"application/xhtml+xml\"" +
             p.properties + "/>");
  for (const EpubBookFile& f : r.fixedIcons)
    w.Item("    <item href=\"" + EpubHref(f.href) + "\" id=\"" +
           std::string(f.href.substr(6, f.href.rfind('.') - 6)) + "\" media-type=\"" + f.mediaType + "\"/>");
  const std::string attachments = AttachmentItems(r.manifestExtra);
  if (!attachments.empty()) {
    std::size_t at = 0;
    while (at < attachments.size()) {
      const std::size_t end = attachments.find("\r\n", at);
      w.Item(attachments.substr(at, end - at));
      at = end + 2;
    }
  }
  int k = 0;
  for (const EpubBookFile& f : r.pictures)
    w.Item("    <item href=\"" + EpubHref(f.href) + "\" id=\"" + IdOf("img", ++k) + "\" media-type=\"" +
           f.mediaType + "\"/>");
  w.Item("    <item href=\"css/stylesheet.css\" id=\"default_css\" media-type=\"text/css\"/>");
  if (ncx_written) w.Item("    <item href=\"toc.ncx\" media-type=\"application/x-dtbncx+xml\" id=\"ncx\"/>");
  w.Line("  </manifest>");
  w.Line(ncx_written ? "  <spine toc=\"ncx\">" : "  <spine>");
  for (const Page& p : spine) w.Item("    <itemref idref=\"" + p.id + "\"/>");
  if (navigation_apart)
    for (const Page& p : navigation) w.Item("    <itemref idref=\"" + p.id + "\" linear=\"no\"/>");
  w.Line("  </spine>");
  // The guide, when it has a reference (an empty guide is no valid one).
  std::string guide;
  if (!r.titlePage.empty())
    guide += "    <reference href=\"xhtml/titlepage.xhtml\" type=\"cover\" title=\"Cover\"/>\r\n";
  if (r.frontPage)
    guide += "    <reference href=\"xhtml/FrontPages.xhtml\" type=\"title-page\" title=\"Title page\"/>\r\n";
  if (r.endPage)
    guide += "    <reference href=\"xhtml/EndPages.xhtml\" type=\"epigraph\" title=\"Title page\"/>\r\n";
  if (nav_written && r.toc)
    guide += "    <reference href=\"xhtml/nav.xhtml\" type=\"toc\" title=\"Table of Contents\"/>\r\n";
  if (!guide.empty()) {
    w.Line("  <guide>");
    guide.resize(guide.size() - 2);
    w.Line(guide);
    w.Line("  </guide>");
  }
  w.Line("</package>");
  w.Close();
}

}  // namespace

std::string EpubHref(std::string_view path) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const char ch : path) {
    const auto b = static_cast<unsigned char>(ch);
    if (std::isalnum(b) || std::strchr("-._~/!$&'()*+,;=:@", ch) != nullptr) {
      out += ch;
    } else {
      out += '%';
      out += kHex[b >> 4];
      out += kHex[b & 15];
    }
  }
  return EpubXmlText(out);
}

void EpubWritePackage(EpubBookRun& r) {
  VexilCollection* c = r.collection;
  if (!EpubAddText(r, "META-INF/container.xml", Container())) return;
  if (!EpubAddText(r, "EPUB/css/stylesheet.css", StyleSheet())) return;
  const std::string cover = StoreCover(r);
  if (!r.titlePage.empty() && !EpubAddText(r, "EPUB/xhtml/titlepage.xhtml", TitlePage(r, cover))) return;
  if (r.threadMap) {
    const EmbeddedPicture& p = EmbeddedPictureOf(EmbeddedPictureKind::kTocIcon);
    StoreIcon(r, "tocicon.gif", std::string(p.base64, p.base64Length).c_str(), "image/gif");
  }
  StoreIcon(r, "brokenlink.gif", LinkIconOf(LinkKind::kBroken).base64, "image/gif");
  if (r.toc && !r.theme.empty()) {
    const EmbeddedPicture& left = EmbeddedPictureOf(EmbeddedPictureKind::kTitlebarLeft);
    const EmbeddedPicture& bar = EmbeddedPictureOf(EmbeddedPictureKind::kGradientTitleBar);
    StoreIcon(r, "titlebarLeft.jpg", std::string(left.base64, left.base64Length).c_str(), "image/jpeg");
    StoreIcon(r, "GradientTitleBar.jpg", std::string(bar.base64, bar.base64Length).c_str(), "image/jpeg");
  }
  if (r.failure != 0) return;

  // The navigation: always written, so the book has its navigation
  // document; in the reading order only with the table of contents on.
  EpubNavRun& nav = r.nav;
  nav.tableOfContents = true;
  nav.theme = r.toc ? r.theme : std::string();
  nav.expand = r.expand;
  nav.tocTitle = Option(r.options, "TOCTitle=");
  nav.bookTitle = Option(r.options, "dc:title=");
  nav.databaseTitle.clear();
  const std::string& u = r.bookIdentifier;
  nav.bookIdentifier = u.size() == 32 ? u.substr(0, 8) + "-" + u.substr(8, 4) + "-" + u.substr(12, 4) + "-" +
                                            u.substr(16, 4) + "-" + u.substr(20, 12)
                                      : u;
  {
    char info[NSF_INFO_SIZE] = "";
    DBHANDLE db = NULLHANDLE;
    if (c->firstDoc != nullptr && c->GetAvailableDatabase(&c->firstDoc->link.replicaId, 1) != 0)
      db = c->databaseHandle[c->currentSlot];
    if (db != NULLHANDLE && DbGetInfo(db, info) == NOERROR) {
      char title[NSF_INFO_SIZE] = "";
      DbInfoGetField(info, INFOPARSE_TITLE, title, sizeof title);
      nav.databaseTitle = title;
    }
  }
  const bool categories = c->lastDoc != nullptr && !nav.categories.empty() &&
                          !nav.categories.back().value1.empty();
  STATUS s = categories ? WriteEpubContentsPages(nav) : NOERROR;
  if (s == NOERROR) s = WriteEpubNavigationDocument(nav);
  if (s == NOERROR) s = WriteEpubNcx(nav);
  if (s != NOERROR) {
    EpubFail(r, s, "the navigation cannot be written");
    return;
  }
  const bool nav_written = EpubHolds(r, "EPUB/xhtml/nav.xhtml");
  int category_pages = 0;
  while (categories && EpubHolds(r, "EPUB/xhtml/toc" + std::to_string(category_pages + 1) + ".xhtml"))
    ++category_pages;
  WritePackageDocument(r, nav_written, category_pages, EpubHolds(r, "EPUB/toc.ncx"), cover);
}

}  // namespace qv
