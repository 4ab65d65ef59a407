// A text run rewritten with every match replaced: lengths of the search and
// replacement texts, the match-length replacement, and results that do not
// fit the scratch texts.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "LSXLsiSession.h"
#include "VexilRTChunk.h"
#include "VexilRTItem.h"
#include "core/status_codes.h"
#include "options/text_search.h"
#include "platform/status.h"
#include "records/actioncontext.h"

namespace qv {
namespace {

// Holds one session and one action context for a test, so settings carry over between calls:
// Replace refills the search fields each time but leaves ctx_->chunk as the test set it.
class ReplaceTextInRunTest : public ::testing::Test {
 protected:
  ReplaceTextInRunTest() : ctx_(std::make_unique<RTActionContext>()) { ctx_->session = &session_; }

  struct Result {
    STATUS status;
    std::string text;
  };
  // Runs one replacement and returns its status with the text left in the second scratch buffer. A
  // length of 0 means the whole text is used. The run's size is cast to WORD, so it must stay
  // below 65,536 bytes.
  Result Replace(const std::string& run, const char* search, const char* replacement,
                 WORD code = 2392, DWORD replacement_length = 0, DWORD search_length = 0,
                 int wildcard = 0) {
    ctx_->actionCode = code;
    ctx_->secondText = search;
    ctx_->optionText = replacement;
    ctx_->subAction = replacement_length;
    ctx_->numbers[0] = search_length;
    ctx_->wildcard = wildcard;
    // A junk starting value shows that the call sets the length itself, on failure too, where 0 is
    // expected.
    WORD length = 0xBEEF;
    const STATUS s =
        ReplaceTextInRun(run.data(), static_cast<WORD>(run.size()), ctx_.get(), &length);
    EXPECT_EQ(length, s == NOERROR ? std::strlen(session_.scratch2) : 0u);
    return {s, std::string(session_.scratch2, s == NOERROR ? length : 0)};
  }

  // Declared before ctx_ so that it outlives the context, which keeps its address.
  LSXLsiSession session_;
  std::unique_ptr<RTActionContext> ctx_;
};

TEST_F(ReplaceTextInRunTest, Cases) {
  const struct {
    const char* name;
    std::string run;
    const char* search;
    const char* replacement;
    // With 2399 the match length limits the replacement: "cat" takes "ABC" from "ABCDE", while the
    // shorter "XY" goes in whole.
    WORD code;
    DWORD replacement_length;
    // Cuts the search text: 3 turns "caterpillar" into "cat".
    DWORD search_length;
    int wildcard;
    std::string expected;
  } cases[] = {
      {"every match", "the cat sat on the mat", "at", "og", 2392, 0, 0, 0, "the cog sog on the mog"},
      {"case ignored", "At at AT", "at", "x", 2392, 0, 0, 0, "x x x"},
      {"replacement length", "a cat", "cat", "dogs", 2392, 3, 0, 0, "a dog"},
      {"search length", "a cat", "caterpillar", "dog", 2392, 0, 3, 0, "a dog"},
      {"no match", "a cat", "dog", "x", 2392, 0, 0, 0, "a cat"},
      {"empty replacement", "a cat", "cat", "", 2392, 0, 0, 0, "a "},
      {"match length", "a cat", "cat", "ABCDE", 2399, 0, 0, 0, "a ABC"},
      {"option text shorter than the match", "a cat!", "cat", "XY", 2399, 0, 0, 0, "a XY!"},
      {"wildcard", "cat cut cot", "c?t", "-", 2392, 0, 0, 1, "- - -"},
      {"empty run", "", "a", "b", 2392, 0, 0, 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Result r = Replace(c.run, c.search, c.replacement, c.code, c.replacement_length,
                             c.search_length, c.wildcard);
    EXPECT_EQ(r.status, NOERROR);
    EXPECT_EQ(r.text, c.expected);
  }
  // The first scratch text holds the last match.
  Replace("a cat, a COT", "c?t", "x", 2392, 0, 0, 1);
  EXPECT_STREQ(session_.scratch1, "COT");
}

TEST_F(ReplaceTextInRunTest, ResultsThatDoNotFitAreRefusedWhole) {
  // 4,095 bytes fit with the NUL; one more does not.
  const std::string run(2100, 'a');
  // Each of the 2,100 bytes doubles, giving 4,200.
  EXPECT_EQ(Replace(run, "a", "bb").status, kStatusGenericFailure);
  EXPECT_STREQ(session_.scratch2, "");
  // These 4,094 bytes grow by one with "bb" to exactly 4,095, and by two with "bbb" to 4,096.
  const std::string fits = std::string(4093, 'x') + "a";
  Result r = Replace(fits, "a", "bb");
  EXPECT_EQ(r.status, NOERROR);
  EXPECT_EQ(r.text.size(), 4095u);
  EXPECT_EQ(Replace(fits, "a", "bbb").status, kStatusGenericFailure);
  // A match longer than a scratch text.
  const std::string long_run = "a" + std::string(5000, 'z');
  // The wildcard match takes all 5,001 bytes. The result would be just "b", so it is the match
  // that does not fit, not the output.
  EXPECT_EQ(Replace(long_run, "a*", "b", 2392, 0, 0, 1).status, kStatusGenericFailure);
  EXPECT_STREQ(session_.scratch2, "");
}

TEST_F(ReplaceTextInRunTest, ChunkSearchSwitches) {
  VexilRTItem item(&session_);
  VexilRTChunk chunk(&session_, &item);
  ctx_->chunk = &chunk;
  chunk.caseSensitive = 1;
  EXPECT_EQ(Replace("At at AT", "at", "x").text, "At x AT");
  // Switched off again so that the next case tests word boundaries alone.
  chunk.caseSensitive = 0;
  chunk.searchWordBoundaries = 1;
  EXPECT_EQ(Replace("cat concat cat.", "cat", "dog").text, "dog concat dog.");
  // The chunk is a local that dies before the fixture's context, so the pointer is cleared.
  ctx_->chunk = nullptr;
}

TEST_F(ReplaceTextInRunTest, MissingArguments) {
  WORD length = 0;
  ctx_->secondText = nullptr;
  EXPECT_EQ(ReplaceTextInRun("abc", 3, ctx_.get(), &length), kStatusBadArgument);
  // With a search text back in place, the null run and then the null context are what the next
  // calls test.
  ctx_->secondText = "b";
  EXPECT_EQ(ReplaceTextInRun(nullptr, 3, ctx_.get(), &length), kStatusBadArgument);
  EXPECT_EQ(ReplaceTextInRun("abc", 3, nullptr, &length), kStatusBadArgument);
}

}  // namespace
}  // namespace qv
