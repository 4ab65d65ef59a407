// qvdb import: notes with typed items from a JSON file (see the fixtures
// under tests/fixtures for the form, and cmd_export_json.cpp for the whole
// of it). The whole file is read and checked before the database is
// touched, and every note is written in one transaction: bad input or a
// failed write changes nothing. A note whose universal id the database
// holds already is replaced; the file's database fields (title and the
// others) apply only where the database has none.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "command.h"
#include "dbtool.h"
#include "import_json.h"
#include "import_view.h"
#include "platform/memory.h"

namespace qvdb {
namespace {

// Writes one note; *replaced tells whether the database held its universal
// id already, *saved gets its note id.
qv::STATUS Write(qv::DBHANDLE db, const PlannedNote& pn, bool* replaced, qv::NOTEID* saved) {
  *replaced = false;
  qv::NOTEHANDLE note = qv::NULLHANDLE;
  qv::STATUS s = qv::NoteCreate(db, &note);
  if (s != qv::NOERROR) return s;
  if (pn.has_unid) {
    s = qv::NoteGetInfoByUnid(db, &pn.unid, nullptr, nullptr, nullptr, nullptr);
    if (s == qv::NOERROR) *replaced = true;
    if (qv::ERR(s) == qv::ERR_QV_NOT_FOUND) s = qv::NOERROR;
  }
  // An import replaces what the box holds under the universal id, whatever
  // was saved there meanwhile.
  const WORD update = qv::UPDATE_FORCE | (pn.keeps_revision ? qv::UPDATE_NOREVISION : 0);
  if (s == qv::NOERROR) s = FillPlannedNote(db, note, pn);
  if (s == qv::NOERROR) s = qv::NSFNoteUpdate(note, update);
  qv::NOTEID id = 0;
  qv::NoteGetInfo(note, qv::_NOTE_ID, &id);
  qv::NoteClose(note);
  *saved = id;
  if (s == qv::NOERROR && pn.deleted) s = qv::NoteDelete(db, id, update);
  return s;
}

// The file's database fields go where the database has none.
qv::STATUS ApplyInfo(qv::DBHANDLE db, const Plan& plan) {
  char info[qv::NSF_INFO_SIZE] = {};
  qv::STATUS s = qv::DbGetInfo(db, info);
  if (s != qv::NOERROR) return s;
  std::string fields[4];
  bool changed = false;
  for (qv::WORD f = 0; f < 4; ++f) {
    char field[qv::NSF_INFO_SIZE] = {};
    qv::DbInfoGetField(info, f, field, sizeof field);
    fields[f] = field;
    if (fields[f].empty() && plan.has_info[f] && !plan.info[f].empty()) {
      fields[f] = plan.info[f];
      changed = true;
    }
  }
  if (!changed) return qv::NOERROR;
  const std::string text = fields[0] + "\n" + fields[1] + "\n" + fields[2] + "\n" + fields[3];
  if (text.size() >= qv::NSF_INFO_SIZE) return qv::ERR_QV_TOO_LARGE;
  return qv::DbSetInfo(db, text.c_str());
}

int Import(int argc, char** argv) {
  if (argc != 3) return Fail("import", "usage: qvdb import DB FILE.json");
  if (!CheckName("import", "database", argv[1]) || !CheckName("import", "file", argv[2])) return 1;
  std::string text;
  if (!ReadWholeFile(argv[2], &text)) return Fail("import", CannotRead(argv[2]));
  Plan plan;
  std::string error;
  if (!PlanImport(text, std::filesystem::path(argv[2]).parent_path(), &plan, &error))
    return Fail("import", Printable(argv[2]) + ": " + Printable(error));
  qv::DBHANDLE db = qv::NULLHANDLE;
  if (!OpenDatabase("import", argv[1], &db)) return 1;
  qv::STATUS s = qv::DbTransactionBegin(db);
  if (s == qv::NOERROR) s = ApplyInfo(db, plan);
  size_t added = 0, replaced = 0, at = 0;
  std::vector<qv::NOTEID> ids;
  for (const PlannedNote& pn : plan.notes) {
    if (s != qv::NOERROR) break;
    bool was_there = false;
    qv::NOTEID id = 0;
    s = Write(db, pn, &was_there, &id);
    if (s != qv::NOERROR) break;
    ids.push_back(id);
    ++(was_there ? replaced : added);
    ++at;
  }
  // Folders get their documents once every note is saved.
  for (size_t i = 0; i < ids.size() && s == qv::NOERROR; ++i)
    s = ViewImportMembers(db, ids[i], plan.notes[i].members);
  if (s == qv::NOERROR) s = qv::DbTransactionCommit(db);
  else qv::DbTransactionRollback(db);
  qv::DbClose(db);
  if (s != qv::NOERROR)
    return DbFail("import", argv[1],
                  "nothing imported (notes[" + std::to_string(at) + "] of " + Printable(argv[2]) + " failed)", s);
  std::printf("imported %s into %s: %zu added, %zu replaced\n",
              Counted(added + replaced, "note", "notes").c_str(), Printable(argv[1]).c_str(),
              added, replaced);
  return 0;
}

}  // namespace
QVDB_COMMAND("import", "DB FILE.json", "add notes with typed items from a JSON file",
             "  DB          the database (qvdb create makes it)\n"
             "  FILE.json   {\"notes\": [...]} as qvdb export-json writes it: each note's\n"
             "              items as \"text\", \"textlist\", \"number\", \"numbers\",\n"
             "              \"time\", \"times\", \"raw\", \"cdtext\" (rich text in the\n"
             "              record form, a file beside the JSON), \"mime\" or \"attach\";\n"
             "              {\"class\": 8, ...} notes are views and folders (README.md)\n"
             "\n"
             "Everything is written in one transaction or nothing; a note whose\n"
             "universal id the database holds is replaced.\n"
             "\n"
             "Example:\n"
             "  qvdb import mail.box tests/fixtures/mailbox/mail.box.json\n",
             Import, true);
}  // namespace qvdb
