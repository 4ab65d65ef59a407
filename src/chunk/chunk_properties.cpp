// The chunk's named properties: its property table (one row per name, in
// name order) and the accessors that read and set a property through the
// row's action and value slot, or, for the properties the chunk holds
// itself, directly.
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "LSXLsiSession.h"
#include "VexilRTChunk.h"
#include "VexilRTItem.h"
#include "builders/chunkdef.h"
#include "chunk/chunk_properties.h"
#include "chunk/doclink_arm.h"
#include "chunk/link_property_arms.h"
#include "chunk/table_property_arms.h"
#include "chunk/property_arms.h"
#include "core/errhook.h"
#include "core/globals.h"
#include "core/optstring.h"
#include "core/status_codes.h"
#include "options/colors.h"
#include "options/dbhelpers.h"
#include "item/chunk_context.h"
#include "item/target_types.h"
#include "platform/cset.h"
#include "platform/formula.h"
#include "platform/memory.h"
#include "platform/status.h"
#include "platform/task.h"
#include "records/action_codes.h"

namespace qv {
namespace {

constexpr WORD N = kPropertyNumber;
constexpr WORD T = kPropertyText;

// Value slots (where a row's value travels between its action and the
// accessor).
constexpr WORD kSlotMessage = 0;
constexpr WORD kSlotScratch1 = 1;
constexpr WORD kSlotScratch2 = 2;
constexpr WORD kSlotScratch3 = 3;
constexpr WORD kSlotLastText = 10;    // 4 to 10: text rows with no text value
constexpr WORD kSlotTrue1 = 11;       // "TRUE" or "FALSE" in scratch text 1
constexpr WORD kSlotTrue3 = 13;       // the same in scratch text 3
constexpr WORD kSlotCounter = 14;
constexpr WORD kSlotLong1 = 15;
constexpr WORD kSlotLong2 = 16;
// 17: the search switches, held by the chunk itself
constexpr WORD kSlotRecordType = 18;
constexpr WORD kSlotDecimal3 = 19;    // scratch text 3 read as a decimal number
constexpr WORD kSlotParagraphId = 20;

// Property ids with their own handling.
constexpr WORD kIdDefinition = 2306;
constexpr WORD kIdExists = 2315;
constexpr WORD kIdTextWildcards = 2334;
constexpr WORD kIdUnzoomedDefinition = 2335;
constexpr WORD kIdHideFormula = 2342;
constexpr WORD kIdTargetType = 2348;
constexpr WORD kIdTableProperty = kActionGetTableProperties;
constexpr WORD kIdTargetColumn = kActionTargetColumn;
constexpr WORD kIdTargetRow = kActionTargetRow;
constexpr WORD kIdCaseSensitive = 2611;
constexpr WORD kIdPassthruHtml = 2612;
constexpr WORD kIdSearchWordBoundaries = 2613;
constexpr WORD kIdSetImpliedProperties = 2616;
constexpr WORD kIdAccentSensitive = 2622;
constexpr WORD kIdTargetNth = 2623;
constexpr WORD kIdRegularExpression = 2632;
// The element properties with their own handling.
constexpr WORD kIdActionFormula = 2301;
constexpr WORD kIdCellColor = 2606;
constexpr WORD kIdUnformattedText = 2610;

// The longest text the message buffer gives back (its length word).
constexpr DWORD kMessageTextLimit = kMessageBufferSize - 1;
// The longest platform text a formula error quotes.
constexpr WORD kStatusTextLimit = 1024;

}  // namespace

// Name, type, value slot, property id, get action (for the 2414 rows the
// table-property code), set action, read-only, spare, enabled.
constexpr lsxproperty_info kChunkProperties[] = {
    {"AccentSensitive", N, 17, 2622, 0, 0, 0, 0, 1},
    {"ActionFormula", T, 0, 2301, 20, 21, 0, 0, 1},
    {"AnchorText", T, 0, 2302, 16, 17, 0, 0, 0},
    {"AttachmentMD5", T, 1, 2649, 79, 0, 1, 0, 0},
    {"ButtonText", T, 0, 2303, 22, 23, 0, 0, 0},
    {"Bytes", N, 15, 2653, 83, 0, 1, 0, 0},
    {"BytesOfText", N, 15, 1, 77, 0, 1, 0, 0},
    {"CaseSensitive", N, 17, 2611, 0, 0, 0, 0, 1},
    {"CellBorderColor", T, 0, 2414, 5, 0, 1, 0, 1},
    {"CellBorderStyle", T, 0, 2414, 4, 0, 1, 0, 1},
    {"CellColor", T, 0, 2606, 38, 2394, 0, 0, 1},
    {"CellIsMerged", N, 13, 2601, 2601, 0, 1, 0, 0},
    {"Chars", N, 15, 2, 77, 0, 1, 0, 0},
    {"ComplexText", N, 14, 2644, 2644, 0, 1, 0, 0},
    {"ContainsSomething", N, 14, 2304, 2304, 0, 1, 0, 0},
    {"ContainsText", N, 14, 2305, 2305, 0, 1, 0, 0},
    {"Definition", T, 0, 2306, 0, 0, 1, 0, 1},
    {"Exists", N, 15, 2315, 2315, 0, 1, 0, 1},
    {"FileName", T, 1, 2337, 12, 0, 1, 0, 0},
    {"FileSize", N, 19, 2629, 66, 0, 1, 0, 0},
    {"FirstRecord", N, 15, 2316, 1, 0, 1, 0, 0},
    {"Font", T, 3, 2317, 13, 2363, 0, 0, 1},
    {"FontColor", T, 3, 2318, 13, 2363, 0, 0, 1},
    {"FontFace", T, 3, 2319, 13, 2363, 0, 0, 1},
    {"ForbiddenContent", N, 15, 4, 77, 0, 1, 0, 0},
    {"GraphicAltText", T, 3, 91, 91, 0, 1, 0, 0},
    {"GraphicExt", T, 1, 90, 90, 0, 1, 0, 0},
    {"GraphicFormat", T, 1, 2617, 50, 0, 1, 0, 0},
    {"GraphicHeight", N, 19, 2345, 29, 0, 0, 0, 0},
    {"GraphicHeightPX", N, 19, 2345, 92, 0, 0, 0, 0},
    {"GraphicLen", N, 15, 2655, 86, 0, 1, 0, 0},
    {"GraphicMD5", T, 1, 2648, 78, 0, 1, 0, 0},
    {"GraphicOffset", T, 1, 2618, 51, 0, 1, 0, 0},
    {"GraphicRatio", N, 19, 2619, 52, 0, 1, 0, 0},
    {"GraphicStorage", T, 1, 2630, 67, 68, 0, 0, 0},
    {"GraphicUnit", T, 13, 2620, 53, 0, 1, 0, 0},
    {"GraphicUnitAbbrev", T, 13, 2620, 94, 0, 1, 0, 0},
    {"GraphicWidth", N, 19, 2346, 31, 0, 0, 0, 0},
    {"GraphicWidthPX", N, 19, 2346, 93, 0, 0, 0, 0},
    {"HideFormula", T, 0, 2342, 24, 25, 0, 0, 0},
    {"HotspotBorder", N, 11, 2320, 18, 0, 0, 0, 0},
    {"ImageInPixels", N, 11, 2607, 39, 0, 0, 0, 0},
    {"InsideHotspot", N, 14, 2615, 2615, 0, 1, 0, 0},
    {"LanguageTag", T, 3, 2645, 74, 2824, 0, 0, 1},
    {"LastRecord", N, 16, 2321, 1, 0, 1, 0, 0},
    {"LinkAnchorText", T, 3, 2338, 15, 2362, 0, 0, 1},
    {"LinkHintServer", T, 3, 2339, 15, 2362, 0, 0, 1},
    {"LinkNoteUniversalID", T, 3, 2322, 15, 2362, 0, 0, 0},
    {"LinkPopupText", T, 3, 2340, 15, 2362, 0, 0, 0},
    {"LinkReplicaID", T, 3, 2323, 15, 2362, 0, 0, 0},
    {"LinkURL", T, 3, 2341, 15, 2362, 1, 0, 0},
    {"LinkViewUniversalID", T, 3, 2324, 15, 2362, 0, 0, 0},
    {"ListType", T, 3, 2659, 14, 0, 1, 0, 0},
    {"MaxRightMargin", N, 19, 2604, 36, 0, 1, 0, 0},
    {"MinLeftMargin", N, 19, 2605, 36, 0, 1, 0, 0},
    {"OLEFileName", T, 1, 2621, 12, 0, 1, 0, 0},
    {"OnlyAttachments", N, 14, 2647, 2647, 0, 1, 0, 0},
    {"OriginalFileName", T, 1, 2621, 12, 0, 1, 0, 0},
    {"PABID", N, 20, 2343, 26, 0, 1, 0, 0},
    {"ParagraphStyle", T, 3, 2327, 14, 2364, 0, 0, 0},
    {"ParagraphType", T, 3, 2658, 14, 0, 1, 0, 0},
    {"PassthruHTML", N, 11, 2612, 47, 48, 0, 0, 1},
    {"PointSize", N, 19, 2328, 13, 0, 0, 0, 0},
    {"PopupText", T, 3, 2340, 15, 2362, 0, 0, 0},
    {"RecordType", N, 18, 2330, 2330, 0, 1, 0, 0},
    {"RegularExpression", N, 17, 2632, 0, 0, 0, 0, 1},
    {"ResourceName", T, 1, 2656, 87, 0, 1, 0, 0},
    {"RichTextLen", N, 15, 2653, 83, 0, 1, 0, 0},
    {"RichTextMD5", T, 0, 2651, 81, 0, 1, 0, 0},
    {"RowCycleMilliseconds", T, 0, 2414, 2, 0, 1, 0, 1},
    {"RowLabel", T, 1, 2608, 41, 42, 0, 0, 0},
    {"SearchWordBoundaries", N, 17, 2613, 0, 0, 0, 0, 1},
    {"SectionTitle", T, 1, 2331, 7, 8, 0, 0, 0},
    {"SetImpliedProperties", N, 17, 2616, 0, 0, 0, 0, 1},
    {"SimpleParagraphStyle", T, 3, 2614, 14, 2364, 0, 0, 1},
    {"StyleName", T, 1, 2344, 27, 0, 1, 0, 0},
    {"SubformName", T, 1, 2657, 87, 0, 1, 0, 0},
    {"TableBodyColor", T, 0, 2414, 8, 0, 1, 0, 1},
    {"TableBorderEffects", T, 0, 2414, 11, 0, 1, 0, 1},
    {"TableColor", T, 0, 2414, 7, 0, 1, 0, 1},
    {"TableColorStyle", T, 0, 2414, 6, 0, 1, 0, 1},
    {"TableFit", T, 0, 2414, 0, 0, 1, 0, 1},
    {"TableFitToWindow", N, 11, 2347, 33, 0, 0, 0, 0},
    {"TableType", T, 0, 2414, 1, 0, 1, 0, 1},
    {"TargetColumn", N, 19, 2602, 0, 0, 1, 0, 1},
    {"TargetFrame", T, 1, 2609, 43, 44, 0, 0, 0},
    {"TargetNth", N, 19, 2623, 0, 0, 1, 0, 1},
    {"TargetRow", N, 19, 2603, 0, 0, 1, 0, 1},
    {"TargetType", T, 1, 2348, 0, 0, 1, 0, 1},
    {"Text", T, 0, 2332, 9, 10, 0, 0, 0},
    {"TextAttributes", T, 3, 2333, 13, 2363, 0, 0, 0},
    {"TextDirection", T, 3, 2333, 95, 0, 1, 0, 0},
    {"TextLen", N, 15, 2652, 82, 0, 1, 0, 0},
    {"TextMD5", T, 0, 2650, 80, 0, 1, 0, 0},
    {"TextWildcards", N, 17, 2334, 0, 0, 0, 0, 1},
    {"UnformattedText", T, 0, 2610, 9, 10, 0, 0, 1},
    {"UnzoomedDefinition", T, 0, 2335, 0, 0, 1, 0, 1},
    {"Words", N, 15, 3, 77, 0, 1, 0, 0},
    {nullptr, 0, 0, 0, 0, 0, 0, 0, 0},
};

namespace {

constexpr int kChunkPropertyRows = sizeof(kChunkProperties) / sizeof(kChunkProperties[0]) - 1;
static_assert(kChunkPropertyRows == 98, "the chunk property table has 98 rows");

constexpr char Fold(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

// <0, 0 or >0 as a sorts before, equal to or after b, ASCII letters folded.
constexpr int CompareNoCase(const char* a, const char* b) {
  for (; *a != '\0' && Fold(*a) == Fold(*b); ++a, ++b) {
  }
  return static_cast<unsigned char>(Fold(*a)) - static_cast<unsigned char>(Fold(*b));
}

constexpr bool InNameOrder() {
  for (int i = 1; i < kChunkPropertyRows; ++i)
    if (CompareNoCase(kChunkProperties[i - 1].name, kChunkProperties[i].name) >= 0) return false;
  return kChunkProperties[kChunkPropertyRows].name == nullptr;
}
static_assert(InNameOrder(), "the chunk property rows are in name order, letter case folded");

// 1 for the search switches the chunk holds.
bool IsSearchSwitch(WORD id) {
  return id == kIdTextWildcards || id == kIdCaseSensitive || id == kIdSearchWordBoundaries ||
         id == kIdSetImpliedProperties || id == kIdAccentSensitive || id == kIdRegularExpression;
}

short* SearchSwitch(VexilRTChunk* chunk, WORD id) {
  switch (id) {
    case kIdTextWildcards: return &chunk->textWildcards;
    case kIdCaseSensitive: return &chunk->caseSensitive;
    case kIdSearchWordBoundaries: return &chunk->searchWordBoundaries;
    case kIdSetImpliedProperties: return &chunk->setImpliedProperties;
    case kIdAccentSensitive: return &chunk->accentSensitive;
    case kIdRegularExpression: return &chunk->regularExpression;
    default: return nullptr;
  }
}

// Whether the row's read is built: its own handling here, or an action
// whose arm exists. The others answer "not implemented" until their arm
// lands.
bool ReadBuilt(const lsxproperty_info& row) {
  switch (row.propertyId) {
    case kIdDefinition:
    case kIdExists:
    case kIdTargetType:
    case kIdTableProperty:
    case kIdTargetColumn:
    case kIdTargetRow:
    case kIdTargetNth:
    case kIdUnzoomedDefinition:
    case kIdHideFormula:
    case kIdUnformattedText:
      return true;
    default:
      break;
  }
  if (IsSearchSwitch(row.propertyId)) return true;
  switch (row.getAction) {
    case kActionEnumerate:
    case kActionParagraphTexts:
    case kActionParagraphId:
    case kActionStyleName:
    case kActionMarginRange:
    case kActionGetPassthru:
    case kActionRecordType:
    case kActionComplexText:
    // The graphic properties (chunk/graphic_property_arms.cpp).
    case kActionGraphicHeight:
    case kActionGraphicWidth:
    case kActionImageInPixels:
    case kActionGraphicFormat:
    case kActionGraphicOffset:
    case kActionGraphicRatio:
    case kActionGraphicUnit:
    case kActionGetGraphicStorage:
    case kActionGraphicMD5:
    case kActionGraphicLength:
    case kActionGraphicExt:
    case kActionGraphicAltText:
    case kActionGraphicHeightPixels:
    case kActionGraphicWidthPixels:
    case kActionGraphicUnitAbbrev:
      return true;
    // The hotspot, link, button, section, attached-file, table and cell
    // properties (chunk/link_property_arms.cpp, chunk/table_property_arms.cpp).
    case kActionGetActionFormula:
    case kActionGetAnchorText:
    case kActionAttachmentMD5:
    case kActionGetButtonText:
    case kActionGetCellColor:
    case kActionCellIsMerged:
    case kActionFileNames:
    case kActionFileSize:
    case kActionGetHotspotBorder:
    case kActionInsideHotspot:
    case kActionLinkTexts:
    case kActionElementName:
    case kActionGetRowLabel:
    case kActionGetSectionTitle:
    case kActionGetFitToWindow:
    case kActionGetTargetFrame:
      return true;
    case kActionRichTextStat:
    case kActionGetText:
    case kActionDescribeFont:
    case kActionTextDirection:
    case kActionGetLanguageTag:
    case kActionContainsSomething:
    case kActionContainsText:
    case kActionOnlyAttachments:
    case kActionTextMD5:
    case kActionRichTextMD5:
    case kActionTextLength:
    case kActionRichTextLength:
      return true;
    default:
      return false;
  }
}

// Whether the row's setter is built.
bool SetBuilt(const lsxproperty_info& row) {
  if (IsSearchSwitch(row.propertyId)) return true;
  switch (row.setAction) {
    // The hotspot, link, button, section, table and cell setters.
    case kActionSetActionFormula:
    case kActionSetAnchorText:
    case kActionSetButtonText:
    case kActionSetCellColor:
    case kActionChangeDoclinks:
    case kActionSetRowLabel:
    case kActionSetSectionTitle:
    case kActionSetTargetFrame:
      return true;
    default:
      break;
  }
  return row.setAction == kActionChangeParagraph || row.propertyId == kIdPassthruHtml ||
         row.propertyId == kIdHideFormula ||
         // GraphicStorage: the graphics moved inline or into attachments.
         row.setAction == kActionGraphicStorage || row.setAction == kActionSetText ||
         row.setAction == kActionChangeFont || row.setAction == kActionLanguageTag;
}

// The row of the name for the getters: the table is in name order, so the
// search ends at the first row that sorts after the name.
const lsxproperty_info* FindSortedRow(const char* name) {
  if (name == nullptr) return nullptr;
  for (int i = 0; i < kPropertyTableLimit && kChunkProperties[i].name != nullptr; ++i) {
    const int order = CompareNoCase(kChunkProperties[i].name, name);
    if (order == 0) return &kChunkProperties[i];
    if (order > 0) return nullptr;
  }
  return nullptr;
}

// Not built yet: the status word says so and the log names the property.
void ReportNotBuilt(VexilRTChunk* chunk, const lsxproperty_info& row, const char* what) {
  char role[96];
  std::snprintf(role, sizeof role, "Chunk property %s %s", row.name, what);
  chunk->status = PlatformNotImplemented(role);
}

// Empties the row's value slot.
void ClearSlot(LSXLsiSession* s, WORD slot) {
  switch (slot) {
    case kSlotMessage:
    case kSlotLastText:
      s->messageBuffer[0] = '\0';
      s->messageWord = 0;
      break;
    case kSlotScratch1:
    case kSlotTrue1:
      s->scratch1[0] = '\0';
      break;
    case kSlotScratch2:
      s->scratch2[0] = '\0';
      break;
    case kSlotScratch3:
    case kSlotTrue3:
    case kSlotDecimal3:
      s->scratch3[0] = '\0';
      break;
    case kSlotCounter:
    case kSlotRecordType:
    case kSlotParagraphId:
      PropertyCounter(s) = 0;
      break;
    case kSlotLong1:
    case kSlotLong2:
      PropertyLong1(s) = 0;
      PropertyLong2(s) = 0;
      break;
    default:
      break;
  }
}

bool ReadsTrue(const char* text) {
  return Fold(text[0]) == 't' && Fold(text[1]) == 'r' && Fold(text[2]) == 'u' &&
         Fold(text[3]) == 'e' && text[4] == '\0';
}

// The slot's number form (0 for a text slot).
double SlotNumber(LSXLsiSession* s, WORD slot) {
  switch (slot) {
    case kSlotTrue1: return ReadsTrue(s->scratch1) ? 1 : 0;
    case kSlotTrue3: return ReadsTrue(s->scratch3) ? 1 : 0;
    case kSlotCounter:
    case kSlotRecordType:
    case kSlotParagraphId:
    case kSlotLong1: return PropertyCounter(s);
    case kSlotLong2: return PropertyLong2(s);
    case kSlotDecimal3: return std::strtod(s->scratch3, nullptr);
    default: return 0;
  }
}

// The slot's text form: a pointer and a length (the message buffer's
// length word, or the text's own length).
const char* SlotText(LSXLsiSession* s, WORD slot, char* work, DWORD* length) {
  const char* text = "";
  switch (slot) {
    case kSlotMessage:
      *length = s->messageWord != 0 ? s->messageWord : std::strlen(s->messageBuffer);
      return s->messageBuffer;
    case kSlotScratch1:
    case kSlotTrue1: text = s->scratch1; break;
    case kSlotScratch2: text = s->scratch2; break;
    case kSlotScratch3:
    case kSlotTrue3:
    case kSlotDecimal3: text = s->scratch3; break;
    case kSlotCounter:
      std::snprintf(work, kScratchTextSize, "%u", static_cast<unsigned>(PropertyCounter(s)));
      text = work;
      break;
    case kSlotLong1:
    case kSlotRecordType:
    case kSlotParagraphId:
      std::snprintf(work, kScratchTextSize, "%ld", static_cast<long>(PropertyCounter(s)));
      text = work;
      break;
    case kSlotLong2:
      std::snprintf(work, kScratchTextSize, "%ld", static_cast<long>(PropertyLong2(s)));
      text = work;
      break;
    default:
      break;
  }
  *length = std::strlen(text);
  return text;
}

// Copies at most limit bytes of text, never half an LMBCS character, and a
// NUL after them; returns the bytes copied. A null buffer takes nothing.
WORD CopyWhole(char* buffer, DWORD limit, const char* text, DWORD length) {
  if (buffer == nullptr) return 0;
  DWORD n = 0;
  if (length <= limit) {
    n = length;
  } else {
    // Whole characters up to the limit.
    while (n < limit) {
      DWORD bytes = 0;
      if (CsetBytesForChars(CsetGetNative(), text + n, 1, &bytes, length - n) != NOERROR ||
          bytes == 0 || n + bytes > limit)
        break;
      n += bytes;
    }
  }
  std::memmove(buffer, text, n);
  buffer[n] = '\0';
  return static_cast<WORD>(n);
}

// The deepest level of the chunk's chain, or null.
const chunkdef_info* DeepestLevel(const VexilRTChunk* chunk) {
  const chunkdef_info* level = chunk->context != nullptr ? chunk->context->definitionChain : nullptr;
  while (level != nullptr && level->next != nullptr) level = level->next;
  return level;
}

// Runs the row's action (the accessors' one run: the editing frame around
// it, the sub-definition narrowing it); "no target" counts as success.
void RunAction(VexilRTChunk* chunk, WORD code, DWORD sub_action, DWORD number,
               const char* text, const char* second_text, const char* sub_definition,
               DWORD number3 = 0) {
  chunk->AlterRichText(code, sub_action, number, number3, 0, text, second_text, sub_definition,
                       nullptr);
  if (chunk->status == kStatusNoTarget) chunk->status = NOERROR;
}

// Replaces the compiled formula in the message buffer by its text; on a
// failure the buffer says so with the platform's text of the status.
void FormulaBufferToText(LSXLsiSession* s) {
  if (s->messageWord == 0) return;
  DHANDLE handle = NULLHANDLE;
  WORD text_length = 0;
  const STATUS status = FormulaToText(s->messageBuffer, s->messageWord, &handle, &text_length);
  if (status == NOERROR && handle != NULLHANDLE) {
    const char* text = static_cast<const char*>(MemLock(handle));
    const DWORD n = text_length < kMessageTextLimit ? text_length : kMessageTextLimit;
    if (text != nullptr) std::memcpy(s->messageBuffer, text, n);
    s->messageBuffer[text != nullptr ? n : 0] = '\0';
    s->messageWord = static_cast<WORD>(text != nullptr ? n : 0);
    MemUnlock(handle);
    MemFree(handle);
    return;
  }
  if (handle != NULLHANDLE) MemFree(handle);
  char reason[kStatusTextLimit + 1];
  StatusGetText(0, status, reason, sizeof reason);
  FormatSessionMessage(s->messageBuffer, "*** Error: %s", reason);
  s->messageWord = static_cast<WORD>(std::strlen(s->messageBuffer));
}

// The getters' special handling; true when the row has it (the value is
// then in *text / *number, the text possibly in work).
bool SpecialGet(VexilRTChunk* chunk, const lsxproperty_info& row, const char* second_text,
                const char* sub_definition, char* work, const char** text, DWORD* text_length,
                double* number, bool* text_only) {
  LSXLsiSession* s = chunk->session;
  const WORD id = row.propertyId;
  if (IsSearchSwitch(id)) {
    *number = *SearchSwitch(chunk, id) != 0 ? 1 : 0;
  } else if (id == kIdTargetColumn || id == kIdTargetRow || id == kIdTargetNth) {
    std::snprintf(s->scratch3, kScratchTextSize, "0");
    *number = 0;
  } else if (id == kIdExists) {
    if (sub_definition == nullptr || sub_definition[0] == '\0') {
      *number = chunk->Exists();
    } else {
      RunAction(chunk, kActionEnumerate, kIdExists, 0, nullptr, nullptr, sub_definition);
      *number = PropertyLong1(s) != 0 ? 1 : 0;
    }
  } else if (id == kIdDefinition || id == kIdUnzoomedDefinition) {
    // The definition before the first ZoomIn while zoomed, else the one
    // the chunk has.
    const char* definition = chunk->definitionText;
    if (id == kIdUnzoomedDefinition && chunk->unzoomedDefinition != nullptr)
      definition = chunk->unzoomedDefinition;
    *text = definition != nullptr ? definition : "";
    *text_length = std::strlen(*text);
    *text_only = true;
    return true;
  } else if (id == kIdTargetType) {
    const chunkdef_info* last = DeepestLevel(chunk);
    s->scratch1[0] = '\0';
    if (last != nullptr && (last->scope == kScopeContains || last->scope == kScopeStart))
      std::snprintf(s->scratch1, kScratchTextSize, "%s", TargetTypeName(chunk->targetType, ""));
    *text = s->scratch1;
    *text_length = std::strlen(*text);
    *text_only = true;
    return true;
  } else if (id == kIdTableProperty) {
    s->scratch2[0] = '\0';
    s->messageBuffer[0] = '\0';
    s->messageWord = 0;
    const char* out = chunk->GetTableProperties(row.getAction, 1, sub_definition);
    *text = out;
    *text_length = std::strlen(out);
    *text_only = true;
    return true;
  } else if (id == kIdCellColor) {
    // The cell colour: palette index 1 (white) unless the cells say
    // otherwise; an RGB value of a colour record wins over the index.
    CellColourIndex(s) = 1;
    CellColourValue(s) = 0;
    RunAction(chunk, row.getAction, id, 0, nullptr, second_text, sub_definition);
    DWORD rgb = CellColourValue(s);
    if (rgb == 0) rgb = PaletteRgb(static_cast<WORD>(CellColourIndex(s)));
    std::snprintf(work, kScratchTextSize, "#%02x%02x%02x", RgbRed(rgb), RgbGreen(rgb),
                  RgbBlue(rgb));
    *text = work;
    *text_length = std::strlen(work);
    *text_only = true;
    return true;
  } else if (id == kIdUnformattedText) {
    // Every run of the targets joined, with no separator.
    s->messageBuffer[0] = '\0';
    s->messageWord = 0;
    RunAction(chunk, row.getAction, id, 1, nullptr, second_text, sub_definition);
    *text = s->messageBuffer;
    *text_length = s->messageWord;
    *text_only = true;
    return true;
  } else if (id == kIdHideFormula || id == kIdActionFormula) {
    s->messageBuffer[0] = '\0';
    s->messageWord = 0;
    RunAction(chunk, row.getAction, id, 0, nullptr, second_text, sub_definition);
    FormulaBufferToText(s);
    *text = s->messageBuffer;
    *text_length = s->messageWord;
    *text_only = true;
    return true;
  } else {
    return false;
  }
  std::snprintf(work, kScratchTextSize, "%f", *number);
  *text = work;
  *text_length = std::strlen(work);
  return true;
}

// Compiles a formula value of a setter into compiled; one that does not
// compile raises "Orsan: " and the platform's text, leaves its status in
// the chunk's status word and gives false.
bool CompileFormulaValue(VexilRTChunk* chunk, const std::string& text, std::string* compiled) {
  LSXLsiSession* s = chunk->session;
  DHANDLE handle = NULLHANDLE;
  WORD length = 0;
  STATUS error = NOERROR;
  const STATUS status =
      text.size() > 0xFFFF
          ? kStatusFormulaTooLong
          : FormulaCompile(nullptr, 0, text.data(), static_cast<WORD>(text.size()), &handle,
                           &length, &error, nullptr, nullptr, nullptr, nullptr);
  if (status == NOERROR && handle != NULLHANDLE) {
    const char* bytes = static_cast<const char*>(MemLock(handle));
    if (bytes != nullptr) compiled->assign(bytes, length);
    MemUnlock(handle);
  }
  if (handle != NULLHANDLE) MemFree(handle);
  if (status != NOERROR || compiled->empty()) {
    // The reason is read no longer than the error text holds after its
    // prefix, so the message is never cut.
    char reason[sizeof s->notesErrorText - sizeof "Orsan: " + 1];
    StatusGetText(0, status != NOERROR ? status : kStatusGenericFailure, reason, sizeof reason);
    std::snprintf(s->notesErrorText, sizeof s->notesErrorText, "Orsan: %s", reason);
    RaiseErrorText(s->notesErrorText);
    chunk->status = status != NOERROR ? status : kStatusGenericFailure;
    return false;
  }
  // The formula travels in the message buffer.
  if (compiled->size() > kMessageTextLimit) {
    chunk->status = kStatusFormulaTooLong;
    return false;
  }
  return true;
}

// Sets the hide-when formula of the targets' paragraphs (an empty text
// takes it away): the formula is compiled first (one that does not compile
// raises "Orsan: " and the platform's text and changes nothing); the
// paragraph change gives the targets' paragraphs definitions of their own
// with the hide flag set (or cleared), then action 25 puts the compiled
// formula behind each of them. 1, or 0 when a step failed.
int SetHideFormula(VexilRTChunk* chunk, const lsxproperty_info& row, const std::string& text,
                   const char* sub_definition) {
  LSXLsiSession* s = chunk->session;
  std::string compiled;
  if (!text.empty() && !CompileFormulaValue(chunk, text, &compiled)) return 0;
  RunAction(chunk, kActionChangeParagraph, row.propertyId, 0,
            compiled.empty() ? "-HIDE_IF" : "+HIDE_IF", nullptr, sub_definition);
  if (chunk->status != NOERROR) return 0;
  std::memcpy(s->messageBuffer, compiled.data(), compiled.size());
  s->messageBuffer[compiled.size()] = '\0';
  s->messageWord = static_cast<WORD>(compiled.size());
  RunAction(chunk, row.setAction, row.propertyId, static_cast<DWORD>(compiled.size()),
            s->messageBuffer, nullptr, sub_definition);
  return chunk->status == NOERROR ? 1 : 0;
}

// Sets the compiled formula of the targets' first formula hotspot (a
// formula that does not compile raises "Orsan: " and changes nothing).
int SetActionFormula(VexilRTChunk* chunk, const lsxproperty_info& row, const std::string& text,
                     const char* sub_definition) {
  LSXLsiSession* s = chunk->session;
  std::string compiled;
  if (!CompileFormulaValue(chunk, text, &compiled)) return 0;
  std::memcpy(s->messageBuffer, compiled.data(), compiled.size());
  s->messageBuffer[compiled.size()] = '\0';
  s->messageWord = static_cast<WORD>(compiled.size());
  RunAction(chunk, row.setAction, row.propertyId, static_cast<DWORD>(compiled.size()),
            s->messageBuffer, nullptr, sub_definition);
  return chunk->status == NOERROR ? 1 : 0;
}

// Sets the targets' cell colour: the text read as a colour (one that is
// none leaves 1028 and changes nothing), then the cell colour action with
// the colour as its numbers, as SetCellColor runs it.
int SetCellColour(VexilRTChunk* chunk, const std::string& text, const char* sub_definition) {
  WORD index = 0;
  DWORD rgb = 0;
  WORD flags = 0;
  if (ParseColorValue(text.c_str(), &index, &rgb, &flags) != NOERROR) {
    chunk->status = kStatusBadArgument;
    return 0;
  }
  RunAction(chunk, kActionSetCellColor, flags, index, text.c_str(), nullptr, sub_definition,
            index == 0 ? rgb : 0);
  return chunk->status == NOERROR ? 1 : 0;
}

// Sets a text or an identity of the targets' Notes links (the link
// change with that one new value), or for LinkURL the URL of their web
// links. An identity that does not read as one leaves 1028 and a log line
// and changes nothing.
int SetLinkProperty(VexilRTChunk* chunk, const lsxproperty_info& row, const std::string& text,
                    const char* sub_definition) {
  const WORD id = row.propertyId;
  if (id == kSubActionLinkUrl) {
    RunAction(chunk, kActionSetLinkUrl, id, static_cast<DWORD>(text.size()), text.c_str(),
              nullptr, sub_definition);
    return chunk->status == NOERROR ? 1 : 0;
  }
  DoclinkChangeRequest request;
  DoclinkValues& to = request.newValues;
  bool read = true;
  if (id == kSubActionReplicaId) {
    TIMEDATE replica{};
    read = ParseReplicaIdText(&replica, text.c_str(), 0, 1) != 0;
    std::array<BYTE, 8> bytes{};
    std::memcpy(bytes.data(), &replica, bytes.size());
    if (read) to.replicaId = bytes;
  } else if (id == kSubActionViewUnid || id == kSubActionNoteUnid) {
    UNID unid{};
    read = ParseUNIDText(&unid, text.c_str(), 0, 1) != 0;
    std::array<BYTE, 16> bytes{};
    std::memcpy(bytes.data(), &unid, bytes.size());
    if (read) (id == kSubActionViewUnid ? to.viewId : to.noteId) = bytes;
  } else if (id == kSubActionLinkAnchor) {
    to.anchor = text;
  } else if (id == kSubActionLinkHint) {
    to.serverHint = text;
  } else {
    to.comment = text;
  }
  if (!read) {
    TaskLogMessage("Chunk property %s: the value is not an identity; the links are left as they "
                   "stand",
                   kStatusBadArgument, row.name);
    chunk->status = kStatusBadArgument;
    return 0;
  }
  // The request in force for this one run, narrowed by the sub-definition.
  const DoclinkChangeRequest* kept = SwapDoclinkRequest(&request);
  chunk->AlterRichText(kActionChangeDoclinks, id, 0, 0, 0, nullptr, nullptr, sub_definition,
                       nullptr);
  SwapDoclinkRequest(kept);
  if (chunk->status == kStatusNoTarget) chunk->status = NOERROR;
  return chunk->status == NOERROR ? 1 : 0;
}

// One setter run of the row with a text value (a value's own length when
// length is 0): 1, or 0 when it failed.
int SetWithText(VexilRTChunk* chunk, const lsxproperty_info& row, const char* value,
                DWORD length, const char* sub_definition) {
  if (IsSearchSwitch(row.propertyId)) return 1;  // a text sets no switch
  if (!SetBuilt(row)) {
    ReportNotBuilt(chunk, row, "set");
    return 0;
  }
  // The action reads the value up to its length (a NUL inside ends it).
  const std::string text(value, length);
  if (row.propertyId == kIdHideFormula) return SetHideFormula(chunk, row, text, sub_definition);
  if (row.propertyId == kIdActionFormula) return SetActionFormula(chunk, row, text, sub_definition);
  if (row.propertyId == kIdCellColor) return SetCellColour(chunk, text, sub_definition);
  if (row.setAction == kActionChangeDoclinks)
    return SetLinkProperty(chunk, row, text, sub_definition);
  if (row.propertyId == kIdPassthruHtml)
    return chunk->SetPropertyNumber(row.name, std::strtod(text.c_str(), nullptr), sub_definition);
  // The language tag is only taken off: a tag would need an entry of the
  // note's text properties naming it, which nothing here adds.
  if (row.setAction == kActionLanguageTag && !text.empty()) {
    ReportNotBuilt(chunk, row, "set to a language");
    return 0;
  }
  RunAction(chunk, row.setAction, row.propertyId, length, text.c_str(), nullptr, sub_definition);
  return chunk->status == NOERROR ? 1 : 0;
}

}  // namespace

const lsxproperty_info* ChunkPropertyTable() { return kChunkProperties; }

WORD VexilRTChunk::GetPropertyInternal(const char* name, char* buffer, WORD length,
                                       double* number, WORD mode, const char* second_text,
                                       const char* sub_definition) {
  if (buffer != nullptr) buffer[0] = '\0';
  if (number != nullptr) *number = 0;
  const lsxproperty_info* row = FindSortedRow(name);
  if (row == nullptr || session == nullptr || session->globals == nullptr) return 0;
  status = NOERROR;
  if (!ReadBuilt(*row)) {
    ReportNotBuilt(this, *row, "read");
    return 0;
  }
  LSXLsiSession* s = session;
  ClearSlot(s, row->valueSlot);
  char work[kScratchTextSize];
  const char* text = "";
  DWORD text_length = 0;
  double value = 0;
  bool text_only = false;
  if (!SpecialGet(this, *row, second_text, sub_definition, work, &text, &text_length, &value,
                  &text_only)) {
    RunAction(this, row->getAction, row->propertyId, 0, nullptr, second_text, sub_definition);
    value = SlotNumber(s, row->valueSlot);
    text = SlotText(s, row->valueSlot, work, &text_length);
  }
  // The definition keeps room for its NUL inside length.
  DWORD limit = length;
  if (row->propertyId == kIdDefinition || row->propertyId == kIdUnzoomedDefinition)
    limit = length > 0 ? length - 1u : 0;
  const WORD copied = CopyWhole(buffer, limit, text, text_length);
  if (number != nullptr) {
    if (text_only)
      *number = mode == 1 && (row->propertyId == kIdDefinition || row->propertyId == kIdHideFormula ||
                              row->propertyId == kIdActionFormula ||
                              row->propertyId == kIdCellColor)
                    ? std::strtod(text, nullptr)
                    : 0;
    else
      *number = row->valueSlot <= kSlotLastText ? 0 : value;
  }
  return copied;
}

WORD VexilRTChunk::GetPropertyText(const char* name, char* buffer, WORD length) {
  return GetPropertyInternal(name, buffer, length, nullptr, 0, nullptr, nullptr);
}

WORD VexilRTChunk::GetPropertyText(const char* name, char* buffer, WORD length,
                                   const char* sub_definition) {
  return GetPropertyInternal(name, buffer, length, nullptr, 0, nullptr, sub_definition);
}

WORD VexilRTChunk::GetPropertyText(const char* name, char* buffer, WORD length,
                                   const char* /*unused1*/, const char* /*unused2*/) {
  return GetPropertyInternal(name, buffer, length, nullptr, 0, nullptr, nullptr);
}

WORD VexilRTChunk::GetPropertyText(const char* name, char* buffer, WORD length,
                                   const char* /*unused1*/, const char* /*unused2*/,
                                   const char* sub_definition) {
  return GetPropertyInternal(name, buffer, length, nullptr, 0, nullptr, sub_definition);
}

double VexilRTChunk::GetPropertyNumber(const char* name) {
  return GetPropertyNumber(name, nullptr);
}

double VexilRTChunk::GetPropertyNumber(const char* name, const char* sub_definition) {
  const lsxproperty_info* row = FindSortedRow(name);
  if (row == nullptr || row->dataType != kPropertyNumber) {
    // A text row gives 0 (its action still runs, as the getters run it).
    double ignored = 0;
    GetPropertyInternal(name, nullptr, 0, &ignored, 0, nullptr, sub_definition);
    return 0;
  }
  double value = 0;
  GetPropertyInternal(name, nullptr, 0, &value, 0, nullptr, sub_definition);
  return value;
}

int VexilRTChunk::SetPropertyText(const char* name, const char* value, WORD length) {
  return SetPropertyText(name, value, length, nullptr);
}

int VexilRTChunk::SetPropertyText(const char* name, const char* value, WORD length,
                                  const char* sub_definition) {
  if (name == nullptr || session == nullptr || session->globals == nullptr) return 0;
  status = NOERROR;
  if (value == nullptr) {
    // A property string: the first row (in table order) with a setter whose
    // key it holds; no read-only or enabled check.
    if (std::strchr(name, '=') == nullptr) return 0;
    for (int i = 0; i < kPropertyTableLimit && kChunkProperties[i].name != nullptr; ++i) {
      const lsxproperty_info& row = kChunkProperties[i];
      if (row.setAction == 0) continue;
      char key[kPropertyKeySize];
      FormatPropertyKey(key, "%s=", row.name);
      if (GetOptionValue(name, key, session->scratch1) == 0) continue;
      const DWORD n = std::strlen(session->scratch1);
      char* copy = session->scratch2;
      std::memcpy(copy, session->scratch1, n + 1);
      return SetWithText(this, row, copy, n, sub_definition);
    }
    return 0;
  }
  const lsxproperty_info* row = FindPropertyRow(kChunkProperties, name);
  if (row == nullptr) return 0;
  if (row->readOnly != 0) {
    FormatSessionMessage(session->messageBuffer, "%s: Unable to set read-only property '%s'",
                         session->displayName, row->name);
    RaiseErrorText(session->messageBuffer);
    return 0;
  }
  if (row->enabled == 0 && row->setAction == 0) {
    FormatSessionMessage(session->messageBuffer, "%s: No handler enabled to set property '%s'",
                         session->displayName, row->name);
    RaiseErrorText(session->messageBuffer);
    return 0;
  }
  const DWORD n = length != 0 ? length : std::strlen(value);
  return SetWithText(this, *row, value, n, sub_definition);
}

int VexilRTChunk::SetPropertyNumber(const char* name, double value) {
  return SetPropertyNumber(name, value, nullptr);
}

int VexilRTChunk::SetPropertyNumber(const char* name, double value, const char* sub_definition) {
  if (name == nullptr || session == nullptr || session->globals == nullptr) return 0;
  const lsxproperty_info* row = FindPropertyRow(kChunkProperties, name);
  if (row == nullptr) return 0;
  if (row->readOnly != 0) {
    FormatSessionMessage(session->messageBuffer, "%s: Unable to set read-only property '%s'",
                         session->displayName, row->name);
    RaiseErrorText(session->messageBuffer);
    return 0;
  }
  // A text row has no number setter: its set action would get no text.
  if ((row->enabled == 0 && row->setAction == 0) || row->dataType != kPropertyNumber) {
    FormatSessionMessage(session->messageBuffer, "%s: No handler enabled to set property '%s'",
                         session->displayName, row->name);
    RaiseErrorText(session->messageBuffer);
    return 0;
  }
  // A value out of range or not a number sets nothing.
  if (!std::isfinite(value) || std::fabs(value) > 32767.0) return 0;
  const int whole = static_cast<int>(std::trunc(value));
  if (short* flag = SearchSwitch(this, row->propertyId)) {
    *flag = static_cast<short>(whole);
    return 1;
  }
  status = NOERROR;
  if (!SetBuilt(*row)) {
    ReportNotBuilt(this, *row, "set");
    return 0;
  }
  if (row->propertyId == kIdPassthruHtml) {
    RunAction(this, kActionSetPassthru, whole != 0 ? 1u : 0u, 0, nullptr, nullptr,
              sub_definition);
    status = NOERROR;
    RunAction(this, kActionCleanUpRecords, 0, 0, nullptr, nullptr, nullptr);
    return status == NOERROR ? 1 : 0;
  }
  RunAction(this, row->setAction, row->propertyId, static_cast<WORD>(whole), nullptr, nullptr,
            sub_definition);
  return status == NOERROR ? 1 : 0;
}

}  // namespace qv
