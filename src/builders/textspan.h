// The text-span action of the chunk engine: one span of text (an optional
// text effect, an optional BEGIN bracketing text, one text record, its
// colour and language records, the END) described, tested, restyled,
// highlighted or rewritten, and re-emitted. A rewrite keeps the span's
// language records in their places among its text, so each piece of text
// keeps the language it had.
#pragma once
#include "platform/types.h"
#include "records/action_codes.h"

namespace qv {

struct RTActionContext;
struct RTRecordNode;

// The language span that holds the text after node: the nearest language
// record at or before node, walking back through the list, when it is a
// language begin (0x6F, its entry number naming the language); null when
// it is a language end (0x6E) or there is none.
const RTRecordNode* LanguageSpanAt(const RTRecordNode* node);

// Applies the context's action to the span that starts at its current
// node, emitting through the context's emit state. The span runs to its
// text record, or to its END when it begins with a BEGIN (to the list's
// end when the END is missing).
//   13: the span's font described (FontToText, sub-action as property id)
//       into the session's third scratch text; result taken.
//   2368: "1" into the first scratch text and result taken when the span
//       matches the match spec (slot 1 of the context's font spec).
//   2363, 2372: a matching span re-emitted with the change (slot 0) applied:
//       text effect when needed, BEGIN / colour / END when a colour is.
//   2373: each match of the search text (second text, number 2 bytes) its
//       own text record in the changed style, the text around the matches
//       in the span's own style.
//   2392, 2399: the same with each match replaced by the option text,
//       restyled when the item's replace-font switch is on (2392) or the
//       chunk's replacement font spec parses (2399; nothing while the
//       chunk's replace lock is set).
//   2824: with an empty value the span's text out of every language span:
//       the span without its language records, a language span open
//       before it closed in front of it, the one open after its last
//       record opened again behind it. A span in no language span and
//       without language records, or a value, is not taken.
// A span the action takes sets the position counter to its last record
// number; otherwise, with the re-emit flag, the span goes out unchanged.
// A span with no text record (an END first, or the end of the list) gives
// 257; else the status of the last emit (the first failing one ends it).
STATUS ActOnTextSpan(RTActionContext* ctx);

}  // namespace qv
