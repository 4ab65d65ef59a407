// The header block of the file and memory targets: the mbox separator,
// sender, recipients, trace, subject, message id, dates, priority and
// tracking headers, in that order, each from its option, its items or a
// placeholder. Every value from the note or the options has its control
// characters (other than TAB) made blanks, so that no value can add header
// lines of its own; every line is ASCII and folded (mime_header_text.cpp).
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "LSXLsiSession.h"
#include "VexilRTItem.h"
#include "core/globals.h"
#include "core/optstring.h"
#include "export/mail_address.h"
#include "export/mail_text.h"
#include "export/mime_constants.h"
#include "export/mime_internal.h"
#include "media/base64.h"
#include "options/datetext.h"
#include "options/text.h"
#include "platform/cset.h"
#include "platform/design.h"
#include "platform/env.h"
#include "platform/memory.h"
#include "platform/nsf.h"
#include "platform/status.h"
#include "platform/timedate.h"
#include "session/cachedstuff.h"

namespace qv {
namespace {

constexpr char kNotRetrieved[] = "<Not successfully retrieved>";
constexpr char kUsers[] = "$Users";
constexpr WORD kResolvedSize = 320;        // "Label: " and a resolved address
// Names of this many bytes or more are never asked about: no directory
// name is that long, and a name cut to fit could find another person.
constexpr size_t kNameSize = 256;
constexpr DWORD kEnvelopeSenderLimit = 127;
constexpr WORD kShortSettingSize = 4;      // the address settings: at most 3 characters
constexpr WORD kDelayedImagesSize = 4;     // $DelayedImagesOK: at most 3 characters

// Longest line of a folded Subject header, and the bytes of text the first
// encoded word may hold so that "Subject: " and it stay within that line:
// "Subject: " (9) + "=?UTF-8?B?" (10) + base64 + "?=" (2) <= 76 leaves 55
// base64 characters, 13 groups of 4: 39 bytes.
constexpr DWORD kFoldedLineLimit = 76;
constexpr DWORD kSubjectPrefixLength = 9;
constexpr DWORD kEncodedWordFrame = 12;
constexpr DWORD kFirstWordBytes =
    (kFoldedLineLimit - kSubjectPrefixLength - kEncodedWordFrame) / 4 * 3;

// The four address settings, read once per call (a setting given as an
// empty text keeps its default).
const MimeMailSettings& MailSettings(MimeWriter* w) {
  MimeMailSettings& s = w->mailSettings;
  if (!s.read) {
    auto read = [](const char* name, int fallback) {
      char text[kShortSettingSize] = {};
      return EnvGetText(name, text, sizeof text) > 0 ? std::atoi(text) : fallback;
    };
    s.resolveInet = read("QRVAResolveINET", 1);
    s.delvaneGroups = read("QRVADelvaneGroups", 0);
    s.delvaneHeaderGroups = read("QRVADelvaneHeaderGroups", 0);
    s.includeDraftMsgs = read("QRVAIncludeDraftMsgs", 0);
    s.read = true;
  }
  return s;
}

// A text the platform writes into a buffer (read(buffer, size) returns its
// length), whole: as long as the platform gives a text. A NUL (the line
// separator of a stored text) becomes a blank, so that the text is one text
// to its translation. The other control characters stay: their blanks are
// made in the translated text (Utf8), as the group bytes of LMBCS
// characters lie below 0x20 too and a blank there would break the
// character. The platform's buffer is the thread's (ItemTextBuffer): a
// note's many Received items would each clear 64 KB otherwise.
template <typename Read>
std::string WholeText(Read read) {
  char* buffer = ItemTextBuffer();
  std::string text(buffer, read(buffer, kLongestItemText));
  std::replace(text.begin(), text.end(), '\0', ' ');
  return text;
}

// The item's values as LMBCS text joined by sep, whole.
std::string WholeItemText(NOTEHANDLE note, const char* name, char sep = ',') {
  return WholeText([&](char* buffer, WORD size) { return ItemToText(note, name, buffer, size, sep); });
}

// One stored value (as NSFItemInfo gives it) as LMBCS text, list entries
// joined by ';', whole.
std::string WholeValueText(WORD type, BLOCKID value, DWORD length) {
  return WholeText(
      [&](char* buffer, WORD size) { return ItemValueToText(type, value, length, buffer, size, ';'); });
}

// Entry index of the item's text list as LMBCS text, whole.
std::string WholeListEntry(NOTEHANDLE note, const char* name, WORD index) {
  return WholeText(
      [&](char* buffer, WORD size) { return ItemTextListGet(note, name, index, buffer, size); });
}

// LMBCS text as UTF-8 fit for a header, whole (an LMBCS character becomes
// at most three bytes).
std::string Utf8(MimeWriter* w, const char* lmbcs) {
  std::string out(std::strlen(lmbcs) * 3 + 1, '\0');
  out.resize(HeaderSafeUtf8(w->session, lmbcs, out.data(), static_cast<DWORD>(out.size())));
  return out;
}

bool ContainsNoCase(const std::string& text, const char* word) {
  return FindKeyword(text.c_str(), word) != nullptr;
}

void WriteLine(MimeWriter* w, const char* name, const char* value) {
  MimePutAll(w, {name, value, w->newline});
}

bool IsAscii(const char* text) {
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p != 0; ++p)
    if (*p >= 0x80) return false;
  return true;
}

// A UTF-8 continuation byte (never the first byte of a character).
bool IsContinuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// An option's value for a header: true when the key is present.
bool OptionText(MimeWriter* w, const char* key, std::string* value) {
  char text[kValueSize];
  if (!MimeOptionValue(w, key, text)) return false;
  BlankControlCharacters(text, static_cast<DWORD>(std::strlen(text)));
  *value = text;
  return true;
}

// An option whose value is a whole header line ("Name: value"): the line
// written folded, or as a field of name when it has no name of its own.
void WriteWholeLine(MimeWriter* w, const char* name, const std::string& line) {
  if (line.empty()) return;
  const size_t colon = line.find(':');
  if (colon != std::string::npos && colon > 0 && line.find(' ') > colon) {
    const std::string own = line.substr(0, colon);
    WriteHeaderField(w, own.c_str(), std::string_view(line).substr(colon + 1), false);
  } else {
    WriteHeaderField(w, name, line, false);
  }
}

// The "(mm/dd/yyyy)"-dated product text of the placeholders:
// "Generated by <product version title>, mm/dd/yyyy (mm/dd/yyyy)".
std::string GeneratedBy() {
  char title[kVersionTitleSize];
  ProductVersionTitle(title, sizeof title);
  TIMEDATE now;
  TimeGetCurrent(&now);
  TIME parts;
  TimeSplit(&now, &parts);
  char text[kVersionTitleSize + 64];
  std::snprintf(text, sizeof text, "Generated by %s, %.2d/%.2d/%.4d (mm/dd/yyyy)", title,
                parts.month, parts.day, parts.year);
  return text;
}

// True when the item text is a name the directory is asked about: a
// hierarchical name, or with QRVAResolveINET 2 a dotted Internet address,
// shorter than kNameSize.
bool Resolvable(MimeWriter* w, const char* text) {
  if (std::strlen(text) >= kNameSize) return false;
  const int level = MailSettings(w).resolveInet;
  if (level >= 1 && std::strchr(text, '=') != nullptr) return true;
  const char* at = std::strchr(text, '@');
  return level >= 2 && at != nullptr && std::strchr(at, '.') != nullptr;
}

// A name (LMBCS) resolved with label as UTF-8: the directory's address
// when the name is resolvable and resolves, else the whole name as given.
// resolved tells which.
std::string Resolve(MimeWriter* w, const char* lmbcs, const char* label, int header_mode,
                    bool* resolved = nullptr) {
  if (resolved != nullptr) *resolved = false;
  if (Resolvable(w, lmbcs)) {
    char out[kResolvedSize] = {};
    const STATUS s = ExpandAddressList(w->session, nullptr, kUsers, lmbcs, out, sizeof out, 0, 0,
                                       0, header_mode, label, nullptr, nullptr, nullptr, nullptr);
    if (s == NOERROR || s == kAddressGroupExpanded) {
      std::string text = out;
      const std::string prefix = std::string(label) + ": ";
      if (text.compare(0, prefix.size(), prefix) == 0) text.erase(0, prefix.size());
      while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
      if (!text.empty()) {
        if (resolved != nullptr) *resolved = true;
        return text;
      }
    }
  }
  return Utf8(w, lmbcs);
}

// A name (LMBCS) as UTF-8, a hierarchical one ("CN=...") abbreviated when
// the abbreviation can be made (else the whole name as given).
std::string AbbreviatedUtf8(MimeWriter* w, std::string name) {
  char abbreviated[kNameSize];
  if (StartsNoCase(name.c_str(), "CN=") &&
      AbbreviateName(name.data(), abbreviated, sizeof abbreviated) > 0)
    return Utf8(w, abbreviated);
  return Utf8(w, name.c_str());
}

// The entries of an address item, resolved as the settings ask, as one
// comma-separated UTF-8 text; empty when the item gives no address.
std::string AddressItemText(MimeWriter* w, NOTEHANDLE note, const char* item, int group_mode,
                            int header_mode, const char* label) {
  char* data = nullptr;
  size_t size = 0;
  FILE* text = open_memstream(&data, &size);
  if (text == nullptr) return "";
  char work[kValueSize];
  int written = 0;
  WrapMailField(w->session, nullptr, kUsers, note, item, work, sizeof work,
                MailSettings(w).resolveInet, group_mode, 0, 0, header_mode, label,
                &written, text);
  std::fclose(text);
  std::string out = written != 0 && data != nullptr ? std::string(data, size) : std::string();
  std::free(data);
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r' || out.back() == ' '))
    out.pop_back();
  while (!out.empty() && out.front() == ' ') out.erase(0, 1);
  return out;
}

// The first of the address items that gives an address, as a mailbox
// list (drafts' items only under QRVAIncludeDraftMsgs); empty when none.
std::string FirstAddressList(MimeWriter* w, NOTEHANDLE note, const char* item,
                             const char* draft_item, const char* internet_item,
                             std::string* raw = nullptr) {
  const bool drafts = MailSettings(w).includeDraftMsgs != 0;
  for (const char* name : {item, drafts ? draft_item : nullptr, internet_item}) {
    if (name == nullptr || !MimeItemExists(note, name)) continue;
    const std::string text =
        AddressItemText(w, note, name, MailSettings(w).delvaneGroups, 0, nullptr);
    if (text.empty()) continue;
    std::string list;
    AppendMailboxList(w->session, list, text);
    if (list.empty()) continue;
    if (raw != nullptr) *raw = text;
    return list;
  }
  return "";
}

// ---- The envelope sender and the mbox separator -------------------------

// Keeps at most limit bytes of text, cut at a whole character.
void CutWhole(std::string& text, size_t limit) {
  if (text.size() <= limit) return;
  text.resize(WholeUtf8Length(text.data(), static_cast<DWORD>(limit)));
}

// The envelope sender as one token: an address, or a name made a local
// part, with "@" and the Internet domain added when it has none, at most
// 127 characters, cut so that a whole domain stays.
std::string EnvelopeSender(MimeWriter* w, NOTEHANDLE note) {
  std::string sender;
  if (!MimeItemExists(note, "From")) {
    sender = std::string("unknown@") + kDummyInternetDomain;
    return sender;
  }
  std::string name = WholeItemText(note, "From");
  if (name.empty() && MimeItemExists(note, "INetFrom")) name = WholeItemText(note, "INetFrom");
  if (!name.empty()) {
    sender = Resolvable(w, name.c_str()) ? Resolve(w, name.c_str(), "Sender", w->cacheJournalHeader)
                                         : AbbreviatedUtf8(w, name);
    FormatAddress(sender.data(), 0);
    sender.resize(std::strlen(sender.c_str()));
  }
  // One token: what is not an address becomes a local part.
  std::string list;
  AppendMailbox(w->session, list, sender);
  const size_t open = list.rfind('<');
  sender = open != std::string::npos ? list.substr(open + 1, list.size() - open - 2) : list;
  if (sender.find('@') == std::string::npos || sender.find(' ') != std::string::npos) {
    sender.resize(std::max(sender.size(), sizeof "unknown"));  // MakeLocalPart's least room
    MakeLocalPart(sender.data());
    sender.resize(std::strlen(sender.c_str()));
  }
  if (sender.empty()) sender = "unknown";
  CutWhole(sender, kEnvelopeSenderLimit);
  if (sender.find('@') == std::string::npos) {
    const char* domain = MimeInternetDomain(w->session);
    if (domain[0] == '\0' || sender.size() + 1 + std::strlen(domain) > kEnvelopeSenderLimit)
      domain = kDummyInternetDomain;
    const size_t room = kEnvelopeSenderLimit - 1 - std::strlen(domain);
    CutWhole(sender, room);
    sender += "@";
    sender += domain;
  }
  return sender;
}

// The date of the separator line: DeliveredDate, else the note's
// last-modified date, else now.
std::string SeparatorDate(MimeWriter* w, NOTEHANDLE note) {
  char date[kDateTimeTextSize] = {};
  if (MimeItemExists(note, "DeliveredDate")) {
    TIMEDATE when;
    if (!ItemGetTime(note, "DeliveredDate", &when) || !FormatRFC822Date(&when, date)) {
      const std::string text = WholeItemText(note, "DeliveredDate");
      if (!text.empty()) return Utf8(w, text.c_str());
    }
  }
  if (date[0] == '\0') {
    TIMEDATE when;
    NoteGetInfo(note, _NOTE_MODIFIED, &when);
    if (!FormatRFC822Date(&when, date)) {
      TimeGetCurrent(&when);
      FormatRFC822Date(&when, date);
    }
  }
  return date[0] != '\0' ? date : "UNKNOWN-DATE";
}

void WriteSeparator(MimeWriter* w, NOTEHANDLE note) {
  if (w->singleMessage) return;
  std::string line = "From " + EnvelopeSender(w, note) + " " + SeparatorDate(w, note);
  BlankControlCharacters(line.data(), static_cast<DWORD>(line.size()));
  for (char& c : line)
    if (static_cast<unsigned char>(c) >= 0x80) c = '?';
  line.resize(std::strlen(line.c_str()));
  MimePutAll(w, {line.c_str(), w->newline});
  w->out->StartMboxEscaping();
}

// ---- Sender and recipients -----------------------------------------------

void WriteFrom(MimeWriter* w, NOTEHANDLE note) {
  std::string list;
  std::string value;
  if (OptionText(w, "ExpFrom=", &value)) {
    if (value.empty()) return;
    if (StartsNoCase(value.c_str(), "From:")) value.erase(0, 5);
    AppendMailboxList(w->session, list, value);
  } else {
    for (const char* item : {"$INETPrincipal", "Principal", "INetFrom"}) {
      if (!MimeItemExists(note, item)) continue;
      const std::string text = WholeItemText(note, item);
      if (text.empty()) continue;
      AppendMailboxList(w->session, list, std::strcmp(item, "Principal") == 0
                                               ? AbbreviatedUtf8(w, text)
                                               : Utf8(w, text.c_str()));
      break;
    }
  }
  if (list.empty() && value.empty() && MimeItemExists(note, "From")) {
    const std::string text = WholeItemText(note, "From");
    std::string from;
    if (text.empty()) {
      AppendPlaceholderMailbox(w->session, list, kNotRetrieved);
    } else if (MailSettings(w).resolveInet == 0) {
      from = AbbreviatedUtf8(w, text);
    } else {
      from = Resolve(w, text.c_str(), "From", 0);
    }
    if (from.compare(0, 5, "From:") == 0) from.erase(0, 5);
    if (!from.empty()) AppendMailboxList(w->session, list, from);
  }
  if (list.empty()) AppendPlaceholderMailbox(w->session, list, GeneratedBy());
  WriteHeaderField(w, "From", list, true);
  w->fromLine = list;
}

void WriteSender(MimeWriter* w, NOTEHANDLE note) {
  std::string list;
  const std::string internet =
      MimeItemExists(note, "INetFrom") ? WholeItemText(note, "INetFrom") : std::string();
  if (!internet.empty()) {
    AppendMailboxList(w->session, list, Utf8(w, internet.c_str()));
  } else if (MimeItemExists(note, "From")) {
    const std::string text = WholeItemText(note, "From");
    if (text.empty()) {
      AppendPlaceholderMailbox(w->session, list, kNotRetrieved);
    } else {
      std::string sender = Resolve(w, text.c_str(), "Sender", 0);
      if (sender.compare(0, 7, "Sender:") == 0) sender.erase(0, 7);
      AppendMailboxList(w->session, list, sender);
    }
  } else {
    return;
  }
  // With an envelope a Sender that repeats the From line is left out.
  if (w->envelope > 0 && !w->fromLine.empty() && EqualsNoCase(list.c_str(), w->fromLine.c_str()))
    return;
  WriteHeaderField(w, "Sender", list, true);
}

// To, Cc and Bcc: an option's value, else the first address item that
// gives an address. True when a line was written; recipients tells
// whether it names a real recipient.
bool WriteRecipients(MimeWriter* w, NOTEHANDLE note, const char* header, const char* key,
                     const char* item, const char* draft_item, const char* internet_item,
                     bool* recipients) {
  std::string value;
  if (OptionText(w, key, &value)) {
    if (value.empty()) return true;
    std::string list;
    AppendMailboxList(w->session, list, value);
    WriteHeaderField(w, header, list, true);
    *recipients = !ContainsNoCase(value, "undisclosed-recipients");
    return true;
  }
  std::string raw;
  const std::string list = FirstAddressList(w, note, item, draft_item, internet_item, &raw);
  if (list.empty()) return false;
  WriteHeaderField(w, header, list, true);
  *recipients = !ContainsNoCase(raw, "undisclosed-recipients");
  return true;
}

void WriteTo(MimeWriter* w, NOTEHANDLE note, bool* recipients) {
  if (WriteRecipients(w, note, "To", "ExpTo=", "SendTo", "EnterSendTo", "INetSendTo", recipients))
    return;
  const char* kind = w->calendarKind == kCalendarTask          ? "To Do"
                     : w->calendarKind == kCalendarAppointment ? "Calendar"
                     : w->calendarKind == kCalendarJournal     ? "Journal"
                                                               : "undisclosed-recipients";
  std::string list;
  AppendPlaceholderMailbox(w->session, list, std::string(kind) + " <" + GeneratedBy() + ">");
  WriteHeaderField(w, "To", list, true);
}

// The envelope recipient of the first Received value that names one after
// "for " (not preceded by a letter or digit); empty when none does.
std::string ReceivedRecipient(MimeWriter* w, NOTEHANDLE note) {
  BLOCKID item, value;
  WORD type = 0;
  DWORD length = 0;
  for (STATUS s = NSFItemInfo(note, "Received", 0, &item, &type, &value, &length); s == NOERROR;
       s = NSFItemInfoNext(note, item, "Received", 0, &item, &type, &value, &length)) {
    const std::string whole = WholeValueText(type, value, length);
    const char* text = whole.c_str();
    const char* found = FindKeyword(text, "for ");
    if (found == nullptr) continue;
    if (found > text && std::isalnum(static_cast<unsigned char>(found[-1]))) return "";
    const char* p = found + 4;
    while (*p != '\0' && !std::isalnum(static_cast<unsigned char>(*p)) && *p != '"' && *p != '<')
      ++p;
    std::string recipient;
    if (*p == '<') {
      const char* close = std::strchr(p + 1, '>');
      recipient.assign(p + 1, close != nullptr ? close : p + std::strlen(p));
    } else {
      if (*p == '"') ++p;
      const char* semicolon = std::strchr(p, ';');
      recipient.assign(p, semicolon != nullptr ? semicolon : p + std::strlen(p));
    }
    return Utf8(w, recipient.c_str());
  }
  return "";
}

// The Owner of the database's calendar profile, resolved.
std::string CalendarOwner(MimeWriter* w, NOTEHANDLE note) {
  DBHANDLE db = 0;
  NoteGetInfo(note, _NOTE_DB, &db);
  if (db == 0) return "";
  WORD type = 0;
  BLOCKID value;
  DWORD length = 0;
  if (ProfileGetField(db, "CalendarProfile", 0, nullptr, 0, "Owner", 0, &type, &value, &length) !=
      NOERROR)
    return "";
  const std::string text = WholeValueText(type, value, length);
  if (text.empty()) return "";
  std::string owner = Resolve(w, text.c_str(), "Bcc", 0);
  if (StartsNoCase(owner.c_str(), "Bcc:")) owner.erase(0, 4);
  return owner;
}

// Bcc from the options, the address items, the trace, the calendar
// profile's owner and the collected-address list.
void WriteBcc(MimeWriter* w, NOTEHANDLE note, bool* recipients) {
  if (w->cacheJournalHeader == 0) {
    bool written = WriteRecipients(w, note, "Bcc", "ExpBlindCopyTo=", "BlindCopyTo",
                                   "EnterBlindCopyTo", "INetBlindCopyTo", recipients);
    if (written) {
      *recipients = true;
    } else if (MimeItemExists(note, "BlindCopyTo")) {
      const std::string text = WholeItemText(note, "BlindCopyTo");
      if (!text.empty()) {
        std::string list;
        AppendMailboxList(w->session, list, Utf8(w, text.c_str()));
        WriteHeaderField(w, "Bcc", list, true);
        *recipients = true;
      }
    }
  }
  char* collected = w->session->globals != nullptr ? w->session->globals->nameTextArea : nullptr;
  const bool have_collected = collected != nullptr && collected[0] != '\0';
  if (*recipients && !have_collected) return;
  std::string bcc;
  if (w->cacheJournalHeader == 0 && !*recipients) {
    std::string value;
    const bool given = OptionText(w, "DefaultBCC=", &value);
    if (given && !value.empty()) {
      bcc = value;
    } else {
      bcc = ReceivedRecipient(w, note);
      if (bcc.empty() && MimeItemExists(note, "DeliveredDate")) {
        TIMEDATE delivered;
        if (ItemGetTime(note, "DeliveredDate", &delivered)) bcc = CalendarOwner(w, note);
      }
    }
  }
  if (have_collected) {
    if (!bcc.empty()) bcc += ",";
    bcc += collected + 1;
    std::memset(collected, 0, std::strlen(collected));
  }
  if (bcc.empty()) return;
  std::string list;
  AppendMailboxList(w->session, list, bcc);
  if (!list.empty()) WriteHeaderField(w, "Bcc", list, true);
}

// ---- Trace ---------------------------------------------------------------

// Every value of every item of the name as a header line of its own (an
// empty value ends the walk; an empty first value gives no line).
void WriteTraceItems(MimeWriter* w, NOTEHANDLE note, const char* item_name, const char* header) {
  BLOCKID item, value;
  WORD type = 0;
  DWORD length = 0;
  for (STATUS s = NSFItemInfo(note, item_name, 0, &item, &type, &value, &length); s == NOERROR;
       s = NSFItemInfoNext(note, item, item_name, 0, &item, &type, &value, &length)) {
    const std::string text = WholeValueText(type, value, length);
    if (text.empty()) return;
    WriteHeaderField(w, header, Utf8(w, text.c_str()), false);
  }
}

void WriteReceived(MimeWriter* w, NOTEHANDLE note) {
  std::string value;
  if (OptionText(w, "ExpReceived=", &value)) {
    if (!value.empty()) WriteHeaderField(w, "Received", value, false);
  } else {
    WriteTraceItems(w, note, "Received", "Received");
  }
  WriteTraceItems(w, note, "Received_SPF", "Received-SPF");
}

void WriteMimeVersion(MimeWriter* w, NOTEHANDLE note) {
  char value[kValueSize];
  if (MimeOptionValue(w, "ExpMimeVer=", value)) {
    BlankControlCharacters(value, static_cast<DWORD>(std::strlen(value)));
    WriteWholeLine(w, "MIME-Version", value);
    return;
  }
  if (MimeItemExists(note, "MIME_Version")) {
    const std::string text = Utf8(w, WholeItemText(note, "MIME_Version").c_str());
    WriteHeaderField(w, "MIME-Version", !text.empty() ? text : kNotRetrieved, true);
    return;
  }
  WriteLine(w, "MIME-Version: ", "1.0");
}

void WriteSubject(MimeWriter* w, NOTEHANDLE note) {
  char value[kValueSize];
  if (MimeOptionValue(w, "ExpSubject=", value)) {
    BlankControlCharacters(value, static_cast<DWORD>(std::strlen(value)));
    if (value[0] != '\0') WriteHeaderField(w, "Subject", value, false);
    return;
  }
  // PrependSubject= marks the message itself (an exported draft's
  // "[DRAFT]"), not only its journal header: the text goes before the
  // note's subject and is encoded with it.
  char prefix[kValueSize] = {};
  MimeOptionValue(w, "PrependSubject=", prefix);
  const char* source = MimeItemExists(note, "Subject") ? "Subject"
                       : MimeItemExists(note, "Title") ? "Title"
                                                   : nullptr;
  if (source == nullptr) {
    const char* name = w->item->itemName != nullptr ? w->item->itemName : "";
    std::snprintf(value, sizeof value, "%sExport of %s from %s", prefix, name, w->unidText);
    BlankControlCharacters(value, static_cast<DWORD>(std::strlen(value)));
    WriteHeaderField(w, "Subject", value, false);
    return;
  }
  // The item read whole: the header line folds and encodes a text of any
  // length.
  std::string text = prefix;
  text += WholeItemText(note, source);
  if (text.empty()) {
    WriteLine(w, "Subject: ", kNotRetrieved);
    return;
  }
  std::string utf8(text.size() * 3 + 1, '\0');
  const DWORD utf8_length =
      TranslateFromLmbcsBytes(w->session, text.data(), static_cast<DWORD>(text.size()), utf8.data(),
                              static_cast<DWORD>(utf8.size()), CSET_UTF8);
  BlankControlCharacters(utf8.data(), utf8_length);
  std::string folded;
  if (FoldedSubjectValue(w->session, utf8.c_str(), w->newline, &folded))
    WriteLine(w, "Subject: ", folded.c_str());
  else
    WriteLine(w, "Subject: ", kNotRetrieved);
}

void WriteMessageId(MimeWriter* w, NOTEHANDLE note) {
  if (!MimeItemExists(note, "$MessageID")) return;
  // An empty $MessageID gives no line: a placeholder is no msg-id.
  const std::string value = WholeItemText(note, "$MessageID");
  if (!value.empty()) WriteHeaderField(w, "Message-ID", Utf8(w, value.c_str()), true);
}

// The modified date-time of the item's own note, else now.
TIMEDATE ItemNoteModified(const VexilRTItem* item) {
  TIMEDATE when;
  DBHANDLE db = item->databaseHandle;
  NOTEID id = item->noteId;
  if (item->noteHandle != NULLHANDLE) {
    if (db == 0) NoteGetInfo(item->noteHandle, _NOTE_DB, &db);
    if (id == 0) NoteGetInfo(item->noteHandle, _NOTE_ID, &id);
  }
  if (db == 0 || id == 0 || NoteGetInfoById(db, id, nullptr, &when, nullptr) != NOERROR)
    TimeGetCurrent(&when);
  return when;
}

void WriteDate(MimeWriter* w, NOTEHANDLE note) {
  char value[kValueSize];
  if (MimeOptionValue(w, "ExpDate=", value)) {
    BlankControlCharacters(value, static_cast<DWORD>(std::strlen(value)));
    WriteHeaderField(w, "Date", value[0] != '\0' ? value : kNotRetrieved, true);
    return;
  }
  const char* source = MimeItemExists(note, "PostedDate")        ? "PostedDate"
                       : MimeItemExists(note, "OriginalModTime") ? "OriginalModTime"
                                                             : nullptr;
  char date[kDateTimeTextSize] = {};
  if (source != nullptr) {
    TIMEDATE when;
    if (!ItemGetTime(note, source, &when)) when = ItemNoteModified(w->item);
    if (FormatRFC822Date(&when, date)) {
      WriteLine(w, "Date: ", date);
    } else {
      const std::string text = Utf8(w, WholeItemText(note, source).c_str());
      WriteHeaderField(w, "Date", !text.empty() ? text : kNotRetrieved, true);
    }
    return;
  }
  TIMEDATE when = ItemNoteModified(w->item);
  if (!FormatRFC822Date(&when, date)) {
    TIMEDATE now;
    TimeGetCurrent(&now);
    TIME parts;
    TimeSplit(&now, &parts);
    std::snprintf(date, sizeof date, "%02d/%02d/%04d (mm/dd/yyyy)", parts.month, parts.day,
                  parts.year);
  }
  WriteLine(w, "Date: ", date);
}

// ---- The journal header -------------------------------------------------

// Appends one line (folded, ASCII, the call's newline) to the journal
// header stream.
void JournalLine(MimeWriter* w, const char* name, std::string_view value, bool structured) {
  const std::string line = FoldHeaderField(w->session, name, value, structured, w->newline);
  w->session->CopyToCachedStuff(static_cast<DWORD>(line.size()), kJournalHeaderStream, line.data(), 0);
}

// The labelled lines WrapMailField writes in header mode ("To: a" one per
// address), each appended as a line of its own.
bool JournalAddressLines(MimeWriter* w, NOTEHANDLE note, const char* item, const char* label) {
  if (!MimeItemExists(note, item)) return false;
  const std::string text = AddressItemText(w, note, item, MailSettings(w).delvaneHeaderGroups,
                                           w->cacheJournalHeader, label);
  bool any = false;
  size_t at = 0;
  const std::string prefix = std::string(label) + ":";
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    at = end + 1;
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
    if (line.compare(0, prefix.size(), prefix) == 0) line.erase(0, prefix.size());
    if (line.find_first_not_of(' ') == std::string::npos) continue;
    JournalLine(w, label, line, true);
    any = true;
  }
  return any;
}

