// The chunk's text value, digests and paragraph-definition expansion: one
// engine run each through the editing frame, the answer left in the
// session's message buffer or copied to the caller.
#include <cstring>

#include "LSXLsiSession.h"
#include "VexilRTChunk.h"
#include "chunk/edit_frame.h"
#include "core/status_codes.h"
#include "platform/cset.h"
#include "platform/status.h"
#include "records/action_codes.h"

namespace qv {
namespace {

// The text property id the text value runs with.
constexpr DWORD kTextPropertyId = 2332;
// The most text bytes the text read gathers.
constexpr DWORD kTextValueLimit = 65341;

bool Usable(const VexilRTChunk* chunk) {
  return chunk->session != nullptr && chunk->item != nullptr;
}

WORD RunDigest(VexilRTChunk* chunk, WORD code, DWORD sub_action) {
  chunk->status = NOERROR;
  if (!Usable(chunk)) return chunk->status;
  chunk->session->messageBuffer[0] = '\0';
  chunk->session->messageWord = 0;
  RunEditFrame(chunk, code, sub_action, 0, 0, 0, nullptr, nullptr);
  return chunk->status;
}

// The bytes of the first chars characters of text (length bytes), never
// past length.
DWORD BytesOfChars(const char* text, DWORD length, DWORD chars) {
  DWORD bytes = 0;
  if (CsetBytesForChars(CsetGetNative(), text, chars, &bytes, length) != NOERROR) return length;
  return bytes < length ? bytes : length;
}

}  // namespace

DWORD VexilRTChunk::GetTextValue(const char* sub_definition, char* buffer, DWORD length,
                                 int all_runs, const char* separator) {
  if (buffer != nullptr && length > 0) buffer[0] = '\0';
  status = NOERROR;
  if (!Usable(this)) return 0;
  LSXLsiSession* s = session;
  s->scratch1[0] = '\0';
  s->messageBuffer[0] = '\0';
  s->messageWord = 0;
  AlterRichText(kActionGetText, kTextPropertyId, static_cast<DWORD>(all_runs != 0 ? 1 : 0), 0, 0,
                separator, nullptr, sub_definition, nullptr);
  if (status == kStatusNoTarget) status = NOERROR;
  if (buffer == nullptr || length == 0) return 0;
  DWORD n = s->messageWord;
  if (n > kTextValueLimit) n = kTextValueLimit;
  if (n >= length) {
    // Cut on a whole character.
    DWORD whole = 0;
    while (whole < n) {
      DWORD bytes = 0;
      if (CsetBytesForChars(CsetGetNative(), s->messageBuffer + whole, 1, &bytes, n - whole) !=
              NOERROR ||
          bytes == 0 || whole + bytes > length - 1)
        break;
      whole += bytes;
    }
    n = whole;
  }
  std::memcpy(buffer, s->messageBuffer, n);
  buffer[n] = '\0';
  return n;
}

WORD VexilRTChunk::SetTextValue(const char* sub_definition, const char* text, WORD length,
                                const char* font_spec) {
  if (sub_definition == nullptr || sub_definition[0] == '\0') return 0;
  status = NOERROR;
  if (!Usable(this)) return status;
  const char* value = text != nullptr ? text : "";
  const DWORD own = std::strlen(value);
  const DWORD bytes = length == 0 ? own : BytesOfChars(value, own, length);
  AlterRichText(kActionSetText, kTextPropertyId, bytes, 0, 0, value, font_spec, sub_definition,
                nullptr);
  if (status == kStatusNoTarget) status = NOERROR;
  return status;
}

WORD VexilRTChunk::GetTextMD5(char* /*unused*/) { return RunDigest(this, kActionTextMD5, 2650); }

WORD VexilRTChunk::GetRichTextMD5(char* /*unused*/) {
  return RunDigest(this, kActionRichTextMD5, 2651);
}

void VexilRTChunk::ExpandPabDefs(const char* options) {
  status = NOERROR;
  if (!Usable(this)) return;
  RunEditFrame(this, kActionExpandPabDefs, 0, 0, 0, 0, options, nullptr);
}

}  // namespace qv
