// The record emitter: emit sequences and the node lists they leave, the
// structure refusals, cell fitting, the output segments and the small
// emitters.
#include <cstring>
#include <functional>
#include <memory>

#include "core/globals.h"
#include "platform/memory.h"
#include "records/actioncontext.h"
#include "records/emitter.h"
#include "records_support.h"

namespace qv::records_test {
namespace {

// One host record and its signature.
struct Rec {
  // The signature goes to EmitRecord beside the bytes, so a record can be passed whose bytes are
  // too short to hold a proper header, as the one-byte case of the length test does.
  WORD sig;
  Bytes bytes;
};

// The second byte holds the total length with the two header bytes counted in, so an empty body
// gives 2, as in 81 02 for Para(). One byte has to hold that total, which limits the body to 253
// bytes.
Rec ByteRecord(BYTE sig, Bytes body) {
  Bytes b{sig, static_cast<std::uint8_t>(body.size() + 2)};
  b.insert(b.end(), body.begin(), body.end());
  return {sig, b};
}
// Signature and total length take two bytes each, and the length counts these four: a body of 4
// bytes gives a length of 8.
Rec WordRecord(WORD sig, Bytes body) {
  Bytes b;
  PutU16(b, sig);
  PutU16(b, static_cast<unsigned>(body.size() + 4));
  b.insert(b.end(), body.begin(), body.end());
  return {sig, b};
}
// Four fixed bytes stand between the header and the characters, so an empty text is 8 bytes long
// and the characters start at offset 8, where Describe reads them. EmitTextRecord writes the same
// four bytes when it gets no header.
Rec Text(const std::string& text) {
  Bytes body{1, 0, 0, 10};
  body.insert(body.end(), text.begin(), text.end());
  return WordRecord(SIG_CD_TEXT, body);
}
Rec Para() { return ByteRecord(0x81, {}); }
// The id sits at offset 2 of a four-byte record. An id of 0 asks the emitter to fill in the last
// paragraph id.
Rec Ref(unsigned id) {
  Bytes body;
  PutU16(body, id);
  return ByteRecord(0x83, body);
}
// A paragraph definition of 84 bytes.
Rec Def(unsigned id, unsigned left = 1440, unsigned right = 0, unsigned first = 1440,
        unsigned flags = 0) {
  CDPABDEFEXT d;
  d.signature = SIG_CD_PABDEFINITION;
  // The length written into the record has to agree with the 84 bytes copied out of the structure
  // below.
  d.length = 84;
  d.id = static_cast<WORD>(id);
  d.leftMargin = static_cast<WORD>(left);
  d.rightMargin = static_cast<WORD>(right);
  d.firstLineLeftMargin = static_cast<WORD>(first);
  d.flags = static_cast<WORD>(flags);
  const auto* p = reinterpret_cast<const std::uint8_t*>(&d);
  return {SIG_CD_PABDEFINITION, Bytes(p, p + 84)};
}
// The spacing lands at offset 8 of the record, low byte first. The tests pass 0xCF as the
// signature for a table nested in another one.
Rec TableBegin(unsigned spacing = 0, BYTE sig = 0xA3) {
  Bytes body(12, 0);
  body[6] = static_cast<std::uint8_t>(spacing & 0xFF);
  body[7] = static_cast<std::uint8_t>(spacing >> 8);
  return ByteRecord(sig, body);
}
// The defaults make a plain cell at row 0, column 0 that spans one column. Tests set the flag 0x02
// on cells whose borders are in bordersWord, and 0x04 on a cell covered by a spanning neighbour.
struct CellSpec {
  unsigned row = 0, column = 0, left = 0, right = 0;
  unsigned border = 0, flags = 0, bordersWord = 0, span = 1;
};
// Builds 18 bytes. The tests read them by offset: row at 2, column at 3, left at 4, right at 6,
// border at 10, flags at 11, borders word at 12 and span at 15. Inserting a field would move the
// later ones and break those checks.
Rec Cell(const CellSpec& c, BYTE sig = 0xA4) {
  Bytes body{static_cast<std::uint8_t>(c.row), static_cast<std::uint8_t>(c.column)};
  PutU16(body, c.left);
  PutU16(body, c.right);
  PutU16(body, 0);  // fractional width
  body.push_back(static_cast<std::uint8_t>(c.border));
  body.push_back(static_cast<std::uint8_t>(c.flags));
  PutU16(body, c.bordersWord);
  body.push_back(1);  // row span
  body.push_back(static_cast<std::uint8_t>(c.span));
  PutU16(body, 0);  // background colour
  return ByteRecord(sig, body);
}
// Left and right stay 0, which is enough for tests that look at numbering and structure but not at
// margins.
Rec CellAt(unsigned row, unsigned column) {
  CellSpec c;
  c.row = row;
  c.column = column;
  return Cell(c);
}
Rec TableEnd(BYTE sig = 0xA5) { return ByteRecord(sig, Bytes(6, 0)); }
// The bracketed signature sits at offset 4, where Describe picks it up.
Rec Bracket(BYTE sig, unsigned bracketed) {
  Bytes body;
  // Of the brackets built here, just the BEGIN of 0xFFFB has 1 in this word; its END and the other
  // brackets have 0.
  PutU16(body, sig == 0xDD && bracketed == 0xFFFB ? 1 : 0);
  PutU16(body, bracketed);
  return ByteRecord(sig, body);
}
Rec Begin(unsigned bracketed) { return Bracket(0xDD, bracketed); }
Rec End(unsigned bracketed) { return Bracket(0xDE, bracketed); }
Rec PreTable() { return WordRecord(SIG_CD_PRETABLEBEGIN, Bytes(44, 0)); }
// The type is at offset 4; the zeros behind it bring the record to 16 bytes, so it is not refused
// as too short.
Rec Hotspot(WORD sig, unsigned type) {
  Bytes body;
  PutU16(body, type);
  body.resize(12, 0);
  return WordRecord(sig, body);
}
Rec RowHeight() { return ByteRecord(0xE2, {0x20, 0x01}); }

// A node as text: signature and the fields the emitter touches.
std::string Describe(const RTRecordNode* n) {
  // Read as unsigned bytes, since with a signed char a row or column above 127 would print as a
  // negative number.
  const auto* d = reinterpret_cast<const std::uint8_t*>(n->data);
  switch (n->signature) {
    case SIG_CD_TEXT:
      // Needs a node of at least 8 bytes: with fewer, the start of the range would lie behind its
      // end.
      return "text '" + std::string(n->data + 8, n->data + n->length) + "'";
    case 0x81:
      return "para";
    case 0x83:
      return "ref " + std::to_string(GetU16(d + 2));
    case SIG_CD_PABDEFINITION:
      return "def " + std::to_string(GetU16(d + 4));
    // Outer and nested forms share one text here and in the cell and table end cases below, so a
    // node list does not show which of the two was emitted.
    case 0xA3:
    case 0xCF:
      return "table";
    case 0xA4:
    case 0xD0:
      return "cell r" + std::to_string(d[2]) + " c" + std::to_string(d[3]);
    case 0xA5:
    case 0xD1:
      return "end table";
    case 0xDD:
      // The bracketed signature is printed in decimal: 0xFFFB appears in the expected lists as
      // 65531 and 0xFF85 as 65413.
      return "begin " + std::to_string(GetU16(d + 4));
    case 0xDE:
      return "end " + std::to_string(GetU16(d + 4));
    default: {
      char hex[16];
      // Signatures without a case above come out as four hex digits, so a row height, 0xE2, reads
      // "00E2".
      std::snprintf(hex, sizeof hex, "%04X", n->signature);
      return hex;
    }
  }
}

// Fixture that feeds hand-made records to EmitRecord and reads back the node list on the item, the
// open segment and the emission state. The helpers are public because the setup lambdas of the
// sequence cases reach them through a plain EmitterTest pointer.
class EmitterTest : public RecordsTest {
 public:
  // The base class goes first: Reset uses the session, note and item of the fixture.
  void SetUp() override {
    RecordsTest::SetUp();
    Reset();
  }
  // The switch and the hook live outside the fixture and would carry over into the next test. The
  // emission state points at the session, item and note, so it goes before the base class takes
  // those down.
  void TearDown() override {
    RelaxStructureChecks = 0;
    ImportRecordHook() = nullptr;
    st_.reset();
    RecordsTest::TearDown();
  }
  // A fresh emission into an empty output list of the item (with its first
  // segment open unless told otherwise).
  void Reset(bool open = true) {
    // These values are not part of RTEmitState, so making a new one below would not reset them.
    RelaxStructureChecks = 0;
    LastEmittedSignature = 0;
    ImportRecordHook() = nullptr;
    // Waiting definitions hang on the session and would otherwise be picked up by references of
    // the next case that use the same id.
    FreePendingParagraphs(session_);
    RTItemState* state = item_->state;
    // With the pointer cleared, the next segment to be opened starts a new list, whose record
    // numbers begin at 1 again.
    if (state->outputRecords != nullptr) {
      Release(state->outputRecords);
      state->outputRecords = nullptr;
    }
    // These three are kept on the item and outlive the emission state. A case that sets one has to
    // do so after Reset.
    state->imageData = 0;
    state->dropLargeParagraphs = 0;
    state->emptyTextInSpan = 0;
    st_ = std::make_unique<RTEmitState>();
    st_->session = session_;
    st_->item = item_;
    st_->noteHandle = note_;
    if (open) {
      // A failed assertion here leaves Reset but not the test that called it, which then goes on
      // without an open segment.
      ASSERT_EQ(InitRecordBuffer(st_.get()), NOERROR);
    }
  }
  STATUS Emit(const Rec& r) {
    return EmitRecord(r.bytes.data(), r.sig, static_cast<DWORD>(r.bytes.size()), st_.get());
  }
  // Emits every record; the status of the first that failed, else 0.
  STATUS EmitAll(const std::vector<Rec>& records) {
    // The records behind the first failing one are not emitted, so the node list then ends at the
    // last record that passed.
    for (const Rec& r : records)
      if (STATUS s = Emit(r); s != NOERROR) return s;
    return NOERROR;
  }
  // Null after Reset(false) until something is emitted. Nodes and NodeList read through it
  // unchecked and need a list to be there.
  RTRecordList* Out() { return item_->state->outputRecords; }
  RTItemState* ItemState() { return item_->state; }
  std::vector<std::string> Nodes() {
    std::vector<std::string> out;
    for (RTRecordNode* n = Out()->head; n != nullptr; n = n->next) out.push_back(Describe(n));
    return out;
  }
  // Gives the live nodes and not copies. Reset lets the list go, so fetch them again after it.
  std::vector<const RTRecordNode*> NodeList() {
    std::vector<const RTRecordNode*> out;
    for (RTRecordNode* n = Out()->head; n != nullptr; n = n->next) out.push_back(n);
    return out;
  }
  // What the emitter has written straight into the open segment. Ordinary records become nodes and
  // do not show up here; the paragraph break before a table and the copy of a waiting definition
  // do.
  Bytes Segment() { return Bytes(st_->segmentStart, st_->writeCursor); }