// The sender, subject, message id and every recipient of the note, one
// line each, appended to the session's "JournalHeader" stream.
void CollectJournalHeader(MimeWriter* w, NOTEHANDLE note) {
  const bool recipient_lines = w->cacheJournalHeader == 1;
  const std::string from = MimeItemExists(note, "From") ? WholeItemText(note, "From") : std::string();
  std::string sender;
  if (!from.empty())
    sender = Resolvable(w, from.c_str()) ? Resolve(w, from.c_str(), "Sender", w->cacheJournalHeader)
                                         : AbbreviatedUtf8(w, from);
  std::string list;
  if (!sender.empty()) AppendMailboxList(w->session, list, sender);
  if (list.empty()) AppendPlaceholderMailbox(w->session, list, "<unidentified>");
  JournalLine(w, "Sender", list, true);

  std::string subject;
  OptionText(w, "PrependSubject=", &subject);
  if (MimeItemExists(note, "Subject")) subject += Utf8(w, WholeItemText(note, "Subject").c_str());
  JournalLine(w, "Subject", subject, false);
  JournalLine(w, "Message-ID", MimeMessageId(w, w->unid.File.Innards[0]), true);

  const struct {
    const char* item;
    const char* internet_item;
    const char* header;
  } lists[] = {{"SendTo", "INetSendTo", "To"},
               {"CopyTo", "INetCopyTo", "Cc"},
               {"BlindCopyTo", "INetBlindCopyTo", "Bcc"}};
  for (const auto& l : lists) {
    const char* label = recipient_lines ? "Recipient" : l.header;
    if (!JournalAddressLines(w, note, l.item, label))
      JournalAddressLines(w, note, l.internet_item, label);
  }
  const std::string traced = ReceivedRecipient(w, note);
  if (!traced.empty()) {
    std::string one;
    AppendMailbox(w->session, one, traced);
    JournalLine(w, recipient_lines ? "Recipient" : "Bcc", one, true);
  }
  char* collected = w->session->globals != nullptr ? w->session->globals->nameTextArea : nullptr;
  if (collected != nullptr && collected[0] != '\0') {
    std::string bcc;
    AppendMailboxList(w->session, bcc, collected + 1);
    if (!bcc.empty()) JournalLine(w, "Bcc", bcc, true);
    std::memset(collected, 0, std::strlen(collected));
  }
}

