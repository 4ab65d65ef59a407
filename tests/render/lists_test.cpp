// Lists rebuilt from list paragraphs: ul, ol and li from paragraph ids and
// first-line indents, their type attributes, spacing and marker fonts, and
// the indentation of a list's opening tag.
#include "render/lists.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "render/start_tag.h"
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

size_t Count(const std::string& text, const std::string& piece) {
  size_t n = 0;
  for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) ++n;
  return n;
}

// A render with class texts given to paragraph ids, as the style sheet
// leaves them.
std::string RenderWithClasses(const std::string& options, const std::vector<HostRecord>& records,
                              const std::vector<std::pair<WORD, const char*>>& classes) {
  StreamRender r(kBase + options);
  for (const auto& c : classes) {
    r.p()->pab.pab_rule_ids[r.p()->pab.pab_rule_count] = c.first;
    r.p()->pab.pab_rule_texts[r.p()->pab.pab_rule_count++] = c.second;
  }
  EXPECT_EQ(r.RenderWithDefinitions(records), 0);
  const std::string out = r.Out();
  r.p()->pab.pab_rule_count = 0;  // the texts are the test's
  return out;
}

// A list definition whose left margin is given as an offset (flags2 0x0004).
HostRecord OffsetList(WORD id, WORD offset) {
  CDPABDEFEXT d = testing::DefaultDefinition(id, sizeof(CDPABDEFEXT));
  d.flags = kBullet;
  d.flags2 = 0x0004;
  d.leftMarginOffset = offset;
  return testing::DefinitionRecord(d);
}

TEST(Lists, EdgeCases) {
  struct Case {
    const char* name;
    std::string options;
    std::vector<HostRecord> records;
    std::vector<std::pair<WORD, const char*>> classes;
    std::vector<std::string> expect;  // in order
    std::vector<std::string> absent;
  };
  const char* disc = "list-style-type: disc; ";
  const std::vector<Case> cases = {
      {"three bullets, inline styles", "MoveStylesInline=Yes",
       Join({{List(1, kBullet)}, Item(1, "a"), Item(1, "b"), Item(1, "c")}), {{1, disc}},
       {"<ul type=\"disc\" style=\"", "<li", "a</li><li", "b</li><li", "c</li></ul>"},
       {"<ul type=\"disc\" style=\"\""}},
      {"upper-roman", "MoveStylesInline=Yes",
       Join({{List(1, kNumber)}, Item(1, "a"), Item(1, "b")}),
       {{1, "list-style-type: upper-roman; "}},
       {"<ol type=\"I\"", "<li type=\"I\"", "a</li><li type=\"I\"", "b</li></ol>"}, {}},
      {"an empty bullet", "", Join({{List(1, kBullet)}, Item(1, "a"), Item(1, "")}), {},
       {"<li style=\"list-style-type: none;\">"}, {}},
      {"StandardFontTags: a type attribute at most", "StandardFontTags=Yes",
       Join({{List(1, kBullet)}, Item(1, "a"), Item(1, "b")}), {{1, disc}},
       {"<ul type=\"disc\">", "<li type=\"disc\">a</li>"}, {"class=", "style="}},
      {"a 14-point Arial marker", "MoveStylesInline=Yes",
       Join({{List(1, kBullet)}, {Ref(1), testing::TextRun("big", 6, 0, 0, 14), Para()}}), {},
       {"font-size: 14pt; font-family: Arial; \">"}, {}},
      {"class mode, both paddings given: the empty style dropped", "MoveStylesInline=No",
       Join({{List(1, kBullet)}, Item(1, "a")}),
       {{1, "list-style-type: disc; padding-left: 0.10in; margin-left: 0.20in; "}},
       {"<ul type=\"disc\" class=\"pabid1\">"}, {"<ul type=\"disc\" class=\"pabid1\" style="}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string out = RenderWithClasses(c.options, c.records, c.classes);
    size_t at = 0;
    for (const std::string& piece : c.expect) {
      at = out.find(piece, at);
      ASSERT_NE(at, std::string::npos) << piece << "\n" << out;
      at += piece.size();
    }
    for (const std::string& piece : c.absent)
      EXPECT_EQ(out.find(piece), std::string::npos) << piece << "\n" << out;
  }
}

// The opening of a list, written alone for the list paragraph's reference:
// the margin from a left-margin offset, from the indent under the parent
// list, and the default.
TEST(Lists, OpeningMargins) {
  struct Case {
    const char* name;
    std::vector<HostRecord> records;
    size_t reference;  // index of the reference of the list's paragraph
    std::string expect;
  };
  const std::vector<Case> cases = {
      {"first level, left margin offset 2160", Join({{OffsetList(1, 2160)}, Item(1, "a")}), 1,
       "margin-top:0;margin-bottom:0;padding-left: 0.00in; margin-left: 0.50in; "},
      {"nested 720 deeper than its parent",
       Join({{List(1, kBullet, 1440), List(2, kBullet, 2160)}, Item(1, "a"), Item(2, "b")}), 5,
       "margin-top:0;margin-bottom:0;padding-left: 0.00in; margin-left: 0.50in; "},
      {"first level, left margin offset 0", Join({{OffsetList(1, 0)}, Item(1, "a")}), 1,
       "margin-top:0;margin-bottom:0;padding-left: 0.00in; margin-left: 0.25in; "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::RenderContext rc("");
    testing::HostList list(c.records);
    std::vector<RTRecordNode*> definitions;
    for (RTRecordNode& n : list.nodes())
      if (n.signature == SIG_CD_PABDEFINITION) definitions.push_back(&n);
    rc.p()->pab_table = definitions.data();
    rc.p()->pab_table_count = static_cast<WORD>(definitions.size());
    StartTag tag(rc.p(), "ul", nullptr);
    tag.StyleForm('"');
    EXPECT_EQ(WriteListOpening(rc.p(), tag, list.node(c.reference), nullptr), 0);
    rc.p()->pab_table = nullptr;  // the test's, not a tracked block
    rc.p()->pab_table_count = 0;
    EXPECT_EQ(tag.StyleText(), c.expect);
  }
}

// Hostile nesting: sixty list paragraphs each indented deeper than the one
// before. Lists past the 49th share the last stack entry; nothing is
// written past the stack, and every list opened is closed in order.
TEST(Lists, SixtyNestedIndents) {
  std::vector<HostRecord> definitions;
  std::vector<HostRecord> items;
  for (WORD i = 1; i <= 60; ++i) {
    definitions.push_back(List(i, kBullet, static_cast<WORD>(1440 + 180 * i)));
    const std::vector<HostRecord> item = Item(i, "level " + std::to_string(i));
    items.insert(items.end(), item.begin(), item.end());
  }
  const std::vector<HostRecord> back = Item(1, "back at the top");
  items.insert(items.end(), back.begin(), back.end());
  definitions.insert(definitions.end(), items.begin(), items.end());
  StreamRender r(kBase);
  ASSERT_EQ(r.RenderWithDefinitions(definitions), 0);
  const std::string out = r.Out();
  EXPECT_LE(r.p()->blocks.list_depth, kListStackSize);
  EXPECT_EQ(Count(out, "<ul"), Count(out, "</ul>")) << out;
  EXPECT_EQ(Count(out, "<li"), Count(out, "</li>")) << out;
  EXPECT_GE(Count(out, "<ul"), 49u) << out;
  EXPECT_NE(out.find("level 60"), std::string::npos);
  EXPECT_NE(out.find("back at the top"), std::string::npos);
}

}  // namespace
}  // namespace qv
