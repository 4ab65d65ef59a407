// qvdb import-dxl: the notes of a DXL file (documents, notes and design
// elements) with their items: raw item data, text, text lists, numbers,
// date-times and attached files. Textual rich text (<richtext>) is skipped
// with a warning. The whole file is read and checked before the database is
// touched.
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "base64.h"
#include "command.h"
#include "dbtool.h"
#include "platform/memory.h"

#include <unistd.h>
#include <cctype>
#include <cstdlib>

namespace qvdb {
namespace {

using qv::BYTE;
using qv::WORD;

struct Tag {
  std::string name;  // without '/'
  bool closing = false;
  bool self_closing = false;
  std::map<std::string, std::string> attrs;
  size_t end = 0;  // just past '>'
};

std::string Entities(const std::string& s, bool* ok) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '&') {
      out += s[i];
      continue;
    }
    size_t semi = s.find(';', i);
    if (semi == std::string::npos) {
      *ok = false;
      return out;
    }
    std::string e = s.substr(i + 1, semi - i - 1);
    if (e == "amp") out += '&';
    else if (e == "lt") out += '<';
    else if (e == "gt") out += '>';
    else if (e == "quot") out += '"';
    else if (e == "apos") out += '\'';
    else if (!e.empty() && e[0] == '#') {
      unsigned long cp = e.size() > 1 && (e[1] == 'x' || e[1] == 'X') ? std::strtoul(e.c_str() + 2, nullptr, 16)
                                                                       : std::strtoul(e.c_str() + 1, nullptr, 10);
      if (cp < 0x80) out += static_cast<char>(cp);
      else if (cp < 0x800) { out += static_cast<char>(0xC0 | cp >> 6); out += static_cast<char>(0x80 | (cp & 0x3F)); }
      else if (cp < 0x10000) { out += static_cast<char>(0xE0 | cp >> 12); out += static_cast<char>(0x80 | (cp >> 6 & 0x3F)); out += static_cast<char>(0x80 | (cp & 0x3F)); }
      else { out += static_cast<char>(0xF0 | cp >> 18); out += static_cast<char>(0x80 | (cp >> 12 & 0x3F)); out += static_cast<char>(0x80 | (cp >> 6 & 0x3F)); out += static_cast<char>(0x80 | (cp & 0x3F)); }
    } else {
      *ok = false;
      return out;
    }
    i = semi;
  }
  return out;
}

// The next tag at or after pos (comments, declarations and CDATA skipped).
bool NextTag(const std::string& x, size_t pos, Tag* t, size_t* start, std::string* err) {
  while (true) {
    size_t lt = x.find('<', pos);
    if (lt == std::string::npos) return false;
    if (x.compare(lt, 4, "<!--") == 0) {
      size_t e = x.find("-->", lt);
      if (e == std::string::npos) { *err = "unterminated comment"; return false; }
      pos = e + 3;
      continue;
    }
    if (x.compare(lt, 2, "<?") == 0 || x.compare(lt, 2, "<!") == 0) {
      size_t e = x.find('>', lt);
      if (e == std::string::npos) { *err = "unterminated declaration"; return false; }
      pos = e + 1;
      continue;
    }
    size_t gt = x.find('>', lt);
    if (gt == std::string::npos) { *err = "unterminated tag"; return false; }
    *t = Tag{};
    *start = lt;
    size_t i = lt + 1;
    if (x[i] == '/') { t->closing = true; ++i; }
    size_t n = i;
    while (n < gt && !std::isspace(static_cast<unsigned char>(x[n])) && x[n] != '/') ++n;
    t->name = x.substr(i, n - i);
    i = n;
    while (i < gt) {
      while (i < gt && std::isspace(static_cast<unsigned char>(x[i]))) ++i;
      if (i < gt && x[i] == '/') { t->self_closing = true; ++i; continue; }
      if (i >= gt) break;
      size_t eq = x.find('=', i);
      if (eq == std::string::npos || eq > gt) { *err = "bad attribute in <" + t->name + ">"; return false; }
      std::string key = x.substr(i, eq - i);
      while (!key.empty() && std::isspace(static_cast<unsigned char>(key.back()))) key.pop_back();
      size_t q = eq + 1;
      while (q < gt && std::isspace(static_cast<unsigned char>(x[q]))) ++q;
      char quote = x[q];
      if (quote != '\'' && quote != '"') { *err = "unquoted attribute in <" + t->name + ">"; return false; }
      size_t qe = x.find(quote, q + 1);
      if (qe == std::string::npos) { *err = "unterminated attribute"; return false; }
      if (qe > gt) gt = x.find('>', qe);  // a '>' inside the value
      if (gt == std::string::npos) { *err = "unterminated tag"; return false; }
      bool ok = true;
      t->attrs[key] = Entities(x.substr(q + 1, qe - q - 1), &ok);
      if (!ok) { *err = "bad entity in an attribute"; return false; }
      i = qe + 1;
    }
    t->end = gt + 1;
    return true;
  }
}

