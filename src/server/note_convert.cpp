// The conversion of one prepared note: the MIME written into the note in
// place (an HTML main part with an optional plain-text alternative, or a
// plain-text body for simple Message Processor mail), the version stamp,
// and the clean-up of the item and of a form rendered into $QVBody.
#include <cstdio>
#include <cstring>

#include "LSXLsiSession.h"
#include "VexilRTChunk.h"
#include "VexilRTItem.h"
#include "chunk/text_complexity.h"
#include "core/errhook.h"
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

namespace qv {

namespace {

// Line end of header texts written into the note: the stored MIME parts
// end their header lines with CR LF.
constexpr char kInPlaceLineEnd[] = "\r\n";
constexpr WORD kSubjectSize = 81;  // 80 characters
constexpr char kStoredFormOptions[] = "RemoveFields='Yes' Form='Memo'";
constexpr char kConvertedText[] = "Converted to MIME by Quorvanta Pellucor";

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

// The character set of the parts: UTF-8 quoted-printable under
// QRVAQuotedPrintable or for multibyte text, else iso-8859-1; its items go
// into the option text. True for UTF-8.
bool ChooseCharset(NoteWork* w) {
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

void Convert(NoteWork* w, const char* body_kind) {
  VexilRTItem* item = w->item;
  item->ConvertToMIME("Body", w->mainPartHeader,
                      w->textPartHeader[0] != '\0' ? w->textPartHeader : nullptr, body_kind,
                      w->options, Length(w), w->options, Length(w), nullptr, 0, nullptr);
  w->convertStatus = item->status;
  w->converted = item->status == NOERROR;
  if (w->converted) ++w->ctx->conversions;
}

// HTML main part, with the plain-text alternative under QRVAIncludePlainText.
void ConvertFirstPart(NoteWork* w) {
  const QVServerConfig* config = w->ctx->config;
  const bool plain_text = config != nullptr && config->include_plain_text != 0;
  const char* nl = kInPlaceLineEnd;
  if (DebugLevel() > 2) TaskLogMessage("DBG: about to convert in first part", 0);
  w->textPartHeader[0] = '\0';
  if (ChooseCharset(w)) {
    std::snprintf(w->mainPartHeader, sizeof w->mainPartHeader,
                  "Content-type: text/html; charset=%s  %sContent-Transfer-Encoding: quoted-printable",
                  w->charset, nl);
    if (plain_text)
      std::snprintf(w->textPartHeader, sizeof w->textPartHeader,
                    "Content-type: text/plain; charset=\"%s\" %sContent-Transfer-Encoding: "
                    "quoted-printable",
                    w->charset, nl);
    if (DebugLevel() > 2) TaskLogMessage("DBG: about to convert in first part with multibyte chars", 0);
  } else {
    std::snprintf(w->mainPartHeader, sizeof w->mainPartHeader,
                  "Content-type: text/html; charset=%s  %sContent-Disposition: inline", w->charset, nl);
    if (plain_text)
      std::snprintf(w->textPartHeader, sizeof w->textPartHeader,
                    "Content-type: text/plain; charset=%s  %sContent-Disposition: inline", w->charset,
                    nl);
    if (DebugLevel() > 2)
      TaskLogMessage("DBG: about to convert in first part with %s chars", 0, w->charset);
  }
  if (DebugLevel() > 2) TaskLogMessage("DBG: output_name=%s", 0, "Body");
  Convert(w, "HTML");
  if (DebugLevel() > 1) RaiseErrorText(kConvertedText);
  if (DebugLevel() > 2) TaskLogMessage("%s", 0, kConvertedText);
}

// A plain-text body for Message Processor mail whose text is simple.
void ConvertSecondPart(NoteWork* w) {
  const char* nl = kInPlaceLineEnd;
  if (DebugLevel() > 2) TaskLogMessage("DBG: about to convert in second part", 0);
  w->textPartHeader[0] = '\0';
  if (ChooseCharset(w)) {
    std::snprintf(w->mainPartHeader, sizeof w->mainPartHeader,
                  "Content-Transfer-Encoding: quoted-printable%sContent-type: text/plain; charset=%s ",
                  nl, w->charset);
  } else {
    std::snprintf(w->mainPartHeader, sizeof w->mainPartHeader, "Content-type: text/plain; charset=%s ",
                  w->charset);
  }
  Convert(w, "Plain Text");
  if (DebugLevel() > 1) RaiseErrorText("Converted to MIME by Quorvanta");
  if (DebugLevel() > 2) TaskLogMessage("%s", 0, kConvertedText);
}

void AnnounceConversion(NoteWork* w) {
  if (DebugLevel() > 1) {
    char subject[kSubjectSize];
    NoteItemText(w->note, "Subject", subject, sizeof subject);
    if (subject[0] != '\0') {
      char line[kSubjectSize + 40];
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
  if (second_part)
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
