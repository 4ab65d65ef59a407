// VexilRTItem::LinkMatching: the key table of a view (built, or reused
// from the session within the hour), the formulas compiled, and the
// link-matching passes of action 2386 over the item's default chunk while
// the session's link-matching lock is held.
#include <cstdio>
#include <cstring>
#include <ctime>
#include <new>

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
#include "platform/design.h"
#include "platform/env.h"
#include "platform/formula.h"
#include "platform/memory.h"
#include "platform/nsf.h"
#include "platform/status.h"
#include "platform/task.h"

namespace qv {
namespace {

// Turns text in the item's default chunk into links, or collects the matching keys as a keyword
// list, by running action 2386 over the chunk in repeated passes. A call takes the session's lock,
// checks and compiles its arguments, then opens the database and reuses or builds the key table.
// The passes find the table, the rules and the work area through the session's globals, so these
// must be filled before the first pass. Afterwards the item's own settings are put back, the note
// is saved or committed, and the table is kept or freed.
constexpr STATUS kStatusFormulaRefused = 20014;  // a result or option formula that does not compile
// With the 100 ms wait below, a call waits at most 100 x 100 ms, about 10 seconds, for the lock.
constexpr int kLockWaits = 100;
constexpr DWORD kLockWaitMilliseconds = 100;
// Ends the loop even when each pass still finds something to act on.
constexpr int kPassLimit = 50;
constexpr WORD kDefaultMinLength = 3;
// The upper bound for MinLength; a larger value falls back to the default of 3 and is not cut to
// 132.
constexpr WORD kLongestMinLength = 132;
constexpr WORD kSettingSize = 133;

// Null and "" count as the same, so callers may leave out an argument either way.
bool Empty(const char* text) { return text == nullptr || text[0] == '\0'; }


// A refused argument: the message (with the mode's name) to the error hook.
WORD Refuse(LSXLsiSession* session, const char* format, const char* mode_name, WORD code) {
  char* text = session->scratch1;
  std::snprintf(text, kScratchTextSize, format, mode_name);
  RaiseErrorText(text);
  // A zero time rules out reuse, so the next call builds its table anew after a refused argument.
  session->globals->linkMatchingTime = 0;
  return code;
}

}  // namespace

WORD VexilRTItem::LinkMatching(const char* server, const char* database_path,
                               const char* view_name, const char* key_field,
                               const char* result_formula, const char* options) {
  return LinkMatching(server, database_path, view_name, key_field, result_formula, options,
                      kLinkModeLink);
}

// Most failures come back as the return value, but a lock that stays taken returns 0 and shows
// only in status. Callers have to look at both.
WORD VexilRTItem::LinkMatching(const char* server, const char* database_path,
                               const char* view_name, const char* key_field,
                               const char* result_formula, const char* options, DWORD mode) {
  if (session == nullptr || session->globals == nullptr) return kStatusBadArgument;
  SessionGlobals* g = session->globals;
  mode = KnownLinkMode(mode);
  const char* name = LinkModeName(mode);

  // The session's lock: waited for while another run holds it and a key
  // table exists.
  for (int i = 0; i < kLockWaits && g->linkMatchingLock != 0 && g->linkMatchingCache != nullptr;
       ++i)
    TaskWait(kLockWaitMilliseconds);
  // The loop above ends at once when the lock is held but no table exists, so this branch is also
  // reached without any wait.
  if (g->linkMatchingLock != 0) {
    status = kStatusLinkMatchingTimeout;
    TaskLogMessage("Time limit exceeded on LinkMatching lock.", kStatusLinkMatchingTimeout);
    return 0;
  }
  // Taken before the arguments are checked, so even a refused call has held the lock and must not
  // leave it set.
  g->linkMatchingLock = 1;
  LinkMatchingCall run{session, g};
  status = NOERROR;

  g->linkMatchingWork = new (std::nothrow) LinkMatchingWork;
  if (g->linkMatchingWork == nullptr) return status = kStatusOutOfMemory;
  LinkMatchingWork* work = g->linkMatchingWork;
  // The list starts as empty text because the end of a keyword run copies it to the message
  // buffer.
  work->keywords[0] = '\0';

  // A null server or result formula becomes "", so the comparisons and copies of the call's texts
  // further down get real strings.
  if (server == nullptr) server = "";
  if (result_formula == nullptr) result_formula = "";
  if (Empty(database_path))
    return Refuse(session, "ORSAN: %s method passed an invalid database filepath.", name,
                  kCodeInvalidArgument);
  if (Empty(view_name))
    return Refuse(session, "ORSAN: %s method passed an invalid view name.", name,
                  kCodeInvalidArgument);
  if (Empty(key_field))
    return Refuse(session, "ORSAN: %s missing reference fieldname.", name, kCodeInvalidArgument);
  if (defaultChunk == nullptr || defaultChunk->context == nullptr) return kStatusBadArgument;

  // The key field may be a plain field name or a formula. A formula is compiled here, and its
  // handle goes to the table builder together with the text.
  if (IsLinkFormula(key_field)) {
    const STATUS s = StartLinkFormula(key_field, &run.keyCompute);
    if (s != NOERROR) {
      // Called for its message and for clearing the time only. The code passed is 0 and the result
      // is dropped, since the return follows after the platform's own error text is logged.
      Refuse(session,
             mode == kLinkModeLink ? "ORSAN: %s URL fieldname formula failed to compile."
                                   : "ORSAN: %s result fieldname formula failed to compile.",
             name, 0);
      char text[kScratchTextSize];
      StatusGetText(0, ERR(s), text, sizeof text);
      TaskLogMessage("ORSAN: %s", s, text);
      return kCodeInvalidArgument;
    }
  }
  // Unlike the key field and the options, any result text that is not empty is compiled as a
  // formula, with no test for a plain value.
  if (!Empty(result_formula)) {
    if (StartLinkFormula(result_formula, &g->linkMatchingResultCompute) != NOERROR) {
      std::snprintf(session->scratch1, kScratchTextSize,
                    "ORSAN: %s properties formula failed to compile.", name);
      return static_cast<WORD>(kStatusFormulaRefused);
    }
  }
  // Stays null when the options are a formula, so MinLength, MatchText, ReplaceExtra and
  // SingleMatch then keep their defaults in this method.
  const char* option_text = nullptr;
  if (IsLinkFormula(options)) {
    if (StartLinkFormula(options, &g->linkMatchingOptionsCompute) != NOERROR) {
      RaiseErrorText("ORSAN: LinkMatching properties formula failed to compile.");
      return static_cast<WORD>(kStatusFormulaRefused);
    }
  } else if (!Empty(options)) {
    g->linkMatchingProperties = VexilStrDup(session, __LINE__, __FILE__, options, 0);
    if (g->linkMatchingProperties == nullptr) return status = kStatusOutOfMemory;
    option_text = options;
  }

  char value[kOptionValueBufferSize] = {};
  WORD shortest = kDefaultMinLength;
  if (option_text != nullptr && GetOptionValue(option_text, "MinLength=", value)) {
    const long n = std::strtol(value, nullptr, 10);
    // "5" gives 5; "0", a negative number or text without digits gives 1; "200" is over 132 and
    // gives 3. The result is used only when a new table is built.
    shortest = n <= 0 ? 1 : n > kLongestMinLength ? kDefaultMinLength : static_cast<WORD>(n);
  }

  // The key table kept from an earlier call of the same arguments in the
  // same hour, or a new one.
  const std::int64_t now = static_cast<std::int64_t>(std::time(nullptr));
  LinkMatchingCache* cache = g->linkMatchingCache;
  // Decided before anything is freed. The table must have been built for the same five texts,
  // still hold its first key list and its note ID block, and carry a time that is not zero.
  const bool reuse = cacheLinkMatching != 0 && cache != nullptr && g->linkMatchingTime != 0 &&
                     CachedKeysNameCall(g, server, database_path, view_name, key_field,
                                    result_formula) &&
                     cache->keyLists[0] != NULLHANDLE && cache->noteIdBlock != NULLHANDLE &&
                     SameClockHour(g->linkMatchingTime, now);
  if (!reuse) {
    // The old table and the texts naming it go together, so that the stored texts can't describe a
    // table that is gone.
    FreeLinkMatchingCache(session);
    ClearCachedKeys(g);
    cache = nullptr;
  }

  STATUS s = OpenDatabaseByName(session, server, database_path, &run.db);
  if (s != NOERROR) {
    // Without this, a table kept from an earlier call could still be matched after its database
    // failed to open.
    g->linkMatchingTime = 0;
    return status = s;
  }
  g->linkMatchingDatabase = run.db;
  DBREPLICAINFO replica;
  if (reuse) {
    s = DbGetReplicaInfo(run.db, &replica);
    if (s != NOERROR) return status = s;
    // The replica ID is read afresh for a reused table too, while the view's identity comes from
    // the table itself.
    std::memcpy(static_cast<void*>(&g->linkMatchingReplica), &replica.ID,
                sizeof g->linkMatchingReplica);
    g->linkMatchingView = cache->view;
  } else {
    cache = new (std::nothrow) LinkMatchingCache;
    if (cache == nullptr) return status = kStatusOutOfMemory;
    cache->owner = session;
    // Published in the globals before it is filled, so that FreeLinkMatchingCache, which is given
    // only the session, can reach it if the build fails.
    g->linkMatchingCache = cache;
    LinkKeyRules rules;
    rules.shortest = shortest;
    rules.wholeWordPieces = defaultChunk->searchWordBoundaries != 0;
    s = BuildLinkMatchingKeys(session, run.db, view_name, key_field, run.keyCompute, rules, cache);
    // The replica ID and the view's identity are read only when there is no result formula.
    if (s == NOERROR && Empty(result_formula)) {
      s = DbGetReplicaInfo(run.db, &replica);
      if (s == NOERROR) {
        std::memcpy(static_cast<void*>(&g->linkMatchingReplica), &replica.ID,
                sizeof g->linkMatchingReplica);
        s = ReadLinkViewIdentity(run.db, view_name, &cache->view);
      }
      g->linkMatchingView = cache->view;
    }
    // Catches a failure of the build, of the replica query and of the view lookup alike. The local
    // cache pointer must not be used after the free.
    if (s != NOERROR) {
      CloseCachedKeyView(session);
      FreeLinkMatchingCache(session);
      return status = s;
    }
  }

  // The run's rules.
  if (cache->matched != nullptr) QV_FREE(session, cache->matched);
  // One DWORD for each key, and at least one, so that a table without keys doesn't ask for zero
  // bytes.
  const DWORD flags_size = (cache->keyCount != 0 ? cache->keyCount : 1) * sizeof(DWORD);
  cache->matched = static_cast<DWORD*>(QV_ALLOC(session, flags_size, 1));
  if (cache->matched == nullptr) {
    CloseCachedKeyView(session);
    FreeLinkMatchingCache(session);
    return status = kStatusOutOfMemory;
  }
  // The rules are reset on each call because a reused table still carries those of the call before
  // it.
  cache->matchKind = kLinkMatchWholeWord;
  cache->replaceExtra = 0;
  cache->singleMatch = mode == kLinkModeKeyword ? 1 : 0;
  if (option_text != nullptr) {
    if (GetOptionValue(option_text, "MatchText=", value)) {
      if (EqualsNoCase(value, "Starts")) cache->matchKind = kLinkMatchStarts;
      else if (EqualsNoCase(value, "Ends")) cache->matchKind = kLinkMatchEnds;
      else if (EqualsNoCase(value, "Substr")) cache->matchKind = kLinkMatchSubstring;
    }
    if (GetOptionValue(option_text, "ReplaceExtra=", value) && EqualsNoCase(value, "Yes"))
      cache->replaceExtra = 1;
    if (GetOptionValue(option_text, "SingleMatch=", value) && EqualsNoCase(value, "Yes"))
      cache->singleMatch = 1;
  }
  char setting[kSettingSize] = {};
  EnvGetText("Brevandel", setting, sizeof setting);
  // Compares the first seven characters, case included, so a longer setting that begins with the
  // word also counts.
  work->twitterLinks = std::strncmp(setting, "Twitter", 7) == 0 ? 1 : 0;
  g->linkMatchingResultFormula = result_formula;
  g->linkMatchingItemData = 1;

  // The passes, while one asks for another. With AutoSave on, the note is
  // saved after each pass that acted on a match, with the pass's records
  // back in it (they stay loaded between passes, so a save of the pass
  // itself would write the body as it was before the call); a last pass
  // that found nothing and a keyword list change nothing and save nothing.
  const WORD kept_cache_records = cacheRecords;
  const WORD kept_merge = autoMergeText;
  const short kept_save = autoSave;
  cacheRecords = 1;
  autoMergeText = 0;
  autoSave = 0;
  status = NOERROR;
  // A keyword list or a single match needs just one pass, even if that pass asks for another.
  const bool one_pass = cache->singleMatch != 0 || mode == kLinkModeKeyword;
  STATUS result = NOERROR;
  for (int pass = 0; pass < kPassLimit; ++pass) {
    // Cleared before each pass, so that a value other than 0 afterwards comes from this pass. If
    // passes 1 and 2 act and pass 3 doesn't, the loop ends after three passes and, with AutoSave
    // on, two saves.
    defaultChunk->context->repeatRequest = 0;
    defaultChunk->AlterRichText(kActionLinkMatching, mode, 0, 0, 0, result_formula,
                                work->keywords, nullptr, nullptr);
    result = defaultChunk->status;
    const bool acted = defaultChunk->context->repeatRequest != 0;
    if (result == NOERROR && acted && kept_save != 0 && mode != kLinkModeKeyword) {
      result = SaveMatchedNote(this, kept_cache_records);
      // Copies the save's failure to the chunk, which otherwise would still show the success of
      // its pass.
      if (result != NOERROR) defaultChunk->status = result;
    }
    if (result != NOERROR || one_pass || !acted) break;
  }
  // Has to be restored before the test below, which reads the member and not the saved copy.
  autoMergeText = kept_merge;
  bool merged = false;
  if (result == NOERROR && mode != kLinkModeKeyword && autoMergeText) {
    defaultChunk->AlterRichText(kActionCleanUpRecords, 0, 0, 0, 0, nullptr, nullptr, nullptr,
                                nullptr);
    merged = defaultChunk->status == NOERROR;
  }
  // Put back only after the clean-up pass, which still needs the loaded records, and before the
  // test for Commit, which reads the item's own setting.
  cacheRecords = kept_cache_records;
  if (merged && kept_save != 0) {
    const STATUS saved = SaveMatchedNote(this, kept_cache_records);
    if (saved != NOERROR) result = saved;
  } else if (mode != kLinkModeKeyword && cacheRecords == 0) {
    Commit();
  }
  // Restored last, so the save or Commit above runs with AutoSave off.
  autoSave = kept_save;
  CloseCachedKeyView(session);

  // A reused table goes now (its time stays: the next call builds anew); a
  // new one stays for the next call when the item keeps tables and the
  // call's texts fit the session's fields.
  if (reuse) {
    FreeLinkMatchingCache(session);
  } else if (cacheLinkMatching != 0 &&
             CallFitsCacheKeys(g, server, database_path, view_name, key_field, result_formula)) {
    // Stores the texts and the build time that the reuse test of the next call compares.
    StoreCachedKeys(g, server, database_path, view_name, key_field, result_formula, now);
  } else {
    FreeLinkMatchingCache(session);
    ClearCachedKeys(g);
  }

  if (mode == kLinkModeKeyword) {
    // The extra byte takes the closing NUL along.
    std::memcpy(session->messageBuffer, work->keywords, work->keywordLength + 1);
    session->messageWord = static_cast<WORD>(work->keywordLength);
  }
  // Written only on failure, so a status set by the steps after the passes isn't wiped by a
  // success.
  if (result != NOERROR) status = result;
  return static_cast<WORD>(result);
}

}  // namespace qv
