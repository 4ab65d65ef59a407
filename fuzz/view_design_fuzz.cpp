// libFuzzer: ReadViewDesign over a view's stored $ViewFormat value. The
// input is the value (without its type word) of the view "V" of a database;
// its columns are read with and without their formulas and released.
#include "LSXLsiSession.h"
#include "fuzz_support.h"
#include "options/view_design.h"
#include "platform/nsf.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace qv;
  if (size > 0xFFF0) return 0;  // one item value
  static const DBHANDLE db = fuzz::Database("views.nsf");
  NOTEHANDLE note = NULLHANDLE;
  if (NoteCreate(db, &note) != NOERROR) std::abort();
  const WORD view_class = NOTE_CLASS_VIEW;
  NoteSetInfo(note, _NOTE_CLASS, &view_class);
  ItemSetText(note, "$TITLE", "V", MAXWORD_LEN);
  ItemAppend(note, ITEM_SUMMARY, "$ViewFormat", 11, TYPE_VIEW_FORMAT, data,
             static_cast<DWORD>(size));
  if (NSFNoteUpdate(note, 0) != NOERROR) std::abort();
  NOTEID id = 0;
  NoteGetInfo(note, _NOTE_ID, &id);
  NoteClose(note);
  {
    LSXLsiSession session;
    unsigned char out[kViewDesignOutSize];
    for (int formulas : {0, 1}) {
      ViewColumnInfo* columns = ReadViewDesign(&session, db, "V", out, formulas);
      for (const ViewColumnInfo* c = columns; c != nullptr; c = c->next) {
        if (c->title[kViewColumnTextSize - 1] != '\0') std::abort();
      }
      FreeViewColumnList(&session, columns);
    }
  }
  // The next input's view is the only one of its name.
  if (NoteDelete(db, id, UPDATE_NOREVISION) != NOERROR) std::abort();
  return 0;
}
