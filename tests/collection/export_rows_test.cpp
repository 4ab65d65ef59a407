// Rows of a data export repeated by chunk, attachment, response and item:
// how many rows each document gives, what each row carries (the
// document's metadata, the repetition members, the values of its row),
// files written for attachment rows and their digests, and names from
// documents that must not leave the output folder. Every output is read by
// Python's json and csv and by xmllint (check_rows.py).
#include <cctype>
#include <filesystem>
#include <string>
#include <vector>

#include "collection/item_list.h"
#include "collection_support.h"
#include "platform/nsf.h"
#include "support/python.h"

namespace qv::collection_test {
namespace {

namespace fs = std::filesystem;

constexpr int kDb = 14;
const std::string kChecker = std::string(QV_SOURCE_DIR) + "/tests/collection/check_rows.py";

std::string Table(const std::string& a, const std::string& b) {
  return "TABLEBEGIN LeftMargin=1440\n"
         "TABLECELL Row=0 Column=0 LeftMargin=1440 RightMargin=4320 Border=17\nTEXT FontID=0x0A000001 \"" + a + "\"\n"
         "TABLECELL Row=0 Column=1 LeftMargin=4320 RightMargin=7200 Border=17\nTEXT FontID=0x0A000001 \"" + b + "\"\n"
         "TABLEEND\nPARAGRAPH\n";
}

class ExportRowsTest : public CollectionTest {
 protected:
  void SetUp() override {
    CollectionTest::SetUp();
    testing::WriteFile(data_.File("tables.cdt"), "PARAGRAPH\nTEXT FontID=0x0A000001 \"Intro\"\nPARAGRAPH\n" +
                                                     Table("North", "1") + Table("South", "22") +
                                                     Table("East \\x22quoted\\x22", "333"));
    fs::create_directories(data_.File("files"));
    testing::WriteFile(data_.File("files/a,b.pdf"), "%PDF-1.4 pretend");
    testing::WriteFile(data_.File("files/notes.txt"), "plain notes\n");
    json docs = json::array();
    docs.push_back(Doc(kDb, 1,
                       {TextItem("Form", "Memo"), TextItem("Subject", "three tables"),
                        {{"name", "Colors"}, {"textlist", {"red", "green", "blue"}}}, TextItem("Size", "x"),
                        {{"name", "Body"}, {"cdtext", "tables.cdt"}}, {{"name", "$FILE"}, {"attach", "files/a,b.pdf"}},
                        {{"name", "$FILE"}, {"attach", "files/notes.txt"}}}));
    docs.push_back(Doc(kDb, 2, {TextItem("Form", "Memo"), TextItem("Subject", "plain")}));
    const char* forms[] = {"Reply", "Note", "Reply"};
    for (int i = 0; i < 3; ++i) {
      json r = Doc(kDb, 3 + i, {TextItem("Form", forms[i]), TextItem("Subject", "response " + std::to_string(i + 1))});
      r["responseTo"] = UnidText(kDb, 1);
      docs.push_back(r);
    }
    MakeDb(kDb, docs);
    out_ = data_.File("out");
    fs::create_directories(out_);
  }

