// Wiki links recognised in text records and built as URL links, attachment
// icons and links to documents of the key database.
#include "chunk/wiki_arm.h"

#include <strings.h>

#include <cstdio>
#include <cstring>

#include "LSXLsiSession.h"
#include "VexilRTItem.h"
#include "builders/links.h"
#include "chunk/edit_pass.h"
#include "core/globals.h"
#include "media/attachments.h"
#include "media/file_attachment.h"
#include "options/view_lookup.h"
#include "platform/env.h"
#include "platform/idtable.h"
#include "platform/memory.h"
#include "platform/status.h"
#include "records/actioncontext.h"
#include "records/emitter.h"
#include "records/layouts.h"
#include "records/rtnotes.h"
#include "records/signatures.h"

namespace qv {
namespace {

constexpr DWORD kTextAt = layout::CDTEXT::kSize;
constexpr DWORD kWorkSize = 4096;  // URLs and attachment texts are built in this many bytes
constexpr DWORD kDelimiters = 4;   // two open and two close characters
constexpr DWORD kShortestLink = kTextAt + kDelimiters + 1;
constexpr DWORD kAttachmentNameLimit = 255;
inline constexpr char kSearchAddress[] = "http://www.google.com/search?q=";
inline constexpr char kHelpPage[] = "/showcase.nsf/OrsanHelp?ReadForm&Focus=";
inline constexpr char kAttachOptions[] = "AlreadyAttached='Yes'";

bool BracketsText(const BYTE* record, DWORD length) {
  const WORD bracketed = BeginRecordView(record, length).signature();
  return bracketed == SIG_CD_TEXT || bracketed == SIG_CD_BIDI_TEXT;
}

bool HasPrefix(const char* s, DWORD n, const char* prefix) {
  const DWORD p = static_cast<DWORD>(std::strlen(prefix));
  return n >= p && strncasecmp(s, prefix, p) == 0;
}

// One recognised link: the target, what it shows, where its '#' stands
// (0: none after the first character) and whether a '|' gave the text.
struct WikiLink {
  const char* target = nullptr;
  DWORD targetLength = 0;
  const char* display = nullptr;
  DWORD displayLength = 0;
  DWORD anchorAt = 0;
  bool piped = false;
};

bool Recognise(const BYTE* r, DWORD length, const RTActionContext* ctx, WikiLink* link) {
  const char* tag = ctx->secondText;
  const DWORD tag_length = tag != nullptr ? static_cast<DWORD>(std::strlen(tag)) : 0;
  const DWORD skip = tag != nullptr ? tag_length + 1 : 0;
  if (length < kShortestLink + skip) return false;
  const auto* text = reinterpret_cast<const char*>(r + kTextAt);
  const DWORD end = length - kTextAt;
  if (text[0] != ctx->wikiOpen[0] || text[1] != ctx->wikiOpen[1]) return false;
  if (text[end - 2] != ctx->wikiClose[0] || text[end - 1] != ctx->wikiClose[1]) return false;
  if (tag_length != 0 && strncasecmp(text + 2, tag, tag_length) != 0) return false;
  if (ctx->emit.inLinkHotspot || ctx->emit.inType1or22Hotspot) return false;
  const char* t = text + 2 + skip;
  const DWORD n = end - kDelimiters - skip;
  DWORD pipe = n;
  for (DWORD i = 0; i < n; ++i) {
    if (t[i] == '|') {
      pipe = i;
      break;
    }
    if (t[i] == '#') link->anchorAt = i;
  }
  link->target = t;
  link->targetLength = pipe;
  if (pipe < n) {
    // The text after '|', up to its close delimiter's first character,
    // without the trailing characters equal to that one.
    link->piped = true;
    link->display = t + pipe + 1;
    link->displayLength = n - pipe;
    while (link->displayLength > 1 && link->display[link->displayLength - 1] == ctx->wikiClose[0])
      --link->displayLength;
    if (link->displayLength == 1 && link->display[0] == ctx->wikiClose[0])
      link->displayLength = 0;  // nothing after the '|'
  } else {
    link->display = t;
    link->displayLength = link->anchorAt > 0 ? link->anchorAt : n;
  }
  if (link->displayLength == 0) {
    // An empty text shows the target.
    link->piped = false;
    link->display = link->target;
    link->displayLength = link->targetLength;
  }
  return link->targetLength != 0;
}

// A URL target shown without its scheme (its first skip characters) and
// the '/' and ':' after it; the whole target when nothing is left.
void ShowWithoutScheme(WikiLink* link, DWORD skip) {
  if (link->piped) return;
  DWORD at = skip;
  while (at < link->displayLength && (link->display[at] == '/' || link->display[at] == ':')) ++at;
  if (at < link->displayLength) {
    link->display += at;
    link->displayLength -= at;
  } else {
    link->display = link->target;
    link->displayLength = link->targetLength;
  }
}

// words behind the address into out, a blank as blank and a double quote
// or apostrophe as "%22"; false when it does not fit.
bool BuildQuery(const char* address, const char* words, DWORD n, const char* blank, char* out) {
  DWORD at = static_cast<DWORD>(std::strlen(address));
  if (at >= kWorkSize) return false;
  std::memcpy(out, address, at);
  const DWORD blank_length = static_cast<DWORD>(std::strlen(blank));
  for (DWORD i = 0; i < n; ++i) {
    const char* piece = nullptr;
    DWORD piece_length = 1;
    if (words[i] == ' ') {
      piece = blank;
      piece_length = blank_length;
    } else if (words[i] == '"' || words[i] == '\'') {
      piece = "%22";
      piece_length = 3;
    } else {
      piece = words + i;
    }
    if (at + piece_length >= kWorkSize) return false;
    std::memcpy(out + at, piece, piece_length);
    at += piece_length;
  }
  out[at] = '\0';
  return true;
}

STATUS UrlLink(const WikiLink& link, const char* url, DWORD url_length, RTActionContext* ctx,
               bool* converted) {
  *converted = true;
  return BuildURLLink(link.display, link.displayLength, url, url_length, ctx);
}

// The icon of the note's attachment named like the path's file part.
STATUS Attachment(WikiLink* link, RTActionContext* ctx, bool* converted) {
  const DWORD prefix = 7;  // "attach:"
  const char* path = link->target + prefix;
  const DWORD path_length = link->targetLength - prefix;
  char work[kWorkSize];
  if (path_length + 1 + link->displayLength + 1 > kWorkSize) return NOERROR;
  std::memcpy(work, path, path_length);
  work[path_length] = '\0';
  char* shown = work + path_length + 1;
  std::memcpy(shown, link->display, link->displayLength);
  shown[link->displayLength] = '\0';
  const char* name = std::strrchr(work, '\\');
  if (name == nullptr) name = std::strrchr(work, '/');
  name = name != nullptr ? name + 1 : work;
  // A name longer than an attachment name can be names no attachment: the
  // text stays (a cut name could name another file).
  const size_t name_length = std::strlen(name);
  if (name_length == 0 || name_length > kAttachmentNameLimit) return NOERROR;
  char stored[kAttachmentNameLimit + 1];
  std::memcpy(stored, name, name_length + 1);
  const VexilRTItem* item = ctx->emit.item;
  if (item == nullptr || item->noteHandle == NULLHANDLE ||
      FindAttachmentByName(item->noteHandle, stored, 0, 1) == 0)
    return NOERROR;
  *converted = true;
  return BuildFileAttachment(work, stored, link->piped ? shown : stored, 1, kAttachOptions, ctx);
}

// The help page's address, read once per call.
const char* HelpAddress(RTActionContext* ctx) {
  LinkEditPass* pass = EditPassOf(ctx);
  if (pass == nullptr) return "";
  if (!pass->helpAddressRead) {
    pass->helpAddressRead = true;
    EnvGetText(kWikiHelpSetting, pass->helpAddress, sizeof pass->helpAddress);
  }
  return pass->helpAddress;
}

// A document of the key database whose key in the lookup view is the
// target before its '#'.
STATUS DocumentLink(const WikiLink& link, RTActionContext* ctx, bool* converted) {
  const DWORD key_length = link.anchorAt > 0 ? link.anchorAt : link.targetLength;
  if (key_length > kWikiKeyLimit) return NOERROR;
  // The title and anchor are option values between apostrophes.
  if (std::memchr(link.target, '\'', link.targetLength) != nullptr) return NOERROR;
  LSXLsiSession* session = ctx->session;
  SessionGlobals* g = session->globals;
  if (g->linkMatchingDatabase == NULLHANDLE) return NOERROR;
  char key[kWikiKeyLimit + 1];
  std::memcpy(key, link.target, key_length);
  key[key_length] = '\0';
  const char* view =
      ctx->optionText != nullptr && ctx->optionText[0] != '\0' ? ctx->optionText : kWikiDefaultView;
  // A key view cached before the call is another selection's: the first
  // lookup opens this one, and it is kept for the call's later lookups
  // (closed when the call ends) rather than built again per reference.
  LinkEditPass* pass = EditPassOf(ctx);
  if (pass == nullptr || !pass->keyViewHeld) CloseCachedKeyView(session);
  DHANDLE table = NULLHANDLE;
  NOTEID id = 0;
  bool found = false;
  if (LookupNotesByKey(session, g->linkMatchingDatabase, view, key, nullptr, &table, 0) ==
          NOERROR &&
      table != NULLHANDLE) {
    found = IdTableScan(table, true, &id);
  }
  if (table != NULLHANDLE) MemFree(table);
  if (pass != nullptr)
    pass->keyViewHeld = true;
  else
    CloseCachedKeyView(session);
  if (!found) return NOERROR;
  char options[kWorkSize];
  int used = std::snprintf(options, sizeof options, "Class='WikiLink$3' Title='%.*s' ",
                           static_cast<int>(link.targetLength), link.target);
  if (used < 0 || static_cast<DWORD>(used) >= sizeof options) return NOERROR;
  if (link.anchorAt > 0) {
    const DWORD from = link.anchorAt + 1;
    const DWORD n = link.targetLength - from;
    if (static_cast<DWORD>(used) + n + 10 >= sizeof options) return NOERROR;
    used += std::snprintf(options + used, sizeof options - used, "Anchor='");
    for (DWORD i = 0; i < n; ++i) {
      const char c = link.target[from + i];
      options[used++] = c == ' ' || c == ':' || c == '"' ? '_' : c;
    }
    options[used++] = '\'';
    options[used] = '\0';
  }
  char shown[kWorkSize];
  if (link.displayLength >= sizeof shown) return NOERROR;
  std::memcpy(shown, link.display, link.displayLength);
  shown[link.displayLength] = '\0';
  *converted = true;
  return BuildHypertextLink(shown, ctx->secondText, id, options, ctx);
}

// The link's kind from its target, and the link built. *converted: the
// text went out as a link (else it stays).
STATUS Convert(WikiLink* link, RTActionContext* ctx, bool* converted) {
  *converted = false;
  const char* t = link->target;
  const DWORD n = link->targetLength;
  char work[kWorkSize];
  if (n >= 6 && (HasPrefix(t, n, "http:") || HasPrefix(t, n, "https:") || HasPrefix(t, n, "file:"))) {
    ShowWithoutScheme(link, 5);
    if (n >= kWorkSize) return NOERROR;
    return UrlLink(*link, t, n, ctx, converted);
  }
  if (n >= 7 && HasPrefix(t, n, "mailto:")) {
    ShowWithoutScheme(link, 6);
    if (n >= kWorkSize) return NOERROR;
    return UrlLink(*link, t, n, ctx, converted);
  }
  if (n >= 8 && HasPrefix(t, n, "attach:")) return Attachment(link, ctx, converted);
  if (n >= 8 && HasPrefix(t, n, "google:")) {
    if (!BuildQuery(kSearchAddress, t + 7, n - 7, "%20", work)) return NOERROR;
    if (!link->piped) {
      link->display = t + 7;
      link->displayLength = n - 7;
    }
    return UrlLink(*link, work, static_cast<DWORD>(std::strlen(work)), ctx, converted);
  }
  if (n >= 7 && HasPrefix(t, n, "orsan:")) {
    const char* help = HelpAddress(ctx);
    if (help[0] == '\0') return NOERROR;
    char address[kWorkSize];
    if (std::snprintf(address, sizeof address, "%s%s", help, kHelpPage) >=
        static_cast<int>(sizeof address))
      return NOERROR;
    if (!BuildQuery(address, t + 6, n - 6, "+", work)) return NOERROR;
    if (!link->piped) {
      link->display = t + 6;
      link->displayLength = n - 6;
    }
    return UrlLink(*link, work, static_cast<DWORD>(std::strlen(work)), ctx, converted);
  }
  return DocumentLink(*link, ctx, converted);
}

}  // namespace

STATUS WikiRecord(const BYTE* record, WORD signature, DWORD length, RTActionContext* ctx,
                  bool* drop) {
  RTRecordNode* node = ctx->currentNode;
  if (node == nullptr || reinterpret_cast<const BYTE*>(node->data) != record) return NOERROR;
  if ((node->flags & kNodeMarkedByEmitter) != 0) return NOERROR;  // output of an earlier pass
  // A held run that went out with its wrapper: its records up to the END
  // went with it.
  if (ctx->heldRunFlushed && signature != SIG_CD_TEXT) {
    if (node == ctx->heldRunEnd) {
      ctx->heldRunFlushed = 0;
      ctx->heldRunEnd = nullptr;
      ctx->pendingTextRun = nullptr;
    }
    *drop = true;
    return NOERROR;
  }
  // The wrappers of a text run are held back.
  if (signature == SIG_CD_BEGIN && BracketsText(record, length)) {
    const WORD next = node->next != nullptr ? node->next->signature : 0;
    ctx->pendingTextRun = ctx->pendingTextRun == nullptr &&
                                  (next == SIG_CD_TEXT || next == SIG_CD_TEXTEFFECT)
                              ? node
                              : nullptr;
    *drop = true;
    return NOERROR;
  }
  if (signature == SIG_CD_TEXTEFFECT) {
    if (ctx->pendingTextRun == nullptr) ctx->pendingTextRun = node;
    *drop = true;
    return NOERROR;
  }
  if (signature == SIG_CD_END && BracketsText(record, length)) {
    ctx->pendingTextRun = nullptr;
    *drop = true;
    return NOERROR;
  }
  if (signature != SIG_CD_TEXT) return NOERROR;

  const RTRecordNode* held = ctx->pendingTextRun;
  STATUS status = NOERROR;
  bool converted = false;
  WikiLink link;
  if (Recognise(record, length, ctx, &link)) {
    // The URL link builder reads its font into the context's font slots,
    // where the document link builder takes its text's font from: the
    // slots are kept around each link, so that no link takes the font of
    // the one made before it.
    const RTFontSpec slots = ctx->fontSpec;
    status = Convert(&link, ctx, &converted);
    ctx->fontSpec = slots;
  }
  if (converted) {
    *drop = true;
    if (ctx->emit.item != nullptr) ctx->emit.item->modified = 1;
  } else if (held != nullptr && ctx->rebuild && length > kTextAt) {
    // The text stays, and goes out again with its held wrapper.
    status = FlushPendingRecordsWithText(reinterpret_cast<const char*>(record + kTextAt),
                                         static_cast<WORD>(length - kTextAt), record, ctx);
    *drop = true;
  }
  if (held != nullptr && held->signature == SIG_CD_BEGIN && *drop && ctx->rebuild) {
    // The rest of the bracketed run, up to its END, went out (or goes).
    const RTRecordNode* end = node->next;
    while (end != nullptr && end->signature != SIG_CD_END) end = end->next;
    ctx->heldRunFlushed = 1;
    ctx->heldRunEnd = end;
  }
  if (held != nullptr && (held->signature == SIG_CD_TEXTEFFECT || converted))
    ctx->pendingTextRun = nullptr;
  return status;
}

}  // namespace qv
