#include "server/held_mail.h"

#include <strings.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "core/errhook.h"
#include "options/dbhelpers.h"
#include "platform/memory.h"
#include "platform/nsf.h"
#include "platform/status.h"
#include "platform/task.h"
#include "server/jobcontext.h"
#include "server/qvtext.h"
#include "server/settings.h"

namespace qv {
namespace {

// Text lengths read from the note for the tests on the routing items, in
// characters (the buffers hold a zero more). The values saved and put back
// are copied whole.
constexpr WORD kRoutingStateChars = 99;
constexpr WORD kFailureReasonChars = 255;
constexpr WORD kReleaseReasonChars = 100;
constexpr WORD kSavedStateChars = 100;

// The three settings held mail reads; absent configuration reads as 0.
struct HeldMailSettings {
  WORD use_dead_msgs = 0;
  WORD journaling_override = 0;
  WORD conflict_method = 0;
};

HeldMailSettings SettingsOf(const QVJobContext* ctx) {
  const QVServerConfig* config = ctx != nullptr && ctx->config != nullptr ? ctx->config : QVConfig;
  HeldMailSettings s;
  if (config != nullptr) {
    s.use_dead_msgs = config->use_dead_msgs;
    s.journaling_override = config->journaling_override;
    s.conflict_method = config->conflict_method;
  }
  return s;
}

bool HasItem(NOTEHANDLE note, const char* name) {
  return NSFItemInfo(note, name, 0, nullptr, nullptr, nullptr, nullptr) == NOERROR;
}

void SetText(NOTEHANDLE note, const char* name, const char* text) {
  ItemSetText(note, name, text, MAXWORD_LEN);
}

void DeleteItem(NOTEHANDLE note, const char* name) { ItemDelete(note, name, 0); }

// Replaces the items named to by one holding the value of the item from,
// whole (type, every byte, its flags and the summary flag): the router's
// routing state and reason come back after the release as they were, of any
// length. An absent from gives an empty text.
void CopyWhole(NOTEHANDLE note, const char* from, const char* to) {
  BLOCKID item{}, value{};
  WORD type = 0;
  DWORD length = 0;
  if (NSFItemInfo(note, from, 0, &item, &type, &value, &length) != NOERROR || length < sizeof(WORD)) {
    SetText(note, to, "");
    return;
  }
  WORD flags = 0;
  ItemDescribe(note, item, &flags);
  const char* stored = static_cast<const char*>(MemLock(value));
  if (stored == nullptr) {
    SetText(note, to, "");
    return;
  }
  // A copy: appending to the note may move the value it was read from.
  const std::string bytes(stored + sizeof(WORD), length - sizeof(WORD));
  MemUnlock(value);
  DeleteItem(note, to);
  ItemAppend(note, static_cast<WORD>(flags | ITEM_SUMMARY), to, 0, type, bytes.data(),
             static_cast<DWORD>(bytes.size()));
}

}  // namespace

STATUS HoldMailForProcessing(QVJobContext* ctx, NOTEHANDLE note, int caller_number) {
  const HeldMailSettings settings = SettingsOf(ctx);
  char routing_state[kRoutingStateChars + 1];
  char failure_reason[kFailureReasonChars + 1];
  ItemGetText(note, "RoutingState", routing_state, sizeof routing_state);
  ItemGetText(note, "FailureReason", failure_reason, sizeof failure_reason);

  // Held before: the first hold's saved values stay.
  const char* held_state = settings.use_dead_msgs != 0 ? "DEAD" : "HOLD";
  if (strcasecmp(failure_reason, kQVHeldText) == 0 && strcasecmp(routing_state, held_state) == 0) {
    return NOERROR;
  }
  // Without the journaling override only rich-text mail is held.
  const bool mime_body = GetItemDataType(note, "Body") == TYPE_MIME_PART;
  if (settings.journaling_override == 0 && mime_body) return NOERROR;

  if (ctx != nullptr && DebugLevel() > 0) {
    ORIGINATORID oid;
    NoteGetInfo(note, _NOTE_OID, &oid);
    const UNID unid{oid.File, oid.Note};
    char unid_text[kUnidTextSize];
    FormatUNIDText(&unid, unid_text, false, false);
    char subject[kLogTextSize];
    ReadLogText(note, "Subject", subject, sizeof subject, "");
    char line[kQVHoldLineSize];
    std::snprintf(line, sizeof line,
                  mime_body ? "%s: Holding MIME email %s '%s' for processing [%d]"
                            : "%s: Holding rich text email %s '%s' for processing [%d]",
                  kQVDisplayName, unid_text, subject, caller_number);
    if (ctx->hold_line != nullptr) {
      std::snprintf(ctx->hold_line, kQVHoldLineSize, "%s", line);
    } else {
      TaskLogMessage("%s", 0, line);
    }
  }

  // The values before the hold are saved first, whole: the hold overwrites them.
  CopyWhole(note, "RoutingState", "QRVARoutingState");
  CopyWhole(note, "FailureReason", "QRVAFailureReason");
  DeleteItem(note, "$KeepPrivate");
  if (settings.use_dead_msgs != 0) {
    SetText(note, "RoutingState", "DEAD");
    SetText(note, "DeadFailureReason", kQVHeldText);
    SetText(note, "FailureReason", kQVHeldText);
  } else {
    SetText(note, "RoutingState", "HOLD");
    SetText(note, "FailureReason", kQVHeldText);
    DeleteItem(note, "DeadFailureReason");
  }
  return NOERROR;
}

BOOL ReleaseHeldMail(QVJobContext* ctx, NOTEHANDLE note) {
  if (!HasItem(note, "QRVARoutingState")) return 0;
  // Mail the journaling of the mail hook has handled stays as it is.
  if (HasItem(note, "$QRVAJournalStatus")) return 0;
  // Only the exact held text counts: a reason someone else changed, even
  // in letter case only, leaves the mail held.
  char failure_reason[kReleaseReasonChars + 1];
  ItemGetText(note, "FailureReason", failure_reason, sizeof failure_reason);
  if (std::strcmp(failure_reason, kQVHeldText) != 0) return 0;
  RestoreHeldRouting(ctx, note);
  return 1;
}

STATUS RestoreHeldRouting(QVJobContext* ctx, NOTEHANDLE note) {
  const STATUS lookup = NSFItemInfo(note, "QRVARoutingState", 0, nullptr, nullptr, nullptr, nullptr);
  if (lookup != NOERROR) return lookup;
  if (SettingsOf(ctx).conflict_method == 1) {
    DeleteItem(note, "RoutingState");
    DeleteItem(note, "DeadFailureReason");
    DeleteItem(note, "FailureReason");
  } else {
    char saved_state[kSavedStateChars + 1];
    ItemGetText(note, "QRVARoutingState", saved_state, sizeof saved_state);
    CopyWhole(note, "QRVARoutingState", "RoutingState");
    CopyWhole(note, "QRVAFailureReason", "FailureReason");
    if (strcasecmp(saved_state, "DEAD") == 0) {
      CopyWhole(note, "QRVAFailureReason", "DeadFailureReason");
    } else {
      DeleteItem(note, "DeadFailureReason");
    }
  }
  ItemDelete(note, "QRVARoutingState", 0);
  // The count of passes a transient failure kept it held goes with the hold.
  ItemDelete(note, kQVTransientTriesItem, 0);
  return ItemDelete(note, "QRVAFailureReason", 0);
}

}  // namespace qv
