// The engine's base64 forms: line styles, the whole-buffer encoder, the
// streamed encoder that attachment extraction feeds piece by piece, the
// encoder into a cached stream, the lenient decoder, RFC 2047 encoded words
// for header values and the escaping of texts for JSON strings. The
// alphabet, the pair table and the decoding core are the platform's
// (platform/base64.h).
#pragma once
#include <cstdio>
#include <string_view>

#include "platform/types.h"

namespace qv {

class LSXLsiSession;

// Line styles: a code chosen by the caller that fixes line end, widths and
// extras. Codes outside 0-3 are taken as kBase64StyleLf.
constexpr WORD kBase64StyleCrLf = 0;    // CR LF
constexpr WORD kBase64StyleLf = 1;      // LF
constexpr WORD kBase64StyleFolded = 2;  // LF, a space begins every line (iCalendar folding)
constexpr WORD kBase64StyleJson = 3;    // CR LF, every line escaped for a JSON string

// The line width of the encoders when no line breaks are asked for.
constexpr WORD kBase64PlainWidth = 76;

struct Base64LineStyle {
  const char* lineEnd;       // "\r\n" or "\n"
  WORD lineEndLength;        // 1 or 2
  WORD encodeWidth;          // characters per line of Base64Encode
  WORD streamWidth;          // characters per line of the streamed encoder
  WORD extractWidth;         // ExtractAttachment: direct lines and finishing width
  WORD emitFinishWidth;      // EmitAttachment: finishing width
  bool continuationSpace;    // style 2
  bool jsonEscaped;          // style 3
};

// The row of a style code (any unknown code gives the LF row).
const Base64LineStyle& Base64StyleOf(WORD style);

// Input bytes that make one line of width characters (57 for 76).
constexpr DWORD Base64BytesPerLine(WORD width) { return width / 4u * 3u; }

// The lines of a style as the whole-buffer encoders write them: full lines
// of width characters and a last one holding the rest, each ended by the
// platform's line rule; after a full line of style 2 a space begins the
// next. Without breaks one line of any length, no line end.
struct Base64LineForm {
  DWORD width = kBase64PlainWidth;  // characters of a full line
  DWORD perLine = 0;                // input bytes of a full line
  std::string_view fullEnd;         // after a full line
  std::string_view lastEnd;         // after the last, shorter line
  bool escape = false;              // every line, its end included, escaped for JSON
};

// The form of a style code with line breaks (breaks != 0) or without.
Base64LineForm Base64FormOf(WORD style, int breaks);

// The widest line of a form: a full line, CR LF and a continuation space;
// and its escaped form, at most six bytes for each.
constexpr DWORD kBase64RawLineMax = 76 + 2 + 1;
constexpr DWORD kBase64EscapedLineMax = 6 * kBase64RawLineMax;

// One line of the form: the n bytes at data (n == perLine makes a full
// line) built at line (kBase64RawLineMax bytes) and, when the form escapes,
// escaped into escaped (kBase64EscapedLineMax bytes). Sets *text to what is
// to be written and returns its length.
DWORD Base64FormLine(const Base64LineForm& form, const BYTE* data, DWORD n, char* line,
                     char* escaped, const char** text);

// Characters of the current line of a streamed encoding: a style-3 line of
// 68 characters with its line end, every character escaped, fits.
constexpr DWORD kBase64LineCapacity = 160;
// Bytes of one line of the widest stream width (76 characters).
constexpr DWORD kBase64HeldBytes = Base64BytesPerLine(kBase64PlainWidth);

// The state of one streamed encoding, owned by the operation that runs the
// extraction. The owner zeroes it (value-initialises it), sets its outputs
// with Base64StreamStart, lets the platform deliver the bytes through
// Base64ExtractCallback and ends it with Base64StreamFinish. Output goes to
// the file when one is set, else to the buffer, else to the named cached
// stream of the session, else nowhere.
struct Base64StreamState {
  LSXLsiSession* session = nullptr;
  char streamName[16] = {};            // at most 15 characters
  // The bytes of the current line not yet written: a line is built whole
  // (by the platform's line writer) once its bytes are all there.
  BYTE held[kBase64HeldBytes] = {};
  DWORD heldCount = 0;
  char line[kBase64LineCapacity] = {};  // the line being written
  DWORD outputCount = 0;               // characters produced so far
  char* outputBuffer = nullptr;
  DWORD outputCapacity = 0;            // bytes of outputBuffer, its NUL included
  FILE* outputFile = nullptr;
  WORD lineStyle = 0;
  const char* lineEnd = nullptr;
  WORD lineEndLength = 0;
  // 0, or why output stopped: ERR_QV_BUFFER_TOO_SMALL when the next line
  // did not fit the buffer (the buffer keeps the lines before it), 263 when
  // the cached stream did not take a line.
  STATUS outputStatus = 0;
};

// Sets the style, its line end and the outputs of a zeroed state (file,
// buffer with its capacity, or session and stream name; unused ones null).
// A stream name is cut to 15 characters; "n/a" stands for none.
void Base64StreamStart(Base64StreamState* state, WORD style, FILE* file, char* buffer,
                       DWORD capacity, LSXLsiSession* session, const char* stream_name);

// One piece of a streamed encoding, with the signature of the platform's
// extraction callback: every byte goes into the state; each line that
// reaches the style's stream width is ended and written. Pieces may end
// anywhere, inside a group of three too. Returns 0, or the state's output
// status once output has failed (which ends the extraction).
STATUS Base64ExtractCallback(const BYTE* bytes, DWORD length, void* state);

// The direct form for bytes wholly in memory: whole lines of width
// characters (a multiple of 4, at most 76), the last one holding the rest
// with "=" padding, each with the state's line end, its continuation space
// at the start (style 2) and its escaping (style 3), written to the state's
// output. Returns 0 or the state's output status. The state must hold no
// bytes of a line begun by Base64ExtractCallback.
STATUS Base64WriteLines(Base64StreamState* state, const BYTE* data, DWORD length, WORD width);

// Ends a streamed encoding: the pending bits become a last character, "="
// pads the text, a line that reaches the finishing width is ended and
// continued, and the last line is ended and written (NUL after the text in
// a buffer). Returns the state's output count.
DWORD Base64StreamFinish(Base64StreamState* state, WORD finish_width);

// Encodes a buffer that is wholly in memory: with lines (lines != 0) in the
// style's lines and line ends, else unbroken (style 3 still escaped). With a
// file the text is written there and the result is 0; else it is written
// into buffer from its start, NUL-terminated, and the result is its length.
// The caller sizes the buffer. 0 without output when neither buffer nor file
// is given, data is null or length is 0. The session is not used.
DWORD Base64Encode(LSXLsiSession* session, char* buffer, const void* data, DWORD length,
                   FILE* file, WORD style, int lines);

// Encodes a buffer into the named cached stream of the session in lines of
// 76 characters, staged in the session's message buffer (which it
// overwrites): with lines, each line ends in LF (lf != 0) or CR LF.
// Returns the characters appended; 0 when data is null or length not above
// 0.
DWORD AppendBase64ToCachedStuff(LSXLsiSession* session, const void* data, int length,
                                const char* stream_name, WORD lf, int lines);

// Decodes base64 leniently (every character outside the alphabet, "="
// included, is skipped wherever it stands). output holds at least
// length * 3 / 4 bytes. Returns the number of bytes written.
DWORD Base64Decode(const char* text, char* output, DWORD length);

// A header value for MIME: with encode, RFC 2047 encoded words
// "=?UTF-8?B?...?=" of at most 75 characters each, every word holding whole
// UTF-8 characters of the text, separated by one space (an empty text gives
// one empty word); without, the text as it is. With escape the result is
// then escaped for a JSON string. A null text gives the empty text.
// Returns output, or null when output is null or the result does not fit
// its capacity with a NUL (output is then the empty text).
char* EncodeHeaderWord(LSXLsiSession* session, const char* text, char* output,
                       DWORD capacity, int encode, int escape);

// Escapes the NUL-terminated text in place as the inside of a JSON string:
// \" \\ \/ \b \f \n \r \t, and \u00XX for every other byte below 0x20.
// Nothing is cut: when the escaped text and its NUL do not fit capacity the
// text is left as it was and ERR_QV_BUFFER_TOO_SMALL is returned. A null or
// empty text is left alone (0).
STATUS EscapeJsonString(char* text, DWORD capacity);

// The JSON-escaped form of length bytes into out, which holds 6 * length
// bytes; returns the bytes written (no NUL).
DWORD EscapeJsonInto(const char* text, DWORD length, char* out);

}  // namespace qv
