// An RFC 822 message stored into a note in the platform's native MIME form:
// header items and MIME part items, the inverse of NoteMimeMessage.
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "platform/base64.h"
#include "platform/canon.h"
#include "platform/cset.h"
#include "platform/mime_fields.h"
#include "platform/mime_message.h"
#include "platform/nsf.h"
#include "platform/nsf_internal.h"
#include "platform/status.h"
#include "platform/timedate.h"

namespace qv {
using namespace nsf;
namespace {

constexpr WORD kHeaderItemFlags = ITEM_SUMMARY;
constexpr WORD kPartItemFlags = ITEM_SIGN | ITEM_SEAL;
constexpr WORD kFileItemFlags = ITEM_SIGN | ITEM_SEAL | ITEM_SUMMARY;
// ItemAppend takes the type apart from the value, but kMimePartValueLimit counts it, so StorePart
// adds these two bytes in its size checks.
constexpr DWORD kTypeWordSize = 2;
constexpr DWORD kMaxWord = 0xFFFF;
constexpr unsigned kAttachmentNumbers = 99999;
// A field named like the part items, the note's form or its attachments
// would be taken for them: its item name gets this prefix.
constexpr char kClashPrefix[] = "$822_";

bool EqualsNoCase(const char* a, size_t a_len, const char* b) {
  return NameEquals(std::string(b), a, a_len);
}

// The length test comes first, so a name shorter than the prefix is refused before the comparison
// could read past a_len.
bool StartsNoCase(const char* a, size_t a_len, const char* prefix) {
  const size_t n = std::strlen(prefix);
  return a_len >= n && EqualsNoCase(a, n, prefix);
}

// The message and the offsets into it.
struct Text {
  // Borrowed from the caller, not copied: it must outlive every Field and PlannedPart whose
  // offsets point into it. It need not end in a zero byte, so each reader stops at an explicit end
  // index.
  const char* data;
  size_t size;
};

// The index after the line that starts at at (its line end included).
size_t NextLine(const Text& m, size_t at, size_t end) {
  while (at < end && m.data[at] != '\n') ++at;
  // A last line without a line feed ends at end. Each call from inside the range therefore moves
  // forward, which is what ends the loops that step by lines.
  return at < end ? at + 1 : end;
}

// Accepts LF, CR LF, or a lone CR as the last byte of the range. An empty range is not a blank
// line.
bool BlankLine(const Text& m, size_t at, size_t end) {
  return (at < end && m.data[at] == '\n') ||
         (at + 1 < end && m.data[at] == '\r' && m.data[at + 1] == '\n') ||
         (at + 1 == end && m.data[at] == '\r');
}

struct Field {
  // For "To: a" with CR LF at offset 0, begin is 0, colon is 2 and end is 7. Continuation lines
  // move end further, so begin to end is the field exactly as it was received.
  size_t begin = 0;  // the field's first byte (its name)
  size_t colon = 0;
  size_t end = 0;    // after its last line end
};

// One entity's header block: its fields, where its header text ends (after
// the blank line, or where a line that is no field begins) and where its
// body begins.
struct Headers {
  std::vector<Field> fields;
  size_t headersEnd = 0;
  // From here to headersEnd is the text of the blank line, empty when there is none. PlanEntity
  // needs it apart from the fields, because it gathers the top entity's headers field by field and
  // then adds this line.
  size_t blankBegin = 0;  // the blank line, when there is one (else headersEnd)
};

// A field line: a name of visible ASCII characters other than ":", then ":".
size_t FieldColon(const Text& m, size_t at, size_t end) {
  size_t i = at;
  while (i < end && m.data[i] != ':') {
    const unsigned char c = static_cast<unsigned char>(m.data[i]);
    // CR and LF fall under this test too, so the search for the colon cannot run on into the next
    // line. A blank before the colon also makes the line no field.
    if (c <= ' ' || c >= 0x7F) return 0;
    ++i;
  }
  // 0 can stand for "no field" because a name has at least one character, which puts a real colon
  // at index 1 or later.
  return i < end && i > at ? i : 0;
}

// Stops at a blank line, at a line that is no field, or at end; in the last two cases blankBegin
// equals headersEnd. Example: "A: 1", CR LF, CR LF, "x" gives one field from 0 to 6, blankBegin 6
// and headersEnd 8, where the body "x" starts.
Headers ReadHeaders(const Text& m, size_t begin, size_t end) {
  Headers h;
  size_t at = begin;
  h.headersEnd = end;
  h.blankBegin = end;
  while (at < end) {
    if (BlankLine(m, at, end)) {
      h.blankBegin = at;
      h.headersEnd = NextLine(m, at, end);
      return h;
    }
    const char c = m.data[at];
    // A line starting with a blank continues the field before it, even if it holds nothing but
    // blanks. With no field before it, it goes on to FieldColon, which refuses it, and the body
    // begins there.
    if ((c == ' ' || c == '\t') && !h.fields.empty()) {
      at = NextLine(m, at, end);
      h.fields.back().end = at;
      continue;
    }
    const size_t colon = FieldColon(m, at, end);
    if (colon == 0) break;  // no field: the body begins here
    Field f;
    f.begin = at;
    f.colon = colon;
    at = NextLine(m, at, end);
    f.end = at;
    h.fields.push_back(f);
  }
  h.headersEnd = at;
  h.blankBegin = at;
  return h;
}

// The field's value, unfolded (line ends removed), blanks at both ends
// trimmed.
std::string FieldValue(const Text& m, const Field& f) {
  std::string value;
  // Only the line end bytes go; the blank that starts a continuation line stays and keeps the
  // words apart: "a", CR LF, " b" becomes "a b".
  for (size_t i = f.colon + 1; i < f.end; ++i)
    if (m.data[i] != '\r' && m.data[i] != '\n') value.push_back(m.data[i]);
  const size_t first = value.find_first_not_of(" \t");
  if (first == std::string::npos) return "";
  const size_t last = value.find_last_not_of(" \t");
  return value.substr(first, last - first + 1);
}

// The first of several fields with the name wins. The result points into h.fields, so it is valid
// only as long as h lives unchanged.
const Field* FindField(const Text& m, const Headers& h, const char* name) {
  for (const Field& f : h.fields)
    if (EqualsNoCase(m.data + f.begin, f.colon - f.begin, name)) return &f;
  return nullptr;
}

std::string Lower(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return text;
}

// The boundary parameter of a Content-Type value; "" when none.
std::string BoundaryOf(const std::string& value) {
  // Lowering changes no lengths, so an index found in the lowered copy also fits value. The
  // boundary is copied from value because Delimiter compares it byte for byte, case included.
  const std::string lower = Lower(value);
  size_t at = 0;
  while ((at = lower.find("boundary", at)) != std::string::npos) {
    // The word must start a parameter: in "xboundary=a" it is only the tail of another name, and
    // the search goes on 8 characters later, past the word.
    const bool starts = at == 0 || lower[at - 1] == ';' || lower[at - 1] == ' ' ||
                        lower[at - 1] == '\t';
    size_t i = at + 8;
    while (i < value.size() && (value[i] == ' ' || value[i] == '\t')) ++i;
    if (!starts || i >= value.size() || value[i] != '=') {
      at += 8;
      continue;
    }
    ++i;
    while (i < value.size() && (value[i] == ' ' || value[i] == '\t')) ++i;
    std::string b;
    if (i < value.size() && value[i] == '"') {
      for (++i; i < value.size() && value[i] != '"'; ++i) {
        // Inside quotes a backslash is dropped and the character after it is taken as it is, so an
        // escaped quote does not end the boundary.
        if (value[i] == '\\' && i + 1 < value.size()) ++i;
        b.push_back(value[i]);
      }
    } else {
      while (i < value.size() && value[i] != ';' && value[i] != ' ' && value[i] != '\t')
        b.push_back(value[i++]);
    }
    return b;
  }
  return "";
}

// One part item to be written: texts as offsets into the message.
struct PlannedPart {
  BYTE type = MIME_PART_BODY;
  // Both stay 0 for the top entity, which no delimiter precedes; StorePart then leaves
  // MIME_PART_HAS_BOUNDARY unset.
  size_t boundaryBegin = 0, boundaryEnd = 0;
  std::string headers;  // copied: the top entity's Content-* fields are gathered
  size_t bodyBegin = 0, bodyEnd = 0;
};

// A delimiter line of the boundary starting at at: "--" boundary, "--" for
// the closing one, blanks, then the line end or the end of the entity.
// *after gets the index after its line end.
bool Delimiter(const Text& m, size_t at, size_t end, const std::string& boundary, bool* closing,
               size_t* after) {
  const size_t n = boundary.size();
  if (at + 2 + n > end || m.data[at] != '-' || m.data[at + 1] != '-' ||
      std::memcmp(m.data + at + 2, boundary.data(), n) != 0)
    return false;
  size_t i = at + 2 + n;
  *closing = i + 1 < end && m.data[i] == '-' && m.data[i + 1] == '-';
  if (*closing) i += 2;
  while (i < end && (m.data[i] == ' ' || m.data[i] == '\t')) ++i;
  if (i < end && m.data[i] == '\r') ++i;
  // Anything else after the boundary means another boundary that merely starts alike: with "ab" as
  // boundary, "--ab" and "--ab--" match but "--abc" does not. *closing may already be written at
  // this point, so callers read it only after a true result.
  if (i < end && m.data[i] != '\n') return false;
  *after = i < end ? i + 1 : end;
  return true;
}

// Where the line end before the line at at begins (at itself at begin).
size_t LineEndBefore(const Text& m, size_t at, size_t begin) {
  if (at <= begin || m.data[at - 1] != '\n') return at;
  // A CR is taken along only if it lies at or after begin, so the result never falls before begin.
  if (at - 1 > begin && m.data[at - 2] == '\r') return at - 2;
  return at - 1;
}

// Declared ahead because PlanEntity and PlanChildren call each other, once for each level of
// nested multiparts.
void PlanEntity(const Text& m, size_t begin, size_t end, size_t boundary_begin,
                size_t boundary_end, bool top, std::vector<PlannedPart>* parts);

// The children of a multipart entity whose body is [begin, end); false when
// no delimiter of the boundary occurs (the entity is then one part).
bool PlanChildren(const Text& m, size_t begin, size_t end, const std::string& boundary,
                  PlannedPart prolog, std::vector<PlannedPart>* parts) {
  // One delimiter: textBegin includes the line end before it, and lineEnd is where the following
  // entity starts.
  struct Line {
    size_t textBegin, lineEnd;
    bool closing;
  };
  // All delimiters are found before any part is planned, since a child's end is known only from
  // the next one. With boundary "ab" and the body "p", CR LF, "--ab", CR LF, CR LF, "x", CR LF,
  // "--ab--", CR LF, the lines are 1 to 9 and 12 to 22. The prolog body is 0 to 1, the child 9 to
  // 12, and the epilog body is empty at 22. No byte is lost or used twice.
  std::vector<Line> lines;
  // The line end before a delimiter belongs to it, unless it ends the
  // delimiter line before.
  size_t floor = begin;
  for (size_t at = begin; at < end; at = NextLine(m, at, end)) {
    bool closing = false;
    size_t after = 0;
    if (!Delimiter(m, at, end, boundary, &closing, &after)) continue;
    // The floor keeps two delimiter lines in a row from sharing a line end: the second then starts
    // where the first ended, and the child between them is empty.
    lines.push_back({LineEndBefore(m, at, floor), after, closing});
    floor = after;
    // What follows the closing delimiter is epilogue, even if it holds lines that look like
    // delimiters.
    if (closing) break;
  }
  // Returns before anything is added to parts, so PlanEntity can still write the entity as a
  // single body part.
  if (lines.empty() || lines.front().closing) return false;
  prolog.type = MIME_PART_PROLOG;
  prolog.bodyBegin = begin;
  prolog.bodyEnd = lines.front().textBegin;
  parts->push_back(prolog);
  for (size_t i = 0; i < lines.size(); ++i) {
    const Line& line = lines[i];
    if (line.closing) {
      PlannedPart epilog;
      epilog.type = MIME_PART_EPILOG;
      epilog.boundaryBegin = line.textBegin;
      epilog.boundaryEnd = line.lineEnd;
      epilog.bodyBegin = line.lineEnd;
      epilog.bodyEnd = end;
      parts->push_back(epilog);
      break;
    }
    // Without a later delimiter the last child runs to the end of the entity, and no epilog part
    // is written.
    const size_t child_end = i + 1 < lines.size() ? lines[i + 1].textBegin : end;
    PlanEntity(m, line.lineEnd, child_end, line.textBegin, line.lineEnd, false, parts);
  }
  return true;
}

// Adds parts in message order, which is the order the export joins them in. A multipart entity is
// handed to PlanChildren together with its own boundary text and headers, which become those of
// the prolog part.
void PlanEntity(const Text& m, size_t begin, size_t end, size_t boundary_begin,
                size_t boundary_end, bool top, std::vector<PlannedPart>* parts) {
  const Headers h = ReadHeaders(m, begin, end);
  PlannedPart part;
  part.boundaryBegin = boundary_begin;
  part.boundaryEnd = boundary_end;
  if (top) {
    // The top entity's other fields are stored as header items by StoreMimeMessage; repeating them
    // here would make the export write them twice.
    for (const Field& f : h.fields)
      if (StartsNoCase(m.data + f.begin, f.colon - f.begin, "Content-"))
        part.headers.append(m.data + f.begin, f.end - f.begin);
    part.headers.append(m.data + h.blankBegin, h.headersEnd - h.blankBegin);
  } else {
    // Fields of a nested entity get no items of their own, so its header block is kept whole,
    // blank line included.
    part.headers.assign(m.data + begin, h.headersEnd - begin);
  }
  const Field* type = FindField(m, h, "Content-Type");
  if (type != nullptr) {
    const std::string value = FieldValue(m, *type);
    const std::string boundary = BoundaryOf(value);
    if (StartsNoCase(value.data(), value.size(), "multipart/") && !boundary.empty() &&
        PlanChildren(m, h.headersEnd, end, boundary, part, parts))
      return;
  }
  part.type = MIME_PART_BODY;
  part.bodyBegin = h.headersEnd;
  part.bodyEnd = end;
  parts->push_back(part);
}

// The item name of a header field.
std::string ItemNameOf(const char* name, size_t length, const char* part_item, DWORD* flags) {
  *flags = kMimeHeaderFlagsText;
  std::string item;
  for (const MimeHeaderField& f : kMimeHeaderFields) {
    if (EqualsNoCase(name, length, f.header)) {
      *flags = f.flags;
      item = f.item;
    }
  }
  if (item.empty()) {
    item.assign(name, length);
    for (char& c : item)
      if (c == '-') c = '_';
  }
  // With "Body" as part item name, a field "Body" is stored as "$822_Body". Only the item name
  // changes; the stored field text keeps the original name, so the export still writes it.
  for (const char* taken : {part_item, "Form", "$FILE"})
    if (EqualsNoCase(item.data(), item.size(), taken)) item = kClashPrefix + item;
  return item;
}

// "Fri, 8 Aug 2014 13:18:33 -0400 (EDT)" as a TIMEDATE; false when the
// text does not read so.
bool ParseDate(const std::string& text, TIMEDATE* td) {
  static const char* const kMonths[] = {"jan", "feb", "mar", "apr", "may", "jun",
                                        "jul", "aug", "sep", "oct", "nov", "dec"};
  std::string s = text;
  const size_t comma = s.find(',');
  // Drops the weekday, which is not checked against the date.
  if (comma != std::string::npos) s = s.substr(comma + 1);
  int day = 0, year = 0, hour = 0, minute = 0, second = 0;
  char month[4] = {};
  char zone[8] = {};
  int consumed = 0;
  // %n is not counted among the 5 conversions; it tells where the optional seconds and the zone
  // begin.
  if (std::sscanf(s.c_str(), " %d %3s %d %d:%d%n", &day, month, &year, &hour, &minute,
                  &consumed) != 5)
    return false;
  const char* rest = s.c_str() + consumed;
  if (rest[0] == ':') {
    int n = 0;
    if (std::sscanf(rest, ":%d%n", &second, &n) != 1) return false;
    rest += n;
  }
  std::sscanf(rest, " %7s", zone);
  int month_number = 0;
  for (int i = 0; i < 12; ++i)
    if (Lower(month) == kMonths[i]) month_number = i + 1;
  if (month_number == 0 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60)
    return false;
  // Short years are completed: 14 becomes 2014, 99 becomes 1999 and 114 becomes 2014.
  if (year < 50) year += 2000;
  else if (year < 1000) year += 1900;
  int offset = 0;  // minutes east of UTC
  if ((zone[0] == '+' || zone[0] == '-') && std::strlen(zone) == 5) {
    const int hhmm = std::atoi(zone + 1);
    // "-0400" reads as 400, which is 4 * 60 + 0 = 240 minutes, then -240 for the sign.
    offset = (hhmm / 100) * 60 + hhmm % 100;
    if (zone[0] == '-') offset = -offset;
  }
  TIME t;
  t.year = year;
  t.month = month_number;
  t.day = day;
  t.hour = hour;
  t.minute = minute;
  // A leap second, 60, is accepted above but stored as 59.
  t.second = second > 59 ? 59 : second;
  if (TimeJoin(&t) != NOERROR) return false;
  *td = t.GM;
  // The offset is taken off to reach UTC: 13:18:33 at -0400 becomes 17:18:33.
  return offset == 0 || TimeAdjust(td, 0, 0, -offset, 0, 0, 0, 0) == NOERROR;
}

// The item value is the descriptor, the native value, then the untouched field. The export finds
// the field by skipping wNotesNativeLen bytes after the descriptor, so the lengths must match what
// is appended.
STATUS StoreHeaderItem(NOTEHANDLE note, const Text& m, const Field& f, const char* part_item) {
  DWORD flags = 0;
  const std::string item = ItemNameOf(m.data + f.begin, f.colon - f.begin, part_item, &flags);
  size_t body = f.colon + 1;
  while (body < f.end && (m.data[body] == ' ' || m.data[body] == '\t')) ++body;
  const std::string value = FieldValue(m, f);
  std::string native;
  TIMEDATE td;
  if (flags == kMimeHeaderFlagsDate && ParseDate(value, &td)) {
    native.resize(sizeof td);
    PutTime(reinterpret_cast<BYTE*>(native.data()), td);
  } else {
    // The flags have to agree with the native value, so a date that cannot be read is marked as
    // text and stored as LMBCS text.
    if (flags == kMimeHeaderFlagsDate) flags = kMimeHeaderFlagsText;
    native.resize(value.size() * 3 + 4);
    native.resize(CsetTranslateMode(CSET_MODE_NATIVE_TO_LMBCS, value.data(),
                                    static_cast<DWORD>(value.size()), native.data(),
                                    static_cast<DWORD>(native.size())));
  }
  const size_t name_length = f.colon - f.begin;
  // The delimiter is the colon and the blanks after it. "To:  a" with CR LF and two blanks gives
  // name 2, delimiter 3 and body 3, together the 8 bytes of the field.
  const size_t delim_length = body - f.colon;
  const size_t body_length = f.end - body;
  if (native.size() > kMaxWord || name_length > kMaxWord || body_length > kMaxWord)
    return ERR_QV_TOO_LARGE;
  RFC822ITEMDESC desc = {};
  desc.wVersion = CanonSize(CANON_RFC822ITEMDESC);
  desc.dwFlags = flags;
  desc.wNotesNativeLen = static_cast<WORD>(native.size());
  desc.w822NameLen = static_cast<WORD>(name_length);
  desc.w822DelimLen = static_cast<WORD>(delim_length);
  desc.w822BodyLen = static_cast<WORD>(body_length);
  std::string stored(desc.wVersion, '\0');
  char* cursor = stored.data();
  STATUS s = CanonWrite(&cursor, CANON_RFC822ITEMDESC, &desc, 1);
  if (s != NOERROR) return s;
  stored += native;
  stored.append(m.data + f.begin, f.end - f.begin);  // name, delimiter, body
  return ItemAppend(note, kHeaderItemFlags, item.c_str(), static_cast<WORD>(item.size()),
                    TYPE_RFC822_TEXT, stored.data(), static_cast<DWORD>(stored.size()));
}

bool AttachmentNamed(NOTEHANDLE note, const char* name) {
  for (WORD index = 0;; ++index) {
    BLOCKID item;
    char file_name[1024] = {};
    if (!MailGetAttachment(note, index, &item, file_name, nullptr, nullptr, nullptr, nullptr,
                           nullptr))
      return false;
    if (NameEquals(file_name, name, std::strlen(name))) return true;
  }
}

// The bytes as a new attachment under the first free name "ATT%05u".
STATUS StoreBodyAttachment(NOTEHANDLE handle, const std::vector<BYTE>& bytes, std::string* name) {
  Note* note = GetNote(handle);
  if (note == nullptr) return ERR_QV_INVALID_HANDLE;
  char candidate[16] = {};
  unsigned number = 1;
  for (; number <= kAttachmentNumbers; ++number) {
    std::snprintf(candidate, sizeof candidate, "ATT%05u", number);
    if (!AttachmentNamed(handle, candidate)) break;
  }
  // Reached with 100000 only when every number from 1 to 99999 is taken.
  if (number > kAttachmentNumbers) return ERR_QV_TOO_LARGE;
  FileObject fo;
  fo.object_type = OBJECT_FILE;
  fo.file_size = static_cast<DWORD>(bytes.size());
  TimeGetCurrent(&fo.created);
  fo.modified = fo.created;
  // The object comes before the item because the $FILE value carries its id.
  STATUS s = AllocObjectWithBytes(note->db, bytes, &fo.object_id);
  if (s != NOERROR) return s;
  std::vector<BYTE> value = MakeFileValue(fo, candidate);
  s = AppendItem(note, kFileItemFlags, "$FILE", TYPE_OBJECT, value.data(),
                 static_cast<DWORD>(value.size()), nullptr);
  if (s != NOERROR) {
    // Without its $FILE item nothing in the note would refer to the object, so it is released
    // again.
    DbObjectFree(note->db, fo.object_id);
    return s;
  }
  *name = candidate;
  return NOERROR;
}

STATUS StorePart(NOTEHANDLE note, const char* item_name, const Text& m, const PlannedPart& p) {
  const size_t boundary = p.boundaryEnd - p.boundaryBegin;
  const size_t record = CanonSize(CANON_MIME_PART);
  size_t body = p.bodyEnd - p.bodyBegin;
  std::string attachment;
  DWORD flags = 0;
  // The size is that of the body as it stands in the message, before any decoding. A total of
  // exactly 65394 stays in the item; one byte more moves the body to an attachment.
  if (kTypeWordSize + record + boundary + p.headers.size() + body > kMimePartValueLimit) {
    std::vector<BYTE> bytes(m.data + p.bodyBegin, m.data + p.bodyEnd);
    std::string encoding;
    // NoteMimeMessage encodes the attachment again when this header says base64, so the bytes must
    // be stored decoded or they would go out encoded twice.
    if (MimeHeaderValue(p.headers.data(), p.headers.size(), "Content-Transfer-Encoding",
                        &encoding) &&
        Lower(encoding) == "base64") {
      std::string decoded;
      if (!Base64Decode(std::string_view(m.data + p.bodyBegin, body), &decoded))
        return ERR_QV_CORRUPT;
      bytes.assign(decoded.begin(), decoded.end());
    }
    STATUS s = StoreBodyAttachment(note, bytes, &attachment);
    if (s != NOERROR) return s;
    flags |= MIME_PART_BODY_IN_DBOBJECT;
    // From here on the body is the attachment's name, 8 bytes for "ATT00001".
    body = attachment.size();
  }
  const size_t bytes = boundary + p.headers.size() + body;
  // Fails only when boundary and headers leave no room even for the name. Passing it also means
  // that the lengths below fit their WORD fields.
  if (kTypeWordSize + record + bytes > kMimePartValueLimit) return ERR_QV_TOO_LARGE;
  MIME_PART header = {};
  header.wVersion = MIME_PART_VERSION;
  if (boundary > 0) flags |= MIME_PART_HAS_BOUNDARY;
  if (!p.headers.empty()) flags |= MIME_PART_HAS_HEADERS;
  header.dwFlags = flags;
  header.cPartType = p.type;
  header.wByteCount = static_cast<WORD>(bytes);
  header.wBoundaryLen = static_cast<WORD>(boundary);
  header.wHeadersLen = static_cast<WORD>(p.headers.size());
  std::string value(record, '\0');
  char* cursor = value.data();
  STATUS s = CanonWrite(&cursor, CANON_MIME_PART, &header, 1);
  if (s != NOERROR) return s;
  value.append(m.data + p.boundaryBegin, boundary);
  value += p.headers;
  if (attachment.empty())
    value.append(m.data + p.bodyBegin, body);
  else
    value += attachment;
  return ItemAppend(note, kPartItemFlags, item_name, 0, TYPE_MIME_PART, value.data(),
                    static_cast<DWORD>(value.size()));
}

}  // namespace

// Storing and exporting both read the transfer encoding through this function, so they agree on
// which bodies are base64. When the field is missing, *value is left as it was.
bool MimeHeaderValue(const char* headers, size_t length, const char* name, std::string* value) {
  if (headers == nullptr || name == nullptr) return false;
  const Text m{headers, length};
  const Headers h = ReadHeaders(m, 0, length);
  const Field* f = FindField(m, h, name);
  if (f == nullptr) return false;
  if (value != nullptr) {
    std::string v = FieldValue(m, *f);
    const size_t semicolon = v.find(';');
    // Drops parameters: "base64; x=1" gives "base64".
    if (semicolon != std::string::npos) v.resize(semicolon);
    while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.pop_back();
    *value = v;
  }
  return true;
}

STATUS StoreMimeMessage(NOTEHANDLE note, const char* item_name, const char* message,
                        size_t length) {
  if (note == NULLHANDLE || item_name == nullptr || item_name[0] == '\0' ||
      (message == nullptr && length > 0))
    return ERR_QV_BAD_ARGUMENT;
  // A null message of length 0 is read as empty text and still gives one body part, without
  // boundary or headers.
  const Text m{message != nullptr ? message : "", length};
  const Headers top = ReadHeaders(m, 0, length);
  for (const Field& f : top.fields) {
    // PlanEntity reads the same header block again and gathers exactly the fields skipped here, so
    // each field is stored once.
    if (StartsNoCase(m.data + f.begin, f.colon - f.begin, "Content-")) continue;
    const STATUS s = StoreHeaderItem(note, m, f, item_name);
    if (s != NOERROR) return s;
  }
  std::vector<PlannedPart> parts;
  PlanEntity(m, 0, length, 0, 0, true, &parts);
  for (const PlannedPart& p : parts) {
    const STATUS s = StorePart(note, item_name, m, p);
    if (s != NOERROR) return s;
  }
  return NOERROR;
}

}  // namespace qv
