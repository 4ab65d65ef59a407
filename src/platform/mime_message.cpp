// The RFC 822 message of a note in the platform's native MIME form.
#include "platform/mime_message.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/base64.h"
#include "platform/canon.h"
#include "platform/cset.h"
#include "platform/mime_fields.h"
#include "platform/nsf.h"
#include "platform/status.h"
#include "platform/task.h"
#include "platform/timedate.h"

namespace qv {
namespace {

constexpr DWORD kPartInAttachment = 0x04;
constexpr DWORD kPartSharedAttachment = 0x08;
constexpr char kCrLf[] = "\r\n";
constexpr size_t kLineLimit = 76;
// The longest line a header may have, without its CR LF.
constexpr size_t kHardLineLimit = 998;
constexpr char kInvalidDomain[] = "notes.invalid";

struct ScannedItem {
  std::string name;
  WORD type = 0;
  std::string value;  // without the type word
};

STATUS Collect(WORD, WORD, const char* name, WORD name_len, const void* value, DWORD value_len,
               void* context) {
  auto* items = static_cast<std::vector<ScannedItem>*>(context);
  if (value_len < 2) return NOERROR;
  ScannedItem item;
  item.name.assign(name, name_len);
  const BYTE* bytes = static_cast<const BYTE*>(value);
  item.type = static_cast<WORD>(bytes[0] | (bytes[1] << 8));
  item.value.assign(reinterpret_cast<const char*>(bytes + 2), value_len - 2);
  items->push_back(std::move(item));
  return NOERROR;
}

bool SameName(const std::string& a, const char* b) {
  if (a.size() != std::strlen(b)) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 32);
    if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 32);
    if (x != y) return false;
  }
  return true;
}

// LMBCS to UTF-8, control characters (C0, DEL, C1) removed.
std::string CleanUtf8(const std::string& lmbcs) {
  std::string utf8(lmbcs.size() * 3 + 4, '\0');
  const DWORD n = CsetTranslateMode(CSET_MODE_LMBCS_TO_NATIVE, lmbcs.data(),
                                    static_cast<DWORD>(lmbcs.size()), utf8.data(),
                                    static_cast<DWORD>(utf8.size()));
  utf8.resize(n);
  return WithoutControlCharacters(utf8);
}

