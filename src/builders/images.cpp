// Images: see images.h.
#include "builders/images.h"

#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "LSXLsiSession.h"
#include "VexilRTChunk.h"
#include "VexilRTItem.h"
#include "builders/fontmask.h"
#include "builders/links.h"
#include "core/globals.h"
#include "core/optstring.h"
#include "core/status_codes.h"
#include "core/tracked.h"
#include "options/colors.h"
#include "options/fontspec.h"
#include "options/lengths.h"
#include "platform/status.h"
#include "platform/task.h"
#include "records/actioncontext.h"
#include "records/emitter.h"
#include "records/layouts.h"
#include "records/rtitemstate.h"
#include "records/rtnotes.h"
#include "records/signatures.h"

namespace qv {
namespace {

// Graphic record (host form, long header).
constexpr DWORD kGraphicLength = 32;
// Both BuildImage and BuildGraphic stamp this into the graphic record. It is separate from
// kGraphicVersion, which goes into the BEGIN and END around it.
constexpr BYTE kGraphicRecordVersion = 2;
// BuildImage sets this bit on its graphic records; BuildGraphic leaves it clear.
constexpr BYTE kGraphicPixelSize = 0x01;
constexpr BYTE kGraphicTextFlows = 0x02;

// Image header (host form, long header).
constexpr DWORD kImageHeaderLength = 32;
constexpr WORD kImageGif = 1;
constexpr WORD kImageJpeg = 2;
constexpr WORD kDefaultImageSide = 100;

// Alternate text: header, text length, six reserved bytes, the text.
constexpr DWORD kAltTextFixed = 12;

// Caption (host form): header, text length, position, pad, font id, colour
// value, reserved bytes; the text follows at 32.
constexpr DWORD kCaptionFixed = 32;
// Goes into the last byte of the four-byte font id and stays there unless a "CaptionFont=" value
// parses.
constexpr BYTE kCaptionFontSize = 10;
// Colour flags of a caption without a readable "CaptionFont="; a parsed font replaces them with
// kColorRgbFlag and three colour bytes.
constexpr WORD kCaptionColorDefaultFlags = 8;
constexpr WORD kColorRgbFlag = 1;
// Bound for the palette lookup in EmitCaption: indexes 0 to 15 are looked up, higher ones are not.
constexpr WORD kStandardColors = 16;

constexpr DWORD kAlignLength = 4;  // float and vertical-align records

// Cell background (host form): header, repeat, spare, pad, reserved u32.
constexpr DWORD kCellBackgroundLength = 12;
// Also the answer of ReadRepeat for an absent or unknown "Repeat=" value.
constexpr BYTE kRepeatTile = 4;

// Goes with kFilePathClass: ComposeImageResource sets the flag and replaces the caller's class in
// the same step, so a record with a file path carries both.
constexpr DWORD kFilePathFlag = 0x8;
constexpr WORD kFilePathClass = 8;
constexpr WORD kBackgroundStorageType = 6;
constexpr WORD kBackgroundStorageClass = 8;
constexpr DWORD kReplicaIdSize = 8;

constexpr WORD kBorderArgumentStyle = 1;

// Copies the value in host byte order, so the offset need not be aligned. The caller vouches for
// the room; no bound is checked here.
void Put16(BYTE* r, DWORD at, WORD v) { std::memcpy(r + at, &v, sizeof v); }
void Put32(BYTE* r, DWORD at, DWORD v) { std::memcpy(r + at, &v, sizeof v); }

// Ignores case, and a null text matches nothing, so callers may pass an absent wrap value straight
// in.
bool StartsWith(const char* text, const char* prefix) {
  return text != nullptr && strncasecmp(text, prefix, std::strlen(prefix)) == 0;
}
bool Contains(const char* text, const char* word) {
  return text != nullptr && strcasestr(text, word) != nullptr;
}
bool Is(const char* text, const char* word) {
  return text != nullptr && strcasecmp(text, word) == 0;
}

// The emit state's item comes first and the chunk's item is the fallback. Null means the action
// has no item, which both builders refuse.
VexilRTItem* ActionItem(RTActionContext* ctx) {
  if (ctx->emit.item != nullptr) return ctx->emit.item;
  return ctx->chunk != nullptr ? ctx->chunk->item : nullptr;
}

// The image name without its command: up to the last '?', else the last '!'.
DWORD NameLength(const char* name) {
  const char* cut = std::strrchr(name, '?');
  // The '!' is searched for only when there is no '?'. "logo.gif?Open" gives 8, "logo.gif!Open"
  // gives 8 too, and "a!b?c" gives 3 because the '?' decides.
  if (cut == nullptr) cut = std::strrchr(name, '!');
  return static_cast<DWORD>(cut != nullptr ? cut - name : std::strlen(name));
}

// A number option; 0 when absent or unreadable.
DWORD NumberOption(const char* options, const char* key, char* work) {
  // Overwrites work, so a value the caller still needs from that buffer has to be copied out
  // first. Digits are read up to the first other character: "120px" gives 120.
  if (!GetOptionValue(options, key, work)) return 0;
  return static_cast<DWORD>(std::strtoul(work, nullptr, 10));
}

// A delimited image-attribute value: found anywhere in the option text
// without regard to case; the character after '=' opens it and its next
// occurrence closes it. No closing character: empty.
struct Slice {
  // An empty text rather than null, so that a part without a value can still be handed to memcpy
  // with length 0.
  const char* text = "";
  DWORD length = 0;
  // True once the key occurs, even when its value is empty or unclosed. PrepareAttributes relies
  // on this to tell an empty "ImageHTMLOther=" from a missing one.
  bool found = false;
};
Slice DelimitedValue(const char* options, const char* key) {
  Slice s;
  const char* k = strcasestr(options, key);
  if (k == nullptr) return s;
  s.found = true;
  // With ImageHTMLID="logo" this points at the first quote; the closing quote is found five
  // characters on, and the slice is the 4 characters between them.
  const char* open = k + std::strlen(key);
  // The key ends the option text. Without this return the search below would start behind the
  // terminator.
  if (*open == '\0') return s;
  const char* close = std::strchr(open + 1, *open);
  if (close == nullptr) return s;
  // The slice points into the option text and is not terminated: it must be read by its length,
  // and the option text must outlive it.
  s.text = open + 1;
  s.length = static_cast<DWORD>(close - s.text);
  return s;
}

// The HTML attributes of an image, measured before anything is emitted.
struct ImageAttributes {
  // Slices of the caller's option text, except that the "other" part may point into the buffer
  // below. A copy of this struct would still point into the original's buffer, so pass it by
  // reference.
  Slice parts[kHtmlAttributeParts];
  char other[2 * kOptionValueBufferSize] = {};
  DWORD otherLength = 0;
  bool wanted = false;
  // Length of the whole record, fixed part included. It is set only when wanted is true, so test
  // wanted first.
  DWORD length = 0;
};

void PrepareAttributes(const char* options, const ImageArguments& args, ImageAttributes* a) {
  // The order of the keys is the order of the parts in the record: EmitAttributes writes both the
  // lengths and the texts by this index. kOther below must stay the index of "ImageHTMLOther=".
  static constexpr const char* kKeys[kHtmlAttributeParts] = {
      "ImageHTMLID=",    "ImageHTMLClass=", "ImageHTMLStyle=",
      "ImageHTMLTitle=", "ImageHTMLOther=", "ImageHTMLName="};
  constexpr int kOther = 4;
  // A horizontal or vertical space argument is enough to ask for the record, since the spaces
  // travel in its "other" part.
  a->wanted = Contains(options, "ImageHTML") || args.horizontalSpace != nullptr ||
              args.verticalSpace != nullptr;
  if (!a->wanted) return;
  for (int i = 0; i < kHtmlAttributeParts; ++i) a->parts[i] = DelimitedValue(options, kKeys[i]);
  // An "ImageHTMLOther=" in the options wins over the space arguments, even when its value is
  // empty.
  if (!a->parts[kOther].found) {
    // Counts what the horizontal space wrote, so that the vertical space is appended behind it.
    // Spaces "5" and "7" give hspace='5' in 11 characters with its trailing blank, then vspace='7'
    // from offset 11, 22 in all.
    int n = 0;
    const std::size_t room = sizeof a->other;
    if (args.horizontalSpace != nullptr)
      n = std::snprintf(a->other, room, "hspace='%.4000s' ", args.horizontalSpace);
    if (args.verticalSpace != nullptr && n >= 0)
      std::snprintf(a->other + n, room - static_cast<std::size_t>(n), "vspace='%.4000s' ",
                    args.verticalSpace);
    a->otherLength = static_cast<DWORD>(std::strlen(a->other));
    a->parts[kOther].text = a->other;
    a->parts[kOther].length = a->otherLength;
  }
  // Measured here so that the builders can refuse an oversized record before their BEGIN goes out.
  a->length = kHtmlAttributeFixed;
  for (const Slice& s : a->parts) a->length += s.length;
}

// Expects attributes prepared with wanted set and a length the caller has checked against
// kMaxConvertLength; record must have room for that length.
void EmitAttributes(const ImageAttributes& a, BYTE* record, RTEmitState* emit) {
  std::memset(record, 0, kHtmlAttributeFixed);
  Put16(record, 0, SIG_CD_IDNAME);
  Put16(record, 2, static_cast<WORD>(a.length));
  BYTE* p = record + kHtmlAttributeFixed;
  for (int i = 0; i < kHtmlAttributeParts; ++i) {
    // The lengths form a table of 16-bit values from offset 4, so part 4 ("other") has its length
    // at 12. The texts follow the fixed part back to back without terminators, and a reader can
    // split them only by these lengths.
    Put16(record, 4 + 2 * i, static_cast<WORD>(a.parts[i].length));
    std::memcpy(p, a.parts[i].text, a.parts[i].length);
    p += a.parts[i].length;
  }
  EmitRecord(record, SIG_CD_IDNAME, a.length, emit);
}

// The caption: position, font and colour from the caption options.
void EmitCaption(RTActionContext* ctx, VexilRTItem* item, const char* options, BYTE* record) {
  // Held apart from work, because the position and font options are read into work before the
  // caption text is copied into the record.
  char caption[kOptionValueBufferSize];
  if (!GetOptionValue(options, "Caption=", caption) || caption[0] == '\0') return;
  char work[kOptionValueBufferSize];
  const DWORD text_length = static_cast<DWORD>(std::strlen(caption));
  const DWORD length = kCaptionFixed + text_length;
  std::memset(record, 0, kCaptionFixed);
  Put16(record, 0, SIG_CD_CAPTION);
  Put16(record, 2, static_cast<WORD>(length));
  Put16(record, 4, static_cast<WORD>(text_length));
  // Any other position, or none, keeps the 0 left by the memset.
  if (GetOptionValue(options, "CaptionPosition=", work) && StartsWith(work, "Center"))
    record[layout::CDCAPTION::kPositionAt] = 1;
  // The third byte is the colour index, used for the palette lookup below, and the fourth is the
  // size. These defaults stay when the font option is absent or does not parse.
  BYTE font[4] = {0, 0, 0, kCaptionFontSize};
  NotesColorValue color;
  color.flags = kCaptionColorDefaultFlags;
  if (GetOptionValue(options, "CaptionFont=", work)) {
    RTFontSpec spec;
    if (ParseFontSpec(work, nullptr, item, &spec) == NOERROR) {
      DWORD rgb = 0;
      CopyFontAttributes(font, &rgb, nullptr, &spec.font[0], &spec.given[0]);
      // An RGB value of 0 after the copy lets the colour index decide. With an index of 16 or more
      // the colour stays 0, which is black.
      if (rgb == 0 && font[2] < kStandardColors) rgb = PaletteRgb(font[2]);
      // Writes to the session's shared globals, so a caption with a parsed font changes the value
      // that later code reads there.
      ctx->session->globals->fontColorRgb = rgb;
      color.flags = kColorRgbFlag;
      // Red is the low byte: 0x336699 gives red 0x99, green 0x66 and blue 0x33.
      color.red = static_cast<BYTE>(rgb & 0xFF);
      color.green = static_cast<BYTE>((rgb >> 8) & 0xFF);
      color.blue = static_cast<BYTE>((rgb >> 16) & 0xFF);
    }
  }
  std::memcpy(record + layout::CDCAPTION::kFontIDAt, font, sizeof font);
  std::memcpy(record + layout::CDCAPTION::kFontColorAt, &color, sizeof color);
  std::memcpy(record + kCaptionFixed, caption, text_length);
  EmitRecord(record, SIG_CD_CAPTION, length, &ctx->emit);
}

// Float or vertical alignment from the wrap argument or WrapText=.
void EmitWrap(const char* wrap, RTEmitState* emit) {
  if (wrap == nullptr) return;
  BYTE record[kAlignLength] = {};
  // A value leads to a float record or a vertical-alignment record, not both. WRAP_AROUND is kept
  // out here because it is written as an alignment further down.
  if (Is(wrap, "left") || Is(wrap, "right") ||
      (StartsWith(wrap, "WRAP") && !StartsWith(wrap, "WRAP_AROUND"))) {
    // A WRAP value that names neither left nor right still gets a float record, with mode 0.
    WORD mode = 0;
    if (Is(wrap, "left") || StartsWith(wrap, "WRAP_FLOAT_LEFT")) mode = 1;
    else if (Is(wrap, "right") || StartsWith(wrap, "WRAP_FLOAT_RIGHT")) mode = 2;
    // These records have a two-byte header: the low byte of the signature, then the length.
    record[0] = static_cast<BYTE>(SIG_CD_FLOAT);
    record[1] = kAlignLength;
    Put16(record, 2, mode);
    EmitRecord(record, SIG_CD_FLOAT, kAlignLength, emit);
    return;
  }
  // The words are looked for anywhere in the text, so "texttop" gives 2 and "absmiddle" gives 1. A
  // value that matches nothing here emits no record.
  if (StartsWith(wrap, "ALIGN") || StartsWith(wrap, "WRAP_AROUND") || Contains(wrap, "top") ||
      Contains(wrap, "middle") || Contains(wrap, "bottom")) {
    // Stays 0 for an ALIGN value outside the three below, such as "ALIGN_BASELINE". The tests run
    // in order, so a text holding both "top" and "bottom" gives 2.
    WORD align = 0;
    if (StartsWith(wrap, "ALIGN_TOP") || StartsWith(wrap, "WRAP_AROUND") || Contains(wrap, "top"))
      align = 2;
    else if (StartsWith(wrap, "ALIGN_CENTER") || Contains(wrap, "middle"))
      align = 1;
    else if (StartsWith(wrap, "ALIGN_BOTTOM") || Contains(wrap, "bottom"))
      align = 5;
    record[0] = static_cast<BYTE>(SIG_CD_VERTICALALIGN);
    record[1] = kAlignLength;
    Put16(record, 2, align);
    EmitRecord(record, SIG_CD_VERTICALALIGN, kAlignLength, emit);
  }
}

// The resource record naming the image: FilePath= and ReplicaID= (the
// replica slot left out for a background in storage).
DWORD ComposeImageResource(BYTE* out, WORD signature, WORD type, WORD resource_class,
                           const char* options, const char* name, DWORD name_length,
                           bool replica_slot, char* work) {
  DWORD flags = 0;
  char path[kOptionValueBufferSize] = {};
  // A file path overrides the class the caller passed, including the class BuildBackground chose
  // for storage.
  if (GetOptionValue(options, "FilePath=", path)) {
    flags |= kFilePathFlag;
    resource_class = kFilePathClass;
  }
  BYTE replica[kReplicaIdSize] = {};
  // Without the option the replica id stays eight zero bytes, and these are still written when
  // replica_slot is set.
  if (GetOptionValue(options, "ReplicaID=", work)) ParseReplicaIdText(work, replica);
  // The result is bounded by the one-segment buffer, so out has to be at least that large. Callers
  // take a length of 0 as a record that could not be composed.
  return ComposeResourceRecord(out, kOneSegBufferSize, signature, flags, type, resource_class,
                               nullptr, 0, path, static_cast<DWORD>(std::strlen(path)),
                               replica_slot ? replica : nullptr,
                               replica_slot ? kReplicaIdSize : 0, name, name_length);
}

BYTE ReadRepeat(const char* options, char* work) {
  if (!GetOptionValue(options, "Repeat=", work)) return kRepeatTile;
  struct Prefix {
    const char* text;
    BYTE repeat;
  };
  // Prefixes are enough and case is ignored: "Repeat_Once" matches REPEAT_O and gives 1.
  static constexpr Prefix kPrefixes[] = {{"REPEAT_O", 1}, {"REPEAT_V", 2}, {"REPEAT_H", 3},
                                         {"TILE", 4},     {"SIZE_TO", 5},  {"CENTER", 6}};
  for (const Prefix& p : kPrefixes)
    if (StartsWith(work, p.text)) return p.repeat;
  return kRepeatTile;
}

STATUS BuildBackground(WORD type, WORD resource_class, const char* name, DWORD name_length,
                       const char* options, RTActionContext* ctx, char* work) {
  BYTE* record = reinterpret_cast<BYTE*>(ctx->session->globals->oneSegBuffer);
  // The option's value is not looked at; finding the option switches type and class and drops the
  // replica slot.
  const bool storage = GetOptionValue(options, "BackgroundStorage=", work) != 0;
  if (storage) {
    type = kBackgroundStorageType;
    resource_class = kBackgroundStorageClass;
  }
  const DWORD length = ComposeImageResource(record, SIG_CD_BACKGROUND_RESOURCE, type,
                                            resource_class, options, name, name_length,
                                            !storage, work);
  // Nothing has been emitted yet, so a resource that cannot be composed leaves the output
  // unchanged.
  if (length == 0) return kStatusBadArgument;
  EmitRecord(record, SIG_CD_BACKGROUND_RESOURCE, length, &ctx->emit);
  BYTE cell[kCellBackgroundLength] = {};
  Put16(cell, 0, SIG_CD_CELLBACKGROUNDDATA);
  Put16(cell, 2, kCellBackgroundLength);
  // Reads into work, which is free again: the resource record was composed from it and emitted
  // above.
  cell[layout::CDCELLBACKGROUNDDATA::kRepeatAt] = ReadRepeat(options, work);
  return EmitRecord(cell, SIG_CD_CELLBACKGROUNDDATA, kCellBackgroundLength, &ctx->emit);
}

// Graphics that name their image: a URL or an attached object.
constexpr WORD kGraphicSourceUrl = 2;
constexpr WORD kStorageUrl = 4;
constexpr WORD kStorageAttachment = 1;
constexpr WORD kLoadDeferred = 1;
constexpr WORD kLoadOther = 2;

// A 16-bit signature and a 32-bit length, for the graphic and bitmap header records of
// BuildGraphic.
void PutLongHeader(BYTE* r, WORD signature, DWORD length) {
  Put16(r, layout::LSIG::kSignatureAt, signature);
  Put32(r, layout::LSIG::kLengthAt, length);
}
// The length is stored in one byte, so this suits records of at most 255 bytes. The signature
// keeps just its low byte.
void PutByteHeader(BYTE* r, WORD signature, DWORD length) {
  r[layout::BSIG::kSignatureAt] = static_cast<BYTE>(signature);
  r[layout::BSIG::kLengthAt] = static_cast<BYTE>(length);
}

// The float or vertical alignment of a graphic from its WrapText= value.
void EmitGraphicWrap(const char* wrap, RTEmitState* emit) {
  // Narrower than EmitWrap: the plain words "left", "right", "top", "middle" and "bottom" emit
  // nothing here, because BuildGraphic takes its wrap from the option text alone.
  if (wrap == nullptr) return;
  if (StartsWith(wrap, "WRAP") && !StartsWith(wrap, "WRAP_AROUND")) {
    BYTE record[layout::CDFLOAT::kSize] = {};
    WORD mode = 0;
    if (StartsWith(wrap, "WRAP_FLOAT_LEFT")) mode = 1;
    else if (StartsWith(wrap, "WRAP_FLOAT_RIGHT")) mode = 2;
    PutByteHeader(record, SIG_CD_FLOAT, sizeof record);
    Put16(record, layout::CDFLOAT::kFloatAt, mode);
    EmitRecord(record, SIG_CD_FLOAT, sizeof record, emit);
    return;
  }
  if (StartsWith(wrap, "ALIGN") || StartsWith(wrap, "WRAP_AROUND")) {
    BYTE record[layout::CDVERTICALALIGN::kSize] = {};
    // Stays 0 for other ALIGN values, as in EmitWrap.
    WORD align = 0;
    if (StartsWith(wrap, "ALIGN_TOP") || StartsWith(wrap, "WRAP_AROUND")) align = 2;
    else if (StartsWith(wrap, "ALIGN_CENTER")) align = 1;
    else if (StartsWith(wrap, "ALIGN_BOTTOM")) align = 5;
    PutByteHeader(record, SIG_CD_VERTICALALIGN, sizeof record);
    Put16(record, layout::CDVERTICALALIGN::kAlignmentAt, align);
    EmitRecord(record, SIG_CD_VERTICALALIGN, sizeof record, emit);
  }
}

// A side of the bitmap header: the option's number, 100 when it is absent
// or its low 16 bits are 0.
WORD GraphicSide(const char* options, const char* key, char* work) {
  // The cut to 16 bits comes before the test for 0: 65536 becomes 0 and so 100, while 70000
  // becomes 4464.
  const WORD side = static_cast<WORD>(NumberOption(options, key, work));
  return side != 0 ? side : kDefaultImageSide;
}

// Logs the reason and hands back the status, so a refusal is one return statement. BuildGraphic
// calls it before its first record goes out.
STATUS RefuseGraphic(LSXLsiSession* session, const char* why) {
  TaskLogMessage("%s: a graphic is not added: %s", kStatusBadArgument, session->displayName, why);
  return kStatusBadArgument;
}

}  // namespace

// Returned by reference so that the copying layer installs its function by assignment. It is null
// until then, and BuildImage tests it before the call.
InlineImageFunction& InlineImageHook() {
  static InlineImageFunction hook = nullptr;
  return hook;
}

STATUS BuildImage(WORD type, WORD resource_class, const char* name, const char* options,
                  int background, RTActionContext* ctx, const ImageArguments& args) {
  // Comes before the argument checks, so another class returns NOERROR even with a null context or
  // name.
  if (resource_class != kSharedImageClass) return NOERROR;
  if (ctx == nullptr || ctx->session == nullptr || ctx->session->globals == nullptr ||
      name == nullptr)
    return kStatusBadArgument;
  VexilRTItem* item = ActionItem(ctx);
  if (item == nullptr) return kStatusBadArgument;
  // The helpers below search the option text directly, and DelimitedValue has no null check of its
  // own.
  if (options == nullptr) options = "";
  const DWORD name_length = NameLength(name);
  char work[kOptionValueBufferSize];
  // A background leaves here, so the image arguments in args have no effect on it.
  if (background) return BuildBackground(type, resource_class, name, name_length, options, ctx, work);

  RTEmitState* emit = &ctx->emit;
  // The session's one-segment buffer is shared by the text-bearing records below. Each one is
  // composed and emitted before the next overwrites it.
  BYTE* record = reinterpret_cast<BYTE*>(ctx->session->globals->oneSegBuffer);

  // Sizes first: nothing is emitted for an image whose texts do not fit.
  const char* alt = args.altText;
  // Declared at function level because alt may point at it until the alternate text record is
  // written.
  char alt_option[kOptionValueBufferSize] = {};
  if (alt == nullptr || alt[0] == '\0') {
    GetOptionValue(options, "AltText=", alt_option);
    alt = alt_option;
  }
  // Counting stops at the limit. A longer text yields the limit itself, which the next line
  // refuses once the fixed 12 bytes are added.
  const DWORD alt_length = static_cast<DWORD>(strnlen(alt, kMaxConvertLength));
  if (kAltTextFixed + alt_length > kMaxConvertLength) return kStatusBadArgument;
  // From here on each return has to free this block.
  ImageAttributes* attributes = static_cast<ImageAttributes*>(QV_ALLOC(ctx->session, sizeof(ImageAttributes), 1));
  if (attributes == nullptr) return kStatusOutOfMemory;
  PrepareAttributes(options, args, attributes);
  // An upper bound taken before anything is emitted: it assumes a completely filled "FilePath="
  // buffer and the replica id, whatever the options really hold.
  const DWORD resource_room = 28 + kOptionValueBufferSize + kReplicaIdSize + name_length;
  if ((attributes->wanted && attributes->length > kMaxConvertLength) ||
      resource_room > kOneSegBufferSize) {
    QV_FREE(ctx->session, attributes);
    return kStatusBadArgument;
  }

  // MakeInLine=Yes copies the resource's own records when a copier is
  // installed.
  const bool inline_copy = GetOptionValue(options, "MakeInLine=", work) && Is(work, "Yes") &&
                           InlineImageHook() != nullptr;
  // BEGIN is out, so the code below runs through to the matching END without a return in between.
  // A new check that can refuse the image belongs above this line.
  EmitBeginRecord(SIG_CD_GRAPHIC, kGraphicVersion, emit);
  const char* wrap = args.wrap;
  if (wrap == nullptr && GetOptionValue(options, "WrapText=", work)) wrap = work;
  // wrap may point into work, which the next option read overwrites. The copy keeps the value
  // intact for the flags and for EmitWrap near the end.
  char wrap_text[kOptionValueBufferSize] = {};
  if (wrap != nullptr) {
    std::snprintf(wrap_text, sizeof wrap_text, "%s", wrap);
    wrap = wrap_text;
  }
  if (inline_copy) {
    // The arguments come before the options here; the image header in the other branch asks the
    // options first.
    DWORD width = args.width != 0 ? args.width : NumberOption(options, "ImageWidth=", work);
    DWORD height = args.height != 0 ? args.height : NumberOption(options, "ImageHeight=", work);
    // The copier stands in for the graphic, the image header and the resource record. Alternate
    // text, border, caption, wrap and attributes are still written below.
    InlineImageHook()(ctx, name, name_length, width, height, options);
  } else {
    BYTE graphic[kGraphicLength] = {};
    Put16(graphic, 0, SIG_CD_GRAPHIC);
    Put32(graphic, 4, kGraphicLength);
    // The destination size comes from the arguments alone. Without them it stays 0, even when the
    // options give a size for the image header.
    if (args.width != 0)
      Put16(graphic, layout::CDGRAPHIC::kDestSizeAt + layout::RECTSIZE::kwidthAt,
            static_cast<WORD>(args.width));
    if (args.height != 0)
      Put16(graphic, layout::CDGRAPHIC::kDestSizeAt + layout::RECTSIZE::kheightAt,
            static_cast<WORD>(args.height));
    graphic[layout::CDGRAPHIC::kVersionAt] = kGraphicRecordVersion;
    BYTE flags = kGraphicPixelSize;
    // A wrap argument sets the flag only as exactly "left" or "right", case ignored. From the
    // option text the prefix is enough, so "WRAP_AROUND" sets it too, although EmitWrap then
    // writes an alignment and no float.
    if (args.wrap != nullptr ? (Is(args.wrap, "left") || Is(args.wrap, "right"))
                             : StartsWith(wrap, "WRAP"))
      flags |= kGraphicTextFlows;
    graphic[layout::CDGRAPHIC::kbFlagsAt] = flags;
    EmitRecord(graphic, SIG_CD_GRAPHIC, kGraphicLength, emit);

    BYTE header[kImageHeaderLength] = {};
    Put16(header, 0, SIG_CD_IMAGEHEADER);
    Put32(header, 4, kImageHeaderLength);
    Put16(header, layout::CDIMAGEHEADER::kImageTypeAt,
          GetOptionValue(options, "ImageType=", work) && StartsWith(work, "JP") ? kImageJpeg
                                                                                : kImageGif);
    // Takes the first number that is not 0: the image key, the graphic key, the argument, then
    // 100. With "GraphicWidth=120" and an argument of 300 the width is 120.
    const auto side = [&](const char* image_key, const char* graphic_key, DWORD argument) {
      DWORD v = NumberOption(options, image_key, work);
      if (v == 0) v = NumberOption(options, graphic_key, work);
      if (v == 0) v = argument;
      return static_cast<WORD>(v != 0 ? v : kDefaultImageSide);
    };
    Put16(header, layout::CDIMAGEHEADER::kWidthAt,
          side("ImageWidth=", "GraphicWidth=", args.width));
    Put16(header, layout::CDIMAGEHEADER::kHeightAt,
          side("ImageHeight=", "GraphicHeight=", args.height));
    EmitRecord(header, SIG_CD_IMAGEHEADER, kImageHeaderLength, emit);
  }

  // Alternate text.
  if (alt_length != 0) {
    // The sum was held to kMaxConvertLength before BEGIN, so the text fits its record.
    const DWORD length = kAltTextFixed + alt_length;
    std::memset(record, 0, kAltTextFixed);
    Put16(record, 0, SIG_CD_ALTTEXT);
    Put16(record, 2, static_cast<WORD>(length));
    Put16(record, 4, static_cast<WORD>(alt_length));
    std::memcpy(record + kAltTextFixed, alt, alt_length);
    EmitRecord(record, SIG_CD_ALTTEXT, length, emit);
  }

  // Border.
  const bool border_options = Contains(options, "Border");
  if (args.borderWidth != nullptr || border_options) {
    CDBorderInfo border;
    if (args.borderWidth != nullptr) {
      // The same width goes to all four sides; a unit behind the number is ignored, so "2px" gives
      // 2.
      const WORD width = static_cast<WORD>(std::strtoul(args.borderWidth, nullptr, 10));
      border.borderStyle = kBorderArgumentStyle;
      border.thicknessTop = border.thicknessLeft = border.thicknessBottom =
          border.thicknessRight = width;
      // The options are parsed into the border already filled from the argument, so both sources
      // meet in one record.
      if (border_options) ParseBorderOptions(ctx->session, SIG_CD_BORDERINFO, &border, options, 0);
    } else {
      ParseBorderOptions(ctx->session, SIG_CD_BORDERINFO, &border, options, 1);
    }
    EmitRecord(&border, SIG_CD_BORDERINFO, sizeof border, emit);
  }

  EmitCaption(ctx, item, options, record);
  // Reads the copy in wrap_text; work has been overwritten several times by now.
  EmitWrap(wrap, emit);

  if (!inline_copy) {
    const DWORD length = ComposeImageResource(record, SIG_CD_RESOURCE, type, resource_class,
                                              options, name, name_length, true, work);
    // A length of 0 leaves the resource record out, but the graphic is still closed by its END.
    if (length != 0) EmitRecord(record, SIG_CD_RESOURCE, length, emit);
  }
  // Has to come before the free: the "other" part may point into the block itself.
  if (attributes->wanted) EmitAttributes(*attributes, record, emit);
  QV_FREE(ctx->session, attributes);
  return EmitEndRecord(SIG_CD_GRAPHIC, kGraphicVersion, emit);
}

STATUS BuildGraphic(WORD source_kind, const char* source, const char* options,
                    RTActionContext* ctx) {
  if (ctx == nullptr || ctx->session == nullptr || ctx->session->globals == nullptr)
    return kStatusBadArgument;
  VexilRTItem* item = ActionItem(ctx);
  if (item == nullptr) return kStatusBadArgument;
  LSXLsiSession* session = ctx->session;
  if (options == nullptr) options = "";
  // A null source counts as an empty one and is refused on the next line.
  const DWORD source_length = source != nullptr ? static_cast<DWORD>(std::strlen(source)) : 0;
  if (source_length == 0) return RefuseGraphic(session, "it names no image");
  if (layout::CDSTORAGELINK::kSize + source_length > kMaxConvertLength)
    return RefuseGraphic(session, "the name of its image is too long for its record");
  char work[kOptionValueBufferSize];
  RTEmitState* emit = &ctx->emit;

  // The image attributes are slices of the caller's text, measured before
  // anything is emitted; the caller's text is only read.
  ImageAttributes* attributes =
      static_cast<ImageAttributes*>(QV_ALLOC(session, sizeof(ImageAttributes), 1));
  if (attributes == nullptr) return kStatusOutOfMemory;
  // Empty arguments carry no spaces, so here the record depends on the "ImageHTML" options alone.
  PrepareAttributes(options, ImageArguments{}, attributes);
  if (attributes->wanted && attributes->length > kMaxConvertLength) {
    QV_FREE(session, attributes);
    return RefuseGraphic(session, "its HTML attributes are too long for their record");
  }

  // Goes out before BEGIN, with the item's default text header, or null when the item has no
  // state. The refusals must therefore stay above this line.
  EmitTextRecord("", 0, item->state != nullptr ? item->state->defaultTextHeader : nullptr, emit);
  EmitBeginRecord(SIG_CD_GRAPHIC, kGraphicVersion, emit);
  const char* wrap = GetOptionValue(options, "WrapText=", work) ? work : nullptr;
  // Copied for the same reason as in BuildImage: work is reused by the option reads that follow,
  // and EmitGraphicWrap needs the value later.
  char wrap_text[kOptionValueBufferSize] = {};
  if (wrap != nullptr) {
    std::snprintf(wrap_text, sizeof wrap_text, "%s", wrap);
    wrap = wrap_text;
  }
  {
    BYTE graphic[layout::CDGRAPHIC::kSize] = {};
    PutLongHeader(graphic, SIG_CD_GRAPHIC, sizeof graphic);
    graphic[layout::CDGRAPHIC::kVersionAt] = kGraphicRecordVersion;
    // No wrap value gives 0, since StartsWith is false for null. "WRAP_AROUND" counts as flowing
    // text here as well.
    graphic[layout::CDGRAPHIC::kbFlagsAt] = StartsWith(wrap, "WRAP") ? kGraphicTextFlows : 0;
    EmitRecord(graphic, SIG_CD_GRAPHIC, sizeof graphic, emit);
  }
  {
    BYTE* record = reinterpret_cast<BYTE*>(session->globals->oneSegBuffer);
    const DWORD length = layout::CDSTORAGELINK::kSize + source_length;
    std::memset(record, 0, layout::CDSTORAGELINK::kSize);
    Put16(record, layout::WSIG::kSignatureAt, SIG_CD_STORAGELINK);
    Put16(record, layout::WSIG::kLengthAt, static_cast<WORD>(length));
    Put16(record, layout::CDSTORAGELINK::kStorageTypeAt,
          source_kind == kGraphicSourceUrl ? kStorageUrl : kStorageAttachment);
    // Stays 0 for an absent or empty option. "Deferred" matches in any case.
    WORD load = 0;
    if (GetOptionValue(options, "LoadType=", work) && work[0] != '\0')
      load = Is(work, "Deferred") ? kLoadDeferred : kLoadOther;
    Put16(record, layout::CDSTORAGELINK::kLoadTypeAt, load);
    Put16(record, layout::CDSTORAGELINK::kDataLengthAt, static_cast<WORD>(source_length));
    // The source is stored without a terminator; the data length field tells a reader where it
    // ends.
    std::memcpy(record + layout::CDSTORAGELINK::kSize, source, source_length);
    EmitRecord(record, SIG_CD_STORAGELINK, length, emit);
  }
  {
    BYTE header[layout::CDBITMAPHEADER::kSize] = {};
    PutLongHeader(header, SIG_CD_BITMAPHEADER, sizeof header);
    Put16(header, layout::CDBITMAPHEADER::kWidthAt, GraphicSide(options, "ImageWidth=", work));
    Put16(header, layout::CDBITMAPHEADER::kHeightAt, GraphicSide(options, "ImageHeight=", work));
    EmitRecord(header, SIG_CD_BITMAPHEADER, sizeof header, emit);
  }
  BYTE* record = reinterpret_cast<BYTE*>(session->globals->oneSegBuffer);
  // work holds the alternate text until it has been copied into the record, so no other option may
  // be read into it in between.
  if (GetOptionValue(options, "AltText=", work) && work[0] != '\0') {
    const DWORD alt_length = static_cast<DWORD>(std::strlen(work));
    const DWORD length = layout::CDALTTEXT::kSize + alt_length;
    std::memset(record, 0, layout::CDALTTEXT::kSize);
    Put16(record, layout::WSIG::kSignatureAt, SIG_CD_ALTTEXT);
    Put16(record, layout::WSIG::kLengthAt, static_cast<WORD>(length));
    Put16(record, layout::CDALTTEXT::kwLengthAt, static_cast<WORD>(alt_length));
    std::memcpy(record + layout::CDALTTEXT::kSize, work, alt_length);
    EmitRecord(record, SIG_CD_ALTTEXT, length, emit);
  }
  // Builds its record in the same shared buffer, which is free again once the alternate text has
  // been emitted.
  EmitCaption(ctx, item, options, record);
  EmitGraphicWrap(wrap, emit);
  if (attributes->wanted) EmitAttributes(*attributes, record, emit);
  // The last use of the slices is the line above, and no return lies between the allocation's size
  // check and this point, so the block is freed once on each path.
  QV_FREE(session, attributes);
  // Only the exact case "Border" asks for a border.
  if (std::strstr(options, "Border") != nullptr) {
    CDBorderInfo border;
    ParseBorderOptions(session, SIG_CD_BORDERINFO, &border, options, 1);
    EmitRecord(&border, SIG_CD_BORDERINFO, sizeof border, emit);
  }
  return EmitEndRecord(SIG_CD_GRAPHIC, kGraphicVersion, emit);
}

}  // namespace qv
