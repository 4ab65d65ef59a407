// The finders behind a chunk's FindTextChunk and FindNamedChunk: the text
// run, or the named table, button or layer, of the chunk's item that
// matches a search text, counted in the order of the item's loaded
// records.
#pragma once
#include "platform/types.h"

namespace qv {

class VexilRTChunk;
struct RTFontPart;
struct RTFontGiven;

// The 1-based ordinal of the text run holding the first text record that
// matches, or 0. Runs are counted from the start of the item's loaded
// records: a BEGIN bracketing text records opens a run (its first colour
// record 0xD2 is the run's colour) that its END closes; a text record
// outside one is a run of its own. Only records in range are tested:
// numbered first to last with within, else numbered after last; nothing is
// found when first or last is 0. A text effect record (0xFFC3) in range
// gives the font id of the text records after it, until a record that is
// neither a text record nor a BEGIN; else a text record's own font id
// counts. A record matches when StyleMatchesMask takes its font id and
// colour for the font spec part and given-mask (null: any style) and its
// text matches the search text by TextMatchesMode in mode (0 and above 4:
// the style alone; 1 whole, 2 starts, 3 ends, 4 contains; an empty search
// text is found at the start) with the chunk's search options (wildcards,
// case and accent sensitivity, word boundaries; its regular-expression
// option has no effect here).
int FindTextChunkInternal(VexilRTChunk* chunk, int within, DWORD first, DWORD last,
                          const char* search, WORD search_length, WORD mode,
                          const RTFontPart* font, const RTFontGiven* given);

// The 1-based ordinal of the first named element of target_type whose name
// matches, or 0: tables (1, the first id-name record 0xFF7A between a BEGIN
// and an END for 0xFFFB: the name at 26, its length at 4), buttons (3, the
// button record 0xFFAB: the name at 16 to the record's end) and layers (29,
// the first 0xFF7A between a BEGIN and an END for 0x6C). Elements count in
// list order, a bracketed one at its BEGIN, a button outside a bracket at
// its own record; the name record takes the range test of
// FindTextChunkInternal, and the name is compared by TextMatchesMode with
// the chunk's search options. Every other target type gives 0.
int FindNamedChunkInternal(VexilRTChunk* chunk, int within, DWORD first, DWORD last,
                           const char* search, WORD search_length, WORD mode, WORD target_type);

}  // namespace qv
