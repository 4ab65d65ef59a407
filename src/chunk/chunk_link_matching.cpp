// The chunk's link-matching family: LinkMatching (the worker, by mode) and
// its front ends AppendMatching, HighlightMatching, InsertMatching,
// KeywordMatching, PopupMatching, ReplaceMatching and RegexKeywords.
//
// One call: the session's link-matching lock taken (waited for while
// another run holds it and a key table exists), the arguments checked, the
// reference, value and properties formulas compiled, the options read,
// the underline taken off text between "WikiDelimiters=", the key table
// reused from the session within the same clock hour or built from the
// view, then up to 50 passes of action 2386 over the chunk's targets, the
// rebuilding pass and the commit. The outcome of the passes is in the
// status word; the call returns 0 once the passes ran. Whatever the call
// holds (the lock, the computations, the option text, the work buffers,
// the key database) is released on every way out; a refusal or failure
// after the lock was taken also releases the key table.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>
#include <strings.h>

#include "LSXLsiSession.h"
#include "VexilRTChunk.h"
#include "VexilRTItem.h"
#include "chunk/link_keys.h"
#include "chunk/link_matching_arm.h"
#include "chunk/link_matching_setup.h"
#include "core/errhook.h"
#include "core/globals.h"
#include "core/optstring.h"
#include "core/status_codes.h"
#include "core/tracked.h"
#include "item/chunk_context.h"
#include "options/dbhelpers.h"
#include "options/view_lookup.h"
#include "platform/env.h"
#include "platform/formula.h"
#include "platform/nsf.h"
#include "platform/status.h"
#include "platform/task.h"

