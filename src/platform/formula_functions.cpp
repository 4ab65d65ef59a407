// The @functions of the formula language that the evaluator implements.
// Text functions work on characters (LMBCS decoded through ICU) and, where
// the language says so, case-sensitively (@Contains, @Begins, @Ends,
// @Member, @IsMember, @ReplaceSubstring, @Unique ...). Functions outside this
// set compile, and end an evaluation that reaches them with
// ERR_QV_FORMULA_UNSUPPORTED: nothing here reaches a file, the shell,
// NOTES.INI or another database.
#include "platform/formula_internal.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unordered_set>

namespace qv::formula {
namespace {

using Args = std::vector<Value>;

// Folds the ASCII letters A to Z and leaves other bytes as they are, so the result doesn't depend
// on the locale and bytes of multi-byte characters survive. It is meant for function names and
// keywords; text values go through LowerCase instead.
std::string Lower(std::string_view s) {
  std::string k(s);
  for (char& c : k)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return k;
}

bool EqNoCase(std::string_view a, const char* b) { return Lower(a) == Lower(b); }

// An error here is an ordinary value that a handler returns, not an exception. That lets @IsError
// inspect it and lets enclosing functions pass it on.
Value TypeError() { return Value::Error(ERR_QV_FORMULA_ERROR); }

// Evaluates the arguments from left to right, so a[i] belongs to kids[i]. An error in one argument
// doesn't stop the later ones from being evaluated; callers look for it afterwards with
// FirstError. Functions that must skip some arguments, such as FnIf, can't use this.
Args EvalAll(Evaluator& ev, const Node& call) {
  Args a;
  a.reserve(call.kids.size());
  for (const auto& k : call.kids) a.push_back(ev.Eval(*k));
  return a;
}

// Gives the leftmost error, or null if there is none. The pointer refers into the argument list,
// so callers copy the value out while that list is still alive.
const Value* FirstError(const Args& a) {
  for (const auto& v : a)
    if (v.type == VType::Error) return &v;
  return nullptr;
}

// Applies f to every text entry of v.
template <typename F>
Value MapText(Evaluator& ev, const Value& v, F f) {
  // An incoming error is returned unchanged rather than replaced by a type error, so the original
  // cause reaches the outermost call.
  if (v.type == VType::Error) return v;
  if (v.type != VType::Text) return TypeError();
  Value r;
  r.type = VType::Text;
  r.texts.reserve(v.texts.size());
  for (const auto& s : v.texts) {
    ev.Charge(1, s.size());
    r.texts.push_back(f(s));
  }
  return r;
}

// Number counterpart of MapText: errors pass through, another type is a type error, and an empty
// list gives an empty number list.
template <typename F>
Value MapNumber(Evaluator& ev, const Value& v, F f) {
  if (v.type == VType::Error) return v;
  if (v.type != VType::Number) return TypeError();
  ev.Charge(v.numbers.size(), 0);
  Value r;
  r.type = VType::Number;
  for (double d : v.numbers) r.numbers.push_back(f(d));
  return r;
}

// Differs from MapNumber in that input and result types differ: f turns one TIMEDATE into one
// number, so the result list is as long as the input and keeps its order.
template <typename F>
Value MapTimeToNumber(Evaluator& ev, const Value& v, F f) {
  if (v.type == VType::Error) return v;
  if (v.type != VType::Time) return TypeError();
  ev.Charge(v.times.size(), 0);
  Value r;
  r.type = VType::Number;
  for (const auto& t : v.times) r.numbers.push_back(f(t));
  return r;
}

// ------------------------------------------------------------ characters

std::u32string U(std::string_view s) { return Decode(s); }
std::string L(const std::u32string& s) { return Encode(s); }

// With last set, the search finds the rightmost match. An empty needle matches too: at position 0
// going forward, at the end of the text going backward.
std::size_t FindU(const std::u32string& hay, const std::u32string& needle, bool last = false) {
  return last ? hay.rfind(needle) : hay.find(needle);
}

bool ContainsBytes(std::string_view hay, std::string_view needle) {
  // Pure ASCII can be compared byte by byte without decoding. Otherwise both sides are decoded,
  // because a raw byte search could match in the middle of a multi-byte character.
  if (IsAscii(hay) && IsAscii(needle)) return hay.find(needle) != std::string_view::npos;
  return U(hay).find(U(needle)) != std::u32string::npos;
}

bool BeginsWith(std::string_view s, std::string_view p) {
  // substr stops at the end of s, so a prefix longer than s compares unequal without a separate
  // length test.
  if (IsAscii(s) && IsAscii(p)) return s.substr(0, p.size()) == p;
  std::u32string a = U(s), b = U(p);
  return a.compare(0, b.size(), b) == 0 && a.size() >= b.size();
}

bool EndsWith(std::string_view s, std::string_view p) {
  // The length test must come first: the sizes are unsigned, and the subtraction would wrap around
  // for a suffix longer than s.
  if (IsAscii(s) && IsAscii(p)) return s.size() >= p.size() && s.substr(s.size() - p.size()) == p;
  std::u32string a = U(s), b = U(p);
  return a.size() >= b.size() && a.compare(a.size() - b.size(), b.size(), b) == 0;
}

// Turns a formula number into a count, dropping the fraction: 2.9 gives 2, while zero and negative
// numbers give 0. The negated comparison also sends NaN to 0. Large values are capped before the
// cast, since converting a double that doesn't fit the integer type is undefined.
std::size_t ClampCount(double d) {
  if (!(d > 0)) return 0;
  if (d > 1e9) return 1000000000;
  return static_cast<std::size_t>(d);
}

// ------------------------------------------------------------ list helpers

// Equality of entries for the case-sensitive list functions.
std::string ExactKey(const Value& v, std::size_t i) {
  // The leading letter keeps types apart: the text 1 becomes t1 and the number 1 becomes n1. Text
  // is taken byte for byte, which makes the comparison case-sensitive.
  switch (v.type) {
    case VType::Text: return "t" + v.texts[i];
    case VType::Number: {
      char b[40];
      // Seventeen significant digits are enough to tell any two different doubles apart. Negative
      // zero is replaced by 0.0 first, because it would print as -0 and then not match zero.
      std::snprintf(b, sizeof b, "n%.17g", v.numbers[i] == 0 ? 0.0 : v.numbers[i]);
      return b;
    }
    case VType::Time: {
      char b[40];
      // Both halves are padded to eight hex digits, so the joined key can't be the same for two
      // different times.
      std::snprintf(b, sizeof b, "d%08X%08X", v.times[i].Innards[1], v.times[i].Innards[0]);
      return b;
    }
    case VType::Error: return std::string();
  }
  return std::string();
}

// Builds the keys once, so that a caller testing many entries needs one hash lookup for each
// instead of a scan through v. Duplicates collapse into one key.
std::unordered_set<std::string> KeySet(Evaluator& ev, const Value& v) {
  ev.Charge(v.size(), v.size() * 16);
  std::unordered_set<std::string> s;
  for (std::size_t i = 0; i < v.size(); ++i) s.insert(ExactKey(v, i));
  return s;
}

// Copies count entries starting at from. The range is not checked here: from + count must not
// exceed the size of v, which FnSubset ensures by limiting count first.
Value Subset(const Value& v, std::size_t from, std::size_t count) {
  Value r;
  r.type = v.type;
  auto cut = [&](const auto& src, auto& dst) {
    dst.assign(src.begin() + static_cast<std::ptrdiff_t>(from),
               src.begin() + static_cast<std::ptrdiff_t>(from + count));
  };
  switch (v.type) {
    case VType::Text: cut(v.texts, r.texts); break;
    case VType::Number: cut(v.numbers, r.numbers); break;
    case VType::Time: cut(v.times, r.times); break;
    case VType::Error: return v;
  }
  return r;
}

// Adds entry i of v to the list in r that matches the type of v. It doesn't set r->type, so the
// caller must have given r the same type beforehand.
void AppendEntry(Value* r, const Value& v, std::size_t i) {
  switch (v.type) {
    case VType::Text: r->texts.push_back(v.texts[i]); break;
    case VType::Number: r->numbers.push_back(v.numbers[i]); break;
    case VType::Time: r->times.push_back(v.times[i]); break;
    case VType::Error: break;
  }
}

// ------------------------------------------------------------ the functions

using Fn = Value (*)(Evaluator&, const Node&);

// One row of the function table. The handlers index call.kids directly, so the argument count of a
// call has to lie within these bounds before fn runs.
struct FunctionInfo {
  const char* name;  // lower case, without "@"
  int min_args;
  int max_args;  // -1: any
  Fn fn;
};

Value FnTrue(Evaluator&, const Node&) { return Value::Bool(true); }
Value FnFalse(Evaluator&, const Node&) { return Value::Bool(false); }

// Arguments are condition and result pairs followed by the else value. With five arguments,
// conditions 0 and 2 are tried in turn, choosing 1 or 3, and argument 4 is the fallback. Branches
// that aren't chosen are not evaluated, so their errors and side effects don't occur.
Value FnIf(Evaluator& ev, const Node& n) {
  const std::size_t k = n.kids.size();
  for (std::size_t i = 0; i + 1 < k; i += 2) {
    Value c = ev.Eval(*n.kids[i]);
    // A failed condition becomes the result of the whole @If; it does not count as false.
    if (c.type == VType::Error) return c;
    if (c.type != VType::Number) return TypeError();
    if (Truth(c)) return ev.Eval(*n.kids[i + 1]);
  }
  return ev.Eval(*n.kids[k - 1]);
}

// Runs the arguments in order and keeps the last value. An error value from an earlier argument is
// overwritten and so doesn't end the sequence.
Value FnDo(Evaluator& ev, const Node& n) {
  Value last;
  for (const auto& k : n.kids) last = ev.Eval(*k);
  return last;
}

// The argument is evaluated first, then its value travels in the exception. Throwing is what
// leaves any depth of nested calls at once, since the handlers in between have no other way to
// stop their callers.
Value FnReturn(Evaluator& ev, const Node& n) { throw ReturnSignal{ev.Eval(*n.kids[0])}; }

// Shared body of @Contains, @Begins and @Ends: true as soon as one text passes Test with one of
// the patterns. Searching abc for the list x, b is true because b matches. An empty list on either
// side leaves no pair and gives false.
template <bool (*Test)(std::string_view, std::string_view)>
Value AnyPair(Evaluator& ev, const Node& n) {
  Args a = EvalAll(ev, n);
  if (const Value* e = FirstError(a)) return *e;
  if (a[0].type != VType::Text || a[1].type != VType::Text) return TypeError();
  // The charge is for the full number of pairs, 3 texts and 4 patterns making 12, although the
  // loop may stop earlier.
  ev.Charge(a[0].texts.size() * a[1].texts.size(), 0);
  for (const auto& s : a[0].texts)
    for (const auto& p : a[1].texts)
      if (Test(s, p)) return Value::Bool(true);
  return Value::Bool(false);
}

bool TestContains(std::string_view s, std::string_view p) { return ContainsBytes(s, p); }
bool TestBegins(std::string_view s, std::string_view p) { return BeginsWith(s, p); }
bool TestEnds(std::string_view s, std::string_view p) { return EndsWith(s, p); }

// @Left, @Right, @LeftBack, @RightBack: a count of characters or a search
// text as the second argument.
enum class Side { Left, Right, LeftBack, RightBack };

// The side is a template parameter, so the four functions share the argument checks and get
// separate entries for the table. Just the first entry of the second argument counts; the first
// argument may be a list and is mapped entry by entry.
template <Side side>
Value FnSide(Evaluator& ev, const Node& n) {
  Args a = EvalAll(ev, n);
  if (const Value* e = FirstError(a)) return *e;
  const Value& how = a[1];
  if (how.size() == 0) return TypeError();
  if (how.type == VType::Number) {
    const std::size_t count = ClampCount(how.numbers[0]);
    return MapText(ev, a[0], [&](const std::string& s) {
      std::u32string u = U(s);
      // Limiting the count to the length keeps u.size() - c from wrapping. For abcde and 2, Left
      // gives ab, Right de, LeftBack abc and RightBack cde. A count past the end gives the whole
      // text for Left and Right, and empty text for the two Back forms.
      const std::size_t c = std::min(count, u.size());
      switch (side) {
        case Side::Left: return L(u.substr(0, c));
        case Side::Right: return L(u.substr(u.size() - c));
        case Side::LeftBack: return L(u.substr(0, u.size() - c));
        case Side::RightBack: return L(u.substr(c));
      }
      return std::string();
    });
  }
  if (how.type != VType::Text) return TypeError();
  const std::u32string needle = U(how.texts[0]);
  return MapText(ev, a[0], [&](const std::string& s) {
    std::u32string u = U(s);
    // The Back forms search from the right. For a/b/c and a slash, Left gives a, Right b/c,
    // LeftBack a/b and RightBack c.
    const bool back = side == Side::LeftBack || side == Side::RightBack;
    const std::size_t at = FindU(u, needle, back);
    // A search text that isn't found yields empty text, not the input and not an error.
    if (at == std::u32string::npos) return std::string();
    if (side == Side::Left || side == Side::LeftBack) return L(u.substr(0, at));
    return L(u.substr(at + needle.size()));
  });
}

// First finds start, as an offset or as the position just after a search text, then takes a
// length, a negative length or everything up to an end text. For abcdef with 2 and 3 the result is
// cde.
Value FnMiddle(Evaluator& ev, const Node& n) {
  Args a = EvalAll(ev, n);
  if (const Value* e = FirstError(a)) return *e;
  if (a[1].size() == 0 || a[2].size() == 0) return TypeError();
  return MapText(ev, a[0], [&](const std::string& s) {
    std::u32string u = U(s);
    std::size_t start = 0;
    if (a[1].type == VType::Number) {
      // start must not exceed the length, because substr throws for a position beyond the end.
      start = std::min(ClampCount(a[1].numbers[0]), u.size());
    } else if (a[1].type == VType::Text) {
      const std::u32string p = U(a[1].texts[0]);
      const std::size_t at = u.find(p);
      // Without the start text there is nothing to measure from, so this entry becomes empty text
      // and the other entries continue.
      if (at == std::u32string::npos) return std::string();
      start = at + p.size();
    } else {
      return std::string();
    }
    if (a[2].type == VType::Number) {
      const double c = a[2].numbers[0];
      if (c >= 0) return L(u.substr(start, ClampCount(c)));
      // Limited to start so that it can't reach before the first character. For abcdef with start
      // 4 and count -2, the result is two characters from position 2: cd.
      const std::size_t back = std::min(ClampCount(-c), start);  // counted to the left
      return L(u.substr(start - back, back));
    }
    if (a[2].type == VType::Text) {
      const std::u32string q = U(a[2].texts[0]);
      // The search begins at start, so an occurrence of the end text before that point is ignored.
      // If none follows, the result runs to the end of the text.
      const std::size_t end = u.find(q, start);
      return L(u.substr(start, end == std::u32string::npos ? std::u32string::npos : end - start));
    }
    return std::string();
  });
}

// Returns one number per entry, counting characters rather than bytes, which differ once the text
// leaves ASCII.
Value FnLength(Evaluator& ev, const Node& n) {
  Value v = ev.Eval(*n.kids[0]);
  if (v.type == VType::Error) return v;
  if (v.type != VType::Text) return TypeError();
  Value r;
  r.type = VType::Number;
  for (const auto& s : v.texts) {
    ev.Charge(1, 0);
    r.numbers.push_back(static_cast<double>(CharCount(s)));
  }
  return r;
}

// Trims blanks at both ends, reduces inner runs to one space, and drops entries that end up empty.
// Dropping entries is why this can't use MapText, which keeps the list length.
Value FnTrim(Evaluator& ev, const Node& n) {
  Value v = ev.Eval(*n.kids[0]);
  if (v.type == VType::Error) return v;
  if (v.type != VType::Text) return TypeError();
  Value r;
  r.type = VType::Text;
  for (const auto& s : v.texts) {
    ev.Charge(1, s.size());
    std::string t;
    bool space = false;
    for (char c : s) {
      if (c == ' ' || c == '\t') {
        // A blank is only noted, and written when another character follows. Leading blanks aren't
        // noted because t is still empty, and trailing ones are never written, so two spaces
        // around and between a and b reduce to a b.
        space = !t.empty();
        continue;
      }
      if (space) t.push_back(' ');
      space = false;
      t.push_back(c);
    }
    if (!t.empty()) r.texts.push_back(std::move(t));
  }
  // A text result keeps at least one entry, so trimming everything away gives one empty text,
  // which @Elements counts as 0.
  if (r.texts.empty()) r.texts.emplace_back();
  return r;
}

Value FnLowerCase(Evaluator& ev, const Node& n) {
  return MapText(ev, ev.Eval(*n.kids[0]), [](const std::string& s) { return LowerCase(s); });
}
Value FnUpperCase(Evaluator& ev, const Node& n) {
  return MapText(ev, ev.Eval(*n.kids[0]), [](const std::string& s) { return UpperCase(s); });
}
Value FnProperCase(Evaluator& ev, const Node& n) {
  return MapText(ev, ev.Eval(*n.kids[0]), [](const std::string& s) { return ProperCase(s); });
}

Value FnText(Evaluator& ev, const Node& n) {
  // Rejected before the first argument is evaluated, although the table accepts two arguments and
  // the formula therefore compiles.
  if (n.kids.size() > 1) Unsupported("@Text with a format");
  Value v = ev.Eval(*n.kids[0]);
  Value r;
  r.type = VType::Text;
  ev.Charge(v.size(), v.size() * 24);
  switch (v.type) {
    case VType::Error: return v;
    // Text comes back unchanged, including its list structure; the fill-in of an empty entry below
    // applies to converted numbers and times.
    case VType::Text: return v;
    case VType::Number:
      for (double d : v.numbers) r.texts.push_back(NumberText(d));
      break;
    case VType::Time:
      for (const auto& t : v.times) r.texts.push_back(TimeText(t));
      break;
  }
  if (r.texts.empty()) r.texts.emplace_back();
  return r;
}

// Numbers pass through unchanged. For text, one entry that can't be converted turns the whole
// result into an error, so the list never has gaps.
Value FnTextToNumber(Evaluator& ev, const Node& n) {
  Value v = ev.Eval(*n.kids[0]);
  if (v.type == VType::Error || v.type == VType::Number) return v;
  if (v.type != VType::Text) return TypeError();
  Value r;
  r.type = VType::Number;
  for (const auto& s : v.texts) {
    ev.Charge(1, 0);
    std::string t(s);
    std::size_t b = t.find_first_not_of(" \t");
    std::size_t e = t.find_last_not_of(" \t");
    if (b == std::string::npos) return TypeError();
    t = t.substr(b, e - b + 1);
    char* end = nullptr;
    const double d = std::strtod(t.c_str(), &end);
    // strtod accepts more than the language does, so the rest is filtered here. Trailing
    // characters as in 12abc leave end before the terminator, the letters x and p give away
    // hexadecimal forms, and the remaining tests refuse words such as inf and nan as well as
    // values that overflow, such as 1e400.
    if (end == t.c_str() || *end != '\0' || t.find_first_of("xXpP") != std::string::npos ||
        !std::isfinite(d) || std::isalpha(static_cast<unsigned char>(t[0])))
      return TypeError();
    r.numbers.push_back(d);
  }
  return r;
}

Value FnImplode(Evaluator& ev, const Node& n) {
  Args a = EvalAll(ev, n);
  if (const Value* e = FirstError(a)) return *e;
  if (a[0].type != VType::Text) return TypeError();
  std::string sep = " ";
  if (a.size() > 1) {
    if (a[1].type != VType::Text || a[1].texts.empty()) return TypeError();
    sep = a[1].texts[0];
  }
  // Counts a separator for each entry, one more than is written, so total is an upper bound. It is
  // checked before the string is reserved and built.
  std::size_t total = 0;
  for (const auto& s : a[0].texts) total += s.size() + sep.size();
  ev.CheckText(total);
  ev.Charge(a[0].texts.size(), total);
  std::string out;
  out.reserve(total);
  for (std::size_t i = 0; i < a[0].texts.size(); ++i) {
    if (i) out += sep;
    out += a[0].texts[i];
  }
  return Value::Text(std::move(out));
}

Value FnExplode(Evaluator& ev, const Node& n) {
  Args a = EvalAll(ev, n);
  if (const Value* e = FirstError(a)) return *e;
  if (a[0].type != VType::Text) return TypeError();
  // Each character of the separator text splits by itself; the text is not matched as a whole.
  std::u32string seps = U" ,;";
  if (a.size() > 1) {
    if (a[1].type != VType::Text || a[1].texts.empty()) return TypeError();
    seps = U(a[1].texts[0]);
  }
  // The third argument keeps empty pieces and the fourth controls splitting at line ends. By
  // default a,,b gives a and b; with a nonzero third argument it gives a, an empty text and b.
  bool empties = false, newline = true;
  if (a.size() > 2) {
    if (a[2].type != VType::Number || a[2].numbers.empty()) return TypeError();
    empties = a[2].numbers[0] != 0;
  }
  if (a.size() > 3) {
    if (a[3].type != VType::Number || a[3].numbers.empty()) return TypeError();
    newline = a[3].numbers[0] != 0;
  }
  Value r;
  r.type = VType::Text;
  for (const auto& s : a[0].texts) {
    std::u32string u = U(s);
    ev.Charge(u.size(), s.size() * 2);
    std::u32string cur;
    auto flush = [&] {
      if (!cur.empty() || empties) {
        // The check uses the size the list is about to have, so it comes before the entry is
        // added.
        ev.CheckEntries(r.texts.size() + 1);
        r.texts.push_back(L(cur));
      }
      cur.clear();
    };
    for (char32_t c : u) {
      // Line breaks in Notes text are stored as zero characters, the same value @NewLine produces;
      // carriage return and line feed are accepted alongside.
      const bool is_nl = c == 0 || c == U'\n' || c == U'\r';
      if (seps.find(c) != std::u32string::npos || (newline && is_nl)) flush();
      else cur.push_back(c);
    }
    // The piece after the last separator has no separator to end it and would be lost without this
    // call.
    flush();
  }
  if (r.texts.empty()) r.texts.emplace_back();
  return r;
}

// The pairs are applied one after another, each to the result of the one before. Replacing a, b
// with b, c therefore turns a into b and then into c.
Value FnReplaceSubstring(Evaluator& ev, const Node& n) {
  Args a = EvalAll(ev, n);
  if (const Value* e = FirstError(a)) return *e;
  for (const auto& v : a)
    if (v.type != VType::Text) return TypeError();
  if (a[2].texts.empty()) return TypeError();
  return MapText(ev, a[0], [&](const std::string& s) {
    std::string cur = s;
    for (std::size_t k = 0; k < a[1].texts.size(); ++k) {
      const std::string& from = a[1].texts[k];
      // When there are fewer replacements than search texts, the last replacement serves the
      // remaining ones. The earlier test for an empty list keeps size() - 1 from wrapping.
      const std::string& to = a[2].texts[std::min(k, a[2].texts.size() - 1)];
      // An empty search text matches at pos without moving it on, so the loop below would not end.
      if (from.empty()) continue;
      std::u32string u = U(cur), f = U(from), t = U(to);
      std::u32string out;
      std::size_t pos = 0;
      while (true) {
        const std::size_t at = u.find(f, pos);
        if (at == std::u32string::npos) break;
        out.append(u, pos, at - pos).append(t);
        // Checked after each replacement, since a long replacement text can make the result far
        // larger than the input while the loop runs.
        ev.CheckText(out.size() * 4);
        ev.Charge(1, t.size());
        // The search resumes after the match in the original text, so inserted text isn't searched
        // again for this pair and replacing a with aa terminates.
        pos = at + f.size();
      }
      out.append(u, pos, std::u32string::npos);
      cur = L(out);
    }
    return cur;
  });
}

Value FnWord(Evaluator& ev, const Node& n) {
  Args a = EvalAll(ev, n);
  if (const Value* e = FirstError(a)) return *e;
  if (a[1].type != VType::Text || a[1].texts.empty() || a[2].type != VType::Number || a[2].numbers.empty())
    return TypeError();
  const std::u32string sep = U(a[1].texts[0]);
  const double which = a[2].numbers[0];
  return MapText(ev, a[0], [&](const std::string& s) {
    std::u32string u = U(s);
    std::vector<std::u32string> words;
    // An empty separator would be found at the same position again and again, so the whole text
    // counts as a single word.
    if (sep.empty()) {
      words.push_back(u);
    } else {
      std::size_t pos = 0;
      while (true) {
        const std::size_t at = u.find(sep, pos);
        words.push_back(u.substr(pos, at == std::u32string::npos ? std::u32string::npos : at - pos));
        if (at == std::u32string::npos) break;
        pos = at + sep.size();
      }
    }
    // Positions start at 1, and negative ones count from the end: in a-b-c, 2 gives b and -1 gives
    // words[3 - 1], which is c. The range is compared as doubles before any cast, so 0, NaN and
    // numbers beyond the list end in the empty text below.
    const double w = std::trunc(which);
    if (w >= 1 && w <= static_cast<double>(words.size())) return L(words[static_cast<std::size_t>(w) - 1]);
    if (w <= -1 && -w <= static_cast<double>(words.size()))
      return L(words[words.size() - static_cast<std::size_t>(-w)]);
    return std::string();
  });
}

Value FnNewLine(Evaluator&, const Node&) {
  // The length is given explicitly because a string literal would end at the zero byte and come
  // out empty.
  return Value::Text(std::string(1, '\0'));  // the line separator of Notes text
}

Value FnChar(Evaluator& ev, const Node& n) {
  Value v = ev.Eval(*n.kids[0]);
  if (v.type == VType::Error) return v;
  if (v.type != VType::Number) return TypeError();
  Value r;
  r.type = VType::Text;
  for (double d : v.numbers) {
    ev.Charge(1, 4);
    // Written as a negated range so that NaN is refused as well. A fraction is cut off afterwards,
    // 65.9 becoming 65.
    if (!(d >= 0 && d <= 255)) return TypeError();
    const unsigned code = static_cast<unsigned>(d);
    // Code page 850 is LMBCS group 1: printable codes are their own byte.
    if (code >= 0x20) r.texts.emplace_back(1, static_cast<char>(code));
    else r.texts.push_back(Encode(std::u32string(1, static_cast<char32_t>(code))));
  }
  return r;
}

Value FnElements(Evaluator& ev, const Node& n) {
  Value v = ev.Eval(*n.kids[0]);
  if (v.type == VType::Error) return v;
  // A single empty text stands for no value and counts as 0. In a longer list, empty entries count
  // like the others.
  if (v.type == VType::Text && v.texts.size() == 1 && v.texts[0].empty()) return Value::Number(0);
  return Value::Number(static_cast<double>(v.size()));
}

// A positive count takes entries from the front, a negative one from the back in their original
// order: -2 on four entries copies two from index 2. A count beyond the list returns the whole
// list.
Value FnSubset(Evaluator& ev, const Node& n) {
  Args a = EvalAll(ev, n);
  if (const Value* e = FirstError(a)) return *e;
  if (a[1].type != VType::Number || a[1].numbers.empty()) return TypeError();
  const double k = std::trunc(a[1].numbers[0]);
  // Tested after truncation, so 0.5 is refused just like 0.
  if (k == 0 || std::isnan(k)) return TypeError();
  const std::size_t size = a[0].size();
  const std::size_t count = std::min(size, ClampCount(std::fabs(k)));
  ev.Charge(count, count * 8);
  return k > 0 ? Subset(a[0], 0, count) : Subset(a[0], size - count, count);
}

// Looks for the first entry of the first argument and returns its position from 1, or 0 if it is
// missing. Different types give 0, not an error.
Value FnMember(Evaluator& ev, const Node& n) {
  Args a = EvalAll(ev, n);
  if (const Value* e = FirstError(a)) return *e;
  if (a[0].type != a[1].type || a[0].size() == 0) return Value::Number(0);
  const std::string key = ExactKey(a[0], 0);
  ev.Charge(a[1].size(), 0);
  for (std::size_t i = 0; i < a[1].size(); ++i)
    if (ExactKey(a[1], i) == key) return Value::Number(static_cast<double>(i + 1));
  return Value::Number(0);
}

// @IsMember needs all entries of the first list in the second; @IsNotMember needs none of them
// there. For a, x against a both are false, so one isn't the negation of the other. With matching
// types, an empty first list makes both true.
template <bool kNot>
Value FnIsMember(Evaluator& ev, const Node& n) {
  Args a = EvalAll(ev, n);
  if (const Value* e = FirstError(a)) return *e;
  // Entries of different types can't be equal, so nothing is contained: false for @IsMember, true
  // for @IsNotMember.
  if (a[0].type != a[1].type) return Value::Bool(kNot);
  const auto keys = KeySet(ev, a[1]);
  ev.Charge(a[0].size(), 0);
  for (std::size_t i = 0; i < a[0].size(); ++i) {
    const bool in = keys.count(ExactKey(a[0], i)) != 0;
    if (!kNot && !in) return Value::Bool(false);
    if (kNot && in) return Value::Bool(false);
  }
  return Value::Bool(true);
}

Value FnUnique(Evaluator& ev, const Node& n) {
  if (n.kids.empty()) Unsupported("@Unique without an argument");  // the random unique id form
  Value v = ev.Eval(*n.kids[0]);
  if (v.type == VType::Error) return v;
  ev.Charge(v.size(), v.size() * 16);
  std::unordered_set<std::string> seen;
  Value r;
  r.type = v.type;
  for (std::size_t i = 0; i < v.size(); ++i)
    if (seen.insert(ExactKey(v, i)).second) AppendEntry(&r, v, i);
  return r;
}

// A bare name is taken as the field name itself and is not evaluated, since its value would be the
// field's content. Other expressions must yield text, whose first entry is the name; otherwise ok
// becomes false.
std::string FieldNameArg(Evaluator& ev, const Node& arg, bool* ok) {
  *ok = true;
  if (arg.kind == NodeKind::Name) return arg.text;
  Value v = ev.Eval(arg);
  if (v.type == VType::Text && !v.texts.empty()) return v.texts[0];
  *ok = false;
  return std::string();
}

template <bool kAvailable>
Value FnIsAvailable(Evaluator& ev, const Node& n) {
  bool ok = false;
  const std::string name = FieldNameArg(ev, *n.kids[0], &ok);
  if (!ok) return TypeError();
  // Comparing with the template flag gives @IsUnavailable as the exact opposite of @IsAvailable.
  return Value::Bool(ev.FieldAvailable(name) == kAvailable);
}

// Errors are not passed on here as in most handlers. They count as a type of their own, which is
// what makes @IsError possible.
template <VType kType>
Value FnIsType(Evaluator& ev, const Node& n) {
  Value v = ev.Eval(*n.kids[0]);
  return Value::Bool(v.type == kType);
}

// Adds the entries of all arguments into a single number; empty lists add nothing, and one
// argument that isn't a number list makes the result an error.
Value FnSum(Evaluator& ev, const Node& n) {
  Args a = EvalAll(ev, n);
  if (const Value* e = FirstError(a)) return *e;
  double sum = 0;
  for (const auto& v : a) {
    if (v.type != VType::Number) return TypeError();
    ev.Charge(v.numbers.size(), 0);
    for (double d : v.numbers) sum += d;
  }
  return Value::Number(sum);
}

// One list is reduced to a single number, while several lists give a list. The maximum of the list
// 1, 5 alone is 5; together with 3 it is the list 3, 5.
template <bool kMax>
Value FnMaxMin(Evaluator& ev, const Node& n) {
  Args a = EvalAll(ev, n);
  if (const Value* e = FirstError(a)) return *e;
  for (const auto& v : a)
    if (v.type != VType::Number || v.numbers.empty()) return TypeError();
  auto pick = [](double x, double y) { return kMax ? std::max(x, y) : std::min(x, y); };
  if (a.size() == 1) {
    ev.Charge(a[0].numbers.size(), 0);
    double r = a[0].numbers[0];
    for (double d : a[0].numbers) r = pick(r, d);
    return Value::Number(r);
  }
  // Several lists: pairwise across them.
  std::size_t len = 0;
  for (const auto& v : a) len = std::max(len, v.numbers.size());
  ev.Charge(len * a.size(), len * 8);
  Value r;
  r.type = VType::Number;
  for (std::size_t k = 0; k < len; ++k) {
    // A shorter list repeats its last entry up to the longest length. Empty lists were refused
    // above, so size() - 1 can't wrap.
    double x = a[0].numbers[std::min(k, a[0].numbers.size() - 1)];
    for (std::size_t i = 1; i < a.size(); ++i) x = pick(x, a[i].numbers[std::min(k, a[i].numbers.size() - 1)]);
    r.numbers.push_back(x);
  }
  return r;
}

Value FnAbs(Evaluator& ev, const Node& n) {
  return MapNumber(ev, ev.Eval(*n.kids[0]), [](double d) { return std::fabs(d); });
}
// Cuts toward zero, so -2.7 becomes -2 and not -3.
Value FnInteger(Evaluator& ev, const Node& n) {
  return MapNumber(ev, ev.Eval(*n.kids[0]), [](double d) { return std::trunc(d); });
}
Value FnRound(Evaluator& ev, const Node& n) {
  Args a = EvalAll(ev, n);
  if (const Value* e = FirstError(a)) return *e;
  double factor = 1;
  if (a.size() > 1) {
    // A factor of zero is refused because the rounding divides by it.
    if (a[1].type != VType::Number || a[1].numbers.empty() || a[1].numbers[0] == 0) return TypeError();
    factor = a[1].numbers[0];
  }
  // Rounds to the nearest multiple of factor: 17 with factor 5 is 3.4, plus 0.5 is 3.9, floored to
  // 3, giving 15. Halves go upward, so 2.5 becomes 3 and -2.5 becomes -2.
  return MapNumber(ev, a[0], [factor](double d) { return std::floor(d / factor + 0.5) * factor; });
}

Value FnNow(Evaluator&, const Node& n) {
  // The table allows two arguments, so such a call compiles and is turned away only when it is
  // reached.
  if (!n.kids.empty()) Unsupported("@Now with arguments");  // server and database time forms
  return Value::Time(TimeNow());
}

Value FnToday(Evaluator&, const Node&) {
  // Goes through local parts because the day is the local one; clearing has_time then leaves a
  // date without a time.
  LocalParts p;
  TimeToLocal(TimeNow(), &p);
  p.has_time = false;
  return Value::Time(TimeFromLocal(p));
}

// One argument must be a time list and loses its time part entry by entry. Three numbers build a
// date, six a date with a time. The table's range also lets 2, 4 and 5 arguments through, so these
// are refused here.
Value FnDate(Evaluator& ev, const Node& n) {
  Args a = EvalAll(ev, n);
  if (const Value* e = FirstError(a)) return *e;
  if (a.size() == 1) {
    if (a[0].type != VType::Time) return TypeError();
    Value r;
    r.type = VType::Time;
    for (const auto& t : a[0].times) {
      LocalParts p;
      if (!TimeToLocal(t, &p) || !p.has_date) return TypeError();
      p.has_time = false;
      r.times.push_back(TimeFromLocal(p));
    }
    return r;
  }
  if (a.size() != 3 && a.size() != 6) return TypeError();
  double num[6] = {0, 0, 0, 0, 0, 0};
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i].type != VType::Number || a[i].numbers.empty()) return TypeError();
    num[i] = a[i].numbers[0];
    // Bounding the size before the casts to int below keeps them defined; NaN and infinity are
    // refused for the same reason.
    if (!std::isfinite(num[i]) || std::fabs(num[i]) > 1e7) return TypeError();
  }
  if (num[0] < 1 || num[0] > 9999) return TypeError();
  LocalParts base;
  base.year = static_cast<int>(num[0]);
  base.month = 1;
  base.day = 1;
  base.has_time = false;
  // Starts at 1 January and adds month - 1 and day - 1, so carrying over month ends is left to
  // TimeAdjust. For 2024, 3, 15 that is two months and fourteen days, giving 15 March.
  TIMEDATE t = TimeAdjust(TimeFromLocal(base), 0, static_cast<int>(num[1]) - 1, static_cast<int>(num[2]) - 1, 0);
  if (a.size() == 6) {
    LocalParts p;
    TimeToLocal(t, &p);
    p.has_time = true;
    // The time starts at midnight and the rest is added as seconds: 1, 30, 15 makes 3600 + 1800 +
    // 15 = 5415.
    p.hour = p.minute = p.second = 0;
    t = TimeAdjust(TimeFromLocal(p), 0, 0, 0, num[3] * 3600 + num[4] * 60 + num[5]);
  }
  return Value::Time(t);
}

