// Element attributes from an HTML-properties record and box CSS from a
// border record.
#include "render/element_attributes.h"

#include <cstddef>
#include <cstdio>
#include <cstring>

#include "LSXLsiSession.h"
#include "core/optstring.h"
#include "core/status_codes.h"
#include "core/tracked.h"
#include "options/lengths.h"
#include "records/layouts.h"
#include "render/render_output.h"
#include "render/start_tag.h"
#include "render/text_writers.h"

namespace qv {
namespace {

// HTML-properties record: six u16 text lengths from offset 4, the texts from
// the end of the fixed part.

// Border record fields, as the record's layout places them.
constexpr DWORD kStyleAt = offsetof(CDBorderInfo, borderStyle);
// The side offsets are named here in the order top, left, bottom, right, which is also the order
// of SidesOf's parameters; SidesOf turns them into CSS order.
constexpr DWORD kWidthTopAt = offsetof(CDBorderInfo, thicknessTop);
constexpr DWORD kWidthLeftAt = offsetof(CDBorderInfo, thicknessLeft);
constexpr DWORD kWidthBottomAt = offsetof(CDBorderInfo, thicknessBottom);
constexpr DWORD kWidthRightAt = offsetof(CDBorderInfo, thicknessRight);
constexpr DWORD kBorderFlagsAt = offsetof(CDBorderInfo, borderFlags);
constexpr DWORD kShadowWidthAt = offsetof(CDBorderInfo, dropShadowWidth);
constexpr DWORD kInnerTopAt = offsetof(CDBorderInfo, innerTop);
constexpr DWORD kInnerLeftAt = offsetof(CDBorderInfo, innerLeft);
constexpr DWORD kInnerBottomAt = offsetof(CDBorderInfo, innerBottom);
constexpr DWORD kInnerRightAt = offsetof(CDBorderInfo, innerRight);
constexpr DWORD kOuterTopAt = offsetof(CDBorderInfo, outerTop);
constexpr DWORD kOuterLeftAt = offsetof(CDBorderInfo, outerLeft);
constexpr DWORD kOuterBottomAt = offsetof(CDBorderInfo, outerBottom);
constexpr DWORD kOuterRightAt = offsetof(CDBorderInfo, outerRight);
// WriteBorderBoxCss reads a WORD of colour flags here, followed by one byte each of red, green and
// blue.
constexpr DWORD kColourAt = offsetof(CDBorderInfo, color);

// A drop shadow narrower than this gets a fixed 6-pixel right and bottom
// border in its place.
constexpr unsigned kNarrowShadow = 12;
// Also the right and bottom width for a shadowed border whose sides differ, when the CSS3 box
// feature is off.
constexpr unsigned kShadowSideWidth = 6;

// The engine's own option keys that can stand among an element's other
// attributes; they are not HTML.
constexpr const char* kEngineKeys[] = {"Caption=",     "OrsanDataTable=", "OrsanTH=",
                                       "OrsanTHEAD=",  "OrsanTBODY=",     "OrsanTFOOT=",
                                       "src="};

// A text copied for the removal of the engine's keys: on the stack when it
// is short, else in a tracked block.
constexpr DWORD kLocalCopySize = 4096;

// Writes the other-attributes text, a piece at a time, with the markup
// characters as references and every quote closed: into the output, or
// into the start tag `tag` when one is given.
class OtherWriter {
 public:
  explicit OtherWriter(XMLProperties* p, StartTag* tag = nullptr) : p_(p), tag_(tag) {}
  // The last piece reaches its target only here, so a writer must go out of scope before anything
  // is written behind it. PutOther uses inner blocks for that reason.
  ~OtherWriter() { Flush(); }
  OtherWriter(const OtherWriter&) = delete;
  OtherWriter& operator=(const OtherWriter&) = delete;

