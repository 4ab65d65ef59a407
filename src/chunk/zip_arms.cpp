// The zip arms: a chunk's first picture and its attachment icons into the
// zip storage of an EPUB package (see zip_arms.h).
#include "chunk/zip_arms.h"

#include <strings.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "LSXLsiSession.h"
#include "core/globals.h"
#include "core/status_codes.h"
#include "core/tracked.h"
#include "options/text.h"
#include "platform/assist.h"
#include "platform/base64.h"
#include "platform/cset.h"
#include "platform/status.h"
#include "platform/task.h"
#include "records/action_codes.h"
#include "records/actioncontext.h"
#include "records/image_data.h"
#include "records/layouts.h"
#include "records/resource_layout.h"
#include "records/signatures.h"
#include "zip/zip_storage.h"

namespace qv {
namespace {

// The hotspot types of an attached file.
constexpr WORD kHotspotFile = 4;
constexpr WORD kHotspotFileLink = 10;
// An image resource: a named element of this class.
constexpr WORD kResourceClassImage = 19;

// The icon's block, and what the drawing may fill of it.
constexpr DWORD kIconBlockSize = 65406;
constexpr DWORD kIconOffer = 65342;
// The caption's point sizes: the file's name, and the removal note.
constexpr int kCaptionPoints = 12;
constexpr int kRemovedPoints = 11;
constexpr char kRemovedCaption[] = "(Attachment removed)";
constexpr char kRemovedColour[] = "rgba(255,255,0,1)";
// A name read from the hotspot is at most this long.
constexpr DWORD kNameLimit = 255;
// Room an icon's entry name keeps for "_<number>.gif".
constexpr std::size_t kUniqueRoom = 12;

// ---------------------------------------------------------------------------
// 73: the first picture.

bool IsResourceReference(WORD signature) {
  return signature == SIG_CD_RESOURCE || signature == SIG_CD_HREF2 ||
         signature == SIG_CD_TABLECELL_HREF || signature == SIG_CD_BACKGROUND_RESOURCE;
}

// The picture belongs to an element that names an image resource: the
// first text, hotspot end or resource reference after it is such a
// reference.
bool ShowsImageResource(const RTRecordNode* from) {
  for (const RTRecordNode* n = from; n != nullptr; n = n->next) {
    if (n->signature != SIG_CD_TEXT && n->signature != SIG_CD_HOTSPOTEND &&
        !IsResourceReference(n->signature))
      continue;
    if (!IsResourceReference(n->signature)) return false;
    const BoundedView v(n);
    return v.Word(resource_layout::kKindAt) == resource_layout::kKindNamedElement &&
           v.Word(resource_layout::kClassAt) == kResourceClassImage;
  }
  return false;
}

STATUS ImageToZip(RTActionContext* ctx, zipstorage* zip, const char* name) {
  RTRecordNode* header = ctx->currentNode;
  if (header == nullptr) return NOERROR;
  // The segment count: the header's, else a second header's.
  DWORD count = ImageHeaderView(header).seg_count();
  const RTRecordNode* start = header->next;
  if (count == 0 && start != nullptr && start->signature == SIG_CD_IMAGEHEADER2) {
    count = ImageHeader2View(start).seg_count();
    start = start->next;
  }
  if (count == 0) return NOERROR;  // the next image header is tried
  ctx->resultTaken = 1;
  if (ShowsImageResource(start)) return NOERROR;

  ImageData image;
  if (!FindImageData(header, &image) || image.firstSegment == nullptr ||
      image.presentLength < image.statedLength) {
    TaskLogMessage("AddImageToZip: the picture at record %lu holds %lu of the %lu bytes its "
                   "header states; %s is not written",
                   ERR_QV_CORRUPT, static_cast<unsigned long>(header->recordNumber),
                   static_cast<unsigned long>(image.presentLength),
                   static_cast<unsigned long>(image.statedLength), name);
    return ERR_QV_CORRUPT;
  }
  ImageDataReader reader;
  StartImageData(image, image.statedLength, &reader);
  const BYTE* piece = nullptr;
  int result = kZipOk;
  bool first = true;
  for (DWORD n = NextImageData(&reader, &piece); n != 0 && result == kZipOk;
       n = NextImageData(&reader, &piece)) {
    result = zip->AddFromMemory(name, piece, n, first ? 1 : 0, 0, 0);
    first = false;
  }
  if (result == kZipOk)
    result = zip->AddFromMemory(name, reinterpret_cast<const BYTE*>(""), 0, first ? 1 : 0, 1, 0);
  if (result != kZipOk) {
    TaskLogMessage("AddImageToZip: unable to write the zip entry %s (zip status %d)", ERR_QV_IO,
                   name, result);
    return ERR_QV_IO;
  }
  return NOERROR;
}

// ---------------------------------------------------------------------------
// 76: attachment icons.

// The text at *at of the hotspot's data up to its NUL (or the data's end),
// at most kNameLimit bytes kept.
std::string ReadName(const char* data, DWORD length, DWORD* at) {
  if (*at >= length) return {};
  const char* s = data + *at;
  const DWORD avail = length - *at;
  const void* nul = std::memchr(s, '\0', avail);
  const DWORD n = nul != nullptr ? static_cast<DWORD>(static_cast<const char*>(nul) - s) : avail;
  *at += n + 1;
  return std::string(s, n < kNameLimit ? n : kNameLimit);
}

// A name from the document as one part of a path: UTF-8, every separator
// and control byte replaced by "_", and a run of dots that would climb out
// of the folder (".." anywhere) made "_." so that the part stays inside
// it. Never empty.
std::string PathPart(LSXLsiSession* session, const std::string& lmbcs) {
  char utf8[kNameLimit * 3 + 1];
  const DWORD n = TranslateFromLmbcsBytes(session, lmbcs.data(), static_cast<DWORD>(lmbcs.size()),
                                          utf8, sizeof utf8, CSET_UTF8);
  std::string part(utf8, n);
  for (char& c : part) {
    const auto b = static_cast<unsigned char>(c);
    if (c == '/' || c == '\\' || c == ':' || b < 0x20 || b == 0x7F) c = '_';
  }
  for (size_t at = part.find(".."); at != std::string::npos; at = part.find("..", at))
    part[at] = '_';
  if (part.empty()) part.push_back('_');
  return part;
}

// The extension of a name (from its last dot, the dot included), or empty.
std::string ExtensionOf(const std::string& name) {
  const size_t dot = name.rfind('.');
  const size_t slash = name.find_last_of("/\\");
  if (dot == std::string::npos || (slash != std::string::npos && slash > dot)) return {};
  return name.substr(dot);
}

bool EndsWithNoCase(const std::string& text, const std::string& end) {
  return text.size() >= end.size() &&
         strcasecmp(text.c_str() + text.size() - end.size(), end.c_str()) == 0;
}

// The name cut (at a whole UTF-8 character, its extension kept) so that
// the path it ends stays within the storage's name limit.
std::string FitName(const std::string& name, size_t room) {
  if (name.size() <= room) return name;
  const std::string ext = ExtensionOf(name);
  const size_t keep_ext = ext.size() < room / 2 ? ext.size() : 0;
  size_t stem = room - keep_ext;
  while (stem > 0 && (static_cast<unsigned char>(name[stem]) & 0xC0) == 0x80) --stem;
  return name.substr(0, stem) + name.substr(name.size() - keep_ext);
}

// The manifest's id of a path: the path without its extension, "/" and "."
// as "_" (and any byte an XML name cannot hold), "x" first when it does
// not begin with a letter; "_2", "_3" ... when the manifest has it already.
std::string ManifestId(const std::string& path, const std::string& manifest) {
  const std::string ext = ExtensionOf(path);
  std::string id = path.substr(0, path.size() - ext.size());
  for (char& c : id) {
    const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                      c == '-' || c == '_';
    if (!keep) c = '_';
  }
  if (id.empty()) id.push_back('x');
  if (!((id[0] >= 'a' && id[0] <= 'z') || (id[0] >= 'A' && id[0] <= 'Z'))) id[0] = 'x';
  std::string unique = id;
  for (int n = 2; manifest.find("id=\"" + unique + "\"") != std::string::npos; ++n)
    unique = id + "_" + std::to_string(n);
  return unique;
}

std::string XmlAttribute(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c; break;
    }
  }
  return out;
}

