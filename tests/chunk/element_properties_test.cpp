// The hotspot, link, button, section, anchor, frame, attached-file, table
// and cell properties: their edge cases on bodies made here, their setters
// read back and re-rendered (the page read by html5lib), damaged records
// at the arms, and every corpus body against an independent Python
// reading of its stored records (element_properties.py).
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "chunk/link_property_arms.h"
#include "chunk/table_property_arms.h"
#include "chunk_test_support.h"
#include "core/globals.h"
#include "platform/formula.h"
#include "platform/task.h"
#include "records/actioncontext.h"

namespace qv::chunk_test {
namespace {

// The text goes between the quotes unescaped, so t must hold no quote or backslash; Quoted is the
// way in for other bytes. The newline ends the record, since the bodies here are strings with one
// record on a line.
std::string Text(const char* t) { return std::string("TEXT FontID=0x0A000001 \"") + t + "\"\n"; }
const std::string kPar = "PARAGRAPH\n";
// The definition gets the number 1, which kRef names, so a body must hold kDef ahead of the first
// kRef.
const std::string kDef = "PABDEFINITION PABID=1 LeftMargin=1440 FirstLineLeftMargin=1440\n";
const std::string kRef = "PABREFERENCE PABID=1\n";
// The common start of the bodies below: a paragraph definition, its reference and one text, so the
// element under test is never the first record. It must stay below kDef and kRef, because
// constants of one file are initialised in the order they are written.
const std::string kHead = kDef + kRef + Text("before");

// A quoted CD-text string of bytes (every byte escaped).
std::string Quoted(const std::string& bytes) {
  // Escaping each byte lets data with zero bytes, quotes or backslashes pass through the text form
  // unchanged: the two bytes 'a' and 0 become "\x61\x00".
  std::string out = "\"";
  // The bytes are walked as unsigned char because a negative char would be widened before
  // printing: 0x80 would come out as FFFFFF80 instead of 80.
  for (unsigned char c : bytes) {
    // Exactly enough for a backslash, an x, two digits and the closing zero.
    char hex[5];
    std::snprintf(hex, sizeof hex, "\\x%02X", c);
    out += hex;
  }
  return out + "\"";
}

// A hotspot (second form, or with first_form the first: 0xFFA9).
std::string Hotspot(int type, unsigned flags, const std::string& data, const std::string& label,
                    bool first_form = false) {
  // The same prefix names the begin and the end record, so the two forms can't be mixed in one
  // hotspot.
  const std::string name = first_form ? "HOTSPOT" : "V4HOTSPOT";
  // DataLength counts the bytes of data as given, with any zero bytes the caller put in; nothing
  // is added here. The label becomes a text record between begin and end, and is there even when
  // the label is empty.
  return name + "BEGIN Type=" + std::to_string(type) + " Flags=" + std::to_string(flags) +
         " DataLength=" + std::to_string(data.size()) + " " + Quoted(data) + "\n" +
         Text(label.c_str()) + name + "END\n";
}
// A button: a formula hotspot around its button record.
std::string Button(const char* text) {
  // Flags=16 is the bit 0x10 that the action formula case below also sets on a hotspot of type 3.
  // The button's text goes in unescaped and without a closing zero, so an empty text leaves a
  // record of just its fixed 16 bytes.
  return std::string("V4HOTSPOTBEGIN Type=3 Flags=16\n") +
         "BUTTON Flags=0 Width=2880 Height=360 Lines=1 FontID=0x0A000104 \"" + text + "\"\n" +
         "V4HOTSPOTEND\n";
}
// A doclink record: replica id, view and note ids, then the three texts.
std::string Doclink(const std::string& texts) {
  // The numbers are chosen so that a swapped half shows: 305419896 is 0x12345678 and 2596069104 is
  // 0x9ABCDEF0, and the replica id reads 9ABCDEF012345678, second number first. The other pairs
  // are 0x11111111 to 0x88888888 in order, so each eight digits of a view or note id tell which
  // number they came from.
  return "LINKEXPORT2 NoteLink.File.Innards=[305419896,2596069104] "
         "NoteLink.View.File.Innards=[286331153,572662306] "
         "NoteLink.View.Note.Innards=[858993459,1145324612] "
         "NoteLink.Note.File.Innards=[1431655765,1717986918] "
         "NoteLink.Note.Note.Innards=[2004318071,2290649224] " +
         Quoted(texts) + "\n";
}
// A link record (HREF) of a kind: the two texts, then what follows them.
std::string LinkRecord(int kind, unsigned flags, const std::string& hint, const std::string& popup,
                       const std::string& rest, size_t trailing, const char* name = "HREF") {
  // trailing goes into Length1 by itself and isn't taken from rest, because the two differ for
  // some kinds: a URL has Length1 equal to its size, while the named element below has 14 bytes in
  // rest and a Length1 of 6. The hint and popup lengths do come from their texts, which lie back
  // to back with no zero between them.
  return std::string(name) + " Flags=" + std::to_string(flags) + " Type=" + std::to_string(kind) +
         " Length1=" + std::to_string(trailing) + " ServerHintLength=" +
         std::to_string(hint.size()) + " FileHintLength=" + std::to_string(popup.size()) + " " +
         Quoted(hint + popup + rest) + "\n";
}
// Row and column count from 0 here, while the definitions such as "Table 1; Row 1; Column 2" count
// from 1, so that target is Cell(0, 1) with the text r0c1. extra adds fields to the cell record
// itself, for instance a span or a colour.
std::string Cell(int row, int column, const std::string& extra = "") {
  return "TABLECELL Row=" + std::to_string(row) + " Column=" + std::to_string(column) +
         " LeftMargin=0 RightMargin=1440 FractionalWidth=14400 " + extra + "\n" + kRef +
         Text(("r" + std::to_string(row) + "c" + std::to_string(column)).c_str());
}
// A table of rows x columns (cell texts rNcM).
std::string Table(int rows, int columns, const std::string& begin_extra = "",
                  const std::string& between = "") {
  // Cells are written row by row. The between records follow the text of the first cell, so in a
  // table of more than one cell they stand just before the second cell, which is where a row label
  // or a cell colour record of the first row belongs in these tests.
  std::string t = "TABLEBEGIN LeftMargin=0 " + begin_extra + "\n";
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < columns; ++c) t += Cell(r, c) + (r == 0 && c == 0 ? between : "");
  return t + "TABLEEND\n";
}

std::string Bytes(const testing::HostRecord& r) { return std::string(r.bytes.begin(), r.bytes.end()); }

// Adds to the chunk fixture the ways these tests look at a result: through the property calls,
// through the stored records, and through the rendered page as a separate program reads it. Tests
// make a body with ItemOver, name a target in it with Chunk, and delete the item themselves.
class ElementPropertiesTest : public ChunkTest {
 protected:
  // Reads a property into a buffer of 4000 characters and returns what was written. A longer value
  // comes back cut to 4000, which the oversize test counts on.
  std::string TextOf(VexilRTChunk* chunk, const char* name, const char* sub = nullptr) {
    // Filled with 'x' so that the check for the closing zero below can pass only if the call wrote
    // one. The extra byte keeps that check inside the buffer when the value takes up all 4000.
    std::string buffer(4001, 'x');
    const WORD n = chunk->GetPropertyText(name, buffer.data(), 4000, sub);
    EXPECT_EQ(buffer[n], '\0') << name;
    // Cut by the returned length and not at the first zero, so a wrong length shows up as a wrong
    // text.
    return buffer.substr(0, n);
  }
  // The records of the stored body of a signature.
  std::vector<testing::HostRecord> RecordsOf(WORD signature) {
    // Reads the stored body anew on each call, so a result taken before a change stays as it was
    // and can be compared with one taken after it.
    std::vector<testing::HostRecord> out;
    for (const testing::HostRecord& r : testing::StoredRecords(StoredBody()))
      if (r.signature == signature) out.push_back(r);
    return out;
  }
  // The page the renderer writes for the item's whole body.
  std::string Page(VexilRTItem* item) {
    // The returned page belongs to the caller and goes back through the session's own free, after
    // it has been copied. A null result becomes an empty page, and the comparison that follows
    // then fails on its content.
    char* html = Chunk(item, "Everything")->GenerateHTML("", "HTML", "", 0);
    std::string out = html != nullptr ? html : "";
    if (html != nullptr) QV_FREE(session_.get(), html);
    return out;
  }
  // html5lib's reading of a page (element_properties.py page).
  nlohmann::json ReadPage(const std::string& html) {
    // The counter gives each page of a test its own file, so the page from before a change isn't
    // overwritten by the one after it.
    const std::string path = data_.File("page" + std::to_string(++pages_) + ".html");
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before the program is started on it.
    std::ofstream(path, std::ios::binary) << html;
    const testing::ProgramRun run = testing::RunProgram(Python(), {Script(), "page", path});
    EXPECT_EQ(run.code, 0) << run.err;
    // The output is parsed only after a clean exit, as parsing an error text would throw. EXPECT
    // stands above in place of ASSERT because ASSERT can't be used in a function that returns a
    // value.
    return run.code == 0 ? nlohmann::json::parse(run.out) : nlohmann::json::object();
  }
  static const char* Python() {
    // The fixed path is taken when it can be run; otherwise the bare name is handed on.
    return access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3";
  }
  static std::string Script() {
    return std::string(QV_FIXTURES) + "/../chunk/element_properties.py";
  }
  // Writes the bytes to a scratch file and attaches that to the note under the given name, which
  // is the name a file hotspot in the body has to carry. A failed ASSERT in here leaves this
  // function and not the test that called it.
  void Attach(const std::string& name, const std::string& bytes, bool compressed = false) {
    // The prefix is only for the scratch file; the note sees name alone.
    const std::string path = data_.File("attach-" + name);
    testing::WriteFile(path, bytes);
    if (compressed)
      ASSERT_EQ(AttachFileCompressed(note_, "$FILE", 5, path.c_str(), name.c_str(), 0,
                                     COMPRESS_LZ1),
                NOERROR);
    else
      ASSERT_EQ(AttachFile(note_, "$FILE", path.c_str(), name.c_str(), 0), NOERROR);
    // The note is saved after each attachment, so the file is in the stored note before a property
    // looks for it.
    ASSERT_EQ(NSFNoteUpdate(note_, UPDATE_FORCE), NOERROR);
  }
  // Pages written so far in this test; gtest makes a new fixture for each test, so it starts at 0
  // again.
  int pages_ = 0;
};

// The reads of each kind of record, on small bodies, as a table.
TEST_F(ElementPropertiesTest, ReadsOfEachKind) {
  // One property read twice: text is what GetPropertyText must give and number what
  // GetPropertyNumber must give for the same target.
  struct Case {
    const char* label;
    std::string body;
    const char* definition;
    const char* property;
    std::string text;
    // 1 for TRUE and for the text "1", otherwise 0 in this table. That holds for identities too,
    // even one made of digits alone such as 66666666555555558888888877777777.
    double number;
  };
  const std::string url = "http://example.com/a?b=1";
  // The length is given because a plain literal would end at its first zero. The texts take 13 +
  // 13 + 11 = 37 bytes with their zeros, and the literal's own closing zero makes 38.
  const std::string doclink =
      Doclink(std::string("Project plan\0server1/Acme\0Anchor one\0", 38));
  // 14 characters and a zero: the record ends after the comment, so the hint server and the anchor
  // aren't there at all, and the anchor must read as empty.
  const std::string comment_only = Doclink(std::string("Only a comment\0", 15));
  // Eight bytes stand between the two empty texts and the name. Length1 is 6, the length of
  // "Footer" alone, so a reader that forgets the eight bytes gets the wrong text.
  const std::string sub_link =
      LinkRecord(3, 0, "", "", std::string(8, '\x01') + "Footer", 6, "HREF2");
  // Many rows come in pairs that differ in one thing. The same data "Footer" in a hotspot of type
  // 2 gives a ResourceName but no SubformName. Flags 0x1000 and 0x1008 differ in the bit 0x8,
  // which turns the border off. Section flags 67108864 are 0x04000000, with which two more bytes
  // stand before the title and have to be skipped. "ATT0" and "report.pdf" tell the stored name
  // from the original one, and a hotspot with one name gives that for both.
  const Case cases[] = {
      {"button text", kHead + Button("Press me") + Button("Second"), "Button 1", "ButtonText",
       "Press me", 0},
      {"second button", kHead + Button("Press me") + Button("Second"), "Button 2", "ButtonText",
       "Second", 0},
      {"button of 16 bytes", kHead + Button(""), "Button 1", "ButtonText", "", 0},
      {"section title", kHead + "BAR Flags=0 FontID=0x0A000001 \"Figures\\x00\"\n" + Text("in"),
       "Everything", "SectionTitle", "Figures", 0},
      {"section without title", kHead + "BAR Flags=0 FontID=0x0A000001\n" + Text("in"),
       "Everything", "SectionTitle", "", 0},
      {"section with a colour word", kHead +
           "BAR Flags=67108864 FontID=0x0A000001 \"\\x05\\x00Coloured\\x00\"\n" + Text("in"),
       "Everything", "SectionTitle", "Coloured", 0},
      {"replica id", kHead + doclink, "Everything", "LinkReplicaID", "9ABCDEF012345678", 0},
      {"note id", kHead + doclink, "Everything", "LinkNoteUniversalID",
       "66666666555555558888888877777777", 0},
      {"view id", kHead + doclink, "Everything", "LinkViewUniversalID",
       "22222222111111114444444433333333", 0},
      {"comment", kHead + doclink, "Everything", "PopupText", "Project plan", 0},
      {"comment by its other name", kHead + doclink, "Everything", "LinkPopupText",
       "Project plan", 0},
      {"hint server", kHead + doclink, "Everything", "LinkHintServer", "server1/Acme", 0},
      {"anchor", kHead + doclink, "Everything", "LinkAnchorText", "Anchor one", 0},
      {"anchor of a link with only a comment", kHead + comment_only, "Everything",
       "LinkAnchorText", "", 0},
      {"URL of a URL hotspot", kHead + Hotspot(11, 0x1000, url, "site"), "Everything", "LinkURL",
       url, 0},
      {"URL of a link record", kHead + LinkRecord(1, 0, "hint", "pop", url, url.size()),
       "Everything", "LinkURL", url, 0},
      {"popup of a link record", kHead + LinkRecord(2, 2, "hint", "pop", std::string(40, '\0'), 0),
       "Everything", "PopupText", "pop", 0},
      {"border", kHead + Hotspot(11, 0x1000, url, "site"), "Everything", "HotspotBorder", "TRUE",
       1},
      {"no border", kHead + Hotspot(11, 0x1008, url, "site"), "Everything", "HotspotBorder",
       "FALSE", 0},
      {"anchor record", kHead + "ANCHOR Datalength=3 \"top\"\n", "Everything", "AnchorText",
       "top", 0},
      {"frame", kHead + "TARGET TargetLength=6 \"_blank\"\n" + Hotspot(11, 0x1000, url, "site"),
       "Everything", "TargetFrame", "_blank", 0},
      {"subform name", kHead + Hotspot(14, 0, std::string("Footer\0", 7), ""), "Everything",
       "SubformName", "Footer", 0},
      {"a hotspot of another type names no subform",
       kHead + Hotspot(2, 0, std::string("Footer\0", 7), "x"), "Everything", "SubformName", "", 0},
      {"resource name of the same", kHead + Hotspot(2, 0, std::string("Footer\0", 7), "x"),
       "Everything", "ResourceName", "Footer", 0},
      {"named element of a link record", kHead + sub_link, "Everything", "ResourceName", "Footer",
       0},
      {"inside a hotspot", kHead + Hotspot(11, 0x1000, url, "site") + Text("after"), "Text *",
       "InsideHotspot", "1", 1},
      {"file name", kHead + Hotspot(4, 0, std::string("ATT0\0report.pdf\0", 16), "icon"),
       "Everything", "FileName", "ATT0", 0},
      {"original name", kHead + Hotspot(4, 0, std::string("ATT0\0report.pdf\0", 16), "icon"),
       "Everything", "OriginalFileName", "report.pdf", 0},
      {"original name of one name", kHead + Hotspot(10, 0, std::string("one.txt\0", 8), "icon"),
       "Everything", "OriginalFileName", "one.txt", 0},
      {"storage link", kHead + "STORAGELINK StorageType=6 DataLength=8 \"note.txt\"\n",
       "Everything", "FileName", "note.txt", 0},
      {"table fits", kHead + Table(1, 2, "Flags=1"), "Everything", "TableFitToWindow", "TRUE", 1},
      {"table does not fit", kHead + Table(1, 2), "Everything", "TableFitToWindow", "FALSE", 0},
      {"cell without colour", kHead + Table(1, 2), "Table 1; Row 1; Column 1", "CellColor",
       "#ffffff", 0},
      {"cell of palette red", kHead + "TABLEBEGIN LeftMargin=0\n" +
           Cell(0, 0, "Flags=1 BackgroundColor=2") + "TABLEEND\n",
       "Table 1; Row 1; Column 1", "CellColor", "#ff0000", 0},
      {"cell of a colour record", kHead + Table(1, 2, "", "TABLECELL_COLOR Color.Component1=255\n"),
       "Table 1", "CellColor", "#ff0000", 0},
      {"plain cell", kHead + Table(1, 2), "Table 1; Row 1; Column 2", "CellIsMerged", "FALSE", 0},
      {"cell of two columns", kHead + "TABLEBEGIN LeftMargin=0\n" +
           Cell(0, 0, "ColumnSpan=2 RowSpan=1") + Cell(0, 1, "Flags=8") + "TABLEEND\n",
       "Table 1; Row 1; Column 1", "CellIsMerged", "TRUE", 1},
      {"covered cell", kHead + "TABLEBEGIN LeftMargin=0\n" + Cell(0, 0, "ColumnSpan=2") +
           Cell(0, 1, "Flags=8") + "TABLEEND\n",
       "Table 1; Row 1; Column 2", "CellIsMerged", "TRUE", 1},
      {"row label", kHead + Table(2, 2, "", "TABLELABEL Label=\"First row\"\n"), "Table 1", "RowLabel",
       "First row", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // A new item for each row, so that no row sees the records of the one before.
    VexilRTItem* item = ItemOver(Encode(c.body));
    VexilRTChunk* chunk = Chunk(item, c.definition);
    EXPECT_EQ(TextOf(chunk, c.property), c.text);
    // A property that has no value reads as empty with a good status; the rows with an empty text
    // check that it isn't reported as an error.
    EXPECT_EQ(chunk->status, NOERROR);
    EXPECT_EQ(chunk->GetPropertyNumber(c.property), c.number);
    delete item;
  }
}

// The setters, read back, on small bodies; the records around the changed
// one stay as they were.
TEST_F(ElementPropertiesTest, SettersReadBack) {
  const std::string url = "http://example.com/a";
  {
    SCOPED_TRACE("two buttons");
    // The text between the buttons makes the setter pass over a record that isn't a button and go
    // on to the next one.
    VexilRTItem* item = ItemOver(Encode(kHead + Button("One") + Text("mid") + Button("Two")));
    const std::vector<testing::HostRecord> before = RecordsOf(SIG_CD_BUTTON);
    // The target covers both buttons, so this one call has to change both of them.
    EXPECT_EQ(Chunk(item, "Everything")->SetPropertyText("ButtonText", "Changed", 0), 1);
    const std::vector<testing::HostRecord> after = RecordsOf(SIG_CD_BUTTON);
    // Stops here if a button was lost or doubled, as the loop indexes two records.
    ASSERT_EQ(after.size(), 2u);
    // The comparison starts at byte 4 because the signature and length come before it, and the
    // length changes with the text. It takes 12 bytes, up to the end of the fixed part at 16.
    for (size_t i = 0; i < 2; ++i) {
      // Width, height, lines and font stay; the text is new.
      EXPECT_EQ(Bytes(after[i]).substr(4, 12), Bytes(before[i]).substr(4, 12));
      // The new text fills the record from byte 16 to its end, with no closing zero and no rest of
      // the old text: 16 + 7 bytes for "Changed".
      EXPECT_EQ(Bytes(after[i]).substr(16), "Changed");
    }
    EXPECT_EQ(TextOf(Chunk(item, "Button 2"), "ButtonText"), "Changed");
    delete item;
  }
  // value is set and read is what must come back. signature and count catch what a read can't: a
  // setter that adds a second record where it should have replaced the first.
  struct Case {
    const char* label;
    std::string body;
    const char* definition;
    const char* property;
    std::string value;
    std::string read;
    WORD signature;  // the records of it after the change
    size_t count;
  };
  // The count tells replacing from adding. The body with a TARGET record must still have one after
  // the change, and the one without must have gained one. In the cell colour row the count is 2
  // because the table has two cells, and a colour must not add or remove any.
  const Case cases[] = {
      {"section title", kHead + "BAR Flags=0 FontID=0x0A000001 \"Old\\x00\"\n" + Text("in"),
       "Everything", "SectionTitle", "A longer title", "A longer title", SIG_CD_BAR, 1},
      {"anchor", kHead + "ANCHOR Datalength=3 \"top\"\n", "Everything", "AnchorText", "bottom",
       "bottom", SIG_CD_ANCHOR, 1},
      {"frame replaced", kHead + "TARGET TargetLength=6 \"_blank\"\n" +
           Hotspot(11, 0x1000, url, "site"),
       "Everything", "TargetFrame", "main", "main", SIG_CD_TARGET, 1},
      {"frame added to a URL hotspot", kHead + Hotspot(11, 0x1000, url, "site"), "URLLink 1",
       "TargetFrame", "_top", "_top", SIG_CD_TARGET, 1},
      {"row label added", kHead + Table(2, 2), "Table 1; Row 2", "RowLabel", "Totals", "Totals",
       SIG_CD_TABLELABEL, 1},
      {"row label replaced", kHead + Table(2, 2, "", "TABLELABEL Label=\"First\"\n"), "Table 1",
       "RowLabel", "Renamed", "Renamed", SIG_CD_TABLELABEL, 1},
      {"action formula", kHead + Hotspot(3, 0x10, "", "run"), "Everything", "ActionFormula",
       "@True", "@True", SIG_CD_V4HOTSPOTBEGIN, 1},
      {"popup text", kHead + Doclink(std::string("Old\0hint\0", 9)), "Everything", "PopupText",
       "New comment", "New comment", SIG_CD_LINKEXPORT2, 1},
      {"replica id", kHead + Doclink(std::string("Old\0hint\0", 9)), "Everything",
       "LinkReplicaID", "0123456789ABCDEF", "0123456789ABCDEF", SIG_CD_LINKEXPORT2, 1},
      {"anchor text of a link", kHead + Doclink(std::string("Old\0hint\0", 9)), "Everything",
       "LinkAnchorText", "Section 2", "Section 2", SIG_CD_LINKEXPORT2, 1},
      {"cell colour", kHead + Table(1, 2), "Table 1; Row 1; Column 1", "CellColor", "#00ff00",
       "#00ff00", SIG_CD_TABLECELL, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    VexilRTItem* item = ItemOver(Encode(c.body));
    // The target is named anew for the setting and again for each reading, so the read goes by the
    // records as they stand after the change.
    EXPECT_EQ(Chunk(item, c.definition)->SetPropertyText(c.property, c.value.c_str(), 0), 1);
    EXPECT_EQ(TextOf(Chunk(item, c.definition), c.property), c.read);
    EXPECT_EQ(RecordsOf(c.signature).size(), c.count);
    // Setting it again changes the value, not the shape.
    EXPECT_EQ(Chunk(item, c.definition)->SetPropertyText(c.property, c.value.c_str(), 0), 1);
    // The second setting meets the record that the first one left. For the rows that add a frame
    // or a label, this is the step where a second record would appear if the setter did not find
    // its own.
    EXPECT_EQ(TextOf(Chunk(item, c.definition), c.property), c.read);
    EXPECT_EQ(RecordsOf(c.signature).size(), c.count);
    delete item;
  }
  {
    SCOPED_TRACE("the frame goes before the hotspot's end");
    // The hotspot is the last thing in the body, so its end record must stay last and the new
    // record must be the one before it.
    VexilRTItem* item = ItemOver(Encode(kHead + Hotspot(11, 0x1000, url, "site")));
    EXPECT_EQ(Chunk(item, "URLLink 1")->SetPropertyText("TargetFrame", "_top", 0), 1);
    std::vector<WORD> order;
    for (const testing::HostRecord& r : testing::StoredRecords(StoredBody()))
      order.push_back(r.signature);
    // Without this a body of fewer than two records would make size() - 2 wrap round to a huge
    // index.
    ASSERT_GE(order.size(), 2u);
    EXPECT_EQ(order[order.size() - 2], SIG_CD_TARGET);
    EXPECT_EQ(order.back(), SIG_CD_V4HOTSPOTEND);
    delete item;
  }
  {
    SCOPED_TRACE("the row label goes before the row's second cell");
    VexilRTItem* item = ItemOver(Encode(kHead + Table(2, 2)));
    EXPECT_EQ(Chunk(item, "Table 1; Row 2")->SetPropertyText("RowLabel", "Totals", 0), 1);
    // Writes the body as a short text: each cell gives its row and column and a space, a row label
    // gives an L. Other records are left out.
    std::string shape;
    for (const testing::HostRecord& r : testing::StoredRecords(StoredBody())) {
      // A label writes no space, so it sticks to the cell that follows it.
      if (r.signature == SIG_CD_TABLELABEL) shape += "L";
      if (r.signature == SIG_CD_TABLECELL)
        shape += std::to_string(static_cast<BYTE>(r.bytes[2])) +
                 std::to_string(static_cast<BYTE>(r.bytes[3])) + " ";
    }
    // The L stands before cell 11, the second cell of the second row, and the first row has none.
    // The order of the cells is checked by the same string.
    EXPECT_EQ(shape, "00 01 10 L11 ");
    delete item;
  }
}

// Hotspot border, link URL and fit-to-window through AlterRichText; the
// property-string form of LinkURL; what the setters refuse.
TEST_F(ElementPropertiesTest, ActionsWithoutPropertyRows) {
  const std::string url = "http://example.com/a";
  const std::string link_record = LinkRecord(1, 0, "h", "p", url, url.size());
  // The body puts a URL hotspot, a URL link record, a table and an action hotspot side by side, so
  // that an action run over "Everything" has to pick the records it is meant for.
  VexilRTItem* item = ItemOver(Encode(kHead + Hotspot(11, 0x1000, url, "site") + link_record +
                                      Table(1, 2) + Hotspot(22, 0, "action data\0\0", "act")));
  VexilRTChunk* all = Chunk(item, "Everything");
  // The third argument is the new value, 0 for no border and 1 for a border. The action returns
  // nothing that is looked at here, so its outcome is read from the chunk's status.
  all->AlterRichText(kActionSetHotspotBorder, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(all->status, NOERROR);
  EXPECT_EQ(TextOf(Chunk(item, "Everything"), "HotspotBorder"), "FALSE");
  // The stored bit has the opposite sense of the property: 0x8 in the flags at offset 6 is set
  // when there is no border. The loop takes in the action hotspot as well as the URL hotspot.
  for (const testing::HostRecord& r : RecordsOf(SIG_CD_V4HOTSPOTBEGIN))
    EXPECT_NE(testing::GetWord(r.bytes.data(), 6) & 0x8, 0);
  Chunk(item, "Everything")
      ->AlterRichText(kActionSetHotspotBorder, 0, 1, 0, 0, nullptr, nullptr, nullptr, nullptr);
  // Turning the border on again must clear the bit that the first action set.
  EXPECT_EQ(Chunk(item, "Everything")->GetPropertyNumber("HotspotBorder"), 1);
  // The URL of the hotspot and of the link record.
  const std::string new_url = "https://example.org/changed";
  // The URL's length is passed next to it, as the third argument.
  Chunk(item, "Everything")
      ->AlterRichText(kActionSetLinkUrl, kSubActionLinkUrl, static_cast<DWORD>(new_url.size()), 0,
                      0, new_url.c_str(), nullptr, nullptr, nullptr);
  EXPECT_EQ(TextOf(Chunk(item, "Everything"), "LinkURL"), new_url);
  // The property gives back one URL even when the target holds two, so the records that contain
  // the new URL are counted: one hotspot and one link record make 2.
  int urls = 0;
  for (const testing::HostRecord& r : testing::StoredRecords(StoredBody()))
    urls += Bytes(r).find(new_url) != std::string::npos ? 1 : 0;
  EXPECT_EQ(urls, 2);
  // LinkURL by name is read-only; the property string reaches its setter.
  EXPECT_EQ(Chunk(item, "Everything")->SetPropertyText("LinkURL", "x", 0), 0);
  // With no separate value, the name argument carries both the property and its quoted value.
  EXPECT_EQ(Chunk(item, "Everything")->SetPropertyText("LinkURL='http://b.example/'", nullptr, 0),
            1);
  EXPECT_EQ(TextOf(Chunk(item, "Everything"), "LinkURL"), "http://b.example/");
  // Fit to window.
  Chunk(item, "Table 1")
      ->AlterRichText(kActionSetFitToWindow, 0, 1, 0, 0, nullptr, nullptr, nullptr, nullptr);
  // Read over "Everything" although it was set on the table, so the value must be found from the
  // wider target too.
  EXPECT_EQ(Chunk(item, "Everything")->GetPropertyNumber("TableFitToWindow"), 1);
  Chunk(item, "Table 1")
      ->AlterRichText(kActionSetFitToWindow, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(Chunk(item, "Everything")->GetPropertyNumber("TableFitToWindow"), 0);
  // The plain data of an action hotspot, trailing zero bytes cut, and set.
  VexilRTChunk* action = Chunk(item, "Everything");
  action->AlterRichText(kActionGetHotspotData, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  // The action leaves its data in the session's message buffer and the length in messageWord, so
  // the text is taken by that length and not up to a zero.
  EXPECT_EQ(std::string(session_->messageBuffer, session_->messageWord), "action data");
  Chunk(item, "Everything")
      ->AlterRichText(kActionSetHotspotData, 0, 3, 0, 0, "new", nullptr, nullptr, nullptr);
  Chunk(item, "Everything")
      ->AlterRichText(kActionGetHotspotData, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  // The new data is shorter than the old, so a length left over from before would show here.
  EXPECT_EQ(std::string(session_->messageBuffer, session_->messageWord), "new");
  // Refusals: values that are none, a formula that does not compile.
  const std::string before = StoredBody();
  {
    // Catches the messages of the failed compilation for as long as this block lasts.
    testing::HostRoutineCapture host;
    EXPECT_EQ(Chunk(item, "Everything")->SetPropertyText("ActionFormula", "@(", 0), 0);
    // The formula must cause exactly one message, and the next line needs it to be there.
    ASSERT_EQ(host.Messages().size(), 1u);
    // rfind from position 0 can only match at the start, so this asks whether the message begins
    // with the prefix.
    EXPECT_EQ(host.Messages()[0].text.rfind("Orsan: ", 0), 0u);
  }
  // The capture is opened around this one setter so that the line found in it can't come from the
  // other refusals.
  LogCaptureBegin();
  EXPECT_EQ(Chunk(item, "Everything")->SetPropertyText("LinkReplicaID", "not an id", 0), 0);
  EXPECT_NE(LogCaptureText().find("LinkReplicaID: the value is not an identity"),
            std::string::npos);
  LogCaptureEnd();
  EXPECT_EQ(Chunk(item, "Table 1")->SetPropertyText("CellColor", "no colour at all", 0), 0);
  // A refused value must leave the body byte for byte as it was; this one comparison covers the
  // formula, the replica id and the colour.
  EXPECT_EQ(StoredBody(), before);
  delete item;
}

// A record in host form: signature, length, then the bytes put at their
// offsets; total bytes long.
testing::HostBytes HostRecordOf(WORD signature, size_t total,
                                const std::vector<std::pair<size_t, std::string>>& puts) {
  // The record starts out as zeros and its length field tells the true size, so the damage lies in
  // the inner lengths that the puts write. total must be at least 4, to hold the signature and
  // length.
  testing::HostBytes r(total, 0);
  testing::PutWord(r, 0, signature);
  testing::PutWord(r, 2, static_cast<unsigned>(total));
  // A put that would run past the record is cut at its end, and a later put overwrites an earlier
  // one. A literal put in stops at its first zero, but the zeros already in the record stand in
  // for the rest.
  for (const auto& [at, bytes] : puts)
    for (size_t i = 0; i < bytes.size() && at + i < total; ++i)
      r[at + i] = static_cast<std::uint8_t>(bytes[i]);
  return r;
}
// Low byte first: 0x1000 gives the bytes 00 10. The braces build the string from two characters,
// so a zero byte is kept.
std::string Word(unsigned v) { return std::string{static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)}; }
// Low word first, so 0x04000000 gives 00 00 00 04.
std::string Dword(DWORD v) { return Word(v & 0xFFFF) + Word(v >> 16); }

// Lengths and texts that run past their record, indices past the $Links
// item: the empty answer (or the record passed over) and a log line;
// nothing is read past a record (each record sits in a block of exactly its
// size, so ASan sees any read beyond it).
TEST_F(ElementPropertiesTest, DamagedRecordsGiveTheEmptyAnswer) {
  VexilRTItem* item = ItemOver(Encode(kHead));
  namespace H = layout::CDHOTSPOTBEGIN;
  namespace R = layout::CDRESOURCE;
  // The variable part of a record begins at the size of its fixed part, so these two serve as
  // offsets for the data and as the base of the record's size.
  const size_t hs = layout::CDHOTSPOTBEGIN::kSize;
  const size_t res = layout::CDRESOURCE::kSize;
  // code and sub choose what the arm looks for, record is what it is given, and slot tells where
  // the answer is left.
  struct Case {
    const char* label;
    WORD code;
    DWORD sub;
    WORD signature;
    testing::HostBytes record;
    int slot;  // 1, 3: scratch text; 0: the message buffer
    const char* text;
    const char* logged;  // a part of the log line, or null for none
  };
  // Most rows claim more than the record holds: the first says 200 bytes of data and has 4 after
  // the fixed part. In others the length is right but the closing zero is missing, as with "abcd"
  // and a length of 4. Three rows log nothing: a button shorter than its fixed part, a section
  // with one byte where the colour word needs two, and a table label of 9 bytes, which still gives
  // "Label" because the text may end with the record.
  const Case cases[] = {
      {"file hotspot data past the record", kActionFileNames, kSubActionFileName,
       SIG_CD_V4HOTSPOTBEGIN,
       HostRecordOf(SIG_CD_V4HOTSPOTBEGIN, hs + 4,
                    {{H::kTypeAt, Word(4)}, {H::kDataLengthAt, Word(200)}, {hs, "ab\0"}}),
       1, "", "data length runs past"},
      {"file name without its NUL", kActionFileNames, kSubActionFileName, SIG_CD_V4HOTSPOTBEGIN,
       HostRecordOf(SIG_CD_V4HOTSPOTBEGIN, hs + 4,
                    {{H::kTypeAt, Word(4)}, {H::kDataLengthAt, Word(4)}, {hs, "abcd"}}),
       1, "", "has no end inside its data"},
      {"file size of data past the record", kActionFileSize, 0, SIG_CD_V4HOTSPOTBEGIN,
       HostRecordOf(SIG_CD_V4HOTSPOTBEGIN, hs + 2,
                    {{H::kTypeAt, Word(10)}, {H::kDataLengthAt, Word(9)}, {hs, "a"}}),
       3, "", "data length runs past"},
      {"subform name past the record", kActionElementName, kSubActionSubformName,
       SIG_CD_V4HOTSPOTBEGIN,
       HostRecordOf(SIG_CD_V4HOTSPOTBEGIN, hs + 2,
                    {{H::kTypeAt, Word(14)}, {H::kDataLengthAt, Word(300)}, {hs, "Fo"}}),
       1, "", "runs past the record"},
      {"URL past the record", kActionLinkTexts, kSubActionLinkUrl, SIG_CD_V4HOTSPOTBEGIN,
       HostRecordOf(SIG_CD_V4HOTSPOTBEGIN, hs + 4,
                    {{H::kTypeAt, Word(11)}, {H::kFlagsAt, Dword(0x1000)}, {H::kDataLengthAt, Word(99)},
                     {hs, "http"}}),
       3, "", "data length runs past"},
      {"anchor name past the record", kActionGetAnchorText, 0, SIG_CD_ANCHOR,
       HostRecordOf(SIG_CD_ANCHOR, layout::CDANCHOR::kSize + 2,
                    {{layout::CDANCHOR::kDatalengthAt, Word(50)}, {layout::CDANCHOR::kSize, "to"}}),
       0, "", "runs past its record"},
      {"frame name past the record", kActionGetTargetFrame, 0, SIG_CD_TARGET,
       HostRecordOf(SIG_CD_TARGET, layout::CDTARGET::kSize + 2,
                    {{layout::CDTARGET::kTargetLengthAt, Word(7)}, {layout::CDTARGET::kSize, "_b"}}),
       1, "", "runs past its record"},
      {"button shorter than its fixed part", kActionGetButtonText, 0, SIG_CD_BUTTON,
       HostRecordOf(SIG_CD_BUTTON, 10, {}), 0, "", nullptr},
      {"section whose colour word is missing", kActionGetSectionTitle, 0, SIG_CD_BAR,
       HostRecordOf(SIG_CD_BAR, layout::CDBAR::kSize + 1,
                    {{layout::CDBAR::kFlagsAt, Dword(0x04000000)}}),
       1, "", nullptr},
      {"link record texts past the record", kActionLinkTexts, kSubActionLinkPopup, SIG_CD_RESOURCE,
       HostRecordOf(SIG_CD_RESOURCE, res + 4,
                    {{R::kTypeAt, Word(2)}, {R::kFlagsAt, Dword(2)}, {R::kFileHintLengthAt, Word(90)}}),
       3, "", "text lengths run past"},
      {"link record link past the record", kActionLinkTexts, kSubActionLinkPopup, SIG_CD_RESOURCE,
       HostRecordOf(SIG_CD_RESOURCE, res + 10,
                    {{R::kTypeAt, Word(2)}, {R::kFlagsAt, Dword(2)}, {R::kFileHintLengthAt, Word(2)},
                     {res, "po"}}),
       3, "", "link runs past"},
      {"link index past the $Links item", kActionLinkTexts, kSubActionLinkPopup, SIG_CD_LINK2,
       HostRecordOf(SIG_CD_LINK2, layout::CDLINK2::kSize + 4,
                    {{layout::CDLINK2::kLinkIDAt, Word(7)}, {layout::CDLINK2::kSize, "c\0\0\0"}}),
       3, "", "names no entry of the note's $Links"},
      {"doclink comment without its NUL", kActionLinkTexts, kSubActionLinkPopup,
       SIG_CD_LINKEXPORT2,
       HostRecordOf(SIG_CD_LINKEXPORT2, layout::CDLINKEXPORT2::kSize + 3,
                    {{layout::CDLINKEXPORT2::kSize, "abc"}}),
       3, "", "has no end inside its record"},
      {"element name past the record", kActionElementName, kSubActionResourceName, SIG_CD_HREF2,
       HostRecordOf(SIG_CD_HREF2, res + 10,
                    {{R::kTypeAt, Word(3)}, {R::kLength1At, Word(40)}, {res + 8, "ab"}}),
       1, "", "element name runs past"},
      {"storage link data past the record", kActionFileNames, kSubActionFileName,
       SIG_CD_STORAGELINK,
       HostRecordOf(SIG_CD_STORAGELINK, layout::CDSTORAGELINK::kSize + 2,
                    {{layout::CDSTORAGELINK::kStorageTypeAt, Word(6)},
                     {layout::CDSTORAGELINK::kDataLengthAt, Word(30)}}),
       1, "", "data length runs past"},
      {"OLE name past the record", kActionFileNames, kSubActionOleName, SIG_CD_OLEBEGIN,
       HostRecordOf(SIG_CD_OLEBEGIN, layout::CDOLEBEGIN::kSize + 2,
                    {{layout::CDOLEBEGIN::kAttachNameLengthAt, Word(20)}}),
       1, "", "name length runs past"},
      {"script part text past the record", kActionClientScriptText, 0, SIG_CD_CLIENT_BLOBPART,
       HostRecordOf(SIG_CD_CLIENT_BLOBPART, layout::CDBLOBPART::kSize + 2,
                    {{layout::CDBLOBPART::kOwnerSigAt, Word(SIG_CD_CLIENT_EVENT)},
                     {layout::CDBLOBPART::kLengthAt, Word(80)}}),
       0, "", "text length runs past"},
      {"table label shorter than its label", kActionGetRowLabel, 0, SIG_CD_TABLELABEL,
       HostRecordOf(SIG_CD_TABLELABEL, 9, {{4, "Label"}}), 1, "Label", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // The context is filled in by hand and the arms are called directly, as these records could
    // not be written in the text form that Encode takes with their lengths wrong and their blocks
    // exact.
    RTActionContext ctx;
    ctx.session = session_.get();
    ctx.emit.item = item;
    ctx.actionCode = c.code;
    ctx.subAction = c.sub;
    // The three places an answer can be left are emptied first, so a text from the row before
    // can't pass for this row's answer.
    session_->scratch1[0] = session_->scratch3[0] = '\0';
    session_->messageBuffer[0] = '\0';
    session_->messageWord = 0;
    // The record in a block of exactly its size.
    std::unique_ptr<BYTE[]> block(new BYTE[c.record.size()]);
    // The copy is what the arm gets; c.record is a vector, whose block may be larger than its
    // contents.
    std::memcpy(block.get(), c.record.data(), c.record.size());
    const void* out = nullptr;
    DWORD out_length = 0;
    bool drop = false;
    LogCaptureBegin();
    STATUS status = NOERROR;
    // The row label is the one code here that belongs to the table arm; the other rows go to the
    // link arm.
    if (c.code == kActionGetRowLabel)
      status = TablePropertyRecord(block.get(), c.signature, static_cast<DWORD>(c.record.size()),
                                   &ctx, &out, &out_length);
    else
      status = LinkPropertyRecord(block.get(), c.signature, static_cast<DWORD>(c.record.size()),
                                  &ctx, &out, &out_length, &drop);
    const std::string log = LogCaptureText();
    LogCaptureEnd();
    // A damaged record is passed over and not treated as a failure, so the status stays good and
    // the log line is the sign of it.
    EXPECT_EQ(status, NOERROR);
    const std::string got = c.slot == 1   ? session_->scratch1
                            : c.slot == 3 ? session_->scratch3
                                          : std::string(session_->messageBuffer, session_->messageWord);
    EXPECT_EQ(got, c.text);
    if (c.logged != nullptr)
      EXPECT_NE(log.find(c.logged), std::string::npos) << log;
    else
      EXPECT_EQ(log, "");
    // The arm must leave out null and drop false, as they were set before the call: reading a
    // property may not alter the record it reads.
    EXPECT_EQ(out, nullptr);
    EXPECT_FALSE(drop);
  }
  delete item;
}

// Every corpus body under the definitions of the element kinds: each
// property read by name equals what the Python reading of the stored
// records of the target finds.
TEST_F(ElementPropertiesTest, CorpusBodiesAgreeWithAnIndependentReading) {
  // Works in two passes. The first stores each body in a file and notes which records each
  // definition covers; the Python script then reads all the files in one run; the second pass
  // reads the properties and compares. The target's bounds come from the library, but what is
  // found inside them is worked out twice, separately.
  const std::vector<testing::CorpusRichTextItem> items = testing::CorpusRichText();
  // Without the corpus the check at the end that something was compared would fail, so the test is
  // skipped instead.
  if (items.empty()) GTEST_SKIP() << "corpus not present";
  const char* const definitions[] = {"Everything", "Button 1",  "Hotspot 1", "Hotspot 2",
                                     "Subform 1",  "Subform 2", "Table 1",   "Table 2",
                                     "URLLink 1",  "Doclink 1"};
  nlohmann::json ranges = nlohmann::json::array();
  for (size_t i = 0; i < items.size(); ++i) {
    const std::string path = data_.File("body" + std::to_string(i) + ".cd");
    std::ofstream(path, std::ios::binary) << items[i].bytes;
    nlohmann::json entry = {{"file", path}, {"ranges", nlohmann::json::object()}};
    VexilRTItem* item = ItemOver(items[i].bytes);
    for (const char* d : definitions) {
      VexilRTChunk* chunk = Chunk(item, d);
      // The property numbers are doubles; as long they are written to the JSON as whole record
      // numbers, without a decimal part.
      entry["ranges"][d] = {static_cast<long>(chunk->GetPropertyNumber("FirstRecord")),
                            static_cast<long>(chunk->GetPropertyNumber("LastRecord"))};
    }
    ranges.push_back(entry);
    delete item;
  }
  const std::string ranges_path = data_.File("ranges.json");
  // The unnamed stream closes the file at the end of the statement, before the script opens it.
  std::ofstream(ranges_path) << ranges.dump();
  const testing::ProgramRun run = testing::RunProgram(Python(), {Script(), "corpus", ranges_path});
  ASSERT_EQ(run.code, 0) << run.err;
  const nlohmann::json expected = nlohmann::json::parse(run.out);
  // The results are matched to the items by position, so their number has to agree before either
  // is indexed.
  ASSERT_EQ(expected.size(), items.size());
  // These three are compared as plain text. The other values come from the script in hex, because
  // stored bytes need not be valid text for JSON.
  const char* const plain[] = {"HotspotBorder", "TableFitToWindow", "CellColor"};
  // Counts the comparisons made, so that a run in which the script gave nothing but nulls fails at
  // the end instead of passing.
  int compared = 0;
  for (size_t i = 0; i < items.size(); ++i) {
    SCOPED_TRACE(items[i].origin);
    VexilRTItem* item = ItemOver(items[i].bytes);
    for (const char* d : definitions) {
      SCOPED_TRACE(d);
      const nlohmann::json& want = expected[i][d];
      // The script gives null for a target it has no answer for, and below also for a single
      // property; both are left out of the comparison.
      if (want.is_null()) continue;
      for (const auto& [name, value] : want.items()) {
        if (value.is_null()) continue;
        SCOPED_TRACE(name);
        if (name == "formula") {
          // The compiled formula as action 20 leaves it; the property gives
          // its text or, for one compiled by Notes, "*** Error: ...".
          session_->messageWord = 0;
          Chunk(item, d)->AlterRichText(kActionGetActionFormula, 2301, 0, 0, 0, nullptr, nullptr,
                                        nullptr, nullptr);
          // Compares the compiled bytes. As messageWord was set to 0 before the action, a target
          // without a formula gives an empty string here.
          EXPECT_EQ(testing::Hex(std::string(session_->messageBuffer, session_->messageWord)),
                    value.get<std::string>());
          const std::string text = TextOf(Chunk(item, d), "ActionFormula");
          // The wording of the text isn't compared, only whether there is one: it must be empty
          // exactly when there is no compiled formula.
          EXPECT_EQ(text.empty(), value.get<std::string>().empty()) << text;
          ++compared;
          continue;
        }
        const std::string got = TextOf(Chunk(item, d), name.c_str());
        bool is_plain = false;
        for (const char* p : plain) is_plain |= name == p;
        EXPECT_EQ(is_plain ? got : testing::Hex(got), value.get<std::string>());
        ++compared;
      }
    }
    delete item;
  }
  // Fails if no property of any body was compared.
  EXPECT_GT(compared, 0);
  // The two subform references of form-alias.xml: the computed one (its
  // formula compiled by Notes, which gives no text) and "Footer".
  for (const testing::CorpusRichTextItem& corpus : items) {
    if (corpus.origin != "form-alias.xml:$Body") continue;
    VexilRTItem* item = ItemOver(corpus.bytes);
    // A name that is computed reads as this fixed text, not as the formula.
    EXPECT_EQ(TextOf(Chunk(item, "Subform 1"), "SubformName"), "[Formula]");
    EXPECT_EQ(TextOf(Chunk(item, "Subform 2"), "SubformName"), "Footer");
    // Over the whole body the answer equals that of the first subform and not the second, so the
    // first element that has a name decides.
    EXPECT_EQ(TextOf(Chunk(item, "Everything"), "ResourceName"), "[Formula]");
    delete item;
  }
}

// The files attached to the corpus mails, each behind a file hotspot
// naming it and its original name: the names, the digest and the
// compression of each, and the total size, equal what Python's email and
// hashlib read of the mails.
// An attached file's creation or modification date: the status says
// whether the hotspot's file was found; a missing one leaves the date alone.
TEST_F(ElementPropertiesTest, AttachmentDateStatusSaysWhetherTheFileWasFound) {
  // Each name takes 8 characters and a zero, twice, which makes the 18. Both hotspots have the
  // same shape, but only here.txt is attached below, so gone.txt names a file that the note does
  // not have.
  VexilRTItem* item = ItemOver(Encode(kHead + Hotspot(4, 0, std::string("here.txt\0here.txt\0", 18), "a") +
                                      Hotspot(4, 0, std::string("gone.txt\0gone.txt\0", 18), "b")));
  Attach("here.txt", "some text");
  // A value that stands for no date set, so that any writing to it can be seen.
  const TIMEDATE unset{{0x1234, 0x5678}};
  struct Case {
    const char* definition;
    DWORD sub_action;
    STATUS status;
    bool dated;
  } const cases[] = {
      {"File 1", kSubActionCreationDate, NOERROR, true},
      {"File 1", 0, NOERROR, true},
      {"File 2", kSubActionCreationDate, kStatusBadArgument, false},
      {"File 2", 0, kStatusBadArgument, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.definition) + " " + std::to_string(c.sub_action));
    // Set back for each row; otherwise the date found for File 1 would still be there when File 2
    // is checked.
    session_->globals->attachmentDate = unset;
    VexilRTChunk* chunk = Chunk(item, c.definition);
    chunk->AlterRichText(kActionAttachmentDate, c.sub_action, 0, 0, 0, nullptr, nullptr, nullptr,
                         nullptr);
    EXPECT_EQ(chunk->status, c.status);
    // A nonzero memcmp means the date was written. For File 2 it must be unchanged to the last
    // bit, so a caller has to look at the status before using the date.
    EXPECT_EQ(std::memcmp(&session_->globals->attachmentDate, &unset, sizeof(TIMEDATE)) != 0,
              c.dated);
  }
  delete item;
}

TEST_F(ElementPropertiesTest, FileHotspotsOverTheMailAttachments) {
  const std::string mail = testing::CorpusDir("mail");
  if (mail.empty()) GTEST_SKIP() << "corpus not present";
  const std::string out_dir = data_.File("attachments");
  // mkdir fails if the directory is already there, so the script is sure to write into an empty
  // one.
  ASSERT_EQ(mkdir(out_dir.c_str(), 0700), 0);
  // The script writes the attached files into the directory and prints what it found about each:
  // its mail, names, path, size and digest.
  const testing::ProgramRun run = testing::RunProgram(Python(), {Script(), "attachments", mail, out_dir});
  ASSERT_EQ(run.code, 0) << run.err;
  const nlohmann::json files = nlohmann::json::parse(run.out);
  if (files.empty()) GTEST_SKIP() << "no attached files in the mail corpus";
  // The hotspots are made in the order of the list, which is what lets files[i] be looked up as
  // "File i+1" further down.
  std::string body = kHead;
  for (const auto& f : files)
    body += Hotspot(4, 0, f["stored"].get<std::string>() + '\0' + f["original"].get<std::string>() + '\0',
                    "icon");
  // One more, a text that the store compresses.
  const std::string text(6000, 'q');
  // This one has a single name, 8 characters and a zero. It comes after the others, so its number
  // is one more than the count of files.
  body += Hotspot(10, 0, std::string("long.txt\0", 9), "icon");
  VexilRTItem* item = ItemOver(Encode(body));
  // Begins with the 6000 characters of the text as they are before compression: the total at the
  // end must add up true file sizes, not the space they take in the note.
  long long total = static_cast<long long>(text.size());
  for (size_t i = 0; i < files.size(); ++i) {
    const std::string bytes = testing::ReadFile(files[i]["path"].get<std::string>());
    // The body was encoded before this, so a hotspot is tied to its file by the stored name alone.
    Attach(files[i]["stored"].get<std::string>(), bytes);
    total += files[i]["size"].get<long long>();
  }
  Attach("long.txt", text, true);
  {
    VexilRTChunk* last = Chunk(item, ("File " + std::to_string(files.size() + 1)).c_str());
    EXPECT_EQ(TextOf(last, "OriginalFileName"), "long.txt");
    // The action leaves its answer as text in scratch1 of the session.
    last->AlterRichText(kActionAttachmentCompression, 0, 0, 0, 0, nullptr, nullptr, nullptr,
                        nullptr);
    EXPECT_STREQ(session_->scratch1, "LZ1");
  }
  for (size_t i = 0; i < files.size(); ++i) {
    SCOPED_TRACE(files[i]["mail"].get<std::string>());
    const std::string definition = "File " + std::to_string(i + 1);
    VexilRTChunk* chunk = Chunk(item, definition.c_str());
    EXPECT_EQ(TextOf(chunk, "FileName"), files[i]["stored"].get<std::string>());
    EXPECT_EQ(TextOf(chunk, "OriginalFileName"), files[i]["original"].get<std::string>());
    EXPECT_EQ(TextOf(chunk, "AttachmentMD5"), files[i]["md5"].get<std::string>());
    EXPECT_EQ(chunk->GetPropertyNumber("FileSize"), files[i]["size"].get<double>());
    chunk->AlterRichText(kActionAttachmentCompression, 0, 0, 0, 0, nullptr, nullptr, nullptr,
                         nullptr);
    // These files went in through the plain attach call, without a compression, and must be
    // reported so.
    EXPECT_STREQ(session_->scratch1, "None");
  }
  // Over a target with many files the size is their sum, the compressed one included.
  EXPECT_EQ(TextOf(Chunk(item, "Everything"), "FileSize"), std::to_string(total));
  delete item;
}

std::string Replaced(std::string text, const std::string& from, const std::string& to) {
  // The search goes on after the inserted text, so a replacement that contains the searched text,
  // such as "a" by "aa", doesn't loop for ever. from must not be empty, since an empty text is
  // found at each position without end.
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

// Each change re-rendered and read by html5lib: the element shows the
// change and nothing else on the page differs.
TEST_F(ElementPropertiesTest, ChangesShowInTheRenderedPage) {
  const std::string url = "http://example.com/old";
  // One section, one button, one URL hotspot and one popup hotspot, each with its own text, so
  // that a change to one of them can be told from a change to another on the page.
  const std::string body =
      kHead + "BAR Flags=0 FontID=0x0A000001 \"Figures\\x00\"\n" + Text("inside") + kPar + kRef +
      Button("Press") + kPar + kRef + Hotspot(11, 0x1000, url, "site") + kPar + kRef +
      Hotspot(1, 0, std::string("Popup words\0", 12), "hover", true);
  // A row gives either a from and to, for a change that swaps one text for another, or a check of
  // its own, for a change that adds or removes an attribute.
  struct Case {
    const char* label;
    std::function<void(VexilRTItem*)> change;
    std::string from, to;  // the page's only difference (empty: see the check)
    std::function<void(const nlohmann::json&, const nlohmann::json&)> check;
  };
  const Case cases[] = {
      {"section title",
       [this](VexilRTItem* item) {
         EXPECT_EQ(Chunk(item, "Everything")->SetPropertyText("SectionTitle", "Results", 0), 1);
       },
       "Figures", "Results", nullptr},
      {"button text",
       [this](VexilRTItem* item) {
         EXPECT_EQ(Chunk(item, "Button 1")->SetPropertyText("ButtonText", "Push", 0), 1);
       },
       "Press", "Push", nullptr},
      {"link URL through its action",
       [this](VexilRTItem* item) {
         const char* to = "http://example.com/new";
         Chunk(item, "URLLink 1")
             ->AlterRichText(kActionSetLinkUrl, kSubActionLinkUrl, std::strlen(to), 0, 0, to,
                             nullptr, nullptr, nullptr);
       },
       "http://example.com/old", "http://example.com/new", nullptr},
      {"target frame",
       [this](VexilRTItem* item) {
         EXPECT_EQ(Chunk(item, "URLLink 1")->SetPropertyText("TargetFrame", "_top", 0), 1);
       },
       "", "",
       [](const nlohmann::json& before, const nlohmann::json& after) {
         // The loop walks both lists with one index, so they must be equally long.
         ASSERT_EQ(after["links"].size(), before["links"].size());
         // Without this the loop would also pass on a page where the link is missing.
         bool found = false;
         for (size_t i = 0; i < after["links"].size(); ++i) {
           if (after["links"][i]["href"] == "http://example.com/old") {
             EXPECT_EQ(after["links"][i]["target"], "_top");
             found = true;
           }
           // Works on copies with the target taken out of both, so whatever else the link has must
           // be equal before and after.
           nlohmann::json a = after["links"][i], b = before["links"][i];
           a.erase("target");
           b.erase("target");
           EXPECT_EQ(a, b);
         }
         EXPECT_TRUE(found);
         EXPECT_EQ(after["text"], before["text"]);
       }},
      {"hotspot border through its action",
       [this](VexilRTItem* item) {
         Chunk(item, "Everything")
             ->AlterRichText(kActionSetHotspotBorder, 0, 0, 0, 0, nullptr, nullptr, nullptr,
                             nullptr);
       },
       "", "",
       [](const nlohmann::json& before, const nlohmann::json& after) {
         // The popup hotspot is the page's one abbr element, and its border shows there as a
         // background colour. With the border off the colour must be gone while the popup's words
         // stay.
         ASSERT_EQ(before["abbrs"].size(), 1u);
         ASSERT_EQ(after["abbrs"].size(), 1u);
         EXPECT_EQ(before["abbrs"][0]["bgcolor"], "#c0c0c0");
         EXPECT_TRUE(after["abbrs"][0]["bgcolor"].is_null());
         EXPECT_EQ(after["abbrs"][0]["title"], "Popup words");
         EXPECT_EQ(after["links"], before["links"]);
         EXPECT_EQ(after["text"], before["text"]);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    VexilRTItem* item = ItemOver(Encode(body));
    // Both pages come from the same item, the first one rendered before the change is made.
    const std::string page_before = Page(item);
    const nlohmann::json before = ReadPage(page_before);
    c.change(item);
    const std::string page_after = Page(item);
    const nlohmann::json after = ReadPage(page_after);
    if (c.check) {
      SCOPED_TRACE(page_before);
      c.check(before, after);
    } else {
      // If the old text weren't on the page, replacing it would do nothing, and a setter that
      // changed nothing would pass the comparison below.
      ASSERT_NE(before["tree"].get<std::string>().find(c.from), std::string::npos) << page_before;
      // The whole tree is compared and not just the element, so a side effect elsewhere on the
      // page fails as well.
      EXPECT_EQ(after["tree"].get<std::string>(),
                Replaced(before["tree"].get<std::string>(), c.from, c.to))
          << page_after;
    }
    delete item;
  }
}

// Merged cells after MergeCells; fit to window set and cleared on every
// corpus table; values longer than a record can hold.
TEST_F(ElementPropertiesTest, MergedCellsFitToWindowAndOversizeValues) {
  {
    SCOPED_TRACE("merged cells");
    VexilRTItem* item = ItemOver(Encode(kHead + Table(2, 2)));
    // The arguments count from 1 and take in the two cells of the first row.
    ASSERT_EQ(Chunk(item, "Table 1")->MergeCells(1, 1, 1, 2), 1);
    struct Case {
      const char* cell;
      double merged;
    };
    // The cell that was covered by the merge reads as merged too, not just the one that spans both
    // columns; the second row must be left alone.
    for (const Case& c : {Case{"Table 1; Row 1; Column 1", 1}, Case{"Table 1; Row 1; Column 2", 1},
                          Case{"Table 1; Row 2; Column 1", 0}, Case{"Table 1; Row 2; Column 2", 0}}) {
      EXPECT_EQ(Chunk(item, c.cell)->GetPropertyNumber("CellIsMerged"), c.merged) << c.cell;
    }
    // A target that does not begin at a cell reads 0.
    EXPECT_EQ(Chunk(item, "Table 1")->GetPropertyNumber("CellIsMerged"), 0);
    delete item;
  }
  // No skip when this is empty: the merged cells and the oversize values don't need the corpus.
  const std::vector<testing::CorpusRichTextItem> items = testing::CorpusRichText();
  int tables = 0;
  for (const testing::CorpusRichTextItem& corpus : items) {
    VexilRTItem* item = ItemOver(corpus.bytes);
    // Bodies without a table are passed over, and their item has to be deleted here because the
    // loop goes on without reaching its end.
    if (Chunk(item, "Table 1")->Exists() != 1) {
      delete item;
      continue;
    }
    SCOPED_TRACE(corpus.origin);
    ++tables;
    // First set, then cleared on the same item, so the second pass begins with the flag known to
    // be on.
    for (DWORD fit : {1u, 0u}) {
      VexilRTChunk* table = Chunk(item, "Table 1");
      table->AlterRichText(kActionSetFitToWindow, 0, fit, 0, 0, nullptr, nullptr, nullptr,
                           nullptr);
      EXPECT_EQ(table->status, NOERROR);
      EXPECT_EQ(Chunk(item, "Table 1")->GetPropertyNumber("TableFitToWindow"), fit);
      // Every table begin of the first table's level follows.
      for (const testing::HostRecord& r : testing::StoredRecords(StoredBody()))
        if (r.signature == SIG_CD_TABLEBEGIN) {
          // The flag is bit 0 of the word at offset 12. It is read from the stored record so that
          // the property and the setter can't agree on a wrong place.
          EXPECT_EQ(testing::GetWord(r.bytes.data(), 12) & 1, fit);
          // The first table begin in the body is the one that is looked at.
          break;
        }
    }
    delete item;
  }
  // With a corpus at hand at least one body must have had a table, or the loop above would have
  // checked nothing.
  if (!items.empty()) EXPECT_GT(tables, 0);
  {
    SCOPED_TRACE("values longer than a record holds");
    VexilRTItem* item = ItemOver(Encode(kHead + "BAR Flags=0 FontID=0x0A000001 \"Old\\x00\"\n" +
                                        Text("in") + Button("Press")));
    const std::string before = StoredBody();
    // 65000 characters still fit a 16-bit length, yet with the record around them they must be
    // refused.
    const std::string huge(65000, 't');
    // Both setters build a record around a text of any length, so the refusal is tried on each.
    for (const char* name : {"SectionTitle", "ButtonText"}) {
      LogCaptureBegin();
      EXPECT_EQ(Chunk(item, "Everything")->SetPropertyText(name, huge.c_str(), 65000), 0) << name;
      EXPECT_NE(LogCaptureText().find("longer than a record can be"), std::string::npos) << name;
      LogCaptureEnd();
      // The refusal has to come before anything is written; the old title and button text must
      // still be there in full.
      EXPECT_EQ(StoredBody(), before) << name;
    }
    // The longest that fits goes in whole.
    const std::string long_title(60000, 'u');
    EXPECT_EQ(Chunk(item, "Everything")->SetPropertyText("SectionTitle", long_title.c_str(), 60000),
              1);
    // TextOf reads at most 4000 characters, so the comparison is with the first 4000 of the 60000.
    EXPECT_EQ(TextOf(Chunk(item, "Everything"), "SectionTitle"), long_title.substr(0, 4000));
    delete item;
  }
}

}  // namespace
}  // namespace qv::chunk_test
