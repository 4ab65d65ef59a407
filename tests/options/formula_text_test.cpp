// Formula results as text against notes made with qvdb: every result kind,
// the date shapes, output bounds, appending, bracketed lists, storing into
// the note (read back with qvdb dump), failures; and context formulas
// rewritten for a document state.
#include "options/formula_text.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "LSXLsiSession.h"
#include "core/globals.h"
#include "core/status_codes.h"
#include "options/datetext.h"
#include "options/text.h"
#include "options_test_support.h"
#include "platform/base64.h"
#include "platform/formula.h"
#include "platform/memory.h"
#include "platform/nnotes.h"
#include "platform/timedate.h"
#include "support/formula.h"
#include "support/qvdb/run_here.h"
#include "support/testing.h"

namespace qv {
namespace {

// One database is built from JSON for the whole suite, and each fixture test opens its own
// session, database and note handles on it. Most evaluations go through EvalOn, which fills an
// exactly sized buffer, calls one of the two evaluation entry points and returns status, type and
// text. The values note is only read, while the storing test changes a second note, so tests do
// not depend on their order. The context formula tests need no database: Simplify compiles and
// rewrites a formula in place, and Source turns the result back into text for comparison.
constexpr char kDb[] = "formula/values.nsf";
constexpr char kValuesUnid[] = "00000000000000020000000000000001";
constexpr char kStoreUnid[] = "00000000000000020000000000000002";

// 14:03:07.25 one hour east of UTC, and 09:00 five hours west.
TIMEDATE EastTime() { return testing::MakeTime(2021, 1, 28, 14, 3, 7, 25, -1); }
// The last argument counts hours west of UTC, so its sign is the reverse of an ISO offset: 5 here
// matches -05:00 in the JSON, and -1 in EastTime matches +01:00.
TIMEDATE WestTime() { return testing::MakeTime(2021, 2, 5, 9, 0, 0, 0, 5); }

// Builds the raw bytes of a list with one single date-time and one pair: two 16-bit counts, then
// the 8-byte date-time, then the pair's two ends, 4 + 8 + 16 = 28 bytes. The JSON passes it as a
// raw item.
std::string DateRangeBase64() {
  const TIMEDATE east = EastTime(), west = WestTime();
  std::vector<unsigned char> v(4 + 8 + 16, 0);
  // Setting just the low byte of each count relies on little-endian order and on the vector
  // starting out as zeros.
  v[0] = 1;  // one date-time
  v[2] = 1;  // one pair
  std::memcpy(v.data() + 4, &east, 8);
  std::memcpy(v.data() + 12, &east, 8);
  std::memcpy(v.data() + 20, &west, 8);
  return Base64Encode(v.data(), v.size());
}

// The values are picked for their text lengths, and the capacities in the tests below are counted
// from them. Changing -1.5e100 or the 100 x's, for instance, moves the exact limits those tests
// check.
std::string NotesJson() {
  return std::string(R"({"notes": [
    {"unid": ")") + kValuesUnid + R"(", "items": [
      {"name": "N", "number": 3.5},
      {"name": "Big", "number": 1e20},
      {"name": "Nums", "numbers": [1, 2, 3]},
      {"name": "Wide", "numbers": [-1.2345678e100, 2.5e-300, 7]},
      {"name": "WideN", "number": -1.2345678e100},
      {"name": "Wides", "numbers": [-1.5e100, -2.5e100, -3.5e100]},
      {"name": "L", "textlist": ["a", "b"]},
      {"name": "LWide", "textlist": ["café", "crème", "x"]},
      {"name": "S", "text": "café"},
      {"name": "Long", "text": ")" + std::string(100, 'x') + R"("},
      {"name": "T", "time": "2021-01-28T14:03:07.25+01:00"},
      {"name": "D", "time": "2021-01-28"},
      {"name": "Times", "times": ["2021-01-28T14:03:07.25+01:00", "2021-02-05T09:00:00-05:00"]},
      {"name": "Range", "raw": {"type": 1025, "base64": ")" + DateRangeBase64() + R"("}}]},
    {"unid": ")" + kStoreUnid + R"(", "items": [
      {"name": "Form", "text": "Memo"},
      {"name": "N", "number": 3.5},
      {"name": "Wides", "numbers": [-1.5e100, -2.5e100, -3.5e100]},
      {"name": "S", "text": "café"},
      {"name": "L", "textlist": ["a", "b"]},
      {"name": "T", "time": "2021-01-28T14:03:07.25+01:00"}]}]})";
}

