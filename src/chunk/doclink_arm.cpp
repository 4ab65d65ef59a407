// Note links compared with a change request and rewritten, $Links
// references made self-contained.
#include "chunk/doclink_arm.h"

#include <cstring>

#include "LSXLsiSession.h"
#include "VexilRTChunk.h"
#include "VexilRTItem.h"
#include "chunk/actions.h"
#include "chunk/edit_frame.h"
#include "chunk/edit_pass.h"
#include "core/globals.h"
#include "core/status_codes.h"
#include "options/dbhelpers.h"
#include "platform/task.h"
#include "records/actioncontext.h"
#include "records/emitter.h"
#include "records/layouts.h"
#include "records/resource_layout.h"
#include "records/rtnotes.h"
#include "records/signatures.h"

namespace qv {
namespace {

// Each record of the walk reaches DoclinkChangeRecord, which hands it by signature to LinkRecord,
// ResourceRecord or BracketRecord. A handler that rewrites emits the new record itself, sets *drop
// and marks the item modified; one that returns early leaves the record as it was. All of them
// read the request through active_request, so it has to be in force before the walk starts, by way
// of RunDoclinkChange or SwapDoclinkRequest. LinkRecord and BracketRecord also share the pass
// state's referenceConverted flag, which depends on records arriving in list order.
constexpr DWORD kNoteLinkSize = layout::NOTELINK::kSize;
constexpr DWORD kReplicaAt = layout::NOTELINK::kFileAt;
constexpr DWORD kViewAt = layout::NOTELINK::kViewAt;
constexpr DWORD kNoteAt = layout::NOTELINK::kNoteAt;
// A doclink record: header, the note link, then comment, server hint and
// anchor, each ending in a zero byte. A link reference: header, the $Links
// index, then the same three texts.
constexpr DWORD kLinkTextsAt = layout::CDLINKEXPORT2::kNoteLinkAt + kNoteLinkSize;
constexpr DWORD kReferenceTextsAt = layout::CDLINK2::kSize;
constexpr DWORD kLinkIndexSize = 2;
// Resource classes that follow a new view or note id.
constexpr WORD kClassDocument = 1;
constexpr WORD kClassView = 2;
constexpr DWORD kClassDatabase = 5;

// The request in force for the run that was handed it (the engine is
// used by one thread at a time; each thread sees only its own).
thread_local const DoclinkChangeRequest* active_request = nullptr;

void Put16(BYTE* r, DWORD at, WORD v) { std::memcpy(r + at, &v, sizeof v); }
void Put32(BYTE* r, DWORD at, DWORD v) { std::memcpy(r + at, &v, sizeof v); }

class RequestScope {
 public:
  // kept_ is initialised before the body overwrites active_request, so a nested run can hand the
  // outer request back.
  explicit RequestScope(const DoclinkChangeRequest* request) : kept_(active_request) {
    active_request = request;
  }
  ~RequestScope() { active_request = kept_; }
  RequestScope(const RequestScope&) = delete;
  RequestScope& operator=(const RequestScope&) = delete;

