// ProcessXMLText, WriteFontTags, CloseAutoLink and their helpers.
#include "platform/task.h"
#include "render/collection_markers.h"
#include "render/element.h"
#include "render/byte_lanes.h"
#include "render/hotspots/hotspot.h"
#include "render/text_runs.h"

#include <bit>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>
#include <string_view>

#include "VexilRTItem.h"
#include "core/errhook.h"
#include "core/optstring.h"
#include "core/status_codes.h"
#include "options/colors.h"
#include "platform/canon.h"
#include "platform/cset.h"
#include "platform/memory.h"
#include "platform/nsf.h"
#include "platform/status.h"
#include "records/layouts.h"
#include "records/rtnotes.h"
#include "render/format_text.h"
#include "render/open_elements.h"
#include "render/paragraphs.h"
#include "render/render_output.h"
#include "render/sink/sink.h"
#include "render/text_writers.h"

namespace qv {
namespace {

constexpr DWORD kAutoLinkLimit = 512;     // bytes of URL an automatic link may hold
constexpr DWORD kAutoLinkMinimum = 10;    // characters a run must still hold to start one
constexpr DWORD kSmallThreshold = 1023;   // thresholds up to this flush before any link
constexpr int kSmallSizePercent = 80;     // superscript and subscript size
constexpr int kRelativeBase = 10;         // RelativePtSize=: percent of 10 points
constexpr WORD kBaseFaceListed = 0xFF;    // the base face when SubstituteFont1= is a list
constexpr BYTE kBaseFace = 1;
constexpr BYTE kBaseSize = 10;
constexpr DWORD kColourRecordSize = 8;    // flags at 2, red, green, blue at 4
constexpr WORD kMonospaceFace = 4;       // blanks of such a run all kept with PreserveSpaces=
constexpr size_t kBareSpanOpening = 14;  // "<span style=\"" and an opening brace
constexpr const char* kTextPropertiesItem = "$TextProperties";

// The stored structures of a $TextProperties item, in host form.
constexpr WORD kCanonTextPropertiesTable = 765;
constexpr WORD kCanonTextProperty = 833;
struct HostTextPropertiesTable {
  WORD signature = 0;
  WORD length = 0;
  WORD entries = 0;
};
struct HostTextProperty {
  WORD signature = 0;
  WORD length = 0;
  char styleName[128] = {};
  char language[8] = {};
  DWORD id = 0;
  DWORD flags = 0;
  DWORD reserved[2] = {};
};

// Tags the run closes after itself, in this order.
const OpenTag kRunClosingTags[] = {OpenTag("</font>"), OpenTag("</strong>"), OpenTag("</b>"),
                                   OpenTag("</em>"),   OpenTag("</i>"),      OpenTag("</u>"),
                                   OpenTag("</s>"),    OpenTag("</strike>"), OpenTag("</sup>"),
                                   OpenTag("</sub>")};
// Tags every run asks about.
const OpenTag kSpanTag("</span>");
const OpenTag kLinkTag("</a>");
const OpenTag kItalicTag("</i>");

const CSETINFO* NativeOf(const XMLProperties* p) {
  (void)p;
  return CsetGetNative();
}

// Bytes of the LMBCS character at t (n bytes readable).
DWORD CharBytes(const CSETINFO* native, const BYTE* t, DWORD n) {
  const BYTE b = *t;
  if ((b >= 0x20 && b < 0x80) || b == '\t' || b == '\0' || n <= 1) return 1;
  DWORD measured = 0;
  if (CsetBytesForChars(native, t, 1, &measured, n) == NOERROR && measured > 1 &&
      measured <= kMaxLmbcsChar) {
    return measured <= n ? measured : n;
  }
  return 1;
}

// The bytes that end a run of a face name's plain bytes: its end and the
// characters written as references.
struct EscapedStops {
  bool of[256] = {};
  constexpr EscapedStops() {
    for (const char c : {'\0', '"', '\'', '&', '<', '>'}) of[static_cast<BYTE>(c)] = true;
  }
};
constexpr EscapedStops kEscapedStops;

// Copies as much of the text as fits in size bytes with its NUL, as a "%s"
// formatted into them would, without the formatter.
void CopyFitting(char* out, size_t size, const char* text) {
  if (size == 0) return;
  const size_t n = strnlen(text, size - 1);
  std::memcpy(out, text, n);
  out[n] = '\0';
}

// A markup builder over a fixed area: what does not fit is left out whole.
class Markup {
 public:
  explicit Markup(char* area, size_t size) : area_(area), size_(size) { area_[0] = '\0'; }
  void Add(const char* text) {
    if (text[0] != '\0') Put(text, std::strlen(text));  // the braces of a template are mostly empty
  }
  // The text before, the number in decimal and the text after, added whole
  // or not at all (style text is written for every font change, so without
  // the cost of a formatted print).
  void AddNumber(const char* before, long value, const char* after) {
    char t[64];
    const size_t b = std::strlen(before), a = std::strlen(after);
    if (b + a + 21 > sizeof t) return;
    std::memcpy(t, before, b);
    char* end = std::to_chars(t + b, t + sizeof t - a - 1, value).ptr;
    std::memcpy(end, after, a);
    Put(t, static_cast<size_t>(end + a - t));
  }
  // Text of a face name inside an attribute value: each run of other bytes
  // added as far as it fits (as byte by byte), a markup character as its
  // reference, whole or not at all.
  void AddEscaped(const char* text) {
    for (const char* c = text;;) {
      const char* run = c;
      while (!kEscapedStops.of[static_cast<BYTE>(*c)]) ++c;
      PutFitting(run, static_cast<size_t>(c - run));
      switch (*c) {
        case '\0': return;
        case '"': Add("&quot;"); break;
        case '\'': Add("&#39;"); break;
        case '&': Add("&amp;"); break;
        case '<': Add("&lt;"); break;
        default: Add("&gt;"); break;
      }
      ++c;
    }
  }
  size_t length() const { return len_; }
  const char* text() const { return area_; }
  void Cut(size_t n) {
    if (n < len_) {
      len_ = n;
      area_[n] = '\0';
    }
  }

 private:
  // Adds the n bytes whole, or nothing when they do not fit.
  void Put(const char* text, size_t n) {
    if (len_ + n >= size_) {
      full_ = true;
      return;
    }
    // It fits: copied whole (a literal's length is known where it is
    // compiled, and the copy with it).
    std::memcpy(area_ + len_, text, n);
    len_ += n;
    area_[len_] = '\0';
  }
  // Adds as many of the n bytes as fit.
  void PutFitting(const char* text, size_t n) {
    const size_t room = len_ + 1 < size_ ? size_ - 1 - len_ : 0;
    if (n > room) {
      n = room;
      full_ = true;
    }
    std::memcpy(area_ + len_, text, n);
    len_ += n;
    area_[len_] = '\0';
  }

