// Hotspot code prepared in the session's message buffer: see hotspot_code.h.
#include "chunk/hotspot_code.h"

#include <cstring>
#include <strings.h>

#include "LSXLsiSession.h"
#include "core/errhook.h"
#include "platform/formula.h"
#include "platform/memory.h"
#include "platform/status.h"

namespace qv {
namespace {

// Each preparation writes from the start of the session's one message buffer, so its code must be
// used before the next preparation replaces it. The message word is zeroed first and set only on
// success, so after a failure it stays 0 even where bytes were already copied. A formula's compile
// status comes back separately, for RaiseFormulaError to turn into a message.
constexpr WORD kStatusTextLimit = 1024;

// Appends length bytes to the buffer at *used; false when they do not fit.
bool Put(LSXLsiSession* session, DWORD* used, const char* bytes, DWORD length) {
  // Since *used never passes the buffer size, the subtraction cannot wrap, whereas *used + length
  // could for a huge length.
  if (length > kMessageBufferSize - *used) return false;
  std::memcpy(session->messageBuffer + *used, bytes, length);
  *used += length;
  return true;
}
bool PutText(LSXLsiSession* session, DWORD* used, const char* text) {
  return Put(session, used, text, static_cast<DWORD>(std::strlen(text)));
}

}  // namespace

HotspotCodeResult PrepareFormulaCode(LSXLsiSession* session, const char* code, DWORD length,
                                     STATUS* status) {
  *status = NOERROR;
  session->messageWord = 0;
  // The compiler takes a 16-bit length: 65537 would be cut to 1 and a single byte compiled.
  if (length > 0xFFFF) return HotspotCodeResult::kTooLong;
  DHANDLE compiled = NULLHANDLE;
  WORD compiled_length = 0;
  const STATUS compile = FormulaCompile(nullptr, 0, code, static_cast<WORD>(length), &compiled,
                                        &compiled_length, nullptr, nullptr, nullptr, nullptr,
                                        nullptr);
  if (compile != NOERROR) {
    *status = compile;
    return HotspotCodeResult::kNotCompiled;
  }
  HotspotCodeResult result = HotspotCodeResult::kReady;
  if (compiled_length == 0) {
    result = HotspotCodeResult::kEmpty;
  } else if (compiled_length > kMessageBufferSize) {
    result = HotspotCodeResult::kTooLong;
  } else if (const void* bytes = MemLock(compiled)) {
    std::memcpy(session->messageBuffer, bytes, compiled_length);
    session->messageWord = compiled_length;
    MemUnlock(compiled);
  } else {
    result = HotspotCodeResult::kEmpty;
  }
  // Reached on every path after a successful compile, once the memory is unlocked.
  MemFree(compiled);
  return result;
}

HotspotCodeResult PrepareLotusScriptCode(LSXLsiSession* session, const char* code, DWORD length) {
  // The forward declaration and the event binding both name Click, so the module needs a routine
  // of that name.
  static constexpr const char* kHead[] = {
      "'++LotusScript Development Environment:2:5:(Options):0:66\n", "\n",
      "'++LotusScript Development Environment:2:5:(Forward):0:1\n",
      "Declare Sub Click(Source As Button)\n", "\n",
      "'++LotusScript Development Environment:2:5:(Declarations):0:2\n", "\n",
      "'++LotusScript Development Environment:2:2:BindEvents:1:129\n",
      "Private Sub BindEvents(Byval Objectname_ As String)\n", "  Static Source As BUTTON\n",
      "  Set Source = Bind(Objectname_)\n", "  On Event Click From Source Call Click\n",
      "End Sub\n", "\n", "'++LotusScript Development Environment:2:2:Click:1:12\n"};
  session->messageWord = 0;
  DWORD used = 0;
  for (const char* line : kHead)
    if (!PutText(session, &used, line)) return HotspotCodeResult::kTooLong;
  // The code's own Click routine, or the code wrapped in one.
  bool has_click = false;
  // Adding to i avoids length - 9, which would wrap for code under nine bytes; five bytes give no
  // pass at all.
  for (DWORD i = 0; i + 9 <= length && !has_click; ++i)
    has_click = strncasecmp(code + i, "Sub Click", 9) == 0;
  bool fits = true;
  if (!has_click) fits = PutText(session, &used, "Sub Click(Source As Button)\n");
  fits = fits && Put(session, &used, code, length);
  // The leading newline keeps End Sub off the code's last line when that has no line break.
  if (!has_click) fits = fits && PutText(session, &used, "\nEnd Sub");
  // The message word holds 16 bits; 65536 would be stored as 0.
  if (!fits || used > 0xFFFF) return HotspotCodeResult::kTooLong;
  session->messageWord = static_cast<WORD>(used);
  return HotspotCodeResult::kReady;
}

HotspotCodeResult PrepareScriptText(LSXLsiSession* session, const char* code, DWORD length) {
  session->messageWord = 0;
  // A length equal to the buffer size is refused too, as the zero byte needs room.
  if (length >= kMessageBufferSize) return HotspotCodeResult::kTooLong;
  std::memcpy(session->messageBuffer, code, length);
  session->messageBuffer[length] = '\0';
  session->messageWord = static_cast<WORD>(length + 1);
  return HotspotCodeResult::kReady;
}

void RaiseFormulaError(STATUS status) {
  // The sizeof counts the prefix's 7 characters and its zero, so 1032 bytes hold the text's 1024
  // from position 7.
  char message[sizeof "Orsan: " + kStatusTextLimit];
  std::strcpy(message, "Orsan: ");
  StatusGetText(0, status, message + 7, kStatusTextLimit);
  RaiseErrorText(message);
}

}  // namespace qv
