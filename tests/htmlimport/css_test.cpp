// Style sheets, declaration lists, the cascade and CSS values on small
// pages: the filing, merging and dropping of rules, the shorthand
// derivations, the precedence of the cascade, lengths and font sizes, the
// two font operations, and hostile style texts.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "LSXLsiSession.h"
#include "VexilRTItem.h"
#include "htmlimport/css_cascade.h"
#include "htmlimport/css_declarations.h"
#include "htmlimport/css_stylesheet.h"
#include "htmlimport/css_values.h"
#include "htmlimport/import_test_support.h"
#include "htmlimport/tree_lookups.h"
#include "options/colors.h"
#include "options/fontspec.h"
#include "platform/nsf.h"
#include "platform/status.h"
#include "records/actioncontext.h"
#include "records/rtitemstate.h"
#include "session/xmlprops.h"
#include "support/testing.h"

namespace qv {
namespace {

using testing::ById;
using testing::ImportRun;

// A selector chain as written: the outer words first.
std::string Written(const StyleSelector* subject) {
  // The chain starts at the subject and next leads outward, so each word is put in at the front:
  // "div p" is held as p, then div, and comes out as "div p" again.
  std::vector<std::string> words;
  for (const StyleSelector* s = subject; s != nullptr; s = s->next) {
    // The name must not be null. An empty one adds nothing, which is why "*.note" is dumped as
    // ".note".
    std::string w = s->elementName;
    // Kind 2 prints as an id and any other kind as a class. The value is appended as it stands, so
    // this printer suits chains whose conditions have values.
    for (const StyleCondition* c = s->conditions; c != nullptr; c = c->next)
      w += std::string(c->kind == 2 ? "#" : ".") + c->value;
    // The pseudo-condition's own name is not read: whatever it holds, the dump shows ":before".
    if (s->pseudoConditions != nullptr) w += ":before";
    words.insert(words.begin(), w);
  }
  std::string out;
  for (const std::string& w : words) out += (out.empty() ? "" : " ") + w;
  return out;
}

// A store as a line: each non-empty list with its rules in order, each
// rule's declaration text in braces when it has one.
std::string Dump(const StyleSheet* sheet) {
  // No store gives "(none)" and a store without rules gives "", so a test can tell whether parsing
  // made one.
  if (sheet == nullptr) return "(none)";
  std::string out;
  const std::pair<const char*, const StyleRule*> lists[] = {
      {"id:", sheet->idRules}, {"class:", sheet->classRules}, {"el:", sheet->elementRules}};
  for (const auto& [label, head] : lists) {
    // A list without rules leaves out its label too, so a sheet of element rules alone dumps as
    // "el: ..." and nothing else.
    if (head == nullptr) continue;
    out += (out.empty() ? "" : " ") + std::string(label);
    for (const StyleRule* r = head; r != nullptr; r = r->next) {
      out += " " + Written(r->selector);
      // A null text and an empty one would differ in the dump: "p {}" comes out as "el: p" without
      // braces, so its text is null.
      if (r->declarationText != nullptr) out += "{" + std::string(r->declarationText) + "}";
    }
  }
  return out;
}

// Files the text in an import of its own, so rules of one case cannot merge with those of another.
// The dump is a string and outlives the import that holds the store.
std::string Filed(const std::string& css) {
  ImportRun r;
  ParseStyleSheet(r.get(), nullptr, css.data(), static_cast<DWORD>(css.size()));
  return Dump(r->styleRules);
}

TEST(StyleSheetTest, FilingMergingAndDropping) {
  // A block of 4,097 characters is too long to keep: the rule is filed, but without text.
  // HostileTexts below has a block of 4,000 that is kept whole.
  const std::string long_block = "p {" + std::string(4097, 'x') + "}";
  struct Case {
    std::string css;
    const char* filed;
  } cases[] = {
      {"h1, h2 { color: red }", "el: h1{ color: red } h2{ color: red }"},
      {"p{color:red}", "el: p{color:red}"},
      {"p.note{x:1}", "class: p.note{x:1}"},
      {"p.note {x:1}", "class: p.note{x:1}"},
      {"p.note,div{x:1}", "class: p.note{x:1} el: div{x:1}"},
      {"div p {x:1}", "el: div p{x:1}"},
      {"a:link {x:1} a:hover {x:1} p > a {x:1} td[align] {x:1} .my-class {x:1} p:after {x:1}", ""},
      {"a:hover, b {x:1}", "el: b{x:1}"},
      {"p:before {x:1}", "el: p:before{x:1}"},
      {"p {color:red} p {color:blue}", "el: p{color:red; color:blue}"},
      {"p {color:red;} p {color:blue}", "el: p{color:red; color:blue}"},
      {"p {color:red } p {color:blue}", "el: p{color:red ; color:blue}"},
      {"P {a:1} p {b:2}", "el: P{a:1; b:2}"},  // element names without regard to case
      {"#b {x:1} #a {x:2} #b {x:3}", "id: #a{x:2} #b{x:1; x:3}"},
      {"#x {a:1} p#x {b:1} q#x {c:1}", "id: #x{a:1} q#x{c:1} p#x{b:1}"},  // ties
      {"@media print { p {x:1} div {x:2} }", "el: div{x:2}"},
      {"@import url(a.css); b {x:1}", "el: b{x:1}"},
      {"<!-- p {x:1} -->", ""},
      {"/* p {x:1} */ div {x:2}", "el: div{x:2}"},
      {"*.note {x:1}", "class: .note{x:1}"},
      {"p {}", "el: p"},
      {long_block, "el: p"},
      {"{x:1} b {y:2}", "el: b{y:2}"},
      {"p.a.b {x:1}", "class: p.a .b{x:1}"},  // a second class begins a word
      {":before {x:1}", ""},
      {"b {x:1", ""},  // a block without its end
      {"b", ""},
      {"", ""},
  };
  // Lists are dumped as id, class, element, whatever the order in the text. Merging adds a
  // semicolon just where the held text does not end in one, so "color:red" and "color:red;" both
  // grow to "color:red; color:blue". In the ties case all three rules have the id x; q#x, read
  // last, lands right behind #x and in front of the earlier p#x.
  for (const Case& c : cases) {
    // The trace is cut to 80 characters because one case holds a block of more than 4,000.
    SCOPED_TRACE(c.css.substr(0, 80));
    const std::string filed = Filed(c.css);
    EXPECT_EQ(filed, c.filed);
  }
}

TEST(StyleSheetTest, StoresOfTheImportAndOfTheRenderOptions) {
  ImportRun r;
  EXPECT_EQ(ParseStyleSheet(r.get(), nullptr, "", 0), 0u);
  ASSERT_NE(r->styleRules, nullptr);  // made empty for a text without rules
  EXPECT_EQ(Dump(r->styleRules), "");
  // Only the length counts: the text need not end, and may hold NUL bytes.
  const char text[] = "b{x:1}\0c{y:2}d{z\0w}e{never}";
  // Minus 1 leaves out the literal's terminator and minus 8 the characters of "e{never}", so
  // parsing has to stop right behind d's block. That block reads z, NUL, w; Dump takes it as a C
  // string and shows z.
  ParseStyleSheet(r.get(), nullptr, text, sizeof text - 1 - 8);
  EXPECT_EQ(Dump(r->styleRules), "el: b{x:1} c{y:2} d{z}");

  LSXLsiSession session;
  XMLProperties props{};
  props.session = &session;
  // Without an import the rules go to the store in props.style_sheet. The 8 is the length of the
  // text.
  ParseStyleSheet(nullptr, &props, "#i {x:1}", 8);
  EXPECT_EQ(Dump(props.style_sheet), "id: #i{x:1}");
  // This releases the rules and not the sheet itself, which is deleted after it. The order
  // matters, as the rules are reached through the sheet.
  FreeStyleSheetRules(props.style_sheet);
  delete props.style_sheet;
}

TEST(StyleSheetTest, ConditionsAndChainEquality) {
  StyleSelector step;
  step.elementName = StyleEmptyName();
  // A refused condition returns 0: here an id without a value, then a class with an empty one, and
  // further down a kind of 7. Kinds 1, 4 and 5 are taken, and 5 does so without a value.
  EXPECT_EQ(AddStyleCondition(&step, "id", nullptr, 2), 0);
  EXPECT_EQ(AddStyleCondition(&step, "class", "", 3), 0);
  EXPECT_EQ(AddStyleCondition(&step, "x", "v", 4), 1);
  EXPECT_EQ(AddStyleCondition(&step, "x", "v", 7), 0);
  EXPECT_EQ(AddStyleCondition(&step, "before", nullptr, 5), 1);
  EXPECT_EQ(AddStyleCondition(&step, "attr", "ignored", 1), 1);
  ASSERT_NE(step.conditions, nullptr);
  EXPECT_STREQ(step.conditions->name, "attr");  // newest first
  // Kind 1 keeps no value. The "ignored" passed above is dropped, so step can equal the chain
  // below, which was given null.
  EXPECT_EQ(step.conditions->value, nullptr);
  StyleSelector other;
  other.elementName = StyleEmptyName();
  AddStyleCondition(&other, "x", "v", 4);
  AddStyleCondition(&other, "attr", nullptr, 1);
  EXPECT_EQ(StyleSelectorsEqual(&step, &other, 1), 1);  // pseudo-elements ignored
  // With 0 the "before" that step has and other lacks counts, and the chains differ.
  EXPECT_EQ(StyleSelectorsEqual(&step, &other, 0), 0);
  // Both steps are locals, so just what hangs on them is released here; the steps themselves end
  // with the scope.
  FreeStyleSelector(&step, 0);
  FreeStyleSelector(&other, 0);

  // The result is an index into the text, not a count. From 0 the space and the newline are passed
  // and the tab at index 2 ends the walk.
  EXPECT_EQ(SkipCSSBlanks(0, " \n\tx", 4), 2u);  // a tab is no blank here
  EXPECT_EQ(SkipCSSBlanks(1, "x   ", 4), 4u);
  // A start beyond the text comes back as its length: 9 becomes 1.
  EXPECT_EQ(SkipCSSBlanks(9, "x", 1), 1u);
}

// One long style text (the rules then go through the parse's index) files
// what the same rules give when read a few at a time.
TEST(StyleSheetTest, ALongTextFilesAsShortOnesDo) {
  // The seed is fixed, so a failing round comes again on the next run. The three picks joined by +
  // below have no set order, so another compiler may draw other rules, but both stores still read
  // the same ones.
  std::mt19937 random(7);
  auto pick = [&](std::vector<std::string> from) { return from[random() % from.size()]; };
  for (int round = 0; round < 20; ++round) {
    std::vector<std::string> rules;
    // The picks allow at most 4 x 5 x 8 = 160 selectors for 300 rules, so repeats are certain.
    // Names and ids that differ in case alone add near repeats, which try the merging and the
    // order of ties.
    for (int i = 0; i < 300; ++i) {
      std::string selector = pick({"", "div ", "p ", "DIV "}) + pick({"p", "P", "b", "td", ""}) +
                             pick({"", "#a", "#b", "#A", ".c", ".d", ".C", ":before"});
      // A selector that is empty or ends in a blank has no subject, and its block would have
      // nothing to apply to. "div " becomes "div i".
      if (selector == "" || selector.back() == ' ') selector += "i";
      // The number marks each block, so the dump shows which rules were merged and in what order.
      rules.push_back(selector + "{n:" + std::to_string(i) + "}");
    }
    std::string whole;
    for (const std::string& r : rules) whole += r;
    ImportRun one, many;
    ParseStyleSheet(one.get(), nullptr, whole.data(), static_cast<DWORD>(whole.size()));
    // Parsing again into the same import adds to its store, so after the loop it has taken in the
    // same rules in the same order.
    for (const std::string& r : rules)
      ParseStyleSheet(many.get(), nullptr, r.data(), static_cast<DWORD>(r.size()));
    ASSERT_EQ(Dump(one->styleRules), Dump(many->styleRules)) << "round " << round;
  }
}

TEST(StyleSheetTest, HostileTexts) {
  // 100,000 characters of rules in one style text: every rule filed, in
  // order.
  std::string css;
  // The names r0, r1 and so on are all different, so nothing merges and the count written must
  // equal the count filed. It takes 10,101 rules to reach 100,000 characters.
  int rules = 0;
  while (css.size() < 100000) css += "r" + std::to_string(rules++) + "{x:1}";
  ImportRun r;
  ParseStyleSheet(r.get(), nullptr, css.data(), static_cast<DWORD>(css.size()));
  int filed = 0;
  for (const StyleRule* rule = r->styleRules->elementRules; rule != nullptr; rule = rule->next) {
    ++filed;
    // Names are ordered as text without regard to case, not by number, so r10 stands before r2.
    // Comparing neighbours is enough to prove the whole list sorted.
    if (rule->next != nullptr)
      EXPECT_LE(strcasecmp(rule->selector->elementName, rule->next->selector->elementName), 0);
  }
  EXPECT_EQ(filed, rules);
  // A group repeating one selector: the rule's text holds the block once.
  std::string group;
  while (group.size() < 100000) group += "p,";
  // The group names p some 50,000 times. If each took the block, the rule's text would grow to
  // about 200 million characters.
  group += "p {" + std::string(4000, 'x') + "}";
  ImportRun repeated;
  ParseStyleSheet(repeated.get(), nullptr, group.data(), static_cast<DWORD>(group.size()));
  ASSERT_NE(repeated->styleRules->elementRules, nullptr);
  EXPECT_EQ(std::strlen(repeated->styleRules->elementRules->declarationText), 4000u);

  std::string deep;
  // The rule sits inside 1,000 nested blocks. The whole outer block is passed over, so p is not
  // filed, and the depth must not trouble the parser.
  for (int i = 0; i < 1000; ++i) deep += "@media a { ";
  deep += "p {x:1}";
  for (int i = 0; i < 1000; ++i) deep += " }";
  std::string selector;
  // This makes 10,000 characters. The parser has to drop the rule together with its block and go
  // on to file b.
  for (int i = 0; i < 5000; ++i) selector += "a ";
  struct Case {
    std::string css;
    std::string filed;
  } cases[] = {
      {selector + "{x:1} b {y:2}", "el: b{y:2}"},         // a selector over 4,095 characters
      {std::string(200, 'n') + " {x:1} b {y:2}", "el: b{y:2}"},  // a name over 127
      {".c" + std::string(128, 'n') + " {x:1}", ""},
      {std::string(127, 'n') + " {x:1}", "el: " + std::string(127, 'n') + "{x:1}"},
      {"b {x:1} /* c {y:2}", "el: b{x:1}"},
      {"b {x:1} <!-- c {y:2}", "el: b{x:1}"},
      {"b {x: 'a} c {y:2}", "el: b{x: 'a} c{y:2}"},  // no quotes in a sheet
      {deep, ""},
      {"p, P, p {x:1} p {y:2}", "el: p{x:1; y:2}"},  // a repeated selector takes its block once
      {"@", ""},
      {"b {", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.css.substr(0, 60));
    EXPECT_EQ(Filed(c.css), c.filed);
  }
}

// FindCSSValue over the list of one style text: "(null)" for none; the
// flag 1 for a copy, 0 for a borrowed value.
struct Lookup {
  const char* style;
  const char* name;
  // "(null)" stands for a null pointer, while "" is an answer of its own: a value was returned and
  // it is empty.
  const char* value;
  // Compared just when a value came back, so the 0 in the "(null)" rows has no effect.
  int flag;
};

void ExpectLookups(const std::vector<Lookup>& cases) {
  for (const Lookup& c : cases) {
    SCOPED_TRACE(std::string(c.style) + " -> " + c.name);
    StyleDeclaration* list = ParseStyleDeclarations(nullptr, c.style);
    // 7 is neither of the two flags, so a lookup that returns a value without setting the flag
    // fails the comparison.
    DWORD flag = 7;
    char* value = FindCSSValue(list, c.name, &flag);
    EXPECT_EQ(value != nullptr ? std::string(value) : std::string("(null)"), c.value);
    if (value != nullptr) EXPECT_EQ(flag, static_cast<DWORD>(c.flag));
    // A value with flag 0 is borrowed, so it is compared and handed back before the list it came
    // from is freed.
    FreeCSSValue(value, flag);
    FreeStyleDeclarations(list);
  }
}

TEST(DeclarationsTest, ListsAndExactLookups) {
  // Filing minds case, so Color and color are two entries and the capital sorts first. A lookup
  // does not mind it and meets Color first: in the second lookup below, asking for color gives the
  // x of Color.
  StyleDeclaration* list = ParseStyleDeclarations(nullptr, "b: 2; Color: x;a:1 ;color: y  ;a: 3");
  std::string names;
  for (const StyleDeclaration* d = list; d != nullptr; d = d->next)
    names += std::string(d->name) + "=" + d->value + "|";
  EXPECT_EQ(names, "Color=x|a=1 |b=2|color=y  |");  // byte order, first wins, blanks kept
  // More text appended to a list: held names keep their values.
  list = ParseStyleDeclarations(list, "a:9; c:4; Color:z");
  names.clear();
  for (const StyleDeclaration* d = list; d != nullptr; d = d->next) names += d->name;
  // The new name c sorts between b and color. The names a and Color were already held, so a:9 and
  // Color:z add no second entries.
  EXPECT_EQ(names, "Colorabccolor");
  FreeStyleDeclarations(list);

  // A semicolon inside quotes of either kind does not end the value, and a quote left open runs to
  // the end of the text. Around names and values a tab counts as a blank here, unlike in
  // SkipCSSBlanks.
  ExpectLookups({
      {"color: red; color: blue", "color", "red", 1},
      {"Color: x; color: y", "color", "x", 1},
      {"font-family: 'a;b', \"c;d\"; x: 1", "font-family", "'a;b', \"c;d\"", 1},
      {"font-family: 'open", "font-family", "'open", 1},
      {"\tname \t: \n value", "name", "value", 1},
      {"no colon here", "no", "(null)", 0},
      {"x: 1", "width", "(null)", 0},
      {"x: 1", "", "(null)", 0},
  });
  // Without a flag only the exact entry is asked.
  StyleDeclaration* margin = ParseStyleDeclarations(nullptr, "margin: 1px");
  EXPECT_EQ(FindCSSValue(margin, "margin-left", nullptr), nullptr);
  char* exact = FindCSSValue(margin, "MARGIN", nullptr);
  EXPECT_STREQ(exact, "1px");
  // Without a flag the value is a copy that belongs to the caller. There is no flag to give
  // FreeCSSValue, so it is released with CleanerFree.
  CleanerFree(exact);
  FreeStyleDeclarations(margin);
}

TEST(DeclarationsTest, ShorthandDerivations) {
  // The sides run top, right, bottom, left, and a missing left takes the right's value: "1px 2px
  // 3px" gives 2px for margin-left. A margin value is cut at 15 characters, so the 18-digit length
  // loses its last digits and its unit. A border with just a style gets the width 1px. Blanks
  // inside rgb() are dropped when the colour comes from background and kept when it comes from
  // border-left.
  ExpectLookups({
      // margin and padding: the four-side rule
      {"margin: 1px 2px 3px", "margin-left", "2px", 1},
      {"margin: 1px 2px 3px", "margin-bottom", "3px", 1},
      {"margin: 4pt", "margin-right", "4pt", 1},
      {"margin: 1px 2px 3px 4px", "margin-left", "4px", 1},
      {"margin: 4pt", "margin-start", "0in", 1},
      {"margin: ", "margin-top", "(null)", 0},
      {"padding: 1px 2px", "padding-left", "2px", 1},
      {"margin: 123456789012345678px", "margin-top", "123456789012345", 1},
      // border
      {"border: 1px solid #ff0000", "border-width", "1px", 1},
      {"border: 1px solid #ff0000", "border-style", "solid", 1},
      {"border: 1px solid #ff0000", "border-color", "#ff0000", 1},
      {"border: 1px solid red", "border-color", "", 1},
      {"border: none", "border-width", "none", 1},
      {"border: solid", "border-width", "1px", 1},
      {"border: solid 2px", "border-width", "2px", 1},
      {"border: solid", "border-style", "(null)", 0},
      {"border: red solid 3pt", "border-color", "solid", 1},
      {"border: 1px solid red", "border-top", "(null)", 0},
      {"border-width: 1px 2px", "border-top", "1px", 1},
      {"border-width: 1px 2px", "border-left", "2px", 1},
      {"border-width: 1px 2px", "border-color", "", 1},
      {"border-left: 2px dotted blue", "border-left-width", "2px", 1},
      {"border-left: 2px dotted blue", "border-left-style", "dotted", 1},
      {"border-left: 2px dotted blue", "border-left-color", "2px dotted blue", 0},
      {"border-left: 2px dotted #00f", "border-left-color", "#00f", 1},
      {"border-left: 2px dotted rgb(1, 2, 3)", "border-left-color", "rgb(1, 2, 3)", 1},
      {"border-left: thin solid", "border-left-width", "thin", 1},
      {"border-left: red", "border-left-width", "red", 0},
      {"border-left: red", "border-left-style", "(null)", 0},
      {"border-left: #123 solid", "border-left-width", "(null)", 0},
      {"border: #123 solid", "border-left-width", "", 1},
      {"border: 3px solid", "border-left-width", "3px", 1},
      {"border-width: 1px 2px 3px 4px", "border-left-width", "4px", 1},
      {"border-style: solid dashed", "border-right-style", "dashed", 1},
      {"border-color: red", "border-middle-color", "", 1},
      {"border-left-color: red", "border-top", "red", 0},
      {"border-top-width: 2px", "border-top", "2px", 0},
      {"margin-left: 1px", "margin-right", "(null)", 0},
      {"padding: 1px", "outline-width", "(null)", 0},
      {"x: 1", "zeta-width", "(null)", 0},
      // background
      {"background: url(a.gif) no-repeat top left", "background-image", "url(a.gif)", 1},
      {"background: url(a.gif) no-repeat top left", "background-repeat", "no-repeat", 1},
      {"background: url(a.gif) no-repeat top left", "background-position", "top left", 1},
      {"background: url(a.gif) no-repeat top left", "background-color", "", 1},
      {"background: url(a.gif) #fff", "background-color", "#fff", 1},
      {"background: #fff", "background-color", "#fff", 1},
      {"background: rgb(1, 2, 3)", "background-color", "rgb(1,2,3)", 1},
      {"background: #fff", "background-attachment", "", 1},
      {"background:", "background-color", "(null)", 0},
  });
}

// Cascade cases: a style sheet, a body and the element "t".
struct CascadeCase {
  const char* css;
  // Goes between the body tags of a page. One element in it must have the id t, as that is the one
  // asked.
  const char* body;
  const char* property;
  const char* value;
};

// With section set, the question goes to GetSectionCSSProperty, which is not passed the rules.
std::string AskCascade(const CascadeCase& c, bool section = false) {
  ImportRun r;
  EXPECT_EQ(r.Clean(std::string("<html><body>") + c.body + "</body></html>"), 0);
  ParseStyleSheet(r.get(), nullptr, c.css, static_cast<DWORD>(std::strlen(c.css)));
  HtmlNode* t = ById(r.root(), "t");
  EXPECT_NE(t, nullptr);
  DWORD flag = 0;
  char* value = section ? GetSectionCSSProperty(r->document, t, c.property, &flag)
                        : GetCSSProperty(r->document, t, c.property, &flag, r->styleRules);
  // The value may be borrowed, so its text is copied before it is handed back and before the
  // import goes out of scope.
  const std::string out = value != nullptr ? value : "(null)";
  FreeCSSValue(value, flag);
  return out;
}

TEST(CascadeTest, Precedence) {
  // The style attribute answers first, then the id, class and element rules. A shorthand in the
  // style beats a longhand in a rule: "margin: 2px" gives 2px for margin-left against the rule's
  // 5px. Two rules for p are merged into one text whose first declaration wins, so red is given
  // and not blue.
  const CascadeCase cases[] = {
      {"p {color: blue}", "<p id=t style='color: red'>x</p>", "color", "red"},
      {"p {color: blue}", "<p id=t>x</p>", "color", "blue"},
      {"p {margin-left: 5px}", "<p id=t style='margin: 2px'>x</p>", "margin-left", "2px"},
      {"p {margin: 5px}", "<p id=t>x</p>", "margin-left", "5px"},
      {"#t {color: red} .c {color: blue}", "<p id=t class=c>x</p>", "color", "red"},
      {".c {color: blue} p {color: green}", "<p id=t class=c>x</p>", "color", "blue"},
      {"p {color:red} p {color:blue}", "<p id=t>x</p>", "color", "red"},
      {"p {color:red} p {margin:0}", "<p id=t>x</p>", "margin", "0"},
      {".note {x:1}", "<p id=t class=note>y</p>", "x", "1"},
      {".note {x:1}", "<p id=t class='a note'>y</p>", "x", "1"},
      {".note {x:1}", "<p id=t class=notes>y</p>", "x", "(null)"},
      {".note {x:1}", "<p id=t class='xnote note'>y</p>", "x", "(null)"},
      {".b {x:1} .a {x:2}", "<p id=t class='b a'>y</p>", "x", "2"},  // sorted by class
      {"div i {x:1}", "<div><i id=t>y</i></div>", "x", "1"},
      {"div i {x:1}", "<div><b><i id=t>y</i></b></div>", "x", "(null)"},
      {".box i {x:1}", "<div class=box><i id=t>y</i></div>", "x", "(null)"},
      {"#box i {x:1}", "<div id=box><i class=c id=t>y</i></div>", "x", "1"},
      {".c #box i {x:1}", "<div class=c><p id=box><i id=t>y</i></p></div>", "x", "(null)"},
      {"p:before {color: red}", "<p id=t>x</p>", "color", "(null)"},
      {"#T {x:1}", "<p id=t>y</p>", "x", "(null)"},  // passed over: sorts before 't'
      {"div {color: red}", "<div id=t class=sctnc1>x</div>", "color", "(null)"},
      {"", "<div id=t class=sctnc1 style='color:red'>x</div>", "color", "(null)"},
  };
  // The outer word of a chain is matched against the parent: "div i" answers for an i directly
  // inside a div and not when a b stands between them.
  for (const CascadeCase& c : cases) {
    SCOPED_TRACE(std::string(c.css) + " | " + c.body);
    EXPECT_EQ(AskCascade(c), c.value);
  }
  // A div of class sctnc1 gives nothing to the plain lookup but gives its style to this one. Asked
  // of an RTSection1 div, the style comes from the sctnc1 child that stands behind the sctnh-1
  // one. A div with none of these classes answers null even though it has a style.
  const CascadeCase sections[] = {
      {"", "<div id=t class=sctnc1 style='color:red'>x</div>", "color", "red"},
      {"", "<div id=t class=RTSection1><div class=sctnh-1>h</div>"
           "<div class=sctnc1 style='color:red'>x</div></div>", "color", "red"},
      {"", "<div id=t class=RTSection1><div class=sctnc1 style='color:red'>x</div>"
           "<div class=other>h</div></div>", "color", "(null)"},
      {"", "<div id=t style='color:red'>x</div>", "color", "(null)"},
  };
  for (const CascadeCase& c : sections) {
    SCOPED_TRACE(c.body);
    EXPECT_EQ(AskCascade(c, true), c.value);
  }
}

// The lookups keep an index of the sheet: a rule filed after a lookup is
// found by the next one, and a list another writer left out of order is
// read as it stands.
TEST(CascadeTest, RulesFiledAfterALookupAndListsOutOfOrder) {
  ImportRun r;
  ASSERT_EQ(r.Clean("<html><body><p id=t class='b a'>x</p></body></html>"), 0);
  HtmlNode* t = ById(r.root(), "t");
  // The store is read from r at each call, so an answer reflects the rules as they are at that
  // moment.
  auto ask = [&](const char* property) {
    DWORD flag = 0;
    char* v = GetCSSProperty(r->document, t, property, &flag, r->styleRules);
    const std::string out = v != nullptr ? v : "(null)";
    FreeCSSValue(v, flag);
    return out;
  };
  std::string css;
  // None of these 400 rules fits t: the elements are a0 to a199 and the classes c0 to c199, while
  // t is a p with the classes b and a.
  for (int i = 0; i < 200; ++i) css += "a" + std::to_string(i) + " {x:1} .c" + std::to_string(i) + " {x:2} ";
  ParseStyleSheet(r.get(), nullptr, css.data(), static_cast<DWORD>(css.size()));
  // Asked before more rules come, so that the rules filed next meet a sheet that has already been
  // looked up.
  EXPECT_EQ(ask("color"), "(null)");
  const char more[] = "p {color: red} .a {margin: 1px} #t {border: 2px}";
  ParseStyleSheet(r.get(), nullptr, more, sizeof more - 1);
  // The second text put one rule into each of the three lists, and each is asked once. The
  // margin-left and border-width answers are derived from the shorthands margin and border.
  EXPECT_EQ(ask("color"), "red");
  EXPECT_EQ(ask("margin-left"), "1px");
  EXPECT_EQ(ask("border-width"), "2px");
  // Rules put in by hand, out of order: the walk of the list reads them.
  StyleRule* first = r->styleRules->elementRules;
  // The rule is built by hand and linked in at the head of the list. From there on it belongs to
  // the store; nothing in this test frees it.
  auto* q = new StyleRule;
  q->selector = new StyleSelector;
  q->selector->elementName = new char[2]{'z', '\0'};
  q->selector->flags = 1;
  q->declarationText = new char[10]{'c', 'o', 'l', 'o', 'r', ':', 'x', '\0'};
  q->next = first;
  r->styleRules->elementRules = q;
  // q did not come in through ParseStyleSheet, so an index made earlier does not know it. After a
  // direct change of a list the index has to be released by hand, or the lookup could go by the
  // old list.
  ReleaseStyleSheetIndex(r->styleRules);
  EXPECT_EQ(ask("color"), "(null)");  // 'z' sorts after 'p': the walk ends there
  // The class list was not touched, so .a still answers; the disorder affects the element rules
  // alone.
  EXPECT_EQ(ask("margin-left"), "1px");
}

TEST(CascadeTest, StyleAttrElemClimbsAndReportsItsSource) {
  ImportRun r;
  ASSERT_EQ(r.Clean("<html><body>"
                    "<p id=bp><b id=b>bold</b></p>"
                    "<p id=al align=center>x</p>"
                    "<div style='color:red'><table><tr><td id=td>x</td></tr></table></div>"
                    "<p style='color:red'><i id=i>x</i></p>"
                    "<div style='color:green'><div><p id=pp>x</p></div></div>"
                    "</body></html>"),
            0);
  const char css[] = "i {color: blue}";
  ParseStyleSheet(r.get(), nullptr, css, sizeof css - 1);
  struct Case {
    const char* id;
    bool text;  // ask from the element's first child
    const char* property;
    const char* attribute;
    const char* element1;
    const char* element2;
    // 1 lets the ancestors answer too, 0 asks the given node alone.
    int climb;
    const char* value;
    // Where the answer came from: 1 a style or a rule, 2 the attribute, 3 the first element name,
    // 4 the second, 0 nothing found. For an element name the value is the name itself, "b".
    WORD source;
    DWORD flag;
  } cases[] = {
      {"b", true, "font-weight", nullptr, "b", "strong", 1, "b", 3, 1},
      {"b", true, "font-weight", nullptr, "strong", "b", 1, "b", 4, 1},
      {"b", true, "font-weight", nullptr, "b", nullptr, 0, "(null)", 0, 0},
      {"al", false, "text-align", "align", nullptr, nullptr, 1, "center", 2, 0},
      {"td", false, "color", nullptr, nullptr, nullptr, 1, "(null)", 0, 0},
      {"i", false, "color", nullptr, nullptr, nullptr, 1, "red", 1, 1},  // any style beats rules
      {"i", false, "color", nullptr, nullptr, nullptr, 0, "blue", 1, 1},
      {"pp", false, "color", nullptr, nullptr, nullptr, 1, "green", 1, 1},
  };
  // The climb from td does not get as far as the div around the table, so the red there is not
  // given. The climb from pp passes a plain div and finds green on the next one.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.id) + " " + c.property);
    HtmlNode* n = ById(r.root(), c.id);
    ASSERT_NE(n, nullptr);
    // From the text inside b the element is one step up, so with climb 0 it is not reached and the
    // answer is null.
    if (c.text) n = n->first;
    // No case expects 9, so a source left unset is noticed, also where nothing is found and 0 must
    // be written.
    WORD source = 9;
    DWORD flag = 9;
    char* value = StyleAttrElem(r->document, n, c.property, c.attribute, c.element1, c.element2,
                                nullptr, nullptr, &source, c.climb, &flag, r->styleRules);
    EXPECT_EQ(value != nullptr ? std::string(value) : "(null)", c.value);
    EXPECT_EQ(source, c.source);
    if (value != nullptr) EXPECT_EQ(flag, c.flag);
    FreeCSSValue(value, flag);
    // Without a flag every result is a copy.
    char* copy = StyleAttrElem(r->document, n, c.property, c.attribute, c.element1, c.element2,
                               nullptr, nullptr, nullptr, c.climb, nullptr, r->styleRules);
    EXPECT_EQ(copy != nullptr ? std::string(copy) : "(null)", c.value);
    CleanerFree(copy);
  }
  // The parsed style attribute is kept in the node's slot.
  HtmlNode* p = ById(r.root(), "i")->parent;
  // The climbing case for i took its red from this p, so by now the p's style has been parsed.
  EXPECT_NE(NodeStyleDeclarations(p), nullptr);
}

TEST(CssValuesTest, Lengths) {
  ImportRun r;
  // Forty digits are more than is accepted as a number; with a unit or without, the default has to
  // come back.
  const std::string forty(40, '9');
  struct Case {
    std::string text;
    // The table passes -1 as the default, and no length in it works out to that, so -1 marks a
    // text that was not taken. Negative lengths do count: at 0.15 inch to the em, -5em gives
    // -0.75.
    float inches;
  } cases[] = {
      {"2.54cm", 1.0f},  {"72pt", 1.0f},     {"1pc", 1.0f / 6},      {"96px", 1.0f},
      {"2em", 0.3f},     {"2ex", 0.15f},     {"1in", 1.0f},          {"25.4mm", 1.0f},
      {"50%", -1.0f},    {"auto", -1.0f},    {"0", -1.0f},           {"12px 4px", 0.125f},
      {"inherit", 0.0f}, {"thin", 0.0f},     {"4px 2in", 4.0f / 96}, {"10 2in", -1.0f},
      {" 5", -1.0f},     {"48", 0.5f},       {"1.9px", 1.0f / 96},   {"99999px", 99999.0f / 96},
      {"-5em", -0.75f},  {"1000%", -1.0f},   {forty + "px", -1.0f},  {forty, -1.0f},
      {"", -1.0f},       {"px", 0.0f},
  };
  // "1.9px" is cut to one whole pixel, 1/96 inch. "48" has no unit and counts as pixels, 48/96 =
  // 0.5. Of "12px 4px" the first length is taken, 12/96 = 0.125.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // The tolerance is far below a pixel's 0.0104 inch, so taking 1.9px as two pixels would fail.
    EXPECT_NEAR(ParseCSSLength(r.get(), c.text.c_str(), -1.0f), c.inches, 1e-4);
  }
  // -2 instead of the table's -1 shows that a null text gives back the caller's own default and
  // not a fixed number.
  EXPECT_EQ(ParseCSSLength(r.get(), nullptr, -2.0f), -2.0f);
  // The setting stays with this import, so it is changed after the table, where "0" still has to
  // give the default.
  r->allowZeroSize = 1;
  EXPECT_EQ(ParseCSSLength(r.get(), "0", -1.0f), 0.0f);
}

