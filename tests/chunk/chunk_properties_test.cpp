// The chunk's named properties: the table and its look-ups, the search
// switches, the refusals, values cut at the caller's length, the paragraph,
// record, margin, pass-through and plain-text properties on bodies made
// here, and on every corpus body against an independent Python reading of
// its stored records (chunk_properties.py).
#include <unistd.h>

#include <cmath>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "chunk/chunk_properties.h"
#include "chunk/property_arms.h"
#include "chunk_test_support.h"
#include "platform/formula.h"
#include "records/paragraphs.h"

namespace qv::chunk_test {
namespace {

// The text goes between the quotes as it stands, with no escaping, so a quote or backslash in it
// has to be written already escaped for Encode. The font id is passed as text and so lands in the
// record source unchanged.
std::string Text(const char* t, const char* font = "0x0A000001") {
  return std::string("TEXT FontID=") + font + " \"" + t + "\"\n";
}
// PARAGRAPH separates paragraphs and does not close them: n paragraphs take n-1 of these records.
const std::string kPar = "PARAGRAPH\n";
// Margins are stored in units of 1/1440 inch and read back in inches, so the 1440 here is the
// 1.000 that the margin properties report further down.
const std::string kDef = "PABDEFINITION PABID=1 LeftMargin=1440 FirstLineLeftMargin=1440\n";
const std::string kRef = "PABREFERENCE PABID=1\n";

// A body of three plain paragraphs in one font.
std::string PlainBody() {
  // All three paragraphs refer to the one definition with id 1. The set tests depend on this
  // sharing: a change to one paragraph has to give it a definition of its own, or its neighbours
  // would change with it.
  return Encode(kDef + kRef + Text("one") + kPar + kRef + Text("two") + kPar + kRef +
                Text("three"));
}

// A pass-through HTML begin or end record (stored form).
std::string Region(WORD signature) {
  // Eight zero bytes, then the signature with its low byte first and the record length 8 in byte
  // 2. Bytes 3 to 7 stay zero, which also makes the high byte of the length zero.
  std::string r(8, '\0');
  r[0] = static_cast<char>(signature & 0xFF);
  r[1] = static_cast<char>(signature >> 8);
  r[2] = 8;
  return r;
}

// Reads one text property through a buffer filled with 'x', so a terminator the getter failed to
// write would show. The buffer has one byte more than the length passed, because the terminator
// may fall just past it. The result is cut by the returned count and not at the first zero byte,
// so a zero inside the counted bytes reaches the caller.
std::string TextOf(VexilRTChunk* chunk, const char* name, WORD length = 4000,
                   const char* sub = nullptr) {
  std::string buffer(length + 1u, 'x');
  const WORD n = chunk->GetPropertyText(name, buffer.data(), length, sub);
  EXPECT_EQ(buffer[n], '\0') << name;
  return buffer.substr(0, n);
}

class ChunkPropertiesTest : public ChunkTest {};

// Walks the whole property table and then tries names close to real ones. It depends on the table
// ending in a row with a null name, which is what stops the count.
TEST_F(ChunkPropertiesTest, TableRowsAreInNameOrderAndFoundInAnyCase) {
  const lsxproperty_info* table = ChunkPropertyTable();
  int rows = 0;
  while (table[rows].name != nullptr) ++rows;
  // A fixed count, so a row added to the table or taken from it must change this number too.
  EXPECT_EQ(rows, 98);
  VexilRTItem* item = ItemOver(PlainBody());
  VexilRTChunk* chunk = Chunk(item, "Everything");
  // Every row is reached by its name in upper and lower case (the getters
  // stop at the first row that sorts after the name).
  for (int i = 0; i < rows; ++i) {
    // Both spellings are built by code from the table's own name, so a new row is covered without
    // a change here.
    std::string upper = table[i].name, lower = table[i].name;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const std::string a = TextOf(chunk, upper.c_str());
    // Kept aside because the second read goes through the same status word.
    const STATUS sa = chunk->status;
    const std::string b = TextOf(chunk, lower.c_str());
    // The two reads are compared with each other and not with a fixed text, since each row has its
    // own value on this body.
    EXPECT_EQ(a, b) << table[i].name;
    EXPECT_EQ(sa, chunk->status) << table[i].name;
  }
  struct Case {
    const char* name;
    bool found;
  };
  const std::string long_name(5000, 'A');
  // The misses each try a different edge: "Case" is only the beginning of a real name, "Words "
  // ends in a space, "A" and "ZZZ" lie near the two ends of the sort order, and the long name is
  // 5000 characters. Only the lower-case spelling of a real name is found.
  for (const Case& c : {Case{"casesensitive", true}, Case{"Case", false}, Case{"", false},
                        Case{"A", false}, Case{long_name.c_str(), false},
                        Case{"Words ", false}, Case{"ZZZ", false}}) {
    // Set again on each turn, because the last check of the loop switches it off when the name is
    // found.
    chunk->caseSensitive = 1;
    std::string buffer(16, 'x');
    const WORD n = chunk->GetPropertyText(c.name, buffer.data(), 15);
    // The 8 is the length of "1.000000", without its terminator.
    EXPECT_EQ(n, c.found ? 8 : 0) << c.name;
    // Compares one byte past the count, so the terminator is checked as well: nine bytes for a
    // hit, and a lone zero byte for a miss. A miss therefore still leaves the caller an empty
    // string and not the old buffer.
    EXPECT_EQ(buffer.substr(0, n + 1u), c.found ? std::string("1.000000", 9) : std::string(1, '\0'));
    EXPECT_EQ(chunk->GetPropertyNumber(c.name), c.found ? 1.0 : 0.0) << c.name;
    EXPECT_EQ(chunk->SetPropertyNumber(c.name, 0), c.found ? 1 : 0) << c.name;
  }
  // Null names and buffers.
  EXPECT_EQ(chunk->GetPropertyText(nullptr, nullptr, 10), 0);
  // A known name with no buffer returns 0 instead of writing.
  EXPECT_EQ(chunk->GetPropertyText("Definition", nullptr, 10), 0);
  EXPECT_EQ(chunk->GetPropertyNumber(nullptr), 0.0);
  EXPECT_EQ(chunk->SetPropertyText(nullptr, "1", 0), 0);
  EXPECT_EQ(chunk->SetPropertyNumber(nullptr, 1), 0);
  // With length 0 the getter still writes the terminator, so a caller's buffer needs one byte more
  // than the length it passes.
  char one[1] = {'x'};
  EXPECT_EQ(chunk->GetPropertyText("Definition", one, 0), 0);
  EXPECT_EQ(one[0], '\0');
  delete item;
}

// The switches are fields of the chunk, read and set without touching the body. The loop takes
// each through its starting value, a text set, and number sets that must come back as 1 or 0.
TEST_F(ChunkPropertiesTest, SearchSwitchesLiveInTheChunk) {
  VexilRTItem* item = ItemOver(PlainBody());
  VexilRTChunk* chunk = Chunk(item, "Everything");
  const char* const names[] = {"AccentSensitive",      "CaseSensitive",  "RegularExpression",
                               "SearchWordBoundaries", "TextWildcards", "SetImpliedProperties"};
  for (const char* name : names) {
    // AccentSensitive is the one switch of the six that starts on.
    const double initial = std::string(name) == "AccentSensitive" ? 1 : 0;
    EXPECT_EQ(chunk->GetPropertyNumber(name), initial) << name;
    EXPECT_EQ(TextOf(chunk, name), initial != 0 ? "1.000000" : "0.000000") << name;
    // A text sets nothing and succeeds.
    EXPECT_EQ(chunk->SetPropertyText(name, "1", 0), 1) << name;
    EXPECT_EQ(chunk->GetPropertyNumber(name), initial) << name;
    // The getter answers yes or no: 2.9 reads back as 1. A fraction is cut towards zero, so -0.5
    // below reads back as 0 and not as on.
    EXPECT_EQ(chunk->SetPropertyNumber(name, 2.9), 1) << name;
    EXPECT_EQ(chunk->GetPropertyNumber(name), 1) << name;
    EXPECT_EQ(chunk->SetPropertyNumber(name, -0.5), 1) << name;
    EXPECT_EQ(chunk->GetPropertyNumber(name), 0) << name;
  }
  // The field itself keeps the 2, although the getter would report 1. A value other than 0 and 1
  // also makes it visible that the refused sets below leave the field alone.
  chunk->SetPropertyNumber("TextWildcards", 2);
  EXPECT_EQ(chunk->textWildcards, 2);
  // Values no switch can hold set nothing.
  EXPECT_EQ(chunk->SetPropertyNumber("TextWildcards", NAN), 0);
  // Converting a double that the integer type cannot hold is undefined in C++, so NaN and 1e12
  // have to be turned away before the conversion. The set then returns 0 and the old value stays.
  EXPECT_EQ(chunk->SetPropertyNumber("TextWildcards", 1e12), 0);
  EXPECT_EQ(chunk->textWildcards, 2);
  delete item;
}

// A set can be turned down in two ways, each with its own text: the property is read-only, or it
// has no setter of the kind asked for.
TEST_F(ChunkPropertiesTest, RefusalsRaiseTheirMessages) {
  VexilRTItem* item = ItemOver(PlainBody());
  VexilRTChunk* chunk = Chunk(item, "Everything");
  // The display name becomes the prefix of each message, so it has to be set before the first
  // refusal.
  std::snprintf(session_->displayName, sizeof session_->displayName, "%s", "Host");
  struct Case {
    const char* name;
    bool number;
    const char* message;
  };
  // "exists" is asked for in lower case, but the message shows the table's spelling.
  // ParagraphStyle is refused here as a number only; its text setter works and is tested below.
  const Case cases[] = {
      {"Exists", false, "Host: Unable to set read-only property 'Exists'"},
      {"exists", true, "Host: Unable to set read-only property 'Exists'"},
      {"GraphicHeight", false, "Host: No handler enabled to set property 'GraphicHeight'"},
      {"ParagraphStyle", true, "Host: No handler enabled to set property 'ParagraphStyle'"},
      {"LinkURL", false, "Host: Unable to set read-only property 'LinkURL'"},
  };
  const std::string before = StoredBody();
  for (const Case& c : cases) {
    // Built anew for each case, so the count of one message below belongs to this set alone.
    testing::HostRoutineCapture host;
    const int result = c.number ? chunk->SetPropertyNumber(c.name, 1)
                                : chunk->SetPropertyText(c.name, "1", 0);
    EXPECT_EQ(result, 0) << c.name;
    const auto messages = host.Messages();
    // Must stop the test when it fails, since the next line reads messages[0].
    ASSERT_EQ(messages.size(), 1u) << c.name;
    EXPECT_EQ(messages[0].text, c.message);
  }
  // Unknown names fail silently.
  testing::HostRoutineCapture host;
  EXPECT_EQ(chunk->SetPropertyText("NoSuchProperty", "1", 0), 0);
  // A null value makes the first argument a property string of name='value' pairs. This one has no
  // pair, so nothing is set.
  EXPECT_EQ(chunk->SetPropertyText("NoSuchProperty", nullptr, 0), 0);
  EXPECT_TRUE(host.Messages().empty());
  EXPECT_EQ(StoredBody(), before);
  delete item;
}

// Every property reads; setting LanguageTag to a language (not taking it
// off) is the one set that is not built.
TEST_F(ChunkPropertiesTest, PropertiesNotBuiltSayNotImplemented) {
  // Reading LanguageTag gives an empty text, 0 and a clear status. Setting it to "x" returns 0,
  // puts the reason in the status word and names the property in the platform's last "not
  // implemented" text, with the stored body unchanged.
  VexilRTItem* item = ItemOver(PlainBody());
  VexilRTChunk* chunk = Chunk(item, "Everything");
  const std::string before = StoredBody();
  for (const char* name : {"LanguageTag"}) {
    EXPECT_EQ(TextOf(chunk, name), "") << name;
    EXPECT_EQ(chunk->status, NOERROR) << name;
    EXPECT_EQ(chunk->GetPropertyNumber(name), 0) << name;
  }
  for (const char* name : {"LanguageTag"}) {
    EXPECT_EQ(chunk->SetPropertyText(name, "x", 0), 0) << name;
    EXPECT_EQ(chunk->status, ERR_QV_NOT_IMPLEMENTED) << name;
    EXPECT_EQ(std::string(PlatformLastNotImplemented()),
              std::string("Chunk property ") + name + " set to a language");
  }
  EXPECT_EQ(StoredBody(), before);
  delete item;
}

// Covers how a length limits each kind of text, then which targets the Target properties describe
// and what a zoom does to the definition.
TEST_F(ChunkPropertiesTest, TextsAreCutAtTheCallersLength) {
  VexilRTItem* item = ItemOver(PlainBody());
  VexilRTChunk* chunk = Chunk(item, "Paragraph 2");
  EXPECT_EQ(TextOf(chunk, "TargetType"), "Paragraph");
  // For TargetType the length counts characters alone: 5 gives the five letters "Parag".
  EXPECT_EQ(TextOf(chunk, "TargetType", 5), "Parag");
  EXPECT_EQ(TextOf(chunk, "Definition"), "Paragraph 2");
  // For Definition the length counts the terminator too: 5 gives the four letters "Para", and 1 on
  // the next line leaves room for nothing but the terminator.
  EXPECT_EQ(TextOf(chunk, "Definition", 5), "Para");
  EXPECT_EQ(TextOf(chunk, "Definition", 1), "");
  // A two-byte LMBCS character is never split.
  VexilRTChunk* accented = Chunk(item, "Text 'ab\x01\x82'");
  // Read once in full, so the cut lengths can be worked out from where the lead byte 0x01 falls.
  const std::string full = TextOf(accented, "Definition");
  const size_t lead = full.find('\x01');
  ASSERT_NE(lead, std::string::npos) << full;
  // One place goes to the terminator, so lead + 2 leaves room for the lead byte but not for its
  // second byte, and the whole character is dropped. With lead + 3 both bytes fit.
  EXPECT_EQ(TextOf(accented, "Definition", static_cast<WORD>(lead + 2)), full.substr(0, lead));
  EXPECT_EQ(TextOf(accented, "Definition", static_cast<WORD>(lead + 3)), full.substr(0, lead + 2));
  // Target numbers always read 0; TargetType is empty for another scope.
  for (const char* name : {"TargetNth", "TargetRow", "TargetColumn"}) {
    EXPECT_EQ(TextOf(chunk, name), "0.000000");
    EXPECT_EQ(chunk->GetPropertyNumber(name), 0);
  }
  EXPECT_EQ(TextOf(Chunk(item, "Inside Table 1"), "TargetType"), "");
  EXPECT_EQ(TextOf(Chunk(item, "Everything"), "TargetType"), "");
  // The unzoomed definition: the one before the first ZoomIn.
  VexilRTChunk* zoomed = Chunk(item, "Paragraph 2");
  // Before any zoom the two definitions are the same. After ZoomIn, Definition moves on and
  // UnzoomedDefinition stays.
  EXPECT_EQ(TextOf(zoomed, "UnzoomedDefinition"), "Paragraph 2");
  ASSERT_EQ(zoomed->ZoomIn("Text 1"), 1);
  EXPECT_EQ(TextOf(zoomed, "UnzoomedDefinition"), "Paragraph 2");
  EXPECT_NE(TextOf(zoomed, "Definition"), "Paragraph 2");
  delete item;
}

// One body of two unlike paragraphs, read under several definitions, so that each property shows
// which record it takes its answer from.
TEST_F(ChunkPropertiesTest, RecordsParagraphsAndMargins) {
  const std::string style = "STYLENAME PABID=3 StyleName=\"Heading\"\n";
  // Eight records: two definitions, reference, text, paragraph, reference, style name, text. That
  // is the LastRecord of 8 below. Definition 3 comes before the first paragraph, so it lies
  // outside the range of "Paragraph 2" that uses it.
  const std::string body =
      Encode("PABDEFINITION PABID=1 LeftMargin=1440 FirstLineLeftMargin=1440 RightMargin=0\n"
             "PABDEFINITION PABID=3 JustifyMode=3 LeftMargin=2880 FirstLineLeftMargin=2880 "
             "RightMargin=10080 Flags=0x0400 Flags2=0x0800\n" +
             kRef + Text("one") + kPar + "PABREFERENCE PABID=3\n" + style + Text("two"));
  VexilRTItem* item = ItemOver(body);
  struct Case {
    const char* definition;
    const char* property;
    const char* text;
    double number;
  };
  // Margins are taken over the whole range: the smaller left margin is 1440 / 1440 = 1.000, the
  // larger right margin 10080 / 1440 = 7.000. "Everything" starts at a definition record (65410),
  // "Paragraph 2" at its paragraph record (129). "Table 1" matches nothing, which gives zeros and
  // empty texts.
  const Case cases[] = {
      {"Everything", "FirstRecord", "1", 1},
      {"Everything", "LastRecord", "8", 8},
      {"Everything", "RecordType", "65410", 65410},
      {"Everything", "Exists", "1.000000", 1},
      {"Everything", "PABID", "1", 1},
      {"Everything", "ParagraphType", "p", 0},
      {"Everything", "ListType", "", 0},
      {"Everything", "MaxRightMargin", "7.000", 7},
      {"Everything", "MinLeftMargin", "1.000", 1},
      {"Everything", "StyleName", "Heading", 0},
      {"Paragraph 2", "PABID", "3", 3},
      {"Paragraph 2", "ParagraphType", "ul", 0},
      {"Paragraph 2", "ListType", "circle", 0},
      {"Paragraph 2", "RecordType", "129", 129},
      {"Paragraph 1", "StyleName", "", 0},
      {"Paragraph 1", "PassthruHTML", "FALSE", 0},
      {"Table 1", "FirstRecord", "0", 0},
      {"Table 1", "Exists", "0.000000", 0},
      {"Table 1", "MaxRightMargin", "", 0},
  };
  for (const Case& c : cases) {
    VexilRTChunk* chunk = Chunk(item, c.definition);
    EXPECT_EQ(TextOf(chunk, c.property), c.text) << c.definition << " " << c.property;
    EXPECT_EQ(chunk->GetPropertyNumber(c.property), c.number) << c.definition << " " << c.property;
    // The status stays clear for "Table 1" too: a target that is not there is an answer and not a
    // failure.
    EXPECT_EQ(chunk->status, NOERROR) << c.definition << " " << c.property;
  }
  VexilRTChunk* second = Chunk(item, "Paragraph 2");
  // JustifyMode=3 of definition 3 is what comes out as CENTER here.
  const std::string described = TextOf(second, "ParagraphStyle");
  EXPECT_NE(described.find("Justify=\"CENTER\""), std::string::npos) << described;
  EXPECT_EQ(TextOf(second, "SimpleParagraphStyle"), described);
  // The same narrowed by a sub-definition.
  VexilRTChunk* all = Chunk(item, "Everything");
  // The last argument narrows the chunk for this one read: "Everything" alone gives paragraph id
  // 1, and within "Paragraph 2" it gives 3.
  EXPECT_EQ(TextOf(all, "PABID", 100, "Paragraph 2"), "3");
  EXPECT_EQ(TextOf(all, "Exists", 100, "Table 1"), "0.000000");
  EXPECT_EQ(TextOf(all, "Exists", 100, "Paragraph 2"), "1.000000");
  delete item;
}

TEST_F(ChunkPropertiesTest, ComplexTextCases) {
  struct Case {
    const char* label;
    std::string body;
    double complex;
  };
  // Each body departs from the plain one in a single respect: the bold bit 0x100, the size byte
  // 0x0E in place of 0x0A, the face byte 4 in place of 1, the left margin, the bullet flag, or a
  // table. The last case shows that empty texts and paragraphs do not count as formatting.
  const Case cases[] = {
      {"plain", PlainBody(), 0},
      {"bold word", Encode(kDef + kRef + Text("one") + Text("two", "0x0A000101")), 1},
      {"14 pt run", Encode(kDef + kRef + Text("one", "0x0E000001")), 1},
      {"second face", Encode(kDef + kRef + Text("one") + Text("two", "0x0A000004")), 1},
      {"indented", Encode("PABDEFINITION PABID=1 LeftMargin=2880 FirstLineLeftMargin=2880\n" +
                          kRef + Text("one")), 1},
      {"bullets", Encode("PABDEFINITION PABID=1 LeftMargin=1440 FirstLineLeftMargin=1440 "
                         "Flags=0x0400\n" + kRef + Text("one")), 1},
      {"table", Encode(kDef + kRef + Text("one") + "TABLEBEGIN LeftMargin=1440\n"
                       "TABLECELL LeftMargin=0 RightMargin=2880\n" + Text("a") +
                       "TABLEEND\n"), 1},
      {"empty texts and paragraphs", Encode(kDef + kRef + Text("") + kPar + kRef + Text("")), 0},
  };
  for (const Case& c : cases) {
    VexilRTItem* item = ItemOver(c.body);
    VexilRTChunk* chunk = Chunk(item, "Everything");
    EXPECT_EQ(chunk->GetPropertyNumber("ComplexText"), c.complex) << c.label;
    // The text form is "1" or "0" here, not "1.000000" as for the search switches.
    EXPECT_EQ(TextOf(chunk, "complextext"), c.complex != 0 ? "1" : "0") << c.label;
    delete item;
  }
}

// A style set on one paragraph must not reach the others that share its definition. Each check
// reads through a new chunk, made after the change.
TEST_F(ChunkPropertiesTest, ParagraphStyleSetOnOneParagraph) {
  VexilRTItem* item = ItemOver(PlainBody());
  VexilRTChunk* second = Chunk(item, "Paragraph 2");
  EXPECT_EQ(second->SetPropertyText("ParagraphStyle", "LeftMargin=2", 0), 1);
  EXPECT_EQ(second->status, NOERROR);
  // The second paragraph has a definition of its own; the third keeps the
  // stored one.
  EXPECT_EQ(Chunk(item, "Paragraph 2")->GetPropertyNumber("MinLeftMargin"), 2);
  // All three paragraphs began with definition 1, so a change made in that definition itself would
  // show here as 2.
  EXPECT_EQ(Chunk(item, "Paragraph 1")->GetPropertyNumber("MinLeftMargin"), 1);
  EXPECT_NE(Chunk(item, "Paragraph 2")->GetPropertyNumber("PABID"), 1);
  EXPECT_EQ(Chunk(item, "Paragraph 3")->GetPropertyNumber("PABID"), 1);
  // The minimum over 1, 2 and 1 is still 1.
  EXPECT_EQ(Chunk(item, "Everything")->GetPropertyNumber("MinLeftMargin"), 1);
  // The property-string form applies the first row in table order.
  VexilRTChunk* third = Chunk(item, "Paragraph 3");
  // With a null value the first argument carries both name and value. The outer quotes keep
  // LeftMargin=3 together as the value of ParagraphStyle.
  EXPECT_EQ(third->SetPropertyText("ParagraphStyle='LeftMargin=3'", nullptr, 0), 1);
  EXPECT_EQ(Chunk(item, "Paragraph 3")->GetPropertyNumber("MinLeftMargin"), 3);
  EXPECT_EQ(Chunk(item, "Paragraph 1")->GetPropertyNumber("PABID"), 1);
  // A string without any name='value' pair sets nothing and returns 0.
  EXPECT_EQ(third->SetPropertyText("no pairs", nullptr, 0), 0);
  delete item;
}

// Marking a paragraph as pass-through puts a begin and an end record around it, and clearing takes
// both out. The body is compared with its first state to show that a set and a clear leave no
// trace.
TEST_F(ChunkPropertiesTest, PassthruHtmlSetAndCleared) {
  VexilRTItem* item = ItemOver(PlainBody());
  const std::string before = StoredBody();
  VexilRTChunk* second = Chunk(item, "Paragraph 2");
  EXPECT_EQ(second->GetPropertyNumber("PassthruHTML"), 0);
  EXPECT_EQ(second->SetPropertyNumber("PassthruHTML", 1), 1);
  EXPECT_EQ(Chunk(item, "Paragraph 2")->GetPropertyNumber("PassthruHTML"), 1);
  EXPECT_EQ(TextOf(Chunk(item, "Paragraph 2"), "PassthruHTML"), "TRUE");
  EXPECT_EQ(Chunk(item, "Paragraph 1")->GetPropertyNumber("PassthruHTML"), 0);
  EXPECT_EQ(Chunk(item, "Paragraph 3")->GetPropertyNumber("PassthruHTML"), 0);
  int begins = 0, ends = 0;
  for (const testing::HostRecord& r : testing::StoredRecords(StoredBody())) {
    // The comparison adds 1 or 0, so each sum is the number of records with that signature.
    begins += r.signature == SIG_CD_HTMLBEGIN;
    ends += r.signature == SIG_CD_HTMLEND;
  }
  EXPECT_EQ(begins, 1);
  EXPECT_EQ(ends, 1);
  // Set twice: still one begin and one end.
  EXPECT_EQ(Chunk(item, "Paragraph 2")->SetPropertyNumber("PassthruHTML", 1), 1);
  // One clear is enough after two sets, since the second set added no further pair.
  EXPECT_EQ(Chunk(item, "Paragraph 2")->SetPropertyNumber("PassthruHTML", 0), 1);
  EXPECT_EQ(Chunk(item, "Paragraph 2")->GetPropertyNumber("PassthruHTML"), 0);
  EXPECT_EQ(StoredBody(), before);
  // The text setter reads the value as a number.
  VexilRTChunk* all = Chunk(item, "Everything");
  EXPECT_EQ(all->SetPropertyText("PassthruHTML", "1", 0), 1);
  // Set over "Everything", the mark holds for a single paragraph inside it as well.
  EXPECT_EQ(Chunk(item, "Paragraph 3")->GetPropertyNumber("PassthruHTML"), 1);
  EXPECT_EQ(Chunk(item, "Everything")->SetPropertyText("PassthruHTML", "0", 0), 1);
  EXPECT_EQ(StoredBody(), before);
  delete item;
}

TEST_F(ChunkPropertiesTest, PassthruHtmlOfTextAfterABegin) {
  // The begin and end records are put in as finished bytes between pieces encoded separately. The
  // stored body is simply one record after another, so the pieces can be joined.
  const std::string body = Encode(kDef + kRef + Text("one") + kPar + kRef) +
                           Region(SIG_CD_HTMLBEGIN) + Encode(Text("<b>two</b>")) +
                           Region(SIG_CD_HTMLEND) + Encode(kPar + kRef + Text("three"));
  VexilRTItem* item = ItemOver(body);
  // The begin record stands before the target, so the answer for "Text 2" depends on records
  // outside its own range. "Text 3" comes after the end record and reads 0.
  EXPECT_EQ(Chunk(item, "Text 2")->GetPropertyNumber("PassthruHTML"), 1);
  EXPECT_EQ(Chunk(item, "Text 3")->GetPropertyNumber("PassthruHTML"), 0);
  // Clearing through the text alone has to remove both the begin before it and the end after it;
  // one left behind would unbalance the body.
  EXPECT_EQ(Chunk(item, "Text 2")->SetPropertyNumber("PassthruHTML", 0), 1);
  for (const testing::HostRecord& r : testing::StoredRecords(StoredBody()))
    EXPECT_TRUE(r.signature != SIG_CD_HTMLBEGIN && r.signature != SIG_CD_HTMLEND);
  EXPECT_EQ(Chunk(item, "Text 2")->GetPropertyNumber("PassthruHTML"), 0);
  delete item;
}

// Compiles a formula, stores its bytes in a hide record and expects the source text back from the
// property.
TEST_F(ChunkPropertiesTest, HideFormulaReadsAsText) {
  DHANDLE handle = NULLHANDLE;
  WORD length = 0;
  const char formula[] = "@True";
  // The length leaves out the terminator of the array: 5 for "@True".
  ASSERT_EQ(FormulaCompile(nullptr, 0, formula, sizeof formula - 1, &handle, &length, nullptr,
                           nullptr, nullptr, nullptr, nullptr),
            NOERROR);
  // Copied by length while the handle is locked, because compiled bytes may contain zeros and the
  // pointer is not valid after the unlock.
  std::string compiled(static_cast<const char*>(MemLock(handle)), length);
  MemUnlock(handle);
  MemFree(handle);
  std::string escaped;
  // Every byte becomes \xNN, so zeros and quotes survive the quoted text. The unsigned type
  // matters: a negative char would print as more than two hex digits and be cut by the five-byte
  // buffer.
  for (unsigned char c : compiled) {
    char hex[5];
    std::snprintf(hex, sizeof hex, "\\x%02X", c);
    escaped += hex;
  }
  // The hide record carries id 3, which ties it to definition 3. Only the second paragraph refers
  // to that id, so "Paragraph 1" below reads empty.
  const std::string hide = "PABHIDE PABID=3 \"" + escaped + "\"\n";
  VexilRTItem* item = ItemOver(Encode(kDef + kRef + Text("one") + kPar +
                                      "PABDEFINITION PABID=3 LeftMargin=1440 "
                                      "FirstLineLeftMargin=1440 Flags=0x0800\n" +
                                      hide + "PABREFERENCE PABID=3\n" + Text("two")));
  EXPECT_EQ(TextOf(Chunk(item, "Everything"), "HideFormula"), "@True");
  EXPECT_EQ(TextOf(Chunk(item, "Paragraph 1"), "HideFormula"), "");
  EXPECT_EQ(Chunk(item, "Everything")->GetPropertyNumber("HideFormula"), 0);
  delete item;
  // Bytes that are no compiled formula say so.
  VexilRTItem* bad = ItemOver(Encode(kDef + "PABHIDE PABID=1 \"not a formula\"\n" + kRef +
                                     Text("one")));
  const std::string error = TextOf(Chunk(bad, "Everything"), "HideFormula");
  // rfind with position 0 tests only the start of the text, so whatever follows the prefix is left
  // open.
  EXPECT_EQ(error.rfind("*** Error: ", 0), 0u) << error;
  delete bad;
}

// The paragraph ids of the body's references, in order.
std::vector<WORD> ReferenceIds(const std::string& stored) {
  // A reference keeps its id in the word at byte 2. A definition keeps it at byte 4, as the short
  // record further down shows.
  std::vector<WORD> ids;
  for (const testing::HostRecord& r : testing::StoredRecords(stored))
    if (r.signature == SIG_CD_PABREFERENCE) ids.push_back(testing::GetWord(r.bytes.data(), 2));
  return ids;
}

// Sets the formula on the middle paragraph, checks the stored references and the rendered page,
// and then takes the formula away again.
TEST_F(ChunkPropertiesTest, HideFormulaSetOnOneParagraph) {
  VexilRTItem* item = ItemOver(PlainBody());
  const std::string before = StoredBody();
  const std::vector<WORD> ids_before = ReferenceIds(before);
  ASSERT_EQ(ids_before.size(), 3u);
  EXPECT_EQ(Chunk(item, "Paragraph 2")->SetPropertyText("HideFormula", "@True", 0), 1);
  EXPECT_EQ(TextOf(Chunk(item, "Paragraph 2"), "HideFormula"), "@True");
  EXPECT_EQ(TextOf(Chunk(item, "Paragraph 1"), "HideFormula"), "");
  EXPECT_EQ(TextOf(Chunk(item, "Paragraph 3"), "HideFormula"), "");
  // The other paragraphs keep their definition; the second has its own.
  EXPECT_EQ(Chunk(item, "Paragraph 1")->GetPropertyNumber("PABID"), 1);
  EXPECT_EQ(Chunk(item, "Paragraph 3")->GetPropertyNumber("PABID"), 1);
  EXPECT_NE(Chunk(item, "Paragraph 2")->GetPropertyNumber("PABID"), 1);
  const std::vector<WORD> ids = ReferenceIds(StoredBody());
  // Still three references: the set points the second one at another definition and does not add a
  // reference.
  ASSERT_EQ(ids.size(), 3u);
  EXPECT_EQ(ids[0], ids_before[0]);
  EXPECT_EQ(ids[2], ids_before[2]);
  // Rendered with the hide formulas respected, the second paragraph is gone.
  auto rendered = [&] {
    // The page comes back in a buffer the caller must release with QV_FREE. It is copied first,
    // and a null result counts as an empty page.
    char* html = Chunk(item, "Everything")->GenerateHTML("", "HTML", "", 0);
    std::string out = html != nullptr ? html : "";
    if (html != nullptr) QV_FREE(session_.get(), html);
    return out;
  };
  std::string html = rendered();
  EXPECT_NE(html.find("one"), std::string::npos) << html;
  EXPECT_EQ(html.find("two"), std::string::npos) << html;
  EXPECT_NE(html.find("three"), std::string::npos) << html;
  // An empty formula takes it away again.
  EXPECT_EQ(Chunk(item, "Paragraph 2")->SetPropertyText("HideFormula", "", 0), 1);
  // No hide record may stay behind in the body, not even an unused one, so the loop checks all
  // records and not just those of this paragraph.
  EXPECT_EQ(TextOf(Chunk(item, "Paragraph 2"), "HideFormula"), "");
  for (const testing::HostRecord& r : testing::StoredRecords(StoredBody()))
    EXPECT_NE(r.signature, SIG_CD_PABHIDE);
  html = rendered();
  EXPECT_NE(html.find("two"), std::string::npos) << html;
  delete item;
}

TEST_F(ChunkPropertiesTest, HideFormulaRefusals) {
  VexilRTItem* item = ItemOver(PlainBody());
  const std::string before = StoredBody();
  // An unfinished call, an unclosed string, and "@True" followed by a zero byte and an x. The last
  // needs its explicit length of 7: read only up to the zero byte it would be a valid formula.
  for (const std::string& bad : {std::string("@("), std::string("\"open"),
                                 std::string("@True\0x", 7)}) {
    testing::HostRoutineCapture host;
    EXPECT_EQ(Chunk(item, "Paragraph 2")->SetPropertyText("HideFormula", bad.data(),
                                                          static_cast<WORD>(bad.size())),
              0)
        << bad;
    const auto messages = host.Messages();
    ASSERT_EQ(messages.size(), 1u) << bad;
    // Only the prefix is fixed; the rest of the message depends on the formula.
    EXPECT_EQ(messages[0].text.rfind("Orsan: ", 0), 0u) << messages[0].text;
  }
  EXPECT_EQ(StoredBody(), before);
  delete item;
  // More paragraph definitions than the engine keeps for one call: the call
  // fails with its message and the item stays as it was.
  std::string many;
  // Each of the 1002 paragraphs gets its own definition, so hiding them all makes that many
  // definitions obsolete in a single call.
  for (int id = 1; id <= 1002; ++id) {
    many += "PABDEFINITION PABID=" + std::to_string(id) +
            " LeftMargin=1440 FirstLineLeftMargin=1440\n";
  }
  for (int id = 1; id <= 1002; ++id) {
    // The separator goes before every paragraph except the first, which keeps the count at 1002.
    if (id > 1) many += kPar;
    many += "PABREFERENCE PABID=" + std::to_string(id) + "\n" + Text("p");
  }
  VexilRTItem* big = ItemOver(Encode(many));
  const std::string big_before = StoredBody();
  testing::HostRoutineCapture host;
  EXPECT_EQ(Chunk(big, "Paragraph *")->SetPropertyText("HideFormula", "@True", 0), 0);
  bool said = false;
  // Other messages may come along with this one, so it is looked for among all of them.
  for (const auto& m : host.Messages())
    said |= m.text == "ORSAN: Unable to save additional obsoleted PAB definitions.";
  EXPECT_TRUE(said);
  // The failure comes partway through a long change, so this shows that nothing of it was written.
  EXPECT_EQ(StoredBody(), big_before);
  delete big;
}

// Records shorter than their fields and a hide formula longer than the
// message buffer: clear answers, nothing read past a record. The item's
// loader leaves such records out, so the arms meet them here directly.
TEST_F(ChunkPropertiesTest, DamagedRecordsGiveClearAnswers) {
  // Hands records straight to PropertyRecord and reads its answers where the property getters
  // would find them: the session's scratch text, the global result count and the message buffer.
  VexilRTItem* item = ItemOver(PlainBody());
  VexilRTChunk* chunk = Chunk(item, "Everything");
  // A definition of 6 bytes (its id and nothing more), in a heap block of
  // exactly that size.
  std::vector<BYTE> short_definition = {0x82, 0xFF, 6, 0, 1, 0};
  struct Case {
    WORD code;
    DWORD sub_action;
    STATUS status;
    const char* scratch3;
    DWORD counter;
  };
  // The six bytes hold the signature 0xFF82 (65410, low byte first), the length 6 and the id 1.
  // The id is therefore the one field that can be answered, as the counter 1 of the
  // kActionParagraphId row. The other rows must manage without the flags and margins that are
  // missing.
  const Case cases[] = {
      {kActionComplexText, 2644, kStatusNoRecord, "", 1},  // complex: the walk stops
      {kActionParagraphTexts, 2658, NOERROR, "p", 0},
      {kActionParagraphTexts, 2659, NOERROR, "", 0},
      {kActionParagraphId, 2343, NOERROR, "", 1},
      {kActionMarginRange, 2604, NOERROR, "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    RTActionContext ctx;
    ctx.session = session_.get();
    ctx.chunk = chunk;
    ctx.actionCode = c.code;
    ctx.subAction = c.sub_action;
    // The answers live in the session and the globals, not in the context, so they are cleared for
    // each case. Otherwise the "p" of the second row would still be there for the third, which
    // expects an empty text.
    session_->scratch3[0] = '\0';
    Globals()->resultCount = 0;
    bool drop = false;
    EXPECT_EQ(PropertyRecord(short_definition.data(), SIG_CD_PABDEFINITION,
                             static_cast<DWORD>(short_definition.size()), &ctx, &drop),
              c.status);
    EXPECT_STREQ(session_->scratch3, c.scratch3);
    EXPECT_EQ(Globals()->resultCount, c.counter);
    // Reading a damaged record must not also ask for it to be dropped.
    EXPECT_FALSE(drop);
  }
  // A hide formula of 65,400 bytes cannot be read back whole: the status
  // says so and the message buffer stays empty.
  std::vector<BYTE> hide(14 + 65400, 'f');
  // The signature 0xFFBB, low byte first. The 14 bytes added to the size are the record's head;
  // the formula comes after them.
  hide[0] = 0xBB;
  hide[1] = 0xFF;
  RTActionContext ctx;
  ctx.session = session_.get();
  ctx.chunk = chunk;
  ctx.actionCode = kActionGetHideFormula;
  // Cleared first, so that the checks below show that not even a shortened formula was written.
  session_->messageWord = 0;
  session_->messageBuffer[0] = '\0';
  bool drop = false;
  EXPECT_EQ(PropertyRecord(hide.data(), SIG_CD_PABHIDE, static_cast<DWORD>(hide.size()), &ctx,
                           &drop),
            kStatusFormulaTooLong);
  EXPECT_EQ(session_->messageWord, 0);
  EXPECT_EQ(session_->messageBuffer[0], '\0');
  delete item;
}

TEST_F(ChunkPropertiesTest, AMissingItemRunsNothing) {
  VexilRTItem* item = ItemOver(PlainBody());
  VexilRTChunk* chunk = Chunk(item, "Everything");
  // A body may be stored as several items of the same name, so the delete repeats until none is
  // found. The chunk still exists and now points at an item that is gone.
  while (ItemDelete(note_, "Body", 4) == NOERROR) {
  }
  EXPECT_EQ(chunk->GetPropertyNumber("FirstRecord"), 0);
  EXPECT_EQ(TextOf(chunk, "ParagraphType"), "");
  // The set reports success although there is nothing to change, while the reads above give 0 and
  // an empty text.
  EXPECT_EQ(chunk->SetPropertyNumber("PassthruHTML", 1), 1);
  delete item;
}

// Every corpus body under five definitions: the record, paragraph, margin
// and pass-through properties, and the plain-text test over the whole
// body, equal what the Python reading of the stored records finds (the
// target ranges it reads inside are the engine's, which the scope tests
// check against their own reading).
TEST_F(ChunkPropertiesTest, CorpusBodiesAgreeWithAnIndependentReading) {
  // Works in two passes. The first stores each body in a file and notes the record range the
  // engine finds for each definition. Python then reads files and ranges in one run, and the
  // second pass compares its answers with the properties.
  const std::vector<testing::CorpusRichTextItem> items = testing::CorpusRichText();
  if (items.empty()) GTEST_SKIP() << "corpus not present";
  const char* const definitions[] = {"Everything", "Paragraph 2", "Table 1", "Button 1",
                                     "Graphic 1"};
  nlohmann::json ranges = nlohmann::json::array();
  std::vector<VexilRTItem*> made;
  for (size_t i = 0; i < items.size(); ++i) {
    const std::string path = data_.File("body" + std::to_string(i) + ".cd");
    // The stream is a temporary that closes at the end of the statement, so the file is complete
    // before Python opens it.
    std::ofstream(path, std::ios::binary) << items[i].bytes;
    nlohmann::json entry = {{"file", path}, {"ranges", nlohmann::json::object()}};
    VexilRTItem* item = ItemOver(items[i].bytes);
    for (const char* d : definitions) {
      VexilRTChunk* chunk = Chunk(item, d);
      // First and last record of the target, counted from 1. A first record of 0 means that the
      // body has no such target.
      entry["ranges"][d] = {static_cast<long>(chunk->GetPropertyNumber("FirstRecord")),
                            static_cast<long>(chunk->GetPropertyNumber("lastrecord"))};
    }
    ranges.push_back(entry);
    delete item;
  }
  const std::string ranges_path = data_.File("ranges.json");
  std::ofstream(ranges_path) << ranges.dump();
  const char* python = access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3";
  const testing::ProgramRun run = testing::RunProgram(
      python, {std::string(QV_FIXTURES) + "/../chunk/chunk_properties.py", ranges_path});
  ASSERT_EQ(run.code, 0) << run.err;
  const nlohmann::json expected = nlohmann::json::parse(run.out);
  // Results are matched to bodies by index alone, so a missing entry would shift all the later
  // ones.
  ASSERT_EQ(expected.size(), items.size());
  for (size_t i = 0; i < items.size(); ++i) {
    SCOPED_TRACE(items[i].origin);
    const nlohmann::json& want = expected[i];
    VexilRTItem* item = ItemOver(items[i].bytes);
    VexilRTChunk* all = Chunk(item, "Everything");
    // Over "Everything" the last record number is also the number of records in the body.
    EXPECT_EQ(all->GetPropertyNumber("LastRecord"), want["records"].get<double>());
    EXPECT_EQ(all->GetPropertyNumber("ComplexText"), want["complex"].get<double>());
    for (const char* d : definitions) {
      SCOPED_TRACE(d);
      const nlohmann::json& v = want["ranges"][d];
      VexilRTChunk* chunk = Chunk(item, d);
      // Taken from the range noted in the first pass, so Exists is checked against FirstRecord.
      const bool exists = ranges[i]["ranges"][d][0].get<long>() != 0;
      EXPECT_EQ(chunk->GetPropertyNumber("EXISTS"), exists ? 1 : 0);
      EXPECT_EQ(TextOf(chunk, "definition"), d);
      // The expected type is the definition up to its first space: "Paragraph 2" gives
      // "Paragraph". It holds for targets the body lacks as well, so this check does not ask
      // whether the target exists.
      EXPECT_EQ(TextOf(chunk, "TargetType"), std::string(d) == "Everything"
                                                 ? ""
                                                 : std::string(d).substr(0, std::string(d).find(' ')));
      EXPECT_EQ(chunk->GetPropertyNumber("RecordType"), v["type"].get<double>());
      EXPECT_EQ(TextOf(chunk, "recordtype"), std::to_string(v["type"].get<long>()));
      EXPECT_EQ(chunk->GetPropertyNumber("PABID"), v["pabid"].get<double>());
      EXPECT_EQ(TextOf(chunk, "StyleName"), v["style"].get<std::string>());
      EXPECT_EQ(TextOf(chunk, "ParagraphType"), v["ptype"].get<std::string>());
      EXPECT_EQ(TextOf(chunk, "LISTTYPE"), v["list"].get<std::string>());
      const std::string style = TextOf(chunk, "ParagraphStyle");
      // Compared only where the Python reading names an alignment.
      if (!v["justify"].get<std::string>().empty())
        EXPECT_NE(style.find("Justify=\"" + v["justify"].get<std::string>() + "\""), std::string::npos)
            << style;
      // Without a target the margin texts are empty, so margins and pass-through are compared only
      // for ranges that exist.
      if (exists) {
        EXPECT_EQ(TextOf(chunk, "MaxRightMargin"), v["right"].get<std::string>());
        EXPECT_EQ(TextOf(chunk, "MinLeftMargin"), v["left"].get<std::string>());
        EXPECT_EQ(TextOf(chunk, "PassthruHTML"), v["passthru"].get<std::string>());
        // The number has to equal the printed text converted back, so it carries no more precision
        // than the text does.
        EXPECT_EQ(chunk->GetPropertyNumber("minleftmargin"),
                  std::strtod(v["left"].get<std::string>().c_str(), nullptr));
      }
      // The nine table texts read as GetTableProperties gives them.
      for (const char* table_row : {"TableFit", "TableType", "RowCycleMilliseconds",
                                    "CellBorderStyle", "CellBorderColor", "TableColorStyle",
                                    "TableColor", "TableBodyColor", "TableBorderEffects"}) {
        const std::string got = TextOf(chunk, table_row);
        // Asked under all five definitions, including those without a table: the status must stay
        // clear there too.
        EXPECT_EQ(chunk->status, NOERROR) << table_row;
        // TextOf keeps all the counted bytes, so a count that took in the terminator would show up
        // as a zero byte here.
        EXPECT_EQ(got.find('\0'), std::string::npos);
      }
    }
    delete item;
  }
}

}  // namespace
}  // namespace qv::chunk_test
