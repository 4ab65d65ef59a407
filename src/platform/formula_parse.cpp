// Lexer and parser of the formula language.
//
// Precedence, loosest first: & | ; prefix ! ; comparisons (= != <> =! ><
// < > <= >= and their permuted * forms) ; + - *+ *- ; * / ** */ ; prefix
// + - ; list concatenation ":" ; subscript name[n] or (expr)[n]. Runs of one precedence level become a single
// Chain node, so long operator chains do not deepen the tree; real nesting
// (parentheses, calls, prefix operators, subscripts) is bounded by
// kFormulaMaxDepth.
//
// "[" opens a subscript only right after a name or a closing parenthesis of
// a parenthesised expression (the parser tells the lexer so); anywhere else
// it opens a [date-time] or [Keyword] literal, as before. A subscript is not
// followed by another: (x[1])[1] nests them.
#include "platform/formula_internal.h"

#include <cctype>
#include <cstdlib>
#include <cstring>

namespace qv::formula {
namespace {

// Turns formula text into a tree of nodes collected in a Program, or into an error status with the
// byte offset and length of the offending spot. One Parser object holds a cursor into the source
// and a single current token. Next scans from the cursor and overwrites that token, while the
// grammar methods read it and descend from statements through the operator levels to single
// operands. On success a grammar method leaves the current token just past what it consumed. A
// false return travels straight up the call chain, so the first recorded error is the one
// reported.
enum class Tok : std::uint8_t {
  End, Number, String, Bracket, Ident, AtName, LParen, RParen, Semi, Assign, Colon, Operator, Bang,
  LSubscript, RSubscript,  // "[" after an operand, and "]"
};

// Offset and length count source bytes, so errors can mark the token. For a string they span the
// delimiters and backslashes that text leaves out: "ab" has length 4 but two characters of text.
struct Token {
  Tok kind = Tok::End;
  std::uint32_t offset = 0;
  std::uint32_t length = 0;
  std::string text;  // string contents, identifier, bracket contents, function name
  double number = 0;
  Op op = Op::Add;   // Tok::Operator
  bool unary_ok = false;  // + or - usable as a prefix operator
};

// Bytes from 0x80 up count as letters, so a name holding LMBCS multi-byte characters is not cut at
// its first non-ASCII byte. The parameter is unsigned because isalpha is undefined for negative
// values.
bool IsIdentStart(unsigned char c) { return std::isalpha(c) || c == '_' || c == '$' || c >= 0x80; }
bool IsIdentChar(unsigned char c) { return IsIdentStart(c) || std::isdigit(c); }

// Folds case byte by byte, which is enough for the ASCII words it is compared with here (the
// keywords and "If").
bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

// Meant for one Run per object: cursor, nesting depth and the unsupported flag start at zero and
// are not reset. The source is held as a view, so its bytes must stay alive until Run returns.
class Parser {
 public:
  Parser(std::string_view src, ParseError* err) : src_(src), err_(err) {}

  // Parses statements separated by semicolons until End. Statements are appended as they are
  // finished, so after a failure the Program may already hold the ones before the error.
  bool Run(Program* prog) {
    if (!Next()) return false;
    bool any = false;
    while (true) {
      // Leading, doubled and trailing semicolons are skipped here, so ";;a;" yields one statement.
      if (tok_.kind == Tok::Semi) {  // empty statement
        if (!Next()) return false;
        continue;
      }
      if (tok_.kind == Tok::End) break;
      std::unique_ptr<Node> st;
      if (!Statement(&st)) return false;
      // Remarks are kept as statements but do not count as content: a source made only of REM
      // statements fails below, just like an empty one.
      if (st->kind != NodeKind::Rem) any = true;
      if (st->kind == NodeKind::Select) prog->flags |= FORMULA_FLAG_SELECT;
      prog->statements.push_back(std::move(st));
      if (tok_.kind == Tok::Semi) {
        if (!Next()) return false;
        continue;
      }
      // Two statements need a semicolon between them; in "a b" the error points at b.
      if (tok_.kind != Tok::End) return Fail(tok_, ERR_QV_FORMULA_SYNTAX);
    }
    if (!any) {
      err_->status = ERR_QV_FORMULA_SYNTAX;  // no main or selection expression
      // No token is to blame here, so the error is an empty range at the end of the source.
      err_->offset = static_cast<std::uint32_t>(src_.size());
      err_->length = 0;
      return false;
    }
    // A function outside the supported set does not stop the parse; the tree is still complete and
    // only the flag tells the caller.
    if (unsupported_) prog->flags |= FORMULA_FLAG_UNSUPPORTED;
    return true;
  }

