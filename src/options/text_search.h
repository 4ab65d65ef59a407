// Finding a search text in a run of rich text (LMBCS), with the search
// options of a chunk: case, accents, whole words and wildcards.
#pragma once
#include "platform/cset.h"
#include "platform/types.h"

namespace qv {

// Byte offset of the first match of search (search_len bytes) in text
// (text_len bytes), or -1. Characters are measured in the set of info (null:
// the platform's own, LMBCS) and compared with CsetCompareText, with
// case_sensitive and accent_sensitive as its flags; start positions advance
// by whole characters, so a match never begins inside one.
//
// wildcard: "?" matches any one character; the first "*" splits the search
// text into a prefix and a suffix: the prefix matches at the position, the
// suffix (compared byte by byte in ASCII upper case, "?" any byte, "*"
// itself) anywhere after it; an empty suffix runs the match to the end of
// the text. Only single-byte "?" and "*" are wildcards.
//
// whole_word: the character after the match must not be a word character
// (CsetCharTest), and a match normally starts only at the text start or
// after a non-word character: an attempt that stopped on a word character
// makes the attempt at the next position fail at its first comparison
// (without "*", only when that comparison is at the position itself).
//
// *match_len (may be null) receives the matched byte length; it holds
// search_len once both texts are non-empty and no match was found.
int FindTextInRun(const char* text, WORD text_len, const char* search, WORD search_len,
                  int wildcard, int case_sensitive, int accent_sensitive, int whole_word,
                  WORD* match_len, const CSETINFO* info);

}  // namespace qv