// ---- Dates, priority and tracking ---------------------------------------

void WriteDeliveryDate(MimeWriter* w, NOTEHANDLE note) {
  std::string value;
  if (OptionText(w, "ExpDeliveredDate=", &value)) {
    if (!value.empty()) WriteHeaderField(w, "Delivery-date", value, true);
    return;
  }
  if (!MimeItemExists(note, "DeliveredDate")) return;
  TIMEDATE when;
  if (!ItemGetTime(note, "DeliveredDate", &when)) when = ItemNoteModified(w->item);
  char date[kDateTimeTextSize] = {};
  if (FormatRFC822Date(&when, date)) {
    WriteHeaderField(w, "Delivery-date", date, true);
    return;
  }
  const std::string text = WholeItemText(note, "DeliveredDate");
  if (!text.empty()) WriteHeaderField(w, "Delivery-date", Utf8(w, text.c_str()), true);
}

// The item's text when it exists and is not empty.
bool NonEmptyText(MimeWriter* w, NOTEHANDLE note, const char* item, std::string* value) {
  if (!MimeItemExists(note, item)) return false;
  const std::string text = WholeItemText(note, item);
  if (text.empty()) return false;
  *value = Utf8(w, text.c_str());
  return true;
}

void WritePriority(MimeWriter* w, NOTEHANDLE note) {
  std::string importance;
  const bool high = NonEmptyText(w, note, "Importance", &importance) && importance == "1";
  std::string value;
  if (OptionText(w, "ExpImportance=", &value)) {
    if (!value.empty()) WriteHeaderField(w, "X-MSMail-Priority", value, false);
  } else if (NonEmptyText(w, note, "X_MSMail_Priority", &value)) {
    WriteHeaderField(w, "X-MSMail-Priority", value, false);
  } else if (high) {
    WriteHeaderField(w, "X-MSMail-Priority", "High", false);
  }
  if (NonEmptyText(w, note, "X_Priority", &value))
    WriteHeaderField(w, "X-Priority", value, false);
  else
    WriteHeaderField(w, "X-Priority", high ? "1" : "3", false);
  if (high) WriteHeaderField(w, "Importance", "High", false);
}

