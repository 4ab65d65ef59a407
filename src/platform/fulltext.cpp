// Full-text search through an SQLite FTS5 table in the database file.
//
// The index ("fulltext", rowid = note id) holds one row per document: the
// text of its text, text-list, number and time items, the text records of
// its rich-text items, the text parts of its MIME items and the names of its
// attachments, all as UTF-8. FullTextBegin creates and fills it; from then
// on every NSFNoteUpdate of the database rewrites the note's row inside its
// own transaction (FullTextNoteWritten), so the index never lags behind the
// notes. Deletion stubs are filtered out at query time.
//
// Queries are parsed here into a small tree (words, "phrases", word*,
// AND/&, OR/|/ACCRUE, NOT/!, parentheses). Every word or phrase becomes one
// FTS5 string in double quotes (inner quotes doubled) bound as an SQL
// parameter; the operators are applied to the resulting id sets in C++. No
// part of the query text is ever spliced into SQL or into FTS5 syntax.
#include "platform/fulltext.h"

#include "platform/base64.h"
#include "platform/cset.h"
#include "platform/handles.h"
#include "platform/idtable.h"
#include "platform/nsf_internal.h"
#include "platform/status.h"

#include <unicode/ucnv.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace qv {
namespace nsf {
namespace {

constexpr const char* kCreateIndex =
    "CREATE VIRTUAL TABLE IF NOT EXISTS fulltext USING fts5("
    "body, tokenize = 'unicode61 remove_diacritics 2')";

bool IndexExists(sqlite3* sql) {
  Stmt q(sql, "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'fulltext'");
  return q.ok() && q.step() == SQLITE_ROW;
}

// ---------------------------------------------------------------------------
// The text of a note.

std::string LmbcsToUtf8(const BYTE* p, size_t n) {
  if (n == 0) return {};
  std::string out(n * 3 + 4, '\0');
  DWORD got = CsetTranslateMode(CSET_MODE_LMBCS_TO_NATIVE, p, static_cast<DWORD>(n), out.data(),
                                static_cast<DWORD>(out.size()));
  out.resize(got);
  return out;
}

void AppendText(std::string* to, const std::string& text) {
  if (text.empty()) return;
  if (!to->empty()) to->push_back('\n');
  to->append(text);
}

STATUS RichTextStep(const BYTE* record, WORD signature, DWORD length, void* context) {
  auto* out = static_cast<std::string*>(context);
  constexpr WORD kText = 0xFF85;       // CDTEXT: word header, font id, then the text
  constexpr WORD kParagraph = 0x0081;  // a new paragraph
  if (signature == kText && length > 8) {
    out->append(LmbcsToUtf8(record + 8, length - 8));
  } else if (signature == kParagraph) {
    out->push_back('\n');
  }
  return NOERROR;
}

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string Trim(const std::string& s) {
  size_t b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return {};
  size_t e = s.find_last_not_of(" \t\r\n");
  return s.substr(b, e - b + 1);
}

// A header field of a MIME part's header block (unfolded), "" when absent.
std::string HeaderValue(const std::string& headers, const std::string& name) {
  std::string unfolded;
  for (size_t i = 0; i < headers.size(); ++i) {
    if (headers[i] == '\r') continue;
    if (headers[i] == '\n' && i + 1 < headers.size() && (headers[i + 1] == ' ' || headers[i + 1] == '\t'))
      continue;
    unfolded.push_back(headers[i]);
  }
  const std::string want = Lower(name) + ":";
  size_t at = 0;
  while (at < unfolded.size()) {
    size_t end = unfolded.find('\n', at);
    if (end == std::string::npos) end = unfolded.size();
    std::string line = unfolded.substr(at, end - at);
    if (Lower(line.substr(0, want.size())) == want) return Trim(line.substr(want.size()));
    at = end + 1;
  }
  return {};
}

// A parameter of a structured header value (charset="utf-8").
std::string HeaderParameter(const std::string& value, const std::string& name) {
  const std::string low = Lower(value);
  const std::string want = Lower(name) + "=";
  size_t at = 0;
  while ((at = low.find(want, at)) != std::string::npos) {
    if (at == 0 || low[at - 1] == ';' || low[at - 1] == ' ' || low[at - 1] == '\t') {
      size_t v = at + want.size();
      if (v < value.size() && value[v] == '"') {
        size_t close = value.find('"', v + 1);
        return value.substr(v + 1, close == std::string::npos ? std::string::npos : close - v - 1);
      }
      size_t end = value.find_first_of("; \t", v);
      return value.substr(v, end == std::string::npos ? std::string::npos : end - v);
    }
    at += want.size();
  }
  return {};
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

std::string DecodeQuotedPrintable(const std::string& in) {
  std::string out;
  for (size_t i = 0; i < in.size(); ++i) {
    if (in[i] != '=') {
      out.push_back(in[i]);
      continue;
    }
    if (i + 1 < in.size() && (in[i + 1] == '\r' || in[i + 1] == '\n')) {  // soft line break
      i += (in[i + 1] == '\r' && i + 2 < in.size() && in[i + 2] == '\n') ? 2 : 1;
      continue;
    }
    int hi = i + 2 < in.size() ? HexDigit(in[i + 1]) : -1;
    int lo = i + 2 < in.size() ? HexDigit(in[i + 2]) : -1;
    if (hi < 0 || lo < 0) {
      out.push_back('=');
      continue;
    }
    out.push_back(static_cast<char>(hi * 16 + lo));
    i += 2;
  }
  return out;
}

// Text in a named character set to UTF-8 through ICU; the bytes as they are
// when the set is unknown or the text is already UTF-8 or ASCII.
std::string CharsetToUtf8(const std::string& text, const std::string& charset) {
  const std::string cs = Lower(charset);
  if (text.empty() || cs.empty() || cs == "utf-8" || cs == "utf8" || cs == "us-ascii") return text;
  UErrorCode err = U_ZERO_ERROR;
  int32_t need = ucnv_convert("UTF-8", cs.c_str(), nullptr, 0, text.data(),
                              static_cast<int32_t>(text.size()), &err);
  if (err != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(err)) return text;
  std::string out(static_cast<size_t>(need) + 1, '\0');
  err = U_ZERO_ERROR;
  int32_t got = ucnv_convert("UTF-8", cs.c_str(), out.data(), static_cast<int32_t>(out.size()),
                             text.data(), static_cast<int32_t>(text.size()), &err);
  if (U_FAILURE(err)) return text;
  out.resize(static_cast<size_t>(got));
  return out;
}

// HTML to its text: tags and the content of style and script elements go.
std::string HtmlText(const std::string& html) {
  std::string out;
  const std::string low = Lower(html);
  size_t i = 0;
  while (i < html.size()) {
    if (html[i] != '<') {
      out.push_back(html[i++]);
      continue;
    }
    for (const char* skip : {"<style", "<script"}) {
      if (low.compare(i, std::strlen(skip), skip) == 0) {
        std::string close = std::string("</") + (skip + 1);
        size_t end = low.find(close, i);
        i = end == std::string::npos ? html.size() : end;
        break;
      }
    }
    size_t gt = html.find('>', i);
    i = gt == std::string::npos ? html.size() : gt + 1;
    out.push_back(' ');
  }
  return out;
}

// The text of one MIME part value (after the type word): text/* parts only,
// transfer encoding undone, character set translated, HTML tags removed.
std::string MimePartText(const BYTE* v, size_t n) {
  constexpr size_t kHeader = 20;
  constexpr DWORD kBodyInObject = 0x04;
  if (n < kHeader) return {};
  const DWORD flags = GetD(v + 2);
  const size_t count = GetW(v + 8);
  const size_t boundary = GetW(v + 10);
  const size_t headers_len = GetW(v + 12);
  if ((flags & kBodyInObject) != 0) return {};
  const size_t data_end = std::min(n, kHeader + count);
  if (kHeader + headers_len + boundary > data_end) return {};
  const std::string headers(reinterpret_cast<const char*>(v + kHeader), headers_len);
  const size_t body_at = kHeader + headers_len + boundary;
  std::string body(reinterpret_cast<const char*>(v + body_at), data_end - body_at);

  std::string type = Lower(HeaderValue(headers, "Content-Type"));
  // strcspn rather than find(';'): g++ 12 at -O3 reports a false
  // out-of-bounds read inside the inlined find.
  const std::string media = Trim(type.substr(0, std::strcspn(type.c_str(), ";")));
  if (!media.empty() && media.rfind("text/", 0) != 0) return {};
  const std::string encoding = Lower(HeaderValue(headers, "Content-Transfer-Encoding"));
  if (encoding == "base64")
    body = Base64DecodeLenient(body);
  else if (encoding == "quoted-printable")
    body = DecodeQuotedPrintable(body);
  body = CharsetToUtf8(body, HeaderParameter(HeaderValue(headers, "Content-Type"), "charset"));
  if (media == "text/html") body = HtmlText(body);
  return body;
}

// The native value of an RFC 822 text item when it is text.
std::string Rfc822Text(const BYTE* v, size_t n) {
  constexpr size_t kDesc = 14;
  if (n < kDesc) return {};
  const size_t native = GetW(v + 6);
  if (kDesc + native > n) return {};
  const BYTE* p = v + kDesc;
  for (size_t i = 0; i < native; ++i)
    if (p[i] < 0x20 && p[i] != '\t' && p[i] != '\r' && p[i] != '\n') return {};  // a time
  return LmbcsToUtf8(p, native);
}

std::string ItemText(const Item& it) {
  const BYTE* v = ValueData(it.value);
  if (v == nullptr || it.length < 2) return {};
  const BYTE* p = v + 2;
  const size_t n = it.length - 2;
  switch (it.type) {
    case TYPE_TEXT:
      return LmbcsToUtf8(p, n);
    case TYPE_TEXT_LIST: {
      if (n < 2) return {};
      const size_t count = GetW(p);
      size_t text = 2 + 2 * count;
      if (text > n) return {};
      std::string r;
      for (size_t i = 0; i < count; ++i) {
        const size_t len = GetW(p + 2 + 2 * i);
        if (text + len > n) break;
        AppendText(&r, LmbcsToUtf8(p + text, len));
        text += len;
      }
      return r;
    }
    case TYPE_NUMBER:
    case TYPE_NUMBER_RANGE:
    case TYPE_TIME:
    case TYPE_TIME_RANGE: {
      char buf[4096];
      WORD len = ItemValueToText(it.type, BLOCKID{it.value, 0}, it.length, buf, sizeof buf, ' ');
      return LmbcsToUtf8(reinterpret_cast<const BYTE*>(buf), len);
    }
    case TYPE_COMPOSITE: {
      std::string r;
      RichTextEnumBuffer(p, static_cast<DWORD>(n), RichTextStep, &r);  // text up to a bad record
      return r;
    }
    case TYPE_MIME_PART:
      return MimePartText(p, n);
    case TYPE_RFC822_TEXT:
      return Rfc822Text(p, n);
    case TYPE_OBJECT: {
      FileObject fo;
      std::string name;
      if (!ReadFileObject(v, it.length, &fo, &name)) return {};
      return LmbcsToUtf8(reinterpret_cast<const BYTE*>(name.data()), name.size());
    }
    default:
      return {};
  }
}

// Items of the system ($Revisions, $UpdatedBy, ...) are not searched; of
// the "$" items only attachments count, by their file names.
bool Indexed(const Item& it) {
  if (it.deleted) return false;
  if (!it.name.empty() && it.name[0] == '$') return it.type == TYPE_OBJECT;
  return true;
}

std::string NoteText(const Note& note) {
  std::string text;
  for (const Item& it : note.items)
    if (Indexed(it)) AppendText(&text, ItemText(it));
  return text;
}

STATUS WriteRow(sqlite3* sql, NOTEID id, const Note* note) {
  Stmt del(sql, "DELETE FROM fulltext WHERE rowid = ?1");
  if (!del.ok()) return SqlStatus(del.rc);
  sqlite3_bind_int64(del.s, 1, id);
  if (del.step() != SQLITE_DONE) return SqlStatus(del.rc);
  if (note == nullptr || (note->note_class & 0x7FFF) != NOTE_CLASS_DOCUMENT) return NOERROR;
  const std::string text = NoteText(*note);
  Stmt ins(sql, "INSERT INTO fulltext (rowid, body) VALUES (?1, ?2)");
  if (!ins.ok()) return SqlStatus(ins.rc);
  sqlite3_bind_int64(ins.s, 1, id);
  sqlite3_bind_text64(ins.s, 2, text.data(), text.size(), SQLITE_STATIC, SQLITE_UTF8);
  return ins.step() == SQLITE_DONE ? NOERROR : SqlStatus(ins.rc);
}

// Creates the index and fills it from every document, in one transaction.
STATUS EnsureIndex(DBHANDLE handle, Db* db) {
  if (IndexExists(db->sql)) return NOERROR;
  Transaction tx(db->sql);
  if (tx.status() != NOERROR) return tx.status();
  if (IndexExists(db->sql)) return NOERROR;  // made by another connection meanwhile
  if (sqlite3_exec(db->sql, kCreateIndex, nullptr, nullptr, nullptr) != SQLITE_OK)
    return ERR_QV_DATABASE;
  std::vector<NOTEID> ids;
  {
    Stmt q(db->sql, "SELECT note_id FROM notes WHERE deleted = 0 AND (note_class & 32767) = 1");
    if (!q.ok()) return SqlStatus(q.rc);
    while (q.step() == SQLITE_ROW) ids.push_back(static_cast<NOTEID>(sqlite3_column_int64(q.s, 0)));
    if (q.rc != SQLITE_DONE) return SqlStatus(q.rc);
  }
  for (NOTEID id : ids) {
    Note note;
    STATUS s = LoadNote(handle, db, id, &note);
    if (s == NOERROR) s = WriteRow(db->sql, id, &note);
    FreeItems(&note);
    if (s != NOERROR) return s;
  }
  return tx.Commit();
}

}  // namespace

STATUS FullTextNoteWritten(Db* db, const Note* note, NOTEID id) {
  // Asked on every save: the answer is kept with the schema version it was
  // found under, which making or dropping the index (through any handle or
  // process) moves on; reading the version costs less than the lookup.
  Stmt version(db->sql, "PRAGMA schema_version");
  if (!version.ok() || version.step() != SQLITE_ROW) {
    if (!IndexExists(db->sql)) return NOERROR;
  } else {
    const std::int64_t now = sqlite3_column_int64(version.s, 0);
    if (now != db->fulltext_schema_version) {
      db->fulltext_index = IndexExists(db->sql);
      db->fulltext_schema_version = now;
    }
    if (!db->fulltext_index) return NOERROR;
  }
  return WriteRow(db->sql, id, note);
}

}  // namespace nsf

// ---------------------------------------------------------------------------
// Queries.

namespace {

using nsf::Stmt;

struct Search {
  DBHANDLE db = NULLHANDLE;
};

void ReleaseSearch(void* object) { delete static_cast<Search*>(object); }

void RegisterKind() {
  static std::once_flag once;
  std::call_once(once, [] { HandleRegisterKind(kHandleSearch, ReleaseSearch); });
}

// Bounds of one query.
constexpr int kMaxDepth = 64;
constexpr int kMaxTerms = 256;

struct Node {
  enum Kind { kTerm, kAnd, kOr, kNot } kind = kTerm;
  std::string match;  // kTerm: the FTS5 string
  std::unique_ptr<Node> left, right;
};

enum class Tok { kEnd, kWord, kPhrase, kAnd, kOr, kNot, kOpen, kClose };

struct Token {
  Tok kind = Tok::kEnd;
  std::string text;
};

// A query form that is not run; what names it goes into the refusal's text.
struct Unsupported {
  std::string form;
};

bool IEquals(const std::string& a, const char* b) {
  if (a.size() != std::strlen(b)) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::toupper(static_cast<unsigned char>(a[i])) != b[i]) return false;
  return true;
}

std::vector<Token> Tokenize(const std::string& q) {
  std::vector<Token> out;
  size_t i = 0;
  while (i < q.size()) {
    const char c = q[i];
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
      ++i;
    } else if (c == '(') {
      out.push_back({Tok::kOpen, {}});
      ++i;
    } else if (c == ')') {
      out.push_back({Tok::kClose, {}});
      ++i;
    } else if (c == '&') {
      out.push_back({Tok::kAnd, {}});
      ++i;
    } else if (c == '|') {
      out.push_back({Tok::kOr, {}});
      ++i;
    } else if (c == '!') {
      out.push_back({Tok::kNot, {}});
      ++i;
    } else if (c == '"') {
      size_t close = q.find('"', i + 1);
      if (close == std::string::npos) throw Unsupported{"a phrase without its closing quote"};
      out.push_back({Tok::kPhrase, q.substr(i + 1, close - i - 1)});
      i = close + 1;
    } else {
      size_t end = q.find_first_of(" \t\r\n()&|!\"", i);
      if (end == std::string::npos) end = q.size();
      std::string w = q.substr(i, end - i);
      i = end;
      if (IEquals(w, "AND")) {
        out.push_back({Tok::kAnd, {}});
      } else if (IEquals(w, "OR") || IEquals(w, "ACCRUE")) {
        out.push_back({Tok::kOr, {}});
      } else if (IEquals(w, "NOT")) {
        out.push_back({Tok::kNot, {}});
      } else {
        // Keywords and characters of the query forms we do not run.
        for (const char* k : {"FIELD", "CONTAINS", "SENTENCE", "PARAGRAPH", "NEAR", "TERMWEIGHT",
                              "EXACTCASE"})
          if (IEquals(w, k)) throw Unsupported{"the operator " + w};
        out.push_back({Tok::kWord, w});
      }
    }
  }
  return out;
}

