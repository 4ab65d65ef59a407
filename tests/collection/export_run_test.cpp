// The data export of a collection as a run: the entry points and their
// extension checks, the options of the set-up, the output folder and names,
// the export log, the three targets (file, buffer, event), the frame of each
// format read back by Python's json, csv and xml readers and xmllint, and
// the exits: refused input, no database, an empty collection. Repeated rows
// are not written yet: such a run ends with its frame and "not implemented".
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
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

// The tests here run exports over a small database and judge them by what comes out. SetUp stores
// two documents in db1.nsf, Filled puts both into a collection, and a test then calls an export
// method and checks status, errorCode and the text that reached the file, the buffer or the event.
// Check and CheckText pass that text to a Python reader, so a format counts as right when another
// parser accepts it. CollectEvent appends the pieces it gets to the global g_events, which SetUp
// empties. Each test deletes the collections it creates.
std::vector<std::string> g_events;
// Takes each piece by its length, so the text needs no terminator of its own. The signature offers
// no place for the test's own data, which is why the pieces go to a global.
WORD CollectEvent(VexilCollection*, const char* text, WORD length) {
  g_events.emplace_back(text, length);
  return 0;
}

std::string Slurp(const std::string& path) { return testing::ReadFile(path); }

// Fixture with two stored documents and an output folder. Neither document has a From item, so
// tests that export Subject and From also see how an item that is missing comes out: as an empty
// string.
class ExportRunTest : public CollectionTest {
 protected:
  void SetUp() override {
    CollectionTest::SetUp();
    // The list is global and outlives a test, so pieces left by an earlier one would be counted
    // again.
    g_events.clear();
    MakeDb(1, json::array({Doc(1, 1, {TextItem("Form", "Memo"), TextItem("Subject", "one")}),
                           Doc(1, 2, {TextItem("Form", "Memo"), TextItem("Subject", "two")})}));
    out_ = data_.File("out");
    fs::create_directories(out_);
  }
  // The documents go in as 1 and then 2, and the tests rely on that order: "one" is expected
  // before "two". The caller deletes the collection.
  VexilCollection* Filled() {
    VexilCollection* c = NewCollection();
    EXPECT_EQ(c->AddDoc("", "db1.nsf", UnidText(1, 1).c_str()), 1);
    EXPECT_EQ(c->AddDoc("", "db1.nsf", UnidText(1, 2).c_str()), 1);
    return c;
  }
  // The reader's answer for a file ("ok ..." when it reads).
  static std::string Check(const std::string& kind, const std::string& file, size_t skip = 0) {
    // Standard error is joined to the answer, so that when the reader fails its message shows up
    // in the failed expectation. The skip count lets a test step over HTTP headers that stand
    // before the data.
    const testing::ProgramRun r = testing::RunProgram(
        testing::Python(), {QV_EXPORT_CHECKER, kind, file, std::to_string(skip)});
    return r.out + r.err;
  }
  // The reader works on files only, so text from a buffer or from events is stored first. The file
  // is named by kind and each call overwrites the one before.
  std::string CheckText(const std::string& kind, const std::string& text) {
    const std::string file = data_.File("text." + kind);
    testing::WriteFile(file, text);
    return Check(kind, file);
  }
  // Has no slash at its end; tests add "/" and a name.
  std::string out_;
};


