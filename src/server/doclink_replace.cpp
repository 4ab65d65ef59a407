// The doclink replacer's entry (server/doclink_replace.h): which notes are
// rewritten, the rewrite of every item of the body into one new body, the
// notice, and the limit-usage formula.
#include "server/doclink_replace.h"

#include <cstdio>
#include <cstring>

#include "core/errhook.h"
#include "core/status_codes.h"
#include "options/dbhelpers.h"
#include "platform/env.h"
#include "platform/formula.h"
#include "platform/memory.h"
#include "platform/nsf.h"
#include "platform/status.h"
#include "platform/task.h"
#include "platform/timedate.h"
#include "server/doclink_ndl.h"
#include "server/doclink_output.h"
#include "server/doclink_walk.h"
#include "server/jobcontext.h"
#include "server/mailhook.h"
#include "server/qvtext.h"
#include "server/qvtexts.h"
#include "server/settings.h"

namespace qv {

namespace {

constexpr char kBodyItem[] = "Body";
constexpr char kLinksItem[] = "$Links";
constexpr char kStampItem[] = "QuorvantaStamp";
// A stamp younger than this many seconds marks a note another pass is
// working on.
constexpr long kStampSeconds = 300;

// QRVADocLinkType 0 means URL hotspots.
constexpr WORD kDefaultOutputType = kTypeUrlHotspot;

// Notice modes (QRVAPrependDocLink): before the first text, or at the end.
constexpr WORD kNoticeAtEnd = 2;
// Mode 4 does not ask whether a link is still flagged after the rewrite, yet a note whose pre-scan
// found no link has returned long before the notice is due.
constexpr WORD kNoticeAtEndAlways = 4;
// The notice's lines: QRVAPrependDocLinkText1 to 20, each at most 256
// characters.
constexpr int kNoticeLines = 20;
constexpr WORD kNoticeLineChars = 256;
// The paragraph style the notice's paragraph refers to.
constexpr WORD kNoticeStyle = 1;

// The job's own configuration goes before the global one. The result is null when neither exists,
// so callers test it before use.
QVServerConfig* ConfigOf(const QVJobContext* ctx) {
  return ctx != nullptr && ctx->config != nullptr ? ctx->config : QVConfig;
}

// The note's universal id as 32 hexadecimal digits, for the log lines.
void NoteUnidText(NOTEHANDLE note, char* text) {
  ORIGINATORID oid{};
  NoteGetInfo(note, _NOTE_OID, &oid);
  // The universal id is the originator id without its sequence number and sequence time, so it
  // stays the same when the document is saved again.
  const UNID unid{oid.File, oid.Note};
  FormatUNIDText(&unid, text, false, false);
}

// The reason is used as the format string and must hold two %s: the display name first, then the
// note's id.
void LogSkip(const char* reason, const char* unid) {
  if (DebugLevel() > 3) TaskLogMessage(reason, 0, kQVDisplayName, unid);
}

// The stamp of a pass that is converting the note: skip when it is recent
// and the mail hook is not rendering outbound mail; an older stamp goes.
bool RecentlyStamped(NOTEHANDLE note) {
  // During outbound rendering the stamp is neither read nor deleted, whatever its age.
  if (EMHook.outbound_rendering != 0) return false;
  if (NSFItemInfo(note, kStampItem, 0, nullptr, nullptr, nullptr, nullptr) != NOERROR) return false;
  TIMEDATE stamp{};
  if (ItemGetTime(note, kStampItem, &stamp)) {
    TIMEDATE now{};
    TimeGetCurrent(&now);
    const long age = TimeDiffSeconds(&now, &stamp);
    // Only an age above 0 and below 300 seconds counts: 299 skips the note, 300 does not. A stamp
    // ahead of the clock gives a negative age and is deleted like an old one, as is an item from
    // which no time can be read.
    if (age > 0 && age < kStampSeconds) return true;
  }
  ItemDelete(note, kStampItem, 0);
  return false;
}

// The first or next item of the name: its blocks, type and length.
struct ItemRef {
  BLOCKID item{};
  WORD type = 0;
  BLOCKID value{};
  DWORD length = 0;
};
STATUS FirstItem(NOTEHANDLE note, const char* name, ItemRef* ref) {
  return NSFItemInfo(note, name, 0, &ref->item, &ref->type, &ref->value, &ref->length);
}
// Searches on from the item ref holds and then overwrites ref with the one found, so ref must come
// from a successful FirstItem or NextItem.
STATUS NextItem(NOTEHANDLE note, const char* name, ItemRef* ref) {
  return NSFItemInfoNext(note, ref->item, name, 0, &ref->item, &ref->type, &ref->value, &ref->length);
}

// The pre-scan over the items of the name: link found, the link count and
// the observations. 0 also when the first item is missing or not rich text
// (nothing is found then); else the first item's scan status.
STATUS PreScan(NOTEHANDLE note, const char* name, DocLinkReplaceState* state, DWORD limit) {
  const bool lines = DebugLevel() > 3;
  ItemRef ref;
  STATUS s = FirstItem(note, name, &ref);
  if (lines) TaskLogMessage("NSFItemInfo the first rich text item", s);
  // link_found is left unset here, and ProcessNoteDocLinks takes that as its sign to leave the
  // note alone without an error.
  if (s != NOERROR || ref.type != TYPE_COMPOSITE) return NOERROR;
  if (lines) TaskLogMessage("About to check the rich text item", 0);
  s = ScanItemForDocLinks(note, ref.item, ref.value, ref.length, state);
  if (lines) TaskLogMessage("Checked the first rich text item", s);
  if (s != NOERROR) return s;
  // Without a limit one link is enough, since only the notice needs to know of it. With a limit
  // the scan has to go on after the first link, because the check needs the count over the further
  // items too.
  while (!state->stop_scan && !(state->link_found && limit == 0)) {
    if (NextItem(note, name, &ref) != NOERROR) break;
    if (lines) TaskLogMessage("NSFItemInfoNext the next rich text item", 0);
    s = ScanItemForDocLinks(note, ref.item, ref.value, ref.length, state);
    if (lines) TaskLogMessage("Checked the first rich text item", s);
    // A later item that cannot be scanned ends the scan but not the job: what was found up to
    // there stands and 0 is returned.
    if (s != NOERROR) break;
  }
  return NOERROR;
}

// The rewrite of every item of the name into the state's output. 0, or
// the status of the first item that failed, or of a step that failed.
STATUS RewriteItems(NOTEHANDLE note, const char* name, DocLinkReplaceState* state) {
  const bool lines = DebugLevel() > 1;
  ItemRef ref;
  if (FirstItem(note, name, &ref) != NOERROR) {
    if (lines) TaskLogMessage("Failed NsfItemInfo", 0);
    return NOERROR;
  }
  if (ref.type != TYPE_COMPOSITE) {
    if (lines) TaskLogMessage("Not Type_composite", 0);
    return NOERROR;
  }
  // Every item is written through the same state, so the new body runs on across item borders.
  // Records still held at the end of one item are not flushed here; ProcessNoteDocLinks does that
  // after the last.
  STATUS s = ProcessOneRTItemDoclinksQV(note, ref.item, ref.value, ref.length, state);
  if (s != NOERROR) {
    if (lines) TaskLogMessage("Failed ProcessOneRTItemDoclinksQV", s);
    return s;
  }
  for (;;) {
    s = NextItem(note, name, &ref);
    // ERR strips the flag bits from the status before the comparison. Running out of items is the
    // normal end; any other failure must reach the caller, or a body lacking its last items would
    // replace the old one.
    if (ERR(s) == ERR_ITEM_NOT_FOUND) return NOERROR;
    if (s != NOERROR) return s;
    s = ProcessOneRTItemDoclinksQV(note, ref.item, ref.value, ref.length, state);
    if (s != NOERROR) {
      if (lines) TaskLogMessage("Failed ProcessOneRTItemDoclinksQV", s);
      return s;
    }
  }
}

}  // namespace

// A limit of 0 means no limit. The limit itself is still allowed: with 10, a note with 10 links is
// processed and one with 11 is not.
int IsOverDocLinkLimit(QVJobContext* ctx, NOTEHANDLE /*note*/, DWORD link_count) {
  const QVServerConfig* config = ConfigOf(ctx);
  const DWORD limit = config != nullptr ? config->doclink_limit : 0;
  if (DebugLevel() > 3)
    TaskLogMessage("%s: Doclink Limit: %u. Actual Doclink #%u", 0, kQVDisplayName, static_cast<unsigned>(limit),
                   static_cast<unsigned>(link_count));
  return limit > 0 && link_count > limit ? 1 : 0;
}

STATUS PrependDocLinkNotice(DocLinkReplaceState* state, bool new_paragraph) {
  // Passes each status through NoteOutputFailure, so that a failed write is also kept in the state
  // and fails the rewrite even if a caller drops the returned status.
  auto write = [state](STATUS s) { return NoteOutputFailure(state, s); };
  STATUS s = NOERROR;
  if (new_paragraph) {
    if ((s = write(AppendParagraphRecords(state, kNoticeStyle, true))) != NOERROR) return s;
    if ((s = write(AppendTextRecord("", 0, state, 1, false, false))) != NOERROR) return s;
  }
  int lines = 0;
  for (int n = 1; n <= kNoticeLines; ++n) {
    char name[40];
    std::snprintf(name, sizeof name, "QRVAPrependDocLinkText%d", n);
    char line[kNoticeLineChars + 1] = {};
    const WORD length = ReadIniString(name, line, kNoticeLineChars);
    // The first empty line ends the notice: with texts 1 and 3 set but not 2, only text 1 is
    // written.
    if (length == 0) break;
    if ((s = write(AppendTextRecord(line, length, state, 1, false, true))) != NOERROR) return s;
    ++lines;
  }
  if (lines == 0) {
    const WORD type = state->output_type;
    // The bits are tested in this order and the first match wins, so a type with both the NDL and
    // the URL text bit gets the NDL wording.
    const char* fixed = (type & kTypeNdlFile) != 0                       ? "[NDL links attached at bottom]"
                        : (type & kTypeUrlText) != 0                     ? "[doclinks converted to URL text]"
                        : (type & (kTypeUrlHotspot | kTypeWebHotspot)) != 0 ? "[doclinks converted to URL hotspots]"
                                                                          : "[doclinks converted]";
    if ((s = write(AppendTextRecord(fixed, state, 1, false, true))) != NOERROR) return s;
  }
  // A closing empty line keeps the notice apart from whatever follows it.
  return write(AppendTextRecord("", 0, state, 1, false, false));
}

// Builds the new body in segments beside the old one and swaps them only at the end, so a failure
// before that leaves the items untouched. The counters of replaced and excluded links are reset
// here, but link_count is not: the caller must zero it, as ReplaceDocLinksInNote does, because the
// limit check reads it.
STATUS ProcessNoteDocLinks(QVJobContext* ctx, NOTEHANDLE note, const char* item_name) {
  QVServerConfig* config = ConfigOf(ctx);
  if (ctx == nullptr || config == nullptr || item_name == nullptr) return kStatusBadArgument;
  ctx->links_replaced = 0;
  ctx->links_excluded = 0;
  ctx->body_changed = 0;
  ctx->link_text[0] = '\0';
  ctx->link_excluded = 0;

  DocLinkReplaceState state{};
  state.output_type = config->doclink_type != 0 ? config->doclink_type : kDefaultOutputType;
  state.note = note;
  state.ctx = ctx;
  const WORD notice = config->doclink_notice_mode;
  const DWORD limit = config->doclink_limit;

  // With neither notice nor limit the pre-scan is saved and link_found starts at 0, so only
  // replaced links can then mark the body as changed.
  if (notice != 0 || limit != 0) {
    const STATUS s = PreScan(note, item_name, &state, limit);
    if (s != NOERROR) return s;
    if (!state.link_found) return NOERROR;
    // The rewrite goes on with the same state, so the scan's position flags must be cleared.
    // link_found stays set on purpose: it stands for a notice still to be written.
    state.stop_scan = 0;
    state.inside_file_hotspot = 0;
  }
  if (DebugLevel() > 3) TaskLogMessage("About to check the doclink limit", 0);
  // No segment exists yet, so this way out has nothing to free.
  if (IsOverDocLinkLimit(ctx, note, ctx->link_count)) return NOERROR;
  const bool link_found = state.link_found != 0;

  if (DebugLevel() > 3) TaskLogMessage("About to actually process", 0);
  STATUS status = CreateBodyItemQV(&state);
  if (status != NOERROR) {
    if (DebugLevel() > 1) TaskLogMessage("Failed CreateBodyItemQV", status);
    FreeBodySegments(&state);
    return status;
  }
  status = RewriteItems(note, item_name, &state);
  if (status == NOERROR) {
    // Records still held after the last item go out as they came.
    state.holding = 0;
    status = FlushHeldRecords(&state);
  }
  // The notice at the end has to wait for the flush above, or held records would land behind it.
  if (status == NOERROR &&
      ((notice == kNoticeAtEnd && state.link_found) || notice == kNoticeAtEndAlways)) {
    status = PrependDocLinkNotice(&state, true);
    state.link_found = 0;
  }
  // Catches a record that could not be written although the walk itself reported success; without
  // this an incomplete body would replace the old one.
  if (status == NOERROR && state.output_status != NOERROR) status = state.output_status;
  // A flag set before the rewrite and clear after it means that the notice went out. This alone
  // makes the body count as changed, even with no link replaced.
  const bool notice_written = link_found && !state.link_found;
  const bool changed = ctx->links_replaced > 0 || notice_written;
  // A body in which nothing was replaced stays as it was stored: its items
  // as they were cut and its records' pad bytes as they were.
  if (status == NOERROR && changed) {
    CloseBodySegment(&state);
    status = WriteBodySegments(&state, item_name);
  }
  // Both calls run on success and failure alike. Held records remain only after a failure, and a
  // successful WriteBodySegments has already emptied the chain.
  DiscardHeldRecords(&state);
  FreeBodySegments(&state);
  if (DebugLevel() > 1) TaskLogMessage("Got to the end", status);

  if (status != NOERROR) {
    // The body is as it was: no link of it was replaced, no NDL file goes.
    FreeNdlTexts(ctx);
    ctx->links_replaced = 0;
    ctx->links_excluded = 0;
    return status;
  }
  ctx->body_changed = changed ? 1 : 0;
  return NOERROR;
}

// Decides whether the note is to be processed at all, then rewrites its body and attaches the NDL
// files. A skipped note returns 0 just like a processed one; body_changed tells whether the body
// was rewritten.
STATUS ReplaceDocLinksInNote(QVJobContext* ctx, NOTEHANDLE note) {
  QVServerConfig* config = ConfigOf(ctx);
  if (ctx == nullptr || config == nullptr || note == NULLHANDLE) return kStatusBadArgument;
  ctx->link_count = 0;
  ctx->links_replaced = 0;
  ctx->links_excluded = 0;
  ctx->body_changed = 0;
  const long limit = EnvGetNumber("QRVADocLinkLimit");
  // These four settings are read anew for each note and overwrite the fields of the configuration
  // in use; the output type and notice mode keep their values. A negative limit becomes 0, which
  // is no limit.
  config->doclink_limit = limit > 0 ? static_cast<DWORD>(limit) : 0;
  config->doclink_preserve = IniReadNumber("QRVADocLinkPreserve");
  config->excluded_doclink_preserve = IniReadNumber("QRVAExcludedDocLinkPreserve");
  config->skip_no_links_item = IniReadNumber("QRVASkipNoLinksItem");

  char unid[kUnidTextSize];
  NoteUnidText(note, unid);
  if (config->skip_no_links_item != 0 &&
      NSFItemInfo(note, kLinksItem, 0, nullptr, nullptr, nullptr, nullptr) != NOERROR) {
    LogSkip("%s: Not processing %s because it has no $Links item", unid);
    return NOERROR;
  }
  // Texts kept from an earlier note must go first, or they could be attached to this one.
  FreeNdlTexts(ctx);
  ctx->highest_ndl_number = FindHighestNdlNumber(note);
  if (RecentlyStamped(note)) {
    LogSkip("%s: Not processing %s because QRVAStampDate already set", unid);
    return NOERROR;
  }
  // A MIME body holds no rich text records, so there is nothing the rewrite could walk.
  if (GetItemDataType(note, kBodyItem) == TYPE_MIME_PART) {
    LogSkip("%s: Not processing %s because already MIME", unid);
    return NOERROR;
  }
  if (EvaluateLimitUsage(ctx, note, config->limit_usage_formula) == 0) {
    LogSkip("%s: Not processing %s because did not match QRVALimitUsage formula", unid);
    return NOERROR;
  }
  if (HasNdlAttachment(ctx, note) == 1) {
    LogSkip("%s: Not processing %s because of existing NDL files", unid);
    return NOERROR;
  }
  if (DebugLevel() > 2) {
    DBHANDLE db = NULLHANDLE;
    NoteGetInfo(note, _NOTE_DB, &db);
    char path[MAXPATH] = {};
    if (DbGetPath(db, path, nullptr) != NOERROR) path[0] = '\0';
    TaskLogMessage("%s: processing %s in '%s'", 0, kQVDisplayName, unid, path);
  }

  STATUS status = NOERROR;
  // A note without a body is no error: the status stays 0.
  if (NSFItemInfo(note, kBodyItem, 0, nullptr, nullptr, nullptr, nullptr) == NOERROR)
    status = ProcessNoteDocLinks(ctx, note, kBodyItem);
  // The generic failure is returned like any other status but gets no log line.
  if (status != NOERROR && status != kStatusGenericFailure) {
    TaskLogMessage("%s: Error replacing links", status, kQVDisplayName);
  } else if (status == NOERROR && (config->doclink_type & kTypeNdlFile) != 0 && ctx->ndl_count > 0) {
    // The files are attached only once the new body is in place. If this fails, the body stays
    // rewritten and the caller gets the status.
    status = AttachNdlFiles(ctx, note);
    if (status != NOERROR) TaskLogMessage("%s: NDL files could not be attached to %s", status, kQVDisplayName, unid);
  }
  FreeNdlTexts(ctx);
  if (DebugLevel() > 2) TaskLogMessage("%s: exiting with %s", status, kQVDisplayName, unid);
  return status;
}

// Without a formula, or when it cannot be locked, every note qualifies; a formula that fails to
// start or evaluate lets none through. Of the results only a number 0 disqualifies, so a text
// result qualifies.
int EvaluateLimitUsage(QVJobContext* /*ctx*/, NOTEHANDLE note, DHANDLE formula) {
  if (formula == NULLHANDLE) return 1;
  const void* bytes = MemLock(formula);
  if (bytes == nullptr) return 1;
  DHANDLE compute = NULLHANDLE;
  STATUS s = ComputeStart(0, bytes, &compute);
  MemUnlock(formula);
  if (s != NOERROR) {
    TaskLogMessage("%s: The limit-usage formula could not be started; no note is processed", s, kQVDisplayName);
    return 0;
  }
  DHANDLE result = NULLHANDLE;
  WORD length = 0;
  s = ComputeEvaluate(compute, note, &result, &length, nullptr, nullptr, nullptr);
  int qualifies = 0;
  if (s != NOERROR) {
    TaskLogMessage("%s: The limit-usage formula could not be evaluated; the note is not processed", s,
                   kQVDisplayName);
  } else {
    qualifies = 1;
    const BYTE* value = static_cast<const BYTE*>(MemLock(result));
    if (value != nullptr && length >= sizeof(WORD)) {
      // The result starts with its type word, low byte first: the bytes 00 03 give 0x0300.
      const WORD type = static_cast<WORD>(value[0] | (value[1] << 8));
      double number = 1;
      const char* at = reinterpret_cast<const char*>(value + sizeof(WORD));
      if (type == TYPE_NUMBER && length >= sizeof(WORD) + sizeof(double)) {
        // The number stands at offset 2, which is not aligned for a double, hence the copy.
        std::memcpy(&number, at, sizeof number);
        if (number == 0) qualifies = 0;
      } else if (type == TYPE_NUMBER_RANGE && length >= sizeof(WORD) * 3 + sizeof(double) &&
                 (value[2] | (value[3] << 8)) > 0) {
        // In a list two count words follow the type word, so the first number is at offset 6 and
        // 14 bytes are needed. Only that number decides: 0:1 disqualifies the note, 1:0 does not,
        // and an empty list never gets here and qualifies.
        std::memcpy(&number, at + 2 * sizeof(WORD), sizeof number);
        if (number == 0) qualifies = 0;
      }
    }
    if (value != nullptr) MemUnlock(result);
    // The evaluated result belongs to this function and is freed even when it could not be locked.
    MemFree(result);
  }
  ComputeStop(compute);
  return qualifies;
}

}  // namespace qv
