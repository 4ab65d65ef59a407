// The iCalendar writer: the calendar header, the note's time zone and one
// component with its properties, folded and escaped as RFC 5545 asks.
#include "export/ics_writer.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "LSXLsiSession.h"
#include "VexilRTChunk.h"
#include "core/optstring.h"
#include "core/status_codes.h"
#include "core/tempfiles.h"
#include "core/tracked.h"
#include "export/mail_address.h"
#include "export/mail_text.h"
#include "export/mime_body.h"
#include "export/mime_constants.h"
#include "export/mime_internal.h"
#include "item/rtitem_internal.h"
#include "media/base64.h"
#include "media/extract.h"
#include "media/file_walk.h"
#include "options/datetext.h"
#include "options/text.h"
#include "platform/base64.h"
#include "platform/cset.h"
#include "platform/memory.h"
#include "platform/nsf.h"
#include "platform/quoted_printable.h"
#include "platform/status.h"
#include "platform/task.h"
#include "platform/timedate.h"
#include "records/rtitemstate.h"
#include "records/rtnotes.h"
#include "export/mime_writer.h"
#include "session/default_form.h"

namespace qv {
namespace {

// Item texts read up to these many bytes (as stored, LMBCS); the texts the
// calendar shows (summary, location, categories, names, the UID) are read
// whole.
constexpr WORD kZoneItemSize = 201;        // StartTimeZone
constexpr WORD kLanguageSize = 33;         // $FromPreferredLanguage
constexpr WORD kAddressCapacity = 132;     // an attendee's Internet address
constexpr DWORD kStreamDescriptionRoom = 65341;

constexpr char kDescriptionLabel[] = "DESCRIPTION:";
constexpr char kAltDescriptionLabel[] = "X-ALT-DESC;FMTTYPE=text/html:";
// Keys GenerateICS puts before any caller's keys of a description's render
// (the first of a key wins): iCalendar text in UTF-8, whatever charset= the
// caller's options name.
constexpr char kDescriptionKeys[] = "ICS=Yes Translation=Yes Charset=UTF-8";
// In a caller's buffer the render must not spill into an attachment of the
// note: no flushes, so a text larger than the room fails instead.
constexpr char kNoSpillKey[] = " OutputToEvent=No";

// Output of one call: a caller's buffer (bounded), or a staging text
// written to the stream at the flush points.
class IcsOut {
 public:
  IcsOut(char* buffer, DWORD size, FILE* stream)
      : buffer_(buffer), size_(size), stream_(stream), eol_(stream != nullptr ? "\n" : "\r\n") {
    if (stream_ == nullptr && size_ > 0) buffer_[0] = '\0';
  }

  const char* eol() const { return eol_; }
  bool streaming() const { return stream_ != nullptr; }
  STATUS status() const { return status_; }
  DWORD used() const { return used_; }
  void Fail(STATUS status) {
    if (status_ == NOERROR) status_ = status;
  }

  // Text as it stands; in buffer mode all of it or (when it does not fit)
  // nothing, and the call fails.
  void Raw(std::string_view text) {
    if (status_ != NOERROR || text.empty()) return;
    if (stream_ != nullptr) {
      staging_.append(text);
      return;
    }
    if (size_ == 0 || used_ + text.size() + 1 > size_) {
      Fail(ERR_QV_BUFFER_TOO_SMALL);
      return;
    }
    std::memcpy(buffer_ + used_, text.data(), text.size());
    used_ += static_cast<DWORD>(text.size());
    buffer_[used_] = '\0';
    if (text.size() >= std::strlen(eol_) && text.substr(text.size() - std::strlen(eol_)) == eol_)
      whole_ = used_;
  }

  // Buffer mode after a failure: the text cut back to its whole lines.
  void CutToWholeLines() {
    if (stream_ != nullptr || size_ == 0) return;
    used_ = whole_;
    buffer_[used_] = '\0';
  }

  // One content line: folded before any character that would pass 75
  // octets (the fold is the line end and a blank), then the line end.
  void Line(std::string_view content) {
    folded_.clear();
    size_t column = 0;
    for (size_t i = 0; i < content.size();) {
      const size_t n = Utf8SequenceLength(content.data() + i, content.size() - i);
      if (column + n > kIcsLineOctets) {
        folded_ += eol_;
        folded_ += ' ';
        column = 1;
      }
      folded_.append(content.data() + i, n);
      column += n;
      i += n;
    }
    folded_ += eol_;
    Raw(folded_);
  }

  // Stream mode: the staging text written to the stream.
  void Flush() {
    if (stream_ == nullptr || staging_.empty()) return;
    if (status_ == NOERROR &&
        std::fwrite(staging_.data(), 1, staging_.size(), stream_) != staging_.size())
      Fail(ERR_QV_IO);
    staging_.clear();
  }