// The text has the high half of each pair first, so Innards[1] is read before Innards[0]. For
// kValuesUnid this gives File.Innards[0] = 2 and Note.Innards[0] = 1, with the other two words
// zero. The text must have 32 hex digits; groups that do not parse stay zero.
UNID UnidOf(const char* text) {
  UNID u{};
  std::sscanf(text, "%8X%8X%8X%8X", &u.File.Innards[1], &u.File.Innards[0], &u.Note.Innards[1],
              &u.Note.Innards[0]);
  return u;
}

std::string Source(const void* formula, WORD length) {
  DHANDLE t = NULLHANDLE;
  WORD len = 0;
  if (FormulaToText(formula, length, &t, &len) != NOERROR) return "(not a formula)";
  std::string text(static_cast<const char*>(MemLock(t)), len);
  MemUnlock(t);
  MemFree(t);
  return text;
}

class FormulaText : public ::testing::Test {
 protected:
  // The create run must come before the import, which fills that database. A failing run stops the
  // setup and shows the program's own error output.
  static void SetUpTestSuite() {
    data_ = new testing::TempDataDir;
    testing::WriteFile(data_->File("values.json"), NotesJson());
    for (const auto& args : std::vector<std::vector<std::string>>{
             {"create", kDb}, {"import", kDb, data_->File("values.json")}}) {
      testing::ProgramRun r = testing::RunQvdb(args);
      ASSERT_EQ(r.code, 0) << r.err;
    }
  }
  static void TearDownTestSuite() {
    delete data_;
    data_ = nullptr;
  }
  void SetUp() override {
    session_ = std::make_unique<LSXLsiSession>();
    ASSERT_EQ(DbOpen(kDb, &db_), NOERROR);
    const UNID unid = UnidOf(kValuesUnid);
    ASSERT_EQ(NoteOpenByUnid(db_, &unid, 0, &note_), NOERROR);
    // The UTF-8 set is loaded but not yet given to the session. Tests that want translated output
    // assign it to outputCharset themselves; the others see the stored LMBCS bytes.
    ASSERT_EQ(CsetLoad(CSET_UTF8, &utf8_), NOERROR);
  }
  void TearDown() override {
    // The session holds a plain pointer to the character set, so it is cleared before the set is
    // unloaded. The note is likewise closed before its database.
    session_->globals->outputCharset = nullptr;
    CsetUnload(utf8_);
    if (note_ != NULLHANDLE) NoteClose(note_);
    if (db_ != NULLHANDLE) DbClose(db_);
  }

  // The defaults describe a plain, non-appending call with ample room. The fields nul_mode,
  // bracket and item reach the evaluator only when ex is true; setting them without it has no
  // effect.
  struct Call {
    DWORD capacity = 256;
    int code = 0;
    std::string before;  // the buffer's text ahead of the call
    int append = 0;
    bool ex = false;
    int nul_mode = kNulModeNone;
    int bracket = 0;
    const char* item = nullptr;
  };
  struct Result {
    STATUS status = 0;
    // Measured from the buffer's start, so after an appending call it includes the earlier text as
    // well as the result.
    std::string text;  // the whole buffer's text
    WORD type = 0;
  };

