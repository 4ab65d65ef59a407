// A readable text form of stored CD records, one record per line, made from
// the structure descriptors (platform/canon.h):
//
//   TEXT FontID=0x0A000001 "Hello"
//   PARAGRAPH
//   RAW 8a03...            (a record without a descriptor: all its bytes)
//
// A line is the record's name, then field=value pairs of its fixed part
// (the record header is left out: it follows from the name and the length;
// fields left out are 0), then the variable part as a quoted string
// (\\, \", \n, \r, \t and \xHH escapes). Nested fields are named
// "Outer.Inner", array elements "Name[2]"; arrays of numbers are written
// "[1,2,3]", character arrays as quoted strings, doubles as numbers or, when
// a number would not give the same bits, "#" and 16 hex digits. "pad=0xNN"
// keeps a non-zero pad byte after an odd-length record. Lines starting with
// "#" and empty lines are comments.
#pragma once
#include "platform/types.h"

#include <string>
#include <vector>

namespace qv {

// Stored records (no type word) to text. ERR_QV_CORRUPT when a record runs
// past the end; the lines made so far are in *text.
STATUS CdRecordsToText(const BYTE* records, DWORD length, std::string* text);
// Text to stored records (no type word), each padded to an even length.
// On failure *error names the line and the problem.
STATUS CdTextToRecords(const std::string& text, std::vector<BYTE>* records,
                       std::string* error);

}  // namespace qv
