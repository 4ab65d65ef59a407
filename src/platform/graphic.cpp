// Graphic conversion of stored bitmap pictures into GIF. The records come in
// stored order (header, segments, then the colour and pattern tables), so a
// conversion keeps them until GraphicWrite, which decodes every compressed
// scan line into rows of palette indexes, lends the rows to a libgd palette
// image and lets libgd write the GIF.
//
// Scan-line runs: the two high bits of a run's first byte choose its form:
// 11 a 6-bit count and one pel repeated, 10 a 14-bit count (high part in
// the first byte) and one pel repeated, 01 a 14-bit count and a pattern
// index (the 8-pixel pattern repeated), 00 a 6-bit count of raw pels. A pel
// is one byte for 8-bit pixels and for monochrome (8 pixels a byte, the
// high bit first) and one little-endian 5-5-5 word for 16-bit pixels.
#include "platform/graphic.h"

#include <gd.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>
#include <memory_resource>
#include <mutex>
#include <new>
#include <unordered_map>
#include <vector>

#include "platform/handles.h"
#include "platform/imaging.h"
#include "platform/status.h"

namespace qv {
namespace {

constexpr HandleKind kHandleGraphic = 57;

// Stored signatures of the records a conversion takes.
constexpr WORD kHeaderSig = 0x0095;
constexpr WORD kSegmentSig = 0x0096;
constexpr WORD kColourTableSig = 0x0097;
constexpr WORD kPatternTableSig = 0x0098;
constexpr WORD kTransparencySig = 0x00C5;

// Stored layouts (offsets from the record's first byte; long headers are a
// signature word and a 32-bit length).
constexpr DWORD kLongHeader = 6;
constexpr DWORD kHeaderSize = 38;          // flags at 14, width at 22 ... patterns at 36
constexpr DWORD kSegmentFixed = 18;        // scan lines at 14, data size at 16, data at 18
constexpr DWORD kTransparencyFixed = 10;   // count at 8, colours at 10
constexpr DWORD kRgbSize = 3;
constexpr DWORD kPatternEntrySize = 24;
constexpr DWORD kPatternPixels = 8;
constexpr WORD kFlagRequiresPalette = 0x0001;
constexpr WORD kMaxColours = 256;
constexpr WORD kMaxPatterns = 64;

// The classic 16-colour display palette: what the pixels of an 8-bit bitmap
// without a colour table index.
constexpr BYTE kStandardColours[16][3] = {
    {0, 0, 0},     {128, 0, 0},   {0, 128, 0},   {128, 128, 0}, {0, 0, 128},   {128, 0, 128},
    {0, 128, 128}, {192, 192, 192}, {128, 128, 128}, {255, 0, 0}, {0, 255, 0}, {255, 255, 0},
    {0, 0, 255},   {255, 0, 255}, {0, 255, 255}, {255, 255, 255}};
// Monochrome: a clear bit is black, a set bit white.
constexpr BYTE kMonochrome[2][3] = {{0, 0, 0}, {255, 255, 255}};

WORD Word(const BYTE* p) { return static_cast<WORD>(p[0] | (p[1] << 8)); }
DWORD Dword(const BYTE* p) {
  return static_cast<DWORD>(p[0]) | (static_cast<DWORD>(p[1]) << 8) |
         (static_cast<DWORD>(p[2]) << 16) | (static_cast<DWORD>(p[3]) << 24);
}

struct Header {
  WORD flags = 0;
  WORD width = 0;
  WORD height = 0;
  WORD bits = 0;  // bits per pixel: 1, 8 or 16
  WORD segments = 0;
  WORD colours = 0;
  WORD patterns = 0;
};

// A segment's compressed scan lines: where they lie in the conversion's
// segment data.
struct Segment {
  WORD lines = 0;
  std::size_t at = 0;
  std::size_t size = 0;
};

struct Conversion {
  Header header;
  std::vector<Segment> segments;
  std::vector<BYTE> segment_data;  // every segment's scan lines, in one buffer
  std::vector<BYTE> colours;   // RGB triples as stored
  std::vector<BYTE> patterns;  // 24-byte entries as stored
  std::vector<BYTE> transparent;  // the first transparent colour (RGB), or empty
  bool have_colours = false;
  bool have_patterns = false;
  bool have_transparency = false;
};

// The room of a conversion's segment data: the thread keeps the buffer of
// the last conversion it lets go (up to this many bytes), and the next
// conversion made on the thread starts with it, so that bitmaps converted
// one after another no longer grow a new buffer record by record (each
// growth of a large buffer a fresh mapping of the heap, its pages faulted
// in and the data so far copied).
constexpr std::size_t kKeptSegmentBytes = std::size_t{4} << 20;

std::vector<BYTE>& SpareSegmentRoom() {
  thread_local std::vector<BYTE> room;
  return room;
}

void ReleaseConversion(void* object) {
  auto* c = static_cast<Conversion*>(object);
  std::vector<BYTE>& spare = SpareSegmentRoom();
  const std::size_t room = c->segment_data.capacity();
  if (room <= kKeptSegmentBytes && room > spare.capacity()) {
    c->segment_data.clear();
    spare.swap(c->segment_data);
  }
  delete c;
}

void RegisterKind() {
  static std::once_flag once;
  std::call_once(once, [] { HandleRegisterKind(kHandleGraphic, ReleaseConversion); });
}

STATUS ReadHeader(const BYTE* r, DWORD length, Header* h) {
  if (length < kHeaderSize) return ERR_QV_BITMAP_RECORD;
  h->flags = Word(r + 14);
  h->width = Word(r + 22);
  h->height = Word(r + 24);
  h->bits = Word(r + 26);
  const WORD samples = Word(r + 28);
  const WORD sample_bits = Word(r + 30);
  h->segments = Word(r + 32);
  h->colours = Word(r + 34);
  h->patterns = Word(r + 36);
  const bool layout = (h->bits == 1 && samples == 1 && sample_bits == 1) ||
                      (h->bits == 8 && samples == 1 && sample_bits == 8) ||
                      (h->bits == 16 && samples == 3 && sample_bits == 5);
  if (!layout || h->width == 0 || h->height == 0 || h->segments == 0 ||
      static_cast<unsigned long>(h->width) * h->height > kGraphicMaxPixels ||
      h->colours > kMaxColours || h->patterns > kMaxPatterns) {
    return ERR_QV_BITMAP_HEADER;
  }
  return NOERROR;
}

// The record's own length, checked against what the caller holds and the
// fixed part of its kind.
STATUS RecordLength(const BYTE* r, DWORD held, DWORD fixed, DWORD* length) {
  if (held < kLongHeader) return ERR_QV_BITMAP_RECORD;
  *length = Dword(r + 2);
  if (*length < fixed || *length > held) return ERR_QV_BITMAP_RECORD;
  return NOERROR;
}

STATUS AddTableOrSegment(Conversion* c, const BYTE* r, DWORD held) {
  DWORD length = 0;
  const WORD sig = Word(r);
  switch (sig) {
    case kSegmentSig: {
      STATUS st = RecordLength(r, held, kSegmentFixed, &length);
      if (st != NOERROR) return st;
      const WORD data = Word(r + 16);
      if (kSegmentFixed + data > length) return ERR_QV_BITMAP_RECORD;
      Segment s;
      s.lines = Word(r + 14);
      s.at = c->segment_data.size();
      s.size = data;
      c->segment_data.insert(c->segment_data.end(), r + kSegmentFixed, r + kSegmentFixed + data);
      c->segments.push_back(s);
      return NOERROR;
    }
    case kColourTableSig: {
      if (c->have_colours) return ERR_QV_BAD_ARGUMENT;
      STATUS st = RecordLength(r, held, kLongHeader, &length);
      if (st != NOERROR) return st;
      // Only the entries the pixels use need be stored; never more than the
      // header counts.
      DWORD entries = (length - kLongHeader) / kRgbSize;
      if (entries > c->header.colours) entries = c->header.colours;
      c->colours.assign(r + kLongHeader, r + kLongHeader + entries * kRgbSize);
      c->have_colours = true;
      return NOERROR;
    }
    case kPatternTableSig: {
      if (c->have_patterns) return ERR_QV_BAD_ARGUMENT;
      STATUS st = RecordLength(r, held, kLongHeader, &length);
      if (st != NOERROR) return st;
      DWORD entries = (length - kLongHeader) / kPatternEntrySize;
      if (entries > c->header.patterns) entries = c->header.patterns;
      c->patterns.assign(r + kLongHeader, r + kLongHeader + entries * kPatternEntrySize);
      c->have_patterns = true;
      return NOERROR;
    }
    case kTransparencySig: {
      if (c->have_transparency) return ERR_QV_BAD_ARGUMENT;
      STATUS st = RecordLength(r, held, kTransparencyFixed, &length);
      if (st != NOERROR) return st;
      const WORD count = Word(r + 8);
      if (kTransparencyFixed + static_cast<DWORD>(count) * kRgbSize > length) {
        return ERR_QV_BITMAP_RECORD;
      }
      c->have_transparency = true;
      if (count == 0) return NOERROR;
      c->transparent.assign(r + kTransparencyFixed, r + kTransparencyFixed + kRgbSize);
      return count > 1 ? kGraphicTransparencyPartial : NOERROR;
    }
    default:
      return ERR_QV_BAD_ARGUMENT;
  }
}

// ---------------------------------------------------------------------------
// Decoding.

struct ImageDeleter {
  void operator()(gdImagePtr im) const {
    if (im != nullptr) imaging::Library()->imageDestroy(im);
  }
};
using Image = std::unique_ptr<gdImage, ImageDeleter>;

// Pixels as decoded: palette indexes (1 and 8 bits; monochrome bits are
// spread to one index each) or packed RGB values (16 bits), and the scan
// line being decoded; the GIF libgd writes of them; the room the colour
// map of 16-bit pixels takes its entries from; and the palette image whose
// rows are lent the indexes for the GIF's writing, with its row pointers.
struct Pixels {
  WORD width = 0;
  WORD height = 0;
  bool rgb = false;
  std::vector<BYTE> index;
  std::vector<DWORD> colour;  // 0xRRGGBB
  std::vector<BYTE> line;
  std::vector<BYTE> gif;
  DWORD whole = 0;  // rows decoded whole; those below are not drawn
  // Pools up to the largest block the map of 257 colours asks (its bucket
  // array included), so that none goes past the pools.
  std::pmr::unsynchronized_pool_resource palette_room{std::pmr::pool_options{0, 16384}};
  Image lent;
  std::vector<unsigned char*> rows;
};

// The pixel buffers are the thread's, kept from one picture to the next and
// grown as a picture needs: writing pictures one after another allocates
// none once they are as large as the largest so far. Buffers grown past
// this many bytes are given back after their picture, so that one huge
// bitmap does not stay in memory.
constexpr std::size_t kKeptPixelBytes = std::size_t{4} << 20;

Pixels& ThreadPixels() {
  thread_local Pixels pixels;
  return pixels;
}

template <typename T>
void GiveBackLarge(std::vector<T>& buffer) {
  if (buffer.capacity() * sizeof(T) > kKeptPixelBytes) std::vector<T>().swap(buffer);
}

// Ends the use of the thread's buffers by one picture.
struct PixelsInUse {
  Pixels& pixels = ThreadPixels();
  ~PixelsInUse() {
    GiveBackLarge(pixels.index);
    GiveBackLarge(pixels.colour);
    GiveBackLarge(pixels.line);
    GiveBackLarge(pixels.gif);
    GiveBackLarge(pixels.rows);
  }
};

// libgd's output of a GIF into a byte buffer the caller keeps (in place of
// a buffer libgd would grow and hand over for each picture). A write that
// finds no memory marks the output failed and drops the rest.
class GifOutput {
 public:
  explicit GifOutput(std::vector<BYTE>* out) : out_(out) {
    out_->clear();
    ctx_.putC = PutC;
    ctx_.putBuf = PutBuf;
    ctx_.data = this;
  }
  gdIOCtx* Context() { return &ctx_; }
  bool Failed() const { return failed_; }

