/*
 * Maps the bytes of a paragraph definition to the queued records holding them, so an equal
 * definition is found by hashing. The map hangs untyped on the import, is made when the first
 * definition is filed, and lives until FreeDefinitionIndex. Filing, removal and lookup build their
 * keys through KeyOf and must agree on it. If memory runs out while a key or entry is made, the
 * map is emptied and marked, and lookups compare queue records one by one.
 */
#include "htmlimport/definition_index.h"

#include <cstring>
#include <new>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/task.h"
#include "records/paragraphs.h"
#include "records/signatures.h"

namespace qv {

namespace {

// Definitions by their bytes with the id cleared (the length kept: equal
// keys are exactly what PabsAreEqual calls equal), each key's records in
// the order they were filed.
struct DefinitionIndex {
  std::unordered_map<std::string, std::vector<ImportRecord*>> byContent;
  // Stays set until the index is freed: a map that missed one record could answer wrongly, so it
  // is not refilled.
  bool givenUp = false;
};

DefinitionIndex* IndexOf(HTMLImport* import, bool make) {
  if (import->definitionIndex == nullptr && make)
    import->definitionIndex = new (std::nothrow) DefinitionIndex();
  return static_cast<DefinitionIndex*>(import->definitionIndex);
}

// Works on a copy, so the caller's id survives. Definitions with ids 3 and 7 that are otherwise
// the same bytes give one key.
std::string KeyOf(const CDPABDEFEXT& definition) {
  CDPABDEFEXT keyed = definition;
  keyed.id = 0;
  return std::string(reinterpret_cast<const char*>(&keyed), sizeof keyed);
}

std::string KeyOf(const ImportRecord* record) {
  CDPABDEFEXT definition;
  LoadParagraphDefinition(record, &definition);
  return KeyOf(definition);
}

void GiveUp(HTMLImport* import) {
  // Asks for no new index, since memory has just run out.
  DefinitionIndex* index = IndexOf(import, false);
  if (index != nullptr) {
    index->byContent.clear();
    index->givenUp = true;
  }
  TaskLogMessage("HTML import: no memory for the index of paragraph definitions; the import "
                 "searches its queue instead",
                 0);
}

// Without the index: the queue walked back from the cursor.
ImportRecord* WalkBack(const HTMLImport* import, const CDPABDEFEXT& definition) {
  for (ImportRecord* r = import->queueCursor; r != nullptr; r = r->prev) {
    if (r->signature != SIG_CD_PABDEFINITION) continue;
    CDPABDEFEXT queued;
    LoadParagraphDefinition(r, &queued);
    if (PabsAreEqual(&queued, &definition, 1, 1)) return r;
  }
  return nullptr;
}

}  // namespace

void IndexQueuedDefinition(HTMLImport* import, ImportRecord* record) {
  if (import == nullptr || record == nullptr || record->signature != SIG_CD_PABDEFINITION) return;
  DefinitionIndex* index = IndexOf(import, true);
  if (index == nullptr) {
    TaskLogMessage("HTML import: no memory for the index of paragraph definitions", 0);
    return;
  }
  if (index->givenUp) return;
  try {
    // The new key may already be in the map when push_back throws; GiveUp clears it with the rest.
    index->byContent[KeyOf(record)].push_back(record);
  } catch (const std::bad_alloc&) {
    GiveUp(import);
  }
}

// The key is computed again from the record, so call this while its data is still intact and
// unchanged since filing.
void UnindexQueuedDefinition(HTMLImport* import, ImportRecord* record) {
  if (import == nullptr || record == nullptr || record->signature != SIG_CD_PABDEFINITION) return;
  DefinitionIndex* index = IndexOf(import, false);
  if (index == nullptr || index->givenUp) return;
  try {
    auto found = index->byContent.find(KeyOf(record));
    if (found == index->byContent.end()) return;
    std::vector<ImportRecord*>& records = found->second;
    for (auto it = records.end(); it != records.begin();) {
      --it;
      // Compares pointers, not content, because equal definitions share this list and only this
      // record leaves the queue.
      if (*it == record) {
        records.erase(it);
        break;
      }
    }
    if (records.empty()) index->byContent.erase(found);
  } catch (const std::bad_alloc&) {
    GiveUp(import);
  }
}

void FreeDefinitionIndex(HTMLImport* import) {
  if (import == nullptr) return;
  delete static_cast<DefinitionIndex*>(import->definitionIndex);
  import->definitionIndex = nullptr;
}

ImportRecord* FindEqualQueuedDefinition(HTMLImport* import, const CDPABDEFEXT& definition) {
  if (import == nullptr || import->queueCursor == nullptr) return nullptr;
  DefinitionIndex* index = IndexOf(import, false);
  // The index answers for a cursor at the queue's end (every queued record
  // is before it); a cursor inside the queue walks back from it.
  if (import->queueCursor->next != nullptr || (index != nullptr && index->givenUp))
    return WalkBack(import, definition);
  if (index == nullptr) return nullptr;
  try {
    auto found = index->byContent.find(KeyOf(definition));
    if (found == index->byContent.end() || found->second.empty()) return nullptr;
    // The last one filed: with ids 3 and then 7 under one key, 7 is returned.
    ImportRecord* record = found->second.back();
    CDPABDEFEXT queued;
    LoadParagraphDefinition(record, &queued);
    return PabsAreEqual(&queued, &definition, 1, 1) ? record : nullptr;
  } catch (const std::bad_alloc&) {
    GiveUp(import);
    return WalkBack(import, definition);
  }
}

}  // namespace qv
