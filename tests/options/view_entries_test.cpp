// ReadNextViewEntries over a real categorised view: the documents of a view
// node one by one in view order, category entries read past (or kept), the
// entry limit, and the chain going on to the next node.
#include "options/dbhelpers.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "../platform/view_fixture.h"
#include "VexilCollection.h"
#include "platform/nnotes.h"
#include "support/testing.h"

namespace qv {
namespace {

using testing::AddDocument;
using testing::AddView;
using testing::List;
using testing::Txt;

class ViewEntries : public testing::PlatformTest {
 protected:
  void SetUp() override {
    ASSERT_EQ(DbCreate("c.nsf", "categories", nullptr), NOERROR);
    ASSERT_EQ(DbOpen("c.nsf", &db_), NOERROR);
    AddDocument(db_, {Txt("Subject", "Taxes"), List("Cat", {"Finance"})}, nullptr, &taxes_);
    AddDocument(db_, {Txt("Subject", "Trip"), List("Cat", {"Finance", "Travel"})}, nullptr, &trip_);
    AddDocument(db_, {Txt("Subject", "Budget"), List("Cat", {"Finance"})}, nullptr, &budget_);
    const NOTEID view =
        AddView(db_, "By Category", {{"Cat", VIEW_COLUMN_CATEGORY | VIEW_COLUMN_SORT}, {"Subject", VIEW_COLUMN_SORT}});
    ASSERT_EQ(ViewOpenCollection(db_, db_, view, 0, &cursor_.view), NOERROR);
    node_.flags = kDocNodeView;
    node_.data = &cursor_;
  }
  void TearDown() override {
    ViewCloseCollection(cursor_.view);
    DbClose(db_);
  }
  // The universal ids the walk delivers, "-" for an entry without one.
  std::vector<std::string> Walk(int keep_empty, vexil_collection* end = nullptr) {
    std::vector<std::string> seen;
    for (vexil_collection* n = ReadNextViewEntries(&node_, 1, keep_empty); n != nullptr;
         n = ReadNextViewEntries(n, 0, keep_empty)) {
      if (n != &node_) {
        EXPECT_EQ(n, end);
        seen.push_back("next node");
        continue;
      }
      seen.push_back(n->link.noteUnid.File.Innards[0] == 0 ? "-" : Name(n->link.noteUnid));
    }
    return seen;
  }
  std::string Name(const UNID& u) const {
    if (std::memcmp(&u, &taxes_, sizeof u) == 0) return "Taxes";
    if (std::memcmp(&u, &trip_, sizeof u) == 0) return "Trip";
    if (std::memcmp(&u, &budget_, sizeof u) == 0) return "Budget";
    return "?";
  }

  DBHANDLE db_ = NULLHANDLE;
  UNID taxes_, trip_, budget_;
  ViewEntryCursor cursor_;
  vexil_collection node_;
};

TEST_F(ViewEntries, WalksTheDocumentsOfACategorisedView) {
  // Finance: Budget, Taxes, Trip; Travel: Trip. Categories are read past.
  EXPECT_EQ(Walk(0), (std::vector<std::string>{"Budget", "Taxes", "Trip", "Trip"}));
  EXPECT_EQ(cursor_.entriesRead, 6u);  // the two categories were read too
  // Kept, the categories come as entries without a universal id.
  EXPECT_EQ(Walk(1), (std::vector<std::string>{"-", "Budget", "Taxes", "Trip", "-", "Trip"}));
}

TEST_F(ViewEntries, EntryLimitEndsTheNodeAndTheChainGoesOn) {
  vexil_collection plain;
  plain.flags = kDocNodePlain;
  node_.next = &plain;
  cursor_.entryLimit = 3;  // the category and two documents
  EXPECT_EQ(Walk(0, &plain), (std::vector<std::string>{"Budget", "Taxes", "next node"}));
}

}  // namespace
}  // namespace qv