// One FTS5 string: the text in double quotes with inner quotes doubled,
// followed by " *" for a prefix search.
std::string Quote(const std::string& text, bool prefix) {
  std::string r = "\"";
  for (char c : text) {
    if (c == '"') r.push_back('"');
    r.push_back(c);
  }
  r.push_back('"');
  if (prefix) r += " *";
  return r;
}

class Parser {
 public:
  explicit Parser(std::vector<Token> tokens) : t_(std::move(tokens)) {}

  std::unique_ptr<Node> Parse() {
    if (t_.empty()) throw Unsupported{"an empty query"};
    auto n = Or(0);
    if (Peek() != Tok::kEnd) throw Unsupported{"an operator or parenthesis out of place"};
    return n;
  }

 private:
  Tok Peek() const { return at_ < t_.size() ? t_[at_].kind : Tok::kEnd; }

  static std::unique_ptr<Node> Join(Node::Kind kind, std::unique_ptr<Node> l, std::unique_ptr<Node> r) {
    auto n = std::make_unique<Node>();
    n->kind = kind;
    n->left = std::move(l);
    n->right = std::move(r);
    return n;
  }

  std::unique_ptr<Node> Or(int depth) {
    if (depth > kMaxDepth)
      throw Unsupported{"parentheses nested deeper than " + std::to_string(kMaxDepth)};
    auto n = And(depth);
    while (Peek() == Tok::kOr) {
      ++at_;
      n = Join(Node::kOr, std::move(n), And(depth));
    }
    return n;
  }

