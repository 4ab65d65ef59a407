// What the iCalendar writer's source files share: the working state of one
// call (the writer record), its outputs and its stages.
//
// GenerateICS (ics_writer.cpp) takes the call record (IcsCall), fills the
// writer record, opens the call's output and runs the stages in order: the
// calendar header, the note's component (ics_component.cpp) and the end.
// The stages write through the output (part_output.h's TextOutput; a
// caller's buffer or a stream, ics_output.cpp) and never ask which one it
// is: what differs by target (the line end, the room of a buffer, when text
// reaches the stream) lives in the output.
#pragma once
#include <memory>
#include <string>
#include <string_view>

#include "export/ics_writer.h"
#include "export/mime_constants.h"
#include "export/mime_internal.h"
#include "export/part_output.h"
#include "platform/status.h"
#include "platform/types.h"

namespace qv {

class LSXLsiSession;

// The zone of a note's dates: its VTIMEZONE record and the TZID both
// forms of the name read as.
struct IcsDateZone {
  const timezone_ics_info* info = nullptr;
  std::string id;
};

// The working state of one call.
struct IcsWriter {
  const IcsCall* call = nullptr;
  VexilRTItem* item = nullptr;
  LSXLsiSession* session = nullptr;
  NOTEHANDLE note = NULLHANDLE;
  std::unique_ptr<TextOutput> out;
  // The status the call ends with: the first failure.
  STATUS status = NOERROR;
  // The call's output writes the note's attachments and pictures as
  // ATTACH properties (a stream with IcsCall::attachments set).
  bool attachProperties = false;
  // Keys the output puts after the writer's own keys of a description's
  // render: in a caller's buffer the render must not spill into an
  // attachment of the note (no flushes), so a text larger than the room
  // fails instead.
  const char* renderKeys = "";

  // The component: the note's ids, its zone (one built for this call is
  // released at its end) and what the HTML description showed.
  ORIGINATORID oid{};
  char unid[kUnidTextSize] = {};
  IcsDateZone zone;
  timezone_ics_info* builtZone = nullptr;
  int attachmentLinks = 0;
  int linkIcons[kLinkIconKinds] = {};

  std::string folded;  // a content line being folded
};

// ---- Output (ics_output.cpp) -------------------------------------------------
// The call's output: the caller's buffer (bounded: a text that does not fit
// fails the call, which keeps its whole lines), else the stream (text
// staged and written at each HandOver); it sets the writer's
// attachProperties and renderKeys.
std::unique_ptr<TextOutput> MakeIcsOutput(IcsWriter* w);
// Keeps status as the call's status when it is the first failure.
void IcsFail(IcsWriter* w, STATUS status);
// Text as it stands (nothing once the call has failed).
void IcsPut(IcsWriter* w, std::string_view text);
// One content line: folded before any character that would pass 75
// octets (the fold is the line end and a blank), then the line end.
void IcsLine(IcsWriter* w, std::string_view content);

// ---- Values (ics_component.cpp) -----------------------------------------------
// LMBCS text as UTF-8, whole.
std::string IcsUtf8(LSXLsiSession* session, const char* lmbcs, DWORD length);
// True when the item is connected and its default chunk is its own.
bool IcsChunkBound(const VexilRTItem* item);

// ---- Stages (ics_component.cpp) -----------------------------------------------
// The calendar header: BEGIN:VCALENDAR, the charset, version, product and
// method of the kind.
void IcsHeaderStage(IcsWriter* w, WORD kind);
// The note's component with its properties (its time zone before it).
void IcsComponentStage(IcsWriter* w, WORD kind);

}  // namespace qv
