// Documents rendered through their forms (VexilRTItem::RenderNoteBackend):
// the corpus forms imported from DXL with a document giving each field a
// value, rendered by name and by note and read back by html5lib; and the
// cases around it: a form that is not there, subforms inlined, subforms
// that insert each other, formulas compiled by another system, the
// document states of FormulaTrue=, a rich-text field without its item.
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "chunk_test_support.h"
#include "support/python.h"
#include "platform/formula.h"
#include "records/layouts.h"

namespace qv::chunk_test {
namespace {

constexpr WORD kNotOurs = static_cast<WORD>(ERR_QV_FORMULA_NOT_OURS);
constexpr WORD kGeneric = 257;  // the generic failure
constexpr WORD kRichText = 1;
constexpr WORD kKeywords = 0x0200;

// A field of a stored form body: its name, data type and flags, and
// whether it is stored as an old release's field record.
struct FormField {
  std::string name;
  WORD type;
  WORD flags;
  bool old = false;
};

// The stored field record's name, data type and flags, its variable part
// beginning at fixed (the current and the old record keep these fields at
// the same places).
FormField StoredField(const BYTE* b, DWORD fixed, bool old) {
  namespace F = layout::CDFIELD;
  static_assert(F::kStoredNameLengthAt == layout::CDFIELD_PRE_36::kStoredNameLengthAt &&
                F::kStoredDataTypeAt == layout::CDFIELD_PRE_36::kStoredDataTypeAt);
  const DWORD at = fixed + LoadWord(b + F::kStoredDVLengthAt) + LoadWord(b + F::kStoredITLengthAt) +
                   LoadWord(b + F::kStoredIVLengthAt);
  return {std::string(reinterpret_cast<const char*>(b) + at, LoadWord(b + F::kStoredNameLengthAt)),
          LoadWord(b + F::kStoredDataTypeAt), LoadWord(b + F::kStoredFlagsAt), old};
}

std::vector<FormField> FieldsOf(const std::string& stored) {
  std::vector<FormField> fields;
  for (const HostRecord& r : testing::StoredRecords(stored)) {
    if (r.signature == SIG_CD_FIELD)
      fields.push_back(StoredField(r.bytes.data(), layout::CDFIELD::kStoredSize, false));
    else if (r.signature == SIG_CD_FIELD_PRE_36)
      fields.push_back(StoredField(r.bytes.data(), layout::CDFIELD_PRE_36::kStoredSize, true));
  }
  return fields;
}

class RenderNoteBackendTest : public ChunkTest {
 protected:
  void TearDown() override {
    for (NOTEHANDLE n : notes_) NoteClose(n);
    if (forms_ != NULLHANDLE) DbClose(forms_);
    ChunkTest::TearDown();
  }

  // A new database of the test (closed at the end).
  DBHANDLE NewDatabase(const std::string& name) {
    if (forms_ != NULLHANDLE) DbClose(forms_);
    forms_ = NULLHANDLE;
    const std::string path = data_.File(name);
    EXPECT_EQ(DbCreate(path.c_str(), "forms", nullptr), NOERROR);
    EXPECT_EQ(DbOpen(path.c_str(), &forms_), NOERROR);
    return forms_;
  }

  NOTEHANDLE Keep(NOTEHANDLE n) {
    notes_.push_back(n);
    return n;
  }

  // A form (flags "") or subform (flags "U") of the database whose $Body
  // holds the records of the CD text; saved.
  NOTEHANDLE DesignNote(const char* title, const char* flags, const std::string& cd_text) {
    NOTEHANDLE n = NULLHANDLE;
    EXPECT_EQ(NoteCreate(forms_, &n), NOERROR);
    const WORD note_class = NOTE_CLASS_FORM;
    NoteSetInfo(n, _NOTE_CLASS, &note_class);
    EXPECT_EQ(ItemSetText(n, "$TITLE", title, static_cast<WORD>(std::strlen(title))), NOERROR);
    EXPECT_EQ(ItemSetText(n, "$Flags", flags, static_cast<WORD>(std::strlen(flags))), NOERROR);
    const std::string body = Encode(cd_text);
    EXPECT_EQ(ItemAppend(n, 0, "$Body", 0, TYPE_COMPOSITE, body.data(),
                         static_cast<DWORD>(body.size())),
              NOERROR);
    EXPECT_EQ(NSFNoteUpdate(n, UPDATE_FORCE), NOERROR);
    return Keep(n);
  }

