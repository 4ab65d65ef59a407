// Hotspots and web links: the markup of a hotspot's link, its target frame
// and attributes, the link kept open across paragraphs and taken back when
// nested content wrote nothing but its closing tag, the same output for
// every flush size, links whose URL is refused, nesting and damaged
// records; and run10's web link from the corpus, read by html5lib.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "render/hotspots/hotspot.h"
#include "render/link_records.h"
#include "render/stream_test_support.h"

namespace qv {
namespace {

using testing::Then;
using testing::kPlainOptions;
using testing::Anchor;
using testing::Begin;
using testing::End;
using testing::HostRecord;
using testing::HotspotBegin;
using testing::HotspotEnd;
using testing::Para;
using testing::ReadAnchors;
using testing::Resource;
using testing::StreamRender;
using testing::TargetFrame;
using testing::TextRun;
using testing::WebLinkBegin;

// A hotspot wrapped in its BEGIN/END pair around the records.
std::vector<HostRecord> Wrapped(const HostRecord& begin, const std::vector<HostRecord>& inside,
                                WORD end = 0xAE) {
  std::vector<HostRecord> r = {Begin(0xFFAD), begin};
  r.insert(r.end(), inside.begin(), inside.end());
  r.push_back(HotspotEnd(end));
  r.push_back(End(0xAE));
  return r;
}
struct Case {
  const char* name;
  const char* options;
  std::vector<HostRecord> records;
  std::string expected;
  const char* log = nullptr;  // a log line that must be written
};

// Options of the cases: no line cutting on the final flush, fonts written
// only where they differ from the base font, and no body start tag.
void RunCases(const std::vector<Case>& cases, bool epub = false) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::LogCapture log;
    StreamRender r(kPlainOptions + c.options);
    if (epub) SetRenderOption(r.p(), ropt::EPubPage, true);
    ASSERT_EQ(r.Render(c.records), 0);
    EXPECT_EQ(r.Out(), c.expected);
    if (c.log != nullptr) EXPECT_TRUE(log.Contains(c.log)) << log.Text();
    EXPECT_EQ(r.p()->hotspot.level, 0);
    EXPECT_EQ(r.p()->sink.hold, 0);
  }
}

TEST(Hotspots, WebLinks) {
  RunCases({
      {"a web link without a target frame opens in its own frame", "",
       Wrapped(WebLinkBegin("http://e.com/a"), {TextRun("go")}),
       "<a href=\"http://e.com/a\" target=\"_self\">go</a>"},
      {"a web link not wrapped in a group", "",
       {WebLinkBegin("http://e.com/a"), TextRun("go"), HotspotEnd(), TextRun(" on")},
       "<a href=\"http://e.com/a\" target=\"_self\">go</a> on"},
      {"a web link followed at once by its end", "",
       {WebLinkBegin("http://e.com/a"), HotspotEnd(), TextRun("x")},
       "<a href=\"http://e.com/a\" target=\"_self\"></a>x"},
      {"the markup characters of a URL stay inside the attribute", "",
       Wrapped(WebLinkBegin("http://e.com/?a=1&b=\"x\"><script>"), {TextRun("go")}),
       "<a href=\"http://e.com/?a=1&amp;b=&quot;x&quot;&gt;&lt;script&gt;\" "
       "target=\"_self\">go</a>"},
      {"a URL ends at its first NUL", "",
       Wrapped(WebLinkBegin(std::string("http://e.com/\0junk", 17)), {TextRun("go")}),
       "<a href=\"http://e.com/\" target=\"_self\">go</a>"},
      {"URLEncodeFilenames= writes blanks, backslashes and ampersands", "URLEncodeFilenames=Yes",
       Wrapped(WebLinkBegin("http://e.com/a b\\c&d"), {TextRun("go")}),
       "<a href=\"http://e.com/a%20b/c&amp;d\" target=\"_self\">go</a>"},
      {"SuppressLinks= keeps the text without a link", "SuppressLinks=Yes",
       Wrapped(WebLinkBegin("http://e.com/a"), {TextRun("go")}), "go"},
      {"the attributes of an HTML-properties record", "",
       Wrapped(WebLinkBegin("http://e.com/a"),
               {testing::WordRecord(0xFF7A, [] {
                  testing::HostBytes b(22, 0);
                  testing::PutWord(b, 0, 2);  // id "k1"
                  b.push_back('k');
                  b.push_back('1');
                  return b;
                }()),
                TextRun("go")}),
       "<a href=\"http://e.com/a\" id=\"k1\" target=\"_self\">go</a>"},
      {"a hotspot end 0xAA followed by a second one consumes both", "",
       {WebLinkBegin("http://e.com/a"), TextRun("go"), HotspotEnd(0xAA), HotspotEnd(0xAA),
        TextRun("x")},
       "<a href=\"http://e.com/a\" target=\"_self\">go</a>x"},
  });
}

