// Finding a search text in a run of rich text (LMBCS), with the search
// options of a chunk: case, accents, whole words and wildcards.
#pragma once
#include <cstddef>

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

namespace qv {

struct RTActionContext;
class VexilRTChunk;

// The text-search options of a chunk (a null chunk: the defaults, accents
// counting, case and word boundaries not).
struct ChunkSearchOptions {
  int caseSensitive = 0;
  int accentSensitive = 1;
  int wholeWord = 0;
};
ChunkSearchOptions SearchOptionsOf(const VexilRTChunk* chunk);

// The replacement of a match of match_length bytes by the action's option
// text: sub-action bytes of it (all of it when 0) for 2392; for 2399 as
// many bytes as the match has, or the whole option text when it is shorter.
struct Replacement {
  const char* text = "";
  std::size_t length = 0;
};
Replacement ReplacementFor(const RTActionContext* ctx, WORD match_length);

// Writes the text run (length bytes) into the session's second scratch
// text with every match of the action's search text (its second text,
// number 2 bytes, or up to its NUL when 0) replaced by the action's option
// text (sub-action bytes, or up to its NUL when 0; for action 2399 as many
// bytes as the match is long, or the whole option text when it is
// shorter), searched with the action's wildcard flag and the chunk's case,
// accent and word options; each matched text is left in the first scratch
// text. *result_length receives the length written. 0; 1028 without a
// session, a search text or a run; 257, with the second scratch text
// empty, when the result or a match would not fit a scratch text: the run
// is then to stay as it is.
STATUS ReplaceTextInRun(const char* run, WORD length, RTActionContext* ctx, WORD* result_length);

}  // namespace qv
