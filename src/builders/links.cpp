// Links: see links.h.
#include "builders/links.h"

#include <strings.h>

#include <cstdio>
#include <cstring>
#include <new>

#include "LSXLsiSession.h"
#include "VexilRTChunk.h"
#include "VexilRTItem.h"
#include "builders/fontmask.h"
#include "core/errhook.h"
#include "core/globals.h"
#include "core/optstring.h"
#include "core/status_codes.h"
#include "core/tracked.h"
#include "options/fontspec.h"
#include "options/lengths.h"
#include "platform/nsf.h"
#include "platform/status.h"
#include "records/actioncontext.h"
#include "records/emitter.h"
#include "records/layouts.h"
#include "records/rtitemstate.h"
#include "records/rtnotes.h"
#include "records/signatures.h"

namespace qv {
namespace {

// Hotspot begin (host form): header, type u16, two pad bytes, flags u32,
// data length u16, two pad bytes, then the data.
constexpr DWORD kHotspotFixed = 16;
constexpr WORD kHotspotEmptyType = 32;
constexpr DWORD kHotspotEmptyFlags = 0x8;
constexpr WORD kHotspotLinkType = 11;
constexpr DWORD kHotspotUrlFlags = 0x1008;
constexpr DWORD kHotspotNotesLinkFlags = 0x8;
constexpr DWORD kUrlHotspotTrailer = 3;  // the URL is followed by three zero bytes

// Resource (host form): header, flags u32, type u16, class u16, length-1 u16,
// server-hint length u16, file-hint length u16, 8 reserved bytes, two pad
// bytes; then the hints, the type's data and the length-1 bytes.
constexpr DWORD kResourceFixed = 28;
constexpr WORD kResourceUrl = 1;
constexpr WORD kResourceNoteLink = 2;
constexpr WORD kResourceNoteLinkClass = 1;
constexpr DWORD kResourceNoteLinkFlags = 2;

// In the composed link the replica id takes bytes 0 to 7, the view UNID 8 to 23 and the note UNID
// 24 to 39. WriteLink and BuildHypertextLink both fill it in that order.
constexpr DWORD kLinkSize = 40;  // replica id 8, view UNID 16, note UNID 16
static_assert(kLinkRecordFixed == 4 + kLinkSize + 2, "header, link, two terminators");

constexpr char kLinkFontDefault[] = "BLUE +UNDERLINE";
constexpr char kNoServerHint[] = "*NONE*";
// The terminator is left out, giving 6, so the comparison in WriteLink does not require the hint
// to end there.
constexpr std::size_t kNoServerHintLength = sizeof kNoServerHint - 1;

constexpr std::size_t kReplicaIdDigits = 16;
constexpr std::size_t kUnidDigits = 32;

// The copy through memcpy works at any offset, aligned or not, and stores the value in host byte
// order.
void Put16(BYTE* r, DWORD at, WORD v) { std::memcpy(r + at, &v, sizeof v); }
void Put32(BYTE* r, DWORD at, DWORD v) { std::memcpy(r + at, &v, sizeof v); }

// The length of a caller's text: 0 means to the terminator, a longer length
// ends at the terminator.
DWORD TextLength(const char* text, DWORD length) {
  if (text == nullptr) return 0;
  if (length == 0) return static_cast<DWORD>(std::strlen(text));
  // "abc" with a length of 10 counts 3 bytes, with a length of 2 it counts 2, so the text is not
  // read past its terminator.
  return static_cast<DWORD>(strnlen(text, length));
}

// The emitter's item takes precedence over the chunk's, and null means that the action has no item
// to write to.
VexilRTItem* ActionItem(RTActionContext* ctx) {
  if (ctx->emit.item != nullptr) return ctx->emit.item;
  return ctx->chunk != nullptr ? ctx->chunk->item : nullptr;
}

// The builders test this first, because what follows reads the session's globals and the item
// without further checks.
bool Usable(RTActionContext* ctx) {
  return ctx != nullptr && ctx->session != nullptr && ctx->session->globals != nullptr &&
         ActionItem(ctx) != nullptr;
}

// One group of at most eight hexadecimal digits, ending at the first
// character that is not one.
DWORD HexGroup(const char* text) {
  // Digits are shifted in from the right without padding: "1A2G" stops at G and gives 0x1A2. The
  // terminator is not a digit either, so a short text ends the loop, and an empty one gives 0.
  DWORD value = 0;
  for (int i = 0; i < 8; ++i) {
    const char c = text[i];
    int digit;
    if (c >= '0' && c <= '9') digit = c - '0';
    else if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
    else break;
    value = (value << 4) | static_cast<DWORD>(digit);
  }
  return value;
}

// Reads the high and low word of an 8-byte identity from 16 digits; a group
// cut short by the end of the text reads as far as it goes.
void ParseIdentity(const char* text, BYTE out[8]) {
  const DWORD high = HexGroup(text);
  // The second group is read only if eight characters come before it, as text + 8 would otherwise
  // lie beyond the terminator.
  const DWORD low = strnlen(text, 8) == 8 ? HexGroup(text + 8) : 0;
  // The low word is stored first although its digits come last: "0123456789ABCDEF" puts 0x89ABCDEF
  // at offset 0 and 0x01234567 at offset 4.
  Put32(out, 0, low);
  Put32(out, 4, high);
}

// The text header of a link text: the item's default header (or face 1,
// 10 points) with the font string applied. Its RGB colour goes to the
// session's colour slot and comes back in *rgb (0: none).
void LinkTextHeader(RTActionContext* ctx, VexilRTItem* item, const char* spec,
                    bool from_default, BYTE header[8], DWORD* rgb) {
  SessionGlobals* g = ctx->session->globals;
  if (from_default && item->state != nullptr) {
    std::memcpy(header, item->state->defaultTextHeader, 8);
  } else {
    std::memset(header, 0, 8);
    Put16(header, 0, SIG_CD_TEXT);
    Put16(header, 2, 8);
    // The font id fills bytes 4 to 7 of the header, with the face in its first byte and the point
    // size in its last. The two bytes between them stay 0.
    header[4] = kDefaultFontFace;
    header[7] = kDefaultFontPointSize;
  }
  *rgb = 0;
  // The reset keeps attributes of an earlier font string out of this one. The parsed spec stays in
  // the context afterwards, and BuildHypertextLink uses whatever it finds there.
  ctx->fontSpec = RTFontSpec();
  // A font string that does not parse leaves the base header as it is and *rgb at 0, so the link
  // text is still written.
  if (ParseFontSpec(spec, nullptr, item, &ctx->fontSpec) != NOERROR) return;
  // The session's present highlight is the starting value. It is written back together with the
  // colour, and only when a colour was given.
  WORD highlight = g->fontColorHighlight;
  CopyFontAttributes(header + 4, rgb, &highlight, &ctx->fontSpec.font[0],
                     &ctx->fontSpec.given[0]);
  // Zero stands for no colour, so an RGB value of 0 is not recorded in the session and leads to no
  // colour record.
  if (*rgb != 0) {
    g->fontColorRgb = *rgb;
    g->fontColorHighlight = highlight;
  }
}

// An empty property counts the same as a missing one, so clearing a font property brings back the
// default link font.
const char* FontOr(const char* property) {
  return property != nullptr && property[0] != '\0' ? property : kLinkFontDefault;
}

// A zero-filled tracked block for composing one record; freed on scope end.
struct Composer {
  // The constructor may leave data null, so each user tests it before writing. The builders depend
  // on the zero fill for pad bytes and terminators that they do not write themselves.
  LSXLsiSession* session;
  BYTE* data = nullptr;
  Composer(LSXLsiSession* s, DWORD size)
      : session(s), data(static_cast<BYTE*>(QV_ALLOC(s, size, 1))) {}
  ~Composer() {
    if (data != nullptr) QV_FREE(session, data);
  }
  // A copy would free the same block twice.
  Composer(const Composer&) = delete;
  Composer& operator=(const Composer&) = delete;
};

// This hotspot carries no data, so its data length stays 0 and the record ends with the fixed
// part. In the link builders it comes directly after the opening BEGIN.
STATUS EmitEmptyHotspot(RTEmitState* emit) {
  BYTE hotspot[kHotspotFixed] = {};
  Put16(hotspot, 0, SIG_CD_V5HOTSPOTBEGIN);
  Put16(hotspot, 2, kHotspotFixed);
  Put16(hotspot, layout::CDHOTSPOTBEGIN::kTypeAt, kHotspotEmptyType);
  Put32(hotspot, layout::CDHOTSPOTBEGIN::kFlagsAt, kHotspotEmptyFlags);
  return EmitRecord(hotspot, SIG_CD_V5HOTSPOTBEGIN, kHotspotFixed, emit);
}

// The hotspot begin (0xFFAD, type 11) carrying data of data_length bytes
// followed by trailer zero bytes; its data length counts the data and one
// zero byte.
STATUS EmitLinkHotspot(RTActionContext* ctx, DWORD flags, const char* data, DWORD data_length,
                       DWORD trailer) {
  // The record length is stored in 16 bits below, so callers must have bounded data_length
  // beforehand, as WriteUrlLink does against kMaxConvertLength.
  const DWORD length = kHotspotFixed + data_length + trailer;
  Composer block(ctx->session, length);
  if (block.data == nullptr) return kStatusOutOfMemory;
  Put16(block.data, 0, SIG_CD_V4HOTSPOTBEGIN);
  Put16(block.data, 2, static_cast<WORD>(length));
  Put16(block.data, layout::CDHOTSPOTBEGIN::kTypeAt, kHotspotLinkType);
  Put32(block.data, layout::CDHOTSPOTBEGIN::kFlagsAt, flags);
  // A URL of 20 bytes with a trailer of 3 makes a record of 16 + 20 + 3 = 39 bytes whose data
  // length is 21. The two remaining zero bytes count in the record length alone.
  Put16(block.data, layout::CDHOTSPOTBEGIN::kDataLengthAt, static_cast<WORD>(data_length + 1));
  std::memcpy(block.data + kHotspotFixed, data, data_length);
  return EmitRecord(block.data, SIG_CD_V4HOTSPOTBEGIN, length, &ctx->emit);
}

// Popups and hypertext links.
constexpr WORD kPopupType = 1;
constexpr WORD kMouseoverPopupType = 22;
constexpr DWORD kPopupFlags = 0x4;
constexpr DWORD kPopupHighlightFlags = 0x100008;
constexpr DWORD kPopupNoStyleFlags = 0x8;
constexpr char kPopupFontDefault[] = "+Highlight";
constexpr DWORD kMessageTextLimit = 4000;  // of a text quoted in a message

// Hands "Adding ... to <text>..." to the host's message routine; the text is
// quoted up to its first 4,000 bytes.
void AnnounceAdding(const char* what, const char* text, DWORD length) {
  char message[kLinkRecordArea];
  // The precision argument of %.*s is an int, so the length is limited before the conversion. The
  // text may therefore be longer than the message buffer.
  const int shown = static_cast<int>(length < kMessageTextLimit ? length : kMessageTextLimit);
  std::snprintf(message, sizeof message, "Adding %s to %.*s...", what, shown, text);
  RaiseErrorText(message);
}

// The popup hotspot (0xFFA9): header, type, flags, the data length and the
// data (the popup text and its terminator).
STATUS EmitPopupHotspot(RTActionContext* ctx, WORD type, DWORD flags, const char* text,
                        DWORD text_length) {
  // The extra byte is the terminator, supplied by the block's zero fill. A popup text of 4 bytes
  // has a data length of 5.
  const DWORD length = layout::CDHOTSPOTBEGIN::kSize + text_length + 1;
  Composer block(ctx->session, length);
  if (block.data == nullptr) return kStatusOutOfMemory;
  Put16(block.data, layout::WSIG::kSignatureAt, SIG_CD_HOTSPOTBEGIN);
  Put16(block.data, layout::WSIG::kLengthAt, static_cast<WORD>(length));
  Put16(block.data, layout::CDHOTSPOTBEGIN::kTypeAt, type);
  Put32(block.data, layout::CDHOTSPOTBEGIN::kFlagsAt, flags);
  Put16(block.data, layout::CDHOTSPOTBEGIN::kDataLengthAt, static_cast<WORD>(text_length + 1));
  std::memcpy(block.data + layout::CDHOTSPOTBEGIN::kSize, text, text_length);
  return EmitRecord(block.data, SIG_CD_HOTSPOTBEGIN, length, &ctx->emit);
}

// The HTML attributes of a hypertext link: six parts in the record's order
// (id, class, style, title, other, name), each a slice of a caller's text
// or of a value read into its own buffer.
struct LinkAttributes {
  char values[kHtmlAttributeParts][kOptionValueBufferSize] = {};
  // These pointers may lead into this object's own values or wikiClass, so a copied LinkAttributes
  // would still point into the first one. They may also lead to the caller's texts, which must
  // live until the record is emitted.
  const char* text[kHtmlAttributeParts] = {};
  DWORD length[kHtmlAttributeParts] = {};
  // There is room for the prefix and a second text of about one option value; snprintf cuts
  // anything longer.
  char wikiClass[kOptionValueBufferSize + sizeof "WikiLink"] = {};
  DWORD recordLength = 0;
};

void ReadLinkAttributes(const char* options, const char* display, DWORD display_length,
                        const char* second, DWORD second_length, LinkAttributes* a) {
  // The order of the keys must agree with kClass and kTitle below and with the offset table in
  // EmitLinkAttributes, since one index serves all of them.
  static constexpr const char* kKeys[kHtmlAttributeParts] = {"ID=",    "Class=", "Style=",
                                                             "Title=", "Other=", "Name="};
  constexpr int kClass = 1;
  constexpr int kTitle = 3;
  a->recordLength = layout::CDIDNAME::kSize;
  for (int i = 0; i < kHtmlAttributeParts; ++i) {
    // The result is not needed: the buffers start zeroed, so an absent key gives an empty part of
    // length 0.
    GetOptionValue(options, kKeys[i], a->values[i]);
    a->text[i] = a->values[i];
    a->length[i] = static_cast<DWORD>(std::strlen(a->values[i]));
    // The wiki class names the link's second text; "$1" and "$2" as a title
    // stand for the display text and the second text (exact case).
    if (i == kClass && std::strcmp(a->values[i], "WikiLink$3") == 0) {
      // With the second text "Home" the class becomes "WikiLinkHome", 12 bytes. The precision
      // keeps the read within second_length.
      const int n = std::snprintf(a->wikiClass, sizeof a->wikiClass, "WikiLink%.*s",
                                  static_cast<int>(second_length), second);
      a->text[i] = a->wikiClass;
      // The length is measured in the buffer because snprintf returns the length the full text
      // would have had, which is too large after a cut.
      a->length[i] = static_cast<DWORD>(n > 0 ? std::strlen(a->wikiClass) : 0);
    } else if (i == kTitle && std::strcmp(a->values[i], "$1") == 0) {
      // The title borrows the whole display text, so it is not limited by the size of an option
      // value.
      a->text[i] = display;
      a->length[i] = display_length;
    } else if (i == kTitle && std::strcmp(a->values[i], "$2") == 0) {
      a->text[i] = second;
      a->length[i] = second_length;
    }
    // The sum covers the fixed part and all six slices. BuildHypertextLink compares it with the
    // composing area before it emits anything.
    a->recordLength += a->length[i];
  }
}

STATUS EmitLinkAttributes(RTActionContext* ctx, const LinkAttributes& a) {
  // This area is shared with the link record, so that record must have been emitted before the
  // attributes are composed. The caller has already checked that recordLength fits.
  BYTE* record = ctx->composedRecord;
  std::memset(record, 0, layout::CDIDNAME::kSize);
  Put16(record, layout::WSIG::kSignatureAt, SIG_CD_IDNAME);
  Put16(record, layout::WSIG::kLengthAt, static_cast<WORD>(a.recordLength));
  static constexpr DWORD kLengthAt[kHtmlAttributeParts] = {
      layout::CDIDNAME::kLengthAt,    layout::CDIDNAME::kwClassLenAt,
      layout::CDIDNAME::kwStyleLenAt, layout::CDIDNAME::kwTitleLenAt,
      layout::CDIDNAME::kwExtraLenAt, layout::CDIDNAME::kwNameLenAt};
  BYTE* p = record + layout::CDIDNAME::kSize;
  // The slices follow one another without terminators, so a reader can separate them only by the
  // six lengths. Both must therefore be written in the same order.
  for (int i = 0; i < kHtmlAttributeParts; ++i) {
    Put16(record, kLengthAt[i], static_cast<WORD>(a.length[i]));
    if (a.length[i] != 0) std::memcpy(p, a.text[i], a.length[i]);
    p += a.length[i];
  }
  return EmitRecord(record, SIG_CD_IDNAME, a.recordLength, &ctx->emit);
}

// The link's texts, measured and bounded.
struct NotesLinkTexts {
  // The texts are borrowed from the link settings or from constants and are not owned here.
  const char* comment;
  DWORD commentLength;
  const char* hint;
  DWORD hintLength;
  const char* anchor;
  DWORD anchorLength;
  // Parts of the link that are not given or do not parse stay zero: a link to a whole database has
  // neither view nor note.
  BYTE link[kLinkSize] = {};
  DWORD recordLength = 0;
};

// The operation's lengths of comment, server hint and anchor (its second to
// fourth numbers): 0 is replaced by the measured length and kept.
DWORD HeldLength(RTActionContext* ctx, int slot, const char* text) {
  // A number already in the slot limits the text: 4 with the comment "Budget" keeps "Budg". With 0
  // the measured 6 is stored, and a later call that finds it there takes it as the limit.
  const DWORD length = TextLength(text, ctx->numbers[slot]);
  ctx->numbers[slot] = length;
  return length;
}

STATUS EmitText(RTActionContext* ctx, const char* text, DWORD length, const BYTE header[8]) {
  return EmitTextRecord(text, length, header, &ctx->emit);
}

// Writes BEGIN, the empty hotspot, the URL resource, the link hotspot and, unless no_text is set,
// the text. It leaves the hotspot open, so on success the caller must either close it or go on
// filling it.
STATUS WriteUrlLink(const char* text, DWORD text_length, const char* url, DWORD url_length,
                    RTActionContext* ctx, int no_text) {
  if (!Usable(ctx) || url == nullptr) return kStatusBadArgument;
  LSXLsiSession* session = ctx->session;
  VexilRTItem* item = ActionItem(ctx);
  url_length = TextLength(url, url_length);
  text_length = no_text ? 0 : TextLength(text, text_length);
  if (text_length > kLinkTextLimit) return kStatusBadArgument;
  // The URL is written twice: a URL of n bytes needs 28 + n in the resource and 16 + n + 3 in the
  // hotspot. Both are tested before BEGIN so that no half-written link is left.
  if (kResourceFixed + url_length > kMaxConvertLength ||
      kHotspotFixed + url_length + kUrlHotspotTrailer > kMaxConvertLength) {
    return kStatusBadArgument;
  }

  EmitBeginRecord(SIG_CD_V4HOTSPOTBEGIN, 0, &ctx->emit);
  EmitEmptyHotspot(&ctx->emit);
  {
    // The inner scope frees this block before EmitLinkHotspot allocates its own.
    const DWORD length = kResourceFixed + url_length;
    Composer block(session, length);
    if (block.data == nullptr) return kStatusOutOfMemory;
    // The URL goes in as the name part, without hints or type data. The capacity is exactly the
    // sum of the parts, and the bound tested above keeps it small enough to compose.
    ComposeResourceRecord(block.data, length, SIG_CD_RESOURCE, 0, kResourceUrl, 0, nullptr, 0,
                          nullptr, 0, nullptr, 0, url, url_length);
    EmitRecord(block.data, SIG_CD_RESOURCE, length, &ctx->emit);
  }
  STATUS status = EmitLinkHotspot(ctx, kHotspotUrlFlags, url, url_length, kUrlHotspotTrailer);
  if (status != NOERROR) return status;
  if (!no_text) {
    BYTE header[8];
    DWORD rgb = 0;
    LinkTextHeader(ctx, item, FontOr(item->urlFont), true, header, &rgb);
    // The text header cannot hold an RGB colour, so the colour follows the text as its own record,
    // and a TEXT bracket ties the two together. Without a colour, the bare text record is enough.
    if (rgb != 0) {
      EmitBeginRecord(SIG_CD_TEXT, 0, &ctx->emit);
      status = EmitText(ctx, text, text_length, header);
      if (status != NOERROR) return status;
      EmitColorRecord(static_cast<BYTE>(SIG_CD_COLOR), rgb, session->globals->fontColorHighlight,
                      &ctx->emit);
      EmitEndRecord(SIG_CD_TEXT, 0, &ctx->emit);
    } else {
      status = EmitText(ctx, text, text_length, header);
      if (status != NOERROR) return status;
    }
  }
  return NOERROR;
}

// BeginLink and BuildLink: begin is set for the opening alone.
STATUS WriteLink(const char* text, DWORD text_length, RTActionContext* ctx, int no_text,
                 bool begin) {
  // Where the link leads comes from ctx->link and not from the arguments, so the settings must be
  // filled in before the call.
  if (!Usable(ctx) || ctx->link == nullptr) return kStatusBadArgument;
  RTLinkSettings* settings = ctx->link;
  const char* target = settings->target;
  if (target == nullptr || target[0] == '\0') return kStatusBadArgument;
  // A URL link: the chunk said so (its target holds ':'), or a text is
  // given and the target looks like an address (a "#name" is a place in
  // the same page).
  const bool text_given = text != nullptr && text[0] != '\0';
  // "page.html" with a link text holds a dot and becomes a URL link. A replica id of 16
  // hexadecimal digits holds none of these characters and goes on to the Notes link below.
  if (settings->kind == 4 ||
      (text_given && (std::strpbrk(target, ":/.") != nullptr || target[0] == '#'))) {
    // The decision is stored in the settings, so a later call with the same settings takes the URL
    // path even without a text.
    settings->kind = 4;
    if (begin) return WriteUrlLink(text, text_length, target, 0, ctx, no_text);
    const STATUS status = WriteUrlLink(text, text_length, target, 0, ctx, 0);
    if (status != NOERROR) return status;
    return EmitHotspotEnd(&ctx->emit, SIG_CD_V4HOTSPOTEND);
  }
  // Past this point the target has to be a replica id, and one of another length fails before
  // anything is emitted.
  if (std::strlen(target) != kReplicaIdDigits) return kStatusGenericFailure;

  LSXLsiSession* session = ctx->session;
  VexilRTItem* item = ActionItem(ctx);
  NotesLinkTexts t;
  ParseIdentity(target, t.link);
  const char* view = settings->view;
  bool view_given = view != nullptr && view[0] != '\0';
  bool note_parsed = false;
  if (view_given && std::strlen(view) == kUnidDigits) ParseUnidText(view, t.link + 8);
  // A note is read only when a view is given too. Without one, the note's 16 bytes stay zero and
  // the anchor below is dropped.
  if (view_given && settings->note != nullptr && std::strlen(settings->note) == kUnidDigits) {
    ParseUnidText(settings->note, t.link + 24);
    note_parsed = true;
  }
  if (settings->comment != nullptr && settings->comment[0] != '\0') {
    t.comment = settings->comment;
    t.commentLength = HeldLength(ctx, 0, t.comment);
  } else {
    // The default comment does not pass through HeldLength, so the operation's number for the
    // comment stays unchanged.
    t.comment = kDefaultLinkComment;
    t.commentLength = sizeof kDefaultLinkComment - 1;
  }
  t.hint = settings->serverHint != nullptr ? settings->serverHint : "";
  t.hintLength = HeldLength(ctx, 1, t.hint);
  // The marker is compared without regard to case and only at the start of the hint. It leads to
  // an empty hint in the records, while the number held for the hint keeps the measured length.
  if (t.hintLength >= kNoServerHintLength &&
      strncasecmp(t.hint, kNoServerHint, kNoServerHintLength) == 0) {
    t.hint = "";
    t.hintLength = 0;
  }
  t.anchor = "";
  t.anchorLength = 0;
  // An anchor is a place within a note, so it is used only when a note UNID was read.
  if (note_parsed && settings->anchor != nullptr) {
    t.anchor = settings->anchor;
    t.anchorLength = HeldLength(ctx, 2, t.anchor);
  }
  // Size bounds, before anything is emitted: the link record in its
  // composing area, the text in a scratch text.
  t.recordLength = kLinkRecordFixed + t.commentLength + t.hintLength + t.anchorLength +
                   (t.anchorLength != 0 ? 1 : 0);
  // A comment of 10 bytes, no hint and an anchor of 5 need 46 + 10 + 0 + 5 + 1 = 62 bytes. The
  // last one is the anchor's terminator, which is counted only if there is an anchor.
  if (t.recordLength > kLinkRecordArea) return kStatusBadArgument;
  const WORD kind = settings->kind;
  // Kind 3 has a hotspot around the link, with text unless no_text is set. For other kinds a
  // hotspot is opened only by a begin without text, whose content the caller adds. Otherwise just
  // the link record is written.
  const bool wrapped = kind == 3 || (begin && no_text);
  const bool with_text = kind == 3 && !no_text;
  text_length = with_text ? TextLength(text, text_length) : 0;
  if (text_length > kLinkTextLimit) return kStatusBadArgument;

  STATUS status = NOERROR;
  if (wrapped) {
    EmitBeginRecord(SIG_CD_V4HOTSPOTBEGIN, 0, &ctx->emit);
    EmitEmptyHotspot(&ctx->emit);
    const DWORD length = kResourceFixed + t.hintLength + t.commentLength + kLinkSize +
                         t.anchorLength;
    Composer block(session, length);
    if (block.data == nullptr) return kStatusOutOfMemory;
    // The comment travels in the file-hint place, the 40-byte link as the type data and the anchor
    // as the name. For the lengths 10, 0 and 5 the record takes 28 + 0 + 10 + 40 + 5 = 83 bytes.
    ComposeResourceRecord(block.data, length, SIG_CD_RESOURCE, kResourceNoteLinkFlags,
                          kResourceNoteLink, kResourceNoteLinkClass, t.hint, t.hintLength,
                          t.comment, t.commentLength, t.link, kLinkSize, t.anchor,
                          t.anchorLength);
    EmitRecord(block.data, SIG_CD_RESOURCE, length, &ctx->emit);
    status = EmitLinkHotspot(ctx, kHotspotNotesLinkFlags, t.comment, t.commentLength, 1);
    if (status != NOERROR) return status;
  }

  BYTE* record = ctx->composedRecord;
  // Clearing the area supplies the terminators of all three texts; the steps of length + 1 below
  // just pass over them. Without it, bytes of an earlier record would show through.
  std::memset(record, 0, kComposedRecordSize);
  Put16(record, 0, SIG_CD_LINKEXPORT2);
  Put16(record, 2, static_cast<WORD>(t.recordLength));
  std::memcpy(record + 4, t.link, kLinkSize);
  BYTE* p = record + 4 + kLinkSize;
  std::memcpy(p, t.comment, t.commentLength);
  p += t.commentLength + 1;
  std::memcpy(p, t.hint, t.hintLength);
  p += t.hintLength + 1;
  std::memcpy(p, t.anchor, t.anchorLength);
  // The link record has its own BEGIN and END, nested inside the hotspot when there is one.
  EmitBeginRecord(SIG_CD_LINKEXPORT2, 0, &ctx->emit);
  status = EmitRecord(record, SIG_CD_LINKEXPORT2, t.recordLength, &ctx->emit);
  if (status != NOERROR) return status;
  EmitEndRecord(SIG_CD_LINKEXPORT2, 0, &ctx->emit);

  if (with_text) {
    BYTE header[8];
    DWORD rgb = 0;
    LinkTextHeader(ctx, item, FontOr(item->hyperlinkFont), item->state != nullptr, header,
                   &rgb);
    status = EmitText(ctx, text, text_length, header);
    if (status != NOERROR) return status;
  }
  // Only an opened hotspot is closed: a link without one stays a bare link
  // record.
  if (!begin && wrapped) return EmitHotspotEnd(&ctx->emit, SIG_CD_V4HOTSPOTEND);
  return NOERROR;
}

}  // namespace

// Lays the parts one after another behind the 28-byte fixed part: server hint, file hint, type
// data, name. It returns the total length, or 0 without touching out when the record does not fit.
DWORD ComposeResourceRecord(BYTE* out, DWORD capacity, WORD signature, DWORD flags, WORD type,
                            WORD resource_class, const char* server, DWORD server_length,
                            const char* file, DWORD file_length, const BYTE* type_data,
                            DWORD type_data_length, const char* name, DWORD name_length) {
  // The sum is formed in size_t, so on a 64-bit target the four DWORD lengths cannot wrap round
  // and pass the test below.
  const std::size_t length = std::size_t{kResourceFixed} + server_length + file_length +
                             type_data_length + name_length;
  // 0xFFFF is the largest length that the record's 16-bit field can hold, whatever the capacity.
  if (length > capacity || length > 0xFFFF || name_length > 0xFFFF) return 0;
  // Only the fixed part is cleared, which also zeroes the reserved and pad bytes from offset 18 to
  // 27. The rest is covered exactly by the parts that follow.
  std::memset(out, 0, kResourceFixed);
  Put16(out, 0, signature);
  Put16(out, 2, static_cast<WORD>(length));
  Put32(out, 4, flags);
  Put16(out, 8, type);
  Put16(out, 10, resource_class);
  Put16(out, 12, static_cast<WORD>(name_length));
  Put16(out, 14, static_cast<WORD>(server_length));
  Put16(out, 16, static_cast<WORD>(file_length));
  BYTE* p = out + kResourceFixed;
  const auto put = [&p](const void* data, DWORD n) {
    // An absent part is passed as null with length 0, and memcpy must not be given a null pointer
    // even for no bytes.
    if (n != 0) std::memcpy(p, data, n);
    p += n;
  };
  put(server, server_length);
  put(file, file_length);
  put(type_data, type_data_length);
  put(name, name_length);
  return static_cast<DWORD>(length);
}

void ParseReplicaIdText(const char* text, BYTE out[8]) { ParseIdentity(text, out); }

// Each half of 16 digits is stored like a replica id, with its low word first.
void ParseUnidText(const char* text, BYTE out[16]) {
  ParseIdentity(text, out);
  // A text of fewer than 16 characters has no second half to read, so that half is zeroed instead
  // of reading past the terminator.
  if (strnlen(text, 16) == 16) ParseIdentity(text + 16, out + 8);
  else std::memset(out + 8, 0, 8);
}

// The hotspot stays open on success, so that the caller can add content before closing it.
STATUS BeginURLLink(const char* text, DWORD text_length, const char* url, DWORD url_length,
                    RTActionContext* ctx, int no_text) {
  return WriteUrlLink(text, text_length, url, url_length, ctx, no_text);
}

STATUS BuildURLLink(const char* text, DWORD text_length, const char* url, DWORD url_length,
                    RTActionContext* ctx) {
  // The closing record is written only after success; a failure is returned at once, with whatever
  // was emitted before it left in place.
  const STATUS status = WriteUrlLink(text, text_length, url, url_length, ctx, 0);
  if (status != NOERROR) return status;
  return EmitHotspotEnd(&ctx->emit, SIG_CD_V4HOTSPOTEND);
}

STATUS BeginLink(const char* text, DWORD text_length, RTActionContext* ctx, int no_text) {
  return WriteLink(text, text_length, ctx, no_text, true);
}

// Shares WriteLink with BeginLink. Here the text is wanted, and a hotspot that was opened is
// closed before returning.
STATUS BuildLink(const char* text, DWORD text_length, RTActionContext* ctx) {
  return WriteLink(text, text_length, ctx, 0, false);
}

STATUS BuildPopup(const char* target_text, const char* popup_text, const char* options,
                  RTActionContext* ctx) {
  if (!Usable(ctx)) return kStatusBadArgument;
  VexilRTItem* item = ActionItem(ctx);
  if (target_text == nullptr) target_text = "";
  if (popup_text == nullptr) popup_text = "";
  if (options == nullptr) options = "";
  // A length of 0 makes TextLength measure up to the terminator, and null texts have already
  // become empty ones.
  const DWORD target_length = TextLength(target_text, 0);
  const DWORD popup_length = TextLength(popup_text, 0);
  // Both records must fit before anything is emitted.
  if (target_length > kLinkTextLimit ||
      layout::CDHOTSPOTBEGIN::kSize + popup_length + 1 > kLinkRecordArea)
    return kStatusBadArgument;

  AnnounceAdding("popup text", target_text, target_length);
  char value[kOptionValueBufferSize];
  const WORD type = GetOptionValue(options, "Hotspot=", value) && EqualsNoCase(value, "Mouseover")
                        ? kMouseoverPopupType
                        : kPopupType;
  // The style bits are added to the base value: "Highlight" gives 0x10000C and "None" gives 0xC. A
  // missing or unknown style leaves 0x4.
  DWORD flags = kPopupFlags;
  if (GetOptionValue(options, "Style=", value)) {
    if (EqualsNoCase(value, "Highlight")) flags |= kPopupHighlightFlags;
    else if (EqualsNoCase(value, "None")) flags |= kPopupNoStyleFlags;
  }
  EmitBeginRecord(SIG_CD_V4HOTSPOTBEGIN, 0, &ctx->emit);
  // The popup text is the data of the hotspot, while the target text follows as the visible text
  // record. The outer BEGIN has the V4 signature, and EmitHotspotEnd closes with its counterpart.
  STATUS status = EmitPopupHotspot(ctx, type, flags, popup_text, popup_length);
  if (status != NOERROR) return status;
  const char* font = item->popUpFont != nullptr && item->popUpFont[0] != '\0'
                         ? item->popUpFont
                         : kPopupFontDefault;
  BYTE header[8];
  DWORD rgb = 0;
  LinkTextHeader(ctx, item, font, true, header, &rgb);
  status = EmitText(ctx, target_text, target_length, header);
  if (status != NOERROR) return status;
  return EmitHotspotEnd(&ctx->emit, SIG_CD_V4HOTSPOTEND);
}

STATUS BuildHypertextLink(const char* display_text, const char* second_text, NOTEID note_id,
                          const char* options, RTActionContext* ctx) {
  if (!Usable(ctx)) return kStatusBadArgument;
  SessionGlobals* g = ctx->session->globals;
  VexilRTItem* item = ActionItem(ctx);
  if (display_text == nullptr) display_text = "";
  if (second_text == nullptr) second_text = "";
  // This is decided before a null options text is replaced by an empty one; both mean a link
  // without the outer bracket, resource and attributes.
  const bool wrapped = options != nullptr && options[0] != '\0';
  if (options == nullptr) options = "";
  const DWORD display_length = TextLength(display_text, 0);
  const DWORD second_length = TextLength(second_text, 0);
  char anchor[kOptionValueBufferSize] = {};
  GetOptionValue(options, "Anchor=", anchor);
  const DWORD anchor_length = static_cast<DWORD>(std::strlen(anchor));
  // The second text describes the link when there is one; otherwise the display text serves as the
  // comment too.
  const char* comment = second_length != 0 ? second_text : display_text;
  const DWORD comment_length = second_length != 0 ? second_length : display_length;

  // Every record is measured before the first is emitted: the link record
  // and the attributes are composed in 4,096-byte areas, the display text
  // goes as the hotspot's data and as the text.
  const DWORD link_length =
      kLinkRecordFixed + comment_length + anchor_length + (anchor_length != 0 ? 1 : 0);
  // With a comment of 10 bytes and no anchor, the link record takes 46 + 10 = 56 bytes and the
  // resource 28 + 10 + 40 = 78. Both are held to the same limit.
  if (link_length > kLinkRecordArea || display_length > kLinkTextLimit ||
      kResourceFixed + comment_length + kLinkSize + anchor_length > kLinkRecordArea)
    return kStatusBadArgument;
  LinkAttributes* attributes = nullptr;
  if (wrapped) {
    // The struct holds seven buffers of option size or more, so it is placed in a tracked block
    // and not on the stack.
    attributes = static_cast<LinkAttributes*>(QV_ALLOC(ctx->session, sizeof(LinkAttributes), 1));
    if (attributes == nullptr) return kStatusOutOfMemory;
    // The block is raw memory until its members are initialised in place. They need no destructor,
    // so freeing the block is enough.
    new (attributes) LinkAttributes();
    ReadLinkAttributes(options, display_text, display_length, second_text, second_length,
                       attributes);
    if (attributes->recordLength > kComposedRecordSize) {
      // The guard below does not exist yet, so this path has to free the block itself.
      QV_FREE(ctx->session, attributes);
      return kStatusBadArgument;
    }
  }
  // Frees the attributes on every return from here on. The block is null for a link without
  // options, and then nothing is freed.
  struct Release {
    LSXLsiSession* session;
    void* block;
    ~Release() {
      if (block != nullptr) QV_FREE(session, block);
    }
  } release{ctx->session, attributes};

  ORIGINATORID oid;
  // The look-up comes before the first record, so a note that cannot be found leaves the item
  // unchanged.
  STATUS status = NoteGetInfoById(g->linkMatchingDatabase, note_id, &oid, nullptr, nullptr);
  if (status != NOERROR) return status;
  if (!SuppressMessagesFlag) AnnounceAdding("hypertext link", display_text, display_length);
  BYTE link[kLinkSize] = {};
  std::memcpy(link, &g->linkMatchingReplica, sizeof(DBID));
  std::memcpy(link + sizeof(DBID), &g->linkMatchingView, sizeof(UNID));
  // The first 16 bytes of an originator id are the note's UNID; the sequence number and time after
  // them are not part of a link.
  std::memcpy(link + sizeof(DBID) + sizeof(UNID), &oid, sizeof(UNID));

  if (wrapped) {
    EmitBeginRecord(SIG_CD_V4HOTSPOTBEGIN, 0, &ctx->emit);
    EmitEmptyHotspot(&ctx->emit);
    const DWORD length = kResourceFixed + comment_length + kLinkSize + anchor_length;
    Composer block(ctx->session, length);
    if (block.data == nullptr) return kStatusOutOfMemory;
    ComposeResourceRecord(block.data, length, SIG_CD_RESOURCE, kResourceNoteLinkFlags,
                          kResourceNoteLink, kResourceNoteLinkClass, nullptr, 0, comment,
                          comment_length, link, kLinkSize, anchor, anchor_length);
    EmitRecord(block.data, SIG_CD_RESOURCE, length, &ctx->emit);
  }
  // This hotspot is written with or without options. Its data is the display text, whereas
  // WriteLink puts the comment there.
  status = EmitLinkHotspot(ctx, kHotspotNotesLinkFlags, display_text, display_length, 1);
  if (status != NOERROR) return status;

  BYTE* record = ctx->composedRecord;
  // The zero fill provides the terminators after the comment, the empty hint and the anchor, and
  // clears what an earlier record left in the shared area.
  std::memset(record, 0, kComposedRecordSize);
  Put16(record, layout::WSIG::kSignatureAt, SIG_CD_LINKEXPORT2);
  Put16(record, layout::WSIG::kLengthAt, static_cast<WORD>(link_length));
  std::memcpy(record + layout::CDLINKEXPORT2::kNoteLinkAt, link, kLinkSize);
  BYTE* p = record + layout::CDLINKEXPORT2::kNoteLinkAt + kLinkSize;
  std::memcpy(p, comment, comment_length);
  p += comment_length + 2;  // the comment's terminator, the empty hint's
  std::memcpy(p, anchor, anchor_length);
  status = EmitRecord(record, SIG_CD_LINKEXPORT2, link_length, &ctx->emit);
  if (status != NOERROR) return status;

  // The text in the font the action holds (no font string is parsed here).
  BYTE header[8];
  if (item->state != nullptr) {
    std::memcpy(header, item->state->defaultTextHeader, sizeof header);
  } else {
    std::memset(header, 0, sizeof header);
    Put16(header, layout::WSIG::kSignatureAt, SIG_CD_TEXT);
    Put16(header, layout::WSIG::kLengthAt, sizeof header);
    header[layout::CDTEXT::kFontIDAt] = kDefaultFontFace;
    header[layout::CDTEXT::kFontIDAt + 3] = kDefaultFontPointSize;
  }
  // The font comes from the context, so it must have been set by an earlier step of the action.
  // The null arguments mean that no RGB colour is returned and no colour record follows.
  CopyFontAttributes(header + layout::CDTEXT::kFontIDAt, nullptr, nullptr, &ctx->fontSpec.font[0],
                     &ctx->fontSpec.given[0]);
  status = EmitText(ctx, display_text, display_length, header);
  if (status != NOERROR) return status;

  // The attributes come after the text and before the hotspot's end. By now the link record has
  // been emitted, so its composing area can be used again.
  if (wrapped) EmitLinkAttributes(ctx, *attributes);
  const BYTE end[2] = {static_cast<BYTE>(SIG_CD_V4HOTSPOTEND), 2};
  status = EmitRecord(end, SIG_CD_V4HOTSPOTEND, sizeof end, &ctx->emit);
  // For a link with options the status returned is that of this last END; without options it is
  // that of the hotspot's end record.
  if (wrapped) status = EmitEndRecord(SIG_CD_V4HOTSPOTEND, 0, &ctx->emit);
  return status;
}

}  // namespace qv
