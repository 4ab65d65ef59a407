// The per-note converter: the start of a note (its universal id text, the
// sealed-note line, the option block, the lock, the processing gate, the
// engine session and the item), the form tests with the rendering of design,
// custom and stored forms, the preparation of the body, the option text, and
// the end of a note.
#include "server/process_note.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <strings.h>

#include "LSXLsiSession.h"
#include "VexilRTItem.h"
#include "core/errhook.h"
#include "options/dbhelpers.h"
#include "options/design.h"
#include "platform/env.h"
#include "platform/nsf.h"
#include "platform/richtext.h"
#include "platform/status.h"
#include "platform/task.h"
#include "platform/timedate.h"
#include "server/body_message.h"
#include "server/export_output.h"
#include "server/gate.h"
#include "server/jobcontext.h"
#include "server/note_work.h"
#include "server/notelock.h"
#include "server/qvtext.h"
#include "server/qvtexts.h"
#include "server/settings.h"
#include "server/task.h"
#include "session/cachedstuff.h"

namespace qv {

namespace {

// The option block's head zeroed before anything is written into it, and
// the zeroes kept behind the extra options.
constexpr std::size_t kOptionBlockHead = 100;
constexpr WORD kFormOpenFlags = 0x100;       // a design form note
constexpr WORD kMessageChars = 200;          // QRVABodyMissingMsg, QRVAMailTruncatedMsg
constexpr WORD kStoredFormFailureBytes = 255;
constexpr char kStoredFormFailure[] =
    "Stored form in email could not be rendered. Contact sender for advice.";
constexpr char kStoredFormFailureFont[] = "Plain DarkRed 12pt Courier";
constexpr char kMailTruncated[] = "[Email truncated by replication setting]";
constexpr char kBodyMessageFont[] = "Italic 12pt";

bool HasItem(NOTEHANDLE note, const char* name) { return GetItemDataType(note, name) != 0; }

// The universal id text, the sealed-note line and the option block's head.
void StartNote(NoteWork* w) {
  QVJobContext* ctx = w->ctx;
  ORIGINATORID oid{};
  NoteGetInfo(w->note, _NOTE_OID, &oid);
  UNID unid{};
  unid.File = oid.File;
  unid.Note = oid.Note;
  FormatUNIDText(&unid, w->unidText, false, false);

  if (ctx->config != nullptr && ctx->config->logging_level > 2) {
    BOOL is_signed = 0;
    BOOL is_sealed = 0;
    if (NoteCheckSignSeal(w->note, &is_signed, &is_sealed) == NOERROR && is_sealed &&
        ctx->error_log != nullptr) {
      std::fprintf(ctx->error_log, "%s Encrypted\n", w->unidText);
      ++ctx->error_log_lines;
    }
  }

  // Until the option text is built the block holds the extra options, which
  // the form renderings take as their options.
  char* block = w->options;
  std::memset(block, 0, kOptionBlockHead);
  if (ctx->extra_engine_options != nullptr && ctx->extra_engine_options[0] != '\0') {
    std::size_t n = std::strlen(ctx->extra_engine_options);
    if (n > kQVOptionTextSize - kOptionBlockHead - 1) n = kQVOptionTextSize - kOptionBlockHead - 1;
    std::memcpy(block, ctx->extra_engine_options, n);
    std::memset(block + n, 0, kOptionBlockHead);
  }
}

// The note lock, when this process takes it: the task's own calls (the
// Message Processor mark) only with QRVALockAddin above 0.
void TakeNoteLock(NoteWork* w) {
  if (w->ctx->message_processor_mark != 0 && EnvGetNumber("QRVALockAddin") <= 0) return;
  w->locked = LockNoteSemaphore(&w->lock);
}

// True when, with the note lock held, another process has saved the note
// since it was opened here: its stored sequence number moved on (or it was
// deleted). A note not stored yet has nothing to compare.
bool ChangedElsewhere(const NoteWork* w) {
  if (w->locked == 0) return false;
  NOTEID id = 0;
  NoteGetInfo(w->note, _NOTE_ID, &id);
  if (id == 0) return false;
  DBHANDLE db = NULLHANDLE;
  NoteGetInfo(w->note, _NOTE_DB, &db);
  ORIGINATORID opened{};
  NoteGetInfo(w->note, _NOTE_OID, &opened);
  ORIGINATORID stored{};
  WORD note_class = 0;
  if (NoteGetInfoById(db, id, &stored, nullptr, &note_class) != NOERROR) return false;
  return stored.Sequence != opened.Sequence || (note_class & NOTE_CLASS_NOTIFYDELETION) != 0;
}

// The engine session of the job context (created when it has none), made
// the process-wide session. False when it cannot be had.
bool TakeSession(QVJobContext* ctx) {
  if (ctx->session == nullptr) {
    ctx->session = new (std::nothrow) LSXLsiSession();
    if (ctx->session == nullptr) {
      TaskLogMessage("%s: Aborting because VexilSession could not be created", 0, kQVDisplayName);
      return false;
    }
  }
  QVSession = ctx->session;
  ctx->session->SetQVNameSpace(nullptr);
  return true;
}

// A fresh item in place of one whose form rendering failed, and no trace of
// the rendering left in the note: the mail then converts from its Body.
void DropFailedRendering(NoteWork* w) {
  delete w->item;
  w->item = new (std::nothrow) VexilRTItem(w->ctx->session);
  ItemDelete(w->note, kQVRenderedItem, 0);
}

// The note rendered through the open form note into $QVBody. A rendering
// that fails (its status, or an item left unconnected) counts as not
// rendered.
void RenderThroughForm(NoteWork* w, NOTEHANDLE form_note) {
  const WORD s = w->item->RenderNoteBackend(w->note, form_note, w->options);
  if (s == NOERROR && w->item->isConnected) {
    w->rendered = true;
  } else {
    w->result = s;
    DropFailedRendering(w);
  }
}

// The note's own stored form rendered into $QVBody through the platform.
void RenderStoredForm(NoteWork* w) {
  w->renderPending = true;
  DHANDLE composition = NULLHANDLE;
  STATUS s = RichTextOpen(w->note, kQVRenderedItem, &composition);
  if (s == NOERROR) s = RichTextRenderNote(composition, w->note, NULLHANDLE, 0);
  if (s == NOERROR) s = RichTextClose(composition);
  if (s != NOERROR) {
    w->result = static_cast<WORD>(s);
    if (composition != NULLHANDLE && RichTextClose(composition) != NOERROR)
      RichTextDiscard(composition);
    return;
  }
  w->result = w->item->ConnectBackend(w->note, kQVRenderedItem, 1);
  if (w->item->isConnected) {
    w->rendered = true;
    w->renderPending = false;
  }
}

// The form tests: mail forms go straight to the body; other notes are
// rendered through their design form, a custom form or their stored form.
void TestForms(NoteWork* w) {
  QVJobContext* ctx = w->ctx;
  NoteItemText(w->note, "Form", w->form, sizeof w->form);
  // An iCalendar export writes the calendar forms and passes over every
  // other named form.
  if (ctx->process_kind == kQVKindExport && ctx->output_format == kQVFormatIcs && w->form[0] != '\0') {
    if (IsCalendarExportForm(w->form)) return;
    if (DebugLevel() > 1) {
      char subject[kLogTextSize];
      ReadLogText(w->note, "Subject", subject, sizeof subject, "");
      TaskLogMessage("%s: Skipping '%s' form as not related to ICS. Subject=%s", 0, kQVDisplayName, w->form,
                     subject);
    }
    w->skipped = true;
    ++ctx->skipped;
    ++ctx->not_calendar_items;
    return;
  }
  if (w->form[0] != '\0' && IsMailForm(w->form)) return;

  NOTEID form_id = 0;
  if (w->form[0] != '\0' && FindFormNote(ctx->session, ctx->job_db, w->form, &form_id)) {
    w->item->CreateBackend(w->note, kQVRenderedItem, 1);
    const STATUS s = NoteOpenEx(ctx->job_db, form_id, kFormOpenFlags, &ctx->stored_form_note);
    w->result = static_cast<WORD>(s);
    if (s == NOERROR) {
      RenderThroughForm(w, ctx->stored_form_note);
      NoteClose(ctx->stored_form_note);
      ctx->stored_form_note = NULLHANDLE;
    } else {
      DropFailedRendering(w);
    }
    return;
  }
  if (w->form[0] != '\0' && OpenCustomForm(ctx, &ctx->stored_form_note, w->form)) {
    w->item->CreateBackend(w->note, kQVRenderedItem, 1);
    if (ctx->stored_form_note != NULLHANDLE) RenderThroughForm(w, ctx->stored_form_note);
    if (ctx->stored_form_note != NULLHANDLE) NoteClose(ctx->stored_form_note);
    ctx->stored_form_note = NULLHANDLE;
    DbClose(ctx->custom_form_db);
    ctx->custom_form_db = NULLHANDLE;
    return;
  }
  const QVServerConfig* config = ctx->config;
  if (config != nullptr && config->render_stored_form != 0 &&
      (HasItem(w->note, "$Body") || HasItem(w->note, "$Body_StoredForm") ||
       HasItem(w->note, "$TITLE"))) {
    RenderStoredForm(w);
  }
}

// The item connected to what is converted: the rendered form, the Body as
// it is (rich text, or MIME left as MIME), or a new Body holding the task's
// message about a missing or truncated body. A stored form that could not
// be rendered leaves the Body and the stored form in place and adds the
// failure text after the Body.
void PrepareBody(NoteWork* w) {
  if (DebugLevel() > 1) TaskLogMessage("About to enter Try", 0);
  VexilRTItem* item = w->item;
  const WORD type = GetItemDataType(w->note, "Body");
  if (type == TYPE_COMPOSITE || type == TYPE_TEXT || type == TYPE_TEXT_LIST) {
    if (w->renderPending) {
      if (DebugLevel() > 2) TaskLogMessage("Inside temp_linkonly", 0);
      ItemDelete(w->note, kQVRenderedItem, 0);
      w->result = item->ConnectBackend(w->note, "Body", 1);
      char text[kStoredFormFailureBytes + 1] = {};
      if (ReadIniString("QRVAStoredFormFailure", text, kStoredFormFailureBytes) == 0)
        std::strcpy(text, kStoredFormFailure);
      if (item->isConnected)
        w->result = static_cast<WORD>(WriteBodyMessage(item, text, kStoredFormFailureFont));
    } else if (!w->rendered) {
      if (DebugLevel() > 2) TaskLogMessage("Inside else to msg_store and sealed_flag", 0);
      w->result = item->ConnectBackend(w->note, "Body", 1);
    } else if (DebugLevel() > 2) {
      TaskLogMessage("Inside rendered_form", 0);
    }
    return;
  }
  if (w->rendered) {
    if (DebugLevel() > 2) TaskLogMessage("Inside rendered_form (with MIME)", 0);
    return;
  }
  if (type != TYPE_MIME_PART && NSFItemInfo(w->note, "Body", 0, nullptr, nullptr, nullptr, nullptr) == NOERROR) {
    // A Body of a type word the converter cannot read (0, say) stays as it
    // is stored: neither converted nor joined by a second Body.
    TaskLogMessage("%s: the Body item of note %s has the type word %u, which is neither rich text "
                   "nor MIME: the note is left as stored",
                   0, kQVTaskName, w->unidText, static_cast<unsigned>(type));
    w->convertStatus = ERR_QV_UNKNOWN_STRUCTURE;
    return;
  }
  if (type != 0) {
    item->ConnectMimeBackend(w->note, "Body", 0, 0);
    return;
  }
  item->CreateBackend(w->note, "Body", 1);
  char text[kMessageChars + 1] = {};
  if (!HasItem(w->note, "$AttBytesTruncated")) {
    EnvGetText("QRVABodyMissingMsg", text, sizeof text);
  } else {
    EnvGetText("QRVAMailTruncatedMsg", text, sizeof text);
    if (text[0] == '\0') std::strcpy(text, kMailTruncated);
  }
  if (text[0] != '\0') w->result = static_cast<WORD>(WriteBodyMessage(item, text, kBodyMessageFont));
}

// The end of every note that passed the start: the engine objects freed,
// the session's streams emptied, the stop request polled at every
// hundredth processed document, the status line.
void EndNote(NoteWork* w) {
  QVJobContext* ctx = w->ctx;
  if (ctx->process_kind == kQVKindExport) {
    // The document's output: in place when whole, gone otherwise. A
    // document the engine wrote that cannot be written out fails.
    const STATUS s = QVExportEndNote(ctx, &w->exportNote, w->exported);
    if (s != NOERROR && w->result == 0) w->result = static_cast<WORD>(s);
    if (w->unidText[0] != '\0')
      QVNoteSlowLine(ctx, w->unidText, TimeGetTicks() - w->startTicks, w->mimeBody, w->withAttachments);
  }
  UnlockNoteSemaphore(&w->lock, w->locked);
  w->locked = 0;
  delete w->item;
  w->item = nullptr;
  if (ctx->session != nullptr) {
    ctx->session->CleanUpCachedStuff(kJournalHeaderStream);
    ctx->session->CleanUpCachedStuff("ActOnText");
  }
  if (DebugLevel() > 2) TaskLogMessage("At close: %d", 0, 5165);
  if (ctx->processed % kQVStopPollInterval == 0 && TaskShouldStop()) {
    w->result = kQVStopRequested;
    return;
  }
}

}  // namespace

bool IsMailForm(const char* form) {
  static constexpr const char* kMailForms[] = {"Memo",   "Reply",      "SimplifiedReply", "Appointment",
                                               "Notice", "TaskNotice", "(ReplyNotice)"};
  for (const char* mail : kMailForms)
    if (strcasecmp(form, mail) == 0) return true;
  return false;
}

void NoteItemText(NOTEHANDLE note, const char* name, char* buffer, WORD size) {
  buffer[0] = '\0';
  if (ItemGetText(note, name, buffer, size) == 0) buffer[0] = '\0';
}

int OpenCustomForm(QVJobContext* ctx, NOTEHANDLE* stored_form_note, const char* form) {
  QVServerConfig* config = ctx->config;
  if (config == nullptr) return 0;
  for (char* path : config->custom_form_dbs) {
    if (path[0] == '\0') continue;
    if (DbOpen(path, &ctx->custom_form_db) != NOERROR) {
      ctx->custom_form_db = NULLHANDLE;
      path[0] = '\0';
      continue;
    }
    NOTEID id = 0;
    if (!FindFormNote(ctx->session, ctx->custom_form_db, form, &id)) {
      if (DebugLevel() > 1)
        TaskLogMessage("%s: No form '%s' exists in Custom Form db '%s'", 0, kQVDisplayName, form,
                       path);
    } else if (NoteOpenEx(ctx->custom_form_db, id, 0, stored_form_note) == NOERROR) {
      if (DebugLevel() > 2)
        TaskLogMessage("%s: Opened form '%s' in Custom Form db '%s'", 0, kQVDisplayName, form, path);
      return 1;
    } else {
      *stored_form_note = NULLHANDLE;
      if (DebugLevel() > 1)
        TaskLogMessage("%s: Could not open form '%s' which exists in Custom Form db '%s'", 0,
                       kQVDisplayName, form, path);
    }
    DbClose(ctx->custom_form_db);
    ctx->custom_form_db = NULLHANDLE;
  }
  if (DebugLevel() > 2 && config->custom_form_db_count > 0)
    TaskLogMessage("%s: No form '%s' found in Custom Form dbs", 0, kQVDisplayName, form);
  return 0;
}

WORD ProcessOneNote(QVJobContext* ctx) {
  if (ctx == nullptr || ctx->current_note == NULLHANDLE || ctx->note_properties == nullptr)
    return static_cast<WORD>(ERR_QV_INVALID_HANDLE);
  if (ctx->process_kind == kQVKindJournal && ctx->journal_note == NULLHANDLE)
    return static_cast<WORD>(ERR_QV_INVALID_HANDLE);

  NoteWork work;
  NoteWork* w = &work;
  w->ctx = ctx;
  w->note = ctx->current_note;
  w->options = static_cast<char*>(ctx->note_properties);
  if (ctx->process_kind == kQVKindExport) {
    w->withAttachments = HasItem(w->note, "$FILE");
    w->mimeBody = GetItemDataType(w->note, "Body") != TYPE_COMPOSITE;
    w->startTicks = TimeGetTicks();
    // The first pass of an iCalendar export only collects time zones.
    if (ctx->output_format == kQVFormatIcs && ctx->collecting_timezones != 0) {
      if (TakeSession(ctx)) AddTimezoneInfo(ctx);
      return 0;
    }
  }
  StartNote(w);
  TakeNoteLock(w);
  if (ChangedElsewhere(w)) {
    NOTEID id = 0;
    NoteGetInfo(w->note, _NOTE_ID, &id);
    TaskLogMessage("%s: Note 0x%x changed by another process; left to it", 0, kQVTaskName, id);
    w->result = kQVNoteChanged;
    EndNote(w);
    return w->result;
  }

  if (DebugLevel() > 2) {
    char identity[MAXUSERNAME + 1] = "Not available";
    const STATUS s = UserGetName(identity, sizeof identity);
    if (s != NOERROR) std::strcpy(identity, "Not available");
    TaskLogMessage("DBG: Inside %s as effective user '%s'", s,
                   ctx->message_processor_mark != 0 ? "MsgProc" : "ExtMgr", identity);
  }
  if (DebugLevel() > 1) TaskLogMessage("About to ProcessQuorvantaLogic", 0);
  if (!ProcessQuorvantaLogic(ctx->job_db, w->note, ctx->caller_name, ctx->gate_pointer,
                             ctx->message_processor_mark, 0, ctx)) {
    if (DebugLevel() > 1) TaskLogMessage("Returned 'False' from ProcessQuorvantaLogic", 0);
    w->result = kQVNoteRefused;
    EndNote(w);
    return w->result;
  }
  if (DebugLevel() > 2)
    TaskLogMessage("%s: Processing because Outbound MIME rendering enabled", 0, kQVDisplayName);
  if (!TakeSession(ctx)) {
    EndNote(w);
    return w->result;
  }
  if (ctx->process_kind != kQVKindExport) ctx->draft_mark = 0;
  if (ctx->process_kind == kQVKindExport) {
    const STATUS s = QVExportBeginNote(ctx, w->unidText, &w->exportNote);
    if (s != NOERROR) {
      w->result = static_cast<WORD>(s);
      EndNote(w);
      return w->result;
    }
  }
  w->item = new (std::nothrow) VexilRTItem(ctx->session);
  if (w->item == nullptr) {
    EndNote(w);
    return w->result;
  }
  ctx->custom_form_db = NULLHANDLE;

  TestForms(w);
  if (w->item == nullptr || w->skipped) {
    if (w->skipped) w->result = 0;
    EndNote(w);
    return w->result;
  }
  PrepareBody(w);
  w->optionsLength = BuildNoteOptionText(ctx, w->options, kQVOptionTextSize);
  ConvertNote(w);
  // An export whose document was not written fails, whatever the item left.
  if (ctx->process_kind == kQVKindExport && !w->exported && w->convertStatus == NOERROR) {
    TaskLogMessage("%s: Document %s not exported: its body could not be read", 0, kQVTaskName, w->unidText);
    w->convertStatus = ERR_QV_INVALID_HANDLE;
  }
  if (w->convertStatus != NOERROR) {
    // The note in memory may have lost its Body: it is neither stamped nor
    // saved, forwarded or copied, and the caller learns why.
    w->result = static_cast<WORD>(w->convertStatus);
  } else {
    DisposeOfNote(w);
  }
  EndNote(w);
  return w->result;
}

}  // namespace qv
