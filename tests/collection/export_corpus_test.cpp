// Data exports over real input: the mail corpus stored by "qvdb import-eml"
// and every rich-text body of the notes-cd corpus as the Body of a memo.
// Every entry point writes its records and Python's readers read each
// output, every value equal to the item as "qvdb export-json" gives it; the item names of every corpus
// document become item lists in each format and field definitions of a
// configuration note; gathered item names take the order a Python model of
// the rule gives.
#include <strings.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "VexilRTChunk.h"
#include "VexilRTItem.h"
#include "collection/item_list.h"
#include "core/tracked.h"
#include "collection_support.h"
#include "export/mime_test_support.h"
#include "support/mail_corpus.h"
#include "support/python.h"

namespace qv::collection_test {
namespace {

namespace fs = std::filesystem;

// TakeEvent has no context parameter, so the text it receives gathers here. Clear it before each
// event run, or the pieces of the run before stay in front of the new ones.
std::string g_event;
// Event callback of the Generate calls. It appends exactly length bytes, so a piece needs no
// terminator and pieces join up in the order they arrive.
WORD TakeEvent(VexilCollection*, const char* text, WORD length) {
  g_event.append(text, length);
  return 0;
}

// The Python model of the gathering rule: each name goes before the first
// entry that compares greater over the name's length (letter case ignored;
// an entry that ends first compares less), present names and "$" names left
// out, at most 1000.
constexpr char kGatherModel[] = R"PY(
import json, sys
def cmp(entry, name):
    for k in range(len(name)):
        a = entry[k] if k < len(entry) else 0
        b = name[k]
        a = a + 32 if 65 <= a <= 90 else a
        b = b + 32 if 65 <= b <= 90 else b
        if a != b:
            return a - b
        if a == 0:
            break
    return 0
out = []
for names in json.load(open(sys.argv[1])):
    table = []
    for text in names:
        name = bytes.fromhex(text)
        if len(table) >= 1000 or name.startswith(b"$"):
            continue
        at = len(table)
        present = False
        for i, entry in enumerate(table):
            c = cmp(entry, name)
            if c == 0 and len(entry) == len(name):
                present = True
                break
            if c > 0:
                at = i
                break
        if not present:
            table.insert(at, name)
    out.append([e.hex() for e in table])
print(json.dumps(out))
)PY";

// Reads the output names of each list as a JSON object's keys, XML
// element names and a CSV header; prints "ok" when each reader takes every
// name and keeps them apart.
constexpr char kNameReaders[] = R"PY(
import csv, io, json, sys
import xml.etree.ElementTree as ET
kind, lists = sys.argv[1], json.load(open(sys.argv[2]))
for names in lists:
    if kind == "json":
        obj = json.loads("{" + ",".join('"%s":0' % n for n in names) + "}")
        assert len(obj) == len(names), names
    elif kind == "xml":
        root = ET.fromstring("<r>" + "".join("<%s/>" % n for n in names) + "</r>")
        assert [c.tag for c in root] == names, names
    else:
        row = next(csv.reader(io.StringIO(",".join(names))))
        assert row == names, names
print("ok")
)PY";

class ExportCorpusTest : public CollectionTest {
 protected:
  void SetUp() override {
    CollectionTest::SetUp();
    // GTEST_SKIP returns from SetUp here, and the test body then does not run. Either corpus
    // directory missing is enough to skip.
    if (testing::CorpusDir("notes-cd").empty() || testing::CorpusDir("mail").empty())
      GTEST_SKIP() << "corpus not present";
    const auto bodies = testing::CorpusRichText();
    json memos = json::array();
    // Body i becomes document i of database 1. ARenderBoundToACollectionIsOneCsvField opens the
    // notes again by Unid(1, i) and relies on this numbering.
    for (size_t i = 0; i < bodies.size(); ++i) {
      json items = {TextItem("Form", "Memo"), TextItem("Subject", bodies[i].origin.substr(0, 60))};
      for (const json& body : mime_test::CorpusBodyItems(bodies[i].bytes)) items.push_back(body);
      memos.push_back(Doc(1, static_cast<int>(i), items));
    }
    MakeDb(1, memos);
    // One import run takes the database path followed by the message files. The arguments are
    // started here, but the database has to be created before that run.
    std::vector<std::string> args = {"import-eml", data_.File("db2.nsf")};
    ASSERT_EQ(testing::RunQvdb({"create", data_.File("db2.nsf"), "--replica-id", ReplicaText(2)}).code, 0);
    for (const std::string& file : testing::CorpusMailMessages()) args.push_back(file);
    const testing::ProgramRun r = testing::RunQvdb(args);
    ASSERT_EQ(r.code, 0) << r.err;
  }
  // Collects the documents of both databases, db1 first. The caller owns the collection and
  // deletes it. The counts are checked so that a test cannot pass on a nearly empty collection.
  VexilCollection* Corpus() {
    VexilCollection* c = NewCollection();
    EXPECT_GT(c->AddByFormula("", "db1.nsf", "", ""), 10u);
    EXPECT_GT(c->AddByFormula("", "db2.nsf", "", ""), 10u);
    return c;
  }
  // Joins standard output and standard error and drops the exit code. A Python traceback therefore
  // lands in the answer, where it fails the caller's comparison with "ok" and shows up in the
  // message.
  std::string Run(const std::vector<std::string>& args) {
    const testing::ProgramRun r = testing::RunProgram(testing::Python(), args);
    return r.out + r.err;
  }
  // The item names of every document of the databases, as qvdb export-json gives them.
  std::vector<std::vector<std::string>> ItemNames() {
    std::vector<std::vector<std::string>> out;
    for (const char* db : {"db1.nsf", "db2.nsf"}) {
      const testing::ProgramRun r = testing::RunQvdb({"export-json", data_.File(db)});
      EXPECT_EQ(r.code, 0) << r.err;
      const json parsed = json::parse(r.out);
      for (const json& note : parsed["notes"]) {
        // Notes without items and notes of other classes are passed over. Names keep their order
        // and their repeats, so callers that need distinct names must sort them out themselves.
        if (!note.contains("items") || note["class"] != NOTE_CLASS_DOCUMENT) continue;
        std::vector<std::string> names;
        for (const json& item : note["items"]) names.push_back(item["name"].get<std::string>());
        out.push_back(names);
      }
    }
    return out;
  }
};

