// The attachment parts of a MIME message: every file attached to the note
// becomes a part of the mixed level. First the files that file hotspots of
// the body point to, in body order (a file with two hotspots gets two
// parts), then the attachments of the note no hotspot part took up.
//
// The file target writes each file's base64 text into the stream; the
// memory target hands it to the host (the default callback's "ActOnText"
// stream keeps a reference that is expanded when the stream is written
// out); in place a part names the note's own attachment and copies nothing.
//
// Names come from mail and go into headers: path parts and control
// characters are stripped, an ASCII name is a quoted string, any other is
// written as RFC 2231 parameters of UTF-8 text, and the Content-ID keeps no
// "<", ">" or blanks. The data of a part is the attachment's bytes; a part
// whose file cannot be read fails the call (the mail then goes on whole and
// unconverted).
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "LSXLsiSession.h"
#include "VexilRTItem.h"
#include "chunk/lookup_tables.h"
#include "core/optstring.h"
#include "export/graphic_records.h"
#include "export/mime_inplace.h"
#include "export/mime_internal.h"
#include "media/attachments.h"
#include "media/base64.h"
#include "media/extract.h"
#include "options/datetext.h"
#include "options/text.h"
#include "platform/cset.h"
#include "platform/mime_message.h"
#include "platform/status.h"
#include "platform/task.h"
#include "records/rtitemstate.h"
#include "records/rtnotes.h"
#include "records/signatures.h"
#include "session/cachedstuff.h"

namespace qv {
namespace {

// The characters of AttachmentHandling= that are read.
constexpr WORD kHandlingLimit = 63;
// The kind of a cached-stream node that names an attachment whose base64
// text the stream's writer puts in its place.
constexpr WORD kCachedAttachmentReference = 2;
// A parameter of a header line is continued (RFC 2231) past this many
// characters of value.
constexpr size_t kParameterPiece = 60;
// Stands for a name that has nothing left once cleaned.
constexpr char kUnnamed[] = "attachment";

bool IsMemory(const MimeWriter* w) { return w->target == MimeTarget::kMemory; }
bool IsFile(const MimeWriter* w) { return w->target == MimeTarget::kFile; }

// One attachment as the stage writes it: the stored name (the platform's
// text, the name of the note's object) and the two names as UTF-8.
struct Attachment {
  const char* stored = nullptr;
  std::string storedUtf8;
  std::string shownUtf8;
};

bool IsAscii(std::string_view text) {
  for (const char c : text)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

// The characters an RFC 2231 value keeps as they are (attribute-char).
bool IsAttributeChar(unsigned char c) {
  if (c >= 0x80 || c <= 0x20 || c == 0x7F) return false;
  return std::strchr("*'%()<>@,;:\\\"/[]?=", c) == nullptr;
}

const char* const kHex = "0123456789ABCDEF";

int HexValue(char c) { return c <= '9' ? c - '0' : c - 'A' + 10; }

void PercentByte(std::string& out, unsigned char c) {
  out += '%';
  out += kHex[c >> 4];
  out += kHex[c & 15];
}

// A parameter of a header line: key="value" for ASCII ("\" and "\"" escaped),
// else key*=UTF-8''value in percent escapes, cut into key*0*=, key*1*=, ...
// on lines of their own when long (never inside an escape).
std::string Parameter(const char* key, std::string_view value, const char* nl) {
  std::string out;
  if (IsAscii(value)) {
    out = std::string(key) + "=\"";
    for (const char c : value) {
      if (c == '"' || c == '\\') out += '\\';
      out += c;
    }
    return out + "\"";
  }
  std::string encoded;
  for (const char c : value) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (IsAttributeChar(u))
      encoded += c;
    else
      PercentByte(encoded, u);
  }
  if (encoded.size() <= kParameterPiece) return std::string(key) + "*=UTF-8''" + encoded;
  size_t at = 0;
  for (int piece = 0; at < encoded.size(); ++piece) {
    size_t end = at + kParameterPiece < encoded.size() ? at + kParameterPiece : encoded.size();
    // Neither an escape nor a character is cut (a reader decodes each piece
    // on its own): the piece ends before the "%" of an escape it would cut
    // and before the escapes of a character's continuation bytes.
    for (size_t k = end > at + 2 ? end - 2 : at; k < end; ++k)
      if (encoded[k] == '%' && end < encoded.size()) end = k;
    while (end < encoded.size() && end > at + 3 && encoded[end] == '%' &&
           (HexValue(encoded[end + 1]) & 0xC) == 0x8)
      end -= 3;
    if (piece > 0) out += std::string(";") + nl + " ";
    out += std::string(key) + "*" + std::to_string(piece) + "*=";
    if (piece == 0) out += "UTF-8''";
    out.append(encoded, at, end - at);
    at = end;
  }
  return out;
}

}  // namespace

std::string MimeAttachmentName(std::string_view utf8) {
  const size_t slash = utf8.find_last_of("/\\");
  if (slash != std::string_view::npos) utf8.remove_prefix(slash + 1);
  return WithoutControlCharacters(utf8);
}

std::string MimeAttachmentContentId(std::string_view name) {
  std::string out;
  for (const char c : MimeAttachmentName(name)) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (c == '<' || c == '>' || c == ' ') continue;
    if (u >= 0x80)
      PercentByte(out, u);
    else
      out += c;
  }
  return out;
}

