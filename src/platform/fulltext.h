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
// Runs query over db as FullTextQuery does and hands each match, in note-id
// order, to the callback with its note id and universal id; the universal
// ids of all matches are read in one statement. A non-zero status from the
// callback ends the walk and is returned. *count (may be null) receives the
// number of matches.
using FullTextHitCallback = STATUS (*)(void* context, NOTEID id, const UNID* unid);
STATUS FullTextQueryEach(DHANDLE search, DBHANDLE db, const char* query, WORD limit,
                         FullTextHitCallback callback, void* context, DWORD* count);

}  // namespace qv