enum class Part { Year, Month, Day, Hour, Minute, Second };

// Returns -1 for a part the value doesn't have, such as the hour of a date without a time, so the
// list keeps its length instead of becoming an error.
template <Part part>
Value FnPart(Evaluator& ev, const Node& n) {
  return MapTimeToNumber(ev, ev.Eval(*n.kids[0]), [](const TIMEDATE& t) -> double {
    LocalParts p;
    if (!TimeToLocal(t, &p)) return -1;
    switch (part) {
      case Part::Year: return p.has_date ? p.year : -1;
      case Part::Month: return p.has_date ? p.month : -1;
      case Part::Day: return p.has_date ? p.day : -1;
      case Part::Hour: return p.has_time ? p.hour : -1;
      case Part::Minute: return p.has_time ? p.minute : -1;
      case Part::Second: return p.has_time ? p.second : -1;
    }
    return -1;
  });
}

// Applies one set of six amounts, the first entry of each number argument, to all times in the
// first argument. Years, months and days are cut to whole numbers, while hours, minutes and
// seconds are combined into seconds: 1 hour and 30 minutes become 5400.
Value FnAdjust(Evaluator& ev, const Node& n) {
  Args a = EvalAll(ev, n);
  if (const Value* e = FirstError(a)) return *e;
  if (a[0].type != VType::Time) return TypeError();
  double num[6];
  for (int i = 0; i < 6; ++i) {
    if (a[i + 1].type != VType::Number || a[i + 1].numbers.empty()) return TypeError();
    num[i] = a[i + 1].numbers[0];
    // The first three amounts are cast to int below, so values that wouldn't fit, NaN included,
    // must be stopped here.
    if (!std::isfinite(num[i]) || std::fabs(num[i]) > 1e7) return TypeError();
  }
  if (a.size() > 7) {
    // Only [InLocalTime] is accepted: adjustments are always in local time.
    if (a[7].type != VType::Text || a[7].texts.empty() || !EqNoCase(a[7].texts[0], "InLocalTime"))
      Unsupported("@Adjust with a keyword other than [InLocalTime]");
  }
  Value r;
  r.type = VType::Time;
  ev.Charge(a[0].times.size(), 0);
  for (const auto& t : a[0].times)
    r.times.push_back(TimeAdjust(t, static_cast<int>(num[0]), static_cast<int>(num[1]), static_cast<int>(num[2]),
                                 num[3] * 3600 + num[4] * 60 + num[5]));
  return r;
}

