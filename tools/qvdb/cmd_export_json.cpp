// qvdb export-json: everything the notes of a database hold, in the JSON
// form that "qvdb import" reads back, so that export -> import -> export
// gives the same text:
//   "database": title, categories, class, design_class (when set) and the
//               replica id (for information; "qvdb create --replica-id"
//               gives a new database the same one)
//   "notes":    class, universal id, note flags (when set), sequence number,
//               sequence time and modified time, then either "deleted": true
//               (a deletion stub) or the items in stored order: name, flags
//               and a "text", "textlist", "number", "time" or "times" where
//               that reads back to the same bytes, else "raw" {type, base64}; an attachment's "raw"
//               holds object id 0 and its bytes go under "data" (import
//               gives them a new object).
// Any note, item or object the database cannot give ends the export with a
// message and a non-zero exit: nothing is left out in silence.
#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "command.h"
#include "base64.h"
#include "dbtool.h"
#include "platform/memory.h"

namespace qvdb {
namespace {

using nlohmann::json;
using qv::BYTE;

struct Ctx {
  qv::DBHANDLE db;
  json notes = json::array();
  std::string where;  // the note or item that failed
};

// The object bytes of an attachment value (type word included).
qv::STATUS AttachmentData(Ctx* ctx, const BYTE* v, json* ji) {
  const qv::DWORD object = v[4] | v[5] << 8 | v[6] << 16 | static_cast<qv::DWORD>(v[7]) << 24;
  if (object == 0) return qv::NOERROR;
  qv::DWORD size = 0;
  qv::WORD obj_class = 0, privileges = 0;
  qv::STATUS s = qv::DbGetObjectSize(ctx->db, object, 0, &size, &obj_class, &privileges);
  qv::DHANDLE buf = qv::NULLHANDLE;
  if (s == qv::NOERROR) s = qv::NSFDbReadObject(ctx->db, object, 0, qv::MAXDWORD_LEN, &buf);
  if (s != qv::NOERROR) return s;
  (*ji)["data"] = Base64Encode(static_cast<const BYTE*>(qv::MemLock(buf)), size);
  qv::MemUnlock(buf);
  qv::MemFree(buf);
  if (obj_class != qv::NOTE_CLASS_OBJECT_FILE) (*ji)["object_class"] = obj_class;
  if (privileges != 0) (*ji)["object_privileges"] = privileges;
  return qv::NOERROR;
}

// The entries of a text list value (after its type word) in UTF-8, when the
// value is a whole list whose entries read back to the same bytes.
bool TextListEntries(const std::string& bytes, json* entries) {
  if (bytes.size() < 2) return false;
  const auto* b = reinterpret_cast<const BYTE*>(bytes.data());
  const size_t count = b[0] | b[1] << 8;
  size_t at = 2 + 2 * count;
  if (bytes.size() < at) return false;
  std::vector<std::string> lmbcs;
  *entries = json::array();
  for (size_t i = 0; i < count; ++i) {
    const size_t length = b[2 + 2 * i] | b[3 + 2 * i] << 8;
    if (bytes.size() - at < length) return false;
    lmbcs.push_back(bytes.substr(at, length));
    entries->push_back(FromLmbcs(lmbcs.back()));
    at += length;
  }
  std::vector<std::string> back;
  for (const json& e : *entries) back.push_back(ToLmbcs(e.get<std::string>()));
  const std::vector<BYTE> value = TextListValue(back);
  return at == bytes.size() && back == lmbcs &&
         std::string(value.begin(), value.end()) == bytes;
}

// The times of a time or time-list value without ranges, as TimeJson writes
// them (which reads back to the same words).
bool Times(qv::WORD type, const std::string& bytes, json* times) {
  auto time_at = [&](size_t at) {
    qv::TIMEDATE td;
    std::memcpy(&td, bytes.data() + at, sizeof td);
    return TimeJson(td);
  };
  if (type == qv::TYPE_TIME) {
    if (bytes.size() != 8) return false;
    *times = time_at(0);
    return true;
  }
  if (bytes.size() < 4) return false;
  const auto* b = reinterpret_cast<const BYTE*>(bytes.data());
  const size_t list = b[0] | b[1] << 8;
  if ((b[2] | b[3]) != 0 || bytes.size() != 4 + 8 * list) return false;
  *times = json::array();
  for (size_t i = 0; i < list; ++i) times->push_back(time_at(4 + 8 * i));
  return true;
}

qv::STATUS ItemJson(Ctx* ctx, qv::WORD type, const BYTE* v, qv::DWORD len, json* ji) {
  const std::string bytes(reinterpret_cast<const char*>(v + 2), len - 2);
  if (type == qv::TYPE_TEXT) {
    const std::string utf8 = FromLmbcs(bytes);
    if (ToLmbcs(utf8) == bytes) {
      (*ji)["text"] = utf8;
      return qv::NOERROR;
    }
  }
  json value;
  if (type == qv::TYPE_TEXT_LIST && TextListEntries(bytes, &value)) {
    (*ji)["textlist"] = value;
    return qv::NOERROR;
  }
  if ((type == qv::TYPE_TIME || type == qv::TYPE_TIME_RANGE) && Times(type, bytes, &value)) {
    (*ji)[type == qv::TYPE_TIME ? "time" : "times"] = value;
    return qv::NOERROR;
  }
  if (type == qv::TYPE_NUMBER && len == 10) {
    double d;
    std::memcpy(&d, v + 2, 8);
    if (std::isfinite(d) && !(d == 0 && std::signbit(d))) {
      (*ji)["number"] = d;
      return qv::NOERROR;
    }
  }
  if (type == qv::TYPE_OBJECT && len >= 2 + 36) {
    std::string copy = bytes;
    std::memset(copy.data() + 2, 0, 4);  // the object id: a new one at import
    (*ji)["raw"] = {{"type", type}, {"base64", Base64Encode(reinterpret_cast<const BYTE*>(copy.data()), copy.size())}};
    return AttachmentData(ctx, v, ji);
  }
  (*ji)["raw"] = {{"type", type}, {"base64", Base64Encode(v + 2, len - 2)}};
  return qv::NOERROR;
}

qv::STATUS One(qv::NOTEID id, qv::WORD, qv::BOOL deleted, void* c) {
  auto* ctx = static_cast<Ctx*>(c);
  char where[32];
  std::snprintf(where, sizeof where, "note 0x%X", id);
  ctx->where = where;
  qv::ORIGINATORID oid;
  qv::TIMEDATE modified;
  qv::WORD cls = 0;
  qv::STATUS s = qv::NoteGetInfoById(ctx->db, id, &oid, &modified, &cls);
  if (s != qv::NOERROR) return s;
  json jn = {{"class", cls & ~qv::NOTE_CLASS_NOTIFYDELETION},
             {"unid", UnidText(qv::UNID{oid.File, oid.Note})}};
  if (deleted) {
    jn["deleted"] = true;
    jn["sequence"] = oid.Sequence;
    jn["sequence_time"] = TimeJson(oid.SequenceTime);
    jn["modified"] = TimeJson(modified);
    ctx->notes.push_back(jn);
    return qv::NOERROR;
  }
  qv::NOTEHANDLE note = qv::NULLHANDLE;
  s = qv::NoteOpen(ctx->db, id, 0, &note);
  if (s != qv::NOERROR) return s;
  qv::WORD note_flags = 0;
  qv::NoteGetInfo(note, qv::_NOTE_FLAGS, &note_flags);
  if (note_flags != 0) jn["note_flags"] = note_flags;
  jn["sequence"] = oid.Sequence;
  jn["sequence_time"] = TimeJson(oid.SequenceTime);
  jn["modified"] = TimeJson(modified);
  jn["items"] = json::array();
  qv::BLOCKID item, value;
  qv::WORD type = 0;
  qv::DWORD len = 0;
  s = qv::NSFItemInfo(note, nullptr, 0, &item, &type, &value, &len);
  while (s == qv::NOERROR) {
    char name[256];
    qv::WORD flags = 0;
    qv::ItemDescribe(note, item, &flags, name, sizeof name);
    auto* v = static_cast<const BYTE*>(qv::MemLock(value));
    json ji = {{"name", FromLmbcs(name)}, {"flags", flags}};
    s = v == nullptr || len < 2 ? qv::ERR_QV_CORRUPT : ItemJson(ctx, type, v, len, &ji);
    qv::MemUnlock(value);
    if (s != qv::NOERROR) {
      ctx->where += ", item '" + Printable(FromLmbcs(name)) + "'";
      break;
    }
    jn["items"].push_back(ji);
    s = qv::NSFItemInfoNext(note, item, nullptr, 0, &item, &type, &value, &len);
  }
  qv::NoteClose(note);
  if (qv::ERR(s) != qv::ERR_ITEM_NOT_FOUND) return s == qv::NOERROR ? qv::ERR_QV_CORRUPT : s;
  ctx->notes.push_back(jn);
  return qv::NOERROR;
}

int ExportJson(int argc, char** argv) {
  if (argc != 2) return Fail("export-json", "usage: qvdb export-json DB");
  Ctx ctx;
  if (!OpenDatabase("export-json", argv[1], &ctx.db)) return 1;
  char info[qv::NSF_INFO_SIZE] = {};
  qv::DBREPLICAINFO rep;
  qv::STATUS s = qv::DbGetInfo(ctx.db, info);
  if (s == qv::NOERROR) s = qv::DbGetReplicaInfo(ctx.db, &rep);
  if (s == qv::NOERROR) s = qv::DbEnumNotes(ctx.db, One, &ctx);
  qv::DbClose(ctx.db);
  if (s != qv::NOERROR)
    return DbFail("export-json", argv[1], ctx.where.empty() ? "cannot read the database" : "cannot read " + ctx.where, s);
  char rid[20];
  std::snprintf(rid, sizeof rid, "%08X%08X", rep.ID.Innards[1], rep.ID.Innards[0]);
  json database = json::object();
  static const char* const kFields[] = {"title", "categories", "class", "design_class"};
  for (qv::WORD f = 0; f < 4; ++f) {
    char field[qv::NSF_INFO_SIZE] = {};
    qv::DbInfoGetField(info, f, field, sizeof field);
    if (f == qv::INFOPARSE_TITLE || field[0] != '\0') database[kFields[f]] = FromLmbcs(field);
  }
  database["replica_id"] = rid;
  json doc = {{"database", database}, {"notes", ctx.notes}};
  std::printf("%s\n", doc.dump(2, ' ', false, json::error_handler_t::replace).c_str());
  return std::fflush(stdout) == 0 ? 0 : Fail("export-json", "cannot write the output");
}

}  // namespace
QVDB_COMMAND("export-json", "DB",
             "print everything the notes of a database hold as JSON (the form import reads)",
             "  DB   the database; every note (deletion stubs too) with every item:\n"
             "       \"text\", \"textlist\", \"number\", \"time\" and \"times\" where\n"
             "       that reads back to the same bytes, else \"raw\" (type and base64);\n"
             "       attachments with their file bytes\n"
             "\n"
             "qvdb import reads the output back into a database.\n"
             "\n"
             "Example:\n"
             "  qvdb export-json mail.box > mail.json\n",
             ExportJson, true);
}  // namespace qvdb
