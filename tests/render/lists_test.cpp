// Lists rebuilt from list paragraphs: ul, ol and li from paragraph ids and
// first-line indents, their type attributes, spacing and marker fonts, and
// the indentation of a list's opening tag.
#include "render/lists.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "render/stream_test_support.h"

namespace qv {
namespace {

using testing::HostRecord;
using testing::Para;
using testing::StreamRender;
using testing::TextRun;

const std::string kBase =
    "AddNewlines=No ForceFontSize=No ForceFontFace=No WAICompliant=No WrapMailFields=Yes ";

constexpr WORD kBullet = 0x0400;
constexpr WORD kNumber = 0x1000;

// A list definition: kind, first-line and left margin (twips, 1440 the
// page's zero position).
HostRecord List(WORD id, WORD kind, WORD indent = 1440, WORD spacing_above = 0) {
  CDPABDEFEXT d = testing::DefaultDefinition(id);
  d.flags = kind;
  d.leftMargin = static_cast<WORD>(indent + 360);
  d.firstLineLeftMargin = indent;
  d.spacingAbove = spacing_above;
  return testing::DefinitionRecord(d);
}
HostRecord Plain(WORD id) { return testing::DefinitionRecord(testing::DefaultDefinition(id)); }
HostRecord Ref(WORD id) { return testing::ReferenceRecord(id); }
// One paragraph: its reference, its text and the break that ends it.
std::vector<HostRecord> Item(WORD id, const std::string& text) {
  return {Ref(id), TextRun(text), Para()};
}

std::vector<HostRecord> Join(std::initializer_list<std::vector<HostRecord>> parts) {
  std::vector<HostRecord> all;
  for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

std::string Render(const std::string& options, const std::vector<HostRecord>& records,
                   const char* generation = "HTML") {
  StreamRender r(kBase + options, generation);
  EXPECT_EQ(r.RenderWithDefinitions(records), 0);
  return r.Out();
}

// The element structure of an output: tags and texts, without attributes.
std::string Shape(const std::string& html) {
  std::string out;
  for (size_t i = 0; i < html.size();) {
    if (html[i] == '<') {
      size_t end = html.find('>', i);
      std::string tag = html.substr(i, end - i + 1);
      size_t blank = tag.find(' ');
      if (blank != std::string::npos) tag = tag.substr(0, blank) + ">";
      out += tag;
      i = end + 1;
    } else {
      out += html[i++];
    }
  }
  return out;
}

TEST(Lists, Structure) {
  struct Case {
    const char* name;
    std::vector<HostRecord> records;
    std::string shape;
  };
  const std::vector<Case> cases = {
      {"three bullets of one id",
       Join({{List(1, kBullet)}, Item(1, "a"), Item(1, "b"), Item(1, "c")}),
       "<ul><li>a</li><li>b</li><li>c</li></ul>"},
      {"a numbered list", Join({{List(1, kNumber)}, Item(1, "a"), Item(1, "b")}),
       "<ol><li>a</li><li>b</li></ol>"},
      {"deeper indent and back",
       Join({{List(1, kBullet, 1440), List(2, kBullet, 2160)}, Item(1, "a"), Item(2, "b"),
             Item(2, "c"), Item(1, "d")}),
       "<ul><li>a<ul><li>b</li><li>c</li></ul></li><li>d</li></ul>"},
      {"two levels down and back to the top",
       Join({{List(1, kNumber, 1440), List(2, kBullet, 2160), List(3, kNumber, 2880)},
             Item(1, "a"), Item(2, "b"), Item(3, "c"), Item(1, "d")}),
       "<ol><li>a<ul><li>b<ol><li>c</li></ol></li></ul></li><li>d</li></ol>"},
      {"a plain paragraph ends the list",
       Join({{List(1, kBullet), Plain(2)}, Item(1, "a"), Item(1, "b"), Item(2, "p")}),
       "<ul><li>a</li><li>b</li></ul><div>p</div>"},
      {"a plain paragraph before the list",
       Join({{Plain(2), List(1, kBullet)}, Item(2, "p"), Item(1, "a")}),
       "<div>p</div><ul><li>a</li></ul>"},
      // A list of the other kind at the same indent opens in the open item.
      {"a numbered list after a bulleted one of the same indent",
       Join({{List(1, kBullet), List(2, kNumber)}, Item(1, "a"), Item(2, "b")}),
       "<ul><li>a<ol><li>b</li></ol></li></ul>"},
      {"lines of one item",
       Join({{List(1, kBullet)}, {Ref(1), TextRun("a"), Para(), TextRun("b"), Para()}}),
       "<ul><li>a<br>b</li></ul>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string out = Render("", c.records);
    EXPECT_EQ(Shape(out), c.shape) << out;
  }
}

}  // namespace
}  // namespace qv
