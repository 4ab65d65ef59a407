// The table arguments of the session: what the chunk's table methods
// prepare for the table builder before the engine runs (widths, fixed-width
// marks and option texts per column, the table width, the fit switch and the
// held hide formula). They live from one table method to the next; the
// option texts and the hide formula are released when a method ends.
#pragma once
#include "platform/types.h"

namespace qv {

constexpr int kTableArgumentColumns = 64;   // columns 0 to 63
constexpr int kTableArgumentTexts = 20;   // the methods fill option texts 0 to 19

struct TableSlots {
  WORD totalWidth = 0;                        // twips
  WORD columnWidths[kTableArgumentColumns] = {};  // twips
  WORD fixedWidth[kTableArgumentColumns] = {};    // 1: width given as zero or less
  char* columnOptions[kTableArgumentColumns] = {};  // tracked copies; null: none
  int fitToWindow = 0;       // each cell records its share of the table width
  int hideFormulaHeld = 0;   // a compiled hide formula sits in the message buffer
};

}  // namespace qv