// Each case exports the same collection three ways: to a file, into a buffer and through
// TakeEvent. Python reads the file and the event text back, and for JSON and CSV the two must also
// be equal byte for byte.
TEST_F(ExportCorpusTest, EveryEntryPointWritesAFrameThatReadsBack) {
  VexilCollection* c = Corpus();
  const std::string dir = data_.File("exports");
  fs::create_directories(dir);
  struct Case {
    const char* name;
    const char* reader;
    const char* options;
  } cases[] = {{"a.json", "json", "Logging=All"},     {"b.json", "json", "JSONFormat=Cloudant Logging=Errors"},
               {"c.json", "json", "MongoDB=Yes"},     {"d.xml", "xml", "Logging=None"},
               {"e.xml", "xml", "XMLFormat=RSS"},     {"f.csv", "csv", "FieldTitles=Yes IncludeUNID=Yes"}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const std::string path = dir + "/" + k.name;
    const std::string reader = k.reader;
    // Starts at a value no successful export gives, so a case whose reader matches none of the
    // three branches fails the check for 1.
    int whole = -1;
    if (reader == "json") whole = c->ExportToJSON(path.c_str(), "XHTML", "Subject,Form", nullptr, k.options, 0, nullptr);
    if (reader == "xml") whole = c->ExportToXML(path.c_str(), "XHTML", "Subject,Form", nullptr, k.options, 0, nullptr);
    if (reader == "csv") whole = c->ExportToCSV(path.c_str(), "XHTML", "Subject,Form", nullptr, k.options, 0, nullptr);
    EXPECT_EQ(whole, 1);
    EXPECT_EQ(c->status, 0);
    EXPECT_GT(c->EntriesProcessed, 20u);
    const std::string answer = Run({QV_EXPORT_CHECKER, reader, path});
    // rfind with position 0 can match only at the start, so this is a prefix test: the checker may
    // print more after "ok".
    EXPECT_EQ(answer.rfind("ok", 0), 0u) << answer;
    // The extension has the same text as the reader, so its length plus one for the dot is cut
    // off: ".../a.json" loses 5 characters and gives ".../a_files".
    EXPECT_TRUE(fs::is_directory(path.substr(0, path.size() - reader.size() - 1) + "_files"));
    // The same text into the caller's buffer and to the event.
    std::vector<char> buffer(65406, 0);
    g_event.clear();
    if (reader == "json") {
      c->GenerateJSON("XHTML", "Subject,Form", nullptr, k.options, 0, buffer.data(), nullptr, nullptr);
      c->GenerateJSON("XHTML", "Subject,Form", nullptr, (std::string(k.options) + " OutputToEvent=Yes").c_str(), 0,
                      buffer.data(), nullptr, TakeEvent);
    } else if (reader == "xml") {
      c->GenerateXML("XHTML", "Subject,Form", nullptr, k.options, 0, buffer.data(), nullptr, nullptr);
      c->GenerateXML("XHTML", "Subject,Form", nullptr, (std::string(k.options) + " OutputToEvent=Yes").c_str(), 0,
                     buffer.data(), nullptr, TakeEvent);
    } else {
      c->GenerateCSV("XHTML", "Subject,Form", nullptr, k.options, 0, buffer.data(), nullptr, nullptr);
      const std::string text = buffer.data();
      c->GenerateCSV("XHTML", "Subject,Form", nullptr, (std::string(k.options) + " OutputToEvent=Yes").c_str(), 0,
                     buffer.data(), nullptr, TakeEvent);
      buffer.assign(text.begin(), text.end());
      buffer.push_back('\0');
    }
    const std::string file = testing::ReadFile(path);
    if (reader != "xml") {  // the RSS date is the time of each run
      EXPECT_EQ(g_event, file);
    }
    // The comma expression writes the event text to "ev" first and then yields its path, so the
    // file is there when the checker starts. This covers the XML case too, which the equality
    // check above leaves out.
    EXPECT_EQ(Run({QV_EXPORT_CHECKER, reader, (testing::WriteFile(dir + "/ev", g_event), dir + "/ev")}).rfind("ok", 0), 0u);
  }
  // The log of a file run: its opening line and rule, its last line.
  const std::string log = testing::ReadFile(dir + "/a.log");
  // The log takes the export's path with ".log" as its extension. Case a.json asked for
  // Logging=All, so its log must exist, while d.xml asked for Logging=None and must leave none.
  EXPECT_EQ(log.rfind("Opened log file '" + dir + "/a.log' for export to JSON at ", 0), 0u) << log;
  EXPECT_NE(log.find("Completed processing: "), std::string::npos);
  EXPECT_FALSE(fs::exists(dir + "/d.log"));
  // An empty collection, through every wrapper, changes nothing.
  VexilCollection* empty = NewCollection();
  // The shorter overload, without form and item list. An empty collection still returns 1, so the
  // reason has to be read from the log.
  EXPECT_EQ(empty->ExportToJSON((dir + "/none.json").c_str(), nullptr, "Logging=All", 0, nullptr), 1);
  const std::string none = testing::ReadFile(dir + "/none.log");
  // The expected last line is 24 characters long, its newline included.
  EXPECT_EQ(none.substr(none.size() - 24), "Database handle is NULL\n");
  // This overload returns its text instead of filling a buffer. The result is an empty string
  // rather than null, and the caller releases it with std::free.
  char* returned = empty->GenerateXML(nullptr, nullptr, 0, nullptr);
  ASSERT_NE(returned, nullptr);
  EXPECT_STREQ(returned, "");
  std::free(returned);
  delete empty;
  delete c;
}

