// Rich-text fields of a data export: each value of a rich-text or MIME item
// rendered inline (HTML, plain text, MIME), written to a file of its own,
// or asked for counts and properties of its chunks, in JSON, XML and CSV;
// every output read back by Python's readers (json, xmllint, csv,
// html5lib, email).
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "VexilRTChunk.h"
#include "VexilRTItem.h"
#include "collection/export_richtext.h"
#include "collection_support.h"
#include "core/tracked.h"
#include "records/census.h"
#include "export/mime_test_support.h"
#include "support/mail_corpus.h"
#include "support/python.h"

namespace qv::collection_test {
namespace {

namespace fs = std::filesystem;

constexpr char kTable[] =
    "PARAGRAPH\n"
    "TABLEBEGIN LeftMargin=1440\n"
    "TABLECELL Row=0 Column=0 LeftMargin=1440 RightMargin=4320\n"
    "TEXT FontID=0x0A000001 \"Region\"\n"
    "TABLECELL Row=0 Column=1 LeftMargin=4320 RightMargin=7200\n"
    "TEXT FontID=0x0A000001 \"Sales\"\n"
    "TABLEEND\n";

// Three tables and the word yes; a button and the word feature with text
// that needs escaping in every format; no table.
std::string TablesBody() {
  std::string body = "PARAGRAPH\nTEXT FontID=0x0A000001 \"Figures: yes\"\n";
  for (int i = 0; i < 3; ++i) body += kTable;
  return body;
}
constexpr char kButtonBody[] =
    "PARAGRAPH\n"
    "TEXT FontID=0x0A000001 \"A feature: \\\"quoted\\\" ]]> <tag> & =sum, @x\"\n"
    "V4HOTSPOTBEGIN Type=3\n"
    "TEXT FontID=0x0A000001 \"Press\"\n"
    "V4HOTSPOTEND\n";

// The reader's answer for a file as JSON (null when it did not read).
json Read(const std::string& mode, const std::string& file) {
  const testing::ProgramRun r =
      testing::RunProgram(testing::Python(), {QV_RICHTEXT_CHECKER, mode, file});
  EXPECT_EQ(r.code, 0) << mode << " " << file << ": " << r.out << r.err;
  if (r.code != 0) return nullptr;
  return json::parse(r.out);
}

// The readers' answers for many files in one run of the reader (pairs of
// mode and file); null, and a failure reported, for a file that did not read.
std::vector<json> ReadAll(const std::vector<std::string>& pairs) {
  std::vector<std::string> args = {QV_RICHTEXT_CHECKER, "batch"};
  args.insert(args.end(), pairs.begin(), pairs.end());
  const testing::ProgramRun r = testing::RunProgram(testing::Python(), args);
  EXPECT_EQ(r.code, 0) << r.out << r.err;
  std::vector<json> out(pairs.size() / 2);
  if (r.code != 0) return out;
  const json answers = json::parse(r.out);
  EXPECT_EQ(answers.size(), out.size());
  for (std::size_t i = 0; i < out.size() && i < answers.size(); ++i) {
    if (answers[i].contains("value")) out[i] = answers[i]["value"];
    else ADD_FAILURE() << answers[i]["error"].get<std::string>();
  }
  return out;
}

class ExportRichTextTest : public CollectionTest {
 protected:
  void SetUp() override {
    CollectionTest::SetUp();
    testing::WriteFile(data_.File("tables.cdt"), TablesBody());
    testing::WriteFile(data_.File("button.cdt"), kButtonBody);
    MakeDb(7, json::array({
                  Doc(7, 1, {TextItem("Form", "Memo"), TextItem("Subject", "tables"),
                             {{"name", "Body"}, {"cdtext", "tables.cdt"}}}),
                  Doc(7, 2, {TextItem("Form", "Memo"), TextItem("Subject", "button"),
                             {{"name", "Body"}, {"cdtext", "button.cdt"}},
                             {{"name", "$Body"}, {"cdtext", "button.cdt"}},
                             {{"name", "../x"}, {"cdtext", "button.cdt"}}}),
              }));
    out_ = data_.File("out");
    fs::create_directories(out_);
  }
  VexilCollection* Docs() {
    VexilCollection* c = NewCollection();
    EXPECT_EQ(c->AddDoc("", "db7.nsf", UnidText(7, 1).c_str()), 1);
    EXPECT_EQ(c->AddDoc("", "db7.nsf", UnidText(7, 2).c_str()), 1);
    return c;
  }
  // The export to a file of the kind; the path.
  std::string Export(VexilCollection* c, char kind, const std::string& list, const std::string& options,
                     const std::string& name) {
    const std::string path = out_ + "/" + name + (kind == 'J' ? ".json" : kind == 'X' ? ".xml" : ".csv");
    int done = 0;
    if (kind == 'J') done = c->ExportToJSON(path.c_str(), list.c_str(), options.c_str(), 0, nullptr);
    if (kind == 'X') done = c->ExportToXML(path.c_str(), list.c_str(), options.c_str(), 0, nullptr);
    if (kind == 'C') done = c->ExportToCSV(path.c_str(), list.c_str(), options.c_str(), nullptr);
    EXPECT_EQ(done, 1) << list << " " << options << " status " << c->status;
    return path;
  }
  // The field values of each record (JSON: the record objects; XML: the
  // elements of each document as text; CSV: the rows after the titles).
  static std::vector<json> Records(char kind, const json& read) {
    std::vector<json> out;
    if (read.is_null()) return out;
    if (kind == 'J') {
      // The records' array, at any depth of the frame.
      std::vector<json> open = {read};
      while (!open.empty() && out.empty()) {
        const json node = open.back();
        open.pop_back();
        for (const auto& [key, value] : node.items()) {
          if (value.is_array() && !value.empty() && value[0].is_object() && value[0].contains("UNID"))
            for (const json& r : value) out.push_back(r);
          else if (value.is_object()) open.push_back(value);
        }
      }
    } else if (kind == 'X') {
      for (const json& group : read["children"])
        for (const json& doc : group["children"]) {
          json r = json::object();
          for (const json& field : doc["children"]) r[field["tag"].get<std::string>()] = field;
          out.push_back(r);
        }
    } else {
      for (std::size_t i = 1; i < read.size(); ++i) out.push_back(read[i]);
    }
    return out;
  }
  std::string out_;
};

// The value of each document in each format, read back by the format's
// reader.
TEST_F(ExportRichTextTest, EachValueReadsBackInEveryFormat) {
  struct Case {
    char kind;
    const char* list;
    const char* options;
    // What the value of each of the two documents holds, as the reader
    // gives it (JSON: dumped; XML: the element's text; CSV: the cell).
    const char* first;
    const char* second;
  } cases[] = {
      // Counts and the convertible test.
      {'J', "Body[#Table]", "", "3", "0"},
      {'J', "Body[Everything#Table]", "", "3", "0"},
      {'X', "Body[#Table]", "", "3", "0"},
      {'C', "Body[#Table]", "FieldTitles=Yes", "3", "0"},
      {'J', "Body[$Convertible]{B}", "", "true", "false"},
      {'J', "Body[%Convertible]", "", "1", "0"},
      // A chunk definition that names nothing: no count.
      {'J', "Body[Table 9#Table]", "", "0", "0"},
      // Text properties, a Boolean word, an unknown property.
      {'J', "Body[$Text]{B}", "", "true", "false"},
      {'J', "Body[$NoSuchProperty]", "", "\"\"", "\"\""},
      {'J', "Body[Table 1$Text]", "", "\"Region", "\"\""},
      // Text that needs escaping in each format.
      {'J', "Body[$Text]", "", "Figures: yes", "\\\"quoted\\\" ]]> <tag> & =sum, @x"},
      {'X', "Body[$Text]", "", "Figures: yes", "\"quoted\" ]]> <tag> & =sum, @x"},
      {'C', "Body[$Text]", "FieldTitles=Yes", "Figures: yes", "\"quoted\" ]]> <tag> & =sum, @x"},
      // Extraction between a start and an end text.
      {'J', "Body[$Text>Figures:><es<]", "", "\"y\"", "\"\""},
      // Target by target: an array of one object per table, an object with a
      // member per table; nothing for a body without tables.
      {'J', "Body[Table%FirstRecord;$TableType]{A}", "", "[{\"FirstRecord\":4,\"TableType\":\"BASIC\"},{\"FirstRecord\":11", ""},
      {'J', "Body[Table%FirstRecord;$TableType]{O}", "", "\"Table_3\":{\"FirstRecord\":18", ""},
      {'X', "Body[Table%FirstRecord;$TableType]{A}", "", "Table_1 Table_2 Table_3", ""},
      // Whole items inline.
      {'J', "Body", "", "{\"content\":\"<html>", "\"type\":\"html\""},
      {'J', "Body{H}", "", "Region", "A feature: &quot;quoted&quot; ]]&gt;"},
      {'J', "Body{T}", "", "Figures: yes", "A feature: \\\"quoted\\\" ]]> <tag>"},
      {'J', "Body[Plain Text]", "", "RegionSales", "A feature: \\\"quoted\\\" ]]> <tag>"},
      // With the M flag: a message holding the plain text as its own part.
      {'J', "Body[Plain Text]{M}", "", "text/plain", "text/plain"},
      {'X', "Body[Plain Text]{M}", "", "text/plain", "text/plain"},
      {'C', "Body[Plain Text]{M}", "FieldTitles=Yes", "text/plain", "text/plain"},
      {'X', "Body", "", "Region", "]]&gt; &lt;tag&gt;"},
      {'X', "Body", "UseCDATA=No", "Region", "]]&gt; &lt;tag&gt;"},
      {'C', "Body", "FieldTitles=Yes", "Region", "A feature: &quot;quoted&quot;"},
      {'C', "Body[Table 1]", "FieldTitles=Yes", "Region", ""},
      // Names that are no file names and "$" items: nothing rendered.
      {'J', "$Body", "", "\"\"", "\"\""},
  };
  VexilCollection* c = Docs();
  // Every output first, then one run of the readers over all of them.
  std::vector<std::string> batch;
  int n = 0;
  for (const Case& k : cases) {
    SCOPED_TRACE(std::string(1, k.kind) + " " + k.list + " " + k.options);
    batch.push_back(k.kind == 'J' ? "json" : k.kind == 'X' ? "xml" : "csv");
    batch.push_back(Export(c, k.kind, k.list, k.options, "case" + std::to_string(n++)));
  }
  const std::vector<json> answers = ReadAll(batch);
  ASSERT_EQ(answers.size(), std::size(cases));
  n = 0;
  for (const Case& k : cases) {
    SCOPED_TRACE(std::string(1, k.kind) + " " + k.list + " " + k.options);
    const json& read = answers[n++];
    const std::vector<json> records = Records(k.kind, read);
    ASSERT_EQ(records.size(), 2u) << read.dump();
    const char* expected[2] = {k.first, k.second};
    for (int d = 0; d < 2; ++d) {
      std::string value;
      if (k.kind == 'J') {
        const std::string name = k.list[0] == '$' ? "$Body" : "Body";
        value = records[d].contains(name) ? records[d][name].dump() : "(none)";
      } else if (k.kind == 'X') {
        value = records[d].contains("Body") ? records[d]["Body"]["text"].get<std::string>() : "";
        for (const json& child : records[d].contains("Body") ? records[d]["Body"]["children"] : json::array())
          value += child["tag"].get<std::string>() + " ";
      } else {
        value = records[d].empty() ? "" : records[d][0].get<std::string>();
      }
      if (std::string(expected[d]).empty()) EXPECT_TRUE(value.empty() || value == "\"\"") << value;
      else EXPECT_NE(value.find(expected[d]), std::string::npos) << d << ": " << value;
    }
  }
  delete c;
}

std::string g_events;
WORD TakeEvent(VexilCollection*, const char* text, WORD length) {
  g_events.append(text, length);
  return 0;
}

// Output to the host's ActOnText event: the renderings are captured apart
// and the host receives the whole output, which reads as one document; its
// handler is in place again after the run.
TEST_F(ExportRichTextTest, OutputToTheEvent) {
  VexilCollection* c = Docs();
  for (char kind : {'J', 'X', 'C'}) {
    SCOPED_TRACE(kind);
    g_events.clear();
    std::vector<char> buffer(kExportBufferSize + 8, '\0');
    const char* list = "Subject,Body,Body[#Table]=Tables,Body[$Text]=Text";
    const char* options = kind == 'C' ? "OutputToEvent=Yes FieldTitles=Yes" : "OutputToEvent=Yes";
    if (kind == 'J') c->GenerateJSON("XHTML", list, nullptr, options, 0, buffer.data(), nullptr, TakeEvent);
    if (kind == 'X') c->GenerateXML("XHTML", list, nullptr, options, 0, buffer.data(), nullptr, TakeEvent);
    if (kind == 'C') c->GenerateCSV("XHTML", list, nullptr, options, 0, buffer.data(), nullptr, TakeEvent);
    EXPECT_EQ(c->status, 0);
    EXPECT_EQ(c->ActOnText, &TakeEvent);
    const std::string file = data_.File(std::string("event.") + kind);
    testing::WriteFile(file, g_events + buffer.data());
    const json read = Read(kind == 'J' ? "json" : kind == 'X' ? "xml" : "csv", file);
    EXPECT_NE(read.dump().find("Figures: yes"), std::string::npos) << g_events.substr(0, 300);
    EXPECT_NE(read.dump().find("Region"), std::string::npos);
  }
  delete c;
}

std::vector<std::string> g_results;
void TakeResult(VexilCollection*, VexilRTItem* item) {
  g_results.push_back(item->itemName != nullptr ? item->itemName : "");
}

// RichTextEvent= hands each connected item to the host; a store-only entry
// writes nothing.
TEST_F(ExportRichTextTest, RichTextEventsAndStoreOnlyEntries) {
  VexilCollection* c = Docs();
  g_results.clear();
  c->ActOnResult = TakeResult;
  const std::string path = Export(c, 'J', "Subject,Body[Everything#Table]{P}", "RichTextEvent=Yes", "stored");
  const std::vector<json> records = Records('J', Read("json", path));
  ASSERT_EQ(records.size(), 2u);
  for (const json& r : records) {
    EXPECT_TRUE(r.contains("Subject")) << r.dump();
    EXPECT_FALSE(r.contains("Body")) << r.dump();
  }
  EXPECT_EQ(g_results, (std::vector<std::string>{"Body", "Body"}));
  delete c;
}

// What the host sees of the rich-text items an export raises (RichTextEvent=):
// for each raised item in turn, the "$$Body" text its note holds at that
// moment and the text events that follow it until the next item.
// The items named in g_watched are read too, lists joined by ";".
struct Raised {
  std::string stored;
  std::string events;
  std::vector<std::string> watched;
};
std::vector<Raised> g_raised;
std::vector<std::string> g_watched;
void RaiseItem(VexilCollection*, VexilRTItem* item) {
  const NOTEHANDLE note = static_cast<NOTEHANDLE>(item->noteHandle);
  std::vector<char> text(0xFFFF, '\0');
  const WORD n = ItemGetText(note, "$$Body", text.data(), static_cast<WORD>(text.size()));
  Raised r{std::string(text.data(), n), "", {}};
  for (const std::string& name : g_watched) {
    const WORD k = ItemToText(note, name.c_str(), text.data(), static_cast<DWORD>(text.size()), ';');
    r.watched.emplace_back(text.data(), k);
  }
  g_raised.push_back(r);
}
WORD RaiseText(VexilCollection*, const char* text, WORD length) {
  g_events.append(text, length);
  if (!g_raised.empty()) g_raised.back().events.append(text, length);
  return 0;
}

// A JSON reader's value of a field as the text it holds: a string, or the
// content of an HTML object.
std::string JsonValueText(const json& v) {
  if (v.is_string()) return v.get<std::string>();
  if (v.is_object() && v.value("type", "") == "html") return v["content"].get<std::string>();
  return v.dump();
}

// Store-only renderings: each is kept in "$$Body" and handed whole to the
// host's ActOnText handler when the output goes to a file, and it is the
// text the same entry without the store-only letter writes as its value;
// when the output itself goes to the event, the host's events and the
// buffer read as one document that holds no store-only text.
TEST_F(ExportRichTextTest, StoreOnlyRenderingsReachTheHostApartFromTheOutput) {
  struct Case {
    char kind;
    const char* stored;   // the store-only entry
    const char* written;  // the same entry written
    bool same;            // the rendering is the written text itself
  } cases[] = {
      {'J', "Body{PT}", "Body{T}", true},
      {'J', "Body{PH}", "Body{H}", true},
      {'J', "Body{P}", "Body", true},
      {'J', "Body[Plain Text]{P}", "Body[Plain Text]", true},
      {'J', "Body[Table 1]{P}", "Body[Table 1]", true},
      // A MIME rendering carries boundaries of its own run: the same members.
      {'J', "Body{PM}", "Body{M}", false},
      {'J', "Body[Plain Text]{PM}", "Body[Plain Text]{M}", false},
      {'X', "Body{PH}", "Body{H}", true},
      {'C', "Body{PT}", "Body{T}", true},
      {'C', "Body[Table 1]{P}", "Body[Table 1]", true},
  };
  VexilCollection* c = Docs();
  c->ActOnResult = RaiseItem;
  struct Run {
    std::vector<Raised> raised;  // of the store-only export to a file
    std::string event_file;      // host's events and buffer of the event export
    std::string stored_file, written_file;
  };
  std::vector<Run> runs;
  std::vector<std::string> batch;
  int n = 0;
  for (const Case& k : cases) {
    SCOPED_TRACE(std::string(1, k.kind) + " " + k.stored);
    const std::string mode = k.kind == 'J' ? "json" : k.kind == 'X' ? "xml" : "csv";
    const std::string titles = k.kind == 'C' ? "FieldTitles=Yes " : "";
    Run run;
    const std::string tail = ",Body[#Table]=Tables";
    // The same entry written, with the host's handler in place: it sees
    // nothing of a written value.
    c->ActOnText = RaiseText;
    g_events.clear();
    g_raised.clear();
    run.written_file = Export(c, k.kind, std::string("Subject,") + k.written + tail, titles + "RichTextEvent=Yes",
                              "written" + std::to_string(n));
    EXPECT_EQ(g_events, "");
    g_raised.clear();
    run.stored_file = Export(c, k.kind, std::string("Subject,") + k.stored + tail, titles + "RichTextEvent=Yes",
                             "stored" + std::to_string(n));
    run.raised = g_raised;
    // Output to the event.
    g_events.clear();
    g_raised.clear();
    std::vector<char> buffer(kExportBufferSize + 8, '\0');
    const std::string list = std::string("Subject,") + k.stored + tail;
    const std::string options = titles + "OutputToEvent=Yes RichTextEvent=Yes";
    if (k.kind == 'J') c->GenerateJSON("XHTML", list.c_str(), nullptr, options.c_str(), 0, buffer.data(), nullptr, nullptr);
    if (k.kind == 'X') c->GenerateXML("XHTML", list.c_str(), nullptr, options.c_str(), 0, buffer.data(), nullptr, nullptr);
    if (k.kind == 'C') c->GenerateCSV("XHTML", list.c_str(), nullptr, options.c_str(), 0, buffer.data(), nullptr, nullptr);
    EXPECT_EQ(c->status, 0);
    run.event_file = data_.File("event" + std::to_string(n) + "." + mode);
    testing::WriteFile(run.event_file, g_events + buffer.data());
    // The store-only text is kept while the output goes to the event too.
    ASSERT_EQ(g_raised.size(), 4u);
    EXPECT_EQ(g_raised[1].stored, run.raised.size() == 4 ? run.raised[1].stored : "");
    for (const std::string& f : {run.written_file, run.stored_file, run.event_file}) {
      batch.push_back(mode);
      batch.push_back(f);
    }
    runs.push_back(run);
    ++n;
  }
  const std::vector<json> answers = ReadAll(batch);
  ASSERT_EQ(answers.size(), 3 * runs.size());
  for (std::size_t i = 0; i < runs.size(); ++i) {
    const Case& k = cases[i];
    const Run& run = runs[i];
    SCOPED_TRACE(std::string(1, k.kind) + " " + k.stored);
    const std::vector<json> written = Records(k.kind, answers[3 * i]);
    const std::vector<json> stored = Records(k.kind, answers[3 * i + 1]);
    const std::vector<json> event = Records(k.kind, answers[3 * i + 2]);
    ASSERT_EQ(written.size(), 2u);
    ASSERT_EQ(stored.size(), 2u);
    ASSERT_EQ(event.size(), 2u);
    // Per document: the store-only item, then the count's item.
    ASSERT_EQ(run.raised.size(), 4u);
    for (int d = 0; d < 2; ++d) {
      const std::string rendered = run.raised[2 * d].events;
      // Kept in the note, as the host received it.
      EXPECT_EQ(run.raised[2 * d + 1].stored, rendered) << d;
      EXPECT_EQ(run.raised[2 * d + 1].events, "") << d;
      // Neither output holds the store-only field; the count stays.
      for (const std::vector<json>* records : {&stored, &event}) {
        const json& r = (*records)[d];
        if (k.kind == 'J') {
          EXPECT_FALSE(r.contains("Body")) << r.dump();
          EXPECT_EQ(r["Tables"], d == 0 ? 3 : 0);
        } else if (k.kind == 'X') {
          EXPECT_FALSE(r.contains("Body")) << r.dump();
          EXPECT_TRUE(r.contains("Tables")) << r.dump();
        } else {
          EXPECT_EQ(r.size(), 2u) << r.dump();
        }
      }
      std::string value;
      if (k.kind == 'J') value = JsonValueText(written[d]["Body"]);
      else if (k.kind == 'X') value = written[d]["Body"]["text"].get<std::string>();
      else value = written[d][1].get<std::string>();
      if (k.same) {
        EXPECT_EQ(rendered, value) << d;
      } else {
        // A MIME object of the same members as the written one.
        ASSERT_TRUE(json::accept(rendered)) << rendered.substr(0, 200);
        std::vector<std::string> got, want;
        const json object = json::parse(rendered);
        for (const auto& [key, v] : object.items()) got.push_back(key);
        for (const auto& [key, v] : written[d]["Body"].items()) want.push_back(key);
        EXPECT_EQ(got, want);
      }
    }
    // The first document's rendering holds its table; with the output on
    // the event it is nowhere in what the host read.
    EXPECT_NE(run.raised[0].events.find("Region"), std::string::npos);
    EXPECT_EQ(answers[3 * i + 2].dump().find("Region"), std::string::npos);
    EXPECT_NE(answers[3 * i + 2].dump().find("button"), std::string::npos);
  }
  c->ActOnText = nullptr;
  c->ActOnResult = nullptr;
  delete c;
}

// Store-only counts and properties write nothing and keep their values in
// "$$<source>.<query>" items: a count only with a chunk definition, a text
// property of the whole item as its text, target-by-target values as lists
// of one entry per target.
TEST_F(ExportRichTextTest, StoreOnlyQueriesKeepTheirValues) {
  struct Case {
    const char* entry;
    const char* item;
    const char* first;   // the item's text in the first document's note
    const char* second;  // and in the second's
  } cases[] = {
      {"Body[Everything#Table]{P}", "$$Body.Table", "3", "0"},
      {"Body[Table 9#Table]{P}", "$$Body.Table", "0", "0"},
      {"Body[#Table]{P}", "$$Body.Table", "", ""},
      // A definition that does not parse: a count of 0, kept nowhere.
      {"Body[Bogus 1#Table]{P}", "$$Body", "", ""},
      {"Body[Bogus 1#Table]{P}", "$$Body.Table", "", ""},
      {"Body[$Text]{P}", "$$Body.Text", "Figures: yes", "A feature: \"quoted\" ]]> <tag> & =sum, @x"},
      {"Body[Table%FirstRecord;$TableType]{AP}", "$$Body.FirstRecord", "4;11;18", ""},
      {"Body[Table%FirstRecord;$TableType]{AP}", "$$Body.TableType", "BASIC;BASIC;BASIC", ""},
      {"Body[Table%FirstRecord;$TableType]{OP}", "$$Body.FirstRecord", "4;11;18", ""},
  };
  VexilCollection* c = Docs();
  c->ActOnResult = RaiseItem;
  c->ActOnText = RaiseText;
  std::vector<std::string> batch;
  int n = 0;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.entry + std::string(" ") + k.item);
    g_watched = {k.item};
    g_raised.clear();
    g_events.clear();
    batch.push_back("json");
    batch.push_back(Export(c, 'J', std::string("Subject,") + k.entry + ",Body[#Table]=Tables", "RichTextEvent=Yes",
                           "query" + std::to_string(n++)));
    // Per document: the store-only item, then the count's item, which sees
    // what the first kept; no query reaches the host's text event.
    ASSERT_EQ(g_raised.size(), 4u);
    EXPECT_EQ(g_raised[1].watched[0], k.first);
    EXPECT_EQ(g_raised[3].watched[0], k.second);
    EXPECT_EQ(g_events, "");
  }
  g_watched.clear();
  const std::vector<json> answers = ReadAll(batch);
  ASSERT_EQ(answers.size(), std::size(cases));
  for (std::size_t i = 0; i < answers.size(); ++i) {
    const std::vector<json> records = Records('J', answers[i]);
    ASSERT_EQ(records.size(), 2u) << cases[i].entry;
    for (int d = 0; d < 2; ++d) {
      EXPECT_FALSE(records[d].contains("Body")) << cases[i].entry << " " << records[d].dump();
      EXPECT_EQ(records[d]["Tables"], d == 0 ? 3 : 0) << cases[i].entry;
    }
  }
  c->ActOnText = nullptr;
  c->ActOnResult = nullptr;
  delete c;
}

