// Rich-text compositions: text in paragraphs, closing into the note (new
// items before old ones go), and notes rendered through their forms.
#include "platform/nnotes.h"
#include "support/testing.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace qv {
namespace {

// Builds record bytes from the readable form. A text that does not parse fails the test with the
// parser's message but does not stop it, since a fatal assertion cannot be used in a function that
// returns a value.
std::vector<BYTE> Cd(const std::string& text) {
  std::vector<BYTE> records;
  std::string error;
  EXPECT_EQ(CdTextToRecords(text, &records, &error), NOERROR) << error;
  return records;
}

// Appends and never replaces, so two calls with one name leave two items. A fatal failure here
// leaves only this helper; the calling test goes on.
void PutRichText(NOTEHANDLE note, const char* name, const std::string& cd_text) {
  const std::vector<BYTE> r = Cd(cd_text);
  ASSERT_EQ(ItemAppend(note, 0, name, 0, TYPE_COMPOSITE, r.data(), static_cast<DWORD>(r.size())),
            NOERROR);
}

// The records of every item of the name in the readable form, one line per
// record, the items' lines one after another.
std::string RecordsText(NOTEHANDLE note, const char* name, int* items = nullptr) {
  // NSFItemInfo finds the first item of the name and NSFItemInfoNext goes on from the one in
  // `item`, until a status other than NOERROR ends the loop. A name without items gives an empty
  // string and a count of 0.
  std::string all;
  BLOCKID item{}, value{};
  WORD type = 0;
  DWORD length = 0;
  int n = 0;
  STATUS s = NSFItemInfo(note, name, 0, &item, &type, &value, &length);
  while (s == NOERROR) {
    ++n;
    EXPECT_EQ(type, TYPE_COMPOSITE);
    // The value block begins with the item's two-byte type word, which `length` includes. The
    // records therefore start at p + 2 and take length - 2 bytes. They are turned into text before
    // the block is unlocked.
    const auto* p = static_cast<const BYTE*>(MemLock(value));
    std::string text;
    EXPECT_EQ(CdRecordsToText(p + 2, length - 2, &text), NOERROR);
    MemUnlock(value);
    all += text;
    s = NSFItemInfoNext(note, item, name, 0, &item, &type, &value, &length);
  }
  if (items != nullptr) *items = n;
  return all;
}

// The lines of the text that begin with one of the record names.
std::string Only(const std::string& text, const std::vector<std::string>& names) {
  std::string out;
  std::size_t at = 0;
  while (at < text.size()) {
    // A last line without a newline still counts, and it gets one in the result.
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(at, end - at);
    // A name matches a whole line or the part before a blank, so "FIELD" does not pick up
    // "FIELD_PRE_36". The break keeps a line from being added twice when several names fit it.
    for (const std::string& n : names)
      if (line == n || line.rfind(n + " ", 0) == 0) {
        out += line + "\n";
        break;
      }
    at = end + 1;
  }
  return out;
}

// Gives each test a new database with one open note, which the tests fill in memory, and the UTF-8
// character set for text that is not already LMBCS. Teardown closes the note before its database.
class CompositionTest : public testing::PlatformTest {
 protected:
  void SetUp() override {
    ASSERT_EQ(DbCreate("compose.nsf", "Compositions", nullptr), NOERROR);
    ASSERT_EQ(DbOpen("compose.nsf", &db_), NOERROR);
    ASSERT_EQ(NoteCreate(db_, &note_), NOERROR);
    ASSERT_EQ(CsetLoad(CSET_UTF8, &utf8_), NOERROR);
  }
  void TearDown() override {
    CsetUnload(utf8_);
    NoteClose(note_);
    DbClose(db_);
  }
  DBHANDLE db_ = NULLHANDLE;
  NOTEHANDLE note_ = NULLHANDLE;
  CSETINFO* utf8_ = nullptr;
};

// The definition a composition writes for itself, expected once at the head of every value it
// closes. It takes PABID 1, which is why definitions copied in from forms and notes are numbered
// from 2.
constexpr const char* kOwnDefinition =
    "PABDEFINITION PABID=1 LeftMargin=1440 FirstLineLeftMargin=1440 Tabs=1 "
    "Tab=[720,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0]\n";

// The texts of the paragraphs of the item (UTF-8), each paragraph checked
// for its reference to the composition's definition.
std::vector<std::string> Paragraphs(NOTEHANDLE note, const char* name) {
  // The two lists run in step: entry i of each belongs to paragraph i. The walk goes on over all
  // items of the name, so a paragraph may continue in the next item.
  struct Walk {
    std::vector<std::string> lmbcs;
    std::vector<WORD> after_paragraph;  // the record after each paragraph record
  } walk;
  BLOCKID item{}, value{};
  WORD type = 0;
  DWORD length = 0;
  STATUS s = NSFItemInfo(note, name, 0, &item, &type, &value, &length);
  while (s == NOERROR) {
    EXPECT_EQ(RichTextEnumRecords(
                  value, length,
                  [](const BYTE* r, WORD sig, DWORD len, void* ctx) -> STATUS {
                    auto* w = static_cast<Walk*>(ctx);
                    // A paragraph record opens a new text, which leaves after_paragraph one entry
                    // short. The next record that is not a paragraph fills that entry, and later
                    // ones find the sizes equal and are passed over.
                    if (sig == 0x81) {
                      w->lmbcs.emplace_back();
                    } else if (w->after_paragraph.size() < w->lmbcs.size()) {
                      // Bytes 2 and 3 of a paragraph reference hold its PABID, low byte first. Any
                      // other record is noted as 0, which fails the check for 1 below.
                      w->after_paragraph.push_back(sig == 0x83 ? static_cast<WORD>(r[2] | r[3] << 8) : 0);
                    }
                    // A text record has 8 bytes before its characters: signature, length and font
                    // id, the last of 4 bytes. back() relies on a paragraph record having come
                    // first.
                    if (sig == 0xFF85) w->lmbcs.back().append(reinterpret_cast<const char*>(r + 8), len - 8);
                    return NOERROR;
                  },
                  &walk),
              NOERROR);
    s = NSFItemInfoNext(note, item, name, 0, &item, &type, &value, &length);
  }
  std::vector<std::string> texts;
  for (std::size_t i = 0; i < walk.lmbcs.size(); ++i) {
    EXPECT_TRUE(i < walk.after_paragraph.size() && walk.after_paragraph[i] == 1) << "paragraph " << i;
    // The buffer has room for three UTF-8 bytes for each LMBCS byte, and the length returned by
    // the translation then trims it. An empty paragraph still gets a buffer of one byte.
    std::string utf8(3 * walk.lmbcs[i].size() + 1, '\0');
    utf8.resize(CsetTranslateMode(CSET_MODE_LMBCS_TO_NATIVE, walk.lmbcs[i].data(),
                                  static_cast<DWORD>(walk.lmbcs[i].size()), utf8.data(),
                                  static_cast<DWORD>(utf8.size())));
    texts.push_back(utf8);
  }
  return texts;
}

TEST_F(CompositionTest, LineDelimitersMakeParagraphs) {
  using Texts = std::vector<std::string>;
  struct Case {
    const char* text;
    const char* delimiter;
    Texts paragraphs;
  };
  // A text with n delimiters makes n + 1 paragraphs, so "last\r\n" ends in an empty one and "\r\n"
  // alone gives two. With no delimiter, or one that does not match exactly, line ends stay in the
  // text. An empty text makes no paragraph at all.
  const Case cases[] = {
      {"one\r\nzwei \xC3\xBC\r\n\xE4\xB8\x89 \xF0\x9F\x98\x80", "\r\n",
       {"one", "zwei \xC3\xBC", "\xE4\xB8\x89 \xF0\x9F\x98\x80"}},
      {"last\r\n", "\r\n", {"last", ""}},
      {"\r\n", "\r\n", {"", ""}},
      {"\r\n\r\nx", "\r\n", {"", "", "x"}},
      {"a\r\nb", nullptr, {"a\r\nb"}},
      {"a\nb", "\r\n", {"a\nb"}},
      {"a|b", "|", {"a", "b"}},
      {"", "\r\n", {}},
  };
  // The cases share one note: each close replaces the "Body" of the case before, so nothing has to
  // be deleted in between.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    DHANDLE h = NULLHANDLE;
    ASSERT_EQ(RichTextOpen(note_, "Body", &h), NOERROR);
    ASSERT_EQ(RichTextAddText(h, RICHTEXT_DEFAULT_STYLE, RICHTEXT_DEFAULT_FONT, c.text,
                              static_cast<DWORD>(std::strlen(c.text)), c.delimiter, utf8_),
              NOERROR);
    ASSERT_EQ(RichTextClose(h), NOERROR);
    EXPECT_EQ(Paragraphs(note_, "Body"), c.paragraphs);
    // The definition is there exactly once, even for the empty text that makes no paragraph.
    EXPECT_EQ(Only(RecordsText(note_, "Body"), {"PABDEFINITION"}), kOwnDefinition);
  }
}

