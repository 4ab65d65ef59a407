// Collections over real inputs: the mail corpus imported a database per
// folder, every rich-text body of the notes-cd corpus as the Body of a memo,
// the corpus DXL documents, and $Links items that tie them together in a
// cycle. A host gathers them by universal id, note id, open note, id table
// and links; the sorts are read back by Python; renders bound to the
// collection hand their text to its event.
#include <filesystem>
#include <map>
#include <set>

#include "VexilRTChunk.h"
#include "VexilRTItem.h"
#include "collection_support.h"
#include "export/mime_test_support.h"
#include "core/tracked.h"
#include "platform/handles.h"
#include "platform/idtable.h"
#include "support/mail_corpus.h"
#include "support/python.h"

namespace qv::collection_test {
namespace {

constexpr int kMemoDb = 1;   // the corpus bodies as memos
constexpr int kLinkDb = 2;   // documents that link memo to memo
constexpr int kDxlDb = 3;    // the DXL documents
constexpr int kMailDb = 4;   // 4, 5, 6: a database per mail folder
constexpr int kFirstFiller = 7;

struct DbDocs {
  int db = 0;
  std::string name;
  std::vector<NOTEID> ids;
  std::vector<UNID> unids;
};

STATUS CollectDocument(NOTEID id, WORD note_class, BOOL deleted, void* context) {
  if (note_class == NOTE_CLASS_DOCUMENT && !deleted) static_cast<std::vector<NOTEID>*>(context)->push_back(id);
  return NOERROR;
}

std::vector<std::string> g_text;
WORD CollectText(VexilCollection*, const char* text, WORD length) {
  g_text.emplace_back(text, length);
  return 0;
}

std::string Joined() {
  std::string whole;
  for (const std::string& piece : g_text) whole += piece;
  return whole;
}

class CollectionCorpus : public CollectionTest {
 protected:
  void SetUp() override {
    CollectionTest::SetUp();
    if (testing::CorpusDir("notes-cd").empty() || testing::CorpusDir("mail").empty())
      GTEST_SKIP() << "corpus not present";
    bodies_ = testing::CorpusRichText();
    ASSERT_GT(bodies_.size(), 10u);
    // The mail folders, a database each.
    std::map<std::string, std::vector<std::string>> folders;
    for (const std::string& file : testing::CorpusMailMessages())
      folders[std::filesystem::path(file).parent_path().string()].push_back(file);
    ASSERT_GE(folders.size(), 2u);
    int db = kMailDb;
    for (const auto& [folder, files] : folders) {
      ASSERT_LT(db, kFirstFiller) << "more mail folders than planned";
      std::vector<std::string> args = {"import-eml", Create(db)};
      args.insert(args.end(), files.begin(), files.end());
      const testing::ProgramRun r = testing::RunQvdb(args);
      ASSERT_EQ(r.code, 0) << folder << ": " << r.err;
      Read(db++);
    }
    mail_dbs_ = db - kMailDb;
    std::vector<std::string> dxl = {"import-dxl", Create(kDxlDb)};
    for (const std::string& file : testing::CorpusDxlFiles({".xml"})) dxl.push_back(file);
    const testing::ProgramRun r = testing::RunQvdb(dxl);
    ASSERT_EQ(r.code, 0) << r.err;
    Read(kDxlDb);
    ASSERT_FALSE(docs_[kDxlDb].ids.empty());

    // Memo i links to link document i, to a mail document and to a DXL
    // document; link document i links to memo i + 1, the last to memo 0.
    const int n = static_cast<int>(bodies_.size());
    json memos = json::array();
    json links = json::array();
    for (int i = 0; i < n; ++i) {
      const DbDocs& mail = docs_[kMailDb + i % mail_dbs_];
      doclink_info to_mail;
      to_mail.replicaId = Replica(mail.db);
      to_mail.noteUnid = mail.unids[i % mail.unids.size()];
      doclink_info to_dxl;
      to_dxl.replicaId = Replica(kDxlDb);
      to_dxl.noteUnid = docs_[kDxlDb].unids[(i * 7) % docs_[kDxlDb].unids.size()];
      const std::string& bytes = bodies_[i].bytes;
      json items = {TextItem("Form", "Memo"),
                    TextItem("Subject", std::to_string(n - i) + " " + bodies_[i].origin.substr(0, 50)),
                    TextItem("From", "CN=Ada Lovelace/O=Analytical"),
                    // Category 1 in two spellings and sometimes empty;
                    // category 2 of three values.
                    TextItem("Category", i % 5 == 4 ? "" : (i % 2 ? "Records" : (i % 3 ? "records" : "Graphics"))),
                    TextItem("SubCategory", "Part " + std::to_string(i % 3)),
                    LinksItem({Link(kLinkDb, i), to_mail, to_dxl})};
      // A body larger than one item goes in several, cut at record borders.
      for (const json& body : mime_test::CorpusBodyItems(bytes)) items.push_back(body);
      memos.push_back(Doc(kMemoDb, i, items));
      links.push_back(Doc(kLinkDb, i, {TextItem("Subject", "link " + std::to_string(i)),
                                       LinksItem({Link(kMemoDb, (i + 1) % n)})}));
    }
    MakeDb(kMemoDb, memos);
    MakeDb(kLinkDb, links);
    Read(kMemoDb);
    Read(kLinkDb);
    for (int f = kFirstFiller; f <= 15; ++f) {
      MakeDb(f, json::array({Doc(f, 1, {TextItem("Subject", "filler " + std::to_string(f))})}));
      Read(f);
    }
  }

