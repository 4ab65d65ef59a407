// The mail hook's callback: the chain of tests that lets a deposited or sent
// note pass, holds it for the Message Processor, or converts it on the spot,
// and the journal copy.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>
#include <utility>
#include <vector>

#include "LSXLsiSession.h"
#include "core/errhook.h"
#include "core/fitted_text.h"
#include "options/dbhelpers.h"
#include "platform/env.h"
#include "platform/nsf.h"
#include "platform/task.h"
#include "server/held_mail.h"
#include "server/jobcontext.h"
#include "server/journal.h"
#include "server/mailhook.h"
#include "server/note_work.h"
#include "server/notelock.h"
#include "server/process_note.h"
#include "server/qvtext.h"
#include "server/qvtexts.h"
#include "server/settings.h"
#include "server/taskpool.h"

namespace qv {

namespace {

constexpr WORD kNoHookSendFlag = 0x400;  // a send the hooks are not to touch
constexpr WORD kFormChars = 63;
constexpr WORD kRoutingStateChars = 20;
constexpr WORD kJournalStatusChars = 10;
constexpr WORD kEnabledChars = 2;
constexpr char kPoolTag[] = "mailhook.cpp";
constexpr char kJournalStatusItem[] = "$QRVAJournalStatus";

struct Texts {
  char form[kFormChars + 1] = {};
  char stored_form[kFormChars + 1] = {};
  // Subject and From as the log lines show them (UTF-8, FormatLogText).
  char subject[kLogTextSize] = {};
  char from[kLogTextSize] = {};
  char unid[kUnidTextSize] = {};
};

bool Has(NOTEHANDLE note, const char* name) {
  return NSFItemInfo(note, name, 0, nullptr, nullptr, nullptr, nullptr) == NOERROR;
}

const char* EventWord(WORD event) { return event == EM_MAILSENDNOTE ? "MailSendNote" : "NSFNoteUpdateMailBox"; }
const char* When(WORD type) { return type == EM_BEFORE ? "Before" : "After"; }

const char* EventSuffix(WORD event) {
  switch (event) {
    case 128: return ":Copy";
    case 7: return ":Create";
    case 5: return ":Open";
    case 10: return ":OpenByID";
    case 64: return ":OpenExtended";
    case EM_MAILSENDNOTE: return ":Send";
    case 223: return ":Journal";
    default: return ":Other";
  }
}

WORD JournalingOverride() {
  return EnvGetNumber("QRVAJournaling") != 0 ? static_cast<WORD>(EnvGetNumber("QRVAJournalingOverride")) : 0;
}

// The processing switch QRVAEnabled (1 when absent), with its change lines.
long ProcessingLevel(WORD debug) {
  char text[kEnabledChars + 1] = {};
  const long level = EnvGetText("QRVAEnabled", text, sizeof text) > 0 ? std::atol(text) : 1;
  const long stored = QVProcessingLevel;
  if (debug > 0) {
    if (level != 0 && stored == 0)
      TaskLogMessage("%s: Processing enabled", 0, kQVDisplayName);
    else if (level != 0 && level != stored)
      TaskLogMessage("%s: Processing level switched to %d", 0, kQVDisplayName, static_cast<int>(level));
    else if (level == 0 && stored > 0)
      TaskLogMessage("%s: Processing disabled", 0, kQVDisplayName);
  }
  QVProcessingLevel = static_cast<WORD>(level);
  return level;
}

// Every item of the note replaced by those of the copy taken before the
// conversion: the note goes on exactly as it was deposited.
STATUS RestoreItems(NOTEHANDLE note, NOTEHANDLE copy) {
  BLOCKID item{};
  while (NSFItemInfo(note, nullptr, 0, &item, nullptr, nullptr, nullptr) == NOERROR) {
    const STATUS s = ItemDeleteFound(note, item);
    if (s != NOERROR) return s;
  }
  STATUS result = NOERROR;
  for (STATUS s = NSFItemInfo(copy, nullptr, 0, &item, nullptr, nullptr, nullptr); s == NOERROR;
       s = NSFItemInfoNext(copy, item, nullptr, 0, &item, nullptr, nullptr, nullptr)) {
    const STATUS copied = ItemCopyInto(note, item);
    if (copied != NOERROR) result = copied;
  }
  return result;
}

// The "Holding" lines of mail this thread's calls held, by note handle,
// until the host says how the store went: a line is logged once the mail
// is stored, never for a deposit the host then refused. A hold whose
// after-call never comes (an operation another hook ended) is dropped at
// the next call on its handle, and the oldest go beyond a few.
constexpr std::size_t kPendingHoldLines = 16;
thread_local std::vector<std::pair<NOTEHANDLE, std::string>> t_hold_lines;

void DropHoldLine(NOTEHANDLE note) {
  for (auto it = t_hold_lines.begin(); it != t_hold_lines.end(); ++it) {
    if (it->first == note) {
      t_hold_lines.erase(it);
      return;
    }
  }
}

// The host's after-call: the line of the hold is logged when the store
// went through.
void LogStoredHold(const EMEventRecord* record) {
  if (record->Args == nullptr) return;
  const auto note = static_cast<NOTEHANDLE>(record->Args[0]);
  for (auto it = t_hold_lines.begin(); it != t_hold_lines.end(); ++it) {
    if (it->first != note) continue;
    if (record->Status == NOERROR) TaskLogMessage("%s", 0, it->second.c_str());
    t_hold_lines.erase(it);
    return;
  }
}

void KeepHoldLine(NOTEHANDLE note, const char* line) {
  DropHoldLine(note);
  if (t_hold_lines.size() >= kPendingHoldLines) t_hold_lines.erase(t_hold_lines.begin());
  t_hold_lines.emplace_back(note, line);
}

// The engine session is one per process and not reentrant: the hold
// decision, the conversion and the journal copy of one note run inside the
// hook's critical section whatever QRVASemaphoreWait says.
using SessionScope = QVNoteLockGuardScope;

// One call of the callback.
class Call {
 public:
  Call(EMEventRecord* record) : record_(record) {}
  STATUS Run();
  STATUS Finish(STATUS result);

