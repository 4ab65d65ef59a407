// qvdb export-json: everything the notes of a database hold, in the JSON
// form that "qvdb import" reads back, so that export -> import -> export
// gives the same text:
//   "database": title, categories, class, design_class (when set) and the
//               replica id (for information; "qvdb create --replica-id"
//               gives a new database the same one)
//   "notes":    class, universal id, note flags (when set), sequence number,
//               sequence time and modified time, then either "deleted": true
//               (a deletion stub) or the items in stored order: name, flags
//               and a "text" or "number" where that reads back to the same
//               bytes, else "raw" {type, base64}; an attachment's "raw"
//               holds object id 0 and its bytes go under "data" (import
//               gives them a new object).
// Any note, item or object the database cannot give ends the export with a
// message and a non-zero exit: nothing is left out in silence.
#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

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

qv::STATUS ItemJson(Ctx* ctx, qv::WORD type, const BYTE* v, qv::DWORD len, json* ji) {
  const std::string bytes(reinterpret_cast<const char*>(v + 2), len - 2);
  if (type == qv::TYPE_TEXT) {
    const std::string utf8 = FromLmbcs(bytes);
    if (ToLmbcs(utf8) == bytes) {
      (*ji)["text"] = utf8;
      return qv::NOERROR;
    }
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
QVDB_COMMAND("export-json", "DB", "print everything the notes of a database hold as JSON (the form import reads)",
             ExportJson, true);
}  // namespace qvdb
