// qvdb export-json: the notes of a database in the JSON form that
// "qvdb import" reads (typed items where the type allows, raw otherwise;
// attachments as raw $FILE values with their bytes under "data").
#include <nlohmann/json.hpp>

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
};

qv::STATUS One(qv::NOTEID id, qv::WORD, qv::BOOL deleted, void* c) {
  auto* ctx = static_cast<Ctx*>(c);
  qv::NOTEHANDLE note = qv::NULLHANDLE;
  if (deleted || qv::NoteOpen(ctx->db, id, 0, &note) != qv::NOERROR) return qv::NOERROR;
  qv::ORIGINATORID oid;
  qv::WORD cls = 0;
  qv::NoteGetInfo(note, qv::_NOTE_OID, &oid);
  qv::NoteGetInfo(note, qv::_NOTE_CLASS, &cls);
  json jn = {{"class", cls}, {"unid", UnidText(qv::UNID{oid.File, oid.Note})}, {"items", json::array()}};
  qv::BLOCKID item, value;
  qv::WORD type = 0;
  qv::DWORD len = 0;
  qv::STATUS s = qv::NSFItemInfo(note, nullptr, 0, &item, &type, &value, &len);
  while (s == qv::NOERROR) {
    char name[256];
    qv::WORD flags = 0;
    qv::ItemDescribe(note, item, &flags, name, sizeof name);
    auto* v = static_cast<const BYTE*>(qv::MemLock(value));
    json ji = {{"name", FromLmbcs(name)}, {"flags", flags}};
    if (type == qv::TYPE_TEXT) {
      ji["text"] = FromLmbcs(std::string(reinterpret_cast<const char*>(v + 2), len - 2));
    } else if (type == qv::TYPE_NUMBER && len == 10) {
      double d;
      std::memcpy(&d, v + 2, 8);
      ji["number"] = d;
    } else {
      ji["raw"] = {{"type", type}, {"base64", Base64Encode(v + 2, len - 2)}};
      if (type == qv::TYPE_OBJECT && len >= 2 + 36) {
        qv::DWORD object = v[4] | v[5] << 8 | v[6] << 16 | static_cast<qv::DWORD>(v[7]) << 24;
        qv::DHANDLE buf = qv::NULLHANDLE;
        qv::DWORD size = 0;
        if (qv::DbGetObjectSize(ctx->db, object, 0, &size) == qv::NOERROR &&
            qv::NSFDbReadObject(ctx->db, object, 0, qv::MAXDWORD_LEN, &buf) == qv::NOERROR) {
          ji["data"] = Base64Encode(static_cast<const BYTE*>(qv::MemLock(buf)), size);
          qv::MemUnlock(buf);
          qv::MemFree(buf);
        }
      }
    }
    qv::MemUnlock(value);
    jn["items"].push_back(ji);
    s = qv::NSFItemInfoNext(note, item, nullptr, 0, &item, &type, &value, &len);
  }
  qv::NoteClose(note);
  ctx->notes.push_back(jn);
  return qv::NOERROR;
}

int ExportJson(int argc, char** argv) {
  if (argc != 2) return Fail("export-json", "usage: qvdb export-json DB");
  Ctx ctx;
  if (!OpenDatabase("export-json", argv[1], &ctx.db)) return 1;
  char info[qv::NSF_INFO_SIZE] = {};
  char title[qv::NSF_INFO_SIZE] = {};
  qv::DbGetInfo(ctx.db, info);
  qv::DbInfoGetField(info, qv::INFOPARSE_TITLE, title, sizeof title);
  qv::DBREPLICAINFO rep;
  qv::DbGetReplicaInfo(ctx.db, &rep);
  char rid[20];
  std::snprintf(rid, sizeof rid, "%08X%08X", rep.ID.Innards[1], rep.ID.Innards[0]);
  qv::STATUS s = qv::DbEnumNotes(ctx.db, One, &ctx);
  qv::DbClose(ctx.db);
  if (s != qv::NOERROR) return Fail("export-json", "cannot read the notes", s);
  json doc = {{"database", {{"title", FromLmbcs(title)}, {"replica_id", rid}}}, {"notes", ctx.notes}};
  std::printf("%s\n", doc.dump(2, ' ', false, json::error_handler_t::replace).c_str());
  return 0;
}

}  // namespace
QVDB_COMMAND("export-json", "DB", "print the notes of a database as JSON", ExportJson, true);
}  // namespace qvdb
