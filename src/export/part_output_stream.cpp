// The MIME writer's outputs outside the note: a file or stream, and the
// caller's buffer.
//
// A file takes the message as the writer writes it, lines ended by LF; an
// .mbox file has its lines that begin with ">"s and "From " escaped
// (mboxrd). The buffer is never written past its capacity (its last byte
// stays free for the terminating zero); a piece that does not fit goes to
// the host first (the buffer handed over and emptied, a piece longer than
// the whole buffer in buffer-sized pieces); with nobody to take the buffer
// the writer stops writing and ends with ERR_QV_BUFFER_TOO_SMALL. The
// buffer's lines end in CR LF.
#include <cerrno>
#include <cstring>
#include <string>

#include "LSXLsiSession.h"
#include "VexilRTChunk.h"
#include "VexilRTItem.h"
#include "core/errhook.h"
#include "core/optstring.h"
#include "core/status_codes.h"
#include "export/mime_inplace.h"
#include "export/mime_internal.h"
#include "export/part_output.h"
#include "export/target_file.h"
#include "item/chunk_context.h"
#include "media/attachments.h"
#include "media/base64.h"
#include "media/extract.h"
#include "media/images.h"
#include "media/mime_parts.h"
#include "options/datetext.h"
#include "platform/base64.h"
#include "platform/nsf.h"
#include "platform/os.h"
#include "platform/status.h"
#include "platform/task.h"
#include "records/image_data.h"
#include "session/cachedstuff.h"

namespace qv {
namespace {

constexpr char kStdoutPrefix[] = "<stdout>.";
// What the host's callbacks take in one call (a 16-bit length).
constexpr DWORD kLargestHandOver = 0xFFFF;
// Characters of a line of image data in the buffer.
constexpr DWORD kMemoryLineWidth = 72;
// The kind of a cached-stream node that names an attachment whose base64
// text the stream's writer puts in its place.
constexpr WORD kCachedAttachmentReference = 2;

constexpr char kEventRestart[] = "Event Restart";

// ---- mboxrd escaping ------------------------------------------------------

// The bytes of each line start are held while they can still become ">"s
// and "From "; a line that does gets one more ">".
struct MboxEscape {
  FILE* below = nullptr;
  bool holding = true;  // at a line start, matching
  std::string held;
};

constexpr char kFromWord[] = "From ";

// True while held (">"s, then the start of "From ") can still match.
bool MayMatch(const std::string& held, bool* whole) {
  size_t i = 0;
  while (i < held.size() && held[i] == '>') ++i;
  const size_t rest = held.size() - i;
  const bool match = rest <= sizeof kFromWord - 1 && held.compare(i, rest, kFromWord, rest) == 0;
  *whole = match && rest == sizeof kFromWord - 1;
  return match;
}

ssize_t MboxWrite(void* cookie, const char* data, size_t size) {
  auto* m = static_cast<MboxEscape*>(cookie);
  for (size_t i = 0; i < size; ++i) {
    const char c = data[i];
    if (!m->holding) {
      std::fputc(c, m->below);
      if (c == '\n') m->holding = true;
      continue;
    }
    m->held += c;
    bool whole = false;
    if (MayMatch(m->held, &whole) && !whole) continue;
    if (whole) std::fputc('>', m->below);
    std::fwrite(m->held.data(), 1, m->held.size(), m->below);
    m->holding = c == '\n';
    m->held.clear();
  }
  return static_cast<ssize_t>(size);
}

int MboxClose(void* cookie) {
  auto* m = static_cast<MboxEscape*>(cookie);
  if (!m->held.empty()) std::fwrite(m->held.data(), 1, m->held.size(), m->below);
  delete m;
  return 0;
}

bool NamesMbox(const char* text) { return text != nullptr && FindKeyword(text, ".mbox") != nullptr; }

// ---- Shared by both outputs -------------------------------------------------

// Base64 text given whole (lines of its own in LF, or none) in this
// output's lines.
void PutBase64Text(MimeOutput* out, MimeWriter* w, std::string_view text, bool extra_line) {
  std::string& lines = w->work.lines;
  Base64TextLines(text, kBase64PlainWidth, out->newline(), &lines);
  if (extra_line) lines += out->newline();
  out->Put(lines.data(), static_cast<DWORD>(lines.size()));
}

}  // namespace

PreparedBody PutPreparedText(MimeOutput* out, MimeWriter* w, const MimeOutput::Prepared& p) {
  if (p.message) {
    if (!p.hasText || p.text.empty()) {
      EngineTrace(kTraceSteps, "No journaled message for the envelope at %d", __LINE__);
      out->FailPart(kStatusNoInput);
      return PreparedBody::kNone;
    }
    out->Lines(p.text);
  } else if (p.cachedStream != nullptr) {
    std::string text;
    MimeSetPending(w, MimeCachedStreamText(w, p.cachedStream, &text));
    out->Lines(text);
  } else {
    return p.attachment != nullptr || !p.renderOtherwise ? PreparedBody::kNone
                                                         : PreparedBody::kRenderPlain;
  }
  out->Put(out->newline(), static_cast<DWORD>(std::strlen(out->newline())));
  return PreparedBody::kWritten;
}

namespace {

// The request of a chunk's rendering with the room a call's buffer gives
// (none for a stream).
DWORD RoomOf(const MimeWriter* w, DWORD capacity, DWORD written) {
  return capacity > written + 1 ? capacity - written - 1 : 0;
}

// ---- A file or stream -------------------------------------------------------

class FileOutput : public MimeOutput {
 public:
  explicit FileOutput(MimeWriter* w) : MimeOutput(w, HeadOutput::kFile, "\n") {
    capacity_ = w->call->outputLength != nullptr ? *w->call->outputLength : 0;
  }

