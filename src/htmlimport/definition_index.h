// The paragraph definitions in the import's queue, by content: a new
// paragraph finds an equal definition queued before it in constant time
// instead of walking the queue back at every paragraph (which made an
// import quadratic in its paragraphs).
//
// The queue keeps the index: AddImportRecord files every definition it
// queues, RemoveImportRecord takes a definition out again, FreeImportQueue
// drops the whole index. When the index cannot have its memory it is
// given up (logged) and the lookups walk the queue as before.
#pragma once
#include "htmlimport/import_context.h"

namespace qv {

void IndexQueuedDefinition(HTMLImport* import, ImportRecord* record);
void UnindexQueuedDefinition(HTMLImport* import, ImportRecord* record);
void FreeDefinitionIndex(HTMLImport* import);

// The nearest queued definition before the queue's cursor that
// PabsAreEqual (lengths and tabs compared) finds equal to definition; null
// when there is none or the cursor is unset.
ImportRecord* FindEqualQueuedDefinition(HTMLImport* import, const CDPABDEFEXT& definition);

}  // namespace qv