 private:
  static GifOutput* Of(gdIOCtx* ctx) { return static_cast<GifOutput*>(ctx->data); }
  static void PutC(gdIOCtx* ctx, int c) {
    const BYTE byte = static_cast<BYTE>(c);
    Of(ctx)->Append(&byte, 1);
  }
  static int PutBuf(gdIOCtx* ctx, const void* data, int size) {
    if (size <= 0) return 0;
    return Of(ctx)->Append(static_cast<const BYTE*>(data), static_cast<std::size_t>(size)) ? size
                                                                                            : 0;
  }
  bool Append(const BYTE* data, std::size_t size) {
    if (failed_) return false;
    try {
      out_->insert(out_->end(), data, data + size);
    } catch (const std::bad_alloc&) {
      failed_ = true;
    }
    return !failed_;
  }

  gdIOCtx ctx_{};
  std::vector<BYTE>* out_;
  bool failed_ = false;
};

DWORD Rgb(BYTE r, BYTE g, BYTE b) { return (DWORD{r} << 16) | (DWORD{g} << 8) | b; }

// The value of a pixel no stored data reaches: outside every 0xRRGGBB
// colour, drawn as the GIF's transparent colour (its RGB is black).
constexpr DWORD kUndrawn = 0x01000000;

// A 5-5-5 word as 8-bit channels (each level times 255 / 31).
DWORD Rgb555(WORD w) {
  auto scale = [](unsigned v) { return static_cast<BYTE>((v * 255 + 15) / 31); };
  return Rgb(scale((w >> 10) & 31), scale((w >> 5) & 31), scale(w & 31));
}

// Each monochrome byte as its eight pixels' indexes, the high bit first.
struct SpreadBits {
  BYTE of[256][8];
  constexpr SpreadBits() : of() {
    for (int v = 0; v < 256; ++v) {
      for (int bit = 0; bit < 8; ++bit) of[v][bit] = static_cast<BYTE>((v >> (7 - bit)) & 1);
    }
  }
};
constexpr SpreadBits kSpreadBits;

// Bytes a line or row buffer holds past its last pel. A run is laid down
// in 16-byte stores (a short run as one store, a pattern as whole chunks),
// which may reach up to 15 bytes past the run's end: into pels the next
// runs of the line or the next line write, or into this room.
constexpr std::size_t kRunSlack = 16;
constexpr std::size_t kChunk = 16;

// Stores n bytes of v at at, where at + n + kRunSlack bytes are writable.
inline void FillRun(BYTE* at, BYTE v, std::size_t n) {
  if (n <= kChunk) {
    std::memset(at, v, kChunk);
  } else {
    std::memset(at, v, n);
  }
}

// Stores n bytes of the chunk repeated from at (chunk-sized stores; at + n
// + kRunSlack bytes are writable).
inline void RepeatChunk(BYTE* at, const BYTE (&chunk)[kChunk], std::size_t n) {
  for (std::size_t done = 0; done < n; done += kChunk) std::memcpy(at + done, chunk, kChunk);
}

class LineDecoder {
 public:
  LineDecoder(const Conversion& c, Pixels* out) : c_(c), out_(out), line_(out->line) {
    pel_ = c.header.bits == 16 ? 2 : 1;
    // Pels of one scan line: bytes of 8 monochrome pixels, else pixels.
    pels_ = c.header.bits == 1 ? (c.header.width + 7) / 8 : c.header.width;
    // 8-bit pels are the rows' indexes: they are decoded straight into the
    // rows. Monochrome bytes and 16-bit words are decoded into the line,
    // then spread or mapped into the row.
    direct_ = c.header.bits == 8;
    if (!direct_) line_.resize(static_cast<std::size_t>(pels_) * pel_ + kRunSlack);
    data_end_ = c.segment_data.data() + c.segment_data.size();
  }