  // Terms side by side are joined by AND.
  std::unique_ptr<Node> And(int depth) {
    auto n = Unary(depth);
    for (;;) {
      Tok k = Peek();
      if (k == Tok::kAnd) {
        ++at_;
      } else if (k != Tok::kWord && k != Tok::kPhrase && k != Tok::kNot && k != Tok::kOpen) {
        return n;
      }
      n = Join(Node::kAnd, std::move(n), Unary(depth));
    }
  }

  std::unique_ptr<Node> Unary(int depth) {
    if (depth > kMaxDepth)
      throw Unsupported{"parentheses nested deeper than " + std::to_string(kMaxDepth)};
    if (Peek() == Tok::kNot) {
      ++at_;
      auto n = std::make_unique<Node>();
      n->kind = Node::kNot;
      n->left = Unary(depth + 1);
      return n;
    }
    return Primary(depth);
  }

  std::unique_ptr<Node> Primary(int depth) {
    const Tok k = Peek();
    if (k == Tok::kOpen) {
      ++at_;
      auto n = Or(depth + 1);
      if (Peek() != Tok::kClose) throw Unsupported{"a parenthesis without its closing one"};
      ++at_;
      return n;
    }
    if (k != Tok::kWord && k != Tok::kPhrase)
      throw Unsupported{"an operator without a word after it"};
    const std::string text = t_[at_++].text;
    if (++terms_ > kMaxTerms)
      throw Unsupported{"more than " + std::to_string(kMaxTerms) + " words"};
    auto n = std::make_unique<Node>();
    n->kind = Node::kTerm;
    if (k == Tok::kPhrase) {
      if (text.find_first_of("*?") != std::string::npos)
        throw Unsupported{"a wildcard in the phrase \"" + text + "\""};
      n->match = Quote(text, false);
      return n;
    }
    // A word: letters, digits and punctuation the tokenizer splits on; a
    // trailing run of "*" or "?" makes it a prefix.
    if (text.find_first_of("[]=<>,{}~^") != std::string::npos)
      throw Unsupported{"the field or operator characters in " + text};
    size_t stem_end = text.find_last_not_of("*?");
    if (stem_end == std::string::npos) throw Unsupported{"wildcards without a word: " + text};
    const std::string stem = text.substr(0, stem_end + 1);
    if (stem.find_first_of("*?") != std::string::npos)
      throw Unsupported{"the inner wildcard in " + text};
    n->match = Quote(stem, stem_end + 1 < text.size());
    return n;
  }