  // Replaced by each Reset, so switches set on it last until the next one.
  std::unique_ptr<RTEmitState> st_;
};

using Strings = std::vector<std::string>;

// The edge cases as emit sequences with the node list and segment bytes
// they leave.
TEST_F(EmitterTest, SequencesLeaveTheirNodeLists) {
  struct Case {
    const char* name;
    std::vector<Rec> records;
    Strings nodes;
    Bytes segment;
    // Run after Reset and before the first record; null when the case needs no switches on the
    // item.
    std::function<void(EmitterTest*)> before;
  };
  // In the id 0 case Def(4) makes 4 the last id, Ref(2) becomes a node, and Ref(0) takes 4 and is
  // folded into that node, leaving "ref 4". A table right after text puts a paragraph record, 81
  // 02, into the segment without a node; after a paragraph, an END or a pre-table begin it does
  // not. The cell rows 7, 7, 7, 0, 3, 9 are ignored: the second cell in column 0 starts row 1.
  const Case cases[] = {
      {"two empty texts", {Text(""), Text("")}, {"text ''"}, {}, nullptr},
      {"empty, full, empty text", {Text(""), Text("a"), Text("")},
       {"text ''", "text 'a'", "text ''"}, {}, nullptr},
      {"two references", {Ref(3), Ref(5)}, {"ref 5"}, {}, nullptr},
      {"reference with id 0 after a reference takes the last id",
       {Def(4), Ref(2), Ref(0)}, {"def 4", "ref 4"}, {}, nullptr},
      {"table begin after text",
       {Text("a"), TableBegin(), CellAt(0, 0), TableEnd()},
       {"text 'a'", "table", "cell r0 c0", "end table"}, {0x81, 0x02}, nullptr},
      {"table begin after a paragraph",
       {Text("a"), Para(), TableBegin(), CellAt(0, 0), TableEnd()},
       {"text 'a'", "para", "table", "cell r0 c0", "end table"}, {}, nullptr},
      {"table begin after an END",
       {Begin(0xFFFB), End(0xFFFB), TableBegin(), CellAt(0, 0), TableEnd()},
       {"begin 65531", "end 65531", "table", "cell r0 c0", "end table"}, {}, nullptr},
      {"table begin after a pre-table begin",
       {Text("a"), PreTable(), TableBegin(), CellAt(0, 0), TableEnd()},
       {"text 'a'", "FFFB", "table", "cell r0 c0", "end table"}, {}, nullptr},
      {"cells renumbered by column",
       {Para(), TableBegin(), CellAt(7, 0), CellAt(7, 1), CellAt(7, 2), CellAt(0, 0),
        CellAt(3, 1), CellAt(9, 2), TableEnd()},
       {"para", "table", "cell r0 c0", "cell r0 c1", "cell r0 c2", "cell r1 c0", "cell r1 c1",
        "cell r1 c2", "end table"},
       {}, nullptr},
      {"row height before the first cell",
       {Para(), TableBegin(), RowHeight(), CellAt(0, 0), TableEnd()},
       {"para", "table", "00E2", "cell r0 c0", "end table"}, {}, nullptr},
      {"V4 file hotspot inside a file hotspot",
       {Hotspot(0xFFA9, 4), Hotspot(0xFFAD, 10), ByteRecord(0xAE, {}), ByteRecord(0xAA, {})},
       {"FFA9", "FFAD", "00AE", "00AA"}, {}, nullptr},
      {"image data item",
       {Text("a"), Def(2), Ref(2), Begin(0xFF85), End(0xFF85), WordRecord(0xFFC3, Bytes(4, 0)),
        Para(), Begin(0xFFFB), WordRecord(0xFF99, Bytes(28, 0))},
       {"para", "begin 65531", "FF99"}, {},
       [](EmitterTest* t) { t->ItemState()->imageData = 1; }},
      {"large paragraphs dropped on request",
       {Para(), WordRecord(0xFF68, Bytes(4, 0)), Para()}, {"para", "para"}, {},
       [](EmitterTest* t) { t->ItemState()->dropLargeParagraphs = 1; }},
      {"large paragraphs kept by default",
       {Para(), WordRecord(0xFF68, Bytes(4, 0))}, {"para", "FF68"}, {}, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Reset();
    // Has to follow Reset, which clears the very flags these functions set.
    if (c.before) c.before(this);
    EXPECT_EQ(EmitAll(c.records), NOERROR);
    EXPECT_EQ(Nodes(), c.nodes);
    EXPECT_EQ(Segment(), c.segment);
    EXPECT_EQ(st_->ownErrorCode, 0);
  }
}

// Two definitions wait, and the one not asked for was added first, so taking simply the oldest
// would fail the test.
TEST_F(EmitterTest, ReferenceWhoseDefinitionWaitsBringsItFirst) {
  // A left margin other than the default of Def makes the byte comparison below tell this
  // definition from the one with id 9.
  const Rec def = Def(7, 720);
  ASSERT_EQ(AddPendingParagraph(session_, Def(9).bytes.data(), 84), NOERROR);
  ASSERT_EQ(AddPendingParagraph(session_, def.bytes.data(), 84), NOERROR);
  ASSERT_EQ(EmitAll({Text("a"), Ref(7)}), NOERROR);
  EXPECT_EQ(Nodes(), (Strings{"text 'a'", "def 7", "ref 7"}));
  // The definition is the second node, between the text and the reference that called for it.
  EXPECT_EQ(Bytes(Out()->head->next->data, Out()->head->next->data + 84), def.bytes);
  EXPECT_EQ(Segment(), def.bytes);  // the copy goes into the segment too
  EXPECT_EQ(FindPendingParagraph(session_, 7), nullptr);
  ASSERT_NE(FindPendingParagraph(session_, 9), nullptr);
  EXPECT_EQ(session_->globals->pendingParagraphCount, 1u);

  // A definition emitted with a waiting id lets the waiting one go.
  ASSERT_EQ(Emit(Def(9)), NOERROR);
  EXPECT_EQ(session_->globals->pendingParagraphCount, 0u);
}

// A reference after a reference is folded into it, but not when its own
// definition still waits: the reference would name a definition the output
// never gets.
TEST_F(EmitterTest, ReferenceAfterReferenceKeepsItsWaitingDefinition) {
  ASSERT_EQ(AddPendingParagraph(session_, Def(7).bytes.data(), 84), NOERROR);
  // Without the waiting definition these two would fold into a single "ref 7", as the two
  // references of the sequence test do.
  ASSERT_EQ(EmitAll({Ref(3), Ref(7)}), NOERROR);
  EXPECT_EQ(Nodes(), (Strings{"ref 3", "def 7", "ref 7"}));
  EXPECT_EQ(session_->globals->pendingParagraphCount, 0u);
}

TEST_F(EmitterTest, ParagraphIdsAreNumberedAndForced) {
  // A definition with id 0 gets the last id plus one and a reference with id 0 gets the last id
  // itself. Def(5) moves the last id to 5, so the closing Def(0) becomes 6.
  ASSERT_EQ(EmitAll({Def(0), Ref(0), Def(0), Text("x"), Ref(0), Def(5), Def(0)}), NOERROR);
  EXPECT_EQ(Nodes(), (Strings{"def 1", "ref 1", "def 2", "text 'x'", "ref 2", "def 5", "def 6"}));
  // A forced id replaces the record's own, here 20 for 3, and is used up by one record. The texts
  // in between keep the references from being folded together.
  st_->forcedParagraphId = 20;
  ASSERT_EQ(EmitAll({Def(3), Text("y")}), NOERROR);
  st_->forcedReferenceId = 30;
  ASSERT_EQ(EmitAll({Ref(3), Text("z")}), NOERROR);
  // With both set, the reference takes the paragraph id 40. The 50 is gone as well: the next
  // reference keeps its own 3.
  st_->forcedParagraphId = 40;
  st_->forcedReferenceId = 50;
  ASSERT_EQ(EmitAll({Ref(3), Text("w"), Ref(3)}), NOERROR);
  const Strings nodes = Nodes();
  // Skips the seven nodes already compared above.
  EXPECT_EQ(Strings(nodes.begin() + 7, nodes.end()),
            (Strings{"def 20", "text 'y'", "ref 30", "text 'z'", "ref 40", "text 'w'", "ref 3"}));
  // The forced definition moved the last id to 20; the references emitted after it with 30, 40 and
  // 3 did not.
  EXPECT_EQ(st_->lastParagraphId, 20);
}

// Runs each forbidden record twice on a fresh emission, first with the checks on and then relaxed.
// The refusal must leave the node list as it was, and the relaxed run must add exactly one node.
TEST_F(EmitterTest, StructureRefusalsRaiseTheirTexts) {
  struct Case {
    const char* name;
    std::vector<Rec> before;
    Rec refused;
    const char* text;
  };
  const Case cases[] = {
      {"text before the first cell", {Para(), TableBegin()}, Text("a"),
       "ORSAN: Invalid table format.  Operation failed!"},
      {"paragraph before the first cell", {Para(), TableBegin()}, Para(),
       "ORSAN: Invalid table format.  Operation failed!"},
      {"table end without a cell", {Para(), TableBegin()}, TableEnd(),
       "ORSAN: Table must contain at least one cell. Operation failed!"},
      {"table end without a table", {Text("a")}, TableEnd(),
       "ORSAN: Table end outside of table.  Operation failed!"},
      {"nested table end without a table", {}, TableEnd(0xD1),
       "ORSAN: Table end outside of table.  Operation failed!"},
      {"layout region inside a table", {Para(), TableBegin(), CellAt(0, 0)},
       ByteRecord(0xB7, Bytes(26, 0)), "ORSAN: Layout region cannot be inside table.  Operation failed!"},
      {"file hotspot inside a file hotspot", {Hotspot(0xFFA9, 4)}, Hotspot(0xFFA9, 10),
       "ORSAN: Non-nestable file hotspot.  Operation failed!"},
      {"file hotspot inside a V4 file hotspot", {Hotspot(0xFFAD, 4)}, Hotspot(0xFFA9, 4),
       "ORSAN: Non-nestable file hotspot.  Operation failed!"},
      {"V4 file hotspot inside a V4 file hotspot", {Hotspot(0xFFAD, 10)}, Hotspot(0xFFAD, 4),
       "ORSAN: Non-nestable file hotspot.  Operation failed!"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (int relax = 0; relax < 2; ++relax) {
      Reset();
      // Made anew for each run, so the message counts below start from zero.
      testing::HostRoutineCapture host;
      ASSERT_EQ(EmitAll(c.before), NOERROR);
      const std::size_t nodes = Nodes().size();
      // Switched after the leading records, which are valid and have to pass with the checks on.
      RelaxStructureChecks = relax;
      if (relax == 0) {
        // A refusal shows in four places: the returned status, the error code kept in the emission
        // state, the unchanged node count and one message to the host.
        EXPECT_EQ(Emit(c.refused), kStatusStructureRefused);
        EXPECT_EQ(st_->ownErrorCode, 20022);
        EXPECT_EQ(Nodes().size(), nodes);
        ASSERT_EQ(host.Messages().size(), 1u);
        EXPECT_EQ(host.Messages()[0].text, c.text);
        EXPECT_EQ(host.Messages()[0].code, 6);
      } else {
        EXPECT_EQ(Emit(c.refused), NOERROR);
        EXPECT_EQ(st_->ownErrorCode, 0);
        EXPECT_EQ(Nodes().size(), nodes + 1);
        EXPECT_TRUE(host.Messages().empty());
      }
    }
  }
}

TEST_F(EmitterTest, CellOutsideATableIsLoggedWithTheUniversalId) {
  testing::HostRoutineCapture host;
  testing::LogCapture log;
  ORIGINATORID oid;
  NoteGetInfo(note_, _NOTE_OID, &oid);
  char unid[40];
  // Four numbers of eight hex digits each, the higher half of each pair first: 32 characters and
  // the terminator, which fit into the 40 bytes.
  std::snprintf(unid, sizeof unid, "%08X%08X%08X%08X", oid.File.Innards[1], oid.File.Innards[0],
                oid.Note.Innards[1], oid.Note.Innards[0]);
  const std::string text = std::string("Quorvanta Delvane: Table cell outside of table. UNID ") +
                           unid + ".  Operation failed!";
  EXPECT_EQ(Emit(CellAt(0, 0)), kStatusStructureRefused);
  EXPECT_EQ(st_->ownErrorCode, 20022);
  // The refused cell was the first record, so the list exists but is still empty.
  EXPECT_EQ(Out()->head, nullptr);
  ASSERT_EQ(host.Messages().size(), 1u);
  EXPECT_EQ(host.Messages()[0].text, text);
  // The text goes to the log as well as to the host.
  EXPECT_TRUE(log.Contains(text)) << log.Text();

  // The same cell on the same emission state now passes, so the earlier refusal does not block
  // later records.
  RelaxStructureChecks = 1;
  EXPECT_EQ(Emit(CellAt(0, 0)), NOERROR);
}

TEST_F(EmitterTest, ChecksOffLetsEveryStructureThrough) {
  // This switch belongs to one emission, unlike RelaxStructureChecks. It also turns off numbering:
  // with the checks on, Def(0) and Ref(0) would come out with id 1 and the cell's row 4 would be
  // recounted.
  st_->checksOff = 1;
  ASSERT_EQ(EmitAll({CellAt(4, 2), TableEnd(), TableBegin(), Text("a"), Def(0), Ref(0)}), NOERROR);
  // Nothing is rewritten either.
  EXPECT_EQ(Nodes(), (Strings{"cell r4 c2", "end table", "table", "text 'a'", "def 0", "ref 0"}));
}

// The level arrays are indexed from 1 and the depth stops at 9, so the tenth table reuses the
// entries of the ninth.
TEST_F(EmitterTest, TenNestedTablesShareTheNinthLevel) {
  std::vector<Rec> records{Para()};
  for (int i = 0; i < 10; ++i) {
    // The outermost table and its cell use the plain signatures and the nine inside it the nested
    // ones.
    records.push_back(TableBegin(0, i == 0 ? 0xA3 : 0xCF));
    records.push_back(Cell(CellSpec{}, i == 0 ? 0xA4 : 0xD0));
  }
  ASSERT_EQ(EmitAll(records), NOERROR);
  EXPECT_EQ(st_->tableDepth, 9);
  for (int level = 1; level <= 9; ++level) EXPECT_EQ(st_->inTable[level], 1) << level;
  // The tenth table's cells count rows at level 9.
  ASSERT_EQ(EmitAll({Cell(CellSpec{}, 0xD0), Cell(CellSpec{}, 0xD0)}), NOERROR);
  // Since the tenth table began, three cells in column 0 have come, which are rows 0, 1 and 2.
  // Level 8 has seen a single cell and stays at 0.
  EXPECT_EQ(st_->rowCounter[9], 2);
  EXPECT_EQ(st_->rowCounter[8], 0);
  // One end takes the depth from 9 to 8 although ten tables were begun: the tenth never got a
  // level of its own.
  ASSERT_EQ(Emit(TableEnd(0xD1)), NOERROR);
  EXPECT_EQ(st_->tableDepth, 8);
}

TEST_F(EmitterTest, BorderSyncGivesTheTopBorderOfTheCellAbove) {
  st_->syncCellBorders = 1;
  // Border byte: left bits 0-1, right 2-3, top 4-5, bottom 6-7.
  CellSpec top;
  top.border = 0x80 | 0x01;  // bottom double, left single
  CellSpec below;
  below.column = 0;
  below.border = 0x10 | 0x04 | 0x03;  // top single, right single, left 3 (not a border)
  CellSpec wide_top;
  wide_top.column = 1;
  // This flag marks the cell whose borders are in the 16-bit word, with four bits a side, instead
  // of in the border byte.
  wide_top.flags = 0x02;
  wide_top.bordersWord = 0x3000;  // bottom 3
  CellSpec wide_below;
  wide_below.column = 1;
  wide_below.flags = 0x02;
  // Bits 8-11 hold 1 here and are to be replaced by the 3 from bits 12-15 of the cell above:
  // 0x0155 becomes 0x0355.
  wide_below.bordersWord = 0x0155;
  ASSERT_EQ(EmitAll({Para(), TableBegin(), Cell(top), Cell(wide_top)}), NOERROR);
  below.column = 0;
  // The second cell in column 0 opens the second row, so each of these two lies under the
  // first-row cell of its own column.
  ASSERT_EQ(EmitAll({Cell(below), Cell(wide_below), TableEnd()}), NOERROR);
  const std::vector<const RTRecordNode*> nodes = NodeList();
  // Paragraph, table, four cells and the table end: the cells are nodes 2 to 5.
  ASSERT_EQ(nodes.size(), 7u);
  const auto* first = reinterpret_cast<const std::uint8_t*>(nodes[2]->data);
  const auto* second = reinterpret_cast<const std::uint8_t*>(nodes[4]->data);
  const auto* wide = reinterpret_cast<const std::uint8_t*>(nodes[5]->data);
  EXPECT_EQ(first[10], 0x81);                 // first row unchanged
  EXPECT_EQ(second[2], 1);                    // second row
  // The byte goes in as 0x17 and comes out as 0x24: top 1 becomes 2 from the bottom above, right 1
  // stays, and left 3 becomes 0.
  EXPECT_EQ(second[10], 0x20 | 0x04);         // top double, right kept, left 3 dropped
  EXPECT_EQ(GetU16(wide + 12), 0x0355u);      // bits 8-11 from the bottom above

  // Without the switch nothing changes.
  Reset();
  ASSERT_EQ(EmitAll({Para(), TableBegin(), Cell(top), Cell(below), TableEnd()}), NOERROR);
  // Node 3 is the lower cell of this shorter sequence. Reset made a new emission state, in which
  // the switch is off.
  EXPECT_EQ(reinterpret_cast<const std::uint8_t*>(NodeList()[3]->data)[10], below.border);
}

// Cell paragraph definitions whose margins lie outside their cell.
TEST_F(EmitterTest, CellParagraphsAreFittedIntoTheirCells) {
  constexpr unsigned kSpacing = 20, kCellLeft = 1000, kCellRight = 3000;
  // The bounds are the cell's edges moved inwards by the table's spacing: 1000 + 20 = 1020 and
  // 3000 - 20 = 2980.
  constexpr unsigned L = kCellLeft + kSpacing, R = kCellRight - kSpacing;
  struct Case {
    int marginsByLevel;
    int fit;
    unsigned left, first, right;  // of the definition
    unsigned outLeft, outFirst, outRight, outFlags;
  };
  const Case cases[] = {
      // Outside the cell.
      {0, 0, 100, 200, 5000, L, L, R, 0x0184},
      {0, 1, 100, 200, 5000, L, L, R, 0x0184},
      {1, 1, 100, 200, 5000, L, L, R, 0x0184},
      {1, 0, 100, 200, 5000, 100, 200, 5000, 0},
      // Inside the cell: kept unless fitted exactly.
      {0, 0, 1500, 1600, 2500, 1500, 1600, 2500, 0x0184},
      {0, 1, 1500, 1600, 2500, L, L, R, 0x0184},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "marginsByLevel " << c.marginsByLevel << " fit " << c.fit
                                    << " left " << c.left);
    Reset();
    st_->marginsByLevel = c.marginsByLevel;
    // Index 1 is the level of the one table emitted here.
    st_->fitCellMargins[1] = c.fit;
    CellSpec cell;
    cell.left = kCellLeft;
    cell.right = kCellRight;
    // Def takes left, right and first line in this order, while the case lists left, first line
    // and right; keep the two apart when adding cases.
    ASSERT_EQ(EmitAll({Para(), TableBegin(kSpacing), Cell(cell), Def(0, c.left, c.right, c.first)}),
              NOERROR);
    const auto* d = reinterpret_cast<const std::uint8_t*>(Out()->tail->data);
    // Offsets in the definition: left margin at 14, right at 16, first line at 18, flags at 62.
    EXPECT_EQ(GetU16(d + 14), c.outLeft);
    EXPECT_EQ(GetU16(d + 18), c.outFirst);
    EXPECT_EQ(GetU16(d + 16), c.outRight);
    EXPECT_EQ(GetU16(d + 62), c.outFlags);
    // The first row's definition is the column's slot.
    const CDPABDEFEXT& slot = st_->levelTables[1][0];
    // The definition went in with id 0; the slot has the number it was given, 1.
    EXPECT_EQ(slot.id, 1);
    // When fitting applies, the slot holds the cell's bounds even if the definition itself kept
    // its margins: for left 1500 with fit 0 the node says 1500 and the slot 1020.
    const bool fitting = !c.marginsByLevel || c.fit;
    EXPECT_EQ(slot.leftMargin, fitting ? L : c.left);
    EXPECT_EQ(slot.rightMargin, fitting ? R : c.right);
  }
}

// The spacing is 0 here, so a fitted right margin is the cell's right edge itself, 3000. The
// spanning cell has that side fitted, and the covered cell has neither side fitted.
TEST_F(EmitterTest, SpanningAndCoveredCellsKeepTheirMargins) {
  CellSpec spanning;
  spanning.left = 1000;
  spanning.right = 3000;
  spanning.span = 2;
  CellSpec covered = spanning;
  covered.column = 1;
  covered.span = 1;
  // Marks the cell as covered by the spanning one to its left.
  covered.flags = 0x04;
  ASSERT_EQ(EmitAll({Para(), TableBegin(), Cell(spanning), Def(0, 100, 5000, 200), Cell(covered),
                     Def(0, 100, 5000, 200)}),
            NOERROR);
  const std::vector<const RTRecordNode*> n = NodeList();
  const auto* span_def = reinterpret_cast<const std::uint8_t*>(n[3]->data);
  EXPECT_EQ(GetU16(span_def + 14), 100u);   // left kept for a spanning cell
  EXPECT_EQ(GetU16(span_def + 16), 3000u);  // right fitted
  const auto* covered_def = reinterpret_cast<const std::uint8_t*>(n[5]->data);
  EXPECT_EQ(GetU16(covered_def + 14), 100u);
  EXPECT_EQ(GetU16(covered_def + 16), 5000u);
  EXPECT_EQ(GetU16(covered_def + 62), 0x0184u);  // flags whether covered or not
}

TEST_F(EmitterTest, ColumnsBeyondTheSlotsPassWithoutASlot) {
  // An untouched state to compare the slots with.
  const std::unique_ptr<RTEmitState> before = std::make_unique<RTEmitState>();
  CellSpec far;
  // Columns 64 and 200 both lie past the slots of a level. Their definitions must pass without
  // writing behind the end of the table.
  far.column = 64;
  far.left = 100;
  far.right = 900;
  CellSpec farther = far;
  farther.column = 200;
  ASSERT_EQ(EmitAll({Para(), TableBegin(), Cell(far), Def(0, 0, 5000), Cell(farther), Def(0)}),
            NOERROR);
  EXPECT_EQ(Nodes().size(), 6u);
  // Compares the slots of all levels, so a write into a neighbouring level would show as well.
  EXPECT_EQ(std::memcmp(st_->levelTables, before->levelTables, sizeof before->levelTables), 0);
  // The current column is still followed, whether it has a slot or not.
  EXPECT_EQ(st_->cellColumn[1], 200);
}

// The 8 subtracted from the text lengths are the text record's own header bytes, so the first two
// cases lie on either side of the limit of 64,382, which is also the capacity of a segment.
TEST_F(EmitterTest, RecordsTooLongOrTooShortAreRefusedUnread) {
  struct Case {
    const char* name;
    Rec record;
    STATUS status;
  };
  const Case cases[] = {
      {"text of 64,382 bytes", Text(std::string(64382 - 8, 'x')), NOERROR},
      {"text of 64,383 bytes", Text(std::string(64383 - 8, 'x')), kStatusBadArgument},
      {"short paragraph definition", WordRecord(SIG_CD_PABDEFINITION, Bytes(20, 0)),
       kStatusBadArgument},
      {"short reference", ByteRecord(0x83, {}), kStatusBadArgument},
      {"short table begin", ByteRecord(0xA3, Bytes(6, 0)), kStatusBadArgument},
      {"short cell", ByteRecord(0xA4, Bytes(12, 0)), kStatusBadArgument},
      {"short BEGIN", ByteRecord(0xDD, {0, 0}), kStatusBadArgument},
      {"short hotspot", WordRecord(0xFFAD, {}), kStatusBadArgument},
      {"short link", WordRecord(0xFF5A, {1, 0}), kStatusBadArgument},
      {"one byte", {0x81, {0x81}}, kStatusBadArgument},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Reset();
    EXPECT_EQ(Emit(c.record), c.status);
    // A refused record leaves no node behind, and the accepted one does.
    EXPECT_EQ(Out()->head != nullptr, c.status == NOERROR);
    // Matters for the short table begin, which must be refused before it opens a level.
    EXPECT_EQ(st_->tableDepth, 0);
  }
  EXPECT_EQ(EmitRecord(nullptr, SIG_CD_TEXT, 8, st_.get()), kStatusBadArgument);
}

TEST_F(EmitterTest, NoItemOrItemStateGives257) {
  // This state has neither item nor session, while the second half of the test has an item whose
  // state is missing.
  const auto none = std::make_unique<RTEmitState>();
  EXPECT_EQ(EmitRecord(Text("a").bytes.data(), SIG_CD_TEXT, 9, none.get()), kStatusGenericFailure);
  RTItemState* state = item_->state;
  // Taken away for one call. It has to be back before Out() reads through it and before the
  // fixture is taken down.
  item_->state = nullptr;
  EXPECT_EQ(Emit(Text("a")), kStatusGenericFailure);
  item_->state = state;
  EXPECT_EQ(Out()->head, nullptr);
}

TEST_F(EmitterTest, NodeThatCannotGetItsDataLeavesTheListAsItWas) {
  testing::LogCapture log;
  ASSERT_EQ(EmitAll({Text("a"), Para()}), NOERROR);
  RTRecordNode* tail = Out()->tail;
  // A size no pool block has yet, so the pool must ask the platform.
  PlatformFailNextAllocations(4);
  EXPECT_EQ(Emit(Text(std::string(30000, 'y'))), kStatusOutOfMemory);
  // Takes back the failures not yet used up, so that the emission at the end can allocate again.
  PlatformFailNextAllocations(0);
  EXPECT_TRUE(log.Contains("Out of memory at")) << log.Text();
  EXPECT_EQ(Out()->tail, tail);
  // A half-linked node would show here: the old tail must still be the end of the chain.
  EXPECT_EQ(tail->next, nullptr);
  EXPECT_EQ(Nodes(), (Strings{"text 'a'", "para"}));
  ASSERT_EQ(Emit(Text("b")), NOERROR);
  // The failed record used up no number: the text after records 1 and 2 becomes 3.
  EXPECT_EQ(Out()->tail->recordNumber, 3u);
}

TEST_F(EmitterTest, ImportSinkTakesRecordsUnchanged) {
  // The hook is a plain function pointer and its lambda cannot capture, so it reaches the local
  // vector through this static.
  static std::vector<Rec>* taken = nullptr;
  std::vector<Rec> got;
  taken = &got;
  ImportRecordHook() = [](const char* record, WORD sig, DWORD length, RTImportQueue*) -> STATUS {
    taken->push_back({sig, Bytes(record, record + length)});
    // An arbitrary value that has to come back as the result of Emit, which shows that the hook's
    // status is handed through.
    return 77;
  };
  int queue = 0;
  // The sink just has to be non-null to divert the records; the hook above ignores its queue
  // argument, so the address of an int will do.
  st_->importSink = reinterpret_cast<RTImportQueue*>(&queue);
  // Without a sink this sequence would not pass unchanged: it has text before the first cell, a
  // reference with id 0, a second empty text and a cell whose row would be recounted.
  const std::vector<Rec> records{TableBegin(), Text("a"), Ref(0), Text(""), Text(""), CellAt(5, 3)};
  for (const Rec& r : records) EXPECT_EQ(Emit(r), 77);
  ASSERT_EQ(got.size(), records.size());
  for (std::size_t i = 0; i < records.size(); ++i) {
    EXPECT_EQ(got[i].sig, records[i].sig);
    EXPECT_EQ(got[i].bytes, records[i].bytes);
  }
  EXPECT_EQ(Out()->head, nullptr);
  // The table begin went to the sink without opening a level in the emission state.
  EXPECT_EQ(st_->tableDepth, 0);
  // The vector ends with the test while the static stays, so the pointer is cleared.
  taken = nullptr;
}

// Paragraph nodes get the room of a whole definition, like loaded ones: the
// bytes behind a short record are there and zero.
TEST_F(EmitterTest, ParagraphNodesHaveRoomForAWholeDefinition) {
  ASSERT_EQ(EmitAll({Def(3), Ref(3)}), NOERROR);
  for (const RTRecordNode* n : NodeList()) {
    SCOPED_TRACE(Describe(n));
    // Reads behind the record's own length, 84 bytes for the definition and 4 for the reference.
    // That is valid for paragraph nodes alone, as they are allocated with kPabBufferSize bytes.
    const Bytes room(n->data + n->length, n->data + kPabBufferSize);
    EXPECT_EQ(room, Bytes(kPabBufferSize - n->length, 0));
  }
}

TEST_F(EmitterTest, EveryRecordClearsMergeStateAndAutoMerge) {
  // Both flags are set first, so the zeros below can come from nothing but the emission.
  item_->autoMergeText = 1;
  st_->mergeFlag = 1;
  ASSERT_EQ(Emit(Text("a")), NOERROR);
  EXPECT_EQ(item_->autoMergeText, 0);
  EXPECT_EQ(st_->mergeFlag, 0);
  EXPECT_EQ(LastEmittedSignature, SIG_CD_TEXT);
  // Two texts in a row stay two nodes: the emitter never merges.
  ASSERT_EQ(Emit(Text("b")), NOERROR);
  EXPECT_EQ(Nodes(), (Strings{"text 'a'", "text 'b'"}));
}

TEST_F(EmitterTest, NodesAreMarkedOnRequest) {
  ASSERT_EQ(Emit(Text("a")), NOERROR);
  session_->globals->markEmittedNodes = 1;
  ASSERT_EQ(Emit(Text("b")), NOERROR);
  // The switch sits on the session and not on the emission state, so it is put back before the
  // last record is emitted.
  session_->globals->markEmittedNodes = 0;
  st_->markExistingNodes = 1;
  ASSERT_EQ(Emit(Ref(1)), NOERROR);
  const std::vector<const RTRecordNode*> n = NodeList();
  constexpr WORD kMarks = kNodeOwnsData | kNodeMarkedPresent | kNodeMarkedByEmitter;
  EXPECT_EQ(n[0]->flags & kMarks, kNodeOwnsData | kNodeMarkedPresent);
  // The session's switch adds the emitter's mark to the usual ones. The switch on the emission
  // state works the other way: node 2 lacks even the mark the first node got by default.
  EXPECT_EQ(n[1]->flags & kMarks, kNodeOwnsData | kNodeMarkedByEmitter | kNodeMarkedPresent);
  EXPECT_EQ(n[2]->flags & kMarks, kNodeOwnsData);
}

TEST_F(EmitterTest, EmptyTextInsideATextSpanIsFlaggedOnTheItem) {
  ASSERT_EQ(EmitAll({Begin(0xFF85), Text("")}), NOERROR);
  EXPECT_EQ(item_->state->emptyTextInSpan, 1u);
  // 1 stands for a run that so far has just an empty text. The END sets 3, so an empty text behind
  // the span does not count as the second of two and is kept.
  EXPECT_EQ(st_->textRunState, 1);
  ASSERT_EQ(Emit(End(0xFF85)), NOERROR);
  EXPECT_EQ(st_->textRunState, 3);
  EXPECT_EQ(st_->inTextSpan, 0);
}

TEST_F(EmitterTest, TableTemplatesAreSavedAndRestored) {
  st_->paragraphTemplate.id = 11;
  st_->referenceTemplate[2] = 11;
  ASSERT_EQ(EmitAll({Para(), TableBegin(), CellAt(0, 0)}), NOERROR);
  // Changed inside the table, so the values 11 checked after the table end can only be the saved
  // ones.
  st_->paragraphTemplate.id = 12;
  st_->referenceTemplate[2] = 12;
  ASSERT_EQ(Emit(TableEnd()), NOERROR);
  EXPECT_EQ(st_->paragraphTemplate.id, 11);
  EXPECT_EQ(st_->referenceTemplate[2], 11);
  // Holds until the next record: the paragraph below clears it.
  EXPECT_EQ(st_->tableJustEnded, 1);
  ASSERT_EQ(Emit(Para()), NOERROR);
  EXPECT_EQ(st_->tableJustEnded, 0);

  // A stray table end (passed with relaxed checks) has no saved templates
  // to restore: the current ones stay.
  RelaxStructureChecks = 1;
  st_->paragraphTemplate.id = 13;
  ASSERT_EQ(Emit(TableEnd()), NOERROR);
  EXPECT_EQ(st_->paragraphTemplate.id, 13);
}

TEST_F(EmitterTest, HotspotsSetAndClearTheirFlags) {
  st_->lastParagraphId = 6;
  ASSERT_EQ(Emit(Hotspot(0xFFAD, 11)), NOERROR);
  EXPECT_EQ(st_->inLinkHotspot, 1);
  EXPECT_EQ(st_->inNotedHotspot, 1);
  // The hotspot notes the last paragraph id less one: 6 gives 5.
  EXPECT_EQ(st_->hotspotParagraphId, 5);
  // 0xAE ends a hotspot begun with 0xFFAD, and 0xAA further down ends one begun with 0xFFA9.
  ASSERT_EQ(EmitHotspotEnd(st_.get(), 0xAE), NOERROR);
  EXPECT_EQ(st_->inLinkHotspot, 0);
  EXPECT_EQ(st_->inNotedHotspot, 0);
  ASSERT_EQ(Emit(Hotspot(0xFFA9, 22)), NOERROR);
  EXPECT_EQ(st_->inType1or22Hotspot, 1);
  EXPECT_EQ(st_->inNotedHotspot, 1);  // 22 has the bit 0x4
  ASSERT_EQ(Emit(ByteRecord(0xAA, {})), NOERROR);
  EXPECT_EQ(st_->inType1or22Hotspot, 0);
  Bytes link(10, 0);
  link[8] = 2;
  // The first four bytes are left off because WordRecord writes its own header. The 2 thus stays
  // at offset 8 of the finished record.
  ASSERT_EQ(Emit(WordRecord(0xFF78, Bytes(link.begin() + 4, link.end()))), NOERROR);
  EXPECT_EQ(st_->inLinkHotspot, 1);
  ASSERT_EQ(Emit(WordRecord(0xFFCC, Bytes(4, 0))), NOERROR);
  EXPECT_EQ(st_->inHtmlPassthru, 1);
  ASSERT_EQ(Emit(WordRecord(0xFFCD, Bytes(4, 0))), NOERROR);
  EXPECT_EQ(st_->inHtmlPassthru, 0);
}

TEST_F(EmitterTest, SmallEmittersLayOutTheirRecords) {
  // Only the last four bytes reach the record. The first four are signature and length, which the
  // emitter writes itself, as the expected 85 FF 0D 00 shows.
  const BYTE header[8] = {0, 0, 0, 0, 4, 1, 2, 12};
  ASSERT_EQ(EmitBeginRecord(0xFFFB, 1, st_.get()), NOERROR);
  ASSERT_EQ(EmitEndRecord(0xFFFB, 1, st_.get()), NOERROR);
  ASSERT_EQ(EmitColorRecord(210, 0x00C0FFEE, 0x0010, st_.get()), NOERROR);
  ASSERT_EQ(EmitTextRecord("hello", 5, nullptr, st_.get()), NOERROR);
  ASSERT_EQ(EmitTextRecord("there", 5, header, st_.get()), NOERROR);
  ASSERT_EQ(EmitNamedRecord(0x0102, std::string(200, 'n').c_str(), 200, st_.get()), NOERROR);
  ASSERT_EQ(EmitShortRecord(87, 0x11223344, 0x55667788, st_.get()), NOERROR);
  ASSERT_EQ(EmitHotspotEnd(st_.get(), 174), NOERROR);
  ASSERT_EQ(EmitTextRecord(nullptr, 0, nullptr, st_.get()), NOERROR);

  std::vector<Bytes> got;
  for (const RTRecordNode* n : NodeList()) got.emplace_back(n->data, n->data + n->length);
  // Nine calls leave ten nodes, because the hotspot end emits two: its own record and an END
  // bracket that names 174.
  ASSERT_EQ(got.size(), 10u);
  EXPECT_EQ(got[0], (Bytes{0xDD, 6, 1, 0, 0xFB, 0xFF}));
  EXPECT_EQ(got[1], (Bytes{0xDE, 6, 1, 0, 0xFB, 0xFF}));
  // The flags passed as 0x0010 arrive as 0x11, with the lowest bit added, and the colour follows
  // low byte first.
  EXPECT_EQ(got[2], (Bytes{210, 8, 0x11, 0x00, 0xEE, 0xFF, 0xC0, 0}));
  EXPECT_EQ(got[3], (Bytes{0x85, 0xFF, 13, 0, 1, 0, 0, 10, 'h', 'e', 'l', 'l', 'o'}));
  EXPECT_EQ(got[4], (Bytes{0x85, 0xFF, 13, 0, 4, 1, 2, 12, 't', 'h', 'e', 'r', 'e'}));
  Bytes label(140, 0);
  label[0] = 0xE3;
  label[1] = 0xFF;
  label[2] = 140;
  // The name of 200 characters is cut to 127, so a zero byte still follows it. The first argument,
  // 0x0102, ends up in the last two bytes.
  std::fill(label.begin() + 4, label.begin() + 4 + 127, 'n');
  label[138] = 0x02;
  label[139] = 0x01;
  EXPECT_EQ(got[5], label);
  // The two values passed in fill the last eight bytes, each low byte first.
  EXPECT_EQ(got[6], (Bytes{87, 20, 2, 0, 131, 0, 0, 0, 0, 0, 0, 0, 0x44, 0x33, 0x22, 0x11, 0x88,
                           0x77, 0x66, 0x55}));
  EXPECT_EQ(got[7], (Bytes{0xAE, 2}));
  EXPECT_EQ(got[8], (Bytes{0xDE, 6, 0, 0, 174, 0}));
  // A null text of length 0 gives a valid empty text with the default four bytes.
  EXPECT_EQ(got[9], (Bytes{0x85, 0xFF, 8, 0, 1, 0, 0, 10}));
  EXPECT_EQ(NodeList()[7]->signature, 174);
}

// The pending text run of the chunk engine, re-emitted alone or with new
// text in place of the old.
TEST_F(EmitterTest, PendingTextRunsAreReEmitted) {
  // A source list to walk: BEGIN text, text, colour, text, END, text.
  RTRecordList source;
  // The run ends at the END record, so "after" must not be emitted. The second text inside it is
  // left out too: the run comes back with one text, the old first one or the new one in its place.
  const std::vector<Rec> bracketed{Begin(0xFF85), Text("a"),  ByteRecord(0xD2, Bytes(6, 0)),
                                   Text("b"),     End(0xFF85), Text("after")};
  // Without a bracket the run is the effect record and the one text behind it; "b" is no longer
  // part of it.
  const std::vector<Rec> effect{WordRecord(0xFFC3, Bytes(4, 0)), Text("a"), Text("b")};
  struct Case {
    const char* name;
    const std::vector<Rec>* run;
    bool with_text;
    Strings nodes;
  };
  const Case cases[] = {
      {"bracketed", &bracketed, false, {"begin 65413", "text 'a'", "00D2", "end 65413"}},
      {"bracketed with text", &bracketed, true, {"begin 65413", "text 'new'", "00D2", "end 65413"}},
      {"text effect", &effect, false, {"FFC3", "text 'a'"}},
      {"text effect with text", &effect, true, {"FFC3", "text 'new'"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Reset();
    // The previous case freed its nodes, so the list starts empty again.
    source = RTRecordList();
    for (const Rec& r : *c.run) {
      RTRecordNode* n = AppendRecordNode(session_, &source, r.sig,
                                         static_cast<DWORD>(r.bytes.size()),
                                         static_cast<DWORD>(r.bytes.size()), kNodeOwnsData);
      ASSERT_NE(n, nullptr);
      std::memcpy(n->data, r.bytes.data(), r.bytes.size());
    }
    auto ctx = std::make_unique<RTActionContext>();
    ctx->session = session_;
    // The context works on a copy of the emission state. The copy points to the same item, so the
    // nodes appear in Out(), but st_ does not follow what the copy does to its cursor and flags.
    ctx->emit = *st_;
    // Points into the source list, which therefore has to outlive the flush and is freed after it.
    ctx->pendingTextRun = source.head;
    const STATUS s = c.with_text ? FlushPendingRecordsWithText("new", 3, nullptr, ctx.get())
                                 : FlushPendingRecords(ctx.get());
    EXPECT_EQ(s, NOERROR);
    EXPECT_EQ(Nodes(), c.nodes);
    FreeItemRecords(session_, &source);
  }
  Reset();
  auto ctx = std::make_unique<RTActionContext>();
  ctx->emit = *st_;
  // Without a pending run the flush succeeds and emits nothing.
  EXPECT_EQ(FlushPendingRecords(ctx.get()), NOERROR);
  EXPECT_EQ(Out()->head, nullptr);
}

TEST_F(EmitterTest, OutputSegmentsFollowEachOther) {
  RTRecordList* list = Out();
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->noteHandle, note_);
  EXPECT_STREQ(list->itemName, "Body");
  RTRecordSegment* first = list->firstSegment;
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->segmentNumber, 0);
  EXPECT_EQ(first->firstRecord, 1u);
  EXPECT_EQ(st_->segmentCapacity, 64382u);
  EXPECT_EQ(list->valueLength, 64382u);

  // Segment room counts the bytes the segment holds and the record: a record
  // that would leave less than 16,384 bytes free opens the next segment.
  ASSERT_EQ(EmitAll({Text("a"), TableBegin(), CellAt(0, 0), TableEnd()}), NOERROR);
  EXPECT_EQ(Segment(), (Bytes{0x81, 0x02}));
  // The record is 47,996 bytes long. With the 2 bytes already used that leaves exactly 16,384 of
  // the 64,382 free, which is still enough.
  ASSERT_EQ(Emit(Text(std::string(64382 - 16384 - 2 - 8, 'x'))), NOERROR);
  EXPECT_EQ(list->currentSegment, first);
  ASSERT_EQ(Emit(Text("y")), NOERROR);
  EXPECT_EQ(list->currentSegment, first);
  // One byte longer leaves 16,383 and forces the next segment. The two texts emitted before it
  // took no segment room, since they went into nodes.
  ASSERT_EQ(Emit(Text(std::string(64382 - 16384 - 2 - 8 + 1, 'z'))), NOERROR);
  RTRecordSegment* second = list->currentSegment;
  ASSERT_NE(second, first);
  EXPECT_EQ(first->next, second);
  // Leaving a segment fills in its used length and its last record; record 7 is the one that
  // opened the second.
  EXPECT_EQ(first->usedLength, 2u);
  EXPECT_EQ(first->lastRecord, 6u);
  EXPECT_EQ(second->segmentNumber, 1);
  EXPECT_EQ(second->firstRecord, 7u);
  EXPECT_EQ(second->lastRecord, 7u);
  EXPECT_EQ(list->valueCopy, second->buffer);
  EXPECT_EQ(Out()->tail->recordNumber, 7u);
  ASSERT_EQ(CloseRecordBuffer(st_.get()), NOERROR);
  // The long text is a node, so the second segment closes with nothing written into it.
  EXPECT_EQ(second->usedLength, 0u);
  EXPECT_EQ(second->lastRecord, 7u);
}

TEST_F(EmitterTest, FirstEmitOpensASegmentWhenNoneIsOpen) {
  // Leaves the item without an output list, so the emission has to make both the list and its
  // first segment.
  Reset(false);
  ASSERT_EQ(Emit(Text("a")), NOERROR);
  ASSERT_NE(Out(), nullptr);
  EXPECT_NE(st_->segmentStart, nullptr);
  EXPECT_EQ(Nodes(), Strings{"text 'a'"});
}

TEST_F(EmitterTest, BufferHandlesAreFreedFromTheGivenIndex) {
  DHANDLE handles[3] = {};
  for (DHANDLE& h : handles) ASSERT_EQ(OSMemAlloc(0, 64, &h), NOERROR);
  st_->handleTable[0].handle = handles[0];
  st_->handleTable[1].handle = handles[1];
  st_->handleCount = 2;
  st_->bufferHandle = handles[2];
  // The buffer is locked on purpose: freeing has to work with the lock still held.
  ASSERT_NE(MemLock(handles[2]), nullptr);
  EXPECT_EQ(FreeRecordBufferHandles(st_.get(), 1), NOERROR);
  EXPECT_EQ(st_->handleCount, 0);
  // The entry below the index is cleared as well, although its memory is left alone. The caller
  // must have kept the handle to free it, as this test does at its end.
  EXPECT_EQ(st_->handleTable[0].handle, NULLHANDLE);
  EXPECT_EQ(st_->bufferHandle, NULLHANDLE);
  EXPECT_EQ(MemSize(handles[0]), 64u);  // below the index: left to its owner
  EXPECT_EQ(MemSize(handles[1]), 0u);
  EXPECT_EQ(MemSize(handles[2]), 0u);
  MemFree(handles[0]);
}

TEST_F(EmitterTest, PendingPoolHoldsAThousand) {
  const Rec def = Def(1);
  // The same id is added again and again; the pool does not refuse duplicates, and each takes a
  // slot.
  for (DWORD i = 0; i < kPendingParagraphSlots; ++i)
    ASSERT_EQ(AddPendingParagraph(session_, def.bytes.data(), 84), NOERROR);
  // The pool is full now, so one more is refused.
  EXPECT_EQ(AddPendingParagraph(session_, def.bytes.data(), 84), kStatusGenericFailure);
  // Each definition with the id takes one of them away.
  ASSERT_EQ(EmitAll({Def(1), Def(1)}), NOERROR);
  EXPECT_EQ(session_->globals->pendingParagraphCount, kPendingParagraphSlots - 2);
  FreePendingParagraphs(session_);
  EXPECT_EQ(session_->globals->pendingParagraphCount, 0u);
}

}  // namespace
}  // namespace qv::records_test