  // Decodes the scan lines of one segment into the rows from *row on, no
  // further than the height. The first damage found ends the decoding: its
  // status, with *row the count of rows decoded whole. Bytes left behind
  // the segment's last line set *over (damage, but its lines are whole).
  // The rows (8-bit pixels) hold kRunSlack bytes past the last.
  STATUS DecodeSegment(const Segment& s, DWORD* row, bool* over) {
    switch (c_.header.bits) {
      case 1:
        return Lines<1, false>(s, row, over);
      case 16:
        return Lines<16, false>(s, row, over);
      default:
        return check_ ? Lines<8, true>(s, row, over) : Lines<8, false>(s, row, over);
    }
  }

  // The colour table the indexes of 1- and 8-bit pixels select (entries).
  // Indexes of 8-bit pixels are checked against it unless it has an entry
  // for every byte.
  void SetEntries(DWORD entries) {
    entries_ = entries;
    check_ = direct_ && entries < 256;
  }

 private:
  // The decoding of one segment's lines for one pixel size (and whether
  // 8-bit indexes are checked), chosen once per segment.
  template <int kBits, bool kCheck>
  STATUS Lines(const Segment& s, DWORD* row, bool* over) {
    const BYTE* p = c_.segment_data.data() + s.at;
    const BYTE* end = p + s.size;
    for (WORD n = 0; n < s.lines; ++n) {
      if (*row >= out_->height) return ERR_QV_BITMAP_LINE_COUNT;
      BYTE* line = kBits == 8 ? out_->index.data() + static_cast<std::size_t>(*row) * out_->width
                              : line_.data();
      BYTE top = 0;
      STATUS st = Line<kBits, kCheck>(line, &p, end, &top);
      if (st == NOERROR) st = Store(*row, top);
      if (st != NOERROR) return st;
      ++*row;
    }
    if (p != end) *over = true;
    return NOERROR;
  }

