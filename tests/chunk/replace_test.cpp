// Replacing a search text through AlterRichText (2392) in the records other
// than text runs, as the scope bits ask: button labels, table labels,
// section titles, hotspot data and hide formulas; records whose bytes do not
// hold and results that do not fit.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "chunk_test_support.h"
#include "platform/formula.h"
#include "records/layouts.h"

namespace qv::chunk_test {
namespace {

constexpr DWORD kScopeText = 1;
constexpr DWORD kScopeNonText = 2;
constexpr DWORD kScopeUrl = 16;
constexpr DWORD kScopeHideWhen = 8;

std::string Str(const HostRecord& r) { return std::string(r.bytes.begin(), r.bytes.end()); }

std::string Hex(const std::string& bytes) {
  std::string out;
  char h[8];
  for (unsigned char c : bytes) {
    std::snprintf(h, sizeof h, "\\x%02X", c);
    out += h;
  }
  return out;
}

// Our compiled form of a formula.
std::string Compiled(const char* text) {
  DHANDLE handle = NULLHANDLE;
  WORD length = 0;
  EXPECT_EQ(FormulaCompile(nullptr, 0, text, static_cast<WORD>(std::strlen(text)), &handle, &length,
                           nullptr, nullptr, nullptr, nullptr, nullptr),
            NOERROR);
  const std::string bytes(static_cast<const char*>(MemLock(handle)), length);
  MemUnlock(handle);
  MemFree(handle);
  return bytes;
}

std::string SourceOf(const std::string& compiled) {
  DHANDLE handle = NULLHANDLE;
  WORD length = 0;
  if (FormulaToText(compiled.data(), static_cast<WORD>(compiled.size()), &handle, &length) != NOERROR)
    return "?";
  const std::string text(static_cast<const char*>(MemLock(handle)), length);
  MemUnlock(handle);
  MemFree(handle);
  return text;
}

class ReplaceTest : public ChunkTest {
 protected:
  // The body's records after 2392 of search by replacement with the scope
  // ran on "Everything"; the status.
  STATUS Replace(const std::string& cd, const char* search, const std::string& replacement,
                 DWORD scope, std::vector<HostRecord>* after) {
    VexilRTItem* item = ItemOver(Encode(cd));
    item->autoSave = 1;
    VexilRTChunk* chunk = Chunk(item, "Everything");
    chunk->AlterRichText(kActionReplaceText, 0, static_cast<DWORD>(std::strlen(search)), scope, 0,
                         replacement.c_str(), search, nullptr, nullptr);
    const STATUS status = chunk->status;
    *after = testing::StoredRecords(StoredBody());
    delete item;
    return status;
  }
};

const HostRecord* Find(const std::vector<HostRecord>& records, WORD signature) {
  for (const HostRecord& r : records)
    if (r.signature == signature) return &r;
  return nullptr;
}

TEST_F(ReplaceTest, LabelsTitlesAndHotspotDataAsTheScopeAsks) {
  struct Case {
    const char* name;
    std::string body;
    const char* search;
    std::string replacement;
    DWORD scope;
    WORD signature;
    DWORD textAt;
    std::string expected;  // the record's bytes from textAt on
  };
  const std::string hundred(100, 'x');
  const std::vector<Case> cases = {
      {"a button label grown to an odd length gets a pad byte", "BUTTON FontID=0x0A000001 \"Go\"\n",
       "o", "oo", kScopeNonText, SIG_CD_BUTTON, 16, std::string("Goo\0", 4)},
      {"a button label with the text scope only stays", "BUTTON FontID=0x0A000001 \"Go\"\n", "o",
       "oo", kScopeText, SIG_CD_BUTTON, 16, "Go"},
      {"a section title", "BAR FontID=0x0A000001 \"Part one\"\n", "one", "two", kScopeNonText,
       SIG_CD_BAR, 12, "Part two"},
      {"a URL grown by one byte", "HOTSPOTBEGIN Type=11 Flags=0x11000 DataLength=10 \"http://a.b\"\n",
       "a.b", "ab.b", kScopeUrl, SIG_CD_HOTSPOTBEGIN, layout::CDHOTSPOTBEGIN::kStoredSize,
       std::string("http://ab.b\0", 12)},
      {"a link record's address", "HREF2 Type=1 Length1=10 \"http://a.b\"\n", "a.b", "c.d",
       kScopeUrl, SIG_CD_HREF2, layout::CDRESOURCE::kStoredSize, "http://c.d"},
      {"a 200-byte table label is cut to 127", "TABLELABEL Label=\"" + hundred + "\"\n", "x", "xx",
       kScopeNonText, SIG_CD_TABLELABEL, 4, std::string(127, 'x') + std::string(1, '\0')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<HostRecord> after;
    ASSERT_EQ(Replace(c.body, c.search, c.replacement, c.scope, &after), NOERROR);
    const HostRecord* r = Find(after, c.signature);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->bytes.size() % 2, 0u);
    EXPECT_EQ(LoadWord(r->bytes.data() + 2), r->bytes.size());
    EXPECT_EQ(Str(*r).substr(c.textAt, c.expected.size()), c.expected);
    if (c.signature == SIG_CD_HOTSPOTBEGIN) {
      EXPECT_EQ(LoadWord(r->bytes.data() + layout::CDHOTSPOTBEGIN::kStoredDataLengthAt), 11);
      EXPECT_EQ(LoadDword(r->bytes.data() + layout::CDHOTSPOTBEGIN::kStoredFlagsAt),
                0x1000u);  // 0x10000 cleared
    }
  }
}

// Hide formulas compiled here are read, replaced and compiled again; one
// compiled elsewhere stays as stored and the walk goes on.
TEST_F(ReplaceTest, HideFormulasOursReplacedOthersKept) {
  const std::string ours = Compiled("@UserName = \"a\"");
  const std::string theirs("\x01\x02\x03\x04\x05\x06", 6);
  const std::string body = "PABHIDE PABID=1 " + std::string("\"") + Hex(ours) + "\"\n" +
                           "PARAGRAPH\nPABHIDE PABID=2 \"" + Hex(theirs) + "\"\n" +
                           "TEXT FontID=0x0A000001 \"say a\"\n";
  std::vector<HostRecord> after;
  ASSERT_EQ(Replace(body, "\"a\"", "\"b\"", kScopeHideWhen, &after), NOERROR);
  ASSERT_EQ(after.size(), 4u);
  EXPECT_EQ(SourceOf(Str(after[0]).substr(14)), "@UserName = \"b\"");
  EXPECT_EQ(Str(after[2]).substr(14, theirs.size()), theirs);
  EXPECT_EQ(Str(after[3]).substr(8), "say a");  // "a" in quotes only
}

// Records whose bytes do not hold pass as stored; a result that does not
// fit stops the call and leaves the item as it was.
TEST_F(ReplaceTest, FaultsLeaveTheRecordOrTheItem) {
  std::vector<HostRecord> after;
  // Hotspot data said to run past the record's end.
  const std::string past = "HOTSPOTBEGIN Type=11 Flags=0x1000 DataLength=200 \"http://a.b\"\n";
  ASSERT_EQ(Replace(past, "a.b", "c.d", kScopeUrl, &after), NOERROR);
  EXPECT_EQ(Str(after[0]), Str(testing::StoredRecords(Encode(past))[0]));
  // A table label without its terminator.
  const std::string full = "TABLELABEL Label=\"" + std::string(128, 'x') + "\"\n";
  ASSERT_EQ(Replace(full, "x", "y", kScopeNonText, &after), NOERROR);
  EXPECT_EQ(Str(after[0]), Str(testing::StoredRecords(Encode(full))[0]));
  // A 5,000-byte replacement in a button label: nothing is replaced, not
  // even the text run before it.
  const std::string body = "TEXT FontID=0x0A000001 \"Go\"\nBUTTON FontID=0x0A000001 \"Go\"\n";
  const std::string stored = Encode(body);
  EXPECT_NE(Replace(body, "o", std::string(5000, 'o'), kScopeNonText, &after), NOERROR);
  EXPECT_EQ(StoredBody(), stored);
}

}  // namespace
}  // namespace qv::chunk_test
