// The options of a data export as the set-up reads them into the run: the
// JSON shape and metadata, single-document mode, dates, excluded and resume
// documents, relations and repetition, empty values and the event output,
// each a row of a table; the configuration note's "Fmt"; the cleaning of
// tag names. And the end of a run whose first node yields no document.
#include <string>
#include <vector>

#include "collection/export_run.h"
#include "collection_support.h"
#include "core/optstring.h"
#include "options/dbhelpers.h"
#include "platform/status.h"

namespace qv::collection_test {
namespace {

class ExportOptionsTest : public CollectionTest {
 protected:
  // A run of the kind over the option text, its tokens split as the set-up
  // splits them.
  void Prepare(WORD kind, const std::string& options, const UNID* single = nullptr) {
    run_ = ExportRun();
    run_.collection = collection_;
    run_.session = session_.get();
    run_.kind = kind;
    run_.singleUnid = single;
    text_ = options;
    run_.options = text_.data();
    run_.optionsLength = static_cast<DWORD>(text_.size());
    keys_.assign(text_.size() + 1, nullptr);
    lengths_.assign(text_.size() + 1, 0);
    run_.keys = keys_.data();
    run_.keyLengths = lengths_.data();
    run_.tokenCount = SplitOptions(run_.options, run_.keys, run_.keyLengths, static_cast<WORD>(keys_.size()));
  }
  void SetUp() override {
    CollectionTest::SetUp();
    collection_ = NewCollection();
  }
  void TearDown() override {
    run_.options = nullptr;
    run_.keys = nullptr;
    run_.keyLengths = nullptr;
    delete collection_;
    CollectionTest::TearDown();
  }
  VexilCollection* collection_ = nullptr;
  ExportRun run_;
  std::string text_;
  std::vector<const char*> keys_;
  std::vector<WORD> lengths_;
};

TEST_F(ExportOptionsTest, ShapesAndModesByCase) {
  const UNID one = Unid(1, 1);
  struct Case {
    WORD kind;
    const char* options;
    bool single_unid;
    JsonShape shape;
    bool single;
    bool metadata;
  } cases[] = {
      {kExportKindJSON, "", false, JsonShape::Default, false, false},
      {kExportKindJSON, "JSONFormat=Notes", false, JsonShape::Domino, true, true},
      {kExportKindJSON, "JSONFormat=Cloudant Domino=Yes", false, JsonShape::Cloudant, false, false},
      {kExportKindJSON, "Domino=Yes DominoMetadata=No", false, JsonShape::Domino, true, false},
      {kExportKindJSON, "JSONFormat=mongodb", false, JsonShape::MongoDB, false, false},
      {kExportKindJSON, "JSONFormat=Other MongoDB=Yes", false, JsonShape::MongoDB, false, false},
      {kExportKindJSON, "Watson=yes Salesforce=Yes", false, JsonShape::Salesforce, false, false},
      {kExportKindJSON, "", true, JsonShape::Domino, true, true},
      {kExportKindJSON, "JSONFormat=Mongo", true, JsonShape::MongoDB, true, false},
      {kExportKindJSON, "Single=Maybe", true, JsonShape::Domino, true, true},
      {kExportKindJSON, "Single=No", true, JsonShape::Domino, false, true},
      {kExportKindJSON, "Single=Yes", false, JsonShape::Default, true, false},
      {kExportKindJSON, "Single=Yes Cloudant=Yes", false, JsonShape::Cloudant, false, false},
      {kExportKindXML, "DominoMetadata=Yes Domino=Yes", false, JsonShape::Default, false, true},
      {kExportKindCSV, "DominoMetadata=Yes", false, JsonShape::Default, false, false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.options);
    Prepare(k.kind, k.options, k.single_unid ? &one : nullptr);
    ReadShapeOptions(&run_);
    ReadSingleAndDateOptions(&run_);
    EXPECT_EQ(run_.shape, k.shape);
    EXPECT_EQ(run_.single, k.single);
    EXPECT_EQ(run_.noteMetadata, k.metadata);
  }
}

TEST_F(ExportOptionsTest, DatesAndXmlSwitches) {
  struct Case {
    WORD kind;
    const char* options;
    WORD iso;
    bool declaration;
    bool separate;
  } cases[] = {
      {kExportKindXML, "ISODate=9", 0, true, true},    {kExportKindXML, "ISODate=5 SkipDoctype=No", 5, true, true},
      {kExportKindXML, "SkipDoctype=", 0, false, true}, {kExportKindXML, "SeparateListEntries=No", 0, true, false},
      {kExportKindJSON, "SeparateListEntries=Yes SkipDoctype=Yes", 0, true, false},
      {kExportKindXML, "ISODate=65543", 7, true, true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.options);
    Prepare(k.kind, k.options);
    ReadShapeOptions(&run_);
    ReadSingleAndDateOptions(&run_);
    EXPECT_EQ(run_.isoDate, k.iso);
    EXPECT_EQ(run_.writeDeclaration, k.declaration);
    EXPECT_EQ(run_.separateListEntries, k.separate);
  }
}

TEST_F(ExportOptionsTest, ExcludedAndResumeDocuments) {
  std::string list = UnidText(1, 1) + ",short," + UnidText(1, 2) + ",," + UnidText(1, 3);
  Prepare(kExportKindJSON, "ExcludeUNIDs=" + list + " ResumeAfterUNID=" + UnidText(2, 9));
  ASSERT_EQ(ReadConfigurationOptions(&run_), NOERROR);
  ASSERT_EQ(run_.excluded.size(), 3u);
  const UNID second = Unid(1, 2);
  EXPECT_EQ(std::memcmp(&run_.excluded[1], &second, sizeof(UNID)), 0);
  EXPECT_TRUE(run_.resume);
  // More than fifty: none is dropped.
  list.clear();
  for (int i = 1; i <= 300; ++i) list += (i > 1 ? "," : "") + UnidText(3, i);
  Prepare(kExportKindJSON, "ExcludeUNIDs=" + list + " ResumeAfterUNID=*NONE*");
  ASSERT_EQ(ReadConfigurationOptions(&run_), NOERROR);
  EXPECT_EQ(run_.excluded.size(), 300u);
  const UNID last = Unid(3, 300);
  EXPECT_EQ(std::memcmp(&run_.excluded[299], &last, sizeof(UNID)), 0);
  EXPECT_FALSE(run_.resume);
}

TEST_F(ExportOptionsTest, RelationsAndRepetitionByCase) {
  struct Case {
    WORD kind;
    const char* options;
    bool chunk, item, attach, responses, info, atLeastOnce, empty;
    WORD items;
  } cases[] = {
      {kExportKindCSV, "", false, false, false, false, false, false, true, 1},
      {kExportKindJSON, "RepeatBy=Items", false, true, false, false, false, false, false, 1},
      {kExportKindJSON, "RepeatBy=Attachments", false, false, true, false, true, false, false, 1},
      {kExportKindJSON, "RepeatBy=ChunkItems RepeatChunk=Table", true, false, false, false, true, false, false, 1},
      {kExportKindJSON, "RepeatBy=Chunk", false, false, false, false, true, false, false, 1},
      {kExportKindJSON, "RepeatBy=Chunk RepeatChunk=Table IncludeRepeatInfo=No", true, false, false, false, false, false, false, 1},
      {kExportKindJSON, "RepeatBy=Item RepeatItems=50", false, true, false, false, false, false, false, 20},
      {kExportKindJSON, "RepeatBy=Item RepeatItems=0", false, true, false, false, false, false, false, 1},
      {kExportKindJSON, "RepeatBy=Item RepeatItems=-3 RepeatAtLeastOnce=Yes", false, true, false, false, false, true, false, 1},
      {kExportKindJSON, "RepeatBy=Responses", false, false, false, true, false, false, false, 1},
      {kExportKindJSON, "IncludeRelated=Responses", false, false, false, true, false, true, false, 1},
      {kExportKindJSON, "RepeatBy=Other IncludeRepeatInfo=Yes", false, false, false, false, true, false, false, 1},
      {kExportKindCSV, "AllItems=No", false, false, false, false, false, false, false, 1},
      {kExportKindCSV, "AllItems=Maybe", false, false, false, false, false, false, true, 1},
      {kExportKindXML, "AllItems=Yes", false, false, false, false, false, false, true, 1},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.options);
    Prepare(k.kind, k.options);
    ReadRelationOptions(&run_);
    EXPECT_EQ(run_.repeatByChunk, k.chunk);
    EXPECT_EQ(run_.repeatByItem, k.item);
    EXPECT_EQ(run_.repeatByAttachment, k.attach);
    EXPECT_EQ(run_.includeResponses, k.responses);
    EXPECT_EQ(run_.repeatInfo, k.info);
    EXPECT_EQ(run_.repeatAtLeastOnce, k.atLeastOnce);
    EXPECT_EQ(run_.writeEmptyValues, k.empty);
    if (k.item) EXPECT_EQ(run_.repeatItems, k.items);
  }
  Prepare(kExportKindJSON, "RepeatBy=Chunk RepeatChunk='Table *.Cell' RepeatChunkSelection=x");
  ReadRelationOptions(&run_);
  EXPECT_STREQ(run_.repeatBody, "Body");
  EXPECT_EQ(run_.repeatChunkStar, 6);
  EXPECT_STREQ(run_.repeatChunkSelection, "x");
}

TEST_F(ExportOptionsTest, TheEventOptionByCase) {
  struct Case {
    const char* options;
    bool on;
    WORD size;
  } cases[] = {{"", false, 0},          {"OutputToEvent=yes", true, 0},     {"OutputToEvent=100", true, 2048},
               {"OutputToEvent=5000", true, 5000}, {"OutputToEvent=70000", true, 4464},
               {"OutputToEvent=65535", true, 64382}, {"OutputToEvent=0", false, 0}, {"OutputToEvent=No", false, 0},
               {"OutputToEvent=65536", false, 0}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.options);
    Prepare(kExportKindJSON, k.options);
    ReadEventOption(&run_);
    EXPECT_EQ(run_.outputToEvent, k.on);
    EXPECT_EQ(run_.eventChunkSize, k.size);
  }
}