void WriteTracking(MimeWriter* w, NOTEHANDLE note) {
  std::string value;
  if (OptionText(w, "MimeTrack=", &value)) {
    WriteWholeLine(w, "X-MIMETrack", value);
  } else if (!MimeItemExists(note, "$MIMETrack")) {
    WriteHeaderField(w, "X-MIMETrack",
                     std::string("Produced By Vexil Software's ") + kProductDisplayName, false);
  } else {
    // One line per value.
    const WORD count = ItemTextListCount(note, "$MIMETrack");
    for (WORD i = 0; i < count; ++i) {
      const std::string text = WholeListEntry(note, "$MIMETrack", i);
      WriteHeaderField(w, "X-MIMETrack", !text.empty() ? Utf8(w, text.c_str()) : kNotRetrieved,
                       false);
    }
  }
  if (OptionText(w, "ExpUnsent=", &value)) {
    WriteWholeLine(w, "X-Unsent", value);
  } else {
    char delayed[kDelayedImagesSize] = {};
    if (w->item->noteHandle != NULLHANDLE)
      ItemGetText(w->item->noteHandle, "$DelayedImagesOK", delayed, sizeof delayed);
    if (EqualsNoCase(delayed, "ok")) WriteHeaderField(w, "X-Unsent", "1", false);
  }
  if (OptionText(w, "ExpMimeOLE=", &value)) {
    WriteWholeLine(w, "X-MimeOLE", value);
  } else {
    char text[kVersionTitleSize * 2];
    std::snprintf(text, sizeof text, "Produced By %s - %s %.2f", kProductDisplayName,
                  kProductDisplayName, kEngineVersion);
    WriteHeaderField(w, "X-MimeOLE", text, false);
  }
  // Several values of Precedence on one line.
  if (MimeItemExists(note, "Precedence")) {
    std::string joined;
    const WORD count = ItemTextListCount(note, "Precedence");
    for (WORD i = 0; i < count; ++i) {
      const std::string text = WholeListEntry(note, "Precedence", i);
      if (text.empty()) continue;
      if (!joined.empty()) joined += ", ";
      joined += Utf8(w, text.c_str());
    }
    WriteHeaderField(w, "Precedence", joined.empty() ? kNotRetrieved : joined, false);
  }
}

}  // namespace