namespace {

struct Stage {
  MimeWriter* w = nullptr;
  char handling[kHandlingLimit + 1] = {};   // AttachmentHandling=
  const void* key = nullptr;                // the item's key for sealed documents
  bool mht = false;                         // the target names an .mht file
  bool emlName = false;                     // the target names an .eml or .mbox file
};

bool Handling(const Stage& s, const char* word) {
  return s.handling[0] != '\0' && FindKeyword(s.handling, word) != nullptr;
}

// Whether the file target's part is written under AttachmentHandling=.
bool FileTargetTakes(const Stage& s, bool hotspot) {
  if (!IsFile(s.w) || s.handling[0] == '\0') return true;
  if (!hotspot) return Handling(s, "PLACE") || Handling(s, "DISK");
  if ((s.mht || s.emlName || s.w->eml) && Handling(s, "PLACE")) return true;
  if (s.mht || s.emlName) return false;
  return Handling(s, "DISK");
}

// The display name ends in one of the image extensions (as written).
bool IsAttachedImage(std::string_view shown) {
  const size_t dot = shown.rfind('.');
  if (dot == std::string_view::npos) return false;
  const std::string_view extension = shown.substr(dot);
  return extension == ".gif" || extension == ".png" || extension == ".jpg" ||
         extension == ".jpeg";
}

const char* ContentTypeOf(const std::string& shown) {
  if (shown.size() > 4 && EqualsNoCase(shown.c_str() + shown.size() - 4, ".txt"))
    return "text/plain";
  return GetMimeTypeForFile(shown.c_str());
}

// The header lines of a part up to the disposition's parameters (the
// caller ends the line).
std::string HeadOf(const Attachment& a, const char* nl) {
  std::string name = MimeAttachmentName(a.storedUtf8);
  std::string shown = MimeAttachmentName(a.shownUtf8);
  if (shown.empty()) shown = name;
  if (name.empty()) name = shown;
  if (name.empty()) name = shown = kUnnamed;
  return std::string("Content-Type: ") + ContentTypeOf(a.shownUtf8) + "; " +
         Parameter("name", name, nl) + nl + "Content-Disposition: attachment; " +
         Parameter("filename", shown, nl);
}

std::string TailOf(const Attachment& a, const char* encoding, const char* nl) {
  std::string id = MimeAttachmentContentId(a.storedUtf8);
  if (id.empty()) id = kUnnamed;
  return std::string(nl) + "Content-Transfer-Encoding: " + encoding + nl + "Content-ID: <" + id +
         ">" + nl + nl;
}

void Unreadable(MimeWriter* w, const Attachment& a, STATUS status) {
  TaskLogMessage("QVDelvane: attachment '%s' of note %s cannot be read: the message lacks it",
                 status, a.storedUtf8.c_str(), w->unidText);
  MimeSetPending(w, status != NOERROR ? status : ERR_QV_IO);
}

// A stream whose bytes go through the writer's sink.
ssize_t SinkWrite(void* cookie, const char* data, size_t size) {
  MimePut(static_cast<MimeWriter*>(cookie), data, static_cast<DWORD>(size));
  return static_cast<ssize_t>(size);
}

void WriteFilePart(Stage& s, const Attachment& a) {
  MimeWriter* w = s.w;
  const char* nl = w->newline;
  MimePutAll(w, {"--", w->mixedBoundary, nl});
  const std::string header = HeadOf(a, nl) + TailOf(a, "base64", nl);
  MimePut(w, header.data(), static_cast<DWORD>(header.size()));
  MimeFlush(w);
  const STATUS status = ExtractAttachment(w->session, w->item->noteHandle, nullptr, 0, a.stored,
                                          s.key, w->stream, kBase64StyleLf, nullptr);
  if (status != NOERROR) Unreadable(w, a, status);
  MimeFlush(w);
}

void WriteMemoryPart(Stage& s, const Attachment& a) {
  MimeWriter* w = s.w;
  const char* nl = w->newline;
  MimeHandOver(w);
  std::string header = HeadOf(a, nl);
  TIMEDATE created = {}, modified = {};
  DWORD size = 0;
  GetAttachmentDatesAndSize(w->item->noteHandle, a.stored, &created, &modified, &size);
  if (size > 0) {
    char date[kDateTimeTextSize] = {};
    header += "; size=" + std::to_string(size);
    if (FormatRFC822Date(&created, date) && date[0] != '\0')
      header += std::string(";") + nl + " creation-date=\"" + date + "\"";
    date[0] = '\0';
    if (FormatRFC822Date(&modified, date) && date[0] != '\0')
      header += std::string(";") + nl + " modification-date=\"" + date + "\"";
  }
  header += TailOf(a, "base64", nl);
  MimePutAll(w, {"--", w->mixedBoundary, nl});
  MimePut(w, header.data(), static_cast<DWORD>(header.size()));
  MimeHandOver(w);
  if (w->bufferFull) return;
  const NOTEHANDLE note = w->item->noteHandle;
  if (w->call->collection == nullptr && w->call->actOnText == AppendPieceToActOnTextStream) {
    // The default callback keeps the message in the "ActOnText" stream: a
    // reference there is expanded when the stream is written out, unless
    // DISK asks for the text at once.
    STATUS status = NOERROR;
    if (Handling(s, "DISK")) {
      status = EmitAttachment(w->session, note, kActOnTextStream, a.stored, s.key,
                              kBase64StyleCrLf, nullptr);
    } else {
      DWORD file_size = 0;
      status = GetAttachmentSize(0, note, a.stored, &file_size, 0);
      if (status == NOERROR)
        w->session->CopyToCachedStuff(static_cast<DWORD>(std::strlen(a.stored)), kActOnTextStream,
                                      a.stored, kCachedAttachmentReference);
    }
    if (status != NOERROR) Unreadable(w, a, status);
    return;
  }
  // Any other taker gets the text as pieces through the buffer; without a
  // taker it stays in the buffer while it fits.
  FILE* sink = fopencookie(w, "w", cookie_io_functions_t{nullptr, SinkWrite, nullptr, nullptr});
  if (sink == nullptr) {
    MimeSetPending(w, ERR_QV_NO_MEMORY);
    return;
  }
  const STATUS status =
      ExtractAttachment(w->session, note, nullptr, 0, a.stored, s.key, sink, kBase64StyleCrLf,
                        nullptr);
  std::fclose(sink);
  if (status != NOERROR) Unreadable(w, a, status);
  MimeHandOver(w);
}

void WriteInPlacePart(Stage& s, const Attachment& a) {
  MimeWriter* w = s.w;
  if (FindKeyword(a.stored, ".icon.gif") != nullptr ||
      FindKeyword(a.shownUtf8.c_str(), ".icon.gif") != nullptr)
    return;
  // The part names the attachment by its listed name, which the sender
  // looks up again. A name the platform lists cut (past 255 characters)
  // is not the stored name: the call fails as in the other targets rather
  // than sending the file under a cut name.
  DWORD size = 0;
  const STATUS found = GetAttachmentSize(0, w->item->noteHandle, a.stored, &size, 0);
  if (found != NOERROR) {
    Unreadable(w, a, found);
    return;
  }
  DWORD room = 0;
  char* body = MimeBlockPartBegin(w, std::string("--") + w->mixedBoundary + "\r\n",
                                  HeadOf(a, "\r\n") + TailOf(a, "binary", "\r\n"), &room);
  if (body == nullptr) return;
  const DWORD length = static_cast<DWORD>(std::strlen(a.stored));
  if (length > room) {
    MimeBlockPartFail(w, ERR_QV_BUFFER_TOO_SMALL);
    return;
  }
  std::memcpy(body, a.stored, length);
  MimeBlockPartAppend(w, length, kPartBodyInAttachment | kPartSharedAttachment);
}

void CountAttachment(MimeWriter* w) {
  if (w->call->attachmentCount != nullptr) ++*w->call->attachmentCount;
}

// One part, unless a rule leaves it out; true when it was written.
bool WritePart(Stage& s, const Attachment& a, bool hotspot) {
  MimeWriter* w = s.w;
  if (w->useAttachedImages && IsAttachedImage(a.shownUtf8)) return false;
  if (hotspot && !w->eml && s.mht) return false;
  if (IsFile(w)) {
    if (!FileTargetTakes(s, hotspot)) return false;
    WriteFilePart(s, a);
  } else if (IsMemory(w)) {
    WriteMemoryPart(s, a);
  } else {
    WriteInPlacePart(s, a);
  }
  return true;
}

AttachmentNameNode* ListedAs(MimeWriter* w, const std::string& stored) {
  for (AttachmentNameNode* a = w->attachments; a != nullptr; a = a->next)
    if (stored == a->storedName) return a;
  return nullptr;
}

void HotspotPass(Stage& s) {
  MimeWriter* w = s.w;
  RTItemState* state = w->item->state;
  RTRecordList* list = state != nullptr ? state->loadedRecords : nullptr;
  std::string stored, shown;
  for (RTRecordNode* node = NextRecord(list, nullptr); node != nullptr;
       node = NextRecord(list, node)) {
    if (node->signature != SIG_CD_HOTSPOTBEGIN || !FileHotspotNames(node, &stored, &shown))
      continue;
    CountAttachment(w);
    AttachmentNameNode* listed = ListedAs(w, stored);
    if (listed == nullptr) {
      // A part would name a file the note does not hold.
      TaskLogMessage("QVDelvane: file hotspot at record %lu of note %s names an attachment the "
                     "note does not hold: no part",
                     0, static_cast<unsigned long>(node->recordNumber), w->unidText);
      continue;
    }
    Attachment a;
    a.stored = listed->storedName;
    char utf8[kAttachmentNameSize * 3] = {};
    TranslateFromLmbcs(w->session, stored.c_str(), static_cast<DWORD>(stored.size()), utf8,
                       sizeof utf8, CSET_UTF8);
    a.storedUtf8 = utf8;
    utf8[0] = '\0';
    TranslateFromLmbcs(w->session, shown.c_str(), static_cast<DWORD>(shown.size()), utf8,
                       sizeof utf8, CSET_UTF8);
    a.shownUtf8 = utf8;
    // A part a rule left out leaves its attachment to the list pass.
    if (WritePart(s, a, true)) listed->referenced = 1;
  }
}

void ListPass(Stage& s) {
  MimeWriter* w = s.w;
  for (AttachmentNameNode* node = w->attachments; node != nullptr; node = node->next) {
    if (node->referenced != 0) continue;
    node->referenced = 1;
    CountAttachment(w);
    Attachment a;
    a.stored = node->storedName;
    a.storedUtf8 = node->storedNameTranslated;
    a.shownUtf8 = node->shortNameTranslated;
    WritePart(s, a, false);
  }
}

bool HasKey(const VexilRTItem* item) {
  for (const BYTE b : item->decryptionKey)
    if (b != 0) return true;
  return false;
}

}  // namespace

