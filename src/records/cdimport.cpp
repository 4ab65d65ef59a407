// CD files appended to an action's output, and the image bytes behind an
// image header.
#include <algorithm>
#include <cstring>

#include "VexilRTChunk.h"
#include "VexilRTItem.h"
#include "core/globals.h"
#include "core/status_codes.h"
#include "platform/richtext.h"
#include "platform/status.h"
#include "records/actioncontext.h"
#include "records/fonttable.h"
#include "records/image_data.h"
#include "records/paragraphs.h"
#include "records/recordreads.h"
#include "records/rtitemstate.h"
#include "records/rtnotes.h"

namespace qv {

namespace {

constexpr DWORD kTextFaceAt = 4;        // face byte of a text record's font id
constexpr BYTE kLastFixedFace = 4;      // faces 0 to 4 are the platform's own
constexpr BYTE kRemappedFaceLimit = 200;
constexpr DWORD kCDFileLayoutWidth = 1440;

// Raises the WORD at offset by shift when the record holds it.
void ShiftIdAt(char* record, DWORD length, DWORD offset, WORD shift) {
  if (offset + 2 > length) return;
  const auto id = static_cast<WORD>(LoadWord(record + offset) + shift);
  std::memcpy(record + offset, &id, 2);
}

void ShiftParagraphIds(WORD signature, char* record, DWORD length, WORD shift) {
  switch (signature) {
    case SIG_CD_PABREFERENCE: ShiftIdAt(record, length, kReferenceIdAt, shift); break;
    case SIG_CD_STYLENAME: ShiftIdAt(record, length, kStyleNameIdAt, shift); break;
    case SIG_CD_PABFORMREF:
      ShiftIdAt(record, length, kFormulaRefIdsAt[0], shift);
      ShiftIdAt(record, length, kFormulaRefIdsAt[1], shift);
      break;
    case SIG_CD_PABDEFINITION: ShiftIdAt(record, length, kPabIdAt, shift); break;
    case SIG_CD_PABHIDE: ShiftIdAt(record, length, kHideIdAt, shift); break;
    default: break;
  }
}

// The id the last font-table merge gave the face, or the face itself.
BYTE RemappedFace(const FaceIdRemap& remap, BYTE face) {
  for (WORD i = 0; i < remap.count && i < kFaceIdRemapSize; ++i)
    if (remap.from[i] == face) {
      const BYTE to = remap.to[i];
      return to < kRemappedFaceLimit ? to : face;
    }
  return face;
}

}  // namespace

STATUS ImportCDFileStep(const BYTE* record, WORD signature, DWORD length, void* context) {
  auto* ctx = static_cast<RTActionContext*>(context);
  LSXLsiSession* session = ctx->session;
  VexilRTItem* item = ctx->emit.item;
  if (session == nullptr || item == nullptr || item->state == nullptr)
    return kStatusGenericFailure;
  char* stored = const_cast<char*>(reinterpret_cast<const char*>(record));
  if (signature == SIG_CD_FONTTABLE)
    return MergeFontTableRecord(session, item->state, item->noteHandle, stored, length);

  unsigned long host_length = length;
  // The host form lies in the item's work block: a copy of the file's
  // record that may be changed before it is emitted.
  char* host = ConvertFromCanonical(session, item->state, stored, signature, &host_length);
  if (host == nullptr) return kStatusGenericFailure;
  const auto hlen = static_cast<DWORD>(host_length);
  const FaceIdRemap& remap = session->globals->faceIdRemap;
  if (signature == SIG_CD_TEXT && remap.count != 0 && hlen > kTextFaceAt) {
    const auto face = static_cast<BYTE>(host[kTextFaceAt]);
    if (face > kLastFixedFace) host[kTextFaceAt] = static_cast<char>(RemappedFace(remap, face));
  } else if (ctx->paragraphIdShift != 0) {
    ShiftParagraphIds(signature, host, hlen, ctx->paragraphIdShift);
  }
  return EmitRecord(host, signature, hlen, &ctx->emit);
}

STATUS ImportCDFile(const char* path, RTActionContext* ctx) {
  if (ctx == nullptr) return kStatusBadArgument;
  InitDefaultParagraph(1, 0, ctx);
  ctx->paragraphDefinition.id = 1;
  SessionGlobals* globals = ctx->session != nullptr ? ctx->session->globals : nullptr;
  const WORD offset = globals != nullptr ? globals->cdImportParagraphIdOffset : 0;
  // Faces are remapped only by the file's own font table, never by the
  // table of an earlier merge.
  if (globals != nullptr) globals->faceIdRemap.count = 0;
  ctx->paragraphIdShift = static_cast<WORD>(offset + kCDFileParagraphIdShift);
  const STATUS status = RichTextFromText(path, ImportCDFileStep, ctx, kCDFileLayoutWidth);
  if (status != NOERROR && ctx->chunk != nullptr) ctx->chunk->errorCode = kCodeCDFileImport;
  return status;
}

DWORD ReadImageSegments(const RTRecordNode* node, char* buffer, DWORD size) {
  if (buffer == nullptr) return 0;
  for (; node != nullptr; node = node->next) {
    const WORD sig = node->signature;
    if (sig == SIG_CD_IMAGEHEADER) break;
    if (sig == SIG_CD_BITMAPHEADER || sig == SIG_CD_PARAGRAPH || sig == SIG_CD_PABREFERENCE ||
        sig == SIG_CD_TEXT)
      return 0;
  }
  ImageData image;
  if (!FindImageData(node, &image)) return 0;
  ImageDataReader reader;
  StartImageData(image, kAllImageSegments, &reader);
  DWORD total = 0;
  bool fits = true;
  const BYTE* piece = nullptr;
  for (DWORD n; (n = NextImageData(&reader, &piece)) > 0;) {
    if (n > size - total) {
      fits = false;
      break;
    }
    std::memcpy(buffer + total, piece, n);
    total += n;
  }
  if (!fits || total != size) {
    std::memset(buffer, 0, size);
    return 0;
  }
  buffer[size] = '\0';
  return size;
}

}  // namespace qv
