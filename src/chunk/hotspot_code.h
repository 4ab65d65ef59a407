// The code of a programmable hotspot or image-map area, prepared in the
// session's message buffer for the builders of one engine run: a compiled
// formula, a LotusScript module around the code, or script text with its
// terminating zero. The message word holds the prepared length.
#pragma once
#include "platform/types.h"

namespace qv {

class LSXLsiSession;

// What a preparation gave.
enum class HotspotCodeResult {
  kReady,        // the buffer holds the prepared code
  kEmpty,        // the formula compiled to nothing: the buffer is empty
  kNotCompiled,  // the formula does not compile: *status is the platform's
  kTooLong,      // the prepared code would not fit the message buffer
};

// Compiles length bytes of formula code into the message buffer. The
// compiled formula's memory is released in every case. *status: the
// compiler's status for kNotCompiled, else 0.
HotspotCodeResult PrepareFormulaCode(LSXLsiSession* session, const char* code, DWORD length,
                                     STATUS* status);

// The LotusScript module of a button around length bytes of code: its
// sections, the event binding and the Click routine (the code's own when
// it holds "Sub Click", else the code wrapped in one). The message word
// counts no terminator.
HotspotCodeResult PrepareLotusScriptCode(LSXLsiSession* session, const char* code, DWORD length);

// length bytes of script code and a zero byte; the message word counts the
// zero byte.
HotspotCodeResult PrepareScriptText(LSXLsiSession* session, const char* code, DWORD length);

// "Orsan: " and the platform's text for a formula's compile status,
// handed to the host's error routine.
void RaiseFormulaError(STATUS status);

}  // namespace qv