// The names of the items of a database's documents that hold text, text
// lists, numbers or times and never rich text or MIME (as export-json
// writes them), that an item list names as they are.
std::string ValueNames(const json& notes, size_t most) {
  // regex_match must cover the whole name, so names with "$", a dot or a leading digit are left
  // out of the list.
  const std::regex plain_name("[A-Za-z][A-Za-z0-9_]*");
  std::set<std::string> refused;
  std::vector<std::string> names;
  std::set<std::string> seen;
  // The first pass over the notes gathers the refused names before any is chosen. An item may hold
  // text in one document and rich text in a later one, and a single pass would already have taken
  // it.
  for (const json& note : notes) {
    for (const json& item : note["items"]) {
      std::string lower = item["name"].get<std::string>();
      // The cast to unsigned char is needed because tolower is undefined for negative values,
      // which bytes above 127 can be where char is signed.
      for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
      const bool value = item.contains("text") || item.contains("textlist") || item.contains("number") ||
                         item.contains("numbers") || item.contains("time");
      if (!value) refused.insert(lower);
    }
  }
  for (const json& note : notes) {
    for (const json& item : note["items"]) {
      const std::string name = item["name"].get<std::string>();
      std::string lower = name;
      for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
      // The insert into seen stands last in the chain, so a name is marked as seen only once it
      // has passed the other tests. The first spelling met is kept: after "Subject", a later
      // "SUBJECT" is dropped.
      if (names.size() < most && std::regex_match(name, plain_name) && refused.count(lower) == 0 &&
          seen.insert(lower).second)
        names.push_back(name);
    }
  }
  std::string list;
  // The comma goes in front of a name unless the list is still empty. With no names at all the
  // result is an empty string, which the caller has to check.
  for (const std::string& n : names) list += (list.empty() ? "" : ",") + n;
  return list;
}

