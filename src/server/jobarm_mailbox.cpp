// The Message Processor: one pass over a mail box. Every document of the box
// is looked at in note-id order; the mail this task held back from routing
// is released, converted to MIME in place by the per-note converter and
// saved (or, with the bit bucket, deleted). A mail whose conversion failed
// for a reason of its own goes on as it came: it is opened again from the
// box, released again and saved with its rich text whole. One whose
// conversion met a transient failure (the box, the disk, the temporary
// directory) stays held, whole, for the next pass.
#include <time.h>

#include <cstdio>
#include <cstring>

#include "options/dbhelpers.h"
#include "core/errhook.h"
#include "platform/dbobjects.h"
#include "platform/formula.h"
#include "platform/memory.h"
#include "platform/env.h"
#include "platform/idtable.h"
#include "platform/nsf.h"
#include "platform/search.h"
#include "platform/status.h"
#include "platform/task.h"
#include "server/held_mail.h"
#include "server/jobcontext.h"
#include "server/journal.h"
#include "server/jobrunner.h"
#include "server/process_note.h"
#include "server/progress.h"
#include "server/qvtext.h"
#include "server/qvtexts.h"
#include "server/searchcb.h"
#include "server/settings.h"
#include "server/task.h"

namespace qv {

namespace {

// A group of memos of a pass ends before every stop poll (so at most that
// many memos) and once it is this old.
constexpr DWORD kSaveGroupMs = 200;
// Open flags of a mail note: MIME parts as they are stored.
constexpr DWORD kMailOpenFlags = OPEN_RAW_MIME;
// The stop request is looked at after every this many notes.
constexpr DWORD kMailBoxStopPollInterval = 20;
// The wait after a pass that handled no mail.
constexpr DWORD kIdleMs = 1000;
// A memo whose conversion met a transient failure stays held for this many
// passes; then it goes on unconverted like a memo that cannot be converted.
constexpr double kMaxTransientTries = 5;
// The pass over a box ends after this many transient failures of one kind
// in a row (a full disk at the first).
constexpr DWORD kTransientRunToStop = 3;
constexpr char kNoSubject[] = "<No Subject Found>";

// The rhythm of a pass: the settings are held for the pass and looked at
// again after each group of memos (a group ends before every stop poll, so
// at most that many memos, and once it is this old). No write lock is held
// while a memo is converted: the conversion reads the box and renders into
// memory (its attachment objects too), and the memo's save alone takes the
// lock, for one short transaction that writes the memo and its objects
// together and refuses a memo another process saved since it was read (the
// memo is then left to that process, for the next pass). Deposits into the
// box so wait at most for one memo's save, never for a conversion, and a
// pass stopped or killed loses no memo that was saved.
class SaveGroups {
 public:
  explicit SaveGroups(DBHANDLE db) : db_(db) {
    EnvCheckSettings();
    EnvHoldSettings();
  }
  ~SaveGroups() {
    DbDropUnsavedObjects(db_);
    EnvReleaseSettings();
    TaskFlushStatus();
  }
  SaveGroups(const SaveGroups&) = delete;
  SaveGroups& operator=(const SaveGroups&) = delete;

  // Before a memo's conversion: a group starts when none is open.
  void Enter() {
    if (open_) return;
    open_ = true;
    clock_gettime(CLOCK_MONOTONIC, &started_);
  }
  // Whether the open group is old enough to end.
  bool Due() const {
    if (!open_) return false;
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const long long ms = (now.tv_sec - started_.tv_sec) * 1000LL +
                         (now.tv_nsec - started_.tv_nsec) / 1000000L;
    return ms >= kSaveGroupMs;
  }
  // Ends the group: the attachments of conversions that failed (their
  // memos were closed unsaved) are forgotten, never written, and the
  // settings are looked at again. Every memo's save landed or failed on
  // its own.
  void End() {
    DbDropUnsavedObjects(db_);
    open_ = false;
    EnvCheckSettings();
  }

