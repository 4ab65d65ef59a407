// The graphic conversion of stored bitmaps: small bitmaps written here with
// every run code, bit depth, table and transparency become GIFs whose pixels
// a real reader (python3-pil) gives back as meant; runs written past their
// scan line's end are cut there; damaged data is drawn as far as it goes,
// with the status that names the fault. A decoder written from the public
// description of the layout (bitmap_reference.py) agrees pixel for pixel.
#include "platform/nnotes.h"
#include "support/libgd_gif.h"
#include "support/testing.h"

#include <algorithm>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

namespace qv {
namespace {

using Bytes = std::vector<BYTE>;

void Put16(Bytes* b, std::size_t at, unsigned v) {
  (*b)[at] = static_cast<BYTE>(v);
  (*b)[at + 1] = static_cast<BYTE>(v >> 8);
}
void Put32(Bytes* b, std::size_t at, unsigned long v) {
  for (int i = 0; i < 4; ++i) (*b)[at + i] = static_cast<BYTE>(v >> (8 * i));
}

// A stored long record: signature, 32-bit length, then the body.
Bytes Record(WORD sig, const Bytes& body) {
  Bytes r(6);
  Put16(&r, 0, sig);
  Put32(&r, 2, 6 + body.size());
  r.insert(r.end(), body.begin(), body.end());
  return r;
}

struct Bitmap {
  WORD width = 0, height = 0, bits = 8, flags = 0;
  WORD colours = 0, patterns = 0;
  std::vector<std::pair<WORD, Bytes>> segments;  // scan lines, compressed data
  Bytes colour_table;   // RGB triples
  Bytes pattern_table;  // 24-byte entries
  Bytes transparency;   // RGB triples
  int segment_count = -1;  // header's count; -1: as many as given
};

Bytes Header(const Bitmap& b) {
  Bytes body(32);
  Put16(&body, 8, b.flags);
  Put16(&body, 16, b.width);
  Put16(&body, 18, b.height);
  Put16(&body, 20, b.bits);
  Put16(&body, 22, b.bits == 16 ? 3 : 1);
  Put16(&body, 24, b.bits == 16 ? 5 : b.bits);
  Put16(&body, 26, b.segment_count >= 0 ? b.segment_count : b.segments.size());
  Put16(&body, 28, b.colours);
  Put16(&body, 30, b.patterns);
  return Record(0x95, body);
}

Bytes SegmentRecord(WORD lines, const Bytes& data) {
  Bytes body(12);
  Put16(&body, 8, lines);
  Put16(&body, 10, data.size());
  body.insert(body.end(), data.begin(), data.end());
  return Record(0x96, body);
}

// The records in stored order: header, transparency, segments, tables.
std::vector<Bytes> Records(const Bitmap& b) {
  std::vector<Bytes> r = {Header(b)};
  if (!b.transparency.empty()) {
    Bytes body(4);
    Put16(&body, 2, b.transparency.size() / 3);
    body.insert(body.end(), b.transparency.begin(), b.transparency.end());
    r.push_back(Record(0xC5, body));
  }
  for (const auto& [lines, data] : b.segments) r.push_back(SegmentRecord(lines, data));
  if (!b.colour_table.empty()) r.push_back(Record(0x97, b.colour_table));
  if (!b.pattern_table.empty()) r.push_back(Record(0x98, b.pattern_table));
  return r;
}

// Run codes.
Bytes Short(unsigned count, const Bytes& pel) {
  Bytes r = {static_cast<BYTE>(0xC0 | count)};
  r.insert(r.end(), pel.begin(), pel.end());
  return r;
}
Bytes Long(unsigned count, const Bytes& pel) {
  Bytes r = {static_cast<BYTE>(0x80 | (count >> 8)), static_cast<BYTE>(count)};
  r.insert(r.end(), pel.begin(), pel.end());
  return r;
}
Bytes Pattern(unsigned count, BYTE index) {
  return {static_cast<BYTE>(0x40 | (count >> 8)), static_cast<BYTE>(count), index};
}
Bytes Raw(unsigned count, const Bytes& pels) {
  Bytes r = {static_cast<BYTE>(count)};
  r.insert(r.end(), pels.begin(), pels.end());
  return r;
}
Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes r;
  for (const Bytes& p : parts) r.insert(r.end(), p.begin(), p.end());
  return r;
}

STATUS Collect(void* context, const BYTE* bytes, DWORD length) {
  static_cast<Bytes*>(context)->assign(bytes, bytes + length);
  return NOERROR;
}

// Adds every record and writes; the GIF, or the first status that is not
// success (the transparency status counts as success). The damage found
// goes to *damage.
STATUS Convert(const std::vector<Bytes>& records, Bytes* gif, STATUS* damage = nullptr) {
  DHANDLE h = NULLHANDLE;
  STATUS st = NOERROR;
  for (const Bytes& r : records) {
    st = GraphicAddRecord(&h, r.data(), static_cast<DWORD>(r.size()));
    if (st == kGraphicTransparencyPartial) st = NOERROR;
    if (st != NOERROR) break;
  }
  if (st == NOERROR) st = GraphicWrite(h, Collect, gif, damage);
  if (h != NULLHANDLE) EXPECT_EQ(GraphicFree(h), NOERROR);
  return st;
}

// Per file: "W H" and each pixel as rrggbb, or "T" when it is the GIF's
// transparent colour.
constexpr const char* kReader = R"(
import sys
from PIL import Image
for path in sys.argv[1:]:
    im = Image.open(path)
    assert im.format == 'GIF'
    t = im.info.get('transparency')
    p = im.load()
    rgb = im.convert('RGB').load()
    w, h = im.size
    cells = ['T' if p[x, y] == t else '%02x%02x%02x' % rgb[x, y] for y in range(h) for x in range(w)]
    print(w, h, ' '.join(cells))
)";