 private:
  const DoclinkChangeRequest* kept_;
};

// A view that owns nothing: bytes points into the walked record or into a string of the request
// and is valid only as long as that is. The length leaves out any zero byte.
struct Text {
  const char* bytes = "";
  DWORD length = 0;
};

// The zero-ended text at offset at, bounded by the record's end (a text
// missing there is empty); the offset behind its zero byte.
DWORD ReadText(const BYTE* r, DWORD at, DWORD end, Text* text) {
  *text = Text();
  // Both offsets are unsigned, so this test also keeps end - at from wrapping. Returning end makes
  // every later text of the record read as empty too.
  if (at >= end) return end;
  const auto* start = reinterpret_cast<const char*>(r + at);
  const void* zero = std::memchr(start, 0, end - at);
  text->bytes = start;
  text->length = zero != nullptr ? static_cast<DWORD>(static_cast<const char*>(zero) - start)
                                 : end - at;
  // With at 10, end 20 and a zero byte at 14 the length is 4 and the next text starts at 15.
  // Without a zero byte the text takes all 10 bytes.
  return zero != nullptr ? at + text->length + 1 : end;
}

bool SameBytes(const Text& t, const std::string& s) {
  return t.length == s.size() && std::memcmp(t.bytes, s.data(), t.length) == 0;
}
// Folds ASCII letters only, whatever the locale; bytes above 0x7F must match exactly.
char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
bool SameIgnoringCase(const Text& t, const std::string& s) {
  if (t.length != s.size()) return false;
  for (DWORD i = 0; i < t.length; ++i)
    if (Lower(t.bytes[i]) != Lower(s[i])) return false;
  return true;
}

template <size_t N>
bool SameId(const BYTE* link, DWORD at, const std::optional<std::array<BYTE, N>>& id) {
  // An id that is not set matches every link. N comes from the array's type, so 8 or 16 bytes are
  // compared to suit the field.
  return !id || std::memcmp(link + at, id->data(), N) == 0;
}

// The criteria, each applied when it is set, in their order.
bool Passes(const DoclinkValues& c, const BYTE* link, const Text& comment, const Text& hint,
            const Text& anchor) {
  // With no criterion set every test is passed over and the link passes, which is how a run
  // without a request reaches every $Links reference.
  if (!SameId(link, kReplicaAt, c.replicaId) || !SameId(link, kViewAt, c.viewId) ||
      !SameId(link, kNoteAt, c.noteId))
    return false;
  if (c.comment && !SameBytes(comment, *c.comment)) return false;
  if (c.serverHint && !SameIgnoringCase(hint, *c.serverHint)) return false;
  if (c.anchor && !SameIgnoringCase(anchor, *c.anchor)) return false;
  return true;
}

// A set new text replaces the text (a single blank: by an empty one).
void Apply(const std::optional<std::string>& value, Text* text) {
  if (!value) return;
  // Points into the request's own string, so the request must outlive the building of the record.
  text->bytes = value->c_str();
  text->length = *value == " " ? 0 : static_cast<DWORD>(value->size());
}

// link is the caller's local copy, never the walked record; ids that are not set keep the bytes
// already there.
void ApplyIds(const DoclinkValues& v, BYTE* link) {
  if (v.replicaId) std::memcpy(link + kReplicaAt, v.replicaId->data(), 8);
  if (v.viewId) std::memcpy(link + kViewAt, v.viewId->data(), 16);
  if (v.noteId) std::memcpy(link + kNoteAt, v.noteId->data(), 16);
}

bool AllZero(const std::array<BYTE, 16>& id) {
  for (BYTE b : id)
    if (b != 0) return false;
  return true;
}

// One shared empty set, returned by reference so that callers can bind to it or to the request's
// values without a copy. As criteria it passes every link, as new values it changes nothing.
const DoclinkValues& NoValues() {
  static const DoclinkValues none;
  return none;
}

void LogUnchanged(const char* why, RTActionContext* ctx) {
  (void)ctx;
  TaskLogMessage("ChangeDoclinks: %s; the link is left as it stands", 0, why);
}

// Resolves the $Links index of the item's note into link.
bool Resolve(WORD index, BYTE* link, RTActionContext* ctx) {
  const VexilRTItem* item = ctx->emit.item;
  const NOTEHANDLE note = item != nullptr ? item->noteHandle : NULLHANDLE;
  // An index that cannot be resolved is logged but is no error: callers return NOERROR and the
  // walk goes on.
  if (ResolveLinksReference(note, link, index, 1, 0) == NOERROR) return true;
  LogUnchanged("a link reference names no entry of the note's $Links", ctx);
  return false;
}

// A doclink record or a link reference as it reads, and whether the
// request rewrites it.
struct LinkParts {
  BYTE link[kNoteLinkSize] = {};
  Text comment, hint, anchor;
};
bool ReadLink(const BYTE* r, WORD sig, DWORD length, RTActionContext* ctx, LinkParts* parts) {
  DWORD at = 0;
  if (sig == SIG_CD_LINKEXPORT2) {
    // The repair is turned away for this signature only, so references still go on below. The
    // length test protects the copy of the note link; texts missing behind it just read as empty.
    if (ctx->subAction == kDoclinkRepairSubAction || length < kLinkTextsAt) return false;
    std::memcpy(parts->link, r + layout::CDLINKEXPORT2::kNoteLinkAt, kNoteLinkSize);
    at = kLinkTextsAt;
  } else {
    if (length < kReferenceTextsAt) return false;
    // A reference carries only an index, so its ids must be fetched before the criteria can be
    // compared with them.
    if (!Resolve(Link2View(r, length).link_id(), parts->link, ctx)) return false;
    at = kReferenceTextsAt;
  }
  at = ReadText(r, at, length, &parts->comment);
  at = ReadText(r, at, length, &parts->hint);
  ReadText(r, at, length, &parts->anchor);
  const DoclinkChangeRequest* request = active_request;
  return Passes(request != nullptr ? request->criteria : NoValues(), parts->link, parts->comment,
                parts->hint, parts->anchor);
}

// A doclink record or a link reference, rewritten as a doclink record.
STATUS LinkRecord(const BYTE* r, WORD sig, DWORD length, RTActionContext* ctx, bool* drop) {
  LinkParts parts;
  if (!ReadLink(r, sig, length, ctx, &parts)) return NOERROR;
  const DoclinkChangeRequest* request = active_request;
  const DoclinkValues& values = request != nullptr ? request->newValues : NoValues();
  Text& comment = parts.comment;
  Text& hint = parts.hint;
  Text& anchor = parts.anchor;
  // The new values go in only after ReadLink has compared the old ones, so a request can match and
  // replace the same field.
  Apply(values.comment, &comment);
  Apply(values.serverHint, &hint);
  Apply(values.anchor, &anchor);
  ApplyIds(values, parts.link);
  // Comment and hint cost their zero byte even when empty, the anchor only when it has text. A
  // comment of 5, no hint and no anchor add 6 + 1 = 7 bytes to kLinkTextsAt; an anchor of 3 adds 4
  // more.
  const DWORD new_length = kLinkTextsAt + comment.length + 1 + hint.length + 1 +
                           (anchor.length != 0 ? anchor.length + 1 : 0);
  // The length has to fit the record's 16-bit length word, and the buffer must also hold the one
  // extra byte cleared below.
  if (new_length > 0xFFFF || new_length + 1 > kOneSegBufferSize) {
    LogUnchanged("the changed link would not fit its record", ctx);
    return NOERROR;
  }
  BYTE* out = reinterpret_cast<BYTE*>(ctx->session->globals->oneSegBuffer);
  // Clearing first supplies the zero byte behind each text, since only the text bytes are copied
  // and p steps over the gap.
  std::memset(out, 0, new_length + 1);
  Put16(out, layout::WSIG::kSignatureAt, SIG_CD_LINKEXPORT2);
  Put16(out, layout::WSIG::kLengthAt, static_cast<WORD>(new_length));
  std::memcpy(out + layout::CDLINKEXPORT2::kNoteLinkAt, parts.link, kNoteLinkSize);
  BYTE* p = out + kLinkTextsAt;
  std::memmove(p, comment.bytes, comment.length);
  p += comment.length + 1;
  std::memmove(p, hint.bytes, hint.length);
  p += hint.length + 1;
  // With an empty anchor p already stands at out + new_length and nothing is moved.
  std::memmove(p, anchor.bytes, anchor.length);
  *drop = true;
  if (ctx->emit.item != nullptr) ctx->emit.item->modified = 1;
  // Only a converted reference raises the flag; a record that was a doclink before has no bracket
  // to relabel.
  if (sig == SIG_CD_LINK2)
    if (LinkEditPass* pass = EditPassOf(ctx)) pass->referenceConverted = true;
  return EmitRecord(out, SIG_CD_LINKEXPORT2, new_length, &ctx->emit);
}

// A note-link resource, referring to $Links or holding its link inline.
STATUS ResourceRecord(const BYTE* r, WORD sig, DWORD length, RTActionContext* ctx, bool* drop) {
  const ResourceView view(r, length);
  if (!view.Whole() || view.type() != resource_layout::kKindNoteLink) return NOERROR;
  const bool inline_link = (view.flags() & resource_layout::kFlagInlineLink) != 0;
  const DWORD hint_length = view.server_hint_length();
  const DWORD file_length = view.file_hint_length();
  const DWORD anchor_length = view.length1();
  // The variable part is packed without zero bytes, so every offset comes from the stored lengths.
  // With a hint of 4 and a file hint of 6 the link starts 10 bytes in; a $Links index takes 2,
  // which puts the anchor at 12.
  const DWORD link_at = resource_layout::kVariableAt + hint_length + file_length;
  const DWORD link_size = inline_link ? kNoteLinkSize : kLinkIndexSize;
  // Tested before the link or the anchor is read, because the lengths are the record's own claim.
  if (link_at + link_size + anchor_length > length) {
    LogUnchanged("a link resource's lengths pass its record", ctx);
    return NOERROR;
  }
  BYTE link[kNoteLinkSize] = {};
  if (inline_link)
    std::memcpy(link, r + link_at, kNoteLinkSize);
  else if (!Resolve(LoadWord(r + link_at), link, ctx))
    return NOERROR;
  Text hint{reinterpret_cast<const char*>(r + resource_layout::kVariableAt), hint_length};
  Text file{reinterpret_cast<const char*>(r + resource_layout::kVariableAt + hint_length),
            file_length};
  Text anchor{reinterpret_cast<const char*>(r + link_at + link_size), anchor_length};
  const DoclinkChangeRequest* request = active_request;
  const DoclinkValues& criteria = request != nullptr ? request->criteria : NoValues();
  const DoclinkValues& values = request != nullptr ? request->newValues : NoValues();
  // The file hint stands in the comment's place, so the comment criterion compares it with case.
  if (!Passes(criteria, link, file, hint, anchor)) return NOERROR;
  WORD resource_class = view.resource_class();
  {
    Apply(values.comment, &file);
    Apply(values.serverHint, &hint);
    Apply(values.anchor, &anchor);
    ApplyIds(values, link);
    // The class has to agree with the ids: a zero view id turns a view or document link into a
    // database link, a real one lifts a database link to a view link.
    if (values.viewId) {
      if (AllZero(*values.viewId)) {
        if (resource_class == kClassView || resource_class == kClassDocument)
          resource_class = kClassDatabase;
      } else if (resource_class == kClassDatabase) {
        resource_class = kClassView;
      }
    }
    // Runs after the view step because it builds on its class. Real view and note ids take a
    // database link from 5 to 2 to 1; a zero view id with a real note id ends at 5, since only a
    // view link is lifted here.
    if (values.noteId) {
      if (AllZero(*values.noteId)) {
        if (resource_class == kClassDocument) resource_class = kClassView;
      } else if (resource_class == kClassView) {
        resource_class = kClassDocument;
      }
    }
  }
  const DWORD new_length = resource_layout::kVariableAt + hint.length + file.length +
                           kNoteLinkSize + anchor.length;
  // Each text has a 16-bit length field of its own, and testing them singly also catches one so
  // long that the sum wrapped.
  if (hint.length > 0xFFFF || file.length > 0xFFFF || anchor.length > 0xFFFF ||
      new_length > 0xFFFF || new_length + 1 > kOneSegBufferSize) {
    LogUnchanged("the changed link resource would not fit its record", ctx);
    return NOERROR;
  }
  BYTE* out = reinterpret_cast<BYTE*>(ctx->session->globals->oneSegBuffer);
  std::memset(out, 0, new_length + 1);
  // Copies the whole fixed part, so fields not set below keep their old values.
  std::memcpy(out, r, resource_layout::kVariableAt);
  Put16(out, layout::WSIG::kLengthAt, static_cast<WORD>(new_length));
  // The link is written out in full from here on; without this flag a reader would take its first
  // two bytes for a $Links index. The other flags stay.
  Put32(out, resource_layout::kFlagsAt, view.flags() | resource_layout::kFlagInlineLink);
  Put16(out, resource_layout::kClassAt, resource_class);
  Put16(out, resource_layout::kServerHintAt, static_cast<WORD>(hint.length));
  Put16(out, resource_layout::kFileHintAt, static_cast<WORD>(file.length));
  Put16(out, resource_layout::kLengthAt, static_cast<WORD>(anchor.length));
  BYTE* p = out + resource_layout::kVariableAt;
  std::memmove(p, hint.bytes, hint.length);
  p += hint.length;
  std::memmove(p, file.bytes, file.length);
  p += file.length;
  std::memcpy(p, link, kNoteLinkSize);
  p += kNoteLinkSize;
  std::memmove(p, anchor.bytes, anchor.length);
  *drop = true;
  if (ctx->emit.item != nullptr) ctx->emit.item->modified = 1;
  return EmitRecord(out, sig, new_length, &ctx->emit);
}

// A BEGIN or END around a link reference names a doclink once the
// reference has become one: the BEGIN when the reference after it
// resolves, the END when the reference before it was converted.
STATUS BracketRecord(const BYTE* r, WORD sig, DWORD length, RTActionContext* ctx, bool* drop) {
  // Brackets of other records return before the flag is touched, so one standing between a
  // reference and its END does not lose it.
  if (length < layout::CDBEGINRECORD::kSize ||
      BeginRecordView(r, length).signature() != SIG_CD_LINK2)
    return NOERROR;
  LinkEditPass* pass = EditPassOf(ctx);
  bool relabel = false;
  if (sig == SIG_CD_BEGIN) {
    // The BEGIN goes out before its reference is walked, so it looks ahead and applies the test
    // LinkRecord starts with. The parts read here are thrown away.
    const RTRecordNode* next = ctx->currentNode != nullptr ? ctx->currentNode->next : nullptr;
    LinkParts parts;
    relabel = next != nullptr && next->signature == SIG_CD_LINK2 &&
              ReadLink(reinterpret_cast<const BYTE*>(next->data), next->signature, next->length,
                       ctx, &parts);
  } else {
    // The END looks back instead, as the reference has been handled by now.
    relabel = pass != nullptr && pass->referenceConverted;
  }
  // Cleared at BEGIN and END alike, after the END has read it, so one conversion cannot relabel a
  // later bracket.
  if (pass != nullptr) pass->referenceConverted = false;
  if (!relabel) return NOERROR;
  BYTE* out = ctx->composedRecord;
  std::memcpy(out, r, length);
  // Only the bracketed signature changes; the record stays a BEGIN or END of the same length.
  Put16(out, layout::CDBEGINRECORD::kSignatureAt, SIG_CD_LINKEXPORT2);
  *drop = true;
  if (ctx->emit.item != nullptr) ctx->emit.item->modified = 1;
  return EmitRecord(out, sig, length, &ctx->emit);
}

}  // namespace

WORD RunDoclinkChange(VexilRTChunk* chunk, const DoclinkChangeRequest* request,
                      DWORD sub_action) {
  // The request is borrowed, not copied, and the scope puts the former one back on return. A null
  // request also hides one already in force.
  RequestScope scope(request);
  return RunEditFrame(chunk, kActionChangeDoclinks, sub_action, 0, 0, 0, nullptr, nullptr);
}

const DoclinkChangeRequest* SwapDoclinkRequest(const DoclinkChangeRequest* request) {
  const DoclinkChangeRequest* kept = active_request;
  // Only the pointer is kept, so the request must live until it is swapped out again.
  active_request = request;
  return kept;
}

// *drop is only ever set to true here, so the caller clears it before each record. A non-zero
// status can come only from EmitRecord.
STATUS DoclinkChangeRecord(const BYTE* record, WORD signature, DWORD length,
                           RTActionContext* ctx, bool* drop) {
  if (signature == SIG_CD_LINKEXPORT2 || signature == SIG_CD_LINK2)
    return LinkRecord(record, signature, length, ctx, drop);
  if (IsResource(signature)) return ResourceRecord(record, signature, length, ctx, drop);
  // BracketRecord copies the whole record into composedRecord; this limit keeps the copy inside
  // it, and a longer bracket stays as it is.
  if ((signature == SIG_CD_BEGIN || signature == SIG_CD_END) && length <= kComposedRecordSize)
    return BracketRecord(record, signature, length, ctx, drop);
  return NOERROR;
}

}  // namespace qv
