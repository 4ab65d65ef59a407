// The chunk's WikiMatching: references written between wiki delimiters
// ("((" and "))" unless "WikiDelimiters=" gives four characters) become
// links through action 2816 against the lookup view of the wiki database;
// in two-way mode a reference whose document is missing becomes an action
// hotspot that composes it. Two-way runs first turn the links and compose
// hotspots of an earlier run back into their written references.
//
// The compose formula is built from texts of documents (the title) and of
// the caller (server, path, form): each goes in as one string literal with
// '"' and '\' escaped, so no text steers the formula; a server text that
// begins with "@" is the caller's own formula. The hotspot's class and
// title options are quoted with a quote mark the value does not hold; a
// title that holds all four stays text, with a log line.
//
// Failures of the undo, resolve and compose steps do not stop the call:
// the first one is left in the chunk's status word and the method returns
// 0.
#include <cstdio>
#include <cstring>
#include <string>
#include <strings.h>

#include "LSXLsiSession.h"
#include "VexilRTChunk.h"
#include "VexilRTItem.h"
#include "chunk/link_matching_setup.h"
#include "chunk/process.h"
#include "chunk/property_arms.h"
#include "chunk/wiki_compose_arm.h"
#include "chunk/wiki_undo.h"
#include "chunk/wiki_undo_arm.h"
#include "core/errhook.h"
#include "item/rtitem_internal.h"
#include "core/globals.h"
#include "core/optstring.h"
#include "core/status_codes.h"
#include "core/tracked.h"
#include "options/dbhelpers.h"
#include "platform/nsf.h"
#include "records/action_codes.h"
#include "records/rtitemstate.h"
#include "platform/task.h"

