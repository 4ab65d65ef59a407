// The in-place target of the MIME writer.
//
// Each part is assembled in the part block: the part record's room first,
// then the boundary text, the header text and the body back to back; when
// the part is complete the record is written in stored form at the block's
// start and the block is appended to the note as one MIME part item named
// after the target. A generated body lies behind its header as CR LF, the
// generated text and CR LF CR LF; a body the generator could not fit went
// into an attachment of the note, and the part then holds that attachment's
// name with the record flag that says so.
#include "export/mime_inplace.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <utility>

#include "LSXLsiSession.h"
#include "VexilRTChunk.h"
#include "VexilRTItem.h"
#include "core/errhook.h"
#include "core/globals.h"
#include "core/optstring.h"
#include "core/status_codes.h"
#include "export/ics_writer.h"
#include "export/mail_address.h"
#include "export/mime_body.h"
#include "export/mime_constants.h"
#include "platform/canon.h"
#include "platform/cset.h"
#include "platform/env.h"
#include "platform/memory.h"
#include "platform/nsf.h"
#include "platform/status.h"
#include "platform/timedate.h"
#include "records/rtitemstate.h"

namespace qv {
namespace {

constexpr char kCrLf[] = "\r\n";
constexpr WORD kSpillPlainRendering = 3;

// The MIME-Version header item: its descriptor's four lengths and the
// value behind it (native value, header name, delimiter, header body).
constexpr char kMimeVersionValue[] = "1.0MIME-Version: 1.0\r\n";
constexpr WORD kMimeVersionLengths[4] = {3, 12, 2, 5};
constexpr DWORD kMimeVersionDescriptorFlags = 10;

// The tracking text.
constexpr DWORD kTrackTextSize = 4096;
constexpr WORD kTimeTextLimit = 80;
// Not forced: a note saved elsewhere since it was opened is not written
// over (the conversion then fails with ERR_QV_NOTE_CHANGED).
constexpr WORD kSaveFlags = 0;

// One part being assembled in the block.
struct Part {
  BYTE type = kPartBody;
  DWORD flags = 0;            // 4 and 8; 1 and 2 follow from the texts
  DWORD boundaryLength = 0;
  DWORD headerLength = 0;
  DWORD bodyLength = 0;
  bool fits = true;           // the boundary and header left room for a body
};

}  // namespace

struct MimeInPlaceBlock {
  MimeWriter* w = nullptr;
  DHANDLE handle = NULLHANDLE;
  char* block = nullptr;
  DWORD recordSize = 0;       // the part record in stored form
  Part picture;               // the related level's part being written
};

namespace {

using InPlace = MimeInPlaceBlock;

DWORD BodyStart(const InPlace& ip, const Part& p) {
  return ip.recordSize + p.boundaryLength + p.headerLength;
}

// The room a part's body has behind its boundary and header.
DWORD BodyRoom(const InPlace& ip, const Part& p) {
  const DWORD start = BodyStart(ip, p);
  return start < kPartRoom ? kPartRoom - start : 0;
}

// A failed step: the item's status at once (own code 20014), and the call's.
void PartFailed(MimeWriter* w, STATUS status) {
  MimeSetPending(w, status);
  w->item->status = status;
  w->item->ownErrorCode = static_cast<short>(kCodeWriterFailed);
}

// Starts a part with its boundary and header texts. A caller's header too
// long for the block leaves the part without room: it is not appended.
Part BeginPart(InPlace& ip, BYTE type, const std::string& boundary, const std::string& header) {
  Part p;
  p.type = type;
  if (ip.recordSize + boundary.size() + header.size() > kPartRoom) {
    p.fits = false;
    PartFailed(ip.w, ERR_QV_BUFFER_TOO_SMALL);
    return p;
  }
  char* at = ip.block + ip.recordSize;
  std::memcpy(at, boundary.data(), boundary.size());
  std::memcpy(at + boundary.size(), header.data(), header.size());
  p.boundaryLength = static_cast<DWORD>(boundary.size());
  p.headerLength = static_cast<DWORD>(header.size());
  return p;
}

// A body given as it is (a line end, a MIME-Version line, an attachment's
// name).
void SetBody(InPlace& ip, Part& p, const char* body, DWORD length) {
  if (!p.fits) return;
  if (length > BodyRoom(ip, p)) {
    p.fits = false;
    PartFailed(ip.w, ERR_QV_BUFFER_TOO_SMALL);
    return;
  }
  std::memcpy(ip.block + BodyStart(ip, p), body, length);
  p.bodyLength = length;
}

// The part record at the block's start and the block appended as a part
// item of the target's name.
void AppendPart(InPlace& ip, Part& p) {
  MimeWriter* w = ip.w;
  if (!p.fits) return;
  MIME_PART record = {};
  record.wVersion = kMimePartVersion;
  record.dwFlags = p.flags;
  if (p.boundaryLength > 0) record.dwFlags |= kPartHasBoundary;
  if (p.headerLength > 0) record.dwFlags |= kPartHasHeaders;
  record.cPartType = p.type;
  const DWORD bytes = p.boundaryLength + p.headerLength + p.bodyLength;
  record.wByteCount = static_cast<WORD>(bytes);
  record.wBoundaryLen = static_cast<WORD>(p.boundaryLength);
  record.wHeadersLen = static_cast<WORD>(p.headerLength);
  // The block is not cleared: the record's room is, for the bytes its
  // stored form does not name; everything else appended was written.
  std::memset(ip.block, 0, ip.recordSize);
  char* cursor = ip.block;
  STATUS status = CanonWrite(&cursor, CANON_MIME_PART, &record, 1);
  if (status == NOERROR)
    status = ItemAppend(w->item->noteHandle, kPartItemFlags, w->targetName, 0, TYPE_MIME_PART,
                        ip.block, ip.recordSize + bytes);
  if (status != NOERROR) PartFailed(w, ERR(status));
}

// A part with a body given as it is, appended at once.
void WriteFixedPart(InPlace& ip, BYTE type, const std::string& boundary,
                    const std::string& header, const std::string& body) {
  Part p = BeginPart(ip, type, boundary, header);
  SetBody(ip, p, body.data(), static_cast<DWORD>(body.size()));
  AppendPart(ip, p);
}

// A generated body behind the part's header: CR LF, the chunk's text, CR
// LF CR LF; or, when the generator put its output into an attachment, the
// attachment's name with record flag 4. False when the generation failed
// (its status is the call's).
bool GenerateInto(InPlace& ip, Part& p, VexilRTChunk* chunk, const char* kind,
                  const char* options, WORD options_length, WORD spill,
                  const ORIGINATORID* originator) {
  MimeWriter* w = ip.w;
  if (!p.fits) return false;
  const DWORD room = BodyRoom(ip, p);
  const DWORD line_ends = 2 + 4;
  if (room < line_ends) {
    p.fits = false;
    PartFailed(w, ERR_QV_BUFFER_TOO_SMALL);
    return false;
  }
  char* body = ip.block + BodyStart(ip, p);
  std::memcpy(body, kCrLf, 2);
  char attachment[kAttachmentNameBufferSize] = {};
  DWORD length = room - 2;
  // No text to the host: text handed to a host would be missing from the
  // part; a body larger than the room goes into an attachment instead.
  MimeBodyRequest request =
      MimeWriterBodyRequest(w, chunk, kind, options, options_length, spill, attachment, originator);
  request.output = body + 2;
  request.room = &length;
  const STATUS status = GenerateMimeBody(request);
  MimeBodyLeftOut(w);
  if (status != NOERROR) {
    MimeSetPending(w, status);
    return false;
  }
  if (attachment[0] != '\0') {
    SetBody(ip, p, attachment, static_cast<DWORD>(std::strlen(attachment)));
    p.flags |= kPartBodyInAttachment;
    return p.fits;
  }
  if (length > room - line_ends) length = room - line_ends;
  std::memcpy(body + 2 + length, kPartEnd, 4);
  p.bodyLength = 2 + length + 4;
  return true;
}

// The item's own body by its default chunk.
bool GenerateDefault(InPlace& ip, Part& p, const char* kind, const char* options,
                     WORD options_length, WORD spill, const ORIGINATORID* originator) {
  MimeWriter* w = ip.w;
  EngineTrace(kTraceSteps, "About to GenerateHTMLToMime(%s) at %d", kind, __LINE__);
  if (!MimeDefaultChunkBound(w->item)) {
    EngineTrace(kTraceSteps, "Failed to GenerateHTMLToMime(%s) at %d", kind, __LINE__);
    MimeSetPending(w, kStatusNoInput);
    return false;
  }
  return GenerateInto(ip, p, w->item->defaultChunk, kind, options, options_length, spill,
                      originator);
}

std::string Text(std::initializer_list<const char*> pieces) {
  std::string out;
  for (const char* piece : pieces) out += piece;
  return out;
}

void WriteLevels(InPlace& ip) {
  MimeWriter* w = ip.w;
  if (w->mixed) {
    WriteFixedPart(ip, kPartProlog, "",
                   Text({"Content-type: multipart/mixed;\r\n\tboundary=\"", w->mixedBoundary,
                         "\"\r\n\r\n"}),
                   w->envelope > 0 ? "" : "MIME-Version: 1.0\r\n\r\n");
  }
  if (w->related) {
    WriteFixedPart(ip, kPartProlog, w->mixed ? Text({"--", w->mixedBoundary, kCrLf}) : "",
                   Text({"Content-type: multipart/related; boundary=\"", w->relatedBoundary,
                         "\"\r\n\r\n"}),
                   kCrLf);
  }
  if (w->alternative) {
    WriteFixedPart(ip, kPartProlog,
                   w->related || w->mixed ? Text({"--", w->relatedBoundary, kCrLf}) : "",
                   Text({"Content-type: multipart/alternative; \r\n\tBoundary=\"",
                         w->alternativeBoundary, "\"\r\n"}),
                   kCrLf);
  }
}

// The envelope's first part, when the caller gives its header: the journal
// report, whose body is the header file attached to the note (UseHeaderFile=
// at envelope level 2), else empty.
void WriteJournalReportPart(InPlace& ip) {
  MimeWriter* w = ip.w;
  if (w->envelope == 0 || w->textPartHeader == nullptr || w->textPartHeader[0] == '\0') return;
  Part p = BeginPart(ip, kPartBody, Text({"--", w->mixedBoundary, kCrLf}),
                     MimePartHeaderText(w->textPartHeader, kCrLf) + kCrLf);
  if (w->useHeaderFile != nullptr && w->useHeaderFile[0] != '\0') {
    SetBody(ip, p, w->useHeaderFile, static_cast<DWORD>(std::strlen(w->useHeaderFile)));
    p.flags |= kPartBodyInAttachment;
  }
  AppendPart(ip, p);
}

// The plain-text alternative: the alternative field's item when the note
// has it, else the item's own body as plain text.
void WritePlainTextPart(InPlace& ip) {
  MimeWriter* w = ip.w;
  if (w->envelope > 0 || w->textPartHeader == nullptr || w->textPartHeader[0] == '\0') return;
  Part p = BeginPart(ip, kPartBody, Text({kCrLf, "--", w->alternativeBoundary, kCrLf}),
                     MimePartHeaderText(w->textPartHeader, kCrLf) + kCrLf);
  bool generated = false;
  if (w->alternativeField[0] != '\0' && MimeItemExists(w->item->noteHandle, w->alternativeField)) {
    EngineTrace(kTraceSteps, "About to GenerateHTMLToMime(Plain Text) at %d", __LINE__);
    VexilRTItem* other = new (std::nothrow) VexilRTItem(w->session);
    if (other == nullptr) {
      MimeSetPending(w, kStatusOutOfMemory);
      return;
    }
    other->ConnectBackendInternal(w->item, w->alternativeField);
    VexilRTChunk* chunk = other->isConnected ? other->DefineChunk("Everything") : nullptr;
    if (chunk != nullptr)
      generated = GenerateInto(ip, p, chunk, kPlainText,
                               MimeLabelledRenderOptions(w, w->textPartHeader), 0, kSpillAlternativeField,
                               w->call->originatorId);
    else
      MimeSetPending(w, kStatusNoInput);
    delete other;
  } else {
    generated = GenerateDefault(ip, p, kPlainText, MimeLabelledRenderOptions(w, w->textPartHeader), 0,
                                kSpillDefaultChunk, &w->evalOriginator);
  }
  if (generated) AppendPart(ip, p);
}

void WriteMainPart(InPlace& ip) {
  MimeWriter* w = ip.w;
  const MimeCall& call = *w->call;
  char value[kValueSize];
  if (MimeOptionValue(w, "SkipHTML=", value) && EqualsNoCase(value, "Yes")) return;
  const char* attached_body = w->useAttachedFile != nullptr ? w->useAttachedFile : nullptr;
  std::string attached_name;
  if (attached_body == nullptr && w->attachedFile != nullptr) {
    const char* name = w->attachedFile;
    for (const char* c = w->attachedFile; *c != '\0'; ++c)
      if (*c == '\\' || *c == '/') name = c + 1;
    attached_name = name;
    attached_body = attached_name.c_str();
  }
  std::string boundary;
  if (w->alternative)
    boundary = Text({kPartEnd, "--", w->alternativeBoundary, kCrLf});
  else if (w->envelope > 0 && attached_body != nullptr && attached_body[0] != '\0')
    boundary = Text({kPartEnd, "--", w->mixedBoundary, kCrLf});
  Part p = BeginPart(ip, kPartBody, boundary, MimePartHeaderText(w->mainPartHeader, kCrLf) + kCrLf);

  EngineTrace(kTraceSteps, "convert_first=%s at %d", w->convertFirst == 1 ? "True" : "False",
              __LINE__);
  bool ready = false;
  if (w->convertFirst == 1) {
    const char* kind = call.bodyKind != nullptr && call.bodyKind[0] != '\0' ? call.bodyKind : "HTML";
    ready = GenerateDefault(ip, p, kind, MimeLabelledRenderOptions(w, w->mainPartHeader), 0,
                            kSpillDefaultChunk, &w->evalOriginator);
  } else if (attached_body != nullptr) {
    SetBody(ip, p, attached_body, static_cast<DWORD>(std::strlen(attached_body)));
    p.flags |= kPartBodyInAttachment;
    ready = p.fits;
  } else if (w->envelope > 0) {
    // The journaled message is the attached body; a plain rendering of the
    // item is no message/rfc822 part, and the envelope would go out
    // incomplete.
    EngineTrace(kTraceSteps, "No journaled message for the envelope at %d", __LINE__);
    MimeSetPending(w, kStatusNoInput);
  } else {
    ready = GenerateDefault(ip, p, kPlainText, w->mimeOptions, 0, kSpillPlainRendering,
                            call.originatorId);
    for (int& flag : w->linkIcons) flag = 0;
    w->iconFlag = 0;
  }
  if (ready && w->pending == NOERROR) AppendPart(ip, p);
}

// The text/calendar part of a calendar note, inside the alternative level
// (the envelope's mixed level; without one no part can stand beside the
// main part). A text larger than the part block goes into an attachment of
// the note that the part names, as a spilled body does.
void WriteCalendarPart(InPlace& ip) {
  MimeWriter* w = ip.w;
  if (w->calendarKind == kCalendarNone) return;
  std::string boundary;
  if (w->alternative)
    boundary = Text({kPartEnd, "--", w->alternativeBoundary, kCrLf});
  else if (w->envelope > 0 && w->mixed)
    boundary = Text({kPartEnd, "--", w->mixedBoundary, kCrLf});
  else
    return;
  Part p = BeginPart(ip, kPartBody, boundary,
                     MimePartHeaderText(w->calendarPartHeader, kCrLf) + kCrLf);
  if (!p.fits) return;
  std::string text;
  const STATUS status = CalendarPartText(w->item, static_cast<WORD>(w->calendarKind),
                                         w->mimeOptions, w->calendarEncoding, kCrLf, &text);
  if (status != NOERROR) {
    PartFailed(w, status);
    return;
  }
  if (2 + text.size() + 4 <= BodyRoom(ip, p)) {
    char* body = ip.block + BodyStart(ip, p);
    std::memcpy(body, kCrLf, 2);
    std::memcpy(body + 2, text.data(), text.size());
    std::memcpy(body + 2 + text.size(), kPartEnd, 4);
    p.bodyLength = static_cast<DWORD>(2 + text.size() + 4);
  } else {
    char name[kAttachmentNameBufferSize] = {};
    const STATUS attached = AttachCalendarText(w->item->noteHandle, text, name, sizeof name);
    if (attached != NOERROR) {
      PartFailed(w, attached);
      return;
    }
    SetBody(ip, p, name, static_cast<DWORD>(std::strlen(name)));
    p.flags |= kPartBodyInAttachment;
  }
  AppendPart(ip, p);
}

// Doclink parts: one per file "Link%d.ndl" the caller attached, inside the
// mixed level; the loop ends at the first failure.
void WriteDoclinkParts(InPlace& ip) {
  MimeWriter* w = ip.w;
  for (WORD i = 1; i <= w->call->linkPartCount && w->item->status == NOERROR; ++i) {
    char header[256];
    std::snprintf(header, sizeof header,
                  "Content-Type: application/vnd.lotus-notes; name=\"Link%u.ndl\"\r\n"
                  "Content-Disposition: attachment; filename=\"Link%u.ndl\"\r\n"
                  "Content-Transfer-Encoding: binary\r\n\r\n",
                  static_cast<unsigned>(i), static_cast<unsigned>(i));
    char name[32];
    std::snprintf(name, sizeof name, "Link%u.ndl", static_cast<unsigned>(i));
    Part p = BeginPart(ip, kPartBody, Text({"--", w->mixedBoundary, kCrLf}), header);
    SetBody(ip, p, name, static_cast<DWORD>(std::strlen(name)));
    p.flags |= kPartBodyInAttachment | kPartSharedAttachment;
    AppendPart(ip, p);
  }
}

void WriteClosings(InPlace& ip) {
  MimeWriter* w = ip.w;
  if (w->alternative)
    WriteFixedPart(ip, kPartEpilog, Text({kPartEnd, "--", w->alternativeBoundary, "--", kCrLf}),
                   "", "");
  if (w->related) {
    MimeRelatedStage(w);
    WriteFixedPart(ip, kPartEpilog,
                   Text({"--", w->relatedBoundary, "--", kCrLf, kCrLf, kCrLf}), "", "");
  }
  MimePicturesCarried(w);
  if (w->mixed) {
    if (w->call->linkPartCount > 0)
      WriteDoclinkParts(ip);
    else
      MimeAttachmentStage(w);
    WriteFixedPart(ip, kPartEpilog, Text({"--", w->mixedBoundary, "--", kCrLf, kCrLf, kCrLf}),
                   "", "");
  }
}

// The header items of an in-place message: MIME_Version, and $MessageID
// unless the note keeps its own.
void StoreHeaderItems(MimeWriter* w) {
  const NOTEHANDLE note = w->item->noteHandle;
  ItemDelete(note, "MIME_Version", 0);
  const WORD descriptor_size = CanonSize(CANON_RFC822ITEMDESC);
  const DWORD text_length = sizeof kMimeVersionValue - 1;
  char value[64];
  RFC822ITEMDESC descriptor = {};
  descriptor.wVersion = descriptor_size;
  descriptor.dwFlags = kMimeVersionDescriptorFlags;
  descriptor.wNotesNativeLen = kMimeVersionLengths[0];
  descriptor.w822NameLen = kMimeVersionLengths[1];
  descriptor.w822DelimLen = kMimeVersionLengths[2];
  descriptor.w822BodyLen = kMimeVersionLengths[3];
  char* cursor = value;
  if (CanonWrite(&cursor, CANON_RFC822ITEMDESC, &descriptor, 1) == NOERROR) {
    std::memcpy(cursor, kMimeVersionValue, text_length);
    ItemAppend(note, kHeaderItemFlags, "MIME_Version", 0, kTypeRfc822Text, value,
               descriptor_size + text_length);
  }

  std::string id;
  if (w->envelope > 0) {
    // A journal envelope always takes the journal report's Message-ID.
    char text[kValueSize];
    std::snprintf(text, sizeof text, "<OF%08X.%08X-ON%08X@%s>",
                  static_cast<unsigned>(w->unid.File.Innards[1]),
                  static_cast<unsigned>(w->unid.Note.Innards[1]),
                  static_cast<unsigned>(w->unid.Note.Innards[0]), kJournalReportMessageIdHost);
    id = text;
  } else {
    if (MimeItemExists(note, "$MessageID") && w->convertFirst == 0) return;
    id = MimeMessageId(w, w->unid.File.Innards[0]);
  }
  ItemDelete(note, "$MessageID", 0);
  ItemAppend(note, kHeaderItemFlags, "$MessageID", 0, TYPE_TEXT, id.data(),
             static_cast<DWORD>(id.size()));
}

// The tracking text of the message: its lead kept with the option text's
// answers and made again only when the settings version moved, so a pass
// reads no setting for it per message.
void WriteTrackText(MimeWriter* w, char* out, DWORD capacity) {
  KeptOptionText* kept = w->optionAnswers;
  if (kept == nullptr || w->mimeOptions != w->answeredOptions) {
    BuildMimeTrackText(w->mimeOptions, out, capacity);
    return;
  }
  const DWORD settings = EnvSettingsVersion();
  if (!kept->trackLeadMade || kept->trackLeadSettings != settings) {
    MimeTrackLead lead = MakeMimeTrackLead(w->mimeOptions);
    kept->trackLead = std::move(lead.text);
    kept->trackLeadWhole = lead.whole;
    kept->trackLeadMade = true;
    kept->trackLeadSettings = settings;
  }
  MimeTrackTextFromLead(kept->trackLead, kept->trackLeadWhole, out, capacity);
}

// The marking items, the tracking item and, when asked, the save.
void Finish(MimeWriter* w) {
  if (w->pending != NOERROR) return;
  const NOTEHANDLE note = w->item->noteHandle;
  ItemSetText(note, "$NoteHasNativeMIME", "1", 1);
  ItemSetText(note, "$MsgTrackFlags", "0", 1);
  char track[kTrackTextSize];
  WriteTrackText(w, track, sizeof track);
  STATUS status = ItemSetText(note, "$MIMETrack", track, static_cast<WORD>(std::strlen(track)));
  char value[kValueSize];
  const bool keep_unsaved =
      MimeOptionValue(w, "OverrideSave=", value) && EqualsNoCase(value, "YES");
  if (w->convertFirst == 0 && !keep_unsaved) status = NSFNoteUpdate(note, kSaveFlags);
  if (status != NOERROR) MimeSetPending(w, ERR(status));
}

}  // namespace

char* MimeBlockPartBegin(MimeWriter* w, const std::string& boundary, const std::string& header,
                         DWORD* room) {
  *room = 0;
  MimeInPlaceBlock* ip = w->inPlace;
  if (ip == nullptr) return nullptr;
  ip->picture = BeginPart(*ip, kPartBody, boundary, header);
  if (!ip->picture.fits) return nullptr;
  *room = BodyRoom(*ip, ip->picture);
  return ip->block + BodyStart(*ip, ip->picture);
}

void MimeBlockPartAppend(MimeWriter* w, DWORD body_length, DWORD flags) {
  MimeInPlaceBlock* ip = w->inPlace;
  if (ip == nullptr || !ip->picture.fits) return;
  ip->picture.bodyLength = body_length < BodyRoom(*ip, ip->picture) ? body_length
                                                                    : BodyRoom(*ip, ip->picture);
  ip->picture.flags |= flags;
  AppendPart(*ip, ip->picture);
}

void MimeBlockPartFail(MimeWriter* w, STATUS status) {
  if (w->inPlace != nullptr) w->inPlace->picture.fits = false;
  PartFailed(w, status != NOERROR ? status : ERR_QV_BUFFER_TOO_SMALL);
}

MimeTrackLead MakeMimeTrackLead(const char* mime_options) {
  MimeTrackLead lead;
  char value[kValueSize];
  if (GetOptionValue(mime_options, "MimeTrack=", value)) {
    lead.text = value;
    lead.whole = true;
    return lead;
  }
  char title[kVersionTitleSize];
  ProductVersionTitle(title, sizeof title);
  lead.text = "Itemized by ";
  lead.text += title;
  char user[kValueSize];
  char canonical[kValueSize];
  char abbreviated[kValueSize];
  if (UserGetName(user, sizeof user) != NOERROR ||
      NameCanonicalize(user, canonical, sizeof canonical) != NOERROR ||
      NameAbbreviate(canonical, abbreviated, sizeof abbreviated) != NOERROR)
    return lead;
  if (GetOptionValue(mime_options, "ProcName=", value) && value[0] != '\0') {
    lead.text += " in '";
    lead.text += value;
    lead.text += "'";
  }
  lead.text += " on ";
  lead.text += abbreviated;
  return lead;
}

void MimeTrackTextFromLead(const std::string& lead, bool whole, char* out, DWORD capacity) {
  if (capacity == 0) return;
  out[0] = '\0';
  if (whole) {
    std::snprintf(out, capacity, "%s", lead.c_str());
    return;
  }
  INTLFORMAT intl;
  IntlGetSettings(&intl, sizeof intl);
  intl.Flags |= kIntl24Hour;
  TIMEDATE now;
  TimeGetCurrent(&now);
  TFMT format;
  format.Date = 2;
  format.Time = 0;
  format.Zone = 0;
  format.Structure = 1;
  char time_text[kTimeTextLimit + 8] = {};
  WORD time_length = 0;
  if (TimeToText(&intl, &format, &now, time_text, kTimeTextLimit + 1, &time_length) != NOERROR)
    time_text[0] = '\0';
  char hundredths[8];
  std::snprintf(hundredths, sizeof hundredths, ".%02lu",
                static_cast<unsigned long>(TimeGetTicks() % 100));
  std::strcat(time_text, hundredths);
  std::string text = lead;
  if (time_length > 0) text += " at ";
  text += time_text;
  // At most capacity - 1 bytes, cut after the last whole character.
  DWORD keep = 0;
  const DWORD limit = capacity - 1;
  const CSETINFO* native = CsetGetNative();
  while (keep < text.size()) {
    DWORD bytes = 0;
    if (CsetBytesForChars(native, text.data() + keep, 1, &bytes,
                          static_cast<DWORD>(text.size()) - keep) != NOERROR ||
        bytes == 0 || keep + bytes > limit)
      break;
    keep += bytes;
  }
  std::memcpy(out, text.data(), keep);
  out[keep] = '\0';
}

void BuildMimeTrackText(const char* mime_options, char* out, DWORD capacity) {
  const MimeTrackLead lead = MakeMimeTrackLead(mime_options);
  MimeTrackTextFromLead(lead.text, lead.whole, out, capacity);
}

void WriteMimeInPlace(MimeWriter* w) {
  VexilRTItem* item = w->item;
  if (item->noteHandle == NULLHANDLE) {
    PartFailed(w, kStatusNoInput);
    return;
  }
  // Only rich text is converted: a body that already holds MIME parts (or
  // any other type) stays as it is.
  if (w->itemType != 0 && w->itemType != TYPE_COMPOSITE) {
    PartFailed(w, kStatusNoInput);
    return;
  }
  InPlace ip;
  ip.w = w;
  ip.recordSize = CanonSize(CANON_MIME_PART);
  // A block of undefined contents: each part writes every byte it appends
  // (AppendPart), so the block is not cleared for every note.
  const STATUS allocated = MemBlockAlloc(kPartBlockFlags, kPartBlockSize, &ip.handle);
  if (allocated != NOERROR) {
    PartFailed(w, ERR(allocated));
    return;
  }
  ip.block = static_cast<char*>(MemBlockLock(ip.handle));
  if (ip.block == nullptr) {
    MemBlockFree(ip.handle);
    return;
  }
  w->inPlace = &ip;

  StoreHeaderItems(w);
  if (w->cacheJournalHeader == 0) {
    ItemDelete(item->noteHandle, w->targetName, 0);
    if (item->state != nullptr) item->state->containerType = kContainerTypeMime;
  }

  MimeInitialFlags(w);
  if (w->envelope == 0) PrescanMimeRecords(w);
  MimeApplyStructureRules(w);
  const bool single_part = !w->mixed && !w->related && !w->alternative && !w->inlineImages &&
                           w->alternativeField[0] == '\0';
  if (single_part) {
    WriteMainPart(ip);
    WriteCalendarPart(ip);
  } else {
    WriteLevels(ip);
    WriteJournalReportPart(ip);
    WritePlainTextPart(ip);
    WriteMainPart(ip);
    WriteCalendarPart(ip);
    WriteClosings(ip);
  }
  Finish(w);

  w->inPlace = nullptr;
  MemBlockUnlock(ip.handle);
  MemBlockFree(ip.handle);
}

}  // namespace qv
