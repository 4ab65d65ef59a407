// ReadViewDesign and FreeViewColumnList: the shown columns of a view.
#include "options/view_design.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "LSXLsiSession.h"
#include "core/errhook.h"
#include "core/tracked.h"
#include "platform/canon.h"
#include "platform/design.h"
#include "platform/formula.h"
#include "platform/memory.h"
#include "platform/nsf.h"
#include "platform/task.h"
#include "platform/view.h"

namespace qv {
namespace {

// Finds a view in a database, reads its stored column layout and returns the shown columns as a
// linked list. The name leads to a note, the note to its format item, and the locked value of that
// item is parsed into blocks allocated through the session. The list keeps no pointer into the
// note, which is closed before the list is handed out. The caller owns the list and gives it back
// to FreeViewColumnList.
constexpr const char* kViewFormatItem = "$ViewFormat";
constexpr WORD kHiddenFlags1 = VIEW_COLUMN_HIDDEN | VIEW_COLUMN_RESPONSE_ONLY;
constexpr BYTE kFormatTypeReserved = 0xF0;
constexpr size_t kMessageSize = 320;

// Each format takes the function name first; one without a second "%s" ignores the name. The
// finished text is logged through "%s", so a percent sign in a view name is not read as a format.
void Raise(const char* format, const char* name) {
  char text[kMessageSize];
  std::snprintf(text, sizeof text, format, "ReadViewDesign", name != nullptr ? name : "");
  RaiseErrorText(text);
  TaskLogMessage("%s", 0, text);
}

// The view's note id by name or alias, then by design flags.
bool FindView(DBHANDLE db, const char* name, NOTEID* id) {
  // The second lookup runs only when the first fails, and id then comes from it.
  return DesignFindViewByName(db, name, id) == NOERROR ||
         DesignFindNote(db, name, NOTE_CLASS_VIEW, "-G40n^", id) == NOERROR;
}

// A tracked copy of length bytes and a NUL; null when none can be had.
char* CopyOf(LSXLsiSession* s, const char* bytes, DWORD length) {
  char* copy = static_cast<char*>(QV_ALLOC(s, length + 1, 1));
  if (copy == nullptr) return nullptr;
  std::memcpy(copy, bytes, length);
  copy[length] = '\0';
  return copy;
}

// Up to 63 bytes of a stored text as a C text.
void CutText(char* out, const char* bytes, DWORD length) {
  const DWORD n = length < kViewColumnTextSize - 1 ? length : kViewColumnTextSize - 1;
  std::memcpy(out, bytes, n);
  out[n] = '\0';
}

// The formula of a column as text (tracked), or null.
char* FormulaText(LSXLsiSession* s, const char* formula, WORD length) {
  if (length == 0) return nullptr;
  DHANDLE handle = NULLHANDLE;
  WORD n = 0;
  if (FormulaToText(formula, length, &handle, &n) != NOERROR || handle == NULLHANDLE) {
    return nullptr;
  }
  // The text is copied while the handle is locked; the handle is released even when the copy
  // fails.
  char* text = CopyOf(s, static_cast<const char*>(MemLock(handle)), n);
  MemUnlock(handle);
  MemFree(handle);
  return text;
}

// The columns of a $ViewFormat value (after its type word), bytes long.
// Null with *incompatible when the value is not a table format of this
// version or is shorter than what it claims.
ViewColumnInfo* ReadColumns(LSXLsiSession* s, const char* value, DWORD bytes, int formulas,
                            bool* incompatible) {
  *incompatible = true;
  // Every return before the column formats are known to fit leaves *incompatible true.
  const char* cursor = value;
  const char* end = value + bytes;
  const WORD table_size = CanonSize(CANON_VIEW_TABLE_FORMAT);
  const WORD column_size = CanonSize(CANON_VIEW_COLUMN_FORMAT);
  if (table_size == 0 || column_size == 0 || bytes < table_size) return nullptr;
  VIEW_TABLE_FORMAT table;
  if (CanonRead(&cursor, CANON_VIEW_TABLE_FORMAT, &table, 1) != NOERROR) return nullptr;
  if (table.Header.Version != VIEW_FORMAT_VERSION ||
      (table.Header.Type & kFormatTypeReserved) != 0) {
    return nullptr;
  }
  // The product is taken in DWORD, as two WORD values multiplied as int could overflow.
  if (static_cast<DWORD>(end - cursor) < DWORD{table.Columns} * column_size) return nullptr;
  const char* formats = cursor;
  // All fixed-size column formats come first; the variable texts follow them in the same column
  // order.
  const char* data = cursor + DWORD{table.Columns} * column_size;
  *incompatible = false;
  ViewColumnInfo* first = nullptr;
  ViewColumnInfo** tail = &first;
  for (WORD i = 0; i < table.Columns; ++i) {
    VIEW_COLUMN_FORMAT c;
    if (CanonRead(&formats, CANON_VIEW_COLUMN_FORMAT, &c, 1) != NOERROR) break;
    // Each column's texts lie end to end: with sizes 4, 5, 10 and 0 the title starts at 4, the
    // formula at 9, and the next column's name at 19.
    const DWORD need = DWORD{c.ItemNameSize} + c.TitleSize + c.FormulaSize + c.ConstantValueSize;
    if (static_cast<DWORD>(end - data) < need) {
      *incompatible = true;
      break;
    }
    const char* name = data;
    const char* title = name + c.ItemNameSize;
    const char* formula = title + c.TitleSize;
    const char* constant = formula + c.FormulaSize;
    // This must come before the skip below, or the texts of a column left out would be read as
    // those of the next one.
    data += need;
    if ((c.Flags1 & kHiddenFlags1) || (c.Flags2 & VIEW_COLUMN2_NOT_TEXT)) continue;
    void* block = QV_ALLOC(s, sizeof(ViewColumnInfo), 1);
    if (block == nullptr) {
      // *incompatible is already false here, so running out of memory gives null without an error
      // text.
      FreeViewColumnList(s, first);
      return nullptr;
    }
    // The block is raw memory, so the constructor runs in place and FreeViewColumnList calls the
    // destructor by hand.
    ViewColumnInfo* column = new (block) ViewColumnInfo;
    CutText(column->item_name, name, c.ItemNameSize);
    CutText(column->title, title, c.TitleSize);
    column->width = static_cast<WORD>(c.DisplayWidth * 4);
    column->font_id = c.FontID;
    if (formulas) {
      // A formula that cannot be turned into text leaves null here and the column stays in the
      // list.
      column->formula = FormulaText(s, formula, c.FormulaSize);
      if (c.ConstantValueSize > 0) column->constant = CopyOf(s, constant, c.ConstantValueSize);
    }
    *tail = column;
    // Appending through the address of the last link keeps the stored order and needs no special
    // case for the first column.
    tail = &column->next;
  }
  // Columns read before the bad one are dropped too, so the caller gets no partial list for a
  // value that is too short.
  if (*incompatible) {
    FreeViewColumnList(s, first);
    return nullptr;
  }
  return first;
}

}  // namespace

// Null does not always mean an error: a view without shown columns gives it too, with no error
// text raised.
ViewColumnInfo* ReadViewDesign(LSXLsiSession* session, DBHANDLE db, const char* name, void* out,
                               int formulas) {
  if (session == nullptr || db == NULLHANDLE || name == nullptr || name[0] == '\0') return nullptr;
  char tried[kViewNameLimit + 1];
  // A longer name is cut to the limit, and the lookup uses the cut form.
  const size_t length = strnlen(name, kViewNameLimit);
  std::memcpy(tried, name, length);
  tried[length] = '\0';
  NOTEID id = 0;
  bool found = FindView(db, tried, &id);
  // "A;B" may be stored as "A,B": the semicolons are turned into commas
  // one at a time from the left.
  for (char* semicolon = std::strchr(tried, ';'); !found && semicolon != nullptr;
       semicolon = std::strchr(semicolon + 1, ';')) {
    *semicolon = ',';
    // For "A;B;C" the names tried are "A;B;C", "A,B;C" and "A,B,C", ending at the first one found.
    found = FindView(db, tried, &id);
  }
  if (!found) {
    // Puts the semicolons back so that the message shows the name as given; the NUL is still in
    // place, since commas replaced them one for one.
    std::memcpy(tried, name, length);
    Raise("%s: Unable to find specified view '%s' in database.", tried);
    return nullptr;
  }
  NOTEHANDLE note = NULLHANDLE;
  if (NoteOpen(db, id, 0, &note) != NOERROR) {
    Raise("%s: Unable to find specified view note for '%s' in database.", tried);
    return nullptr;
  }
  BLOCKID item{};
  BLOCKID value{};
  WORD type = 0;
  DWORD bytes = 0;
  // The size test guarantees the type word that is skipped below, so the subtraction from bytes
  // cannot wrap.
  if (NSFItemInfo(note, kViewFormatItem, 0, &item, &type, &value, &bytes) != NOERROR ||
      type != TYPE_VIEW_FORMAT || bytes < sizeof(WORD)) {
    Raise("%s: Unable to open specified view selection formula.", nullptr);
    NoteClose(note);
    return nullptr;
  }
  const char* stored = static_cast<const char*>(MemLock(value));
  bool incompatible = true;
  ViewColumnInfo* columns =
      stored != nullptr
          ? ReadColumns(session, stored + sizeof(WORD), bytes - sizeof(WORD), formulas,
                        &incompatible)
          : nullptr;
  // ReadColumns has copied all it needs, so the value can be unlocked and the note closed before
  // the result is judged.
  if (stored != nullptr) MemUnlock(value);
  NoteClose(note);
  if (incompatible) {
    Raise("%s: View format incompatible.", nullptr);
    return nullptr;
  }
  // out must have room for kViewDesignOutSize bytes; it is cleared only on this path and left
  // untouched by the earlier returns.
  if (out != nullptr) std::memset(out, 0, kViewDesignOutSize);
  return columns;
}

void FreeViewColumnList(LSXLsiSession* session, ViewColumnInfo* columns) {
  while (columns != nullptr) {
    // The link is read first because the block holding it is freed below.
    ViewColumnInfo* next = columns->next;
    if (columns->formula != nullptr) QV_FREE(session, columns->formula);
    if (columns->constant != nullptr) QV_FREE(session, columns->constant);
    columns->~ViewColumnInfo();
    QV_FREE(session, columns);
    columns = next;
  }
}

}  // namespace qv
