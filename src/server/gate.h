// The processing gate every note passes before the task converts it: the
// database limit of the task (QRVALimitToDB1 ...) for every caller, and for
// mail handed over by the mail hook the choice between converting it now and
// holding it for the task's Message Processor.
#pragma once
#include "platform/types.h"

namespace qv {

struct QVJobContext;

// Decides whether the note is processed now. db is the job database (the
// note's own database is asked of the note); caller_name heads the log lines;
// gate_pointer is not used. message_processor_mark is 1 for notes the task
// hands over itself and 0 for mail from the mail hook; second_mark is passed
// 0 by the per-note converter. Only when both marks are 0 may the mail be held
// (HoldMailForProcessing, which changes the note in memory only; the caller
// saves it). Whenever the note passes, the context's bitmap-conversion marks
// are cleared. Settings are read afresh at every call, and the process-wide
// debug level is refreshed from QRVADebug.
// Returns 1 = process the note now, 0 = do not (database outside the limit,
// database path unreadable, mail held, or ctx null).
int ProcessQuorvantaLogic(DBHANDLE db, NOTEHANDLE note, const char* caller_name, void* gate_pointer,
                          DWORD message_processor_mark, DWORD second_mark, QVJobContext* ctx);

}  // namespace qv
