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
#include "chunk/hotspot_code.h"
#include "core/errhook.h"
#include "core/globals.h"
#include "core/status_codes.h"
#include "platform/status.h"
#include "records/action_codes.h"

namespace qv {
namespace {

// Turns a caller's kind text, code, options and label into a hotspot built by the editing frame.
// Two keyword tables read the same text separately, one for the kind and one for the code type,
// and the resulting pair is checked before any code is prepared. Kind, code type and prepared code
// reach the frame through the session and its globals rather than as arguments, so they must be
// set before the frame runs. Appending and inserting share this path and differ only in the
// placement value.
constexpr char kDefaultLabel[] = "Action Hotspot";
constexpr WORD kDefaultLabelLength = sizeof kDefaultLabel - 1;
// Two flags together: the formula bit sends computed text through the formula compiler in
// RunHotspot, which tests that bit rather than the whole value.
constexpr DWORD kComputedTextCode = kHotspotNoText | kHotspotFormulaData;

bool Has(const char* text, const char* word) { return strcasestr(text, word) != nullptr; }

// The kind: the first keyword found wins. 0 when none.
WORD HotspotKind(const char* text) {
  struct Row {
    const char* word;
    WORD kind;
  };
  // Row order decides when several words occur: "Action Button" gives the action kind, and
  // "ComputedText Button" gives a button because BUTTON stands before COMPUTEDTEXT.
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
  // COMPUTEDTEXT must stand before TEXT, which it contains. TEXT comes last so that a named
  // language wins: "Popup Text" gives 0, but "Popup Text Formula" gives formula code.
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
  // The first test compares five characters only, so "$Body_1" passes too; "$ImageData" must match
  // whole, in any letter case.
  return strncasecmp(name, "$Body", 5) == 0 || strcasecmp(name, "$ImageData") == 0;
}

WORD Refuse(VexilRTChunk* chunk, const char* message) {
  chunk->errorCode = kCodeInvalidArgument;
  RaiseErrorText(message);
  return kStatusBadArgument;
}

// The refusals of kind and code pairs; null when the pair is built.
const char* RefusalOf(WORD kind, DWORD code, const VexilRTItem* item) {
  // Action and button kinds pass with every code type; popups and mouse-overs take no script. A
  // null item counts as no design body, so subforms and file uploads are refused for it.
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

WORD RunHotspot(VexilRTChunk* chunk, const char* kind_text, const char* code, WORD code_length,
                const char* options, const char* label, WORD label_length, int placement) {
  PlacementScope place(chunk, placement);
  LSXLsiSession* session = chunk->session;
  SessionGlobals* g = session->globals;
  chunk->eventWritePosition = 0;
  // Set before the first early return, so a refused call doesn't leave the code type of an earlier
  // run behind.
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
  // A code_length of 0 means the text runs to its terminator. Otherwise it is an upper limit:
  // "abc" gives 3 with a limit of 10 and 2 with a limit of 2.
  const DWORD length =
      code == nullptr ? 0
                      : static_cast<DWORD>(code_length == 0 ? std::strlen(code)
                                                            : strnlen(code, code_length));
  if (length != 0) {
    HotspotCodeResult prepared = HotspotCodeResult::kReady;
    if ((code_type & kHotspotFormulaData) != 0) {
      STATUS compile = NOERROR;
      prepared = PrepareFormulaCode(session, code, length, &compile);
      if (prepared == HotspotCodeResult::kNotCompiled) {
        RaiseFormulaError(compile);
        chunk->errorCode = kCodeInvalidArgument;
        return kStatusBadArgument;
      }
      // Other formula failures return without a message, so the size message below is reached only
      // by script and plain text.
      if (prepared != HotspotCodeResult::kReady) return kStatusBadArgument;
    } else if (code_type == kHotspotScriptData) {
      prepared = PrepareLotusScriptCode(session, code, length);
    } else {
      prepared = PrepareScriptText(session, code, length);
    }
    if (prepared != HotspotCodeResult::kReady) {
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
  // Text and length fall back together: a label with length 0 also becomes the 14-character
  // default.
  const bool labelled = label != nullptr && label_length != 0;
  return RunEditFrame(chunk, kActionHotspot, 0, 0, code_length,
                      labelled ? label_length : kDefaultLabelLength, options,
                      labelled ? label : kDefaultLabel);
}

}  // namespace

// Passes placement 1, where InsertHotspot passes 0.
WORD VexilRTChunk::AppendHotspot(const char* kind, const char* code, WORD code_length,
                                 const char* options, const char* label, WORD label_length) {
  return RunHotspot(this, kind, code, code_length, options, label, label_length, 1);
}

WORD VexilRTChunk::InsertHotspot(const char* kind, const char* code, WORD code_length,
                                 const char* options, const char* label, WORD label_length) {
  return RunHotspot(this, kind, code, code_length, options, label, label_length, 0);
}

}  // namespace qv
