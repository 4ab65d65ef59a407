// Form fields and headings of the HTML import: the records an input or a
// textarea leaves in the item (hotspot, value runs, field extension,
// control, hotspot end), their sizes and colours, long values kept whole;
// the runs and paragraphs of h1 to h6 with and without configured fonts
// and style rules, and what is in force after them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "html_import_support.h"
#include "htmlimport/form_fields.h"
#include "htmlimport/headings.h"
#include "import_test_support.h"
#include "records/layouts.h"
#include "records/paragraphs.h"
#include "support/testing.h"

namespace qv::testing {
namespace {

std::string Page(const std::string& body, const std::string& head = "") {
  return "<html><head>" + head + "</head><body>" + body + "</body></html>";
}

WORD Word(const HostRecord& r, size_t at) {
  return at + 2 <= r.bytes.size() ? static_cast<WORD>(r.bytes[at] | (r.bytes[at + 1] << 8)) : 0;
}
DWORD Dword(const HostRecord& r, size_t at) {
  return static_cast<DWORD>(Word(r, at)) | (static_cast<DWORD>(Word(r, at + 2)) << 16);
}

// A colour value as "flags/r,g,b".
std::string Colour(const HostRecord& r, size_t at) {
  if (at + 5 > r.bytes.size()) return "?";
  return std::to_string(Word(r, at)) + "/" + std::to_string(r.bytes[at + 2]) + "," +
         std::to_string(r.bytes[at + 3]) + "," + std::to_string(r.bytes[at + 4]);
}

class FieldImportTest : public HtmlImportTest {
 protected:
  // The records the import added as words: a hotspot begin "H<type>", the
  // field extension "F<flags>:<width>x<height>:<background>:<text>", the
  // control "C<style>", a hotspot end "E", paragraphs "P", definitions
  // "D<id>", references "R<id>", any other as StoredWord writes it.
  std::vector<std::string> Shape() {
    std::vector<std::string> words;
    for (const HostRecord& r : StoredRecords(StoredBody())) {
      char word[128];
      if (r.signature == SIG_CD_V4HOTSPOTBEGIN) {
        std::snprintf(word, sizeof word, "H%u", Word(r, layout::CDHOTSPOTBEGIN::kStoredTypeAt));
      } else if (r.signature == SIG_CD_PLACEHOLDER) {
        std::snprintf(word, sizeof word, "F%X:%ux%u:%s:%s",
                      Dword(r, layout::CDPLACEHOLDER::kStoredFlagsAt),
                      Word(r, layout::CDPLACEHOLDER::kStoredWidthAt),
                      Word(r, layout::CDPLACEHOLDER::kStoredHeightAt),
                      Colour(r, layout::CDPLACEHOLDER::kStoredBackgroundColorAt).c_str(),
                      Colour(r, layout::CDPLACEHOLDER::kStoredColorRGBAt).c_str());
      } else if (r.signature == SIG_CD_EMBEDDEDCTL) {
        std::snprintf(word, sizeof word, "C%u", Dword(r, layout::CDEMBEDDEDCTL::kStoredCtlStyleAt));
      } else if (IsHotspotEnd(r.signature)) {
        std::snprintf(word, sizeof word, "E");
      } else if (r.signature == SIG_CD_PABDEFINITION) {
        CDPABDEFEXT def;
        LoadParagraphDefinition(r.bytes.data(), static_cast<DWORD>(r.bytes.size()), &def);
        std::snprintf(word, sizeof word, "D%u", def.id);
      } else if ((r.signature & 0xFF) == SIG_CD_PABREFERENCE) {
        std::snprintf(word, sizeof word, "R%u", Word(r, 2));
      } else if ((r.signature & 0xFF) == SIG_CD_PARAGRAPH) {
        std::snprintf(word, sizeof word, "P");
      } else {
        words.push_back(StoredWord(r));
        continue;
      }
      words.push_back(word);
    }
    return words;
  }
  static std::string Join(const std::vector<std::string>& words) {
    std::string s;
    for (const std::string& w : words) s += (s.empty() ? "" : " ") + w;
    return s;
  }
  // The field-extension and control words of the first field.
  std::string FieldWords() {
    std::string s;
    for (const std::string& w : Shape())
      if (w[0] == 'F' || w[0] == 'C') s += (s.empty() ? "" : " ") + w;
    return s;
  }
  // Every hotspot begin has its end, in order, and qvdb dump walks the
  // item's records whole.
  void ExpectWhole() {
    NOTEID note_id = 0;
    NoteGetInfo(note_, _NOTE_ID, &note_id);
    const std::vector<HostRecord> stored = StoredRecords(StoredBody());
    EXPECT_EQ(chunk_test::DumpedRecords(data_.File("chunk.nsf"), note_id, "Body").size(),
              stored.size())
        << "qvdb dump walks the item whole";
    int open = 0;
    for (const HostRecord& r : stored) {
      // A link's group opens with an empty hotspot (type 32) that has no
      // end of its own; the link's hotspot after it has.
      const bool empty_hotspot = r.signature == SIG_CD_V5HOTSPOTBEGIN && r.bytes.size() >= 6 &&
                                 (r.bytes[4] | (r.bytes[5] << 8)) == 32;
      if (IsHotspotBegin(r.signature) && !empty_hotspot) ++open;
      if (IsHotspotEnd(r.signature)) {
        EXPECT_GT(open, 0) << "a hotspot end without its begin";
        --open;
      }
    }
    EXPECT_EQ(open, 0) << "a hotspot left open";
  }
};

TEST_F(FieldImportTest, RecordsOfAField) {
  ASSERT_EQ(ImportText(Page("x<input type=\"text\" value=\"a&#13;b\" "
                            "style=\"width:50%;height:2in;color:red;background-color:#00ff00\">y")),
            NOERROR);
  // BEGIN, hotspot 28, the value with one line break, the extension (width
  // 50 per cent, height 2 inches as a length, the two colours), control
  // style 0, the hotspot end and END.
  EXPECT_EQ(Join(Shape()),
            "T1.0.0.10:x { H28 T1.0.0.10:a|b F440B:50x2880:1/0,255,0:1/255,0,0 C0 E } "
            "T1.0.0.10:y");
  ExpectWhole();
}

TEST_F(FieldImportTest, SizesStylesAndLineBreaks) {
  struct Case {
    const char* what;
    std::string body;
    std::string words;
  };
  const Case cases[] = {
      {"no size: one inch wide, a quarter inch high, white and black", "<input value=\"v\">",
       "F440A:1440x360:9/255,255,255:1/0,0,0 C0"},
      {"width 50 per cent", "<input style=\"width:50%\">", "F440B:50x360:9/255,255,255:1/0,0,0 C0"},
      {"width 150 per cent is 100", "<input style=\"width:150%\">",
       "F440B:100x360:9/255,255,255:1/0,0,0 C0"},
      {"width 2 inches", "<input style=\"width:2in\">", "F440A:2880x360:9/255,255,255:1/0,0,0 C0"},
      {"height 40 per cent", "<input style=\"height:40%\">",
       "F40A:1440x40:9/255,255,255:1/0,0,0 C0"},
      {"height 0 per cent is 100", "<input style=\"height:0%\">",
       "F40A:1440x100:9/255,255,255:1/0,0,0 C0"},
      {"height 120 per cent is a length (the default quarter inch)",
       "<input style=\"height:120%\">", "F440A:1440x360:9/255,255,255:1/0,0,0 C0"},
      {"password", "<input type=\"PASSWORD\">", "F440A:1440x360:9/255,255,255:1/0,0,0 C4"},
      {"textarea", "<textarea>t</textarea>", "F440A:1440x360:9/255,255,255:1/0,0,0 C1"},
      {"sizes from the style rules",
       "<style>.f{width:25%;height:1in;color:blue}</style><input class=\"f\">",
       "F440B:25x1440:9/255,255,255:1/0,0,255 C0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(ImportText(Page("x" + c.body)), NOERROR);
    EXPECT_EQ(FieldWords(), c.words) << Join(Shape());
  }

  struct Text {
    const char* what;
    std::string body;
    std::string text;
  };
  const Text texts[] = {
      {"CR LF in a textarea: two breaks", "<textarea>a&#13;&#10;b</textarea>", "a||b"},
      {"LF in a textarea", "<textarea>a\nb</textarea>", "a|b"},
      // The cleaner turns a line feed in an attribute value into a blank;
      // a carriage return reaches the field as a line break.
      {"CR in a value", "<input value=\"a&#13;b&#13;&#13;c\">", "a|b||c"},
      {"LF in a value is a blank by then", "<input value=\"a&#10;b\">", "a b"},
      {"textarea without text takes its value", "<textarea value=\"v\"></textarea>", "v"},
      {"UTF-8 translated", "<input value=\"caf\xC3\xA9\">", "caf\xC3\xA9"},
  };
  for (const Text& t : texts) {
    SCOPED_TRACE(t.what);
    ASSERT_EQ(ImportText(Page(t.body)), NOERROR);
    EXPECT_EQ(StoredText(StoredBody()), t.text) << Join(Shape());
  }
}

TEST_F(FieldImportTest, LongValuesStayWholeAndLinksAfterAField) {
  // A value of 5,000 characters and a textarea of 1 MB with line breaks
  // come back whole, in as many runs as they need.
  std::string value;
  for (int i = 0; i < 5000; ++i) value += static_cast<char>('a' + i % 26);
  ASSERT_EQ(ImportText(Page("<input value=\"" + value + "\">")), NOERROR);
  EXPECT_EQ(StoredText(StoredBody()), value);
  ExpectWhole();

  std::string area;
  std::string expected;
  for (int i = 0; area.size() < 1024 * 1024; ++i) {
    const std::string line = "line " + std::to_string(i) + " \xC3\xA9t\xC3\xA9";
    area += line + "\n";
    expected += line + "|";
  }
  ASSERT_EQ(ImportText(Page("<textarea>" + area + "</textarea>")), NOERROR);
  const std::string text = StoredText(StoredBody());
  EXPECT_EQ(text.size(), expected.size());
  EXPECT_TRUE(text == expected) << "the textarea's text whole and in order";
  ExpectWhole();

  // The field's hotspot is closed: the a elements after it are converted
  // as links of their own, every hotspot paired.
  ASSERT_EQ(ImportText(Page("<input value=\"v\"><a href=\"http://a.example/\">one</a> "
                            "<a href=\"http://b.example/\">two</a>")),
            NOERROR);
  EXPECT_EQ(StoredText(StoredBody()), "vone two");
  ExpectWhole();
}

class HeadingImportTest : public FieldImportTest {
 protected:
  // The text runs of the item as StoredWord writes them.
  std::vector<std::string> Runs() {
    std::vector<std::string> runs;
    for (const std::string& w : Shape())
      if (w[0] == 'T' && w.size() > w.find(':') + 1) runs.push_back(w);
    return runs;
  }
};

TEST_F(HeadingImportTest, HeadingRunsBoldAtTheirSizes) {
  const std::string headings =
      "<h1>a</h1><h2>b</h2><h3>c</h3><h4>d</h4><h5>e</h5><h6>f</h6>after";
  struct Case {
    const char* what;
    std::string html;
    std::string options;
    std::vector<std::string> runs;
  };
  const Case cases[] = {
      {"defaults, no style rules", Page(headings), "",
       {"T1.1.0.20:a", "T1.1.0.16:b", "T1.1.0.12:c", "T1.1.0.10:d", "T1.1.0.9:e", "T1.1.0.7:f",
        "T1.0.0.10:after"}},
      {"defaults with style rules", Page(headings, "<style>.z{color:red}</style>"), "",
       {"T1.1.0.20:a", "T1.1.0.16:b", "T1.1.0.12:c", "T1.1.0.10:d", "T1.1.0.9:e", "T1.1.0.7:f",
        "T1.0.0.10:after"}},
      {"configured fonts", Page(headings),
       "H1Fmt=14pt H2Fmt='Italic 11pt' H3Fmt=30pt H4Fmt=8pt H5Fmt=18pt H6Fmt=6pt",
       {"T1.1.0.14:a", "T1.3.0.11:b", "T1.1.0.30:c", "T1.1.0.8:d", "T1.1.0.18:e", "T1.1.0.6:f",
        "T1.0.0.10:after"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(ImportText(c.html, c.options), NOERROR);
    EXPECT_EQ(Runs(), c.runs) << Join(Shape());
  }
}

TEST_F(HeadingImportTest, WhatIsInForceBeforeComesBack) {
  struct Case {
    const char* what;
    std::string html;
    std::string shape;
  };
  const Case cases[] = {
      // The heading's own paragraph, then the paragraph in force before it
      // for the text after it, in the plain font.
      {"h2 without rules", Page("x<p class=\"k\">p</p><h2>t</h2>after"),
       "T1.0.0.10:x P D1 R1 T1.0.0.10:p P D2 R2 T1.1.0.16:t P R1 T1.0.0.10:after"},
      {"h2 with rules", Page("x<p class=\"k\">p</p><h2>t</h2>after", "<style>.z{color:red}</style>"),
       "T1.0.0.10:x P D1 R1 T1.0.0.10:p P D2 R2 T1.1.0.16:t P R1 T1.0.0.10:after"},
      // Two headings in a row: the second keeps the id the first saved.
      {"two headings in a row", Page("x<p class=\"k\">p</p><h1>a</h1><h3>b</h3>after"),
       // (h1 and h3 have equal paragraphs: the second reuses the first's.)
       "T1.0.0.10:x P D1 R1 T1.0.0.10:p P D2 R2 T1.1.0.20:a P R2 T1.1.0.12:b P R1 "
       "T1.0.0.10:after"},
      {"a heading followed by a block starts nothing after it",
       Page("x<h1>a</h1><p class=\"k\">b</p>"), "T1.0.0.10:x P D1 R1 T1.1.0.20:a P D2 R2 T1.0.0.10:b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(ImportText(c.html), NOERROR);
    EXPECT_EQ(Join(Shape()), c.shape);
    ExpectWhole();
  }
}

TEST_F(HeadingImportTest, HeadingOfARealMail) {
  const std::string mail = CorpusDir("mail");
  if (mail.empty()) GTEST_SKIP() << "no mail corpus";
  const std::string eml = ReadFile(mail + "/stalwart/rfc/006.eml");
  const size_t start = eml.find("<h1>");
  ASSERT_NE(start, std::string::npos);
  const size_t end = eml.find("\n--boundary-string--", start);
  ASSERT_NE(end, std::string::npos);
  const std::string part = eml.substr(start, end - start);
  ASSERT_EQ(part.find('='), std::string::npos) << "the part reads as it stands";
  ASSERT_EQ(ImportText(part), NOERROR);
  const std::vector<std::string> runs = Runs();
  ASSERT_GE(runs.size(), 2u) << Join(Shape());
  EXPECT_EQ(runs[0], "T1.1.0.20:This is the HTML Section!");
  EXPECT_EQ(runs[1].substr(0, runs[1].find(':')), "T1.0.0.10");
  ExpectWhole();
}

TEST(HeadingSizesTest, ConfiguredOrDefault) {
  ImportRun run;
  const BYTE defaults[] = {20, 16, 12, 10, 9, 7};
  for (int level = 1; level <= 6; ++level) {
    run->headingFonts[level - 1] = ImportFontId{};
    EXPECT_EQ(HeadingPointSize(run.get(), level), defaults[level - 1]);
    run->headingFonts[level - 1].pointSize = 65;  // beyond the configured range
    EXPECT_EQ(HeadingPointSize(run.get(), level), defaults[level - 1]);
    run->headingFonts[level - 1].pointSize = 33;
    EXPECT_EQ(HeadingPointSize(run.get(), level), 33);
  }
  EXPECT_EQ(HeadingPointSize(run.get(), 0), 0);
  EXPECT_EQ(HeadingPointSize(run.get(), 7), 0);
}

}  // namespace
}  // namespace qv::testing