// A chunk's text property in a value is cut at 2,048 bytes, and below a
// maximum length, each time at the start of a character; the whole item's
// property is not cut.
TEST_F(ExportRichTextTest, TextPropertiesAreCutOnAWholeCharacter) {
  // "a" and 1,500 letters e with acute accent: 3,001 bytes in UTF-8, whose
  // 2,048th byte is the middle of a letter.
  testing::WriteFile(data_.File("long.cdt"),
                     "PARAGRAPH\nTEXT FontID=0x0A000001 \"a" + std::string(1500, '\x82') + "\"\n");
  MakeDb(10, json::array({Doc(10, 1, {TextItem("Subject", "long"), {{"name", "Body"}, {"cdtext", "long.cdt"}}})}));
  VexilCollection* c = NewCollection();
  EXPECT_EQ(c->AddDoc("", "db10.nsf", UnidText(10, 1).c_str()), 1);
  struct Case {
    const char* list;
    std::size_t least, most;  // bytes of the value
  } cases[] = {
      {"Body[$Text]", 3001, 3001},
      {"Body[Everything$Text]", 2047, 2047},
      {"Body[Everything$Text]{T100}", 97, 99},
      {"Body[Everything$Text]{T3000}", 2047, 2047},
  };
  std::vector<std::string> batch;
  int n = 0;
  for (const Case& k : cases) {
    batch.push_back("json");
    batch.push_back(Export(c, 'J', k.list, "", "cut" + std::to_string(n++)));
  }
  // The reader refuses a text that is not UTF-8.
  const std::vector<json> answers = ReadAll(batch);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].list);
    const std::vector<json> records = Records('J', answers[i]);
    ASSERT_EQ(records.size(), 1u);
    const std::string value = records[0]["Body"].get<std::string>();
    EXPECT_GE(value.size(), cases[i].least);
    EXPECT_LE(value.size(), cases[i].most);
    EXPECT_EQ(value.rfind("a\xC3\xA9", 0), 0u) << value.substr(0, 20);
  }
  delete c;
}