  // A document of the database with text items (and rich-text items from
  // CD text for the names in rich).
  NOTEHANDLE Document(const std::map<std::string, std::string>& items,
                      const std::map<std::string, std::string>& rich = {}) {
    NOTEHANDLE doc = NULLHANDLE;
    EXPECT_EQ(NoteCreate(forms_, &doc), NOERROR);
    for (const auto& [name, value] : items)
      EXPECT_EQ(ItemSetText(doc, name.c_str(), value.data(), static_cast<WORD>(value.size())),
                NOERROR);
    for (const auto& [name, cd_text] : rich) {
      const std::string body = Encode(cd_text);
      EXPECT_EQ(ItemAppend(doc, 0, name.c_str(), 0, TYPE_COMPOSITE, body.data(),
                           static_cast<DWORD>(body.size())),
                NOERROR);
    }
    EXPECT_EQ(NSFNoteUpdate(doc, UPDATE_FORCE), NOERROR);
    return Keep(doc);
  }

  // The item's HTML written as the page NAME.html.
  void WritePage(VexilRTItem* item, const std::string& name) {
    char* html = Chunk(item, "Everything")->GenerateHTML("", "HTML", "", 0);
    EXPECT_NE(html, nullptr);
    if (html == nullptr) return;
    testing::WriteFile(data_.File(name + ".html"),
                       std::string("<!DOCTYPE html><html><body>") + html + "</body></html>");
    QV_FREE(session_.get(), html);
  }

  // The pages html5lib reads, in one run: each page's text nodes by its
  // name; a page "(html5lib absent)" when it is missing.
  std::map<std::string, std::vector<std::string>> ReadPages(const std::vector<std::string>& names) {
    const std::string checker = std::string(QV_SOURCE_DIR) + "/tests/chunk/check_rendered_form.py";
    std::vector<std::string> args = {checker};
    for (const std::string& n : names) args.push_back(data_.File(n + ".html"));
    const testing::ProgramRun run = testing::RunProgram(testing::Python(), args);
    if (run.code == 77) return {{"(html5lib absent)", {}}};
    EXPECT_EQ(run.code, 0) << run.err;
    std::map<std::string, std::vector<std::string>> pages;
    const nlohmann::json read = nlohmann::json::parse(run.out);
    for (const std::string& n : names)
      for (const auto& t : read[n + ".html"]) pages[n].push_back(t);
    return pages;
  }

  // The page html5lib reads of the item's HTML: its text nodes.
  std::vector<std::string> PageTexts(VexilRTItem* item, const std::string& name) {
    WritePage(item, name);
    const auto pages = ReadPages({name});
    if (pages.count("(html5lib absent)") != 0) return {"(html5lib absent)"};
    return pages.count(name) != 0 ? pages.at(name) : std::vector<std::string>{};
  }

  DBHANDLE forms_ = NULLHANDLE;
  std::vector<NOTEHANDLE> notes_;
};

// Where the first text node that is the text is, from `from` on; -1 when
// none is.
long Find(const std::vector<std::string>& texts, const std::string& text, long from) {
  for (size_t i = static_cast<size_t>(from); i < texts.size(); ++i)
    if (texts[i] == text) return static_cast<long>(i);
  return -1;
}

// The corpus forms (the design test forms and a blog's Post, Comment and
// Link forms), imported from DXL, rendered for a document that gives
// each field a value (a rich-text item for a rich-text field): by name or
// by the open form note, into the document's $QVBody. html5lib finds each
// value in the order the form places the fields, the rich-text field's
// content in its place. A form whose computed subform was compiled by
// Notes is not rendered: ERR_QV_FORMULA_NOT_OURS, and $QVBody holds no
// half rendering.
TEST_F(RenderNoteBackendTest, CorpusFormsShowEachFieldsValueWhereTheFormPlacesIt) {
  const std::string dir = testing::CorpusDir("notes-cd");
  const std::string forms = dir + "/dxl/";
  if (dir.empty() || testing::ReadFile(forms + "domino-jnx/testDbDesignForms/form-default.xml").empty())
    GTEST_SKIP() << "corpus absent";
  struct Case {
    const char* file;
    const char* subform;  // imported after the form, or null
    bool by_name;
    WORD status;
  };
  const Case cases[] = {
      {"domino-jnx/testDbDesignForms/form-activityreport.xml", nullptr, true, NOERROR},
      {"domino-jnx/testDbDesignForms/form-activityreport.xml", nullptr, false, NOERROR},
      {"domino-jnx/testDbDesignForms/form-default.xml", nullptr, false, NOERROR},
      {"domino-jnx/testDbDesignForms/form-alias.xml", "domino-jnx/testDbDesignForms/subform-footer.xml",
       true, kNotOurs},
      {"frostillicus/Forms/Post.form", nullptr, true, NOERROR},
      {"frostillicus/Forms/Comment.form", nullptr, false, NOERROR},
      {"frostillicus/Forms/Link.form", nullptr, true, NOERROR},
  };
  int round = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.file) + (c.by_name ? " by name" : " by note"));
    const std::string path = data_.File("forms" + std::to_string(++round) + ".nsf");
    ASSERT_EQ(testing::RunQvdb({"create", path}).code, 0);
    ASSERT_EQ(testing::RunQvdb({"import-dxl", path, forms + c.file}).code, 0);
    if (c.subform != nullptr)
      ASSERT_EQ(testing::RunQvdb({"import-dxl", path, forms + c.subform}).code, 0);
    if (forms_ != NULLHANDLE) DbClose(forms_);
    ASSERT_EQ(DbOpen(path.c_str(), &forms_), NOERROR);
    NOTEHANDLE form = NULLHANDLE;
    ASSERT_EQ(NoteOpen(forms_, 0x104, 0, &form), NOERROR);
    Keep(form);
    // Notes of the round's database closed before it is.
    struct CloseAtEnd {
      std::vector<NOTEHANDLE>* notes;
      ~CloseAtEnd() {
        for (NOTEHANDLE n : *notes) NoteClose(n);
        notes->clear();
      }
    } close_at_end{&notes_};
    char title[128] = {};
    ItemGetText(form, "$TITLE", title, sizeof title);
    const std::string name = std::string(title).substr(0, std::string(title).find('|'));
    const std::vector<FormField> fields = FieldsOf(StoredItem(form, "$Body"));
    ASSERT_FALSE(fields.empty());

