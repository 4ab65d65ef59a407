// Views and folders, and their collections: the sorted, categorised index of
// a view over the documents of a database, read in buffers of entries.
//
// A view or folder is a design note of class NOTE_CLASS_VIEW holding
//   $TITLE       its name and aliases, "|"-separated
//   $Flags       design-flag letters; "F" makes it a folder
//   $FORMULA     a view's selection formula in compiled form (TYPE_FORMULA);
//                without it a view selects every document
//   $ViewFormat  its columns (TYPE_VIEW_FORMAT), laid out as below
// A view holds the documents its selection formula selects; a folder holds
// the documents put into it (FolderDocAdd) and has no selection formula.
//
// The $ViewFormat value (after its type word) is stored in canonical form
// and read with CanonRead:
//   VIEW_TABLE_FORMAT (type CANON_VIEW_TABLE_FORMAT), whose first field is
//     the VIEW_FORMAT_HEADER (type CANON_VIEW_FORMAT_HEADER);
//   Columns times VIEW_COLUMN_FORMAT (type CANON_VIEW_COLUMN_FORMAT);
//   then per column, in column order, its item name (ItemNameSize bytes),
//   title (TitleSize), formula (FormulaSize, compiled form) and constant
//   value (ConstantValueSize), none of them NUL-terminated.
//
// A collection's index is built in memory when it is opened and again by
// ViewUpdateCollection; reading it never touches the database.
#pragma once
#include "platform/types.h"

