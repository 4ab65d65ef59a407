// The working state of one call of a table operation or a sort pass: taken
// from the tracked pool when the call's first target record comes, kept in
// the action context and released with it (ReleaseTableOps).
#pragma once
#include "options/describe.h"
#include "platform/types.h"
#include "records/pabdef.h"

namespace qv {

struct RTActionContext;

struct RTTableOpState {
  // The walk table depth of the table the current target is (or the cells
  // it lies in): set by the first table structure of the target; 0 before.
  int ownDepth = 0;
  // Merging: the merge mode (between the merged cell and its first
  // paragraph reference) and the paragraph definition of the merged cell.
  int mergeMode = 0;
  CDPABDEFEXT mergeDefinition;
  // The stored row of the own table's last cell, plus 1 (0: none yet).
  int mergeLastRow = 0;
  // Cell colours: a cell was met since the last table end of the target
  // (its colour record is still to come).
  int cellOpenForColour = 0;
  // HTML attributes: a cell of the own table is open (and whether it has
  // its attribute record), the own table's attribute record was met or
  // made, a pre-table bracket of the own table is open.
  int cellOpen = 0;
  int cellHasAttributes = 0;
  int tableHasAttributes = 0;
  int bracketOpen = 0;
  int announced = 0;  // the own table's announcement came (its begin is still to come)
  // Changing a table: the own table's row timer was met.
  int timerSeen = 0;
  // A work block for records that outgrow the context's composed record.
  BYTE* block = nullptr;
  DWORD blockSize = 0;
  // Property texts: the done flags of the request and the text.
  BYTE done[kDescribeDoneFlags] = {};
  DescribedText text;
  // Sorting: the room of the context's entry array, the row pass's table
  // depth (0: no row met yet) and whether its table ended, the column of
  // the cell open at each walk table depth, the rewrite's next entry and
  // whether its entries were found sound and sorted.
  static constexpr int kSortDepths = 16;
  DWORD sortCapacity = 0;
  int rowDepth = 0;
  int tableOver = 0;
  int column[kSortDepths] = {};
  WORD cursor = 0;
  int sorted = 0;
  // The rewrite's start node of each sorted entry in the list it was found
  // in (null: the copy seeks it), taken once when the entries are sorted.
  struct RTRecordNode** sortStarts = nullptr;
  const struct RTRecordList* sortStartList = nullptr;
  // The row copy: tables open since the target's start (the own table
  // ends when it drops back to 0).
  int rowNest = 0;
};

// The state of the call (taken at the first call); null without memory.
RTTableOpState* TableOpState(RTActionContext* ctx);

}  // namespace qv
