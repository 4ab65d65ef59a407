// The graphic renderer: img elements with their sources, sizes, maps and
// defaults, as tables of cases over record runs built here; pictures left
// out whole when they cannot be completed; hostile records bounded.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "VexilRTChunk.h"
#include "media/base64.h"
#include "media/graphic_files.h"
#include "media/image_names.h"
#include "core/tempdir.h"
#include "options/design.h"
#include "platform/base64.h"
#include "platform/nsf.h"
#include "platform/status.h"
#include "render/link_records.h"
#include "render/render_test_support.h"
#include "options/lengths.h"
#include "records/rtnotes.h"
#include "render/sink/sink.h"
#include "render/stream_test_support.h"

namespace qv {
namespace {

using testing::HostBytes;
using testing::HostRecord;
using testing::PutWord;

void PutDword(HostBytes& b, std::size_t at, DWORD v) {
  PutWord(b, at, v & 0xFFFF);
  PutWord(b, at + 2, v >> 16);
}

// A long record in host form: signature, two pad bytes, 32-bit length.
HostRecord LongRecord(WORD sig, const HostBytes& body) {
  HostRecord r{sig, {}};
  PutWord(r.bytes, 0, sig);
  PutWord(r.bytes, 2, 0);
  PutDword(r.bytes, 4, static_cast<DWORD>(body.size() + 8));
  r.bytes.insert(r.bytes.end(), body.begin(), body.end());
  return r;
}

// Graphic record (host 32 bytes): destination size, resize flag, flags byte.
HostRecord Graphic(WORD width = 0, WORD height = 0, bool resize = false, bool pixels = false) {
  HostBytes body(24, 0);
  PutWord(body, 0, width);
  PutWord(body, 2, height);
  PutWord(body, 16, resize ? 1 : 0);
  body[18] = 2;                    // version
  body[19] = pixels ? 1 : 0;       // flags
  return LongRecord(0x99, body);
}

// Image header (host 32) and its segments of the bytes.
std::vector<HostRecord> Image(WORD type, WORD width, WORD height, const std::string& bytes) {
  std::vector<HostRecord> r;
  HostBytes head(24, 0);
  PutWord(head, 0, type);
  PutWord(head, 2, width);
  PutWord(head, 4, height);
  PutDword(head, 8, static_cast<DWORD>(bytes.size()));
  PutDword(head, 12, static_cast<DWORD>((bytes.size() + 10239) / 10240));
  r.push_back(LongRecord(0x7D, head));
  for (std::size_t at = 0; at < bytes.size(); at += 10240) {
    const std::string piece = bytes.substr(at, 10240);
    HostBytes seg(4, 0);
    PutWord(seg, 0, static_cast<unsigned>(piece.size()));
    PutWord(seg, 2, static_cast<unsigned>(piece.size() + (piece.size() & 1)));
    seg.insert(seg.end(), piece.begin(), piece.end());
    if (piece.size() & 1) seg.push_back(0);
    r.push_back(LongRecord(0x7C, seg));
  }
  return r;
}

HostRecord Alt(const std::string& text) {
  HostBytes body(8, 0);
  PutWord(body, 0, static_cast<unsigned>(text.size()));
  body.insert(body.end(), text.begin(), text.end());
  return testing::WordRecord(0xFFCA, body);
}

// Element attributes: the six texts (id, class, style, title, extra, name).
HostRecord IdName(const std::string& extra, const std::string& name = "") {
  HostBytes body(22, 0);
  PutWord(body, 8, static_cast<unsigned>(extra.size()));
  PutWord(body, 10, static_cast<unsigned>(name.size()));
  body.insert(body.end(), extra.begin(), extra.end());
  body.insert(body.end(), name.begin(), name.end());
  return testing::WordRecord(0xFF7A, body);
}

// Element attributes with every text given.
HostRecord Attributes(const std::string& id, const std::string& cls, const std::string& style,
                      const std::string& title, const std::string& extra) {
  HostBytes body(22, 0);
  const std::string texts[] = {id, cls, style, title, extra};
  for (std::size_t i = 0; i < 5; ++i) {
    PutWord(body, 2 * i, static_cast<unsigned>(texts[i].size()));
    body.insert(body.end(), texts[i].begin(), texts[i].end());
  }
  return testing::WordRecord(0xFF7A, body);
}

// A frame: a border record of one style and width on every side, with an
// outer spacing above and below.
HostRecord Frame(WORD style, WORD width, WORD outer = 0) {
  CDBorderInfo r;
  r.borderStyle = style;
  r.thicknessTop = r.thicknessLeft = r.thicknessBottom = r.thicknessRight = width;
  r.outerTop = r.outerBottom = outer;
  HostRecord h{SIG_CD_BORDERINFO, HostBytes(sizeof r)};
  std::memcpy(h.bytes.data(), &r, sizeof r);
  return h;
}

HostRecord Map(const std::string& name) {
  HostBytes body(32, 0);
  PutWord(body, 4, static_cast<unsigned>(name.size()));
  body.insert(body.end(), name.begin(), name.end());
  return testing::WordRecord(0xFFF4, body);
}

HostRecord Area(WORD shape, const std::vector<long>& values, int count = -1) {
  HostBytes body(28, 0);
  PutWord(body, 4, shape);
  std::size_t at = body.size();
  if (shape == 3) {
    PutWord(body, at, count >= 0 ? static_cast<unsigned>(count) : static_cast<unsigned>(values.size() / 2));
    at += 2;
  }
  for (long v : values) {
    PutDword(body, at, static_cast<DWORD>(v));
    at += 4;
  }
  return testing::WordRecord(0xFFF5, body);
}

std::string Gif(int w, int h, std::size_t pad_to = 0) {
  std::string g = "GIF89a";
  g += static_cast<char>(w & 0xFF);
  g += static_cast<char>(w >> 8);
  g += static_cast<char>(h & 0xFF);
  g += static_cast<char>(h >> 8);
  while (g.size() < pad_to) g += static_cast<char>(g.size() & 0x7F);
  return g;
}

std::vector<HostRecord> Cat(std::initializer_list<std::vector<HostRecord>> parts) {
  std::vector<HostRecord> r;
  for (const auto& p : parts) r.insert(r.end(), p.begin(), p.end());
  return r;
}

// A render of the records with the item named "Body"; graphic records get
// a stored position (segment, offset) when one is given.
class GraphicRender {
 public:
  // mime: rendered by the MIME-part generator for a MIME body, as the mail
  // writer renders.
  explicit GraphicRender(const std::string& options, const char* generation = "HTML", int mime = 0)
      : r_(options, generation) {
    std::snprintf(name_, sizeof name_, "Body");
    r_.item().itemName = name_;
    r_.p()->mime_part_mode = mime;
    r_.p()->mime_output = mime;
  }
  ~GraphicRender() { r_.item().itemName = nullptr; }
  std::string Render(const std::vector<HostRecord>& records, WORD segment = 0, DWORD offset = 0) {
    list_ = std::make_unique<testing::HostList>(records);
    for (RTRecordNode& n : list_->nodes()) {
      if (n.signature == 0x99 && (segment != 0 || offset != 0)) {
        extras_.push_back(std::make_unique<RTGraphicExtra>());
        extras_.back()->segment = segment;
        extras_.back()->offset = offset;
        n.extra = extras_.back().get();
      }
    }
    XMLProperties* p = r_.p();
    p->current_node = list_->node(0);
    p->last_node = list_->node(list_->nodes().size() - 1);
    EXPECT_EQ(PrXMLStr(p, 0, 0, kRenderFull), 0);
    for (RTRecordNode& n : list_->nodes()) n.extra = nullptr;
    return r_.Out();
  }
  XMLProperties* p() { return r_.p(); }
  testing::StreamRender& stream() { return r_; }

