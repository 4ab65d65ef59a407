// File attachments shown in rich text: see file_attachment.h.
#include "media/file_attachment.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "LSXLsiSession.h"
#include "VexilRTChunk.h"
#include "VexilRTItem.h"
#include "core/optstring.h"
#include "core/status_codes.h"
#include "core/tracked.h"
#include "media/attachments.h"
#include "media/graphic_records.h"
#include "media/icon_font.h"
#include "media/image_resources.h"
#include "media/images.h"
#include "media/import_filters.h"
#include "options/text.h"
#include "platform/assist.h"
#include "platform/cset.h"
#include "platform/memory.h"
#include "platform/nsf.h"
#include "platform/security.h"
#include "platform/status.h"
#include "platform/task.h"
#include "records/actioncontext.h"
#include "records/emitter.h"
#include "records/layouts.h"
#include "records/recordreads.h"
#include "records/rtitemstate.h"
#include "records/signatures.h"

namespace qv {
namespace {

// The icon's output block and the room offered to the drawing.
constexpr DWORD kIconBlockSize = 65406;
// The caption: the display name translated, at most this many bytes.
constexpr DWORD kCaptionSize = 256;
// The display name comes in as LMBCS; this is the character set the caption is translated to
// before it is drawn.
constexpr WORD kCaptionCharset = CSET_UTF8;
constexpr WORD kBuiltInGraphicVersion = 2;
constexpr WORD kCodeImportFailed = 20014;
// Room for the hotspot begin: header, two names and their NULs, a
// signature's length word and block (the platform's blocks are a few
// bytes; a longer one is left off).
constexpr DWORD kSignatureRoom = 64;
// Two names of 255 characters with their NULs take 2 * 256 = 512 bytes after the header. The last
// byte is for the zero that rounds an odd record up to even length. Raising the name limit or the
// signature room raises this sum, which BuildFileAttachment checks against the icon block at
// compile time.
constexpr DWORD kHotspotRoom = layout::CDHOTSPOTBEGIN::kSize + 2 * (kFileHotspotNameLimit + 1) +
                               2 + kSignatureRoom + 1;

// The built-in file icon: a sheet with a folded corner and lines of text,
// a GIF of 23 by 32 pixels.
constexpr BYTE kBuiltInIcon[] = {
    0x47, 0x49, 0x46, 0x38, 0x37, 0x61, 0x17, 0x00, 0x20, 0x00, 0x81, 0x00, 0x00, 0xFF, 0xFF, 0xFF,
    0x00, 0x00, 0x00, 0xC0, 0xC0, 0xC0, 0x00, 0x00, 0x80, 0x2C, 0x00, 0x00, 0x00, 0x00, 0x17, 0x00,
    0x20, 0x00, 0x40, 0x08, 0x8A, 0x00, 0x01, 0x08, 0x1C, 0x48, 0xB0, 0xA0, 0x41, 0x82, 0x01, 0x04,
    0x28, 0x5C, 0xC8, 0xB0, 0xA1, 0xC2, 0x00, 0x08, 0x1D, 0x4A, 0x64, 0x08, 0x71, 0x60, 0xC2, 0x89,
    0x13, 0x2B, 0x0A, 0xBC, 0x88, 0x51, 0xC0, 0x45, 0x8D, 0x16, 0x3B, 0x4A, 0x04, 0xC9, 0x51, 0xE4,
    0x42, 0x92, 0x26, 0x1B, 0xA2, 0x14, 0x19, 0x00, 0x64, 0x44, 0x96, 0x2D, 0x63, 0xBE, 0x1C, 0x40,
    0xB3, 0xA6, 0xCD, 0x9A, 0x0F, 0x67, 0xDE, 0xDC, 0x39, 0x20, 0x67, 0x48, 0x01, 0x3C, 0x77, 0xFA,
    0xDC, 0xA8, 0x30, 0xE8, 0xCD, 0xA1, 0x00, 0x2E, 0x1A, 0xB5, 0x89, 0x34, 0xA6, 0xD3, 0xA7, 0x50,
    0x49, 0x46, 0x85, 0x7A, 0x90, 0x28, 0x4B, 0x8F, 0x07, 0x4B, 0x66, 0x3C, 0x59, 0x50, 0xAB, 0xC9,
    0x95, 0x29, 0x9B, 0x86, 0xE5, 0xFA, 0x73, 0x2C, 0xD8, 0xB0, 0x67, 0x53, 0xA6, 0xFD, 0xFA, 0xD2,
    0x6C, 0x5B, 0xB4, 0x6F, 0xD5, 0xC6, 0x65, 0x5B, 0x16, 0x6E, 0xD5, 0xBB, 0x07, 0x03, 0x02, 0x00,
    0x3B};

// Copying with memcpy lets the field sit at any offset, aligned or not; the value is stored in the
// machine's own byte order.
void Put16(BYTE* r, DWORD at, WORD v) { std::memcpy(r + at, &v, sizeof v); }
void Put32(BYTE* r, DWORD at, DWORD v) { std::memcpy(r + at, &v, sizeof v); }

// Unlike a bare GetOptionValue, this treats an option that is present but empty as not given. The
// value buffer must hold kOptionValueBufferSize bytes, as those of its callers do.
bool Given(const char* options, const char* key, char* value) {
  return GetOptionValue(options, key, value) && value[0] != '\0';
}

// One call's state.
struct Build {
  RTActionContext* ctx = nullptr;
  LSXLsiSession* session = nullptr;
  // The item that takes the records; its noteHandle is the note the file is attached to.
  VexilRTItem* item = nullptr;
  const char* options = "";
  const char* path = "";
  const char* name = "";
  const char* display = "";
  int vertical = 1;
  // Read when the records fail: only then, and only if this is set, is the attachment removed
  // again.
  bool attached = false;  // this call attached the file
  // Scratch for option lookups, shared by the steps: the next lookup overwrites it, so a value
  // must be used before another option is read into it.
  char value[kOptionValueBufferSize] = {};
};

VexilRTItem* ActionItem(RTActionContext* ctx) {
  // The emit state's item wins over the chunk's; null comes back when neither is there, and
  // BuildFileAttachment refuses that.
  if (ctx->emit.item != nullptr) return ctx->emit.item;
  return ctx->chunk != nullptr ? ctx->chunk->item : nullptr;
}

// The item's default text header.
void TextHeader(const Build& b, BYTE header[8]) {
  // An item with state supplies its own 8-byte header, so the text takes on the font currently set
  // there.
  if (b.item->state != nullptr) {
    std::memcpy(header, b.item->state->defaultTextHeader, 8);
    return;
  }
  // Without state a plain CDTEXT header is built. The font ID's first byte is the face and its
  // fourth the point size; the two between, attributes and color, stay zero.
  std::memset(header, 0, 8);
  Put16(header, layout::WSIG::kSignatureAt, SIG_CD_TEXT);
  Put16(header, layout::WSIG::kLengthAt, static_cast<WORD>(layout::CDTEXT::kSize));
  header[layout::CDTEXT::kFontIDAt] = kDefaultFontFace;
  header[layout::CDTEXT::kFontIDAt + 3] = kDefaultFontPointSize;
}

// The length counts the bytes of the text without its NUL. The header is fetched anew for each
// text, so it follows the item's state at that moment.
STATUS EmitText(const Build& b, const char* text, DWORD length) {
  BYTE header[8];
  TextHeader(b, header);
  return EmitTextRecord(text, length, header, &b.ctx->emit);
}

// The file is one that can be attached: a regular file, readable, not
// empty. 0, or the status with the reason logged.
STATUS CheckFile(const Build& b) {
  struct stat st{};
  const char* reason = nullptr;
  STATUS status = kStatusNoInput;
  // O_NOFOLLOW makes the open fail when the last component of the path is a symbolic link, so a
  // link is reported as a file that cannot be opened. O_CLOEXEC keeps the descriptor out of
  // programs started meanwhile.
  const int fd = ::open(b.path, O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) {
    reason = "the file cannot be opened";
  } else if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    reason = "it is not a file";
  } else if (st.st_size == 0) {
    reason = "the file is empty";
    // An empty file is reported as a bad argument; the other two refusals keep kStatusNoInput.
    status = kStatusBadArgument;
  }
  // Reached after each check, passed or failed, so the descriptor is closed in either case.
  if (fd >= 0) ::close(fd);
  if (reason == nullptr) return NOERROR;
  TaskLogMessage("Failed to attach '%s': %s", status, b.path, reason);
  return status;
}

// Attaches the file under the name, unless "AlreadyAttached=Yes".
STATUS Attach(Build& b) {
  // Here the path is not checked and attached stays false, so an attachment that was there before
  // the call survives a later failure of the records.
  if (GetOptionValue(b.options, "AlreadyAttached=", b.value) && EqualsNoCase(b.value, "Yes"))
    return NOERROR;
  STATUS status = CheckFile(b);
  if (status != NOERROR) return status;
  // NOERROR means the name was found, hence is taken. This has to come before AttachFile, as a
  // later rollback removes by name and must hit only this call's file.
  if (FindAttachmentItem(b.item->noteHandle, b.name, 0, nullptr) == NOERROR) {
    TaskLogMessage("Failed to attach '%s': the note has an attachment named '%s' already",
                   kStatusBadArgument, b.path, b.name);
    return kStatusBadArgument;
  }
  status = AttachFile(b.item->noteHandle, "$FILE", b.path, b.name, 0);
  if (status != NOERROR) {
    TaskLogMessage("Failed to attach '%s'", ERR(status), b.path);
    return ERR(status);
  }
  b.attached = true;
  return NOERROR;
}

// The file hotspot begin: the names, signed unless "Sign=" says otherwise.
STATUS EmitFileHotspot(Build& b, BYTE* r) {
  namespace H = layout::CDHOTSPOTBEGIN;
  const DWORD name_length = static_cast<DWORD>(std::strlen(b.name));
  const DWORD display_length = static_cast<DWORD>(std::strlen(b.display));
  const DWORD data_length = name_length + 1 + display_length + 1;
  // Clearing the header and the data first supplies the NUL after each name, which the two copies
  // below leave out. With "a.txt" for both names, data_length is 5 + 1 + 5 + 1 = 12.
  std::memset(r, 0, H::kSize + data_length);
  std::memcpy(r + H::kSize, b.name, name_length);
  std::memcpy(r + H::kSize + name_length + 1, b.display, display_length);
  DWORD length = H::kSize + data_length;
  DWORD flags = kFileHotspotFlags;
  // A missing "Sign=" option means signed; a given one must be "Yes" in any letter case.
  const bool sign =
      !GetOptionValue(b.options, "Sign=", b.value) || EqualsNoCase(b.value, "Yes");
  if (sign) {
    DHANDLE handle = NULLHANDLE;
    DWORD signature_length = 0;
    // A signature that cannot be made is left off: the hotspot goes unsigned.
    if (SecSignBlock(r + H::kSize, data_length, 0, nullptr, &handle, &signature_length) ==
        NOERROR) {
      const void* block = MemLock(handle);
      // The length word counts against the room too, so a block of at most 62 bytes fits.
      // Otherwise length and flags stay as they were and the record goes out unsigned.
      if (block != nullptr && signature_length + 2 <= kSignatureRoom) {
        // The signature's length word directly follows the names' last NUL, and the block follows
        // the word.
        Put16(r, length, static_cast<WORD>(signature_length));
        std::memcpy(r + length + 2, block, signature_length);
        length += 2 + signature_length;
        flags |= kFileHotspotSigned;
      }
      if (block != nullptr) MemUnlock(handle);
      // The handle is freed whether or not the block could be locked or was used.
      MemFree(handle);
    }
  }
  // Rounds up to an even length: 47 becomes 48, and 48 stays 48. The added byte is zeroed because
  // the clearing above stopped at the names.
  const DWORD even = (length + 1) & ~DWORD{1};
  if (even != length) r[length] = 0;
  Put16(r, layout::WSIG::kSignatureAt, SIG_CD_HOTSPOTBEGIN);
  Put16(r, layout::WSIG::kLengthAt, static_cast<WORD>(even));
  Put16(r, H::kTypeAt, kFileHotspotType);
  Put32(r, H::kFlagsAt, flags);
  // Only the names with their NULs are counted here, not the signature or the pad byte; the record
  // length above covers all of it.
  Put16(r, H::kDataLengthAt, static_cast<WORD>(data_length));
  return EmitRecord(r, SIG_CD_HOTSPOTBEGIN, even, &b.ctx->emit);
}

// The icon's source: "CUSTOM," and the base64 text of the "FileIcon="
// resource, else of "custom/fileicon/<extension>.gif"; null when none.
char* IconSource(Build& b) {
  char resource[kOptionValueBufferSize + 32];
  if (GetOptionValue(b.options, "FileIcon=", b.value) && b.value[0] != '\0') {
    std::snprintf(resource, sizeof resource, "%s", b.value);
  } else {
    // Only the part after the last dot counts: "report.tar.gz" looks for "custom/fileicon/gz.gif",
    // while "README" and "name." have no source.
    const char* dot = std::strrchr(b.display, '.');
    if (dot == nullptr || dot[1] == '\0') return nullptr;
    std::snprintf(resource, sizeof resource, "custom/fileicon/%s.gif", dot + 1);
  }
  // The caller owns the returned text and releases it with QV_FREE on the same session.
  return EncodeImageResourceBase64(b.session, b.item->databaseHandle, resource, nullptr, nullptr,
                                   nullptr, "CUSTOM,", 0, 0, nullptr);
}

// The drawn icon as GIF graphic records. Non-zero when it cannot be drawn
// or its records cannot be made (nothing emitted then).
STATUS DrawnIcon(Build& b, BYTE* block) {
  char caption[kCaptionSize];
  const DWORD translated =
      TranslateFromLmbcs(b.session, b.display, static_cast<DWORD>(std::strlen(b.display)),
                         caption, sizeof caption, kCaptionCharset);
  // A result of 0 means nothing was translated; the untranslated name then serves as the caption.
  if (translated == 0) std::snprintf(caption, sizeof caption, "%s", b.display);
  char face[64] = {};
  AttachmentIconFace(b.display, b.options, face, sizeof face);
  const int points = AttachmentIconPoints(b.options);
  char* source = IconSource(b);
  DWORD size = kIconBlockSize;
  // Points into caption, not into the display name, and is null when the caption has no dot.
  const char* dot = std::strrchr(caption, '.');
  STATUS status = AnnotateGifToBuffer(source, caption, block, &size, b.vertical, points, dot,
                                      nullptr, face, nullptr, nullptr);
  if (source != nullptr) QV_FREE(b.session, source);
  // A drawing that reports success but no bytes, or more than the block holds, counts as failed,
  // so that Records falls back to the built-in icon.
  if (status == NOERROR && (size == 0 || size > kIconBlockSize)) status = kStatusGenericFailure;
  if (status != NOERROR) return status;
  DWORD width = 0, height = 0;
  // The measures are not used afterwards; the call serves as a check that the block holds a
  // readable GIF before any record is emitted.
  status = GetGIFSize(block, size, &width, &height);
  if (status != NOERROR) return status;
  GraphicRecordArgs args;
  return GenerateCDRecordsFromGraphicBuffer(block, size, kGraphicImageGif, &b.ctx->emit, args, 1);
}

// The built-in icon and the " - <name>" text beside it.
STATUS BuiltInIcon(Build& b) {
  RTEmitState* emit = &b.ctx->emit;
  // The three records must follow in this order: graphic, image header, segment. The header
  // announces one segment, and exactly one is emitted.
  layout_host::CDGRAPHIC g{};
  g.Header.Signature = SIG_CD_GRAPHIC;
  g.Header.Length = sizeof g;
  g.Version = kBuiltInGraphicVersion;
  STATUS status = EmitRecord(&g, SIG_CD_GRAPHIC, sizeof g, emit);
  if (status != NOERROR) return status;
  layout_host::CDIMAGEHEADER h{};
  h.Header.Signature = SIG_CD_IMAGEHEADER;
  h.Header.Length = sizeof h;
  h.ImageType = kGraphicImageGif;
  h.Width = kBuiltInIconWidth;
  h.Height = kBuiltInIconHeight;
  h.ImageDataSize = sizeof kBuiltInIcon;
  h.SegCount = 1;
  status = EmitRecord(&h, SIG_CD_IMAGEHEADER, sizeof h, emit);
  if (status != NOERROR) return status;
  constexpr DWORD kHead = layout::CDIMAGESEGMENT::kSize;
  // Segment data is padded to even length: the 177 bytes of the icon take a segment of 178.
  // DataSize keeps the true count and SegSize the padded one; the zeroed record supplies the pad
  // byte.
  constexpr DWORD kSegment = sizeof kBuiltInIcon + (sizeof kBuiltInIcon & 1);
  BYTE record[kHead + kSegment] = {};
  layout_host::CDIMAGESEGMENT s{};
  s.Header.Signature = SIG_CD_IMAGESEGMENT;
  s.Header.Length = kHead + kSegment;
  s.DataSize = sizeof kBuiltInIcon;
  s.SegSize = kSegment;
  std::memcpy(record, &s, kHead);
  std::memcpy(record + kHead, kBuiltInIcon, sizeof kBuiltInIcon);
  status = EmitRecord(record, SIG_CD_IMAGESEGMENT, sizeof record, emit);
  if (status != NOERROR) return status;
  // " - " with a name of 255 characters and the NUL needs 3 + 255 + 1 = 259 bytes, so the text is
  // never cut and n is its real length.
  char text[kFileHotspotNameLimit + 4];
  const int n = std::snprintf(text, sizeof text, " - %s", b.display);
  return EmitText(b, text, static_cast<DWORD>(n));
}

// "UseGraphic=": the picture through the import filter of its type; no
// filter, nothing shown. The filter's CD file is made in the engine's
// temporary directory and removed on every way out.
STATUS ImportedPicture(Build& b, const char* picture) {
  std::string module, fourth;
  // A picture without a filter is no error: the hotspot is still completed, just without picture
  // or icon.
  if (!FindImportExportFilter(b.session, picture, &module, &fourth, 1, 0)) return NOERROR;
  std::string cd;
  STATUS status = RunImportFilter(picture, module.c_str(), fourth.c_str(), &cd, 1);
  if (status == NOERROR) {
    status = ImportCDFile(cd.c_str(), b.ctx);
    ::unlink(cd.c_str());
  }
  // An error code already on the chunk is kept, so the first cause is the one that stays visible;
  // the status is returned either way.
  if (status != NOERROR && b.ctx->chunk != nullptr && b.ctx->chunk->errorCode == 0)
    b.ctx->chunk->errorCode = kCodeImportFailed;
  return status;
}

// Emits the whole hotspot in its fixed order: begin, names, content, optional text, end. The first
// failing step returns at once and leaves the closing records out, and BuildFileAttachment then
// takes the attachment back. The block is scratch for the hotspot begin first and for the drawn
// icon after it.
STATUS Records(Build& b, BYTE* block) {
  RTEmitState* emit = &b.ctx->emit;
  STATUS status = EmitBeginRecord(SIG_CD_V4HOTSPOTBEGIN, 0, emit);
  if (status == NOERROR) status = EmitFileHotspot(b, block);
  if (status != NOERROR) return status;

  char picture[kOptionValueBufferSize];
  if (Given(b.options, "UseGraphic=", picture)) {
    status = ImportedPicture(b, picture);
  } else if (DrawnIcon(b, block) != NOERROR) {
    // Whatever made the drawing fail is dropped here; only the built-in icon's own status counts.
    // A failed "UseGraphic=" import gets no such fallback.
    status = BuiltInIcon(b);
  }
  if (status != NOERROR) return status;

  if (Given(b.options, "UseText=", b.value)) {
    status = EmitText(b, b.value, static_cast<DWORD>(std::strlen(b.value)));
    if (status != NOERROR) return status;
  }
  // A record with a byte signature: the low byte of the signature, then the record's total length,
  // 2, in one byte.
  const BYTE end[2] = {static_cast<BYTE>(SIG_CD_HOTSPOTEND), 2};
  status = EmitRecord(end, SIG_CD_HOTSPOTEND, sizeof end, emit);
  if (status != NOERROR) return status;
  return EmitEndRecord(SIG_CD_V4HOTSPOTEND, 0, emit);
}

// The display name: the given one, else the path's last component.
const char* DisplayName(const char* path, const char* display) {
  if (display != nullptr && display[0] != '\0') return display;
  const char* back = std::strrchr(path, '\\');
  const char* slash = std::strrchr(path, '/');
  // The later of the two separators counts: "a\b/c.txt" gives "c.txt". A path ending in a
  // separator gives an empty name, which BuildFileAttachment refuses.
  const char* last = back > slash ? back : slash;
  return last != nullptr ? last + 1 : path;
}

}  // namespace

