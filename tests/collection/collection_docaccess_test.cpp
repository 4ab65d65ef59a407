// Documents of a collection one at a time and the rendering survey, over a
// handful of the corpus bodies stored as memos: GetFirstDoc and GetNextDoc
// walk a plain and a LateBinding=Yes collection in the collection's order,
// each answer read by Python's json and equal to the one-document export;
// GetDocByUNID finds each document; both RenderingImproved forms equal the
// sums of the session's RenderingImproved per note, with Filter= masks.
#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "collection/item_list.h"
#include "collection_support.h"
#include "export/mime_test_support.h"
#include "support/python.h"

namespace qv::collection_test {
namespace {

// Stores a few corpus bodies and one memo without rich text in a database, then checks that a
// collection gives the same texts and counts as asking for each document alone. The fixture fills
// unids_ while building the database, and its length is the count that the view, the walk and the
// survey have to match. The walk is compared with a second, plainly bound collection that supplies
// both the order and the one-document text. The survey is compared with sums taken note by note
// through the session. Both comparisons run for plain and for late binding.
constexpr int kDb = 22;
constexpr size_t kBodies = 5;  // a handful: the suite runs under the sanitizers
const char* const kList = "Subject,Form";

class CollectionDocAccessTest : public CollectionTest {
 protected:
  void SetUp() override {
    CollectionTest::SetUp();
    const std::vector<testing::CorpusRichTextItem> corpus = testing::CorpusRichText();
    // GTEST_SKIP returns from SetUp and keeps the test body from running, so no test meets an
    // empty unids_ or a missing database.
    if (corpus.empty()) GTEST_SKIP() << "corpus not present";
    json notes = json::array();
    // Spreads the picks over the corpus: 23 bodies give a step of 4 and the picks 0, 4, 8, 12 and
    // 16, where the size test ends the loop. With fewer than five bodies the division gives 0, and
    // without the max the loop would store body 0 five times.
    const size_t step = std::max<size_t>(1, corpus.size() / kBodies);
    for (size_t i = 0; i < corpus.size() && unids_.size() < kBodies; i += step) {
      json items = json::array({TextItem("Form", "Memo"), TextItem("Subject", "Body " + std::to_string(i))});
      for (const json& body : mime_test::CorpusBodyItems(corpus[i].bytes)) items.push_back(body);
      // The number is taken before the push, so the bodies become documents 1 to 5 at most, clear
      // of 99 and 500.
      unids_.push_back(UnidText(kDb, static_cast<int>(unids_.size() + 1)));
      notes.push_back({{"class", "document"}, {"unid", unids_.back()}, {"items", items}});
    }
    // A memo without rich text: examined, never improved.
    unids_.push_back(UnidText(kDb, 99));
    notes.push_back(Doc(kDb, 99, {TextItem("Form", "Memo"), TextItem("Subject", "A plain memo")}));
    notes.push_back({{"class", "view"}, {"title", "By Subject"},
                     {"view", {{"columns", {{{"item", "Subject"}, {"title", "S"}, {"sorted", true}}}}}}});
    MakeDb(kDb, notes);
  }

  std::string Db() const { return "db" + std::to_string(kDb) + ".nsf"; }

  // The one-document export of the document, as the walk renders it.
  std::string OneDocument(VexilCollection* c, const std::string& unid_text, const char* options) {
    // The zero fill makes a call that writes nothing come back as an empty string, which cannot
    // equal the non-empty answer of the walk.
    std::vector<char> buffer(65406, 0);
    const UNID unid = testing::UnidFromText(unid_text);
    c->SaveAsIterInternal(nullptr, "HTML", kList, nullptr, kExportKindJSON, options, 0, buffer.data(), 0, &unid,
                          nullptr, nullptr);
    return buffer.data();
  }