bool IsAscii(const std::string& text) {
  for (char c : text)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

// Encoded words of whole UTF-8 characters, separated by a folding blank;
// the first word follows first_column characters of its line, the others a
// blank, and no line passes kLineLimit.
std::string EncodedWords(const std::string& utf8, size_t first_column) {
  constexpr size_t kFrame = 12;  // "=?UTF-8?B?" and "?="
  std::string out;
  size_t at = 0;
  size_t column = first_column;
  while (at < utf8.size()) {
    const size_t chars = kLineLimit > column + kFrame ? kLineLimit - column - kFrame : 4;
    size_t bytes = chars / 4 * 3;
    if (bytes < 4) bytes = 4;
    size_t end = at + bytes < utf8.size() ? at + bytes : utf8.size();
    while (end < utf8.size() && end > at + 1 &&
           (static_cast<unsigned char>(utf8[end]) & 0xC0) == 0x80)
      --end;
    if (!out.empty()) out += "\r\n ";
    out += "=?UTF-8?B?";
    out += Base64Encode(reinterpret_cast<const unsigned char*>(utf8.data() + at), end - at);
    out += "?=";
    at = end;
    column = 1;
  }
  return out;
}

// Whether a blank-separated word of the text is too long for a line of its
// own after a header name of name_length characters.
bool HasUnfoldableWord(const std::string& text, size_t name_length) {
  size_t run = 0;
  for (char c : text) {
    run = c == ' ' ? 1 : run + 1;
    if (name_length + 2 + run > kHardLineLimit) return true;
  }
  return false;
}

// A header of free text: ASCII folded at blanks, else encoded words (so is
// ASCII with a word no line can hold).
std::string TextHeader(const char* name, const std::string& utf8) {
  std::string line = std::string(name) + ": ";
  if (!IsAscii(utf8) || HasUnfoldableWord(utf8, std::strlen(name)))
    return line + EncodedWords(utf8, line.size()) + kCrLf;
  size_t column = line.size();
  size_t at = 0;
  while (at < utf8.size()) {
    size_t next = utf8.find(' ', at + 1);
    if (next == std::string::npos) next = utf8.size();
    const std::string word = utf8.substr(at, next - at);
    if (column + word.size() > kLineLimit && column > std::strlen(name) + 2 && word[0] == ' ') {
      line += kCrLf;
      column = 0;
    }
    line += word;
    column += word.size();
    at = next;
  }
  return line + kCrLf;
}

// A list entry as an address; column: where it starts on its line.
std::string Address(const std::string& entry, const char* domain, size_t column) {
  if (entry.find('@') != std::string::npos) {
    const size_t angle = entry.find('<');
    const std::string address = angle == std::string::npos ? entry : entry.substr(angle);
    if (IsAscii(entry) && column + entry.size() <= kHardLineLimit) return entry;
    // The address goes on a continuation line of its own, after a blank.
    const bool fits = 1 + address.size() <= kHardLineLimit;
    if (IsAscii(address) && fits) {
      std::string display = entry.substr(0, angle);
      while (!display.empty() && display.back() == ' ') display.pop_back();
      return EncodedWords(display, column) + "\r\n " + address;
    }
    // An address with non-ASCII bytes, or longer than a line, cannot stand
    // in a header: the whole entry becomes the display name of a
    // placeholder address.
    TaskLogMessage(fits ? "MIME export: the address \"%s\" is not ASCII and is shown as a name"
                        : "MIME export: the address \"%s\" is longer than a header line and is "
                          "shown as a name",
                   0, entry.c_str());
    return EncodedWords(entry, column) + "\r\n <unknown@" +
           (domain != nullptr && domain[0] != '\0' ? domain : kInvalidDomain) + ">";
  }
  // A Notes name: its abbreviated form quoted, its common name as the local
  // part.
  char abbreviated[1024] = {};
  if (NameAbbreviate(entry.c_str(), abbreviated, sizeof abbreviated) != NOERROR)
    std::snprintf(abbreviated, sizeof abbreviated, "%s", entry.c_str());
  std::string name = abbreviated;
  std::string common = name.substr(0, name.find('/'));
  std::string local;
  for (char c : common) {
    if ((static_cast<unsigned char>(c) & 0xC0) == 0x80) continue;  // one "_" a character
    const bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                      c == '.' || c == '-';
    local += keep ? c : '_';
  }
  if (local.empty()) local.push_back('_');
  // An address's local part holds at most 64 characters.
  if (local.size() > 64) local.resize(64);
  // The quoted name is measured with its escapes, which can double it.
  std::string display = "\"";
  for (char c : name) {
    if (c == '"' || c == '\\') display += '\\';
    display += c;
  }
  display += "\"";
  if (!IsAscii(name) || column + display.size() > kHardLineLimit / 2)
    display = EncodedWords(name, column) + "\r\n";
  return display + " <" + local + "@" + (domain != nullptr && domain[0] != '\0' ? domain : kInvalidDomain) + ">";
}

// The entries of a text or text-list value.
std::vector<std::string> Entries(const ScannedItem& item) {
  std::vector<std::string> out;
  if (item.type == TYPE_TEXT) {
    out.push_back(item.value);
  } else if (item.type == TYPE_TEXT_LIST) {
    // A damaged list (its count or lengths past the value) gives no entry:
    // the header is left out.
    WORD count = 0;
    if (TextListCheck(item.value.data(), static_cast<DWORD>(item.value.size()), 0, &count) !=
        NOERROR)
      TaskLogMessage("MIME export: the text list of item %s is damaged and left out", 0,
                     item.name.c_str());
    for (WORD i = 0; i < count; ++i) {
      char* entry = nullptr;
      WORD length = 0;
      if (TextListGet(item.value.data(), 0, i, &entry, &length) == NOERROR)
        out.emplace_back(entry, length);
    }
  }
  return out;
}

std::string DateHeader(const ScannedItem& item) {
  if (item.type != TYPE_TIME || item.value.size() < sizeof(TIMEDATE)) return "";
  TIMEDATE td;
  std::memcpy(&td, item.value.data(), sizeof td);
  TIME t;
  if (TimeSplitInZone(&td, 0, 0, &t) != NOERROR || t.year == 0) return "";
  static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  if (t.weekday < 1 || t.weekday > 7 || t.month < 1 || t.month > 12) return "";
  char text[80];
  std::snprintf(text, sizeof text, "Date: %s, %d %s %04d %02d:%02d:%02d +0000\r\n",
                kDays[t.weekday - 1], t.day, kMonths[t.month - 1], t.year,
                t.hour < 0 ? 0 : t.hour, t.minute, t.second);
  return text;
}

std::string BuiltHeader(const MimeHeaderField& header, const ScannedItem& item, const char* domain) {
  if (SameName(item.name, "PostedDate")) return DateHeader(item);
  std::vector<std::string> entries = Entries(item);
  std::vector<std::string> texts;
  for (const std::string& entry : entries) {
    std::string text = CleanUtf8(entry);
    if (!text.empty()) texts.push_back(text);
  }
  if (texts.empty()) return "";
  if (header.flags != kMimeHeaderFlagsAddress) {
    std::string joined;
    for (const std::string& t : texts) joined += (joined.empty() ? "" : ", ") + t;
    // A message id is written as it stands; one a header line cannot carry
    // (8-bit, or too long for a line) goes out like any text: folded at its
    // blanks, or as encoded words.
    if (SameName(item.name, "$MessageID") && IsAscii(joined) &&
        std::strlen(header.header) + 2 + joined.size() <= kHardLineLimit)
      return std::string(header.header) + ": " + joined + kCrLf;
    return TextHeader(header.header, joined);
  }
  std::string line = std::string(header.header) + ": ";
  for (size_t i = 0; i < texts.size(); ++i) {
    if (i > 0) line += ",\r\n ";
    line += Address(texts[i], domain, i == 0 ? std::strlen(header.header) + 2 : 1);
  }
  return line + kCrLf;
}

// The stored header of an RFC 822 text item: everything after the native
// value.
std::string StoredHeader(const ScannedItem& item) {
  const WORD size = CanonSize(CANON_RFC822ITEMDESC);
  if (item.value.size() < size) return "";
  RFC822ITEMDESC desc;
  const char* cursor = item.value.data();
  if (CanonRead(&cursor, CANON_RFC822ITEMDESC, &desc, 1) != NOERROR) return "";
  const size_t at = size + desc.wNotesNativeLen;
  const size_t length = static_cast<size_t>(desc.w822NameLen) + desc.w822DelimLen + desc.w822BodyLen;
  if (at + length > item.value.size() || desc.w822NameLen == 0) return "";
  std::string header = item.value.substr(at, length);
  if (header.empty() || header.back() != '\n') header += kCrLf;
  return header;
}

// Stored bytes read as UTF-8, a byte that does not start a whole UTF-8
// character taken as Latin-1; line breaks and other control characters
// (C0, DEL, C1) dropped.
std::string StoredTextUtf8(const std::string& bytes) {
  std::string out;
  for (size_t i = 0; i < bytes.size();) {
    const auto b = static_cast<unsigned char>(bytes[i]);
    size_t len = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
    for (size_t k = 1; len > 1 && k < len; ++k)
      if (i + k >= bytes.size() || (static_cast<unsigned char>(bytes[i + k]) & 0xC0) != 0x80) len = 0;
    if (len == 0) {  // Latin-1
      if (b >= 0xA0) {
        out += static_cast<char>(0xC0 | (b >> 6));
        out += static_cast<char>(0x80 | (b & 0x3F));
      }
      ++i;
      continue;
    }
    const bool control = (len == 1 && (b < 0x20 || b == 0x7F)) ||
                         (len == 2 && b == 0xC2 && static_cast<unsigned char>(bytes[i + 1]) < 0xA0);
    if (!control) out.append(bytes, i, len);
    i += len;
  }
  return out;
}

// Whether text is a plain address "local@domain" of ASCII letters, digits
// and the signs an unquoted local part may hold.
bool PlainAddress(const std::string& text) {
  const size_t at = text.find('@');
  if (at == std::string::npos || at == 0 || at + 1 >= text.size() || text.size() > 254) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const bool alnum = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    if (alnum || c == '.' || c == '-' || (i == at && c == '@')) continue;
    if (i < at && std::strchr("!#$%&'*+/=?^_`{|}~", c) != nullptr) continue;
    return false;
  }
  return true;
}

