// The attachment parts of a MIME message: every file attached to the note
// becomes a part of the mixed level. First the files that file hotspots of
// the body point to, in body order (a file with two hotspots gets two
// parts), then the attachments of the note no hotspot part took up.
//
// Each part is written once through the call's output (part_output.h): a
// file takes the file's base64 text, a buffer hands it to the host (the
// default callback's "ActOnText" stream keeps a reference that is expanded
// when the stream is written out), a part of the note names the note's own
// attachment and copies nothing.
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
#include "export/mime_internal.h"
#include "media/part_head.h"
#include "export/part_output.h"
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
// Stands for a name that has nothing left once cleaned.
constexpr char kUnnamed[] = "attachment";

// One attachment as the stage writes it: the stored name (the platform's
// text, the name of the note's object) and the two names as UTF-8.
struct Attachment {
  const char* stored = nullptr;
  std::string storedUtf8;
  std::string shownUtf8;
};

const char* const kHex = "0123456789ABCDEF";

void PercentByte(std::string& out, unsigned char c) {
  out += '%';
  out += kHex[c >> 4];
  out += kHex[c & 15];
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

void Unreadable(MimeWriter* w, const Attachment& a, STATUS status) {
  TaskLogMessage("QVDelvane: attachment '%s' of note %s cannot be read: the message lacks it",
                 status, a.storedUtf8.c_str(), w->unidText);
  MimeSetPending(w, status != NOERROR ? status : ERR_QV_IO);
}

void CountAttachment(MimeWriter* w) {
  if (w->call->attachmentCount != nullptr) ++*w->call->attachmentCount;
}

// One part, unless a rule leaves it out; true when it was written.
bool WritePart(Stage& s, const Attachment& a, bool hotspot) {
  MimeWriter* w = s.w;
  MimeOutput* out = w->out.get();
  if (w->useAttachedImages && IsAttachedImage(a.shownUtf8)) return false;
  if (hotspot && !w->eml && s.mht) return false;
  switch (out->TakesAttachment(a.stored, a.shownUtf8, hotspot, s.handling, s.mht, s.emlName)) {
    case MimeOutput::Take::kLeaveOut:
      return false;
    case MimeOutput::Take::kPassOver:
      return true;
    case MimeOutput::Take::kWrite:
      break;
  }
  std::string name = MimeAttachmentName(a.storedUtf8);
  std::string shown = MimeAttachmentName(a.shownUtf8);
  if (shown.empty()) shown = name;
  if (name.empty()) name = shown;
  if (name.empty()) name = shown = kUnnamed;
  std::string id = MimeAttachmentContentId(a.storedUtf8);
  if (id.empty()) id = kUnnamed;
  id = "<" + id + ">";
  std::string size, created, modified;
  out->AttachmentFacts(a.stored, &size, &created, &modified);
  PartHead head;
  head.type = ContentTypeOf(a.shownUtf8);
  head.name = name;
  head.disposition = "attachment";
  head.filename = shown;
  head.size = size;
  head.created = created;
  head.modified = modified;
  head.id = id;
  head.within = w->mixedBoundary;
  out->BeginPart(HeadKind::kAttachment, head);
  const STATUS status =
      out->AttachmentBody(a.stored, s.key, AttachmentUse::kFile, FindKeyword(s.handling, "DISK") != nullptr);
  if (status != NOERROR) Unreadable(w, a, status);
  out->EndPart();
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
  // A buffer's call for one part of the message has no attachment parts.
  if (w->partNumber != 0) return;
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

void MimeDoclinkParts(MimeWriter* w) {
  MimeOutput* out = w->out.get();
  if (!out->CarriesDoclinks()) return;
  for (WORD i = 1; i <= w->call->linkPartCount; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "Link%u.ndl", static_cast<unsigned>(i));
    PartHead head;
    head.type = "application/vnd.lotus-notes";
    head.name = name;
    head.disposition = "attachment";
    head.within = w->mixedBoundary;
    out->BeginPart(HeadKind::kDoclink, head);
    const STATUS status = out->AttachmentBody(name, nullptr, AttachmentUse::kDoclink, false);
    const bool whole = out->EndPart();
    if (status != NOERROR) {
      TaskLogMessage("QVDelvane: doclink file '%s' of note %s cannot be read: the message lacks it",
                     status, name, w->unidText);
      MimeSetPending(w, status);
      return;
    }
    if (!whole) return;
  }
}

}  // namespace qv
