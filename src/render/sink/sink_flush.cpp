// The sink's flush: closing quote, spill stream, the line cutter and the
// destinations (a zip entry, the caller's stream, the spill stream, the
// ActOnText event, or the buffer itself), and the writers' flush protocol.

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>
#include <string>

#include "LSXLsiSession.h"
#include "core/errhook.h"
#include "core/status_codes.h"
#include "core/tracked.h"
#include "media/images.h"
#include "platform/base64.h"
#include "platform/os.h"
#include "platform/status.h"
#include "platform/task.h"
#include "platform/timedate.h"
#include "render/sink/sink.h"
#include "render/sink/sink_event.h"
#include "render/sink/sink_internal.h"
#include "render/sink/sink_passthru.h"
#include "render/text_runs.h"
#include "zip/zip_storage.h"

namespace qv {
namespace {

using sink::kScratchSize;

constexpr long kSpillClockModulus = 10000;  // hundredths of a second
constexpr DWORD kConvertPiece = kMaxMemSize / 3;  // LMBCS bytes whose UTF-8 fits the block

long PlatformSpillClock() {
  TIMEDATE now;
  TimeGetCurrent(&now);
  return static_cast<long>(now.Innards[0] % kSpillClockModulus);
}
SpillClock g_spill_clock = PlatformSpillClock;

// Where a flush delivers: a zip entry, the caller's stream, the spill stream,
// the ActOnText event, or nowhere (the text stays in the buffer).
enum class Target { kNone, kZip, kFile, kSpill, kEvent };

Target Choose(const XMLProperties* p, int final) {
  if (p->zip_storage != nullptr && p->zip_entry_name != nullptr) return Target::kZip;
  if (p->output_file != nullptr) return Target::kFile;
  if (p->sink.spill_file != nullptr) return Target::kSpill;
  // Without an object to raise the event on, the text stays for the
  // generator.
  if (RenderOptionOn(p, ropt::OutputToEvent) && TextEventBound(p) &&
      (!final || RenderOptionOn(p, ropt::OutputAllToEvent))) {
    return Target::kEvent;
  }
  return Target::kNone;
}

// Whether the text of a flush would go to a spill stream once the buffer is
// outgrown: a MIME-part generation that has no other destination (no stream,
// no event that takes its pieces) and whose text is not finished yet.
bool SpillsWhenOutgrown(const XMLProperties* p, int final) {
  return p->mime_part_mode && p->collection == nullptr && !sink::StreamOpen(p) && !final &&
         !RenderOptionOn(p, ropt::RenderBegin) &&
         !(RenderOptionOn(p, ropt::OutputToEvent) && TextEventBound(p));
}

// The memory behind a spill stream: the text in one block that doubles
// when it is outgrown (its new room is not cleared, and a block too large
// for the heap grows without being copied) and always ends with a NUL.
// The sink's spill_data and spill_size follow every write. The stream is
// unbuffered, so that each write is copied once, straight into the block.
struct SpillMemory {
  char** data;
  size_t* size;
  size_t capacity;
};
constexpr size_t kSpillFirstCapacity = 64 * 1024;

ssize_t WriteSpillMemory(void* cookie, const char* bytes, size_t n) {
  auto* m = static_cast<SpillMemory*>(cookie);
  const size_t used = *m->size;
  if (n >= m->capacity - used) {
    size_t capacity = m->capacity;
    while (n >= capacity - used) {
      if (capacity > SIZE_MAX / 2) {
        errno = ENOMEM;
        return -1;
      }
      capacity *= 2;
    }
    char* grown = static_cast<char*>(std::realloc(*m->data, capacity));
    if (grown == nullptr) {
      errno = ENOMEM;
      return -1;
    }
    *m->data = grown;
    m->capacity = capacity;
  }
  std::memcpy(*m->data + used, bytes, n);
  *m->size = used + n;
  (*m->data)[used + n] = '\0';
  return static_cast<ssize_t>(n);
}

int CloseSpillMemory(void* cookie) {
  delete static_cast<SpillMemory*>(cookie);
  return 0;
}

// A stream writing into the sink's spill_data (its first block made here);
// null with errno set when it could not be made.
std::FILE* OpenSpillMemory(SinkState& sink) {
  char* block = static_cast<char*>(std::malloc(kSpillFirstCapacity));
  auto* m = new (std::nothrow) SpillMemory{&sink.spill_data, &sink.spill_size, kSpillFirstCapacity};
  std::FILE* f = nullptr;
  if (block != nullptr && m != nullptr) {
    block[0] = '\0';
    f = fopencookie(m, "w", {nullptr, WriteSpillMemory, nullptr, CloseSpillMemory});
  }
  if (f == nullptr || std::setvbuf(f, nullptr, _IONBF, 0) != 0) {
    if (f != nullptr) std::fclose(f);  // frees m
    else delete m;
    std::free(block);
    errno = ENOMEM;
    return nullptr;
  }
  sink.spill_data = block;
  sink.spill_size = 0;
  return f;
}

// Opens the spill stream of a MIME-part generation whose text outgrew the
// buffer: the text is held in memory and the generator attaches it to the
// note from there, so no file is written and read back.
void OpenSpillWhenDue(XMLProperties* p, int final) {
  if (p->sink.spill_failure != 0 || !SpillsWhenOutgrown(p, final)) return;
  std::snprintf(p->sink.spill_name, sizeof p->sink.spill_name, "$MIME_PART_%08d%08d_%ld",
                p->sink.spill_id, p->sink.spill_count, g_spill_clock());
  p->sink.spill_file = OpenSpillMemory(p->sink);
  if (p->sink.spill_file != nullptr) {
    ++p->sink.spill_count;
    return;
  }
  const int error = errno;
  p->sink.spill_name[0] = '\0';
  // The generation fails once, and every later flush of it at once: the
  // text cannot go anywhere.
  p->sink.spill_failure = kStatusOutOfMemory;
  // Said once per process: the failure of each conversion names the status.
  static std::atomic<bool> said{false};
  if (!said.exchange(true)) {
    TaskLogMessage("Unable to hold a MIME part's text in memory: %s", 0, std::strerror(error));
  }
}

// Writes text to a stream with every CR LF reduced to LF, stepping over
// whole characters of the set: a CR inside a character of several bytes is
// no line end. Runs of single-byte characters are measured in bulk and
// searched for their CRs with memchr; only the other characters are
// measured one by one.
bool WriteReduced(std::FILE* f, const CSETINFO* info, const char* text, DWORD n) {
  const auto* t = reinterpret_cast<const BYTE*>(text);
  DWORD run = 0;
  for (DWORD i = 0; i < n;) {
    const DWORD plain_end = i + sink::PlainPrefix(text + i, n - i);
    while (i < plain_end) {
      const void* cr = std::memchr(t + i, '\r', plain_end - i);
      if (cr == nullptr) {
        i = plain_end;
        break;
      }
      const DWORD at = static_cast<DWORD>(static_cast<const BYTE*>(cr) - t);
      if (at + 1 < n && t[at + 1] == '\n') {
        if (std::fwrite(text + run, 1, at - run, f) != at - run) return false;
        run = at + 1;
      }
      i = at + 1;
    }
    if (i < n) i += sink::CharLen(info, t + i, n - i);
  }
  return std::fwrite(text + run, 1, n - run, f) == n - run;
}

bool Finish(std::FILE* f) { return std::fflush(f) == 0 && !std::ferror(f); }

// Whether the text is still LMBCS when it reaches a stream: not translated
// into the output set, nor written for UTF-8 output by the text writers.
bool TextIsLmbcs(const XMLProperties* p) {
  return !RenderOptionOn(p, ropt::Translation) && p->output_charset_id != CSET_UTF8;
}

// LMBCS text as the host's text, converted into out (a block of
// kMaxMemSize bytes) in pieces cut at whole characters, each handed to put;
// false as soon as put refuses one.
template <class Put>
bool ToNative(const char* text, DWORD n, char* out, Put put) {
  const auto* t = reinterpret_cast<const BYTE*>(text);
  const CSETINFO* native = CsetGetNative();
  for (DWORD at = 0; at < n;) {
    DWORD end = at;
    while (end < n && end - at < kConvertPiece) end += sink::CharLen(native, t + end, n - end);
    if (end > n) end = n;
    const DWORD got =
        CsetTranslateMode(CSET_MODE_LMBCS_TO_NATIVE, text + at, end - at, out, kMaxMemSize);
    if (!put(out, got)) return false;
    at = end;
  }
  return true;
}

// The destination of one delivery: the caller's stream, the spill stream or
// the ActOnText event, each behind the same small interface. Send hands on
// bytes and End finishes the delivery (a stream is flushed so that a
// refused write shows); both return false once a delivery failed, and
// status() then says why.
class Destination {
 public:
  bool Send(const char* text, DWORD n) {
    if (n == 0 || status_ != 0) return status_ == 0;
    return Put(text, n);
  }
  virtual bool End() { return status_ == 0; }
  STATUS status() const { return status_; }