 private:
  // ------------------------------------------------------------ lexer
  bool LexFail(std::size_t at, std::size_t len) {
    err_->status = ERR_QV_FORMULA_SYNTAX;
    err_->offset = static_cast<std::uint32_t>(at);
    err_->length = static_cast<std::uint32_t>(len);
    return false;
  }

  // Reads the next token; after_operand: the token before was a name or a
  // parenthesised expression, so "[" opens a subscript.
  bool Next(bool after_operand = false) {
    Token t;
    // Whitespace (NUL is Notes' own line separator in stored text).
    while (pos_ < src_.size()) {
      unsigned char c = static_cast<unsigned char>(src_[pos_]);
      if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v' || c == 0) ++pos_;
      else break;
    }
    t.offset = static_cast<std::uint32_t>(pos_);
    // The end is a normal token with length 0, and asking again gives it again, so the grammar
    // needs no separate end test.
    if (pos_ >= src_.size()) {
      t.kind = Tok::End;
      tok_ = std::move(t);
      return true;
    }
    const std::size_t start = pos_;
    unsigned char c = static_cast<unsigned char>(src_[pos_]);
    // Yields NUL past the end, which matches no operator character, so the tests below need no
    // bounds checks.
    auto peek = [&](std::size_t k) -> char { return pos_ + k < src_.size() ? src_[pos_ + k] : '\0'; };
    // Fills in an operator token and steps over its n characters. Only + and - pass unary, which
    // is what lets Unary accept them as prefixes.
    auto op = [&](Op o, std::size_t n, bool unary = false) {
      t.kind = Tok::Operator;
      t.op = o;
      t.unary_ok = unary;
      pos_ += n;
    };
    if (c == '"' || c == '{') {
      const char close = c == '"' ? '"' : '}';
      ++pos_;
      bool closed = false;
      while (pos_ < src_.size()) {
        char d = src_[pos_];
        // The escape is tested before the closing delimiter, so \" inside quotes or \} inside
        // braces does not end the string. A backslash as the very last byte has nothing to escape
        // and falls through as an ordinary character; the string then counts as unclosed.
        if (d == '\\' && pos_ + 1 < src_.size()) {  // backslash takes the next character as it is
          t.text.push_back(src_[pos_ + 1]);
          pos_ += 2;
          continue;
        }
        ++pos_;
        if (d == close) {
          closed = true;
          break;
        }
        t.text.push_back(d);
      }
      // The marked range runs from the opening delimiter to the end of the source, as everything
      // after it was taken as string contents.
      if (!closed) return LexFail(start, src_.size() - start);
      t.kind = Tok::String;
    } else if (c == '[' && after_operand) {
      t.kind = Tok::LSubscript;
      ++pos_;
    } else if (c == '[') {
      // Bracket contents are taken raw up to the first "]"; there is no escape. Whether they form
      // a time or a keyword is decided later, in Primary.
      std::size_t end = src_.find(']', pos_ + 1);
      if (end == std::string_view::npos) return LexFail(start, src_.size() - start);
      t.kind = Tok::Bracket;
      t.text = std::string(src_.substr(pos_ + 1, end - pos_ - 1));
      pos_ = end + 1;
    } else if (std::isdigit(c) || (c == '.' && std::isdigit(static_cast<unsigned char>(peek(1))))) {
      // Accepts "12", "1.5", "1." and ".5". A sign is not part of the number; it becomes an
      // operator token of its own.
      std::size_t p = pos_;
      while (p < src_.size() && std::isdigit(static_cast<unsigned char>(src_[p]))) ++p;
      if (p < src_.size() && src_[p] == '.') {
        ++p;
        while (p < src_.size() && std::isdigit(static_cast<unsigned char>(src_[p]))) ++p;
      }
      // The exponent is scanned with a second index and accepted only if a digit follows. "2e5" is
      // one number, while "2e" stays the number 2 followed by the name e.
      if (p < src_.size() && (src_[p] == 'e' || src_[p] == 'E')) {
        std::size_t q = p + 1;
        if (q < src_.size() && (src_[q] == '+' || src_[q] == '-')) ++q;
        if (q < src_.size() && std::isdigit(static_cast<unsigned char>(src_[q]))) {
          while (q < src_.size() && std::isdigit(static_cast<unsigned char>(src_[q]))) ++q;
          p = q;
        }
      }
      // Copied out because strtod needs a terminated string, which a view into the source does not
      // give.
      std::string num(src_.substr(pos_, p - pos_));
      t.kind = Tok::Number;
      t.number = std::strtod(num.c_str(), nullptr);
      pos_ = p;
    } else if (c == '@') {
      std::size_t p = pos_ + 1;
      while (p < src_.size() && IsIdentChar(static_cast<unsigned char>(src_[p]))) ++p;
      // A lone "@" with no name behind it is an error.
      if (p == pos_ + 1) return LexFail(start, 1);
      t.kind = Tok::AtName;
      // The "@" is dropped, so function lookups and the "If" test work with the bare name.
      t.text = std::string(src_.substr(pos_ + 1, p - pos_ - 1));
      pos_ = p;
    } else if (IsIdentStart(c)) {
      std::size_t p = pos_;
      while (p < src_.size() && IsIdentChar(static_cast<unsigned char>(src_[p]))) ++p;
      t.kind = Tok::Ident;
      t.text = std::string(src_.substr(pos_, p - pos_));
      pos_ = p;
    } else {
      // Two characters of look-ahead cover the longest operators, such as "*<=". Within each case
      // the longer spellings are tried before the shorter ones.
      const char n1 = peek(1), n2 = peek(2);
      switch (c) {
        case '(': t.kind = Tok::LParen; ++pos_; break;
        case ')': t.kind = Tok::RParen; ++pos_; break;
        case ']': t.kind = Tok::RSubscript; ++pos_; break;
        case ';': t.kind = Tok::Semi; ++pos_; break;
        case ':':
          if (n1 == '=') { t.kind = Tok::Assign; pos_ += 2; }
          else { t.kind = Tok::Colon; ++pos_; }
          break;
        case '+': op(Op::Add, 1, true); break;
        case '-': op(Op::Sub, 1, true); break;
        case '/': op(Op::Div, 1); break;
        case '&': op(Op::And, 1); break;
        case '|': op(Op::Or, 1); break;
        // Not-equal has four spellings, "=!", "!=", "<>" and "><", all giving Op::Ne, so later
        // stages see a single operator.
        case '=':
          if (n1 == '!') op(Op::Ne, 2);
          else op(Op::Eq, 1);
          break;
        case '!':
          if (n1 == '=') op(Op::Ne, 2);
          else { t.kind = Tok::Bang; ++pos_; }
          break;
        case '<':
          if (n1 == '>') op(Op::Ne, 2);
          else if (n1 == '=') op(Op::Le, 2);
          else op(Op::Lt, 1);
          break;
        case '>':
          if (n1 == '<') op(Op::Ne, 2);
          else if (n1 == '=') op(Op::Ge, 2);
          else op(Op::Gt, 1);
          break;
        // Longest match has a visible effect: "2*-3" is read as 2, the operator "*-", and 3, not
        // as 2 times minus 3; a space after the "*" gives the product. "*<>" and "*<=" must be
        // tested before "*<", or their last character would be left over as a separate token.
        case '*':
          if (n1 == '+') op(Op::PAdd, 2);
          else if (n1 == '-') op(Op::PSub, 2);
          else if (n1 == '*') op(Op::PMul, 2);
          else if (n1 == '/') op(Op::PDiv, 2);
          else if (n1 == '=') op(Op::PEq, 2);
          else if (n1 == '!' && n2 == '=') op(Op::PNe, 3);
          else if (n1 == '<' && n2 == '>') op(Op::PNe, 3);
          else if (n1 == '<' && n2 == '=') op(Op::PLe, 3);
          else if (n1 == '>' && n2 == '=') op(Op::PGe, 3);
          else if (n1 == '<') op(Op::PLt, 2);
          else if (n1 == '>') op(Op::PGt, 2);
          else op(Op::Mul, 1);
          break;
        default:
          return LexFail(start, 1);
      }
    }
    t.length = static_cast<std::uint32_t>(pos_ - start);
    tok_ = std::move(t);
    return true;
  }

