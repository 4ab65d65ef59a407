// Id tables: sets of note ids behind a handle, walked in ascending order.
// MemFree releases an id table like IdTableFree.
#pragma once
#include "platform/types.h"

namespace qv {

// id_size is the width of an id in bytes; only 4 (note ids) exists.
STATUS IdTableCreate(DWORD id_size, DHANDLE* table);
// Adds id; *inserted (may be null) tells whether it was new.
STATUS IdTableInsert(DHANDLE table, NOTEID id, BOOL* inserted);
// Removes id; *deleted (may be null) tells whether it was there.
STATUS IdTableDelete(DHANDLE table, NOTEID id, BOOL* deleted);
// Ascending walk: first = true gives the smallest id, false the next one
// after the id returned last. Returns false (and leaves *id) at the end or
// for an invalid handle. Insertions and deletions during a walk are allowed.
bool IdTableScan(DHANDLE table, bool first, NOTEID* id);
// Number of ids (0 for an invalid handle).
DWORD IdTableCount(DHANDLE table);
STATUS IdTableFree(DHANDLE table);

}  // namespace qv
