// New form fields put in at the targets of a chunk: what the field builder
// writes for a type, kind and options, the names made the note's own, the
// LotusScript module and JavaScript event records of the chunk's event
// texts, and the refusals that leave the note as it was.
#include <cstring>
#include <string>
#include <vector>

#include "chunk_test_support.h"
#include "records/layouts.h"

namespace qv::chunk_test {
namespace {

std::string Text(const char* t) { return std::string("TEXT FontID=0x0A000001 \"") + t + "\"\n"; }
const std::string kBody = Text("a") + "PARAGRAPH\n" + Text("b");

constexpr WORD kField = 0xFF8A, kExtField = 0xFFB0, kFormat = 0xFFFE, kControl = 0xFFF7,
               kEvent = 0xFFF9, kScript = 0xFFDC;

// What a test passes to AppendField beside the name.
struct FieldCall {
  const char* name = "F";
  const char* type = nullptr;
  const char* kind = nullptr;
  const char* formula = nullptr;
  const char* choices = nullptr;
  const char* description = nullptr;
  const char* options = nullptr;
};

class FieldMethodsTest : public ChunkTest {
 protected:
  VexilRTChunk* Target() { return Chunk(ItemOver(Encode(kBody)), "Text 2"); }
  WORD Append(VexilRTChunk* chunk, const FieldCall& c) {
    return chunk->AppendField(
        c.name, c.type, c.kind, c.formula, c.formula ? static_cast<WORD>(std::strlen(c.formula)) : 0,
        nullptr, 0, nullptr, 0, nullptr, c.choices,
        c.choices ? static_cast<WORD>(std::strlen(c.choices)) : 0, c.description, c.options);
  }
  // The stored records of the body of the given signature.
  std::vector<testing::HostRecord> All(WORD sig) {
    std::vector<testing::HostRecord> out;
    for (const testing::HostRecord& r : testing::StoredRecords(StoredBody()))
      if (r.signature == sig) out.push_back(r);
    return out;
  }
  // The item's text (empty when absent).
  std::string ItemText(const char* name) {
    BLOCKID item, value;
    WORD type = 0;
    DWORD length = 0;
    if (NSFItemInfo(note_, name, 0, &item, &type, &value, &length) != NOERROR) return "";
    const char* p = static_cast<const char*>(MemLock(value));
    std::string text = length > 2 ? std::string(p + 2, length - 2) : "";
    MemUnlock(value);
    return text;
  }
  std::vector<std::string> Fields() {
    std::vector<std::string> out;
    const WORD count = ItemTextListCount(note_, "$Fields");
    for (WORD i = 0; i < count; ++i) {
      char buf[128];
      ItemTextListGet(note_, "$Fields", i, buf, sizeof buf);
      out.push_back(buf);
    }
    return out;
  }
};

// Stored-form offsets of the records (their fields are packed as stored).
WORD Word(const testing::HostRecord& r, DWORD at) { return testing::GetWord(r.bytes.data(), at); }
DWORD Dword(const testing::HostRecord& r, DWORD at) {
  return Word(r, at) | (static_cast<DWORD>(Word(r, at + 2)) << 16);
}

TEST_F(FieldMethodsTest, TypesKindsAndOptionsAsTheBuilderWritesThem) {
  struct Case {
    FieldCall call;
    WORD dataType;
    WORD delimiters;
    WORD flagsSet;    // bits of the field flags that must be set
    WORD flagsClear;  // and clear
  };
  const std::vector<Case> cases = {
      {{"T", "Text", nullptr, nullptr, nullptr, nullptr, "Multiple=Yes"}, 0x0501, 0x3006, 0x008A, 0},
      {{"T", "Text"}, 0x0500, 0, 0x008A, 0},
      {{"N", "Number", "Computed"}, 0x0300, 0, 0x0108, 0x0002},
      {{"D", "Date/Time", "Computed for display"}, 0x0400, 0, 0x0100, 0x000A},
      {{"R", "RichText"}, 0x0001, 0, 0x0080, 0},
      {{"A", "Authors"}, 0x0500, 0, 0x0085, 0},
      {{"P", "Password"}, 0x0500, 0, 0x2080, 0},
      {{"K", "Dialog list", nullptr, nullptr, "red,green,blue"}, 0x0500, 0, 0x0280, 0},
      {{"C", "Checkbox", nullptr, nullptr, "a,b"}, 0x0501, 0, 0x4280, 0},
      {{"C", "Checkbox", nullptr, nullptr, "a,b", nullptr, "Multiple=Yes"}, 0x0501, 0x3006, 0x4280, 0},
      {{"S", "Text", "Computed when composed"}, 0x0500, 0, 0, 0x010A},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.call.type) + " " + (c.call.kind ? c.call.kind : ""));
    VexilRTChunk* chunk = Target();
    EXPECT_EQ(Append(chunk, c.call), NOERROR);
    EXPECT_EQ(chunk->status, NOERROR);
    const std::vector<testing::HostRecord> fields = All(kField);
    ASSERT_EQ(fields.size(), 1u);
    const testing::HostRecord& f = fields[0];
    EXPECT_EQ(Word(f, layout::CDFIELD::kStoredDataTypeAt), c.dataType);
    EXPECT_EQ(Word(f, layout::CDFIELD::kStoredListDelimAt), c.delimiters);
    const WORD flags = Word(f, layout::CDFIELD::kStoredFlagsAt);
    EXPECT_EQ(flags & c.flagsSet, c.flagsSet);
    EXPECT_EQ(flags & c.flagsClear, 0);
    EXPECT_EQ(All(kExtField).size(), 1u);
    EXPECT_EQ(All(kFormat).size(), 1u);
    EXPECT_EQ(Fields(), std::vector<std::string>{c.call.name});
  }
}