TEST(CssValuesTest, FontSizes) {
  ImportRun r;
  struct Keyword {
    const char* keyword;
    // The size that smaller and larger start from, and the one given back for a word that is not
    // known.
    BYTE current;
    BYTE points;
  } keywords[] = {
      {"xx-small", 10, 8}, {"x-small", 10, 9}, {"small", 10, 10},   {"MEDIUM", 10, 12},
      {"large", 10, 14},   {"x-large", 10, 18}, {"xx-large", 10, 24}, {"smaller", 13, 12},
      {"smaller", 5, 8},   {"larger", 18, 32},  {"larger", 12, 12},   {"larger", 255, 32},
      {"bogus", 11, 11},   {"", 11, 11},
  };
  // "smaller" goes down to the next keyword size: 13 gives 12. A size of 5 is already below them
  // all and gives the lowest, 8.
  for (const Keyword& k : keywords) {
    SCOPED_TRACE(k.keyword);
    EXPECT_EQ(CSSFontSizeKeyword(r.get(), k.keyword, k.current), k.points);
  }
  const std::string forty(40, '9');
  struct Size {
    std::string value;
    // Decides how pc is read. With kWholePicas 1.5pc is cut to one pica of 12 points; with
    // kAsPixels 1pc becomes 0.77 x 12 = 9.24, so 9.
    PicaSize pica;
    BYTE points;  // from a current size of 11 and 10 points for 100%
  } sizes[] = {
      {"16px", PicaSize::kAsPixels, 12},   {"1.5em", PicaSize::kAsPixels, 15},
      {"0.1em", PicaSize::kAsPixels, 2},   {"-5em", PicaSize::kAsPixels, 2},
      {"12pt", PicaSize::kAsPixels, 12},   {"12.9PT", PicaSize::kAsPixels, 12},
      {"1pc", PicaSize::kAsPixels, 9},     {"1.5pc", PicaSize::kWholePicas, 12},
      {"larger", PicaSize::kAsPixels, 10}, {"150%", PicaSize::kAsPixels, 15},
      {"1000%", PicaSize::kAsPixels, 100}, {"99999px", PicaSize::kAsPixels, 255},
      {"300pt", PicaSize::kAsPixels, 255}, {"-5pt", PicaSize::kAsPixels, 11},
      {forty + "pt", PicaSize::kAsPixels, 11}, {"14", PicaSize::kAsPixels, 14},
      {"", PicaSize::kAsPixels, 0},
  };
  // The current size 11 and the base 10 differ so that a result shows which was used: 1.5em and
  // 150% give 15 from the base, while -5pt and the forty digits fall back to 11. An em result is
  // not let below 2, and 300pt stops at 255, the most a BYTE holds. Pixels go by 72/96, so 16px is
  // 12 points.
  for (const Size& s : sizes) {
    SCOPED_TRACE(s.value);
    EXPECT_EQ(CSSFontSizePoints(r.get(), s.value.c_str(), 11, 10, s.pica), s.points);
  }
}