struct DxlItem {
  std::string name;
  WORD type = 0;
  WORD flags = 0;
  std::string value;         // stored value without type word
  std::string file_name;     // attachments
  std::string file_bytes;
};
struct DxlNote {
  WORD note_class = qv::NOTE_CLASS_DOCUMENT;
  bool has_unid = false;
  qv::UNID unid;
  std::vector<DxlItem> items;
};

WORD ClassOfElement(const Tag& t) {
  std::string n = t.name;
  if (n == "note") {
    auto it = t.attrs.find("class");
    n = it == t.attrs.end() ? "document" : it->second;
  }
  if (n == "document") return qv::NOTE_CLASS_DOCUMENT;
  if (n == "form" || n == "subform" || n == "page") return qv::NOTE_CLASS_FORM;
  if (n == "view" || n == "folder") return qv::NOTE_CLASS_VIEW;
  if (n == "agent") return qv::NOTE_CLASS_FILTER;
  if (n == "sharedfield") return qv::NOTE_CLASS_FIELD;
  if (n == "helpaboutdocument" || n == "helpusingdocument") return qv::NOTE_CLASS_HELP;
  if (n == "acl") return qv::NOTE_CLASS_ACL;
  return qv::NOTE_CLASS_FORM;  // other design elements
}

struct Parser {
  const std::string& x;
  std::string err;
  int warnings = 0;
  std::vector<DxlNote> notes;

  // Text up to the closing tag of name, entities resolved.
  bool TextUntil(size_t from, const std::string& name, std::string* out, size_t* after) {
    size_t e = x.find("</" + name, from);
    if (e == std::string::npos) { err = "missing </" + name + ">"; return false; }
    bool ok = true;
    *out = Entities(x.substr(from, e - from), &ok);
    if (!ok) { err = "bad entity in <" + name + ">"; return false; }
    *after = x.find('>', e) + 1;
    return true;
  }

  static size_t Line(const std::string& x, size_t at) {
    size_t n = 1;
    for (size_t i = 0; i < at && i < x.size(); ++i) n += x[i] == '\n';
    return n;
  }

