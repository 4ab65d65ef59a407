// The restyling and replacing actions on text runs: font changes (with and
// without a match font), highlights of whole runs and of a search text,
// replacement through AlterRichText, section titles and buttons, and the
// records around the targets left as stored.
#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "chunk_test_support.h"
#include "records/layouts.h"
#include "records/pabdef.h"

namespace qv::chunk_test {
namespace {

constexpr DWORD kPlain = 0x0A000001;  // face 1, plain, colour 0, 10 points
constexpr DWORD kBoldBit = 0x00000100;

std::string Text(const char* t, DWORD font = kPlain) {
  char id[16];
  std::snprintf(id, sizeof id, "0x%08X", static_cast<unsigned>(font));
  return std::string("TEXT FontID=") + id + " \"" + t + "\"\n";
}
const std::string kPar = "PARAGRAPH\n";

std::string Str(const HostRecord& r) { return std::string(r.bytes.begin(), r.bytes.end()); }

// A text record as "text@fontid"; any other record as its signature.
std::vector<std::string> Shape(const std::string& stored) {
  std::vector<std::string> out;
  for (const HostRecord& r : testing::StoredRecords(stored)) {
    char line[32];
    if (r.signature == SIG_CD_TEXT) {
      std::snprintf(line, sizeof line, "@%08X", static_cast<unsigned>(LoadDword(r.bytes.data() + 4)));
      out.push_back(Str(r).substr(8) + line);
    } else {
      std::snprintf(line, sizeof line, "%04X", static_cast<unsigned>(r.signature));
      out.push_back(line);
    }
  }
  return out;
}

std::string At(const char* text, DWORD font) {
  char line[32];
  std::snprintf(line, sizeof line, "@%08X", static_cast<unsigned>(font));
  return std::string(text) + line;
}

class RestyleTest : public ChunkTest {
 protected:
  // The stored Body after the action ran on a chunk of the definition over
  // a new note holding the records; the action's status.
  STATUS Run(const std::string& cd, const char* definition,
             const std::function<STATUS(VexilRTChunk*)>& action) {
    item_ = ItemOver(Encode(cd));
    item_->autoSave = 1;
    VexilRTChunk* chunk = Chunk(item_, definition);
    return action(chunk);
  }
  VexilRTItem* item_ = nullptr;
};

// Each text-run action as a table: the body, the chunk, the call and the
// records the body then holds.
TEST_F(RestyleTest, TextRunsChangeAsTheActionSays) {
  const DWORD bold = kPlain | kBoldBit;
  struct Case {
    const char* name;
    std::string body;
    const char* definition;
    std::function<STATUS(VexilRTChunk*)> action;
    std::vector<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"ChangeFont of every run",
       Text("one") + kPar + Text("two"),
       "Everything",
       [](VexilRTChunk* c) { return STATUS(c->ChangeFont("+Bold", nullptr, 0)); },
       {At("one", bold), "0081", At("two", bold)}},
      {"ChangeFont of the runs in the match font only",
       Text("one") + kPar + Text("two", bold),
       "Everything",
       [](VexilRTChunk* c) { return STATUS(c->ChangeFont("+Italic", "Bold", 0)); },
       {At("one", kPlain), "0081", At("two", bold | 0x0200)}},
      {"ChangeFont of one paragraph",
       Text("one") + kPar + Text("two") + kPar + Text("three"),
       "Paragraph 2",
       [](VexilRTChunk* c) { return STATUS(c->ChangeFont("+Bold", nullptr, 0)); },
       {At("one", kPlain), "0081", At("two", bold), "0081", At("three", kPlain)}},
      {"a coloured run in front of the target stays as stored",
       kPar + "BEGIN Signature=0xFF85\n" + Text("red") + "COLOR Color.Flags=1 Color.Component1=255\n" +
           "END Signature=0xFF85\n" + kPar + Text("two"),
       "Paragraph 2",
       [](VexilRTChunk* c) { return STATUS(c->ChangeFont("+Bold", nullptr, 0)); },
       {"0081", "00DD", At("red", kPlain), "00D2", "00DE", "0081", At("two", bold)}},
      {"a coloured run in the target, the run behind it as stored",
       kPar + Text("one") + kPar + "BEGIN Signature=0xFF85\n" + Text("red") +
           "COLOR Color.Flags=1 Color.Component1=255\n" + "END Signature=0xFF85\n" + kPar +
           Text("two"),
       "Paragraph 2",
       [](VexilRTChunk* c) { return STATUS(c->ChangeFont("+Bold", nullptr, 0)); },
       {"0081", At("one", kPlain), "0081", "00DD", At("red", bold), "00D2", "00DE", "0081",
        At("two", kPlain)}},
      {"ChangeFont to a colour brackets a run without one",
       Text("one"),
       "Everything",
       [](VexilRTChunk* c) { return STATUS(c->ChangeFont("RGB255,0,0", nullptr, 0)); },
       {"00DD", At("one", kPlain | 0x00020000), "00D2", "00DE"}},
      {"HighlightText splits a run at each match",
       Text("abcabc"),
       "Everything",
       [](VexilRTChunk* c) { return STATUS(c->HighlightText("bc", 0)); },
       {At("a", kPlain), "00DD", At("bc", bold | 0x00020000), "00D2", "00DE", At("a", kPlain), "00DD",
        At("bc", bold | 0x00020000), "00D2", "00DE"}},
      {"HighlightText without a match leaves the run",
       Text("abcabc"),
       "Everything",
       [](VexilRTChunk* c) { return STATUS(c->HighlightText("xy", 0)); },
       {At("abcabc", kPlain)}},
      {"HighlightText with wildcards on and a literal text",
       Text("a*c abc"),
       "Everything",
       [](VexilRTChunk* c) {
         c->textWildcards = 1;
         return STATUS(c->HighlightText("bc", 0));
       },
       {At("a*c a", kPlain), "00DD", At("bc", bold | 0x00020000), "00D2", "00DE"}},
      {"ReplaceText through AlterRichText",
       Text("abcabc") + kPar + Text("xbc"),
       "Everything",
       [](VexilRTChunk* c) {
         c->AlterRichText(kActionReplaceText, 0, 2, 1, 0, "ZZZ", "bc", nullptr, nullptr);
         return c->status;
       },
       {At("a", kPlain), At("ZZZ", kPlain), At("a", kPlain), At("ZZZ", kPlain), "0081",
        At("x", kPlain), At("ZZZ", kPlain)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Run(c.body, c.definition, c.action), NOERROR);
    EXPECT_EQ(Shape(StoredBody()), c.expected);
    delete item_;
    item_ = nullptr;
  }
}

// Highlight with no HighlightFont set uses red bold: the runs bold, in a
// red colour bracket.
TEST_F(RestyleTest, HighlightUsesRedBold) {
  ASSERT_EQ(Run(Text("one"), "Everything", [](VexilRTChunk* c) { return STATUS(c->Highlight(0)); }),
            NOERROR);
  const std::vector<HostRecord> records = testing::StoredRecords(StoredBody());
  ASSERT_EQ(records.size(), 4u);
  EXPECT_EQ(LoadDword(records[1].bytes.data() + 4) & kBoldBit, kBoldBit);
  ASSERT_EQ(records[2].signature, SIG_CD_COLOR);
  const BYTE* rgb = records[2].bytes.data() + layout::CDCOLOR::kColorAt + 2;
  EXPECT_EQ(rgb[0], 0xFF);  // red
  EXPECT_EQ(rgb[1], 0x00);
  EXPECT_EQ(rgb[2], 0x00);
  delete item_;
}

// Section titles and buttons change font only when number 1 is set; with a
// colour, a title not already bracketed gets BEGIN / colour / END.
TEST_F(RestyleTest, TitlesAndButtonsChangeOnlyWhenAsked) {
  const std::string body = kPar + "BAR FontID=0x0A000001\n" + Text("in") + "HOTSPOTEND\n" +
                           "BUTTON FontID=0x0A000001\n";
  for (int also : {0, 1}) {
    SCOPED_TRACE(also);
    ASSERT_EQ(Run(body, "Everything",
                  [also](VexilRTChunk* c) { return STATUS(c->ChangeFont("+Bold RGB0,0,255", nullptr, also)); }),
              NOERROR);
    const std::vector<HostRecord> records = testing::StoredRecords(StoredBody());
    std::vector<WORD> sigs;
    for (const HostRecord& r : records) sigs.push_back(r.signature);
    size_t bar = 0, button = 0;
    for (size_t i = 0; i < records.size(); ++i) {
      if (records[i].signature == SIG_CD_BAR) bar = i;
      if (records[i].signature == SIG_CD_BUTTON) button = i;
    }
    const DWORD bar_font = LoadDword(records[bar].bytes.data() + 8);
    const DWORD button_font = LoadDword(records[button].bytes.data() + 12);
    if (also == 0) {
      EXPECT_EQ(bar_font, kPlain);
      EXPECT_EQ(button_font, kPlain);
      EXPECT_EQ(records[bar - 1].signature, SIG_CD_PARAGRAPH);
    } else {
      EXPECT_EQ(bar_font & kBoldBit, kBoldBit);
      EXPECT_EQ(button_font & kBoldBit, kBoldBit);
      ASSERT_EQ(records[bar - 1].signature, SIG_CD_BEGIN);
      EXPECT_EQ(records[bar + 1].signature, SIG_CD_COLOR);
      EXPECT_EQ(records[bar + 2].signature, SIG_CD_END);
      EXPECT_EQ(records[button - 1].signature, SIG_CD_BEGIN);
    }
    delete item_;
    item_ = nullptr;
  }
}

// Find (2398) leaves the text of the last occurrence in the first scratch
// text (with wildcards, what was matched), and changes nothing.
TEST_F(RestyleTest, FindLeavesTheLastOccurrence) {
  struct Case {
    std::string body;
    const char* search;
    short wildcards;
    const char* expected;
  };
  const Case cases[] = {
      {Text("abbbc"), "a*c", 1, "abbbc"},
      {Text("abbbc"), "a*c", 0, "before"},  // literal: no match
      {Text("x1") + kPar + Text("Ab ab AB"), "ab", 0, "AB"},
      {Text("nothing here"), "zz", 0, "before"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.search);
    const std::string stored = Encode(c.body);
    ASSERT_EQ(Run(c.body, "Everything",
                  [&c, this](VexilRTChunk* chunk) {
                    std::strcpy(session_->scratch1, "before");
                    chunk->textWildcards = c.wildcards;
                    chunk->AlterRichText(kActionFindText, 0, static_cast<DWORD>(std::strlen(c.search)),
                                         0, 0, nullptr, c.search, nullptr, nullptr);
                    return chunk->status;
                  }),
              NOERROR);
    EXPECT_STREQ(session_->scratch1, c.expected);
    EXPECT_EQ(StoredBody(), stored);
    delete item_;
    item_ = nullptr;
  }
}

// Text to links (2385): a run with two occurrences of an address gives
// text, link, text, link, text, the plain text in the run's font; run
// again, the text inside the links is not linked again.
TEST_F(RestyleTest, TextToLinksLinksEachOccurrenceOnce) {
  auto link = [](VexilRTChunk* c) {
    c->AlterRichText(kActionTextToLinks, 0, 3, 0, 0, nullptr, "a.b", nullptr, nullptr);
    return c->status;
  };
  ASSERT_EQ(Run(Text("see a.b and a.b end"), "Everything", link), NOERROR);
  const std::string once = StoredBody();
  std::vector<std::string> texts;
  int ends = 0;
  for (const HostRecord& r : testing::StoredRecords(once)) {
    if (r.signature == SIG_CD_TEXT && r.bytes.size() > 8) texts.push_back(Str(r).substr(8));
    if (r.signature == SIG_CD_TEXT && r.bytes.size() > 8 && Str(r).substr(8)[0] != 'a')
      EXPECT_EQ(LoadDword(r.bytes.data() + 4), kPlain);
    if (r.signature == SIG_CD_HOTSPOTEND || r.signature == SIG_CD_V4HOTSPOTEND) ++ends;
  }
  EXPECT_EQ(texts, (std::vector<std::string>{"see ", "a.b", " and ", "a.b", " end"}));
  EXPECT_EQ(ends, 2);
  delete item_;
  item_ = new VexilRTItem(session_.get());
  ASSERT_EQ(item_->ConnectBackend(note_, "Body", 0), NOERROR);
  item_->autoSave = 1;
  EXPECT_EQ(link(Chunk(item_, "Everything")), NOERROR);
  EXPECT_EQ(StoredBody(), once);
  delete item_;
}

// ChangeParagraph of the whole item: the definitions that have the second
// string's attributes take the first string's changes and keep their ids;
// the others and every reference stay as stored.
TEST_F(RestyleTest, ChangeParagraphOfTheWholeItemKeepsTheIds) {
  const std::string body = "PABDEFINITION PABID=1 LeftMargin=1440 FirstLineLeftMargin=1440\n"
                           "PABDEFINITION PABID=2 LeftMargin=2880 FirstLineLeftMargin=2880\n" +
                           kPar + "PABREFERENCE PABID=1\n" + Text("one") + kPar +
                           "PABREFERENCE PABID=2\n" + Text("two");
  const std::vector<HostRecord> before = testing::StoredRecords(Encode(body));
  ASSERT_EQ(Run(body, "Everything",
                [](VexilRTChunk* c) { return STATUS(c->ChangeParagraph("Justify=center", "LEFTMARGIN=1", 0)); }),
            NOERROR);
  const std::vector<HostRecord> after = testing::StoredRecords(StoredBody());
  ASSERT_EQ(after.size(), before.size());
  const HostRecord& changed = after[0];
  ASSERT_EQ(changed.signature, SIG_CD_PABDEFINITION);
  EXPECT_EQ(LoadWord(changed.bytes.data() + kPabIdAt), 1);
  EXPECT_EQ(LoadWord(changed.bytes.data() + offsetof(CDPABDEFEXT, justification)), 3);  // centred
  EXPECT_EQ(LoadWord(changed.bytes.data() + kPabLeftMarginAt), 1440);
  // Stored shorter than the whole definition, it goes out whole, its
  // length word saying so.
  EXPECT_GT(changed.bytes.size(), before[0].bytes.size());
  EXPECT_EQ(LoadWord(changed.bytes.data() + 2), changed.bytes.size());
  for (size_t i = 1; i < after.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(Str(after[i]), Str(before[i]));
  }
  delete item_;
}

// ChangeParagraph of part of an item: the records of the body after the
// call, a definition as "DEF id margin-justification" and a reference as
// "REF id". The changed definition goes out under a new id (above every id
// of the item); paragraphs outside the target keep the stored one, and a
// definition replaced in the target comes back in front of the first
// reference behind it that names it.
std::vector<std::string> ParagraphShape(const std::string& stored) {
  std::vector<std::string> out;
  for (const HostRecord& r : testing::StoredRecords(stored)) {
    const BYTE* b = r.bytes.data();
    char line[64];
    if (r.signature == SIG_CD_PABDEFINITION) {
      std::snprintf(line, sizeof line, "DEF %u %u-%u", LoadWord(b + kPabIdAt),
                    LoadWord(b + kPabLeftMarginAt),
                    LoadWord(b + offsetof(CDPABDEFEXT, justification)));
      out.push_back(line);
    } else if (r.signature == SIG_CD_PABREFERENCE) {
      std::snprintf(line, sizeof line, "REF %u", LoadWord(b + 2));
      out.push_back(line);
    } else if (r.signature == SIG_CD_TEXT) {
      out.push_back(Str(r).substr(8));
    } else {
      std::snprintf(line, sizeof line, "%04X", static_cast<unsigned>(r.signature));
      out.push_back(line);
    }
  }
  return out;
}

TEST_F(RestyleTest, ChangeParagraphOfPartOfAnItemGivesTheTargetANewId) {
  const std::string def1 = "PABDEFINITION PABID=1 LeftMargin=1440 FirstLineLeftMargin=1440\n";
  const std::string def2 = "PABDEFINITION PABID=2 LeftMargin=2880 FirstLineLeftMargin=2880\n";
  const std::string ref1 = "PABREFERENCE PABID=1\n", ref2 = "PABREFERENCE PABID=2\n";
  struct Case {
    const char* name;
    std::string body;
    const char* definition;
    const char* criteria;
    std::vector<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"each paragraph names the shared definition",
       def1 + ref1 + Text("one") + kPar + ref1 + Text("two") + kPar + ref1 + Text("three"),
       "Paragraph 2", nullptr,
       {"DEF 1 1440-0", "REF 1", "one", "0081", "DEF 2 1440-3", "REF 2", "two", "0081", "REF 1",
        "three"}},
      {"paragraphs without references of their own",
       def1 + ref1 + Text("one") + kPar + Text("two") + kPar + Text("three"),
       "Paragraph 2", nullptr,
       {"DEF 1 1440-0", "REF 1", "one", "DEF 2 1440-3", "0081", "REF 2", "two", "0081", "REF 1",
        "three"}},
      {"a definition in the target, named again behind it",
       def1 + ref1 + Text("one") + kPar + def2 + ref2 + Text("two") + kPar + ref2 + Text("three"),
       "Paragraph 2", "LEFTMARGIN=2",
       {"DEF 1 1440-0", "REF 1", "one", "0081", "DEF 3 2880-3", "REF 3", "two", "0081",
        "DEF 2 2880-0", "REF 2", "three"}},
      {"the criteria select no definition of the target",
       def1 + ref1 + Text("one") + kPar + ref1 + Text("two"),
       "Paragraph 2", "LEFTMARGIN=2",
       {"DEF 1 1440-0", "REF 1", "one", "0081", "REF 1", "two"}},
      {"two targets share one changed copy",
       def1 + ref1 + Text("one") + kPar + ref1 + Text("two") + kPar + ref1 + Text("three"),
       "Paragraph 1, 3", nullptr,
       {"DEF 2 1440-3", "REF 2", "one", "0081", "DEF 1 1440-0", "REF 1", "two", "0081", "REF 2",
        "three"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(Run(c.body, c.definition,
                  [&c](VexilRTChunk* chunk) {
                    return STATUS(chunk->ChangeParagraph("Justify=center", c.criteria, 0));
                  }),
              NOERROR);
    EXPECT_EQ(ParagraphShape(StoredBody()), c.expected);
    delete item_;
    item_ = nullptr;
  }
}

// A change of part of an item that would save a 1,001st definition stops
// with the message and leaves the item as it was.
TEST_F(RestyleTest, ChangeParagraphStopsAtTheThousandAndFirstSavedDefinition) {
  std::string body;
  for (int id = 1; id <= 1001; ++id) {
    body += "PABDEFINITION PABID=" + std::to_string(id) + " LeftMargin=1440\n";
    if (id > 1) body += kPar;
    body += "PABREFERENCE PABID=" + std::to_string(id) + "\n" + Text("x");
  }
  const std::string stored = Encode(body);
  item_ = ItemOver(stored);
  item_->autoSave = 1;
  VexilRTChunk* chunk = Chunk(item_, "Text *");
  EXPECT_NE(chunk->ChangeParagraph("Justify=center", nullptr, 0), NOERROR);
  EXPECT_EQ(StoredBody(), stored);
  EXPECT_EQ(NoteUpdates(), 0);
  delete item_;
}

}  // namespace
}  // namespace qv::chunk_test
