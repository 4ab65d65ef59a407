// Whole items read into one buffer: text with paragraph blanks, comments
// and whitespace, embedded files, given buffers.
#include <cstring>
#include <string>

#include "records/recordreads.h"
#include "records_support.h"

namespace qv::records_test {
namespace {

// Each record is padded by itself, so every one starts at an even offset of the run.
Bytes RunOf(const std::vector<Bytes>& records) {
  Bytes run;
  for (const Bytes& r : records) AppendRecord(run, r);
  return run;
}
// A bare 2-byte header without a body, so it needs no pad.
Bytes Paragraph() { return StoredRecord('B', SIG_CD_PARAGRAPH, {}); }

// A stored file header declaring size bytes and file segments of the parts.
Bytes FileRun(DWORD size, const std::vector<std::string>& parts) {
  Bytes header;
  PutU16(header, 0);
  // The declared size is free of what the parts add up to, which lets tests store headers that
  // promise too much or too little.
  PutU32(header, size);
  PutU32(header, static_cast<std::uint32_t>(parts.size()));
  PutU32(header, 0);
  PutU32(header, 0);
  std::vector<Bytes> records{StoredRecord('L', SIG_CD_FILEHEADER, header)};
  for (const std::string& p : parts) {
    Bytes seg;
    PutU16(seg, static_cast<unsigned>(p.size()));
    PutU16(seg, static_cast<unsigned>(p.size() + (p.size() & 1)));
    PutU32(seg, 0);
    PutU32(seg, 0);
    // Unlike StoredImage, the pad of an odd part is left to AppendRecord: "abc" makes a record of
    // 6 + 12 + 3 = 21 bytes and the pad follows outside its length.
    seg.insert(seg.end(), p.begin(), p.end());
    records.push_back(StoredRecord('L', SIG_CD_FILESEGMENT, seg));
  }
  return RunOf(records);
}

class WholeItemTest : public RecordsTest {
 protected:
  // Reads "Body" into a fresh buffer; the text, or "<status>" on failure.
  std::string Read(int blanks, int file, int whitespace, int comments) {
    // A null buffer with capacity 0 leaves the allocation to ReadWholeItem; Read frees what comes
    // back.
    char* buffer = nullptr;
    DWORD capacity = 0;
    const STATUS s =
        ReadWholeItem(session_, note_, "Body", &buffer, &capacity, blanks, file, whitespace, comments);
    std::string out = s != NOERROR ? "<" + std::to_string(s) + ">"
                      : buffer == nullptr ? "<none>"
                                          : std::string(buffer, capacity);
    if (buffer != nullptr) {
      EXPECT_EQ(buffer[capacity], '\0');
      QV_FREE(session_, buffer);
    }
    return out;
  }
};

TEST_F(WholeItemTest, TextOfAllItemsWithParagraphBlanks) {
  AppendBody(RunOf({StoredText("ab")}));
  AppendBody(RunOf({Paragraph(), StoredText("cd")}));
  // The paragraph record becomes the one blank. The item boundary adds nothing, as the read
  // without blanks shows.
  EXPECT_EQ(Read(1, 0, 0, 0), "ab cd");
  EXPECT_EQ(Read(0, 0, 0, 0), "abcd");
}

TEST_F(WholeItemTest, CommentsAndWhitespace) {
  const struct {
    const char* text;
    int whitespace;
    int comments;
    const char* expected;
  } cases[] = {
      {"a/*x*/b", 0, 1, "ab"},
      {"a/*x*/b", 0, 0, "a/*x*/b"},
      {"a/*b", 0, 1, "a/*b"},
      {"/*", 0, 1, "/*"},
      {"a/**/", 0, 1, "a"},
      {"a/*/", 0, 1, "a/*/"},  // "/*" needs two characters after it
      {"a/*1*/b/*2*/c  ", 0, 1, "abc"},
      {"a\tb\r\n", 1, 0, "a b"},
      {"   ", 1, 0, " "},
      {"x /* y */  ", 1, 1, "x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // All items of the name are read together, so the text of the previous case has to go first.
    // On the first pass there is nothing to delete, and the status is ignored.
    ItemDelete(note_, "Body", 0);
    AppendBody(RunOf({StoredText(c.text)}));
    EXPECT_EQ(Read(0, 0, c.whitespace, c.comments), c.expected);
  }
}

TEST_F(WholeItemTest, MissingItemLeavesTheBufferAlone) {
  char* given = static_cast<char*>(QV_ALLOC(session_, 16, 1));
  char* buffer = given;
  DWORD capacity = 16;
  // A missing item is no error: pointer and capacity come back as they were, and the caller still
  // owns the buffer.
  EXPECT_EQ(ReadWholeItem(session_, note_, "Body", &buffer, &capacity, 1, 0, 0, 0), NOERROR);
  EXPECT_EQ(buffer, given);
  EXPECT_EQ(capacity, 16u);
  QV_FREE(session_, given);
  // A null argument wins over the missing item, which alone would give NOERROR.
  EXPECT_EQ(ReadWholeItem(session_, note_, "Body", nullptr, &capacity, 1, 0, 0, 0),
            kStatusOutOfMemory);
  EXPECT_EQ(ReadWholeItem(session_, note_, "Body", &buffer, nullptr, 1, 0, 0, 0),
            kStatusOutOfMemory);
}

TEST_F(WholeItemTest, GivenBufferServesOnlyWithRoomForItsNul) {
  AppendBody(RunOf({StoredText("abcdef")}));
  // Exactly the length: replaced (the old buffer is given back).
  char* buffer = static_cast<char*>(QV_ALLOC(session_, 6, 1));
  // Kept for the comparison only; after the call the old block is no longer the test's to free.
  char* old = buffer;
  DWORD capacity = 6;
  ASSERT_EQ(ReadWholeItem(session_, note_, "Body", &buffer, &capacity, 0, 0, 0, 0), NOERROR);
  EXPECT_NE(buffer, old);
  // The capacity comes back as the text length 6, although the new buffer also holds a NUL.
  EXPECT_EQ(capacity, 6u);
  EXPECT_STREQ(buffer, "abcdef");
  // The length and a NUL: kept.
  DWORD bigger = 7;
  char* kept = buffer;
  // Allocated while the earlier buffer still lives, so the two cannot share an address; kept then
  // takes over the new pointer for the check below.
  char* again = static_cast<char*>(QV_ALLOC(session_, 7, 1));
  QV_FREE(session_, kept);
  kept = again;
  ASSERT_EQ(ReadWholeItem(session_, note_, "Body", &again, &bigger, 0, 0, 0, 0), NOERROR);
  EXPECT_EQ(again, kept);
  EXPECT_STREQ(again, "abcdef");
  QV_FREE(session_, again);
}

TEST_F(WholeItemTest, NotRichText) {
  ASSERT_EQ(ItemSetText(note_, "Body", "plain", MAXWORD_LEN), NOERROR);
  // A plain text item is refused with status 257, which Read wraps in angle brackets.
  EXPECT_EQ(Read(0, 0, 0, 0), "<257>");
}

TEST_F(WholeItemTest, FileBytesNeverPassTheDeclaredSize) {
  const struct {
    DWORD declared;
    std::vector<std::string> parts;
    std::string expected;
  } cases[] = {
      {7, {"abc", "defg"}, "abcdefg"},
      {5, {"abc", "defg"}, "abcde"},        // segments hold more than the header says
      {9, {"abc", "de"}, std::string("abcde\0\0\0\0", 9)},
      {0, {"abc"}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.declared);
    ItemDelete(note_, "Body", 0);
    AppendBody(FileRun(c.declared, c.parts));
    EXPECT_EQ(Read(0, 1, 0, 0), c.expected);
  }
}

TEST_F(WholeItemTest, FileDataOfACorpusResource) {
  std::vector<std::string> values;
  for (testing::CorpusRichTextItem& c : testing::CorpusRichText())
    if (c.origin.ends_with("wiringprops-test.xml:$FileData")) values.push_back(c.bytes);
  if (values.empty()) GTEST_SKIP() << "corpus absent";
  // The stored values are appended in corpus order, because the file is put together from the
  // items in sequence.
  for (const std::string& v : values) AppendBody(ToBytes(v), "$FileData");
  char* buffer = nullptr;
  DWORD capacity = 0;
  ASSERT_EQ(ReadWholeItem(session_, note_, "$FileData", &buffer, &capacity, 0, 1, 0, 0), NOERROR);
  EXPECT_EQ(capacity, 3172u);
  // strlen equal to the capacity shows that no zero byte lies within the data and that the NUL
  // follows directly after it.
  EXPECT_EQ(std::strlen(buffer), 3172u);
  EXPECT_EQ(std::string(buffer, 5), "<?xml");
  QV_FREE(session_, buffer);
}

}  // namespace
}  // namespace qv::records_test
