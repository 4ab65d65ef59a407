// Status words the engine raises itself, and the own error codes its objects
// keep beside their last status. Notes statuses are passed on masked.
#pragma once
#include "platform/types.h"

namespace qv {

// Statuses raised by the engine.
constexpr STATUS kStatusGenericFailure = 257;
constexpr STATUS kStatusNoInput = 259;
constexpr STATUS kStatusOutOfMemory = 263;
constexpr STATUS kStatusRecordCut = 265;          // a record of 65,406 bytes or more cut to 64,894
constexpr STATUS kStatusLinkMatchingTimeout = 527;
constexpr STATUS kStatusNoRecord = 546;           // no record, item absent
constexpr STATUS kStatusSortRefused = 1026;
constexpr STATUS kStatusStructureRefused = 1027;  // with own code 20022
constexpr STATUS kStatusBadArgument = 1028;
constexpr STATUS kStatusFormulaTooLong = 1033;
constexpr STATUS kStatusNoTarget = 1298;
constexpr STATUS kStatusTablesTooDeep = 14409;    // more than 9 nested tables in HTML to clean

// Own error codes of engine objects.
constexpr WORD kCodeItemNameInvalid = 20012;    // item name empty or longer than 256 characters
constexpr WORD kCodeInvalidArgument = 20017;
constexpr WORD kCodeMemoryAllocation = 20021;
constexpr WORD kCodeTableStructure = 20022;     // table structure refused
constexpr WORD kCodeNotRichText = 20026;        // a same-named item is not rich text
constexpr WORD kCodeCDFileImport = 20029;

}  // namespace qv
