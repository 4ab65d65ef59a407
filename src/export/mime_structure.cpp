// The structure of a MIME message of the file and memory targets: the
// structure flags and the pre-scan of the records that sets them, the
// top-level content header, the multipart levels, the plain-text
// alternative, the main part, the calendar part and the closings.
//
// The nesting is mixed, then related, then alternative: a mixed message is
// also related and alternative, a related one also alternative. The
// related level's pictures are mime_related.cpp's. Parts that stages not
// built yet would write (image resources, attachments, doclink parts,
// calendar text) leave the message incomplete: the call then ends with
// ERR_QV_NOT_IMPLEMENTED.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <string_view>

#include "LSXLsiSession.h"
#include "VexilRTChunk.h"
#include "VexilRTItem.h"
#include "core/errhook.h"
#include "core/optstring.h"
#include "core/status_codes.h"
#include "core/tracked.h"
#include "export/mime_body.h"
#include "export/ics_writer.h"
#include "export/mime_internal.h"
#include "render/render_output.h"
#include "media/extract.h"
#include "platform/env.h"
#include "platform/nsf.h"
#include "platform/status.h"
#include "records/rtitemstate.h"
#include "records/rtnotes.h"
#include "records/signatures.h"
#include "session/cachedstuff.h"

namespace qv {
namespace {

constexpr WORD kSpillPlainRendering = 3;

// The link-carrying records (resource layout) the pre-scan looks at, and the
// host offsets of the fields it reads.
constexpr WORD kResourceSignatures[] = {SIG_CD_BACKGROUND_RESOURCE, SIG_CD_HREF2,
                                        SIG_CD_TABLECELL_HREF, SIG_CD_RESOURCE};

constexpr DWORD kHotspotTypeAt = 4;
constexpr DWORD kHotspotDataLengthAt = 12;
constexpr WORD kFileHotspot = 4;
constexpr WORD kFileHotspotV4 = 10;
constexpr DWORD kTableLabelFlagsAt = 138;
constexpr WORD kTableLabelPicture = 0x0002;
constexpr DWORD kParagraphFlagsAt = 62;
constexpr DWORD kParagraphFlags2At = 68;
constexpr DWORD kResourceTypeAt = 8;
constexpr DWORD kResourceClassAt = 10;
constexpr DWORD kResourceNameLengthAt = 12;
constexpr DWORD kResourceServerHintAt = 14;
constexpr DWORD kResourceFileHintAt = 16;
constexpr WORD kResourceAttachment = 2;
constexpr WORD kResourceNamed = 3;
constexpr WORD kResourceImageClass = 19;

bool IsResourceSignature(WORD signature) {
  for (WORD s : kResourceSignatures)
    if (s == signature) return true;
  return false;
}

// The paragraph definition of a paragraph with a picture background.
bool ParagraphHasPicture(const RTRecordNode* node) {
  const WORD flags = RecordWord(node, kParagraphFlagsAt);
  const WORD flags2 = RecordWord(node, kParagraphFlags2At);
  if ((flags & 0x0400) == 0 || (flags & 0x1000) != 0) return false;
  return ((flags2 & 0x2000) != 0 && (flags2 & 0x1802) == 0) ||
         ((flags2 & 0x0002) != 0 && (flags2 & 0x3800) == 0);
}


bool IsMemory(const MimeWriter* w) { return w->target == MimeTarget::kMemory; }
bool IsFile(const MimeWriter* w) { return w->target == MimeTarget::kFile; }
// The whole message (memory part 0, or any file output).
bool WholeMessage(const MimeWriter* w) { return IsFile(w) || w->partNumber == 0; }

// The default chunk can render: the item connected, the chunk bound to it.
bool DefaultChunkBound(const VexilRTItem* item) {
  return item->isConnected && item->defaultChunk != nullptr && item->defaultChunk->item == item;
}

}  // namespace

MimeBodyRequest MimeWriterBodyRequest(MimeWriter* w, VexilRTChunk* chunk, const char* kind,
                                      const char* options, WORD options_length, WORD spill,
                                      char* attachment, const ORIGINATORID* originator) {
  MimeBodyRequest request;
  request.chunk = chunk;
  request.kind = kind;
  request.options = options;
  request.optionsLength = options_length != 0 || options == nullptr
                              ? options_length
                              : static_cast<WORD>(std::strlen(options));
  request.spillSeries = spill;
  request.attachmentName = attachment;
  request.targetName = w->targetName;
  request.collection = w->call->collection;
  request.queryLinkData = w->call->queryLinkData;
  request.linkIcons = w->linkIcons;
  request.iconFlag = &w->iconFlag;
  request.leftOut = &w->leftOut;
  request.pictures = &w->work.pictures;
  request.originator = originator;
  request.documentIndex = w->call->documentIndex;
  return request;
}

namespace {

// One body rendered into the current part: at the buffer position (memory)
// or into the stream (file).
void GenerateBody(MimeWriter* w, VexilRTChunk* chunk, const char* kind, const char* options,
                  WORD options_length, WORD spill, const ORIGINATORID* originator) {
  if (IsMemory(w) && w->bufferFull) return;
  char attachment[kAttachmentNameBufferSize] = {};
  MimeBodyRequest request =
      MimeWriterBodyRequest(w, chunk, kind, options, options_length, spill, attachment, originator);
  const DWORD room = w->capacity > w->written + 1 ? w->capacity - w->written - 1 : 0;
  DWORD length = room;
  request.room = &length;
  if (IsMemory(w))
    request.output = w->buffer + w->written;
  else
    request.stream = w->stream;
  request.actOnText = w->call->actOnText;
  MimeSetPending(w, GenerateMimeBody(request));
  MimeBodyLeftOut(w);
  if (!IsMemory(w)) return;
  w->written += length < room ? length : room;
  // A body that outgrew the buffer went into an attachment of the note. The
  // default callback's "ActOnText" stream names it in its place (written
  // out whole by WriteCachedStuffToFile); any other taker would lose it.
  if (attachment[0] != '\0' && !(w->call->actOnText == AppendPieceToActOnTextStream &&
                                  w->session->CachedStuffExists(kActOnTextStream))) {
    w->bufferFull = true;
    MimeSetPending(w, ERR_QV_BUFFER_TOO_SMALL);
  }
}

// The item's own body by its default chunk; a chunk that cannot render
// leaves the part empty and the call failed.
void GenerateDefaultBody(MimeWriter* w, const char* kind, const char* options,
                         WORD options_length, WORD spill, const ORIGINATORID* originator) {
  EngineTrace(kTraceSteps, "About to GenerateHTMLToMime(%s) at %d", kind, __LINE__);
  if (!DefaultChunkBound(w->item)) {
    EngineTrace(kTraceSteps, "Failed to GenerateHTMLToMime(%s) at %d", kind, __LINE__);
    MimeSetPending(w, kStatusNoInput);
    return;
  }
  GenerateBody(w, w->item->defaultChunk, kind, options, options_length, spill, originator);
}

// The plain-text alternative's body: the alternative field's item when the
// note has it, else the item's own.
void GeneratePlainTextBody(MimeWriter* w) {
  VexilRTItem* item = w->item;
  if (w->alternativeField[0] != '\0' && MimeItemExists(item->noteHandle, w->alternativeField)) {
    EngineTrace(kTraceSteps, "About to GenerateHTMLToMime(Plain Text) at %d", __LINE__);
    VexilRTItem* other = new (std::nothrow) VexilRTItem(w->session);
    if (other == nullptr) {
      MimeSetPending(w, kStatusOutOfMemory);
      return;
    }
    other->ConnectBackendInternal(item, w->alternativeField);
    VexilRTChunk* chunk = other->isConnected ? other->DefineChunk("Everything") : nullptr;
    if (chunk != nullptr)
      GenerateBody(w, chunk, kPlainText, MimeLabelledRenderOptions(w, w->textPartHeader), 0,
                   kSpillAlternativeField, w->call->originatorId);
    else
      MimeSetPending(w, kStatusNoInput);
    delete other;  // and the chunk on it
    return;
  }
  GenerateDefaultBody(w, kPlainText, MimeLabelledRenderOptions(w, w->textPartHeader), 0,
                      kSpillDefaultChunk, &w->evalOriginator);
}

// Flags before the pre-scan.
void InitialFlags(MimeWriter* w) {
  w->mixed = w->call->linkPartCount > 0 || w->attachments != nullptr;
  const bool text_part = w->textPartHeader != nullptr && w->textPartHeader[0] != '\0';
  if (w->envelope == 0 && text_part)
    w->alternative = true;
  else if (w->calendarKind != kCalendarNone)
    w->alternative = EnvGetNumber("QRVADelvaneInviteHandling") >= 0;
  w->related = false;
  w->inlineImages = false;
  // A page background becomes a part of the related level, which must be
  // open before the main part is written: every item the renderer takes a
  // background picture from opens it. The render stores the picture it
  // shows in $$BackgroundUsed; one left from an earlier render (or that
  // came with the mail) would become a part the HTML does not show.
  if (w->convertFirst == 1) ItemDelete(w->item->noteHandle, "$$BackgroundUsed", 0);
  for (const char* name : {"$BackgroundBody", "$BackgroundR5", "$Background"}) {
    if (MimeItemExists(w->item->noteHandle, name)) {
      w->related = true;
      w->inlineImages = true;
    }
  }
}

void ApplyStructureRules(MimeWriter* w) {
  if (w->envelope > 0) {
    // The envelope holds the journal report and the journaled message side
    // by side; it has no plain-text alternative, so no alternative field.
    w->mixed = true;
    w->related = false;
    w->alternative = false;
    return;
  }
  if (w->call->toFile != 0 || IsMemory(w)) {
    if (w->convertFirst == 1)
      w->alternative = true;
    else
      w->related = true;
  }
  if (w->mixed) w->related = true;
  if (w->related) w->alternative = true;

  char value[kValueSize];
  const char* own_name = w->item->itemName != nullptr ? w->item->itemName : "";
  if (MimeOptionValue(w, "AltMimeField=", value) && value[0] != '\0' &&
      !EqualsNoCase(value, own_name)) {
    std::strncpy(w->alternativeField, value, kAlternativeFieldLimit);
    w->alternativeField[kAlternativeFieldLimit] = '\0';
    w->alternative = true;
    if (w->textPartHeader == nullptr || w->textPartHeader[0] == '\0') {
      char charset[kValueSize];
      const bool charset_given = MimeOptionValue(w, "charset=", charset) != 0;
      if (!charset_given) std::strcpy(charset, kDefaultCharset);
      BlankControlCharacters(charset, static_cast<DWORD>(std::strlen(charset)));
      char header[kValueSize + 128];
      if (MimeOptionValue(w, "AltMimeHeader=", value)) {
        std::strcpy(header, value);
      } else if (MimeOptionValue(w, "QuotedPrintable=", value) &&
                 EqualsNoCase(value, "Yes")) {
        std::snprintf(header, sizeof header,
                      "Content-type: text/plain; charset=\"%s\"\r\n"
                      "Content-Transfer-Encoding: quoted-printable",
                      charset);
      } else if (charset_given && !EqualsNoCase(charset, kDefaultCharset)) {
        std::snprintf(header, sizeof header, "Content-type: text/plain; charset=\"%s\"", charset);
      } else {
        std::strcpy(header, "Content-type: text/plain; charset=\"us-ascii\"");
      }
      w->builtTextPartHeader = QV_STRDUP(w->session, header, 0);
      w->textPartHeader = w->builtTextPartHeader;
    }
  }
}

// A web archive is one page with its resources, as browsers read it: a
// multipart/related root whose first part is the page, pictures or not.
// The parts of a mixed level (attachments, doclink parts) become resources
// of the related level after the pictures, and without a plain-text,
// calendar or field alternative the page is the related level's first part
// itself (a browser reading an alternative level nested there takes the
// related level's closing delimiter after it for no delimiter, and shows
// nothing).
void ShapeWebArchive(MimeWriter* w) {
  if (w->webArchive == 0 || w->envelope > 0 || w->json != 0) return;
  if (!w->mixed && !w->related && !w->alternative) return;  // a single part
  w->related = true;
  if (w->mixed) {
    w->mixedInRelated = true;
    std::memcpy(w->mixedBoundary, w->relatedBoundary, sizeof w->mixedBoundary);
  }
  const bool text_part = w->textPartHeader != nullptr && w->textPartHeader[0] != '\0';
  if (!text_part && w->alternativeField[0] == '\0' && w->calendarKind == kCalendarNone)
    w->alternative = false;
}

void WriteTopLevelHeader(MimeWriter* w) {
  const char* nl = w->newline;
  if (w->envelope == 1)
    MimePutAll(w, {"Content-type: multipart/mixed;", nl, "\tboundary=\"", w->mixedBoundary,
                   "\";", nl, " type=\"message/rfc822\"", nl, nl});
  else if (w->envelope == 2)
    MimePutAll(w, {"Content-type: multipart/mixed;", nl, "\tboundary=\"", w->mixedBoundary, "\"",
                   nl, nl});
  if (w->envelope > 0) {
    // The memory envelope tells a reader without MIME what it holds.
    if (IsMemory(w)) MimePutAll(w, {"This is a multipart message in MIME format.", nl});
  } else if (w->mixed && !w->mixedInRelated)
    MimePutAll(w, {"Content-type: multipart/mixed;", nl, "\tboundary=\"", w->mixedBoundary,
                   "\";", nl, " type=\"text/html\"", nl, nl});
  else if (w->related)
    MimePutAll(w, {"Content-type: multipart/related;", nl, "\tboundary=\"", w->relatedBoundary,
                   "\";", nl, " type=\"text/html\"", nl, nl});
  else
    MimePutAll(w, {"Content-type: multipart/alternative;", nl, "\tboundary=\"",
                   w->alternativeBoundary, "\";", nl, " type=\"text/html\"", nl, nl});
  MimeHandOver(w);
}

void WriteLevels(MimeWriter* w) {
  const char* nl = w->newline;
  if (w->mixed && !w->mixedInRelated && w->envelope == 0 && WholeMessage(w)) {
    MimePutAll(w, {"--", w->mixedBoundary, nl, "Content-type: multipart/related;", nl,
                   "\ttype=\"multipart/alternative\";", nl, "\tboundary=\"", w->relatedBoundary,
                   "\"", nl, nl});
    MimeHandOver(w);
  }
  if (w->alternative && (w->related || w->mixed) && WholeMessage(w)) {
    MimePutAll(w, {"--", w->relatedBoundary, nl, "Content-Type: multipart/alternative;", nl,
                   "\tboundary=\"", w->alternativeBoundary, "\"", nl, nl});
    MimeHandOver(w);
  }
}

// A part's header text (a caller's or built) as the writer writes it.
void WritePartHeader(MimeWriter* w, const char* header) {
  const std::string text = MimePartHeaderText(header, w->newline);
  MimePut(w, text.data(), static_cast<DWORD>(text.size()));
  MimePutText(w, w->newline);
}

// A delimiter line of the boundary, after a line end.
void WriteDelimiter(MimeWriter* w, const char* boundary) {
  MimePutAll(w, {w->newline, "--", boundary, w->newline});
}

// A text written as a part's body: into the stream, or into the buffer
// with CR LF line ends.
void WriteBodyText(MimeWriter* w, std::string_view body) {
  if (!IsMemory(w)) {
    MimePut(w, body.data(), static_cast<DWORD>(body.size()));
    return;
  }
  size_t at = 0;
  while (at < body.size()) {
    const size_t end = body.find('\n', at);
    const size_t stop = end == std::string_view::npos ? body.size() : end;
    MimePut(w, body.data() + at, static_cast<DWORD>(stop - at));
    if (end != std::string_view::npos) MimePutText(w, "\r\n");
    at = stop + 1;
  }
}

// The envelope's first part: the journal report, when the caller gives
// its header; its body is the session's "JournalHeader" stream.
void WriteJournalReportPart(MimeWriter* w) {
  if (w->envelope == 0 || w->textPartHeader == nullptr || w->textPartHeader[0] == '\0') return;
  WriteDelimiter(w, w->mixedBoundary);
  WritePartHeader(w, w->textPartHeader);
  std::string report;
  MimeSetPending(w, MimeCachedStreamText(w, kJournalHeaderStream, &report));
  WriteBodyText(w, report);
  MimePutText(w, w->newline);
  MimeFlush(w);
  MimeHandOver(w);
}

// The plain-text alternative of the whole message: in memory (part 0) and
// in a file, where an export asks for it with its text part header just as
// a buffer does (a reader without HTML shows it).
void WritePlainTextPart(MimeWriter* w) {
  if (!WholeMessage(w) || w->textPartHeader == nullptr || w->textPartHeader[0] == '\0') return;
  WriteDelimiter(w, w->alternativeBoundary);
  WritePartHeader(w, w->textPartHeader);
  MimeFlush(w);
  MimeHandOver(w);
  GeneratePlainTextBody(w);
  if (IsMemory(w)) {
    MimePutText(w, kPartEnd);
    MimeHandOver(w);
  } else {
    MimeFlush(w);
  }
}

void WriteMainBody(MimeWriter* w) {
  const MimeCall& call = *w->call;
  EngineTrace(kTraceSteps, "convert_first=%s at %d", w->convertFirst == 1 ? "True" : "False",
              __LINE__);
  if (w->convertFirst == 1) {
    MimeHandOver(w);
    const char* kind = call.bodyKind != nullptr && call.bodyKind[0] != '\0' ? call.bodyKind : "HTML";
    GenerateDefaultBody(w, kind, MimeLabelledRenderOptions(w, w->mainPartHeader), 0, kSpillDefaultChunk,
                        &w->evalOriginator);
    if (IsMemory(w)) {
      MimePutText(w, kPartEnd);
      MimeHandOver(w);
    }
    return;
  }
  if (w->envelope > 0 && (w->useCachedFile != nullptr || w->useAttachedFile != nullptr)) {
    // The journaled message as the call found it (cached stream or attached
    // file), without the separator line it begins with (no header of the
    // message). Without it the envelope would go out incomplete.
    std::string_view message = w->journaledMessage;
    if (message.compare(0, 5, "From ") == 0) {
      const size_t end = message.find('\n');
      message.remove_prefix(end == std::string_view::npos ? message.size() : end + 1);
    }
    if (message.empty()) {
      EngineTrace(kTraceSteps, "No journaled message for the envelope at %d", __LINE__);
      MimeSetPending(w, kStatusNoInput);
      return;
    }
    WriteBodyText(w, message);
    MimePutText(w, w->newline);
    MimeFlush(w);
    MimeHandOver(w);
    return;
  }
  if (IsFile(w) && w->useCachedFile != nullptr) {
    MimeSetPending(w, WriteCachedStuffToFile(w->session, w->item->noteHandle, w->stream,
                                             kActOnTextStream));
    MimePutText(w, w->newline);
    MimeFlush(w);
    return;
  }
  if (w->envelope > 0) {
    // Without a cached stream or an attached body there is no journaled
    // message: a plain rendering of the item is no message/rfc822 part.
    EngineTrace(kTraceSteps, "No journaled message for the envelope at %d", __LINE__);
    MimeSetPending(w, kStatusNoInput);
    return;
  }
  if (w->useAttachedFile != nullptr || w->attachedFile != nullptr) return;  // no body here
  if (IsFile(w)) {
    GenerateDefaultBody(w, kPlainText, w->mimeOptions, 0, kSpillPlainRendering,
                        call.originatorId);
    for (int& flag : w->linkIcons) flag = 0;
    w->iconFlag = 0;
  }
}

void WriteMainPart(MimeWriter* w, bool single_part) {
  char value[kValueSize];
  if (IsFile(w) && MimeOptionValue(w, "SkipHTML=", value) && EqualsNoCase(value, "Yes"))
    return;
  if (!single_part)
    WriteDelimiter(w, w->envelope > 0  ? w->mixedBoundary
                      : w->alternative ? w->alternativeBoundary
                                       : w->relatedBoundary);
  WritePartHeader(w, w->mainPartHeader);
  MimeFlush(w);
  MimeHandOver(w);
  WriteMainBody(w);
}

// The text/calendar part of a calendar note, inside the alternative level
// (the envelope's mixed level): without such a level open no part can
// stand beside the main part, and the note goes out without it.
void WriteCalendarPart(MimeWriter* w) {
  if (w->calendarKind == kCalendarNone) return;
  if (!(w->envelope > 0 ? w->mixed : w->alternative)) {
    EngineTrace(kTraceSteps, "No multipart level for the calendar part at %d", __LINE__);
    return;
  }
  WriteDelimiter(w, w->envelope > 0 ? w->mixedBoundary : w->alternativeBoundary);
  WritePartHeader(w, w->calendarPartHeader);
  MimeFlush(w);
  MimeHandOver(w);
  std::string text;
  const STATUS status = CalendarPartText(w->item, static_cast<WORD>(w->calendarKind),
                                         w->mimeOptions, w->calendarEncoding, w->newline, &text);
  if (status != NOERROR) {
    MimeSetPending(w, status);
    return;
  }
  MimePut(w, text.data(), static_cast<DWORD>(text.size()));
  if (IsMemory(w)) {
    MimePutText(w, kPartEnd);
    MimeHandOver(w);
  } else {
    MimeFlush(w);
  }
}

// The parts of the mixed level: doclink parts, or the attachments.
void WriteMixedParts(MimeWriter* w) {
  if (w->call->linkPartCount > 0) {
    if (IsFile(w)) MimeFileDoclinkParts(w);  // memory output has none
  } else {
    MimeAttachmentStage(w);
  }
}

void WriteClosings(MimeWriter* w) {
  const char* nl = w->newline;
  if (w->alternative) {
    MimePutAll(w, {nl, "--", w->alternativeBoundary, "--", nl, nl});
    MimeHandOver(w);
    MimeFlush(w);
  } else if (w->related) {
    // The page is a part of the related level itself: the line end before
    // the next delimiter is the delimiter's, whatever the page ends with.
    MimePutText(w, nl);
  }
  if (w->related) {
    MimeRelatedStage(w);
    if (w->mixedInRelated) WriteMixedParts(w);
    if (WholeMessage(w)) {
      MimePutAll(w, {"--", w->relatedBoundary, "--", nl, nl});
      MimeFlush(w);
    }
  }
  MimePicturesCarried(w);
  if (w->mixed && !w->mixedInRelated) {
    WriteMixedParts(w);
    if (WholeMessage(w)) {
      MimePutAll(w, {"--", w->mixedBoundary, "--", nl, nl});
      MimeHandOver(w);
      MimeFlush(w);
    }
  }
}

// A file target's item that is not rich text: its text, as it is.
void WriteItemText(MimeWriter* w) {
  char* text = static_cast<char*>(QV_ALLOC(w->session, kTextItemLimit + 1, 0));
  if (text == nullptr) {
    MimeSetPending(w, kStatusOutOfMemory);
    return;
  }
  text[0] = '\0';
  const WORD length = ItemToText(w->item->noteHandle, w->item->itemName, text, kTextItemLimit + 1,
                                 ';');
  MimePut(w, text, length);
  QV_FREE(w->session, text);
}

}  // namespace

STATUS MimeCachedStreamText(MimeWriter* w, const char* stream_name, std::string* text) {
  text->clear();
  char* data = nullptr;
  size_t size = 0;
  FILE* memory = open_memstream(&data, &size);
  if (memory == nullptr) return kStatusOutOfMemory;
  const STATUS status =
      WriteCachedStuffToFile(w->session, w->item->noteHandle, memory, stream_name);
  std::fclose(memory);
  if (data != nullptr) text->assign(data, size);
  std::free(data);
  return status;
}

std::string MimePartHeaderText(const char* header, const char* newline) {
  std::string out;
  std::string_view rest = header != nullptr ? header : "";
  while (!rest.empty()) {
    const size_t end = rest.find_first_of("\r\n");
    std::string line(rest.substr(0, end));
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    BlankControlCharacters(line.data(), static_cast<DWORD>(line.size()));
    line.resize(std::strlen(line.c_str()));
    for (char& c : line)
      if (static_cast<unsigned char>(c) >= 0x80) c = '?';
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) line.pop_back();
    if (line.size() > kHeaderLineLimit) line.resize(kHeaderLineLimit);
    if (line.empty()) continue;
    out += line;
    out += newline;
  }
  return out;
}

