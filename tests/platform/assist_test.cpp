// The image assistant: attachment icons with captions, read back by a real
// reader (python3-pil), and image sizes of local files and URLs, checked
// against ImageMagick's identify.
#include "platform/nnotes.h"
#include "support/testing.h"

#include <gd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

namespace qv {
namespace {

using Bytes = std::vector<BYTE>;

// A picture of w x h pixels: a blue square on a light ground, as GIF, PNG or JPEG.
Bytes MakeImage(const std::string& kind, int w, int h) {
  // A true-colour canvas lets the same drawing code serve each format; gd reduces it to a palette
  // itself when writing the GIF.
  gdImagePtr im = gdImageCreateTrueColor(w, h);
  // gd counts both corners in, hence w - 1 and h - 1.
  gdImageFilledRectangle(im, 0, 0, w - 1, h - 1, gdTrueColor(230, 230, 200));
  // For 40 x 30 the integer divisions give a square from (10, 7) to (30, 22).
  gdImageFilledRectangle(im, w / 4, h / 4, w * 3 / 4, h * 3 / 4, gdTrueColor(20, 40, 200));
  int size = 0;
  // Any kind other than "gif" and "png" ends up as a JPEG of quality 90. gd allocates the result
  // and stores its length in size.
  void* data = kind == "gif"   ? gdImageGifPtr(im, &size)
               : kind == "png" ? gdImagePngPtr(im, &size)
                               : gdImageJpegPtr(im, &size, 90);
  // The bytes are copied out first, because the buffer belongs to gd and has to go back through
  // gdFree.
  Bytes bytes(static_cast<BYTE*>(data), static_cast<BYTE*>(data) + size);
  gdFree(data);
  gdImageDestroy(im);
  return bytes;
}

// Builds the "PREFIX,base64" form in which the tests hand an icon to AnnotateGifToBuffer.
std::string Icon(const std::string& prefix, const Bytes& b) {
  return prefix + "," + Base64Encode(b.data(), b.size());
}

// For each GIF file: "format width height" and, per row, the number of
// opaque pixels and of pixels near the caption colour (r > 150, g and b < 90).
constexpr const char* kReader = R"(
import sys
from PIL import Image
for path in sys.argv[1:]:
    im = Image.open(path)
    fmt, (w, h) = im.format, im.size
    t = im.info.get('transparency')
    p = im.load()
    rgb = im.convert('RGB').load()
    rows = []
    for y in range(h):
        opaque = sum(1 for x in range(w) if p[x, y] != t)
        red = sum(1 for x in range(w) if p[x, y] != t and rgb[x, y][0] > 150 and rgb[x, y][1] < 90 and rgb[x, y][2] < 90)
        rows.append('%d/%d' % (opaque, red))
    print(fmt, w, h, ' '.join(rows))
)";

// One output line of kReader. Index y of both vectors is row y of the picture, counted from the
// top.
struct Read {
  std::string format;
  unsigned width = 0, height = 0;
  std::vector<unsigned> opaque, red;  // per row
};

// Gives one entry per path, in the order of the paths, so callers can match by index. A failed run
// is recorded but does not stop the test; callers therefore assert the number of entries before
// they index.
std::vector<Read> ReadWithPil(const std::vector<std::string>& paths) {
  std::vector<std::string> args = {"-c", kReader};
  args.insert(args.end(), paths.begin(), paths.end());
  testing::ProgramRun run = testing::RunProgram("/usr/bin/python3", args);
  EXPECT_EQ(run.code, 0) << run.err;
  std::vector<Read> reads;
  std::istringstream lines(run.out);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream in(line);
    Read r;
    in >> r.format >> r.width >> r.height;
    // A cell "32/5" becomes 32 opaque pixels, 5 of them near the caption colour.
    for (std::string cell; in >> cell;) {
      r.opaque.push_back(std::stoul(cell.substr(0, cell.find('/'))));
      r.red.push_back(std::stoul(cell.substr(cell.find('/') + 1)));
    }
    reads.push_back(r);
  }
  return reads;
}

// Captions of 1, 40 and 255 bytes (UTF-8).
std::string Caption(std::size_t bytes) {
  // The literal is split after \xBC because the "be" that follows would otherwise be read as more
  // hex digits. The text is 50 bytes long, each umlaut counting as two.
  std::string c = "Quartalsbericht \xC3\xBC" "ber die Vertr\xC3\xA4ge und Auftr\xC3\xA4ge ";
  while (c.size() < bytes) c += "x";
  // Leaves room for the five bytes of ".docx", so bytes must be at least 5 or the subtraction
  // wraps. The cut counts bytes, not characters: 40 keeps 35 and ends cleanly after "Verträge",
  // while 37 would keep 32 and split the "ä".
  c.resize(bytes - 5);
  return c + ".docx";
}