// The extension is compared without regard to case: "a.JSON" and "a.Eml" are refused. The rule is
// not symmetric, since JSON accepts "a.xml" while XML refuses "a.JSON". Unknown extensions and
// names without one pass.
TEST_F(ExportRunTest, ExtensionsOfOtherFormatsAreRefused) {
  struct Case {
    char method;  // X, J, C
    const char* name;
    bool refused;
  } cases[] = {
      {'X', "a.JSON", true}, {'X', "a.txt", false}, {'X', "noext", false}, {'X', "a.mht", true},
      {'X', "a.xhtml", true}, {'J', "a.xml", false}, {'J', "a.csv", true}, {'J', "a.Eml", true},
      {'C', "a.json", true}, {'C', "a.txt", false}, {'C', "a.epub", true}, {'C', "a.htm", true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    VexilCollection* c = NewCollection();  // empty: an accepted path runs and ends at once
    const std::string path = out_ + "/" + k.name;
    // Starts as 0, so a case whose letter matched none of the calls below could not pass as
    // accepted.
    int result = 0;
    if (k.method == 'X') result = c->ExportToXML(path.c_str(), nullptr, nullptr, 0, nullptr);
    if (k.method == 'J') result = c->ExportToJSON(path.c_str(), nullptr, nullptr, 0, nullptr);
    if (k.method == 'C') result = c->ExportToCSV(path.c_str(), nullptr, nullptr, nullptr);
    if (k.refused) {
      EXPECT_EQ(result, 0);
      EXPECT_EQ(c->status, 1028);
      EXPECT_EQ(c->errorCode, 20017);
      // A refusal comes before the output is opened, so no empty file may be left behind.
      EXPECT_FALSE(fs::exists(path));
    } else {
      EXPECT_EQ(result, 1);
      EXPECT_EQ(c->status, 0);
    }
    delete c;
  }
}

// Each case runs one set of options through three targets, which must agree byte for byte, and
// then through the reader.
TEST_F(ExportRunTest, EveryFormatAndShapeReadsBack) {
  // Some expectations show how option values are cleaned. ObjectName='2024 Sales Report!' loses
  // its leading digits, spaces and punctuation and becomes SalesReport; '**' leaves nothing, so
  // the default orsan-results stands. A separator of 15 letters is cut to the first 11,
  // ABCDEFGHIJK. With a tab or ";;" the reader still splits at commas, so a whole row comes back
  // as one cell.
  struct Case {
    WORD kind;
    const char* options;
    const char* reader;
    const char* expect;  // a piece of the reader's summary
  } cases[] = {
      {kExportKindJSON, "", "json",
       "{\"orsan-results\": {\"Count\": 2, \"documents\": [{\"From\": \"\", \"Subject\": \"one\", \"UNID\": \"D0000001000000000000000000000001\"}"},
      {kExportKindJSON, "ObjectName='2024 Sales Report!'", "json", "\"SalesReport\""},
      {kExportKindJSON, "JSONFormat=Cloudant Domino=Yes", "json", "{\"docs\": [{\"From\": \"\", \"Subject\": \"one\", \"_id\""},
      {kExportKindJSON, "JSONFormat=Notes Single=No", "json", "ok [{\"@unid\": \"D0000001000000000000000000000001\", \"@noteid\": "},
      {kExportKindJSON, "MongoDB=Yes", "json", "ok [{\"_id\": \"D0000001000000000000000000000001\", \"Subject\": \"one\", \"From\": \"\"}"},
      {kExportKindJSON, "Salesforce=Yes", "json", "ok [{\"Id\": \"\", \"NotesUNID__c\": \"D0000001000000000000000000000001\""},
      {kExportKindJSON, "Watson=Yes PrettyPrint=Yes", "json", "ok [{\"UNID\": \"D0000001000000000000000000000001\", \"Subject\": \"one\""},
      {kExportKindJSON, "RepeatBy=Chunk RepeatChunk='Table'", "json", "\"chunks\": []"},
      {kExportKindJSON, "JSONFormat=Cloudant RepeatBy=Attachments", "json", "docs-by-attachment"},
      {kExportKindXML, "", "xml", "ok orsan-results documents"},
      {kExportKindXML, "XMLFormat=RSS GroupTag=ignored", "xml", "ok rss channel pubDate generator"},
      {kExportKindXML, "ObjectName='**' GroupTag='1grp x' DocTag=rec SkipDoctype=Yes", "xml",
       "ok orsan-results grpx"},
      {kExportKindXML, "ObjectExtra='<meta/>' GroupExtra='<more/>' ObjectArgs='a=\"1\"'", "xml",
       "ok orsan-results meta documents more"},
      {kExportKindXML, "RepeatBy=Items", "xml", "ok orsan-results iterations"},
      {kExportKindCSV, "FieldTitles=Yes IncludeUNID=Yes", "csv",
       "[[\"UNID\", \"Subject\", \"From\"], [\"D0000001000000000000000000000001\", \"one\", \"\"]"},
      {kExportKindCSV, "FieldTitles=Yes IncludeUNID=Yes Separator=tab", "csv",
       "[[\"UNID\\tSubject\\tFrom\"], [\"D0000001000000000000000000000001\\t\\\"one\\\"\\t\\\"\\\"\"]"},
      {kExportKindCSV, "FieldTitles=Yes IncludeUNID=Yes Separator=';;'", "csv", "[[\"UNID;;Subject;;From\"], [\"D0000001000000000000000000000001;;"},
      {kExportKindCSV, "FieldTitles=Yes Separator=ABCDEFGHIJKLMNO", "csv", "[[\"SubjectABCDEFGHIJKFrom\"], [\"oneABCDEFGHIJK\\\"\\\"\"]"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.options);
    VexilCollection* c = Filled();
    // Through a file, the caller's buffer and a returned buffer alike.
    const std::string path = out_ + "/shape." + k.reader;
    // The 1 after the null buffer selects the file as target; the buffer call below passes 0
    // there.
    c->SaveAsIterInternal(path.c_str(), "XHTML", "Subject,From", nullptr, k.kind, k.options, 0, nullptr, 1,
                          nullptr, nullptr);
    EXPECT_EQ(c->status, 0);
    // Documents are counted, not rows: the RepeatBy= cases write no rows and still report 2.
    EXPECT_EQ(c->EntriesProcessed, 2u);
    const std::string from_file = Check(k.reader, path);
    EXPECT_NE(from_file.find("ok"), std::string::npos) << from_file;
    EXPECT_NE(from_file.find(k.expect), std::string::npos) << from_file;
    // Filled with x and not with zeros, so the comparison below holds only if the export ends its
    // text with its own terminator.
    std::vector<char> buffer(65406, 'x');
    c->SaveAsIterInternal(nullptr, "XHTML", "Subject,From", nullptr, k.kind, k.options, 0, buffer.data(), 0,
                          nullptr, nullptr);
    // The RSS channel's date is the time of each run.
    const bool dated = std::strstr(k.options, "RSS") != nullptr;
    if (!dated) EXPECT_EQ(std::string(buffer.data()), Slurp(path));
    char* returned = k.kind == kExportKindJSON  ? c->GenerateJSON("Subject,From", k.options, 0, nullptr)
                     : k.kind == kExportKindXML ? c->GenerateXML("Subject,From", k.options, 0, nullptr)
                                                : c->GenerateCSV("Subject,From", k.options, 0, nullptr);
    // The lines below build strings from this pointer, so a null has to stop the test here.
    ASSERT_NE(returned, nullptr);
    if (!dated) EXPECT_EQ(std::string(returned), Slurp(path));
    // This also covers the RSS case, whose text is not compared with the file.
    EXPECT_EQ(CheckText(k.reader, returned).rfind("ok", 0), 0u);
    // The returned text belongs to the caller and is released with free, not delete.
    std::free(returned);
    delete c;
  }
}

// "Yes" hands over four pieces, while 100 and 70000 both give a single one. With 0, "No" or no
// option the event is not called and the output lands in the buffer, although the callback was
// passed.
TEST_F(ExportRunTest, TheEventTakesTheOutputInPieces) {
  struct Case {
    const char* option;
    size_t events;  // how many pieces the host is handed
  } cases[] = {{"OutputToEvent=Yes", 4}, {"OutputToEvent=100", 1}, {"OutputToEvent=70000", 1},
               {"OutputToEvent=0", 0}, {"OutputToEvent=No", 0}, {"", 0}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.option);
    g_events.clear();
    VexilCollection* c = Filled();
    std::vector<char> buffer(65406, 0);
    c->GenerateJSON("XHTML", "Subject", nullptr, k.option, 0, buffer.data(), nullptr, CollectEvent);
    ASSERT_EQ(g_events.size(), k.events);
    std::string whole;
    // A single piece need not be valid JSON; only the pieces joined in the order of the calls are.
    for (const std::string& piece : g_events) whole += piece;
    if (k.events == 0) whole = buffer.data();
    EXPECT_EQ(CheckText("json", whole).rfind("ok", 0), 0u) << whole;
    delete c;
  }
}