std::vector<std::string> ReadBack(const std::vector<std::string>& paths) {
  std::vector<std::string> args = {"-c", kReader};
  args.insert(args.end(), paths.begin(), paths.end());
  testing::ProgramRun run = testing::RunProgram("/usr/bin/python3", args);
  EXPECT_EQ(run.code, 0) << run.err;
  std::vector<std::string> lines;
  std::istringstream in(run.out);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::string Expect(WORD w, WORD h, const std::vector<std::string>& pixels) {
  std::string s = std::to_string(w) + " " + std::to_string(h);
  for (const std::string& p : pixels) s += " " + p;
  return s;
}

std::vector<std::string> Repeat(const std::string& p, int n) { return std::vector<std::string>(n, p); }
std::vector<std::string> Join(std::initializer_list<std::vector<std::string>> parts) {
  std::vector<std::string> r;
  for (const auto& p : parts) r.insert(r.end(), p.begin(), p.end());
  return r;
}

// A colour table: red, green, blue, white, black, then grey levels.
Bytes Table(unsigned entries) {
  Bytes t = {255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 255, 0, 0, 0};
  for (unsigned i = 5; i < entries; ++i) t.insert(t.end(), {BYTE(i), BYTE(i), BYTE(i)});
  t.resize(entries * 3);
  return t;
}

Bytes PatternEntry(const Bytes& first8) {
  Bytes e = first8;
  e.resize(24);
  return e;
}

TEST(GraphicConversion, BitmapsBecomeGifsWithThePixelsMeant) {
  testing::TempDataDir tmp;
  struct Case {
    const char* name;
    Bitmap bitmap;
    std::string expect;
  };
  std::vector<Case> cases;
  {  // 8 bits, a colour table: run codes 11, 00 and 10 on two lines.
    Bitmap b;
    b.width = 70;
    b.height = 2;
    b.colours = 5;
    b.colour_table = Table(5);
    b.segments.push_back({2, Cat({Short(3, {0}), Raw(2, {1, 2}), Long(65, {3}),
                                  Long(70, {4})})});
    cases.push_back({"codes-11-00-10", b,
                     Expect(70, 2, Join({Repeat("ff0000", 3), {"00ff00", "0000ff"},
                                         Repeat("ffffff", 65), Repeat("000000", 70)}))});
  }
  {  // 8 bits, run code 01 with a pattern table, over two segments.
    Bitmap b;
    b.width = 16;
    b.height = 2;
    b.colours = 5;
    b.patterns = 2;
    b.colour_table = Table(5);
    b.pattern_table = Cat({PatternEntry({0, 1, 0, 1, 0, 1, 0, 1}), PatternEntry({2, 2, 3, 3, 4, 4, 0, 0})});
    b.segments.push_back({1, Pattern(2, 0)});
    b.segments.push_back({1, Cat({Pattern(1, 1), Short(8, {4})})});
    std::vector<std::string> row1;
    for (int i = 0; i < 16; ++i) row1.push_back(i % 2 ? "00ff00" : "ff0000");
    cases.push_back({"code-01-pattern", b,
                     Expect(16, 2, Join({row1, {"0000ff", "0000ff", "ffffff", "ffffff", "000000",
                                                "000000", "ff0000", "ff0000"},
                                         Repeat("000000", 8)}))});
  }
  {  // 8 bits, no colour table and the palette flag clear: standard colours.
    Bitmap b;
    b.width = 4;
    b.height = 1;
    b.segments.push_back({1, Raw(4, {0, 9, 10, 15})});
    cases.push_back({"standard-colours", b, Expect(4, 1, {"000000", "ff0000", "00ff00", "ffffff"})});
  }
  {  // 8 bits with a transparency table: both entries of that colour clear.
    Bitmap b;
    b.width = 3;
    b.height = 1;
    b.colours = 6;
    b.colour_table = Cat({Table(5), {255, 0, 0}});
    b.transparency = {255, 0, 0};
    b.segments.push_back({1, Raw(3, {0, 1, 5})});
    cases.push_back({"transparent", b, Expect(3, 1, {"T", "00ff00", "T"})});
  }
  {  // 1 bit: bytes of 8 pixels, the high bit first; a short run and a raw one.
    Bitmap b;
    b.width = 12;
    b.height = 2;
    b.bits = 1;
    b.segments.push_back({2, Cat({Raw(2, {0xA5, 0xF0}), Short(2, {0x0F})})});
    cases.push_back({"one-bit", b,
                     Expect(12, 2, Join({{"ffffff", "000000", "ffffff", "000000", "000000", "ffffff",
                                          "000000", "ffffff"},
                                         Repeat("ffffff", 4), Repeat("000000", 4),
                                         Repeat("ffffff", 4), Repeat("000000", 4)}))});
  }
  {  // 16 bits: 5-5-5 words, repeated, raw and from a pattern of RGB bytes.
    Bitmap b;
    b.width = 10;
    b.height = 1;
    b.bits = 16;
    b.patterns = 1;
    Bytes pattern;
    for (int i = 0; i < 8; ++i) pattern.insert(pattern.end(), {0, 0, 255});
    b.pattern_table = pattern;
    b.segments.push_back({1, Cat({Short(1, {0x00, 0x7C}), Raw(1, {0xE0, 0x03}), Pattern(1, 0)})});
    cases.push_back({"sixteen-bit", b,
                     Expect(10, 1, Join({{"ff0000", "00ff00"}, Repeat("0000ff", 8)}))});
  }
  {  // 16 bits with a transparency table.
    Bitmap b;
    b.width = 2;
    b.height = 1;
    b.bits = 16;
    b.transparency = {255, 255, 255};
    b.segments.push_back({1, Raw(2, {0xFF, 0x7F, 0x1F, 0x00})});
    cases.push_back({"sixteen-bit-transparent", b, Expect(2, 1, {"T", "0000ff"})});
  }
  std::vector<std::string> paths;
  for (const Case& c : cases) {
    Bytes gif;
    ASSERT_EQ(Convert(Records(c.bitmap), &gif), NOERROR) << c.name;
    ASSERT_GE(gif.size(), 6u);
    EXPECT_EQ(std::string(gif.begin(), gif.begin() + 3), "GIF") << c.name;
    const std::string path = tmp.File(std::string(c.name) + ".gif");
    testing::WriteFile(path, std::string(gif.begin(), gif.end()));
    paths.push_back(path);
  }
  const std::vector<std::string> read = ReadBack(paths);
  ASSERT_EQ(read.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(read[i], cases[i].expect) << cases[i].name;
}

// The pixel buffers, the GIF's buffer and the room of the colour map of
// 16-bit pixels are kept from one picture to the next: a picture written
// after others, smaller or larger, of another depth, with more or fewer
// colours, or after one past what is kept, gives the bytes it gives first.
TEST(GraphicConversion, PicturesWrittenOneAfterAnotherGiveTheBytesEachGivesFirst) {
  std::vector<std::pair<const char*, Bitmap>> pictures;
  // A 16-bit picture of one segment.
  const auto sixteen_bits = [](WORD width, WORD height, const Bytes& lines) {
    Bitmap b;
    b.width = width;
    b.height = height;
    b.bits = 16;
    b.segments.push_back({height, lines});
    return b;
  };
  {  // 1,100 x 1,000: pixels past what the buffers keep.
    Bytes lines;
    for (int y = 0; y < 1000; ++y) {
      const Bytes line = Long(1100, {static_cast<BYTE>(y), static_cast<BYTE>(y % 3 == 0 ? 0x7C : 0x03)});
      lines.insert(lines.end(), line.begin(), line.end());
    }
    pictures.push_back({"large 16-bit", sixteen_bits(1100, 1000, lines)});
  }
  {  // 240 x 1 in 240 colours: the largest exact colour map.
    Bytes runs;
    for (int run = 0; run < 4; ++run) {
      Bytes pels;
      for (int x = 0; x < 60; ++x) {
        const int colour = ((run * 60 + x) * 137) & 0x7FFF;
        pels.push_back(static_cast<BYTE>(colour & 0xFF));
        pels.push_back(static_cast<BYTE>(colour >> 8));
      }
      const Bytes piece = Raw(60, pels);
      runs.insert(runs.end(), piece.begin(), piece.end());
    }
    pictures.push_back({"16-bit in 240 colours", sixteen_bits(240, 1, runs)});
  }
  {  // 8 bits, 70 x 2, two segments.
    Bitmap b;
    b.width = 70;
    b.height = 2;
    b.colours = 5;
    b.colour_table = Table(5);
    b.segments.push_back({1, Cat({Short(3, {0}), Raw(2, {1, 2}), Long(65, {3})})});
    b.segments.push_back({1, Long(70, {4})});
    pictures.push_back({"8-bit", b});
  }
  {  // 1 bit, 12 x 2.
    Bitmap b;
    b.width = 12;
    b.height = 2;
    b.bits = 1;
    b.segments.push_back({2, Cat({Raw(2, {0xA5, 0xF0}), Short(2, {0x0F})})});
    pictures.push_back({"1-bit", b});
  }
  pictures.push_back({"small 16-bit", sixteen_bits(3, 1, Raw(3, {0x00, 0x7C, 0xE0, 0x03, 0x1F, 0x00}))});
  std::vector<Bytes> first;
  for (const auto& [name, bitmap] : pictures) {
    Bytes gif;
    ASSERT_EQ(Convert(Records(bitmap), &gif), NOERROR) << name;
    first.push_back(gif);
  }
  for (std::size_t i = pictures.size(); i-- > 0;) {
    Bytes gif;
    ASSERT_EQ(Convert(Records(pictures[i].second), &gif), NOERROR) << pictures[i].first;
    EXPECT_EQ(gif, first[i]) << pictures[i].first;
  }
}

// The records of a bitmap as one file, each padded to an even length.
std::string RecordsFile(const Bitmap& b) {
  std::string out;
  for (const Bytes& r : Records(b)) {
    out.append(r.begin(), r.end());
    if (r.size() & 1) out += '\0';
  }
  return out;
}

// Per file of records: what the reference decoder reads ("W H pixels fault").
std::vector<std::string> Reference(const std::vector<std::string>& paths) {
  std::vector<std::string> args = {std::string(QV_SOURCE_DIR) + "/tests/platform/bitmap_reference.py"};
  args.insert(args.end(), paths.begin(), paths.end());
  testing::ProgramRun run = testing::RunProgram("/usr/bin/python3", args);
  EXPECT_EQ(run.code, 0) << run.err;
  std::vector<std::string> lines;
  std::istringstream in(run.out);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

const char* FaultWord(STATUS damage) {
  switch (damage) {
    case NOERROR: return "whole";
    case ERR_QV_BITMAP_INDEX: return "index";
    case ERR_QV_BITMAP_LINE_COUNT: return "lines";
    default: return "short";
  }
}

// Runs written longer than what is left of their line are cut at its end;
// damaged bitmaps are drawn as far as their data goes (the rows decoded
// whole, the rest transparent). Each GIF, read back by python3-pil, holds
// the pixels the reference decoder gives, and the fault is the one it names.
TEST(GraphicConversion, RunsPastTheLineAreCutAndDamagedBitmapsDrawnAsFarAsTheyGo) {
  testing::TempDataDir tmp;
  auto eight = [](WORD width, WORD height) {
    Bitmap b;
    b.width = width;
    b.height = height;
    b.colours = 5;
    b.patterns = 2;
    b.colour_table = Table(5);
    b.pattern_table = Cat({PatternEntry({0, 1, 2, 3, 4, 0, 1, 2}), PatternEntry({3, 3, 4, 4, 3, 3, 4, 4})});
    return b;
  };
  auto sixteen = [](WORD width, WORD height) {
    Bitmap b;
    b.width = width;
    b.height = height;
    b.bits = 16;
    b.patterns = 1;
    for (int i = 0; i < 8; ++i) b.pattern_table.insert(b.pattern_table.end(), {BYTE(i * 30), 0, 255});
    return b;
  };
  struct Case {
    const char* name;
    Bitmap bitmap;
    STATUS damage;
  };
  std::vector<Case> cases;
  auto add = [&](const char* name, Bitmap b, std::vector<std::pair<WORD, Bytes>> segments, STATUS damage) {
    b.segments = std::move(segments);
    cases.push_back({name, b, damage});
  };
  // Cut at the line's end, whole.
  add("8-bit repeat 1 past", eight(8, 2), {{2, Cat({Short(9, {1}), Short(8, {2})})}}, NOERROR);
  add("8-bit long repeat 100 past", eight(30, 2), {{2, Cat({Short(5, {0}), Long(125, {3}), Raw(2, {1, 2}), Long(28, {4})})}},
      NOERROR);
  add("8-bit 15 patterns on 26 pixels", eight(30, 2),
      {{2, Cat({Raw(4, {4, 3, 2, 1}), Pattern(15, 0), Pattern(4, 1)})}}, NOERROR);
  add("8-bit 300 patterns on 2043 pixels", eight(2050, 2),
      {{2, Cat({Raw(7, {4, 3, 2, 1, 0, 1, 2}), Pattern(300, 0), Raw(2, {1, 2}), Pattern(257, 1)})}},
      NOERROR);
  {
    Bitmap b = eight(29, 2);
    b.bits = 1;
    b.colours = 0;
    b.colour_table.clear();
    b.pattern_table = Cat({PatternEntry({0xA5}), PatternEntry({0x3C})});
    add("1-bit patterns past", b, {{2, Cat({Pattern(2, 0), Pattern(9, 1), Raw(1, {0xF0}), Pattern(3, 0)})}},
        NOERROR);
  }
  add("8-bit literal past", eight(8, 2), {{2, Cat({Short(6, {1}), Raw(4, {2, 3, 4, 0}), Long(8, {3})})}},
      NOERROR);
  {
    Bitmap b = eight(8, 2);
    b.colours = 0;
    b.colour_table.clear();  // the 16 standard colours
    add("8-bit standard colours repeat past", b, {{2, Cat({Short(9, {9}), Short(40, {12})})}}, NOERROR);
  }
  add("16-bit repeat 1 past", sixteen(5, 2),
      {{2, Cat({Short(6, {0x00, 0x7C}), Raw(2, {0xE0, 0x03, 0x1F, 0x00}), Long(103, {0xFF, 0x7F})})}},
      NOERROR);
  add("16-bit 15 patterns on 26 pixels", sixteen(30, 1),
      {{1, Cat({Short(4, {0x00, 0x7C}), Pattern(15, 0)})}}, NOERROR);
  add("16-bit literal past", sixteen(3, 1), {{1, Raw(4, {0x00, 0x7C, 0xE0, 0x03, 0x1F, 0x00, 0xFF, 0x7F})}},
      NOERROR);
  {
    Bitmap b;
    b.width = 12;
    b.height = 2;
    b.bits = 1;
    add("1-bit repeat past", b, {{2, Cat({Short(3, {0xA5}), Raw(3, {0x0F, 0xF0, 0x55})})}}, NOERROR);
  }
  // Damaged: drawn as far as the data goes.
  add("data ending on the last line", eight(8, 3),
      {{3, Cat({Short(8, {0}), Short(8, {1}), Short(5, {2})})}}, ERR_QV_BITMAP_SHORT_LINE);
  add("data ending inside a run", eight(8, 2), {{2, Cat({Short(8, {0}), Raw(8, {1, 2})})}},
      ERR_QV_BITMAP_RUN);
  add("120 bytes over", eight(8, 2), {{2, Cat({Short(8, {0}), Short(8, {1}), Bytes(120, 0xC1)})}},
      ERR_QV_BITMAP_SHORT_LINE);
  add("bytes over in the first segment", eight(8, 2), {{1, Cat({Short(8, {0}), Short(1, {4})})}, {1, Short(8, {3})}},
      ERR_QV_BITMAP_SHORT_LINE);
  add("colour index past the table", eight(8, 3), {{3, Cat({Short(8, {1}), Short(8, {5}), Short(8, {0})})}},
      ERR_QV_BITMAP_INDEX);
  add("pattern index past the table", eight(8, 2), {{2, Cat({Short(8, {2}), Pattern(1, 2)})}},
      ERR_QV_BITMAP_INDEX);
  add("lines short of the height", eight(8, 2), {{1, Short(8, {0})}}, ERR_QV_BITMAP_LINE_COUNT);
  add("lines past the height", eight(8, 2), {{3, Cat({Short(8, {0}), Short(8, {1}), Short(8, {2})})}},
      ERR_QV_BITMAP_LINE_COUNT);
  add("16-bit data ending on the last line", sixteen(4, 2), {{2, Cat({Short(4, {0x00, 0x7C}), Short(2, {0xE0, 0x03})})}},
      ERR_QV_BITMAP_SHORT_LINE);
  {
    Bitmap b = eight(8, 2);
    b.segment_count = 2;
    add("fewer segments than the header counts", b, {{2, Cat({Short(8, {0}), Short(8, {0})})}},
        ERR_QV_BITMAP_LINE_COUNT);
  }
  {
    Bitmap b = eight(8, 2);
    b.colour_table.clear();
    b.flags = 1;  // requires a palette, has none
    add("palette required and absent", b, {{2, Cat({Short(8, {0}), Short(8, {0})})}}, ERR_QV_BITMAP_INDEX);
  }
  {
    Bitmap b = eight(4, 2);
    b.colours = 6;
    b.colour_table = Cat({Table(5), {255, 0, 0}});
    b.transparency = {255, 0, 0};
    add("transparent colour and a short line", b, {{2, Cat({Raw(4, {0, 1, 5, 2}), Short(3, {1})})}},
        ERR_QV_BITMAP_SHORT_LINE);
  }
  // The indexes checked are those a line keeps: a pattern cut by the line's
  // end and runs of no pels may hold indexes past the table; a run's damage
  // comes before its line's index check; a table of 256 entries has one
  // for every byte.
  {
    Bitmap b = eight(8, 2);
    b.patterns = 3;
    b.pattern_table = Cat({b.pattern_table, PatternEntry({0, 1, 2, 3, 9, 9, 9, 9})});
    add("pattern cut before its indexes past the table, runs of no pels", b,
        {{2, Cat({Raw(4, {4, 3, 2, 1}), Pattern(1, 2), Short(0, {7}), Raw(0, {}), Long(0, {8}),
                  Pattern(0, 2), Short(8, {1})})}},
        NOERROR);
  }
  add("index past the table, then data ending inside a run", eight(8, 1),
      {{1, Cat({Short(4, {7}), Raw(8, {1, 2})})}}, ERR_QV_BITMAP_RUN);
  {
    Bytes values;
    for (BYTE i = 0; i < 39; ++i) values.push_back(i % 5);
    values.push_back(5);
    add("index past the table at the end of a long literal", eight(40, 2),
        {{2, Cat({Short(40, {1}), Raw(40, values)})}}, ERR_QV_BITMAP_INDEX);
  }
  {
    Bitmap b = eight(40, 1);
    b.colours = 256;
    b.colour_table = Table(256);
    Bytes values;
    for (int i = 216; i < 256; ++i) values.push_back(static_cast<BYTE>(i));
    add("256 colours", b, {{1, Raw(40, values)}}, NOERROR);
  }
  std::vector<std::string> gifs, stored;
  for (const Case& c : cases) {
    Bytes gif;
    STATUS damage = 1;
    ASSERT_EQ(Convert(Records(c.bitmap), &gif, &damage), NOERROR) << c.name;
    EXPECT_EQ(damage, c.damage) << c.name;
    const std::string name = std::to_string(gifs.size());
    gifs.push_back(tmp.File(name + ".gif"));
    testing::WriteFile(gifs.back(), std::string(gif.begin(), gif.end()));
    stored.push_back(tmp.File(name + ".rec"));
    testing::WriteFile(stored.back(), RecordsFile(c.bitmap));
  }
  const std::vector<std::string> read = ReadBack(gifs);
  const std::vector<std::string> reference = Reference(stored);
  ASSERT_EQ(read.size(), cases.size());
  ASSERT_EQ(reference.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(read[i] + " " + FaultWord(cases[i].damage), reference[i]) << cases[i].name;
  }
  // Two cases spelled out: the run cut at the end of its line, and the rows
  // a damaged bitmap's data does not reach.
  EXPECT_EQ(read[0], Expect(8, 2, Join({Repeat("00ff00", 8), Repeat("0000ff", 8)})));
  EXPECT_EQ(read[11], Expect(8, 3, Join({Repeat("ff0000", 8), Repeat("00ff00", 8), Repeat("T", 8)})));
}

// Scan lines of computed pels as raw runs of at most 63 pels, in segments
// of at most 16 lines. pel(x, y) gives one pel: one byte (8 bits), two
// (16 bits), or one byte of 8 pixels (1 bit, x counting bytes).
template <typename Pel>
std::vector<std::pair<WORD, Bytes>> RawSegments(WORD pels, WORD height, Pel pel) {
  std::vector<std::pair<WORD, Bytes>> segments;
  for (WORD y = 0; y < height; ++y) {
    if (y % 16 == 0) segments.push_back({0, {}});
    Bytes& data = segments.back().second;
    for (WORD x = 0; x < pels; x += 63) {
      const WORD run = std::min<WORD>(63, static_cast<WORD>(pels - x));
      Bytes values;
      for (WORD i = 0; i < run; ++i) {
        const Bytes one = pel(static_cast<WORD>(x + i), y);
        values.insert(values.end(), one.begin(), one.end());
      }
      const Bytes piece = Raw(run, values);
      data.insert(data.end(), piece.begin(), piece.end());
    }
    ++segments.back().first;
  }
  return segments;
}

// Every path from decoded rows to the GIF: 8-bit indexes as stored, with a
// transparent colour held by two entries, in the standard colours; 1-bit
// rows of whole and of part bytes; 16-bit pixels of few colours, with a
// transparent one, and of more colours than a palette holds; and a damaged
// bitmap whose undrawn rows become transparent. Each GIF holds the pixels
// the reference decoder reads (python3-pil), and is byte for byte the GIF
// libgd writes of those pixels from an image it made itself, so that the
// rows libgd is lent give what a libgd image of its own gives.
TEST(GraphicConversion, GifsAreLibgdsOwnWritingOfThePixelsMeant) {
  testing::TempDataDir tmp;
  auto noise = [](WORD x, WORD y) {
    unsigned v = x * 7919u + y * 104729u;
    v ^= v >> 7;
    return v;
  };
  struct Case {
    const char* name;
    Bitmap bitmap;
    STATUS damage;
  };
  std::vector<Case> cases;
  {
    Bitmap b;
    b.width = 300;
    b.height = 200;
    b.colours = 200;
    b.colour_table = Table(200);
    b.segments = RawSegments(300, 200, [&](WORD x, WORD y) {
      return Bytes{static_cast<BYTE>(y < 100 ? (x / 7 + y / 9) % 200 : noise(x, y) % 200)};
    });
    cases.push_back({"8-bit 300 x 200 in 200 colours", b, NOERROR});
  }
  {
    Bitmap b;
    b.width = 40;
    b.height = 30;
    b.colours = 7;
    b.colour_table = Cat({Table(5), {255, 0, 0}, {9, 9, 9}});
    b.transparency = {255, 0, 0};
    b.segments = RawSegments(40, 30, [&](WORD x, WORD y) { return Bytes{static_cast<BYTE>(noise(x, y) % 7)}; });
    cases.push_back({"8-bit transparent colour in two entries", b, NOERROR});
  }
  {
    Bitmap b;
    b.width = 33;
    b.height = 9;
    b.segments = RawSegments(33, 9, [&](WORD x, WORD y) { return Bytes{static_cast<BYTE>((x + y) % 16)}; });
    cases.push_back({"8-bit standard colours", b, NOERROR});
  }
  for (WORD width : {64, 29}) {
    Bitmap b;
    b.width = width;
    b.height = 12;
    b.bits = 1;
    b.segments = RawSegments(static_cast<WORD>((width + 7) / 8), 12,
                             [&](WORD x, WORD y) { return Bytes{static_cast<BYTE>(noise(x, y))}; });
    cases.push_back({width == 64 ? "1-bit of whole bytes" : "1-bit ending inside a byte", b, NOERROR});
  }
  for (unsigned colours : {40u, 600u}) {
    Bitmap b;
    b.width = 60;
    b.height = 50;
    b.bits = 16;
    b.segments = RawSegments(60, 50, [&](WORD x, WORD y) {
      const unsigned w = (noise(x, y) % colours) * 53 & 0x7FFF;
      return Bytes{static_cast<BYTE>(w), static_cast<BYTE>(w >> 8)};
    });
    if (colours == 40) b.transparency = {0, 0, 0};  // the colour of word 0
    cases.push_back({colours == 40 ? "16-bit in 40 colours, black transparent" : "16-bit in 600 colours",
                     b, NOERROR});
  }
  {
    Bitmap b;
    b.width = 20;
    b.height = 6;
    b.colours = 5;
    b.colour_table = Table(5);
    b.segments = RawSegments(20, 6, [&](WORD x, WORD y) { return Bytes{static_cast<BYTE>((x ^ y) % 5)}; });
    b.segments.back().second.resize(b.segments.back().second.size() - 30);  // the last rows cut off
    cases.push_back({"8-bit damaged", b, ERR_QV_BITMAP_RUN});
  }
  std::vector<std::string> gifs, stored;
  for (const Case& c : cases) {
    Bytes gif;
    STATUS damage = 1;
    ASSERT_EQ(Convert(Records(c.bitmap), &gif, &damage), NOERROR) << c.name;
    EXPECT_EQ(damage, c.damage) << c.name;
    const std::string bytes(gif.begin(), gif.end());
    EXPECT_TRUE(testing::LibgdsOwnGif(bytes) == bytes) << c.name;
    gifs.push_back(tmp.File(std::to_string(gifs.size()) + ".gif"));
    testing::WriteFile(gifs.back(), bytes);
    stored.push_back(tmp.File(std::to_string(stored.size()) + ".rec"));
    testing::WriteFile(stored.back(), RecordsFile(c.bitmap));
  }
  const std::vector<std::string> read = ReadBack(gifs);
  const std::vector<std::string> reference = Reference(stored);
  ASSERT_EQ(read.size(), cases.size());
  ASSERT_EQ(reference.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    if (cases[i].name == std::string("16-bit in 600 colours")) {
      // libgd reduces the colours to a palette's: the size is what stays.
      EXPECT_EQ(read[i].rfind("60 50 ", 0), 0u);
      continue;
    }
    EXPECT_TRUE(read[i] + " " + FaultWord(cases[i].damage) == reference[i]) << cases[i].name;
  }
}

TEST(GraphicConversion, HeadersAndRecordsOutsideTheirLimitsAreRefused) {
  auto base = [] {
    Bitmap b;
    b.width = 8;
    b.height = 2;
    b.colours = 5;
    b.patterns = 1;
    b.colour_table = Table(5);
    b.pattern_table = PatternEntry({0, 1, 2, 3, 4, 0, 1, 2});
    return b;
  };
  // Headers outside their limits create no conversion.
  struct HeaderCase {
    const char* name;
    WORD width, height, bits, colours, patterns;
  };
  const HeaderCase headers[] = {
      {"width 0", 0, 2, 8, 0, 0},         {"height 0", 2, 0, 8, 0, 0},
      {"4 bits", 2, 2, 4, 0, 0},          {"65535 x 65535", 65535, 65535, 8, 0, 0},
      {"257 colours", 2, 2, 8, 257, 0},   {"65 patterns", 2, 2, 8, 0, 65},
  };
  for (const HeaderCase& hc : headers) {
    Bitmap b;
    b.width = hc.width;
    b.height = hc.height;
    b.bits = hc.bits;
    b.colours = hc.colours;
    b.patterns = hc.patterns;
    b.segment_count = 1;
    const Bytes header = Header(b);
    DHANDLE h = NULLHANDLE;
    EXPECT_EQ(GraphicAddRecord(&h, header.data(), static_cast<DWORD>(header.size())),
              ERR_QV_BITMAP_HEADER)
        << hc.name;
    EXPECT_EQ(h, NULLHANDLE) << hc.name;
  }

  // Records shorter than they say, and records of other kinds.
  Bitmap b = base();
  b.segment_count = 1;
  const Bytes header = Header(b);
  DHANDLE h = NULLHANDLE;
  EXPECT_EQ(GraphicAddRecord(&h, header.data(), 20), ERR_QV_BITMAP_RECORD);
  ASSERT_EQ(GraphicAddRecord(&h, header.data(), static_cast<DWORD>(header.size())), NOERROR);
  Bytes segment = SegmentRecord(2, Cat({Short(8, {0}), Short(8, {0})}));
  Put16(&segment, 16, 200);  // data size past the record
  EXPECT_EQ(GraphicAddRecord(&h, segment.data(), static_cast<DWORD>(segment.size())),
            ERR_QV_BITMAP_RECORD);
  EXPECT_EQ(GraphicAddRecord(&h, segment.data(), 4), ERR_QV_BITMAP_RECORD);
  const Bytes other = Record(0x99, Bytes(22));
  EXPECT_EQ(GraphicAddRecord(&h, other.data(), static_cast<DWORD>(other.size())), ERR_QV_BAD_ARGUMENT);
  EXPECT_EQ(GraphicFree(h), NOERROR);
  EXPECT_EQ(GraphicWrite(h, Collect, nullptr), ERR_QV_INVALID_HANDLE);
  EXPECT_EQ(GraphicFree(h), ERR_QV_INVALID_HANDLE);
  DHANDLE none = NULLHANDLE;
  const Bytes lone_segment = SegmentRecord(1, Short(8, {0}));
  EXPECT_EQ(GraphicAddRecord(&none, lone_segment.data(), static_cast<DWORD>(lone_segment.size())),
            ERR_QV_BAD_ARGUMENT);
  char text[100];
  StatusGetText(0, ERR_QV_BITMAP_RUN, text, sizeof text);
  EXPECT_STREQ(text, "Bitmap run passes the end of its data");
}

}  // namespace
}  // namespace qv
