// Actions 2814 (refresh an attachment's icon) and 2815 (rename an
// attachment): the file hotspots of the targets get their picture drawn
// again with their caption (the displayed file name, or the new name), and
// 2815 writes the new name into the hotspot record.
#include <cstring>

#include "LSXLsiSession.h"
#include "VexilRTChunk.h"
#include "VexilRTItem.h"
#include "chunk/graphic_op_arms.h"
#include "core/globals.h"
#include "core/optstring.h"
#include "core/status_codes.h"
#include "core/tracked.h"
#include "media/base64.h"
#include "media/graphic_records.h"
#include "media/image_resources.h"
#include "media/images.h"
#include "options/text.h"
#include "platform/assist.h"
#include "platform/cset.h"
#include "platform/nsf.h"
#include "platform/task.h"
#include "records/action_codes.h"
#include "records/actioncontext.h"
#include "records/emitter.h"
#include "records/layouts.h"
#include "records/rtnotes.h"
#include "records/signatures.h"

namespace qv {
namespace {

constexpr WORD kHotspotFile = 4;
constexpr WORD kHotspotFileV4 = 10;
constexpr DWORD kCaptionSize = 256;        // a displayed name, translated, with its NUL
constexpr DWORD kNewNameLimit = 130;       // the new name of a renamed attachment
constexpr DWORD kIconBlockSize = 65406;
constexpr DWORD kIconCapacity = 65342;
constexpr int kCaptionPoints = 12;
constexpr int kNotePoints = 10;
constexpr int kSuffixLayout = 1;
constexpr char kIconPrefix[] = "CUSTOM,";
constexpr char kSuffixColourRefresh[] = "rgba(239,239,239,1)";
constexpr char kSuffixColourRename[] = "rgba(239,239,239,0)";
constexpr DWORD kValueSize = kOptionValueLimit + 1;

bool IsFileHotspotSignature(WORD sig) {
  return sig == SIG_CD_HOTSPOTBEGIN || sig == SIG_CD_V4HOTSPOTBEGIN;
}

// A file hotspot's begin record with data.
bool IsFileHotspot(const RTRecordNode* n) {
  if (n == nullptr || !IsFileHotspotSignature(n->signature)) return false;
  const HotspotBeginView v(n);
  return (v.type() == kHotspotFile || v.type() == kHotspotFileV4) && v.data_length() > 0;
}

// The file hotspot the node lies in: walking back, the first file hotspot
// begin before any hotspot end; null when there is none.
const RTRecordNode* EnclosingFileHotspot(const RTRecordNode* node) {
  for (const RTRecordNode* n = node != nullptr ? node->prev : nullptr; n != nullptr; n = n->prev) {
    if (IsHotspotEnd(n->signature)) return nullptr;
    if (IsFileHotspot(n)) return n;
  }
  return nullptr;
}

// The hotspot's data: the attachment name (up to its NUL) and the displayed
// name behind it. False when the attachment name has no NUL inside the data.
bool HotspotNames(const RTRecordNode* hotspot, const char** name, DWORD* name_length,
                  const char** shown, DWORD* shown_length) {
  const HotspotBeginView v(hotspot);
  DWORD got = 0;
  const char* data = v.Bytes(layout::CDHOTSPOTBEGIN::kSize, v.data_length(), &got);
  if (data == nullptr) return false;
  const void* nul = std::memchr(data, '\0', got);
  if (nul == nullptr) return false;
  *name = data;
  *name_length = static_cast<DWORD>(static_cast<const char*>(nul) - data);
  *shown = data + *name_length + 1;
  const DWORD rest = got - *name_length - 1;
  const void* end = std::memchr(*shown, '\0', rest);
  *shown_length = end != nullptr ? static_cast<DWORD>(static_cast<const char*>(end) - *shown) : rest;
  return true;
}

const char* Options(const RTActionContext* ctx) {
  const char* own = ctx->session->globals->insertionOptions;
  if (own != nullptr) return own;
  return ctx->optionText != nullptr ? ctx->optionText : "";
}

// The caption of the hotspot (the displayed name, translated, for 2814; the
// new name for 2815) into caption.
void CaptionOf(const RTRecordNode* hotspot, RTActionContext* ctx, char caption[kCaptionSize]) {
  caption[0] = '\0';
  if (ctx->actionCode == kActionRenameAttachment) {
    const char* name = ctx->secondText != nullptr ? ctx->secondText : "";
    const size_t n = strnlen(name, kNewNameLimit);
    std::memcpy(caption, name, n);
    caption[n] = '\0';
    return;
  }
  const char *name = nullptr, *shown = nullptr;
  DWORD name_length = 0, shown_length = 0;
  if (!HotspotNames(hotspot, &name, &name_length, &shown, &shown_length) || shown_length == 0)
    return;
  TranslateFromLmbcsBytes(ctx->session, shown, shown_length, caption, kCaptionSize, CSET_UTF8);
}

const char* ExtensionOf(const char* text) {
  const char* dot = std::strrchr(text, '.');
  return dot != nullptr && dot[1] != '\0' ? dot + 1 : nullptr;
}

// 2815 at a file hotspot's begin record: the record rebuilt with the new
// displayed name (its first 16 bytes, the attachment name, NUL, the new
// name, NUL) and emitted in its place. A hotspot whose attachment name has
// no NUL inside its data is kept as it is, with a log line.
STATUS RenameHotspot(const RTRecordNode* node, RTActionContext* ctx, bool* drop) {
  const char *name = nullptr, *shown = nullptr;
  DWORD name_length = 0, shown_length = 0;
  if (!HotspotNames(node, &name, &name_length, &shown, &shown_length)) {
    TaskLogMessage("An attachment hotspot at record %lu is left as it was: its attachment name has no end",
                   0, static_cast<unsigned long>(node->recordNumber));
    return NOERROR;
  }
  const char* new_name = ctx->secondText != nullptr ? ctx->secondText : "";
  const DWORD new_length = static_cast<DWORD>(strnlen(new_name, kNewNameLimit));
  constexpr DWORD kHead = layout::CDHOTSPOTBEGIN::kSize;
  const DWORD length = kHead + name_length + 1 + new_length + 1;
  if (length > 0xFFFF) {
    TaskLogMessage("An attachment hotspot at record %lu is left as it was: its name is too long", 0,
                   static_cast<unsigned long>(node->recordNumber));
    return NOERROR;
  }
  // The buffer holds the whole new record, whatever its length.
  auto* record = static_cast<BYTE*>(QV_ALLOC(ctx->session, length, 1));
  if (record == nullptr) return kStatusOutOfMemory;
  std::memcpy(record, node->data, kHead);
  std::memcpy(record + kHead, name, name_length);
  std::memcpy(record + kHead + name_length + 1, new_name, new_length);
  const WORD header_length = static_cast<WORD>(length);
  const WORD data_length = static_cast<WORD>(name_length + new_length + 2);
  std::memcpy(record + layout::WSIG::kLengthAt, &header_length, sizeof header_length);
  std::memcpy(record + layout::CDHOTSPOTBEGIN::kDataLengthAt, &data_length, sizeof data_length);
  const STATUS status = EmitRecord(record, node->signature, length, &ctx->emit);
  QV_FREE(ctx->session, record);
  if (status != NOERROR) return status;
  if (ctx->emit.item != nullptr) ctx->emit.item->modified = 1;
  *drop = true;
  return NOERROR;
}

// Draws text onto the icon (null: the library's own) into the block; the
// GIF's length, width and height. 0 or the drawing's status.
STATUS Draw(const char* icon, const char* text, int layout, int points, const char* colour,
            const char* font, BYTE* out, DWORD* length, WORD* width, WORD* height) {
  *length = kIconCapacity;
  const char* extension = ExtensionOf(text);
  return AnnotateGifToBuffer(icon, text, out, length, layout, points, extension, colour,
                             font != nullptr && font[0] != '\0' ? font : nullptr, width, height);
}

// The GIF in out as "CUSTOM," and its base64 text in the session's message
// buffer (its length the session's message word); the text.
const char* AsIcon(LSXLsiSession* session, const BYTE* gif, DWORD length) {
  char* text = session->messageBuffer;
  const DWORD prefix = sizeof kIconPrefix - 1;
  std::memcpy(text, kIconPrefix, prefix);
  if (Base64SizeOfLength(length, 1, 0) + prefix >= kMessageBufferSize) return nullptr;
  const DWORD n = Base64Encode(session, text + prefix, gif, length, nullptr, kBase64StyleLf, 0);
  session->messageWord = static_cast<WORD>(prefix + n);
  return text;
}

// A graphic inside a file hotspot: the new icon drawn with the caption and
// its records emitted in place of the graphic record.
STATUS RedrawIcon(const RTRecordNode* hotspot, RTActionContext* ctx, bool* drop) {
  LSXLsiSession* session = ctx->session;
  const bool rename = ctx->actionCode == kActionRenameAttachment;
  char caption[kCaptionSize];
  CaptionOf(hotspot, ctx, caption);
  trackedblock_info* block = VexilAllocBlock(session, __LINE__, __FILE__, kIconBlockSize, 0);
  if (block == nullptr || block->data == nullptr) {
    if (block != nullptr) VexilReleaseBlock(session, block);
    return kStatusOutOfMemory;
  }
  auto* gif = static_cast<BYTE*>(block->data);
  const char* options = Options(ctx);
  char value[kValueSize], font[kValueSize], colour[kValueSize], extra[kValueSize];
  // The base icon: the image resource of FileIcon=, else the resource of the
  // caption's extension; the library's own icon when neither is found.
  char* icon = nullptr;
  int plain = 0;
  DBHANDLE db = NULLHANDLE;
  if (ctx->chunk != nullptr && ctx->chunk->item != nullptr && ctx->chunk->item->noteHandle != NULLHANDLE)
    NoteGetInfo(ctx->chunk->item->noteHandle, _NOTE_DB, &db);
  const char* extension = ExtensionOf(caption);
  if (GetOptionValue(options, "FileIcon=", value) && value[0] != '\0') {
    icon = EncodeImageResourceBase64(session, db, value, nullptr, nullptr, &plain, kIconPrefix,
                                     kBase64StyleLf, 0, nullptr);
  } else if (extension != nullptr) {
    FormatScratchText(session->scratch3, "custom/fileicon/%s.gif", extension);
    icon = EncodeImageResourceBase64(session, db, session->scratch3, nullptr, nullptr, &plain,
                                     kIconPrefix, kBase64StyleLf, 0, nullptr);
  }
  const int layout = static_cast<int>(ctx->subAction);
  DWORD length = 0;
  WORD width = 0, height = 0;
  STATUS status = NOERROR;
  if (GetOptionValue(options, "PrefixText=", extra) && extra[0] != '\0') {
    const bool coloured =
        !rename && GetOptionValue(options, "PrefixColor=", colour) && std::strncmp(colour, "rgba", 4) == 0;
    if (!GetOptionValue(options, "PreviewFont=", font)) font[0] = '\0';
    status = Draw(icon, extra, layout, kNotePoints, coloured ? colour : nullptr, font, gif, &length,
                  &width, &height);
    const char* drawn = status == NOERROR ? AsIcon(session, gif, length) : nullptr;
    if (status == NOERROR && drawn == nullptr) status = ERR_QV_BUFFER_TOO_SMALL;
    if (!GetOptionValue(options, "IconFont=", font)) font[0] = '\0';
    if (status == NOERROR)
      status = Draw(drawn, caption, layout, kCaptionPoints, nullptr, font, gif, &length, &width, &height);
  } else {
    if (!GetOptionValue(options, "IconFont=", font)) font[0] = '\0';
    status = Draw(icon, caption, layout, kCaptionPoints, nullptr, font, gif, &length, &width, &height);
    if (status == NOERROR && GetOptionValue(options, "SuffixText=", extra) && extra[0] != '\0') {
      const char* drawn = AsIcon(session, gif, length);
      const char* suffix_colour = rename ? kSuffixColourRename : kSuffixColourRefresh;
      if (!rename && GetOptionValue(options, "SuffixColor=", colour) &&
          std::strncmp(colour, "rgba", 4) == 0)
        suffix_colour = colour;
      if (!GetOptionValue(options, "SuffixFont=", font)) font[0] = '\0';
      status = drawn == nullptr ? ERR_QV_BUFFER_TOO_SMALL
                                : Draw(drawn, extra, kSuffixLayout, kNotePoints, suffix_colour, font,
                                       gif, &length, &width, &height);
    }
  }
  if (icon != nullptr) {
    if (plain)
      delete[] icon;
    else
      QV_FREE(session, icon);
  }
  if (status == NOERROR) {
    GraphicRecordArgs args;
    args.width = width;
    args.height = height;
    status = GenerateCDRecordsFromGraphicBuffer(gif, length, kGraphicImageGif, &ctx->emit, args, 1);
    if (status == NOERROR) {
      if (ctx->emit.item != nullptr) ctx->emit.item->modified = 1;
      *drop = true;
    }
  } else {
    // No new icon: the pass fails and the body stays as it was (the old
    // icon's data would otherwise go without a picture in its place).
    TaskLogMessage("The icon of an attachment hotspot at record %lu was not drawn", status,
                   static_cast<unsigned long>(hotspot->recordNumber));
    if (status == kStatusNoRecord) status = kStatusGenericFailure;
  }
  VexilReleaseBlock(session, block);
  return status;
}

// The records of an old icon's picture.
bool IsIconData(WORD sig) {
  switch (sig) {
    case SIG_CD_IMAGEHEADER2:
    case SIG_CD_IMAGESEGMENT:
    case SIG_CD_IMAGEHEADER:
    case SIG_CD_BITMAPHEADER:
    case SIG_CD_BITMAPSEGMENT:
    case SIG_CD_COLORTABLE:
    case SIG_CD_PATTERNTABLE:
    case SIG_CD_CAPTION:
      return true;
    default:
      return false;
  }
}

}  // namespace

STATUS AttachmentIconRecord(WORD signature, RTActionContext* ctx, bool* drop) {
  const RTRecordNode* node = ctx->currentNode;
  if (node == nullptr) return NOERROR;
  if (IsFileHotspotSignature(signature)) {
    if (ctx->actionCode == kActionRenameAttachment && IsFileHotspot(node))
      return RenameHotspot(node, ctx, drop);
    return NOERROR;
  }
  if (signature != SIG_CD_GRAPHIC && !IsIconData(signature)) return NOERROR;
  const RTRecordNode* hotspot = EnclosingFileHotspot(node);
  if (hotspot == nullptr) return NOERROR;
  if (signature == SIG_CD_GRAPHIC) return RedrawIcon(hotspot, ctx, drop);
  *drop = true;
  return NOERROR;
}

}  // namespace qv