  bool Begin() override {
    const MimeCall& call = *w_->call;
    if (call.outputFile != nullptr) {
      stream_ = call.outputFile;
    } else if (StartsNoCase(w_->targetName, kStdoutPrefix)) {
      stream_ = stdout;
    } else {
      // A work file beside the target, renamed into place once the
      // message is whole: never written through a link, never left cut.
      stream_ = file_.Open(w_->targetName);
      if (stream_ == nullptr) {
        char message[kValueSize + 64];
        std::snprintf(message, sizeof message, "ORSAN: Export to MIME filename '%s' invalid",
                      w_->targetName);
        RaiseErrorText(message);
        w_->item->ownErrorCode = static_cast<short>(kCodeExportFileInvalid);
        w_->pending = NOERROR;
        return false;
      }
    }
    return true;
  }
  bool WritesHeaderBlock() const override { return true; }
  bool TakesPreparedBodies() const override { return true; }
  bool WritesItemText(WORD item_type) const override {
    return item_type != 0 && item_type != TYPE_COMPOSITE;
  }
  STATUS CopyMimeItem() override {
    Flush();
    VexilRTItem* item = w_->item;
    // A web archive is shown by its root's first part: the HTML page.
    return w_->webArchive != 0 && w_->envelope == 0
               ? WriteMimePartsAsWebArchive(w_->session, item->noteHandle, item->itemName, stream_)
               : WriteMimePartsToFile(w_->session, item->noteHandle, item->itemName, stream_, 0);
  }
  void Finish() override {}
  void End() override {
    EndMboxEscaping();
    if (stream_ == nullptr) return;
    if (file_.IsOpen()) {
      // Renamed into place only when the call succeeds: a message the call
      // fails (an element it had to leave out, a full disk, a write error)
      // goes out whole or not at all, so its work file goes and the
      // target's earlier file, if any, stays as it was. A failure of the
      // file's own is said here.
      const bool whole = w_->pending == NOERROR;
      const STATUS kept = file_.Finish(whole);
      if (whole && kept != NOERROR) MimeSetPending(w_, kept);
      stream_ = nullptr;
      return;
    }
    // A failed write has said why; a failure seen only now says it here.
    if (std::fflush(stream_) != 0)
      MimeStreamFailed(w_);
    else if (std::ferror(stream_) && w_->pending == NOERROR)
      MimeSetPending(w_, ERR_QV_IO);
    stream_ = nullptr;
  }

  void Put(const char* text, DWORD length) override {
    if (text == nullptr || length == 0 || stream_ == nullptr) return;
    if (std::fwrite(text, 1, length, stream_) != length) MimeStreamFailed(w_);
  }
  void HandOver() override {}
  FILE* Stream() const override { return stream_; }
  void StartMboxEscaping() override {
    if (stream_ == nullptr || raw_ != nullptr) return;
    char extension[kOptionValueBufferSize];
    if (!NamesMbox(w_->targetName) &&
        !(MimeOptionValue(w_, "Extension=", extension) && NamesMbox(extension)))
      return;
    auto* m = new MboxEscape;
    m->below = stream_;
    FILE* filter = fopencookie(m, "w", cookie_io_functions_t{nullptr, MboxWrite, nullptr, MboxClose});
    if (filter == nullptr) {
      delete m;
      return;
    }
    raw_ = stream_;
    stream_ = filter;
  }

