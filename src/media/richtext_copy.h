// Record copying: rich text carried from one item, chunk or design element
// into another item, made to fit its new home. Paragraph definitions are
// numbered per item, face ids per note, links point into the source note's
// $Links, attachments and embedded objects live in the source note and
// fields carry their own bookkeeping; the copier renumbers, remaps,
// resolves, copies and rebuilds them on the way.
//
// Three operations: CopyItemRecords copies every record of one item into
// another and stores the result (the worker of VexilRTItem::CopyBackend and
// CopyFromBackend); AppendSourceRecords chooses and loads the source of an
// append or insert action of the chunk engine and feeds its records one by
// one to CopySourceRecord, the per-record step, which emits what survives
// through EmitRecord.
//
// Not reentrant: the paragraph-id translation and the copy's work buffers
// are process-wide, so copies never overlap.
#pragma once
#include <vector>

#include "platform/types.h"

namespace qv {

class LSXLsiSession;
class VexilRTChunk;
class VexilRTItem;
struct RTActionContext;
struct RTEmitState;
struct RTRecordList;
struct RTRecordNode;

// The paragraph-id translation of the copy under way: source id -> the id
// the target gives it. Emptied at the start of every AppendSourceRecords;
// it takes every pair of the copy (it grows with it), so that no later
// definition keeps a source id the target may already use.
class PabIdRemap {
 public:
  // Forgets every pair.
  void Clear();
  // True and *to when the source id has a pair.
  bool Lookup(WORD from, WORD* to) const;
  // Records (or replaces) the pair.
  void Record(WORD from, WORD to);
  // The number of pairs.
  size_t Count() const { return used_.size(); }

 private:
  std::vector<WORD> used_;  // source ids with a pair, in the order recorded
  std::vector<WORD> to_;    // indexed by source id (65,536 entries once used)
  std::vector<BYTE> has_;
};
// The process-wide translation.
PabIdRemap& PabIdRemapTable();

// Chooses the source of the context's action and emits its records at the
// insertion point: 2356 the source chunk's item within its target's record
// range (the session's result range of action 1); 2357 the item of another
// note left in the session globals (its name, else the option text, else
// "Body"); 2829 the "$Body" of the form ("-UW") of the note being rendered
// (the session's source note): the form named by the session's source item
// name, else by the note's Form item, else the database's default form;
// its field groups rendered for that note by RenderedFieldGroupHook and its
// links resolved against that note's $FormLinks (1028 without a note or
// without the hook); 2358, 2808, 2809 the "$Body" of the subform ("+U"), form ("-UW")
// or page ("+W") of the option text's name in the chunk's database; 2424
// the "$ImageData" of the image resource ("+i") with the image options of
// the context applied; 2386 the rich-text item named by the option text
// of the note ctx->sourceNote (a matched key's document; 1028 without
// either). Font tables are merged, paragraph definitions
// numbered from base + 1 (base 0: kept), attachments and embedded objects
// copied into the target note (never within one note), links inlined and
// fields rebuilt. Any other code: 0. 1028 without a chunk for a design
// source; a failed design look-up's status (also the chunk's status);
// else the first failing record's status. For a copy from the target's own
// records, start (when given, with start_list the list it lies in) is the
// node the copy range starts at: the copy begins there instead of seeking
// the range's first record from the list's head (it is used only while
// that list is still the item's and its number is the range's first).
STATUS AppendSourceRecords(VexilRTChunk* chunk, RTActionContext* ctx, WORD base,
                           const RTRecordNode* start = nullptr,
                           const RTRecordList* start_list = nullptr);

// The renderer of one field group of a note rendered through its form (the
// chunk engine's render-note pass installs it; null until then): from
// ctx->currentNode, a field record or a BEGIN bracketing one, the group's
// rendering for note emitted. *consumed: the number of records of the
// group, from the current one, that it replaced (0: the record was not
// replaced and goes on as stored). 0 or the failing status.
using RenderedFieldGroupFn = STATUS (*)(RTActionContext* ctx, NOTEHANDLE note, DWORD* consumed);
RenderedFieldGroupFn& RenderedFieldGroupHook();

// One record of the source (host form, length bytes): 0, 546 for a record
// after the copy range, or a failure status (257 for a record too short for
// what is read from it). It emits zero, one or several records.
STATUS CopySourceRecord(const char* record, WORD signature, DWORD length, RTActionContext* ctx);

// Copies every record of the source item into the target item and stores
// them as the target's item, replacing it. same_note: both live in the same
// note (no font merge, no attachment copies). The target note is left as it
// was when the copy or the store fails: the old item and its attachments
// stay, attachments copied for the new records go again. 0, 257 with the
// source's own code 20026 for a value that is not rich text, or the status
// of the first failure.
STATUS CopyItemRecords(VexilRTItem* source, VexilRTItem* target, int same_note, int reserved);

// The record callback of CopyItemRecords over the platform's record walk:
// the stored record converted to the target's host form, its faces
// remapped, its $Links reference made an inline link, emitted, and its
// attachment or embedded object copied into the target note. context is the
// copy's context.
STATUS CopyItemRecordCallback(const BYTE* record, WORD signature, DWORD length, void* context);

}  // namespace qv