  // Evaluates the formula text into a buffer of exactly the capacity, at the
  // end of its allocation, filled with 'z' beyond its text.
  Result Eval(const std::string& formula, const Call& c) { return EvalOn(note_, formula, c); }
  Result EvalOn(NOTEHANDLE note, const std::string& formula, const Call& c) {
    std::unique_ptr<char[]> buf(new char[c.capacity]);
    // The filler is not zero, so a result left without a terminator shows up as a text length
    // equal to the capacity.
    std::memset(buf.get(), 'z', c.capacity);
    // Earlier text that does not fit with its terminator is not copied at all. The evaluator then
    // gets a buffer with no terminator inside its capacity, which is the case
    // NeverWritesPastTheCapacity checks for small capacities.
    if (c.before.size() < c.capacity) {
      std::memcpy(buf.get(), c.before.c_str(), c.before.size() + 1);
    }
    Result r;
    const WORD len = static_cast<WORD>(formula.size());
    r.status = c.ex ? EvaluateFormulaTextEx(session_.get(), note, formula.data(), len, NULLHANDLE,
                                            &r.type, buf.get(), c.capacity, c.append, c.code, 0,
                                            c.nul_mode, c.bracket, c.item)
                    : EvaluateFormulaText(session_.get(), note, formula.data(), len, NULLHANDLE,
                                          &r.type, buf.get(), c.capacity, c.append, c.code, 0);
    // The length is bounded because the buffer may hold no terminator. That is a failure only if
    // the buffer had one before the call, hence the condition below.
    const size_t n = strnlen(buf.get(), c.capacity);
    if (c.before.size() < c.capacity) {
      EXPECT_LT(n, c.capacity) << "no terminator inside the buffer";
    }
    r.text.assign(buf.get(), n);
    return r;
  }
  Result Eval(const std::string& formula) { return Eval(formula, Call{}); }

  static testing::TempDataDir* data_;
  std::unique_ptr<LSXLsiSession> session_;
  DBHANDLE db_ = NULLHANDLE;
  NOTEHANDLE note_ = NULLHANDLE;
  CSETINFO* utf8_ = nullptr;
};
testing::TempDataDir* FormulaText::data_ = nullptr;

// Numbers print with at most six significant digits, so -1.2345678e100 becomes -1.23457e+100.
// Number lists are joined by commas and text lists by semicolons. An empty string still reports a
// text type with success.
TEST_F(FormulaText, ResultKinds) {
  struct Case {
    std::string formula;
    WORD type;
    std::string text;
  } cases[] = {
      {"N", TYPE_NUMBER, "3.5"},
      {"Big", TYPE_NUMBER, "1e+20"},
      {"Nums", TYPE_NUMBER_RANGE, "1,2,3"},
      {"Wide", TYPE_NUMBER_RANGE, "-1.23457e+100,2.5e-300,7"},
      {"L", TYPE_TEXT_LIST, "a;b"},
      {"S", TYPE_TEXT, "caf\x82"},  // LMBCS as stored: the session has no output set
      {"Long", TYPE_TEXT, std::string(100, 'x')},
      {"T", TYPE_TIME, "2021-01-28T14:03:07.25+01:00"},
      {"\"\"", TYPE_TEXT, ""},
  };
  for (const Case& c : cases) {
    Result r = Eval(c.formula);
    EXPECT_EQ(r.status, NOERROR) << c.formula;
    EXPECT_EQ(r.type, c.type) << c.formula;
    EXPECT_EQ(r.text, c.text) << c.formula;
  }
}

TEST_F(FormulaText, AppendsToTheBuffersText) {
  Call c;
  c.before = "n=";
  // With append set, the result follows the existing text directly, with no separator; with append
  // 0 the old text is overwritten from the start.
  c.append = 1;
  EXPECT_EQ(Eval("Nums", c).text, "n=1,2,3");
  c.append = 0;
  EXPECT_EQ(Eval("Nums", c).text, "1,2,3");
  c.append = 1;
  c.before = "t=";
  EXPECT_EQ(Eval("L", c).text, "t=a;b");
}

TEST_F(FormulaText, TextListsBracketed) {
  Call c;
  c.ex = true;
  EXPECT_EQ(Eval("L", c).text, "a;b");
  // Bracketing changes the separator from ; to ];[ and adds no outer brackets, so the list a, b
  // gives a];[b.
  c.bracket = 1;
  EXPECT_EQ(Eval("L", c).text, "a];[b");
}

