// Marked text of rich text read as HTML: the records PassthruHtmlText
// rewrites, the region records it links in, and the cleaner's tree when
// CleanRichTextHTML runs it for MarkPassthruHTML=.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "LSXLsiSession.h"
#include "core/tracked.h"
#include "options/htmlclean.h"
#include "options/passthru_text.h"
#include "records/rtnotes.h"
#include "records/signatures.h"
#include "html_cleaner_support.h"

namespace qv {
namespace {

// Two of the four bytes are not zero, so a rewritten record that lost its header differs from one
// that kept it.
constexpr char kHeaderFont[] = "\x01\x00\x00\x0a";  // face 1, plain, 10 point

class PassthruTextTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The storage comes from the session and the list is constructed in place.
    // TheRecordsOfEachCase also calls TearDown and SetUp itself between cases, so the two must
    // stay a matching pair that can be repeated.
    list_ = static_cast<RTRecordList*>(QV_ALLOC(&session_, sizeof(RTRecordList), 1));
    new (list_) RTRecordList();
  }
  void TearDown() override {
    // The records hang from the list, so they are freed before the list's own storage.
    FreeSourceRecords(&session_, list_);
    QV_FREE(&session_, list_);
  }

  // A text record (font in the header) or a region record.
  RTRecordNode* Text(const std::string& text) {
    // Eight bytes come before the text: signature word, length word and four font bytes. The
    // length must fit in 16 bits, so a text may have at most 65527 bytes.
    const DWORD length = static_cast<DWORD>(8 + text.size());
    RTRecordNode* n = AppendRecordNode(&session_, list_, SIG_CD_TEXT, length, length, 0);
    n->data[0] = static_cast<char>(SIG_CD_TEXT & 0xFF);
    n->data[1] = static_cast<char>(SIG_CD_TEXT >> 8);
    n->data[2] = static_cast<char>(length & 0xFF);
    n->data[3] = static_cast<char>(length >> 8);
    std::memcpy(n->data + 4, kHeaderFont, 4);
    std::memcpy(n->data + 8, text.data(), text.size());
    return n;
  }
  void Region(WORD signature) {
    RTRecordNode* n = AppendRecordNode(&session_, list_, signature, 8, 8, 0);
    // Zeroing first also sets the high byte of the length word and the four bytes after it, which
    // Walk expects to be zero in region records.
    std::memset(n->data, 0, 8);
    n->data[0] = static_cast<char>(signature & 0xFF);
    n->data[1] = static_cast<char>(signature >> 8);
    n->data[2] = 8;
  }
  // The list as "T:text" and "B" / "E" for region records.
  std::vector<std::string> Walk() const {
    std::vector<std::string> out;
    for (const RTRecordNode* n = list_->head; n != nullptr; n = n->next) {
      if (n->signature == SIG_CD_HTMLBEGIN) out.push_back("B");
      else if (n->signature == SIG_CD_HTMLEND) out.push_back("E");
      else out.push_back("T:" + std::string(n->data + 8, n->length - 8));
      // Every record's length word is its length, its header kept.
      EXPECT_EQ(static_cast<DWORD>(static_cast<BYTE>(n->data[2]) |
                                   (static_cast<BYTE>(n->data[3]) << 8)),
                n->length);
      // The font holds NUL bytes, so both sides are built with an explicit length of 4; a C string
      // would stop after the first byte.
      if (n->signature == SIG_CD_TEXT) EXPECT_EQ(std::string(n->data + 4, 4), std::string(kHeaderFont, 4));
      if (n->signature != SIG_CD_TEXT) EXPECT_EQ(std::string(n->data + 4, 4), std::string(4, '\0'));
    }
    return out;
  }

  LSXLsiSession session_;
  RTRecordList* list_ = nullptr;
};