// The icon of the attachment: the caption drawn under the file's icon,
// then the removal note drawn onto that. Its bytes in the block; 0 when it
// could not be drawn.
DWORD DrawIcon(LSXLsiSession* session, const std::string& caption, const std::string& ext,
               BYTE* block) {
  DWORD size = kIconOffer;
  const char* extension = ext.empty() ? nullptr : ext.c_str();
  if (AnnotateGifToBuffer(nullptr, caption.c_str(), block, &size, 1, kCaptionPoints, extension,
                          nullptr, nullptr, nullptr, nullptr) != NOERROR ||
      size == 0)
    return 0;
  char* icon = session->messageBuffer;
  static constexpr char kCustom[] = "CUSTOM,";
  const std::string base64 = Base64Encode(block, size);
  if (sizeof kCustom + base64.size() > kMessageBufferSize) return 0;
  std::memcpy(icon, kCustom, sizeof kCustom - 1);
  std::memcpy(icon + sizeof kCustom - 1, base64.c_str(), base64.size() + 1);
  size = kIconOffer;
  if (AnnotateGifToBuffer(icon, kRemovedCaption, block, &size, 1, kRemovedPoints, extension,
                          kRemovedColour, nullptr, nullptr, nullptr) != NOERROR)
    return 0;
  return size;
}