  // ------------------------------------------------------------ parser
  bool Fail(const Token& at, STATUS s) {
    err_->status = s;
    err_->offset = at.offset;
    err_->length = at.length;
    return false;
  }

  // Offset is where the construct starts; for chains and subscripts callers pass the first
  // operand's offset.
  std::unique_ptr<Node> Make(NodeKind k, std::uint32_t offset) {
    auto n = std::make_unique<Node>();
    n->kind = k;
    n->offset = offset;
    return n;
  }

  // Enters one level of nesting; false (with a bound status) past the bound.
  bool Enter() {
    // Recursion through prefix operators, calls and expressions passes here, which keeps hostile
    // or accidental nesting from exhausting the stack. A false return must end the parse, because
    // the counter has already been raised.
    if (++depth_ > kFormulaMaxDepth) return Fail(tok_, ERR_QV_FORMULA_LIMIT);
    return true;
  }
  // Pairs with a successful Enter. Some failure paths skip it, which does no harm since the parse
  // is given up then.
  void Leave() { --depth_; }

  static bool IsKeyword(const Token& t, const char* word) {
    return t.kind == Tok::Ident && EqualsNoCase(t.text, word);
  }

  // name := expr, after the keyword (if any) was consumed.
  bool AssignTail(NodeKind kind, std::uint32_t offset, std::unique_ptr<Node>* out) {
    if (tok_.kind != Tok::Ident) return Fail(tok_, ERR_QV_FORMULA_SYNTAX);
    auto n = Make(kind, offset);
    n->text = tok_.text;
    if (!Next()) return false;
    if (tok_.kind != Tok::Assign) return Fail(tok_, ERR_QV_FORMULA_SYNTAX);
    if (!Next()) return false;
    std::unique_ptr<Node> value;
    if (!Expr(&value)) return false;
    n->kids.push_back(std::move(value));
    *out = std::move(n);
    return true;
  }

