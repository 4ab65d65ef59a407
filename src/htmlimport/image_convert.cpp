// ConvertHTMLImage: one img or v:imagedata element of the cleaned tree as
// a graphic. The element's values are read first (sizes, attributes in
// document order, alignment); then the src is resolved in a fixed order:
//   an entry of the session's zip package (not for http: and https:),
//   a data: URL (base64 after the first comma that follows "image/"),
//   link icons and image resources of a database, a picture file of the
//     folder a file import reads (image_sources.cpp),
//   a cid: name matched against the MIME pictures of the mail being
//     converted (Content-ID or names, letter case ignored),
//   a persistence URL naming such a picture before a '.',
//   an attachment element URL (a graphic referring to the attachment),
//   nothing for a picture inside a link part ("/M1." under an open link),
//   picture notes and attachments of the note being written,
//   a graphic of a rich-text field named by its URL, copied from the field
//     (field_image_copy.cpp),
//   and for every other src a graphic that names the URL.
// Last, a usemap naming "#map" adds the map's areas as hotspots.
//
// Contract: nothing is read beyond the element's own texts; a data: URL is
// decoded into a buffer of its own length, released before the call ends.
#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "LSXLsiSession.h"
#include "VexilRTChunk.h"
#include "core/globals.h"
#include "core/tracked.h"
#include "htmlimport/css_cascade.h"
#include "htmlimport/css_declarations.h"
#include "htmlimport/html_import.h"
#include "htmlimport/images.h"
#include "htmlimport/tree_lookups.h"
#include "item/chunk_context.h"
#include "media/base64.h"
#include "media/mime_import.h"
#include "platform/task.h"
#include "records/actioncontext.h"
#include "zip/zip_storage.h"

