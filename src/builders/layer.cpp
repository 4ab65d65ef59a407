// Layers: see layer.h.
#include "builders/layer.h"

#include <strings.h>

#include <cctype>
#include <cstdint>
#include <cstring>

#include "LSXLsiSession.h"
#include "VexilRTChunk.h"
#include "VexilRTItem.h"
#include "builders/fontmask.h"
#include "builders/links.h"
#include "core/globals.h"
#include "core/optstring.h"
#include "core/status_codes.h"
#include "options/colors.h"
#include "options/fontspec.h"
#include "options/lengths.h"
#include "platform/status.h"
#include "records/actioncontext.h"
#include "records/emitter.h"
#include "records/paragraphs.h"
#include "records/rtitemstate.h"
#include "records/rtnotes.h"
#include "records/signatures.h"

namespace qv {
namespace {

constexpr double kTwipsPerInchValue = 1440.0;

// Host forms of the layer records.
struct LayerRecord {
  // The cast keeps the low byte of the signature, while EmitRecord receives the full value as its
  // own argument. The one-byte length stays 0 until BuildLayer sets it from sizeof, so that must
  // happen before the record is emitted.
  BYTE signature = static_cast<BYTE>(SIG_CD_LAYER);
  BYTE length = 0;
  BYTE pad[2] = {};
  DWORD reserved[4] = {};
};
static_assert(sizeof(LayerRecord) == 20, "layer record, host form");

// Eight bytes of header and z-index, four lengths of 24 bytes each and two doubles make up the 120
// bytes asserted below. A changed field size or order changes what is written to the item.
struct PositioningRecord {
  BYTE signature = static_cast<BYTE>(SIG_CD_POSITIONING);
  BYTE length = 0;
  BYTE scheme = 1;
  BYTE reserved = 0;
  std::int32_t zIndex = 0;
  NotesLengthValue top;
  NotesLengthValue left;
  NotesLengthValue bottom;
  NotesLengthValue right;
  double browserLeftOffset = 0;
  double browserRightOffset = 0;
};
static_assert(sizeof(PositioningRecord) == 120, "positioning record, host form");

// Six lengths of 24 bytes between an 8-byte head and 16 reserved bytes give 8 + 144 + 16 = 168,
// which still fits the one-byte length field.
struct BoxSizeRecord {
  BYTE signature = static_cast<BYTE>(SIG_CD_BOXSIZE);
  BYTE length = 0;
  BYTE pad[6] = {};
  NotesLengthValue width;
  NotesLengthValue height;
  NotesLengthValue reserved[4];
  DWORD reservedWords[4] = {};
};
static_assert(sizeof(BoxSizeRecord) == 168, "box-size record, host form");

struct BackgroundPropertiesRecord {
  BYTE signature = static_cast<BYTE>(SIG_CD_BACKGROUNDPROPERTIES);
  BYTE length = 0;
  // The same value that ReadBackgroundRepeat gives for "tile", so a layer with an image but no
  // BackgroundRepeat= is tiled.
  BYTE repeat = 4;
  BYTE reserved = 0;
  BYTE pad[4] = {};
  NotesLengthValue reservedX;
  NotesLengthValue reservedY;
  DWORD reservedWords[4] = {};
};
static_assert(sizeof(BackgroundPropertiesRecord) == 72, "background properties, host form");

// Schemes of the positioning record.
constexpr BYTE kSchemeStatic = 0;
constexpr BYTE kSchemeAbsolute = 1;
constexpr BYTE kSchemeRelative = 2;
constexpr BYTE kSchemeFixed = 3;

// The background image's resource: a shared image resource named by name.
constexpr WORD kResourceNamedElement = 3;
constexpr WORD kResourceSharedImage = 19;
constexpr DWORD kResourceFileFlags = 0xC;
constexpr std::size_t kReplicaIdDigits = 16;

// The hide-formula record: header, paragraph id, 8 reserved bytes.
constexpr DWORD kPabHideFixed = 14;

// A position-text field is read in its first bytes; no length is longer.
constexpr std::size_t kFieldLimit = 63;
constexpr int kPositionFields = 4;

constexpr char kDefaultBoxSize[] = "100px";

// Matches anywhere in the text and in any case, so "10PX" and "10 px" both hold the unit px.
bool Contains(const char* text, const char* word) { return strcasestr(text, word) != nullptr; }

// The emitter's own item is preferred to the chunk's. The result is null when neither is there,
// which BuildLayer turns into a bad argument before it emits anything.
VexilRTItem* ActionItem(RTActionContext* ctx) {
  if (ctx->emit.item != nullptr) return ctx->emit.item;
  return ctx->chunk != nullptr ? ctx->chunk->item : nullptr;
}

// The fields of the position text, each copied (cut at kFieldLimit bytes)
// so that the caller's text is only read.
struct PositionFields {
  char text[kPositionFields][kFieldLimit + 1] = {};
  int present = 0;  // fields found, from the first
};

// Empty fields between semicolons count, but a trailing semicolon opens no new one: "1in;;3in"
// gives three fields with an empty second, and "1in;2in;" gives two. A fifth field and what
// follows it are ignored.
PositionFields SplitPosition(const char* position) {
  PositionFields f;
  if (position == nullptr) return f;
  const char* p = position;
  while (f.present < kPositionFields && *p != '\0') {
    const char* end = std::strchr(p, ';');
    const std::size_t n = end != nullptr ? static_cast<std::size_t>(end - p) : std::strlen(p);
    // At most 63 of the 64 zero-filled bytes are written, so each field keeps its terminator.
    std::memcpy(f.text[f.present], p, n < kFieldLimit ? n : kFieldLimit);
    ++f.present;
    if (end == nullptr) break;
    p = end + 1;
  }
  return f;
}

// Two option keys that name the same thing: the first found.
bool OptionEither(const char* options, const char* key1, const char* key2, char* value) {
  return GetOptionValue(options, key1, value) || GetOptionValue(options, key2, value);
}

// A missing key leaves the value as it was. BuildLayer relies on this to lay the default, the
// position text and the option over one another, the last one found winning.
void ApplyOptionSize(NotesLengthValue* value, const char* options, const char* key,
                     char* work) {
  if (GetOptionValue(options, key, work)) ApplyLayerSize(value, work, 1);
}

// When "Scheme=" is found, "position=" is not consulted, even if the word found is unknown.
// Unknown words count as absolute, like a missing key.
BYTE ReadScheme(const char* options, char* work) {
  if (!OptionEither(options, "Scheme=", "position=", work)) return kSchemeAbsolute;
  if (strcasecmp(work, "static") == 0) return kSchemeStatic;
  if (strcasecmp(work, "relative") == 0) return kSchemeRelative;
  if (strcasecmp(work, "fixed") == 0) return kSchemeFixed;
  return kSchemeAbsolute;
}

// "once" and "tile" must match as whole words, the others by their beginning: "vertical" gives 2,
// and both "center" and "centered" give 6. Any other word tiles.
BYTE ReadBackgroundRepeat(const char* value) {
  if (strcasecmp(value, "once") == 0) return 1;
  if (strcasecmp(value, "tile") == 0) return 4;
  struct Prefix {
    const char* text;
    BYTE repeat;
  };
  static constexpr Prefix kPrefixes[] = {{"vert", 2}, {"horiz", 3}, {"cente", 6}, {"size", 5}};
  for (const Prefix& p : kPrefixes)
    if (strncasecmp(value, p.text, std::strlen(p.text)) == 0) return p.repeat;
  return 4;
}

// The background: the image's bracket, the colour, the image resource and
// its repeat.
void EmitBackground(RTActionContext* ctx, const char* options, char* work) {
  RTEmitState* emit = &ctx->emit;
  // The image name needs its own buffer because work is reused for the colour, the replica id and
  // the repeat word before the name is composed into the resource.
  char image[kOptionValueBufferSize];
  const bool has_image =
      OptionEither(options, "BackgroundImage=", "background-image=", image) && image[0] != '\0';
  // The bracket opens before the colour is read, so with an image the colour record lies inside
  // it. Without an image the colour record stands alone, with no bracket.
  if (has_image) EmitBeginRecord(SIG_CD_BACKGROUNDPROPERTIES, kLayerBackgroundVersion, emit);
  if (OptionEither(options, "BackgroundColor=", "background-color=", work)) {
    WORD index = 0;
    DWORD rgb = 0;
    WORD flags = 0;
    if (ParseColorValue(work, &index, &rgb, &flags) == NOERROR) {
      // The record carries an RGB value, so a colour given by palette index is looked up first. An
      // RGB of 0 with index 0 is kept as 0.
      if (rgb == 0 && index != 0) rgb = PaletteRgb(index);
      EmitColorRecord(static_cast<BYTE>(SIG_CD_BACKGROUNDCOLOR), rgb, flags, emit);
    }
  }
  if (!has_image) return;
  // Both hints start empty, so an absent key gives a hint length of 0 and adds no bytes to the
  // resource.
  char server[kOptionValueBufferSize] = {};
  char file[kOptionValueBufferSize] = {};
  DWORD flags = 0;
  GetOptionValue(options, "BackgroundServer=", server);
  if (GetOptionValue(options, "BackgroundFilePath=", file) && file[0] != '\0')
    flags = kResourceFileFlags;
  BYTE replica[8] = {};
  // A replica id of any other length is ignored, and eight zero bytes are written as the type data
  // in its place.
  if (GetOptionValue(options, "BackgroundReplica=", work) && std::strlen(work) == kReplicaIdDigits)
    ParseReplicaIdText(work, replica);
  // This number replaces the flags chosen from the file path instead of adding to them, and is cut
  // to its low 16 bits.
  if (GetOptionValue(options, "TempOption=", work))
    flags = static_cast<WORD>(static_cast<DWORD>(LeadingDecimal(work)));
  const DWORD server_length = static_cast<DWORD>(std::strlen(server));
  const DWORD file_length = static_cast<DWORD>(std::strlen(file));
  const DWORD image_length = static_cast<DWORD>(std::strlen(image));
  BYTE* record = reinterpret_cast<BYTE*>(ctx->session->globals->oneSegBuffer);
  const DWORD length = ComposeResourceRecord(
      record, kOneSegBufferSize, SIG_CD_RESOURCE, flags, kResourceNamedElement,
      kResourceSharedImage, server, server_length, file, file_length, replica, sizeof replica,
      image, image_length);
  // A length of 0 means the parts did not fit the buffer. The resource is then left out, but the
  // properties and END records still follow, so the bracket stays balanced.
  if (length != 0) EmitRecord(record, SIG_CD_RESOURCE, length, emit);
  BackgroundPropertiesRecord properties;
  properties.length = sizeof properties;
  if (GetOptionValue(options, "BackgroundRepeat=", work))
    properties.repeat = ReadBackgroundRepeat(work);
  EmitRecord(&properties, SIG_CD_BACKGROUNDPROPERTIES, sizeof properties, emit);
  EmitEndRecord(SIG_CD_BACKGROUNDPROPERTIES, kLayerBackgroundVersion, emit);
}

// The context's default paragraph definition (the one its look-up found),
// or the plain default. Not the definition in force where the walk stands:
// that may be a page break's, which a layer must not repeat.
CDPABDEFEXT DefaultDefinition(const RTActionContext* ctx) {
  // This is a copy, so the id, flags and changes that BuildLayer applies to it do not reach the
  // context's definition.
  CDPABDEFEXT definition = ctx->paragraphDefinition;
  if (definition.signature == SIG_CD_PABDEFINITION && definition.length >= kPabPlainLength)
    return definition;
  return PlainParagraphDefinition();
}

// Applies a font spec to a text header's font id. Specs that do not parse
// change nothing.
void ApplyFontSpec(RTActionContext* ctx, VexilRTItem* item, const char* spec, BYTE header[8]) {
  RTFontSpec parsed;
  if (ParseFontSpec(spec, nullptr, item, &parsed) != NOERROR) return;
  // The font id starts at byte 4, after the signature and length words. The null arguments mean
  // that an RGB colour in the spec is not handed back to the caller.
  CopyFontAttributes(header + 4, nullptr, nullptr, &parsed.font[0], &parsed.given[0]);
  (void)ctx;
}

}  // namespace

void ApplyLayerSize(NotesLengthValue* value, const char* text, int builder) {
  if (value == nullptr || text == nullptr) return;
  // Flags are added and not cleared here, so a value flagged by one source still has units 0 after
  // a later source gives it a number.
  if (Contains(text, "auto")) value->flags |= kLengthAuto;
  if (Contains(text, "inherit")) value->flags |= kLengthInherit;
  if (!builder && (strcasecmp(text, "auto") == 0 || strcasecmp(text, "inherit") == 0)) return;
  value->length = LeadingDecimal(text);
  if (!builder) value->units = kLengthUnitPixels;
  // This must come before the unit search: "inherit" contains "in" and would otherwise be taken
  // for inches.
  if (value->flags != 0) {
    value->units = 0;
    return;
  }
  struct Unit {
    const char* name;
    BYTE units;
    double scale;
  };
  // The order decides when several names match. "2inch" contains both "in" and "ch"; "in" comes
  // first, so the result is 2 * 1440 = 2880 twips.
  static constexpr Unit kUnits[] = {
      {"px", kLengthUnitPixels, 1},   {"%", kLengthUnitPercent, 1},
      {"in", kLengthUnitTwips, kTwipsPerInchValue}, {"ch", kLengthUnitChars, 1},
      {"em", kLengthUnitEm, 1},       {"ex", kLengthUnitEx, 1},
  };
  for (const Unit& u : kUnits) {
    if (Contains(text, u.name)) {
      value->units = u.units;
      value->length *= u.scale;
      return;
    }
  }
}

STATUS BuildLayer(short z_index, RTActionContext* ctx, const char* options,
                  const char* position) {
  if (ctx == nullptr || ctx->session == nullptr || ctx->session->globals == nullptr)
    return kStatusBadArgument;
  VexilRTItem* item = ActionItem(ctx);
  if (item == nullptr || item->state == nullptr) return kStatusBadArgument;
  LSXLsiSession* session = ctx->session;
  const DWORD formula_length = session->messageWord;
  // The formula's record is 14 bytes plus the formula, so 20 formula bytes need 34. The test
  // stands before the first record so that a rejected call leaves the item's records untouched.
  if (kPabHideFixed + formula_length > kMaxConvertLength) return kStatusBadArgument;
  if (options == nullptr) options = "";
  RTEmitState* emit = &ctx->emit;
  char work[kOptionValueBufferSize];

  // 1. The layer.
  EmitBeginRecord(SIG_CD_LAYER, kLayerVersion, emit);
  LayerRecord layer;
  layer.length = sizeof layer;
  EmitRecord(&layer, SIG_CD_LAYER, sizeof layer, emit);

  // 2. Its HTML attributes.
  if (FindKeyword(options, "LayerHTML") != nullptr) {
    BYTE* record = reinterpret_cast<BYTE*>(session->globals->oneSegBuffer);
    std::memset(record, 0, kHtmlAttributeFixed);
    const WORD sig = SIG_CD_IDNAME;
    const WORD fixed = kHtmlAttributeFixed;
    std::memcpy(record, &sig, 2);
    std::memcpy(record + 2, &fixed, 2);
    if (ParseHtmlAttributeOptions(session, record, kOneSegBufferSize, nullptr, "Layer", options,
                                  nullptr)) {
      // The length is read back from the record because the parser works on it in place, starting
      // from the fixed size written above. If the parser returns false, no attribute record is
      // emitted.
      WORD length;
      std::memcpy(&length, record + 2, sizeof length);
      EmitRecord(record, SIG_CD_IDNAME, length, emit);
    }
  }

  // 3. Position.
  const PositionFields fields = SplitPosition(position);
  PositioningRecord positioning;
  positioning.length = sizeof positioning;
  positioning.scheme = ReadScheme(options, work);
  positioning.zIndex = z_index;
  // The text gives top before left. The options are applied afterwards, so "top=" overrides the
  // first field and "left=" the second.
  if (fields.present >= 1) ApplyLayerSize(&positioning.top, fields.text[0], 1);
  if (fields.present >= 2) ApplyLayerSize(&positioning.left, fields.text[1], 1);
  ApplyOptionSize(&positioning.top, options, "top=", work);
  ApplyOptionSize(&positioning.left, options, "left=", work);
  ApplyOptionSize(&positioning.bottom, options, "bottom=", work);
  ApplyOptionSize(&positioning.right, options, "right=", work);
  if (GetOptionValue(options, "BrowserLeftOffset=", work))
    positioning.browserLeftOffset = LeadingDecimal(work);
  if (GetOptionValue(options, "BrowserRightOffset=", work))
    positioning.browserRightOffset = LeadingDecimal(work);
  EmitRecord(&positioning, SIG_CD_POSITIONING, sizeof positioning, emit);

  // 4. Size.
  BoxSizeRecord box;
  box.length = sizeof box;
  // The default goes in first, so a layer without any size still gets a box of 100 by 100 pixels.
  ApplyLayerSize(&box.width, kDefaultBoxSize, 1);
  ApplyLayerSize(&box.height, kDefaultBoxSize, 1);
  // Width and height are taken from the text as a pair: with "0;0;50px" there are three fields, so
  // both keep the default until an option sets them.
  if (fields.present >= 4) {
    ApplyLayerSize(&box.width, fields.text[2], 1);
    ApplyLayerSize(&box.height, fields.text[3], 1);
  }
  ApplyOptionSize(&box.width, options, "width=", work);
  ApplyOptionSize(&box.height, options, "height=", work);
  EmitRecord(&box, SIG_CD_BOXSIZE, sizeof box, emit);

  // 5. Background.
  EmitBackground(ctx, options, work);

  // 6. The layer's paragraph, with the hide formula held for it.
  if (ctx->maxParagraphId == 0) UpdateMaxParagraphId(ctx);
  CDPABDEFEXT definition = DefaultDefinition(ctx);
  ApplyPabChanges(&definition, &ctx->paragraphChange, 0, ctx->marginKind, 0);
  // The id stops at 0xFFFF instead of wrapping round to 0, since the records hold it in 16 bits.
  if (ctx->maxParagraphId < 0xFFFF) ++ctx->maxParagraphId;
  // The id and the hide flag are set after the paragraph changes, so those cannot replace them.
  // The definition, the hide record and the reference must all carry this same id.
  definition.id = ctx->maxParagraphId;
  if (formula_length != 0) definition.flags |= kPabHideByFormula;
  EmitRecord(ctx->paragraphRecord, SIG_CD_PARAGRAPH, sizeof ctx->paragraphRecord, emit);
  EmitRecord(&definition, SIG_CD_PABDEFINITION, definition.length, emit);
  if (formula_length != 0) {
    const DWORD length = kPabHideFixed + formula_length;
    BYTE* record = reinterpret_cast<BYTE*>(session->globals->oneSegBuffer);
    std::memset(record, 0, kPabHideFixed);
    const WORD sig = SIG_CD_PABHIDE;
    const WORD record_length = static_cast<WORD>(length);
    std::memcpy(record, &sig, 2);
    std::memcpy(record + 2, &record_length, 2);
    std::memcpy(record + 4, &definition.id, 2);
    std::memcpy(record + kPabHideFixed, session->messageBuffer, formula_length);
    EmitRecord(record, SIG_CD_PABHIDE, length, emit);
  }
  BYTE reference[4] = {static_cast<BYTE>(SIG_CD_PABREFERENCE), 4};
  std::memcpy(reference + 2, &definition.id, 2);
  const STATUS referenced = EmitRecord(reference, SIG_CD_PABREFERENCE, sizeof reference, emit);
  // The item is marked as modified before the status is tested, because records have already been
  // emitted even when the reference fails.
  item->modified = 1;
  if (referenced != NOERROR) return referenced;

  // 7. The text's font: TextFont= sets the item's default text font; under
  // PermanentPen the layer's own text takes the pen's font.
  BYTE* default_header = item->state->defaultTextHeader;
  if (GetOptionValue(options, "TextFont=", work) && work[0] != '\0')
    ApplyFontSpec(ctx, item, work, default_header);
  BYTE header[8];
  std::memcpy(header, default_header, sizeof header);
  // The option is looked up again without testing its value: a TextFont= that is present but empty
  // leaves the default font alone, yet still keeps the pen's font out.
  if (!GetOptionValue(options, "TextFont=", work) && item->permanentPen &&
      item->permanentPenFont != nullptr && item->permanentPenFont[0] != '\0') {
    ApplyFontSpec(ctx, item, item->permanentPenFont, header);
  }

  // 8. The text.
  if (GetOptionValue(options, "Text=", work)) {
    EmitTextRecord(work, static_cast<DWORD>(std::strlen(work)), header, emit);
  } else {
    // A layer without Text= still gets an empty text record, which carries its font.
    EmitTextRecord("", 0, header, emit);
  }

  // 9. END.
  return EmitEndRecord(SIG_CD_LAYER, kLayerVersion, emit);
}

}  // namespace qv