  // A statement or a function argument that may be an assignment.
  bool Assignable(std::unique_ptr<Node>* out, bool* handled) {
    *handled = true;
    const std::uint32_t off = tok_.offset;
    // After one of these keywords the assignment is mandatory: "FIELD x" without := is a syntax
    // error, not an expression.
    if (IsKeyword(tok_, "FIELD") || IsKeyword(tok_, "DEFAULT") || IsKeyword(tok_, "ENVIRONMENT")) {
      NodeKind k = IsKeyword(tok_, "FIELD") ? NodeKind::Field
                   : IsKeyword(tok_, "DEFAULT") ? NodeKind::Default
                                                : NodeKind::Environment;
      if (!Next()) return false;
      return AssignTail(k, off, out);
    }
    if (tok_.kind == Tok::Ident) {
      // name := expr needs one token of look-ahead past the name.
      std::size_t save_pos = pos_;
      Token save = tok_;
      // Scanned as after an operand, so that in "x[1]" the bracket is read as a subscript opener.
      // Read as a literal, an index containing its own "]" or lacking one would be scanned
      // wrongly.
      if (!Next(true)) return false;
      const bool assign = tok_.kind == Tok::Assign;
      pos_ = save_pos;
      tok_ = std::move(save);
      // The state is already rewound to the name here, because AssignTail reads the name itself.
      if (assign) return AssignTail(NodeKind::Assign, off, out);
    }
    *handled = false;
    return true;
  }