// Codes 4, 5 and 7 convert to UTC, so 14:03 at +01:00 becomes 13:03. Codes 0 and 4 keep the
// hundredths, 2 and 3 drop the time, and 6 keeps the local time but drops the zone. A date without
// a time stays a bare date, except under code 99, which shows it as noon at +0000.
TEST_F(FormulaText, DateShapesByCode) {
  struct Case {
    int code;
    std::string time;  // of T, 14:03:07.25 one hour east
    std::string date;  // of D, a date only
  } cases[] = {
      {0, "2021-01-28T14:03:07.25+01:00", "2021-01-28"},
      {1, "20210128T140307+0100", "20210128"},
      {2, "2021-01-28", "2021-01-28"},
      {3, "20210128", "20210128"},
      {4, "2021-01-28T13:03:07.25Z", "2021-01-28"},
      {5, "20210128T130307Z", "20210128"},
      {6, "20210128T140307", "20210128"},
      {7, "2021-01-28T13:03:07Z", "2021-01-28"},
      {99, "Thu, 28 Jan 2021 14:03:07 +0100", "Thu, 28 Jan 2021 12:00:00 +0000"},
  };
  for (const Case& c : cases) {
    Call call;
    call.code = c.code;
    EXPECT_EQ(Eval("T", call).text, c.time) << c.code;
    EXPECT_EQ(Eval("D", call).text, c.date) << c.code;
  }
  // Another code: the platform's default form.
  for (int code : {8, 42, -1}) {
    // The expected text is computed with the platform call instead of being written out. The call
    // reports a length, so the string is built from that count.
    TIMEDATE td;
    ASSERT_TRUE(ItemGetTime(note_, "T", &td));
    char expected[80];
    WORD n = 0;
    ASSERT_EQ(TimeToText(nullptr, nullptr, &td, expected, sizeof expected, &n), NOERROR);
    Call call;
    call.code = code;
    EXPECT_EQ(Eval("T", call).text, std::string(expected, n)) << code;
  }
}

TEST_F(FormulaText, DateListsWithPairs) {
  char pair[200];
  WORD n = 0;
  // These must be the same two times that DateRangeBase64 stores, or the expected pair text would
  // not match the item.
  const TIMEDATE_PAIR range{EastTime(), WestTime()};
  ASSERT_EQ(TimePairToText(nullptr, nullptr, &range, pair, sizeof pair, &n), NOERROR);
  Call c;
  c.code = 7;
  EXPECT_EQ(Eval("Times", c).text, "2021-01-28T13:03:07Z;2021-02-05T14:00:00Z");
  // The date code shapes the single entry only: under code 7 the pair still appears in the
  // platform's default form.
  EXPECT_EQ(Eval("Range", c).text, "2021-01-28T13:03:07Z;" + std::string(pair, n));
  c.ex = true;
  c.bracket = 1;
  EXPECT_EQ(Eval("Range", c).text, "2021-01-28T13:03:07Z];[" + std::string(pair, n));
  // The same bracket setting leaves a list without pairs joined by plain semicolons; the bracketed
  // separator appeared above only for the list holding a pair.
  EXPECT_EQ(Eval("Times", c).text, "2021-01-28T13:03:07Z;2021-02-05T14:00:00Z");
}

TEST_F(FormulaText, TooLongForTheBufferClearsTheText) {
  struct Case {
    std::string formula;
    DWORD capacity;
    std::string before;
    int code;
  } cases[] = {
      {"Long", 50, "previous", 0},     // the value itself is longer
      {"Long", 100, "previous", 0},    // no room for the terminator
      {"Big", 8, "previous", 0},       // the value (8 bytes) is as long as the buffer
      {"WideN", 13, "previous", 0},    // the value fits, its 13 characters do not
      {"T", 20, "previous", 0},        // the value fits, its text does not
      {"Times", 30, "previous", 7},    // a date-time list
      {"Range", 60, "previous", 7},    // its pair does not fit
  };
  // Each case runs twice. Without append the old text must be gone, leaving an empty string; with
  // append the text ahead of the result, abcd, must survive the failure unchanged.
  for (const Case& c : cases) {
    Call call;
    call.capacity = c.capacity;
    call.before = c.before;
    call.code = c.code;
    Result r = Eval(c.formula, call);
    EXPECT_EQ(r.status, kStatusFormulaTooLong) << c.formula;
    EXPECT_EQ(r.text, "") << c.formula;
    call.append = 1;
    call.before = "abcd";
    r = Eval(c.formula, call);
    EXPECT_EQ(r.status, kStatusFormulaTooLong) << c.formula;
    EXPECT_EQ(r.text, "abcd") << c.formula;
  }
  // A number list stops after the last number that fits, with its comma.
  Call call;
  // Each number takes 9 characters, so all three with two commas need 29 plus a terminator.
  // Capacity 29 is one short and keeps two numbers and their commas, 20 characters; capacity 30
  // holds everything. Unlike the cases above, the cut list still reports success.
  call.capacity = 29;
  Result r = Eval("Wides", call);
  EXPECT_EQ(r.status, NOERROR);
  EXPECT_EQ(r.text, "-1.5e+100,-2.5e+100,");
  call.capacity = 30;
  EXPECT_EQ(Eval("Wides", call).text, "-1.5e+100,-2.5e+100,-3.5e+100");
}

