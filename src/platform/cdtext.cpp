// The readable one-record-per-line form of stored CD records.
#include "platform/cdtext.h"

#include "platform/canon.h"
#include "platform/status.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

namespace qv {
namespace {

// One printable field of a structure's stored form.
struct Leaf {
  // Full path as written in the text, such as "Outer.Inner" or "Outer[1].Inner".
  std::string name;
  CanonKind kind;
  WORD count;   // elements of a scalar array (1 for a single value)
  DWORD offset; // stored offset from the record's start
  WORD width;   // stored width of one element
};

bool IsHeader(WORD type) { return type == CANON_BSIG || type == CANON_WSIG || type == CANON_LSIG; }

// Flattens a structure into leaves by recursing into nested ones, carrying the name prefix and the
// stored offset down. Leaves come out in descriptor order, which is also the order of fields in
// the text.
void AddLeaves(const CanonStruct* s, const std::string& prefix, DWORD base, bool top,
               std::vector<Leaf>* out) {
  for (WORD i = 0; i < s->field_count; ++i) {
    const CanonField& f = s->fields[i];
    // The leading header is left out because ParseLine rebuilds it from the record name and the
    // final length. Only the first field at the top level qualifies; header structures elsewhere
    // are listed as ordinary fields.
    if (top && i == 0 && f.kind == CanonKind::kStruct && IsHeader(f.struct_type)) continue;
    std::string name = prefix + f.name;
    if (f.kind == CanonKind::kStruct) {
      const CanonStruct* inner = CanonGetStruct(f.struct_type);
      if (inner == nullptr) continue;
      for (WORD k = 0; k < f.count; ++k) {
        std::string n = f.count > 1 ? name + "[" + std::to_string(k) + "]." : name + ".";
        // Each array element gets its own leaves: two 4-byte structures at offset 6 start at 6 and
        // 10. A single structure gets no index in its name.
        AddLeaves(inner, n, base + f.canon_offset + k * f.canon_width, false, out);
      }
    } else {
      // A scalar array stays one leaf, so it prints as a single [a,b,...] or quoted value.
      out->push_back({name, f.kind, f.count, base + f.canon_offset, f.canon_width});
    }
  }
}

// What is needed to print or parse one signature: its table row, its structure and the flattened
// fields. A null s marks a signature that has no usable form.
struct RecordForm {
  const CanonSigInfo* sig;
  const CanonStruct* s;
  std::vector<Leaf> leaves;
};

// The form of a signature (null when it has no usable descriptor).
const RecordForm* FormOf(WORD signature) {
  // Forms are built once and shared under the lock. Entries are never erased or rebuilt and
  // std::map keeps its nodes in place, so the returned pointer stays valid after the lock is
  // released.
  static std::mutex m;
  static std::map<WORD, RecordForm> cache;
  std::lock_guard<std::mutex> lock(m);
  auto it = cache.find(signature);
  // Failures are cached too, so an unusable signature is not looked up in the tables again.
  if (it != cache.end()) return it->second.s ? &it->second : nullptr;
  RecordForm f{CanonSignatureInfo(signature), nullptr, {}};
  if (f.sig != nullptr) f.s = CanonGetStruct(f.sig->type);
  // The fixed part must start with the record header.
  if (f.s != nullptr && (f.s->field_count == 0 || f.s->fields[0].kind != CanonKind::kStruct ||
                         !IsHeader(f.s->fields[0].struct_type)))
    f.s = nullptr;
  if (f.s != nullptr) AddLeaves(f.s, "", 0, true, &f.leaves);
  auto& slot = cache[signature] = std::move(f);
  return slot.s ? &slot : nullptr;
}

// Exact, case-sensitive search in table order; the first row with the name wins.
const CanonSigInfo* SigByName(const std::string& name) {
  for (size_t i = 0; i < CanonSignatureCount(); ++i) {
    const CanonSigInfo* s = CanonSignatureAt(i);
    if (name == s->name) return s;
  }
  return nullptr;
}

std::uint64_t ReadUnsigned(const BYTE* p, WORD width) {
  std::uint64_t v = 0;
  // Low byte first, whatever the byte order of the machine. Width must not exceed 8, or the shift
  // would leave the 64-bit range.
  for (WORD i = 0; i < width; ++i) v |= static_cast<std::uint64_t>(p[i]) << (8 * i);
  return v;
}
void WriteUnsigned(BYTE* p, WORD width, std::uint64_t v) {
  for (WORD i = 0; i < width; ++i) p[i] = static_cast<BYTE>(v >> (8 * i));
}

// Writes bytes as printable ASCII on one line, so a newline in the data cannot split a record's
// line. ParseQuoted reverses each escape used here.
void Quote(const BYTE* p, size_t n, std::string* out) {
  out->push_back('"');
  for (size_t i = 0; i < n; ++i) {
    BYTE c = p[i];
    switch (c) {
      case '\\': *out += "\\\\"; break;
      case '"': *out += "\\\""; break;
      case '\n': *out += "\\n"; break;
      case '\r': *out += "\\r"; break;
      case '\t': *out += "\\t"; break;
      default:
        if (c >= 0x20 && c < 0x7F) {
          out->push_back(static_cast<char>(c));
        } else {
          char buf[8];
          // Always two hex digits, as ParseQuoted takes exactly two. Byte 0 followed by the letter
          // A becomes \x00A and reads back as two bytes.
          std::snprintf(buf, sizeof buf, "\\x%02X", c);
          *out += buf;
        }
    }
  }
  out->push_back('"');
}

// Formats one stored element in a form that ParseNumber accepts.
std::string Scalar(CanonKind kind, const BYTE* p, WORD width) {
  char buf[64];
  std::uint64_t u = ReadUnsigned(p, width);
  switch (kind) {
    case CanonKind::kI16:
      // The narrowing cast restores the sign: stored FF FF is 65535 unsigned and prints as -1.
      std::snprintf(buf, sizeof buf, "%d", static_cast<int>(static_cast<std::int16_t>(u)));
      break;
    case CanonKind::kI32:
      std::snprintf(buf, sizeof buf, "%ld", static_cast<long>(static_cast<std::int32_t>(u)));
      break;
    case CanonKind::kFontId:
      std::snprintf(buf, sizeof buf, "0x%08X", static_cast<unsigned>(u));
      break;
    case CanonKind::kF64: {
      double d;
      std::memcpy(&d, &u, 8);
      // 17 significant digits are enough to restore a finite double. The text is read back and
      // compared bit by bit; infinities, NaNs and any mismatch are written as # and the 16 hex
      // digits of the bits.
      std::snprintf(buf, sizeof buf, "%.17g", d);
      double back = std::strtod(buf, nullptr);
      if (!std::isfinite(d) || std::memcmp(&back, &d, 8) != 0)
        std::snprintf(buf, sizeof buf, "#%016llX", static_cast<unsigned long long>(u));
      break;
    }
    default:
      std::snprintf(buf, sizeof buf, "%llu", static_cast<unsigned long long>(u));
  }
  return buf;
}

bool IsZero(const BYTE* p, size_t n) {
  for (size_t i = 0; i < n; ++i)
    if (p[i]) return false;
  return true;
}

void Hex(const BYTE* p, size_t n, std::string* out) {
  static const char* digits = "0123456789abcdef";
  for (size_t i = 0; i < n; ++i) {
    out->push_back(digits[p[i] >> 4]);
    out->push_back(digits[p[i] & 15]);
  }
}

// ---- Parsing ----------------------------------------------------------------

struct Cursor {
  // A reference, so the line must outlive the cursor.
  const std::string& line;
  size_t at = 0;
  void Skip() {
    while (at < line.size() && std::isspace(static_cast<unsigned char>(line[at]))) ++at;
  }
  // Skips blanks first, so when this returns false the cursor stands on the next item.
  bool End() {
    Skip();
    return at >= line.size();
  }
};

// Expects the cursor on the opening quote and leaves it just past the closing one. Decoded bytes
// are appended to out, which may hold a partial text after a failure.
bool ParseQuoted(Cursor& c, std::string* out, std::string* err) {
  if (c.at >= c.line.size() || c.line[c.at] != '"') {
    *err = "expected a quoted string";
    return false;
  }
  ++c.at;
  while (c.at < c.line.size()) {
    char ch = c.line[c.at++];
    if (ch == '"') return true;
    if (ch != '\\') {
      out->push_back(ch);
      continue;
    }
    // A backslash as the last character has nothing to escape and falls through to the
    // unterminated error.
    if (c.at >= c.line.size()) break;
    char e = c.line[c.at++];
    switch (e) {
      case 'n': out->push_back('\n'); break;
      case 'r': out->push_back('\r'); break;
      case 't': out->push_back('\t'); break;
      case '\\': out->push_back('\\'); break;
      case '"': out->push_back('"'); break;
      case 'x': {
        if (c.at + 2 > c.line.size() || !std::isxdigit(static_cast<unsigned char>(c.line[c.at])) ||
            !std::isxdigit(static_cast<unsigned char>(c.line[c.at + 1]))) {
          *err = "bad \\x escape";
          return false;
        }
        out->push_back(static_cast<char>(std::strtoul(c.line.substr(c.at, 2).c_str(), nullptr, 16)));
        c.at += 2;
        break;
      }
      default:
        *err = std::string("unknown escape \\") + e;
        return false;
    }
  }
  *err = "unterminated quoted string";
  return false;
}

// Stops before a blank or '=' without consuming it, so the caller can test for '='. The result is
// empty when the cursor already stands on one of these.
std::string Token(Cursor& c) {
  size_t start = c.at;
  while (c.at < c.line.size() && !std::isspace(static_cast<unsigned char>(c.line[c.at])) &&
         c.line[c.at] != '=')
    ++c.at;
  return c.line.substr(start, c.at - start);
}

// Converts the whole text or fails; trailing characters are an error. out is written only on
// success and must have room for width bytes.
bool ParseNumber(const std::string& text, CanonKind kind, WORD width, BYTE* out, std::string* err) {
  if (text.empty()) {
    *err = "missing number";
    return false;
  }
  char* end = nullptr;
  if (kind == CanonKind::kF64) {
    if (text[0] == '#') {
      unsigned long long bits = std::strtoull(text.c_str() + 1, &end, 16);
      // The size must be 17: the # and all 16 digits, so shortened bit patterns are refused.
      if (*end != '\0' || text.size() != 17) {
        *err = "bad double bits " + text;
        return false;
      }
      WriteUnsigned(out, 8, bits);
      return true;
    }
    double d = std::strtod(text.c_str(), &end);
    if (*end != '\0') {
      *err = "bad number " + text;
      return false;
    }
    std::memcpy(out, &d, 8);
    return true;
  }
  // A minus sign is accepted for unsigned kinds as well and stored in two's complement: -1 in two
  // bytes becomes FF FF. Base 0 takes decimal, 0x hex and octal with a leading 0, so 010 means 8.
  bool negative = text[0] == '-';
  std::uint64_t v;
  if (negative) {
    long long s = std::strtoll(text.c_str(), &end, 0);
    v = static_cast<std::uint64_t>(s);
    // Clearing end marks a range error for the shared check below. One byte reaches down to -128,
    // so -129 is refused.
    if (width < 8 && s < -(1LL << (8 * width - 1))) end = nullptr;
  } else {
    v = std::strtoull(text.c_str(), &end, 0);
    // Bits left above the width mean overflow: 256 >> 8 is 1, so 256 does not fit one byte, while
    // 255 does.
    if (width < 8 && v >> (8 * width)) end = nullptr;
  }
  if (end == nullptr || *end != '\0') {
    *err = "bad or too large number " + text;
    return false;
  }
  WriteUnsigned(out, width, v);
  return true;
}

// Parses the value after '=' into the leaf's place in record. Elements not given keep the bytes
// already there, which are zero in a new record.
bool ParseValue(Cursor& c, const Leaf& leaf, BYTE* record, std::string* err) {
  BYTE* p = record + leaf.offset;
  // Byte arrays may be given as quoted text or as a list; the opening character decides. Character
  // fields must be quoted.
  if (leaf.kind == CanonKind::kChar || (leaf.kind == CanonKind::kU8 && leaf.count > 1 &&
                                        c.at < c.line.size() && c.line[c.at] == '"')) {
    std::string s;
    if (!ParseQuoted(c, &s, err)) return false;
    if (s.size() > leaf.count) {
      *err = leaf.name + ": text longer than " + std::to_string(leaf.count);
      return false;
    }
    std::memcpy(p, s.data(), s.size());
    return true;
  }
  std::vector<std::string> parts;
  if (leaf.count > 1) {
    if (c.at >= c.line.size() || c.line[c.at] != '[') {
      *err = leaf.name + ": expected [a,b,...]";
      return false;
    }
    size_t close = c.line.find(']', c.at);
    if (close == std::string::npos) {
      *err = leaf.name + ": missing ]";
      return false;
    }
    std::string inner = c.line.substr(c.at + 1, close - c.at - 1);
    c.at = close + 1;
    size_t start = 0;
    // "[]" yields no parts and leaves the field as it is. The <= lets a trailing comma produce an
    // empty last part, so "[1,]" fails as a missing number and is not read as one value.
    while (start <= inner.size() && !inner.empty()) {
      size_t comma = inner.find(',', start);
      parts.push_back(inner.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
      if (comma == std::string::npos) break;
      start = comma + 1;
    }
    // Fewer values than elements are allowed; more would write past the field.
    if (parts.size() > leaf.count) {
      *err = leaf.name + ": more than " + std::to_string(leaf.count) + " values";
      return false;
    }
  } else {
    size_t start = c.at;
    while (c.at < c.line.size() && !std::isspace(static_cast<unsigned char>(c.line[c.at]))) ++c.at;
    parts.push_back(c.line.substr(start, c.at - start));
  }
  for (size_t i = 0; i < parts.size(); ++i) {
    // Element i goes to i times the stored width: with width 2, the third value lands 4 bytes into
    // the field.
    if (!ParseNumber(parts[i], leaf.kind, leaf.width, p + i * leaf.width, err)) {
      *err = leaf.name + ": " + *err;
      return false;
    }
  }
  return true;
}

// Empty text succeeds with no bytes, so the caller checks the minimum size. After a failure out
// may hold the pairs read so far.
bool ParseHex(const std::string& text, std::vector<BYTE>* out) {
  if (text.size() % 2) return false;
  for (size_t i = 0; i < text.size(); i += 2) {
    if (!std::isxdigit(static_cast<unsigned char>(text[i])) ||
        !std::isxdigit(static_cast<unsigned char>(text[i + 1])))
      return false;
    out->push_back(static_cast<BYTE>(std::strtoul(text.substr(i, 2).c_str(), nullptr, 16)));
  }
  return true;
}

// Parses one line, either RAW with hex bytes or a record name with field=value items. out is
// appended to only once the whole line has been accepted, so a failed line leaves it unchanged.
bool ParseLine(const std::string& line, std::vector<BYTE>* out, std::string* err) {
  Cursor c{line};
  c.Skip();
  std::string name = Token(c);
  if (name == "RAW") {
    c.Skip();
    std::vector<BYTE> bytes;
    if (!ParseHex(Token(c), &bytes) || bytes.size() < 2) {
      *err = "RAW needs the record's bytes in hex";
      return false;
    }
    // One whole record: its header's length is the byte count, or one less
    // when an odd-length record keeps its pad byte as the last pair.
    WORD sig = 0;
    WORD hdr = 0;
    DWORD len = 0;
    // With a header length of 7, both 7 and 8 bytes pass; with 6, only 6 do. This keeps a RAW line
    // from holding a truncated record or two records at once.
    if (!CanonRecordHeader(bytes.data(), static_cast<DWORD>(bytes.size()), &sig, &len, &hdr) || len < hdr ||
        !(len == bytes.size() || ((len & 1) != 0 && len + 1 == bytes.size()))) {
      *err = "RAW bytes are not one whole record (" + std::to_string(bytes.size()) +
             " bytes, the header says " + (len != 0 ? std::to_string(len) : std::string("none")) + ")";
      return false;
    }
    bool no_pad = false;
    if (!c.End()) {
      // The comparison runs to the end of the line, so nothing may follow pad=none, not even a
      // blank.
      if (line.compare(c.at, std::string::npos, "pad=none") != 0) {
        *err = "unexpected text after RAW";
        return false;
      }
      no_pad = true;
    }
    out->insert(out->end(), bytes.begin(), bytes.end());
    // An odd byte count means the pad was not in the hex, so a zero pad is added unless pad=none
    // was given. When the hex includes the pad, the count is even and nothing is added.
    if ((bytes.size() & 1) && !no_pad) out->push_back(0);
    return true;
  }
  const CanonSigInfo* sig = SigByName(name);
  const RecordForm* form = sig ? FormOf(sig->signature) : nullptr;
  if (form == nullptr) {
    *err = "unknown record name '" + name + "'";
    return false;
  }
  // Starts zeroed because CdRecordsToText leaves out zero fields; a field not named in the line
  // reads back as 0.
  std::vector<BYTE> record(form->s->canon_size, 0);
  std::string var;
  bool have_var = false;
  // The pad byte's value from 0 to 255, or -1 for none. It takes effect only if the finished
  // record has an odd length.
  int pad = 0;
  while (!c.End()) {
    // A quoted string without a key is the variable part. It may stand anywhere among the fields,
    // since it is added after the fixed part at the end.
    if (line[c.at] == '"') {
      if (have_var) {
        *err = "two variable parts";
        return false;
      }
      if (!ParseQuoted(c, &var, err)) return false;
      have_var = true;
      continue;
    }
    std::string key = Token(c);
    if (c.at >= line.size() || line[c.at] != '=') {
      *err = "expected field=value at '" + key + "'";
      return false;
    }
    ++c.at;
    if (key == "pad") {
      std::string v = Token(c);
      BYTE b = 0;
      if (v == "none") {
        pad = -1;
      } else {
        if (!ParseNumber(v, CanonKind::kU8, 1, &b, err)) return false;
        pad = b;
      }
      continue;
    }
    const Leaf* leaf = nullptr;
    for (const Leaf& l : form->leaves)
      if (l.name == key) leaf = &l;
    if (leaf == nullptr) {
      *err = name + " has no field '" + key + "'";
      return false;
    }
    if (!ParseValue(c, *leaf, record.data(), err)) return false;
  }
  record.insert(record.end(), var.begin(), var.end());
  // Counts header, fixed part and variable part, but not the pad byte. The header is written only
  // now because the length was not known before.
  DWORD len = static_cast<DWORD>(record.size());
  switch (sig->header_kind) {
    case CANON_HDR_BYTE:
      if (len > 0xFF) {
        *err = "record too long for a byte header";
        return false;
      }
      // Only the low byte of the signature is stored here, and the length takes the second byte.
      record[0] = static_cast<BYTE>(sig->signature);
      record[1] = static_cast<BYTE>(len);
      break;
    case CANON_HDR_WORD:
      if (len > 0xFFFF) {
        *err = "record too long for a word header";
        return false;
      }
      WriteUnsigned(record.data(), 2, sig->signature);
      WriteUnsigned(record.data() + 2, 2, len);
      break;
    default:
      // The long header is six bytes: a 2-byte signature and a 4-byte length.
      WriteUnsigned(record.data(), 2, sig->signature);
      WriteUnsigned(record.data() + 2, 4, len);
  }
  out->insert(out->end(), record.begin(), record.end());
  if ((len & 1) && pad >= 0) out->push_back(static_cast<BYTE>(pad));
  return true;
}

}  // namespace

// Walks the records from header to header and appends one line for each. On a corrupt header it
// stops with an error, and the lines already appended stay in text.
STATUS CdRecordsToText(const BYTE* p, DWORD length, std::string* text) {
  if (text == nullptr || (p == nullptr && length > 0)) return ERR_QV_BAD_ARGUMENT;
  DWORD at = 0;
  while (at < length) {
    WORD sig = 0;
    DWORD len = 0;
    WORD hdr = 0;
    // A length shorter than its own header or running past the buffer would make the reads below
    // leave the record, so the walk ends here.
    if (!CanonRecordHeader(p + at, length - at, &sig, &len, &hdr) || len < hdr ||
        len > length - at)
      return ERR_QV_CORRUPT;
    const BYTE* r = p + at;
    const RecordForm* form = FormOf(sig);
    // The stored header must be the one the table gives, else keep it raw.
    bool fits = form != nullptr && len >= form->s->canon_size &&
                ((form->sig->header_kind == CANON_HDR_BYTE && hdr == 2) ||
                 (form->sig->header_kind == CANON_HDR_WORD && hdr == 4) ||
                 (form->sig->header_kind == CANON_HDR_LONG && hdr == 6));
    std::string line;
    if (!fits) {
      line = "RAW ";
      // Only the len bytes of the record itself; its pad byte is dealt with further down.
      Hex(r, len, &line);
    } else {
      line = form->sig->name;
      for (const Leaf& leaf : form->leaves) {
        const BYTE* v = r + leaf.offset;
        size_t bytes = static_cast<size_t>(leaf.count) * leaf.width;
        // Zero fields are left out to keep lines short. This loses nothing, as ParseLine starts
        // from a zeroed record.
        if (IsZero(v, bytes)) continue;
        line += ' ';
        line += leaf.name;
        line += '=';
        if (leaf.kind == CanonKind::kChar) {
          Quote(v, bytes, &line);
        } else if (leaf.count > 1) {
          line += '[';
          for (WORD i = 0; i < leaf.count; ++i) {
            if (i) line += ',';
            line += Scalar(leaf.kind, v + i * leaf.width, leaf.width);
          }
          line += ']';
        } else {
          line += Scalar(leaf.kind, v, leaf.width);
        }
      }
      // Whatever follows the fixed part is the variable part, quoted without a key.
      if (len > form->s->canon_size) {
        line += ' ';
        Quote(r + form->s->canon_size, len - form->s->canon_size, &line);
      }
      // Bytes the fields do not cover (a header longer in the descriptor
      // than in the stored record, gaps) must be zero to be left out: a
      // record that does not read back the same is written raw.
      std::vector<BYTE> back;
      std::string err;
      // Only the first len bytes are compared, because the pad is not in the line yet and
      // ParseLine adds a zero one: a record of 9 bytes comes back as 10.
      if (!ParseLine(line, &back, &err) || back.size() < len || std::memcmp(back.data(), r, len) != 0) {
        line = "RAW ";
        Hex(r, len, &line);
        fits = false;
      }
    }
    DWORD next = at + len;
    // An odd record is followed by a pad byte that its length does not count. A zero pad goes
    // unmentioned because ParseLine supplies it; other values are written out so that they
    // survive.
    if ((len & 1) && next < length) {
      if (p[next] != 0) {
        char buf[16];
        std::snprintf(buf, sizeof buf, " pad=0x%02X", p[next]);
        if (fits) {
          line += buf;
        } else {
          // A raw record keeps its pad byte as the last hex pair.
          Hex(p + next, 1, &line);
        }
      }
      // Steps over the pad byte, so a 7-byte record at offset 0 puts the next header at 8.
      ++next;
    } else if (len & 1) {
      line += " pad=none";  // an odd last record without its pad byte
    }
    *text += line;
    *text += '\n';
    at = next;
  }
  return NOERROR;
}

// Parses line by line and appends to records, stopping at the first bad line. Records from earlier
// lines stay in the vector, and error, if given, receives the line number and the reason.
STATUS CdTextToRecords(const std::string& text, std::vector<BYTE>* records, std::string* error) {
  if (records == nullptr) return ERR_QV_BAD_ARGUMENT;
  size_t start = 0;
  int number = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    std::string line = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
    // The last line may lack its newline; start then moves to the end of the text and the loop
    // finishes.
    start = end == std::string::npos ? text.size() : end + 1;
    // Counted before blank and comment lines are skipped, so the number in an error matches the
    // line in the text, starting from 1.
    ++number;
    // Accepts text with CR LF line ends.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    size_t first = line.find_first_not_of(" \t");
    // Blank lines and lines whose first visible character is # produce no record. A # later in a
    // line is not a comment; it can begin the bits of a double.
    if (first == std::string::npos || line[first] == '#') continue;
    std::string err;
    if (!ParseLine(line, records, &err)) {
      if (error != nullptr) *error = "line " + std::to_string(number) + ": " + err;
      return ERR_QV_BAD_ARGUMENT;
    }
  }
  return NOERROR;
}

}  // namespace qv