    std::map<std::string, std::string> items = {{"Form", name}};
    std::map<std::string, std::string> rich;
    for (const FormField& f : fields) {
      if (f.type == kRichText)
        rich[f.name] = "TEXT FontID=0x0A000001 \"rich text of " + f.name + "\"\n";
      else
        items[f.name] = "value of " + f.name;
    }
    NOTEHANDLE doc = Document(items, rich);
    std::vector<std::string> texts;
    VexilRTItem item(session_.get());
    ASSERT_EQ(item.CreateBackend(doc, "$QVBody", 1), NOERROR);
    testing::LogCapture log;
    const WORD status = c.by_name ? item.RenderNoteBackend(doc, name.c_str(), "")
                                  : item.RenderNoteBackend(doc, static_cast<DWORD>(form), "");
    ASSERT_EQ(status, c.status) << log.Text();
    if (status != NOERROR) continue;
    ASSERT_EQ(item.isConnected, 1);

    // Fields rendered as text: their values in the order of the form.
    texts = PageTexts(&item, "page" + std::to_string(round));
    if (!texts.empty() && texts[0] == "(html5lib absent)") GTEST_SKIP() << "html5lib absent";
    // A field the form hides (its paragraph hidden) shows nothing; every
    // value shown follows the one of the field before it.
    long at = 0;
    int shown = 0;
    for (const FormField& f : fields) {
      if ((f.flags & kKeywords) != 0) continue;
      const std::string value = f.type == kRichText ? "rich text of " + f.name : "value of " + f.name;
      const long found = Find(texts, value, 0);
      if (found == -1) continue;
      EXPECT_GE(found, at) << value << " in " << nlohmann::json(texts).dump();
      at = found;
      ++shown;
    }
    for (const auto& [field, cd] : rich)
      EXPECT_NE(Find(texts, "rich text of " + field, 0), -1) << nlohmann::json(texts).dump();
    EXPECT_GT(shown, 0);
  }
}

