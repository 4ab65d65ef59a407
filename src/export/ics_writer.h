// The iCalendar writer: one calendar note (appointment, task or journal
// entry) as an iCalendar component, for the text/calendar part of the MIME
// writer and for .ics files.
//
// The calendar object is UTF-8 throughout (item texts are translated from
// LMBCS, the descriptions rendered as UTF-8), text values are escaped as
// RFC 5545 asks, and every content line is folded at 75 octets, never
// inside a character. One output has one line end: CR LF in a caller's
// buffer, LF on a stream (folds and time-zone rules included).
#pragma once
#include <cstdio>
#include <string>

#include "VexilRTItem.h"
#include "export/timezone_ics.h"
#include "platform/types.h"

namespace qv {

// Component kinds, from the note's form (compared without regard to case).
constexpr WORD kIcsNoComponent = 0;  // any other form: no component at all
constexpr WORD kIcsEvent = 1;        // "Appointment", "Notice"
constexpr WORD kIcsTodo = 2;         // "Task", "TaskNotice"
constexpr WORD kIcsJournal = 3;      // "JournalEntry"

// The longest content line, in octets, before its line end.
constexpr DWORD kIcsLineOctets = 75;

// The kind of a form name.
WORD IcsKindOfForm(const char* form);
// The kind of the note's form, else of the database's default form.
WORD IcsKindOfNote(NOTEHANDLE note, DBHANDLE database);

// One calendar text of the item's note, as the call asks (every field but
// item may stay as it is).
//
// Buffer mode (buffer given, stream null): the text goes to buffer, which
// holds size bytes; nothing is ever written past them. *length (may be
// null) receives the text's length (a NUL follows it). A text that does
// not fit gives ERR_QV_BUFFER_TOO_SMALL; after any failure the buffer
// holds the whole lines written before it.
// Stream mode (a stream): the text goes to stream; with attachments set
// the note's attachments, pictures and link icons follow as ATTACH
// properties. Neither: nothing is written and 0 comes back.
//
// options: the caller's option text (AttachmentLinks=, and the renderer's
// keys for the HTML description). *first (may be null): set means the
// calendar header is written, and it is cleared. chain (may be null): the
// time zones of one stream; without it the note's own zone is built and
// released here. end: "END:VCALENDAR" ends the text.
struct IcsCall {
  VexilRTItem* item = nullptr;
  char* buffer = nullptr;
  DWORD size = 0;
  FILE* stream = nullptr;
  WORD kind = kIcsNoComponent;
  const char* options = nullptr;
  int* first = nullptr;
  bool attachments = false;
  timezone_ics_info* chain = nullptr;
  bool end = true;
  DWORD* length = nullptr;
};

// A note of kind kIcsNoComponent gets no component and no property (a log
// line says so); the header and end lines its flags ask for still come.
// Returns 0, or the status of what failed (a description's render, a
// stream write, the room, memory). A body that does not load whole fails
// with the load's status before anything is written (an empty text in the
// buffer). An attendee whose address cannot be looked up gets a generated
// address and is no failure.
STATUS GenerateICS(const IcsCall& call);

// The ATTACH properties of the item's pictures on stream, each a folded
// base64 value: its graphics outside links and file hotspots (named by
// their part name and image type), with links set the icons of its file
// hotspots ("ATTIMG_1.gif", numbered as the renderer numbers them), and
// the link icons whose flags link_icons (4, may be null) holds, as the
// HTML description's render raised them. 0, or the status of what failed.
STATUS WriteICSAttachments(VexilRTItem* item, FILE* stream, int links, const int link_icons[4]);

// The calendar text of a text/calendar MIME part: the whole text (header,
// time zone, component, end) generated with CR LF, its line ends made
// newline, then written in the transfer encoding the part's header
// declares (encoding: "quoted-printable", "base64", or anything else for
// none), encoded lines ending in newline. A text larger than a part block
// is generated through a work file. 0, or the status of the generation.
STATUS CalendarPartText(VexilRTItem* item, WORD kind, const char* options, const char* encoding,
                        const char* newline, std::string* text);

// Writes text into a new file of the engine's temporary directory (made by
// mkstemp) and attaches it to note as a "$FILE" named after that file, as
// a spilled part body is; name (size bytes) receives the attachment's name.
// The disk file is removed in every case. 0, or the failing status.
STATUS AttachCalendarText(NOTEHANDLE note, const std::string& text, char* name, DWORD size);

}  // namespace qv
