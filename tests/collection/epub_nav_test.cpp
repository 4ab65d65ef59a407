// The navigation entries of an EPUB book written from a collection: the
// contents page of each category, the navigation document and the NCX
// table, written into an archive in memory and read back; libxml2 reads
// every entry (namespaces included) and XPath checks what each lists.
#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xpath.h>
#include <libxml/xpathInternals.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "LSXLsiSession.h"
#include "collection/epub_nav.h"
#include "support/testing.h"
#include "zip/zip_storage.h"

namespace qv::epub_nav_test {
namespace {

// The buffer size Write uses unless a test passes its own. The piece test also composes with 100
// and 7 bytes and expects the same entries, so no expectation may come to depend on this value.
constexpr DWORD kPackageBuffer = 65406;
// Entries read through XPath come back with their references resolved to UTF-8, so expectations on
// them use these bytes. Expectations on EpubXmlText and EpubShortTitle, which are compared before
// parsing, spell the same characters as "&#8230;" and "&#160;".
constexpr const char* kEllipsis = "\xE2\x80\xA6";  // U+2026 as libxml2 gives it
constexpr const char* kNbsp = "\xC2\xA0";

// An XML entry read by libxml2: whether it is well-formed (namespaces
// included), and XPath over it with the prefixes h (XHTML), epub and n (NCX).
class Xml {
 public:
  // When the text does not parse, doc_ and context_ stay null: Texts then gives an empty list and
  // Count gives 0. An expected count of 0 therefore proves something only once well_formed() has
  // been checked, which ExpectSoundBook does before its XPath checks.
  explicit Xml(const std::string& text) {
    xmlParserCtxtPtr parser = xmlNewParserCtxt();
    doc_ = xmlCtxtReadMemory(parser, text.data(), static_cast<int>(text.size()), "entry", nullptr,
                             XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    // Both flags are needed: a namespace error, such as an undeclared prefix, clears nsWellFormed
    // but leaves wellFormed set and still yields a document. They are read here because the parser
    // context is freed on the next line, while the document lives on until the destructor.
    well_formed_ = doc_ != nullptr && parser->wellFormed != 0 && parser->nsWellFormed != 0;
    xmlFreeParserCtxt(parser);
    if (doc_ == nullptr) return;
    context_ = xmlXPathNewContext(doc_);
    // XPath 1.0 has no default namespace, so a bare name like "li" would match nothing in an XHTML
    // entry. The prefixes belong to the queries alone and match by namespace URI, whatever prefix
    // the entry itself uses.
    xmlXPathRegisterNs(context_, BAD_CAST "h", BAD_CAST "http://www.w3.org/1999/xhtml");
    xmlXPathRegisterNs(context_, BAD_CAST "epub", BAD_CAST "http://www.idpf.org/2007/ops");
    xmlXPathRegisterNs(context_, BAD_CAST "n", BAD_CAST "http://www.daisy.org/z3986/2005/ncx/");
  }
  ~Xml() {
    // The XPath context points into the document, so it goes first.
    if (context_ != nullptr) xmlXPathFreeContext(context_);
    if (doc_ != nullptr) xmlFreeDoc(doc_);
  }
  // The object owns two raw libxml2 pointers; a copy would free them a second time.
  Xml(const Xml&) = delete;
  Xml& operator=(const Xml&) = delete;

  bool well_formed() const { return well_formed_; }
  // The text of each node the path selects, in document order.
  std::vector<std::string> Texts(const std::string& path) const {
    std::vector<std::string> out;
    if (context_ == nullptr) return out;
    // An expression that yields a number or a string instead of nodes has no node set and gives an
    // empty list here, so counting is done with Count and not with an XPath count() around the
    // whole path.
    xmlXPathObjectPtr result = xmlXPathEvalExpression(BAD_CAST path.c_str(), context_);
    if (result != nullptr && result->nodesetval != nullptr) {
      for (int i = 0; i < result->nodesetval->nodeNr; ++i) {
        // For an attribute node this is its value, and for an element the joined text of
        // everything inside it, so paths ending in @href and paths ending in an element work
        // alike.
        xmlChar* content = xmlNodeGetContent(result->nodesetval->nodeTab[i]);
        // A node without content still adds an empty string. That keeps one result per node, on
        // which Count relies, as do the lists ExpectSoundBook compares index by index.
        out.emplace_back(content != nullptr ? reinterpret_cast<const char*>(content) : "");
        xmlFree(content);
      }
    }
    xmlXPathFreeObject(result);
    return out;
  }
  std::size_t Count(const std::string& path) const { return Texts(path).size(); }

 private:
  xmlDocPtr doc_ = nullptr;
  xmlXPathContextPtr context_ = nullptr;
  bool well_formed_ = false;
};

std::string UnidOf(int n) {
  char text[40];
  // Sixteen fixed characters and sixteen hex digits make 32, which fits the 40 bytes with the
  // closing zero. UnidOf(1) ends in 0000000000000001 and UnidOf(255) in 00000000000000FF, so
  // different numbers give different page names.
  std::snprintf(text, sizeof text, "0123456789ABCDEF%016X", static_cast<unsigned>(n));
  return text;
}

EpubNavDocument Doc(int n, WORD level, const std::string& title, bool linked = false) {
  // The title is HTML text as held, so an ampersand is passed as "&amp;". Fields not set here keep
  // their defaults; cases about documents without a page change written or zeroUnid afterwards.
  EpubNavDocument d;
  d.level = level;
  d.unidText = UnidOf(n);
  d.title = title;
  d.linked = linked;
  return d;
}

// A run of the documents; categories are added with Category.
EpubNavRun NavRun(std::vector<EpubNavDocument> documents, bool toc = true) {
  EpubNavRun run;
  run.tableOfContents = toc;
  // The markup characters are deliberate test data: a title bar written without escaping would
  // break the entry or fail the themed test, which reads this title back.
  run.databaseTitle = "Mail & <Notes>";
  run.bookIdentifier = "F00D0000000000000000000000000001";
  run.documents = std::move(documents);
  return run;
}

// A category holding the documents at the indexes, chained in that order.
void Category(EpubNavRun& run, const std::string& value1, const std::string& value2,
              const std::vector<int>& indexes) {
  EpubNavCategory c;
  c.value1 = value1;
  c.value2 = value2;
  // The chain lives in the documents: {1, 2} sets firstDocument to 1, nextInCategory of document 1
  // to 2 and that of document 2 to -1, which ends it. A document has one such link, so listing it
  // in a second category overwrites the first chain. The indexes must exist in run.documents, as
  // they are not checked. With no indexes firstDocument keeps its default.
  if (!indexes.empty()) c.firstDocument = indexes.front();
  for (std::size_t i = 0; i < indexes.size(); ++i)
    run.documents[static_cast<std::size_t>(indexes[i])].nextInCategory =
        i + 1 < indexes.size() ? indexes[i + 1] : -1;
  run.categories.push_back(c);
}

// The entries the three writers made, by name.
struct Book {
  std::map<std::string, std::string> entries;
  STATUS contents = 0, navigation = 0, ncx = 0;
  // Looking up a name that was not written adds it with an empty text. Checks on the number of
  // entries must come before such a lookup, and a missing entry shows up as one that does not
  // parse.
  const std::string& operator[](const std::string& name) { return entries[name]; }
};

class EpubNavTest : public testing::PlatformTest {
 protected:
  void SetUp() override { session_.InitializeGlobalVariables(); }

