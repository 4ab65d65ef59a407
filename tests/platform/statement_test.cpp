// Statements kept per connection: a statement is prepared once and handed
// out again, a nested use of the same text gets one of its own, and closing
// the database finalizes what it kept.
#include <sqlite3.h>

#include "platform/nnotes.h"
#include "platform/nsf_internal.h"
#include "support/testing.h"

namespace qv {
namespace {

class StatementTest : public testing::PlatformTest {};

TEST_F(StatementTest, KeptPerConnectionAndNestedUseGetsItsOwn) {
  ASSERT_EQ(DbCreate("s.nsf", "Statements", nullptr), NOERROR);
  DBHANDLE db = NULLHANDLE;
  ASSERT_EQ(DbOpen("s.nsf", &db), NOERROR);
  nsf::Db* d = nullptr;
  ASSERT_EQ(nsf::GetOpenDb(db, &d), NOERROR);
  const char* text = "SELECT title FROM dbinfo WHERE id = ?1";

  sqlite3_stmt* first = nullptr;
  {
    nsf::Stmt outer(d->sql, text);
    ASSERT_TRUE(outer.ok());
    first = outer.s;
    sqlite3_bind_int(outer.s, 1, 1);
    ASSERT_EQ(outer.step(), SQLITE_ROW);
    {
      // The same text while the first is in use: a statement of its own.
      nsf::Stmt inner(d->sql, text);
      ASSERT_TRUE(inner.ok());
      EXPECT_NE(inner.s, first);
      sqlite3_bind_int(inner.s, 1, 1);
      ASSERT_EQ(inner.step(), SQLITE_ROW);
      EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(inner.s, 0)), "Statements");
    }
    EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(outer.s, 0)), "Statements");
  }
  {
    // Handed out again, reset and without the old binding.
    nsf::Stmt again(d->sql, text);
    EXPECT_EQ(again.s, first);
    EXPECT_EQ(again.step(), SQLITE_DONE);  // ?1 unbound is NULL: no row
  }
  // Another text at the same address is not taken for the kept one.
  char built[64];
  std::snprintf(built, sizeof built, "SELECT %d", 7);
  {
    nsf::Stmt a(d->sql, built);
    ASSERT_EQ(a.step(), SQLITE_ROW);
    EXPECT_EQ(sqlite3_column_int(a.s, 0), 7);
  }
  std::snprintf(built, sizeof built, "SELECT %d", 8);
  {
    nsf::Stmt b(d->sql, built);
    ASSERT_EQ(b.step(), SQLITE_ROW);
    EXPECT_EQ(sqlite3_column_int(b.s, 0), 8);
  }
  // Closing finalizes the kept statements (the sanitized build sees no leak)
  // and the database opens again.
  EXPECT_EQ(DbClose(db), NOERROR);
  ASSERT_EQ(DbOpen("s.nsf", &db), NOERROR);
  EXPECT_EQ(DbClose(db), NOERROR);
}

// An opened database keeps SQLite's temporary store (a save's statement
// journal) in memory rather than in temporary files.
TEST_F(StatementTest, OpenedDatabaseKeepsTemporaryStoreInMemory) {
  ASSERT_EQ(DbCreate("t.nsf", "Temporary", nullptr), NOERROR);
  DBHANDLE db = NULLHANDLE;
  ASSERT_EQ(DbOpen("t.nsf", &db), NOERROR);
  nsf::Db* d = nullptr;
  ASSERT_EQ(nsf::GetOpenDb(db, &d), NOERROR);
  {
    nsf::Stmt q(d->sql, "PRAGMA temp_store");
    ASSERT_TRUE(q.ok());
    ASSERT_EQ(q.step(), SQLITE_ROW);
    EXPECT_EQ(sqlite3_column_int(q.s, 0), 2);  // MEMORY
  }
  EXPECT_EQ(DbClose(db), NOERROR);
}

}  // namespace
}  // namespace qv
