// qvdb import: notes with typed items from a JSON file (see the fixtures
// under tests/fixtures for the form). The whole file is read and checked
// before the database is touched, so bad input changes nothing.
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "base64.h"
#include "command.h"
#include "dbtool.h"
#include "import_design.h"
#include "import_view.h"
#include "platform/cdtext.h"
#include "platform/timedate.h"

namespace qvdb {
namespace {

using nlohmann::json;
using qv::BYTE;
using qv::WORD;

struct PlannedItem {
  std::string name;
  WORD type = 0;
  WORD flags = 0;
  std::vector<BYTE> value;
  std::string attach_path;  // for attachments: the file, read at import
  WORD compression = qv::COMPRESS_NONE;  // for attachments: how the bytes are stored
};

struct PlannedNote {
  WORD note_class = qv::NOTE_CLASS_DOCUMENT;
  bool has_unid = false;
  qv::UNID unid;
  std::string response_to;  // universal id text of the parent
  bool deleted = false;     // saved, then deleted: leaves a deletion stub
  std::vector<PlannedItem> items;
  std::vector<qv::UNID> members;  // a folder's documents
};

struct Plan {
  std::string title;
  bool has_title = false;
  std::vector<PlannedNote> notes;
};

// A check failed: the message says where.
struct Bad {
  std::string message;
};

std::string Where(size_t note, size_t item = SIZE_MAX) {
  std::string w = "notes[" + std::to_string(note) + "]";
  if (item != SIZE_MAX) w += ".items[" + std::to_string(item) + "]";
  return w;
}

WORD ClassOf(const json& j, const std::string& where) {
  if (j.is_number_unsigned()) return static_cast<WORD>(j.get<unsigned>());
  if (!j.is_string()) throw Bad{where + ".class: a name or a number"};
  std::string c = j.get<std::string>();
  if (c == "document" || c == "profile") return qv::NOTE_CLASS_DOCUMENT;
  if (c == "form" || c == "subform" || c == "page") return qv::NOTE_CLASS_FORM;
  if (c == "view" || c == "folder") return qv::NOTE_CLASS_VIEW;
  if (c == "field") return qv::NOTE_CLASS_FIELD;
  if (c == "agent" || c == "filter") return qv::NOTE_CLASS_FILTER;
  if (c == "icon") return qv::NOTE_CLASS_ICON;
  if (c == "help") return qv::NOTE_CLASS_HELP;
  if (c == "acl") return qv::NOTE_CLASS_ACL;
  if (c == "info") return qv::NOTE_CLASS_INFO;
  throw Bad{where + ".class: unknown class '" + c + "'"};
}

std::string Lmbcs(const json& j, const std::string& where) {
  if (!j.is_string()) throw Bad{where + ": a text is expected"};
  std::string t = ToLmbcs(j.get<std::string>());
  if (t.size() > 65000) throw Bad{where + ": text too long"};
  return t;
}

qv::TIMEDATE Time(const json& j, const std::string& where) {
  qv::TIMEDATE td;
  if (!j.is_string() || !ParseTime(j.get<std::string>(), &td))
    throw Bad{where + ": a date-time like 2024-03-01T10:14:58+01:00 is expected"};
  return td;
}

std::vector<BYTE> MimeValue(const json& m, const std::string& where) {
  if (!m.is_object()) throw Bad{where + ".mime: an object is expected"};
  std::string headers = m.contains("headers") ? Lmbcs(m["headers"], where + ".mime.headers") : "";
  std::string boundary = m.contains("boundary") ? Lmbcs(m["boundary"], where + ".mime.boundary") : "";
  std::string body = m.contains("body") ? Lmbcs(m["body"], where + ".mime.body") : "";
  unsigned part = m.value("part", 2u);
  size_t count = headers.size() + boundary.size() + body.size();
  if (count > 0xFFFF - 20) throw Bad{where + ".mime: part too large"};
  std::vector<BYTE> v(20, 0);
  auto put16 = [&](size_t at, size_t x) {
    v[at] = static_cast<BYTE>(x);
    v[at + 1] = static_cast<BYTE>(x >> 8);
  };
  put16(0, 2);  // version
  v[2] = static_cast<BYTE>((boundary.empty() ? 0 : 1) | (headers.empty() ? 0 : 2));
  v[6] = static_cast<BYTE>(part);
  put16(8, count);
  put16(10, boundary.size());
  put16(12, headers.size());
  v.insert(v.end(), boundary.begin(), boundary.end());
  v.insert(v.end(), headers.begin(), headers.end());
  v.insert(v.end(), body.begin(), body.end());
  return v;
}

PlannedItem Item(const json& j, const std::filesystem::path& base, const std::string& where) {
  if (!j.is_object() || !j.contains("name") || !j["name"].is_string())
    throw Bad{where + ": an item needs a \"name\""};
  PlannedItem it;
  it.name = ToLmbcs(j["name"].get<std::string>());
  if (it.name.empty() || it.name.size() > 255) throw Bad{where + ": bad item name"};
  it.flags = qv::ITEM_SUMMARY;
  if (j.contains("text")) {
    it.type = qv::TYPE_TEXT;
    std::string t = Lmbcs(j["text"], where + ".text");
    it.value.assign(t.begin(), t.end());
  } else if (j.contains("textlist")) {
    if (!j["textlist"].is_array()) throw Bad{where + ".textlist: an array is expected"};
    std::vector<std::string> entries;
    for (const json& e : j["textlist"]) entries.push_back(Lmbcs(e, where + ".textlist"));
    it.type = qv::TYPE_TEXT_LIST;
    it.value = TextListValue(entries);
  } else if (j.contains("number")) {
    if (!j["number"].is_number()) throw Bad{where + ".number: a number is expected"};
    it.type = qv::TYPE_NUMBER;
    double d = j["number"].get<double>();
    it.value.resize(8);
    std::memcpy(it.value.data(), &d, 8);
  } else if (j.contains("numbers")) {
    if (!j["numbers"].is_array()) throw Bad{where + ".numbers: an array is expected"};
    std::vector<double> n;
    for (const json& e : j["numbers"]) {
      if (!e.is_number()) throw Bad{where + ".numbers: numbers are expected"};
      n.push_back(e.get<double>());
    }
    it.type = qv::TYPE_NUMBER_RANGE;
    it.value = NumberListValue(n);
  } else if (j.contains("time")) {
    it.type = qv::TYPE_TIME;
    qv::TIMEDATE td = Time(j["time"], where + ".time");
    it.value = TimeListValue({td});
    it.value.erase(it.value.begin(), it.value.begin() + 4);
  } else if (j.contains("times")) {
    if (!j["times"].is_array()) throw Bad{where + ".times: an array is expected"};
    std::vector<qv::TIMEDATE> t;
    for (const json& e : j["times"]) t.push_back(Time(e, where + ".times"));
    it.type = qv::TYPE_TIME_RANGE;
    it.value = TimeListValue(t);
  } else if (j.contains("raw")) {
    const json& r = j["raw"];
    if (!r.is_object() || !r.contains("type") || !r["type"].is_number_unsigned() ||
        !r.contains("base64") || !r["base64"].is_string())
      throw Bad{where + ".raw: {\"type\": number, \"base64\": text} is expected"};
    std::string bytes;
    if (!Base64Decode(r["base64"].get<std::string>(), &bytes)) throw Bad{where + ".raw: bad base64"};
    it.type = static_cast<WORD>(r["type"].get<unsigned>());
    it.value.assign(bytes.begin(), bytes.end());
    it.flags = it.type == qv::TYPE_COMPOSITE ? 0 : qv::ITEM_SUMMARY;
  } else if (j.contains("cdtext")) {
    if (!j["cdtext"].is_string()) throw Bad{where + ".cdtext: a file name is expected"};
    std::string file = (base / j["cdtext"].get<std::string>()).string();
    std::string text;
    if (!ReadWholeFile(file, &text)) throw Bad{where + ".cdtext: cannot read " + file};
    std::string err;
    if (qv::CdTextToRecords(text, &it.value, &err) != qv::NOERROR) throw Bad{file + ": " + err};
    it.type = qv::TYPE_COMPOSITE;
    it.flags = 0;
  } else if (j.contains("mime")) {
    it.type = qv::TYPE_MIME_PART;
    it.value = MimeValue(j["mime"], where);
    it.flags = 0;
  } else if (j.contains("attach")) {
    if (!j["attach"].is_string()) throw Bad{where + ".attach: a file name is expected"};
    it.attach_path = (base / j["attach"].get<std::string>()).string();
    std::error_code ec;
    if (!std::filesystem::is_regular_file(it.attach_path, ec))
      throw Bad{where + ".attach: no file " + it.attach_path};
    it.type = qv::TYPE_OBJECT;
    if (j.contains("compression")) {
      // 0: the bytes as they are; 2: deflated (kept as they are when that
      // does not make them smaller).
      const json& c = j["compression"];
      if (!c.is_number_unsigned() ||
          (c.get<unsigned>() != qv::COMPRESS_NONE && c.get<unsigned>() != qv::COMPRESS_LZ1))
        throw Bad{where + ".compression: 0 (none) or 2 (deflate) is expected"};
      it.compression = static_cast<WORD>(c.get<unsigned>());
    }
  } else {
    throw Bad{where + ": no value (text, textlist, number, numbers, time, times, raw, cdtext, mime, attach)"};
  }
  if (j.contains("flags")) {
    if (!j["flags"].is_number_unsigned()) throw Bad{where + ".flags: a number is expected"};
    it.flags = static_cast<WORD>(j["flags"].get<unsigned>());
  }
  if (it.value.size() > 0xFFFF - 2) throw Bad{where + ": value too large for one item"};
  return it;
}

Plan Read(const json& doc, const std::filesystem::path& base) {
  Plan plan;
  if (!doc.is_object()) throw Bad{"the top level must be an object"};
  if (doc.contains("database")) {
    const json& d = doc["database"];
    if (!d.is_object()) throw Bad{"database: an object is expected"};
    if (d.contains("title")) {
      plan.title = Lmbcs(d["title"], "database.title");
      plan.has_title = true;
    }
    if (d.contains("replica_id")) {
      qv::TIMEDATE rid;
      if (!d["replica_id"].is_string() || !ParseReplicaId(d["replica_id"].get<std::string>(), &rid))
        throw Bad{"database.replica_id: 16 hexadecimal digits are expected"};
    }
  }
  if (!doc.contains("notes")) return plan;
  if (!doc["notes"].is_array()) throw Bad{"notes: an array is expected"};
  size_t n = 0;
  for (const json& jn : doc["notes"]) {
    std::string where = Where(n);
    if (!jn.is_object()) throw Bad{where + ": an object is expected"};
    PlannedNote note;
    if (jn.contains("class")) note.note_class = ClassOf(jn["class"], where);
    if (jn.contains("unid")) {
      if (!jn["unid"].is_string() || !ParseUnid(jn["unid"].get<std::string>(), &note.unid))
        throw Bad{where + ".unid: 32 hexadecimal digits are expected"};
      note.has_unid = true;
    }
    if (jn.contains("responseTo")) {
      qv::UNID parent;
      if (!jn["responseTo"].is_string() || !ParseUnid(jn["responseTo"].get<std::string>(), &parent))
        throw Bad{where + ".responseTo: the parent's 32-digit universal id is expected"};
      note.response_to = jn["responseTo"].get<std::string>();
    }
    if (jn.contains("deleted")) {
      if (!jn["deleted"].is_boolean()) throw Bad{where + ".deleted: true or false"};
      note.deleted = jn["deleted"].get<bool>();
    }
    if (jn.contains("items")) {
      if (!jn["items"].is_array()) throw Bad{where + ".items: an array is expected"};
      size_t i = 0;
      for (const json& ji : jn["items"]) note.items.push_back(Item(ji, base, Where(n, i++)));
    }
    std::vector<DesignItem> design;  // "title", "designFlags", "profile"
    std::string design_error;
    if (!DesignImportItems(jn, &design, &design_error)) throw Bad{where + design_error};
    for (DesignItem& d : design) {
      PlannedItem it;
      it.name = d.name;
      it.type = qv::TYPE_TEXT;
      it.flags = qv::ITEM_SUMMARY;
      it.value.assign(d.text.begin(), d.text.end());
      note.items.push_back(std::move(it));
    }
    std::vector<ViewItem> view;  // "view", "members"
    if (!ViewImportItems(jn, &view, &note.members, &design_error)) throw Bad{where + design_error};
    for (ViewItem& v : view) note.items.push_back({v.name, v.type, qv::ITEM_SUMMARY, std::move(v.value), {}});
    plan.notes.push_back(std::move(note));
    ++n;
  }
  // Folder members are documents of this file.
  for (size_t i = 0; i < plan.notes.size(); ++i) {
    for (const qv::UNID& m : plan.notes[i].members) {
      auto is_member = [&](const PlannedNote& d) {
        return d.has_unid && d.note_class == qv::NOTE_CLASS_DOCUMENT && !d.deleted &&
               std::memcmp(&d.unid, &m, sizeof m) == 0;
      };
      if (std::none_of(plan.notes.begin(), plan.notes.end(), is_member))
        throw Bad{Where(i) + ".members: " + UnidText(m) + " is not a document of this file"};
    }
  }
  return plan;
}

qv::STATUS Write(qv::DBHANDLE db, const PlannedNote& pn, qv::NOTEID* saved) {
  qv::NOTEHANDLE note = qv::NULLHANDLE;
  qv::STATUS s = qv::NoteCreate(db, &note);
  if (s != qv::NOERROR) return s;
  qv::NoteSetInfo(note, qv::_NOTE_CLASS, &pn.note_class);
  if (pn.has_unid) {
    qv::ORIGINATORID oid;
    qv::NoteGetInfo(note, qv::_NOTE_OID, &oid);
    oid.File = pn.unid.File;
    oid.Note = pn.unid.Note;
    qv::NoteSetInfo(note, qv::_NOTE_OID, &oid);
  }
  if (!pn.response_to.empty()) {
    qv::UNID parent;
    ParseUnid(pn.response_to, &parent);
    BYTE ref[18] = {1, 0};
    for (int k = 0; k < 4; ++k) {
      const qv::DWORD w = k < 2 ? parent.File.Innards[k] : parent.Note.Innards[k - 2];
      for (int b = 0; b < 4; ++b) ref[2 + 4 * k + b] = static_cast<BYTE>(w >> (8 * b));
    }
    s = qv::ItemAppend(note, qv::ITEM_SUMMARY, "$REF", 4, qv::TYPE_NOTEREF_LIST, ref, sizeof ref);
  }
  for (const PlannedItem& it : pn.items) {
    if (s != qv::NOERROR) break;
    if (!it.attach_path.empty()) {
      std::string file = std::filesystem::path(it.attach_path).filename().string();
      s = qv::AttachFileCompressed(note, it.name.c_str(), 0, it.attach_path.c_str(),
                                   ToLmbcs(file).c_str(), 0, it.compression);
    } else {
      s = qv::ItemAppend(note, it.flags, it.name.c_str(), static_cast<WORD>(it.name.size()), it.type,
                         it.value.data(), static_cast<qv::DWORD>(it.value.size()));
    }
  }
  if (s == qv::NOERROR) s = qv::NSFNoteUpdate(note, 0);
  qv::NOTEID id = 0;
  qv::NoteGetInfo(note, qv::_NOTE_ID, &id);
  qv::NoteClose(note);
  *saved = id;
  if (s == qv::NOERROR && pn.deleted) s = qv::NoteDelete(db, id, 0);
  return s;
}

int Import(int argc, char** argv) {
  if (argc != 3) return Fail("import", "usage: qvdb import DB FILE.json");
  std::string text;
  if (!ReadWholeFile(argv[2], &text)) return Fail("import", std::string("cannot read ") + argv[2]);
  Plan plan;
  try {
    json doc = json::parse(text);
    plan = Read(doc, std::filesystem::path(argv[2]).parent_path());
  } catch (const json::exception& e) {
    return Fail("import", std::string(argv[2]) + ": not valid JSON: " + e.what());
  } catch (const Bad& b) {
    return Fail("import", std::string(argv[2]) + ": " + b.message);
  }
  qv::DBHANDLE db = qv::NULLHANDLE;
  if (!OpenDatabase("import", argv[1], &db)) return 1;
  qv::STATUS s = qv::NOERROR;
  if (plan.has_title) s = qv::DbSetTitle(db, plan.title.c_str());
  size_t done = 0;
  std::vector<qv::NOTEID> ids;
  for (const PlannedNote& pn : plan.notes) {
    if (s != qv::NOERROR) break;
    qv::NOTEID id = 0;
    s = Write(db, pn, &id);
    ids.push_back(id);
    if (s == qv::NOERROR) ++done;
  }
  for (size_t i = 0; i < plan.notes.size() && s == qv::NOERROR; ++i)
    s = ViewImportMembers(db, ids[i], plan.notes[i].members);
  qv::DbClose(db);
  if (s != qv::NOERROR)
    return Fail("import", "stopped after " + std::to_string(done) + " notes", s);
  std::printf("imported %zu notes into %s\n", done, argv[1]);
  return 0;
}

}  // namespace
QVDB_COMMAND("import", "DB FILE.json", "add notes with typed items from a JSON file", Import, true);
}  // namespace qvdb
