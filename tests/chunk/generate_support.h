// Bodies of the generator tests, written as CD text: text records,
// paragraph definitions and references, named styles.
#pragma once
#include <string>

namespace qv::chunk_test {

inline std::string TextRecord(const char* t) {
  return std::string("TEXT FontID=0x0A000001 \"") + t + "\"\n";
}
inline const std::string kParagraph = "PARAGRAPH\n";

inline std::string Definition(int id) {
  return "PABDEFINITION PABID=" + std::to_string(id) +
         " LeftMargin=1440 FirstLineLeftMargin=1440\n";
}
inline std::string Reference(int id) { return "PABREFERENCE PABID=" + std::to_string(id) + "\n"; }
inline std::string StyleName(int id, const char* name) {
  return "STYLENAME PABID=" + std::to_string(id) + " StyleName=\"" + name + "\"\n";
}

// Two paragraphs with their own definitions and named styles ("Body",
// "Quote").
inline std::string SmallBody() {
  return Definition(1) + StyleName(1, "Body") + Reference(1) + TextRecord("first line") +
         kParagraph + Definition(2) + StyleName(2, "Quote") + Reference(2) +
         TextRecord("second & last");
}

}  // namespace qv::chunk_test
