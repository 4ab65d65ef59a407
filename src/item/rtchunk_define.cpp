// Chunk definitions: defining and redefining a chunk, sub-chunks, zooming
// in and out, and the canonical text of a definition chain.
#include <cstdio>
#include <cstring>
#include <new>
#include <strings.h>

#include "VexilRTChunk.h"
#include "VexilRTItem.h"
#include "builders/chunkdef.h"
#include "core/tracked.h"
#include "item/chunk_context.h"
#include "item/rtitem_internal.h"
#include "options/bounded_text.h"
#include "item/target_types.h"

namespace qv {

namespace {

// The scope words, by scope code; "Error " for any other code.
const char* ScopeWord(WORD scope) {
  // The words other than "Everything" and the empty one end in a space, because
  // CalculateDefinition puts the target name straight after them.
  switch (scope) {
    case kScopeEverything: return "Everything";
    case kScopeContains: return "";
    case kScopeInside: return "Inside ";
    case kScopeOutside: return "Outside ";
    case kScopeBefore: return "Before ";
    case kScopeAfter: return "After ";
    case kScopeStart: return "Starts With ";
    case kScopeEnd: return "Ends With ";
    default: return "Error ";
  }
}

// The word in front of a quoted qualifier; none for exact text.
const char* QualifierWord(WORD kind) {
  switch (kind) {
    case kQualifierStarts: return "Starts ";
    case kQualifierEnds: return "Ends ";
    case kQualifierSubstring: return "Substring ";
    case kQualifierId: return "ID ";
    case kQualifierName: return "Name ";
    case kQualifierFont: return "Font ";
    case kQualifierNotFont: return "NotFont ";
    default: return "";
  }
}

// Null stands for a chain without levels. Callers then make the new levels the head of the chain
// instead of linking them to a last level.
chunkdef_info* LastLevel(chunkdef_info* chain) {
  if (chain == nullptr) return nullptr;
  while (chain->next != nullptr) chain = chain->next;
  return chain;
}

void FreeText(LSXLsiSession* session, char*& text) {
  if (text != nullptr) QV_FREE(session, text);
  text = nullptr;
}

// The chunk's definition text and target type from a chain: the canonical
// text is built in the session's first scratch text and copied. False, with
// nothing changed, when it does not fit or cannot be copied.
bool TakeDefinitionOf(VexilRTChunk* chunk, chunkdef_info* chain) {
  LSXLsiSession* s = chunk->session;
  if (s == nullptr || !chunk->CalculateDefinition(chain, s->scratch1, kScratchTextSize))
    return false;
  // The copy is made before the old text is freed, so a failed copy leaves the chunk with its
  // former definition.
  char* text = QV_STRDUP(s, s->scratch1, 0);
  if (text == nullptr) return false;
  FreeText(s, chunk->definitionText);
  chunk->definitionText = text;
  const chunkdef_info* last = LastLevel(chain);
  // The innermost level decides the target type: for "A; B" it is that of B.
  chunk->targetType = last != nullptr ? last->targetType : kTargetEverything;
  return true;
}

// A copy of a level's scope, target type and index entries (no qualifier).
chunkdef_info* CopyLevel(const chunkdef_info* level) {
  // Value initialisation leaves next null and the qualifier fields zero, so the copy can end a
  // chain as it stands.
  auto* copy = new (std::nothrow) chunkdef_info{};
  if (copy == nullptr) return nullptr;
  copy->scope = level->scope;
  copy->targetType = level->targetType;
  copy->count = level->count;
  std::memcpy(copy->first, level->first, sizeof copy->first);
  std::memcpy(copy->last, level->last, sizeof copy->last);
  return copy;
}

}  // namespace

const char* TargetTypeName(WORD code, const char* default_text) {
  return code < kTargetTypeCount ? kTargetTypeNames[code] : default_text;
}

// Compares whole names without regard to case. The result 0 stands both for code 0 and for a null
// or unknown name, so a caller cannot tell these apart.
WORD TargetTypeFromName(const char* text) {
  if (text == nullptr) return 0;
  for (WORD code = 0; code < kTargetTypeCount; ++code)
    if (strcasecmp(text, kTargetTypeNames[code]) == 0) return code;
  return 0;
}

// Only the start of text has to match, so more text may follow the name. The lowest matching code
// wins: if one name begins with another, the one earlier in kTargetTypeNames is taken, which makes
// the table's order matter.
WORD TargetTypeFromPrefix(const char* text) {
  if (text == nullptr) return 0;
  for (WORD code = 0; code < kTargetTypeCount; ++code) {
    const char* name = kTargetTypeNames[code];
    if (strncasecmp(text, name, std::strlen(name)) == 0) return code;
  }
  return 0;
}

// Writes the levels from the outermost inwards, joined by "; ". For a level with scope inside, a
// target named X, count 2, first {1, 4} and last {3, 4}, the text is "Inside X 1-3,4".
int VexilRTChunk::CalculateDefinition(chunkdef_info* chain, char* output, DWORD capacity) {
  if (output == nullptr || capacity == 0) return 0;
  output[0] = '\0';
  BoundedText text{output, capacity};
  if (chain == nullptr) text.Put("Everything");
  for (const chunkdef_info* level = chain; level != nullptr; level = level->next) {
    text.Put(ScopeWord(level->scope));
    // When scope and target are both everything, the scope word already says it, and the target
    // name would only repeat it.
    if (!(level->targetType == kTargetEverything && level->scope == kScopeEverything)) {
      text.Put(TargetTypeName(level->targetType, "Error"));
      text.Put(" ");
    }
    if (level->qualifierKind != kQualifierNone && level->qualifierText != nullptr) {
      text.Put(QualifierWord(level->qualifierKind));
      text.Put("\"");
      text.Put(level->qualifierText);
      text.Put("\" ");
    }
    if (level->scope != kScopeEverything) {
      if (level->count == 0) text.Put("*");
      // Caps the loop at the number of index entries a level holds, whatever its count says.
      const DWORD entries = level->count < kChunkIndexEntries ? level->count : kChunkIndexEntries;
      for (DWORD i = 0; i < entries; ++i) {
        char number[32];
        // A range is written only when last is above first; otherwise first stands alone, also
        // when last is 0. The longest piece is a comma, two ten-digit numbers and a dash, 22
        // characters, so it fits the buffer and n is its true length.
        const int n = level->last[i] > level->first[i]
                          ? std::snprintf(number, sizeof number, "%s%lu-%lu", i > 0 ? "," : "",
                                          static_cast<unsigned long>(level->first[i]),
                                          static_cast<unsigned long>(level->last[i]))
                          : std::snprintf(number, sizeof number, "%s%lu", i > 0 ? "," : "",
                                          static_cast<unsigned long>(level->first[i]));
        text.Put(number, static_cast<size_t>(n));
      }
    }
    if (level->next != nullptr) text.Put("; ");
  }
  // Overflow is judged once, after the whole chain. The output is then emptied, because a cut text
  // could read as a different definition.
  if (!text.fits) {
    output[0] = '\0';
    return 0;
  }
  return 1;
}

// Both the present item and a given new one must be connected, so a detached chunk cannot be
// revived by passing new_item. The old chain is freed before the new text is parsed, and a failure
// after that leaves the chunk without a chain.
VexilRTChunk* VexilRTChunk::DefineChunk(VexilRTItem* new_item, const char* definition) {
  if (new_item != nullptr && !new_item->isConnected) return nullptr;
  if (item == nullptr || !item->isConnected) return nullptr;
  if (context == nullptr || session == nullptr) return nullptr;
  FreeChunkDefinitions(context->definitionChain);
  context->definitionChain = nullptr;
  int single = 0;
  chunkdef_info* chain = ParseChunkDefinition(session, nullptr, definition, &single);
  context->singleTarget = single;
  if (chain == nullptr) return nullptr;
  if (!TakeDefinitionOf(this, chain)) {
    FreeChunkDefinitions(chain);
    return nullptr;
  }
  // Until this point the parsed chain belongs to this method, which frees it on failure; from here
  // the context owns it. The item is switched last, so a failed definition does not move the chunk
  // to new_item.
  context->definitionChain = chain;
  if (new_item != nullptr) item = new_item;
  return this;
}

// Builds a new chunk on the same item whose chain is a copy of this chunk's levels followed by the
// parsed ones. This chunk is not changed. The constructor has already put the new chunk in the
// session's list, so each failure must destroy it.
VexilRTChunk* VexilRTChunk::DefineSubChunk(const char* sub_definition) {
  if (session == nullptr) return nullptr;
  auto* sub = new (std::nothrow) VexilRTChunk(session, item);
  if (sub == nullptr) return nullptr;
  if (sub->context == nullptr) {
    DestroyChunk(sub);
    return nullptr;
  }
  // This chunk's levels, without their qualifiers.
  chunkdef_info* copied_last = nullptr;
  const chunkdef_info* from = context != nullptr ? context->definitionChain : nullptr;
  for (; from != nullptr; from = from->next) {
    chunkdef_info* copy = CopyLevel(from);
    if (copy == nullptr) {
      DestroyChunk(sub);
      return nullptr;
    }
    // Each copy is linked to the new chunk at once, so destroying that chunk after a later failure
    // also frees the levels copied so far.
    if (copied_last == nullptr)
      sub->context->definitionChain = copy;
    else
      copied_last->next = copy;
    copied_last = copy;
  }
  int single = 0;
  chunkdef_info* parsed = ParseChunkDefinition(session, copied_last, sub_definition, &single);
  if (parsed == nullptr) {
    DestroyChunk(sub);
    return nullptr;
  }
  if (copied_last == nullptr)
    sub->context->definitionChain = parsed;
  else
    copied_last->next = parsed;
  // The result is a single target only if the outer definition and the added one both are.
  sub->context->singleTarget = single != 0 && context != nullptr && context->singleTarget != 0;
  if (!TakeDefinitionOf(sub, sub->context->definitionChain)) {
    DestroyChunk(sub);
    return nullptr;
  }
  return sub;
}

// Extends this chunk's own chain, keeping its qualifiers, where DefineSubChunk works on a copy
// without them. Returns 1 when the chunk was narrowed, else 0.
int VexilRTChunk::ZoomIn(const char* sub_definition) {
  if (context == nullptr || session == nullptr) return 0;
  // Saved only at the first zoom, so one ZoomOut undoes them all: from "A", zooming to "A; B" and
  // then "A; B; C" still returns to "A".
  if (unzoomedDefinition == nullptr) {
    if (!CalculateDefinition(context->definitionChain, session->scratch1, kScratchTextSize))
      return 0;
    unzoomedDefinition = QV_STRDUP(session, session->scratch1, 0);
    if (unzoomedDefinition == nullptr) return 0;
  }
  chunkdef_info* last = LastLevel(context->definitionChain);
  int single = 0;
  chunkdef_info* parsed = ParseChunkDefinition(session, last, sub_definition, &single);
  context->singleTarget = context->singleTarget != 0 && single != 0;
  if (parsed == nullptr) return 0;
  if (last == nullptr)
    context->definitionChain = parsed;
  else
    last->next = parsed;
  if (!TakeDefinitionOf(this, context->definitionChain)) {
    // The joined text does not fit: the chain is as it was.
    if (last == nullptr)
      context->definitionChain = nullptr;
    else
      last->next = nullptr;
    // The new levels are cut from the chain before they are freed, so the context keeps no pointer
    // to them.
    FreeChunkDefinitions(parsed);
    return 0;
  }
  return 1;
}

void VexilRTChunk::ZoomOut() {
  if (unzoomedDefinition == nullptr || context == nullptr) return;
  // Equal texts mean that the chain still is the unzoomed one, as after a ZoomIn that saved the
  // text and then failed, so there is nothing to rebuild.
  if (definitionText == nullptr || std::strcmp(definitionText, unzoomedDefinition) != 0) {
    FreeChunkDefinitions(context->definitionChain);
    int single = 0;
    context->definitionChain = ParseChunkDefinition(session, nullptr, unzoomedDefinition, &single);
    context->singleTarget = single;
    if (context->definitionChain != nullptr) TakeDefinitionOf(this, context->definitionChain);
  }
  // Freed last because the parser reads it above. Its null value marks the chunk as not zoomed,
  // and the next ZoomIn saves a new starting point.
  FreeText(session, unzoomedDefinition);
}

}  // namespace qv
