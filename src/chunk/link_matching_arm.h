// The per-record arm of link matching (action 2386): each qualifying text
// record of the walk is scanned for the keys of the session's key table;
// an accepted occurrence splits the record, and by the run's mode
// (sub-action) the matched text becomes a link to the key's document, a URL
// link or popup with the result formula's value (2386, 2805), text in the
// link font (2802), the key document's value or rich text after, before or
// instead of it (2801, 2803, 2806), or an entry of the keyword list (2804,
// the item unchanged). Text runs held between BEGIN and END wrappers go out
// again with their wrappers. Output made for a match carries the emitter's
// mark, so that later passes leave it alone; the pass asks the run for
// another pass when it changed something.
#pragma once
#include "chunk/actions.h"
#include "chunk/link_keys.h"
#include "core/globals.h"
#include "platform/types.h"

namespace qv {

class VexilRTItem;
struct RTActionContext;

// The modes (sub-actions) of link matching.
constexpr DWORD kLinkModeLink = kActionLinkMatching;
constexpr DWORD kLinkModeAppend = 2801;
constexpr DWORD kLinkModeHighlight = 2802;
constexpr DWORD kLinkModeInsert = 2803;
constexpr DWORD kLinkModeKeyword = kSubActionKeywordMatching;
constexpr DWORD kLinkModePopup = 2805;
constexpr DWORD kLinkModeReplace = 2806;

// The keyword list holds at most this many characters (with its terminator
// it fits the session's message buffer); nothing more is added once it
// holds kKeywordListFull.
constexpr DWORD kKeywordListLimit = 65341;
constexpr DWORD kKeywordListFull = 64906;
// A match grown to its word is at most a text record's text (a record
// is shorter than this; positions in it fit 16 bits).
constexpr DWORD kMatchedTextSize = 65536;

// The work buffers of one run, made by the operation that runs the passes
// (session globals, linkMatchingWork) and read by the arm.
struct LinkMatchingWork {
  char key[kLinkMatchingKeyLength + 1];
  char matched[kMatchedTextSize];
  char result[kLinkValueTextSize];
  DWORD resultLength = 0;
  char keywords[kKeywordListLimit + 1];
  DWORD keywordLength = 0;
  // The NOTES.INI setting Brevandel begins with "Twitter" (read once per
  // run): URL links to a key document with a TwitterID name that user.
  int twitterLinks = 0;
};

// 1 for action 2386.
int IsLinkMatchingAction(WORD code);

// The font slots of a run, before anything is loaded: slot 0, the link font
// of highlighted matches: with a result formula the item's URLFont, else
// its HyperlinkFont for the link modes (2386, 2816, 2819) and its
// HighlightFont for the others ("BLUE +UNDERLINE", "BLUE +UNDERLINE",
// "RED +BOLD" when the item has none); slot 1 the value of "MatchFont="
// in the run's properties text (none: every font qualifies).
STATUS PrepareLinkMatching(RTActionContext* ctx, VexilRTItem* item);

// The arm for the record at the context's current node. *drop: the record
// went out already (in pieces, or again with its held wrappers) or is held.
STATUS LinkMatchRecord(const BYTE* record, WORD signature, DWORD length, RTActionContext* ctx,
                       bool* drop);

}  // namespace qv