void PrescanMimeRecords(MimeWriter* w) {
  RTItemState* state = w->item->state;
  RTRecordList* list = state != nullptr ? state->loadedRecords : nullptr;
  bool in_file_hotspot = false;
  for (RTRecordNode* node = NextRecord(list, nullptr); node != nullptr;
       node = NextRecord(list, node)) {
    if (w->related && w->mixed) return;
    const WORD signature = node->signature;
    switch (signature) {
      case SIG_CD_IMAGEHEADER:
      case SIG_CD_BITMAPHEADER:  // an old bitmap goes out as a GIF part
        if (!in_file_hotspot) w->related = w->inlineImages = true;
        break;
      case SIG_CD_HOTSPOTBEGIN: {
        const WORD type = RecordWord(node, kHotspotTypeAt);
        const WORD data_length = RecordWord(node, kHotspotDataLengthAt);
        if ((type == kFileHotspot || type == kFileHotspotV4) && data_length > 0) {
          w->mixed = true;
          in_file_hotspot = true;
        }
        break;
      }
      case SIG_CD_HOTSPOTEND:
        in_file_hotspot = false;
        break;
      case SIG_CD_BAR:
        w->related = w->inlineImages = true;
        break;
      case SIG_CD_TABLELABEL:
        if ((RecordWord(node, kTableLabelFlagsAt) & kTableLabelPicture) != 0)
          w->related = w->inlineImages = true;
        break;
      case SIG_CD_PABDEFINITION:
        if (ParagraphHasPicture(node)) w->related = true;
        break;
      case SIG_CD_LINK2:
      case SIG_CD_LINKEXPORT2:
        w->related = w->alternative = true;
        break;
      default:
        if (!IsResourceSignature(signature)) break;
        if (RecordWord(node, kResourceTypeAt) == kResourceAttachment) {
          w->related = w->mixed = w->alternative = true;
          return;
        }
        if (RecordWord(node, kResourceClassAt) == kResourceImageClass &&
            RecordWord(node, kResourceTypeAt) == kResourceNamed &&
            RecordWord(node, kResourceServerHintAt) == 0 &&
            RecordWord(node, kResourceFileHintAt) == 0 &&
            RecordWord(node, kResourceNameLengthAt) > 0) {
          w->related = w->alternative = true;
          w->imageResources = true;
        }
        break;
    }
  }
}

void WriteMimeStructure(MimeWriter* w) {
  // An envelope's journaled message is prepared: the item's type does not
  // matter.
  if (IsFile(w) && w->envelope == 0 && w->itemType != 0 && w->itemType != TYPE_COMPOSITE) {
    WriteItemText(w);
    return;
  }
  InitialFlags(w);
  if (w->envelope == 0) PrescanMimeRecords(w);
  ApplyStructureRules(w);
  ShapeWebArchive(w);
  const bool single_part = !w->mixed && !w->related && !w->alternative && !w->inlineImages &&
                           w->alternativeField[0] == '\0';
  if (single_part) {
    WriteMainPart(w, true);
    WriteCalendarPart(w);
    return;
  }
  WriteTopLevelHeader(w);
  WriteLevels(w);
  WriteJournalReportPart(w);
  WritePlainTextPart(w);
  WriteMainPart(w, false);
  WriteCalendarPart(w);
  WriteClosings(w);
}

void MimeInitialFlags(MimeWriter* w) { InitialFlags(w); }
void MimeApplyStructureRules(MimeWriter* w) { ApplyStructureRules(w); }
bool MimeDefaultChunkBound(const VexilRTItem* item) { return DefaultChunkBound(item); }

}  // namespace qv