// A store-only rendering longer than a "$$" item takes is kept cut at the
// start of a character; the host receives all of it.
TEST_F(ExportRichTextTest, StoredRenderingsAreCutOnAWholeCharacter) {
  // 45,000 letters e with acute accent (two bytes each in UTF-8).
  std::string body;
  for (int p = 0; p < 45; ++p) body += "PARAGRAPH\nTEXT FontID=0x0A000001 \"" + std::string(1000, '\x82') + "\"\n";
  testing::WriteFile(data_.File("accents.cdt"), body);
  MakeDb(9, json::array({Doc(9, 1, {TextItem("Subject", "accents"), {{"name", "Body"}, {"cdtext", "accents.cdt"}}})}));
  VexilCollection* c = NewCollection();
  EXPECT_EQ(c->AddDoc("", "db9.nsf", UnidText(9, 1).c_str()), 1);
  c->ActOnResult = RaiseItem;
  c->ActOnText = RaiseText;
  g_raised.clear();
  g_events.clear();
  Export(c, 'J', "Subject,Body{PT},Body[#Table]=Tables", "RichTextEvent=Yes", "accents");
  ASSERT_EQ(g_raised.size(), 2u);
  const std::string& whole = g_raised[0].events;
  const std::string& kept = g_raised[1].stored;
  EXPECT_GT(whole.size(), 90000u);
  EXPECT_NE(whole.find("\xC3\xA9\xC3\xA9"), std::string::npos);
  EXPECT_LE(kept.size(), 65341u);
  EXPECT_GE(kept.size(), 65338u);
  EXPECT_EQ(whole.compare(0, kept.size(), kept), 0);
  // The kept text ends on a whole character: the next byte begins one.
  ASSERT_LT(kept.size(), whole.size());
  EXPECT_NE(static_cast<unsigned char>(whole[kept.size()]) & 0xC0, 0x80);
  delete c;
}

