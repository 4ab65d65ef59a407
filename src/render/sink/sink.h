// The output sink: the one place where rendered text leaves the render
// context. It translates the text of the main output buffer into the output
// character set, encodes it (base64, quoted-printable, a formula-language,
// JSON or iCalendar string), cuts it into lines and delivers it to the
// destination the generation was set up with: the caller's stream, a spill
// file that becomes a MIME part, the ActOnText event of the chunk or
// collection, HTML records written back into the item of an in-place
// render (passthru_mode, render/sink/sink_passthru.h), or nowhere (the text then
// stays in the buffer for the generator).
//
// The three operations run in this order on the render context:
//   TranslateOutputBuffer   only with Translation=
//   WriteOutputBuffer       only when output_format & kOutputEncodedMask
//   FlushOutputBuffer       always
// FlushOutputWhenDue and FlushOutputNow run that sequence for a writer.
//
// Sizes. The work area is the session's 65,406-byte sink scratch. A text
// whose translation or encoding would not fit the buffer (quoted-printable
// triples a text, a translation into UTF-8 can grow it by half) is left to
// the flush, which then translates, encodes, wraps and delivers it in pieces
// cut at whole characters; nothing is cut off. Text that has no destination
// must stay in the buffer: when it does not fit there the flush returns 263.
//
// Line ends: the writers end lines with CR LF; text written to a stream or a
// spill stream gets LF line ends, and so do the lines AddNewlines=Yes asks for.
// A NUL byte never reaches a destination.
#pragma once
#include "platform/types.h"
#include "session/xmlprops.h"

namespace qv {

// Room a render keeps free at the end of the main output buffer: a render
// without a flush threshold stops with 263 once its text comes nearer the
// end than this, and so does a flush that is not final and must keep its
// text in the buffer.
constexpr DWORD kOutputReserve = 500;

// Length of the text in the main output buffer: up to the NUL at or behind
// the cursor (the writers keep the cursor at the end of the text), else up
// to the buffer's first NUL; never beyond capacity - 1, 0 without a buffer.
// Every writer and generator measures the output with it, most often with
// the cursor on the NUL: that answer is had here, without a call.
namespace sink {
DWORD MeasureOutputText(const XMLProperties* props);
}
inline DWORD OutputTextLength(const XMLProperties* props) {
  const char* const buf = props->output_buffer;
  const char* const c = props->output_cursor;
  if (buf != nullptr && c != nullptr && c >= buf && c < buf + props->output_capacity && *c == '\0') {
    return static_cast<DWORD>(c - buf);
  }
  return sink::MeasureOutputText(props);
}

// Whether the rendered text ends with text (at most kSinkTailSize bytes,
// compared as the writers wrote it), whether or not its last bytes were
// flushed already: the same answer for every flush threshold.
bool OutputEndsWith(const XMLProperties* props, const char* text);

// Whether a text of used bytes in the main output buffer is due for a
// flush: the record has a flush threshold and the text not yet finished
// passed three quarters of it. Text an earlier flush finished and left in
// the buffer (before output_done less output_open) of a MIME part held there
// until it spills does not count, so that such a part is flushed once per
// threshold of new text, as when its text went to the spill stream, rather
// than at every writer's question; a line a flush left open counts. Text
// that stays in the buffer for good (no destination, no spill) counts
// whole, so that once it passes three quarters of the threshold every
// writer's question flushes it, and a text outgrowing the buffer is refused
// at the flush that meets it, a step at a time. The one rule of every
// writer that flushes as it goes.
// While a writer holds the text back (HoldOutput), it is due only once it
// fills half the buffer, so that what a writer may still take back stays
// in the buffer and the output does not depend on the threshold.
inline bool FlushDue(const XMLProperties* props, DWORD used) {
  if (props->flush_threshold == 0) return false;
  if (props->sink.hold != 0) return used > props->output_capacity / 2;
  const DWORD open = props->sink.output_open < props->sink.output_done ? props->sink.output_open
                                                                        : props->sink.output_done;
  const DWORD finished = props->sink.held_for_spill ? props->sink.output_done - open : 0;
  return used - (finished < used ? finished : used) > (props->flush_threshold + 4) / 4 * 3;
}

// A writer holds the text of the buffer back from delivery while it may
// still take back what it wrote (a link it may cut again); holds nest, and
// each HoldOutput is matched by one ReleaseOutput.
inline void HoldOutput(XMLProperties* props) { ++props->sink.hold; }
inline void ReleaseOutput(XMLProperties* props) {
  if (props->sink.hold > 0) --props->sink.hold;
}

// Translates the text of the buffer from LMBCS into output_charset; returns
// 0. A text that is not yet finished by an earlier flush is translated
// behind output_done. When the result would not fit the buffer the text is
// left for the flush to translate piece by piece.
STATUS TranslateOutputBuffer(XMLProperties* props);

// Encodes the text of the buffer by the first kind of output_format that
// applies: base64 (straight into the open stream of a MIME-part generation,
// else into the buffer as one line), quoted-printable, formula-language
// string, JSON, iCalendar text; otherwise the text is left as it is.
// Returns 0; a stream that refuses the base64 text makes the next flush
// return ERR_QV_IO. Base64 keeps the last one or two bytes of a piece back
// until the next piece or the final flush, so that the pieces of a render
// make one base64 text.
STATUS WriteOutputBuffer(XMLProperties* props);

// Delivers the text of the buffer (final = 1 for the last flush of a
// render). Returns 0; 263 when memory for a conversion is not had, when a
// translation or encoding left to the flush has no destination and does not
// fit the buffer, or when a flush that is not final leaves more text than
// the buffer's capacity less kOutputReserve; ERR_QV_IO when the stream or spill
// file refuses a write; the status of an event destination that is not
// built. Afterwards the cursor is behind what stayed in the buffer (at its
// start after a delivery).
STATUS FlushOutputBuffer(XMLProperties* props, int final);

// The writers' flush protocol: when the text in the buffer is due
// (FlushDue), an open automatic link is closed and the text goes through
// the sink (final 0). Returns the flush's status
// (0 when nothing was due); a failure is also kept in output_status.
STATUS FlushOutputWhenDue(XMLProperties* props);

// The same sequence at once, with the given final flag (the end of a render
// runs it with 1). A flush that is not final leaves the text's last line (the
// lines whose cut depends on where the text ends) uncut in the buffer, so that
// no line end falls where the flush happened to fall; quoted-printable and
// base64 text goes out whole (its lines continue across flushes anyway).
STATUS FlushOutputNow(XMLProperties* props, int final);

// The sequence with final 0 for what comes after a render (a generator's
// postscript): it delivers every line, the last one included.
STATUS FlushOutputRest(XMLProperties* props);

// The clock of spill-file names: the time of day in hundredths of a second
// modulo 10,000. Tests may install their own (null restores the platform's).
using SpillClock = long (*)();
void SetSpillClock(SpillClock clock);

namespace sink {

// Length of the NUL-terminated text of the buffer from its start (never
// beyond capacity - 1): OutputTextLength when the cursor tells nothing.
DWORD BufferTextLength(const XMLProperties* props);

// Keeps the first failure of a flush in output_status.
void KeepFailure(XMLProperties* props, STATUS status);

}  // namespace sink

}  // namespace qv
