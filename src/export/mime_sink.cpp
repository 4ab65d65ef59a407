// The output sinks of the MIME writer: a stream, or the caller's buffer.
//
// The buffer is never written past its capacity (its last byte stays free
// for the terminating zero). A piece that does not fit goes to the host
// first: the buffer is handed over and emptied, and a piece longer than
// the whole buffer goes over in buffer-sized pieces. With nobody to take
// the buffer the writer stops writing and ends with ERR_QV_BUFFER_TOO_SMALL.
#include <cerrno>
#include <cstring>
#include <string>

#include "LSXLsiSession.h"
#include "core/optstring.h"
#include "VexilRTChunk.h"
#include "VexilRTItem.h"
#include "export/mime_internal.h"
#include "item/chunk_context.h"
#include "platform/os.h"
#include "platform/status.h"
#include "platform/task.h"
#include "session/cachedstuff.h"

namespace qv {
namespace {

// What the host's callbacks take in one call (a 16-bit length).
constexpr DWORD kLargestHandOver = 0xFFFF;

constexpr char kEventRestart[] = "Event Restart";

DWORD Room(const MimeWriter* w) {
  return w->capacity > w->written + 1 ? w->capacity - w->written - 1 : 0;
}

// The mboxrd escaping of an .mbox file: the bytes of each line start are
// held while they can still become ">"s and "From "; a line that does gets
// one more ">".
struct MboxEscape {
  FILE* below = nullptr;
  bool holding = true;   // at a line start, matching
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

}  // namespace

void MimeStartMboxEscaping(MimeWriter* w) {
  if (w->target != MimeTarget::kFile || w->stream == nullptr || w->rawStream != nullptr) return;
  char extension[kOptionValueBufferSize];
  if (!NamesMbox(w->targetName) &&
      !(MimeOptionValue(w, "Extension=", extension) && NamesMbox(extension)))
    return;
  auto* m = new MboxEscape;
  m->below = w->stream;
  FILE* filter = fopencookie(m, "w", cookie_io_functions_t{nullptr, MboxWrite, nullptr, MboxClose});
  if (filter == nullptr) {
    delete m;
    return;
  }
  w->rawStream = w->stream;
  w->stream = filter;
}

void MimeEndMboxEscaping(MimeWriter* w) {
  if (w->rawStream == nullptr) return;
  std::fclose(w->stream);
  w->stream = w->rawStream;
  w->rawStream = nullptr;
}

bool MimeCanHandOver(const MimeWriter* w) {
  const MimeCall* call = w->call;
  if (call->actOnText == nullptr && call->collectionActOnText == nullptr) return false;
  if (call->collection != nullptr) return call->collection->ActOnText != nullptr;
  const VexilRTChunk* chunk = w->item->defaultChunk;
  return chunk != nullptr && chunk->context != nullptr && chunk->context->actOnText != nullptr;
}

void MimeHandOver(MimeWriter* w) {
  if (w->target != MimeTarget::kMemory || w->written == 0 || !MimeCanHandOver(w)) return;
  std::strcpy(w->session->scratch3, kEventRestart);
  for (DWORD done = 0; done < w->written;) {
    const DWORD left = w->written - done;
    const WORD piece = static_cast<WORD>(left < kLargestHandOver ? left : kLargestHandOver);
    if (w->call->collection != nullptr) {
      w->call->collection->ActOnText(w->call->collection, w->buffer + done, piece);
    } else {
      w->item->defaultChunk->RaiseActOnText(w->buffer + done, piece);
    }
    done += piece;
  }
  w->session->scratch3[0] = '\0';
  std::memset(w->buffer, 0, w->written);
  w->written = 0;
}

void MimeSetPending(MimeWriter* w, STATUS status) {
  if (status != NOERROR) w->pending = status;
}

void MimeStreamFailed(MimeWriter* w) {
  MimeSetPending(w, IsDiskFullError(errno) ? ERR_QV_DISK_FULL : ERR_QV_IO);
}

void MimeStageMissing(MimeWriter* w, const char* stage) {
  MimeSetPending(w, PlatformNotImplemented(stage));
}

void MimeBodyLeftOut(MimeWriter* w) {
  if (w->leftOut.count == 0) return;
  // Logged for every mail, not once per process as a missing stage is: each
  // mail that goes on unconverted has its own line saying why.
  TaskLogMessage("rendering of %s at record %lu: not implemented", 0,
                 w->leftOut.kind != nullptr ? w->leftOut.kind : "an element",
                 static_cast<unsigned long>(w->leftOut.record));
  MimeSetPending(w, ERR_QV_NOT_IMPLEMENTED);
  w->leftOut = RenderOmissions{};
}

void MimePut(MimeWriter* w, const char* text, DWORD length) {
  if (text == nullptr || length == 0) return;
  if (w->target == MimeTarget::kFile) {
    if (w->stream != nullptr && std::fwrite(text, 1, length, w->stream) != length) MimeStreamFailed(w);
    return;
  }
  if (w->target != MimeTarget::kMemory || w->bufferFull) return;
  while (length > 0) {
    const DWORD room = Room(w);
    if (length <= room) {
      std::memcpy(w->buffer + w->written, text, length);
      w->written += length;
      w->buffer[w->written] = '\0';
      return;
    }
    if (!MimeCanHandOver(w) || (room == 0 && w->written == 0)) {
      w->bufferFull = true;
      MimeSetPending(w, ERR_QV_BUFFER_TOO_SMALL);
      return;
    }
    if (w->written > 0) {
      MimeHandOver(w);
      continue;
    }
    // Longer than the whole buffer: as much as it holds, then over it goes.
    std::memcpy(w->buffer, text, room);
    w->written = room;
    text += room;
    length -= room;
    MimeHandOver(w);
  }
}

void MimePutText(MimeWriter* w, const char* text) {
  if (text != nullptr) MimePut(w, text, static_cast<DWORD>(std::strlen(text)));
}

void MimePutAll(MimeWriter* w, std::initializer_list<const char*> texts) {
  for (const char* text : texts) MimePutText(w, text);
}

void MimeFlush(MimeWriter* w) {
  if (w->target == MimeTarget::kFile && w->stream != nullptr && std::fflush(w->stream) != 0) MimeStreamFailed(w);
}

WORD AppendPieceToActOnTextStream(VexilRTChunk* chunk, const char* text, WORD length) {
  if (chunk == nullptr || chunk->session == nullptr) return 0;
  chunk->session->CopyToCachedStuff(length, kActOnTextStream, text, 0);
  return 0;
}

}  // namespace qv