  // The writers called in the book's order over the run, into a new archive
  // in memory, composed in a buffer of buffer_size bytes.
  Book Write(EpubNavRun run, DWORD buffer_size = kPackageBuffer) {
    // The run is taken by value, so the pointers to the local archive and buffer set below never
    // reach the caller's run, which can be written again with another buffer size.
    Book book;
    zipstorage zip(&session_);
    EXPECT_EQ(zip.Create(0, nullptr), 0);
    std::vector<char> buffer(buffer_size);
    run.archive = &zip;
    run.buffer = buffer.data();
    run.bufferSize = buffer_size;
    // The three writers share one archive and one buffer, and their statuses are kept rather than
    // checked here, so that ExpectSoundBook can judge them together with the entries.
    book.contents = WriteEpubContentsPages(run);
    book.navigation = WriteEpubNavigationDocument(run);
    book.ncx = WriteEpubNcx(run);
    EXPECT_EQ(zip.Finish(), 0);
    zipstorage read(&session_);
    // A second storage borrows the finished bytes and opens them as an archive of its own, so what
    // the test sees comes from the image and not from the state the writing storage kept.
    read.image = zip.image;
    read.usedLength = zip.usedLength;
    read.capacity = zip.capacity;
    EXPECT_EQ(read.OpenFromMemory(), 0);
    read.entries = read.ListEntries();
    for (zipstorage_entry* e = read.entries; e != nullptr; e = e->next) {
      EXPECT_EQ(read.ReadEntry(e, 0, 0), 0) << e->name;
      // The bytes are copied with their length, since both storages are gone when the function
      // returns and an entry may hold a zero byte.
      book.entries[e->name].assign(reinterpret_cast<const char*>(e->data), e->dataLength);
    }
    // Both storages are destroyed on return; clearing the borrowed pointer leaves zip as the only
    // one that holds the image.
    read.image = nullptr;  // the writer's
    return book;
  }

