// qvdb ft DB QUERY [--limit N]: full-text search (the index is created on
// first use and then kept current by every note update). Prints one line per
// document found, in note-id order:
//   0x10A      0000000000000001000000000000000A
#include "command.h"
#include "dbtool.h"
#include "platform/nnotes.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace qvdb {
namespace {

using namespace qv;

int FullText(int argc, char** argv) {
  const char* usage = "usage: qvdb ft DB QUERY [--limit N]";
  // The option's place is fixed: "ft DB QUERY" gives argc 3 and "ft DB QUERY --limit N" gives 5,
  // so --limit cannot come before the query.
  if (argc != 3 && argc != 5) return Fail("ft", usage);
  WORD limit = 0;
  if (argc == 5) {
    char* end = nullptr;
    unsigned long v = std::strtoul(argv[4], &end, 10);
    // The whole argument must be a number that fits a WORD: "20x" stops at the x, and 65536 is
    // refused here because the cast below would turn it into 0. Zero passes, and is the same value
    // the query gets when no limit is given.
    if (std::string(argv[3]) != "--limit" || end == argv[4] || *end != '\0' || v > 0xFFFF)
      return Fail("ft", usage);
    limit = static_cast<WORD>(v);
  }
  const std::string query = ToLmbcs(argv[2]);
  DBHANDLE db = NULLHANDLE;
  if (!OpenDatabase("ft", argv[1], &db)) return 1;
  DHANDLE search = NULLHANDLE;
  DWORD count = 0;
  STATUS s = FullTextBegin(db, &search);
  if (s == NOERROR) {
    // Captures nothing, so it can serve as a plain callback. Each line goes out as its document is
    // reported, so a query that fails midway may already have printed some.
    auto print = [](void*, NOTEID id, const UNID* unid) -> STATUS {
      std::printf("0x%-8X %s\n", id, UnidText(*unid).c_str());
      return NOERROR;
    };
    s = FullTextQueryEach(search, db, query.c_str(), limit, print, nullptr, &count);
  }
  // Runs after success and failure alike, since a failed query can still leave the search handle
  // allocated.
  if (search != NULLHANDLE) MemFree(search);
  DbClose(db);
  if (s != NOERROR) return DbFail("ft", argv[1], "the query failed", s);
  // Kept off standard output so that a pipe receives result lines only.
  std::fprintf(stderr, "%s\n", Counted(count, "document", "documents").c_str());
  return 0;
}

}  // namespace
QVDB_COMMAND("ft", "DB QUERY [--limit N]", "full-text search of a database's documents",
             "  DB          the database (its index is made at the first search)\n"
             "  QUERY       words, \"phrases\", AND, OR, NOT (and & | ! ACCRUE),\n"
             "              parentheses and trailing wildcards (repor*); other forms\n"
             "              (FIELD, CONTAINS, NEAR, ...) are refused with their name\n"
             "  --limit N   at most N documents\n"
             "\n"
             "Prints one line per document found (note id and universal id), and the\n"
             "count on standard error.\n"
             "\n"
             "Example:\n"
             "  qvdb ft mail.box 'noon OR figures'\n",
             FullText, true);
}  // namespace qvdb
