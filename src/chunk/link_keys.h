// The key table of link matching: keys taken from the documents of a view
// (the values of a key field, or of a key formula evaluated on each
// document) into the session's LinkMatchingCache, and the text a matching
// formula gives for a key's document. The item's LinkMatching builds its
// table here; the chunk's matching family calls the same builder with its
// own piece rules.
#pragma once
#include "platform/types.h"

namespace qv {

class LSXLsiSession;
struct LinkMatchingCache;

// The grave accent separates the values of a key field.
constexpr char kLinkKeySeparator = '`';
// The room of a key value's text and of a formula's text: 65,341 bytes and
// the terminator.
constexpr DWORD kLinkValueTextSize = 65342;

// How the pieces of a value become keys.
struct LinkKeyRules {
  WORD shortest = 3;           // a piece shorter than this is no key
  int wholeWordPieces = 0;     // a piece must begin and end with a letter or digit
  int trimTrailingBlanks = 0;  // blanks at a piece's end are removed first
};

// The result of a computation on note (0: no document) as text into out
// (capacity bytes, always terminated): text as is; text list joined with
// ";"; number "%g"; number list its first number; date-time the platform's
// text; date-time list and range each date-time, then each pair, joined
// with ";"; other types empty. *length gets the text's length. 0 or the
// evaluation's status (the text is then empty).
STATUS MatchFormulaText(LSXLsiSession* session, DHANDLE compute, NOTEHANDLE note, char* out,
                        DWORD capacity, DWORD* length);

// Fills cache (its lists, note-id block and first letters must be unset)
// from the documents of view in db: the first 16,350 note ids of the view,
// each once; each document's value text (key_compute's result when given,
// else the key field's values joined by grave accents) split at grave
// accents, each piece cut to 80 characters; a piece that passes the rules
// becomes a key, its first letter and note id stored beside it. At most
// 16,350 keys in at most ten lists (a new list when the current one is
// full; none past the tenth). The shortest key length and the key count
// are set. Counts a table built in the session globals. 0; the view
// lookup's status; 263 or a platform status when memory is short (the
// cache then holds what was made so far, freed with it).
STATUS BuildLinkMatchingKeys(LSXLsiSession* session, DBHANDLE db, const char* view,
                             const char* key_field, DHANDLE key_compute,
                             const LinkKeyRules& rules, LinkMatchingCache* cache);

// The key at global index (its text and length); false past the last key.
bool LinkMatchingKeyAt(const LinkMatchingCache* cache, DWORD index, const char** text,
                       WORD* length);

}  // namespace qv
