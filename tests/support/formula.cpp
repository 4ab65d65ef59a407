/*
 * Compiles a formula text into a platform memory handle and copies the result into a string before
 * freeing the handle.
 */
#include "formula.h"

#include <gtest/gtest.h>

#include "platform/formula.h"
#include "platform/memory.h"
#include "platform/status.h"

namespace qv::testing {

std::string CompiledFormula(const std::string& text) {
  DHANDLE h = NULLHANDLE;
  WORD length = 0;
  EXPECT_EQ(FormulaCompile(nullptr, 0, text.data(), static_cast<WORD>(text.size()), &h, &length,
                           nullptr, nullptr, nullptr, nullptr, nullptr),
            NOERROR)
      << text;
  if (h == NULLHANDLE) return {};
  // The length is passed because compiled bytes can contain zeros.
  std::string bytes(static_cast<const char*>(MemLock(h)), length);
  MemUnlock(h);
  MemFree(h);
  return bytes;
}

}  // namespace qv::testing
