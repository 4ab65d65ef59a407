// Small static lookups shared by the chunk engine and the writers: script
// reserved words, MIME types by file extension, the quote character of an
// option value and the index of a property name in the per-target-type
// name lists.
#pragma once
#include <cstddef>

#include "core/optstring.h"  // ChooseQuoteChar, beside the option reader
#include "platform/types.h"

namespace qv {

// The JavaScript reserved words, in ascending byte order.
constexpr std::size_t kScriptReservedWordCount = 65;
extern const char* const kScriptReservedWords[kScriptReservedWordCount];

// One row of the MIME table: an extension without its dot and its type.
struct MimeTypeRow {
  const char* extension;
  const char* type;
};
// The rows, sorted ascending without regard to case ("cdf" has two rows;
// the first one counts). The lookup stops at the first row that sorts after
// the extension, so the order is part of the table.
constexpr std::size_t kMimeTypeRowCount = 222;
extern const MimeTypeRow kMimeTypeRows[kMimeTypeRowCount];
// The type of a name with no known extension.
inline constexpr char kDefaultMimeType[] = "application/octet-stream";

// 0 when name is a reserved word (compared byte for byte, so letter case
// counts) or null; 1 otherwise.
int IsAllowedScriptName(const char* name);

// The MIME type of a file by its extension: the part after the last '.'
// when at least one character follows it, else the whole name; compared
// without regard to case. kDefaultMimeType for a null name and for an
// extension the table does not hold. The text is static.
const char* GetMimeTypeForFile(const char* file_name);


// Rows of the property-name lists: one per target-type code 0 to 42, then
// the codes 45 and 46 (codes 43 and 44 have no row, so a row above 42 is not
// the type code).
constexpr WORD kPropertyNameRowCount = 45;
constexpr WORD kPropertyRowTable = 1;
constexpr WORD kPropertyRowSection = 4;
constexpr WORD kPropertyRowGraphic = 15;
constexpr WORD kPropertyRowHR = 27;
constexpr WORD kPropertyRowLayer = 29;

// The index of name (compared without regard to case) in the row's list,
// or the row's count when the row has no list, name is null or empty, or no
// entry matches. A row outside the table has count 0.
WORD EnumValueIndex(WORD row, const char* name);

}  // namespace qv