STATUS AttachmentToZip(const BYTE* record, DWORD length, RTActionContext* ctx, zipstorage* zip) {
  const HotspotBeginView hotspot(record, length);
  const WORD type = hotspot.type();
  if (type != kHotspotFile && type != kHotspotFileLink) return NOERROR;
  const DWORD fixed = layout::CDHOTSPOTBEGIN::kSize;
  DWORD data_length = hotspot.data_length();
  if (data_length == 0 || length <= fixed) return NOERROR;
  if (data_length > length - fixed) data_length = length - fixed;
  const char* data = reinterpret_cast<const char*>(record) + fixed;
  LSXLsiSession* session = ctx->session;
  SessionGlobals* g = session->globals;

  DWORD at = 0;
  const std::string stored = ReadName(data, data_length, &at);
  const std::string shown = ReadName(data, data_length, &at);
  if (stored.empty()) return NOERROR;
  // The path: the prefix (a folder of the package) and the name as one
  // part of it, the shown name's extension added when the name lacks it;
  // "/" between parts.
  std::string prefix = ctx->optionText != nullptr ? ctx->optionText : "";
  for (char& c : prefix)
    if (c == '\\') c = '/';
  if (!prefix.empty() && prefix.back() != '/') prefix += '/';
  std::string name = PathPart(session, stored);
  const std::string shown_ext = ExtensionOf(PathPart(session, shown));
  if (!shown_ext.empty() && !EndsWithNoCase(name, shown_ext)) name += shown_ext;
  const std::string caption = name;
  const std::string ext = ExtensionOf(name);
  if (g->epubManifest == nullptr) return NOERROR;  // no package to list the icon in
  if (prefix.size() + kUniqueRoom >= kZipNameLimit) {
    TaskLogMessage("AddAttachmentsToZip: the folder %s is too long for an entry name", ERR_QV_IO,
                   prefix.c_str());
    return ERR_QV_IO;
  }
  // The icon's entry: the extension ".gif", within the name limit, and a
  // name of its own ("_2", "_3" ... after its stem) when the package lists
  // the name already (two files whose names differ only in their
  // extension), so that no icon replaces another.
  const std::string stem =
      FitName(name.substr(0, name.size() - ext.size()), kZipNameLimit - prefix.size() - kUniqueRoom);
  std::string path = prefix + stem + ".gif";
  std::string href = XmlAttribute(path);
  for (int n = 2; g->epubManifest->find("href=\"" + href + "\"") != std::string::npos; ++n) {
    path = prefix + stem + "_" + std::to_string(n) + ".gif";
    href = XmlAttribute(path);
  }

  trackedblock_info* block = VexilAllocBlock(session, __LINE__, __FILE__, kIconBlockSize, 0);
  if (block == nullptr || block->data == nullptr) {
    if (block != nullptr) VexilReleaseBlock(session, block);
    TaskLogMessage("AddAttachmentsToZip: out of memory for the icon of %s", kStatusOutOfMemory,
                   caption.c_str());
    return kStatusOutOfMemory;
  }
  auto* bytes = static_cast<BYTE*>(block->data);
  const DWORD size = DrawIcon(session, caption, ext, bytes);
  STATUS status = NOERROR;
  if (size == 0) {
    TaskLogMessage("AddAttachmentsToZip: the icon of %s could not be drawn", ERR_QV_CORRUPT,
                   caption.c_str());
    status = ERR_QV_CORRUPT;
  } else {
    const int result = zip->AddFromMemory(path.c_str(), bytes, size, 1, 1, 0);
    if (result != kZipOk) {
      TaskLogMessage("AddAttachmentsToZip: unable to write the zip entry %s (zip status %d)",
                     ERR_QV_IO, path.c_str(), result);
      status = ERR_QV_IO;
    } else {
      const std::string id = ManifestId(path, *g->epubManifest);
      *g->epubManifest += "    <item href=\"" + href + "\" id=\"" + id +
                          "\" media-type=\"image/gif\"/>\r\n";
    }
  }
  VexilReleaseBlock(session, block);
  return status;
}

}  // namespace

int IsZipArmAction(WORD code) {
  return code == kActionImageToZip || code == kActionAttachmentsToZip ? 1 : 0;
}

STATUS ZipRecord(const BYTE* record, WORD signature, DWORD length, RTActionContext* ctx) {
  LSXLsiSession* session = ctx->session;
  if (session == nullptr || session->globals == nullptr) return NOERROR;
  zipstorage* zip = session->globals->zipTarget;
  if (zip == nullptr) return NOERROR;
  if (ctx->actionCode == kActionImageToZip) {
    if (ctx->resultTaken) return NOERROR;
    if (signature == SIG_CD_BITMAPHEADER) {
      ctx->resultTaken = 1;
      return NOERROR;
    }
    if (signature != SIG_CD_IMAGEHEADER || ctx->optionText == nullptr) return NOERROR;
    return ImageToZip(ctx, zip, ctx->optionText);
  }
  if (signature != SIG_CD_HOTSPOTBEGIN && signature != SIG_CD_V4HOTSPOTBEGIN) return NOERROR;
  return AttachmentToZip(record, length, ctx, zip);
}

}  // namespace qv