  std::vector<Token> t_;
  size_t at_ = 0;
  int terms_ = 0;
};

using IdSet = std::vector<NOTEID>;  // ascending

STATUS Ids(Stmt& q, IdSet* out) {
  while (q.step() == SQLITE_ROW) out->push_back(static_cast<NOTEID>(sqlite3_column_int64(q.s, 0)));
  return q.rc == SQLITE_DONE ? NOERROR : nsf::SqlStatus(q.rc);
}

STATUS Run(sqlite3* sql, const Node& n, IdSet* out) {
  out->clear();
  switch (n.kind) {
    case Node::kTerm: {
      Stmt q(sql,
             "SELECT f.rowid FROM fulltext AS f JOIN notes AS n ON n.note_id = f.rowid "
             "WHERE fulltext MATCH ?1 AND n.deleted = 0 ORDER BY f.rowid");
      if (!q.ok()) return nsf::SqlStatus(q.rc);
      sqlite3_bind_text(q.s, 1, n.match.c_str(), static_cast<int>(n.match.size()), SQLITE_STATIC);
      return Ids(q, out);
    }
    case Node::kNot: {
      IdSet all, inner;
      Stmt q(sql,
             "SELECT note_id FROM notes WHERE deleted = 0 AND (note_class & 32767) = 1 "
             "ORDER BY note_id");
      if (!q.ok()) return nsf::SqlStatus(q.rc);
      STATUS s = Ids(q, &all);
      if (s == NOERROR) s = Run(sql, *n.left, &inner);
      if (s != NOERROR) return s;
      std::set_difference(all.begin(), all.end(), inner.begin(), inner.end(), std::back_inserter(*out));
      return NOERROR;
    }
    case Node::kAnd:
    case Node::kOr: {
      IdSet l, r;
      STATUS s = Run(sql, *n.left, &l);
      if (s == NOERROR) s = Run(sql, *n.right, &r);
      if (s != NOERROR) return s;
      if (n.kind == Node::kAnd)
        std::set_intersection(l.begin(), l.end(), r.begin(), r.end(), std::back_inserter(*out));
      else
        std::set_union(l.begin(), l.end(), r.begin(), r.end(), std::back_inserter(*out));
      return NOERROR;
    }
  }
  return NOERROR;
}

}  // namespace

