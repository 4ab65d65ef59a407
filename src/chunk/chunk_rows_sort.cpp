// The chunk methods that copy a table row and that sort: a row method
// locates its template row with an enumeration run and copies it with the
// row copy; a sort collects keys (targets or table rows) and rewrites the
// targets in key order, one pair of runs per key. Every run goes through the
// editing frame with its status and save rules.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "LSXLsiSession.h"
#include "VexilRTChunk.h"
#include "VexilRTItem.h"
#include "builders/chunkdef.h"
#include "chunk/actions.h"
#include "chunk/edit_frame.h"
#include "core/globals.h"
#include "core/optstring.h"
#include "core/status_codes.h"
#include "core/table_slots.h"
#include "core/tracked.h"
#include "item/chunk_context.h"
#include "platform/status.h"
#include "records/action_codes.h"

namespace qv {
namespace {

constexpr int kRowTexts = 20;
constexpr WORD kCodeNotATableOrRow = 20016;
constexpr WORD kCodeNotATable = 20020;
constexpr int kSecondaryKeys = 5;
// A key column that names no column: the key pass collects no keys.
constexpr DWORD kNoColumn = 0xFFFFFFFFu;

// The last level of the chunk's definition chain.
const chunkdef_info* ChainEnd(const VexilRTChunk* chunk) {
  const chunkdef_info* level =
      chunk->context != nullptr ? chunk->context->definitionChain : nullptr;
  while (level != nullptr && level->next != nullptr) level = level->next;
  return level;
}

void ReleaseRowTexts(LSXLsiSession* session) {
  for (char*& text : session->globals->table.columnOptions) {
    if (text != nullptr) QV_FREE(session, text);
    text = nullptr;
  }
}

// The given cell texts copied into the session's column slots (none with
// copy contents on). 263 when one cannot be copied (none kept then).
STATUS HoldRowTexts(LSXLsiSession* session, int copy_contents, const char* const* texts) {
  ReleaseRowTexts(session);
  if (copy_contents != 0 || texts == nullptr) return NOERROR;
  for (int i = 0; i < kRowTexts; ++i) {
    const char* text = texts[i];
    if (text == nullptr || text[0] == '\0') continue;
    const size_t length = std::strlen(text);
    char* held = static_cast<char*>(QV_ALLOC(session, length + 1, 1));
    if (held == nullptr) {
      ReleaseRowTexts(session);
      return kStatusOutOfMemory;
    }
    std::memcpy(held, text, length + 1);
    session->globals->table.columnOptions[i] = held;
  }
  return NOERROR;
}

// One frame run on a sub-definition of the chunk parsed as one more level;
// the single-target flag stays 1 only for a single plain index. 1028 (the
// status word set) for a sub-definition that does not parse.
STATUS RunOnSubDefinition(VexilRTChunk* chunk, const char* sub, WORD code, DWORD n1, DWORD n2,
                          DWORD n3, const char* option_text, const char* second_text,
                          VexilRTChunk* source = nullptr) {
  int single = 1;
  chunkdef_info* parsed = ParseChunkDefinition(chunk->session, ChainEnd(chunk), sub, &single);
  if (parsed == nullptr) {
    chunk->status = kStatusBadArgument;
    return chunk->status;
  }
  int* flag = chunk->context != nullptr ? &chunk->context->singleTarget : nullptr;
  const int kept = flag != nullptr ? *flag : 0;
  if (flag != nullptr) *flag = kept != 0 && single != 0 ? 1 : 0;
  const STATUS status =
      RunEditFrame(chunk, code, n1, n2, n3, 0, option_text, second_text, parsed, source);
  if (flag != nullptr) *flag = kept;
  FreeChunkDefinitions(parsed);
  return status;
}

WORD RunRowCopy(VexilRTChunk* chunk, int copy_contents, WORD row, const char* const* texts,
                int placement) {
  for (WORD slot = 1; slot <= kEventRetStringSlots; ++slot) chunk->CleanupEventRetString(slot);
  PlacementScope place(chunk, placement);
  LSXLsiSession* session = chunk->session;
  if (session == nullptr || session->globals == nullptr) return kStatusBadArgument;
  char sub[16] = {};
  if (chunk->targetType == kTargetTable) {
    std::snprintf(sub, sizeof sub, "Row %u", static_cast<unsigned>(row == 0 ? 1 : row));
  } else if (chunk->targetType != kTargetRow) {
    chunk->errorCode = kCodeNotATableOrRow;
    return kCodeNotATableOrRow;
  }
  const STATUS held = HoldRowTexts(session, copy_contents, texts);
  if (held != NOERROR) return held;

  SessionGlobals* g = session->globals;
  g->resultCount = 0;
  g->listedMessageCount = 0;
  // The locating run: the template row's record range. Its failure is the
  // method's (nothing is copied then).
  const STATUS located =
      sub[0] != '\0'
          ? RunOnSubDefinition(chunk, sub, kActionEnumerate, kSubActionLastRecord, 0, 0, nullptr,
                               nullptr)
          : RunEditFrame(chunk, kActionEnumerate, kSubActionLastRecord, 0, 0, 0, nullptr, nullptr);
  if (located == NOERROR) {
    chunk->status = NOERROR;
    const DWORD first = g->resultCount;
    const DWORD last = g->listedMessageCount;
    if (first > 0) {
      const DWORD copy = copy_contents != 0 ? 1 : 0;
      if (sub[0] != '\0' && placement == 0) {
        // Inserting on a table: the copy goes in front of the located row,
        // the run's target being that row.
        const WORD type = chunk->targetType;
        chunk->targetType = kTargetRow;
        RunOnSubDefinition(chunk, sub, kActionAppendRow, first, last, copy, nullptr, nullptr);
        chunk->targetType = type;
      } else {
        RunEditFrame(chunk, kActionAppendRow, first, last, copy, 0, nullptr, nullptr);
      }
    }
  }
  ReleaseRowTexts(session);
  return chunk->status;
}

// The sort kind from the numeric and reverse switches ("": none).
const char* SortKind(int numeric, int reverse) {
  if (numeric != 0 && reverse != 0) return "Reverse Numeric";
  if (numeric != 0) return "Numeric";
  if (reverse != 0) return "Reverse";
  return "";
}

bool StartsNoCase(const char* text, const char* word) {
  return strncasecmp(text, word, std::strlen(word)) == 0;
}

const char* TargetKeyKind(const VexilRTChunk* chunk, const char* given) {
  if (given != nullptr &&
      (strcasecmp(given, "TEXT") == 0 || StartsNoCase(given, "SECTION") ||
       StartsNoCase(given, "OLEFileName") || StartsNoCase(given, "BUTTON")))
    return given;
  switch (chunk->targetType) {
    case kTargetSection:
      return "SECTION";
    case kTargetOleObject:
      return "OLEFILENAME";
    case kTargetButton:
      return "BUTTON";
    default:
      return "TEXT";
  }
}

// A column number counted from 1 as the key pass's 0-based filter; a text
// that is not a column from 1 to 65,535 names none.
DWORD KeyColumn(const char* value) {
  if (value == nullptr || !std::isdigit(static_cast<unsigned char>(value[0]))) return kNoColumn;
  char* end = nullptr;
  const unsigned long n = std::strtoul(value, &end, 10);
  if (n < 1 || n > 0xFFFFul) return kNoColumn;
  return static_cast<DWORD>(n - 1);
}

bool Yes(const char* options, const char* key, char* value) {
  return GetOptionValue(options, key, value) != 0 && strcasecmp(value, "Yes") == 0;
}

// One key of a row sort: the key pass over the table, then the rewrite over
// its rows. A rewrite refused for want of keys (1026) leaves the rows as
// they are and counts as done.
STATUS SortRowsByKey(VexilRTChunk* chunk, DWORD column, DWORD keep_titles, DWORD title_rows,
                     const char* key_kind, const char* sort_kind, const char* options) {
  const STATUS keyed =
      RunEditFrame(chunk, kActionSortByRow, column, keep_titles, title_rows, 0, nullptr, key_kind);
  if (keyed != NOERROR) return keyed;
  const STATUS sorted =
      RunOnSubDefinition(chunk, "Row *", kActionSort, 0, 0, 0, sort_kind, options, chunk);
  if (sorted == kStatusSortRefused) {
    chunk->status = NOERROR;
    return NOERROR;
  }
  return sorted;
}

}  // namespace

WORD VexilRTChunk::AppendRow(int copy_contents, WORD row, const char* const* cell_texts,
                             int placement) {
  return RunRowCopy(this, copy_contents, row, cell_texts, placement);
}

WORD VexilRTChunk::AppendRow(int copy_contents, WORD row, const char* t1, const char* t2,
                             const char* t3, const char* t4, const char* t5, const char* t6,
                             const char* t7, const char* t8, const char* t9, const char* t10,
                             const char* t11, const char* t12, const char* t13, const char* t14,
                             const char* t15, const char* t16, const char* t17, const char* t18,
                             const char* t19, const char* t20) {
  const char* const texts[kRowTexts] = {t1,  t2,  t3,  t4,  t5,  t6,  t7,  t8,  t9,  t10,
                                        t11, t12, t13, t14, t15, t16, t17, t18, t19, t20};
  return RunRowCopy(this, copy_contents, row, texts, 1);
}

WORD VexilRTChunk::InsertRow(int copy_contents, WORD row, const char* t1, const char* t2,
                             const char* t3, const char* t4, const char* t5, const char* t6,
                             const char* t7, const char* t8, const char* t9, const char* t10,
                             const char* t11, const char* t12, const char* t13, const char* t14,
                             const char* t15, const char* t16, const char* t17, const char* t18,
                             const char* t19, const char* t20) {
  const char* const texts[kRowTexts] = {t1,  t2,  t3,  t4,  t5,  t6,  t7,  t8,  t9,  t10,
                                        t11, t12, t13, t14, t15, t16, t17, t18, t19, t20};
  return RunRowCopy(this, copy_contents, row, texts, 0);
}

WORD VexilRTChunk::Sort(const char* key_kind, int numeric, int reverse) {
  const STATUS keyed = RunEditFrame(this, kActionSortKeys, 0, 0, 0, 0, nullptr,
                                    TargetKeyKind(this, key_kind));
  if (keyed != NOERROR) return keyed;
  return RunEditFrame(this, kActionSort, 0, 0, 0, 0, SortKind(numeric, reverse), nullptr, nullptr,
                      this);
}

WORD VexilRTChunk::SortByRow(WORD column, int keep_title_rows, int numeric, int reverse,
                             const char* options) {
  status = NOERROR;
  if (targetType != kTargetTable) return kCodeNotATable;
  char value[kOptionValueBufferSize];
  const char* key_kind = "TEXT";
  if (options != nullptr && GetOptionValue(options, "SortBy=", value) &&
      (strcasecmp(value, "TabLabel") == 0 || strcasecmp(value, "RowLabel") == 0))
    key_kind = "TabLabel";
  DWORD keep = keep_title_rows != 0 ? 1 : 0;
  DWORD title_rows = 1;
  if (options != nullptr && GetOptionValue(options, "TitleRows=", value)) {
    const unsigned long n = std::isdigit(static_cast<unsigned char>(value[0]))
                                ? std::strtoul(value, nullptr, 10)
                                : 0;
    title_rows = n > 0xFFFFul ? 0xFFFFu : static_cast<DWORD>(n);
    if (title_rows == 0) keep = 0;
  }
  for (int n = kSecondaryKeys; n >= 1 && options != nullptr; --n) {
    char key[32];
    std::snprintf(key, sizeof key, "SecondaryCol%d=", n);
    if (!GetOptionValue(options, key, value)) {
      std::snprintf(key, sizeof key, "SecondaryRow%d=", n);
      if (!GetOptionValue(options, key, value)) continue;
    }
    const DWORD key_column = KeyColumn(value);
    char flag[kOptionValueBufferSize];
    std::snprintf(key, sizeof key, "SecondaryReverse%d=", n);
    const int key_reverse = Yes(options, key, flag) ? 1 : 0;
    std::snprintf(key, sizeof key, "SecondaryNumeric%d=", n);
    const int key_numeric = Yes(options, key, flag) ? 1 : 0;
    const STATUS s = SortRowsByKey(this, key_column, keep, title_rows, key_kind,
                                   SortKind(key_numeric, key_reverse), options);
    if (s != NOERROR) return s;
  }
  const DWORD primary = column == 0 ? kNoColumn : static_cast<DWORD>(column) - 1;
  return SortRowsByKey(this, primary, keep, title_rows, key_kind, SortKind(numeric, reverse),
                       options);
}

}  // namespace qv