// Exports three databases with 11 option sets to three targets, which makes 99 texts. The values
// they must hold come from export-json. The texts are first written to files of their own and then
// checked in a single Python run.
TEST_F(ExportCorpusTest, EveryRecordHoldsTheValuesOfItsItems) {
  // The notes-cd bodies as memos with typed items, and the views fixture.
  const auto bodies = testing::CorpusRichText();
  json memos = json::array();
  for (size_t i = 0; i < bodies.size(); ++i) {
    // The values vary with i but stay valid. The day is 1 + i % 9, so it runs from 1 to 9 and
    // always fits behind the "0": i = 8 gives 09 and i = 9 gives 01. Ratio begins at 1/3, which
    // has no finite decimal form.
    json items = {TextItem("Form", "Memo"), TextItem("Subject", bodies[i].origin.substr(0, 60)),
                  TextItem("From", "CN=Writer " + std::to_string(i) + "/O=Acme"),
                  {{"name", "Categories"}, {"textlist", {"Corpus", "Kind " + std::to_string(i % 3)}}},
                  {{"name", "PostedDate"}, {"time", "2024-03-0" + std::to_string(1 + i % 9) + "T12:00:00Z"}},
                  {{"name", "Size"}, {"number", static_cast<double>(bodies[i].bytes.size())}},
                  {{"name", "Ratio"}, {"number", 1.0 / static_cast<double>(i + 3)}}};
    for (const json& body : mime_test::CorpusBodyItems(bodies[i].bytes)) items.push_back(body);
    memos.push_back(Doc(3, static_cast<int>(i), items));
  }
  MakeDb(3, memos);
  ASSERT_EQ(testing::RunQvdb({"create", data_.File("db4.nsf"), "--replica-id", ReplicaText(4)}).code, 0);
  ASSERT_EQ(testing::RunQvdb({"import", data_.File("db4.nsf"), std::string(QV_FIXTURES) + "/views/views.json"}).code, 0);
  // Holds the notes of the three databases together as the checker's reference, while documents
  // keeps them apart by database for choosing item names.
  json all = json::array();
  std::map<std::string, json> documents;
  for (const char* db : {"db2.nsf", "db3.nsf", "db4.nsf"}) {
    const testing::ProgramRun r = testing::RunQvdb({"export-json", data_.File(db)});
    ASSERT_EQ(r.code, 0) << r.err;
    json notes = json::array();
    const json parsed = json::parse(r.out);
    // The comma puts both pushes under the one condition, so a note enters both arrays or neither.
    for (const json& note : parsed["notes"])
      if (note["class"] == NOTE_CLASS_DOCUMENT && note.contains("items")) notes.push_back(note), all.push_back(note);
    documents[db] = notes;
  }
  const std::string notes_file = data_.File("notes.json");
  testing::WriteFile(notes_file, all.dump());
  const std::string dir = data_.File("records");
  fs::create_directories(dir);
  // The checker is given the separator but not the options, so separator has to agree with any
  // Separator= in options: "Separator=tab" goes with "\t".
  struct Case {
    const char* reader;
    const char* options;
    const char* separator;
  } cases[] = {{"json", "", ","},
               {"json", "Domino=Yes Single=No", ","},
               {"json", "MongoDB=Yes PrettyPrint=Yes", ","},
               {"json", "Salesforce=Yes", ","},
               {"json", "Cloudant=Yes", ","},
               {"xml", "IncludeUNID=Yes", ","},
               {"xml", "IncludeUNID=Yes SeparateListEntries=No", ","},
               {"xml", "XMLFormat=RSS", ","},
               {"csv", "FieldTitles=Yes IncludeUNID=Yes", ","},
               {"csv", "FieldTitles=Yes IncludeUNID=Yes Separator=tab", "\t"},
               {"csv", "FieldTitles=Yes IncludeUNID=Yes Separator=;", ";"}};
  // Every written file is read back by one run of the checker, after the
  // loops: what it checks, and which database, options and target it is.
  std::string checks;
  // Entry i describes line i of checks, and the checker answers in the same order. Both must grow
  // together, or a failure is reported under the wrong name.
  std::vector<std::string> written;
  for (const auto& [db, notes] : documents) {
    // At most 14 names go into the list. It is chosen for each database separately, since an item
    // that is plain text in one may be rich text in another.
    const std::string list = ValueNames(notes, 14);
    ASSERT_FALSE(list.empty()) << db;
    VexilCollection* c = NewCollection();
    EXPECT_GT(c->AddByFormula("", db.c_str(), "", ""), 3u);
    for (const Case& k : cases) {
      SCOPED_TRACE(db + " " + k.options);
      const std::string reader = k.reader;
      // The cases of one reader share this path and overwrite each other's output, so the text is
      // read and copied to a numbered file before the next case runs.
      const std::string path = dir + "/out." + reader;
      std::vector<char> buffer(65406, 0);
      g_event.clear();
      const std::string event_options = std::string(k.options) + " OutputToEvent=Yes";
      if (reader == "json") {
        EXPECT_EQ(c->ExportToJSON(path.c_str(), "XHTML", list.c_str(), nullptr, k.options, 0, nullptr), 1);
        c->GenerateJSON("XHTML", list.c_str(), nullptr, k.options, 0, buffer.data(), nullptr, nullptr);
      } else if (reader == "xml") {
        EXPECT_EQ(c->ExportToXML(path.c_str(), "XHTML", list.c_str(), nullptr, k.options, 0, nullptr), 1);
        c->GenerateXML("XHTML", list.c_str(), nullptr, k.options, 0, buffer.data(), nullptr, nullptr);
      } else {
        EXPECT_EQ(c->ExportToCSV(path.c_str(), "XHTML", list.c_str(), nullptr, k.options, 0, nullptr), 1);
        c->GenerateCSV("XHTML", list.c_str(), nullptr, k.options, 0, buffer.data(), nullptr, nullptr);
      }
      EXPECT_EQ(c->status, 0);
      // The event run below is handed the same buffer, so the buffer's text is copied out before
      // it.
      const std::string in_buffer = buffer.data();
      if (reader == "json") c->GenerateJSON("XHTML", list.c_str(), nullptr, event_options.c_str(), 0, buffer.data(), nullptr, TakeEvent);
      if (reader == "xml") c->GenerateXML("XHTML", list.c_str(), nullptr, event_options.c_str(), 0, buffer.data(), nullptr, TakeEvent);
      if (reader == "csv") c->GenerateCSV("XHTML", list.c_str(), nullptr, event_options.c_str(), 0, buffer.data(), nullptr, TakeEvent);
      for (const auto& [target, text] : {std::pair<const char*, std::string>{"file", testing::ReadFile(path)},
                                         {"buffer", in_buffer}, {"event", g_event}}) {
        // The size of written serves as a running number, so the first names are "0-file.json",
        // "1-buffer.json" and "2-event.json" and no two checks share a file.
        const std::string file = dir + "/" + std::to_string(written.size()) + "-" + target + "." + reader;
        testing::WriteFile(file, text);
        // dump without an indent gives a single line and escapes tabs and newlines inside strings,
        // so one check is exactly one line of the file.
        checks += json::array({reader, file, notes_file, list, k.separator}).dump() + "\n";
        written.push_back(db + " " + k.options + " " + target);
      }
    }
    delete c;
  }
  const std::string checks_file = data_.File("checks.jsonl");
  testing::WriteFile(checks_file, checks);
  const testing::ProgramRun r = testing::RunProgram(testing::Python(), {QV_RECORDS_CHECKER, "--each", checks_file});
  std::vector<std::string> answers;
  std::istringstream lines(r.out);
  for (std::string line; std::getline(lines, line);) answers.push_back(line);
  // A checker that stops halfway prints fewer lines. The assertion ends the test there, with its
  // error output, before the loop below could index past the end of answers.
  ASSERT_EQ(answers.size(), written.size()) << r.out << r.err;
  for (size_t i = 0; i < written.size(); ++i)
    EXPECT_EQ(answers[i].rfind("ok", 0), 0u) << written[i] << ": " << answers[i];
}

