// The doclink replacer's link filter and URL builder (server/doclink_walk.h):
// whether a link is converted, and its replacement written into the new
// body as the output type bits ask.
//
// URLs are built whole, of any length the templates make; a record that
// cannot carry one is refused by the record builders and fails the note.
// A link's server comes from the document: where it stands in a URL it is
// percent-encoded (anything but letters, digits and "-._~"), so it can
// neither end the host part nor add markup.
#include <strings.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "core/errhook.h"
#include "core/status_codes.h"
#include "platform/directory.h"
#include "platform/memory.h"
#include "platform/task.h"
#include "server/doclink_ndl.h"
#include "server/doclink_output.h"
#include "server/doclink_walk.h"
#include "server/jobcontext.h"
#include "server/qvtext.h"
#include "server/settings.h"

namespace qv {

namespace {

constexpr WORD kTypeAnyUrl = kTypeUrlText | kTypeUrlHotspot | kTypeWebHotspot;

// The comparisons' name of a link without server.
constexpr char kLocal[] = "Local";
// No mapping entry selected.
constexpr int kNoEntry = -1;
// The directory's host name of a server: at most this many characters.
constexpr WORD kHostDomainSize = 64;
// A Notes link text: its words, the file hint and three ids.
constexpr DWORD kNotesLinkTextSize = kDocLinkFileHintSize + 128;

QVServerConfig* ConfigOf(const QVJobContext* ctx) {
  return ctx != nullptr && ctx->config != nullptr ? ctx->config : QVConfig;
}

bool SameNoCase(const char* a, const char* b) { return strcasecmp(a, b) == 0; }

// The link's server written into a URL: unreserved characters as they
// are, every other byte as %HH.
void AppendEncodedServer(const char* server, std::string* url) {
  static const char kHex[] = "0123456789ABCDEF";
  for (const char* p = server; *p != '\0'; ++p) {
    const unsigned char c = static_cast<unsigned char>(*p);
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
        c == '_' || c == '~') {
      url->push_back(static_cast<char>(c));
    } else {
      url->push_back('%');
      url->push_back(kHex[c >> 4]);
      url->push_back(kHex[c & 0x0F]);
    }
  }
}

// The server's SMTPFullHostDomain from the local directory into host
// (kHostDomainSize bytes); false when the directory has none.
bool DirectoryHostDomain(const char* server, char* host) {
  host[0] = '\0';
  const char* const namespaces[] = {"$Users"};
  const char* const names[] = {server};
  const char* const items[] = {"SMTPFullHostDomain"};
  DHANDLE result = NULLHANDLE;
  if (DirLookup(nullptr, 0, 1, namespaces, 1, names, 1, items, &result) != NOERROR) return false;
  const void* locked = MemLock(result);
  WORD matches = 0;
  const void* name = locked != nullptr ? DirNextName(locked, nullptr, &matches) : nullptr;
  const void* match = name != nullptr && matches > 0 ? DirNextMatch(locked, name, nullptr) : nullptr;
  const bool found =
      match != nullptr && DirGetItemText(locked, match, 0, host, kHostDomainSize, nullptr) == NOERROR && host[0] != '\0';
  if (!found) host[0] = '\0';
  if (locked != nullptr) MemUnlock(result);
  MemFree(result);
  return found;
}

// What "%server%" stands for in the template of entry (kNoEntry for
// none): the entry's hint server, else QRVAHintServer, else nothing for a
// local link, else the link's server for a notes: template, else the
// server's host name from the directory, else the server.
void ServerValue(const QVServerConfig* config, int entry, const char* url_template, const char* server,
                 std::string* value) {
  value->clear();
  if (entry > 0 && config->hint_servers[entry][0] != '\0') {
    *value = config->hint_servers[entry];
  } else if (config->hint_servers[0][0] != '\0') {
    *value = config->hint_servers[0];
  } else if (server[0] == '\0') {
    // a local link names no host
  } else if (strncasecmp(url_template, "notes", 5) == 0) {
    AppendEncodedServer(server, value);
  } else {
    char host[kHostDomainSize];
    if (DirectoryHostDomain(server, host))
      *value = host;
    else
      AppendEncodedServer(server, value);
  }
}

bool EndsWith(const std::string& text, const char* tail) {
  const size_t n = std::strlen(tail);
  return text.size() >= n && text.compare(text.size() - n, n, tail) == 0;
}

// The link's text as "%text%" writes it.
void AppendEscapedLinkText(const char* text, std::string* url) {
  for (const char* p = text; *p != '\0'; ++p) {
    switch (*p) {
      case '\\': url->push_back('/'); break;
      case ' ': url->append("%20"); break;
      case '&': url->append("&amp;"); break;
      case '"': url->append("&quot;"); break;
      case '<': url->append("&lt;"); break;
      case '>': url->append("&gt;"); break;
      case '=': url->append("&eq;"); break;
      default: url->push_back(*p); break;
    }
  }
}

// The Notes URL of a link: notes://server/replica[/view|/0][/note].
void NotesUrl(const char* server, const char* replica, const NOTELINK& link, std::string* url) {
  url->append("notes://");
  AppendEncodedServer(server, url);
  url->push_back('/');
  url->append(replica);
  char id[kUnidTextSize];
  if (!IsZero(link.View)) {
    FormatUNIDText(&link.View, id, false, false);
    url->push_back('/');
    url->append(id);
  } else if (!IsZero(link.Note)) {
    url->append("/0");
  }
  if (!IsZero(link.Note)) {
    FormatUNIDText(&link.Note, id, false, false);
    url->push_back('/');
    url->append(id);
  }
}

// Whether the link passes the exclude and include lists.
bool Included(const QVServerConfig* config, const char* server, const char* replica) {
  const bool local = server[0] == '\0';
  const char* name = local ? kLocal : server;
  const int level = DebugLevel();
  auto override_matches = [&]() {
    for (int i = 0; i < config->included_replica_id_count && i < kQVIncludedReplicaIds; ++i) {
      if (level > 2)
        TaskLogMessage("Quorvanta: Comparing '%s' with replica_override[%d]='%s'", 0, replica, i,
                       config->included_replica_ids[i]);
      if (SameNoCase(replica, config->included_replica_ids[i])) {
        if (level > 1) TaskLogMessage("Quorvanta: Including link to replica '%s'", 0, replica);
        return true;
      }
    }
    return false;
  };
  for (int i = 0; i < config->excluded_hint_server_count && i < kQVExcludedHintServers; ++i) {
    if (level > 2) {
      if (local)
        TaskLogMessage("Quorvanta: Comparing Local with exclude[%d]='%s'", 0, i, config->excluded_hint_servers[i]);
      else
        TaskLogMessage("Quorvanta: Comparing '%s' with exclude[%d]='%s'", 0, server, i,
                       config->excluded_hint_servers[i]);
    }
    if (SameNoCase(name, config->excluded_hint_servers[i])) return override_matches();
  }
  if (config->included_hint_server_count == 0) return true;
  for (int i = 0; i < config->included_hint_server_count && i < kQVIncludedHintServers; ++i) {
    if (level > 2) {
      if (local)
        TaskLogMessage("Quorvanta: Comparing Local doclink with include[%d]='%s'", 0, i,
                       config->included_hint_servers[i]);
      else
        TaskLogMessage("Quorvanta: Comparing '%s' with include[%d]='%s'", 0, server, i,
                       config->included_hint_servers[i]);
    }
    if (SameNoCase(name, config->included_hint_servers[i])) return true;
    if (override_matches()) return true;
  }
  return false;
}

// The replacement of an excluded link: its text in link style, unless the
// link itself is kept; without text the placeholder, when one is set.
STATUS WriteExcluded(DocLinkReplaceState* state, const QVServerConfig* config, const char* server) {
  QVJobContext* ctx = state->ctx;
  ctx->link_excluded = 1;
  if (DebugLevel() > 1) {
    if (server[0] == '\0')
      TaskLogMessage("Quorvanta: Excluding link to Local doclink", 0);
    else
      TaskLogMessage("Quorvanta: Excluding link to server '%s'", 0, server);
  }
  if (ctx->link_text[0] != '\0') {
    if (config->doclink_preserve != 0 || config->excluded_doclink_preserve != 0) return NOERROR;
    return NoteOutputFailure(state, AppendTextRecord(ctx->link_text, state, 0, true, false));
  }
  if (config->excluded_link_text[0] != '\0')
    return NoteOutputFailure(state, AppendTextRecord(config->excluded_link_text, state, 0, false, false));
  return NOERROR;
}

// The NDL file of a link and its reference in the body.
STATUS WriteNdlReference(DocLinkReplaceState* state, const QVServerConfig* config, const char* server,
                         const char* file_hint, const char* anchor, const NOTELINK& link,
                         const char* view_override) {
  QVJobContext* ctx = state->ctx;
  WORD number = 0;
  if (WriteNdlFile(ctx, server, file_hint, anchor, link, view_override, &number) != NOERROR) number = 0;
  if ((state->output_type & kTypeNoReference) != 0 || config->doclink_text[0] == '\0') return NOERROR;

  const bool text_written = ctx->link_text[0] != '\0';
  if (text_written) {
    const STATUS s = NoteOutputFailure(state, AppendTextRecord(ctx->link_text, state, 0, true, false));
    if (s != NOERROR) return s;
  }
  // The body names the file as it is attached: its slot's number after
  // the note's highest NDL number.
  char reference[kQVLinkTextSize + 48];
  if (number != 0) {
    const unsigned attached = unsigned{number} + ctx->highest_ndl_number;
    if (IniReadNumber("QRVAMakeLinkToNDL") == 1) {
      char url[kQVAttachmentTextSize + 32];
      std::snprintf(reference, sizeof reference, "%s%u", config->doclink_text, attached);
      std::snprintf(url, sizeof url, "file:%s%u.ndl", config->attachment_text, attached);
      return NoteOutputFailure(state, AppendURLHotspot(reference, url, state, kLinkKindNdlFile));
    }
    std::snprintf(reference, sizeof reference, "%s[%s%u]", text_written ? " " : "", config->doclink_text,
                  attached);
  } else {
    std::snprintf(reference, sizeof reference, "%s[Broken Link (%u)]", text_written ? " " : "",
                  unsigned{state->converted_links});
  }
  return NoteOutputFailure(state, AppendTextRecord(reference, state, 0, false, false));
}

}  // namespace