  void BeginPart(HeadKind kind, const PartHead& head) override {
    const PartHeadText text = WritePartHead(kind, forms(), head, newline());
    PutText(text.delimiter);
    PutText(text.head);
    PutText(text.after);
    Flush();
  }
  bool EndPart(bool) override {
    Flush();
    return true;
  }
  void FailPart(STATUS status) override { MimeSetPending(w_, status); }

  bool Rendered(MimeBodyRequest& request) override {
    DWORD length = RoomOf(w_, capacity_, 0);
    request.room = &length;
    request.stream = stream_;
    request.actOnText = w_->call->actOnText;
    const STATUS status = GenerateMimeBody(request);
    MimeSetPending(w_, status);
    MimeBodyLeftOut(w_);
    return status == NOERROR;
  }
  void TextBody(const std::string& text) override { Put(text.data(), static_cast<DWORD>(text.size())); }
  void Lines(std::string_view text) override { Put(text.data(), static_cast<DWORD>(text.size())); }
  PreparedBody PreparedText(const Prepared& prepared) override {
    return PutPreparedText(this, w_, prepared);
  }
  void Base64Text(std::string_view text, bool extra_line, const char*) override {
    PutBase64Text(this, w_, text, extra_line);
  }
  void ImageData(const RTRecordNode* header, const char*) override {
    Flush();
    EncodeImageBase64(w_->session, nullptr, 0, header, stream_, kBase64StyleLf, 1, nullptr);
  }
  STATUS AttachmentBody(const char* stored, const void* key, AttachmentUse, bool) override {
    Flush();
    return ExtractAttachment(w_->session, w_->item->noteHandle, nullptr, 0, stored, key, stream_,
                             kBase64StyleLf, nullptr);
  }
  Take TakesAttachment(const char*, const std::string&, bool hotspot, const char* handling, bool mht,
                       bool eml_name) const override {
    if (handling[0] == '\0') return Take::kWrite;
    auto has = [&](const char* word) { return FindKeyword(handling, word) != nullptr; };
    bool takes = false;
    if (!hotspot)
      takes = has("PLACE") || has("DISK");
    else if ((mht || eml_name || w_->eml) && has("PLACE"))
      takes = true;
    else if (!mht && !eml_name)
      takes = has("DISK");
    return takes ? Take::kWrite : Take::kLeaveOut;
  }
  bool CarriesDoclinks() const override { return true; }

 private:
  void PutText(const std::string& text) { Put(text.data(), static_cast<DWORD>(text.size())); }
  void Flush() {
    if (stream_ != nullptr && std::fflush(stream_) != 0) MimeStreamFailed(w_);
  }
  // Ends the escaping: what it holds is written to the stream below it.
  void EndMboxEscaping() {
    if (raw_ == nullptr) return;
    std::fclose(stream_);
    stream_ = raw_;
    raw_ = nullptr;
  }

  FILE* stream_ = nullptr;
  TargetFile file_;           // opened from the target name
  FILE* raw_ = nullptr;       // the stream under the mbox escaping filter
  DWORD capacity_ = 0;        // the room a call's length gives a rendering
};

// ---- The caller's buffer ------------------------------------------------------

// A stream whose bytes go through the buffer.
ssize_t BufferWrite(void* cookie, const char* data, size_t size) {
  static_cast<MimeOutput*>(cookie)->Put(data, static_cast<DWORD>(size));
  return static_cast<ssize_t>(size);
}

class MemoryOutput : public MimeOutput {
 public:
  explicit MemoryOutput(MimeWriter* w) : MimeOutput(w, HeadOutput::kMemory, "\r\n") {
    buffer_ = w->call->outputBuffer;
    capacity_ = w->call->outputLength != nullptr ? *w->call->outputLength : 0;
  }

  bool Begin() override { return true; }
  bool WritesHeaderBlock() const override { return true; }
  bool TakesPreparedBodies() const override { return false; }
  bool WritesItemText(WORD) const override { return false; }
  STATUS CopyMimeItem() override {
    HandOver();
    return CopyMimePartsToCache(w_->session, w_->item->noteHandle, w_->item->itemName, 0);
  }
  void Finish() override {}
  void End() override {
    if (w_->call->outputLength != nullptr) *w_->call->outputLength = written_;
  }

