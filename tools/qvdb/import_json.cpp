/*
 * Turns the JSON text of an import into notes in two stages. PlanImport parses and checks the
 * text, including the files it names and the members of folders, and yields a Plan without
 * touching a database. FillPlannedNote then puts the class, flags, ids and items of one planned
 * note into an open note. A failed check throws Bad, which PlanImport turns into a message that
 * says where. The second stage relies on the checks of the first, so a PlannedNote should come
 * from PlanImport.
 */
#include "import_json.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "base64.h"
#include "dbtool.h"
#include "import_design.h"
#include "import_view.h"
#include "platform/cdtext.h"
#include "platform/memory.h"
#include "platform/timedate.h"

namespace qvdb {
namespace {

using nlohmann::json;

// A check failed: the message says where.
struct Bad {
  std::string message;
};

// SIZE_MAX stands for "no item": Where(2) is "notes[2]" and Where(2, 0) is "notes[2].items[0]".
// Both indexes count from 0.
std::string Where(size_t note, size_t item = SIZE_MAX) {
  std::string w = "notes[" + std::to_string(note) + "]";
  if (item != SIZE_MAX) w += ".items[" + std::to_string(item) + "]";
  return w;
}

// An unsigned number of at most max.
uint64_t Unsigned(const json& j, uint64_t max, const std::string& where) {
  // To the JSON library 3.0 is a floating-point number, so it is refused just as -1 is.
  if (!j.is_number_unsigned() && !(j.is_number_integer() && j.get<int64_t>() >= 0))
    throw Bad{where + ": a number from 0 to " + std::to_string(max) + " is expected"};
  const uint64_t v = j.get<uint64_t>();
  if (v > max) throw Bad{where + ": " + std::to_string(v) + " is out of range (0 to " + std::to_string(max) + ")"};
  return v;
}

WORD Word(const json& j, const std::string& where) { return static_cast<WORD>(Unsigned(j, 0xFFFF, where)); }

// A number is taken as it stands, which allows classes that have no name here. Names are compared
// with their case, and names that share a class, such as "form" and "subform", come out alike.
WORD ClassOf(const json& j, const std::string& where) {
  if (j.is_number()) return Word(j, where + ".class");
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
  // The limit counts LMBCS bytes after the conversion, not the characters of the JSON text.
  if (t.size() > 65000) throw Bad{where + ": text too long"};
  return t;
}

qv::TIMEDATE NowTime() {
  qv::TIMEDATE td;
  qv::TimeGetCurrent(&td);
  return td;
}

// Takes what ParseTimeJson reads, so the "#" form with 16 hexadecimal digits works as well as ISO
// text.
qv::TIMEDATE Time(const json& j, const std::string& where) {
  qv::TIMEDATE td;
  if (!j.is_string() || !ParseTimeJson(j.get<std::string>(), &td))
    throw Bad{where + ": a date-time like 2024-03-01T10:14:58+01:00 is expected"};
  return td;
}

std::vector<BYTE> MimeValue(const json& m, const std::string& where) {
  if (!m.is_object()) throw Bad{where + ".mime: an object is expected"};
  std::string headers = m.contains("headers") ? Lmbcs(m["headers"], where + ".mime.headers") : "";
  std::string boundary = m.contains("boundary") ? Lmbcs(m["boundary"], where + ".mime.boundary") : "";
  std::string body = m.contains("body") ? Lmbcs(m["body"], where + ".mime.body") : "";
  const BYTE part = m.contains("part") ? static_cast<BYTE>(Unsigned(m["part"], 0xFF, where + ".mime.part")) : 2;
  const size_t count = headers.size() + boundary.size() + body.size();
  // Keeps the count within the 16 bits it gets at offset 8, with room for the header. Item then
  // limits the whole value to 65533 bytes, so in effect the three pieces may hold 65513 bytes
  // together.
  if (count > 0xFFFF - 20) throw Bad{where + ".mime: part too large"};
  // The stored MIME part: a 20-byte header, then boundary, headers, body.
  std::vector<BYTE> v(20 + count, 0);
  // Writes the low byte first, whatever the byte order of the host.
  auto put16 = [&](size_t at, size_t x) {
    v[at] = static_cast<BYTE>(x);
    v[at + 1] = static_cast<BYTE>(x >> 8);
  };
  put16(0, 2);  // version
  // Bit 0 says that there is a boundary, bit 1 that there are headers; with both the byte is 3.
  v[2] = static_cast<BYTE>((boundary.empty() ? 0 : 1) | (headers.empty() ? 0 : 2));
  v[6] = part;
  put16(8, count);
  // With the two lengths a reader can split the data again. A boundary of 10 bytes, headers of 200
  // and a body of 500 give a count of 710; the body starts at 20 + 10 + 200 = 230 and the value is
  // 730 bytes long.
  put16(10, boundary.size());
  put16(12, headers.size());
  size_t at = 20;
  for (const std::string* piece : {&boundary, &headers, &body}) {
    if (!piece->empty()) std::memcpy(v.data() + at, piece->data(), piece->size());
    at += piece->size();
  }
  return v;
}

// The records of each record-text file an import names, by path: a file
// many notes share (a box of like memos) is read and converted once.
using CdTextRecords = std::map<std::string, std::vector<BYTE>>;

// Checks one item and builds its stored value. The first value key found in the order of the tests
// decides: an item with both "text" and "number" becomes a text and the number is ignored. File
// names are taken relative to base.
PlannedItem Item(const json& j, const std::filesystem::path& base, const std::string& where,
                 CdTextRecords* cdtext) {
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
    // The text limit applies to each entry here; the list as a whole is measured at the end of the
    // function.
    for (const json& e : j["textlist"]) entries.push_back(Lmbcs(e, where + ".textlist"));
    it.type = qv::TYPE_TEXT_LIST;
    it.value = TextListValue(entries);
  } else if (j.contains("number")) {
    if (!j["number"].is_number()) throw Bad{where + ".number: a number is expected"};
    it.type = qv::TYPE_NUMBER;
    double d = j["number"].get<double>();
    it.value.resize(8);
    // A single number is stored as the bare 8 bytes of the double, as the host holds them.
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
    // TimeListValue puts four bytes ahead of its entries. A single time is stored as the TIMEDATE
    // alone, so they are dropped.
    it.value.erase(it.value.begin(), it.value.begin() + 4);
  } else if (j.contains("times")) {
    if (!j["times"].is_array()) throw Bad{where + ".times: an array is expected"};
    std::vector<qv::TIMEDATE> t;
    for (const json& e : j["times"]) t.push_back(Time(e, where + ".times"));
    it.type = qv::TYPE_TIME_RANGE;
    it.value = TimeListValue(t);
  } else if (j.contains("raw")) {
    const json& r = j["raw"];
    if (!r.is_object() || !r.contains("type") || !r.contains("base64") || !r["base64"].is_string())
      throw Bad{where + ".raw: {\"type\": number, \"base64\": text} is expected"};
    std::string bytes;
    if (!Base64Decode(r["base64"].get<std::string>(), &bytes)) throw Bad{where + ".raw: bad base64"};
    it.type = Word(r["type"], where + ".raw.type");
    it.value.assign(bytes.begin(), bytes.end());
    // Rich text is kept out of the summary, as it is for "cdtext" below; other raw types go in
    // unless "flags" says otherwise.
    it.flags = it.type == qv::TYPE_COMPOSITE ? 0 : qv::ITEM_SUMMARY;
    if (j.contains("data")) {
      // An attachment with its object's bytes: the value's object id is
      // replaced by the new object's.
      if (it.type != qv::TYPE_OBJECT || it.value.size() < 36)
        throw Bad{where + ".data: only an attachment value (raw type 3) has object data"};
      if (!j["data"].is_string() || !Base64Decode(j["data"].get<std::string>(), &it.object_bytes))
        throw Bad{where + ".data: base64 text is expected"};
      // The size test above also makes sure that WriteItems can write the new object's id into
      // bytes 2 to 5 of the value.
      it.has_object = true;
      if (j.contains("object_class")) it.object_class = Word(j["object_class"], where + ".object_class");
      if (j.contains("object_privileges"))
        it.object_privileges = Word(j["object_privileges"], where + ".object_privileges");
    }
  } else if (j.contains("cdtext")) {
    if (!j["cdtext"].is_string()) throw Bad{where + ".cdtext: a file name is expected"};
    // An absolute name replaces base, as the path operator defines it. The joined text is also the
    // key of the cache, so a file named in two spellings is read twice.
    std::string file = (base / j["cdtext"].get<std::string>()).string();
    const auto known = cdtext->find(file);
    if (known != cdtext->end()) {
      it.value = known->second;
    } else {
      std::string text;
      if (!ReadWholeFile(file, &text)) throw Bad{where + ".cdtext: cannot read " + file};
      std::string err;
      // This message names the record-text file instead of the item, since the fault lies in that
      // file's text.
      if (qv::CdTextToRecords(text, &it.value, &err) != qv::NOERROR) throw Bad{file + ": " + err};
      cdtext->emplace(file, it.value);
    }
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
    // The error_code form answers false when the path cannot be examined, where the other form
    // would throw an exception PlanImport does not catch. Only the file's presence is checked: it
    // is attached later, in WriteItems, and must still be there then.
    if (!std::filesystem::is_regular_file(it.attach_path, ec))
      throw Bad{where + ".attach: no file " + it.attach_path};
    // The value stays empty; a non-empty attach_path is what makes WriteItems attach a file
    // instead of appending a value.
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
  // Comes after the branches so that it overrides the default each of them chose.
  if (j.contains("flags")) it.flags = Word(j["flags"], where + ".flags");
  // Object bytes from "data" and the content of an attached file are not part of the value and are
  // not measured here.
  if (it.value.size() > 0xFFFF - 2) throw Bad{where + ": value too large for one item"};
  return it;
}

// Builds the plan in the order of the JSON text and throws Bad at the first fault. Without "notes"
// the plan holds the database information alone.
Plan Read(const json& doc, const std::filesystem::path& base) {
  Plan plan;
  if (!doc.is_object()) throw Bad{"the top level must be an object"};
  if (doc.contains("database")) {
    const json& d = doc["database"];
    if (!d.is_object()) throw Bad{"database: an object is expected"};
    for (int f = 0; f < 4; ++f) {
      if (!d.contains(kInfoFields[f])) continue;
      const std::string where = std::string("database.") + kInfoFields[f];
      plan.info[f] = Lmbcs(d[kInfoFields[f]], where);
      if (plan.info[f].find('\n') != std::string::npos) throw Bad{where + ": one line is expected"};
      // Tells a field given as an empty text from one that was not given.
      plan.has_info[f] = true;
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
  // One cache serves all the notes, so it has to live outside the loop.
  CdTextRecords cdtext;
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
      // Parsed above only as a check. The plan keeps the text, which WriteItems parses again; an
      // empty text means that the note has no parent.
      note.response_to = jn["responseTo"].get<std::string>();
    }
    if (jn.contains("deleted")) {
      if (!jn["deleted"].is_boolean()) throw Bad{where + ".deleted: true or false"};
      note.deleted = jn["deleted"].get<bool>();
    }
    if (jn.contains("note_flags")) note.note_flags = Word(jn["note_flags"], where + ".note_flags");
    if (jn.contains("sequence")) {
      // A "sequence" makes the note keep the revision given here. The times fall back in a chain:
      // "sequence_time" to the present, "modified" to the sequence time. With "sequence": 5 alone,
      // both are the time of the import.
      note.keeps_revision = true;
      note.sequence = static_cast<qv::DWORD>(Unsigned(jn["sequence"], 0xFFFFFFFFu, where + ".sequence"));
      note.sequence_time = jn.contains("sequence_time") ? Time(jn["sequence_time"], where + ".sequence_time")
                                                        : NowTime();
      note.modified = jn.contains("modified") ? Time(jn["modified"], where + ".modified") : note.sequence_time;
    } else if (jn.contains("sequence_time") || jn.contains("modified")) {
      // FillPlannedNote uses these times only together with a sequence, so they are refused here
      // instead of being dropped silently.
      throw Bad{where + ": \"sequence_time\" and \"modified\" go with a \"sequence\""};
    }
    if (jn.contains("items")) {
      if (!jn["items"].is_array()) throw Bad{where + ".items: an array is expected"};
      size_t i = 0;
      for (const json& ji : jn["items"]) note.items.push_back(Item(ji, base, Where(n, i++), &cdtext));
    }
    std::vector<DesignItem> design;  // "title", "designFlags", "profile"
    std::string design_error;
    // The message begins with the key, as in ".title: ...", so joined to the place it reads
    // "notes[3].title: ...".
    if (!DesignImportItems(jn, &design, &design_error)) throw Bad{where + design_error};
    // These follow the entries of "items", and duplicates are not looked for: a "$TITLE" item
    // there and a "title" key put two items into the plan.
    for (DesignItem& d : design) {
      PlannedItem it;
      it.name = d.name;
      it.type = qv::TYPE_TEXT;
      it.flags = qv::ITEM_SUMMARY;
      it.value.assign(d.text.begin(), d.text.end());
      note.items.push_back(std::move(it));
    }
    std::vector<ViewItem> view;  // "view", "members"
    // Besides the view's items this fills note.members, which are checked once all the notes are
    // known.
    if (!ViewImportItems(jn, &view, &note.members, &design_error)) throw Bad{where + design_error};
    for (ViewItem& v : view) {
      PlannedItem it;
      it.name = v.name;
      it.type = v.type;
      it.flags = qv::ITEM_SUMMARY;
      it.value = std::move(v.value);
      note.items.push_back(std::move(it));
    }
    plan.notes.push_back(std::move(note));
    ++n;
  }
  // Folder members are documents of this file.
  for (size_t i = 0; i < plan.notes.size(); ++i) {
    for (const qv::UNID& m : plan.notes[i].members) {
      // Runs after the whole list has been read, so a folder may stand before its documents. A
      // document can be a member only if it gives its own "unid", and one marked deleted does not
      // count.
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

}  // namespace

// *plan is assigned only when Read has returned, so a failure leaves it as it was. Exceptions
// other than the two kinds caught here pass on to the caller.
bool PlanImport(const std::string& text, const std::filesystem::path& base, Plan* plan, std::string* error) {
  try {
    *plan = Read(json::parse(text), base);
    return true;
  } catch (const json::exception& e) {
    *error = std::string("not valid JSON: ") + e.what();
  } catch (const Bad& b) {
    *error = b.message;
  }
  return false;
}

namespace {

// A new object holding the bytes; its id goes out.
qv::STATUS NewObject(qv::DBHANDLE db, const PlannedItem& it, qv::DWORD* id) {
  qv::STATUS s = qv::NSFDbAllocObject(db, static_cast<qv::DWORD>(it.object_bytes.size()), it.object_class,
                                      it.object_privileges, id);
  constexpr qv::DWORD kChunk = 32768;
  qv::DHANDLE buf = qv::NULLHANDLE;
  // An empty object needs no buffer. From here on the first failure in s skips the remaining
  // steps, while the buffer is still freed at the end.
  if (s == qv::NOERROR && !it.object_bytes.empty()) s = qv::OSMemAlloc(0, kChunk, &buf);
  // 70000 bytes go out as 32768 at offset 0, 32768 at 32768 and 4464 at 65536, all through the
  // same buffer.
  for (size_t at = 0; s == qv::NOERROR && at < it.object_bytes.size(); at += kChunk) {
    const auto n = static_cast<qv::DWORD>(std::min<size_t>(kChunk, it.object_bytes.size() - at));
    std::memcpy(qv::MemLock(buf), it.object_bytes.data() + at, n);
    // The write below takes the handle, not the pointer, so the buffer is locked only for the
    // copy.
    qv::MemUnlock(buf);
    s = qv::NSFDbWriteObject(db, *id, buf, static_cast<qv::DWORD>(at), n);
  }
  if (buf != qv::NULLHANDLE) qv::MemFree(buf);
  return s;
}

// Appends the reference to the parent, then the items in the order of the plan. It stops at the
// first failure, and what was appended before that stays in the note.
qv::STATUS WriteItems(qv::DBHANDLE db, qv::NOTEHANDLE note, const PlannedNote& pn) {
  qv::STATUS s = qv::NOERROR;
  if (!pn.response_to.empty()) {
    qv::UNID parent;
    // The result needs no test, as Read has already parsed the same text.
    ParseUnid(pn.response_to, &parent);
    // A note-reference list of one entry: the count, then the parent's id.
    BYTE ref[18] = {1, 0};
    const qv::DWORD words[4] = {parent.File.Innards[0], parent.File.Innards[1], parent.Note.Innards[0],
                                parent.Note.Innards[1]};
    // Each word goes out low byte first, 0x0A0B0C0D as 0D 0C 0B 0A. Two bytes of count and four
    // words make the 18 bytes of ref.
    for (int k = 0; k < 4; ++k)
      for (int b = 0; b < 4; ++b) ref[2 + 4 * k + b] = static_cast<BYTE>(words[k] >> (8 * b));
    s = qv::ItemAppend(note, qv::ITEM_SUMMARY, "$REF", 4, qv::TYPE_NOTEREF_LIST, ref, sizeof ref);
  }
  for (const PlannedItem& it : pn.items) {
    if (s != qv::NOERROR) break;
    if (!it.attach_path.empty()) {
      // The attachment is named by the last part of its path: "files/a.txt" is attached as
      // "a.txt".
      std::string file = std::filesystem::path(it.attach_path).filename().string();
      s = qv::AttachFileCompressed(note, it.name.c_str(), 0, it.attach_path.c_str(), ToLmbcs(file).c_str(), 0,
                                   it.compression);
      continue;
    }
    // A copy, because the plan is const and the object id has to be written into the value.
    std::vector<BYTE> value = it.value;
    if (it.has_object) {
      qv::DWORD id = 0;
      s = NewObject(db, it, &id);
      if (s != qv::NOERROR) break;
      // Replaces the id that came with the raw value, low byte first: 0x1234 is stored as 34 12 00
      // 00. Left as it was, the item would not refer to the object just created.
      for (int b = 0; b < 4; ++b) value[2 + b] = static_cast<BYTE>(id >> (8 * b));
    }
    s = qv::ItemAppend(note, it.flags, it.name.c_str(), static_cast<WORD>(it.name.size()), it.type, value.data(),
                       static_cast<qv::DWORD>(value.size()));
  }
  return s;
}


}  // namespace

qv::STATUS FillPlannedNote(qv::DBHANDLE db, qv::NOTEHANDLE note, const PlannedNote& pn) {
  qv::NoteSetInfo(note, qv::_NOTE_CLASS, &pn.note_class);
  qv::NoteSetInfo(note, qv::_NOTE_FLAGS, &pn.note_flags);
  qv::ORIGINATORID oid;
  // Starts from the originator id the note already has, so the parts the plan does not give keep
  // their values when the id is set again below.
  qv::NoteGetInfo(note, qv::_NOTE_OID, &oid);
  if (pn.has_unid) {
    oid.File = pn.unid.File;
    oid.Note = pn.unid.Note;
  }
  // Only a note that came with a "sequence" gets its revision and modified time from the plan.
  if (pn.keeps_revision) {
    oid.Sequence = pn.sequence;
    oid.SequenceTime = pn.sequence_time;
    qv::NoteSetInfo(note, qv::_NOTE_MODIFIED, &pn.modified);
  }
  qv::NoteSetInfo(note, qv::_NOTE_OID, &oid);
  return WriteItems(db, note, pn);
}

}  // namespace qvdb
