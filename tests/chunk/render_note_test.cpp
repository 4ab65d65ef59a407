// The render-note pass (88, 2829) through AlterRichText over form bodies:
// every field that is not rich text becomes its value for the document,
// marked by an id-name record of class "domino-field" naming the field;
// keyword fields become keyword records with the document's choices
// marked; records that cannot hold a value fail the call, never cut.
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "chunk_test_support.h"
#include "platform/formula.h"
#include "records/layouts.h"

namespace qv::chunk_test {
namespace {

constexpr WORD kField = 0xFF8A;
constexpr WORD kText = 0xFF85;
constexpr WORD kIdName = 0xFF7A;
constexpr WORD kKeyword = 0xFF8F;
constexpr WORD kBegin = 0x00DD;
// The note id of the first note imported into a new database.
constexpr NOTEID kFirstImportedNote = 0x104;

// The records read below are in their stored form.
// A rendered field as the output shows it: the text before its id-name
// record and the id-name record's class and name.
struct Rendered {
  std::string value;
  std::string klass;
};

std::string NameOfField(const testing::HostRecord& r) {
  namespace F = layout::CDFIELD;
  const BYTE* b = r.bytes.data();
  const DWORD at = F::kStoredSize + LoadWord(b + F::kStoredDVLengthAt) +
                   LoadWord(b + F::kStoredITLengthAt) + LoadWord(b + F::kStoredIVLengthAt);
  return std::string(reinterpret_cast<const char*>(b) + at, LoadWord(b + F::kStoredNameLengthAt));
}

class RenderNoteTest : public ChunkTest {
 protected:
  // A document note of the test database with text items.
  NOTEHANDLE Document(const std::map<std::string, std::string>& items) {
    NOTEHANDLE doc = NULLHANDLE;
    EXPECT_EQ(NoteCreate(db_, &doc), NOERROR);
    for (const auto& [name, value] : items)
      EXPECT_EQ(ItemSetText(doc, name.c_str(), value.data(), static_cast<WORD>(value.size())),
                NOERROR);
    docs_.push_back(doc);
    return doc;
  }
  void TearDown() override {
    for (NOTEHANDLE d : docs_) NoteClose(d);
    ChunkTest::TearDown();
  }

  // The pass over the note's Body for the document; the chunk's status.
  STATUS Render(NOTEHANDLE doc, DWORD flags = 0) {
    auto* item = new VexilRTItem(session_.get());
    EXPECT_EQ(item->ConnectBackend(note_, "Body", 0), NOERROR);
    item->autoSave = 1;
    VexilRTChunk* chunk = Chunk(item, "Everything");
    chunk->AlterRichText(kActionRenderNote, kSubActionRenderNote, static_cast<DWORD>(doc), flags,
                         0, nullptr, nullptr, nullptr, nullptr);
    const STATUS status = chunk->status;
    delete item;
    return status;
  }

  std::vector<testing::HostRecord> Out() { return testing::StoredRecords(StoredBody()); }

  // Field name -> its rendering, from the text and id-name records.
  static std::map<std::string, Rendered> RenderedFields(
      const std::vector<testing::HostRecord>& out) {
    std::map<std::string, Rendered> found;
    namespace I = layout::CDIDNAME;
    for (size_t i = 0; i < out.size(); ++i) {
      if (out[i].signature != kIdName) continue;
      const BYTE* b = out[i].bytes.data();
      const WORD class_length = LoadWord(b + I::kwClassLenAt);
      const WORD name_length = LoadWord(b + I::kwNameLenAt);
      const char* texts = reinterpret_cast<const char*>(b) + 26;
      Rendered r;
      r.klass.assign(texts, class_length);
      const std::string name(texts + class_length, name_length);
      // An empty value's text record is left out by the emitter: BEGIN then.
      EXPECT_TRUE(i > 0 && (out[i - 1].signature == kText || out[i - 1].signature == kBegin))
          << name;
      if (i > 0 && out[i - 1].signature == kText)
        r.value.assign(reinterpret_cast<const char*>(out[i - 1].bytes.data()) + 8,
                       out[i - 1].bytes.size() - 8);
      found[name] = r;
    }
    return found;
  }

