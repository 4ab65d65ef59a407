// The image assistant library, drawn with libgd (opened on first use). Attachment icons: the icon
// passed in (a GIF, JPEG or PNG as base64 text) or the library's own icon
// with the file's extension on it, and the caption under it (or beside it)
// in the face and point size asked, found with fontconfig and drawn with
// FreeType; a DejaVu face stands in for a face that cannot be had, and
// libgd's built-in bitmap font when no face can be drawn at all. Image
// sizes: of local files and "file:" URLs; remote images are never fetched.
#include "platform/assist.h"

#include "platform/base64.h"
#include "platform/env.h"
#include "platform/image.h"
#include "platform/imaging.h"
#include "platform/status.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <strings.h>
#include <vector>

namespace qv {
namespace {

using image::Kind;

struct ImageDeleter {
  void operator()(gdImagePtr im) const {
    if (im != nullptr) imaging::Library()->imageDestroy(im);
  }
};
using Image = std::unique_ptr<gdImage, ImageDeleter>;

constexpr const char* kDejaVuSans = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
constexpr int kDefaultPoints = 12;
constexpr int kMinPoints = 4;
constexpr int kMaxPoints = 96;
// The caption is wrapped at this many em (at least the icon's width) and
// cut after kMaxLines lines; a caption that would still not fit the buffer
// is tried again on one line.
constexpr int kCaptionEms = 10;
constexpr int kMaxLines = 3;
constexpr int kPad = 2;  // pixels between icon and caption and around the caption
// The library's own icon: a sheet with a folded corner, 32 x 32.
constexpr int kOwnIconSize = 32;

bool IsRegularFile(const char* path) {
  struct stat st;
  return path != nullptr && ::stat(path, &st) == 0 && S_ISREG(st.st_mode);
}

// The font file for a face name (a file path is taken as it is), looked up
// once per name.
std::string FontFile(const char* face) {
  static std::mutex mu;
  static std::map<std::string, std::string>* files = new std::map<std::string, std::string>;
  const std::string key = face == nullptr ? "" : face;
  std::lock_guard<std::mutex> g(mu);
  auto it = files->find(key);
  if (it != files->end()) return it->second;
  std::string file;
  if (key.find('/') != std::string::npos) {
    if (IsRegularFile(key.c_str())) file = key;
  } else if (!key.empty()) {
    file = imaging::Library()->fontFile(key.c_str());
    if (!IsRegularFile(file.c_str())) file.clear();
  }
  if (file.empty() && IsRegularFile(kDejaVuSans)) file = kDejaVuSans;
  files->emplace(key, file);
  return file;
}

// The code points of UTF-8 text, each with its bytes.
std::vector<std::string> Characters(const std::string& text) {
  std::vector<std::string> chars;
  for (std::size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    std::size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
    if (i + n > text.size()) n = 1;
    for (std::size_t k = 1; k < n; ++k)
      if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) n = 1;
    chars.push_back(text.substr(i, n));
    i += n;
  }
  return chars;
}

// Text drawn with a FreeType face, or with the built-in bitmap font when
// face is empty.
class Pen {
 public:
  Pen(std::string face, int points) : face_(std::move(face)), points_(points) {
    if (!face_.empty() && !Measure("Hg", &ascent_, &descent_, nullptr)) face_.clear();
    if (face_.empty()) {
      ascent_ = imaging::Library()->fontSmall()->h;
      descent_ = 0;
    }
  }
  bool bitmap() const { return face_.empty(); }
  int line_height() const { return ascent_ + descent_ + 1; }

  int Width(const std::string& text) {
    if (bitmap()) return static_cast<int>(Characters(text).size()) * imaging::Library()->fontSmall()->w;
    int w = 0;
    Measure(text, nullptr, nullptr, &w);
    return w;
  }
  int CharWidth(const std::string& ch) {
    auto it = widths_.find(ch);
    if (it != widths_.end()) return it->second;
    const int w = Width(ch);
    widths_.emplace(ch, w);
    return w;
  }
  std::string ellipsis() const { return bitmap() ? "..." : "\xE2\x80\xA6"; }