TEST_F(FieldMethodsTest, ChoicesSplitAtEveryComma) {
  struct Case {
    const char* choices;
    std::vector<std::string> list;
    DWORD columns;  // minus one
  };
  const Case cases[] = {{"red,green,blue", {"red", "green", "blue"}, 2},
                        {"a,,b,", {"a", "", "b", ""}, 3},
                        {"1,2,3,4,5,6,7,8,9", {"1", "2", "3", "4", "5", "6", "7", "8", "9"}, 4}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.choices);
    VexilRTChunk* chunk = Target();
    EXPECT_EQ(Append(chunk, {"K", "Dialog list", nullptr, nullptr, c.choices}), NOERROR);
    const testing::HostRecord f = All(kField).at(0);
    const DWORD at = layout::CDFIELD::kStoredSize + Word(f, layout::CDFIELD::kStoredNameLengthAt) +
                     Word(f, layout::CDFIELD::kStoredDescLengthAt);
    const WORD count = Word(f, at);
    ASSERT_EQ(count, c.list.size());
    DWORD text = at + 2 + 2 * count;
    for (WORD i = 0; i < count; ++i) {
      const WORD n = Word(f, at + 2 + 2 * i);
      EXPECT_EQ(std::string(f.bytes.begin() + text, f.bytes.begin() + text + n), c.list[i]);
      text += n;
    }
    EXPECT_EQ(Word(f, layout::CDFIELD::kStoredTextValueLengthAt), text - at);
    const testing::HostRecord x = All(kExtField).at(0);
    EXPECT_EQ((Dword(x, layout::CDEXTFIELD::kStoredFlags1At) >> 25) & 7, c.columns);
  }
}