void ExpandLinkTemplate(const char* url_template, const char* server_value, const NOTELINK& link,
                        const char* link_text, std::string* url) {
  char replica[kHexPairSize];
  FormatHexPair(ReplicaValue(link.File), replica);
  char id[kUnidTextSize];
  int level = 1;
  for (const char* p = url_template; *p != '\0';) {
    auto placeholder = [&](const char* name) {
      const size_t n = std::strlen(name);
      if (std::strncmp(p, name, n) != 0) return false;
      p += n;
      return true;
    };
    if (*p != '%') {
      url->push_back(*p++);
    } else if (placeholder("%server%")) {
      if (server_value[0] == '\0') {
        if (EndsWith(*url, "//")) url->resize(url->size() - 2);
      } else {
        url->append(server_value);
      }
    } else if (placeholder("%dbid%")) {
      url->append(replica);
    } else if (placeholder("%db%")) {
      url->append("__").append(replica).append(".nsf");
    } else if (placeholder("%view%")) {
      FormatUNIDText(&link.View, id, false, true);
      if (id[0] != '\0') {
        url->append(id);
        level = 2;
      } else if (EndsWith(*url, "/")) {
        if (IsZero(link.Note)) {
          url->pop_back();
        } else {
          url->push_back('0');
          level = 2;
        }
      }
    } else if (placeholder("%note%")) {
      FormatUNIDText(&link.Note, id, false, true);
      if (id[0] != '\0') {
        url->append(id);
        level = 3;
      } else if (EndsWith(*url, "/")) {
        url->pop_back();
      }
    } else if (placeholder("%ext%")) {
      url->append(level == 3 ? "?OpenDocument" : level == 2 ? "?OpenView" : "?OpenDatabase");
    } else if (placeholder("%text%")) {
      AppendEscapedLinkText(link_text, url);
    } else {
      url->push_back(*p++);
    }
  }
}