  bool ParseItem(const Tag& item, size_t pos, DxlNote* note, size_t* after) {
    DxlItem it;
    it.name = ToLmbcs(item.attrs.count("name") ? item.attrs.at("name") : "");
    if (it.name.empty()) { err = "an item without a name"; return false; }
    bool summary = !item.attrs.count("summary") || item.attrs.at("summary") != "false";
    it.flags = summary ? qv::ITEM_SUMMARY : 0;
    if (item.attrs.count("sign") && item.attrs.at("sign") == "true") it.flags |= qv::ITEM_SIGN;
    if (item.attrs.count("names") && item.attrs.at("names") == "true") it.flags |= qv::ITEM_NAMES;
    if (item.attrs.count("readers") && item.attrs.at("readers") == "true") it.flags |= qv::ITEM_READERS | qv::ITEM_NAMES;
    if (item.attrs.count("authors") && item.attrs.at("authors") == "true") it.flags |= qv::ITEM_READWRITERS | qv::ITEM_NAMES;
    Tag t;
    size_t start = 0;
    std::vector<std::string> texts;
    std::vector<double> numbers;
    std::vector<qv::TIMEDATE> times;
    std::string kind;
    bool skip = false;
    while (NextTag(x, pos, &t, &start, &err)) {
      pos = t.end;
      if (t.closing && t.name == "item") break;
      if (t.closing || t.self_closing) continue;
      if (t.name == "rawitemdata") {
        std::string b64;
        if (!TextUntil(pos, "rawitemdata", &b64, &pos)) return false;
        if (!Base64Decode(b64, &it.value)) {
          err = "broken base64 in item '" + item.attrs.at("name") + "' (line " + std::to_string(Line(x, start)) + ")";
          return false;
        }
        it.type = static_cast<WORD>(std::strtoul(t.attrs.count("type") ? t.attrs.at("type").c_str() : "0", nullptr, 16));
        kind = "raw";
      } else if (t.name == "text") {
        std::string s;
        if (!TextUntil(pos, "text", &s, &pos)) return false;
        texts.push_back(ToLmbcs(s));
        if (kind.empty()) kind = "text";
      } else if (t.name == "textlist") {
        kind = "textlist";
      } else if (t.name == "number") {
        std::string s;
        if (!TextUntil(pos, "number", &s, &pos)) return false;
        char* end = nullptr;
        double d = std::strtod(s.c_str(), &end);
        if (end == s.c_str()) { err = "bad number '" + s + "'"; return false; }
        numbers.push_back(d);
        if (kind.empty()) kind = "number";
      } else if (t.name == "numberlist") {
        kind = "numberlist";
      } else if (t.name == "datetime") {
        std::string s;
        if (!TextUntil(pos, "datetime", &s, &pos)) return false;
        qv::TIMEDATE td;
        if (!ParseTime(s, &td)) { err = "bad date-time '" + s + "'"; return false; }
        times.push_back(td);
        if (kind.empty()) kind = "datetime";
      } else if (t.name == "datetimelist") {
        kind = "datetimelist";
      } else if (t.name == "file") {
        it.file_name = ToLmbcs(t.attrs.count("name") ? t.attrs.at("name") : "");
        kind = "file";
      } else if (t.name == "filedata") {
        std::string b64;
        if (!TextUntil(pos, "filedata", &b64, &pos)) return false;
        if (!Base64Decode(b64, &it.file_bytes)) {
          err = "broken base64 in the file data of '" + item.attrs.at("name") + "'";
          return false;
        }
      } else if (t.name == "richtext") {
        skip = true;
      }
    }
    if (!err.empty()) return false;
    *after = pos;
    if (kind.empty()) {
      if (skip) {
        std::fprintf(stderr, "qvdb import-dxl: warning: textual rich text of item '%s' skipped\n",
                     item.attrs.at("name").c_str());
        ++warnings;
      }
      return true;
    }
    if (kind == "text") {
      it.type = qv::TYPE_TEXT;
      it.value = texts[0];
    } else if (kind == "textlist") {
      it.type = qv::TYPE_TEXT_LIST;
      std::vector<BYTE> v = TextListValue(texts);
      it.value.assign(v.begin(), v.end());
    } else if (kind == "number" || kind == "numberlist") {
      it.type = kind == "number" ? qv::TYPE_NUMBER : qv::TYPE_NUMBER_RANGE;
      std::vector<BYTE> v = NumberListValue(numbers);
      if (kind == "number") v.erase(v.begin(), v.begin() + 4);
      it.value.assign(v.begin(), v.end());
    } else if (kind == "datetime" || kind == "datetimelist") {
      it.type = kind == "datetime" ? qv::TYPE_TIME : qv::TYPE_TIME_RANGE;
      std::vector<BYTE> v = TimeListValue(times);
      if (kind == "datetime") v.erase(v.begin(), v.begin() + 4);
      it.value.assign(v.begin(), v.end());
    } else if (kind == "file") {
      it.type = qv::TYPE_OBJECT;
    }
    if (it.value.size() > 0xFFFF - 2) { err = "item '" + item.attrs.at("name") + "' is too large"; return false; }
    note->items.push_back(std::move(it));
    return true;
  }

