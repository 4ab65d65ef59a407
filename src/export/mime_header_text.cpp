// How a header line of the MIME writer is written: every line ASCII, folded
// at white space so that no line passes 78 characters where a blank allows
// and none passes 998, no trailing blank; unstructured values holding
// non-ASCII text become encoded words; address lists become mailboxes a
// reader can parse (quoted or encoded display names, angle addresses, and
// an address made up for a Notes name that did not resolve).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "LSXLsiSession.h"
#include "core/globals.h"
#include "core/optstring.h"
#include "export/mail_address.h"
#include "export/mime_constants.h"
#include "export/mime_internal.h"
#include "media/base64.h"
#include "platform/env.h"

namespace qv {
namespace {

constexpr DWORD kFoldColumn = 78;    // a line is folded before it passes this
constexpr DWORD kNameLimit = 256;    // a Notes name or its parts
constexpr WORD kInternetDomainLimit = 255;
constexpr WORD kNotesDomainLimit = 64;

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

bool IsAsciiText(std::string_view text) {
  for (char c : text)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

// The atom characters of a mail address or display name.
bool IsAtext(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         (c != '\0' && std::strchr("!#$%&'*+-/=?^_`{|}~", c) != nullptr);
}

std::string_view Trimmed(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

// True for an addr-spec a reader takes as it stands: a local part of atoms
// (or one quoted string) and a domain of letters, digits, "-" and "." (or a
// bracketed literal).
bool IsAddrSpec(std::string_view text) {
  const size_t at = text.rfind('@');
  if (at == std::string_view::npos || at == 0 || at + 1 == text.size()) return false;
  const std::string_view local = text.substr(0, at);
  const std::string_view domain = text.substr(at + 1);
  if (local.size() >= 2 && local.front() == '"' && local.back() == '"') {
    for (char c : local.substr(1, local.size() - 2))
      if (c == '"' || c == '\\' || static_cast<unsigned char>(c) < 0x20 ||
          static_cast<unsigned char>(c) >= 0x7F)
        return false;
  } else {
    if (local.front() == '.' || local.back() == '.') return false;
    for (size_t i = 0; i < local.size(); ++i) {
      if (local[i] == '.' ? (i > 0 && local[i - 1] == '.') : !IsAtext(local[i])) return false;
    }
  }
  if (domain.front() == '[') {
    if (domain.back() != ']') return false;
    for (char c : domain.substr(1, domain.size() - 2))
      if (c == '[' || c == ']' || c == '\\' || static_cast<unsigned char>(c) <= ' ' ||
          static_cast<unsigned char>(c) >= 0x7F)
        return false;
    return true;
  }
  if (domain.front() == '.' || domain.back() == '.') return false;
  for (size_t i = 0; i < domain.size(); ++i) {
    const char c = domain[i];
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '-' || (c == '.' && domain[i - 1] != '.');
    if (!ok) return false;
  }
  return true;
}

// The display name as a phrase: as it stands when it is atoms and blanks,
// a quoted string when it holds other ASCII characters, encoded words
// when it holds non-ASCII text.
void AppendPhrase(LSXLsiSession* session, std::string& out, std::string_view name) {
  if (!IsAsciiText(name)) {
    std::string text(name);
    std::vector<char> words(text.size() * 2 + 64);
    if (EncodeHeaderWord(session, text.c_str(), words.data(), static_cast<DWORD>(words.size()), 1,
                         0) != nullptr) {
      out += words.data();
      return;
    }
  }
  bool atoms = name.find("=?") == std::string_view::npos;
  for (char c : name) atoms = atoms && (IsAtext(c) || c == ' ');
  if (atoms) {
    out += name;
    return;
  }
  out += '"';
  for (char c : name) {
    if (c == '"' || c == '\\') out += '\\';
    out += static_cast<unsigned char>(c) >= 0x80 ? '?' : c;
  }
  out += '"';
}

// The Notes name of an address item that did not resolve: its abbreviated
// form (the display name) and its common name (the local part), the Notes
// domain after "@" left out. The name is read whole: a name whose
// abbreviation does not fit a Notes name is shown as it stands, never cut.
void NotesNameParts(std::string_view entry, std::string* abbreviated, std::string* common) {
  const size_t at = entry.find('@');
  std::string name(Trimmed(entry.substr(0, at)));
  if (StartsNoCase(name.c_str(), "CN=")) {
    char shortened[kNameLimit];
    if (AbbreviateName(name.data(), shortened, sizeof shortened) > 0) *abbreviated = shortened;
    if (CanonicalizeName(name.data(), shortened, sizeof shortened) > 0) *common = shortened;
  }
  if (abbreviated->empty()) *abbreviated = name;
  if (common->empty()) *common = std::string(*abbreviated).substr(0, abbreviated->find('/'));
}

// The position of the first ch of text outside quoted strings and, unless
// ch is '>', outside an angle address; npos when there is none.
size_t FindOutside(std::string_view text, char ch) {
  bool quoted = false;
  int angle = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (quoted) {
      if (c == '\\') ++i;
      else if (c == '"') quoted = false;
      continue;
    }
    if (c == ch && (angle == 0 || ch == '>')) return i;
    if (c == '"') quoted = true;
    else if (c == '<') ++angle;
    else if (c == '>' && angle > 0) --angle;
  }
  return std::string_view::npos;
}

// A host part a msg-id can carry: letters, digits and the other atom
// characters, in dot-separated atoms.
bool UsableHost(const char* host) {
  if (host == nullptr || host[0] == '\0' || host[0] == '.') return false;
  char previous = '\0';
  for (const char* c = host; *c != '\0'; previous = *c, ++c) {
    const unsigned char u = static_cast<unsigned char>(*c);
    if (u == '.') {
      if (previous == '.') return false;
      continue;
    }
    if (u >= 0x80 || u <= ' ' || std::strchr("()<>[]:;@\\,\"", u) != nullptr) return false;
  }
  return previous != '.';
}

}  // namespace

std::string MimeMessageId(MimeWriter* w, DWORD second_word) {
  char id[kNameLimit];
  std::snprintf(id, sizeof id, "<OF%08X.%08X-ON%08X@", static_cast<unsigned>(w->unid.File.Innards[1]),
                static_cast<unsigned>(second_word), static_cast<unsigned>(w->unid.Note.Innards[0]));
  const char* host = MimeInternetDomain(w->session);
  char notes_domain[kNotesDomainLimit + 1] = {};
  if (!UsableHost(host)) {
    EnvGetText("Domain", notes_domain, sizeof notes_domain);
    host = UsableHost(notes_domain) ? notes_domain : kPlaceholderMessageIdHost;
  }
  return std::string(id) + host + ">";
}

const char* MimeInternetDomain(LSXLsiSession* session) {
  SessionGlobals* globals = session != nullptr ? session->globals : nullptr;
  if (globals == nullptr) return "";
  char* domain = globals->internetDomain;
  if (domain[0] == '\0' || EqualsNoCase(domain, kDummyInternetDomain)) {
    domain[0] = '\0';
    EnvGetText("QRVAInternetDomain", domain, kInternetDomainLimit + 1);
    if (domain[0] == '\0' && !globals->serverDomainAsked) {
      globals->serverDomainAsked = true;
      if (FindMailServerDomain(domain, kInternetDomainLimit + 1) != 1) domain[0] = '\0';
    }
  }
  return EqualsNoCase(domain, kDummyInternetDomain) ? "" : domain;
}

const char* MimeAddressDomain(LSXLsiSession* session) {
  const char* domain = MimeInternetDomain(session);
  return domain[0] != '\0' ? domain : kDummyInternetDomain;
}

void AppendMailbox(LSXLsiSession* session, std::string& out, std::string_view entry) {
  entry = Trimmed(entry);
  if (entry.empty()) return;
  // An empty group ("undisclosed-recipients:;") stays a group.
  const size_t colon = FindOutside(entry, ':');
  if (colon != std::string_view::npos && colon > 0 && entry.back() == ';' &&
      Trimmed(entry.substr(colon + 1, entry.size() - colon - 2)).empty()) {
    if (!out.empty()) out += ", ";
    AppendPhrase(session, out, Trimmed(entry.substr(0, colon)));
    out += ":;";
    return;
  }
  std::string display;
  std::string address;
  const size_t open = FindOutside(entry, '<');
  if (open != std::string_view::npos) {
    std::string_view inside = entry.substr(open + 1);
    const size_t close = inside.find('>');
    if (close != std::string_view::npos) inside = inside.substr(0, close);
    address = Trimmed(inside);
    std::string_view name = Trimmed(entry.substr(0, open));
    if (name.size() >= 2 && name.front() == '"' && name.back() == '"') {
      name = name.substr(1, name.size() - 2);
      for (size_t i = 0; i < name.size(); ++i) {
        if (name[i] == '\\' && i + 1 < name.size()) ++i;
        display += name[i];
      }
    } else {
      display = name;
    }
  } else {
    address = entry;
  }
  if (!IsAddrSpec(address)) {
    // A Notes name (or nothing usable): its abbreviated name shown, and an
    // address of its common name at the Internet domain.
    std::string abbreviated, common;
    NotesNameParts(address.empty() ? std::string_view(display) : std::string_view(address),
                   &abbreviated, &common);
    if (display.empty()) display = abbreviated;
    char local[kNameLimit];
    const size_t n = common.size() < kNameLimit - 1 ? common.size() : kNameLimit - 1;
    std::memcpy(local, common.data(), n);
    local[n] = '\0';
    MakeLocalPart(local);
    address = std::string(local) + "@" + MimeAddressDomain(session);
  }
  if (!out.empty()) out += ", ";
  display = std::string(Trimmed(display));
  if (display.empty()) {
    out += address;
    return;
  }
  AppendPhrase(session, out, display);
  out += " <";
  out += address;
  out += '>';
}

void AppendMailboxList(LSXLsiSession* session, std::string& out, std::string_view list) {
  while (!list.empty()) {
    const size_t comma = FindOutside(list, ',');
    AppendMailbox(session, out, list.substr(0, comma));
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
}

void AppendPlaceholderMailbox(LSXLsiSession* session, std::string& out, std::string_view text) {
  if (!out.empty()) out += ", ";
  AppendPhrase(session, out, text);
  out += " <unknown@";
  out += kDummyInternetDomain;
  out += '>';
}

std::string FoldHeaderField(LSXLsiSession* session, const char* name, std::string_view value,
                            bool structured, const char* newline) {
  std::string text(Trimmed(value));
  BlankControlCharacters(text.data(), static_cast<DWORD>(text.size()));
  text.resize(std::strlen(text.c_str()));
  if (!IsAsciiText(text)) {
    if (!structured) {
      std::vector<char> words(text.size() * 2 + 64);
      if (EncodeHeaderWord(session, text.c_str(), words.data(), static_cast<DWORD>(words.size()),
                           1, 0) != nullptr)
        text = words.data();
    }
    for (char& c : text)
      if (static_cast<unsigned char>(c) >= 0x80) c = '?';
  }
  std::string out = name;
  out += ':';
  DWORD column = static_cast<DWORD>(out.size());
  const std::string_view rest = text;
  size_t at = 0;
  bool first = true;
  while (at < rest.size()) {
    size_t word = at;
    while (word < rest.size() && IsBlank(rest[word])) ++word;
    size_t end = word;
    while (end < rest.size() && !IsBlank(rest[end])) ++end;
    if (word == end) break;  // trailing blanks are dropped
    std::string_view blanks = first ? std::string_view(" ") : rest.substr(at, word - at);
    std::string_view token = rest.substr(word, end - word);
    if (!first && column + blanks.size() + token.size() > kFoldColumn) {
      out += newline;
      column = 0;
      if (blanks.size() > kFoldColumn / 2) blanks = blanks.substr(0, 1);
    }
    out += blanks;
    column += static_cast<DWORD>(blanks.size());
    // A word longer than a line may be is cut with a fold of its own.
    while (column + token.size() > kHeaderLineLimit) {
      const size_t piece = kHeaderLineLimit - column;
      out += token.substr(0, piece);
      token.remove_prefix(piece);
      out += newline;
      out += ' ';
      column = 1;
    }
    out += token;
    column += static_cast<DWORD>(token.size());
    first = false;
    at = end;
  }
  out += newline;
  return out;
}

void WriteHeaderField(MimeWriter* w, const char* name, std::string_view value, bool structured) {
  const std::string line = FoldHeaderField(w->session, name, value, structured, w->newline);
  MimePut(w, line.data(), static_cast<DWORD>(line.size()));
}

}  // namespace qv
