// The records the doclink replacer makes (server/doclink_output.h): text
// runs, paragraph starts, URL hotspots and the link icons.
//
// Each record is composed in stored form in a scratch buffer of the task
// pool, its fields set by the names the platform's structure descriptors
// give them, and appended with AppendRecordBytes. A builder's status is
// that of its last append; a record that cannot be composed (no scratch
// memory, a length its header cannot hold) is not written and gives 263.
#include <cstring>

#include "core/errhook.h"
#include "core/status_codes.h"
#include "media/embedded_pictures.h"
#include "media/base64.h"
#include "platform/canon.h"
#include "platform/cdrecord.h"
#include "platform/status.h"
#include "platform/task.h"
#include "records/signatures.h"
#include "server/doclink_output.h"
#include "server/jobcontext.h"
#include "server/qvtext.h"
#include "server/taskpool.h"

namespace qv {

namespace {

const char* const kPoolTag = FileNameFromPath(__FILE__);

// The longest record a word header can state.
constexpr DWORD kWordRecordLimit = 0xFFFF;
// The URL in a hotspot is followed by its zero and two more zero bytes.
constexpr DWORD kHotspotUrlTrailer = 3;
// The replacer's URL hotspots: a V4 hotspot of the URL type with the URL
// flags, as the engine's URL links carry them.
constexpr WORD kUrlHotspotType = 11;
constexpr DWORD kUrlHotspotFlags = 0x1008;
// The link icons' graphic record version and pixel size.
constexpr BYTE kIconGraphicVersion = 1;
constexpr WORD kIconWidth = 12;
constexpr WORD kIconHeight = 14;
// The caption handed to the icon of a URL hotspot without text.
constexpr char kHotspotIconCaption[] = "Notes link";

// A field of a stored structure, found by its descriptor name once.
struct Field {
  cdrec::FieldPlace place;
  Field(WORD structure, const char* name) : place(cdrec::FindField(structure, name)) {}
};

// A kind of record the builders compose: its signature, its structure and
// the fields of its header.
struct RecordKind {
  WORD signature;
  WORD type;
  DWORD fixed;  // stored size of the structure
  bool byte_header;
  cdrec::FieldPlace header_signature;
  cdrec::FieldPlace header_length;
  explicit RecordKind(WORD sig)
      : signature(sig),
        type(cdrec::StructOfSignature(sig)),
        fixed(CanonSize(type)),
        byte_header(CanonSignatureInfo(sig) != nullptr && CanonSignatureInfo(sig)->header_kind == CANON_HDR_BYTE),
        header_signature(cdrec::FindField(type, "Header.Signature")),
        header_length(cdrec::FindField(type, "Header.Length")) {}
};

// The records and fields the builders write, looked up once.
struct Layouts {
  RecordKind text{SIG_CD_TEXT};
  RecordKind paragraph{SIG_CD_PARAGRAPH};
  RecordKind reference{SIG_CD_PABREFERENCE};
  RecordKind hotspot{SIG_CD_V4HOTSPOTBEGIN};
  RecordKind hotspot_end{SIG_CD_V4HOTSPOTEND};
  RecordKind graphic{SIG_CD_GRAPHIC};
  RecordKind image_header{SIG_CD_IMAGEHEADER};
  RecordKind image_segment{SIG_CD_IMAGESEGMENT};
  RecordKind alt_text{SIG_CD_ALTTEXT};
  Field text_font{text.type, "FontID"};
  Field reference_id{reference.type, "PABID"};
  Field hotspot_type{hotspot.type, "Type"};
  Field hotspot_flags{hotspot.type, "Flags"};
  Field hotspot_data_length{hotspot.type, "DataLength"};
  Field graphic_version{graphic.type, "Version"};
  Field image_type{image_header.type, "ImageType"};
  Field image_width{image_header.type, "Width"};
  Field image_height{image_header.type, "Height"};
  Field image_data_size{image_header.type, "ImageDataSize"};
  Field image_segments{image_header.type, "SegCount"};
  Field segment_data_size{image_segment.type, "DataSize"};
  Field segment_size{image_segment.type, "SegSize"};
  Field alt_text_length{alt_text.type, "wLength"};
};

const Layouts& L() {
  static const Layouts layouts;
  return layouts;
}

// A stored record being composed: its bytes and its length (header
// included).
struct Composed {
  BYTE* bytes;
  DWORD length;
  void Set(const Field& field, std::uint64_t value) { cdrec::SetStored(bytes, length, field.place, value); }
};

// Zeroes the fixed part of the kind's structure at out (length bytes
// long, at least the fixed part) and writes its header.
Composed Compose(BYTE* out, const RecordKind& kind, DWORD length) {
  std::memset(out, 0, kind.fixed);
  cdrec::SetStored(out, length, kind.header_signature, kind.byte_header ? (kind.signature & 0xFF) : kind.signature);
  cdrec::SetStored(out, length, kind.header_length, length);
  return Composed{out, length};
}

// A scratch buffer of the task pool, released when it goes.
class Scratch {
 public:
  Scratch(DocLinkReplaceState* state, WORD line, DWORD size) : ctx_(state->ctx) {
    block_ = VexilQVAllocate(ctx_, line, kPoolTag, size + (size & 1));
    if (block_ == nullptr) {
      if (DebugLevel() > 1)
        TaskLogMessage("Quorvanta: Memory could not be allocated at %d in %s", 0, static_cast<int>(line), kPoolTag);
      else
        TaskLogMessage("Quorvanta: Memory could not be allocated", 0);
    }
  }
  ~Scratch() { VexilQVRelease(ctx_, block_); }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
  BYTE* bytes() const { return block_ != nullptr ? static_cast<BYTE*>(block_->locked) : nullptr; }