TEST_F(CompositionTest, ParagraphsTextContinuesAndFontsAndStyles) {
  DHANDLE h = NULLHANDLE;
  ASSERT_EQ(RichTextOpen(note_, "Memo", &h), NOERROR);
  // Size, colour, attributes and face take one byte each from the top: 12, 2, 1 and 4 give the
  // 0x0C020104 expected below. A font of 0 is not stored as such but comes out as 0x0A000001.
  const DWORD bold_red_12 = (12u << 24) | (2u << 16) | (1u << 8) | 4u;
  ASSERT_EQ(RichTextAddText(h, 1, bold_red_12, "first", 5, "\r\n", nullptr), NOERROR);
  // "second" opens a paragraph of its own. The text added next contains no delimiter, so it stays
  // in that paragraph as a further text record.
  ASSERT_EQ(RichTextAddParagraph(h, RICHTEXT_DEFAULT_STYLE, 0, "second", 6, nullptr), NOERROR);
  ASSERT_EQ(RichTextAddText(h, RICHTEXT_DEFAULT_STYLE, 0, " goes on", 8, "\r\n", nullptr), NOERROR);
  // Style 1 is the composition's own definition and was accepted above, while 2 is refused. A null
  // text with a length is refused as well, and neither call leaves a record in the closed item.
  EXPECT_EQ(RichTextAddText(h, 2, 0, "x", 1, nullptr, nullptr), ERR_QV_BAD_ARGUMENT);
  EXPECT_EQ(RichTextAddText(h, RICHTEXT_DEFAULT_STYLE, 0, nullptr, 3, nullptr, nullptr),
            ERR_QV_BAD_ARGUMENT);
  ASSERT_EQ(RichTextClose(h), NOERROR);
  EXPECT_EQ(RecordsText(note_, "Memo"),
            std::string(kOwnDefinition) +
                "PARAGRAPH\nPABREFERENCE PABID=1\nTEXT FontID=0x0C020104 \"first\"\n"
                "PARAGRAPH\nPABREFERENCE PABID=1\nTEXT FontID=0x0A000001 \"second\"\n"
                "TEXT FontID=0x0A000001 \" goes on\"\n");
  // A closed or discarded composition is gone.
  EXPECT_EQ(RichTextAddText(h, RICHTEXT_DEFAULT_STYLE, 0, "x", 1, nullptr, nullptr),
            ERR_QV_INVALID_HANDLE);
  EXPECT_EQ(RichTextClose(h), ERR_QV_INVALID_HANDLE);
  RichTextDiscard(h);
  // `h` still holds the old handle here, so the check after it shows that a failed open sets it to
  // NULLHANDLE.
  EXPECT_EQ(RichTextOpen(note_, "", &h), ERR_QV_BAD_ARGUMENT);
  EXPECT_EQ(h, NULLHANDLE);
  EXPECT_EQ(RichTextOpen(0x7777, "Body", &h), ERR_QV_INVALID_HANDLE);
}

