// qvdb dump: every item of each note named, with its type, flags and value; rich
// text in the readable record form, MIME parts with their headers,
// attachments with their bytes (base64). --raw prints the stored bytes.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "command.h"
#include "base64.h"
#include "dbtool.h"
#include "platform/cdtext.h"
#include "platform/memory.h"

namespace qvdb {
namespace {

using qv::BYTE;

std::string Hex(const BYTE* p, size_t n) {
  std::string s;
  char b[4];
  for (size_t i = 0; i < n; ++i) {
    std::snprintf(b, sizeof b, "%02x", p[i]);
    s += b;
  }
  return s;
}

unsigned W(const BYTE* p) { return p[0] | p[1] << 8; }
unsigned D(const BYTE* p) { return W(p) | W(p + 2) << 16; }

// Prints text indented, one output line per line of text; each line is made
// printable on its own, so the line ends stay line ends.
void Indent(const std::string& text) {
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    std::printf("    %s\n",
                Printable(text.substr(start, end == std::string::npos ? std::string::npos : end - start)).c_str());
    if (end == std::string::npos) break;
    start = end + 1;
  }
}

// Prints one value; a status when the database could not give what the
// value refers to (an attachment's object).
qv::STATUS Value(qv::DBHANDLE db, qv::WORD type, const BYTE* v, qv::DWORD len, bool raw) {
  const BYTE* p = v + 2;
  qv::DWORD n = len - 2;
  if (raw) {
    std::printf("    %s\n", Hex(p, n).c_str());
    return qv::NOERROR;
  }
  switch (type) {
    case qv::TYPE_COMPOSITE: {
      std::string text;
      qv::STATUS s = qv::CdRecordsToText(p, n, &text);
      Indent(text);
      if (s != qv::NOERROR) std::printf("    (records end early: %s)\n", StatusText(s).c_str());
      return qv::NOERROR;
    }
    case qv::TYPE_MIME_PART: {
      if (n < 20) break;
      unsigned blen = W(p + 10), hlen = W(p + 12);
      std::printf("    version=%u flags=0x%X part=%u bytes=%u boundary=%u headers=%u\n", W(p), D(p + 2),
                  p[6], W(p + 8), blen, hlen);
      if (20 + blen + hlen > n) break;
      std::string boundary(reinterpret_cast<const char*>(p + 20), blen);
      std::string headers(reinterpret_cast<const char*>(p + 20 + blen), hlen);
      std::string body(reinterpret_cast<const char*>(p + 20 + blen + hlen), n - 20 - blen - hlen);
      if (!boundary.empty()) std::printf("    boundary: %s\n", Printable(FromLmbcs(boundary)).c_str());
      std::printf("    headers:\n");
      Indent(FromLmbcs(headers));
      std::printf("    body:\n");
      Indent(FromLmbcs(body));
      return qv::NOERROR;
    }
    case qv::TYPE_OBJECT: {
      if (n < 36) break;
      unsigned object = D(p + 2), name_len = W(p + 6), size = D(p + 16);
      std::string name(reinterpret_cast<const char*>(p + 36), std::min<size_t>(name_len, n - 36));
      std::printf("    file=%s size=%u object=%u compression=%u flags=0x%X\n",
                  Printable(FromLmbcs(name)).c_str(), size, object, W(p + 10), W(p + 14));
      qv::DHANDLE buf = qv::NULLHANDLE;
      qv::DWORD stored = 0;
      qv::STATUS s = qv::DbGetObjectSize(db, object, 0, &stored);
      if (s == qv::NOERROR) s = qv::NSFDbReadObject(db, object, 0, qv::MAXDWORD_LEN, &buf);
      if (s != qv::NOERROR) {
        std::printf("    (object %u cannot be read: %s)\n", object, StatusText(s).c_str());
        return s;
      }
      auto* bytes = static_cast<const BYTE*>(qv::MemLock(buf));
      std::printf("    data: %s\n", Base64Encode(bytes, stored).c_str());
      qv::MemUnlock(buf);
      qv::MemFree(buf);
      return qv::NOERROR;
    }
    default:
      break;
  }
  std::printf("    %s\n", Hex(p, n).c_str());
  return qv::NOERROR;
}

// A time or time-list value (after its type word) as text: each time in UTC
// with its "Z", entries joined by ";" and a range as "start - end". Empty
// when the value is shorter than it says.
std::string TimesText(qv::WORD type, const BYTE* v, size_t n) {
  auto time_at = [&](size_t at) {
    qv::TIMEDATE td;
    std::memcpy(&td, v + at, sizeof td);
    return TimeIso(td);
  };
  if (type == qv::TYPE_TIME) return n >= 8 ? time_at(0) : "";
  if (n < 4) return "";
  const size_t list = v[0] | v[1] << 8, ranges = v[2] | v[3] << 8;
  if (n < 4 + 8 * list + 16 * ranges) return "";
  std::string out;
  // Appended piece by piece: "text" + std::string here makes g++ 12 report
  // a false overlapping copy.
  for (size_t i = 0; i < list; ++i) {
    if (!out.empty()) out += ';';
    out += time_at(4 + 8 * i);
  }
  for (size_t i = 0; i < ranges; ++i) {
    const size_t at = 4 + 8 * list + 16 * i;
    if (!out.empty()) out += ';';
    out += time_at(at);
    out += " - ";
    out += time_at(at + 8);
  }
  return out;
}

// Prints one note of the open database: its header line, then each item.
// False when the note cannot be opened or an item's value cannot be read
// (said on standard error).
bool DumpNote(qv::DBHANDLE db, const std::string& db_name, const std::string& ref, bool raw) {
  qv::NOTEID id = 0;
  qv::NOTEHANDLE note = qv::NULLHANDLE;
  if (!OpenNoteRef("dump", db, db_name, ref, 0, &note, &id)) return false;
  qv::ORIGINATORID oid;
  qv::WORD cls = 0;
  qv::TIMEDATE modified;
  qv::NoteGetInfo(note, qv::_NOTE_OID, &oid);
  qv::NoteGetInfo(note, qv::_NOTE_CLASS, &cls);
  qv::NoteGetInfo(note, qv::_NOTE_MODIFIED, &modified);
  qv::UNID unid{oid.File, oid.Note};
  std::printf("note 0x%X unid %s class 0x%04X sequence %u modified %s\n", id, UnidText(unid).c_str(), cls,
              oid.Sequence, TimeIso(modified).c_str());
  qv::BLOCKID item, value;
  qv::WORD type = 0;
  qv::DWORD len = 0;
  qv::STATUS failed = qv::NOERROR;
  std::string failed_item;
  qv::STATUS s = qv::NSFItemInfo(note, nullptr, 0, &item, &type, &value, &len);
  while (s == qv::NOERROR) {
    char name[256];
    qv::WORD flags = 0;
    qv::ItemDescribe(note, item, &flags, name, sizeof name);
    auto* v = static_cast<const BYTE*>(qv::MemLock(value));
    std::printf("item %s type 0x%04X flags 0x%04X length %u\n", Printable(FromLmbcs(name)).c_str(), type, flags,
                len - 2);
    bool simple = type == qv::TYPE_TEXT || type == qv::TYPE_TEXT_LIST || type == qv::TYPE_NUMBER ||
                  type == qv::TYPE_NUMBER_RANGE || type == qv::TYPE_TIME || type == qv::TYPE_TIME_RANGE;
    const bool times = type == qv::TYPE_TIME || type == qv::TYPE_TIME_RANGE;
    if (times && !raw && v != nullptr && len >= 2) {
      std::printf("    %s\n", TimesText(type, v + 2, len - 2).c_str());
    } else if (simple && !raw) {
      std::vector<char> text(70000);
      qv::WORD n = qv::ItemValueToText(type, value, len, text.data(), 65535, ';');
      std::printf("    %s\n", Printable(FromLmbcs(std::string(text.data(), n))).c_str());
    } else if (v != nullptr) {
      qv::STATUS vs = Value(db, type, v, len, raw);
      if (vs != qv::NOERROR && failed == qv::NOERROR) {
        failed = vs;
        failed_item = FromLmbcs(name);
      }
    }
    qv::MemUnlock(value);
    s = qv::NSFItemInfoNext(note, item, nullptr, 0, &item, &type, &value, &len);
  }
  qv::NoteClose(note);
  if (failed != qv::NOERROR) {
    DbFail("dump", db_name, "item '" + Printable(failed_item) + "' of note " + Printable(ref), failed);
    return false;
  }
  return true;
}

// Every note named, in the order given, from one opening of the database
// (a caller reading many notes pays one program start); the exit status
// fails when any of them could not be printed whole.
int Dump(int argc, char** argv) {
  bool raw = false;
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--raw") == 0)
      raw = true;
    else
      args.push_back(argv[i]);
  }
  if (args.size() < 2) return Fail("dump", "usage: qvdb dump DB NOTEID|UNID... [--raw]");
  qv::DBHANDLE db = qv::NULLHANDLE;
  if (!OpenDatabase("dump", args[0], &db)) return 1;
  bool whole = true;
  for (size_t i = 1; i < args.size(); ++i)
    if (!DumpNote(db, args[0], args[i], raw)) whole = false;
  qv::DbClose(db);
  return whole ? 0 : 1;
}

}  // namespace
QVDB_COMMAND("dump", "DB NOTEID|UNID... [--raw]", "print the items of notes",
             "  DB         the database\n"
             "  NOTEID     a note id as qvdb list shows it (0x10A), NT0000010A or decimal\n"
             "  UNID       a universal id (32 hexadecimal digits); several notes may be\n"
             "             named, each is printed in turn\n"
             "  --raw      every value as stored bytes in hexadecimal, instead of text,\n"
             "             numbers and times read (times are printed in UTC, ending in\n"
             "             \"Z\") and rich text decoded record by record\n"
             "\n"
             "Example:\n"
             "  qvdb dump mail.box 0x104\n",
             Dump, true);
}  // namespace qvdb
