// Form fields: the markup of field groups as a table of cases (keyword
// fields as select lists and fieldsets with the values note's choices
// marked, text fields as inputs or value text, rich-text fields, escaping,
// XHTML), damaged field records, pass-through output, and the corpus
// bodies with fields read back by html5lib and xmllint.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/nsf.h"
#include "platform/status.h"
#include "platform/timedate.h"
#include "records/actioncontext.h"
#include "records/emitter.h"
#include "records/rtitemstate.h"
#include "render/corpus_text_support.h"
#include "render/fields/field_control.h"
#include "render/stream_test_support.h"

namespace qv {
namespace {

using testing::kPlainOptions;
using testing::Begin;
using testing::End;
using testing::HostBytes;
using testing::HostRecord;
using testing::PutWord;
using testing::StreamRender;
using testing::TextRun;
using testing::WordRecord;

constexpr WORD kText = 0x0500;
constexpr WORD kTextList = 0x0501;
constexpr WORD kRichText = 1;
constexpr WORD kNumber = 0x0300;
constexpr WORD kTime = 0x0400;
constexpr WORD kKeyword = 0x0200;
constexpr WORD kBoxes = 0x4000;
constexpr WORD kRadios = 0x8000;

// A field record (0xFF8A): flags at 4, type at 6, the formula, name and
// description lengths at 24 to 34, the variable part from 40 (default
// formula, name, description, the choices as a text list). claimed_name
// and claimed_count override the lengths written.
struct FieldSpec {
  std::string name;
  WORD flags = 0;
  WORD type = kText;
  std::vector<std::string> choices;
  std::string description;
  int claimed_name = -1;
  int claimed_count = -1;
  int claimed_choice = -1;  // the first choice's length
};
HostRecord FieldOf(const FieldSpec& f) {
  HostBytes body(36, 0);
  PutWord(body, 0, f.flags);
  PutWord(body, 2, f.type);
  PutWord(body, 28, f.claimed_name < 0 ? static_cast<unsigned>(f.name.size())
                                        : static_cast<unsigned>(f.claimed_name));
  PutWord(body, 30, static_cast<unsigned>(f.description.size()));
  body.insert(body.end(), f.name.begin(), f.name.end());
  body.insert(body.end(), f.description.begin(), f.description.end());
  if (!f.choices.empty() || f.claimed_count >= 0) {
    HostBytes list(2 + 2 * f.choices.size(), 0);
    PutWord(list, 0, f.claimed_count < 0 ? static_cast<unsigned>(f.choices.size())
                                         : static_cast<unsigned>(f.claimed_count));
    for (size_t i = 0; i < f.choices.size(); ++i) {
      const unsigned n = i == 0 && f.claimed_choice >= 0 ? static_cast<unsigned>(f.claimed_choice)
                                                         : static_cast<unsigned>(f.choices[i].size());
      PutWord(list, 2 + 2 * i, n);
    }
    for (const std::string& c : f.choices) list.insert(list.end(), c.begin(), c.end());
    PutWord(body, 32, static_cast<unsigned>(list.size()));
    body.insert(body.end(), list.begin(), list.end());
  }
  return WordRecord(0xFF8A, body);
}
HostRecord Field(const std::string& name, WORD flags = 0, WORD type = kText,
                 const std::vector<std::string>& choices = {}) {
  FieldSpec f;
  f.name = name;
  f.flags = flags;
  f.type = type;
  f.choices = choices;
  return FieldOf(f);
}
// An extended field record (0xFFB0): the first flag word at 4.
HostRecord ExtField(DWORD flags) {
  HostBytes body(16, 0);
  PutWord(body, 0, flags & 0xFFFF);
  PutWord(body, 2, flags >> 16);
  return WordRecord(0xFFB0, body);
}
// A field hint (0xFFE9): its length at 4, its text at 16.
HostRecord Hint(const std::string& text, int claimed = -1) {
  HostBytes body(12, 0);
  PutWord(body, 0, claimed < 0 ? static_cast<unsigned>(text.size()) : static_cast<unsigned>(claimed));
  body.insert(body.end(), text.begin(), text.end());
  return WordRecord(0xFFE9, body);
}
// An embedded-control record (0xFFF7): width at 10 and height at 12, twips.
HostRecord Control(WORD width, WORD height) {
  HostBytes body(32, 0);
  PutWord(body, 6, width);
  PutWord(body, 8, height);
  return WordRecord(0xFFF7, body);
}

// The values note's items: a name and its entries (a text list). A name
// beginning with "#" stores the number its one entry reads as, one
// beginning with "@" the date "YYYY-MM-DD" of its one entry (no time of
// day), under the rest of the name.
using Values = std::vector<std::pair<std::string, std::vector<std::string>>>;

// A render with a values note of the given items (none when empty).
class ValuesRender {
 public:
  ValuesRender(const std::string& options, const char* generation, const Values& values)
      : r_(options, generation) {
    if (values.empty()) return;
    EXPECT_EQ(DbCreate("values.nsf", "Values", nullptr), NOERROR);
    EXPECT_EQ(DbOpen("values.nsf", &db_), NOERROR);
    EXPECT_EQ(NoteCreate(db_, &note_), NOERROR);
    for (const auto& [name, entries] : values) {
      if (name[0] == '#') {
        EXPECT_EQ(ItemSetNumber(note_, name.c_str() + 1, std::stod(entries.at(0))), NOERROR);
        continue;
      }
      if (name[0] == '@') {
        TIME t;
        std::sscanf(entries.at(0).c_str(), "%d-%d-%d", &t.year, &t.month, &t.day);
        t.hour = -1;
        EXPECT_EQ(TimeJoin(&t), NOERROR);
        EXPECT_EQ(ItemSetTime(note_, name.c_str() + 1, &t.GM), NOERROR);
        continue;
      }
      for (const std::string& e : entries) {
        EXPECT_EQ(ItemTextListAppend(note_, name.c_str(), e.c_str(), static_cast<WORD>(e.size()), 1),
                  NOERROR);
      }
    }
    r_.p()->values_note = note_;
  }
  ~ValuesRender() {
    if (note_ != NULLHANDLE) NoteClose(note_);
    if (db_ != NULLHANDLE) DbClose(db_);
  }
  StreamRender& r() { return r_; }

