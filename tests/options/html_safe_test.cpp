// The cleaner's safe profile over a table of hostile pages: each loses what
// could run script or leave the page, and keeps its text, tables, pictures
// and ordinary links.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "html_cleaner_support.h"
#include "options/htmlsafe.h"

namespace qv {
namespace {

// The lambda takes unsigned char because std::tolower is undefined for negative values, which a
// plain char holding a UTF-8 byte can have. The string comes in by value, so the caller's page
// keeps its case.
std::string Lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

// The two lists are matched differently: gone against a lower-cased copy of the page, kept against
// the page as it was printed. An upper-case letter in gone would never match, and its check would
// pass without testing anything.
struct Case {
  const char* what;
  std::string html;
  std::vector<std::string> gone;  // lower case; none may stay in the page
  std::vector<std::string> kept;  // as printed
};

TEST(HtmlSafeProfile, HostilePagesLoseTheirScripts) {
  // Rows that spell the scheme with references look for alert(1) instead of the scheme name, since
  // an undecoded spelling could stay in the page unnoticed: &#106;&#97;vascript&#58; is
  // javascript: once decoded. Looking for >L< ties the kept text to element content, so a letter
  // inside a tag cannot satisfy it.
  const std::vector<Case> cases = {
      {"script element", "<p>Hi</p><script>alert(1)</script>", {"<script", "alert(1)"}, {"Hi"}},
      {"script in the head", "<html><head><script src='x.js'></script></head><body>Body</body></html>",
       {"<script", "x.js"}, {"Body"}},
      {"event attributes", "<body onload='a()'><img src='cid:p1' onerror='b()'><div onclick=c()>Text</div></body>",
       {"onload", "onerror", "onclick"}, {"cid:p1", "Text"}},
      {"javascript link", "<a href='javascript:alert(1)'>Link</a>", {"javascript"}, {"Link"}},
      {"mixed case and blanks", "<a href=' JaVa\tScRiPt:alert(1)'>L</a>", {"script:"}, {">L<"}},
      {"numeric references", "<a href='&#106;&#97;vascript&#58;alert(1)'>L</a>", {"alert(1)"}, {">L<"}},
      {"hex references without semicolons", "<a href='&#x6A&#x61vascript:alert(1)'>L</a>", {"alert(1)"}, {">L<"}},
      {"named colon and tab", "<a href='java&Tab;script&colon;alert(1)'>L</a>", {"alert(1)"}, {">L<"}},
      {"vbscript", "<a href='vbscript:msgbox(1)'>L</a>", {"vbscript"}, {">L<"}},
      {"data page", "<a href='data:text/html,&lt;script&gt;alert(1)&lt;/script&gt;'>L</a>", {"data:text"}, {">L<"}},
      {"iframe srcdoc", "<p>A</p><iframe srcdoc='&lt;script&gt;alert(1)&lt;/script&gt;'></iframe>",
       {"<iframe", "srcdoc", "alert"}, {"A"}},
      {"object and embed", "<object data='javascript:alert(1)'></object><embed src='x.swf'><p>B</p>",
       {"<object", "<embed", "x.swf"}, {"B"}},
      {"base", "<html><head><base href='javascript:alert(1)//'></head><body><a href='a.htm'>A</a></body></html>",
       {"<base"}, {"a.htm"}},
      {"meta refresh", "<html><head><meta http-equiv='refresh' content='0;url=javascript:alert(1)'></head><body>C</body></html>",
       {"refresh", "alert"}, {"C"}},
      {"form", "<form action='javascript:alert(1)'><p>Fields</p><input type='submit' formaction='javascript:b()'></form>",
       {"<form", "javascript"}, {"Fields"}},
      {"svg onload", "<svg onload='alert(1)'><circle r='4'/></svg><p>D</p>", {"<svg", "onload"}, {"D"}},
      {"math link", "<math><a xlink:href='javascript:alert(1)'>m</a></math><p>E</p>", {"<math", "javascript"}, {"E"}},
      {"css expression", "<div style='width: expression(alert(1))'>F</div>", {"expression"}, {"F"}},
      {"css escaped script url", "<div style='background:url(\"j\\61vascript:alert(1)\")'>G</div>", {"alert"}, {"G"}},
      {"style element with a binding", "<style>p { -moz-binding: url(x.xml#xss) }</style><p>H</p>", {"binding"}, {"H"}},
      {"noscript breakout", "<noscript><p title='</noscript><img src=x onerror=alert(1)>'>I</p></noscript>",
       {"<img", "<noscript"}, {"I"}},
      {"conditional comment", "<!--[if IE]><script>alert(1)</script><![endif]--><p>J</p>", {"<script", "alert"}, {"J"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new run for each row keeps one page's tree out of the next one's result.
    testing::CleanRun run;
    // The checks below need a parsed tree, so a failure here ends the whole test and the rows
    // after it are not tried.
    ASSERT_EQ(run.Text(c.html, "raw CharEncoding='UTF-8'"), 0);
    // The return value must be above zero on these pages, so a row also fails if the unwanted part
    // was already lost in parsing and the profile found nothing to do.
    EXPECT_GT(MakeHtmlTreeSafe(run.ctx.document), 0u);
    const std::string page = testing::PrintedPage(run.ctx.document);
    for (const std::string& g : c.gone) EXPECT_EQ(Lower(page).find(g), std::string::npos) << g << "\n" << page;
    for (const std::string& k : c.kept) EXPECT_NE(page.find(k), std::string::npos) << k << "\n" << page;
  }
}

// Ordinary mail passes unchanged: tables, pictures by cid: and data:image,
// links of every everyday scheme, styles, Office's comments in CSS and its
// conditional comments, meta elements that do not act.
TEST(HtmlSafeProfile, OrdinaryMailIsLeftAlone) {
  // Much of this page looks like something the table above removes: a meta with http-equiv, a
  // conditional comment, a data: address, a style element and a url() in a style attribute. It
  // guards against rules that match too widely.
  const std::string html =
      "<html><head><meta http-equiv='Content-Type' content='text/html; charset=utf-8'>"
      "<meta http-equiv='X-UA-Compatible' content='IE=edge'><!-- a note -->"
      "<!--[if gte mso 9]><xml><o:OfficeDocumentSettings><o:AllowPNG/></o:OfficeDocumentSettings></xml><![endif]-->"
      "<style><!-- p.MsoNormal { margin: 0; font-family: Calibri } --></style></head><body>"
      "<table border='1'><tr><td style='background: url(cid:bg1); color: #123'>Cell</td></tr></table>"
      "<img src='cid:image001.png@01D0' alt='logo'><img src='data:image/png;base64,iVBORw0KGgo='>"
      "<a href='https://example.com/a?b=1&amp;c=2'>web</a> <a href='mailto:bob@example.com'>mail</a> "
      "<a href='notes://server/db.nsf'>notes</a> <a href='#top'>top</a></body></html>";
  testing::CleanRun run;
  ASSERT_EQ(run.Text(html, "raw CharEncoding='UTF-8'"), 0);
  // The reference is the parsed tree printed back, not the html string, so changes made by parsing
  // and printing do not count as differences. It has to be taken before the next call, which edits
  // the tree in place.
  const std::string before = testing::PrintedPage(run.ctx.document);
  EXPECT_EQ(MakeHtmlTreeSafe(run.ctx.document), 0u);
  EXPECT_EQ(testing::PrintedPage(run.ctx.document), before);
}

TEST(HtmlSafeProfile, UrlAndCssChecks) {
  // Blanks before the scheme, a line break inside it, letter case and a character reference must
  // not hide it. Among data: addresses, the HTML, SVG and JavaScript types count as script.
  for (const char* url : {"javascript:x", " javascript:x", "JAVASCRIPT:x", "java\nscript:x", "&#x6a;avascript:x",
                          "vbscript:x", "livescript:x", "data:text/html,x", "data:image/svg+xml,<svg onload=x>",
                          "data:application/x-javascript,x"})
    EXPECT_TRUE(IsScriptUrl(url)) << url;
  // Here javascript: may stand in the address without being its scheme: in page.htm#javascript:
  // and /path/javascript:x a # or a slash comes first. An empty address is no script either.
  for (const char* url : {"https://a.example/", "cid:x@y", "mailto:a@b", "notes://s/d", "page.htm#javascript:",
                          "data:image/png;base64,AAAA", "data:image/gif,x", "/path/javascript:x", "", "#"})
    EXPECT_FALSE(IsScriptUrl(url)) << url;
  // The loop variable is a std::string so that data() and size() can be passed. An empty comment
  // inside the word and the escape \65, which is the letter e with a blank ending it, must both
  // still be read as expression.
  for (const std::string css : {"width:expression(1)", "x: e/**/xpression(1)", "x: \\65 xpression(1)",
                                "background:url(javascript:x)", "background:url( 'vbscript:x')",
                                "@import 'javascript:x';", "behavior:url(x.htc)"})
    EXPECT_TRUE(IsScriptCss(css.data(), css.size())) << css;
  // The quoted font name contains the word Expression but no call with a parenthesis, so the word
  // alone must not be enough.
  for (const std::string css : {"color:red", "background:url(cid:a)", "background:url(data:image/png;base64,AA)",
                                "font-family:'Expression Sans'"})
    EXPECT_FALSE(IsScriptCss(css.data(), css.size())) << css;
}

}  // namespace
}  // namespace qv