 private:
  STATUS Pass() { return EMHook.forced_result; }
  bool PassTests();
  STATUS HoldOrConvert();
  STATUS Convert();
  void Journal();
  void LogSkip(const char* why);

  EMEventRecord* record_;
  QVJobContext ctx_{};
  WORD debug_ = 0;
  NOTEHANDLE note_ = NULLHANDLE;
  std::uint64_t send_argument_ = 0;
  Texts t_;
  STATUS result_ = 0;
  bool bit_bucket_ = false;
  QVMemBlock* properties_ = nullptr;
  char hold_line_[kQVHoldLineSize] = {};  // the line of a hold, logged once the mail is stored
};

void Call::LogSkip(const char* why) {
  TaskLogMessage("%s: Skipping %s event (%s) (hnote=%ld) because %s", 0, kQVDisplayName,
                 EventWord(record_->EventId), When(record_->NotificationType), static_cast<long>(note_), why);
}

// Steps up to the mail-form test: false when the note passes.
bool Call::PassTests() {
  const WORD event = record_->EventId;
  if (event == EM_NSFNOTEUPDATEMAILBOX) {
    const WORD flags = static_cast<WORD>(record_->Args[1]);
    if ((flags & UPDATE_DELETED) != 0) {
      if (debug_ > 3) LogSkip("deleted");
      return false;
    }
  } else {
    const WORD flags = static_cast<WORD>(record_->Args[2]);
    send_argument_ = record_->Args[3];
    if (debug_ > 2) {
      char line[96];
      std::snprintf(line, sizeof line, "EM_MAILSENDNOTE: UpdateFlags=%0x (%s)", flags,
                    (flags & kNoHookSendFlag) != 0 ? "true" : "false");
      TaskLogMessage("%s", 0, line);
      RaiseErrorText(line);
    }
    if ((flags & kNoHookSendFlag) != 0) {
      if (debug_ > 3)
        TaskLogMessage("%s: Skipping %s event (%s) (hnote=%ld) because UpdateFlags=%ld", 0, kQVDisplayName,
                       EventWord(event), When(record_->NotificationType), static_cast<long>(note_),
                       static_cast<long>(flags));
      return false;
    }
  }
  if (ProcessingLevel(debug_) == 0) {
    if (debug_ > 3) LogSkip("Quorvanta disabled");
    return false;
  }
  WORD note_class = 0;
  NoteGetInfo(note_, _NOTE_CLASS, &note_class);
  if (note_class != NOTE_CLASS_DOCUMENT) {
    if (debug_ > 3) LogSkip("not NOTE_CLASS_DOCUMENT");
    return false;
  }
  if (Has(note_, "QuorvantaStamp")) {
    if (debug_ > 2) LogSkip("already stamped");
    return false;
  }
  QVServerConfig* config = QVConfig;
  config->journaling_override = JournalingOverride();
  if (config->journaling_override == 0 && GetItemDataType(note_, "Body") == TYPE_MIME_PART) {
    if (debug_ > 2)
      TaskLogMessage("%s (%s): OPEN: Quorvanta not necessary as %s is already MIME", 0, kQVDisplayName,
                     ctx_.caller_name, "Body");
    return false;
  }
  NoteItemText(note_, "Form", t_.form, sizeof t_.form);
  const bool has_title = Has(note_, "$TITLE");
  if (has_title) NoteItemText(note_, "$TITLE", t_.stored_form, sizeof t_.stored_form);
  if (debug_ > 2) {
    const char* article = Has(note_, "$Body") ? "a" : "no";
    if (has_title)
      TaskLogMessage("%s: Form is '%s' and there is %s stored form '%s' in %s event (%s) (hnote=%ld)", 0,
                     kQVDisplayName, t_.form, article, t_.stored_form, EventWord(event),
                     When(record_->NotificationType), static_cast<long>(note_));
    else
      TaskLogMessage("%s: Form is '%s' and there is %s stored form in %s event (%s) (hnote=%ld)", 0,
                     kQVDisplayName, t_.form, article, EventWord(event), When(record_->NotificationType),
                     static_cast<long>(note_));
  }
  if (t_.form[0] != '\0' || t_.stored_form[0] != '\0') {
    for (int i = 0; i < config->excluded_form_count && i < kQVExcludedForms; ++i) {
      const char* excluded = config->excluded_forms[i];
      if (t_.form[0] != '\0' && strcasecmp(t_.form, excluded) == 0) {
        if (debug_ > 1)
          TaskLogMessage("%s: Form '%s' is excluded specifically by QRVAExcludeForm in %s event (%s) (hnote=%ld)",
                         0, kQVDisplayName, t_.form, EventWord(event), When(record_->NotificationType),
                         static_cast<long>(note_));
        return false;
      }
      if (t_.stored_form[0] != '\0' && strcasecmp(t_.stored_form, excluded) == 0) {
        if (debug_ > 1)
          TaskLogMessage(
              "%s: Stored form '%s' is excluded specifically by QRVAExcludeForm in %s event (%s) (hnote=%ld)", 0,
              kQVDisplayName, t_.stored_form, EventWord(event), When(record_->NotificationType),
              static_cast<long>(note_));
        return false;
      }
    }
  }
  ReadLogText(note_, "Subject", t_.subject, sizeof t_.subject, "");
  if (t_.form[0] == '\0' || !IsMailForm(t_.form)) {
    if (config->restrict_to_mail != 0) {
      if (debug_ > 1) TaskLogMessage("%s: Skipping '%s' form. Subject=%s", 0, kQVDisplayName, t_.form, t_.subject);
      return false;
    }
    if (config->render_stored_form != 0 && config->skip_html_form != 0 &&
        (Has(note_, "$Body") || Has(note_, "$Body_StoredForm") || has_title) &&
        NoteHasItemType(note_, TYPE_MIME_PART) != 0) {
      if (debug_ > 1 && t_.subject[0] != '\0')
        TaskLogMessage("%s: Skipping HTML form. Subject=%s", 0, kQVDisplayName, t_.subject);
      return false;
    }
  }
  return true;
}

// The hold decisions, then the conversion and the journal copy.
STATUS Call::HoldOrConvert() {
  SessionScope session;
  QVServerConfig* config = QVConfig;
  DBHANDLE db = NULLHANDLE;
  NoteGetInfo(note_, _NOTE_DB, &db);
  if (debug_ > 0) {
    NOTEID id = 0;
    NoteGetInfo(note_, _NOTE_ID, &id);
    const std::size_t used = std::strlen(ctx_.caller_name);
    std::snprintf(ctx_.caller_name + used, sizeof ctx_.caller_name - used, " [%0x]", id);
  }
  HANDLE lock = nullptr;
  const int locked = LockNoteSemaphore(&lock);
  const WORD override_value = config->journaling_override;
  if (override_value > 0) {
    const bool has_file = Has(note_, "$FILE");
    const WORD body_type = GetItemDataType(note_, "Body");
    const bool released = override_value >= 2 && !has_file && (override_value >= 3 || body_type != TYPE_MIME_PART);
    if (!released) {
      if (debug_ > 0)
        TaskLogMessage("%s: Stopped in mbox with override=%d, fileatt=%s datatype=%d", 0, kQVDisplayName,
                       static_cast<int>(override_value), has_file ? "True" : "False", static_cast<int>(body_type));
      HoldMailForProcessing(&ctx_, note_, __LINE__);
      UnlockNoteSemaphore(&lock, locked);
      return Pass();
    }
  }
  if (config->multi_process != 0) {
    HoldMailForProcessing(&ctx_, note_, __LINE__);
    if (debug_ > 2)
      TaskLogMessage("%s: Stopped in mbox for Multiprocessing in %s event (%s) (hnote=%ld)", 0, kQVDisplayName,
                     EventWord(record_->EventId), When(record_->NotificationType), static_cast<long>(note_));
    UnlockNoteSemaphore(&lock, locked);
    return Pass();
  }
  UnlockNoteSemaphore(&lock, locked);

  if (config->send_to_bit_bucket == 1) {
    if (debug_ > 2)
      TaskLogMessage("%s: send to bit bucket in %s event (%s) (hnote=%ld)", 0, kQVDisplayName,
                     EventWord(record_->EventId), When(record_->NotificationType), static_cast<long>(note_));
    bit_bucket_ = true;
  }
  properties_ = VexilQVAllocate(&ctx_, __LINE__, kPoolTag, kEMPropertiesSize);
  if (properties_ == nullptr) {
    // Without the block the note cannot be converted here: it is held for
    // the Message Processor (rich text only) and goes on, never refused.
    TaskLogMessage("%s: Failed to allocate space for properties", 0, kQVDisplayName);
    HoldMailForProcessing(&ctx_, note_, __LINE__);
    return Pass();
  }
  std::memset(properties_->locked, 0, kEMPropertiesSize);
  config->journaling_override = JournalingOverride();
  if (debug_ >= 2 && t_.subject[0] != '\0') {
    ReadLogText(note_, "From", t_.from, sizeof t_.from, "");
    char text[2 * kLogTextSize + 32];
    if (debug_ >= 3)
      std::snprintf(text, sizeof text, "Subject: %s From: %s", t_.subject, t_.from);
    else
      std::snprintf(text, sizeof text, "Subject: %s", t_.subject);
    TaskLogMessage("%s: Processing mail. %s", 0, kQVDisplayName, text);
  }

  ctx_.job_db = db;
  ctx_.current_note = note_;
  ctx_.send_argument = send_argument_;
  ctx_.message_processor_mark = 0;
  ctx_.mailbox_event = record_->EventId == EM_NSFNOTEUPDATEMAILBOX ? 1 : 0;
  ctx_.process_kind = kQVKindMailMonitor;
  ctx_.note_properties = properties_->locked;

  result_ = Convert();

  ctx_.job_db = NULLHANDLE;
  ctx_.current_note = NULLHANDLE;
  ctx_.send_argument = 0;
  ctx_.note_properties = nullptr;
  ctx_.process_kind = kQVKindMailMonitor;

  if (!(result_ == kQVNoteRefused && Has(note_, "QRVARoutingState")) && config->journaling_override > 0) {
    ctx_.job_db = db;
    Journal();
    ctx_.job_db = NULLHANDLE;
  }
  if (debug_ >= 2) TaskLogMessage("%s: Processed mail. Subject=%s", result_, kQVDisplayName, t_.subject);
  return Pass();
}

// The conversion on the spot. The converter may have changed the note in
// memory before it failed (its Body dropped, parts half written): the items
// are copied first and put back on any failure, so that the host stores the
// mail exactly as deposited.
STATUS Call::Convert() {
  if (GetItemDataType(note_, "Body") == TYPE_MIME_PART) return NOERROR;
  if (debug_ > 0)
    TaskLogMessage("%s: Processing rich text email %s '%s'...", 0, kQVDisplayName, t_.unid, t_.subject);
  NOTEHANDLE copy = NULLHANDLE;
  const STATUS copied = NoteCopy(note_, &copy);
  if (copied != NOERROR) {
    // No copy to fall back on: the conversion is left to the Message
    // Processor.
    TaskLogMessage("%s: Could not keep a copy of %s '%s'; held for processing", copied, kQVDisplayName, t_.unid,
                   t_.subject);
    HoldMailForProcessing(&ctx_, note_, __LINE__);
    return copied;
  }
  const WORD result = ProcessOneNote(&ctx_);
  if (result != NOERROR && result != kQVNoteRefused) {
    const STATUS restored = RestoreItems(note_, copy);
    TaskLogMessage("%s: Conversion of %s '%s' failed; the mail goes on as deposited", result, kQVDisplayName,
                   t_.unid, t_.subject);
    if (restored != NOERROR)
      TaskLogMessage("%s: Could not put back every item of %s '%s'", restored, kQVDisplayName, t_.unid, t_.subject);
  }
  NoteClose(copy);
  return result;
}

void Call::Journal() {
  QVServerConfig* config = QVConfig;
  ItemSetText(note_, kJournalStatusItem, "pending", MAXWORD_LEN);
  debug_ = RefreshDebugLevel();
  ctx_.process_kind = kQVKindJournal;
  DBHANDLE db = ctx_.job_db;
  const STATUS journaled = CreateJournalNote(&ctx_, db, note_);
  // Logged at every debug level when it failed: the mail then keeps
  // "pending", never "done".
  if (debug_ > 0 || journaled != NOERROR)
    TaskLogMessage("%s: Journaled email %s '%s'", journaled, kQVDisplayName, t_.unid, t_.subject);
  if (journaled == NOERROR) {
    ItemSetText(note_, kJournalStatusItem, "done", MAXWORD_LEN);
    if (config->mark_journal_complete != 0) ItemSetText(note_, "$JournalResponsibility", "0", MAXWORD_LEN);
  }
  result_ = journaled;
  ctx_.process_kind = kQVKindMailMonitor;
}

STATUS Call::Run() {
  if (QVSession == nullptr || QVConfig == nullptr) return kEMGoOn;
  ctx_.session = QVSession;
  ctx_.config = QVConfig;
  ctx_.hold_line = hold_line_;
  const WORD debug = static_cast<WORD>(EnvGetNumber("QRVADebug"));
  debug_ = debug;
  // The label alone when label and event do not fit the caller's name.
  const char* suffix = debug > 0 ? EventSuffix(record_->EventId) : "";
  if (!FormatFitted(ctx_.caller_name, sizeof ctx_.caller_name, "%s%s", EMHook.label, suffix)) {
    TaskLogMessage("%s: the hook's label does not fit in %d bytes with the event's name %s", 0,
                   kQVDisplayName, kQVCallerNameSize, suffix);
    std::snprintf(ctx_.caller_name, sizeof ctx_.caller_name, "%.*s", kQVCallerNameSize - 1, EMHook.label);
  }
  const WORD event = record_->EventId;
  if (event != EM_NSFNOTEUPDATEMAILBOX && event != EM_MAILSENDNOTE) return Pass();
  SetDebugLevel(debug);
  if (record_->NotificationType != EM_BEFORE) {
    LogStoredHold(record_);
    return Pass();
  }
  if (EMHook.outbound_rendering == 0 && EMHook.inotes_rendering != 0) {
    if (debug_ > 0)
      TaskLogMessage("(%s) Skipping in %s because mime_rendering=%ld and inotes_rendering=%ld", 0, ctx_.caller_name,
                     EventWord(event), static_cast<long>(EMHook.outbound_rendering),
                     static_cast<long>(EMHook.inotes_rendering));
    return Pass();
  }
  if (record_->Args == nullptr) return kEMGoOn;
  note_ = static_cast<NOTEHANDLE>(record_->Args[0]);
  if (note_ == NULLHANDLE) return kEMGoOn;
  DropHoldLine(note_);
  if (debug_ > 2)
    TaskLogMessage("%s: Trapping %s event (%s) #2 (hnote=%ld)", 0, kQVDisplayName, EventWord(event),
                   When(record_->NotificationType), static_cast<long>(note_));
  {
    ORIGINATORID oid{};
    NoteGetInfo(note_, _NOTE_OID, &oid);
    UNID unid{oid.File, oid.Note};
    FormatUNIDText(&unid, t_.unid, false, false);
  }
  char routing[kRoutingStateChars + 1] = {};
  NoteItemText(note_, "RoutingState", routing, sizeof routing);
  if (routing[0] != '\0' && EnvGetNumber("QRVAConflictMethod") > 0) {
    if (debug_ > 0)
      TaskLogMessage("%s: Delayed processing %s because another process has marked '%.10s'", 0, kQVDisplayName,
                     t_.unid, routing);
    return kEMGoOn;
  }
  if (Has(note_, kJournalStatusItem)) {
    char status[kJournalStatusChars + 1] = {};
    NoteItemText(note_, kJournalStatusItem, status, sizeof status);
    if (debug_ > 0)
      TaskLogMessage("%s: Skipped %s due to presence of %s item (value '%s')", 0, kQVDisplayName, t_.unid,
                     kJournalStatusItem, status);
    return kEMGoOn;
  }
  if (!PassTests()) return Pass();
  return HoldOrConvert();
}

// Everything taken in the call goes back: the block and the context's pool.
// A conversion destined for the bit bucket answers 0: the host drops the
// mail.
STATUS Call::Finish(STATUS result) {
  if (hold_line_[0] != '\0' && note_ != NULLHANDLE) KeepHoldLine(note_, hold_line_);
  VexilQVRelease(&ctx_, properties_);
  properties_ = nullptr;
  if (ctx_.session != nullptr) VexilQVDeallocate(&ctx_);
  if (bit_bucket_) {
    if (debug_ > 0) TaskLogMessage("%s: Sending email to bit bucket in Extension Manager", 0, kQVDisplayName);
    return NOERROR;
  }
  return result;
}

}  // namespace

STATUS EMCallback(EMEventRecord* record) {
  if (record == nullptr) return kEMGoOn;
  Call call(record);
  return call.Finish(call.Run());
}

}  // namespace qv