STATUS FullTextBegin(DBHANDLE db, DHANDLE* search) {
  if (search == nullptr) return ERR_QV_BAD_ARGUMENT;
  *search = NULLHANDLE;
  nsf::Db* d = nullptr;
  STATUS s = nsf::GetOpenDb(db, &d);
  if (s != NOERROR) return s;
  s = nsf::EnsureIndex(db, d);
  if (s != NOERROR) return s;
  RegisterKind();
  auto* object = new Search{db};
  DHANDLE h = HandleAlloc(kHandleSearch, object);
  if (h == NULLHANDLE) {
    delete object;
    return ERR_QV_NO_MEMORY;
  }
  *search = h;
  return NOERROR;
}

namespace {

// The matches of query, ascending, at most limit of them (0: all).
STATUS Matches(DHANDLE search, DBHANDLE db, nsf::Db** database, const char* query, WORD limit,
               IdSet* ids) {
  RegisterKind();
  if (HandleLookup(search, kHandleSearch) == nullptr) return ERR_QV_INVALID_HANDLE;
  nsf::Db* d = nullptr;
  STATUS s = nsf::GetOpenDb(db, &d);
  if (s != NOERROR) return s;
  if (query == nullptr) return ERR_QV_BAD_ARGUMENT;
  std::unique_ptr<Node> tree;
  try {
    const std::string utf8 =
        nsf::LmbcsToUtf8(reinterpret_cast<const BYTE*>(query), std::strlen(query));
    tree = Parser(Tokenize(utf8)).Parse();
  } catch (const Unsupported& refused) {
    PlatformSetUnsupportedForm(refused.form.c_str());
    return ERR_QV_QUERY_UNSUPPORTED;
  }
  s = nsf::EnsureIndex(db, d);  // a database other than FullTextBegin's
  if (s != NOERROR) return s;
  // One snapshot for every term (unless the caller's transaction is open).
  const bool own_snapshot = sqlite3_get_autocommit(d->sql) != 0;
  if (own_snapshot) sqlite3_exec(d->sql, "BEGIN", nullptr, nullptr, nullptr);
  s = Run(d->sql, *tree, ids);
  if (own_snapshot) sqlite3_exec(d->sql, "COMMIT", nullptr, nullptr, nullptr);
  if (s != NOERROR) return s;
  if (limit != 0 && ids->size() > limit) ids->resize(limit);
  *database = d;
  return NOERROR;
}

}  // namespace

