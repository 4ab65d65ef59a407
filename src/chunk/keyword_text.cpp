// A keyword field's choices as text.
#include "chunk/keyword_text.h"

#include <cstdio>
#include <cstring>

#include "LSXLsiSession.h"
#include "VexilRTItem.h"
#include "chunk/insertions.h"
#include "core/status_codes.h"
#include "platform/status.h"
#include "platform/task.h"
#include "records/actioncontext.h"
#include "records/emitter.h"
#include "records/keyword.h"
#include "records/layouts.h"
#include "records/rtitemstate.h"
#include "records/rtnotes.h"

namespace qv {

namespace {

// Writes the choices of a keyword record as plain text into the item. The text is first put
// together in the session's message buffer, where its length is left in messageWord, and then
// emitted as one or more text records in the record's font. A NUL stands for a line break inside
// that text, so its length must come from messageWord and not from a string function.
constexpr char kLineBreak = '\0';

// The display text of a choice: before its first "|", trailing blanks cut.
WORD DisplayLength(const KeywordChoice& c) {
  // "Red |r" stops at the bar with 4 characters and loses the blank, giving 3. A choice that
  // begins with "|" gives 0.
  WORD n = 0;
  while (n < c.length && c.text[n] != '|') ++n;
  while (n > 0 && c.text[n - 1] == ' ') --n;
  return n;
}

}  // namespace

STATUS KeywordChoicesToText(RTActionContext* ctx, RTRecordNode* node, DWORD /*value*/,
                            WORD selection_mode) {
  if (ctx == nullptr || ctx->session == nullptr) return kStatusGenericFailure;
  // Remembered before node is replaced, because the selection mode is read differently for a node
  // the caller passed.
  const bool from_current = node == nullptr;
  if (from_current) node = ctx->currentNode;
  if (node == nullptr || node->data == nullptr) return kStatusGenericFailure;
  LSXLsiSession* session = ctx->session;
  KeywordList list;
  // A record that can't be read as a keyword list is passed over as a success, with nothing
  // written.
  if (!ReadKeywordList(reinterpret_cast<const BYTE*>(node->data), node->length, &list))
    return NOERROR;

  // The run is written in the item's current text header, which takes the
  // record's font (later text runs of the item keep it).
  VexilRTItem* item = ctx->emit.item;
  BYTE header[8] = {};
  if (item != nullptr && item->state != nullptr) {
    // Changes the item's own default header first and then copies it, so the local header carries
    // the same font.
    std::memcpy(item->state->defaultTextHeader + layout::CDTEXT::kFontIDAt, &list.fontId, 4);
    std::memcpy(header, item->state->defaultTextHeader, sizeof header);
  } else {
    std::memcpy(header + layout::CDTEXT::kFontIDAt, &list.fontId, 4);
  }

  // Marks are drawn unless a placeholder record follows or a hotspot begin record comes just
  // before.
  const bool marked =
      !((node->next != nullptr && node->next->signature == SIG_CD_PLACEHOLDER) ||
        (node->prev != nullptr && node->prev->signature == SIG_CD_V4HOTSPOTBEGIN));
  const bool one_column = KeywordColumns(list) == 1;
  const bool radio = KeywordIsRadio(list);

  char* out = session->messageBuffer;
  DWORD length = 0;
  // Keeps one byte back for the closing NUL.
  const DWORD capacity = kMessageBufferSize - 1;
  bool line_start = true;
  DWORD text_at = 0;
  KeywordChoice choice;
  for (WORD i = 0; NextKeywordChoice(list, i, &text_at, &choice); ++i) {
    if (choice.length == 0) continue;
    bool written;
    // Marked fields list each choice, selected or not. Without marks, the current record gives all
    // choices from mode 2 up and otherwise the selected ones; a passed node gives the selected
    // ones up to mode 2 and nothing above it.
    if (marked) written = true;
    else if (from_current) written = selection_mode >= 2 || choice.selected;
    else written = selection_mode <= 2 && choice.selected;
    if (!written) continue;
    const WORD shown = DisplayLength(choice);
    const char* mark = choice.selected ? "x" : " ";
    const char* format = marked ? (radio ? "(%s) %.*s  " : "[%s] %.*s  ") : "%.*s ";
    auto print = [&](char* to, size_t room) {
      return marked ? std::snprintf(to, room, format, mark, static_cast<int>(shown), choice.text)
                    : std::snprintf(to, room, format, static_cast<int>(shown), choice.text);
    };
    // Printing to null only measures, so a choice is written whole or not at all.
    const int n = print(nullptr, 0);
    if (n < 0) continue;
    const bool break_before = one_column && !line_start;
    // Sets line_start once written, so the next choice in a single column doesn't add a second
    // break.
    const bool break_after = !marked && selection_mode == 2 && i + 1 < list.count;
    const DWORD need = static_cast<DWORD>(n) + (break_before ? 1 : 0) + (break_after ? 1 : 0);
    // length never exceeds capacity, so the subtraction can't wrap. A choice that is too long is
    // skipped, and a shorter one after it may still fit.
    if (need > capacity - length) {
      TaskLogMessage("%s: a keyword choice does not fit the text of its field and is left out",
                     0, session->displayName);
      continue;
    }
    // In one marked column, "Red" selected and "Blue" not give "[x] Red  ", a NUL and "[ ] Blue
    // ": 9 + 1 + 10 = 20 bytes.
    if (break_before) out[length++] = kLineBreak;
    // The room includes the byte kept back for the NUL, which the next choice overwrites.
    print(out + length, capacity + 1 - length);
    length += static_cast<DWORD>(n);
    line_start = false;
    if (break_after) {
      out[length++] = kLineBreak;
      line_start = true;
    }
  }
  out[length] = '\0';
  session->messageWord = static_cast<WORD>(length);
  if (length == 0) return NOERROR;
  DWORD at = 0;
  while (at < length) {
    const DWORD piece = WholeCharacterPiece(out + at, length - at, kTextRecordTextLimit);
    // A piece of 0 would leave the position unchanged and the loop without an end.
    if (piece == 0) break;
    const STATUS status = EmitTextRecord(out + at, piece, header, &ctx->emit);
    if (status != NOERROR) return status;
    at += piece;
  }
  return NOERROR;
}

}  // namespace qv
