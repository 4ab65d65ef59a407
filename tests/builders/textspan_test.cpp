// The text-span action: spans found, described, tested, restyled,
// highlighted, rewritten and re-emitted.
#include <cstring>
#include <string>
#include <vector>

#include "VexilRTChunk.h"
#include "builders/textspan.h"
#include "builders_support.h"
#include "options/fontspec.h"
#include "support/host_records.h"

namespace qv::builders_test {
namespace {

using testing::ByteRecord;
using testing::GetWord;
using testing::HostBytes;
using testing::HostList;
using testing::HostRecord;
using testing::TextRecord;
using testing::WordRecord;

// Begin and End carry the same four body bytes, so that one of each makes a matching bracket
// around a run.
HostRecord Begin() { return ByteRecord(SIG_CD_BEGIN, {0, 0, 0x85, 0xFF}); }
HostRecord End() { return ByteRecord(SIG_CD_END, {0, 0, 0x85, 0xFF}); }
// The colour bytes are the third to fifth of the body. With the two-byte header in front they sit
// at offsets 4, 5 and 6 of the whole record, which is where the font change test reads them.
HostRecord Color(BYTE r, BYTE g, BYTE b) { return ByteRecord(SIG_CD_COLOR, {1, 0, r, g, b, 0}); }
// A language begin or end record naming text-properties entry id.
HostRecord Language(WORD sig, DWORD id = 7) {
  // The header size is handed over along with the record size because ByteRecord supplies the
  // header itself. The entry offset below counts from the start of the whole record, as it does in
  // LanguageOf.
  HostRecord r =
      ByteRecord(sig, testing::FixedBody(layout::CDSPANRECORD::kSize, layout::BSIG::kSize));
  testing::PutDword(r.bytes, layout::CDSPANRECORD::kPropIDAt, id);
  return r;
}
// The second value is the attribute byte, which Output reads back at data[5]; bit 1 is bold and
// bit 2 is italic in the checks below.
HostRecord Effect(BYTE attributes) { return WordRecord(SIG_CD_TEXTEFFECT, {1, attributes, 0, 10}); }

// One emitted record, readably.
struct Out {
  WORD signature;
  std::string text;   // text records
  BYTE attributes;    // text records and text effects
  BYTE color;         // text records
  // The complete record with its header, so offsets into it are the same as offsets into a node's
  // data.
  HostBytes bytes;
};

// Runs one action on a hand-made record list and reads back what it emitted. Act puts the input
// into list_ and points the context at one of its records; the action writes through ctx_->emit
// into the item's outputRecords, and Output copies that list into plain values. Settings such as
// secondText, numbers, reEmit and the font spec must be in place before Act, which changes none of
// them.
class TextSpanTest : public ActionTest {
 protected:
  void SetUp() override {
    ActionTest::SetUp();
    ASSERT_EQ(InitRecordBuffer(&ctx_->emit), NOERROR);
  }
  // A new, empty output list.
  void ResetOutput() {
    // The records go first, then the list structure that leads to them. The pointer is cleared
    // before the buffer is set up again, so nothing refers to the freed list. Loops over cases
    // need this call, since emitted records would otherwise add up from case to case.
    FreeItemRecords(session_, item_->state->outputRecords);
    QV_FREE(session_, item_->state->outputRecords);
    item_->state->outputRecords = nullptr;
    ASSERT_EQ(InitRecordBuffer(&ctx_->emit), NOERROR);
  }
  // Starts from a fresh spec, so nothing of an earlier change or match text survives. A failed
  // ASSERT in here leaves only this helper; the calling test runs on.
  void Spec(const char* change, const char* match = nullptr) {
    ctx_->fontSpec = RTFontSpec();
    ASSERT_EQ(ParseFontSpec(change, match, item_, &ctx_->fontSpec), NOERROR);
  }
  // Runs the action on the span at the first record of records.
  STATUS Act(WORD code, const std::vector<HostRecord>& records, std::size_t start = 0) {
    // Replacing list_ destroys the list of the previous call, so node pointers taken from it must
    // not be used afterwards. currentNode is set again right below for that reason.
    list_ = std::make_unique<HostList>(records);
    ctx_->actionCode = code;
    ctx_->currentNode = list_->node(start);
    ctx_->languageClosedAt = nullptr;  // a new list: a new walk
    // positionCounter, resultTaken and the item's modified flag are not reset here. A test that
    // calls Act repeatedly has to clear them itself or allow for the values left behind.
    return ActOnTextSpan(ctx_.get());
  }
  // The result is made of copies and stays valid after ResetOutput. A missing output list reads as
  // an empty one.
  std::vector<Out> Output() {
    std::vector<Out> out;
    if (item_->state->outputRecords == nullptr) return out;
    for (RTRecordNode* n = item_->state->outputRecords->head; n != nullptr; n = n->next) {
      Out o{n->signature, "", 0, 0, HostBytes(n->data, n->data + n->length)};
      // The characters start at offset 8, behind the header and the four font bytes. A record of
      // length 11 gives three characters, and one of length 8 gives an empty string.
      if (n->signature == SIG_CD_TEXT) o.text.assign(n->data + 8, n->length - 8);
      if (n->signature == SIG_CD_TEXT || n->signature == SIG_CD_TEXTEFFECT) {
        o.attributes = static_cast<BYTE>(n->data[5]);
        o.color = static_cast<BYTE>(n->data[6]);
      }
      out.push_back(o);
    }
    return out;
  }
  static std::vector<WORD> Signatures(const std::vector<Out>& out) {
    std::vector<WORD> s;
    for (const Out& o : out) s.push_back(o.signature);
    return s;
  }
  static std::vector<std::string> Texts(const std::vector<Out>& out) {
    std::vector<std::string> t;
    for (const Out& o : out)
      if (o.signature == SIG_CD_TEXT) t.push_back(o.text);
    return t;
  }
  // The entry number of a language begin record; 0 for none.
  static DWORD LanguageOf(const RTRecordNode* begin) {
    // Zero can stand for "no language" because the entries used in these tests are 1, 3 and 7.
    return begin != nullptr ? LoadDword(begin->data + layout::CDSPANRECORD::kPropIDAt) : 0;
  }
  // The language in force before the record at start of the input list.
  DWORD LanguageBefore(std::size_t start) {
    // The check for zero also keeps the unsigned start - 1 from wrapping round.
    return start > 0 ? LanguageOf(LanguageSpanAt(list_->node(start - 1))) : 0;
  }
  // Each text out as "text@entry" when a language span holds it, else as
  // "text", walking the output as the renderer reads it, from the language
  // in force before the input's record at start.
  std::vector<std::string> Languages(const std::vector<Out>& out, std::size_t start) {
    std::vector<std::string> texts;
    DWORD language = LanguageBefore(start);
    // Only one language is tracked: a begin replaces the current one and an end clears it, without
    // going back to an outer span. Begin with entry 3, "abc", end, "d" gives "abc@3" and "d".
    for (const Out& o : out) {
      if (o.signature == SIG_CD_SPANBEGIN)
        language = LoadDword(o.bytes.data() + layout::CDSPANRECORD::kPropIDAt);
      else if (o.signature == SIG_CD_SPANEND)
        language = 0;
      else if (o.signature == SIG_CD_TEXT)
        texts.push_back(language != 0 ? o.text + "@" + std::to_string(language) : o.text);
    }
    return texts;
  }
  // The language in force after the output.
  DWORD LanguageAfter(const std::vector<Out>& out, std::size_t start) {
    // Follows the same rules as Languages but keeps only the final state. Output without language
    // records therefore returns the language that was in force before the span.
    DWORD language = LanguageBefore(start);
    for (const Out& o : out) {
      if (o.signature == SIG_CD_SPANBEGIN)
        language = LoadDword(o.bytes.data() + layout::CDSPANRECORD::kPropIDAt);
      else if (o.signature == SIG_CD_SPANEND)
        language = 0;
    }
    return language;
  }
  // Owns the input records that ctx_->currentNode points into. It is kept after Act because tests
  // compare output and languages with the input nodes.
  std::unique_ptr<HostList> list_;
};

TEST_F(TextSpanTest, HighlightingMatchesSplitsTheText) {
  Spec("+BOLD");
  ctx_->secondText = "ab";
  // The length of the search text, which has to be kept in step with secondText.
  ctx_->numbers[0] = 2;
  // The paragraph stands behind the span to show where the span ends: it must not turn up in the
  // output, and the counter stops at 1, the number of the text record.
  ASSERT_EQ(Act(kActionHighlightText, {TextRecord("xabyab"), ByteRecord(SIG_CD_PARAGRAPH, {})}),
            NOERROR);
  const std::vector<Out> out = Output();
  EXPECT_EQ(Texts(out), (std::vector<std::string>{"x", "ab", "y", "ab"}));
  ASSERT_EQ(out.size(), 4u);
  EXPECT_EQ(out[0].attributes & 1, 0);
  EXPECT_EQ(out[1].attributes & 1, 1);
  EXPECT_EQ(out[2].attributes & 1, 0);
  EXPECT_EQ(out[3].attributes & 1, 1);
  EXPECT_EQ(ctx_->positionCounter, 1);
  EXPECT_EQ(item_->modified, 1);
  // The item's default text header took the span's.
  EXPECT_EQ(std::memcmp(item_->state->defaultTextHeader, list_->node(0)->data, 8), 0);
}

TEST_F(TextSpanTest, HighlightingInsideABracketKeepsTheSpansOwnStyle) {
  Spec("+ITALIC");
  ctx_->secondText = "b";
  ctx_->numbers[0] = 1;
  ASSERT_EQ(Act(kActionHighlightText, {Begin(), TextRecord("abc"), Color(1, 2, 3), End()}), NOERROR);
  const std::vector<Out> out = Output();
  // a, b (italic, keeping the span's colour) and c, each bracketed with
  // the colour.
  const std::vector<WORD> bracket = {SIG_CD_BEGIN, SIG_CD_TEXT, SIG_CD_COLOR, SIG_CD_END};
  std::vector<WORD> expected;
  // Three pieces of four records each make twelve. The texts are therefore at 1, 5 and 9 and the
  // colours at 2, 6 and 10, so out[5] is the matched "b" and out[6] its colour.
  for (int i = 0; i < 3; ++i) expected.insert(expected.end(), bracket.begin(), bracket.end());
  EXPECT_EQ(Signatures(out), expected);
  EXPECT_EQ(Texts(out), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(out[1].attributes & 2, 0);
  EXPECT_EQ(out[5].attributes & 2, 2);
  EXPECT_EQ(out[6].bytes, out[2].bytes);  // the span's colour
  EXPECT_EQ(ctx_->positionCounter, 4);
}

TEST_F(TextSpanTest, ASpanWithoutAMatchIsKeptWhole) {
  Spec("+BOLD");
  ctx_->secondText = "zz";
  ctx_->numbers[0] = 2;
  // With reEmit set, a span that the action leaves alone is still expected in the output, here
  // with all five records in their order.
  ctx_->reEmit = 1;
  ASSERT_EQ(Act(kActionHighlightText, {Begin(), TextRecord("abc"), Language(SIG_CD_SPANBEGIN),
                                     Language(SIG_CD_SPANEND), End()}),
            NOERROR);
  EXPECT_EQ(Signatures(Output()), (std::vector<WORD>{SIG_CD_BEGIN, SIG_CD_TEXT, SIG_CD_SPANBEGIN,
                                                     SIG_CD_SPANEND, SIG_CD_END}));
  EXPECT_EQ(ctx_->positionCounter, 5);
}

// An attribute change fits into the text record, while an RGB colour needs a colour record and so
// a bracket around the text. A span that already has a bracket keeps a single one: in the last
// case the new colour takes the place of 1, 2, 3, and the empty language span moves behind the
// END.
TEST_F(TextSpanTest, FontChangeWithAndWithoutAColourBracket) {
  const struct {
    const char* name;
    const char* spec;
    std::vector<HostRecord> span;
    std::vector<WORD> signatures;
  } cases[] = {
      {"attributes only", "+BOLD", {TextRecord("abc")}, {SIG_CD_TEXT}},
      {"an RGB colour",
       "#ff8000",
       {TextRecord("abc")},
       {SIG_CD_BEGIN, SIG_CD_TEXT, SIG_CD_COLOR, SIG_CD_END}},
      {"the span's own bracket",
       "+BOLD",
       {Begin(), TextRecord("abc"), Color(1, 2, 3), End()},
       {SIG_CD_BEGIN, SIG_CD_TEXT, SIG_CD_COLOR, SIG_CD_END}},
      {"a language span keeps its records",
       "#ff8000",
       {Begin(), TextRecord("abc"), Color(1, 2, 3), Language(SIG_CD_SPANBEGIN),
        Language(SIG_CD_SPANEND), End()},
       {SIG_CD_BEGIN, SIG_CD_TEXT, SIG_CD_COLOR, SIG_CD_END, SIG_CD_SPANBEGIN, SIG_CD_SPANEND}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ResetOutput();
    Spec(c.spec);
    ASSERT_EQ(Act(kActionChangeFont, c.span), NOERROR);
    const std::vector<Out> out = Output();
    EXPECT_EQ(Signatures(out), c.signatures);
    EXPECT_EQ(Texts(out), (std::vector<std::string>{"abc"}));
    EXPECT_EQ(ctx_->positionCounter, static_cast<int>(c.span.size()));
    for (const Out& o : out) {
      // The spec text selects the checks: colour bytes for the two "#ff8000" cases, the bold bit
      // for the two "+BOLD" cases.
      if (o.signature == SIG_CD_COLOR && std::strcmp(c.spec, "#ff8000") == 0) {
        EXPECT_EQ(o.bytes[4], 0xFF);
        EXPECT_EQ(o.bytes[5], 0x80);
        EXPECT_EQ(o.bytes[6], 0x00);
      }
      if (o.signature == SIG_CD_TEXT && std::strcmp(c.spec, "+BOLD") == 0) {
        EXPECT_EQ(o.attributes & 1, 1);
      }
    }
  }
}

TEST_F(TextSpanTest, MatchSpecDecides) {
  // The second argument is the condition. The plain text is not bold, so the italic change must
  // not be applied to it.
  Spec("+ITALIC", "Bold");
  ctx_->reEmit = 1;
  ASSERT_EQ(Act(kActionChangeFont, {TextRecord("plain")}), NOERROR);
  std::vector<Out> out = Output();
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].attributes, 0);  // re-emitted unchanged
  EXPECT_EQ(item_->modified, 0);

  // Font in use: "1" only for a matching span.
  Spec("Bold", "Bold");
  // Seeded with "0" because a span that does not match is expected to leave the string as it is;
  // only a match replaces it with "1".
  std::strcpy(session_->scratch1, "0");
  ctx_->reEmit = 0;
  // The span that does not match has to come first: Act does not clear resultTaken, so the 0 could
  // not be checked after a match.
  ASSERT_EQ(Act(kActionFontInUse, {TextRecord("plain")}), NOERROR);
  EXPECT_STREQ(session_->scratch1, "0");
  EXPECT_EQ(ctx_->resultTaken, 0);
  // The text record is built like the plain one before it. The bold comes only from the effect
  // record in front, so the match has to consider both.
  ASSERT_EQ(Act(kActionFontInUse, {Effect(1), TextRecord("bold by its effect")}), NOERROR);
  EXPECT_STREQ(session_->scratch1, "1");
  EXPECT_EQ(ctx_->resultTaken, 1);
}

TEST_F(TextSpanTest, FontDescription) {
  // Selects the font as the property to describe; the description is then read from scratch3.
  ctx_->subAction = kFontPropertyFont;
  ASSERT_EQ(Act(kActionDescribeFont, {TextRecord("abc")}), NOERROR);
  EXPECT_EQ(ctx_->resultTaken, 1);
  const std::string text = session_->scratch3;
  EXPECT_FALSE(text.empty());
  EXPECT_NE(text.back(), ' ');
  EXPECT_NE(text.find("10pt"), std::string::npos) << text;
}

// 2824 with an empty value takes the span's text out of every language
// span and leaves the language of the text around it as it was; a value,
// or a span in no language span, is left to the re-emit rule.
TEST_F(TextSpanTest, LanguageTagTakenOff) {
  // Entry 3 differs from the default 7 of Language, so the tag "@3" can only come from these
  // records.
  const HostRecord begin3 = Language(SIG_CD_SPANBEGIN, 3);
  const HostRecord end3 = Language(SIG_CD_SPANEND, 3);
  const struct {
    const char* name;
    // May also hold records before and after the span, to place it inside a language span that it
    // does not own.
    std::vector<HostRecord> records;
    std::size_t start;  // the span's first record
    const char* value;
    // Whether the action counts as a change to the item; modified must then be 1, otherwise 0.
    bool taken;
    std::vector<std::string> languages;  // of the text out, the one in force before included
    std::vector<WORD> signatures;
  } cases[] = {
      {"a span holding its language records",
       {Begin(), begin3, TextRecord("abc"), end3, Color(1, 2, 3), End()},
       0,
       "",
       true,
       {"abc"},
       {SIG_CD_BEGIN, SIG_CD_TEXT, SIG_CD_COLOR, SIG_CD_END}},
      {"an empty language span behind the text",
       {Begin(), TextRecord("abc"), Color(1, 2, 3), Language(SIG_CD_SPANBEGIN),
        Language(SIG_CD_SPANEND), End()},
       0,
       "",
       true,
       {"abc"},
       {SIG_CD_BEGIN, SIG_CD_TEXT, SIG_CD_COLOR, SIG_CD_END}},
      {"a text record in a language span opened before it",
       {begin3, TextRecord("abc"), end3},
       1,
       "",
       true,
       {"abc"},
       {SIG_CD_SPANEND, SIG_CD_TEXT, SIG_CD_SPANBEGIN}},
      {"a language span opened in the span and closed after it",
       {Begin(), TextRecord("a"), begin3, TextRecord("b"), End(), end3},
       0,
       "",
       true,
       {"a", "b"},
       {SIG_CD_BEGIN, SIG_CD_TEXT, SIG_CD_TEXT, SIG_CD_END, SIG_CD_SPANBEGIN}},
      {"a span in no language span",
       {TextRecord("abc"), begin3},
       0,
       "",
       false,
       {"abc"},
       {SIG_CD_TEXT}},
      {"a value",
       {Begin(), begin3, TextRecord("abc"), end3, End()},
       0,
       "de",
       false,
       {"abc@3"},
       {SIG_CD_BEGIN, SIG_CD_SPANBEGIN, SIG_CD_TEXT, SIG_CD_SPANEND, SIG_CD_END}},
  };
  // In the third case the walk starts at the text with language 3 already open. The end emitted
  // first gives an untagged "abc", and the begin behind it opens 3 again for the end record still
  // to come. In the fourth case the begin is likewise put behind the END, because its end record
  // lies after the span.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ResetOutput();
    ctx_->optionText = c.value;
    ctx_->secondText = "";
    ctx_->reEmit = 1;
    // A case that was taken leaves modified at 1, which would spoil the check of the next one.
    item_->modified = 0;
    ASSERT_EQ(Act(kActionLanguageTag, c.records, c.start), NOERROR);
    const std::vector<Out> out = Output();
    EXPECT_EQ(Signatures(out), c.signatures);
    EXPECT_EQ(Languages(out, c.start), c.languages);
    EXPECT_EQ(item_->modified, c.taken ? 1 : 0);
    // The walk goes on after the span either way; the language of the text
    // behind it is the one it had.
    const RTRecordNode* last = list_->node(c.start);
    // Stops at the record whose number is positionCounter, the last one the action took, or at the
    // end of the list. For the first case that is the sixth record, END.
    while (last->next != nullptr && last->recordNumber < static_cast<DWORD>(ctx_->positionCounter))
      last = last->next;
    EXPECT_EQ(LanguageAfter(out, c.start), LanguageOf(LanguageSpanAt(last)));
  }
  ctx_->reEmit = 0;
}

// Every rewrite keeps the span's language records: each piece of text,
// changed or not, stays in the language span its record was in, and the
// language records keep their order.
TEST_F(TextSpanTest, RewritesKeepTheLanguageOfEachPiece) {
  // The three runs differ only in where the language span sits relative to "xaby", the text with
  // the match: around it, on a text before it, or on a text after it.
  const std::vector<HostRecord> around = {Begin(),
                                          Language(SIG_CD_SPANBEGIN, 1),
                                          TextRecord("xaby"),
                                          Language(SIG_CD_SPANEND, 1),
                                          Color(1, 2, 3),
                                          End()};
  const std::vector<HostRecord> before = {Begin(),
                                          Language(SIG_CD_SPANBEGIN, 1),
                                          TextRecord("de"),
                                          Language(SIG_CD_SPANEND, 1),
                                          TextRecord("xaby"),
                                          Color(1, 2, 3),
                                          End()};
  const std::vector<HostRecord> after = {Begin(),
                                         TextRecord("xaby"),
                                         Language(SIG_CD_SPANBEGIN, 1),
                                         TextRecord("fr"),
                                         Language(SIG_CD_SPANEND, 1),
                                         Color(1, 2, 3),
                                         End()};
  const struct {
    const char* name;
    WORD code;
    // A reference to one of the three runs above, which must therefore live as long as the table.
    const std::vector<HostRecord>& span;
    std::vector<std::string> languages;
  } cases[] = {
      {"highlight, language around the match",
       kActionHighlightText,
       around,
       {"x@1", "ab@1", "y@1"}},
      {"highlight, language before it", kActionHighlightText, before, {"de@1", "x", "ab", "y"}},
      {"highlight, language after it", kActionHighlightText, after, {"x", "ab", "y", "fr@1"}},
      {"replace, language around the match", kActionReplaceText, around, {"x@1", "Q@1", "y@1"}},
      {"replace, language before it", kActionReplaceText, before, {"de@1", "x", "Q", "y"}},
      {"replace, language after it", kActionReplaceText, after, {"x", "Q", "y", "fr@1"}},
      {"font change, language around the text", kActionChangeFont, around, {"xaby@1"}},
      {"font change, language before it", kActionChangeFont, before, {"de@1", "xaby"}},
      {"font change, language after it", kActionChangeFont, after, {"xaby", "fr@1"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ResetOutput();
    // A colour makes the font change rebuild the bracket, which is where language records could
    // get lost or change places. The other actions run with an attribute change.
    Spec(c.code == kActionChangeFont ? "#ff8000" : "+BOLD");
    ctx_->secondText = "ab";
    ctx_->numbers[0] = 2;
    ctx_->optionText = "Q";
    ASSERT_EQ(Act(c.code, c.span), NOERROR);
    const std::vector<Out> out = Output();
    EXPECT_EQ(Languages(out, 0), c.languages);
    // One begin and one end, in that order, and no language open after
    // the span.
    std::vector<WORD> language;
    for (const Out& o : out)
      if (o.signature == SIG_CD_SPANBEGIN || o.signature == SIG_CD_SPANEND)
        language.push_back(o.signature);
    // A single pair serves all pieces. With the language around the match, "x", "ab" and "y" share
    // one begin and one end, although the text was split in three.
    EXPECT_EQ(language, (std::vector<WORD>{SIG_CD_SPANBEGIN, SIG_CD_SPANEND}));
    EXPECT_EQ(LanguageAfter(out, 0), 0u);
    EXPECT_EQ(ctx_->positionCounter, static_cast<int>(c.span.size()));
  }
}

TEST_F(TextSpanTest, SpansWithoutTextRecordFail) {
  // The search for text ends at the END record, so "later" behind it does not count as this span's
  // text.
  EXPECT_EQ(Act(kActionChangeFont, {Begin(), Color(1, 2, 3), End(), TextRecord("later")}),
            kStatusGenericFailure);
  EXPECT_EQ(Act(kActionChangeFont, {Effect(0), End()}), kStatusGenericFailure);
  // The list runs out before an END or a text appears, which is the same failure.
  EXPECT_EQ(Act(kActionChangeFont, {Begin(), Color(1, 2, 3)}), kStatusGenericFailure);
  EXPECT_EQ(Output().size(), 0u);
  // No current record is not an error: the action returns NOERROR, unlike a span that has no text.
  ctx_->currentNode = nullptr;
  EXPECT_EQ(ActOnTextSpan(ctx_.get()), NOERROR);
}

TEST_F(TextSpanTest, ReplacingMatches) {
  const struct {
    const char* name;
    WORD code;
    const char* replacement;
    // The match is two characters long. kActionReplaceTextInFont cuts "PQRS" to "PQ" but does not
    // pad the shorter "P"; kActionReplaceText puts in its text as given.
    std::vector<std::string> texts;
  } cases[] = {
      {"replace", kActionReplaceText, "Q", {"x", "Q", "y", "Q"}},
      {"match length", kActionReplaceTextInFont, "PQRS", {"x", "PQ", "y", "PQ"}},
      {"option text shorter than the match", kActionReplaceTextInFont, "P", {"x", "P", "y", "P"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ResetOutput();
    ctx_->secondText = "ab";
    ctx_->numbers[0] = 2;
    ctx_->optionText = c.replacement;
    ASSERT_EQ(Act(c.code, {TextRecord("xabyab")}), NOERROR);
    EXPECT_EQ(Texts(Output()), c.texts);
  }
}

TEST_F(TextSpanTest, ReplacementStyleLockAndSwitches) {
  VexilRTChunk chunk(session_, item_);
  // The context now points to a local object, so the pointer is cleared again at the end of the
  // test.
  ctx_->chunk = &chunk;
  ctx_->secondText = "ab";
  ctx_->numbers[0] = 2;
  ctx_->optionText = "Q";
  const struct {
    const char* name;
    WORD code;
    // Goes into the item's permanentPen. The action's own "+BOLD" reaches the replacement only
    // when this is 1, as the first two cases show.
    short pen;
    // Goes into the chunk's walkState. The value 1 stops kActionReplaceTextInFont altogether, even
    // with both the switch and a chunk spec present.
    short lock;
    const char* spec;
    int bold;      // the replacement is bold
    bool taken;
  } cases[] = {
      {"2392 plain", kActionReplaceText, 0, 0, nullptr, 0, true},
      {"2392 with the item's switch", kActionReplaceText, 1, 0, nullptr, 1, true},
      {"2399 with the chunk's font spec", kActionReplaceTextInFont, 0, 0, "+BOLD", 1, true},
      {"2399 without a spec: the item's switch", kActionReplaceTextInFont, 1, 0, nullptr, 1, true},
      {"2399 locked", kActionReplaceTextInFont, 1, 1, "+BOLD", 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ResetOutput();
    Spec("+BOLD");  // the action's own spec, as the driver prepares it
    item_->permanentPen = c.pen;
    chunk.walkState = c.lock;
    char* spec = c.spec != nullptr ? QV_STRDUP(session_, c.spec, 0) : nullptr;
    chunk.eventRetStrings[1] = spec;
    // With the action's own spec emptied, bold can only come from the string in
    // eventRetStrings[1].
    if (c.spec != nullptr) ctx_->fontSpec = RTFontSpec();  // only the chunk's spec restyles
    ASSERT_EQ(Act(c.code, {TextRecord("xabyab")}), NOERROR);
    // Detached before it is freed, so the chunk never holds a pointer to released memory.
    chunk.eventRetStrings[1] = nullptr;
    if (spec != nullptr) QV_FREE(session_, spec);
    const std::vector<Out> out = Output();
    if (!c.taken) {
      // A locked span is neither consumed nor copied: the counter stays at 0 and nothing is
      // emitted.
      EXPECT_EQ(ctx_->positionCounter, 0);
      EXPECT_TRUE(out.empty());
      continue;
    }
    EXPECT_EQ(Texts(out), (std::vector<std::string>{"x", "Q", "y", "Q"}));
    ASSERT_EQ(out.size(), 4u);
    EXPECT_EQ(out[1].attributes & 1, c.bold);
    EXPECT_EQ(out[0].attributes & 1, 0);
  }
  // The switch belongs to the fixture's item and not to this test's chunk, so it is set back here.
  item_->permanentPen = 0;
  ctx_->chunk = nullptr;
}

}  // namespace
}  // namespace qv::builders_test

namespace qv::builders_test {
namespace {

// A bracketed run may hold several text records (an empty one first, as
// the editor writes them, or the text in pieces): each of them is searched
// and styled, and none is lost when the run is rewritten.
TEST_F(TextSpanTest, EveryTextRecordOfABracketedRunIsTaken) {
  const struct {
    const char* name;
    WORD code;
    const char* search;  // null: a font change
    int wildcard;
    std::vector<HostRecord> span;
    // The empty leading text record has no entry of its own here: it produces no piece in the
    // output.
    std::vector<std::string> texts;
    // All false for the replacement, because permanentPen is not set here and the "+BOLD" spec is
    // then not applied to the new text.
    std::vector<bool> changed;  // per text out: took the +BOLD change
  } cases[] = {
      {"references in the second record",
       kActionHighlightText,
       "((*))",
       1,
       {Begin(), TextRecord(""), TextRecord("((Missing 10)) and ((Title)) and ((Gone 10|shown 10))"),
        Color(1, 2, 3), End()},
       {"((Missing 10))", " and ", "((Title))", " and ", "((Gone 10|shown 10))"},
       {true, false, true, false, true}},
      {"matches in both records",
       kActionHighlightText,
       "((*))",
       1,
       {Begin(), TextRecord("x((A))"), TextRecord("((B))y"), Color(1, 2, 3), End()},
       {"x", "((A))", "((B))", "y"},
       {false, true, true, false}},
      {"a match in the first record keeps the second",
       kActionHighlightText,
       "ab",
       0,
       {Begin(), TextRecord("ab"), TextRecord("cd"), Color(1, 2, 3), End()},
       {"ab", "cd"},
       {true, false}},
      {"replacing in every record",
       kActionReplaceText,
       "ab",
       0,
       {Begin(), TextRecord("xab"), TextRecord("aby"), Color(1, 2, 3), End()},
       {"x", "Q", "Q", "y"},
       {false, false, false, false}},
      {"a font change takes every record",
       kActionChangeFont,
       nullptr,
       0,
       {Begin(), TextRecord("ab"), TextRecord("cd"), Color(1, 2, 3), End()},
       {"ab", "cd"},
       {true, true}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ResetOutput();
    Spec("+BOLD");
    ctx_->secondText = c.search;
    // This is the length of the pattern, not of what it matches: "((*))" counts 5, while the match
    // "((Missing 10))" has 14 characters. A font change has no search text and gets 0.
    ctx_->numbers[0] = c.search != nullptr ? static_cast<int>(std::strlen(c.search)) : 0;
    ctx_->wildcard = c.wildcard;
    ctx_->optionText = "Q";
    ASSERT_EQ(Act(c.code, c.span), NOERROR);
    const std::vector<Out> out = Output();
    EXPECT_EQ(Texts(out), c.texts);
    std::vector<bool> changed;
    // The entries line up with the texts, since both lists take the text records in output order
    // and skip the rest.
    for (const Out& o : out)
      if (o.signature == SIG_CD_TEXT) changed.push_back((o.attributes & 1) != 0);
    EXPECT_EQ(changed, c.changed);
    // Every piece bracketed with the run's colour; the walk goes on after
    // the run's END.
    for (const Out& o : out)
      if (o.signature == SIG_CD_COLOR) EXPECT_EQ(o.bytes, out[2].bytes);
    EXPECT_EQ(ctx_->positionCounter, static_cast<int>(c.span.size()));
  }
}

}  // namespace
}  // namespace qv::builders_test