  // The keyword records' marks, in order.
  static std::vector<std::string> KeywordMarks(const std::vector<testing::HostRecord>& out) {
    std::vector<std::string> marks;
    for (const testing::HostRecord& r : out) {
      if (r.signature != kKeyword) continue;
      const WORD count = LoadWord(r.bytes.data() + layout::CDKEYWORD::kKeywordsAt);
      marks.emplace_back(reinterpret_cast<const char*>(r.bytes.data()) + 12, count);
    }
    return marks;
  }

  // The keyword records' choices, in order: each record's text list (its
  // count word must be the record's choice count).
  static std::vector<std::vector<std::string>> KeywordChoices(
      const std::vector<testing::HostRecord>& out) {
    std::vector<std::vector<std::string>> all;
    for (const testing::HostRecord& r : out) {
      if (r.signature != kKeyword) continue;
      const BYTE* b = r.bytes.data();
      const WORD count = LoadWord(b + layout::CDKEYWORD::kKeywordsAt);
      const DWORD list = layout::CDKEYWORD::kStoredSize + count;
      EXPECT_EQ(LoadWord(b + list), count);
      DWORD at = list + 2 + 2 * DWORD{count};
      std::vector<std::string> choices;
      for (WORD i = 0; i < count; ++i) {
        const WORD n = LoadWord(b + list + 2 + 2 * i);
        EXPECT_LE(at + n, r.bytes.size());
        if (at + n > r.bytes.size()) break;
        choices.emplace_back(reinterpret_cast<const char*>(b) + at, n);
        at += n;
      }
      all.push_back(choices);
    }
    return all;
  }

  // A body of one field built by AppendField, between two texts.
  void FieldBody(const char* name, const char* type, const std::string& choices,
                 const char* options = nullptr) {
    VexilRTItem* item = ItemOver(Encode("TEXT FontID=0x0A000001 \"before\"\n"));
    item->autoSave = 1;
    VexilRTChunk* chunk = Chunk(item, "Everything");
    EXPECT_EQ(chunk->AppendField(name, type, nullptr, nullptr, 0, nullptr, 0, nullptr, 0, nullptr,
                                 choices.empty() ? nullptr : choices.c_str(),
                                 static_cast<WORD>(choices.size()), nullptr, options),
              NOERROR);
    EXPECT_EQ(chunk->AppendText("after", 5, nullptr), NOERROR);
    delete item;
  }

