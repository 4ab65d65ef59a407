// The undo of earlier wiki links: before references are resolved again,
// the action hotspots and links an earlier run of the chunk's WikiMatching
// made (known by their HTML class "WikiLink", followed by the tag when one
// is used) go back to the delimited text they were made from, so that
// every run starts from the written references.
//
// The text put back: the opening pair, the tag and ':' (with a tag), then
// the hotspot's HTML title when it is not empty and differs from the text
// it shows, followed by '|' and the shown text when the title's part
// before '#' is not empty and differs from it; otherwise the shown text
// alone; then the closing pair. The hotspot or link wrapper goes, the
// text stays.
//
// A hotspot or link is left as it stands when its text or title does not
// fit the 1,024 bytes read, when the text put back would pass that, when
// it is a URL link (the link removal keeps those), or when its wrapper
// does not go (its text is then put back as it was). The first failure of
// a setting or removal is returned; the walk goes on after it.
#pragma once
#include "platform/types.h"

namespace qv {

class VexilRTChunk;

// Undoes the wiki action hotspots, then the wiki links, of the chunk's
// targets. open and close: the two-character pairs; tag: empty for none.
// 0, or the first failure's status.
STATUS UndoWikiLinks(VexilRTChunk* chunk, const char* open, const char* close, const char* tag);

}  // namespace qv
