// Full-text search over the notes of a database.
#pragma once
#include "platform/types.h"

namespace qv {

// Query options.
constexpr DWORD FULLTEXT_RESULT_IDTABLE = 0x10;  // result as an id table

// Makes a search handle (release it with MemFree).
STATUS FullTextBegin(DBHANDLE db, DHANDLE* search);
// Runs query over db. With FULLTEXT_RESULT_IDTABLE, *result receives a new id
// table of the matching note ids (the caller frees it). limit 0 = no limit;
// *count (may be null) receives the number of matches.
STATUS FullTextQuery(DHANDLE search, DBHANDLE db, const char* query,
                     DWORD options, WORD limit, DWORD* count, DHANDLE* result);

}  // namespace qv