  void Draw(gdImagePtr im, int x, int top, const std::string& text, int colour) {
    if (bitmap()) {
      std::string plain;
      for (const std::string& ch : Characters(text)) plain += ch.size() == 1 ? ch : "?";
      imaging::Library()->imageString(im, imaging::Library()->fontSmall(), x, top,
                    reinterpret_cast<unsigned char*>(plain.data()), colour);
      return;
    }
    int brect[8];
    std::string safe = Escaped(text);
    imaging::Library()->imageStringFT(im, brect, colour, const_cast<char*>(face_.c_str()), points_, 0.0, x,
                    top + ascent_, safe.data());
  }

 private:
  // libgd reads "&#...;" as a character reference: a plain "&" is written as one.
  static std::string Escaped(const std::string& text) {
    std::string out;
    for (char c : text) out += c == '&' ? std::string("&#38;") : std::string(1, c);
    return out;
  }
  bool Measure(const std::string& text, int* ascent, int* descent, int* width) {
    int brect[8];
    std::string safe = Escaped(text);
    if (imaging::Library()->imageStringFT(nullptr, brect, 0, const_cast<char*>(face_.c_str()), points_, 0.0, 0, 0,
                        safe.data()) != nullptr)
      return false;
    if (ascent) *ascent = std::max(0, -brect[5]);
    if (descent) *descent = std::max(0, brect[1]);
    if (width) *width = std::max(0, brect[2] - brect[0]);
    return true;
  }