// A translation into the output character set that grows (LMBCS to UTF-8)
// is measured against the room left.
TEST_F(FormulaText, TranslatedTextMustFit) {
  session_->globals->outputCharset = utf8_;
  Call call;
  EXPECT_EQ(Eval("S", call).text, "caf\xc3\xa9");
  EXPECT_EQ(Eval("L", call).text, "a;b");
  // The translated text is 5 bytes, since é takes two bytes in UTF-8, so 6 is the smallest
  // capacity that holds it with its terminator.
  call.capacity = 6;
  EXPECT_EQ(Eval("S", call).text, "caf\xc3\xa9");
  // The stored form, 4 bytes plus a terminator, would fit in 5, so this fails only if the length
  // is checked after translation.
  call.capacity = 5;
  call.before = "previous";
  Result r = Eval("S", call);
  EXPECT_EQ(r.status, kStatusFormulaTooLong);
  EXPECT_EQ(r.text, "");
}

// Every result kind into every capacity from 1 to past its text: the text
// is whole, a prefix (lists stop at what fits) or, with 1033, empty; the
// buffer ends where its allocation ends, so a write beyond it is caught.
TEST_F(FormulaText, NeverWritesPastTheCapacity) {
  struct Kind {
    std::string formula;
    int code;
    bool translated;
  } kinds[] = {
      {"N", 0, false},      {"Big", 0, false},    {"Nums", 0, false}, {"Wide", 0, false},
      {"WideN", 0, false},  {"Wides", 0, false},
      {"T", 0, false},      {"T", 99, false},     {"T", 42, false},   {"D", 1, false},
      {"Times", 0, false},  {"Range", 7, false},  {"S", 0, false},    {"S", 0, true},
      {"L", 0, false},      {"LWide", 0, false},  {"LWide", 0, true}, {"Long", 0, false},
  };
  for (const Kind& k : kinds) {
    session_->globals->outputCharset = k.translated ? utf8_ : nullptr;
    Call full;
    full.code = k.code;
    // The reference text comes from a call with the default 256 bytes. An empty reference would
    // make the prefix checks below meaningless, so it stops the test.
    const std::string whole = Eval(k.formula, full).text;
    ASSERT_FALSE(whole.empty()) << k.formula;
    for (const std::string& before : {std::string(), std::string("p:")}) {
      // The value's own length is measured against the capacity first: the
      // largest capacity tried has room for it too.
      const DWORD largest = static_cast<DWORD>(whole.size() + before.size()) + 40;
      for (DWORD cap = 1; cap <= largest; ++cap) {
        // The first mode uses the plain entry point and the second the extended one. Both are
        // compared with the same reference, so the CRLF mode must not alter these values.
        for (int mode : {kNulModeNone, kNulModeCRLF}) {
          Call c;
          c.capacity = cap;
          c.code = k.code;
          c.before = before;
          c.append = before.empty() ? 0 : 1;
          c.ex = mode != kNulModeNone;
          c.nul_mode = mode;
          Result r = Eval(k.formula, c);
          const std::string where = k.formula + " capacity " + std::to_string(cap);
          // EvalOn could not place the earlier text here, so the buffer holds only filler and
          // nothing but the status can be checked.
          if (before.size() >= cap) {
            EXPECT_EQ(r.status, kStatusFormulaTooLong) << where;
            continue;
          }
          // This has to stop the test on failure, because taking the substring after the earlier
          // text would throw if the result were shorter than it.
          ASSERT_EQ(r.text.compare(0, before.size(), before), 0) << where;
          const std::string got = r.text.substr(before.size());
          if (r.status == kStatusFormulaTooLong) {
            EXPECT_EQ(got, "") << where;
          } else {
            EXPECT_EQ(r.status, NOERROR) << where;
            EXPECT_EQ(whole.compare(0, got.size(), got), 0) << where << ": " << got;
          }
          // Without this, an evaluator that reported every result as too long would pass the whole
          // loop.
          if (cap == largest) {
            EXPECT_EQ(got, whole) << where;
          }
        }
      }
    }
  }
}