TEST_F(CompositionTest, LongTextIsCutBetweenCharactersIntoRecordsAndItems) {
  // 30,000 three-byte characters: 90,000 bytes of UTF-8 and of LMBCS.
  std::string text;
  for (int i = 0; i < 30000; ++i) text += "\xE4\xB8\x89";
  DHANDLE h = NULLHANDLE;
  ASSERT_EQ(RichTextOpen(note_, "Body", &h), NOERROR);
  ASSERT_EQ(RichTextAddText(h, RICHTEXT_DEFAULT_STYLE, 0, text.data(),
                            static_cast<DWORD>(text.size()), "\r\n", utf8_),
            NOERROR);
  ASSERT_EQ(RichTextClose(h), NOERROR);
  int items = 0;
  const std::string records = RecordsText(note_, "Body", &items);
  // The 90,000 bytes go into three items, and the totals below show one text record in each.
  EXPECT_EQ(items, 3);
  char back[4] = {};
  BLOCKID item{}, value{};
  WORD type = 0;
  DWORD length = 0;
  std::size_t text_bytes = 0, text_records = 0;
  STATUS s = NSFItemInfo(note_, "Body", 0, &item, &type, &value, &length);
  while (s == NOERROR) {
    // The limit applies to the records without the type word.
    EXPECT_LE(length - 2, RICHTEXT_ITEM_LIMIT);
    // The callback is a plain function pointer and cannot capture, so the totals reach it as
    // pointers through the context. They keep adding up from item to item.
    struct Count {
      std::size_t* bytes;
      std::size_t* records;
    } count{&text_bytes, &text_records};
    ASSERT_EQ(RichTextEnumRecords(
                  value, length,
                  [](const BYTE* r, WORD sig, DWORD len, void* ctx) -> STATUS {
                    auto* c = static_cast<Count*>(ctx);
                    // Only text records count. The definition, paragraph and reference records
                    // around them are passed over.
                    if (sig != 0xFF85) return NOERROR;
                    // Every run holds whole characters: group byte 0x10 and two bytes.
                    EXPECT_EQ((len - 8) % 3, 0u);
                    EXPECT_EQ(r[8], 0x10);
                    *c->bytes += len - 8;
                    ++*c->records;
                    return NOERROR;
                  },
                  &count),
              NOERROR);
    s = NSFItemInfoNext(note_, item, "Body", 0, &item, &type, &value, &length);
  }
  // Exactly the bytes put in come back, so none is lost or repeated where the text was cut.
  EXPECT_EQ(text_bytes, 90000u);
  EXPECT_EQ(text_records, 3u);
  (void)back;
}

TEST_F(CompositionTest, FailedCloseLeavesTheOldItemAndTheCompositionOpen) {
  // The old value is in two items, so the failed close must leave a sequence of items intact, not
  // just one.
  PutRichText(note_, "Body", "PARAGRAPH\nTEXT FontID=0x0A000001 \"old\"\n");
  PutRichText(note_, "Body", "TEXT FontID=0x0A000001 \" value\"\n");
  const std::string old = RecordsText(note_, "Body");
  std::string text(50000, 'x');
  // The two values place the injected failure at different points of the close. Either way the old
  // records and their count of two must be unchanged, with nothing of the new value left among
  // them.
  for (int fail_after : {0, 1}) {
    SCOPED_TRACE(fail_after);
    DHANDLE h = NULLHANDLE;
    ASSERT_EQ(RichTextOpen(note_, "Body", &h), NOERROR);
    ASSERT_EQ(RichTextAddText(h, RICHTEXT_DEFAULT_STYLE, 0, text.data(),
                              static_cast<DWORD>(text.size()), nullptr, nullptr),
              NOERROR);
    RichTextFailCloseAfter(fail_after);
    EXPECT_EQ(RichTextClose(h), ERR_QV_IO);
    // -1 turns the injection off. The setting belongs to no handle, so if it stayed on, later
    // closes could fail too.
    RichTextFailCloseAfter(-1);
    int items = 0;
    EXPECT_EQ(RecordsText(note_, "Body", &items), old);
    EXPECT_EQ(items, 2);
    // A failed close keeps the composition open, so it has to be discarded. The second close then
    // finds the handle gone.
    RichTextDiscard(h);
    EXPECT_EQ(RichTextClose(h), ERR_QV_INVALID_HANDLE);
  }
  // Without the injected failure the new value replaces both old items.
  DHANDLE h = NULLHANDLE;
  ASSERT_EQ(RichTextOpen(note_, "Body", &h), NOERROR);
  ASSERT_EQ(RichTextAddText(h, RICHTEXT_DEFAULT_STYLE, 0, "new", 3, nullptr, nullptr), NOERROR);
  ASSERT_EQ(RichTextClose(h), NOERROR);
  EXPECT_EQ(RecordsText(note_, "Body"),
            std::string(kOwnDefinition) + "PARAGRAPH\nPABREFERENCE PABID=1\nTEXT FontID=0x0A000001 \"new\"\n");
}