TEST(Hotspots, TargetFrames) {
  auto with_frame = [](const std::string& frame) {
    return Wrapped(WebLinkBegin("http://e.com/"), {TargetFrame(frame), TextRun("go")});
  };
  RunCases({
      {"_blank passes", "", with_frame("_blank"),
       "<a href=\"http://e.com/\" target=\"_blank\">go</a>"},
      {"_TOP passes in any case", "", with_frame("_TOP"),
       "<a href=\"http://e.com/\" target=\"_TOP\">go</a>"},
      {"_self passes", "", with_frame("_self"), "<a href=\"http://e.com/\" target=\"_self\">go</a>"},
      {"_blanks is refused", "", with_frame("_blanks"),
       "<a href=\"http://e.com/\" target=\"_self\">go</a>"},
      {"_new-window is refused", "", with_frame("_new-window"),
       "<a href=\"http://e.com/\" target=\"_self\">go</a>"},
      {"a named frame passes", "", with_frame("main"),
       "<a href=\"http://e.com/\" target=\"main\">go</a>"},
      {"a frame name stays inside its attribute", "", with_frame("m\"><b>"),
       "<a href=\"http://e.com/\" target=\"m&quot;&gt;&lt;b&gt;\">go</a>"},
  });
  RunCases({{"an EPUB page refuses a named frame", "", with_frame("main"),
             "<p><a id=\"_TOP_\"></a></p><div><a href=\"http://e.com/\" target=\"_self\"><p>go</p></a></div>"}},
           true);
}

TEST(Hotspots, TargetFrameTest) {
  StreamRender r;
  struct Name {
    const char* name;
    int allowed;
  };
  for (const Name& n : {Name{"_blank", 1}, Name{"_top", 1}, Name{"_TOP", 1}, Name{"_self", 1},
                        Name{"_parent", 1}, Name{"_blanks", 0}, Name{"_new-window", 0},
                        Name{"_", 0}, Name{"frame2", 1}}) {
    EXPECT_EQ(IsAllowedTargetFrame(r.p(), n.name, static_cast<DWORD>(std::strlen(n.name))),
              n.allowed)
        << n.name;
  }
  EXPECT_EQ(IsAllowedTargetFrame(r.p(), "_blank", 0), 0);
  EXPECT_EQ(IsAllowedTargetFrame(r.p(), nullptr, 3), 0);
  EXPECT_EQ(IsAllowedTargetFrame(nullptr, "_top", 4), 0);
  SetRenderOption(r.p(), ropt::EPubPage, true);
  EXPECT_EQ(IsAllowedTargetFrame(r.p(), "frame2", 6), 0);
  EXPECT_EQ(IsAllowedTargetFrame(r.p(), "_blank", 6), 1);
}

