// The header block of the file and memory targets: MIME-Version, Subject,
// Message-ID, Date and the note's universal id. Every value from the note
// or the options has its control characters (other than TAB) made blanks,
// so that no value can add header lines of its own.
#include <cstdio>
#include <cstring>

#include "LSXLsiSession.h"
#include "VexilRTItem.h"
#include "core/optstring.h"
#include "export/mime_internal.h"
#include "media/base64.h"
#include "options/datetext.h"
#include "options/text.h"
#include "platform/cset.h"
#include "platform/nsf.h"
#include "platform/status.h"
#include "platform/timedate.h"

namespace qv {
namespace {

constexpr DWORD kSubjectValueSize = 8192; // the folded encoded words of a 4,095-byte text
constexpr char kNotRetrieved[] = "<Not successfully retrieved>";

// Longest line of a folded Subject header, and the bytes of text the first
// encoded word may hold so that "Subject: " and it stay within that line:
// "Subject: " (9) + "=?UTF-8?B?" (10) + base64 + "?=" (2) <= 76 leaves 55
// base64 characters, 13 groups of 4: 39 bytes.
constexpr DWORD kFoldedLineLimit = 76;
constexpr DWORD kSubjectPrefixLength = 9;
constexpr DWORD kEncodedWordFrame = 12;
constexpr DWORD kFirstWordBytes =
    (kFoldedLineLimit - kSubjectPrefixLength - kEncodedWordFrame) / 4 * 3;


// The item's values as text joined by ',', control characters made blanks.
DWORD ItemText(NOTEHANDLE note, const char* name, char* out) {
  out[0] = '\0';
  const DWORD length = ItemToText(note, name, out, kValueSize, ',');
  return BlankControlCharacters(out, length);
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

void WriteMimeVersion(MimeWriter* w, NOTEHANDLE note) {
  char value[kValueSize];
  if (GetOptionValue(w->mimeOptions, "ExpMimeVer=", value)) {
    BlankControlCharacters(value, static_cast<DWORD>(std::strlen(value)));
    if (value[0] != '\0') WriteLine(w, "", value);
    return;
  }
  if (MimeItemExists(note, "MIME_Version")) {
    ItemText(note, "MIME_Version", value);
    WriteLine(w, "MIME-Version: ", value[0] != '\0' ? value : kNotRetrieved);
    return;
  }
  WriteLine(w, "MIME-Version: ", "1.0");
}

void WriteSubject(MimeWriter* w, NOTEHANDLE note) {
  char value[kValueSize];
  if (GetOptionValue(w->mimeOptions, "ExpSubject=", value)) {
    BlankControlCharacters(value, static_cast<DWORD>(std::strlen(value)));
    if (value[0] != '\0') WriteLine(w, "Subject: ", value);
    return;
  }
  const char* source = MimeItemExists(note, "Subject") ? "Subject"
                       : MimeItemExists(note, "Title") ? "Title"
                                                   : nullptr;
  if (source == nullptr) {
    const char* name = w->item->itemName != nullptr ? w->item->itemName : "";
    std::snprintf(value, sizeof value, "Export of %s from %s", name, w->unidText);
    BlankControlCharacters(value, static_cast<DWORD>(std::strlen(value)));
    WriteLine(w, "Subject: ", value);
    return;
  }
  value[0] = '\0';
  const DWORD length = ItemToText(note, source, value, kValueSize, ',');
  if (length == 0) {
    WriteLine(w, "Subject: ", kNotRetrieved);
    return;
  }
  char utf8[kValueSize];
  const DWORD utf8_length = TranslateFromLmbcs(w->session, value, length, utf8, sizeof utf8,
                                               CSET_UTF8);
  BlankControlCharacters(utf8, utf8_length);
  char folded[kSubjectValueSize];
  if (FoldedSubjectValue(w->session, utf8, w->newline, folded, sizeof folded))
    WriteLine(w, "Subject: ", folded);
  else
    WriteLine(w, "Subject: ", kNotRetrieved);
}

void WriteMessageId(MimeWriter* w, NOTEHANDLE note) {
  if (!MimeItemExists(note, "$MessageID")) return;
  char value[kValueSize];
  ItemText(note, "$MessageID", value);
  WriteLine(w, "Message-ID: ", value[0] != '\0' ? value : kNotRetrieved);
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
  if (GetOptionValue(w->mimeOptions, "ExpDate=", value)) {
    BlankControlCharacters(value, static_cast<DWORD>(std::strlen(value)));
    WriteLine(w, "Date: ", value[0] != '\0' ? value : kNotRetrieved);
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
      ItemText(note, source, value);
      WriteLine(w, "Date: ", value[0] != '\0' ? value : kNotRetrieved);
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

}  // namespace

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

bool FoldedSubjectValue(LSXLsiSession* session, const char* utf8, const char* newline, char* out,
                        DWORD capacity) {
  const DWORD length = static_cast<DWORD>(std::strlen(utf8));
  if (IsAscii(utf8)) {
    if (length + 1 > capacity) return false;
    std::memcpy(out, utf8, length + 1);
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
  if (EncodeHeaderWord(session, piece, out, capacity, 1, 0) == nullptr) return false;
  DWORD used = static_cast<DWORD>(std::strlen(out));
  if (first == length) return true;
  // The rest in words of at most 75 characters, one per folded line.
  char words[kSubjectValueSize];
  if (EncodeHeaderWord(session, utf8 + first, words, sizeof words, 1, 0) == nullptr) return false;
  const DWORD newline_length = static_cast<DWORD>(std::strlen(newline));
  const char* word = words;
  while (*word != '\0') {
    const char* end = std::strchr(word, ' ');
    const DWORD word_length = end != nullptr ? static_cast<DWORD>(end - word)
                                             : static_cast<DWORD>(std::strlen(word));
    if (used + newline_length + 1 + word_length + 1 > capacity) return false;
    std::memcpy(out + used, newline, newline_length);
    used += newline_length;
    out[used++] = ' ';
    std::memcpy(out + used, word, word_length);
    used += word_length;
    out[used] = '\0';
    word += word_length;
    if (*word == ' ') ++word;
  }
  return true;
}

void WriteMimeHeaderBlock(MimeWriter* w) {
  const NOTEHANDLE note = w->item->evaluationNoteHandle != NULLHANDLE
                              ? w->item->evaluationNoteHandle
                              : w->item->noteHandle;
  WriteMimeVersion(w, note);
  WriteSubject(w, note);
  WriteMessageId(w, note);
  WriteDate(w, note);
  // The note's universal id, the name on a continuation line.
  MimePutAll(w, {"X-Notes-Item: ", w->unidText, ";", w->newline, " name=UNID", w->newline});
}

}  // namespace qv