// Subforms and formulas: the cases around the fields' values.
TEST_F(RenderNoteBackendTest, SubformsFormulasAndMissingForms) {
  NewDatabase("cases.nsf");
  // A subform reference naming NAME (hotspot type 14), and one whose name
  // is a formula of bytes this platform did not compile.
  auto reference = [](const std::string& name) {
    return "BEGIN Signature=65453\nV4HOTSPOTBEGIN Type=14 Flags=8 DataLength=" +
           std::to_string(name.size() + 1) + " \"" + name +
           "\\x00\"\nV4HOTSPOTEND\nEND Signature=174\n";
  };
  const std::string foreign_subform =
      "BEGIN Signature=65453\nV4HOTSPOTBEGIN Type=14 Flags=24 DataLength=8 "
      "\"\\x01\\x02\\x03\\x04\\x05\\x06\\x07\\x00\"\nV4HOTSPOTEND\nEND Signature=174\n";
  const std::string text = "TEXT FontID=0x0A000001 ";
  DesignNote("Footer", "U", text + "\"in the footer\"\n");
  DesignNote("Ping", "U", text + "\"in ping\"\nPARAGRAPH\n" + reference("Pong"));
  DesignNote("Pong", "U", text + "\"in pong\"\nPARAGRAPH\n" + reference("Ping"));
  DesignNote("Self", "U", text + "\"in self\"\nPARAGRAPH\n" + reference("Self"));
  DesignNote("Named", "", text + "\"top\"\nPARAGRAPH\n" + reference("Footer") + reference("Footer"));
  DesignNote("Loop", "", text + "\"top\"\nPARAGRAPH\n" + reference("Ping"));
  DesignNote("Itself", "", reference("Self"));
  DesignNote("Foreign", "", text + "\"top\"\nPARAGRAPH\n" + foreign_subform);
  DesignNote("ForeignDefault", "",
             "FIELD DataType=1280 FontID=0x0A000001 DVLength=8 NameLength=4 "
             "\"\\x01\\x02\\x03\\x04\\x05\\x06\\x07\\x08Name\"\n");
  DesignNote("RichField", "",
             text + "\"before\"\nPARAGRAPH\nFIELD DataType=1 FontID=0x0A000001 NameLength=4 "
                    "\"Memo\"\nPARAGRAPH\n" + text + "\"after\"\n");
  // A form listing a field in $FIELDS with no field record of it (as an old
  // version's form stores its fields): the document's value cannot be placed.
  const NOTEHANDLE listed = DesignNote("Listed", "", text + "\"Topic:\"\n");
  ASSERT_EQ(ItemTextListAppend(listed, "$FIELDS", "Subject", 7, 0), NOERROR);
  ASSERT_EQ(NSFNoteUpdate(listed, UPDATE_FORCE), NOERROR);
  // A field stored as an old release's field record renders its value (the
  // old rich-text fields: OldReleaseRichTextFieldsTakeTheDocumentsItem).
  const NOTEHANDLE old_text = DesignNote(
      "OldText", "",
      text + "\"Topic:\"\nFIELD_PRE_36 DataType=1280 FontID=0x0A000001 NameLength=7 "
             "\"Subject\"\nPARAGRAPH\n" + text + "\"after\"\n");
  ASSERT_EQ(ItemTextListAppend(old_text, "$FIELDS", "Subject", 7, 0), NOERROR);
  ASSERT_EQ(NSFNoteUpdate(old_text, UPDATE_FORCE), NOERROR);

  struct Case {
    const char* what;
    const char* form;
    std::map<std::string, std::string> items;
    WORD status;
    std::vector<std::string> texts;  // the page's text nodes holding these, in order
    int footers;                     // text nodes "in the footer"
  };
  const Case cases[] = {
      {"a named subform twice, side by side", "Named", {}, NOERROR,
       {"top", "in the footer", "in the footer"}, 2},
      {"two subforms that insert each other", "Loop", {}, NOERROR, {"top", "in ping", "in pong"}, 0},
      {"a subform that inserts itself", "Itself", {}, NOERROR, {"in self"}, 0},
      {"a computed subform compiled elsewhere", "Foreign", {}, kNotOurs, {}, 0},
      {"a field default compiled elsewhere", "ForeignDefault", {}, kNotOurs, {}, 0},
      {"the same field with its item", "ForeignDefault", {{"Name", "Ada"}}, NOERROR, {"Ada"}, 0},
      {"a rich-text field without its item", "RichField", {}, NOERROR, {"before", "after"}, 0},
      {"a listed field without its record", "Listed", {{"Subject", "Hello"}}, kGeneric, {}, 0},
      {"the same form, the document without the item", "Listed", {}, NOERROR, {"Topic:"}, 0},
      {"an old release's text field", "OldText", {{"Subject", "Hello"}}, NOERROR,
       {"Topic:", "Hello", "after"}, 0},
      {"a form that is not there", "Absent", {}, 0xFFFF, {}, 0},
  };
  int round = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    NOTEHANDLE doc = Document(c.items);
    VexilRTItem item(session_.get());
    ASSERT_EQ(item.CreateBackend(doc, "$QVBody", 1), NOERROR);
    testing::LogCapture log;
    const WORD status = item.RenderNoteBackend(doc, c.form, "");
    if (c.status == 0xFFFF) {
      EXPECT_NE(status, NOERROR);
      EXPECT_EQ(item.ownErrorCode, 20014);
      EXPECT_TRUE(log.Contains("Absent")) << log.Text();
      continue;
    }
    ASSERT_EQ(status, c.status) << log.Text();
    if (status != NOERROR) {
      EXPECT_TRUE(log.Contains(status == kNotOurs ? "compiled by another system"
                                                  : "; its value would be left out"))
          << log.Text();
      continue;
    }
    const std::vector<std::string> texts = PageTexts(&item, "case" + std::to_string(++round));
    if (!texts.empty() && texts[0] == "(html5lib absent)") GTEST_SKIP() << "html5lib absent";
    long at = 0;
    for (const std::string& t : c.texts) {
      const long found = Find(texts, t, at);
      ASSERT_NE(found, -1) << t << " in " << nlohmann::json(texts).dump() << log.Text();
      at = found + 1;
    }
    int footers = 0;
    for (const std::string& t : texts) footers += t == "in the footer" ? 1 : 0;
    EXPECT_EQ(footers, c.footers);
    if (std::string(c.form) == "Loop" || std::string(c.form) == "Itself") {
      EXPECT_TRUE(log.Contains("inserts itself again")) << log.Text();
      int pings = 0;
      for (const std::string& t : texts) pings += t == "in ping" || t == "in self" ? 1 : 0;
      EXPECT_EQ(pings, 1);
    }
  }
}

