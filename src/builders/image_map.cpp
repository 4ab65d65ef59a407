// Image maps: see image_map.h.
#include "builders/image_map.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "LSXLsiSession.h"
#include "VexilRTChunk.h"
#include "VexilRTItem.h"
#include "builders/links.h"
#include "core/globals.h"
#include "core/optstring.h"
#include "core/status_codes.h"
#include "core/tracked.h"
#include "options/lengths.h"
#include "platform/status.h"
#include "platform/task.h"
#include "records/actioncontext.h"
#include "records/emitter.h"
#include "records/layouts.h"
#include "records/rtnotes.h"
#include "records/signatures.h"

namespace qv {
namespace {

constexpr WORD kMapVersion = 1;     // of the BEGIN and END of maps and areas
constexpr DWORD kRecordArea = 4096;  // the most an attribute, URL or target record takes
constexpr WORD kResourceUrl = 1;
// A box whose size is not given is 20 units wide and high, and this side also replaces an extent
// that is zero, negative or turned inside out by the options.
constexpr std::int32_t kDefaultSide = 20;
constexpr DWORD kBoxBlockSize = 16;  // left, top, right, bottom
constexpr DWORD kPointSize = 8;
constexpr WORD kAreaEventClick = 1;  // the event of an area's formula
constexpr DWORD kCountSize = 2;

// Copied bytewise because fields may stand at offsets that are not aligned for their type: the
// first x of a polygon block, for instance, stands at byte 2.
void Put16(BYTE* r, DWORD at, WORD v) { std::memcpy(r + at, &v, sizeof v); }
void Put32(BYTE* r, DWORD at, std::int32_t v) { std::memcpy(r + at, &v, sizeof v); }

bool Has(const char* text, const char* word) {
  return text != nullptr && FindKeyword(text, word) != nullptr;
}

// Only writes the log line. The caller still has to return the failing status itself; a null
// session just leaves the name in the line empty.
void LogRefusal(LSXLsiSession* session, const char* why) {
  TaskLogMessage("%s: an image map area is not added: %s", kStatusBadArgument,
                 session != nullptr ? session->displayName : "", why);
}

// One number of a text, from *p up to the next comma or the end: optional
// blanks, an optional sign, digits, optional blanks. False when there is
// none there or it lies outside minimum..maximum; *p then stands after the
// comma (or at the end).
bool ReadNumber(const char** p, std::int64_t minimum, std::int64_t maximum, std::int64_t* out) {
  const char* s = *p;
  while (*s == ' ' || *s == '\t') ++s;
  bool negative = false;
  if (*s == '-' || *s == '+') negative = *s++ == '-';
  if (*s < '0' || *s > '9') return false;
  std::int64_t value = 0;
  for (; *s >= '0' && *s <= '9'; ++s) {
    value = value * 10 + (*s - '0');
    if (value > maximum + 1) value = maximum + 1;  // stays out of range, never overflows
  }
  while (*s == ' ' || *s == '\t') ++s;
  // Anything else behind the digits makes the number malformed, so "12 34" and "1.5" are refused
  // rather than read as 12 or 1.
  if (*s != ',' && *s != '\0') return false;
  // The comma is consumed with the number before it, so a trailing one does no harm: "10,20,"
  // leaves the end of the text next and counts as two numbers.
  if (*s == ',') ++s;
  *p = s;
  if (negative) value = -value;
  if (value < minimum || value > maximum) return false;
  *out = value;
  return true;
}

// The numbers of a coordinate text: each a whole number from 0 to 65,535,
// at most limit of them (one more is read to tell the text is longer). -1
// when a number is malformed or out of range, else the count read.
int ReadCoordinates(const char* text, std::int64_t* values, int limit) {
  int count = 0;
  const char* p = text;
  while (*p != '\0') {
    // Tested before the next number is stored, so values never gets more than limit entries. What
    // follows is not parsed: with a limit of 4, "1,2,3,4,x" returns 5 and the first four values
    // are good.
    if (count == limit) return limit + 1;
    if (!ReadNumber(&p, 0, 0xFFFF, &values[count])) return -1;
    ++count;
  }
  return count;
}

// A 32-bit option number ("left=" ...): present and well formed, or absent.
// False for a value that is no whole number of 32 bits.
bool OptionNumber(const char* options, const char* key, bool* present, std::int32_t* out) {
  char value[kOptionValueBufferSize];
  *present = GetOptionValue(options, key, value) != 0;
  // An absent option is no error and leaves *out as it was, so callers set their default
  // beforehand or look at present.
  if (!*present) return true;
  const char* p = value;
  std::int64_t v = 0;
  // ReadNumber stops behind a comma, so the end test is what refuses a list: for "5,6" it reads 5
  // and p stands on the 6.
  if (!ReadNumber(&p, INT32_MIN, INT32_MAX, &v) || *p != '\0') return false;
  *out = static_cast<std::int32_t>(v);
  return true;
}

// Writes a 16-bit point count, then x and y of each point as 32-bit numbers, and returns the bytes
// used. Three points take 2 + 3 * 8 = 26 bytes, the second point's x at byte 10 and its y at byte
// 14. The caller's buffer must have room for the whole block.
DWORD PolygonBlock(const std::int64_t* xy, DWORD points, BYTE* out) {
  Put16(out, 0, static_cast<WORD>(points));
  for (DWORD i = 0; i < points; ++i) {
    Put32(out, kCountSize + kPointSize * i, static_cast<std::int32_t>(xy[2 * i]));
    Put32(out, kCountSize + kPointSize * i + 4, static_cast<std::int32_t>(xy[2 * i + 1]));
  }
  return kCountSize + kPointSize * points;
}

// Sets the status, logs the reason and returns 0 as the block length, so that the block builders
// can refuse in a single return statement. A caller that passes no status sees only the 0.
DWORD Refuse(STATUS* status, LSXLsiSession* session, const char* why) {
  if (status != nullptr) *status = kStatusBadArgument;
  LogRefusal(session, why);
  return 0;
}

// Takes the points from the coordinate text when there is one, else from the numbered options, and
// gives both to PolygonBlock in the same x, y order. The text "0,0,10,0,10,10,0,0" reads as 8
// numbers or 4 points; the last repeats the first and is dropped, which leaves 3 points and a
// block of 26 bytes.
DWORD Polygon(LSXLsiSession* session, const char* coordinates, const char* options, BYTE* out,
              STATUS* status) {
  std::int64_t xy[2 * kMapPolygonPointLimit + 1] = {};
  DWORD points = 0;
  if (coordinates != nullptr && coordinates[0] != '\0') {
    const int n = ReadCoordinates(coordinates, xy, 2 * kMapPolygonPointLimit);
    if (n < 0) return Refuse(status, session, "a coordinate is no number from 0 to 65535");
    if (n > static_cast<int>(2 * kMapPolygonPointLimit))
      return Refuse(status, session, "a polygon has more than 100 points");
    // An odd count means the last x stands alone; halving it below would silently drop that
    // number.
    if (n % 2 != 0) return Refuse(status, session, "a polygon point has no y coordinate");
    points = static_cast<DWORD>(n / 2);
    // A closing point equal to the first is implied.
    if (points > 2 && xy[0] == xy[2 * points - 2] && xy[1] == xy[2 * points - 1]) --points;
  } else {
    std::int32_t count = 0;
    bool present = false;
    // Without a coordinate text the count is required, and it is bounded here because it drives
    // the loop that fills xy.
    if (!OptionNumber(options, "NumPoints=", &present, &count) || !present || count < 1 ||
        count > static_cast<std::int32_t>(kMapPolygonPointLimit))
      return Refuse(status, session, "NumPoints= is not a count of 1 to 100 points");
    points = static_cast<DWORD>(count);
    // The option names count from 1: the first point is x1= and y1=. These values may be negative,
    // unlike those of a coordinate text.
    for (DWORD i = 0; i < points; ++i) {
      char key[16];
      for (int axis = 0; axis < 2; ++axis) {
        std::snprintf(key, sizeof key, axis == 0 ? "x%u=" : "y%u=", static_cast<unsigned>(i + 1));
        // Reset for each axis, so an option that is left out gives 0 and not the value read before
        // it.
        std::int32_t v = 0;
        if (!OptionNumber(options, key, &present, &v))
          return Refuse(status, session, "a point option is no whole number");
        xy[2 * i + axis] = v;
      }
    }
  }
  if (points == 0) return Refuse(status, session, "a polygon has no point");
  return PolygonBlock(xy, points, out);
}

// Every shape but a polygon is stored as the four edges of a box, a circle as the square around
// it. The edges start as 0, 0, 20, 20 and are replaced by the coordinate text or, without one, by
// the options; once a text is given the edge options are not looked at.
DWORD Box(LSXLsiSession* session, bool circle, const char* coordinates, const char* options,
          BYTE* out, STATUS* status) {
  std::int32_t left = 0, top = 0, right = kDefaultSide, bottom = kDefaultSide;
  if (coordinates != nullptr && coordinates[0] != '\0') {
    std::int64_t v[4] = {};
    // Too few numbers for the shape are not refused: "10,20" leaves the default box in place.
    // Numbers past the fourth are ignored.
    const int n = ReadCoordinates(coordinates, v, 4);
    if (n < 0) return Refuse(status, session, "a coordinate is no number from 0 to 65535");
    // The text gives the centre's x and y and the radius: "50,40,10" becomes the box 40, 30, 60,
    // 50. A circle near the origin gets negative edges, "5,5,10" giving -5, -5, 15, 15, which the
    // signed 32-bit fields can hold.
    if (circle && n >= 3) {
      left = static_cast<std::int32_t>(v[0] - v[2]);
      top = static_cast<std::int32_t>(v[1] - v[2]);
      right = static_cast<std::int32_t>(v[0] + v[2]);
      bottom = static_cast<std::int32_t>(v[1] + v[2]);
    } else if (!circle && n >= 4) {
      left = static_cast<std::int32_t>(v[0]);
      top = static_cast<std::int32_t>(v[1]);
      right = static_cast<std::int32_t>(v[2]);
      bottom = static_cast<std::int32_t>(v[3]);
    }
  } else {
    bool present = false;
    std::int32_t value = 0;
    // The edges move in 64 bits and are kept when they stay 32-bit numbers.
    const auto fits = [](std::int64_t x) { return x >= INT32_MIN && x <= INT32_MAX; };
    const auto read = [&](const char* key) {
      return OptionNumber(options, key, &present, &value);
    };
    // The order of the options' reading matters: left= is settled first, as the width is measured
    // from it and right= is compared with it.
    if (!read("left=")) return Refuse(status, session, "left= is no whole number");
    if (present) {
      left = value;
      // A left edge at or past the right one pushes the right edge along: left=50 alone gives a
      // box from 50 to 70, while left=5 keeps the right edge at 20.
      if (left >= right) right = fits(std::int64_t{left} + kDefaultSide) ? left + kDefaultSide : right;
    }
    if (!read("top=")) return Refuse(status, session, "top= is no whole number");
    if (present) {
      top = value;
      if (top >= bottom) bottom = fits(std::int64_t{top} + kDefaultSide) ? top + kDefaultSide : bottom;
    }
    if (!read("width=")) return Refuse(status, session, "width= is no whole number");
    if (present) {
      // The width wins over right=, which is then not read. Zero or a negative width counts as 20,
      // so left=50 with width=0 ends at 70. The sum is made in 64 bits because both terms can be
      // near the 32-bit limit.
      const std::int64_t r = std::int64_t{left} + (value > 0 ? value : kDefaultSide);
      if (!fits(r)) return Refuse(status, session, "width= reaches past the coordinates' range");
      right = static_cast<std::int32_t>(r);
    } else {
      if (!read("right=")) return Refuse(status, session, "right= is no whole number");
      if (present) {
        right = value;
        // Here the explicit right edge holds and the left one gives way: left=50 with right=30
        // gives a box from 10 to 30.
        if (left >= right && fits(std::int64_t{right} - kDefaultSide)) left = right - kDefaultSide;
      }
    }
    // The vertical edges follow the same rules as the horizontal ones, with top settled before it
    // is used: top=5 with height=12 ends at 17, and height= wins over bottom=.
    if (!read("height=")) return Refuse(status, session, "height= is no whole number");
    if (present) {
      const std::int64_t b = std::int64_t{top} + (value > 0 ? value : kDefaultSide);
      if (!fits(b)) return Refuse(status, session, "height= reaches past the coordinates' range");
      bottom = static_cast<std::int32_t>(b);
    } else {
      if (!read("bottom=")) return Refuse(status, session, "bottom= is no whole number");
      if (present) {
        bottom = value;
        if (top >= bottom && fits(std::int64_t{bottom} - kDefaultSide)) top = bottom - kDefaultSide;
      }
    }
  }
  Put32(out, 0, left);
  Put32(out, 4, top);
  Put32(out, 8, right);
  Put32(out, 12, bottom);
  return kBoxBlockSize;
}

// The first word found decides, so the order of the tests settles a text that holds several. A
// null or unknown text is a rectangle, never an error.
WORD ShapeOf(const char* shape) {
  if (Has(shape, "default")) return kAreaDefault;
  if (Has(shape, "rect")) return kAreaRectangle;
  if (Has(shape, "circle")) return kAreaCircle;
  if (Has(shape, "poly")) return kAreaPolygon;
  return kAreaRectangle;
}

// The map element's field that keeps the last id of a shape.
DWORD LastIdAt(WORD shape) {
  switch (shape) {
    case kAreaDefault:
      return layout::CDMAPELEMENT::kLastDefaultRegionIDAt;
    case kAreaCircle:
      return layout::CDMAPELEMENT::kLastCircleRegionIDAt;
    case kAreaPolygon:
      return layout::CDMAPELEMENT::kLastPolyRegionIDAt;
    default:
      return layout::CDMAPELEMENT::kLastRectRegionIDAt;
  }
}

// BEGIN and END records carry the signature of the element they enclose. Comparing it keeps the
// brackets of the areas inside a map from being taken for the map's own. A null node is simply no
// bracket, so callers can pass a next pointer unchecked.
bool IsMapBracket(const RTRecordNode* n, WORD bracket) {
  return n != nullptr && n->signature == bracket && BeginRecordView(n).signature() == SIG_CD_MAPELEMENT;
}

// A new map: BEGIN and a map element whose last ids are 1, 2 for the shape
// of its first area.
STATUS OpenMap(RTActionContext* ctx, WORD shape) {
  EmitBeginRecord(SIG_CD_MAPELEMENT, kMapVersion, &ctx->emit);
  BYTE map[layout::CDMAPELEMENT::kSize] = {};
  Put16(map, layout::WSIG::kSignatureAt, SIG_CD_MAPELEMENT);
  Put16(map, layout::WSIG::kLengthAt, sizeof map);
  // For a map whose first area is a circle this stores 2 as the last circle id and 1 for the other
  // three shapes. Fields not written here keep the zeros of the array.
  for (WORD s : {kAreaDefault, kAreaRectangle, kAreaCircle, kAreaPolygon})
    Put16(map, LastIdAt(s), s == shape ? 2 : 1);
  return EmitRecord(map, SIG_CD_MAPELEMENT, sizeof map, &ctx->emit);
}

// The map that follows the anchor, emitted again up to its END with the
// shape's last id raised (only in a map element long enough to hold it).
// The walk resumes at the END, which the item gives. False when the map has
// no END: nothing is emitted then.
bool ReEmitMap(RTActionContext* ctx, RTRecordNode* begin, WORD shape) {
  // The END is looked for before anything is emitted; otherwise a map without one would already be
  // half written when the refusal comes.
  RTRecordNode* end = begin->next;
  while (end != nullptr && !IsMapBracket(end, SIG_CD_END)) end = end->next;
  if (end == nullptr) return false;
  // The raised id goes into a copy in the session's shared buffer, so the node's own data stays as
  // read. The buffer is free for other use again once the record is emitted.
  BYTE* copy = reinterpret_cast<BYTE*>(ctx->session->globals->oneSegBuffer);
  RTRecordNode* last = begin;
  for (RTRecordNode* n = begin; n != end; n = n->next) {
    const DWORD at = LastIdAt(shape);
    if (n->signature == SIG_CD_MAPELEMENT && n->data != nullptr && n->length <= kOneSegBufferSize) {
      std::memcpy(copy, n->data, n->length);
      const MapElementView view(n);
      // A map element may be too short to have the field of this shape; it is then emitted
      // unchanged instead of being written past its length.
      if (view.Holds(at, sizeof(WORD))) {
        const WORD id = view.Word(at);
        Put16(copy, at, static_cast<WORD>(id + 1));
      }
      EmitRecord(copy, n->signature, n->length, &ctx->emit);
    } else {
      // Other records of the map, and those that do not fit the buffer, go out straight from the
      // node.
      EmitRecord(n->data, n->signature, n->length, &ctx->emit);
    }
    last = n;
  }
  // At this point last is the record just before the END. If the BEGIN, the map element and the
  // END are records 7, 8 and 9, skipThrough becomes 8 and the walk resumes at 9, so the new area
  // comes between the old contents and the END.
  ctx->skipThrough = last->recordNumber;
  ctx->resumeNode = end;
  ctx->resumeRecord = end->recordNumber;
  return true;
}

}  // namespace

// Does for a single map element what ReEmitMap does within a whole map: copies it, raises the last
// id of the shape and emits the copy. False means the node was not suitable and nothing was
// emitted.
bool EmitMapElementCountingArea(const RTRecordNode* node, const char* shape,
                                RTActionContext* ctx) {
  if (ctx == nullptr || ctx->session == nullptr || ctx->session->globals == nullptr ||
      node == nullptr || node->signature != SIG_CD_MAPELEMENT || node->data == nullptr ||
      node->length > kOneSegBufferSize)
    return false;
  BYTE* copy = reinterpret_cast<BYTE*>(ctx->session->globals->oneSegBuffer);
  std::memcpy(copy, node->data, node->length);
  const DWORD at = LastIdAt(ShapeOf(shape));
  const MapElementView view(node);
  if (view.Holds(at, sizeof(WORD))) Put16(copy, at, static_cast<WORD>(view.Word(at) + 1));
  EmitRecord(copy, node->signature, node->length, &ctx->emit);
  return true;
}

// Picks the block builder by the shape's name and returns the length written to out, or 0 on a
// refusal. Whatever is neither "poly" nor "circ" is read by the rectangle's rules. A null out
// returns 0 with a status of NOERROR, so a 0 alone does not prove a refusal.
DWORD BuildMapArea(LSXLsiSession* session, const char* shape, const char* coordinates,
                   const char* options, BYTE* out, STATUS* status) {
  if (status != nullptr) *status = NOERROR;
  if (out == nullptr) return 0;
  if (options == nullptr) options = "";
  if (Has(shape, "poly")) return Polygon(session, coordinates, options, out, status);
  return Box(session, Has(shape, "circ"), coordinates, options, out, status);
}

// Emits one area at the walk's current node or into an import: first it composes and checks the
// parts, then it finds or opens the map, then it emits the area's BEGIN, element, attributes,
// resource or event, target and END. Until the map is chosen a refusal leaves the output
// untouched.
STATUS BuildImageMap(const char* shape_text, const char* coordinates, const char* url,
                     const char* html_id, const char* target, int start_flag, int end_flag,
                     const char* options, RTActionContext* ctx) {
  if (ctx == nullptr || ctx->session == nullptr || ctx->session->globals == nullptr)
    return kStatusBadArgument;
  LSXLsiSession* session = ctx->session;
  if (options == nullptr) options = "";
  // An import has no node to stand on; its caller says through start_flag and end_flag where the
  // map begins and ends. Outside an import the neighbouring records decide that.
  const bool in_import = ctx->emit.importSink != nullptr;
  RTRecordNode* anchor = ctx->currentNode;
  if (!in_import && anchor == nullptr) {
    LogRefusal(session, "it stands on no graphic");
    return kStatusBadArgument;
  }
  const WORD shape = ShapeOf(shape_text);

  // Everything is measured and composed before the first record goes out.
  BYTE block[kMapAreaBlockSize];
  // A default area has no coordinates, so its element record is the fixed part alone.
  DWORD block_length = 0;
  if (shape != kAreaDefault) {
    STATUS status = NOERROR;
    // The polygon rules only for a polygon; "circ" alone reads a circle's
    // coordinates while the area is filed as a rectangle.
    const char* rules = shape == kAreaPolygon ? "poly" : Has(shape_text, "circ") ? "circ" : "rect";
    block_length = BuildMapArea(session, rules, coordinates, options, block, &status);
    if (status != NOERROR) return status;
  }
  // Has a block of its own because the shared oneSegBuffer is overwritten by ReEmitMap and by the
  // area element before this record goes out.
  BYTE* attributes = static_cast<BYTE*>(QV_ALLOC(session, kRecordArea, 1));
  if (attributes == nullptr) return kStatusOutOfMemory;
  // Frees the attributes block on every return below, the refusals included.
  struct Release {
    LSXLsiSession* session;
    BYTE* block;
    ~Release() { QV_FREE(session, block); }
  } release{session, attributes};
  Put16(attributes, layout::WSIG::kSignatureAt, SIG_CD_IDNAME);
  DWORD attributes_length = 0;
  // With an explicit id the record holds only that id; the HTML attributes in the options are
  // parsed only when no id is passed.
  if (html_id != nullptr) {
    const DWORD id_length = static_cast<DWORD>(strnlen(html_id, kRecordArea));
    // strnlen stops at 4096, so an id of that length or more always makes the sum exceed the limit
    // and is refused, never cut.
    if (layout::CDIDNAME::kSize + id_length > kRecordArea) {
      LogRefusal(session, "its HTML id is too long for its record");
      return kStatusBadArgument;
    }
    attributes_length = layout::CDIDNAME::kSize + id_length;
    Put16(attributes, layout::WSIG::kLengthAt, static_cast<WORD>(attributes_length));
    Put16(attributes, layout::CDIDNAME::kLengthAt, static_cast<WORD>(id_length));
    std::memcpy(attributes + layout::CDIDNAME::kSize, html_id, id_length);
  } else {
    // The record starts as its bare fixed part. The length is read back from its header after the
    // parse, and stays 0 here when the options yield no attributes, which suppresses the record.
    Put16(attributes, layout::WSIG::kLengthAt, layout::CDIDNAME::kSize);
    int left_out = 0;
    if (ParseHtmlAttributeOptions(session, attributes, kRecordArea, nullptr, "Hotspot", options,
                                  nullptr, &left_out) != 0)
      attributes_length = WordHeaderView(attributes, kRecordArea).length();
    if (left_out != 0) {
      LogRefusal(session, "its HTML attributes are too long for their record");
      return kStatusBadArgument;
    }
  }
  // Without a URL, a formula prepared for the area (code type 1, the
  // compiled formula in the message buffer) goes into an event record.
  const DWORD formula_length =
      url == nullptr && session->globals->hotspotCodeType == kAreaCodeFormula
          ? session->messageWord
          : 0;
  const DWORD event_length = layout::CDEVENT::kSize + formula_length;
  if (formula_length != 0 && event_length > kMaxConvertLength) {
    LogRefusal(session, "its formula is too long for its event record");
    return kStatusBadArgument;
  }
  // Bounded like the id: an overlong text measures 4096, fails the test below together with the
  // fixed part, and is not truncated.
  const DWORD url_length = url != nullptr ? static_cast<DWORD>(strnlen(url, kRecordArea)) : 0;
  const DWORD resource_length = layout::CDRESOURCE::kSize + url_length;
  const DWORD target_length = target != nullptr ? static_cast<DWORD>(strnlen(target, kRecordArea)) : 0;
  // The extra byte is for a terminating NUL that the record's own length field does not count:
  // "_top" is stored with length 4 and takes 5 bytes.
  const DWORD target_record_length = layout::CDTARGET::kSize + target_length + 1;
  if ((url != nullptr && resource_length > kRecordArea) ||
      (target_length != 0 && target_record_length > kRecordArea)) {
    LogRefusal(session, "its URL or target frame is too long for its record");
    return kStatusBadArgument;
  }

  // The map the area goes into.
  bool opened = false;
  // An import that does not start a map adds the area to the one it already has open, so no map
  // records are emitted.
  if (!in_import || start_flag) {
    RTRecordNode* after = in_import ? nullptr : anchor->next;
    if (!in_import && IsMapBracket(anchor, SIG_CD_END)) {
      // Behind the map's END: the area joins the map as it stands.
    } else if (IsMapBracket(after, SIG_CD_BEGIN)) {
      // A false result means nothing went out, so refusing at this late point still leaves the
      // output as it was.
      if (!ReEmitMap(ctx, after, shape)) {
        LogRefusal(session, "the graphic's map has no end");
        return kStatusBadArgument;
      }
    } else {
      OpenMap(ctx, shape);
      // Remembers that the map's END is owed by this call and not by the item.
      opened = true;
    }
  }

  // The area.
  EmitBeginRecord(SIG_CD_AREAELEMENT, kMapVersion, &ctx->emit);
  {
    // From here on the records share this one buffer in turn; each must be emitted before the next
    // is composed.
    BYTE* area = reinterpret_cast<BYTE*>(session->globals->oneSegBuffer);
    const DWORD length = layout::CDAREAELEMENT::kSize + block_length;
    // Only the fixed part needs clearing, since the block copied behind it fills the rest of the
    // record's length exactly.
    std::memset(area, 0, layout::CDAREAELEMENT::kSize);
    Put16(area, layout::WSIG::kSignatureAt, SIG_CD_AREAELEMENT);
    Put16(area, layout::WSIG::kLengthAt, static_cast<WORD>(length));
    Put16(area, layout::CDAREAELEMENT::kShapeAt, shape);
    char work[kOptionValueBufferSize];
    Put16(area, layout::CDAREAELEMENT::kTabIndexAt,
          GetOptionNumber(options, "TabIndex=", work, 0, 0xFFFF, 0));
    std::memcpy(area + layout::CDAREAELEMENT::kSize, block, block_length);
    EmitRecord(area, SIG_CD_AREAELEMENT, length, &ctx->emit);
  }
  if (attributes_length != 0) EmitRecord(attributes, SIG_CD_IDNAME, attributes_length, &ctx->emit);
  // An empty URL still gets its resource record; only a null one lets a prepared formula take its
  // place.
  if (url != nullptr) {
    BYTE* resource = reinterpret_cast<BYTE*>(session->globals->oneSegBuffer);
    const DWORD length = ComposeResourceRecord(resource, kRecordArea, SIG_CD_RESOURCE, 0,
                                               kResourceUrl, 0, nullptr, 0, nullptr, 0, nullptr, 0,
                                               url, url_length);
    if (length != 0) EmitRecord(resource, SIG_CD_RESOURCE, length, &ctx->emit);
  }
  if (formula_length != 0) {
    BYTE* event = reinterpret_cast<BYTE*>(session->globals->oneSegBuffer);
    std::memset(event, 0, layout::CDEVENT::kSize);
    Put16(event, layout::WSIG::kSignatureAt, SIG_CD_EVENT);
    Put16(event, layout::WSIG::kLengthAt, static_cast<WORD>(event_length));
    Put16(event, layout::CDEVENT::kEventTypeAt, kAreaEventClick);
    Put16(event, layout::CDEVENT::kActionTypeAt, kAreaCodeFormula);
    Put32(event, layout::CDEVENT::kActionLengthAt, static_cast<std::int32_t>(formula_length));
    std::memcpy(event + layout::CDEVENT::kSize, session->messageBuffer, formula_length);
    EmitRecord(event, SIG_CD_EVENT, event_length, &ctx->emit);
    char work[kOptionValueBufferSize];
    if (GetOptionYesNo(options, "CommonJavaScript=", work, 0) != 0) {
      // The record just emitted is still in the buffer, so only its signature has to change for
      // the client-side copy.
      Put16(event, layout::WSIG::kSignatureAt, SIG_CD_CLIENT_EVENT);
      EmitRecord(event, SIG_CD_CLIENT_EVENT, event_length, &ctx->emit);
    }
  }
  if (target_length != 0) {
    BYTE* record = reinterpret_cast<BYTE*>(session->globals->oneSegBuffer);
    // Clearing the whole record also supplies the NUL behind the target name, which the copy below
    // does not write.
    std::memset(record, 0, target_record_length);
    Put16(record, layout::WSIG::kSignatureAt, SIG_CD_TARGET);
    Put16(record, layout::WSIG::kLengthAt, static_cast<WORD>(target_record_length));
    Put16(record, layout::CDTARGET::kTargetLengthAt, static_cast<WORD>(target_length));
    std::memcpy(record + layout::CDTARGET::kSize, target, target_length);
    EmitRecord(record, SIG_CD_TARGET, target_record_length, &ctx->emit);
  }
  STATUS status = EmitEndRecord(SIG_CD_AREAELEMENT, kMapVersion, &ctx->emit);
  // When the area joined an existing map, the END comes from the item as the walk goes on; one
  // emitted here as well would close the map twice.
  if (end_flag && (opened || in_import))
    status = EmitEndRecord(SIG_CD_MAPELEMENT, kMapVersion, &ctx->emit);
  if (ctx->emit.item != nullptr) ctx->emit.item->modified = 1;
  return status;
}

}  // namespace qv
