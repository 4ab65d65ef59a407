// The column design of a view as the embedded-view renderer shows it: the
// titles and widths of the view's shown columns, read from its $ViewFormat.
#pragma once
#include "platform/types.h"

namespace qv {

class LSXLsiSession;

// A view name is looked up with at most this many bytes.
constexpr DWORD kViewNameLimit = 131;
constexpr DWORD kViewColumnTextSize = 64;  // item name and title, with the NUL
constexpr DWORD kViewDesignOutSize = 16;

// One shown column (a tracked allocation; FreeViewColumnList releases it).
struct ViewColumnInfo {
  char item_name[kViewColumnTextSize] = {};  // LMBCS, at most 63 bytes
  char title[kViewColumnTextSize] = {};      // LMBCS, at most 63 bytes
  char* formula = nullptr;   // the column's formula as text (tracked), or null
  char* constant = nullptr;  // its constant value and a NUL (tracked), or null
  WORD width = 0;            // display width in characters times 4
  DWORD font_id = 0;
  ViewColumnInfo* next = nullptr;
};

// Reads the shown columns of the view name (or one of its aliases; a name
// holding ";" is tried again with its semicolons turned into commas one at
// a time from the left) of db: the first column of the list, or null after
// a line to the error hook ("ReadViewDesign: Unable to find specified view
// '%s' in database.", "... view note for '%s' ...", "Unable to open
// specified view selection formula.", "View format incompatible."). Hidden
// columns, response-only columns and columns without text of their own are
// left out. With formulas each column also gets its formula's text and its
// constant value. out (kViewDesignOutSize bytes, may be null) is cleared
// once the format is read. Nothing is read past the $ViewFormat value: a
// value too short for the columns it claims is incompatible.
ViewColumnInfo* ReadViewDesign(LSXLsiSession* session, DBHANDLE db, const char* name, void* out,
                               int formulas);

// Releases the list with its texts (null: nothing).
void FreeViewColumnList(LSXLsiSession* session, ViewColumnInfo* columns);

}  // namespace qv