  // One scan line into line (pels_ pels and kRunSlack bytes). A run written
  // longer than what is left of its line is cut at the line's end (its
  // other pixels dropped); the next run begins the next line. Data that
  // ends inside a line is damage. *top: the highest 8-bit index the line
  // holds, when indexes are checked.
  template <int kBits, bool kCheck>
  STATUS Line(BYTE* line, const BYTE** cursor, const BYTE* end, BYTE* top) {
    constexpr DWORD kPel = kBits == 16 ? 2 : 1;
    const BYTE* p = *cursor;
    DWORD filled = 0;  // pels
    BYTE high = 0;
    while (filled < pels_) {
      if (p >= end) return ERR_QV_BITMAP_SHORT_LINE;
      const BYTE flag = *p++;
      DWORD count = flag & 0x3F;
      const unsigned form = flag >> 6;
      if (form == 1 || form == 2) {
        if (p >= end) return ERR_QV_BITMAP_RUN;
        count = (count << 8) | *p++;
      }
      BYTE* at = line + static_cast<std::size_t>(filled) * kPel;
      const DWORD room = pels_ - filled;
      switch (form) {
        case 3:
        case 2: {  // one pel repeated
          if (static_cast<DWORD>(end - p) < kPel) return ERR_QV_BITMAP_RUN;
          const DWORD kept = count < room ? count : room;
          if constexpr (kPel == 1) {
            FillRun(at, *p, kept);
            if (kCheck && kept != 0) high = std::max(high, *p);
          } else {
            BYTE chunk[kChunk];
            for (std::size_t i = 0; i < kChunk; i += 2) std::memcpy(chunk + i, p, 2);
            RepeatChunk(at, chunk, static_cast<std::size_t>(kept) * kPel);
          }
          p += kPel;
          filled += kept;
          break;
        }
        case 1: {  // a pattern repeated
          if (p >= end) return ERR_QV_BITMAP_RUN;
          const BYTE which = *p++;
          if (static_cast<DWORD>(which) * kPatternEntrySize + kPatternEntrySize >
              c_.patterns.size()) {
            return ERR_QV_BITMAP_INDEX;
          }
          const BYTE* entry = c_.patterns.data() + static_cast<std::size_t>(which) * kPatternEntrySize;
          // One pattern covers 8 pixels: 8 pels of 8-bit pixels, one byte of
          // monochrome ones, 8 pixels of 16-bit ones (stored as RGB bytes).
          // The last pattern may be cut by the line's end. The chunk holds
          // whole patterns (two of 8-bit pels, one of 16-bit, sixteen bytes
          // of monochrome), laid down chunk by chunk.
          const DWORD per = kBits == 1 ? 1 : kPatternPixels;
          const DWORD wanted = count * per;
          const DWORD kept = wanted < room ? wanted : room;
          BYTE chunk[kChunk];
          if constexpr (kBits == 16) {
            for (DWORD in = 0; in < kPatternPixels; ++in) {
              const BYTE* rgb = entry + in * kRgbSize;
              const WORD w = static_cast<WORD>(((rgb[0] >> 3) << 10) | ((rgb[1] >> 3) << 5) |
                                               (rgb[2] >> 3));
              chunk[2 * in] = static_cast<BYTE>(w);
              chunk[2 * in + 1] = static_cast<BYTE>(w >> 8);
            }
          } else if constexpr (kBits == 1) {
            std::memset(chunk, entry[0], kChunk);
          } else {
            std::memcpy(chunk, entry, kPatternPixels);
            std::memcpy(chunk + kPatternPixels, entry, kPatternPixels);
            if constexpr (kCheck) {
              const DWORD shown = kept < kPatternPixels ? kept : kPatternPixels;
              for (DWORD i = 0; i < shown; ++i) high = std::max(high, entry[i]);
            }
          }
          RepeatChunk(at, chunk, static_cast<std::size_t>(kept) * kPel);
          filled += kept;
          break;
        }
        default: {  // raw pels: all of them are stored, those that fit are kept
          const std::size_t bytes = static_cast<std::size_t>(count) * kPel;
          if (static_cast<std::size_t>(end - p) < bytes) return ERR_QV_BITMAP_RUN;
          const DWORD kept = count < room ? count : room;
          const std::size_t n = static_cast<std::size_t>(kept) * kPel;
          // A short run is copied as one chunk when the segment data holds
          // a chunk from its start (bytes past the run are past the line's
          // pels or written by the next runs).
          if (n <= kChunk && static_cast<std::size_t>(data_end_ - p) >= kChunk) {
            std::memcpy(at, p, kChunk);
          } else {
            std::memcpy(at, p, n);
          }
          if constexpr (kCheck) {
            for (std::size_t i = 0; i < n; ++i) high = std::max(high, p[i]);
          }
          p += bytes;
          filled += kept;
          break;
        }
      }
    }
    *cursor = p;
    *top = high;
    return NOERROR;
  }

