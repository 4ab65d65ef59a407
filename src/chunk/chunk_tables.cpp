// The chunk methods of new tables and tab runs; each one run of the editing
// frame. The table methods prepare the session's table slots (column
// widths, fixed-width marks, the columns' option texts, the fit switch and
// a compiled hide formula) for the table builder and release them after.
#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

#include "LSXLsiSession.h"
#include "VexilRTChunk.h"
#include "VexilRTItem.h"
#include "builders/table.h"
#include "chunk/edit_frame.h"
#include "chunk/table_field_arms.h"
#include "core/globals.h"
#include "core/optstring.h"
#include "core/status_codes.h"
#include "core/table_slots.h"
#include "core/tracked.h"
#include "platform/formula.h"
#include "platform/memory.h"
#include "platform/status.h"
#include "records/action_codes.h"

namespace qv {
namespace {

constexpr int kListTexts = 20;
// The longer attribute form takes 26 characters besides its number, plus the terminator, so 34
// digits would still fit.
constexpr DWORD kCopyRoom = 61;  // room behind a copied text for its width attribute
constexpr long kPixelsPerInch = 96;
constexpr long kPixelMultiplierMax = 999;
constexpr double kTwipsPerInch = 1440.0;

bool Empty(const char* text) { return text == nullptr || text[0] == '\0'; }

// The message buffer emptied: no compiled formula held.
void EmptyMessageBuffer(LSXLsiSession* session) {
  session->messageWord = 0;
  session->messageBuffer[0] = '\0';
}

// Releases the columns' option texts and empties the slots.
void ReleaseColumnTexts(LSXLsiSession* session) {
  TableSlots& slots = session->globals->table;
  for (char*& text : slots.columnOptions) {
    if (text != nullptr) QV_FREE(session, text);
    text = nullptr;
  }
}

// Column i's width and option text from the caller's text. 0, 263 when the
// text cannot be copied, 20017 for a width past 16 bits.
STATUS PrepareColumn(LSXLsiSession* session, int i, const char* text, WORD table_width,
                     long pixels_per_inch) {
  TableSlots& slots = session->globals->table;
  // A column without text keeps the equal share and the cleared fixed mark that RunTable gave it.
  if (Empty(text)) return NOERROR;
  const DWORD length = static_cast<DWORD>(std::strlen(text));
  char* copy = static_cast<char*>(QV_ALLOC(session, length + kCopyRoom, 1));
  if (copy == nullptr) return kStatusOutOfMemory;
  std::memcpy(copy, text, length);
  copy[length] = '\0';
  // From here the slot owns the copy, so the returns below free nothing: ReleaseColumnTexts does
  // it for success and failure alike.
  slots.columnOptions[i] = copy;

  char value[kOptionValueBufferSize];
  if (!GetOptionValue(copy, "Width=", value)) return NOERROR;
  double w = LeadingDecimal(value);
  // A minus sign marks the column as fixed and is then dropped: "-1.5" is a fixed column of 1.5
  // inches, 2160 twips. A width of 0 is marked fixed too.
  if (w <= 0) {
    slots.fixedWidth[i] = 1;
    w = -w;
  }
  // Pixels are tested first, then percent; anything else is inches. "48px" at 96 pixels per inch
  // gives 720 twips, "50%" of a 9360 twip table gives 4680, and "2" gives 2880.
  const bool pixels = strcasestr(value, "px") != nullptr;
  const bool percent = !pixels && std::strchr(value, '%') != nullptr;
  double twips = 0;
  if (pixels)
    twips = w / static_cast<double>(pixels_per_inch) * kTwipsPerInch;
  else if (percent)
    twips = table_width * w / 100.0;
  else
    twips = w * kTwipsPerInch;
  // A width a 16-bit cell margin cannot hold is refused, never wrapped.
  if (twips >= 65536.0) return kCodeInvalidArgument;
  slots.columnWidths[i] = static_cast<WORD>(twips);
  // The attribute is written over the copy's terminator, with the sign and any fraction gone:
  // "-33.5%" adds width='33%'. Widths in inches add nothing.
  if (pixels || percent)
    std::snprintf(copy + length, kCopyRoom,
                  pixels ? " CellHTMLOther=\"width='%ld'\"" : " CellHTMLOther=\"width='%ld%%'\"",
                  static_cast<long>(w));
  return NOERROR;
}

// The hide formula of "HideFormula=", compiled into the message buffer.
// 0 (also without one), or the failure status with *handle null.
STATUS CompileHideFormula(LSXLsiSession* session, const char* options, DHANDLE* handle) {
  *handle = NULLHANDLE;
  char value[kOptionValueBufferSize];
  if (!GetOptionValue(options, "HideFormula=", value) || value[0] == '\0') return NOERROR;
  WORD length = 0;
  STATUS status = FormulaCompile(nullptr, 0, value, static_cast<WORD>(std::strlen(value)), handle,
                                 &length, nullptr, nullptr, nullptr, nullptr, nullptr);
  if (status != NOERROR) {
    *handle = NULLHANDLE;
    return status;
  }
  const void* bytes = MemLock(*handle);
  // The length is checked before the copy, since the compiled formula has to fit the message
  // buffer whole. On success the handle stays locked, and RunTable unlocks and frees it after the
  // run.
  if (bytes == nullptr || length > kMessageBufferSize) {
    if (bytes != nullptr) MemUnlock(*handle);
    MemFree(*handle);
    *handle = NULLHANDLE;
    return kStatusGenericFailure;
  }
  // Compiled bytes can include zeros, so the length word, not a terminator, tells where the
  // formula ends.
  std::memcpy(session->messageBuffer, bytes, length);
  session->messageWord = length;
  session->globals->table.hideFormulaHeld = 1;
  return NOERROR;
}

// Fills the session's table slots, makes the one table run and empties the slots again. The slots
// are shared by the whole session, so a new way out after the first PrepareColumn call must
// release the column texts, and one after the compile must release the formula as well.
WORD RunTable(VexilRTChunk* chunk, WORD rows, WORD columns, int fit, bool fit_from_options,
              const char* options, const char* const* texts, int text_count, int placement) {
  LSXLsiSession* session = chunk->session;
  TableSlots& slots = session->globals->table;
  char value[kOptionValueBufferSize];
  // Taken from the options, the fit switch is set before the size check, so a refused size still
  // changes it; the fit argument is stored after that check.
  if (fit_from_options)
    slots.fitToWindow =
        options != nullptr && GetOptionValue(options, "TableWidth=", value) && StartsNoCase(value, "FIT")
            ? 1
            : 0;
  PlacementScope place(chunk, placement);
  // This has to come before the division by columns below, which a count of 0 would break.
  if (rows < 1 || rows > kTableMaxRows || columns < 1 || columns > kTableMaxColumns)
    return kCodeInvalidArgument;
  if (!fit_from_options) slots.fitToWindow = fit;

  long pixels_per_inch = kPixelsPerInch;
  if (options != nullptr && GetOptionValue(options, "PixelMultiplier=", value)) {
    const long n = static_cast<long>(LeadingDecimal(value));
    // A multiplier outside 1 to 999 is ignored and 96 stays, which also keeps the divisor in
    // PrepareColumn above zero.
    if (n >= 1 && n <= kPixelMultiplierMax) pixels_per_inch = n;
  }
  const VexilRTItem* item = chunk->item;
  slots.totalWidth = item != nullptr ? item->defaultTableWidth : 0;
  // Whole twips, the remainder dropped: 9360 over 7 columns gives 1337 each. Without an item the
  // total is 0, and so are the shares and any percent widths.
  const WORD per_column = static_cast<WORD>(slots.totalWidth / columns);

  // Texts still held from before go first; PrepareColumn overwrites the slot pointers without
  // freeing them.
  ReleaseColumnTexts(session);
  STATUS prepared = NOERROR;
  // Every slot in use gets its default before any text is read, so a text's "Width=" overrides the
  // share and no mark of an earlier table remains.
  for (int i = 0; i < columns && i < kTableArgumentColumns; ++i) {
    slots.columnWidths[i] = per_column;
    slots.fixedWidth[i] = 0;
  }
  for (int i = 0; i < columns && i < kTableArgumentTexts && prepared == NOERROR; ++i)
    if (i < text_count && texts != nullptr)
      prepared = PrepareColumn(session, i, texts[i], slots.totalWidth, pixels_per_inch);
  // Checked once all widths are in, as the margins depend on the columns together.
  if (prepared == NOERROR && !TableMarginsFit(slots, columns, options))
    prepared = kCodeInvalidArgument;
  if (prepared != NOERROR) {
    ReleaseColumnTexts(session);
    return prepared;
  }

  EmptyMessageBuffer(session);
  chunk->status = NOERROR;
  DHANDLE formula = NULLHANDLE;
  // A formula that does not compile means no table at all. The failure is put in the chunk's words
  // and control falls through to the shared release steps, which still have the column texts to
  // free.
  if (options != nullptr && CompileHideFormula(session, options, &formula) != NOERROR) {
    chunk->errorCode = kCodeInvalidArgument;
    chunk->status = kStatusGenericFailure;
    EmptyMessageBuffer(session);
  } else {
    // Columns go before rows here, the reverse of this function's parameters. The result is read
    // from the chunk's status after the release steps.
    RunEditFrame(chunk, kActionTable, columns, rows, 0, 0, options, nullptr);
  }

  slots.hideFormulaHeld = 0;
  ReleaseColumnTexts(session);
  if (formula != NULLHANDLE) {
    MemUnlock(formula);
    MemFree(formula);
  }
  // Keeps the formula's bytes from being read later as message text.
  EmptyMessageBuffer(session);
  return chunk->status;
}

WORD RunTabs(VexilRTChunk* chunk, WORD count, int placement) {
  PlacementScope place(chunk, placement);
  return RunEditFrame(chunk, kActionTabs, count, 0, 0, 0, nullptr, nullptr);
}

}  // namespace

// The list is read up to the column count, but not past 20 entries, so a shorter table needs only
// as many pointers as it has columns. A null list leaves all columns at their defaults.
WORD VexilRTChunk::AppendTable(WORD rows, WORD columns, int fit, const char* options,
                               const char* const* cell_texts, int placement) {
  return RunTable(this, rows, columns, fit, false, options, cell_texts, kListTexts, placement);
}

WORD VexilRTChunk::AppendTable(WORD rows, WORD columns, const char* options, const char* t1,
                               const char* t2, const char* t3, const char* t4, const char* t5,
                               const char* t6, const char* t7, const char* t8, const char* t9,
                               const char* t10, const char* t11, const char* t12,
                               const char* t13, const char* t14, const char* t15,
                               const char* t16, const char* t17, const char* t18,
                               const char* t19, const char* t20) {
  const char* const texts[kListTexts] = {t1,  t2,  t3,  t4,  t5,  t6,  t7,  t8,  t9,  t10,
                                         t11, t12, t13, t14, t15, t16, t17, t18, t19, t20};
  // The 0 for fit is not used: with the flag true, "TableWidth=" in the options decides.
  return RunTable(this, rows, columns, 0, true, options, texts, kListTexts, 1);
}

WORD VexilRTChunk::InsertTable(WORD rows, WORD columns, const char* options, const char* t1,
                               const char* t2, const char* t3, const char* t4, const char* t5,
                               const char* t6, const char* t7, const char* t8, const char* t9,
                               const char* t10, const char* t11, const char* t12,
                               const char* t13, const char* t14, const char* t15,
                               const char* t16, const char* t17, const char* t18,
                               const char* t19, const char* t20) {
  const char* const texts[kListTexts] = {t1,  t2,  t3,  t4,  t5,  t6,  t7,  t8,  t9,  t10,
                                         t11, t12, t13, t14, t15, t16, t17, t18, t19, t20};
  // Same path as the append form above; the placement 0 is what makes it an insert.
  return RunTable(this, rows, columns, 0, true, options, texts, kListTexts, 0);
}

WORD VexilRTChunk::AppendTabs(WORD count, int placement) { return RunTabs(this, count, placement); }

WORD VexilRTChunk::AppendTabs(WORD count) { return RunTabs(this, count, 1); }

WORD VexilRTChunk::InsertTabs(WORD count) { return RunTabs(this, count, 1); }

}  // namespace qv
