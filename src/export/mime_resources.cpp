// The image resources of a MIME message: what a reference to a shared
// image resource is called in the HTML (the renderer's "cid:" name) and
// its image as base64 text, from the database the reference names.
//
// A reference comes with the mail: the database it names ($SourceDbPath of
// the note, or a replica id) is taken only when the settings allow it (the
// note's own database, ResourcePath=, QRVAMailTemplate, a QRVACustomFormDB
// database); any other is passed over and the lookup goes on in the note's
// own database and the mail template. No resource name reaches a path.
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "LSXLsiSession.h"
#include "VexilRTItem.h"
#include "core/errhook.h"
#include "core/optstring.h"
#include "core/tracked.h"
#include "export/mime_internal.h"
#include "media/base64.h"
#include "media/image_names.h"
#include "media/image_resources.h"
#include "options/dbhelpers.h"
#include "platform/env.h"
#include "platform/nsf.h"
#include "platform/task.h"
#include "records/rtnotes.h"
#include "render/graphics/graphic_source.h"

namespace qv {
namespace {

// Markers of well-known databases in the low word of a reference's replica
// id, and the fallback name of a replica the data directory does not know.
constexpr DWORD kMarkerMailFile = 0x0E00;
constexpr DWORD kMarkerNames = 0x0E01;
constexpr DWORD kMarkerHeadlines = 0x0E02;
constexpr DWORD kMarkerBookmarks = 0x0E03;
constexpr WORD kDbPathLimit = 256;
constexpr DWORD kResourceNameSize = 260;

// The local path of a database text: the part after the first "!!" (the
// server is not reached: resources come from this machine).
std::string LocalPart(const char* text) {
  const char* bang = std::strstr(text, "!!");
  return bang != nullptr ? std::string(bang + 2) : std::string(text);
}

// A path compared as the settings name it: "\" as "/", letter case aside.
std::string PathKey(std::string path) {
  for (char& c : path) {
    if (c == '\\') c = '/';
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  while (!path.empty() && path.front() == ' ') path.erase(path.begin());
  while (!path.empty() && path.back() == ' ') path.pop_back();
  return path;
}

// The databases a reference from mail may take images from: the item's
// own, ResourcePath=, the mail template and the custom form databases.
void ReadAllowed(MimeWriter* w) {
  if (w->resourceDatabasesRead) return;
  w->resourceDatabasesRead = true;
  std::vector<std::string>& allowed = w->resourceDatabases;
  char text[kValueSize];
  DBHANDLE own = NULLHANDLE;
  NoteGetInfo(w->item->noteHandle, _NOTE_DB, &own);
  char canonical[kValueSize] = {}, expanded[kValueSize] = {};
  if (own != NULLHANDLE && DbGetPath(own, canonical, expanded) == NOERROR) {
    allowed.push_back(PathKey(canonical));
    allowed.push_back(PathKey(expanded));
  }
  if (MimeOptionValue(w, "ResourcePath=", text) && text[0] != '\0')
    allowed.push_back(PathKey(LocalPart(text)));
  if (EnvGetText("QRVAMailTemplate", text, sizeof text) > 0) allowed.push_back(PathKey(text));
  if (EnvGetText("QRVACustomFormDB", text, sizeof text) > 0) {
    for (const char* at = text; *at != '\0';) {
      const char* comma = std::strchr(at, ',');
      const std::string one(at, comma != nullptr ? static_cast<size_t>(comma - at) : std::strlen(at));
      if (!PathKey(one).empty()) allowed.push_back(PathKey(LocalPart(one.c_str())));
      at = comma != nullptr ? comma + 1 : at + one.size();
    }
  }
}

bool Allowed(MimeWriter* w, const std::string& path) {
  ReadAllowed(w);
  const std::string key = PathKey(path);
  for (const std::string& a : w->resourceDatabases)
    if (!a.empty() && a == key) return true;
  return false;
}

// The database of a resource: opened here (closed after the part) or the
// item's own (borrowed).
struct ResourceDb {
  DBHANDLE db = NULLHANDLE;
  bool opened = false;
};

bool OpenLocal(MimeWriter* w, const std::string& path, ResourceDb* out, bool log_failure) {
  DBHANDLE db = NULLHANDLE;
  const STATUS status = OpenDatabaseByName(w->session, "", path.c_str(), &db);
  if (status != NOERROR) {
    if (log_failure && DebugLevel() > 0)
      TaskLogMessage("Failed to open remote database '%s' to resolve image resource", status,
                     path.c_str());
    return false;
  }
  out->db = db;
  out->opened = true;
  return true;
}

// A database named by mail data ($SourceDbPath, a replica id): taken only
// when it is one the settings allow; any other is passed over.
bool OpenNamedByMail(MimeWriter* w, const std::string& path, const char* what, ResourceDb* out) {
  if (!Allowed(w, path)) {
    if (DebugLevel() > 0)
      TaskLogMessage("QVDelvane: image resource database '%s' (%s) of note %s is not one the "
                     "settings allow: passed over",
                     0, path.c_str(), what, w->unidText);
    return false;
  }
  return OpenLocal(w, path, out, true);
}

// Finds the database that holds the resources of the reference; the item's
// own database when no other applies or opens.
ResourceDb ResourceDatabase(MimeWriter* w, const ImageResourceRef& r) {
  ResourceDb out;
  NoteGetInfo(w->item->noteHandle, _NOTE_DB, &out.db);
  char text[kValueSize];
  const DWORD marker = r.replica[0];
  if (marker == 0) {
    if (MimeOptionValue(w, "ResourcePath=", text) && text[0] != '\0') {
      OpenLocal(w, LocalPart(text), &out, true);
      return out;
    }
    const NOTEHANDLE eval = w->item->evaluationNoteHandle != NULLHANDLE
                                ? w->item->evaluationNoteHandle
                                : w->item->noteHandle;
    text[0] = '\0';
    ItemGetText(eval, "$SourceDbPath", text, kDbPathLimit);
    if (text[0] != '\0') OpenNamedByMail(w, LocalPart(text), "$SourceDbPath", &out);
    return out;
  }
  switch (marker) {
    case kMarkerMailFile:
      if (EnvGetText("MailFile", text, sizeof text) > 0) OpenLocal(w, LocalPart(text), &out, false);
      return out;
    case kMarkerNames:
      OpenLocal(w, "names.nsf", &out, false);
      return out;
    case kMarkerHeadlines:
      OpenLocal(w, "Headline.nsf", &out, false);
      return out;
    case kMarkerBookmarks:
      OpenLocal(w, "bookmark.nsf", &out, false);
      return out;
    default:
      break;
  }
  char dir_path[kValueSize] = {};
  if (PathGetDataDir(dir_path, sizeof dir_path) == 0) return out;
  DBHANDLE dir = NULLHANDLE;
  if (DbOpen(dir_path, &dir) != NOERROR) return out;
  TIMEDATE id;
  id.Innards[0] = r.replica[0];
  id.Innards[1] = r.replica[1];
  char path[kDbPathLimit] = {};
  if (DbLocateById(dir, &id, path, sizeof path) != NOERROR || path[0] == '\0')
    std::snprintf(path, sizeof path, "__%08lX%08lX.nsf", static_cast<unsigned long>(r.replica[1]),
                  static_cast<unsigned long>(r.replica[0]));
  DbClose(dir);
  OpenNamedByMail(w, path, "replica id", &out);
  return out;
}

// The subtype of a resource by its name, or null for one that gets no part
// (the renderer shows no bitmap or SVG resource in mail).
const char* ResourceKind(const char* name) {
  if (FindKeyword(name, ".gif") != nullptr) return "gif";
  if (FindKeyword(name, ".jpg") != nullptr || FindKeyword(name, ".jpeg") != nullptr) return "jpeg";
  if (FindKeyword(name, ".png") != nullptr) return "png";
  if (FindKeyword(name, ".bmp") != nullptr || FindKeyword(name, ".svg") != nullptr) return nullptr;
  return "gif";
}

}  // namespace

bool MimeImageResourceId(MimeWriter* w, const RTRecordNode* node, std::string* name,
                         std::string* cid, const char** kind) {
  ImageResourceRef r;
  if (!ReadImageResourceRef(node, &r) || r.name_length == 0) return false;
  const NOTEHANDLE eval = w->item->evaluationNoteHandle != NULLHANDLE
                              ? w->item->evaluationNoteHandle
                              : w->item->noteHandle;
  char text[kResourceNameSize];
  char clean[kResourceNameSize];
  if (!ImageResourceName(w->session, eval, r, text, sizeof text) ||
      !CleanImageFileName(text, std::strlen(text), clean, sizeof clean)) {
    TaskLogMessage("QVDelvane: image resource of record %lu of note %s has no name: no part", 0,
                   static_cast<unsigned long>(node->recordNumber), w->unidText);
    return false;
  }
  char id[kImageResourceIdSize];
  if (!ImageResourceContentId(text, std::strlen(text), id, sizeof id)) {
    TaskLogMessage("QVDelvane: image resource of record %lu of note %s has no name: no part", 0,
                   static_cast<unsigned long>(node->recordNumber), w->unidText);
    return false;
  }
  *name = text;
  *cid = id;
  *kind = ResourceKind(clean);
  return true;
}

bool MimeImageResourceNamed(MimeWriter* w, const RTRecordNode* node) {
  ImageResourceRef r;
  if (!ReadImageResourceRef(node, &r) || r.name_length == 0) return false;
  const NOTEHANDLE eval = w->item->evaluationNoteHandle != NULLHANDLE
                              ? w->item->evaluationNoteHandle
                              : w->item->noteHandle;
  char text[kResourceNameSize];
  return ImageResourceName(w->session, eval, r, text, sizeof text);
}

bool MimeImageResourceMissing(void* context, const void* node) {
  auto* w = static_cast<MimeWriter*>(context);
  const auto* n = static_cast<const RTRecordNode*>(node);
  ImageResourceRef r;
  if (w == nullptr || !ReadImageResourceRef(n, &r) || r.name_length == 0) return false;
  const NOTEHANDLE eval = w->item->evaluationNoteHandle != NULLHANDLE
                              ? w->item->evaluationNoteHandle
                              : w->item->noteHandle;
  char text[kResourceNameSize];
  if (!ImageResourceName(w->session, eval, r, text, sizeof text)) return false;
  const ResourceDb where = ResourceDatabase(w, r);
  const bool found = where.db != NULLHANDLE && ImageResourceBase64Size(w->session, where.db, text, 0, 0) != 0;
  if (where.opened) DbClose(where.db);
  return !found;
}

std::string MimeImageResourceText(MimeWriter* w, const RTRecordNode* node, const std::string& name,
                                  const std::string& cid) {
  ImageResourceRef r;
  if (!ReadImageResourceRef(node, &r)) return "";
  const ResourceDb where = ResourceDatabase(w, r);
  int plain = 0;
  DWORD length = 0;
  char* text = where.db != NULLHANDLE
                   ? EncodeImageResourceBase64(w->session, where.db, name.c_str(), nullptr, &length,
                                               &plain, "", kBase64StyleLf, 1, nullptr)
                   : nullptr;
  if (where.opened) DbClose(where.db);
  if (text == nullptr) {
    TaskLogMessage("QVDelvane: image resource '%s' of note %s found nowhere: no part",
                   0, cid.c_str(), w->unidText);
    return "";
  }
  std::string out(text, length);
  if (plain)
    delete[] text;
  else
    QV_FREE(w->session, text);
  return out;
}

}  // namespace qv