STATUS FullTextQueryEach(DHANDLE search, DBHANDLE db, const char* query, WORD limit,
                         FullTextHitCallback callback, void* context, DWORD* count) {
  if (count != nullptr) *count = 0;
  if (callback == nullptr) return ERR_QV_BAD_ARGUMENT;
  IdSet ids;
  nsf::Db* d = nullptr;
  STATUS s = Matches(search, db, &d, query, limit, &ids);
  if (s != NOERROR) return s;
  if (count != nullptr) *count = static_cast<DWORD>(ids.size());
  if (ids.empty()) return NOERROR;
  // The universal ids of the matches: one walk over the notes between the
  // first and the last match, merged with the sorted matches.
  Stmt q(d->sql, "SELECT note_id, oid FROM notes WHERE note_id BETWEEN ?1 AND ?2 ORDER BY note_id");
  if (!q.ok()) return nsf::SqlStatus(q.rc);
  sqlite3_bind_int64(q.s, 1, ids.front());
  sqlite3_bind_int64(q.s, 2, ids.back());
  size_t next = 0;
  while (next < ids.size() && q.step() == SQLITE_ROW) {
    const auto id = static_cast<NOTEID>(sqlite3_column_int64(q.s, 0));
    if (id != ids[next]) continue;
    ++next;
    // The stored originator id begins with the universal id.
    if (sqlite3_column_bytes(q.s, 1) < 16) return ERR_QV_CORRUPT;
    const auto* oid = static_cast<const BYTE*>(sqlite3_column_blob(q.s, 1));
    const UNID unid{nsf::GetTime(oid), nsf::GetTime(oid + 8)};
    s = callback(context, id, &unid);
    if (s != NOERROR) return s;
  }
  if (q.rc != SQLITE_ROW && q.rc != SQLITE_DONE) return nsf::SqlStatus(q.rc);
  return NOERROR;
}

STATUS FullTextQuery(DHANDLE search, DBHANDLE db, const char* query, DWORD options, WORD limit,
                     DWORD* count, DHANDLE* result) {
  if (count != nullptr) *count = 0;
  if (result != nullptr) *result = NULLHANDLE;
  if ((options & FULLTEXT_RESULT_IDTABLE) != 0 && result == nullptr) return ERR_QV_BAD_ARGUMENT;
  IdSet ids;
  nsf::Db* d = nullptr;
  STATUS s = Matches(search, db, &d, query, limit, &ids);
  if (s != NOERROR) return s;

  if ((options & FULLTEXT_RESULT_IDTABLE) != 0) {
    DHANDLE table = NULLHANDLE;
    s = IdTableCreate(sizeof(NOTEID), &table);
    if (s != NOERROR) return s;
    for (NOTEID id : ids) {
      s = IdTableInsert(table, id, nullptr);
      if (s != NOERROR) {
        IdTableFree(table);
        return s;
      }
    }
    *result = table;
  }
  if (count != nullptr) *count = static_cast<DWORD>(ids.size());
  return NOERROR;
}

}  // namespace qv