// Runs 3 icons x 3 captions x 4 point sizes, 36 cases. The GIFs are all written first and then
// read by a single Python process, which saves starting the interpreter for each case.
TEST(ImageAssistant, CaptionedIconsAreGifsThatARealReaderDecodes) {
  testing::TempDataDir tmp;
  const Bytes gif = MakeImage("gif", 40, 30), jpeg = MakeImage("jpeg", 24, 36);
  struct Case {
    std::string icon;
    unsigned icon_height;
    std::string caption;
    int points;
  };
  std::vector<Case> cases;
  for (const std::string& icon : {std::string(), Icon("CUSTOM", gif), Icon("JPEG", jpeg)})
    for (std::size_t bytes : {std::size_t{6}, std::size_t{40}, std::size_t{255}})
      for (int points : {8, 12, 24, 72}) {
        // The row where the caption area begins: 32 for the built-in icon, 30 for the GIF and 36
        // for the JPEG made above.
        const unsigned h = icon.empty() ? 32u : icon[0] == 'C' ? 30u : 36u;
        // The 6 only marks the shortest case, the single letter "a". It has no dot, so strrchr
        // below yields null and the call is also tried without a suffix.
        cases.push_back({icon, h, bytes == 6 ? std::string("a") : Caption(bytes), points});
      }
  std::vector<std::string> paths;
  std::vector<std::pair<WORD, WORD>> sizes;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(i);
    Bytes out(65342, 0);
    // Goes in as the room in the buffer and comes back as the number of bytes written.
    DWORD length = static_cast<DWORD>(out.size());
    WORD w = 0, h = 0;
    const char* dot = std::strrchr(c.caption.c_str(), '.');
    ASSERT_EQ(AnnotateGifToBuffer(c.icon.empty() ? nullptr : c.icon.c_str(), c.caption.c_str(),
                                  out.data(), &length, 1, c.points, dot, "rgba(220,20,30,1)",
                                  "DejaVu Sans", &w, &h),
              NOERROR);
    // A GIF opens with a 6-byte signature and a 7-byte logical screen descriptor, 13 bytes
    // together. The check also keeps the reads of out[6] to out[9] within the data.
    ASSERT_GT(length, 13u);
    ASSERT_LE(length, 65342u);
    out.resize(length);
    // The header's logical screen is the picture's size.
    EXPECT_EQ(out[6] | (out[7] << 8), w);
    // GIF stores 16-bit numbers low byte first: bytes 0x24 0x01 mean 36 + 256 = 292.
    EXPECT_EQ(out[8] | (out[9] << 8), h);
    paths.push_back(tmp.File("icon" + std::to_string(i) + ".gif"));
    testing::WriteFile(paths.back(), std::string(out.begin(), out.end()));
    sizes.emplace_back(w, h);
  }
  const std::vector<Read> reads = ReadWithPil(paths);
  ASSERT_EQ(reads.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    const Read& r = reads[i];
    EXPECT_EQ(r.format, "GIF");
    EXPECT_EQ(r.width, sizes[i].first);
    EXPECT_EQ(r.height, sizes[i].second);
    // The loops below index by row, so a short reader line has to end the test here.
    ASSERT_EQ(r.opaque.size(), r.height);
    // Rows below the icon hold the caption, drawn in the colour asked.
    unsigned ink = 0, red = 0;
    // Layout 1 puts the caption under the icon. With the built-in icon, rows 0 to 31 are the icon
    // and counting starts at row 32.
    for (unsigned y = cases[i].icon_height; y < r.height; ++y) {
      ink += r.opaque[y];
      red += r.red[y];
    }
    EXPECT_GT(ink, 0u);
    // The requested colour (220, 20, 30) meets the reader's limits, whereas the blue of the test
    // icons (20, 40, 200) does not.
    EXPECT_GT(red, 0u);
    // The icon is there above it.
    unsigned icon_ink = 0;
    for (unsigned y = 0; y < cases[i].icon_height; ++y) icon_ink += r.opaque[y];
    EXPECT_GT(icon_ink, 0u);
  }
}