TEST_F(ExportRunTest, TheLogOpensAndCloses) {
  struct Case {
    const char* option;
    bool log;
    WORD level;
  } cases[] = {{"Logging=None", false, 0}, {"Logging=", false, 0}, {"", false, 0},
               {"Logging=Errors", true, 1}, {"Logging=All", true, 2}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.option);
    VexilCollection* c = Filled();
    const std::string path = out_ + "/logged.json";
    // All cases share one log name, so a log left by the case before would hide that this one
    // opened none.
    fs::remove(out_ + "/logged.log");
    c->ExportToJSON(path.c_str(), "Subject", k.option, 0, nullptr);
    EXPECT_EQ(fs::exists(out_ + "/logged.log"), k.log);
    // The folder for attached files is made whether or not a log is asked for.
    EXPECT_TRUE(fs::is_directory(out_ + "/logged_files"));
    // The pointer is null again after the run, which shows that the log was closed and that a
    // later run starts without one.
    EXPECT_EQ(c->exportLog, nullptr);
    if (k.log) {
      EXPECT_EQ(c->logLevel, k.level);
      const std::string log = Slurp(out_ + "/logged.log");
      const std::string first = "Opened log file '" + out_ + "/logged.log' for export to JSON at ";
      EXPECT_EQ(log.rfind(first, 0), 0u) << log;
      EXPECT_NE(log.find("\n" + std::string(50, '-') + "\n"), std::string::npos);
      // Searched from the end, because the completion line closes the log.
      const size_t end = log.rfind("Completed processing: ");
      ASSERT_NE(end, std::string::npos) << log;
      // "Completed processing: " has 22 characters, so the rest is the date and its line break,
      // which the next line removes.
      std::string date = log.substr(end + 22);
      date.pop_back();
      // Python's mail date parser raises an error on a malformed date, and the exit code then
      // differs from 0. The printed year itself is not checked.
      const testing::ProgramRun r = testing::RunProgram(
          testing::Python(), {"-c", "import email.utils,sys; print(email.utils.parsedate_to_datetime(sys.argv[1]).year)", date});
      EXPECT_EQ(r.code, 0) << date << r.err;
    }
    delete c;
  }
  // Resuming appends to the output and the log.
  VexilCollection* c = Filled();
  const std::string path = out_ + "/resumed.csv";
  // Naming document 1 leaves only document 2 for the second run, so the file grows from
  // "Subject\none\ntwo\n" by exactly "two\n".
  const std::string options = "Logging=All ResumeAfterUNID=" + UnidText(1, 1);
  c->ExportToCSV(path.c_str(), "Subject", "Logging=All FieldTitles=Yes", nullptr);
  const std::string once = Slurp(path);
  EXPECT_EQ(once, "Subject\none\ntwo\n");
  c->ExportToCSV(path.c_str(), "Subject", (options + " FieldTitles=Yes").c_str(), nullptr);
  // No second header when resuming, only the rows after the one named.
  EXPECT_EQ(Slurp(path), once + "two\n");
  const std::string log = Slurp(out_ + "/resumed.log");
  // Two runs, one after the other in the same log.
  EXPECT_EQ(log.rfind("Opened log file", 0), 0u);
  EXPECT_NE(log.find("Opened log file"), log.rfind("Opened log file"));
  // The first run has to complete before the second opening line: the runs follow each other and
  // are not mixed.
  EXPECT_LT(log.find("Completed processing: "), log.rfind("Opened log file"));
  delete c;
}