// Whole items as files of their own: the field holds the path of a page
// html5lib reads, or of a web archive Python's email reads without defect;
// names from the document stay inside the folder.
TEST_F(ExportRichTextTest, WholeItemsAsFiles) {
  VexilCollection* c = Docs();
  for (const char* mode : {"Yes", "MHT"}) {
    SCOPED_TRACE(mode);
    const bool mht = std::string(mode) == "MHT";
    for (char kind : {'J', 'X'}) {
      const std::string path =
          Export(c, kind, "Body", std::string("RTFieldsToFiles=") + mode, std::string("files") + kind + mode);
      const json read = Read(kind == 'J' ? "json" : "xml", path);
      const std::vector<json> records = Records(kind, read);
      ASSERT_EQ(records.size(), 2u) << read.dump();
      for (int d = 0; d < 2; ++d) {
        std::string file;
        if (kind == 'J') {
          file = records[d]["Body"].get<std::string>();
        } else {
          EXPECT_EQ(records[d]["Body"]["attrs"]["contentDisposition"], "file");
          file = records[d]["Body"]["text"].get<std::string>();
        }
        EXPECT_EQ(file.substr(file.size() - 9), mht ? "_Body.mht" : "_Body.htm") << file;
        ASSERT_TRUE(fs::exists(file)) << file;
        EXPECT_EQ(fs::canonical(file).parent_path().parent_path(), fs::canonical(out_)) << file;
        if (mht) {
          const json m = Read("mht", file);
          EXPECT_TRUE(m["defects"].empty()) << m.dump();
          EXPECT_NE(m["types"].dump().find("text/html"), std::string::npos) << m.dump();
        } else {
          const std::string text = Read("html", file).get<std::string>();
          EXPECT_NE(text.find(d == 0 ? "Figures: yes" : "A feature"), std::string::npos) << text;
        }
      }
    }
  }
  delete c;
}

