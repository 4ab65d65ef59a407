// The link-matching arm: one pass over the records, matching the keys of the
// session's key table in the text records and replacing accepted
// occurrences by the mode's output.
#include "chunk/link_matching_arm.h"

#include <cctype>
#include <cstdio>
#include <cstring>

#include "LSXLsiSession.h"
#include "VexilRTChunk.h"
#include "VexilRTItem.h"
#include "builders/fontmask.h"
#include "builders/links.h"
#include "chunk/actions.h"
#include "core/globals.h"
#include "core/optstring.h"
#include "core/status_codes.h"
#include "core/tracked.h"
#include "item/chunk_context.h"
#include "media/richtext_copy.h"
#include "options/fontspec.h"
#include "options/lengths.h"
#include "platform/memory.h"
#include "platform/nsf.h"
#include "platform/status.h"
#include "platform/task.h"
#include "records/actioncontext.h"
#include "records/emitter.h"
#include "records/layouts.h"
#include "records/rtnotes.h"
#include "records/signatures.h"

namespace qv {
namespace {

constexpr char kDefaultHyperlinkFont[] = "BLUE +UNDERLINE";
constexpr char kDefaultUrlFont[] = "BLUE +UNDERLINE";
constexpr char kDefaultHighlightFont[] = "RED +BOLD";
constexpr char kLockContention[] = "LinkMatching lock contention (slot #%d)";
constexpr int kSiteRecord = 11125;
constexpr int kSiteKeyList = 11187;
constexpr int kSiteKey = 11227;
// A TwitterID is read up to 64 characters.
constexpr WORD kTwitterIdSize = 65;
constexpr char kTwitterOptions[] = "HTMLClass='twitter-anywhere-user' HTMLName='%s'";

void Put16(BYTE* r, DWORD at, WORD v) { std::memcpy(r + at, &v, sizeof v); }

bool IsLetter(BYTE c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
BYTE Lower(BYTE c) { return static_cast<BYTE>(std::tolower(c)); }

const char* FontOr(const char* property, const char* fallback) {
  return property != nullptr && property[0] != '\0' ? property : fallback;
}

bool BracketsText(const BYTE* record, WORD signature, DWORD length) {
  if (signature == SIG_CD_BEGIN) return BeginRecordView(record, length).signature() == SIG_CD_TEXT;
  if (signature == SIG_CD_END) return EndRecordView(record, length).signature() == SIG_CD_TEXT;
  return false;
}

void LogContention(int site) {
  TaskLogMessage(kLockContention, kStatusLinkMatchingTimeout, site);
}

// The first position of each letter from `from` on (positions up to last);
// with word_starts only where the letter begins a word.
void FindFirstLetters(const BYTE* record, DWORD from, DWORD length, WORD shortest,
                      bool word_starts, WORD positions[26]) {
  for (int i = 0; i < 26; ++i) positions[i] = static_cast<WORD>(length);
  if (length < shortest) return;
  const DWORD header = layout::CDTEXT::kSize;
  for (DWORD p = from; p + shortest <= length; ++p) {
    const BYTE c = record[p];
    if (!IsLetter(c)) continue;
    if (word_starts && p > header && IsLetter(record[p - 1])) continue;
    WORD& at = positions[Lower(c) - 'a'];
    if (at == length) at = static_cast<WORD>(p);
  }
}

// A piece of text in the record's font (header: the record's first bytes),
// inside the held wrapper when there is one. Nothing when the pass does
// not rebuild the item.
STATUS EmitPiece(const char* text, DWORD length, const BYTE* header, RTActionContext* ctx) {
  if (!ctx->rebuild || length == 0) return NOERROR;
  return FlushPendingRecordsWithText(text, static_cast<WORD>(length), header, ctx);
}

// What one match works with.
struct Match {
  const BYTE* record = nullptr;
  DWORD start = 0;   // the occurrence in the record
  DWORD length = 0;
  NOTEID noteId = 0;
  NOTEHANDLE keyNote = NULLHANDLE;
  bool emitted = false;  // output of the match went out already
};

// The properties formula's value on the key document becomes the
// properties text (absent when empty). 263 when the copy cannot be made.
STATUS TakeProperties(RTActionContext* ctx, LinkMatchingWork* work, NOTEHANDLE note,
                      STATUS* last) {
  SessionGlobals* g = ctx->session->globals;
  *last = MatchFormulaText(ctx->session, g->linkMatchingOptionsCompute, note, work->result,
                           sizeof work->result, &work->resultLength);
  if (g->linkMatchingProperties != nullptr) QV_FREE(ctx->session, g->linkMatchingProperties);
  g->linkMatchingProperties = nullptr;
  if (work->resultLength == 0) return NOERROR;
  g->linkMatchingProperties =
      VexilStrDup(ctx->session, __LINE__, __FILE__, work->result, work->resultLength);
  return g->linkMatchingProperties != nullptr ? NOERROR : kStatusOutOfMemory;
}

// Appends the result text to the keyword list, after the separator when
// the list is not empty; only when both fit the list's room whole.
void AddKeyword(LinkMatchingWork* work, const char* properties) {
  const DWORD m = work->keywordLength;
  if (m >= kKeywordListFull) return;
  char separator[kOptionValueBufferSize] = ",";
  if (m > 0 && properties != nullptr && GetOptionValue(properties, "Separator=", separator) == 0)
    std::strcpy(separator, ",");
  const DWORD separator_length = m > 0 ? static_cast<DWORD>(std::strlen(separator)) : 0;
  if (m + separator_length + work->resultLength > kKeywordListLimit) return;
  std::memcpy(work->keywords + m, separator, separator_length);
  std::memcpy(work->keywords + m + separator_length, work->result, work->resultLength);
  work->keywordLength = m + separator_length + work->resultLength;
  work->keywords[work->keywordLength] = '\0';
}

// A TwitterID made of letters, digits and '_' alone (it goes into an
// attribute value between quotes).
bool PlainTwitterId(const char* id) {
  if (id[0] == '\0') return false;
  for (const char* p = id; *p != '\0'; ++p)
    if (!std::isalnum(static_cast<unsigned char>(*p)) && *p != '_') return false;
  return true;
}

// A URL link whose hotspot carries HTML attributes from options.
STATUS BuildAttributedURLLink(const char* text, DWORD text_length, const char* url,
                              DWORD url_length, const char* options, RTActionContext* ctx) {
  STATUS status = BeginURLLink(text, text_length, url, url_length, ctx, 0);
  if (status != NOERROR) return status;
  BYTE* record = ctx->composedRecord;
  std::memset(record, 0, kComposedRecordSize);
  Put16(record, layout::WSIG::kSignatureAt, SIG_CD_IDNAME);
  Put16(record, layout::WSIG::kLengthAt, static_cast<WORD>(layout::CDIDNAME::kSize));
  ParseHtmlAttributeOptions(ctx->session, record, kComposedRecordSize, nullptr, "", options,
                            nullptr);
  WORD record_length = 0;
  std::memcpy(&record_length, record + layout::WSIG::kLengthAt, sizeof record_length);
  status = EmitRecord(record, SIG_CD_IDNAME, record_length, &ctx->emit);
  if (status != NOERROR) return status;
  return EmitHotspotEnd(&ctx->emit, SIG_CD_V4HOTSPOTEND);
}

// 2386 and 2805 with a result formula: a popup, or a URL link to the
// result (for a Twitter user when the setting asks for it).
STATUS LinkWithResult(RTActionContext* ctx, LinkMatchingWork* work, const Match& m) {
  SessionGlobals* g = ctx->session->globals;
  char kind[kOptionValueBufferSize] = "URL";
  if (ctx->subAction == kLinkModePopup)
    std::strcpy(kind, "POPUP");
  else if (g->linkMatchingProperties == nullptr ||
           GetOptionValue(g->linkMatchingProperties, "Hotspot=", kind) == 0)
    std::strcpy(kind, "URL");
  if (!EqualsNoCase(kind, "URL"))
    return BuildPopup(work->matched, work->result, g->linkMatchingProperties, ctx);
  if (g->linkMatchingProperties == nullptr && m.keyNote != NULLHANDLE) {
    char id[kTwitterIdSize] = {};
    if (work->twitterLinks &&
        ItemToText(m.keyNote, "TwitterID", id, sizeof id, ',') > 0 && PlainTwitterId(id)) {
      char options[sizeof kTwitterOptions + kTwitterIdSize];
      std::snprintf(options, sizeof options, kTwitterOptions, id);
      return BuildAttributedURLLink(work->matched, m.length, work->result, work->resultLength,
                                    options, ctx);
    }
  }
  return BuildURLLink(work->matched, m.length, work->result, work->resultLength, ctx);
}

// The key document's rich-text item named by the option text, copied into
// the output; the walk's place is kept.
STATUS CopyKeyItem(RTActionContext* ctx, const Match& m) {
  if (m.keyNote == NULLHANDLE) return kStatusNoRecord;
  const DWORD counter = ctx->recordCounter;
  const DWORD previous = ctx->previousRecordCounter;
  const WORD previous_signature = ctx->previousSignature;
  RTRecordNode* node = ctx->currentNode;
  const DWORD first = ctx->firstRecord;
  const DWORD last = ctx->lastRecord;
  const NOTEHANDLE source = ctx->sourceNote;
  ctx->sourceNote = m.keyNote;
  const STATUS status = AppendSourceRecords(ctx->chunk, ctx, 0);
  ctx->sourceNote = source;
  ctx->recordCounter = counter;
  ctx->previousRecordCounter = previous;
  ctx->previousSignature = previous_signature;
  ctx->currentNode = node;
  ctx->firstRecord = first;
  ctx->lastRecord = last;
  return status;
}

// Whether the result formula is an expression (its value goes in as
// text) rather than the plain name of a rich-text item of the key document.
bool ResultIsExpression(const char* formula) {
  return formula != nullptr && std::strpbrk(formula, " @\"+") != nullptr;
}

// The key document's value (2801, 2803, 2806): as text for an expression,
// else the rich-text item the formula names; without a result formula the
// result text (the matched text).
STATUS PutResult(RTActionContext* ctx, LinkMatchingWork* work, const Match& m) {
  const char* formula = ctx->session->globals->linkMatchingResultFormula;
  const bool named = formula != nullptr && formula[0] != '\0' && !ResultIsExpression(formula);
  if (!named) return EmitPiece(work->result, work->resultLength, m.record, ctx);
  return CopyKeyItem(ctx, m);
}

// The mode's output for an accepted occurrence.
STATUS ActOnMatch(RTActionContext* ctx, LinkMatchingWork* work, Match& m) {
  SessionGlobals* g = ctx->session->globals;
  // The builders read their own fonts into the context's font slots: the
  // run's slots are kept around them.
  const RTFontSpec slots = ctx->fontSpec;
  GlobalScope<int> mark(g->markEmittedNodes, 1);
  STATUS status = NOERROR;
  switch (ctx->subAction) {
    case kLinkModeHighlight: {
      BYTE header[layout::CDTEXT::kSize];
      std::memcpy(header, m.record, sizeof header);
      CopyFontAttributes(header + layout::CDTEXT::kFontIDAt, nullptr, nullptr,
                         &ctx->fontSpec.font[0], &ctx->fontSpec.given[0]);
      status = EmitPiece(work->result, work->resultLength, header, ctx);
      break;
    }
    case kLinkModeKeyword:
      AddKeyword(work, g->linkMatchingProperties);
      break;
    case kLinkModeAppend:
      status = EmitPiece(work->matched, m.length, m.record, ctx);
      m.emitted = status == NOERROR;
      if (status == NOERROR) status = PutResult(ctx, work, m);
      break;
    case kLinkModeInsert:
      status = PutResult(ctx, work, m);
      if (status == NOERROR) {
        m.emitted = true;
        status = EmitPiece(work->matched, m.length, m.record, ctx);
      }
      break;
    case kLinkModeReplace:
      status = PutResult(ctx, work, m);
      break;
    case kLinkModePopup:
    case kLinkModeLink:
      if (!ctx->rebuild) break;
      if (g->linkMatchingResultCompute != NULLHANDLE)
        status = LinkWithResult(ctx, work, m);
      else
        // The match's option text (the call's, or the properties
        // formula's value) gives the link its attributes.
        status = BuildHypertextLink(work->matched, nullptr, m.noteId,
                                    g->linkMatchingProperties, ctx);
      break;
    default:
      break;
  }
  ctx->fontSpec = slots;
  return status;
}

// The boundary rule of the match kind for the equal text at *start of
// *length bytes; with extend-to-word the match may grow to its word.
bool PassesBoundary(const BYTE* record, DWORD length, DWORD emitted, const LinkMatchingCache* c,
                    DWORD* start, DWORD* matched) {
  const DWORD header = layout::CDTEXT::kSize;
  const DWORD s = *start;
  const DWORD n = *matched;
  const bool letter_before = s > header && IsLetter(record[s - 1]);
  const bool letter_after = s + n < length && IsLetter(record[s + n]);
  switch (c->matchKind) {
    case kLinkMatchSubstring:
      return true;
    case kLinkMatchStarts:
      if (letter_before) return false;
      if (c->replaceExtra)
        while (*start + *matched < length && IsLetter(record[*start + *matched])) ++*matched;
      return true;
    case kLinkMatchEnds:
      if (letter_after) return false;
      // Growing back stops at text that went out already.
      if (c->replaceExtra)
        while (*start > header && *start > emitted && IsLetter(record[*start - 1])) {
          --*start;
          ++*matched;
        }
      return true;
    default:
      return !letter_before && !letter_after;
  }
}

// A text record that qualifies: scanned for every key. *split: an
// occurrence was accepted (the record went out in pieces).
STATUS ScanText(const BYTE* record, DWORD length, RTActionContext* ctx, LinkMatchingWork* work,
                bool* split) {
  SessionGlobals* g = ctx->session->globals;
  LinkMatchingCache* c = g->linkMatchingCache;
  const DWORD header = layout::CDTEXT::kSize;
  const WORD shortest = c->shortestKey;
  WORD* positions = c->letterPositions;
  FindFirstLetters(record, header, length, shortest, true, positions);
  work->resultLength = 0;
  work->result[0] = '\0';
  DWORD emitted = header;
  *split = false;
  STATUS status = NOERROR;
  bool lock_lost = false;
  DWORD k = 0;  // the key's index across the lists
  for (int l = 0; l < kLinkMatchingKeyLists && !lock_lost && emitted < length; ++l) {
    const DHANDLE list = c->keyLists[l];
    if (list == NULLHANDLE) break;
    const void* entries = MemLock(list);
    const WORD count = TextListCount(entries, 0);
    for (WORD i = 0; i < count; ++i, ++k) {
      if (emitted >= length) break;
      if (g->linkMatchingLock == 0) {
        LogContention(kSiteKeyList);
        lock_lost = true;
        break;
      }
      const BYTE first = k < kLinkMatchingKeyLimit ? c->firstLetters[k] : 0;
      const bool single = c->singleMatch != 0;
      if (first != 0 && positions[first - 'a'] == length) continue;
      if (single && c->matched[k] != 0) continue;
      char* key = nullptr;
      WORD key_length = 0;
      if (TextListGet(entries, 0, i, &key, &key_length) != NOERROR) continue;
      if (emitted + key_length > length) continue;
      const DWORD n = key_length < kLinkMatchingKeyLength ? key_length : kLinkMatchingKeyLength;
      std::memcpy(work->key, key, n);
      work->key[n] = '\0';
      if (n < 2) continue;
      Match m;
      m.record = record;
      m.noteId = c->noteIds[k];
      DWORD s = first != 0 ? positions[first - 'a'] : emitted;
      if (g->linkMatchingLock == 0) {
        LogContention(kSiteKey);
        lock_lost = true;
        break;
      }
      while (s + n <= length) {
        if (single && c->matched[k] != 0) break;
        if (Lower(record[s]) != Lower(static_cast<BYTE>(work->key[0])) ||
            strncasecmp(reinterpret_cast<const char*>(record + s), work->key, n) != 0) {
          ++s;
          continue;
        }
        DWORD start = s;
        DWORD matched = n;
        if (!PassesBoundary(record, length, emitted, c, &start, &matched)) break;
        m.start = start;
        m.length = matched;
        m.emitted = false;
        std::memcpy(work->matched, record + start, matched);
        work->matched[matched] = '\0';
        STATUS last = NOERROR;
        m.keyNote = NULLHANDLE;
        if (g->linkMatchingResultCompute != NULLHANDLE || g->linkMatchingOptionsCompute != NULLHANDLE) {
          last = NoteOpen(g->linkMatchingDatabase, m.noteId, 0, &m.keyNote);
          if (last != NOERROR) m.keyNote = NULLHANDLE;
        }
        if (g->linkMatchingOptionsCompute != NULLHANDLE) {
          const STATUS copied = TakeProperties(ctx, work, m.keyNote, &last);
          if (copied != NOERROR) {
            if (m.keyNote != NULLHANDLE) NoteClose(m.keyNote);
            return copied;
          }
        }
        if (g->linkMatchingResultCompute != NULLHANDLE) {
          last = MatchFormulaText(ctx->session, g->linkMatchingResultCompute, m.keyNote,
                                  work->result, sizeof work->result, &work->resultLength);
          if (last != NOERROR) {
            // No value to put in (the key document did not open, or its
            // value did not fit): the occurrence stays as it is.
            c->matched[k] = 1;
            if (m.keyNote != NULLHANDLE) NoteClose(m.keyNote);
            m.keyNote = NULLHANDLE;
            ++s;
            continue;
          }
        } else {
          std::memcpy(work->result, work->matched, matched + 1);
          work->resultLength = matched;
        }
        if (emitted < start && ctx->rebuild) {
          last = EmitPiece(reinterpret_cast<const char*>(record + emitted), start - emitted,
                           record, ctx);
          emitted = start;
          // The text before it went out: the rest goes out behind it even
          // when the match itself fails.
          *split = true;
        }
        last = ActOnMatch(ctx, work, m);
        if (ctx->emit.item != nullptr) ctx->emit.item->modified = 1;
        c->matched[k] = 1;
        if (m.keyNote != NULLHANDLE) NoteClose(m.keyNote);
        m.keyNote = NULLHANDLE;
        if (last != NOERROR && !m.emitted) {
          // The occurrence stays in the text; the search goes on behind it.
          s = s + 1;
          continue;
        }
        s = start + matched;
        if (ctx->chunk != nullptr && ctx->chunk->context != nullptr)
          ctx->chunk->context->repeatRequest = 1;
        *split = true;
        emitted = s;
        FindFirstLetters(record, emitted, length, shortest, false, positions);
      }
    }
    MemUnlock(list);
  }
  if (*split && emitted < length && emitted > header && ctx->rebuild) {
    status = EmitPiece(reinterpret_cast<const char*>(record + emitted), length - emitted, record,
                       ctx);
    if (status != NOERROR) return status;
  }
  if (lock_lost) {
    TaskLogMessage("LinkMatching lock contention", kStatusLinkMatchingTimeout);
    return kStatusLinkMatchingTimeout;
  }
  return status;
}

}  // namespace

int IsLinkMatchingAction(WORD code) { return code == kActionLinkMatching ? 1 : 0; }

STATUS PrepareLinkMatching(RTActionContext* ctx, VexilRTItem* item) {
  SessionGlobals* g = ctx->session->globals;
  const char* link_font = nullptr;
  if (g->linkMatchingItemData && g->linkMatchingResultCompute != NULLHANDLE)
    link_font = FontOr(item->urlFont, kDefaultUrlFont);
  else if (ctx->subAction == kLinkModeLink || ctx->subAction == kLinkModePopup)
    link_font = FontOr(item->hyperlinkFont, kDefaultHyperlinkFont);
  else
    link_font = FontOr(item->highlightFont, kDefaultHighlightFont);
  char match_font[kOptionValueBufferSize] = {};
  if (g->linkMatchingProperties != nullptr)
    GetOptionValue(g->linkMatchingProperties, "MatchFont=", match_font);
  return ParseFontSpec(link_font, match_font[0] != '\0' ? match_font : nullptr, item,
                       &ctx->fontSpec);
}

STATUS LinkMatchRecord(const BYTE* record, WORD signature, DWORD length, RTActionContext* ctx,
                       bool* drop) {
  SessionGlobals* g = ctx->session->globals;
  if (g->linkMatchingLock == 0) {
    LogContention(kSiteRecord);
    return kStatusLinkMatchingTimeout;
  }
  RTRecordNode* node = ctx->currentNode;
  const bool marked = node != nullptr && (node->flags & kNodeMarkedByEmitter) != 0;
  if (marked) return NOERROR;  // output of an earlier pass

  // A held run that went out with its wrapper: its records up to the END
  // went with it (its text records each go out on their own).
  if (ctx->heldRunFlushed && signature != SIG_CD_TEXT) {
    if (node == ctx->heldRunEnd) {
      ctx->heldRunFlushed = 0;
      ctx->heldRunEnd = nullptr;
      ctx->pendingTextRun = nullptr;
    }
    *drop = true;
    return NOERROR;
  }
  // The wrappers of a text run are held back and go out again with it.
  if (signature == SIG_CD_BEGIN && BracketsText(record, signature, length)) {
    const WORD next = node != nullptr && node->next != nullptr ? node->next->signature : 0;
    ctx->pendingTextRun = ctx->pendingTextRun == nullptr &&
                                  (next == SIG_CD_TEXT || next == SIG_CD_TEXTEFFECT)
                              ? node
                              : nullptr;
    *drop = true;
    return NOERROR;
  }
  if (signature == SIG_CD_TEXTEFFECT) {
    // Behind a held BEGIN it goes out again with the run.
    if (ctx->pendingTextRun == nullptr) ctx->pendingTextRun = node;
    *drop = true;
    return NOERROR;
  }
  if (signature == SIG_CD_END && BracketsText(record, signature, length)) {
    ctx->pendingTextRun = nullptr;
    *drop = true;
    return NOERROR;
  }
  if (signature != SIG_CD_TEXT) return NOERROR;

  const DWORD header = layout::CDTEXT::kSize;
  LinkMatchingCache* c = g->linkMatchingCache;
  LinkMatchingWork* work = g->linkMatchingWork;
  bool qualifies = c != nullptr && work != nullptr && c->keyCount != 0 &&
                   length >= static_cast<DWORD>(c->shortestKey) + header &&
                   length < kMatchedTextSize && !ctx->emit.inLinkHotspot &&
                   !ctx->emit.inType1or22Hotspot;
  if (qualifies) {
    BYTE font[4];
    std::memcpy(font, record + layout::CDTEXT::kFontIDAt, sizeof font);
    qualifies = FontMatchesMask(font, &ctx->fontSpec.font[1], &ctx->fontSpec.given[1]) != 0;
  }
  bool split = false;
  if (qualifies) {
    const STATUS status = ScanText(record, length, ctx, work, &split);
    if (status != NOERROR) return status;
  }
  STATUS status = NOERROR;
  const RTRecordNode* held = ctx->pendingTextRun;
  if (!split && held != nullptr && ctx->rebuild && length >= header && length < kMatchedTextSize) {
    // The run goes out as stored, with its held wrapper.
    status = FlushPendingRecordsWithText(reinterpret_cast<const char*>(record + header),
                                         static_cast<WORD>(length - header), record, ctx);
    split = true;
  }
  if (split) *drop = true;
  if (held != nullptr && held->signature == SIG_CD_BEGIN && *drop && ctx->rebuild) {
    // The flush went on through the run's END.
    const RTRecordNode* end = node != nullptr ? node->next : nullptr;
    while (end != nullptr && end->signature != SIG_CD_END) end = end->next;
    ctx->heldRunFlushed = 1;
    ctx->heldRunEnd = end;
  }
  if (held != nullptr && held->signature == SIG_CD_TEXTEFFECT) ctx->pendingTextRun = nullptr;
  return status;
}

}  // namespace qv
