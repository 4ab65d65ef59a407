// The replacement in hotspot data, section titles, hide formulas, button
// labels and table labels.
#include "chunk/replace_arms.h"

#include <cstring>

#include "LSXLsiSession.h"
#include "VexilRTChunk.h"
#include "VexilRTItem.h"
#include "core/status_codes.h"
#include "core/tracked.h"
#include "options/text_search.h"
#include "platform/formula.h"
#include "platform/memory.h"
#include "platform/status.h"
#include "platform/task.h"
#include "records/action_codes.h"
#include "records/actioncontext.h"
#include "records/emitter.h"
#include "records/layouts.h"
#include "records/rtnotes.h"
#include "records/signatures.h"

namespace qv {
namespace {

// Replaces text inside records whose text is not in a plain text run, and emits each changed
// record in place of the stored one. ReplaceInRecord first finds where the text lies, then has the
// replacement written to the session's second scratch text, and rebuilds the record around it.
// Formulas take a detour: they are turned back into source before the search and compiled again
// after it. Table labels have a path of their own, because they keep their record length. The
// scratch text and the context's composed record are shared buffers, so each result must be used
// before the next replacement overwrites it.
constexpr WORD kHotspotPopup = 1;
constexpr WORD kHotspotFormula = 3;
constexpr WORD kHotspotUrl = 11;
constexpr WORD kHotspotPopupV5 = 22;
constexpr DWORD kHotspotDataIsFormula = 0x10;
constexpr DWORD kHotspotDataIsText = 0x1000;  // with a URL: its address as text
constexpr DWORD kHotspotStoredFlag = 0x10000;  // cleared in a rebuilt record
constexpr WORD kResourceUrl = 1;
constexpr DWORD kResourceIsFormula = 0x1;
constexpr DWORD kBarColorWord = 0x04000000;
constexpr DWORD kBarTitleIsFormula = 0x00002000;
constexpr DWORD kColorWordLength = 2;
constexpr DWORD kLabelLimit = 127;
// The length is written into a 16-bit word, so a longer record could not state its own size.
constexpr DWORD kLongestRecord = 0xFFFF;

// Where a record's text lies.
struct Field {
  // Counted from the start of the record, signature included.
  DWORD at = 0;
  DWORD length = 0;
  DWORD lengthWordAt = 0;  // 0: the text runs to the record's end
  // The bytes are a compiled formula, so they cannot be searched or written back as plain text.
  bool formula = false;
  // Tells EmitRebuilt that the record has a hotspot flags word to adjust.
  bool hotspot = false;
};

// Used for log messages only. The default covers the hotspot begins, the remaining signatures that
// FieldOf accepts.
const char* KindName(WORD signature) {
  switch (signature) {
    case SIG_CD_BAR: return "section title";
    case SIG_CD_BUTTON: return "button";
    case SIG_CD_PABHIDE: return "hide formula";
    case SIG_CD_TABLELABEL: return "table label";
    case SIG_CD_BACKGROUND_RESOURCE:
    case SIG_CD_HREF2:
    case SIG_CD_TABLECELL_HREF:
    case SIG_CD_RESOURCE: return "link";
    default: return "hotspot";
  }
}

// Logs with status 0 because keeping a record is not a failure: the callers return NOERROR and the
// pass goes on.
void LogKept(WORD signature, const char* why) {
  TaskLogMessage("The %s record is left as stored: %s", 0, KindName(signature), why);
}

// The text of the record that the scope asks to replace: false when none.
bool FieldOf(const BYTE* record, WORD signature, DWORD length, DWORD scope, Field* f) {
  const BoundedView view(record, length);
  switch (signature) {
    case SIG_CD_HOTSPOTBEGIN:
    case SIG_CD_V4HOTSPOTBEGIN: {
      if ((scope & (kReplaceScopeNonText | kReplaceScopeFormula | kReplaceScopeUrl)) == 0)
        return false;
      // The type, flags and data length are all read from the fixed header, so a shorter record is
      // refused before the view is used.
      const DWORD header = layout::CDHOTSPOTBEGIN::kSize;
      if (length < header) return false;
      const HotspotBeginView hotspot(record, length);
      const WORD type = hotspot.type();
      const DWORD flags = hotspot.flags();
      f->at = header;
      f->length = hotspot.data_length();
      f->lengthWordAt = layout::CDHOTSPOTBEGIN::kDataLengthAt;
      f->hotspot = true;
      // The three tests split hotspots by flags as well as by type. Type 11 with flags 0x1000 is
      // taken only under the URL scope; with flags 0 it falls to the non-text scope; with 0x1010
      // it counts as a formula and needs the formula scope.
      if ((scope & kReplaceScopeUrl) && !(flags & kHotspotDataIsFormula) && type == kHotspotUrl &&
          (flags & kHotspotDataIsText))
        return true;
      if ((scope & kReplaceScopeNonText) && !(flags & (kHotspotDataIsFormula | kHotspotDataIsText)) &&
          (type == kHotspotPopup || type == kHotspotUrl || type == kHotspotPopupV5))
        return true;
      if ((scope & kReplaceScopeFormula) &&
          (type == kHotspotFormula || (flags & kHotspotDataIsFormula))) {
        f->formula = true;
        return true;
      }
      return false;
    }
    case SIG_CD_BACKGROUND_RESOURCE:
    case SIG_CD_HREF2:
    case SIG_CD_TABLECELL_HREF:
    case SIG_CD_RESOURCE: {
      // A link: its text behind the server and file hints.
      if ((scope & (kReplaceScopeNonText | kReplaceScopeUrl)) == 0) return false;
      if (length < layout::CDRESOURCE::kSize) return false;
      const ResourceView link(record, length);
      if (link.type() != kResourceUrl) return false;
      // Hints of 4 and 6 bytes put the text 10 bytes behind the fixed part. The hint lengths come
      // from the record and are not checked here; ReplaceInRecord compares the resulting position
      // with the record's length.
      f->at = layout::CDRESOURCE::kSize + link.server_hint_length() + link.file_hint_length();
      f->length = link.length1();
      f->lengthWordAt = layout::CDRESOURCE::kLength1At;
      // A formula link is admitted by the same two scopes as a plain one; the flag only decides
      // whether the text must be read back and compiled.
      f->formula = (link.flags() & kResourceIsFormula) != 0;
      return true;
    }
    case SIG_CD_BAR: {
      if ((scope & (kReplaceScopeNonText | kReplaceScopeFormula)) == 0) return false;
      if (!view.Holds(layout::CDBAR::kFlagsAt, 4)) return false;
      const DWORD flags = view.Dword(layout::CDBAR::kFlagsAt);
      // With the color flag set, a 2-byte color word stands between the fixed part and the title,
      // and it must stay out of the searched text.
      f->at = layout::CDBAR::kSize + ((flags & kBarColorWord) ? kColorWordLength : 0);
      f->formula = (flags & kBarTitleIsFormula) != 0;
      // The first scope test lets either scope through; this one matches the scope to the kind of
      // title actually stored.
      if (f->formula ? !(scope & kReplaceScopeFormula) : !(scope & kReplaceScopeNonText))
        return false;
      if (length <= f->at) return false;  // no title
      f->length = length - f->at;
      return true;
    }
    case SIG_CD_PABHIDE:
      // The length test also keeps the subtraction below from wrapping around when the record
      // holds no formula.
      if (!(scope & kReplaceScopeHideWhen) || length <= layout::CDPABHIDE::kSize) return false;
      f->at = layout::CDPABHIDE::kSize;
      f->length = length - f->at;
      f->formula = true;
      return true;
    case SIG_CD_BUTTON:
      if (!(scope & kReplaceScopeNonText) || length <= layout::CDBUTTON::kSize) return false;
      f->at = layout::CDBUTTON::kSize;
      // No length word is set, so the text is everything up to the record's end.
      f->length = length - f->at;
      return true;
    default:
      return false;
  }
}

// The replaced source of the field into the second scratch text; the
// field's text read back first when it is a formula. *changed: a match was
// replaced. Any failure is logged.
STATUS ReplacedText(const BYTE* record, WORD signature, const Field& f, RTActionContext* ctx,
                    WORD* result_length, bool* changed) {
  *changed = false;
  const char* source = reinterpret_cast<const char*>(record + f.at);
  WORD source_length = static_cast<WORD>(f.length);
  DHANDLE text = NULLHANDLE;
  if (f.formula) {
    const STATUS read = FormulaToText(source, source_length, &text, &source_length);
    // Not treated as an error: *changed is still false, so the caller leaves the record alone and
    // the pass continues.
    if (read == ERR_QV_FORMULA_NOT_OURS) {
      LogKept(signature, "its formula was compiled by another system");
      return NOERROR;
    }
    // A null handle with a good status is also a failure, since there would be nothing to lock.
    if (read != NOERROR || text == NULLHANDLE) {
      TaskLogMessage("The formula of a %s record cannot be read", read, KindName(signature));
      return read != NOERROR ? read : kStatusGenericFailure;
    }
    source = static_cast<const char*>(MemLock(text));
  }
  // From here source_length is the length of the readable text, not of the compiled formula, so
  // the comparison below is source against source.
  const STATUS status = ReplaceTextInRun(source, source_length, ctx, result_length);
  if (status != NOERROR) {
    TaskLogMessage("The text of a %s record is not replaced: the replaced text is longer than %u bytes",
                   status, KindName(signature), static_cast<unsigned>(kScratchTextSize - 1));
  } else {
    *changed = *result_length != source_length ||
               std::memcmp(ctx->session->scratch2, source, source_length) != 0;
  }
  // Must come after the comparison, which still reads the locked text, and runs on the failure
  // path too.
  if (text != NULLHANDLE) {
    MemUnlock(text);
    MemFree(text);
  }
  return status;
}

// The record rebuilt around its new text and emitted.
STATUS EmitRebuilt(const BYTE* record, WORD signature, DWORD length, const Field& f,
                   const char* text, DWORD text_length, RTActionContext* ctx) {
  // Cannot wrap, because ReplaceInRecord has checked that the field lies within the record.
  const DWORD after = length - f.at - f.length;
  DWORD total = f.at + text_length + after;
  // A record whose text changes length is padded to an even size: 12 bytes before, 8 of new text
  // and 1 after make 21, so 22 are emitted. The limit is tested after the rounding, so 65535
  // becomes 65536 and is refused.
  if (text_length != f.length) total += total & 1;
  if (total > kLongestRecord) {
    TaskLogMessage("The text of a %s record is not replaced: the record would be longer than %lu bytes",
                   kStatusBadArgument, KindName(signature), static_cast<unsigned long>(kLongestRecord));
    return kStatusBadArgument;
  }
  BYTE* out = ctx->composedRecord;
  if (total > kComposedRecordSize) {
    out = static_cast<BYTE*>(QV_ALLOC(ctx->session, total, 1));
    if (out == nullptr) return kStatusOutOfMemory;
  } else {
    // The buffer is reused between records; without clearing, the padding byte would carry an old
    // value.
    std::memset(out, 0, total);
  }
  std::memcpy(out, record, f.at);
  std::memcpy(out + f.at, text, text_length);
  std::memcpy(out + f.at + text_length, record + f.at + f.length, after);
  // The record's own length word (all of these records have a word
  // signature: signature, then length), and the text's.
  const auto record_length = static_cast<WORD>(total);
  // Has to follow the copy of the leading bytes, which brings the old length along.
  std::memcpy(out + sizeof(WORD), &record_length, sizeof record_length);
  if (f.lengthWordAt != 0) {
    const auto word = static_cast<WORD>(text_length);
    std::memcpy(out + f.lengthWordAt, &word, sizeof word);
  }
  // A replacement of equal length keeps the flag as it was.
  if (f.hotspot && text_length != f.length) {
    DWORD flags = 0;
    std::memcpy(&flags, out + layout::CDHOTSPOTBEGIN::kFlagsAt, sizeof flags);
    flags &= ~kHotspotStoredFlag;
    std::memcpy(out + layout::CDHOTSPOTBEGIN::kFlagsAt, &flags, sizeof flags);
  }
  const STATUS status = EmitRecord(out, signature, total, &ctx->emit);
  // The context's own buffer is never freed here, and a separate one is freed whether or not the
  // emission succeeded.
  if (out != ctx->composedRecord) QV_FREE(ctx->session, out);
  return status;
}

// The rewritten record goes out separately, so *drop keeps the stored one from going out as well.
void MarkChanged(RTActionContext* ctx, bool* drop) {
  ctx->changed = 1;
  if (ctx->emit.item != nullptr) ctx->emit.item->modified = 1;
  *drop = true;
}

// A table label: the NUL-terminated label replaced, cut to 127 bytes and
// written in place.
STATUS ReplaceInLabel(const BYTE* record, DWORD length, RTActionContext* ctx, bool* drop) {
  const DWORD at = layout::CDTABLELABEL::kLabelAt;
  if (length <= at || length > kComposedRecordSize) return NOERROR;
  const auto* label = reinterpret_cast<const char*>(record + at);
  // The terminator is looked for in at most 128 bytes: 60 bytes behind the label's start give 60,
  // 200 give 128.
  const DWORD room = length - at < kLabelLimit + 1 ? length - at : kLabelLimit + 1;
  const void* nul = std::memchr(label, '\0', room);
  if (nul == nullptr) {
    LogKept(SIG_CD_TABLELABEL, "its label has no terminator");
    return NOERROR;
  }
  const auto label_length = static_cast<WORD>(static_cast<const char*>(nul) - label);
  WORD result_length = 0;
  const STATUS status = ReplaceTextInRun(label, label_length, ctx, &result_length);
  if (status != NOERROR) {
    TaskLogMessage("The text of a %s record is not replaced: the replaced text is longer than %u bytes",
                   status, KindName(SIG_CD_TABLELABEL), static_cast<unsigned>(kScratchTextSize - 1));
    return status;
  }
  const char* result = ctx->session->scratch2;
  if (result_length == label_length && std::memcmp(result, label, label_length) == 0)
    return NOERROR;
  const DWORD kept = result_length < kLabelLimit ? result_length : kLabelLimit;
  BYTE* out = ctx->composedRecord;
  std::memcpy(out, record, length);
  // Clears the old label first. Otherwise "Budget" replaced by "Plan" would read "Planet".
  std::memset(out + at, 0, room);
  std::memcpy(out + at, result, kept);
  MarkChanged(ctx, drop);
  return EmitRecord(out, SIG_CD_TABLELABEL, length, &ctx->emit);
}

}  // namespace

STATUS ReplaceInRecord(const BYTE* record, WORD signature, DWORD length, RTActionContext* ctx,
                       bool* drop) {
  // The session is required because the scratch text and any larger record buffer come from it.
  if (ctx->secondText == nullptr || ctx->numbers[0] == 0 || ctx->session == nullptr)
    return NOERROR;
  if (ctx->actionCode == kActionReplaceTextInFont && ctx->chunk != nullptr &&
      ctx->chunk->walkState != 0)
    return NOERROR;
  const DWORD scope = ctx->numbers[1];
  if (signature == SIG_CD_TABLELABEL)
    return (scope & kReplaceScopeNonText) ? ReplaceInLabel(record, length, ctx, drop) : NOERROR;
  Field f;
  if (!FieldOf(record, signature, length, scope, &f)) return NOERROR;
  // The position is compared first so that the subtraction cannot wrap. In a 40-byte record, text
  // at 30 may be at most 10 bytes long; 12 is refused.
  if (f.at > length || f.length > length - f.at) {
    LogKept(signature, "its text runs past its end");
    return NOERROR;
  }
  if (f.length == 0) return NOERROR;
  WORD result_length = 0;
  bool changed = false;
  STATUS status = ReplacedText(record, signature, f, ctx, &result_length, &changed);
  // Without a match *drop stays untouched, and formulas are not compiled again needlessly.
  if (status != NOERROR || !changed) return status;

  const char* text = ctx->session->scratch2;
  DWORD text_length = result_length;
  DHANDLE compiled = NULLHANDLE;
  if (f.formula) {
    WORD compiled_length = 0;
    STATUS compile_error = NOERROR;
    status = FormulaCompile(nullptr, 0, text, result_length, &compiled, &compiled_length,
                            &compile_error, nullptr, nullptr, nullptr, nullptr);
    if (status != NOERROR || compiled == NULLHANDLE) {
      TaskLogMessage("The replaced formula of a %s record does not compile", status,
                     KindName(signature));
      return status != NOERROR ? status : kStatusGenericFailure;
    }
    // The text now points into the compiled formula's memory, which must stay locked until
    // EmitRebuilt has copied it.
    text = static_cast<const char*>(MemLock(compiled));
    text_length = compiled_length;
  }
  status = EmitRebuilt(record, signature, length, f, text, text_length, ctx);
  if (compiled != NULLHANDLE) {
    MemUnlock(compiled);
    MemFree(compiled);
  }
  // Only a successful emission marks the change; after a failure *drop is left as the caller set
  // it.
  if (status == NOERROR) MarkChanged(ctx, drop);
  return status;
}

}  // namespace qv
