// Base64 line styles and encoders, the lenient decoder, encoded words and
// JSON escaping, on the platform's alphabet, pair table and decoder.
#include "media/base64.h"

#include <algorithm>
#include <cstring>

#include "LSXLsiSession.h"
#include "core/status_codes.h"
#include "options/text.h"
#include "platform/base64.h"
#include "platform/status.h"

namespace qv {
namespace {

// One row per style code; codes outside the table read row 1.
const Base64LineStyle kStyles[] = {
    // line end, its length, Base64Encode, stream, extract, emit finish, space, JSON
    {"\r\n", 2, 76, 76, 76, 76, false, false},
    {"\n", 1, 76, 76, 76, 76, false, false},
    {"\n", 1, 72, 72, 68, 72, true, false},
    {"\r\n", 2, 76, 68, 76, 76, false, true},
};

// The staging area of AppendBase64ToCachedStuff is handed to the stream
// whenever it holds more than half of the message buffer.
constexpr DWORD kStagingFlush = kMessageBufferSize / 2;

static_assert(kBase64RawLineMax <= kBase64LineCapacity, "a line with its end fits the state");

// RFC 2047 words: "=?UTF-8?B?" text "?=", at most 75 characters.
constexpr char kWordPrefix[] = "=?UTF-8?B?";
constexpr char kWordSuffix[] = "?=";
constexpr DWORD kEncodedWordMax = 75;
constexpr DWORD kWordOverhead = sizeof kWordPrefix - 1 + sizeof kWordSuffix - 1;
constexpr DWORD kWordBytes = (kEncodedWordMax - kWordOverhead) / 4 * 3;  // 45

// Where a line's characters begin in the state's line (after the
// continuation space of style 2).
DWORD LineOffset(const Base64StreamState* s) {
  return Base64StyleOf(s->lineStyle).continuationSpace ? 1 : 0;
}

// Writes n bytes of a finished line to the state's output.
void WriteOut(Base64StreamState* s, const char* text, DWORD n) {
  if (s->outputStatus != 0) return;
  if (s->outputFile != nullptr) {
    std::fwrite(text, 1, n, s->outputFile);
  } else if (s->outputBuffer != nullptr) {
    if (static_cast<unsigned long long>(s->outputCount) + n + 1 > s->outputCapacity) {
      s->outputStatus = ERR_QV_BUFFER_TOO_SMALL;
      return;
    }
    std::memcpy(s->outputBuffer + s->outputCount, text, n);
    s->outputBuffer[s->outputCount + n] = '\0';
  } else if (s->session != nullptr) {
    if (s->session->CopyToCachedStuff(n, s->streamName, text, 0) < n) {
      s->outputStatus = kStatusOutOfMemory;
      return;
    }
  }
  s->outputCount += n;
}

// Writes the state's line, used bytes with its line end, whole, escaped in
// style 3.
void WriteLine(Base64StreamState* s, DWORD used) {
  if (Base64StyleOf(s->lineStyle).jsonEscaped) {
    char escaped[kBase64EscapedLineMax];
    WriteOut(s, escaped, EscapeJsonInto(s->line, used, escaped));
  } else {
    WriteOut(s, s->line, used);
  }
}

// One line of the state's style built whole at the state's line by the
// platform's line writer: the n bytes at data, "=" padded when n is no
// multiple of three, its continuation space first, its line end last.
void PutLine(Base64StreamState* s, const BYTE* data, DWORD n) {
  const DWORD offset = LineOffset(s);
  if (offset == 1) s->line[0] = ' ';
  const std::string_view end(s->lineEnd, s->lineEndLength);
  WriteLine(s, offset + static_cast<DWORD>(Base64PutLine(data, n, end, s->line + offset)));
}

// A piece of a line already built by the line writer, as a line of its
// own: the continuation space and the line end of the style around it.
void PutEncodedLine(Base64StreamState* s, const char* text, DWORD n) {
  const DWORD offset = LineOffset(s);
  if (offset == 1) s->line[0] = ' ';
  std::memcpy(s->line + offset, text, n);
  std::memcpy(s->line + offset + n, s->lineEnd, s->lineEndLength);
  WriteLine(s, offset + n + s->lineEndLength);
}

// Writes n bytes to the file or into the buffer at *count.
void Put(FILE* file, char* buffer, DWORD* count, const char* text, DWORD n) {
  if (file != nullptr) {
    std::fwrite(text, 1, n, file);
    return;
  }
  if (text != buffer + *count) std::memcpy(buffer + *count, text, n);
  *count += n;
}

}  // namespace

const Base64LineStyle& Base64StyleOf(WORD style) {
  return style < sizeof kStyles / sizeof kStyles[0] ? kStyles[style] : kStyles[kBase64StyleLf];
}

Base64LineForm Base64FormOf(WORD style, int breaks) {
  Base64LineForm f;
  if (breaks) {
    const Base64LineStyle& st = Base64StyleOf(style);
    f.width = st.encodeWidth;
    f.lastEnd = std::string_view(st.lineEnd, st.lineEndLength);
    f.fullEnd = !st.continuationSpace ? f.lastEnd
                : st.lineEndLength == 2 ? std::string_view("\r\n ") : std::string_view("\n ");
    f.escape = st.jsonEscaped;
  }
  f.perLine = Base64BytesPerLine(static_cast<WORD>(f.width));
  return f;
}

DWORD Base64FormLine(const Base64LineForm& form, const BYTE* data, DWORD n, char* line,
                     char* escaped, const char** text) {
  const DWORD used = static_cast<DWORD>(
      Base64PutLine(data, n, n == form.perLine ? form.fullEnd : form.lastEnd, line));
  if (!form.escape) {
    *text = line;
    return used;
  }
  *text = escaped;
  return EscapeJsonInto(line, used, escaped);
}

void Base64StreamStart(Base64StreamState* state, WORD style, FILE* file, char* buffer,
                       DWORD capacity, LSXLsiSession* session, const char* stream_name) {
  const Base64LineStyle& st = Base64StyleOf(style);
  state->lineStyle = style;
  state->lineEnd = st.lineEnd;
  state->lineEndLength = st.lineEndLength;
  state->outputFile = file;
  state->outputBuffer = buffer;
  state->outputCapacity = buffer != nullptr ? capacity : 0;
  if (buffer != nullptr && capacity > 0) buffer[0] = '\0';
  state->session = session;
  std::memset(state->streamName, 0, sizeof state->streamName);
  if (session != nullptr) {
    std::strncpy(state->streamName, stream_name != nullptr ? stream_name : "n/a",
                 sizeof state->streamName - 1);
  }
}

STATUS Base64ExtractCallback(const BYTE* bytes, DWORD length, void* state) {
  auto* s = static_cast<Base64StreamState*>(state);
  if (s == nullptr || s->lineEnd == nullptr) return kStatusBadArgument;
  const DWORD per_line = Base64BytesPerLine(Base64StyleOf(s->lineStyle).streamWidth);
  DWORD i = 0;
  // The line begun by earlier pieces is completed first; then whole lines
  // go from the piece itself; what is left waits for the next piece.
  if (s->heldCount > 0) {
    i = std::min(per_line - s->heldCount, length);
    std::memcpy(s->held + s->heldCount, bytes, i);
    s->heldCount += i;
    if (s->heldCount < per_line) return s->outputStatus;
    PutLine(s, s->held, per_line);
    s->heldCount = 0;
  }
  for (; length - i >= per_line && s->outputStatus == 0; i += per_line) PutLine(s, bytes + i, per_line);
  if (s->outputStatus != 0) return s->outputStatus;
  std::memcpy(s->held, bytes + i, length - i);
  s->heldCount = length - i;
  return s->outputStatus;
}

STATUS Base64WriteLines(Base64StreamState* s, const BYTE* data, DWORD length, WORD width) {
  if (s == nullptr || s->lineEnd == nullptr || width == 0 || width % 4 != 0 ||
      width > kBase64LineCapacity / 2) {
    return kStatusBadArgument;
  }
  const DWORD per_line = Base64BytesPerLine(width);
  for (DWORD i = 0; i < length && s->outputStatus == 0; i += per_line)
    PutLine(s, data + i, std::min(per_line, length - i));
  return s->outputStatus;
}

DWORD Base64StreamFinish(Base64StreamState* s, WORD finish_width) {
  if (s == nullptr || s->lineEnd == nullptr) return 0;
  const DWORD held = s->heldCount;
  s->heldCount = 0;
  if (held == 0) return s->outputCount;
  // The last line's characters: those its whole bytes give (six bits
  // each), then the last character and the padding of a group that is not
  // whole. A finishing width narrower than the line ends it at the first of
  // these last characters that reaches the width; the rest goes on a line
  // of its own.
  const DWORD chars = (held + 2) / 3 * 4;
  const DWORD from_bits = held * 8 / 6;
  const DWORD cut = std::max<DWORD>(from_bits + 1, finish_width);
  if (held % 3 == 0 || cut >= chars) {
    PutLine(s, s->held, held);
    return s->outputCount;
  }
  char text[kBase64RawLineMax];
  Base64PutLine(s->held, held, {}, text);
  PutEncodedLine(s, text, cut);
  PutEncodedLine(s, text + cut, chars - cut);
  return s->outputCount;
}

DWORD Base64Encode(LSXLsiSession* /*session*/, char* buffer, const void* data, DWORD length,
                   FILE* file, WORD style, int lines) {
  if ((buffer == nullptr && file == nullptr) || data == nullptr || length == 0) return 0;
  // Without lines style 3 is escaped still.
  Base64LineForm form = Base64FormOf(style, lines);
  form.escape = Base64StyleOf(style).jsonEscaped;
  const DWORD per_line = form.perLine;
  const auto* bytes = static_cast<const BYTE*>(data);
  char line[kBase64RawLineMax];
  char escaped_line[kBase64EscapedLineMax];
  DWORD count = 0;
  // Lines are built in place in the buffer, or in the line area for a file
  // and for escaping.
  auto emit = [&](DWORD i, DWORD n) {
    char* at = file == nullptr && !form.escape ? buffer + count : line;
    const char* text = nullptr;
    const DWORD used = Base64FormLine(form, bytes + i, n, at, escaped_line, &text);
    Put(file, buffer, &count, text, used);
  };
  DWORD i = 0;
  for (; length - i >= per_line; i += per_line) emit(i, per_line);
  if (i < length) emit(i, length - i);
  if (file != nullptr) return 0;
  buffer[count] = '\0';
  return count;
}

DWORD AppendBase64ToCachedStuff(LSXLsiSession* session, const void* data, int length,
                                const char* stream_name, WORD lf, int lines) {
  if (session == nullptr || data == nullptr || length <= 0) return 0;
  const auto* bytes = static_cast<const BYTE*>(data);
  const DWORD size = static_cast<DWORD>(length);
  const std::string_view end = !lines ? "" : lf ? "\n" : "\r\n";
  const DWORD per_line = Base64BytesPerLine(kBase64PlainWidth);
  char* stage = session->messageBuffer;
  DWORD staged = 0;
  DWORD total = 0;
  stage[0] = '\0';
  auto flush = [&] {
    if (staged > 0) total += session->CopyToCachedStuff(staged, stream_name, stage, 0);
    staged = 0;
  };
  for (DWORD i = 0; i < size; i += per_line) {
    staged += static_cast<DWORD>(
        Base64PutLine(bytes + i, std::min(per_line, size - i), end, stage + staged));
    if (staged > kStagingFlush) flush();
  }
  flush();
  return total;
}

DWORD Base64Decode(const char* text, char* output, DWORD length) {
  if (text == nullptr || output == nullptr) return 0;
  return static_cast<DWORD>(
      Base64DecodeLenient(text, length, reinterpret_cast<unsigned char*>(output)));
}

char* EncodeHeaderWord(LSXLsiSession* /*session*/, const char* text, char* output,
                       DWORD capacity, int encode, int escape) {
  if (output == nullptr || capacity == 0) return nullptr;
  output[0] = '\0';
  if (text == nullptr) return output;
  const size_t length = std::strlen(text);
  const auto* bytes = reinterpret_cast<const BYTE*>(text);
  size_t pos = 0;
  auto fail = [&]() -> char* {
    output[0] = '\0';
    return nullptr;
  };
  if (encode) {
    size_t at = 0;
    do {
      size_t n = std::min<size_t>(kWordBytes, length - at);
      // A word ends before a UTF-8 continuation byte, so that every word
      // holds whole characters.
      if (at + n < length) {
        size_t k = n;
        while (k > 0 && (bytes[at + k] & 0xC0) == 0x80) --k;
        if (k > 0) n = k;
      }
      const size_t need = (at > 0 ? 1 : 0) + kWordOverhead + (n + 2) / 3 * 4;
      if (pos + need + 1 > capacity) return fail();
      if (at > 0) output[pos++] = ' ';
      std::memcpy(output + pos, kWordPrefix, sizeof kWordPrefix - 1);
      pos += sizeof kWordPrefix - 1;
      pos += Base64EncodeTo(bytes + at, n, output + pos);
      std::memcpy(output + pos, kWordSuffix, sizeof kWordSuffix - 1);
      pos += sizeof kWordSuffix - 1;
      at += n;
    } while (at < length);
  } else {
    if (length + 1 > capacity) return fail();
    std::memcpy(output, text, length);
    pos = length;
  }
  output[pos] = '\0';
  if (escape && pos > 0 && EscapeJsonString(output, capacity) != 0) return fail();
  return output;
}

DWORD EscapeJsonInto(const char* text, DWORD length, char* out) {
  DWORD n = 0;
  for (DWORD i = 0; i < length; ++i) {
    size_t k = JsonEscapeByte(static_cast<unsigned char>(text[i]), out + n);
    if (k == 0) out[n++] = text[i];
    n += static_cast<DWORD>(k);
  }
  return n;
}

STATUS EscapeJsonString(char* text, DWORD capacity) {
  if (text == nullptr || capacity == 0 || text[0] == '\0') return 0;
  const size_t length = strnlen(text, capacity);
  if (length == capacity) return ERR_QV_BUFFER_TOO_SMALL;  // no NUL within the buffer
  char form[8];
  size_t escaped = 0;
  for (size_t i = 0; i < length; ++i) {
    size_t k = JsonEscapeByte(static_cast<unsigned char>(text[i]), form);
    escaped += k == 0 ? 1 : k;
  }
  if (escaped + 1 > capacity) return ERR_QV_BUFFER_TOO_SMALL;
  // From the end backwards: the escaped form never overtakes the bytes not
  // yet read.
  size_t p = escaped;
  text[p] = '\0';
  for (size_t i = length; i-- > 0;) {
    size_t k = JsonEscapeByte(static_cast<unsigned char>(text[i]), form);
    if (k == 0) {
      form[0] = text[i];
      k = 1;
    }
    p -= k;
    std::memcpy(text + p, form, k);
  }
  return 0;
}

}  // namespace qv