// An item on a note of its own, for the font operations that define faces.
class CssFontTest : public testing::PlatformTest {
 protected:
  // A failed ASSERT leaves SetUp at once and TearDown still runs, so the handles and item_ need
  // their null initial values.
  void SetUp() override {
    ASSERT_EQ(DbCreate("css.nsf", "Css", nullptr), NOERROR);
    ASSERT_EQ(DbOpen("css.nsf", &db_), NOERROR);
    ASSERT_EQ(NoteCreate(db_, &note_), NOERROR);
    item_ = new VexilRTItem(&session_);
    item_->noteHandle = note_;
    // The item works on the fixture's note but must not close it, as TearDown does that.
    item_->state->callerOwnsHandles = 1;
    item_->isConnected = 1;
    InitActionContext(&action_, &session_, item_);
  }
  void TearDown() override {
    // The item goes first because it refers to the note, then the note, then the database that
    // holds it.
    delete item_;
    NoteClose(note_);
    DbClose(db_);
  }
  // Applies one element's inline font from reset.
  ImportFontId Inline(ImportRun& r, const char* id, NotesColorValue* colour = nullptr) {
    // Each call fills a zeroed font of its own, so the attributes and size of one element cannot
    // leak into the next. The face cache in r and the faces defined in the item do carry over.
    ImportFontId font{};
    ApplyInlineCSSFont(&action_, r.get(), ById(r.root(), id), &font, colour, 1);
    return font;
  }