TEST_F(FieldMethodsTest, NativeSizesAndDateFormatsGoToTheirBytes) {
  struct Case {
    const char* options;
    WORD width, percent, flags;
  };
  const Case cases[] = {{"OSStyle=Native Width=20", 0, 20, 0x20},
                        {"OSStyle=Native Width=2", 2880, 0, 0},
                        {"OSStyle=Native Width=1in", 1440, 0, 0},
                        {"OSStyle=Native Width=0", 1440, 0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    VexilRTChunk* chunk = Target();
    EXPECT_EQ(Append(chunk, {"W", "Text", nullptr, nullptr, nullptr, nullptr, c.options}), NOERROR);
    const std::vector<testing::HostRecord> controls = All(kControl);
    ASSERT_EQ(controls.size(), 1u);
    EXPECT_EQ(Word(controls[0], layout::CDEMBEDDEDCTL::kStoredWidthAt), c.width);
    EXPECT_EQ(Word(controls[0], layout::CDEMBEDDEDCTL::kStoredPercentageAt), c.percent);
    EXPECT_EQ(Word(controls[0], layout::CDEMBEDDEDCTL::kStoredFlagsAt) & 0x20, c.flags);
  }
  VexilRTChunk* chunk = Target();
  EXPECT_EQ(Append(chunk, {"D", "Date/Time", nullptr, nullptr, nullptr, nullptr,
                           "DTTimeDisplay=HMS DTMonthFormat=MMM DTDayFormat=DD DTYearFormat=YYYY "
                           "DateFormat=MMDD"}),
            NOERROR);
  const testing::HostRecord x = All(kFormat).at(0);
  EXPECT_EQ(x.bytes[layout::CDEXT2FIELD::kStoredDTTShowAt], 3);
  EXPECT_EQ(x.bytes[layout::CDEXT2FIELD::kStoredDTMonthFmtAt], 3);
  EXPECT_EQ(x.bytes[layout::CDEXT2FIELD::kStoredDTDayFmtAt], 2);
  EXPECT_EQ(x.bytes[layout::CDEXT2FIELD::kStoredDTYearFmtAt], 2);
  EXPECT_EQ(x.bytes[layout::CDEXT2FIELD::kStoredDTPrefAt], 1);
  const testing::HostRecord f = All(kField).at(0);
  EXPECT_EQ(f.bytes[layout::CDFIELD::kStoredTimeFormatAt], 2);
}

TEST_F(FieldMethodsTest, EventTextsBecomeTheModuleAndEventRecords) {
  VexilRTChunk* chunk = Target();
  const std::string entering = "LotusScript:Entering:Print \"in\"";
  const std::string exiting = "LotusScript:Exiting:Sub Exiting(Source As Field)\nPrint \"out\"\nEnd Sub";
  const std::string click = "Javascript:OnClick:alert(1);";
  const std::string blur = "javascript:onblur:x=2;";
  chunk->SetEventRetString(1, entering.c_str(), static_cast<WORD>(entering.size()));
  chunk->SetEventRetString(2, exiting.c_str(), static_cast<WORD>(exiting.size()));
  chunk->SetEventRetString(3, click.c_str(), static_cast<WORD>(click.size()));
  chunk->SetEventRetString(4, blur.c_str(), static_cast<WORD>(blur.size()));
  EXPECT_EQ(Append(chunk, {"Ev", "Text"}), NOERROR);
  EXPECT_EQ(chunk->status, NOERROR);
  const std::string module = ItemText("$$Ev");
  const std::string expected =
      "'++LotusScript Development Environment:2:5:(Options):0:66\n"
      "\n"
      "'++LotusScript Development Environment:2:5:(Forward):0:1\n"
      "Declare Sub Entering(Source As Field)\n"
      "\n"
      "'++LotusScript Development Environment:2:5:(Declarations):0:2\n"
      "\n"
      "'++LotusScript Development Environment:2:2:BindEvents:1:129\n"
      "Private Sub BindEvents(Byval Objectname_ As String)\n"
      "  Static Source As FIELD\n"
      "  Set Source = Bind(Objectname_)\n"
      "  On Event Entering From Source Call Entering\n"
      "  On Event Exiting From Source Call Exiting\n"
      "End Sub\n"
      "\n"
      "'++LotusScript Development Environment:2:2:Entering:1:12\n"
      "Sub Entering(Source As Field)\n"
      "Print \"in\"\n"
      "End Sub\n"
      "\n"
      "'++LotusScript Development Environment:2:2:Exiting:1:12\n"
      "Sub Exiting(Source As Field)\nPrint \"out\"\nEnd Sub";
  EXPECT_EQ(module, expected);
  const std::vector<testing::HostRecord> events = All(kEvent);
  const std::vector<testing::HostRecord> scripts = All(kScript);
  ASSERT_EQ(events.size(), 2u);
  ASSERT_EQ(scripts.size(), 2u);
  EXPECT_EQ(Word(events[0], layout::CDEVENT::kStoredEventTypeAt), 1);
  EXPECT_EQ(Word(events[1], layout::CDEVENT::kStoredEventTypeAt), 12);
  EXPECT_EQ(Word(events[0], layout::CDEVENT::kStoredActionTypeAt), 4);
  EXPECT_EQ(Dword(events[0], layout::CDEVENT::kStoredActionLengthAt), std::strlen("alert(1);") + 1);
  EXPECT_EQ(Word(scripts[0], layout::CDBLOBPART::kStoredOwnerSigAt), kEvent);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(scripts[0].bytes.data()) + 18), "alert(1);");
  // Record order: the field, then its events.
  const std::vector<WORD> sigs = Signatures(StoredBody());
  size_t field = 0, event = 0;
  for (size_t i = 0; i < sigs.size(); ++i) {
    if (sigs[i] == kField) field = i;
    if (sigs[i] == kEvent && event == 0) event = i;
  }
  EXPECT_EQ(event, field + 1);
}