  std::vector<std::string> unids_;
};

// Takes over a text the caller must release with free. Null becomes an empty string, so a test
// that has to tell null from an empty text compares the raw pointer instead.
std::string Take(char* text) {
  std::string out = text != nullptr ? text : "";
  std::free(text);
  return out;
}

// Python's json reads every text.
void ReadByPython(const std::vector<std::string>& texts, testing::TempDataDir& dir) {
  std::vector<std::string> args = {"-c",
                                   "import json, sys\n"
                                   "for p in sys.argv[1:]:\n"
                                   "    json.loads(open(p, encoding='utf-8').read())\n"
                                   "print('ok')\n"};
  for (size_t i = 0; i < texts.size(); ++i) {
    args.push_back(dir.File("answer" + std::to_string(i) + ".json"));
    // args.back() is the path just added, so the file written and the argument passed on are the
    // same.
    testing::WriteFile(args.back(), texts[i]);
  }
  const testing::ProgramRun r = testing::RunProgram(testing::Python(), args);
  // The script prints ok after its last file. A text that does not parse raises before that, and
  // the Python error then shows in the failure message.
  EXPECT_EQ(r.out, "ok\n") << r.err;
}

TEST_F(CollectionDocAccessTest, WalkPlainAndLateBoundCollections) {
  const char* options = "PrettyPrint=Yes";
  for (const bool late : {false, true}) {
    SCOPED_TRACE(late);
    VexilCollection* c = NewCollection();
    VexilCollection* order = NewCollection();
    // This collection is bound plainly in both rounds, so the expected order and texts do not
    // depend on late binding.
    ASSERT_EQ(order->AddByView(nullptr, Db().c_str(), "By Subject", nullptr, nullptr), unids_.size());
    ASSERT_EQ(c->AddByView(nullptr, Db().c_str(), "By Subject", nullptr, late ? "LateBinding=Yes" : ""),
              unids_.size());
    // A late collection must start as a bare view node. If the documents were already listed, this
    // round would only repeat the plain one.
    if (late) ASSERT_EQ(c->firstDoc->flags, kDocNodeView);
    const std::vector<std::string> expected = Order(order);
    std::vector<std::string> answers;
    std::string answer = Take(c->GetFirstDoc(kList, options, 0));
    for (size_t i = 0; i < expected.size(); ++i) {
      SCOPED_TRACE(expected[i]);
      ASSERT_FALSE(answer.empty());
      EXPECT_EQ(answer, OneDocument(order, expected[i], options));
      EXPECT_NE(answer.find("Subject"), std::string::npos);
      answers.push_back(answer);
      // Names the document just read to get the one after it, so at the top of each turn answer
      // belongs to expected[i]. The last turn asks for the successor of the last document.
      answer = Take(c->GetNextDoc(expected[i].c_str(), kList, options, 0));
    }
    EXPECT_EQ(answer, "");  // after the last document: null
    ReadByPython(answers, data_);
    for (size_t i = 0; i < expected.size(); ++i)
      EXPECT_EQ(Take(c->GetDocByUNID(expected[i].c_str(), kList, options, 0)), answers[i]) << expected[i];
    delete order;
    delete c;
  }
}

TEST_F(CollectionDocAccessTest, BadUniversalIds) {
  VexilCollection* c = NewCollection();
  ASSERT_EQ(c->AddByView(nullptr, Db().c_str(), "By Subject", nullptr, nullptr), unids_.size());
  const std::string known = unids_[0];
  const std::string unknown = UnidText(kDb, 500);
  // In order: empty, one character short, one too long, a letter that is no hex digit, a blank
  // inside a text of the right length, and a well-formed id that is not stored. Most derive from a
  // stored id, so a reader that cut or patched the text could find a document and fail here.
  const std::vector<std::string> texts = {"", known.substr(0, 31), known + "0", "G" + known.substr(1),
                                          known.substr(0, 16) + " " + known.substr(17), unknown};
  for (const std::string& t : texts) {
    SCOPED_TRACE(t);
    EXPECT_EQ(c->GetNextDoc(t.c_str(), kList, nullptr, 0), nullptr);
    EXPECT_EQ(c->GetDocByUNID(t.c_str(), kList, nullptr, 0), nullptr);
  }
  EXPECT_EQ(c->GetNextDoc(nullptr, kList, nullptr, 0), nullptr);
  EXPECT_EQ(c->GetDocByUNID(nullptr, kList, nullptr, 0), nullptr);
  VexilCollection* empty = NewCollection();
  EXPECT_EQ(empty->GetFirstDoc(kList, nullptr, 0), nullptr);
  EXPECT_EQ(empty->GetDocByUNID(known.c_str(), kList, nullptr, 0), nullptr);
  DWORD counters[kElementKindCount] = {};
  DWORD improved = 0;
  EXPECT_EQ(empty->RenderingImproved("", counters, 1, &improved, nullptr), 0);
  EXPECT_EQ(empty->RenderingImproved("", nullptr), 0u);
  delete empty;
  delete c;
}

TEST_F(CollectionDocAccessTest, RenderingSurveyEqualsPerNoteSums) {
  DBHANDLE db = 0;
  ASSERT_EQ(DbOpen(Db().c_str(), &db), NOERROR);
  // The session's count of each document, added up.
  auto sums = [&](const char* mask, int per_document, DWORD* improved) {
    std::vector<DWORD> total(kElementKindCount, 0);
    *improved = 0;
    for (const std::string& text : unids_) {
      const UNID u = testing::UnidFromText(text);
      NOTEHANDLE note = 0;
      // EXPECT is needed here: ASSERT returns without a value, which does not compile in a lambda
      // that returns a vector.
      EXPECT_EQ(NoteOpenByUnid(db, &u, 0, &note), NOERROR);
      *improved += static_cast<DWORD>(session_->RenderingImproved(note, mask, total.data(), per_document));
      NoteClose(note);
    }
    return total;
  };
  const char* const masks[] = {"", "NNNNN", "YNYNYNYNYNYNYNYNYNYNYNYNY", "NNNNNNNNNNNNNNNNNNNNNNNNN"};
  for (const bool late : {false, true}) {
    VexilCollection* c = NewCollection();
    ASSERT_EQ(c->AddByView(nullptr, Db().c_str(), "By Subject", nullptr, late ? "LateBinding=Yes" : ""),
              unids_.size());
    for (const char* mask : masks) {
      SCOPED_TRACE(std::string(late ? "late " : "") + mask);
      for (const int per_document : {0, 1}) {
        DWORD want_improved = 0;
        const std::vector<DWORD> want = sums(mask, per_document, &want_improved);
        // Counters are added to: they start at 7.
        std::vector<DWORD> got(kElementKindCount, 7);
        // Starts at 3 to show that the count is added to: two improved notes must give 5.
        DWORD improved = 3;
        DWORD examined = 0;
        EXPECT_EQ(c->RenderingImproved(mask, got.data(), per_document, &improved, &examined), 1);
        EXPECT_EQ(examined, unids_.size());
        EXPECT_EQ(improved, 3 + want_improved);
        for (int k = 0; k < kElementKindCount; ++k) EXPECT_EQ(got[k], 7 + want[k]) << k;
      }
      // The form with Filter= and one pointer per kind (some null).
      DWORD want_improved = 0;
      const std::vector<DWORD> want = sums(mask, 1, &want_improved);
      std::vector<DWORD> values(kElementKindCount, 5);
      DWORD* pointers[kElementKindCount];
      // Kinds 3, 7, 11 and so on get a null pointer, which the survey has to pass over.
      for (int k = 0; k < kElementKindCount; ++k) pointers[k] = k % 4 == 3 ? nullptr : &values[k];
      // The empty mask is sent as YYY but compared with the sums for the empty mask, so kinds
      // beyond the end of a short filter must count as wanted.
      const std::string options = std::string("Filter=") + (mask[0] != '\0' ? mask : "YYY");
      const DWORD result = c->RenderingImproved(options.c_str(), pointers);
      EXPECT_EQ(result, want_improved);
      // When no note was improved, the values must still be the 5 they started with.
      for (int k = 0; k < kElementKindCount; ++k)
        if (pointers[k] != nullptr) EXPECT_EQ(values[k], want_improved == 0 ? 5 : 5 + want[k]) << k;
      // Checks the reference sums themselves. If the session and the collection both ignored the
      // mask, the comparisons above would still agree.
      if (std::string(mask) == "NNNNN")
        for (int k = 0; k < 5; ++k) EXPECT_EQ(want[k], 0u);
    }
    delete c;
  }
  DbClose(db);
}

}  // namespace
}  // namespace qv::collection_test