// Item names that are no file names: the names gathered from the documents
// include "../x", whose file is still one name in the export's folder.
TEST_F(ExportRichTextTest, ItemNamesStayInTheFolder) {
  VexilCollection* c = Docs();
  const std::string path = Export(c, 'J', "", "RTFieldsToFiles=Yes", "gathered");
  const std::vector<json> records = Records('J', Read("json", path));
  ASSERT_EQ(records.size(), 2u);
  std::vector<std::string> files;
  for (const json& r : records)
    for (const auto& [key, value] : r.items())
      if (value.is_string() && value.get<std::string>().find(".htm") != std::string::npos)
        files.push_back(value.get<std::string>());
  // Body of both documents and "../x" of the second; "$Body" is not rendered.
  ASSERT_EQ(files.size(), 3u) << records[1].dump();
  for (const std::string& file : files) {
    EXPECT_EQ(fs::canonical(file).parent_path(), fs::canonical(out_ + "/gathered_files")) << file;
    EXPECT_EQ(file.find("$Body"), std::string::npos) << file;
  }
  EXPECT_TRUE(fs::exists(out_ + "/gathered_files/" + UnidText(7, 2) + "_.._x.htm"));
  delete c;
}

// MIME values: in JSON the MIME writer's object, in XML and CSV its text.
TEST_F(ExportRichTextTest, MimeValues) {
  VexilCollection* c = Docs();
  for (char kind : {'J', 'X', 'C'}) {
    SCOPED_TRACE(kind);
    const std::string path = Export(c, kind, "Body{M}", kind == 'C' ? "FieldTitles=Yes" : "", std::string("mime") + kind);
    const json read = Read(kind == 'J' ? "json" : kind == 'X' ? "xml" : "csv", path);
    const std::vector<json> records = Records(kind, read);
    ASSERT_EQ(records.size(), 2u) << read.dump();
    for (int d = 0; d < 2; ++d) {
      if (kind == 'J') {
        EXPECT_TRUE(records[d]["Body"].is_object() || records[d]["Body"].is_array()) << records[d].dump();
        EXPECT_NE(records[d]["Body"].dump().find(d == 0 ? "Region" : "A feature"), std::string::npos);
      } else {
        const std::string text = kind == 'X' ? records[d]["Body"]["text"].get<std::string>()
                                             : records[d][0].get<std::string>();
        std::string lower = text;
        for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        EXPECT_NE(lower.find("content-type: text/html"), std::string::npos) << text;
        EXPECT_NE(text.find(d == 0 ? "Region" : "A feature"), std::string::npos) << text;
      }
    }
  }
  delete c;
}

