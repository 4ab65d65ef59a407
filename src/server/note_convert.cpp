// The conversion of one prepared note: the MIME written into the note in
// place (an HTML main part with an optional plain-text alternative, or a
// plain-text body for simple Message Processor mail), the version stamp,
// and the clean-up of the item and of a form rendered into $QVBody.
#include <cstdio>
#include <new>
#include <cstring>

#include "LSXLsiSession.h"
#include "VexilRTChunk.h"
#include "VexilRTItem.h"
#include "chunk/text_complexity.h"
#include "core/errhook.h"
#include "media/attachment_write.h"
#include "options/dbhelpers.h"
#include "options/text.h"
#include "platform/nsf.h"
#include "platform/task.h"
#include "records/rtitemstate.h"
#include "records/rtnotes.h"
#include "server/jobcontext.h"
#include "server/note_work.h"
#include "server/process_note.h"
#include "server/qvtexts.h"
#include "server/settings.h"
#include "session/cachedstuff.h"

namespace qv {

namespace {

// Line end of header texts written into the note: the stored MIME parts
// end their header lines with CR LF.
constexpr char kStoredFormOptions[] = "RemoveFields='Yes' Form='Memo'";
constexpr char kConvertedText[] = "Converted to MIME by Quorvanta Pellucor";
constexpr DWORD kJournalStreamCapacity = 0x4000;
constexpr DWORD kQVOneSegBufferSize = 65405;  // the session's one-segment buffer
constexpr std::size_t kJournalNameSize = 64;

// Whether the chunk's text needs the rich (HTML) rendering. A chunk that
// cannot tell counts as complex, so such mail keeps its rich form.
bool TextIsComplex(VexilRTChunk* chunk) {
  return ChunkTextComplexity(chunk) != TextComplexity::kPlain;
}

WORD Length(const NoteWork* w) { return static_cast<WORD>(w->optionsLength); }

// The item's records loaded, as the writer would load them, so that the
// character-set test sees the body's text.
void LoadForScan(VexilRTItem* item) {
  if (item->state != nullptr && item->state->loadedRecords == nullptr)
    item->state->loadedRecords = LoadItemRecords(item, nullptr, 0, 0, nullptr, nullptr);
}

}  // namespace

bool ChooseNoteCharset(NoteWork* w) {
  const QVServerConfig* config = w->ctx->config;
  bool utf8 = config != nullptr && config->quoted_printable != 0;
  if (!utf8) {
    LoadForScan(w->item);
    utf8 = HasMultibyteText(w->item, 1) != 0;
  }
  std::snprintf(w->charset, sizeof w->charset, "%s", utf8 ? "UTF-8" : "iso-8859-1");
  AppendOptionText(w->options, kQVOptionTextSize, &w->optionsLength,
                   utf8 ? " charset='%s' ContentTransferEncoding='quoted-printable' " : " charset='%s' ",
                   w->charset);
  return utf8;
}

void RenderMessageToActOnText(NoteWork* w) {
  DWORD length = kQVOneSegBufferSize;
  WORD attachments = 0;
  WORD result_word = 0;
  w->item->GenerateMIMEForRTItem(0, w->mainPartHeader.c_str(), nullptr, "HTML", w->options, Length(w), w->options,
                                 Length(w), w->ctx->session->GetOneSegBuffer(), &length,
                                 static_cast<VexilCollection*>(nullptr), nullptr, nullptr, nullptr, &attachments,
                                 &result_word);
}

namespace {

void Convert(NoteWork* w, const char* body_kind) {
  VexilRTItem* item = w->item;
  item->ConvertToMIME("Body", w->mainPartHeader.c_str(),
                      !w->textPartHeader.empty() ? w->textPartHeader.c_str() : nullptr, body_kind,
                      w->options, Length(w), w->options, Length(w), nullptr, 0, nullptr);
  w->convertStatus = item->status;
  w->converted = item->status == NOERROR;
  if (w->converted) ++w->ctx->conversions;
}

// HTML main part, with the plain-text alternative under QRVAIncludePlainText.
void ConvertFirstPart(NoteWork* w) {
  const QVServerConfig* config = w->ctx->config;
  const bool plain_text = config != nullptr && config->include_plain_text != 0;
  if (DebugLevel() > 2) TaskLogMessage("DBG: about to convert in first part", 0);
  w->textPartHeader.clear();
  const bool utf8 = ChooseNoteCharset(w);
  w->mainPartHeader = HtmlPartHead(HeadOutput::kInPlace, w->charset, utf8);
  // The plain text holds the note's characters as they are: quoted-printable
  // in every character set, so a 7-bit transport keeps its 8-bit bytes.
  if (plain_text) w->textPartHeader = PlainPartHead(HeadOutput::kInPlace, w->charset, true);
  if (DebugLevel() > 2) {
    if (utf8)
      TaskLogMessage("DBG: about to convert in first part with multibyte chars", 0);
    else
      TaskLogMessage("DBG: about to convert in first part with %s chars", 0, w->charset);
  }
  if (DebugLevel() > 2) TaskLogMessage("DBG: output_name=%s", 0, "Body");
  Convert(w, "HTML");
  if (DebugLevel() > 1) RaiseErrorText(kConvertedText);
  if (DebugLevel() > 2) TaskLogMessage("%s", 0, kConvertedText);
}

// A plain-text body for Message Processor mail whose text is simple.
void ConvertSecondPart(NoteWork* w) {
  if (DebugLevel() > 2) TaskLogMessage("DBG: about to convert in second part", 0);
  w->textPartHeader.clear();
  ChooseNoteCharset(w);
  // The text holds the note's characters as they are: quoted-printable in
  // every character set, so a 7-bit transport keeps its 8-bit bytes.
  w->mainPartHeader = PlainBodyHead(HeadOutput::kInPlace, w->charset, true);
  Convert(w, "Plain Text");
  if (DebugLevel() > 1) RaiseErrorText("Converted to MIME by Quorvanta");
  if (DebugLevel() > 2) TaskLogMessage("%s", 0, kConvertedText);
}

// The "JournalHeader" stream the writer caches the journal report's header
// lines in, made before the message is rendered.
void PrepareJournalHeader(NoteWork* w, WORD handling) {
  LSXLsiSession* session = w->ctx->session;
  if (handling <= 1 && !session->CachedStuffExists(kJournalHeaderStream) && DebugLevel() > 0)
    TaskLogMessage("DBG: Not creating cached stuff for JournalHeader when it does not exist exist", 0);
  if (handling > 1 || !session->CachedStuffExists(kJournalHeaderStream))
    session->CreateCachedStuff(kJournalStreamCapacity, kJournalHeaderStream);
}

// The journal report of the mail in the journal note's Body: the message
// rendered into the session's "ActOnText" stream, attached to the journal
// note under the attachment name (with the cached header lines as
// "JournalHeader.txt" when QRVADelvaneJrn is above 1), then the journal
// note's Body written in place as the envelope around that attachment. A
// step that fails ends the conversion with its status: the journal note is
// then not saved.
void ConvertJournal(NoteWork* w, bool already_mime) {
  QVJobContext* ctx = w->ctx;
  LSXLsiSession* session = ctx->session;
  const QVServerConfig* config = ctx->config;
  const WORD handling = config != nullptr ? config->journal_header_handling : 0;
  // A journal report always carries the message as its attached part: an
  // envelope of kind 0 would be a report without the mail.
  const WORD envelope = handling > 0 ? handling : 1;
  char name[kJournalNameSize];
  QVExportAttachmentName(w->note, kQVFormatEml, name, sizeof name);
  w->textPartHeader.clear();
  std::string envelope_header;
  if (already_mime) {
    std::snprintf(w->charset, sizeof w->charset, "utf-8");
    AppendOptionText(w->options, kQVOptionTextSize, &w->optionsLength, " charset='%s' ", w->charset);
    w->mainPartHeader = HtmlPartHead(HeadOutput::kInPlace, w->charset, false);
    envelope_header = JournaledMessageHead(HeadOutput::kInPlace, w->charset, true, true,
                                           handling == 3 ? name : nullptr);
  } else {
    const bool utf8 = ChooseNoteCharset(w);
    w->mainPartHeader = HtmlPartHead(HeadOutput::kInPlace, w->charset, utf8);
    envelope_header = JournaledMessageHead(HeadOutput::kInPlace, w->charset, false, utf8,
                                           handling == 3 ? name : nullptr);
  }
  if (DebugLevel() > 2) TaskLogMessage("DBG: about to convert in first part with %s chars", 0, w->charset);
  PrepareJournalHeader(w, handling);

  // The message itself, into the "ActOnText" stream.
  VexilRTItem* item = w->item;
  RenderMessageToActOnText(w);
  if (item->status != NOERROR) {
    w->convertStatus = item->status;
    return;
  }
  if (DebugLevel() > 2) TaskLogMessage("DBG: about to CreateAttachmentBackendFromCache", 0);
  STATUS s = NOERROR;
  if (handling > 1) {
    s = CreateAttachmentBackendFromCache(session, ctx->job_db, ctx->journal_note, w->note, "JournalHeader.txt",
                                         kJournalHeaderStream);
    session->CleanUpCachedStuff(kJournalHeaderStream);
    if (s != NOERROR) {
      w->convertStatus = s;
      return;
    }
  }
  s = CreateAttachmentBackendFromCache(session, ctx->job_db, ctx->journal_note, w->note, name, kActOnTextStream);
  session->CleanUpCachedStuff(kActOnTextStream);
  if (DebugLevel() > 2) TaskLogMessage("DBG: finished with CreateAttachmentBackendFromCache (for journal)", s);
  if (s != NOERROR) {
    w->convertStatus = s;
    return;
  }
  AppendOptionText(w->options, kQVOptionTextSize, &w->optionsLength,
                   already_mime ? " UseAttachedFile='%s' %s Envelope='%d' OverrideSave='Yes' Overwrite='yes' "
                                : " UseAttachedFile='%s' %s Envelope='%d' Overwrite='yes' ",
                   name, handling > 1 ? "UseHeaderFile='JournalHeader.txt'" : "", static_cast<int>(envelope));

  // The envelope, in place in the journal note's Body.
  delete w->item;
  w->item = new (std::nothrow) VexilRTItem(session);
  if (w->item == nullptr) {
    w->convertStatus = ERR_QV_NO_MEMORY;
    return;
  }
  w->item->CreateBackend(ctx->journal_note, "Body", 1);
  if (already_mime)
    AppendOptionText(w->options, kQVOptionTextSize, &w->optionsLength, " charset='%s' ", w->charset);
  w->textPartHeader = JournalReportHead(HeadOutput::kInPlace, w->charset);
  w->item->ConvertToMIME("Body", envelope_header.c_str(), w->textPartHeader.c_str(), "HTML", w->options,
                         Length(w), w->options, Length(w), nullptr, 0, nullptr);
  w->convertStatus = w->item->status;
  w->converted = w->item->status == NOERROR;
  w->textPartHeader.clear();
  if (w->converted) ++ctx->conversions;
  if (DebugLevel() > 1) RaiseErrorText("Generated to MIME by Quorvanta Pellucor");
  if (DebugLevel() > 2) TaskLogMessage("%s", 0, "Generated to MIME by Quorvanta Pellucor");
}

void AnnounceConversion(NoteWork* w) {
  if (DebugLevel() > 1) {
    char subject[kLogTextSize];
    ReadLogText(w->note, "Subject", subject, sizeof subject, "");
    if (subject[0] != '\0') {
      char line[kLogTextSize + 40];
      std::snprintf(line, sizeof line, "Quorvanta: Converting email '%s'", subject);
      TaskLogMessage("%s", 0, line);
      RaiseErrorText(line);
    } else {
      RaiseErrorText("Quorvanta: Converting email");
    }
  }
  if (DebugLevel() > 2) TaskLogMessage("DBG: about to convert", 0);
}

void ConvertConnectedItem(NoteWork* w) {
  QVJobContext* ctx = w->ctx;
  VexilRTItem* item = w->item;
  AnnounceConversion(w);
  if (item->GetContainerType() == kContainerMime && ctx->process_kind == kQVKindMailMonitor)
    return;  // Message Processor mail already in MIME is left as it is
  if (ctx->process_kind == kQVKindJournal && item->GetContainerType() == kContainerMime) {
    ConvertJournal(w, true);
    return;
  }
  // The records are loaded here, once for the scans and the writer, so that
  // a body that does not load whole (a record cut or damaged, the rest of
  // the item lost) is not converted: the message would leave the rest out.
  if (item->GetContainerType() != kContainerMime && item->state != nullptr &&
      item->state->loadedRecords == nullptr) {
    STATUS load = NOERROR;
    item->state->loadedRecords = LoadItemRecords(item, nullptr, 0, 0, nullptr, &load);
    if (load != NOERROR) {
      w->convertStatus = load;
      return;
    }
  }
  const QVServerConfig* config = ctx->config;
  const bool second_part = ctx->process_kind == kQVKindMailMonitor && config != nullptr &&
                           config->detect_plain_text != 0 && item->defaultChunk != nullptr &&
                           !TextIsComplex(item->defaultChunk);
  if (ctx->process_kind == kQVKindExport)
    ExportConnectedItem(w);  // a note already in MIME too: it loads nothing above
  else if (ctx->process_kind == kQVKindJournal)
    ConvertJournal(w, false);
  else if (second_part)
    ConvertSecondPart(w);
  else
    ConvertFirstPart(w);

  // The stamp: a custom form database left open is closed first.
  if (ctx->custom_form_db != NULLHANDLE) {
    DbClose(ctx->custom_form_db);
    ctx->custom_form_db = NULLHANDLE;
  }
  if (w->converted && (ctx->message_processor_mark != 0 || ctx->gate_value != 0) &&
      ctx->process_kind == kQVKindMailMonitor) {
    ItemSetText(w->note, kQVVersionItem, kQVVersion, static_cast<WORD>(sizeof kQVVersion - 1));
  }
}

}  // namespace

void ConvertNote(NoteWork* w) {
  if (w->item != nullptr && w->item->isConnected) {
    ConvertConnectedItem(w);
  } else if (DebugLevel() > 2) {
    TaskLogMessage("RTItem object not connected at %d", 0, 4895);
  }

  // Clean-up of the item (its default chunk goes with it) and of a form
  // rendered into $QVBody.
  delete w->item;
  w->item = nullptr;
  if (DebugLevel() > 2) TaskLogMessage("Exiting Try at %d", 0, 4917);
  if (GetItemDataType(w->note, kQVRenderedItem) != 0) {
    if (DebugLevel() > 2) TaskLogMessage("Cleaning up $QVBody at %d", 0, 4990);
    ItemDelete(w->note, kQVRenderedItem, 0);
    UnstoreFormItems(w->ctx->session, w->note, kStoredFormOptions, 1);
    w->result = 0;
  }
}

}  // namespace qv
