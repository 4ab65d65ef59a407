// The MIME writer's set-up, output target and end of a call.
#include "export/mime_writer.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <utility>

#include <strings.h>

#include "LSXLsiSession.h"
#include "VexilRTChunk.h"
#include "VexilRTItem.h"
#include "core/errhook.h"
#include "core/globals.h"
#include "core/optstring.h"
#include "core/status_codes.h"
#include "core/tracked.h"
#include "export/mime_internal.h"
#include "media/part_head.h"
#include "item/chunk_context.h"
#include "item/rtitem_internal.h"
#include "media/attachments.h"
#include "media/mime_parts.h"
#include "options/dbhelpers.h"
#include "platform/cset.h"
#include "platform/nsf.h"
#include "platform/status.h"
#include "platform/task.h"
#include "records/rtitemstate.h"
#include "records/rtnotes.h"
#include "session/cachedstuff.h"
#include "session/default_form.h"

namespace qv {
namespace {

constexpr char kDefaultExportName[] = "export.mht";
// What a character set other than us-ascii adds to the writer's option text.
constexpr char kQuotedPrintableKey[] = " ContentTransferEncoding='quoted-printable' ";
// Attach flags of a file the options name as the body's source.
constexpr WORD kAttachedFileFlags = 0x0900;
// Last digits of the universal id text in boundaries.
constexpr DWORD kBoundaryDigits = 16;

// DataImages= limits.
constexpr DWORD kDataImagesYes = 8192;
constexpr DWORD kDataImagesNoLimit = 0xFFFFFFFFu;
constexpr DWORD kDataImagesLeast = 256;

// Boundary prefixes without an envelope (they end with a blank).
constexpr char kMixedPrefix[] = "=_mix2 ";
constexpr char kRelatedPrefix[] = "=_rel0 ";
constexpr char kAlternativePrefix[] = "=_alt1 ";
// Boundary prefixes of an envelope.
constexpr char kMixedEnvelopePrefix[] = "=_mixenv ";
constexpr char kRelatedEnvelopePrefix[] = "=_relenv ";
constexpr char kAlternativeEnvelopePrefix[] = "=_altenv ";

bool OptionYes(MimeWriter* w, const char* key) {
  char value[kValueSize];
  return MimeOptionValue(w, key, value) && EqualsNoCase(value, "Yes");
}

// A tracked copy of an option's value; null when the key is absent.
char* OptionCopy(MimeWriter* w, const char* key) {
  char value[kValueSize];
  if (!MimeOptionValue(w, key, value)) return nullptr;
  return QV_STRDUP(w->session, value, 0);
}

// An option value that goes into a header: control characters made blanks.
void HeaderValue(char* value) {
  BlankControlCharacters(value, static_cast<DWORD>(std::strlen(value)));
}

int CalendarKindOfForm(const char* form) {
  if (EqualsNoCase(form, "Appointment") || EqualsNoCase(form, "Notice")) return kCalendarAppointment;
  if (EqualsNoCase(form, "Task") || EqualsNoCase(form, "TaskNotice")) return kCalendarTask;
  if (EqualsNoCase(form, "JournalEntry")) return kCalendarJournal;
  return kCalendarNone;
}


// The transfer encoding asked by ContentTransferEncoding= ("Yes" stands
// for quoted-printable) into encoding; false when absent or empty.
bool TransferEncoding(MimeWriter* w, char* encoding) {
  if (!MimeOptionValue(w, "ContentTransferEncoding=", encoding) || encoding[0] == '\0')
    return false;
  if (EqualsNoCase(encoding, "Yes")) std::strcpy(encoding, "quoted-printable");
  HeaderValue(encoding);
  return true;
}

// The value after name (which ends with "=" or ":") in a header text,
// found without regard to case, without its quotes; empty when absent.
std::string HeaderWord(const char* header, const char* name) {
  const size_t n = std::strlen(name);
  for (const char* at = header; *at != '\0'; ++at) {
    if (strncasecmp(at, name, n) != 0) continue;
    const char* v = at + n;
    while (*v == ' ' || *v == '\t') ++v;
    if (*v == '"' || *v == '\'') ++v;
    const char* end = v;
    while (*end != '\0' && std::strchr("\"'; \t\r\n", *end) == nullptr) ++end;
    return std::string(v, static_cast<size_t>(end - v));
  }
  return {};
}

// The main part header the writer builds when the caller gives none: the
// character set and transfer encoding its options ask for.
void BuildMainPartHeader(MimeWriter* w, const char* charset, bool charset_given) {
  const char* options = w->mimeOptions;
  char encoding[kValueSize];
  PartHead head;
  head.type = "text/html";
  head.charset = charset;
  if (w->envelope > 0) {
    // The journaled message goes into the envelope as it stands: a
    // message/rfc822 part takes no transfer encoding of its own.
    head.type = "message/rfc822";
  } else if (w->json) {
    // A JSON text is UTF-8: the body is written in it, without a transfer
    // encoding, whatever charset= and the encoding options ask.
    head.charset = "utf-8";
  } else if (OptionYes(w, "QuotedPrintable=")) {
    head.encoding = "quoted-printable";
  } else if (TransferEncoding(w, encoding)) {
    head.encoding = encoding;
  } else if (charset_given && !EqualsNoCase(charset, kDefaultCharset)) {
    head.encoding = "quoted-printable";
    // From here on the option text reads as if the quoted-printable key had
    // been given: a copy the writer owns; the caller's text is never written.
    const DWORD length = static_cast<DWORD>(std::strlen(options));
    const DWORD added = sizeof kQuotedPrintableKey - 1;
    w->ownedMimeOptions = static_cast<char*>(QV_ALLOC(w->session, length + added + 1, 0));
    if (w->ownedMimeOptions != nullptr) {
      std::memcpy(w->ownedMimeOptions, options, length);
      std::memcpy(w->ownedMimeOptions + length, kQuotedPrintableKey, added + 1);
      w->mimeOptions = w->ownedMimeOptions;
    }
  } else {
    head.charset = kDefaultCharset;
  }
  w->builtMainPartHeader = PartHeadLines(HeadKind::kQuotedBodyHead, w->out->forms(), head, w->newline);
  w->mainPartHeader = w->builtMainPartHeader.c_str();
}

void BuildCalendarPartHeader(MimeWriter* w, const char* charset) {
  char encoding[kValueSize];
  w->calendarEncoding.clear();
  PartHead head;
  head.type = "text/calendar";
  head.method = w->calendarKind == kCalendarAppointment ? "REQUEST" : "PUBLISH";
  head.charset = charset;
  if (w->json) {
    // The rendition's text is UTF-8 as it stands.
  } else if (OptionYes(w, "QuotedPrintable=")) {
    w->calendarEncoding = "quoted-printable";
    head.encoding = w->calendarEncoding;
  } else if (TransferEncoding(w, encoding)) {
    w->calendarEncoding = encoding;
    head.encodingFirst = w->calendarEncoding;
  }
  w->calendarPartHeader = PartHeadLines(HeadKind::kCalendarHead, w->out->forms(), head, w->newline);
}

// A boundary: the prefix (at most 9 characters), the last 16 digits of the
// universal id text and "_".
void FormBoundary(char* out, const char* prefix, const char* unid_text) {
  std::snprintf(out, kBoundarySize, "%.9s%.16s_", prefix, unid_text + (32 - kBoundaryDigits));
}

void FreeAttachmentList(MimeWriter* w) {
  AttachmentNameNode* node = w->attachments;
  while (node != nullptr) {
    AttachmentNameNode* next = node->next;
    delete node;
    node = next;
  }
  w->attachments = nullptr;
  if (w->item->state != nullptr) w->item->state->attachmentNames = nullptr;
}

void ReleaseTexts(MimeWriter* w) {
  for (char** text : {&w->builtTextPartHeader, &w->useAttachedFile, &w->useCachedFile, &w->attachedFile,
                      &w->useHeaderFile, &w->useHeaderCache, &w->ownedMimeOptions}) {
    if (*text != nullptr) QV_FREE(w->session, *text);
    *text = nullptr;
  }
}

// Takes the first attachment of the list named name (its stored name; with
// exact, also its shown name, compared as they stand) out of the list.
void TakeAttachment(MimeWriter* w, const char* name, bool exact) {
  for (AttachmentNameNode** link = &w->attachments; *link != nullptr; link = &(*link)->next) {
    AttachmentNameNode* node = *link;
    const bool named = exact ? std::strcmp(node->storedName, name) == 0 ||
                                   std::strcmp(node->shortName, name) == 0
                             : EqualsNoCase(node->storedName, name);
    if (named) {
      *link = node->next;
      delete node;
      break;
    }
  }
  if (w->item->state != nullptr) w->item->state->attachmentNames = w->attachments;
}

// The bytes of the note's attachment named name, as the journaled message.
// The attachment's status when it cannot be read (1028: no such attachment).
STATUS ReadJournaledAttachment(MimeWriter* w, const char* name) {
  char* data = nullptr;
  DWORD size = 0;
  const STATUS s = ReadAttachedFile(w->item->noteHandle, name, &data, &size, 0);
  if (s != NOERROR) return s;
  w->journaledMessage.assign(data, size);
  delete[] data;
  return NOERROR;
}

// Failure of the set-up: the status word, own code 20014.
void Fail(VexilRTItem* item, STATUS status) {
  item->status = status;
  item->ownErrorCode = static_cast<short>(kCodeWriterFailed);
}

// The end of a call that got through the set-up.
void EndCall(MimeWriter* w) {
  w->out->HandOver();
  FreeAttachmentList(w);
  if (w->item->defaultChunk != nullptr) {
    DestroyChunk(w->item->defaultChunk);
    w->item->defaultChunk = nullptr;
  }
  w->out->End();
  if (w->call->resultWord != nullptr) *w->call->resultWord = 0;
  ReleaseTexts(w);
  if (w->pending != NOERROR) Fail(w->item, w->pending);
}

// Steps of the set-up that can end the call: true to go on.
bool SetUp(MimeWriter* w) {
  VexilRTItem* item = w->item;
  const MimeCall& call = *w->call;
  RefreshDebugLevel();

  // The output and its line end.
  w->out = MakeMimeOutput(w);
  w->newline = w->out->newline();
  w->ownMessage = call.toFile != 0 || call.outputBuffer != nullptr;

  // Part number and target name.
  w->targetName = call.targetName;
  if (call.outputBuffer != nullptr && call.targetName != nullptr) {
    w->partNumber = std::atoi(call.targetName);
    w->targetName = item->itemName;
  }
  if (w->targetName == nullptr || w->targetName[0] == '\0') {
    if (call.outputBuffer != nullptr) {
      w->partNumber = 0;
      std::strcpy(w->partNumberText, "0");
      w->targetName = w->partNumberText;
    } else if (call.toFile != 0) {
      w->targetName = kDefaultExportName;
    } else {
      w->targetName = item->itemName;
    }
  }
  if (w->targetName == nullptr || w->targetName[0] == '\0') {
    Fail(item, kStatusNoRecord);
    return false;
  }

  // Options of the writer's own text.
  w->mimeOptions = call.mimeOptions != nullptr ? call.mimeOptions : "";
  TakeOptionAnswers(w);
  w->renderOptions = call.renderOptions;
  char value[kValueSize];
  w->eml = FindKeyword(w->targetName, ".eml") != nullptr ||
           FindKeyword(w->targetName, ".mbox") != nullptr;
  w->webArchive = FindKeyword(w->targetName, ".mht") != nullptr;
  if (!w->eml && MimeOptionValue(w, "Extension=", value)) {
    w->eml = FindKeyword(value, ".eml") != nullptr || FindKeyword(value, ".mbox") != nullptr;
    if (FindKeyword(value, ".mht") != nullptr) w->webArchive = 1;
  }
  // An .eml file and a web archive hold one message each: the mbox
  // separator line belongs to .mbox files and to memory alone.
  w->singleMessage = w->webArchive != 0 || FindKeyword(w->targetName, ".eml") != nullptr ||
                     (MimeOptionValue(w, "Extension=", value) && FindKeyword(value, ".eml") != nullptr);
  // The note's own body is no web archive: only a message with a header
  // block (a file, a buffer) takes that form.
  if (!w->out->WritesHeaderBlock()) w->webArchive = 0;
  // A buffer's message keeps its HTML part whatever SkipHTML= says.
  w->skipHtml = call.outputBuffer == nullptr && OptionYes(w, "SkipHTML=");
  w->envelope = MimeOptionNumber(w, "Envelope=", value, 0, 2, 0);
  // An envelope takes the journaled message from a prepared source.
  w->convertFirst = w->envelope > 0 ? 0 : call.convertFirst;
  if (w->envelope == 0)
    w->cacheJournalHeader = MimeOptionNumber(w, "CacheJournalHeader=", value, 0, 2, 0);
  w->useAttachedImages = MimeOptionYesNo(w, "UseAttachedImages=", value, 0);
  w->attachmentLinks =
      MimeOptionValue(w, "AttachmentLinks=", value) != 0 && EqualsNoCase(value, "Yes");

  // Calendar kind: the note's form, else the database's default form.
  char form[kFormNameSize] = {};
  if (item->noteHandle != NULLHANDLE) ItemGetText(item->noteHandle, "Form", form, sizeof form);
  if (form[0] == '\0') {
    DBHANDLE db = item->databaseHandle;
    if (db == 0 && item->noteHandle != NULLHANDLE) NoteGetInfo(item->noteHandle, _NOTE_DB, &db);
    if (db != 0) GetDefaultFormName(db, form);
  }
  w->calendarKind = CalendarKindOfForm(form);
  w->json = MimeOptionYesNo(w, "JSON=", value, 0);
  if (w->json && !w->out->WritesHeaderBlock()) {
    // The note's own message has no JSON form.
    w->json = 0;
  } else if (w->json) {
    // A buffer's call for one part of a message would give a piece of a
    // JSON object, which no reader takes.
    if (call.outputBuffer != nullptr && w->partNumber > 0) {
      TaskLogMessage("MIME: part %d of the message of item %s asked as JSON: a part of a JSON "
                     "object is no JSON; the message is not written",
                     0, w->partNumber, item->itemName != nullptr ? item->itemName : "");
      Fail(item, kStatusBadArgument);
      return false;
    }
    w->out = MakeJsonOutput(w, std::move(w->out));
  }

  // Built headers.
  char charset[kValueSize];
  const bool charset_given = MimeOptionValue(w, "charset=", charset) != 0;
  if (!charset_given) std::strcpy(charset, kDefaultCharset);
  HeaderValue(charset);
  if (call.mainPartHeader == nullptr || call.mainPartHeader[0] == '\0')
    BuildMainPartHeader(w, charset, charset_given);
  else
    w->mainPartHeader = call.mainPartHeader;
  // The calendar text is UTF-8 whatever charset= says.
  if (w->calendarKind != kCalendarNone) BuildCalendarPartHeader(w, "utf-8");
  w->textPartHeader = call.textPartHeader;

  // Evaluation note and its universal id.
  if (call.renderOptions != nullptr && GetOptionValue(call.renderOptions, "EvalHandle=", value))
    item->evaluationNoteHandle = static_cast<DWORD>(std::strtoul(value, nullptr, 10));
  else if (item->evaluationNoteHandle == NULLHANDLE)
    item->evaluationNoteHandle = item->noteHandle;
  if (item->evaluationNoteHandle != NULLHANDLE)
    NoteGetInfo(item->evaluationNoteHandle, _NOTE_OID, &w->evalOriginator);
  w->unid.File = w->evalOriginator.File;
  w->unid.Note = w->evalOriginator.Note;
  std::snprintf(w->unidText, sizeof w->unidText, "%08X%08X%08X%08X",
                static_cast<unsigned>(w->unid.File.Innards[1]),
                static_cast<unsigned>(w->unid.File.Innards[0]),
                static_cast<unsigned>(w->unid.Note.Innards[1]),
                static_cast<unsigned>(w->unid.Note.Innards[0]));
  const bool envelope = w->envelope > 0;
  FormBoundary(w->mixedBoundary, envelope ? kMixedEnvelopePrefix : kMixedPrefix, w->unidText);
  FormBoundary(w->relatedBoundary, envelope ? kRelatedEnvelopePrefix : kRelatedPrefix,
               w->unidText);
  FormBoundary(w->alternativeBoundary,
               envelope ? kAlternativeEnvelopePrefix : kAlternativePrefix, w->unidText);

  // Body source names.
  if (w->out->TakesPreparedBodies() || w->envelope > 0) {
    w->useAttachedFile = OptionCopy(w, "UseAttachedFile=");
    if (w->useAttachedFile == nullptr)
      w->useCachedFile = OptionCopy(w, "UseCachedFile=");
  }
  // The envelope's header sources: the journal report as an attachment of
  // the note (beside an attached body), or as a cached stream (beside a
  // cached body).
  if (w->envelope == 2) {
    if (w->useAttachedFile != nullptr)
      w->useHeaderFile = OptionCopy(w, "UseHeaderFile=");
    else if (w->useCachedFile != nullptr)
      w->useHeaderCache = OptionCopy(w, "UseHeaderCache=");
  }
  // A file of the host's attached to the note as the body's source (the
  // note is changed in memory only).
  if (w->out->TakesPreparedBodies() && w->useAttachedFile == nullptr &&
      w->useCachedFile == nullptr) {
    w->attachedFile = OptionCopy(w, "AttachedFile=");
    if (w->attachedFile != nullptr && item->noteHandle != NULLHANDLE) {
      // Its name after the last path separator ("\\", or "/" on this host).
      const char* name = w->attachedFile;
      for (const char* p = w->attachedFile; *p != '\0'; ++p)
        if (*p == '\\' || *p == '/') name = p + 1;
      const STATUS attached =
          AttachFile(item->noteHandle, "$FILE", w->attachedFile, name, kAttachedFileFlags);
      if (attached != NOERROR) Fail(item, ERR(attached));
    }
  }
  return true;
}

// The item's records and what lies beside them. True to go on.
bool LoadRecords(MimeWriter* w, WORD item_type) {
  VexilRTItem* item = w->item;
  RTItemState* state = item->state;
  if (state == nullptr) {
    Fail(item, kStatusOutOfMemory);
    return false;
  }
  // A file writes an item that is not rich text as its text.
  if (w->out->WritesItemText(item_type)) return true;
  if (state->loadedRecords != nullptr && item->cacheRecords != 0) item->Commit();
  // A body that does not load whole is not written in part: the call fails
  // with the load's status before anything is written.
  const STATUS load = LoadWholeItemRecords(item);
  if (load != NOERROR) {
    Fail(item, load);
    return false;
  }
  return true;
}

// A body already held as MIME parts goes out as it is after the header
// block: into the file, or with part number 0 copied into the session's
// "ActOnText" stream once the buffer is handed over. A later part number
// asks for the body as rich text, which needs MIME read into rich text.
void WriteMimeItemParts(MimeWriter* w) {
  if (w->partNumber > 0) {
    MimeStageMissing(w, "MIME to rich text");
    return;
  }
  if (w->call->attachmentCount != nullptr) *w->call->attachmentCount = 0;
  WriteMimeHeaderBlock(w);
  if (w->pending != NOERROR) return;
  MimeSetPending(w, w->out->CopyMimeItem());
}

}  // namespace

void TakeOptionAnswers(MimeWriter* w) {
  MimeOptionTexts& kept = w->work.options;
  KeptOptionText* slot = nullptr;
  for (KeptOptionText& s : kept.slots)
    if (s.lastUsed != 0 && s.text == w->mimeOptions) slot = &s;
  if (slot == nullptr) {
    slot = &kept.slots[0];
    for (KeptOptionText& s : kept.slots)
      if (s.lastUsed < slot->lastUsed) slot = &s;
    slot->text = w->mimeOptions;
    slot->answers.clear();
    slot->trackLeadMade = false;
  }
  slot->lastUsed = ++kept.clock;
  w->optionAnswers = slot;
  w->answeredOptions = w->mimeOptions;
}

int MimeOptionText(MimeWriter* w, const char* key, char* out, WORD limit) {
  KeptOptionText* kept = w->optionAnswers;
  if (kept == nullptr || w->mimeOptions != w->answeredOptions) return GetOptionText(w->mimeOptions, key, out, limit);
  const MimeOptionAnswer* answer = nullptr;
  for (const MimeOptionAnswer& a : kept->answers)
    if (a.limit == limit && a.key == key) answer = &a;
  if (answer == nullptr) {
    char value[kOptionValueBufferSize];
    MimeOptionAnswer a;
    a.key = key;
    a.limit = limit;
    a.found = GetOptionText(w->mimeOptions, key, value, limit) != 0;
    if (a.found) a.value = value;
    kept->answers.push_back(std::move(a));
    answer = &kept->answers.back();
  }
  if (answer->found) std::memcpy(out, answer->value.c_str(), answer->value.size() + 1);
  return answer->found ? 1 : 0;
}

int MimeOptionValue(MimeWriter* w, const char* key, char* out) {
  return MimeOptionText(w, key, out, kOptionValueLimit);
}

int MimeOptionYesNo(MimeWriter* w, const char* key, char* work, int default_value) {
  const bool present = MimeOptionText(w, key, work, kOptionYesNoLimit) != 0;
  return OptionYesNoRule(present, work, default_value);
}

WORD MimeOptionNumber(MimeWriter* w, const char* key, char* work, WORD minimum, WORD maximum,
                      WORD default_value) {
  const bool present = MimeOptionText(w, key, work, kOptionYesNoLimit) != 0;
  return OptionNumberRule(present, work, minimum, maximum, default_value);
}

const char* MimeLabelledRenderOptions(MimeWriter* w, const char* header) {
  std::string& out = w->bodyRenderOptions;
  out.clear();
  if (w->json) {
    // The JSON rendition's text parts are UTF-8 without a transfer
    // encoding, whatever their header says.
    const WORD id = CharsetIdFromName("utf-8", 0);
    if (id != 0) out += "CharsetNum=" + std::to_string(id) + " ";
    out += "ContentTransferEncoding='none' Translation=Yes ";
  } else if (header != nullptr && header[0] != '\0') {
    // A part without a charset parameter is US-ASCII to its reader.
    std::string charset = HeaderWord(header, "charset=");
    if (charset.empty()) charset = kDefaultCharset;
    const WORD id = CharsetIdFromName(charset.c_str(), 0);
    if (id != 0) out += "CharsetNum=" + std::to_string(id) + " ";
    const std::string encoding = HeaderWord(header, "Content-Transfer-Encoding:");
    const char* named = EqualsNoCase(encoding.c_str(), "quoted-printable") ? "quoted-printable"
                        : EqualsNoCase(encoding.c_str(), "base64")        ? "base64"
                                                                          : "none";
    out += std::string("ContentTransferEncoding='") + named + "' Translation=Yes ";
  }
  if (const char* options = w->renderOptions) {
    const WORD n = w->call->renderOptionsLength;
    out.append(options, n != 0 ? strnlen(options, n) : std::strlen(options));
  }
  return out.c_str();
}

DWORD DataImagesLimit(const char* render_options) {
  char value[kValueSize];
  if (!GetOptionValue(render_options, "DataImages=", value)) return 0;
  if (EqualsNoCase(value, "Yes")) return kDataImagesYes;
  if (StartsNoCase(value, "Max")) return kDataImagesNoLimit;
  if (EqualsNoCase(value, "No")) return 0;
  const unsigned long number = std::strtoul(value, nullptr, 10);
  return number < kDataImagesLeast ? kDataImagesLeast : static_cast<DWORD>(number);
}

namespace {

// Lends the session's work buffers to one writer for its call (a call
// within it finds them lent and works with new ones), and gives them back
// emptied, each text's room kept unless it grew past
// kKeptWriterBufferBytes.
class WorkBuffersLent {
 public:
  explicit WorkBuffersLent(MimeWriter* w)
      : w_(w), kept_(w->session != nullptr ? w->session->globals : nullptr) {
    if (kept_ != nullptr) std::swap(w_->work, kept_->mimeWork);
  }
  ~WorkBuffersLent() {
    if (kept_ == nullptr) return;
    MimeWorkBuffers& work = w_->work;
    RenderedPictures& p = work.pictures;
    p.resourceRecords.clear();
    p.graphicRecords.clear();
    p.attachmentIcons.clear();
    p.bitmapGifs.clear();
    p.listed = false;
    p.resourceMissing = nullptr;
    p.resourceContext = nullptr;
    for (std::string* text : {&p.gifBytes, &work.bytes, &work.base64, &work.lines}) {
      text->clear();
      if (text->capacity() > kKeptWriterBufferBytes) std::string().swap(*text);
    }
    std::swap(work, kept_->mimeWork);
  }
  WorkBuffersLent(const WorkBuffersLent&) = delete;
  WorkBuffersLent& operator=(const WorkBuffersLent&) = delete;