TEST(Hotspots, RefusedUrlsKeepTheirText) {
  RunCases({
      {"a script scheme", "", Wrapped(WebLinkBegin("javascript:alert(1)"), {TextRun("go")}),
       "go", "gets no anchor: its URL runs script"},
      {"a script scheme behind blanks, a tab and capitals", "",
       Wrapped(WebLinkBegin(" \x01JaVa\tScript:alert(1)"), {TextRun("go")}), "go",
       "its URL runs script"},
      {"a data URL", "", Wrapped(WebLinkBegin("data:text/html,<b>"), {TextRun("go")}), "go",
       "its URL runs script"},
      {"an empty URL", "", Wrapped(WebLinkBegin(""), {TextRun("go")}), "go",
       "its URL is empty"},
      {"a URL longer than 4,095 bytes", "",
       Wrapped(WebLinkBegin("http://e.com/" + std::string(5000, 'a')), {TextRun("go")}), "go",
       "its URL is longer than 4,095 bytes"},
      {"a data length past the record", "",
       Wrapped(HotspotBegin(0xFFAD, 11, 0x1008, "http://e.com/", 60000), {TextRun("go")}),
       "<a href=\"http://e.com/\" target=\"_self\">go</a>"},
      {"a URL resource with a script scheme", "",
       {HotspotBegin(0xFF7E, 32, 8), Resource(1, "vbscript:x"), TextRun("go"), HotspotEnd()},
       "go", "its URL runs script"},
  });
}

TEST(Hotspots, UrlResources) {
  RunCases({
      {"a URL resource opens the link without a target", "",
       {Begin(0xFFAD), HotspotBegin(0xFF7E, 32, 8), Resource(1, "http://e.com/r"),
        WebLinkBegin("http://e.com/r"), Begin(0xFF85), TextRun("go"), End(0xFF85), HotspotEnd(),
        End(0xAE)},
       "<a href=\"http://e.com/r\">go</a>"},
      {"its target frames follow", "",
       {HotspotBegin(0xFF7E, 32, 8), Resource(1, "http://e.com/r"), TargetFrame("_blank"),
        TextRun("go"), HotspotEnd()},
       "<a href=\"http://e.com/r\" target=\"_blank\">go</a>"},
      {"the link text follows the two hints", "",
       {HotspotBegin(0xFF7E, 32, 8), Resource(1, "http://e.com/r", 0, "srv", "file"),
        TextRun("go"), HotspotEnd()},
       "<a href=\"http://e.com/r\">go</a>"},
      {"a link length past the record is cut at its end", "",
       {HotspotBegin(0xFF7E, 32, 8), Resource(1, "http://e.com/r", 0, "", "", 9000), TextRun("go"),
        HotspotEnd()},
       "<a href=\"http://e.com/r\">go</a>"},
      {"SuppressLinks= keeps the text", "SuppressLinks=Yes",
       {HotspotBegin(0xFF7E, 32, 8), Resource(1, "http://e.com/r"), TextRun("go"), HotspotEnd()},
       "go"},
  });
}

TEST(Hotspots, EmptyHotspotsAreDropped) {
  RunCases({
      {"only empty texts, colours and frames up to the end", "",
       {TextRun("a"), Begin(0xFFAD), HotspotBegin(0xFF7E, 32, 8), Resource(1, "http://e.com/"),
        TextRun(""), testing::Colour(1, 2, 3), TargetFrame("_blank"), WebLinkBegin("http://e.com/"),
        HotspotEnd(), End(0xAE), TextRun("b")},
       "ab"},
      {"a text makes the hotspot visible", "",
       {HotspotBegin(0xFF7E, 32, 8), Resource(1, "http://e.com/"), TextRun("x"), HotspotEnd()},
       "<a href=\"http://e.com/\">x</a>"},
  });
}

// A paragraph definition and its reference (the default definition, left
// or centred).
HostRecord Def(WORD id, WORD justification = 0) {
  CDPABDEFEXT d = testing::DefaultDefinition(id);
  d.justification = justification;
  return testing::DefinitionRecord(d);
}
HostRecord Ref(WORD id) { return testing::ReferenceRecord(id); }

