// Names of a rich-text picture.
#include "media/image_names.h"

#include <cctype>
#include <cstdio>
#include <cstring>

#include "options/mailnames.h"
#include "records/image_data.h"
#include "records/rtnotes.h"
#include "records/signatures.h"

namespace qv {

// Builds part names for pictures and cleans file names found in documents. For a picture in the
// text, ImageContentId joins the stored position, the kind found by ImageKindOfRun and the note's
// id through FormatImageContentId. For a named resource, ImageResourceContentId first runs
// CleanImageFileName and then escapes what is left. The node's signature decides which structure
// its extra data is read as, so the two must match; on false, segment and offset stay unset.
bool ImageStoredPosition(const RTRecordNode* node, WORD* segment, DWORD* offset) {
  if (node == nullptr || node->extra == nullptr) return false;
  if (node->signature == SIG_CD_GRAPHIC) {
    const auto* extra = static_cast<const RTGraphicExtra*>(node->extra);
    *segment = extra->segment;
    *offset = extra->offset;
    return true;
  }
  if (node->signature == SIG_CD_BITMAPHEADER) {
    const auto* extra = static_cast<const RTBitmapExtra*>(node->extra);
    *segment = extra->segment;
    *offset = extra->offset;
    return true;
  }
  return false;
}

int ImageKindOfRun(const RTRecordNode* node) {
  if (node == nullptr || node->signature != SIG_CD_GRAPHIC) return kImageKindGif;
  int kind = kImageKindGif;
  for (const RTRecordNode* n = node->next; n != nullptr; n = n->next) {
    const WORD sig = n->signature;
    // Going past these records would pick up the type of a later picture. Within the run a later
    // image header overrides an earlier one.
    if (sig == SIG_CD_END || IsText(sig) || sig == SIG_CD_GRAPHIC) break;
    ImageHeaderFields header;
    if (ReadImageHeader(n, &header)) {
      kind = header.type == kImageTypeGif   ? kImageKindGif
             : header.type == kImageTypePng ? kImageKindPng
                                            : kImageKindOther;
    }
  }
  return kind;
}

void FormatImageContentId(int kind, WORD segment, DWORD offset, DWORD note_high, DWORD note_low,
                          char* out, std::size_t size) {
  if (out == nullptr || size == 0) return;
  // Kind 1, segment 2, offset 0x1A4 and note words 0x85257 and 0xABCD give
  // "_1_0000020001A4000852570000ABCD". The widths are minimums: an offset above 0xFFFFFF takes
  // more digits.
  std::snprintf(out, size, "_%d_%.6d%.6lX%08lX%08lX", kind, static_cast<int>(segment),
                static_cast<unsigned long>(offset), static_cast<unsigned long>(note_high),
                static_cast<unsigned long>(note_low));
  for (char* c = out; *c != '\0'; ++c) *c = static_cast<char>(std::toupper(static_cast<unsigned char>(*c)));
}

bool ImageContentId(const RTRecordNode* node, const UNID& unid, char* out, std::size_t size) {
  if (out == nullptr || size == 0) return false;
  out[0] = '\0';
  WORD segment = 0;
  DWORD offset = 0;
  if (!ImageStoredPosition(node, &segment, &offset)) return false;
  FormatImageContentId(ImageKindOfRun(node), segment, offset, unid.Note.Innards[1],
                       unid.Note.Innards[0], out, size);
  return true;
}

bool CleanImageFileName(const char* name, std::size_t length, char* out, std::size_t size) {
  if (out == nullptr || size == 0) return false;
  out[0] = '\0';
  if (name == nullptr) return false;
  std::size_t n = 0;
  // The bound n + 1 < size keeps a byte for the NUL. "a/b.gif|alias" comes out as "a_b.gif".
  for (std::size_t i = 0; i < length && name[i] != '\0' && name[i] != '|' && n + 1 < size; ++i) {
    char c = name[i];
    if (c == '/' || c == '\\' || c == ':' || static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '_';
    out[n++] = c;
  }
  out[n] = '\0';
  // A leading dot would make a hidden file another program may read as its
  // settings (".htaccess"): it becomes "_" as a separator does. A name of
  // dots only names a folder and is no file's name.
  if (n > 0 && out[0] == '.' && std::strspn(out, ".") != n) out[0] = '_';
  if (NamesNoFile(out)) {
    out[0] = '\0';
    return false;
  }
  return true;
}

bool ImageResourceContentId(const char* name, std::size_t length, char* out, std::size_t size) {
  if (out == nullptr || size == 0) return false;
  out[0] = '\0';
  // Holds 255 bytes of name; with each escaped to three characters the result is at most 765 and a
  // NUL, which fits kImageResourceIdSize.
  char clean[256];
  if (!CleanImageFileName(name, length, clean, sizeof clean)) return false;
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::size_t n = 0;
  for (const char* c = clean; *c != '\0'; ++c) {
    const unsigned char b = static_cast<unsigned char>(*c);
    const bool kept = (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') ||
                      b == '.' || b == '-' || b == '_';
    // Using >= leaves room for the NUL. A result that does not fit is emptied instead of cut,
    // since a cut one could equal another resource's name.
    if (n + (kept ? 1 : 3) >= size) {
      out[0] = '\0';
      return false;
    }
    if (kept) {
      out[n++] = static_cast<char>(b);
    } else {
      // "=" is itself escaped, as "=3D", so an escape cannot be confused with name text. "my
      // pic.gif" becomes "my=20pic.gif".
      out[n++] = '=';
      out[n++] = kHex[b >> 4];
      out[n++] = kHex[b & 15];
    }
  }
  out[n] = '\0';
  return true;
}

}  // namespace qv