TEST_F(FormulaText, FailuresAndArguments) {
  // A formula that does not compile gives the compiler's status.
  DHANDLE f = NULLHANDLE;
  // Compiling directly first yields the status that the evaluator is expected to hand on, so no
  // compiler code is written into the test.
  STATUS compile = FormulaCompile(nullptr, 0, "N +", 3, &f, nullptr, nullptr, nullptr, nullptr,
                                  nullptr, nullptr);
  ASSERT_NE(compile, NOERROR);
  Call c;
  c.before = "previous";
  Result r = Eval("N +", c);
  EXPECT_EQ(r.status, compile);
  EXPECT_EQ(r.text, "");

  // A failed evaluation still reads as success, with an empty text.
  r = Eval("@Command([FileSave])", c);
  EXPECT_EQ(r.status, NOERROR);
  EXPECT_EQ(r.text, "");
  // When appending, the failed evaluation adds nothing and the earlier text stays.
  c.append = 1;
  r = Eval("@Command([FileSave])", c);
  EXPECT_EQ(r.text, "previous");

  // The starting text lets the last check show that none of the refused calls wrote to the buffer.
  char out[32] = "x";
  EXPECT_EQ(EvaluateFormulaText(session_.get(), NULLHANDLE, "N", 1, NULLHANDLE, nullptr, out,
                                sizeof out, 0, 0, 0),
            kStatusBadArgument);
  EXPECT_EQ(EvaluateFormulaText(session_.get(), note_, "N", 1, NULLHANDLE, nullptr, nullptr,
                                sizeof out, 0, 0, 0),
            kStatusBadArgument);
  EXPECT_EQ(EvaluateFormulaText(session_.get(), note_, "N", 1, NULLHANDLE, nullptr, out, 0, 0, 0,
                                0),
            kStatusBadArgument);
  // A null formula is refused here because no running computation is passed either; the next test
  // passes null together with a computation and succeeds.
  EXPECT_EQ(EvaluateFormulaText(session_.get(), note_, nullptr, 0, NULLHANDLE, nullptr, out,
                                sizeof out, 0, 0, 0),
            kStatusBadArgument);
  EXPECT_STREQ(out, "x");
}

TEST_F(FormulaText, CompiledFormulasAndRunningComputations) {
  const std::string nums = testing::CompiledFormula("Nums");
  char out[64];
  WORD type = 0;
  // The final argument is 1 for a compiled formula, where EvalOn passes 0 for source text. The
  // length is given as 0, so the result cannot depend on the caller knowing the formula's size.
  ASSERT_EQ(EvaluateFormulaText(session_.get(), note_, nums.data(), 0, NULLHANDLE, &type, out,
                                sizeof out, 0, 0, 1),
            NOERROR);
  EXPECT_STREQ(out, "1,2,3");
  EXPECT_EQ(type, TYPE_NUMBER_RANGE);

  // A running computation is used as it is and left running.
  DHANDLE compute = NULLHANDLE;
  ASSERT_EQ(ComputeStart(0, testing::CompiledFormula("N").data(), &compute), NOERROR);
  // The second round would fail if the first had stopped the computation. Stopping it remains the
  // caller's job, done after the loop.
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(EvaluateFormulaText(session_.get(), note_, nullptr, 0, compute, nullptr, out,
                                  sizeof out, 0, 0, 0),
              NOERROR);
    EXPECT_STREQ(out, "3.5");
  }
  EXPECT_EQ(ComputeStop(compute), NOERROR);
}