char* ItemTextBuffer() {
  thread_local std::unique_ptr<char[]> buffer(new char[kLongestItemText]);
  return buffer.get();
}

bool MimeItemExists(NOTEHANDLE note, const char* name) {
  BLOCKID item, value;
  WORD type = 0;
  DWORD length = 0;
  return note != NULLHANDLE && NSFItemInfo(note, name, 0, &item, &type, &value, &length) == NOERROR;
}

DWORD BlankControlCharacters(char* text, DWORD length) {
  DWORD out = 0;
  for (DWORD in = 0; in < length; ++in) {
    const unsigned char c = static_cast<unsigned char>(text[in]);
    if (c == '\t') {
      text[out++] = '\t';
    } else if (c < 0x20 || c == 0x7F) {
      text[out++] = ' ';
    } else if (c == 0xC2 && in + 1 < length &&
               static_cast<unsigned char>(text[in + 1]) >= 0x80 &&
               static_cast<unsigned char>(text[in + 1]) <= 0x9F) {
      text[out++] = ' ';  // a C1 control (U+0080 to U+009F)
      ++in;
    } else {
      text[out++] = static_cast<char>(c);
    }
  }
  text[out] = '\0';
  return out;
}

bool FoldedSubjectValue(LSXLsiSession* session, const char* utf8, const char* newline,
                        std::string* out) {
  out->clear();
  const DWORD length = static_cast<DWORD>(std::strlen(utf8));
  if (IsAscii(utf8)) {
    // An ASCII text stands as it is while its line stays within the line
    // limit; a longer one is folded at its blanks (a word too long for a
    // line gets a fold of its own), so no line passes 998 characters.
    constexpr DWORD kSubjectNameLength = sizeof "Subject: " - 1;
    if (kSubjectNameLength + length <= kHeaderLineLimit) {
      out->assign(utf8, length);
      return true;
    }
    const std::string line = FoldHeaderField(session, "Subject", utf8, false, newline);
    const size_t newline_length = std::strlen(newline);
    if (line.size() < kSubjectNameLength + newline_length) return false;
    out->assign(line, kSubjectNameLength, line.size() - kSubjectNameLength - newline_length);
    return true;
  }
  // The first word short enough to stand beside "Subject: ", cut before a
  // character's first byte.
  DWORD first = length < kFirstWordBytes ? length : kFirstWordBytes;
  while (first > 0 && first < length && IsContinuation(static_cast<unsigned char>(utf8[first])))
    --first;
  char piece[kFirstWordBytes + 1];
  std::memcpy(piece, utf8, first);
  piece[first] = '\0';
  char first_word[kFoldedLineLimit + 1];
  if (EncodeHeaderWord(session, piece, first_word, sizeof first_word, 1, 0) == nullptr)
    return false;
  *out = first_word;
  if (first == length) return true;
  // The rest in words of at most 75 characters, one per folded line (the
  // encoded text is at most twice the text's length and a frame).
  std::vector<char> words((length - first) * 2 + 64);
  if (EncodeHeaderWord(session, utf8 + first, words.data(), static_cast<DWORD>(words.size()), 1,
                       0) == nullptr)
    return false;
  const char* word = words.data();
  while (*word != '\0') {
    const char* end = std::strchr(word, ' ');
    const size_t word_length = end != nullptr ? static_cast<size_t>(end - word) : std::strlen(word);
    *out += newline;
    *out += ' ';
    out->append(word, word_length);
    word += word_length;
    if (*word == ' ') ++word;
  }
  return true;
}

