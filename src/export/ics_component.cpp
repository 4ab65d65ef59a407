// The iCalendar writer's component stages: the note's time zone, its
// component with its properties, descriptions and ATTACH properties,
// folded and escaped as RFC 5545 asks, written through the call's output.
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "LSXLsiSession.h"
#include "VexilRTChunk.h"
#include "core/optstring.h"
#include "core/tracked.h"
#include "core/status_codes.h"
#include "export/ics_internal.h"
#include "export/mail_address.h"
#include "export/mail_text.h"
#include "export/mime_body.h"
#include "export/mime_constants.h"
#include "export/mime_internal.h"
#include "media/base64.h"
#include "media/extract.h"
#include "media/file_walk.h"
#include "options/datetext.h"
#include "options/text.h"
#include "platform/cset.h"
#include "platform/memory.h"
#include "platform/nsf.h"
#include "platform/status.h"
#include "platform/task.h"
#include "platform/timedate.h"
#include "render/stream.h"

namespace qv {
namespace {

// Item texts read up to these many bytes (as stored, LMBCS); the texts the
// calendar shows (summary, location, categories, names, the UID) are read
// whole.
constexpr WORD kZoneItemSize = 201;        // StartTimeZone
constexpr WORD kLanguageSize = 33;         // $FromPreferredLanguage
constexpr WORD kAddressCapacity = 132;     // an attendee's Internet address

constexpr char kDescriptionLabel[] = "DESCRIPTION:";
constexpr char kAltDescriptionLabel[] = "X-ALT-DESC;FMTTYPE=text/html:";
// Keys GenerateICS puts before any caller's keys of a description's render
// (the first of a key wins): iCalendar text in UTF-8, whatever charset= the
// caller's options name.
constexpr char kDescriptionKeys[] = "ICS=Yes Translation=Yes Charset=UTF-8";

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
  return IcsUtf8(session, entries[0].data(), static_cast<DWORD>(entries[0].size()));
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
  for (const char ch : IcsUtf8(session, name, static_cast<DWORD>(std::strlen(name)))) {
    const unsigned char c = static_cast<unsigned char>(ch);
    if (!IsControl(c) && c != '"' && c != '\\' && c != ';' && c != ',' && c != ':') id += ch;
  }
  return id;
}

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
                const IcsDateZone& zone = {}) {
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
void RuleLines(IcsWriter* w, const char* rule) {
  std::string_view text(rule);
  while (!text.empty()) {
    const size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!line.empty()) IcsLine(w, line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
}

// The time zone's VTIMEZONE record, once for a chain: its rules' lines as
// content lines.
void WriteTimezone(IcsWriter* w, timezone_ics_info* zone, const std::string& id) {
  if (zone == nullptr || zone->written != 0) return;
  IcsLine(w, "BEGIN:VTIMEZONE");
  IcsLine(w, "TZID:" + id);
  if (zone->standardRule[0] != '\0') {
    IcsLine(w, "BEGIN:STANDARD");
    RuleLines(w, zone->standardRule);
    IcsLine(w, "END:STANDARD");
  }
  if (zone->daylightRule[0] != '\0') {
    IcsLine(w, "BEGIN:DAYLIGHT");
    RuleLines(w, zone->daylightRule);
    IcsLine(w, "END:DAYLIGHT");
  }
  IcsLine(w, "END:VTIMEZONE");
  zone->written = 1;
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

void WriteAttendees(IcsWriter* w, const char* item, const char* role, bool single) {
  std::vector<std::string> names = ItemEntries(w->note, item);
  if (single && names.size() > 1) names.resize(1);
  for (const std::string& entry : names) {
    if (w->status != NOERROR) break;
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
    AppendParameter(line, IcsUtf8(w->session, abbreviated.c_str(),
                                  static_cast<DWORD>(std::strlen(abbreviated.c_str()))));
    line += ":mailto:";
    line += AttendeeAddress(w->session, stored);
    IcsLine(w, line);
  }
}

// One description: its label, the item rendered after it through the
// output (the encoder folds and escapes it, starting its column after the
// label), a line end. False when the call failed.
bool WriteDescription(IcsWriter* w, const char* label, const char* kind,
                      const std::string& options) {
  IcsPut(w, label);
  if (w->status != NOERROR) return false;
  char attachment[kAttachmentNameBufferSize] = {};
  RenderOmissions left_out;
  MimeBodyRequest request;
  request.chunk = w->item->defaultChunk;
  request.kind = kind;
  request.options = options.c_str();
  request.optionsLength = static_cast<WORD>(options.size());
  request.attachmentName = attachment;
  request.leftOut = &left_out;
  int icon_flag = 0;
  request.linkIcons = w->linkIcons;
  request.iconFlag = &icon_flag;
  if (!w->out->Rendered(request)) return false;
  if (left_out.count > 0) {
    // The calendar text would go out without it.
    TaskLogMessage("rendering of %s at record %lu: %s", 0,
                   left_out.kind != nullptr ? left_out.kind : "an element",
                   static_cast<unsigned long>(left_out.record), LeftOutReason(left_out.kind));
    IcsFail(w, left_out.kind == kDamagedPictureKind ? ERR_QV_CORRUPT : ERR_QV_NOT_IMPLEMENTED);
    return false;
  }
  IcsPut(w, w->out->newline());
  return w->status == NOERROR;
}

// The file name of an attachment as an X-FILENAME value: UTF-8, without
// its path.
std::string AttachmentFileName(LSXLsiSession* session, const char* stored) {
  const std::string name = IcsUtf8(session, stored, static_cast<DWORD>(std::strlen(stored)));
  const size_t cut = name.find_last_of("/\\");
  return cut == std::string::npos ? name : name.substr(cut + 1);
}

// Every $FILE attachment of the note, in item order, as an ATTACH property:
// its name line, then its bytes as base64 text in folded lines (a blank,
// the text, LF) straight onto the stream.
STATUS WriteFileAttachments(IcsWriter* w) {
  AttachmentWalk walk(w->note);
  std::vector<std::string> names;
  while (walk.Next()) names.emplace_back(walk.name(), walk.nameLength());
  walk.Unlock();
  for (const std::string& stored : names) {
    std::string line = "ATTACH;ENCODING=BASE64;VALUE=BINARY;X-FILENAME=";
    AppendParameter(line, AttachmentFileName(w->session, stored.c_str()));
    line += ':';
    IcsLine(w, line);
    w->out->HandOver();
    if (w->status != NOERROR) return w->status;
    const STATUS s = ExtractAttachment(w->session, w->note, nullptr, 0, stored.c_str(), nullptr,
                                       w->out->Stream(), kBase64StyleFolded, nullptr);
    if (s != NOERROR) return s;
  }
  return NOERROR;
}

// ---- The component's stages, in the order they write -------------------------

// The note's ids and zone; its VTIMEZONE (once a chain) and BEGIN line.
void ZoneAndBegin(IcsWriter* w, WORD kind) {
  NoteGetInfo(w->note, _NOTE_OID, &w->oid);
  const ORIGINATORID& oid = w->oid;
  std::snprintf(w->unid, sizeof w->unid, "%08X%08X%08X%08X", oid.File.Innards[1],
                oid.File.Innards[0], oid.Note.Innards[1], oid.Note.Innards[0]);
  timezone_ics_info* zone = NoteZone(w->session, w->note, w->call->chain, &w->builtZone);
  w->zone.info = zone;
  if (zone != nullptr) w->zone.id = ZoneId(w->session, zone->name);
  if (!w->zone.id.empty()) WriteTimezone(w, zone, w->zone.id);
  IcsLine(w, std::string("BEGIN:") + ComponentName(kind));
}

// The attachment flag and, where the output carries them, the note's
// files as ATTACH properties.
void Attachments(IcsWriter* w) {
  const bool has_files = MimeItemExists(w->note, "$FILE");
  if (has_files) IcsLine(w, "X-LOTUS-HASATTACH:TRUE");
  if (w->attachProperties && w->status == NOERROR) {
    w->out->HandOver();
    char work[kOptionYesNoLimit + 1];
    const int links = has_files ? GetOptionYesNo(w->call->options, "AttachmentLinks=", work, 0) : 0;
    IcsFail(w, has_files ? WriteFileAttachments(w) : NOERROR);
    w->attachmentLinks = links;
  }
}

// DTSTART, DTEND or DUE, SUMMARY, TRANSP, LAST-MODIFIED, DTSTAMP, SEQUENCE,
// the attendees, CATEGORIES and CLASS.
void Properties(IcsWriter* w, WORD kind) {
  LSXLsiSession* session = w->session;
  const NOTEHANDLE note = w->note;
  const IcsDateZone& tz = w->zone;
  std::string line;
  TIMEDATE td;
  TIMEDATE modified;
  NoteGetInfo(note, _NOTE_MODIFIED, &modified);
  TIMEDATE created;
  const bool has_created = ItemGetTime(note, "$Created", &created);
  if (!ItemGetTime(note, "StartDateTime", &td) || !AppendDate(line, "DTSTART", td, tz))
    AppendRequiredDate(line, "DTSTART", {has_created ? &created : nullptr, &w->oid.Note, &modified});
  IcsLine(w, line);
  if (kind == kIcsEvent && ItemGetTime(note, "EndDateTime", &td)) {
    line.clear();
    if (AppendDate(line, "DTEND", td, tz)) IcsLine(w, line);
  }
  if (kind == kIcsTodo && MimeItemExists(note, "DueDateTime")) {
    line.clear();
    if (ItemGetTime(note, "DueDateTime", &td) && AppendDate(line, "DUE", td, tz))
      IcsLine(w, line);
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
  IcsLine(w, line);

  if (kind == kIcsEvent) {
    char book[8] = {};
    ItemGetText(note, "BookFreeTime", book, sizeof book);
    IcsLine(w, book[0] == '1' ? "TRANSP:TRANSPARENT" : "TRANSP:OPAQUE");
  }
  line.clear();
  AppendRequiredDate(line, "LAST-MODIFIED", {&modified});
  IcsLine(w, line);
  TIMEDATE posted;
  const bool has_posted = ItemGetTime(note, "PostedDate", &posted);
  line.clear();
  AppendRequiredDate(line, "DTSTAMP", {has_posted ? &posted : nullptr,
                                       has_created ? &created : nullptr, &w->oid.Note});
  IcsLine(w, line);
  IcsLine(w, "SEQUENCE:" + std::to_string(ItemGetInteger(note, "SequenceNum", 0)));

  WriteAttendees(w, "Chair", "CHAIR", true);
  WriteAttendees(w, "RequiredAttendees", "REQ-PARTICIPANT", false);
  WriteAttendees(w, "OptionalAttendees", "OPT-PARTICIPANT", false);
  WriteAttendees(w, "FYIAttendees", "NON-PARTICIPANT", false);

  line = "CATEGORIES:";
  bool any = false;
  for (const std::string& entry : ItemEntries(note, "Categories")) {
    const std::string text = IcsUtf8(session, entry.data(), static_cast<DWORD>(entry.size()));
    if (text.empty()) continue;
    if (any) line += ',';
    AppendText(line, text);
    any = true;
  }
  if (any) IcsLine(w, line);

  char confidential[8] = {};
  ItemGetText(note, "OrgConfidential", confidential, sizeof confidential);
  IcsLine(w, confidential[0] != '\0' ? "CLASS:PRIVATE" : "CLASS:PUBLIC");
}

// The plain and HTML descriptions of the body, then (where the output
// carries them) the pictures the HTML description shows, once it has said
// which link icons it shows.
void Descriptions(IcsWriter* w) {
  if (IcsChunkBound(w->item) && w->status == NOERROR) {
    std::string keys = kDescriptionKeys;
    keys += w->renderKeys;
    if (WriteDescription(w, kDescriptionLabel, kPlainText, keys)) {
      std::string html = keys;
      if (!w->call->attachments) html += " ICSImages=NO";
      const char* options = w->call->options;
      if (options != nullptr && options[0] != '\0') {
        html += ' ';
        html += options;
      }
      WriteDescription(w, kAltDescriptionLabel, "HTML", html);
    }
  }
  if (w->attachProperties && w->status == NOERROR) {
    w->out->HandOver();
    IcsFail(w, WriteICSAttachments(w->item, w->out->Stream(), w->attachmentLinks, w->linkIcons));
  }
}

// LOCATION, UID, X-LOTUS-CHILD-UID and the END line.
void LocationAndEnd(IcsWriter* w, WORD kind) {
  const std::string location = ItemUtf8(w->session, w->note, "Location");
  std::string line;
  if (!location.empty()) {
    line = "LOCATION:";
    AppendText(line, location);
    IcsLine(w, line);
  }
  const std::string uid = ItemUtf8(w->session, w->note, "$ICAL_UID");
  line = "UID:";
  if (uid.empty())
    line += std::string(w->unid) + "-Lotus_Notes_Generated";
  else
    AppendText(line, uid);
  IcsLine(w, line);
  IcsLine(w, std::string("X-LOTUS-CHILD-UID:") + w->unid);
  IcsLine(w, std::string("END:") + ComponentName(kind));
}

}  // namespace

std::string IcsUtf8(LSXLsiSession* session, const char* lmbcs, DWORD length) {
  std::string out(static_cast<size_t>(length) * 3 + 4, '\0');
  const DWORD n = TranslateFromLmbcsBytes(session, lmbcs, length, out.data(),
                                          static_cast<DWORD>(out.size()), CSET_UTF8);
  out.resize(WholeUtf8Length(out.data(), n));
  return out;
}

bool IcsChunkBound(const VexilRTItem* item) {
  return item->isConnected && item->defaultChunk != nullptr && item->defaultChunk->item == item;
}

void IcsHeaderStage(IcsWriter* w, WORD kind) {
  char product[kVersionTitleSize];
  ProductVersionTitle(product, sizeof product);
  IcsLine(w, "BEGIN:VCALENDAR");
  IcsLine(w, "X-LOTUS-CHARSET:UTF-8");
  IcsLine(w, "VERSION:2.0");
  IcsLine(w, std::string("PRODID:-//Vexil Software Ltd.//") + product + "//EN");
  IcsLine(w, kind == kIcsEvent ? "METHOD:REQUEST" : "METHOD:PUBLISH");
}

void IcsComponentStage(IcsWriter* w, WORD kind) {
  ZoneAndBegin(w, kind);
  Attachments(w);
  Properties(w, kind);
  Descriptions(w);
  LocationAndEnd(w, kind);
  if (w->builtZone != nullptr) VexilDeallocateChain(w->session, w->builtZone);
  w->builtZone = nullptr;
}

}  // namespace qv