 protected:
  ~Destination() = default;
  // Hands on n > 0 bytes while no failure was met.
  virtual bool Put(const char* text, DWORD n) = 0;
  STATUS status_ = 0;
};

// A stream: the text with every CR LF reduced to LF.
class FileDestination : public Destination {
 public:
  FileDestination(std::FILE* f, const CSETINFO* info) : f_(f), info_(info) {}
  bool Put(const char* text, DWORD n) override { return Check(WriteReduced(f_, info_, text, n)); }
  bool End() override { return status_ == 0 && Check(Finish(f_)); }

 protected:
  ~FileDestination() = default;
  // A write the disk or the file-size limit refused says so: the disk is
  // full, which ends a pass, not a failure of this mail.
  bool Check(bool ok) {
    if (!ok || std::ferror(f_))
      status_ = IsDiskFullError(errno) ? ERR_QV_DISK_FULL : ERR_QV_IO;
    return status_ == 0;
  }
  std::FILE* f_;
  const CSETINFO* info_;
};

// The caller's stream. Text that is not wrapped into lines keeps its line
// ends when it is quoted-printable; LMBCS text cut into lines becomes the
// host's text, in pieces cut at whole characters.
class CallerStream final : public FileDestination {
 public:
  CallerStream(XMLProperties* p, bool wrapped)
      : FileDestination(p->output_file, sink::MeasureSet(p)), p_(p), wrapped_(wrapped) {}
  ~CallerStream() {
    if (convert_ != nullptr) VexilReleaseBlock(p_->session, convert_);
  }
  CallerStream(const CallerStream&) = delete;
  CallerStream& operator=(const CallerStream&) = delete;