// FormulaTrue= names the document states a field's default formula sees:
// @IsNewDoc is true under "new" and "all", false under "none" and
// "edit"; without the option the formula is evaluated as it stands (a
// stored document is not new).
TEST_F(RenderNoteBackendTest, FormulaTrueDecidesTheDocumentStates) {
  NewDatabase("states.nsf");
  const char formula[] = "@If(@IsNewDoc; \"fresh\"; @IsDocBeingMailed; \"mailed\"; \"stored\")";
  DHANDLE handle = NULLHANDLE;
  WORD length = 0;
  ASSERT_EQ(FormulaCompile(nullptr, 0, formula, sizeof formula - 1, &handle, &length, nullptr,
                           nullptr, nullptr, nullptr, nullptr),
            NOERROR);
  std::string escaped;
  const auto* bytes = static_cast<const BYTE*>(MemLock(handle));
  for (WORD i = 0; i < length; ++i) {
    char hex[8];
    std::snprintf(hex, sizeof hex, "\\x%02X", bytes[i]);
    escaped += hex;
  }
  MemUnlock(handle);
  MemFree(handle);
  DesignNote("States", "",
             "FIELD DataType=1280 FontID=0x0A000001 DVLength=" + std::to_string(length) +
                 " NameLength=5 \"" + escaped + "State\"\n");
  const std::pair<const char*, const char*> cases[] = {
      {"", "stored"},
      {"FormulaTrue=none", "stored"},
      {"FormulaTrue=all", "fresh"},
      {"FormulaTrue='new,save'", "fresh"},
      {"FormulaTrue=edit", "mailed"},
      {"FormulaTrue=mail", "mailed"},
  };
  int round = 0;
  for (const auto& [options, shown] : cases) {
    SCOPED_TRACE(options);
    NOTEHANDLE doc = Document({});
    VexilRTItem item(session_.get());
    ASSERT_EQ(item.CreateBackend(doc, "$QVBody", 1), NOERROR);
    ASSERT_EQ(item.RenderNoteBackend(doc, "States", options), NOERROR);
    const std::vector<std::string> texts = PageTexts(&item, "state" + std::to_string(++round));
    if (!texts.empty() && texts[0] == "(html5lib absent)") GTEST_SKIP() << "html5lib absent";
    EXPECT_EQ(texts, std::vector<std::string>{shown});
  }
}

// The form's background and link items go to the note that gets the
// rendering when it has none of its own; the note keeps its own paper
// colour.
TEST_F(RenderNoteBackendTest, BackgroundAndLinkItemsFollowTheForm) {
  NewDatabase("dressed.nsf");
  NOTEHANDLE form = DesignNote("Dressed", "", "TEXT FontID=0x0A000001 \"dressed\"\n");
  const char background[] = "the form's background";
  const char links[] = "the form's links";
  ASSERT_EQ(ItemSetText(form, "$Background", background, sizeof background - 1), NOERROR);
  ASSERT_EQ(ItemSetText(form, "$FormLinks", links, sizeof links - 1), NOERROR);
  ASSERT_EQ(NSFNoteUpdate(form, UPDATE_FORCE), NOERROR);
  NOTEHANDLE doc = Document({});
  const double own_colour = 5;
  ASSERT_EQ(ItemAppend(doc, 4, "$PaperColor", 0, TYPE_NUMBER, &own_colour, sizeof own_colour),
            NOERROR);
  VexilRTItem item(session_.get());
  ASSERT_EQ(item.CreateBackend(doc, "$QVBody", 1), NOERROR);
  ASSERT_EQ(item.RenderNoteBackend(doc, "Dressed", ""), NOERROR);
  char text[64] = {};
  ItemGetText(doc, "$Background", text, sizeof text);
  EXPECT_STREQ(text, background);
  ItemGetText(doc, "$FormLinks", text, sizeof text);
  EXPECT_STREQ(text, links);
  EXPECT_NE(NSFItemInfo(doc, "$Links", 0, nullptr, nullptr, nullptr, nullptr), NOERROR);
  double colour = 0;
  ASSERT_TRUE(ItemGetNumber(doc, "$PaperColor", &colour));
  EXPECT_EQ(colour, own_colour);
}