// A link whose text spans paragraphs is closed before each block ends and
// opened again in the next; one whose nested content wrote nothing but its
// closing tag has that tag taken back.
TEST(Hotspots, LinksAcrossParagraphs) {
  const std::string link = "<a href=\"http://e.com/\" target=\"_self\">";
  struct Probe {
    const char* name;
    std::vector<HostRecord> records;
    std::string expected;
  };
  const Probe probes[] = {
      {"two paragraphs",
       Then({Def(1), Def(2, 3), Ref(1)},
            Wrapped(WebLinkBegin("http://e.com/"),
                    {TextRun("one"), Para(), Ref(2), TextRun("two")})),
       "<div align='left'>" + link + "one</a><br></div><div align='center'>" + link +
           "two</a></div>"},
      {"nothing of the link behind its last break",
       Then({Def(1), Def(2, 3), Ref(1)},
            Wrapped(WebLinkBegin("http://e.com/"), {TextRun("one"), Para(), Ref(2)})),
       "<div align='left'>" + link + "one</a><br></div><div align='center'></div>"},
  };
  for (const Probe& c : probes) {
    SCOPED_TRACE(c.name);
    StreamRender r(kPlainOptions);
    ASSERT_EQ(r.RenderWithDefinitions(c.records), 0);
    EXPECT_EQ(r.Out(), c.expected);
  }
}

TEST(Hotspots, TheSameOutputForEveryFlushSize) {
  std::vector<HostRecord> inside;
  for (int i = 0; i < 3; ++i) {
    inside.push_back(TextRun(std::string(700, static_cast<char>('a' + i))));
    inside.push_back(Para());
    inside.push_back(Ref(static_cast<WORD>(1 + (i + 1) % 2)));
  }
  inside.push_back(TextRun("end"));
  const std::vector<HostRecord> records = Then(
      {Def(1), Def(2, 3), Ref(1), TextRun(std::string(1500, 'x'))},
      Then(Wrapped(WebLinkBegin("http://e.com/long"), inside), {TextRun(std::string(3000, 'y'))}));
  std::string outputs[3];
  const DWORD thresholds[3] = {2000, 8192, 0};
  for (int k = 0; k < 3; ++k) {
    StreamRender r;
    r.p()->flush_threshold = thresholds[k];
    r.rc().OpenStream();
    ASSERT_EQ(r.RenderWithDefinitions(records), 0);
    outputs[k] = r.All();
  }
  EXPECT_EQ(outputs[0], outputs[2]);
  EXPECT_EQ(outputs[1], outputs[2]);
  const testing::AnchorRead read = ReadAnchors(outputs[0]);
  if (!read.read) GTEST_SKIP() << "html5lib is not installed";
  EXPECT_TRUE(read.errors.empty());
  ASSERT_EQ(read.anchors.size(), 4u);
  for (const Anchor& a : read.anchors) EXPECT_EQ(a.Attr("href"), "http://e.com/long");
  EXPECT_EQ(read.anchors[3].text, "end");
}

TEST(Hotspots, Nesting) {
  // Sixty hotspots nested: the level stops at 49 and comes back to 0.
  std::vector<HostRecord> records;
  for (int i = 0; i < 60; ++i) records.push_back(HotspotBegin(0xFFAD, 11, 0x8));
  records.push_back(TextRun("deep"));
  {
    StreamRender r;
    testing::LogCapture log;
    ASSERT_EQ(r.Render(records), 0);
    EXPECT_EQ(r.p()->hotspot.level, kHotspotLevelLimit);
    EXPECT_NE(r.Out().find("deep"), std::string::npos) << r.Out() << log.Text();
  }
  for (int i = 0; i < 60; ++i) records.push_back(HotspotEnd());
  records.push_back(TextRun("out"));
  {
    StreamRender r;
    testing::LogCapture log;
    ASSERT_EQ(r.Render(records), 0);
    EXPECT_EQ(r.p()->hotspot.level, 0);
    EXPECT_NE(r.Out().find("out"), std::string::npos);
  }
}