// Stored results, read back from the database by qvdb dump.
TEST_F(FormulaText, StoresNumbersListsAndTextInTheNote) {
  DBHANDLE db = NULLHANDLE;
  NOTEHANDLE note = NULLHANDLE;
  ASSERT_EQ(DbOpen(kDb, &db), NOERROR);
  const UNID unid = UnidOf(kStoreUnid);
  ASSERT_EQ(NoteOpenByUnid(db, &unid, 0, &note), NOERROR);
  // SomeList starts as a text item, so the dump also proves that storing replaces an existing item
  // of another type.
  ASSERT_EQ(ItemSetText(note, "SomeList", "old", 3), NOERROR);
  struct Case {
    std::string formula;
    const char* item;
    DWORD capacity;
    std::string text;
  } cases[] = {
      {"N", "SomeNumber", 64, "3.5"},
      {"Wides", "SomeList", 29, "-1.5e+100,-2.5e+100,"},  // two numbers written
      {"S", "SomeText", 64, "caf\x82"},
      {"L", "NotAList", 64, "a;b"},
      {"T", "NotATime", 64, "2021-01-28T14:03:07.25+01:00"},
  };
  for (const Case& c : cases) {
    Call call;
    call.ex = true;
    call.capacity = c.capacity;
    call.item = c.item;
    Result r = EvalOn(note, c.formula, call);
    ASSERT_EQ(r.status, NOERROR) << c.formula;
    EXPECT_EQ(r.text, c.text) << c.formula;
  }
  // The dump reads the database and not this open note, so the changes must be saved before it
  // runs.
  ASSERT_EQ(NSFNoteUpdate(note, 0), NOERROR);
  NoteClose(note);
  DbClose(db);

  testing::ProgramRun dump = testing::RunQvdb({"dump", kDb, kStoreUnid});
  ASSERT_EQ(dump.code, 0) << dump.err;
  // "item NAME type 0xTTTT flags ... length N" then the value on the next line.
  std::map<std::string, std::pair<std::string, std::string>> items;
  std::istringstream in(dump.out);
  std::string line, name;
  while (std::getline(in, line)) {
    if (line.rfind("item ", 0) == 0) {
      std::istringstream words(line.substr(5));
      std::string word, type;
      words >> name >> word >> type;
      items[name].first = type;
    } else if (!name.empty() && items[name].second.empty() && line.rfind("    ", 0) == 0) {
      items[name].second = line.substr(4);
    }
  }
  EXPECT_EQ(items["SomeNumber"], std::make_pair(std::string("0x0300"), std::string("3.5")));
  // The dump writes list separators itself, so the trailing comma of the cut text does not appear
  // in the stored list.
  EXPECT_EQ(items["SomeList"], std::make_pair(std::string("0x0301"), std::string("-1.5e+100;-2.5e+100")));
  EXPECT_EQ(items["SomeText"], std::make_pair(std::string("0x0500"), std::string("café")));
  // Lookups with [] would insert a missing name, so absence is tested with count.
  EXPECT_EQ(items.count("NotAList"), 0u);
  EXPECT_EQ(items.count("NotATime"), 0u);
}

// ---------------------------------------------------------------------------
// Context formulas

struct Simplified {
  // The length the rewrite returned; bytes holds exactly that many bytes from the buffer's start.
  WORD length;
  std::string bytes;
};

// The rewrite happens in the buffer that holds the compiled formula, so extra_room decides how far
// it may grow: the capacity passed is the compiled size plus that room. The default leaves plenty;
// small values test the limit.
Simplified Simplify(const std::string& formula, DWORD state, const char* name = nullptr,
                    DWORD extra_room = 4096) {
  std::string buffer = testing::CompiledFormula(formula);
  const WORD length = static_cast<WORD>(buffer.size());
  buffer.resize(buffer.size() + extra_room, '\0');
  const WORD n = SimplifyContextFormula(name, state, 0, buffer.data(), length,
                                        static_cast<DWORD>(buffer.size()));
  return {n, buffer.substr(0, n)};
}