  char* area_;
  size_t size_;
  size_t len_ = 0;
  bool full_ = false;
};

// The face name of a face other than the one kept, with its symbol table:
// looked up, substituted and kept in the render context in its place (out
// of line: FaceName answers the kept face inline).
[[gnu::noinline]] const char* LookUpFaceName(XMLProperties* p, BYTE face, short* symbol) {
  char name[kFaceNameSize] = {};
  if (p->item == nullptr || !p->item->FindFaceByID(face, name)) name[0] = '\0';
  name[sizeof name - 1] = '\0';
  short table = 0;
  const char* written = name;
  if (RenderOptionOn(p, ropt::ReplaceWingdings) && name[0] != '\0') {
    if (std::strncmp(name, "Wingding", 8) == 0) {
      table = std::strchr(name, '2') != nullptr ? 2 : std::strchr(name, '3') != nullptr ? 3 : 1;
    } else if (std::strncmp(name, "Webdings", 8) == 0) {
      table = 4;
    } else if (std::strncmp(name, "Symbol", 6) == 0) {
      table = 5;
    }
    if (table != 0) written = p->symbol_font;
  }
  if (table == 0) {
    for (int i = 0; i < 5; ++i) {
      if (p->initial_fonts[i][0] != '\0' && std::strcmp(name, p->initial_fonts[i]) == 0) {
        written = p->substitute_fonts[i];
        break;
      }
    }
  }
  CopyFitting(p->stream.face_cache_name, sizeof p->stream.face_cache_name, written);
  p->stream.face_cache_id = static_cast<WORD>(face + 1);
  p->stream.face_cache_symbol = table;
  *symbol = table;
  return p->stream.face_cache_name;
}

// The face name a run's face id is written with, and its symbol table. The
// last face looked up is kept in the render context: asked twice for every
// run, mostly of that face, so the kept face is answered inline.
inline const char* FaceName(XMLProperties* p, BYTE face, short* symbol) {
  if (p->stream.face_cache_id == static_cast<WORD>(face + 1)) {
    *symbol = p->stream.face_cache_symbol;
    return p->stream.face_cache_name;
  }
  return LookUpFaceName(p, face, symbol);
}

// "#rrggbb" or "rgb(r,g,b)" into out (kColorTextSize bytes), written
// directly: a run's colour is written for every font change.
void WriteRgbText(BYTE r, BYTE g, BYTE b, bool hex, char* out) {
  static constexpr char kHex[] = "0123456789abcdef";
  const BYTE parts[3] = {r, g, b};
  char* o = out;
  if (hex) {
    *o++ = '#';
    for (BYTE v : parts) {
      *o++ = kHex[v >> 4];
      *o++ = kHex[v & 15];
    }
  } else {
    std::memcpy(o, "rgb(", 4);
    o += 4;
    for (int i = 0; i < 3; ++i) {
      if (i > 0) *o++ = ',';
      o = std::to_chars(o, out + kColorTextSize - 1, parts[i]).ptr;
    }
    *o++ = ')';
  }
  *o = '\0';
}

// Colour of a run as text: the colour record's exact RGB when it has one,
// else the palette entry.
void ColourText(BYTE palette, const BYTE* colour, bool hex, char* out) {
  if (colour != nullptr && (LoadWord(colour + layout::CDCOLOR::kColorAt) & kColorFlagRgb)) {
    WriteRgbText(colour[4], colour[5], colour[6], hex, out);
  } else {
    ColorToText(palette, out, hex ? kColorTextHex : kColorTextCss);
  }
}

bool IsSuperscript(BYTE a) { return (a & kFontSuper) && !(a & kFontEffect); }
bool IsSubscript(BYTE a) { return (a & kFontSub) && !(a & kFontEffect); }

// Pops, without writing, every element pushed above saved.
void DiscardAbove(XMLProperties* p, const OpenElementNode* saved) {
  while (p->stream.open_elements != nullptr && p->stream.open_elements != saved) {
    WriteClosingTags(p, nullptr, 0, 0, 0, 0, 0);
  }
}

// The colour part of a run compared with the previous run's.
struct RunColour {
  DWORD rgb = 0;
  WORD flags = 0;
};
RunColour ColourOf(const BYTE* colour) {
  RunColour c;
  if (colour == nullptr) return c;
  c.flags = LoadWord(colour + layout::CDCOLOR::kColorAt);
  if (c.flags & kColorFlagRgb) c.rgb = colour[4] | (colour[5] << 8) | (colour[6] << 16);
  return c;
}

// Where the markup of a font change goes: the output, or, when the markup is
// only built, the caller's text; the closing tags a change owes are then
// popped from the stack without being written.
class FontMarkupOut {
 public:
  FontMarkupOut(XMLProperties* p, char* built, size_t built_size)
      : p_(p), built_(built), built_size_(built_size) {
    if (built_ != nullptr) built_[0] = '\0';
  }
  void Put(const char* text) {
    if (built_ == nullptr) {
      OutText(p_, text);
      return;
    }
    const size_t have = std::strlen(built_);
    CopyFitting(built_ + have, built_size_ - have, text);
  }
  // Writes the opening and pushes the closing tag it owes.
  void Open(const char* opening, const char* closing) {
    Put(opening);
    PushOpenElement(p_, closing);
  }
  // The same with an opening put together in a markup text, whose length
  // it knows.
  void Open(const Markup& opening, const char* closing) {
    PutMarkup(opening);
    PushOpenElement(p_, closing);
  }
  void Open(const Markup& opening, const OpenTag& closing) {
    PutMarkup(opening);
    PushOpenElement(p_, closing);
  }
  // The same with an opening of known length (NUL-terminated).
  void Open(const char* opening, size_t length, const OpenTag& closing) {
    if (built_ == nullptr) {
      OutBytes(p_, opening, static_cast<DWORD>(length));
    } else {
      Put(opening);
    }
    PushOpenElement(p_, closing);
  }
  // The same unless the closing tag is on the stack already.
  void OpenOnce(const char* opening, const char* closing) {
    if (!IsElementOpen(p_, closing, 0)) Open(opening, closing);
  }
  // Closes the element when it is open, and what was opened inside it.
  void Close(const char* closing) {
    WriteClosingTags(p_, closing, built_ == nullptr ? 1 : 0, 1, 0, 0, 0);
  }

 private:
  void PutMarkup(const Markup& opening) {
    if (built_ == nullptr) {
      OutBytes(p_, opening.text(), static_cast<DWORD>(opening.length()));
    } else {
      Put(opening.text());
    }
  }