TEST(Hotspots, DamagedInput) {
  struct Bad {
    const char* name;
    std::vector<HostRecord> records;
    const char* text;
  };
  std::vector<HostRecord> pairs;
  for (int i = 0; i < 100; ++i) {
    pairs.push_back(Begin(0xFFAD));
    pairs.push_back(WebLinkBegin("http://e.com/" + std::to_string(i)));
    pairs.push_back(TextRun("t" + std::to_string(i)));
  }
  std::vector<HostRecord> unended;
  for (int i = 0; i < 2000; ++i) {
    unended.push_back(WebLinkBegin("http://e.com/"));
    unended.push_back(TextRun("u"));
  }
  const std::vector<Bad> cases = {
      {"a hotspot begin shorter than its layout", {testing::WordRecord(0xFFAD, {11}), TextRun("a")},
       "a"},
      {"a resource shorter than its layout",
       {HotspotBegin(0xFF7E, 32, 8), testing::WordRecord(0xFFF6, {1, 0, 0, 0, 1}), TextRun("a"),
        HotspotEnd()},
       "a"},
      {"a target frame whose name runs past the record",
       {WebLinkBegin("http://e.com/"), testing::NamedRecord(0xFFF2, "main", 4000), TextRun("a"),
        HotspotEnd()},
       "a"},
      {"100 nested BEGIN/hotspot pairs without ends", pairs, "t99"},
      {"2,000 hotspots without ends", unended, "u"},
      {"an end without a begin", {HotspotEnd(), TextRun("a")}, "a"},
  };
  for (const Bad& c : cases) {
    SCOPED_TRACE(c.name);
    testing::LogCapture log;
    StreamRender r;
    r.p()->flush_threshold = kFlushMimeOutput;
    r.rc().OpenStream();
    ASSERT_EQ(r.Render(c.records), 0);
    EXPECT_NE(r.All().find(c.text), std::string::npos);
    EXPECT_EQ(r.p()->sink.hold, 0);
  }
}

// run10's web link: a 0xFF7E hotspot whose URL resource opens the link,
// the 0xFFAD web link behind it, and the text.
TEST(Hotspots, CorpusWebLink) {
  const std::string run10 = testing::CorpusRun("run10-");
  if (run10.empty()) GTEST_SKIP() << "the notes-cd corpus is absent";
  StreamRender r;
  r.rc().OpenStream();
  r.p()->flush_threshold = kFlushMimeOutput;
  const std::vector<HostRecord> records = testing::HostRecords(&r.item(), run10);
  std::string url;
  for (const HostRecord& rec : records) {
    if (rec.signature != 0xFFF6 || testing::GetWord(rec.bytes.data(), 8) != 1) continue;
    const unsigned n = testing::GetWord(rec.bytes.data(), 12);
    url.assign(reinterpret_cast<const char*>(rec.bytes.data()) + 28, n);
  }
  // 107 bytes: the URL and its NUL.
  ASSERT_EQ(url.size(), 107u);
  url.resize(url.find('\0'));
  ASSERT_EQ(url.rfind("http://", 0), 0u);
  testing::LogCapture log;
  ASSERT_EQ(r.RenderWithDefinitions(records), 0);
  const std::string html = r.All();
  const testing::AnchorRead read = ReadAnchors(html);
  if (!read.read) GTEST_SKIP() << "html5lib is not installed";
  std::vector<Anchor> links;
  for (const Anchor& a : read.anchors) {
    if (a.Attr("href") == url) links.push_back(a);
  }
  ASSERT_EQ(links.size(), 1u);
  EXPECT_FALSE(links[0].Has("target"));
  EXPECT_EQ(links[0].text, url);
}

}  // namespace
}  // namespace qv
