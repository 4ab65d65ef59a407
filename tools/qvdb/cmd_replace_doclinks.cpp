// qvdb replace-doclinks DB NOTE... [--dry-run]: a host of the doclink
// replacer (server/doclink_replace.h): each note's Notes links rewritten as
// the server task's NOTES.INI settings say, and the note saved.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "command.h"
#include "dbtool.h"
#include "platform/env.h"
#include "server/doclink_replace.h"
#include "server/jobcontext.h"
#include "server/settings.h"
#include "server/taskpool.h"

namespace qvdb {

namespace {

constexpr char kUsage[] = "usage: qvdb replace-doclinks DB NOTEID|UNID... [--dry-run]";

std::string Links(qv::DWORD n) { return std::to_string(n) + (n == 1 ? " link" : " links"); }

int ReplaceDocLinks(int argc, char** argv) {
  const char* cmd = "replace-doclinks";
  bool dry_run = false;
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--dry-run") == 0)
      dry_run = true;
    else
      args.emplace_back(argv[i]);
  }
  // --dry-run was taken out of args wherever it stood, so what is left must be the database and at
  // least one note.
  if (args.size() < 2) return Fail(cmd, kUsage);
  // Starts at 1 because OpenDatabase checks the database name itself. Refusing here, before the
  // database is opened, means a typo such as --dryrun stops the command while no note has been
  // saved yet.
  for (size_t i = 1; i < args.size(); ++i)
    if (args[i][0] == '-') return Fail(cmd, "unexpected option " + Quoted(args[i]) + "; " + kUsage);
  const std::string& db_name = args[0];

  qv::DBHANDLE db = qv::NULLHANDLE;
  if (!OpenDatabase(cmd, db_name, &db)) return 1;
  // The settings as they stand when the command starts, for every note.
  qv::EnvHoldSettings();
  // Read once, after the hold, and shared through ctx by the notes of the run. ctx keeps only the
  // address, so config must outlive it.
  qv::QVServerConfig config{};
  qv::ReadServerSettings(&config);
  qv::QVJobContext ctx{};
  ctx.config = &config;

  int rc = 0;
  int changed = 0, unchanged = 0, failed = 0;
  for (size_t k = 1; k < args.size(); ++k) {
    qv::NOTEHANDLE note = qv::NULLHANDLE;
    qv::NOTEID id = 0;
    // OpenNoteRef has already reported the reason, so such a note gets no line on standard output.
    // It still counts as failed, and the run goes on with the next one.
    if (!OpenNoteRef(cmd, db, db_name, args[k], 0, &note, &id)) {
      rc = 1;
      ++failed;
      continue;
    }
    qv::STATUS s = qv::ReplaceDocLinksInNote(&ctx, note);
    std::string line;
    if (s != qv::NOERROR) {
      line = "failed, left as it was: " + StatusText(s);
    } else if (ctx.body_changed == 0) {
      line = "no link replaced, left as it was";
    } else {
      line = Links(ctx.links_replaced) + " replaced";
      if (ctx.links_excluded > 0) line += " (" + std::to_string(ctx.links_excluded) + " excluded)";
      // The links have been rewritten in the open note by now; a dry run differs only in skipping
      // the update.
      if (dry_run) {
        line += ", not saved (--dry-run)";
      } else if ((s = qv::NSFNoteUpdate(note, 0)) != qv::NOERROR) {
        line = Links(ctx.links_replaced) + " replaced, but the note could not be saved: " + StatusText(s);
      } else {
        line += ", saved";
      }
    }
    qv::NoteClose(note);
    // s holds the status of the rewrite or of the save, so a note rewritten but not saved counts
    // as failed. In a dry run a rewritten note counts as changed. One note saved, one without a
    // replaced link and one not found give "3 notes: 1 changed, 1 left as it was, 1 failed" and
    // exit code 1.
    if (s != qv::NOERROR) {
      rc = 1;
      ++failed;
    } else if (ctx.body_changed != 0) {
      ++changed;
    } else {
      ++unchanged;
    }
    std::printf("0x%-8X %s\n", id, line.c_str());
  }
  qv::VexilQVDeallocate(&ctx);
  qv::EnvReleaseSettings();
  qv::DbClose(db);
  const int notes = changed + unchanged + failed;
  std::printf("%d %s: %d changed, %d left as %s, %d failed%s\n", notes, notes == 1 ? "note" : "notes", changed,
              unchanged, unchanged == 1 ? "it was" : "they were", failed,
              dry_run ? "; nothing saved (--dry-run)" : "");
  return rc;
}

}  // namespace
QVDB_COMMAND("replace-doclinks", "DB NOTEID|UNID... [--dry-run]",
             "rewrite the Notes links of notes as web or notes:// links, NDL files or link texts, as "
             "NOTES.INI's QRVADocLink... settings say, and save them",
             "  DB            the database\n"
             "  NOTEID|UNID   each note, as qvdb list shows it (0x10A) or its universal id\n"
             "  --dry-run     rewrite each note in memory only: nothing is saved\n"
             "\n"
             "The links are rewritten as the server task's NOTES.INI says: QRVADocLinkType\n"
             "(0x01 Notes link text, 0x02 NDL file, 0x04 URL as text, 0x08 URL hotspot,\n"
             "0x20 web URL hotspot), the server and replica lists, the URL templates\n"
             "QRVAMapDBTo... and QRVADocLinkPreserve. A line per note gives the links\n"
             "replaced and the status.\n"
             "\n"
             "Example:\n"
             "  qvdb replace-doclinks mail.nsf 0x10A 0x10E --dry-run\n",
             ReplaceDocLinks, true);
}  // namespace qvdb