 private:
  StreamRender r_;
  DBHANDLE db_ = NULLHANDLE;
  NOTEHANDLE note_ = NULLHANDLE;
};

struct Case {
  const char* name;
  const char* options;
  std::vector<HostRecord> records;
  Values values;
  std::string expected;
  const char* generation = "HTML";
};

void RunCases(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ValuesRender v(kPlainOptions + c.options, c.generation, c.values);
    ASSERT_EQ(v.r().Render(c.records), 0);
    EXPECT_EQ(v.r().Out(), c.expected);
    EXPECT_EQ(v.r().p()->stream.left_out_count, 0u);
  }
}

const std::vector<std::string> kColours = {"Red|r", "Green|g", "Blue"};

TEST(FieldControl, KeywordFields) {
  const std::string select = "<select name=\"Colour\" style=\"display:inline-block;\" disabled=\"disabled\">";
  const std::string fieldset = "<fieldset name=\"Size\" style=\"display:inline-block;\" disabled=\"disabled\">";
  auto box = [](const char* type, const char* value, bool checked, const char* cls = "") {
    return std::string("<label><input disabled=\"disabled\"") + (checked ? " checked=\"checked\"" : "") +
           cls + " type=\"" + type + "\" name=\"Size\" value=\"" + value + "\">" + value + "</label>";
  };
  std::string three_columns;
  for (int i = 1; i <= 7; ++i) {
    three_columns += box("checkbox", std::to_string(i).c_str(), false);
    if (i % 3 == 0) three_columns += "<br>";
  }
  const std::vector<std::string> seven = {"1", "2", "3", "4", "5", "6", "7"};
  RunCases({
      {"a value compared ignoring case selects its choice; a choice without a bar has no value",
       "", {Field("Colour", kKeyword, kText, kColours)}, {{"Colour", {"x", "G"}}},
       select + "<option value=\"r\">Red</option><option value=\"g\" selected=\"selected\">Green"
                "</option><option>Blue</option></select>"},
      {"a choice without a bar is chosen by its whole text", "",
       {Field("Colour", kKeyword, kText, kColours)}, {{"Colour", {"blue"}}},
       select + "<option value=\"r\">Red</option><option value=\"g\">Green</option>"
                "<option selected=\"selected\">Blue</option></select>"},
      {"without a values note the empty first option is marked", "",
       {Field("Colour", kKeyword, kText, kColours)}, {},
       select + "<option value=\"\" selected=\"selected\"></option><option value=\"r\">Red</option><option value=\"g\">Green</option>"
                "<option>Blue</option></select>"},
      {"a value of another length marks no choice: the empty first option", "",
       {Field("Colour", kKeyword, kText, kColours)}, {{"Colour", {"gg", "Green"}}},
       select + "<option value=\"\" selected=\"selected\"></option><option value=\"r\">Red</option><option value=\"g\">Green</option>"
                "<option>Blue</option></select>"},
      {"a stored empty value marks no choice: the empty first option", "",
       {Field("Colour", kKeyword, kText, kColours)}, {{"Colour", {""}}},
       select + "<option value=\"\" selected=\"selected\"></option><option value=\"r\">Red</option><option value=\"g\">Green</option>"
                "<option>Blue</option></select>"},
      {"a multiple select without a value marks nothing", "",
       {Field("Colour", kKeyword, kTextList, kColours), ExtField(0x80000000u)}, {},
       "<select name=\"Colour\" style=\"display:inline-block;\" disabled=\"disabled\" "
       "multiple=\"multiple\"><option value=\"r\">Red</option>"
       "<option value=\"g\">Green</option><option>Blue</option></select>"},
      {"several values: a multiple select", "",
       {Field("Colour", kKeyword, kTextList, kColours), ExtField(0x80000000u)},
       {{"Colour", {"r", "b"}}},
       "<select name=\"Colour\" style=\"display:inline-block;\" disabled=\"disabled\" "
       "multiple=\"multiple\"><option value=\"r\" selected=\"selected\">Red</option>"
       "<option value=\"g\">Green</option><option>Blue</option></select>"},
      {"check boxes in three columns break after every third", "",
       {Field("Size", kKeyword | kBoxes, kText, seven), ExtField(2u << 25)}, {},
       fieldset + three_columns + "</fieldset>"},
      {"radio buttons in one column break after each", "",
       {Field("Size", kKeyword | kRadios, kText, {"S", "M"})}, {{"Size", {"m"}}},
       fieldset + box("radio", "S", false) + "<br>" + box("radio", "M", true) + "<br></fieldset>"},
      {"OpenFormElement= adds the hidden surrogate input and the class", "OpenFormElement=Yes",
       {Field("Size", kKeyword | kRadios, kText, {"S"})}, {},
       "<input name=\"%Surrogate_Size\" type=\"hidden\" value=\"1\">"
       "<fieldset name=\"Size\" style=\"display:inline-block;\" disabled=\"disabled\" "
       "class=\"domino-field\">" + box("radio", "S", false, " class=\"domino-field\"") +
           "<br></fieldset>"},
      {"a keyword field without choices writes nothing", "",
       {Field("Colour", kKeyword, kText, {})}, {}, ""},
      {"XHTML closes the empty elements", "",
       {Field("Size", kKeyword | kBoxes, kText, {"S"})}, {},
       fieldset + "<label><input disabled=\"disabled\" type=\"checkbox\" name=\"Size\" "
                  "value=\"S\" />S</label><br /></fieldset>",
       "XHTML"},
      {"names, values and labels are escaped", "",
       {Field("a\"b<c", kKeyword | kBoxes, kText, {"<b>&|\"v\""}),
        Field("q", kKeyword, kText, {"x<y|'\"><script>"})},
       {},
       "<fieldset name=\"a&quot;b&lt;c\" style=\"display:inline-block;\" disabled=\"disabled\">"
       "<label><input disabled=\"disabled\" type=\"checkbox\" name=\"a&quot;b&lt;c\" "
       "value=\"&quot;v&quot;\">&lt;b&gt;&amp;</label><br></fieldset>"
       "<select name=\"q\" style=\"display:inline-block;\" disabled=\"disabled\">"
       "<option value=\"\" selected=\"selected\"></option><option value=\"'&quot;&gt;&lt;script&gt;\">x&lt;y</option></select>"},
  });
}

// What browsers show of choice fields: Chromium gives a drop-down list
// without a stored value the empty value, not its first choice; a stored
// value shows its choice; check boxes and radio buttons without a value
// show none checked. html5lib reads each page without error.
TEST(FieldControl, BrowsersShowNoChoiceWhereNoneIsStored) {
  struct Page {
    const char* name;
    std::vector<HostRecord> records;
    Values values;
    nlohmann::json shown;
  };
  const std::vector<Page> pages = {
      {"keyword-without-value", {Field("Colour", kKeyword, kText, kColours)}, {{"Other", {"x"}}},
       {{"select", "Colour", "", ""}}},
      {"keyword-with-value", {Field("Colour", kKeyword, kText, kColours)}, {{"Colour", {"g"}}},
       {{"select", "Colour", "g", "Green"}}},
      {"check-boxes-without-value", {Field("Size", kKeyword | kBoxes, kText, {"S", "M"})}, {{"Other", {"x"}}},
       nlohmann::json::array()},
      {"radio-buttons-without-value", {Field("Size", kKeyword | kRadios, kText, {"S", "M"})}, {{"Other", {"x"}}},
       nlohmann::json::array()},
  };
  testing::TempDataDir scratch;
  const std::string dir = scratch.path() + "/pages";
  std::filesystem::create_directories(dir);
  for (const Page& page : pages) {
    ValuesRender v(kPlainOptions, "HTML", page.values);
    ASSERT_EQ(v.r().Render(page.records), 0) << page.name;
    testing::WriteFile(dir + "/" + page.name + ".html",
                       "<!DOCTYPE html><html><head><title>t</title></head><body>" + v.r().Out() +
                           "</body></html>");
  }
  const testing::ReaderResult html = testing::RunChecker({"html-many", dir});
  if (html.code != 77) {
    ASSERT_EQ(html.code, 0) << html.err;
    const nlohmann::json pages_read = nlohmann::json::parse(html.out);
    for (const auto& [name, page] : pages_read.items())
      EXPECT_EQ(page["errors"], nlohmann::json::array()) << name;
  }
  const testing::ReaderResult read = testing::RunChecker({"chromium-choices", dir});
  if (read.code == 77) GTEST_SKIP() << "Chromium is not installed";
  ASSERT_EQ(read.code, 0) << read.err;
  const nlohmann::json shown = nlohmann::json::parse(read.out);
  for (const Page& page : pages)
    EXPECT_EQ(shown[std::string(page.name) + ".html"], page.shown) << page.name;
}

TEST(FieldControl, TextFields) {
  const std::string subject = "<input name=\"Subject\" value=\"";
  RunCases({
      {"without OpenFormElement= only the value text", "",
       {Field("Subject")}, {{"Subject", {"Hello <you>"}}}, "Hello &lt;you&gt;"},
      {"without a values note no value", "OpenFormElement=Yes", {Field("Subject")}, {},
       subject + "\" disabled=\"disabled\" class=\"domino-field notes-style\">"},
      {"the note's value as the input's value, line ends as references", "OpenFormElement=Yes",
       {Field("Subject")}, {{"Subject", {"a\r\n\"b\""}}},
       subject + "a&#13;&#10;&quot;b&quot;\" disabled=\"disabled\" "
                 "class=\"domino-field notes-style\">"},
      {"a hint is the placeholder", "OpenFormElement=Yes",
       {Field("Subject"), Hint("Type <here>")}, {},
       "<input name=\"Subject\" placeholder=\"Type &lt;here&gt;\" value=\"\" disabled=\"disabled\" "
       "class=\"domino-field notes-style\">"},
      {"a hint of length 0 gives no placeholder", "OpenFormElement=Yes",
       {Field("Subject"), Hint("")}, {},
       subject + "\" disabled=\"disabled\" class=\"domino-field notes-style\">"},
      {"an embedded control: an input of its size without OpenFormElement=", "",
       {Field("Subject"), Control(2880, 360)}, {{"Subject", {"x"}}},
       subject + "x\" disabled=\"disabled\" style=\"width:192px;height:24px;\">"},
      {"an embedded control with OpenFormElement=", "OpenFormElement=Yes",
       {Field("Subject"), Control(0, 0)}, {},
       subject + "\" disabled=\"disabled\" class=\"domino-field\">"},
      {"XHTML closes the input", "OpenFormElement=Yes", {Field("Subject")}, {},
       subject + "\" disabled=\"disabled\" class=\"domino-field notes-style\" />", "XHTML"},
      {"number and date fields show their values as text fields do", "",
       {Field("N", 0, kNumber), TextRun("|"), Field("T", 0, kTime), TextRun("|"),
        Field("K", kKeyword, kNumber, {"1"})},
       {{"#N", {"12.5"}}, {"@T", {"2026-12-15"}}, {"#K", {"1"}}}, "12.5|12/15/2026|1"},
      {"a number field as an input under OpenFormElement=", "OpenFormElement=Yes",
       {Field("N", 0, kNumber)}, {{"#N", {"3"}}},
       "<input name=\"N\" value=\"3\" disabled=\"disabled\" class=\"domino-field notes-style\">"},
      {"a field of another type without a value writes nothing", "OpenFormElement=Yes",
       {Field("F", 0, TYPE_FORMULA)}, {}, ""},
      {"a rich-text field writes nothing on a page", "", {Field("Body", 0, kRichText)}, {}, ""},
      {"a rich-text field under OpenFormElement= is an empty text area", "OpenFormElement=Yes",
       {Field("Body", 0, kRichText)}, {},
       "<textarea name=\"Body\" rows=\"7\" cols=\"50\" readonly=\"readonly\" "
       "class=\"domino-field notes-style\"></textarea>"},
  });
}

// In an EPUB page (XHTML without the forms module) a field is a framed span
// of what it shows: each choice behind its mark, filled or ticked when
// chosen, every label kept, no control element and no name attribute.
TEST(FieldControl, EpubPageWritesFieldsAsText) {
  const std::string style = "style=\"display:inline-block;border:1px solid #a0a0a0;padding:1px 2px;\"";
  const std::string frame = "<span " + style + ">";
  const Case cases[] = {
      {"a list: every choice, the stored one filled", "",
       {Field("Colour", kKeyword, kText, kColours)}, {{"Colour", {"G"}}},
       frame + "&#x25CB;&#160;Red<br />&#x25C9;&#160;Green<br />&#x25CB;&#160;Blue</span>"},
      {"a list of several values: boxes, the stored ones ticked", "",
       {Field("Colour", kKeyword, kTextList, kColours), ExtField(0x80000000u)},
       {{"Colour", {"r", "blue"}}},
       frame + "&#x2611;&#160;Red<br />&#x2610;&#160;Green<br />&#x2611;&#160;Blue</span>"},
      {"radio buttons in one column", "", {Field("Size", kKeyword | kRadios, kText, {"S", "M"})},
       {{"Size", {"m"}}}, frame + "&#x25CB;&#160;S<br />&#x25C9;&#160;M<br /></span>"},
      {"labels escaped; no hidden surrogate under OpenFormElement=", "OpenFormElement=Yes",
       {Field("a\"b", kKeyword | kBoxes, kText, {"<b>&|v"})}, {},
       "<span " + style + " class=\"domino-field\">&#x2610;&#160;&lt;b&gt;&amp;<br /></span>"},
      {"a text field's value", "OpenFormElement=Yes", {Field("Subject")}, {{"Subject", {"a<b"}}},
       "<span class=\"domino-field notes-style\" " + style + ">a&lt;b</span>"},
      {"an embedded control's size", "", {Field("Subject"), Control(2880, 360)}, {{"Subject", {"x"}}},
       "<span style=\"display:inline-block;border:1px solid #a0a0a0;padding:1px 2px;"
       "width:192px;height:24px;\">x</span>"},
      {"a rich-text field's empty frame", "OpenFormElement=Yes", {Field("Body", 0, kRichText)}, {},
       "<span class=\"domino-field notes-style\" style=\"display:inline-block;min-height:1em;"
       "border:1px solid #a0a0a0;padding:1px 2px;\"></span>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ValuesRender v(kPlainOptions + c.options, "XHTML", c.values);
    SetRenderOption(v.r().p(), ropt::EPubPage, true);
    ASSERT_EQ(v.r().Render(c.records), 0);
    const std::string out = v.r().Out();
    EXPECT_NE(out.find(c.expected), std::string::npos) << out;
    for (const char* control : {"<input", "<select", "<option", "<fieldset", "<label", "<textarea", " name="})
      EXPECT_EQ(out.find(control), std::string::npos) << control;
    EXPECT_EQ(v.r().p()->stream.left_out_count, 0u);
  }
}

// A field of a type no control is drawn for, whose note holds a value,
// counts as left out: the page would otherwise go out without that value.
TEST(FieldControl, AFieldOfAnotherTypeWithAValueIsLeftOut) {
  ValuesRender v(kPlainOptions, "HTML", {{"F", {"x"}}});
  ASSERT_EQ(v.r().Render({TextRun("a"), Field("F", 0, TYPE_FORMULA), TextRun("b")}), 0);
  EXPECT_EQ(v.r().Out(), "ab");
  EXPECT_EQ(v.r().p()->stream.left_out_count, 1u);
}

// Rendering goes on with the first record after a field group, bare or in
// BEGIN/END, and every field of bare groups in a row is its own control.
TEST(FieldControl, RenderingResumesAfterTheGroup) {
  RunCases({
      {"bare groups", "OpenFormElement=Yes",
       {TextRun("A"), Field("F1"), ExtField(0), Hint("h"), TextRun("View"), Field("F2"),
        Field("F3"), TextRun("'s P.O.C. Profile")},
       {},
       "A<input name=\"F1\" placeholder=\"h\" value=\"\" disabled=\"disabled\" "
       "class=\"domino-field notes-style\">View"
       "<input name=\"F2\" value=\"\" disabled=\"disabled\" class=\"domino-field notes-style\">"
       "<input name=\"F3\" value=\"\" disabled=\"disabled\" class=\"domino-field notes-style\">"
       "'s P.O.C. Profile"},
      {"a group in BEGIN and END", "OpenFormElement=Yes",
       {Begin(0xFF8A), Field("F1"), TextRun("inside"), End(0xFF8A), TextRun("after")}, {},
       "<input name=\"F1\" value=\"\" disabled=\"disabled\" class=\"domino-field notes-style\">"
       "after"},
      {"a field control group", "",
       {Begin(0xFFF7), Field("F1"), Control(1440, 1440), End(0xFFF7), TextRun("after")}, {},
       "<input name=\"F1\" value=\"\" disabled=\"disabled\" style=\"width:96px;height:96px;\">"
       "after"},
  });
}

// Damaged field records: a log line, nothing read past a record (ASan),
// and the text after them rendered.
TEST(FieldControl, DamagedRecords) {
  struct Bad {
    const char* name;
    std::vector<HostRecord> records;
    const char* log;
  };
  FieldSpec many;
  many.name = "K";
  many.flags = kKeyword;
  many.choices = {std::string(16, 'x')};
  many.claimed_count = 65535;
  FieldSpec long_choice;
  long_choice.name = "K";
  long_choice.flags = kKeyword | kBoxes;
  long_choice.choices = {"a", "b"};
  long_choice.claimed_choice = 500;
  FieldSpec long_name;
  long_name.name = "Subject";
  long_name.claimed_name = 300;
  std::vector<HostRecord> thousands;
  for (int i = 0; i < 10000; ++i) thousands.push_back(Field("F" + std::to_string(i)));
  const std::vector<Bad> cases = {
      {"a field record of 30 bytes", {WordRecord(0xFF8A, HostBytes(26, 0))},
       "the field record at record 1 is too short (30 bytes)"},
      {"a keyword record claiming 65,535 choices in 20 bytes", {FieldOf(many)},
       "claims 65535 choices in 20 bytes"},
      {"a choice past the record", {FieldOf(long_choice)}, "has choice 1 of 500 bytes past its end"},
      {"a name past the record", {FieldOf(long_name)}, "claims 340 bytes of formulas, name and description in 47"},
      {"a hint past its record", {Field("Subject"), Hint("abc", 400)},
       "the hint at record 2 claims 400 bytes past its end"},
      {"a field BEGIN without END", {Begin(0xFF8A), Field("Subject"), Hint("h")},
       "the field group at record 1 has no end"},
      {"10,000 bare fields in a row", thousands, nullptr},
  };
  for (const Bad& c : cases) {
    SCOPED_TRACE(c.name);
    StreamRender r(kPlainOptions + "OpenFormElement=Yes");
    r.rc().OpenStream();
    r.p()->flush_threshold = kFlushMimeOutput;
    std::vector<HostRecord> records = c.records;
    records.push_back(TextRun("after"));
    testing::LogCapture log;
    ASSERT_EQ(r.Render(records), 0);
    const std::string out = r.All();
    EXPECT_EQ(out.substr(out.size() < 5 ? 0 : out.size() - 5), "after") << out.substr(0, 400);
    if (c.log != nullptr) EXPECT_TRUE(log.Contains(c.log)) << log.Text();
    if (c.records.size() == thousands.size()) {
      size_t inputs = 0;
      for (size_t at = out.find("<input name=\"F"); at != std::string::npos;
           at = out.find("<input name=\"F", at + 1)) {
        ++inputs;
      }
      EXPECT_EQ(inputs, thousands.size());
    }
  }
}

// The signatures of the records a pass-through render emitted.
std::vector<WORD> Emitted(StreamRender& r) {
  std::vector<WORD> out;
  const RTRecordList* list = r.item().state->outputRecords;
  for (const RTRecordNode* n = list != nullptr ? list->head : nullptr; n != nullptr; n = n->next) {
    out.push_back(n->signature);
  }
  return out;
}

// In pass-through mode 2 a field group stays records, in its place among
// the HTML records of the text around it; mode 1 renders it as HTML.
TEST(FieldControl, PassThroughKeepsFieldGroupsAsRecords) {
  const std::vector<HostRecord> run = {
      TextRun("before"), Begin(0xFF8A), Field("F1"), Hint("h"), End(0xFF8A), TextRun("View"),
      Field("F2"), ExtField(0), TextRun("after")};
  const std::vector<WORD> html = {0x0081, 0xFF82, 0x0083, 0xFFCC, 0xFF85, 0xFFCD};
  const std::vector<WORD> html_again = {0x0081, 0x0083, 0xFFCC, 0xFF85, 0xFFCD};
  std::vector<WORD> expected = html;
  for (WORD w : {0x00DD, 0xFF8A, 0xFFE9, 0x00DE}) expected.push_back(w);
  expected.insert(expected.end(), html_again.begin(), html_again.end());
  for (WORD w : {0xFF8A, 0xFFB0}) expected.push_back(w);
  expected.insert(expected.end(), html_again.begin(), html_again.end());
  for (WORD mode : {2, 1}) {
    SCOPED_TRACE(mode);
    testing::LogCapture log;
    StreamRender r("AddNewlines=No OpenFormElement=Yes");
    RTActionContext ctx;
    ctx.session = &r.rc().session();
    ctx.emit.session = &r.rc().session();
    ctx.emit.item = &r.item();
    ASSERT_EQ(InitRecordBuffer(&ctx.emit), 0);
    r.p()->sink.passthru_mode = mode;
    r.p()->sink.passthru_target = &ctx;
    ASSERT_EQ(r.Render(run), 0);
    r.p()->sink.passthru_target = nullptr;
    const std::vector<WORD> got = Emitted(r);
    std::string texts;
    for (const RTRecordNode* n = r.item().state->outputRecords->head; n != nullptr; n = n->next) {
      if (n->signature == 0xFF85) texts.append(n->data + 8, n->length - 8);
    }
    // The texts in order, the fields between them in mode 1 only.
    const size_t before = texts.find("before"), view = texts.find("View"),
                 after = texts.find("after");
    ASSERT_TRUE(before < view && view < after && after != std::string::npos) << texts;
    const size_t f1 = texts.find("<input name=\"F1\""), f2 = texts.find("<input name=\"F2\"");
    if (mode == 2) {
      EXPECT_EQ(got, expected) << log.Text();
      EXPECT_EQ(f1, std::string::npos);
      EXPECT_EQ(f2, std::string::npos);
    } else {
      EXPECT_EQ(std::count(got.begin(), got.end(), 0xFF8A), 0);
      EXPECT_TRUE(before < f1 && f1 < view && view < f2 && f2 < after) << texts;
    }
  }
}

}  // namespace
}  // namespace qv