  bool Put(const char* text, DWORD n) override {
    if (wrapped_ && TextIsLmbcs(p_) && !sink::PlainAscii(text, n)) return SendConverted(text, n);
    if (!wrapped_ && (p_->output_format & kOutputQuotedPrintable)) {
      return Check(std::fwrite(text, 1, n, f_) == n);
    }
    return FileDestination::Put(text, n);
  }

 private:
  bool SendConverted(const char* text, DWORD n) {
    if (convert_ == nullptr) {
      convert_ = VexilAllocBlock(p_->session, __LINE__, __FILE__, kMaxMemSize, 0);
      if (convert_ == nullptr || convert_->data == nullptr) {
        status_ = kStatusOutOfMemory;
        return false;
      }
    }
    return ToNative(text, n, static_cast<char*>(convert_->data), [this](const char* out, DWORD got) {
      return Check(WriteReduced(f_, nullptr, out, got));
    });
  }

  XMLProperties* p_;
  bool wrapped_;
  trackedblock_info* convert_ = nullptr;
};

// The spill stream of a MIME-part generation: the part's body as the part
// items would hold it, CR LF line ends and all.
class SpillFile final : public FileDestination {
 public:
  using FileDestination::FileDestination;
  bool Put(const char* text, DWORD n) override { return Check(std::fwrite(text, 1, n, f_) == n); }
};

// An entry of a zip storage (a page of an EPUB package): each delivery is
// appended to the entry, the first one opening it. LMBCS text becomes the
// host's text in pieces cut at whole characters, so that the entry is the
// page as a reader takes it. The cutter's NUL marker of a line cut without a
// break never goes into the entry. A refused append is the delivery's
// failure, with a log line: a package never lacks part of a page silently.
class ZipDestination final : public Destination {
 public:
  explicit ZipDestination(XMLProperties* p) : p_(p) {}
  ~ZipDestination() {
    if (convert_ != nullptr) VexilReleaseBlock(p_->session, convert_);
  }
  ZipDestination(const ZipDestination&) = delete;
  ZipDestination& operator=(const ZipDestination&) = delete;

