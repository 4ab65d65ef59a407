// The working state of one call of the per-note converter, shared by its
// steps: the note's start and preparation, the conversion with its stamp and
// clean-up, and the disposal.
#pragma once
#include <cstddef>
#include <string>

#include "media/part_head.h"
#include "platform/os.h"
#include "platform/types.h"
#include "server/export_output.h"
#include "server/qvtext.h"

namespace qv {

struct QVJobContext;
class VexilRTItem;

constexpr std::size_t kQVCharsetSize = 16;
constexpr std::size_t kQVFormSize = 64;  // the note's Form, at most 63 characters

struct NoteWork {
  QVJobContext* ctx = nullptr;
  NOTEHANDLE note = NULLHANDLE;
  WORD result = 0;          // the status the call returns
  STATUS convertStatus = 0; // the item's status after the convert call
  bool converted = false;   // a convert call was made and ended with status 0
  VexilRTItem* item = nullptr;
  char unidText[kUnidTextSize] = {};
  char form[kQVFormSize] = {};
  bool rendered = false;       // the item is connected to a rendered form in $QVBody
  bool renderPending = false;  // the note's own stored form could not be rendered
  char charset[kQVCharsetSize] = "utf-8";
  std::string mainPartHeader;  // the head texts of the writer's call
  std::string textPartHeader;
  char* options = nullptr;     // the note-properties block
  std::size_t optionsLength = 0;
  HANDLE lock = nullptr;  // the note lock's mutex while held
  int locked = 0;         // what LockNoteSemaphore returned
  // An export's document: its output, whether the engine wrote it whole,
  // what its slow-document line says, and when it began.
  QVExportNote exportNote;
  bool exported = false;
  bool skipped = false;         // passed over by the iCalendar form test
  bool withAttachments = false; // the note has a $FILE item
  bool mimeBody = false;        // its Body is not rich text
  DWORD startTicks = 0;
};

// The part heads the task gives the writer (part_heads.cpp), in the
// output's form: the HTML part (quoted-printable, else inline), a
// plain-text alternative (quoted-printable with the character set quoted,
// else inline), a plain-text body (its transfer encoding first), the
// journal report's text, and the journaled message's part of an envelope
// (of a note already in MIME, or of rich text with the character set
// quoted or bare; with name the part is an attachment of that name).
std::string HtmlPartHead(HeadOutput output, const char* charset, bool quoted_printable);
std::string PlainPartHead(HeadOutput output, const char* charset, bool quoted_printable);
std::string PlainBodyHead(HeadOutput output, const char* charset, bool quoted_printable);
std::string JournalReportHead(HeadOutput output, const char* charset);
std::string JournaledMessageHead(HeadOutput output, const char* charset, bool mime_note,
                                 bool quoted_charset, const char* name);

// The conversion of a connected item (the path of a rich-text note, or none
// for a Message Processor note already in MIME), the version stamp and the
// clean-up of the item and of a rendered form.
void ConvertNote(NoteWork* work);

// The export of a connected item to the document's output (path of a note
// already in MIME, or of a rich-text note; -jrn: envelopes; calendar
// objects): w->exported when the engine wrote the document whole, else
// w->convertStatus holds the failing status (546 included) and the error
// log says so.
void ExportConnectedItem(NoteWork* work);

// The character set of a rich-text note's parts: UTF-8 quoted-printable
// under QRVAQuotedPrintable or for multibyte text, else iso-8859-1; its
// items go into the option text. True for UTF-8.
bool ChooseNoteCharset(NoteWork* work);

// The note's message rendered by the item (buffer MIME call: the whole
// message, into the session's one-segment buffer and its "ActOnText"
// stream); the outcome is the item's status.
void RenderMessageToActOnText(NoteWork* work);

// True for the forms an iCalendar export writes ("Appointment", "Task",
// "JournalEntry", without regard to case).
bool IsCalendarExportForm(const char* form);

// The disposal of the note by the Message Processor mark and the process
// kind: save (or the bit bucket), forward, archive copy, or nothing.
void DisposeOfNote(NoteWork* work);

// The note's text item into buffer (size bytes, cut and terminated); empty
// when absent.
void NoteItemText(NOTEHANDLE note, const char* name, char* buffer, WORD size);

// True for the forms of mail ("Memo", "Reply", "SimplifiedReply",
// "Appointment", "Notice", "TaskNotice", "(ReplyNotice)"), compared without
// regard to case.
bool IsMailForm(const char* form);

}  // namespace qv