TEST_F(ExportOptionsTest, TagNamesAreCleaned) {
  struct Case {
    const char* value;
    const char* cleaned;
  } cases[] = {{"2024 Sales Report!", "SalesReport"}, {"123-+", ""},  {"a-b_c.d", "a-bcd"},
               {"  x\xE9y", "xy"}, {"", ""}};
  for (const Case& k : cases) {
    char out[64];
    CleanTagName(k.value, out);
    EXPECT_STREQ(out, k.cleaned) << k.value;
  }
  char out[64];
  CleanTagName(std::string(200, 'a').c_str(), out);
  EXPECT_EQ(std::strlen(out), 63u);
}

TEST_F(ExportOptionsTest, TheConfigurationNoteNamesTheFormat) {
  struct Case {
    const char* fmt;
    WORD kind;
  } cases[] = {{"XML", kExportKindXML},
               {"JSON with HTML", kExportKindJSON},
               {"CSV plain", kExportKindCSV | kExportKindPlainText},
               {"json html", kExportKindJSON | kExportKindHTML},
               {"Nothing", kExportKindJSON}};
  json notes = json::array();
  for (size_t i = 0; i < std::size(cases); ++i)
    notes.push_back(Doc(1, static_cast<int>(i + 1), {TextItem("Fmt", cases[i].fmt), TextItem("IterType", "Responses")}));
  MakeDb(1, notes);
  DBHANDLE db = 0;
  ASSERT_EQ(DbOpen("db1.nsf", &db), NOERROR);
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].fmt);
    NOTEHANDLE note = 0;
    const UNID u = Unid(1, static_cast<int>(i + 1));
    ASSERT_EQ(NoteOpenByUnid(db, &u, 0, &note), NOERROR);
    Prepare(kExportKindJSON, "DirectHandle=" + std::to_string(note));
    ASSERT_EQ(ReadConfigurationOptions(&run_), NOERROR);
    EXPECT_EQ(run_.kind, cases[i].kind);
    ReadRelationOptions(&run_);
    EXPECT_TRUE(run_.includeResponses);
    NoteClose(note);
    // A closed note is no longer an open note.
    Prepare(kExportKindJSON, "DirectHandle=" + std::to_string(note));
    EXPECT_EQ(ReadConfigurationOptions(&run_), 1028);
  }
  DbClose(db);
}