void MimeAttachmentStage(MimeWriter* w) {
  if (w->call->attachmentCount != nullptr) *w->call->attachmentCount = 0;
  // Memory output asked for one part of the message has no attachment parts.
  if (IsMemory(w) && w->partNumber != 0) return;
  Stage s;
  s.w = w;
  char value[kOptionValueBufferSize];
  if (GetOptionValue(w->renderOptions, "AttachmentHandling=", value)) {
    std::strncpy(s.handling, value, kHandlingLimit);
    s.handling[kHandlingLimit] = '\0';
  }
  s.key = HasKey(w->item) ? w->item->decryptionKey : nullptr;
  const char* target = w->targetName != nullptr ? w->targetName : "";
  s.mht = FindKeyword(target, ".mht") != nullptr;
  s.emlName = FindKeyword(target, ".eml") != nullptr || FindKeyword(target, ".mbox") != nullptr;
  // The related stage's walk marked the attachments of hotspots; here a
  // mark means a part was written.
  for (AttachmentNameNode* a = w->attachments; a != nullptr; a = a->next) a->referenced = 0;
  HotspotPass(s);
  ListPass(s);
}

void MimeFileDoclinkParts(MimeWriter* w) {
  const char* nl = w->newline;
  for (WORD i = 1; i <= w->call->linkPartCount; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "Link%u.ndl", static_cast<unsigned>(i));
    MimePutAll(w, {"--", w->mixedBoundary, nl, "Content-Type: application/vnd.lotus-notes; name=\"",
                   name, "\"", nl, "Content-Disposition: attachment; filename=\"", name, "\"", nl,
                   "Content-Transfer-Encoding: base64", nl, nl});
    MimeFlush(w);
    const STATUS status = ExtractAttachment(w->session, w->item->noteHandle, nullptr, 0, name,
                                            nullptr, w->stream, kBase64StyleLf, nullptr);
    MimeFlush(w);
    if (status != NOERROR) {
      TaskLogMessage("QVDelvane: doclink file '%s' of note %s cannot be read: the message lacks it",
                     status, name, w->unidText);
      MimeSetPending(w, status);
      return;
    }
  }
}

}  // namespace qv
