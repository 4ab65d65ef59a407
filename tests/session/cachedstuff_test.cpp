/*
 * Exercises the session's named byte streams, each kept as a chain of segments on a list in the
 * session's globals. Bytes appended with CopyToCachedStuff fill the last segment and spill into
 * new ones; they come back joined, translated to another character set, or as items of a note.
 * GetNextCache exposes the segments, so the tests can check capacities and fill levels. Segment
 * data comes from the session's tracked pool, whose statistics show whether a clean-up gave
 * everything back.
 */
#include "session/cachedstuff.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "LSXLsiSession.h"
#include "platform/cset.h"
#include "platform/nsf.h"
#include "core/globals.h"
#include "core/tracked.h"
#include "support/testing.h"

namespace qv {
namespace {

std::vector<cachedstuff_info*> Segments(LSXLsiSession& s, const char* name) {
  std::vector<cachedstuff_info*> out;
  for (cachedstuff_info* c = s.GetNextCache(name, nullptr); c; c = s.GetNextCache(name, c))
    out.push_back(c);
  return out;
}

std::string Read(LSXLsiSession& s, const char* name, DWORD offset = 0) {
  // The 16 spare bytes let a copy that returns more than the reported length show up in the
  // comparison instead of being cut off.
  std::string out(s.LengthOfCachedStuff(name) + 16, '\0');
  DWORD n = s.CopyFromCachedStuff(static_cast<DWORD>(out.size()), name, out.data(), offset);
  out.resize(n);
  return out;
}

class CachedStreams : public ::testing::Test {
 protected:
  // Declared before the session, so the directory is there when the session is built and outlives
  // it.
  qv::testing::TempDataDir data_;
  LSXLsiSession session_;
};

TEST_F(CachedStreams, AppendsFillSegmentsOfTheStreamsSize) {
  std::string bytes(70000, 'x');
  // The repeating alphabet exposes a misplaced join: 65406 is 16 past a multiple of 26, so the
  // second segment starts with 'q', not 'a'.
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>('a' + i % 26);
  EXPECT_EQ(session_.CopyToCachedStuff(70000, "X", bytes.data(), 0), 70000u);
  auto x = Segments(session_, "X");
  ASSERT_EQ(x.size(), 2u);
  EXPECT_EQ(x[0]->capacity, 65406u);
  EXPECT_EQ(x[0]->used, 65406u);
  EXPECT_EQ(x[1]->capacity, 65406u);
  EXPECT_EQ(x[1]->used, 4594u);
  EXPECT_EQ(session_.LengthOfCachedStuff("X"), 70000u);
  EXPECT_EQ(Read(session_, "X"), bytes);
  EXPECT_EQ(Read(session_, "X", 65410), bytes.substr(65410));

  // Segment size depends on the stream's name: ActOnText gets 16351 bytes where X gets 65406,
  // leaving 3649 of the 20000 for its second segment.
  EXPECT_EQ(session_.CopyToCachedStuff(20000, "ActOnText", bytes.data(), 0), 20000u);
  auto a = Segments(session_, "ActOnText");
  ASSERT_EQ(a.size(), 2u);
  EXPECT_EQ(a[0]->capacity, 16351u);
  EXPECT_EQ(a[1]->capacity, 16351u);
  EXPECT_EQ(a[1]->used, 20000u - 16351u);

  // A bounded read stops at the maximum.
  char small[10] = {};
  EXPECT_EQ(session_.CopyFromCachedStuff(10, "X", small), 10u);
  EXPECT_EQ(std::string(small, 10), bytes.substr(0, 10));
  EXPECT_EQ(session_.LengthOfCachedStuff("missing"), 0u);
  EXPECT_EQ(session_.CopyToCachedStuff(0, "X", "a", 0), 0u);
  EXPECT_EQ(session_.CopyToCachedStuff(1, nullptr, "a", 0), 0u);
}

TEST_F(CachedStreams, WholeValueClosesTheStream) {
  session_.CopyToCachedStuff(5, "S", "hello", 0);
  // A last argument of 1 stores a whole value with its terminator in a segment of exactly that
  // size: 10 characters plus the zero byte make 11, while the return value still counts 10.
  EXPECT_EQ(session_.CopyToCachedStuff(10, "S", "0123456789", 1), 10u);
  session_.CopyToCachedStuff(3, "S", "end", 0);
  auto s = Segments(session_, "S");
  ASSERT_EQ(s.size(), 3u);
  EXPECT_EQ(s[0]->complete, 1u);
  EXPECT_EQ(s[1]->capacity, 11u);
  EXPECT_EQ(s[1]->used, 11u);
  EXPECT_EQ(s[1]->kind, 1);
  EXPECT_EQ(s[2]->used, 3u);
  // 5 + 11 + 3 bytes make 19; the length is passed because the value's zero byte stays in the
  // stream and would otherwise end the literal.
  EXPECT_EQ(Read(session_, "S"), std::string("hello0123456789\0end", 19));
}

TEST_F(CachedStreams, GetCacheBufferFindsRoomOrAppends) {
  cachedstuff_info* a = session_.GetCacheBuffer(100, "ActOnText");
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->capacity, 16351u);
  // Leaves 16351 - 16300 = 51 bytes, too few for 100. The later request for 40 would fit here too
  // but must get b, since going back to an earlier segment would put bytes out of stream order.
  a->used = 16300;
  cachedstuff_info* b = session_.GetCacheBuffer(100, "ActOnText");
  ASSERT_NE(b, a);
  EXPECT_EQ(session_.GetCacheBuffer(40, "ActOnText"), b);
  EXPECT_EQ(session_.GetCacheBuffer(20000, "ActOnText")->capacity, 65406u);
  EXPECT_EQ(session_.GetCacheBuffer(0, "ActOnText"), nullptr);
}

TEST_F(CachedStreams, RenameReplaceAndPartialCleanUp) {
  session_.CopyToCachedStuff(12, "Header", "Subject: abc", 0);
  session_.ReplaceTrailingStringCachedStuff("Header", "abc", "xyz", 0);
  EXPECT_EQ(Read(session_, "Header"), "Subject: xyz");
  // The last argument decides what happens when the old text is not at the end: 0 leaves the
  // stream alone, 1 appends the new text. Texts of unequal length are refused even with 1.
  session_.ReplaceTrailingStringCachedStuff("Header", "xyz", "long text", 1);  // lengths differ
  EXPECT_EQ(Read(session_, "Header"), "Subject: xyz");
  session_.ReplaceTrailingStringCachedStuff("Header", "qqq", "\r\n.", 0);
  EXPECT_EQ(Read(session_, "Header"), "Subject: xyz");
  session_.ReplaceTrailingStringCachedStuff("Header", "qqq", "!!!", 1);
  EXPECT_EQ(Read(session_, "Header"), "Subject: xyz!!!");

  session_.RenameCachedStuff("Header", "AVeryLongStreamNameIndeed");
  EXPECT_EQ(session_.CachedStuffExists("Header"), 0);
  EXPECT_EQ(session_.CachedStuffExists("AVeryLongStrea"), 0);
  EXPECT_EQ(session_.CachedStuffExists("AVeryLongStream"), 1);  // the first 15 characters
  session_.RenameCachedStuff("AVeryLongStream", "");
  EXPECT_EQ(session_.CachedStuffExists(""), 0);

  session_.CopyToCachedStuff(3, "Other", "abc", 0);
  cachedstuff_info* first = session_.GetNextCache("AVeryLongStream", nullptr);
  // Frees from the given segment on but only within its own stream, so "Other" has to survive.
  session_.CleanUpPartialCachedStuff(first);
  EXPECT_EQ(session_.CachedStuffExists("AVeryLongStream"), 0);
  EXPECT_EQ(Read(session_, "Other"), "abc");
  cachedstuff_info* none = session_.CreateCachedStuff(8, nullptr);
  ASSERT_NE(none, nullptr);
  EXPECT_STREQ(none->name, "n/a");
  // A null name drops every stream, including the unnamed "n/a" one.
  session_.CleanUpCachedStuff(nullptr);
  EXPECT_EQ(session_.globals->cachedStreams, nullptr);
  DWORD used = 0;
  VexilMemoryStats(&session_, nullptr, nullptr, &used, nullptr);
  EXPECT_EQ(used, 0u);
}

TEST_F(CachedStreams, TranslationKeepsCharactersCutBySegmentBorders) {
  const std::string cjk = "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\xC3\xA9\xE2\x82\xAC";  // 日本語é€
  std::string lmbcs(cjk.size() * 4, '\0');
  DWORD n = CsetTranslateMode(CSET_MODE_NATIVE_TO_LMBCS, cjk.data(), static_cast<DWORD>(cjk.size()),
                              lmbcs.data(), static_cast<DWORD>(lmbcs.size()));
  lmbcs.resize(n);
  // Five characters in more than five bytes mean at least one takes several bytes; without that no
  // border could cut a character.
  ASSERT_GT(n, 5u);
  // Every shift of the text across the border of the first segment.
  for (DWORD shift = 1; shift < n; ++shift) {
    // Leaves exactly shift bytes free in the first segment, so shift bytes of the text land there
    // and n - shift in the second; the loop's range keeps both parts non-empty.
    std::string plain(65406 - shift, 'a');
    session_.CopyToCachedStuff(static_cast<DWORD>(plain.size()), "T", plain.data(), 0);
    session_.CopyToCachedStuff(n, "T", lmbcs.data(), 0);
    ASSERT_EQ(Segments(session_, "T").size(), 2u);
    std::string out(80000, '\0');
    DWORD len = session_.TranslateFromCachedStuff(80000, "T", out.data(), CSET_UTF8);
    out.resize(len);
    EXPECT_EQ(out, plain + cjk) << shift;
    EXPECT_EQ(session_.MultibyteCharactersInCachedStuff("T", 0), 1);
    session_.CleanUpCachedStuff("T");
  }
  session_.CopyToCachedStuff(3, "P", "abc", 0);
  EXPECT_EQ(session_.MultibyteCharactersInCachedStuff("P", 0), 0);
  // A maximum smaller than the text: whole characters only, in order.
  session_.CopyToCachedStuff(n, "P", lmbcs.data(), 0);
  char small[8] = {};
  // "abc" and the first three-byte character take 6 of the 8 bytes, and the next character would
  // need 9.
  DWORD len = session_.TranslateFromCachedStuff(sizeof small, "P", small, CSET_UTF8);
  EXPECT_LE(len, sizeof small);
  EXPECT_EQ(std::string(small, len), (std::string("abc") + cjk).substr(0, len));
  EXPECT_EQ(session_.TranslateFromCachedStuff(100, "P", small, 9999), 0u);
}

TEST_F(CachedStreams, SegmentsBecomeTextItems) {
  DBHANDLE db = 0;
  ASSERT_EQ(DbCreate(data_.File("streams.nsf").c_str(), nullptr, nullptr), 0);
  ASSERT_EQ(DbOpen(data_.File("streams.nsf").c_str(), &db), 0);
  NOTEHANDLE note = 0;
  ASSERT_EQ(NoteCreate(db, &note), 0);
  std::string bytes(70000, 'q');
  session_.CopyToCachedStuff(70000, "X", bytes.data(), 0);
  EXPECT_EQ(session_.CopyFromCachedStuffToField("X", note, "Body"), 70000u);
  // A zero note handle copies nothing and returns 0.
  EXPECT_EQ(session_.CopyFromCachedStuffToField("X", 0, "Body"), 0u);
  WORD type = 0;
  DWORD len = 0;
  BLOCKID item, value;
  ASSERT_EQ(NSFItemInfo(note, "Body", 4, &item, &type, &value, &len), 0);
  EXPECT_EQ(type, TYPE_TEXT);
  NoteClose(note);
  DbClose(db);
}

}  // namespace
}  // namespace qv