// Each case has to succeed even with a point size of 0, a null or unknown font, or a null or
// unparsable colour. The order of the cases matters, since the size checks at the end pick them by
// index.
TEST(ImageAssistant, BesideLayoutDefaultsAndFallbacks) {
  testing::TempDataDir tmp;
  struct Case {
    int layout;
    const char* font;
    const char* colour;
    const char* caption;
  };
  const Case cases[] = {
      {0, "Arial", nullptr, "report.pdf"},           // caption beside the icon
      {1, "No Such Face 123", "rgb(0,0,0)", "x.txt"},  // another face stands in
      {1, nullptr, "not a colour", "y"},
      {1, "/nonexistent/font.ttf", nullptr, "z.zip"},
      {1, "Arial", nullptr, ""},                      // the icon alone
  };
  std::vector<std::string> paths;
  std::vector<std::pair<WORD, WORD>> sizes;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.caption);
    Bytes out(65342);
    DWORD length = static_cast<DWORD>(out.size());
    WORD w = 0, h = 0;
    ASSERT_EQ(AnnotateGifToBuffer(nullptr, c.caption, out.data(), &length, c.layout, 0,
                                  std::strrchr(c.caption, '.'), c.colour, c.font, &w, &h),
              NOERROR);
    out.resize(length);
    paths.push_back(tmp.File("b" + std::to_string(paths.size()) + ".gif"));
    testing::WriteFile(paths.back(), std::string(out.begin(), out.end()));
    sizes.emplace_back(w, h);
  }
  const std::vector<Read> reads = ReadWithPil(paths);
  ASSERT_EQ(reads.size(), std::size(cases));
  EXPECT_GT(sizes[0].first, 32);   // beside: wider than the icon
  EXPECT_EQ(sizes[0].second, 32);  // ... and as high
  EXPECT_GT(sizes[1].second, 32);  // under: higher
  // An empty caption adds no space in the under layout, so the 32 x 32 icon keeps its size.
  EXPECT_EQ(sizes[4], std::make_pair(WORD{32}, WORD{32}));
  for (std::size_t i = 0; i < reads.size(); ++i) {
    EXPECT_EQ(reads[i].format, "GIF");
    EXPECT_EQ(reads[i].width, sizes[i].first);
    EXPECT_EQ(reads[i].height, sizes[i].second);
  }
}

TEST(ImageAssistant, BufferTooSmallAndIconsThatAreNoImages) {
  // The call is told of 60 bytes while the buffer has 64. Finding all 64 pattern bytes afterwards
  // shows that nothing was written, neither inside the stated room nor just past it.
  Bytes out(64, 0xAB);
  DWORD length = 60;  // smaller than any icon
  // Starts non-zero so that the zero expected below must come from the call.
  WORD w = 5, h = 5;
  EXPECT_EQ(AnnotateGifToBuffer(nullptr, "a.txt", out.data(), &length, 1, 12, ".txt", nullptr,
                                "Arial", &w, &h),
            ERR_QV_BUFFER_TOO_SMALL);
  EXPECT_EQ(length, 0u);
  EXPECT_EQ(w, 0);
  EXPECT_EQ(std::count(out.begin(), out.end(), 0xAB), 64);
  EXPECT_EQ(AnnotateGifToBuffer(nullptr, "a", nullptr, &length, 1, 12, nullptr, nullptr, nullptr,
                                nullptr, nullptr),
            ERR_QV_BAD_ARGUMENT);

  // Text that is no image (or no base64) gets the library's own icon, as no icon does.
  auto draw = [](const char* icon) {
    // Returns the exact file bytes, so the comparisons below rely on equal input giving identical
    // output. The null size pointers show that the caller may leave them out.
    Bytes b(65342);
    DWORD n = static_cast<DWORD>(b.size());
    EXPECT_EQ(AnnotateGifToBuffer(icon, "c.pdf", b.data(), &n, 1, 12, ".pdf", nullptr, "DejaVu Sans",
                                  nullptr, nullptr),
              NOERROR);
    b.resize(n);
    return b;
  };
  const Bytes own = draw(nullptr);
  // In turn: a JPEG cut off after its first four bytes, characters outside base64, a genuine GIF
  // in base64 but without a prefix and comma, and a prefix with no data.
  const std::string not_images[] = {"JPEG," + Base64Encode(reinterpret_cast<const BYTE*>("\xFF\xD8\xFF\xE0"), 4),
                                    "CUSTOM,@@@@", Base64Encode(own.data(), own.size()), "GIF,"};
  for (const std::string& icon : not_images) EXPECT_EQ(draw(icon.c_str()), own) << icon;
  // A custom icon is drawn instead.
  const Bytes gif = MakeImage("gif", 50, 20);
  EXPECT_NE(draw(Icon("GIF", gif).c_str()), own);
}

// ---------------------------------------------------------------------------
// Image sizes.

std::pair<unsigned, unsigned> Identify(const std::string& path) {
  // An independent measure of the size. If the program fails or prints nothing usable, the result
  // stays 0 x 0 and the caller's comparison fails too.
  testing::ProgramRun run = testing::RunProgram("identify", {"-format", "%w %h", path});
  EXPECT_EQ(run.code, 0) << run.err;
  unsigned w = 0, h = 0;
  std::istringstream(run.out) >> w >> h;
  return {w, h};
}

