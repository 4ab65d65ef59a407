// The hotspot, link, button, section, anchor, frame and attached-file
// property arms (see link_property_arms.h).
#include "chunk/link_property_arms.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "LSXLsiSession.h"
#include "VexilRTChunk.h"
#include "VexilRTItem.h"
#include "builders/chunkdef.h"
#include "chunk/property_arms.h"
#include "chunk/subform_name.h"
#include "chunk/target_table.h"
#include "core/globals.h"
#include "core/status_codes.h"
#include "media/attachment_records.h"
#include "media/attachments.h"
#include "options/dbhelpers.h"
#include "platform/formula.h"
#include "platform/memory.h"
#include "platform/task.h"
#include "records/action_codes.h"
#include "records/actioncontext.h"
#include "records/census.h"
#include "records/emitter.h"
#include "records/layouts.h"
#include "records/resource_layout.h"
#include "records/rtnotes.h"
#include "records/signatures.h"

namespace qv {
namespace {

// Hotspot begin: types and flags read here.
constexpr WORD kTypeOnClick = 1;
constexpr WORD kTypeFormula = 3;
constexpr WORD kTypeFile = 4;
constexpr WORD kTypeFileV4 = 10;
constexpr WORD kTypeUrl = 11;
constexpr WORD kTypeAction = 22;
constexpr DWORD kFlagNoBorder = 0x8;
constexpr DWORD kFlagFormula = 0x10;
constexpr DWORD kFlagUrlData = 0x1000;
constexpr DWORD kHotspotDataAt = layout::CDHOTSPOTBEGIN::kSize;
// The plain data of a hotspot is read from records of at least this length.
constexpr DWORD kShortestDataHotspot = kHotspotDataAt + 1;

// Button: the text follows the fixed part.
constexpr DWORD kButtonTextAt = layout::CDBUTTON::kSize;
// Anchor and frame target: the name follows the fixed part.
constexpr DWORD kAnchorTextAt = layout::CDANCHOR::kSize;
constexpr DWORD kFrameNameAt = layout::CDTARGET::kSize;
// Section: the title follows the fixed part, after a colour word when the
// flags say so.
constexpr DWORD kSectionTitleAt = layout::CDBAR::kSize;
constexpr DWORD kSectionColourFlag = 0x04000000;
constexpr DWORD kSectionColourSize = 2;
// Storage link: types that carry a file name, and where the data begins.
constexpr WORD kStorageAttachment = 1;
constexpr WORD kStorageFile = 6;
constexpr DWORD kStorageDataAt = layout::CDSTORAGELINK::kSize;
// OLE object begin: the attachment name follows the fixed part.
constexpr DWORD kOleNameAt = layout::CDOLEBEGIN::kSize;
// Script and blob parts: the owner records that pick them (a client event,
// an event), and the text.
constexpr DWORD kBlobTextAt = layout::CDBLOBPART::kSize;

// Notes links: the 40-byte link and where each record's texts begin.
constexpr DWORD kNoteLinkSize = layout::NOTELINK::kSize;
constexpr DWORD kLinkIndexSize = sizeof(WORD);
constexpr DWORD kInlineTextsAt = layout::CDLINKEXPORT2::kNoteLinkAt + kNoteLinkSize;
constexpr DWORD kIndexTextsAt = layout::CDLINK2::kSize;
// Link records: a named element's database id, and the id flag.
constexpr DWORD kElementDatabaseIdSize = 8;
constexpr DWORD kElementIdSize = 16;
constexpr DWORD kFlagElementId = 0x1000;

// The longest text a scratch text holds (its NUL apart).
constexpr DWORD kScratchLimit = kScratchTextSize - 1;
constexpr DWORD kMessageLimit = kMessageBufferSize - 1;

bool IsHotspotStart(WORD signature) {
  return signature == SIG_CD_HOTSPOTBEGIN || signature == SIG_CD_V4HOTSPOTBEGIN;
}
bool IsFileType(WORD type) { return type == kTypeFile || type == kTypeFileV4; }

void LogPassedOver(const char* what) {
  TaskLogMessage("Chunk property: %s; the record is passed over", 0, what);
}

void MarkModified(RTActionContext* ctx) {
  if (ctx->emit.item != nullptr) ctx->emit.item->modified = 1;
}

// A hotspot begin as read: its type, flags and data (null, 0 when it has
// none or when its data length runs past the record, the latter logged).
struct Hotspot {
  WORD type = 0;
  DWORD flags = 0;
  const char* data = nullptr;
  DWORD dataLength = 0;
};
bool ReadHotspot(const BYTE* record, WORD signature, DWORD length, Hotspot* h) {
  if (!IsHotspotStart(signature)) return false;
  const HotspotBeginView view(record, length);
  if (!view.Whole()) return false;
  h->type = view.type();
  h->flags = view.flags();
  const DWORD want = view.data_length();
  if (want == 0) return true;
  DWORD held = 0;
  const char* data = view.Bytes(kHotspotDataAt, want, &held);
  if (data == nullptr || held < want) {
    LogPassedOver("a hotspot's data length runs past its record");
    return true;
  }
  h->data = data;
  h->dataLength = want;
  return true;
}

// The zero-ended text at offset at of data (length bytes): false when no
// zero byte ends it inside the data.
bool ZeroEnded(const char* data, DWORD length, DWORD at, const char** text, DWORD* n) {
  *text = "";
  *n = 0;
  if (at >= length) return false;
  const void* nul = std::memchr(data + at, '\0', length - at);
  if (nul == nullptr) return false;
  *text = data + at;
  *n = static_cast<DWORD>(static_cast<const char*>(nul) - (data + at));
  return true;
}

// The first name of a file hotspot's data (the attachment's name in the
// note) and, when present, the second (the original file name). False,
// logged, when the data holds no zero-ended first name.
bool FileNames(const Hotspot& h, const char** first, DWORD* first_length, const char** second,
               DWORD* second_length) {
  if (!ZeroEnded(h.data, h.dataLength, 0, first, first_length)) {
    LogPassedOver("a file hotspot's attachment name has no end inside its data");
    return false;
  }
  if (!ZeroEnded(h.data, h.dataLength, *first_length + 1, second, second_length) ||
      *second_length == 0) {
    *second = *first;
    *second_length = *first_length;
  }
  return true;
}

// Copies at most limit bytes and a NUL.
void CopyText(char* to, DWORD limit, const char* text, DWORD n) {
  if (n > limit) n = limit;
  std::memmove(to, text, n);
  to[n] = '\0';
}

NOTEHANDLE NoteOf(const RTActionContext* ctx) {
  const VexilRTItem* item = ctx->emit.item;
  return item != nullptr ? item->noteHandle : NULLHANDLE;
}

// The buffer a rebuilt record is made in (the session's one-segment
// buffer, which neither the emitter nor the values set use), or null with
// a log line when a record cannot be that long.
BYTE* RebuildBuffer(RTActionContext* ctx, DWORD length) {
  if (length > kMaxConvertLength || length + 1 > kOneSegBufferSize) {
    TaskLogMessage("Chunk property: the changed record would be %u bytes, longer than a record "
                   "can be; the item is left as it was",
                   kStatusBadArgument, static_cast<unsigned>(length));
    return nullptr;
  }
  return reinterpret_cast<BYTE*>(ctx->session->globals->oneSegBuffer);
}

void PutWord(BYTE* r, DWORD at, WORD v) { std::memcpy(r + at, &v, sizeof v); }
void PutDword(BYTE* r, DWORD at, DWORD v) { std::memcpy(r + at, &v, sizeof v); }

// A record of a word header rebuilt: its first fixed bytes kept, then the
// new text (n bytes), a zero byte after it when with_nul, padded to an even
// length with a zero byte; the length word says the length before the
// pad unless even_length. The record goes out in place of the walked one;
// the new record, or null (logged) when it would be too long.
BYTE* Rebuild(const BYTE* record, DWORD length, DWORD fixed, const char* text, DWORD n,
              bool with_nul, bool even_length, RTActionContext* ctx, const void** out,
              DWORD* out_length) {
  DWORD total = fixed + n + (with_nul ? 1 : 0);
  if (even_length) total += total & 1u;
  BYTE* made = RebuildBuffer(ctx, total + (total & 1u));
  if (made == nullptr) return nullptr;
  const DWORD kept = fixed < length ? fixed : length;
  std::memcpy(made, record, kept);
  std::memset(made + kept, 0, total + 1 - kept);
  std::memmove(made + fixed, text, n);
  PutWord(made, layout::WSIG::kLengthAt, static_cast<WORD>(total));
  *out = made;
  *out_length = total;
  MarkModified(ctx);
  return made;
}

// The call's text and its length (number 2), never read past its NUL.
void CallText(const RTActionContext* ctx, const char** text, DWORD* n) {
  *text = ctx->optionText != nullptr ? ctx->optionText : "";
  const void* nul = std::memchr(*text, '\0', ctx->numbers[0]);
  *n = nul != nullptr ? static_cast<DWORD>(static_cast<const char*>(nul) - *text)
                      : ctx->numbers[0];
  if (ctx->optionText == nullptr) *n = 0;
}

// The call's text as far as it goes (for the setters that take a text
// without its length).
void CallTextWhole(const RTActionContext* ctx, const char** text, DWORD* n) {
  *text = ctx->optionText != nullptr ? ctx->optionText : "";
  *n = static_cast<DWORD>(std::strlen(*text));
  if (ctx->numbers[0] != 0 && ctx->numbers[0] < *n) *n = ctx->numbers[0];
}

// ---------------------------------------------------------------- hotspots

// Action 5: the plain data of the first action or on-click hotspot, its
// trailing zero bytes cut, into the message buffer.
STATUS GetHotspotData(const BYTE* record, WORD signature, DWORD length, RTActionContext* ctx) {
  Hotspot h;
  if (ctx->resultTaken || !ReadHotspot(record, signature, length, &h)) return NOERROR;
  if ((h.type != kTypeAction && h.type != kTypeOnClick) || (h.flags & kFlagFormula) != 0 ||
      length < kShortestDataHotspot || h.data == nullptr)
    return NOERROR;
  DWORD n = h.dataLength;
  while (n > 0 && h.data[n - 1] == '\0') --n;
  if (n > kMessageLimit) n = kMessageLimit;
  LSXLsiSession* s = ctx->session;
  std::memcpy(s->messageBuffer, h.data, n);
  s->messageBuffer[n] = '\0';
  s->messageWord = static_cast<WORD>(n);
  ctx->resultTaken = 1;
  return NOERROR;
}

// Action 6: every such hotspot gets the call's text as its data.
STATUS SetHotspotData(const BYTE* record, WORD signature, DWORD length, RTActionContext* ctx,
                      const void** out, DWORD* out_length) {
  Hotspot h;
  if (!ReadHotspot(record, signature, length, &h)) return NOERROR;
  if ((h.type != kTypeAction && h.type != kTypeOnClick) || (h.flags & kFlagFormula) != 0 ||
      length < kShortestDataHotspot || h.data == nullptr)
    return NOERROR;
  const char* text = nullptr;
  DWORD n = 0;
  CallText(ctx, &text, &n);
  BYTE* made = Rebuild(record, length, kHotspotDataAt, text, n, false, true, ctx, out, out_length);
  if (made == nullptr) return kStatusBadArgument;
  PutWord(made, layout::CDHOTSPOTBEGIN::kDataLengthAt, static_cast<WORD>(n));
  return NOERROR;
}

// Action 18: "FALSE" when the first hotspot has no border, else "TRUE".
STATUS GetHotspotBorder(const BYTE* record, WORD signature, DWORD length, RTActionContext* ctx) {
  Hotspot h;
  if (ctx->resultTaken || !ReadHotspot(record, signature, length, &h)) return NOERROR;
  std::snprintf(ctx->session->scratch1, kScratchTextSize, "%s",
                (h.flags & kFlagNoBorder) != 0 ? "FALSE" : "TRUE");
  ctx->resultTaken = 1;
  return NOERROR;
}

// Action 19: every hotspot of the targets gets a border (number non-zero)
// or loses it (0); its other flags stay.
STATUS SetHotspotBorder(const BYTE* record, WORD signature, DWORD length, RTActionContext* ctx,
                        const void** out, DWORD* out_length) {
  Hotspot h;
  if (!ReadHotspot(record, signature, length, &h)) return NOERROR;
  BYTE* made = RebuildBuffer(ctx, length);
  if (made == nullptr) return kStatusBadArgument;
  std::memcpy(made, record, length);
  const DWORD flags = ctx->numbers[0] != 0 ? (h.flags & ~kFlagNoBorder) : (h.flags | kFlagNoBorder);
  PutDword(made, layout::CDHOTSPOTBEGIN::kFlagsAt, flags);
  *out = made;
  *out_length = length;
  MarkModified(ctx);
  return NOERROR;
}

// Action 20: the compiled formula of the first formula hotspot into the
// message buffer. One longer than the buffer cannot be read back whole:
// the status says so and the buffer stays empty.
STATUS GetActionFormula(const BYTE* record, WORD signature, DWORD length, RTActionContext* ctx) {
  Hotspot h;
  if (ctx->resultTaken || !ReadHotspot(record, signature, length, &h)) return NOERROR;
  if (h.type != kTypeFormula && (h.flags & kFlagFormula) == 0) return NOERROR;
  ctx->resultTaken = 1;
  if (h.data == nullptr) return NOERROR;
  if (h.dataLength > kMessageLimit) return kStatusFormulaTooLong;
  LSXLsiSession* s = ctx->session;
  std::memcpy(s->messageBuffer, h.data, h.dataLength);
  s->messageBuffer[h.dataLength] = '\0';
  s->messageWord = static_cast<WORD>(h.dataLength);
  return NOERROR;
}

// Action 21: the first formula hotspot gets the compiled formula of the
// call (its length number 2) as its data.
STATUS SetActionFormula(const BYTE* record, WORD signature, DWORD length, RTActionContext* ctx,
                        const void** out, DWORD* out_length) {
  Hotspot h;
  if (ctx->resultTaken || !ReadHotspot(record, signature, length, &h)) return NOERROR;
  if (h.type != kTypeFormula && (h.flags & kFlagFormula) == 0) return NOERROR;
  const char* formula = ctx->optionText != nullptr ? ctx->optionText : "";
  const DWORD n = ctx->optionText != nullptr ? ctx->numbers[0] : 0;
  ctx->resultTaken = 1;
  BYTE* made =
      Rebuild(record, length, kHotspotDataAt, formula, n, false, true, ctx, out, out_length);
  if (made == nullptr) return kStatusBadArgument;
  PutWord(made, layout::CDHOTSPOTBEGIN::kDataLengthAt, static_cast<WORD>(n));
  return NOERROR;
}

// ------------------------------------------------------ buttons, anchors

// Action 22: the first button's text into the message buffer.
STATUS GetButtonText(const BYTE* record, WORD signature, DWORD length, RTActionContext* ctx) {
  if (ctx->resultTaken || signature != SIG_CD_BUTTON) return NOERROR;
  ctx->resultTaken = 1;
  if (length <= kButtonTextAt) return NOERROR;
  DWORD n = length - kButtonTextAt;
  if (n > kMessageLimit) n = kMessageLimit;
  LSXLsiSession* s = ctx->session;
  std::memcpy(s->messageBuffer, record + kButtonTextAt, n);
  s->messageBuffer[n] = '\0';
  s->messageWord = static_cast<WORD>(n);
  return NOERROR;
}

// Action 23: every button of the targets gets the call's text; its width,
// height and font stay.
STATUS SetButtonText(const BYTE* record, WORD signature, DWORD length, RTActionContext* ctx,
                     const void** out, DWORD* out_length) {
  if (signature != SIG_CD_BUTTON || !ButtonView(record, length).Whole()) return NOERROR;
  const char* text = nullptr;
  DWORD n = 0;
  CallText(ctx, &text, &n);
  return Rebuild(record, length, kButtonTextAt, text, n, false, false, ctx, out, out_length) !=
                 nullptr
             ? NOERROR
             : kStatusBadArgument;
}

// The name of an anchor or frame-target record (text length at the length
// field, the name after the fixed part); false, logged, when the length
// runs past the record.
bool NamedRecordText(const BYTE* record, DWORD length, DWORD length_at, DWORD text_at,
                     const char** text, DWORD* n) {
  const BoundedView view(record, length);
  *text = "";
  *n = 0;
  if (!view.Holds(length_at, sizeof(WORD))) return false;
  const DWORD want = view.Word(length_at);
  DWORD held = 0;
  const char* bytes = view.Bytes(text_at, want, &held);
  if (want != 0 && (bytes == nullptr || held < want)) {
    LogPassedOver("a name's length runs past its record");
    return false;
  }
  if (bytes != nullptr) *text = bytes;
  *n = want;
  return true;
}

// Action 16: the first anchor's name into the message buffer.
STATUS GetAnchorText(const BYTE* record, WORD signature, DWORD length, RTActionContext* ctx) {
  if (ctx->resultTaken || signature != SIG_CD_ANCHOR) return NOERROR;
  const char* text = nullptr;
  DWORD n = 0;
  ctx->resultTaken = 1;
  if (!NamedRecordText(record, length, layout::CDANCHOR::kDatalengthAt, kAnchorTextAt, &text, &n))
    return NOERROR;
  LSXLsiSession* s = ctx->session;
  CopyText(s->messageBuffer, kMessageLimit, text, n);
  s->messageWord = static_cast<WORD>(n < kMessageLimit ? n : kMessageLimit);
  return NOERROR;
}

// Action 17: the first anchor gets the call's name.
STATUS SetAnchorText(const BYTE* record, WORD signature, DWORD length, RTActionContext* ctx,
                     const void** out, DWORD* out_length) {
  if (ctx->resultTaken || signature != SIG_CD_ANCHOR || !AnchorView(record, length).Whole())
    return NOERROR;
  ctx->resultTaken = 1;
  const char* text = nullptr;
  DWORD n = 0;
  CallText(ctx, &text, &n);
  BYTE* made = Rebuild(record, length, kAnchorTextAt, text, n, false, true, ctx, out, out_length);
  if (made == nullptr) return kStatusBadArgument;
  PutWord(made, layout::CDANCHOR::kDatalengthAt, static_cast<WORD>(n));
  return NOERROR;
}

// -------------------------------------------------------- frame targets

// Action 43: the first frame target's name into scratch text 1.
STATUS GetTargetFrame(const BYTE* record, WORD signature, DWORD length, RTActionContext* ctx) {
  if (ctx->resultTaken || signature != SIG_CD_TARGET) return NOERROR;
  const char* text = nullptr;
  DWORD n = 0;
  ctx->resultTaken = 1;
  if (NamedRecordText(record, length, layout::CDTARGET::kTargetLengthAt, kFrameNameAt, &text, &n))
    CopyText(ctx->session->scratch1, kScratchLimit, text, n);
  return NOERROR;
}

// A frame-target record of the call's name, emitted before the record at
// hand.
STATUS EmitFrameTarget(const char* text, DWORD n, RTActionContext* ctx) {
  const DWORD total = kFrameNameAt + n;
  BYTE* made = RebuildBuffer(ctx, total + 1);
  if (made == nullptr) return kStatusBadArgument;
  std::memset(made, 0, total + 1);
  PutWord(made, layout::WSIG::kSignatureAt, SIG_CD_TARGET);
  PutWord(made, layout::WSIG::kLengthAt, static_cast<WORD>(total));
  PutWord(made, layout::CDTARGET::kTargetLengthAt, static_cast<WORD>(n));
  std::memcpy(made + kFrameNameAt, text, n);
  MarkModified(ctx);
  return EmitRecord(made, SIG_CD_TARGET, total, &ctx->emit);
}

// Whether the record closes the element of the chunk's first level (one
// of its type's closing signatures, on the record itself or, for an END,
// on the signature it closes).
bool ClosesFirstElement(const BYTE* record, WORD signature, DWORD length,
                        const RTActionContext* ctx) {
  const chunkdef_info* first = ctx->levelList;
  if (first == nullptr) return false;
  const RTTargetTypeRow* row = TargetTypeRow(first->targetType);
  if (row == nullptr) return false;
  WORD closing = signature;
  if (signature == SIG_CD_END) {
    const EndRecordView end(record, length);
    if (!end.Whole()) return false;
    closing = end.signature();
  }
  return closing != 0 && IsCodeInRow(row->ends, closing) != 0;
}

// Action 44: the first frame target gets the call's name; a target without
// one gets a frame-target record before the record that closes its element.
STATUS SetTargetFrame(const BYTE* record, WORD signature, DWORD length, RTActionContext* ctx,
                      const void** out, DWORD* out_length) {
  if (ctx->resultTaken) return NOERROR;
  const char* text = nullptr;
  DWORD n = 0;
  CallTextWhole(ctx, &text, &n);
  if (signature == SIG_CD_TARGET && TargetView(record, length).Whole()) {
    ctx->resultTaken = 1;
    BYTE* made =
        Rebuild(record, length, kFrameNameAt, text, n, false, false, ctx, out, out_length);
    if (made == nullptr) return kStatusBadArgument;
    PutWord(made, layout::CDTARGET::kTargetLengthAt, static_cast<WORD>(n));
    return NOERROR;
  }
  if (!ClosesFirstElement(record, signature, length, ctx)) return NOERROR;
  ctx->resultTaken = 1;
  return EmitFrameTarget(text, n, ctx);
}

// ------------------------------------------------------------- sections

// The title of a section record: after the fixed part (and the colour word
// when the flags announce it).
DWORD SectionTitleAt(const BYTE* record, DWORD length) {
  const BarView bar(record, length);
  return kSectionTitleAt + ((bar.flags() & kSectionColourFlag) != 0 ? kSectionColourSize : 0);
}

// Action 7: the first section's title into scratch text 1.
STATUS GetSectionTitle(const BYTE* record, WORD signature, DWORD length, RTActionContext* ctx) {
  if (ctx->resultTaken || signature != SIG_CD_BAR) return NOERROR;
  ctx->resultTaken = 1;
  const DWORD at = SectionTitleAt(record, length);
  if (length <= at) return NOERROR;
  const char* title = reinterpret_cast<const char*>(record + at);
  const void* nul = std::memchr(title, '\0', length - at);
  const DWORD n = nul != nullptr ? static_cast<DWORD>(static_cast<const char*>(nul) - title)
                                 : length - at;
  CopyText(ctx->session->scratch1, kScratchLimit, title, n);
  return NOERROR;
}

// Action 8: every section of the targets gets the call's title.
STATUS SetSectionTitle(const BYTE* record, WORD signature, DWORD length, RTActionContext* ctx,
                       const void** out, DWORD* out_length) {
  if (signature != SIG_CD_BAR || !BarView(record, length).Whole()) return NOERROR;
  const DWORD at = SectionTitleAt(record, length);
  if (at > length) {
    LogPassedOver("a section's colour word runs past its record");
    return NOERROR;
  }
  const char* text = nullptr;
  DWORD n = 0;
  CallTextWhole(ctx, &text, &n);
  return Rebuild(record, length, at, text, n, true, false, ctx, out, out_length) != nullptr
             ? NOERROR
             : kStatusBadArgument;
}

// ------------------------------------------------------------ file names

// Action 12: a file hotspot's names, a storage link's file name or an OLE
// object's attachment name into scratch text 1.
STATUS GetFileNames(const BYTE* record, WORD signature, DWORD length, RTActionContext* ctx) {
  if (ctx->resultTaken) return NOERROR;
  char* scratch = ctx->session->scratch1;
  if (ctx->subAction == kSubActionOleName) {
    if (signature != SIG_CD_OLEBEGIN) return NOERROR;
    const OleBeginView ole(record, length);
    const DWORD want = ole.attach_name_length();
    if (!ole.Whole() || want == 0) return NOERROR;
    DWORD held = 0;
    const char* name = ole.Bytes(kOleNameAt, want, &held);
    if (name == nullptr || held < want) {
      LogPassedOver("an OLE object's name length runs past its record");
      return NOERROR;
    }
    CopyText(scratch, kScratchLimit, name, want);
    ctx->resultTaken = 1;
    return NOERROR;
  }
  Hotspot h;
  if (ReadHotspot(record, signature, length, &h)) {
    if (!IsFileType(h.type)) return NOERROR;
    scratch[0] = '\0';
    const char *first = nullptr, *second = nullptr;
    DWORD first_length = 0, second_length = 0;
    if (h.data == nullptr || !FileNames(h, &first, &first_length, &second, &second_length))
      return NOERROR;
    if (ctx->subAction == kSubActionOriginalFileName)
      CopyText(scratch, kScratchLimit, second, second_length);
    else
      CopyText(scratch, kScratchLimit, first, first_length);
    ctx->resultTaken = 1;
    return NOERROR;
  }
  if (signature != SIG_CD_STORAGELINK) return NOERROR;
  const StorageLinkView link(record, length);
  scratch[0] = '\0';
  const WORD type = link.storage_type();
  const DWORD want = link.data_length();
  if (!link.Whole() || (type != kStorageFile && type != kStorageAttachment) || want == 0)
    return NOERROR;
  DWORD held = 0;
  const char* data = link.Bytes(kStorageDataAt, want, &held);
  if (data == nullptr || held < want) {
    LogPassedOver("a storage link's data length runs past its record");
    return NOERROR;
  }
  CopyText(scratch, kScratchLimit, data, want);
  ctx->resultTaken = 1;
  return NOERROR;
}

// The attachment name (first name) of a file hotspot with data into name
// (at most its 256 bytes, NUL-terminated); false for any other record.
bool AttachmentNameOf(const BYTE* record, WORD signature, DWORD length, char* name,
                      DWORD capacity, bool second_name) {
  Hotspot h;
  if (!ReadHotspot(record, signature, length, &h) || !IsFileType(h.type) || h.data == nullptr)
    return false;
  const char *first = nullptr, *second = nullptr;
  DWORD first_length = 0, second_length = 0;
  if (!FileNames(h, &first, &first_length, &second, &second_length)) return false;
  if (second_name)
    CopyText(name, capacity - 1, second, second_length);
  else
    CopyText(name, capacity - 1, first, first_length);
  return true;
}

// Actions 66 and 70: the sizes of the files behind the targets' file
// hotspots added up in scratch text 3 (the original file size, or for 70
// the stored size), in 64 bits.
STATUS AddFileSize(const BYTE* record, WORD signature, DWORD length, RTActionContext* ctx) {
  char name[MAXPATH + 1];
  if (!AttachmentNameOf(record, signature, length, name, sizeof name, false)) return NOERROR;
  const VexilRTItem* item = ctx->emit.item;
  DWORD size = 0;
  const int stored = ctx->actionCode == kActionStoredFileSize ? 1 : 0;
  if (item == nullptr ||
      GetAttachmentSize(stored != 0 ? item->databaseHandle : 0, item->noteHandle, name, &size,
                        stored) != NOERROR)
    size = 0;
  char* total = ctx->session->scratch3;
  const long long sum = std::strtoll(total, nullptr, 10) + static_cast<long long>(size);
  std::snprintf(total, kScratchTextSize, "%lld", sum);
  return NOERROR;
}

// Action 79: the MD5 of the first file hotspot's attachment.
STATUS GetAttachmentMD5(const BYTE* record, WORD signature, DWORD length, RTActionContext* ctx) {
  char name[MAXPATH + 1];
  if (ctx->resultTaken ||
      !AttachmentNameOf(record, signature, length, name, sizeof name, false))
    return NOERROR;
  ctx->resultTaken = 1;
  char md5[kScratchTextSize] = {};
  if (AttachmentMD5(NoteOf(ctx), md5, name, nullptr) == NOERROR)
    std::snprintf(ctx->session->scratch1, kScratchTextSize, "%s", md5);
  return NOERROR;
}

// Action 65: the first file hotspot's name into scratch text 1 and its
// creation (2627) or modification date into the session's date field.
// The date look-up walks every attachment and ends with "no more" whether
// or not it found the file, so the file is looked for first: found gives
// 0, a note without the file 1028 (the date left as it was), a failing
// walk its own status.
STATUS GetAttachmentDate(const BYTE* record, WORD signature, DWORD length, RTActionContext* ctx) {
  char* name = ctx->session->scratch1;
  if (ctx->resultTaken ||
      !AttachmentNameOf(record, signature, length, name, kScratchTextSize,
                        ctx->subAction == kSubActionOriginalFileName))
    return NOERROR;
  ctx->resultTaken = 1;
  const STATUS found = FindAttachmentItem(NoteOf(ctx), name, 0, nullptr);
  if (found != NOERROR) return found == ERR_ITEM_NOT_FOUND ? kStatusBadArgument : found;
  TIMEDATE* date = &ctx->session->globals->attachmentDate;
  const bool created = ctx->subAction == kSubActionCreationDate;
  const STATUS walked = GetAttachmentDatesAndSize(NoteOf(ctx), name, created ? date : nullptr,
                                                  created ? nullptr : date, nullptr);
  return walked == ERR_ITEM_NOT_FOUND ? NOERROR : walked;
}

// Action 85: the compression of the targets' last hotspot's attachment.
STATUS ReadAttachmentCompression(const BYTE* record, WORD signature, DWORD length,
                                RTActionContext* ctx) {
  if (!IsHotspotStart(signature)) return NOERROR;
  char* scratch = ctx->session->scratch1;
  std::snprintf(scratch, kScratchTextSize, "%s", "Unknown");
  char name[MAXPATH + 1];
  if (!AttachmentNameOf(record, signature, length, name, sizeof name, false)) return NOERROR;
  WORD compression = 0;
  if (GetAttachmentCompression(NoteOf(ctx), name, &compression) != NOERROR) return NOERROR;
  static const char* const kNames[] = {"None", "Huffman", "LZ1", "Huffman recompressed"};
  if (compression < sizeof kNames / sizeof kNames[0])
    std::snprintf(scratch, kScratchTextSize, "%s", kNames[compression]);
  return NOERROR;
}

// Actions 61 and 63: the text of the first script or blob part of the
// owner into the message buffer.
STATUS GetPartText(const BYTE* record, WORD signature, DWORD length, RTActionContext* ctx) {
  const bool script = ctx->actionCode == kActionClientScriptText;
  if (ctx->resultTaken || signature != (script ? SIG_CD_CLIENT_BLOBPART : SIG_CD_BLOBPART))
    return NOERROR;
  const BlobPartView part(record, length);
  if (!part.Whole() || part.owner_sig() != (script ? SIG_CD_CLIENT_EVENT : SIG_CD_EVENT))
    return NOERROR;
  const DWORD want = part.length();
  DWORD held = 0;
  const char* text = part.Bytes(kBlobTextAt, want, &held);
  if (want != 0 && (text == nullptr || held < want)) {
    LogPassedOver("a part's text length runs past its record");
    return NOERROR;
  }
  LSXLsiSession* s = ctx->session;
  CopyText(s->messageBuffer, kMessageLimit, text != nullptr ? text : "", want);
  s->messageWord = static_cast<WORD>(want < kMessageLimit ? want : kMessageLimit);
  ctx->resultTaken = 1;
  return NOERROR;
}

// ----------------------------------------------------------------- links

// A link record as read: its kind, flags, the two texts after its fixed
// part and the bytes behind them (all inside the record).
struct LinkRecord {
  DWORD flags = 0;
  WORD kind = 0;
  const char* hint = "";
  DWORD hintLength = 0;
  const char* popup = "";
  DWORD popupLength = 0;
  const BYTE* rest = nullptr;  // what follows the two texts
  DWORD restLength = 0;
  DWORD trailingLength = 0;    // the length of the trailing text
};
bool ReadLinkRecord(const BYTE* record, WORD signature, DWORD length, LinkRecord* link) {
  if (!IsResource(signature)) return false;
  const ResourceView view(record, length);
  if (!view.Whole()) return false;
  link->flags = view.flags();
  link->kind = view.type();
  link->hintLength = view.server_hint_length();
  link->popupLength = view.file_hint_length();
  link->trailingLength = view.length1();
  const DWORD rest_at = resource_layout::kVariableAt + link->hintLength + link->popupLength;
  if (rest_at > length) {
    LogPassedOver("a link record's text lengths run past its record");
    return false;
  }
  link->hint = reinterpret_cast<const char*>(record + resource_layout::kVariableAt);
  link->popup = link->hint + link->hintLength;
  link->rest = record + rest_at;
  link->restLength = length - rest_at;
  return true;
}

// The 40-byte Notes link of a $Links index of the item's note; false,
// logged, when the index names no entry.
bool ResolveIndex(WORD index, BYTE* link, const RTActionContext* ctx) {
  if (ResolveLinksReference(NoteOf(ctx), link, index, 1, 0) == NOERROR) return true;
  TaskLogMessage("Chunk property: the link index %u names no entry of the note's $Links; the "
                 "link is passed over",
                 0, static_cast<unsigned>(index));
  return false;
}

// The link of a record as the property reads it: the note link, the
// comment (popup), hint and anchor texts. False when the record is not
// one the link properties read or its link cannot be had.
struct LinkParts {
  BYTE link[kNoteLinkSize] = {};
  const char* comment = "";
  DWORD commentLength = 0;
  const char* hint = "";
  DWORD hintLength = 0;
  const char* anchor = "";
  DWORD anchorLength = 0;
};

// The three zero-ended texts of a Notes link record from offset at: a text
// missing at the record's end is empty; one whose zero byte is missing is
// empty too, logged.
void NotesLinkTexts(const BYTE* record, DWORD length, DWORD at, LinkParts* parts) {
  const char* data = reinterpret_cast<const char*>(record);
  const char** texts[] = {&parts->comment, &parts->hint, &parts->anchor};
  DWORD* lengths[] = {&parts->commentLength, &parts->hintLength, &parts->anchorLength};
  for (int i = 0; i < 3; ++i) {
    if (at >= length) return;
    if (!ZeroEnded(data, length, at, texts[i], lengths[i])) {
      LogPassedOver("a link text has no end inside its record");
      return;
    }
    at += *lengths[i] + 1;
  }
}

bool ReadNotesLink(const BYTE* record, WORD signature, DWORD length, const RTActionContext* ctx,
                   LinkParts* parts) {
  if (signature == SIG_CD_LINKEXPORT2) {
    if (length < kInlineTextsAt) return false;
    std::memcpy(parts->link, record + layout::CDLINKEXPORT2::kNoteLinkAt, kNoteLinkSize);
    NotesLinkTexts(record, length, kInlineTextsAt, parts);
    return true;
  }
  if (signature == SIG_CD_LINK2) {
    const Link2View view(record, length);
    if (!view.Whole() || !ResolveIndex(view.link_id(), parts->link, ctx)) return false;
    NotesLinkTexts(record, length, kIndexTextsAt, parts);
    return true;
  }
  LinkRecord r;
  if (!ReadLinkRecord(record, signature, length, &r) || r.kind != resource_layout::kKindNoteLink)
    return false;
  const bool inline_link = (r.flags & resource_layout::kFlagInlineLink) != 0;
  const DWORD link_size = inline_link ? kNoteLinkSize : kLinkIndexSize;
  if (link_size + r.trailingLength > r.restLength) {
    LogPassedOver("a link record's link runs past its record");
    return false;
  }
  if (inline_link) {
    std::memcpy(parts->link, r.rest, kNoteLinkSize);
  } else {
    WORD index = 0;
    std::memcpy(&index, r.rest, sizeof index);
    if (!ResolveIndex(index, parts->link, ctx)) return false;
  }
  parts->comment = r.popup;
  parts->commentLength = r.popupLength;
  parts->hint = r.hint;
  parts->hintLength = r.hintLength;
  parts->anchor = reinterpret_cast<const char*>(r.rest + link_size);
  parts->anchorLength = r.trailingLength;
  return true;
}

DWORD LinkDword(const BYTE* link, DWORD at) {
  DWORD v = 0;
  std::memcpy(&v, link + at, sizeof v);
  return v;
}

// A 16-byte id as 32 hex digits (each 8-byte half high word first).
void FormatUnid(const BYTE* link, DWORD at, char* out) {
  std::snprintf(out, kScratchTextSize, "%08lX%08lX%08lX%08lX",
                static_cast<unsigned long>(LinkDword(link, at + 4)),
                static_cast<unsigned long>(LinkDword(link, at)),
                static_cast<unsigned long>(LinkDword(link, at + 12)),
                static_cast<unsigned long>(LinkDword(link, at + 8)));
}

// The URL of a URL hotspot or a link record of kind 1 (a compiled formula
// turned into text) into scratch text 3; false for any other record.
bool ReadUrl(const BYTE* record, WORD signature, DWORD length, RTActionContext* ctx) {
  char* out = ctx->session->scratch3;
  Hotspot h;
  if (ReadHotspot(record, signature, length, &h)) {
    if (h.type != kTypeUrl || (h.flags & kFlagUrlData) == 0) return false;
    CopyText(out, kScratchLimit, h.data != nullptr ? h.data : "", h.dataLength);
    return true;
  }
  LinkRecord r;
  if (!ReadLinkRecord(record, signature, length, &r) || r.kind != resource_layout::kKindUrl)
    return false;
  if (r.trailingLength > r.restLength) {
    LogPassedOver("a link record's URL length runs past its record");
    return false;
  }
  const char* url = reinterpret_cast<const char*>(r.rest);
  if ((r.flags & resource_layout::kFlagFormula) == 0) {
    CopyText(out, kScratchLimit, url, r.trailingLength);
    return true;
  }
  DHANDLE handle = NULLHANDLE;
  WORD text_length = 0;
  out[0] = '\0';
  if (FormulaToText(url, static_cast<WORD>(r.trailingLength), &handle, &text_length) ==
          NOERROR &&
      handle != NULLHANDLE) {
    const char* text = static_cast<const char*>(MemLock(handle));
    if (text != nullptr) CopyText(out, kScratchLimit, text, text_length);
    MemUnlock(handle);
  }
  if (handle != NULLHANDLE) MemFree(handle);
  return true;
}

// Action 15: a text or identity of the first link of the targets (by the
// property id) into scratch text 3.
STATUS GetLinkText(const BYTE* record, WORD signature, DWORD length, RTActionContext* ctx) {
  if (ctx->resultTaken) return NOERROR;
  char* out = ctx->session->scratch3;
  if (ctx->subAction == kSubActionLinkUrl) {
    if (ReadUrl(record, signature, length, ctx)) ctx->resultTaken = 1;
    return NOERROR;
  }
  LinkParts parts;
  if (!ReadNotesLink(record, signature, length, ctx, &parts)) return NOERROR;
  ctx->resultTaken = 1;
  switch (ctx->subAction) {
    case kSubActionNoteUnid:
      FormatUnid(parts.link, layout::NOTELINK::kNoteAt, out);
      break;
    case kSubActionViewUnid:
      FormatUnid(parts.link, layout::NOTELINK::kViewAt, out);
      break;
    case kSubActionReplicaId:
      std::snprintf(out, kScratchTextSize, "%08lX%08lX",
                    static_cast<unsigned long>(LinkDword(parts.link, layout::NOTELINK::kFileAt + 4)),
                    static_cast<unsigned long>(LinkDword(parts.link, layout::NOTELINK::kFileAt)));
      break;
    case kSubActionLinkAnchor:
      CopyText(out, kScratchLimit, parts.anchor, parts.anchorLength);
      break;
    case kSubActionLinkHint:
      CopyText(out, kScratchLimit, parts.hint, parts.hintLength);
      break;
    case kSubActionLinkPopup:
      CopyText(out, kScratchLimit, parts.comment, parts.commentLength);
      break;
    default:
      out[0] = '\0';
      break;
  }
  return NOERROR;
}

// Action 55 with 2341: every URL hotspot and every URL link record of the
// targets gets the call's text as its URL. The URL is plain text from
// then on: a formula flag the record had is cleared.
STATUS SetLinkUrl(const BYTE* record, WORD signature, DWORD length, RTActionContext* ctx,
                  const void** out, DWORD* out_length) {
  if (ctx->subAction != kSubActionLinkUrl) return NOERROR;
  const char* url = nullptr;
  DWORD n = 0;
  CallTextWhole(ctx, &url, &n);
  Hotspot h;
  if (ReadHotspot(record, signature, length, &h)) {
    if (h.type != kTypeUrl || (h.flags & kFlagUrlData) == 0) return NOERROR;
    BYTE* made =
        Rebuild(record, length, kHotspotDataAt, url, n, false, false, ctx, out, out_length);
    if (made == nullptr) return kStatusBadArgument;
    PutWord(made, layout::CDHOTSPOTBEGIN::kDataLengthAt, static_cast<WORD>(n));
    PutDword(made, layout::CDHOTSPOTBEGIN::kFlagsAt, h.flags & ~kFlagFormula);
    return NOERROR;
  }
  LinkRecord r;
  if (!ReadLinkRecord(record, signature, length, &r) || r.kind != resource_layout::kKindUrl)
    return NOERROR;
  const DWORD fixed = length - r.restLength;  // the fixed part and the two texts
  BYTE* made = Rebuild(record, length, fixed, url, n, false, false, ctx, out, out_length);
  if (made == nullptr) return kStatusBadArgument;
  PutWord(made, resource_layout::kLengthAt, static_cast<WORD>(n));
  PutDword(made, resource_layout::kFlagsAt, r.flags & ~resource_layout::kFlagFormula);
  return NOERROR;
}

// Action 87: the name of a named element a link record refers to, or the
// name (subform, resource) a hotspot gives, into scratch text 1.
STATUS GetElementName(const BYTE* record, WORD signature, DWORD length, RTActionContext* ctx) {
  if (ctx->resultTaken) return NOERROR;
  char* out = ctx->session->scratch1;
  if (signature == SIG_CD_HREF2) {
    LinkRecord r;
    if (!ReadLinkRecord(record, signature, length, &r) ||
        r.kind != resource_layout::kKindNamedElement)
      return NOERROR;
    const DWORD at =
        kElementDatabaseIdSize + ((r.flags & kFlagElementId) != 0 ? kElementIdSize : 0);
    if (at + r.trailingLength > r.restLength) {
      LogPassedOver("a link record's element name runs past its record");
      return NOERROR;
    }
    const char* name = reinterpret_cast<const char*>(r.rest + at);
    const void* nul = std::memchr(name, '\0', r.trailingLength);
    const DWORD n = nul != nullptr ? static_cast<DWORD>(static_cast<const char*>(nul) - name)
                                   : r.trailingLength;
    CopyText(out, kScratchLimit, name, n);
    ctx->resultTaken = 1;
    return NOERROR;
  }
  if (signature != SIG_CD_V4HOTSPOTBEGIN) return NOERROR;
  const VexilRTItem* item = ctx->emit.item;
  const NOTEHANDLE evaluation = item != nullptr ? item->evaluationNoteHandle : NULLHANDLE;
  if (SubformNameOf(ctx->session, evaluation, record, length,
                    ctx->subAction == kSubActionSubformName, out, kScratchTextSize))
    ctx->resultTaken = 1;
  return NOERROR;
}

}  // namespace

int IsLinkPropertyStartAction(WORD code) { return code == kActionInsideHotspot ? 1 : 0; }

int IsLinkPropertyRecordAction(WORD code) {
  switch (code) {
    case kActionGetHotspotData:
    case kActionSetHotspotData:
    case kActionGetSectionTitle:
    case kActionSetSectionTitle:
    case kActionFileNames:
    case kActionLinkTexts:
    case kActionGetAnchorText:
    case kActionSetAnchorText:
    case kActionGetHotspotBorder:
    case kActionSetHotspotBorder:
    case kActionGetActionFormula:
    case kActionSetActionFormula:
    case kActionGetButtonText:
    case kActionSetButtonText:
    case kActionGetTargetFrame:
    case kActionSetTargetFrame:
    case kActionSetLinkUrl:
    case kActionClientScriptText:
    case kActionBlobText:
    case kActionAttachmentDate:
    case kActionFileSize:
    case kActionStoredFileSize:
    case kActionAttachmentMD5:
    case kActionAttachmentCompression:
    case kActionElementName:
      return 1;
    default:
      return 0;
  }
}

STATUS LinkPropertyAtTarget(RTActionContext* ctx) {
  if (ctx->actionCode == kActionInsideHotspot && ctx->hotspotDepth > 0 &&
      ctx->session != nullptr && ctx->session->globals != nullptr)
    PropertyCounter(ctx->session) += 1;
  return NOERROR;
}

STATUS LinkPropertyRecord(const BYTE* record, WORD signature, DWORD length, RTActionContext* ctx,
                          const void** out, DWORD* out_length, bool* drop) {
  (void)drop;
  if (ctx->session == nullptr || ctx->session->globals == nullptr) return kStatusBadArgument;
  switch (ctx->actionCode) {
    case kActionGetHotspotData: return GetHotspotData(record, signature, length, ctx);
    case kActionSetHotspotData:
      return SetHotspotData(record, signature, length, ctx, out, out_length);
    case kActionGetSectionTitle: return GetSectionTitle(record, signature, length, ctx);
    case kActionSetSectionTitle:
      return SetSectionTitle(record, signature, length, ctx, out, out_length);
    case kActionFileNames: return GetFileNames(record, signature, length, ctx);
    case kActionLinkTexts: return GetLinkText(record, signature, length, ctx);
    case kActionGetAnchorText: return GetAnchorText(record, signature, length, ctx);
    case kActionSetAnchorText:
      return SetAnchorText(record, signature, length, ctx, out, out_length);
    case kActionGetHotspotBorder: return GetHotspotBorder(record, signature, length, ctx);
    case kActionSetHotspotBorder:
      return SetHotspotBorder(record, signature, length, ctx, out, out_length);
    case kActionGetActionFormula: return GetActionFormula(record, signature, length, ctx);
    case kActionSetActionFormula:
      return SetActionFormula(record, signature, length, ctx, out, out_length);
    case kActionGetButtonText: return GetButtonText(record, signature, length, ctx);
    case kActionSetButtonText:
      return SetButtonText(record, signature, length, ctx, out, out_length);
    case kActionGetTargetFrame: return GetTargetFrame(record, signature, length, ctx);
    case kActionSetTargetFrame:
      return SetTargetFrame(record, signature, length, ctx, out, out_length);
    case kActionSetLinkUrl: return SetLinkUrl(record, signature, length, ctx, out, out_length);
    case kActionClientScriptText:
    case kActionBlobText: return GetPartText(record, signature, length, ctx);
    case kActionAttachmentDate: return GetAttachmentDate(record, signature, length, ctx);
    case kActionFileSize:
    case kActionStoredFileSize: return AddFileSize(record, signature, length, ctx);
    case kActionAttachmentMD5: return GetAttachmentMD5(record, signature, length, ctx);
    case kActionAttachmentCompression:
      return ReadAttachmentCompression(record, signature, length, ctx);
    case kActionElementName: return GetElementName(record, signature, length, ctx);
    default: return NOERROR;
  }
}

}  // namespace qv