  XMLProperties* p_;
  char* built_;
  size_t built_size_;
};

// Which parts of a font the render never writes (SuppressFonts=).
struct FontSuppression {
  bool faces = false;
  bool sizes = false;
  bool attributes = false;
  bool colours = false;
  bool All() const { return faces && sizes && attributes && colours; }
};

FontSuppression SuppressionOf(const XMLProperties* p) {
  return {RenderOptionOn(p, ropt::SuppressFontFaces), RenderOptionOn(p, ropt::SuppressFontSizes),
          RenderOptionOn(p, ropt::SuppressFontAttributes),
          RenderOptionOn(p, ropt::SuppressFontColors)};
}

// What a run's font changes, computed once per run: against the document's
// base font ("differs": what the markup has to say) and against the previous
// run's font ("changed": whether new markup is due at all).
struct FontChange {
  DWORD font = 0;
  BYTE attr = 0;
  BYTE previous_attr = 0;
  const BYTE* colour_record = nullptr;
  RunColour colour;
  WORD highlight = 0;
  const char* face_name = "";
  const BYTE* button_colour = nullptr;
  bool button_rounded = false;
  bool rtl = false;
  bool no_decoration = false;
  FontSuppression suppress;
  bool face_differs = false;
  bool size_differs = false;
  bool colour_differs = false;
  bool attr_differs = false;
  bool face_changed = false;
  bool size_changed = false;
  bool colour_changed = false;
  bool attr_changed = false;
};

FontChange CompareFont(XMLProperties* p, const FontRun& run, const FontSuppression& suppress) {
  const DWORD font = run.font;
  const DWORD base = p->stream.base_font;
  const DWORD prev = p->stream.previous_font;
  FontChange c;
  c.font = font;
  c.attr = FontAttributes(font);
  c.previous_attr = FontAttributes(prev);
  c.colour_record = run.colour;
  c.colour = ColourOf(run.colour);
  c.highlight = c.colour.flags & kColorFlagHighlights;
  short symbol = 0;
  c.face_name = FaceName(p, FontFace(font), &symbol);
  c.rtl = run.rtl;
  c.button_colour = run.button_colour;
  c.button_rounded = run.button_rounded;
  c.no_decoration = run.no_decoration;
  c.suppress = suppress;
  const bool has_rgb = (c.colour.flags & kColorFlagRgb) != 0;
  c.face_differs = FontFace(font) != FontFace(base) || run.force || p->force_font_face;
  c.size_differs = FontSize(font) != FontSize(base) || run.force || p->force_font_size;
  // Inside a link a colour of its own is written even when it is the base
  // colour: without it the reader shows its link colour instead.
  c.colour_differs = (has_rgb ? c.colour.rgb != PaletteRgb(FontColour(base)) || p->stream.link_open
                              : FontColour(font) != FontColour(base)) ||
                     run.force || p->force_font_colour;
  c.attr_differs = c.attr != FontAttributes(base);
  c.face_changed = FontFace(font) != FontFace(prev);
  c.size_changed = FontSize(font) != FontSize(prev);
  c.colour_changed = FontColour(font) != FontColour(prev) || c.colour.rgb != p->stream.previous_rgb ||
                     c.colour.flags != p->stream.previous_colour_flags;
  c.attr_changed = c.attr != c.previous_attr;
  return c;
}

// An inline element a font attribute opens. The strong forms are those of
// WAICompliant= (and, in the font-tag form, of HybridFontTags=). The font
// has the attribute when it has the bit, and, for an element of plain text
// only, not the effect bit (a superscript or subscript with it is an
// effect): a test on the bits, not a call, as it is asked of every run.
struct AttributeElement {
  BYTE bit;
  bool plain_only;
  const char* opening;
  const char* closing;
  const char* strong_opening;
  const char* strong_closing;
  bool has(BYTE attr) const {
    return (attr & bit) != 0 && !(plain_only && (attr & kFontEffect) != 0);
  }
};

constexpr AttributeElement kBoldElement = {kFontBold, false, "<b>", "</b>", "<strong>",
                                           "</strong>"};
constexpr AttributeElement kItalicElement = {kFontItalic, false, "<i>", "</i>", "<em>", "</em>"};

// The font-tag form writes every attribute as an element.
constexpr AttributeElement kFontFormAttributes[] = {
    kBoldElement,
    kItalicElement,
    {kFontUnderline, false, "<u>", "</u>", "<u>", "</u>"},
    {kFontStrike, false, "<strike>", "</strike>", "<strike>", "</strike>"},
    {kFontSuper, false, "<sup>", "</sup>", "<sup>", "</sup>"},
    {kFontSub, false, "<sub>", "</sub>", "<sub>", "</sub>"},
};

// The span form says underline, strike-through and the effects in its
// style; a superscript or subscript with the effect bit is an emboss or an
// extrusion, not an element.
constexpr AttributeElement kSpanFormAttributes[] = {
    kBoldElement,
    kItalicElement,
    {kFontSuper, true, "<sup>", "</sup>", "<sup>", "</sup>"},
    {kFontSub, true, "<sub>", "</sub>", "<sub>", "</sub>"},
};

// Opens the element of each attribute the font has, unless it is open.
template <size_t N>
void OpenAttributeElements(FontMarkupOut& out, const AttributeElement (&elements)[N], BYTE attr,
                           bool strong) {
  for (const AttributeElement& e : elements) {
    if (e.has(attr)) out.OpenOnce(strong ? e.strong_opening : e.opening,
                                  strong ? e.strong_closing : e.closing);
  }
}

// Closes the element of each attribute the previous run had and this one
// has not.
template <size_t N>
void CloseAttributeElements(FontMarkupOut& out, const AttributeElement (&elements)[N],
                            BYTE previous, BYTE attr, bool strong) {
  for (const AttributeElement& e : elements) {
    if (e.has(previous) && !e.has(attr)) out.Close(strong ? e.strong_closing : e.closing);
  }
}

// The opening of the font-tag form: "<font" with colour, HTML size, face and
// direction. Nothing when colour, face and HTML size all equal the base
// font's (and are not forced).
void FontElementText(const XMLProperties* p, const FontChange& c, Markup* mk) {
  const int html_size = FontSizeToHtmlSize(p, FontSize(c.font));
  if (!c.colour_differs && !c.face_differs &&
      html_size == FontSizeToHtmlSize(p, FontSize(p->stream.base_font))) {
    return;
  }
  mk->Add("<font");
  if (!c.suppress.colours) {
    char t[kColorTextSize];
    ColourText(FontColour(c.font), c.colour_record, true, t);
    mk->Add(" color='");
    mk->Add(t);
    mk->Add("'");
  }
  if (!c.suppress.sizes) mk->AddNumber(" size='", html_size, "'");
  if (!c.suppress.faces && c.face_name[0] != '\0') {
    mk->Add(" face='");
    mk->AddEscaped(c.face_name);
    mk->Add("'");
  }
  if (c.rtl) {
    mk->Add(" dir='rtl'");
  } else if (p->stream.direction_written) {
    mk->Add(" dir='ltr'");
  }
  mk->Add(">");
}

// The size part of a span's style: the size when it differs from the base
// font's, superscript and subscript at 80 % (also at the base size).
void AddSizeStyle(const XMLProperties* p, const FontChange& c, Markup* mk) {
  if (c.suppress.sizes) return;
  const long points = FontSize(c.font);
  const bool small = IsSuperscript(c.attr) || IsSubscript(c.attr);
  if (c.size_differs && RenderOptionOn(p, ropt::RelativePtSize)) {
    mk->AddNumber("font-size:", points * kRelativeBase, "%; ");
  } else if (c.size_differs || small) {
    mk->AddNumber("font-size:", small ? points * kSmallSizePercent / 100 : points, "pt; ");
  }
}

// The highlight of the colour record as a span's background.
void AddHighlightStyle(const XMLProperties* p, const FontChange& c, Markup* mk) {
  if (c.highlight == 0 || c.suppress.colours) return;
  const bool rgba = (p->css3_features & kCss3Rgba) != 0;
  mk->Add("background:");
  if (c.highlight & kColorFlagHighlightYellow) {
    mk->Add(rgba ? "rgba(255,255,194,0.7);" : "#ffffc2;");
  } else if (c.highlight & kColorFlagHighlightPink) {
    mk->Add(rgba ? "rgba(255,224,230,0.7);" : "#ffe0e6;");
  } else {
    mk->Add(rgba ? "rgba(224,255,255,0.7);" : "#e0ffff;");
  }
}

// Underline, strike-through and the effects as a span's style. Inside a
// link a run without underline says so, or the link's underline shows.
void AddDecorationStyle(const XMLProperties* p, const FontChange& c, Markup* mk) {
  const bool underline = (c.attr & kFontUnderline) != 0;
  const bool strike = (c.attr & kFontStrike) != 0;
  if (!c.attr_differs) {
    if (p->stream.link_open && !underline) mk->Add("text-decoration:none;");
  } else if (underline && strike) {
    mk->Add("text-decoration:underline line-through; ");
  } else if (underline) {
    mk->Add("text-decoration:underline; ");
  } else if (strike) {
    mk->Add("text-decoration:line-through; ");
  } else if (p->stream.link_open) {
    mk->Add("text-decoration:none; ");
  }
  if (!(p->css3_features & kCss3Text) || !(c.attr & kFontEffect)) return;
  const char* shade = (p->css3_features & kCss3Rgba) ? "rgba(0,0,0,.2)" : "#888888";
  char t[64];
  // The effect bit alone is a shadow; with superscript an emboss, with
  // subscript an extrusion (with both, the emboss is written).
  if ((c.attr & kFontEffectBits) == kFontShadow) {
    FormatText(t, sizeof t, "text-shadow:1px 0px 1px %s;", shade);
  } else if ((c.attr & kFontEmboss) == kFontEmboss) {
    FormatText(t, sizeof t, "text-shadow: -1px -1px 1px %s;", shade);
  } else {
    FormatText(t, sizeof t, "text-shadow:2px 2px 1px %s;", shade);
  }
  mk->Add(t);
}

// The opening of the span form: "<span " with the language and a style of
// what differs from the base font. Nothing when the style says nothing.
void SpanElementText(const XMLProperties* p, const FontChange& c, Markup* mk) {
  const bool button = c.button_colour != nullptr;
  if (!button) {
    mk->Add("<span ");
  } else if (RenderOptionOn(p, ropt::TextButtons)) {
    // An EPUB page carries the shade in the style (XHTML 1.1 has no bgcolor).
    mk->Add(RenderOptionOn(p, ropt::EPubPage)
                ? "<div class='buttonbg' style='background-color:#e4e4e4'><span "
                : "<div class='buttonbg' bgcolor='#e4e4e4'><span ");
  } else if (RenderOptionOn(p, ropt::EPubPage)) {
    // An EPUB page has no button element (its XHTML has no forms module):
    // a span framed as a button face.
    mk->Add("<span ");
  } else {
    mk->Add("<button disabled=\"disabled\" type=\"button\" ");
  }
  if (p->stream.tagged_text_on && p->stream.tagged_text_language[0] != '\0') {
    mk->Add("lang=\"");
    mk->AddEscaped(p->stream.tagged_text_language);
    mk->Add("\" ");
  }
  mk->Add("style=\"");
  mk->Add(p->brace_open != nullptr ? p->brace_open : "");
  if (button) {
    if (RenderOptionOn(p, ropt::EPubPage) && !RenderOptionOn(p, ropt::TextButtons)) {
      mk->Add("display:inline-block;border:2px outset #e4e4e4;padding:1px 6px;");
    }
    mk->Add("background-color:#e4e4e4;");
    mk->Add(c.button_rounded ? "border-radius: 6px;" : "border-radius: 0px;");
  }
  AddSizeStyle(p, c, mk);
  AddHighlightStyle(p, c, mk);
  if (c.colour_differs && !c.suppress.colours) {
    char t[kColorTextSize];
    ColourText(FontColour(c.font), c.colour_record, false, t);
    mk->Add("color:");
    mk->Add(t);
    mk->Add("; ");
  }
  if (button) {
    const RunColour face = ColourOf(c.button_colour);
    if (face.flags & kColorFlagRgb) {
      char t[64];
      FormatText(t, sizeof t, "background-color: rgb(%d,%d,%d);",
                    static_cast<int>(face.rgb & 0xFF), static_cast<int>((face.rgb >> 8) & 0xFF),
                    static_cast<int>((face.rgb >> 16) & 0xFF));
      mk->Add(t);
    }
  }
  if (!RenderOptionOn(p, ropt::HybridFontTags) && !c.no_decoration && !c.suppress.attributes) {
    AddDecorationStyle(p, c, mk);
  }
  if (c.face_differs && !c.suppress.faces && c.face_name[0] != '\0') {
    mk->Add("font-family: ");
    mk->AddEscaped(c.face_name);
    mk->Add(";");
  }
  if (c.rtl) {
    mk->Add("direction:rtl;");
  } else if (p->stream.direction_written) {
    mk->Add("direction:ltr;");
  }
  // Written when something follows the bare opening (a language counts).
  if (!button && mk->length() <= kBareSpanOpening) {
    mk->Cut(0);
    return;
  }
  mk->Add(p->brace_close != nullptr ? p->brace_close : "");
  mk->Add("\">");
}

// The inputs of a span's opening (SpanElementText for a run that is no
// button) that are yes or no, one bit each. The attributes written as
// elements (bold, italic) do not change the opening, and whether the
// attributes differ from the base font's only changes it for a run in a
// link or one underlined or struck through.
DWORD SpanSwitches(const XMLProperties* p, const FontChange& c) {
  const bool link = p->stream.link_open != 0;
  const bool attr_written = c.attr_differs && (link || (c.attr & (kFontUnderline | kFontStrike)));
  return static_cast<DWORD>(c.size_differs) | static_cast<DWORD>(c.colour_differs) << 1 |
         static_cast<DWORD>(attr_written) << 2 | static_cast<DWORD>(c.face_differs) << 3 |
         static_cast<DWORD>(c.rtl) << 4 | static_cast<DWORD>(c.no_decoration) << 5 |
         static_cast<DWORD>(link) << 6 |
         static_cast<DWORD>(p->stream.direction_written != 0) << 7 |
         static_cast<DWORD>(c.suppress.faces) << 8 | static_cast<DWORD>(c.suppress.sizes) << 9 |
         static_cast<DWORD>(c.suppress.attributes) << 10 |
         static_cast<DWORD>(c.suppress.colours) << 11 |
         static_cast<DWORD>(RenderOptionOn(p, ropt::RelativePtSize)) << 12 |
         static_cast<DWORD>(RenderOptionOn(p, ropt::HybridFontTags)) << 13;
}

// The font of a run as its span's opening sees it: without the attributes
// written as elements.
constexpr DWORD kElementAttributes = static_cast<DWORD>(kFontBold | kFontItalic) << 8;
DWORD SpanFont(DWORD font) { return font & ~kElementAttributes; }

// Whether the kept opening was built from these inputs.
bool SameInputs(const SpanOpeningMemo& m, const XMLProperties* p, const FontChange& c, DWORD font,
                DWORD switches, const char* face) {
  return m.used != 0 && m.font == font && m.rgb == c.colour.rgb &&
         m.colour_flags == c.colour.flags && m.switches == switches &&
         m.css3_features == p->css3_features && m.brace_open == p->brace_open &&
         m.brace_close == p->brace_close && std::strcmp(m.face, face) == 0;
}

// Opens the span of a run that is no button: with the text of a kept
// opening built from the same inputs, else built and kept in place of the
// opening used longest ago. An opening that names a language of tagged text
// is not kept.
void OpenSpan(XMLProperties* p, const FontChange& c, FontMarkupOut& out) {
  const bool language = p->stream.tagged_text_on && p->stream.tagged_text_language[0] != '\0';
  const char* face = c.face_differs && !c.suppress.faces ? c.face_name : "";
  const DWORD font = SpanFont(c.font);
  const DWORD switches = SpanSwitches(p, c);
  SpanOpeningMemo* memos = p->stream.span_openings;
  SpanOpeningMemo* oldest = &memos[0];
  if (!language) {
    for (int i = 0; i < kSpanOpeningMemos; ++i) {
      SpanOpeningMemo& m = memos[i];
      if (SameInputs(m, p, c, font, switches, face)) {
        m.used = ++p->stream.span_opening_clock;
        if (m.length > 0) out.Open(m.text, m.length, kSpanTag);
        return;
      }
      if (m.used < oldest->used) oldest = &m;
    }
  }
  char text[kFontMarkupSize];
  Markup mk(text, sizeof text);
  SpanElementText(p, c, &mk);
  if (mk.length() > 0) out.Open(mk, kSpanTag);
  const size_t face_length = std::strlen(face);
  if (language || mk.length() >= sizeof oldest->text || face_length >= sizeof oldest->face) return;
  SpanOpeningMemo& m = *oldest;
  m.used = ++p->stream.span_opening_clock;
  m.font = font;
  m.rgb = c.colour.rgb;
  m.colour_flags = c.colour.flags;
  m.switches = switches;
  m.css3_features = p->css3_features;
  m.brace_open = p->brace_open;
  m.brace_close = p->brace_close;
  std::memcpy(m.face, face, face_length + 1);
  m.length = static_cast<WORD>(mk.length());
  std::memcpy(m.text, mk.text(), mk.length() + 1);
}

// What of a run the next run's markup is judged against.
enum class RunMemory { kFont, kFontAndColour };

// The font-tag form (StandardFontTags= or HybridFontTags=): a font element
// for colour, size and face, then an element for each attribute.
RunMemory WriteFontElementForm(XMLProperties* p, const FontChange& c, FontMarkupOut& out) {
  char m[kFontMarkupSize];
  Markup mk(m, sizeof m);
  FontElementText(p, c, &mk);
  if (mk.length() > 0) {
    out.Open(mk, "</font>");
    if (c.rtl) p->stream.direction_written = 1;
  }
  if (c.attr_differs && !c.suppress.attributes) {
    const bool strong =
        RenderOptionOn(p, ropt::WAICompliant) || RenderOptionOn(p, ropt::HybridFontTags);
    OpenAttributeElements(out, kFontFormAttributes, c.attr, strong);
  }
  return RunMemory::kFontAndColour;
}

// The span form (the default): the previous run's span ends when face,
// colour or size changed; a span opens for what differs from the base font
// when something changed or no span is open; the attribute elements the
// previous run had and this one has not close, AddFontColor= adds a font
// element for the colour, and the attribute elements this run has open. A
// forced font of the current element keeps its markup: only the font is
// remembered.
RunMemory WriteSpanForm(XMLProperties* p, const FontChange& c, FontMarkupOut& out) {
  const FontSuppression& s = c.suppress;
  if (IsElementOpen(p, kSpanTag, 0) && ((c.face_changed && !s.faces) ||
                                         (c.colour_changed && !s.colours) ||
                                         (c.size_changed && !s.sizes))) {
    out.Close("</span>");
  }
  if (p->stream.forced_font) return RunMemory::kFont;
  const bool differs = c.face_differs || c.size_differs || c.colour_differs || c.attr_differs ||
                       c.highlight != 0 || c.rtl ||
                       (p->stream.tagged_text_on && p->stream.tagged_text_language[0] != '\0');
  const bool changed = c.face_changed || c.size_changed || c.colour_changed || c.attr_changed;
  if (c.button_colour != nullptr) {
    // A button always opens its element.
    char m[kFontMarkupSize];
    Markup mk(m, sizeof m);
    SpanElementText(p, c, &mk);
    if (RenderOptionOn(p, ropt::TextButtons)) {
      PushOpenElement(p, "</div>");
      out.Open(mk, kSpanTag);
    } else if (RenderOptionOn(p, ropt::EPubPage)) {
      out.Open(mk, kSpanTag);
    } else {
      out.Open(mk, "</button>");
    }
    if (c.rtl) p->stream.direction_written = 1;
  } else if (differs && (changed || !IsElementOpen(p, kSpanTag, 0))) {
    OpenSpan(p, c, out);
    if (c.rtl) p->stream.direction_written = 1;
  }
  const bool strong = RenderOptionOn(p, ropt::WAICompliant);
  if (!s.attributes) CloseAttributeElements(out, kSpanFormAttributes, c.previous_attr, c.attr, strong);
  if (RenderOptionOn(p, ropt::AddFontColor) && c.colour_differs && !s.colours) {
    char t[kColorTextSize];
    ColourText(FontColour(c.font), c.colour_record, true, t);
    char m[64];
    FormatText(m, sizeof m, "<font color='%s'>", t);
    out.Open(m, "</font>");
  }
  if (c.attr_differs && !s.attributes) OpenAttributeElements(out, kSpanFormAttributes, c.attr, strong);
  return RunMemory::kFontAndColour;
}

// Remembers the run as the previous run of the next one.
void RememberRunFont(XMLProperties* p, const FontChange& c, RunMemory memory) {
  p->stream.previous_font = c.font;
  if (memory == RunMemory::kFont) return;
  p->stream.previous_rgb = c.colour.rgb;
  p->stream.previous_colour_flags = c.colour.flags;
}

// The markup forms of a font change.
enum class FontMarkupForm { kFontElements, kSpan };

FontMarkupForm FormOf(const XMLProperties* p) {
  return RenderOptionOn(p, ropt::StandardFontTags) || RenderOptionOn(p, ropt::HybridFontTags)
             ? FontMarkupForm::kFontElements
             : FontMarkupForm::kSpan;
}

// Whether the k bytes at t spell the lower-case text, ASCII letters in
// either case (the C locale's case-blind comparison, inline: it is asked at
// every word that starts like a scheme).
bool StartsWithNoCase(const BYTE* t, const char* lower, DWORD k) {
  for (DWORD i = 0; i < k; ++i) {
    const BYTE c = t[i];
    const BYTE folded = c >= 'A' && c <= 'Z' ? static_cast<BYTE>(c - 'A' + 'a') : c;
    if (folded != static_cast<BYTE>(lower[i])) return false;
  }
  return true;
}

// The start of a URL at t (n bytes) that an automatic link takes: the
// length of its scheme, or 0.
DWORD LinkScheme(const XMLProperties* p, const BYTE* t, DWORD n) {
  struct Scheme {
    std::string_view text;
    bool outside_links_only;
  };
  static constexpr Scheme kSchemes[] = {
      {"http://", false}, {"https://", false}, {"mailto:", true}, {"skype:", false}};
  for (const Scheme& s : kSchemes) {
    const auto k = static_cast<DWORD>(s.text.size());
    if (n <= k || !StartsWithNoCase(t, s.text.data(), k)) continue;
    if (!std::isalnum(t[k])) continue;
    if (s.outside_links_only && p->stream.link_open) continue;
    return k;
  }
  return 0;
}

bool IsLinkByte(BYTE b) {
  if (std::isalnum(b)) return true;
  return std::strchr("_-#,.?!=/\\%@';&", b) != nullptr && b != '\0';
}

// The record that follows node, skipping what does not matter for a line
// break at the end of a run: empty text records, colour and style records
// and ENDs.
const RTRecordNode* NextThatMatters(const RTRecordNode* node) {
  for (const RTRecordNode* n = node != nullptr ? node->next : nullptr; n != nullptr; n = n->next) {
    if (IsText(n->signature) && n->length <= kTextHeaderSize) continue;
    if (n->signature == SIG_CD_COLOR || n->signature == SIG_CD_END ||
        n->signature == SIG_CD_TEXTEFFECT) {
      continue;
    }
    return n;
  }
  return nullptr;
}

bool EndsHotspot(const RTRecordNode* n) {
  return n != nullptr && n->signature == SIG_CD_END && EnclosedSignature(n) == SIG_CD_V4HOTSPOTEND;
}

// Writes a tab of the run: column is the characters since the last tab.
void WriteTab(XMLProperties* p, DWORD column) {
  const WORD spaces = p->tab_spaces;
  if (spaces == 0) {
    OutText(p, " ");
    return;
  }
  if (spaces <= 2) {
    const bool kbd = RenderOptionOn(p, ropt::SupportRoundtrip);
    if (kbd) OutText(p, "<kbd class='NotesTab'>");
    for (WORD i = 0; i < spaces; ++i) OutText(p, "&#819;");
    if (kbd) OutText(p, "</kbd>");
    return;
  }
  const DWORD c = column % spaces;
  const DWORD count = spaces - c > 1 ? spaces - c : 2u * spaces - c;
  for (DWORD i = 0; i < count; ++i) OutText(p, "&#8194;");
}

// The bytes a run writer passes over, each one character of its own and
// neither a line end, a tab, nor (when URLs become links) the first letter
// of a link scheme: bit 0 without links, bit 1 when URLs become links (in
// either case).
struct QuietBytes {
  BYTE of[256] = {};
  constexpr QuietBytes() {
    for (int b = 0x20; b < 0x80; ++b) {
      const int lower = b | 0x20;
      of[b] = lower == 'h' || lower == 'm' || lower == 's' ? 1 : 3;
    }
  }
};
constexpr QuietBytes kQuietBytes;

#if defined(__SSE2__)
// The lanes of the sixteen bytes v that are not quiet, the same test as the
// table's lane by lane.
inline unsigned LoudLanes(__m128i v, BYTE quiet) {
  __m128i stop = BytesOutside(v, 0x20, 0x7F);
  if (quiet == 2) {
    const __m128i lower = _mm_or_si128(v, _mm_set1_epi8(0x20));
    stop = _mm_or_si128(stop, BytesEqual(lower, 'h'));
    stop = _mm_or_si128(stop, BytesEqual(lower, 'm'));
    stop = _mm_or_si128(stop, BytesEqual(lower, 's'));
  }
  return static_cast<unsigned>(_mm_movemask_epi8(stop));
}
#endif

// The end of the quiet bytes from i on (quiet: the bit of QuietBytes).
DWORD QuietEnd(const BYTE* t, DWORD i, DWORD n, BYTE quiet) {
#if defined(__SSE2__)
  // Sixteen bytes at a time.
  while (n - i >= 16) {
    const unsigned found =
        LoudLanes(_mm_loadu_si128(reinterpret_cast<const __m128i*>(t + i)), quiet);
    if (found != 0) return i + static_cast<DWORD>(std::countr_zero(found));
    i += 16;
  }
  // The fewer than sixteen bytes left: the sixteen bytes that end the text,
  // the lanes before i left out.
  if (i < n && n >= 16) {
    const DWORD base = n - 16;
    const unsigned found =
        LoudLanes(_mm_loadu_si128(reinterpret_cast<const __m128i*>(t + base)), quiet) &
        (0xFFFFu << (i - base));
    return found != 0 ? base + static_cast<DWORD>(std::countr_zero(found)) : n;
  }
#endif
  while (i < n && (kQuietBytes.of[t[i]] & quiet) != 0) ++i;
  return i;
}

// Closes an automatic link when one is open (asked at every line end, tab
// and run end; mostly none is).
inline void CloseOpenAutoLink(XMLProperties* p) {
  if (p->stream.auto_link_start != nullptr) CloseAutoLink(p);
}

// The state of one run's characters across the records it takes in.
struct RunWriter {
  XMLProperties* p;
  const CSETINFO* native;
  bool preserve_all;
  bool make_links;
  DWORD column = 0;  // characters since the last tab