Value FnCreated(Evaluator& ev, const Node&) {
  // A formula can run without a source document. The document functions then give an empty or
  // neutral value instead of an error.
  if (!ev.source()) return Value::Text(std::string());
  return Value::Time(ev.source()->Created());
}
Value FnModified(Evaluator& ev, const Node&) {
  if (!ev.source()) return Value::Text(std::string());
  return Value::Time(ev.source()->Modified());
}
Value FnDocumentUniqueID(Evaluator& ev, const Node&) {
  if (!ev.source()) return Value::Text(std::string());
  const UNID u = ev.source()->UniversalId();
  char buf[40];
  // The file half comes before the note half, and within each half Innards[1] before Innards[0].
  // Padding to eight digits fixes the length at 32 characters.
  std::snprintf(buf, sizeof buf, "%08X%08X%08X%08X", u.File.Innards[1], u.File.Innards[0], u.Note.Innards[1],
                u.Note.Innards[0]);
  return Value::Text(buf);
}
Value FnNoteID(Evaluator& ev, const Node&) {
  char buf[16];
  // Eight hex digits after NT; without a source document the result is NT00000000.
  std::snprintf(buf, sizeof buf, "NT%08X", ev.source() ? ev.source()->NoteId() : 0u);
  return Value::Text(buf);
}
Value FnIsResponseDoc(Evaluator& ev, const Node&) {
  return Value::Bool(ev.source() && ev.source()->IsResponse());
}
Value FnUserName(Evaluator& ev, const Node&) {
  return Value::Text(ev.source() ? ev.source()->UserName() : std::string());
}
// The list has two entries, server then path, even without a source document, so formulas that
// pick one with @Subset still find their place.
Value FnDbName(Evaluator& ev, const Node&) {
  Value r;
  r.type = VType::Text;
  r.texts.push_back(ev.source() ? ev.source()->DatabaseServer() : std::string());
  r.texts.push_back(ev.source() ? ev.source()->DatabasePath() : std::string());
  return r;
}

