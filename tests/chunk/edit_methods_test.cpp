// The simple editing methods on items of notes made here: what they put at
// or take from each target, their argument refusals, the operations whose
// work is not built yet, hide formulas, and removal with attachments.
#include <sys/mman.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "chunk/edit_frame.h"
#include "chunk/insertions.h"
#include "chunk/stages.h"
#include "core/tracked.h"
#include "records/actioncontext.h"
#include "chunk_test_support.h"
#include "core/globals.h"
#include "platform/cset.h"
#include "platform/formula.h"
#include "platform/handles.h"
#include "records/pabdef.h"

namespace qv::chunk_test {
namespace {

std::string Text(const char* t) { return std::string("TEXT FontID=0x0A000001 \"") + t + "\"\n"; }
const std::string kPar = "PARAGRAPH\n";
const std::string kDef = "PABDEFINITION PABID=1 LeftMargin=1440 FirstLineLeftMargin=1440\n";
const std::string kRef = "PABREFERENCE PABID=1\n";

std::string Str(const testing::HostRecord& r) { return std::string(r.bytes.begin(), r.bytes.end()); }

// The records of the note's Body after a method ran, as signatures and the
// text of text records.
struct Shape {
  std::vector<WORD> signatures;
  std::vector<std::string> texts;
};
Shape ShapeOf(const std::string& stored) {
  Shape s;
  for (const testing::HostRecord& r : testing::StoredRecords(stored)) {
    s.signatures.push_back(r.signature);
    if (r.signature == SIG_CD_TEXT) s.texts.push_back(Str(r).substr(8));
  }
  return s;
}

// The text records' font ids.
std::vector<DWORD> FontIds(const std::string& stored) {
  std::vector<DWORD> ids;
  for (const testing::HostRecord& r : testing::StoredRecords(stored))
    if (r.signature == SIG_CD_TEXT) ids.push_back(LoadDword(r.bytes.data() + 4));
  return ids;
}

// A record walker that takes every record.
STATUS AnyRecord(const BYTE*, WORD, DWORD, void*) { return NOERROR; }

// An edit of the whole body, run on a chunk "Everything".
struct BodyEdit {
  const char* name;
  std::function<STATUS(VexilRTChunk*)> run;
};
// The edits that rebuild the item.
std::vector<BodyEdit> RebuildingEdits() {
  return {
      {"Remove", [](VexilRTChunk* c) { return STATUS(c->Remove()); }},
      {"AppendText", [](VexilRTChunk* c) { return STATUS(c->AppendText("x", 1, nullptr)); }},
      {"InsertText", [](VexilRTChunk* c) { return STATUS(c->InsertText("x", 1, nullptr)); }},
      {"AppendNewLines", [](VexilRTChunk* c) { return STATUS(c->AppendNewLines(2, 1)); }},
      {"MakeSection", [](VexilRTChunk* c) { return STATUS(c->MakeSection("s", nullptr, "")); }},
      {"RemoveSections", [](VexilRTChunk* c) { return STATUS(c->RemoveSections()); }},
      {"RemoveLinks", [](VexilRTChunk* c) { return STATUS(c->RemoveLinks(0)); }},
      {"RemoveHotspots", [](VexilRTChunk* c) { return STATUS(c->RemoveHotspots()); }},
      {"Fixup", [](VexilRTChunk* c) { return STATUS(c->Fixup(0, nullptr) != 0 ? 0 : c->status); }},
  };
}

class EditMethodsTest : public ChunkTest {
 protected:
  // The stored Body after the edit ran on a new note whose Body items hold
  // the values and the item was saved (a test failure when the save fails
  // and must_save is set).
  std::string StoredAfter(const std::vector<std::string>& values, const BodyEdit& edit,
                          bool must_save) {
    delete ItemOver("");
    ItemDelete(note_, "Body", 0);
    for (const std::string& v : values) AppendBody(v);
    VexilRTItem item(session_.get());
    EXPECT_EQ(item.ConnectBackend(note_, "Body", 0), NOERROR);
    VexilRTChunk* chunk = item.DefineChunk("Everything");
    EXPECT_NE(chunk, nullptr);
    if (chunk == nullptr) return {};
    edit.run(chunk);
    const STATUS saved = item.Save();
    if (must_save) EXPECT_EQ(saved, NOERROR);
    return StoredBody();
  }
};

TEST_F(EditMethodsTest, NewLinesBeforeAndBehindTheTarget) {
  struct Case {
    WORD count;
    int paragraph;
    int placement;
    std::vector<WORD> signatures;  // of the whole body
    size_t breaks;                 // line-break bytes of the inserted run
  };
  const WORD T = SIG_CD_TEXT, P = SIG_CD_PARAGRAPH, R = SIG_CD_PABREFERENCE;
  // The body is text "a", a paragraph, text "b"; the target is "b".
  const Case cases[] = {
      {0, 0, 1, {T, P, T, T}, 0},        {2, 0, 1, {T, P, T, T}, 2},
      {50, 0, 1, {T, P, T, T}, 32},      {2, 1, 1, {T, P, T, T, P, R}, 2},
      {0, 1, 1, {T, P, T, T, P, R}, 0},  {2, 0, 0, {T, P, T, T}, 2},
      {50, 1, 0, {T, P, T, P, R, T}, 32}, {0, 1, 0, {T, P, T, P, R, T}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.count) + " paragraph " + std::to_string(c.paragraph) +
                 " placement " + std::to_string(c.placement));
    VexilRTItem* item = ItemOver(Encode(Text("a") + kPar + Text("b")));
    VexilRTChunk* chunk = Chunk(item, "Text 2");
    EXPECT_EQ(chunk->AppendNewLinesInternal(c.count, c.paragraph, c.placement), NOERROR);
    EXPECT_EQ(chunk->appendFlag, 1);
    const Shape s = ShapeOf(StoredBody());
    EXPECT_EQ(s.signatures, c.signatures);
    ASSERT_EQ(s.texts.size(), 3u);
    const std::string run = c.placement ? s.texts[2] : s.texts[1];
    EXPECT_EQ(run, std::string(c.breaks, '\0'));
    EXPECT_EQ(c.placement ? s.texts[1] : s.texts[2], "b");
  }
}

TEST_F(EditMethodsTest, TextRunsInTheirFonts) {
  struct Case {
    const char* name;
    std::string text;
    const char* font;
    int pen;
    DWORD font_id;
  };
  const Case cases[] = {
      {"empty text", "", nullptr, 0, 0x0A000001},
      {"no font: the default", "xy", nullptr, 0, 0x0A000001},
      {"permanent pen without font: blue, bold", "xy", nullptr, 1, 0x0A040101},
      {"a font wins over the pen", "xy", "Italic 12pt", 1, 0x0C000201},
      {"line breaks are kept", std::string("a\0b", 3), "8pt", 0, 0x08000001},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VexilRTItem* item = ItemOver(Encode(Text("a")));
    item->permanentPen = static_cast<short>(c.pen);
    VexilRTChunk* chunk = Chunk(item, "Everything");
    EXPECT_EQ(chunk->AppendText(c.text.data(), static_cast<WORD>(c.text.size()), c.font), NOERROR);
    const Shape s = ShapeOf(StoredBody());
    ASSERT_EQ(s.texts.size(), 2u);
    EXPECT_EQ(s.texts[1], c.text);
    EXPECT_EQ(FontIds(StoredBody())[1], c.font_id);
  }
}

TEST_F(EditMethodsTest, ColourAfterTheSizeBracketsTheTextWithItsColour) {
  VexilRTItem* item = ItemOver(Encode(Text("a")));
  VexilRTChunk* chunk = Chunk(item, "Everything");
  EXPECT_EQ(chunk->AppendText("Hello", 5, "Plain Courier 12pt DarkRed"), NOERROR);
  const std::vector<testing::HostRecord> records = testing::StoredRecords(StoredBody());
  std::vector<WORD> sigs;
  for (const testing::HostRecord& r : records) sigs.push_back(r.signature);
  EXPECT_EQ(sigs,
            (std::vector<WORD>{SIG_CD_TEXT, SIG_CD_BEGIN, SIG_CD_TEXT, SIG_CD_COLOR, SIG_CD_END}));
  // 12 points, dark red (palette 8), plain, the monospace face; the colour
  // record holds its RGB value.
  EXPECT_EQ(LoadDword(records[2].bytes.data() + 4), 0x0C080004u);
  EXPECT_EQ(static_cast<BYTE>(records[3].bytes[4]), 128);
}

TEST_F(EditMethodsTest, LongestTextGoesOutInRecordsEndingOnWholeCharacters) {
  // 65,535 bytes whose double-byte character (an LMBCS group byte and its
  // two bytes) straddles the most one record takes.
  const DWORD limit = kTextRecordTextLimit;
  std::string text(65535, 'x');
  const std::string wide = "\x10\x82\xA0";  // one character of three bytes
  text.replace(limit - 1, wide.size(), wide);
  DWORD n = 0;
  ASSERT_EQ(CsetBytesForChars(CsetGetNative(), wide.data(), 1, &n, 3), NOERROR);
  ASSERT_EQ(n, 3u);
  VexilRTItem* item = ItemOver(Encode(Text("a")));
  VexilRTChunk* chunk = Chunk(item, "Everything");
  EXPECT_EQ(chunk->AppendText(text.data(), static_cast<WORD>(text.size()), nullptr), NOERROR);
  const Shape s = ShapeOf(StoredBody());
  ASSERT_EQ(s.texts.size(), 3u);
  EXPECT_EQ(s.texts[1].size(), limit - 1);  // cut before the character
  EXPECT_EQ(s.texts[1] + s.texts[2], text);
  EXPECT_EQ(s.texts[2].substr(0, 3), wide);
}

TEST_F(EditMethodsTest, ParagraphsWithAndWithoutAHideFormula) {
  // A formula that does not compile: 257, nothing inserted.
  VexilRTItem* item = ItemOver(Encode(kDef + kRef + Text("a")));
  item->autoSave = 1;
  VexilRTChunk* chunk = Chunk(item, "Everything");
  const std::string before = StoredBody();
  EXPECT_EQ(chunk->AppendParagraph("Justify=center", nullptr, "@If(", 4), 0);
  EXPECT_EQ(chunk->status, kStatusGenericFailure);
  EXPECT_EQ(StoredBody(), before);
  EXPECT_EQ(NoteUpdates(), 0);

  // One that compiles: a definition hidden by it, the formula record, the
  // reference and an empty text.
  const char* formula = "Form = \"Memo\"";
  DHANDLE compiled = NULLHANDLE;
  WORD compiled_length = 0;
  ASSERT_EQ(FormulaCompile(nullptr, 0, formula, 13, &compiled, &compiled_length, nullptr,
                           nullptr, nullptr, nullptr, nullptr),
            NOERROR);
  const std::string bytes(static_cast<const char*>(MemLock(compiled)), compiled_length);
  MemUnlock(compiled);
  MemFree(compiled);
  const size_t handles = HandleCount(kHandleFormula);
  EXPECT_EQ(chunk->AppendParagraph("Justify=center", "Bold", formula, 13), 1);
  EXPECT_EQ(HandleCount(kHandleFormula), handles);  // the compiled formula's handle freed
  EXPECT_EQ(session_->messageWord, 0);
  const std::vector<testing::HostRecord> records = testing::StoredRecords(StoredBody());
  std::vector<WORD> sigs;
  for (const testing::HostRecord& r : records) sigs.push_back(r.signature);
  EXPECT_EQ(sigs, (std::vector<WORD>{SIG_CD_PABDEFINITION, SIG_CD_PABREFERENCE, SIG_CD_TEXT,
                                     SIG_CD_PARAGRAPH, SIG_CD_PABDEFINITION, SIG_CD_PABHIDE,
                                     SIG_CD_PABREFERENCE, SIG_CD_TEXT}));
  const std::string def = Str(records[4]);
  const std::string hide = Str(records[5]);
  const WORD id = LoadWord(def.data() + 4);
  EXPECT_EQ(id, 2);
  EXPECT_EQ(LoadWord(def.data() + 6), 3);  // centred
  EXPECT_NE(LoadWord(def.data() + kPabFlagsAt) & 0x0800, 0);
  EXPECT_EQ(hide.size(), 14 + compiled_length + (compiled_length & 1u));
  EXPECT_EQ(LoadWord(hide.data() + 2), hide.size());
  EXPECT_EQ(LoadWord(hide.data() + 4), id);
  EXPECT_EQ(hide.substr(6, 8), std::string(8, '\0'));
  EXPECT_EQ(hide.substr(14, compiled_length), bytes);
  EXPECT_EQ(LoadWord(records[6].bytes.data() + 2), id);
  EXPECT_EQ(LoadDword(records[7].bytes.data() + 4) & 0xFF00, 0x0100u);  // bold
  EXPECT_EQ(NoteUpdates(), 1);

  // Without a formula the new definition is not hidden.
  EXPECT_EQ(chunk->InsertParagraph("", nullptr, nullptr, 0), 1);
  const std::vector<testing::HostRecord> again = testing::StoredRecords(StoredBody());
  ASSERT_EQ(again[0].signature, SIG_CD_PABDEFINITION);
  EXPECT_EQ(LoadWord(again[0].bytes.data() + kPabFlagsAt) & 0x0800, 0);
}

// A Body stored damaged (a zero header first, then stray bytes: a fuzzed
// input) does not load: what lies behind the header cannot be read, so no
// edit rebuilds the item from nothing, and the save after any edit leaves
// the stored bytes as they are.
TEST_F(EditMethodsTest, ABodyThatDoesNotWalkIsSavedAsItWas) {
  const std::string damaged("\0\0\x80\0\0\x01\0\x01\0\xff\xff\xff\0\x10\0\0\0", 17);
  std::vector<BodyEdit> edits = RebuildingEdits();
  edits.push_back({"RemoveFields", [](VexilRTChunk* c) { return STATUS(c->RemoveFields("hello", 5)); }});
  for (const BodyEdit& e : edits) {
    SCOPED_TRACE(e.name);
    EXPECT_EQ(StoredAfter({damaged}, e, true), damaged);
  }
}

// A later value holding records behind a zero header does not load whole:
// an edit leaves every value as it was instead of saving the body without
// those records.
TEST_F(EditMethodsTest, ABodyWithRecordsBehindAZeroHeaderIsSavedAsItWas) {
  const std::string first = Encode(Text("one") + kPar + Text("two"));
  const std::string second = std::string(6, '\0') + Encode(Text("behind"));
  std::vector<BodyEdit> edits = RebuildingEdits();
  edits.push_back({"ChangeTable", [](VexilRTChunk* c) { return STATUS(c->ChangeTable("Width=5", 7)); }});
  for (const BodyEdit& e : edits) {
    SCOPED_TRACE(e.name);
    EXPECT_EQ(StoredAfter({first, second}, e, false), first + second);
  }
}

// A record of a kind the rebuild rewrites (paragraph reference, table begin,
// table cell) that carries bytes behind its fields (a body stored damaged,
// read record by record all the same): every edit that rebuilds the item
// saves a body that still reads record by record, the damaged record byte
// for byte under the length it was stored with, so that its stray bytes are
// not read as records of their own.
TEST_F(EditMethodsTest, ARecordWithBytesBehindItsFieldsIsSavedByteForByte) {
  struct Case {
    const char* name;
    std::string body;     // CD text of the whole body
    std::string damaged;  // CD text of its damaged record
  };
  const std::string stray_reference = "PABREFERENCE PABID=1 \"</div>\\x00\\x01\"\n";
  const std::string stray_begin = "TABLEBEGIN LeftMargin=1440 \"stray\"\n";
  const std::string stray_cell = "TABLECELL LeftMargin=0 RightMargin=2880 \"ab\"\n";
  const std::string begin = "TABLEBEGIN LeftMargin=1440\n";
  const std::string cell = "TABLECELL LeftMargin=0 RightMargin=2880\n";
  const std::string table_rest = kDef + kRef + Text("c") + "TABLEEND\n" + kPar + kRef + Text("b");
  const Case cases[] = {
      {"paragraph reference", kDef + kPar + kRef + Text("a") + kPar + stray_reference + Text("b"),
       stray_reference},
      {"table begin", kDef + kRef + Text("a") + stray_begin + cell + table_rest, stray_begin},
      {"table cell", kDef + kRef + Text("a") + begin + stray_cell + table_rest, stray_cell},
  };
  const auto walks = [](const std::string& stored) {
    return RichTextEnumBuffer(reinterpret_cast<const BYTE*>(stored.data()),
                              static_cast<DWORD>(stored.size()), AnyRecord, nullptr) == NOERROR;
  };
  for (const Case& c : cases) {
    const std::string body = Encode(c.body);
    const std::string damaged = Str(testing::StoredRecords(Encode(c.damaged)).at(0));
    ASSERT_TRUE(walks(body)) << c.name;
    for (const BodyEdit& e : RebuildingEdits()) {
      SCOPED_TRACE(std::string(c.name) + ", " + e.name);
      const std::string saved = StoredAfter({body}, e, true);
      EXPECT_TRUE(walks(saved));
      // Remove over the whole body takes the record with it.
      if (std::string_view(e.name) == "Remove") continue;
      bool kept = false;
      for (const testing::HostRecord& r : testing::StoredRecords(saved)) kept |= Str(r) == damaged;
      EXPECT_TRUE(kept);
    }
  }
}

// Records a rebuild re-emits rather than copies: a paragraph definition
// longer than the full layout that an edit removes while a later reference
// still names it (it goes out again before that reference), and a
// reference right after a reference that carries bytes behind its id (it
// replaces the one before). The saved body reads record by record and holds
// the record byte for byte.
TEST_F(EditMethodsTest, ARecordTheRebuildReEmitsIsSavedWhole) {
  struct Case {
    const char* name;
    const char* chunk;
    std::string body;     // CD text of the whole body
    std::string damaged;  // CD text of the record that must come back whole
  };
  const std::string long_def =
      "PABDEFINITION PABID=1 LeftMargin=1440 "
      "\"0123456789abcdefghijklmnopqrstuvwxyz0123456789abcdefghijklmnopqrstuvwxyz\"\n";
  const std::string stray_reference = "PABREFERENCE PABID=1 \"ab\"\n";
  const Case cases[] = {
      {"long definition removed", "Paragraph 1",
       long_def + kRef + Text("a") + kPar + kRef + Text("b"), long_def},
      {"reference after a reference", "Everything",
       kDef + kRef + Text("a") + kPar + kRef + stray_reference + Text("b"), stray_reference},
      {"reference after a longer reference", "Everything",
       kDef + kRef + Text("a") + kPar + "PABREFERENCE PABID=1 \"wxyz\"\n" + stray_reference +
           Text("b"),
       stray_reference},
  };
  const auto walks = [](const std::string& stored) {
    return RichTextEnumBuffer(reinterpret_cast<const BYTE*>(stored.data()),
                              static_cast<DWORD>(stored.size()), AnyRecord, nullptr) == NOERROR;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string damaged = Str(testing::StoredRecords(Encode(c.damaged)).at(0));
    if (c.damaged == long_def) ASSERT_GT(damaged.size(), sizeof(CDPABDEFEXT));
    VexilRTItem* item = ItemOver(Encode(c.body));
    VexilRTChunk* chunk = Chunk(item, c.chunk);
    ASSERT_NE(chunk, nullptr);
    if (std::string_view(c.chunk) == "Everything")
      EXPECT_EQ(chunk->AppendText("x", 1, nullptr), NOERROR);
    else
      EXPECT_EQ(chunk->Remove(), NOERROR);
    ASSERT_EQ(item->Save(), NOERROR);
    const std::string saved = StoredBody();
    EXPECT_TRUE(walks(saved));
    bool kept = false;
    for (const testing::HostRecord& r : testing::StoredRecords(saved)) kept |= Str(r) == damaged;
    EXPECT_TRUE(kept);
  }
}

TEST_F(EditMethodsTest, ArgumentRefusals) {
  VexilRTItem* item = ItemOver(Encode(Text("a")));
  VexilRTChunk* chunk = Chunk(item, "Everything");
  chunk->status = 77;  // untouched by the refusals
  EXPECT_EQ(chunk->HighlightText(nullptr, 0), kCodeInvalidArgument);
  EXPECT_EQ(chunk->ChangeTable(nullptr, 5), NOERROR);
  EXPECT_EQ(chunk->ChangeTable("X=1", 0), NOERROR);
  EXPECT_EQ(chunk->ChangeParagraph(nullptr, "Justify=center", 0), NOERROR);
  EXPECT_EQ(chunk->ChangeFont(nullptr, "Bold", 0), NOERROR);
  EXPECT_EQ(chunk->status, 77);
  // A sub-definition that does not parse runs nothing: 1028.
  const std::string before = StoredBody();
  chunk->AlterRichText(2361, 0, 1, 0, 0, "x", nullptr, "Tabel 2", nullptr);
  EXPECT_EQ(chunk->status, kStatusBadArgument);
  EXPECT_EQ(StoredBody(), before);
  // One that parses selects inside the chunk.
  VexilRTItem* second = ItemOver(Encode(Text("a") + kPar + Text("b")));
  VexilRTChunk* all = Chunk(second, "Everything");
  all->AlterRichText(2361, 0, 1, 0, 0, "x", nullptr, "Text 2", nullptr);
  EXPECT_EQ(all->status, NOERROR);
  EXPECT_EQ(ShapeOf(StoredBody()).texts, (std::vector<std::string>{"a", "b", "x"}));
}

TEST_F(EditMethodsTest, ChangeTableNeverWritesOrOverreadsTheCallersText) {
  // The options at the end of a read-only page: a length beyond the text
  // stops at its terminator, a shorter one takes the leading bytes; the
  // page is never written (a write would fault).
  const long page = sysconf(_SC_PAGESIZE);
  char* area = static_cast<char*>(mmap(nullptr, static_cast<size_t>(page), PROT_READ | PROT_WRITE,
                                       MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
  ASSERT_NE(area, MAP_FAILED);
  const char options[] = "RowCycleMilliseconds=100";
  char* text = area + page - sizeof options;
  std::memcpy(text, options, sizeof options);
  ASSERT_EQ(mprotect(area, static_cast<size_t>(page), PROT_READ), 0);
  VexilRTItem* item = ItemOver(Encode(Text("a")));
  VexilRTChunk* chunk = Chunk(item, "Everything");
  for (WORD length : {WORD{5}, WORD{sizeof options - 1}, WORD{200}, WORD{65535}}) {
    SCOPED_TRACE(length);
    EXPECT_EQ(chunk->ChangeTable(text, length), NOERROR);
    EXPECT_STREQ(text, options);
  }
  // An empty text: its copy is one byte, the terminator, written into a
  // block of the call's own (the pool once handed out a shared read-only
  // block for it).
  EXPECT_EQ(chunk->ChangeTable("", 1), NOERROR);
  munmap(area, static_cast<size_t>(page));
}

// Attached files named by file hotspots in the body.
class RemoveAttachmentsTest : public ChunkTest {
 protected:
  void Attach(const std::string& name) {
    const std::string path = data_.File(name);
    testing::WriteFile(path, "bytes of " + name);
    ASSERT_EQ(AttachFile(note_, "$FILE", path.c_str(), name.c_str(), 0), NOERROR);
  }
  std::string Left() {
    std::string all;
    for (const testing::FileItem& f : testing::FileItems(note_)) all += f.name + ";";
    return all;
  }
  // An item over the stored body, with one.txt and two.txt attached, the
  // note saved, AutoSave on, the saves counted from here; "File 1" on it.
  VexilRTChunk* FirstFileOf(const std::string& stored) {
    VexilRTItem* item = ItemOver(stored);
    Attach("one.txt");
    Attach("two.txt");
    EXPECT_EQ(NSFNoteUpdate(note_, UPDATE_FORCE), NOERROR);
    item->autoSave = 1;
    NoteUpdates() = 0;
    return Chunk(item, "File 1");
  }
  static std::string TwoFileHotspots() {
    return Text("a") + FileHotspot("one.txt") + kPar + FileHotspot("two.txt");
  }
  static std::string FileHotspot(const char* name) {
    return std::string("V4HOTSPOTBEGIN Type=4 DataLength=") + std::to_string(std::strlen(name) + 1) +
           " \"" + name + "\\x00\"\n" + Text("icon") + "V4HOTSPOTEND\n";
  }
};

TEST_F(RemoveAttachmentsTest, OnlyTheFileOfTheRemovedHotspotGoes) {
  VexilRTChunk* chunk = FirstFileOf(Encode(TwoFileHotspots()));
  ASSERT_EQ(chunk->Exists(), 1);
  EXPECT_EQ(chunk->Remove(), NOERROR);
  EXPECT_EQ(Left(), "two.txt;");
  EXPECT_EQ(NoteUpdates(), 1);  // the range run saves nothing
  const Shape s = ShapeOf(StoredBody());
  EXPECT_EQ(s.texts, (std::vector<std::string>{"a", "icon"}));
}

TEST_F(RemoveAttachmentsTest, RemovalThroughAlterRichTextTakesItsOwnTargetsFiles) {
  // Whatever an earlier question left in the result slots, the removal
  // takes the files of the targets it removes, and only those.
  struct Case {
    const char* name;
    std::function<void(VexilRTItem*)> before;
    const char* chunk;
    const char* sub_definition;
    const char* left;
    std::vector<std::string> texts;
  };
  const Case cases[] = {
      {"nothing asked before", [](VexilRTItem*) {}, "File 1", nullptr, "two.txt;", {"a", "icon"}},
      {"the other file's record range",
       [this](VexilRTItem* item) {
         Chunk(item, "File 2")
             ->AlterRichText(kActionEnumerate, kSubActionLastRecord, 0, 0, 0, nullptr, nullptr,
                             nullptr, nullptr);
       },
       "File 1", nullptr, "two.txt;", {"a", "icon"}},
      {"the other file's existence",
       [this](VexilRTItem* item) { EXPECT_EQ(Chunk(item, "File 2")->Exists(), 1); }, "File 1",
       nullptr, "two.txt;", {"a", "icon"}},
      {"the first file's range, then the second file named by a sub-definition",
       [this](VexilRTItem* item) {
         Chunk(item, "File 1")
             ->AlterRichText(kActionEnumerate, kSubActionLastRecord, 0, 0, 0, nullptr, nullptr,
                             nullptr, nullptr);
       },
       "Everything", "File 2", "one.txt;", {"a", "icon"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VexilRTItem* item = FirstFileOf(Encode(TwoFileHotspots()))->item;
    c.before(item);
    VexilRTChunk* chunk = Chunk(item, c.chunk);
    chunk->AlterRichText(kActionRemove, 0, 0, 0, 0, nullptr, nullptr, c.sub_definition, nullptr);
    EXPECT_EQ(chunk->status, NOERROR);
    EXPECT_EQ(Left(), c.left);
    EXPECT_EQ(ShapeOf(StoredBody()).texts, c.texts);
  }
}

TEST_F(RemoveAttachmentsTest, AFailedRemovalKeepsEveryFile) {
  // A record the engine refuses (a signature below the records it knows)
  // behind the hotspot: the walk fails, and the files stay with their icons.
  VexilRTChunk* chunk =
      FirstFileOf(Encode(TwoFileHotspots()) + std::string("\x30\x04\x00\x00", 4));
  const std::string before = StoredBody();
  EXPECT_EQ(chunk->Remove(), kStatusGenericFailure);
  EXPECT_EQ(Left(), "one.txt;two.txt;");
  EXPECT_EQ(StoredBody(), before);
  EXPECT_EQ(NoteUpdates(), 0);
}

}  // namespace
}  // namespace qv::chunk_test

namespace qv::chunk_test {
namespace {

// What removal adds behind a removed target, by the target's last record
// (and, for a hotspot end, by what it closes).
TEST_F(EditMethodsTest, WhatFollowsARemovedTarget) {
  const WORD P = SIG_CD_PARAGRAPH, R = SIG_CD_PABREFERENCE;
  struct Case {
    const char* name;
    std::string body;  // the target's last record is the body's last
    WORD last;
    std::vector<WORD> added;
  };
  const Case cases[] = {
      {"text", Text("a"), SIG_CD_TEXT, {R}},
      {"table begin", Text("a"), SIG_CD_TABLEBEGIN, {R, P}},
      {"hotspot begin", Text("a"), SIG_CD_HOTSPOTBEGIN, {R, P}},
      {"table end", Text("a"), SIG_CD_TABLEEND, {P, R}},
      {"nested table begin", Text("a"), SIG_CD_NESTEDTABLEBEGIN, {P, R}},
      {"table cell", Text("a"), SIG_CD_TABLECELL, {}},
      {"graphic", Text("a"), SIG_CD_GRAPHIC, {}},
      {"end of a hotspot", "HOTSPOTBEGIN Type=1\n" + Text("a") + "HOTSPOTEND\n",
       SIG_CD_HOTSPOTEND, {}},
      {"end of a section", "BAR\n" + Text("a") + "HOTSPOTEND\n", SIG_CD_HOTSPOTEND, {P}},
      {"hotspot end closing nothing", Text("a") + "HOTSPOTEND\n", SIG_CD_HOTSPOTEND, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VexilRTItem* item = ItemOver(Encode(c.body));
    VexilRTChunk* chunk = Chunk(item, "Everything");
    RTRecordList* list = LoadItemRecords(item, nullptr, 0, 0, nullptr);
    ASSERT_NE(list, nullptr);
    RTActionContext ctx;
    ctx.session = session_.get();
    ctx.emit.session = session_.get();
    ctx.emit.item = item;
    ASSERT_EQ(InitRecordBuffer(&ctx.emit), NOERROR);
    ctx.actionCode = kActionRemove;
    ctx.chunk = chunk;
    RTRecordNode* last = list->head;
    while (last->next != nullptr) last = last->next;
    ctx.currentNode = last;
    const BYTE reference[4] = {static_cast<BYTE>(SIG_CD_PABREFERENCE), 4, 1, 0};
    std::memcpy(ctx.emit.referenceTemplate, reference, sizeof reference);
    EXPECT_EQ(InsertAtEnd(nullptr, c.last, 2, &ctx), NOERROR);
    std::vector<WORD> added;
    if (item->state->outputRecords != nullptr)
      for (const RTRecordNode* n = item->state->outputRecords->head; n != nullptr; n = n->next)
        added.push_back(n->signature);
    EXPECT_EQ(added, c.added);
    FreeRecordBufferHandles(&ctx.emit, 0);
    FreeItemRecords(session_.get(), item->state->outputRecords);
    QV_FREE(session_.get(), item->state->outputRecords);
    item->state->outputRecords = nullptr;
    FreeItemRecords(session_.get(), list);
    QV_FREE(session_.get(), list);
  }
}

}  // namespace
}  // namespace qv::chunk_test