void WriteMimeHeaderBlock(MimeWriter* w) {
  const NOTEHANDLE note = w->item->evaluationNoteHandle != NULLHANDLE
                              ? w->item->evaluationNoteHandle
                              : w->item->noteHandle;
  MimeInternetDomain(w->session);
  if (w->cacheJournalHeader != 0) CollectJournalHeader(w, note);
  WriteSeparator(w, note);
  WriteFrom(w, note);
  WriteSender(w, note);
  bool recipients = false;
  WriteTo(w, note, &recipients);
  bool copies = false;
  WriteRecipients(w, note, "Cc", "ExpCopyTo=", "CopyTo", "EnterCopyTo", "INetCopyTo", &copies);
  recipients = recipients || copies;
  WriteBcc(w, note, &recipients);
  WriteReceived(w, note);
  WriteMimeVersion(w, note);
  WriteSubject(w, note);
  WriteMessageId(w, note);
  WriteDate(w, note);
  // The note's universal id, the name on a continuation line.
  MimePutAll(w, {"X-Notes-Item: ", w->unidText, ";", w->newline, " name=UNID", w->newline});
  // An envelope marks itself as a journal report (two empty fields).
  if (w->envelope > 0)
    MimePutAll(w, {"X-MS-Journal-Report:", w->newline, "Keywords:", w->newline});
  char value[kValueSize];
  // Every item of the note as a header line, written straight into a
  // stream (a buffer's message has none).
  FILE* stream = w->out->Stream();
  if (stream != nullptr && MimeOptionYesNo(w, "AllFields=", value, 0)) {
    std::fflush(stream);
    WriteNotesItemHeaders(note, stream);
  }
  WriteDeliveryDate(w, note);
  WritePriority(w, note);
  WriteTracking(w, note);
}

}  // namespace qv
