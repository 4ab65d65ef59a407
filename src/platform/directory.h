// Directory lookups: names looked up in the name spaces (views) of the
// directory, with chosen items of each match.
//
// The directory is names.nsf in the data directory. Its documents are found
// by their "Form" (else "Type"): Person documents (names in FullName, a
// text list whose first entry is the canonical name, and ShortName), Group
// documents (ListName) and Server documents (ServerName); each may carry an
// InternetAddress. Name spaces:
//   "$Users"                      Person, Group and Server documents
//   "$Servers", "($ServersLookup)" Server documents
// A looked-up name matches a document when it equals, without regard to
// case, one of the document's names in canonical, abbreviated or
// common-name form (NameCanonicalize, NameAbbreviate, NameParse), or its
// InternetAddress.
#pragma once
#include "platform/types.h"

namespace qv {

// Looks up each of names in each of namespaces of the directory of server
// (null or "": the local directory) and keeps the items named by items for
// every match. *result receives a memory handle; MemLock it for DirNextName,
// DirNextMatch and the DirGetItem calls, then MemUnlock and MemFree it. The
// result holds one name entry per name space and name, the names of the
// first name space first; the matches of a name in note-id order.
// A name that matches nothing is an entry with no match (status NOERROR).
// ERR_NOEXIST when the data directory has no names.nsf,
// ERR_QV_SERVER_NOT_REACHABLE for another server, ERR_QV_BAD_ARGUMENT for
// an unknown name space or a missing array.
STATUS DirLookup(const char* server, WORD flags, WORD namespace_count,
                 const char* const* namespaces, WORD name_count,
                 const char* const* names, WORD item_count,
                 const char* const* items, DHANDLE* result);
// The entry of the next name of a locked result (previous null: the first)
// and its number of matches; null when there is none.
const void* DirNextName(const void* result, const void* previous, WORD* matches);
// The next match of a name entry (previous null: the first); null at the end.
const void* DirNextMatch(const void* result, const void* name, const void* previous);
// The item number item (in the order asked) of a match as text: a text
// list gives its first entry, other types their text (as ItemValueToText).
// At most size-1 bytes and a NUL; *length (may be null) receives the length.
// ERR_ITEM_NOT_FOUND when the document has no such item, ERR_QV_BAD_ARGUMENT
// for a null match or an item number past the items asked.
STATUS DirGetItemText(const void* result, const void* match, WORD item,
                      char* buffer, WORD size, WORD* length);
// Entry number entry (from 0) of the item as text: a text item has one
// entry, a text list one per element. ERR_ITEM_NOT_FOUND past the last
// entry, for another type or when the document has no such item; otherwise
// as DirGetItemText.
STATUS DirGetItemTextEntry(const void* result, const void* match, WORD item, WORD entry,
                           char* buffer, WORD size, WORD* length);
// The item's type word and stored value (without the type word, in the
// stored layout of its type): *value points into the locked result and stays
// valid while it is locked. ERR_ITEM_NOT_FOUND when the document has no such
// item.
STATUS DirGetItemValue(const void* result, const void* match, WORD item, WORD* type,
                       const void** value, DWORD* length);

}  // namespace qv
