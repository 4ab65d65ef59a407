// libFuzzer entry point: formula text of any bytes is compiled and, when it
// compiles, evaluated without a note. Every input must end with a result or
// a status, within the bounds of the evaluator.
#include "platform/formula.h"
#include "platform/memory.h"
#include "platform/status.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace qv;
  if (size > 0xFFFF) return 0;
  DHANDLE formula = NULLHANDLE;
  WORD length = 0;
  if (FormulaCompile(nullptr, 0, reinterpret_cast<const char*>(data), static_cast<WORD>(size), &formula,
                     &length, nullptr, nullptr, nullptr, nullptr, nullptr) != NOERROR)
    return 0;
  DHANDLE compute = NULLHANDLE;
  if (ComputeStart(0, MemLock(formula), &compute) == NOERROR) {
    DHANDLE result = NULLHANDLE;
    WORD result_length = 0;
    BOOL matches = 0;
    if (ComputeEvaluateSource(compute, nullptr, &result, &result_length, &matches) == NOERROR) MemFree(result);
    ComputeStop(compute);
  }
  MemUnlock(formula);
  MemFree(formula);
  return 0;
}
