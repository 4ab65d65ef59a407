// The navigation entries of an EPUB 3 book written from a collection: the
// contents page of each category ("EPUB/xhtml/toc%d.xhtml"), the navigation
// document ("EPUB/xhtml/nav.xhtml") and the NCX table ("EPUB/toc.ncx").
//
// The book writer (the collection's ExportToEPub) gathers what these
// writers need into one EpubNavRun: the documents in the collection's order
// (a lazy view node already stood for by one entry per view entry), the
// categories, and the options that shape the pages. The writers compose
// each entry in the run's package text buffer and write it into the archive
// in pieces, so a table of contents of any length needs no more memory.
#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "platform/types.h"

namespace qv {

class zipstorage;

// One document of the book, in the collection's order.
struct EpubNavDocument {
  WORD level = 0;             // depth in the response tree, 0 at the top
  std::string unidText;       // the note's universal id text: its page is unidText + ".xhtml"
  std::string title;          // the title text as held (HTML text; may hold references)
  bool linked = false;        // added as a linked document (listed after the others, "Link: ")
  bool zeroUnid = false;      // universal id begins with 8 zero bytes: never listed
  bool written = true;        // the writer wrote its page; a document without one is never listed
  int nextInCategory = -1;    // index of the next document of its category; -1 at the last
};

// One category of the collection, in list order (numbered from 1 as k).
struct EpubNavCategory {
  std::string value1;         // category-1 value as held ("[n/a]" shown when empty)
  std::string value2;         // category-2 value as held; empty for one level
  int firstDocument = -1;     // index into EpubNavRun::documents; -1 when it has none
};

struct EpubNavRun {
  zipstorage* archive = nullptr;
  bool tableOfContents = false;   // IncludeTOC=
  std::string theme;              // UseTheme=; empty gives the plain look
  int expand = 1;                 // Expand=, at least 1
  std::string tocTitle;           // TOCTitle= as given; empty: "Table of Contents"
  std::string databaseTitle;      // title of the database in the collection's first slot
  std::string bookTitle;          // dc:title= as given (may be empty)
  std::string bookIdentifier;     // the book's identifier (the package's dc:identifier)
  std::vector<EpubNavDocument> documents;
  std::vector<EpubNavCategory> categories;
  char* buffer = nullptr;         // the run's package text buffer
  DWORD bufferSize = 0;           // its size (65,406 bytes)
};

// The three writers, in the order the book calls them: the contents pages
// (table of contents on and categories present), the navigation document
// (table of contents on), and, after the images and icons, the NCX table
// (always). Each returns 0, or the archive's status when an entry could not
// be written (the book then fails as a whole).
STATUS WriteEpubContentsPages(EpubNavRun& run);
STATUS WriteEpubNavigationDocument(EpubNavRun& run);
STATUS WriteEpubNcx(EpubNavRun& run);

// A title or category value as held (HTML text: named references such as
// "&amp;" or "&eacute;" and bare "&" or "<" alike) made XML text for an
// XHTML, NCX or package entry: markup characters escaped once, named
// references made numeric, numeric references kept.
std::string EpubXmlText(std::string_view held);

// The displayed text of an entry: prefix and title together, cut after 70
// characters and followed by "&#8230;" when longer than 72 characters,
// counting characters as held and never cutting inside a character or a
// reference; the result is XML text (EpubXmlText).
std::string EpubShortTitle(std::string_view prefix, std::string_view held);

}  // namespace qv
