// The formula evaluator: statements, names, operators and list arithmetic,
// and the stored layouts of values.
//
// Lists combine pairwise (the shorter list repeats its last entry) or, with
// the * operators, permuted (every entry of the left list with every entry of
// the right). A comparison is true when any pair satisfies it; permuted
// comparisons are answered without building the pairs (sets, minima and
// maxima), so two long lists compare in linear time.
#include "platform/formula_internal.h"
#include "platform/memory.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <unordered_set>

namespace qv::formula {

// Runs a parsed program: it turns stored items into values, applies operators to lists and writes
// the final value in its stored layout. Run makes one Evaluator for each evaluation, and Eval
// recurses through the nodes, passing operator runs to Chain and Apply, names to ReadName and
// functions to CallFunction. Faults in values travel as Error values that the operators hand on,
// while exceeded limits and unsupported forms throw Abort, which Run turns into a status. Charge,
// CheckEntries and CheckText carry the limits, so new loops over lists need to call them too.
void Unsupported(const std::string& form) {
  PlatformSetUnsupportedForm(form.c_str());
  throw Abort{ERR_QV_FORMULA_UNSUPPORTED};
}

namespace {

// Folds only A to Z and leaves other bytes alone. Variables and fields are stored under this key,
// so "Total" and "TOTAL" are the same name.
std::string Key(std::string_view name) {
  std::string k(name);
  for (char& c : k)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return k;
}

// An estimate of the memory a value takes, for Charge. Texts count their string objects as well as
// their characters, so a long list of empty texts is not free.
std::size_t ValueBytes(const Value& v) {
  switch (v.type) {
    case VType::Text: {
      std::size_t n = v.texts.size() * sizeof(std::string);
      for (const auto& s : v.texts) n += s.size();
      return n;
    }
    case VType::Number: return v.numbers.size() * 8 + v.number_ranges.size() * 16;
    case VType::Time: return v.times.size() * 8 + v.time_ranges.size() * 16;
    case VType::Error: return 0;
  }
  return 0;
}

// Returned rather than thrown, so the fault passes through the operators like other values and
// ends up as Run's status if it is the last one.
Value TypeError() { return Value::Error(ERR_QV_FORMULA_ERROR); }

// Copies instead of casting, because stored values need not be aligned. The caller must have
// checked that off + sizeof(T) lies within d.
template <typename T>
T Read(std::string_view d, std::size_t off) {
  T v{};
  std::memcpy(&v, d.data() + off, sizeof(T));
  return v;
}

// Appends the value's bytes as they lie in memory. Calls name T explicitly, since T alone sets the
// width that is written.
template <typename T>
void Put(std::string* out, T v) {
  const auto* p = reinterpret_cast<const char*>(&v);
  out->append(p, sizeof(T));
}

// Folded key of a text for case-insensitive sets.
std::string FoldKey(std::string_view s) { return IsAscii(s) ? Key(s) : LowerCase(UpperCase(s)); }

// Hundredths of a second from the zero time, rounded, so that times can go into a hash set: a
// difference of 1.5 seconds gives 150.
std::int64_t TimeKey(const TIMEDATE& t) {
  static const TIMEDATE zero{};
  return static_cast<std::int64_t>(std::llround(TimeDiffSeconds(t, zero) * 100.0));
}

// Looks only at a's type, so callers must make sure that b has the same type and that both indexes
// are in range.
int CompareEntries(const Value& a, std::size_t i, const Value& b, std::size_t j) {
  switch (a.type) {
    case VType::Text: return CompareNoCase(a.texts[i], b.texts[j]);
    case VType::Number: {
      const double x = a.numbers[i], y = b.numbers[j];
      return x < y ? -1 : (x > y ? 1 : 0);
    }
    case VType::Time: return TimeCompare(a.times[i], b.times[j]);
    case VType::Error: return 0;
  }
  return 0;
}

// Turns a three-way result into the answer of an operator; the plain and permuted forms share it,
// as they differ only in which pairs are compared.
bool CompareHolds(Op op, int c) {
  switch (op) {
    case Op::Eq: case Op::PEq: return c == 0;
    case Op::Ne: case Op::PNe: return c != 0;
    case Op::Lt: case Op::PLt: return c < 0;
    case Op::Gt: case Op::PGt: return c > 0;
    case Op::Le: case Op::PLe: return c <= 0;
    case Op::Ge: case Op::PGe: return c >= 0;
    default: return false;
  }
}

// Relies on the order of the enumerators: all comparisons lie between Eq and PGe, and the permuted
// ones from PEq to PGe.
bool IsCompare(Op op) { return op >= Op::Eq && op <= Op::PGe; }
bool IsPermuted(Op op) {
  return op == Op::PMul || op == Op::PDiv || op == Op::PAdd || op == Op::PSub ||
         (op >= Op::PEq && op <= Op::PGe);
}
// Maps permuted arithmetic to the operation done on each pair. Comparisons come back unchanged, as
// CompareHolds knows both forms.
Op Plain(Op op) {
  switch (op) {
    case Op::PMul: return Op::Mul;
    case Op::PDiv: return Op::Div;
    case Op::PAdd: return Op::Add;
    case Op::PSub: return Op::Sub;
    default: return op;
  }
}

// The cost of comparing two entries: one step, and for texts the bytes that
// the case-insensitive comparison reads.
std::size_t EntryBytes(const Value& v, std::size_t i) { return v.type == VType::Text ? v.texts[i].size() : 0; }
int ChargedCompare(Evaluator& ev, const Value& a, std::size_t i, const Value& b, std::size_t j) {
  ev.Charge(1, EntryBytes(a, i) + EntryBytes(b, j));
  return CompareEntries(a, i, b, j);
}

// Index of the smallest / largest entry.
std::size_t Extreme(Evaluator& ev, const Value& v, bool largest) {
  // Starts at entry 0, so the list must not be empty. The tests are strict, so among equal entries
  // the first wins: the smallest of 3:1:1 is at index 1.
  std::size_t best = 0;
  for (std::size_t i = 1; i < v.size(); ++i) {
    const int c = ChargedCompare(ev, v, i, v, best);
    if (largest ? c > 0 : c < 0) best = i;
  }
  return best;
}

// Permuted comparison without building the pairs. Every entry visited and
// every text byte folded or compared is charged, so the evaluator's step,
// byte and time limits stop long lists of long texts.
bool PermutedCompare(Evaluator& ev, Op op, const Value& a, const Value& b) {
  const std::size_t n = a.size(), m = b.size();
  ev.Charge(n + m, 0);
  // Without entries there is no pair to satisfy the operator, not even for "not equal". This also
  // protects Extreme and the uses of entry 0 below.
  if (n == 0 || m == 0) return false;
  switch (op) {
    case Op::PEq: {
      // Puts the left list into a set and looks up the right one, which takes about n + m
      // operations instead of n * m.
      if (a.type == VType::Text) {
        std::unordered_set<std::string> keys;
        for (const auto& s : a.texts) {
          ev.Charge(1, s.size());
          keys.insert(FoldKey(s));
        }
        for (const auto& s : b.texts) {
          ev.Charge(1, s.size());
          if (keys.count(FoldKey(s))) return true;
        }
        return false;
      }
      if (a.type == VType::Number) {
        std::unordered_set<double> keys;
        // Both zeros are entered as 0.0, so that 0 and -0 match.
        for (double d : a.numbers) keys.insert(d == 0 ? 0.0 : d);
        for (double d : b.numbers)
          if (keys.count(d == 0 ? 0.0 : d)) return true;
        return false;
      }
      // Only times are left here: Apply returns error values before it compares.
      std::unordered_set<std::int64_t> keys;
      for (const auto& t : a.times) keys.insert(TimeKey(t));
      for (const auto& t : b.times)
        if (keys.count(TimeKey(t))) return true;
      return false;
    }
    case Op::PNe: {
      // Some pair differs unless every entry of both lists is one value.
      for (std::size_t i = 1; i < n; ++i)
        if (ChargedCompare(ev, a, i, a, 0) != 0) return true;
      for (std::size_t j = 0; j < m; ++j)
        if (ChargedCompare(ev, a, 0, b, j) != 0) return true;
      return false;
    }
    // Some left entry is below some right entry exactly when the left minimum is below the right
    // maximum. For 5:9 against 6:7 that is 5 < 7, so true. The "greater" cases use the left
    // maximum and the right minimum.
    case Op::PLt: return ChargedCompare(ev, a, Extreme(ev, a, false), b, Extreme(ev, b, true)) < 0;
    case Op::PLe: return ChargedCompare(ev, a, Extreme(ev, a, false), b, Extreme(ev, b, true)) <= 0;
    case Op::PGt: return ChargedCompare(ev, a, Extreme(ev, a, true), b, Extreme(ev, b, false)) > 0;
    case Op::PGe: return ChargedCompare(ev, a, Extreme(ev, a, true), b, Extreme(ev, b, false)) >= 0;
    default: return false;
  }
}

// One arithmetic operation on entry i of a and entry j of b, appended to out.
// Returns false for a type fault.
bool ArithEntry(Evaluator& ev, Op op, const Value& a, std::size_t i, const Value& b, std::size_t j,
                Value* out) {
  if (a.type == VType::Number && b.type == VType::Number) {
    const double x = a.numbers[i], y = b.numbers[j];
    double r = 0;
    switch (op) {
      case Op::Add: r = x + y; break;
      case Op::Sub: r = x - y; break;
      case Op::Mul: r = x * y; break;
      case Op::Div:
        // Division by zero is handled like a type fault: the caller drops the entries made so far
        // and returns an error value.
        if (y == 0) return false;
        r = x / y;
        break;
      default: return false;
    }
    out->numbers.push_back(r);
    return true;
  }
  if (op == Op::Add && a.type == VType::Text && b.type == VType::Text) {
    // Checked and charged before the text is built, so that one over the limit is never allocated.
    ev.CheckText(a.texts[i].size() + b.texts[j].size());
    ev.Charge(0, a.texts[i].size() + b.texts[j].size());
    std::string s;
    s.reserve(a.texts[i].size() + b.texts[j].size());
    s.append(a.texts[i]).append(b.texts[j]);
    out->texts.push_back(std::move(s));
    return true;
  }
  // Numbers count as seconds: a time plus 60 is one minute later. A time may stand on either side
  // of "+", but a number minus a time matches no branch and is a fault.
  if (a.type == VType::Time && b.type == VType::Number && (op == Op::Add || op == Op::Sub)) {
    out->times.push_back(TimeAddSeconds(a.times[i], op == Op::Add ? b.numbers[j] : -b.numbers[j]));
    return true;
  }
  if (a.type == VType::Number && b.type == VType::Time && op == Op::Add) {
    out->times.push_back(TimeAddSeconds(b.times[j], a.numbers[i]));
    return true;
  }
  // The one operation on two times; its result is a number of seconds, which is why ArithType
  // answers Number for this pair.
  if (a.type == VType::Time && b.type == VType::Time && op == Op::Sub) {
    out->numbers.push_back(TimeDiffSeconds(a.times[i], b.times[j]));
    return true;
  }
  return false;
}

// Gives the result its type before any entry is computed, so an empty list still yields a typed,
// empty value. It does not check the operands; ArithEntry does that.
VType ArithType(Op op, VType a, VType b) {
  if (a == VType::Time && b == VType::Time) return VType::Number;
  if (a == VType::Time || b == VType::Time) return VType::Time;
  return a;
}

}  // namespace

// One entry other than 0 is enough: 0:0:3 is true. Texts, times and empty lists are false.
bool Truth(const Value& v) {
  if (v.type != VType::Number) return false;
  for (double d : v.numbers)
    if (d != 0 || std::isnan(d)) return true;
  return false;
}

// The deadline is set once and so covers all statements of the program. The steady clock keeps
// changes of the system time out of it.
Evaluator::Evaluator(const FormulaNoteSource* source)
    : source_(source), deadline_(std::chrono::steady_clock::now() + std::chrono::seconds(kFormulaMaxSeconds)) {}

void Evaluator::Charge(std::size_t elements, std::size_t bytes) {
  const std::uint64_t before = steps_;
  // The extra step makes a call with no elements count too, so Charge(0, 0) still moves towards
  // the limit.
  steps_ += elements + 1;
  bytes_ += bytes;
  if (steps_ > kFormulaMaxSteps || bytes_ > kFormulaMaxTotalBytes) throw Abort{ERR_QV_FORMULA_LIMIT};
  // Reads the clock only when the count crosses a multiple of 16,384, as a reading at each step
  // would be slow. Going from 16,380 to 16,390 changes the shifted value from 0 to 1 and triggers
  // a reading.
  if ((before >> 14) != (steps_ >> 14) && std::chrono::steady_clock::now() > deadline_)
    throw Abort{ERR_QV_FORMULA_LIMIT};
}

void Evaluator::CheckEntries(std::size_t entries) {
  if (entries > kFormulaMaxListEntries) throw Abort{ERR_QV_FORMULA_LIMIT};
}

void Evaluator::CheckText(std::size_t bytes) {
  if (bytes > kFormulaMaxTextBytes) throw Abort{ERR_QV_FORMULA_LIMIT};
}

// Stores a copy. From now on the variable hides a field or item of the same name in ReadName.
void Evaluator::AssignVariable(std::string_view name, const Value& v) { vars_[Key(name)] = v; }

void Evaluator::AssignField(std::string_view name, const Value& v) {
  const std::string k = Key(name);
  fields_[k] = v;
  // ReadName looks at variables first, so an older variable of this name would hide the new field
  // value.
  vars_.erase(k);
}

// Tells whether the formula has set the field or the note has the item. Variables do not count
// here.
bool Evaluator::FieldAvailable(std::string_view name) {
  if (fields_.count(Key(name))) return true;
  if (!source_) return false;
  WORD type = 0;
  std::string data;
  return source_->GetItem(name, &type, &data);
}

// Looks for a variable, then a field set by the formula, then an item of the note. A name found
// nowhere reads as an empty text, not as an error.
Value Evaluator::ReadName(std::string_view name) {
  const std::string k = Key(name);
  if (auto it = vars_.find(k); it != vars_.end()) return it->second;
  if (auto it = fields_.find(k); it != fields_.end()) return it->second;
  if (source_) {
    WORD type = 0;
    std::string data;
    if (source_->GetItem(name, &type, &data)) {
      // Item values are not kept, so each read of the same name converts and charges them again.
      Charge(0, data.size());
      Value v = FromItem(type, data, name);
      Charge(v.size(), 0);
      return v;
    }
  }
  return Value::Text(std::string());
}

Value Apply(Evaluator& ev, Op op, const Value& a, const Value& b) {
  // The left error wins when both operands have one. As errors are returned before the operators
  // are looked at, 1 combined by "or" with an error is still the error.
  if (a.type == VType::Error) return a;
  if (b.type == VType::Error) return b;
  const std::size_t n = a.size(), m = b.size();
  if (op == Op::And || op == Op::Or) {
    if (a.type != VType::Number || b.type != VType::Number) return TypeError();
    const bool x = Truth(a), y = Truth(b);
    return Value::Bool(op == Op::And ? (x && y) : (x || y));
  }
  if (op == Op::Concat) {
    if (a.type != b.type) return TypeError();
    ev.CheckEntries(n + m);
    ev.Charge(n + m, ValueBytes(a) + ValueBytes(b));
    // Only the vector that belongs to the type has entries, so joining all of them needs no switch
    // on the type.
    Value r;
    r.type = a.type;
    r.texts = a.texts;
    r.texts.insert(r.texts.end(), b.texts.begin(), b.texts.end());
    r.numbers = a.numbers;
    r.numbers.insert(r.numbers.end(), b.numbers.begin(), b.numbers.end());
    r.times = a.times;
    r.times.insert(r.times.end(), b.times.begin(), b.times.end());
    return r;
  }
  if (IsCompare(op)) {
    if (a.type != b.type) return TypeError();
    if (IsPermuted(op)) return Value::Bool(PermutedCompare(ev, op, a, b));
    // Besides giving the answer for empty lists, this keeps n - 1 and m - 1 below from wrapping
    // around.
    if (n == 0 || m == 0) return Value::Bool(false);
    const std::size_t len = std::max(n, m);
    ev.Charge(len, 0);
    // The shorter list repeats its last entry: 1:2:3 = 3 compares 1, 2 and 3 with 3, and the third
    // pair makes it true.
    for (std::size_t k = 0; k < len; ++k)
      if (CompareHolds(op, CompareEntries(a, std::min(k, n - 1), b, std::min(k, m - 1)))) return Value::Bool(true);
    return Value::Bool(false);
  }
  // Arithmetic.
  Value r;
  r.type = ArithType(op, a.type, b.type);
  // An empty operand gives an empty result and no fault. The return also guards the division by m
  // and the n - 1 and m - 1 further down.
  if (n == 0 || m == 0) return r;
  const Op plain = Plain(op);
  if (IsPermuted(op)) {
    // Dividing avoids an overflow in n * m. With a limit of 1,000,000 and m = 1,000, n may be at
    // most 1,000.
    if (n > kFormulaMaxListEntries / m) throw Abort{ERR_QV_FORMULA_LIMIT};
    ev.CheckEntries(n * m);
    ev.Charge(n * m, n * m * 8);
    // The left entry changes slowest: "a":"b" permuted with "1":"2" gives a1, a2, b1, b2.
    for (std::size_t i = 0; i < n; ++i)
      for (std::size_t j = 0; j < m; ++j)
        if (!ArithEntry(ev, plain, a, i, b, j, &r)) return TypeError();
    return r;
  }
  const std::size_t len = std::max(n, m);
  ev.CheckEntries(len);
  ev.Charge(len, len * 8);
  // For 1:2:3 + 10:20 the index into the second list stops at 1, so the results are 11, 22 and 23.
  for (std::size_t k = 0; k < len; ++k)
    if (!ArithEntry(ev, plain, a, std::min(k, n - 1), b, std::min(k, m - 1), &r)) return TypeError();
  return r;
}

// Works from left to right; ops[i] joins the value so far with kids[i + 1], so there is one
// operand more than operators. Each operand is evaluated even after an error, so assignments
// inside it still take effect.
Value Evaluator::Chain(const Node& n) {
  Value acc = Eval(*n.kids[0]);
  for (std::size_t i = 0; i < n.ops.size(); ++i) {
    Value rhs = Eval(*n.kids[i + 1]);
    if (n.ops[i] == Op::Concat && acc.type == rhs.type && acc.type != VType::Error) {
      // Lists grow in place, so a long run of ":" stays linear.
      CheckEntries(acc.size() + rhs.size());
      // Charges only the new entries. Apply would copy and charge the whole list again for each
      // operator.
      Charge(rhs.size(), ValueBytes(rhs));
      acc.texts.insert(acc.texts.end(), std::make_move_iterator(rhs.texts.begin()),
                       std::make_move_iterator(rhs.texts.end()));
      acc.numbers.insert(acc.numbers.end(), rhs.numbers.begin(), rhs.numbers.end());
      acc.times.insert(acc.times.end(), rhs.times.begin(), rhs.times.end());
      // Apply's concatenation carries no ranges either, so both ways give the same result.
      acc.number_ranges.clear();
      acc.time_ranges.clear();
      continue;
    }
    acc = Apply(*this, n.ops[i], acc, rhs);
  }
  return acc;
}

Value Evaluator::Eval(const Node& n) {
  // One step for each node, so that long programs meet the limits even when they touch no lists.
  Charge(0, 0);
  switch (n.kind) {
    case NodeKind::Number: return Value::Number(n.number);
    case NodeKind::Text:
      Charge(0, n.text.size());
      return Value::Text(n.text);
    case NodeKind::Time: return Value::Time(n.time);
    case NodeKind::Keyword: return Value::Text(n.text);
    case NodeKind::Name: return ReadName(n.text);
    case NodeKind::Negate:
    case NodeKind::Plus: {
      Value v = Eval(*n.kids[0]);
      if (v.type == VType::Error) return v;
      // Unary plus changes no number but still refuses texts and times.
      if (v.type != VType::Number) return TypeError();
      Charge(v.numbers.size(), 0);
      if (n.kind == NodeKind::Negate) {
        for (double& d : v.numbers) d = -d;
        for (auto& r : v.number_ranges) r = {-r.first, -r.second};
      }
      return v;
    }
    case NodeKind::Not: {
      Value v = Eval(*n.kids[0]);
      if (v.type == VType::Error) return v;
      if (v.type != VType::Number) return TypeError();
      Charge(v.numbers.size(), 0);
      Value r;
      r.type = VType::Number;
      // Works entry by entry: 0:3 becomes 1:0, and an empty list stays empty.
      for (double d : v.numbers) r.numbers.push_back(d == 0 ? 1.0 : 0.0);
      return r;
    }
    case NodeKind::Chain: return Chain(n);
    case NodeKind::Call: return CallFunction(*this, n);
    // The assigned value is also the value of the statement, so a formula can end with an
    // assignment.
    case NodeKind::Assign: {
      Value v = Eval(*n.kids[0]);
      AssignVariable(n.text, v);
      return v;
    }
    // The value is kept in the evaluator and read back by ReadName; the note itself is not
    // touched.
    case NodeKind::Field: {
      Value v = Eval(*n.kids[0]);
      AssignField(n.text, v);
      return v;
    }
    case NodeKind::Default: {
      // The default is not evaluated when the field exists, so neither its assignments nor its
      // errors take effect.
      if (FieldAvailable(n.text)) return ReadName(n.text);
      Value v = Eval(*n.kids[0]);
      AssignField(n.text, v);
      return v;
    }
    // Unsupported throws, so control does not run on into the next case.
    case NodeKind::Environment:
      Unsupported("ENVIRONMENT");  // NOTES.INI is not reachable from formulas
    case NodeKind::Select: {
      Value v = Eval(*n.kids[0]);
      // Each SELECT overwrites the one before, so the last one run decides the match. select_seen
      // tells Run to use it instead of the final value.
      select_seen = true;
      select_value = Truth(v);
      return v;
    }
    case NodeKind::Rem: return Value::Text(std::string());
    case NodeKind::Subscript: return Subscript(n);
  }
  return TypeError();
}

// operand[index]: the entry at a 1-based index (its integer part; a list
// index uses its first entry) as a one-entry value; a single value is a
// one-entry list. An index outside 1..entries is an error value.
Value Evaluator::Subscript(const Node& n) {
  Value list = Eval(*n.kids[0]);
  // The list is evaluated and checked first, so its error wins over one in the index.
  if (list.type == VType::Error) return list;
  Value index = Eval(*n.kids[1]);
  if (index.type == VType::Error) return index;
  if (index.type != VType::Number) return TypeError();
  const std::size_t count = list.size();
  const double d = index.numbers.empty() ? 0 : index.numbers.front();
  // Written as a negated range test so that a NaN index, for which both comparisons are false, is
  // refused too. With three entries 3.9 passes and is cut to 3, while 4 is refused.
  if (!(d >= 1 && d < static_cast<double>(count) + 1)) return Value::Error(ERR_QV_FORMULA_INDEX);
  const std::size_t at = static_cast<std::size_t>(d) - 1;
  switch (list.type) {
    case VType::Text: Charge(1, list.texts[at].size()); return Value::Text(std::move(list.texts[at]));
    case VType::Number: return Value::Number(list.numbers[at]);
    case VType::Time: return Value::Time(list.times[at]);
    case VType::Error: break;
  }
  return TypeError();
}

STATUS Run(const Program& program, const FormulaNoteSource* source, Value* out, bool* matches) {
  Evaluator ev(source);
  // The result of a program with no statements, or with remarks only.
  Value last = Value::Text(std::string());
  try {
    for (const auto& st : program.statements) {
      Value v = ev.Eval(*st);
      // An error in a SELECT ends the run at once. An error from another statement is replaced by
      // the value of the next one and counts only if it comes last.
      if (st->kind == NodeKind::Select && v.type == VType::Error) return v.error;
      if (st->kind != NodeKind::Rem) last = std::move(v);
    }
  } catch (ReturnSignal& r) {
    // The signal skips the remaining statements, and its value stands as the last one. A SELECT
    // that ran before it still decides the match.
    last = std::move(r.value);
  } catch (const Abort& a) {
    return a.status;
  } catch (const std::bad_alloc&) {
    return ERR_QV_NO_MEMORY;
  } catch (const std::length_error&) {
    // A string or vector asked to grow beyond its possible size is reported like the other limits.
    return ERR_QV_FORMULA_LIMIT;
  }
  // An error left at the end becomes the status, and the outputs stay unwritten.
  if (last.type == VType::Error) return last.error;
  *matches = ev.select_seen ? ev.select_value : Truth(last);
  *out = std::move(last);
  return NOERROR;
}

// ---------------------------------------------------------------- stored layouts

STATUS Serialize(const Value& v, std::string* out) {
  // The size checks of each type come before its first Put, so a failed call leaves out empty.
  out->clear();
  switch (v.type) {
    case VType::Error: return v.error;
    case VType::Number:
      // Exactly one number without ranges takes the short form. An empty list goes the other way
      // and is written as a list with count 0.
      if (v.numbers.size() == 1 && v.number_ranges.empty()) {
        Put<WORD>(out, kTypeNumber);
        Put<double>(out, v.numbers[0]);
      } else {
        // Both counts are stored in two bytes each, so a larger one could not be written.
        if (v.numbers.size() > 0xFFFF || v.number_ranges.size() > 0xFFFF) return ERR_QV_TOO_LARGE;
        // Type word, two counts and the entries: three numbers take 2 + 4 + 24 = 30 bytes.
        if (2 + 4 + v.numbers.size() * 8 + v.number_ranges.size() * 16 > kMaxMemSize) return ERR_QV_TOO_LARGE;
        Put<WORD>(out, kTypeNumberRange);
        Put<WORD>(out, static_cast<WORD>(v.numbers.size()));
        Put<WORD>(out, static_cast<WORD>(v.number_ranges.size()));
        for (double d : v.numbers) Put<double>(out, d);
        // Ranges follow all the single entries, which is the order FromItem reads them in.
        for (const auto& r : v.number_ranges) {
          Put<double>(out, r.first);
          Put<double>(out, r.second);
        }
      }
      break;
    case VType::Time:
      if (v.times.size() == 1 && v.time_ranges.empty()) {
        Put<WORD>(out, kTypeTime);
        Put<DWORD>(out, v.times[0].Innards[0]);
        Put<DWORD>(out, v.times[0].Innards[1]);
      } else {
        if (v.times.size() > 0xFFFF || v.time_ranges.size() > 0xFFFF) return ERR_QV_TOO_LARGE;
        if (2 + 4 + v.times.size() * 8 + v.time_ranges.size() * 16 > kMaxMemSize) return ERR_QV_TOO_LARGE;
        Put<WORD>(out, kTypeTimeRange);
        Put<WORD>(out, static_cast<WORD>(v.times.size()));
        Put<WORD>(out, static_cast<WORD>(v.time_ranges.size()));
        for (const auto& t : v.times) {
          Put<DWORD>(out, t.Innards[0]);
          Put<DWORD>(out, t.Innards[1]);
        }
        for (const auto& r : v.time_ranges)
          for (const TIMEDATE* t : {&r.first, &r.second}) {
            Put<DWORD>(out, t->Innards[0]);
            Put<DWORD>(out, t->Innards[1]);
          }
      }
      break;
    case VType::Text:
      // A single text needs no length, as it runs to the end of the value; only lists store one
      // for each entry.
      if (v.texts.size() == 1) {
        if (2 + v.texts[0].size() > kMaxMemSize) return ERR_QV_TOO_LARGE;
        Put<WORD>(out, kTypeText);
        out->append(v.texts[0]);
      } else {
        if (v.texts.size() > 0xFFFF) return ERR_QV_TOO_LARGE;
        // Type word and count take 4 bytes and each length 2, so "ab":"c" comes to 4 + 4 + 3 = 11.
        std::size_t total = 4 + v.texts.size() * 2;
        for (const auto& s : v.texts) {
          if (s.size() > 0xFFFF) return ERR_QV_TOO_LARGE;
          total += s.size();
          if (total > kMaxMemSize) return ERR_QV_TOO_LARGE;
        }
        Put<WORD>(out, kTypeTextList);
        Put<WORD>(out, static_cast<WORD>(v.texts.size()));
        // All the lengths come before the first text, so a reader can work out from the count
        // where the texts begin.
        for (const auto& s : v.texts) Put<WORD>(out, static_cast<WORD>(s.size()));
        for (const auto& s : v.texts) out->append(s);
      }
      break;
  }
  return NOERROR;
}

namespace {

TIMEDATE ReadTime(std::string_view d, std::size_t off) {
  TIMEDATE t;
  t.Innards[0] = Read<DWORD>(d, off);
  t.Innards[1] = Read<DWORD>(d, off + 4);
  return t;
}

// Accepts "Date" and names ending in "-date" with something before it, in any case: "Resent-Date"
// does, "Update" does not.
bool IsDateHeader(std::string_view name) {
  auto eq = [](std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    // The casts to unsigned char are needed because tolower is undefined for negative values other
    // than EOF.
    for (std::size_t i = 0; i < a.size(); ++i)
      if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
        return false;
    return true;
  };
  if (eq(name, "date")) return true;
  return name.size() > 5 && eq(name.substr(name.size() - 5), "-date");
}

}  // namespace

// Converts a stored value, without its type word, and reports no failure: data that is too short
// gives an empty text, an empty list or the entries that fit.
Value FromItem(WORD type, std::string_view d, std::string_view item_name) {
  Value v;
  switch (type) {
    case kTypeNumber:
      if (d.size() < 8) return Value::Text(std::string());
      return Value::Number(Read<double>(d, 0));
    case kTypeTime:
      if (d.size() < 8) return Value::Text(std::string());
      return Value::Time(ReadTime(d, 0));
    case kTypeNumberRange:
    case kTypeTimeRange: {
      const bool time = type == kTypeTimeRange;
      v.type = time ? VType::Time : VType::Number;
      if (d.size() < 4) return v;
      const std::size_t count = Read<WORD>(d, 0), ranges = Read<WORD>(d, 2);
      std::size_t off = 4;
      // The count is only a claim. If it says 5 but d has 20 bytes, entries are read at 4 and 12
      // and the loop ends with two.
      for (std::size_t i = 0; i < count && off + 8 <= d.size(); ++i, off += 8) {
        if (time) v.times.push_back(ReadTime(d, off));
        else v.numbers.push_back(Read<double>(d, off));
      }
      for (std::size_t i = 0; i < ranges && off + 16 <= d.size(); ++i, off += 16) {
        if (time) v.time_ranges.emplace_back(ReadTime(d, off), ReadTime(d, off + 8));
        else v.number_ranges.emplace_back(Read<double>(d, off), Read<double>(d, off + 8));
      }
      return v;
    }
    case kTypeText: return Value::Text(std::string(d));
    case kTypeTextList: {
      v.type = VType::Text;
      if (d.size() < 2) return v;
      const std::size_t count = Read<WORD>(d, 0);
      // lens moves through the length table and text through the characters behind it; with two
      // entries the characters start at 6.
      std::size_t lens = 2, text = 2 + count * 2;
      if (text > d.size()) return Value::Text(std::string());  // damaged: lengths run past the value
      for (std::size_t i = 0; i < count; ++i, lens += 2) {
        const std::size_t len = Read<WORD>(d, lens);
        // text never passes the end of d, so the subtraction cannot wrap. When the characters run
        // out, one entry is cut short and those after it become empty.
        const std::size_t take = std::min(len, d.size() - text);
        v.texts.emplace_back(d.substr(text, take));
        text += take;
      }
      return v;
    }
    case kTypeRfc822Text: {
      // RFC822ITEMDESC (14 bytes: version, flags, native length, name
      // length, delimiter length, body length), then the native value, the
      // header name, the delimiter and the original body.
      if (d.size() < 14) return Value::Text(std::string());
      const std::size_t native = Read<WORD>(d, 6), name_len = Read<WORD>(d, 8);
      // The native value has to be complete, while a header name that runs past the end is cut to
      // the bytes present.
      if (14 + native > d.size()) return Value::Text(std::string());
      std::string_view value = d.substr(14, native);
      std::string_view header = d.substr(14 + native, std::min(name_len, d.size() - 14 - native));
      // Eight bytes may also be an ordinary text of eight characters, so the header name decides
      // whether they are read as a time.
      if (native == 8 && IsDateHeader(header)) return Value::Time(ReadTime(value, 0));
      return Value::Text(std::string(value));
    }
    default:
      (void)item_name;
      return Value::Text(std::string());  // rich text and other types read as ""
  }
}

}  // namespace qv::formula