// "Plain Text" with the M flag: a message read by Python's email without
// defect, holding the item's plain text as a text/plain part beside its
// HTML, in a UTF-8 output (XML) and in one of another set (CSV).
TEST_F(ExportRichTextTest, PlainTextMessages) {
  VexilCollection* c = Docs();
  for (char kind : {'X', 'C'}) {
    SCOPED_TRACE(kind);
    const std::string path =
        Export(c, kind, "Body[Plain Text]{M}", kind == 'C' ? "FieldTitles=Yes" : "", std::string("plain") + kind);
    const std::vector<json> records = Records(kind, Read(kind == 'X' ? "xml" : "csv", path));
    ASSERT_EQ(records.size(), 2u);
    for (int d = 0; d < 2; ++d) {
      const std::string text =
          kind == 'X' ? records[d]["Body"]["text"].get<std::string>() : records[d][0].get<std::string>();
      const std::string file = data_.File(std::string("message") + kind + std::to_string(d) + ".eml");
      testing::WriteFile(file, text);
      const json message = Read("mht", file);
      ASSERT_TRUE(message.is_object()) << text;
      EXPECT_TRUE(message["defects"].empty()) << message.dump();
      const std::string types = message["types"].dump();
      EXPECT_NE(types.find("text/plain"), std::string::npos) << types;
      EXPECT_NE(types.find("text/html"), std::string::npos) << types;
      const std::string plain = message["plain"].get<std::string>();
      EXPECT_NE(plain.find(d == 0 ? "Region" : "A feature: \"quoted\" ]]> <tag> &"), std::string::npos) << plain;
    }
  }
  delete c;
}

// A rendering larger than the output buffer: whole in a file; a caller's
// buffer that cannot take it ends the run with the buffer limit.
TEST_F(ExportRichTextTest, LargeRenderings) {
  // Eight Body items of 500 paragraphs each (one item holds less than
  // 64 KB).
  json items = json::array({TextItem("Subject", "long")});
  for (int part = 0; part < 8; ++part) {
    std::string body;
    for (int i = part * 500; i < (part + 1) * 500; ++i)
      body += "PARAGRAPH\nTEXT FontID=0x0A000001 \"line " + std::to_string(i) + " of the long body\"\n";
    const std::string name = "long" + std::to_string(part) + ".cdt";
    testing::WriteFile(data_.File(name), body);
    items.push_back({{"name", "Body"}, {"cdtext", name}});
  }
  MakeDb(8, json::array({Doc(8, 1, items)}));
  VexilCollection* c = NewCollection();
  EXPECT_EQ(c->AddDoc("", "db8.nsf", UnidText(8, 1).c_str()), 1);
  for (char kind : {'J', 'X', 'C'}) {
    SCOPED_TRACE(kind);
    const std::string path = Export(c, kind, "Body", kind == 'C' ? "FieldTitles=Yes" : "", std::string("long") + kind);
    EXPECT_GT(fs::file_size(path), 200000u);
    const json read = Read(kind == 'J' ? "json" : kind == 'X' ? "xml" : "csv", path);
    EXPECT_NE(read.dump().find("line 3999 of the long body"), std::string::npos);
  }
  // A MIME value as large, to a file and to the host's event, and the HTML
  // value to the event: each whole.
  {
    std::vector<std::string> batch = {"json", Export(c, 'J', "Body{M}", "", "longM")};
    for (const char* list : {"Body", "Body{M}"}) {
      g_events.clear();
      std::vector<char> buffer(kExportBufferSize + 8, '\0');
      c->GenerateJSON("XHTML", list, nullptr, "OutputToEvent=Yes", 0, buffer.data(), nullptr, TakeEvent);
      EXPECT_EQ(c->status, 0) << list;
      EXPECT_GT(g_events.size(), 200000u) << list;
      batch.push_back("json");
      batch.push_back(data_.File(std::string("event-") + (list[4] == '{' ? "mime" : "html") + ".json"));
      testing::WriteFile(batch.back(), g_events + buffer.data());
    }
    c->ActOnText = nullptr;
    for (const json& read : ReadAll(batch))
      EXPECT_NE(read.dump().find("line 3999 of the long body"), std::string::npos) << read.dump().substr(0, 300);
  }
  // A caller's buffer: the record is left out whole, the buffer still reads,
  // and the limit's code is set when asked for.
  std::vector<char> buffer(kExportBufferSize + 8, '\0');
  c->GenerateJSON("XHTML", "Subject,Body", nullptr, "RaiseErrorOnBufferLimit=Yes", 0, buffer.data(), nullptr,
                  nullptr);
  EXPECT_EQ(c->errorCode, 20035);
  const std::string text(buffer.data());
  testing::WriteFile(data_.File("buffer.json"), text);
  const json read = Read("json", data_.File("buffer.json"));
  EXPECT_EQ(read.dump().find("line 0"), std::string::npos) << text.substr(0, 200);
  delete c;
}