// Fields stored as an old release's rich-text field record take the
// document's item in their place, as current ones do: alone in a paragraph
// or after an old text field, a rich-text item or a text one. Without the
// item the field stays as the form has it.
TEST_F(RenderNoteBackendTest, OldReleaseRichTextFieldsTakeTheDocumentsItem) {
  NewDatabase("old_rich.nsf");
  const std::string text = "TEXT FontID=0x0A000001 ";
  auto old_field = [](const std::string& name, int type) {
    return "FIELD_PRE_36 DataType=" + std::to_string(type) + " FontID=0x0A000001 NameLength=" +
           std::to_string(name.size()) + " \"" + name + "\"\n";
  };
  const NOTEHANDLE memo = DesignNote(
      "OldMemo", "", text + "\"Memo:\"\n" + old_field("Body", kRichText) + "PARAGRAPH\n" + text +
                         "\"after\"\n");
  ASSERT_EQ(ItemTextListAppend(memo, "$FIELDS", "Body", 4, 0), NOERROR);
  ASSERT_EQ(NSFNoteUpdate(memo, UPDATE_FORCE), NOERROR);
  DesignNote("CurrentMemo", "",
             text + "\"Memo:\"\nFIELD DataType=1 FontID=0x0A000001 NameLength=4 \"Body\"\n"
                    "PARAGRAPH\n" + text + "\"after\"\n");
  DesignNote("OldTopic", "",
             text + "\"Topic:\"\n" + old_field("Subject", 1280) + "PARAGRAPH\n" +
                 old_field("Body", kRichText) + "PARAGRAPH\n" + text + "\"end\"\n");
  const std::string body = text + "\"Hey there\"\n";
  struct Case {
    const char* what;
    const char* form;
    std::map<std::string, std::string> items;
    std::map<std::string, std::string> rich;
    std::vector<std::string> texts;  // the page's text nodes
  };
  const Case cases[] = {
      {"the document's rich-text item", "OldMemo", {}, {{"Body", body}},
       {"Memo:", "Hey there", "after"}},
      {"no item: the field stays", "OldMemo", {}, {}, {"Memo:", "after"}},
      {"a current field the same way", "CurrentMemo", {}, {{"Body", body}},
       {"Memo:", "Hey there", "after"}},
      {"after an old text field", "OldTopic", {{"Subject", "Hello"}}, {{"Body", body}},
       {"Topic:", "Hello", "Hey there", "end"}},
      {"a text item", "OldMemo", {{"Body", "Text"}}, {}, {"Memo:", "Text", "after"}},
  };
  std::vector<std::string> pages;
  std::vector<const Case*> shown;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    NOTEHANDLE doc = Document(c.items, c.rich);
    VexilRTItem item(session_.get());
    ASSERT_EQ(item.CreateBackend(doc, "$QVBody", 1), NOERROR);
    testing::LogCapture log;
    ASSERT_EQ(item.RenderNoteBackend(doc, c.form, ""), NOERROR) << log.Text();
    // No old field record is left where the document's item went.
    const bool placed = !c.rich.empty() || c.items.count("Body") != 0;
    EXPECT_EQ(FieldsOf(StoredItem(doc, "$QVBody")).empty(), placed);
    pages.push_back("old_rich" + std::to_string(pages.size()));
    shown.push_back(&c);
    WritePage(&item, pages.back());
  }
  const auto read = ReadPages(pages);
  if (read.count("(html5lib absent)") != 0) GTEST_SKIP() << "html5lib absent";
  for (size_t i = 0; i < pages.size(); ++i)
    EXPECT_EQ(read.at(pages[i]), shown[i]->texts) << shown[i]->what;
}

