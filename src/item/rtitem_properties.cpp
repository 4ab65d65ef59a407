// The item's properties: the property table, the accessors by name and the
// formula items of the note.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <strings.h>

#include "VexilRTItem.h"
#include "core/errhook.h"
#include "core/status_codes.h"
#include "core/tracked.h"
#include "item/item_properties.h"
#include "options/colors.h"
#include "platform/cset.h"
#include "platform/formula.h"
#include "platform/memory.h"
#include "platform/nsf.h"
#include "platform/status.h"
#include "platform/task.h"
#include "records/rtitemstate.h"
#include "core/globals.h"

namespace qv {

// Gives access to an item's properties by name: a static table maps each name to an id, a type and
// a read-only flag, and the text and number accessors switch on that id. Font and file texts sit
// in item fields that hold either one of the shared constants below or a copy owned by the item
// and taken from the session's pool. Formula properties have no field; setting one compiles the
// text into an item of the note, and reading one turns that item back into text. Refusals, compile
// errors and formula reads all write into the session's message buffer, so each overwrites what
// the previous one left there.
const char kTextBlue[] = "BLUE";
const char kTextBlueBold[] = "BLUE +BOLD";
const char kTextBlueUnderline[] = "BLUE +UNDERLINE";
const char kTextDarkGreenUnderline[] = "DARKGREEN +UNDERLINE";
const char kTextDefaultCd[] = "default.cd";
const char kTextHighlight[] = "Highlight";
const char kTextRedBold[] = "RED +BOLD";

// Compares addresses, not letters, because the question is who owns the text. A pool copy that
// spells "BLUE" gives false and may be freed, while the array kTextBlue gives true and must not
// be. A new default constant has to be added to this list, or replacing it would hand static
// memory to the pool.
bool IsBuiltinPropertyText(const char* text) {
  static const char* const kBuiltins[] = {kTextBlue,      kTextBlueBold,  kTextBlueUnderline,
                                          kTextDarkGreenUnderline, kTextDefaultCd,
                                          kTextHighlight, kTextRedBold};
  for (const char* builtin : kBuiltins)
    if (text == builtin) return true;
  return false;
}

// Item rows have no get or set action, no value slot, and are all enabled.
#define QV_ITEM_ROW(name, type, id, read_only) \
  { name, type, 0, id, 0, 0, read_only, 0, 1 }
// The table is passed on without a count, so the row with the null name has to stay last.
const lsxproperty_info kItemProperties[] = {
    QV_ITEM_ROW("AutoMergeText", kPropertyNumber, kItemPropAutoMergeText, 0),
    QV_ITEM_ROW("AutoSave", kPropertyNumber, kItemPropAutoSave, 0),
    QV_ITEM_ROW("ContainerType", kPropertyText, kItemPropContainerType, 1),
    QV_ITEM_ROW("FieldName", kPropertyText, kItemPropFieldName, 1),
    QV_ITEM_ROW("FilePath", kPropertyText, kItemPropFilePath, 1),
    QV_ITEM_ROW("Handle", kPropertyNumber, kItemPropHandle, 1),
    QV_ITEM_ROW("HighlightFont", kPropertyText, kItemPropHighlightFont, 0),
    QV_ITEM_ROW("HyperlinkFont", kPropertyText, kItemPropHyperlinkFont, 0),
    QV_ITEM_ROW("IsConnected", kPropertyNumber, kItemPropIsConnected, 1),
    QV_ITEM_ROW("Modified", kPropertyNumber, kItemPropModified, 0),
    QV_ITEM_ROW("NoteID", kPropertyText, kItemPropNoteID, 1),
    QV_ITEM_ROW("PermanentPen", kPropertyNumber, kItemPropPermanentPen, 0),
    QV_ITEM_ROW("PermanentPenFont", kPropertyText, kItemPropPermanentPenFont, 0),
    QV_ITEM_ROW("Server", kPropertyText, kItemPropServer, 1),
    QV_ITEM_ROW("URLFont", kPropertyText, kItemPropURLFont, 0),
    QV_ITEM_ROW("DefaultTableWidth", kPropertyNumber, kItemPropDefaultTableWidth, 0),
    QV_ITEM_ROW("ForceToWindow", kPropertyNumber, kItemPropForceToWindow, 0),
    QV_ITEM_ROW("CacheRecords", kPropertyNumber, kItemPropCacheRecords, 0),
    QV_ITEM_ROW("ImportNativeImages", kPropertyNumber, kItemPropImportNativeImages, 0),
    QV_ITEM_ROW("ImportExportFile", kPropertyText, kItemPropImportExportFile, 0),
    QV_ITEM_ROW("ActionHotspotFont", kPropertyText, kItemPropActionHotspotFont, 0),
    QV_ITEM_ROW("WebQueryOpen", kPropertyText, kItemPropWebQueryOpen, 0),
    QV_ITEM_ROW("WebQuerySave", kPropertyText, kItemPropWebQuerySave, 0),
    QV_ITEM_ROW("SuppressMessages", kPropertyNumber, kItemPropSuppressMessages, 0),
    QV_ITEM_ROW("CacheLinkMatching", kPropertyNumber, kItemPropCacheLinkMatching, 0),
    QV_ITEM_ROW("WindowTitle", kPropertyText, kItemPropWindowTitle, 0),
    QV_ITEM_ROW("PopUpFont", kPropertyText, kItemPropPopUpFont, 0),
    QV_ITEM_ROW("ClientPreference", kPropertyText, kItemPropClientPreference, 0),
    QV_ITEM_ROW("AutoDecrypt", kPropertyNumber, kItemPropAutoDecrypt, 0),
    QV_ITEM_ROW("HTMLHeadContent", kPropertyText, kItemPropHTMLHeadContent, 0),
    {nullptr, 0, 0, 0, 0, 0, 0, 0, 0},
};
#undef QV_ITEM_ROW

namespace {

constexpr const char* kReadOnlyText = "%s: Unable to set read-only property '%s'";
constexpr WORD kFormulaErrorTextLimit = 1000;  // bytes of the status text in a formula message

// The note item behind a formula property; null for other properties.
const char* FormulaItemName(WORD id) {
  switch (id) {
    case kItemPropWebQueryOpen: return "$WEBQueryOpen";
    case kItemPropWebQuerySave: return "$WEBQuerySave";
    case kItemPropWindowTitle: return "$WindowTitle";
    case kItemPropHTMLHeadContent: return "$HTMLHeadTag";
    // The text accessors call this only under the same four ids, so they do not meet the null. A
    // further formula property needs a case here and in both of those switches.
    default: return nullptr;
  }
}

// Without a session there is neither a buffer nor a display name to build the message from, so the
// refusal stays silent.
void RaiseReadOnly(LSXLsiSession* s, const char* name) {
  if (s == nullptr) return;
  FormatSessionMessage(s->messageBuffer, kReadOnlyText, s->displayName, name);
  RaiseErrorText(s->messageBuffer);
}

// "<display name>: <status text>" to the error hook and the log.
void ReportFormulaFailure(LSXLsiSession* s, STATUS status) {
  if (s == nullptr) return;
  FormatSessionMessage(s->messageBuffer, "%s: ", s->displayName);
  // The prefix is measured so that the status text can be written directly behind it, over its
  // terminator.
  const size_t used = std::strlen(s->messageBuffer);
  StatusGetText(0, status, s->messageBuffer + used, kFormulaErrorTextLimit + 1);
  RaiseErrorText(s->messageBuffer);
  // The finished message is passed as an argument of "%s", so a percent sign in a name or status
  // text is not taken for a format.
  TaskLogMessage("%s", status, s->messageBuffer);
}

// Compiles the formula text; 0 and the compiled formula's handle and
// length, or the compiler's status.
STATUS CompileFormula(const char* text, WORD length, DHANDLE* formula, WORD* formula_length) {
  STATUS error = 0;
  STATUS status = FormulaCompile(nullptr, 0, text, length, formula, formula_length, &error,
                                 nullptr, nullptr, nullptr, nullptr);
  // The compiler answers twice, with the call's own status and with an error for the formula text.
  // The call's status wins, and the second counts only when the call itself succeeded.
  return status != NOERROR ? status : error;
}

// Replaces the note's item by a formula item holding the compiled formula,
// its length rounded up to an even number; frees the formula's handle.
STATUS StoreFormulaItem(NOTEHANDLE note, const char* item_name, DHANDLE formula,
                        WORD formula_length) {
  // The old item goes first so that the append does not leave two items of the same name. The
  // result is ignored, since the note may not hold such an item yet.
  ItemDelete(note, item_name, 0);
  // A length of 7 becomes 8, and 8 stays 8. The copy below uses the unrounded length, so it does
  // not read past the end of the formula.
  const DWORD even = formula_length + (formula_length & 1u);
  void* value = nullptr;
  STATUS status = ItemAppendInPlace(note, 0, item_name, 0, TYPE_FORMULA, even, &value);
  if (status == NOERROR) {
    const void* bytes = MemLock(formula);
    if (bytes != nullptr) std::memcpy(value, bytes, formula_length);
    MemUnlock(formula);
  }
  // Reached whether or not the append worked, so a caller must neither use nor free the formula's
  // handle after this call.
  MemFree(formula);
  return status;
}

// Yes/no numbers: the value truncated toward zero; its low 16 bits decide.
short YesNo(double value) {
  // 0.9 gives 0 and so does 65536, whose low 16 bits are clear; 65537 and -1 both give 1.
  const double low = std::fmod(std::trunc(value), 65536.0);  // NaN for NaN and infinities
  // NaN is unequal to itself, so the first comparison turns NaN and infinities into 0.
  return (low == low && low != 0.0) ? 1 : 0;
}

// Inches to twips, truncated to an unsigned 16-bit number.
WORD InchesToTwips(double inches) {
  // Values outside the range wrap and are not clamped. At 1440 twips to the inch, 1.5 gives 2160,
  // 50 gives 72000 and wraps to 6464, and -1 gives -1440, which is raised to 64096.
  double low = std::fmod(std::trunc(inches * kTwipsPerInch), 65536.0);
  if (low != low) return 0;
  if (low < 0) low += 65536.0;
  return static_cast<WORD>(low);
}

// The text a needs no terminator, since only a_length bytes of it are compared; b must have one.
// Comparing the lengths first keeps a mere prefix from matching.
bool SameTextNoCase(const char* a, size_t a_length, const char* b) {
  return a_length == std::strlen(b) && strncasecmp(a, b, a_length) == 0;
}

}  // namespace

// Returns the pointer the caller must store in place of current: the default constant, current
// itself, or a new pool copy. Since current may have been freed by then, dropping the result would
// leave the field pointing at released memory.
const char* VexilRTItem::SetPropertyTextWithDefault(const char* value, WORD length,
                                                    const char* current,
                                                    const char* default_text) {
  // A length of 0 means that value is terminated and is measured here; a null value counts as
  // empty text.
  const size_t n = length != 0 ? length : (value != nullptr ? std::strlen(value) : 0);
  const char* text = value != nullptr ? value : "";
  auto give_up_current = [&]() {
    if (current != nullptr && !IsBuiltinPropertyText(current))
      QV_FREE(session, const_cast<char*>(current));
  };
  // A match with the default stores the shared constant instead of a copy. Setting HighlightFont
  // to "red +bold" therefore reads back as "RED +BOLD".
  if (SameTextNoCase(text, n, default_text)) {
    give_up_current();
    return default_text;
  }
  // Letter case is ignored here too, so a value that differs from the current text only in case
  // leaves the old spelling in place.
  if (current != nullptr && SameTextNoCase(text, n, current)) return current;
  char* copy = static_cast<char*>(QV_ALLOC(session, static_cast<DWORD>(n) + 1, 0));
  give_up_current();
  // The old text is already released at this point, so the field falls back to the default
  // constant and does not keep a stale pointer.
  if (copy == nullptr) return default_text;
  if (n > 0) {  // one byte is the pool's shared empty text, never written
    std::memcpy(copy, text, n);
    copy[n] = '\0';
  }
  return copy;
}

// Looks up the row by name and switches on its id. A result of 1 means that the name is a writable
// text property, not that the value took effect: a formula that fails to compile is reported and
// still gives 1. Unknown, read-only and numeric properties give 0.
int VexilRTItem::SetPropertyText(const char* name, const char* value, WORD length) {
  if (name == nullptr) return 0;
  // Without a value nothing is set; the result only tells whether the name contains an equals
  // sign.
  if (value == nullptr) return std::strchr(name, '=') != nullptr ? 1 : 0;
  const lsxproperty_info* row = FindPropertyRow(kItemProperties, name);
  if (row == nullptr) return 0;
  if (row->readOnly) {
    RaiseReadOnly(session, name);
    return 0;
  }
  // The cap keeps the cast from wrapping. A text of 65536 bytes would otherwise get length 0,
  // which the formula properties below take as a request to delete.
  const WORD n = length != 0 ? length : static_cast<WORD>(strnlen(value, 0xFFFF));
  switch (row->propertyId) {
    case kItemPropHighlightFont:
      highlightFont = SetPropertyTextWithDefault(value, n, highlightFont, kTextRedBold);
      break;
    case kItemPropHyperlinkFont:
      hyperlinkFont = SetPropertyTextWithDefault(value, n, hyperlinkFont, kTextBlueUnderline);
      break;
    case kItemPropActionHotspotFont:
      actionHotspotFont =
          SetPropertyTextWithDefault(value, n, actionHotspotFont, kTextDarkGreenUnderline);
      break;
    case kItemPropPermanentPenFont:
      permanentPenFont = SetPropertyTextWithDefault(value, n, permanentPenFont, kTextBlueBold);
      break;
    case kItemPropURLFont:
      urlFont = SetPropertyTextWithDefault(value, n, urlFont, kTextBlueUnderline);
      break;
    case kItemPropPopUpFont:
      popUpFont = SetPropertyTextWithDefault(value, n, popUpFont, kTextHighlight);
      break;
    case kItemPropImportExportFile:
      importExportFile = SetPropertyTextWithDefault(value, n, importExportFile, kTextDefaultCd);
      break;
    case kItemPropWebQueryOpen:
    case kItemPropWebQuerySave:
    case kItemPropWindowTitle:
    case kItemPropHTMLHeadContent: {
      const char* item_name = FormulaItemName(row->propertyId);
      // Empty text removes the note's item, and the property then reads as empty.
      if (n == 0) {
        ItemDelete(noteHandle, item_name, 0);
        break;
      }
      DHANDLE formula = NULLHANDLE;
      WORD formula_length = 0;
      // Compiling comes before StoreFormulaItem deletes anything, so a formula with an error
      // leaves the note's existing item untouched.
      const STATUS status = CompileFormula(value, n, &formula, &formula_length);
      if (status != NOERROR) {
        ReportFormulaFailure(session, status);
        break;
      }
      StoreFormulaItem(noteHandle, item_name, formula, formula_length);
      break;
    }
    case kItemPropClientPreference: {
      // Only "Web", in any letter case, selects the web style; other texts, the empty one
      // included, count as Notes.
      const int notes = SameTextNoCase(value, n, "Web") ? 0 : 1;
      if (state != nullptr) state->clientPreference = notes;
      // This call takes neither item nor session, so the color name style is set even when the
      // item has no state.
      SetColorNameStyle(notes != 0 ? ColorNameStyle::kNotes : ColorNameStyle::kWeb);
      break;
    }
    default:
      return 0;
  }
  return 1;
}

// Picks a source text by property id, then copies it cut to size. The result is the number of
// bytes copied without the terminator, and 0 for an unknown name or a missing buffer. Numeric
// properties give empty text.
WORD VexilRTItem::GetPropertyText(const char* name, char* buffer, WORD size) {
  if (buffer != nullptr && size > 0) buffer[0] = '\0';
  const lsxproperty_info* row = FindPropertyRow(kItemProperties, name);
  if (row == nullptr) return 0;
  // Declared outside the switch because text may point into it until the final copy.
  char number[16];
  const char* text = "";
  switch (row->propertyId) {
    case kItemPropHighlightFont: text = highlightFont; break;
    case kItemPropHyperlinkFont: text = hyperlinkFont; break;
    case kItemPropActionHotspotFont: text = actionHotspotFont; break;
    case kItemPropPermanentPenFont: text = permanentPenFont; break;
    case kItemPropURLFont: text = urlFont; break;
    case kItemPropPopUpFont: text = popUpFont; break;
    case kItemPropImportExportFile: text = importExportFile; break;
    case kItemPropFieldName: text = itemName; break;
    case kItemPropFilePath: text = databasePath; break;
    case kItemPropServer: text = server; break;
    case kItemPropNoteID:
      // Lower-case hexadecimal without leading zeros: a note id of 2298 gives "8fa".
      std::snprintf(number, sizeof number, "%lx", static_cast<unsigned long>(noteId));
      text = number;
      break;
    case kItemPropClientPreference:
      text = state != nullptr && state->clientPreference != 0 ? "Notes" : "Web";
      break;
    case kItemPropWebQueryOpen:
    case kItemPropWebQuerySave:
    case kItemPropWindowTitle:
    case kItemPropHTMLHeadContent:
      // The formula is read into the session's message buffer, so the property stays empty without
      // a session or a connection.
      if (isConnected && session != nullptr) {
        GetFormulaItem(FormulaItemName(row->propertyId), session->messageBuffer,
                       static_cast<WORD>(kMessageBufferSize - 1));
        text = session->messageBuffer;
      }
      break;
    default: break;
  }
  if (text == nullptr) text = "";
  // The length as the character-set service measures the text.
  DWORD length = 0;
  DWORD bytes = 0;
  const CSETINFO* cset = session != nullptr && session->globals != nullptr
                             ? session->globals->platformCharset
                             : CsetGetNative();
  // The byte count is taken to include the terminator, so 6 bytes mean a length of 5. If the
  // service fails, the plain string length is used.
  if (CsetBytesForChars(cset, text, CSET_NULTERM, &bytes) == NOERROR)
    length = bytes > 0 ? bytes - 1 : 0;
  else
    length = static_cast<DWORD>(std::strlen(text));
  if (buffer == nullptr || size == 0) return 0;
  // One byte stays reserved for the terminator: a text of 10 bytes and a size of 8 give 7 bytes
  // and a result of 7.
  if (length > static_cast<DWORD>(size) - 1) length = size - 1u;
  // The caller's buffer may be the session's message buffer, which is also the source for formula
  // properties, so the copy has to allow overlap.
  std::memmove(buffer, text, length);
  buffer[length] = '\0';
  return static_cast<WORD>(length);
}

// The result is 0 on each path, so it does not tell a stored value from an unknown or refused
// name. Text properties are ignored without a message.
WORD VexilRTItem::SetPropertyNumber(const char* name, double value) {
  const lsxproperty_info* row = FindPropertyRow(kItemProperties, name);
  if (row == nullptr) return 0;
  if (row->readOnly) {
    RaiseReadOnly(session, name);
    return 0;
  }
  switch (row->propertyId) {
    case kItemPropAutoMergeText: autoMergeText = static_cast<WORD>(YesNo(value)); break;
    case kItemPropAutoSave: autoSave = YesNo(value); break;
    case kItemPropModified: modified = YesNo(value); break;
    case kItemPropPermanentPen: permanentPen = YesNo(value); break;
    case kItemPropCacheRecords: cacheRecords = static_cast<WORD>(YesNo(value)); break;
    case kItemPropImportNativeImages: importNativeImages = YesNo(value); break;
    case kItemPropSuppressMessages: suppressMessages = YesNo(value); break;
    case kItemPropCacheLinkMatching: cacheLinkMatching = YesNo(value); break;
    case kItemPropAutoDecrypt: autoDecrypt = YesNo(value); break;
    case kItemPropForceToWindow:
      // This flag lives in the state record, not in the item, so without a state the value is
      // dropped.
      if (state != nullptr) state->forceToWindow = YesNo(value);
      break;
    // Kept in whole twips, so fractions of a twip are lost: 1.0004 inches is stored as 1440 and
    // reads back as 1.
    case kItemPropDefaultTableWidth: defaultTableWidth = InchesToTwips(value); break;
    default: break;
  }
  return 0;
}

// Reads the field or state value behind the id. Unknown names, text properties without a number
// and values of an absent state all give 0.
double VexilRTItem::GetPropertyNumber(const char* name) {
  const lsxproperty_info* row = FindPropertyRow(kItemProperties, name);
  if (row == nullptr) return 0;
  switch (row->propertyId) {
    case kItemPropAutoMergeText: return autoMergeText;
    case kItemPropAutoSave: return autoSave;
    case kItemPropPermanentPen: return permanentPen;
    case kItemPropForceToWindow: return state != nullptr ? state->forceToWindow : 0;
    case kItemPropCacheRecords: return cacheRecords;
    case kItemPropImportNativeImages: return importNativeImages;
    case kItemPropSuppressMessages: return suppressMessages;
    case kItemPropCacheLinkMatching: return cacheLinkMatching;
    case kItemPropAutoDecrypt: return autoDecrypt;
    case kItemPropIsConnected: return isConnected;
    case kItemPropModified: return modified;
    case kItemPropContainerType: return state != nullptr ? state->containerType : 0;
    case kItemPropHandle: return noteHandle;
    // Dividing as double keeps the fraction: 2160 twips give 1.5 inches.
    case kItemPropDefaultTableWidth: return defaultTableWidth / static_cast<double>(kTwipsPerInch);
    default: return 0;
  }
}

// Does for a given item name what SetPropertyText does for its formula properties, but passes the
// result back. The length is not measured here: 0 deletes the item even if the formula has text.
WORD VexilRTItem::SetFormulaItem(const char* item_name, const char* formula, WORD length) {
  if (length == 0) {
    ItemDelete(noteHandle, item_name, 0);
    return 0;
  }
  DHANDLE compiled = NULLHANDLE;
  WORD compiled_length = 0;
  const STATUS status = CompileFormula(formula, length, &compiled, &compiled_length);
  if (status != NOERROR) {
    ReportFormulaFailure(session, status);
    // The compiler's own status goes only into the reported message; the caller sees this code and
    // the generic failure.
    ownErrorCode = static_cast<short>(kCodeInvalidArgument);
    return kStatusGenericFailure;
  }
  return StoreFormulaItem(noteHandle, item_name, compiled, compiled_length);
}

WORD VexilRTItem::GetFormulaItem(const char* item_name, char* buffer, WORD size) {
  if (buffer == nullptr || size == 0) return 0;
  buffer[0] = '\0';
  BLOCKID item, value;
  WORD type = 0;
  DWORD value_length = 0;
  if (noteHandle == 0 || item_name == nullptr ||
      NSFItemInfo(noteHandle, item_name, 0, &item, &type, &value, &value_length) != NOERROR)
    return 0;
  // The item's value starts with its type word, which the length includes, so 2 bytes or fewer
  // hold no formula.
  if (type != TYPE_FORMULA || value_length <= sizeof(WORD)) return 0;
  const char* bytes = static_cast<const char*>(MemLock(value));
  if (bytes == nullptr) return 0;
  DHANDLE text_handle = NULLHANDLE;
  WORD text_length = 0;
  const DWORD formula_length = value_length - sizeof(WORD);
  const STATUS status =
      FormulaToText(bytes + sizeof(WORD),
                    static_cast<WORD>(formula_length > 0xFFFF ? 0xFFFF : formula_length),
                    &text_handle, &text_length);
  // Unlocked before the status is checked, so the failing path releases the value too.
  MemUnlock(value);
  if (status != NOERROR) return 0;
  const char* text = static_cast<const char*>(MemLock(text_handle));
  WORD n = 0;
  if (text != nullptr) {
    // A text of 10 bytes and a size of 8 give 7, which leaves room for the terminator.
    n = text_length < size ? text_length : static_cast<WORD>(size - 1);
    std::memcpy(buffer, text, n);
  }
  buffer[n] = '\0';
  MemUnlock(text_handle);
  MemFree(text_handle);
  return n;
}

// Does nothing for any code, so a call releases no memory.
void VexilRTItem::CleanupArgBuffer(WORD /*code*/) {}

}  // namespace qv