namespace qv {
namespace {

// A value or properties formula that does not compile.
constexpr WORD kStatusFormulaRefused = 20014;
constexpr int kLockWaits = 100;
constexpr DWORD kLockWaitMilliseconds = 100;
constexpr int kPassLimit = 50;
constexpr WORD kDefaultMinLength = 3;
constexpr WORD kLongestMinLength = 132;
constexpr WORD kSettingSize = 133;
// The sites named by the log lines of a lost lock and a held option text.
constexpr int kSiteOptionText = 11001;
constexpr int kSiteLockLost = 11002;
// The server text that names the local machine.
constexpr char kLocalServer[] = "@DbName";
// The font that takes the underline off text between wiki delimiters.
constexpr char kWikiPlainFont[] = "-Underline Black";

bool Empty(const char* text) { return text == nullptr || text[0] == '\0'; }


// A refused argument: the message, formatted with the method's name, to
// the error hook.
WORD Refuse(LSXLsiSession* session, const char* format, const char* name, WORD code) {
  std::snprintf(session->scratch1, kScratchTextSize, format, name);
  RaiseErrorText(session->scratch1);
  return code;
}

}  // namespace

WORD VexilRTChunk::LinkMatching(const char* server, const char* database_path,
                                const char* view_name, const char* reference,
                                const char* value_formula, const char* options, WORD mode_word) {
  if (session == nullptr || session->globals == nullptr || item == nullptr)
    return static_cast<WORD>(kStatusBadArgument);
  SessionGlobals* g = session->globals;
  const DWORD mode = KnownLinkMode(mode_word);
  const char* name = LinkModeName(mode);

  // The session's lock: waited for while another run holds it and a key
  // table exists; refused at once when none exists.
  for (int i = 0; i < kLockWaits && g->linkMatchingLock != 0 && g->linkMatchingCache != nullptr;
       ++i)
    TaskWait(kLockWaitMilliseconds);
  if (g->linkMatchingLock != 0) {
    status = kStatusLinkMatchingTimeout;
    TaskLogMessage("Time limit exceeded on LinkMatching lock.", 0);
    return static_cast<WORD>(kStatusLinkMatchingTimeout);
  }
  g->linkMatchingLock = 1;
  LinkMatchingCall call{session, g, true};

  // The work buffers (the keyword list among them).
  if (g->linkMatchingWork != nullptr) delete g->linkMatchingWork;
  g->linkMatchingWork = new (std::nothrow) LinkMatchingWork;
  if (g->linkMatchingWork == nullptr) return static_cast<WORD>(kStatusOutOfMemory);
  LinkMatchingWork* work = g->linkMatchingWork;
  work->keywords[0] = '\0';
  work->keywordLength = 0;

  if (server == nullptr) server = "";
  if (value_formula == nullptr) value_formula = "";
  if (Empty(database_path))
    return Refuse(session, "ORSAN: %s method passed an invalid database filepath.", name,
                  kCodeInvalidArgument);
  if (Empty(view_name))
    return Refuse(session, "ORSAN: %s method passed an invalid view name.", name,
                  kCodeInvalidArgument);
  if (Empty(reference))
    return Refuse(session, "ORSAN: %s missing reference fieldname.", name, kCodeInvalidArgument);

  // The reference formula.
  if (IsLinkFormula(reference)) {
    const STATUS s = StartLinkFormula(reference, &call.keyCompute);
    if (s != NOERROR) {
      std::snprintf(session->scratch1, kScratchTextSize,
                    mode == kLinkModeLink ? "%s: %s URL fieldname formula failed to compile."
                                          : "%s: %s result fieldname formula failed to compile.",
                    session->displayName, name);
      RaiseErrorText(session->scratch1);
      TaskLogMessage("%s", s, session->scratch1);
      status = s;
      return kCodeInvalidArgument;
    }
  }
  // The value formula.
  if (!Empty(value_formula)) {
    const STATUS s = StartLinkFormula(value_formula, &g->linkMatchingResultCompute);
    if (s != NOERROR) {
      Refuse(session, "ORSAN: %s properties formula failed to compile.", name, 0);
      status = s;
      return kStatusFormulaRefused;
    }
  }
  // The option text, or the properties formula.
  if (g->linkMatchingProperties != nullptr) {
    QV_FREE(session, g->linkMatchingProperties);
    g->linkMatchingProperties = nullptr;
    TaskLogMessage("Global properties already allocated (slot #%d)", 0, kSiteOptionText);
  }
  const char* option_text = nullptr;
  if (IsLinkFormula(options)) {
    const STATUS s = StartLinkFormula(options, &g->linkMatchingOptionsCompute);
    if (s != NOERROR) {
      RaiseErrorText("ORSAN: LinkMatching properties formula failed to compile.");
      status = s;
      return kStatusFormulaRefused;
    }
  } else if (!Empty(options)) {
    g->linkMatchingProperties = VexilStrDup(session, __LINE__, __FILE__, options, 0);
    if (g->linkMatchingProperties == nullptr) return static_cast<WORD>(kStatusOutOfMemory);
    option_text = g->linkMatchingProperties;
  }

  char value[kOptionValueBufferSize] = {};
  WORD shortest = kDefaultMinLength;
  if (option_text != nullptr && GetOptionValue(option_text, "MinLength=", value)) {
    const long n = std::strtol(value, nullptr, 10);
    shortest = n <= 0 ? 1 : n > kLongestMinLength ? kDefaultMinLength : static_cast<WORD>(n);
  }
  // Text already written between wiki delimiters loses its underline; the
  // chunk's TextWildcards stays on after the call.
  if (option_text != nullptr && GetOptionValue(option_text, "WikiDelimiters=", value) &&
      std::strlen(value) == 4) {
    textWildcards = 1;
    char pattern[8];
    std::snprintf(pattern, sizeof pattern, "%.2s*%.2s", value, value + 2);
    const char* kept_font = item->highlightFont;
    item->highlightFont = kWikiPlainFont;
    HighlightText(pattern, 5);
    item->highlightFont = kept_font;
  }

  // The key table kept from an earlier call of the same texts within the
  // same clock hour, or none.
  const std::int64_t now = static_cast<std::int64_t>(std::time(nullptr));
  LinkMatchingCache* cache = g->linkMatchingCache;
  const bool reuse = item->cacheLinkMatching != 0 && cache != nullptr &&
                     cache->keyLists[0] != NULLHANDLE && cache->noteIdBlock != NULLHANDLE &&
                     g->linkMatchingTime != 0 &&
                     CachedKeysNameCall(g, server, database_path, view_name, reference,
                                        value_formula) &&
                     SameClockHour(g->linkMatchingTime, now);
  if (!reuse) {
    FreeLinkMatchingCache(session);
    ClearCachedKeys(g);
    cache = nullptr;
  }

  // The key database, from which the matched documents are opened.
  const char* open_server = EqualsNoCase(server, kLocalServer) ? "" : server;
  STATUS s = OpenDatabaseByName(session, open_server, database_path, &call.db);
  if (s != NOERROR) {
    call.db = NULLHANDLE;
    status = s;
    return static_cast<WORD>(s);
  }
  g->linkMatchingDatabase = call.db;
  DBREPLICAINFO replica;
  if (reuse) {
    s = DbGetReplicaInfo(call.db, &replica);
    if (s != NOERROR) return static_cast<WORD>(status = s);
    std::memcpy(static_cast<void*>(&g->linkMatchingReplica), &replica.ID,
                sizeof g->linkMatchingReplica);
    g->linkMatchingView = cache->view;
  } else {
    if (g->linkMatchingLock == 0) {
      TaskLogMessage("LinkMatching lock failure (slot #%d)", kStatusLinkMatchingTimeout,
                     kSiteLockLost);
      return static_cast<WORD>(kStatusLinkMatchingTimeout);
    }
    cache = new (std::nothrow) LinkMatchingCache;
    if (cache == nullptr) return static_cast<WORD>(kStatusOutOfMemory);
    cache->owner = session;
    g->linkMatchingCache = cache;
    LinkKeyRules rules;
    rules.shortest = shortest;
    rules.wholeWordPieces = searchWordBoundaries != 0;
    rules.trimTrailingBlanks = 1;
    s = BuildLinkMatchingKeys(session, call.db, view_name, reference, call.keyCompute, rules,
                              cache);
    // Links to the key documents carry the database's replica id and the
    // view's universal id.
    if (s == NOERROR && Empty(value_formula)) {
      s = DbGetReplicaInfo(call.db, &replica);
      if (s == NOERROR) {
        std::memcpy(static_cast<void*>(&g->linkMatchingReplica), &replica.ID,
                    sizeof g->linkMatchingReplica);
        s = ReadLinkViewIdentity(call.db, view_name, &cache->view);
      }
      g->linkMatchingView = cache->view;
    }
    if (s != NOERROR) return static_cast<WORD>(status = s);
  }

  // The run's rules.
  if (cache->matched != nullptr) QV_FREE(session, cache->matched);
  const DWORD flags_size = (cache->keyCount != 0 ? cache->keyCount : 1) * sizeof(DWORD);
  cache->matched = static_cast<DWORD*>(QV_ALLOC(session, flags_size, 1));
  if (cache->matched == nullptr) return static_cast<WORD>(kStatusOutOfMemory);
  cache->matchKind = kLinkMatchWholeWord;
  cache->replaceExtra = 0;
  cache->singleMatch = mode == kLinkModeKeyword ? 1 : 0;
  if (option_text != nullptr) {
    if (GetOptionValue(option_text, "MatchText=", value)) {
      if (strncasecmp(value, "Starts", 6) == 0) cache->matchKind = kLinkMatchStarts;
      else if (strncasecmp(value, "Ends", 4) == 0) cache->matchKind = kLinkMatchEnds;
      else if (strncasecmp(value, "Substr", 6) == 0) cache->matchKind = kLinkMatchSubstring;
      if (GetOptionValue(option_text, "ReplaceExtra=", value) && EqualsNoCase(value, "Yes"))
        cache->replaceExtra = 1;
    }
    if (GetOptionValue(option_text, "SingleMatch=", value) && EqualsNoCase(value, "Yes"))
      cache->singleMatch = 1;
  }
  char setting[kSettingSize] = {};
  EnvGetText("Brevandel", setting, sizeof setting);
  work->twitterLinks = std::strncmp(setting, "Twitter", 7) == 0 ? 1 : 0;
  g->linkMatchingResultFormula = value_formula;
  g->linkMatchingItemData = 1;

  // The passes, while one acted on a match (one only with single match).
  // With AutoSave on, the note is saved after each pass that acted on a
  // match and changed the item (the frame's own save would also save a
  // last pass that found nothing). The records are kept loaded between
  // passes, so each such save first puts them back into the note (unless
  // the caller keeps them loaded itself): a save before that would write
  // the body as it was before the call.
  status = NOERROR;
  const WORD kept_cache_records = item->cacheRecords;
  const WORD kept_merge = item->autoMergeText;
  const short kept_wildcards = textWildcards;
  const short kept_save = item->autoSave;
  item->cacheRecords = 1;
  item->autoMergeText = 0;
  item->autoSave = 0;
  const bool one_pass = cache->singleMatch != 0;
  STATUS result = NOERROR;
  for (int pass = 0; pass < kPassLimit; ++pass) {
    if (context != nullptr) context->repeatRequest = 0;
    AlterRichText(kActionLinkMatching, mode, 0, 0, 0, value_formula, work->keywords, nullptr,
                  nullptr);
    result = status;
    const bool acted = context != nullptr && context->repeatRequest != 0;
    if (result == NOERROR && acted && kept_save != 0 && mode != kLinkModeKeyword) {
      result = SaveMatchedNote(item, kept_cache_records);
      if (result != NOERROR) status = result;
    }
    if (result != NOERROR || one_pass || !acted) break;
  }
  item->autoMergeText = kept_merge;
  textWildcards = kept_wildcards;
  if (mode != kLinkModeKeyword) {
    // The rebuilding pass is saved like the passes: once its records are
    // back in the note.
    bool merged = false;
    if (result == NOERROR && item->autoMergeText != 0) {
      AlterRichText(kActionCleanUpRecords, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
      merged = status == NOERROR;
    }
    item->cacheRecords = kept_cache_records;
    if (merged && kept_save != 0) {
      const STATUS saved = SaveMatchedNote(item, kept_cache_records);
      if (saved != NOERROR) status = saved;
    } else if (item->cacheRecords == 0) {
      item->Commit();
    }
  } else {
    item->cacheRecords = kept_cache_records;
  }
  item->autoSave = kept_save;
  if (result != NOERROR) status = result;
  CloseCachedKeyView(session);

  // A reused table goes now (the next call builds anew); a new one stays
  // for the next call when the item keeps tables and the call's texts fit
  // the session's fields.
  if (reuse) {
    FreeLinkMatchingCache(session);
  } else if (item->cacheLinkMatching != 0 &&
             CallFitsCacheKeys(g, server, database_path, view_name, reference, value_formula)) {
    StoreCachedKeys(g, server, database_path, view_name, reference, value_formula, now);
  } else {
    FreeLinkMatchingCache(session);
    ClearCachedKeys(g);
  }

  if (mode == kLinkModeKeyword) {
    std::memcpy(session->messageBuffer, work->keywords, work->keywordLength + 1);
    session->messageWord = static_cast<WORD>(work->keywordLength);
  }
  if (item->cacheLinkMatching == 0) session->CleanupCachedLinkMatching();
  call.failed = false;
  return NOERROR;
}

WORD VexilRTChunk::LinkMatching(const char* server, const char* database_path,
                                const char* view_name, const char* reference,
                                const char* value_formula, const char* options) {
  return LinkMatching(server, database_path, view_name, reference, value_formula, options,
                      static_cast<WORD>(kLinkModeLink));
}

WORD VexilRTChunk::AppendMatching(const char* server, const char* database_path,
                                  const char* view_name, const char* reference,
                                  const char* value_formula, const char* options) {
  return LinkMatching(server, database_path, view_name, reference, value_formula, options,
                      static_cast<WORD>(kLinkModeAppend));
}

WORD VexilRTChunk::HighlightMatching(const char* server, const char* database_path,
                                     const char* view_name, const char* reference,
                                     const char* value_formula, const char* options) {
  return LinkMatching(server, database_path, view_name, reference, value_formula, options,
                      static_cast<WORD>(kLinkModeHighlight));
}

WORD VexilRTChunk::InsertMatching(const char* server, const char* database_path,
                                  const char* view_name, const char* reference,
                                  const char* value_formula, const char* options) {
  return LinkMatching(server, database_path, view_name, reference, value_formula, options,
                      static_cast<WORD>(kLinkModeInsert));
}

char* VexilRTChunk::KeywordMatching(const char* server, const char* database_path,
                                    const char* view_name, const char* reference,
                                    const char* value_formula, const char* options) {
  if (LinkMatching(server, database_path, view_name, reference, value_formula, options,
                   static_cast<WORD>(kLinkModeKeyword)) != NOERROR)
    return nullptr;
  return session->messageBuffer;
}

WORD VexilRTChunk::PopupMatching(const char* server, const char* database_path,
                                 const char* view_name, const char* reference,
                                 const char* value_formula, const char* options) {
  return LinkMatching(server, database_path, view_name, reference, value_formula, options,
                      static_cast<WORD>(kLinkModePopup));
}

WORD VexilRTChunk::ReplaceMatching(const char* server, const char* database_path,
                                   const char* view_name, const char* reference,
                                   const char* value_formula, const char* options) {
  return LinkMatching(server, database_path, view_name, reference, value_formula, options,
                      static_cast<WORD>(kLinkModeReplace));
}

char* VexilRTChunk::RegexKeywords(const char* /*first*/, const char* /*second*/,
                                  const char* /*third*/) {
  if (session == nullptr) return nullptr;
  return session->messageBuffer;
}

}  // namespace qv
