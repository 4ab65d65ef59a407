// qvdb import-dxl: the notes of DXL files (documents, notes and design
// elements) with their items: raw item data, text, text lists, numbers,
// date-times and attached files. Items in a value form qvdb does not read
// (textual rich text, formulas, ...) are skipped with a warning. Every file
// is read and checked before the database is touched, and all notes are
// written in one transaction: a fault anywhere changes nothing.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "command.h"
#include "dbtool.h"
#include "dxl_reader.h"

#include <unistd.h>

namespace qvdb {
namespace {

using qv::BYTE;
using qv::WORD;

// Works in two stages, so that a bad file is found before the database is opened. PlanFile has
// ReadDxl parse a file, and PlanItem turns each DXL item into a PlannedItem holding the stored
// bytes or the bytes of an attachment. ImportDxl gathers the PlannedNotes of all the files in one
// vector, in argument order, then opens the database and passes them to Write one at a time
// between DbTransactionBegin and DbTransactionCommit. The first status other than NOERROR ends
// that loop and leads to the rollback.
struct PlannedItem {
  std::string name;  // LMBCS
  WORD type = 0;
  WORD flags = 0;
  std::string value;      // stored value without type word
  std::string file_name;  // attachments
  std::string file_bytes;
};
struct PlannedNote {
  WORD note_class = qv::NOTE_CLASS_DOCUMENT;
  bool has_unid = false;
  // Holds a value only when has_unid is true; test that before reading it.
  qv::UNID unid;
  std::vector<PlannedItem> items;
};

// Picks the note class by name. A <note> element is generic, so its class attribute takes the
// place of the element name, or "document" if the attribute is empty: <note class="agent"> and
// <agent> both give NOTE_CLASS_FILTER. A name that matches none of the tests ends as
// NOTE_CLASS_FORM.
WORD ClassOfElement(const DxlNote& note) {
  std::string n = note.element;
  if (n == "note") n = note.class_attr.empty() ? "document" : note.class_attr;
  if (n == "document") return qv::NOTE_CLASS_DOCUMENT;
  if (n == "form" || n == "subform" || n == "page") return qv::NOTE_CLASS_FORM;
  if (n == "view" || n == "folder") return qv::NOTE_CLASS_VIEW;
  if (n == "agent") return qv::NOTE_CLASS_FILTER;
  if (n == "sharedfield") return qv::NOTE_CLASS_FIELD;
  if (n == "helpaboutdocument" || n == "helpusingdocument") return qv::NOTE_CLASS_HELP;
  if (n == "acl") return qv::NOTE_CLASS_ACL;
  return qv::NOTE_CLASS_FORM;  // other design elements
}

// One DXL item to a stored item; false with a message for a bad value.
// *skip is set for an item whose value form is not read.
bool PlanItem(const std::string& file, const DxlItem& d, PlannedItem* it, bool* skip, std::string* error) {
  *skip = false;
  const std::string where = file + ": line " + std::to_string(d.line) + ": item '" + d.name + "'";
  it->name = ToLmbcs(d.name);
  if (it->name.empty() || it->name.size() > 255) {
    *error = where + ": an item name of 1 to 255 bytes is expected";
    return false;
  }
  // This line assigns and the ones below add bits, so it has to stay first. Readers and authors
  // items are names items as well: a summary item with authors set ends with ITEM_SUMMARY,
  // ITEM_READWRITERS and ITEM_NAMES.
  it->flags = d.summary ? qv::ITEM_SUMMARY : 0;
  if (d.sign) it->flags |= qv::ITEM_SIGN;
  if (d.names) it->flags |= qv::ITEM_NAMES;
  if (d.readers) it->flags |= qv::ITEM_READERS | qv::ITEM_NAMES;
  if (d.authors) it->flags |= qv::ITEM_READWRITERS | qv::ITEM_NAMES;
  if (d.kind == "rawitemdata") {
    it->type = d.raw_type;
    it->value = d.raw;
  } else if (d.kind == "text" || d.kind == "textlist") {
    std::vector<std::string> texts;
    for (const std::string& v : d.values) texts.push_back(ToLmbcs(v));
    // The number of values decides the stored type, not the element alone. A "text" with one value
    // becomes TYPE_TEXT; with none or several it becomes a list, and a "textlist" stays a list
    // even with one entry.
    if (d.kind == "text" && texts.size() == 1) {
      it->type = qv::TYPE_TEXT;
      it->value = texts[0];
    } else {
      if (texts.size() > 0xFFFF) {
        *error = where + ": too many entries";
        return false;
      }
      it->type = qv::TYPE_TEXT_LIST;
      std::vector<BYTE> v = TextListValue(texts);
      it->value.assign(v.begin(), v.end());
    }
  } else if (d.kind == "number" || d.kind == "numberlist") {
    std::vector<double> numbers;
    for (const std::string& v : d.values) {
      char* end = nullptr;
      const double n = std::strtod(v.c_str(), &end);
      while (end != nullptr && (*end == ' ' || *end == '\n' || *end == '\r' || *end == '\t')) ++end;
      // strtod leaves end behind the last character it used, and the loop above has moved it past
      // blanks and line ends. So "12.5\n" is taken as 12.5, while "12a" stops at the 'a' and is
      // refused.
      if (v.empty() || end == v.c_str() || *end != '\0') {
        *error = where + ": bad number '" + v + "'";
        return false;
      }
      numbers.push_back(n);
    }
    const bool single = d.kind == "number" && numbers.size() == 1;
    it->type = single ? qv::TYPE_NUMBER : qv::TYPE_NUMBER_RANGE;
    std::vector<BYTE> v = NumberListValue(numbers);
    // The single form is the list form without its first four bytes, so one number is built as a
    // list of one and then cut. Date-times below are handled the same way.
    if (single) v.erase(v.begin(), v.begin() + 4);
    it->value.assign(v.begin(), v.end());
  } else if (d.kind == "datetime" || d.kind == "datetimelist") {
    std::vector<qv::TIMEDATE> times;
    for (const std::string& v : d.values) {
      qv::TIMEDATE td;
      if (!ParseTime(v, &td)) {
        *error = where + ": bad date-time '" + v + "'";
        return false;
      }
      times.push_back(td);
    }
    const bool single = d.kind == "datetime" && times.size() == 1;
    it->type = single ? qv::TYPE_TIME : qv::TYPE_TIME_RANGE;
    std::vector<BYTE> v = TimeListValue(times);
    if (single) v.erase(v.begin(), v.begin() + 4);
    it->value.assign(v.begin(), v.end());
  } else if (d.kind == "file") {
    // Only the name and the bytes are kept here; value stays empty, so the size limit at the end
    // does not apply to attached files.
    it->type = qv::TYPE_OBJECT;
    it->file_name = ToLmbcs(d.file_name);
    it->file_bytes = d.file_bytes;
    if (it->file_name.empty()) {
      *error = where + ": an attached file without a name";
      return false;
    }
  } else {
    *skip = true;
    // Returns true because an unread kind is no error. The item has a name and flags but no type
    // or value, so the caller must look at *skip before it keeps the item.
    return true;
  }
  // The limit is 65533 bytes: value leaves out the type word, and its two bytes must still fit
  // within 65535.
  if (it->value.size() > 0xFFFF - 2) {
    *error = where + ": too large for one item";
    return false;
  }
  return true;
}

// Reads and checks one file; its notes are appended.
bool PlanFile(const std::string& file, std::vector<PlannedNote>* notes, std::string* error) {
  std::string xml;
  if (!ReadWholeFile(file, &xml)) {
    *error = CannotRead(file);
    return false;
  }
  DxlDocument doc;
  std::string why;
  if (!ReadDxl(xml, &doc, &why)) {
    *error = file + ": " + why;
    return false;
  }
  if (!IsDxlRoot(doc)) {
    *error = file + ": not a DXL document: the root element is <" + doc.root + ">";
    return false;
  }
  for (const DxlNote& dn : doc.notes) {
    PlannedNote pn;
    pn.note_class = ClassOfElement(dn);
    pn.has_unid = !dn.unid.empty() && ParseUnid(dn.unid, &pn.unid);
    for (const DxlItem& d : dn.items) {
      PlannedItem it;
      bool skip = false;
      // Notes read earlier from this file are already in *notes at this point, so a caller that
      // gets false has to drop the whole vector, as ImportDxl does by returning.
      if (!PlanItem(file, d, &it, &skip, error)) return false;
      if (skip) {
        if (d.kind.empty())
          std::fprintf(stderr, "qvdb import-dxl: warning: %s: line %zu: item '%s' holds no value, skipped\n",
                       Printable(file).c_str(), d.line, Printable(d.name).c_str());
        else
          std::fprintf(stderr, "qvdb import-dxl: warning: %s: line %zu: item '%s' skipped: <%s> values are not read\n",
                       Printable(file).c_str(), d.line, Printable(d.name).c_str(), Printable(d.kind).c_str());
        // Only the item is left out; its note is still planned, even if no item remains in it.
        continue;
      }
      pn.items.push_back(std::move(it));
    }
    notes->push_back(std::move(pn));
  }
  return true;
}

// Builds one note in memory and saves it with NSFNoteUpdate. After NoteCreate succeeds, a failure
// is carried in s to the end and not returned at once, so that NoteClose is reached on those paths
// too.
qv::STATUS Write(qv::DBHANDLE db, const PlannedNote& dn) {
  qv::NOTEHANDLE note = qv::NULLHANDLE;
  qv::STATUS s = qv::NoteCreate(db, &note);
  if (s != qv::NOERROR) return s;
  qv::NoteSetInfo(note, qv::_NOTE_CLASS, &dn.note_class);
  if (dn.has_unid) {
    qv::ORIGINATORID oid;
    // The whole originator id is read first because NoteSetInfo writes it back whole; only File
    // and Note change, and fields such as Sequence keep what the new note had.
    qv::NoteGetInfo(note, qv::_NOTE_OID, &oid);
    oid.File = dn.unid.File;
    oid.Note = dn.unid.Note;
    qv::NoteSetInfo(note, qv::_NOTE_OID, &oid);
  }
  for (const PlannedItem& it : dn.items) {
    if (s != qv::NOERROR) break;
    // The name is tested as well as the type, because a "rawitemdata" item can carry TYPE_OBJECT
    // too. Such an item has no file name and is appended as raw bytes below.
    if (it.type == qv::TYPE_OBJECT && !it.file_name.empty()) {
      // The bytes go through a temporary file into a new object.
      const char* tmp = std::getenv("TMPDIR");
      std::string path = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/qvdbXXXXXX";
      // mkstemp creates the file and writes its unique name over the X's, so path must be a
      // writable buffer and holds the real name afterwards.
      int fd = mkstemp(path.data());
      if (fd < 0) {
        s = qv::ERR_QV_IO;
        break;
      }
      // A short count, as on a full disk, is taken as a failure, so a cut-off file is not
      // attached.
      bool ok = write(fd, it.file_bytes.data(), it.file_bytes.size()) == static_cast<ssize_t>(it.file_bytes.size());
      close(fd);
      s = ok ? qv::AttachFile(note, it.name.c_str(), path.c_str(), it.file_name.c_str(), 0) : qv::ERR_QV_IO;
      // Reached whether or not the attaching worked, as the file serves only that one call.
      unlink(path.c_str());
    } else {
      s = qv::ItemAppend(note, it.flags, it.name.c_str(), static_cast<WORD>(it.name.size()), it.type,
                         it.value.data(), static_cast<qv::DWORD>(it.value.size()));
    }
  }
  if (s == qv::NOERROR) s = qv::NSFNoteUpdate(note, qv::UPDATE_FORCE);  // an import replaces
  qv::NoteClose(note);
  return s;
}

int ImportDxl(int argc, char** argv) {
  if (argc < 3) return Fail("import-dxl", "usage: qvdb import-dxl DB FILE.xml...");
  if (!CheckName("import-dxl", "database", argv[1])) return 1;
  std::vector<PlannedNote> notes;
  for (int i = 2; i < argc; ++i) {
    std::string error;
    if (!CheckName("import-dxl", "file", argv[i])) return 1;
    if (!PlanFile(argv[i], &notes, &error)) return Fail("import-dxl", Printable(error));
  }
  qv::DBHANDLE db = qv::NULLHANDLE;
  if (!OpenDatabase("import-dxl", argv[1], &db)) return 1;
  qv::STATUS s = qv::DbTransactionBegin(db);
  size_t done = 0;
  for (const PlannedNote& n : notes) {
    if (s != qv::NOERROR) break;
    s = Write(db, n);
    // Counts stored notes over all files: if Write fails after three of them, done is 3 and the
    // message names note 4.
    if (s == qv::NOERROR) ++done;
  }
  if (s == qv::NOERROR) s = qv::DbTransactionCommit(db);
  else qv::DbTransactionRollback(db);
  qv::DbClose(db);
  if (s != qv::NOERROR)
    return DbFail("import-dxl", argv[1], "nothing imported (note " + std::to_string(done + 1) + " failed)", s);
  std::printf("imported %s into %s\n", Counted(done, "note", "notes").c_str(), Printable(argv[1]).c_str());
  return 0;
}

}  // namespace
QVDB_COMMAND("import-dxl", "DB FILE.xml...", "add the notes of DXL files (all or nothing)",
             "  DB          the database\n"
             "  FILE.xml    DXL files; their notes with the items DXL gives as raw item\n"
             "              data or as text, numbers and times (an item of another kind\n"
             "              is skipped with a warning)\n"
             "\n"
             "Example:\n"
             "  qvdb import-dxl archive.nsf ../shared/corpus/notes-cd/dxl/*.xml\n",
             ImportDxl, true);
}  // namespace qvdb