  LSXLsiSession session_;
  DBHANDLE db_ = NULLHANDLE;
  NOTEHANDLE note_ = NULLHANDLE;
  VexilRTItem* item_ = nullptr;
  RTActionContext action_;
};

TEST_F(CssFontTest, InlineFonts) {
  ImportRun r;
  ASSERT_EQ(r.Clean("<html><body><table><tr>"
                    "<td id=none style='text-decoration: none'><u>x</u></td>"
                    "<td id=u><u>x</u></td>"
                    "<td id=s style='text-decoration: underline'><s>x</s></td>"
                    "<td id=times style=\"font-family: 'Times New Roman', serif; font-size: 16px;"
                    " color: red\">x</td>"
                    "<td id=again style='font-family: times new roman; font-size: 1.5pc'>x</td>"
                    "<td id=generic style='font-family: \"Courier\"; font-size: 150%'>x</td>"
                    "<td id=em><em>x</em></td>"
                    "</tr></table>"
                    "<div id=sct class=sctnc1 style='font-size: 20pt'>x</div></body></html>"),
            0);
  // The cell's text-decoration of none wins over the u inside it. The next cell has no such style,
  // and there the u underlines.
  EXPECT_EQ(Inline(r, "none").attributes, 0);
  EXPECT_EQ(Inline(r, "u").attributes, kFontUnderline);
  // The underline comes from the cell's style and the strike-through from the s inside it; the two
  // add up.
  EXPECT_EQ(Inline(r, "s").attributes, kFontUnderline | kFontStrikeThrough);
  EXPECT_EQ(Inline(r, "em").attributes, kFontBold);
  NotesColorValue colour{};
  const ImportFontId times = Inline(r, "times", &colour);
  // Ids below 5 belong to built-in faces, of which these tests meet 0, 1 and 4. Other names are
  // defined in the item and get 5 or more.
  EXPECT_GE(times.face, 5);
  EXPECT_EQ(times.pointSize, 12);
  WORD red = 0;
  DWORD red_rgb = 0;
  // The palette index is taken from the parser, so the test does not depend on where red stands in
  // the palette.
  ASSERT_EQ(ParseColorValue("red", &red, &red_rgb, nullptr), NOERROR);
  EXPECT_EQ(times.color, red);
  EXPECT_EQ(colour.red, 0xFF);
  EXPECT_EQ(colour.green, 0);
  EXPECT_EQ(r->faceCache.count, 1);
  const ImportFontId again = Inline(r, "again");
  EXPECT_EQ(again.face, times.face);  // from the cache
  EXPECT_EQ(again.pointSize, 14);     // 1.5 x 0.77 x 12, rounded
  // The cache compares names without regard to case, so the lower-case spelling takes no second
  // slot.
  EXPECT_EQ(r->faceCache.count, 1);
  const ImportFontId generic = Inline(r, "generic");
  EXPECT_EQ(generic.face, 4);
  EXPECT_EQ(generic.pointSize, 15);  // of the item's default 10 points
  // The 20pt on the sctnc1 div is not applied, in line with the plain lookup, which gives nothing
  // for such a div. Size and face stay the defaults.
  const ImportFontId section = Inline(r, "sct");
  EXPECT_EQ(section.pointSize, 10);
  EXPECT_EQ(section.face, kDefaultFontFace);
}

