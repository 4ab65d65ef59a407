// Inside the formula language: syntax tree, values, text and time helpers
// shared by the compiler and the evaluator. Not part of the platform API.
#pragma once
#include "platform/formula.h"
#include "platform/status.h"

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace qv::formula {

constexpr WORD kTypeNumber = 0x0300;
constexpr WORD kTypeNumberRange = 0x0301;
constexpr WORD kTypeTime = 0x0400;
constexpr WORD kTypeTimeRange = 0x0401;
constexpr WORD kTypeText = 0x0500;
constexpr WORD kTypeTextList = 0x0501;
constexpr WORD kTypeRfc822Text = 0x0502;

constexpr DWORD kAllDay = 0xFFFFFFFFu;  // Innards[0]: no time
constexpr DWORD kAnyDay = 0xFFFFFFFFu;  // Innards[1]: no date

// ---------------------------------------------------------------- syntax tree

enum class Op : std::uint8_t {
  Concat,  // :
  Mul, Div, PMul, PDiv,
  Add, Sub, PAdd, PSub,
  Eq, Ne, Lt, Gt, Le, Ge,
  PEq, PNe, PLt, PGt, PLe, PGe,
  And, Or,
};

enum class NodeKind : std::uint8_t {
  Number,   // number literal
  Text,     // "text" or {text}
  Time,     // [date-time]
  Keyword,  // [Keyword]
  Name,     // field or variable
  Negate,   // unary -
  Plus,     // unary +
  Not,      // !
  Chain,    // kids[0] ops[0] kids[1] ops[1] ... (one precedence level)
  Call,     // @Name(args)
  Assign,   // name := expr (temporary variable)
  Field,    // FIELD name := expr
  Default,  // DEFAULT name := expr
  Environment,  // ENVIRONMENT name := expr
  Select,   // SELECT expr
  Rem,      // REM "text"
  Subscript,  // kids[0][kids[1]]: one entry of a list, counted from 1
};

struct Node {
  NodeKind kind = NodeKind::Number;
  std::uint32_t offset = 0;  // byte offset in the source
  double number = 0;
  TIMEDATE time;
  std::string text;  // literal text, keyword, name or function name (no "@")
  std::vector<std::unique_ptr<Node>> kids;
  std::vector<Op> ops;
};

struct Program {
  std::vector<std::unique_ptr<Node>> statements;
  WORD flags = 0;
};

struct ParseError {
  STATUS status = NOERROR;
  std::uint32_t offset = 0;
  std::uint32_t length = 0;
};

// Parses formula text into a program; false with *error on a fault.
bool Parse(std::string_view source, Program* program, ParseError* error);

// True when the evaluator implements the function (name without "@"), with
// the numbers of arguments it takes (max -1: any number).
bool IsSupportedFunction(std::string_view name);
bool FunctionArity(std::string_view name, int* min_args, int* max_args);

// ---------------------------------------------------------------- values

enum class VType : std::uint8_t { Text, Number, Time, Error };

struct Value {
  VType type = VType::Text;
  std::vector<std::string> texts;
  std::vector<double> numbers;
  std::vector<TIMEDATE> times;
  std::vector<std::pair<double, double>> number_ranges;
  std::vector<std::pair<TIMEDATE, TIMEDATE>> time_ranges;
  STATUS error = NOERROR;

  std::size_t size() const {
    switch (type) {
      case VType::Text: return texts.size();
      case VType::Number: return numbers.size();
      case VType::Time: return times.size();
      case VType::Error: return 0;
    }
    return 0;
  }
  static Value Text(std::string s) { Value v; v.type = VType::Text; v.texts.push_back(std::move(s)); return v; }
  static Value Number(double d) { Value v; v.type = VType::Number; v.numbers.push_back(d); return v; }
  static Value Time(TIMEDATE t) { Value v; v.type = VType::Time; v.times.push_back(t); return v; }
  static Value Bool(bool b) { return Number(b ? 1.0 : 0.0); }
  static Value Error(STATUS s) { Value v; v.type = VType::Error; v.error = s; return v; }
};

// Thrown for a fault that ends the whole evaluation (a bound, an unsupported
// function); faults of a value (wrong type) are error values instead.
struct Abort {
  STATUS status;
};

// Ends the evaluation with ERR_QV_FORMULA_UNSUPPORTED, naming the form
// that is not evaluated ("@DbLookup", "@Text with a format") in the
// status's text (PlatformSetUnsupportedForm).
[[noreturn]] void Unsupported(const std::string& form);

// ---------------------------------------------------------------- text (LMBCS)

// Code points of LMBCS text and back (through ICU's "LMBCS-1").
std::u32string Decode(std::string_view lmbcs);
std::string Encode(std::u32string_view text);
// Plain ASCII text needs no conversion: LMBCS holds it as itself.
bool IsAscii(std::string_view s);
std::string UpperCase(std::string_view s);
std::string LowerCase(std::string_view s);
std::string ProperCase(std::string_view s);
// Case-insensitive collation of two texts: <0, 0, >0.
int CompareNoCase(std::string_view a, std::string_view b);
std::size_t CharCount(std::string_view s);

// ---------------------------------------------------------------- time

struct LocalParts {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, hundredths = 0;
  bool has_date = true, has_time = true;
};
// A time from local parts (the process's time zone).
TIMEDATE TimeFromLocal(const LocalParts& p);
// Local parts of a time; false for a value that holds neither date nor time.
bool TimeToLocal(const TIMEDATE& t, LocalParts* p);
TIMEDATE TimeNow();
// Parses the text of a [date-time] literal; false when it is not one.
bool ParseTimeLiteral(std::string_view text, TIMEDATE* t);
// Seconds between two times (a - b); both need a date and time parts as given.
double TimeDiffSeconds(const TIMEDATE& a, const TIMEDATE& b);
TIMEDATE TimeAddSeconds(const TIMEDATE& t, double seconds);
int TimeCompare(const TIMEDATE& a, const TIMEDATE& b);
std::string TimeText(const TIMEDATE& t);
// Moves a time by years, months and days in local time, then by seconds.
TIMEDATE TimeAdjust(const TIMEDATE& t, int years, int months, int days, double seconds);
std::string NumberText(double d);

// ---------------------------------------------------------------- evaluation

// Evaluates syntax trees against a note source within the bounds.
class Evaluator {
 public:
  explicit Evaluator(const FormulaNoteSource* source);
  Value Eval(const Node& n);
  // Counts work: element operations and bytes of new values; throws Abort
  // with ERR_QV_FORMULA_LIMIT past a bound.
  void Charge(std::size_t elements, std::size_t bytes);
  // Refuses a list or text size past the bounds before it is built.
  void CheckEntries(std::size_t entries);
  void CheckText(std::size_t bytes);
  // Value of a name: temporary variable, assigned field, then note item;
  // "" when none exists.
  Value ReadName(std::string_view name);
  bool FieldAvailable(std::string_view name);
  void AssignVariable(std::string_view name, const Value& v);
  void AssignField(std::string_view name, const Value& v);
  const FormulaNoteSource* source() const { return source_; }

  bool select_seen = false;
  bool select_value = false;

 private:
  Value Chain(const Node& n);
  Value Subscript(const Node& n);
  const FormulaNoteSource* source_;
  std::unordered_map<std::string, Value> vars_;
  std::unordered_map<std::string, Value> fields_;
  std::uint64_t steps_ = 0;
  std::uint64_t bytes_ = 0;
  std::chrono::steady_clock::time_point deadline_;
};

// Thrown by @Return: ends the formula with a value.
struct ReturnSignal {
  Value value;
};

// Calls a function node; unsupported names throw Abort.
Value CallFunction(Evaluator& ev, const Node& call);
// Truth of a value: a number with an entry other than 0.
bool Truth(const Value& v);
// Binary operator on two values.
Value Apply(Evaluator& ev, Op op, const Value& a, const Value& b);

// Runs a program against a note source; *out receives the value and
// *matches the match flag. Returns a status (bounds, unsupported functions,
// an error value as result).
STATUS Run(const Program& program, const FormulaNoteSource* source, Value* out, bool* matches);

// Stored layout of a value (type word first); ERR_QV_TOO_LARGE past the
// 64K bounds of a stored value.
STATUS Serialize(const Value& v, std::string* out);
// A value from an item's type word and stored value (without type word).
Value FromItem(WORD type, std::string_view data, std::string_view item_name);

}  // namespace qv::formula