  std::string face_;
  int points_;
  int ascent_ = 0;
  int descent_ = 0;
  std::map<std::string, int> widths_;
};

// The caption in lines of at most max_width pixels, broken after a blank,
// "-", "_" or "." where one is near, else between characters; at most
// max_lines lines, the last one ending in an ellipsis when text was left.
std::vector<std::string> Wrap(Pen& pen, const std::string& caption, int max_width, int max_lines) {
  std::vector<std::string> lines;
  const std::vector<std::string> chars = Characters(caption);
  std::size_t i = 0;
  while (i < chars.size() && static_cast<int>(lines.size()) < max_lines) {
    int width = 0;
    std::size_t end = i, last_break = 0;
    while (end < chars.size()) {
      const int w = pen.CharWidth(chars[end]);
      if (end > i && width + w > max_width) break;
      width += w;
      const std::string& c = chars[end];
      ++end;
      if (c == " " || c == "-" || c == "_" || c == ".") last_break = end;
    }
    if (end < chars.size() && last_break > i) end = last_break;
    std::string line;
    for (std::size_t k = i; k < end; ++k) line += chars[k];
    lines.push_back(line);
    i = end;
    while (i < chars.size() && chars[i] == " ") ++i;
  }
  if (i < chars.size() && !lines.empty()) {
    // Text left over: the last line keeps what fits with the ellipsis.
    std::vector<std::string> last = Characters(lines.back());
    const std::string more = pen.ellipsis();
    while (!last.empty()) {
      std::string line;
      for (const std::string& c : last) line += c;
      if (pen.Width(line + more) <= max_width) break;
      last.pop_back();
    }
    std::string line;
    for (const std::string& c : last) line += c;
    lines.back() = line + more;
  }
  return lines;
}

// "rgba(r,g,b,a)" or "rgb(r,g,b)": the red, green and blue parts. A GIF
// holds no partial transparency, so the caption is drawn opaque.
void ParseColour(const char* text, int* r, int* g, int* b) {
  *r = *g = *b = 0;
  if (text == nullptr) return;
  int v[3] = {0, 0, 0};
  const char* open = std::strchr(text, '(');
  if (open == nullptr || (strncasecmp(text, "rgb", 3) != 0)) return;
  if (std::sscanf(open + 1, "%d ,%d ,%d", &v[0], &v[1], &v[2]) != 3) return;
  *r = std::clamp(v[0], 0, 255);
  *g = std::clamp(v[1], 0, 255);
  *b = std::clamp(v[2], 0, 255);
}

// The icon of the text "KIND,base64": decoded when it is an image.
Image CustomIcon(const char* icon) {
  if (icon == nullptr) return nullptr;
  const char* comma = std::strchr(icon, ',');
  if (comma == nullptr) return nullptr;
  std::string decoded;
  if (!Base64Decode(comma + 1, &decoded)) return nullptr;
  return Image(image::Decode(reinterpret_cast<const BYTE*>(decoded.data()), decoded.size()));
}

// The library's own icon drawn at (x, y): a sheet with a folded corner and
// the extension (its first four characters, upper case) on a band.
void DrawOwnIcon(gdImagePtr im, int x, int y, const char* extension) {
  const int line = gdTrueColor(64, 64, 64), paper = gdTrueColor(255, 255, 255),
            text_line = gdTrueColor(170, 170, 170), band = gdTrueColor(40, 90, 170),
            label = gdTrueColor(255, 255, 255);
  const int left = x + 5, right = x + 26, top = y + 1, bottom = y + 30, fold = 7;
  gdPoint sheet[5] = {{left, top}, {right - fold, top}, {right, top + fold}, {right, bottom}, {left, bottom}};
  imaging::Library()->imageFilledPolygon(im, sheet, 5, paper);
  imaging::Library()->imagePolygon(im, sheet, 5, line);
  imaging::Library()->imageLine(im, right - fold, top, right - fold, top + fold, line);
  imaging::Library()->imageLine(im, right - fold, top + fold, right, top + fold, line);
  for (int row = top + 6; row < bottom - 12; row += 3) imaging::Library()->imageLine(im, left + 3, row, right - 4, row, text_line);
  std::string ext;
  if (extension != nullptr) {
    for (const char* p = extension[0] == '.' ? extension + 1 : extension; *p && ext.size() < 4; ++p)
      if (std::isalnum(static_cast<unsigned char>(*p)))
        ext += static_cast<char>(std::toupper(static_cast<unsigned char>(*p)));
  }
  if (ext.empty()) return;
  gdFontPtr tiny = imaging::Library()->fontTiny();
  const int band_top = bottom - 11;
  imaging::Library()->imageFilledRectangle(im, left + 1, band_top, right - 1, bottom - 2, band);
  const int w = static_cast<int>(ext.size()) * tiny->w;
  imaging::Library()->imageString(im, tiny, left + 1 + (right - left - 1 - w) / 2, band_top + 1,
                reinterpret_cast<unsigned char*>(ext.data()), label);
}

// The canvas as a GIF: pixels more than half transparent become the
// transparent colour, the others are laid on white and quantised to the
// remaining 255 colours.
std::vector<BYTE> EncodeGif(gdImagePtr canvas) {
  const int w = gdImageSX(canvas), h = gdImageSY(canvas);
  Image flat(imaging::Library()->imageCreateTrueColor(w, h));
  if (!flat) return {};
  std::vector<bool> clear(static_cast<std::size_t>(w) * h, false);
  bool any_clear = false;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const int c = imaging::Library()->imageGetTrueColorPixel(canvas, x, y);
      const int a = gdTrueColorGetAlpha(c);  // 0 opaque .. 127 transparent
      if (a >= 64) {
        clear[static_cast<std::size_t>(y) * w + x] = true;
        any_clear = true;
        imaging::Library()->imageSetPixel(flat.get(), x, y, gdTrueColor(255, 255, 255));
        continue;
      }
      const double keep = 1.0 - a / 127.0;
      auto over_white = [&](int part) { return static_cast<int>(std::lround(part * keep + 255 * (1 - keep))); };
      imaging::Library()->imageSetPixel(flat.get(), x, y,
                      gdTrueColor(over_white(gdTrueColorGetRed(c)), over_white(gdTrueColorGetGreen(c)),
                                  over_white(gdTrueColorGetBlue(c))));
    }
  }
  Image palette(imaging::Library()->imageCreatePaletteFromTrueColor(flat.get(), 0, 255));
  if (!palette) return {};
  if (any_clear) {
    const int index = imaging::Library()->imageColorAllocate(palette.get(), 255, 255, 255);
    if (index < 0) return {};
    imaging::Library()->imageColorTransparent(palette.get(), index);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        if (clear[static_cast<std::size_t>(y) * w + x]) imaging::Library()->imageSetPixel(palette.get(), x, y, index);
  }
  int size = 0;
  void* gif = imaging::Library()->imageGifPtr(palette.get(), &size);
  if (gif == nullptr) return {};
  std::vector<BYTE> bytes(static_cast<BYTE*>(gif), static_cast<BYTE*>(gif) + size);
  imaging::Library()->free(gif);
  return bytes;
}

struct Drawing {
  gdImagePtr icon;  // null: the library's own icon
  const char* extension;
  std::string caption;
  bool beside;  // the caption right of the icon instead of under it
  Pen* pen;
  int colour_r, colour_g, colour_b;
};