// ---------------------------------------------------------------------------
// Rendering through forms.

// A form body: static text, a text field, a number field, a text-list field
// and a rich-text field, each field in its group; "Georgia" is face 5 of
// the form's font table.
constexpr const char* kFormBody =
    "PABDEFINITION PABID=1 LeftMargin=720\n"
    "PARAGRAPH\nPABREFERENCE PABID=1\n"
    "TEXT FontID=0x0A000005 \"Name: \"\n"
    "BEGIN Signature=65418\nEXT_FIELD\n"
    "FIELD DataType=1280 FontID=0x0C000005 NameLength=4 \"Name\"\n"
    "END Signature=65418\nTEXT FontID=0x0A000001 \"\"\n"
    "TEXT FontID=0x0A000001 \" Amount: \"\n"
    "BEGIN Signature=65418\n"
    "FIELD DataType=768 FontID=0x0A000002 DVLength=2 NameLength=6 \"\\x01\\x02Amount\"\n"
    "END Signature=65418\n"
    "PARAGRAPH\nPABREFERENCE PABID=1\n"
    "TEXT FontID=0x0A000001 \"To: \"\n"
    "EXT_FIELD\nFIELD DataType=1281 FontID=0x0A000001 NameLength=2 \"To\"\n"
    "PARAGRAPH\nPABREFERENCE PABID=1\n"
    "BEGIN Signature=65418\n"
    "FIELD DataType=1 FontID=0x0A000001 NameLength=5 \"Notes\"\n"
    "END Signature=65418\n"
    "TEXT FontID=0x0A000001 \"Missing: \"\n"
    "BEGIN Signature=65418\n"
    "FIELD DataType=1280 FontID=0x0A000001 NameLength=7 \"Nothing\"\n"
    "END Signature=65418\n";

// Writes a font table in the readable form, with its bytes as \x escapes for the record parser to
// decode. Every face takes 34 bytes: number, a zero family byte and a name of 32.
std::vector<BYTE> FontsValue(const std::vector<std::pair<int, std::string>>& faces) {
  std::string text = "FONTTABLE Fonts=" + std::to_string(faces.size()) + " \"";
  for (const auto& [id, name] : faces) {
    char head[16];
    std::snprintf(head, sizeof head, "\\x%02x\\x00", id);
    text += head + name;
    // Pads the name to its fixed width: "Verdana" has 7 characters and gets 25 zero bytes. A name
    // longer than 32 would not be cut and would shift the faces after it.
    for (std::size_t i = name.size(); i < 32; ++i) text += "\\x00";
  }
  return Cd(text + "\"\n");
}

// The faces of a note's "$Fonts", read from the stored value: the table's
// 6-byte head, then 34 bytes a face (number, family, name).
std::string Faces(NOTEHANDLE note) {
  BLOCKID item{}, value{};
  WORD type = 0;
  DWORD length = 0;
  // "none" tells a note without the item from one whose table is empty, which gives an empty
  // string.
  if (NSFItemInfo(note, "$Fonts", 0, &item, &type, &value, &length) != NOERROR) return "none";
  std::string out;
  const auto* p = static_cast<const BYTE*>(MemLock(value)) + 2;
  const unsigned count = p[4] | (p[5] << 8);
  // The stored count is not relied on alone: a face is read only if it ends within the value, so
  // the first needs 6 + 34 = 40 bytes after the type word.
  for (unsigned i = 0; i < count && 6 + 34 * (i + 1) <= length - 2; ++i) {
    const BYTE* face = p + 6 + 34 * i;
    if (!out.empty()) out += ", ";
    // The name is read up to its first zero byte, which the padding supplies for names shorter
    // than 32.
    out += std::to_string(face[0]) + " " + std::string(reinterpret_cast<const char*>(face + 2));
  }
  MemUnlock(value);
  return out;
}

// Fills the note with one item for each kind of field in kFormBody, except "Nothing", which is
// left out. Two numbers clash on purpose for the renumbering: face 5 is Verdana here and Georgia
// in the forms, and PABID 1 is used by the composition, the form and the "Notes" item.
class RenderTest : public CompositionTest {
 protected:
  void SetUp() override {
    CompositionTest::SetUp();
    // A fatal assertion in the base SetUp returns only from that function. This check stops here
    // before items are put on a note that may not exist.
    ASSERT_FALSE(HasFatalFailure());
    ItemSetText(note_, "Name", "Ada", MAXWORD_LEN);
    ItemSetNumber(note_, "Amount", 12.5);
    const char* to[] = {"Bob", "Eve"};
    DHANDLE list = NULLHANDLE;
    DWORD size = 0;
    ASSERT_EQ(TextListCreate(to, nullptr, 2, 0, &list, &size), NOERROR);
    ASSERT_EQ(ItemAppend(note_, ITEM_SUMMARY, "To", 0, TYPE_TEXT_LIST, MemLock(list), size), NOERROR);
    MemUnlock(list);
    MemFree(list);
    PutRichText(note_, "Notes",
                "PABDEFINITION PABID=1 RightMargin=100\nPARAGRAPH\nPABREFERENCE PABID=1\n"
                "TEXT FontID=0x0A000005 \"rich\"\n");
    const std::vector<BYTE> fonts = FontsValue({{5, "Verdana"}});
    ASSERT_EQ(ItemAppend(note_, 0, "$Fonts", 0, TYPE_COMPOSITE, fonts.data(),
                         static_cast<DWORD>(fonts.size())),
              NOERROR);
  }

