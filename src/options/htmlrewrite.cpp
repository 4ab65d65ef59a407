// The rewrite pass: a cleaned mail page whose pictures are MIME parts named
// by "cid:" addresses gets each picture written as a file in a target
// directory, and its references point at those files.
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <strings.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include "core/errhook.h"
#include "core/optstring.h"
#include "options/dbhelpers.h"
#include "options/htmlclean.h"
#include "options/mailnames.h"
#include "platform/os.h"
#include "platform/status.h"
#include "platform/task.h"
#include "records/actioncontext.h"

namespace qv {

namespace {

constexpr WORD kDefaultCharsetId = 171;
constexpr size_t kNameSize = kMailNameLimit + 1;
constexpr size_t kFileNameBytes = 255;    // the longest name a file system takes
constexpr size_t kCounterBytes = 4;       // "-999", the last free name tried
constexpr size_t kLongestExtension = 16;  // a longer "extension" stays in the stem

bool BeginsNoCase(const char* text, const char* prefix) {
  return text != nullptr && strncasecmp(text, prefix, std::strlen(prefix)) == 0;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A cid: URL holds the content id percent-encoded.
std::string PercentDecoded(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() + 0 && HexValue(s[i + 1]) >= 0 && HexValue(s[i + 2]) >= 0) {
      out.push_back(static_cast<char>(HexValue(s[i + 1]) * 16 + HexValue(s[i + 2])));
      i += 2;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

// A file name as a relative URL: bytes other than ASCII letters, digits
// and "-._~" are percent-encoded (':' among them, so that no name reads as
// a scheme).
std::string FileUrl(const std::string& name) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const char ch : name) {
    const auto c = static_cast<unsigned char>(ch);
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
        (c != 0 && std::strchr("-._~", c) != nullptr)) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

// The picture a cid: reference names (the text after "cid:", percent-
// encoded; "_a_name" without a dot names the picture "name"), or null.
const InlineImage* PictureOf(const std::string& cid, const InlineImage* list) {
  std::string name = cid;
  if (BeginsNoCase(name.c_str(), "_a_") && name.find('.', 3) == std::string::npos)
    name = name.substr(3);
  const std::string decoded = PercentDecoded(name);
  for (const InlineImage* e = list; e != nullptr; e = e->next) {
    if (e->contentId == nullptr || e->contentId[0] == '\0') continue;
    if (name == e->contentId || decoded == e->contentId) return e;
  }
  // The cleaner writes a URL's backslashes as slashes: a Content-ID that
  // holds one is still found.
  for (const InlineImage* e = list; e != nullptr; e = e->next) {
    if (e->contentId == nullptr || std::strchr(e->contentId, '\\') == nullptr) continue;
    std::string id = e->contentId;
    std::replace(id.begin(), id.end(), '\\', '/');
    if (name == id || decoded == id) return e;
  }
  return nullptr;
}

// The file name of a picture: a base name made of its file name, else its
// second name, else its Content-ID ("image" when nothing is left), with the
// extension of its type. A file's own extension stays; a name made of a
// Content-ID ("part1.8C5E@example.com") gets the type's after it, since its
// last period is part of a domain (".com" is a program on some systems).
std::string FileNameFor(const InlineImage* image) {
  const bool file = image->fileName != nullptr && image->fileName[0] != '\0';
  const char* source = file                        ? image->fileName
                       : image->secondName != nullptr ? image->secondName
                                                      : image->contentId;
  char base[kNameSize];
  MailFileBaseName(source, std::strlen(source), base, sizeof base);
  std::string stem = base[0] != '\0' ? base : "image";
  std::string ext = image->extension != nullptr ? image->extension
                    : image->type == 2          ? ".jpg"
                    : image->type == 4          ? ".png"
                                                : ".gif";
  const size_t dot = file ? stem.rfind('.') : std::string::npos;
  if (dot != std::string::npos && dot > 0 && stem.size() - dot <= kLongestExtension) {
    ext = stem.substr(dot);
    stem.resize(dot);
  }
  // The name fits a file system's 255 bytes with room for the "-999" a
  // taken name gets: a long stem is cut, on a whole UTF-8 character.
  const size_t room = kFileNameBytes - kCounterBytes - ext.size();
  if (stem.size() > room) {
    size_t cut = room;
    while (cut > 0 && (static_cast<unsigned char>(stem[cut]) & 0xC0) == 0x80) --cut;
    stem.resize(cut);
  }
  return stem + ext;
}

// Writes the picture as a new file in the directory under the first free
// name made from the given one ("photo.jpg", then "photo-1.jpg" ...): each
// file created exclusively, never through an existing file or link. Returns
// the name written, or "" when nothing was written (no bytes, no directory,
// no free name, a failed write; logged).
std::string WritePicture(const char* dir, const std::string& name, const InlineImage* image) {
  if (image == nullptr || image->data == nullptr || image->size == 0) return "";
  const int dfd = ::open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd < 0) {
    TaskLogMessage("Image %s: directory %s cannot be opened", 0, name.c_str(), dir);
    return "";
  }
  const size_t dot = name.rfind('.');
  const std::string stem = dot != std::string::npos && dot > 0 ? name.substr(0, dot) : name;
  const std::string ext = dot != std::string::npos && dot > 0 ? name.substr(dot) : "";
  constexpr int kNameTries = 999;
  std::string written;
  int fd = -1;
  for (int n = 0; n <= kNameTries && fd < 0; ++n) {
    written = n == 0 ? name : stem + "-" + std::to_string(n) + ext;
    fd = ::openat(dfd, written.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                  OSNewFileMode());
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) {
    TaskLogMessage("Image %s could not be created in %s", 0, name.c_str(), dir);
    ::close(dfd);
    return "";
  }
  const BYTE* p = image->data;
  DWORD left = image->size;
  bool ok = true;
  while (left > 0) {
    const ssize_t n = ::write(fd, p, left);
    if (n <= 0) {
      ok = false;
      break;
    }
    p += n;
    left -= static_cast<DWORD>(n);
  }
  if (::close(fd) != 0) ok = false;
  if (!ok) {
    ::unlinkat(dfd, written.c_str(), 0);
    TaskLogMessage("Image %s could not be written in %s", 0, written.c_str(), dir);
    written.clear();
  }
  ::close(dfd);
  return written;
}

// The pictures of one pass: each picture of the list is written once, and
// every reference to it names that file. A reference that matches no
// picture, or whose picture could not be written, stays as it is (no
// reference to a file that is not there).
struct PassPictures {
  const char* dir = nullptr;
  const InlineImage* list = nullptr;
  std::vector<std::pair<const InlineImage*, std::string>> written;
  // Writes the picture unless written already; its file's name, or "".
  std::string FileOf(const InlineImage* image) {
    for (const auto& w : written)
      if (w.first == image) return w.second;
    if (image->writtenFile != nullptr && image->writtenFile[0] != '\0') return image->writtenFile;
    const std::string file = WritePicture(dir, FileNameFor(image), image);
    if (!file.empty()) written.emplace_back(image, file);
    return file;
  }
  // The new value of a cid: reference (the text after "cid:"); false when
  // it stays as it is.
  bool Reference(const std::string& cid, std::string* ref) {
    if (dir == nullptr || dir[0] == '\0') return false;
    const InlineImage* match = PictureOf(cid, list);
    if (match == nullptr) return false;
    const std::string file = FileOf(match);
    if (file.empty()) return false;
    *ref = FileUrl(file);
    return true;
  }
};

// Rewrites the cid: references of one element: its src and background, and
// each "cid:" address in its style (up to a ")", a quote or a blank); true
// when something changed.
bool AlterReferences(HtmlDocument* doc, HtmlNode* n, PassPictures* pictures) {
  bool changed = false;
  for (HtmlAttr* a = n->attrs; a != nullptr; a = a->next) {
    if (a->value == nullptr) continue;
    if ((strcasecmp(a->name, "src") == 0 || strcasecmp(a->name, "background") == 0) &&
        BeginsNoCase(a->value, "cid:")) {
      std::string ref;
      if (!pictures->Reference(a->value + 4, &ref)) continue;
      a->value = HtmlDocString(doc, ref.c_str(), ref.size());
      changed = true;
      continue;
    }
    if (strcasecmp(a->name, "style") != 0 || strcasestr(a->value, "cid:") == nullptr) continue;
    std::string value = a->value;
    bool altered = false;
    for (size_t at = 0; at + 4 <= value.size(); ++at) {
      if (strncasecmp(value.c_str() + at, "cid:", 4) != 0) continue;
      size_t end = at + 4;
      while (end < value.size() && std::strchr(")\"' \t", value[end]) == nullptr) ++end;
      std::string ref;
      if (!pictures->Reference(value.substr(at + 4, end - at - 4), &ref)) {
        at = end - 1;
        continue;
      }
      value.replace(at, end - at, ref);
      at += ref.size() - 1;
      altered = true;
    }
    if (altered) {
      a->value = HtmlDocString(doc, value.c_str(), value.size());
      changed = true;
    }
  }
  return changed;
}

// Every element under the top node (the nodes and their following
// siblings) has its references rewritten.
bool AlterAll(HtmlDocument* doc, HtmlNode* nodes, PassPictures* pictures) {
  bool changed = false;
  HtmlNode* top = nodes->parent;
  for (HtmlNode* n = nodes; n != nullptr; n = NextHtmlNode(n, top, n->kind == HtmlNodeKind::kElement)) {
    if (n->kind != HtmlNodeKind::kElement) continue;
    EngineTrace(kTraceRewriteEnd, "POSTPROCESS (RecurseAlter) StartTag done with %s", n->name);
    if (AlterReferences(doc, n, pictures)) changed = true;
  }
  return changed;
}

}  // namespace

void RecurseAlter(RTActionContext* action, HTMLImportContext* ctx, HtmlNode* nodes, int depth) {
  if (action == nullptr || ctx == nullptr || ctx->document == nullptr || nodes == nullptr) return;
  PassPictures pictures;
  pictures.dir = static_cast<const char*>(action->data);
  pictures.list = static_cast<const InlineImage*>(action->optionSlot);
  if (AlterAll(ctx->document, nodes, &pictures)) action->changed = 1;
  (void)depth;
}

STATUS WriteAllPictures(HtmlDocument* doc, const char* dir, const InlineImage* list) {
  PassPictures pictures;
  pictures.dir = dir;
  pictures.list = list;
  for (const InlineImage* image = list; image != nullptr; image = image->next) {
    if (image->contentId == nullptr || image->contentId[0] == '\0') continue;
    if (pictures.FileOf(image).empty()) return ERR_QV_IO;
  }
  if (doc != nullptr && doc->root != nullptr && doc->root->first != nullptr)
    AlterAll(doc, doc->root->first, &pictures);
  return NOERROR;
}

DWORD PostProcessHTML(const char* options, RTActionContext* action, HTMLImportContext* ctx) {
  if (ctx == nullptr) return 0;
  char value[kOptionValueBufferSize];
  float pixel = 15;
  if (options != nullptr && GetOptionValue(options, "PixelMultiplier=", value) != 0) {
    const float v = std::strtof(value, nullptr);
    if (v >= 1 && v <= 99) pixel = v;
  }
  ctx->pixelMultiplier = pixel;
  float em = 0.15f;
  if (ctx->optionText != nullptr && GetOptionValue(ctx->optionText, "EMMultiplier=", value) != 0) {
    const float v = std::strtof(value, nullptr);
    if (v >= 0.05f && v <= 1.0f) em = v;
  }
  ctx->emMultiplier = em;
  ctx->inchesPerPoint = 1.0f / 72;
  ctx->inchesPerCentimetre = 1.0f / 2.54f;
  ctx->inchesPerMillimetre = 1.0f / 25.4f;
  ctx->suppressBlackBackground =
      ctx->optionText != nullptr && GetOptionValue(ctx->optionText, "SuppressBlackBackground=", value) != 0 &&
              strcasecmp(value, "Yes") == 0
          ? 1
          : 0;
  char charset[kOptionValueBufferSize] = {};
  if (ctx->optionText == nullptr || GetOptionText(ctx->optionText, "charset=", charset, 32) == 0 ||
      charset[0] == '\0') {
    GetMetaCharset(ctx->document, charset);
  }
  ctx->documentCharset =
      charset[0] != '\0' ? CharsetIdFromName(charset, kDefaultCharsetId) : kDefaultCharsetId;
  // Every tree is rewritten, also one libtidy counted errors in: a page left
  // with its cid: references shows no pictures.
  if (CleanerOptions.markup != 0 && ctx->document != nullptr && ctx->document->root != nullptr) {
    ctx->result = 0;
    if (ctx->document->root->first != nullptr) RecurseAlter(action, ctx, ctx->document->root->first, 1);
  }
  if (ctx->document != nullptr && ctx->document->errors > 0) return 2;
  if (ctx->document != nullptr && ctx->document->warnings > 0) return 1;
  return ctx->result;
}

}  // namespace qv
