// The memo header block: its pieces in output order, the values read from
// the memo's items, and the images it names.
#include "export/memo_header.h"

#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "LSXLsiSession.h"
#include "VexilRTItem.h"
#include "core/optstring.h"
#include "core/tempfiles.h"
#include "export/mail_address.h"
#include "media/attachment_records.h"
#include "options/text.h"
#include "platform/cset.h"
#include "platform/nsf.h"
#include "platform/os.h"
#include "platform/task.h"
#include "render/frame.h"

namespace qv {
namespace {

// Item texts are read through buffers of this size, lists built in one of
// this size less one.
constexpr DWORD kItemTextSize = 4096;
constexpr WORD kListCapacity = 4095;
// The logo's file name, ".gif" left out.
constexpr size_t kLogoNameLimit = 63;
// Serves both as the resource to look up and, through LogoFileName, as the file name, which then
// gets ".gif" appended. The resource name itself carries no extension.
constexpr char kDefaultLogo[] = "StdNotesLtr25";
constexpr char kSpacerFile[] = "spacer.gif";
constexpr char kSpacerResource[] = "Calendar - Spacer One";
constexpr char kNotRetrieved[] = "Not retrieved";
constexpr char kUndisclosed[] = "undisclosed-recipients";
constexpr char kUsersNameSpace[] = "$Users";

// The pieces. "%s" takes the next value of the piece's row, "%%" is one
// percent sign, "%t" the tail of an empty element, "%n" the no-break space.
// The logo cell is written with the logo as its background only when the
// logo file is there: a page names no picture it lacks.
enum Row { kAlways, kHead, kBannerCc, kDetailCc, kDetailBcc, kLogoCell, kPlainCell };
// The values the "%s" of the pieces take.
enum Value {
  kSubject,
  kLogo,
  kBannerSender,
  kBannerTo,
  kDate,
  kBannerCcList,
  kDetailSender,
  kDetailTo,
  kDetailCcList,
  kDetailBccList,
  // Sizes the value arrays and doubles as the "no value" mark in a Piece, so it has to stay last.
  // A new value goes before it.
  kValueCount
};

// A piece can take at most two values: its first "%s" gets first, its second gets second. A value
// needed twice is named twice, as the logo cell does with kLogo for the background attribute and
// the style. Literal percent signs, as in widths, have to be written "%%".
struct Piece {
  Row row;
  const char* text;
  Value first = kValueCount;  // none
  Value second = kValueCount;
};
// The two tables, each row of two columns, that close their elements in
// the order they opened them.
constexpr Piece kPieces[] = {
    {kHead, "<head><title>%s</title></head><body>", kSubject},
    {kAlways,
     "<div align='left' style='background-color:#ffffff;'><span style=\"font-size: 3pt; color: "
     "rgb(128,128,128); font-family: sans-serif; \">%n<br%t></span></div><div align='left' "
     "style='background-color:#ffffff;'>"},
    {kAlways,
     "<table cellspacing='0' cellpadding='0' style='background-color:#ffffff;width:100%%;border-"
     "spacing:0;padding:none;border:none;'>"},
    {kAlways,
     "<colgroup><col style='width:9%%;' /><col style='width:90%%;' /></colgroup><tr "
     "style='vertical-align:middle;'>"},
    {kLogoCell,
     "<td width='80' background=\"%s\" style=\"background-image: url(%s);background-repeat:no-"
     "repeat;background-position:left top;border:none;\"><div align='left' "
     "style='background-color:#ffffff;'>", kLogo, kLogo},
    {kPlainCell,
     "<td width='80' style=\"border:none;\"><div align='left' style='background-color:#ffffff;'>"},
    {kAlways,
     "<img src='spacer.gif' height='1' width='80' style='height:0.0in;width:0.8in;border:none;'%t>"
     "<br%t></div></td><td width='91%%' style='border:none;'><div style='margin-left: 0.13in; "
     "margin-right:10%%;background-color:#ffffff;' align='left'>"},
    {kAlways,
     "<span style='font-size: 10pt; font-family: sans-serif; '>%n<br%t></span></div><div "
     "style='background-color:#ffffff;margin-left: 0.13in;' align='left'><table cellspacing='0' "
     "cellpadding='0' style='background-color:#ffffff;width:100%%;border-spacing:0;padding:none;"
     "border:none;'><colgroup>"},
    {kAlways,
     "<col style='width:100%%;' /></colgroup><tr style='vertical-align:top;'><td width='100%%' "
     "style='border:none;'><div style='background-color:#ffffff;margin-right:3%%;' "
     "align='left'><span style='font-size: 11pt; font-family: sans-serif; '>"},
    {kAlways,
     "<strong>%s</strong></span></div></td></tr></table></div><div "
     "style='background-color:#ffffff;margin-left: 0.13in;' align='left'>", kSubject},
    {kAlways,
     "<table id='tmpdisplaysendto' cellspacing='0' cellpadding='0' style='background-color:"
     "#ffffff;width:100%%;border-spacing:0;padding:none;border:none;table-layout:fixed;'>"
     "<colgroup><col style='width:14%%;' /><col style='width:2%%;' /><col style='width:63%%;' />"},
    {kAlways,
     "<col style='width:18%%;' /></colgroup><tr style='vertical-align:middle;'><td width='113' "
     "style='border:none;'><div align='left'><span style='font-size: 10pt; color: "
     "rgb(226,98,0); font-family: sans-serif; '><strong>%s</strong></span>", kBannerSender},
    {kAlways,
     "<span style='font-size: 10pt; color: rgb(226,98,0); font-family: sans-serif; '><strong>"
     "%n%n</strong></span></div></td><td id='dst1' width='20' style='border:none;'><div "
     "style='background-color:#ffffff;margin-left: 0.05in;' align='left'>"},
    {kAlways,
     "<span style='font-size: 10pt; color: rgb(146,146,146); font-family: sans-serif; '>to:"
     "</span></div></td><td width='64%%' style='border:none;'><div style='background-color:"
     "#ffffff;margin-left: 0.05in;' align='left'>"},
    {kAlways,
     "<span style='font-size: 10pt; font-family: sans-serif; '>%s</span></div></td><td "
     "width='140' style='border:none;'><div align='right' style='background-color:#ffffff;'>"
     "<span style='font-size: 9pt; font-family: sans-serif; '>%s</span></div></td></tr>", kBannerTo, kDate},
    {kBannerCc,
     "<tr style='vertical-align:middle;'><td width='113' style='border:none;'><div "
     "align='left' style='background-color:#ffffff;'>"},
    {kBannerCc,
     "<span style='font-size: 10pt; color: rgb(146,146,146); font-family: sans-serif; '>cc:"
     "%n%n</span><span style='font-size: 10pt; font-family: sans-serif; '>%s</span></div>"
     "</td>", kBannerCcList},
    // The cell holds no division, so none is closed.
    {kBannerCc, "<td width='20' style='border:none;'>%n%n</td><td width='64%%' style='border:none;'>"},
    {kBannerCc,
     "<div style='background-color:#ffffff;margin-left: 0.05in;' align='left'><span "
     "style='font-size: 10pt; font-family: sans-serif; '>%n</span></div></td><td width='140' "
     "style='border:none;'><div align='right' style='background-color:#ffffff;'>"},
    {kBannerCc,
     "<span style='font-size: 9pt; font-family: sans-serif; '>%n</span></div></td></tr>"},
    {kAlways,
     "</table></div><table id='detailsTbl' cellspacing='0' cellpadding='0' style='background-"
     "color:#ffffff;width:100%%;border-spacing:0;padding:none;border:none;table-layout:fixed;'>"
     "<colgroup><col style='width:81%%;' /><col style='width:18%%;' /></colgroup>"},
    {kAlways,
     "<tr style='vertical-align:middle;'><td width='81%%' style='border:none;'><br%t></td><td "
     "id='dt1' width='19%%' valign='middle' style='border:none;'><br%t></td></tr></table></td>"
     "</tr></table></div>"},
    {kAlways,
     "<table id='memoReadTable' cellspacing='0' cellpadding='0' style='background-color:"
     "#ffffff;width:100%%;border-spacing:0;padding:none;border:none;'><colgroup><col "
     "style='width:10%%;' /><col style='width:83%%;' /><col style='width:6%%;' /></colgroup>"},
    {kAlways,
     "<tr style='vertical-align:top;'><td width='90' style='border:none;'><div style='background-"
     "color:#ffffff;margin-left: 0.05in;' align='left'>"},
    {kAlways,
     "<span style='font-size: 9pt; color: rgb(146,146,146); font-family: sans-serif; '>From:"
     "</span></div></td><td width='83%%' valign='middle' style='border:none;'><div "
     "style='background-color:#ffffff;margin-right:3%%;' align='left'>"},
    {kAlways,
     "<span style='font-size: 9pt; font-family: sans-serif; '>%s</span></div></td><td "
     "width='54' style='border:none;'><br%t></td></tr>", kDetailSender},
    {kAlways, "<tr style='vertical-align:top;'><td width='90' style='border:none;'>"},
    {kAlways,
     "<div style='background-color:#ffffff;margin-left: 0.06in;' align='left'><span "
     "style='font-size: 9pt; color: rgb(146,146,146); font-family: sans-serif; '>To:</span>"
     "</div></td><td width='83%%' valign='middle' style='border:none;'><div style='background-"
     "color:#ffffff;margin-right:3%%;' align='left'>"},
    {kAlways,
     "<span style='font-size: 9pt; font-family: sans-serif; '>%s</span></div></td><td "
     "width='54' style='border:none;'><br%t></td></tr>", kDetailTo},
    {kDetailCc, "<tr style='vertical-align:top;'><td width='90' style='border:none;'>"},
    {kDetailCc,
     "<div style='margin-left: 0.06in;' align='left'><span style='font-size: 9pt; color: "
     "rgb(146,146,146); font-family: sans-serif; '>Cc:</span></div></td><td width='83%%' "
     "valign='middle' style='border:none;'><div style='margin-right:3%%;' align='left'>"},
    {kDetailCc,
     "<span style='font-size: 9pt; font-family: sans-serif; color: rgb(146,146,146); '>%s"
     "</span></div></td><td width='54' style='border:none;'><br%t></td></tr>", kDetailCcList},
    {kDetailBcc, "<tr style='vertical-align:top;'><td width='90' style='border:none;'>"},
    {kDetailBcc,
     "<div style='margin-left: 0.06in;' align='left'><span style='font-size: 9pt; color: "
     "rgb(146,146,146); font-family: sans-serif; '>Bcc:</span></div></td><td width='83%%' "
     "valign='middle' style='border:none;'><div style='margin-right:3%%;' align='left'>"},
    {kDetailBcc,
     "<span style='font-size: 9pt; font-family: sans-serif; color: rgb(146,146,146); '>%s"
     "</span></div></td><td width='54' style='border:none;'><br%t></td></tr>", kDetailBccList},
    {kAlways,
     "</table><div align='left' style='background-color:#ffffff;'><span style='font-size: 2pt; "
     "color: rgb(255,0,0); font-family: sans-serif; '>%n<br%t></span></div><div align='left' "
     "style='background-color:#ffffff;'>"},
    {kAlways,
     "<hr align='left' noshade='noshade' style='background-color:rgb(128,145,165);width: 100%%;"
     "height: 1px;'%t><span style='font-size: 1pt; color: rgb(192,192,192); font-family: sans-"
     "serif; '></span></div>"},
    {kAlways, "<div style='line-height:1px;' align='left'>"},
    {kAlways, "<span style='font-size: 1pt; font-family: sans-serif; '>%n<br%t></span></div>"},
    {kAlways,
     "<div style='line-height:normal;' align='left'><span style='font-size: 10pt; font-family: "
     "sans-serif; '>%n<br%t></span></div>"},
};

// Appends the piece with its values to out.
void Expand(const Piece& piece, const std::string* values, const MemoHeaderMarkup& markup,
            std::string& out) {
  const Value which[2] = {piece.first, piece.second};
  int next = 0;
  const char* text = piece.text;
  for (const char* c = text; *c != '\0'; ++c) {
    if (*c != '%') {
      out += *c;
      continue;
    }
    // The step moves past the percent sign to the letter after it, so a piece must never end in a
    // lone "%": the terminating NUL would be taken as the letter and the loop would run on beyond
    // the text.
    switch (*++c) {
      case 's':
        // The value goes in as it is and is not scanned again, so a "%" in a subject stays a plain
        // character. For the same reason the values must already be HTML text when they arrive
        // here. A "%s" without a value adds nothing.
        if (next < 2 && which[next] != kValueCount) out += values[which[next++]];
        break;
      case 't':
        out += markup.empty_tail;
        break;
      case 'n':
        out += markup.nbsp;
        break;
      default:
        out += *c;  // "%%"
        break;
    }
  }
}

// Decides from the values before they are cut. The two logo cells fall under default here;
// WriteMemoHeader chooses between them itself, by whether the logo file is there.
bool RowWanted(Row row, int head, const std::string* values) {
  switch (row) {
    case kHead:
      return head != 0;
    case kBannerCc:
      return !values[kBannerCcList].empty();
    case kDetailCc:
      return !values[kDetailCcList].empty();
    case kDetailBcc:
      return !values[kDetailBccList].empty();
    default:
      return true;
  }
}

// UTF-8 text made HTML text: the five markup characters as entities.
std::string EscapeUtf8(const char* text) {
  std::string out;
  for (const char* c = text; *c != '\0'; ++c) {
    // Going byte by byte is enough for UTF-8, because every byte of a longer character is 0x80 or
    // above and cannot equal one of these five.
    switch (*c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += *c; break;
    }
  }
  return out;
}

// LMBCS text made UTF-8 HTML text (line ends dropped).
std::string LmbcsHtml(LSXLsiSession* session, const char* text, DWORD length, int blanks_as_nbsp) {
  // Reserves twelve output bytes for each input byte and one for the NUL: 4095 bytes of item text
  // get 49141. Length 0 still leaves one zero byte, so the result can be read as a C string.
  std::vector<char> out(static_cast<size_t>(length) * 12 + 1, '\0');
  LmbcsToHtmlText(session, CSET_UTF8, text, length, out.data(), 1, blanks_as_nbsp, 1, 0, 0,
                  nullptr, out.size());
  return out.data();
}

// Characters beyond ASCII of UTF-8 text as character references.
void AsciiReferences(std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      out += text[i++];
      continue;
    }
    const int n = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
    // The shift leaves just the payload bits of the lead byte: 0x1F for two bytes, 0x0F for three,
    // 0x07 for four. C3 A9 gives 3 from the lead, then 3 * 64 + 0x29 = 233, written "&#233;". A
    // stray continuation byte becomes the replacement character.
    DWORD code = n == 1 ? 0xFFFD : c & (0x7F >> n);
    int k = 1;
    for (; k < n && i + k < text.size() &&
           (static_cast<unsigned char>(text[i + k]) & 0xC0) == 0x80;
         ++k)
      code = (code << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    // A sequence that breaks off becomes one replacement character, and only the bytes that
    // belonged to it are skipped. E2 82 41 gives "&#65533;" followed by "A": the letter is read
    // afresh in the next round.
    if (k < n) code = 0xFFFD;
    // Four bytes carry 21 bits at most, so the longest reference has seven digits, ten characters
    // in all, and fits with its NUL.
    char ref[16];
    std::snprintf(ref, sizeof ref, "&#%lu;", static_cast<unsigned long>(code));
    out += ref;
    i += k;
  }
  text.swap(out);
}

// Cuts HTML text to at most n bytes, never inside a UTF-8 character or an
// entity.
void CutHtml(std::string& text, size_t n) {
  // Past this test text is longer than n, so text[at] below is a real byte, also for the first
  // look at index n.
  if (text.size() <= n) return;
  size_t at = n;
  while (at > 0 && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) --at;
  const size_t amp = text.rfind('&', at == 0 ? 0 : at - 1);
  // The last "&" before the cut starts an entity that is still open when its ";" lies at or behind
  // the cut. "A&amp;B" cut to 4 would end inside the entity: the "&" is at 1 and the ";" at 5, so
  // only "A" stays. This relies on escaped text, where a bare "&" does not occur; one without any
  // ";" after it is cut off as well.
  if (amp != std::string::npos && text.find(';', amp) >= at) at = amp;
  text.resize(at);
}

// A null note counts as having no items, which lets the callers run without a note and reach their
// fallbacks.
bool ItemExists(NOTEHANDLE note, const char* name) {
  return note != NULLHANDLE &&
         NSFItemInfo(note, name, 0, nullptr, nullptr, nullptr, nullptr) == NOERROR;
}

// A list of the address items: the first (else, when it is missing or
// gives nothing, the second) made UTF-8 by the address walk, escaped. A
// list from the first item that names undisclosed recipients is dropped
// when drop_undisclosed.
std::string AddressList(LSXLsiSession* session, NOTEHANDLE note, const char* first,
                        const char* second, bool detail, bool drop_undisclosed) {
  char list[kItemTextSize] = {};
  // Declared outside the walk, so a second walk starts with whatever the first one left in it.
  int first_done = 0;
  const auto walk = [&](const char* item) {
    list[0] = '\0';
    // The detail flag sets two of the switches in opposite directions, which is what makes the
    // banner list and the detail list of the same item differ.
    return WrapMailField(session, nullptr, kUsersNameSpace, note, item, list, kListCapacity, 0,
                         detail ? 1 : 0, 0, detail ? 0 : 1, 0, nullptr, &first_done, nullptr);
  };
  WORD n = ItemExists(note, first) ? walk(first) : 0;
  // Ends the whole search: an undisclosed list does not fall through to the second item, as an
  // empty one does. The returned empty text then makes RowWanted leave the row out.
  if (n > 0 && drop_undisclosed && FindKeyword(list, kUndisclosed) != nullptr) return {};
  if (n == 0 && ItemExists(note, second)) n = walk(second);
  if (n == 0) return {};
  // The walk writes a blank before a first entry of some forms.
  const char* start = list;
  while (*start == ' ') ++start;
  // The escaping comes after the walk and after the keyword test, so both work on the plain text.
  return EscapeUtf8(start);
}

// The two forms of the sender, "Not retrieved" when From gives nothing.
void Senders(LSXLsiSession* session, NOTEHANDLE note, std::string* banner, std::string* detail) {
  char from[kItemTextSize] = {};
  const WORD n = note != NULLHANDLE ? ItemToText(note, "From", from, sizeof from, ',') : 0;
  // Covers a missing note as well as a From item without text. Both forms are set, so neither
  // sender cell is left blank.
  if (n == 0) {
    *banner = *detail = kNotRetrieved;
    return;
  }
  char name[kItemTextSize];
  // The name is reworked in place, so from is kept untouched for the second form. Both buffers
  // have the same size, so the copy fits.
  std::strcpy(name, from);
  if (StartsNoCase(name, "cn="))
    CanonicalizeName(name, nullptr, 256);
  else
    FormatAddress(name, 1);
  *banner = LmbcsHtml(session, name, static_cast<DWORD>(std::strlen(name)), 0);
  // Starts over from the original text: the banner form has already changed name, and abbreviating
  // that would give a different result.
  std::strcpy(name, from);
  AbbreviateName(name, nullptr, 256);
  *detail = LmbcsHtml(session, name, static_cast<DWORD>(std::strlen(name)), 0);
}

std::string DateText(LSXLsiSession* session, NOTEHANDLE note) {
  // The order is the preference. The first item that exists decides, even when its text turns out
  // empty; the later ones and the clock are then not consulted.
  for (const char* item : {"DeliveredDate", "PostedDate", "OriginalModTime"}) {
    if (!ItemExists(note, item)) continue;
    char text[kItemTextSize] = {};
    const WORD n = ItemToText(note, item, text, sizeof text, ',');
    return LmbcsHtml(session, text, n, 0);
  }
  // Without any of the three items, the current local time stands in. This makes the output depend
  // on when the page is written.
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char text[64];
  // tm_mon counts from 0 and tm_year from 1900, hence the additions: month 0 and day 5 print as
  // "01/05".
  std::snprintf(text, sizeof text, "%02d/%02d/%04d (mm/dd/yyyy)", local.tm_mon + 1, local.tm_mday,
                local.tm_year + 1900);
  return text;
}

std::string SubjectHtml(LSXLsiSession* session, NOTEHANDLE note) {
  if (!ItemExists(note, "Subject")) return {};
  char text[kItemTextSize] = {};
  const WORD n = ItemToText(note, "Subject", text, sizeof text, ',');
  // Unlike the sender and date texts, the subject passes 1 for blanks_as_nbsp. The same text goes
  // into the title and the banner.
  return n > 0 ? LmbcsHtml(session, text, n, 1) : std::string();
}

// The evaluation note goes before the item's own note. The header's values and the database lookup
// both ask here, so they agree on the note.
NOTEHANDLE OutputNote(const VexilRTItem* item) {
  if (item == nullptr) return NULLHANDLE;
  return item->evaluationNoteHandle != 0 ? item->evaluationNoteHandle : item->noteHandle;
}

// What an image resource is saved from: the item's database.
struct ResourceSource {
  LSXLsiSession* session;
  const char* server;
  const char* path;
  const char* name;
};

// Has the signature CreateFileExclusively expects, so context must point to a ResourceSource. The
// file it gets is the temporary one, not the final name.
bool SaveResource(const char* file, void* context) {
  const auto* source = static_cast<const ResourceSource*>(context);
  return SaveImageResourceToFile(source->session, source->server, source->path, source->name,
                                 file) == NOERROR;
}

// The database the item's note lives in, as a path (empty when unknown).
std::string ItemDatabasePath(VexilRTItem* item) {
  // The path stored in the item wins; the note is asked for its database only when that path is
  // missing or empty.
  if (item->databasePath != nullptr && item->databasePath[0] != '\0') return item->databasePath;
  const NOTEHANDLE note = OutputNote(item);
  if (note == NULLHANDLE) return {};
  // Starts as the null handle so that the test below also catches a note that yields no database.
  DBHANDLE db = NULLHANDLE;
  NoteGetInfo(note, _NOTE_DB, &db);
  char canonical[1024] = {};
  char expanded[1024] = {};
  if (db == NULLHANDLE || DbGetPath(db, canonical, expanded) != NOERROR) return {};
  // Prefers the expanded path and falls back to the canonical one when the expanded is empty.
  return expanded[0] != '\0' ? expanded : canonical;
}

// Saves the resource as the file unless the file is there; true when the
// file is there afterwards.
bool SaveImage(VexilRTItem* item, const std::string& folder, const std::string& file,
               const char* resource) {
  const std::string path = ItemDatabasePath(item);
  if (!path.empty()) {
    ResourceSource source{item->session,
                          item->server != nullptr && item->server[0] != '\0' ? item->server : nullptr,
                          path.c_str(), resource};
    // The result is ignored on purpose: it is also false when the name is already taken, which is
    // a good outcome here. The access call below answers the question that matters, and it also
    // finds a file from an earlier page when the database path is unknown.
    CreateFileExclusively(folder, file, SaveResource, &source);
  }
  return access((folder + "/" + file).c_str(), F_OK) == 0;
}

// A transparent GIF of one pixel: the spacer when the database has no
// spacer resource (it only holds the banner's first column open).
constexpr unsigned char kBlankSpacer[] = {
    0x47, 0x49, 0x46, 0x38, 0x39, 0x61, 0x01, 0x00, 0x01, 0x00, 0x80, 0x00, 0x00, 0x00, 0x00,
    0x00, 0xFF, 0xFF, 0xFF, 0x21, 0xF9, 0x04, 0x01, 0x00, 0x00, 0x00, 0x00, 0x2C, 0x00, 0x00,
    0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00, 0x02, 0x02, 0x44, 0x01, 0x00, 0x3B};

// Needs no context, so the caller passes a null one.
bool WriteBlankSpacer(const char* file, void*) {
  return WriteWorkFile(file, kBlankSpacer, sizeof kBlankSpacer);
}

}  // namespace