  // auto_quote: an unquoted value is quoted (AutoQuoteHTMLParams=).
  void Write(const char* text, DWORD length, bool auto_quote) {
    // Both states are local to one call, so a quote never stays open into the next Write. They
    // exclude each other: own_value starts only outside the author's quotes, and quotes met inside
    // an own value are written as references.
    char in_quote = 0;     // the author's open quote
    bool own_value = false;  // inside a value this writer quoted
    // With auto_quote, a=b c=d becomes a="b" c="d": each "=" opens a quote, the blank closes the
    // first value and the end of the text closes the second. NULs are dropped, and "<" and ">"
    // become references even inside quotes. An "&" passes unchanged, so references the author
    // wrote stay as they are.
    for (DWORD i = 0; i < length; ++i) {
      const char c = text[i];
      if (c == '\0') continue;
      if (c == '<') {
        Put("&lt;");
      } else if (c == '>') {
        Put("&gt;");
      } else if (own_value) {
        // A blank is the only character that ends an unquoted value before the end of the text. A
        // quote inside it is written as a reference because it would otherwise close the quote
        // this writer opened.
        if (c == ' ') {
          Put("\" ");
          own_value = false;
        } else if (c == '"' || c == '\'') {
          Put("&quot;");
        } else {
          Put(c);
        }
      } else if (in_quote != 0) {
        // Only the character that opened the author's quote closes it; the other kind of quote,
        // blanks and "=" pass through as part of the value.
        Put(c);
        if (c == in_quote) in_quote = 0;
      } else if (c == '"' || c == '\'') {
        in_quote = c;
        Put(c);
      } else if (c == '=' && auto_quote &&
                 !(i + 1 < length && (text[i + 1] == '"' || text[i + 1] == '\''))) {
        // Reached also when "=" is the last character: a= becomes a="" because the end of the text
        // closes the quote. A value the author already quoted never gets here and is followed
        // through in_quote instead.
        Put("=\"");
        own_value = true;
      } else {
        Put(c);
      }
    }
    if (own_value) Put('"');
    if (in_quote != 0) Put(in_quote);
  }