// The text of a stored address header that had to be written again: its
// display text as encoded words, its address kept only when it is a plain
// one (else a placeholder of the domain).
std::string RewrittenAddress(const std::string& value, const char* domain, size_t column) {
  const size_t open = value.find('<');
  const size_t close = open == std::string::npos ? std::string::npos : value.find('>', open);
  std::string address = close == std::string::npos ? "" : value.substr(open + 1, close - open - 1);
  std::string display = open == std::string::npos ? value : value.substr(0, open);
  if (close == std::string::npos && PlainAddress(value)) {
    address = value;
    display.clear();
  }
  while (!display.empty() && display.back() == ' ') display.pop_back();
  if (!PlainAddress(address))
    address = std::string("unknown@") + (domain != nullptr && domain[0] != '\0' ? domain : kInvalidDomain);
  if (display.empty()) return "<" + address + ">";
  return EncodedWords(display, column) + "\r\n <" + address + ">";
}

// A stored header as it may stand in a message: ASCII, no line over 998
// bytes. One that is not (raw 8-bit bytes, an overlong line) is written
// again from its text, as a header built from an item of its kind is; one
// whose name cannot be a header name is left out.
std::string FitStoredHeader(const std::string& header, const char* domain) {
  bool fits = IsAscii(header);
  for (size_t at = 0; fits && at < header.size();) {
    size_t end = header.find('\n', at);
    if (end == std::string::npos) end = header.size();
    const size_t length = end - at - (end > at && header[end - 1] == '\r' ? 1 : 0);
    fits = length <= kHardLineLimit;
    at = end + 1;
  }
  if (fits) return header;
  const size_t colon = header.find(':');
  if (colon == std::string::npos || colon == 0 || colon > kLineLimit) return "";
  const std::string name = header.substr(0, colon);
  for (char c : name)
    if (c <= ' ' || c >= 0x7F) return "";
  std::string value = StoredTextUtf8(header.substr(colon + 1));
  size_t first = value.find_first_not_of(' ');
  value = first == std::string::npos ? "" : value.substr(first);
  while (!value.empty() && value.back() == ' ') value.pop_back();
  if (value.empty()) return "";
  for (const MimeHeaderField& field : kMimeHeaderFields) {
    if (field.flags == kMimeHeaderFlagsAddress && SameName(name, field.header))
      return name + ": " + RewrittenAddress(value, domain, name.size() + 2) + kCrLf;
  }
  return TextHeader(name.c_str(), value);
}