 private:
  MimeWriter* w_;
  SessionGlobals* kept_;
};

// A body held as MIME asked for by a later part number in memory: the
// parts are those of the body as rich text, so the body is converted in a
// scratch copy of the note and the call runs on that copy; the note's MIME
// items stay as they are. A body that cannot be converted whole fails the
// call with the conversion's status (14409) and its log line. False when
// the call is not of that kind.
void WriteMessage(VexilRTItem* item, const MimeCall& call);

bool WroteConvertedCopy(VexilRTItem* item, const MimeCall& call) {
  if (call.outputBuffer == nullptr || call.targetName == nullptr ||
      std::atoi(call.targetName) <= 0 || item->noteHandle == NULLHANDLE ||
      item->itemName == nullptr || GetItemDataType(item->noteHandle, item->itemName) != TYPE_MIME_PART)
    return false;
  char value[kOptionValueBufferSize] = "";
  const char* options = call.mimeOptions != nullptr ? call.mimeOptions : "";
  // An envelope or the JSON form takes the parts as they are stored.
  if ((GetOptionValue(options, "Envelope=", value) != 0 && std::atoi(value) != 0) ||
      (GetOptionValue(options, "JSON=", value) != 0 && strcasecmp(value, "Yes") == 0))
    return false;
  NOTEHANDLE copy = NULLHANDLE;
  const STATUS copied = NoteCopy(item->noteHandle, &copy);
  if (copied != NOERROR) {
    Fail(item, copied);
    return true;
  }
  {
    VexilRTItem scratch(item->session);
    const WORD connected = scratch.ConnectBackend(copy, item->itemName, 0);
    if (scratch.isConnected == 0) {
      // A refusal names itself in the conversion's log line; a body without
      // a text part is left alone without one, so the reason is given here.
      if (connected == NOERROR)
        TaskLogMessage("MIME: part %s of the body %s of note 0x%lX cannot be written: the body "
                       "has no text part to convert into rich text",
                       kStatusGenericFailure, call.targetName, item->itemName,
                       static_cast<unsigned long>(item->noteId));
      Fail(item, connected != NOERROR ? connected : kStatusGenericFailure);
    } else {
      WriteMessage(&scratch, call);
      item->status = scratch.status;
      item->ownErrorCode = scratch.ownErrorCode;
    }
  }
  NoteClose(copy);
  return true;
}

void WriteMessage(VexilRTItem* item, const MimeCall& call) {
  if (WroteConvertedCopy(item, call)) return;
  MimeWriter writer;
  MimeWriter* w = &writer;
  w->item = item;
  w->session = item->session;
  w->call = &call;
  const WorkBuffersLent work(w);
  if (!SetUp(w)) {
    ReleaseTexts(w);
    return;
  }
  const WORD item_type =
      item->noteHandle != NULLHANDLE ? GetItemDataType(item->noteHandle, item->itemName) : 0;
  w->itemType = item_type;
  // A body already held as MIME parts, converted in place into its own
  // item, is its message already: nothing is read or written, and the call
  // succeeds (an archived or forwarded copy carries the parts as stored).
  if (!w->out->WritesHeaderBlock() && item_type == TYPE_MIME_PART && w->envelope == 0 &&
      item->itemName != nullptr && EqualsNoCase(w->targetName, item->itemName)) {
    ReleaseTexts(w);
    return;
  }
  if (!LoadRecords(w, item_type)) {
    ReleaseTexts(w);
    return;
  }

  if (item->noteHandle != NULLHANDLE) {
    CollectAttachmentNames(w->session, item->noteHandle, CSET_UTF8, &w->attachments, 0);
    if (item->state != nullptr) item->state->attachmentNames = w->attachments;
  }
  // The attachments named as the body and as the journal report are no
  // attachment parts of their own.
  if (w->useAttachedFile != nullptr) TakeAttachment(w, w->useAttachedFile, false);
  if (w->useHeaderFile != nullptr) TakeAttachment(w, w->useHeaderFile, true);
  w->dataImages = DataImagesLimit(call.renderOptions);

  // The default chunk renders the bodies and takes the host's callback.
  EnsureDefaultChunk(item);
  if (call.actOnText != nullptr || call.collectionActOnText != nullptr) {
    if (call.collection != nullptr) {
      if (call.collectionActOnText != nullptr) call.collection->ActOnText = call.collectionActOnText;
    } else if (item->defaultChunk != nullptr && call.actOnText != nullptr) {
      item->defaultChunk->SetActOnText(call.actOnText);
    }
  }
  // Old bitmaps become GIF records and stored graphics come back inline as
  // "CVTB=" asks (all of it when absent) in a rich-text body; the records a
  // conversion gave back are loaded again by the conversion.
  char value[kValueSize] = "";
  const bool cvtb = call.renderOptions != nullptr && GetOptionValue(call.renderOptions, "CVTB=", value);
  if (item->isConnected && item->defaultChunk != nullptr && item_type != TYPE_MIME_PART &&
      !(cvtb && EqualsNoCase(value, "No")))
    item->defaultChunk->ConvertBitmaps(cvtb ? value : "");

  // The output opened.
  if (!w->out->Begin()) {
    EndCall(w);
    return;
  }

  // The journaled message of an envelope written to a file or a buffer: the
  // cached stream, or the note's attachment named as the body, copied whole
  // (no body at all would send the envelope out without its message).
  if (w->out->WritesHeaderBlock() && w->envelope > 0) {
    if (w->useCachedFile != nullptr) {
      MimeSetPending(w, MimeCachedStreamText(w, kActOnTextStream, &w->journaledMessage));
    } else if (w->useAttachedFile != nullptr) {
      MimeSetPending(w, ReadJournaledAttachment(w, w->useAttachedFile));
    }
  }

  // A message in a file or buffer: its header block, then its parts (stages
  // not built leave it incomplete); the note's message has its header items.
  if (!w->out->WritesHeaderBlock()) {
    WriteMimeStructure(w);
  } else if (w->json) {
    // No header block: the elements of the message's parts.
    if (call.attachmentCount != nullptr) *call.attachmentCount = 0;
    if (item_type == TYPE_MIME_PART && w->envelope == 0)
      MimeSetPending(w, w->out->CopyMimeItem());
    else
      WriteMimeStructure(w);
  } else if (item_type == TYPE_MIME_PART && w->envelope == 0) {
    WriteMimeItemParts(w);
  } else {
    if (call.attachmentCount != nullptr) *call.attachmentCount = 0;
    WriteMimeHeaderBlock(w);
    WriteMimeStructure(w);
  }
  w->out->Finish();
  EndCall(w);
}

}  // namespace

void RunMimeWriter(VexilRTItem* item, const MimeCall& call) {
  if (item == nullptr) return;
  const STATUS status_before = item->status;
  const short code_before = item->ownErrorCode;
  WriteMessage(item, call);
  // A call that failed, early or late, reports no bytes in the caller's
  // buffer: what it holds is no whole message.
  const bool failed = item->status != status_before || item->ownErrorCode != code_before;
  if (failed && call.outputBuffer != nullptr && call.outputLength != nullptr)
    *call.outputLength = 0;
}

}  // namespace qv
