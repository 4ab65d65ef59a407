// The entries of a data export: the item-list language (keys, formulas,
// literals, brackets, option blocks, group paths, duplicates, limits), the
// field definitions of a configuration note, the gathering of item names in
// their order, and bad input that must end in a status, never a crash.
#include <strings.h>

#include <cstring>
#include <string>
#include <vector>

#include "collection/item_list.h"
#include "collection_support.h"
#include "core/tracked.h"

namespace qv::collection_test {
namespace {

// Turns a null pointer into the text "(null)", since building a std::string from null is
// undefined. A null field and an empty one therefore compare as different, and a null in the case
// table demands a null in the entry.
std::string Str(const char* s) { return s != nullptr ? s : "(null)"; }

// Gives each test its own ItemListTables, tied to the session of the base fixture. The strings of
// the entries belong to the tables, so they are freed before the struct itself is deleted.
class ItemListTest : public CollectionTest {
 protected:
  void SetUp() override {
    CollectionTest::SetUp();
    tables_ = new ItemListTables();
    // GatherItemNames is handed the tables but no session, so whatever it needs besides the item
    // must be set on them beforehand: session here, kind and systemFields in the test.
    tables_->session = session_.get();
  }
  void TearDown() override {
    FreeItemListTables(tables_);
    delete tables_;
    CollectionTest::TearDown();
  }
  // Frees the entries of the last list first, so one test can parse many lists in turn; entries
  // read before a call must be fetched again after it. It does not reset systemFields, which the
  // parser gets by pointer, so a caller that checks this value clears it first.
  WORD Parse(const std::string& list, WORD kind) {
    FreeItemListTables(tables_);
    tables_->kind = kind;
    return ParseItemList(session_.get(), static_cast<BYTE>(kind), list.c_str(), &tables_->Main.count,
                         tables_->Main.entries, &tables_->systemFields);
  }
  // There is no range check, so assert the count before reading an entry.
  const ItemListEntry& E(int i) const { return tables_->Main.entries[i]; }
  ItemListTables* tables_ = nullptr;
};

// One list and what is expected of one of its entries. When status is not 0, only the zero count
// and a "message=" extra are checked and the other fields are ignored.
struct EntryCase {
  const char* list;
  WORD kind;
  WORD status;
  int count;
  int index;  // the entry checked
  const char* source;
  const char* key;
  DWORD flagsSet;  // these flags must be set
  // Pairs are split at semicolons, so a value cannot hold one. A key without a branch in the test
  // loop checks nothing, so a new key needs its own branch there.
  const char* extra;  // field=value pairs checked below, may be null
};

constexpr WORD J = kExportKindJSON, X = kExportKindXML, C = kExportKindCSV;

// Some rows differ in one detail. A space is accepted after a comma but not before it. An empty
// place between commas counts as an entry with null source, while a trailing comma adds none.
// {N100;5} is swapped to 5 to 100, but equal limits, or 0 with -5, fall back to plus and minus
// 9999999.1. {T99999} is held to 65341. P alone sets store-only, P after H does not. The key made
// from "2nd" depends on the kind: "Mnd" for XML, "$nd" for CSV.
const EntryCase kCases[] = {
    {"Subject, Body", J, 0, 2, 1, "Body", nullptr, kEntryDeclared, nullptr},
    {"Subject ,Body", J, 257, 0, 0, nullptr, nullptr, 0, nullptr},
    {"Subject=Title", J, 0, 1, 0, "Subject", "Title", kEntryDeclared, nullptr},
    {"@Created=Created", J, 0, 1, 0, "Formula1", "Created", kEntryDeclared, nullptr},
    {"Subject=@Created", J, 257, 0, 0, nullptr, nullptr, 0, nullptr},
    {"!Hello,world", J, 0, 2, 0, "!Hello", "$Hello", kEntryLiteral, nullptr},
    {"!Hello,world", J, 0, 2, 1, "world", nullptr, kEntryDeclared, nullptr},
    {"#DBName=Database", J, 0, 1, 0, "#DBName", "Database", kEntryLiteral, nullptr},
    {"Body[Table 1#Count]", J, 0, 1, 0, "Body", nullptr,
     kEntryChunkDef | kEntryChunkCount | kEntryLookedUp | kEntryRichText, "chunkDef=Table 1;chunkQuery=Count"},
    {"Body[%Table]", J, 0, 1, 0, "Body", nullptr, kEntryChunkCount, nullptr},
    {"Body[$FontSize]", J, 0, 1, 0, "Body", nullptr, kEntryChunkProperty, "chunkQuery=FontSize"},
    {"Body[%FontSize]", J, 0, 1, 0, "Body", nullptr, kEntryChunkProperty | kEntryNumericProperty, nullptr},
    {"Body[Table 1#Rows;$Width;%Height]", J, 0, 1, 0, "Body", nullptr, kEntryObject,
     "chunkQuery=Rows;ref0=$Width;ref1=%Height"},
    {"Body[Table 1#Rows;Width]", J, 257, 0, 0, nullptr, nullptr, 0, nullptr},
    {"Body[:none]", J, 0, 1, 0, "Body", nullptr, kEntryDeclared, "literalText=none"},
    {"Body[>Begin><End<]", J, 0, 1, 0, "Body", nullptr, kEntryDeclared, "startText=Begin;endText=End"},
    {"Total{N0;100}", J, 0, 1, 0, "Total", nullptr, kEntryNumber, "min=0;max=100"},
    {"Total{N100;5}", J, 0, 1, 0, "Total", nullptr, kEntryNumber, "min=5;max=100"},
    {"Total{N5;5}", J, 0, 1, 0, "Total", nullptr, kEntryNumber, "min=-9999999.1;max=9999999.1"},
    {"Total{N0;-5}", J, 0, 1, 0, "Total", nullptr, kEntryNumber, "min=-9999999.1;max=9999999.1"},
    {"Total{N-5;0}", J, 0, 1, 0, "Total", nullptr, kEntryNumber, "min=-5;max=9999999.1"},
    {"Total{T80}", J, 0, 1, 0, "Total", nullptr, kEntryMaxLength, "maxLength=80"},
    {"Total{T}", J, 0, 1, 0, "Total", nullptr, kEntryMaxLength, "maxLength=0"},
    {"Total{T99999}", J, 0, 1, 0, "Total", nullptr, kEntryMaxLength, "maxLength=65341"},
    {"Body{HP}", J, 0, 1, 0, "Body", nullptr, kEntryHtmlText, "notStoreOnly"},
    {"Body{PBA}", J, 0, 1, 0, "Body", nullptr, kEntryStoreOnly | kEntryBoolean | kEntryArray, nullptr},
    {"Subject=a/b", J, 0, 1, 0, "Subject", "b", kEntryDeclared, "groupPath=a"},
    {"class", J, 0, 1, 0, "class", "_class", kEntryDeclared, nullptr},
    {"Subject,subject", J, 257, 0, 0, nullptr, nullptr, 0, "message=subject"},
    {"Subject=grp,Title=grp/x", J, 257, 0, 0, nullptr, nullptr, 0, nullptr},
    {"xmlData", X, 0, 1, 0, "xmlData", "MmlData", kEntryDeclared, nullptr},
    {"2nd", X, 0, 1, 0, "2nd", "Mnd", kEntryDeclared, nullptr},
    {"Subject=grp/2nd", X, 0, 1, 0, "Subject", "Mnd", kEntryDeclared, "groupPath=grp"},
    {"Subject=a:b", X, 0, 1, 0, "Subject", "a_b", kEntryDeclared, nullptr},
    {"2nd", C, 0, 1, 0, "2nd", "$nd", kEntryDeclared, nullptr},
    {"Subject,,Body", J, 0, 3, 1, nullptr, nullptr, kEntryDeclared, nullptr},
    {"Subject,Body,", J, 0, 2, 1, "Body", nullptr, kEntryDeclared, nullptr},
    {"@Left(Subject;3)=Short,Body", J, 0, 2, 0, "Formula1", "Short", kEntryDeclared, nullptr},
    {"@ChunkStr(\"Table 1\")", J, 0, 1, 0, "@ChunkStr(\"Table 1\")", "Formula1", kEntryChunkFormula, nullptr},
    {"@Left(=Bad", J, 0, 1, 0, nullptr, nullptr, kEntryDeclared, nullptr},
    {"$Revisions", J, 0, 1, 0, "$Revisions", nullptr, kEntryDeclared, "systemFields=1"},
    {"p{H}=p", J, 0, 1, 0, "p", nullptr, kEntryHtmlText, nullptr},
};

TEST_F(ItemListTest, TheLanguageByCase) {
  for (const EntryCase& c : kCases) {
    SCOPED_TRACE(c.list);
    // Both values outlive a row: without the reset, a systemFields of 1 or the message of an
    // earlier failure could satisfy a later row.
    tables_->systemFields = 0;
    session_->scratch2[0] = '\0';
    const WORD status = Parse(c.list, c.kind);
    ASSERT_EQ(status, c.status);
    if (status != 0) {
      EXPECT_EQ(tables_->Main.count, 0);
      // The 8 is the length of "message=", and the rest is the name expected between the quotes.
      // For "Subject,subject" that is "subject", the second spelling, which also shows that
      // duplicates are found regardless of case.
      if (c.extra != nullptr && std::strncmp(c.extra, "message=", 8) == 0)
        EXPECT_EQ(std::string(session_->scratch2),
                  "Identifer '" + std::string(c.extra + 8) + "' may not be used twice in item list.");
      continue;
    }
    // Must stop the test on a mismatch, because the entry at c.index is read next.
    ASSERT_EQ(tables_->Main.count, c.count);
    const ItemListEntry& e = E(c.index);
    EXPECT_EQ(Str(e.source), Str(c.source));
    EXPECT_EQ(Str(e.key), Str(c.key));
    // Masked with the expected flags, so additional flags do not fail a row. A flag that must be
    // absent needs an extra such as notStoreOnly.
    EXPECT_EQ(e.flags & c.flagsSet, c.flagsSet) << std::hex << e.flags;
    EXPECT_NE(e.flags & kEntryDeclared, 0u);
    if (c.extra == nullptr) continue;
    std::string extra = c.extra;
    size_t at = 0;
    // For "chunkDef=Table 1;chunkQuery=Count" the first semicolon is at 16, so the first pair is
    // characters 0 to 15 and at becomes 17. No semicolon follows, so the second pair runs to the
    // end and at becomes the size, which ends the loop.
    while (at < extra.size()) {
      size_t end = extra.find(';', at);
      // A chunk query of the form Rows;... keeps its own semicolons out.
      const std::string pair = extra.substr(at, end == std::string::npos ? std::string::npos : end - at);
      at = end == std::string::npos ? extra.size() : end + 1;
      const size_t eq = pair.find('=');
      // A word without "=", such as notStoreOnly, becomes the key as a whole and gets an empty
      // value.
      const std::string k = pair.substr(0, eq), v = eq == std::string::npos ? "" : pair.substr(eq + 1);
      if (k == "chunkDef") EXPECT_EQ(Str(e.chunkDef), v);
      if (k == "chunkQuery") EXPECT_EQ(Str(e.chunkQuery), v);
      if (k == "ref0") EXPECT_EQ(Str(e.chunkRefs[0]), v);
      if (k == "ref1") EXPECT_EQ(Str(e.chunkRefs[1]), v);
      if (k == "literalText") EXPECT_EQ(Str(e.literalText), v);
      if (k == "startText") EXPECT_EQ(Str(e.startText), v);
      if (k == "endText") EXPECT_EQ(Str(e.endText), v);
      if (k == "groupPath") EXPECT_EQ(Str(e.groupPath), v);
      if (k == "min") EXPECT_DOUBLE_EQ(e.minValue, std::stod(v));
      if (k == "max") EXPECT_DOUBLE_EQ(e.maxValue, std::stod(v));
      if (k == "maxLength") EXPECT_EQ(e.maxLength, std::stoi(v));
      if (k == "notStoreOnly") EXPECT_EQ(e.flags & kEntryStoreOnly, 0u);
      if (k == "systemFields") EXPECT_EQ(tables_->systemFields, std::stoi(v));
    }
  }
}

// Entries beyond the thousandth are dropped and the status stays 0, so a caller cannot learn of
// the cut from the status. The names must all differ, or the list would fail as a duplicate.
TEST_F(ItemListTest, AThousandEntriesAreKeptAndNoMore) {
  std::string list;
  for (int i = 0; i < 1005; ++i) list += (i ? "," : "") + std::string("Item") + std::to_string(i);
  ASSERT_EQ(Parse(list, kExportKindJSON), 0);
  EXPECT_EQ(tables_->Main.count, 1000);
  EXPECT_STREQ(E(999).source, "Item999");
}

TEST_F(ItemListTest, BadInputEndsInAStatus) {
  // 65536 characters, one more than a 16-bit length can hold.
  const std::string big(64 * 1024, 'A');
  // Each list is tried with all three kinds and only its status is checked. Unclosed brackets,
  // quotes and braces are accepted with 0, while a closing bracket without an opening one gives
  // 257. The literal before "Body" is split because a hex escape would otherwise take the B as a
  // further digit.
  struct Bad {
    std::string list;
    std::vector<WORD> allowed;
  } bad[] = {
      {"Body[Table 1#Count", {0}},
      {"Body]", {257}},
      {"\"unclosed, Subject", {0}},
      {"!\"quoted, still", {0}},
      {"@If(Subject;", {0}},
      {big, {0}},
      {"Sub\x01ject,\x7f" "Body", {0}},
      {"Name\xE9\x80,Other", {0}},
      {"Body[" + std::string(300, '#') + "]", {0, 257}},
      {"{{{{{{", {0}},
      {"[[[[", {0}},
  };
  for (const Bad& b : bad) {
    // Cut to 40 characters so that a failure does not print the 64 KB list.
    SCOPED_TRACE(b.list.substr(0, 40));
    for (WORD kind : {kExportKindJSON, kExportKindXML, kExportKindCSV}) {
      const WORD status = Parse(b.list, kind);
      EXPECT_NE(std::find(b.allowed.begin(), b.allowed.end(), status), b.allowed.end()) << status;
    }
  }
  // Control characters go, bytes above 127 stay.
  ASSERT_EQ(Parse("Sub\x01ject,Name\xE9", kExportKindCSV), 0);
  EXPECT_STREQ(E(0).source, "Subject");
  EXPECT_STREQ(E(1).source, "Name\xE9");
  // The byte above 127 stays in the source but becomes an underscore in the CSV key.
  EXPECT_STREQ(E(1).key, "Name_");
  // Called directly because Parse takes a std::string, which cannot carry the null list of the
  // next check. Empty and null give the same status, and the pointer for systemFields may be null
  // here.
  EXPECT_EQ(ParseItemList(session_.get(), kExportKindJSON, "", &tables_->Main.count, tables_->Main.entries, nullptr), 1028);
  EXPECT_EQ(ParseItemList(session_.get(), kExportKindJSON, nullptr, &tables_->Main.count, tables_->Main.entries, nullptr), 1028);
  EXPECT_EQ(FreeItemListTables(nullptr), 257);
}

// Field definitions on a note of a database.
TEST_F(ItemListTest, FieldDefinitionsOfANote) {
  // Each definition is spread over items that share a prefix and number. With a plain name, the
  // name becomes the source and the formula the key; with "$$" before the name, the formula
  // becomes the source and the entry is store-only.
  MakeDb(1, json::array({Doc(1, 1, {TextItem("Main1Name", "Title"), TextItem("Main1Formula", "Subject"),
                                    TextItem("Main2Name", "$$Total"), TextItem("Main2Formula", "Amount"),
                                    TextItem("Main3Name", "Count"), TextItem("Main3Type", "Integer"),
                                    TextItem("Main4Name", "Pay"), TextItem("Main4Type", "N"),
                                    TextItem("Main5Name", "Page"), TextItem("Main5Type", "HTML"),
                                    TextItem("Main6Name", "Many"), TextItem("Main6Type", "Integers"),
                                    TextItem("Main7Name", "Greeting"), TextItem("Main7Type", "Literal"),
                                    TextItem("Main7Formula", "Hello there"),
                                    TextItem("Main8Name", "When"), TextItem("Main8Formula", "@Created"),
                                    TextItem("Main9Name", "Broken"), TextItem("Main9Formula", "@If("),
                                    TextItem("Main10Name", "Lit"), TextItem("Main10Formula", "#Fixed"),
                                    TextItem("Main11Name", "Tbl"), TextItem("Main11Formula", "Body[Table 1#Rows!$Width]"),
                                    TextItem("Main11Len", "80"),
                                    TextItem("Prnt1Formula", "NoName")})}));
  DBHANDLE db = 0;
  ASSERT_EQ(DbOpen("db1.nsf", &db), NOERROR);
  NOTEHANDLE note = 0;
  const UNID u = Unid(1, 1);
  ASSERT_EQ(NoteOpenByUnid(db, &u, 0, &note), NOERROR);
  ItemListTable& t = tables_->Main;
  ASSERT_EQ(ParseFieldDefinitions(session_.get(), note, "Main", 1, 20, kExportKindJSON, &t.count, t.entries), 0);
  // Main9 leaves no gap, so the later entries move up: Main8 is entry 7, but Main10 is entry 8 and
  // Main11 is entry 9.
  ASSERT_EQ(t.count, 10);  // the formula that does not compile makes none
  EXPECT_STREQ(t.entries[0].source, "Title");
  EXPECT_STREQ(t.entries[0].key, "Subject");
  EXPECT_STREQ(t.entries[1].source, "Amount");
  EXPECT_NE(t.entries[1].flags & kEntryStoreOnly, 0u);
  EXPECT_NE(t.entries[2].flags & kEntryNumber, 0u);
  EXPECT_DOUBLE_EQ(t.entries[2].minValue, 0);
  // The type "N" uses -9999999.0 here, not the -9999999.1 that the item list falls back to.
  EXPECT_DOUBLE_EQ(t.entries[3].minValue, -9999999.0);
  // Compared with the whole mask, since a test for nonzero would pass with just one of the three
  // flags set.
  EXPECT_EQ(t.entries[4].flags & (kEntryHtmlText | kEntryMaxLength | kEntryMimeText),
            kEntryHtmlText | kEntryMaxLength | kEntryMimeText);
  EXPECT_EQ(t.entries[5].flags & (kEntryNumber | kEntryMaxLength), kEntryNumber | kEntryMaxLength);
  EXPECT_STREQ(t.entries[6].literalText, "Hello there");
  EXPECT_NE(t.entries[6].flags & kEntryLiteralType, 0u);
  EXPECT_NE(t.entries[7].compute, 0u);
  EXPECT_STREQ(t.entries[8].source, "#Fixed");
  EXPECT_NE(t.entries[8].flags & kEntryLiteral, 0u);
  EXPECT_STREQ(t.entries[9].chunkDef, "Table 1");
  EXPECT_STREQ(t.entries[9].chunkQuery, "Rows");
  EXPECT_STREQ(t.entries[9].chunkRefs[0], "$Width");
  EXPECT_EQ(t.entries[9].maxLength, 80);
  // The reference after "!" is stored in chunkRefs, but does not make the entry an object as the
  // references after ";" do in the item list.
  EXPECT_EQ(t.entries[9].flags & kEntryObject, 0u);
  // Without a first name there is none.
  ItemListTable& p = tables_->Prnt;
  ASSERT_EQ(ParseFieldDefinitions(session_.get(), note, "Prnt", 1, 20, kExportKindJSON, &p.count, p.entries), 0);
  EXPECT_EQ(p.count, 0);
  // A prefix that is too long and an empty one are both refused with 1028.
  EXPECT_EQ(ParseFieldDefinitions(session_.get(), note, "TooLongPrefix", 1, 20, 0, &p.count, p.entries), 1028);
  EXPECT_EQ(ParseFieldDefinitions(session_.get(), note, "", 1, 20, 0, &p.count, p.entries), 1028);
  NoteClose(note);
  DbClose(db);
}

// Feeds one item to the gathering function without a database, hence the zero handles. The value
// starts with its two-byte type, copied in the byte order of the machine, and two zero bytes
// follow as content.
STATUS Gather(ItemListTables* t, const char* name, WORD type) {
  std::string value(4, '\0');
  std::memcpy(value.data(), &type, 2);
  return GatherItemNames(0, 0, name, static_cast<WORD>(std::strlen(name)), value.data(),
                         static_cast<DWORD>(value.size()), t);
}

// Subject and Subject2 come out in the order they went in, in both halves, while "body", "$Rev
// Info" and "2nd" move ahead of them. In the first half "$Revisions" is left out and "subject" is
// dropped as a duplicate of "Subject".
TEST_F(ItemListTest, GatheredNamesTakeTheirOrder) {
  tables_->kind = kExportKindJSON;
  Gather(tables_, "Subject2", TYPE_TEXT);
  Gather(tables_, "Subject", TYPE_TEXT);
  Gather(tables_, "body", TYPE_COMPOSITE);
  Gather(tables_, "$Revisions", TYPE_TEXT);
  Gather(tables_, "subject", TYPE_TEXT);
  ASSERT_EQ(tables_->Main.count, 3);
  EXPECT_STREQ(E(0).source, "body");
  // The key gets a capital letter while the source keeps the spelling of the item.
  EXPECT_STREQ(E(0).key, "Body");
  EXPECT_NE(E(0).flags & kEntryRichText, 0u);
  EXPECT_STREQ(E(1).source, "Subject2");
  EXPECT_STREQ(E(2).source, "Subject");
  // Empties the tables so that the count starts again from zero; kind and systemFields are then
  // set for the second half.
  FreeItemListTables(tables_);
  tables_->kind = kExportKindXML;
  tables_->systemFields = 1;
  Gather(tables_, "Subject", TYPE_TEXT);
  Gather(tables_, "Subject2", TYPE_TEXT);
  Gather(tables_, "$Rev Info", TYPE_TEXT);
  Gather(tables_, "2nd", TYPE_TEXT);
  ASSERT_EQ(tables_->Main.count, 4);
  EXPECT_STREQ(E(0).source, "$Rev Info");
  // In the XML key the "$" becomes an underscore and the space a hyphen.
  EXPECT_STREQ(E(0).key, "_Rev-Info");
  // A gathered "2nd" gets "_nd", whereas the same name written in an XML item list gets "Mnd".
  EXPECT_STREQ(E(1).key, "_nd");
  EXPECT_STREQ(E(2).source, "Subject");
  EXPECT_STREQ(E(3).source, "Subject2");
}

}  // namespace
}  // namespace qv::collection_test