  // Saves a form in the test's database and returns its note id; the handle is closed, so callers
  // open the form again or let the renderer find it by title. Its face 5 is Georgia whatever body
  // is given.
  NOTEID AddForm(const std::string& title, const std::string& body) {
    NOTEHANDLE form = NULLHANDLE;
    EXPECT_EQ(NoteCreate(db_, &form), NOERROR);
    WORD cls = NOTE_CLASS_FORM;
    NoteSetInfo(form, _NOTE_CLASS, &cls);
    ItemSetText(form, "$TITLE", title.c_str(), MAXWORD_LEN);
    ItemSetText(form, "$Flags", "", MAXWORD_LEN);
    PutRichText(form, "$Body", body);
    const std::vector<BYTE> fonts = FontsValue({{5, "Georgia"}});
    ItemAppend(form, 0, "$Fonts", 0, TYPE_COMPOSITE, fonts.data(), static_cast<DWORD>(fonts.size()));
    EXPECT_EQ(NSFNoteUpdate(form, 0), NOERROR);
    // The id is read after the update has stored the form and before the handle is closed.
    NOTEID id = 0;
    NoteGetInfo(form, _NOTE_ID, &id);
    NoteClose(form);
    return id;
  }

  // Every call closes into the same item and so replaces the result of the one before, which lets
  // a test render repeatedly. With a null form the renderer chooses: the tests below show the
  // note's own "$Body" first, then the form named in "Form", then the default form, and last the
  // plain "Body".
  std::string Render(NOTEHANDLE form = NULLHANDLE) {
    DHANDLE h = NULLHANDLE;
    EXPECT_EQ(RichTextOpen(note_, "$QVBody", &h), NOERROR);
    EXPECT_EQ(RichTextRenderNote(h, note_, form, 0), NOERROR);
    EXPECT_EQ(RichTextClose(h), NOERROR);
    return RecordsText(note_, "$QVBody");
  }
};

// The form's records with the fields' values in their places: paragraph
// definitions of the form moved to 2, of the rich-text field to 3; the
// form's Georgia (5) becomes face 6 of the note, whose 5 is Verdana.
constexpr const char* kRendered =
    "PABDEFINITION PABID=2 LeftMargin=720\n"
    "PARAGRAPH\nPABREFERENCE PABID=2\n"
    "TEXT FontID=0x0A000006 \"Name: \"\n"
    "TEXT FontID=0x0C000006 \"Ada\"\n"
    "TEXT FontID=0x0A000001\n"
    "TEXT FontID=0x0A000001 \" Amount: \"\n"
    "TEXT FontID=0x0A000002 \"12.5\"\n"
    "PARAGRAPH\nPABREFERENCE PABID=2\n"
    "TEXT FontID=0x0A000001 \"To: \"\n"
    "TEXT FontID=0x0A000001 \"Bob, Eve\"\n"
    "PARAGRAPH\nPABREFERENCE PABID=2\n"
    "PABDEFINITION PABID=3 RightMargin=100\nPARAGRAPH\nPABREFERENCE PABID=3\n"
    "TEXT FontID=0x0A000005 \"rich\"\n"
    "TEXT FontID=0x0A000001 \"Missing: \"\n"
    "TEXT FontID=0x0A000001\n";

TEST_F(RenderTest, FormGivenFormItemAndDefaultFormRenderAlike) {
  const NOTEID memo = AddForm("Memo|memo", kFormBody);
  const NOTEID other = AddForm("Other", "PARAGRAPH\nTEXT FontID=0x0A000001 \"other form\"\n");
  // Makes this form the database's default, used below when "Form" names nothing known or is
  // absent.
  ASSERT_EQ(DbSetSpecialNoteId(db_, SPECIAL_ID_NOTE | NOTE_CLASS_FORM, memo), NOERROR);
  const std::string expected = std::string(kOwnDefinition) + kRendered;

  NOTEHANDLE form = NULLHANDLE;
  ASSERT_EQ(NoteOpen(db_, memo, 0, &form), NOERROR);
  EXPECT_EQ(Render(form), expected);
  NoteClose(form);
  // The form's Georgia could not keep number 5, so it was added to the note's table as 6.
  EXPECT_EQ(Faces(note_), "5 Verdana, 6 Georgia");
  // "memo" is the part after the bar in the title "Memo|memo", so a form is found by that name
  // too. Georgia is already in the note's table by now; the unchanged expectation shows that face
  // 6 is used again and no seventh is added.
  ItemSetText(note_, "Form", "memo", MAXWORD_LEN);
  EXPECT_EQ(Render(), expected);
  ItemSetText(note_, "Form", "No such form", MAXWORD_LEN);
  EXPECT_EQ(Render(), expected);  // the default form
  ItemDelete(note_, "Form", 0);
  EXPECT_EQ(Render(), expected);
  // A form that is found by name goes before the default form.
  ItemSetText(note_, "Form", "Other", MAXWORD_LEN);
  EXPECT_EQ(Only(Render(), {"TEXT"}), "TEXT FontID=0x0A000001 \"other form\"\n");
  (void)other;
}

