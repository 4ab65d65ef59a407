// qvdb list: one line per note (id, universal id, class, sequence, Form, Subject).
#include <cstdio>
#include <string>

#include "command.h"
#include "dbtool.h"

namespace qvdb {
namespace {

qv::STATUS Line(qv::NOTEID id, qv::WORD, qv::BOOL deleted, void* context) {
  qv::DBHANDLE db = *static_cast<qv::DBHANDLE*>(context);
  qv::ORIGINATORID oid;
  qv::WORD cls = 0;
  if (qv::NoteGetInfoById(db, id, &oid, nullptr, &cls) != qv::NOERROR) return qv::NOERROR;
  qv::UNID unid{oid.File, oid.Note};
  std::string form;
  std::string subject = "(deletion stub)";
  if (!deleted) {
    subject.clear();
    qv::NOTEHANDLE note = qv::NULLHANDLE;
    if (qv::NoteOpen(db, id, 0, &note) == qv::NOERROR) {
      char buf[256];
      qv::ItemToText(note, "Form", buf, sizeof buf, ';');
      form = FromLmbcs(buf);
      qv::ItemToText(note, "Subject", buf, sizeof buf, ';');
      subject = FromLmbcs(buf);
      qv::NoteClose(note);
    }
  }
  std::printf("0x%-8X %s 0x%04X %-4u %-12s %s\n", id, UnidText(unid).c_str(), cls, oid.Sequence,
              form.c_str(), subject.c_str());
  return qv::NOERROR;
}

int List(int argc, char** argv) {
  if (argc != 2) return Fail("list", "usage: qvdb list DB");
  qv::DBHANDLE db = qv::NULLHANDLE;
  if (!OpenDatabase("list", argv[1], &db)) return 1;
  std::printf("%-10s %-32s %-6s %-4s %-12s %s\n", "NOTEID", "UNID", "CLASS", "SEQ", "FORM", "SUBJECT");
  qv::STATUS s = qv::DbEnumNotes(db, Line, &db);
  qv::DbClose(db);
  return s == qv::NOERROR ? 0 : Fail("list", "cannot read the notes", s);
}

}  // namespace
QVDB_COMMAND("list", "DB", "list the notes of a database", List, true);
}  // namespace qvdb