// A corpus body rendered as a CSV field of a collection: Python's csv reads
// one field holding the text of the same render without CSV=; with the
// field limit a longer render ends at 32,667 bytes and the collection
// keeps 20034.
TEST_F(ExportCorpusTest, ARenderBoundToACollectionIsOneCsvField) {
  DBHANDLE db = 0;
  ASSERT_EQ(DbOpen("db1.nsf", &db), NOERROR);
  const auto bodies = testing::CorpusRichText();
  int fields = 0;
  int cut = 0;
  for (size_t i = 0; i < bodies.size(); ++i) {
    SCOPED_TRACE(bodies[i].origin);
    // Body i was stored by SetUp as document i of database 1, so bodies[i].origin in the trace
    // names the body that is open here.
    const UNID u = Unid(1, static_cast<int>(i));
    NOTEHANDLE note = 0;
    ASSERT_EQ(NoteOpenByUnid(db, &u, 0, &note), NOERROR);
    VexilCollection* c = NewCollection();
    auto* item = new VexilRTItem(session_.get());  // the session owns it
    // A body that does not connect or has no default chunk cannot be rendered and is skipped. The
    // count of fields after the loop keeps the test from passing when too many are skipped.
    if (item->ConnectBackend(note, "Body", 0) != 0 || item->defaultChunk == nullptr) {
      NoteClose(note);
      delete c;
      continue;
    }
    VexilRTChunk* chunk = item->defaultChunk;
    // Renders the chunk with the collection bound to the call. The text is copied before the
    // session's memory is given back through QV_FREE, and a null result becomes an empty string.
    auto render = [&](const char* options) {
      char* out = chunk->GenerateHTML("", "Plain Text", options, 0, c, nullptr, nullptr);
      std::string text = out != nullptr ? out : "";
      if (out != nullptr) QV_FREE(session_.get(), out);
      return text;
    };
    const std::string plain = render("AddNewlines='No'");
    // The plain render is also given the collection, so the code is reset here. A 20034 found
    // below can then come only from the CSV render.
    c->errorCode = 0;
    const std::string field = render("CSV='Yes' AddNewlines='No'");
    if (plain.empty()) {
      NoteClose(note);
      delete c;
      continue;
    }
    const std::string file = data_.File("field.csv");
    testing::WriteFile(file, field);
    // The field read by Python's csv, its bytes as they are (latin-1 keeps
    // every byte), written back for the comparison.
    const std::string back = data_.File("field.txt");
    // newline='' stops Python from translating line breaks inside the quoted field. A field within
    // the limit is also well below the csv module's own default limit of 131,072 characters.
    const std::string answer = Run({"-c",
                                    "import csv,sys; rows=list(csv.reader(open(sys.argv[1],newline='',encoding='latin-1'))); "
                                    "assert len(rows)==1 and len(rows[0])==1, len(rows); "
                                    "open(sys.argv[2],'wb').write(rows[0][0].encode('latin-1')); print('ok')",
                                    file, back});
    ASSERT_EQ(answer, "ok\n");
    const std::string read = testing::ReadFile(back);
    // The limit counts the field's bytes as written, each quote doubled.
    auto written = [](const std::string& t) { return t.size() + std::count(t.begin(), t.end(), '"'); };
    // The limit itself still fits: a text of exactly 32,667 written bytes must come back whole and
    // leave the error code at 0.
    if (written(plain) <= 32667) {
      EXPECT_EQ(read, plain);
      EXPECT_EQ(c->errorCode, 0);
      ++fields;
    } else {
      EXPECT_LE(written(read), 32667u);
      // The written length of a cut field must lie between 32,660 and 32,667. The slack allows for
      // a last character of several bytes, which is dropped whole instead of being split.
      EXPECT_GT(written(read) + 8, 32667u);  // cut before the character that would pass it
      // What was kept must be the unchanged beginning of the plain render.
      EXPECT_EQ(plain.rfind(read, 0), 0u);
      EXPECT_EQ(c->errorCode, 20034);
      ++cut;
    }
    NoteClose(note);
    delete c;
  }
  // Guards against a run in which nearly all bodies were skipped. Cut fields have no such minimum,
  // as the corpus need not hold a body that long. The document built below makes sure that a cut
  // is tested.
  EXPECT_GT(fields, 10);
  DbClose(db);
  // A long text of its own passes the limit: cut at 32,667 bytes.
  json long_doc = json::array({Doc(5, 1, json::array({TextItem("Form", "Memo")}))});
  std::string records;
  // 900 paragraphs of 60 letters make 54,000 bytes of text, well past the limit. The letter
  // follows p % 26, so paragraph 0 is "a" and paragraph 26 is "a" again.
  for (int p = 0; p < 900; ++p) records += "PARAGRAPH\nTEXT FontID=0x0A000001 \"" + std::string(60, 'a' + p % 26) + "\"\n";
  testing::WriteFile(data_.File("long.cdt"), records);
  long_doc[0]["items"].push_back({{"name", "Body"}, {"cdtext", "long.cdt"}});
  MakeDb(5, long_doc);
  DBHANDLE db5 = 0;
  ASSERT_EQ(DbOpen("db5.nsf", &db5), NOERROR);
  const UNID u = Unid(5, 1);
  NOTEHANDLE note = 0;
  ASSERT_EQ(NoteOpenByUnid(db5, &u, 0, &note), NOERROR);
  VexilCollection* c = NewCollection();
  auto* item = new VexilRTItem(session_.get());
  ASSERT_EQ(item->ConnectBackend(note, "Body", 0), 0);
  char* out = item->defaultChunk->GenerateHTML("", "Plain Text", "CSV='Yes' AddNewlines='No'", 0, c, nullptr, nullptr);
  ASSERT_NE(out, nullptr);
  // The text is copied before out is released, because the checks below still need it.
  const std::string field = out;
  QV_FREE(session_.get(), out);
  EXPECT_EQ(c->errorCode, 20034);
  testing::WriteFile(data_.File("long.csv"), field);
  const std::string answer = Run({"-c", "import csv,sys; r=list(csv.reader(open(sys.argv[1],newline='',encoding='latin-1'))); print(len(r), len(r[0]), len(r[0][0]))",
                                  data_.File("long.csv")});
  // One row, one field, 32,667 characters. The text holds no quotes and latin-1 reads one
  // character per byte, so the length must match the limit exactly, without the slack allowed for
  // the corpus bodies.
  EXPECT_EQ(answer, "1 1 32667\n");
  (void)cut;
  NoteClose(note);
  DbClose(db5);
  delete c;
}

