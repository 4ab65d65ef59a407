// The undo of earlier wiki links in one pass (action 2821): a hotspot
// bracket (a BEGIN of a V4 hotspot up to its END) whose attribute record
// carries a wiki class ("WikiLink", then the tag when one is given; without
// a tag a link may also carry one of the link kinds after it) and that is
// an action hotspot or a link to a document goes out as one text record:
// the reference written back between the wiki delimiters, in the font of
// the text the bracket showed. The text written back is the one the
// one-at-a-time undo writes (see wiki_undo.h).
//
// The records are those the one-at-a-time undo (the text set, then the
// hotspot or link removal) gives for the same bracket. A bracket of another
// class, or one that undo leaves as it stands (its text or title longer
// than the texts read, a reference written back that would pass them),
// goes out unchanged. A bracket with a wiki class the pass cannot settle
// that way is left as it stands and counted in the session's property
// counter, so that the caller undoes it one element at a time: a bracket
// holding more or other records than a hotspot or document link made by
// the wiki method (several texts, a text effect, a nested bracket, another
// resource), a bracket inside another hotspot, a text of 1,000 bytes or
// more, a NUL in the text, class or title, an attribute record whose
// lengths run past it, and every bracket of an item whose permanent pen is
// on (the text set then changes the font).
#pragma once
#include "platform/types.h"

namespace qv {

struct RTActionContext;

// The arm for the record at the context's current node. *drop: the record
// (and its bracket) went out as the written reference, or went with it.
STATUS WikiUndoRecord(const BYTE* record, WORD signature, DWORD length, RTActionContext* ctx,
                      bool* drop);

// On: the chunk's WikiMatching undoes every earlier element one at a time,
// as it does with what the pass leaves (off: the pass first). Both give
// the same records; the switch lets a comparison run both on one body.
void SetWikiUndoOneAtATime(bool on);
bool WikiUndoOneAtATime();

}  // namespace qv