TEST_F(FieldMethodsTest, RefusedFieldsLeaveTheNoteAsItWas) {
  const std::string huge_choices(65000, 'x');
  const std::string long_description(2000, 'd');
  const std::string long_script = "LotusScript:Entering:" + std::string(65000, 'p');
  struct Case {
    const char* name;
    FieldCall call;
    std::string event;  // event text 1, or empty
    STATUS result;      // of the method
    STATUS status;      // left in the status word
  };
  const std::vector<Case> cases = {
      {"a formula that does not compile", {"F", "Text", nullptr, "@If(", nullptr}, "",
       1, 0},
      {"choices past the work buffer",
       {"F", "Dialog list", nullptr, nullptr, huge_choices.c_str(), long_description.c_str()}, "",
       kStatusBadArgument, 0},
      {"an unknown JavaScript event", {"F", "Text"}, "Javascript:OnWhatever:x=1",
       NOERROR, kStatusGenericFailure},
      {"a module past its buffer", {"F", "Text"}, long_script, NOERROR, kStatusBadArgument},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VexilRTChunk* chunk = Target();
    const std::string before = StoredBody();
    if (!c.event.empty())
      chunk->SetEventRetString(1, c.event.c_str(), static_cast<WORD>(c.event.size()));
    const WORD result = Append(chunk, c.call);
    if (c.result == 1)
      EXPECT_NE(result, NOERROR);  // the compiler's own status
    else
      EXPECT_EQ(result, c.result);
    EXPECT_EQ(chunk->status, c.status);
    EXPECT_EQ(StoredBody(), before);
    EXPECT_TRUE(Fields().empty());
    EXPECT_NE(NSFItemInfo(note_, "F", 0, nullptr, nullptr, nullptr, nullptr), NOERROR);
    EXPECT_EQ(ItemText("$$F"), "");
  }
}

TEST_F(FieldMethodsTest, NoFreeNameRefusesTheField) {
  VexilRTChunk* chunk = Target();
  ASSERT_EQ(ItemSetText(note_, "Q", "x", MAXWORD_LEN), NOERROR);
  char name[16];
  for (int i = 1; i <= 9999; ++i) {
    std::snprintf(name, sizeof name, "Q%d", i);
    ASSERT_EQ(ItemSetText(note_, name, "x", MAXWORD_LEN), NOERROR);
  }
  const std::string before = StoredBody();
  EXPECT_EQ(Append(chunk, {"Q", "Text"}), NOERROR);
  EXPECT_EQ(chunk->status, kCodeInvalidArgument);
  EXPECT_EQ(StoredBody(), before);
  EXPECT_TRUE(Fields().empty());
}

