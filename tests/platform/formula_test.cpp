// The formula language: compiling, the compiled form, evaluation against a
// note source, stored result layouts and the bounds on outside formulas.
#include "platform/formula.h"
#include "platform/memory.h"
#include "platform/status.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace qv {
namespace {

// Checks the formula compiler and evaluator without a database. Most tests pass source text to
// Evaluate, which compiles it, starts a computation, runs it against an optional in-memory note
// and keeps the status, the raw result bytes and the match flag. Show turns those bytes into short
// text that tables of cases can compare, and a failure at any stage appears there as its status
// number. The byte-building helpers serve both ways, making stored item values for the note and
// the exact bytes expected of results.
constexpr WORD kNumber = 0x0300, kNumberList = 0x0301, kTime = 0x0400, kTimeList = 0x0401, kText = 0x0500,
               kTextList = 0x0501, kRfc822 = 0x0502;

// Low byte first whatever the machine's own order: 0x0301 becomes the bytes 01 03.
std::string Le16(WORD w) { return std::string{static_cast<char>(w & 0xFF), static_cast<char>(w >> 8)}; }
std::string Le32(DWORD d) { return Le16(static_cast<WORD>(d & 0xFFFF)) + Le16(static_cast<WORD>(d >> 16)); }
// Copies the double in the machine's own byte order, without the fixed order of Le16 and Le32.
std::string Double(double d) {
  std::string s(8, '\0');
  std::memcpy(s.data(), &d, 8);
  return s;
}
// Writes the count, then all lengths, then all texts without separators: "ab" and "c" give 2, 2,
// 1, "abc". The type word is not part of it, since FakeNote keeps the type separately.
std::string TextList(const std::vector<std::string>& entries) {
  std::string s = Le16(static_cast<WORD>(entries.size()));
  for (const auto& e : entries) s += Le16(static_cast<WORD>(e.size()));
  for (const auto& e : entries) s += e;
  return s;
}

// A note held in memory: items by name (compared without regard to case).
class FakeNote : public FormulaNoteSource {
 public:
  // Setting a name again, in whatever case, replaces the earlier item. The value must not start
  // with a type word.
  void Set(const std::string& name, WORD type, std::string value) { items_[Key(name)] = {type, std::move(value)}; }
  void SetText(const std::string& name, const std::string& text) { Set(name, kText, text); }
  // When the item is missing, false is returned and neither output is touched.
  bool GetItem(std::string_view name, WORD* type, std::string* value) const override {
    auto it = items_.find(Key(std::string(name)));
    if (it == items_.end()) return false;
    *type = it->second.first;
    *value = it->second.second;
    return true;
  }
  NOTEID NoteId() const override { return 0x902; }
  // The four words differ, so the @DocumentUniqueID test can tell whether they are printed in the
  // right order.
  UNID UniversalId() const override {
    UNID u;
    u.File.Innards[1] = 0x8FD8E55C;
    u.File.Innards[0] = 0x12D1A976;
    u.Note.Innards[1] = 0x4F03FE20;
    u.Note.Innards[0] = 0xDF203FE7;
    return u;
  }
  // The lower-case name is enough because Key has already lowered every stored name.
  bool IsResponse() const override { return items_.count("$ref") != 0; }
  std::string DatabasePath() const override { return "mail\\user.nsf"; }
  std::string UserName() const override { return "CN=Server1/O=Acme"; }