std::string PageFolder(const char* base_path) {
  if (base_path == nullptr || base_path[0] == '\0') return {};
  const char* slash = std::strrchr(base_path, '/');
  const char* back = std::strrchr(base_path, '\\');
  // The later separator counts when a path mixes both: "a\b/page.html" gives "a\b". "/page.html"
  // gives an empty folder, which turns image saving off in WriteMemoHeader.
  const char* sep = back > slash ? back : slash;
  if (sep == nullptr) return base_path;
  return std::string(base_path, static_cast<size_t>(sep - base_path));
}

std::string LogoFileName(const char* logo_text) {
  const char* base = logo_text != nullptr ? logo_text : "";
  // Moves base behind each separator in turn, so it ends after the last one. "images/Logo 1"
  // leaves "Logo 1", which becomes "Logo_1.gif".
  for (const char* c = base; *c != '\0'; ++c)
    if (*c == '/' || *c == '\\') base = c + 1;
  std::string name;
  for (const char* c = base; *c != '\0' && name.size() < kLogoNameLimit; ++c) {
    const unsigned char u = static_cast<unsigned char>(*c);
    // The bound of 0x80 is needed beside isalnum, which may accept higher bytes in some locales.
    // The unsigned value matters too: isalnum is undefined for negative characters.
    name += (std::isalnum(u) != 0 && u < 0x80) || u == '.' || u == '-' || u == '_'
                ? static_cast<char>(u)
                : '_';
  }
  // The order of these three steps counts. The default name is filled in before the extension is
  // added, so it gets ".gif" too; the leading dot is replaced before the search for a dot, so
  // ".logo" becomes "_logo.gif". With the extension a name can reach 67 bytes.
  if (name.empty()) name = kDefaultLogo;
  if (name[0] == '.') name[0] = '_';
  if (name.find('.') == std::string::npos) name += ".gif";
  return name;
}