  bool Put(const char* text, DWORD n) override {
    if (!TextIsLmbcs(p_) || sink::PlainAscii(text, n)) return AppendWithoutNul(text, n);
    if (convert_ == nullptr) {
      convert_ = VexilAllocBlock(p_->session, __LINE__, __FILE__, kMaxMemSize, 0);
      if (convert_ == nullptr || convert_->data == nullptr) {
        status_ = kStatusOutOfMemory;
        return false;
      }
    }
    return ToNative(text, n, static_cast<char*>(convert_->data),
                    [this](const char* out, DWORD got) { return AppendWithoutNul(out, got); });
  }

 private:
  bool AppendWithoutNul(const char* text, DWORD n) {
    DWORD run = 0;
    for (DWORD i = 0; i <= n; ++i) {
      if (i < n && text[i] != '\0') continue;
      if (i > run && !Append(text + run, i - run)) return false;
      run = i + 1;
    }
    return true;
  }
  bool Append(const char* text, DWORD n) {
    const int result = p_->zip_storage->AddFromMemory(
        p_->zip_entry_name, reinterpret_cast<const BYTE*>(text), n, p_->zip_new_entry, 0, 0);
    if (result != kZipOk) {
      TaskLogMessage("Unable to write the zip entry %s (zip status %d)", 0, p_->zip_entry_name,
                     result);
      status_ = ERR_QV_IO;
      return false;
    }
    p_->zip_new_entry = 0;
    return true;
  }

  XMLProperties* p_;
  trackedblock_info* convert_ = nullptr;
};

// The ActOnText event of the chunk or collection.
class EventDestination final : public Destination {
 public:
  explicit EventDestination(XMLProperties* p) : p_(p) {}
  bool Put(const char* text, DWORD n) override {
    status_ = RaiseTextEvent(p_, text, n);
    return status_ == 0;
  }

 private:
  XMLProperties* p_;
};

// The destination chosen for one delivery, made on the stack (null for
// kNone: the text stays in the buffer).
class ChosenDestination {
 public:
  ChosenDestination(XMLProperties* p, Target target, bool wrapped) {
    switch (target) {
      case Target::kZip: chosen_ = &zip_.emplace(p); break;
      case Target::kFile: chosen_ = &stream_.emplace(p, wrapped); break;
      case Target::kSpill:
        chosen_ = &spill_.emplace(p->sink.spill_file, sink::MeasureSet(p));
        break;
      case Target::kEvent: chosen_ = &event_.emplace(p); break;
      case Target::kNone: break;
    }
  }
  Destination& operator*() { return *chosen_; }
  Destination* operator->() { return chosen_; }

 private:
  std::optional<ZipDestination> zip_;
  std::optional<CallerStream> stream_;
  std::optional<SpillFile> spill_;
  std::optional<EventDestination> event_;
  Destination* chosen_ = nullptr;
};

// The lines of the cutter, gathered in the sink scratch and handed on when
// it fills (the buffer takes them only whole).
class ScratchLines : public sink::LinePut {
 public:
  ScratchLines(char* area, Destination* deliverer) : area_(area), deliverer_(deliverer) {}
  bool Put(const char* bytes, DWORD n) override {
    if (n > kScratchSize - len_) return false;
    std::memcpy(area_ + len_, bytes, n);
    len_ += n;
    return true;
  }
  DWORD Room() const override { return kScratchSize - len_; }
  bool Deliver() override {
    if (deliverer_ == nullptr) return false;
    if (!deliverer_->Send(area_, len_)) return false;
    len_ = 0;
    return true;
  }
  DWORD length() const { return len_; }
  const char* text() const { return area_; }

