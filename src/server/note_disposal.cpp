// The disposal of a converted note: the Message Processor and convert jobs
// save it (unless it is destined for the bit bucket, or the journaling
// override leaves Message Processor mail to the journal), a forward job
// hands it to the mail router addressed to the forward address, an archive
// job saves a copy of it into the archive database.
#include <cstring>

#include "platform/env.h"
#include "platform/nsf.h"
#include "core/errhook.h"
#include "platform/task.h"
#include "server/jobcontext.h"
#include "server/note_work.h"
#include "server/qvtext.h"
#include "server/qvtexts.h"
#include "server/settings.h"

namespace qv {

namespace {

// Not forced: a note another process saved since it was opened here is
// refused (ERR_QV_NOTE_CHANGED) rather than written over.
constexpr WORD kSaveFlags = 0;
constexpr WORD kArchiveSaveFlags = 4;  // a new note in the archive database

void Save(NoteWork* w) {
  QVJobContext* ctx = w->ctx;
  const QVServerConfig* config = ctx->config;
  if (DebugLevel() > 2) TaskLogMessage("Inside from_addin at %d", 0, 5008);
  if (config == nullptr || config->send_to_bit_bucket != 1) {
    const STATUS s = NSFNoteUpdate(w->note, kSaveFlags);
    w->result = static_cast<WORD>(s);
    if (DebugLevel() > 2) TaskLogMessage("After NSFNoteUpdate at %d", s, 5014);
    // The caller learns of a save that failed: it must not count the note
    // as saved. A note changed elsewhere is the caller's to say, and so is
    // a full disk under a mail box: the pass stops on it with one line.
    const bool pass_says_it = ERR(s) == ERR_QV_DISK_FULL && ctx->process_kind == kQVKindMailMonitor;
    if (s != NOERROR && ERR(s) != ERR_QV_NOTE_CHANGED && !pass_says_it) {
      char subject[kLogTextSize];
      ReadLogText(w->note, "Subject", subject, sizeof subject, "<No Subject Found>");
      TaskLogMessage("%s: Unable to update in %s: %s", s, kQVDisplayName, kQVTaskName, subject);
    }
    return;
  }
  if (DebugLevel() > 0) {
    TaskLogMessage("%s: Not saving email in Message Processor because destined for bit bucket",
                   w->result, kQVDisplayName);
  }
  w->result = 0;
}

void Forward(NoteWork* w) {
  QVJobContext* ctx = w->ctx;
  NOTEHANDLE note = w->note;
  const char* address = ctx->forward_address;
  const WORD address_length = static_cast<WORD>(std::strlen(address));
  w->result = static_cast<WORD>(ItemDelete(note, "Recipients", 0));
  w->result = static_cast<WORD>(ItemTextListAppend(note, "Recipients", address, address_length, 0));
  w->result = static_cast<WORD>(ItemSetText(note, "SendTo", address, address_length));
  char identity[MAXUSERNAME + 1] = {};
  w->result = static_cast<WORD>(UserGetName(identity, sizeof identity));
  const WORD identity_length = static_cast<WORD>(std::strlen(identity));
  // Once a run: without a server name the sender is this account's own
  // identity (the machine's name), which the administrator may not expect.
  if ((ctx->notices_given & kQVNoticeForwardSender) == 0) {
    ctx->notices_given |= kQVNoticeForwardSender;
    char server[MAXUSERNAME + 1] = {};
    if (EnvGetText("ServerName", server, sizeof server) == 0 && DebugLevel() > 0)
      TaskLogMessage("%s: -forward: no ServerName in NOTES.INI: forwarded mail goes out from '%s', this "
                     "process's own name; set ServerName to send it from the server",
                     0, kQVTaskName, identity);
  }
  w->result = static_cast<WORD>(ItemSetText(note, "From", identity, identity_length));
  w->result = static_cast<WORD>(ItemSetText(note, "ForwardedFrom", identity, identity_length));
  const STATUS s = MailTransfer(note);
  w->result = static_cast<WORD>(s);
  if (s != NOERROR) TaskLogMessage("%s: Error transfering email to mail.box", s, kQVDisplayName);
}

// The copy of the note saved into the archive target under a new originator
// id. A step that fails leaves its status as the result: the copy is not
// there, and the caller must not take the note as archived.
void Archive(NoteWork* w) {
  QVJobContext* ctx = w->ctx;
  NOTEHANDLE copy = NULLHANDLE;
  STATUS failed = NoteCopy(w->note, &copy);
  w->result = static_cast<WORD>(failed);
  if (failed != NOERROR) return;
  ORIGINATORID oid{};
  STATUS s = DbNewOriginatorId(ctx->archive_target, &oid);
  w->result = static_cast<WORD>(s);
  if (s == NOERROR) {
    DBHANDLE target = ctx->archive_target;
    NOTEID zero = 0;
    NoteSetInfo(copy, _NOTE_DB, &target);
    NoteSetInfo(copy, _NOTE_ID, &zero);
    NoteSetInfo(copy, _NOTE_OID, &oid);
    s = NSFNoteUpdate(copy, kArchiveSaveFlags);
    w->result = static_cast<WORD>(s);
  }
  failed = s;
  s = NoteClose(copy);
  w->result = static_cast<WORD>(failed != NOERROR ? failed : s);
}

}  // namespace

void DisposeOfNote(NoteWork* w) {
  QVJobContext* ctx = w->ctx;
  if (ctx->message_processor_mark == 0) return;  // mail from the hook: its caller saves it
  const QVServerConfig* config = ctx->config;
  switch (ctx->process_kind) {
    case kQVKindMailMonitor:
      if (config != nullptr && config->journaling_override > 0) return;
      Save(w);
      return;
    case kQVKindConvert:
      Save(w);
      return;
    case kQVKindForward:
      Forward(w);
      return;
    case kQVKindArchive:
      Archive(w);
      return;
    default:
      return;  // a load job does not save here
  }
}

}  // namespace qv