  // Makes the decoded line the row: 8-bit indexes are already in it (a
  // colour index outside the table is damage: the row is not kept whole);
  // monochrome bits are spread to indexes, 16-bit words mapped to colours.
  STATUS Store(DWORD row, BYTE top) {
    const std::size_t base = static_cast<std::size_t>(row) * out_->width;
    const WORD width = out_->width;
    if (c_.header.bits == 16) {
      for (WORD x = 0; x < width; ++x) {
        out_->colour[base + x] = Rgb555(static_cast<WORD>(line_[2 * x] | (line_[2 * x + 1] << 8)));
      }
    } else if (c_.header.bits == 1) {
      BYTE* dest = out_->index.data() + base;
      const WORD bytes = width / 8;
      for (WORD b = 0; b < bytes; ++b) std::memcpy(dest + 8 * b, kSpreadBits.of[line_[b]], 8);
      for (WORD x = static_cast<WORD>(8 * bytes); x < width; ++x) {
        dest[x] = (line_[x / 8] >> (7 - x % 8)) & 1;
      }
    } else if (check_ && top >= entries_) {
      return ERR_QV_BITMAP_INDEX;
    }
    return NOERROR;
  }

  const Conversion& c_;
  Pixels* out_;
  DWORD pel_ = 1;
  DWORD pels_ = 0;
  DWORD entries_ = 0;
  bool direct_ = false;
  bool check_ = false;
  const BYTE* data_end_ = nullptr;
  std::vector<BYTE>& line_;
};

// The palette the indexes of a 1- or 8-bit bitmap select: RGB triples. A
// bitmap that requires a palette and has none has no entries (each of its
// indexes is outside the table).
void PaletteOf(const Conversion& c, const BYTE** table, DWORD* entries) {
  if (c.header.bits == 1) {
    *table = &kMonochrome[0][0];
    *entries = 2;
  } else if (c.have_colours) {
    *table = c.colours.data();
    *entries = static_cast<DWORD>(c.colours.size() / kRgbSize);
  } else if (c.header.flags & kFlagRequiresPalette) {
    *table = nullptr;
    *entries = 0;
  } else {
    *table = &kStandardColours[0][0];
    *entries = 16;
  }
}

// libgd's palette image a GIF is written from, with the picture's index
// rows lent to it. The thread keeps one 1 x 1 image; for one write it takes
// the picture's size and clip, an empty palette and row pointers into the
// decoded indexes, and it has its own row and size back afterwards. A new
// libgd image of the picture's size would allocate and zero each of its
// rows on its own, and the indexes would be copied into them pixel by
// pixel: per row and per pixel work that the GIF does not need. Null when
// libgd could not make the kept image.
class LentImage {
 public:
  // first: px.height rows of px.width indexes, one after another.
  LentImage(Pixels& px, BYTE* first) {
    const imaging::Functions* gd = imaging::Library();
    if (!px.lent) px.lent.reset(gd->imageCreate(1, 1));
    im_ = px.lent.get();
    if (im_ == nullptr) return;
    px.rows.resize(px.height);
    for (WORD y = 0; y < px.height; ++y) px.rows[y] = first + static_cast<std::size_t>(y) * px.width;
    own_ = im_->pixels;
    im_->pixels = px.rows.data();
    im_->sx = px.width;
    im_->sy = px.height;
    gd->imageSetClip(im_, 0, 0, px.width - 1, px.height - 1);
    // The palette as a new image has it: no colour allocated, every entry
    // black (the GIF's colour map is written to its power of two, unused
    // entries included), none transparent.
    im_->colorsTotal = 0;
    im_->transparent = -1;
    std::fill(std::begin(im_->red), std::end(im_->red), 0);
    std::fill(std::begin(im_->green), std::end(im_->green), 0);
    std::fill(std::begin(im_->blue), std::end(im_->blue), 0);
    std::fill(std::begin(im_->alpha), std::end(im_->alpha), gdAlphaOpaque);
    std::fill(std::begin(im_->open), std::end(im_->open), 1);
  }
  ~LentImage() {
    if (im_ == nullptr) return;
    im_->pixels = own_;
    im_->sx = 1;
    im_->sy = 1;
    imaging::Library()->imageSetClip(im_, 0, 0, 0, 0);
  }
  LentImage(const LentImage&) = delete;
  LentImage& operator=(const LentImage&) = delete;
  gdImagePtr get() const { return im_; }