// The Boolean words of rich-text values and the extraction of a query's
// text between a start and an end text.
TEST(RichTextWords, BooleanWordsAndExtraction) {
  const struct {
    const char* text;
    bool value;
  } words[] = {{"", false},        {"1", true},          {"T", true},        {"y", true},
               {"0", false},       {"F", false},         {"n", false},       {"Yes, please", true},
               {"it is TRUE", true}, {"no way", false},  {"false", false},   {"feature", false},
               {"yes", true},      {"positive", true},  {"ok", true},       {"pos", true},
               {"xyz", true},      {"zero 0", false}};
  for (const auto& w : words) EXPECT_EQ(RichTextBoolean(w.text), w.value) << w.text;
  const struct {
    const char* start;
    const char* end;
    const char* text;
    const char* result;
  } cuts[] = {{"Total:", nullptr, "Sum Total: 12 \t\n", " 12"},
              {"Total:", nullptr, "no such text", ""},
              {nullptr, ";", "  \x01 value; rest", "value"},
              {"[", "]", "a [ inner ] b", "inner"},
              {nullptr, nullptr, " as is ", " as is "}};
  for (const auto& k : cuts) {
    std::string text = k.text;
    ExtractRichText(k.start, k.end, &text);
    EXPECT_EQ(text, k.result) << k.text;
  }
}

// A small collection of real input: some notes-cd bodies as memos, the
// documents of a couple of DXL files and some mails of the mail corpus
// (MIME bodies), exported with Body in each form;
// every output read by its format's reader, and each inline page holding
// the text of the item's own page.
class ExportRichTextCorpusTest : public CollectionTest {
 protected:
  static constexpr std::size_t kBodies = 6;
  static constexpr std::size_t kMails = 2;
  static constexpr std::size_t kDxlFiles = 2;
  void SetUp() override {
    CollectionTest::SetUp();
    if (testing::CorpusDir("notes-cd").empty() || testing::CorpusDir("mail").empty())
      GTEST_SKIP() << "corpus not present";
    const auto bodies = testing::CorpusRichText();
    json memos = json::array();
    for (std::size_t i = 0; i < bodies.size() && memos.size() < kBodies; ++i) {
      // Bodies of some size (a page of content, not a single line).
      if (bodies[i].bytes.size() < 3000 || bodies[i].bytes.size() > 30000) continue;
      json items = {TextItem("Form", "Memo"), TextItem("Subject", bodies[i].origin.substr(0, 60))};
      for (const json& body : mime_test::CorpusBodyItems(bodies[i].bytes)) items.push_back(body);
      memos.push_back(Doc(1, static_cast<int>(memos.size()), items));
    }
    MakeDb(1, memos);
    ASSERT_EQ(testing::RunQvdb({"create", data_.File("db2.nsf"), "--replica-id", ReplicaText(2)}).code, 0);
    std::vector<std::string> args = {"import-eml", data_.File("db2.nsf")};
    const std::vector<std::string> mails = testing::CorpusMailMessages();
    for (std::size_t i = 0; i < mails.size() && i < kMails; ++i) args.push_back(mails[i]);
    const testing::ProgramRun r = testing::RunQvdb(args);
    ASSERT_EQ(r.code, 0) << r.err;
    // A couple of DXL files (their documents).
    const std::vector<std::string> dxl = testing::CorpusDxlFiles({".xml"});
    ASSERT_EQ(testing::RunQvdb({"create", data_.File("db3.nsf"), "--replica-id", ReplicaText(3)}).code, 0);
    std::vector<std::string> import = {"import-dxl", data_.File("db3.nsf")};
    for (std::size_t i = 0; i < dxl.size() && import.size() < 2 + kDxlFiles; ++i)
      if (testing::ReadFile(dxl[i]).find("<document ") != std::string::npos) import.push_back(dxl[i]);
    const testing::ProgramRun imported = testing::RunQvdb(import);
    ASSERT_EQ(imported.code, 0) << imported.err;
    out_ = data_.File("out");
    fs::create_directories(out_);
  }
  std::string out_;
};

TEST_F(ExportRichTextCorpusTest, EveryFormReadsBack) {
  VexilCollection* c = NewCollection();
  EXPECT_EQ(c->AddByFormula("", "db1.nsf", "", ""), kBodies);
  EXPECT_EQ(c->AddByFormula("", "db2.nsf", "", ""), kMails);
  EXPECT_GT(c->AddByFormula("", "db3.nsf", "", ""), 0u);
  const char* lists[] = {"Subject,Body",
                         "Body{T}",
                         "Body{H}",
                         "Body{M}",
                         "Body[Plain Text]",
                         "Body[Table 1]",
                         "Body[#Table]",
                         "Body[$Convertible]{B}",
                         "Body[$ParagraphStyle]",
                         "Body[Table%FirstRecord;$TableType]{A}",
                         "Body[Table%FirstRecord;$TableType]{O}",
                         "Body[Paragraph 1$Text;%FirstRecord]"};
  int n = 0;
  std::vector<std::string> batch;
  for (const char* list : lists) {
    for (char kind : {'J', 'X', 'C'}) {
      for (const char* options : {"", "RTFieldsToFiles=Yes", "RTFieldsToFiles=MHT"}) {
        // Files are asked for whole items only.
        if (options[0] != '\0' && std::string(list) != "Subject,Body") continue;
        SCOPED_TRACE(std::string(1, kind) + " " + list + " " + options);
        const std::string ext = kind == 'J' ? ".json" : kind == 'X' ? ".xml" : ".csv";
        const std::string path = out_ + "/c" + std::to_string(n++) + ext;
        int done = 0;
        if (kind == 'J') done = c->ExportToJSON(path.c_str(), list, options, 0, nullptr);
        if (kind == 'X') done = c->ExportToXML(path.c_str(), list, options, 0, nullptr);
        if (kind == 'C') done = c->ExportToCSV(path.c_str(), list, options, nullptr);
        EXPECT_EQ(done, 1) << c->status;
        batch.push_back(kind == 'J' ? "json" : kind == 'X' ? "xml" : "csv");
        batch.push_back(path);
      }
    }
  }
  // Output to the host's event with the items raised to the host and
  // store-only entries: the events and the buffer read as one document.
  c->ActOnResult = RaiseItem;
  for (char kind : {'J', 'X', 'C'}) {
    SCOPED_TRACE(kind);
    g_events.clear();
    g_raised.clear();
    std::vector<char> buffer(kExportBufferSize + 8, '\0');
    const char* list = "Subject,Body{P},Body[Everything#Table]{P}=Kept,Body[#Table]=Tables,Body{T}=Text";
    const char* options = "OutputToEvent=Yes RichTextEvent=Yes FieldTitles=Yes";
    if (kind == 'J') c->GenerateJSON("XHTML", list, nullptr, options, 0, buffer.data(), nullptr, RaiseText);
    if (kind == 'X') c->GenerateXML("XHTML", list, nullptr, options, 0, buffer.data(), nullptr, RaiseText);
    if (kind == 'C') c->GenerateCSV("XHTML", list, nullptr, options, 0, buffer.data(), nullptr, RaiseText);
    EXPECT_EQ(c->status, 0);
    EXPECT_FALSE(g_raised.empty());
    const std::string path = out_ + "/event." + std::string(1, kind);
    testing::WriteFile(path, g_events + buffer.data());
    batch.push_back(kind == 'J' ? "json" : kind == 'X' ? "xml" : "csv");
    batch.push_back(path);
  }
  c->ActOnResult = nullptr;
  c->ActOnText = nullptr;
  const std::vector<json> answers = ReadAll(batch);
  for (std::size_t i = 0; i < answers.size(); ++i) EXPECT_FALSE(answers[i].is_null()) << batch[2 * i + 1];
  delete c;
}