TEST_F(ExportRunTest, AnEmptyCollectionLeavesTheStatusAndLogsNoDatabase) {
  VexilCollection* c = NewCollection();
  // An arbitrary value that the run would not set itself. Finding it again shows that the run left
  // the status alone and did not reset it to 0.
  c->status = 77;
  const std::string path = out_ + "/empty.xml";
  c->SaveAsIterInternal(path.c_str(), "XHTML", nullptr, nullptr, kExportKindXML, "Logging=All", 0, nullptr, 1,
                        nullptr, nullptr);
  EXPECT_EQ(c->status, 77);
  const std::string log = Slurp(out_ + "/empty.log");
  EXPECT_NE(log.find(std::string(50, '-') + "\nDatabase handle is NULL\n"), std::string::npos) << log;
  // The message with its line break is 24 characters long. It must be the last line, so no
  // completion line follows it.
  EXPECT_EQ(log.substr(log.size() - 24), "Database handle is NULL\n");
  delete c;
}

// The order is headers, blank line, byte order mark, data. The quote and the line break inside the
// DirectPrint= name are dropped, giving data.csv; kept, they could end the quoted name early or
// start a header of their own.
TEST_F(ExportRunTest, HeadersAndTheByteOrderMarkStandFirst) {
  VexilCollection* c = Filled();
  std::vector<char> buffer(65406, 0);
  c->GenerateCSV("XHTML", "Subject", nullptr, "DirectPrint='da\"ta\r\n.csv' AddBOM=Yes FieldTitles=Yes", 0,
                 buffer.data(), nullptr, nullptr);
  const std::string text = buffer.data();
  const std::string head =
      "Content-Type: text/csv; name=\"data.csv\"\r\nContent-Disposition: attachment; filename=\"data.csv\"\r\n\r\n";
  // The substr calls below count from the end of the head, so they mean something only once it is
  // known to be there.
  ASSERT_EQ(text.rfind(head, 0), 0u) << text;
  EXPECT_EQ(text.substr(head.size(), 3), "\xEF\xBB\xBF");
  EXPECT_EQ(text.substr(head.size() + 3), "Subject\none\ntwo\n");
  // For JSON the head holds the content type alone, without a file name.
  c->GenerateJSON("XHTML", nullptr, nullptr, "DirectPrint=x", 0, buffer.data(), nullptr, nullptr);
  const std::string json_head = "Content-Type: application/json\r\n\r\n";
  ASSERT_EQ(std::string(buffer.data()).rfind(json_head, 0), 0u);
  const std::string file = data_.File("direct.json");
  testing::WriteFile(file, buffer.data());
  EXPECT_EQ(Check("json", file, json_head.size()).rfind("ok", 0), 0u);
  delete c;
}

