// The task's messages written into a body through a chunk of its item.
#include "server/body_message.h"

#include <cstring>

#include "VexilRTChunk.h"
#include "VexilRTItem.h"
#include "core/status_codes.h"
#include "platform/status.h"

namespace qv {

namespace {
constexpr DWORD kLongestMessage = 0xFFFE;  // the text and its terminator fit a length word
}  // namespace

STATUS WriteBodyMessage(VexilRTItem* item, const char* text, const char* font) {
  if (item == nullptr || text == nullptr) return kStatusBadArgument;
  const size_t length = std::strlen(text);
  if (length > kLongestMessage) return kStatusBadArgument;
  VexilRTChunk* chunk = item->DefineChunk("Everything");
  if (chunk == nullptr) return item->status != NOERROR ? item->status : kStatusGenericFailure;
  STATUS status = chunk->AppendText(text, static_cast<WORD>(length + 1), font);
  if (status == NOERROR) status = chunk->AppendNewLines(0, 1);
  delete chunk;
  return status;
}

}  // namespace qv