// A form of an old release (the corpus discussion's main topic, its fields
// stored as the old field record but one): a document without a Body shows
// each listed field's value in the form's order; the corpus document made
// with it shows its Subject, its category and its Body's text (the old
// rich-text field takes the document's Body) through the form, once it
// holds the Date that the form would compute with a formula Notes compiled.
TEST_F(RenderNoteBackendTest, CorpusOldReleaseFormShowsItsFieldsValues) {
  const std::string dir = testing::CorpusDir("notes-cd");
  const std::string file = dir + "/dxl/domino-jnx/testV1discuss/2190.xml";
  const std::string topic = dir + "/dxl/domino-jnx/testV1discuss/2294.xml";
  if (dir.empty() || testing::ReadFile(file).empty() || testing::ReadFile(topic).empty())
    GTEST_SKIP() << "corpus absent";
  const std::string path = data_.File("old.nsf");
  ASSERT_EQ(testing::RunQvdb({"create", path}).code, 0);
  ASSERT_EQ(testing::RunQvdb({"import-dxl", path, file, topic}).code, 0);
  ASSERT_EQ(DbOpen(path.c_str(), &forms_), NOERROR);
  // The form and the document, in the order imported.
  NOTEHANDLE form = NULLHANDLE;
  ASSERT_EQ(NoteOpen(forms_, 0x104, 0, &form), NOERROR);
  Keep(form);
  NOTEHANDLE stored = NULLHANDLE;
  ASSERT_EQ(NoteOpen(forms_, 0x108, 0, &stored), NOERROR);
  Keep(stored);
  char form_name[64] = {};
  ItemGetText(stored, "Form", form_name, sizeof form_name);
  ASSERT_STREQ(form_name, "MainTopic");
  // Every field but the rich-text one takes a value.
  std::vector<FormField> fields;
  int old = 0;
  bool old_rich = false;
  for (const FormField& f : FieldsOf(StoredItem(form, "$BODY"))) {
    if (f.type == kRichText) {
      old_rich = old_rich || f.old;
      continue;
    }
    fields.push_back(f);
    old += f.old ? 1 : 0;
  }
  ASSERT_GT(old, 0);
  EXPECT_TRUE(old_rich);
  std::map<std::string, std::string> items = {{"Form", "MainTopic"}};
  for (const FormField& f : fields) items[f.name] = "value of " + f.name;
  NOTEHANDLE doc = Document(items);
  VexilRTItem made(session_.get());
  ASSERT_EQ(made.CreateBackend(doc, "$QVBody", 1), NOERROR);
  testing::LogCapture log;
  ASSERT_EQ(made.RenderNoteBackend(doc, "MainTopic", ""), NOERROR) << log.Text();
  WritePage(&made, "old");
  // The corpus document through its own form (no form named). Its form
  // computes the Date field it lacks with a formula Notes compiled: not
  // rendered, the log names the field; with a Date of its own it renders.
  VexilRTItem real(session_.get());
  ASSERT_EQ(real.CreateBackend(stored, "$QVBody", 1), NOERROR);
  EXPECT_EQ(real.RenderNoteBackend(stored, "", ""), kNotOurs);
  EXPECT_TRUE(log.Contains("form field Date")) << log.Text();
  ASSERT_EQ(ItemSetText(stored, "Date", "12/17/2026", 10), NOERROR);
  VexilRTItem dated(session_.get());
  ASSERT_EQ(dated.CreateBackend(stored, "$QVDated", 1), NOERROR);
  ASSERT_EQ(dated.RenderNoteBackend(stored, "", ""), NOERROR) << log.Text();
  WritePage(&dated, "topic");
  const auto pages = ReadPages({"old", "topic"});
  if (pages.count("(html5lib absent)") != 0) GTEST_SKIP() << "html5lib absent";
  const std::vector<std::string>& texts = pages.at("old");
  // The old records' values, and those of the current text fields.
  for (const FormField& f : fields)
    if (f.old || (f.flags & kKeywords) == 0)
      EXPECT_NE(Find(texts, "value of " + f.name, 0), -1)
          << f.name << " in " << nlohmann::json(texts).dump();
  const std::vector<std::string>& shown = pages.at("topic");
  std::string joined;
  for (const std::string& t : shown) joined += t + "\n";
  for (const char* want : {"Hello main topic", "Some Category", "Hey, I'm new", "content"})
    EXPECT_NE(joined.find(want), std::string::npos) << want << " in " << joined;
}