 private:
  char* area_;
  Destination* deliverer_;
  DWORD len_ = 0;
};

// The most text a MIME part keeps in the buffer before it spills: the rest
// of the buffer is room for what the writers add before their next flush
// and for the line ends the cutter adds.
DWORD SpillLimit(const XMLProperties* p) { return p->output_capacity / 4 * 3; }

bool AppendFits(const XMLProperties* p, DWORD at, DWORD n) { return n < p->output_capacity - at; }

void ClearBuffer(XMLProperties* p) {
  p->output_buffer[0] = '\0';
  p->output_length = 0;
  p->sink.output_done = 0;
  p->sink.output_open = 0;
  p->sink.held_for_spill = false;
  p->output_cursor = p->output_buffer;
}

// The text stays in the buffer: it counts as finished for later flushes,
// but for its last open bytes, which are still to be cut into lines.
STATUS KeepText(XMLProperties* p, DWORD length, int final, DWORD open = 0) {
  p->output_buffer[length] = '\0';
  p->output_length = length;
  p->sink.output_done = length;
  p->sink.output_open = open;
  p->output_cursor = p->output_buffer + length;
  if (!final && length + kOutputReserve > p->output_capacity) return kStatusOutOfMemory;
  return 0;
}

// Appends to the buffer text at its end; false when it does not fit.
bool AppendToText(XMLProperties* p, DWORD* length, const char* text, DWORD n) {
  if (n >= p->output_capacity - *length) return false;
  std::memcpy(p->output_buffer + *length, text, n);
  *length += n;
  p->output_buffer[*length] = '\0';
  return true;
}

// Delivers the buffer's text (length bytes; those before output_done less
// output_open are finished and are not cut into lines again). With keep_open
// the lines whose cut depends on where the text ends stay in the buffer,
// uncut, at its start (or behind the finished text that stays there).
STATUS DeliverText(XMLProperties* p, DWORD length, int final, bool keep_open) {
  // The text of a final flush ends the render's text: the next one begins
  // outside any tag.
  struct EndOfText {
    XMLProperties* p;
    int final;
    ~EndOfText() {
      if (!final) return;
      p->sink.wrap_in_tag = false;
      p->sink.wrap_quote = 0;
    }
  } end_of_text{p, final};
  const Target d = Choose(p, final);
  const DWORD translated = p->sink.output_done < length ? p->sink.output_done : length;
  const DWORD done = translated - std::min(p->sink.output_open, translated);
  // JSON and iCalendar text keep their own lines (an iCalendar value folds
  // itself): never cut.
  const bool wrap = p->line_width != 0 && (p->output_format & (kOutputJson | kOutputIcs)) == 0;
  if (!wrap) {
    if (d == Target::kNone) return KeepText(p, length, final);
    ChosenDestination out(p, d, false);
    if (!out->Send(p->output_buffer, length) || !out->End()) return out->status();
    ClearBuffer(p);
    return 0;
  }
  char* scratch = sink::Scratch(p);
  DWORD open_from = length;
  if (d == Target::kNone) {
    ScratchLines lines(scratch, nullptr);
    if (!sink::WrapLines(p, p->output_buffer, done, length, &lines, keep_open, &open_from) ||
        !AppendFits(p, done, lines.length() + (length - open_from))) {
      return kStatusOutOfMemory;  // the text stays as it was
    }
    const DWORD open = length - open_from;
    std::memmove(p->output_buffer + done + lines.length(), p->output_buffer + open_from, open);
    std::memcpy(p->output_buffer + done, lines.text(), lines.length());
    return KeepText(p, done + lines.length() + open, final, open);
  }
  ChosenDestination out(p, d, true);
  if (done > 0 && !out->Send(p->output_buffer, done)) return out->status();
  ScratchLines lines(scratch, &*out);
  if (!sink::WrapLines(p, p->output_buffer, done, length, &lines, keep_open, &open_from)) {
    return out->status() != 0 ? out->status() : kStatusOutOfMemory;
  }
  if (!lines.Deliver() || !out->End()) return out->status();
  const DWORD open = length - open_from;
  if (open == 0) {
    ClearBuffer(p);
    return 0;
  }
  std::memmove(p->output_buffer, p->output_buffer + open_from, open);
  return KeepText(p, open, final, open);
}

// One flush of text that needs no further translation or encoding.
STATUS FlushOnce(XMLProperties* p, int final, bool keep_open) {
  // Base64 of a MIME-part generation went to its stream while it was encoded.
  if ((p->output_format & kOutputBase64) && p->mime_part_mode && sink::StreamOpen(p)) {
    STATUS s = 0;
    if (final && p->sink.base64_carry_count > 0) {
      std::FILE* f = p->sink.spill_file != nullptr ? p->sink.spill_file : p->output_file;
      const std::string tail = Base64Encode(p->sink.base64_carry, p->sink.base64_carry_count);
      if (std::fputs(tail.c_str(), f) == EOF || std::fputs(sink::StreamLineEnd(p), f) == EOF)
        s = ERR_QV_IO;
      p->sink.base64_carry_count = 0;
    }
    std::FILE* f = p->sink.spill_file != nullptr ? p->sink.spill_file : p->output_file;
    if (s == 0 && !Finish(f)) s = ERR_QV_IO;
    ClearBuffer(p);
    return s;
  }
  DWORD length = OutputTextLength(p);
  if (final) {
    if (p->sink.base64_carry_count > 0 && (p->output_format & kOutputBase64)) {
      const std::string tail = Base64Encode(p->sink.base64_carry, p->sink.base64_carry_count);
      if (!AppendToText(p, &length, tail.data(), static_cast<DWORD>(tail.size()))) {
        return kStatusOutOfMemory;
      }
      p->sink.base64_carry_count = 0;
    }
    // A formula-language string gets its closing quote; a CSV field of a
    // collection gets its quotes with the collection's CSV encoding.
    const bool closing_quote = (p->output_format & kOutputFormulaLanguage) != 0 ||
                               ((p->output_format & kOutputCsv) != 0 && p->collection != nullptr);
    if ((length > 0 || p->markup_kind != kMarkupPlain) && closing_quote &&
        !(p->quote_pending && length == 0)) {
      if (!AppendToText(p, &length, "\"", 1)) return kStatusOutOfMemory;
    }
  }
  p->sink.held_for_spill = false;
  if (SpillsWhenOutgrown(p, final) && length <= SpillLimit(p)) {
    // The part's text stays in the buffer while it fits; the spill stream
    // takes it only once it outgrows the buffer.
    const STATUS kept = DeliverText(p, length, final, keep_open);
    if (kept != kStatusOutOfMemory) {
      p->sink.held_for_spill = true;
      return kept;
    }
    length = OutputTextLength(p);
  }
  OpenSpillWhenDue(p, final);
  return DeliverText(p, length, final, keep_open && !final);
}

// Where the next piece of a deferred text is cut: at most max bytes, at a
// whole character, after a tag, an entity or a line end when one lies in its
// last quarter.
DWORD PieceLength(const CSETINFO* info, const BYTE* t, DWORD n, DWORD max) {
  if (n <= max) return n;
  DWORD end = 0;
  DWORD good = 0;
  while (end < n) {
    const DWORD len = sink::CharLen(info, t + end, n - end);
    if (end + len > max) break;
    end += len;
    const BYTE b = t[end - 1];
    if (len == 1 && (b == '>' || b == ';' || b == '\n') && end > max - max / 4) good = end;
  }
  if (end == 0) end = std::min<DWORD>(n, sink::CharLen(info, t, n));
  return good != 0 ? good : end;
}

constexpr DWORD kFirstPiece = 4096;

// A text whose translation or encoding did not fit the buffer: it goes
// through the sink in pieces, each translated, encoded, cut into lines and
// delivered in turn.
STATUS FlushDeferred(XMLProperties* p, int final, bool keep_open) {
  const int deferred = p->sink.deferred;
  const DWORD start = p->sink.output_done;
  const DWORD end = std::max(p->output_length, sink::BufferTextLength(p));
  OpenSpillWhenDue(p, final);
  if (Choose(p, final) == Target::kNone) {
    // Text that must stay in the buffer and cannot be made to fit.
    p->sink.deferred = 0;
    p->output_length = end;
    return kStatusOutOfMemory;
  }
  trackedblock_info* source = VexilAllocBlock(p->session, __LINE__, __FILE__, kMaxMemSize, 0);
  if (source == nullptr || source->data == nullptr) {
    if (source != nullptr) VexilReleaseBlock(p->session, source);
    return kStatusOutOfMemory;
  }
  const DWORD n = end - start;
  BYTE* src = static_cast<BYTE*>(source->data);
  std::memcpy(src, p->output_buffer + start, n);
  STATUS status = 0;
  // The finished text before output_done goes first, as it is; a line it
  // leaves open goes on with the pieces.
  if (start > 0) {
    p->sink.output_done = start;
    p->sink.deferred = 0;
    status = DeliverText(p, start, 0, true);
  }
  // Measured in LMBCS: the pieces are taken before their translation.
  const CSETINFO* native = CsetGetNative();
  DWORD piece_max = kFirstPiece;
  for (DWORD at = 0; at < n && status == 0;) {
    const DWORD len = PieceLength(native, src + at, n - at, piece_max);
    // Behind the line an earlier piece left open (translated and encoded).
    const DWORD open = p->sink.output_open;
    std::memcpy(p->output_buffer + open, src + at, len);
    p->output_buffer[open + len] = '\0';
    p->output_length = open + len;
    p->sink.output_done = open;
    p->sink.deferred = 0;
    if (deferred & sink::kDeferTranslate) TranslateOutputBuffer(p);
    if (p->sink.deferred == 0 && (deferred & sink::kDeferEncode)) WriteOutputBuffer(p);
    if (p->sink.deferred != 0) {
      // Even this piece grows past the buffer: try a smaller one.
      if (len <= 1) {
        status = kStatusOutOfMemory;
        break;
      }
      piece_max = len / 2;
      continue;
    }
    const bool last = at + len >= n;
    status = FlushOnce(p, final && last ? 1 : 0, !last || keep_open);
    if (p->sink.status != 0) {
      if (status == 0) status = p->sink.status;
      p->sink.status = 0;
    }
    at += len;
    piece_max = kFirstPiece;
  }
  p->sink.deferred = 0;
  VexilReleaseBlock(p->session, source);
  // What a failure left undelivered is not kept: the render ends with it.
  if (status != 0) ClearBuffer(p);
  return status;
}

}  // namespace

namespace {
STATUS Flush(XMLProperties* props, int final, bool keep_open) {
  if (props == nullptr || props->output_buffer == nullptr || props->output_capacity < 2) {
    return 0;
  }
  if (props->sink.passthru_mode != 0 && props->sink.passthru_target != nullptr) {
    const DWORD length = OutputTextLength(props);
    if (length > 0) return FlushToPassthru(props, length);
  }
  const STATUS pending = props->sink.status;
  props->sink.status = 0;
  const STATUS status = props->sink.deferred != 0 ? FlushDeferred(props, final, keep_open)
                                                  : FlushOnce(props, final, keep_open);
  if (props->sink.spill_failure != 0) return props->sink.spill_failure;
  return pending != 0 ? pending : status;
}

STATUS FlushSequence(XMLProperties* props, int final, bool keep_open) {
  if (props == nullptr) return 0;
  if (props->stream.auto_link_start != nullptr) CloseAutoLink(props);
  sink::TakeTail(props);
  if (RenderOptionOn(props, ropt::Translation)) TranslateOutputBuffer(props);
  if (props->output_format & kOutputEncodedMask) WriteOutputBuffer(props);
  const STATUS status = Flush(props, final, keep_open);
  props->sink.tail_taken = 0;
  sink::KeepFailure(props, status);
  return status;
}
}  // namespace

void sink::TakeTail(XMLProperties* p) {
  if (p == nullptr || p->sink.tail_taken || p->output_buffer == nullptr) return;
  p->sink.tail_taken = 1;
  const DWORD n = OutputTextLength(p);
  const DWORD from = std::min(p->sink.output_done, n);
  const DWORD add = n - from;
  if (add == 0) return;
  char* tail = p->sink.tail;
  if (add >= kSinkTailSize) {
    std::memcpy(tail, p->output_buffer + n - kSinkTailSize, kSinkTailSize);
    p->sink.tail_length = kSinkTailSize;
    return;
  }
  const DWORD keep = std::min<DWORD>(p->sink.tail_length, kSinkTailSize - add);
  std::memmove(tail, tail + p->sink.tail_length - keep, keep);
  std::memcpy(tail + keep, p->output_buffer + from, add);
  p->sink.tail_length = static_cast<WORD>(keep + add);
}

bool OutputEndsWith(const XMLProperties* props, const char* text) {
  const DWORD k = static_cast<DWORD>(std::strlen(text));
  const DWORD n = OutputTextLength(props);
  // Text before output_done (or all of it during a flush) is in the tail.
  const DWORD from = props->sink.tail_taken ? n : std::min(props->sink.output_done, n);
  const DWORD fresh = n - from;
  if (fresh >= k) return std::memcmp(props->output_buffer + n - k, text, k) == 0;
  const DWORD need = k - fresh;
  if (need > props->sink.tail_length) return false;
  return std::memcmp(props->sink.tail + props->sink.tail_length - need, text, need) == 0 &&
         (fresh == 0 || std::memcmp(props->output_buffer + from, text + need, fresh) == 0);
}

DWORD sink::MeasureOutputText(const XMLProperties* props) {
  const char* buf = props->output_buffer;
  if (buf == nullptr || props->output_capacity == 0) return 0;
  const char* c = props->output_cursor;
  if (c != nullptr && c >= buf && c < buf + props->output_capacity) {
    const DWORD at = static_cast<DWORD>(c - buf);
    // The writers leave the cursor on the text's closing NUL.
    if (*c == '\0') return at;
    const void* nul = std::memchr(c, '\0', props->output_capacity - at);
    if (nul != nullptr) return static_cast<DWORD>(static_cast<const char*>(nul) - buf);
  }
  return sink::BufferTextLength(props);
}

STATUS FlushOutputBuffer(XMLProperties* props, int final) {
  sink::TakeTail(props);
  const STATUS status = Flush(props, final, false);
  if (props != nullptr) props->sink.tail_taken = 0;
  return status;
}

STATUS FlushOutputNow(XMLProperties* props, int final) {
  return FlushSequence(props, final, final == 0);
}

STATUS FlushOutputRest(XMLProperties* props) { return FlushSequence(props, 0, false); }

STATUS FlushOutputWhenDue(XMLProperties* props) {
  if (props == nullptr || props->output_buffer == nullptr) return 0;
  if (!FlushDue(props, OutputTextLength(props))) return 0;
  return FlushOutputNow(props, 0);
}

void SetSpillClock(SpillClock clock) { g_spill_clock = clock != nullptr ? clock : PlatformSpillClock; }

namespace {
// The image encoders (a lower layer) hand the base64 text they staged to
// the sink through this flush; it is installed whenever the sink is in the
// program.
STATUS FlushImageText(XMLProperties* props) { return FlushOutputNow(props, 0); }
[[maybe_unused]] const bool g_image_flush_installed = (SetImageSinkFlush(FlushImageText), true);
}  // namespace

}  // namespace qv
