// A text run rewritten with every match of a search text replaced.
#include <algorithm>
#include <cstring>

#include "LSXLsiSession.h"
#include "VexilRTChunk.h"
#include "core/status_codes.h"
#include "options/text_internal.h"
#include "options/text_search.h"
#include "platform/status.h"
#include "records/action_codes.h"
#include "records/actioncontext.h"

namespace qv {

// Rewrites one text run with its matches replaced, building the result in a session scratch text
// and leaving the run itself alone. The chunk's flags and the action's search text drive the
// finder; for each match the action's option text supplies the bytes to put in. Any piece that
// does not fit refuses the whole result, so a caller never gets a shortened one.
ChunkSearchOptions SearchOptionsOf(const VexilRTChunk* chunk) {
  ChunkSearchOptions o;
  if (chunk == nullptr) return o;
  o.caseSensitive = chunk->caseSensitive;
  o.accentSensitive = chunk->accentSensitive;
  o.wholeWord = chunk->searchWordBoundaries;
  return o;
}

// The text is borrowed from ctx, not copied, and strlen bounds the length. With option text
// "abcdef", a sub-action of 3 gives "abc"; under the font action a match of 4 bytes gives "abcd".
Replacement ReplacementFor(const RTActionContext* ctx, WORD match_length) {
  Replacement r;
  if (ctx->optionText != nullptr) r.text = ctx->optionText;
  const std::size_t own = std::strlen(r.text);
  if (ctx->actionCode == kActionReplaceTextInFont)
    r.length = std::min<std::size_t>(match_length, own);
  else
    r.length = ctx->subAction != 0 ? std::min<std::size_t>(ctx->subAction, own) : own;
  return r;
}

STATUS ReplaceTextInRun(const char* run, WORD length, RTActionContext* ctx, WORD* result_length) {
  if (result_length != nullptr) *result_length = 0;
  if (ctx == nullptr || ctx->session == nullptr || ctx->secondText == nullptr ||
      (run == nullptr && length != 0))
    return kStatusBadArgument;
  LSXLsiSession* session = ctx->session;
  const char* search = ctx->secondText;
  const auto search_length =
      static_cast<WORD>(ctx->numbers[0] != 0 ? ctx->numbers[0] : std::strlen(search));
  const ChunkSearchOptions options = SearchOptionsOf(ctx->chunk);
  const CSETINFO* info = SessionNativeCset(session);

  // The run, the search text and the option text must not lie in either scratch text, since both
  // are written while those are still being read.
  char* out = session->scratch2;
  char* matched = session->scratch1;
  constexpr DWORD kRoom = kScratchTextSize - 1;  // the NUL
  DWORD written = 0;
  auto put = [&](const char* bytes, std::size_t n) {
    // written never passes kRoom, so the subtraction cannot wrap, whereas a sum could.
    if (n > kRoom - written) return false;
    std::memcpy(out + written, bytes, n);
    written += static_cast<DWORD>(n);
    return true;
  };
  auto refuse = [&]() {
    out[0] = '\0';
    return kStatusGenericFailure;
  };

  WORD at = 0;
  while (at < length) {
    WORD match_length = 0;
    const int found = FindTextInRun(run + at, static_cast<WORD>(length - at), search, search_length,
                                    ctx->wildcard, options.caseSensitive, options.accentSensitive,
                                    options.wholeWord, &match_length, info);
    // An empty match would leave the position where it is and could repeat the loop forever.
    if (found < 0 || match_length == 0) break;
    if (match_length > kRoom) return refuse();
    std::memcpy(matched, run + at + found, match_length);
    matched[match_length] = '\0';
    const Replacement replacement = ReplacementFor(ctx, match_length);
    if (!put(run + at, static_cast<std::size_t>(found)) ||
        !put(replacement.text, replacement.length))
      return refuse();
    // The search goes on behind the match in the run, so replacements are not searched again.
    // Replacing "-" by "--" in "a-b-c" moves at to 2, then 4, and the tail "c" completes
    // "a--b--c".
    at = static_cast<WORD>(at + found + match_length);
  }
  if (!put(run + at, static_cast<std::size_t>(length - at))) return refuse();
  out[written] = '\0';
  if (result_length != nullptr) *result_length = static_cast<WORD>(written);
  return NOERROR;
}

}  // namespace qv