 private:
  QVJobContext* ctx_;
  QVMemBlock* block_;
};

// The font id as stored: face, attributes, colour and point size, one
// byte each from the lowest.
DWORD FontIdValue(bool link_style, bool monospace) {
  BYTE face = kReplacerTextFace;
  BYTE attributes = 0;
  BYTE colour = 0;
  if (monospace) {
    face = kReplacerMonospaceFace;
  } else if (link_style) {
    attributes = kReplacerLinkAttributes;
    colour = kReplacerLinkColour;
  }
  return face | (static_cast<DWORD>(attributes) << 8) | (static_cast<DWORD>(colour) << 16) |
         (static_cast<DWORD>(kReplacerPointSize) << 24);
}

// The built-in icon of a link kind.
const EmbeddedPicture& IconOf(WORD link_kind) {
  switch (link_kind) {
    case kLinkKindDatabase:
      return EmbeddedPictureOf(EmbeddedPictureKind::kDblink);
    case kLinkKindView:
      return EmbeddedPictureOf(EmbeddedPictureKind::kViewlink);
    default:
      return EmbeddedPictureOf(EmbeddedPictureKind::kDoclink);
  }
}

const char* IconName(WORD link_kind) {
  switch (link_kind) {
    case kLinkKindDatabase:
      return "Notes dblink";
    case kLinkKindView:
      return "Notes viewlink";
    default:
      return "Notes doclink";
  }
}

// Refuses a record that no segment can hold, with the segment's line.
bool RecordFits(DWORD length) {
  if (length <= kWordRecordLimit && length + (length & 1) <= kBodySegmentCapacity - sizeof(WORD)) return true;
  if (DebugLevel() > 1) TaskLogMessage("Quorvanta: Record would exceed total allocated spaced at CDR1385", 0);
  return false;
}

}  // namespace

STATUS AppendTextRecord(const char* text, DWORD length, DocLinkReplaceState* state, WORD line_breaks,
                        bool link_style, bool monospace) {
  const RecordKind& kind = L().text;
  const DWORD record_length = kind.fixed + length + line_breaks;
  if (!RecordFits(record_length)) return kStatusOutOfMemory;
  Scratch scratch(state, __LINE__, record_length);
  if (scratch.bytes() == nullptr) return kStatusOutOfMemory;
  Composed record = Compose(scratch.bytes(), kind, record_length);
  record.Set(L().text_font, FontIdValue(link_style, monospace));
  if (length > 0) std::memcpy(record.bytes + kind.fixed, text, length);
  std::memset(record.bytes + kind.fixed + length, 0, line_breaks);
  return AppendRecordBytes(record.bytes, record.length, state);
}

STATUS AppendTextRecord(const char* text, DocLinkReplaceState* state, WORD line_breaks, bool link_style,
                        bool monospace) {
  const DWORD length = text != nullptr ? static_cast<DWORD>(std::strlen(text)) : 0;
  return AppendTextRecord(text, length, state, line_breaks, link_style, monospace);
}

STATUS AppendParagraphRecords(DocLinkReplaceState* state, WORD style_id, bool new_paragraph) {
  Scratch scratch(state, __LINE__, L().paragraph.fixed + L().reference.fixed);
  if (scratch.bytes() == nullptr) return kStatusOutOfMemory;
  if (new_paragraph) {
    Composed paragraph = Compose(scratch.bytes(), L().paragraph, L().paragraph.fixed);
    AppendRecordBytes(paragraph.bytes, paragraph.length, state);
  }
  Composed reference = Compose(scratch.bytes(), L().reference, L().reference.fixed);
  reference.Set(L().reference_id, style_id);
  return AppendRecordBytes(reference.bytes, reference.length, state);
}

STATUS AppendURLHotspot(const char* link_text, const char* url, DocLinkReplaceState* state, WORD link_kind) {
  const RecordKind& kind = L().hotspot;
  const DWORD url_length = url != nullptr ? static_cast<DWORD>(std::strlen(url)) : 0;
  const DWORD hotspot_length = kind.fixed + url_length + kHotspotUrlTrailer;
  if (!RecordFits(hotspot_length)) return kStatusOutOfMemory;

  AppendTextRecord("", 0, state, 0, false, false);
  {
    Scratch scratch(state, __LINE__, hotspot_length);
    if (scratch.bytes() == nullptr) return kStatusOutOfMemory;
    Composed hotspot = Compose(scratch.bytes(), kind, hotspot_length);
    hotspot.Set(L().hotspot_type, kUrlHotspotType);
    hotspot.Set(L().hotspot_flags, kUrlHotspotFlags);
    hotspot.Set(L().hotspot_data_length, url_length + 1);
    if (url_length > 0) std::memcpy(hotspot.bytes + kind.fixed, url, url_length);
    std::memset(hotspot.bytes + kind.fixed + url_length, 0, kHotspotUrlTrailer);
    AppendRecordBytes(hotspot.bytes, hotspot.length, state);
  }

  const bool no_text = link_text == nullptr || link_text[0] == '\0';
  AppendTextRecord(link_text, state, 0, true, false);
  if (no_text && url_length > 0 && link_kind != kLinkKindNdlFile)
    AppendLinkIconGraphic(state, kLinkIconImageGif, kHotspotIconCaption, link_kind);

  BYTE end_bytes[8];
  Composed end = Compose(end_bytes, L().hotspot_end, L().hotspot_end.fixed);
  AppendRecordBytes(end.bytes, end.length, state);
  return AppendTextRecord("", 0, state, 0, false, false);
}

STATUS AppendLinkIconGraphic(DocLinkReplaceState* state, WORD image_type, const char* caption,
                             WORD link_kind) {
  const Layouts& l = L();
  const EmbeddedPicture& icon = IconOf(link_kind);
  // The icon's own name always stands in place of the caption.
  const char* name = IconName(link_kind);
  if (name[0] == '\0') name = caption != nullptr ? caption : "";
  const DWORD name_length = static_cast<DWORD>(std::strlen(name));

  // One buffer, cleared for each record in turn. The image header states
  // the size the icon decodes to, so the header and the segment (the icon
  // decoded into its place) stand in it together.
  const DWORD segment_at = l.image_header.fixed;
  const DWORD decoded_room = icon.base64Length / 4 * 3 + 3;
  DWORD scratch_size = segment_at + l.image_segment.fixed + decoded_room + 1;
  for (DWORD other : {l.graphic.fixed, l.alt_text.fixed + name_length})
    if (other > scratch_size) scratch_size = other;
  Scratch scratch(state, __LINE__, scratch_size);
  BYTE* buffer = scratch.bytes();
  if (buffer == nullptr) return kStatusOutOfMemory;

  std::memset(buffer, 0, scratch_size);
  Composed graphic = Compose(buffer, l.graphic, l.graphic.fixed);
  graphic.Set(l.graphic_version, kIconGraphicVersion);
  AppendRecordBytes(graphic.bytes, graphic.length, state);

  std::memset(buffer, 0, scratch_size);
  BYTE* segment_bytes = buffer + segment_at;
  const DWORD data_size =
      Base64Decode(icon.base64, reinterpret_cast<char*>(segment_bytes + l.image_segment.fixed), icon.base64Length);
  const DWORD segment_size = data_size + (data_size & 1);
  Composed header = Compose(buffer, l.image_header, l.image_header.fixed);
  header.Set(l.image_type, image_type);
  header.Set(l.image_width, kIconWidth);
  header.Set(l.image_height, kIconHeight);
  header.Set(l.image_data_size, data_size);
  header.Set(l.image_segments, 1);
  AppendRecordBytes(header.bytes, header.length, state);
  Composed segment = Compose(segment_bytes, l.image_segment, l.image_segment.fixed + segment_size);
  segment.Set(l.segment_data_size, data_size);
  segment.Set(l.segment_size, segment_size);
  AppendRecordBytes(segment.bytes, segment.length, state);

  std::memset(buffer, 0, scratch_size);
  Composed alt = Compose(buffer, l.alt_text, l.alt_text.fixed + name_length);
  alt.Set(l.alt_text_length, name_length);
  std::memcpy(alt.bytes + l.alt_text.fixed, name, name_length);
  return AppendRecordBytes(alt.bytes, alt.length, state);
}

}  // namespace qv
