// The working state of one call of the per-note converter, shared by its
// steps: the note's start and preparation, the conversion with its stamp and
// clean-up, and the disposal.
#pragma once
#include <cstddef>

#include "platform/os.h"
#include "platform/types.h"
#include "server/export_output.h"
#include "server/qvtext.h"

namespace qv {

struct QVJobContext;
class VexilRTItem;

// Header texts of the convert call: the longest holds two header lines
// around a character-set name.
constexpr std::size_t kQVPartHeaderSize = 160;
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
  char mainPartHeader[kQVPartHeaderSize] = {};
  char textPartHeader[kQVPartHeaderSize] = {};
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