TEST_F(ExportRunTest, WithoutAPathTheDefaultNameGoesToTheCurrentFolder) {
  // The current folder belongs to the whole process, so it is remembered here and put back at the
  // end. The checks in between are EXPECT, which lets the test reach that last line even when one
  // fails.
  const fs::path here = fs::current_path();
  const std::string work = data_.File("cwd");
  fs::create_directories(work);
  fs::current_path(work);
  for (WORD kind : {kExportKindCSV, kExportKindJSON, kExportKindXML}) {
    VexilCollection* c = Filled();
    // A null path together with the 1 for the file target makes the run choose its own name.
    c->SaveAsIterInternal(nullptr, "XHTML", nullptr, nullptr, kind, "", 0, nullptr, 1, nullptr, nullptr);
    const char* name = kind == kExportKindCSV ? "export.csv" : kind == kExportKindJSON ? "export.json" : "export.xml";
    EXPECT_TRUE(fs::exists(work + "/" + name)) << name;
    EXPECT_TRUE(fs::is_directory(work + "/export_files"));
    delete c;
  }
  fs::current_path(here);
}

// One collection serves all the steps, so each call must set its own status whatever the step
// before left in it.
TEST_F(ExportRunTest, BadInputIsRefusedWithAStatus) {
  // Must exist before the exports, because it collects the messages they send to the host.
  testing::HostRoutineCapture host;
  // A path longer than the run's texts: refused before anything is written.
  const std::string long_dir = out_ + "/" + std::string(200, 'd');
  const std::string long_path = long_dir + "/" + std::string(200, 'e') + "/" + std::string(200, 'f') + ".json";
  ASSERT_GT(long_path.size(), 600u);
  VexilCollection* c = Filled();
  EXPECT_EQ(c->ExportToJSON(long_path.c_str(), nullptr, "Logging=All", 0, nullptr), 0);
  EXPECT_EQ(c->status, 1028);
  EXPECT_EQ(c->errorCode, 20017);
  // Logging=All is set too, so this also shows that no log or folder is made before the refusal.
  EXPECT_FALSE(fs::exists(long_dir));
  // A DirectHandle= number that names no note.
  c->ExportToJSON((out_ + "/direct.json").c_str(), nullptr, "DirectHandle=987654", 0, nullptr);
  EXPECT_EQ(c->status, 1028);
  EXPECT_FALSE(fs::exists(out_ + "/direct.json"));
  bool said = false;
  for (const auto& m : host.Messages()) said |= m.text.find("DirectHandle=987654") != std::string::npos;
  EXPECT_TRUE(said);
  // 200 keys: an option after the fortieth is still read.
  std::string options;
  for (int i = 0; i < 200; ++i) options += "Key" + std::to_string(i) + "=v" + std::to_string(i) + " ";
  c->ExportToJSON((out_ + "/many.json").c_str(), nullptr, (options + "Logging=All").c_str(), 0, nullptr);
  // Logging=All is the 201st option here, and the log exists only if it was read.
  EXPECT_TRUE(fs::exists(out_ + "/many.log"));
  // An option string longer than a run can hold is refused, never cut.
  const std::string huge = options + "Pad='" + std::string(70000, 'p') + "' Logging=All";
  EXPECT_EQ(c->ExportToJSON((out_ + "/huge.json").c_str(), nullptr, huge.c_str(), 0, nullptr), 0);
  EXPECT_EQ(c->status, 1028);
  EXPECT_EQ(c->errorCode, 20017);
  EXPECT_FALSE(fs::exists(out_ + "/huge.json"));
  EXPECT_FALSE(fs::exists(out_ + "/huge.log"));
  // An item list that does not parse ends the run with its status and log line.
  c->ExportToJSON((out_ + "/bad.json").c_str(), "Subject,subject", "Logging=All", 0, nullptr);
  EXPECT_EQ(c->status, 257);
  const std::string log = Slurp(out_ + "/bad.log");
  EXPECT_EQ(log.substr(log.size() - 25), "Error with item parsing.\n");
  // A folder the run may not write into.
  if (geteuid() != 0) {
    const std::string locked = out_ + "/locked";
    fs::create_directories(locked);
    // The owner may list and enter the folder but not create files in it.
    chmod(locked.c_str(), 0500);
    EXPECT_EQ(c->ExportToCSV((locked + "/a.csv").c_str(), nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(c->status, 263);
    chmod(locked.c_str(), 0700);
  }
  // A link planted under the output name is never written through.
  const std::string target = out_ + "/target.txt";
  testing::WriteFile(target, "keep");
  // The link ends in .json, so the name passes the extension check and the refusal comes from the
  // link.
  fs::create_symlink(target, out_ + "/linked.json");
  EXPECT_EQ(c->ExportToJSON((out_ + "/linked.json").c_str(), nullptr, nullptr, 0, nullptr), 0);
  EXPECT_EQ(Slurp(target), "keep");
  delete c;
}

// Memory that runs out at each step of the set-up in turn: the run ends
// with 263 (or, where a platform call failed first, with that call's exit),
// never a crash, and the next run works again.
TEST_F(ExportRunTest, AllocationsThatFailEndTheRun) {
  // Set once any round ends with 263. A single round need not, since a platform call may fail
  // first and end the run with its own status.
  bool out_of_memory = false;
  for (int n = 1; n <= 12; ++n) {
    SCOPED_TRACE(n);
    // Every round gets a session of its own, so nothing set up in an earlier round can spare this
    // one an allocation.
    auto session = std::make_unique<LSXLsiSession>();
    session->InitializeGlobalVariables();
    auto* c = new VexilCollection(session.get());
    session->AddToCOLLList(c);
    // Added before the failures are switched on, because the document must be in the collection
    // for the export to reach its set-up.
    ASSERT_EQ(c->AddDoc("", "db1.nsf", UnidText(1, 1).c_str()), 1);
    const std::string path = out_ + "/memory" + std::to_string(n) + ".json";
    PlatformFailNextAllocations(n);
    c->SaveAsIterInternal(path.c_str(), "XHTML", "Subject,From", nullptr, kExportKindJSON, "Logging=All", 0,
                          nullptr, 1, nullptr, nullptr);
    // Switched off at once, so that the checks and the second run have memory again.
    PlatformFailNextAllocations(0);
    out_of_memory |= c->status == 263;
    EXPECT_EQ(c->exportLog, nullptr);
    // The same collection and path as the failed run: whatever that run left behind must not
    // hinder this one.
    c->SaveAsIterInternal(path.c_str(), "XHTML", "Subject,From", nullptr, kExportKindJSON, "", 0, nullptr, 1,
                          nullptr, nullptr);
    EXPECT_EQ(c->status, 0);
    EXPECT_EQ(c->EntriesProcessed, 1u);
    delete c;
  }
  EXPECT_TRUE(out_of_memory);
}

}  // namespace
}  // namespace qv::collection_test
