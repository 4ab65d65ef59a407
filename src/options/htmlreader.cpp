// The cleaner's input reader: characters from memory, from the text records
// of a rich-text item or from a file, with the encoding, tab and control
// character rules the cleaner has always applied.
#include <cstring>

#include <unicode/ucnv.h>

#include "options/htmlclean.h"
#include "records/rtnotes.h"
#include "records/signatures.h"

namespace qv {

namespace {


// Windows-1252 and Mac Roman through ICU, one byte at a time; 0 means the
// byte maps to nothing and is skipped.
int MapByte(const char* set, int byte) {
  UErrorCode err = U_ZERO_ERROR;
  const char in = static_cast<char>(byte);
  UChar out[4];
  const int32_t n = ucnv_convert("UTF-16", set, reinterpret_cast<char*>(out), sizeof out, &in, 1, &err);
  if (U_FAILURE(err) || n < 4) return 0;
  // The result carries a byte-order mark; the character follows.
  const UChar c = out[0] == 0xFEFF || out[0] == 0xFFFE ? out[1] : out[0];
  const UChar v = out[0] == 0xFFFE ? static_cast<UChar>((c >> 8) | (c << 8)) : c;
  return v == 0xFFFD || v == 0x1A ? 0 : v;
}

int MapWindows(int c) {
  static int table[32];
  static bool made = false;
  if (!made) {
    for (int i = 0; i < 32; ++i) table[i] = MapByte("windows-1252", 128 + i);
    made = true;
  }
  return table[c - 128];
}

int MapMac(int c) {
  static int table[128];
  static bool made = false;
  if (!made) {
    for (int i = 0; i < 128; ++i) table[i] = MapByte("macintosh", 128 + i);
    made = true;
  }
  return table[c - 128];
}

// Moves the rich-text cursor to the next record that has text; false at the
// end. A paragraph record gives one blank (returned through blank).
bool NextRecord(HTMLInputStream* in, bool* blank) {
  *blank = false;
  RTRecordNode* n = in->node != nullptr ? in->node->next : in->records->head;
  for (; n != nullptr; n = n->next) {
    in->node = n;
    if (n->signature == SIG_CD_PARAGRAPH) {
      in->cursor = nullptr;
      *blank = true;
      return true;
    }
    if (IsText(n->signature) && n->length <= 8) continue;
    if (IsText(n->signature)) {
      const auto* extra = static_cast<const RTTextExtra*>(n->extra);
      if (extra != nullptr && extra->text != nullptr) {
        in->cursor = reinterpret_cast<const BYTE*>(extra->text);
        in->cursorEnd = in->cursor + extra->length;
      } else {
        in->cursor = reinterpret_cast<const BYTE*>(n->data) + 8;
        in->cursorEnd = reinterpret_cast<const BYTE*>(n->data) + n->length;
      }
      return true;
    }
    if (n->signature == SIG_CD_FILESEGMENT && n->length > 20) {
      in->cursor = reinterpret_cast<const BYTE*>(n->data) + 20;
      in->cursorEnd = reinterpret_cast<const BYTE*>(n->data) + n->length;
      return true;
    }
  }
  in->node = nullptr;
  return false;
}

// One byte of the source, -1 at the end; from_file tells where it came from.
int NextByte(HTMLInputStream* in, bool* from_file) {
  *from_file = in->file != nullptr;
  if (in->pendingByte >= 0) {
    const int b = in->pendingByte;
    in->pendingByte = -1;
    return b;
  }
  if (in->ended) return -1;
  if (in->file != nullptr) {
    *from_file = true;
    const int c = std::fgetc(in->file);
    if (c == EOF) in->ended = 1;
    return c == EOF ? -1 : c;
  }
  if (in->records != nullptr) {
    while (in->cursor == nullptr || in->cursor >= in->cursorEnd) {
      if (in->node != nullptr && in->node->signature != SIG_CD_FILESEGMENT && in->node->length == 8 &&
          in->cursor != nullptr) {
        in->ended = 1;
        return -1;
      }
      bool blank = false;
      if (!NextRecord(in, &blank)) {
        in->ended = 1;
        return -1;
      }
      if (blank) return ' ';
    }
    return *in->cursor++;
  }
  if (in->data != nullptr && in->position < in->size) return in->data[in->position++];
  in->ended = 1;
  return -1;
}

}  // namespace

int ReadHTMLChar(HTMLInputStream* in) {
  if (in == nullptr) return -1;
  if (in->pushedBack) {
    in->pushedBack = 0;
    const int c = in->pushedChar;
    if (c == '\n') {
      in->column = 1;
      ++in->line;
    } else {
      ++in->column;
    }
    return c;
  }
  if (in->pendingTabs > 0) {
    --in->pendingTabs;
    ++in->column;
    return ' ';
  }
  for (;;) {
    bool from_file = false;
    int c = NextByte(in, &from_file);
    if (c < 0) return -1;
    if (in->encoding == kHtmlEncIso2022) {
      // The bytes go on as they are; the converter of the run decodes the
      // escape sequences.
      if (c == 0) continue;
      if (c == '\n') {
        in->lastColumn = in->column;
        in->column = 1;
        ++in->line;
      } else {
        ++in->column;
      }
      return c;
    }
    // 0xFF never occurs in UTF-8: there it is a broken byte like any other
    // (below) rather than the end of the input, so that one byte in a
    // message cannot cut off the text after it.
    if (c == 0xFF && !from_file && in->encoding != kHtmlEncUtf8) {
      in->nbspFlag = 1;
      ++in->column;
      return ' ';
    }
    in->nbspFlag = 0;
    if (in->encoding == kHtmlEncUtf8 && c >= 0x80) {
      // A lead byte and its continuation bytes; a broken sequence gives the
      // replacement character, a sequence cut by the end ends the input.
      int need = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : -1;
      if (need < 0 || c >= 0xF8) {
        c = 0xFFFD;
      } else {
        int v = c & (0x3F >> need);
        int k = 0;
        for (; k < need; ++k) {
          bool f = false;
          const int b = NextByte(in, &f);
          if (b < 0) return -1;
          if ((b & 0xC0) != 0x80) {
            in->pendingByte = b;  // starts the next character
            break;
          }
          v = (v << 6) | (b & 0x3F);
        }
        static const int kMin[] = {0, 0x80, 0x800, 0x10000};
        if (k < need || v < kMin[need] || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) {
          v = 0xFFFD;
        }
        c = v;
      }
    }
    if (c == 0) continue;
    if (c == '\t') {
      const int tab = CleanerOptions.tabSize > 0 ? CleanerOptions.tabSize : 4;
      in->pendingTabs = tab - ((in->column - 1) % tab) - 1;
      ++in->column;
      return ' ';
    }
    if (c == '\n') {
      in->lastColumn = in->column;
      in->column = 1;
      ++in->line;
      return c;
    }
    if (c == 0x1B) return c;
    if (in->encoding != kHtmlEncRaw) {
      if (c < 32 && c != '\r') continue;
      // Bytes above 127 follow the file rule whatever their source.
      if (c >= 128 && c <= 255 && in->encoding == kHtmlEncMac) {
        c = MapMac(c);
        if (c == 0) continue;
      } else if (c >= 128 && c <= 159) {
        c = MapWindows(c);
        if (c == 0) continue;
      }
    }
    ++in->column;
    return c;
  }
}

void UngetHTMLChar(int c, HTMLInputStream* in) {
  if (in == nullptr || c < 0) return;
  in->pushedBack = 1;
  in->pushedChar = c;
  if (c == '\n') {
    --in->line;
    in->column = in->lastColumn;
  } else if (in->column > 1) {
    --in->column;
  }
}

}  // namespace qv
