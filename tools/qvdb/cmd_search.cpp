// qvdb search DB FORMULA [--class MASK] [--flags FLAGS] [--since TIME]:
// runs a database search with a selection formula (as the server task does
// with a NOTES.INI rule) and prints one line per note reported:
//   0x10A      0000000000000001000000000000000A class=0x0001 flags=0x01
// Deletion stubs come with --class 0x8001 --flags 0x11 (flags 0x10).
#include "command.h"
#include "dbtool.h"
#include "platform/nnotes.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace qvdb {
namespace {

using namespace qv;

// Takes the whole text as a number up to 0xFFFF. Base 0 lets the prefix choose: 0x11 is 17, 011 is
// 9 and 11 is 11. Empty text, trailing characters and larger values fail and leave *out alone.
bool ParseWord(const char* text, WORD* out) {
  char* end = nullptr;
  unsigned long v = std::strtoul(text, &end, 0);
  if (end == text || *end != '\0' || v > 0xFFFF) return false;
  *out = static_cast<WORD>(v);
  return true;
}

// Callback of DbSearch, run for each note reported. context is the address of the size_t counter
// in Search, and the two types must stay the same.
STATUS Print(void* context, const SEARCH_MATCH* m, const void*) {
  UNID unid{m->OriginatorID.File, m->OriginatorID.Note};
  std::printf("0x%-8X %s class=0x%04X flags=0x%02X\n", m->NoteID, UnidText(unid).c_str(), m->NoteClass,
              m->MatchFlags);
  ++*static_cast<size_t*>(context);
  return NOERROR;
}

int Search(int argc, char** argv) {
  const char* usage = "usage: qvdb search DB FORMULA [--class MASK] [--flags FLAGS] [--since TIME]";
  if (argc < 3) return Fail("search", usage);
  WORD class_mask = NOTE_CLASS_DOCUMENT;
  WORD flags = 0;
  bool has_since = false;
  TIMEDATE since;
  for (int i = 3; i < argc; ++i) {
    const std::string opt = argv[i];
    // Each option takes a value, so an option standing last is a usage error. The ++i below steps
    // over the value; a repeated option overrides its earlier one.
    if (i + 1 >= argc) return Fail("search", usage);
    const char* value = argv[++i];
    if (opt == "--class") {
      if (!ParseWord(value, &class_mask)) return Fail("search", "--class: a number such as 0x8001");
    } else if (opt == "--flags") {
      if (!ParseWord(value, &flags)) return Fail("search", "--flags: a number such as 0x11");
    } else if (opt == "--since") {
      if (!ParseTime(value, &since)) return Fail("search", "--since: a date-time like 2024-03-01T10:14:58Z");
      has_since = true;
    } else {
      return Fail("search", usage);
    }
  }
  const std::string formula = ToLmbcs(argv[2]);
  // FormulaCompile takes the length as a WORD, and the cast below would cut a longer one. The
  // limit applies to the LMBCS bytes, not to the characters typed.
  if (formula.size() > 0xFFFE) return Fail("search", "the formula is too long");

  DHANDLE compiled = NULLHANDLE;
  STATUS error = NOERROR;
  WORD offset = 0;
  STATUS s = FormulaCompile(nullptr, 0, formula.c_str(), static_cast<WORD>(formula.size()), &compiled,
                            nullptr, &error, nullptr, nullptr, &offset, nullptr);
  // Compiling before the database is opened reports a bad formula without touching the database.
  // The offset counts bytes of the LMBCS text, which may differ from the position typed.
  if (s != NOERROR)
    return Fail("search", "the formula does not compile (at byte " + std::to_string(offset) + ")", s);

  DBHANDLE db = NULLHANDLE;
  // From here on compiled belongs to this function and has to be freed on each way out.
  if (!OpenDatabase("search", argv[1], &db)) {
    MemFree(compiled);
    return 1;
  }
  size_t reported = 0;
  // since holds a parsed time only when --since was given; otherwise a null pointer is passed in
  // its place. Both handles are released before s is tested, so a failed search gives them up too.
  s = DbSearch(db, compiled, flags, class_mask, has_since ? &since : nullptr, Print, &reported, nullptr);
  MemFree(compiled);
  DbClose(db);
  if (s != NOERROR) return DbFail("search", argv[1], "the search failed", s);
  std::fprintf(stderr, "%s\n", Counted(reported, "note", "notes").c_str());
  return 0;
}

}  // namespace
QVDB_COMMAND("search", "DB FORMULA [--class MASK] [--flags FLAGS] [--since TIME]",
             "search a database with a selection formula",
             "  DB              the database\n"
             "  FORMULA         a selection formula (SELECT ...), as the NOTES.INI rules\n"
             "                  of nQVDelvane64 -scope:rule take it; a function that is\n"
             "                  not evaluated here is refused with its name\n"
             "  --class MASK    the note classes searched, a number (0x0001 documents,\n"
             "                  the default; 0x8001 with deletion stubs)\n"
             "  --flags FLAGS   search flags, a number (0x01 every version, 0x10 the\n"
             "                  deletion notices)\n"
             "  --since TIME    only notes changed since TIME (2024-03-01T10:14:58Z)\n"
             "\n"
             "Prints one line per note reported (note id, universal id, class, match\n"
             "flags) and the count on standard error.\n"
             "\n"
             "Example:\n"
             "  qvdb search mail.box 'SELECT Form = \"Memo\" & @Contains(Subject; \"fig\")'\n",
             Search, true);
}  // namespace qvdb
