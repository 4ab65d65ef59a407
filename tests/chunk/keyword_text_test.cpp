// A keyword field's choices written as text records.
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "LSXLsiSession.h"
#include "VexilRTItem.h"
#include "chunk/keyword_text.h"
#include "core/status_codes.h"
#include "platform/status.h"
#include "records/actioncontext.h"
#include "records/emitter.h"
#include "records/rtitemstate.h"
#include "records/rtnotes.h"
#include "builders/builders_support.h"
#include "chunk_test_support.h"
#include "render/stream.h"
#include "support/testing.h"

namespace qv {
namespace {

// A keyword-list record in host form: font, count, flags, marks, two bytes,
// lengths, texts.
std::string Keywords(const std::vector<std::string>& choices, const std::string& marks,
                     WORD flags, DWORD font = 0x0A000001, int count = -1) {
  // The 12 header bytes are signature at 0, record length at 2, font at 4, choice count at 8 and
  // flags at 10, each stored low byte first.
  std::string r(12, '\0');
  auto word = [&](size_t at, unsigned v) {
    r[at] = static_cast<char>(v & 0xFF);
    r[at + 1] = static_cast<char>(v >> 8);
  };
  word(0, SIG_CD_KEYWORD);
  r[4] = static_cast<char>(font & 0xFF);
  r[5] = static_cast<char>((font >> 8) & 0xFF);
  r[6] = static_cast<char>((font >> 16) & 0xFF);
  r[7] = static_cast<char>(font >> 24);
  // A count that is given goes into the header as it is while the marks, lengths and texts still
  // follow the vectors, so a test can make the header claim more choices than the record holds.
  word(8, count < 0 ? static_cast<unsigned>(choices.size()) : static_cast<unsigned>(count));
  word(10, flags);
  r += marks;
  r += std::string(2, '\0');
  // All the lengths come before the first text, two bytes each with the low byte first, so a text
  // is found by adding up the lengths before it.
  for (const std::string& c : choices) {
    r.push_back(static_cast<char>(c.size() & 0xFF));
    r.push_back(static_cast<char>(c.size() >> 8));
  }
  for (const std::string& c : choices) r += c;
  // Written last because it needs the finished size. The field has 16 bits, so a longer record
  // would store 0xFFFF instead of wrapping to a small number.
  word(2, static_cast<unsigned>(std::min<size_t>(r.size(), 0xFFFF)));
  return r;
}

constexpr WORD kRadio = 0x0001;
// The value is 4, which leaves bit 0 clear, so it can be combined with kRadio: 1 | 4 = 5.
constexpr WORD kThreeColumns = 2 << 1;

// The fixture keeps one record and its two neighbours as members, so a pointer from Node describes
// only the latest call. Output gathers in the item's list across calls, and seen_ marks how far a
// test has read it.
class KeywordTextTest : public builders_test::ActionTest {
 protected:
  void SetUp() override {
    ActionTest::SetUp();
    // The context's record buffer has to be ready before a conversion emits into it. A failure
    // here is fatal in SetUp, so the test body does not run.
    ASSERT_EQ(InitRecordBuffer(&ctx_->emit), NOERROR);
  }
  // A node of the record, linked after prev and before next signatures
  // (0: none).
  RTRecordNode* Node(const std::string& record, WORD prev = 0, WORD next = 0) {
    // The node points into this copy, because callers may pass a temporary string that is gone by
    // the time the node is read.
    data_ = record;
    node_ = RTRecordNode{};
    node_.signature = SIG_CD_KEYWORD;
    // The length comes from the real bytes, not from the header's length word: a record of 24
    // bytes cut to 22 gives a node of 22 while its header still says 24.
    node_.length = static_cast<DWORD>(data_.size());
    node_.data = data_.data();
    prev_ = RTRecordNode{};
    next_ = RTRecordNode{};
    prev_.signature = prev;
    next_.signature = next;
    // The links go one way only: the neighbours do not point back at the node, and a signature of
    // 0 leaves the pointer null after the reset above.
    if (prev != 0) node_.prev = &prev_;
    if (next != 0) node_.next = &next_;
    return &node_;
  }
  // The text of every text record emitted since the last call, and the
  // font id of the last.
  std::string Emitted(DWORD* font = nullptr, int* records = nullptr) {
    std::string text;
    int n = 0;
    // The list may still be null when nothing was emitted, which gives an empty text and a count
    // of 0.
    RTRecordList* list = item_->state->outputRecords;
    for (RTRecordNode* r = list != nullptr ? list->head : nullptr; r != nullptr; r = r->next) {
      if (r->signature != SIG_CD_TEXT || r->recordNumber <= seen_) continue;
      // The text starts after 8 bytes: signature word, length word and font id.
      text.append(r->data + 8, r->length - 8);
      if (font != nullptr) *font = LoadDword(r->data + 4);
      // Relies on record numbers rising along the list. A later call then skips what this one
      // returned, which lets several cases share one item.
      seen_ = r->recordNumber;
      ++n;
    }
    if (records != nullptr) *records = n;
    return text;
  }

