// libFuzzer: selection, key and option texts from the input select
// documents of a small database (memos with categories and replies, a
// sorted view with responses, a categorised view, a folder) through
// AddByView, AddByFormula and LookupNotesByKey. The input: a choice byte,
// then the selection, key and option texts, each ended by byte 0x01. Bits
// 0-1 of the choice pick the road (view, formula, full-text view argument,
// key lookup), bit 2 sets MaxDocs 3, bit 3 a SkipInitial of 1, bit 4 the
// collect flag of the lookup. Every collection must hold each document
// once, Count of them (a late-bound node counting for its entries), its
// walk must end, and the lookup's table and id list must name documents
// of the database.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>

#include "LSXLsiSession.h"
#include "VexilCollection.h"
#include "fuzz_support.h"
#include "import_json.h"
#include "options/dbhelpers.h"
#include "options/view_lookup.h"
#include "platform/idtable.h"
#include "platform/nsf.h"

namespace {

constexpr const char* kDbName = "select.nsf";

const char* const kNotes = R"json({"notes": [
  {"class": "document", "unid": "00000000000000050000000000000001",
   "items": [{"name": "Form", "text": "Memo"}, {"name": "Subject", "text": "Budget review"},
             {"name": "Categories", "textlist": ["Finance"]}]},
  {"class": "document", "unid": "00000000000000050000000000000002",
   "items": [{"name": "Form", "text": "Memo"}, {"name": "Subject", "text": "apple pie"},
             {"name": "Categories", "textlist": ["Kitchen", "Finance"]}]},
  {"class": "document", "unid": "00000000000000050000000000000003",
   "responseTo": "00000000000000050000000000000001",
   "items": [{"name": "Form", "text": "Reply"}, {"name": "Subject", "text": "Re: Budget review"}]},
  {"class": "document", "unid": "00000000000000050000000000000004",
   "responseTo": "00000000000000050000000000000003",
   "items": [{"name": "Form", "text": "Reply"}, {"name": "Subject", "text": "Re: Re: Budget"}]},
  {"class": "document", "unid": "00000000000000050000000000000005",
   "items": [{"name": "Form", "text": "Memo"}, {"name": "Subject", "text": "Budget review"}]},
  {"class": "view", "title": "By Subject|subject",
   "view": {"responses": true, "columns": [{"item": "Subject", "title": "Subject", "sorted": true}]}},
  {"class": "view", "title": "By Category",
   "view": {"selection": "SELECT Form = \"Memo\"",
            "columns": [{"item": "Categories", "title": "C", "categorized": true},
                        {"item": "Subject", "title": "S", "sorted": true}]}},
  {"class": "folder", "title": "($InBox)",
   "view": {"columns": [{"item": "Subject", "title": "Subject"}]},
   "members": ["00000000000000050000000000000002"]}
]})json";

// The database, made once per process from the notes above.
std::set<std::string> Build() {
  const qv::DBHANDLE db = qv::fuzz::Database(kDbName);
  qvdb::Plan plan;
  std::string error;
  if (!qvdb::PlanImport(kNotes, ".", &plan, &error)) std::abort();
  std::set<std::string> unids;
  qv::NOTEID folder = 0;
  qv::DHANDLE members = 0;
  if (qv::IdTableCreate(sizeof(qv::NOTEID), &members) != qv::NOERROR) std::abort();
  std::vector<qv::NOTEID> ids;
  for (const qvdb::PlannedNote& pn : plan.notes) {
    qv::NOTEHANDLE note = 0;
    if (qv::NoteCreate(db, &note) != qv::NOERROR || qvdb::FillPlannedNote(db, note, pn) != qv::NOERROR ||
        qv::NSFNoteUpdate(note, 0) != qv::NOERROR)
      std::abort();
    qv::NOTEID id = 0;
    qv::NoteGetInfo(note, qv::_NOTE_ID, &id);
    if (pn.note_class == qv::NOTE_CLASS_DOCUMENT)
      unids.insert(std::string(reinterpret_cast<const char*>(&pn.unid), sizeof pn.unid));
    if (!pn.members.empty()) folder = id;
    qv::NoteClose(note);
    ids.push_back(id);
  }
  qv::IdTableInsert(members, ids[1], nullptr);
  if (qv::FolderDocAdd(db, db, folder, members, 0) != qv::NOERROR) std::abort();
  qv::IdTableFree(members);
  return unids;
}

