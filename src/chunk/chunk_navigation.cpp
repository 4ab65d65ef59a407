// The chunk methods that ask the action engine about the chunk's targets:
// whether it has one, how many a sub-definition selects, stepping the
// deepest level's index, the text and named-element finders, the font
// test and the text statistics.
#include <strings.h>

#include <cstdint>
#include <cstring>

#include "LSXLsiSession.h"
#include "VexilRTChunk.h"
#include "VexilRTItem.h"
#include "builders/chunkdef.h"
#include "chunk/actions.h"
#include "chunk/process.h"
#include "core/globals.h"
#include "core/tracked.h"
#include "item/chunk_context.h"
#include "item/chunk_find.h"
#include "item/target_types.h"
#include "options/fontspec.h"
#include "platform/status.h"
#include "records/action_codes.h"

namespace qv {
namespace {

// Error code of a definition the finders cannot search.
constexpr WORD kErrorNotSearchable = 20017;
// Instance numbers one counting walk keeps; past them the count goes on
// by probing.
constexpr DWORD kInstanceBits = 1u << 16;
constexpr char kIndexOne[] = " 1";

chunkdef_info* DeepestLevel(VexilRTChunk* chunk) {
  if (chunk->context == nullptr) return nullptr;
  chunkdef_info* level = chunk->context->definitionChain;
  while (level != nullptr && level->next != nullptr) level = level->next;
  return level;
}

DWORD Entries(const chunkdef_info* level) {
  return level->count < kChunkIndexEntries ? level->count : kChunkIndexEntries;
}

// The test run: 1 when the definition (with the sub-definition behind it)
// selects a target.
int TestRun(VexilRTChunk* chunk, chunkdef_info* sub_definition = nullptr) {
  SessionGlobals* g = chunk->session->globals;
  g->resultCount = 0;
  g->listedMessageCount = 0;
  RunChunkAction(chunk, kActionEnumerate, kSubActionExists, 0, 0, 0, nullptr, nullptr,
                 sub_definition, nullptr);
  return g->resultCount != 0 ? 1 : 0;
}

// The first and last record of the chunk's targets into the result slots.
void RangeRun(VexilRTChunk* chunk) {
  SessionGlobals* g = chunk->session->globals;
  g->resultCount = 0;
  g->listedMessageCount = 0;
  RunChunkAction(chunk, kActionEnumerate, kSubActionRange, 0, 0, 0, nullptr, nullptr, nullptr,
                 nullptr);
}

// The definition text follows the chain again.
void RewriteDefinition(VexilRTChunk* chunk) {
  LSXLsiSession* s = chunk->session;
  if (!chunk->CalculateDefinition(chunk->context->definitionChain, s->scratch1, kScratchTextSize))
    return;
  char* text = QV_STRDUP(s, s->scratch1, 0);
  if (text == nullptr) return;
  if (chunk->definitionText != nullptr) QV_FREE(s, chunk->definitionText);
  chunk->definitionText = text;
}

bool Usable(const VexilRTChunk* chunk) {
  return chunk->session != nullptr && chunk->session->globals != nullptr &&
         chunk->context != nullptr;
}

// One walk with the level's index left out, marking the instance numbers
// of the targets; returns the bit field (tracked, the caller frees it) or
// null when it cannot be had. level is the last level walked; sub is the
// sub-definition behind the chain (or null).
BYTE* SeenInstances(VexilRTChunk* chunk, chunkdef_info* level, chunkdef_info* sub) {
  LSXLsiSession* s = chunk->session;
  auto* seen = static_cast<BYTE*>(QV_ALLOC(s, kInstanceBits / 8, 1));
  if (seen == nullptr) return nullptr;
  const DWORD count = level->count;
  const int single = chunk->context->singleTarget;
  level->count = 0;
  chunk->context->singleTarget = 0;  // every target, not only the first
  chunk->context->instanceSeen = seen;
  chunk->context->instanceSeenBits = kInstanceBits;
  SessionGlobals* g = s->globals;
  g->resultCount = 0;
  g->listedMessageCount = 0;
  RunChunkAction(chunk, kActionEnumerate, kSubActionRange, 0, 0, 0, nullptr, nullptr, sub, nullptr);
  chunk->context->instanceSeen = nullptr;
  chunk->context->instanceSeenBits = 0;
  chunk->context->singleTarget = single;
  level->count = count;
  return seen;
}

bool Seen(const BYTE* seen, DWORD n);

// The highest instance number of the level's type that a walk meets where
// the level stands (its scope taken as Contains, its index as "*"); probing
// stops past it: beyond the last instance, scopes such as Before or Ends
// With select the same records for every index.
DWORD HighestInstance(VexilRTChunk* chunk, chunkdef_info* level, chunkdef_info* sub) {
  const WORD scope = level->scope;
  level->scope = kScopeContains;
  BYTE* seen = SeenInstances(chunk, level, sub);
  level->scope = scope;
  if (seen == nullptr) return 0;
  DWORD highest = 0;
  for (DWORD n = kInstanceBits; n >= 1 && highest == 0; --n)
    if (Seen(seen, n)) highest = n;
  QV_FREE(chunk->session, seen);
  return highest;
}

bool Seen(const BYTE* seen, DWORD n) {
  return n >= 1 && n <= kInstanceBits && (seen[(n - 1) / 8] & (1u << ((n - 1) % 8))) != 0;
}

// Whether one walk answers for the level: one single index at a level
// whose instances a walk without the index numbers the same way.
bool OneWalkAnswers(const chunkdef_info* level) {
  return level->count == 1 && level->last[0] <= level->first[0] &&
         (level->scope == kScopeContains || level->scope == kScopeInside);
}

// The finders' definition check: no chain, one Everything level, or
// levels each of Everything; Contains or After with one index entry; or
// Inside with one index entry and a level after it.
bool Searchable(const chunkdef_info* chain) {
  if (chain == nullptr) return true;
  for (const chunkdef_info* level = chain; level != nullptr; level = level->next) {
    switch (level->scope) {
      case kScopeEverything:
        break;
      case kScopeContains:
      case kScopeAfter:
        if (level->count != 1) return false;
        break;
      case kScopeInside:
        if (level->count != 1 || level->next == nullptr) return false;
        break;
      default:
        return false;
    }
  }
  return true;
}

// The mode words of the finders, compared on their first letters without
// regard to case.
WORD ModeOf(const char* mode) {
  if (mode == nullptr) return 0;
  struct Word {
    const char* text;
    size_t letters;
    WORD mode;
  };
  static constexpr Word kWords[] = {{"EXACT", 5, 1}, {"ENTIRE", 5, 1}, {"STARTS", 6, 2},
                                    {"ENDS", 4, 3},  {"SUBSTR", 6, 4}, {"EVENT", 5, 5},
                                    {"FONT", 4, 8},  {"NOTFONT", 7, 9}};
  for (const Word& w : kWords)
    if (strncasecmp(mode, w.text, w.letters) == 0) return w.mode;
  return 0;
}

// Moves every index entry of the level by one; returns false when the
// level has none.
bool StepIndex(chunkdef_info* level, bool up) {
  if (level == nullptr || level->count == 0) return false;
  for (DWORD i = 0; i < Entries(level); ++i) {
    DWORD& first = level->first[i];
    DWORD& last = level->last[i];
    if (up) {
      ++first;
      if (last >= first) ++last;
    } else {
      if (first != 0) --first;
      if (last != 0 && last >= first) --last;
    }
  }
  return true;
}

}  // namespace

int VexilRTChunk::Exists() {
  if (session == nullptr || session->globals == nullptr) return 0;
  const int found = TestRun(this);
  status = 0;
  if (item != nullptr) item->status = 0;
  return found;
}

long VexilRTChunk::GetCount(const char* sub_definition) {
  if (!Usable(this) || sub_definition == nullptr) return -1;
  const size_t length = std::strlen(sub_definition);
  if (length + sizeof kIndexOne > kScratchTextSize) return -1;
  char* text = session->scratch2;
  std::memcpy(text, sub_definition, length);
  std::memcpy(text + length, kIndexOne, sizeof kIndexOne);
  int single = 0;
  chunkdef_info* parsed = ParseChunkDefinition(session, DeepestLevel(this), text, &single);
  if (parsed == nullptr) return -1;
  chunkdef_info* last = parsed;
  while (last->next != nullptr) last = last->next;

  const WORD kept_type = targetType;
  const int kept_single = context->singleTarget;
  targetType = last->targetType;
  context->singleTarget = kept_single != 0 && single != 0 ? 1 : 0;
  long count = 0;
  DWORD probe = 1;
  if (OneWalkAnswers(last)) {
    // One walk: the count is the first instance number not seen, less one.
    BYTE* seen = SeenInstances(this, last, parsed);
    if (seen != nullptr) {
      while (probe <= kInstanceBits && Seen(seen, probe)) ++probe;
      QV_FREE(session, seen);
      count = static_cast<long>(probe - 1);
    }
  }
  // Probing goes on past what the walk could keep (and answers alone for
  // the other scopes).
  if (count == static_cast<long>(kInstanceBits) || !OneWalkAnswers(last)) {
    const DWORD limit = count == static_cast<long>(kInstanceBits)
                            ? 0xFFFFFFFFu
                            : HighestInstance(this, last, parsed);
    for (DWORD i = 0; i < Entries(last); ++i) last->first[i] = probe;
    while (last->count != 0 && last->first[0] <= limit && TestRun(this, parsed)) {
      count = static_cast<long>(last->first[0]);
      for (DWORD i = 0; i < Entries(last); ++i) ++last->first[i];
    }
  }
  FreeChunkDefinitions(parsed);
  targetType = kept_type;
  context->singleTarget = kept_single;
  SessionGlobals* g = session->globals;
  g->resultCount = 0;
  g->listedMessageCount = 0;
  return count;
}

int VexilRTChunk::GetNextTarget(int) {
  if (!Usable(this)) return 0;
  if (!StepIndex(DeepestLevel(this), true)) return 0;
  RewriteDefinition(this);
  return TestRun(this);
}

int VexilRTChunk::GetPreviousTarget(int) {
  if (!Usable(this)) return 0;
  if (!StepIndex(DeepestLevel(this), false)) return 0;
  RewriteDefinition(this);
  return TestRun(this);
}

int VexilRTChunk::GetLastTarget(int) {
  if (!Usable(this)) return 0;
  chunkdef_info* level = DeepestLevel(this);
  if (level == nullptr || level->count == 0) return 0;
  SessionGlobals* g = session->globals;
  int found = 0;
  const DWORD entries = Entries(level);
  BYTE* seen = OneWalkAnswers(level) ? SeenInstances(this, level, nullptr) : nullptr;
  if (seen != nullptr) {
    // Up from the current index while each next one is there, then down
    // to the highest one below the first gap that is.
    DWORD n = level->first[0] + 1;
    while (n < kInstanceBits && Seen(seen, n)) ++n;
    DWORD down = n - 1;
    while (down != 0 && !Seen(seen, down)) --down;
    QV_FREE(session, seen);
    level->first[0] = down;
    found = down != 0 ? 1 : 0;
  } else {
    // One test run per index, up to the last instance there is.
    const DWORD limit = HighestInstance(this, level, nullptr);
    do {
      for (DWORD i = 0; i < entries; ++i) ++level->first[i];
    } while (level->first[0] <= limit && TestRun(this));
    // From past the last instance the way down starts right behind it.
    if (level->first[0] > limit + 1) {
      const DWORD delta = level->first[0] - (limit + 1);
      for (DWORD i = 0; i < entries; ++i) level->first[i] -= delta < level->first[i] ? delta : level->first[i];
    }
    for (;;) {
      for (DWORD i = 0; i < entries; ++i) --level->first[i];
      g->resultCount = 0;
      g->listedMessageCount = 0;
      if (level->first[0] == 0) break;
      if (TestRun(this)) {
        found = 1;
        break;
      }
    }
  }
  g->resultCount = 0;
  g->listedMessageCount = 0;
  RewriteDefinition(this);
  return found;
}

unsigned long VexilRTChunk::FindTextChunk(int inside, const char* text, WORD text_length,
                                          const char* mode, const char* font_spec) {
  if (!Usable(this)) return 0;
  if (!Searchable(context->definitionChain)) {
    errorCode = kErrorNotSearchable;
    return 0;
  }
  RTFontSpec font;
  if (ParseFontSpec(font_spec != nullptr ? font_spec : "", nullptr, item, &font) != NOERROR)
    return 0;
  RangeRun(this);
  SessionGlobals* g = session->globals;
  return static_cast<unsigned long>(FindTextChunkInternal(
      this, inside, g->resultCount, g->listedMessageCount, text, text_length, ModeOf(mode),
      &font.font[0], &font.given[0]));
}

unsigned long VexilRTChunk::FindNamedChunk(int inside, const char* type_name, const char* name,
                                           WORD name_length, const char* mode,
                                           const char* /*options*/) {
  if (!Usable(this)) return 0;
  if (!Searchable(context->definitionChain)) {
    errorCode = kErrorNotSearchable;
    return 0;
  }
  const WORD type = TargetTypeFromPrefix(type_name);
  RangeRun(this);
  SessionGlobals* g = session->globals;
  if (g->resultCount == 0) return 0;
  return static_cast<unsigned long>(FindNamedChunkInternal(this, inside, g->resultCount,
                                                           g->listedMessageCount, name,
                                                           name_length, ModeOf(mode), type));
}

int VexilRTChunk::FontInUse(const char* font_spec) {
  if (font_spec == nullptr || !Usable(this)) return 0;
  status = 0;
  std::strcpy(session->scratch1, "0");
  RunChunkAction(this, kActionFontInUse, 0, 0, 0, 0, font_spec, nullptr, nullptr, nullptr);
  return std::strcmp(session->scratch1, "1") == 0 ? 1 : 0;
}

long VexilRTChunk::GetRichTextStat(WORD code) {
  if (!Usable(this)) return 0;
  SessionGlobals* g = session->globals;
  g->resultCount = 0;
  RunChunkAction(this, kActionRichTextStat, code, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  return static_cast<long>(static_cast<std::int32_t>(g->resultCount));
}

}  // namespace qv