  std::string data_;
  RTRecordNode node_, prev_, next_;
  DWORD seen_ = 0;
};

TEST_F(KeywordTextTest, ChoicesAsText) {
  const std::vector<std::string> colours = {"Red|r", "Green|g", "Blue"};
  struct Case {
    const char* what;
    std::string record;
    WORD prev, next;
    // Where the node comes from matters beyond the lookup: mode 1 lists every choice with boxes
    // for the given node below, but only the selected choice for the current node before a
    // placeholder.
    bool given;  // the node is passed (else it is the current node)
    WORD mode;
    std::string text;
  };
  using namespace std::string_literals;
  // Each character of the marks belongs to one choice, so "010" marks Green. Text from the bar on
  // is not shown, trailing blanks shrink to one ("b  |y" gives "b "), and an empty choice leaves
  // no entry. Texts with a zero byte need the s suffix, since a plain literal would end at that
  // byte. The record cut to 22 bytes keeps "ab" at offsets 20 and 21 and loses "cd", so only the
  // first choice appears.
  const std::vector<Case> cases = {
      {"radio, one column", Keywords(colours, "010", kRadio), 0, 0, false, 0,
       "( ) Red  \0(x) Green  \0( ) Blue  "s},
      {"radio, three columns", Keywords(colours, "010", kRadio | kThreeColumns), 0, 0, false, 0,
       "( ) Red  (x) Green  ( ) Blue  "},
      {"check boxes, marked", Keywords(colours, "101", 0), 0, 0, true, 1,
       "[x] Red  \0[ ] Green  \0[x] Blue  "s},
      {"control of style 2 with flag bit 0", Keywords(colours, "101", 0),
       SIG_CD_V4HOTSPOTBEGIN, 0, true, 2, "Red \0Blue "s},
      {"control of style 1", Keywords(colours, "101", 0), SIG_CD_V4HOTSPOTBEGIN, 0, true, 0,
       "Red \0Blue "s},
      {"given node, mode 3: none", Keywords(colours, "111", 0), SIG_CD_V4HOTSPOTBEGIN, 0, true, 3,
       ""},
      {"current node, mode 1: the selected", Keywords(colours, "010", 0), 0, SIG_CD_PLACEHOLDER,
       false, 1, "Green "},
      {"current node, mode 2: every one", Keywords(colours, "010", kThreeColumns), 0,
       SIG_CD_PLACEHOLDER, false, 2, "Red \0Green \0Blue "s},
      {"display texts", Keywords({"a|x", "b  |y", "", "c"}, "1111", 0), SIG_CD_V4HOTSPOTBEGIN, 0,
       true, 0, "a \0b \0c "s},
      {"a count of 65,535 in 20 bytes", Keywords({"ab"}, "1", 0, 0x0A000001, 65535),
       SIG_CD_V4HOTSPOTBEGIN, 0, true, 0, ""},
      {"a length past the record", Keywords({"ab", "cd"}, "11", 0).substr(0, 22),
       SIG_CD_V4HOTSPOTBEGIN, 0, true, 0, "ab "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RTRecordNode* node = Node(c.record, c.prev, c.next);
    // Exactly one of the two sources is set, so a case cannot pass by way of the other one.
    ctx_->currentNode = c.given ? nullptr : node;
    EXPECT_EQ(KeywordChoicesToText(ctx_.get(), c.given ? node : nullptr, 7, c.mode), NOERROR);
    DWORD font = 0;
    EXPECT_EQ(Emitted(&font), c.text);
    // Without a text record Emitted leaves font at 0, so the font is checked only where text is
    // expected.
    if (!c.text.empty()) EXPECT_EQ(font, 0x0A000001u);
  }
}

// html5lib's text of each page (argv), a line break for each br, a
// no-break space as a blank; printed as JSON strings, one a line.
constexpr const char* kPageTexts = R"PY(
import json, sys
try:
    import html5lib
except ImportError:
    sys.exit(77)
for path in sys.argv[1:]:
    parser = html5lib.HTMLParser(namespaceHTMLElements=False)
    doc = parser.parse(open(path, 'rb').read().decode('utf-8'))
    out = []
    def walk(el):
        if el.tag == 'br':
            out.append('\n')
        if el.text:
            out.append(el.text)
        for child in el:
            if isinstance(child.tag, str):
                walk(child)
            if child.tail:
                out.append(child.tail)
    walk(doc.find('body'))
    print(json.dumps({'text': ''.join(out).replace('\u00a0', ' '), 'errors': len(parser.errors)}))
)PY";

// The text records the choices become, rendered by the stream renderer,
// read by html5lib as the choices' texts: the zero byte between entries a
// line break, the marks and blanks kept.
TEST_F(KeywordTextTest, TheTextRendersThroughTheStreamRendererWithItsMarksAndBlanks) {
  const std::vector<std::string> colours = {"Red|r", "Green|g", "Blue"};
  struct Case {
    const char* what;
    std::string record;
    WORD prev, next;
    bool given;
    WORD mode;
    std::string text;  // as html5lib reads the page
  };
  // In the last case the choice must come back letter for letter. If the renderer did not escape
  // it, the parser would take <b> as a tag and turn &amp; into a bare ampersand.
  const std::vector<Case> cases = {
      {"radio, one column", Keywords(colours, "010", kRadio), 0, 0, false, 0,
       "( ) Red  \n(x) Green  \n( ) Blue  "},
      {"radio, three columns", Keywords(colours, "010", kRadio | kThreeColumns), 0, 0, false, 0,
       "( ) Red  (x) Green  ( ) Blue  "},
      {"check boxes, marked", Keywords(colours, "101", 0), 0, 0, true, 1,
       "[x] Red  \n[ ] Green  \n[x] Blue  "},
      {"control of style 2", Keywords(colours, "101", 0), SIG_CD_V4HOTSPOTBEGIN, 0, true, 2,
       "Red \nBlue "},
      {"current node, mode 2: every one", Keywords(colours, "010", kThreeColumns), 0,
       SIG_CD_PLACEHOLDER, false, 2, "Red \nGreen \nBlue "},
      {"markup in a choice stays text", Keywords({"a<b>&amp;", "x"}, "11", kThreeColumns), 0, 0,
       false, 0, "[x] a<b>&amp;  [x] x  "},
  };
  std::vector<std::string> pages;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RTRecordNode* node = Node(c.record, c.prev, c.next);
    ctx_->currentNode = c.given ? nullptr : node;
    ASSERT_EQ(KeywordChoicesToText(ctx_.get(), c.given ? node : nullptr, 0, c.mode), NOERROR);
    RTRecordList* list = item_->state->outputRecords;
    ASSERT_NE(list, nullptr);
    // Earlier cases left their records in the same list, so the page starts at the first record
    // numbered above seen_.
    RTRecordNode* first = list->head;
    while (first != nullptr && first->recordNumber <= seen_) first = first->next;
    ASSERT_NE(first, nullptr);
    RTRecordNode* last = first;
    while (last->next != nullptr) last = last->next;
    // Emitted is not called in this test, so the mark is moved here by hand, past records of every
    // kind and not just text.
    seen_ = last->recordNumber;
    chunk_test::Render render(session_, "AddNewlines=No");
    render.p()->item = item_;
    render.p()->current_node = first;
    render.p()->last_node = last;
    ASSERT_EQ(PrXMLStr(render.p(), 0, 0, kRenderFull), 0);
    // The number is the count of pages so far, so page i belongs to case i.
    pages.push_back(testing::PlatformTest::data_.File("keywords" + std::to_string(pages.size()) + ".html"));
    testing::WriteFile(pages.back(), render.Out());
  }
  // With -c the script's own arguments start at sys.argv[1], so one Python run reads all pages in
  // case order.
  std::vector<std::string> args = {"-c", kPageTexts};
  args.insert(args.end(), pages.begin(), pages.end());
  const testing::ProgramRun run = testing::RunProgram(
      std::filesystem::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3", args);
  // 77 is the script's own exit code for a failed html5lib import. It must be tested before the
  // check for 0, or a missing library would count as a failure.
  if (run.code == 77) GTEST_SKIP() << "html5lib is not installed";
  ASSERT_EQ(run.code, 0) << run.err;
  std::istringstream lines(run.out);
  std::string line;
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].what);
    // The script prints one line per page in argument order, which pairs line i with case i.
    ASSERT_TRUE(std::getline(lines, line));
    const nlohmann::json read = nlohmann::json::parse(line);
    EXPECT_EQ(read["text"].get<std::string>(), cases[i].text) << testing::ReadFile(pages[i]);
  }
}

