/*
 * Turns a status word into readable text for a caller's buffer. A constant table pairs status
 * numbers with fixed texts, and a status without an entry gets a text built from its number. Two
 * statuses for refused query or formula forms also name the form, which is kept per thread and
 * must be set on the thread that later asks for the text. Nothing here depends on the platform
 * layer being initialised, so start-up can print the reason when that step fails.
 */
#include "platform/status.h"

#include <cstdio>
#include <string>
#include <cstring>

namespace qv {
namespace {

// One table row. The status is the masked number, since lookups compare it with a value that has
// been through ERR().
struct StatusText {
  STATUS status;
  const char* text;
};

// Texts of the platform's own statuses and of every number the engine raises.
constexpr StatusText kTexts[] = {
    {257, "General failure"},
    {ERR_NOEXIST, "File does not exist"},
    {263, "Insufficient memory"},
    {265, "Record too large: cut to fit"},
    {527, "Time limit exceeded waiting for a lock"},
    {ERR_ITEM_NOT_FOUND, "Item not found"},
    {673, "Terminated by a stop request"},
    {725, "Name not found in the directory"},
    {970, "Entry index out of range"},
    {1026, "Not enough entries to sort"},
    {1027, "Record refused by a structure rule"},
    {1028, "Missing or invalid argument"},
    {1033, "Result too long for the buffer"},
    {1095, "List holds the maximum number of entries"},
    {1298, "No target found"},
    {11721, "Mail box does not exist"},
    {14409, "HTML import aborted: tables nested too deeply"},
    {20012, "Item name empty or longer than 256 characters"},
    {20014, "Import failed or result could not be produced"},
    {20016, "Row method on a target that is not a table"},
    {20017, "Invalid argument, extension or size"},
    {20020, "Sort by row on a target that is not a table"},
    {20022, "Record would break the table structure"},
    {20024, "Null note handle"},
    {20026, "Source item is not rich text"},
    {20032, "Collection search reached a limit"},
    {ERR_QV_NOT_IMPLEMENTED, "Function not implemented in this platform layer"},
    {ERR_QV_INVALID_HANDLE, "Invalid handle"},
    {ERR_QV_NO_MEMORY, "Insufficient memory"},
    {ERR_QV_BAD_ARGUMENT, "Invalid argument"},
    {ERR_QV_TOO_LARGE, "Requested size is too large"},
    {ERR_QV_IO, "File read or write error"},
    {ERR_QV_NOT_A_DATABASE, "File is not a database"},
    {ERR_QV_SERVER_NOT_REACHABLE, "Server not reachable: only local databases are served"},
    {ERR_QV_CORRUPT, "Stored data is damaged"},
    {ERR_QV_BUFFER_TOO_SMALL, "Buffer too small"},
    {ERR_QV_CSET_UNMAPPABLE, "Character cannot be translated to the target character set"},
    {ERR_QV_UNKNOWN_CSET, "Unknown character set"},
    {ERR_QV_FORMULA_SYNTAX, "Formula syntax error"},
    {ERR_QV_FORMULA_UNSUPPORTED, "Formula function not supported"},
    {ERR_QV_FORMULA_LIMIT, "Formula evaluation limit reached"},
    {ERR_QV_FORMULA_NOT_OURS, "Not a compiled formula"},
    {ERR_QV_QUERY_UNSUPPORTED, "Full-text query form not supported"},
    {ERR_QV_NOT_FOUND, "Not found"},
    {ERR_QV_DATABASE, "Database engine error"},
    {ERR_QV_LOCKED, "Object is locked"},
    {ERR_QV_STOP_REQUESTED, "Stop requested"},
    {ERR_QV_NOT_SEALED, "Note has no seal"},
    {ERR_QV_READ_ONLY, "Database is read-only"},
    {ERR_QV_UNKNOWN_STRUCTURE, "Unknown stored structure type"},
    {ERR_QV_FORMULA_ERROR, "Formula error: wrong data type or invalid argument"},
    {ERR_QV_FORMULA_INDEX, "Array index out of bounds"},
    {ERR_QV_DISK_FULL, "Disk full or file size limit reached"},
    {ERR_QV_NOTE_CHANGED, "Note changed by another process"},
    {ERR_QV_TEMP_UNUSABLE, "Temporary directory cannot take files"},
    {ERR_QV_BITMAP_HEADER, "Bitmap header outside its limits"},
    {ERR_QV_BITMAP_RECORD, "Bitmap record shorter than its contents"},
    {ERR_QV_BITMAP_LINE_COUNT, "Bitmap scan lines or segments do not add up to its header"},
    {ERR_QV_BITMAP_RUN, "Bitmap run passes the end of its data"},
    {ERR_QV_BITMAP_SHORT_LINE, "Bitmap scan line left short"},
    {ERR_QV_BITMAP_INDEX, "Bitmap colour or pattern index outside its table"},
    {ERR_QV_NO_MODULE, "No filter module of this name on this platform"},
    {ERR_QV_FILTER_INPUT, "The filter cannot read the format of the input file"},
};

// Kept as a copy, so the caller's string need not outlive the call. Reading it does not clear it:
// it stays until this thread sets another.
thread_local std::string t_unsupported_form;

// Scans from the top, so the first row wins if a number is entered twice. Null means no row, and
// the caller then words the number itself.
const char* FindText(STATUS s) {
  for (const auto& t : kTexts)
    if (t.status == s) return t.text;
  return nullptr;
}

}  // namespace

// Null empties the stored form, and the status text then appears without a suffix.
void PlatformSetUnsupportedForm(const char* form) { t_unsupported_form = form != nullptr ? form : ""; }

WORD StatusGetText(WORD /*flags*/, STATUS status, char* buffer, WORD size) {
  // A size of 0 must leave here: the clamp below would make n -1, returned as 65535.
  if (buffer == nullptr || size == 0) return 0;
  STATUS s = ERR(status);
  const char* text = FindText(s);
  int n;
  // The table goes before the range test, so 20012 gets its own text while 20013, which has no
  // row, becomes "Engine error 20013".
  if (text != nullptr)
    n = std::snprintf(buffer, size, "%s", text);
  else if (s >= 20000 && s <= 20099)
    n = std::snprintf(buffer, size, "Engine error %u", static_cast<unsigned>(s));
  else if (s == 0)
    n = std::snprintf(buffer, size, "No error");
  else
    n = std::snprintf(buffer, size, "Error %u", static_cast<unsigned>(s));
  // The form is added only if the base text fitted whole; otherwise buffer + n would point past
  // the end and size - n would not be positive.
  if ((s == ERR_QV_QUERY_UNSUPPORTED || s == ERR_QV_FORMULA_UNSUPPORTED) &&
      !t_unsupported_form.empty() && n >= 0 && n < size)
    n += std::snprintf(buffer + n, size - n, ": %s", t_unsupported_form.c_str());
  if (n < 0) n = 0;
  // snprintf returns the length it wanted, not what it stored. With size 36, "Formula function not
  // supported" (30) plus ": @DbLookup" (11) gives n = 41, but 35 characters are stored and 35 is
  // returned.
  if (n >= size) n = size - 1;
  return static_cast<WORD>(n);
}

}  // namespace qv
