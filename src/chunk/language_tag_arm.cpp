// The read arm of the LanguageTag property: the language span that holds a
// text, found as the renderer finds it, and the tag its entry names.
#include "chunk/language_tag_arm.h"

#include <cctype>
#include <cstring>

#include "LSXLsiSession.h"
#include "VexilRTItem.h"
#include "builders/textspan.h"
#include "platform/status.h"
#include "records/actioncontext.h"
#include "records/layouts.h"
#include "records/rtnotes.h"
#include "render/text_runs.h"
#include "session/xmlprops_stream.h"

namespace qv {

STATUS ReadLanguageTag(RTActionContext* ctx) {
  ctx->resultTaken = 1;
  char* out = ctx->session->scratch3;
  out[0] = '\0';
  const RTRecordNode* span = LanguageSpanAt(ctx->currentNode);
  if (span == nullptr) return NOERROR;
  const VexilRTItem* item = ctx->emit.item;
  NOTEHANDLE note = NULLHANDLE;
  if (item != nullptr)
    note = item->evaluationNoteHandle != NULLHANDLE ? item->evaluationNoteHandle : item->noteHandle;
  char tag[kLanguageTagSize] = {};
  if (GetTextPropertyLanguage(note, SpanRecordView(span).prop_id(), tag, sizeof tag) != NOERROR)
    return NOERROR;
  for (const char* c = tag; *c != '\0'; ++c) {
    if (!std::isalnum(static_cast<BYTE>(*c)) && *c != '-') return NOERROR;
  }
  std::memcpy(out, tag, sizeof tag);
  return NOERROR;
}

}  // namespace qv