 private:
  DBHANDLE db_;
  bool open_ = false;
  timespec started_{};
};

void ReadSubject(NOTEHANDLE note, char* subject) {
  ReadLogText(note, "Subject", subject, kLogTextSize, kNoSubject);
}

// Failures that say nothing about the mail itself: the box, the disk, the
// temporary directory or the machine was not ready. Another pass may well
// convert the memo.
bool IsTransient(STATUS status) {
  switch (ERR(status)) {
    case ERR_QV_LOCKED:
    case ERR_QV_IO:
    case ERR_QV_DISK_FULL:
    case ERR_QV_READ_ONLY:
    case ERR_QV_TEMP_UNUSABLE:
    case ERR_QV_NO_MEMORY:
    case ERR_QV_DATABASE:
      return true;
    default:
      return false;
  }
}

// What became of a memo whose failed conversion was dealt with.
enum class Outcome {
  kHeld,      // left held and whole for a later pass
  kReleased,  // saved released with its body as it came
  kChanged,   // another process saved it meanwhile: left as that one left it
  kNotSaved,  // the release could not be saved (status says why)
};

// After a transient failure: the note in memory is closed unsaved (the
// box's copy stays held and whole) and the try is counted on the box's copy.
// True while the memo may wait for another pass; false once it has used its
// tries. A count that cannot be written leaves the memo held all the same.
bool CountTransientTry(DBHANDLE db, NOTEID id, NOTEHANDLE* note, double* tries) {
  NoteClose(*note);
  *note = NULLHANDLE;
  *tries = 1;
  NOTEHANDLE copy = NULLHANDLE;
  if (NoteOpenEx(db, id, kMailOpenFlags, &copy) != NOERROR) return true;
  double before = 0;
  if (ItemGetNumber(copy, kQVTransientTriesItem, &before)) *tries = before + 1;
  bool waits = *tries < kMaxTransientTries;
  if (waits && ItemSetNumber(copy, kQVTransientTriesItem, *tries) == NOERROR)
    NSFNoteUpdate(copy, 0);
  NoteClose(copy);
  return waits;
}

// The mail after a failed conversion: the note in memory may hold a half
// written body, so it is closed unsaved and the box's copy is released and
// saved instead. The note handle is replaced by the reopened one (or
// NULLHANDLE when it cannot be opened). A copy that is no longer held by this
// task stays as it is.
Outcome SaveReleasedCopy(QVJobContext* ctx, DBHANDLE db, NOTEID id, NOTEHANDLE* note,
                         STATUS* status) {
  NoteClose(*note);
  *note = NULLHANDLE;
  *status = NoteOpenEx(db, id, kMailOpenFlags, note);
  if (*status != NOERROR) {
    *note = NULLHANDLE;
    return Outcome::kNotSaved;
  }
  if (ReleaseHeldMail(ctx, *note) == 0) return Outcome::kChanged;
  *status = NSFNoteUpdate(*note, 0);
  if (*status == NOERROR) return Outcome::kReleased;
  return ERR(*status) == ERR_QV_NOTE_CHANGED ? Outcome::kChanged : Outcome::kNotSaved;
}

// The reason a conversion failed, as the failure lines give it: the stage
// not built yet when that was the cause.
const char* MissingStage(STATUS status) {
  return ERR(status) == ERR_QV_NOT_IMPLEMENTED && PlatformLastNotImplemented()[0] != '\0'
             ? PlatformLastNotImplemented()
             : nullptr;
}

// The memos of the box the task holds, as ReleaseHeldMail tells them: the
// count a stopped pass leaves held. A search that fails counts nothing.
DWORD CountHeldMemos(DBHANDLE db) {
  char text[160];
  std::snprintf(text, sizeof text,
                "SELECT @IsAvailable(QRVARoutingState) & !@IsAvailable($QRVAJournalStatus) & "
                "FailureReason = \"%s\"",
                kQVHeldText);
  DHANDLE formula = NULLHANDLE;
  STATUS error = NOERROR;
  if (FormulaCompile(nullptr, 0, text, static_cast<WORD>(std::strlen(text)), &formula, nullptr,
                     &error, nullptr, nullptr, nullptr, nullptr) != NOERROR)
    return 0;
  DWORD count = 0;
  DbSearch(
      db, formula, 0, NOTE_CLASS_DOCUMENT, nullptr,
      [](void* context, const SEARCH_MATCH* match, const void*) -> STATUS {
        if ((match->MatchFlags & SEARCH_MATCH_MATCHES) != 0) ++*static_cast<DWORD*>(context);
        return NOERROR;
      },
      &count, nullptr);
  MemFree(formula);
  return count;
}

}  // namespace

STATUS QVRunMessageProcessor(QVJobContext* ctx, QVJobCall* call) {
  const QVServerConfig* config = ctx->config;
  const bool multi_process = config != nullptr && config->multi_process != 0;
  const bool journaling_override = config != nullptr && config->journaling_override != 0;
  const bool bit_bucket = config != nullptr && config->send_to_bit_bucket == 1;
  if (multi_process) {
    QVSetStatus("%s: Monitoring %s", kQVTaskName, ctx->process_label);
  } else {
    QVSetStatus("%s: Monitoring", kQVTaskName);
  }

  // The ids of every document of the box, collected first: the pass then
  // saves and deletes notes without disturbing a running search.
  STATUS status = IdTableCreate(sizeof(NOTEID), &call->note_ids);
  if (status != NOERROR) {
    call->note_ids = NULLHANDLE;
    return status;
  }
  status = DbSearch(call->db, NULLHANDLE, 0, NOTE_CLASS_DOCUMENT, nullptr, SearchMatchToIDTable,
                    &call->note_ids, nullptr);
  if (status != NOERROR) {
    TaskLogMessage("%s: Unable to look through the mail box '%s'", status, kQVTaskName,
                   call->database_name);
    ctx->job_failed = 1;
    return status;
  }
  ctx->processed = 0;
  QVMailPassCounts& counts = ctx->mail_pass;
  // A stop that ended the pass over an earlier box: this one is only
  // counted for the memos it leaves held.
  if (counts.stopped != 0) {
    counts.stay_held += CountHeldMemos(call->db);
    return NOERROR;
  }
  ++counts.mail_boxes;
  const DWORD count = IdTableCount(call->note_ids);
  if (count == 0) return NOERROR;
  QVProgressBegin(ctx, call->database_name, count, counts.converted);
  if (DebugLevel() > 3) {
    TaskLogMessage("%s: Running on '%s' with %d documents", 0, kQVTaskName, call->database_name,
                   static_cast<int>(count));
  }

  DWORD handled = 0;
  DWORD failures = 0;
  // The run of transient failures of one kind that ends the pass early.
  STATUS transient_kind = NOERROR;
  DWORD transient_run = 0;
  STATUS pass_status = NOERROR;
  NOTEID id = 0;
  SaveGroups groups(call->db);
  for (bool first = true; IdTableScan(call->note_ids, first, &id); first = false) {
    NOTEHANDLE note = NULLHANDLE;
    ++counts.memos;
    status = NoteOpenEx(call->db, id, kMailOpenFlags, &note);
    if (status != NOERROR) {
      // A memo that cannot be read is said and passed over; the others of
      // the box are still looked at.
      ++counts.failed;
      ++failures;
      TaskLogMessage("%s: Unable to open Note 0x%x in '%s'; passed over", status, kQVTaskName, id,
                     call->database_name);
      status = NOERROR;
    } else if (DebugLevel() > 2) {
      std::snprintf(ctx->caller_name, sizeof ctx->caller_name, "AddIn [%0x]", id);
    }

    if (note == NULLHANDLE) {
      // passed over above
    } else if (ReleaseHeldMail(ctx, note) == 0) {
      NoteClose(note);
    } else {
      groups.Enter();
      ++counts.held;
      ORIGINATORID oid{};
      NoteGetInfo(note, _NOTE_OID, &oid);
      char unid_text[kUnidTextSize];
      const UNID unid{oid.File, oid.Note};
      FormatUNIDText(&unid, unid_text, false, false);
      char subject[kLogTextSize] = {};
      // Mail already in MIME is released and saved, not converted.
      const bool mime_body = GetItemDataType(note, "Body") == TYPE_MIME_PART;
      if (DebugLevel() > 0) {
        ReadSubject(note, subject);
        TaskLogMessage(mime_body
                           ? "%s: Processing MIME email %s '%s'..."
                           : "%s: Processing rich text email %s '%s'...",
                       0, kQVDisplayName, unid_text, subject);
      }

      ctx->job_db = call->db;
      ctx->current_note = note;
      ctx->gate_pointer = nullptr;
      ctx->message_processor_mark = 1;
      ctx->gate_value = 0;
      ctx->process_kind = kQVKindMailMonitor;
      ctx->note_properties = call->note_properties;
      ctx->extra_engine_options = call->extra_options;
      status = ProcessOneNote(ctx);
      // Under the journaling override the converter does not save the mail:
      // it is journaled here, then saved released (delivered once, journaled
      // once). Mail whose journal failed stays held for the next pass.
      if (journaling_override && (status == NOERROR || status == kQVStopRequested)) {
        const WORD journaled = JournalReleasedMail(ctx, call->db, note);
        if (journaled != NOERROR) status = journaled;
      }
      ctx->job_db = NULLHANDLE;
      ctx->note_properties = nullptr;
      ctx->extra_engine_options = nullptr;

      // A memo another process saved meanwhile is left to it as it is.
      // (ProcessOneNote said so when it saw it first; a save refused for it
      // is said here.)
      const bool save_refused = ERR(status) == ERR_QV_NOTE_CHANGED;
      bool changed = status == kQVNoteChanged || save_refused;
      if (changed) status = NOERROR;
      const bool failed = status != NOERROR && status != kQVStopRequested;
      if (DebugLevel() > 1 || failed) ReadSubject(note, subject);
      bool transient = failed && IsTransient(status);
      if (transient && ERR(status) == ERR(transient_kind)) {
        ++transient_run;
      } else {
        transient_kind = transient ? status : NOERROR;
        transient_run = transient ? 1 : 0;
      }
      // A full disk ends the pass with one line, below.
      const bool disk_full = transient && ERR(status) == ERR_QV_DISK_FULL;
      if (transient) {
        double tries = 0;
        if (CountTransientTry(call->db, id, &note, &tries)) {
          ++counts.failed;
          ++failures;
          if (!disk_full) {
            TaskLogMessage("%s: Email %s '%s' stays held for a later pass (try %d of %d)", status,
                           kQVDisplayName, unid_text, subject, static_cast<int>(tries),
                           static_cast<int>(kMaxTransientTries));
          }
        } else {
          TaskLogMessage("%s: Email %s '%s' failed in %d passes; it goes on unconverted", status,
                         kQVDisplayName, unid_text, subject, static_cast<int>(tries));
          transient = false;
        }
      }
      if (failed && !transient && !journaling_override) {
        const STATUS failure = status;
        const char* stage = MissingStage(failure);
        if (DebugLevel() > 0) {
          TaskLogMessage("%s: Failed to process email %s '%s'", failure, kQVDisplayName,
                         unid_text, subject);
        }
        const Outcome outcome = SaveReleasedCopy(ctx, call->db, id, &note, &status);
        if (outcome == Outcome::kReleased) {
          ++counts.unconverted;
          // Each memo's own line names what was missing, even when the
          // stage said so once for the process.
          if (stage != nullptr) {
            TaskLogMessage("%s: Failed to process for Note 0x%x '%s', but saved anyway (%s is not "
                           "built)",
                           failure, kQVTaskName, id, subject, stage);
          } else {
            TaskLogMessage("%s: Failed to process for Note 0x%x '%s', but saved anyway", failure,
                           kQVTaskName, id, subject);
          }
        } else if (outcome == Outcome::kChanged) {
          changed = true;
          TaskLogMessage("%s: Note 0x%x '%s' changed by another process; left to it", 0,
                         kQVTaskName, id, subject);
        } else {
          ++counts.failed;
          ++failures;
          TaskLogMessage("%s: Failed to process for Note 0x%x '%s'; it could not be saved released either",
                         failure, kQVTaskName, id, subject);
          TaskLogMessage("%s: Failed to update email %s '%s'", status, kQVDisplayName, unid_text,
                         subject);
        }
      } else if (failed && !transient) {
        ++counts.failed;
        ++failures;
      } else if (save_refused) {
        TaskLogMessage("%s: Note 0x%x '%s' changed by another process; left to it", 0,
                       kQVTaskName, id, subject);
      } else if (!failed) {
        ++(mime_body ? counts.unconverted : counts.converted);
        if (DebugLevel() > 1) {
          TaskLogMessage("%s: Processed and saved Note 0x%x '%s'", status, kQVTaskName, id,
                         subject);
        }
      }
      if (transient && disk_full) {
        TaskLogMessage("%s: Stopping the pass over '%s' at email %s '%s'; it and the memos not "
                       "saved yet stay held",
                       status, kQVTaskName, call->database_name, unid_text, subject);
        pass_status = status;
      } else if (transient && transient_run >= kTransientRunToStop) {
        TaskLogMessage("%s: Stopping the pass over '%s' after %lu failures in a row", status,
                       kQVTaskName, call->database_name, static_cast<unsigned long>(transient_run));
        pass_status = status;
      }
      // Whatever befell this memo is said and counted: the pass goes on.
      if (failed) status = NOERROR;
      // A stop asked while the note was converted and saved ends the pass
      // at its own poll below; the note itself went well.
      if (status == kQVStopRequested) status = NOERROR;
      ++handled;

      if (note != NULLHANDLE) NoteClose(note);
      ctx->current_note = NULLHANDLE;
      // Only what was converted or released goes to the bit bucket: a memo
      // left held, or left to another process, stays.
      if (bit_bucket && !transient && !changed) {
        NoteDelete(call->db, id, UPDATE_FORCE);
        if (DebugLevel() > 0) {
          TaskLogMessage("%s: Sending email to bit bucket in Message Processor", 0,
                         kQVDisplayName);
        }
      }
    }

    ++ctx->processed;
    QVProgressAfterItem(ctx, ctx->processed, counts.converted, QVProgressUnit::kMemos, true);
    if (pass_status != NOERROR) break;
    const bool poll = ctx->processed % kMailBoxStopPollInterval == 0;
    if (poll || groups.Due()) {
      groups.End();
      if (poll && TaskShouldStop()) {
        counts.stopped = 1;
        break;
      }
    }
  }
  groups.End();
  QVProgressEnd(ctx);
  // What the stop leaves for a later pass, once the saves landed.
  if (counts.stopped != 0) counts.stay_held += CountHeldMemos(call->db);

  if (handled == 0) {
    if (DebugLevel() > 3) {
      TaskLogMessage("%s: Adding a delay in %s because no documents were processed", 0,
                     kQVDisplayName, ctx->process_label);
    }
    TaskWait(kIdleMs);
  }
  // A memo that failed makes the run fail; the pass itself went on.
  if (failures > 0) ctx->job_failed = 1;
  return pass_status != NOERROR ? pass_status : status;
}

}  // namespace qv
