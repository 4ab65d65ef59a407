/*
 * Turns a JSON note's view keys into design items, and later files the saved documents into a
 * folder. ViewImportItems picks the rules by the note's class and hands the "view" object to
 * ReadView, which compiles formulas and has the platform build the column format. The helpers
 * report a fault by throwing Bad, which ViewImportItems turns into its false return and message.
 * ViewImportMembers is a separate, later step: it looks universal ids up in the database, so the
 * documents must be saved first.
 */
#include "import_view.h"

#include "dbtool.h"

#include <cstring>

namespace qvdb {
namespace {

using nlohmann::json;

// Carries a fault out of the nested helpers; it is caught in ViewImportItems and does not leave
// this code. The message starts with the key's path, such as ".view.columns[0].width".
struct Bad {
  std::string message;
};

std::string Text(const json& j, const std::string& where) {
  if (!j.is_string()) throw Bad{where + ": a text is expected"};
  std::string t = ToLmbcs(j.get<std::string>());
  // Measured after the conversion to LMBCS, which can change the byte count. The limit keeps the
  // casts of these sizes to WORD lossless.
  if (t.size() > 0xFFFE) throw Bad{where + ": text too long"};
  return t;
}

bool Flag(const json& column, const char* key, const std::string& where) {
  if (!column.contains(key)) return false;
  if (!column[key].is_boolean()) throw Bad{where + "." + key + ": true or false"};
  return column[key].get<bool>();
}

// The compiled form of formula text.
std::string Compile(const json& j, const std::string& where) {
  const std::string text = Text(j, where);
  qv::DHANDLE h = qv::NULLHANDLE;
  qv::WORD length = 0, offset = 0;
  // On failure offset counts bytes of the converted LMBCS text, so after non-ASCII characters it
  // can differ from the position in the JSON file.
  qv::STATUS s = qv::FormulaCompile(nullptr, 0, text.c_str(), static_cast<qv::WORD>(text.size()), &h,
                                    &length, nullptr, nullptr, nullptr, &offset, nullptr);
  if (s != qv::NOERROR)
    throw Bad{where + ": the formula does not compile (at byte " + std::to_string(offset) + "): " +
              StatusText(s)};
  // Copied by length, not as a C string, because compiled code may hold zero bytes. The copy must
  // be made before the handle is unlocked and freed.
  std::string compiled(static_cast<const char*>(qv::MemLock(h)), length);
  qv::MemUnlock(h);
  qv::MemFree(h);
  return compiled;
}

// Owns the bytes that a ViewColumnSpec only points to, so it has to outlive the ViewFormatBuild
// call. The formula here is already compiled.
struct ColumnText {
  std::string item, title, formula, constant;
};

void ReadView(const json& note, bool folder, std::vector<ViewItem>* items) {
  const json& v = note["view"];
  if (!v.is_object()) throw Bad{".view: an object is expected"};
  qv::WORD table_flags = 0;
  if (v.contains("responses")) {
    if (!v["responses"].is_boolean()) throw Bad{".view.responses: true or false"};
    if (v["responses"].get<bool>()) table_flags |= qv::VIEW_TABLE_RESPONSES;
  }
  if (v.contains("selection")) {
    if (folder) throw Bad{".view.selection: a folder holds the documents put into it, not a selection"};
    const std::string compiled = Compile(v["selection"], ".view.selection");
    items->push_back({"$FORMULA", qv::TYPE_FORMULA, std::vector<qv::BYTE>(compiled.begin(), compiled.end())});
  }
  std::vector<ColumnText> texts;
  std::vector<qv::ViewColumnSpec> specs;
  if (v.contains("columns")) {
    if (!v["columns"].is_array()) throw Bad{".view.columns: an array is expected"};
    // Keeps the column count within the WORD that ViewFormatBuild takes.
    if (v["columns"].size() > 0xFFFF) throw Bad{".view.columns: too many columns"};
    texts.reserve(v["columns"].size());
    size_t n = 0;
    for (const json& c : v["columns"]) {
      // n is raised here, so the path shows the index from 0 while later checks see a count from
      // 1: the first column reads "columns[0]" and has n == 1.
      const std::string where = ".view.columns[" + std::to_string(n++) + "]";
      if (!c.is_object()) throw Bad{where + ": an object is expected"};
      ColumnText t;
      qv::ViewColumnSpec spec;
      if (c.contains("item")) t.item = Text(c["item"], where + ".item");
      // Only a missing title falls back to the item name; a title given as "" stays empty and is
      // passed on as null.
      t.title = c.contains("title") ? Text(c["title"], where + ".title") : t.item;
      if (c.contains("formula")) t.formula = Compile(c["formula"], where + ".formula");
      if (c.contains("constant")) t.constant = Text(c["constant"], where + ".constant");
      // These two go to the platform as bare C strings and would be cut at a NUL. Formula and
      // constant travel with a size, so they need no such check.
      if (t.item.find('\0') != std::string::npos || t.title.find('\0') != std::string::npos)
        throw Bad{where + ": names hold no NUL"};
      if (Flag(c, "sorted", where)) spec.Flags1 |= qv::VIEW_COLUMN_SORT;
      if (Flag(c, "categorized", where)) {
        if (n != 1) throw Bad{where + ".categorized: only the first column is categorised"};
        // A categorised column is also marked sorted, even when "sorted" is false or missing.
        spec.Flags1 |= qv::VIEW_COLUMN_CATEGORY | qv::VIEW_COLUMN_SORT;
      }
      if (Flag(c, "descending", where)) spec.Flags1 |= qv::VIEW_COLUMN_DESCENDING;
      if (Flag(c, "hidden", where)) spec.Flags1 |= qv::VIEW_COLUMN_HIDDEN;
      if (Flag(c, "responseOnly", where)) spec.Flags1 |= qv::VIEW_COLUMN_RESPONSE_ONLY;
      if (Flag(c, "icon", where)) spec.Flags2 |= qv::VIEW_COLUMN2_ICON;
      if (c.contains("width")) {
        if (!c["width"].is_number_unsigned() || c["width"].get<unsigned>() > 0xFFFF)
          throw Bad{where + ".width: a number from 0 to 65535"};
        spec.DisplayWidth = static_cast<qv::WORD>(c["width"].get<unsigned>());
      }
      texts.push_back(std::move(t));
      specs.push_back(spec);
    }
  }
  // Pointers are taken only now that texts has stopped growing: moving a short std::string moves
  // its characters too, which would leave earlier pointers dangling.
  for (size_t i = 0; i < specs.size(); ++i) {
    const ColumnText& t = texts[i];
    qv::ViewColumnSpec& spec = specs[i];
    spec.ItemName = t.item.empty() ? nullptr : t.item.c_str();
    spec.Title = t.title.empty() ? nullptr : t.title.c_str();
    spec.Formula = t.formula.empty() ? nullptr : t.formula.data();
    spec.FormulaSize = static_cast<qv::WORD>(t.formula.size());
    spec.Constant = t.constant.empty() ? nullptr : t.constant.data();
    spec.ConstantSize = static_cast<qv::WORD>(t.constant.size());
  }
  qv::DHANDLE h = qv::NULLHANDLE;
  qv::DWORD length = 0;
  qv::STATUS s = qv::ViewFormatBuild(table_flags, specs.data(), static_cast<qv::WORD>(specs.size()), &h,
                                     &length);
  if (s != qv::NOERROR) throw Bad{".view: " + StatusText(s)};
  const auto* p = static_cast<const qv::BYTE*>(qv::MemLock(h));
  items->push_back({"$ViewFormat", qv::TYPE_VIEW_FORMAT, std::vector<qv::BYTE>(p, p + length)});
  qv::MemUnlock(h);
  qv::MemFree(h);
}

}  // namespace

bool ViewImportItems(const json& note, std::vector<ViewItem>* items, std::vector<qv::UNID>* members,
                     std::string* error) {
  // Indexing a const json with a missing key is undefined, so contains comes first. A class that
  // is not a string compares unequal and counts as neither view nor folder.
  const bool folder = note.contains("class") && note["class"] == "folder";
  const bool view = folder || (note.contains("class") && note["class"] == "view");
  try {
    if (!view) {
      if (note.contains("view")) throw Bad{".view: only a view or a folder has one"};
      if (note.contains("members")) throw Bad{".members: only a folder has members"};
      return true;
    }
    if (folder) {
      if (!note.contains("designFlags"))
        items->push_back({"$Flags", qv::TYPE_TEXT, {'F'}});
      else if (!note["designFlags"].is_string() ||
               note["designFlags"].get<std::string>().find('F') == std::string::npos)
        throw Bad{".designFlags: a folder's flags hold \"F\""};
    }
    if (note.contains("view")) ReadView(note, folder, items);
    if (note.contains("members")) {
      if (!folder) throw Bad{".members: only a folder has members"};
      if (!note["members"].is_array()) throw Bad{".members: an array of universal ids is expected"};
      for (const json& m : note["members"]) {
        qv::UNID unid;
        if (!m.is_string() || !ParseUnid(m.get<std::string>(), &unid))
          throw Bad{".members: 32 hexadecimal digits are expected"};
        members->push_back(unid);
      }
    }
  } catch (const Bad& b) {
    *error = b.message;
    // Items and members appended before the fault stay in the vectors, so a caller must not use
    // them after false.
    return false;
  }
  return true;
}

qv::STATUS ViewImportMembers(qv::DBHANDLE db, qv::NOTEID folder, const std::vector<qv::UNID>& members) {
  if (members.empty()) return qv::NOERROR;
  qv::DHANDLE table = qv::NULLHANDLE;
  qv::STATUS s = qv::IdTableCreate(sizeof(qv::NOTEID), &table);
  for (const qv::UNID& unid : members) {
    // Also stops the loop when the table could not be created. One id that is not found ends the
    // whole step before FolderDocAdd, so no document is added.
    if (s != qv::NOERROR) break;
    qv::NOTEID id = 0;
    s = qv::NoteGetInfoByUnid(db, &unid, &id, nullptr, nullptr, nullptr);
    if (s == qv::NOERROR) s = qv::IdTableInsert(table, id, nullptr);
  }
  if (s == qv::NOERROR) s = qv::FolderDocAdd(db, db, folder, table, 0);
  if (table != qv::NULLHANDLE) qv::IdTableFree(table);
  return s;
}

}  // namespace qvdb