std::string Field(const std::string& input, size_t* at) {
  const size_t end = input.find('\x01', *at);
  const std::string field =
      input.substr(*at, end == std::string::npos ? std::string::npos : end - *at);
  *at = end == std::string::npos ? input.size() : end + 1;
  return field;
}

void Check(qv::VexilCollection& c, const std::set<std::string>& unids) {
  std::set<std::string> seen;
  qv::DWORD counted = 0;
  const qv::vexil_collection* last = nullptr;
  for (const qv::vexil_collection* node = c.firstDoc; node != nullptr; node = node->next) {
    counted += node->entryCount;
    if (counted > c.Count) std::abort();
    if (node->flags & qv::kDocNodePlain) {
      const std::string unid(reinterpret_cast<const char*>(&node->link.noteUnid), 16);
      if (unids.count(unid) == 0 || !seen.insert(unid).second) std::abort();
    }
    last = node;
  }
  if (counted != c.Count || last != c.lastDoc) std::abort();
  // A walk of the lazy nodes ends, within the entries of the view.
  qv::DWORD walked = 0;
  for (qv::vexil_collection* n = qv::ReadNextViewEntries(c.firstDoc, 1, 0); n != nullptr;
       n = qv::ReadNextViewEntries(n, 0, 0))
    if (++walked > c.Count + 64) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::set<std::string> unids = Build();
  static qv::LSXLsiSession* session = [] {
    auto* s = new qv::LSXLsiSession;
    s->InitializeGlobalVariables();
    return s;
  }();
  if (size == 0) return 0;
  const unsigned choice = data[0];
  const std::string input(reinterpret_cast<const char*>(data) + 1, size - 1);
  size_t at = 0;
  const std::string selection = Field(input, &at).substr(0, 4000);
  const std::string key = Field(input, &at).substr(0, 4000);
  const std::string options = Field(input, &at).substr(0, 4000);

  if ((choice & 3) == 3) {
    qv::DBHANDLE db = 0;
    if (qv::DbOpen(kDbName, &db) != qv::NOERROR) std::abort();
    qv::DHANDLE table = 0;
    const qv::NOTEID thread = static_cast<qv::NOTEID>(std::strtoul(key.c_str(), nullptr, 16));
    const qv::STATUS s = qv::LookupNotesByKey(session, db, selection.c_str(),
                                              key.empty() ? nullptr : key.c_str(), &thread, &table,
                                              (choice & 16) != 0);
    if (s == qv::NOERROR) {
      qv::NOTEID id = 0;
      for (bool more = qv::IdTableScan(table, true, &id); more; more = qv::IdTableScan(table, false, &id)) {
        qv::NOTEHANDLE note = 0;
        if (qv::NoteOpen(db, id, 0, &note) != qv::NOERROR) std::abort();
        qv::NoteClose(note);
      }
      const qv::LookupIdList& list = qv::LookupIds();
      if (list.count > qv::kLookupIdCapacity) std::abort();
      if (list.count > qv::IdTableCount(table) * 2) std::abort();
      qv::IdTableFree(table);
    } else if (table != 0) {
      std::abort();  // a failure gives no table
    }
    qv::FreeLookupIds();
    qv::CloseCachedKeyView(session);
    qv::DbClose(db);
    return 0;
  }
  qv::VexilCollection c(session);
  if (choice & 4) c.SetPropertyNumber("MaxDocs", 3);
  if (choice & 8) c.SetPropertyNumber("SkipInitial", 1);
  switch (choice & 3) {
    case 0:
      c.AddByView(nullptr, kDbName, selection.c_str(), key.c_str(), options.c_str());
      break;
    case 1:
      c.AddByFormula(nullptr, kDbName, selection.c_str(), options.c_str());
      break;
    default:
      c.AddByView(nullptr, kDbName, ("FT:" + selection).c_str(), key.c_str(), options.c_str());
      break;
  }
  Check(c, unids);
  // A second selection into the same collection adds no document twice.
  c.AddByView(nullptr, kDbName, "By Subject", key.c_str(), options.c_str());
  Check(c, unids);
  return 0;
}
