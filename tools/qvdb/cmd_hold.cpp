// qvdb hold DB NOTE...|--all: holds mail for the server task as its mail
// hook holds it, so that the next pass of its Message Processor converts
// it; and the walk that qvdb release shares.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "command.h"
#include "dbtool.h"
#include "held_command.h"
#include "server/held_mail.h"
#include "server/jobcontext.h"
#include "server/settings.h"

namespace qvdb {

namespace {

constexpr qv::WORD kSubjectSize = 81;

// The documents of the database, in note-id order.
qv::STATUS AddDocument(qv::NOTEID id, qv::WORD note_class, qv::BOOL deleted, void* context) {
  // Deletion stubs and notes without the document bit are passed over. Only ids are gathered here;
  // the notes are opened and saved once the enumeration has finished.
  if (!deleted && (note_class & qv::NOTE_CLASS_DOCUMENT) != 0)
    static_cast<std::vector<qv::NOTEID>*>(context)->push_back(id);
  return qv::NOERROR;
}

// Held by the task: the saved routing state and the task's failure reason.
bool IsHeld(qv::NOTEHANDLE note) {
  // Starts zeroed, so a note without the item compares as an empty reason. Both signs are
  // required: a saved routing state with some other failure reason is not a hold by the task.
  char reason[256] = {};
  qv::ItemGetText(note, "FailureReason", reason, sizeof reason);
  return qv::NSFItemInfo(note, "QRVARoutingState", 0, nullptr, nullptr, nullptr, nullptr) ==
             qv::NOERROR &&
         std::strcmp(reason, qv::kQVHeldText) == 0;
}

// What was done to one open note; an empty text when it changed.
const char* HoldOrRelease(bool hold, qv::QVJobContext* ctx, qv::NOTEHANDLE note) {
  // Taken before anything is changed, so that holding a held memo or releasing one that is not
  // held leaves the note alone and gives a reason instead.
  const bool was_held = IsHeld(note);
  if (hold) {
    if (was_held) return "already held";
    qv::HoldMailForProcessing(ctx, note, 0);
    // Whether the hold took effect is found by testing the note again, not from the call itself.
    return IsHeld(note) ? "" : "left: its Body is MIME already (QRVAJournalingOverride=1 holds it too)";
  }
  if (!was_held) return "left: not held for the task";
  return qv::ReleaseHeldMail(ctx, note) != 0 ? "" : "left: its journaling is done ($QRVAJournalStatus)";
}

}  // namespace

int HeldMailCommand(bool hold, int argc, char** argv) {
  const char* cmd = hold ? "hold" : "release";
  const std::string usage = std::string("usage: qvdb ") + cmd + " DB NOTEID|UNID...|--all [-v]";
  // -v anywhere: a line for each memo of --all too.
  bool verbose = false;
  // A copy of the pointers, so that -v can be taken out and the position checks below see the same
  // layout with or without it. argv later points into this vector, which must therefore live as
  // long as argv is used.
  std::vector<char*> args(argv, argv + argc);
  for (auto it = args.begin() + 1; it != args.end();) {
    if (std::strcmp(*it, "-v") == 0) {
      verbose = true;
      // erase returns the element after the removed one, so the iterator must not be advanced as
      // well.
      it = args.erase(it);
    } else {
      ++it;
    }
  }
  argc = static_cast<int>(args.size());
  argv = args.data();
  if (argc < 3) return Fail(cmd, usage);
  const std::string db_name = argv[1];
  // Accepted only as the sole argument after DB. In "DB --all 0x10A" argc is 4, all stays false,
  // and the loop below refuses --all as an unexpected option.
  const bool all = argc == 3 && std::strcmp(argv[2], "--all") == 0;
  for (int i = 2; i < argc && !all; ++i)
    if (argv[i][0] == '-') return Fail(cmd, "unexpected option " + Quoted(argv[i]) + "; " + usage);
  // Memos named one by one get a line each; --all gives the counts alone
  // unless -v asks for the lines.
  const bool lines = !all || verbose;

  qv::DBHANDLE db = qv::NULLHANDLE;
  if (!OpenDatabase(cmd, db_name, &db)) return 1;
  qv::QVServerConfig config{};
  qv::ReadServerSettings(&config);
  qv::QVJobContext ctx{};
  // ctx keeps a pointer to the local config, so both must outlive the loop that passes ctx on.
  ctx.config = &config;

  std::vector<qv::NOTEID> ids;
  int rc = 0;
  if (all) {
    qv::STATUS s = qv::DbEnumNotes(db, AddDocument, &ids);
    if (s != qv::NOERROR) {
      qv::DbClose(db);
      return DbFail(cmd, db_name, "cannot read the notes", s);
    }
  }
  int changed = 0;
  int left = 0;
  // With --all, k indexes the collected ids; otherwise it counts from the third argument, so k = 0
  // is argv[2].
  const int named = all ? static_cast<int>(ids.size()) : argc - 2;
  for (int k = 0; k < named; ++k) {
    qv::NOTEHANDLE note = qv::NULLHANDLE;
    qv::NOTEID id = 0;
    if (all) {
      id = ids[k];
      qv::STATUS s = qv::NoteOpenEx(db, id, qv::OPEN_RAW_MIME, &note);
      if (s != qv::NOERROR) {
        char what[48];
        std::snprintf(what, sizeof what, "cannot open note 0x%X", id);
        // A note that cannot be opened or saved sets rc and the loop goes on to the next. Nothing
        // sets rc back to 0, so one failure among many still shows in the exit status.
        rc = DbFail(cmd, db_name, what, s);
        continue;
      }
    } else if (!OpenNoteRef(cmd, db, db_name, argv[k + 2], qv::OPEN_RAW_MIME, &note, &id)) {
      rc = 1;
      continue;
    }
    const char* outcome = HoldOrRelease(hold, &ctx, note);
    // An empty outcome means the open note was changed in memory, and only then is it written
    // back. A memo left as it was is not saved.
    qv::STATUS s = *outcome == '\0' ? qv::NSFNoteUpdate(note, qv::UPDATE_FORCE) : qv::NOERROR;
    char subject[kSubjectSize] = {};
    // Subject and universal id are read while the note is still open, for use in whichever line is
    // printed after NoteClose.
    qv::ItemGetText(note, "Subject", subject, sizeof subject);
    qv::ORIGINATORID oid{};
    qv::NoteGetInfo(note, qv::_NOTE_OID, &oid);
    qv::NoteClose(note);
    const std::string line = UnidText(qv::UNID{oid.File, oid.Note}) + " '" + Printable(FromLmbcs(subject)) + "'";
    if (s != qv::NOERROR) {
      char what[48];
      std::snprintf(what, sizeof what, "cannot save note 0x%X", id);
      // A failed save counts neither as changed nor as left. Of five memos with three held, one
      // already held and one not saved, the summary says 3 held and 1 left.
      rc = DbFail(cmd, db_name, what, s);
    } else if (*outcome == '\0') {
      if (lines) std::printf("0x%-8X %s %s\n", id, hold ? "held" : "released", line.c_str());
      ++changed;
    } else {
      if (lines) std::printf("0x%-8X %s %s\n", id, outcome, line.c_str());
      ++left;
    }
  }
  qv::DbClose(db);
  std::printf("%s %s, %d left as %s\n", Counted(changed, "memo", "memos").c_str(),
              hold ? "held" : "released", left, left == 1 ? "it was" : "they were");
  return rc;
}

namespace {

// Fits the shared walk to the handler form that QVDB_COMMAND registers; the flag alone selects
// hold over release.
int Hold(int argc, char** argv) { return HeldMailCommand(true, argc, argv); }

}  // namespace
QVDB_COMMAND("hold", "DB NOTEID|UNID...|--all [-v]",
             "hold mail for nQVDelvane64 as its mail hook holds it (rich-text mail; MIME mail "
             "with QRVAJournalingOverride=1)",
             "  DB           the mail box\n"
             "  NOTEID|UNID  the memos, as qvdb list shows them (0x10A) or by universal\n"
             "               id; a line for each\n"
             "  --all        every document of the database; only the counts are\n"
             "               printed\n"
             "  -v           with --all, a line for each memo as well\n"
             "\n"
             "The next pass of nQVDelvane64's Message Processor converts the held mail.\n"
             "\n"
             "Example:\n"
             "  qvdb hold mail.box --all\n",
             Hold, true);
}  // namespace qvdb