  LSXLsiSession session_;
};

// What every book must be, whatever its run: well-formed entries with CR LF
// line ends and no attribute XHTML5 does not know; a navigation element of
// type toc holding a list of items, each a link and at most a list; NCX
// points each with a label and content, ids of their own, play orders
// 1, 2, 3 ... in document order shared by the points of one page only;
// links only to the pages written.
void ExpectSoundBook(Book& book, const EpubNavRun& run) {
  // The ASSERT checks below leave only this function, and skip the entries not yet looked at; the
  // calling test goes on with its own expectations.
  EXPECT_EQ(book.contents, 0);
  EXPECT_EQ(book.navigation, 0);
  EXPECT_EQ(book.ncx, 0);
  std::set<std::string> pages;
  for (const EpubNavDocument& d : run.documents)
    if (d.written && !d.zeroUnid) pages.insert(d.unidText + ".xhtml");
  // Contents pages are numbered from 1 in the order of run.categories, so three categories allow
  // toc1.xhtml to toc3.xhtml. With the table of contents off the loop does not run, and a link to
  // such a page counts as an error even if categories are set.
  for (std::size_t k = 1; run.tableOfContents && k <= run.categories.size(); ++k)
    pages.insert("toc" + std::to_string(k) + ".xhtml");
  for (const auto& [name, text] : book.entries) {
    SCOPED_TRACE(name);
    const Xml xml(text);
    ASSERT_TRUE(xml.well_formed()) << text;
    for (std::size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', at + 1))
      ASSERT_TRUE(at > 0 && text[at - 1] == '\r') << "a line ends without CR LF at " << at;
    // Taking the last two characters needs a text of at least two, which the well-formedness
    // assertion above has already settled.
    EXPECT_EQ(text.substr(text.size() - 2), "\r\n");
    if (name == "EPUB/toc.ncx") {
      EXPECT_EQ(xml.Texts("/n:ncx/n:head/n:meta[@name='dtb:uid']/@content"),
                std::vector<std::string>{run.bookIdentifier});
      const std::vector<std::string> orders = xml.Texts("//n:navPoint/@playOrder");
      const std::vector<std::string> targets = xml.Texts("//n:navPoint/n:content/@src");
      const std::vector<std::string> ids = xml.Texts("//n:navPoint/@id");
      // A set drops repeated values, so equal sizes mean that no id occurs twice.
      EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()).size(), ids.size());
      ASSERT_EQ(orders.size(), targets.size());
      std::map<std::string, std::string> order_of;  // target -> play order
      int last = 0;
      for (std::size_t i = 0; i < orders.size(); ++i) {
        // A target seen before keeps its first order and adds nothing. For targets nav, toc1,
        // toc2, toc2 with orders 1, 2, 3, 3 the fourth emplace returns the known "3", last stays 3
        // and the map holds three targets. A repeated page with an order of 4 would fail the
        // second comparison.
        const auto [known, added] = order_of.emplace(targets[i], orders[i]);
        if (added) EXPECT_EQ(orders[i], std::to_string(++last)) << targets[i];
        EXPECT_EQ(known->second, orders[i]) << targets[i];
      }
      EXPECT_EQ(static_cast<std::size_t>(last), order_of.size());
      // These paths select the offenders, so 0 is the good result: the first child element must be
      // the label, the second the content, and whatever follows may only be nested points.
      EXPECT_EQ(xml.Count("//n:navPoint/*[1][not(self::n:navLabel)]"), 0u);
      EXPECT_EQ(xml.Count("//n:navPoint/*[2][not(self::n:content)]"), 0u);
      EXPECT_EQ(xml.Count("//n:navPoint/*[position() > 2][not(self::n:navPoint)]"), 0u);
      EXPECT_EQ(xml.Count("//n:navPoint[not(n:navLabel/n:text)]"), 0u);
      for (const std::string& src : xml.Texts("//n:content/@src")) {
        // The NCX stands in EPUB/ and the pages in EPUB/xhtml/, so its links carry the folder
        // while links between pages are bare names. Cutting six characters turns
        // "xhtml/toc1.xhtml" into the name held in pages. The navigation document is not in that
        // set and is allowed separately, only when there is a table of contents.
        ASSERT_EQ(src.substr(0, 6), "xhtml/") << src;
        EXPECT_TRUE(pages.count(src.substr(6)) == 1 || (run.tableOfContents && src == "xhtml/nav.xhtml"))
            << src;
      }
      // The remaining checks are for XHTML entries and their namespace.
      continue;
    }
    EXPECT_EQ(xml.Count("//@align | //@cellspacing | //@cellpadding | //@border | //@valign"), 0u);
    for (const std::string& href : xml.Texts("//h:a/@href")) EXPECT_EQ(pages.count(href), 1u) << href;
    if (name == "EPUB/xhtml/nav.xhtml") {
      EXPECT_EQ(xml.Count("//h:nav[@epub:type='toc']"), 1u);
      EXPECT_EQ(xml.Count("//h:nav[@epub:type='toc']/h:ol"), 1u);
      EXPECT_EQ(xml.Count("//h:nav[@epub:type='toc']/*[not(self::h:ol or self::h:h2)]"), 0u);
      EXPECT_EQ(xml.Count("//h:nav[@epub:type='toc']//h:ol/*[not(self::h:li)]"), 0u);
      // Together with the next two checks this fixes the shape of an item: its first child element
      // is the link, anything after it is a list, and there is at most one list.
      EXPECT_EQ(xml.Count("//h:nav[@epub:type='toc']//h:li[not(*[1][self::h:a])]"), 0u);
      EXPECT_EQ(xml.Count("//h:nav[@epub:type='toc']//h:li/*[position() > 1][not(self::h:ol)]"), 0u);
      EXPECT_EQ(xml.Count("//h:nav[@epub:type='toc']//h:li[count(h:ol) > 1]"), 0u);
    }
  }
}

std::string Times(const std::string& text, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += text;
  return out;
}

// Held texts (HTML text, as a collection's titles hold them) made XML text:
// escaped once, named references numeric, what XML does not allow replaced.
TEST(EpubNavText, HeldTextsBecomeXmlTextEscapedOnce) {
  // A reference stays as written only if XML accepts it: "&#xe9;" is kept, but a capital X is not
  // XML, so "&#XE9;" becomes "&#233;". 1114112 is 0x110000, one past the last code point, and is
  // replaced like zero and the surrogate D800. An unknown name or a missing semicolon makes the
  // ampersand an ordinary character, so "&amp" turns into "&amp;amp".
  const struct {
    // In the last case invalid UTF-8 is replaced byte by byte: FF, C0 and AF give three
    // replacements, the unfinished E3 81 two, and the encoded surrogate ED A0 80 three. EF BF BE
    // is valid UTF-8 for U+FFFE, a character XML forbids, so its three bytes give only one.
    std::string held;
    std::string xml;
  } cases[] = {
      {"R&D <b> \"q\" 'a'", "R&amp;D &lt;b&gt; &quot;q&quot; &apos;a&apos;"},
      {"&amp; &lt;x&gt; &quot;", "&amp; &lt;x&gt; &quot;"},
      {"caf&eacute; &nbsp;&euro;&apos;", "caf&#233; &#160;&#8364;&apos;"},
      {"&#233;&#xe9;&#XE9;&#0233;", "&#233;&#xe9;&#233;&#0233;"},
      {"&#0;&#xD800;&#1114112;&#99999999999;", "&#65533;&#65533;&#65533;&#65533;"},
      {"AT&T; &bogus; & &#; &#x; &amp &#65", "AT&amp;T; &amp;bogus; &amp; &amp;#; &amp;#x; &amp;amp &amp;#65"},
      {"\xE3\x81\x93\xE3\x82\x93 \xF0\x9F\x98\x80", "\xE3\x81\x93\xE3\x82\x93 \xF0\x9F\x98\x80"},
      {"a\x01" "b\x7F\tc", "a&#65533;b\x7F\tc"},
      {"\xFF\xC0\xAF \xE3\x81 \xED\xA0\x80 \xEF\xBF\xBE", "&#65533;&#65533;&#65533; &#65533;&#65533; "
                                                         "&#65533;&#65533;&#65533; &#65533;"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.held);
    EXPECT_EQ(EpubXmlText(c.held), c.xml);
    // Parsing without a DTD knows just the five predefined entity names, so a leftover "&eacute;"
    // or a bare "&" would fail here even if the expected text above were wrong in the same way.
    EXPECT_TRUE(Xml("<t>" + EpubXmlText(c.held) + "</t>").well_formed());
  }
}

// The displayed text: whole up to 72 characters as held, else its first 70
// and "&#8230;", never cut inside a character or a reference.
TEST(EpubNavText, LongTextsAreCutAfterSeventyCharacters) {
  const std::string ja = "\xE3\x81\x93";  // one character of three bytes
  // Each "&#160;" counts as six characters, so 4 x 3 x 6 = 72 is still whole. One more character
  // makes 73 and forces the cut at 70: eleven references end at 66, and the twelfth would end at
  // 72, so it is dropped and only eleven remain before the ellipsis.
  const std::string level4 = Times("&#160;&#160;&#160;", 4);  // 72 characters as held
  // The prefix counts towards the limit: "Link: " has 6 characters, so 66 more make 72 and stay
  // whole, while 67 make 73 and leave 70 - 6 = 64 of the title. Characters are counted, not bytes:
  // 72 kana are 216 bytes and are not cut.
  const struct {
    std::string prefix, held, shown;
  } cases[] = {
      {"", std::string(72, 'x'), std::string(72, 'x')},
      {"", std::string(73, 'y'), std::string(70, 'y') + "&#8230;"},
      {"", Times(ja, 72), Times(ja, 72)},
      {"", Times(ja, 73), Times(ja, 70) + "&#8230;"},
      {"Link: ", std::string(66, 'z'), "Link: " + std::string(66, 'z')},
      {"Link: ", std::string(67, 'z'), "Link: " + std::string(64, 'z') + "&#8230;"},
      // A reference across the cut goes whole: 68 characters, then "&amp;"
      // would end at 73.
      {"", std::string(68, 'a') + "&amp;bbbb", std::string(68, 'a') + "&#8230;"},
      {"", std::string(65, 'a') + "&amp;bbbb", std::string(65, 'a') + "&amp;&#8230;"},
      // Bare markup counts as held (one character) and is escaped after.
      {"", std::string(71, 'a') + "<", std::string(71, 'a') + "&lt;"},
      {"", Times("<", 73), Times("&lt;", 70) + "&#8230;"},
      // Indentation of level 4 is 72 characters: any title passes 72.
      {level4, "", level4},
      {level4, "t", Times("&#160;", 11) + "&#8230;"},
      {Times("&#160;&#160;&#160;", 3), "title", Times("&#160;&#160;&#160;", 3) + "title"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.prefix + c.held);
    EXPECT_EQ(EpubShortTitle(c.prefix, c.held), c.shown);
  }
}

// The edge cases of the navigation entries, each a run and what its entries
// show; every book is also held to ExpectSoundBook.
TEST_F(EpubNavTest, EdgeCasesOfTheNavigationEntries) {
  const std::string a72(72, 'x'), a73(73, 'y');
  const auto flat = [] {
    return std::vector<EpubNavDocument>{Doc(1, 0, "one"), Doc(2, 0, "two &amp; more"), Doc(3, 0, "three")};
  };
  // Each case builds its run only when its turn comes, and its expectations see the book after the
  // general checks. The lambdas capture a72, a73 and flat by reference, so those must stay
  // declared before the table.
  const struct {
    const char* name;
    std::function<EpubNavRun()> run;
    std::function<void(Book&)> expect;
  } cases[] = {
      {"table of contents off: the NCX alone lists every document from play order 1",
       [&] {
         EpubNavRun r = NavRun(flat(), false);
         // The category is there to be ignored: with the table of contents off neither a contents
         // page nor a category point may appear.
         Category(r, "c", "", {0, 1, 2});
         return r;
       },
       [&](Book& b) {
         // This count comes before the first use of b[...], which could add an entry.
         EXPECT_EQ(b.entries.size(), 1u);
         const Xml ncx(b["EPUB/toc.ncx"]);
         EXPECT_EQ(ncx.Texts("/n:ncx/n:navMap/n:navPoint/n:navLabel/n:text"),
                   (std::vector<std::string>{"one", "two & more", "three"}));
         EXPECT_EQ(ncx.Texts("//n:navPoint[1]/n:content/@src")[0], "xhtml/" + UnidOf(1) + ".xhtml");
       }},
      {"a heading with an ampersand, escaped in the navigation document and the NCX",
       [&] {
         EpubNavRun r = NavRun(flat());
         r.tocTitle = "R&D \"notes\"";
         return r;
       },
       [&](Book& b) {
         // The raw text is searched for the exact escaped spelling; the parsed check below then
         // shows that a reader gets the heading back as given.
         EXPECT_NE(b["EPUB/xhtml/nav.xhtml"].find("<h1>R&amp;D &quot;notes&quot;</h1>"), std::string::npos);
         EXPECT_EQ(Xml(b["EPUB/xhtml/nav.xhtml"]).Texts("//h:h1"), std::vector<std::string>{"R&D \"notes\""});
         const Xml ncx(b["EPUB/toc.ncx"]);
         EXPECT_EQ(ncx.Texts("//n:navPoint/n:navLabel/n:text"),
                   (std::vector<std::string>{"R&D \"notes\"", "one", "two & more", "three"}));
         EXPECT_EQ(ncx.Texts("//n:navPoint[1]/n:content/@src")[0], "xhtml/nav.xhtml");
       }},
      {"no heading given and categories: no h1, the default heading in the NCX",
       [&] {
         EpubNavRun r = NavRun(flat());
         Category(r, "", "", {0});
         Category(r, "B &amp; b", "", {1, 2});
         return r;
       },
       [&](Book& b) {
         const Xml nav(b["EPUB/xhtml/nav.xhtml"]);
         EXPECT_EQ(nav.Count("//h:h1"), 0u);
         EXPECT_EQ(nav.Texts("//h:nav/h:h2"), std::vector<std::string>{"Table of Contents"});
         // A category without a value is shown as "[n/a]" in the navigation document and on its
         // page, but as plain "n/a" in the NCX.
         EXPECT_EQ(nav.Texts("//h:nav/h:ol/h:li/h:a"), (std::vector<std::string>{"[n/a]", "B & b"}));
         EXPECT_EQ(nav.Texts("//h:nav/h:ol/h:li/h:a/@href"),
                   (std::vector<std::string>{"toc1.xhtml", "toc2.xhtml"}));
         EXPECT_EQ(Xml(b["EPUB/toc.ncx"]).Texts("//n:navPoint/n:navLabel/n:text"),
                   (std::vector<std::string>{"Table of Contents", "n/a", "B & b"}));
         EXPECT_EQ(Xml(b["EPUB/xhtml/toc1.xhtml"]).Texts("//h:title"), std::vector<std::string>{"TOC - [n/a]"});
         EXPECT_EQ(Xml(b["EPUB/xhtml/toc2.xhtml"]).Texts("//h:li/h:a"),
                   (std::vector<std::string>{"two & more", "three"}));
       }},
      {"72 characters shown whole, 73 cut after 70",
       [&] { return NavRun({Doc(1, 0, a72), Doc(2, 0, a73)}, false); },
       [&](Book& b) {
         EXPECT_EQ(Xml(b["EPUB/toc.ncx"]).Texts("//n:navPoint/n:navLabel/n:text"),
                   (std::vector<std::string>{a72, std::string(70, 'y') + kEllipsis}));
       }},
      {"a document at level 4 in a contents page: its indentation alone is shown",
       [&] {
         EpubNavRun r = NavRun({Doc(1, 0, "top"), Doc(2, 1, "reply"), Doc(3, 4, "deep")});
         Category(r, "A", "B", {0, 1, 2});
         return r;
       },
       [&](Book& b) {
         const Xml page(b["EPUB/xhtml/toc1.xhtml"]);
         EXPECT_EQ(page.Texts("//h:title"), std::vector<std::string>{"TOC - A / B"});
         EXPECT_EQ(page.Texts("//h:h2"), std::vector<std::string>{"Contents - A / B"});
         // Level 1 costs 18 characters of indentation and fits. At level 4 the indentation takes
         // 72 and "deep" makes 76, so the cut leaves eleven spaces and the ellipsis, and nothing
         // of the title.
         EXPECT_EQ(page.Texts("//h:nav[@epub:type='toc']/h:ol/h:li/h:a"),
                   (std::vector<std::string>{"top", Times(kNbsp, 3) + "reply", Times(kNbsp, 11) + kEllipsis}));
       }},
      {"two-level categories: an outer point leading to the page, holding the inner one",
       [&] {
         EpubNavRun r = NavRun(flat());
         Category(r, "A", "", {0});
         Category(r, "B", "C &lt;c&gt;", {1, 2});
         return r;
       },
       [&](Book& b) {
         const Xml ncx(b["EPUB/toc.ncx"]);
         // A category with a second value gives two points for the same page, the inner one
         // holding that value; both lead to toc2.xhtml and so share a play order. The navigation
         // document has a single item for it, "B / C <c>".
         EXPECT_EQ(ncx.Texts("/n:ncx/n:navMap/n:navPoint/n:navLabel/n:text"),
                   (std::vector<std::string>{"Table of Contents", "A", "B"}));
         EXPECT_EQ(ncx.Texts("/n:ncx/n:navMap/n:navPoint/n:content/@src"),
                   (std::vector<std::string>{"xhtml/nav.xhtml", "xhtml/toc1.xhtml", "xhtml/toc2.xhtml"}));
         EXPECT_EQ(ncx.Texts("/n:ncx/n:navMap/n:navPoint/n:navPoint/n:navLabel/n:text"),
                   std::vector<std::string>{"C <c>"});
         EXPECT_EQ(ncx.Texts("/n:ncx/n:navMap/n:navPoint/n:navPoint/n:content/@src"),
                   std::vector<std::string>{"xhtml/toc2.xhtml"});
         EXPECT_EQ(Xml(b["EPUB/xhtml/nav.xhtml"]).Texts("//h:nav/h:ol/h:li/h:a"),
                   (std::vector<std::string>{"A", "B / C <c>"}));
       }},
      {"linked documents after the others with \"Link: \", none in the document tree",
       [&] {
         return NavRun({Doc(1, 0, "one"), Doc(2, 0, "linked", true), Doc(3, 1, "reply"), Doc(4, 0, "four")});
       },
       [&](Book& b) {
         const Xml nav(b["EPUB/xhtml/nav.xhtml"]);
         // "reply" is missing for another reason than "linked": the run keeps its default expand,
         // which here admits only the first document's level.
         EXPECT_EQ(nav.Texts("//h:nav//h:a"), (std::vector<std::string>{"one", "four"}));
         EXPECT_EQ(Xml(b["EPUB/toc.ncx"]).Texts("//n:navPoint/n:navLabel/n:text"),
                   (std::vector<std::string>{"Table of Contents", "one", "four", "Link: linked"}));
       }},
      {"linked documents last in a contents page",
       [&] {
         EpubNavRun r = NavRun({Doc(1, 0, "one"), Doc(2, 0, "linked", true), Doc(3, 0, "three")});
         Category(r, "A", "", {0, 1, 2});
         return r;
       },
       [&](Book& b) {
         // The chain has the linked document in the middle; the page moves it behind the others,
         // which keep their order.
         EXPECT_EQ(Xml(b["EPUB/xhtml/toc1.xhtml"]).Texts("//h:li/h:a"),
                   (std::vector<std::string>{"one", "three", "Link: linked"}));
       }},
      {"Expand=1: a flat tree of the documents above the first's level + 1",
       [&] {
         EpubNavRun r = NavRun({Doc(1, 0, "a"), Doc(2, 1, "a1"), Doc(3, 0, "b"), Doc(4, 2, "b2"), Doc(5, 0, "c")});
         r.expand = 0;  // counts as 1
         return r;
       },
       [&](Book& b) {
         const Xml nav(b["EPUB/xhtml/nav.xhtml"]);
         // The limit is the first document's level plus expand, here 0 + 1, and only levels below
         // it are listed, so "a1" at level 1 and "b2" at level 2 drop out.
         EXPECT_EQ(nav.Texts("//h:nav/h:ol/h:li/h:a"), (std::vector<std::string>{"a", "b", "c"}));
         EXPECT_EQ(nav.Count("//h:li//h:ol"), 0u);
         const Xml ncx(b["EPUB/toc.ncx"]);
         EXPECT_EQ(ncx.Texts("/n:ncx/n:navMap/n:navPoint/n:navLabel/n:text"),
                   (std::vector<std::string>{"Table of Contents", "a", "b", "c"}));
         EXPECT_EQ(ncx.Count("//n:navPoint/n:navPoint"), 0u);
       }},
      {"a tree of responses nests by level in the navigation document and the NCX",
       [&] {
         EpubNavRun r = NavRun({Doc(1, 0, "a"), Doc(2, 1, "a1"), Doc(3, 2, "a11"), Doc(4, 1, "a2"),
                             Doc(5, 3, "a21 jumps a level"), Doc(6, 0, "b")},
                            false);
         r.expand = 3;  // level 3 is past the limit
         return r;
       },
       [&](Book& b) {
         const Xml ncx(b["EPUB/toc.ncx"]);
         EXPECT_EQ(ncx.Texts("/n:ncx/n:navMap/n:navPoint/n:navLabel/n:text"),
                   (std::vector<std::string>{"a", "b"}));
         EXPECT_EQ(ncx.Texts("/n:ncx/n:navMap/n:navPoint/n:navPoint/n:navLabel/n:text"),
                   (std::vector<std::string>{"a1", "a2"}));
         // With expand 3 the levels 0 to 2 are listed. "a11" at level 2 is the deepest point, and
         // the document at level 3 is left out instead of being moved up.
         EXPECT_EQ(ncx.Texts("/n:ncx/n:navMap/n:navPoint/n:navPoint/n:navPoint/n:navLabel/n:text"),
                   std::vector<std::string>{"a11"});
       }},
      {"the same tree in the navigation document, a jump of levels one list deeper",
       [&] {
         EpubNavRun r = NavRun({Doc(1, 0, "a"), Doc(2, 1, "a1"), Doc(3, 2, "a11"), Doc(4, 1, "a2"),
                             Doc(5, 3, "a21"), Doc(6, 0, "b")});
         r.expand = 9;
         return r;
       },
       [&](Book& b) {
         const Xml nav(b["EPUB/xhtml/nav.xhtml"]);
         EXPECT_EQ(nav.Texts("//h:nav/h:ol/h:li/h:a"), (std::vector<std::string>{"a", "b"}));
         EXPECT_EQ(nav.Texts("//h:nav/h:ol/h:li/h:ol/h:li/h:a"), (std::vector<std::string>{"a1", "a2"}));
         // "a21" is at level 3 directly after "a2" at level 1. It goes one list below "a2", so it
         // ends at the same depth as "a11", with no empty list for the skipped level.
         EXPECT_EQ(nav.Texts("//h:nav/h:ol/h:li/h:ol/h:li/h:ol/h:li/h:a"),
                   (std::vector<std::string>{"a11", "a21"}));
       }},
      {"a first document deeper than those after it",
       [&] { return NavRun({Doc(1, 2, "deep"), Doc(2, 0, "top"), Doc(3, 1, "reply"), Doc(4, 3, "past")}); },
       [&](Book& b) {
         const Xml nav(b["EPUB/xhtml/nav.xhtml"]);
         // The limit follows the first document: 2 + 1 = 3, so "past" at level 3 is left out.
         // "deep" has nothing before it to nest under and stands outermost, beside "top".
         EXPECT_EQ(nav.Texts("//h:nav/h:ol/h:li/h:a"), (std::vector<std::string>{"deep", "top"}));
         EXPECT_EQ(nav.Texts("//h:nav/h:ol/h:li/h:ol/h:li/h:a"), std::vector<std::string>{"reply"});
         const Xml ncx(b["EPUB/toc.ncx"]);
         EXPECT_EQ(ncx.Texts("/n:ncx/n:navMap/n:navPoint/n:navLabel/n:text"),
                   (std::vector<std::string>{"Table of Contents", "deep", "top"}));
       }},
      {"40 levels of responses: the tree stops at 32, deeper documents beside the deepest",
       [&] {
         std::vector<EpubNavDocument> docs;
         for (int i = 0; i < 40; ++i) docs.push_back(Doc(i + 1, static_cast<WORD>(i), "r" + std::to_string(i)));
         EpubNavRun r = NavRun(docs);
         r.expand = 100;
         return r;
       },
       [&](Book& b) {
         const Xml ncx(b["EPUB/toc.ncx"]);
         // The 40 documents and the heading's own point, which stands beside the tree, make 41. r0
         // to r30 have 0 to 30 ancestors and r31 has 31; r32 to r39 join it at that depth, which
         // gives the 9 counted below.
         EXPECT_EQ(ncx.Count("//n:navPoint"), 41u);
         EXPECT_EQ(ncx.Count("//n:navPoint[count(ancestor::n:navPoint) > 31]"), 0u);
         EXPECT_EQ(ncx.Count("//n:navPoint[count(ancestor::n:navPoint) = 31]"), 9u);
         const Xml nav(b["EPUB/xhtml/nav.xhtml"]);
         EXPECT_EQ(nav.Count("//h:li"), 40u);
         EXPECT_EQ(nav.Count("//h:li[count(ancestor::h:li) > 31]"), 0u);
         EXPECT_EQ(nav.Count("//h:li[count(ancestor::h:li) = 31]"), 9u);
       }},
      {"documents without a page, or with a zero universal id, are never listed",
       [&] {
         EpubNavRun r = NavRun({Doc(1, 0, "one"), Doc(2, 0, "lost"), Doc(3, 0, "zero"), Doc(4, 0, "four")});
         // Both unusable documents stay in the category's chain, so the page has to pass over them
         // and still reach "four".
         r.documents[1].written = false;
         r.documents[2].zeroUnid = true;
         Category(r, "A", "", {0, 1, 2, 3});
         return r;
       },
       [&](Book& b) {
         EXPECT_EQ(Xml(b["EPUB/xhtml/toc1.xhtml"]).Texts("//h:li/h:a"), (std::vector<std::string>{"one", "four"}));
       }},
      {"the same without categories",
       [&] {
         EpubNavRun r = NavRun({Doc(1, 0, "one"), Doc(2, 1, "lost"), Doc(3, 0, "zero"), Doc(4, 0, "four")});
         r.documents[1].written = false;
         r.documents[2].zeroUnid = true;
         return r;
       },
       [&](Book& b) {
         EXPECT_EQ(Xml(b["EPUB/xhtml/nav.xhtml"]).Texts("//h:nav//h:a"), (std::vector<std::string>{"one", "four"}));
         EXPECT_EQ(Xml(b["EPUB/toc.ncx"]).Texts("//n:navPoint/n:navLabel/n:text"),
                   (std::vector<std::string>{"Table of Contents", "one", "four"}));
       }},
      {"a category without documents: its page has no entries",
       [&] {
         EpubNavRun r = NavRun(flat());
         Category(r, "empty", "", {});
         Category(r, "full", "", {0, 1, 2});
         return r;
       },
       [&](Book& b) {
         EXPECT_EQ(Xml(b["EPUB/xhtml/toc1.xhtml"]).Count("//h:li"), 0u);
         EXPECT_EQ(Xml(b["EPUB/xhtml/toc2.xhtml"]).Count("//h:li"), 3u);
       }},
      {"the book's title, else the only document's, else \"Untitled collection\"",
       [&] {
         EpubNavRun r = NavRun({Doc(1, 0, "only &amp; one")}, false);
         return r;
       },
       [&](Book& b) {
         // The title taken from the document is held HTML text, so its "&amp;" reads back as one
         // ampersand. The next case gives the same kind of text as bookTitle, where it is escaped
         // again and reads back exactly as given.
         EXPECT_EQ(Xml(b["EPUB/toc.ncx"]).Texts("//n:docTitle/n:text"), std::vector<std::string>{"only & one"});
       }},
      {"a title given as an option is plain text",
       [&] {
         EpubNavRun r = NavRun(flat(), false);
         r.bookTitle = "Q&amp;A";
         return r;
       },
       [&](Book& b) {
         EXPECT_EQ(Xml(b["EPUB/toc.ncx"]).Texts("//n:docTitle/n:text"), std::vector<std::string>{"Q&amp;A"});
       }},
      {"several documents and no title",
       [&] { return NavRun(flat(), false); },
       [&](Book& b) {
         EXPECT_EQ(Xml(b["EPUB/toc.ncx"]).Texts("//n:docTitle/n:text"),
                   std::vector<std::string>{"Untitled collection"});
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Write works on a copy, so the general checks derive the allowed pages from the same run the
    // writers were given.
    const EpubNavRun run = c.run();
    Book book = Write(run);
    ExpectSoundBook(book, run);
    c.expect(book);
  }
}

// The themed look: the title block, a row per entry and the closing block,
// styled by CSS alone, with the entries also in a navigation list the page
// does not show.
TEST_F(EpubNavTest, ThemedPagesAreTablesWithAHiddenNavigationList) {
  const struct {
    const char* name;
    bool categories;
  } cases[] = {{"with categories", true}, {"without categories", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EpubNavRun run = NavRun({Doc(1, 0, "one"), Doc(2, 1, "reply &lt;1&gt;"), Doc(3, 2, "deeper"),
                          Doc(4, 0, "linked", true), Doc(5, 0, "five")});
    run.theme = "Blue";
    // Levels 0 and 1 are listed in the navigation document, so "deeper" at level 2 is missing
    // there. The contents page of the category ignores this limit and shows it with six spaces.
    run.expand = 2;
    run.tocTitle = "Mail & more";
    if (c.categories) {
      Category(run, "A", "B", {0, 1, 2, 3});
      Category(run, "C", "", {4});
    }
    Book book = Write(run);
    ExpectSoundBook(book, run);
    const Xml nav(book["EPUB/xhtml/nav.xhtml"]);
    EXPECT_EQ(nav.Count("//h:nav[@epub:type='toc'][@hidden]"), 1u);
    EXPECT_EQ(nav.Count("//h:table//h:nav"), 0u);
    // The database title on the title bar, the heading in its row.
    EXPECT_EQ(nav.Count("//h:span[. = 'Mail & <Notes>']"), 1u);
    EXPECT_EQ(nav.Count("//h:span[. = 'Mail & more']"), 1u);
    const std::vector<std::string> rows = nav.Texts("//h:table//h:a");
    const std::vector<std::string> listed = nav.Texts("//h:nav//h:a");
    // The visible rows and the hidden list must agree in text and order, so a change to one has to
    // be made in the other as well.
    EXPECT_EQ(rows, listed);
    const std::vector<std::string> expected =
        c.categories ? std::vector<std::string>{"A / B", "C"} : std::vector<std::string>{"one", "reply <1>", "five"};
    EXPECT_EQ(listed, expected);
    if (c.categories) {
      const Xml page(book["EPUB/xhtml/toc1.xhtml"]);
      // Only the navigation document carries the hidden list; a category's page has just its
      // table.
      EXPECT_EQ(page.Count("//h:nav"), 0u);
      EXPECT_EQ(page.Count("//h:span[. = 'Contents - A / B']"), 1u);
      EXPECT_EQ(page.Texts("//h:table//h:a"),
                (std::vector<std::string>{"one", Times(kNbsp, 3) + "reply <1>", Times(kNbsp, 6) + "deeper",
                                          "Link: linked"}));
    } else {
      EXPECT_EQ(nav.Texts("//h:nav/h:ol/h:li/h:ol/h:li/h:a"), std::vector<std::string>{"reply <1>"});
      // Here the indentation stands in the table cell before the link, so the link text equals
      // that of the list. On a category's page it is part of the link text, as the expectation
      // above shows.
      EXPECT_EQ(nav.Count("//h:td[.//h:a][starts-with(., '" + std::string(kNbsp) + "')]"), 1u);
    }
  }
}

// A table of contents longer than a piece is written in pieces: the same
// entries whatever the buffer, even one smaller than a line.
TEST_F(EpubNavTest, LongTablesAreWrittenInPieces) {
  EpubNavRun run = NavRun({});
  for (int i = 0; i < 400; ++i)
    run.documents.push_back(Doc(i + 1, static_cast<WORD>(i % 3), "Document " + std::to_string(i) +
                                                                     std::string(50, 'x') + " &amp; <end>"));
  run.tocTitle = std::string(70000, 'T');  // longer than the buffer itself
  // The levels run 0, 1, 2 and repeat, so a limit of 3 lets all 400 documents through.
  run.expand = 3;
  for (const char* theme : {"", "Blue"}) {
    SCOPED_TRACE(theme);
    run.theme = theme;
    // The second theme would otherwise start with the category added at the end of the first
    // round.
    run.categories.clear();
    Book whole = Write(run);
    ExpectSoundBook(whole, run);
    // 2 x 32703 is 65406, the size of the default buffer, so an NCX above it cannot have been
    // composed in one filling.
    EXPECT_GT(whole["EPUB/toc.ncx"].size(), 2 * 32703u);
    EXPECT_EQ(Xml(whole["EPUB/toc.ncx"]).Count("//n:navPoint"), 401u);
    // The maps are compared byte for byte, so a piece lost, repeated or split wrongly at a
    // buffer's end shows up, even inside a title.
    EXPECT_EQ(whole.entries, Write(run, 100).entries);
    // The category is added empty and the chain is then set by hand through all 400 documents. The
    // loop stops one short, so the last document keeps its default link and ends the chain.
    Category(run, "all", "", {});
    run.categories[0].firstDocument = 0;
    for (int i = 0; i + 1 < 400; ++i) run.documents[static_cast<std::size_t>(i)].nextInCategory = i + 1;
    Book paged = Write(run);
    ExpectSoundBook(paged, run);
    EXPECT_GT(paged["EPUB/xhtml/toc1.xhtml"].size(), 32703u);
    EXPECT_EQ(Xml(paged["EPUB/xhtml/toc1.xhtml"]).Count("//h:a"), 400u);
    EXPECT_EQ(paged.entries, Write(run, 7).entries);
  }
}

// A chain of a category's documents that loops or leaves the list ends
// there; an archive not open or no buffer fail every writer.
TEST_F(EpubNavTest, BadRunsEndCleanly) {
  EpubNavRun looped = NavRun({Doc(1, 0, "one"), Doc(2, 0, "two")});
  Category(looped, "A", "", {0, 1});
  // The chain now runs 0, 1, 0. The page must list each document once, and the writer must come to
  // an end.
  looped.documents[1].nextInCategory = 0;
  EpubNavRun outside = NavRun({Doc(1, 0, "one")});
  Category(outside, "A", "", {0});
  outside.documents[0].nextInCategory = 7;
  // This category starts at index 9 although there is one document, so the very first step leaves
  // the list. Its page is still written and may be linked.
  outside.categories.push_back({"B", "", 9});
  for (EpubNavRun* run : {&looped, &outside}) {
    Book book = Write(*run);
    ExpectSoundBook(book, *run);
    EXPECT_EQ(Xml(book["EPUB/xhtml/toc1.xhtml"]).Count("//h:li"), run->documents.size());
  }

  EpubNavRun run = NavRun({Doc(1, 0, "one")});
  Category(run, "A", "", {0});
  zipstorage unopened(&session_);
  char buffer[256];
  run.archive = &unopened;
  run.buffer = buffer;
  run.bufferSize = sizeof buffer;
  // For an archive that was never created only a failure is required, not a particular status; the
  // missing buffer below has a fixed one.
  EXPECT_NE(WriteEpubContentsPages(run), 0);
  EXPECT_NE(WriteEpubNavigationDocument(run), 0);
  EXPECT_NE(WriteEpubNcx(run), 0);
  zipstorage zip(&session_);
  ASSERT_EQ(zip.Create(0, nullptr), 0);
  run.archive = &zip;
  // bufferSize keeps its value, so the writers have to look at the pointer itself.
  run.buffer = nullptr;
  EXPECT_EQ(WriteEpubContentsPages(run), 263);
  EXPECT_EQ(WriteEpubNavigationDocument(run), 263);
  EXPECT_EQ(WriteEpubNcx(run), 263);
  run.archive = nullptr;
  // The buffer is given back so that the archive is the only thing missing in the last call.
  run.buffer = buffer;
  EXPECT_NE(WriteEpubNcx(run), 0);
}

// The subjects of the mail corpus (decoded, non-Latin letters among them)
// as titles: held as HTML text, each reads back as itself, or its first
// characters and an ellipsis.
TEST_F(EpubNavTest, CorpusSubjectsReadBackAsTheirTitles) {
  const std::string dir = testing::CorpusDir("mail");
  if (dir.empty()) GTEST_SKIP() << "no corpus";
  std::vector<std::string> subjects;
  // The lambda calls itself for nested values, which needs a named std::function captured by
  // reference.
  std::function<void(const nlohmann::json&)> walk = [&](const nlohmann::json& j) {
    if (j.is_object()) {
      // The order of the tests matters: reading a missing key of a constant object is not allowed
      // in this library, and get would throw on another type, so contains and the type checks come
      // first.
      if (j.contains("name") && j["name"] == "subject" && j.contains("value") && j["value"].is_object() &&
          j["value"].contains("Text") && j["value"]["Text"].is_string())
        subjects.push_back(j["value"]["Text"].get<std::string>());
      // The search goes on below a matching object too, so subjects in nested messages are
      // collected as well.
      for (const auto& item : j.items()) walk(item.value());
    } else if (j.is_array()) {
      for (const auto& v : j) walk(v);
    }
  };
  std::vector<std::string> files;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir))
    if (e.is_regular_file() && e.path().extension() == ".json") files.push_back(e.path().string());
  // Directory iteration has no fixed order; sorting keeps the document numbers, levels and failure
  // traces the same from run to run.
  std::sort(files.begin(), files.end());
  for (const std::string& f : files) {
    // With exceptions turned off a file that is not JSON gives a discarded value and is passed
    // over.
    const nlohmann::json j = nlohmann::json::parse(testing::ReadFile(f), nullptr, false);
    if (!j.is_discarded()) walk(j);
  }
  ASSERT_FALSE(subjects.empty());
  EpubNavRun run = NavRun({}, false);
  for (std::size_t i = 0; i < subjects.size(); ++i) {
    std::string held;  // as a collection holds a plain value: HTML text
    // Going byte by byte is sound for UTF-8, since the bytes of a longer character are never equal
    // to these three signs.
    for (const char ch : subjects[i])
      held += ch == '&' ? "&amp;" : ch == '<' ? "&lt;" : ch == '>' ? "&gt;" : std::string(1, ch);
    // Levels alternate between 0 and 1, and expand is set to 2 below, so every subject is listed
    // and nesting is exercised as well.
    run.documents.push_back(Doc(static_cast<int>(i + 1), static_cast<WORD>(i % 2), held));
  }
  run.expand = 2;
  Book book = Write(run);
  ExpectSoundBook(book, run);
  // Without a table of contents there is no heading point, so the labels stand in document order
  // and label i belongs to subject i.
  const std::vector<std::string> shown = Xml(book["EPUB/toc.ncx"]).Texts("//n:navPoint/n:navLabel/n:text");
  ASSERT_EQ(shown.size(), subjects.size());
  std::size_t cut = 0;
  for (std::size_t i = 0; i < subjects.size(); ++i) {
    SCOPED_TRACE(subjects[i]);
    const std::string& text = shown[i];
    // The ellipsis is three bytes; what stands before it must be a true beginning of the subject,
    // and shorter than it. A subject can be cut below 73 characters of its own, because an "&"
    // counts as the five characters of "&amp;".
    if (text.size() >= 3 && text.compare(text.size() - 3, 3, kEllipsis) == 0) {
      ++cut;
      EXPECT_EQ(subjects[i].compare(0, text.size() - 3, text, 0, text.size() - 3), 0);
      EXPECT_LT(text.size() - 3, subjects[i].size());
    } else {
      EXPECT_EQ(text, subjects[i]);
    }
  }
  EXPECT_GT(cut, 0u);  // the corpus holds a subject of 73 characters
  // Categories of the subjects' first and second words.
  run.tableOfContents = true;
  for (std::size_t i = 0; i < run.documents.size(); ++i) {
    const std::string& s = run.documents[i].title;
    const std::size_t blank = s.find(' ');
    // Without a blank, substr(0, npos) takes the whole title and the second value is empty. The
    // second value is limited to 12 bytes, which can end inside a reference or a multi-byte
    // character; the entries must be well-formed even then.
    Category(run, s.substr(0, blank), blank == std::string::npos ? "" : s.substr(blank + 1, 12),
             {static_cast<int>(i)});
  }
  Book paged = Write(run);
  ExpectSoundBook(paged, run);
  // Each subject has its own category, and categories with equal values are not merged, so the
  // items match the subjects in number.
  EXPECT_EQ(Xml(paged["EPUB/xhtml/nav.xhtml"]).Count("//h:nav/h:ol/h:li"), subjects.size());
}

}  // namespace
}  // namespace qv::epub_nav_test