 private:
  void Put(char c) {
    // Flushing before the store keeps used_ within the 256 bytes, and lets a reference such as
    // &quot; be split over two pieces without loss.
    if (used_ == sizeof piece_) Flush();
    piece_[used_++] = c;
  }
  void Put(const char* text) {
    for (; *text != '\0'; ++text) Put(*text);
  }
  // With a tag the bytes go to the tag whatever the output status is; without one they are dropped
  // once the output has failed. The piece is emptied in both cases, so Put always finds room
  // afterwards.
  void Flush() {
    if (used_ > 0 && tag_ != nullptr) {
      tag_->FormedBytes(piece_, used_);
    } else if (used_ > 0 && p_->output_status == 0) {
      OutBytes(p_, piece_, static_cast<DWORD>(used_));
    }
    used_ = 0;
  }
  XMLProperties* p_;
  StartTag* tag_;
  char piece_[256] = {};
  std::size_t used_ = 0;
};

// One attribute whose value is document text: name="value".
void PutAttribute(XMLProperties* p, StartTag* tag, const char* name, const char* text,
                  DWORD length) {
  // An empty text writes no attribute at all, not an empty one. After an output failure nothing
  // more is added, to the tag either.
  if (text == nullptr || length == 0 || p->output_status != 0) return;
  if (tag != nullptr) {
    tag->OpenAttribute(name, '"');
    tag->ValueText(text, length, 1, 0);
    tag->CloseAttribute();
    return;
  }
  OutText(p, " ");
  OutText(p, name);
  OutText(p, "=\"");
  WriteTextAsHtml(p, text, length, 1, 0, 0, 0, 0);
  OutText(p, "\"");
  MoveCursorToEnd(p);
}

// The other attributes as the author's: with a leading blank, into the
// output or the tag (whose author's text they are).
void PutOther(XMLProperties* p, StartTag* tag, const char* text, DWORD length, bool auto_quote) {
  // No blank is written in the tag case; the author's text goes between AuthorOpen and
  // AuthorClose. The inner block makes the writer's destructor flush before AuthorClose, else the
  // last piece would come after it.
  if (tag != nullptr) {
    tag->AuthorOpen();
    {
      OtherWriter out(p, tag);
      out.Write(text, length, auto_quote);
    }
    tag->AuthorClose();
    return;
  }
  {
    OtherWriter out(p);
    out.Write(" ", 1, false);
    out.Write(text, length, auto_quote);
  }
  MoveCursorToEnd(p);
}

// The other attributes with the engine's keys removed, written with a
// leading blank.
STATUS PutCleanedOther(XMLProperties* p, StartTag* tag, const char* text, DWORD length) {
  // A text of up to 4095 bytes fits on the stack with its NUL; from 4096 on it needs a block of
  // length + 1 bytes from the session. Without a session such a text fails with
  // kStatusOutOfMemory.
  char local[kLocalCopySize];
  char* copy = local;
  if (length >= sizeof local) {
    copy = p->session != nullptr ? static_cast<char*>(QV_ALLOC(p->session, length + 1, 0))
                                 : nullptr;
    if (copy == nullptr) return kStatusOutOfMemory;
  }
  // The record's text has no NUL of its own and must stay unchanged, so the keys are removed from
  // a terminated copy.
  std::memcpy(copy, text, length);
  copy[length] = '\0';
  for (const char* key : kEngineKeys) {
    // Each key as often as it stands; every removal shortens the text.
    while (RemoveOption(copy, key) != 0) {
    }
  }
  // A removed quoted value leaves blanks behind: the text starts with one.
  const char* rest = copy;
  while (*rest == ' ') ++rest;
  // The length is measured again because the removals shortened the text. If only blanks are left,
  // nothing is written. Quotes are left to the author here, as auto_quote is false.
  const DWORD cleaned = static_cast<DWORD>(std::strlen(rest));
  if (cleaned > 0) PutOther(p, tag, rest, cleaned, false);
  // Only a block from the session is freed, never the local array. PutOther has finished with the
  // text by now.
  if (copy != local) QV_FREE(p->session, copy);
  if (tag == nullptr) MoveCursorToEnd(p);
  return 0;
}

// WriteElementAttributes and AddElementAttributes: into the output when
// tag is null, else into the tag.
STATUS ElementAttributes(const RTRecordNode* id_name, XMLProperties* p,
                         const char* other_attributes, StartTag* tag, char* style_buffer,
                         std::size_t style_size) {
  // Emptied before any return, so the caller can use the buffer as a string even when there is no
  // style text or p is null.
  if (style_buffer != nullptr && style_size > 0) style_buffer[0] = '\0';
  if (p == nullptr) return 0;
  if (tag == nullptr) MoveCursorToEnd(p);
  const ElementTexts t = ReadElementTexts(id_name);
  PutAttribute(p, tag, "id", t.id, t.id_length);
  // NoteNameAttribute is told whether an id was written and decides which attribute carries the
  // name; null means the name is left out.
  if (t.name_length > 0) {
    const char* attribute = NoteNameAttribute(p, t.id_length > 0, t.name, t.name_length);
    if (attribute != nullptr) PutAttribute(p, tag, attribute, t.name, t.name_length);
  }
  PutAttribute(p, tag, "class", t.class_name, t.class_length);
  if (t.style_length > 0) {
    // With a buffer the style is not written as an attribute: the caller receives its escaped text
    // and has to place it itself. Without one it is written in sequence like the others.
    if (style_buffer != nullptr) {
      FormatTextAsHtml(p, t.style, t.style_length, style_buffer, style_size, 1, 0, 0, 0, 0, 0, 0);
    } else {
      PutAttribute(p, tag, "style", t.style, t.style_length);
    }
  }
  PutAttribute(p, tag, "title", t.title, t.title_length);
  // The return value is 0 although the output failed; the failure itself stays in
  // p->output_status, where the caller has to look for it.
  if (p->output_status != 0) return 0;
  // A given text replaces the record's other attributes, even when it is empty, in which case none
  // are written. It takes the cleaning path whatever AutoQuoteHTMLParams says.
  if (other_attributes != nullptr) {
    return PutCleanedOther(p, tag, other_attributes,
                           static_cast<DWORD>(std::strlen(other_attributes)));
  }
  if (t.other_length == 0) return 0;
  if (RenderOptionOn(p, ropt::AutoQuoteHTMLParams)) {
    PutOther(p, tag, t.other, t.other_length, true);
    return 0;
  }
  return PutCleanedOther(p, tag, t.other, t.other_length);
}

// ---------------------------------------------------------------------------
// Box CSS.

struct Sides {
  // The members stand in CSS order, and SidesOf fills them by position, so changing their order
  // would exchange the sides.
  unsigned top, right, bottom, left;
  bool equal() const { return top == right && right == bottom && bottom == left; }
  // Any single side that is not zero is enough.
  bool any() const { return top != 0 || right != 0 || bottom != 0 || left != 0; }
};

// The offsets come in as top, left, bottom, right and the values leave as top, right, bottom,
// left. Widths of 1, 2, 3 and 4 in the parameters' order thus give {1, 4, 3, 2}.
Sides SidesOf(const RTRecordNode* b, DWORD top, DWORD left, DWORD bottom, DWORD right) {
  return Sides{BoundedView(b).Word(top), BoundedView(b).Word(right), BoundedView(b).Word(bottom),
               BoundedView(b).Word(left)};
}

// Style 1 and every value above 8 fall to "solid", so an unknown style still gives valid CSS.
const char* StyleName(WORD style) {
  switch (style) {
    case 0: return "none";
    case 2: return "double";
    case 3: return "inset";
    case 4: return "outset";
    case 5: return "ridge";
    case 6: return "groove";
    case 7: return "dotted";
    case 8: return "dashed";
    default: return "solid";
  }
}

// Appends formatted text to the box text, never past its end.
class BoxText {
 public:
  // The text is a valid empty string from the start, unless size is 0, when out is not touched.
  BoxText(char* out, std::size_t size) : out_(out), size_(size) {
    if (size_ > 0) out_[0] = '\0';
  }
  // The arguments go to snprintf unchecked, so they must match the format: unsigned for %u, a C
  // string for %s.
  template <typename... A>
  void Add(const char* format, A... args) {
    if (used_ + 1 >= size_) return;
    // snprintf returns the length it wanted to write, so used_ advances by no more than what
    // fitted. With size 10 and 4 used, a text of 8 is cut to 5 and used_ becomes 9; every later
    // Add then returns at once, leaving the NUL in place.
    const int n = std::snprintf(out_ + used_, size_ - used_, format, args...);
    if (n > 0) used_ += static_cast<std::size_t>(n) < size_ - used_ ? static_cast<std::size_t>(n)
                                                                     : size_ - used_ - 1;
  }

