// The iCalendar writer's outputs: the caller's buffer and a stream.
//
// A buffer holds size bytes and is never written past them; a text that
// does not fit fails the call, and after any failure the buffer holds the
// whole lines written before it (a NUL after them). Its lines end in CR LF.
// A stream takes the text staged and written at each hand-over, its lines
// ended by LF; a description's rendering and the ATTACH properties go
// straight onto it after a hand-over.
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "VexilRTChunk.h"
#include "core/status_codes.h"
#include "export/ics_internal.h"
#include "export/mail_text.h"
#include "export/mime_body.h"
#include "options/text.h"
#include "platform/status.h"

namespace qv {
namespace {

// The room a description's rendering gets on a stream.
constexpr DWORD kStreamDescriptionRoom = 65341;

class IcsBufferOutput : public TextOutput {
 public:
  IcsBufferOutput(IcsWriter* w, char* buffer, DWORD size)
      : TextOutput("\r\n"), w_(w), buffer_(buffer), size_(size) {
    if (size_ > 0) buffer_[0] = '\0';
  }

  bool Begin() override { return true; }
  // After a failure the text is cut back to its whole lines.
  void End() override {
    if (w_->status != NOERROR && size_ > 0) {
      used_ = whole_;
      buffer_[used_] = '\0';
    }
    if (w_->call->length != nullptr) *w_->call->length = used_;
  }
  // All of the text or (when it does not fit) nothing, and the call fails.
  void Put(const char* text, DWORD length) override {
    if (w_->status != NOERROR || length == 0) return;
    if (size_ == 0 || used_ + length + 1 > size_) {
      IcsFail(w_, ERR_QV_BUFFER_TOO_SMALL);
      return;
    }
    std::memcpy(buffer_ + used_, text, length);
    used_ += length;
    buffer_[used_] = '\0';
    const std::string_view put(text, length);
    const std::string_view eol = newline();
    if (put.size() >= eol.size() && put.substr(put.size() - eol.size()) == eol) whole_ = used_;
  }
  void HandOver() override {}
  // Rendered into the room left before the NUL that must follow it; a
  // render that would spill into an attachment of the note, or run out of
  // memory, did not fit.
  bool Rendered(MimeBodyRequest& request) override {
    const DWORD room = size_ > used_ + 1 ? size_ - used_ - 1 : 0;
    if (room == 0) {
      IcsFail(w_, ERR_QV_BUFFER_TOO_SMALL);
      return false;
    }
    DWORD length = room;
    request.room = &length;
    request.output = buffer_ + used_;
    STATUS status = GenerateMimeBody(request);
    used_ += length < room ? length : room;
    if (request.attachmentName[0] != '\0' || status == kStatusOutOfMemory)
      status = ERR_QV_BUFFER_TOO_SMALL;
    IcsFail(w_, status);
    return status == NOERROR;
  }

 private:
  IcsWriter* w_;
  char* buffer_;
  DWORD size_;
  DWORD used_ = 0;
  DWORD whole_ = 0;  // the text's length at the end of its last whole line
};

class IcsStreamOutput : public TextOutput {
 public:
  IcsStreamOutput(IcsWriter* w, FILE* stream) : TextOutput("\n"), w_(w), stream_(stream) {}

  bool Begin() override { return true; }
  void End() override {
    HandOver();
    if (w_->status == NOERROR && (std::fflush(stream_) != 0 || std::ferror(stream_)))
      IcsFail(w_, ERR_QV_IO);
  }
  void Put(const char* text, DWORD length) override {
    if (w_->status != NOERROR || length == 0) return;
    staging_.append(text, length);
  }
  // The staged text written to the stream (dropped once the call failed).
  void HandOver() override {
    if (staging_.empty()) return;
    if (w_->status == NOERROR &&
        std::fwrite(staging_.data(), 1, staging_.size(), stream_) != staging_.size())
      IcsFail(w_, ERR_QV_IO);
    staging_.clear();
  }
  FILE* Stream() const override { return stream_; }
  bool Rendered(MimeBodyRequest& request) override {
    HandOver();
    DWORD length = kStreamDescriptionRoom;
    request.room = &length;
    request.stream = stream_;
    const STATUS status = GenerateMimeBody(request);
    IcsFail(w_, status);
    return status == NOERROR;
  }

 private:
  IcsWriter* w_;
  FILE* stream_;
  std::string staging_;
};

}  // namespace

std::unique_ptr<TextOutput> MakeIcsOutput(IcsWriter* w) {
  const IcsCall& call = *w->call;
  if (call.stream != nullptr) {
    w->attachProperties = call.attachments;
    return std::make_unique<IcsStreamOutput>(w, call.stream);
  }
  w->renderKeys = " OutputToEvent=No";
  return std::make_unique<IcsBufferOutput>(w, call.buffer, call.size);
}

void IcsFail(IcsWriter* w, STATUS status) {
  if (w->status == NOERROR) w->status = status;
}

void IcsPut(IcsWriter* w, std::string_view text) {
  w->out->Put(text.data(), static_cast<DWORD>(text.size()));
}

void IcsLine(IcsWriter* w, std::string_view content) {
  std::string& folded = w->folded;
  const char* eol = w->out->newline();
  folded.clear();
  size_t column = 0;
  for (size_t i = 0; i < content.size();) {
    const size_t n = Utf8SequenceLength(content.data() + i, content.size() - i);
    if (column + n > kIcsLineOctets) {
      folded += eol;
      folded += ' ';
      column = 1;
    }
    folded.append(content.data() + i, n);
    column += n;
    i += n;
  }
  folded += eol;
  IcsPut(w, folded);
}

}  // namespace qv
