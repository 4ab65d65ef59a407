// The navigation entries of an EPUB 3 book (see epub_nav.h): the contents
// page of each category, the navigation document and the NCX table.
//
// Every entry is well-formed XML that an EPUB 3 reading system and
// epubcheck accept:
// - each navigation element of type toc holds an ordered list of items,
//   nested one level per deeper document; the themed navigation document
//   shows its entries as table rows and carries the same list in a hidden
//   navigation element after them;
// - the themed tables say with CSS what older markup said with attributes
//   (spacing, padding, border, vertical alignment);
// - every NCX point has its label and content, and every point opened is
//   closed before its parent;
// - only documents whose page was written are listed, and a tree is nested
//   at most kDeepest levels deep (deeper documents sit at the deepest).
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "collection/epub_nav.h"
#include "collection/epub_nav_internal.h"
#include "zip/zip_storage.h"

namespace qv {
namespace epub_nav {

EntryWriter::EntryWriter(EpubNavRun& run, const char* name) : run_(run), name_(name) {
  if (run_.archive == nullptr) status_ = static_cast<STATUS>(kZipParamError);
  if (run_.buffer == nullptr || run_.bufferSize == 0) status_ = 263;  // no work buffer
}

void EntryWriter::Put(const char* text, std::size_t length) {
  while (length > 0 && status_ == 0) {
    if (held_ == run_.bufferSize) Send(false);
    const std::size_t n = std::min<std::size_t>(length, run_.bufferSize - held_);
    std::memcpy(run_.buffer + held_, text, n);
    held_ += n;
    text += n;
    length -= n;
  }
}

void EntryWriter::EndLine() {
  Put("\r\n", 2);
  if (held_ > kPieceThreshold) Send(false);
}

void EntryWriter::Blanks(std::size_t n) {
  static constexpr char kBlanks[] =
      "                                                                                                   ";
  Put(kBlanks, std::min(n, sizeof kBlanks - 1));
}

void EntryWriter::Send(bool last) {
  if (status_ != 0) return;
  const int result = run_.archive->AddFromMemory(name_, reinterpret_cast<const BYTE*>(run_.buffer),
                                                 static_cast<DWORD>(held_), opened_ ? 0 : 1,
                                                 last ? 1 : 0, 0);
  opened_ = true;
  held_ = 0;
  // The archive's results are negative: any of them is a failure status.
  if (result != 0) status_ = static_cast<STATUS>(result);
}

STATUS EntryWriter::Close() {
  Send(true);
  return status_;
}

namespace {

constexpr const char* kXmlDeclaration = "<?xml version='1.0' encoding='utf-8'?>";
constexpr const char* kPageRoot =
    "<html xmlns=\"http://www.w3.org/1999/xhtml\" xmlns:epub=\"http://www.idpf.org/2007/ops\" "
    "xml:lang=\"en\">";
constexpr const char* kNavigationRoot =
    "<html xmlns=\"http://www.w3.org/1999/xhtml\" xmlns:epub=\"http://www.idpf.org/2007/ops\" "
    "xml:lang=\"en\" lang=\"en\">";
constexpr const char* kDefaultHeading = "Table of Contents";
constexpr const char* kNoValue = "[n/a]";
constexpr const char* kIndent = "&#160;&#160;&#160;";  // one level of indentation
constexpr std::size_t kIndentLength = 18;
// A displayed text longer than 72 characters is cut: five levels of
// indentation are already longer, so deeper ones show the same.
constexpr std::string_view kIndentShown =
    "&#160;&#160;&#160;&#160;&#160;&#160;&#160;&#160;&#160;&#160;&#160;&#160;&#160;&#160;&#160;";
constexpr const char* kLinkPrefix = "Link: ";
// The deepest nesting of a navigation tree; the NCX's stack holds as many.
constexpr std::size_t kDeepest = 32;

// The themed look: a title block (the database's title on a title bar,
// then the heading), one row per entry with separators, a closing block.
constexpr const char* kThemeOpenPage =
    "<div><table style='border-collapse:collapse;border-spacing:0;'><tr style='vertical-align:top;'>"
    "<td style='padding:0;width:719px;border: 1px solid #000000; background:rgb(206,225,252);'>"
    "<div><span style='font-size: 140%; color: rgb(128,128,128); font-family: Arial;'><br /></span>"
    "</div>";
constexpr const char* kThemeOpenNavigation =
    "<div><table style='border-collapse: collapse; border-spacing:0;'><tr style='vertical-align:top;'>"
    "<td style='padding:0;width:719px;border: 1px solid #000000; background:rgb(206,225,252);'>"
    "<div><span style='font-size: 140%; color: rgb(128,128,128); font-family: Arial;'><br /></span>"
    "</div>";
constexpr const char* kThemeTitleBar =
    "<div style='margin-left:auto;margin-right:auto;width:94%;'>"
    "<table style='border-spacing:0;border:0;'><tr style='vertical-align:top;'>"
    "<td style='padding:0;width:672px;background-image: url(../icons/titlebarLeft.jpg);"
    "background-repeat:repeat-x;background-position:left top;border:0px solid #000000;'>"
    "<div><span style='font-size: 140%; color: rgb(128,128,128); font-family: Arial;'><br /></span>"
    "</div><div></div></td></tr>";
constexpr const char* kThemeDatabaseTitle =
    "<tr style='vertical-align:middle;'><td style='padding:0;width:672px;"
    "background-image: url(../icons/GradientTitleBar.jpg);background-repeat:repeat-x;"
    "background-position:left top;border: 0px solid #000000;'><div>"
    "<span style='font-size: 110%; font-family: Arial;'>  </span>"
    "<span style='font-size: 110%; color: rgb(128,128,128); font-family: Arial;'>";
constexpr const char* kThemeDatabaseTitleEnd =
    "</span><span style='font-size: 110%; font-family: Arial;'> </span></div>";
constexpr const char* kThemeSpacer =
    "<div><span style='font-size: 80%; color: rgb(128,128,128); font-family: Arial;'><br /></span>"
    "</div>";
constexpr const char* kThemeHeadingPage =
    "<div style='margin-left:auto;margin-right:auto;width:94%;'>"
    "<table style='border-collapse: separate;border-spacing:0;border:0;'>"
    "<tr style='vertical-align:top;'><td style='padding:0;width:671px;border: 1px solid #e1e1e1; "
    "background:rgb(255,255,255);'><div><span style='font-size: 140%; font-family: Arial;'>";
constexpr const char* kThemeHeadingNavigation =
    "<div style='margin-left:auto;margin-right:auto;width:94%;'>"
    "<table style='border-collapse: separate; border-spacing:0;border:0;'>"
    "<tr style='vertical-align:top;'><td style='padding:0;width:671px;border: 1px solid #e1e1e1; "
    "background:rgb(255,255,255);'><div><span style='font-size: 140%; font-family: Arial;'>";
constexpr const char* kThemeHeadingEnd = "</span></div></td></tr>";
constexpr const char* kThemeBand =
    "<tr style='vertical-align:top;'><td style='padding:0;width:672px;border-top:1px solid #e1e1e1;"
    "border-left:none;border-right:none;border-bottom:1px solid #e1e1e1;"
    "background:rgb(206,225,252);'>&#160;</td></tr>";
constexpr const char* kThemeRow =
    "<tr style='vertical-align:top;'><td style='padding:0;width:671px;border: 1px solid #e1e1e1; "
    "background:rgb(255,255,255);'><div><span style='font-size: 80%; font-family: Arial;'>";
constexpr const char* kThemeRowEnd = "</a> </span></div></td></tr>";
constexpr const char* kThemeSeparator =
    "<tr style='vertical-align:top;'><td style='padding:0;width:672px;border-top:1px solid #e1e1e1;"
    "border-left:none;border-right:none;border-bottom:1px solid #e1e1e1;"
    "background:rgb(206,225,252);'></td></tr>";
constexpr const char* kThemeCloseRows =
    "<tr style='vertical-align:top;'><td style='padding:0;width:672px;border-top: 1px solid #e1e1e1; "
    "border-left: none; border-right: none; border-bottom: none;background:rgb(206,225,252);'>"
    "<div></div></td></tr></table></div>";
constexpr const char* kThemeCloseSpacer =
    "<div><span style='font-size:80%;color:rgb(128,128,128);font-family: Arial;'><br /></span></div>";
constexpr const char* kThemeClose = "</td></tr></table></div>";

bool Themed(const EpubNavRun& run) { return !run.theme.empty(); }

int Expand(const EpubNavRun& run) { return std::max(run.expand, 1); }

// A document the navigation may name: its page was written under a
// universal id of its own.
bool HasPage(const EpubNavDocument& d) { return d.written && !d.zeroUnid && !d.unidText.empty(); }

// Listed in a document tree: a page, and above the depth the run shows.
bool InTree(const EpubNavDocument& d, int limit) { return HasPage(d) && d.level < limit; }

int TreeLimit(const EpubNavRun& run) { return run.documents.front().level + Expand(run); }

std::string_view Value1(const EpubNavCategory& c) {
  return c.value1.empty() ? std::string_view(kNoValue) : std::string_view(c.value1);
}

// "value1 / value2", or value1 alone.
void PutCategory(EntryWriter& out, const EpubNavCategory& c) {
  PutXmlText(out, Value1(c));
  if (c.value2.empty()) return;
  out.Put(" / ");
  PutXmlText(out, c.value2);
}

void PutHeading(EntryWriter& out, const EpubNavRun& run) {
  PutPlainText(out, run.tocTitle.empty() ? std::string_view(kDefaultHeading) : run.tocTitle);
}

void PutPageLink(EntryWriter& out, const EpubNavDocument& d) {
  PutPlainText(out, d.unidText);
  out.Put(".xhtml");
}

void PutCategoryLink(EntryWriter& out, std::size_t k) {
  char name[32];
  const int n = std::snprintf(name, sizeof name, "toc%zu.xhtml", k);
  out.Put(name, static_cast<std::size_t>(n));
}

// The top of an XHTML entry up to its head's title text.
void PutHead(EntryWriter& out, const char* root) {
  out.Line(kXmlDeclaration);
  out.Line(root);
  out.Line("<head>");
}

// The themed title block: the database's title, then the heading (written
// by heading) in the heading row, and a band.
template <class Heading>
void PutThemeTitleBlock(EntryWriter& out, const EpubNavRun& run, bool navigation, Heading heading) {
  out.Line(navigation ? kThemeOpenNavigation : kThemeOpenPage);
  out.Line(kThemeTitleBar);
  out.Put(kThemeDatabaseTitle);
  PutPlainText(out, run.databaseTitle);
  out.Line(kThemeDatabaseTitleEnd);
  out.Line("</td></tr>");
  out.Line("</table>");
  out.Line("</div>");
  out.Line(kThemeSpacer);
  out.Put(navigation ? kThemeHeadingNavigation : kThemeHeadingPage);
  heading();
  out.Line(kThemeHeadingEnd);
  out.Line(kThemeBand);
}

void PutThemeClosingBlock(EntryWriter& out) {
  out.Line(kThemeCloseRows);
  out.Line(kThemeCloseSpacer);
  out.Line(kThemeClose);
}

// One row of a themed table: indentation, then the link.
template <class Link, class Text>
void PutThemeRow(EntryWriter& out, WORD indent, Link link, Text text) {
  out.Put(kThemeRow);
  for (WORD i = 0; i < indent; ++i) out.Put(kIndent, kIndentLength);
  out.Put("<a href='");
  link();
  out.Put("'>");
  text();
  out.Line(kThemeRowEnd);
}

// The displayed text of a category's document: its indentation ("Link: "
// for a linked one) and its title, shortened.
void PutCategoryEntryText(EntryWriter& out, const EpubNavDocument& d) {
  const std::string_view prefix =
      d.linked ? std::string_view(kLinkPrefix)
               : kIndentShown.substr(0, std::min<std::size_t>(kIndentLength * d.level, kIndentShown.size()));
  PutShortTitle(out, prefix, d.title);
}

// The documents of a category in its chain order: a chain ends where it
// leaves the list, and after as many documents as the list holds (one that
// loops back on itself cannot run on).
template <class Visit>
void WalkCategory(const EpubNavRun& run, const EpubNavCategory& c, Visit visit) {
  const std::size_t n = run.documents.size();
  std::size_t steps = 0;
  for (int i = c.firstDocument; i >= 0 && static_cast<std::size_t>(i) < n && steps < n; ++steps) {
    const int next = run.documents[static_cast<std::size_t>(i)].nextInCategory;
    const EpubNavDocument* following =
        next >= 0 && static_cast<std::size_t>(next) < n ? &run.documents[static_cast<std::size_t>(next)]
                                                        : nullptr;
    visit(run.documents[static_cast<std::size_t>(i)], following);
    i = next;
  }
}

STATUS WriteContentsPage(EpubNavRun& run, const EpubNavCategory& c, std::size_t k) {
  char name[48];
  std::snprintf(name, sizeof name, "EPUB/xhtml/toc%zu.xhtml", k);
  EntryWriter out(run, name);
  PutHead(out, kPageRoot);
  out.Put("<title>TOC - ");
  PutCategory(out, c);
  out.Line("</title>");
  out.Line("</head>");
  out.Line("<body>");
  const bool themed = Themed(run);
  if (themed) {
    PutThemeTitleBlock(out, run, false, [&] {
      out.Put("Contents - ");
      PutCategory(out, c);
    });
  } else {
    out.Line("<nav epub:type=\"toc\" id=\"toc\">");
    out.Put("<h2>Contents - ");
    PutCategory(out, c);
    out.Line("</h2>");
    out.Line("<ol style=\"list-style-type:none;\">");
  }
  // The documents of the category, then its linked documents.
  for (const bool linked : {false, true}) {
    WalkCategory(run, c, [&](const EpubNavDocument& d, const EpubNavDocument* following) {
      if (d.linked != linked || !HasPage(d)) return;
      if (themed) {
        PutThemeRow(out, 0, [&] { PutPageLink(out, d); }, [&] { PutCategoryEntryText(out, d); });
        if (following != nullptr && following->level <= d.level) out.Line(kThemeSeparator);
        return;
      }
      out.Put("<li style=\"padding-bottom:8px;\"><a href=\"");
      PutPageLink(out, d);
      out.Put("\">");
      PutCategoryEntryText(out, d);
      out.Line("</a></li>");
    });
  }
  if (themed) {
    PutThemeClosingBlock(out);
  } else {
    out.Line("</ol>");
    out.Line("</nav>");
  }
  out.Line("</body>");
  out.Line("</html>");
  return out.Close();
}

// The plain navigation list of the categories.
void PutCategoryList(EntryWriter& out, const EpubNavRun& run, const char* itemStyle) {
  out.Line("<ol style=\"list-style-type:none;\">");
  for (std::size_t k = 1; k <= run.categories.size(); ++k) {
    out.Put("<li");
    out.Put(itemStyle);
    out.Put("><a href=\"");
    PutCategoryLink(out, k);
    out.Put("\">");
    PutCategory(out, run.categories[k - 1]);
    out.Line("</a></li>");
  }
  out.Line("</ol>");
}

// The document tree as nested ordered lists: an item stays open for the
// deeper documents that follow it, which go into a list of their own inside
// it; a shallower document closes the items (and their lists) down to its
// level. An open list always holds items only, and an item its link and at
// most one list.
void PutDocumentTree(EntryWriter& out, const EpubNavRun& run) {
  out.Line("<ol>");
  if (run.documents.empty()) {
    out.Line("</ol>");
    return;
  }
  const int limit = TreeLimit(run);
  WORD open[kDeepest];      // levels of the open items, outermost first
  std::size_t items = 0;    // open items
  std::size_t lists = 1;    // open lists: items, or items + 1 (a list opened in the last item)
  for (const EpubNavDocument& d : run.documents) {
    if (d.linked || !InTree(d, limit)) continue;
    while (items > 0 && open[items - 1] >= d.level) {
      if (lists > items) {
        out.Line("</ol>");
        --lists;
      }
      out.Line("</li>");
      --items;
    }
    if (items == kDeepest) {  // as deep as a tree goes: beside the deepest item
      if (lists > items) {
        out.Line("</ol>");
        --lists;
      }
      out.Line("</li>");
      --items;
    }
    if (items > 0 && lists == items) {
      out.Line("<ol>");
      ++lists;
    }
    for (std::size_t i = 0; i < items; ++i) out.Put("   ");
    out.Put("<li><a href=\"");
    PutPageLink(out, d);
    out.Put("\">");
    PutShortTitle(out, "", d.title);
    out.Line("</a>");
    open[items++] = d.level;
  }
  while (items > 0) {
    if (lists > items) {
      out.Line("</ol>");
      --lists;
    }
    out.Line("</li>");
    --items;
  }
  out.Line("</ol>");
}

STATUS WriteNavigation(EpubNavRun& run) {
  const bool categories = !run.categories.empty();
  const bool themed = Themed(run);
  EntryWriter out(run, "EPUB/xhtml/nav.xhtml");
  PutHead(out, kNavigationRoot);
  out.Line(categories ? "<title>EPub File Generated By Orsan LSX</title>"
                      : "<title>EPub File Generated By Orsan</title>");
  out.Line("</head>");
  if (themed) {
    out.Line("<body>");
    PutThemeTitleBlock(out, run, true, [&] { PutHeading(out, run); });
    if (categories) {
      for (std::size_t k = 1; k <= run.categories.size(); ++k) {
        PutThemeRow(out, 0, [&] { PutCategoryLink(out, k); },
                    [&] { PutCategory(out, run.categories[k - 1]); });
        out.Line(kThemeSeparator);
      }
    } else if (!run.documents.empty()) {
      const int limit = TreeLimit(run);
      for (std::size_t i = 0; i < run.documents.size(); ++i) {
        const EpubNavDocument& d = run.documents[i];
        if (d.linked || !InTree(d, limit)) continue;
        PutThemeRow(out, static_cast<WORD>(std::min<std::size_t>(d.level, kDeepest)), [&] { PutPageLink(out, d); },
                    [&] { PutShortTitle(out, "", d.title); });
        if (i + 1 < run.documents.size() && run.documents[i + 1].level <= d.level)
          out.Line(kThemeSeparator);
      }
    }
    PutThemeClosingBlock(out);
    // The rows are a table: reading systems find the same entries in a
    // navigation list of their own, not shown in the page.
    out.Line("<nav epub:type=\"toc\" id=\"toc\" hidden=\"hidden\">");
    if (categories) {
      PutCategoryList(out, run, "");
    } else {
      PutDocumentTree(out, run);
    }
    out.Line("</nav>");
  } else if (categories) {
    out.Line("<body style=\"font-size: 100%; font-family: Arial;\">");
    if (!run.tocTitle.empty() && run.tocTitle != kDefaultHeading) {
      out.Put("<h1>");
      PutHeading(out, run);
      out.Line("</h1>");
    }
    out.Line("<nav epub:type=\"toc\" id=\"toc\">");
    out.Line("<h2>Table of Contents</h2>");
    PutCategoryList(out, run, " style=\"padding-bottom:8px;\"");
    out.Line("</nav>");
  } else {
    out.Line("<body>");
    out.Put("<h1>");
    PutHeading(out, run);
    out.Line("</h1>");
    out.Line("<nav epub:type=\"toc\" id=\"toc\">");
    PutDocumentTree(out, run);
    out.Line("</nav>");
  }
  out.Line("</body>");
  out.Line("</html>");
  return out.Close();
}

// The numbers of the NCX's points: each point's id is its own; points that
// lead to one page share its play order.
struct NcxNumbers {
  int id = 0;
  int order = 0;
};

// One NCX point with its label and content, left open: a new id, and the
// play order given.
template <class Label, class Content>
void OpenNcxPoint(EntryWriter& out, std::size_t depth, NcxNumbers* numbers, int order, Label label,
                  Content content) {
  const std::size_t indent = 2 * depth + 4;
  char opening[64];
  const int n = std::snprintf(opening, sizeof opening, "<navPoint id=\"olsx-%d\" playOrder=\"%d\">",
                              ++numbers->id, order);
  out.Blanks(indent);
  out.Line(std::string_view(opening, static_cast<std::size_t>(n)));
  out.Blanks(indent + 2);
  out.Line("<navLabel>");
  out.Blanks(indent + 4);
  out.Put("<text>");
  label();
  out.Line("</text>");
  out.Blanks(indent + 2);
  out.Line("</navLabel>");
  out.Blanks(indent + 2);
  out.Put("<content src=\"");
  content();
  out.Line("\"/>");
}

void CloseNcxPoint(EntryWriter& out, std::size_t depth) {
  out.Blanks(2 * depth + 4);
  out.Line("</navPoint>");
}

// The documents as a tree of points, the linked ones (prefix "Link: ")
// after the others: a point stays open while deeper documents follow, and
// each is closed before the next at its level or above.
void PutNcxTree(EntryWriter& out, const EpubNavRun& run, NcxNumbers* numbers) {
  const int limit = TreeLimit(run);
  for (const bool linked : {false, true}) {
    WORD open[kDeepest];
    std::size_t depth = 0;
    for (const EpubNavDocument& d : run.documents) {
      if (d.linked != linked || !InTree(d, limit)) continue;
      while (depth > 0 && open[depth - 1] >= d.level) CloseNcxPoint(out, --depth);
      if (depth == kDeepest) CloseNcxPoint(out, --depth);  // beside the deepest point
      OpenNcxPoint(out, depth, numbers, ++numbers->order,
                   [&] { PutShortTitle(out, linked ? kLinkPrefix : "", d.title); },
                   [&] {
                     out.Put("xhtml/");
                     PutPageLink(out, d);
                   });
      open[depth++] = d.level;
    }
    while (depth > 0) CloseNcxPoint(out, --depth);
  }
}

STATUS WriteNcxEntry(EpubNavRun& run) {
  EntryWriter out(run, "EPUB/toc.ncx");
  out.Line("<?xml version=\"1.0\" encoding=\"utf-8\"?>");
  out.Line("<ncx xmlns=\"http://www.daisy.org/z3986/2005/ncx/\" version=\"2005-1\" xml:lang=\"en\">");
  out.Line("  <head>");
  out.Put("    <meta content=\"");
  PutPlainText(out, run.bookIdentifier);
  out.Line("\" name=\"dtb:uid\"/>");
  out.Line("    <meta content=\"2\" name=\"dtb:depth\"/>");
  out.Line("    <meta content=\"Orsan LSX\" name=\"dtb:generator\"/>");
  out.Line("    <meta content=\"0\" name=\"dtb:totalPageCount\"/>");
  out.Line("    <meta content=\"0\" name=\"dtb:maxPageNumber\"/>");
  out.Line("  </head>");
  out.Line("  <docTitle>");
  out.Put("    <text>");
  if (!run.bookTitle.empty()) {
    PutPlainText(out, run.bookTitle);
  } else if (run.documents.size() == 1 && !run.documents.front().title.empty()) {
    PutXmlText(out, run.documents.front().title);
  } else {
    out.Put("Untitled collection");
  }
  out.Line("</text>");
  out.Line("  </docTitle>");
  out.Line("  <navMap>");
  NcxNumbers numbers;
  if (run.tableOfContents) {
    OpenNcxPoint(out, 0, &numbers, ++numbers.order, [&] { PutHeading(out, run); },
                 [&] { out.Put("xhtml/nav.xhtml"); });
    CloseNcxPoint(out, 0);
  }
  if (run.tableOfContents && !run.categories.empty()) {
    // A category of two values is a point of the first holding one of the
    // second; both lead to the category's contents page, in one play order.
    for (std::size_t k = 1; k <= run.categories.size(); ++k) {
      const EpubNavCategory& c = run.categories[k - 1];
      const auto page = [&] {
        out.Put("xhtml/");
        PutCategoryLink(out, k);
      };
      const int order = ++numbers.order;
      OpenNcxPoint(out, 0, &numbers, order,
                   [&] { PutXmlText(out, c.value1.empty() ? std::string_view("n/a") : c.value1); },
                   page);
      if (!c.value2.empty()) {
        OpenNcxPoint(out, 1, &numbers, order, [&] { PutXmlText(out, c.value2); }, page);
        CloseNcxPoint(out, 1);
      }
      CloseNcxPoint(out, 0);
    }
  } else if (!run.documents.empty()) {
    PutNcxTree(out, run, &numbers);
  }
  out.Line("  </navMap>");
  out.Line("</ncx>");
  return out.Close();
}

}  // namespace
}  // namespace epub_nav

STATUS WriteEpubContentsPages(EpubNavRun& run) {
  if (!run.tableOfContents) return 0;
  for (std::size_t k = 1; k <= run.categories.size(); ++k) {
    const STATUS status = epub_nav::WriteContentsPage(run, run.categories[k - 1], k);
    if (status != 0) return status;
  }
  return 0;
}

STATUS WriteEpubNavigationDocument(EpubNavRun& run) {
  return run.tableOfContents ? epub_nav::WriteNavigation(run) : 0;
}

STATUS WriteEpubNcx(EpubNavRun& run) { return epub_nav::WriteNcxEntry(run); }

}  // namespace qv
