// Compose hotspots for wiki references in one pass (action 2820): a text
// record that is, from its first to its last character, one written
// reference between the wiki delimiters (behind the tag, the second text,
// and ':' when one is given) and stands outside every hotspot becomes an
// empty text record in its own font followed by an action hotspot. The
// hotspot runs the option text (the compose formula up to its insert text)
// with the title before '#' as one string literal, shows the text after
// '|' (else the title) in the item's hotspot font, and carries the options
// "HotspotHTMLClass=" ("WikiLink" and the tag) and "HotspotHTMLTitle=" (the
// title), each quoted with a quote mark the value does not hold. A title
// no quote mark can enclose stays text, with a log line.
//
// The records are those the hotspot method followed by emptying the text
// gives for the same reference. A reference the pass cannot settle that
// way is left as it stands and counted in the session's property counter,
// so that the caller settles it one reference at a time: a text inside a
// bracketed run or beside a text effect (the text target is then more than
// this record), a bidirectional text, a text of 1,000 bytes or more or one
// holding a NUL, a formula or option text that does not fit the pass's
// work buffers or does not compile, and every reference of an item whose
// permanent pen is on (emptying the text then changes its font).
#pragma once
#include "platform/types.h"

namespace qv {

struct RTActionContext;

// The arm for the record at the context's current node. *drop: the record
// went out as the empty text and its hotspot.
STATUS WikiComposeRecord(const BYTE* record, WORD signature, DWORD length, RTActionContext* ctx,
                         bool* drop);

// On: the chunk's WikiMatching composes every reference one at a time, as
// it does with what the pass leaves (off: the pass first). Both give the
// same records; the switch lets a comparison run both on one body.
void SetWikiComposeOneAtATime(bool on);

}  // namespace qv