// ------------------------------------------------------------ @Name

std::vector<std::string> Split(const std::string& s, char sep) {
  // Returns at least one part, and neighbouring separators give empty parts between them.
  // Canonicalize relies on this when it reads parts[0].
  std::vector<std::string> parts;
  std::size_t pos = 0;
  while (true) {
    const std::size_t at = s.find(sep, pos);
    parts.push_back(s.substr(pos, at == std::string::npos ? std::string::npos : at - pos));
    if (at == std::string::npos) break;
    pos = at + 1;
  }
  return parts;
}

// A name counts as canonical when an equals sign comes before the first slash: CN=Ann/O=Org does,
// Ann/Org does not.
bool IsCanonical(const std::string& s) {
  const std::size_t eq = s.find('=');
  const std::size_t slash = s.find('/');
  return eq != std::string::npos && (slash == std::string::npos || eq < slash);
}

// Strips the label from each part, so CN=Ann/OU=East/O=Org becomes Ann/East/Org. A part without a
// label is kept whole, and a name that isn't canonical is returned as it is.
std::string Abbreviate(const std::string& s) {
  if (!IsCanonical(s)) return s;
  std::string out;
  for (const auto& part : Split(s, '/')) {
    const std::size_t eq = part.find('=');
    if (!out.empty()) out += '/';
    out += eq == std::string::npos ? part : part.substr(eq + 1);
  }
  return out;
}