namespace qv {

// ---------------------------------------------------------------------------
// The stored design of a view ($ViewFormat), host forms.

struct VIEW_FORMAT_HEADER {
  BYTE Version = 0;  // VIEW_FORMAT_VERSION
  BYTE Type = 0;     // VIEW_FORMAT_TYPE_TABLE; the bits 0xF0 are never set
};
struct VIEW_TABLE_FORMAT {
  VIEW_FORMAT_HEADER Header;
  WORD Columns = 0;  // number of VIEW_COLUMN_FORMAT that follow
  WORD Flags = 0;    // VIEW_TABLE_*
};
struct VIEW_COLUMN_FORMAT {
  WORD Flags1 = 0;        // VIEW_COLUMN_*
  WORD Flags2 = 0;        // VIEW_COLUMN2_*
  WORD DisplayWidth = 0;  // the column's width in characters
  DWORD FontID = 0;       // FONTID of the column's values
  WORD ItemNameSize = 0;
  WORD TitleSize = 0;
  WORD FormulaSize = 0;
  WORD ConstantValueSize = 0;
};
static_assert(sizeof(VIEW_FORMAT_HEADER) == 2 && sizeof(VIEW_TABLE_FORMAT) == 6 &&
                  sizeof(VIEW_COLUMN_FORMAT) == 20,
              "host forms of the view format");

constexpr BYTE VIEW_FORMAT_VERSION = 1;
constexpr BYTE VIEW_FORMAT_TYPE_TABLE = 1;  // a table of columns
// VIEW_TABLE_FORMAT.Flags.
constexpr WORD VIEW_TABLE_RESPONSES = 0x0001;  // responses under their parent, one level deeper
// VIEW_COLUMN_FORMAT.Flags1.
constexpr WORD VIEW_COLUMN_SORT = 0x0001;        // the index is sorted by this column
constexpr WORD VIEW_COLUMN_CATEGORY = 0x0002;    // categorised (first column only; implies sorted)
constexpr WORD VIEW_COLUMN_DESCENDING = 0x0004;  // sorted in descending order
constexpr WORD VIEW_COLUMN_HIDDEN = 0x0010;      // not shown (it still sorts)
constexpr WORD VIEW_COLUMN_RESPONSE_ONLY = 0x0040;  // values of responses only; never sorts
// VIEW_COLUMN_FORMAT.Flags2: any bit of VIEW_COLUMN2_NOT_TEXT marks a column
// that shows no text of its own (an icon or another graphic form).
constexpr WORD VIEW_COLUMN2_ICON = 0x0004;
constexpr WORD VIEW_COLUMN2_NOT_TEXT = 0x003C;

// The value of a column: its formula when it has one, else the item of its
// name, else its constant value (as text).
struct ViewColumnSpec {
  WORD Flags1 = 0;
  WORD Flags2 = 0;
  WORD DisplayWidth = 0;
  DWORD FontID = 0;
  const char* ItemName = nullptr;  // LMBCS, NUL-terminated; null: none
  const char* Title = nullptr;     // LMBCS, NUL-terminated; null: none
  const void* Formula = nullptr;   // compiled form (FormulaCompile); null: none
  WORD FormulaSize = 0;
  const void* Constant = nullptr;  // LMBCS text; null: none
  WORD ConstantSize = 0;
};

// Builds a $ViewFormat value (without its type word) from count columns and
// the VIEW_TABLE_* flags: *value is a memory handle (MemLock it, append it
// with ItemAppend as TYPE_VIEW_FORMAT, MemFree it), *length its length.
// ERR_QV_TOO_LARGE when it would not fit one memory block (kMaxMemSize);
// ERR_QV_BAD_ARGUMENT for a null column array with count above 0.
STATUS ViewFormatBuild(WORD table_flags, const ViewColumnSpec* columns, WORD count,
                       DHANDLE* value, DWORD* length);

// Puts the documents of the id table into the folder folder_id of
// folder_db. data_db holds the documents and must be the same database;
// documents already in the folder stay once. ERR_QV_BAD_ARGUMENT when the
// note is not a folder or the databases differ, ERR_QV_NOT_FOUND when an id
// is not a document of the database (nothing is added then).
STATUS FolderDocAdd(DBHANDLE data_db, DBHANDLE folder_db, NOTEID folder_id, DHANDLE id_table,
                    DWORD flags);

// ---------------------------------------------------------------------------
// Collections.

// A position in a collection: the level of the entry (0 = top), the level
// bounds of a navigation, and one ordinal per level ("tumbler"), 1-based:
// the first entry of a view is level 0, Tumbler[0] = 1. Level 0 with
// Tumbler[0] = 0 stands before the first entry.
struct COLLECTIONPOSITION {
  WORD Level = 0;
  BYTE MinLevel = 0;
  BYTE MaxLevel = 0;
  DWORD Tumbler[32] = {};
};
static_assert(sizeof(COLLECTIONPOSITION) == 132, "collection position is 132 bytes");

// The view note id of a database's design collection: every note of the
// database that is not a document, in note-id order, at level 0.
constexpr NOTEID VIEW_DESIGN_COLLECTION = 0xFFFF0020;
// Note ids of category entries have this bit set; their universal id is all
// zero and their class word 0.
constexpr NOTEID VIEW_CATEGORY_ID = 0x80000000;

// Navigations (skip and return).
constexpr WORD VIEW_NAV_CURRENT = 0x00;       // the entry at the position
constexpr WORD VIEW_NAV_NEXT = 0x01;          // the next entry in view order
constexpr WORD VIEW_NAV_NEXT_IN_THREAD = 0x11;  // the next entry of the thread
// The thread of an entry is the subtree of its topmost ancestor that is a
// document (the entry itself when it is a top document or a category): a
// main document and every response below it. Navigating with
// VIEW_NAV_NEXT_IN_THREAD keeps to the thread of the entry at the position
// where the read begins.

// Read masks: what each entry returns, in this order when several are asked.
constexpr DWORD VIEW_READ_NOTEID = 0x01;      // note id, 4 bytes
constexpr DWORD VIEW_READ_UNID = 0x02;        // universal id, 16 bytes (host UNID)
constexpr DWORD VIEW_READ_NOTECLASS = 0x04;   // note class word, 2 bytes
constexpr DWORD VIEW_READ_INDENTLEVEL = 0x80; // indent level word (the entry's level), 2 bytes
// The entry's column values as text: a length word, then that many bytes of
// LMBCS: the columns' texts separated by a tab (list entries joined by
// ", "); a category entry gives its category text.
constexpr DWORD VIEW_READ_COLUMN_TEXT = 0x2000;
// Signal flags of a read.
constexpr WORD VIEW_SIGNAL_MORE = 0x20;  // further entries follow
// Match flags of ViewFindByName.
constexpr WORD VIEW_FIND_FIRST_EQUAL = 0x02;  // first entry whose key equals

// Opens the collection of the view note view_id of view_db (or
// VIEW_DESIGN_COLLECTION) over the documents of data_db (usually the same
// database) and builds its index:
// - documents: those the selection formula selects (a view) or those put
//   into the folder (a folder); only summary items are seen;
// - order: by the sorted columns in column order, texts by CsetCompareText
//   collation without regard to case or accents, descending where flagged,
//   then by note id; empty values first, then numbers, times and texts;
// - with VIEW_TABLE_RESPONSES, each response under its parent one level
//   deeper (responses whose parent is not in the view are left out);
// - a categorised first column gives a category entry at level 0 per
//   distinct value, the documents under it at level 1 (a document with a
//   list of values under each of them).
// flags are the caller's open flags; the index is always built at open, so
// none changes the result. ERR_QV_BAD_ARGUMENT when the note is not a view;
// ERR_QV_CORRUPT for a $ViewFormat or $FORMULA that cannot be read; the
// status of a selection formula that fails on a document (one that only
// reaches an evaluation limit does not select it).
STATUS ViewOpenCollection(DBHANDLE view_db, DBHANDLE data_db, NOTEID view_id,
                          WORD flags, HCOLLECTION* collection);
STATUS ViewCloseCollection(HCOLLECTION collection);
// Brings the collection's index up to date with its databases (builds it
// again); positions keep their tumblers.
STATUS ViewUpdateCollection(HCOLLECTION collection);
// Finds the first main document (not a category, not a response) whose
// first sorted column is a text equal to key (LMBCS, NUL-terminated) under
// the collation of the index; match_flags must be VIEW_FIND_FIRST_EQUAL.
// *position receives it and *matches (may be null) the number of main
// documents that match. ERR_NOT_FOUND_IN_VIEW when none matches or the view
// has no sorted column.
STATUS ViewFindByName(HCOLLECTION collection, const char* key, WORD match_flags,
                      COLLECTIONPOSITION* position, DWORD* matches);
// From *position: skips skip_count entries by skip_nav (VIEW_NAV_CURRENT
// does not move), then returns up to return_count entries (0xFFFFFFFF: all)
// from the entry reached by return_nav (VIEW_NAV_CURRENT: that entry only),
// each with the fields of return_mask, packed one after another in a memory
// handle *buffer of at most kMaxMemSize bytes (the caller frees it;
// NULLHANDLE when nothing was returned or the mask asks for nothing).
// *signal_flags gets VIEW_SIGNAL_MORE when the count or the buffer's size
// ended the read while further entries remain. *position moves to the last
// entry returned, else to the entry the skip reached; a position past the
// end returns nothing. *skipped gets the entries actually skipped. Every
// output pointer but position may be null. ERR_QV_BAD_ARGUMENT for another
// navigation, an unknown mask bit or a position that names no level.
STATUS ViewReadEntries(HCOLLECTION collection, COLLECTIONPOSITION* position,
                       WORD skip_nav, DWORD skip_count, WORD return_nav,
                       DWORD return_count, DWORD return_mask, DHANDLE* buffer,
                       WORD* buffer_length, DWORD* skipped, DWORD* returned,
                       WORD* signal_flags);

}  // namespace qv