  // The export of documents 1 and 2 through a file, read back.
  json Rows(WORD kind, const char* list, const char* linked, const std::string& options, const char* ext) {
    VexilCollection* c = NewCollection();
    for (int i = 1; i <= 2; ++i) EXPECT_EQ(c->AddDoc("", ("db" + std::to_string(kDb) + ".nsf").c_str(),
                                                     UnidText(kDb, i).c_str()), 1);
    const std::string path = out_ + "/rows." + ext;
    c->SaveAsIterInternal(path.c_str(), "XHTML", list, linked, kind, options.c_str(), 0, nullptr, 1, nullptr, nullptr);
    status_ = c->status;
    delete c;
    const testing::ProgramRun r = testing::RunProgram(testing::Python(), {kChecker, ext, path});
    const std::string out = r.out + r.err;
    if (out.rfind("{", 0) != 0) {
      ADD_FAILURE() << out << "\n" << testing::ReadFile(path);
      return json::object();
    }
    return json::parse(out);
  }
  std::string out_;
  WORD status_ = 0;
};

const std::string kDoc1 = UnidText(kDb, 1);
const std::string kDoc2 = UnidText(kDb, 2);

TEST_F(ExportRowsTest, RowsByChunk) {
  struct Case {
    std::string options;
    std::vector<std::string> targets;  // the chunk target of each row, in order
  } cases[] = {
      {"RepeatBy=Chunk RepeatChunk=Table", {"Table 1", "Table 2", "Table 3"}},
      {"RepeatBy=Chunk RepeatChunk='Table * Row'", {"Table 1 Row", "Table 2 Row", "Table 3 Row"}},
      {"RepeatBy=Chunk RepeatChunk=Table RepeatChunkSelection='@ChunkNum(TextLen) > 9'", {"Table 3"}},
      {"RepeatBy=Chunk RepeatChunk=Table RepeatChunkSelection='@Contains(@ChunkStr(Text); \"South\")'", {"Table 2"}},
      {"RepeatBy=Chunk RepeatChunk=Table RepeatChunkSelection='1 +'", {}},
      {"RepeatBy=Chunk RepeatChunk=Table RepeatChunkSelection='\"a text\"'", {}},
      {"RepeatBy=Chunk RepeatChunk=Table RepeatBody=Nothing", {}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.options);
    const json j = Rows(kExportKindJSON, "Subject,@ChunkStr(Text)=Text,@ChunkNum(TextLen)=Len", nullptr,
                        k.options, "json");
    EXPECT_EQ(status_, 0);
    ASSERT_EQ(j["rows"].size(), k.targets.size()) << j.dump();
    EXPECT_EQ(j["count"], k.targets.size());
    for (size_t i = 0; i < k.targets.size(); ++i) {
      const json& row = j["rows"][i];
      EXPECT_EQ(row["UNID"], kDoc1);
      EXPECT_EQ(row["Subject"], "three tables");
      EXPECT_EQ(row["chunkdef"]["rtfield"], k.options.find("Nothing") == std::string::npos ? "Body" : "Nothing");
      EXPECT_EQ(row["chunkdef"]["target"], k.targets[i]);
      // The chunk's own text and length, as the formula entries read them.
      const std::string text = row["Text"].get<std::string>();
      EXPECT_NE(text.find(k.targets[i] == "Table 1" || k.targets[i] == "Table 1 Row" ? "North"
                          : k.targets[i].rfind("Table 2", 0) == 0             ? "South"
                                                                              : "East \"quoted\""),
                std::string::npos)
          << text;
    }
  }
  // Domino-shape chunk rows carry the universal id and the metadata
  // without asking, and their chunk definition under "@chunkdef".
  const json d = Rows(kExportKindJSON, "Subject", nullptr, "JSONFormat=Notes Single=No RepeatBy=Chunk RepeatChunk=Table",
                      "json");
  ASSERT_EQ(d["rows"].size(), 3u) << d.dump();
  EXPECT_EQ(d["rows"][0]["@unid"], kDoc1);
  EXPECT_EQ(d["rows"][0]["@form"], "Memo");
  EXPECT_TRUE(d["rows"][0].contains("@noteid"));
  EXPECT_EQ(d["rows"][2]["@chunkdef"]["target"], "Table 3");
  // XML and CSV rows carry the target too; every CSV line has the header's
  // columns.
  const json x = Rows(kExportKindXML, "Subject", nullptr, "RepeatBy=Chunk RepeatChunk=Table", "xml");
  ASSERT_EQ(x["rows"].size(), 3u) << x.dump();
  EXPECT_EQ(x["group"], "chunks");
  EXPECT_EQ(x["rows"][1]["chunktarget"], "Table 2");
  EXPECT_EQ(x["rows"][1]["chunkrtfield"], "Body");
  const json c = Rows(kExportKindCSV, "Subject", nullptr,
                      "RepeatBy=Chunk RepeatChunk=Table FieldTitles=Yes IncludeUNID=Yes IncludeHash=Yes", "csv");
  ASSERT_EQ(c["rows"].size(), 4u) << c.dump();
  EXPECT_EQ(c["rows"][0], json({"CHUNKRTFIELD", "CHUNKTARGET", "MD5HASH", "UNID", "Subject"}));
  EXPECT_EQ(c["rows"][3], json({"Body", "Table 3", "", kDoc1, "three tables"}));
  EXPECT_EQ(c["widths"], json({5}));
}

TEST_F(ExportRowsTest, RowsByAttachment) {
  // JSON: one object per attachment holding the document's members.
  json j = Rows(kExportKindJSON, "Subject", nullptr, "RepeatBy=Attachments", "json");
  ASSERT_EQ(j["rows"].size(), 2u) << j.dump();
  EXPECT_EQ(j["rows"][0]["attname"], "a,b.pdf");
  EXPECT_EQ(j["rows"][1]["attname"], "notes.txt");
  EXPECT_EQ(j["rows"][1]["attpos"], 2);
  EXPECT_EQ(j["rows"][1]["attcount"], 2);
  EXPECT_EQ(j["rows"][1]["UNID"], kDoc1);
  EXPECT_EQ(j["rows"][1]["Subject"], "three tables");
  j = Rows(kExportKindJSON, "Subject", nullptr, "RepeatBy=Attachments IncludeNoAttachments=Yes", "json");
  ASSERT_EQ(j["rows"].size(), 3u) << j.dump();
  EXPECT_EQ(j["rows"][2]["attname"], "-NoAttachments-");
  EXPECT_EQ(j["rows"][2]["attcount"], 0);
  EXPECT_EQ(j["rows"][2]["Subject"], "plain");
  const json x = Rows(kExportKindXML, "Subject", nullptr, "RepeatBy=Attachments IncludeNoAttachments=Yes", "xml");
  ASSERT_EQ(x["rows"].size(), 3u) << x.dump();
  EXPECT_EQ(x["rows"][0]["attname"], "a,b.pdf");

  // CSV with the files written out: into a folder named after the
  // document, or beside the output; their digests are the files'.
  const std::string md5_pdf = testing::RunProgram(testing::Python(),
                                                  {"-c", "import hashlib,sys;print(hashlib.md5(open(sys.argv[1],'rb').read()).hexdigest().upper())",
                                                   data_.File("files/a,b.pdf")})
                                  .out;
  struct Case {
    const char* options;
    std::string name;  // the first row's name
    std::string file;  // where its file is
  } cases[] = {
      {"UNIDAsFolder=Yes", kDoc1 + "\\a-b.pdf", out_ + "/" + kDoc1 + "/a-b.pdf"},
      {"UNIDAsFolder=No", kDoc1 + "_a-b.pdf", out_ + "/" + kDoc1 + "_a-b.pdf"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.options);
    const json c = Rows(kExportKindCSV, "Subject", nullptr,
                        std::string("RepeatBy=Attachments SkipExtracts=No IncludeHash=Yes FieldTitles=Yes IncludeUNID=Yes ") +
                            k.options,
                        "csv");
    ASSERT_EQ(c["rows"].size(), 3u) << c.dump();
    EXPECT_EQ(c["rows"][0], json({"ATTNAME", "ATTPOS", "ATTCOUNT", "MD5HASH", "UNID", "Subject"}));
    EXPECT_EQ(c["rows"][1][0], k.name);
    EXPECT_EQ(c["rows"][1][1], "1");
    EXPECT_EQ(c["rows"][1][2], "2");
    std::string md5 = c["rows"][1][3].get<std::string>();
    for (char& ch : md5) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    EXPECT_EQ(md5 + "\n", md5_pdf);
    EXPECT_EQ(c["widths"], json({6}));
    EXPECT_EQ(testing::ReadFile(k.file), testing::ReadFile(data_.File("files/a,b.pdf")));
  }
}

TEST_F(ExportRowsTest, RowsByResponse) {
  struct Case {
    std::string options;
    std::vector<std::string> subjects;  // the response subject of each row of document 1
  } cases[] = {
      {"RepeatBy=Responses", {"response 1", "response 2", "response 3"}},
      {"IncludeRelated=Responses", {"response 1", "response 2", "response 3"}},
      {"RepeatBy=Responses RestrictRelatedToForm=Reply", {"response 1", "response 3"}},
      {"RepeatBy=Responses RestrictRelatedToForm=Nothing", {""}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.options);
    const json j = Rows(kExportKindJSON, "Subject", "Subject=RespSubject,Form=RespForm", k.options, "json");
    EXPECT_EQ(status_, 0);
    // Document 1's rows, then one row of document 2 (it has no response).
    ASSERT_EQ(j["rows"].size(), k.subjects.size() + 1) << j.dump();
    for (size_t i = 0; i < k.subjects.size(); ++i) {
      EXPECT_EQ(j["rows"][i]["Subject"], "three tables");
      EXPECT_EQ(j["rows"][i].value("RespSubject", ""), k.subjects[i]);
    }
    EXPECT_EQ(j["rows"].back()["Subject"], "plain");
    EXPECT_EQ(j["rows"].back().value("RespSubject", ""), "") << j["rows"].back().dump();
  }
}

TEST_F(ExportRowsTest, RowsByItem) {
  struct Case {
    std::string options;
    std::vector<std::vector<std::string>> rows;  // Colors, Size, Subject of each row
  } cases[] = {
      {"RepeatBy=Items RepeatItems=2",
       {{"red", "x", "three tables"}, {"green", "", "three tables"}, {"blue", "", "three tables"}}},
      {"RepeatBy=Items RepeatItems=2 RepeatAtLeastOnce=Yes",
       {{"red", "x", "three tables"}, {"green", "", "three tables"}, {"blue", "", "three tables"}, {"", "", "plain"}}},
      // At most 20 entries, here all three: Subject is repeated too.
      {"RepeatBy=Items RepeatItems=50",
       {{"red", "x", "three tables"}, {"green", "", ""}, {"blue", "", ""}, {"", "", "plain"}}},
      {"RepeatBy=Items", {{"red", "x", "three tables"}, {"green", "x", "three tables"}, {"blue", "x", "three tables"}}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.options);
    const json c = Rows(kExportKindCSV, "Colors,Size,Subject", nullptr,
                        k.options + " FieldTitles=Yes IncludeRepeatInfo=Yes", "csv");
    ASSERT_EQ(c["rows"].size(), k.rows.size() + 1) << c.dump();
    EXPECT_EQ(c["rows"][0], json({"ITEMPOS", "Colors", "Size", "Subject"}));
    for (size_t i = 0; i < k.rows.size(); ++i) {
      std::vector<std::string> want = {std::to_string(i + 1 > 3 ? 1 : i + 1)};
      want.insert(want.end(), k.rows[i].begin(), k.rows[i].end());
      EXPECT_EQ(c["rows"][i + 1], json(want));
    }
  }
  const json j = Rows(kExportKindJSON, "Colors,Size", nullptr, "RepeatBy=Items RepeatItems=2 IncludeRepeatInfo=Yes", "json");
  ASSERT_EQ(j["rows"].size(), 3u) << j.dump();
  EXPECT_EQ(j["rows"][2]["@itempos"], 3);
  EXPECT_EQ(j["rows"][2]["Colors"], "blue");
  const json x = Rows(kExportKindXML, "Colors,Size", nullptr, "RepeatBy=Items RepeatItems=2 IncludeRepeatInfo=Yes", "xml");
  ASSERT_EQ(x["rows"].size(), 3u) << x.dump();
  EXPECT_EQ(x["group"], "iterations");
  EXPECT_EQ(x["rows"][1]["iteration-type"], "item");
  EXPECT_EQ(x["rows"][1]["@itempos"]["Colors"], "2");
}

// Single-document mode: the frame holds one object where the records'
// array would stand. A document that offers one row writes it as that
// object; one that offers several (even when a selection or a form keeps
// one) or none writes one array in its place. Every output is read by
// Python's json.
TEST_F(ExportRowsTest, SingleDocumentRowsAreOneJsonValue) {
  struct Case {
    int doc;
    std::string options;
    const char* member;               // a JSON pointer into each row
    std::vector<std::string> values;  // its value in each row, in order
    bool lone;                        // the one row stands alone, not in an array
  } cases[] = {
      {1, "RepeatBy=Chunk RepeatChunk=Table", "/chunkdef/target", {"Table 1", "Table 2", "Table 3"}, false},
      {1, "RepeatBy=Chunk RepeatChunk=Table RepeatChunkSelection='@Contains(@ChunkStr(Text); \"South\")'",
       "/chunkdef/target", {"Table 2"}, false},
      {1, "RepeatBy=Chunk RepeatChunk=Table RepeatChunkSelection='1 +'", "/chunkdef/target", {}, false},
      {1, "RepeatBy=Attachments", "/attname", {"a,b.pdf", "notes.txt"}, false},
      {2, "RepeatBy=Attachments IncludeNoAttachments=Yes", "/attname", {"-NoAttachments-"}, true},
      {2, "RepeatBy=Attachments", "/attname", {}, false},
      {1, "RepeatBy=Responses", "/RespSubject", {"response 1", "response 2", "response 3"}, false},
      {1, "RepeatBy=Responses RestrictRelatedToForm=Note", "/RespSubject", {"response 2"}, false},
      {2, "RepeatBy=Responses", "/Subject", {"plain"}, true},
      {1, "RepeatBy=Items", "/Colors", {"red", "green", "blue"}, false},
      {2, "RepeatBy=Items", "/Colors", {}, false},
      {1, "JSONFormat=Notes RepeatBy=Chunk RepeatChunk=Table", "/@chunkdef/target", {"Table 1", "Table 2", "Table 3"},
       false},
      {2, "JSONFormat=Notes RepeatBy=Responses", "/Subject", {"plain"}, true},
      {1, "JSONFormat=salesforce Single=Yes RepeatBy=Attachments", "/attname", {"a,b.pdf", "notes.txt"}, false},
  };
  const std::string reader = "import json,sys; print(json.dumps(json.load(open(sys.argv[1], encoding='utf-8'))))";
  for (const Case& k : cases) {
    const std::string options = k.options.find("JSONFormat=") == std::string::npos ? "Single=Yes " + k.options
                                                                                    : k.options;
    SCOPED_TRACE(std::to_string(k.doc) + " " + options);
    VexilCollection* c = NewCollection();
    EXPECT_EQ(c->AddDoc("", ("db" + std::to_string(kDb) + ".nsf").c_str(), UnidText(kDb, k.doc).c_str()), 1);
    const std::string path = out_ + "/single.json";
    c->SaveAsIterInternal(path.c_str(), "XHTML", "Colors,Subject", "Subject=RespSubject", kExportKindJSON,
                          options.c_str(), 0, nullptr, 1, nullptr, nullptr);
    EXPECT_EQ(c->status, 0);
    delete c;
    const testing::ProgramRun r = testing::RunProgram(testing::Python(), {"-c", reader, path});
    ASSERT_EQ(r.out.rfind("{", 0) == 0 || r.out.rfind("[", 0) == 0, true) << r.out << r.err << testing::ReadFile(path);
    const json root = json::parse(r.out);
    const json& place = k.options.find("JSONFormat=") == std::string::npos ? root["orsan-results"] : root;
    const json::json_pointer member(k.member);
    if (k.lone) {
      ASSERT_TRUE(place.is_object()) << root.dump();
      EXPECT_EQ(place[member], k.values[0]);
      continue;
    }
    ASSERT_TRUE(place.is_array()) << root.dump();
    ASSERT_EQ(place.size(), k.values.size()) << root.dump();
    for (size_t i = 0; i < k.values.size(); ++i) EXPECT_EQ(place[i][member], k.values[i]);
  }
}

// Reports count rows, the log has a line per row, and a buffer that cannot
// take a document's rows whole ends the run before them with valid JSON.
TEST_F(ExportRowsTest, ReportsLogLinesAndTheBufferLimit) {
  VexilCollection* c = NewCollection();
  for (int i = 1; i <= 2; ++i)
    EXPECT_EQ(c->AddDoc("", ("db" + std::to_string(kDb) + ".nsf").c_str(), UnidText(kDb, i).c_str()), 1);
  testing::HostRoutineCapture host;
  const std::string path = out_ + "/rows.json";
  EXPECT_EQ(c->ExportToJSON(path.c_str(), "Subject", "RepeatBy=Chunk RepeatChunk=Table ReportInterval=1 Logging=All",
                            0, nullptr),
            1);
  const std::string log = testing::ReadFile(out_ + "/rows.log");
  size_t processed = 0;
  for (size_t at = log.find(": processed"); at != std::string::npos; at = log.find(": processed", at + 1)) ++processed;
  EXPECT_EQ(processed, 3u) << log;  // one line per row: three tables, none of the plain memo
  std::vector<std::string> reports;
  for (const auto& m : host.Messages())
    if (m.text.find(" processed. ") != std::string::npos) reports.push_back(m.text);
  EXPECT_EQ(reports, (std::vector<std::string>{"1 of 2 processed. 0 rows written to JSON",
                                               "2 of 2 processed. 3 rows written to JSON",
                                               "2 of 2 processed. 3 rows written to JSON"}));
  delete c;

  // Rows of about 20,000 bytes each: the buffer takes the first three.
  json docs = json::array();
  for (int i = 1; i <= 3; ++i)
    docs.push_back(Doc(17, i, {{{"name", "Colors"}, {"textlist", {std::string(20000, 'a'), std::string(20000, 'b')}}}}));
  MakeDb(17, docs);
  VexilCollection* b = NewCollection();
  EXPECT_EQ(b->AddByFormula("", "db17.nsf", "", ""), 3u);
  std::vector<char> buffer(65406, 0);
  b->GenerateJSON("XHTML", "Colors", nullptr, "RepeatBy=Items", 0, buffer.data(), nullptr, nullptr);
  EXPECT_EQ(b->status, 0);
  const json got = json::parse(buffer.data());
  EXPECT_EQ(got["orsan-results"]["items"].size(), 2u);  // the second document's rows do not fit whole
  EXPECT_EQ(b->EntriesProcessed, 1u);
  delete b;
}

// Names from documents that would lead out of the output folder, many
// responses, long lists and many repeated items: every file stays inside
// the folder, the limits hold, every output reads back.
TEST_F(ExportRowsTest, BadInput) {
  constexpr int kBad = 15;
  const std::string body = "PARAGRAPH\nTEXT FontID=0x0A000001 \"text\"\n";
  testing::WriteFile(data_.File("bad.cdt"), body);
  testing::WriteFile(data_.File("files/attached.bin"), "attached bytes");
  json docs = json::array();
  std::vector<std::string> many;
  for (int i = 0; i < 2000; ++i) many.push_back("v" + std::to_string(i));
  docs.push_back(Doc(kBad, 1,
                     {TextItem("Form", "Memo"), TextItem("Subject", "bad"), {{"name", ".."}, {"cdtext", "bad.cdt"}},
                      {{"name", "Fine"}, {"cdtext", "bad.cdt"}}, {{"name", "Many"}, {"textlist", many}}}));
  for (int i = 0; i < 1200; ++i) {
    json r = Doc(kBad, 100 + i, {TextItem("Form", "Reply"), TextItem("Subject", "r")});
    r["responseTo"] = UnidText(kBad, 1);
    docs.push_back(r);
  }
  MakeDb(kBad, docs);
  const std::string db_name = "db" + std::to_string(kBad) + ".nsf";
  {
    // Attachments under names no file may have.
    DBHANDLE db = 0;
    ASSERT_EQ(DbOpen(db_name.c_str(), &db), NOERROR);
    const UNID u = Unid(kBad, 1);
    NOTEHANDLE note = 0;
    ASSERT_EQ(NoteOpenByUnid(db, &u, 0, &note), NOERROR);
    for (const std::string& name : {std::string("../../x"), std::string("/etc/passwd"), std::string("a,b.pdf"),
                                    std::string(300, 'n'), std::string("..")})
      ASSERT_EQ(AttachFileCompressed(note, "$FILE", 0, data_.File("files/attached.bin").c_str(), name.c_str(), 0, 0),
                NOERROR);
    ASSERT_EQ(NSFNoteUpdate(note, 0), NOERROR);
    NoteClose(note);
    DbClose(db);
  }
  auto run = [&](WORD kind, const char* list, const std::string& options, const char* ext) {
    VexilCollection* c = NewCollection();
    EXPECT_EQ(c->AddDoc("", db_name.c_str(), UnidText(kBad, 1).c_str()), 1);
    const std::string path = out_ + "/bad." + ext;
    c->SaveAsIterInternal(path.c_str(), "XHTML", list, nullptr, kind, options.c_str(), 0, nullptr, 1, nullptr, nullptr);
    EXPECT_EQ(c->status, 0);
    delete c;
    const testing::ProgramRun r = testing::RunProgram(testing::Python(), {kChecker, ext, path});
    EXPECT_EQ(r.out.rfind("{", 0), 0u) << r.out << r.err;
    return r.out.rfind("{", 0) == 0 ? json::parse(r.out) : json::object();
  };
  const std::string key = UnidText(kBad, 1);
  for (const char* folder : {"UNIDAsFolder=Yes", "UNIDAsFolder=No"}) {
    SCOPED_TRACE(folder);
    const json c = run(kExportKindCSV, "Subject,..,Fine",
                       std::string("RepeatBy=Attachments SkipExtracts=No FieldTitles=Yes ") + folder, "csv");
    // Five attachments and the two rich-text fields written as files.
    ASSERT_EQ(c["rows"].size(), 8u) << c.dump();
    EXPECT_EQ(c["rows"][0], json({"ATTNAME", "ATTPOS", "ATTCOUNT", "Subject"}));
    EXPECT_EQ(c["widths"], json({4}));
    const std::string sep = std::string(folder) == "UNIDAsFolder=Yes" ? "\\" : "_";
    EXPECT_EQ(c["rows"][1][0], key + sep + ".._.._x");
    EXPECT_EQ(c["rows"][2][0], key + sep + "_etc_passwd");
    EXPECT_EQ(c["rows"][3][0], key + sep + "a-b.pdf");
    EXPECT_EQ(c["rows"][4][0], key + sep + std::string(200, 'n'));  // cut to a name a file can have
    EXPECT_EQ(c["rows"][5][0], key + sep + "_");
    EXPECT_EQ(c["rows"][6][0], key + "__.htm");
    EXPECT_EQ(c["rows"][7][0], key + "_Fine.htm");
  }
  // Every file written is inside the output folder.
  std::vector<std::string> outside;
  for (const auto& f : fs::recursive_directory_iterator(data_.path())) {
    const std::string p = f.path().string();
    if (p.rfind(out_, 0) == 0 || p.rfind(data_.File("files"), 0) == 0 || p.find(".nsf") != std::string::npos ||
        p.find(".cdt") != std::string::npos || p.find("notes.ini") != std::string::npos)
      continue;
    outside.push_back(p);
  }
  EXPECT_TRUE(outside.empty()) << outside.front();
  EXPECT_TRUE(fs::exists(out_ + "/" + key + "/.._.._x"));
  EXPECT_TRUE(fs::exists(out_ + "/" + key + "__.htm"));
  EXPECT_TRUE(fs::exists(out_ + "/" + key + "_" + std::string(200, 'n')));
  EXPECT_EQ(testing::ReadFile(out_ + "/" + key + "/a-b.pdf"), "attached bytes");

  // At most 1000 responses; every value of a long list a row; at most 20
  // repeated entries.
  json j = run(kExportKindJSON, "Subject", "RepeatBy=Responses", "json");
  EXPECT_EQ(j["rows"].size(), 1000u);
  j = run(kExportKindJSON, "Many,Subject", "RepeatBy=Items RepeatItems=50 IncludeRepeatInfo=Yes", "json");
  ASSERT_EQ(j["rows"].size(), 2000u);
  EXPECT_EQ(j["rows"][1999]["Many"], "v1999");
  EXPECT_EQ(j["rows"][1999]["@itempos"], 2000);
  EXPECT_EQ(j["rows"][1]["Subject"], "");
}

// Chunk rows with the Domino shape's metadata carry the parent universal id
// of a response and leave it out for a document without a parent; without
// that metadata, outside chunk rows and in other shapes the 32 zeros stay.
TEST_F(ExportRowsTest, DominoChunkRowsLeaveOutAMissingParent) {
  constexpr int kParents = 15;
  MakeDb(kParents, json::array({Doc(kParents, 1, {TextItem("Form", "Memo"), {{"name", "Body"}, {"cdtext", "tables.cdt"}}}),
                                [] {
                                  json r = Doc(kParents, 2, {TextItem("Form", "Reply"),
                                                             {{"name", "Body"}, {"cdtext", "tables.cdt"}}});
                                  r["responseTo"] = UnidText(kParents, 1);
                                  return r;
                                }()}));
  const std::string zeros(32, '0');
  struct Case {
    std::string options;
    const char* key;
    json parents;  // the parent member of the first row of each document (null: left out)
  } cases[] = {
      {"JSONFormat=Notes Single=No RepeatBy=Chunk RepeatChunk=Table", "@parentunid",
       json::array({nullptr, UnidText(kParents, 1)})},
      {"JSONFormat=Notes Single=No DominoMetadata=No IncludeParentUNID=Yes RepeatBy=Chunk RepeatChunk=Table",
       "@parentunid", json::array({zeros, UnidText(kParents, 1)})},
      {"JSONFormat=Notes Single=No", "@parentunid", json::array({zeros, UnidText(kParents, 1)})},
      {"IncludeParentUNID=Yes RepeatBy=Chunk RepeatChunk=Table", "PARENTUNID",
       json::array({zeros, UnidText(kParents, 1)})},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.options);
    VexilCollection* c = NewCollection();
    for (int i = 1; i <= 2; ++i)
      EXPECT_EQ(c->AddDoc("", ("db" + std::to_string(kParents) + ".nsf").c_str(), UnidText(kParents, i).c_str()), 1);
    const std::string path = out_ + "/parents.json";
    c->SaveAsIterInternal(path.c_str(), "XHTML", "Form", nullptr, kExportKindJSON, k.options.c_str(), 0, nullptr, 1,
                          nullptr, nullptr);
    EXPECT_EQ(c->status, 0);
    delete c;
    const testing::ProgramRun r = testing::RunProgram(testing::Python(), {kChecker, "json", path});
    ASSERT_EQ(r.out.rfind("{", 0), 0u) << r.out << r.err << testing::ReadFile(path);
    const json rows = json::parse(r.out)["rows"];
    const bool repeated = k.options.find("RepeatBy") != std::string::npos;
    ASSERT_EQ(rows.size(), repeated ? 6u : 2u) << rows.dump();
    for (size_t d = 0; d < 2; ++d) {
      const json& row = rows[repeated ? d * 3 : d];
      EXPECT_EQ(row["Form"], d == 0 ? "Memo" : "Reply");
      if (k.parents[d].is_null())
        EXPECT_FALSE(row.contains(k.key)) << row.dump();
      else
        EXPECT_EQ(row.value(k.key, json()), k.parents[d]) << row.dump();
    }
  }
}

// XML in single-document mode has no root element of its own: a document
// offering one row writes it alone as the document, one offering several
// or none holds them in the run's group element. xmllint and ElementTree
// read every output.
TEST_F(ExportRowsTest, SingleDocumentXmlRowsAreOneDocument) {
  struct Case {
    int doc;
    std::string options;
    const char* group;                // the group element, or null for a lone row
    const char* member;               // an attribute or child element of each row
    std::vector<std::string> values;  // its value in each row, in order
  } cases[] = {
      {1, "RepeatBy=Chunk RepeatChunk=Table", "chunks", "chunktarget", {"Table 1", "Table 2", "Table 3"}},
      {1, "RepeatBy=Chunk RepeatChunk=Table RepeatChunkSelection='@Contains(@ChunkStr(Text); \"South\")'", "chunks",
       "chunktarget", {"Table 2"}},
      {1, "RepeatBy=Chunk RepeatChunk=Table RepeatChunkSelection='1 +'", "chunks", "chunktarget", {}},
      {1, "RepeatBy=Attachments", "attachments", "attname", {"a,b.pdf", "notes.txt"}},
      {2, "RepeatBy=Attachments IncludeNoAttachments=Yes", nullptr, "attname", {"-NoAttachments-"}},
      {2, "RepeatBy=Attachments", "attachments", "attname", {}},
      {1, "RepeatBy=Responses", "documents", "RespSubject", {"response 1", "response 2", "response 3"}},
      {2, "RepeatBy=Responses", nullptr, "Subject", {"plain"}},
      {1, "RepeatBy=Items", "iterations", "Colors", {"red", "green", "blue"}},
  };
  const std::string reader =
      "import json,subprocess,sys,xml.etree.ElementTree as E\n"
      "subprocess.run(['xmllint','--noout',sys.argv[1]],check=True)\n"
      "root=E.parse(sys.argv[1]).getroot()\n"
      "row=lambda e: dict(e.attrib, **{c.tag: c.text or '' for c in e})\n"
      "print(json.dumps({'tag': root.tag, 'self': row(root), 'children': [row(c) for c in root]}))";
  for (const Case& k : cases) {
    SCOPED_TRACE(std::to_string(k.doc) + " " + k.options);
    VexilCollection* c = NewCollection();
    EXPECT_EQ(c->AddDoc("", ("db" + std::to_string(kDb) + ".nsf").c_str(), UnidText(kDb, k.doc).c_str()), 1);
    const std::string path = out_ + "/single.xml";
    const UNID unid = Unid(kDb, k.doc);
    c->SaveAsIterInternal(path.c_str(), "XHTML", "Colors,Subject", "Subject=RespSubject", kExportKindXML,
                          k.options.c_str(), 0, nullptr, 1, &unid, nullptr, nullptr);
    EXPECT_EQ(c->status, 0);
    delete c;
    const testing::ProgramRun r = testing::RunProgram(testing::Python(), {"-c", reader, path});
    ASSERT_EQ(r.out.rfind("{", 0), 0u) << r.out << r.err << testing::ReadFile(path);
    const json root = json::parse(r.out);
    if (k.group == nullptr) {
      EXPECT_EQ(root["tag"], "document") << testing::ReadFile(path);
      EXPECT_EQ(root["self"][k.member], k.values[0]);
      continue;
    }
    EXPECT_EQ(root["tag"], k.group) << testing::ReadFile(path);
    ASSERT_EQ(root["children"].size(), k.values.size()) << testing::ReadFile(path);
    for (size_t i = 0; i < k.values.size(); ++i) EXPECT_EQ(root["children"][i][k.member], k.values[i]);
  }
}

}  // namespace
}  // namespace qv::collection_test