std::string CommonName(const std::string& s) {
  if (IsCanonical(s)) {
    for (const auto& part : Split(s, '/')) {
      const std::size_t eq = part.find('=');
      if (eq != std::string::npos && EqNoCase(std::string_view(part).substr(0, eq), "CN")) return part.substr(eq + 1);
    }
    // A canonical name without a CN part falls back to its first component: OU=East/O=Org gives
    // East.
    return Abbreviate(s).substr(0, Abbreviate(s).find('/'));
  }
  return s.substr(0, s.find('/'));
}

// The first part becomes CN, the last O and those between OU, so Ann/East/Org/US becomes
// CN=Ann/OU=East/O=Org/C=US. A name without a slash has no organization to label and is returned
// unchanged, as is one already canonical.
std::string Canonicalize(const std::string& s) {
  if (IsCanonical(s) || s.find('/') == std::string::npos) return s;
  std::vector<std::string> parts = Split(s, '/');
  std::string out = "CN=" + parts[0];
  std::size_t last = parts.size() - 1;
  std::string country;
  // A final two-letter part after an organization is the country.
  if (parts.size() >= 3 && parts[last].size() == 2) {
    country = parts[last];
    --last;
  }
  for (std::size_t i = 1; i < last; ++i) out += "/OU=" + parts[i];
  out += "/O=" + parts[last];
  if (!country.empty()) out += "/C=" + country;
  return out;
}

