// The chunk methods of programmable hotspots: the kind and code type read
// from the kind text, the code prepared in the session's message buffer
// (compiled formula, LotusScript module text, or script text with its
// terminator), then one run of the editing frame with action 2423.
#include <cstdio>
#include <cstring>
#include <strings.h>

#include "LSXLsiSession.h"
#include "VexilRTChunk.h"
#include "VexilRTItem.h"
#include "builders/button_control.h"
#include "chunk/edit_frame.h"
#include "core/errhook.h"
#include "core/globals.h"
#include "core/status_codes.h"
#include "platform/formula.h"
#include "platform/memory.h"
#include "platform/status.h"
#include "records/action_codes.h"

namespace qv {
namespace {

constexpr char kDefaultLabel[] = "Action Hotspot";
constexpr WORD kDefaultLabelLength = sizeof kDefaultLabel - 1;
constexpr DWORD kComputedTextCode = kHotspotNoText | kHotspotFormulaData;
constexpr WORD kStatusTextLimit = 1024;

bool Has(const char* text, const char* word) { return strcasestr(text, word) != nullptr; }

// The kind: the first keyword found wins. 0 when none.
WORD HotspotKind(const char* text) {
  struct Row {
    const char* word;
    WORD kind;
  };
  static constexpr Row kRows[] = {
      {"ACTION", kHotspotTypeAction},      {"BUTTON", kHotspotTypeButton},
      {"POPUP", kHotspotTypePopup},        {"MOUSEOVER", kHotspotTypeMouseOver},
      {"COMPUTEDTEXT", kHotspotTypePopup}, {"SUBFORM", kHotspotTypeSubform},
      {"FILEUPLOAD", kHotspotTypeFileUpload}, {"FILE UPLOAD", kHotspotTypeFileUpload}};
  for (const Row& row : kRows)
    if (Has(text, row.word)) return row.kind;
  return 0;
}

// The code type: the first keyword found wins; formula when none.
DWORD HotspotCodeType(const char* text) {
  struct Row {
    const char* word;
    DWORD code;
  };
  static constexpr Row kRows[] = {
      {"COMPUTEDTEXT", kComputedTextCode}, {"FORMULA", kHotspotFormulaData},
      {"LOTUSSCRIPT", kHotspotScriptData}, {"LOTUSCRIPT", kHotspotScriptData},
      {"JAVASCRIPT", kHotspotJavaScript},  {"FILEUPLOAD", 0},
      {"FILE UPLOAD", 0},                  {"SUBFORM", 0},
      {"TEXT", 0}};
  for (const Row& row : kRows)
    if (Has(text, row.word)) return row.code;
  return kHotspotFormulaData;
}

// A form, subform or page body: "$Body..." or "$ImageData".
bool IsDesignBody(const VexilRTItem* item) {
  const char* name = item != nullptr ? item->itemName : nullptr;
  if (name == nullptr) return false;
  return strncasecmp(name, "$Body", 5) == 0 || strcasecmp(name, "$ImageData") == 0;
}

WORD Refuse(VexilRTChunk* chunk, const char* message) {
  chunk->errorCode = kCodeInvalidArgument;
  RaiseErrorText(message);
  return kStatusBadArgument;
}

// The refusals of kind and code pairs; null when the pair is built.
const char* RefusalOf(WORD kind, DWORD code, const VexilRTItem* item) {
  const bool script = (code & (kHotspotScriptData | kHotspotJavaScript)) != 0;
  if ((kind == kHotspotTypePopup || kind == kHotspotTypeMouseOver) && script)
    return "Orsan: Error in argument #1";
  if (kind == kHotspotTypeSubform) {
    if (!IsDesignBody(item)) return "Orsan: Attempt to add subform to data document failed";
    if (script) return "Orsan: Subform specified by other than simple name or formula";
  }
  if (kind == kHotspotTypeFileUpload && !IsDesignBody(item))
    return "Orsan: Attempt to add file upload to data document failed";
  return nullptr;
}

// Appends length bytes to the buffer at *used; false when they do not fit.
bool Put(LSXLsiSession* session, DWORD* used, const char* bytes, DWORD length) {
  if (length > kMessageBufferSize - *used) return false;
  std::memcpy(session->messageBuffer + *used, bytes, length);
  *used += length;
  return true;
}
bool PutText(LSXLsiSession* session, DWORD* used, const char* text) {
  return Put(session, used, text, static_cast<DWORD>(std::strlen(text)));
}

// The LotusScript module around the code: its sections, the event binding
// and the Click routine (the code's own when it has one).
bool LotusScriptModule(LSXLsiSession* session, const char* code, DWORD length) {
  static constexpr const char* kHead[] = {
      "'++LotusScript Development Environment:2:5:(Options):0:66\n", "\n",
      "'++LotusScript Development Environment:2:5:(Forward):0:1\n",
      "Declare Sub Click(Source As Button)\n", "\n",
      "'++LotusScript Development Environment:2:5:(Declarations):0:2\n", "\n",
      "'++LotusScript Development Environment:2:2:BindEvents:1:129\n",
      "Private Sub BindEvents(Byval Objectname_ As String)\n", "  Static Source As BUTTON\n",
      "  Set Source = Bind(Objectname_)\n", "  On Event Click From Source Call Click\n",
      "End Sub\n", "\n", "'++LotusScript Development Environment:2:2:Click:1:12\n"};
  DWORD used = 0;
  for (const char* line : kHead)
    if (!PutText(session, &used, line)) return false;
  // The code's own Click routine, or the code wrapped in one.
  bool has_click = false;
  for (DWORD i = 0; i + 9 <= length && !has_click; ++i)
    has_click = strncasecmp(code + i, "Sub Click", 9) == 0;
  bool fits = true;
  if (!has_click) fits = PutText(session, &used, "Sub Click(Source As Button)\n");
  fits = fits && Put(session, &used, code, length);
  if (!has_click) fits = fits && PutText(session, &used, "\nEnd Sub");
  if (!fits) return false;
  session->messageWord = static_cast<WORD>(used);
  return true;
}

// A compiled formula into the message buffer. 0, or 1028 (with the
// platform's message for a formula that does not compile).
WORD CompileInto(VexilRTChunk* chunk, LSXLsiSession* session, const char* code, WORD length) {
  DHANDLE compiled = NULLHANDLE;
  WORD compiled_length = 0;
  const STATUS status = FormulaCompile(nullptr, 0, code, length, &compiled, &compiled_length,
                                       nullptr, nullptr, nullptr, nullptr, nullptr);
  if (status != NOERROR) {
    char message[sizeof "Orsan: " + kStatusTextLimit];
    std::strcpy(message, "Orsan: ");
    StatusGetText(0, status, message + 7, kStatusTextLimit);
    return Refuse(chunk, message);
  }
  WORD result = NOERROR;
  const void* bytes = compiled_length != 0 && compiled_length <= kMessageBufferSize
                          ? MemLock(compiled)
                          : nullptr;
  if (bytes == nullptr) {
    result = kStatusBadArgument;
  } else {
    std::memcpy(session->messageBuffer, bytes, compiled_length);
    session->messageWord = compiled_length;
    MemUnlock(compiled);
  }
  MemFree(compiled);
  return result;
}

WORD RunHotspot(VexilRTChunk* chunk, const char* kind_text, const char* code, WORD code_length,
                const char* options, const char* label, WORD label_length, int placement) {
  PlacementScope place(chunk, placement);
  LSXLsiSession* session = chunk->session;
  SessionGlobals* g = session->globals;
  chunk->eventWritePosition = 0;
  g->hotspotCodeType = kHotspotFormulaData;
  const char* kinds = kind_text != nullptr ? kind_text : "";
  const WORD kind = HotspotKind(kinds);
  if (kind == 0) return kStatusBadArgument;
  const DWORD code_type = HotspotCodeType(kinds);
  if (const char* refusal = RefusalOf(kind, code_type, chunk->item))
    return Refuse(chunk, refusal);

  // The code, prepared in the message buffer (none: an empty one).
  session->messageWord = 0;
  session->messageBuffer[0] = '\0';
  const DWORD length =
      code == nullptr ? 0
                      : static_cast<DWORD>(code_length == 0 ? std::strlen(code)
                                                            : strnlen(code, code_length));
  if (length != 0) {
    bool fits = true;
    if ((code_type & kHotspotFormulaData) != 0) {
      if (length > 0xFFFF) return kStatusBadArgument;
      const WORD status = CompileInto(chunk, session, code, static_cast<WORD>(length));
      if (status != NOERROR) return status;
    } else if (code_type == kHotspotScriptData) {
      fits = LotusScriptModule(session, code, length);
    } else {
      fits = length < kMessageBufferSize;
      if (fits) {
        std::memcpy(session->messageBuffer, code, length);
        session->messageBuffer[length] = '\0';
        session->messageWord = static_cast<WORD>(length + 1);
      }
    }
    if (!fits) {
      char message[128];
      std::snprintf(message, sizeof message,
                    "ORSAN: Hotspot code of %u bytes does not fit its %u-byte buffer.",
                    static_cast<unsigned>(length), static_cast<unsigned>(kMessageBufferSize));
      session->messageWord = 0;
      return Refuse(chunk, message);
    }
  }

  g->hotspotKind = kind;
  g->hotspotCodeType = code_type;
  const bool labelled = label != nullptr && label_length != 0;
  return RunEditFrame(chunk, kActionHotspot, 0, 0, code_length,
                      labelled ? label_length : kDefaultLabelLength, options,
                      labelled ? label : kDefaultLabel);
}

}  // namespace

WORD VexilRTChunk::AppendHotspot(const char* kind, const char* code, WORD code_length,
                                 const char* options, const char* label, WORD label_length) {
  return RunHotspot(this, kind, code, code_length, options, label, label_length, 1);
}

WORD VexilRTChunk::InsertHotspot(const char* kind, const char* code, WORD code_length,
                                 const char* options, const char* label, WORD label_length) {
  return RunHotspot(this, kind, code, code_length, options, label, label_length, 0);
}

}  // namespace qv
