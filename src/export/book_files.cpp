// What the book writers share (see book_files.h).
#include "export/book_files.h"

#include <cctype>
#include <cstdlib>
#include <cstring>

#include "platform/nsf.h"
#include "platform/status.h"

namespace qv {

// Finds the files a rendered page needs and supplies the defaults a book falls back on. A writer
// takes the raw values from PageReferences, decodes each with UnescapedValue and only then asks
// OutsideTheBook, whose tests look at literal characters such as '#' and ':'. No state is kept
// between calls, so the order matters only to the caller. The last two functions read the
// environment and the platform's user name.
std::string UnescapedValue(const std::string& value) {
  std::string out;
  for (size_t at = 0; at < value.size();) {
    if (value[at] != '&') {
      out += value[at++];
      continue;
    }
    const size_t end = value.find(';', at);
    if (end == std::string::npos) {
      out += value.substr(at);
      break;
    }
    const std::string name = value.substr(at + 1, end - at - 1);
    unsigned long cp = 0;
    bool known = true;
    if (name == "amp") cp = '&';
    else if (name == "lt") cp = '<';
    else if (name == "gt") cp = '>';
    else if (name == "quot") cp = '"';
    else if (name == "apos") cp = '\'';
    else if (name.size() > 1 && name[0] == '#')
      cp = name[1] == 'x' || name[1] == 'X' ? std::strtoul(name.c_str() + 2, nullptr, 16)
                                            : std::strtoul(name.c_str() + 1, nullptr, 10);
    else known = false;
    // Zero also covers a number without digits, such as &#x;, and an overflowing one comes back
    // from strtoul as its maximum, so both are copied unchanged.
    if (!known || cp == 0 || cp > 0x10FFFF) {
      out += value.substr(at, end + 1 - at);
    } else if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xC0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      // For example &#8364; is 0x20AC and becomes the bytes E2 82 AC.
      out += static_cast<char>(0xE0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (cp >> 18));
      out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
    at = end + 1;
  }
  return out;
}

std::vector<std::string> PageReferences(const std::string& page) {
  std::vector<std::string> refs;
  // The leading blank or line break keeps names such as data-src from matching. Results are
  // grouped by pattern, not in page order, and duplicates stay.
  for (const char* attr : {" src=", " href=", "\nsrc=", "\nhref=", "\rsrc=", "\rhref="}) {
    const size_t attr_length = std::strlen(attr);
    for (size_t at = page.find(attr); at != std::string::npos; at = page.find(attr, at + 1)) {
      const size_t open = at + attr_length;
      if (open >= page.size() || (page[open] != '"' && page[open] != '\'')) continue;
      const size_t close = page.find(page[open], open + 1);
      // An unclosed quote ends the search for this pattern only; the next one still runs.
      if (close == std::string::npos) break;
      refs.push_back(page.substr(open + 1, close - open - 1));
    }
  }
  for (size_t at = page.find("url("); at != std::string::npos; at = page.find("url(", at + 1)) {
    const size_t close = page.find(')', at);
    if (close == std::string::npos) break;
    std::string value = page.substr(at + 4, close - at - 4);
    // The size test keeps a lone quote from counting as both ends.
    if (value.size() >= 2 && (value[0] == '\'' || value[0] == '"') && value.back() == value[0])
      value = value.substr(1, value.size() - 2);
    refs.push_back(value);
  }
  return refs;
}

bool OutsideTheBook(const std::string& ref) {
  if (ref.empty() || ref[0] == '#') return true;
  size_t i = 0;
  while (i < ref.size() && (std::isalnum(static_cast<unsigned char>(ref[i])) || ref[i] == '+' ||
                            ref[i] == '-' || ref[i] == '.'))
    ++i;
  // "mailto:x" stops at the colon and is outside; "images/a.gif" stops at the slash and is
  // relative.
  return i > 0 && i < ref.size() && ref[i] == ':' && std::isalpha(static_cast<unsigned char>(ref[0]));
}

std::string DefaultBookPath() {
  const char* folder = std::getenv("TEMP");
  // An empty variable counts as unset, which also keeps path non-empty for back() below.
  if (folder == nullptr || folder[0] == '\0') folder = std::getenv("TMP");
  if (folder == nullptr || folder[0] == '\0') folder = "/tmp";
  std::string path = folder;
  if (path.back() != '/') path += '/';
  return path + "export.epub";
}

std::string ProcessUser() {
  char name[MAXUSERNAME + 1] = {};
  char canonical[MAXUSERNAME + 1] = {};
  char abbreviated[MAXUSERNAME + 1] = {};
  if (UserGetName(name, sizeof name) != NOERROR) return {};
  // Abbreviating works on the canonical form, so this step comes first.
  if (NameCanonicalize(name, canonical, sizeof canonical) != NOERROR) return {};
  if (NameAbbreviate(canonical, abbreviated, sizeof abbreviated) != NOERROR) return {};
  return abbreviated;
}

}  // namespace qv