  // Gives the palette its next entry (entries are set 0, 1, 2, ... in
  // turn): what libgd's allocation of the colour leaves in the image (the
  // entry taken, opaque), without its search of the palette for a free
  // entry on every call.
  void Colour(int entry, int red, int green, int blue) {
    im_->red[entry] = red;
    im_->green[entry] = green;
    im_->blue[entry] = blue;
    im_->alpha[entry] = gdAlphaOpaque;
    im_->open[entry] = 0;
    im_->colorsTotal = entry + 1;
  }

 private:
  gdImagePtr im_ = nullptr;
  unsigned char** own_ = nullptr;
};

// libgd writes the palette image as a GIF into the conversion's buffer.
// Only a true-colour image has a step of its own that can fail; a palette
// image is written whole, or the output runs out of memory.
STATUS WriteGif(gdImagePtr im, std::vector<BYTE>* out) {
  GifOutput gif(out);
  imaging::Library()->imageGifCtx(im, gif.Context());
  if (gif.Failed() || out->empty() || out->size() > static_cast<std::size_t>(INT_MAX))
    return ERR_QV_NO_MEMORY;
  return NOERROR;
}

// The indexes as a GIF of the palette's colours; pixels whose colour is the
// transparent one all use the first entry of that colour, which becomes
// the GIF's transparent colour.
STATUS IndexedGif(Pixels& px, const BYTE* table, DWORD entries,
                  const std::vector<BYTE>& transparent) {
  int first = -1;
  BYTE remap[kMaxColours];
  for (DWORD i = 0; i < kMaxColours; ++i) remap[i] = static_cast<BYTE>(i);
  bool moved = false;
  if (!transparent.empty()) {
    for (DWORD i = 0; i < entries; ++i) {
      if (std::memcmp(table + 3 * i, transparent.data(), kRgbSize) != 0) continue;
      if (first < 0) first = static_cast<int>(i);
      remap[i] = static_cast<BYTE>(first);
      moved = moved || static_cast<int>(i) != first;
    }
  }
  const std::size_t n = static_cast<std::size_t>(px.width) * px.height;
  if (moved) {
    for (std::size_t i = 0; i < n; ++i) px.index[i] = remap[px.index[i]];
  }
  LentImage im(px, px.index.data());
  if (im.get() == nullptr) return ERR_QV_NO_MEMORY;
  for (DWORD i = 0; i < entries; ++i) {
    im.Colour(static_cast<int>(i), table[3 * i], table[3 * i + 1], table[3 * i + 2]);
  }
  if (first >= 0) imaging::Library()->imageColorTransparent(im.get(), first);
  return WriteGif(im.get(), &px.gif);
}

// RGB pixels as a GIF: exact when they hold at most 256 colours, else
// reduced by libgd (255 colours, the transparent colour kept apart).
// The colour map is made for each picture as a new map (its order gives
// the palette's, so it grows as a new map grows) from room the thread
// keeps; a pixel of the colour before it takes that colour's entry without
// a look-up.
// Pixels of kUndrawn (rows a damaged bitmap's data does not reach) are
// transparent too.
STATUS RgbGif(Pixels& px, const std::vector<BYTE>& transparent) {
  const bool has_clear = !transparent.empty() || px.whole < px.height;
  const DWORD clear =
      !transparent.empty() ? Rgb(transparent[0], transparent[1], transparent[2]) : kUndrawn;
  if (px.whole < px.height) {
    std::fill(px.colour.begin() + static_cast<std::ptrdiff_t>(px.whole) * px.width,
              px.colour.end(), clear);
  }
  std::pmr::unordered_map<DWORD, int> palette(&px.palette_room);
  bool exact = true;
  bool any = false;
  DWORD last = 0;
  for (DWORD v : px.colour) {
    if (any && v == last) continue;
    any = true;
    last = v;
    if (palette.emplace(v, 0).second && palette.size() > kMaxColours) {
      exact = false;
      break;
    }
  }
  if (exact) {
    // The entries' indexes in the palette's order, then the pixels' indexes
    // into the index buffer (which RGB pixels leave unused) as the rows the
    // image is lent.
    int next = 0;
    for (auto& [v, index] : palette) index = next++;
    const std::size_t n = px.colour.size();
    px.index.resize(n);
    int index = 0;
    any = false;
    for (std::size_t i = 0; i < n; ++i) {
      const DWORD v = px.colour[i];
      if (!any || v != last) {
        any = true;
        last = v;
        index = palette.find(v)->second;
      }
      px.index[i] = static_cast<BYTE>(index);
    }
    LentImage im(px, px.index.data());
    if (im.get() == nullptr) return ERR_QV_NO_MEMORY;
    for (const auto& [v, entry] : palette) {
      im.Colour(entry, (v >> 16) & 0xFF, (v >> 8) & 0xFF, v & 0xFF);
      if (has_clear && v == clear) imaging::Library()->imageColorTransparent(im.get(), entry);
    }
    return WriteGif(im.get(), &px.gif);
  }
  Image im(imaging::Library()->imageCreateTrueColor(px.width, px.height));
  if (!im) return ERR_QV_NO_MEMORY;
  for (WORD y = 0; y < px.height; ++y) {
    for (WORD x = 0; x < px.width; ++x) {
      const DWORD v = px.colour[static_cast<std::size_t>(y) * px.width + x];
      im->tpixels[y][x] = gdTrueColor((v >> 16) & 0xFF, (v >> 8) & 0xFF, v & 0xFF);
    }
  }
  if (imaging::Library()->imageTrueColorToPalette(im.get(), 0, has_clear ? kMaxColours - 1 : kMaxColours) == 0) {
    return ERR_QV_NO_MEMORY;
  }
  if (has_clear) {
    const int index = imaging::Library()->imageColorAllocate(im.get(), (clear >> 16) & 0xFF, (clear >> 8) & 0xFF,
                                           clear & 0xFF);
    if (index < 0) return ERR_QV_NO_MEMORY;
    imaging::Library()->imageColorTransparent(im.get(), index);
    for (WORD y = 0; y < px.height; ++y) {
      for (WORD x = 0; x < px.width; ++x) {
        if (px.colour[static_cast<std::size_t>(y) * px.width + x] == clear) {
          im->pixels[y][x] = static_cast<unsigned char>(index);
        }
      }
    }
  }
  return WriteGif(im.get(), &px.gif);
}

// Decodes every segment into px. Damaged data ends the decoding at the
// first row it spoils: px->whole rows are decoded whole, and the damage is
// the result (NOERROR for a whole bitmap).
STATUS Decode(const Conversion& c, DWORD entries, Pixels* px) {
  const Header& h = c.header;
  px->width = h.width;
  px->height = h.height;
  px->rgb = h.bits == 16;
  px->whole = 0;
  const std::size_t n = static_cast<std::size_t>(h.width) * h.height;
  if (px->rgb) {
    px->colour.resize(n);
  } else {
    px->index.resize(n + kRunSlack);
  }
  LineDecoder decoder(c, px);
  decoder.SetEntries(entries);
  bool over = false;  // bytes left behind whole lines: the next segment begins afresh
  for (const Segment& s : c.segments) {
    const STATUS st = decoder.DecodeSegment(s, &px->whole, &over);
    if (st != NOERROR) return st;
  }
  if (over) return ERR_QV_BITMAP_SHORT_LINE;
  if (px->whole != h.height || c.segments.size() != h.segments) return ERR_QV_BITMAP_LINE_COUNT;
  return NOERROR;
}

}  // namespace

STATUS GraphicAddRecord(DHANDLE* conversion, const BYTE* record, DWORD length) {
  if (conversion == nullptr || record == nullptr || length < 2) return ERR_QV_BAD_ARGUMENT;
  if (*conversion == NULLHANDLE) {
    if (Word(record) != kHeaderSig) return ERR_QV_BAD_ARGUMENT;
    DWORD own = 0;
    STATUS st = RecordLength(record, length, kHeaderSize, &own);
    if (st != NOERROR) return st;
    auto c = std::make_unique<Conversion>();
    st = ReadHeader(record, own, &c->header);
    if (st != NOERROR) return st;
    c->segment_data.swap(SpareSegmentRoom());
    RegisterKind();
    const DHANDLE h = HandleAlloc(kHandleGraphic, c.get());
    if (h == NULLHANDLE) return ERR_QV_NO_MEMORY;
    c.release();
    *conversion = h;
    return NOERROR;
  }
  auto* c = static_cast<Conversion*>(HandleLookup(*conversion, kHandleGraphic));
  if (c == nullptr) return ERR_QV_INVALID_HANDLE;
  return AddTableOrSegment(c, record, length);
}

STATUS GraphicWrite(DHANDLE conversion, GraphicOutput output, void* context, STATUS* damage) {
  if (damage != nullptr) *damage = NOERROR;
  auto* c = static_cast<Conversion*>(HandleLookup(conversion, kHandleGraphic));
  if (c == nullptr) return ERR_QV_INVALID_HANDLE;
  if (output == nullptr) return ERR_QV_BAD_ARGUMENT;
  if (imaging::Library() == nullptr) return ERR_QV_NOT_IMPLEMENTED;  // logged when loading
  PixelsInUse in_use;
  Pixels& px = in_use.pixels;
  const BYTE* table = nullptr;
  DWORD entries = 0;
  if (c->header.bits != 16) PaletteOf(*c, &table, &entries);
  const STATUS decoded = Decode(*c, entries, &px);
  if (damage != nullptr) *damage = decoded;
  STATUS written = NOERROR;
  if (px.rgb) {
    written = RgbGif(px, c->transparent);
  } else if (px.whole < px.height) {
    // Rows not drawn need a transparent colour of their own: the colours
    // of the rows drawn, as RGB, and the rest undrawn.
    px.colour.resize(static_cast<std::size_t>(px.width) * px.height);
    const std::size_t drawn = static_cast<std::size_t>(px.whole) * px.width;
    for (std::size_t i = 0; i < drawn; ++i) {
      const BYTE* rgb = table + 3 * px.index[i];
      px.colour[i] = Rgb(rgb[0], rgb[1], rgb[2]);
    }
    written = RgbGif(px, c->transparent);
  } else {
    written = IndexedGif(px, table, entries, c->transparent);
  }
  if (written != NOERROR) return written;
  return output(context, px.gif.data(), static_cast<DWORD>(px.gif.size()));
}

STATUS GraphicFree(DHANDLE conversion) {
  if (HandleLookup(conversion, kHandleGraphic) == nullptr) return ERR_QV_INVALID_HANDLE;
  return HandleFree(conversion);
}

}  // namespace qv