TEST_F(ExportCorpusTest, ItemNamesOfTheCorpusAreEntriesInEveryFormat) {
  const auto documents = ItemNames();
  ASSERT_GT(documents.size(), 20u);
  // The names the language reads as item names.
  const std::regex item_name("[A-Za-z0-9$_.\x80-\xff]+");
  for (WORD kind : {kExportKindJSON, kExportKindXML, kExportKindCSV}) {
    SCOPED_TRACE(kind);
    json lists = json::array();
    for (const auto& names : documents) {
      std::vector<std::string> chosen;
      std::set<std::string> seen;
      for (const std::string& n : names) {
        std::string lower = n;
        for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        // Repeats are dropped without regard to letter case, because a document may hold several
        // items of one name. The first spelling is the one listed and later compared with the
        // entry's source.
        if (std::regex_match(n, item_name) && seen.insert(lower).second) chosen.push_back(n);
      }
      if (chosen.empty()) continue;
      std::string list;
      for (const std::string& n : chosen) list += (list.empty() ? "" : ",") + n;
      auto tables = std::make_unique<ItemListTables>();
      tables->session = session_.get();
      WORD status = ParseItemList(session_.get(), static_cast<BYTE>(kind), list.c_str(), &tables->Main.count,
                                  tables->Main.entries, &tables->systemFields);
      // Names that differ in the document can become equal as JSON output names. Status 257 is
      // accepted for JSON alone, and only with the message that says so. For XML and CSV it fails
      // the assertion below.
      if (status == 257 && kind == kExportKindJSON) {
        // Two names the format cannot tell apart: said, never written twice.
        EXPECT_NE(std::string(session_->scratch2).find("may not be used twice"), std::string::npos);
        continue;
      }
      ASSERT_EQ(status, 0) << list;
      ASSERT_EQ(tables->Main.count, chosen.size());
      json out = json::array();
      for (size_t i = 0; i < chosen.size(); ++i) {
        EXPECT_EQ(std::string(tables->Main.entries[i].source), chosen[i]);
        // The readers are given the output name, not the source name, as that is what appears in
        // an export. It is taken before the tables are freed.
        out.push_back(EntryOutputName(tables->Main.entries[i]));
      }
      lists.push_back(out);
      FreeItemListTables(tables.get());
    }
    // Documents without a usable name and refused JSON lists are left out above. More than half
    // must remain, or the readers would be checking too little.
    EXPECT_GT(lists.size(), documents.size() / 2);
    const std::string file = data_.File("names.json");
    testing::WriteFile(file, lists.dump());
    const char* reader = kind == kExportKindJSON ? "json" : kind == kExportKindXML ? "xml" : "csv";
    // With "-c", Python puts the arguments after the script in sys.argv[1] and up, so the script
    // finds the reader's kind at 1 and the file at 2.
    const std::string answer = Run({"-c", kNameReaders, reader, file});
    EXPECT_EQ(answer, "ok\n");
  }
}