STATUS AppendBytes(const BYTE* bytes, DWORD length, void* context) {
  static_cast<std::string*>(context)->append(reinterpret_cast<const char*>(bytes), length);
  return NOERROR;
}

// The bytes of the note's attachment of that name.
STATUS AttachmentBytes(NOTEHANDLE note, const std::string& name, std::string* out) {
  for (WORD index = 0;; ++index) {
    BLOCKID item;
    char file_name[1024] = {};
    DWORD size = 0;
    if (!MailGetAttachment(note, index, &item, file_name, &size, nullptr, nullptr, nullptr,
                           nullptr))
      return ERR_QV_NOT_FOUND;
    if (name == file_name) return AttachExtractWithCallback(note, item, nullptr, 0, AppendBytes, out);
  }
}

bool EqualsNoCase(const std::string& a, const char* b) { return SameName(a, b); }

}  // namespace

STATUS NoteMimeMessage(NOTEHANDLE note, const char* item_name, const char* internet_domain,
                       std::string* out) {
  std::vector<ScannedItem> items;
  const STATUS scanned = ItemScanAll(note, Collect, &items);
  if (scanned != NOERROR) return scanned;
  bool has_parts = false;
  for (const ScannedItem& item : items)
    has_parts = has_parts || (item.type == TYPE_MIME_PART && SameName(item.name, item_name));
  if (!has_parts) return ERR_QV_NOT_FOUND;

  std::string message;
  for (const ScannedItem& item : items)
    if (item.type == TYPE_RFC822_TEXT) message += FitStoredHeader(StoredHeader(item), internet_domain);
  for (const MimeHeaderField& header : kMimeHeaderFields) {
    if (!header.built) continue;
    bool stored = false;
    const ScannedItem* plain = nullptr;
    for (const ScannedItem& item : items) {
      if (!SameName(item.name, header.item)) continue;
      if (item.type == TYPE_RFC822_TEXT) stored = true;
      else if (plain == nullptr) plain = &item;
    }
    if (!stored && plain != nullptr) message += BuiltHeader(header, *plain, internet_domain);
  }

  const WORD record_size = CanonSize(CANON_MIME_PART);
  for (const ScannedItem& item : items) {
    if (item.type != TYPE_MIME_PART || !SameName(item.name, item_name)) continue;
    if (item.value.size() < record_size) return ERR_QV_CORRUPT;
    MIME_PART part;
    const char* cursor = item.value.data();
    if (CanonRead(&cursor, CANON_MIME_PART, &part, 1) != NOERROR) return ERR_QV_CORRUPT;
    const size_t texts = static_cast<size_t>(part.wBoundaryLen) + part.wHeadersLen;
    if (record_size + texts > item.value.size()) return ERR_QV_CORRUPT;
    // A delimiter begins a line: after a body that does not end one (the
    // bytes of an attachment), the export ends it.
    if (part.wBoundaryLen >= 2 && item.value.compare(record_size, 2, "--") == 0 &&
        !message.empty() && message.back() != '\n')
      message += kCrLf;
    const std::string body = item.value.substr(record_size + texts);
    std::string encoding;
    const bool encoded =
        MimeHeaderValue(item.value.data() + record_size + part.wBoundaryLen, part.wHeadersLen,
                        "Content-Transfer-Encoding", &encoding);
    // A part that shares one of the note's attachments (the file as it
    // is, "binary") goes out in base64, its header saying so: a message of
    // lines carries no raw bytes.
    const bool shared = (part.dwFlags & (kPartInAttachment | kPartSharedAttachment)) ==
                            (kPartInAttachment | kPartSharedAttachment) &&
                        encoded && EqualsNoCase(encoding, "binary");
    if (shared) {
      std::string texts_out = item.value.substr(record_size, texts);
      const std::string from = "Content-Transfer-Encoding: binary";
      const size_t at = texts_out.find(from);
      if (at != std::string::npos) texts_out.replace(at, from.size(), "Content-Transfer-Encoding: base64");
      message += texts_out;
    } else {
      message.append(item.value, record_size, texts);
    }
    if ((part.dwFlags & kPartInAttachment) != 0) {
      // The attachment holds a base64 body decoded: it goes out encoded.
      const bool base64 = shared || (encoded && EqualsNoCase(encoding, "base64"));
      std::string bytes;
      const STATUS status = AttachmentBytes(note, body, &bytes);
      if (status != NOERROR) return status;
      if (base64) {
        Base64AppendLines(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                          kBase64LineWidth, kCrLf, &message);
      } else {
        message += bytes;
      }
    } else {
      message += body;
    }
  }
  out->append(message);
  return NOERROR;
}

std::string WithoutControlCharacters(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  for (size_t i = 0; i < utf8.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(utf8[i]);
    if (c < 0x20 || c == 0x7F) continue;
    // C1 controls (U+0080 to U+009F) in UTF-8.
    if (c == 0xC2 && i + 1 < utf8.size() && static_cast<unsigned char>(utf8[i + 1]) >= 0x80 &&
        static_cast<unsigned char>(utf8[i + 1]) <= 0x9F) {
      ++i;
      continue;
    }
    out += utf8[i];
  }
  return out;
}

}  // namespace qv
