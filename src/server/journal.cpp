// The journal note and the directory lookup of its recipient.
#include "server/journal.h"

#include <cstdio>
#include <cstring>

#include "LSXLsiSession.h"
#include "core/errhook.h"
#include "platform/directory.h"
#include "platform/env.h"
#include "platform/memory.h"
#include "platform/nsf.h"
#include "platform/status.h"
#include "platform/task.h"
#include "server/jobcontext.h"
#include "server/process_note.h"
#include "server/qvtexts.h"
#include "server/settings.h"
#include "server/taskpool.h"

namespace qv {

namespace {

constexpr WORD kNoteNotCreated = 546;
constexpr WORD kNoProperties = 263;
constexpr WORD kLongText = 4096;  // Subject and From, 4,095 characters
// Longest address or setting text read here; the buffers and sizes passed take one byte more, 132,
// for the terminating null.
constexpr WORD kAddressChars = 131;
constexpr WORD kSaveFlags = 1;
constexpr char kPoolTag[] = "QVShared";
// Its presence on a mail keeps CreateJournalNote from making a journal; each journal note gets it
// too, so a journal is never journaled in turn.
constexpr char kOverrideItem[] = "$QRVAOverride";
constexpr char kResponsibilityItem[] = "$JournalResponsibility";
constexpr char kJournalStatusItem[] = "$QRVAJournalStatus";
// The recipient items copied from the mail after SendTo.
constexpr const char* kCopiedRecipients[] = {"CopyTo", "BlindCopyTo", "INetSendTo", "INetCopyTo",
                                             "INetBlindCopyTo"};

// Tests presence alone; an item with an empty value counts as there.
bool Has(NOTEHANDLE note, const char* name) {
  return NSFItemInfo(note, name, 0, nullptr, nullptr, nullptr, nullptr) == NOERROR;
}

void SetText(NOTEHANDLE note, const char* name, const char* text) {
  ItemSetText(note, name, text, static_cast<WORD>(std::strlen(text)));
}

// Every item of the name copied from the mail; how many were copied.
int CopyItems(NOTEHANDLE journal, NOTEHANDLE mail, const char* name) {
  // A copy that fails is not counted and the walk goes on, so 0 means that nothing reached the
  // journal, whether the mail lacks the item or every copy failed.
  int copied = 0;
  BLOCKID item{};
  for (STATUS s = NSFItemInfo(mail, name, 0, &item, nullptr, nullptr, nullptr); s == NOERROR;
       s = NSFItemInfoNext(mail, item, name, 0, &item, nullptr, nullptr, nullptr)) {
    if (ItemCopyInto(journal, item) == NOERROR) ++copied;
  }
  return copied;
}

// The journaling recipient into ctx->forward_address.
void ChooseRecipient(QVJobContext* ctx, NOTEHANDLE mail) {
  // The address to look up is the QRVAJournalingRecipient setting, else the mail's
  // IntendedRecipient, else its Recipients joined by commas. The mail's own addresses serve only
  // as lookup keys: without a journaling item, or when the lookup gives nothing, the recipient is
  // the setting alone, and stays empty if that is not set.
  char* recipient = ctx->forward_address;
  recipient[0] = '\0';
  char address[kAddressChars + 1] = {};
  if (EnvGetText("QRVAJournalingRecipient", address, sizeof address) == 0 &&
      ItemGetText(mail, "IntendedRecipient", address, sizeof address) == 0)
    ItemToText(mail, "Recipients", address, sizeof address, ',');
  address[kAddressChars] = '\0';
  if (ctx->journaling_item[0] != '\0' &&
      LookupEmailAddress(ctx, address, ctx->journaling_item, recipient, kQVPathSize) != 0)
    return;
  recipient[0] = '\0';
  EnvGetText("QRVAJournalingRecipient", recipient, kAddressChars + 1);
}

}  // namespace

// Builds the journal in memory, lets ProcessOneNote fill it from the mail, and saves it only when
// that succeeded. Every return after NoteCreate succeeds must close the journal. A return of 0
// does not prove that a journal exists, since a mail with the override item also gives 0.
WORD CreateJournalNote(QVJobContext* ctx, DBHANDLE db, NOTEHANDLE mail) {
  if (Has(mail, kOverrideItem)) {
    if (DebugLevel() > 1)
      TaskLogMessage("%s: Did not create new journal due to presence of %s item", 0, kQVDisplayName, kOverrideItem);
    return NOERROR;
  }
  NOTEHANDLE journal = NULLHANDLE;
  const STATUS created = NoteCreate(db, &journal);
  if (created != NOERROR) {
    char text[1024] = "Journal: ";
    const std::size_t used = std::strlen(text);
    // The status text goes behind the 9 characters of "Journal: ", so the call may fill only the
    // remaining 1015 of 1024 bytes.
    StatusGetText(0, static_cast<STATUS>(ERR(created)), text + used, static_cast<WORD>(sizeof text - used));
    RaiseErrorText(text);
    return kNoteNotCreated;
  }
  SetText(journal, "Form", "Memo");
  char long_text[kLongText];
  long_text[0] = '\0';
  if (ItemGetText(mail, "Subject", long_text, sizeof long_text) == 0 || long_text[0] == '\0')
    std::strcpy(long_text, "No Subject");
  SetText(journal, "Subject", long_text);

  // Read once and then kept in the context for later notes. It must be set before ChooseRecipient,
  // which skips the directory lookup while it is empty.
  if (ctx->journaling_item[0] == '\0')
    EnvGetText("QRVAJournalingItem", ctx->journaling_item, kAddressChars + 1);
  ChooseRecipient(ctx, mail);
  ctx->sametime_recipient[0] = '\0';
  EnvGetText("QRVASametimeRecipient", ctx->sametime_recipient, kAddressChars + 1);
  UserGetName(ctx->server_user_name, sizeof ctx->server_user_name);

  const char* recipient = ctx->forward_address;
  // The journaling recipient stands in only when no SendTo could be copied; otherwise the journal
  // shows the mail's own addressees.
  if (CopyItems(journal, mail, "SendTo") == 0) SetText(journal, "SendTo", recipient);
  for (const char* name : kCopiedRecipients) CopyItems(journal, mail, name);
  // Recipients ends up with the journaling recipient as its one entry, whatever addressees were
  // copied into the other items.
  ItemDelete(journal, "Recipients", 0);
  ItemTextListAppend(journal, "Recipients", recipient, static_cast<WORD>(std::strlen(recipient)), 0);
  SetText(journal, "IntendedRecipient", recipient);
  SetText(journal, kOverrideItem, "Yes");
  long_text[0] = '\0';
  ItemGetText(mail, "From", long_text, sizeof long_text);
  SetText(journal, "From", long_text);
  SetText(journal, kResponsibilityItem, "0");

  QVMemBlock* properties = VexilQVAllocate(ctx, __LINE__, kPoolTag, static_cast<DWORD>(kQVOptionTextSize));
  if (properties == nullptr) {
    TaskLogMessage("%s: Failed to allocate space for properties", 0, kQVDisplayName);
    NoteClose(journal);
    return kNoProperties;
  }
  std::memset(properties->locked, 0, kQVOptionTextSize);

  // The converter takes its input from the context, so the caller's database, note, mark and kind
  // are set aside here. No return may come between this point and the restore below. The journal
  // note and note properties end as null instead of being restored, and the gate fields keep 0 and
  // null.
  const DBHANDLE job_db = ctx->job_db;
  const NOTEHANDLE current = ctx->current_note;
  const DWORD mark = ctx->message_processor_mark;
  const WORD kind = ctx->process_kind;
  ctx->job_db = db;
  ctx->current_note = mail;
  ctx->journal_note = journal;
  ctx->message_processor_mark = 1;
  ctx->gate_value = 0;
  ctx->gate_pointer = nullptr;
  ctx->process_kind = kQVKindJournal;
  ctx->note_properties = properties->locked;
  // The report must hold the mail whole: a journal note whose conversion
  // failed is not saved, and the caller learns why.
  const WORD converted = ProcessOneNote(ctx);
  // Restored before the result is looked at, so a failed conversion also hands the caller its own
  // context back.
  ctx->job_db = job_db;
  ctx->current_note = current;
  ctx->message_processor_mark = mark;
  ctx->process_kind = kind;
  ctx->journal_note = NULLHANDLE;
  // Cleared before the release, so the context never points into a block that is back in the pool.
  ctx->note_properties = nullptr;
  VexilQVRelease(ctx, properties);
  if (converted != NOERROR) {
    NoteClose(journal);
    return converted;
  }

  SetText(journal, "$QRVAJournalVersion", kQVVersion);
  SetText(journal, "MS-Journal-Report", " ");
  SetText(journal, kResponsibilityItem, "0");
  const STATUS saved = NSFNoteUpdate(journal, kSaveFlags);
  NoteClose(journal);
  if (saved != NOERROR)
    TaskLogMessage("%s: Unable to save the journal note", saved, kQVDisplayName);
  return static_cast<WORD>(saved);
}

// The mail is saved as "done" only after its journal succeeded or the override item made one
// needless. On failure the "pending" mark is not saved here, and the nonzero status tells the
// caller to keep the mail held.
WORD JournalReleasedMail(QVJobContext* ctx, DBHANDLE db, NOTEHANDLE mail) {
  ItemSetText(mail, kJournalStatusItem, "pending", MAXWORD_LEN);
  const WORD kind = ctx->process_kind;
  const WORD journaled = CreateJournalNote(ctx, db, mail);
  ctx->process_kind = kind;
  if (journaled != NOERROR) {
    TaskLogMessage("%s: Journal of released mail failed; it stays held", journaled, kQVDisplayName);
    return journaled;
  }
  ItemSetText(mail, kJournalStatusItem, "done", MAXWORD_LEN);
  if (ctx->config != nullptr && ctx->config->mark_journal_complete != 0)
    ItemSetText(mail, kResponsibilityItem, "0", MAXWORD_LEN);
  const STATUS saved = NSFNoteUpdate(mail, kSaveFlags);
  if (saved != NOERROR) TaskLogMessage("%s: Unable to save journaled mail", saved, kQVDisplayName);
  return static_cast<WORD>(saved);
}

// Returns 1 with the text in result, or 0 with result empty; a failed lookup, no match and an
// empty item all look alike to the caller.
int LookupEmailAddress(QVJobContext* ctx, const char* address, const char* item, char* result,
                       WORD result_size) {
  (void)ctx;
  if (result_size > 0) result[0] = '\0';
  if (address == nullptr || address[0] == '\0') return 0;
  if (DebugLevel() > 2) TaskLogMessage("Quorvanta: Lookup email address '%s'", 0, address);
  // One view, one name and one item are asked for, so the answer is item 0 under the first name
  // returned.
  const char* namespaces[] = {"$Users"};
  const char* names[] = {address};
  const char* items[] = {item};
  DHANDLE found = NULLHANDLE;
  const STATUS s = DirLookup(nullptr, 0, 1, namespaces, 1, names, 1, items, &found);
  if (s != NOERROR) {
    if (DebugLevel() > 0) TaskLogMessage("Quorvanta: Failed in lookup of email address '%s'", s, address);
    return 0;
  }
  const void* locked = MemLock(found);
  WORD matches = 0;
  const void* name = DirNextName(locked, nullptr, &matches);
  if (DebugLevel() > 2) TaskLogMessage("Quorvanta: Located %ld matches to email address", 0, static_cast<long>(matches));
  // Starts as an error so that a lookup without matches takes the same path as a failed read.
  STATUS read = ERR_ITEM_NOT_FOUND;
  if (name != nullptr && matches > 0) {
    // Only the first match is read: with 3 matches the other two are ignored.
    const void* match = DirNextMatch(locked, name, nullptr);
    read = DirGetItemText(locked, match, 0, result, result_size, nullptr);
  }
  if (read != NOERROR && result_size > 0) result[0] = '\0';
  // The text is already in the caller's buffer, so the lookup's memory can go; every path after a
  // successful DirLookup must reach these two calls.
  MemUnlock(found);
  MemFree(found);
  return read == NOERROR && result_size > 0 && result[0] != '\0' ? 1 : 0;
}

}  // namespace qv
