// The journal note: a copy of a mail kept for journaling, a new memo in the
// journaling database addressed to the journaling recipient, whose Body the
// per-note converter fills with the journal report around the mail.
#pragma once
#include "platform/types.h"

namespace qv {

struct QVJobContext;

// Creates, fills, converts and saves the journal note of the mail in the
// database db. 0 when it was saved, or not needed (the mail carries
// $QRVAOverride: it is a journal note itself); 546 when no note could be
// created; 263 without a note-properties block; the converter's status when
// the journal report could not be written whole, and the save's status when
// the note could not be saved. On every status but 0 nothing is saved.
// The context's journaling item name is read once and kept; its journaling
// recipient (forward_address), Sametime recipient and server user name are
// set afresh. The context's job database, journal note, note properties and
// process kind are handed over to the converter and cleared afterwards.
WORD CreateJournalNote(QVJobContext* ctx, DBHANDLE db, NOTEHANDLE mail);

// The Message Processor's journal of held mail it released and converted:
// "$QRVAJournalStatus" "pending", the journal note, then "done" and the
// mail saved. When the journal note could not be written the mail is not
// saved (it stays held in the box and is journaled at a later pass) and the
// journal's status is returned; otherwise the save's status.
WORD JournalReleasedMail(QVJobContext* ctx, DBHANDLE db, NOTEHANDLE mail);

// Looks the address up in the local directory's "$Users" name space and
// writes the first match's item of that name into result (at most
// result_size bytes). 1 when that gave a non-empty text, else 0 (no
// address, no directory, no match, no such item).
int LookupEmailAddress(QVJobContext* ctx, const char* address, const char* item, char* result,
                       WORD result_size);

}  // namespace qv
