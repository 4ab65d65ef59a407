// Walks that resume where the previous target began: chunks of one target
// asked in turn with one mark handed to each give the range and properties
// of a chunk of the same definition walked from the item's first record,
// over every corpus body; the mark ends at the last target; going back, a
// rebuild and a definition the mark does not serve leave the answers as
// they are.
#include <string>
#include <vector>

#include "chunk/walk_resume.h"
#include "chunk_test_support.h"

namespace qv::chunk_test {
namespace {

// Properties read through the walk: the target's range, its text, its
// paragraph, font and hotspot state.
const std::vector<std::string> kProperties = {"FirstRecord", "LastRecord",     "Text",          "TextLen",
                                              "PABID",       "StyleName",      "ParagraphStyle", "Font",
                                              "InsideHotspot", "RecordType",   "MinLeftMargin", "ContainsSomething"};

// Over the corpus, where every target is walked again from the start for
// the comparison, the range (one walk), the paragraph in force and the
// font: what the bookkeeping carried over decides.
const std::vector<std::string> kCorpusProperties = {"ParagraphStyle", "Font"};

std::string Answers(VexilRTChunk* chunk, const std::vector<std::string>& properties = kProperties) {
  std::string all;
  for (const std::string& name : properties) {
    char value[4096] = "";
    chunk->GetPropertyText(name.c_str(), value, sizeof value);
    all += name + "=" + value + "\n";
  }
  return all;
}

class WalkResumeTest : public ChunkTest {
 protected:
  // "type n" for n from 1 to one past the last target: fresh chunks each,
  // the marked ones sharing mark.
  void CompareInTurn(VexilRTItem* item, const char* type, long count, ChunkWalkMark* mark,
                     const std::vector<std::string>& properties = kProperties) {
    for (long n = 1; n <= count + 1; ++n) {
      const std::string definition = std::string(type) + " " + std::to_string(n);
      SCOPED_TRACE(definition);
      VexilRTChunk* alone = Chunk(item, definition.c_str());
      const auto range = Enumerate(alone, kSubActionRange);
      const std::string answers = Answers(alone, properties);
      VexilRTChunk* marked = Chunk(item, definition.c_str());
      ResumeChunkWalks(marked, mark);
      EXPECT_EQ(Enumerate(marked, kSubActionRange), range);
      EXPECT_EQ(Answers(marked, properties), answers);
    }
  }
};

TEST_F(WalkResumeTest, CorpusTargetsInTurnAnswerAsWalkedFromTheStart) {
  const std::vector<testing::CorpusRichTextItem> items = testing::CorpusRichText();
  if (items.empty()) GTEST_SKIP() << "corpus not present";
  const char* const types[] = {"Paragraph", "Table"};
  for (const testing::CorpusRichTextItem& body : items) {
    SCOPED_TRACE(body.origin);
    VexilRTItem* item = ItemOver(body.bytes);
    for (const char* type : types) {
      SCOPED_TRACE(type);
      const long count = item->defaultChunk->GetCount(type);
      ChunkWalkMark mark;
      CompareInTurn(item, type, count, &mark, kCorpusProperties);
      // The mark stands at the last target.
      if (count > 0) {
        EXPECT_NE(mark.node, nullptr);
        EXPECT_EQ(mark.instancesBefore, static_cast<DWORD>(count - 1));
      } else {
        EXPECT_EQ(mark.node, nullptr);
      }
      // Back to the first: walked from the start again, the same answers.
      const std::string first = std::string(type) + " 1";
      VexilRTChunk* again = Chunk(item, first.c_str());
      ResumeChunkWalks(again, &mark);
      EXPECT_EQ(Answers(again), Answers(Chunk(item, first.c_str())));
      EXPECT_EQ(Enumerate(again, kSubActionRange), Enumerate(Chunk(item, first.c_str()), kSubActionRange));
    }
    delete item;
  }
}

TEST_F(WalkResumeTest, RebuildsAndUnservedDefinitionsKeepTheAnswers) {
  std::string cd = "PABDEFINITION PABID=1 LeftMargin=1440 FirstLineLeftMargin=1440\n"
                   "PABDEFINITION PABID=2 LeftMargin=2880 FirstLineLeftMargin=2880\n";
  const char* const texts[] = {"one", "two", "three", "four", "five"};
  for (int i = 0; i < 5; ++i)
    cd += std::string("PARAGRAPH\nPABREFERENCE PABID=") + (i % 2 == 0 ? "1" : "2") +
          "\nTEXT FontID=0x0A000001 \"" + texts[i] + "\"\n";
  VexilRTItem* item = ItemOver(Encode(cd));
  ChunkWalkMark mark;
  CompareInTurn(item, "Paragraph", 2, &mark);
  ASSERT_NE(mark.node, nullptr);

  // A rebuild through a marked chunk: the records are new, the mark is
  // forgotten and the answers are those of the changed item.
  VexilRTChunk* removed = Chunk(item, "Paragraph 2");
  ResumeChunkWalks(removed, &mark);
  removed->Remove();
  EXPECT_EQ(mark.node, nullptr);
  CompareInTurn(item, "Paragraph", 4, &mark);

  // Definitions the mark does not serve walk from the start and leave it.
  const ChunkWalkMark kept = mark;
  for (const char* definition :
       {"Paragraph 2-3", "Paragraph *", "Paragraph 1,3", "Table 1; Row 1", "After Paragraph 2", "Text Substr 'thr'"}) {
    SCOPED_TRACE(definition);
    VexilRTChunk* marked = Chunk(item, definition);
    ResumeChunkWalks(marked, &mark);
    EXPECT_EQ(Answers(marked), Answers(Chunk(item, definition)));
    EXPECT_EQ(mark.node, kept.node);
  }
  delete item;
}

}  // namespace
}  // namespace qv::chunk_test