bool WriteWorkFile(const char* path, const void* bytes, std::size_t size) {
  const int fd = OSFileCreateOrTruncate(path);
  FILE* f = fd >= 0 ? fdopen(fd, "wb") : nullptr;
  if (f == nullptr) {
    // When fdopen fails the descriptor still belongs to this function; on success the stream owns
    // it and fclose closes it.
    if (fd >= 0) close(fd);
    return false;
  }
  const bool written = size == 0 || std::fwrite(bytes, 1, size, f) == size;
  // fclose is called first so that the stream is closed after a failed write too. Its result
  // counts because buffered bytes may reach the file only then, and a full disk can show up this
  // late.
  return std::fclose(f) == 0 && written;
}

bool CreateFileExclusively(const std::string& folder, const std::string& name,
                           bool (*write)(const char* path, void* context), void* context) {
  if (folder.empty() || name.empty()) return false;
  const std::string target = folder + "/" + name;
  std::string work;
  // The temporary file has to be in the target folder, since a hard link cannot cross file
  // systems.
  const int fd = MakeTempFileIn(folder + "/", "new-", &work);
  if (fd < 0) return false;
  // Only the reserved name is needed from here on: write opens the file again by its path.
  close(fd);
  bool made = write(work.c_str(), context);
  // link() never replaces nor follows what the name already holds.
  if (made) made = link(work.c_str(), target.c_str()) == 0;
  // Runs on success and on failure. After a successful link the content lives on under the target
  // name, and only the temporary name goes away.
  unlink(work.c_str());
  return made;
}