// Arguments are checked before anything is allocated or attached, so a refusal leaves the note as
// it was. Then Attach runs before Records, because the hotspot refers to the attachment by name.
STATUS BuildFileAttachment(const char* path, const char* name, const char* display, int vertical,
                           const char* options, RTActionContext* ctx) {
  if (ctx == nullptr || ctx->session == nullptr) return kStatusBadArgument;
  VexilRTItem* item = ActionItem(ctx);
  if (item == nullptr || item->noteHandle == 0) return kStatusBadArgument;
  if (path == nullptr || path[0] == '\0' || name == nullptr || name[0] == '\0') {
    TaskLogMessage("Failed to attach '%s': no file or no attachment name", kStatusBadArgument,
                   path != nullptr ? path : "");
    return kStatusBadArgument;
  }
  const char* shown = DisplayName(path, display);
  // These limits are what the fixed buffers further down rely on: the hotspot's room and the text
  // beside the built-in icon.
  if (std::strlen(name) > kFileHotspotNameLimit || std::strlen(shown) > kFileHotspotNameLimit ||
      shown[0] == '\0') {
    TaskLogMessage("Failed to attach '%s': its name is empty or longer than %u characters",
                   kStatusBadArgument, path, static_cast<unsigned>(kFileHotspotNameLimit));
    return kStatusBadArgument;
  }
  LSXLsiSession* session = ctx->session;
  auto* block = static_cast<BYTE*>(QV_ALLOC(session, kIconBlockSize, 1));
  auto* b = static_cast<Build*>(QV_ALLOC(session, sizeof(Build), 1));
  // Either allocation may have failed alone, so the one that succeeded is released.
  if (block == nullptr || b == nullptr) {
    if (block != nullptr) QV_FREE(session, block);
    if (b != nullptr) QV_FREE(session, b);
    return kStatusOutOfMemory;
  }
  static_assert(kHotspotRoom <= kIconBlockSize, "the hotspot begin is composed in the icon block");
  // The memory from QV_ALLOC is raw, so the defaults are set by constructing in place. It is later
  // released without a destructor call, which works as long as Build holds only plain values and
  // borrowed pointers.
  new (b) Build();
  b->ctx = ctx;
  b->session = session;
  b->item = item;
  b->options = options != nullptr ? options : "";
  b->path = path;
  b->name = name;
  b->display = shown;
  b->vertical = vertical;
  STATUS status = Attach(*b);
  if (status == NOERROR) {
    status = Records(*b, block);
    // A hotspot that is not written whole leaves no attachment behind that
    // nothing shows.
    if (status != NOERROR && b->attached) {
      char stored[kAttachmentNameSize];
      std::snprintf(stored, sizeof stored, "%s", name);
      // The result of the removal is not looked at; the caller gets the status that made the
      // records fail.
      RemoveAttachmentByName(item->noteHandle, stored, 0);
      TaskLogMessage("Failed to attach '%s': its hotspot could not be written", status, path);
    }
  }
  QV_FREE(session, b);
  QV_FREE(session, block);
  return status;
}

}  // namespace qv
