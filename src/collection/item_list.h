// The entries of a data export: what each record of an XML, JSON or CSV
// export of a collection holds, stated as item lists, as numbered field
// definitions on a configuration note, or gathered from the documents'
// item names.
//
// Every text of an entry is a tracked copy from the session's pool, owned
// by the entry and released by FreeItemListTables.
#pragma once
#include "LSXLsiSession.h"
#include "platform/types.h"

namespace qv {

// Kind bits of an export run.
constexpr WORD kExportKindCSV = 1;
constexpr WORD kExportKindJSON = 2;
constexpr WORD kExportKindPlainText = 4;
constexpr WORD kExportKindHTML = 8;
constexpr WORD kExportKindXML = 16;

// Entry flags.
constexpr DWORD kEntryLookedUp = 0x1;
constexpr DWORD kEntryRichText = 0x2;
constexpr DWORD kEntryFileWritten = 0x4;
constexpr DWORD kEntryChunkDef = 0x8;
constexpr DWORD kEntryChunkCount = 0x10;
constexpr DWORD kEntryChunkProperty = 0x20;
constexpr DWORD kEntryNumericProperty = 0x40;
constexpr DWORD kEntryLiteral = 0x80;
constexpr DWORD kEntryNumber = 0x100;
constexpr DWORD kEntryMaxLength = 0x200;
constexpr DWORD kEntryBoolean = 0x400;
constexpr DWORD kEntryDate = 0x800;
constexpr DWORD kEntryMimeText = 0x1000;
constexpr DWORD kEntryHtmlText = 0x2000;
constexpr DWORD kEntryStoreOnly = 0x10000;
constexpr DWORD kEntryLiteralType = 0x20000;
constexpr DWORD kEntryTime = 0x40000;
constexpr DWORD kEntryCData = 0x100000;
constexpr DWORD kEntryDeclared = 0x200000;
constexpr DWORD kEntryChunkFormula = 0x400000;
constexpr DWORD kEntryArray = 0x800000;
constexpr DWORD kEntryObject = 0x1000000;
constexpr DWORD kEntryValueList = 0x2000000;

constexpr WORD kItemListCapacity = 1000;
constexpr int kItemListChunkRefs = 5;
constexpr int kEntryMaxLengthLimit = 65341;
constexpr double kEntryMinDefault = -9999999.1;
constexpr double kEntryMaxDefault = 9999999.1;

struct ItemListEntry {
  char* source = nullptr;
  DHANDLE compute = 0;
  char* key = nullptr;  // only when it differs from source
  char* chunkDef = nullptr;
  char* chunkQuery = nullptr;
  char* chunkRefs[kItemListChunkRefs] = {};
  char* literalText = nullptr;
  char* endText = nullptr;
  char* startText = nullptr;
  char* groupPath = nullptr;
  int maxLength = 0;
  double minValue = kEntryMinDefault;
  double maxValue = kEntryMaxDefault;
  DWORD flags = 0;
};

struct ItemListTable {
  WORD count = 0;
  ItemListEntry entries[kItemListCapacity];
};

struct ItemListTables {
  LSXLsiSession* session = nullptr;
  ItemListTable Main;
  ItemListTable Prnt;
  ItemListTable Resp;
  ItemListTable Link;
  int systemFields = 0;
  WORD kind = 0;
};

// The output name of an entry: its key, else its source (null when neither).
inline const char* EntryOutputName(const ItemListEntry& e) { return e.key ? e.key : e.source; }

// Reads an item list into a table: 0; 1028 for a null or empty text or a
// null pointer; 263 when a copy cannot be made; 257 for a syntax error or a
// duplicate output name (the message then in the session's scratch2). On
// failure the count is left as it was; the entries made are released.
// system_fields (may be null) becomes 1 when a source begins with "$".
WORD ParseItemList(LSXLsiSession* session, BYTE kind, const char* list, WORD* count,
                   ItemListEntry* entries, int* system_fields);

// Reads the field definitions "<prefix><n>Name", "...Type", "...Len" and
// "...Formula" of a note for n from first up to end - 1 (below 1000): 0;
// 1028 for an empty or over-long prefix or a null pointer; 263 when memory
// runs out.
WORD ParseFieldDefinitions(LSXLsiSession* session, NOTEHANDLE note, const char* prefix,
                           int first, int end, WORD kind, WORD* count, ItemListEntry* entries);

// The item-scan callback that gathers item names into the Main table
// (context: the ItemListTables), kept in ascending order without regard to
// case. 0, or 263 when a copy cannot be made.
STATUS GatherItemNames(WORD spare, WORD item_flags, const char* name, WORD name_length,
                       const void* value, DWORD value_length, void* context);

// Releases every text and computation of the four tables: 257 for null
// tables or tables without a session, else 0.
WORD FreeItemListTables(ItemListTables* tables);

}  // namespace qv