TEST(SimplifyContextFormula, DocumentStates) {
  // States combine as bits: 0x82 is 0x02 with 0x80, so @IsNewDoc and @ThisValue are both replaced
  // in one pass. Names match in any letter case. @ThisName becomes a quoted string, while
  // @ThisValue becomes the bare field name, so Subject gives "Subject" for one and Subject for the
  // other.
  struct Case {
    std::string formula;
    DWORD state;
    const char* name;
    std::string result;
  } cases[] = {
      {"@If(@IsNewDoc; 1; 2)", 0x02, nullptr, "@If(@Yes; 1; 2)"},
      {"@If(@IsNewDoc; 1; 2)", 0x04, nullptr, "@If(@No; 1; 2)"},
      {"@IsDocBeingEdited", 0x10, nullptr, "@Yes"},
      {"@IsDocBeingEdited", 0x20, nullptr, "@Yes"},
      {"@IsDocBeingEdited", 0x08, nullptr, "@No"},
      {"@isnewdoc | @IsDocBeingLoaded | @ISDOCBEINGRECALCULATED", 0x0C, nullptr,
       "@No | @Yes | @Yes"},
      {"@IsDocBeingMailed & @IsDocBeingSaved", 0x20, nullptr, "@No & @Yes"},
      {"@ThisName + \"=\" + @thisvalue", 0x80, "Subject", "\"Subject\" + \"=\" + Subject"},
      {"@If(@IsNewDoc; @ThisValue; \"\")", 0x82, "Subject", "@If(@Yes; Subject; \"\")"},
  };
  for (const Case& c : cases) {
    Simplified s = Simplify(c.formula, c.state, c.name);
    EXPECT_EQ(Source(s.bytes.data(), s.length), c.result) << c.formula;
  }
}

TEST(SimplifyContextFormula, LeftAsItWas) {
  const std::string formula = "@If(@IsNewDoc; @ThisName; 2)";
  const std::string compiled = testing::CompiledFormula(formula);
  struct Case {
    std::string formula;
    DWORD state;
    const char* name;
  } cases[] = {
      {formula, 0, "Subject"},   // no state bit: not even turned into text
      {formula, 0x40, "Subject"},
      {"1 + 2", 0x02, nullptr},  // nothing to replace
      {"@ThisName", 0x80, ""},   // no name
      {"@ThisName", 0x80, nullptr},
  };
  for (const Case& c : cases) {
    // The compiled bytes are compared here, not the source text, so even a recompilation that
    // changed the encoding but not the meaning would be noticed.
    const std::string before = testing::CompiledFormula(c.formula);
    Simplified s = Simplify(c.formula, c.state, c.name);
    EXPECT_EQ(s.length, before.size()) << c.formula;
    EXPECT_EQ(s.bytes, before) << c.formula;
  }
  // Bytes that are no formula: nothing changes.
  char junk[32] = "no formula at all";
  // 17 is the length of the junk text without its terminator, and getting the same number back
  // means the caller can go on using the buffer as before.
  EXPECT_EQ(SimplifyContextFormula(nullptr, 0x02, 0, junk, 17, sizeof junk), 17);
  EXPECT_STREQ(junk, "no formula at all");

  // A name that makes the formula longer than its buffer leaves it as it was.
  const std::string name(300, 'F');
  const std::string original = testing::CompiledFormula("@ThisName");
  // The 300-character name with its quotes cannot fit in 16 spare bytes. The same call with 1024
  // spare bytes succeeds, which shows that room alone made the difference.
  Simplified tight = Simplify("@ThisName", 0x80, name.c_str(), 16);
  EXPECT_EQ(tight.bytes, original);
  Simplified roomy = Simplify("@ThisName", 0x80, name.c_str(), 1024);
  EXPECT_EQ(Source(roomy.bytes.data(), roomy.length), "\"" + name + "\"");
}

}  // namespace
}  // namespace qv