TEST_F(ExportCorpusTest, FieldDefinitionsOfANoteNamedByDirectHandle) {
  const auto documents = ItemNames();
  // The first 19 names of the first memo, as definitions of a note.
  json items = json::array();
  std::vector<std::string> names;
  for (const std::string& n : documents.front()) {
    // An empty name ends the loop instead of being skipped, so the definitions are numbered
    // without a gap.
    if (names.size() == 19 || n.empty()) break;
    names.push_back(n);
    // The name was pushed just before, so the size counts from 1: the first item is "Main1Name"
    // and the last possible one "Main19Name".
    items.push_back(TextItem("Main" + std::to_string(names.size()) + "Name", n));
  }
  items.push_back(TextItem("Fmt", "CSV"));
  MakeDb(3, json::array({Doc(3, 1, items)}));
  DBHANDLE db = 0;
  ASSERT_EQ(DbOpen("db3.nsf", &db), NOERROR);
  NOTEHANDLE note = 0;
  const UNID u = Unid(3, 1);
  ASSERT_EQ(NoteOpenByUnid(db, &u, 0, &note), NOERROR);
  VexilCollection* c = Corpus();
  std::vector<char> buffer(65406, 0);
  // The option carries the number of the open note handle, so the note must stay open until the
  // export has returned. The item list is passed as null, which leaves the definitions in the note
  // as the source of the fields.
  const std::string options = "FieldTitles=Yes DirectHandle=" + std::to_string(note);
  // The note's "Fmt" makes a CSV export of a JSON call.
  c->GenerateJSON("XHTML", nullptr, nullptr, options.c_str(), 0, buffer.data(), nullptr, nullptr);
  const std::string file = data_.File("defs.csv");
  testing::WriteFile(file, buffer.data());
  const std::string answer = Run({QV_EXPORT_CHECKER, "csv", file});
  ASSERT_EQ(answer.rfind("ok", 0), 0u) << answer;
  // The checker's answer is "ok", one separating character and then the rows as JSON, so the JSON
  // starts at offset 3.
  const json rows = json::parse(answer.substr(3));
  ASSERT_GE(rows.size(), 1u);
  // Row 0 holds the titles because of FieldTitles=Yes, one for each definition.
  ASSERT_EQ(rows[0].size(), names.size());
  for (size_t i = 0; i < names.size(); ++i) {
    std::string expected = names[i];
    // Models how a title is made from an item name. Letters, "$", "_" and "!" stay, and digits
    // stay except in first place. Anything else becomes "$" in first place and "_" later, so
    // "2nd-Copy" gives "$nd_Copy".
    for (size_t k = 0; k < expected.size(); ++k) {
      const unsigned char ch = static_cast<unsigned char>(expected[k]);
      const bool ok = std::isalpha(ch) || ch == '$' || ch == '_' || ch == '!' || (k > 0 && std::isdigit(ch));
      if (!ok) expected[k] = k == 0 ? '$' : '_';
    }
    EXPECT_EQ(rows[0][i].get<std::string>(), expected);
  }
  NoteClose(note);
  DbClose(db);
  delete c;
}

