// Note links changed in a chunk's targets (action 2362): doclink records,
// link references into the note's $Links item and the note-link resources
// of link hotspots are compared with the criteria of a change request and,
// when they pass, rewritten with its new ids and texts; every link that
// still refers to $Links becomes a self-contained record on the way.
//
// The request is a value the caller hands to the one run it is made for:
// its ids and texts are copied into it, and no later run (a repair, a link
// property set) sees it. A run without a request converts the $Links
// references and changes nothing else.
#pragma once
#include <array>
#include <optional>
#include <string>

#include "platform/types.h"
#include "records/action_codes.h"

namespace qv {

class VexilRTChunk;
struct RTActionContext;

// One side of a change request: each field is either not set or set. A
// text set to a single blank stands for an empty text among the new values,
// and for a text that is exactly one blank among the criteria.
struct DoclinkValues {
  std::optional<std::array<BYTE, 8>> replicaId;
  std::optional<std::array<BYTE, 16>> viewId;
  std::optional<std::array<BYTE, 16>> noteId;
  std::optional<std::string> comment;     // a link's comment, a resource's file hint
  std::optional<std::string> serverHint;
  std::optional<std::string> anchor;
};

struct DoclinkChangeRequest {
  DoclinkValues criteria;
  DoclinkValues newValues;
};

// Sub-action of the repair: doclink records pass unchanged, link
// references are still made self-contained.
constexpr DWORD kDoclinkRepairSubAction = kActionFixup;

// Runs action 2362 on the chunk through the editing frame with the
// request in force for this run only (null: an empty request), and the
// sub-action. Returns the chunk's status word.
WORD RunDoclinkChange(VexilRTChunk* chunk, const DoclinkChangeRequest* request,
                      DWORD sub_action);
// Puts the request in force for the runs that follow (null: an empty
// request) and returns the one it replaces, for the caller to put back
// after its run (the chunk's AlterRichText, narrowed by a sub-definition).
// The run itself is the caller's, so that a program that links the arms
// without the editing methods keeps them out.
const DoclinkChangeRequest* SwapDoclinkRequest(const DoclinkChangeRequest* request);

// The arm for the record at the context's current node. *drop: the record
// went out rewritten already. 0, or 263 when no memory can be had.
STATUS DoclinkChangeRecord(const BYTE* record, WORD signature, DWORD length,
                           RTActionContext* ctx, bool* drop);

}  // namespace qv
