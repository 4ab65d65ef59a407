/*
 * Builds an option text piece by piece in a buffer the caller owns. A number is turned into digits
 * and then takes the path of a document value, which picks a quote character before Append copies
 * the word; fixed text skips the quoting. Both copying paths compare the full size with the room
 * left before they touch the buffer, so a refused word leaves text and length as they were and a
 * shorter one can still follow. StartOptionWords has to run first, because appending starts from
 * the length it sets.
 */
#include "htmlimport/option_words.h"

#include <cstdio>
#include <cstring>

#include "core/optstring.h"
#include "platform/task.h"

namespace qv {

OptionWords StartOptionWords(char* buffer, size_t size) {
  if (size > 0) buffer[0] = '\0';
  return OptionWords{buffer, size, 0};
}

namespace {

int Append(OptionWords* words, const char* key, const char* piece1, size_t length1, char quote) {
  const size_t key_length = std::strlen(key);
  // " " key "=" [quote] value [quote] NUL
  const size_t need = 1 + key_length + 1 + length1 + (quote != 0 ? 2 : 0) + 1;
  // length leaves out the terminator and need counts it, so a word may fill the buffer exactly.
  // Justify with the value left needs 1 + 7 + 1 + 4 + 2 + 1 = 16 bytes: it fits a 32-byte text of
  // length 16, but not one of length 17.
  if (words->length + need > words->size) {
    TaskLogMessage("HTML import: the option %s (%u bytes) does not fit its text; it is left out",
                   0, key, static_cast<unsigned>(length1));
    return 0;
  }
  char* at = words->text + words->length;
  *at++ = ' ';
  std::memcpy(at, key, key_length);
  at += key_length;
  *at++ = '=';
  if (quote != 0) *at++ = quote;
  std::memcpy(at, piece1, length1);
  at += length1;
  if (quote != 0) *at++ = quote;
  *at = '\0';
  // The terminator stays uncounted, so the next word overwrites it.
  words->length = static_cast<size_t>(at - words->text);
  return 1;
}

}  // namespace

int AddOptionWord(OptionWords* words, const char* key, const char* value) {
  return AddOptionWordN(words, key, value, value != nullptr ? std::strlen(value) : 0);
}

int AddOptionWordN(OptionWords* words, const char* key, const char* value, size_t length) {
  if (words == nullptr || key == nullptr) return 0;
  if (value == nullptr) value = "";
  const char quote = ChooseQuoteChar(value, static_cast<DWORD>(length));
  // The chosen character is searched for in the value, since a value holding it would end its own
  // quotes early.
  if (std::memchr(value, quote, length) != nullptr) {
    TaskLogMessage("HTML import: the value of %s holds every quote character; it is left out", 0,
                   key);
    return 0;
  }
  return Append(words, key, value, length, quote);
}

int AddOptionNumber(OptionWords* words, const char* key, long number) {
  char digits[24];
  std::snprintf(digits, sizeof digits, "%ld", number);
  return AddOptionWord(words, key, digits);
}

int AddOptionFixed(OptionWords* words, const char* fixed) {
  if (words == nullptr || fixed == nullptr) return 0;
  const size_t length = std::strlen(fixed);
  if (words->length + length + 1 > words->size) {
    TaskLogMessage("HTML import: the option text \"%.40s\" does not fit; it is left out", 0, fixed);
    return 0;
  }
  std::memcpy(words->text + words->length, fixed, length + 1);
  words->length += length;
  return 1;
}

}  // namespace qv
