// Readers of the option-string language: the parameter text of every engine
// call, made of Key=value items and bare keywords separated by blanks.
//
// A value is quoted when it starts with one of ' " | ~ and then runs to the
// next occurrence of the same character (no escapes); otherwise it runs to the
// next blank. Keys match without regard to ASCII case where they start the
// text or follow a character that is neither a letter or digit nor a quote.
//
// The readers are pure functions on caller-owned text: they never allocate,
// never report errors and keep no state. Missing or empty inputs give the
// "absent" result (0, no match, the default or the unchanged flags).
#pragma once
#include "platform/types.h"

namespace qv {

// Value limits of the readers (the output buffer holds one byte more).
constexpr WORD kOptionValueLimit = 4095;      // GetOptionValue, GetTokenOptionValue
constexpr WORD kOptionValueBufferSize = 4096;
constexpr WORD kOptionYesNoLimit = 10;        // Yes/No readers, GetOptionNumber
constexpr WORD kOptionLongNumberLimit = 20;   // GetOptionLongNumber
constexpr WORD kOptionChoiceLimit = 60;       // ApplyTokenChoiceOption
constexpr WORD kOptionTokenCapacity = 40;     // what every caller of SplitOptions uses

bool IsOptionQuoteChar(char c);
// The character to quote an option value with, looking at its first length
// bytes: an apostrophe when the value holds none, else a double quote when
// it holds none, else '|' when it holds none, else '~'. A null value counts
// as empty.
// Writers of option text quote with it (every character it can return is
// one IsOptionQuoteChar takes); a value holding all four cannot be quoted.
char ChooseQuoteChar(const char* value, DWORD length);

// Keyed lookups on a whole option string. The key includes its '=' by
// convention ("Caption="). Work buffers hold at least limit + 1 bytes.
int GetOptionValue(const char* options, const char* key, char* out);
int GetOptionText(const char* options, const char* key, char* out, WORD max_length);
int GetOptionYesNo(const char* options, const char* key, char* work, int default_value);
WORD GetOptionNumber(const char* options, const char* key, char* work, WORD minimum,
                     WORD maximum, WORD default_value);
DWORD GetOptionLongNumber(const char* options, const char* key, char* work, DWORD minimum,
                          DWORD maximum, DWORD default_value);
// The rules of the Yes/No and number readers on a value already read (present:
// the key was found): GetOptionYesNo and GetOptionNumber are these after
// GetOptionText with kOptionYesNoLimit.
int OptionYesNoRule(bool present, const char* value, int default_value);
WORD OptionNumberRule(bool present, const char* value, WORD minimum, WORD maximum, WORD default_value);
DWORD ApplyYesNoOption(const char* options, const char* key, char* work, DWORD mask,
                       DWORD flags);

// Keyword searches; each returns the match inside text, or null.
// The leading plain decimal number of a value (blanks, a sign, at most 12
// digits, a point and digits); 0 when there is none. Never NaN or infinite.
double LeadingDecimal(const char* text);

const char* FindKeyword(const char* text, const char* word);
const char* FindWholeWord(const char* text, const char* word);
const char* FindWholeWordByLetters(const char* text, const char* word);
const char* FindWordStart(const char* text, const char* word);

// The token list: pointers to each key inside the option string and the key
// lengths including '='. Valid while the option string is unchanged.
WORD SplitOptions(const char* options, const char** keys, WORD* key_lengths, WORD capacity);
int GetTokenOptionValue(const char* const* keys, const WORD* key_lengths, WORD count,
                        const char* key, char* out);
int GetTokenOptionText(const char* const* keys, const WORD* key_lengths, WORD count,
                       const char* key, char* out, WORD max_length);
int GetTokenOptionYesNo(const char* const* keys, const WORD* key_lengths, WORD count,
                        const char* key, char* work, int default_value);
DWORD ApplyTokenYesNoOption(const char* const* keys, const WORD* key_lengths, WORD count,
                            const char* key, char* work, DWORD mask, DWORD flags);
// on_word null means "Yes"; off_word may be null.
DWORD ApplyTokenChoiceOption(const char* const* keys, const WORD* key_lengths, WORD count,
                             const char* key, char* work, DWORD mask, DWORD flags,
                             const char* on_word, const char* off_word);

// Removes the first item whose key is found, in place. 1 when removed.
int RemoveOption(char* options, const char* key);

// Whole texts equal without regard to ASCII case (false when either is null).
bool EqualsNoCase(const char* a, const char* b);
// text begins with prefix without regard to ASCII case (false for null).
bool StartsNoCase(const char* text, const char* prefix);

int IsInCommaList(const char* list, WORD list_length, const char* word, WORD word_length);
int IsHexText(const char* text, WORD length);
int HasCssProperty(const char* css, const char* property);

}  // namespace qv