TEST_F(FieldMethodsTest, InsertFieldGoesBeforeTheTargetAndTakesAFreeName) {
  VexilRTChunk* chunk = Chunk(ItemOver(Encode(kBody)), "Text 1");
  ASSERT_EQ(ItemSetText(note_, "Amount", "x", MAXWORD_LEN), NOERROR);
  ASSERT_EQ(ItemSetText(note_, "Amount1", "x", MAXWORD_LEN), NOERROR);
  EXPECT_EQ(chunk->InsertField("Amount", "Number", nullptr, nullptr, 0, nullptr, 0, nullptr, 0,
                               nullptr, nullptr, 0, nullptr, nullptr),
            NOERROR);
  EXPECT_EQ(chunk->status, NOERROR);
  const std::vector<WORD> sigs = Signatures(StoredBody());
  // Before the first record: a paragraph and an empty text, then the group.
  ASSERT_GE(sigs.size(), 3u);
  EXPECT_EQ(sigs[0], 0x0081);
  EXPECT_EQ(sigs[1], 0xFF85);
  EXPECT_EQ(sigs[2], 0x00DD);
  EXPECT_EQ(Fields(), std::vector<std::string>{"Amount2"});
  EXPECT_EQ(NSFItemInfo(note_, "Amount2", 0, nullptr, nullptr, nullptr, nullptr), NOERROR);
}


// The stored field records of the $Body of a design element imported from
// the corpus's DXL (its first note).
std::vector<testing::HostRecord> CorpusFields(const std::string& db_path, const std::string& dxl) {
  std::vector<testing::HostRecord> out;
  if (testing::RunQvdb({"create", db_path}).code != 0) return out;
  if (testing::RunQvdb({"import-dxl", db_path, dxl}).code != 0) return out;
  DBHANDLE db = NULLHANDLE;
  NOTEHANDLE note = NULLHANDLE;
  if (DbOpen(db_path.c_str(), &db) != NOERROR) return out;
  if (NoteOpen(db, kCommentFormNote, 0, &note) == NOERROR) {
    std::string body;
    BLOCKID item, value;
    WORD type = 0;
    DWORD length = 0;
    for (STATUS st = NSFItemInfo(note, "$Body", 0, &item, &type, &value, &length); st == NOERROR;
         st = NSFItemInfoNext(note, item, "$Body", 0, &item, &type, &value, &length)) {
      const char* p = static_cast<const char*>(MemLock(value));
      if (length > 2) body.append(p + 2, length - 2);
      MemUnlock(value);
    }
    for (const testing::HostRecord& r : testing::StoredRecords(body))
      if (r.signature == kField && r.bytes.size() >= layout::CDFIELD::kStoredSize) out.push_back(r);
    NoteClose(note);
  }
  DbClose(db);
  return out;
}

// What a stored field record says of itself, as the field methods take it.
struct Described {
  std::string name;
  std::string type;
  std::string kind;
  std::string options;
};

Described Describe(const testing::HostRecord& f) {
  Described d;
  const WORD flags = Word(f, layout::CDFIELD::kStoredFlagsAt);
  const WORD data = Word(f, layout::CDFIELD::kStoredDataTypeAt);
  const WORD delimiters = Word(f, layout::CDFIELD::kStoredListDelimAt);
  DWORD at = layout::CDFIELD::kStoredSize + Word(f, layout::CDFIELD::kStoredDVLengthAt) +
             Word(f, layout::CDFIELD::kStoredITLengthAt) + Word(f, layout::CDFIELD::kStoredIVLengthAt);
  const WORD n = Word(f, layout::CDFIELD::kStoredNameLengthAt);
  if (at + n <= f.bytes.size()) d.name.assign(f.bytes.begin() + at, f.bytes.begin() + at + n);
  const bool list = (data & 1) != 0 && data != 0x0001;
  if (data == 0x0001) d.type = "RichText";
  else if ((data & ~1) == 0x0300) d.type = "Number";
  else if ((data & ~1) == 0x0400) d.type = "Date/Time";
  else if (data == 0x0600) d.type = "Formula";
  else if ((data & ~1) != 0x0500) d.type = "";  // a type the field builder does not make
  else if (flags & 0x0200) d.type = "Dialog list";
  else if ((flags & 0x0014) == 0x0014) d.type = "Readers";
  else if ((flags & 0x0005) == 0x0005) d.type = "Authors";
  else if (flags & 0x0004) d.type = "Names";
  else d.type = "Text";
  // Editable (0x0002), computed (0x0100) and stored (0x0008) tell the kind.
  if (flags & 0x0002) d.kind = "Editable";
  else if ((flags & 0x0108) == 0x0108) d.kind = "Computed";
  else if (flags & 0x0100) d.kind = "Computed for display";
  else d.kind = "Computed when composed";
  if (list) {
    d.options = "Multiple=Yes InputDelimiters='";
    static const char* const kWords[5] = {"SPACE", "COMMA", "SEMICOLON", "NEWLINE", "BLANKLINE"};
    for (int i = 0; i < 5; ++i)
      if (delimiters & (1 << i)) d.options += std::string(kWords[i]) + " ";
    d.options += "'";
    const unsigned display = delimiters >> 12;
    if (display >= 1 && display <= 5) d.options += std::string(" DisplayDelimiter=") + kWords[display - 1];
  }
  return d;
}