namespace qv {
namespace {

// ---------------------------------------------------------------------------
// The corpus bodies with fields.

// A field group of a corpus body as the records hold it: its field's name,
// flags, type and choice count, whether it is bare, and whether it is an
// embedded control.
struct CorpusField {
  std::string name;
  WORD flags = 0;
  WORD type = 0;
  unsigned choices = 0;
  bool bare = false;
  bool embedded = false;
  std::string text_after;  // the text record right after a bare group (UTF-8)
};

CorpusField ReadField(const HostRecord& r) {
  CorpusField f;
  auto w = [&](size_t at) { return testing::GetWord(r.bytes.data(), at); };
  f.flags = static_cast<WORD>(w(4));
  f.type = static_cast<WORD>(w(6));
  const size_t name_at = 40 + w(24) + w(26) + w(30);
  f.name.assign(reinterpret_cast<const char*>(r.bytes.data()) + name_at, w(32));
  const size_t list_at = name_at + w(32) + w(34);
  if (list_at + 2 <= r.bytes.size()) f.choices = w(list_at);
  return f;
}

bool IsMember(WORD sig) {
  return sig == 0xFF8A || sig == 0xFFB0 || sig == 0xFFE9 || sig == 0xFFF7 || sig == 0xFFFE ||
         sig == 0xFF7A || sig == 0x00D2;
}

// The field groups of a run, found as the renderer finds them.
std::vector<CorpusField> FieldGroups(const std::vector<HostRecord>& records) {
  std::vector<CorpusField> out;
  for (size_t i = 0; i < records.size();) {
    const WORD sig = records[i].signature;
    const WORD enclosed = sig == 0xDD ? static_cast<WORD>(testing::GetWord(records[i].bytes.data(), 4)) : 0;
    if (enclosed == 0xFF8A || enclosed == 0xFFF7) {
      CorpusField f;
      bool found = false, embedded = false;
      int depth = 0;
      size_t k = i + 1;
      for (; k < records.size(); ++k) {
        if (records[k].signature == 0xDD) ++depth;
        if (records[k].signature == 0xDE && depth-- == 0) break;
        if (records[k].signature == 0xFF8A && !found) {
          f = ReadField(records[k]);
          found = true;
        }
        embedded = embedded || records[k].signature == 0xFFF7;
      }
      if (found) {
        f.embedded = embedded;
        out.push_back(f);
      }
      i = k + 1;
    } else if (sig == 0xFF8A) {
      CorpusField f = ReadField(records[i]);
      size_t k = i + 1;
      for (; k < records.size() && IsMember(records[k].signature) && records[k].signature != 0xFF8A; ++k) {
        f.embedded = f.embedded || records[k].signature == 0xFFF7;
      }
      f.bare = true;
      if (k < records.size() && records[k].signature == 0xFF85 && records[k].bytes.size() > 8) {
        f.text_after = testing::SqueezeUtf8(testing::Utf8Of(
            std::string(reinterpret_cast<const char*>(records[k].bytes.data()) + 8,
                        records[k].bytes.size() - 8)));
      }
      out.push_back(f);
      i = k;
    } else {
      ++i;
    }
  }
  return out;
}

// The controls a render must hold for the groups, as "tag:name:choices"
// texts (sorted): keyword fields of text with choices as a select or a
// fieldset of their choices; with OpenFormElement= their hidden surrogate
// inputs, text fields as inputs and rich-text fields as text areas; text
// fields of embedded controls as inputs in any case.
std::vector<std::string> ExpectedControls(const std::vector<CorpusField>& groups, bool form) {
  std::vector<std::string> out;
  for (const CorpusField& f : groups) {
    const bool text = f.type == kText || f.type == kTextList;
    // Number and date fields, keyword or not, are inputs like text fields.
    if (f.type == TYPE_NUMBER || f.type == TYPE_NUMBER_RANGE || f.type == TYPE_TIME ||
        f.type == TYPE_TIME_RANGE) {
      if (form || f.embedded) out.push_back("input:" + f.name + ":0");
      continue;
    }
    if (f.flags & kKeyword) {
      if (!text) continue;
      if (form) out.push_back("input:%Surrogate_" + f.name + ":0");
      if (f.choices == 0) continue;
      out.push_back(std::string((f.flags & (kBoxes | kRadios)) ? "fieldset:" : "select:") + f.name +
                    ":" + std::to_string(f.choices));
    } else if (text && (form || f.embedded)) {
      out.push_back("input:" + f.name + ":0");
    } else if (f.type == kRichText && (form || f.embedded)) {
      out.push_back("textarea:" + f.name + ":0");
    }
  }
  std::sort(out.begin(), out.end());
  return out;
}

// The named controls html5lib found, in the same form.
// A drop-down list of a page rendered without a values note starts with the
// empty option, selected, that stands for no stored value; it is no choice.
std::vector<std::string> FoundControls(const nlohmann::json& page) {
  std::vector<std::string> out;
  for (const auto& c : page["controls"]) {
    if (!c["attrs"].contains("name")) continue;
    size_t choices = c.contains("choices") ? c["choices"].size() : 0;
    if (c["tag"] == "select" && !c["attrs"].contains("multiple")) {
      const nlohmann::json empty = {{"attrs", {{"value", ""}, {"selected", "selected"}}}, {"label", ""}};
      EXPECT_TRUE(choices > 0 && c["choices"][0] == empty) << c.dump();
      if (choices > 0 && c["choices"][0] == empty) --choices;
    }
    out.push_back(c["tag"].get<std::string>() + ":" + c["attrs"]["name"].get<std::string>() + ":" +
                  std::to_string(choices));
  }
  std::sort(out.begin(), out.end());
  return out;
}

struct CorpusBody {
  std::string origin;
  std::string bytes;
};
std::vector<CorpusBody> BodiesWithFields() {
  std::vector<CorpusBody> out;
  for (const testing::CorpusRichTextItem& ci : testing::CorpusRichText()) {
    for (const HostRecord& r : testing::StoredRecords(ci.bytes)) {
      if (r.signature == 0xFF8A) {
        out.push_back({ci.origin, ci.bytes});
        break;
      }
    }
  }
  return out;
}

// A corpus body rendered as a whole document: the output and the log.
struct Rendered {
  std::string html;
  std::string log;
  std::vector<HostRecord> records;
};
Rendered RenderBody(const std::string& bytes, const std::string& options, const char* generation,
                    const Values& values = {}) {
  ValuesRender v(options, generation, values);
  StreamRender& r = v.r();
  r.rc().OpenStream();
  r.p()->flush_threshold = kFlushMimeOutput;
  Rendered out;
  out.records = testing::HostRecords(&r.item(), bytes);
  testing::LogCapture log;
  EXPECT_EQ(r.RenderWithDefinitions(out.records), 0);
  out.html = r.All();
  out.log = log.Text();
  return out;
}

// Reads every page of the folder with the checker's fields mode.
nlohmann::json ReadFields(const std::string& dir) {
  const testing::ReaderResult read = testing::RunChecker({"fields-many", dir});
  if (read.code == 77) return nullptr;
  EXPECT_EQ(read.code, 0) << read.err;
  return nlohmann::json::parse(read.out, nullptr, false);
}

// Every corpus body with fields, as HTML, with OpenFormElement= and as
// XHTML: html5lib finds no error but the doctype, each field group its
// control (each keyword field one select or fieldset with one option or
// input per choice), the text right after each bare group, and no field
// left out; xmllint reads the XHTML (its entities as numbers).
TEST(FieldCorpus, BodiesWithFieldsRenderTheirControls) {
  const std::vector<CorpusBody> bodies = BodiesWithFields();
  if (bodies.empty()) GTEST_SKIP() << "the notes-cd corpus is absent";
  EXPECT_GE(bodies.size(), 25u);
  testing::TempDataDir scratch;
  const std::string dir = scratch.path() + "/pages";
  std::filesystem::create_directories(dir);
  struct Mode {
    const char* suffix;
    const char* options;
    const char* generation;
    bool form;
  };
  const Mode modes[] = {{"html", "", "HTML", false},
                        {"form", "OpenFormElement=Yes", "HTML", true},
                        {"xhtml", "UseXMLEntities=Yes", "XHTML", false}};
  std::map<std::string, std::vector<std::string>> expected;
  std::map<std::string, std::vector<CorpusField>> groups;
  std::vector<std::string> xhtml;
  size_t fields = 0, bare = 0;
  for (size_t b = 0; b < bodies.size(); ++b) {
    for (const Mode& m : modes) {
      SCOPED_TRACE(bodies[b].origin + " " + m.suffix);
      const Rendered out = RenderBody(bodies[b].bytes, m.options, m.generation);
      EXPECT_EQ(out.log.find("PrXMLStr: field"), std::string::npos) << out.log;
      const std::string name = std::to_string(b) + "-" + m.suffix + ".html";
      testing::WriteFile(dir + "/" + name, out.html);
      groups[name] = FieldGroups(out.records);
      expected[name] = ExpectedControls(groups[name], m.form);
      if (m.generation == std::string("XHTML")) {
        xhtml.push_back(dir + "/" + std::to_string(b) + ".xhtml");
        testing::WriteFile(xhtml.back(), out.html);
      }
    }
    const std::vector<CorpusField>& g = groups[std::to_string(b) + "-html.html"];
    fields += g.size();
    for (const CorpusField& f : g) bare += f.bare ? 1 : 0;
  }
  std::printf("%zu bodies, %zu field groups, %zu bare\n", bodies.size(), fields, bare);
  const nlohmann::json read = ReadFields(dir);
  if (read.is_null()) GTEST_SKIP() << "html5lib is not installed";
  ASSERT_TRUE(read.is_object());
  for (const auto& [name, controls] : expected) {
    SCOPED_TRACE(bodies[std::stoul(name)].origin + " " + name);
    const nlohmann::json& page = read[name];
    EXPECT_EQ(page["errors"], nlohmann::json::array()) << page["errors"].dump();
    // Fields in hidden paragraphs are not shown: every control found is one
    // its records ask for, once.
    const std::vector<std::string> found = FoundControls(page);
    EXPECT_TRUE(std::includes(controls.begin(), controls.end(), found.begin(), found.end()))
        << ::testing::PrintToString(found) << "\n" << ::testing::PrintToString(controls);
    // A shown field (one whose input the OpenFormElement= page holds) is
    // followed by its text in every page.
    const std::string form = name.substr(0, name.find('-')) + "-form.html";
    std::set<std::string> shown;
    for (const auto& c : read[form]["controls"]) {
      if (c["attrs"].contains("name")) shown.insert(c["attrs"]["name"].get<std::string>());
    }
    const std::string text = page["text"].get<std::string>();
    for (const CorpusField& f : groups[name]) {
      if (!f.text_after.empty() && shown.count(f.name) > 0) {
        EXPECT_NE(text.find(f.text_after), std::string::npos) << f.name << ": " << f.text_after;
      }
    }
  }
  if (std::filesystem::exists("/usr/bin/xmllint")) {
    std::vector<std::string> args = {"--noout"};
    args.insert(args.end(), xhtml.begin(), xhtml.end());
    const testing::ProgramRun lint = testing::RunProgram("/usr/bin/xmllint", args);
    EXPECT_EQ(lint.code, 0) << lint.err.substr(0, 2000);
  }
}

// The choices html5lib found in the page's control of that name, as
// "label=value" texts with "*" after a checked or selected one.
std::vector<std::string> ChoicesOf(const nlohmann::json& page, const std::string& name) {
  std::vector<std::string> out;
  for (const auto& c : page["controls"]) {
    if (!c.contains("choices") || c["attrs"].value("name", "") != name) continue;
    for (const auto& choice : c["choices"]) {
      const nlohmann::json& a = choice["attrs"];
      const std::string label = choice["label"].get<std::string>();
      out.push_back(label + "=" + a.value("value", label) +
                    (a.contains("checked") || a.contains("selected") ? "*" : ""));
    }
  }
  return out;
}

// Forms rendered for a note: the note's values mark the keyword fields'
// choices and, with OpenFormElement=, fill the inputs named after the
// fields.
TEST(FieldCorpus, FormsShowTheValuesOfTheirNote) {
  struct FormCase {
    const char* origin;
    Values values;
    const char* field;                 // a keyword field, or null
    std::vector<std::string> choices;  // its choices as ChoicesOf gives them
    const char* input = nullptr;       // a text field
    const char* value = nullptr;       // its value
  };
  const std::vector<FormCase> cases = {
      {"Link.form:$Body", {{"link_visible", {"y"}}, {"link_name", {"Home & <away>"}}},
       "link_visible", {"Yes=Y*", "No=N"}, "link_name", "Home & <away>"},
      {"Post.form:$Body", {{"Status", {"posted"}}}, "Status", {"Draft=Draft", "Posted=Posted*"}},
      {"form-activityreport.xml:$Body", {{"Company_1", {"Acme \"West\""}}}, nullptr, {},
       "Company_1", "Acme \"West\""},
  };
  testing::TempDataDir scratch;
  const std::string dir = scratch.path() + "/pages";
  std::filesystem::create_directories(dir);
  std::vector<std::string> bodies;
  for (const FormCase& c : cases) {
    std::string bytes;
    for (const testing::CorpusRichTextItem& ci : testing::CorpusRichText()) {
      if (ci.origin == c.origin) bytes = ci.bytes;
    }
    if (bytes.empty()) GTEST_SKIP() << "the notes-cd corpus is absent";
    const Rendered out = RenderBody(bytes, "OpenFormElement=Yes", "HTML", c.values);
    testing::WriteFile(dir + "/" + std::to_string(&c - cases.data()) + ".html", out.html);
  }
  const nlohmann::json read = ReadFields(dir);
  if (read.is_null()) GTEST_SKIP() << "html5lib is not installed";
  ASSERT_TRUE(read.is_object());
  for (const FormCase& c : cases) {
    SCOPED_TRACE(c.origin);
    const nlohmann::json& page = read[std::to_string(&c - cases.data()) + ".html"];
    EXPECT_EQ(page["errors"], nlohmann::json::array()) << page["errors"].dump();
    if (c.field != nullptr) EXPECT_EQ(ChoicesOf(page, c.field), c.choices) << page.dump();
    if (c.input == nullptr) continue;
    bool found = false;
    for (const auto& control : page["controls"]) {
      if (control["tag"] == "input" && control["attrs"].value("name", "") == c.input) {
        EXPECT_EQ(control["attrs"].value("value", ""), c.value);
        found = true;
      }
    }
    EXPECT_TRUE(found) << page.dump();
  }
}

}  // namespace
}  // namespace qv
