// Text runs of the HTML import: the font each text node's run carries
// (face, attributes, colour, size), colour and highlight records, HTML font
// sizes, preformatted text, blanks between spans and long text.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "html_import_support.h"

namespace qv::testing {
namespace {

using Words = std::vector<std::string>;

// Both fragments go in verbatim, so a case writes finished markup with its own quotes and tags.
// With the default head the page still has an empty head element; Page("b", "<title>t</title>")
// puts the title there and leaves "b" as the only body text.
std::string Page(const std::string& body, const std::string& head = "") {
  return "<html><head>" + head + "</head><body>" + body + "</body></html>";
}

// Adds nothing to HtmlImportTest, which supplies ImportText() and Added(); the separate type gives
// these tests a suite name of their own.
class TextRunsTest : public HtmlImportTest {};

// Attribute numbers are sums of the bits: bold, italic and strike-through give 1 + 2 + 8 = 11, and
// adding underline gives 15. Sizes are in points on a base of 10: 16px becomes 12, 1.5em becomes
// 15, and 0.1em, which would work out at 1, is expected as 2. Each font size +1 adds 2 points
// here, so two nested ones reach 14. A coloured or highlighted run is expected between "{" and
// "}", with its "C" word after the text; a link's default colour 4 has no such record, but black
// inside a link does.
TEST_F(TextRunsTest, FontsOfTheEnclosingElementsAndStyles) {
  // The runs field holds the full expected sequence for the page, not only its text: paragraph,
  // link and group words stand in it at their exact places. A run with nothing after the colon, as
  // after a link or right-to-left text, is an expected empty run and must not be dropped from the
  // list.
  struct Case {
    const char* what;
    std::string html;
    Words runs;
  };
  // Face.attributes.colour.size; attributes 1 bold, 2 italic, 4 underline,
  // 8 strike-through, 16 superscript, 32 subscript.
  const Case cases[] = {
      {"plain text", Page("plain"), {"T1.0.0.10:plain"}},
      {"b, i, u, s, sup, sub",
       Page("<b>b</b><i>i</i><u>u</u><s>s</s><sup>p</sup><sub>d</sub>"),
       {"T1.1.0.10:b", "T1.2.0.10:i", "T1.4.0.10:u", "T1.8.0.10:s", "T1.16.0.10:p",
        "T1.32.0.10:d"}},
      {"strong em strike nested",
       Page("<strong><em><strike>x</strike></em></strong>"),
       {"T1.11.0.10:x"}},
      {"var and dfn are italic serif",
       Page("<var>v</var><dfn>d</dfn>"),
       {"T0.2.0.10:v", "T0.2.0.10:d"}},
      {"font size +1", Page("<font size=\"+1\">a</font>"), {"T1.0.0.12:a"}},
      {"nested font size +1",
       Page("<font size=\"+1\"><font size=\"+1\">a</font></font>"),
       {"T1.0.0.14:a"}},
      {"font size -5 is Size1", Page("<font size=\"-5\">a</font>"), {"T1.0.0.8:a"}},
      {"font size 9 is the base size", Page("<font size=\"9\">a</font>"), {"T1.0.0.10:a"}},
      {"font face in h2 keeps bold, base size",
       Page("<h2><font face=\"Arial\">a</font></h2>"),
       {"xFF82", "x83", "T5.1.0.10:a"}},  // a heading starts a paragraph
      {"heading sizes", Page("<h1>a</h1><h6>b</h6>"),
       {"xFF82", "x83", "T1.1.0.20:a", "x81", "x83", "T1.1.0.7:b"}},
      {"CSS 16px is 12 point", Page("<span style=\"font-size:16px\">a</span>"), {"T1.0.0.12:a"}},
      {"CSS 1.5em is 15 point", Page("<span style=\"font-size:1.5em\">a</span>"), {"T1.0.0.15:a"}},
      {"CSS 0.1em is 2 point", Page("<span style=\"font-size:0.1em\">a</span>"), {"T1.0.0.2:a"}},
      {"code is monospace", Page("<code>c</code>"), {"T4.0.0.10:c"}},
      {"Monotype family is monospace",
       Page("<span style=\"font-family:'Monotype Corsiva'\">m</span>"),
       {"T4.0.0.10:m"}},
      {"generic families",
       Page("<span style=\"font-family:serif\">s</span>"
            "<span style=\"font-family:Courier\">c</span>"),
       {"T0.0.0.10:s", "T4.0.0.10:c"}},
      {"CSS weight, style and decoration",
       Page("<span style=\"font-weight:bold;font-style:italic;text-decoration:underline "
            "line-through\">a</span>"),
       {"T1.15.0.10:a"}},
      {"a link's text is underlined in colour 4, inside the link's group",
       Page("<a href=\"x\">a</a>"),
       {"{", "xFF7E", "xFFF6", "xFFAD", "T1.4.4.10:a", "xAE", "}", "T1.0.0.10:"}},
      {"a link's own decoration none leaves its text plain",
       Page("<a href=\"x\" style=\"text-decoration:none\">a</a>"),
       {"{", "xFF7E", "xFFF6", "xFFAD", "T1.0.4.10:a", "xAE", "}", "T1.0.0.10:"}},
      {"a link's own line-through strikes its text without underline",
       Page("<a href=\"x\" style=\"text-decoration:line-through\">a</a>"),
       {"{", "xFF7E", "xFFF6", "xFFAD", "T1.8.4.10:a", "xAE", "}", "T1.0.0.10:"}},
      {"a link's own underline and line-through",
       Page("<a href=\"x\" style=\"text-decoration:underline line-through\">a</a>"),
       {"{", "xFF7E", "xFFF6", "xFFAD", "T1.12.4.10:a", "xAE", "}", "T1.0.0.10:"}},
      {"a u inside a link without decoration keeps its underline",
       Page("<a href=\"x\" style=\"text-decoration:none\"><u>a</u></a>"),
       {"{", "xFF7E", "xFFF6", "xFFAD", "{", "T1.4.4.10:a", "C1", "}", "xAE", "}", "T1.0.0.10:"}},
      {"a black link's text has a black colour record",
       Page("<a href=\"x\" style=\"color:black\">a</a>"),
       {"{", "xFF7E", "xFFF6", "xFFAD", "{", "T1.4.0.10:a", "C1", "}", "xAE", "}", "T1.0.0.10:"}},
      {"decoration none clears underline met below it",
       Page("<span style=\"text-decoration:none\"><u>a</u></span>"),
       {"T1.0.0.10:a"}},
      {"style sheet rules",
       Page("<p class=\"k\">a</p>", "<style>.k{font-weight:bold}</style>"),
       {"xFF82", "x83", "T1.1.0.10:a"}},  // the classed p starts a paragraph
      {"yellow highlight",
       Page("<span style=\"background-color: yellow\">h</span>"),
       {"{", "T1.0.0.10:h", "C8000", "}"}},
      {"pink and blue highlights",
       Page("<span style=\"background-color:#ffe0e6\">p</span>"
            "<span style=\"background-color:rgb(224, 255, 255)\">b</span>"),
       {"{", "T1.0.0.10:p", "C4000", "}", "{", "T1.0.0.10:b", "C2000", "}"}},
      {"another background colour is no highlight",
       Page("<span style=\"background-color:#123456\">n</span>"),
       {"T1.0.0.10:n"}},
      {"a colour gives a colour record",
       Page("<span style=\"color:#ff0000\">r</span>"),
       {"{", "T1.0.2.10:r", "C1", "}"}},
      {"the blank between spans ends the first span's run",
       Page("<span>a</span> <span>b</span>"),
       {"T1.0.0.10:a ", "T1.0.0.10:b"}},
      {"script, comments and a script-typed style leave nothing",
       Page("<script>var x=1;</script><!-- c -->t<style type=\"text/javascript\">s</style>"),
       {"T1.0.0.10:t", "T1.0.0.10:s"}},
      {"CSS style text in the body is read, not shown",
       Page("<style>.q{font-style:italic}</style><i class=\"q\">q</i>after"),
       {"T1.2.0.10:q", "T1.0.0.10:after"}},
      {"text in the head is not shown", Page("b", "<title>t</title>"), {"T1.0.0.10:b"}},
      {"right-to-left", Page("<span dir=\"rtl\">r</span>"), {"R1.0.0.10:r", "T1.0.0.10:"}},
  };
  // All cases share one fixture object, since gtest sets it up once per TEST_F. The expected lists
  // name one page's records only, so Added() has to leave out what earlier iterations imported.
  for (const Case& c : cases) {
    // Every case fails at the same source line, so this trace is what tells them apart; it lasts
    // until the end of the iteration.
    SCOPED_TRACE(c.what);
    // A failed import leaves the test function at once, so the remaining cases do not run.
    ASSERT_EQ(ImportText(c.html), NOERROR);
    // Compares whole vectors, so an extra, missing or reordered word fails the case, but the loop
    // goes on to the next one.
    EXPECT_EQ(Added(), c.runs);
  }
}

}  // namespace
}  // namespace qv::testing
