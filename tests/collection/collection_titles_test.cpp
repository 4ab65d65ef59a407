// Titles, categories and the sort of a collection.
#include "collection_support.h"
#include "core/status_codes.h"

namespace qv::collection_test {
namespace {

// Checks how a collection gets its titles and categories and how it sorts by them. Each test
// imports notes into db1, adds them to a collection by universal id, calls SetTitleAndCats or
// SortCollection and compares the linked lists that result. Titles are read along the main
// document chain; categories are read from a second list whose members are chained through their
// title data. The database must exist before a collection is filled, which the sort fixture sees
// to in its set-up while the other tests do it themselves.
class CollectionTitles : public CollectionTest {
 protected:
  // Adds every document of db1 (numbered 1..n) in that order.
  VexilCollection* AllOf(int n) {
    VexilCollection* c = NewCollection();
    // A return of 1 does not prove that the document exists: AddDoc gives 1 for an unknown
    // universal id too. So n must match the number of notes imported into db1.
    for (int d = 1; d <= n; ++d) EXPECT_EQ(c->AddDoc("", "db1.nsf", UnidText(1, d).c_str()), 1);
    return c;
  }
  static std::vector<std::string> Titles(const VexilCollection* c) {
    std::vector<std::string> out;
    // A node without title data reads "(none)", which keeps it apart from a node whose title is
    // the empty string.
    for (const vexil_collection* n = c->firstDoc; n != nullptr; n = n->next)
      out.push_back(n->data != nullptr ? static_cast<const CollectionTitle*>(n->data)->text : "(none)");
    return out;
  }
  // "cat1/cat2:title,title" per category, in list order.
  static std::vector<std::string> Categories(const VexilCollection* c) {
    std::vector<std::string> out;
    for (const CollectionCategory* k = c->firstCategory; k != nullptr; k = k->next) {
      std::string line = std::string(k->category1) + "/" + k->category2 + ":";
      // The walk ends at the category's lastDoc, and a comma is written only when another member
      // should follow. A chain that ends before lastDoc leaves a trailing comma, so the comparison
      // fails.
      for (const vexil_collection* n = k->firstDoc; n != nullptr;
           n = static_cast<const CollectionTitle*>(n->data)->nextInCategory) {
        line += static_cast<const CollectionTitle*>(n->data)->text;
        if (n == k->lastDoc) break;
        line += ",";
      }
      out.push_back(line);
    }
    return out;
  }
};

TEST_F(CollectionTitles, TitlesComeFromItemsFormulasAndFallbacks) {
  // The "&" stands right at the length limit. With Charset=UTF-8 the title keeps 62 characters,
  // the 60 x, "&" and one y. In the escaped forms "&amp;" would bring it to 65, so the whole
  // reference is dropped and the 60 x remain.
  const std::string long_title = std::string(60, 'x') + "&yyyyyyyyy";  // 70 characters
  MakeDb(1, json::array({
                Doc(1, 1, {TextItem("Subject", "Quarterly figures for the board"), TextItem("Title", "T1")}),
                Doc(1, 2, {TextItem("Title", "Only a title")}),
                Doc(1, 3, {TextItem("Other", "x")}),
                Doc(1, 4, {TextItem("Subject", long_title)}),
                Doc(1, 5, {TextItem("Subject", "<b> & \"q\"")}),
                Doc(1, 6, {TextItem("Subject", std::string(60, 'a') + "\xE6\x97\xA5")}),
                Doc(1, 7, {TextItem("Subject", std::string(58, 'a') + "\xE6\x97\xA5")}),
                Doc(1, 8, {{{"name", "Subject"}, {"textlist", {"one", "two"}}},
                           {{"name", "When"}, {"time", "2024-03-01T12:00:00Z"}}}),
            }));
  const std::string a58 = std::string(58, 'a');
  // Each row lists the titles of documents 1 to 8 in the order they were added. Document 8 shows
  // where a title came from: the item itself joins its text list with a comma, a formula with a
  // semicolon, and the AllowBlanks=No fallback takes the first entry alone. Document 1 shows that
  // this fallback prefers Title to Subject.
  const struct {
    const char* title;
    const char* options;
    std::vector<std::string> titles;
  } cases[] = {
      {"Subject", "",
       {"Quarterly figures for the board", "", "", std::string(60, 'x'), "&lt;b&gt; &amp; &quot;q&quot;",
        std::string(60, 'a'), a58, "one,two"}},
      {"@Left(Subject;10)", "",
       {"Quarterly ", "", "", "xxxxxxxxxx", "&lt;b&gt; &amp; &quot;q&quot;", "aaaaaaaaaa",
        "aaaaaaaaaa", "one;two"}},
      {nullptr, "Title='@Left(Subject;10)'",
       {"Quarterly ", "", "", "xxxxxxxxxx", "&lt;b&gt; &amp; &quot;q&quot;", "aaaaaaaaaa",
        "aaaaaaaaaa", "one;two"}},
      {"NoSuchItem", "AllowBlanks=No",
       {"T1", "Only a title", "Document 4", long_title.substr(0, 60), "&lt;b&gt; &amp; &quot;q&quot;",
        std::string(60, 'a'), a58, "one"}},
      {"", "AllowBlanks=No",
       {"T1", "Only a title", "Document 4", long_title.substr(0, 60), "&lt;b&gt; &amp; &quot;q&quot;",
        std::string(60, 'a'), a58, "one"}},
      {"NoSuchItem", "", {"", "", "", "", "", "", "", ""}},
      {"Subject", "Charset=UTF-8",
       {"Quarterly figures for the board", "", "", long_title.substr(0, 62), "<b> & \"q\"",
        std::string(60, 'a'), a58 + Lmbcs("\xE6\x97\xA5"), "one,two"}},
      {"Subject", "Charset=XHTML",
       {"Quarterly figures for the board", "", "", std::string(60, 'x'), "&lt;b&gt; &amp; &quot;q&quot;",
        std::string(60, 'a'), a58, "one,two"}},
      // A date-time item as text is the platform's; a formula's date-time
      // result takes the ISODate= shape.
      {"(When)", "ISODate=2", {"", "", "", "", "", "", "", "2024-03-01"}},
      {"@Text(1+1)", "", {"2", "2", "2", "2", "2", "2", "2", "2"}},
      {"@If(Subject=\"\";1.5;7)", "", {"7", "1.5", "1.5", "7", "7", "7", "7", "7"}},
  };
  for (const auto& k : cases) {
    VexilCollection* c = AllOf(8);
    EXPECT_EQ(c->SetTitleAndCats(k.title, nullptr, nullptr, k.options), 0) << k.title << " " << k.options;
    EXPECT_EQ(Titles(c), k.titles) << (k.title ? k.title : "(null)") << " " << k.options;
    // The whole flags value is compared, so a document whose title came out empty must be marked
    // as titled too, and no other flag may be set.
    for (const vexil_collection* n = c->firstDoc; n != nullptr; n = n->next)
      EXPECT_EQ(n->flags, kDocNodePlain | kDocNodeTitled);
    EXPECT_EQ(c->firstCategory, nullptr);
    delete c;
  }
}

// "Document %d" counts the opened documents from 2.
TEST_F(CollectionTitles, TheFirstOpenedDocumentIsDocument2) {
  MakeDb(1, json::array({Doc(1, 1, {TextItem("Other", "x")}), Doc(1, 2, {TextItem("Other", "y")})}));
  VexilCollection* c = NewCollection();
  ASSERT_EQ(c->AddDoc("", "db1.nsf", UnidText(1, 9).c_str()), 1);  // no such document
  ASSERT_EQ(c->AddDoc("", "db1.nsf", UnidText(1, 1).c_str()), 1);
  ASSERT_EQ(c->AddDoc("", "db1.nsf", UnidText(1, 2).c_str()), 1);
  EXPECT_EQ(c->SetTitleAndCats("Subject", nullptr, nullptr, "AllowBlanks=No"), 0);
  // The document that could not be opened keeps its node with an empty title, even with
  // AllowBlanks=No, and does not use up a number.
  EXPECT_EQ(Titles(c), (std::vector<std::string>{"", "Document 2", "Document 3"}));
}

TEST_F(CollectionTitles, RefusalsAndFormulasThatDoNotCompile) {
  testing::HostRoutineCapture host;
  testing::LogCapture log;
  VexilCollection* empty = NewCollection();
  EXPECT_EQ(empty->SetTitleAndCats("Subject", nullptr, nullptr, ""), kStatusBadArgument);
  EXPECT_EQ(empty->SortCollection("Subject", nullptr, nullptr, ""), 0);
  MakeDb(1, json::array({Doc(1, 1, {TextItem("Subject", "s")})}));
  const struct {
    const char* title;
    const char* category1;
    const char* category2;
    const char* message;
  } cases[] = {
      {"@Left(Subject;", nullptr, nullptr, "ORSAN: Title formula '@Left(Subject;' failed to compile."},
      {"Subject", "@NoSuchFunction(1)(", nullptr,
       "ORSAN: Category formula '@NoSuchFunction(1)(' failed to compile."},
      {"Subject", "Subject", "\"unclosed", "ORSAN: Category 2 formula '\"unclosed' failed to compile."},
  };
  for (const auto& k : cases) {
    VexilCollection* c = AllOf(1);
    // The capture keeps the messages of earlier rows, so only a growing count shows that this call
    // reported something.
    const size_t before = host.Messages().size();
    EXPECT_NE(c->SetTitleAndCats(k.title, k.category1, k.category2, ""), 0) << k.message;
    ASSERT_GT(host.Messages().size(), before);
    EXPECT_EQ(host.Messages().back().text, k.message);
    EXPECT_TRUE(log.Contains(k.message));
    // The two calls report in opposite ways: SetTitleAndCats returns 0 for success and a status
    // otherwise, while SortCollection returns 1 for success and 0 for failure.
    EXPECT_EQ(c->SortCollection(k.title, k.category1, k.category2, ""), 0);
    delete c;
  }
  // A lazy view node refuses titles.
  VexilCollection* c = AllOf(1);
  auto* lazy = new vexil_collection;
  lazy->flags = kDocNodeView;
  lazy->owner = c;
  // The old tail must be linked before lastDoc moves; the other way round the new node would point
  // to itself.
  c->lastDoc->next = lazy;
  c->lastDoc = lazy;
  EXPECT_EQ(c->SetTitleAndCats("Subject", nullptr, nullptr, ""), kStatusGenericFailure);
}

// Fills db1 with eight rows chosen for their ties and gaps: "10" occurs twice, "b" and "B" as well
// as "alpha" and "Alpha" differ only in case, and two documents have no category 1.
class CollectionSort : public CollectionTitles {
 protected:
  void SetUp() override {
    CollectionTitles::SetUp();
    // Title, category 1, category 2 per document.
    const char* rows[][3] = {{"9", "Beta", "x"},  {"10", "alpha", "y"}, {"1", "Alpha", "y"},
                             {"b", "", ""},       {"2", "Beta", "a"},   {"a", "", "z"},
                             {"B", "alpha", "y"}, {"10", "Beta", "x"}};
    json docs = json::array();
    for (int i = 0; i < 8; ++i)
      docs.push_back(Doc(1, i + 1, {TextItem("Subject", rows[i][0]), TextItem("C1", rows[i][1]),
                                    TextItem("C2", rows[i][2])}));
    MakeDb(1, docs);
  }
};

TEST_F(CollectionSort, TitlesSortByTheirKeys) {
  // Equal keys stay in the order of adding, in descending sorts too: "b" (document 4) comes before
  // "B" (document 7) both ways. As text "10" sorts before "2"; with num it sorts after "9", and
  // the titles that are not numbers keep their order among themselves, first when ascending and
  // last when descending.
  const struct {
    const char* options;
    std::vector<std::string> titles;
    int result = 1;
  } cases[] = {
      {"", {"1", "10", "10", "2", "9", "a", "b", "B"}},
      {"TitleSort=desc,num", {"10", "10", "9", "2", "1", "b", "a", "B"}},
      {"TitleSort=num", {"b", "a", "B", "1", "2", "9", "10", "10"}},
      {"TitleSort=case", {"1", "10", "10", "2", "9", "B", "a", "b"}},
      {"TitleSort=Sensitive,Desc", {"b", "a", "B", "9", "2", "10", "10", "1"}},
      {"TitleSort=desc", {"b", "B", "a", "9", "2", "10", "10", "1"}},
      {"TitleSort=no", {"9", "10", "1", "b", "2", "a", "B", "10"}},
      {"TitleSort=no,desc", {"9", "10", "1", "b", "2", "a", "B", "10"}},
      {"Sort=No", {"9", "10", "1", "b", "2", "a", "B", "10"}},
      {"Sort=yes", {"1", "10", "10", "2", "9", "a", "b", "B"}},
  };
  for (const auto& k : cases) {
    VexilCollection* c = AllOf(8);
    EXPECT_EQ(c->SortCollection("Subject", nullptr, nullptr, k.options), k.result) << k.options;
    EXPECT_EQ(Titles(c), k.titles) << k.options;
    // Sorting relinks the nodes, so lastDoc must name the node that a walk from firstDoc reaches
    // last.
    EXPECT_EQ(UnidOf(c->lastDoc), Order(c).back());
    EXPECT_EQ(c->Count, 8u);
    delete c;
  }
}

TEST_F(CollectionSort, CategoriesSortAndKeepEveryDocument) {
  // With Cat1Sort=no the categories start in the order their first document was added: Beta/x,
  // alpha/y, Alpha/y, Beta/a. Cat2Sort=desc then orders them by y, x, a, and the two y categories
  // keep their places, which gives alpha/y, Alpha/y, Beta/x, Beta/a.
  const struct {
    const char* options;
    std::vector<std::string> categories;
    std::vector<std::string> titles;  // the whole list
  } cases[] = {
      // Category values differing in case are two categories; documents
      // without category 1 come last, in title order.
      {"",
       {"alpha/y:10,B", "Alpha/y:1", "Beta/a:2", "Beta/x:10,9"},
       {"10", "B", "1", "2", "10", "9", "a", "b"}},
      {"Cat1Sort=desc Cat2Sort=desc",
       {"Beta/x:10,9", "Beta/a:2", "alpha/y:10,B", "Alpha/y:1"},
       {"10", "9", "2", "10", "B", "1", "a", "b"}},
      {"Cat1Sort=case",
       {"Alpha/y:1", "Beta/a:2", "Beta/x:10,9", "alpha/y:10,B"},
       {"1", "2", "10", "9", "10", "B", "a", "b"}},
      {"Cat1Sort=no Cat2Sort=desc",
       {"alpha/y:10,B", "Alpha/y:1", "Beta/x:10,9", "Beta/a:2"},
       {"10", "B", "1", "10", "9", "2", "a", "b"}},
      {"Cat1Sort=no Cat2Sort=no TitleSort=no",
       {"Beta/x:9,10", "alpha/y:10,B", "Alpha/y:1", "Beta/a:2"},
       {"9", "10", "10", "B", "1", "2", "b", "a"}},
      {"TitleSort=desc,num",
       {"alpha/y:10,B", "Alpha/y:1", "Beta/a:2", "Beta/x:10,9"},
       {"10", "B", "1", "2", "10", "9", "b", "a"}},
  };
  for (const auto& k : cases) {
    VexilCollection* c = AllOf(8);
    EXPECT_EQ(c->SortCollection("Subject", "C1", "C2", k.options), 1) << k.options;
    EXPECT_EQ(Categories(c), k.categories) << k.options;
    EXPECT_EQ(Titles(c), k.titles) << k.options;
    EXPECT_EQ(c->Count, 8u);
    // Count is a stored number, so the chain is walked as well to show that no node was lost or
    // linked twice.
    EXPECT_EQ(Order(c).size(), 8u);
    EXPECT_EQ(UnidOf(c->lastDoc), Order(c).back());
    delete c;
  }
}

// A second call starts from an empty category list: every document is in
// one category at most and every walk ends.
TEST_F(CollectionSort, ASecondCallRebuildsTheCategories) {
  VexilCollection* c = AllOf(8);
  ASSERT_EQ(c->SortCollection("Subject", "C1", nullptr, ""), 1);
  EXPECT_EQ(Categories(c), (std::vector<std::string>{"alpha/:10,B", "Alpha/:1", "Beta/:10,2,9"}));
  // The category items change places and the titles shrink to one character, so links kept from
  // the first call would show. Documents 1 and 8, titled "9" and "10", now meet in x/Beta as
  // "1,9".
  ASSERT_EQ(c->SortCollection("@Left(Subject;1)", "C2", "C1", "Cat1Sort=desc"), 1);
  EXPECT_EQ(Categories(c), (std::vector<std::string>{"z/:a", "y/alpha:1,B", "y/Alpha:1", "x/Beta:1,9",
                                                     "a/Beta:2"}));
  // Unlike Categories, this walk ignores lastDoc and follows each chain to its null end, so a
  // stale link behind the last member is noticed. With eight documents a ninth step means a loop
  // or a document in two categories, and the assertion stops the test there instead of letting it
  // run on.
  size_t walked = 0;
  for (const CollectionCategory* k = c->firstCategory; k != nullptr; k = k->next)
    for (const vexil_collection* n = k->firstDoc; n != nullptr;
         n = static_cast<const CollectionTitle*>(n->data)->nextInCategory)
      ASSERT_LT(++walked, 9u);
  EXPECT_EQ(walked, 7u);  // "b" has no category 1 value (C2 empty)
  EXPECT_EQ(Order(c).size(), 8u);
  // A call without category formulas must also clear the categories left by the sort, both ends of
  // the list.
  EXPECT_EQ(c->SetTitleAndCats("Subject", nullptr, nullptr, ""), 0);
  EXPECT_EQ(c->firstCategory, nullptr);
  EXPECT_EQ(c->lastCategory, nullptr);
}

}  // namespace
}  // namespace qv::collection_test
