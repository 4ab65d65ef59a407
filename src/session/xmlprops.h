// The render-options record of one generation (XMLProperties) and the writers
// that put tags and text at its output cursors.
//
// The record carries three output areas, each selected by a cursor number:
//   3  the main output buffer, provided by the generator (output_buffer,
//      output_capacity; 65,406 bytes as a rule);
//   1  the first side buffer, 2  the second side buffer (4,096 bytes each,
//      inside the record).
// Each cursor points at the terminating NUL of the text written so far. A
// null cursor stands for the start of its buffer (a zero-filled record has
// empty buffers).
//
// Every write is bounded by its buffer: a write that does not fit writes
// nothing, leaves the cursor where it was and reports kStatusOutOfMemory
// (263, "exhausted output buffer"); the first such status also stays in
// output_status until the main buffer is reset, so callers that go on writing
// can test once before they flush. An unknown cursor number, a null record or a
// cursor outside its buffer report kStatusBadArgument (1028).
//
// Only the fields these writers need are here so far; the renderer's and the
// option reader's fields join the record under their own names.
#pragma once
#include <cstdarg>
#include <cstddef>

#include "platform/types.h"

namespace qv {

class LSXLsiSession;

constexpr DWORD kMainOutputSize = 65406;  // the main output buffer of a generation
constexpr DWORD kSideOutputSize = 4096;   // each side buffer

// Cursor numbers of the writers.
constexpr int kSideCursor1 = 1;
constexpr int kSideCursor2 = 2;
constexpr int kMainCursor = 3;

// Markup levels.
constexpr WORD kMarkupPlain = 0;  // plain text and passthrough
constexpr WORD kMarkupHtml = 2;
constexpr WORD kMarkupXhtml = 4;

struct XMLProperties {
  LSXLsiSession* session = nullptr;

  // Side output: the cursor and the buffer it writes into.
  char* side_cursor1 = nullptr;
  char side_buffer1[kSideOutputSize] = {};
  char* side_cursor2 = nullptr;
  char side_buffer2[kSideOutputSize] = {};

  // Main output: the generator's buffer, its capacity in bytes and the cursor.
  char* output_cursor = nullptr;
  char* output_buffer = nullptr;
  DWORD output_capacity = 0;

  WORD markup_kind = kMarkupHtml;  // 2 HTML, 4 XHTML, 0 plain text or passthrough

  // First exhausted-buffer status since the last reset (0 = none).
  STATUS output_status = 0;
};

// Writes "<tag attrs style="...">" at the main cursor: a blank and the
// attribute text when it is non-empty, a blank and style="..." when the style
// text is non-empty, and a slash before ">" when self_closing is set and the
// markup level is not HTML. Returns the characters written: 0 for an empty or
// null tag and for a tag that does not fit (output_status then holds 263).
int PrintOpenTag(XMLProperties* props, const char* tag, const char* attrs, const char* style,
                 int self_closing);

// Writes "</tag>" at the main cursor for a non-empty tag.
STATUS PrintCloseTag(XMLProperties* props, const char* tag);

// Formats at the chosen cursor and advances it by the length written.
STATUS PrintOutputText(XMLProperties* props, int cursor, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
STATUS VPrintOutputText(XMLProperties* props, int cursor, const char* format, va_list args);

// Copies the text at the cursor (over whatever follows it) and advances the
// cursor to the new end. A null text writes nothing.
STATUS AppendOutputRaw(XMLProperties* props, int cursor, const char* text);

// Appends the text to whatever text begins at the cursor and advances the
// cursor to the new end of the whole. A null text writes nothing.
STATUS AppendOutputText(XMLProperties* props, int cursor, const char* text);

// Moves the cursor back to its buffer start. A count of 0, or one larger than
// the buffer, only writes a NUL there; otherwise that many bytes are cleared.
// Resetting the main cursor clears output_status.
STATUS ResetOutputBuffer(XMLProperties* props, int cursor, DWORD count);

}  // namespace qv