  std::vector<NOTEHANDLE> docs_;
};

// A corpus form of fields standing alone: each text, keyword and list field
// becomes the document's value where the field stood; the rich-text field
// stays as the form has it.
TEST_F(RenderNoteTest, CorpusFormFieldsBecomeTheDocumentsValues) {
  const std::string dir = testing::CorpusDir("notes-cd");
  const std::string form = dir + "/dxl/domino-jnx/testDbDesignForms/form-activityreport.xml";
  if (dir.empty() || testing::ReadFile(form).empty()) GTEST_SKIP() << "corpus absent";
  const std::string path = data_.File("forms.nsf");
  ASSERT_EQ(testing::RunQvdb({"create", path}).code, 0);
  ASSERT_EQ(testing::RunQvdb({"import-dxl", path, form}).code, 0);
  // The form's body, as stored, into a note of our own.
  DBHANDLE forms = NULLHANDLE;
  ASSERT_EQ(DbOpen(path.c_str(), &forms), NOERROR);
  NOTEHANDLE form_note = NULLHANDLE;
  ASSERT_EQ(NoteOpen(forms, kFirstImportedNote, 0, &form_note), NOERROR);
  std::string body;
  BLOCKID item, value;
  WORD type = 0;
  DWORD length = 0;
  for (STATUS st = NSFItemInfo(form_note, "$Body", 0, &item, &type, &value, &length);
       st == NOERROR;
       st = NSFItemInfoNext(form_note, item, "$Body", 0, &item, &type, &value, &length)) {
    const char* p = static_cast<const char*>(MemLock(value));
    body.append(p + 2, length - 2);
    MemUnlock(value);
  }
  NoteClose(form_note);
  DbClose(forms);
  delete ItemOver(body);
  std::vector<std::string> fields;
  for (const testing::HostRecord& r : testing::StoredRecords(body))
    if (r.signature == kField) fields.push_back(NameOfField(r));
  ASSERT_GT(fields.size(), 20u);

  const std::map<std::string, std::string> values = {
      {"Subject", "Quarterly review"},       {"Name", "Ada Lovelace"},
      {"Company", "Analytical Engines"},     {"Territory", "North"},
      {"Event", "Made a phone call"},        {"TakeAction", "Call back"},
      {"Participants", "Ada, Charles"},      {"Division", "Mathematics"},
  };
  // Every other field gets a value too: a field without one would need its
  // default formula, which Notes compiled and this platform cannot run.
  std::map<std::string, std::string> items = values;
  for (const std::string& f : fields)
    if (f != "Description" && items.count(f) == 0) items[f] = "other";
  ASSERT_EQ(Render(Document(items)), NOERROR);
  const std::vector<testing::HostRecord> out = Out();
  const std::map<std::string, Rendered> rendered = RenderedFields(out);
  for (const auto& [name, v] : values) {
    SCOPED_TRACE(name);
    ASSERT_EQ(rendered.count(name), 1u);
    EXPECT_EQ(rendered.at(name).value, v);
    EXPECT_EQ(rendered.at(name).klass, "domino-field");
  }
  // Every field is rendered but the rich-text one, which stays.
  std::vector<std::string> left;
  for (const testing::HostRecord& r : out)
    if (r.signature == kField) left.push_back(NameOfField(r));
  EXPECT_EQ(left, std::vector<std::string>{"Description"});
  EXPECT_EQ(rendered.size() + 1, fields.size());
  EXPECT_EQ(rendered.count("Description"), 0u);
}

// Keyword fields: a choice is marked when its alias (after '|', else the
// whole choice) is an element of the document's value, case-sensitively.
TEST_F(RenderNoteTest, KeywordChoicesAreMarkedByTheDocumentsValue) {
  struct Case {
    const char* type;
    const char* value;
    const char* marks;
  };
  const Case cases[] = {
      {"Radio", "B", "01"},       // Beta's alias
      {"Radio", "A", "10"},
      {"Radio", "b", "00"},       // aliases match case-sensitively
      {"Radio", "Beta", "00"},    // the display text is not the alias
      {"Check", "A,B", "11"},
      {"Check", "", "00"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.type) + " " + c.value);
    FieldBody("Choice", c.type, "Alpha|A,Beta|B");
    ASSERT_EQ(Render(Document({{"Choice", c.value}})), NOERROR);
    const std::vector<testing::HostRecord> out = Out();
    EXPECT_EQ(KeywordMarks(out), std::vector<std::string>{c.marks});
    const std::map<std::string, Rendered> rendered = RenderedFields(out);
    ASSERT_EQ(rendered.count("Choice"), 1u);
    EXPECT_EQ(rendered.at("Choice").value, "");  // the keyword record shows the value
  }
}

// Compiled bytes of the formula as CD text escapes; the first cut bytes
// only when cut is not 0.
std::string CompiledEscaped(const std::string& formula, WORD cut = 0) {
  DHANDLE handle = NULLHANDLE;
  WORD length = 0;
  EXPECT_EQ(FormulaCompile(nullptr, 0, formula.data(), static_cast<WORD>(formula.size()), &handle,
                           &length, nullptr, nullptr, nullptr, nullptr, nullptr),
            NOERROR);
  std::string escaped;
  const auto* bytes = static_cast<const BYTE*>(MemLock(handle));
  for (WORD i = 0; i < (cut != 0 ? cut : length); ++i) {
    char hex[8];
    std::snprintf(hex, sizeof hex, "\\x%02X", bytes[i]);
    escaped += hex;
  }
  MemUnlock(handle);
  MemFree(handle);
  return escaped;
}

// A keyword field without choices of its own takes those its choices
// formula gives for the document: a text list gives the choices (marked by
// the document's value), another result the value as the one choice, a
// formula that does not evaluate none. A formula compiled by another
// system, or one that runs past its record, fails the call with a log line
// naming the field, and the body stays as stored.
TEST_F(RenderNoteTest, ChoicesFormulaGivesTheChoices) {
  // A radio-button field (keyword and radio flags) whose empty choice list
  // is followed by the formula bytes, with its extended field record.
  auto stored = [](const std::string& formula_bytes) {
    return "TEXT FontID=0x0A000001 \"before\"\nFIELD Flags=33280 DataType=1280 "
           "FontID=0x0A000001 NameLength=6 \"Choice\\x00\\x00" + formula_bytes +
           "\"\nEXT_FIELD\nTEXT FontID=0x0A000001 \"after\"\n";
  };
  struct Case {
    const char* what;
    std::string formula;  // built by AppendField (ChoiceStyle=FORMULA)
    std::string body;     // else this CD text
    std::map<std::string, std::string> items;
    STATUS status;
    std::vector<std::string> choices;
    const char* marks;
    const char* log;  // a text of the log line, or null
  };
  const Case cases[] = {
      {"a list with aliases", "\"Alpha|A\" : \"Beta|B\"", "", {{"Choice", "B"}}, NOERROR,
       {"Alpha|A", "Beta|B"}, "01", nullptr},
      {"a list from the document", "@Explode(Opts; \";\")", "",
       {{"Choice", "Green"}, {"Opts", "Red;Green;Blue"}}, NOERROR, {"Red", "Green", "Blue"},
       "010", nullptr},
      {"one text", "\"Only\"", "", {{"Choice", "X"}}, NOERROR, {"X"}, "1", nullptr},
      {"a formula that does not evaluate", "@DbColumn(\"\"; \"\"; \"View\"; 1)", "",
       {{"Choice", "X"}}, NOERROR, {}, "", "choices formula fails"},
      {"compiled by another system", "", stored("\\x01\\x02\\x03\\x04\\x05\\x06\\x07\\x08\\x09\\x0A\\x0B\\x0C\\x0D\\x0E\\x0F\\x10"),
       {{"Choice", "X"}}, ERR_QV_FORMULA_NOT_OURS, {}, nullptr, "compiled by another system"},
      {"cut short by its record", "", stored(CompiledEscaped("\"Alpha\" : \"Beta\"", 16)),
       {{"Choice", "X"}}, kStatusBadArgument, {}, nullptr, "runs past its record"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.body.empty())
      FieldBody("Choice", "Radio", c.formula, "ChoiceStyle=FORMULA");
    else
      delete ItemOver(Encode(c.body));
    const std::string before = StoredBody();
    testing::LogCapture log;
    ASSERT_EQ(Render(Document(c.items)), c.status) << log.Text();
    if (c.log != nullptr) {
      EXPECT_TRUE(log.Contains(c.log)) << log.Text();
      EXPECT_TRUE(log.Contains("Choice")) << log.Text();
    }
    if (c.status != NOERROR) {
      EXPECT_EQ(StoredBody(), before);
      continue;
    }
    const std::vector<testing::HostRecord> out = Out();
    EXPECT_EQ(KeywordChoices(out), std::vector<std::vector<std::string>>{c.choices});
    EXPECT_EQ(KeywordMarks(out), std::vector<std::string>{c.marks});
  }
}

// Values and choice lists that a record cannot hold, and names past their
// record, fail the call: the body stays as stored.
TEST_F(RenderNoteTest, WhatARecordCannotHoldFailsTheCall) {
  struct Case {
    const char* what;
    std::string body_text;    // cd text of the body (empty: a built field)
    const char* type;
    std::string choices;
    std::string value;
  };
  std::string many;
  for (int i = 0; i < 10000; ++i) many += i == 0 ? "abcd" : ",abcd";
  const Case cases[] = {
      {"name past its record", "FIELD NameLength=40 \"F\"\n", nullptr, "", "x"},
      {"64 KB value", "", "Text", "", std::string(65000, 'v')},
      {"10,000 choices", "", "Radio", many, "abcd"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.body_text.empty()) {
      FieldBody("F", c.type, c.choices);
    } else {
      delete ItemOver(Encode(c.body_text));
    }
    const std::string before = StoredBody();
    EXPECT_EQ(Render(Document({{"F", c.value}})), kStatusBadArgument);
    EXPECT_EQ(StoredBody(), before);
  }
}

// Records that are not field groups pass through unchanged: a body without
// fields is not changed.
TEST_F(RenderNoteTest, ABodyWithoutFieldsStaysAsStored) {
  delete ItemOver(Encode("TEXT FontID=0x0A000001 \"plain\"\nPARAGRAPH\n"
                         "TEXT FontID=0x0A000001 \"more\"\n"));
  const std::string before = StoredBody();
  EXPECT_EQ(Render(Document({{"F", "x"}})), NOERROR);
  EXPECT_EQ(StoredBody(), before);
}

// Fields that become controls, and a field group right behind a section
// bar: an embedded keyword control is a keyword record inside a control
// hotspot (type 28) with its placeholder sized from the field's size
// record; colour, time-zone and sized text fields become contact-list
// controls (hotspot type 35); a text field without size shows its value as
// text; a group without END behind a section bar's END stays as stored.
TEST_F(RenderNoteTest, ControlsAndTheSectionBarCase) {
  namespace H = layout::CDHOTSPOTBEGIN;
  namespace P = layout::CDPLACEHOLDER;
  const std::string field = "FIELD DataType=1280 FontID=0x0A000001 NameLength=1 \"F\"\n";
  const std::string keywords =
      "FIELD Flags=512 DataType=1280 FontID=0x0A000001 NameLength=1 "
      "\"F\\x02\\x00\\x01\\x00\\x01\\x00AB\"\n";
  struct Case {
    const char* what;
    std::string body;
    WORD hotspot_type;   // of the output's hotspot begin; 0: none
    bool keyword;        // a keyword record is written
    const char* value;   // the text before the id-name record; null: no id-name record
    bool field_stays;
  };
  const Case cases[] = {
      {"embedded keyword control",
       "BEGIN Signature=65418\nEMBEDDEDCTL Width=2000 Height=300\n"
       "EXT_FIELD Flags1=1073741824\n" + keywords + "END Signature=65418\n",
       28, true, "", false},
      {"colour field", "BEGIN Signature=65418\nEXT_FIELD Flags2=1048576\n" + field +
                           "END Signature=65418\n", 35, false, "", false},
      {"time-zone field", "BEGIN Signature=65418\nEXT_FIELD Flags2=2048\n" + field +
                              "END Signature=65418\n", 35, false, "", false},
      {"sized text field", "BEGIN Signature=65418\nEMBEDDEDCTL Width=2000 Height=500\n"
                           "EXT_FIELD\n" + field + "END Signature=65418\n", 35, false, "", false},
      {"text field without size", "BEGIN Signature=65418\nEXT_FIELD\n" + field +
                                      "END Signature=65418\n", 0, false, "B", false},
      {"behind a section bar", "BAR\nEND Signature=65452\n" + field +
                                   "EXT_FIELD\nEND Signature=174\n", 0, false, nullptr, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    delete ItemOver(Encode("TEXT FontID=0x0A000001 \"before\"\n" + c.body +
                           "TEXT FontID=0x0A000001 \"after\"\n"));
    ASSERT_EQ(Render(Document({{"F", "B"}})), NOERROR);
    const std::vector<testing::HostRecord> out = Out();
    WORD hotspot_type = 0;
    bool keyword = false, field_stays = false;
    for (const testing::HostRecord& r : out) {
      if (r.signature == SIG_CD_V4HOTSPOTBEGIN && hotspot_type == 0)
        hotspot_type = LoadWord(r.bytes.data() + H::kStoredTypeAt);
      keyword = keyword || r.signature == kKeyword;
      field_stays = field_stays || r.signature == kField;
      if (r.signature == SIG_CD_PLACEHOLDER && c.keyword) {
        // The placeholder takes the size record's width, its height + 60.
        EXPECT_EQ(LoadWord(r.bytes.data() + P::kStoredWidthAt), 2000);
        EXPECT_EQ(LoadWord(r.bytes.data() + P::kStoredHeightAt), 360);
      }
    }
    EXPECT_EQ(hotspot_type, c.hotspot_type);
    EXPECT_EQ(keyword, c.keyword);
    EXPECT_EQ(field_stays, c.field_stays);
    const std::map<std::string, Rendered> rendered = RenderedFields(out);
    if (c.value == nullptr) {
      EXPECT_TRUE(rendered.empty());
    } else {
      ASSERT_EQ(rendered.count("F"), 1u);
      EXPECT_EQ(rendered.at("F").value, c.value);
      EXPECT_EQ(rendered.at("F").klass, "domino-field");
    }
  }
}

}  // namespace
}  // namespace qv::chunk_test
