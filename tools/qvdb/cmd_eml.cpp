// qvdb eml: a note that holds MIME part items ("Body"), written as one
// RFC 822 message: its stored header items and headers built from its mail
// items, then its parts in item order, attachment bodies put back whole.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "command.h"
#include "dbtool.h"
#include "platform/env.h"
#include "platform/mime_message.h"
#include "platform/nsf.h"
#include "platform/os.h"
#include "platform/status.h"

namespace qvdb {
namespace {

constexpr qv::WORD kDomainLimit = 256;

// The type of the note's first item of that name; 0 when it has none.
qv::WORD GetItemType(qv::NOTEHANDLE note, const char* name) {
  qv::WORD type = 0;
  if (qv::NSFItemInfo(note, name, 0, nullptr, &type, nullptr, nullptr) != qv::NOERROR) return 0;
  return type;
}

int Eml(int argc, char** argv) {
  std::vector<std::string> args;
  std::string out_path;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--out") == 0) {
      if (i + 1 >= argc) return Fail("eml", "usage: qvdb eml DB NOTEID|UNID [--out FILE]");
      out_path = argv[++i];
    } else {
      args.push_back(argv[i]);
    }
  }
  if (args.size() != 2) return Fail("eml", "usage: qvdb eml DB NOTEID|UNID [--out FILE]");
  qv::DBHANDLE db = qv::NULLHANDLE;
  if (!OpenDatabase("eml", args[0], &db)) return 1;
  qv::NOTEID id = 0;
  qv::NOTEHANDLE note = qv::NULLHANDLE;
  qv::STATUS s = qv::NOERROR;
  if (!OpenNoteRef("eml", db, args[0], args[1], 0, &note, &id)) {
    qv::DbClose(db);
    return 1;
  }
  char domain[kDomainLimit] = {};
  qv::EnvGetText("QRVAInternetDomain", domain, sizeof domain);
  std::string message;
  s = qv::NoteMimeMessage(note, "Body", domain, &message);
  const qv::WORD body_type = GetItemType(note, "Body");
  qv::NoteClose(note);
  qv::DbClose(db);
  // A Body in rich text or text is mail not converted yet: the server task
  // makes its MIME parts.
  if (s == qv::ERR_QV_NOT_FOUND &&
      (body_type == qv::TYPE_COMPOSITE || body_type == qv::TYPE_TEXT || body_type == qv::TYPE_TEXT_LIST))
    return DbFail("eml", args[0],
                  "note " + Printable(args[1]) + " is not converted yet: its Body is " +
                      (body_type == qv::TYPE_COMPOSITE ? "rich text" : "text") +
                      ", not MIME parts. The server task nQVDelvane64 converts it: held mail at "
                      "its next pass (qvdb hold, then nQVDelvane64), any other with nQVDelvane64 "
                      "-scope:all -convert " + Printable(args[0]));
  if (s == qv::ERR_QV_NOT_FOUND)
    return DbFail("eml", args[0],
                  "note " + Printable(args[1]) + " holds no MIME parts (no Body item of type MIME part)");
  if (s != qv::NOERROR)
    return DbFail("eml", args[0], "cannot read the message of note " + Printable(args[1]), s);

  // --out: a new file of its own beside FILE, renamed over it when whole
  // (an earlier FILE is replaced, a link under its name never written
  // through, a message cut short never left under it).
  FILE* out = stdout;
  std::string work;
  if (!out_path.empty()) {
    work = out_path + ".XXXXXX";
    const int fd = qv::OSFileCreateUnique(work.data(), 0);
    out = fd >= 0 ? fdopen(fd, "wb") : nullptr;
    if (out == nullptr) {
      if (fd >= 0) {
        close(fd);
        std::remove(work.c_str());
      }
      return Fail("eml", "cannot write '" + Printable(out_path) + "'");
    }
  }
  const bool written = std::fwrite(message.data(), 1, message.size(), out) == message.size();
  const bool closed = out == stdout ? std::fflush(out) == 0 : std::fclose(out) == 0;
  const bool placed = work.empty() || (written && closed && std::rename(work.c_str(), out_path.c_str()) == 0);
  if (!placed) std::remove(work.c_str());
  if (!written || !closed || !placed) return Fail("eml", "cannot write the message");
  return 0;
}

}  // namespace
QVDB_COMMAND("eml", "DB NOTEID|UNID [--out FILE]",
             "write a note's MIME parts as one RFC 822 message",
             "  DB           the database\n"
             "  NOTEID|UNID  the note, as qvdb list shows it (0x10A) or its universal id;\n"
             "               it must hold MIME parts: a rich-text memo has them once\n"
             "               nQVDelvane64 has converted it\n"
             "  --out FILE   write the message into FILE instead of standard output\n"
             "\n"
             "The addresses of Notes names get the domain QRVAInternetDomain of\n"
             "NOTES.INI.\n"
             "\n"
             "Example:\n"
             "  qvdb eml mail.box 00000000000000010000000000000002 --out memo.eml\n",
             Eml, true);
}  // namespace qvdb
