// The doclink replacer's record walks (server/doclink_walk.h): the pre-scan
// and the rewrite of one body item, record by record, and the rewrite's
// state machine that holds back the records of a link and replaces them.
//
// Records are read in stored form inside the locked item value. Their
// fields are found by the names the platform's structure descriptors give
// them, once; a field a record is too short to hold reads as 0, and the
// texts of link and resource records are read within the record.
#include <cstring>

#include "core/errhook.h"
#include "core/status_codes.h"
#include "platform/canon.h"
#include "platform/cdrecord.h"
#include "platform/memory.h"
#include "platform/nsf.h"
#include "platform/status.h"
#include "platform/task.h"
#include "records/signatures.h"
#include "server/doclink_output.h"
#include "server/doclink_walk.h"
#include "server/jobcontext.h"
#include "server/qvtext.h"
#include "server/settings.h"

namespace qv {

namespace {

// A value of this many bytes or more is no valid rich-text value, nor is a
// record of this length.
constexpr DWORD kValueLimit = kMaxMemSize;
// The item type word in front of every value.
constexpr DWORD kTypeWordSize = sizeof(WORD);
// A text record shorter than this gives the link its visible text.
constexpr DWORD kLinkTextRecordLimit = kDocLinkTextSize;

// Hotspot types and flags the walks look at.
constexpr WORD kHotspotFile = 4;          // attachment
constexpr WORD kHotspotFileV4 = 10;       // attachment (V4)
constexpr WORD kHotspotUrl = 11;          // URL link, also a Notes link by URL
constexpr WORD kHotspotNotesLink = 32;    // Notes link hotspot
constexpr WORD kHotspotPopup = 2;
constexpr WORD kHotspotPopupV4 = 3;
constexpr WORD kHotspotField = 19;
constexpr WORD kHotspotActiveObject = 24;
constexpr WORD kHotspotSectionOrApplet = 34;
// A URL hotspot with any of these flags is a web link, not a Notes link
// (the replacer's own hotspots carry 0x1000).
constexpr DWORD kUrlHotspotFlags = 0x1000 | 0x4000 | 0x40000;
// A popup hotspot with any of these flags ends the pre-scan.
constexpr DWORD kPopupStopFlags = 0x10 | 0x100;

// Resource records: the type of a note link, and the flag saying that the
// note link follows the hints in the record (else a $Links index).
constexpr WORD kResourceNoteLink = 2;
constexpr DWORD kResourceLinkInline = 0x2;
// A storage link of this storage type is an object storage link.
constexpr WORD kStorageObject = 1;

// The three bitmap observations of the job context, in bitmap_marks.
constexpr int kMarkNotesBitmap = 0;
constexpr int kMarkObjectStorage = 1;
constexpr int kMarkSkipBitmaps = 2;

// The $Links item: the note links that link records name by index.
constexpr char kLinksItem[] = "$Links";
// Status of a $Links index past the entries the item holds.
constexpr STATUS kStatusNoLinkEntry = 970;

// Subject and SendTo as the CDR lines show them.
constexpr DWORD kMailTextChars = 100;

// The fields the walks read, found once by their descriptor names.
struct Fields {
  cdrec::FieldPlace begin_signature = cdrec::FindField(CANON_CDBEGINRECORD, "Signature");
  cdrec::FieldPlace end_signature = cdrec::FindField(CANON_CDENDRECORD, "Signature");
  cdrec::FieldPlace hotspot_type = cdrec::FindField(CANON_CDHOTSPOTBEGIN, "Type");
  cdrec::FieldPlace hotspot_flags = cdrec::FindField(CANON_CDHOTSPOTBEGIN, "Flags");
  cdrec::FieldPlace link_index = cdrec::FindField(CANON_CDLINK2, "LinkID");
  cdrec::FieldPlace export_link = cdrec::FindField(CANON_CDLINKEXPORT2, "NoteLink");
  cdrec::FieldPlace resource_flags = cdrec::FindField(CANON_CDRESOURCE, "Flags");
  cdrec::FieldPlace resource_type = cdrec::FindField(CANON_CDRESOURCE, "Type");
  cdrec::FieldPlace resource_anchor = cdrec::FindField(CANON_CDRESOURCE, "Length1");
  cdrec::FieldPlace resource_server = cdrec::FindField(CANON_CDRESOURCE, "ServerHintLength");
  cdrec::FieldPlace resource_file = cdrec::FindField(CANON_CDRESOURCE, "FileHintLength");
  cdrec::FieldPlace bitmap_segments = cdrec::FindField(CANON_CDBITMAPHEADER, "SegmentCount");
  cdrec::FieldPlace storage_type = cdrec::FindField(cdrec::StructOfSignature(SIG_CD_STORAGELINK), "StorageType");
  DWORD text_fixed = CanonSize(CANON_CDTEXT);
  DWORD link_fixed = CanonSize(CANON_CDLINK2);
  DWORD export_fixed = CanonSize(CANON_CDLINKEXPORT2);
  DWORD resource_fixed = CanonSize(CANON_CDRESOURCE);
  DWORD note_link_size = CanonSize(CANON_NOTELINK);
};

const Fields& F() {
  static const Fields fields;
  return fields;
}

WORD Word(const BYTE* record, DWORD length, const cdrec::FieldPlace& place) {
  return static_cast<WORD>(cdrec::GetStored(record, length, place));
}
DWORD Dword(const BYTE* record, DWORD length, const cdrec::FieldPlace& place) {
  return static_cast<DWORD>(cdrec::GetStored(record, length, place));
}

QVServerConfig* ConfigOf(const QVJobContext* ctx) {
  return ctx != nullptr && ctx->config != nullptr ? ctx->config : QVConfig;
}

bool IsLinkRecord(WORD signature) {
  return signature == SIG_CD_LINK2 || signature == SIG_CD_LINKEXPORT2 || signature == SIG_CD_RESOURCE;
}
// A V4 hotspot that is a Notes link: type 32, or a URL hotspot without the
// flags of a web link.
bool IsLinkHotspot(WORD type, DWORD flags) {
  return type == kHotspotNotesLink || (type == kHotspotUrl && (flags & kUrlHotspotFlags) == 0);
}
// A resource record that names a note: only those are links.
bool IsNoteLinkResource(const BYTE* record, DWORD length) {
  return Word(record, length, F().resource_type) == kResourceNoteLink;
}

// The mail's Subject and SendTo after a CDR line of the rewrite.
void LogMailLines(NOTEHANDLE note) {
  for (const auto& [item, format] : {std::pair{"Subject", "Mail subject: '%s'"},
                                     std::pair{"SendTo", "Mail send to: '%s'"}}) {
    char text[kMailTextChars + 1] = {};
    const WORD length = ItemToText(note, item, text, sizeof text, ';');
    char line[kLogTextSize];
    FormatLogText(text, length, line, sizeof line);
    TaskLogMessage(format, 0, line);
  }
}

// The note's Subject for the "Length too short" lines.
void LogShortLine(NOTEHANDLE note, const char* format) {
  char subject[kLogTextSize];
  ReadLogText(note, "Subject", subject, sizeof subject, "");
  TaskLogMessage(format, 0, subject);
}

// Copies text of at most length bytes into a slot of size bytes, cut to
// size - 1 and terminated.
void CopyText(char* slot, DWORD size, const BYTE* text, DWORD length) {
  const DWORD n = length < size - 1 ? length : size - 1;
  if (n > 0) std::memcpy(slot, text, n);
  slot[n] = '\0';
}

// The zero-terminated text at *at, read no further than end, into a slot
// of size bytes (cut to size - 1); *at moves past its terminator, or to end.
void TakeString(const BYTE** at, const BYTE* end, char* slot, DWORD size) {
  const BYTE* start = *at;
  const void* zero = std::memchr(start, 0, static_cast<size_t>(end - start));
  const BYTE* stop = zero != nullptr ? static_cast<const BYTE*>(zero) : end;
  CopyText(slot, size, start, static_cast<DWORD>(stop - start));
  *at = zero != nullptr ? stop + 1 : end;
}

// Entry index of the note's $Links item into *link. 546 (the item's
// status) without the item; 970 for an index past the entries the item
// holds (its count, or a value cut short); 263 when it cannot be locked.
STATUS LookUpLinkEntry(NOTEHANDLE note, WORD index, NOTELINK* link) {
  BLOCKID item{}, value{};
  WORD type = 0;
  DWORD length = 0;
  const STATUS s = NSFItemInfo(note, kLinksItem, 0, &item, &type, &value, &length);
  if (s != NOERROR) return s;
  const BYTE* bytes = static_cast<const BYTE*>(MemLock(value));
  if (bytes == nullptr) {
    TaskLogMessage("Quorvanta: Memory could not be locked at CDR347", 0);
    return kStatusOutOfMemory;
  }
  STATUS status = kStatusNoLinkEntry;
  const DWORD head = kTypeWordSize + sizeof(WORD);
  if (length >= head) {
    const WORD count = cdrec::GetWord(bytes + kTypeWordSize);
    const DWORD held = (length - head) / F().note_link_size;
    if (index < count && index < held) {
      const char* at = reinterpret_cast<const char*>(bytes + head + DWORD{index} * F().note_link_size);
      CanonRead(&at, CANON_NOTELINK, link, 1);
      status = NOERROR;
    }
  }
  MemUnlock(value);
  return status;
}

// Reads the target and texts of a link, link export or note-link resource
// record into the state. 0, or the status of a target that cannot be
// found (the state's target is then unknown).
STATUS ReadLink(const BYTE* record, WORD signature, DWORD length, DocLinkReplaceState* state) {
  const BYTE* end = record + length;
  if (signature == SIG_CD_RESOURCE) {
    const Fields& f = F();
    const BYTE* at = record + (length < f.resource_fixed ? length : f.resource_fixed);
    const DWORD flags = Dword(record, length, f.resource_flags);
    auto take = [&](DWORD want, char* slot, DWORD size) {
      const DWORD n = want < static_cast<DWORD>(end - at) ? want : static_cast<DWORD>(end - at);
      if (slot != nullptr) CopyText(slot, size, at, n);
      at += n;
    };
    take(Word(record, length, f.resource_server), state->server, kDocLinkServerSize);
    take(Word(record, length, f.resource_file), state->file_hint, kDocLinkFileHintSize);
    STATUS status = NOERROR;
    if ((flags & kResourceLinkInline) != 0) {
      if (static_cast<DWORD>(end - at) < f.note_link_size) {
        status = kStatusGenericFailure;  // the record ends before its target
      } else {
        const char* cursor = reinterpret_cast<const char*>(at);
        CanonRead(&cursor, CANON_NOTELINK, &state->note_link, 1);
        at += f.note_link_size;
      }
    } else if (static_cast<DWORD>(end - at) < sizeof(WORD)) {
      status = kStatusGenericFailure;
    } else {
      status = LookUpLinkEntry(state->note, cdrec::GetWord(at), &state->note_link);
      at += sizeof(WORD);
    }
    if (status != NOERROR) return status;
    take(Word(record, length, f.resource_anchor), state->anchor, kDocLinkAnchorSize);
  } else {
    const BYTE* at = nullptr;
    if (signature == SIG_CD_LINKEXPORT2) {
      if (length < F().export_fixed) return kStatusGenericFailure;
      const char* cursor = reinterpret_cast<const char*>(record + F().export_link.canon_offset);
      CanonRead(&cursor, CANON_NOTELINK, &state->note_link, 1);
      at = record + F().export_fixed;
    } else {
      if (length < F().link_fixed) return kStatusGenericFailure;
      const STATUS s = LookUpLinkEntry(state->note, Word(record, length, F().link_index), &state->note_link);
      if (s != NOERROR) return s;
      at = record + F().link_fixed;
    }
    // Comment, server hint and anchor, as far as the record reaches.
    if (end - at > 1) TakeString(&at, end, state->file_hint, kDocLinkFileHintSize);
    if (end - at > 1) TakeString(&at, end, state->server, kDocLinkServerSize);
    if (end - at > 1) TakeString(&at, end, state->anchor, kDocLinkAnchorSize);
  }
  // The server is named by its common name; one that does not parse is none.
  if (state->server[0] != '\0') {
    NameParts parts;
    if (NameParse(state->server, &parts) == NOERROR)
      CopyText(state->server, kDocLinkServerSize, reinterpret_cast<const BYTE*>(parts.CN),
               static_cast<DWORD>(std::strlen(parts.CN)));
    else
      state->server[0] = '\0';
  }
  state->note_link_known = 1;
  return NOERROR;
}

// Copies a record to the output unchanged.
STATUS Pass(const BYTE* record, DWORD length, DocLinkReplaceState* state) {
  return AppendRecordBytes(record, length, state);
}

// Holds the record while holding, else passes it.
STATUS HoldOrPass(const BYTE* record, WORD signature, DWORD length, DocLinkReplaceState* state) {
  return state->holding ? HoldRecord(record, length, signature, state) : Pass(record, length, state);
}

void StartHolding(DocLinkReplaceState* state, WORD bracket) {
  state->holding = 1;
  state->link_record_seen = 0;
  state->note_link_known = 0;
  state->bracket_signature = bracket;
}

// The notice before the note's first text, once, in notice modes 1 and 3.
STATUS NoticeRule(DocLinkReplaceState* state) {
  const QVServerConfig* config = ConfigOf(state->ctx);
  const WORD mode = config != nullptr ? config->doclink_notice_mode : 0;
  if ((mode != 1 && mode != 3) || !state->link_found) return NOERROR;
  state->link_found = 0;
  return PrependDocLinkNotice(state, true);
}

// Ends a held sequence that saw no link: its records go out as they came.
STATUS EndUnchanged(DocLinkReplaceState* state) {
  state->holding = 0;
  return FlushHeldRecords(state);
}

// Replaces the held link: the link itself kept when asked, the replacement,
// then the state cleared for the next link.
STATUS ReplaceLink(DocLinkReplaceState* state) {
  QVJobContext* ctx = state->ctx;
  const QVServerConfig* config = ConfigOf(ctx);
  const bool keep = config != nullptr && config->doclink_preserve != 0;
  const bool keep_excluded = config != nullptr && config->excluded_doclink_preserve != 0;
  STATUS status = NOERROR;
  if (keep) {
    status = FlushHeldRecords(state);
    if (status == NOERROR) status = NoteOutputFailure(state, AppendTextRecord(" ", state, 0, false, false));
  }
  if (status == NOERROR) status = BuildLinkUrl(state, state->server, state->file_hint, state->anchor, state->note_link);
  if (status == NOERROR) {
    ++ctx->links_replaced;
    if (ctx->link_excluded) ++ctx->links_excluded;
    if (!keep && keep_excluded && ctx->link_excluded) {
      status = FlushHeldRecords(state);
      if (status == NOERROR) status = NoteOutputFailure(state, AppendTextRecord(" ", state, 0, false, false));
    }
  }
  DiscardHeldRecords(state);
  // Nothing of this link is carried to the next: its visible text neither.
  ctx->link_text[0] = '\0';
  state->server[0] = '\0';
  state->file_hint[0] = '\0';
  state->anchor[0] = '\0';
  state->note_link = NOTELINK{};
  state->link_record_seen = 0;
  state->note_link_known = 0;
  state->holding = 0;
  state->first_held_signature = 0;
  return status;
}

// Ends a held sequence: replaced when it saw a link, else written back.
STATUS EndSequence(DocLinkReplaceState* state) {
  return state->link_record_seen ? ReplaceLink(state) : EndUnchanged(state);
}

// Whether an END record closes the held bracketed sequence.
bool EndClosesBracket(WORD bracket, WORD ended) {
  if (bracket == SIG_CD_V4HOTSPOTBEGIN)
    return IsHotspotEnd(ended) || IsHotspotBegin(ended);
  return (bracket == SIG_CD_LINK2 || bracket == SIG_CD_LINKEXPORT2) && ended == bracket;
}

// The link, link export or note-link resource record of the rewrite.
STATUS LinkRecord(const BYTE* record, WORD signature, DWORD length, DocLinkReplaceState* state) {
  const int seen_before = state->link_record_seen;
  bool read_now = false;
  STATUS lookup = NOERROR;
  if (!state->note_link_known) {
    lookup = ReadLink(record, signature, length, state);
    read_now = lookup == NOERROR;
  }
  if (lookup != NOERROR) {
    // A link whose target cannot be found stays as it was: held in its
    // place or passed, and no link of the sequence.
    if (DebugLevel() > 1)
      TaskLogMessage("Quorvanta: Notes link left unchanged: its target cannot be found", lookup);
    state->link_record_seen = seen_before;
    const STATUS s = HoldOrPass(record, signature, length, state);
    return s != NOERROR ? s : lookup;
  }
  state->link_record_seen = 1;
  if (state->holding || read_now) {
    const STATUS s = HoldRecord(record, length, signature, state);
    if (s != NOERROR) return s;
  } else {
    const STATUS s = Pass(record, length, state);
    if (s != NOERROR) return s;
  }
  // A link inside a held sequence waits for the sequence's end; one met
  // while copying is replaced at once.
  if (state->note_link_known && state->holding) return NOERROR;
  return ReplaceLink(state);
}

// The record walk both walks share: each record of the value handed to
// step(record, signature, length, state) in order. rewrite picks the
// rewrite's log lines and ends; the pre-scan stops early by its flags.
template <typename Step>
STATUS WalkValue(NOTEHANDLE note, BLOCKID value, DWORD value_length, DocLinkReplaceState* state,
                 bool rewrite, Step&& step) {
  const bool lines = rewrite && DebugLevel() > 1;
  if (value_length <= kTypeWordSize) {
    if (lines) LogShortLine(note, "Length too short subject: %s");
    return NOERROR;
  }
  if (value_length >= kValueLimit) {
    if (!rewrite) {
      TaskLogMessage("Quorvanta: Invalid length on rich text item encountered at CDR740", 0);
    } else if (lines) {
      TaskLogMessage("Quorvanta: Length too long on rich text item encountered at CDR875", 0);
      LogMailLines(note);
    }
    return kStatusGenericFailure;
  }
  const BYTE* base = static_cast<const BYTE*>(MemLock(value));
  if (base == nullptr) {
    if (!rewrite) {
      TaskLogMessage("Quorvanta: Memory could not be locked at CDR748", 0);
    } else if (lines) {
      TaskLogMessage("Quorvanta: Memory could not be locked at CDR887", 0);
      LogMailLines(note);
    }
    return kStatusOutOfMemory;
  }
  STATUS status = NOERROR;
  if (cdrec::GetWord(base) != TYPE_COMPOSITE) {
    if (lines) {
      TaskLogMessage("Quorvanta: Non-rich text item encountered at CDR899", 0);
      LogMailLines(note);
    }
    status = kStatusGenericFailure;
  } else if (value_length - kTypeWordSize < sizeof(WORD)) {
    if (lines) LogShortLine(note, "Length too short Subject: %s");
  } else {
    const BYTE* at = base + kTypeWordSize;
    const BYTE* const end = base + value_length;
    while (at < end) {
      if (!rewrite && (state->stop_scan || (state->link_found && ConfigOf(state->ctx)->doclink_limit == 0)))
        break;
      WORD signature = 0, header = 0;
      DWORD length = 0;
      const DWORD left = static_cast<DWORD>(end - at);
      // A record of an invalid length, or one that runs past the value,
      // makes the whole value invalid: nothing of it is rewritten.
      if (!CanonRecordHeader(at, left, &signature, &length, &header) || length < header ||
          length >= kValueLimit || length > left) {
        if (lines) {
          TaskLogMessage("Quorvanta: Invalid length on composite data record encountered at CDR934", 0);
          LogMailLines(note);
        }
        status = kStatusGenericFailure;
        break;
      }
      step(at, signature, length, state);
      if (rewrite && state->output_status != NOERROR) {
        status = state->output_status;
        break;
      }
      at += length + (length & 1);
    }
  }
  MemUnlock(value);
  return status;
}

}  // namespace

STATUS CheckDocLinkRecord(const BYTE* record, WORD signature, DWORD length, DocLinkReplaceState* state) {
  QVJobContext* ctx = state->ctx;
  const QVServerConfig* config = ConfigOf(ctx);
  if (signature == SIG_CD_LINK2 || signature == SIG_CD_LINKEXPORT2 ||
      (signature == SIG_CD_RESOURCE && IsNoteLinkResource(record, length))) {
    state->link_found = 1;
    ++ctx->link_count;
    return kStatusBadArgument;
  }
  if (signature == SIG_CD_BITMAPHEADER) {
    if (!state->inside_file_hotspot && Word(record, length, F().bitmap_segments) > 0) {
      ctx->bitmap_marks[kMarkNotesBitmap] = 1;
      if (config != nullptr && config->skip_notes_bitmaps != 0) {
        ctx->bitmap_marks[kMarkSkipBitmaps] = 1;
        state->stop_scan = 1;
        return kStatusBadArgument;
      }
    }
    return NOERROR;
  }
  if (signature == SIG_CD_STORAGELINK) {
    if (Word(record, length, F().storage_type) == kStorageObject) ctx->bitmap_marks[kMarkObjectStorage] = 1;
    return NOERROR;
  }
  if (IsHotspotBegin(signature)) {
    const WORD type = Word(record, length, F().hotspot_type);
    const DWORD flags = Dword(record, length, F().hotspot_flags);
    if (type == kHotspotField || type == kHotspotActiveObject || type == kHotspotSectionOrApplet ||
        ((type == kHotspotPopup || type == kHotspotPopupV4) && (flags & kPopupStopFlags) != 0)) {
      state->stop_scan = 1;
      return kStatusBadArgument;
    }
    if (type == kHotspotFile || type == kHotspotFileV4) state->inside_file_hotspot = 1;
    return NOERROR;
  }
  if (IsHotspotEnd(signature)) state->inside_file_hotspot = 0;
  return NOERROR;
}

STATUS ScanItemForDocLinks(NOTEHANDLE note, BLOCKID /*item*/, BLOCKID value, DWORD value_length,
                           DocLinkReplaceState* state) {
  return WalkValue(note, value, value_length, state, false,
                   [](const BYTE* record, WORD signature, DWORD length, DocLinkReplaceState* s) {
                     CheckDocLinkRecord(record, signature, length, s);
                   });
}

STATUS ProcessOneRTItemDoclinksQV(NOTEHANDLE note, BLOCKID /*item*/, BLOCKID value, DWORD value_length,
                                  DocLinkReplaceState* state) {
  return WalkValue(note, value, value_length, state, true,
                   [](const BYTE* record, WORD signature, DWORD length, DocLinkReplaceState* s) {
                     ReplaceDocLinkRecord(record, signature, length, s);
                   });
}

STATUS ReplaceDocLinkRecord(const BYTE* record, WORD signature, DWORD length, DocLinkReplaceState* state) {
  QVJobContext* ctx = state->ctx;
  const QVServerConfig* config = ConfigOf(ctx);

  if (signature == SIG_CD_TEXT) {
    STATUS status = NoticeRule(state);
    if (status != NOERROR) return status;
    const DWORD fixed = F().text_fixed;
    if (state->holding && length < kLinkTextRecordLimit && length >= fixed)
      CopyText(ctx->link_text, kDocLinkTextSize, record + fixed, length - fixed);
    else
      ctx->link_text[0] = '\0';
    return HoldOrPass(record, signature, length, state);
  }

  if (signature == SIG_CD_BEGIN) {
    const WORD bracketed = Word(record, length, F().begin_signature);
    if (bracketed == SIG_CD_TEXT) {
      const STATUS status = NoticeRule(state);
      if (status != NOERROR) return status;
    }
    if (!state->holding &&
        (bracketed == SIG_CD_V4HOTSPOTBEGIN || bracketed == SIG_CD_LINK2 || bracketed == SIG_CD_LINKEXPORT2))
      StartHolding(state, bracketed);
    return HoldOrPass(record, signature, length, state);
  }

  if (IsHotspotBegin(signature)) {
    const WORD type = Word(record, length, F().hotspot_type);
    if (type == kHotspotFile || type == kHotspotFileV4) state->inside_file_hotspot = 1;
    if (signature == SIG_CD_V4HOTSPOTBEGIN) {
      if (IsLinkHotspot(type, Dword(record, length, F().hotspot_flags))) {
        if (!state->holding) StartHolding(state, 0);
      } else if (state->holding) {
        const STATUS status = EndUnchanged(state);
        if (status != NOERROR) return status;
      }
    }
    return HoldOrPass(record, signature, length, state);
  }

  if (signature == SIG_CD_RESOURCE && !IsNoteLinkResource(record, length)) {
    // An image or other resource: a record like any other, held in its
    // place inside a sequence.
    return HoldOrPass(record, signature, length, state);
  }
  if (IsLinkRecord(signature)) return LinkRecord(record, signature, length, state);

  if (IsHotspotEnd(signature)) {
    state->inside_file_hotspot = 0;
    STATUS status = NOERROR;
    if (!state->holding) {
      status = Pass(record, length, state);
    } else {
      status = HoldRecord(record, length, signature, state);
      if (status == NOERROR) {
        if (state->bracket_signature == 0)
          status = EndSequence(state);
        else if (!state->link_record_seen)
          status = EndUnchanged(state);
      }
    }
    state->note_link_known = 0;
    return status;
  }

  if (signature == SIG_CD_END) {
    if (!state->holding) return Pass(record, length, state);
    STATUS status = HoldRecord(record, length, signature, state);
    if (status == NOERROR && state->first_held_signature == SIG_CD_BEGIN &&
        EndClosesBracket(state->bracket_signature, Word(record, length, F().end_signature)))
      status = EndSequence(state);
    return status;
  }

  if (signature == SIG_CD_BITMAPHEADER) {
    if (!state->inside_file_hotspot && Word(record, length, F().bitmap_segments) > 0) {
      ctx->bitmap_marks[kMarkNotesBitmap] = 1;
      if (config != nullptr && config->skip_notes_bitmaps != 0) ctx->bitmap_marks[kMarkSkipBitmaps] = 1;
    }
  } else if (signature == SIG_CD_STORAGELINK) {
    if (Word(record, length, F().storage_type) == kStorageObject) ctx->bitmap_marks[kMarkObjectStorage] = 1;
  }
  return HoldOrPass(record, signature, length, state);
}

}  // namespace qv