STATUS BuildLinkUrl(DocLinkReplaceState* state, const char* server, const char* file_hint, const char* anchor,
                    const NOTELINK& link) {
  QVJobContext* ctx = state->ctx;
  QVServerConfig* config = ConfigOf(ctx);
  if (config == nullptr) return kStatusBadArgument;
  server = server != nullptr ? server : "";
  ctx->link_excluded = 0;
  char replica[kHexPairSize];
  FormatHexPair(ReplicaValue(link.File), replica);

  if (!Included(config, server, replica)) return WriteExcluded(state, config, server);
  ++state->converted_links;

  const WORD type = state->output_type;
  int entry = kNoEntry;
  for (int n = 1; n <= config->db_mapping_count && n < kQVListEntries; ++n) {
    if (std::strncmp(config->mapping_sources[n], replica, kQVMapSourceChars) == 0) {
      entry = n;
      break;
    }
  }
  if (entry == kNoEntry) {
    if (config->mapping_targets[0][0] != '\0' && (type & kTypeAnyUrl) != 0) {
      entry = 0;
    } else if ((type & kTypeWebHotspot) != 0) {
      // The built-in web template, for this and every later link.
      entry = 0;
      std::snprintf(config->mapping_targets[0], kQVMapTargetSize, "%s", kDocLinkWebTemplate);
    }
  }

  // The URL, built whole; an entry whose template is empty gives none.
  // The scratch text keeps its room from link to link.
  static thread_local std::string url;
  static thread_local std::string server_value;
  url.clear();
  bool has_url = false;
  if (entry != kNoEntry) {
    const char* url_template = config->mapping_targets[entry];
    if (url_template[0] != '\0') {
      ServerValue(config, entry, url_template, server, &server_value);
      ExpandLinkTemplate(url_template, server_value.c_str(), link, ctx->link_text, &url);
      has_url = true;
    }
  } else if ((type & kTypeAnyUrl) != 0) {
    NotesUrl(server, replica, link, &url);
    has_url = true;
  }

  if (has_url && !url.empty()) {
    STATUS s = NOERROR;
    if ((type & kTypeUrlText) != 0) {
      s = AppendTextRecord(url.data(), static_cast<DWORD>(url.size()), state, 0, false, false);
    } else if ((type & (kTypeUrlHotspot | kTypeWebHotspot)) != 0 || entry != kNoEntry) {
      const WORD kind = !IsZero(link.Note)   ? kLinkKindDocument
                        : !IsZero(link.View) ? kLinkKindView
                                             : kLinkKindDatabase;
      s = AppendURLHotspot(ctx->link_text, url.c_str(), state, kind);
    }
    if (NoteOutputFailure(state, s) != NOERROR) return s;
  }

  if ((type & kTypeNotesLinkText) != 0 && entry == kNoEntry) {
    // Nothing for a document link with an anchor: no empty record either.
    char text[kNotesLinkTextSize] = {};
    FormatNotesLinkText(server, file_hint, anchor, link, text, sizeof text);
    if (text[0] != '\0') {
      const STATUS s = NoteOutputFailure(state, AppendTextRecord(text, state, 0, true, false));
      if (s != NOERROR) return s;
    }
  }

  if ((type & kTypeNdlFile) != 0 &&
      (entry == kNoEntry || (entry > 0 && config->forced_views[entry][0] != '\0' &&
                             config->mapping_targets[entry][0] == '\0'))) {
    const char* view_override = entry > 0 ? config->forced_views[entry] : nullptr;
    return WriteNdlReference(state, config, server, file_hint, anchor, link, view_override);
  }
  return NOERROR;
}

}  // namespace qv