  void Put(const char* text, DWORD length) override {
    if (text == nullptr || length == 0 || full_) return;
    while (length > 0) {
      const DWORD room = Room();
      if (length <= room) {
        std::memcpy(buffer_ + written_, text, length);
        written_ += length;
        buffer_[written_] = '\0';
        return;
      }
      if (!CanHandOver() || (room == 0 && written_ == 0)) {
        full_ = true;
        MimeSetPending(w_, ERR_QV_BUFFER_TOO_SMALL);
        return;
      }
      if (written_ > 0) {
        HandOver();
        continue;
      }
      // Longer than the whole buffer: as much as it holds, then over it goes.
      std::memcpy(buffer_, text, room);
      written_ = room;
      text += room;
      length -= room;
      HandOver();
    }
  }
  // The buffer handed to the host's callback (the collection's slot, else
  // the default chunk's) and emptied; nothing without a callback.
  void HandOver() override {
    if (written_ == 0 || !CanHandOver()) return;
    const MimeCall* call = w_->call;
    std::strcpy(w_->session->scratch3, kEventRestart);
    for (DWORD done = 0; done < written_;) {
      const DWORD left = written_ - done;
      const WORD piece = static_cast<WORD>(left < kLargestHandOver ? left : kLargestHandOver);
      if (call->collection != nullptr)
        call->collection->ActOnText(call->collection, buffer_ + done, piece);
      else
        w_->item->defaultChunk->RaiseActOnText(buffer_ + done, piece);
      done += piece;
    }
    w_->session->scratch3[0] = '\0';
    std::memset(buffer_, 0, written_);
    written_ = 0;
  }

  void BeginPart(HeadKind kind, const PartHead& head) override {
    const PartHeadText text = WritePartHead(kind, forms(), head, newline());
    HandOver();
    PutText(text.delimiter);
    PutText(text.head);
    PutText(text.after);
    HandOver();
  }
  bool EndPart(bool) override {
    HandOver();
    return true;
  }
  void FailPart(STATUS status) override { MimeSetPending(w_, status); }