 private:
  char* out_;
  std::size_t size_;
  std::size_t used_ = 0;
};

// Equal sides take the short form, differing ones the form with four values in CSS order. When all
// sides are zero the property is left out altogether.
void AddSides(BoxText& t, const char* single, const char* four, const Sides& s) {
  if (s.equal() && s.top != 0) {
    t.Add(single, s.top);
  } else if (s.any()) {
    t.Add(four, s.top, s.right, s.bottom, s.left);
  }
}

}  // namespace

// The texts point into the record's own data: they carry no NUL, must be used with their lengths
// and last only as long as that data. A null node or one shorter than the fixed part returns
// before any text is set.
ElementTexts ReadElementTexts(const RTRecordNode* n) {
  ElementTexts t;
  if (n == nullptr || n->data == nullptr || n->length < kHtmlAttributeFixed) return t;
  const char* texts[kHtmlAttributeParts] = {};
  DWORD lengths[kHtmlAttributeParts] = {};
  DWORD at = kHtmlAttributeFixed;
  // The texts lie back to back, so each length also moves the start of the next one: lengths 3, 0
  // and 5 put the fourth text 8 bytes behind the fixed part. If 4 bytes remain and a length says
  // 10, the text is cut to 4, the loop ends and the remaining texts stay null with length 0.
  for (int i = 0; i < kHtmlAttributeParts && at < n->length; ++i) {
    DWORD length = BoundedView(n).Word(layout::CDIDNAME::kLengthAt + 2 * static_cast<DWORD>(i));
    if (length > n->length - at) length = n->length - at;  // cut at the record's end
    texts[i] = n->data + at;
    lengths[i] = length;
    at += length;
  }
  t.id = texts[0];
  t.id_length = lengths[0];
  t.class_name = texts[1];
  t.class_length = lengths[1];
  t.style = texts[2];
  t.style_length = lengths[2];
  t.title = texts[3];
  t.title_length = lengths[3];
  t.other = texts[4];
  t.other_length = lengths[4];
  t.name = texts[5];
  t.name_length = lengths[5];
  return t;
}

// Passes a null tag, which selects the output as the target throughout ElementAttributes.
STATUS WriteElementAttributes(const RTRecordNode* id_name, XMLProperties* p,
                              const char* other_attributes, char* style_buffer,
                              std::size_t style_size) {
  return ElementAttributes(id_name, p, other_attributes, nullptr, style_buffer, style_size);
}

// The tag must not be null here, as a null one would send the attributes to the output instead.
STATUS AddElementAttributes(const RTRecordNode* id_name, XMLProperties* p,
                            const char* other_attributes, StartTag* tag, char* style_buffer,
                            std::size_t style_size) {
  return ElementAttributes(id_name, p, other_attributes, tag, style_buffer, style_size);
}

// Returns out itself, so the call can stand as an argument. The text starts with a blank, and a
// missing or too short record gives that blank alone. What does not fit in out_size is cut by
// BoxText.
const char* WriteBorderBoxCss(const RTRecordNode* b, XMLProperties* p, char* out,
                              std::size_t out_size) {
  BoxText t(out, out_size);
  t.Add("%s", " ");
  if (b == nullptr || b->data == nullptr || b->length < sizeof(CDBorderInfo) || p == nullptr) {
    return out;
  }
  const WORD style = BoundedView(b).Word(kStyleAt);
  const bool shadow = (BoundedView(b).Word(kBorderFlagsAt) & kBorderDropShadow) != 0;
  const bool css3_box = (p->css3_features & kCss3Box) != 0;
  const Sides widths = SidesOf(b, kWidthTopAt, kWidthLeftAt, kWidthBottomAt, kWidthRightAt);

  // Style.
  const char* name = shadow && (style == 0 || style == 1) ? "inset" : StyleName(style);
  // Sides that differ are named one by one so that a side without width gets "none": solid with
  // widths 1, 0, 1, 0 gives "solid none solid none".
  if (widths.equal()) {
    t.Add("border-style:%s;", name);
  } else {
    auto side = [name](unsigned width) { return width == 0 ? "none" : name; };
    t.Add("border-style:%s %s %s %s;", side(widths.top), side(widths.right), side(widths.bottom),
          side(widths.left));
  }

  // Shadow.
  if (css3_box && shadow) {
    // The offsets are half the stored width and the blur a third, in whole numbers: 12 gives 6px
    // 6px 4px, and 5 gives 2px 2px 1px.
    const unsigned w = BoundedView(b).Word(kShadowWidthAt);
    t.Add("box-shadow: %upx %upx %upx #888888;", w / 2, w / 2, w / 3);
    if (RenderOptionOn(p, ropt::LogImprovements)) ++p->stream.improvement_count;
  }

  // Colour.
  const WORD colour_flags = BoundedView(b).Word(kColourAt);
  // These bytes are read directly and not through BoundedView, so they depend on the record length
  // test at the top.
  const auto* rgb = reinterpret_cast<const BYTE*>(b->data) + kColourAt + 2;
  const bool black = rgb[0] == 0 && rgb[1] == 0 && rgb[2] == 0;
  const char* grey = (p->css3_features & kCss3Rgba) != 0 ? "border-color:rgba(211,211,211,0.5);"
                                                          : "border-color:rgb(211,211,211);";
  // The order of the cases matters. A black shadowed border without the CSS3 box turns grey even
  // when the RGB flag is set; otherwise a flagged colour is used as stored. The last case greys a
  // shadowed border that has no flagged colour. In all other cases no border-color is written.
  if (shadow && black && !css3_box) {
    t.Add("%s", grey);
  } else if ((colour_flags & kColorFlagRgb) != 0) {
    t.Add("border-color:rgb(%u,%u,%u);", rgb[0], rgb[1], rgb[2]);
  } else if (shadow && !css3_box) {
    t.Add("%s", grey);
  }

  // Widths.
  if (widths.equal()) {
    // Without the CSS3 box, the thicker right and bottom sides stand in for the shadow: a border
    // of width 1 gives 1px 6px 6px 1px. The width compared is the border's own, so from 12 on it
    // is written evenly as a single value.
    if (css3_box) {
      t.Add("border-width: %upx %upx %upx %upx;", widths.top, widths.right, widths.bottom,
            widths.left);
    } else if (shadow && widths.top < kNarrowShadow) {
      t.Add("border-width: %upx %upx %upx %upx;", widths.top, kShadowSideWidth, kShadowSideWidth,
            widths.left);
    } else {
      t.Add("border-width:%upx;", widths.top);
    }
  } else if (!shadow) {
    t.Add("border-width: %upx %upx %upx %upx;", widths.top, widths.right, widths.bottom,
          widths.left);
  } else if (!css3_box) {
    // Here the record's differing widths are not used: only the right and bottom sides are given a
    // width, in place of the shadow.
    t.Add("border-width:0px %upx %upx 0px;", kShadowSideWidth, kShadowSideWidth);
  }

  // The outer distances become the margin and the inner ones the padding. Each is left out when
  // all four are zero.
  AddSides(t, "margin:%upx;", "margin: %upx %upx %upx %upx;",
           SidesOf(b, kOuterTopAt, kOuterLeftAt, kOuterBottomAt, kOuterRightAt));
  AddSides(t, "padding:%upx;", "padding: %upx %upx %upx %upx;",
           SidesOf(b, kInnerTopAt, kInnerLeftAt, kInnerBottomAt, kInnerRightAt));
  return out;
}

}  // namespace qv
