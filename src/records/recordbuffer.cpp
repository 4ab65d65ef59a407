// The output segments of an emission: opened on the item's output record
// list, closed with their used length and last record, and the embedding
// record's memory handles released.
#include <cstring>
#include <new>

#include "VexilRTItem.h"
#include "core/status_codes.h"
#include "core/tracked.h"
#include "platform/memory.h"
#include "platform/task.h"
#include "records/emitter.h"
#include "records/rtitemstate.h"
#include "records/rtnotes.h"

namespace qv {

// Adds one more output segment to the item's record list, creating the list on first use, and
// points the emit state's write cursor at the new buffer. An earlier segment should go through
// CloseRecordBuffer first, because its last record number decides where the new one starts.
STATUS InitRecordBuffer(RTEmitState* st) {
  if (st == nullptr) return kStatusBadArgument;
  VexilRTItem* item = st->item;
  if (item == nullptr || item->state == nullptr) return kStatusGenericFailure;
  LSXLsiSession* session = st->session != nullptr ? st->session : item->session;
  RTItemState* state = item->state;

  RTRecordList* list = state->outputRecords;
  const bool new_list = list == nullptr;
  if (new_list) {
    list = static_cast<RTRecordList*>(QV_ALLOC(session, sizeof(RTRecordList), 1));
    if (list == nullptr) {
      TaskLogMessage("Out of memory at %d in %s", kStatusOutOfMemory, __LINE__, __FILE__);
      return kStatusOutOfMemory;
    }
    new (list) RTRecordList();
    list->noteHandle = item->noteHandle;
    list->itemName = item->itemName;
  }
  auto* buffer = static_cast<char*>(QV_ALLOC(session, kOutputSegmentSize, 0));
  auto* segment = static_cast<RTRecordSegment*>(QV_ALLOC(session, sizeof(RTRecordSegment), 1));
  // Either allocation may have succeeded alone, so each is freed separately. A list that existed
  // before the call is kept with its segments.
  if (buffer == nullptr || segment == nullptr) {
    if (buffer != nullptr) QV_FREE(session, buffer);
    if (segment != nullptr) QV_FREE(session, segment);
    if (new_list) QV_FREE(session, list);
    TaskLogMessage("Out of memory at %d in %s", kStatusOutOfMemory, __LINE__, __FILE__);
    return kStatusOutOfMemory;
  }
  new (segment) RTRecordSegment();
  // Stored only once all allocations have succeeded, so the failure path above never leaves the
  // item pointing at a freed list.
  state->outputRecords = list;

  list->cursor = list->valueCopy = buffer;
  list->valueLength = kOutputSegmentSize;
  st->segmentStart = st->writeCursor = buffer;
  st->segmentCapacity = kOutputSegmentSize;
  st->mergeText = nullptr;
  st->mergeNode = nullptr;

  RTRecordSegment* previous = list->currentSegment;
  if (previous == nullptr) {
    segment->segmentNumber = 0;
    segment->firstRecord = segment->lastRecord = 1;
    list->firstSegment = segment;
  } else {
    segment->segmentNumber = static_cast<WORD>(previous->segmentNumber + 1);
    // Numbering continues across segments: if the previous one ended at record 40, this one starts
    // at 41. Both ends stay equal until the segment is closed.
    segment->firstRecord = segment->lastRecord = previous->lastRecord + 1;
    previous->next = segment;
  }
  list->currentSegment = segment;
  segment->cursor = segment->buffer = buffer;
  // Holds the full capacity until CloseRecordBuffer puts the written length here.
  segment->usedLength = kOutputSegmentSize;
  return NOERROR;
}

STATUS CloseRecordBuffer(RTEmitState* st) {
  if (st == nullptr || st->item == nullptr || st->item->state == nullptr) return NOERROR;
  RTRecordList* list = st->item->state->outputRecords;
  if (list == nullptr || list->currentSegment == nullptr) return NOERROR;
  RTRecordSegment* segment = list->currentSegment;
  // The cursor difference is a valid length only while this emit state is writing into the list's
  // current segment; otherwise the length stays as it was.
  if (st->segmentStart != nullptr && st->segmentStart == segment->buffer)
    segment->usedLength = static_cast<DWORD>(st->writeCursor - st->segmentStart);
  // With no records in the list, the number set at opening stays.
  if (list->tail != nullptr) segment->lastRecord = list->tail->recordNumber;
  return NOERROR;
}

// Frees table handles from index first upward, then clears the whole table. Handles below first
// are forgotten without being freed, so the caller must hold them elsewhere.
STATUS FreeRecordBufferHandles(RTEmitState* st, WORD first) {
  if (st == nullptr) return NOERROR;
  for (WORD i = first; i < st->handleCount && i < kEmitHandleSlots; ++i)
    if (st->handleTable[i].handle != NULLHANDLE) MemFree(st->handleTable[i].handle);
  for (RTEmitHandle& h : st->handleTable) h = RTEmitHandle();
  st->handleCount = 0;
  // Released whatever first is, and cleared so that a repeated call does not free it twice.
  if (st->bufferHandle != NULLHANDLE) {
    MemUnlock(st->bufferHandle);
    MemFree(st->bufferHandle);
    st->bufferHandle = NULLHANDLE;
  }
  return NOERROR;
}

}  // namespace qv