namespace qv {
namespace {

constexpr WORD kNoMemory = 263;
// Data URLs shorter than this decode into a tracked block, longer ones
// into the heap.
constexpr size_t kTrackedPayloadLimit = 64382;

bool Named(const HtmlNode* node, const char* name) {
  return node != nullptr && node->kind == HtmlNodeKind::kElement && node->name != nullptr &&
         strcasecmp(node->name, name) == 0;
}

bool StartsNoCase(const char* text, const char* prefix) {
  return strncasecmp(text, prefix, std::strlen(prefix)) == 0;
}

bool ContainsNoCase(const char* text, const char* part) {
  return part[0] != '\0' && strcasestr(text, part) != nullptr;
}

// A whole number of pixels as hspace and vspace may give it ("12", "12px",
// blanks around), copied into out; false for anything else.
bool WholePixels(const char* value, char* out, size_t size) {
  if (value == nullptr) return false;
  while (*value == ' ') ++value;
  size_t digits = 0;
  while (value[digits] >= '0' && value[digits] <= '9') ++digits;
  if (digits == 0 || digits >= size) return false;
  const char* rest = value + digits;
  if (strncasecmp(rest, "px", 2) == 0) rest += 2;
  while (*rest == ' ') ++rest;
  if (*rest != '\0') return false;
  std::memcpy(out, value, digits);
  out[digits] = '\0';
  return true;
}

// The CSS size the element's style or the rules give, else the attribute:
// pixels into *pixels and *given as the import reads sizes.
void ReadSide(HTMLImport* import, HtmlNode* element, const char* name, WORD* pixels, int* given) {
  DWORD is_copy = 0;
  char* css = GetCSSProperty(import->document, element, name, &is_copy, import->styleRules);
  const char* text = css != nullptr ? css : GetHTMLAttributeValue(element, name);
  if (text != nullptr) {
    *pixels = HTMLLengthToPixels(import, text, 100);
    *given = *pixels != 0 || (text[0] >= '0' && text[0] <= '9' && import->allowZeroSize != 0);
  }
  FreeCSSValue(css, is_copy);
}

void SetAlign(HTMLImageAttributes* a, const char* value) {
  std::snprintf(a->alignBuffer, sizeof a->alignBuffer, "%s", value);
  a->align = a->alignBuffer;
}

// The w:wrap element among the next two siblings of a v:imagedata.
const HtmlNode* WrapSibling(const HtmlNode* element) {
  const HtmlNode* next = element->next;
  if (next == nullptr) return nullptr;
  if (next->name != nullptr && strcasecmp(next->name, "w:wrap") == 0) return next;
  next = next->next;
  if (next != nullptr && next->name != nullptr && strcasecmp(next->name, "w:wrap") == 0)
    return next;
  return nullptr;
}

// The image type a name or a data URL's type text gives.
WORD TypeFromName(const char* name) {
  if (ContainsNoCase(name, ".gif")) return kImportImageGif;
  if (ContainsNoCase(name, ".jpeg") || ContainsNoCase(name, ".jpg")) return kImportImageJpeg;
  if (ContainsNoCase(name, ".png")) return kImportImagePng;
  return kImportImageUnknown;
}
WORD TypeFromMime(const char* after_image) {
  if (strncasecmp(after_image, "gif", 3) == 0) return kImportImageGif;
  if (strncasecmp(after_image, "jpeg", 4) == 0 || strncasecmp(after_image, "jpg", 3) == 0)
    return kImportImageJpeg;
  if (strncasecmp(after_image, "png", 3) == 0) return kImportImagePng;
  return kImportImageUnknown;
}

// Step: an entry of the session's zip package. True when the package has
// an entry of that name (the picture is then built from it).
bool FromPackage(RTActionContext* action, HTMLImport* import, HtmlNode* element,
                 HTMLImageAttributes* a, const char* src, WORD* status) {
  LSXLsiSession* session = import->session;
  zipstorage* package =
      session != nullptr && session->globals != nullptr ? session->globals->zipStorage : nullptr;
  if (package == nullptr || StartsNoCase(src, "http:") || StartsNoCase(src, "https:"))
    return false;
  // The lookup turns the separators of its path in place.
  char path[kZipNameLimit + 1];
  const size_t length = std::strlen(src);
  if (length > kZipNameLimit) return false;
  std::memcpy(path, src, length + 1);
  zipstorage_entry* entry = package->FindEntry(path);
  if (entry == nullptr) return false;
  // An entry already in memory (the page being imported, when a picture
  // names it) is taken as it is and left to its owner.
  const bool loaded_before = entry->data != nullptr;
  const int read = loaded_before ? 0 : package->ReadEntry(entry, 1, 1);
  if (read != 0 || entry->data == nullptr) {
    TaskLogMessage("HTML import: the picture %.200s of the package could not be read", 0, src);
    *status = 0;
    return true;
  }
  *status = EmitBufferImage(action, import, element, a, entry->data, entry->dataLength,
                            TypeFromName(src));
  if (loaded_before) return true;
  // The entry's bytes are only needed for this picture.
  QV_FREE(entry->session, entry->data);
  entry->data = nullptr;
  entry->dataCursor = nullptr;
  entry->dataLength = 0;
  entry->allocatedSize = 0;
  entry->flags = static_cast<WORD>(entry->flags & ~kZipEntryLoaded);
  return true;
}

// Step: a data: URL. The payload follows the first ',' after "image/".
WORD FromDataUrl(RTActionContext* action, HTMLImport* import, HtmlNode* element,
                 HTMLImageAttributes* a, const char* src) {
  const char* image = strcasestr(src, "image/");
  const char* comma = image != nullptr ? std::strchr(image, ',') : nullptr;
  if (comma == nullptr) {
    TaskLogMessage("HTML import: a data: URL without an image type and data is left out", 0);
    return 0;
  }
  const char* payload = comma + 1;
  const size_t length = std::strlen(payload);
  if (length == 0 || length > 0xFFFFFFF0u) return 0;
  LSXLsiSession* session = import->session;
  char* tracked = nullptr;
  std::unique_ptr<char[]> heap;
  char* buffer = nullptr;
  if (length < kTrackedPayloadLimit) {
    tracked = static_cast<char*>(QV_ALLOC(session, static_cast<DWORD>(length), 0));
    buffer = tracked;
  } else {
    heap.reset(new (std::nothrow) char[length]);
    buffer = heap.get();
  }
  if (buffer == nullptr) {
    TaskLogMessage("HTML import: no memory for a data: URL of %lu characters", kNoMemory,
                   static_cast<unsigned long>(length));
    return 0;
  }
  const DWORD bytes = Base64Decode(payload, buffer, static_cast<DWORD>(length));
  WORD status = 0;
  if (bytes > 0)
    status = EmitBufferImage(action, import, element, a, reinterpret_cast<const BYTE*>(buffer),
                             bytes, TypeFromMime(image + 6));
  else
    TaskLogMessage("HTML import: a data: URL holds no base64 data and is left out", 0);
  if (tracked != nullptr) QV_FREE(session, tracked);
  return status;
}

// The MIME pictures of the mail whose HTML part is imported.
const MimeImageNode* ImagePackets(const RTActionContext* action) {
  const VexilRTChunk* chunk = action != nullptr ? action->chunk : nullptr;
  const ChunkContext* context = chunk != nullptr ? chunk->context : nullptr;
  return context != nullptr ? static_cast<const MimeImageNode*>(context->mimeParts) : nullptr;
}

bool EqualNoCase(const char* text, const char* name) {
  return text != nullptr && strcasecmp(text, name) == 0;
}

// A packet one of whose names is a prefix of name, followed there by '.'.
bool PrefixBeforeDot(const char* text, const char* name) {
  if (text == nullptr || text[0] == '\0') return false;
  const size_t n = std::strlen(text);
  return std::strncmp(text, name, n) == 0 && name[n] == '.';
}

}  // namespace

void ReadHTMLImageAttributes(HTMLImport* import, HtmlNode* element, HTMLImageAttributes* a) {
  ReadSide(import, element, "width", &a->width, &a->widthGiven);
  ReadSide(import, element, "height", &a->height, &a->heightGiven);
  // Attributes in document order: a repeated one, the later wins.
  for (const HtmlAttr* at = element->attrs; at != nullptr; at = at->next) {
    if (at->name == nullptr) continue;
    const char* value = at->value;
    if (strcasecmp(at->name, "src") == 0) {
      a->src = value != nullptr ? value : "";
    } else if (strcasecmp(at->name, "usemap") == 0) {
      a->useMap = value;
    } else if (strcasecmp(at->name, "border") == 0) {
      a->borderGiven = 1;
      a->borderValue = 0;
      a->borderText = nullptr;
      if (value != nullptr && value[0] != '\0') {
        char* end = nullptr;
        const long n = std::strtol(value, &end, 10);
        if (end != value && n >= 0 && n <= 9999) {
          a->borderValue = n;
          std::snprintf(a->borderBuffer, sizeof a->borderBuffer, "%ld", n);
          a->borderText = a->borderBuffer;
        }
      }
    } else if (strcasecmp(at->name, "align") == 0) {
      if (value != nullptr) SetAlign(a, value);
    } else if (strcasecmp(at->name, "alt") == 0) {
      if ((value == nullptr || value[0] == '\0') && import->blankAltString != nullptr) {
        a->altText = import->blankAltString;
      } else {
        const char* text = value != nullptr ? value : "";
        const DWORD length = static_cast<DWORD>(std::strlen(text));
        DWORD n = length > 0 ? Utf8ToLmbcs(text, length, a->altBuffer, sizeof a->altBuffer - 1) : 0;
        if (n == 0 && length > 0) {
          n = static_cast<DWORD>(std::snprintf(a->altBuffer, sizeof a->altBuffer, "%s", text));
          if (n >= sizeof a->altBuffer) n = sizeof a->altBuffer - 1;
        }
        a->altBuffer[n] = '\0';
        a->altText = a->altBuffer;
      }
    } else if (strcasecmp(at->name, "hspace") == 0) {
      a->hspace = WholePixels(value, a->hspaceBuffer, sizeof a->hspaceBuffer) ? a->hspaceBuffer
                                                                               : nullptr;
    } else if (strcasecmp(at->name, "vspace") == 0) {
      a->vspace = WholePixels(value, a->vspaceBuffer, sizeof a->vspaceBuffer) ? a->vspaceBuffer
                                                                               : nullptr;
    }
  }
  const bool office = Named(element, "v:imagedata");
  if (!office || FindHTMLAttribute(element, "align") != nullptr) {
    DWORD is_copy = 0;
    WORD source = 0;
    char* floated = StyleAttrElem(import->document, element, "float", nullptr, nullptr, nullptr,
                                  nullptr, nullptr, &source, 1, &is_copy, import->styleRules);
    if (floated != nullptr && strcasestr(floated, "left") != nullptr)
      SetAlign(a, "left");
    else if (floated != nullptr && strcasestr(floated, "right") != nullptr)
      SetAlign(a, "right");
    FreeCSSValue(floated, is_copy);
  } else {
    const HtmlNode* wrap = WrapSibling(element);
    const char* type = wrap != nullptr ? GetHTMLAttributeValue(wrap, "type") : nullptr;
    if (type != nullptr && strcasecmp(type, "square") == 0)
      SetAlign(a, "left");
    else
      a->align = nullptr;
  }
}

WORD ConvertHTMLImage(RTActionContext* action, HTMLImport* import, HtmlNode* element,
                      int /*depth*/) {
  if (action == nullptr || import == nullptr || element == nullptr) return 0;
  // About 3 KB of texts: kept off the walker's recursion by a block of the
  // session for the length of one picture.
  auto* a = static_cast<HTMLImageAttributes*>(
      QV_ALLOC(import->session, sizeof(HTMLImageAttributes), 1));
  if (a == nullptr) return kNoMemory;
  new (a) HTMLImageAttributes();
  struct Release {
    LSXLsiSession* session;
    HTMLImageAttributes* a;
    ~Release() { QV_FREE(session, a); }
  } release{import->session, a};

  ReadHTMLImageAttributes(import, element, a);
  const char* src = a->src;
  if (src == nullptr) return 0;
  while (*src == ' ' || *src == '\r' || *src == '\n') ++src;
  if (*src == '\0') return 0;

  LSXLsiSession* session = import->session;
  const bool package_open =
      session != nullptr && session->globals != nullptr && session->globals->zipStorage != nullptr;
  if (!package_open) {
    if ((import->roundtripFlags & 1) != 0) {
      // Editor pages name pictures relative to two levels down.
      if (std::strncmp(src, "../../", 6) == 0)
        src += 5;
      else if (std::strncmp(src, "../", 3) == 0)
        src += 2;
    }
    for (char* p = import->basePathname; *p != '\0'; ++p)
      if (*p == '\\') *p = '/';
  }
  a->src = src;
  const MimeImageNode* packets = ImagePackets(action);
  if (import->traceLevel > 2) {
    const char* who = session != nullptr ? session->displayName : "";
    TaskLogMessage("%s: Resolving image address '%.500s'", 0, who, src);
    if (StartsNoCase(src, "cid:"))
      TaskLogMessage(packets != nullptr ? "%s: Possible image packets to match '%.500s'"
                                        : "%s: No image packets to match '%.500s'",
                     0, who, src);
  }

  WORD status = 0;
  if (FromPackage(action, import, element, a, src, &status)) {
  } else if (StartsNoCase(src, "data:")) {
    status = FromDataUrl(action, import, element, a, src);
  } else if (ResolveResourcePicture(action, import, element, a, src, &status)) {
  } else if (StartsNoCase(src, "cid:") && packets != nullptr) {
    if (import->traceLevel > 2) TaskLogMessage("cid condition", 0);
    const char* name = src + 4;
    if (!(std::strncmp(name, "_a_", 3) == 0 && std::strchr(name, '.') == nullptr)) {
      for (const MimeImageNode* p = packets; p != nullptr; p = p->next) {
        if (!EqualNoCase(p->contentId, name) && !EqualNoCase(p->attachmentName, name) &&
            !EqualNoCase(p->secondName, name))
          continue;
        status = EmitBufferImage(action, import, element, a,
                                 reinterpret_cast<const BYTE*>(p->data), p->length,
                                 static_cast<WORD>(p->imageType));
        break;
      }
    }
  } else if (ContainsNoCase(src, "xsp/.ibmmodres/persistence/DominoDoc-") && packets != nullptr) {
    if (import->traceLevel > 2)
      TaskLogMessage("xsp/.ibmmodres/persistence/DominoDoc- -> cid condition", 0);
    const char* slash = std::strrchr(src, '/');
    const char* name = slash != nullptr ? slash + 1 : src;
    for (const MimeImageNode* p = packets; p != nullptr; p = p->next) {
      if (!PrefixBeforeDot(p->contentId, name) && !PrefixBeforeDot(p->attachmentName, name) &&
          !PrefixBeforeDot(p->secondName, name))
        continue;
      status = EmitBufferImage(action, import, element, a, reinterpret_cast<const BYTE*>(p->data),
                               p->length, static_cast<WORD>(p->imageType));
      break;
    }
  } else if (ResolveAttachmentElement(action, import, a, src, &status)) {
    if (status == kNoMemory) return status;
  } else if (import->linkOpen != 0 && !StartsNoCase(src, "0/") && strstr(src, "/M1.") != nullptr) {
    // A picture of a link part: the link already shows it.
  } else if (ResolveNotePicture(action, import, a, src, &status)) {
  } else {
    int found = 0;
    if (ContainsNoCase(src, "?OpenElement") && ContainsNoCase(src, "FieldElemFormat"))
      status = CopyFieldImage(action, import, element, a, src, &found);
    if (found == 0) {
      status = EmitURLGraphic(action, import, element, a);
      if (status == kNoMemory) return status;
    }
  }

  if (a->useMap != nullptr && a->useMap[0] == '#') {
    int built = 0;
    const WORD mapped = ConvertImageMap(action, import, a->useMap + 1, &built);
    if (built != 0) status = mapped;
  }
  return status;
}

}  // namespace qv
