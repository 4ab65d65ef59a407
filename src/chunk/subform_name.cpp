// The name a hotspot begin record gives (see subform_name.h).
#include "chunk/subform_name.h"

#include <cstdio>
#include <cstring>

#include "core/status_codes.h"
#include "options/formula_text.h"
#include "platform/formula.h"
#include "platform/memory.h"
#include "platform/task.h"
#include "records/layouts.h"
#include "records/signatures.h"

namespace qv {
namespace {

// The hotspot flag that marks the data as a compiled formula.
constexpr DWORD kHotspotFormulaFlag = 0x10;
// Where a hotspot begin's data starts (after its fixed part).
constexpr DWORD kHotspotDataAt = layout::CDHOTSPOTBEGIN::kSize;

// The text of a compiled formula as "Formula: <text>", or "[Formula]"
// when it cannot be turned into text.
void WriteFormulaText(const char* formula, WORD formula_length, char* output, DWORD capacity) {
  DHANDLE handle = NULLHANDLE;
  WORD text_length = 0;
  // The text is printed with an explicit length, so it need not end in a NUL.
  const STATUS status = FormulaToText(formula, formula_length, &handle, &text_length);
  const char* text = nullptr;
  if (status == NOERROR && handle != NULLHANDLE)
    text = static_cast<const char*>(MemLock(handle));
  if (text != nullptr)
    std::snprintf(output, capacity, "Formula: %.*s", static_cast<int>(text_length), text);
  else
    std::snprintf(output, capacity, "%s", "[Formula]");
  // The lock must last until the text has been printed. The handle is freed separately, because a
  // failed conversion or lock may still leave one.
  if (text != nullptr) MemUnlock(handle);
  if (handle != NULLHANDLE) MemFree(handle);
}

}  // namespace

bool SubformNameOf(LSXLsiSession* session, NOTEHANDLE evaluation_note, const BYTE* record,
                   DWORD length, bool subform_only, char* output, DWORD capacity) {
  if (output == nullptr || capacity == 0) return false;
  // Emptied before any check, so each refusal below leaves an empty text behind.
  output[0] = '\0';
  const HotspotBeginView hotspot(record, length);
  if (record == nullptr || !hotspot.Whole() ||
      hotspot.header().signature() != SIG_CD_V4HOTSPOTBEGIN)
    return false;
  if (subform_only && hotspot.type() != kHotspotTypeSubform) return false;
  const DWORD data_length = hotspot.data_length();
  if (data_length == 0) return false;
  DWORD held = 0;
  const char* data = hotspot.Bytes(kHotspotDataAt, data_length, &held);
  // Fewer bytes held than announced means the record is cut short. It is refused whole, since part
  // of a compiled formula or name would be misleading.
  if (data == nullptr || held < data_length) {
    TaskLogMessage("Hotspot name: the data length %u runs past the record of %u bytes; no name",
                   kStatusBadArgument, static_cast<unsigned>(data_length),
                   static_cast<unsigned>(length));
    return false;
  }
  if ((hotspot.flags() & kHotspotFormulaFlag) != 0) {
    const auto formula_length = static_cast<WORD>(data_length);
    if (evaluation_note != 0) {
      // Room for 132 bytes and the NUL: a capacity of 256 is cut to 133, while one of 64 stays 64.
      const DWORD room = capacity < kSubformNameLimit + 1 ? capacity : kSubformNameLimit + 1;
      // The call's result is not looked at; the test of output[0] at the end decides.
      EvaluateFormulaText(session, evaluation_note, data, formula_length, NULLHANDLE, nullptr,
                          output, room, 0, 0, 1);
    } else {
      WriteFormulaText(data, formula_length, output, capacity);
    }
  } else {
    // Data without a NUL is taken whole. For "Address" followed by a NUL, n is 7, and a capacity
    // of 5 cuts it to the 4 bytes "Addr". Capacity is at least 1 here, so capacity - 1 cannot
    // wrap.
    const void* nul = std::memchr(data, '\0', data_length);
    DWORD n = nul != nullptr ? static_cast<DWORD>(static_cast<const char*>(nul) - data)
                             : data_length;
    if (n > capacity - 1) n = capacity - 1;
    std::memcpy(output, data, n);
    output[n] = '\0';
  }
  return output[0] != '\0';
}

}  // namespace qv