  bool Run() {
    std::vector<std::string> stack;
    int note_depth = -1;
    Tag t;
    size_t start = 0;
    size_t pos = 0;
    while (NextTag(x, pos, &t, &start, &err)) {
      pos = t.end;
      if (t.closing) {
        if (stack.empty() || stack.back() != t.name) { err = "mismatched </" + t.name + ">"; return false; }
        stack.pop_back();
        if (static_cast<int>(stack.size()) == note_depth) note_depth = -1;
        continue;
      }
      if (t.name == "item" && note_depth >= 0) {
        if (t.self_closing) continue;
        if (!ParseItem(t, pos, &notes.back(), &pos)) return false;
        continue;
      }
      bool is_note_level = note_depth < 0 && (stack.empty() ? t.name != "database"
                                                            : (stack.size() == 1 && stack[0] == "database"));
      if (is_note_level && !t.self_closing) {
        DxlNote n;
        n.note_class = ClassOfElement(t);
        notes.push_back(n);
        note_depth = static_cast<int>(stack.size());
      }
      if (t.name == "noteinfo" && note_depth >= 0 && t.attrs.count("unid")) {
        notes.back().has_unid = ParseUnid(t.attrs.at("unid"), &notes.back().unid);
      }
      if (!t.self_closing) stack.push_back(t.name);
    }
    if (!err.empty()) return false;
    if (!stack.empty()) { err = "missing </" + stack.back() + ">"; return false; }
    return true;
  }
};

qv::STATUS Write(qv::DBHANDLE db, const DxlNote& dn) {
  qv::NOTEHANDLE note = qv::NULLHANDLE;
  qv::STATUS s = qv::NoteCreate(db, &note);
  if (s != qv::NOERROR) return s;
  qv::NoteSetInfo(note, qv::_NOTE_CLASS, &dn.note_class);
  if (dn.has_unid) {
    qv::ORIGINATORID oid;
    qv::NoteGetInfo(note, qv::_NOTE_OID, &oid);
    oid.File = dn.unid.File;
    oid.Note = dn.unid.Note;
    qv::NoteSetInfo(note, qv::_NOTE_OID, &oid);
  }
  for (const DxlItem& it : dn.items) {
    if (s != qv::NOERROR) break;
    if (it.type == qv::TYPE_OBJECT && !it.file_name.empty()) {
      // The bytes go through a temporary file into a new object.
      char tmpl[] = "/tmp/qvdbXXXXXX";
      int fd = mkstemp(tmpl);
      if (fd < 0) { s = qv::ERR_QV_IO; break; }
      bool ok = write(fd, it.file_bytes.data(), it.file_bytes.size()) == static_cast<ssize_t>(it.file_bytes.size());
      close(fd);
      s = ok ? qv::AttachFile(note, it.name.c_str(), tmpl, it.file_name.c_str(), 0) : qv::ERR_QV_IO;
      unlink(tmpl);
    } else {
      s = qv::ItemAppend(note, it.flags, it.name.c_str(), static_cast<WORD>(it.name.size()), it.type,
                         it.value.data(), static_cast<qv::DWORD>(it.value.size()));
    }
  }
  if (s == qv::NOERROR) s = qv::NSFNoteUpdate(note, 0);
  qv::NoteClose(note);
  return s;
}

int ImportDxl(int argc, char** argv) {
  if (argc != 3) return Fail("import-dxl", "usage: qvdb import-dxl DB FILE.xml");
  std::string xml;
  if (!ReadWholeFile(argv[2], &xml)) return Fail("import-dxl", std::string("cannot read ") + argv[2]);
  Parser p{xml, {}, 0, {}};
  if (!p.Run()) return Fail("import-dxl", std::string(argv[2]) + ": " + p.err);
  qv::DBHANDLE db = qv::NULLHANDLE;
  if (!OpenDatabase("import-dxl", argv[1], &db)) return 1;
  size_t done = 0;
  qv::STATUS s = qv::NOERROR;
  for (const DxlNote& n : p.notes) {
    s = Write(db, n);
    if (s != qv::NOERROR) break;
    ++done;
  }
  qv::DbClose(db);
  if (s != qv::NOERROR) return Fail("import-dxl", "stopped after " + std::to_string(done) + " notes", s);
  std::printf("imported %zu notes into %s\n", done, argv[1]);
  return 0;
}

}  // namespace
QVDB_COMMAND("import-dxl", "DB FILE.xml", "add the notes of a DXL file", ImportDxl, true);
}  // namespace qvdb
