// The structure of a MIME message, in every output: the structure flags
// and the pre-scan of the records that sets them, the multipart levels
// (the outermost one the message's content head), the plain-text
// alternative, the main part, the calendar part and the closings. Each
// part is written once through the call's output (part_output.h), in its
// forms (part_head.h).
//
// The nesting is mixed, then related, then alternative: a mixed message is
// also related and alternative, a related one also alternative. The
// related level's pictures are mime_related.cpp's. Parts that stages not
// built yet would write (image resources, attachments, doclink parts,
// calendar text) leave the message incomplete: the call then ends with
// ERR_QV_NOT_IMPLEMENTED.
#include <strings.h>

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
#include "export/ics_writer.h"
#include "export/mime_body.h"
#include "export/mime_internal.h"
#include "media/part_head.h"
#include "export/part_output.h"
#include "render/render_output.h"
#include "media/extract.h"
#include "platform/env.h"
#include "platform/nsf.h"
#include "platform/status.h"
#include "records/layouts.h"
#include "records/rtitemstate.h"
#include "records/rtnotes.h"
#include "records/signatures.h"
#include "render/render_output.h"
#include "session/cachedstuff.h"

namespace qv {
namespace {

constexpr WORD kSpillPlainRendering = 3;

// The values the pre-scan compares the link-carrying records' fields with.
constexpr WORD kFileHotspot = 4;
constexpr WORD kFileHotspotV4 = 10;
constexpr WORD kTableLabelPicture = 0x0002;
constexpr WORD kResourceAttachment = 2;
constexpr WORD kResourceNamed = 3;
constexpr WORD kResourceImageClass = 19;

// The paragraph definition of a paragraph with a picture background.
bool ParagraphHasPicture(const RTRecordNode* node) {
  const WORD flags = ParagraphDefinitionView(node).flags();
  const WORD flags2 = ParagraphDefinitionView(node).flags2();
  if ((flags & 0x0400) == 0 || (flags & 0x1000) != 0) return false;
  return ((flags2 & 0x2000) != 0 && (flags2 & 0x1802) == 0) ||
         ((flags2 & 0x0002) != 0 && (flags2 & 0x3800) == 0);
}


// Every level and closing is written: not a buffer's call for one part
// of the message.
bool WholeMessage(const MimeWriter* w) { return w->partNumber == 0; }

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
  w->work.pictures.resourceMissing = MimeImageResourceMissing;
  w->work.pictures.resourceContext = w;
  request.originator = originator;
  request.documentIndex = w->call->documentIndex;
  return request;
}

namespace {

// One body rendered into the current part by the chunk (null: the part
// fails, nothing to render it).
bool GenerateBody(MimeWriter* w, VexilRTChunk* chunk, const char* kind, const char* options,
                  WORD options_length, WORD spill, const ORIGINATORID* originator) {
  char attachment[kAttachmentNameBufferSize] = {};
  MimeBodyRequest request =
      MimeWriterBodyRequest(w, chunk, kind, options, options_length, spill, attachment, originator);
  return w->out->Rendered(request);
}

// The item's own body by its default chunk; a chunk that cannot render
// leaves the part empty and the call failed.
bool GenerateDefaultBody(MimeWriter* w, const char* kind, const char* options,
                         WORD options_length, WORD spill, const ORIGINATORID* originator) {
  EngineTrace(kTraceSteps, "About to GenerateHTMLToMime(%s) at %d", kind, __LINE__);
  VexilRTChunk* chunk = w->item->defaultChunk;
  if (!DefaultChunkBound(w->item)) {
    EngineTrace(kTraceSteps, "Failed to GenerateHTMLToMime(%s) at %d", kind, __LINE__);
    chunk = nullptr;
  }
  return GenerateBody(w, chunk, kind, options, options_length, spill, originator);
}

// The plain-text alternative's body: the alternative field's item when the
// note has it, else the item's own.
void GeneratePlainTextBody(MimeWriter* w) {
  VexilRTItem* item = w->item;
  if (w->alternativeField[0] != '\0' && MimeItemExists(item->noteHandle, w->alternativeField)) {
    EngineTrace(kTraceSteps, "About to GenerateHTMLToMime(Plain Text) at %d", __LINE__);
    VexilRTItem* other = new (std::nothrow) VexilRTItem(w->session);
    if (other == nullptr) {
      w->out->FailPart(kStatusOutOfMemory);
      return;
    }
    other->ConnectBackendInternal(item, w->alternativeField);
    VexilRTChunk* chunk = other->isConnected ? other->DefineChunk("Everything") : nullptr;
    GenerateBody(w, chunk, kPlainText, MimeLabelledRenderOptions(w, w->textPartHeader), 0,
                 kSpillAlternativeField, w->call->originatorId);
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
  // A collection's capsule names its navigation picture by Content-ID in
  // every document's bar: the related level that carries that picture is
  // needed even when no document holds a picture of its own.
  char capsule[kValueSize];
  if (w->call->collection != nullptr && w->json == 0 && MimeOptionValue(w, "Capsule=", capsule) &&
      (EqualsNoCase(capsule, "Yes") || std::strcmp(capsule, "1") == 0))
    w->related = true;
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
  if (w->ownMessage) {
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
      std::string header;
      if (MimeOptionValue(w, "AltMimeHeader=", value)) {
        header = value;
      } else {
        PartHead head;
        head.type = "text/plain";
        head.charset = charset;
        if (MimeOptionValue(w, "QuotedPrintable=", value) && EqualsNoCase(value, "Yes"))
          head.encoding = "quoted-printable";
        else if (!charset_given || EqualsNoCase(charset, kDefaultCharset))
          head.charset = kDefaultCharset;
        header = PartHeadLines(HeadKind::kQuotedBodyHead, w->out->forms(), head, "\r\n");
      }
      w->builtTextPartHeader = QV_STRDUP(w->session, header.c_str(), 0);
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

// The content type of the main part (its given head's), text/html when the
// head names none.
std::string MainPartType(const MimeWriter* w) {
  static constexpr char kField[] = "content-type:";
  const char* header = w->mainPartHeader != nullptr ? w->mainPartHeader : "";
  for (const char* at = header; *at != '\0'; ++at) {
    if (strncasecmp(at, kField, sizeof kField - 1) != 0) continue;
    const char* v = at + sizeof kField - 1;
    while (*v == ' ' || *v == '\t') ++v;
    const char* end = v;
    while (*end != '\0' && std::strchr("; \t\r\n", *end) == nullptr) ++end;
    if (end > v) return std::string(v, static_cast<size_t>(end - v));
  }
  return "text/html";
}

// The multipart levels, outermost first: the first one written is the
// message's own content head (the type of its root part named), each
// further one a part of the level around it. A related level's root is
// its first part: the alternative level, else the main part. A buffer's
// call for one part writes the outermost alone.
void WriteLevels(MimeWriter* w) {
  MimeOutput* out = w->out.get();
  const char* within = nullptr;
  auto level = [&](HeadKind top, HeadKind nested, const char* type, const char* boundary,
                   const char* root, const char* nested_root) {
    if (within != nullptr && !WholeMessage(w)) return;
    PartHead head;
    head.type = type;
    head.boundary = boundary;
    head.root = within == nullptr ? root : nested_root;
    if (within != nullptr) head.within = within;
    out->BeginPart(within == nullptr ? top : nested, head);
    out->EndPart();
    within = boundary;
  };
  if (w->mixed && !w->mixedInRelated) {
    PartHead head;
    head.type = "multipart/mixed";
    head.boundary = w->mixedBoundary;
    head.root = w->envelope == 1 ? "message/rfc822" : w->envelope == 2 ? "" : "text/html";
    // The envelope tells a reader without MIME what it holds.
    if (w->envelope > 0) head.preamble = "This is a multipart message in MIME format.";
    out->BeginPart(HeadKind::kMixedLevel, head);
    out->EndPart();
    within = w->mixedBoundary;
  }
  if (w->related) {
    const std::string root = w->alternative ? "multipart/alternative" : MainPartType(w);
    level(HeadKind::kRelatedLevel, HeadKind::kNestedRelatedLevel, "multipart/related",
          w->relatedBoundary, root.c_str(), root.c_str());
  }
  if (w->alternative)
    level(HeadKind::kAlternativeLevel, HeadKind::kNestedAlternativeLevel, "multipart/alternative",
          w->alternativeBoundary, "text/html", "");
}

// A part whose head the caller gives (or the writer built).
PartHead GivenHead(const std::string& lines, const char* within) {
  PartHead head;
  head.given = lines;
  if (within != nullptr) head.within = within;
  return head;
}

// The envelope's first part: the journal report, when the caller gives
// its header; its body is the session's "JournalHeader" stream, or in the
// note the header file attached to it (UseHeaderFile= at envelope level 2).
void WriteJournalReportPart(MimeWriter* w) {
  if (w->envelope == 0 || w->textPartHeader == nullptr || w->textPartHeader[0] == '\0') return;
  MimeOutput* out = w->out.get();
  const std::string lines = MimePartHeaderText(w->textPartHeader, w->newline);
  out->BeginPart(HeadKind::kJournalReport, GivenHead(lines, w->mixedBoundary));
  MimeOutput::Prepared report;
  report.cachedStream = kJournalHeaderStream;
  if (w->useHeaderFile != nullptr && w->useHeaderFile[0] != '\0') report.attachment = w->useHeaderFile;
  out->PreparedText(report);
  out->EndPart();
}

// The plain-text alternative of the whole message: in memory (part 0), in
// a file, where an export asks for it with its text part header just as a
// buffer does (a reader without HTML shows it), and in the note's own
// message. An envelope has none: its text part header is the journal
// report's, and it opens no alternative level the part could stand in.
void WritePlainTextPart(MimeWriter* w) {
  if (!WholeMessage(w) || w->textPartHeader == nullptr || w->textPartHeader[0] == '\0') return;
  if (w->envelope > 0) return;
  MimeOutput* out = w->out.get();
  const std::string lines = MimePartHeaderText(w->textPartHeader, w->newline);
  out->BeginPart(HeadKind::kPlainText, GivenHead(lines, w->alternativeBoundary));
  GeneratePlainTextBody(w);
  out->EndPart();
}

// The main part's body: the item rendered (convert_first 1), the journaled
// message of an envelope, or what the caller prepared (a cached stream, an
// attached file), else the item as plain text.
void WriteMainBody(MimeWriter* w) {
  const MimeCall& call = *w->call;
  EngineTrace(kTraceSteps, "convert_first=%s at %d", w->convertFirst == 1 ? "True" : "False",
              __LINE__);
  if (w->convertFirst == 1) {
    const char* kind = call.bodyKind != nullptr && call.bodyKind[0] != '\0' ? call.bodyKind : "HTML";
    GenerateDefaultBody(w, kind, MimeLabelledRenderOptions(w, w->mainPartHeader), 0, kSpillDefaultChunk,
                        &w->evalOriginator);
    return;
  }
  // An attached body: the file named as the body's source, else the one the
  // options attached (by its name after the last path separator).
  std::string attached_name;
  const char* attached = w->useAttachedFile;
  if (attached == nullptr && w->attachedFile != nullptr) {
    const char* name = w->attachedFile;
    for (const char* c = w->attachedFile; *c != '\0'; ++c)
      if (*c == '\\' || *c == '/') name = c + 1;
    attached_name = name;
    attached = attached_name.c_str();
  }
  MimeOutput::Prepared prepared;
  prepared.attachment = attached;
  if (w->envelope > 0) {
    // The journaled message as the call found it (cached stream or attached
    // file), without the separator line it begins with (no header of the
    // message). Without it the envelope would go out incomplete.
    std::string_view message = w->journaledMessage;
    if (message.compare(0, 5, "From ") == 0) {
      const size_t end = message.find('\n');
      message.remove_prefix(end == std::string_view::npos ? message.size() : end + 1);
    }
    prepared.message = true;
    prepared.hasText = w->useCachedFile != nullptr || w->useAttachedFile != nullptr;
    prepared.text = message;
  } else {
    if (w->useCachedFile != nullptr) prepared.cachedStream = kActOnTextStream;
    prepared.renderOtherwise = true;
  }
  if (w->out->PreparedText(prepared) != PreparedBody::kRenderPlain) return;
  GenerateDefaultBody(w, kPlainText, w->mimeOptions, 0, kSpillPlainRendering, call.originatorId);
  for (int& flag : w->linkIcons) flag = 0;
  w->iconFlag = 0;
}

void WriteMainPart(MimeWriter* w, bool single_part) {
  if (w->skipHtml) return;
  const char* within = single_part      ? nullptr
                       : w->envelope > 0 ? w->mixedBoundary
                       : w->alternative  ? w->alternativeBoundary
                                         : w->relatedBoundary;
  const std::string lines = MimePartHeaderText(w->mainPartHeader, w->newline);
  w->out->BeginPart(HeadKind::kMainPart, GivenHead(lines, within));
  WriteMainBody(w);
  // A main part the call failed in is not stored in the note.
  w->out->EndPart(w->pending == NOERROR);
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
  MimeOutput* out = w->out.get();
  const std::string lines = MimePartHeaderText(w->calendarPartHeader.c_str(), w->newline);
  out->BeginPart(HeadKind::kCalendarPart,
                 GivenHead(lines, w->envelope > 0 ? w->mixedBoundary : w->alternativeBoundary));
  std::string text;
  const STATUS status = CalendarPartText(w->item, static_cast<WORD>(w->calendarKind),
                                         w->mimeOptions, w->calendarEncoding.c_str(), w->newline, &text);
  if (status != NOERROR) {
    out->FailPart(status);
    return;
  }
  out->TextBody(text);
  out->EndPart();
}

// The parts of the mixed level: doclink parts, or the attachments.
void WriteMixedParts(MimeWriter* w) {
  if (w->call->linkPartCount > 0)
    MimeDoclinkParts(w);
  else
    MimeAttachmentStage(w);
}

// A level's closing delimiter.
void CloseLevel(MimeWriter* w, HeadKind kind, const char* boundary) {
  PartHead head;
  if (boundary != nullptr) head.within = boundary;
  w->out->BeginPart(kind, head);
  w->out->EndPart();
}

void WriteClosings(MimeWriter* w) {
  if (w->alternative) {
    CloseLevel(w, HeadKind::kAlternativeEnd, w->alternativeBoundary);
  } else if (w->related) {
    // The page is a part of the related level itself: the line end before
    // the next delimiter is the delimiter's, whatever the page ends with.
    CloseLevel(w, HeadKind::kPageEnd, nullptr);
  }
  if (w->related) {
    MimeRelatedStage(w);
    if (w->mixedInRelated) WriteMixedParts(w);
    if (WholeMessage(w)) CloseLevel(w, HeadKind::kRelatedEnd, w->relatedBoundary);
  }
  MimePicturesCarried(w);
  if (w->mixed && !w->mixedInRelated) {
    WriteMixedParts(w);
    if (WholeMessage(w)) CloseLevel(w, HeadKind::kMixedEnd, w->mixedBoundary);
  }
}

// An item that is not rich text: its text, as it is.
void WriteItemText(MimeWriter* w) {
  char* text = static_cast<char*>(QV_ALLOC(w->session, kTextItemLimit + 1, 0));
  if (text == nullptr) {
    MimeSetPending(w, kStatusOutOfMemory);
    return;
  }
  text[0] = '\0';
  const WORD length = ItemToText(w->item->noteHandle, w->item->itemName, text, kTextItemLimit + 1,
                                 ';');
  // The JSON rendition holds the text as the data of a part of its own.
  if (w->json) {
    PartHead head;
    head.given = "Content-Type: text/plain\n";
    w->out->BeginPart(HeadKind::kMainPart, head);
  }
  MimePut(w, text, length);
  if (w->json) w->out->EndPart();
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
  for (RTRecordNode* node = list != nullptr ? list->head : nullptr; node != nullptr;
       node = node->next) {
    if (w->related && w->mixed) return;
    const WORD signature = node->signature;
    switch (signature) {
      case SIG_CD_IMAGEHEADER:
      case SIG_CD_BITMAPHEADER:  // an old bitmap goes out as a GIF part
        if (!in_file_hotspot) w->related = w->inlineImages = true;
        break;
      case SIG_CD_HOTSPOTBEGIN: {
        const WORD type = HotspotBeginView(node).type();
        const WORD data_length = HotspotBeginView(node).data_length();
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
        if ((TableLabelView(node).flags() & kTableLabelPicture) != 0)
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
        if (!IsResource(signature)) break;
        if (ResourceView(node).type() == kResourceAttachment) {
          w->related = w->mixed = w->alternative = true;
          return;
        }
        if (ResourceView(node).resource_class() == kResourceImageClass &&
            ResourceView(node).type() == kResourceNamed &&
            ResourceView(node).server_hint_length() == 0 &&
            ResourceView(node).file_hint_length() == 0 && ResourceView(node).length1() > 0) {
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
  if (w->envelope == 0 && w->out->WritesItemText(w->itemType)) {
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
  WriteLevels(w);
  WriteJournalReportPart(w);
  WritePlainTextPart(w);
  WriteMainPart(w, false);
  WriteCalendarPart(w);
  WriteClosings(w);
}

}  // namespace qv