TEST_F(KeywordTextTest, FontNodesAndLimits) {
  // The item's current text header takes the record's font.
  RTRecordNode* node = Node(Keywords({"x"}, "1", 0, 0x0C020203));
  EXPECT_EQ(KeywordChoicesToText(ctx_.get(), node, 0, 0), NOERROR);
  DWORD font = 0;
  EXPECT_EQ(Emitted(&font), "[x] x  ");
  EXPECT_EQ(font, 0x0C020203u);
  // The header keeps its font at offset 4, as an emitted text record does.
  EXPECT_EQ(LoadDword(item_->state->defaultTextHeader + 4), 0x0C020203u);

  // No node and no current node.
  ctx_->currentNode = nullptr;
  // With the current node cleared there is nothing to fall back on, and the call reports 257
  // instead of NOERROR.
  EXPECT_EQ(KeywordChoicesToText(ctx_.get(), nullptr, 0, 0), 257);

  // Choices whose text would pass the message buffer are left out whole,
  // with a line; what is written is cut into records at whole characters.
  testing::LogCapture log;
  // The first entry takes 9 bytes (4 for the box, 3 of text, 2 blanks) and each other one 12, so
  // all 5600 would need 9 + 5599 * 12 = 67,197 bytes. The record itself is 50,411 bytes, which its
  // 16-bit length can still hold.
  std::vector<std::string> many(5600, std::string(6, 'k'));
  many[0] = "\x10\x41\x42";  // a three-byte character first
  std::string marks(many.size(), '1');
  // Three columns put no zero byte between entries. One column would add a byte to each and upset
  // the count by twelves below.
  node = Node(Keywords(many, marks, kThreeColumns));
  EXPECT_EQ(KeywordChoicesToText(ctx_.get(), node, 0, 0), NOERROR);
  int records = 0;
  const std::string text = Emitted(nullptr, &records);
  EXPECT_EQ(records, 2);
  EXPECT_LE(text.size(), kMessageBufferSize - 1);
  // For example, three whole entries make 9 + 12 + 12 = 33 bytes, and 33 % 12 is 9. An entry cut
  // short would change the remainder.
  EXPECT_EQ(text.size() % 12, 9u);  // whole entries only: "[x] kkkkkk  " after the first
  EXPECT_TRUE(log.Contains("a keyword choice does not fit")) << log.Text();
}

}  // namespace
}  // namespace qv