  bool Rendered(MimeBodyRequest& request) override {
    if (full_) return false;
    const DWORD room = RoomOf(w_, capacity_, written_);
    DWORD length = room;
    request.room = &length;
    request.output = buffer_ + written_;
    request.actOnText = w_->call->actOnText;
    const STATUS status = GenerateMimeBody(request);
    MimeSetPending(w_, status);
    MimeBodyLeftOut(w_);
    written_ += length < room ? length : room;
    // A body that outgrew the buffer went into an attachment of the note.
    // The default callback's "ActOnText" stream names it in its place
    // (written out whole by WriteCachedStuffToFile); any other taker would
    // lose it.
    if (request.attachmentName[0] != '\0' &&
        !(w_->call->actOnText == AppendPieceToActOnTextStream &&
          w_->session->CachedStuffExists(kActOnTextStream))) {
      full_ = true;
      MimeSetPending(w_, ERR_QV_BUFFER_TOO_SMALL);
    }
    PutText(kPartEnd);
    HandOver();
    return status == NOERROR;
  }
  void TextBody(const std::string& text) override {
    Put(text.data(), static_cast<DWORD>(text.size()));
    PutText(kPartEnd);
  }
  // LF line ends become CR LF.
  void Lines(std::string_view text) override {
    size_t at = 0;
    while (at < text.size()) {
      const size_t end = text.find('\n', at);
      const size_t stop = end == std::string_view::npos ? text.size() : end;
      Put(text.data() + at, static_cast<DWORD>(stop - at));
      if (end != std::string_view::npos) PutText("\r\n");
      at = stop + 1;
    }
  }
  PreparedBody PreparedText(const Prepared& prepared) override {
    if (!prepared.message && prepared.cachedStream == nullptr) return PreparedBody::kNone;
    return PutPreparedText(this, w_, prepared);
  }
  void Base64Text(std::string_view text, bool extra_line, const char*) override {
    // A part a buffer nobody empties cannot hold fails the call (Put)
    // rather than being left out: the HTML names the picture.
    PutBase64Text(this, w_, text, extra_line);
  }
  // The image's base64 text in 72-character lines.
  void ImageData(const RTRecordNode* header, const char*) override {
    ::qv::ImageData image;
    if (!FindImageData(header, &image)) return;
    ImageDataReader reader;
    StartImageData(image, image.statedLength, &reader);
    std::string& bytes = w_->work.bytes;
    bytes.clear();
    const BYTE* piece = nullptr;
    for (DWORD n = NextImageData(&reader, &piece); n > 0; n = NextImageData(&reader, &piece))
      bytes.append(reinterpret_cast<const char*>(piece), n);
    std::string& lines = w_->work.lines;
    lines.clear();
    Base64AppendLines(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                      kMemoryLineWidth, newline(), &lines);
    Put(lines.data(), static_cast<DWORD>(lines.size()));
  }
  STATUS AttachmentBody(const char* stored, const void* key, AttachmentUse, bool disk) override {
    if (full_) return NOERROR;
    const NOTEHANDLE note = w_->item->noteHandle;
    if (w_->call->collection == nullptr && w_->call->actOnText == AppendPieceToActOnTextStream) {
      // The default callback keeps the message in the "ActOnText" stream: a
      // reference there is expanded when the stream is written out, unless
      // DISK asks for the text at once.
      if (disk)
        return EmitAttachment(w_->session, note, kActOnTextStream, stored, key, kBase64StyleCrLf, nullptr);
      DWORD file_size = 0;
      const STATUS status = GetAttachmentSize(0, note, stored, &file_size, 0);
      if (status == NOERROR)
        w_->session->CopyToCachedStuff(static_cast<DWORD>(std::strlen(stored)), kActOnTextStream,
                                       stored, kCachedAttachmentReference);
      return status;
    }
    // Any other taker gets the text as pieces through the buffer; without a
    // taker it stays in the buffer while it fits.
    FILE* sink = fopencookie(this, "w", cookie_io_functions_t{nullptr, BufferWrite, nullptr, nullptr});
    if (sink == nullptr) {
      MimeSetPending(w_, ERR_QV_NO_MEMORY);
      return NOERROR;
    }
    const STATUS status =
        ExtractAttachment(w_->session, note, nullptr, 0, stored, key, sink, kBase64StyleCrLf, nullptr);
    std::fclose(sink);
    return status;
  }
  Take TakesAttachment(const char*, const std::string&, bool, const char*, bool, bool) const override {
    return Take::kWrite;
  }
  void AttachmentFacts(const char* stored, std::string* size, std::string* created,
                       std::string* modified) const override {
    TIMEDATE made = {}, changed = {};
    DWORD bytes = 0;
    GetAttachmentDatesAndSize(w_->item->noteHandle, stored, &made, &changed, &bytes);
    if (bytes == 0) return;
    *size = std::to_string(bytes);
    char date[kDateTimeTextSize] = {};
    if (FormatRFC822Date(&made, date)) *created = date;
    date[0] = '\0';
    if (FormatRFC822Date(&changed, date)) *modified = date;
  }
  bool CarriesDoclinks() const override { return false; }

 private:
  DWORD Room() const { return capacity_ > written_ + 1 ? capacity_ - written_ - 1 : 0; }
  // True when the buffer can be handed to somebody.
  bool CanHandOver() const {
    const MimeCall* call = w_->call;
    if (call->actOnText == nullptr && call->collectionActOnText == nullptr) return false;
    if (call->collection != nullptr) return call->collection->ActOnText != nullptr;
    const VexilRTChunk* chunk = w_->item->defaultChunk;
    return chunk != nullptr && chunk->context != nullptr && chunk->context->actOnText != nullptr;
  }
  void PutText(const char* text) { Put(text, static_cast<DWORD>(std::strlen(text))); }
  void PutText(const std::string& text) { Put(text.data(), static_cast<DWORD>(text.size())); }

  char* buffer_ = nullptr;
  DWORD capacity_ = 0;
  DWORD written_ = 0;
  bool full_ = false;  // a piece did not fit and nobody takes the buffer
};

}  // namespace

std::unique_ptr<MimeOutput> MakeMimeOutput(MimeWriter* w) {
  const MimeCall& call = *w->call;
  if (call.outputBuffer != nullptr) return std::make_unique<MemoryOutput>(w);
  if (call.toFile != 0 || call.outputFile != nullptr) return std::make_unique<FileOutput>(w);
  return MakeInPlaceOutput(w);
}

WORD AppendPieceToActOnTextStream(VexilRTChunk* chunk, const char* text, WORD length) {
  if (chunk == nullptr || chunk->session == nullptr) return 0;
  chunk->session->CopyToCachedStuff(length, kActOnTextStream, text, 0);
  return 0;
}

}  // namespace qv
