// The option words the HTML import writes from document values (paragraph
// styles, borders): " Key=<q>value<q>" appended to a text of fixed room.
//
// A value from a document may hold any character, so it is quoted with the
// first of ' " | ~ it does not hold (ChooseQuoteChar): a colour holding an
// apostrophe can never close its quotes early and add keys of its own. A
// value holding all four, or a word that does not fit the room left, is
// left out whole (never cut inside its value) with one log line.
#pragma once
#include <cstddef>

#include "platform/types.h"

namespace qv {

// An option text being written: text holds size bytes, kept terminated.
struct OptionWords {
  char* text;
  size_t size;
  size_t length;
};

// Starts an empty text in buffer (size bytes, at least 1).
OptionWords StartOptionWords(char* buffer, size_t size);
// Appends " key=<q>value<q>". 1 when written, 0 when left out (logged).
int AddOptionWord(OptionWords* words, const char* key, const char* value);
// The same with the first length bytes of value.
int AddOptionWordN(OptionWords* words, const char* key, const char* value, size_t length);
// Appends " key=<q>number<q>" with a whole number.
int AddOptionNumber(OptionWords* words, const char* key, long number);
// Appends text the import composes itself (no document value), as it stands;
// left out whole when it does not fit (logged).
int AddOptionFixed(OptionWords* words, const char* fixed);

}  // namespace qv