  // Writes the text of one record. last_record: no record of the run
  // follows; node is the record (for the looks around a final NUL).
  void Write(const BYTE* t, DWORD n, const RTRecordNode* node, bool last_record, bool nul_alone) {
    DWORD seg = 0;  // start of the text not yet written
    DWORD i = 0;
    // Every scheme a link starts with holds a colon: text without one
    // starts no link, and its scheme letters are passed over as quiet.
    const bool may_link = make_links && std::memchr(t, ':', n) != nullptr;
    const BYTE quiet = may_link ? 2 : 1;  // the bit of QuietBytes
    auto flush_segment = [&](DWORD end) {
      if (end > seg) {
        // A single blank before a tab, a line break or a link is not the
        // last of the run: it stays a blank.
        const bool inner_blank = !preserve_all && end < n && t[end - 1] == ' ' &&
                                 (end - seg == 1 || t[end - 2] != ' ');
        const DWORD k = inner_blank ? end - 1 - seg : end - seg;
        if (k > 0) {
          WriteTextAsHtml(p, reinterpret_cast<const char*>(t + seg), k, 0, preserve_all ? 1 : 0,
                          0, 0, 0);
        }
        if (inner_blank) OutText(p, " ");
      }
      seg = end;
    };
    while (i < n) {
      if (p->output_status != 0) return;
      // Outside an automatic link, a run of printable ASCII that starts no
      // link is only counted here: it is written with the segment.
      if (p->stream.auto_link_start == nullptr) {
        const DWORD j = QuietEnd(t, i, n, quiet);
        column += j - i;
        i = j;
        if (i == n) break;
      }
      const BYTE b = t[i];
      const DWORD len = CharBytes(native, t + i, n - i);
      if (p->stream.auto_link_start != nullptr) {
        if (len == 1 && IsLinkByte(b)) {
          const DWORD at = OutputTextLength(p);
          const char* start = p->stream.auto_link_start;
          if (at - static_cast<DWORD>(start - p->output_buffer) >= kAutoLinkLimit) {
            CloseAutoLink(p);
          } else {
            // An ampersand inside an attribute value is written as a reference.
            if (b == '&') {
              OutText(p, "&amp;");
            } else {
              OutBytes(p, reinterpret_cast<const char*>(t + i), 1);
            }
            ++column;
            ++i;
            seg = i;
            continue;
          }
        } else {
          CloseAutoLink(p);
        }
      }
      if (b == '\0') {
        flush_segment(i);
        CloseOpenAutoLink(p);
        if (last_record && i + 1 == n) {
          const RTRecordNode* next = NextThatMatters(node);
          if (next != nullptr && next->signature == SIG_CD_PARAGRAPH) {
            if (nul_alone) {
              const RTRecordNode* before = node->prev;
              const bool after_hotspot =
                  EndsHotspot(before) || (before != nullptr && EndsHotspot(before->prev));
              const bool after_text = before != nullptr && IsText(before->signature) &&
                                      before->length > kTextHeaderSize;
              if (after_hotspot) {
                OutText(p, p->nbsp_text != nullptr ? p->nbsp_text : "&nbsp;");
                WriteLineBreak(p, 0, 0);
              } else if (!after_text) {
                OutText(p, p->nbsp_text != nullptr ? p->nbsp_text : "&nbsp;");
              } else {
                WriteLineBreak(p, 0, 0);
              }
            } else {
              WriteLineBreak(p, 0, 0);
            }
          }
        }
        WriteLineBreak(p, 0, 0);
        ++i;
        seg = i;
        column = 0;
        continue;
      }
      if (b == '\t') {
        flush_segment(i);
        CloseOpenAutoLink(p);
        WriteTab(p, column);
        column = 0;
        ++i;
        seg = i;
        continue;
      }
      if (may_link && p->stream.auto_link_start == nullptr && len == 1 &&
          n - i >= kAutoLinkMinimum &&
          (b == 'h' || b == 'H' || b == 'm' || b == 'M' || b == 's' || b == 'S')) {
        const DWORD scheme = LinkScheme(p, t + i, n - i);
        if (scheme != 0) {
          flush_segment(i);
          StartLink(reinterpret_cast<const char*>(t + i), scheme);
          column += scheme;
          i += scheme;
          seg = i;
          continue;
        }
      }
      ++column;
      i += len;
    }
    flush_segment(n);
  }