DWORD WriteMemoHeader(VexilRTItem* item, const char* base_path, char* output, DWORD capacity,
                      int head, const MemoHeaderMarkup& markup) {
  if (output == nullptr || capacity == 0) return 0;
  // Set first so that the early return further down leaves a valid empty text.
  output[0] = '\0';
  // A null item is allowed: session and note are then null, the sender reads "Not retrieved", the
  // date is the current one, and subject and lists are empty.
  LSXLsiSession* session = item != nullptr ? item->session : nullptr;
  const NOTEHANDLE note = OutputNote(item);

  // The images, each saved only when its name is free.
  char logo[kItemTextSize] = {};
  const WORD logo_length = note != NULLHANDLE ? ItemToText(note, "Logo", logo, sizeof logo, ',') : 0;
  // The text of the Logo item names the resource as it stands, while the file name is the cleaned
  // form of it.
  const char* logo_resource = logo_length > 0 ? logo : kDefaultLogo;
  std::string values[kValueCount];
  values[kLogo] = LogoFileName(logo_resource);
  const std::string folder = PageFolder(base_path);
  // Stays true when there is no item or no folder: nothing is saved or checked then, and the logo
  // cell names the file regardless.
  bool logo_there = true;
  if (item != nullptr && !folder.empty()) {
    logo_there = SaveImage(item, folder, values[kLogo], logo_resource);
    if (!logo_there)
      TaskLogMessage("QVDelvane: logo resource '%s' found nowhere: the memo header goes without it", 0,
                     logo_resource);
    // Tries the database's spacer, then the built-in one. The final look covers a file that
    // appeared between the two, which makes the exclusive creation fail although the spacer is
    // there. Unlike a missing logo, a missing spacer is only logged and leaves the markup
    // unchanged.
    if (!SaveImage(item, folder, kSpacerFile, kSpacerResource) &&
        !CreateFileExclusively(folder, kSpacerFile, WriteBlankSpacer, nullptr) &&
        access((folder + "/" + kSpacerFile).c_str(), F_OK) != 0)
      TaskLogMessage("QVDelvane: '%s' could not be written beside the page", 0, kSpacerFile);
  }

  values[kSubject] = SubjectHtml(session, note);
  Senders(session, note, &values[kBannerSender], &values[kDetailSender]);
  values[kDate] = DateText(session, note);
  // To lists keep an undisclosed entry, whereas the Cc and Bcc lists below pass true and are
  // dropped for it. Each list that stands in both tables is built twice, once per form.
  values[kBannerTo] = AddressList(session, note, "SendTo", "INetSendTo", false, false);
  values[kBannerCcList] = AddressList(session, note, "CopyTo", "INetCopyTo", false, true);
  values[kDetailTo] = AddressList(session, note, "SendTo", "INetSendTo", true, false);
  values[kDetailCcList] = AddressList(session, note, "CopyTo", "INetCopyTo", true, true);
  values[kDetailBccList] =
      AddressList(session, note, "BlindCopyTo", "INetBlindCopyTo", true, true);
  // Has to come before the measuring and cutting, because references are longer than the
  // characters they replace: a two-byte character such as C3 A9 turns into six bytes.
  if (markup.ascii)
    for (std::string& v : values) AsciiReferences(v);

  // The markup without the values that can be cut; those share what room
  // is left, the senders first, then the subject (in each place it
  // stands), then the lists.
  const bool wanted[] = {
      RowWanted(kHead, head, values), RowWanted(kBannerCc, head, values),
      RowWanted(kDetailCc, head, values), RowWanted(kDetailBcc, head, values)};
  // Answers from the decisions taken above, so both passes select the same pieces. A list that is
  // later cut to nothing keeps its row with an empty cell, and the size measured in the first pass
  // stays right.
  const auto row_on = [&](Row row) {
    switch (row) {
      case kHead: return wanted[0];
      case kBannerCc: return wanted[1];
      case kDetailCc: return wanted[2];
      case kDetailBcc: return wanted[3];
      case kLogoCell: return logo_there;
      case kPlainCell: return !logo_there;
      default: return true;
    }
  };
  // Holds every value except the logo and the date. A value added to the pieces must be listed
  // here or in fixed_values: otherwise its length is counted nowhere and the final copy can run
  // past output.
  const Value cut_order[] = {kBannerSender, kDetailSender, kSubject,      kBannerTo,
                             kDetailTo,     kBannerCcList, kDetailCcList, kDetailBccList};
  // The logo name and the date are never cut, so they count as fixed markup. The other values stay
  // empty in this pass, which makes block.size() the size of everything that cannot shrink.
  std::string fixed_values[kValueCount];
  fixed_values[kLogo] = values[kLogo];
  fixed_values[kDate] = values[kDate];
  std::string block;
  for (size_t i = 0; i < sizeof kPieces / sizeof kPieces[0]; ++i)
    if (row_on(kPieces[i].row)) Expand(kPieces[i], fixed_values, markup, block);
  // Also guards the subtraction in the next statement, which would wrap around if the fixed part
  // did not fit.
  if (block.size() + 1 > capacity) return 0;
  size_t room = capacity - 1 - block.size();
  for (Value v : cut_order) {
    // The subject stands in the title only when the head is written, else just in the banner. With
    // 300 bytes of room and two senders of 40, 220 are left; a subject of 150 is cut to 110, used
    // twice, and the lists get nothing.
    const size_t places = v == kSubject && head != 0 ? 2 : 1;
    CutHtml(values[v], room / places);
    // Cannot fall below zero, as CutHtml kept the value within room / places. An odd byte lost in
    // the division stays available for the next value.
    room -= values[v].size() * places;
  }

  block.clear();
  for (size_t i = 0; i < sizeof kPieces / sizeof kPieces[0]; ++i)
    if (row_on(kPieces[i].row)) Expand(kPieces[i], values, markup, block);
  // Fits with the NUL behind it: the fixed part and the cut values together are at most capacity -
  // 1 bytes.
  std::memcpy(output, block.data(), block.size());
  output[block.size()] = '\0';
  return static_cast<DWORD>(block.size());
}

