// qvdb import-eml: RFC 822 messages (.eml files) stored as notes the way
// inbound mail is stored: a header item per header field and a MIME part
// item "Body" per part (platform/mime_message.h). Every file is read before
// the database is touched, and all notes are written in one transaction:
// a file that cannot be read or stored changes nothing.
#include <cstdio>
#include <string>
#include <vector>

#include "command.h"
#include "dbtool.h"
#include "platform/mime_message.h"
#include "platform/nsf.h"
#include "platform/status.h"

namespace qvdb {
namespace {

constexpr char kUsage[] = "usage: qvdb import-eml DB FILE.eml...";

// One message as a new memo; its note id goes out.
qv::STATUS StoreMessage(qv::DBHANDLE db, const std::string& message, qv::NOTEID* id) {
  qv::NOTEHANDLE note = qv::NULLHANDLE;
  qv::STATUS s = qv::NoteCreate(db, &note);
  if (s != qv::NOERROR) return s;
  s = qv::ItemSetText(note, "Form", "Memo", qv::MAXWORD_LEN);
  if (s == qv::NOERROR) s = qv::ItemSetText(note, "$NoteHasNativeMIME", "1", qv::MAXWORD_LEN);
  if (s == qv::NOERROR) s = qv::StoreMimeMessage(note, "Body", message.data(), message.size());
  if (s == qv::NOERROR) s = qv::NSFNoteUpdate(note, qv::UPDATE_FORCE);  // an import replaces
  qv::NoteGetInfo(note, qv::_NOTE_ID, id);
  qv::NoteClose(note);
  return s;
}

int ImportEml(int argc, char** argv) {
  if (argc < 3) return Fail("import-eml", kUsage);
  for (int i = 1; i < argc; ++i)
    if (!CheckName("import-eml", i == 1 ? "database" : "file", argv[i])) return 1;
  std::vector<std::string> messages;
  for (int i = 2; i < argc; ++i) {
    std::string text;
    if (!ReadWholeFile(argv[i], &text)) return Fail("import-eml", "cannot read " + Quoted(argv[i]));
    messages.push_back(std::move(text));
  }
  qv::DBHANDLE db = qv::NULLHANDLE;
  if (!OpenDatabase("import-eml", argv[1], &db)) return 1;
  qv::STATUS s = qv::DbTransactionBegin(db);
  std::vector<qv::NOTEID> ids;
  size_t at = 0;
  for (; s == qv::NOERROR && at < messages.size(); ++at) {
    qv::NOTEID id = 0;
    s = StoreMessage(db, messages[at], &id);
    if (s == qv::NOERROR) ids.push_back(id);
  }
  if (s == qv::NOERROR) s = qv::DbTransactionCommit(db);
  else qv::DbTransactionRollback(db);
  qv::DbClose(db);
  if (s != qv::NOERROR)
    return DbFail("import-eml", argv[1],
                  "nothing imported (" + Quoted(argv[1 + at]) + " could not be stored)", s);
  for (size_t i = 0; i < ids.size(); ++i)
    std::printf("%s: note 0x%X\n", Printable(argv[2 + i]).c_str(), static_cast<unsigned>(ids[i]));
  std::printf("imported %s into %s\n", Counted(ids.size(), "message", "messages").c_str(),
              Printable(argv[1]).c_str());
  return 0;
}

}  // namespace
QVDB_COMMAND("import-eml", "DB FILE.eml...",
             "store RFC 822 messages as notes the way inbound mail is stored",
             "  DB          the database\n"
             "  FILE.eml    messages: a header item per header field, a MIME part item\n"
             "              \"Body\" per part (a body too large for an item in a $FILE);\n"
             "              all files or none\n"
             "\n"
             "Example:\n"
             "  qvdb import-eml mail.box message.eml\n",
             ImportEml, true);
}  // namespace qvdb
