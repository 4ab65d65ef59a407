// The rewrite pass: a cleaned mail page whose pictures are MIME parts named
// by "cid:" addresses gets each picture written as a file in a target
// directory, and its references point at those files.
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
#include "platform/task.h"
#include "records/actioncontext.h"

namespace qv {

namespace {

constexpr WORD kDefaultCharsetId = 171;
constexpr size_t kNameSize = kMailNameLimit + 1;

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

// A file name as a relative URL: everything but the unreserved characters
// and a few safe marks is percent-encoded (':' too, so that no name reads
// as a scheme).
std::string PercentEncoded(const std::string& s) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
        std::strchr("-._~!$&'()*+,;=@", c) != nullptr) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

// The file name of a cid reference: "_a_name" without a dot is name.gif;
// a matching inline image's own file name wins (its extension from its type
// when it has none). Always a base name; "image" when nothing is left.
std::string FileNameFor(const std::string& cid, const InlineImage* list,
                        const InlineImage** match) {
  std::string name = cid;
  std::string ext;
  if (BeginsNoCase(name.c_str(), "_a_") && name.find('.', 3) == std::string::npos) {
    name = name.substr(3);
    ext = ".gif";
  }
  *match = nullptr;
  const std::string decoded = PercentDecoded(name);
  for (const InlineImage* e = list; e != nullptr && e->contentId != nullptr; e = e->next) {
    if (name == e->contentId || decoded == e->contentId) {
      *match = e;
      break;
    }
  }
  if (*match != nullptr && (*match)->fileName != nullptr && (*match)->fileName[0] != '\0') {
    name = (*match)->fileName;
    ext.clear();
    char base[kNameSize];
    MailFileBaseName(name.data(), name.size(), base, sizeof base);
    if (std::strchr(base, '.') == nullptr) {
      ext = (*match)->type == 2 ? ".jpg" : (*match)->type == 4 ? ".PNG" : ".gif";
    }
  } else if (decoded != name) {
    name = decoded;
  }
  char base[kNameSize];
  MailFileBaseName(name.data(), name.size(), base, sizeof base - ext.size());
  std::string result = base;
  if (result.empty()) result = "image";
  return result + ext;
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
  constexpr int kNameTries = 1000;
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

// The pictures of one pass: each image of the list is written once, and
// every reference to it names that file. A reference that matches no
// picture, or whose picture could not be written, stays as it is (no
// reference to a file that is not there).
struct PassPictures {
  const char* dir = nullptr;
  const InlineImage* list = nullptr;
  std::vector<std::pair<const InlineImage*, std::string>> written;
  // The new value of a cid: reference (the text after "cid:"); false when
  // it stays as it is.
  bool Reference(const std::string& cid, std::string* ref) {
    const InlineImage* match = nullptr;
    const std::string name = FileNameFor(cid, list, &match);
    // A reference names a file only once that file is written: one without
    // its picture, or a pass without a directory, leaves it as it is.
    if (match == nullptr || dir == nullptr || dir[0] == '\0') return false;
    for (const auto& w : written) {
      if (w.first == match) {
        *ref = PercentEncoded(w.second);
        return true;
      }
    }
    const std::string file = WritePicture(dir, name, match);
    if (file.empty()) return false;
    written.emplace_back(match, file);
    *ref = PercentEncoded(file);
    return true;
  }
};

bool IsBackgroundElement(const HtmlNode* n) {
  return HtmlNodeIs(n, "table") || HtmlNodeIs(n, "tr") || HtmlNodeIs(n, "th") ||
         HtmlNodeIs(n, "td") || HtmlNodeIs(n, "div") || HtmlNodeIs(n, "p");
}

// Rewrites the background and every url(cid:) of the style of one element;
// true when something changed.
bool AlterBackground(HtmlDocument* doc, HtmlNode* n, PassPictures* pictures) {
  bool changed = false;
  for (HtmlAttr* a = n->attrs; a != nullptr; a = a->next) {
    if (a->value == nullptr) continue;
    if (strcasecmp(a->name, "background") == 0 && BeginsNoCase(a->value, "cid:")) {
      std::string ref;
      if (!pictures->Reference(a->value + 4, &ref)) continue;
      a->value = HtmlDocString(doc, ref.c_str(), ref.size());
      changed = true;
      continue;
    }
    if (strcasecmp(a->name, "style") != 0 || strcasestr(a->value, "(cid:") == nullptr) continue;
    std::string value = a->value;
    bool altered = false;
    for (size_t at = 0; at + 5 <= value.size(); ++at) {
      if (strncasecmp(value.c_str() + at, "(cid:", 5) != 0) continue;
      size_t end = at + 5;
      while (end < value.size() && std::strchr(")\"' ", value[end]) == nullptr) ++end;
      std::string ref;
      if (!pictures->Reference(value.substr(at + 5, end - at - 5), &ref)) continue;
      value.replace(at + 1, end - at - 1, ref);
      at += ref.size();
      altered = true;
    }
    if (altered) {
      a->value = HtmlDocString(doc, value.c_str(), value.size());
      changed = true;
    }
  }
  return changed;
}

}  // namespace

void RecurseAlter(RTActionContext* action, HTMLImportContext* ctx, HtmlNode* nodes, int depth) {
  if (action == nullptr || ctx == nullptr || ctx->document == nullptr || nodes == nullptr) return;
  PassPictures pictures;
  pictures.dir = static_cast<const char*>(action->data);
  pictures.list = static_cast<const InlineImage*>(action->optionSlot);
  HtmlNode* top = nodes->parent;
  HtmlNode* n = nodes;
  while (n != nullptr) {
    bool into = true;
    if (n->kind == HtmlNodeKind::kElement) {
      EngineTrace(kTraceRewriteEnd, "POSTPROCESS (RecurseAlter) StartTag done with %s", n->name);
      if (HtmlNodeIs(n, "img")) {
        HtmlAttr* src = FindHtmlAttr(n, "src");
        if (src != nullptr && BeginsNoCase(src->value, "cid:")) {
          std::string ref;
          if (pictures.Reference(src->value + 4, &ref)) {
            src->value = HtmlDocString(ctx->document, ref.c_str(), ref.size());
            action->changed = 1;
          }
          into = false;
        }
      } else if (IsBackgroundElement(n) && AlterBackground(ctx->document, n, &pictures)) {
        // The element's pictures are still rewritten: a background is no
        // reason to leave an img inside it pointing nowhere.
        action->changed = 1;
      }
    } else {
      into = false;
    }
    n = NextHtmlNode(n, top, into);
  }
  (void)depth;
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
