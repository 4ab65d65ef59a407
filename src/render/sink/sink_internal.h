// What the parts of the output sink share: the work area, character steps,
// the stream test and the line cutter.
#pragma once
#include <cstdio>

#include "platform/cset.h"
#include "platform/types.h"
#include "render/byte_lanes.h"
#include "session/xmlprops.h"

namespace qv::sink {

constexpr DWORD kScratchSize = kMaxMemSize;  // the session's sink scratch
constexpr DWORD kMaxCharBytes = 5;           // a longer measured character counts as one byte

// Bits of XMLProperties::sink.deferred.
constexpr int kDeferTranslate = 1;
constexpr int kDeferEncode = 2;

// The session's sink scratch (a process-wide area when the record has no
// session).
char* Scratch(XMLProperties* props);

// The set the sink measures characters in: output_charset when Translation=
// is on and the set was loaded, else the native set.
const CSETINFO* MeasureSet(const XMLProperties* props);

// Bytes of the character at p (avail bytes readable, at least 1): printable
// ASCII, tab, CR and LF are single bytes without asking the set.
inline DWORD CharLen(const CSETINFO* info, const BYTE* p, DWORD avail) {
  const BYTE b = *p;
  if ((b >= 0x20 && b < 0x7F) || b == '\t' || b == '\n' || b == '\r' || avail <= 1) return 1;
  DWORD n = 0;
  if (CsetBytesForChars(info, p, 1, &n, avail) != 0 || n == 0 || n > kMaxCharBytes) return 1;
  return n < avail ? n : avail;
}


// Whether every byte is printable ASCII, tab, CR or LF: such a text is the
// same in LMBCS and in every ASCII-based set.
bool PlainAscii(const char* text, DWORD length);

// How many bytes at the start of text are printable ASCII, tab, CR or LF
// (characters of one byte in every set, CharLen's first case): the text is
// looked at eight bytes at a time, so that a long run costs little.
DWORD PlainPrefix(const char* text, DWORD length);

// Whether the caller's stream or the spill stream is open.
inline bool StreamOpen(const XMLProperties* p) {
  return p->output_file != nullptr || p->sink.spill_file != nullptr;
}

// The line end of text written straight into the open stream: the caller's
// stream takes the host's LF, a spill stream holds the part's body as the part
// items would, with CR LF.
inline const char* StreamLineEnd(const XMLProperties* p) {
  return p->output_file != nullptr ? "\n" : "\r\n";
}

// Adds the text the writers put behind output_done to the sink's tail,
// once per flush (translation and encoding change it afterwards).
void TakeTail(XMLProperties* props);

// Cuts [start, length) of text into lines (the wrap) and hands every line
// with its line end to put. The text is followed by a NUL at text[length]
// that stands for the end of the flush. With keep_open (a flush in the middle
// of a render, text that is not quoted-printable or base64) the last line, or
// every line whose cut depends on where the text ends, is not cut: *open_from
// is where those bytes start (length when every line was cut), so that the
// next flush cuts them with the text that follows. Returns false when put
// refused a line.
struct LinePut {
  virtual bool Put(const char* bytes, DWORD n) = 0;
  // Room put can take without delivering first.
  virtual DWORD Room() const = 0;
  virtual bool Deliver() = 0;

 protected:
  ~LinePut() = default;
};
// Where the text begins as HTML reads (inside a tag, inside a quoted
// attribute value) comes from the sink, and where the text it leaves for the
// next flush begins goes back to it.
bool WrapLines(XMLProperties* props, const char* text, DWORD start, DWORD length,
               LinePut* put, bool keep_open = false, DWORD* open_from = nullptr);

}  // namespace qv::sink
