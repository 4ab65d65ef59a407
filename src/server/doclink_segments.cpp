// The segment chain of the doclink replacer's new body (server/
// doclink_output.h): segments started, filled record by record, finished,
// written as the body's items and freed.
#include <cstring>

#include "core/errhook.h"
#include "core/status_codes.h"
#include "platform/memory.h"
#include "platform/nsf.h"
#include "platform/status.h"
#include "platform/task.h"
#include "server/doclink_output.h"
#include "server/jobcontext.h"
#include "server/qvtext.h"
#include "server/taskpool.h"

namespace qv {

namespace {

const char* const kPoolTag = FileNameFromPath(__FILE__);

// Bytes of the item type word that opens every segment.
constexpr DWORD kTypeWordSize = sizeof(WORD);

void LogNoMemory(int line) {
  if (DebugLevel() > 1)
    TaskLogMessage("Quorvanta: Memory could not be allocated at %d in %s", 0, line, kPoolTag);
  else
    TaskLogMessage("Quorvanta: Memory could not be allocated", 0);
}

// The chain's last segment, null for an empty chain.
BodySegment* LastSegment(const DocLinkReplaceState* state) {
  BodySegment* last = state->first_segment;
  while (last != nullptr && last->next != nullptr) last = last->next;
  return last;
}

// Frees a segment's memory as its state leaves it and gives its record
// back to the pool. Memory of an appended segment is the note's.
void ReleaseSegment(DocLinkReplaceState* state, BodySegment* segment) {
  switch (segment->state) {
    case kSegmentLocked:
      MemUnlock(segment->memory);
      [[fallthrough]];
    case kSegmentAllocated:
    case kSegmentFinished:
      MemFree(segment->memory);
      break;
    default:
      break;
  }
  VexilQVReleasePointer(state->ctx, segment);
}

}  // namespace

STATUS CreateBodyItemQV(DocLinkReplaceState* state) {
  BodySegment* behind = nullptr;
  if (state->first_segment != nullptr) {
    behind = state->current_segment != nullptr ? state->current_segment : LastSegment(state);
    CloseBodySegment(state);
  }
  // A segment that cannot be started leaves no current one: nothing is
  // appended to a finished segment.
  state->current_segment = nullptr;

  QVMemBlock* block = VexilQVAllocate(state->ctx, __LINE__, kPoolTag, sizeof(BodySegment));
  if (block == nullptr) {
    LogNoMemory(__LINE__);
    return kStatusOutOfMemory;
  }
  auto* segment = static_cast<BodySegment*>(block->locked);
  *segment = BodySegment{};
  segment->capacity = kBodySegmentCapacity;
  segment->state = kSegmentMade;
  if (behind == nullptr)
    state->first_segment = segment;
  else
    behind->next = segment;

  if (OSMemAlloc(MEM_SHARE, segment->capacity, &segment->memory) != NOERROR) {
    LogNoMemory(__LINE__);
    return kStatusOutOfMemory;
  }
  segment->state = kSegmentAllocated;
  segment->base = static_cast<BYTE*>(MemLock(segment->memory));
  if (segment->base == nullptr) {
    TaskLogMessage("Quorvanta: Memory could not be locked", 0);
    return kStatusOutOfMemory;
  }
  segment->state = kSegmentLocked;
  segment->base[0] = static_cast<BYTE>(TYPE_COMPOSITE & 0xFF);
  segment->base[1] = static_cast<BYTE>(TYPE_COMPOSITE >> 8);
  segment->cursor = segment->base + kTypeWordSize;
  state->current_segment = segment;
  return NOERROR;
}

STATUS CloseBodySegment(DocLinkReplaceState* state) {
  BodySegment* segment = state->current_segment;
  if (state->first_segment == nullptr || segment == nullptr || segment->state != kSegmentLocked)
    return NOERROR;
  segment->block = BLOCKID{segment->memory, 0};
  segment->used = static_cast<DWORD>(segment->cursor - segment->base);
  MemUnlock(segment->memory);
  segment->state = kSegmentFinished;
  return NOERROR;
}

STATUS AppendRecordBytes(const void* record, DWORD length, DocLinkReplaceState* state) {
  const DWORD padded = length + (length & 1);
  if (padded > kBodySegmentCapacity - kTypeWordSize) {
    if (DebugLevel() > 1)
      TaskLogMessage("Quorvanta: Record would exceed total allocated spaced at CDR1385", 0);
    return NoteOutputFailure(state, kStatusOutOfMemory);
  }
  BodySegment* segment = state->current_segment;
  if (segment == nullptr || segment->state != kSegmentLocked ||
      padded > segment->capacity - static_cast<DWORD>(segment->cursor - segment->base)) {
    if (CreateBodyItemQV(state) != NOERROR) {
      if (DebugLevel() > 1) TaskLogMessage("Quorvanta: Memory could not be created at CDR1396", 0);
      return NoteOutputFailure(state, kStatusOutOfMemory);
    }
    segment = state->current_segment;
  }
  if (length > 0) std::memcpy(segment->cursor, record, length);
  if (length & 1) segment->cursor[length] = 0;
  segment->cursor += padded;
  return NOERROR;
}

STATUS WriteBodySegments(DocLinkReplaceState* state, const char* item_name) {
  CloseBodySegment(state);
  for (const BodySegment* s = state->first_segment; s != nullptr; s = s->next)
    if (s->state != kSegmentFinished) return kStatusOutOfMemory;
  const WORD name_length = static_cast<WORD>(std::strlen(item_name));

  // The new items go behind every item of the note, so the old ones of the
  // name are exactly those before the first new one.
  STATUS status = NOERROR;
  BodySegment* first_new = state->first_segment;
  for (BodySegment* s = state->first_segment; s != nullptr && status == NOERROR; s = s->next) {
    status = ItemAppendBlock(state->note, 0, item_name, name_length, s->block, s->used, &s->item);
    if (status == NOERROR) s->state = kSegmentAppended;
  }

  if (status != NOERROR) {
    // Take the new items out again; the old ones were never touched.
    while (state->first_segment != nullptr && state->first_segment->state == kSegmentAppended) {
      BodySegment* appended = state->first_segment;
      ItemDeleteFound(state->note, appended->item);
      state->first_segment = appended->next;
      if (state->current_segment == appended) state->current_segment = nullptr;
      ReleaseSegment(state, appended);
    }
    return status;
  }

  if (first_new != nullptr) {
    BLOCKID old_item{};
    while (NSFItemInfo(state->note, item_name, name_length, &old_item, nullptr, nullptr, nullptr) ==
               NOERROR &&
           old_item.block != first_new->item.block) {
      ItemDeleteFound(state->note, old_item);
    }
  } else {
    ItemDelete(state->note, item_name, name_length);  // none there is no error
  }
  while (BodySegment* appended = state->first_segment) {
    state->first_segment = appended->next;
    ReleaseSegment(state, appended);
  }
  state->current_segment = nullptr;
  return NOERROR;
}

STATUS NoteOutputFailure(DocLinkReplaceState* state, STATUS status) {
  if (status != NOERROR && state->output_status == NOERROR) state->output_status = status;
  return status;
}

STATUS FreeBodySegments(DocLinkReplaceState* state) {
  while (BodySegment* segment = state->first_segment) {
    state->first_segment = segment->next;
    ReleaseSegment(state, segment);
  }
  state->current_segment = nullptr;
  return NOERROR;
}

}  // namespace qv
