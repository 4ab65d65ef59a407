// qvdb list: one line per note (id, universal id, class, sequence, Form, Subject).
#include <cstdio>
#include <string>

#include "command.h"
#include "dbtool.h"

namespace qvdb {
namespace {

// Prints a table of the notes, one line from each callback. List opens the database, prints the
// heading and hands Line to DbEnumNotes with a ListState as its context. Line returns the first
// failure and leaves the note's id in the state, from which List words its message after closing
// the database.
struct ListState {
  qv::DBHANDLE db = qv::NULLHANDLE;
  qv::NOTEID failed_note = 0;  // the note whose reading failed
};

qv::STATUS Line(qv::NOTEID id, qv::WORD, qv::BOOL deleted, void* context) {
  auto* state = static_cast<ListState*>(context);
  qv::ORIGINATORID oid;
  qv::WORD cls = 0;
  qv::STATUS s = qv::NoteGetInfoById(state->db, id, &oid, nullptr, &cls);
  std::string form;
  // Stays in place for a deleted note, which is not opened and so shows an empty Form.
  std::string subject = "(deletion stub)";
  if (s == qv::NOERROR && !deleted) {
    subject.clear();
    qv::NOTEHANDLE note = qv::NULLHANDLE;
    s = qv::NoteOpen(state->db, id, 0, &note);
    if (s == qv::NOERROR) {
      char buf[256];
      qv::ItemToText(note, "Form", buf, sizeof buf, ';');
      form = FromLmbcs(buf);
      qv::ItemToText(note, "Subject", buf, sizeof buf, ';');
      subject = FromLmbcs(buf);
      qv::NoteClose(note);
    }
  }
  if (s != qv::NOERROR) {
    state->failed_note = id;
    return s;
  }
  qv::UNID unid{oid.File, oid.Note};
  // The widths match the heading: "0x" and eight digits fill its ten columns, "0x" and four its
  // six.
  std::printf("0x%-8X %s 0x%04X %-4u %-12s %s\n", id, UnidText(unid).c_str(), cls, oid.Sequence,
              Printable(form).c_str(), Printable(subject).c_str());
  return qv::NOERROR;
}

int List(int argc, char** argv) {
  if (argc != 2) return Fail("list", "usage: qvdb list DB");
  ListState state;
  if (!OpenDatabase("list", argv[1], &state.db)) return 1;
  std::printf("%-10s %-32s %-6s %-4s %-12s %s\n", "NOTEID", "UNID", "CLASS", "SEQ", "FORM", "SUBJECT");
  qv::STATUS s = qv::DbEnumNotes(state.db, Line, &state);
  qv::DbClose(state.db);
  if (s == qv::NOERROR) return 0;
  char what[64];
  std::snprintf(what, sizeof what, "cannot read note 0x%X", state.failed_note);
  // Zero means that Line recorded no note, so the message speaks of the notes as a whole.
  return DbFail("list", argv[1], state.failed_note != 0 ? what : "cannot read the notes", s);
}

}  // namespace
QVDB_COMMAND("list", "DB", "list the notes of a database",
             "  DB   the database; one line per note: note id, universal id, class,\n"
             "       sequence number, Form and Subject\n"
             "\n"
             "Example:\n"
             "  qvdb list mail.box\n",
             List, true);
}  // namespace qvdb