TEST_F(RenderTest, StoredFormUsesTheNotesOwnFaces) {
  // With "$Body" on the note itself, neither its "Body" nor the saved form named in "Form" may
  // show.
  PutRichText(note_, "$Body", kFormBody);
  PutRichText(note_, "Body", "PARAGRAPH\nTEXT FontID=0x0A000001 \"not shown\"\n");
  AddForm("Memo", "PARAGRAPH\nTEXT FontID=0x0A000001 \"not used\"\n");
  ItemSetText(note_, "Form", "Memo", MAXWORD_LEN);
  // The stored form names its faces in the note's own table: 5 is Verdana.
  std::string expected = std::string(kOwnDefinition) + kRendered;
  // Turns each 0x..000006 of the expected text into 0x..000005. The search starts afresh every
  // time and ends because the replacement contains no "0006".
  for (std::size_t at; (at = expected.find("0006")) != std::string::npos;) expected.replace(at, 4, "0005");
  EXPECT_EQ(Render(), expected);
  // No form table was merged in, so the note's faces stay as they were.
  EXPECT_EQ(Faces(note_), "5 Verdana");
}

TEST_F(RenderTest, WithoutAnyFormTheBodyIsCopied) {
  // There is no form in this database. The body's definition 1 has to give way to the
  // composition's own and becomes 2, while face 5 is the note's already and stays.
  PutRichText(note_, "Body",
              "PABDEFINITION PABID=1\nPARAGRAPH\nPABREFERENCE PABID=1\n"
              "TEXT FontID=0x0A000005 \"the body\"\n");
  EXPECT_EQ(Render(), std::string(kOwnDefinition) +
                          "PABDEFINITION PABID=2\nPARAGRAPH\nPABREFERENCE PABID=2\n"
                          "TEXT FontID=0x0A000005 \"the body\"\n");
  // Text added after the rendering continues its last paragraph; a
  // composition can take several notes.
  DHANDLE h = NULLHANDLE;
  ASSERT_EQ(RichTextOpen(note_, "Capsule", &h), NOERROR);
  ASSERT_EQ(RichTextAddText(h, RICHTEXT_DEFAULT_STYLE, 0, "<1>", 3, "\r\n", nullptr), NOERROR);
  ASSERT_EQ(RichTextRenderNote(h, note_, NULLHANDLE, 0), NOERROR);
  ASSERT_EQ(RichTextRenderNote(h, note_, NULLHANDLE, 0), NOERROR);
  ASSERT_EQ(RichTextAddParagraph(h, RICHTEXT_DEFAULT_STYLE, 0, "</1>", 4, nullptr), NOERROR);
  ASSERT_EQ(RichTextClose(h), NOERROR);
  // Each rendering brings its own copy of the definition: the first moves 1 to 2, the second moves
  // it to 3. The paragraph added last goes back to the composition's definition 1.
  EXPECT_EQ(Only(RecordsText(note_, "Capsule"), {"PABDEFINITION", "PABREFERENCE", "TEXT"}),
            std::string(kOwnDefinition) +
                "PABREFERENCE PABID=1\nTEXT FontID=0x0A000001 \"<1>\"\n"
                "PABDEFINITION PABID=2\nPABREFERENCE PABID=2\nTEXT FontID=0x0A000005 \"the body\"\n"
                "PABDEFINITION PABID=3\nPABREFERENCE PABID=3\nTEXT FontID=0x0A000005 \"the body\"\n"
                "PABREFERENCE PABID=1\nTEXT FontID=0x0A000001 \"</1>\"\n");
}

// The search resumes behind the text just put in, so a replacement that contains `from` is not
// replaced again. `from` must not be empty.
void ReplaceAll(std::string* text, const std::string& from, const std::string& to) {
  for (std::size_t at = 0; (at = text->find(from, at)) != std::string::npos; at += to.size())
    text->replace(at, from.size(), to);
}

// An old release's form: the fields of the body in old field records, in
// BEGIN and END of the current field record, of the old one, or in none.
std::string OldForm(const std::string& body, const std::string& bracket) {
  std::string old = body;
  // The leading newline ties the match to the start of a line, and the blank after FIELD keeps
  // longer record names out.
  ReplaceAll(&old, "\nFIELD ", "\nFIELD_PRE_36 ");
  for (const char* kind : {"BEGIN", "END"})
    ReplaceAll(&old, std::string(kind) + " Signature=65418\n",
               bracket.empty() ? "" : std::string(kind) + " Signature=" + bracket + "\n");
  // An empty bracket has by now removed the BEGIN and END lines whole, newline included; any other
  // value took the place of 65418 in both.
  return old;
}

