// Compiled formulas for the tests that store them in records or items.
#pragma once
#include <string>

namespace qv::testing {

// The bytes the platform's formula compiler makes of a formula text, as a
// hide-formula record, a view column or a field's default stores them; a
// text that does not compile is a test failure and gives "".
std::string CompiledFormula(const std::string& text);

}  // namespace qv::testing
