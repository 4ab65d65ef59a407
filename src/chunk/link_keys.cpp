// The key table of link matching, built from the documents of a view.
#include "chunk/link_keys.h"

#include <cctype>
#include <cstring>
#include <string>
#include <unordered_set>
#include <vector>

#include "LSXLsiSession.h"
#include "core/globals.h"
#include "core/status_codes.h"
#include "core/tracked.h"
#include "options/formula_text.h"
#include "options/view_lookup.h"
#include "platform/idtable.h"
#include "platform/memory.h"
#include "platform/nsf.h"
#include "platform/status.h"

namespace qv {
namespace {

// Both tests look at plain ASCII ranges, whatever the locale: a byte above 0x7F counts as neither
// letter nor digit.
bool IsAsciiLetter(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsAsciiAlnum(unsigned char c) { return IsAsciiLetter(c) || (c >= '0' && c <= '9'); }

// The keys of the list being filled, packed, until they go into a platform
// text list of their own.
class ListFiller {
 public:
  explicit ListFiller(LinkMatchingCache* cache) : cache_(cache) {}
  // Adds a key; a full list is closed and the next one started (none past
  // the tenth: false then, and the key is not taken).
  STATUS Add(const char* key, WORD length, bool* taken) {
    *taken = false;
    // A full cache is no error. The status stays NOERROR and only *taken tells the caller that the
    // key was left out, so both have to be checked.
    if (lists_ >= kLinkMatchingKeyLists) return NOERROR;
    // A list: its entry count, one length word per entry, the texts.
    const DWORD grown = sizeof(WORD) + (lengths_.size() + 1) * sizeof(WORD) + bytes_.size() + length;
    // Two pending keys of 5 and 7 bytes and a new one of 4 give 2 + 3*2 + 12 + 4 = 24 bytes.
    if (grown > kMaxMemSize) {
      const STATUS s = Close();
      if (s != NOERROR) return s;
      // Close may just have used the last slot, so the limit is tested again before the key is
      // gathered for a next list.
      if (lists_ >= kLinkMatchingKeyLists) return NOERROR;
    }
    offsets_.push_back(static_cast<DWORD>(bytes_.size()));
    lengths_.push_back(length);
    bytes_.append(key, length);
    *taken = true;
    return NOERROR;
  }
  // The keys gathered so far into the next list.
  STATUS Close() {
    // With nothing pending no list is made, so an empty list never takes a slot.
    if (lengths_.empty()) return NOERROR;
    std::vector<const char*> entries(lengths_.size());
    // Pointers are formed only now, since bytes_ can move its storage while keys are still being
    // appended.
    for (size_t i = 0; i < lengths_.size(); ++i) entries[i] = bytes_.data() + offsets_[i];
    DHANDLE list = NULLHANDLE;
    const STATUS s = TextListCreate(entries.data(), lengths_.data(),
                                    static_cast<WORD>(lengths_.size()), 0, &list, nullptr);
    if (s != NOERROR) return s;
    cache_->keyLists[lists_++] = list;
    // keyCount covers only keys that reached a platform list; when the creation above fails, the
    // gathered ones stay uncounted.
    cache_->keyCount += static_cast<DWORD>(lengths_.size());
    lengths_.clear();
    offsets_.clear();
    bytes_.clear();
    return NOERROR;
  }

 private:
  LinkMatchingCache* cache_;
  int lists_ = 0;
  std::vector<WORD> lengths_;
  // Start of each key in bytes_, parallel to lengths_.
  std::vector<DWORD> offsets_;
  std::string bytes_;
};

// The value text of one key document into value (kLinkValueTextSize).
DWORD ValueText(LSXLsiSession* session, NOTEHANDLE note, const char* key_field,
                DHANDLE key_compute, char* value) {
  value[0] = '\0';
  if (key_compute != NULLHANDLE) {
    DWORD length = 0;
    // The status is dropped on purpose of the result: a failed evaluation leaves length 0, and
    // such a document yields no key.
    MatchFormulaText(session, key_compute, note, value, kLinkValueTextSize, &length);
    return length;
  }
  return ItemToText(note, key_field, value, kLinkValueTextSize, kLinkKeySeparator);
}

}  // namespace

STATUS MatchFormulaText(LSXLsiSession* session, DHANDLE compute, NOTEHANDLE note, char* out,
                        DWORD capacity, DWORD* length) {
  // Cleared before the argument checks, so a caller that ignores the status still reads a length
  // of 0 after a failure.
  if (length != nullptr) *length = 0;
  if (out == nullptr || capacity == 0) return kStatusBadArgument;
  out[0] = '\0';
  if (compute == NULLHANDLE) return kStatusBadArgument;
  WORD type = 0;
  const STATUS s = EvaluateFormulaText(session, note, nullptr, 0, compute, &type, out, capacity,
                                       0, 0, 1);
  if (s != NOERROR) {
    out[0] = '\0';
    return s;
  }
  // A number list is read as its first number ("%g" holds no comma).
  if (type == TYPE_NUMBER_RANGE) {
    // "3,5,8" becomes "3".
    if (char* comma = std::strchr(out, ',')) *comma = '\0';
  }
  if (length != nullptr) *length = static_cast<DWORD>(strnlen(out, capacity));
  return NOERROR;
}

STATUS BuildLinkMatchingKeys(LSXLsiSession* session, DBHANDLE db, const char* view,
                             const char* key_field, DHANDLE key_compute,
                             const LinkKeyRules& rules, LinkMatchingCache* cache) {
  if (session == nullptr || session->globals == nullptr || cache == nullptr ||
      (key_compute == NULLHANDLE && (key_field == nullptr || key_field[0] == '\0')))
    return kStatusBadArgument;
  SessionGlobals* g = session->globals;
  DHANDLE table = NULLHANDLE;
  // The lookup is made for the ids it leaves behind for LookupIds(). The table it returns is not
  // used and is freed at once, also on failure.
  STATUS s = LookupNotesByKey(session, db, view, nullptr, nullptr, &table, 1);
  if (table != NULLHANDLE) IdTableFree(table);
  if (s != NOERROR) return s;
  ++g->linkMatchingTablesBuilt;

  if (cache->owner == nullptr) cache->owner = session;
  cache->firstLetters = static_cast<BYTE*>(
      VexilAllocate(session, __LINE__, __FILE__, kLinkMatchingKeyLimit, 1));
  if (cache->firstLetters == nullptr) {
    FreeLookupIds();
    return kStatusOutOfMemory;
  }
  s = OSMemAlloc(0, kLinkMatchingNoteIdBlock, &cache->noteIdBlock);
  if (s != NOERROR) {
    FreeLookupIds();
    return s;
  }
  // The block stays locked on return, because cache->noteIds points into it.
  cache->noteIds = static_cast<NOTEID*>(MemLock(cache->noteIdBlock));
  std::memset(cache->noteIds, 0, kLinkMatchingNoteIdBlock);
  cache->keyCount = 0;

  std::string value(kLinkValueTextSize, '\0');
  const WORD setting = rules.shortest;
  // 0xFFFF means that no key was taken yet; pieces are cut far below it.
  WORD shortest = 0xFFFF;
  DWORD keys = 0;
  ListFiller filler(cache);
  std::unordered_set<NOTEID> seen;
  const LookupIdList& ids = LookupIds();
  // The cap applies to ids as listed, before repeats are dropped, so a repeated id uses up part of
  // it.
  const DWORD taken_ids = ids.count < kLinkMatchingKeyLimit ? ids.count : kLinkMatchingKeyLimit;
  bool full = false;
  for (DWORD i = 0; i < taken_ids && !full && s == NOERROR; ++i) {
    const NOTEID id = ids.ids[i];
    if (!seen.insert(id).second) continue;
    NOTEHANDLE note = NULLHANDLE;
    // A document that does not open is passed over without failing the build.
    if (NoteOpen(db, id, 0, &note) != NOERROR) continue;
    const DWORD length = ValueText(session, note, key_field, key_compute, value.data());
    NoteClose(note);
    if (length < setting) continue;
    DWORD start = 0;
    // With a shortest length of 3, "ab`cde" (length 6) gives "ab", too short, then "cde" from 3 to
    // 6. start becomes 7 and the loop ends.
    while (start <= length && !full && s == NOERROR) {
      const char* end = static_cast<const char*>(
          std::memchr(value.data() + start, kLinkKeySeparator, length - start));
      const DWORD stop = end != nullptr ? static_cast<DWORD>(end - value.data()) : length;
      DWORD piece = stop - start;
      const char* text = value.data() + start;
      // Advanced before the rules below, whose continue would otherwise repeat the same piece
      // forever.
      start = stop + 1;
      // Cutting comes before trimming, so blanks that the cut leaves at the end are removed too.
      if (piece > kLinkMatchingKeyLength) piece = kLinkMatchingKeyLength;
      if (rules.trimTrailingBlanks)
        while (piece > 0 && text[piece - 1] == ' ') --piece;
      // Measured after trimming: "ab  " counts as 2. The test for 0 also protects text[0] and
      // text[piece - 1] when the setting is 0.
      if (piece == 0 || piece < setting) continue;
      if (rules.wholeWordPieces &&
          (!IsAsciiAlnum(static_cast<unsigned char>(text[0])) ||
           !IsAsciiAlnum(static_cast<unsigned char>(text[piece - 1]))))
        continue;
      bool added = false;
      s = filler.Add(text, static_cast<WORD>(piece), &added);
      // Reached for a full cache as well as for a failed list; s keeps the difference. Leaving
      // here keeps the side arrays free of an entry without a key.
      if (!added) {
        full = true;
        break;
      }
      const auto first = static_cast<unsigned char>(text[0]);
      // keys runs on across the lists in the order of Add, so one index finds a key, its letter
      // and its note id. 0 marks a key that does not begin with a letter, which the scan then
      // looks for without its letter positions.
      cache->firstLetters[keys] =
          IsAsciiLetter(first) ? static_cast<BYTE>(std::tolower(first)) : 0;
      cache->noteIds[keys] = id;
      if (piece < shortest) shortest = static_cast<WORD>(piece);
      if (++keys >= kLinkMatchingKeyLimit) full = true;
    }
  }
  // The last, partly filled list still has to be written; without this its keys would be lost.
  if (s == NOERROR) s = filler.Close();
  FreeLookupIds();
  // Without any key the setting itself stands in.
  cache->shortestKey = shortest != 0xFFFF ? shortest : setting;
  return s;
}

bool LinkMatchingKeyAt(const LinkMatchingCache* cache, DWORD index, const char** text,
                       WORD* length) {
  if (cache == nullptr || index >= cache->keyCount) return false;
  for (DHANDLE list : cache->keyLists) {
    // Lists are filled from the front, so the first empty slot ends them.
    if (list == NULLHANDLE) break;
    const void* bytes = MemLock(list);
    const WORD count = TextListCount(bytes, 0);
    if (index < count) {
      char* entry = nullptr;
      const STATUS s = TextListGet(bytes, 0, static_cast<WORD>(index), &entry, length);
      MemUnlock(list);
      *text = entry;  // the lists stay locked in place while the cache lives
      return s == NOERROR;
    }
    MemUnlock(list);
    // The index becomes relative to the next list: with lists of 100 and 50 keys, index 120 is
    // entry 20 of the second.
    index -= count;
  }
  return false;
}

}  // namespace qv