  // REM and SELECT are recognised only at this level. Assignments are tried next, and whatever
  // remains must be an expression.
  bool Statement(std::unique_ptr<Node>* out) {
    const std::uint32_t off = tok_.offset;
    // The remark must be one string literal, so semicolons inside it do not end the statement.
    if (IsKeyword(tok_, "REM")) {
      if (!Next()) return false;
      auto n = Make(NodeKind::Rem, off);
      if (tok_.kind != Tok::String) return Fail(tok_, ERR_QV_FORMULA_SYNTAX);
      n->text = tok_.text;
      if (!Next()) return false;
      *out = std::move(n);
      return true;
    }
    if (IsKeyword(tok_, "SELECT")) {
      if (!Next()) return false;
      auto n = Make(NodeKind::Select, off);
      std::unique_ptr<Node> e;
      if (!Expr(&e)) return false;
      n->kids.push_back(std::move(e));
      *out = std::move(n);
      return true;
    }
    bool handled = false;
    if (!Assignable(out, &handled)) return false;
    if (handled) return true;
    return Expr(out);
  }

  // Entry point for every nested expression: parentheses, arguments, subscripts and assigned
  // values. Each one costs a level of depth.
  bool Expr(std::unique_ptr<Node>* out) {
    if (!Enter()) return false;
    bool ok = Logical(out);
    Leave();
    return ok;
  }

  // Builds one level: operand (op operand)*, ops accepted by the predicate.
  template <typename Sub, typename Accept>
  bool Level(std::unique_ptr<Node>* out, Sub sub, Accept accept) {
    std::unique_ptr<Node> first;
    if (!(this->*sub)(&first)) return false;
    if (!(tok_.kind == Tok::Operator && accept(tok_.op))) {
      *out = std::move(first);
      return true;
    }
    auto chain = Make(NodeKind::Chain, first->offset);
    chain->kids.push_back(std::move(first));
    while (tok_.kind == Tok::Operator && accept(tok_.op)) {
      chain->ops.push_back(tok_.op);
      if (!Next()) return false;
      std::unique_ptr<Node> k;
      if (!(this->*sub)(&k)) return false;
      chain->kids.push_back(std::move(k));
    }
    *out = std::move(chain);
    return true;
  }

  // And and Or share one level with equal rank: "a | b & c" becomes a single chain with ops Or,
  // And in source order.
  bool Logical(std::unique_ptr<Node>* out) {
    return Level(out, &Parser::NotLevel, [](Op o) { return o == Op::And || o == Op::Or; });
  }

  // Recurses on itself so that "!!a" nests two Not nodes. As the operand goes down to Compare, "!a
  // = b" negates the whole comparison.
  bool NotLevel(std::unique_ptr<Node>* out) {
    if (tok_.kind == Tok::Bang) {
      const std::uint32_t off = tok_.offset;
      if (!Next()) return false;
      if (!Enter()) return false;
      std::unique_ptr<Node> k;
      bool ok = NotLevel(&k);
      Leave();
      if (!ok) return false;
      auto n = Make(NodeKind::Not, off);
      n->kids.push_back(std::move(k));
      *out = std::move(n);
      return true;
    }
    return Compare(out);
  }

