// libFuzzer: full-text queries (words, phrases, AND/OR/NOT, parentheses,
// wildcards) run against a small database made once.
#include "fuzz_support.h"
#include "platform/fulltext.h"
#include "platform/idtable.h"
#include "platform/memory.h"
#include "platform/nsf.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace {

qv::DBHANDLE Database() {
  // The initialiser runs on the first call only, so the four notes are added once and later inputs
  // search through the same open handle.
  static qv::DBHANDLE db = [] {
    using namespace qv;
    DBHANDLE h = fuzz::Database("ft.nsf");
    const char* const subjects[] = {"Quarterly figures for the north", "Lunch at noon on Friday",
                                    "Zanzibar itinerary and tickets", "re: figures (draft) 2024"};
    for (const char* s : subjects) {
      NOTEHANDLE n = NULLHANDLE;
      NoteCreate(h, &n);
      ItemSetText(n, "Subject", s, MAXWORD_LEN);
      ItemSetText(n, "Body", "The full report is attached; see the figures.", MAXWORD_LEN);
      NSFNoteUpdate(n, 0);
      NoteClose(n);
    }
    return h;
  }();
  return db;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace qv;
  if (size > 4096) return 0;
  DBHANDLE db = Database();
  // The copy adds the terminating zero that the input bytes lack. The query is passed on without a
  // length, so the bytes a, NUL, b search for just a.
  const std::string query(reinterpret_cast<const char*>(data), size);
  DHANDLE search = NULLHANDLE;
  // Opening the search takes nothing from the input, so a failure here stops the run, while a
  // refused query below is an ordinary outcome.
  if (FullTextBegin(db, &search) != NOERROR) std::abort();
  DHANDLE table = NULLHANDLE;
  DWORD count = 0;
  if (FullTextQuery(search, db, query.c_str(), FULLTEXT_RESULT_IDTABLE, 0, &count, &table) == NOERROR)
    IdTableFree(table);
  MemFree(search);
  return 0;
}