TEST_F(CssFontTest, FaceCacheOfTenNames) {
  ImportRun r;
  std::vector<int> faces;
  for (int i = 0; i < 12; ++i) {
    const std::string name = "Face" + std::string(1, static_cast<char>('A' + i));
    faces.push_back(ImportFaceId(r.get(), item_, name.c_str()));
    // Defining a name again gives its existing id, so this checks that the cached id and the
    // item's agree.
    EXPECT_EQ(faces.back(), item_->DefineFont(name.c_str()));
  }
  EXPECT_EQ(r->faceCache.count, 10);
  EXPECT_STREQ(r->faceCache.names[9], "FaceL");  // the eleventh and twelfth took the tenth
  // FaceK has lost its slot to FaceL, so the cache cannot answer. The item must give the same id
  // as before, whatever the case of the name, and not a second face.
  EXPECT_EQ(ImportFaceId(r.get(), item_, "facek"), faces[10]);
  // Without an item an unknown name cannot be defined and gives -1, while the built-in name on the
  // next line needs no item.
  EXPECT_EQ(ImportFaceId(r.get(), nullptr, "Unknown"), -1);
  EXPECT_EQ(ImportFaceId(r.get(), nullptr, "Default Sans Serif"), 1);
  // Blanks and both kinds of quotes are stripped from the first family, and Arial behind the comma
  // does not count.
  EXPECT_EQ(CSSFamilyFace(r.get(), nullptr, " \"'roman'\" , Arial"), 0);
  EXPECT_EQ(CSSFamilyFace(r.get(), nullptr, ""), -1);
}