// Scan callback that adds each item name to the vector passed as context. The name is taken by its
// length, and repeats are kept in scan order, since the model has to see what GatherItemNames
// sees.
STATUS RecordName(WORD, WORD, const char* name, WORD length, const void*, DWORD, void* context) {
  static_cast<std::vector<std::string>*>(context)->emplace_back(name, length);
  return NOERROR;
}

// Compares the gathered tables with the Python model, order included. The order depends on
// arrival: "Formula" then "Form" stays so, since they compare equal over the 4 bytes of "Form" but
// differ in length, so "Form" is neither present nor placed in front. "Form" then "Formula" also
// keeps its order.
TEST_F(ExportCorpusTest, GatheredNamesFollowTheModel) {
  json scanned = json::array();
  json gathered = json::array();
  for (const char* name : {"db1.nsf", "db2.nsf"}) {
    DBHANDLE db = 0;
    ASSERT_EQ(DbOpen(name, &db), NOERROR);
    std::vector<NOTEID> ids;
    // The lambda captures nothing, so it can serve as a plain function pointer, and ids reaches it
    // through ctx. Deleted notes and notes that are not documents are left out.
    ASSERT_EQ(DbEnumNotes(db, [](NOTEID id, WORD cls, BOOL deleted, void* ctx) -> STATUS {
      if (cls == NOTE_CLASS_DOCUMENT && !deleted) static_cast<std::vector<NOTEID>*>(ctx)->push_back(id);
      return NOERROR;
    }, &ids), NOERROR);
    // Each document alone, then all of one database into one table.
    auto all = std::make_unique<ItemListTables>();
    all->session = session_.get();
    std::vector<std::string> all_names;
    for (NOTEID id : ids) {
      NOTEHANDLE note = 0;
      ASSERT_EQ(NoteOpen(db, id, 0, &note), NOERROR);
      std::vector<std::string> names;
      ItemScanAll(note, RecordName, &names);
      auto one = std::make_unique<ItemListTables>();
      one->session = session_.get();
      // The same note is gathered twice: into a table that starts empty, and into the one that
      // grows over the whole database. The second tests insertion among names from earlier
      // documents.
      ItemScanAll(note, GatherItemNames, one.get());
      ItemScanAll(note, GatherItemNames, all.get());
      json in = json::array(), out = json::array();
      // The comma keeps both pushes in the loop. Hex carries a name through JSON whatever bytes it
      // holds, and the model turns it back into bytes.
      for (const std::string& n : names) in.push_back(testing::Hex(n)), all_names.push_back(n);
      for (int i = 0; i < one->Main.count; ++i) out.push_back(testing::Hex(one->Main.entries[i].source));
      // scanned and gathered grow in step, so entry i of one is the input for the table in entry i
      // of the other.
      scanned.push_back(in);
      gathered.push_back(out);
      FreeItemListTables(one.get());
      NoteClose(note);
    }
    // The totals of the database follow its single documents as one more pair, with the names in
    // the order in which the shared table received them.
    json in = json::array(), out = json::array();
    for (const std::string& n : all_names) in.push_back(testing::Hex(n));
    for (int i = 0; i < all->Main.count; ++i) out.push_back(testing::Hex(all->Main.entries[i].source));
    scanned.push_back(in);
    gathered.push_back(out);
    FreeItemListTables(all.get());
    DbClose(db);
  }
  const std::string file = data_.File("scanned.json");
  testing::WriteFile(file, scanned.dump());
  const std::string answer = Run({"-c", kGatherModel, file});
  ASSERT_FALSE(answer.empty());
  // JSON arrays compare element by element, so a name in the wrong place fails just as a missing
  // one does.
  EXPECT_EQ(json::parse(answer), gathered);
}

}  // namespace
}  // namespace qv::collection_test