TEST(ImageSize, LocalFilesAndFileUrlsAsIdentifyReportsThem) {
  testing::TempDataDir tmp;
  std::filesystem::create_directories(tmp.File("with space"));
  struct Case {
    const char* kind;
    int w, h;
    const char* name;
  };
  const Case cases[] = {{"gif", 17, 9, "a.gif"},
                        {"png", 301, 44, "with space/b.png"},
                        {"jpeg", 64, 480, "c.jpg"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = tmp.File(c.name);
    const Bytes b = MakeImage(c.kind, c.w, c.h);
    testing::WriteFile(path, std::string(b.begin(), b.end()));
    const auto [iw, ih] = Identify(path);
    // Settles first that the file really has the intended size, so a later mismatch points at
    // GetImageSizeFromURL and not at the drawing.
    ASSERT_EQ(iw, static_cast<unsigned>(c.w));
    ASSERT_EQ(ih, static_cast<unsigned>(c.h));
    std::string escaped;
    // Escapes spaces only: "with space/b.png" becomes "with%20space/b.png". The plain path in the
    // list below keeps its raw space.
    for (char ch : path) escaped += ch == ' ' ? std::string("%20") : std::string(1, ch);
    // The last form checks that the scheme is matched without regard to case and that query and
    // fragment are dropped before the file is opened.
    for (const std::string& url : {path, "file://" + escaped, "file://localhost" + escaped,
                                   "file:" + escaped, "FILE://" + escaped + "?x=1#top"}) {
      WORD w = 0, h = 0;
      EXPECT_EQ(GetImageSizeFromURL(url.c_str(), &w, &h), NOERROR) << url;
      EXPECT_EQ(w, iw) << url;
      EXPECT_EQ(h, ih) << url;
    }
  }
}

TEST(ImageSize, RemoteAndUnreadableGiveZero) {
  testing::TempDataDir tmp;
  // The signature is right but the rest is text. Taking bytes 6 to 9 (" but") as the size would
  // give 25120 x 29813, so the signature and header alone must not be believed.
  testing::WriteFile(tmp.File("not-an-image.gif"), "GIF89a but nothing else");
  struct Case {
    std::string url;
    STATUS status;
  };
  const Case cases[] = {
      {"http://127.0.0.1:1/x.png", ERR_QV_SERVER_NOT_REACHABLE},
      {"https://images.example.test/x.png", ERR_QV_SERVER_NOT_REACHABLE},
      {"file://otherhost/x.png", ERR_QV_SERVER_NOT_REACHABLE},
      {tmp.File("missing.png"), ERR_NOEXIST},
      {"/dev/zero", ERR_NOEXIST},  // only regular files are read
      {tmp.path(), ERR_NOEXIST},
      {tmp.File("not-an-image.gif"), ERR_QV_CORRUPT},
      {"", ERR_QV_BAD_ARGUMENT},
  };
  for (const Case& c : cases) {
    // Non-zero on entry, so each failure has to clear both values itself.
    WORD w = 5, h = 5;
    EXPECT_EQ(GetImageSizeFromURL(c.url.c_str(), &w, &h), c.status) << c.url;
    EXPECT_EQ(w, 0) << c.url;
    EXPECT_EQ(h, 0) << c.url;
  }
}

TEST(ImageSize, MappedUrlPrefixesReadLocalDirectories) {
  testing::TempDataDir tmp;
  std::filesystem::create_directories(tmp.File("images/sub"));
  const Bytes b = MakeImage("png", 12, 34);
  testing::WriteFile(tmp.File("images/sub/p.png"), std::string(b.begin(), b.end()));
  // A readable image next to the mapped directory, so the "../secret.png" URLs below cannot fail
  // merely because the file is missing.
  testing::WriteFile(tmp.File("secret.png"), std::string(b.begin(), b.end()));
  // The value is a URL prefix, a space and the local directory that replaces it. It has to be in
  // place before the first lookup.
  tmp.WriteIni({"QVImageURLMap2=http://images.test/ " + tmp.File("images")});
  WORD w = 0, h = 0;
  // Resolves to images/sub/p.png in the data directory, with "?v=2" left off.
  EXPECT_EQ(GetImageSizeFromURL("http://images.test/sub/p.png?v=2", &w, &h), NOERROR);
  EXPECT_EQ(w, 12);
  EXPECT_EQ(h, 34);
  // The first two climb out of the mapped directory, the second with one step percent-encoded:
  // sub, back to images, then up to secret.png. The third would become an absolute path if the
  // rest were taken as it is, and the last has a host without a mapping.
  for (const char* url : {"http://images.test/../secret.png", "http://images.test/sub/%2e%2e/../secret.png",
                          "http://images.test//etc/passwd", "http://other.test/sub/p.png"}) {
    EXPECT_NE(GetImageSizeFromURL(url, &w, &h), NOERROR) << url;
    // w still holds 12 from the successful call when the loop starts, so the first refusal must
    // reset it.
    EXPECT_EQ(w, 0) << url;
  }
}

}  // namespace
}  // namespace qv
