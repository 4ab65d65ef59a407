// PXMLGr: a graphic's run of records written as one img element with its
// image map, sizes, alignment, defaults and attachment caption.
#include "render/element.h"
#include "render/graphics/graphic.h"

#include <strings.h>

#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>

#include "VexilRTChunk.h"
#include "VexilRTItem.h"
#include "core/errhook.h"
#include "core/globals.h"
#include "core/optstring.h"
#include "core/status_codes.h"
#include "media/graphic_files.h"
#include "options/lengths.h"
#include "platform/status.h"
#include "platform/task.h"
#include "records/image_data.h"
#include "records/layouts.h"
#include "records/resource_layout.h"
#include "records/rtnotes.h"
#include "records/signatures.h"
#include "render/element_attributes.h"
#include "render/graphics/graphic_source.h"
#include "render/hotspots/hotspot.h"
#include "render/open_elements.h"
#include "render/paragraphs.h"
#include "render/render_output.h"
#include "render/sink/sink.h"
#include "render/start_tag.h"
#include "render/stream.h"
#include "render/text_writers.h"

namespace qv {
namespace {

// Record fields read here (host form, offsets from the record's start).
constexpr BYTE kGraphicSizeInPixels = 0x01;
constexpr DWORD kResourceTypeAt = resource_layout::kKindAt;
constexpr DWORD kResourceLengthAt = resource_layout::kLengthAt;
constexpr DWORD kResourceServerHintAt = resource_layout::kServerHintAt;
constexpr DWORD kResourceFileHintAt = resource_layout::kFileHintAt;
constexpr DWORD kResourceTextAt = resource_layout::kVariableAt;
constexpr WORD kResourceUrl = resource_layout::kKindUrl;
// The frame is a border record: its flags, border type, width and outer
// spacing.
constexpr DWORD kFrameFlagsAt = offsetof(CDBorderInfo, flags);
constexpr DWORD kFrameTypeAt = offsetof(CDBorderInfo, borderStyle);
constexpr DWORD kFrameWidthAt = offsetof(CDBorderInfo, thicknessTop);
constexpr DWORD kFrameSpaceTopAt = offsetof(CDBorderInfo, outerTop);
constexpr DWORD kFrameSpaceLeftAt = offsetof(CDBorderInfo, outerLeft);
constexpr DWORD kFrameSpaceBottomAt = offsetof(CDBorderInfo, outerBottom);
constexpr DWORD kFrameSpaceRightAt = offsetof(CDBorderInfo, outerRight);
constexpr WORD kShapeRect = 1, kShapeCircle = 2, kShapePolygon = 3, kShapeDefault = 4;
constexpr WORD kAlignMiddle = 1, kAlignTop = 2, kAlignBottom = 5;
constexpr WORD kFloatLeft = 1;
constexpr int kTwipsPerPixel = 15;
constexpr double kTwipsPerInch = 1440.0;
constexpr WORD kDefaultSide = 100;
constexpr DWORD kStyleSize = 4096;
constexpr DWORD kFormatSize = 1024;

// The records a graphic's run is made of; any other record ends it (so a
// table, field or hotspot behind a graphic is never taken into it).
bool InGraphicRun(WORD sig) {
  switch (sig) {
    case SIG_CD_IMAGEHEADER:
    case SIG_CD_IMAGEHEADER2:
    case SIG_CD_IMAGESEGMENT:
    case SIG_CD_BITMAPHEADER:
    case SIG_CD_BITMAPSEGMENT:
    case SIG_CD_COLORTABLE:
    case SIG_CD_PATTERNTABLE:
    case SIG_CD_TRANSPARENTTABLE:
    case SIG_CD_PMMETASEG:
    case SIG_CD_WINMETASEG:
    case SIG_CD_MACMETASEG:
    case SIG_CD_CGMMETA:
    case SIG_CD_PMMETAHEADER:
    case SIG_CD_WINMETAHEADER:
    case SIG_CD_MACMETAHEADER:
    case SIG_CD_METAFILE:
    case SIG_CD_CAPTION:
    case SIG_CD_ALTTEXT:
    case SIG_CD_IDNAME:
    case SIG_CD_VERTICALALIGN:
    case SIG_CD_FLOAT:
    case SIG_CD_BORDERINFO:
    case SIG_CD_RESOURCE:
    case SIG_CD_STORAGELINK:
    case SIG_CD_TARGET:
      return true;
    default:
      return false;
  }
}
bool DebugSteps() { return DebugLevel() > 2; }

// Formats and appends at the end of the output.

// An attribute of the tag whose value is length bytes of record text
// (escaped as an attribute value), in double quotes.
void TextAttribute(StartTag* tag, const char* name, const char* text, DWORD length) {
  tag->OpenAttribute(name, '"');
  if (text != nullptr) tag->ValueText(text, length, 1, 0);
  tag->CloseAttribute();
}

// A text of a record: length bytes at offset `at`, cut to the record.
DWORD RecordText(const RTRecordNode* n, DWORD length_at, DWORD text_at, const char** text) {
  *text = nullptr;
  if (n == nullptr || n->data == nullptr || n->length <= text_at) return 0;
  DWORD length = BoundedView(n).Word(length_at);
  if (length > n->length - text_at) length = n->length - text_at;
  *text = n->data + text_at;
  return length;
}

// A graphic left out whole: no img, a log line naming its record and the
// reason, and the render's count of left-out elements.
void LeaveOut(XMLProperties* p, const RTRecordNode* node, const char* reason,
              const char* kind = SignatureKind(SIG_CD_GRAPHIC)) {
  TaskLogMessage("PXMLGr: graphic at record %lu left out: %s", 0,
                 static_cast<unsigned long>(node->recordNumber), reason);
  CountLeftOut(p, kind, node);
}

STATUS DiscardGif(void*, const BYTE*, DWORD) { return NOERROR; }

// Receives an old bitmap's GIF into the MIME writer's list of the render's
// pictures (its GIF bytes).
STATUS KeepGif(void* context, const BYTE* bytes, DWORD length) {
  static_cast<std::string*>(context)->append(reinterpret_cast<const char*>(bytes), length);
  return NOERROR;
}

// Converts the run's old bitmap to GIF: the bytes go to the MIME writer's
// list of the render's pictures when there is one (its part then holds
// them without a second conversion), else nowhere. The conversion's status;
// a damaged bitmap, drawn as far as its data goes, has its log line here.
STATUS ConvertOldBitmap(XMLProperties* p, const RTRecordNode* bitmap) {
  RenderedPictures* pictures = p->mime_part_mode != 0 ? p->rendered_pictures : nullptr;
  STATUS damage = NOERROR;
  STATUS st = NOERROR;
  if (pictures == nullptr) {
    st = ConvertBitmapToGIF(p->item, bitmap, DiscardGif, nullptr, &damage);
  } else {
    std::string& bytes = pictures->gifBytes;
    const std::size_t at = bytes.size();
    st = ConvertBitmapToGIF(p->item, bitmap, KeepGif, &bytes, &damage);
    if (st != NOERROR || bytes.size() == at) {
      bytes.resize(at);
    } else {
      pictures->bitmapGifs.push_back({bitmap->recordNumber, bitmap, at, bytes.size() - at});
    }
  }
  if (st == NOERROR && damage != NOERROR) {
    char text[256];
    StatusGetText(0, damage, text, sizeof text);
    TaskLogMessage("PXMLGr: picture at record %lu is damaged: drawn as far as its data goes (%s)", 0,
                   static_cast<unsigned long>(bitmap->recordNumber), text);
  }
  return st;
}

// What a value in the extra-attributes text says for key ("height=");
// false when the text has none.
bool ExtraValue(const char* extra, const char* key, char* value) {
  if (extra == nullptr || extra[0] == '\0') return false;
  value[0] = '\0';
  return GetOptionValue(extra, key, value) != 0 && value[0] != '\0';
}

// The extra-attributes text with every unquoted value quoted and "<", ">"
// escaped (AutoQuoteHTMLParams=), or as it is but for "<" and ">".
void QuoteExtra(const char* text, DWORD length, bool quote, char* out, DWORD size) {
  DWORD n = 0;
  bool open = false;
  auto put = [&](const char* s) {
    for (; *s != '\0' && n + 1 < size; ++s) out[n++] = *s;
  };
  for (DWORD i = 0; i < length && text[i] != '\0'; ++i) {
    const char c = text[i];
    if (c == '<') {
      put("&lt;");
    } else if (c == '>') {
      put("&gt;");
    } else if (quote && open && c == ' ') {
      put("\" ");
      open = false;
    } else if (quote && open && (c == '"' || c == '\'')) {
      put("&quot;");
    } else if (quote && !open && c == '=' && i + 1 < length && text[i + 1] != '"' &&
               text[i + 1] != '\'') {
      put("=\"");
      open = true;
    } else {
      const char s[2] = {c, '\0'};
      put(s);
    }
  }
  if (open) put("\"");
  out[n] = '\0';
}

// The extra-attributes text as the element's other attributes: without
// the height and width the size steps write themselves from it, so that
// neither attribute is written twice.
void OtherAttributes(const char* extra, char* out) {
  std::snprintf(out, kStyleSize, "%s", extra);
  while (RemoveOption(out, "height=") != 0) {
  }
  while (RemoveOption(out, "width=") != 0) {
  }
}

// A size taken from the extra-attributes text, added as an attribute
// whose value is escaped: an author's quote in it cannot end the value and
// add attributes of its own.
void AddExtraSize(StartTag* tag, const char* attr, const char* value) {
  tag->OpenAttribute(attr, '"');
  tag->ValueText(value, static_cast<DWORD>(std::strlen(value)), 1, 0);
  tag->CloseAttribute();
}

// A size or spacing the img has always carried as an attribute, in an EPUB
// page too (its style says the same): formed here, so that the builder's
// rule for EPUB pages does not move it into the style.
void SizeAttribute(StartTag* tag, const char* attr, int value) {
  char text[48];
  std::snprintf(text, sizeof text, " %s=\"%d\"", attr, value);
  tag->Formed(text);
}

struct Sizes {
  bool height = false;
  bool width = false;
  bool border = false;
};

// The scan before any markup: the records of the graphic's run up to the first
// END, text, paragraph or next graphic record, or the image map.
RTRecordNode* ScanRun(XMLProperties* p, GraphicRun* run, RTRecordNode** map, char* extra,
                      DWORD extra_size, RTRecordNode** float_rec, RTRecordNode** valign) {
  RTRecordNode* last = run->graphic;
  for (RTRecordNode* n = run->graphic->next; n != nullptr; n = n->next) {
    const WORD sig = n->signature;
    const bool map_group = sig == SIG_CD_BEGIN && EnclosedSignature(n) == SIG_CD_MAPELEMENT;
    if (!InGraphicRun(sig) && sig != SIG_CD_MAPELEMENT && !map_group) {
      run->end = n;
      break;
    }
    if (!InRun(p, n)) {
      run->end = n;
      break;
    }
    // An image map ends the graphic's own records: its areas have
    // attributes of their own.
    if (sig == SIG_CD_MAPELEMENT ||
        (sig == SIG_CD_BEGIN && EnclosedSignature(n) == SIG_CD_MAPELEMENT)) {
      RTRecordNode* m = sig == SIG_CD_MAPELEMENT ? n : n->next;
      if (m != nullptr && m->signature == SIG_CD_MAPELEMENT) *map = m;
      run->end = n;
      break;
    }
    last = n;
    ImageHeaderFields header;
    switch (sig) {
      case SIG_CD_IMAGEHEADER:
        if (ReadImageHeader(n, &header)) {
          run->image_header = n;
          run->image_type = header.type;
        }
        break;
      case SIG_CD_BITMAPHEADER:
        run->bitmap_header = n;
        break;
      case SIG_CD_CAPTION:
        run->caption_marker = n;
        break;
      case SIG_CD_ALTTEXT:
        run->alt_text = n;
        break;
      case SIG_CD_FLOAT:
        *float_rec = n;
        break;
      case SIG_CD_VERTICALALIGN:
        *valign = n;
        break;
      case SIG_CD_STORAGELINK:
        run->storage_link = n;
        break;
      case SIG_CD_BORDERINFO:
        if (RenderOptionOn(p, ropt::LogImprovements)) ++p->stream.improvement_count;
        break;
      case SIG_CD_IDNAME: {
        run->id_name = n;
        const ElementTexts t = ReadElementTexts(n);
        if (t.other_length > 0) {
          QuoteExtra(t.other, t.other_length, RenderOptionOn(p, ropt::AutoQuoteHTMLParams), extra,
                     extra_size);
        }
        run->element_name = t.name;
        run->element_name_length = t.name_length;
        break;
      }
      default:
        break;
    }
  }
  // A map behind the graphic's END: directly, or in a group of its own.
  if (*map == nullptr && run->end != nullptr && run->end->signature == SIG_CD_END) {
    RTRecordNode* after = run->end->next;
    if (after != nullptr && after->signature == SIG_CD_MAPELEMENT) {
      *map = after;
    } else if (after != nullptr && after->signature == SIG_CD_BEGIN &&
               EnclosedSignature(after) == SIG_CD_MAPELEMENT && after->next != nullptr &&
               after->next->signature == SIG_CD_MAPELEMENT) {
      *map = after->next;
    }
  }
  return last;
}

// The name of a map without one: from the database's replica id, the item
// name and the map record's number.
void UnnamedMap(const XMLProperties* p, const RTRecordNode* map, char* out, std::size_t size) {
  const char* item = p->item != nullptr ? p->item->itemName : "";
  std::snprintf(out, size, "m%08lX%08lX-%s-%ld",
                static_cast<unsigned long>(p->replica_info.ID.Innards[1]),
                static_cast<unsigned long>(p->replica_info.ID.Innards[0]), item != nullptr ? item : "",
                static_cast<long>(map->recordNumber));
}

bool OneOfTargets(const char* name, DWORD length) {
  for (const char* t : {"_blank", "_top", "_self", "_parent"}) {
    if (length == std::strlen(t) && strncasecmp(name, t, length) == 0) return true;
  }
  return false;
}

// A record that ends the records describing an area.
bool EndsArea(const RTRecordNode* n) {
  const WORD sig = n->signature;
  return sig == SIG_CD_PARAGRAPH || sig == SIG_CD_END || sig == SIG_CD_AREAELEMENT ||
         (sig == SIG_CD_BEGIN && EnclosedSignature(n) == SIG_CD_AREAELEMENT);
}

// One area element and the records that describe it. The area's attributes
// record is written first, so that its style joins the area's own in one
// style attribute.
void WriteArea(XMLProperties* p, RTRecordNode* area, RTRecordNode** cursor) {
  const RTRecordNode* id_name = nullptr;
  for (const RTRecordNode* n = area->next; n != nullptr && InRun(p, n) && !EndsArea(n);
       n = n->next) {
    if (n->signature == SIG_CD_IDNAME) {
      id_name = n;
      break;
    }
  }
  StartTag tag(p, "area", area);
  char own[kStyleSize] = {};
  AddElementAttributes(id_name, p, nullptr, &tag, own, sizeof own);
  // The style behind the element's attributes, the area's own declarations
  // first, in double quotes as all of the area's attributes.
  tag.StyleHere();
  tag.StyleForm('"');
  tag.Style("cursor:pointer;");
  tag.Style(own);
  const WORD shape = AreaElementView(area).shape();
  auto coord = [&](DWORD i) {
    return static_cast<long>(
        static_cast<int32_t>(BoundedView(area).Dword(layout::CDAREAELEMENT::kSize + 4 * i)));
  };
  const bool has_rect = area->length >= layout::CDAREAELEMENT::kSize + 16;
  if (shape == kShapeRect && has_rect) {
    tag.Attribute("shape", "rect", '"');
    tag.AttributeFormat("coords", '"', "%ld,%ld,%ld,%ld", coord(0), coord(1), coord(2), coord(3));
  } else if (shape == kShapeCircle && has_rect) {
    const long cx = (coord(0) + coord(2)) / 2, cy = (coord(1) + coord(3)) / 2;
    tag.Attribute("shape", "circle", '"');
    tag.AttributeFormat("coords", '"', "%ld,%ld,%ld", cx, cy, coord(2) - cx);
  } else if (shape == kShapePolygon && area->length >= layout::CDAREAELEMENT::kSize + 2) {
    // The point count bounded by the points the record holds.
    DWORD count = BoundedView(area).Word(layout::CDAREAELEMENT::kSize);
    const DWORD room = (area->length - layout::CDAREAELEMENT::kSize - 2) / 8;
    if (count > room) count = room;
    tag.Attribute("shape", "poly", '"');
    tag.OpenAttribute("coords", '"');
    for (DWORD i = 0; i < count; ++i) {
      const DWORD at = layout::CDAREAELEMENT::kSize + 2 + 8 * i;
      char point[48];
      std::snprintf(point, sizeof point, "%s%ld,%ld", i > 0 ? "," : "",
                    static_cast<long>(static_cast<int32_t>(BoundedView(area).Dword(at))),
                    static_cast<long>(static_cast<int32_t>(BoundedView(area).Dword(at + 4))));
      tag.ValueMarkup(point);
    }
    tag.CloseAttribute();
  } else if (shape == kShapeDefault) {
    tag.Attribute("shape", "default", '"');
  }
  bool has_alt = false;
  RTRecordNode* n = area->next;
  for (; n != nullptr && InRun(p, n); n = n->next) {
    if (EndsArea(n)) break;
    const WORD sig = n->signature;
    const char* text = nullptr;
    DWORD length = 0;
    switch (sig) {
      case SIG_CD_ALTTEXT:
      case SIG_CD_HTML_ALTTEXT:
        length = RecordText(n, layout::CDALTTEXT::kwLengthAt, layout::CDALTTEXT::kSize, &text);
        TextAttribute(&tag, "alt", text, length);
        has_alt = true;
        break;
      case SIG_CD_TARGET:
        length = RecordText(n, layout::CDTARGET::kTargetLengthAt, layout::CDTARGET::kSize, &text);
        if (length > 0 && (text[0] == '_' ? OneOfTargets(text, length)
                                          : !RenderOptionOn(p, ropt::EPubPage))) {
          TextAttribute(&tag, "target", text, length);
        }
        break;
      case SIG_CD_RESOURCE: {
        if (BoundedView(n).Word(kResourceTypeAt) != kResourceUrl) break;
        const DWORD skip =
            BoundedView(n).Word(kResourceServerHintAt) + BoundedView(n).Word(kResourceFileHintAt);
        length = RecordText(n, kResourceLengthAt, kResourceTextAt + skip, &text);
        TextAttribute(&tag, "href", text, length);
        break;
      }
      default:
        break;
    }
  }
  // An EPUB page's area needs an alt: an empty one when the area has none.
  if (!has_alt && RenderOptionOn(p, ropt::EPubPage)) tag.Attribute("alt", "", '"');
  tag.Write(true);
  *cursor = n;
}

// The map and its areas; the map's name (for usemap) goes to name.
void WriteMap(XMLProperties* p, RTRecordNode* map, char* name, std::size_t size,
              RTRecordNode** consumed) {
  if (DebugSteps()) TaskLogMessage("PXMLL - IN", 0);
  if (RenderOptionOn(p, ropt::LogImprovements)) ++p->stream.improvement_count;
  const char* text = nullptr;
  const DWORD length =
      RecordText(map, layout::CDMAPELEMENT::kMapNameLengthAt, layout::CDMAPELEMENT::kSize, &text);
  if (length > 0) {
    char escaped[kFormatSize] = {};
    FormatTextAsHtml(p, text, length, escaped, sizeof escaped, 1, 0, 0, 0, 0, 0, 0);
    std::snprintf(name, size, "%s", escaped);
  } else {
    UnnamedMap(p, map, name, size);
  }
  // The name is HTML text already: only its quote is escaped.
  // An EPUB page's map is named by its id alone (XHTML 1.1 has no name
  // on a map); usemap points at the id either way.
  StartTag tag(p, "map", map);
  if (!RenderOptionOn(p, ropt::EPubPage)) {
    tag.OpenAttribute("name", '"');
    tag.ValueMarkup(name);
    tag.CloseAttribute();
  }
  tag.OpenAttribute("id", '"');
  tag.ValueMarkup(name);
  tag.CloseAttribute();
  tag.Write();
  RTRecordNode* n = map->next;
  while (n != nullptr && InRun(p, n)) {
    const WORD sig = n->signature;
    if (sig == SIG_CD_BEGIN && EnclosedSignature(n) == SIG_CD_AREAELEMENT) {
      n = n->next;
      continue;
    }
    if (sig == SIG_CD_END && EnclosedSignature(n) == SIG_CD_AREAELEMENT) {
      n = n->next;
      continue;
    }
    if (sig == SIG_CD_PARAGRAPH || sig == SIG_CD_END) break;
    if (sig == SIG_CD_AREAELEMENT) {
      WriteArea(p, n, &n);
      continue;
    }
    n = n->next;
  }
  OutText(p, "</map>");
  p->stream.break_suppressed = 0;
  // The map's own group is consumed with it.
  if (n != nullptr && n->signature == SIG_CD_END && EnclosedSignature(n) == SIG_CD_MAPELEMENT) {
    *consumed = n;
  } else if (n != nullptr) {
    *consumed = n->prev;
  } else {
    *consumed = nullptr;
  }
}

void AddSizesAfterSource(const GraphicRun& run, const char* extra, Sizes* s, StartTag* tag) {
  if (run.annotated) {
    s->height = s->width = true;
    return;
  }
  WORD resize = 0, dw = 0, dh = 0;
  const bool have_dest = ReadGraphicDestination(run.graphic, &resize, &dw, &dh);
  const bool pixels = run.graphic->length > layout::CDGRAPHIC::kbFlagsAt &&
                      (static_cast<BYTE>(run.graphic->data[layout::CDGRAPHIC::kbFlagsAt]) &
                       kGraphicSizeInPixels) != 0;
  WORD bw = 0, bh = 0;
  const bool have_bitmap = ReadBitmapHeaderSize(run.bitmap_header, &bw, &bh);
  char value[kOptionValueLimit + 1];
  auto one = [&](bool* done, const char* key, const char* attr, WORD dest, WORD bitmap_side) {
    if (*done) return;
    if (ExtraValue(extra, key, value)) {
      AddExtraSize(tag, attr, value);
    } else if (have_dest && resize != 0 && dest != 0) {
      if (pixels) {
        SizeAttribute(tag, attr, dest);
        tag->StyleFormat("%s:%dpx;", attr, dest);
      } else {
        SizeAttribute(tag, attr, dest / kTwipsPerPixel);
        tag->StyleFormat("%s:%3.1fin;", attr, dest / kTwipsPerInch);
      }
    } else if (have_bitmap && bitmap_side != 0) {
      SizeAttribute(tag, attr, bitmap_side);
      tag->StyleFormat("%s:%dpx;", attr, bitmap_side);
    } else {
      return;
    }
    *done = true;
  };
  one(&s->height, "height=", "height", dh, bh);
  one(&s->width, "width=", "width", dw, bw);
}

void AddFrame(XMLProperties* p, const RTRecordNode* frame, Sizes* s, StartTag* tag) {
  const bool epub = RenderOptionOn(p, ropt::EPubPage);
  if (s->border) {
    // The source wrote the border attribute already.
  } else if (BoundedView(frame).Word(kFrameTypeAt) != 0 ||
             (BoundedView(frame).Dword(kFrameFlagsAt) & 1) != 0) {
    if (!epub) tag->AttributeFormat("border", '"', "%d", BoundedView(frame).Word(kFrameWidthAt));
  } else {
    tag->Attribute("border", "0", '"');
  }
  const WORD top = BoundedView(frame).Word(kFrameSpaceTopAt),
             bottom = BoundedView(frame).Word(kFrameSpaceBottomAt);
  const WORD left = BoundedView(frame).Word(kFrameSpaceLeftAt),
             right = BoundedView(frame).Word(kFrameSpaceRightAt);
  const bool log = RenderOptionOn(p, ropt::LogImprovements);
  if (top + bottom != 0) {
    SizeAttribute(tag, "vspace", top > bottom ? top : bottom);
    if (log) ++p->stream.improvement_count;
  }
  if (left + right != 0) {
    SizeAttribute(tag, "hspace", left > right ? left : right);
    if (log) ++p->stream.improvement_count;
  }
  char box[kBoxCssSize];
  WriteBorderBoxCss(frame, p, box, sizeof box);
  if (box[0] == ' ' && box[1] != '\0') {  // the text starts with a blank
    tag->Style(box + 1);
    if (log) ++p->stream.improvement_count;
  }
  s->border = true;
}

void AddAlignment(XMLProperties* p, const RTRecordNode* float_rec, const RTRecordNode* valign,
                  StartTag* tag) {
  const bool epub = RenderOptionOn(p, ropt::EPubPage);
  if (float_rec != nullptr) {
    bool left = VerticalAlignView(float_rec).alignment() == kFloatLeft;
    if (p->blocks.rtl_paragraph) left = !left;
    if (epub) {
      tag->Style(left ? "float:left;" : "float:right;");
    } else {
      tag->Attribute("align", left ? "left" : "right");
    }
    p->stream.float_written = 1;
  }
  if (valign != nullptr) {
    const WORD v = VerticalAlignView(valign).alignment();
    const char* word = v == kAlignMiddle ? "middle" : v == kAlignTop ? "top" : v == kAlignBottom ? "bottom" : nullptr;
    if (word != nullptr) {
      if (epub) {
        tag->StyleFormat("vertical-align:%s;", word);
      } else {
        tag->Attribute("align", word);
      }
      p->stream.float_written = 1;
    }
  }
}

void AddDefaults(XMLProperties* p, const char* extra, const Sizes& s, StartTag* tag) {
  const bool standard = RenderOptionOn(p, ropt::StandardFontTags);
  if (!s.border) {
    if (standard) {
      tag->Attribute("border", "0", '"');
    } else {
      tag->Style("border:none;");
    }
  }
  char value[kOptionValueLimit + 1];
  auto side = [&](bool done, const char* key, const char* attr) {
    if (done) return;
    if (ExtraValue(extra, key, value)) {
      AddExtraSize(tag, attr, value);
    } else if (standard) {
      SizeAttribute(tag, attr, kDefaultSide);
    } else {
      tag->StyleFormat("%s:%dpx;", attr, kDefaultSide);
    }
  };
  side(s.height, "height=", "height");
  side(s.width, "width=", "width");
}

// The records of a skipped graphic: an attachment icon the attachment
// renderer wrote itself.
bool IsIconRecord(WORD sig) {
  switch (sig) {
    case SIG_CD_IMAGESEGMENT:
    case SIG_CD_IMAGEHEADER:
    case SIG_CD_BITMAPHEADER:
    case SIG_CD_BITMAPSEGMENT:
    case SIG_CD_COLORTABLE:
    case SIG_CD_PATTERNTABLE:
    case SIG_CD_GRAPHIC:
    case SIG_CD_CAPTION:
    case SIG_CD_METAFILE:
    case SIG_CD_STORAGELINK:
      return true;
    default:
      return false;
  }
}

bool SkipIcon(const XMLProperties* p) {
  switch (p->attachment_handling) {
    case kHandlingByReference:
      return !RenderOptionOn(p, ropt::UseAttachCaption);
    case kHandlingByName:
      return p->attachment_image_in_link != 0;
    case kHandlingDisk:
      // The disk step draws a picture of its own only with AttachmentGraphic=;
      // without one the hotspot's icon is all the link it opened shows, and
      // skipping it would leave an empty link. Where it wrote the note
      // instead (no file), the note names the file.
      return p->attachment_image_in_link != 0 &&
             (p->attachment_graphic != nullptr || !p->stream.link_open);
    case kHandlingDefault:
      return RenderOptionOn(p, ropt::EPubPage);
    default:
      return false;
  }
}

void WriteCaption(XMLProperties* p, const GraphicRun& run) {
  if (!RenderOptionOn(p, ropt::UseAttachCaption) || !p->graphic.attachment_icon_open) return;
  const char* name = p->graphic.attachment_caption_name;
  // The attachment's link closes here: a link the hotspot renderer keeps
  // on the stack is taken off it, so that the hotspot's end does not close
  // it a second time.
  auto CloseLink = [p]() {
    if (!IsElementOpen(p, "</a>", 1) || !WriteClosingTags(p, "</a>", 1, 1, 0, 0, 0)) {
      OutText(p, "</a>");
    }
  };
  if (RenderOptionOn(p, ropt::FigureCaptions)) {
    OutFormat(p, "<figcaption>%s</figcaption>", name);
    CloseLink();
    OutText(p, "</figure>");
  } else {
    if (name[0] != '\0' && run.caption_marker != nullptr) {
      StartTag br(p, "br", run.graphic);
      if (br.Write(true)) OutText(p, name);
    }
    CloseLink();
    OutText(p, "</td></tr></table>");
  }
  p->graphic.attachment_icon_open = 0;
}

}  // namespace

STATUS PXMLGr(XMLProperties* p, WORD /*nested_datatype*/, WORD /*nesting_level*/) {
  RTRecordNode* graphic = p->current_node;
  if (graphic == nullptr) return 0;
  if (DebugSteps()) TaskLogMessage("PXMLGr - IN", 0);
  const bool icon_open = p->graphic.attachment_icon_open != 0;

  // Attachment icon the attachment renderer wrote itself.
  if (icon_open && SkipIcon(p)) {
    RTRecordNode* n = graphic;
    while (n->next != nullptr && IsIconRecord(n->next->signature)) n = n->next;
    p->current_node = n;
    return 0;
  }
  // Images ignored.
  if (p->image_handling == kHandlingIgnore ||
      (p->mime_part_mode && icon_open &&
       (p->attachment_handling == kHandlingByName ||
        (p->attachment_handling == kHandlingByReference && !RenderOptionOn(p, ropt::UseAttachCaption))))) {
    return 0;
  }
  if (DebugSteps()) TaskLogMessage("PXMLGr - Step 1", 0);
  if (RenderOptionOn(p, ropt::SuppressImages) && !icon_open) {
    if (DebugLevel() > 0) TaskLogMessage("Image suppressed due to SuppressImages setting", 0);
    RTRecordNode* n = graphic;
    for (; n->next != nullptr; n = n->next) {
      const WORD sig = n->next->signature;
      if (sig == SIG_CD_END || IsText(sig) || IsHotspotEnd(sig) || IsTableCell(sig) ||
          IsTableEnd(sig)) {
        break;
      }
    }
    p->current_node = n;
    return 0;
  }

  if (DebugSteps()) TaskLogMessage("PXMLGr - Step 5", 0);
  GraphicRun run;
  run.graphic = graphic;
  RTRecordNode* map = nullptr;
  RTRecordNode* float_rec = nullptr;
  RTRecordNode* valign = nullptr;
  char extra[kStyleSize] = {};
  RTRecordNode* last = ScanRun(p, &run, &map, extra, sizeof extra, &float_rec, &valign);

  // A graphic that cannot be completed is left out whole, before any of it
  // is written.
  bool has_resource = false;
  for (RTRecordNode* n = graphic->next; n != run.end; n = n->next) {
    if (n->signature == SIG_CD_RESOURCE && BoundedView(n).Word(kResourceTypeAt) == 3)
      has_resource = true;
  }
  if (!has_resource && GraphicSourceMissing(p, &run)) {
    LeaveOut(p, graphic, "no image data");
    p->current_node = last;
    return 0;
  }
  if (!has_resource && run.storage_link == nullptr && run.image_header == nullptr &&
      run.bitmap_header != nullptr) {
    const STATUS st = ConvertOldBitmap(p, run.bitmap_header);
    if (st != NOERROR) {
      char text[256];
      StatusGetText(0, st, text, sizeof text);
      // A header outside its limits holds no picture to draw: damaged data.
      LeaveOut(p, graphic, text,
               st == ERR_QV_BITMAP_HEADER || st == ERR_QV_BITMAP_RECORD ? kDamagedPictureKind
                                                                       : SignatureKind(SIG_CD_GRAPHIC));
      p->current_node = last;
      return 0;
    }
  }

  if (DebugSteps()) TaskLogMessage("PXMLGr - Step 8", 0);
  char map_name[kFormatSize] = {};
  RTRecordNode* map_end = nullptr;
  if (map != nullptr) WriteMap(p, map, map_name, sizeof map_name, &map_end);

  // The img tag: every attribute in double quotes but align and the
  // source's border, the style (in double quotes) behind them all but
  // usemap. An inline picture's text is held until the tag is written.
  InlinePicture picture;
  StartTag tag(p, "img", graphic);
  tag.StyleForm('"');
  STATUS status = 0;
  const bool src_written = AddResourceSource(p, &run, &tag, &picture, &status);

  if (DebugSteps()) TaskLogMessage("PXMLGr - Step 16 %ld", 0, static_cast<long>(graphic->recordNumber));
  Sizes sizes;
  for (RTRecordNode* n = graphic; n != run.end && n != nullptr; n = n->next) {
    switch (n->signature) {
      case SIG_CD_GRAPHIC:
        if (!src_written) {
          tag.OpenAttribute("src", '"');
          const STATUS st = AddGraphicSource(p, &run, &tag, &picture);
          if (st != 0) status = st;
        }
        // An element never carries an attribute twice.
        if (run.border_written) sizes.border = true;
        AddSizesAfterSource(run, extra, &sizes, &tag);
        break;
      case SIG_CD_IMAGEHEADER:
      case SIG_CD_BITMAPHEADER: {
        if (sizes.height && sizes.width) break;
        WORD w = 0, h = 0;
        ImageHeaderFields header;
        if (ReadImageHeader(n, &header)) {
          w = header.width;
          h = header.height;
        } else {
          ReadBitmapHeaderSize(n, &w, &h);
        }
        char value[kOptionValueLimit + 1];
        if (!sizes.height && !ExtraValue(extra, "height=", value)) {
          SizeAttribute(&tag, "height", h);
          sizes.height = true;
        }
        if (!sizes.width && !ExtraValue(extra, "width=", value)) {
          SizeAttribute(&tag, "width", w);
          sizes.width = true;
        }
        break;
      }
      case SIG_CD_IDNAME: {
        char own[kStyleSize] = {};
        // The other text is shorter than the writer's local copy: no
        // allocation, no failure.
        char other[kStyleSize];
        OtherAttributes(extra, other);
        AddElementAttributes(n, p, other, &tag, own, sizeof own);
        std::size_t len = std::strlen(own);
        while (len > 0 && own[len - 1] == ' ') own[--len] = '\0';
        if (len > 0) {
          tag.Style(own);
          if (own[len - 1] != ';') tag.Style(";");
        }
        break;
      }
      case SIG_CD_ALTTEXT: {
        const char* text = nullptr;
        const DWORD length =
            RecordText(n, layout::CDALTTEXT::kwLengthAt, layout::CDALTTEXT::kSize, &text);
        const char* blank = p->blank_alt_text;
        const bool is_blank = blank != nullptr && std::strlen(blank) == length &&
                              std::strncmp(blank, text, length) == 0;
        TextAttribute(&tag, "alt", is_blank ? nullptr : text, length);
        break;
      }
      case SIG_CD_BORDERINFO:
        AddFrame(p, n, &sizes, &tag);
        break;
      default:
        break;
    }
  }
  AddAlignment(p, float_rec, valign, &tag);
  AddDefaults(p, extra, sizes, &tag);
  // The style's declarations come from the engine and from the author's
  // style text, written with its quotation marks as references: the style
  // keeps its quotation marks.
  tag.StyleHere();
  if (map != nullptr) {
    // The map's name is HTML text already.
    tag.OpenAttribute("usemap", '"');
    tag.ValueMarkup("#");
    tag.ValueMarkup(map_name);
    tag.CloseAttribute();
  }
  if (!tag.Write(true) && status == 0 && picture.Held()) status = p->output_status;
  WriteCaption(p, run);

  if (DebugSteps()) TaskLogMessage("PXMLGr - OUT", 0);
  p->stream.break_suppressed = 0;
  p->current_node = map_end != nullptr && map_end->recordNumber > last->recordNumber ? map_end : last;
  // A picture the element names but whose file was not written (the source
  // step logged why) leaves the page without it: the graphic counts as left
  // out, so an export fails the document instead of writing a page with a
  // broken picture. Only a failed write of the output ends the render.
  if (status != 0) LeaveOut(p, graphic, "its picture was not written");
  return p->output_status;
}

// A graphic: the pending line break of its paragraph first, as for text;
// then PXMLGr, which leaves current_node on the last record of the
// graphic's run: the arm steps behind it. A failure to write ends the loop;
// a picture that could not be saved or was left out is PXMLGr's to log.
Next GraphicArm(ElementCall& c) {
  XMLProperties* p = c.p;
  if (p->stream.break_pending) {
    p->stream.break_pending = 0;
    if (!p->stream.break_suppressed) WriteLineBreak(p, 0, 0);
  }
  p->stream.break_suppressed = 0;
  if (p->hotspot.link_tag != nullptr) ReopenHotspotLink(p);
  const STATUS st = PXMLGr(p, c.dt, c.level);
  if (st != 0) c.status = st;
  if (p->current_node != nullptr) p->current_node = p->current_node->next;
  return Next::kGoOn;
}

}  // namespace qv