// A note rendered at a chunk's targets (VexilRTChunk::AppendRenderedNote)
// into an empty item: the form named, the note's Form item, or the
// database's default form (its alias dropped); the page shows what
// RenderNoteBackend gives for the same note and form. It returns 0 in
// every case; a form that is not found leaves its status in the status
// word and the item as it was.
TEST_F(RenderNoteBackendTest, AppendRenderedNoteAtTheTargets) {
  NewDatabase("appended.nsf");
  const std::string text = "TEXT FontID=0x0A000001 ";
  const std::string field = "FIELD DataType=1280 FontID=0x0A000001 NameLength=4 \"Name\"\n";
  // The first form of the database is its default form.
  DesignNote("Plain|plain", "", text + "\"Plain:\"\n" + field);
  DesignNote("Simple", "", text + "\"Name:\"\n" + field + "PARAGRAPH\n" + text + "\"end\"\n");
  struct Case {
    const char* what;
    const char* form;  // the name handed over
    std::map<std::string, std::string> items;
    bool found;
    std::vector<std::string> texts;
  };
  const Case cases[] = {
      {"the form named", "Simple", {{"Name", "Ada"}}, true, {"Name:", "Ada", "end"}},
      {"the note's Form item", nullptr, {{"Form", "Simple"}, {"Name", "Ada"}}, true,
       {"Name:", "Ada", "end"}},
      {"the default form", "", {{"Name", "Bo"}}, true, {"Plain:", "Bo"}},
      {"a form that is not there", "Absent", {{"Name", "Cy"}}, false, {}},
  };
  int round = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    NOTEHANDLE doc = Document(c.items);
    VexilRTItem item(session_.get());
    ASSERT_EQ(item.CreateBackend(doc, "$QVBody", 1), NOERROR);
    VexilRTChunk* chunk = Chunk(&item, "Everything");
    const std::string before = StoredItem(doc, "$QVBody");
    EXPECT_EQ(chunk->AppendRenderedNote(static_cast<DWORD>(doc), c.form, "not read"), NOERROR);
    if (!c.found) {
      EXPECT_NE(chunk->status, NOERROR);
      EXPECT_EQ(StoredItem(doc, "$QVBody"), before);
      continue;
    }
    ASSERT_EQ(chunk->status, NOERROR);
    const std::vector<std::string> texts = PageTexts(&item, "appended" + std::to_string(++round));
    if (!texts.empty() && texts[0] == "(html5lib absent)") GTEST_SKIP() << "html5lib absent";
    EXPECT_EQ(texts, c.texts);

    // The item method on the same note and form shows the same page (with
    // no form named it takes the note's Form item, else the default form,
    // whose title's alias is dropped).
    {
      VexilRTItem rendered(session_.get());
      ASSERT_EQ(rendered.CreateBackend(doc, "$QVRendered", 1), NOERROR);
      ASSERT_EQ(rendered.RenderNoteBackend(doc, c.form, ""), NOERROR);
      EXPECT_EQ(PageTexts(&rendered, "rendered" + std::to_string(round)), texts);
    }

    // The copier's rendered-note source (the session's source note, the
    // form named by its source item name, else by the note): the same page
    // in one copy.
    VexilRTItem copied(session_.get());
    ASSERT_EQ(copied.CreateBackend(doc, "$QVCopied", 1), NOERROR);
    SessionGlobals* g = session_->globals;
    g->copySourceNote = static_cast<DWORD>(doc);
    std::snprintf(g->copySourceItemName, sizeof g->copySourceItemName, "%s",
                  c.form != nullptr ? c.form : "");
    VexilRTChunk* whole = Chunk(&copied, "Everything");
    whole->AlterRichText(kActionCopyRenderedNote, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
    ASSERT_EQ(whole->status, NOERROR);
    EXPECT_EQ(PageTexts(&copied, "copied" + std::to_string(round)), texts);
  }

  // The copier's source without a note to render, and with a form that is
  // not there: nothing copied, the status.
  NOTEHANDLE doc = Document({{"Name", "Di"}});
  VexilRTItem item(session_.get());
  ASSERT_EQ(item.CreateBackend(doc, "$QVBody", 1), NOERROR);
  VexilRTChunk* chunk = Chunk(&item, "Everything");
  const std::string before = StoredItem(doc, "$QVBody");
  SessionGlobals* g = session_->globals;
  g->copySourceNote = 0;
  chunk->AlterRichText(kActionCopyRenderedNote, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(chunk->status, kStatusBadArgument);
  g->copySourceNote = static_cast<DWORD>(doc);
  std::snprintf(g->copySourceItemName, sizeof g->copySourceItemName, "%s", "Absent");
  chunk->AlterRichText(kActionCopyRenderedNote, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  EXPECT_NE(chunk->status, NOERROR);
  EXPECT_EQ(StoredItem(doc, "$QVBody"), before);
}

}  // namespace
}  // namespace qv::chunk_test