TEST_F(RenderTest, OldFieldRecordsArePlacedAsCurrentOnes) {
  const std::string expected = std::string(kOwnDefinition) + kRendered;
  for (const char* bracket : {"65418", "65412"}) {
    SCOPED_TRACE(bracket);
    const std::string old = OldForm(kFormBody, bracket);
    // Makes sure that the form really has no current field record left, since otherwise the
    // comparison would prove nothing about old ones.
    ASSERT_EQ(old.find("\nFIELD "), std::string::npos);
    NOTEHANDLE form = NULLHANDLE;
    ASSERT_EQ(NoteOpen(db_, AddForm(std::string("Old ") + bracket, old), 0, &form), NOERROR);
    EXPECT_EQ(Render(form), expected);
    NoteClose(form);
  }
  // Without brackets the records before a field (its extension) go with it.
  NOTEHANDLE form = NULLHANDLE;
  ASSERT_EQ(NoteOpen(db_, AddForm("Old bare", OldForm(kFormBody, "")), 0, &form), NOERROR);
  const std::string rendered = Render(form);
  NoteClose(form);
  // Only the text is compared for this form. The second check shows that no field record,
  // extension or bracket was copied along.
  EXPECT_EQ(Only(rendered, {"TEXT"}), Only(expected, {"TEXT"}));
  EXPECT_EQ(Only(rendered, {"EXT_FIELD", "FIELD", "FIELD_PRE_36", "BEGIN", "END"}), "");
}

// Each kind of value an old field shows: the note's item of the field's
// name as text, a rich-text item as its records.
TEST_F(RenderTest, OldFieldsOfEveryDataTypeShowTheirItems) {
  TIMEDATE when{};
  TimeGetCurrent(&when);
  ASSERT_EQ(ItemSetTime(note_, "When", &when), NOERROR);
  char when_text[128] = {};
  WORD when_length = 0;
  // The expected text comes from the same conversion with default formats, so the test depends on
  // neither the current time nor how times are written.
  ASSERT_EQ(TimeToText(nullptr, nullptr, &when, when_text, sizeof when_text, &when_length), NOERROR);
  struct Case {
    int data_type;
    const char* name;
    std::string shown;  // the TEXT records in the field's place
  };
  // Plain values take the font of the field record. The rich-text item keeps its own, face 5, and
  // a field without an item leaves one empty text record.
  const Case cases[] = {
      {1280, "Name", "TEXT FontID=0x0A000001 \"Ada\"\n"},
      {768, "Amount", "TEXT FontID=0x0A000001 \"12.5\"\n"},
      {1024, "When", "TEXT FontID=0x0A000001 \"" + std::string(when_text, when_length) + "\"\n"},
      {1281, "To", "TEXT FontID=0x0A000001 \"Bob, Eve\"\n"},
      {1, "Notes", "TEXT FontID=0x0A000005 \"rich\"\n"},
      {1280, "Nothing", "TEXT FontID=0x0A000001\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The brackets around the field show that its value lands between its neighbours. NameLength
    // is computed because the record's name must be exactly that long.
    const std::string body = std::string("PARAGRAPH\nTEXT FontID=0x0A000001 \"[\"\nFIELD_PRE_36 DataType=") +
                             std::to_string(c.data_type) + " FontID=0x0A000001 NameLength=" +
                             std::to_string(std::strlen(c.name)) + " \"" + c.name +
                             "\"\nTEXT FontID=0x0A000001 \"]\"\n";
    NOTEHANDLE form = NULLHANDLE;
    ASSERT_EQ(NoteOpen(db_, AddForm(std::string("Old ") + c.name, body), 0, &form), NOERROR);
    EXPECT_EQ(Only(Render(form), {"TEXT"}),
              "TEXT FontID=0x0A000001 \"[\"\n" + c.shown + "TEXT FontID=0x0A000001 \"]\"\n");
    NoteClose(form);
  }
}

// A field record whose lengths do not fit it places nothing, old and
// current alike; the rest of the form is copied and the render succeeds.
TEST_F(RenderTest, FieldRecordsWithHostileLengthsPlaceNothing) {
  struct Case {
    const char* what;
    std::string fields;  // after the record name
    DWORD cut;           // the stored record cut to this length (0: whole)
  };
  // The formula lengths test the sum: in 16 bits, 3 x 65535 + 4 would wrap round to 1 and seem to
  // fit. The lengths have to be added in a wider type.
  const Case cases[] = {
      {"shorter than its fixed part", "DataType=1280 FontID=0x0A000001 NameLength=4 \"Name\"", 20},
      {"the name past its end", "DataType=1280 FontID=0x0A000001 NameLength=200 \"Name\"", 0},
      {"formulas past its end", "DataType=1280 FontID=0x0A000001 DVLength=65535 ITLength=65535 "
                                "IVLength=65535 NameLength=4 \"Name\"", 0},
      {"no name", "DataType=1280 FontID=0x0A000001 NameLength=0 \"Name\"", 0},
  };
  const std::vector<BYTE> before = Cd("PARAGRAPH\nTEXT FontID=0x0A000001 \"before\"\n");
  const std::vector<BYTE> after = Cd("TEXT FontID=0x0A000001 \"after\"\n");
  for (const char* record : {"FIELD_PRE_36 ", "FIELD "}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(record) + c.what);
      std::vector<BYTE> field = Cd(record + c.fields + "\n");
      // The stored length in bytes 2 and 3 is set to the cut size, 20. The record then still leads
      // to the one after it, and only its contents are too short; otherwise the walk itself would
      // fail on a damaged body.
      if (c.cut != 0) {
        field.resize(c.cut);
        field[2] = static_cast<BYTE>(c.cut);
        field[3] = 0;
      }
      std::vector<BYTE> body = before;
      body.insert(body.end(), field.begin(), field.end());
      body.insert(body.end(), after.begin(), after.end());
      NOTEHANDLE form = NULLHANDLE;
      // This form is never saved: the renderer works from the open handle, and the note has to
      // stay open until Render returns.
      ASSERT_EQ(NoteCreate(db_, &form), NOERROR);
      ASSERT_EQ(ItemAppend(form, 0, "$Body", 0, TYPE_COMPOSITE, body.data(), static_cast<DWORD>(body.size())),
                NOERROR);
      const std::string rendered = Render(form);
      // Both neighbours survive with nothing between them, not even the empty text record that a
      // field without an item leaves.
      EXPECT_EQ(Only(rendered, {"TEXT"}),
                "TEXT FontID=0x0A000001 \"before\"\nTEXT FontID=0x0A000001 \"after\"\n");
      EXPECT_EQ(Only(rendered, {"FIELD", "FIELD_PRE_36"}), "");
      NoteClose(form);
    }
  }
}

