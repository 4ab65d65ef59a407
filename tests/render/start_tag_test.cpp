// The start-tag builder: attributes in order and escaped for their quotes,
// the style with a quote its text does not end, the author's attributes
// found by name, the style's place, the markup level (EPUB's forbidden
// attributes, how an empty element ends), and texts past the sizes the
// writers used to cut at.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "render/render_output.h"
#include "render/render_test_support.h"
#include "render/sink/sink.h"
#include "render/start_tag.h"
#include "render/stream_test_support.h"

namespace qv {
namespace {

using testing::RenderContext;
using testing::StreamRender;

// The expected strings in this file hold no line breaks and are compared byte for byte, so a
// render option that lets line breaks into the output would fail them.
const std::string kPlain = "AddNewlines=No WrapMailFields=Yes ";

// Builds one tag with build and returns what Write wrote.
template <typename Build>
std::string Tag(bool epub, const char* name, Build build, bool empty = false,
                const char* generation = "HTML") {
  StreamRender r(kPlain, generation);
  // The option is set before the tag is constructed, so the tag sees the EPUB state whether it
  // reads it when built or when written.
  SetRenderOption(r.p(), ropt::EPubPage, epub);
  StartTag tag(r.p(), name, nullptr);
  build(tag);
  // A failed Write is reported here without ending the helper; the caller still gets the output
  // and its own comparison then shows what was written.
  EXPECT_TRUE(tag.Write(empty));
  return r.Out();
}

TEST(StartTags, AttributesAndStyle) {
  // build is a plain function pointer, so the lambdas in the table can capture nothing. The last
  // two members have defaults; a row that names a generation has to give empty as well, since the
  // members are filled in order.
  struct Case {
    const char* name;
    bool epub;
    std::string want;
    void (*build)(StartTag&);
    bool empty = false;
    const char* generation = "HTML";
  };
  const Case cases[] = {
      {"attributes in their order, the style last", false,
       "<td id='a' headers=\"b\" style='width:1px;'>",
       [](StartTag& t) {
         // The style is given between two attributes yet comes out last, because no StyleHere
         // fixes its place. The default quote is an apostrophe; the third argument changes it for
         // one attribute.
         t.Attribute("id", "a");
         t.Style("width:1px;");
         t.Attribute("headers", "b", '"');
       }},
      {"a value's quote, ampersand and angle bracket become references", false,
       "<td title='a&#39;b' alt=\"&quot;&amp;&lt;\">",
       [](StartTag& t) {
         // Only the quote that surrounds the value has to become a reference: the apostrophe in
         // title turns into &#39;, the quotation mark in alt into &quot;. The ampersand and the
         // angle bracket are escaped as well.
         t.Attribute("title", "a'b");
         t.Attribute("alt", "\"&<", '"');
       }},
      {"the other quote stays as it is; an empty value keeps its quotes", false,
       "<td title='a\"b' alt=\"it's\" name='' id=\"\">",
       [](StartTag& t) {
         t.Attribute("title", "a\"b");
         t.Attribute("alt", "it's", '"');
         t.Attribute("name", "");
         t.Attribute("id", "", '"');
       }},
      {"a style holding an apostrophe takes quotation marks, its own ones as references", false,
       "<td style=\"font-family:'A' &quot;B&quot;;\">",
       [](StartTag& t) { t.Style("font-family:'A' \"B\";"); }},
      {"a style in quotation marks that holds one takes apostrophes", false,
       "<td style='{font-family:\"A\";}'>",
       [](StartTag& t) {
         // StyleForm gives the wished quote and the texts set before and after the style. The text
         // holds quotation marks but no apostrophe, so changing to apostrophes avoids references;
         // with both kinds in the text, as in the row above, quotation marks stay and the inner
         // ones become &quot;.
         t.StyleForm('"', "{", "}");
         t.Style("font-family:\"A\";");
       }},
      {"a style text ended with a declaration end", false, "<td style='color:red;'>",
       [](StartTag& t) {
         // The two trailing blanks go before the semicolon is added: "color:red" plus two blanks
         // becomes "color:red;".
         t.Style("color:red  ");
         t.EndStyleDeclaration();
       }},
      {"the author's text stands where it was given", false, "<td id='x' data-a=\"1\" class='c'>",
       [](StartTag& t) {
         t.Attribute("id", "x");
         t.Author("data-a=\"1\"");
         t.Attribute("class", "c");
       }},
      {"an EPUB page keeps bgcolor, cellspacing and valign out and makes width a declaration",
       true, "<td style='vertical-align:top;width:12px;'>",
       [](StartTag& t) {
         // The only vertical-align in the result comes from this call; the valign attribute below
         // adds no second one. The width of 12 gets a unit and follows the text already in the
         // style, as "width:12px;".
         t.Style("vertical-align:top;");
         t.Attribute("bgcolor", "#ffffff");
         t.Attribute("cellspacing", "0");
         t.Attribute("valign", "top");
         t.Attribute("width", "12");
       }},
      {"in HTML they stay attributes", false,
       "<td bgcolor='#ffffff' width='50%' style='vertical-align:top;'>",
       [](StartTag& t) {
         t.Style("vertical-align:top;");
         t.Attribute("bgcolor", "#ffffff");
         t.Attribute("width", "50%");
       }},
      {"an empty element in XHTML", false, "<td />", [](StartTag&) {}, true, "XHTML"},
      {"an empty element in HTML", false, "<td>", [](StartTag&) {}, true},
      {"the style placed among the attributes", false,
       "<td id='a' style=\"color:red;\" title='b'>",
       [](StartTag& t) {
         t.StyleForm('"');
         t.Attribute("id", "a");
         // StyleHere only marks the place. The text arrives in the next call and still lands
         // between id and title.
         t.StyleHere();
         t.Style("color:red;");
         t.Attribute("title", "b");
       }},
      {"a style asked for always, empty", false, "<td id='a' style=\"\">",
       [](StartTag& t) {
         t.StyleForm('"');
         t.StyleAlways();
         t.Attribute("id", "a");
       }},
      {"no empty style otherwise", false, "<td id='a'>", [](StartTag& t) { t.Attribute("id", "a"); }},
      {"an icon closed in an EPUB page of HTML markup", true, "<td />",
       [](StartTag& t) { t.SetEmptyEnd(StartTag::EmptyEnd::kMarkupOrEpub); }, true},
      {"the same icon outside an EPUB page", false, "<td>",
       [](StartTag& t) { t.SetEmptyEnd(StartTag::EmptyEnd::kMarkupOrEpub); }, true},
      {"a control closed in every markup", false, "<td />",
       [](StartTag& t) { t.SetEmptyEnd(StartTag::EmptyEnd::kXml); }, true},
      {"a line break in XHTML", false, "<td />",
       [](StartTag& t) { t.SetEmptyEnd(StartTag::EmptyEnd::kUnlessHtml); }, true, "XHTML"},
      {"a line break in HTML", false, "<td>",
       [](StartTag& t) { t.SetEmptyEnd(StartTag::EmptyEnd::kUnlessHtml); }, true},
      {"a break clearing floats in XHTML: no blank", false, "<td/>",
       [](StartTag& t) { t.SetEmptyEnd(StartTag::EmptyEnd::kTightUnlessHtml); }, true, "XHTML"},
      {"a break clearing floats in HTML", false, "<td>",
       [](StartTag& t) { t.SetEmptyEnd(StartTag::EmptyEnd::kTightUnlessHtml); }, true},
      {"a head link in HTML ends without the blank", false, "<td/>",
       [](StartTag& t) { t.SetEmptyEnd(StartTag::EmptyEnd::kTightXml); }, true},
      {"a head link in XHTML ends the same", false, "<td/>",
       [](StartTag& t) { t.SetEmptyEnd(StartTag::EmptyEnd::kTightXml); }, true, "XHTML"},
      {"an element that is not empty ignores how an empty one ends", false, "<td>",
       [](StartTag& t) { t.SetEmptyEnd(StartTag::EmptyEnd::kXml); }},
      {"a value streamed by a writer stands where it was given, its quote a reference", false,
       "<td id='a' src=\"data:x,A&quot;B\" style='w:1px;' alt='b'>",
       [](StartTag& t) {
         t.Attribute("id", "a");
         t.OpenAttribute("src", '"');
         t.ValueMarkup("data:x,");
         // The callback hands over "A" alone, then the quotation mark and "B" in a second piece
         // after a possible flush. The mark is escaped for the attribute's quote, giving A&quot;B.
         // The && chain stops at the first failing call and returns that failure.
         t.ValueStreamed(
             [](void* text, StartTag::ValueStream& out) {
               return out.Put(static_cast<const char*>(text), 1) && out.FlushWhenDue() &&
                      out.Put(static_cast<const char*>(text) + 1, 2);
             },
             const_cast<char*>("A\"B"));
         t.CloseAttribute();
         t.StyleHere();
         t.Style("w:1px;");
         t.Attribute("alt", "b");
       }},
      {"a style's text ends at its first NUL", false, "<td id='a' style='b:c;'>",
       [](StartTag& t) {
         t.Attribute("id", "a");
         // The count of 9 covers both declarations and the NUL between them (4 + 1 + 4). The text
         // is still cut at the NUL, so "d:e;" never reaches the tag.
         t.StyleBytes("b:c;\0d:e;", 9);
       }},
      {"a blank before the end, after the style", false, "<td id='a' style=\"b:c;\" >",
       [](StartTag& t) {
         // The request comes first but takes effect at the very end: the blank stands between the
         // style's closing quote and the angle bracket.
         t.BlankBeforeEnd();
         t.Attribute("id", "a");
         t.StyleForm('"');
         t.Style("b:c;");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each row is built as a td, even those named for an icon, a control or a line break: how an
    // empty element ends follows from SetEmptyEnd, the generation and the EPUB option, not from
    // the element's name.
    EXPECT_EQ(Tag(c.epub, "td", c.build, c.empty, c.generation), c.want);
  }
}

TEST(StartTags, TheAuthorsAttributesAreLookedUpByName) {
  StreamRender r(kPlain);
  StartTag tag(r.p(), "td", nullptr);
  // The mix covers an upper-case name, a value in each quote, a bare value and two names without a
  // value. "height" occurs twice, as the tail of data-height and inside its quoted value, and
  // neither may count as an attribute.
  tag.Author("WIDTH='5' data-height=\"x height=y\" bgcolor nowrap class=a");
  EXPECT_TRUE(tag.AuthorHas("width"));
  EXPECT_TRUE(tag.AuthorHas("bgcolor"));
  EXPECT_TRUE(tag.AuthorHas("nowrap"));
  EXPECT_TRUE(tag.AuthorHas("class"));
  EXPECT_FALSE(tag.AuthorHas("height"));  // only inside another attribute's name and value
  EXPECT_FALSE(tag.AuthorHas("valign"));
  // Past the names kept, the text is read again.
  std::string many;
  // The loop gives 40 names, a0 to a39, and the next line adds two more, so valign is the 42nd.
  // The quoted "valign=1" before it is part of a value.
  for (int i = 0; i < 40; ++i) many += "a" + std::to_string(i) + "='v' ";
  many += "data-x=\"valign=1\" valign=top";
  StartTag long_tag(r.p(), "td", nullptr);
  long_tag.Author(many.c_str());
  EXPECT_TRUE(long_tag.AuthorHas("valign"));
  EXPECT_TRUE(long_tag.AuthorHas("a39"));
  EXPECT_FALSE(long_tag.AuthorHas("a40"));
  // "top" is a value and "data" only the start of data-x; a search for plain substrings would
  // wrongly find both.
  EXPECT_FALSE(long_tag.AuthorHas("top"));
  EXPECT_FALSE(long_tag.AuthorHas("data"));
}

// In an EPUB page the author's text keeps only what the page's XHTML
// allows on the element, each attribute as name="value" with its value
// escaped; outside an EPUB page the same text stands as it was given.
TEST(StartTags, AnEpubPageKeepsTheAuthorsAttributesThePageAllows) {
  struct Case {
    const char* name;
    const char* element;
    std::string author;
    std::string want;  // in an EPUB page
    // Runs before the author's text is added, so it can put attributes or a style of the engine's
    // own into the tag first.
    void (*engine)(StartTag&);
  };
  const auto none = [](StartTag&) {};
  // In the expected texts the author's kept attributes come out in quotation marks, while the
  // engine's attributes and the style keep apostrophes. Of a pair such as "title=t title=u" the
  // first stands.
  const Case cases[] = {
      {"events, names and attributes of no element are left out", "td",
       "onclick=\"x()\" name=n data-x='1' nowrap COLSPAN=2", "<td colspan=\"2\">", none},
      {"a forbidden one moves into the style as the engine's own do, bgcolor is left out", "td",
       "bgcolor=red width=50 height=7", "<td style='width:50px;'>", none},
      {"a word of a list in any case is written in lower case; one outside the list is left out",
       "td", "valign=TOP align=Middle dir=Rtl scope=row", "<td valign=\"top\" dir=\"rtl\" scope=\"row\">",
       none},
      {"an attribute without a value is left out unless it is a word of its own", "img",
       "ISMAP alt border", "<img ismap=\"ismap\">", none},
      {"values are escaped, their references kept", "img",
       "alt='a \"b\" & c &amp; d' title=<b>", "<img alt=\"a &quot;b&quot; &amp; c &amp; d\" title=\"&lt;b&gt;\">",
       none},
      {"an id, a language and link types that cannot be are left out", "a",
       "id=9a lang=en_GB xml:lang=de-CH rel='next prev' rev=<x> hreflang=fr",
       "<a xml:lang=\"de-CH\" rel=\"next prev\" hreflang=\"fr\">", none},
      {"an attribute the engine wrote, or given twice, stands once", "a",
       "href=y title=t title=u target=_blank", "<a href='x' title=\"t\" target=\"_blank\">",
       [](StartTag& t) { t.Attribute("href", "x"); }},
      {"the author's style joins the tag's style", "div", "style='font-weight:bold' class=c",
       "<div class=\"c\" style='color:red; font-weight:bold;'>",
       [](StartTag& t) { t.Style("color:red"); }},
      {"a map takes no style", "map", "style=color:red class=c", "<map class=\"c\">", none},
      {"nothing kept, nothing written", "span", "onclick=x", "<span>", none},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const bool epub : {true, false}) {
      // Tag takes any callable, so this lambda may capture the row, which the function pointers in
      // the table cannot. The engine's part goes first: that is why its href='x' wins over the
      // author's href=y.
      const std::string written = Tag(epub, c.element, [&](StartTag& t) {
        c.engine(t);
        t.Author(c.author.c_str());
      });
      if (epub) {
        EXPECT_EQ(written, c.want);
      } else {
        // Outside EPUB the engine's attributes and style may surround the author's text, so it is
        // searched for as one unchanged piece behind a blank.
        EXPECT_NE(written.find(" " + c.author), std::string::npos) << written;
      }
    }
  }
  // The names kept are the ones the tag finds.
  StreamRender r(kPlain);
  SetRenderOption(r.p(), ropt::EPubPage, true);
  StartTag tag(r.p(), "td", nullptr);
  tag.Author("nowrap valign=top width=3");
  // Lookups answer for the filtered text: valign stays an attribute, nowrap is dropped and width
  // has moved into the style, so the last two are not found.
  EXPECT_TRUE(tag.AuthorHas("valign"));
  EXPECT_FALSE(tag.AuthorHas("nowrap"));
  EXPECT_FALSE(tag.AuthorHas("width"));
}

// Texts longer than the fixed buffers the writers had (1,023 bytes of a
// table's attribute text, 2,047 of a formatted text, 4,095 of a style) are
// written whole.
TEST(StartTags, NothingIsCut) {
  // 5,000 bytes pass the largest of the sizes named above, 4,095; the author's text below needs
  // only to pass 1,023.
  const std::string value(5000, 'v');
  const std::string declarations = "color:" + std::string(5000, 'r') + ";";
  const std::string author = "data-long='" + std::string(3000, 'a') + "'";
  const std::string out = Tag(false, "table", [&](StartTag& t) {
    t.Attribute("title", value.c_str());
    t.AttributeFormat("id", '\'', "%s", value.c_str());
    t.Author(author.c_str());
    t.Style(declarations.c_str());
  });
  EXPECT_EQ(out, "<table title='" + value + "' id='" + value + "' " + author + " style='" +
                     declarations + "'>");

  StreamRender r(kPlain);
  const std::string text(3000, 'x');
  EXPECT_TRUE(OutFormat(r.p(), "<p class='%s'>", text.c_str()));
  EXPECT_EQ(r.Out(), "<p class='" + text + "'>");
}

// A streamed value many times the output buffer's size reaches the stream
// whole: the writer's flushes empty the buffer as it goes.
TEST(StartTags, AStreamedValuePassesThroughTheOutput) {
  RenderContext rc("OutputToEvent=2000 AddNewlines=No", "HTML", 0, 8192);
  rc.OpenStream();
  // The callback takes a plain pointer as its context, so the text and the number of pieces travel
  // in this struct. It is declared before the tag and outlives the Write, so the pointer stays
  // valid whenever the callback runs.
  struct Value {
    std::string piece = std::string(1000, 'q');
    int pieces = 60;
  } value;
  StartTag tag(rc.p(), "img", nullptr);
  tag.OpenAttribute("src", '"');
  tag.ValueStreamed(
      [](void* context, StartTag::ValueStream& out) {
        const auto* v = static_cast<const Value*>(context);
        for (int i = 0; i < v->pieces; ++i) {
          // A flush is offered after each 1,000-byte piece, so the 60,000 bytes never have to
          // stand in the buffer together. Returning false ends the value at the first failure.
          if (!out.Put(v->piece.data(), v->piece.size()) || !out.FlushWhenDue()) return false;
        }
        return true;
      },
      &value);
  tag.CloseAttribute();
  tag.Attribute("alt", "x");
  ASSERT_TRUE(tag.Write(true));
  // Read before the last flush: fewer than 4,096 of the 60,000 bytes are still in the buffer, so
  // the rest left it while the tag was being written.
  EXPECT_LT(std::strlen(rc.p()->output_buffer), 4096u);
  // Delivers the tail of the tag; without it the stream would lack whatever is still in the
  // buffer.
  ASSERT_EQ(FlushOutputNow(rc.p(), 1), 0);
  EXPECT_EQ(rc.StreamText(), "<img src=\"" + std::string(60000, 'q') + "\" alt='x'>");
  EXPECT_EQ(rc.p()->output_status, 0);
}

// A second streamed value has no place in the tag: the element fails.
TEST(StartTags, ASecondStreamedValueFailsTheElement) {
  StreamRender r(kPlain);
  StartTag tag(r.p(), "img", nullptr);
  auto writer = [](void*, StartTag::ValueStream& out) { return out.Put("v", 1); };
  tag.OpenAttribute("src", '"');
  tag.ValueStreamed(writer, nullptr);
  tag.CloseAttribute();
  tag.OpenAttribute("lowsrc", '"');
  tag.ValueStreamed(writer, nullptr);
  tag.CloseAttribute();
  // The calls that add the values return nothing the test looks at; the failure shows in Write.
  // The output stays empty, so not even the first attribute is written.
  EXPECT_FALSE(tag.Write(true));
  EXPECT_EQ(r.Out(), "");
}

// A formatted text that does not fit the output buffer writes nothing and
// fails the render with 263, as every write past the buffer does.
TEST(StartTags, ATextPastTheOutputBufferFails) {
  StreamRender r(kPlain, "HTML", 4096);
  const std::string text(5000, 'x');
  EXPECT_FALSE(OutFormat(r.p(), "<p class='%s'>", text.c_str()));
  EXPECT_EQ(r.Out(), "");
  EXPECT_EQ(r.p()->output_status, 263);

  // A new render is needed because the first one already carries 263, which would hide whether the
  // tag sets the status itself.
  StreamRender s(kPlain, "HTML", 4096);
  StartTag tag(s.p(), "td", nullptr);
  tag.Attribute("title", text.c_str());
  EXPECT_FALSE(tag.Write());
  EXPECT_EQ(s.p()->output_status, 263);
}

// A tag is written whole when it fits the room left in the output buffer
// (with the text's closing NUL); one byte more fails the render with 263
// and the tag is not there whole. The style needing no reference and the
// style whose quotes become references meet the end the same way.
TEST(StartTags, ATagMeetsTheEndOfTheOutputBuffer) {
  constexpr DWORD kCapacity = 4096;
  struct Case {
    const char* name;
    const char* want;
    void (*build)(StartTag&);
  };
  const Case cases[] = {
      {"attributes and a style", "<td title='t' style='a:b;' id='i'>",
       [](StartTag& t) {
         t.Attribute("title", "t");
         t.StyleHere();
         t.Style("a:b;");
         t.Attribute("id", "i");
       }},
      {"a style with both quotes", "<td style=\"a:'b' &quot;c&quot;;\">",
       [](StartTag& t) { t.Style("a:'b' \"c\";"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t length = std::strlen(c.want);
    for (const bool fits : {true, false}) {
      SCOPED_TRACE(fits ? "fits" : "one byte over");
      StreamRender r(kPlain, "HTML", kCapacity);
      // The first row's tag is 34 bytes long. With 4,061 filler bytes the text ends at 4,095 and
      // the NUL takes the last place of 4,096; with 4,062 the NUL has no room left. The filler by
      // itself fits in both runs.
      const std::string filler(kCapacity - length - (fits ? 1 : 0), 'x');
      ASSERT_TRUE(OutBytes(r.p(), filler.data(), static_cast<DWORD>(filler.size())));
      StartTag tag(r.p(), "td", nullptr);
      c.build(tag);
      EXPECT_EQ(tag.Write(), fits);
      const std::string out = r.Out();
      if (fits) {
        EXPECT_EQ(out, filler + c.want);
        EXPECT_EQ(r.p()->output_status, 0);
      } else {
        // Part of the tag may have been written before the end was met, so only the length is
        // checked: it must be less than filler and tag together.
        EXPECT_LT(out.size(), filler.size() + length);
        EXPECT_EQ(r.p()->output_status, 263);
      }
    }
  }
}

}  // namespace
}  // namespace qv
