// The chunk method that puts a note rendered through its form at each
// target: the form's "$Body" copied in (action 2808), then the render-note
// pass (action 88, sub-action 2829) turning every field in the targets into
// the note's value. The form is the one named, else the note's own, else
// the database's default form.
#include <cstdio>
#include <cstring>

#include "LSXLsiSession.h"
#include "VexilRTChunk.h"
#include "chunk/actions.h"
#include "chunk/edit_frame.h"
#include "core/globals.h"
#include "platform/nsf.h"
#include "platform/status.h"

namespace qv {
namespace {

// The first number of action 37 for a rendered note (the engine does not
// read it).
constexpr DWORD kBaseForRenderedNote = 2;
// A form name read from the note or from the default form: 131 characters.
constexpr WORD kFormNameSize = 132;
// The fourth number of a body copy that keeps the fields as they are.
constexpr DWORD kRawFieldCopy = 1;

// The default form of the database: its title up to the first "|" (the
// alias part dropped); empty when the database has none or it cannot be
// opened.
void DefaultFormTitle(DBHANDLE db, char* name) {
  name[0] = '\0';
  NOTEID id = 0;
  if (db == NULLHANDLE || DbGetSpecialNoteId(db, SPECIAL_ID_NOTE | NOTE_CLASS_FORM, &id) != NOERROR)
    return;
  NOTEHANDLE form = NULLHANDLE;
  if (NoteOpen(db, id, 0, &form) != NOERROR) return;
  ItemGetText(form, "$TITLE", name, kFormNameSize);
  if (char* bar = std::strchr(name, '|')) *bar = '\0';
  NoteClose(form);
}

}  // namespace

WORD VexilRTChunk::AppendRenderedNote(DWORD note_handle, const char* form_name,
                                      const char* unused) {
  (void)unused;
  SessionGlobals* g = session->globals;
  g->resultCount = 0;
  g->listedMessageCount = 0;
  const auto note = static_cast<NOTEHANDLE>(note_handle);
  DBHANDLE db = NULLHANDLE;
  if (note != NULLHANDLE) NoteGetInfo(note, _NOTE_DB, &db);
  g->copySourceDatabase = db;

  char name[kFormNameSize] = {};
  if (form_name != nullptr && form_name[0] != '\0') {
    std::snprintf(name, sizeof name, "%s", form_name);
  } else if (note != NULLHANDLE) {
    ItemGetText(note, "Form", name, kFormNameSize);
    if (name[0] == '\0') DefaultFormTitle(db, name);
  }

  RunEditFrame(this, kActionParagraphIdBase, kBaseForRenderedNote, 0, 0, 0, nullptr, nullptr);
  const WORD base = g->paragraphIdBase;
  // The form's fields keep their names (a raw copy): the pass below finds
  // each one's value by it, where a copy made the note's own would rename a
  // field the note already holds an item of (Name -> Name1) and show it empty.
  const STATUS copied =
      RunEditFrame(this, kActionCopyForm, base, 0, 0, kRawFieldCopy, name, nullptr, nullptr, this);

  g->copySourceNote = note_handle;
  std::snprintf(g->copySourceItemName, sizeof g->copySourceItemName, "%s", name);
  const STATUS rendered = RunEditFrame(this, kActionRenderNote, kSubActionRenderNote, note_handle,
                                       0, 0, name, nullptr);
  // A form body that could not be copied is not reported as success by a
  // field pass that then found nothing to do.
  if (rendered == NOERROR && copied != NOERROR) status = copied;
  return NOERROR;
}

}  // namespace qv