DWORD WriteMemoHeadStart(VexilRTItem* item, char* output, DWORD capacity,
                         const MemoHeaderMarkup& markup) {
  if (output == nullptr || capacity == 0) return 0;
  output[0] = '\0';
  std::string subject = SubjectHtml(item != nullptr ? item->session : nullptr, OutputNote(item));
  // As in the full header, the conversion precedes the cut so that the cut measures the final
  // bytes.
  if (markup.ascii) AsciiReferences(subject);
  static constexpr char kOpen[] = "<head><title>";
  static constexpr char kClose[] = "</title>";
  // Each sizeof includes the array's NUL, which is taken off again: 13 and 8 make 21. A capacity
  // of 22 is therefore the smallest that works, with an empty title.
  const size_t fixed = sizeof kOpen - 1 + sizeof kClose - 1;
  if (fixed + 1 > capacity) return 0;
  CutHtml(subject, capacity - 1 - fixed);
  const std::string text = kOpen + subject + kClose;
  // One byte more than the length, to copy the NUL along.
  std::memcpy(output, text.c_str(), text.size() + 1);
  return static_cast<DWORD>(text.size());
}

WORD VexilRTItem::WrapMailFields(const char* base_path, char* output, DWORD capacity, FILE* stream,
                                 int head) {
  // Passes default markup settings; the renderer's path below hands over its own.
  const DWORD n = WriteMemoHeader(this, base_path, output, capacity, head, MemoHeaderMarkup{});
  // With a stream the text goes there and the used part of output is zeroed again; without one it
  // stays in output for the caller. The return value is 0 either way, so it tells nothing about
  // length or success.
  if (stream != nullptr && n > 0) {
    std::fwrite(output, 1, n, stream);
    std::memset(output, 0, n);
  }
  return 0;
}

namespace {

// The renderer's arm of WrapMailFields=: the head start from the
// generator, the block after the body start tag.
DWORD WriteForRenderer(VexilRTItem* item, const char* base_path, char* output, DWORD capacity,
                       MemoHeaderPart part, const MemoHeaderMarkup& markup) {
  if (part == MemoHeaderPart::kHeadStart) return WriteMemoHeadStart(item, output, capacity, markup);
  // Passes 0 for head, since the renderer asks for the head start separately and would otherwise
  // get a second title and body tag.
  return WriteMemoHeader(item, base_path, output, capacity, 0, markup);
}

// Installed before main runs in every program that links the memo header.
[[maybe_unused]] const bool kMemoHeaderInstalled = [] {
  // The assignment is the whole point of this initializer. The constant it yields is read by
  // nobody, hence the maybe_unused mark.
  MemoHeaderHook() = WriteForRenderer;
  return true;
}();

}  // namespace

}  // namespace qv
