// Links and anchors of the HTML import: named anchors, links to a place in
// the same document and URL links with their target frames and link font,
// seen in the records the import leaves in the item and in the page the
// item renders again (read by html5lib).
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cctype>
#include <cstdio>
#include <string>
#include <tuple>
#include <vector>

#include "html_import_support.h"
#include "picture_records.h"
#include "htmlimport/html_import.h"
#include "htmlimport/import_context.h"
#include "platform/cdtext.h"
#include "platform/nsf.h"
#include "support/host_records.h"
#include "support/python.h"
#include "support/testing.h"

namespace qv::testing {
namespace {

using json = nlohmann::json;

// A one-pixel GIF.
const char kDot[] =
    "<img src='data:image/gif;base64,R0lGODlhAQABAIAAAAAAAP///yH5BAEAAAAALAAAAAABAAEAAAIBRAA7'>";

std::string Page(const std::string& body, const std::string& head = "") {
  return "<html><head>" + head + "</head><body>" + body + "</body></html>";
}

class LinkImportTest : public HtmlImportTest {
 protected:
  STATUS Import(const std::string& html, const std::string& options = "",
                HTMLImport* context = nullptr) {
    item_ = FreshItem();
    return ImportTextInto(item_, html, options, context, kImportFull);
  }
  // The database's replica id as its sixteen hexadecimal digits.
  std::string OwnReplica() {
    DBREPLICAINFO info{};
    EXPECT_EQ(DbGetReplicaInfo(db_, &info), NOERROR);
    char text[17];
    std::snprintf(text, sizeof text, "%08X%08X", static_cast<unsigned>(info.ID.Innards[1]),
                  static_cast<unsigned>(info.ID.Innards[0]));
    return text;
  }
  int Count(WORD signature) {
    int n = 0;
    for (const HostRecord& r : StoredRecords(StoredBody())) n += r.signature == signature ? 1 : 0;
    return n;
  }
  // The texts of the anchor (or target-frame) records, in order, as stored
  // (after the fixed part: 10 bytes stored for an anchor, 12 for a target).
  std::vector<std::string> Named(WORD signature) {
    std::vector<std::string> texts;
    for (const HostRecord& r : StoredRecords(StoredBody())) {
      const size_t fixed = signature == SIG_CD_ANCHOR ? 10 : 12;
      if (r.signature != signature || r.bytes.size() < fixed) continue;
      const size_t n = r.bytes[4] | (r.bytes[5] << 8);
      if (fixed + n > r.bytes.size()) {
        std::string hex;
        for (auto b : r.bytes) hex += std::to_string(b) + " ";
        ADD_FAILURE() << "a text past its record: " << hex;
        continue;
      }
      texts.emplace_back(r.bytes.begin() + fixed, r.bytes.begin() + fixed + n);
    }
    return texts;
  }
  json Rendered(const std::string& name, const std::string& options = "") {
    const std::string out = data_.File(name);
    item_->ExportToHTML(out.c_str(), "HTML", options.c_str(), 0, nullptr);
    EXPECT_EQ(item_->status, NOERROR);
    const ProgramRun run = RunProgram(
        Python(), {std::string(QV_SOURCE_DIR) + "/tests/htmlimport/link_check.py", "page", out});
    if (run.code == 77) return json();
    EXPECT_EQ(run.code, 0) << run.err;
    return json::parse(run.out);
  }
  VexilRTItem* item_ = nullptr;
};

TEST_F(LinkImportTest, AnchorsAndLinkRecords) {
  struct Case {
    const char* what;
    std::string html;
    std::vector<std::string> anchors;
    std::vector<std::string> targets;
    int urlLinks;    // URL resource records
    int notesLinks;  // Notes link records
    std::string text;
  };
  const Case cases[] = {
      {"a name alone: its anchor, then its text", Page("x<a name='top'>kept</a>y"), {"top"},
       {}, 0, 0, "xkepty"},
      {"a name of odd length", Page("<a name='abc'></a>z"), {"abc"}, {}, 0, 0, "z"},
      {"name and href: the anchor, then the link", Page("<a name='n' href='http://h/'>t</a>"),
       {"n"}, {}, 1, 0, "t"},
      {"a target frame", Page("<a href='http://h/a?b=1' target='_blank'>web</a>"), {},
       {"_blank"}, 1, 0, "web"},
      {"an empty href is no link", Page("<a href=''>x</a>"), {}, {}, 0, 0, "x"},
      {"a place in this document", Page("<a href='#sec'>go</a>"), {}, {}, 0, 1, "go"},
      {"a place without text still links", Page("a<a href='#sec'></a>b"), {}, {}, 0, 1, "ab"},
      {"a place whose text no link record holds: no link, the text whole",
       Page("<a href='#sec'>" + std::string(5000, 'w') + "</a>"), {}, {}, 0, 0,
       std::string(5000, 'w')},
      {"a URL link without text", Page("a<a href='http://h/'></a>b"), {}, {}, 1, 0, "ab"},
      {"the renderer's named place: an empty div of its id",
       Page("x<div id='Part 2'></div>y"), {"Part 2"}, {}, 0, 0, "xy"},
      {"a div with content and an id is no named place", Page("<div id='box'>in</div>"), {},
       {}, 0, 0, "in"},
      {"a link to a place inside an open URL link",
       Page("<a href='http://h/'>one<a href='#in'>two</a>three</a>"), {}, {}, 1, 1,
       "onetwothree"},
      {"a named anchor inside an open link leaves it open",
       Page("<a href='http://h/'>one<a name='in'></a>two</a>"), {"in"}, {}, 1, 0, "onetwo"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(Import(c.html), NOERROR);
    EXPECT_EQ(Named(SIG_CD_ANCHOR), c.anchors);
    EXPECT_EQ(Named(SIG_CD_TARGET), c.targets);
    EXPECT_EQ(Count(SIG_CD_LINKEXPORT2), c.notesLinks);
    EXPECT_EQ(Count(SIG_CD_V4HOTSPOTBEGIN), Count(SIG_CD_V4HOTSPOTEND));
    EXPECT_EQ(StoredText(StoredBody()), c.text);
  }
}

TEST_F(LinkImportTest, UrlLinksRenderedAgain) {
  struct Case {
    const char* what;
    std::string href;
    std::string options;
    std::string expected;
  };
  const Case cases[] = {
      {"a web address", "http://example.com/a?b=1&amp;c=2", "", "http://example.com/a?b=1&c=2"},
      {"a mail address", "mailto:someone@example.com", "", "mailto:someone@example.com"},
      {"a relative name behind the base path", "page.html", "BasePathname=/db.nsf/",
       "/db.nsf/page.html"},
      {"a path already under the base path", "/db.nsf/x", "BasePathname=db.nsf", "/db.nsf/x"},
      {"../ outside editor mode stays", "../up.html", "", "../up.html"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(Import(Page("<p>see <a href='" + c.href + "' target='main'>there</a> now</p>"),
                     c.options),
              NOERROR);
    const json page = Rendered("links.html");
    if (page.is_null()) GTEST_SKIP() << "html5lib absent";
    ASSERT_EQ(page["links"].size(), 1u) << page.dump();
    EXPECT_EQ(page["links"][0]["href"], c.expected);
    EXPECT_EQ(page["links"][0]["text"], "there");
  }
}

// Links as a browser shows them: a page of URL links with their own CSS
// and a link to a named place, imported and rendered again; headless
// Chromium computes, link by link, the same colour, weight and style on
// both pages and a size within 1 pt (the page's text at the items' default
// 10 pt), and each "#name" link, with or without CSS of its own, reaches
// its place on the rendered page.
TEST_F(LinkImportTest, LinksInTheBrowserAsTheyCameIn) {
  struct Case {
    std::string href;
    std::string style;
    std::string text;
  };
  const Case cases[] = {
      {"http://example.com/red", "color:red;text-decoration:none", "red plain"},
      {"http://example.com/green", "color:#008000;font-weight:bold;font-size:12pt",
       "green bold"},
      {"http://example.com/blue",
       "color:blue;font-style:italic;text-decoration:line-through;font-size:18px",
       "blue italic struck"},
      {"http://example.com/purple", "color:#800080;text-decoration:underline;font-size:9pt",
       "purple underlined"},
      {"http://example.com/black", "color:black", "black"},
      {"http://example.com/black6", "color:#000000;text-decoration:none", "black plain"},
      {"http://example.com/plain", "", "default link"},
      {"http://example.com/both", "text-decoration:underline line-through", "both lines"},
      {"#sec", "", "to the section"},
      {"#sec", "color:#800080;font-weight:bold;font-style:italic", "purple place"},
      {"#sec", "color:red;text-decoration:none;font-size:12pt", "red plain place"},
      {"#sec", "color:black;text-decoration:line-through", "black struck place"},
  };
  std::string body;
  for (const Case& c : cases)
    body += "<a href='" + c.href + "' style='" + c.style + "'>" + c.text + "</a> and ";
  const std::string html =
      "<html><body style='font-size:10pt'><p>" + body +
      "the end</p><p><a name='sec'>Section</a></p></body></html>";
  const std::string in = data_.File("links-in.html");
  WriteFile(in, html);
  ASSERT_EQ(Import(html), NOERROR);
  const std::string out = data_.File("links-out.html");
  item_->ExportToHTML(out.c_str(), "HTML", "", 0, nullptr);
  ASSERT_EQ(item_->status, NOERROR);
  const ProgramRun run = RunProgram(
      Python(), {std::string(QV_SOURCE_DIR) + "/tests/htmlimport/check_link_styles.py", in, out});
  if (run.code == 77) GTEST_SKIP() << "Chromium absent";
  ASSERT_EQ(run.code, 0) << run.err;
  const json pages = json::parse(run.out);
  const json& before = pages[0];
  const json& after = pages[1];
  ASSERT_EQ(before.size(), std::size(cases));
  ASSERT_EQ(after.size(), std::size(cases)) << after.dump() << ReadFile(out);
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].text);
    const json& a = before[i];
    const json& b = after[i];
    EXPECT_EQ(b["text"], a["text"]);
    // Without a colour of its own a link shows the reader's link blue before
    // and the stored link blue after.
    if (cases[i].style.find("color:") != std::string::npos)
      EXPECT_EQ(b["colour"], a["colour"]);
    EXPECT_EQ(b["weight"].get<int>() >= 600, a["weight"].get<int>() >= 600);
    EXPECT_EQ(b["style"], a["style"]);
    // The link's lines as its text's own elements carry them: an underline
    // the browser draws for every a element shows through "none" on a run
    // inside it, so the lines of the a element itself are not compared.
    EXPECT_EQ(b["inner_decoration"], a["inner_decoration"]);
    EXPECT_NEAR(b["size"].get<double>(), a["size"].get<double>(), 1.0);
    if (cases[i].href[0] == '#') {
      EXPECT_EQ(a["reached"], true);
      EXPECT_EQ(b["reached"], true) << b["href"] << ReadFile(out);
    } else {
      EXPECT_EQ(b["href"], a["href"]);
    }
  }
}

TEST_F(LinkImportTest, LinkFontFromCss) {
  struct Case {
    const char* what;
    std::string style;
    std::string font;
  };
  const Case cases[] = {
      {"no style: blue, underlined", "", "Blue +Underline"},
      {"colour and no decoration", "color:#ff0000;text-decoration:none",
       "#ff0000 -Underline -Strikethrough"},
      {"line-through", "text-decoration:line-through", "Blue +Strikethrough"},
      {"12px rounds down to 9pt", "font-size:12px", "Blue +Underline 9pt"},
      {"1.5em of the base size 10", "font-size:1.5em", "Blue +Underline 15pt"},
      {"0.1em is at least 2pt", "font-size:0.1em", "Blue +Underline 2pt"},
      {"italic and bold", "font-style:italic;font-weight:bold", "Blue +Underline +italic +bold"},
      {"normal style and lighter weight", "font-style:normal;font-weight:lighter",
       "Blue +Underline -italic -bold"},
      {"a colour of 63 characters and every word, whole",
       "color:" + std::string(63, 'c') +
           ";text-decoration:underline line-through;font-size:1000pc;font-style:italic;"
           "font-weight:bold",
       std::string(63, 'c') + " +Underline +Strikethrough 12000pt +italic +bold"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    HTMLImport* context = NewHtmlImport(session_.get());
    ASSERT_NE(context, nullptr);
    ASSERT_EQ(Import(Page("<a style='" + c.style + "' href='http://h/'>t</a>"), "", context),
              NOERROR);
    EXPECT_EQ(std::string(context->linkFontText), c.font);
    ReleaseHTMLImport(nullptr, context, true);
  }
}

// The ids of each Notes link record (0xFF92) the item holds: replica, view
// and note as the renderer writes them, and the anchor after the texts.
struct StoredDoclink {
  std::string replica, view, note, comment, anchor;
};

std::string Hex32(const std::vector<uint8_t>& b, size_t at) {
  DWORD v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | b[at + i];
  char text[9];
  std::snprintf(text, sizeof text, "%08X", static_cast<unsigned>(v));
  return text;
}

std::vector<StoredDoclink> Doclinks(const std::string& body) {
  std::vector<StoredDoclink> links;
  for (const HostRecord& r : StoredRecords(body)) {
    if (r.signature != SIG_CD_LINKEXPORT2 || r.bytes.size() < 44) continue;
    const std::vector<uint8_t> b(r.bytes.begin(), r.bytes.end());
    StoredDoclink l;
    l.replica = Hex32(b, 8) + Hex32(b, 4);
    l.view = Hex32(b, 16) + Hex32(b, 12) + Hex32(b, 24) + Hex32(b, 20);
    l.note = Hex32(b, 32) + Hex32(b, 28) + Hex32(b, 40) + Hex32(b, 36);
    std::vector<std::string> texts(1);
    for (size_t i = 44; i < b.size() && texts.size() <= 3; ++i) {
      if (b[i] == 0) texts.emplace_back();
      else texts.back() += static_cast<char>(b[i]);
    }
    texts.resize(3);
    l.comment = texts[0];
    l.anchor = texts[2];
    links.push_back(l);
  }
  return links;
}

// Document links by their addresses, with document links resolved: the
// stored link's replica, view and note ids, its comment and anchor, the
// hotspot around its text (or the link icon alone), and the page rendered
// again links to the same address (html5lib). Addresses that name no
// document link stay URL links.
TEST_F(LinkImportTest, DocumentLinksByTheirAddresses) {
  const std::string r = "9ABCDEF012345678";
  const std::string v = "22222222111111114444444433333333";
  const std::string n = "66666666555555558888888877777777";
  const std::string path = r + "/" + v + "/" + n;
  const std::string zeros(32, '0');
  std::string lower_n = n;
  for (char& c : lower_n) c = static_cast<char>(std::tolower(c));
  FreshItem();
  const std::string own = OwnReplica();
  const std::string icon = "<img src='/icons/doclink.gif' alt='doclink.gif icon' border='0'>";
  const std::string none = "Click here to view...";
  struct Case {
    const char* what;
    std::string href;
    std::string rest;     // title attribute and content of the element
    std::string options;  // besides ResolveDoclinks=Yes
    std::vector<std::string> ids;  // replica, view, note, comment, anchor; none: no Notes link
    int hotspots;         // link hotspots around text
    std::string text;     // the item's text before "after"
    std::string again;    // the href rendered again ("": the same)
  };
  const Case cases[] = {
      {"a document link icon", "notes:///" + path, " title='Plan'>" + icon, "",
       {r, v, n, "Plan", ""}, 0, "", ""},
      {"a document link around text", "notes://Mail1/" + path, ">see <b>plan</b>", "",
       {r, v, n, none, ""}, 1, "see plan", "notes:///" + path},
      {"an anchor of another document, %20 a blank", "notes:///" + path + "#Part%202", ">part",
       "", {r, v, n, none, "Part 2"}, 1, "part", ""},
      {"an anchor too long for the link record is left out",
       "notes:///" + path + "#" + std::string(2000, 'a'), ">far", "", {r, v, n, none, ""}, 1, "far",
       "notes:///" + path},
      {"a view link", "notes:///" + r + "/" + v, " title='V'>" + icon, "", {r, v, zeros, "V", ""},
       0, "", ""},
      {"a database link", "notes:///" + r, " title='D'>" + icon, "", {r, zeros, zeros, "D", ""},
       0, "", ""},
      {"a document without a view", "notes:///" + r + "/0/" + n, ">" + icon, "",
       {r, zeros, n, none, ""}, 0, "", ""},
      {"the link icon's own text goes", "notes:///" + path, ">Link", "", {r, v, n, none, ""}, 0,
       "", ""},
      {"and so does a span holding it alone", "notes:///" + path, "><span>link</span>", "",
       {r, v, n, none, ""}, 0, "", ""},
      {"a server address of a document", "http://web/__" + r + ".nsf/" + v + "/" + n +
           "?OpenDocument", ">go", "", {r, v, n, none, ""}, 1, "go", "notes:///" + path},
      {"a database-relative document of the default view",
       "/__" + r + ".nsf/0/" + lower_n + "?OpenDocument", ">doc", "", {r, zeros, n, none, ""}, 1,
       "doc", "notes:///" + r + "/0/" + n},
      {"a document under the base path is of this database",
       "/mail/db.nsf/" + v + "/" + n + "?OpenDocument", ">here", "BasePathname=mail/db.nsf",
       {own, v, n, none, ""}, 1, "here", std::string("notes:///") + own + "/" + v + "/" + n},
      {"a page under the base path is a URL", "/mail/db.nsf/page.html", ">page",
       "BasePathname=mail/db.nsf", {}, 0, "page", ""},
      {"a path where the replica should be is a URL", "notes://srv/mail/db.nsf", ">db", "", {},
       0, "db", ""},
      {"a picture of a database is a URL", "http://web/__" + r + ".nsf/logo.gif?OpenImageResource",
       ">logo", "", {}, 0, "logo", ""},
      {"without resolving, a URL", "notes:///" + path, ">x", "ResolveDoclinks=No", {}, 0, "x",
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string options = c.options.rfind("ResolveDoclinks", 0) == 0
                                    ? c.options
                                    : "ResolveDoclinks=Yes " + c.options;
    ASSERT_EQ(Import(Page("<p><a href='" + c.href + "'" + c.rest + "</a></p><p>" + kDot +
                          "after</p>"),
                     options),
              NOERROR);
    const std::string body = StoredBody();
    const std::vector<StoredDoclink> links = Doclinks(body);
    if (c.ids.empty()) {
      EXPECT_TRUE(links.empty());
      EXPECT_EQ(Count(SIG_CD_RESOURCE), 1);  // the URL link's
    } else {
      ASSERT_EQ(links.size(), 1u);
      EXPECT_EQ(links[0].replica, c.ids[0]);
      EXPECT_EQ(links[0].view, c.ids[1]);
      EXPECT_EQ(links[0].note, c.ids[2]);
      EXPECT_EQ(links[0].comment, c.ids[3]);
      EXPECT_EQ(links[0].anchor, c.ids[4]);
    }
    EXPECT_EQ(Count(SIG_CD_V4HOTSPOTEND), c.hotspots + (c.ids.empty() ? 1 : 0));
    EXPECT_EQ(Count(SIG_CD_V4HOTSPOTBEGIN), Count(SIG_CD_V4HOTSPOTEND));
    // The link icon stands for the element's picture; the picture after
    // the link is still converted.
    EXPECT_EQ(Count(SIG_CD_GRAPHIC), 1);
    EXPECT_EQ(StoredText(body), c.text + "after");
    const json page = Rendered("doclinks.html");
    if (page.is_null()) GTEST_SKIP() << "html5lib absent";
    ASSERT_EQ(page["links"].size(), 1u) << page.dump();
    EXPECT_EQ(page["links"][0]["href"], c.again.empty() ? c.href : c.again);
  }
}

// The stored doclink of a fixture, rendered, imported back with document
// links resolved and rendered again: the second page links to the same
// address under the same title (html5lib), and the link record carries
// the fixture's replica, view and note ids.
TEST_F(LinkImportTest, FixtureDoclinkComesBackWhole) {
  const std::string text = ReadFile(std::string(QV_SOURCE_DIR) + "/tests/fixtures/render/doclink.cdt");
  std::vector<BYTE> stored;
  std::string error;
  ASSERT_EQ(CdTextToRecords(text, &stored, &error), NOERROR) << error;
  const std::string original(stored.begin(), stored.end());
  const std::vector<StoredDoclink> before = Doclinks(original);
  ASSERT_EQ(before.size(), 1u);
  item_ = ItemOver(original);
  const json first = Rendered("first.html");
  if (first.is_null()) GTEST_SKIP() << "html5lib absent";
  ASSERT_EQ(first["links"].size(), 1u) << first.dump();
  ASSERT_EQ(Import(ReadFile(data_.File("first.html")), "ResolveDoclinks=Yes"), NOERROR);
  const std::vector<StoredDoclink> after = Doclinks(StoredBody());
  ASSERT_EQ(after.size(), 1u);
  EXPECT_EQ(after[0].replica, before[0].replica);
  EXPECT_EQ(after[0].view, before[0].view);
  EXPECT_EQ(after[0].note, before[0].note);
  EXPECT_EQ(after[0].comment, before[0].comment);
  const json second = Rendered("second.html");
  ASSERT_EQ(second["links"].size(), 1u) << second.dump();
  EXPECT_EQ(second["links"][0]["href"], first["links"][0]["href"]);
  EXPECT_EQ(second["links"][0]["title"], first["links"][0]["title"]);
}

// Links stored in bodies: the project's doclink fixture, the census's
// doclink and link to a named element, run08's doclink hotspot with the
// $Links table its note held, and run10's web link. Each is rendered with notes: addresses
// and with database-relative ones (LinkURLDirectory= empty), imported with
// ResolveDoclinks=Yes (BasePathname= naming the database) and rendered
// again the same way: the second page's hrefs equal the first's (ids
// without case), and the import's link records carry the replica, view
// and note ids the first page named.
TEST_F(LinkImportTest, StoredLinksComeBackWhole) {
  struct Source {
    std::string what;
    std::string stored;
    bool linksTable;  // the note holds a $Links table of two entries
    bool linked;      // the page shows a link
    bool everyForm = true;  // rendered in each form of Notes addresses (else the default)
  };
  std::vector<Source> sources;
  // The census's link to a named element is its bare resource record, which
  // the renderer shows as no link: nothing may come back either.
  const std::tuple<const char*, bool, bool> fixtures[] = {
      {"render/doclink.cdt", false, true},
      {"census/00-doclink.cdt", true, true},
      {"census/11-named-element-link.cdt", false, false}};
  for (const auto& [fixture, table, linked] : fixtures) {
    std::vector<BYTE> stored;
    std::string error;
    ASSERT_EQ(CdTextToRecords(ReadFile(std::string(QV_SOURCE_DIR) + "/tests/fixtures/" + fixture),
                              &stored, &error),
              NOERROR)
        << fixture << ": " << error;
    sources.push_back({fixture, std::string(stored.begin(), stored.end()), table, linked});
  }
  // The fixture's link made a link into the database of the items, which a
  // render with BasePathname= names by that path.
  FreshItem();
  DBREPLICAINFO info{};
  ASSERT_EQ(DbGetReplicaInfo(db_, &info), NOERROR);
  const std::string own = OwnReplica();
  {
    std::string text = ReadFile(std::string(QV_SOURCE_DIR) + "/tests/fixtures/render/doclink.cdt");
    const std::string theirs = "NoteLink.File.Innards=[305419896,2596069104]";
    const size_t at = text.find(theirs);
    ASSERT_NE(at, std::string::npos);
    text.replace(at, theirs.size(),
                 "NoteLink.File.Innards=[" + std::to_string(info.ID.Innards[0]) + "," +
                     std::to_string(info.ID.Innards[1]) + "]");
    std::vector<BYTE> stored;
    std::string error;
    ASSERT_EQ(CdTextToRecords(text, &stored, &error), NOERROR) << error;
    sources.push_back({"a link into this database", std::string(stored.begin(), stored.end()),
                       false, true});
  }
  for (const CorpusRichTextItem& ci : CorpusRichText()) {
    if (ci.origin.find("run08-") != std::string::npos)
      sources.push_back({"run08", ci.bytes, true, true});
    if (ci.origin.find("run10-") != std::string::npos)
      sources.push_back({"run10 (a web link)", ci.bytes, false, true, false});
  }
  // A $Links entry: replica, view and note, each word low byte first.
  const auto entry = [] {
    std::string b;
    for (DWORD w : {0x12345678u, 0x9ABCDEF0u, 0x11111111u, 0x22222222u, 0x33333333u, 0x44444444u,
                    0x55555555u, 0x66666666u, 0x77777777u, 0x88888888u})
      for (int i = 0; i < 4; ++i) b.push_back(static_cast<char>((w >> (8 * i)) & 0xFF));
    return b;
  }();
  const auto lower = [](std::string t) {
    for (char& ch : t) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    return t;
  };
  const auto hrefs = [&](const json& page) {
    std::vector<std::string> out;
    for (const json& a : page["links"])
      if (a["href"].is_string()) out.push_back(lower(a["href"].get<std::string>()));
    return out;
  };
  // Every page is rendered and imported first, then read by one html5lib
  // run.
  struct Run {
    std::string what;
    bool linked;
    std::string first, second;
    std::vector<StoredDoclink> links;
  };
  std::vector<Run> runs;
  for (const Source& source : sources) {
    for (const std::string form :
         {"", "LinkURLDirectory=", "LinkURLDirectory= BasePathname=mail/db.nsf"}) {
      if (!form.empty() && !source.everyForm) continue;
      Run run;
      run.what = source.what + " " + form;
      run.linked = source.linked;
      SCOPED_TRACE(run.what);
      const std::string n = std::to_string(runs.size());
      run.first = data_.File("first" + n + ".html");
      run.second = data_.File("second" + n + ".html");
      item_ = ItemOver(source.stored);
      if (source.linksTable) {
        std::string table(2, '\0');
        table[0] = 2;
        table += entry + entry;
        ASSERT_EQ(ItemAppend(note_, 0, "$Links", 0, TYPE_NOTEREF_LIST, table.data(),
                             static_cast<DWORD>(table.size())),
                  NOERROR);
      }
      item_->ExportToHTML(run.first.c_str(), "HTML", form.c_str(), 0, nullptr);
      ASSERT_EQ(item_->status, NOERROR);
      ASSERT_EQ(Import(ReadFile(run.first), "ResolveDoclinks=Yes BasePathname=mail/db.nsf"),
                NOERROR);
      run.links = Doclinks(StoredBody());
      item_->ExportToHTML(run.second.c_str(), "HTML", form.c_str(), 0, nullptr);
      ASSERT_EQ(item_->status, NOERROR);
      runs.push_back(run);
    }
  }
  std::vector<std::string> args = {std::string(QV_SOURCE_DIR) + "/tests/htmlimport/link_check.py",
                                   "pages"};
  for (const Run& run : runs) {
    args.push_back(run.first);
    args.push_back(run.second);
  }
  const ProgramRun read = RunProgram(Python(), args);
  if (read.code == 77) GTEST_SKIP() << "html5lib absent";
  ASSERT_EQ(read.code, 0) << read.err;
  const json pages = json::parse(read.out);
  ASSERT_EQ(pages.size(), 2 * runs.size());
  for (size_t i = 0; i < runs.size(); ++i) {
    const Run& run = runs[i];
    SCOPED_TRACE(run.what);
    const std::vector<std::string> before = hrefs(pages[2 * i]);
    ASSERT_EQ(before.empty(), !run.linked) << ReadFile(run.first);
    // One link record for every Notes address of the first page, with the
    // ids it named.
    size_t notes_addresses = 0;
    for (const std::string& h : before) notes_addresses += h.rfind("notes:", 0) == 0 ? 1 : 0;
    EXPECT_EQ(run.links.size(), notes_addresses);
    for (const StoredDoclink& l : run.links) {
      bool named = false;
      for (const std::string& h : before)
        named = named || ((h.find(lower(l.replica)) != std::string::npos ||
                           (h.rfind("notes://mail/db.nsf/", 0) == 0 && l.replica == own)) &&
                          (l.note == std::string(32, '0') ||
                           h.find(lower(l.note)) != std::string::npos));
      EXPECT_TRUE(named) << l.replica << "/" << l.view << "/" << l.note;
    }
    EXPECT_EQ(hrefs(pages[2 * i + 1]), before) << ReadFile(run.first) << "\n"
                                               << ReadFile(run.second);
  }
}

// Anchors and links made by the chunk's link methods on a corpus body
// (run08): a named place at its start and at its end, a link around text
// and a link icon to each. Rendered, imported with ResolveDoclinks=Yes and
// rendered again: the same hrefs (html5lib), and in headless Chromium
// every "#name" href of both pages reaches its place.
TEST_F(LinkImportTest, LinkMethodAnchorsOfACorpusBodyComeBack) {
  std::string run08;
  for (const CorpusRichTextItem& ci : CorpusRichText())
    if (ci.origin.find("run08-") != std::string::npos) run08 = ci.bytes;
  if (run08.empty()) GTEST_SKIP() << "the notes-cd corpus is absent";
  item_ = ItemOver(run08);
  // The $Links table of its note: run08's own doclink names its entry.
  {
    std::string table(2, '\0');
    table[0] = 1;
    for (DWORD w : {0x12345678u, 0x9ABCDEF0u, 0x11111111u, 0x22222222u, 0x33333333u, 0x44444444u,
                    0x55555555u, 0x66666666u, 0x77777777u, 0x88888888u})
      for (int i = 0; i < 4; ++i) table.push_back(static_cast<char>((w >> (8 * i)) & 0xFF));
    ASSERT_EQ(ItemAppend(note_, 0, "$Links", 0, TYPE_NOTEREF_LIST, table.data(),
                         static_cast<DWORD>(table.size())),
              NOERROR);
  }
  const std::string replica = OwnReplica();
  ORIGINATORID oid{};
  NoteGetInfo(note_, _NOTE_OID, &oid);
  char note[33];
  std::snprintf(note, sizeof note, "%08X%08X%08X%08X", static_cast<unsigned>(oid.File.Innards[1]),
                static_cast<unsigned>(oid.File.Innards[0]),
                static_cast<unsigned>(oid.Note.Innards[1]),
                static_cast<unsigned>(oid.Note.Innards[0]));
  const char* view = "22222222111111114444444433333333";
  VexilRTChunk* all = Chunk(item_, "Everything");
  ASSERT_NE(all, nullptr);
  ASSERT_EQ(all->InsertAnchor("Name x", 6), NOERROR);
  ASSERT_EQ(all->AppendAnchor("The end", 7), NOERROR);
  ASSERT_EQ(all->AppendLink("to the top", 0, replica.c_str(), view, note, nullptr, 0, nullptr, 0,
                            "Name x", 0),
            NOERROR);
  ASSERT_EQ(all->AppendLink(nullptr, 0, replica.c_str(), view, note, nullptr, 0, nullptr, 0, "The end", 0),
            NOERROR);
  const std::string first = data_.File("first.html");
  item_->ExportToHTML(first.c_str(), "HTML", "", 0, nullptr);
  ASSERT_EQ(item_->status, NOERROR);
  ASSERT_EQ(Import(ReadFile(first), "ResolveDoclinks=Yes"), NOERROR);
  const std::string second = data_.File("second.html");
  item_->ExportToHTML(second.c_str(), "HTML", "", 0, nullptr);
  ASSERT_EQ(item_->status, NOERROR);
  const ProgramRun read = RunProgram(
      Python(),
      {std::string(QV_SOURCE_DIR) + "/tests/htmlimport/link_check.py", "pages", first, second});
  if (read.code == 77) GTEST_SKIP() << "html5lib absent";
  ASSERT_EQ(read.code, 0) << read.err;
  const json pages = json::parse(read.out);
  std::vector<std::string> before, after;
  for (const json& a : pages[0]["links"])
    if (a["href"].is_string()) before.push_back(a["href"].get<std::string>());
  for (const json& a : pages[1]["links"])
    if (a["href"].is_string()) after.push_back(a["href"].get<std::string>());
  EXPECT_EQ(after, before) << ReadFile(second);
  size_t places = 0;
  for (const std::string& h : before) places += h == "#Name%20x" || h == "#The%20end" ? 1 : 0;
  EXPECT_EQ(places, 2u) << ReadFile(first);
  const ProgramRun browser = RunProgram(
      Python(),
      {std::string(QV_SOURCE_DIR) + "/tests/htmlimport/check_link_styles.py", first, second});
  if (browser.code == 77) GTEST_SKIP() << "Chromium absent";
  ASSERT_EQ(browser.code, 0) << browser.err;
  const json shown = json::parse(browser.out);
  for (const json& page : shown) {
    for (const json& link : page) {
      if (link["href"].get<std::string>()[0] != '#') continue;
      EXPECT_EQ(link["reached"], true) << link["href"] << [&] {
        std::string out;
        for (const std::string& f : {first, second}) {
          const std::string t = ReadFile(f);
          for (size_t at = t.find("Name x"); at != std::string::npos; at = t.find("Name x", at + 1))
            out += "\n" + f + ": " + t.substr(at > 150 ? at - 150 : 0, 250);
        }
        return out;
      }();
    }
  }
}

// A link icon the renderer wrote inside a link is the link's own picture:
// it is not converted again; other pictures inside a link are.
TEST_F(LinkImportTest, LinkIconsInsideOpenLinks) {
  struct Case {
    const char* what;
    std::string html;
    size_t pictures;
    std::string text;
  };
  const Case cases[] = {
      {"a doclink icon inside a URL link", "<a href='http://h/'>go<img src='/icons/doclink.gif'></a>",
       0, "go"},
      {"a text-link icon part inside a URL link",
       "<a href='http://h/'>go<img src='cid:_a_textlink'></a>", 0, "go"},
      {"a view link holding its icon: the link icon stands for it, the text stays",
       "<a href='notes:///0123456789ABCDEF/22222222111111114444444433333333'>view"
       "<img src='/icons/viewlink.gif'></a>",
       0, "view"},
      {"another picture inside a URL link", std::string("<a href='http://h/'>go") + kDot + "</a>", 1,
       "go"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(Import(Page("<p>" + c.html + "</p>"), "ResolveDoclinks=Yes"), NOERROR);
    EXPECT_EQ(Pictures(StoredBody()).size(), c.pictures);
    EXPECT_EQ(StoredText(StoredBody()), c.text);
  }
}

TEST_F(LinkImportTest, BadInputStaysWithinBounds) {
  const std::vector<size_t> lengths = {0, 1, 5, 100, 5000, 70000};
  const char* forms[] = {"/__", "notes://", "#", "%20", "$File/", "http://h/",
                         "/__0123456789ABCDEF.nsf/", "notes:///0123456789ABCDEF/",
                         "notes:///0123456789ABCDEF/0/", "notes:/0123456789ABCDEF/",
                         "notes:/"};
  for (const char* form : forms) {
    for (size_t n : lengths) {
      SCOPED_TRACE(std::string(form) + " " + std::to_string(n));
      const std::string href = std::string(form) + std::string(n, 'a');
      ASSERT_EQ(Import(Page("<a href='" + href + "' target='" + std::string(n, 't') +
                            "'>x</a><a name='" + std::string(n, 'n') + "'></a>")),
                NOERROR);
      EXPECT_EQ(Count(SIG_CD_V4HOTSPOTBEGIN), Count(SIG_CD_V4HOTSPOTEND));
    }
  }
}

}  // namespace
}  // namespace qv::testing
