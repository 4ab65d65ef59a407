// The records of a collection's data export: the document loop (single
// documents, resuming, exclusions, the buffer limit, reports, the log, a
// document that cannot be opened, split CSV files), the record starts of
// every JSON shape, XML and RSS, the CSV header and row columns, and the
// field writer's cases (lists, Boolean words, the number clamp, missing
// values, escaping, quoting, groups, store-only entries). Every output is
// read back by Python's json and csv and by xmllint.
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "collection/item_list.h"
#include "collection_support.h"
#include "core/errhook.h"
#include "platform/memory.h"
#include "support/python.h"

namespace qv::collection_test {
namespace {

namespace fs = std::filesystem;

std::string g_event;
WORD TakeEvent(VexilCollection*, const char* text, WORD length) {
  g_event.append(text, length);
  return 0;
}

// A TIMEDATE of a fixed day as the platform stores it (base64 of 8 bytes)
// is not needed: qvdb import takes ISO times.
json Number(const std::string& name, double d) { return {{"name", name}, {"number", d}}; }
json List(const std::string& name, std::vector<std::string> entries) {
  return {{"name", name}, {"textlist", entries}};
}
json Raw(const std::string& name, int type, const std::string& bytes, int flags = 4) {
  return {{"name", name}, {"raw", {{"type", type}, {"base64", Base64Of(bytes)}}}, {"flags", flags}};
}
std::string Word16(int w) { return std::string{static_cast<char>(w & 0xFF), static_cast<char>((w >> 8) & 0xFF)}; }
std::string Double(double d) { return std::string(reinterpret_cast<const char*>(&d), sizeof d); }

class ExportRecordsTest : public CollectionTest {
 protected:
  void SetUp() override {
    CollectionTest::SetUp();
    g_event.clear();
    json docs = json::array();
    docs.push_back(Doc(1, 1,
                       {TextItem("Form", "Memo"), TextItem("Subject", "one & <two>"), List("Categories", {"a", "b", "c"}),
                        List("Single", {"solo"}), Number("Priority", 12.5), Number("Zero", 0), Number("Five", 5),
                        {{"name", "PostedDate"}, {"time", "2024-03-01T12:00:00Z"}}, TextItem("Yes", "Yes"),
                        TextItem("Maybe", "maybe"), TextItem("Off", "off"), TextItem("Feature", "feature"),
                        TextItem("Empty", ""), TextItem("Tab", "a\tb/c"), TextItem("Quoted", "x,\"y\""),
                        TextItem("Cdata", "a]]>b & c"), {{"name", "Hidden"}, {"number", 12}, {"flags", 0}},
                        TextItem("Semi", "];[")}));
    for (int i = 2; i <= 5; ++i)
      docs.push_back(Doc(1, i, {TextItem("Form", "Memo"), TextItem("Subject", "doc " + std::to_string(i))}));
    MakeDb(1, docs);
    out_ = data_.File("out");
    fs::create_directories(out_);
  }
  VexilCollection* Docs(int n) {
    VexilCollection* c = NewCollection();
    for (int i = 1; i <= n; ++i) EXPECT_EQ(c->AddDoc("", "db1.nsf", UnidText(1, i).c_str()), 1);
    return c;
  }
  // The buffer output of one format over the first n documents.
  std::string Gen(WORD kind, const char* list, const std::string& options, int n = 1, VexilCollection** keep = nullptr) {
    VexilCollection* c = Docs(n);
    std::vector<char> buffer(65406, 0);
    if (kind == kExportKindJSON) c->GenerateJSON("XHTML", list, nullptr, options.c_str(), 0, buffer.data(), nullptr, nullptr);
    if (kind == kExportKindXML) c->GenerateXML("XHTML", list, nullptr, options.c_str(), 0, buffer.data(), nullptr, nullptr);
    if (kind == kExportKindCSV) c->GenerateCSV("XHTML", list, nullptr, options.c_str(), 0, buffer.data(), nullptr, nullptr);
    status_ = c->status;
    code_ = c->errorCode;
    count_ = c->EntriesProcessed;
    if (keep != nullptr) *keep = c;
    else delete c;
    return buffer.data();
  }
  std::string Check(const std::string& kind, const std::string& text) {
    const std::string file = data_.File("check." + kind);
    testing::WriteFile(file, text);
    const testing::ProgramRun r = testing::RunProgram(testing::Python(), {QV_EXPORT_CHECKER, kind, file, "0"});
    return r.out + r.err;
  }
  std::string out_;
  WORD status_ = 0;
  WORD code_ = 0;
  DWORD count_ = 0;
};

const WORD J = kExportKindJSON;
const WORD X = kExportKindXML;
const WORD C = kExportKindCSV;

TEST_F(ExportRecordsTest, FieldValuesByCase) {
  struct Case {
    WORD kind;
    const char* list;
    const char* options;
    const char* expected;  // a piece of the output
  } cases[] = {
      // Lists: an array of the entries; one entry is the plain string.
      {J, "Categories", "", "\"Categories\":[\"a\",\"b\",\"c\"]"},
      {J, "Single", "", "\"Single\":\"solo\""},
      {X, "Categories", "", "<Categories>a</Categories>\n<Categories>b</Categories>\n<Categories>c</Categories>\n"},
      {X, "Categories", "SeparateListEntries=No", "<Categories>a;b;c</Categories>\n"},
      {C, "Categories", "", "a;b;c\n"},
      // Boolean words.
      {J, "Yes{B},Maybe{B},Off{B},Feature{B},Empty{B}", "IncludeUNID=No",
       "{\"Yes\":true,\"Maybe\":true,\"Off\":false,\"Feature\":false,\"Empty\":false}"},
      {J, "Priority{B},Zero{B}", "IncludeUNID=No", "{\"Priority\":true,\"Zero\":false}"},
      // Numbers and the clamp.
      {J, "Priority,Five{N10;20}", "IncludeUNID=No", "{\"Priority\":12.5,\"Five\":10}"},
      {X, "Priority", "", "<Priority>12.5</Priority>\n"},
      {C, "Priority", "Separator=;", "\"12.5\"\n"},
      // Missing items.
      {C, "Subject,Absent,Priority", "", "one &amp; &lt;two&gt;,,12.5\n"},
      {C, "Subject,Absent,Priority", "Separator=;", "one &amp; &lt;two&gt;\";\"\";\"12.5\"\n"},
      {J, "Absent{B},Nothing{N}", "IncludeUNID=No", "{\"Absent\":false,\"Nothing\":0}"},
      {X, "Absent", "", "<Absent></Absent>\n"},
      // Escaping: JSON byte table, XML once, CDATA split, CSV quotes.
      {J, "Tab", "IncludeUNID=No", "{\"Tab\":\"a b\\/c\"}"},
      {J, "Subject", "IncludeUNID=No", "{\"Subject\":\"one &amp; &lt;two&gt;\"}"},
      {X, "Subject", "", "<Subject>one &amp; &lt;two&gt;</Subject>\n"},
      {X, "Cdata{C}", "", "<Cdata><![CDATA[a]]]]><![CDATA[>b & c]]></Cdata>\n"},
      {X, "Cdata{C}", "UseCDATA=No", "<Cdata>a]]&gt;b &amp; c</Cdata>\n"},
      {C, "Quoted", "", "\"x,&quot;y&quot;\"\n"},
      {J, "Semi", "IncludeUNID=No", "{\"Semi\":\"];[\"}"},
      // Properties, formulas, literals and store-only entries.
      {J, "#Responses,#UNID=Id,!Nope=Nope", "IncludeUNID=No",
       "{\"$Responses\":\"-1\",\"Id\":\"D0000001000000000000000000000001\",\"Nope\":\"\"}"},
      {J, "#DBName", "IncludeUNID=No", "{\"$DBName\":\"db1.nsf\"}"},
      {J, "@Left(Subject;3)=Short", "IncludeUNID=No", "{\"Short\":\"one\"}"},
      {X, "@Left(Subject;3)=Short", "", "<document>\n<Short>one</Short>\n</document>"},
      {J, "@Error=Bad", "IncludeUNID=No", "{\"Bad\":\"\"}"},
      {J, "Subject{P},Priority", "IncludeUNID=No", "{\"Priority\":12.5}"},
      {C, "Subject{P},Priority", "FieldTitles=Yes", "Priority\n12.5\n"},
      // Groups.
      {J, "Subject=g/s,Priority=g/p,Zero", "IncludeUNID=No", "{\"g\": {\"s\":\"one &amp; &lt;two&gt;\",\"p\":12.5},\"Zero\":0}"},
      {X, "Subject=g/s", "", "<g><s>one &amp; &lt;two&gt;</s>\n</g>"},
      // The Domino shape's metadata object.
      {J, "Hidden,Subject", "Domino=Yes Single=No DominoMetadata=No",
       "\"Hidden\":{\"summary\":false,\"type\":\"number\", \"content\":12},\"Subject\":\"one &amp; &lt;two&gt;\"}"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(std::string(k.list) + " " + k.options);
    const std::string text = Gen(k.kind, k.list, k.options);
    EXPECT_EQ(status_, 0);
    EXPECT_NE(text.find(k.expected), std::string::npos) << text;
    const std::string reader = k.kind == J ? "json" : k.kind == X ? "xml" : "csv";
    EXPECT_EQ(Check(reader, text).rfind("ok", 0), 0u) << Check(reader, text) << text;
  }
}

TEST_F(ExportRecordsTest, TheDatabaseNameIsTheFilePartOfItsPath) {
  fs::create_directories(data_.File("mail"));
  ASSERT_EQ(testing::RunQvdb({"create", data_.File("mail/sales.nsf"), "--replica-id", ReplicaText(8)}).code, 0);
  testing::WriteFile(data_.File("sales.json"), json{{"notes", json::array({Doc(8, 1, {TextItem("Form", "Memo")})})}}.dump());
  ASSERT_EQ(testing::RunQvdb({"import", data_.File("mail/sales.nsf"), data_.File("sales.json")}).code, 0);
  VexilCollection* c = NewCollection();
  ASSERT_EQ(c->AddDoc("", "mail/sales.nsf", UnidText(8, 1).c_str()), 1);
  std::vector<char> buffer(65406, 0);
  c->GenerateJSON("XHTML", "#DBName=Name,#DBPath=Path", nullptr, "MongoDB=Yes IncludeUNID=No", 0, buffer.data(),
                  nullptr, nullptr);
  const json got = json::parse(buffer.data());
  EXPECT_EQ(got[0]["Name"], "sales.nsf") << buffer.data();
  EXPECT_NE(got[0]["Path"].get<std::string>().find("sales.nsf"), std::string::npos);
  delete c;
}

TEST_F(ExportRecordsTest, TheClampLogsEachAdjustment) {
  VexilCollection* c = Docs(1);
  const std::string path = out_ + "/clamp.json";
  EXPECT_EQ(c->ExportToJSON(path.c_str(), "Five{N10;20},Priority{N0;10}", "Logging=All", 0, nullptr), 1);
  const std::string log = testing::ReadFile(out_ + "/clamp.log");
  EXPECT_NE(log.find("D0000001000000000000000000000001 field 'Five' value of 5.000000 below minimum of 10.000000. Adjusted.\n"),
            std::string::npos) << log;
  EXPECT_NE(log.find("field 'Priority' value of 12.500000 above maximum of 10.000000. Adjusted.\n"), std::string::npos);
  delete c;
}

TEST_F(ExportRecordsTest, RecordStartsOfEveryShape) {
  struct Case {
    WORD kind;
    const char* options;
    const char* expected;
  } cases[] = {
      {J, "", "{\"orsan-results\": {\n \"documents\":[{\"UNID\":\"D0000001000000000000000000000001\",\"Subject\":"},
      {J, "MongoDB=Yes IncludeParentUNID=Yes", "[\n{\"_id\":\"D0000001000000000000000000000001\", \"_id_parent\":\"00000000000000000000000000000000\",\"Subject\""},
      {J, "Salesforce=Yes SalesforceIDItem=Form", "[\n{\"Id\":\"Memo\", \"NotesUNID__c\":"},
      {J, "Cloudant=Yes", "{\"docs\":[{\"_id\":"},
      {J, "IncludeParentUNID=Yes IncludeUNID=No", "{\"PARENTUNID\":\"00000000000000000000000000000000\",\"Subject\""},
      {J, "IncludeLink=htm LinkURLDirectory=/docs/", "\"LINKPATH\":\"\\/docs\\/D0000001000000000000000000000001.htm\""},
      {X, "", "<document>\n<Subject>"},
      {X, "IncludeUNID=Yes IncludeParentUNID=Yes DocTag=rec",
       "<rec unid=\"D0000001000000000000000000000001\" parentunid=\"00000000000000000000000000000000\">\n"},
      {X, "XMLFormat=RSS", "<item>\n<guid isPermaLink=\"false\">D0000001000000000000000000000001</guid>\n<Subject>"},
      {X, "XMLFormat=RSS Permalink=Form PermalinkBase='http://x/'", "<guid isPermaLink=\"true\">http://x/Memo</guid>"},
      {X, "DocExtra='<extra/>'", "<document>\n<extra/><Subject>"},
      {X, "DominoMetadata=Yes", " form=\"Memo\" parentunid=\"00000000000000000000000000000000\">\n<Subject>"},
      {C, "FieldTitles=Yes IncludeUNID=Yes", "UNID,Subject\nD0000001000000000000000000000001,one &amp; &lt;two&gt;\n"},
      {C, "FieldTitles=Yes IncludeUNID=Yes Separator=tab", "UNID\tSubject\nD0000001000000000000000000000001\t\"one"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.options);
    const std::string text = Gen(k.kind, "Subject", k.options, 2);
    EXPECT_EQ(status_, 0);
    EXPECT_EQ(count_, 2u);
    EXPECT_NE(text.find(k.expected), std::string::npos) << text;
    const std::string reader = k.kind == J ? "json" : k.kind == X ? "xml" : "csv";
    const std::string answer = Check(reader, text);
    EXPECT_EQ(answer.rfind("ok", 0), 0u) << answer << text;
  }
}

TEST_F(ExportRecordsTest, TheLoopTakesTheDocumentsItShould) {
  struct Case {
    const char* name;
    std::string options;
    const UNID* single;
    std::vector<int> expected;  // documents written
  } cases[] = {
      {"all", "", nullptr, {1, 2, 3, 4, 5}},
      {"resume after the third", "ResumeAfterUNID=" + UnidText(1, 3), nullptr, {4, 5}},
      {"resume after none of them", "ResumeAfterUNID=" + UnidText(1, 9), nullptr, {}},
      {"exclusions", "ExcludeUNIDs=" + UnidText(1, 2) + "," + UnidText(1, 4), nullptr, {1, 3, 5}},
      {"single mode", "Single=Yes", nullptr, {1}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    VexilCollection* c = Docs(5);
    // A resumed run adds to its file: each case writes one of its own.
    const std::string path = out_ + "/loop" + std::to_string(&k - cases) + ".json";
    c->SaveAsIterInternal(path.c_str(), "XHTML", "Subject", nullptr, J, (k.options + " MongoDB=Yes IncludeUNID=Yes").c_str(), 0,
                          nullptr, 1, k.single, nullptr, nullptr);
    EXPECT_EQ(c->status, 0);
    const json got = json::parse(testing::ReadFile(path));
    std::vector<int> docs;
    for (const json& d : got) docs.push_back(std::stoi(d["_id"].get<std::string>().substr(24), nullptr, 16));
    EXPECT_EQ(docs, k.expected);
    EXPECT_EQ(c->EntriesProcessed, k.expected.size());
    delete c;
  }
  // A single UNID exports only that document.
  VexilCollection* c = Docs(3);
  const UNID second = Unid(1, 2);
  std::vector<char> buffer(65406, 0);
  c->SaveAsIterInternal(nullptr, "XHTML", "Subject", nullptr, J, "", 0, buffer.data(), 0, &second, nullptr, nullptr);
  EXPECT_EQ(c->EntriesProcessed, 1u);
  EXPECT_NE(std::string(buffer.data()).find("\"doc 2\""), std::string::npos) << buffer.data();
  delete c;
}

TEST_F(ExportRecordsTest, ADocumentThatCannotBeOpenedWritesNoRecord) {
  VexilCollection* c = Docs(3);
  DBHANDLE db = 0;
  ASSERT_EQ(DbOpen(data_.File("db1.nsf").c_str(), &db), NOERROR);
  NOTEID id = 0;
  const UNID second = Unid(1, 2);
  ASSERT_EQ(NoteGetInfoByUnid(db, &second, &id, nullptr, nullptr, nullptr), NOERROR);
  ASSERT_EQ(NoteDelete(db, id, 0), NOERROR);
  DbClose(db);
  const std::string path = out_ + "/gone.csv";
  EXPECT_EQ(c->ExportToCSV(path.c_str(), "Subject", "Logging=All ReportInterval=1 IncludeUNID=Yes", nullptr), 1);
  const std::string text = testing::ReadFile(path);
  EXPECT_EQ(text.find(UnidText(1, 2)), std::string::npos) << text;
  EXPECT_EQ(c->EntriesProcessed, 2u);
  const std::string log = testing::ReadFile(out_ + "/gone.log");
  EXPECT_EQ(log.find(UnidText(1, 2)), std::string::npos) << log;
  EXPECT_NE(log.find(UnidText(1, 3) + ": About to process\n"), std::string::npos) << log;
  delete c;
}

TEST_F(ExportRecordsTest, ReportsAndLogLines) {
  // 25 documents, a report every 10: after 10, 20 and 25, then the final one.
  json docs = json::array();
  for (int i = 1; i <= 25; ++i) docs.push_back(Doc(2, i, {TextItem("Subject", "d" + std::to_string(i))}));
  MakeDb(2, docs);
  VexilCollection* c = NewCollection();
  EXPECT_EQ(c->AddByFormula("", "db2.nsf", "", ""), 25u);
  testing::HostRoutineCapture host;
  testing::LogCapture server;
  for (const char* logging : {"Logging=Errors", "Logging=All"}) {
    SCOPED_TRACE(logging);
    const std::string path = out_ + "/reports.xml";
    EXPECT_EQ(c->ExportToXML(path.c_str(), "Subject", (std::string("ReportInterval=10 ") + logging).c_str(), 0, nullptr), 1);
    const std::string log = testing::ReadFile(out_ + "/reports.log");
    size_t processed = 0;
    for (size_t at = log.find(": processed"); at != std::string::npos; at = log.find(": processed", at + 1)) ++processed;
    EXPECT_EQ(processed, std::string(logging) == "Logging=All" ? 25u : 0u) << log;
  }
  int reports = 0;
  for (const auto& m : host.Messages()) {
    if (m.text.find(" of 25 written to XML after ") != std::string::npos) ++reports;
  }
  EXPECT_EQ(reports, 6);  // 10, 20 and 25 in each of the two runs
  EXPECT_TRUE(server.Contains("10 of 25 written to XML after "));
  EXPECT_TRUE(server.Contains("25 of 25 processed. 0 rows written to XML"));
  delete c;
}

TEST_F(ExportRecordsTest, TheBufferLimit) {
  // A root of 35 bytes and records of 1,000 bytes (\",\" and a newline
  // before each but the first): the 62nd starts at 61,033 bytes, the 63rd
  // would start past the limit.
  json docs = json::array();
  for (int i = 1; i <= 70; ++i) docs.push_back(Doc(3, i, {TextItem("Text", std::string(945, 'a' + i % 26))}));
  MakeDb(3, docs);
  for (const char* raise : {"", "RaiseErrorOnBufferLimit=Yes"}) {
    SCOPED_TRACE(raise);
    VexilCollection* c = NewCollection();
    EXPECT_EQ(c->AddByFormula("", "db3.nsf", "", ""), 70u);
    testing::HostRoutineCapture host;
    std::vector<char> buffer(65406, 0);
    c->GenerateJSON("XHTML", "Text", nullptr, raise, 0, buffer.data(), nullptr, nullptr);
    EXPECT_EQ(c->status, 0);
    EXPECT_EQ(c->errorCode, std::string(raise).empty() ? 0 : 20035);
    const json got = json::parse(buffer.data());
    EXPECT_EQ(got["orsan-results"]["documents"].size(), 62u);
    EXPECT_EQ(got["orsan-results"]["Count"], 62);
    int said = 0;
    for (const auto& m : host.Messages())
      said += m.text == "ORSAN: Collection output buffer size cutoff - additional documents skipped";
    EXPECT_EQ(said, std::string(raise).empty() ? 1 : 0);
    delete c;
  }
  // A record that does not fit what is left is taken out whole.
  json big = json::array();
  for (int i = 1; i <= 5; ++i) big.push_back(Doc(4, i, {TextItem("Text", std::string(20000, 'x'))}));
  MakeDb(4, big);
  VexilCollection* c = NewCollection();
  EXPECT_EQ(c->AddByFormula("", "db4.nsf", "", ""), 5u);
  std::vector<char> buffer(65406, 0);
  c->GenerateCSV("XHTML", "Text", nullptr, "FieldTitles=Yes", 0, buffer.data(), nullptr, nullptr);
  const std::string text = buffer.data();
  EXPECT_LT(text.size(), 65406u);
  EXPECT_EQ(c->EntriesProcessed, 3u);
  const std::string answer = Check("csv", text);
  EXPECT_EQ(answer.rfind("ok", 0), 0u) << answer;
  delete c;
}

TEST_F(ExportRecordsTest, TheEventAndTheFileTakeEverything) {
  json docs = json::array();
  for (int i = 1; i <= 40; ++i)
    docs.push_back(Doc(5, i, {TextItem("Text", std::string(5000, 'k')), List("L", {"a", "b"})}));
  MakeDb(5, docs);
  VexilCollection* c = NewCollection();
  EXPECT_EQ(c->AddByFormula("", "db5.nsf", "", ""), 40u);
  for (WORD kind : {J, X, C}) {
    SCOPED_TRACE(kind);
    const std::string reader = kind == J ? "json" : kind == X ? "xml" : "csv";
    const std::string path = out_ + "/all." + reader;
    if (kind == J) c->ExportToJSON(path.c_str(), "Text,L", "", 0, nullptr);
    if (kind == X) c->ExportToXML(path.c_str(), "Text,L", "", 0, nullptr);
    if (kind == C) c->ExportToCSV(path.c_str(), "Text,L", "FieldTitles=Yes", nullptr);
    EXPECT_EQ(c->status, 0);
    EXPECT_EQ(c->EntriesProcessed, 40u);
    const std::string file = testing::ReadFile(path);
    EXPECT_GT(file.size(), 200000u);
    EXPECT_EQ(Check(reader, file).rfind("ok", 0), 0u);
    g_event.clear();
    std::vector<char> buffer(65406, 0);
    const char* options = kind == C ? "FieldTitles=Yes OutputToEvent=Yes" : "OutputToEvent=3000";
    if (kind == J) c->GenerateJSON("XHTML", "Text,L", nullptr, options, 0, buffer.data(), nullptr, TakeEvent);
    if (kind == X) c->GenerateXML("XHTML", "Text,L", nullptr, options, 0, buffer.data(), nullptr, TakeEvent);
    if (kind == C) c->GenerateCSV("XHTML", "Text,L", nullptr, options, 0, buffer.data(), nullptr, TakeEvent);
    EXPECT_EQ(c->EntriesProcessed, 40u);
    if (kind != X) EXPECT_EQ(g_event, file);
    EXPECT_EQ(Check(reader, g_event).rfind("ok", 0), 0u);
  }
  delete c;
}

TEST_F(ExportRecordsTest, SplitCsvFilesStartWithTheHeader) {
  VexilCollection* c = Docs(5);
  const std::string path = out_ + "/a.csv";
  EXPECT_EQ(c->ExportToCSV(path.c_str(), "Subject", "MaxRowsPerFile=2 FieldTitles=Yes", nullptr), 1);
  EXPECT_EQ(testing::ReadFile(path), "Subject\none &amp; &lt;two&gt;\ndoc 2\n");
  EXPECT_EQ(testing::ReadFile(out_ + "/a2.csv"), "Subject\ndoc 3\ndoc 4\n");
  EXPECT_EQ(testing::ReadFile(out_ + "/a3.csv"), "Subject\ndoc 5\n");
  delete c;
}

TEST_F(ExportRecordsTest, RichTextValuesAreWritten) {
  testing::WriteFile(data_.File("rich.cdt"), "PARAGRAPH\nTEXT FontID=0x0A000001 \"hello\"\n");
  json docs = json::array({Doc(6, 1, {TextItem("Subject", "s"), {{"name", "Body"}, {"cdtext", "rich.cdt"}}})});
  MakeDb(6, docs);
  VexilCollection* c = NewCollection();
  EXPECT_EQ(c->AddDoc("", "db6.nsf", UnidText(6, 1).c_str()), 1);
  const std::string path = out_ + "/rich.json";
  EXPECT_EQ(c->ExportToJSON(path.c_str(), "Subject,Body", "Logging=All", 0, nullptr), 1);
  EXPECT_EQ(c->status, 0);
  const json read = json::parse(testing::ReadFile(path));
  EXPECT_NE(read.dump().find("hello"), std::string::npos) << read.dump();
  // Repeated rows and related documents are written.
  for (const char* options : {"RepeatBy=Items", "IncludeRelated=Responses"}) {
    EXPECT_EQ(c->ExportToJSON(path.c_str(), "Subject", options, 0, nullptr), 1);
    EXPECT_EQ(c->status, 0) << options;
  }
  delete c;
}

TEST_F(ExportRecordsTest, TheDocumentKeyIsAFileNamePart) {
  VexilCollection* c = Docs(1);
  const std::string path = out_ + "/keyed.csv";
  struct Case {
    const char* formula;
    std::string line;
  } cases[] = {
      {"Form", UnidText(1, 1) + ": About to process as 'Memo'\n"},
      {"\"out/sub/name\"", UnidText(1, 1) + ": About to process as 'name'\n"},
      {"\"../..\"", UnidText(1, 1) + ": About to process\n"},
      {"\"dir/\"", UnidText(1, 1) + ": About to process\n"},
      {"\"a\" + @Char(9)", UnidText(1, 1) + ": About to process\n"},
      {"\"\"", UnidText(1, 1) + ": About to process\n"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.formula);
    const std::string options = std::string("Logging=All UniqueIDFormula='") + k.formula + "'";
    EXPECT_EQ(c->ExportToCSV(path.c_str(), "Subject", options.c_str(), nullptr), 1);
    const std::string log = testing::ReadFile(out_ + "/keyed.log");
    EXPECT_NE(log.find(k.line), std::string::npos) << log;
  }
  delete c;
}

WORD StopAtFirstEvent(VexilCollection* c, const char* text, WORD length) {
  g_event.append(text, length);
  c->errorCode = 20034;  // as a writer keeps a cut field's code
  return 0;
}

TEST_F(ExportRecordsTest, ACollectionErrorStopsTheRun) {
  VexilCollection* c = Docs(3);
  std::vector<char> buffer(65406, 0);
  c->GenerateJSON("XHTML", "Subject", nullptr, "OutputToEvent=Yes MongoDB=Yes", 0, buffer.data(), nullptr,
                  StopAtFirstEvent);
  EXPECT_EQ(c->status, 257);
  EXPECT_EQ(c->errorCode, 20034);
  EXPECT_EQ(c->EntriesProcessed, 1u);
  EXPECT_EQ(g_event.find(UnidText(1, 2)), std::string::npos) << g_event;
  delete c;
}

TEST_F(ExportRecordsTest, HostileValuesStayReadable) {
  std::string every;
  for (int b = 0; b < 32; ++b) every += static_cast<char>(b);
  every += "\"'<>&]]>];[/\\";
  std::string text_list = Word16(3);
  for (const std::string& e : {every, std::string("];["), std::string(3000, 'q')}) text_list += Word16(static_cast<int>(e.size()));
  text_list += every + "];[" + std::string(3000, 'q');
  std::string big_list = Word16(10000);
  for (int i = 0; i < 10000; ++i) big_list += Word16(1);
  big_list += std::string(10000, 'z');
  // Range counts past the value.
  const std::string numbers = Word16(5000) + Word16(0) + Double(1.5) + Double(2.5);
  const std::string times = Word16(300) + Word16(200) + std::string(8, '\x01');
  const std::string bad_list = Word16(9) + Word16(60000);
  json docs = json::array({Doc(7, 1,
                                {Raw("Every", 0x500, every), Raw("List", 0x501, text_list), Raw("Big", 0x501, big_list),
                                 Raw("Numbers", 0x301, numbers), Raw("Times", 0x401, times), Raw("BadList", 0x501, bad_list),
                                 Raw("Huge", 0x500, std::string(64000, 'h') + "&\"<"),
                                 Raw("NaN", 0x300, Double(std::nan(""))), Raw("Short", 0x300, "ab")})});
  MakeDb(7, docs);
  for (WORD kind : {J, X, C}) {
    for (const char* options : {"", "UseCDATA=Yes", "Separator=;"}) {
      SCOPED_TRACE(std::to_string(kind) + options);
      VexilCollection* c = NewCollection();
      EXPECT_EQ(c->AddDoc("", "db7.nsf", UnidText(7, 1).c_str()), 1);
      const char* list = "Every,Every{C}=E2,List,Big,Numbers,Times,BadList,Huge,NaN,Short,@Error=F,@Left(=G";
      // A buffer with a guard behind it: nothing is written past its end.
      std::vector<char> buffer(65406 + 64, '\x7f');
      if (kind == J) c->GenerateJSON("XHTML", list, nullptr, options, 0, buffer.data(), nullptr, nullptr);
      if (kind == X) c->GenerateXML("XHTML", list, nullptr, options, 0, buffer.data(), nullptr, nullptr);
      if (kind == C) c->GenerateCSV("XHTML", list, nullptr, options, 0, buffer.data(), nullptr, nullptr);
      EXPECT_EQ(std::string(buffer.data() + 65406, 64), std::string(64, '\x7f'));
      const std::string reader = kind == J ? "json" : kind == X ? "xml" : "csv";
      const std::string answer = Check(reader, buffer.data());
      EXPECT_EQ(answer.rfind("ok", 0), 0u) << answer.substr(0, 300);
      // The same through a file: every record whole.
      const std::string path = out_ + "/hostile." + reader;
      if (kind == J) c->ExportToJSON(path.c_str(), list, options, 0, nullptr);
      if (kind == X) c->ExportToXML(path.c_str(), list, options, 0, nullptr);
      if (kind == C) c->ExportToCSV(path.c_str(), "XHTML", list, nullptr, options, 0, nullptr);
      EXPECT_EQ(c->status, 0);
      const std::string whole = Check(reader, testing::ReadFile(path));
      EXPECT_EQ(whole.rfind("ok", 0), 0u) << whole.substr(0, 300);
      delete c;
    }
  }
}

}  // namespace
}  // namespace qv::collection_test
