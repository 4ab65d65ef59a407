// Images: the records of a shared-image graphic and of a background image,
// with the caller's texts left as they were.
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "builders/images.h"
#include "builders_support.h"
#include "support/host_records.h"

namespace qv::builders_test {
namespace {

using testing::GetWord;

// Tests share the record buffer inside ctx_: BuildImage appends records to it, and the tests read
// them back by signature with Find, Signatures and Nodes, checking fields at byte offsets into the
// record data.
class ImageTest : public ActionTest {
 protected:
  void SetUp() override {
    // The base set-up has to come first, because the next line dereferences the inherited ctx_.
    ActionTest::SetUp();
    ASSERT_EQ(InitRecordBuffer(&ctx_->emit), NOERROR);
  }
  // The name is the last field of the record, so it is located from the end using the length word
  // at offset 12; whatever lies between the fixed part and the name does not matter. For
  // "logo.gif" the record is 44 bytes and the name starts at 44 - 8 = 36. The record must not be
  // null, as there is no check here.
  static std::string ResourceName(const RTRecordNode* r) {
    const DWORD name_length = GetWord(r->data, 12);
    return std::string(r->data + r->length - name_length, name_length);
  }
};

TEST_F(ImageTest, SharedImageRecordsInOrder) {
  ASSERT_EQ(BuildImage(3, 19, "logo.gif?Open", "AltText=Logo", 0, ctx_.get(), {}), NOERROR);
  const std::vector<WORD> expected = {0xDD, 0x99, 0x7D, 0xFFCA, 0xFFF6, 0xDE};
  EXPECT_EQ(Signatures(), expected);
  const RTRecordNode* resource = Find(0xFFF6);
  EXPECT_EQ(GetWord(resource->data, 8), 3u);
  EXPECT_EQ(GetWord(resource->data, 10), 19u);
  EXPECT_EQ(ResourceName(resource), "logo.gif");
  EXPECT_EQ(resource->length, 28u + 8 + 8);  // replica slot, name
  const RTRecordNode* alt = Find(0xFFCA);
  EXPECT_EQ(GetWord(alt->data, 4), 4u);
  EXPECT_EQ(std::string(alt->data + 12, 4), "Logo");
  const RTRecordNode* header = Find(0x7D);
  EXPECT_EQ(GetWord(header->data, 8), 1u);     // GIF
  EXPECT_EQ(GetWord(header->data, 10), 100u);  // default size
  EXPECT_EQ(GetWord(header->data, 12), 100u);
  const RTRecordNode* graphic = Find(0x99);
  EXPECT_EQ(static_cast<BYTE>(graphic->data[26]), 2);
  EXPECT_EQ(static_cast<BYTE>(graphic->data[27]), 0x01);
  // BEGIN and END carry version 1.
  EXPECT_EQ(GetWord(Nodes().front()->data, 2), 1u);
  // The closing record holds at offset 4 the signature of the record it closes, here the graphic
  // 0x99.
  EXPECT_EQ(GetWord(Nodes().back()->data, 4), 0x99u);
}

TEST_F(ImageTest, NameCutAtItsCommand) {
  struct Case {
    const char* name;
    const char* stored;
  };
  // A '?' takes precedence and the last one cuts the name; '!' cuts only when there is no '?'. So
  // "a!b?x" keeps its '!' and becomes "a!b", while "pic.jpg!Open" becomes "pic.jpg".
  const Case cases[] = {
      {"logo.gif?Open", "logo.gif"},
      {"a?b?OpenImageResource", "a?b"},  // the last '?'
      {"pic.jpg!Open", "pic.jpg"},
      {"a!b?x", "a!b"},  // '?' before '!'
      {"plain.png", "plain.png"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from a fresh context and buffer, so records of the case before cannot be
    // found by mistake. The pairs stay balanced: the first TearDown ends the framework's own
    // SetUp, and the framework's TearDown ends the last SetUp made here.
    TearDown();
    SetUp();
    ASSERT_EQ(BuildImage(3, 19, c.name, "", 0, ctx_.get(), {}), NOERROR);
    EXPECT_EQ(ResourceName(Find(0xFFF6)), c.stored);
  }
}

TEST_F(ImageTest, ReadOnlyNameAndOptionsAreOnlyRead) {
  // Both texts on a page that cannot be written: any write into them faults.
  const long page = sysconf(_SC_PAGESIZE);
  void* mem = mmap(nullptr, page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(mem, MAP_FAILED);
  char* name = static_cast<char*>(mem);
  std::strcpy(name, "logo.gif?Open");
  char* options = name + 64;
  // The first character of a value is its delimiter: '|' encloses "big", while the title opens
  // with 'x' and no second 'x' follows, so it comes out empty. ImageWidth must still be found
  // after that unclosed value.
  std::strcpy(options, "ImageHTMLClass=|big| ImageHTMLTitle=x no close ImageWidth=40");
  // Write access is dropped only after both strings are copied; done earlier, the copies
  // themselves would fault.
  ASSERT_EQ(mprotect(mem, page, PROT_READ), 0);
  EXPECT_EQ(BuildImage(3, 19, name, options, 0, ctx_.get(), {}), NOERROR);
  // The second call takes the background path over the same two texts, so both paths are covered.
  EXPECT_EQ(BuildImage(3, 19, name, options, 1, ctx_.get(), {}), NOERROR);
  EXPECT_STREQ(name, "logo.gif?Open");
  const RTRecordNode* attributes = Find(0xFF7A);
  ASSERT_NE(attributes, nullptr);
  EXPECT_EQ(GetWord(attributes->data, 6), 3u);   // class "big"
  EXPECT_EQ(GetWord(attributes->data, 10), 0u);  // title without its closing x
  EXPECT_EQ(std::string(attributes->data + 26, 3), "big");
  EXPECT_EQ(GetWord(Find(0x7D)->data, 10), 40u);
  munmap(mem, page);
}

TEST_F(ImageTest, OtherClassesWriteNothing) {
  // Resource class 18 instead of 19 is not an error: the call succeeds and leaves the buffer
  // empty.
  EXPECT_EQ(BuildImage(3, 18, "logo.gif", "", 0, ctx_.get(), {}), NOERROR);
  EXPECT_TRUE(Signatures().empty());
}

TEST_F(ImageTest, WrapChoosesFloatOrAlignment) {
  struct Case {
    // When null, the WrapText option decides.
    const char* wrapArgument;
    const char* options;
    WORD signature;  // 0: neither
    WORD value;
    BYTE graphicFlags;
  };
  // Floats give record 0xE0 and alignments 0xDF. Bit 0x02 of the graphic flags marks wrapping
  // text, so WRAP_AROUND has 0x03 although it is stored as an alignment, while ALIGN_CENTER stays
  // at 0x01.
  const Case cases[] = {
      {"left", "", 0xE0, 1, 0x03},
      {"RIGHT", "", 0xE0, 2, 0x03},
      {nullptr, "WrapText=WRAP_FLOAT_LEFT", 0xE0, 1, 0x03},
      {nullptr, "WrapText=WRAP_AROUND", 0xDF, 2, 0x03},
      {nullptr, "WrapText=ALIGN_CENTER", 0xDF, 1, 0x01},
      {"absbottom", "", 0xDF, 5, 0x01},
      {"middle", "", 0xDF, 1, 0x01},
      {nullptr, "", 0, 0, 0x01},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    TearDown();
    SetUp();
    ImageArguments args;
    args.wrap = c.wrapArgument;
    ASSERT_EQ(BuildImage(3, 19, "i.gif", c.options, 0, ctx_.get(), args), NOERROR);
    EXPECT_EQ(static_cast<BYTE>(Find(0x99)->data[27]), c.graphicFlags);
    const RTRecordNode* f = Find(0xE0);
    const RTRecordNode* v = Find(0xDF);
    if (c.signature == 0) {
      EXPECT_EQ(f, nullptr);
      EXPECT_EQ(v, nullptr);
      // With neither record present there is no value to compare, and the null check below would
      // fail.
      continue;
    }
    const RTRecordNode* r = c.signature == 0xE0 ? f : v;
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(GetWord(r->data, 2), c.value);
  }
}

TEST_F(ImageTest, ArgumentsAndSpaces) {
  ImageArguments args;
  args.width = 30;
  args.height = 20;
  args.altText = "Alt";
  args.horizontalSpace = "4";
  args.verticalSpace = "5";
  args.borderWidth = "2";
  // Arguments win over options: the stored text is "Alt", not "Other". ImageType also wins over
  // the extension, so i.gif is stored as JPEG.
  ASSERT_EQ(BuildImage(3, 19, "i.gif", "AltText=Other ImageType=JPEG", 0, ctx_.get(), args),
            NOERROR);
  const std::vector<WORD> expected = {0xDD, 0x99, 0x7D, 0xFFCA, 0xFFFC, 0xFFF6, 0xFF7A, 0xDE};
  EXPECT_EQ(Signatures(), expected);
  const RTRecordNode* graphic = Find(0x99);
  EXPECT_EQ(GetWord(graphic->data, 8), 30u);
  EXPECT_EQ(GetWord(graphic->data, 10), 20u);
  const RTRecordNode* header = Find(0x7D);
  EXPECT_EQ(GetWord(header->data, 8), 2u);  // JPEG
  EXPECT_EQ(GetWord(header->data, 10), 30u);
  EXPECT_EQ(std::string(Find(0xFFCA)->data + 12, 3), "Alt");
  const RTRecordNode* border = Find(0xFFFC);
  EXPECT_EQ(GetWord(border->data, 8), 1u);   // style
  EXPECT_EQ(GetWord(border->data, 10), 2u);  // top
  const RTRecordNode* attributes = Find(0xFF7A);
  // Each attribute ends with a space, giving 11 + 11 = 22 bytes. The text sits directly at offset
  // 26 because no class or title precedes it.
  const std::string other = "hspace='4' vspace='5' ";
  EXPECT_EQ(GetWord(attributes->data, 12), other.size());
  EXPECT_EQ(std::string(attributes->data + 26, other.size()), other);
}

TEST_F(ImageTest, BackgroundResourceAndRepeat) {
  struct Case {
    const char* options;
    WORD type;
    WORD resourceClass;
    DWORD length;
    BYTE repeat;
  };
  // The lengths add up from 28 fixed bytes, an 8-byte slot where present, and 5 for "b.gif": 41 by
  // default, 33 with BackgroundStorage=1, which has no slot, and 45 with FilePath, which adds 4.
  // Without a Repeat option the repeat byte is 4.
  const Case cases[] = {
      {"", 3, 19, 28 + 8 + 5, 4},
      {"Repeat=REPEAT_HORIZONTAL", 3, 19, 28 + 8 + 5, 3},
      {"BackgroundStorage=1 Repeat=size_to_fit", 6, 8, 28 + 5, 5},
      {"FilePath=c:/x", 3, 8, 28 + 4 + 8 + 5, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    TearDown();
    SetUp();
    ASSERT_EQ(BuildImage(3, 19, "b.gif", c.options, 1, ctx_.get(), {}), NOERROR);
    const std::vector<WORD> expected = {0xFF5A, 0xFFEE};
    ASSERT_EQ(Signatures(), expected);
    const RTRecordNode* resource = Find(0xFF5A);
    EXPECT_EQ(GetWord(resource->data, 8), c.type);
    EXPECT_EQ(GetWord(resource->data, 10), c.resourceClass);
    EXPECT_EQ(resource->length, c.length);
    EXPECT_EQ(static_cast<BYTE>(Find(0xFFEE)->data[4]), c.repeat);
  }
}

TEST_F(ImageTest, CaptionFontGivesRgb) {
  ASSERT_EQ(BuildImage(3, 19, "i.gif", "Caption=Hi CaptionPosition=center CaptionFont=#102030",
                       0, ctx_.get(), {}),
            NOERROR);
  const RTRecordNode* caption = Find(0xFF76);
  ASSERT_NE(caption, nullptr);
  // The length word counts only "Hi"; the text itself starts at offset 32, after the fixed part.
  EXPECT_EQ(GetWord(caption->data, 4), 2u);
  EXPECT_EQ(static_cast<BYTE>(caption->data[6]), 1);
  EXPECT_EQ(GetWord(caption->data, 12), 1u);  // RGB
  EXPECT_EQ(std::string(caption->data + 32, 2), "Hi");
}

}  // namespace
}  // namespace qv::builders_test
