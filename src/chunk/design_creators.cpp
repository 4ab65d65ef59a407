// The session's design-element creators: a form, subform, page, shared
// field, image resource or file resource made in a database and handed
// back as an item on its body. They live with the chunk engine because an
// image resource is filled through chunks (a graphic removed, a file
// appended, old bitmaps converted).
#include <strings.h>

#include <cstring>

#include "LSXLsiSession.h"
#include "VexilRTChunk.h"
#include "VexilRTItem.h"
#include "core/errhook.h"
#include "core/optstring.h"
#include "core/status_codes.h"
#include "options/design.h"
#include "platform/status.h"

namespace qv {

namespace {

enum class Connector { kForm, kSubform, kPage, kSharedField, kImageResource, kFileResource };

struct DesignKind {
  const char* kind;
  const char* pattern;  // design flags of the lookup
  const char* body;     // the body item
  Connector connector;
};

constexpr DesignKind kKinds[] = {
    {kDesignForm, "-U-W", "$Body", Connector::kForm},
    {kDesignSubform, "+U", "$Body", Connector::kSubform},
    {kDesignPage, "(+-*W", "$Body", Connector::kPage},
    {kDesignSharedField, "*", "$Body", Connector::kSharedField},
    {kDesignImageResource, "+i", "$ImageData", Connector::kImageResource},
    {kDesignFileResource, "(+g=-/*", "$FileData", Connector::kFileResource},
};

const DesignKind* KindNamed(const char* kind) {
  if (kind == nullptr) return nullptr;
  for (const DesignKind& k : kKinds)
    if (strcasecmp(kind, k.kind) == 0) return &k;
  return nullptr;
}

bool YesOption(const char* options, const char* key) {
  if (options == nullptr) return false;
  char value[kOptionValueBufferSize] = {};
  return GetOptionValue(options, key, value) != 0 && strcasecmp(value, "Yes") == 0;
}

// An option text without any '=' is a source file path.
bool IsPlainPath(const char* options) {
  return options != nullptr && options[0] != '\0' && std::strchr(options, '=') == nullptr;
}

WORD Connect(VexilRTItem* item, Connector connector, const char* server, const char* path,
             const char* name) {
  switch (connector) {
    case Connector::kForm: return item->ConnectForm(server, path, name, nullptr);
    case Connector::kSubform: return item->ConnectSubform(server, path, name, nullptr);
    case Connector::kPage: return item->ConnectPage(server, path, name, nullptr);
    case Connector::kSharedField: return item->ConnectSharedField(server, path, name, nullptr);
    case Connector::kImageResource: return item->ConnectImageResource(server, path, name, nullptr);
    case Connector::kFileResource: return item->ConnectFileResource(server, path, name, nullptr);
  }
  return kStatusBadArgument;
}

bool ContainsNoCase(const char* text, const char* piece) {
  const std::size_t n = std::strlen(piece);
  for (const char* p = text; *p != '\0'; ++p)
    if (strncasecmp(p, piece, n) == 0) return true;
  return false;
}

bool HoldsGraphic(VexilRTItem* item) {
  VexilRTChunk* graphic = item->DefineChunk("Graphic 1");
  const bool held = graphic != nullptr && graphic->Exists() != 0;
  delete graphic;
  return held;
}

// The source file of the image resource appended as its picture, replacing
// the graphic it held. The new picture goes in first and the old one (the
// first graphic, ahead of it) comes out afterwards: an item whose only
// graphic was removed holds nothing to append after, and a file that fails
// to load leaves the old picture where it was. 0, or the status of the
// append; an append that left no new graphic (an empty file) is refused
// too, as the resource then holds no picture.
WORD LoadImage(VexilRTItem* item, const char* name, const char* source, bool from_option,
               const char* options) {
  const bool had_graphic = HoldsGraphic(item);
  VexilRTChunk* all = item->DefineChunk("Everything");
  if (all == nullptr) return kStatusBadArgument;
  WORD status = all->AppendGraphic("File", source, from_option ? options : nullptr);
  if (status == NOERROR && from_option && ContainsNoCase(source, ".bmp") &&
      !ContainsNoCase(name, ".bmp"))
    all->ConvertBitmaps(nullptr);
  delete all;
  if (status != NOERROR) return status;
  VexilRTChunk* second = item->DefineChunk("Graphic 2");
  const bool appended = had_graphic ? second != nullptr && second->Exists() != 0
                                    : HoldsGraphic(item);
  delete second;
  if (!appended) return kStatusBadArgument;
  if (had_graphic) {
    VexilRTChunk* old = item->DefineChunk("Graphic 1");
    if (old == nullptr) return kStatusBadArgument;
    status = old->Remove();
    delete old;
  }
  return status;
}

VexilRTItem* Create(LSXLsiSession* session, const DesignKind& kind, const char* server,
                    const char* path, char* name, const char* options) {
  if (session == nullptr || name == nullptr) return nullptr;
  // A new item copies its own quiet setting into the process-wide flag; the
  // element's lookups keep the one in force, so that an element that
  // already exists is reported unless the host asked for quiet.
  const short quiet = SuppressMessagesFlag;
  auto* item = new VexilRTItem(session);
  SuppressMessagesFlag = quiet;
  if (YesOption(options, "URLEncode=")) {
    for (char* p = name; *p != '\0'; ++p) {
      if (*p == '\\')
        *p = '/';
      else if (*p == ' ')
        *p = '+';
      else if (*p == ':')
        *p = '_';
    }
  }
  const bool plain_path = IsPlainPath(options);
  // A source path that does not fit is refused, never cut into another path.
  if (plain_path && std::strlen(options) >= kOptionValueBufferSize) {
    delete item;
    return nullptr;
  }
  const BOOL overwrite = plain_path || YesOption(options, "Overwrite=") ? 1 : 0;
  if (CreateDesignNote(session, kind.kind, server, path, name, kind.pattern, kind.body, overwrite,
                       options) != NOERROR) {
    delete item;
    return nullptr;
  }

  char source[kOptionValueBufferSize] = {};
  bool from_option = false;
  if (plain_path) {
    std::memcpy(source, options, std::strlen(options) + 1);
  } else if (options != nullptr && GetOptionValue(options, "SourceFile=", source) != 0 &&
             source[0] != '\0') {
    from_option = true;
  } else {
    source[0] = '\0';
  }

  if (kind.connector == Connector::kFileResource) {
    // Without a source the element exists but holds no file yet.
    if (source[0] == '\0') return item;
    if (Connect(item, kind.connector, server, path, name) != NOERROR || !item->isConnected) {
      delete item;
      return nullptr;
    }
    const char* dot = std::strrchr(name, '.');
    const char* extension = dot != nullptr ? dot + 1 : "txt";
    // A file that cannot be stored leaves the element without its content:
    // that is a failure whether or not this call saves.
    WORD status = item->CreateFileResourceRichTextItem(extension, source);
    if (status == NOERROR && !YesOption(options, "OverrideSave=")) status = item->Save();
    if (status != NOERROR) {
      delete item;
      return nullptr;
    }
    return item;
  }

  if (Connect(item, kind.connector, server, path, name) != NOERROR) {
    delete item;
    return nullptr;
  }
  if (kind.connector == Connector::kImageResource && source[0] != '\0' &&
      LoadImage(item, name, source, from_option, options) != NOERROR) {
    // A picture that could not be loaded: no item that says it holds one.
    delete item;
    return nullptr;
  }
  return item;
}

}  // namespace

VexilRTItem* LSXLsiSession::CreateDesignElement(const char* kind, const char* server,
                                                const char* database_path, char* name,
                                                const char* options) {
  const DesignKind* k = KindNamed(kind);
  return k != nullptr ? Create(this, *k, server, database_path, name, options) : nullptr;
}

VexilRTItem* LSXLsiSession::CreateForm(const char* server, const char* database_path, char* name,
                                       const char* options) {
  return CreateDesignElement(kDesignForm, server, database_path, name, options);
}
VexilRTItem* LSXLsiSession::CreateSubform(const char* server, const char* database_path,
                                          char* name, const char* options) {
  return CreateDesignElement(kDesignSubform, server, database_path, name, options);
}
VexilRTItem* LSXLsiSession::CreatePage(const char* server, const char* database_path, char* name,
                                       const char* options) {
  return CreateDesignElement(kDesignPage, server, database_path, name, options);
}
VexilRTItem* LSXLsiSession::CreateSharedField(const char* server, const char* database_path,
                                              char* name, const char* options) {
  return CreateDesignElement(kDesignSharedField, server, database_path, name, options);
}
VexilRTItem* LSXLsiSession::CreateImageResource(const char* server, const char* database_path,
                                                char* name, const char* options) {
  return CreateDesignElement(kDesignImageResource, server, database_path, name, options);
}
VexilRTItem* LSXLsiSession::CreateFileResource(const char* server, const char* database_path,
                                               char* name, const char* options) {
  return CreateDesignElement(kDesignFileResource, server, database_path, name, options);
}

}  // namespace qv