  bool Compare(std::unique_ptr<Node>* out) {
    // The range tests here and in the next two levels rely on the order of Op's enumerators; an
    // operator added in the wrong place would silently change its precedence.
    return Level(out, &Parser::Additive, [](Op o) { return o >= Op::Eq && o <= Op::PGe; });
  }
  bool Additive(std::unique_ptr<Node>* out) {
    return Level(out, &Parser::Multiplicative, [](Op o) { return o >= Op::Add && o <= Op::PSub; });
  }
  bool Multiplicative(std::unique_ptr<Node>* out) {
    return Level(out, &Parser::ListLevel, [](Op o) { return o >= Op::Mul && o <= Op::PDiv; });
  }

  // Written out instead of using Level because ":" has its own token kind and carries no Op;
  // Concat is filled in by hand to keep the chain's shape the same.
  bool ListLevel(std::unique_ptr<Node>* out) {
    std::unique_ptr<Node> first;
    if (!Unary(&first)) return false;
    if (tok_.kind != Tok::Colon) {
      *out = std::move(first);
      return true;
    }
    auto chain = Make(NodeKind::Chain, first->offset);
    chain->kids.push_back(std::move(first));
    while (tok_.kind == Tok::Colon) {
      chain->ops.push_back(Op::Concat);
      if (!Next()) return false;
      std::unique_ptr<Node> k;
      if (!Unary(&k)) return false;
      chain->kids.push_back(std::move(k));
    }
    *out = std::move(chain);
    return true;
  }

  // Each sign adds one node and one depth level, so a long run such as "- - - a" hits the nesting
  // limit instead of overflowing the stack.
  bool Unary(std::unique_ptr<Node>* out) {
    if (tok_.kind == Tok::Operator && tok_.unary_ok) {
      const NodeKind k = tok_.op == Op::Sub ? NodeKind::Negate : NodeKind::Plus;
      const std::uint32_t off = tok_.offset;
      if (!Next()) return false;
      if (!Enter()) return false;
      std::unique_ptr<Node> kid;
      bool ok = Unary(&kid);
      Leave();
      if (!ok) return false;
      auto n = Make(k, off);
      n->kids.push_back(std::move(kid));
      *out = std::move(n);
      return true;
    }
    return Primary(out);
  }