TEST_F(CssFontTest, RuleFonts) {
  ImportRun r;
  const char css[] =
      "h1 {} h2 {font-weight: lighter} a {color: #123456} pre {font-style: italic}"
      " p {font: italic bold 12pt Arial} q {font: 12px Optima} s {font: normal 2em 'Gill Sans', x}"
      " u {font-size: 2pc; text-decoration: none underline} #x {font-size: 99999px} b {x: 1}";
  ParseStyleSheet(r.get(), nullptr, css, sizeof css - 1);
  // When no element rule has the name, the head of the id rules is returned. That is how "#x"
  // finds its rule, the one id rule in the sheet; a misspelt element name would get it too.
  auto rule = [&](const char* element) -> StyleRule* {
    for (StyleRule* x = r->styleRules->elementRules; x != nullptr; x = x->next)
      if (std::strcmp(x->selector->elementName, element) == 0) return x;
    return r->styleRules->idRules;
  };
  struct Case {
    const char* element;
    ImportFontId font;  // after the rule, from face 1, plain, colour 0, 10 points
    int applied;
  } cases[] = {
      {"h1", {1, kFontBold, 0, 20}, 1},
      {"h2", {1, 0, 0, 16}, 1},
      {"pre", {4, kFontItalic, 0, 10}, 1},
      {"p", {0, kFontItalic | kFontBold, 0, 12}, 1},
      {"u", {1, 0, 0, 24}, 1},
      {"#x", {1, 0, 0, 255}, 1},
      {"b", {1, 0, 0, 10}, 0},
  };
  // Headings bring a size and bold by their name alone: h1 with an empty block gives bold at 20,
  // and "lighter" takes the bold from h2 but leaves its 16. In a rule pc counts whole picas, so
  // 2pc is 2 x 12 = 24, and none wins over the underline beside it.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.element);
    ImportFontId font{1, 0, 0, 10};
    EXPECT_EQ(ApplyCSSFont(r.get(), &action_, rule(c.element), &font, nullptr), c.applied);
    EXPECT_EQ(font.attributes, c.font.attributes);
    EXPECT_EQ(font.pointSize, c.font.pointSize);
    // Arial is defined in the item, and its id depends on what was defined before. The p case
    // therefore asks for 5 or more and does not use the face in its row.
    if (std::strcmp(c.element, "p") != 0) EXPECT_EQ(font.face, c.font.face);
    if (std::strcmp(c.element, "p") == 0) EXPECT_GE(font.face, 5);
  }
  // A colour given only as RGB takes the nearest palette colour.
  ImportFontId font{1, 0, 0, 10};
  DWORD rgb = 0;
  EXPECT_EQ(ApplyCSSFont(r.get(), &action_, rule("a"), &font, &rgb), 1);
  EXPECT_NE(font.color, 0);
  // What comes back in rgb is the chosen palette entry and not the #123456 of the rule.
  EXPECT_EQ(rgb, PaletteRgb(font.color));
  for (WORD i = 0; i < kPaletteSize; ++i) {
    const DWORD p = PaletteRgb(i);
    // The distance is the sum of the differences in red, green and blue. 0x563412 is #123456 with
    // red in the low byte: red 0x12, green 0x34, blue 0x56.
    auto distance = [](DWORD a, DWORD b) {
      return std::abs(RgbRed(a) - RgbRed(b)) + std::abs(RgbGreen(a) - RgbGreen(b)) +
             std::abs(RgbBlue(a) - RgbBlue(b));
    };
    // No palette entry may lie nearer to the rule's colour than the chosen one; an equal distance
    // passes.
    EXPECT_GE(distance(p, 0x563412), distance(rgb, 0x563412)) << i;
  }
  // The font shorthand: a unit inside the family name is no size.
  ImportFontId q{1, 0, 0, 10};
  ApplyCSSFont(r.get(), &action_, rule("q"), &q, nullptr);
  // 12px x 72/96 = 9 points.
  EXPECT_EQ(q.pointSize, 9);
  char face[40] = {};
  // The id is turned back into a name through the item, since its number depends on the order of
  // definitions.
  ASSERT_TRUE(item_->FindFaceByID(q.face, face));
  EXPECT_STREQ(face, "Optima");
  // The font starts bold, so the "normal" in the shorthand has to clear it. 2em is taken from the
  // 10 points here and gives 20.
  ImportFontId s{1, kFontBold, 0, 10};
  ApplyCSSFont(r.get(), &action_, rule("s"), &s, nullptr);
  EXPECT_EQ(s.attributes, 0);
  EXPECT_EQ(s.pointSize, 20);
  ASSERT_TRUE(item_->FindFaceByID(s.face, face));
  EXPECT_STREQ(face, "Gill Sans");
  // A null rule is accepted and reported as nothing applied.
  EXPECT_EQ(ApplyCSSFont(r.get(), &action_, nullptr, &s, nullptr), 0);
}

}  // namespace
}  // namespace qv