// Draws the icon with its caption in at most max_lines lines.
std::vector<BYTE> Draw(const Drawing& d, int max_lines, WORD* width, WORD* height) {
  const int icon_w = d.icon ? gdImageSX(d.icon) : kOwnIconSize;
  const int icon_h = d.icon ? gdImageSY(d.icon) : kOwnIconSize;
  const int em = static_cast<int>(std::lround(d.pen->line_height()));
  const int wrap = std::max(d.beside ? 0 : icon_w, kCaptionEms * em);
  std::vector<std::string> lines = d.caption.empty() ? std::vector<std::string>()
                                                     : Wrap(*d.pen, d.caption, wrap, max_lines);
  int text_w = 0;
  std::vector<int> widths;
  for (const std::string& l : lines) {
    widths.push_back(d.pen->Width(l));
    text_w = std::max(text_w, widths.back());
  }
  const int text_h = static_cast<int>(lines.size()) * d.pen->line_height();
  int w, h, icon_x, icon_y, text_x0, text_y;
  if (lines.empty()) {
    w = icon_w, h = icon_h, icon_x = 0, icon_y = 0, text_x0 = 0, text_y = 0;
  } else if (d.beside) {
    w = icon_w + kPad + text_w + kPad;
    h = std::max(icon_h, text_h);
    icon_x = 0, icon_y = (h - icon_h) / 2;
    text_x0 = icon_w + kPad, text_y = (h - text_h) / 2;
  } else {
    w = std::max(icon_w, text_w + 2 * kPad);
    h = icon_h + kPad + text_h + kPad;
    icon_x = (w - icon_w) / 2, icon_y = 0;
    text_x0 = -1, text_y = icon_h + kPad;
  }
  if (w > 0xFFFF || h > 0xFFFF) return {};
  Image canvas(imaging::Library()->imageCreateTrueColor(w, h));
  if (!canvas) return {};
  imaging::Library()->imageAlphaBlending(canvas.get(), 0);
  imaging::Library()->imageFilledRectangle(canvas.get(), 0, 0, w - 1, h - 1, gdTrueColorAlpha(255, 255, 255, gdAlphaTransparent));
  imaging::Library()->imageAlphaBlending(canvas.get(), 1);
  if (d.icon != nullptr)
    imaging::Library()->imageCopy(canvas.get(), d.icon, icon_x, icon_y, 0, 0, icon_w, icon_h);
  else
    DrawOwnIcon(canvas.get(), icon_x, icon_y, d.extension);
  const int colour = gdTrueColor(d.colour_r, d.colour_g, d.colour_b);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const int x = text_x0 >= 0 ? text_x0 : (w - widths[i]) / 2;
    d.pen->Draw(canvas.get(), x, text_y + static_cast<int>(i) * d.pen->line_height(), lines[i], colour);
  }
  *width = static_cast<WORD>(w);
  *height = static_cast<WORD>(h);
  return EncodeGif(canvas.get());
}

}  // namespace

STATUS AnnotateGifToBuffer(const char* icon, const char* caption, BYTE* out, DWORD* length,
                           int layout, int point_size, const char* extension, const char* colour,
                           const char* font, WORD* width, WORD* height) {
  if (width != nullptr) *width = 0;
  if (height != nullptr) *height = 0;
  if (out == nullptr || length == nullptr) return ERR_QV_BAD_ARGUMENT;
  const DWORD capacity = *length;
  *length = 0;
  if (imaging::Library() == nullptr) return ERR_QV_NOT_IMPLEMENTED;

  static std::once_flag fonts_ready;
  std::call_once(fonts_ready, [] { imaging::Library()->fontCacheSetup(); });
  Image custom = CustomIcon(icon);
  const int points = point_size <= 0 ? kDefaultPoints : std::clamp(point_size, kMinPoints, kMaxPoints);
  Pen pen(FontFile(font), points);
  Drawing d{custom.get(), extension, caption == nullptr ? "" : caption, layout == 0, &pen, 0, 0, 0};
  ParseColour(colour, &d.colour_r, &d.colour_g, &d.colour_b);

  for (int lines : {kMaxLines, 1}) {
    WORD w = 0, h = 0;
    const std::vector<BYTE> gif = Draw(d, lines, &w, &h);
    if (gif.empty()) return ERR_QV_NO_MEMORY;
    if (gif.size() > capacity) continue;
    std::memcpy(out, gif.data(), gif.size());
    *length = static_cast<DWORD>(gif.size());
    if (width != nullptr) *width = w;
    if (height != nullptr) *height = h;
    return NOERROR;
  }
  return ERR_QV_BUFFER_TOO_SMALL;
}

namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

// %XX escapes decoded; false for a broken escape.
bool PercentDecoded(const std::string& in, std::string* out) {
  out->clear();
  for (std::size_t i = 0; i < in.size(); ++i) {
    if (in[i] != '%') {
      *out += in[i];
      continue;
    }
    if (i + 2 >= in.size()) return false;
    const int hi = HexValue(in[i + 1]), lo = HexValue(in[i + 2]);
    if (hi < 0 || lo < 0) return false;
    *out += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  return true;
}

bool StartsWithNoCase(const std::string& text, const std::string& prefix) {
  return text.size() >= prefix.size() && strncasecmp(text.c_str(), prefix.c_str(), prefix.size()) == 0;
}

// The relative path after a mapped prefix, refused when it would climb out
// of the mapped directory.
bool SafeRelative(const std::string& rest) {
  if (rest.empty() || rest[0] == '/' || rest.find('\0') != std::string::npos) return false;
  std::size_t at = 0;
  for (;;) {
    const std::size_t slash = rest.find_first_of("/\\", at);
    const std::string part = rest.substr(at, slash == std::string::npos ? std::string::npos : slash - at);
    if (part == "..") return false;
    if (slash == std::string::npos) return true;
    at = slash + 1;
  }
}

// The local file of a URL: a path, a "file:" URL, or a URL under a prefix
// that a NOTES.INI setting QVImageURLMap1 ... QVImageURLMap20 ("prefix
// directory") maps to a directory. Empty when there is none.
std::string LocalFile(const std::string& url) {
  std::string bare = url;
  for (std::size_t i = 1; i <= 20; ++i) {
    const std::string map = EnvGetString(("QVImageURLMap" + std::to_string(i)).c_str());
    const std::size_t blank = map.find(' ');
    if (blank == std::string::npos || blank == 0) continue;
    const std::string prefix = map.substr(0, blank), dir = map.substr(blank + 1);
    if (!StartsWithNoCase(bare, prefix)) continue;
    std::string rest = bare.substr(prefix.size());
    rest = rest.substr(0, rest.find_first_of("?#"));
    std::string decoded;
    if (!PercentDecoded(rest, &decoded) || !SafeRelative(decoded)) return {};
    return dir + "/" + decoded;
  }
  if (StartsWithNoCase(bare, "file:")) {
    std::string rest = bare.substr(5);
    rest = rest.substr(0, rest.find_first_of("?#"));
    if (rest.rfind("//", 0) == 0) {
      // file://host/path: only the local host.
      const std::size_t slash = rest.find('/', 2);
      const std::string host = rest.substr(2, slash == std::string::npos ? std::string::npos : slash - 2);
      if (!host.empty() && strcasecmp(host.c_str(), "localhost") != 0) return {};
      rest = slash == std::string::npos ? std::string() : rest.substr(slash);
    }
    std::string decoded;
    if (!PercentDecoded(rest, &decoded)) return {};
    return decoded;
  }
  // Any other scheme ("http:", "https:", "ftp:" ...) names no local file.
  const std::size_t colon = bare.find(':');
  if (colon != std::string::npos && colon > 1 &&
      bare.find_first_of("/\\") > colon)
    return {};
  return bare;
}

}  // namespace

STATUS GetImageSizeFromURL(const char* url, WORD* width, WORD* height) {
  if (width != nullptr) *width = 0;
  if (height != nullptr) *height = 0;
  if (url == nullptr || *url == '\0') return ERR_QV_BAD_ARGUMENT;
  const std::string path = LocalFile(url);
  if (path.empty()) return ERR_QV_SERVER_NOT_REACHABLE;
  std::vector<BYTE> bytes;
  STATUS s = image::ReadFile(path, &bytes);
  if (s != NOERROR) return s;
  Image im(image::Decode(bytes.data(), bytes.size()));
  if (!im) return ERR_QV_CORRUPT;
  if (width != nullptr) *width = static_cast<WORD>(std::min(gdImageSX(im.get()), 0xFFFF));
  if (height != nullptr) *height = static_cast<WORD>(std::min(gdImageSY(im.get()), 0xFFFF));
  return NOERROR;
}

}  // namespace qv