  bool Primary(std::unique_ptr<Node>* out) {
    // A copy, because Next overwrites tok_ while the name, value and position are still needed for
    // the node and for errors.
    const Token t = tok_;
    switch (t.kind) {
      case Tok::Number: {
        auto n = Make(NodeKind::Number, t.offset);
        n->number = t.number;
        *out = std::move(n);
        return Next();
      }
      case Tok::String: {
        auto n = Make(NodeKind::Text, t.offset);
        n->text = t.text;
        *out = std::move(n);
        return Next();
      }
      case Tok::Bracket: {
        std::string_view inner = t.text;
        while (!inner.empty() && inner.front() == ' ') inner.remove_prefix(1);
        // A leading digit, after spaces, selects a time, and then a malformed one is an error
        // rather than a keyword: "[13/45]" fails, "[abc]" is a Keyword.
        if (!inner.empty() && std::isdigit(static_cast<unsigned char>(inner.front()))) {
          auto n = Make(NodeKind::Time, t.offset);
          if (!ParseTimeLiteral(t.text, &n->time)) return Fail(t, ERR_QV_FORMULA_SYNTAX);
          *out = std::move(n);
        } else {
          auto n = Make(NodeKind::Keyword, t.offset);
          n->text = t.text;
          *out = std::move(n);
        }
        return Next();
      }
      case Tok::Ident: {
        if (IsKeyword(t, "SELECT") || IsKeyword(t, "FIELD") || IsKeyword(t, "DEFAULT") ||
            IsKeyword(t, "REM") || IsKeyword(t, "ENVIRONMENT"))
          return Fail(t, ERR_QV_FORMULA_SYNTAX);  // a keyword is no value
        auto n = Make(NodeKind::Name, t.offset);
        n->text = t.text;
        *out = std::move(n);
        // Passing true here, and after a closing parenthesis below, is what makes a following "["
        // a subscript.
        return Next(true) && Subscript(out);
      }
      case Tok::AtName: {
        auto n = Make(NodeKind::Call, t.offset);
        n->text = t.text;
        // The flag is sticky; one such call anywhere marks the whole program.
        if (!IsSupportedFunction(t.text)) unsupported_ = true;
        if (!Next()) return false;
        // Parentheses are optional: a bare "@Name" is a call with no arguments, the same node as
        // "@Name()".
        if (tok_.kind == Tok::LParen) {
          // The call takes one level and each argument's Expr another, so nested calls use up
          // depth twice as fast as plain parentheses.
          if (!Enter()) return false;
          if (!Next()) return false;
          if (tok_.kind != Tok::RParen) {
            while (true) {
              std::unique_ptr<Node> arg;
              bool handled = false;
              if (!Assignable(&arg, &handled)) return false;
              if (!handled && !Expr(&arg)) return false;
              n->kids.push_back(std::move(arg));
              // A semicolon promises another argument, so "@F(a;)" fails when the expression
              // parser meets ")".
              if (tok_.kind == Tok::Semi) {
                if (!Next()) return false;
                continue;
              }
              break;
            }
          }
          if (tok_.kind != Tok::RParen) return Fail(tok_, ERR_QV_FORMULA_SYNTAX);
          // Plain Next: a "[" right after a call is read as a literal, not a subscript. Wrapping
          // the call in parentheses makes it subscriptable.
          if (!Next()) return false;
          Leave();
        }
        // Functions we evaluate are held to their numbers of arguments.
        int lo = 0, hi = 0;
        const int count = static_cast<int>(n->kids.size());
        // A negative hi means no upper limit. "If" also needs an odd count, as its arguments are
        // condition and value pairs plus a final else: 3 or 5 pass, 4 fails. The error marks the
        // function name.
        if (FunctionArity(n->text, &lo, &hi) &&
            (count < lo || (hi >= 0 && count > hi) || (EqualsNoCase(n->text, "If") && count % 2 == 0)))
          return Fail(t, ERR_QV_FORMULA_SYNTAX);
        *out = std::move(n);
        return true;
      }
      case Tok::LParen: {
        if (!Next()) return false;
        std::unique_ptr<Node> e;
        if (!Expr(&e)) return false;
        if (tok_.kind != Tok::RParen) return Fail(tok_, ERR_QV_FORMULA_SYNTAX);
        *out = std::move(e);
        return Next(true) && Subscript(out);
      }
      default:
        return Fail(t, ERR_QV_FORMULA_SYNTAX);
    }
  }

  // operand [ expr ], when the current token opens a subscript; *operand
  // becomes the subscript node. Otherwise nothing changes.
  bool Subscript(std::unique_ptr<Node>* operand) {
    if (tok_.kind != Tok::LSubscript) return true;
    auto n = Make(NodeKind::Subscript, (*operand)->offset);
    if (!Next()) return false;
    std::unique_ptr<Node> index;
    if (!Expr(&index)) return false;
    if (tok_.kind != Tok::RSubscript) return Fail(tok_, ERR_QV_FORMULA_SYNTAX);
    // Kid 0 is the operand and kid 1 the index. The old operand is moved into the new node before
    // *operand is overwritten.
    n->kids.push_back(std::move(*operand));
    n->kids.push_back(std::move(index));
    *operand = std::move(n);
    // Called without the operand flag, so a second "[" straight after is not taken as a subscript.
    return Next();
  }

  std::string_view src_;
  // Written without a null check on every failure, so the caller must supply it.
  ParseError* err_;
  // First byte not yet scanned, that is, just past tok_.
  std::size_t pos_ = 0;
  Token tok_;
  // Open nesting levels, compared with kFormulaMaxDepth in Enter.
  int depth_ = 0;
  bool unsupported_ = false;
};

}  // namespace

// The error is filled in only when this returns false; on success it is left untouched.
bool Parse(std::string_view source, Program* program, ParseError* error) {
  Parser p(source, error);
  return p.Run(program);
}

}  // namespace qv::formula