Value FnName(Evaluator& ev, const Node& n) {
  const Node& kw = *n.kids[0];
  std::string key;
  // The action may be a keyword in the source or computed text. Computed text may carry the square
  // brackets, which are removed so both forms compare alike.
  if (kw.kind == NodeKind::Keyword) {
    key = kw.text;
  } else {
    Value k = ev.Eval(kw);
    if (k.type != VType::Text || k.texts.empty()) return TypeError();
    key = k.texts[0];
    if (key.size() >= 2 && key.front() == '[' && key.back() == ']') key = key.substr(1, key.size() - 2);
  }
  // An unknown action ends in Unsupported before the name argument is evaluated, so fn is set by
  // the time MapText calls it.
  std::string (*fn)(const std::string&) = nullptr;
  if (EqNoCase(key, "CN")) fn = CommonName;
  else if (EqNoCase(key, "Abbreviate")) fn = Abbreviate;
  else if (EqNoCase(key, "Canonicalize")) fn = Canonicalize;
  else Unsupported("@Name([" + key + "])");
  return MapText(ev, ev.Eval(*n.kids[1]), fn);
}

// Names must be in lower case, because Find folds the name it looks for but not these. Several
// names may share a handler. Lowering a minimum count needs a look at the handler, which may index
// that argument without a check.
const FunctionInfo kFunctions[] = {
    {"all", 0, 0, FnTrue},
    {"true", 0, 0, FnTrue},
    {"yes", 0, 0, FnTrue},
    {"false", 0, 0, FnFalse},
    {"no", 0, 0, FnFalse},
    {"if", 3, -1, FnIf},
    {"do", 1, -1, FnDo},
    {"return", 1, 1, FnReturn},
    {"contains", 2, 2, AnyPair<TestContains>},
    {"begins", 2, 2, AnyPair<TestBegins>},
    {"ends", 2, 2, AnyPair<TestEnds>},
    {"left", 2, 2, FnSide<Side::Left>},
    {"right", 2, 2, FnSide<Side::Right>},
    {"leftback", 2, 2, FnSide<Side::LeftBack>},
    {"rightback", 2, 2, FnSide<Side::RightBack>},
    {"middle", 3, 3, FnMiddle},
    {"length", 1, 1, FnLength},
    {"trim", 1, 1, FnTrim},
    {"lowercase", 1, 1, FnLowerCase},
    {"uppercase", 1, 1, FnUpperCase},
    {"propercase", 1, 1, FnProperCase},
    {"text", 1, 2, FnText},
    {"texttonumber", 1, 1, FnTextToNumber},
    {"implode", 1, 2, FnImplode},
    {"explode", 1, 4, FnExplode},
    {"replacesubstring", 3, 3, FnReplaceSubstring},
    {"word", 3, 3, FnWord},
    {"newline", 0, 0, FnNewLine},
    {"char", 1, 1, FnChar},
    {"elements", 1, 1, FnElements},
    {"subset", 2, 2, FnSubset},
    {"member", 2, 2, FnMember},
    {"ismember", 2, 2, FnIsMember<false>},
    {"isnotmember", 2, 2, FnIsMember<true>},
    {"unique", 0, 1, FnUnique},
    {"isavailable", 1, 1, FnIsAvailable<true>},
    {"isunavailable", 1, 1, FnIsAvailable<false>},
    {"istext", 1, 1, FnIsType<VType::Text>},
    {"isnumber", 1, 1, FnIsType<VType::Number>},
    {"istime", 1, 1, FnIsType<VType::Time>},
    {"iserror", 1, 1, FnIsType<VType::Error>},
    {"sum", 1, -1, FnSum},
    {"max", 1, -1, FnMaxMin<true>},
    {"min", 1, -1, FnMaxMin<false>},
    {"abs", 1, 1, FnAbs},
    {"round", 1, 2, FnRound},
    {"integer", 1, 1, FnInteger},
    {"now", 0, 2, FnNow},
    {"today", 0, 0, FnToday},
    {"date", 1, 6, FnDate},
    {"year", 1, 1, FnPart<Part::Year>},
    {"month", 1, 1, FnPart<Part::Month>},
    {"day", 1, 1, FnPart<Part::Day>},
    {"hour", 1, 1, FnPart<Part::Hour>},
    {"minute", 1, 1, FnPart<Part::Minute>},
    {"second", 1, 1, FnPart<Part::Second>},
    {"adjust", 7, 8, FnAdjust},
    {"created", 0, 0, FnCreated},
    {"modified", 0, 0, FnModified},
    {"documentuniqueid", 0, 0, FnDocumentUniqueID},
    {"noteid", 0, 0, FnNoteID},
    {"isresponsedoc", 0, 0, FnIsResponseDoc},
    {"username", 0, 0, FnUserName},
    {"name", 2, 2, FnName},
    {"dbname", 0, 0, FnDbName},
    // Document states: a server never has a document open in an editor.
    {"isnewdoc", 0, 0, FnFalse},
    {"isdocbeingloaded", 0, 0, FnFalse},
    {"isdocbeingsaved", 0, 0, FnFalse},
    {"isdocbeingmailed", 0, 0, FnFalse},
    {"isdocbeingedited", 0, 0, FnFalse},
    {"isdocbeingrecalculated", 0, 0, FnFalse},
    {"isdocbeingmodified", 0, 0, FnFalse},
};

// Scans the table in order and returns the first match, or null. The pointer stays valid because
// the table is static.
const FunctionInfo* Find(std::string_view name) {
  const std::string k = Lower(name);
  for (const auto& f : kFunctions)
    if (k == f.name) return &f;
  return nullptr;
}

}  // namespace

bool IsSupportedFunction(std::string_view name) { return Find(name) != nullptr; }

// When the name is unknown it returns false and leaves both outputs untouched, so callers must
// test the result before using them.
bool FunctionArity(std::string_view name, int* min_args, int* max_args) {
  const FunctionInfo* f = Find(name);
  if (!f) return false;
  *min_args = f->min_args;
  *max_args = f->max_args;
  return true;
}

// Hands over the unevaluated node, which lets @If choose its branches and @IsAvailable read a bare
// name. The argument count isn't compared with the table here, so it must already match
// FunctionArity.
Value CallFunction(Evaluator& ev, const Node& call) {
  const FunctionInfo* f = Find(call.text);
  if (!f) Unsupported("@" + std::string(call.text));
  return f->fn(ev, call);
}

}  // namespace qv::formula