  std::string Create(int db) {
    const std::string name = "db" + std::to_string(db) + ".nsf";
    EXPECT_EQ(testing::RunQvdb({"create", data_.File(name), "--replica-id", ReplicaText(db)}).code, 0);
    return data_.File(name);
  }

  void Read(int db) {
    DbDocs& d = docs_[db];
    d.db = db;
    d.name = "db" + std::to_string(db) + ".nsf";
    DBHANDLE h = 0;
    ASSERT_EQ(DbOpen(d.name.c_str(), &h), NOERROR);
    ASSERT_EQ(DbEnumNotes(h, CollectDocument, &d.ids), NOERROR);
    for (NOTEID id : d.ids) {
      ORIGINATORID oid;
      ASSERT_EQ(NoteGetInfoById(h, id, &oid, nullptr, nullptr), NOERROR);
      UNID u;
      u.File = oid.File;
      u.Note = oid.Note;
      d.unids.push_back(u);
    }
    DbClose(h);
  }

  // Gathers databases 1 to 14 in every way a host can.
  VexilCollection* GatherAll() {
    VexilCollection* c = NewCollection();
    // The mail folders by id table.
    for (int db = kMailDb; db < kMailDb + mail_dbs_; ++db) {
      DBHANDLE h = 0;
      EXPECT_EQ(DbOpen(docs_[db].name.c_str(), &h), NOERROR);
      DHANDLE table = 0;
      EXPECT_EQ(IdTableCreate(sizeof(NOTEID), &table), NOERROR);
      for (NOTEID id : docs_[db].ids) IdTableInsert(table, id, nullptr);
      EXPECT_EQ(c->AddIDTable(h, table), docs_[db].ids.size());
      IdTableFree(table);
      DbClose(h);
    }
    // The DXL documents by note id.
    for (NOTEID id : docs_[kDxlDb].ids) {
      char nt[16];
      std::snprintf(nt, sizeof nt, "NT%08X", id);
      EXPECT_EQ(c->AddDoc("", docs_[kDxlDb].name.c_str(), nt), 1) << nt;
    }
    // The memos as open notes.
    DBHANDLE memos = 0;
    EXPECT_EQ(DbOpen(docs_[kMemoDb].name.c_str(), &memos), NOERROR);
    for (NOTEID id : docs_[kMemoDb].ids) {
      NOTEHANDLE note = 0;
      EXPECT_EQ(NoteOpen(memos, id, 0, &note), NOERROR);
      EXPECT_EQ(c->AddDocBackend(note), 1);
      NoteClose(note);
    }
    DbClose(memos);
    // The rest by universal id.
    for (int db : {kLinkDb, 7, 8, 9, 10, 11, 12, 13, 14}) {
      if (docs_.count(db) == 0) continue;
      for (const UNID& u : docs_[db].unids) {
        char text[33];
        std::snprintf(text, sizeof text, "%08X%08X%08X%08X", u.File.Innards[1], u.File.Innards[0],
                      u.Note.Innards[1], u.Note.Innards[0]);
        EXPECT_EQ(c->AddDoc(nullptr, docs_[db].name.c_str(), text), 1);
      }
    }
    return c;
  }

