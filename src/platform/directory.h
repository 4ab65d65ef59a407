// Directory lookups: names looked up in the name spaces (views) of the
// directory, with chosen items of each match.
#pragma once
#include "platform/types.h"

namespace qv {

// Looks up each of names in each of namespaces (e.g. "$Users") of the
// directory of server (null or "": the local directory) and keeps the items
// named by items for every match. *result receives a memory handle; MemLock
// it for DirNextName / DirNextMatch / DirGetItemText, then MemUnlock and
// MemFree it.
STATUS DirLookup(const char* server, WORD flags, WORD namespace_count,
                 const char* const* namespaces, WORD name_count,
                 const char* const* names, WORD item_count,
                 const char* const* items, DHANDLE* result);
// The entry of the next name of a locked result (previous null: the first)
// and its number of matches; null when there is none.
const void* DirNextName(const void* result, const void* previous, WORD* matches);
// The next match of a name entry (previous null: the first); null at the end.
const void* DirNextMatch(const void* result, const void* name, const void* previous);
// The item number item (in the order asked) of a match as text: at most
// size-1 bytes and a NUL; *length (may be null) receives the length.
STATUS DirGetItemText(const void* result, const void* match, WORD item,
                      char* buffer, WORD size, WORD* length);

}  // namespace qv