// The inline page of each memo holds the text of the item's own page.
TEST_F(ExportRichTextCorpusTest, InlinePagesHoldTheTextOfTheItem) {
  VexilCollection* c = NewCollection();
  EXPECT_EQ(c->AddByFormula("", "db1.nsf", "", ""), kBodies);
  const std::string path = out_ + "/pages.json";
  EXPECT_EQ(c->ExportToJSON(path.c_str(), "Body", "", 0, nullptr), 1);
  const json read = Read("json", path);
  const json& docs = read["orsan-results"]["documents"];
  ASSERT_EQ(docs.size(), kBodies);
  DBHANDLE db = 0;
  ASSERT_EQ(DbOpen("db1.nsf", &db), NOERROR);
  for (std::size_t i = 0; i < kBodies; ++i) {
    SCOPED_TRACE(i);
    const UNID u = Unid(1, static_cast<int>(i));
    NOTEHANDLE note = 0;
    ASSERT_EQ(NoteOpenByUnid(db, &u, 0, &note), NOERROR);
    auto* item = new VexilRTItem(session_.get());
    ASSERT_EQ(item->ConnectBackend(note, "Body", 0), 0);
    ASSERT_NE(item->defaultChunk, nullptr);
    char* page = item->defaultChunk->GenerateHTML("", "XHTML", "", 0);
    const std::string own = page != nullptr ? page : "";
    if (page != nullptr) QV_FREE(session_.get(), page);
    delete item;
    NoteClose(note);
    const json& body = docs[i]["Body"];
    ASSERT_TRUE(body.is_object()) << body.dump().substr(0, 200);
    EXPECT_EQ(body["type"], "html");
    testing::WriteFile(data_.File("own.htm"), own);
    testing::WriteFile(data_.File("exported.htm"), body["content"].get<std::string>());
    const std::string expected = Read("html", data_.File("own.htm")).get<std::string>();
    const std::string got = Read("html", data_.File("exported.htm")).get<std::string>();
    EXPECT_EQ(mime_test::Squeezed(got), mime_test::Squeezed(expected));
  }
  DbClose(db);
  delete c;
}

// Top-level tables of a note's rich-text Body items as qvdb dump shows
// them; -1 when the note has no rich-text Body (a MIME body is dumped as its
// parts, not as records).
int DumpedTables(const std::string& path, const std::string& unid) {
  const testing::ProgramRun r = testing::RunQvdb({"dump", path, unid});
  EXPECT_EQ(r.code, 0) << r.err;
  std::istringstream lines(r.out);
  std::string line;
  bool rich_text = false;
  bool in_body = false;
  int depth = 0;
  int tables = 0;
  while (std::getline(lines, line)) {
    if (line.compare(0, 5, "item ") == 0) {
      in_body = line.compare(0, 22, "item Body type 0x0001 ") == 0;
      rich_text = rich_text || in_body;
      continue;
    }
    const std::size_t at = line.find_first_not_of(' ');
    if (!in_body || at == std::string::npos) continue;
    if (line.compare(at, 10, "TABLEBEGIN") == 0) {
      if (depth++ == 0) ++tables;
    } else if (line.compare(at, 8, "TABLEEND") == 0 && depth > 0) {
      --depth;
    }
  }
  return rich_text ? tables : -1;
}

// The table count of each memo and DXL document equals the tables qvdb dump
// shows for the same rich-text Body, and its "Convertible" answer agrees with asking
// the item directly for buttons, action hotspots and embedded objects.
TEST_F(ExportRichTextCorpusTest, CountsAndConvertibleAgreeWithTheNote) {
  int compared = 0;
  for (const char* db_name : {"db1.nsf", "db3.nsf"}) {
    SCOPED_TRACE(db_name);
    VexilCollection* c = NewCollection();
    EXPECT_GT(c->AddByFormula("", db_name, "", ""), 0u);
    const std::string counts = out_ + "/counts-" + db_name + ".json";
    const std::string convertible = out_ + "/convertible-" + db_name + ".json";
    EXPECT_EQ(c->ExportToJSON(counts.c_str(), "Body[#Table]", "", 0, nullptr), 1) << c->status;
    EXPECT_EQ(c->ExportToJSON(convertible.c_str(), "Body[$Convertible]{B}", "", 0, nullptr), 1) << c->status;
    delete c;
    const json counted = Read("json", counts)["orsan-results"]["documents"];
    const json answered = Read("json", convertible)["orsan-results"]["documents"];
    ASSERT_EQ(counted.size(), answered.size());
    DBHANDLE db = 0;
    ASSERT_EQ(DbOpen(db_name, &db), NOERROR);
    for (std::size_t i = 0; i < counted.size(); ++i) {
      const std::string unid = counted[i].value("UNID", "");
      SCOPED_TRACE(unid);
      ASSERT_EQ(answered[i].value("UNID", ""), unid);
      const UNID u = testing::UnidFromText(unid);
      NOTEHANDLE note = 0;
      ASSERT_EQ(NoteOpenByUnid(db, &u, 0, &note), NOERROR);
      auto* item = new VexilRTItem(session_.get());
      if (item->ConnectBackend(note, "Body", 0) == 0) {
        const WORD forbidden = FindForbiddenElement(item, "+", nullptr);
        EXPECT_NE(forbidden, 257);
        EXPECT_EQ(answered[i]["Body"], json(forbidden == 0)) << answered[i].dump().substr(0, 200);
        const int tables = DumpedTables(data_.File(db_name), unid);
        if (tables >= 0) {
          EXPECT_EQ(counted[i]["Body"], json(tables));
          ++compared;
        }
      }
      delete item;
      NoteClose(note);
    }
    DbClose(db);
  }
  EXPECT_GE(compared, static_cast<int>(kBodies));
}

}  // namespace
}  // namespace qv::collection_test
