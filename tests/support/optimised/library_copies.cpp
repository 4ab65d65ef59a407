// The library functions that test code and the engine share, compiled at
// the engine's optimisation level and linked ahead of everything else of a
// test program.
//
// The sanitized build compiles the test code at -O0 (tests/CMakeLists.txt).
// Each inline or template function of a library that test code uses is
// then compiled twice under one name, once at -O0 in the test objects and
// once at -O1 (in the engine's objects, or here), and the linker keeps the
// first copy it reads. This object comes first in every test program's
// link (qv_gtest_suites), so the copies instantiated here are the ones
// kept: the JSON parser and serializer the tests read the Python readers'
// output with, and the string and vector members that the engine's code
// calls out of line (the -O0 copies cost the engine's string handling, and
// qvdb's import of every fixture database, a call for each character).
// Nothing here changes what a function does.
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

template class std::basic_string<char>;
template class std::vector<char>;
template char& std::vector<char>::emplace_back<char>(char&&);
template class std::vector<unsigned char>;
template class std::vector<std::string>;

namespace nlohmann::detail {

using StringInput = iterator_input_adapter<std::string::const_iterator>;
using CharsInput = iterator_input_adapter<const char*>;

template class lexer<json, StringInput>;
template class lexer<json, CharsInput>;
template class parser<json, StringInput>;
template class parser<json, CharsInput>;
template class json_sax_dom_parser<json>;
template class json_sax_dom_callback_parser<json>;
template class serializer<json>;

}  // namespace nlohmann::detail

namespace nlohmann {

// The entry points test code calls, with the argument types it passes.
template json json::parse<const std::string&>(const std::string&, parser_callback_t, bool, bool);
template json json::parse<std::string&>(std::string&, parser_callback_t, bool, bool);
template json json::parse<std::string>(std::string&&, parser_callback_t, bool, bool);

}  // namespace nlohmann