TEST_F(FieldMethodsTest, CorpusFieldsRebuiltFromWhatTheySayOfThemselves) {
  const std::string dir = testing::CorpusDir("notes-cd");
  if (dir.empty()) GTEST_SKIP() << "the notes-cd corpus is absent";
  const std::string files[] = {dir + "/dxl/domino-jnx/testDbDesignForms/form-activityreport.xml",
                               dir + "/dxl/domino-jnx/testDbDesign/field-testfield2.xml"};
  int compared = 0;
  for (size_t i = 0; i < std::size(files); ++i) {
    const std::vector<testing::HostRecord> stored =
        CorpusFields(data_.File("design" + std::to_string(i) + ".nsf"), files[i]);
    for (const testing::HostRecord& f : stored) {
      const Described d = Describe(f);
      if (d.type.empty()) continue;
      SCOPED_TRACE(d.name + " " + d.type + " " + d.kind + " " + d.options);
      VexilRTChunk* chunk = Target();
      EXPECT_EQ(chunk->AppendField(d.name.c_str(), d.type.c_str(), d.kind.c_str(), nullptr, 0,
                                   nullptr, 0, nullptr, 0, nullptr, nullptr, 0, nullptr,
                                   d.options.c_str()),
                NOERROR);
      EXPECT_EQ(chunk->status, NOERROR);
      const std::vector<testing::HostRecord> built = All(kField);
      ASSERT_EQ(built.size(), 1u);
      const testing::HostRecord& b = built[0];
      EXPECT_EQ(Word(b, layout::CDFIELD::kStoredDataTypeAt), Word(f, layout::CDFIELD::kStoredDataTypeAt));
      // The kind's bits; an editable field may or may not store its default.
      const WORD kind_bits = (Word(f, layout::CDFIELD::kStoredFlagsAt) & 0x0002) ? 0x0102 : 0x010A;
      EXPECT_EQ(Word(b, layout::CDFIELD::kStoredFlagsAt) & kind_bits,
                Word(f, layout::CDFIELD::kStoredFlagsAt) & kind_bits);
      if ((Word(f, layout::CDFIELD::kStoredDataTypeAt) & 1) && Word(f, layout::CDFIELD::kStoredDataTypeAt) != 1)
        EXPECT_EQ(Word(b, layout::CDFIELD::kStoredListDelimAt), Word(f, layout::CDFIELD::kStoredListDelimAt));
      // "$Fields" names the field once, under a name of its own.
      const std::vector<std::string> fields = Fields();
      ASSERT_EQ(fields.size(), 1u);
      EXPECT_EQ(fields[0], d.name.substr(0, 63));
      ++compared;
    }
  }
  if (compared == 0) GTEST_SKIP() << "no field records in the corpus forms";
  EXPECT_GE(compared, 20);
}

}  // namespace
}  // namespace qv::chunk_test