 private:
  static std::string Key(std::string s) {
    // The cast to unsigned char is needed because tolower is undefined for negative values, which
    // bytes above 0x7F have where char is signed.
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
  }
  std::map<std::string, std::pair<WORD, std::string>> items_;
};

// Owns the compiled block and frees it at the end of its scope. It is filled through a pointer and
// should not be copied, as two copies would free the same handle.
struct Compiled {
  DHANDLE handle = NULLHANDLE;
  WORD length = 0;
  STATUS status = NOERROR;
  WORD offset = 0, line = 0, column = 0, err_len = 0;
  ~Compiled() {
    if (handle) MemFree(handle);
  }
};

// The length is passed as a WORD, so the text may have at most 65,535 bytes. On failure the
// separate error output must agree with the returned status.
void Compile(const std::string& text, Compiled* c) {
  STATUS err = NOERROR;
  c->status = FormulaCompile(nullptr, 0, text.data(), static_cast<WORD>(text.size()), &c->handle, &c->length,
                             &err, &c->line, &c->column, &c->offset, &c->err_len);
  if (c->status != NOERROR) {
    EXPECT_EQ(err, c->status);
  }
}

// Bytes and the match flag mean something only when the status is NOERROR; otherwise they keep
// their empty defaults.
struct Outcome {
  STATUS status = NOERROR;
  std::string bytes;  // type word and value
  bool matches = false;
};

// Compile and start failures return early, and c frees the compiled block on each of those paths.
// Once a computation has started it is stopped whether or not the evaluation succeeds.
Outcome Evaluate(const std::string& text, const FormulaNoteSource* note = nullptr) {
  Outcome out;
  Compiled c;
  Compile(text, &c);
  if (c.status != NOERROR) {
    out.status = c.status;
    return out;
  }
  DHANDLE compute = NULLHANDLE;
  const void* bytes = MemLock(c.handle);
  out.status = ComputeStart(0, bytes, &compute);
  MemUnlock(c.handle);
  if (out.status != NOERROR) return out;
  DHANDLE result = NULLHANDLE;
  WORD len = 0;
  BOOL matches = 0;
  out.status = ComputeEvaluateSource(compute, note, &result, &len, &matches);
  if (out.status == NOERROR) {
    // The length is given explicitly because results contain zero bytes, for example in their
    // counts and numbers.
    out.bytes.assign(static_cast<const char*>(MemLock(result)), len);
    MemUnlock(result);
    MemFree(result);
    out.matches = matches != 0;
  }
  EXPECT_EQ(ComputeStop(compute), NOERROR);
  return out;
}

// A readable form of a result: "n:1,2", "t:a|b", "d:<innards>".
std::string Show(const Outcome& o) {
  // The status is tested first, as a failed outcome has no bytes to decode.
  if (o.status != NOERROR) return "status " + std::to_string(o.status);
  const std::string& b = o.bytes;
  if (b.size() < 2) return "short";
  WORD type;
  std::memcpy(&type, b.data(), 2);
  auto num = [&](std::size_t off) {
    double d;
    std::memcpy(&d, b.data() + off, 8);
    char buf[40];
    // Ten significant digits without trailing zeros: 7.0 prints as "7" and 2.5 as "2.5".
    std::snprintf(buf, sizeof buf, "%.10g", d);
    return std::string(buf);
  };
  switch (type) {
    case kNumber: return "n:" + num(2);
    case kNumberList: {
      WORD count;
      std::memcpy(&count, b.data() + 2, 2);
      std::string s = "n:";
      // The type word, the count and one more word take 6 bytes, so the numbers start at offsets
      // 6, 14, 22 and so on.
      for (WORD i = 0; i < count; ++i) s += (i ? "," : "") + num(6 + 8 * i);
      return s;
    }
    case kText: return "t:" + b.substr(2);
    case kTextList: {
      WORD count;
      std::memcpy(&count, b.data() + 2, 2);
      std::string s = "t:";
      // The texts start after the type, the count and one length word per entry. With two entries
      // the lengths are at 4 and 6 and the first text is at 8.
      std::size_t text = 4 + 2 * count;
      for (WORD i = 0; i < count; ++i) {
        WORD len;
        std::memcpy(&len, b.data() + 4 + 2 * i, 2);
        s += (i ? "|" : "") + b.substr(text, len);
        text += len;
      }
      return s;
    }
    // Times show only their kind; tests that need the moment take it apart with functions such as
    // @Year and @Hour.
    case kTime: return "d";
    case kTimeList: return "dl";
  }
  return "type " + std::to_string(type);
}

std::string Eval(const std::string& text, const FormulaNoteSource* note = nullptr) {
  return Show(Evaluate(text, note));
}

// ------------------------------------------------------------ compiled form

TEST(FormulaCompile, CompiledFormKeepsTheExactSource) {
  // The remark, the braces and the line break would be lost if the compiler stored a tidied form
  // instead of the text as written.
  const std::string text = "SELECT Form = \"Memo\" & @Contains(Subject; {fig});\n REM \"x\"; \"\"";
  Compiled c;
  Compile(text, &c);
  ASSERT_EQ(c.status, NOERROR);
  const auto* bytes = static_cast<const unsigned char*>(MemLock(c.handle));
  ASSERT_NE(bytes, nullptr);
  EXPECT_EQ(std::memcmp(bytes, "QvFm", 4), 0);
  // The block is a fixed header followed by the source, byte for byte.
  EXPECT_EQ(c.length, kFormulaHeaderSize + text.size());
  WORD size = 0;
  EXPECT_EQ(FormulaGetSize(bytes, &size), NOERROR);
  EXPECT_EQ(size, c.length);

  // A copy of the bytes elsewhere (as records carry them) gives the text back.
  std::string copy(reinterpret_cast<const char*>(bytes), c.length);
  MemUnlock(c.handle);
  DHANDLE text_handle = NULLHANDLE;
  WORD text_len = 0;
  ASSERT_EQ(FormulaToText(copy.data(), static_cast<WORD>(copy.size()), &text_handle, &text_len), NOERROR);
  EXPECT_EQ(std::string(static_cast<const char*>(MemLock(text_handle)), text_len), text);
  MemUnlock(text_handle);
  MemFree(text_handle);

  // Damaged or foreign bytes are refused, never read past what was given.
  std::string damaged = copy;
  // Flipping one bit of the last byte leaves the tag and the size right, so the content itself has
  // to be checked to notice it.
  damaged.back() ^= 0x20;
  EXPECT_EQ(FormulaToText(damaged.data(), static_cast<WORD>(damaged.size()), &text_handle, &text_len),
            ERR_QV_CORRUPT);
  // Here the bytes are intact but one fewer is passed than the size recorded in the block.
  EXPECT_EQ(FormulaToText(copy.data(), static_cast<WORD>(copy.size() - 1), &text_handle, &text_len),
            ERR_QV_CORRUPT);
  const unsigned char foreign[] = {0x00, 0x03, 0x10, 0x00, 0x05, 0x00, 0x41, 0x42, 0x43, 0x44,
                                   0x45, 0x46, 0x47, 0x48, 0x49, 0x4A};
  EXPECT_EQ(FormulaToText(foreign, sizeof foreign, &text_handle, &text_len), ERR_QV_FORMULA_NOT_OURS);
  DHANDLE compute = NULLHANDLE;
  // ComputeStart receives no length, so foreign bytes have to be recognised from the start of the
  // block.
  EXPECT_EQ(ComputeStart(0, foreign, &compute), ERR_QV_FORMULA_NOT_OURS);
  EXPECT_EQ(FormulaGetSize(foreign, &size), ERR_QV_FORMULA_NOT_OURS);
}

TEST(FormulaCompile, SyntaxErrorsGiveTheirOffset) {
  struct Case {
    const char* text;
    WORD offset;
    WORD line, column;
  } cases[] = {
      {"1 +", 3, 1, 4},
      {"Form = \"Memo", 7, 1, 8},
      {"x := (1;\n  2)", 7, 1, 8},
      {"a := 1;\nb := 2 #", 15, 2, 8},
      {"@If(1; 2)", 0, 1, 1},        // @If takes an odd number of arguments
      {"@Left(\"x\")", 0, 1, 1},     // too few arguments
      {"SELECT", 6, 1, 7},
      {"[13/45/2020]", 0, 1, 1},     // not a date
      {"a b", 2, 1, 3},
      {"", 0, 1, 1},                 // no expression at all
      {"REM \"only a remark\"", 19, 1, 20},
      {"x[1][2]", 4, 1, 5},          // subscripts chain only through parentheses
      {"x[1", 3, 1, 4},
      {"x[]", 2, 1, 3},
  };
  for (const auto& k : cases) {
    Compiled c;
    Compile(k.text, &c);
    EXPECT_EQ(c.status, ERR_QV_FORMULA_SYNTAX) << k.text;
    EXPECT_EQ(c.offset, k.offset) << k.text;
    EXPECT_EQ(c.line, k.line) << k.text;
    EXPECT_EQ(c.column, k.column) << k.text;
    // A failed compile leaves no handle, so there is nothing for the destructor to free.
    EXPECT_EQ(c.handle, NULLHANDLE) << k.text;
  }
}

// These formulas are compiled but not run. @Command, @DbLookup and ENVIRONMENT pass here, yet they
// end with ERR_QV_FORMULA_UNSUPPORTED when evaluated.
TEST(FormulaCompile, WholeSyntaxCompiles) {
  const char* ok[] = {
      "SELECT @All",
      "REM {remark}; FIELD Subject := \"x\"; DEFAULT Topic := \"y\"; x := 1; x",
      "a := \"say \\\"hi\\\"\" + {b\"c}; a",
      "1:2:3 *+ 4:5; 1 *= 2; 1 *!= 2; 1 *<> 2; 1 *< 2; 1 *> 2; 1 *<= 2; 1 *>= 2; 1 ** 2; 1 */ 2; 1 *- 2",
      "!(1 = 2) & 3 <> 4 | 5 != 6 | 7 =! 8 | 9 >< 10 | 1 <= 2 | 1 >= 2",
      "[12/31/2020 10:30 PM] > [1/1/2020]; [2020-02-29]; [10:15:30]",
      "@Name([CN]; @UserName); @Command([FileSave]); @DbLookup(\"\"; \"\"; \"v\"; \"k\"; 2)",
      "select form = \"Memo\"",
      "ENVIRONMENT X := 1; 2",
      "-1 + +2 - -3",
  };
  for (const char* text : ok) {
    Compiled c;
    Compile(text, &c);
    EXPECT_EQ(c.status, NOERROR) << text << " at " << c.offset;
  }
}

// ------------------------------------------------------------ evaluation

TEST(FormulaEvaluate, OperatorsAndLists) {
  // Plain operators pair entries by position, while those starting with "*" combine every left
  // entry with every right one, the left changing slowest: 1:2 *+ 10:20 is 1+10, 1+20, 2+10, 2+20.
  // A comparison gives 1 as soon as one pair holds, so 1:5 *< 2 is true through 1 < 2, and 1:1 *!=
  // 1 is false because no pair differs. Subtracting times gives seconds, so one hour is 3600.
  struct Case {
    const char* formula;
    const char* expected;
  } cases[] = {
      {"1 + 2 * 3", "n:7"},
      {"(1 + 2) * 3", "n:9"},
      {"10 / 4", "n:2.5"},
      {"-2 - -3", "n:1"},
      {"\"ab\" + \"cd\"", "t:abcd"},
      {"1:2:3 + 10", "n:11,12,13"},
      {"1:2:3 + 10:20", "n:11,22,23"},      // the shorter list repeats its last entry
      {"\"a\":\"b\" *+ \"1\":\"2\"", "t:a1|a2|b1|b2"},
      {"1:2 *+ 10:20", "n:11,21,12,22"},
      {"\"Memo\" = \"memo\"", "n:1"},        // comparisons ignore case
      {"\"a\":\"b\" = \"x\":\"b\"", "n:1"},  // true when any pair holds
      {"\"a\":\"b\" != \"a\":\"b\"", "n:0"},
      {"1:2 *= 3:2", "n:1"},
      {"1:1 *!= 1", "n:0"},
      {"1:5 *< 2", "n:1"},
      {"3:5 *< 2", "n:0"},
      {"1 < 2 & 2 < 3", "n:1"},
      {"1 > 2 | 0", "n:0"},
      {"!0", "n:1"},
      {"!(1 = 1)", "n:0"},
      {"[1/2/2020] < [1/3/2020]", "n:1"},
      {"[1/2/2020 10:00] - [1/2/2020 09:00]", "n:3600"},
      {"1 + \"a\"", "status 12313"},       // wrong type: the value is an error
      {"1 / 0", "status 12313"},
      {"x := 2; y := x * x; y + 1", "n:5"},
      {"REM \"r\"; 5", "n:5"},
      {"1 + 1; \"\"", "t:"},
  };
  for (const auto& k : cases) EXPECT_EQ(Eval(k.formula), k.expected) << k.formula;
}

// Replacements run one after another over the whole text: "cat dog" becomes "dog dog" and then
// "cat cat". A number given to @LeftBack or @RightBack is the count of characters dropped from the
// far end, so @LeftBack("Hello"; 2) keeps "Hel". @Middle counts its start from 0, so 6 and 3 take
// "Wor" out of "Hello World".
TEST(FormulaEvaluate, Functions) {
  // Several date cases pack two parts into one number, such as month * 100 + day. February 30,
  // 2020 rolls over to March 1 and gives 301. January 31 plus one month would be February 31,
  // which in that leap year is March 2, hence 302. Two hours after 23:00 on the 2nd is 01:00 on
  // the 3rd, and day * 100 + hour gives 301 again.
  struct Case {
    const char* formula;
    const char* expected;
  } cases[] = {
      {"@If(0; 1; 0; 2; 3)", "n:3"},
      {"@If(1 = 1; \"y\"; \"n\")", "t:y"},
      {"@Do(x := 1; x + 1)", "n:2"},
      {"x := 1; @Return(\"early\"); x := 2; x", "t:early"},
      {"@Contains(\"a fig tree\"; \"fig\")", "n:1"},
      {"@Contains(\"a Fig tree\"; \"fig\")", "n:0"},  // case-sensitive
      {"@Contains(\"x\":\"figs\"; \"no\":\"fig\")", "n:1"},
      {"@Begins(\"Hello\"; \"He\")", "n:1"},
      {"@Ends(\"Hello\"; \"lo\")", "n:1"},
      {"@Left(\"Hello\"; 2)", "t:He"},
      {"@Left(\"a/b/c\"; \"/\")", "t:a"},
      {"@Right(\"Hello\"; 3)", "t:llo"},
      {"@Right(\"a/b/c\"; \"/\")", "t:b/c"},
      {"@LeftBack(\"a/b/c\"; \"/\")", "t:a/b"},
      {"@RightBack(\"a/b/c\"; \"/\")", "t:c"},
      {"@LeftBack(\"Hello\"; 2)", "t:Hel"},
      {"@RightBack(\"Hello\"; 2)", "t:llo"},
      {"@Middle(\"Hello World\"; 6; 3)", "t:Wor"},
      {"@Middle(\"<a>x</a>\"; \"<a>\"; \"</a>\")", "t:x"},
      {"@Length(\"abc\":\"\")", "n:3,0"},
      {"@Trim(\"  a   b  \":\"\":\" c\")", "t:a b|c"},
      {"@LowerCase(\"ABC\")", "t:abc"},
      {"@UpperCase(\"abc\")", "t:ABC"},
      {"@ProperCase(\"hello wORLD\")", "t:Hello World"},
      {"@Text(3.5)", "t:3.5"},
      {"@Text(1:2)", "t:1|2"},
      {"@TextToNumber(\" 12.5 \")", "n:12.5"},
      {"@IsError(@TextToNumber(\"x1\"))", "n:1"},
      {"n := @TextToNumber(\"abc\"); @If(@IsError(n); 0; n)", "n:0"},
      {"@Implode(\"a\":\"b\":\"c\"; \",\")", "t:a,b,c"},
      {"@Implode(\"a\":\"b\")", "t:a b"},
      {"@Explode(\"a, b;c\")", "t:a|b|c"},
      {"@Explode(\"a,,b\"; \",\"; @True)", "t:a||b"},
      {"@ReplaceSubstring(\"a-b-c\"; \"-\"; \"+\")", "t:a+b+c"},
      {"@ReplaceSubstring(\"cat dog\"; \"cat\":\"dog\"; \"dog\":\"cat\")", "t:cat cat"},
      {"@Word(\"a b c\"; \" \"; 2)", "t:b"},
      {"@Word(\"a b c\"; \" \"; -1)", "t:c"},
      {"@Word(\"a b c\"; \" \"; 9)", "t:"},
      {"@Length(@NewLine)", "n:1"},
      {"@Char(65)", "t:A"},
      {"@Elements(\"a\":\"b\":\"c\")", "n:3"},
      {"@Elements(\"\")", "n:0"},
      {"@Subset(1:2:3; 2)", "n:1,2"},
      {"@Subset(1:2:3; -1)", "n:3"},
      {"@Member(\"b\"; \"a\":\"b\")", "n:2"},
      {"@Member(\"B\"; \"a\":\"b\")", "n:0"},
      {"@IsMember(\"a\":\"b\"; \"b\":\"a\":\"c\")", "n:1"},
      {"@IsMember(\"a\":\"d\"; \"b\":\"a\")", "n:0"},
      {"@IsNotMember(\"x\":\"y\"; \"a\":\"b\")", "n:1"},
      {"@IsNotMember(\"x\":\"a\"; \"a\":\"b\")", "n:0"},
      {"@Unique(\"a\":\"b\":\"a\":\"A\")", "t:a|b|A"},
      {"@IsText(\"\"); @IsNumber(1)", "n:1"},
      {"@IsTime([1/1/2020])", "n:1"},
      {"@IsNumber(\"1\")", "n:0"},
      {"@Sum(1:2; 3)", "n:6"},
      {"@Max(1:7:3)", "n:7"},
      {"@Min(1:7; 5:0)", "n:1,0"},
      {"@Abs(-2:3)", "n:2,3"},
      {"@Round(2.5); @Round(1234; 100)", "n:1200"},
      {"@Round(2.5)", "n:3"},
      {"@Integer(-2.7)", "n:-2"},
      {"@Year([12/31/2020]) * 10000 + @Month([12/31/2020]) * 100 + @Day([12/31/2020])", "n:20201231"},
      {"@Hour([1/2/2020 10:30 PM]) * 100 + @Minute([1/2/2020 10:30 PM])", "n:2230"},
      {"@Second([10:15:30])", "n:30"},
      {"@Hour([1/2/2020])", "n:-1"},
      {"d := @Date(2020; 2; 30); @Month(d) * 100 + @Day(d)", "n:301"},
      {"d := @Adjust([1/31/2020]; 0; 1; 0; 0; 0; 0); @Month(d) * 100 + @Day(d)", "n:302"},
      {"d := @Adjust([1/2/2020 23:00]; 0; 0; 0; 2; 0; 0); @Day(d) * 100 + @Hour(d)", "n:301"},
      {"@Date(2021; 5; 6; 7; 8; 9) = [5/6/2021 07:08:09]", "n:1"},
      {"@Today = @Date(@Now)", "n:1"},
      {"@Name([CN]; \"CN=John Doe/OU=Sales/O=Acme\")", "t:John Doe"},
      {"@Name([Abbreviate]; \"CN=John Doe/OU=Sales/O=Acme\")", "t:John Doe/Sales/Acme"},
      {"@Name([Canonicalize]; \"John Doe/Sales/Acme/US\")", "t:CN=John Doe/OU=Sales/O=Acme/C=US"},
      {"@Name([CN]; \"Plain Name\")", "t:Plain Name"},
      {"@IsNewDoc | @IsDocBeingLoaded | @IsDocBeingSaved | @IsDocBeingMailed | @IsDocBeingEdited |"
       " @IsDocBeingRecalculated | @IsDocBeingModified",
       "n:0"},
      {"@True & @Yes & @All & !@False & !@No", "n:1"},
  };
  // Each formula gets a fresh computation without a note, so variables such as d or x do not carry
  // over between cases.
  for (const auto& k : cases) EXPECT_EQ(Eval(k.formula), k.expected) << k.formula;
}

TEST(FormulaEvaluate, ListSubscripts) {
  FakeNote note;
  note.SetText("Form", "Memo");
  note.Set("SendTo", kTextList, TextList({"CN=Ann/O=Acme", "CN=Bob/O=Acme"}));
  // A stored number list is the count, a further word and then the doubles, the same layout a list
  // result has.
  note.Set("Scores", kNumberList, Le16(3) + Le16(0) + Double(1) + Double(2) + Double(3));
  // Kept in a named string because the table stores only pointers; c_str() of a temporary would be
  // left dangling.
  const std::string out_of_bounds = "status " + std::to_string(ERR_QV_FORMULA_INDEX);
  // Subscripts start at 1 and apply before any operator. In x:y[2] only y is indexed, which gives
  // 7, 8, 20, and Scores[2] * 10 + -Scores[1] is 20 - 1 = 19. A subscripted entry is a single
  // value, so @Elements(d[2]) is 1 and adds to the year 2021 to make 2022. Positions outside the
  // list are errors that @IsError can catch, whereas a missing item reads as "" and so still has
  // an entry 1.
  struct Case {
    const char* formula;
    const char* expected;
  } cases[] = {
      {"SendTo[2]", "t:CN=Bob/O=Acme"},
      {"Scores[3]", "n:3"},
      {"d := [1/2/2020]:[3/4/2021]; @Year(d[2]) + @Elements(d[2])", "n:2022"},
      {"Form[1]", "t:Memo"},                     // a single value is a one-entry list
      {"Missing[1]", "t:"},
      {"SendTo[0]", out_of_bounds.c_str()},
      {"SendTo[3]", out_of_bounds.c_str()},
      {"Form[2]", out_of_bounds.c_str()},
      {"Scores[-1]", out_of_bounds.c_str()},
      {"@IsError(Scores[4]) & @IsError(Form[0])", "n:1"},
      {"@If(@IsError(SendTo[0]); \"none\"; SendTo[0])", "t:none"},
      {"SendTo[1 + 1]", "t:CN=Bob/O=Acme"},      // the index is an expression
      {"SendTo[2:1]", "t:CN=Bob/O=Acme"},        // a list index uses its first entry
      {"Scores[@Elements(Scores)]", "n:3"},
      {"Scores[Scores[2]]", "n:2"},
      {"SendTo[1.9]", "t:CN=Ann/O=Acme"},        // the integer part of the index
      {"SendTo[\"1\"]", "status 12313"},
      {"Scores[2] * 10 + -Scores[1]", "n:19"},   // binds tighter than any operator
      {"x := 7:8; y := 10:20; x:y[2]", "n:7,8,20"},
      {"(1:2:3)[2]", "n:2"},
      {"(Scores * 2)[3]", "n:6"},
      {"((Scores)[3])[1]", "n:3"},
      {"SendTo [2]", "t:CN=Bob/O=Acme"},         // a blank before "[" changes nothing
      {"x := Scores[2]; x", "n:2"},
      {"@Name([CN]; SendTo[2])", "t:Bob"},       // [CN] stays a keyword literal
      {"x := [1/2/2020]; x[1] = [1/2/2020]", "n:1"},
  };
  for (const auto& k : cases) EXPECT_EQ(Eval(k.formula, &note), k.expected) << k.formula;

  // The compiled form still gives back the exact source.
  const std::string text = "x := Scores;\n x[2] + (x)[ 1 ] ; SendTo [1]";
  Compiled c;
  Compile(text, &c);
  ASSERT_EQ(c.status, NOERROR);
  DHANDLE text_handle = NULLHANDLE;
  WORD text_len = 0;
  ASSERT_EQ(FormulaToText(MemLock(c.handle), c.length, &text_handle, &text_len), NOERROR);
  MemUnlock(c.handle);
  EXPECT_EQ(std::string(static_cast<const char*>(MemLock(text_handle)), text_len), text);
  MemUnlock(text_handle);
  MemFree(text_handle);
}

TEST(FormulaEvaluate, LmbcsTextBeyondAscii) {
  // Group-1 bytes of LMBCS are code page 850: 0x82 is e acute, 0x90 its
  // capital; 0x81 is u umlaut.
  EXPECT_EQ(Eval("@UpperCase(\"caf\x82\")"), "t:CAF\x90");
  EXPECT_EQ(Eval("@LowerCase(\"\x90T\x90\")"), "t:\x82t\x82");
  // The literal is split because a hex escape takes in all the hex digits that follow, and the "b"
  // and "e" of "ber" would be read as part of it.
  EXPECT_EQ(Eval("@Length(\"\x81" "ber\")"), "n:4");
  EXPECT_EQ(Eval("@Left(\"\x81" "ber\"; 2)"), "t:\x81" "b");
  // Equality ignores case for accented letters too, but @Contains does not, as the next check
  // shows.
  EXPECT_EQ(Eval("\"CAF\x90\" = \"caf\x82\""), "n:1");
  EXPECT_EQ(Eval("@Contains(\"CAF\x90\"; \"\x82\")"), "n:0");
}

TEST(FormulaEvaluate, UnsupportedFunctionsCompileAndFailWhenReached) {
  // The failing call is not the last statement, yet the whole evaluation ends with its status and
  // the 1 after it is never returned.
  EXPECT_EQ(Eval("@Command([FileSave]); 1"), "status " + std::to_string(ERR_QV_FORMULA_UNSUPPORTED));
  EXPECT_EQ(Eval("@DbLookup(\"\":\"\"; \"names.nsf\"; \"People\"; \"k\"; 2)"),
            "status " + std::to_string(ERR_QV_FORMULA_UNSUPPORTED));
  EXPECT_EQ(Eval("ENVIRONMENT QRVADebug := \"9\"; 1"), "status " + std::to_string(ERR_QV_FORMULA_UNSUPPORTED));
  // @Name itself is supported; it is this keyword that is refused.
  EXPECT_EQ(Eval("@Name([OU1]; \"a/b/c\")"), "status " + std::to_string(ERR_QV_FORMULA_UNSUPPORTED));
  // A branch that is not taken is not evaluated.
  EXPECT_EQ(Eval("@If(@False; @Prompt([Ok]; \"t\"; \"m\"); 1)"), "n:1");
}

TEST(FormulaEvaluate, NoteItemsAndProperties) {
  FakeNote note;
  note.SetText("Form", "Memo");
  note.Set("SendTo", kTextList, TextList({"Ann/Acme", "Bob/Acme"}));
  note.Set("Size", kNumber, Double(42));
  note.Set("Scores", kNumberList, Le16(3) + Le16(0) + Double(1) + Double(2) + Double(3));
  TIMEDATE t{};
  t.Innards[0] = 0x005F1504;
  t.Innards[1] = 0x04257D2E;
  // Both words of the time are stored in order of their index, each low byte first.
  note.Set("PostedDate", kTime, Le32(t.Innards[0]) + Le32(t.Innards[1]));
  // An internet header item: RFC822ITEMDESC, native value, name, delimiter, body.
  const std::string native = "Re: figs", header = "Subject", delim = ": ", body = "Re: figs";
  // The descriptor is 14 bytes: its own size in 2, a 4-byte field and four 2-byte lengths. The
  // parts follow in the order of those lengths. The native value and the body hold the same text,
  // so the formula must return "Re: figs" without the header's name or delimiter.
  note.Set("Subject", kRfc822,
           Le16(14) + Le32(0) + Le16(static_cast<WORD>(native.size())) + Le16(static_cast<WORD>(header.size())) +
               Le16(static_cast<WORD>(delim.size())) + Le16(static_cast<WORD>(body.size())) + native + header +
               delim + body);
  note.Set("Body", 0x0001, "\x81\x00");

  EXPECT_EQ(Eval("Form", &note), "t:Memo");
  // Item names are found in any case, and the item's text takes part in operators like a literal.
  EXPECT_EQ(Eval("FORM + \"!\"", &note), "t:Memo!");
  EXPECT_EQ(Eval("SendTo", &note), "t:Ann/Acme|Bob/Acme");
  EXPECT_EQ(Eval("@Elements(SendTo)", &note), "n:2");
  EXPECT_EQ(Eval("Size + 1", &note), "n:43");
  EXPECT_EQ(Eval("@Sum(Scores)", &note), "n:6");
  EXPECT_EQ(Eval("@Year(PostedDate)", &note), "n:2014");
  EXPECT_EQ(Eval("Subject", &note), "t:Re: figs");
  EXPECT_EQ(Eval("Body", &note), "t:");          // rich text reads as ""
  EXPECT_EQ(Eval("Missing", &note), "t:");
  EXPECT_EQ(Eval("@IsAvailable(Form) & @IsUnavailable(Missing) & !@IsAvailable(Missing)", &note), "n:1");
  EXPECT_EQ(Eval("Form := \"Other\"; Form", &note), "t:Other");  // a variable hides the item
  // A FIELD assignment makes the name available to the rest of the formula although the note has
  // no such item.
  EXPECT_EQ(Eval("FIELD Topic := \"t\"; @IsAvailable(Topic)", &note), "n:1");
  // DEFAULT takes effect only where the item is missing: Form keeps "Memo", Missing becomes "y",
  // and together they read "Memoy".
  EXPECT_EQ(Eval("DEFAULT Form := \"x\"; DEFAULT Missing := \"y\"; Form + Missing", &note), "t:Memoy");
  EXPECT_EQ(Eval("@DocumentUniqueID", &note), "t:8FD8E55C12D1A9764F03FE20DF203FE7");
  // The id 0x902 is padded to eight hex digits after "NT".
  EXPECT_EQ(Eval("@NoteID", &note), "t:NT00000902");
  EXPECT_EQ(Eval("@IsResponseDoc", &note), "n:0");
  // The result is a list of two entries, an empty first one and then the path, which Show
  // separates with "|".
  EXPECT_EQ(Eval("@DbName", &note), "t:|mail\\user.nsf");
  EXPECT_EQ(Eval("@Name([CN]; @UserName)", &note), "t:Server1");

  // Damaged stored values never read past their bytes.
  FakeNote bad;
  // The counts promise more than the bytes hold. The text list claims nine entries but has a
  // single length word and no text, the number has 3 bytes instead of 8, and the number list
  // claims 500 entries with one present.
  bad.Set("List", kTextList, Le16(9) + Le16(50));
  bad.Set("Num", kNumber, "abc");
  bad.Set("Nums", kNumberList, Le16(500) + Le16(0) + Double(1));
  EXPECT_EQ(Eval("List", &bad), "t:");
  EXPECT_EQ(Eval("Num", &bad), "t:");
  // Of the 500 numbers claimed, the one that is really there is still returned.
  EXPECT_EQ(Eval("Nums", &bad), "n:1");
}

TEST(FormulaEvaluate, StoredResultLayouts) {
  // These checks compare raw bytes instead of the output of Show, so a layout mistake made equally
  // when writing and when reading would still be caught.
  Outcome o = Evaluate("\"ab\":\"c\"");
  ASSERT_EQ(o.status, NOERROR);
  // All lengths come before the joined text: type, count 2, lengths 2 and 1, then "abc".
  EXPECT_EQ(o.bytes, Le16(kTextList) + Le16(2) + Le16(2) + Le16(1) + "abc");
  o = Evaluate("1:2");
  EXPECT_EQ(o.bytes, Le16(kNumberList) + Le16(2) + Le16(0) + Double(1) + Double(2));
  o = Evaluate("7");
  EXPECT_EQ(o.bytes, Le16(kNumber) + Double(7));
  o = Evaluate("\"x\"");
  EXPECT_EQ(o.bytes, Le16(kText) + "x");
  o = Evaluate("[1/2/2020]:[1/3/2020]");
  ASSERT_EQ(o.status, NOERROR);
  // 2 bytes of type, 4 for the count and the word after it, and two times of 8 bytes make 22.
  ASSERT_EQ(o.bytes.size(), 2u + 4 + 16);
  EXPECT_EQ(o.bytes.substr(0, 6), Le16(kTimeList) + Le16(2) + Le16(0));
  o = Evaluate("[1/2/2020]");
  ASSERT_EQ(o.bytes.size(), 10u);
  EXPECT_EQ(o.bytes.substr(0, 2), Le16(kTime));
  EXPECT_EQ(o.bytes.substr(2, 4), Le32(0xFFFFFFFFu));  // a date without a time
}

TEST(FormulaEvaluate, MatchesFlag) {
  // The search rule of the server task: the SELECT value decides, the
  // trailing "" only gives the formula its last value.
  const std::string rule = "SELECT Form = \"Memo\" & @Contains(Subject; \"fig\"); \"\"";
  // "configure" matches because it contains "fig", and "memo" because = ignores case. "Figs" does
  // not match, since @Contains respects case.
  struct Doc {
    const char* form;
    const char* subject;
    bool expected;
  } docs[] = {
      {"Memo", "fresh figs", true},   {"memo", "a fig", true},      {"Memo", "Figs", false},
      {"Reply", "fig", false},        {"Memo", "", false},          {"Memo", "configure", true},
  };
  for (const auto& d : docs) {
    FakeNote note;
    note.SetText("Form", d.form);
    note.SetText("Subject", d.subject);
    Outcome o = Evaluate(rule, &note);
    ASSERT_EQ(o.status, NOERROR);
    EXPECT_EQ(o.matches, d.expected) << d.form << " / " << d.subject;
    // The value is "" for matching and other notes alike, so only the flag tells them apart.
    EXPECT_EQ(Show(o), "t:");
  }
  EXPECT_TRUE(Evaluate("1 = 1").matches);   // no SELECT: the last value
  EXPECT_FALSE(Evaluate("\"text\"").matches);
  // The last value is 1, but the SELECT value of 0 decides.
  EXPECT_FALSE(Evaluate("SELECT 0; 1").matches);
}

// ------------------------------------------------------------ bounds

TEST(FormulaBounds, DeepNestingEndsWithAStatus) {
  // The last character of each entry closes and the rest opens, so "@Abs()" becomes "@Abs(" and
  // ")". The lone "-" has no closing part, which is why the length is tested.
  for (const char* open_close : {"()", "@Abs()", "-", "x[]"}) {
    std::string open = open_close, close;
    if (open.size() > 1) {
      close = open.substr(open.size() - 1);
      open = open.substr(0, open.size() - 1);
    }
    std::string text;
    for (int i = 0; i < 10000; ++i) text += open;
    text += "1";
    for (int i = 0; i < 10000; ++i) text += close;
    // Compile passes the length as a WORD, so a longer text would have its length wrapped to a
    // small number.
    if (text.size() > 0xFFFF) text.resize(0xFFFF);
    Compiled c;
    Compile(text, &c);
    EXPECT_EQ(c.status, ERR_QV_FORMULA_LIMIT) << open_close;
  }
  // Nesting just inside the bound evaluates (no stack trouble on the way).
  std::string calls, negations;
  for (int i = 0; i < 120; ++i) calls += "@Abs(";
  calls += "-1";
  for (int i = 0; i < 120; ++i) calls += ")";
  EXPECT_EQ(Eval(calls), "n:1");
  // An even number of signs cancels out, so the result is 1 again.
  for (int i = 0; i < 250; ++i) negations += "-";
  EXPECT_EQ(Eval(negations + "1"), "n:1");
  // Nesting within the bound works.
  std::string text;
  // Each of the 100 closing parts adds 1 to the inner 1, which gives 101.
  for (int i = 0; i < 100; ++i) text += "(";
  text += "1";
  for (int i = 0; i < 100; ++i) text += "+1)";
  EXPECT_EQ(Eval(text), "n:101");
  // A long flat chain is no nesting at all.
  std::string chain = "0";
  // The chain has 30,001 characters, so it fits in one formula while having far more operators
  // than the nesting bound would allow levels.
  for (int i = 0; i < 15000; ++i) chain += "+1";
  EXPECT_EQ(Eval(chain), "n:15000");
  std::string list = "\"a\"";
  for (int i = 0; i < 5000; ++i) list += ":\"a\"";
  // The first "a" and 5,000 more make 5,001 entries. Counting them avoids returning the list
  // itself.
  EXPECT_EQ(Eval("@Elements(" + list + ")"), "n:5001");
}

TEST(FormulaBounds, MegabyteText) {
  // Doubling a text twenty times gives 1 MB: usable inside the formula, but
  // too long for a stored result.
  std::string text = "t := \"x\"";
  for (int i = 0; i < 20; ++i) text += "; t := t + t";
  // 2 to the power of 20 is 1,048,576. @Length and @Contains return a single number, so the long
  // text never has to be stored.
  EXPECT_EQ(Eval(text + "; @Length(t)"), "n:1048576");
  EXPECT_EQ(Eval(text + "; @Contains(t; \"y\")"), "n:0");
  EXPECT_EQ(Eval(text + "; t"), "status " + std::to_string(ERR_QV_TOO_LARGE));
  // Doubling on runs into the bound on one text.
  std::string more = text;
  // Ten more doublings would reach 1 GB. The evaluation fails on the way there, although its last
  // value would be just 1.
  for (int i = 0; i < 10; ++i) more += "; t := t + t";
  EXPECT_EQ(Eval(more + "; 1"), "status " + std::to_string(ERR_QV_FORMULA_LIMIT));
  // A 1 MB item of a note.
  FakeNote note;
  note.SetText("Big", std::string(1 << 20, 'a') + "fig");
  EXPECT_EQ(Eval("@Contains(Big; \"fig\")", &note), "n:1");
  // Each of the 1,048,576 letters doubles and the 3 of "fig" stay: 2,097,152 + 3 = 2,097,155. With
  // sixteen letters for each one, the text would pass 16 MB and hits the bound.
  EXPECT_EQ(Eval("@Length(@ReplaceSubstring(Big; \"a\"; \"aa\"))", &note), "n:2097155");
  EXPECT_EQ(Eval("@ReplaceSubstring(Big; \"a\"; \"aaaaaaaaaaaaaaaa\")", &note),
            "status " + std::to_string(ERR_QV_FORMULA_LIMIT));
}

TEST(FormulaBounds, LongListsPermuted) {
  // 316 * 316 = 99,856 entries.
  std::string seq = "1";
  for (int i = 2; i <= 316; ++i) seq.append(":").append(std::to_string(i));
  // b holds the sum of every pair from 1 to 316, so its values run from 2 to 632. That is why b *<
  // 3 is true and b *> 1000 is false further down.
  const std::string setup = "a := " + seq + "; b := a *+ a; ";
  EXPECT_EQ(Eval(setup + "@Elements(b)"), "n:99856");
  // Permuted comparisons of two 100,000-entry lists are answered at once.
  EXPECT_EQ(Eval(setup + "b *= b"), "n:1");
  EXPECT_EQ(Eval(setup + "b *< 3"), "n:1");
  EXPECT_EQ(Eval(setup + "b *> 1000"), "n:0");
  EXPECT_EQ(Eval(setup + "@IsMember(b; b)"), "n:1");
  // Building the ten thousand million pairs is refused before it starts.
  EXPECT_EQ(Eval(setup + "@Elements(b *+ b)"), "status " + std::to_string(ERR_QV_FORMULA_LIMIT));
  // The same bound has to hold when the pairs are joined texts instead of added numbers.
  EXPECT_EQ(Eval(setup + "t := @Text(b); @Elements(t *+ t)"), "status " + std::to_string(ERR_QV_FORMULA_LIMIT));
  // A result list longer than a stored value can hold.
  EXPECT_EQ(Eval(setup + "b"), "status " + std::to_string(ERR_QV_TOO_LARGE));
}

TEST(FormulaBounds, PermutedComparisonOfLongTextsIsChargedPerEntryAndByte) {
  // 131,072 texts of 400 bytes (about 107 MB made, within the byte bound),
  // compared permuted: folding the case of 52 MB more per side is charged,
  // so the evaluator's bounds stop it with their status (the time bound
  // first on a slow machine). Uncharged, the comparison ran on past every
  // bound and answered 1.
  std::string formula = "t := \"" + std::string(400, 'x') + "\"; l := t : t";
  // Joining with two empty strings doubles the number of entries and leaves each text as it is: 2
  // entries doubled 16 times are 131,072.
  for (int i = 0; i < 16; ++i) formula += "; l := l *+ (\"\" : \"\")";
  EXPECT_EQ(Eval(formula + "; l *= l"), "status " + std::to_string(ERR_QV_FORMULA_LIMIT));
}

TEST(FormulaBounds, HandlesAreReleased) {
  Compiled c;
  Compile("1", &c);
  DHANDLE compute = NULLHANDLE;
  ASSERT_EQ(ComputeStart(0, MemLock(c.handle), &compute), NOERROR);
  MemUnlock(c.handle);
  EXPECT_EQ(ComputeStop(compute), NOERROR);
  // A stopped handle is no longer valid, either for a second stop or for the evaluation tried
  // below.
  EXPECT_EQ(ComputeStop(compute), ERR_QV_INVALID_HANDLE);
  DHANDLE result = NULLHANDLE;
  WORD len = 0;
  EXPECT_EQ(ComputeEvaluateSource(compute, nullptr, &result, &len, nullptr), ERR_QV_INVALID_HANDLE);
  // Null formula bytes are a bad argument, a different status from bytes that lack the expected
  // tag.
  EXPECT_EQ(ComputeStart(0, nullptr, &compute), ERR_QV_BAD_ARGUMENT);
}

}  // namespace
}  // namespace qv
