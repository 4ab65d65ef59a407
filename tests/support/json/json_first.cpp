// The JSON library's parser and serializer for the test programs, compiled
// at the engine's optimisation level and linked ahead of the test code.
//
// The sanitized build compiles the test code at -O0 (tests/CMakeLists.txt).
// Each inline or template function of the library that test code uses is
// then compiled twice under one name, once at -O0 in the test objects and
// once here, and the linker keeps the first copy it reads. This object
// comes first in every test program's link, so json::parse, dump() and
// whatever they call run this optimised copy: a test reading the
// megabytes of JSON a Python reader printed no longer lexes it one -O0
// call per character. Nothing here changes what the functions do.
#include <nlohmann/json.hpp>

#include <string>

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