namespace qv {
namespace {

constexpr DWORD kTagLimit = 31;
constexpr DWORD kFormLimit = 255;
constexpr WORD kReferenceRead = 1024;
constexpr char kDefaultForm[] = "Document";
constexpr char kComposeKind[] = "FORMULA ACTION";
constexpr char kWikiPlainFont[] = "-Underline Black";

bool Empty(const char* text) { return text == nullptr || text[0] == '\0'; }

// What the call holds: the option text in the session's slot, the wiki
// database; both go on every way out.
struct WikiCall {
  LSXLsiSession* session;
  SessionGlobals* g;
  char* options = nullptr;
  const char* keptOptions = nullptr;
  DBHANDLE db = NULLHANDLE;
  ~WikiCall() {
    g->matchingOptions = keptOptions;
    if (options != nullptr) QV_FREE(session, options);
    if (db != NULLHANDLE) {
      if (g->linkMatchingDatabase == db) g->linkMatchingDatabase = NULLHANDLE;
      DbClose(db);
    }
  }
};

// text as one formula string literal: '"' and '\' escaped.
void AppendLiteral(std::string* out, const char* text, size_t n) {
  out->push_back('"');
  for (size_t i = 0; i < n; ++i) {
    if (text[i] == '"' || text[i] == '\\') out->push_back('\\');
    out->push_back(text[i]);
  }
  out->push_back('"');
}

// The formula that composes the missing page (a new document of the form
// in the wiki database, its Subject given the insert text) up to the
// insert text.
std::string ComposePrefix(const char* server, const char* path, const char* form) {
  std::string f = "@Command([Compose]; ";
  if (server[0] == '@') {
    f += server;
  } else {
    AppendLiteral(&f, server, std::strlen(server));
    f += ':';
    AppendLiteral(&f, path, std::strlen(path));
  }
  f += "; ";
  AppendLiteral(&f, form, std::strlen(form));
  f += "); @Command([EditGoToField]; \"Subject\"); @Command([EditInsertText]; ";
  return f;
}

// The whole formula: the prefix, the insert text as a literal.
std::string ComposeFormula(const std::string& prefix, const char* insert, size_t insert_length) {
  std::string f = prefix;
  AppendLiteral(&f, insert, insert_length);
  f += ");";
  return f;
}

bool compose_one_at_a_time = false;

// One option "Key=QvalueQ " with a quote mark the value does not hold;
// false when it holds all four.
bool AppendQuoted(std::string* out, const char* key, const char* value, size_t n) {
  const char q = ChooseQuoteChar(value, static_cast<DWORD>(n));
  if (std::memchr(value, q, n) != nullptr) return false;
  *out += key;
  out->push_back(q);
  out->append(value, n);
  out->push_back(q);
  out->push_back(' ');
  return true;
}

}  // namespace

void SetWikiComposeOneAtATime(bool on) { compose_one_at_a_time = on; }

WORD VexilRTChunk::WikiMatching(const char* server, const char* database_path,
                                const char* view_name, const char* reference,
                                const char* value_formula, const char* options) {
  if (session == nullptr || session->globals == nullptr || item == nullptr)
    return static_cast<WORD>(kStatusBadArgument);
  SessionGlobals* g = session->globals;
  if (server == nullptr) server = "";
  const char* refusal = nullptr;
  if (Empty(database_path))
    refusal = "ORSAN: WikiMatching method passed an invalid database filepath.";
  else if (Empty(view_name))
    refusal = "ORSAN: WikiMatching method passed an invalid view name.";
  else if (Empty(reference))
    refusal = "ORSAN: WikiMatching missing reference fieldname.";
  if (refusal != nullptr) {
    RaiseErrorText(refusal);
    g->linkMatchingTime = 0;
    return kCodeInvalidArgument;
  }

  WikiCall call{session, g};
  call.keptOptions = g->matchingOptions;
  call.options = VexilStrDup(session, __LINE__, __FILE__, options != nullptr ? options : "", 0);
  if (call.options == nullptr) return static_cast<WORD>(kStatusOutOfMemory);
  g->matchingOptions = call.options;
  char value[kOptionValueBufferSize] = {};
  char tag[kTagLimit + 1] = {};
  if (GetOptionValue(call.options, "Tag=", value)) {
    std::snprintf(tag, sizeof tag, "%s", value);
    const size_t n = std::strlen(tag);
    if (n > 0 && tag[n - 1] == ':') tag[n - 1] = '\0';
  }
  const size_t tag_length = std::strlen(tag);
  char open[3];
  char close[3];
  ReadWikiDelimiters(call.options, open, close);
  const bool one_way =
      GetOptionValue(call.options, "OneWayOnly=", value) && EqualsNoCase(value, "yes");
  const bool resolve = one_way || !GetOptionValue(call.options, "ResolveTags=", value) ||
                       EqualsNoCase(value, "yes");
  char form[kFormLimit + 1] = {};
  if (GetOptionValue(call.options, "Form=", value))
    std::snprintf(form, sizeof form, "%s", value);

  // The wiki database, looked in by the resolving action.
  STATUS s = OpenDatabaseByName(session, server[0] == '@' ? "" : server, database_path, &call.db);
  if (s != NOERROR) {
    call.db = NULLHANDLE;
    status = s;
    g->linkMatchingTime = 0;
    return static_cast<WORD>(s);
  }
  g->linkMatchingDatabase = call.db;
  // Without a value formula the doclinks carry the database's replica id
  // and the view's universal id.
  if (Empty(value_formula)) {
    DBREPLICAINFO replica;
    s = DbGetReplicaInfo(call.db, &replica);
    if (s == NOERROR) {
      std::memcpy(static_cast<void*>(&g->linkMatchingReplica), &replica.ID,
                  sizeof g->linkMatchingReplica);
      s = ReadLinkViewIdentity(call.db, view_name, &g->linkMatchingView);
    }
    if (s != NOERROR) {
      status = s;
      FreeLinkMatchingCache(session);
      return static_cast<WORD>(s);
    }
  }

  // The records stay loaded until the call's closing commit, so the note
  // is saved (AutoSave) once, after it, rather than by each step before
  // the records are back in the note.
  const WORD kept_cache_records = item->cacheRecords;
  const WORD kept_merge = item->autoMergeText;
  const short kept_wildcards = textWildcards;
  const short kept_save = item->autoSave;
  item->cacheRecords = 1;
  item->autoMergeText = 0;
  item->autoSave = 0;

  // Links and compose hotspots of an earlier run go back to their written
  // references first, so that every run starts from the same text.
  // One pass undoes every element it can settle; what it leaves (its count
  // in the property counter), or all of them when the pass fails, is
  // undone below one element at a time.
  STATUS first_failure = NOERROR;
  if (!one_way) {
    bool each = WikiUndoOneAtATime();
    if (!each) {
      PropertyCounter(session) = 0;
      AlterRichText(kActionWikiUndo, 0, 0, 0, 0, nullptr, tag_length != 0 ? tag : nullptr, nullptr,
                    nullptr);
      each = status != NOERROR || PropertyCounter(session) != 0;
      status = NOERROR;
    }
    if (each) first_failure = UndoWikiLinks(this, open, close, tag);
  }

  // The delimited texts become runs of their own and lose the underline.
  textWildcards = 1;
  char pattern[8];
  std::snprintf(pattern, sizeof pattern, "%s*%s", open, close);
  const char* kept_font = item->highlightFont;
  item->highlightFont = kWikiPlainFont;
  HighlightText(pattern, 5);
  item->highlightFont = kept_font;

  if (resolve) {
    AlterRichText(kActionLinkMatchingOutput, kActionLinkMatchingOutput, 0, 0, 0, view_name,
                  tag_length != 0 ? tag : nullptr, nullptr, nullptr);
    if (status != NOERROR && first_failure == NOERROR) first_failure = status;
  }

  // Compose hotspots for the references that are still text.
  char definition[32];
  std::snprintf(definition, sizeof definition, "Text starts '%s'", open);
  if (!one_way && resolve && std::strchr(open, '\'') == nullptr) {
    const long count = GetCount(definition);
    std::string first = std::string(definition) + " 1";
    VexilRTChunk* sub = DefineSubChunk(first.c_str());
    char text[kReferenceRead + 1];
    if (form[0] == '\0' && tag_length != 0) std::snprintf(form, sizeof form, "%s", tag);
    if (form[0] == '\0' && item->noteHandle != 0)
      ItemGetText(item->noteHandle, "Form", form, sizeof form);
    if (form[0] == '\0') std::snprintf(form, sizeof form, "%s", kDefaultForm);
    const std::string prefix = ComposePrefix(server, database_path, form);
    // One pass composes every reference it can settle; what it leaves (its
    // count in the property counter), or all of them when the pass fails,
    // is composed below one reference at a time.
    bool each = compose_one_at_a_time;
    if (!each) {
      PropertyCounter(session) = 0;
      AlterRichText(kActionWikiCompose, 0, 0, 0, 0, prefix.c_str(), tag_length != 0 ? tag : nullptr,
                    nullptr, nullptr);
      each = status != NOERROR || PropertyCounter(session) != 0;
      status = NOERROR;
    }
    // Each reference is looked at once: a composed one leaves the
    // sub-chunk's targets, the others are stepped over.
    for (long seen = 0; each && sub != nullptr && seen < count && sub->Exists(); ++seen) {
      bool composed = false;
      const WORD n = sub->GetPropertyText("Text", text, kReferenceRead);
      const size_t skip = 2 + (tag_length != 0 ? tag_length + 1 : 0);
      const bool written =
          sub->GetPropertyNumber("InsideHotspot") == 0 && n >= skip + 2 &&
          std::strncmp(text, open, 2) == 0 && std::strncmp(text + n - 2, close, 2) == 0 &&
          (tag_length == 0 ||
           (strncasecmp(text + 2, tag, tag_length) == 0 && text[2 + tag_length] == ':'));
      if (written) {
        const char* inner = text + skip;
        const size_t inner_length = n - skip - 2;
        const char* pipe = static_cast<const char*>(std::memchr(inner, '|', inner_length));
        const size_t title_length = pipe != nullptr ? pipe - inner : inner_length;
        const char* hash = static_cast<const char*>(std::memchr(inner, '#', title_length));
        const size_t insert_length = hash != nullptr ? hash - inner : title_length;
        const char* label = inner;
        size_t label_length = title_length;
        if (pipe != nullptr) {
          label = pipe + 1;
          label_length = inner + inner_length - label;
          while (label_length > 0 && label[label_length - 1] == close[0]) --label_length;
        }
        std::string hotspot_options;
        std::string klass = std::string("WikiLink") + tag;
        if (title_length != 0 && label_length != 0 &&
            AppendQuoted(&hotspot_options, "HotspotHTMLClass=", klass.data(), klass.size()) &&
            AppendQuoted(&hotspot_options, "HotspotHTMLTitle=", inner, title_length)) {
          const std::string formula = ComposeFormula(prefix, inner, insert_length);
          const WORD made = sub->AppendHotspot(kComposeKind, formula.c_str(),
                                               static_cast<WORD>(formula.size()),
                                               hotspot_options.c_str(), label,
                                               static_cast<WORD>(label_length));
          if (made == NOERROR && sub->SetPropertyText("Text", "", 0) != 0) {
            composed = true;
          } else if (first_failure == NOERROR) {
            first_failure = made != NOERROR ? made : sub->status;
            if (first_failure == NOERROR) first_failure = kStatusBadArgument;
          }
        } else if (title_length != 0 && label_length != 0) {
          TaskLogMessage("WikiMatching: a title no quote mark can enclose stays text", 0);
        }
      }
      if (!composed && !sub->GetNextTarget()) break;
    }
    if (sub != nullptr) DestroyChunk(sub);
  }

  item->autoMergeText = kept_merge;
  textWildcards = kept_wildcards;
  item->Commit();
  item->cacheRecords = kept_cache_records;
  item->autoSave = kept_save;
  if (kept_save != 0) {
    STATUS saved = NOERROR;
    if (item->state != nullptr && item->state->storeWaiting != 0)
      saved = item->status != NOERROR ? item->status : kStatusGenericFailure;
    else
      saved = NSFNoteUpdate(item->noteHandle, UPDATE_FORCE);
    if (first_failure == NOERROR) first_failure = saved;
  }
  status = first_failure;
  return NOERROR;
}

}  // namespace qv