// The first node of the collection is a view that yields no document: the
// run ends with 546 and its message in the log.
TEST_F(ExportOptionsTest, AFirstNodeWithoutDocumentsEndsTheRun) {
  ASSERT_EQ(testing::RunQvdb({"create", data_.File("views.nsf")}).code, 0);
  ASSERT_EQ(testing::RunQvdb({"import", data_.File("views.nsf"), std::string(QV_FIXTURES) + "/views/views.json"}).code, 0);
  VexilCollection* c = NewCollection();
  ASSERT_GT(c->AddByView(nullptr, "views.nsf", "By Subject", nullptr, "LateBinding=Yes"), 0u);
  ASSERT_NE(c->firstDoc, nullptr);
  auto* cursor = static_cast<ViewEntryCursor*>(c->firstDoc->data);
  const HCOLLECTION view = cursor->view;
  cursor->view = 0xFFFF;  // a view whose reads fail
  testing::LogCapture log;
  const std::string path = data_.File("none.json");
  c->SaveAsIterInternal(path.c_str(), "XHTML", nullptr, nullptr, kExportKindJSON, "Logging=All", 0, nullptr, 1,
                        nullptr, nullptr);
  cursor->view = view;
  EXPECT_EQ(c->status, 546);
  EXPECT_TRUE(log.Contains("No documents found to add to JSON file '" + path + "'"));
  const std::string text = testing::ReadFile(data_.File("none.log"));
  const std::string last = "No documents found to add to JSON file '" + path + "'\n";
  ASSERT_GE(text.size(), last.size());
  EXPECT_EQ(text.substr(text.size() - last.size()), last);
  delete c;
}

}  // namespace
}  // namespace qv::collection_test
