// libFuzzer: a collection over a small database follows a fuzzed $Links
// value and sorts what it gathered by fuzzed title and category texts. The
// input: a choice byte, then the title, category-1, category-2 and option
// texts, each ended by byte 0x01, then the stored $Links value (after its
// type word). With bit 0 of the choice byte each whole 40-byte entry is
// pointed at one of the database's documents (or at a database that does
// not exist), so the walk goes deep; bits 1-2 pick MaxToAdd (unlimited, 1,
// 3) and bit 3 MaxDocs 4. The value goes into the first document's $Links;
// the collection starts with that document, AddLinked follows the links
// (and those of the documents it reaches) and SortCollection sorts. The
// list must hold every document once, Count of them, end at lastDoc, and
// every category's documents must be in the list.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <utility>

#include "LSXLsiSession.h"
#include "VexilCollection.h"
#include "fuzz_support.h"
#include "platform/nsf.h"

namespace {

constexpr int kDocuments = 4;

struct Fixture {
  qv::DBHANDLE db = 0;
  qv::TIMEDATE replica;
  qv::UNID unids[kDocuments];
  qv::NOTEID ids[kDocuments] = {};
};

// One database of four documents, the last three linking to each other in
// a cycle, made once per process.
const Fixture& Database() {
  static const Fixture fixture = [] {
    Fixture f;
    f.db = qv::fuzz::Database("links.nsf");
    qv::DBID id;
    if (qv::DbGetId(f.db, &id) != qv::NOERROR) std::abort();
    f.replica = id.id;
    const char* subjects[kDocuments] = {"10 first", "9 Second", "1 third", "second"};
    const char* categories[kDocuments] = {"Alpha", "alpha", "", "Beta"};
    for (int i = 0; i < kDocuments; ++i) {
      qv::NOTEHANDLE note = 0;
      if (qv::NoteCreate(f.db, &note) != qv::NOERROR) std::abort();
      qv::ItemSetText(note, "Subject", subjects[i], static_cast<qv::WORD>(std::strlen(subjects[i])));
      qv::ItemSetText(note, "C1", categories[i], static_cast<qv::WORD>(std::strlen(categories[i])));
      qv::ItemSetText(note, "C2", subjects[i], 1);
      if (qv::NSFNoteUpdate(note, 0) != qv::NOERROR) std::abort();
      qv::ORIGINATORID oid;
      qv::NoteGetInfo(note, qv::_NOTE_OID, &oid);
      qv::NoteGetInfo(note, qv::_NOTE_ID, &f.ids[i]);
      f.unids[i].File = oid.File;
      f.unids[i].Note = oid.Note;
      qv::NoteClose(note);
    }
    for (int i = 1; i < kDocuments; ++i) {
      qv::NOTEHANDLE note = 0;
      if (qv::NoteOpen(f.db, f.ids[i], 0, &note) != qv::NOERROR) std::abort();
      std::string value(2, '\0');
      value[0] = 1;
      qv::doclink_info link;
      link.replicaId = f.replica;
      link.noteUnid = f.unids[i % (kDocuments - 1) + 1];
      value.append(reinterpret_cast<const char*>(&link), sizeof link);
      qv::ItemAppend(note, 0, "$Links", 0, 7, value.data(), static_cast<qv::DWORD>(value.size()));
      if (qv::NSFNoteUpdate(note, 0) != qv::NOERROR) std::abort();
      qv::NoteClose(note);
    }
    return f;
  }();
  return fixture;
}

std::string Field(const std::string& input, size_t* at) {
  const size_t end = input.find('\x01', *at);
  const std::string field =
      input.substr(*at, end == std::string::npos ? std::string::npos : end - *at);
  *at = end == std::string::npos ? input.size() : end + 1;
  return field;
}

void Check(const qv::VexilCollection& c) {
  std::set<std::pair<std::string, std::string>> seen;
  qv::DWORD n = 0;
  const qv::vexil_collection* last = nullptr;
  for (const qv::vexil_collection* node = c.firstDoc; node != nullptr; node = node->next) {
    if (++n > c.Count) std::abort();  // a loop, or more nodes than counted
    const std::string replica(reinterpret_cast<const char*>(&node->link.replicaId), 8);
    const std::string unid(reinterpret_cast<const char*>(&node->link.noteUnid), 16);
    if (!seen.insert({replica, unid}).second) std::abort();
    last = node;
  }
  if (n != c.Count || last != c.lastDoc) std::abort();
  qv::DWORD categorised = 0;
  for (const qv::CollectionCategory* k = c.firstCategory; k != nullptr; k = k->next) {
    for (const qv::vexil_collection* d = k->firstDoc; d != nullptr;
         d = static_cast<const qv::CollectionTitle*>(d->data)->nextInCategory) {
      if (++categorised > c.Count) std::abort();
      if (static_cast<const qv::CollectionTitle*>(d->data)->category != k) std::abort();
      if (std::strlen(static_cast<const qv::CollectionTitle*>(d->data)->text) > 62) std::abort();
    }
    if (std::strlen(k->category1) > 62 || std::strlen(k->category2) > 62) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const Fixture& f = Database();
  if (size == 0) return 0;
  const unsigned choice = data[0];
  const std::string input(reinterpret_cast<const char*>(data) + 1, size - 1);
  size_t at = 0;
  const std::string title = Field(input, &at);
  const std::string category1 = Field(input, &at);
  const std::string category2 = Field(input, &at);
  const std::string options = Field(input, &at);
  std::string value = input.substr(at, 0xFFF0);
  if (choice & 1) {
    for (size_t e = 2; e + sizeof(qv::doclink_info) <= value.size(); e += sizeof(qv::doclink_info)) {
      qv::doclink_info link;
      std::memcpy(&link, value.data() + e, sizeof link);
      const unsigned pick = static_cast<unsigned char>(value[e]);
      link.replicaId = f.replica;
      if (pick % 5 == 4) link.replicaId.Innards[0] ^= 0x5A5A;  // a database that does not exist
      link.noteUnid = f.unids[pick % kDocuments];
      std::memcpy(value.data() + e, &link, sizeof link);
    }
  }

  qv::NOTEHANDLE note = 0;
  if (qv::NoteOpen(f.db, f.ids[0], 0, &note) != qv::NOERROR) std::abort();
  qv::ItemDelete(note, "$Links", 0);
  qv::ItemAppend(note, 0, "$Links", 0, 7, value.data(), static_cast<qv::DWORD>(value.size()));
  if (qv::NSFNoteUpdate(note, 0) != qv::NOERROR) std::abort();
  qv::NoteClose(note);

  static qv::LSXLsiSession* session = [] {
    auto* s = new qv::LSXLsiSession;
    s->InitializeGlobalVariables();
    return s;
  }();
  {
    qv::VexilCollection c(session);
    char unid[33];
    std::snprintf(unid, sizeof unid, "%08X%08X%08X%08X", f.unids[0].File.Innards[1],
                  f.unids[0].File.Innards[0], f.unids[0].Note.Innards[1], f.unids[0].Note.Innards[0]);
    if (c.AddDoc("", "links.nsf", unid) != 1) std::abort();
    static const double kMaxToAdd[] = {-1, 1, 3, -1};
    c.SetPropertyNumber("MaxToAdd", kMaxToAdd[(choice >> 1) & 3]);
    if (choice & 8) c.SetPropertyNumber("MaxDocs", 4);
    c.AddLinked(options.c_str(), nullptr);
    Check(c);
    c.SortCollection(title.c_str(), (choice & 16) ? nullptr : category1.c_str(),
                     (choice & 32) ? nullptr : category2.c_str(), options.c_str());
    Check(c);
    c.SortCollection(title.c_str(), category1.c_str(), category2.c_str(), options.c_str());
    Check(c);
  }
  return 0;
}
