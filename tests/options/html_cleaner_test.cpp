// The HTML cleaner: libtidy's configuration and tag table, the drivers'
// option words and encodings, the reader, the passes, the printer and its
// spill files, and what bad input gets.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <tidy/tidy.h>
#include <tidy/tidybuffio.h>

#include "LSXLsiSession.h"
#include "options/html_cleaner_support.h"
#include "options/htmlclean.h"
#include "options/htmlclean_internal.h"
#include "options/mime_charset_hint.h"
#include "records/actioncontext.h"
#include "platform/status.h"
#include "records/rtnotes.h"
#include "support/testing.h"

namespace qv {
namespace {

using testing::CleanRun;
using testing::PrintedPage;

bool Has(const std::string& text, const std::string& piece) {
  return text.find(piece) != std::string::npos;
}

// The text of a document's body, as the walk meets it.
std::string BodyText(const HtmlDocument* doc) {
  std::string out;
  for (HtmlNode* n = doc->root; n != nullptr; n = NextHtmlNode(n, doc->root)) {
    if (n->kind == HtmlNodeKind::kText) out.append(n->text, n->textLength);
  }
  return out;
}

TEST(HtmlCleanerTest, TagTableIsSortedAndLibtidyKnowsEveryTag) {
  for (size_t i = 0; i + 3 < HtmlTagCount(); ++i) {
    EXPECT_LT(std::strcmp(HtmlTagAt(i).name, HtmlTagAt(i + 1).name), 0) << HtmlTagAt(i).name;
  }
  for (size_t i = 0; i + 2 < HtmlTagCount(); ++i) {
    const char* name = HtmlTagAt(i).name;
    TidyDoc tdoc = tidyCreate();
    TidyBuffer errors;
    tidyBufInit(&errors);
    tidySetErrorBuffer(tdoc, &errors);
    const std::string html = std::string("<") + name + ">";
    tidyParseString(tdoc, html.c_str());
    bool known = false;
    for (TidyNode n = tidyGetRoot(tdoc); n != nullptr;) {
      if (tidyNodeGetName(n) != nullptr && std::strcmp(tidyNodeGetName(n), name) == 0 &&
          tidyNodeGetId(n) != TidyTag_UNKNOWN)
        known = true;
      TidyNode c = tidyGetChild(n);
      if (c != nullptr) {
        n = c;
        continue;
      }
      while (n != nullptr && tidyGetNext(n) == nullptr) n = tidyGetParent(n);
      if (n != nullptr) n = tidyGetNext(n);
    }
    // A few tags libtidy moves or drops when alone (frame, head-only ones)
    // still show in its error text as known: no "is not recognized".
    const std::string err(reinterpret_cast<char*>(errors.bp ? errors.bp : (byte*)""), errors.size);
    EXPECT_TRUE(known || !Has(err, "is not recognized")) << name;
    tidyBufFree(&errors);
    tidyRelease(tdoc);
  }
  EXPECT_EQ(IsKnownHTMLTag("table"), 1);
  EXPECT_EQ(IsKnownHTMLTag("TABLE"), 0);
  EXPECT_EQ(IsKnownHTMLTag("v:imagedata"), 1);
  EXPECT_EQ(IsKnownHTMLTag("o:p"), 0);
  const HtmlTagInfo* p = FindHtmlTag("P");
  ASSERT_NE(p, nullptr);
  EXPECT_NE(p->model & html_model::kParagraphBlock, 0u);
  EXPECT_NE(FindHtmlTag("w:wrap")->model & html_model::kImageLike, 0u);
}

TEST(HtmlCleanerTest, ParserConfigurationIsPinned) {
  TidyDoc tdoc = tidyCreate();
  htmlclean::StagedInput staged;
  staged.unknownInline = "o:p,foo";
  htmlclean::ConfigureParser(tdoc, false, staged);
  struct {
    TidyOptionId id;
    bool want;
  } bools[] = {
      {TidyQuiet, true},          {TidyShowWarnings, false},   {TidyDropEmptyElems, false},
      {TidyFixUri, false},        {TidyMark, false},           {TidyAnchorAsName, false},
      {TidyWord2000, false},      {TidyLogicalEmphasis, false}, {TidyFixBackslash, true},
      {TidyQuoteNbsp, true},      {TidyQuoteAmpersand, true},  {TidyDropEmptyParas, true},
      {TidyXmlTags, false},
  };
  for (const auto& b : bools) EXPECT_EQ(tidyOptGetBool(tdoc, b.id) != no, b.want) << b.id;
  EXPECT_EQ(tidyOptGetInt(tdoc, TidyMergeDivs), static_cast<ulong>(TidyNoState));
  EXPECT_EQ(tidyOptGetInt(tdoc, TidyMergeSpans), static_cast<ulong>(TidyNoState));
  EXPECT_EQ(tidyOptGetInt(tdoc, TidyWrapLen), 68u);
  EXPECT_EQ(tidyOptGetInt(tdoc, TidyTabSize), 4u);
  EXPECT_STREQ(tidyOptGetCurrPick(tdoc, TidyInCharEncoding), "utf8");
  const std::string inline_tags = tidyOptGetValue(tdoc, TidyInlineTags);
  EXPECT_TRUE(Has(inline_tags, "o:p") && Has(inline_tags, "foo")) << inline_tags;
  const std::string empty_tags = tidyOptGetValue(tdoc, TidyEmptyTags);
  EXPECT_TRUE(Has(empty_tags, "v:imagedata") && Has(empty_tags, "w:wrap")) << empty_tags;
  tidyRelease(tdoc);
}

TEST(HtmlCleanerTest, NothingReachesStandardError) {
  CleanRun run;
  ::testing::internal::CaptureStderr();
  ASSERT_EQ(run.Text("<p>a<bar>b</bar><o:p>c</o:p><table><td>x</table></p></div>"), 0);
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "");
  // Unknown tags keep their content.
  EXPECT_TRUE(Has(run.page, "<bar>b</bar>")) << run.page;
  EXPECT_TRUE(Has(run.page, "<o:p>c</o:p>")) << run.page;
}

// The front end's edge cases as one table: options in, what the page or the
// context shows.
TEST(HtmlCleanerTest, FrontEndCases) {
  testing::TempDataDir data;
  const std::string long_link = "DoclinkText='" + std::string(80, 'k') + "'";
  struct Case {
    const char* name;
    std::string html;
    const char* options;
    std::vector<std::string> ini;
    STATUS status;
    std::string page_has;       // in the printed page
    std::string page_lacks;
    const char* doclink;        // the context's link text, "" for none
  } cases[] = {
      {"doclink option", "<p>x</p>", "DoclinkText='Click'", {}, 0, "", "", "Click"},
      {"doclink from NOTES.INI wins", "<p>x</p>", "DoclinkText='Click'",
       {"QuorvantaDocLinkText=\"Go\""}, 0, "", "", "Go"},
      {"doclink Link stores none", "<p>x</p>", "DoclinkText=Link", {}, 0, "", "", ""},
      {"doclink cut to 64", "<p>x</p>", long_link.c_str(),
       {}, 0, "", "", nullptr},
      {"xml word parses XML", "<a><B>t</B></a>", "xml", {}, 0, "<B>t</B>", "", ""},
      {"myxml is not the word", "<a><B>t</B></a>", "myxml", {}, 0, "<b>t</b>", "", ""},
      {"nbsp in Latin-1 keeps its count", "<p>a&nbsp;&nbsp;b</p>", "CharEncoding=latin1", {}, 0,
       "a&nbsp;&nbsp;b", "", ""},
      {"nbsp in UTF-8", "<p>a&nbsp;b</p>", "", {}, 0, "a&nbsp;b", "", ""},
      {"#160 after a blank in Latin-1 disappears", "<p>a &#160;b</p>", "CharEncoding=latin1",
       {}, 0, "a b", "&nbsp;", ""},
      {"#160 in UTF-8 stays 160", "<p>a &#160;b</p>", "", {}, 0, "a &nbsp;b", "", ""},
      {"0xFF in Latin-1 memory is a blank", "<p>a\xff" "b</p>", "CharEncoding=iso-8859-1", {},
       0, "a&nbsp;b", "", ""},
      {"0xFF in UTF-8 memory is a broken byte, the rest kept", "<p>ab\xff" "cd</p>", "", {}, 0,
       "ab\xef\xbf\xbd" "cd", "", ""},
      {"0xFF in an attribute keeps the table after it",
       "<table><tr><td title='\xff\xfe'>cell</td></tr></table><p>after</p>", "", {}, 0, "after",
       "", ""},
      {"Windows-1252 selects Latin-1", "<p>caf\xe9 \x80</p>", "CharEncoding=Windows-1252", {}, 0,
       "caf\xc3\xa9 \xe2\x82\xac", "", ""},
      {"utf-16 leaves UTF-8", "<p>caf\xc3\xa9</p>", "CharEncoding=utf-16", {}, 0,
       "caf\xc3\xa9", "", ""},
      {"Charset= names the input", "<p>caf\xe9</p>", "Charset=iso-8859-1", {}, 0,
       "caf\xc3\xa9", "", ""},
      {"unknown Charset= is UTF-8", "<p>caf\xc3\xa9</p>", "Charset=klingon", {}, 0,
       "caf\xc3\xa9", "", ""},
      {"Mac input", "<p>\x8e</p>", "CharEncoding=mac", {}, 0, "\xc3\xa9", "", ""},
      {"tabs become blanks to the next stop", "<pre>a\tb</pre>", "", {}, 0, "a  b", "\t", ""},
      {"NUL bytes are skipped", std::string("<p>a\0b</p>", 10), "", {}, 0, "ab", "", ""},
      {"invalid UTF-8 becomes U+FFFD", "<p>a\xc3(b\xed\xa0\x80</p>", "", {}, 0,
       "a\xef\xbf\xbd(b", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    data.WriteIni(c.ini);
    CleanRun run;
    ASSERT_EQ(run.Text(c.html, c.options), c.status);
    if (!c.page_has.empty()) {
      EXPECT_TRUE(Has(run.page, c.page_has)) << run.page;
    }
    if (!c.page_lacks.empty()) {
      EXPECT_FALSE(Has(run.page, c.page_lacks)) << run.page;
    }
    if (c.doclink == nullptr) {
      ASSERT_NE(run.ctx.doclinkText, nullptr);
      EXPECT_EQ(std::strlen(run.ctx.doclinkText), 64u);
    } else if (c.doclink[0] == '\0') {
      EXPECT_EQ(run.ctx.doclinkText, nullptr);
    } else {
      ASSERT_NE(run.ctx.doclinkText, nullptr);
      EXPECT_STREQ(run.ctx.doclinkText, c.doclink);
    }
  }
}

TEST(HtmlCleanerTest, MimeCharsetHintNamesTheInput) {
  std::snprintf(MimeCharsetHint, kMimeCharsetHintSize, "Charset='iso-8859-1'");
  CleanRun run;
  ASSERT_EQ(run.Text("<p>caf\xe9</p>"), 0);
  EXPECT_TRUE(Has(run.page, "caf\xc3\xa9")) << run.page;
  // Its own options win.
  CleanRun own;
  ASSERT_EQ(own.Text("<p>caf\xc3\xa9</p>", "Charset=utf-8"), 0);
  EXPECT_TRUE(Has(own.page, "caf\xc3\xa9")) << own.page;
  MimeCharsetHint[0] = '\0';
}

TEST(HtmlCleanerTest, NullInputs) {
  LSXLsiSession session;
  HTMLImportContext ctx;
  ctx.session = &session;
  EXPECT_EQ(CleanHTMLText(nullptr, 0, "", nullptr, &ctx, nullptr), 259);
  EXPECT_EQ(CleanRichTextHTML(nullptr, nullptr, "", &ctx), 259);
  EXPECT_EQ(CleanHTMLFile("/nonexistent/x.html", "", &ctx), 259);
  EXPECT_EQ(ParseXPageSource(nullptr, 0, "", &ctx), 259);
  ReleaseHtmlImportContext(&ctx);
}

TEST(HtmlCleanerTest, TwoTextRecordsReadWithOneBlankBetween) {
  testing::Records r;
  r.Add(0xFF85, "<p>alpha");
  r.Add(0x81, "");
  r.Add(0xFF85, "");  // length 8: skipped
  r.Add(0xFF85, "beta</p>");
  r.Link({0xFF85, 0x81, 0xFF85, 0xFF85});
  LSXLsiSession session;
  HTMLImportContext ctx;
  ctx.session = &session;
  ASSERT_EQ(CleanRichTextHTML(&r.list, nullptr, "", &ctx), 0);
  EXPECT_EQ(BodyText(ctx.document), "alpha beta");
  ReleaseHtmlImportContext(&ctx);
}

std::string NestedTables(int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += "<table><tr><td>";
  s += "x";
  for (int i = 0; i < n; ++i) s += "</td></tr></table>";
  return s;
}

TEST(HtmlCleanerTest, TenNestedTablesAbortRichTextAndFileImports) {
  testing::TempDataDir data;
  for (const int depth : {9, 10}) {
    SCOPED_TRACE(depth);
    const STATUS want = depth == 10 ? 14409 : 0;
    const std::string html = NestedTables(depth);
    testing::Records r;
    r.Add(0xFF85, html);
    r.Link({0xFF85});
    LSXLsiSession session;
    HTMLImportContext ctx;
    ctx.session = &session;
    testing::LogCapture log;
    EXPECT_EQ(CleanRichTextHTML(&r.list, nullptr, "", &ctx), want);
    const std::string path = data.File("t.html");
    testing::WriteFile(path, html);
    EXPECT_EQ(CleanHTMLFile(path.c_str(), "", &ctx), want);
    if (want != 0) {
      EXPECT_TRUE(log.Contains("HTML import aborted due to unsupported deeply nested tables"));
    }
    // Text held in memory has no limit.
    EXPECT_EQ(CleanHTMLText(html.c_str(), 0, "", nullptr, &ctx, nullptr), 0);
    ReleaseHtmlImportContext(&ctx);
  }
}

TEST(HtmlCleanerTest, RemoteImagesMarkTheNote) {
  EXPECT_EQ(HasRemoteImages(nullptr), 0);
  CleanRun run;
  ASSERT_EQ(run.Text("<p><span><img src='HTTPS://x/y.png'></span></p>"), 0);
  EXPECT_EQ(HasRemoteImages(run.ctx.document->root), 1);
  CleanRun local;
  ASSERT_EQ(local.Text("<p><img src='cid:x'><img alt=a></p>"), 0);
  EXPECT_EQ(HasRemoteImages(local.ctx.document->root), 0);
}

TEST(HtmlCleanerTest, MetaCharset) {
  CleanRun run;
  ASSERT_EQ(run.Text("<html><head><meta name='Content-Type' content='text/html; "
                     "charset=iso-8859-2'></head><body>x</body></html>"),
            0);
  char charset[33];
  EXPECT_EQ(GetMetaCharset(run.ctx.document, charset), 1);
  EXPECT_STREQ(charset, "iso-8859-2");
  CleanRun none;
  ASSERT_EQ(none.Text("<p>x</p>"), 0);
  EXPECT_EQ(GetMetaCharset(none.ctx.document, charset), 0);
  EXPECT_STREQ(charset, "");
}

// The passes' edge cases: the body of a page in, what the page shows after
// the rich-text driver (row groups, cell breaks) or the file driver (also
// row spans).
TEST(HtmlCleanerTest, PassCases) {
  testing::TempDataDir data;
  struct Case {
    const char* name;
    const char* body;
    bool file;
    std::vector<std::string> has;
    std::vector<std::string> lacks;
  } cases[] = {
      {"row groups dissolve in order",
       "<table><thead><tr><td>h</td></tr></thead><tbody><tr><td>b</td></tr></tbody>"
       "<tfoot><tr><td>f</td></tr></tfoot></table>",
       false, {"<table>\n<tr>\n<td>h</td>\n</tr>\n<tr>\n<td>b</td>\n</tr>\n<tr>\n<td>f</td>"},
       {"thead", "tbody", "tfoot"}},
      {"cell ending in br", "<table><tr><td>a<br></td></tr></table>", false, {"<td>a</td>"}, {"<br>"}},
      {"cell ending in p with br", "<table><tr><td>a<p><br></p></td></tr></table>", false,
       {"<td>a</td>"}, {"<p>"}},
      {"cell ending in div span br", "<table><tr><td>a<div><span><br></span></div></td></tr></table>",
       false, {"<td>a</td>"}, {"<div>"}},
      {"span with text and br stays", "<table><tr><td><span>a<br></span></td></tr></table>", false,
       {"<span>a<br></span>"}, {}},
      {"li ending in br", "<ul><li>a<br></li></ul>", false, {"<li>a</li>"}, {"<br>"}},
      {"body ending in p with br", "<p>a</p><p><br></p>", false, {"<p>a</p>"}, {"<p><br>"}},
      {"body ending in br", "<p>a</p><br>", false, {"<p>a</p>"}, {"<br>"}},
      {"body ending in empty p keeps it", "<p>a</p><p></p>", false, {"<p></p>"}, {}},
      {"rowspan 5 in row 2 of 3 becomes 2",
       "<table><tr><td>a</td></tr><tr><td rowspan=5>b</td></tr><tr><td>c</td></tr></table>", true,
       {"rowspan=\"2\""}, {"rowspan=\"5\""}},
      {"rowspan 1 disappears", "<table><tr><td rowspan=1>a</td></tr><tr><td>b</td></tr></table>",
       true, {"<td>a</td>"}, {"rowspan"}},
      {"rowspan 3 on row 1 of 3 stays",
       "<table><tr><td rowspan=3>a</td></tr><tr><td>b</td></tr><tr><td>c</td></tr></table>", true,
       {"rowspan=\"3\""}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string html = std::string("<html><body>") + c.body + "</body></html>";
    LSXLsiSession session;
    HTMLImportContext ctx;
    ctx.session = &session;
    if (c.file) {
      const std::string path = data.File("p.html");
      testing::WriteFile(path, html);
      ASSERT_EQ(CleanHTMLFile(path.c_str(), "", &ctx), 0);
    } else {
      testing::Records r;
      r.Add(0xFF85, html);
      r.Link({0xFF85});
      ASSERT_EQ(CleanRichTextHTML(&r.list, nullptr, "", &ctx), 0);
    }
    const std::string page = PrintedPage(ctx.document);
    for (const auto& h : c.has) EXPECT_TRUE(Has(page, h)) << h << "\n" << page;
    for (const auto& l : c.lacks) EXPECT_FALSE(Has(page, l)) << l << "\n" << page;
    ReleaseHtmlImportContext(&ctx);
  }
}

// br, blank, paragraph block: the blank goes; before a span it stays
// (libtidy drops such blanks itself, so the tree is made here).
TEST(HtmlCleanerTest, BlankAfterBreakBeforeABlockGoes) {
  for (const char* next : {"p", "span"}) {
    SCOPED_TRACE(next);
    HtmlDocument* doc = NewHtmlDocument();
    HtmlNode* div = NewHtmlNode(doc, HtmlNodeKind::kElement, "div");
    AppendHtmlChild(doc->root, div);
    AppendHtmlChild(div, NewHtmlNode(doc, HtmlNodeKind::kElement, "br"));
    HtmlNode* blank = NewHtmlNode(doc, HtmlNodeKind::kText, nullptr);
    blank->text = HtmlDocString(doc, " ", 1);
    blank->textLength = 1;
    AppendHtmlChild(div, blank);
    AppendHtmlChild(div, NewHtmlNode(doc, HtmlNodeKind::kElement, next));
    TrimCellBreaks(doc->root);
    EXPECT_EQ(blank->parent != nullptr, std::strcmp(next, "span") == 0);
    FreeHtmlDocument(doc);
  }
}

TEST(HtmlCleanerTest, StripFormElementsUnwrapsFormsInTheChainItIsGiven) {
  CleanRun run;
  ASSERT_EQ(run.Text("<div><form><b>x</b><input name=a></form><i>y</i></div>"), 0);
  HtmlNode* form = FindHtmlElement(run.ctx.document->root, "form");
  ASSERT_NE(form, nullptr);
  HtmlNode* parent = form->parent;
  StripFormElements(parent->first);
  const std::string page = PrintedPage(run.ctx.document);
  EXPECT_FALSE(Has(page, "<form")) << page;
  EXPECT_FALSE(Has(page, "<input")) << page;
  EXPECT_TRUE(Has(page, "<b>x</b>")) << page;
}

// The printer's forms: XHTML, upper case, omitted end tags, numeric
// entities, the five output encodings.
TEST(HtmlCleanerTest, PrinterCases) {
  struct Case {
    const char* name;
    const char* html;
    const char* options;
    int encoding;
    std::vector<std::string> has;
    std::vector<std::string> lacks;
  } cases[] = {
      {"HTML doctype and void tags", "<p>a<br>b<img src=x></p>", "", kHtmlEncUtf8,
       {"<!DOCTYPE html>", "<br>", "<img src=\"x\">"}, {"</br>", "/>"}},
      {"XHTML", "<p>a<br>b<img src=x><input disabled></p>", "asxhtml", kHtmlEncUtf8,
       {"XHTML 1.0 Transitional", "xmlns=\"http://www.w3.org/1999/xhtml\"", "<br />",
        "disabled=\"disabled\""},
       {}},
      {"upper-case tags", "<p>a</p>", "upper", kHtmlEncUtf8, {"<P>a</P>"}, {}},
      {"omitted end tags", "<ul><li>a<li>b</ul>", "omit", kHtmlEncUtf8, {"<li>a"}, {"</li>"}},
      {"numeric nbsp", "<p>a&nbsp;b</p>", "numeric", kHtmlEncUtf8, {"a&#160;b"}, {}},
      {"escapes", "<p title='a\"b&amp;c'>1 &lt; 2 &amp; 3</p>", "", kHtmlEncUtf8,
       {"title=\"a&quot;b&amp;c\"", "1 &lt; 2 &amp; 3"}, {}},
      {"ASCII output", "<p>caf\xc3\xa9 \xe2\x82\xac</p>", "", kHtmlEncAscii, {"caf&#233; &#8364;"}, {}},
      {"Latin-1 output", "<p>caf\xc3\xa9 \xe2\x82\xac</p>", "", kHtmlEncLatin1, {"caf\xe9 &#8364;"}, {}},
      {"raw output", "<p>caf\xc3\xa9</p>", "", kHtmlEncRaw, {"caf\xe9"}, {}},
      {"Mac output", "<p>caf\xc3\xa9 \xe4\xb8\x80</p>", "", kHtmlEncMac, {"caf\x8e &#19968;"}, {}},
      {"ISO-2022 output", "<p>\xe6\x97\xa5</p>", "", kHtmlEncIso2022, {"\x1b$B"}, {"&#"}},
      {"script kept, never ends early", "<script>if (a<b) x='</script' + '>';</script><p>t</p>", "",
       kHtmlEncUtf8, {"if (a<b)"}, {}},
      {"event attributes kept", "<body onload=\"go('x')\"><p>t</p></body>", "", kHtmlEncUtf8,
       {"onload=\"go('x')\""}, {}},
      {"comments cannot end early", "<p>a<!-- x -- y --->b</p>", "", kHtmlEncUtf8, {"<!--"}, {"--->"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CleanRun run;
    ASSERT_EQ(run.Text(c.html, c.options, c.encoding), 0);
    for (const auto& h : c.has) EXPECT_TRUE(Has(run.page, h)) << h << "\n" << run.page;
    for (const auto& l : c.lacks) EXPECT_FALSE(Has(run.page, l)) << l << "\n" << run.page;
  }
  // Options set by a word stay for later runs until a driver resets them.
  CleanerOptions.numericEntities = 0;
  CleanerOptions.indent = 0;
}

TEST(HtmlCleanerTest, SpillFilesTakeTheFirstFreeNameExclusively) {
  testing::TempDataDir data;
  const std::string dir = data.path() + "/";
  CleanRun run;
  ASSERT_EQ(run.Text("<p>" + std::string(5000, 'x') + "</p>"), 0);
  // "$MIME_PART" exists: "$MIME_PART_1" is used, and the first stays as it was.
  testing::WriteFile(dir + "$MIME_PART", "keep");
  STATUS status = 1;
  std::string name;
  const std::string page =
      PrintedPage(run.ctx.document, kHtmlEncUtf8, 1024, dir.c_str(), &status, &name);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(name, "$MIME_PART_1");
  EXPECT_TRUE(Has(page, std::string(5000, 'x')));
  EXPECT_EQ(testing::ReadFile(dir + "$MIME_PART"), "keep");
  // A link at the next name is never followed.
  ASSERT_EQ(symlink((dir + "target").c_str(), (dir + "$MIME_PART_1").c_str()), 0);
  PrintedPage(run.ctx.document, kHtmlEncUtf8, 1024, dir.c_str(), &status, &name);
  EXPECT_EQ(name, "$MIME_PART_2");
  EXPECT_FALSE(std::filesystem::exists(dir + "target"));
  std::remove((dir + "$MIME_PART_1").c_str());
  // No free name: the run fails, nothing is cut silently.
  for (int k = 0; k < 2000; ++k) {
    testing::WriteFile(dir + (k == 0 ? std::string("$MIME_PART") : "$MIME_PART_" + std::to_string(k)), "");
  }
  testing::LogCapture log;
  PrintedPage(run.ctx.document, kHtmlEncUtf8, 1024, dir.c_str(), &status, &name);
  EXPECT_EQ(status, 257);
  EXPECT_TRUE(log.Contains("no spill file could be created"));
  // The spill file is its owner's alone.
  std::filesystem::remove(dir + "$MIME_PART_7");
  std::vector<char> buffer(1024);
  HTMLOutputBuffer out;
  InitHTMLOutputBuffer(&out, buffer.data(), 1024);
  out.tempDirectory = dir.c_str();
  PrintHtmlDocument(run.ctx.document, &out);
  EXPECT_EQ(CloseHTMLOutputBuffer(&out), 0);
  struct stat st;
  ASSERT_EQ(stat(out.spillPath, &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_STREQ(buffer.data(), "$MIME_PART_7");
  EXPECT_EQ(InitHTMLOutputBuffer(nullptr, buffer.data(), 1), nullptr);
  EXPECT_EQ(InitHTMLOutputBuffer(&out, nullptr, 1), nullptr);
}

TEST(HtmlCleanerTest, ReaderPushBack) {
  const char text[] = "a\nb";
  HTMLInputStream in;
  in.data = reinterpret_cast<const BYTE*>(text);
  in.size = 3;
  EXPECT_EQ(ReadHTMLChar(&in), 'a');
  EXPECT_EQ(ReadHTMLChar(&in), '\n');
  EXPECT_EQ(in.line, 2);
  UngetHTMLChar('\n', &in);
  EXPECT_EQ(in.line, 1);
  EXPECT_EQ(in.column, 2);
  EXPECT_EQ(ReadHTMLChar(&in), '\n');
  EXPECT_EQ(in.line, 2);
  EXPECT_EQ(ReadHTMLChar(&in), 'b');
  EXPECT_EQ(ReadHTMLChar(&in), -1);
}

TEST(HtmlCleanerTest, XPageSourceIsXmlAndLoadsNoExternalEntity) {
  testing::TempDataDir data;
  testing::WriteFile(data.File("secret.txt"), "SECRET");
  const std::string xml = "<?xml version=\"1.0\"?><!DOCTYPE x [<!ENTITY e SYSTEM \"file://" +
                          data.File("secret.txt") +
                          "\">]><xp:view xmlns:xp=\"x\"><xp:text value=\"&e;\"/>t</xp:view>";
  LSXLsiSession session;
  HTMLImportContext ctx;
  ctx.session = &session;
  ASSERT_EQ(ParseXPageSource(xml.c_str(), 0, "", &ctx), 0);
  const std::string page = PrintedPage(ctx.document);
  EXPECT_TRUE(Has(page, "<xp:view")) << page;
  EXPECT_FALSE(Has(page, "SECRET")) << page;
  ReleaseHtmlImportContext(&ctx);
}

// Bad input: a clear status, or a page; never a crash (the tests run under
// AddressSanitizer and UndefinedBehaviorSanitizer).
TEST(HtmlCleanerTest, BadInputCases) {
  std::string deep_div, deep_font;
  for (int i = 0; i < 100000; ++i) deep_div += "<div>";
  for (int i = 0; i < 100000; ++i) deep_font += "<font>";
  std::string many_attrs = "<p ";
  for (int i = 0; i < 1000000; ++i) many_attrs += "a" + std::to_string(i) + " ";
  many_attrs += ">x</p>";
  const std::string big_attr = "<p title=\"" + std::string(50u << 20, 'a') + "\">x</p>";
  // Elements whose end tags HTML lets a mail leave out: closed by the next
  // start tag, not nested.
  const auto times = [](int n, const std::string& piece) {
    std::string out;
    for (int i = 0; i < n; ++i) out += piece;
    return out;
  };
  const std::string paragraphs = times(1500, "<p>para");
  const std::string items = "<ul>" + times(1500, "<li>item") + "</ul>";
  const std::string cells = "<table><tr>" + times(1500, "<td>cell") + "</table>";
  const std::string rows = "<table>" + times(1500, "<tr><td>a<td>b") + "</table>";
  const std::string definitions = "<dl>" + times(1500, "<dt>term<dd>meaning") + "</dl>";
  const std::string options = "<select>" + times(1500, "<option>choice") + "</select>";
  const std::string blocks = times(1500, "<p>para<div>block</div>");
  // Nested all the same.
  const std::string lists = times(100000, "<ul><li>");
  const std::string tables = times(100000, "<table><tr><td>");
  const std::string divs_of_paragraphs = times(100000, "<div><p>");
  struct Case {
    const char* name;
    const std::string* html;
    std::string literal;
    STATUS status;
  } cases[] = {
      {"100,000 nested div", &deep_div, "", 257},
      {"100,000 nested font", &deep_font, "", 257},
      {"a million attributes", &many_attrs, "", 257},
      {"a 50 MB attribute", &big_attr, "", 0},
      {"unterminated comment", nullptr, "<p>a<!-- never", 0},
      {"unterminated tag", nullptr, "<p>a<div class='x", 0},
      {"reference above Unicode", nullptr, "<p>&#x110000;&#0;&#xD800;</p>", 0},
      {"1,000 nested div pass", nullptr, "", 0},
      {"1,500 paragraphs without end tags", &paragraphs, "", 0},
      {"1,500 list items without end tags", &items, "", 0},
      {"1,500 cells without end tags", &cells, "", 0},
      {"1,500 rows of cells without end tags", &rows, "", 0},
      {"1,500 terms and meanings without end tags", &definitions, "", 0},
      {"1,500 options without end tags", &options, "", 0},
      {"1,500 paragraphs each closed by a block", &blocks, "", 0},
      {"100,000 nested lists", &lists, "", 257},
      {"100,000 tables nested in cells", &tables, "", 257},
      {"100,000 divs each holding a paragraph", &divs_of_paragraphs, "", 257},
  };
  std::string thousand;
  for (int i = 0; i < 1000; ++i) thousand += "<div>";
  cases[7].literal = thousand;
  testing::TempDataDir data;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string& html = c.html != nullptr ? *c.html : c.literal;
    LSXLsiSession session;
    HTMLImportContext ctx;
    ctx.session = &session;
    testing::LogCapture log;
    EXPECT_EQ(CleanHTMLText(html.data(), static_cast<DWORD>(html.size()), "", nullptr, &ctx,
                            nullptr),
              c.status);
    if (c.status == 257) {
      EXPECT_TRUE(log.Contains("refused"));
    }
    if (c.status == 0) {
      STATUS printed = 1;
      const std::string page =
          PrintedPage(ctx.document, kHtmlEncUtf8, 1u << 20, (data.path() + "/").c_str(), &printed);
      EXPECT_EQ(printed, 0);
      EXPECT_TRUE(Has(page, "<html>")) << page.substr(0, 200);
      EXPECT_FALSE(Has(page, std::string("\0", 1)));
    }
    ReleaseHtmlImportContext(&ctx);
  }
}

// Processing instructions in mail: one without text behind its name (which
// libtidy reads past its buffer for when asked its value; written in two
// pieces here, as "<??>" would be a trigraph) keeps the page
// and the text around it; one with text keeps that text as before.
TEST(HtmlCleanerTest, ProcessingInstructionsWithAndWithoutText) {
  struct Case {
    const char* html;
    const char* kept;  // the page holds it (an instruction is printed as a comment)
  } cases[] = {
      {"<p>a<?" "?>b</p>", "<p>a<!---->b</p>"},
      {"<p>a<?x?>b</p>", "<p>a<!---->b</p>"},
      {"<p><?" "?" "?>r</p>", "r</p>"},
      {"<p>a<?>b</p>", "<p>a<!---->b</p>"},
      {"<p>a<?x ?>b</p>", "b</p>"},
      {"<p>a<?xml:namespace prefix = o />b</p>", "prefix = o"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.html);
    CleanRun run;
    ASSERT_EQ(run.Text(c.html), 0);
    EXPECT_TRUE(Has(run.page, c.kept)) << run.page;
  }
}

// libtidy loops on a definition list right in a table row before the
// table's end, taking memory without end: the bound by the input's size
// ends the run soon, as a lack of memory, and the next run is not hurt.
TEST(HtmlCleanerTest, MarkupLibtidyLoopsOnEndsAtTheMemoryBound) {
  for (const char* html : {"<tr><dl></table>", "<p>mail</p><tr><dl notr></table><div>x</div>"}) {
    SCOPED_TRACE(html);
    CleanRun run;
    testing::LogCapture log;
    EXPECT_EQ(run.Text(html), 257);
    EXPECT_TRUE(log.Contains("Fatal error: Out of memory!")) << log.Text();
    CleanRun next;
    EXPECT_EQ(next.Text("<table><tr><td><dl><dt>a</dl></td></tr></table>"), 0);
  }
}

TEST(HtmlCleanerTest, InputAboveTheLimitIsRefused) {
  const std::string html(kHtmlInputLimit + 10, 'a');
  CleanRun run;
  testing::LogCapture log;
  EXPECT_EQ(run.Text(html), 257);
  EXPECT_TRUE(log.Contains("refused"));
}

// The rewrite pass's cases: the page and directory in, the references and
// files out. Directories are given with and without their "/".
TEST(HtmlCleanerTest, RewriteCases) {
  testing::TempDataDir data;
  const std::string photo = "JPEGDATA";
  const std::string other = "PNGDATA";
  InlineImage second;
  second.data = reinterpret_cast<const BYTE*>(other.data());
  second.size = static_cast<DWORD>(other.size());
  second.type = 4;
  second.contentId = "evil";
  second.fileName = "../../outside.png";
  InlineImage odd;
  odd.data = reinterpret_cast<const BYTE*>(other.data());
  odd.size = static_cast<DWORD>(other.size());
  odd.type = 4;
  odd.contentId = "a b c:d";
  InlineImage logo;
  logo.data = reinterpret_cast<const BYTE*>(other.data());
  logo.size = static_cast<DWORD>(other.size());
  logo.type = 1;
  logo.contentId = "logo";
  logo.next = &odd;
  InlineImage domain;
  domain.data = reinterpret_cast<const BYTE*>(photo.data());
  domain.size = static_cast<DWORD>(photo.size());
  domain.type = 2;
  domain.contentId = "part1.x@example.com";
  InlineImage first;
  first.data = reinterpret_cast<const BYTE*>(photo.data());
  first.size = static_cast<DWORD>(photo.size());
  first.type = 2;
  first.contentId = "part1";
  first.fileName = "photo";
  first.next = &second;
  struct Case {
    const char* name;
    const char* body;
    bool slash;
    InlineImage* list;
    std::vector<std::string> has;
    std::vector<std::string> files;     // written, with their contents
    std::vector<std::string> no_files;  // never written
    bool no_dir = false;                // the pass is given no directory
  } cases[] = {
      {"_a_ name without its picture stays", "<img src='cid:_a_logo'>", true, nullptr,
       {"src=\"cid:_a_logo\""}, {}, {"logo.gif"}},
      {"_a_ name of a picture without a file name", "<img src='cid:_a_logo'>", true, &logo,
       {"src=\"logo.gif\""}, {"logo.gif=PNGDATA"}, {}},
      {"file name and type from the list", "<img src='cid:part1'>", true, &first,
       {"src=\"photo.jpg\""}, {"photo.jpg=JPEGDATA"}, {}},
      {"directory without its slash", "<img src='cid:part1'>", false, &first,
       {"src=\"photo.jpg\""}, {"photo.jpg=JPEGDATA"}, {}},
      {"background joins like img", "<table><tr><td background='cid:part1'>x</td></tr></table>",
       false, &first, {"background=\"photo.jpg\""}, {"photo.jpg=JPEGDATA"}, {}},
      {"style url without its picture stays, pictures inside still rewritten",
       "<div style='background: url(cid:x)'><img src='cid:part1'></div>", true, &first,
       {"url(cid:x)", "src=\"photo.jpg\""}, {"photo.jpg=JPEGDATA"}, {"x"}},
      {"paths from mail stay in the directory", "<img src='cid:../../x'><img src='cid:evil'>", true,
       &first, {"src=\"cid:../../x\"", "src=\"outside.png\""}, {"outside.png=PNGDATA"}, {}},
      {"a name is percent-encoded, its \":\" dropped", "<img src='cid:a%20b c:d'>", true, &logo,
       {"src=\"a%20b%20cd.png\""}, {"a b cd.png=PNGDATA"}, {}},
      {"a Content-ID name gets its type's extension", "<img src='cid:part1.x@example.com'>", true,
       &domain, {"src=\"part1.x%40example.com.jpg\""}, {"part1.x@example.com.jpg=JPEGDATA"}, {}},
      {"any element's background, quoted style urls",
       "<div background='cid:part1' style='background-image: url(\"cid:part1\")'>x</div>", true,
       &first, {"background=\"photo.jpg\"", "url(&quot;photo.jpg&quot;)"}, {"photo.jpg=JPEGDATA"},
       {"photo-1.jpg"}},
      {"no directory: references stay", "<img src='cid:part1'>", true, &first,
       {"src=\"cid:part1\""}, {}, {"photo.jpg"}, true},
      {"remote pictures stay", "<img src='http://example.com/x.png'>", true, nullptr,
       {"src=\"http://example.com/x.png\""}, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string dir = data.path() + "/out-" + std::to_string(&c - cases);
    std::filesystem::create_directory(dir);
    const std::string given = c.no_dir ? "" : c.slash ? dir + "/" : dir;
    CleanRun run;
    ASSERT_EQ(run.Text(std::string("<p>") + c.body + "</p>"), 0);
    auto action = std::make_unique<RTActionContext>();
    action->actionCode = 6;
    action->data = const_cast<char*>(given.c_str());
    action->optionSlot = c.list;
    PostProcessHTML(nullptr, action.get(), &run.ctx);
    const std::string page = PrintedPage(run.ctx.document);
    for (const auto& h : c.has) EXPECT_TRUE(Has(page, h)) << h << "\n" << page;
    for (const auto& f : c.files) {
      const size_t eq = f.find('=');
      EXPECT_EQ(testing::ReadFile(dir + "/" + f.substr(0, eq)), f.substr(eq + 1)) << f;
    }
    for (const auto& f : c.no_files) EXPECT_FALSE(std::filesystem::exists(dir + "/" + f)) << f;
    EXPECT_FALSE(std::filesystem::exists(data.path() + "/outside.png"));
  }
}

TEST(HtmlCleanerTest, RewriteKeepsFilesAndNeverFollowsALink) {
  testing::TempDataDir data;
  const std::string dir = data.path() + "/out";
  std::filesystem::create_directory(dir);
  const std::string bytes = "NEW";
  InlineImage image;
  image.data = reinterpret_cast<const BYTE*>(bytes.data());
  image.size = 3;
  image.type = 2;
  image.contentId = "a";
  image.fileName = "kept.jpg";
  InlineImage linked = image;
  linked.contentId = "b";
  linked.fileName = "link.jpg";
  image.next = &linked;
  testing::WriteFile(dir + "/kept.jpg", "OLD");
  ASSERT_EQ(symlink((data.path() + "/victim").c_str(), (dir + "/link.jpg").c_str()), 0);
  CleanRun run;
  ASSERT_EQ(run.Text("<p><img src='cid:a'><img src='cid:b'></p>"), 0);
  auto action = std::make_unique<RTActionContext>();
  action->data = const_cast<char*>(dir.c_str());
  action->optionSlot = &image;
  PostProcessHTML(nullptr, action.get(), &run.ctx);
  EXPECT_EQ(testing::ReadFile(dir + "/kept.jpg"), "OLD");
  EXPECT_FALSE(std::filesystem::exists(data.path() + "/victim"));
  EXPECT_EQ(action->changed, 1);
}

// A page's pictures all go beside it, named or not; one that cannot be
// written fails the page.
TEST(HtmlCleanerTest, WriteAllPicturesWritesEveryPictureOrFails) {
  testing::TempDataDir data;
  const std::string dir = data.path() + "/out";
  std::filesystem::create_directory(dir);
  const std::string bytes = "GIF";
  InlineImage unnamed;
  unnamed.data = reinterpret_cast<const BYTE*>(bytes.data());
  unnamed.size = 3;
  unnamed.contentId = "b";
  unnamed.secondName = "second";
  unnamed.extension = ".svg";
  InlineImage named = unnamed;
  named.contentId = "a";
  named.fileName = "photo.gif";
  named.next = &unnamed;
  testing::WriteFile(dir + "/photo.gif", "OLD");
  CleanRun run;
  ASSERT_EQ(run.Text("<body background='cid:a'><p style='x: url(cid:nothing)'>x</p></body>"), 0);
  EXPECT_EQ(WriteAllPictures(run.ctx.document, dir.c_str(), &named), NOERROR);
  const std::string page = PrintedPage(run.ctx.document);
  EXPECT_TRUE(Has(page, "background=\"photo-1.gif\"")) << page;
  EXPECT_TRUE(Has(page, "url(cid:nothing)")) << page;
  EXPECT_EQ(testing::ReadFile(dir + "/photo.gif"), "OLD");
  EXPECT_EQ(testing::ReadFile(dir + "/photo-1.gif"), "GIF");
  EXPECT_EQ(testing::ReadFile(dir + "/second.svg"), "GIF");
  CleanRun again;
  ASSERT_EQ(again.Text("<p>x</p>"), 0);
  testing::LogCapture log;
  EXPECT_EQ(WriteAllPictures(again.ctx.document, (data.path() + "/missing").c_str(), &named),
            ERR_QV_IO);
  EXPECT_FALSE(log.Text().empty());
}

TEST(HtmlCleanerTest, PostProcessSettings) {
  struct Case {
    const char* options;
    const char* import_options;
    float pixel;
    float em;
    DWORD suppress;
    WORD charset;
  } cases[] = {
      {nullptr, nullptr, 15, 0.15f, 0, 171},
      {"PixelMultiplier=20", "EMMultiplier=2", 20, 0.15f, 0, 171},
      {"PixelMultiplier=200", "EMMultiplier=0.5 SuppressBlackBackground=yes", 15, 0.5f, 1, 171},
  };
  for (const Case& c : cases) {
    CleanRun run;
    ASSERT_EQ(run.Text("<p>x</p>"), 0);
    run.ctx.optionText = c.import_options;
    auto action = std::make_unique<RTActionContext>();
    PostProcessHTML(c.options, action.get(), &run.ctx);
    EXPECT_FLOAT_EQ(run.ctx.pixelMultiplier, c.pixel);
    EXPECT_FLOAT_EQ(run.ctx.emMultiplier, c.em);
    EXPECT_EQ(run.ctx.suppressBlackBackground, c.suppress);
    EXPECT_EQ(run.ctx.documentCharset, c.charset);
    EXPECT_FLOAT_EQ(run.ctx.inchesPerPoint, 1.0f / 72);
  }
  // A tree libtidy counted errors in is rewritten all the same, and says so.
  testing::TempDataDir data;
  const std::string dir = data.path() + "/";
  const std::string bytes = "GIFDATA";
  InlineImage x;
  x.data = reinterpret_cast<const BYTE*>(bytes.data());
  x.size = static_cast<DWORD>(bytes.size());
  x.contentId = "x";
  CleanRun broken;
  ASSERT_EQ(broken.Text("<p><img src='cid:_a_x'></p></td></foo>"), 0);
  auto action = std::make_unique<RTActionContext>();
  action->actionCode = 6;
  action->data = const_cast<char*>(dir.c_str());
  action->optionSlot = &x;
  const DWORD result = PostProcessHTML(nullptr, action.get(), &broken.ctx);
  EXPECT_GE(result, 1u);
  EXPECT_TRUE(Has(PrintedPage(broken.ctx.document), "src=\"x.gif\""));
}

}  // namespace
}  // namespace qv
