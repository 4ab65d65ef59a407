// Hierarchical names and the identity the process runs under.
#include "platform/env.h"
#include "platform/nsf.h"
#include "platform/status.h"

#include <unistd.h>

#include <cctype>
#include <cstring>
#include <string>
#include <vector>

namespace qv {
namespace {

// Empty parts are kept: "a//b" gives "a", "", "b", and an empty name gives one empty part. The
// result therefore holds at least one element, which lets IsCanonical and NameCanonicalize index
// it without a check.
std::vector<std::string> Split(const std::string& name) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (true) {
    size_t slash = name.find('/', start);
    parts.push_back(name.substr(start, slash == std::string::npos ? std::string::npos : slash - start));
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  return parts;
}

std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// "CN=x" -> key "CN", value "x"; a part without a key has an empty key.
void KeyValue(const std::string& part, std::string* key, std::string* value) {
  size_t eq = part.find('=');
  // A key is one or two characters long. "=x" and "ABC=x" come back whole as the value, with an
  // empty key.
  if (eq == std::string::npos || eq == 0 || eq > 2) {
    key->clear();
    *value = part;
    return;
  }
  *key = Upper(part.substr(0, eq));
  *value = part.substr(eq + 1);
}

// Only the first part decides: "cn=a/O=b" counts as canonical because KeyValue capitalises the
// key, "O=b/CN=a" does not.
bool IsCanonical(const std::string& name) {
  std::string key;
  std::string value;
  KeyValue(Split(name)[0], &key, &value);
  return key == "CN";
}

STATUS Out(const std::string& text, char* out, WORD size, WORD* out_len) {
  if (out == nullptr || size == 0) return ERR_QV_BAD_ARGUMENT;
  // size includes the terminating NUL, so a 256-byte buffer takes at most 255 characters. Longer
  // text is refused with nothing written, not cut. The bound also keeps the length within the WORD
  // stored below.
  if (text.size() >= size) return ERR_QV_BUFFER_TOO_SMALL;
  std::memcpy(out, text.c_str(), text.size() + 1);
  if (out_len != nullptr) *out_len = static_cast<WORD>(text.size());
  return NOERROR;
}

// Unlike Out, this cuts long text without an error. dst must hold 80 bytes, as the NameParts
// fields do.
void Copy79(char* dst, const std::string& s) {
  size_t n = s.size() < 79 ? s.size() : 79;
  std::memcpy(dst, s.data(), n);
  dst[n] = '\0';
}

}  // namespace

STATUS NameCanonicalize(const char* name, char* out, WORD size, WORD* out_len) {
  if (name == nullptr) return ERR_QV_BAD_ARGUMENT;
  std::string n(name);
  if (n.find('/') == std::string::npos || n.find('=') != std::string::npos) {
    // A flat name passes through without gaining "CN=", so success does not imply a keyed result.
    if (n.find('=') == std::string::npos) return Out(n, out, size, out_len);
    // Keys of a canonical name are written in capitals.
    std::string r;
    for (const std::string& part : Split(n)) {
      std::string key;
      std::string value;
      KeyValue(part, &key, &value);
      if (!r.empty()) r += '/';
      r += key.empty() ? value : key + "=" + value;
    }
    return Out(r, out, size, out_len);
  }
  std::vector<std::string> parts = Split(n);
  size_t count = parts.size();
  // A last part of two letters after at least two others is the country.
  bool country = count >= 3 && parts.back().size() == 2 &&
                 std::isalpha(static_cast<unsigned char>(parts.back()[0])) &&
                 std::isalpha(static_cast<unsigned char>(parts.back()[1]));
  // Index of the organization. "a/b/us" has count 3 and a country, so org is 1 and the result is
  // "CN=a/O=b/C=us"; "a/b/c" gives org 2 and "CN=a/OU=b/O=c". A slash is certain here, so count is
  // at least 2 and org never falls on the common name.
  size_t org = country ? count - 2 : count - 1;
  std::string r = "CN=" + parts[0];
  for (size_t i = 1; i < org; ++i) r += "/OU=" + parts[i];
  r += "/O=" + parts[org];
  if (country) r += "/C=" + parts.back();
  return Out(r, out, size, out_len);
}

STATUS NameAbbreviate(const char* name, char* out, WORD size, WORD* out_len) {
  if (name == nullptr) return ERR_QV_BAD_ARGUMENT;
  std::string n(name);
  if (!IsCanonical(n)) return Out(n, out, size, out_len);
  std::string r;
  for (const std::string& part : Split(n)) {
    std::string key;
    std::string value;
    KeyValue(part, &key, &value);
    if (!r.empty()) r += '/';
    r += value;
  }
  return Out(r, out, size, out_len);
}

STATUS NameParse(const char* name, NameParts* parts) {
  if (name == nullptr || parts == nullptr) return ERR_QV_BAD_ARGUMENT;
  *parts = NameParts{};
  // Limits the canonical form, added keys included, to 255 characters; a longer name fails with
  // ERR_QV_BUFFER_TOO_SMALL and leaves parts cleared.
  char canon[MAXUSERNAME];
  STATUS s = NameCanonicalize(name, canon, sizeof canon);
  if (s != NOERROR) return s;
  std::string c(canon);
  if (c.empty()) return ERR_QV_BAD_ARGUMENT;
  if (c.find('=') == std::string::npos) {  // a flat name is its common name
    Copy79(parts->CN, c);
    return NOERROR;
  }
  for (const std::string& part : Split(c)) {
    std::string key;
    std::string value;
    KeyValue(part, &key, &value);
    if (key == "CN") {
      Copy79(parts->CN, value);
    } else if (key == "OU") {
      // Units are stored left to right; from the fifth on they are dropped without an error and
      // OUCount stays 4.
      if (parts->OUCount < 4) Copy79(parts->OU[parts->OUCount++], value);
    } else if (key == "O") {
      Copy79(parts->O, value);
    } else if (key == "C") {
      Copy79(parts->C, value);
    } else {
      // Also reached by a part without a key. Fields filled from earlier parts stay set.
      return ERR_QV_BAD_ARGUMENT;
    }
  }
  return NOERROR;
}

STATUS UserGetName(char* name, WORD size) {
  if (name == nullptr || size == 0) return ERR_QV_BAD_ARGUMENT;
  char server[MAXUSERNAME] = {};
  if (EnvGetText("ServerName", server, sizeof server) > 0) {
    // A flat ServerName is returned flat, whereas the host name below gets "CN=".
    return NameCanonicalize(server, name, size);
  }
  char host[256] = {};
  // The last byte is held back so that the zeroed array still ends in NUL if gethostname cuts a
  // long name without terminating it.
  if (gethostname(host, sizeof host - 1) != 0 || host[0] == '\0') std::strcpy(host, "localhost");
  return Out(std::string("CN=") + host, name, size, nullptr);
}

}  // namespace qv