TEST_F(PassthruTextTest, TheRecordsOfEachCase) {
  struct Case {
    const char* name;
    std::vector<std::string> records;  // "B", "E" or the text of a text record
    std::vector<std::string> want;
  };
  // U+203C in LMBCS: its last byte is "<".
  const std::string dbcs = "\x14\x20\x3c";
  // Markers become "[" and "]" and the text between them is escaped: "a{{b<c}}d" gives "a[<!--
  // -->b&lt;c]d". The empty comment is left out when "<" comes next in the span or the record ends
  // at the marker. Inside a region, an end record goes before the rewritten text and a begin
  // record after it; two rewritten records in a row share one such pair.
  const Case cases[] = {
      {"a marked text", {"a{{b<c}}d"}, {"T:a[<!-- -->b&lt;c]d"}},
      {"markup first in the span", {"{{<b>x</b>}}"}, {"T:[&lt;b&gt;x&lt;/b&gt;]"}},
      {"an empty span", {"x{{}}y"}, {"T:x[<!-- -->]y"}},
      {"every escaped character", {"{{&\"'}}"}, {"T:[<!-- -->&amp;&quot;']"}},
      {"two spans in one record", {"{{a}}-{{<}}"}, {"T:[<!-- -->a]-[&lt;]"}},
      {"a span over two records", {"a{{b", "c>}}d"}, {"T:a[<!-- -->b", "T:c&gt;]d"}},
      {"text after a span is markup again", {"{{x}}", "<p>y</p>"}, {"T:[<!-- -->x]", "T:<p>y</p>"}},
      {"no marker: as it was", {"<p>a & b</p>"}, {"T:<p>a & b</p>"}},
      {"a lone end marker is text", {"a}}<b>"}, {"T:a}}<b>"}},
      {"a marker at the record's end", {"x{{", "<y}}"}, {"T:x[", "T:&lt;y]"}},
      {"a double-byte character", {"{{" + dbcs + "}}"}, {"T:[<!-- -->" + dbcs + "]"}},
      {"inside an HTML region", {"B", "<i>{{<x>}}</i>", "E"}, {"B", "E", "T:<i>[&lt;x&gt;]</i>", "B", "E"}},
      {"two spans inside a region", {"B", "{{a}}<br>{{b}}", "E"},
       {"B", "E", "T:[<!-- -->a]<br>[<!-- -->b]", "B", "E"}},
      {"a region span over two records", {"B", "{{a", "b}}", "E"},
       {"B", "E", "T:[<!-- -->a", "T:b]", "B", "E"}},
      {"outside a region: no region records", {"E", "{{a}}"}, {"E", "T:[<!-- -->a]"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case needs an empty list; the fixture's own TearDown then frees only the last one.
    TearDown();
    SetUp();
    for (const std::string& r : c.records) {
      if (r == "B") Region(SIG_CD_HTMLBEGIN);
      else if (r == "E") Region(SIG_CD_HTMLEND);
      else Text(r);
    }
    EXPECT_EQ(PassthruHtmlText(&session_, list_, "{{", "}}"), 0);
    EXPECT_EQ(Walk(), c.want);
  }
}

TEST_F(PassthruTextTest, ARecordWithoutASpanKeepsItsBytes) {
  RTRecordNode* plain = Text("<p>one</p>");
  const char* before = plain->data;
  Text("{{two}}");
  ASSERT_EQ(PassthruHtmlText(&session_, list_, "{{", "}}"), 0);
  // The same pointer shows that the buffer was not replaced, which comparing the text alone would
  // miss.
  EXPECT_EQ(plain->data, before);
  EXPECT_EQ(Walk(), (std::vector<std::string>{"T:<p>one</p>", "T:[<!-- -->two]"}));
}

// 60 KB of "<" between markers: each becomes "&lt;", four times the bytes,
// in consecutive text records of the same header, none longer than the
// work buffer, nothing cut.
TEST_F(PassthruTextTest, AnEscapedTextLongerThanARecordGoesOnInMoreRecords) {
  const std::string lts(60000, '<');
  Text("x{{" + lts + "}}y");
  Text("after");
  ASSERT_EQ(PassthruHtmlText(&session_, list_, "{{", "}}"), 0);
  std::string all;
  size_t texts = 0;
  for (const RTRecordNode* n = list_->head; n != nullptr; n = n->next) {
    ASSERT_EQ(n->signature, SIG_CD_TEXT);
    EXPECT_LE(n->length, kPassthruWorkSize);
    // The texts are joined, so the test does not depend on where the output was split.
    all += std::string(n->data + 8, n->length - 8);
    ++texts;
  }
  // The expected text has 2 + 4 * 60000 + 2 + 5 = 240009 bytes.
  std::string want = "x[";
  for (size_t i = 0; i < lts.size(); ++i) want += "&lt;";
  want += "]yafter";
  EXPECT_EQ(all.size(), want.size());
  // Finding the first difference lets a failure print 40 characters instead of the whole text. The
  // size check above is still needed, because a longer result with the right beginning would also
  // give want.size() here.
  const auto differ = std::mismatch(all.begin(), all.end(), want.begin(), want.end());
  EXPECT_EQ(differ.first - all.begin(), static_cast<long>(want.size()))
      << all.substr(differ.first - all.begin(), 40);
  EXPECT_GE(texts, 4u);
  // The returned list is not used; the call is made for the checks inside Walk.
  Walk();  // headers and length words
}

// The cleaner reads the marked text as text and the rest as markup.
TEST(PassthruCleanTest, MarkedTextIsTextInTheCleanedTree) {
  LSXLsiSession session;
  auto* list = static_cast<RTRecordList*>(QV_ALLOC(&session, sizeof(RTRecordList), 1));
  new (list) RTRecordList();
  // Start and end marker are the same "##" here, so the first one opens the span and the next one
  // closes it.
  const std::string text = "<p><b>bold</b> ##<i>shown</i>&<x>## after</p>";
  const DWORD length = static_cast<DWORD>(8 + text.size());
  RTRecordNode* n = AppendRecordNode(&session, list, SIG_CD_TEXT, length, length, 0);
  n->data[0] = static_cast<char>(0x85);
  n->data[1] = static_cast<char>(0xFF);
  n->data[2] = static_cast<char>(length & 0xFF);
  n->data[3] = static_cast<char>(length >> 8);
  std::memcpy(n->data + 8, text.data(), text.size());
  struct Case {
    const char* options;
    bool marked;
  };
  // Both runs read the same list, and PassthruHtmlText rewrites the list it is given, so the run
  // without marking comes first.
  for (const Case& c : {Case{"", false}, Case{"MarkPassthruHTML=Yes PassthruHTMLStart=## "
                                               "PassthruHTMLEnd=##", true}}) {
    SCOPED_TRACE(c.options);
    HTMLImportContext ctx;
    ctx.session = &session;
    ctx.optionText = c.options;
    ASSERT_EQ(CleanRichTextHTML(list, nullptr, "", &ctx), 0);
    const std::string page = testing::PrintedPage(ctx.document);
    EXPECT_NE(page.find("<b>bold</b>"), std::string::npos) << page;
    if (c.marked) {
      EXPECT_NE(page.find("[&lt;i&gt;shown&lt;/i&gt;&amp;&lt;x&gt;]"), std::string::npos) << page;
      // The only "<i>" in the source lies between the markers, so no real tag of that name may be
      // left.
      EXPECT_EQ(page.find("<i>"), std::string::npos) << page;
    } else {
      EXPECT_NE(page.find("<i>shown</i>"), std::string::npos) << page;
    }
    // The marker pointer must be null again after the call, also in the run whose options set a
    // marker.
    EXPECT_EQ(ctx.passthruStart, nullptr);
    // The document belongs to this run's context, so it is released only after the page has been
    // printed into a string.
    ReleaseHtmlImportContext(&ctx);
  }
  FreeSourceRecords(&session, list);
  QV_FREE(&session, list);
}

}  // namespace
}  // namespace qv