  size_t DocumentsIn(int first, int last) {
    size_t n = 0;
    for (int db = first; db <= last; ++db)
      if (docs_.count(db) != 0) n += docs_[db].unids.size();
    return n;
  }

  std::vector<testing::CorpusRichTextItem> bodies_;
  std::map<int, DbDocs> docs_;
  int mail_dbs_ = 0;
};

TEST_F(CollectionCorpus, LinksAreFollowedAcrossDatabasesOnce) {
  VexilCollection* c = NewCollection();
  ASSERT_EQ(c->AddDoc("", docs_[kMemoDb].name.c_str(), UnidText(kMemoDb, 0).c_str()), 1);
  const DWORD added = c->AddLinked("", nullptr);
  std::set<std::pair<std::string, std::string>> seen;
  for (const vexil_collection* n = c->firstDoc; n != nullptr; n = n->next) {
    char replica[17];
    std::snprintf(replica, sizeof replica, "%08X%08X", n->link.replicaId.Innards[1], n->link.replicaId.Innards[0]);
    EXPECT_TRUE(seen.insert({replica, UnidOf(n)}).second) << "twice: " << UnidOf(n);
  }
  // Every memo and link document, and the mail and DXL documents they name.
  std::set<std::string> mail_and_dxl;
  const int n = static_cast<int>(bodies_.size());
  for (int i = 0; i < n; ++i) {
    const DbDocs& mail = docs_[kMailDb + i % mail_dbs_];
    mail_and_dxl.insert(std::to_string(mail.db) + ":" + std::to_string(i % mail.unids.size()));
    mail_and_dxl.insert("dxl:" + std::to_string((i * 7) % docs_[kDxlDb].unids.size()));
  }
  EXPECT_EQ(seen.size(), 2 * bodies_.size() + mail_and_dxl.size());
  EXPECT_EQ(c->Count, seen.size());
  EXPECT_EQ(added, c->Count - 1);
  EXPECT_EQ(c->slotCount, 3 + mail_dbs_);
  EXPECT_EQ(c->AddLinked("", nullptr), 0u);
}

TEST_F(CollectionCorpus, FourteenDatabasesAreGatheredAndAFifteenthIsRefused) {
  VexilCollection* c = GatherAll();
  EXPECT_EQ(c->slotCount, 14);
  EXPECT_EQ(c->Count, DocumentsIn(1, 14));
  const size_t open = HandleCount(kHandleDatabase);
  const std::string fifteenth = UnidText(15, 1);
  EXPECT_EQ(c->AddDoc("", "db15.nsf", fifteenth.c_str()), 0);
  DBHANDLE h = 0;
  ASSERT_EQ(DbOpen("db15.nsf", &h), NOERROR);
  DHANDLE table = 0;
  ASSERT_EQ(IdTableCreate(sizeof(NOTEID), &table), NOERROR);
  IdTableInsert(table, docs_[15].ids[0], nullptr);
  EXPECT_EQ(c->AddIDTable(h, table), 0u);
  NOTEHANDLE note = 0;
  ASSERT_EQ(NoteOpen(h, docs_[15].ids[0], 0, &note), NOERROR);
  EXPECT_EQ(c->AddDocBackend(note), 0);
  NoteClose(note);
  IdTableFree(table);
  DbClose(h);
  EXPECT_EQ(HandleCount(kHandleDatabase), open);
  EXPECT_EQ(c->Count, DocumentsIn(1, 14));
  // Every document once, found through the index and the walk alike.
  std::set<std::string> unids;
  for (const vexil_collection* n = c->firstDoc; n != nullptr; n = n->next) {
    EXPECT_TRUE(unids.insert(UnidOf(n)).second);
    EXPECT_EQ(c->ExistsInCollection(&n->link.noteUnid), n);
  }
}

// Every sort form over the gathered databases, read back by Python.
TEST_F(CollectionCorpus, SortsAreStableSortsOfTheirTitles) {
  VexilCollection* c = GatherAll();
  const struct {
    const char* title;
    const char* category1;
    const char* category2;
    const char* options;
  } runs[] = {
      {"Subject", nullptr, nullptr, ""},
      {"Subject", nullptr, nullptr, "TitleSort=desc"},
      {"Subject", nullptr, nullptr, "TitleSort=num"},
      {"Subject", nullptr, nullptr, "TitleSort=desc,num,case"},
      {"Subject", nullptr, nullptr, "TitleSort=case"},
      {"Subject", nullptr, nullptr, "TitleSort=no"},
      {"Subject", nullptr, nullptr, "Sort=No TitleSort=desc"},
      {"@Left(Subject;10)", nullptr, nullptr, "AllowBlanks=No"},
      {"Subject", nullptr, nullptr, "Charset=UTF-8 TitleSort=sensitive"},
      {"From", nullptr, nullptr, "AllowBlanks=No ISODate=2"},
      {"Subject", "Category", "SubCategory", ""},
      {"Subject", "Category", "SubCategory", "Cat1Sort=desc Cat2Sort=desc TitleSort=num"},
      {"Subject", "Category", "SubCategory", "Cat1Sort=no Cat2Sort=desc"},
      {"Subject", "Category", "SubCategory", "Cat1Sort=case Cat2Sort=no TitleSort=no"},
      {"Subject", "@Left(Category;3)", "@Right(SubCategory;1)", "Cat1Sort=sens,desc"},
      {nullptr, nullptr, nullptr, "Title=Subject Category1=Category Category2=SubCategory Cat2Sort=num"},
  };
  auto doc_json = [](const vexil_collection* n) {
    const auto* t = static_cast<const CollectionTitle*>(n->data);
    char replica[17];
    std::snprintf(replica, sizeof replica, "%08X%08X", n->link.replicaId.Innards[1],
                  n->link.replicaId.Innards[0]);
    const CollectionCategory* k = t != nullptr ? t->category : nullptr;
    return json{{"unid", UnidOf(n)},
                {"replica", replica},
                {"title", testing::Hex(t != nullptr ? t->text : "")},
                {"cat1", testing::Hex(k != nullptr ? k->category1 : "")},
                {"cat2", testing::Hex(k != nullptr ? k->category2 : "")}};
  };
  json sorts = json::array();
  for (const auto& r : runs) {
    SCOPED_TRACE(r.options);
    // The order before: the titles and categories of this call, in the
    // list's order before it sorts.
    ASSERT_EQ(c->SetTitleAndCats(r.title, r.category1, r.category2, r.options), 0);
    json before = json::array();
    for (const vexil_collection* n = c->firstDoc; n != nullptr; n = n->next) before.push_back(doc_json(n));
    ASSERT_EQ(c->SortCollection(r.title, r.category1, r.category2, r.options), 1);
    json after = json::array();
    for (const vexil_collection* n = c->firstDoc; n != nullptr; n = n->next) after.push_back(doc_json(n));
    EXPECT_EQ(after.size(), c->Count);
    json categories = json::array();
    for (const CollectionCategory* k = c->firstCategory; k != nullptr; k = k->next)
      categories.push_back({testing::Hex(k->category1), testing::Hex(k->category2)});
    const bool categorised = c->firstCategory != nullptr;
    EXPECT_EQ(categorised, r.category1 != nullptr || std::strstr(r.options, "Category1=") != nullptr);
    sorts.push_back({{"options", r.options},
                     {"title", r.title != nullptr ? r.title : "Subject"},
                     {"categories", categorised},
                     {"before", before},
                     {"after", after},
                     {"categories_after", categories}});
  }
  const std::string results = data_.File("sorts.json");
  testing::WriteFile(results, json{{"sorts", sorts}}.dump());
  std::vector<std::string> args = {QV_SORT_CHECKER, results};
  for (int db = 1; db <= 14; ++db) {
    const testing::ProgramRun e = testing::RunQvdb({"export-json", docs_[db].name});
    ASSERT_EQ(e.code, 0) << e.err;
    args.push_back(data_.File("export" + std::to_string(db) + ".json"));
    testing::WriteFile(args.back(), e.out);
  }
  const testing::ProgramRun check = testing::RunProgram(testing::Python(), args);
  EXPECT_EQ(check.code, 0) << check.out << check.err;
}

// A render bound to the collection hands its whole text to the event, the
// same text the render leaves in its buffer when nobody listens; the text
// collected by the built-in handler is replayed in order.
TEST_F(CollectionCorpus, RendersBoundToTheCollectionHandTheirTextToItsEvent) {
  VexilCollection* c = NewCollection();
  DBHANDLE memos = 0;
  ASSERT_EQ(DbOpen(docs_[kMemoDb].name.c_str(), &memos), NOERROR);
  size_t compared = 0;
  for (NOTEID id : docs_[kMemoDb].ids) {
    SCOPED_TRACE(id);
    NOTEHANDLE note = 0;
    ASSERT_EQ(NoteOpen(memos, id, 0, &note), NOERROR);
    auto render = [&](const char* options, CollectionActOnTextCallback handler) {
      auto* item = new VexilRTItem(session_.get());
      std::string out;
      if (item->ConnectBackend(note, "Body", 0) == 0) {
        c->SetActOnText(handler);
        g_text.clear();
        char* text = item->defaultChunk->GenerateHTML("", "HTML", options, 0, c, nullptr, nullptr);
        out = Joined();
        if (text != nullptr) {
          out += text;
          QV_FREE(session_.get(), text);
        }
      }
      delete item;
      return out;
    };
    // Every piece to the event: the whole text.
    const std::string whole = render("OutputToEvent=Yes OutputAllToEvent=Yes", CollectText);
    if (whole.empty()) {
      NoteClose(note);
      continue;
    }
    // Nobody listening: the text stays in the buffer, the same text where
    // the buffer holds it all.
    if (whole.size() < 30000) {
      EXPECT_TRUE(render("", nullptr) == whole) << whole.size();
      EXPECT_TRUE(render("OutputToEvent=Yes OutputAllToEvent=Yes", nullptr) == whole) << whole.size();
    }
    EXPECT_TRUE(render("OutputToEvent=2000 OutputAllToEvent=Yes", CollectText) == whole) << whole.size();
    EXPECT_TRUE(whole.size() <= 2000 || g_text.size() > 1);
    // The final flush stays for the generator without OutputAllToEvent=.
    EXPECT_TRUE(render("OutputToEvent=Yes", CollectText) == whole) << whole.size();
    // The built-in handler collects; the replay gives the text back in order.
    session_->CleanUpCachedStuff("ActOnText");
    const std::string tail = render("OutputToEvent=2000", VexilCollection::CopyActOnTextToCache);
    c->SetActOnText(CollectText);
    g_text.clear();
    int raised = 0;
    EXPECT_EQ(RaiseCachedActOnText(c, "ActOnText", &raised), 0);
    const std::string replayed = Joined();
    session_->CleanUpCachedStuff("ActOnText");
    EXPECT_TRUE(whole.size() <= 2000 || raised == 1);
    EXPECT_TRUE(replayed + tail == whole) << "the replay and the final piece make the whole text";
    ++compared;
    NoteClose(note);
  }
  DbClose(memos);
  EXPECT_GT(compared, bodies_.size() / 2);
}

}  // namespace
}  // namespace qv::collection_test
