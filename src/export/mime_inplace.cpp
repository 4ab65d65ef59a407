// The MIME writer's output into the note itself: the header items, one
// MIME part item per part, the marks and the tracking item.
//
// Each part is assembled in the part block: the part record's room first,
// then the boundary text, the header text and the body back to back; when
// the part is complete the record is written in stored form at the block's
// start and the block is appended to the note as one MIME part item named
// after the target. A generated body lies behind its header as CR LF, the
// generated text and CR LF CR LF; a body the generator could not fit went
// into an attachment of the note, and the part then holds that attachment's
// name with the record flag that says so. A picture whose base64 text
// would crowd the block goes into an attachment of the note ($FILE) too.
#include "export/mime_inplace.h"

#include <cstdio>
#include <cstring>
#include <memory>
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
#include "export/part_output.h"
#include "media/attachments.h"
#include "media/base64.h"
#include "media/images.h"
#include "platform/attach_bytes.h"
#include "platform/base64.h"
#include "platform/task.h"
#include "records/image_data.h"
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
// From this many base64 characters (CR LF lines) a picture goes into an
// attachment of the note instead of the part block.
constexpr DWORD kSpillLength = 32704;
// Attach flags of a spilled picture.
constexpr WORD kSpillAttachFlags = 0x0900;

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
void FinishNote(MimeWriter* w) {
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

// A part item being assembled in the block: the record's room first, then
// the boundary text, the header text and the body back to back.
struct Part {
  BYTE type = kPartBody;
  DWORD flags = 0;            // 4 and 8; 1 and 2 follow from the texts
  DWORD boundaryLength = 0;
  DWORD headerLength = 0;
  DWORD bodyLength = 0;
  bool fits = true;           // the part can still be stored whole
};

// The type of the part item a head begins, by the kind's role.
BYTE PartTypeOf(HeadKind kind) {
  switch (RoleOf(kind)) {
    case HeadRole::kLevel: return kPartProlog;
    case HeadRole::kEnd: return kPartEpilog;
    case HeadRole::kPart: return kPartBody;
  }
  return kPartBody;
}

// An attachment of the note under name holding the bytes fill(out, room)
// writes (at most room; it returns their count) straight into the new
// object: no file is written and read back. A part whose body is in an
// attachment holds its data decoded there (a reader of the note encodes it
// as the part's header says), so fill gives the data's bytes. False with
// the pending status set when it could not be done.
template <typename FillFn>
bool SpillToAttachment(MimeWriter* w, const char* name, DWORD room, FillFn fill) {
  const AttachFill trampoline = [](void* context, BYTE* out, DWORD size, DWORD* written) -> STATUS {
    *written = (*static_cast<FillFn*>(context))(out, size);
    return NOERROR;
  };
  const STATUS status = AttachBytes(w->item->noteHandle, "$FILE", 0, room, trampoline, &fill, name,
                                    kSpillAttachFlags);
  if (status != NOERROR) {
    TaskLogMessage("QVDelvane: image '%s' not attached to the note", status, name);
    MimeSetPending(w, ERR(status));
    return false;
  }
  return true;
}

// The message stored back into the note: one part item per part in the
// part block, under the target item's name.
class InPlaceOutput : public MimeOutput {
 public:
  explicit InPlaceOutput(MimeWriter* w) : MimeOutput(w, HeadOutput::kInPlace, kCrLf) {}
  ~InPlaceOutput() override { FreeBlock(); }

  // The note, its rich-text body, the part block; the header items, and
  // the target item replaced by the parts to come.
  bool Begin() override {
    VexilRTItem* item = w_->item;
    if (item->noteHandle == NULLHANDLE) {
      PartFailed(kStatusNoInput);
      return false;
    }
    // Only rich text is converted: a body that already holds MIME parts (or
    // any other type) stays as it is.
    if (w_->itemType != 0 && w_->itemType != TYPE_COMPOSITE) {
      PartFailed(kStatusNoInput);
      return false;
    }
    recordSize_ = CanonSize(CANON_MIME_PART);
    // A block of undefined contents: each part writes every byte it appends
    // (AppendPart), so the block is not cleared for every note.
    const STATUS allocated = MemBlockAlloc(kPartBlockFlags, kPartBlockSize, &handle_);
    if (allocated != NOERROR) {
      handle_ = NULLHANDLE;
      PartFailed(ERR(allocated));
      return false;
    }
    block_ = static_cast<char*>(MemBlockLock(handle_));
    if (block_ == nullptr) {
      MemBlockFree(handle_);
      handle_ = NULLHANDLE;
      return false;
    }
    StoreHeaderItems(w_);
    if (w_->cacheJournalHeader == 0) {
      ItemDelete(item->noteHandle, w_->targetName, 0);
      if (item->state != nullptr) item->state->containerType = kContainerTypeMime;
    }
    return true;
  }
  bool WritesHeaderBlock() const override { return false; }
  bool TakesPreparedBodies() const override { return true; }
  bool WritesItemText(WORD) const override { return false; }
  STATUS CopyMimeItem() override { return kStatusNoInput; }
  void Finish() override {
    if (block_ != nullptr) FinishNote(w_);
  }
  void End() override { FreeBlock(); }

  void Put(const char* text, DWORD length) override { Append(text, length); }
  void HandOver() override {}

  void BeginPart(HeadKind kind, const PartHead& head) override {
    const PartHeadText text = WritePartHead(kind, forms(), head, newline());
    part_ = Part();
    part_.type = PartTypeOf(kind);
    if (block_ == nullptr || recordSize_ + text.delimiter.size() + text.head.size() > kPartRoom) {
      part_.fits = false;
      PartFailed(ERR_QV_BUFFER_TOO_SMALL);
      return;
    }
    char* at = block_ + recordSize_;
    std::memcpy(at, text.delimiter.data(), text.delimiter.size());
    std::memcpy(at + text.delimiter.size(), text.head.data(), text.head.size());
    part_.boundaryLength = static_cast<DWORD>(text.delimiter.size());
    part_.headerLength = static_cast<DWORD>(text.head.size());
    Append(text.after.data(), static_cast<DWORD>(text.after.size()));
  }
  // The part record at the block's start and the block appended as a part
  // item of the target's name.
  bool EndPart(bool keep) override {
    if (!part_.fits || !keep) return false;
    MIME_PART record = {};
    record.wVersion = kMimePartVersion;
    record.dwFlags = part_.flags;
    if (part_.boundaryLength > 0) record.dwFlags |= kPartHasBoundary;
    if (part_.headerLength > 0) record.dwFlags |= kPartHasHeaders;
    record.cPartType = part_.type;
    const DWORD bytes = part_.boundaryLength + part_.headerLength + part_.bodyLength;
    record.wByteCount = static_cast<WORD>(bytes);
    record.wBoundaryLen = static_cast<WORD>(part_.boundaryLength);
    record.wHeadersLen = static_cast<WORD>(part_.headerLength);
    // The block is not cleared: the record's room is, for the bytes its
    // stored form does not name; everything else appended was written.
    std::memset(block_, 0, recordSize_);
    char* cursor = block_;
    STATUS status = CanonWrite(&cursor, CANON_MIME_PART, &record, 1);
    if (status == NOERROR)
      status = ItemAppend(w_->item->noteHandle, kPartItemFlags, w_->targetName, 0, TYPE_MIME_PART,
                          block_, recordSize_ + bytes);
    if (status == NOERROR) return true;
    PartFailed(ERR(status));
    return false;
  }
  void FailPart(STATUS status) override {
    part_.fits = false;
    MimeSetPending(w_, status);
  }

  // A generated body behind the part's header: CR LF, the chunk's text, CR
  // LF CR LF; or, when the generator put its output into an attachment, the
  // attachment's name with record flag 4. No text goes to the host: text
  // handed to a host would be missing from the part; a body larger than the
  // room goes into an attachment instead.
  bool Rendered(MimeBodyRequest& request) override {
    if (!part_.fits) return false;
    const DWORD room = BodyRoom();
    const DWORD line_ends = 2 + 4;
    if (room < line_ends) {
      part_.fits = false;
      PartFailed(ERR_QV_BUFFER_TOO_SMALL);
      return false;
    }
    char* body = BodyAt();
    std::memcpy(body, kCrLf, 2);
    DWORD length = room - 2;
    request.output = body + 2;
    request.room = &length;
    const STATUS status = GenerateMimeBody(request);
    MimeBodyLeftOut(w_);
    if (status != NOERROR) {
      part_.fits = false;
      MimeSetPending(w_, status);
      return false;
    }
    if (request.attachmentName[0] != '\0') {
      NameAttachment(request.attachmentName, kPartBodyInAttachment);
      return part_.fits;
    }
    if (length > room - line_ends) length = room - line_ends;
    std::memcpy(body + 2 + length, kPartEnd, 4);
    part_.bodyLength += 2 + length + 4;
    return true;
  }
  // A text larger than the part block goes into an attachment of the note
  // that the part names, as a spilled body does.
  void TextBody(const std::string& text) override {
    if (!part_.fits) return;
    if (2 + text.size() + 4 <= BodyRoom()) {
      Append(kCrLf, 2);
      Append(text.data(), static_cast<DWORD>(text.size()));
      Append(kPartEnd, 4);
      return;
    }
    char name[kAttachmentNameBufferSize] = {};
    const STATUS attached = AttachCalendarText(w_->item->noteHandle, text, name, sizeof name);
    if (attached != NOERROR) {
      part_.fits = false;
      PartFailed(attached);
      return;
    }
    NameAttachment(name, kPartBodyInAttachment);
  }
  void Lines(std::string_view text) override {
    Append(text.data(), static_cast<DWORD>(text.size()));
  }
  // The note's own parts name the attachment the caller prepared; a text
  // or cached stream is not stored.
  PreparedBody PreparedText(const Prepared& prepared) override {
    if (prepared.attachment != nullptr) {
      NameAttachment(prepared.attachment, kPartBodyInAttachment);
      return PreparedBody::kWritten;
    }
    if (prepared.message) {
      // The journaled message is the attached body; a plain rendering of
      // the item is no message/rfc822 part, and the envelope would go out
      // incomplete.
      EngineTrace(kTraceSteps, "No journaled message for the envelope at %d", __LINE__);
      FailPart(kStatusNoInput);
      return PreparedBody::kNone;
    }
    return prepared.renderOtherwise ? PreparedBody::kRenderPlain : PreparedBody::kWritten;
  }
  // The text in the block, or, from kSpillLength characters on, decoded in
  // an attachment named spill_name.
  void Base64Text(std::string_view text, bool extra_line, const char* spill_name) override {
    if (!part_.fits) return;
    std::string& body = w_->work.lines;
    Base64TextLines(text, kBase64PlainWidth, kCrLf, &body);
    if (extra_line) body += kCrLf;
    if (body.size() >= kSpillLength && spill_name != nullptr) {
      const DWORD room = static_cast<DWORD>(body.size() / 4 * 3 + 3);
      if (!SpillToAttachment(w_, spill_name, room, [&](BYTE* out, DWORD) {
            return static_cast<DWORD>(Base64DecodeLenient(body.data(), body.size(), out));
          })) {
        part_.fits = false;
        return;
      }
      NameAttachment(spill_name, kPartBodyInAttachment);
      return;
    }
    Append(body.data(), static_cast<DWORD>(body.size()));
  }
  // The image's base64 text in the block while it is shorter than
  // kSpillLength and fits, else its bytes in an attachment named
  // spill_name.
  void ImageData(const RTRecordNode* header, const char* spill_name) override {
    if (!part_.fits) return;
    const DWORD room = BodyRoom();
    const DWORD size = Base64SizeOfGraphic(header, 0, 1);
    if (size < kSpillLength && size < room) {
      char* at = BodyAt();
      at[0] = '\0';
      const DWORD length = EncodeImageBase64(w_->session, at, room, header, nullptr, kBase64StyleCrLf, 1, nullptr);
      part_.bodyLength += length < room ? length : room;
      return;
    }
    ::qv::ImageData image;
    const bool found = FindImageData(header, &image);
    if (!SpillToAttachment(w_, spill_name, found ? image.statedLength : 0, [&](BYTE* out, DWORD room) {
          if (!found) return DWORD{0};
          ImageDataReader reader;
          StartImageData(image, image.statedLength, &reader);
          const BYTE* piece = nullptr;
          DWORD at = 0;
          for (DWORD n = NextImageData(&reader, &piece); n > 0 && at < room;
               n = NextImageData(&reader, &piece)) {
            const DWORD take = n < room - at ? n : room - at;
            std::memcpy(out + at, piece, take);
            at += take;
          }
          return at;
        })) {
      part_.fits = false;
      PartFailed(w_->pending != NOERROR ? w_->pending : ERR_QV_BUFFER_TOO_SMALL);
      return;
    }
    const DWORD n = static_cast<DWORD>(std::strlen(spill_name));
    const DWORD kept = n < BodyRoom() ? n : BodyRoom();
    std::memcpy(BodyAt(), spill_name, kept);
    part_.bodyLength += kept;
    part_.flags |= kPartBodyInAttachment;
  }
  // The part names the attachment by its listed name, which the sender
  // looks up again; a file's part and a doclink's share the attachment.
  // A name the platform lists cut (past 255 characters) is not the stored
  // name: the call fails as in the other outputs rather than sending the
  // file under a cut name.
  STATUS AttachmentBody(const char* stored, const void*, AttachmentUse use, bool) override {
    if (use == AttachmentUse::kFile) {
      DWORD size = 0;
      const STATUS found = GetAttachmentSize(0, w_->item->noteHandle, stored, &size, 0);
      if (found != NOERROR) {
        part_.fits = false;
        return found;
      }
    }
    NameAttachment(stored, kPartBodyInAttachment | kPartSharedAttachment);
    return NOERROR;
  }
  // An attachment icon file of the note is no part of the message.
  Take TakesAttachment(const char* stored, const std::string& shown_utf8, bool, const char*, bool,
                       bool) const override {
    if (FindKeyword(stored, ".icon.gif") != nullptr ||
        FindKeyword(shown_utf8.c_str(), ".icon.gif") != nullptr)
      return Take::kPassOver;
    return Take::kWrite;
  }
  bool CarriesDoclinks() const override { return true; }

 private:
  DWORD BodyStart() const { return recordSize_ + part_.boundaryLength + part_.headerLength; }
  char* BodyAt() { return block_ + BodyStart() + part_.bodyLength; }
  // The room the part's body has left behind its boundary, header and
  // what it holds.
  DWORD BodyRoom() const {
    const DWORD used = BodyStart() + part_.bodyLength;
    return used < kPartRoom ? kPartRoom - used : 0;
  }
  // A failed step: the item's status at once (own code 20014), and the call's.
  void PartFailed(STATUS status) {
    MimeSetPending(w_, status);
    w_->item->status = status;
    w_->item->ownErrorCode = static_cast<short>(kCodeWriterFailed);
  }
  // Body bytes as they stand; a body the block cannot hold fails the part.
  void Append(const char* text, DWORD length) {
    if (!part_.fits || length == 0) return;
    if (length > BodyRoom()) {
      part_.fits = false;
      PartFailed(ERR_QV_BUFFER_TOO_SMALL);
      return;
    }
    std::memcpy(BodyAt(), text, length);
    part_.bodyLength += length;
  }
  // The part's body names an attachment of the note.
  void NameAttachment(const char* name, DWORD flags) {
    Append(name, static_cast<DWORD>(std::strlen(name)));
    part_.flags |= flags;
  }
  void FreeBlock() {
    if (handle_ == NULLHANDLE) return;
    MemBlockUnlock(handle_);
    MemBlockFree(handle_);
    handle_ = NULLHANDLE;
    block_ = nullptr;
  }

  DHANDLE handle_ = NULLHANDLE;
  char* block_ = nullptr;
  DWORD recordSize_ = 0;      // the part record in stored form
  Part part_;
};

}  // namespace

std::unique_ptr<MimeOutput> MakeInPlaceOutput(MimeWriter* w) {
  return std::make_unique<InPlaceOutput>(w);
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

}  // namespace qv
