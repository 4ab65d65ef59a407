// The import's record queue: records copied in at the queue's cursor, text
// runs, BEGIN and END brackets, and text records attached to tree nodes.
// Each operation that cannot have its memory logs "Out of memory at %d in
// %s" with status 263 and queues nothing.
#pragma once
#include "htmlimport/import_context.h"

namespace qv {

// Queues a copy of one record (host form, header included; length without
// a pad byte): after queueCursor, which moves onto it, or at the end when
// the cursor is unset (the cursor stays unset). lastQueued becomes the
// record. 0, 263 when memory runs out, 1028 for a missing record or a
// length the record cannot have (below 2 bytes or above kMaxConvertLength).
// The emitter calls it (through ImportRecordHook) for every record while an
// import is registered in the emit state's importSink.
STATUS AddImportRecord(const char* record, WORD signature, DWORD length, HTMLImport* import);

// Queues text (length bytes of LMBCS) as a text record (0xFF85, or 0xFFE4
// while rightToLeft is set): its header is the 8-byte text header given
// (null: face 1, plain, colour 0, basePtSize), signature and length set.
// An empty text record at the cursor (the queue's cursor, else its true
// last record, which then becomes the cursor) that has a predecessor is
// replaced by the run. A text longer than one record holds
// (kTextRecordTextLimit) is queued as consecutive runs of the same header,
// each ending on a whole character. queuedTextBytes grows by length + 20.
// 0, or 263 when memory runs out (the runs queued before stay).
STATUS AppendTextRun(const char* text, DWORD length, const BYTE* header, HTMLImport* import);

// Queue a 6-byte BEGIN (221) or END (222) record bracketing the records of
// bracketed_signature, as AddImportRecord does. 0 or 263.
STATUS AddImportBeginRecord(WORD bracketed_signature, WORD version, HTMLImport* import);
STATUS AddImportEndRecord(WORD bracketed_signature, WORD version, HTMLImport* import);

// Takes one record out of the queue (the cursor, tail and lastQueued step
// back to its predecessor when they pointed at it) and frees it. Returns the
// record that followed it.
ImportRecord* RemoveImportRecord(HTMLImport* import, ImportRecord* record);

// For node and each of its following siblings, and below each of them:
// every text node with characters gets text records of its characters
// (translated into LMBCS, default font: face 1, plain, colour 0,
// basePtSize) in its attachedRecord slot, longer text as a chain of records
// linked by next. The records are not queued; they live in the document's
// memory and go with it. The text records are 0xFFE4 while rightToLeft is
// set.
void AttachTextRecords(HTMLImport* import, HtmlNode* node);

// The function the emitter calls for a record while an import's queue is
// its sink (installed by NewHtmlImport).
STATUS AddImportRecordFromEmitter(const char* record, WORD signature, DWORD length,
                                  RTImportQueue* queue);

}  // namespace qv