  // Buffer mode: where the next text goes and the room left before the
  // NUL that must follow it.
  char* position() { return buffer_ + used_; }
  DWORD room() const { return size_ > used_ + 1 ? size_ - used_ - 1 : 0; }
  void Advance(DWORD n) { used_ += n; }

 private:
  char* buffer_;
  DWORD size_;
  FILE* stream_;
  const char* eol_;
  DWORD used_ = 0;
  DWORD whole_ = 0;  // the text's length at the end of its last whole line
  STATUS status_ = NOERROR;
  std::string staging_;
  std::string folded_;
};

// LMBCS text as UTF-8, whole (the NULs a stored text may hold are left
// out by the translation).
std::string Utf8(LSXLsiSession* session, const char* lmbcs, DWORD length) {
  std::string out(static_cast<size_t>(length) * 3 + 4, '\0');
  const DWORD n = TranslateFromLmbcsBytes(session, lmbcs, length, out.data(),
                                          static_cast<DWORD>(out.size()), CSET_UTF8);
  out.resize(WholeUtf8Length(out.data(), n));
  return out;
}

// Every entry of the item's text or text list, whole and as stored (a
// value of another type: its first text as the platform gives it). Read
// once from the stored value, so a long list costs one pass.
std::vector<std::string> ItemEntries(NOTEHANDLE note, const char* name) {
  std::vector<std::string> entries;
  BLOCKID item{};
  BLOCKID value{};
  WORD type = 0;
  DWORD length = 0;
  if (NSFItemInfo(note, name, 0, &item, &type, &value, &length) != NOERROR) return entries;
  if (type == TYPE_TEXT || type == TYPE_TEXT_LIST) {
    const auto* stored = static_cast<const char*>(MemLock(value));
    if (stored == nullptr) return entries;
    WORD count = 0;
    if (type == TYPE_TEXT && length >= sizeof(WORD)) {
      entries.emplace_back(stored + sizeof(WORD), length - sizeof(WORD));
    } else if (type == TYPE_TEXT_LIST && TextListCheck(stored, length, 1, &count) == NOERROR) {
      entries.reserve(count);
      for (WORD i = 0; i < count; ++i) {
        char* entry = nullptr;
        WORD entry_length = 0;
        if (TextListGet(stored, 1, i, &entry, &entry_length) == NOERROR)
          entries.emplace_back(entry, entry_length);
      }
    }
    MemUnlock(value);
    return entries;
  }
  char* buffer = ItemTextBuffer();
  const WORD read = ItemGetText(note, name, buffer, kLongestItemText);
  if (read > 0) entries.emplace_back(buffer, read);
  return entries;
}

// The first entry of the item, whole, as UTF-8.
std::string ItemUtf8(LSXLsiSession* session, NOTEHANDLE note, const char* name) {
  const std::vector<std::string> entries = ItemEntries(note, name);
  if (entries.empty()) return {};
  return Utf8(session, entries[0].data(), static_cast<DWORD>(entries[0].size()));
}

bool IsControl(unsigned char c) { return c < 0x20 || c == 0x7F; }

// A TEXT value: backslash, ";" and "," escaped, each line end "\n", other
// control characters but TAB left out.
void AppendText(std::string& out, std::string_view text) {
  for (size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    switch (c) {
      case '\\': out += "\\\\"; break;
      case ';': out += "\\;"; break;
      case ',': out += "\\,"; break;
      case '\r':
        if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
        out += "\\n";
        break;
      case '\n': out += "\\n"; break;
      case '\t': out += '\t'; break;
      default:
        if (!IsControl(c)) out += static_cast<char>(c);
    }
  }
}

// A parameter value: quoted, without DQUOTE and control characters.
void AppendParameter(std::string& out, std::string_view text) {
  out += '"';
  for (const char ch : text) {
    const unsigned char c = static_cast<unsigned char>(ch);
    if (c != '"' && !IsControl(c)) out += ch;
  }
  out += '"';
}

// A zone name usable both as the TZID property of the VTIMEZONE and as the
// TZID parameter of the dates: the characters that one of the two forms
// would escape or quote left out, so both read the same text.
std::string ZoneId(LSXLsiSession* session, const char* name) {
  std::string id;
  for (const char ch : Utf8(session, name, static_cast<DWORD>(std::strlen(name)))) {
    const unsigned char c = static_cast<unsigned char>(ch);
    if (!IsControl(c) && c != '"' && c != '\\' && c != ';' && c != ',' && c != ':') id += ch;
  }
  return id;
}

// The zone of a note's dates: its VTIMEZONE record and the TZID both
// forms of the name read as.
struct DateZone {
  const timezone_ics_info* info = nullptr;
  std::string id;
};

// The UTC text of a value is an iCalendar DATE ("20240314") or DATE-TIME
// ("20240314T143000Z"): a value whose year has no four digits (a stored
// time that is none, such as the creation time inside a universal id that
// was never a time) is none.
bool IsDateValue(const char* text, WORD length) {
  if (length != 8 && length != 16) return false;
  for (WORD i = 0; i < length; ++i) {
    const char c = text[i];
    const bool ok = i == 8 ? c == 'T' : i == 15 ? c == 'Z' : c >= '0' && c <= '9';
    if (!ok) return false;
  }
  return true;
}

// A date-time value: the clock time in the note's zone after ";TZID=" (the
// instant as that zone's VTIMEZONE reads it, whatever zone the value was
// stored in), else the UTC form (code 5); a date alone as a DATE value.
// False (nothing written) when the value has no such form.
bool AppendDate(std::string& line, const char* property, const TIMEDATE& td,
                const DateZone& zone = {}) {
  char text[kDateTimeTextSize];
  WORD length = 0;
  TIME clock;
  if (!zone.id.empty() && TimeHasDate(td) && TimeHasTime(td) &&
      ZoneClockTime(zone.info, &td, &clock) && FormatClockTime(&clock, text, &length) != 0) {
    line += property;
    line += ";TZID=";
    AppendParameter(line, zone.id);
    line += ':';
    line.append(text, length);
    return true;
  }
  if (FormatDateTime(&td, text, &length, kDateIsoBasicUtc) == 0 || !IsDateValue(text, length))
    return false;
  line += property;
  line += length == 8 ? ";VALUE=DATE:" : ":";
  line.append(text, length);
  return true;
}

// A date-time property that must be there: the first of the values that
// is a date, else the time of the writing (a platform text is no
// DATE-TIME value).
void AppendRequiredDate(std::string& line, const char* property,
                        std::initializer_list<const TIMEDATE*> values) {
  for (const TIMEDATE* td : values)
    if (td != nullptr && AppendDate(line, property, *td)) return;
  TIMEDATE now;
  TimeGetCurrent(&now);
  AppendDate(line, property, now);
}

// The time zone of the note: the chain's entry named after the last "=" of
// StartTimeZone, or one built for this note (*built, released by the
// caller).
timezone_ics_info* NoteZone(LSXLsiSession* session, NOTEHANDLE note, timezone_ics_info* chain,
                            timezone_ics_info** built) {
  *built = nullptr;
  if (chain == nullptr) {
    *built = BuildTimezoneICSInfo(session, note);
    return *built;
  }
  char stored[kZoneItemSize] = {};
  ItemGetText(note, "StartTimeZone", stored, sizeof stored);
  const char* eq = std::strrchr(stored, '=');
  if (eq == nullptr) return nullptr;
  char name[kZoneNameSize] = {};
  std::snprintf(name, sizeof name, "%s", eq + 1);
  for (timezone_ics_info* z = chain; z != nullptr; z = z->next)
    if (std::strcmp(z->name, name) == 0) return z;
  return nullptr;
}

// Each line of a rule text (lines end in LF) as a content line.
void RuleLines(IcsOut& out, const char* rule) {
  std::string_view text(rule);
  while (!text.empty()) {
    const size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!line.empty()) out.Line(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
}

void WriteTimezone(LSXLsiSession* session, IcsOut& out, timezone_ics_info* zone,
                   const std::string& id) {
  if (zone == nullptr || zone->written != 0) return;
  out.Line("BEGIN:VTIMEZONE");
  out.Line("TZID:" + id);
  if (zone->standardRule[0] != '\0') {
    out.Line("BEGIN:STANDARD");
    RuleLines(out, zone->standardRule);
    out.Line("END:STANDARD");
  }
  if (zone->daylightRule[0] != '\0') {
    out.Line("BEGIN:DAYLIGHT");
    RuleLines(out, zone->daylightRule);
    out.Line("END:DAYLIGHT");
  }
  out.Line("END:VTIMEZONE");
  zone->written = 1;
  (void)session;
}

const char* ComponentName(WORD kind) {
  return kind == kIcsEvent ? "VEVENT" : kind == kIcsTodo ? "VTODO" : "VJOURNAL";
}

// The address of an attendee: the directory's Internet address, else one
// made from the common name at the Internet domain (an abbreviated name
// with blanks is no URI).
std::string AttendeeAddress(LSXLsiSession* session, const std::string& stored) {
  char address[kAddressCapacity + 1] = {};
  const STATUS s = ExpandAddressList(session, nullptr, "$Users", stored.c_str(), address,
                                     kAddressCapacity, 0, 1, 0, 0, nullptr, nullptr, nullptr,
                                     nullptr, nullptr);
  if (s == NOERROR && address[0] != '\0') {
    FormatAddress(address, 0);
    std::string text;
    for (const char ch : std::string_view(address)) {
      const unsigned char c = static_cast<unsigned char>(ch);
      if (!IsControl(c) && c != ' ' && c != '"') text += ch;
    }
    if (text.find('@') != std::string::npos) return text;
  }
  std::string name = stored;
  // Room for the local part's "unknown" whatever the name's length.
  std::string common(stored.size() + 8, '\0');
  if (CanonicalizeName(name.data(), common.data(), static_cast<WORD>(common.size())) == 0)
    std::strcpy(common.data(), "unknown");
  MakeLocalPart(common.data());
  return std::string(common.c_str()) + "@" + MimeAddressDomain(session);
}

void WriteAttendees(LSXLsiSession* session, IcsOut& out, NOTEHANDLE note, const char* item,
                    const char* role, bool single) {
  std::vector<std::string> names = ItemEntries(note, item);
  if (single && names.size() > 1) names.resize(1);
  for (const std::string& entry : names) {
    if (out.status() != NOERROR) break;
    // The entry up to any NUL, as the name calls read it.
    const std::string stored(entry.c_str());
    if (stored.empty()) continue;
    std::string abbreviated(stored.size() + 1, '\0');
    if (NameAbbreviate(stored.c_str(), abbreviated.data(),
                       static_cast<WORD>(abbreviated.size())) != NOERROR ||
        abbreviated[0] == '\0')
      continue;
    std::string line = "ATTENDEE;ROLE=";
    line += role;
    line += ";CN=";
    AppendParameter(line, Utf8(session, abbreviated.c_str(),
                               static_cast<DWORD>(std::strlen(abbreviated.c_str()))));
    line += ":mailto:";
    line += AttendeeAddress(session, stored);
    out.Line(line);
  }
}

// One description: its label, the item rendered after it (the encoder
// folds and escapes it, starting its column after the label), a line end.
STATUS WriteDescription(VexilRTItem* item, IcsOut& out, FILE* stream, const char* label,
                        const char* kind, const std::string& options, int* link_icons) {
  out.Raw(label);
  if (out.status() != NOERROR) return out.status();
  char attachment[kAttachmentNameBufferSize] = {};
  RenderOmissions left_out;
  MimeBodyRequest request;
  request.chunk = item->defaultChunk;
  request.kind = kind;
  request.options = options.c_str();
  request.optionsLength = static_cast<WORD>(options.size());
  request.attachmentName = attachment;
  request.leftOut = &left_out;
  int icon_flag = 0;
  request.linkIcons = link_icons;
  request.iconFlag = &icon_flag;
  DWORD length = 0;
  request.room = &length;
  DWORD room = 0;
  if (stream != nullptr) {
    out.Flush();
    length = kStreamDescriptionRoom;
    request.stream = stream;
  } else {
    room = out.room();
    if (room == 0) return ERR_QV_BUFFER_TOO_SMALL;
    length = room;
    request.output = out.position();
  }
  STATUS status = GenerateMimeBody(request);
  if (stream == nullptr) {
    out.Advance(length < room ? length : room);
    if (attachment[0] != '\0' || status == kStatusOutOfMemory) status = ERR_QV_BUFFER_TOO_SMALL;
  }
  if (status != NOERROR) return status;
  if (left_out.count > 0) {
    // The calendar text would go out without it.
    TaskLogMessage("rendering of %s at record %lu: not implemented", 0,
                   left_out.kind != nullptr ? left_out.kind : "an element",
                   static_cast<unsigned long>(left_out.record));
    return ERR_QV_NOT_IMPLEMENTED;
  }
  out.Raw(out.eol());
  return out.status();
}

// The file name of an attachment as an X-FILENAME value: UTF-8, without
// its path.
std::string AttachmentFileName(LSXLsiSession* session, const char* stored) {
  const std::string name = Utf8(session, stored, static_cast<DWORD>(std::strlen(stored)));
  const size_t cut = name.find_last_of("/\\");
  return cut == std::string::npos ? name : name.substr(cut + 1);
}

// One ATTACH property: its name line, then the base64 text the writer
// gives, in folded lines (a blank, the text, LF) straight onto the stream.
template <typename WriteText>
STATUS WriteAttach(IcsOut& out, const std::string& file_name, WriteText write_text) {
  std::string line = "ATTACH;ENCODING=BASE64;VALUE=BINARY;X-FILENAME=";
  AppendParameter(line, file_name);
  line += ':';
  out.Line(line);
  out.Flush();
  if (out.status() != NOERROR) return out.status();
  return write_text();
}

// Every $FILE attachment of the note, in item order, as an ATTACH property
// with its bytes.
STATUS WriteFileAttachments(LSXLsiSession* session, IcsOut& out, NOTEHANDLE note, FILE* stream) {
  AttachmentWalk walk(note);
  std::vector<std::string> names;
  while (walk.Next()) names.emplace_back(walk.name(), walk.nameLength());
  walk.Unlock();
  for (const std::string& stored : names) {
    const STATUS s = WriteAttach(out, AttachmentFileName(session, stored.c_str()), [&] {
      return ExtractAttachment(session, note, nullptr, 0, stored.c_str(), nullptr, stream,
                               kBase64StyleFolded, nullptr);
    });
    if (s != NOERROR) return s;
  }
  return NOERROR;
}

bool ChunkBound(const VexilRTItem* item) {
  return item->isConnected && item->defaultChunk != nullptr && item->defaultChunk->item == item;
}

void WriteHeader(IcsOut& out, WORD kind) {
  char product[kVersionTitleSize];
  ProductVersionTitle(product, sizeof product);
  out.Line("BEGIN:VCALENDAR");
  out.Line("X-LOTUS-CHARSET:UTF-8");
  out.Line("VERSION:2.0");
  out.Line(std::string("PRODID:-//Vexil Software Ltd.//") + product + "//EN");
  out.Line(kind == kIcsEvent ? "METHOD:REQUEST" : "METHOD:PUBLISH");
}

// The component's properties, from the note's items.
STATUS WriteComponent(VexilRTItem* item, IcsOut& out, FILE* stream, WORD kind,
                      const char* options, int full, timezone_ics_info* chain) {
  LSXLsiSession* session = item->session;
  const NOTEHANDLE note = item->noteHandle;
  ORIGINATORID oid;
  NoteGetInfo(note, _NOTE_OID, &oid);
  char unid[kUnidTextSize];
  std::snprintf(unid, sizeof unid, "%08X%08X%08X%08X", oid.File.Innards[1], oid.File.Innards[0],
                oid.Note.Innards[1], oid.Note.Innards[0]);

  timezone_ics_info* built = nullptr;
  timezone_ics_info* zone = NoteZone(session, note, chain, &built);
  DateZone tz;
  tz.info = zone;
  if (zone != nullptr) tz.id = ZoneId(session, zone->name);
  if (!tz.id.empty()) WriteTimezone(session, out, zone, tz.id);
  const char* component = ComponentName(kind);
  out.Line(std::string("BEGIN:") + component);

  const bool has_files = MimeItemExists(note, "$FILE");
  int attachment_links = 0;
  if (has_files) out.Line("X-LOTUS-HASATTACH:TRUE");
  if (stream != nullptr && full != 0 && out.status() == NOERROR) {
    out.Flush();
    char work[kOptionYesNoLimit + 1];
    const int links = has_files ? GetOptionYesNo(options, "AttachmentLinks=", work, 0) : 0;
    out.Fail(has_files ? WriteFileAttachments(session, out, note, stream) : NOERROR);
    attachment_links = links;
  }

  std::string line;
  TIMEDATE td;
  TIMEDATE modified;
  NoteGetInfo(note, _NOTE_MODIFIED, &modified);
  TIMEDATE created;
  const bool has_created = ItemGetTime(note, "$Created", &created);
  if (!ItemGetTime(note, "StartDateTime", &td) || !AppendDate(line, "DTSTART", td, tz))
    AppendRequiredDate(line, "DTSTART", {has_created ? &created : nullptr, &oid.Note, &modified});
  out.Line(line);
  if (kind == kIcsEvent && ItemGetTime(note, "EndDateTime", &td)) {
    line.clear();
    if (AppendDate(line, "DTEND", td, tz)) out.Line(line);
  }
  if (kind == kIcsTodo && MimeItemExists(note, "DueDateTime")) {
    line.clear();
    if (ItemGetTime(note, "DueDateTime", &td) && AppendDate(line, "DUE", td, tz))
      out.Line(line);
  }

  std::string summary = ItemUtf8(session, note, "Topic");
  if (summary.empty()) summary = ItemUtf8(session, note, "Subject");
  if (summary.empty())
    summary = kind == kIcsEvent  ? "Untitled Event"
              : kind == kIcsTodo ? "Untitled Task"
                                 : "Untitled Journal";
  char language[kLanguageSize] = {};
  ItemGetText(note, "$FromPreferredLanguage", language, sizeof language);
  std::string tag;
  for (const char* c = language; *c != '\0'; ++c)
    if ((*c >= 'A' && *c <= 'Z') || (*c >= 'a' && *c <= 'z') || (*c >= '0' && *c <= '9') ||
        *c == '-')
      tag += *c;
  line = tag.empty() ? "SUMMARY:" : "SUMMARY;LANGUAGE=" + tag + ":";
  AppendText(line, summary);
  out.Line(line);

  if (kind == kIcsEvent) {
    char book[8] = {};
    ItemGetText(note, "BookFreeTime", book, sizeof book);
    out.Line(book[0] == '1' ? "TRANSP:TRANSPARENT" : "TRANSP:OPAQUE");
  }
  line.clear();
  AppendRequiredDate(line, "LAST-MODIFIED", {&modified});
  out.Line(line);
  TIMEDATE posted;
  const bool has_posted = ItemGetTime(note, "PostedDate", &posted);
  line.clear();
  AppendRequiredDate(line, "DTSTAMP", {has_posted ? &posted : nullptr,
                                       has_created ? &created : nullptr, &oid.Note});
  out.Line(line);
  out.Line("SEQUENCE:" + std::to_string(ItemGetInteger(note, "SequenceNum", 0)));

  WriteAttendees(session, out, note, "Chair", "CHAIR", true);
  WriteAttendees(session, out, note, "RequiredAttendees", "REQ-PARTICIPANT", false);
  WriteAttendees(session, out, note, "OptionalAttendees", "OPT-PARTICIPANT", false);
  WriteAttendees(session, out, note, "FYIAttendees", "NON-PARTICIPANT", false);

  line = "CATEGORIES:";
  bool any = false;
  for (const std::string& entry : ItemEntries(note, "Categories")) {
    const std::string text = Utf8(session, entry.data(), static_cast<DWORD>(entry.size()));
    if (text.empty()) continue;
    if (any) line += ',';
    AppendText(line, text);
    any = true;
  }
  if (any) out.Line(line);

  char confidential[8] = {};
  ItemGetText(note, "OrgConfidential", confidential, sizeof confidential);
  out.Line(confidential[0] != '\0' ? "CLASS:PRIVATE" : "CLASS:PUBLIC");

  int link_icons[kLinkIconKinds] = {};
  if (ChunkBound(item) && out.status() == NOERROR) {
    std::string keys = kDescriptionKeys;
    if (!out.streaming()) keys += kNoSpillKey;
    STATUS s =
        WriteDescription(item, out, stream, kDescriptionLabel, kPlainText, keys, link_icons);
    if (s == NOERROR) {
      std::string html = keys;
      if (full == 0) html += " ICSImages=NO";
      if (options != nullptr && options[0] != '\0') {
        html += ' ';
        html += options;
      }
      s = WriteDescription(item, out, stream, kAltDescriptionLabel, "HTML", html, link_icons);
    }
    out.Fail(s);
  }
  // The pictures the HTML description shows, once it has said which link
  // icons it shows.
  if (stream != nullptr && full != 0 && out.status() == NOERROR) {
    out.Flush();
    out.Fail(WriteICSAttachments(item, stream, attachment_links, link_icons));
  }

  const std::string location = ItemUtf8(session, note, "Location");
  if (!location.empty()) {
    line = "LOCATION:";
    AppendText(line, location);
    out.Line(line);
  }
  const std::string uid = ItemUtf8(session, note, "$ICAL_UID");
  line = "UID:";
  if (uid.empty())
    line += std::string(unid) + "-Lotus_Notes_Generated";
  else
    AppendText(line, uid);
  out.Line(line);
  out.Line(std::string("X-LOTUS-CHILD-UID:") + unid);
  out.Line(std::string("END:") + component);
  if (built != nullptr) VexilDeallocateChain(session, built);
  return out.status();
}

}  // namespace

WORD IcsKindOfForm(const char* form) {
  if (form == nullptr) return kIcsNoComponent;
  if (EqualsNoCase(form, "Appointment") || EqualsNoCase(form, "Notice")) return kIcsEvent;
  if (EqualsNoCase(form, "Task") || EqualsNoCase(form, "TaskNotice")) return kIcsTodo;
  if (EqualsNoCase(form, "JournalEntry")) return kIcsJournal;
  return kIcsNoComponent;
}

WORD IcsKindOfNote(NOTEHANDLE note, DBHANDLE database) {
  char form[kFormNameSize] = {};
  if (note != NULLHANDLE) ItemGetText(note, "Form", form, sizeof form);
  if (form[0] == '\0') {
    DBHANDLE db = database;
    if (db == 0 && note != NULLHANDLE) NoteGetInfo(note, _NOTE_DB, &db);
    if (db != 0) GetDefaultFormName(db, form);
  }
  return IcsKindOfForm(form);
}

STATUS GenerateICS(const IcsCall& call) {
  VexilRTItem* item = call.item;
  char* buffer = call.buffer;
  const DWORD size = call.size;
  FILE* stream = call.stream;
  const WORD kind = call.kind;
  int* first = call.first;
  DWORD* length = call.length;
  if (length != nullptr) *length = 0;
  if (item == nullptr || (stream == nullptr && buffer == nullptr)) return NOERROR;
  const bool component = kind != kIcsNoComponent && kind <= kIcsJournal;
  // The descriptions render the body: one that does not load whole fails
  // the text before its first line, rather than describe part of the note.
  if (component && item->noteHandle != NULLHANDLE && ChunkBound(item)) {
    const STATUS load = LoadWholeItemRecords(item);
    if (load != NOERROR) {
      if (stream == nullptr && size > 0) buffer[0] = '\0';
      return load;
    }
  }
  IcsOut out(buffer, stream != nullptr ? 0 : size, stream);
  if (first != nullptr && *first != 0) {
    WriteHeader(out, kind);
    *first = 0;
  }
  if (!component) {
    TaskLogMessage("iCalendar: the note's form names no calendar component; none written", 0);
  } else if (item->noteHandle == NULLHANDLE) {
    out.Fail(kStatusNoInput);
  } else {
    WriteComponent(item, out, stream, kind, call.options, call.attachments ? 1 : 0, call.chain);
  }
  if (call.end) out.Line("END:VCALENDAR");
  out.Flush();
  if (stream != nullptr && out.status() == NOERROR && (std::fflush(stream) != 0 || std::ferror(stream)))
    out.Fail(ERR_QV_IO);
  if (out.status() != NOERROR) out.CutToWholeLines();
  if (length != nullptr && stream == nullptr) *length = out.used();
  return out.status();
}

namespace {

// The room a part's calendar text is first generated in (a part block's).
constexpr DWORD kCalendarFirstRoom = 65536;
// A calendar text too large for its part: the temporary file's name, and
// the attachment flags of a spilled part body.
constexpr char kCalendarFilePrefix[] = "$ICS_PART_";
constexpr WORD kCalendarFileFlags = 0x900;

// A work file of the engine's temporary directory, open for writing and
// reading and already unlinked (it goes when it is closed); null when it
// cannot be made.
FILE* OpenWorkFile() {
  std::string path;
  const int fd = MakeTempFile(kCalendarFilePrefix, &path);
  if (fd < 0) return nullptr;
  unlink(path.c_str());
  FILE* f = fdopen(fd, "w+b");
  if (f == nullptr) close(fd);
  return f;
}

bool ReadWorkFile(FILE* f, std::string* text) {
  if (std::fflush(f) != 0 || std::fseek(f, 0, SEEK_SET) != 0) return false;
  char piece[16384];
  size_t n;
  while ((n = std::fread(piece, 1, sizeof piece, f)) > 0) text->append(piece, n);
  return !std::ferror(f);
}

}  // namespace

STATUS CalendarPartText(VexilRTItem* item, WORD kind, const char* options, const char* encoding,
                        const char* newline, std::string* text) {
  text->clear();
  std::string raw(kCalendarFirstRoom, '\0');
  DWORD length = 0;
  int first = 1;
  IcsCall call;
  call.item = item;
  call.buffer = raw.data();
  call.size = kCalendarFirstRoom;
  call.kind = kind;
  call.options = options;
  call.first = &first;
  call.length = &length;
  STATUS status = GenerateICS(call);
  raw.resize(length);
  const char* made_with = "\r\n";
  if (status == ERR_QV_BUFFER_TOO_SMALL) {
    // Larger than a part block: written to a stream, which takes any
    // length, and read back. Its only line feeds are its line ends (a line
    // end inside a value is escaped).
    FILE* f = OpenWorkFile();
    if (f == nullptr) return ERR_QV_IO;
    first = 1;
    call.buffer = nullptr;
    call.size = 0;
    call.stream = f;
    call.length = nullptr;
    status = GenerateICS(call);
    raw.clear();
    if (status == NOERROR && !ReadWorkFile(f, &raw)) status = ERR_QV_IO;
    std::fclose(f);
    made_with = "\n";
  }
  if (status != NOERROR) return status;
  if (std::strcmp(newline, made_with) != 0) {
    std::string lines;
    lines.reserve(raw.size() + raw.size() / 32);
    const size_t step = std::strlen(made_with);
    for (size_t at = 0; at < raw.size();) {
      const size_t end = raw.find(made_with, at);
      lines.append(raw, at, end == std::string::npos ? std::string::npos : end - at);
      if (end == std::string::npos) break;
      lines += newline;
      at = end + step;
    }
    raw.swap(lines);
  }
  if (encoding != nullptr && EqualsNoCase(encoding, "base64"))
    Base64AppendLines(reinterpret_cast<const unsigned char*>(raw.data()), raw.size(), kBase64LineWidth,
                      newline, text);
  else if (encoding != nullptr && EqualsNoCase(encoding, "quoted-printable"))
    AppendQuotedPrintable(raw, newline, text);
  else
    text->swap(raw);
  return NOERROR;
}

STATUS AttachCalendarText(NOTEHANDLE note, const std::string& text, char* name, DWORD size) {
  std::string path;
  const int fd = MakeTempFile(kCalendarFilePrefix, &path);
  if (fd < 0) return ERR_QV_IO;
  FILE* f = fdopen(fd, "wb");
  if (f == nullptr) {
    close(fd);
    unlink(path.c_str());
    return ERR_QV_IO;
  }
  const bool written = std::fwrite(text.data(), 1, text.size(), f) == text.size();
  const bool closed = std::fclose(f) == 0;
  STATUS status = written && closed ? NOERROR : ERR_QV_IO;
  // The attachment is named by the file's own name, without the process id.
  const char* base = TempFileOwnName(path.c_str());
  if (std::strlen(base) + 1 > size) status = ERR_QV_BUFFER_TOO_SMALL;
  if (status == NOERROR) status = AttachFile(note, "$FILE", 0, path.c_str(), base, kCalendarFileFlags);
  if (status == NOERROR) std::snprintf(name, size, "%s", base);
  unlink(path.c_str());
  return status;
}

namespace {

// The item's note as one component on stream: the name test done by the
// caller, the records loaded when they are not.
void WriteItemICS(VexilRTItem* item, const char* options, WORD options_length, FILE* stream,
                  int* first, timezone_ics_info* timezones, int end_flag) {
  RTItemState* state = item->state;
  if (state == nullptr) {
    item->status = kStatusOutOfMemory;
    item->ownErrorCode = static_cast<short>(kCodeWriterFailed);
    return;
  }
  // A body that does not load whole fails the call before anything is
  // written: its description would leave the rest out.
  const STATUS load = item->isConnected ? LoadWholeItemRecords(item) : NOERROR;
  if (load != NOERROR) {
    item->status = load;
    item->ownErrorCode = static_cast<short>(kCodeWriterFailed);
    return;
  }
  if (item->isConnected) EnsureDefaultChunk(item);
  // The caller's option text, cut at its length (0: all of it).
  std::string text;
  if (options != nullptr)
    text.assign(options, options_length != 0 ? strnlen(options, options_length) : std::strlen(options));
  IcsCall call;
  call.item = item;
  call.stream = stream;
  call.kind = IcsKindOfNote(item->noteHandle, item->databaseHandle);
  call.options = text.c_str();
  call.first = first;
  call.attachments = true;
  call.chain = timezones;
  call.end = end_flag != 0;
  const STATUS s = GenerateICS(call);
  if (s != NOERROR) {
    item->status = s;
    item->ownErrorCode = static_cast<short>(kCodeWriterFailed);
  }
}

void FailNoName(VexilRTItem* item) {
  item->status = kCodeExportFileInvalid;
  item->ownErrorCode = static_cast<short>(kCodeWriterFailed);
}

}  // namespace

void VexilRTItem::GenerateICSForRTItem(const char* /*generation*/, const char* options,
                                       WORD options_length, char* /*text*/, DWORD* /*length*/,
                                       ActOnTextCallback /*act_on_text*/,
                                       QueryLinkDataCallback /*query_link_data*/, FILE* stream,
                                       int* first, timezone_ics_info* timezones, int end_flag) {
  if (itemName == nullptr || itemName[0] == '\0') {
    FailNoName(this);
    return;
  }
  WriteItemICS(this, options, options_length, stream, first, timezones, end_flag);
}

void VexilRTItem::SaveAsICSInternal(const char* target_name, const char* /*generation*/,
                                    const char* options, WORD options_length, char* /*text*/,
                                    DWORD* /*length*/, int /*reserved*/, int to_file,
                                    VexilCollection* /*collection*/,
                                    ActOnTextCallback /*act_on_text*/,
                                    QueryLinkDataCallback /*query_link_data*/,
                                    const ORIGINATORID* /*originator_id*/,
                                    WORD /*document_index*/, FILE* stream, int* first,
                                    timezone_ics_info* timezones, int end_flag) {
  const bool named = (target_name != nullptr && target_name[0] != '\0') || to_file != 0 ||
                     (itemName != nullptr && itemName[0] != '\0');
  if (!named) {
    FailNoName(this);
    return;
  }
  WriteItemICS(this, options, options_length, stream, first, timezones, end_flag);
}

}  // namespace qv