 private:
  testing::StreamRender r_;
  char name_[8];
  std::unique_ptr<testing::HostList> list_;
  std::vector<std::unique_ptr<RTGraphicExtra>> extras_;
};

std::string Between(const std::string& s, const std::string& from, const std::string& to) {
  const std::size_t a = s.find(from);
  if (a == std::string::npos) return "";
  const std::size_t b = s.find(to, a);
  return b == std::string::npos ? s.substr(a) : s.substr(a, b + to.size() - a);
}

TEST(GraphicRenderer, ElementsAsTheOptionsAsk) {
  const std::string gif = Gif(40, 30, 200);
  struct Case {
    const char* name;
    std::string options;
    std::vector<HostRecord> records;
    std::string expect;  // the img element (or the map and the element)
  };
  const std::vector<Case> cases = {
      {"server url, sizes from the header, CSS border", "",
       Cat({{Graphic()}, Image(1, 40, 30, gif), {testing::TextRecord("x")}}),
       "<img src=\"/0/00000000000000000000000000000000/Body/0.0?OpenElement&amp;FieldElemFormat=gif\""
       " alt=\"Inline GIF image\" height=\"30\" width=\"40\" style=\"border:none;\">"},
      {"standard font tags", "StandardFontTags=Yes",
       Cat({{Graphic()}, Image(1, 40, 30, gif), {testing::TextRecord("x")}}),
       "<img src=\"/0/00000000000000000000000000000000/Body/0.0?OpenElement&amp;FieldElemFormat=gif\""
       " alt=\"Inline GIF image\" height=\"30\" width=\"40\" border=\"0\">"},
      {"resized in twips", "",
       Cat({{Graphic(4320, 2880, true)}, Image(1, 40, 30, gif), {testing::TextRecord("x")}}),
       " height=\"192\" width=\"288\" style=\"height:2.0in;width:3.0in;border:none;\">"},
      {"resized in pixels", "",
       Cat({{Graphic(300, 2880, true, true)}, Image(1, 40, 30, gif), {testing::TextRecord("x")}}),
       " height=\"2880\" width=\"300\" style=\"height:2880px;width:300px;border:none;\">"},
      {"extra attributes give the sizes", "",
       Cat({{Graphic()}, Image(1, 40, 30, gif), {IdName("width=100 height=50")}, {testing::TextRecord("x")}}),
       " height=\"50\" width=\"100\" style=\"border:none;\">"},
      {"xhtml", "", Cat({{Graphic()}, Image(1, 40, 30, gif), {testing::TextRecord("x")}}),
       " style=\"border:none;\" />"},
      {"alt text escaped", "", Cat({{Graphic()}, Image(1, 40, 30, gif), {Alt("a \"b\" <c>")}, {testing::TextRecord("x")}}),
       " alt=\"a &quot;b&quot; &lt;c&gt;\""},
      {"data image within the limit", "DataImages=Yes",
       Cat({{Graphic()}, Image(1, 40, 30, Gif(40, 30, 6000)), {testing::TextRecord("x")}}),
       "<img src=\"data:image/gif;base64,R0lGODlhKAAeAA"},
      {"data image past the limit", "DataImages=Yes",
       Cat({{Graphic()}, Image(1, 40, 30, Gif(40, 30, 9000)), {testing::TextRecord("x")}}),
       "<img src=\"/0/"},
      {"unnamed map with a circle", "",
       Cat({{Graphic()}, Image(1, 40, 30, gif), {Map(""), Area(2, {10, 20, 30, 40}), testing::TextRecord("x")}}),
       "<map name=\"m0000000200000001-Body-"},
      {"circle coordinates", "",
       Cat({{Graphic()}, Image(1, 40, 30, gif), {Map("nav"), Area(2, {10, 20, 30, 40}), testing::TextRecord("x")}}),
       "<map name=\"nav\" id=\"nav\"><area style=\"cursor:pointer;\" shape=\"circle\" coords=\"20,30,10\">"
       "</map><img"},
      {"polygon bounded by its record", "",
       Cat({{Graphic()}, Image(1, 40, 30, gif), {Map("p"), Area(3, {1, 2, 3, 4}, 10000), testing::TextRecord("x")}}),
       "shape=\"poly\" coords=\"1,2,3,4\">"},
      // An EPUB page (XHTML 1.1): the map named by its id alone, an area
      // without alt text given an empty one.
      {"epub page map", "",
       Cat({{Graphic()}, Image(1, 40, 30, gif), {Map("nav"), Area(2, {10, 20, 30, 40}), testing::TextRecord("x")}}),
       "<map id=\"nav\"><area style=\"cursor:pointer;\" shape=\"circle\" coords=\"20,30,10\" alt=\"\""},
  };
  for (const Case& c : cases) {
    const bool xhtml = std::string(c.name) == "xhtml";
    GraphicRender r(c.options, xhtml ? "XHTML" : "HTML");
    const bool epub = std::string(c.name) == "epub page map";
    if (epub) SetRenderOption(r.p(), ropt::EPubPage, true);
    if (std::string(c.name).find("unnamed") != std::string::npos) {
      r.p()->replica_info.ID.Innards[0] = 1;
      r.p()->replica_info.ID.Innards[1] = 2;
    }
    // Line ends the sink puts between lines (a URL parser drops them).
    std::string out;
    for (char ch : r.Render(c.records)) {
      if (ch != '\r' && ch != '\n') out += ch;
    }
    EXPECT_NE(out.find(c.expect), std::string::npos) << c.name << "\n" << out;
    if (std::string(c.name).find("unnamed") != std::string::npos) {
      EXPECT_NE(out.find(" usemap=\"#m0000000200000001-Body-"), std::string::npos) << out;
    }
    if (epub) {
      EXPECT_EQ(out.find(" name="), std::string::npos) << out;
      EXPECT_NE(out.find(" usemap=\"#nav\""), std::string::npos) << out;
    }
  }
}

// A small picture inline as a data: URL (DataImages=Yes) behind texts of
// every length around the line's width, in lines as the sink cuts them: no
// line end inside any attribute value (the whole URL stands in the text as
// html5lib reads it), and Chromium draws every picture.
TEST(GraphicRenderer, DataPicturesAreNeverCutByTheLineEnds) {
  const std::string gif = Gif(40, 30, 600);
  const std::string url = "data:image/gif;base64," + Base64Encode(reinterpret_cast<const unsigned char*>(gif.data()),
                                                                 gif.size());
  testing::TempDataDir scratch;
  const std::string dir = scratch.path() + "/pages";
  std::filesystem::create_directories(dir);
  size_t pages = 0;
  for (size_t before = 200; before <= 262; before += 2) {
    GraphicRender r("DataImages=Yes ForceFontSize=No ForceFontFace=No");
    r.stream().rc().OpenStream();
    r.Render(Cat({{testing::TextRecord(std::string(before, 'w'))}, {Graphic()}, Image(1, 40, 30, gif),
                  {testing::TextRecord("after")}}));
    ASSERT_EQ(FlushOutputNow(r.p(), 1), 0);
    const std::string html = r.stream().All();
    EXPECT_NE(html.find("src=\"" + url + "\""), std::string::npos) << before << ":\n" << html;
    testing::WriteFile(dir + "/" + std::to_string(before) + ".html",
                       "<!DOCTYPE html><html><head><title>t</title></head><body>" + html + "</body></html>");
    ++pages;
  }
  const testing::ReaderResult images = testing::RunChecker({"chromium-images", dir});
  if (images.code == 77) GTEST_SKIP() << "Chromium is not installed";
  ASSERT_EQ(images.code, 0) << images.err;
  const nlohmann::json shown = nlohmann::json::parse(images.out);
  ASSERT_EQ(shown.size(), pages);
  for (const auto& [name, list] : shown.items()) {
    ASSERT_EQ(list.size(), 1u) << name;
    EXPECT_EQ(list[0][0], url.substr(0, 40)) << name;
    EXPECT_GT(list[0][1].get<int>(), 0) << name;
  }
}

// DataImages=Max: an image of any size inline, its text in pieces through
// the sink's flushes; the whole text decodes to the image.
TEST(GraphicRenderer, DataImagesMaxTakesImagesOfAnySize) {
  const std::string gif = Gif(400, 300, 150000);
  GraphicRender r("DataImages=Max");
  r.stream().rc().OpenStream();
  r.Render(Cat({{Graphic()}, Image(1, 400, 300, gif), {testing::TextRecord("x")}}));
  EXPECT_EQ(r.p()->output_status, 0);
  std::string out;
  for (char ch : r.stream().rc().StreamText() + r.stream().Out()) {
    if (ch != '\r' && ch != '\n') out += ch;  // the sink's line ends
  }
  const std::string lead = "<img src=\"data:image/gif;base64,";
  const std::size_t at = out.find(lead);
  ASSERT_NE(at, std::string::npos) << out.substr(0, 200);
  const std::size_t end = out.find('"', at + lead.size());
  ASSERT_NE(end, std::string::npos);
  const std::string text = out.substr(at + lead.size(), end - at - lead.size());
  std::string decoded(text.size(), '\0');
  decoded.resize(Base64Decode(text.c_str(), decoded.data(), static_cast<DWORD>(text.size())));
  EXPECT_EQ(decoded, gif);
}

TEST(GraphicRenderer, SuppressedAndLeftOutGraphicsWriteNoElement) {
  const std::string gif = Gif(40, 30, 200);
  struct Case {
    const char* name;
    std::string options;
    std::vector<HostRecord> records;
    std::string log;  // a line the log must hold ("" none)
  };
  HostRecord tiny{0x99, {0x99, 0x00}};  // a 2-byte graphic record
  const std::vector<Case> cases = {
      {"SuppressImages", "SuppressImages=Yes",
       Cat({{Graphic()}, Image(1, 40, 30, gif), {testing::TextRecord("after")}}),
       ""},
      {"no image data", "", {Graphic(), testing::TextRecord("after")}, "left out: no image data"},
      {"header without segments", "", Cat({{Graphic()}, Image(1, 40, 30, ""), {testing::TextRecord("after")}}),
       "left out: no image data"},
      {"a 2-byte graphic", "", {tiny, testing::TextRecord("after")}, "left out"},
      {"images ignored", "ImageHandling=IGNORE",
       Cat({{Graphic()}, Image(1, 40, 30, gif), {testing::TextRecord("after")}}), ""},
  };
  for (const Case& c : cases) {
    testing::LogCapture log;
    GraphicRender r(c.options);
    const std::string out = r.Render(c.records);
    EXPECT_EQ(out.find("<img"), std::string::npos) << c.name << "\n" << out;
    EXPECT_NE(out.find("after"), std::string::npos) << c.name << "\n" << out;
    if (!c.log.empty()) EXPECT_TRUE(log.Contains(c.log)) << c.name;
  }
}

TEST(GraphicRenderer, AttributesAndBoxOfTheElement) {
  const std::string gif = Gif(40, 30, 200);
  auto img = [&](const std::vector<HostRecord>& own, const std::string& options = "") {
    std::vector<HostRecord> records = {Graphic()};
    for (const HostRecord& r : Image(1, 40, 30, gif)) records.push_back(r);
    records.insert(records.end(), own.begin(), own.end());
    records.push_back(testing::TextRecord("x"));
    GraphicRender r(options);
    std::string out;
    for (char ch : r.Render(records)) {
      if (ch != '\r' && ch != '\n') out += ch;
    }
    return out;
  };
  struct Case {
    const char* name;
    std::vector<HostRecord> own;  // the records behind the image's
    std::string options;
    std::vector<std::string> expect;  // pieces of the output, in order
    std::vector<std::string> absent;
  };
  const std::vector<Case> cases = {
      {"id, class, title and the style merged into the element's",
       {Attributes("pic", "wide", "margin: 2px", "A \"title\"", "")}, "",
       {" id=\"pic\" class=\"wide\" title=\"A &quot;title&quot;\"",
        " style=\"margin: 2px;border:none;\">"},
       {"style=\"margin: 2px\""}},
      {"other attributes, sizes written once",
       {Attributes("", "", "", "", "width=100 data-x=1 height=50")}, "",
       {" height=\"50\" width=\"100\"", " data-x=1"},
       {"width=100", "height=50"}},
      {"other attributes cannot end the start tag",
       {Attributes("", "", "", "", "x=\"><script>")}, "",
       {" x=\"&gt;&lt;script&gt;\""},
       {"<script>"}},
      {"a size from the other attributes cannot add attributes of its own",
       {Attributes("", "", "", "", "height=1\"onerror=\"x")}, "",
       {" height=\"1&quot;onerror=&quot;x\""}, {"onerror=\""}},
      {"quoted with AutoQuoteHTMLParams", {Attributes("", "", "", "", "align=center")},
       "AutoQuoteHTMLParams=Yes", {" align=\"center\""}, {}},
      {"a frame: border width and box CSS", {Frame(1, 2, 3)}, "",
       {" border=\"2\"", " vspace=\"3\"",
        "style=\"border-style:solid;border-width: 2px 2px 2px 2px;margin: 3px 0px 3px 0px;\">"},
       {"border:none", "style=\" "}},
      {"a frame of no type: border 0, the box as the record says", {Frame(0, 0)}, "",
       {" border=\"0\"", "style=\"border-style:none;"}, {"border:none"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string out = img(c.own, c.options);
    const std::string element = Between(out, "<img", ">");
    std::size_t at = 0;
    for (const std::string& piece : c.expect) {
      at = element.find(piece, at);
      EXPECT_NE(at, std::string::npos) << piece << "\n" << element;
      if (at == std::string::npos) break;
    }
    for (const std::string& piece : c.absent)
      EXPECT_EQ(element.find(piece), std::string::npos) << piece << "\n" << element;
  }

  // An area's attributes, its style joined with the area's own.
  GraphicRender r("");
  const std::string out = r.Render(Cat({{Graphic()}, Image(1, 40, 30, gif),
                                        {Map("nav"), Area(1, {1, 2, 3, 4}),
                                         Attributes("a1", "", "color: red", "Go", ""),
                                         testing::TextRecord("x")}}));
  EXPECT_NE(out.find("<area id=\"a1\" title=\"Go\" style=\"cursor:pointer;color: red\" "
                     "shape=\"rect\" coords=\"1,2,3,4\">"),
            std::string::npos)
      << out;
}

TEST(GraphicRenderer, AGraphicLeftOutIsCountedForTheMailWriter) {
  GraphicRender r("");
  r.Render({Graphic(), testing::TextRecord("after"), Graphic(), testing::TextRecord("more")});
  EXPECT_EQ(r.p()->stream.left_out_count, 2u);
  ASSERT_NE(r.p()->stream.left_out_kind, nullptr);
  EXPECT_STREQ(r.p()->stream.left_out_kind, "graphic");
  EXPECT_EQ(r.p()->stream.left_out_record, 1u);  // the first one
  const std::string gif = Gif(40, 30, 200);
  GraphicRender whole("");
  whole.Render(Cat({{Graphic()}, Image(1, 40, 30, gif), {testing::TextRecord("x")}}));
  EXPECT_EQ(whole.p()->stream.left_out_count, 0u);
}

// A MIME render converts each old bitmap it shows to learn that it
// converts; with the mail writer's list of pictures the GIF goes on that
// list (record, node and bytes), so that the writer's part takes those bytes
// instead of converting the bitmap again. They are the bytes a conversion
// of the bitmap gives. Corpus run07 holds three old bitmaps.
TEST(GraphicRenderer, OldBitmapsShownInMailKeepTheirGifForTheWriter) {
  const std::string run07 = testing::CorpusRun("run07-");
  if (run07.empty()) GTEST_SKIP() << "the notes-cd corpus is absent";
  GraphicRender r("", "HTML", 1);
  RenderedPictures pictures;
  r.p()->rendered_pictures = &pictures;
  VexilRTItem* item = &r.stream().item();
  const std::string out = r.Render(testing::HostRecords(item, run07), 1, 0x10);
  ASSERT_EQ(pictures.bitmapGifs.size(), 3u) << out.substr(0, 2000);
  for (const RenderedPictures::BitmapGif& gif : pictures.bitmapGifs) {
    SCOPED_TRACE(gif.record);
    const auto* node = static_cast<const RTRecordNode*>(gif.node);
    ASSERT_EQ(node->signature, SIG_CD_BITMAPHEADER);
    EXPECT_EQ(node->recordNumber, gif.record);
    std::string fresh;
    ASSERT_EQ(ConvertBitmapToGIF(
                  item, node,
                  [](void* to, const BYTE* bytes, DWORD length) {
                    static_cast<std::string*>(to)->append(reinterpret_cast<const char*>(bytes), length);
                    return STATUS{NOERROR};
                  },
                  &fresh),
              NOERROR);
    EXPECT_EQ(fresh.compare(0, 3, "GIF"), 0);
    EXPECT_EQ(pictures.gifBytes.substr(gif.at, gif.size), fresh);
  }
  // Without the writer's list nothing is kept.
  GraphicRender plain("", "HTML", 1);
  EXPECT_EQ(plain.Render(testing::HostRecords(&plain.stream().item(), run07), 1, 0x10), out);
}

TEST(GraphicRenderer, MimePartNames) {
  const std::string gif = Gif(40, 30, 200);
  GraphicRender r("", "HTML", 1);
  r.p()->originator_given = 1;
  r.p()->originator.Note.Innards[1] = 0x0000ABCD;
  r.p()->originator.Note.Innards[0] = 0x00001234;
  std::string out = r.Render(Cat({{Graphic()}, Image(1, 40, 30, gif), {testing::TextRecord("x")}}), 2, 0x1F4);
  EXPECT_NE(out.find("src=\"cid:_1_0000020001F40000ABCD00001234\""), std::string::npos) << out;

  GraphicRender v("", "HTML", 1);
  out = v.Render(Cat({{Graphic()}, Image(1, 40, 30, gif), {Alt("Notes viewlink"), testing::TextRecord("x")}}), 1, 0x10);
  EXPECT_NE(out.find("src=\"cid:_a_viewlink\""), std::string::npos) << out;
  EXPECT_EQ(v.p()->link_icons[1], 1);
}

TEST(GraphicRenderer, FilesBesideThePage) {
  const std::string png = "\x89PNG\r\n\x1a\n" + std::string(300, 'p');
  testing::TempDataDir dir;
  const std::string folder = dir.File("img");
  {  // the file named U_Body_1_2a6.png
    GraphicRender r("ImageHandling=DISK ImageUNIDAsPrefix=Yes ImageDirectory=" + folder);
    r.p()->originator_given = 1;
    r.p()->originator.File.Innards[1] = 0x11111111;
    r.p()->originator.File.Innards[0] = 0x22222222;
    r.p()->originator.Note.Innards[1] = 0x33333333;
    r.p()->originator.Note.Innards[0] = 0x44444444;
    const std::string out = r.Render(Cat({{Graphic()}, Image(3, 10, 10, png), {testing::TextRecord("x")}}), 1, 0x2A6);
    const std::string name = "11111111222222223333333344444444_Body_1_2a6.png";
    EXPECT_NE(out.find("src=\"" + name + "\""), std::string::npos) << out;
    EXPECT_EQ(testing::ReadFile(folder + "/" + name), png);
  }
  {  // ImageOverwrite=No keeps an existing file and writes the URL all the same
    testing::WriteFile(folder + "/Body_0_0.png", "old");
    GraphicRender r("ImageHandling=DISK ImageOverwrite=No ImageDirectory=" + folder);
    const std::string out = r.Render(Cat({{Graphic()}, Image(3, 10, 10, png), {testing::TextRecord("x")}}));
    EXPECT_NE(out.find("src=\"Body_0_0.png\""), std::string::npos) << out;
    EXPECT_EQ(testing::ReadFile(folder + "/Body_0_0.png"), "old");
  }
  // Names from the document never leave the folder.
  for (const std::string& hostile : {std::string("..\\..\\x"), std::string("/etc/x"), std::string("..")}) {
    GraphicRender r("ImageHandling=DISK ImageUseName=Yes ImageDirectory=" + folder);
    const std::string out = r.Render(
        Cat({{Graphic()}, Image(3, 10, 10, png), {IdName("", hostile), testing::TextRecord("x")}}));
    EXPECT_NE(out.find("<img src=\""), std::string::npos) << out;
  }
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir.path())) {
    const std::string path = e.path().string();
    if (e.is_regular_file() && path.find(".png") != std::string::npos) {
      EXPECT_EQ(path.rfind(folder + "/", 0), 0u) << path;
    }
  }
  // "..\\..\\x": separators and the leading dot as "_", never a dot file.
  EXPECT_TRUE(std::filesystem::exists(folder + "/_._.._x"));
  EXPECT_FALSE(std::filesystem::exists(folder + "/.._.._x"));
  EXPECT_TRUE(std::filesystem::exists(folder + "/_etc_x.png"));
  EXPECT_FALSE(std::filesystem::exists("/etc/x.png"));
}

// A path or URL longer than its buffer is never cut: no file is written
// under the first bytes of its name, the URL stays empty and the log says why.
TEST(GraphicRenderer, ANameLongerThanItsBufferWritesNoFile) {
  const std::string png = "\x89PNG\r\n\x1a\n" + std::string(300, 'p');
  testing::TempDataDir dir;
  std::string deep = dir.File("img");  // 505 bytes: it fits, with the file's name after it not
  while (deep.size() < 505) deep += "/" + std::string(std::min<std::size_t>(100, 505 - deep.size() - 1), 'd');
  std::filesystem::create_directories(deep);  // made here: the engine makes none this long
  struct Case {
    const char* name;
    std::string folder;
    std::string options;
    const char* logged;
  } cases[] = {
      {"the folder and the file's name", deep, "", "the file name of the image of record"},
      {"the URL folder", dir.File("img"), " ImageURLDirectory=/" + std::string(600, 'u'),
       "the image URL folder's name does not fit"},
      {"the folder itself", dir.File("img") + "/" + std::string(200, 'a') + "/" + std::string(200, 'b') + "/" +
           std::string(200, 'c'), "", "the image folder's name does not fit"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::LogCapture log;
    GraphicRender r("ImageHandling=DISK ImageDirectory=" + c.folder + c.options);
    const std::string out = r.Render(Cat({{Graphic()}, Image(3, 10, 10, png), {testing::TextRecord("x")}}));
    EXPECT_NE(out.find("src=\"\""), std::string::npos) << out;
    EXPECT_TRUE(log.Contains(c.logged)) << log.Text();
  }
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir.path())) {
    EXPECT_EQ(e.path().string().find(".png"), std::string::npos) << e.path();
  }
}

TEST(GraphicRenderer, ImageUnidFieldAsFolder) {
  const std::string png = "\x89PNG\r\n\x1a\n" + std::string(300, 'p');
  testing::TempDataDir dir;
  const std::string folder = dir.File("img");
  const std::string U(32, '0');  // the universal id of a note without one
  struct Case {
    const char* name;
    std::string options;
    std::string file;  // under the folder
    std::string url;
  } cases[] = {
      {"a folder per note", "ImageUNIDAsFolder=Yes", U + "/Body_1_2a6.png", "./" + U + "/Body_1_2a6.png"},
      {"and one per item", "ImageUNIDFldAsFolder=Yes", U + "/Body/1_2a6.png", "./" + U + "/Body/1_2a6.png"},
      {"MD5 names come first", "ImageMD5AsName=Yes ImageUNIDFldAsFolder=Yes", "", ""},
      {"with a URL directory", "ImageUNIDFldAsFolder=Yes ImageURLDirectory=/pics", U + "/Body/1_2a6.png",
       "/pics/" + U + "/Body/1_2a6.png"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GraphicRender r("ImageHandling=DISK ImageDirectory=" + folder + " " + c.options);
    const std::string out = r.Render(Cat({{Graphic()}, Image(3, 10, 10, png), {testing::TextRecord("x")}}), 1, 0x2A6);
    if (c.file.empty()) {  // the image's MD5 names it
      EXPECT_NE(out.find(".png\""), std::string::npos) << out;
      EXPECT_EQ(out.find("/Body/"), std::string::npos) << out;
      continue;
    }
    EXPECT_NE(out.find("src=\"" + c.url + "\""), std::string::npos) << out;
    EXPECT_EQ(testing::ReadFile(folder + "/" + c.file), png);
  }
}

// An attachment icon followed by a caption marker, with the attachment
// renderer's link open: the icon is drawn again with the file name under it
// and written as the GIF file the URL names, without sizes of its own.
TEST(GraphicRenderer, AnnotatedAttachmentIcons) {
  testing::TempDataDir dir;
  const std::string folder = dir.File("img");
  const std::string icon = Gif(32, 32, 0);
  struct Case {
    const char* name;
    std::string options;
    bool open;              // the attachment renderer opened the icon's link
    bool marker;            // a caption marker follows the graphic
    std::string file_name;  // UTF-8
    bool annotated;
  } cases[] = {
      {"annotated", "", true, true, "report.pdf", true},
      {"a Japanese name", "", true, true, "日本語.pdf", true},
      {"MD5 of the drawn icon", "ImageMD5AsName=Yes", true, true, "report.pdf", true},
      {"no caption marker", "", true, false, "report.pdf", false},
      {"no attachment link", "", false, true, "report.pdf", false},
      {"the caption is written as text", "UseAttachCaption=Yes", true, true, "report.pdf", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(folder);
    GraphicRender r("ImageHandling=DISK AttachmentHandling=DISK AttachmentImageInLink=No ImageDirectory=" +
                    folder + " " + c.options);
    r.p()->graphic.attachment_icon_open = c.open ? 1 : 0;
    std::snprintf(r.p()->graphic.attachment_caption_name, kAttachmentNameSize, "%s", c.file_name.c_str());
    std::snprintf(r.p()->graphic.attachment_file_name, kAttachmentNameSize, "%s",
                  testing::Lmbcs(c.file_name).c_str());
    std::vector<HostRecord> records = Cat({{Graphic()}, Image(1, 32, 32, icon)});
    if (c.marker) records.push_back(testing::WordRecord(0xFF76, HostBytes(4, 0)));
    records.push_back(testing::TextRecord("x"));
    const std::string out = r.Render(records, 1, 0x40);
    const std::string img = Between(out, "<img", ">");
    ASSERT_FALSE(img.empty()) << out;
    const std::vector<std::string> files = testing::FilesIn(folder);
    ASSERT_EQ(files.size(), 1u) << out;
    const std::string written = testing::ReadFile(folder + "/" + files[0]);
    EXPECT_NE(img.find("src=\"" + files[0] + "\""), std::string::npos) << img;
    if (!c.annotated) {
      EXPECT_EQ(written, icon);
      continue;
    }
    EXPECT_EQ(files[0].substr(files[0].size() - 4), ".gif");
    EXPECT_EQ(img.find(" height="), std::string::npos) << img;
    EXPECT_EQ(img.find(" width="), std::string::npos) << img;
    ASSERT_EQ(written.rfind("GIF8", 0), 0u);
    const DWORD width = static_cast<BYTE>(written[6]) | static_cast<BYTE>(written[7]) << 8;
    const DWORD height = static_cast<BYTE>(written[8]) | static_cast<BYTE>(written[9]) << 8;
    EXPECT_GE(width, 32u);
    EXPECT_GT(height, 32u);  // the caption lies under the icon
    if (c.options.find("MD5") != std::string::npos) EXPECT_EQ(files[0].size(), 36u) << files[0];
  }
}

// A reference to a shared image resource (host form): flags (1: the name is
// a formula), the replica id of its database, the file hint and the name.
HostRecord ImageResource(const std::string& name, DWORD replica0 = 0, DWORD replica1 = 0,
                         const std::string& file_hint = "", bool formula = false) {
  HostBytes body(24, 0);
  PutDword(body, 0, formula ? 1 : 0);
  PutWord(body, 4, 3);   // named element
  PutWord(body, 6, 19);  // shared image
  PutWord(body, 8, static_cast<unsigned>(name.size()));
  PutWord(body, 12, static_cast<unsigned>(file_hint.size()));
  body.insert(body.end(), file_hint.begin(), file_hint.end());
  const std::size_t at = body.size();
  body.resize(at + 8, 0);
  PutDword(body, at, replica0);
  PutDword(body, at + 4, replica1);
  body.insert(body.end(), name.begin(), name.end());
  return testing::WordRecord(0xFFF6, body);
}

// Image resources looked up by name: saved to disk from the database the
// reference names (a path of the document never leaves the data
// directory), else from the page's own; a formula-named one inline when
// DataImages= allows it, else its URL.
class ResourceLookup : public ::testing::Test {
 protected:
  // The page's render of the records as the item Body of a note of
  // page.nsf, beside other.nsf, both holding a resource "logo.gif", in the
  // render's data directory.
  std::string Render(const std::string& options, const std::vector<HostRecord>& records) {
    GraphicRender r(options);
    DBHANDLE page = NULLHANDLE, other = NULLHANDLE;
    NOTEHANDLE note = NULLHANDLE;
    for (const char* file : {"page.nsf", "other.nsf"}) EXPECT_EQ(DbCreate(file, file, nullptr), NOERROR);
    EXPECT_EQ(DbOpen("page.nsf", &page), NOERROR);
    EXPECT_EQ(DbOpen("other.nsf", &other), NOERROR);
    AddResource(page, "logo.gif", page_gif_);
    AddResource(other, "logo.gif", other_gif_);
    EXPECT_EQ(NoteCreate(page, &note), NOERROR);
    char path[] = "page.nsf";
    folder_ = EngineTempDirectory();  // the default image folder
    r.stream().item().noteHandle = note;
    r.stream().item().evaluationNoteHandle = note;
    r.stream().item().databasePath = path;
    std::filesystem::remove(folder_ + "/logo.gif");
    std::string out = r.Render(records);
    left_out_ = r.p()->stream.left_out_count;
    saved_ = testing::ReadFile(folder_ + "/logo.gif");  // the render's folders go with it
    r.stream().item().databasePath = nullptr;
    NoteClose(note);
    DbClose(other);
    DbClose(page);
    return out;
  }
  static void AddResource(DBHANDLE db, const std::string& name, const std::string& gif) {
    testing::HostList list(Cat({{Graphic()}, Image(1, 40, 30, gif)}));
    EXPECT_EQ(WriteImageResourceItems(name.c_str(), list.node(0), db, 1), NOERROR);
  }
  const std::string page_gif_ = Gif(40, 30, 300);
  const std::string other_gif_ = Gif(40, 30, 500);
  std::string folder_;  // the image folder of the last render (the default one)
  std::string saved_;   // the file logo.gif it held
  DWORD left_out_ = 0;  // the elements it left out
};

TEST_F(ResourceLookup, SavedFromTheDatabaseTheReferenceNames) {
  struct Case {
    const char* name;
    HostRecord resource;
    std::string file;  // the bytes the saved file must hold
  } cases[] = {
      {"the file hint names the database", ImageResource("logo.gif", 1, 2, "other.nsf"), other_gif_},
      {"a hint out of the data directory", ImageResource("logo.gif", 1, 2, "../other.nsf"), page_gif_},
      {"an absolute hint", ImageResource("logo.gif", 1, 2, "/tmp/other.nsf"), page_gif_},
      {"a hint with a server", ImageResource("logo.gif", 1, 2, "srv!!other.nsf"), page_gif_},
      {"the page's own database", ImageResource("logo.gif"), page_gif_},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::LogCapture log;
    const std::string out = Render("ImageHandling=DISK ImageResourceToDisk=Yes",
                                   {Graphic(), c.resource, testing::TextRecord("x")});
    EXPECT_NE(out.find("<img src=\"logo.gif\""), std::string::npos) << out;
    EXPECT_TRUE(saved_ == c.file) << log.Text();
    EXPECT_EQ(left_out_, 0u);
  }
}

// A resource no database holds: the page would name a file that is not
// there, so the graphic counts as left out (an export fails the document)
// and the log says why.
TEST_F(ResourceLookup, AResourceFoundNowhereLeavesTheGraphicOut) {
  testing::LogCapture log;
  Render("ImageHandling=DISK ImageResourceToDisk=Yes",
         {Graphic(), ImageResource("absent.gif"), testing::TextRecord("x")});
  EXPECT_EQ(left_out_, 1u);
  EXPECT_NE(log.Text().find("left out: its picture was not written"), std::string::npos) << log.Text();
  EXPECT_FALSE(std::filesystem::exists(folder_ + "/absent.gif"));
}

TEST_F(ResourceLookup, FormulaNamesInlineWhenDataImagesAllow) {
  const std::string found = testing::CompiledFormula("\"logo.gif\"");
  const std::string missing = testing::CompiledFormula("\"none.gif\"");
  std::string out;
  for (char ch : Render("DataImages=Yes", {Graphic(), ImageResource(found, 0, 0, "", true), testing::TextRecord("x")})) {
    if (ch != '\r' && ch != '\n') out += ch;  // the sink's line ends
  }
  const std::string lead = "src=\"data:image/gif;base64,";
  const std::size_t at = out.find(lead);
  ASSERT_NE(at, std::string::npos) << out;
  const std::size_t end = out.find('"', at + lead.size());
  ASSERT_NE(end, std::string::npos) << out;
  const std::string text = out.substr(at + lead.size(), end - at - lead.size());
  std::string decoded(text.size(), '\0');
  decoded.resize(Base64Decode(text.c_str(), decoded.data(), static_cast<DWORD>(text.size())));
  EXPECT_EQ(decoded, page_gif_);
  // Missing, or without DataImages=: the resource's URL.
  for (const auto& [options, formula] : {std::pair<std::string, std::string>{"DataImages=Yes", missing},
                                         std::pair<std::string, std::string>{"", found}}) {
    out = Render(options, {Graphic(), ImageResource(formula, 0, 0, "", true), testing::TextRecord("x")});
    const std::string name = formula == missing ? "none.gif" : "logo.gif";
    EXPECT_NE(out.find("src=\"/__0000000000000000.nsf/" + name + "?OpenImageResource\""), std::string::npos)
        << out;
  }
}

// The src of a shared image resource without lookups: the server URL of
// the resource in the database of the reference's replica id (zeros: the
// page's own database), its command as OpenImageResourceString= gives it;
// a page the MIME-part generator renders for the HTML export (no MIME body)
// is a web page too, and only a MIME body names the resource's part.
TEST(GraphicRenderer, ImageResourceServerUrls) {
  struct Case {
    const char* what;
    std::string options;
    int mimePart;           // rendered by the MIME-part generator
    int mimeOutput;         // producing a MIME body
    std::uint64_t replica;  // of the reference
    std::uint64_t page;     // of the page's database (0: none)
    std::string src;
  };
  const Case cases[] = {
      {"another database's resource", "", 0, 0, 0x0123456789ABCDEF, 0x1111111122222222,
       "/__0123456789ABCDEF.nsf/logo.gif?OpenImageResource"},
      {"the page's own database", "", 0, 0, 0, 0x1111111122222222,
       "/__1111111122222222.nsf/logo.gif?OpenImageResource"},
      {"a page in no database", "", 0, 0, 0, 0,
       "/__0000000000000000.nsf/logo.gif?OpenImageResource"},
      {"the command of the option", "OpenImageResourceString=?Open&x=1", 0, 0, 0x0123456789ABCDEF,
       0, "/__0123456789ABCDEF.nsf/logo.gif?Open&amp;x=1"},
      {"the HTML export's page", "", 1, 0, 0x0123456789ABCDEF, 0,
       "/__0123456789ABCDEF.nsf/logo.gif?OpenImageResource"},
      {"a MIME body", "", 1, 1, 0x0123456789ABCDEF, 0x1111111122222222, "cid:logo.gif"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    GraphicRender r(c.options, "HTML", c.mimePart);
    r.p()->mime_output = c.mimeOutput;
    r.p()->replica_info.ID.Innards[0] = static_cast<DWORD>(c.page);
    r.p()->replica_info.ID.Innards[1] = static_cast<DWORD>(c.page >> 32);
    const std::string out = r.Render({Graphic(),
                                      ImageResource("logo.gif", static_cast<DWORD>(c.replica),
                                                    static_cast<DWORD>(c.replica >> 32)),
                                      testing::TextRecord("x")});
    EXPECT_NE(out.find("<img src=\"" + c.src + "\""), std::string::npos) << out;
    EXPECT_EQ(out.find("src=", out.find("src=") + 1), std::string::npos) << "one src: " << out;
  }
}

// The src of a graphic's own picture by the output: a part name only in a
// MIME body, which carries the picture as that part; every other page (the
// HTML export's, which the MIME-part generator renders without a MIME body,
// a web page, an EPUB page) names a picture it can reach.
TEST(GraphicRenderer, OwnPictureSourceByOutput) {
  const std::string gif = Gif(40, 30, 200);
  const std::string u = "1111111122222222333333334444ABCD";
  const std::string server = "/0/" + u + "/Body/2.1f4?OpenElement&amp;FieldElemFormat=gif";
  struct Case {
    const char* what;
    std::string options;
    int mimePart;    // rendered by the MIME-part generator
    int mimeOutput;  // producing a MIME body
    bool epub;
    std::string alt;  // the graphic's alt text
    std::string src;
    int viewlinkIcon;  // the writer's view-link icon flag afterwards
  };
  const Case cases[] = {
      {"a web page", "", 0, 0, false, "", server, 0},
      {"the HTML export's page", "", 1, 0, false, "", server, 0},
      {"a MIME body", "", 1, 1, false, "", "cid:_1_0000020001F4333333334444ABCD", 0},
      {"an EPUB page", "", 0, 0, true, "", "../images/" + u + "-Body2_1f4.gif", 0},
      {"a view-link icon, the HTML export's page", "", 1, 0, false, "Notes viewlink", server, 0},
      {"a view-link icon, a MIME body", "", 1, 1, false, "Notes viewlink", "cid:_a_viewlink", 1},
      {"a file named as a resource, the HTML export's page", "ImageHandling=DISK UseImageResourceRef=Yes",
       1, 0, false, "", "Body_2_1f4.gif", 0},
      {"a file named as a resource, a MIME body", "ImageHandling=DISK UseImageResourceRef=Yes", 1, 1,
       false, "", "cid:Body_2_1f4.gif", 0},
  };
  testing::TempDataDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    GraphicRender r(c.options + " ImageDirectory=" + dir.File("img"), "HTML", c.mimePart);
    r.p()->mime_output = c.mimeOutput;
    if (c.epub) SetRenderOption(r.p(), ropt::EPubPage, true);
    r.p()->originator_given = 1;
    r.p()->originator.File.Innards[1] = 0x11111111;
    r.p()->originator.File.Innards[0] = 0x22222222;
    r.p()->originator.Note.Innards[1] = 0x33333333;
    r.p()->originator.Note.Innards[0] = 0x4444ABCD;
    std::vector<HostRecord> tail;
    if (!c.alt.empty()) tail.push_back(Alt(c.alt));
    tail.push_back(testing::TextRecord("x"));
    std::string out;
    for (char ch : r.Render(Cat({{Graphic()}, Image(1, 40, 30, gif), tail}), 2, 0x1F4)) {
      if (ch != '\r' && ch != '\n') out += ch;
    }
    EXPECT_NE(out.find("<img src=\"" + c.src + "\""), std::string::npos) << out;
    EXPECT_EQ(r.p()->link_icons[1], c.viewlinkIcon);
  }
}

// The old bitmaps of corpus run07 on the HTML export's page: each by its
// server URL (a GIF the server converts), none by a part name.
TEST(GraphicRenderer, OldBitmapsOnTheHtmlExportsPageByServerUrl) {
  const std::string run07 = testing::CorpusRun("run07-");
  if (run07.empty()) GTEST_SKIP() << "the notes-cd corpus is absent";
  GraphicRender r("");
  r.p()->mime_part_mode = 1;
  std::string out;
  for (char ch : r.Render(testing::HostRecords(&r.stream().item(), run07), 1, 0x10)) {
    if (ch != '\r' && ch != '\n') out += ch;
  }
  EXPECT_EQ(out.find("cid:"), std::string::npos) << out.substr(0, 2000);
  std::size_t shown = 0;
  for (std::size_t at = out.find("<img src=\"/0/"); at != std::string::npos;
       at = out.find("<img src=\"/0/", at + 1)) {
    const std::size_t end = out.find('"', at + 10);
    ASSERT_NE(end, std::string::npos);
    EXPECT_EQ(out.compare(end - 3, 3, "gif"), 0) << out.substr(at, end - at);
    EXPECT_EQ(out.compare(end, 9, "\" border="), 0) << out.substr(at, end + 9 - at);
    ++shown;
  }
  EXPECT_EQ(shown, 3u) << out.substr(0, 2000);
}

}  // namespace
}  // namespace qv