  void StartLink(const char* scheme, DWORD k) {
    const DWORD threshold = p->flush_threshold;
    if (threshold != 0) {
      const DWORD used = OutputTextLength(p);
      if ((threshold <= kSmallThreshold && used > 0) || used > (threshold + 2) / 2) {
        FlushOutputNow(p, 0);
      }
    }
    if (!OutText(p, "<a href=\"")) return;
    p->stream.auto_link_start = p->output_cursor;
    OutBytes(p, scheme, k);
  }
};

// The records of the run that follows node: text records of the same
// font with text, inside the run.
const RTRecordNode* NextOfRun(const XMLProperties* p, const RTRecordNode* node, DWORD font) {
  const RTRecordNode* n = node->next;
  if (!InRun(p, n) || !IsText(n->signature) || n->length <= kTextHeaderSize || n->data == nullptr) {
    return nullptr;
  }
  return RecordFont(n) == font ? n : nullptr;
}

// The font of the run at node: a text-style record directly before it (or
// before its BEGIN) gives it, else the record's own.
DWORD RunFont(const RTRecordNode* node, const RTRecordNode* begin) {
  const RTRecordNode* before = begin != nullptr ? begin->prev : node->prev;
  if (before != nullptr && before->signature == SIG_CD_TEXTEFFECT && before->length >= 8) {
    return RecordFont(before);
  }
  return RecordFont(node);
}

// The colour record directly after the run (or after the END of its BEGIN).
const BYTE* RunColourRecord(const RTRecordNode* node) {
  const RTRecordNode* n = node->next;
  if (n != nullptr && n->signature == SIG_CD_END) n = n->next;
  if (n != nullptr && n->signature == SIG_CD_COLOR && n->length >= kColourRecordSize &&
      n->data != nullptr) {
    return reinterpret_cast<const BYTE*>(n->data);
  }
  return nullptr;
}

}  // namespace

const char* FontFaceName(XMLProperties* props, BYTE face, short* symbol_table) {
  short table = 0;
  const char* name = FaceName(props, face, &table);
  if (symbol_table != nullptr) *symbol_table = table;
  return name;
}

DWORD DefaultBaseFont(const XMLProperties* props) {
  const bool listed = std::strchr(props->substitute_fonts[0], ',') != nullptr;
  return MakeFont(listed ? static_cast<BYTE>(kBaseFaceListed) : kBaseFace, 0, 0, kBaseSize);
}

int IsBlankText(const char* text, DWORD length) {
  for (DWORD i = 0; i < length; ++i) {
    if (text[i] != ' ' && text[i] != '\t') return 0;
  }
  return 1;
}

int FontSizeToHtmlSize(const XMLProperties* props, WORD points) {
  for (int i = 0; i < 5; ++i) {
    if (points <= props->font_sizes[i]) return i + 1;
  }
  return points > props->font_sizes[5] ? 7 : 6;
}

void CloseAutoLink(XMLProperties* props) {
  if (props == nullptr || props->stream.auto_link_start == nullptr) return;
  char* start = props->stream.auto_link_start;
  props->stream.auto_link_start = nullptr;
  char* buf = props->output_buffer;
  if (buf == nullptr || start < buf || start >= buf + props->output_capacity) return;
  const DWORD end = OutputTextLength(props);
  const DWORD from = static_cast<DWORD>(start - buf);
  if (end < from) return;  // a flush took the link's start away
  const DWORD n = end - from;
  // The URL is already written for an attribute (ampersands as "&amp;"):
  // the link's text is the same bytes.
  if (end + 2 + n + 4 >= props->output_capacity) {
    sink::KeepFailure(props, kStatusOutOfMemory);
    return;
  }
  OutText(props, "\">");
  OutBytes(props, buf + from, n);
  OutText(props, "</a>");
}

STATUS WriteFontTags(XMLProperties* p, const FontRun& run, char* built, size_t built_size) {
  if (p == nullptr) return 0;
  FontMarkupOut out(p, built, built_size);
  const FontSuppression suppress = SuppressionOf(p);
  if (suppress.All()) return 0;
  const FontChange change = CompareFont(p, run, suppress);
  RunMemory memory = RunMemory::kFontAndColour;
  switch (FormOf(p)) {
    case FontMarkupForm::kFontElements: memory = WriteFontElementForm(p, change, out); break;
    case FontMarkupForm::kSpan: memory = WriteSpanForm(p, change, out); break;
  }
  RememberRunFont(p, change, memory);
  return 0;
}

STATUS ProcessXMLText(XMLProperties* p, WORD datatype, int blank_run) {
  (void)datatype;
  if (p == nullptr || p->current_node == nullptr) return 0;
  RTRecordNode* node = p->current_node;
  if (TraceEnabled(kTraceSteps)) {
    EngineTrace(kTraceSteps, "ProcessXMLText - IN record_type=%ld, record_length=%ld",
                static_cast<long>(node->signature), static_cast<long>(node->length));
  }
  RTRecordNode* begin = nullptr;
  if (node->signature == SIG_CD_BEGIN) {
    begin = node;
    node = node->next;
    if (node == nullptr || !IsText(node->signature)) {
      p->current_node = begin;
      return 0;
    }
  }
  MoveCursorToEnd(p);
  const DWORD text_length =
      node->data != nullptr && node->length > kTextHeaderSize ? node->length - kTextHeaderSize : 0;
  const BYTE* text = reinterpret_cast<const BYTE*>(node->data) + kTextHeaderSize;

  // An empty run that ends a table cell's last paragraph keeps the cell's
  // line.
  if (text_length == 0) {
    const RTRecordNode* back = (begin != nullptr ? begin : node)->prev;
    while (back != nullptr && back->signature != SIG_CD_PABREFERENCE && !IsText(back->signature)) {
      back = back->prev;
    }
    const RTRecordNode* next = NextThatMatters(node);
    if (back != nullptr && back->signature == SIG_CD_PABREFERENCE && next != nullptr &&
        (next->signature == SIG_CD_TABLECELL || next->signature == SIG_CD_TABLEEND ||
         next->signature == SIG_CD_NESTEDTABLECELL || next->signature == SIG_CD_NESTEDTABLEEND)) {
      WriteLineBreak(p, 0, 0);
    }
  }

  const RTRecordNode* before = (begin != nullptr ? begin : node)->prev;
  const bool block_start = before == nullptr || before->signature == SIG_CD_PABREFERENCE;
  const DWORD font = RunFont(node, begin);
  short symbol = 0;
  FaceName(p, FontFace(font), &symbol);
  p->stream.symbol_table = symbol;

  const bool blank = blank_run && IsBlankText(reinterpret_cast<const char*>(text), text_length);
  DWORD used = 0;  // the output's length after the markup (the markup's branch runs for any text)
  if (blank) {
    WriteLineBreak(p, 0, 0);
  } else if (text_length > 0 || block_start) {
    const OpenElementNode* saved = p->stream.open_elements;
    const DWORD at = OutputTextLength(p);
    WriteFontTags(p, {.font = font,
                     .colour = RunColourRecord(node),
                     .rtl = node->signature == SIG_CD_BIDI_TEXT});
    // Markup that repeats the markup right before it is taken back.
    const DWORD now = OutputTextLength(p);
    const DWORD written = now - at;
    used = now;
    if (written > 0 && at >= written &&
        std::memcmp(p->output_buffer + at - written, p->output_buffer + at, written) == 0) {
      CutOutput(p, at);
      DiscardAbove(p, saved);
      used = at;
    }
  }

  // The run's text and that of the records of the same font after it.
  if (!blank && text_length > 0) {
    if (FlushDue(p, used + text_length)) FlushOutputNow(p, 0);
    RunWriter w{p, NativeOf(p),
                RenderOptionOn(p, ropt::PreserveSpaces) && FontFace(font) == kMonospaceFace,
                // Inside a link already open (a URL hotspot's own text) a
                // URL gets no link of its own: links do not nest.
                RenderOptionOn(p, ropt::MakeURLHotspots) && !IsElementOpen(p, kLinkTag, 0)};
    const RTRecordNode* cur = node;
    const bool nul_alone = text_length == 1 && text[0] == '\0';
    while (cur != nullptr && p->output_status == 0) {
      const RTRecordNode* next = begin == nullptr ? NextOfRun(p, cur, font) : nullptr;
      const BYTE* t = reinterpret_cast<const BYTE*>(cur->data) + kTextHeaderSize;
      p->stream.text_record = cur;
      w.Write(t, cur->length - kTextHeaderSize, cur, next == nullptr, cur == node && nul_alone);
      p->stream.text_record = nullptr;
      if (next == nullptr) break;
      node = const_cast<RTRecordNode*>(next);
      cur = next;
    }
  }

  CloseOpenAutoLink(p);
  if (p->stream.pending_note_text[0] != '\0') {
    if (IsElementOpen(p, kItalicTag, 0)) {
      OutText(p, p->stream.pending_note_text);
    } else {
      OutText(p, "<i>");
      OutText(p, p->stream.pending_note_text);
      OutText(p, "</i>");
    }
    p->stream.pending_note_text[0] = '\0';
  }
  for (const OpenTag& tag : kRunClosingTags) {
    if (IsElementOpen(p, tag, 0)) WriteClosingTags(p, tag, 1, 1, 0, 0, 0);
  }
  if (begin != nullptr) {
    while (node->next != nullptr && node->signature != SIG_CD_END && InRun(p, node->next)) {
      node = node->next;
    }
  }
  if (IsElementOpen(p, kSpanTag, 0)) WriteClosingTags(p, kSpanTag, 1, 1, 0, 0, 0);
  p->stream.symbol_table = 0;
  p->current_node = node;
  MoveCursorToEnd(p);
  if (TraceEnabled(kTraceSteps)) EngineTrace(kTraceSteps, "ProcessXMLText - OUT");
  return 0;
}

STATUS GetTextPropertyLanguage(NOTEHANDLE note, DWORD entry, char* output, size_t size) {
  if (output == nullptr || size == 0) return kStatusBadArgument;
  BLOCKID item{};
  BLOCKID value{};
  WORD type = 0;
  DWORD length = 0;
  if (note == NULLHANDLE ||
      NSFItemInfo(note, kTextPropertiesItem, 0, &item, &type, &value, &length) != NOERROR) {
    return kStatusNoRecord;
  }
  if (type != TYPE_COMPOSITE) return kStatusGenericFailure;
  const char* stored = static_cast<const char*>(MemLock(value));
  if (stored == nullptr) return kStatusNoRecord;
  STATUS status = kStatusNoRecord;
  // The value: its type word, then the table record and one record per
  // entry, each in stored form and never read past the value.
  const char* cursor = stored + sizeof(WORD);
  const char* end = stored + length;
  const WORD table_size = CanonSize(kCanonTextPropertiesTable);
  const WORD entry_size = CanonSize(kCanonTextProperty);
  if (table_size != 0 && entry_size != 0 &&
      CanonHostSize(kCanonTextPropertiesTable) == sizeof(HostTextPropertiesTable) &&
      CanonHostSize(kCanonTextProperty) == sizeof(HostTextProperty) &&
      end - cursor >= table_size) {
    HostTextPropertiesTable table;
    const char* at = cursor;
    CanonRead(&cursor, kCanonTextPropertiesTable, &table, 1);
    if (table.length >= table_size && table.length <= end - at) cursor = at + table.length;
    cursor += (cursor - stored) & 1;
    for (WORD i = 0; i < table.entries && end - cursor >= entry_size; ++i) {
      HostTextProperty prop;
      at = cursor;
      CanonRead(&cursor, kCanonTextProperty, &prop, 1);
      // An entry is as long as its header says, never beyond the value.
      if (prop.length >= entry_size && prop.length <= end - at) cursor = at + prop.length;
      cursor += (cursor - stored) & 1;
      if (prop.id != entry) continue;
      size_t n = 0;
      for (; n < sizeof prop.language && prop.language[n] != '\0' && n + 1 < size; ++n) {
        output[n] = static_cast<char>(std::tolower(static_cast<unsigned char>(prop.language[n])));
      }
      output[n] = '\0';
      status = 0;
      break;
    }
  }
  MemUnlock(value);
  return status;
}

namespace {
// An empty paragraph among the first records of an item is written as it is.
constexpr DWORD kEmptyParagraphFirstRecord = 5;
constexpr int kDebugSteps = 2;  // debug levels above: the loop's step lines
}  // namespace

// A text run: the pending line break of its paragraph first, then the run
// through ProcessXMLText (inside a hotspot's link, opened again when nested
// markup closed it).
Next TextArm(ElementCall& c) {
  XMLProperties* p = c.p;
  if (DebugLevel() > kDebugSteps) TaskLogMessage("PrXMLStr - Step 5b", c.status);
  // A context marker of the bound collection switches the document the
  // render stands on and is written as the comment it holds.
  if (p->collection != nullptr && RenderContextMarker(p, &c.status)) {
    p->current_node = p->current_node->next;
    return Next::kGoOn;
  }
  if (p->stream.break_pending) {
    p->stream.break_pending = 0;
    if (!p->stream.break_suppressed) WriteLineBreak(p, 0, 0);
  }
  p->stream.break_suppressed = 0;
  // The blanks of an empty paragraph stand for its line: written as one line
  // break, unless the text opens the render or a hotspot follows it.
  const RTRecordNode* node = p->current_node;
  const RTRecordNode* before = node->prev;
  if (before != nullptr && before->signature == SIG_CD_BEGIN) before = before->prev;
  bool blank_run = false;
  if (before != nullptr && before->signature == SIG_CD_PABREFERENCE && IsEmptyParagraph(node)) {
    const RTRecordNode* after = node->next;
    blank_run = node->recordNumber > kEmptyParagraphFirstRecord && after != nullptr &&
                after->signature != SIG_CD_V4HOTSPOTBEGIN &&
                !(after->signature == SIG_CD_BEGIN &&
                  EnclosedSignature(after) == SIG_CD_V4HOTSPOTBEGIN);
  }
  const bool wrap = !blank_run && RenderOptionOn(p, ropt::EPubPage) &&
                    !IsElementOpen(p, "</p>", 0) && !IsElementOpen(p, "</li>", 0) &&
                    !IsElementOpen(p, "</div>", 0);
  if (wrap) AppendOutputText(p, kMainCursor, "<p>");
  if (p->hotspot.link_tag != nullptr) ReopenHotspotLink(p);
  ProcessXMLText(p, c.dt, blank_run ? 1 : 0);
  if (wrap) AppendOutputText(p, kMainCursor, "</p>");
  if (p->current_node != nullptr) p->current_node = p->current_node->next;
  if (DebugLevel() > kDebugSteps) TaskLogMessage("PrXMLStr - Step 5b - after", c.status);
  return Next::kGoOn;
}

}  // namespace qv
