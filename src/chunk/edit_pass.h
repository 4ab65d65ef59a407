// The work state one call of the link, removal and repair arms keeps from
// record to record: answers of looks along the loaded list that the next
// record can build on, so that a pass looks at each record a bounded number
// of times. Made on first use, hung on the action context and released
// when the call ends.
#pragma once
#include "platform/types.h"

namespace qv {

struct RTActionContext;
struct RTRecordNode;

// Open link hotspots the repair remembers while it walks (closed before a
// doclink); more than that are found by looking back along the list.
constexpr int kRepairOpenLinkLimit = 256;

struct LinkEditPass {
  // The nearest BEGIN before the record at position beginAskedAt (0: not
  // asked yet).
  DWORD beginAskedAt = 0;
  const RTRecordNode* beginBefore = nullptr;

  // Repair: the scanner over the loaded list (the next node to look at and
  // its position), and what it has seen so far.
  const RTRecordNode* scanNext = nullptr;
  DWORD scanPosition = 0;
  bool scanStarted = false;
  // Hotspot nesting: the position of the last hotspot begin (0xFF7E,
  // 0xFFAD or a BEGIN of one), of the last hotspot end (0xAE or its END),
  // of the last table cell or end, of the last section bar before the last
  // hotspot end, and of the last 0xFFAD.
  DWORD lastBeginAt = 0;
  DWORD lastEndAt = 0;
  DWORD lastCellAt = 0;
  DWORD lastBarAt = 0;
  DWORD barBeforeLastEnd = 0;
  DWORD lastV4BeginAt = 0;
  // The flagged link hotspots opened since the last hotspot end, oldest
  // first: whether a BEGIN stands before each.
  bool openLinkBracketed[kRepairOpenLinkLimit] = {};
  int openLinks = 0;
  bool openLinksOverflow = false;
  // Table repair: the kinds of the tables open (true: nested-table
  // records), the first table record the stop scan found and its position.
  bool tableNested[kRepairOpenLinkLimit] = {};
  int tableDepth = 0;
  int tableOverflow = 0;
  const RTRecordNode* tableStop = nullptr;
  DWORD tableStopAt = 0;
  // Doclink changes: the link reference just walked became a doclink.
  bool referenceConverted = false;
  // Wiki links: the help page's address, read once per call.
  bool helpAddressRead = false;
  char helpAddress[256] = {};
  // Wiki links: the lookup view of the wiki database, opened by the first
  // lookup, stays the session's cached key view until the call ends (the
  // pass changes no document of that database, so the view stays true).
  bool keyViewHeld = false;
  // Check-mark lists: the prefix waiting for the paragraph's first text.
  const char* pendingPrefix = nullptr;
};

// The pass state of the context's call, made on first use (zero-filled);
// null when no memory can be had (the arms then look along the list).
LinkEditPass* EditPassOf(RTActionContext* ctx);

// Releases the pass state of the call, if it has one.
void ReleaseEditPass(RTActionContext* ctx);

}  // namespace qv