// A byte record stored with a long header holds its length where its
// structure has its id fields: the copy renumbers no face or definition
// there, so the record keeps its length and the rendered body walks whole.
TEST_F(RenderTest, RecordsStoredWithALongerHeaderKeepTheirLength) {
  std::vector<BYTE> body = Cd("PARAGRAPH\nTEXT FontID=0x0A000001 \"before\"\n");
  // With a zero second byte the length takes four bytes, 2 to 5: 10 for the reference and 12 for
  // the text. The PABID 5 thus sits at bytes 6 and 7, where a short-headed reference has it at 2
  // and 3. Adding an offset there would change the 10 and throw the walk off.
  const std::vector<BYTE> long_headed = {
      0x83, 0x00, 0x0A, 0x00, 0x00, 0x00, 0x05, 0x00, 0x00, 0x00,              // paragraph reference
      0x85, 0x00, 0x0C, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x0A, 'h', 'i'};  // text
  body.insert(body.end(), long_headed.begin(), long_headed.end());
  NOTEHANDLE form = NULLHANDLE;
  ASSERT_EQ(NoteCreate(db_, &form), NOERROR);
  ASSERT_EQ(ItemAppend(form, 0, "$Body", 0, TYPE_COMPOSITE, body.data(), static_cast<DWORD>(body.size())),
            NOERROR);
  DHANDLE h = NULLHANDLE;
  ASSERT_EQ(RichTextOpen(note_, "$QVBody", &h), NOERROR);
  // Definitions already in the composition move the form's ids up.
  ASSERT_EQ(RichTextAddText(h, RICHTEXT_DEFAULT_STYLE, 0, "kept", 4, nullptr, nullptr), NOERROR);
  ASSERT_EQ(RichTextRenderNote(h, note_, form, 0), NOERROR);
  ASSERT_EQ(RichTextClose(h), NOERROR);
  NoteClose(form);
  std::string all;
  BLOCKID item{}, value{};
  WORD type = 0;
  DWORD length = 0;
  STATUS s = NSFItemInfo(note_, "$QVBody", 0, &item, &type, &value, &length);
  ASSERT_EQ(s, NOERROR);
  // Walking each item proves that its lengths still lead from record to record up to the end. The
  // raw bytes are collected for the search below.
  while (s == NOERROR) {
    EXPECT_EQ(RichTextEnumRecords(
                  value, length, [](const BYTE*, WORD, DWORD, void*) -> STATUS { return NOERROR; },
                  nullptr),
              NOERROR);
    all.append(static_cast<const char*>(MemLock(value)), length);
    MemUnlock(value);
    s = NSFItemInfoNext(note_, item, "$QVBody", 0, &item, &type, &value, &length);
  }
  // The two records must appear byte for byte, so the reference still says 5 although the
  // composition already has definitions.
  EXPECT_NE(all.find(std::string(long_headed.begin(), long_headed.end())), std::string::npos);
}

TEST_F(RenderTest, DamagedBodyFailsAndLeavesTheComposition) {
  std::vector<BYTE> broken = Cd("PARAGRAPH\nTEXT FontID=0x0A000001 \"x\"\n");
  // Intact records come before the damage, so a renderer that copied as it read would already have
  // added "x" when it met the bad header.
  broken.push_back(0x85);  // a record header cut short
  broken.push_back(0xFF);
  ASSERT_EQ(ItemAppend(note_, 0, "Body", 0, TYPE_COMPOSITE, broken.data(),
                       static_cast<DWORD>(broken.size())),
            NOERROR);
  DHANDLE h = NULLHANDLE;
  ASSERT_EQ(RichTextOpen(note_, "$QVBody", &h), NOERROR);
  ASSERT_EQ(RichTextAddText(h, RICHTEXT_DEFAULT_STYLE, 0, "kept", 4, nullptr, nullptr), NOERROR);
  EXPECT_EQ(RichTextRenderNote(h, note_, NULLHANDLE, 0), ERR_QV_CORRUPT);
  // 0x7777 is no live handle. It is refused in the note's place and in the form's alike, and
  // neither call closes the composition.
  EXPECT_EQ(RichTextRenderNote(h, 0x7777, NULLHANDLE, 0), ERR_QV_INVALID_HANDLE);
  EXPECT_EQ(RichTextRenderNote(h, note_, 0x7777, 0), ERR_QV_INVALID_HANDLE);
  ASSERT_EQ(RichTextClose(h), NOERROR);
  // Only the text added beforehand is there: the failed renderings left no paragraph or
  // definition, and the close still worked.
  EXPECT_EQ(RecordsText(note_, "$QVBody"),
            std::string(kOwnDefinition) + "PARAGRAPH\nPABREFERENCE PABID=1\nTEXT FontID=0x0A000001 \"kept\"\n");
}

}  // namespace
}  // namespace qv
