// Views and their collections: the sorted, categorised index of a view note,
// read in buffers of entries.
#pragma once
#include "platform/types.h"

namespace qv {

// A position in a collection: the level of the entry (0 = top), the level
// bounds of a navigation, and one ordinal per level ("tumbler"), 1-based:
// the first entry of a view is level 0, Tumbler[0] = 1.
struct COLLECTIONPOSITION {
  WORD Level = 0;
  BYTE MinLevel = 0;
  BYTE MaxLevel = 0;
  DWORD Tumbler[32] = {};
};
static_assert(sizeof(COLLECTIONPOSITION) == 132, "collection position is 132 bytes");

// The view note id of a database's design collection.
constexpr NOTEID VIEW_DESIGN_COLLECTION = 0xFFFF0020;
// Note ids of category entries have this bit set.
constexpr NOTEID VIEW_CATEGORY_ID = 0x80000000;

// Navigations (skip and return).
constexpr WORD VIEW_NAV_CURRENT = 0x00;       // the entry at the position
constexpr WORD VIEW_NAV_NEXT = 0x01;          // the next entry in view order
constexpr WORD VIEW_NAV_NEXT_IN_THREAD = 0x11;  // the next descendant of the
                                                // entry the read started from
// Read masks: what each entry returns, in this order when several are asked.
constexpr DWORD VIEW_READ_NOTEID = 0x01;      // note id, 4 bytes
constexpr DWORD VIEW_READ_UNID = 0x02;        // universal id, 16 bytes
constexpr DWORD VIEW_READ_NOTECLASS = 0x04;   // note class word, 2 bytes
constexpr DWORD VIEW_READ_INDENTLEVEL = 0x80; // indent level word, 2 bytes
// Signal flags of a read.
constexpr WORD VIEW_SIGNAL_MORE = 0x20;  // further entries follow
// Match flags of ViewFindByName.
constexpr WORD VIEW_FIND_FIRST_EQUAL = 0x02;  // first entry whose key equals

// Opens the collection of the view note view_id of view_db over the notes of
// data_db (usually the same database). flags are the caller's open flags.
STATUS ViewOpenCollection(DBHANDLE view_db, DBHANDLE data_db, NOTEID view_id,
                          WORD flags, HCOLLECTION* collection);
STATUS ViewCloseCollection(HCOLLECTION collection);
// Brings the collection's index up to date with its database.
STATUS ViewUpdateCollection(HCOLLECTION collection);
// Finds the first entry whose first sorted column matches key; *position
// receives it and *matches (may be null) the number of matching entries.
STATUS ViewFindByName(HCOLLECTION collection, const char* key, WORD match_flags,
                      COLLECTIONPOSITION* position, DWORD* matches);
// From *position: skips skip_count entries by skip_nav, then returns up to
// return_count entries (0xFFFFFFFF: all) by return_nav, each with the fields
// of return_mask, packed one after another in a memory handle *buffer (the
// caller frees it; NULLHANDLE when nothing was returned). *position moves to
// the last entry read. Every output pointer may be null.
STATUS ViewReadEntries(HCOLLECTION collection, COLLECTIONPOSITION* position,
                       WORD skip_nav, DWORD skip_count, WORD return_nav,
                       DWORD return_count, DWORD return_mask, DHANDLE* buffer,
                       WORD* buffer_length, DWORD* skipped, DWORD* returned,
                       WORD* signal_flags);

}  // namespace qv
