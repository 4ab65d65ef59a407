// The export of one prepared note to the document's output (its own file,
// or the staging file of the job's stream): a note already in MIME as it
// is (or as an XHTML page), a rich-text note converted to a MIME message,
// an HTML page or a calendar object, or either inside the journal envelope
// of -jrn:. Also the time zones an iCalendar export collects first.
#include <cstdio>
#include <cstring>
#include <new>
#include <strings.h>
#include <vector>

#include "LSXLsiSession.h"
#include "VexilRTItem.h"
#include "core/errhook.h"
#include "export/timezone_ics.h"
#include "platform/nsf.h"
#include "platform/status.h"
#include "platform/task.h"
#include "records/rtnotes.h"
#include "server/export_output.h"
#include "server/jobcontext.h"
#include "server/note_work.h"
#include "server/process_note.h"
#include "server/settings.h"
#include "session/cachedstuff.h"

namespace qv {

namespace {

constexpr DWORD kJournalStreamCapacity = 0x4000;
constexpr WORD kWholeDocument = 0xFFFF;     // part number -1 of the stream calls
constexpr std::size_t kStatusTextSize = 256;
constexpr std::size_t kNameSize = 64;
constexpr WORD kStartTimeZoneChars = 200;

WORD Length(const NoteWork* w) { return static_cast<WORD>(w->optionsLength); }

WORD JournalHandling(const NoteWork* w) {
  const QVServerConfig* config = w->ctx->config;
  return config != nullptr ? config->journal_header_handling : 0;
}

// The item's status after an export call: any status but 0, 546 included,
// fails the document, with the platform's text of it in the error log.
// generation names the call in the line ("HTML" or "MIME"), or is null.
bool Succeeded(NoteWork* w, const char* generation) {
  const STATUS s = w->item->status;
  if (s == NOERROR) return true;
  w->convertStatus = s;
  QVJobContext* ctx = w->ctx;
  if (ctx->error_log != nullptr) {
    char text[kStatusTextSize + 1] = {};
    StatusGetText(0, s, text, kStatusTextSize);
    if (generation != nullptr)
      std::fprintf(ctx->error_log, "Error '%s' returned when generating %s in %s\n", text, generation,
                   w->unidText);
    else
      std::fprintf(ctx->error_log, "Error '%s' returned when generating %s\n", text, w->unidText);
    std::fflush(ctx->error_log);
  }
  return false;
}

void Exported(NoteWork* w, bool counted) {
  w->exported = true;
  if (counted) ++w->ctx->conversions;
}

// The message as a calendar object. The first-item mark is cleared only
// once an object went out whole, and a time zone written for a document
// that failed is written again for the next.
void ExportCalendar(NoteWork* w) {
  QVJobContext* ctx = w->ctx;
  std::vector<timezone_ics_info*> unwritten;
  for (timezone_ics_info* z = ctx->timezones; z != nullptr; z = z->next)
    if (z->written == 0) unwritten.push_back(z);
  int first = ctx->first_item_mark != 0 ? 1 : 0;
  w->item->GenerateICSForRTItem("HTML", w->options, Length(w), nullptr, nullptr, nullptr, nullptr,
                                w->exportNote.out, &first, ctx->timezones, 0);
  if (!Succeeded(w, nullptr)) {
    for (timezone_ics_info* z : unwritten) z->written = 0;
    return;
  }
  ctx->first_item_mark = static_cast<DWORD>(first);
  Exported(w, true);
}

// The whole document as one MIME message, or as one HTML page, on the
// document's output.
void ExportMessage(NoteWork* w, const char* generation, const char* text_part_header, bool counted) {
  VexilRTItem* item = w->item;
  item->status = NOERROR;
  if (w->ctx->output_format == kQVFormatHtm) {
    DWORD result_word = 0;
    item->GenerateHTMLForRTItem(kWholeDocument, generation, w->options, Length(w), nullptr, &result_word,
                                nullptr, nullptr, w->exportNote.out, nullptr, nullptr);
    if (Succeeded(w, counted ? nullptr : "HTML")) Exported(w, counted);
    return;
  }
  WORD attachments = 0;
  WORD result_word = 0;
  item->GenerateMIMEForRTItem(-1, w->mainPartHeader.c_str(), text_part_header, "HTML", w->options, Length(w),
                              w->options, Length(w), nullptr, nullptr, static_cast<ActOnTextCallback>(nullptr),
                              nullptr, w->exportNote.out, &attachments, &result_word);
  if (Succeeded(w, counted ? nullptr : "MIME")) Exported(w, counted);
}

// The journal envelope of -jrn: the message rendered into the session's
// "ActOnText" stream, then written to the document's output as the
// attached message of an envelope the writer builds around it.
void ExportEnvelope(NoteWork* w, const char* envelope_header, const char* name) {
  QVJobContext* ctx = w->ctx;
  LSXLsiSession* session = ctx->session;
  const WORD handling = JournalHandling(w);
  session->CreateCachedStuff(kJournalStreamCapacity, kJournalHeaderStream);
  w->item->status = NOERROR;
  RenderMessageToActOnText(w);
  if (!Succeeded(w, nullptr)) {
    session->CleanUpCachedStuff(kJournalHeaderStream);
    return;
  }
  if (DebugLevel() > 2) TaskLogMessage("DBG: finished with CreateAttachmentBackendFromCache", 0);
  AppendOptionText(w->options, kQVOptionTextSize, &w->optionsLength,
                   " UseCachedFile='%s' %s Envelope='%d' Overwrite='yes' ", name,
                   handling > 1 ? "UseHeaderCache='JournalHeader.txt'" : "", static_cast<int>(handling));
  if (ctx->scope == kQVScopeUnid)
    AppendOptionText(w->options, kQVOptionTextSize, &w->optionsLength, " ScopeUNID=Yes ");

  // The envelope, written by a fresh item on the note's Body.
  delete w->item;
  w->item = new (std::nothrow) VexilRTItem(session);
  if (w->item == nullptr) {
    w->convertStatus = ERR_QV_NO_MEMORY;
    session->CleanUpCachedStuff(kJournalHeaderStream);
    return;
  }
  w->item->CreateBackend(w->note, "Body", 1);
  w->textPartHeader = JournalReportHead(HeadOutput::kFile, w->charset);
  w->item->ConvertToMIME("Body", envelope_header, w->textPartHeader.c_str(), "HTML", w->options, Length(w),
                         w->options, Length(w), nullptr, 0, w->exportNote.out);
  w->textPartHeader.clear();
  if (Succeeded(w, nullptr)) Exported(w, true);
  session->CleanUpCachedStuff(kJournalHeaderStream);
}

// A note already in MIME: its parts as they are (an htm page through the
// XHTML generation), or inside the journal envelope.
void ExportMimeNote(NoteWork* w) {
  const WORD handling = JournalHandling(w);
  std::snprintf(w->charset, sizeof w->charset, "utf-8");
  AppendOptionText(w->options, kQVOptionTextSize, &w->optionsLength, " charset='%s' ", w->charset);
  w->mainPartHeader = HtmlPartHead(HeadOutput::kFile, w->charset, false);
  if (DebugLevel() > 2) TaskLogMessage("DBG: about to convert in first part with %s chars", 0, w->charset);
  if (w->ctx->output_format == kQVFormatIcs) {
    ExportCalendar(w);
  } else if (handling == 0) {
    ExportMessage(w, "XHTML", nullptr, false);
  } else {
    char name[kNameSize];
    QVExportAttachmentName(w->note, w->ctx->output_format, name, sizeof name);
    const std::string envelope =
        JournaledMessageHead(HeadOutput::kFile, w->charset, true, true, handling == 3 ? name : nullptr);
    ExportEnvelope(w, envelope.c_str(), name);
  }
  w->ctx->session->CleanUpCachedStuff(kActOnTextStream);
}

// A rich-text note converted: a MIME message (with the plain-text
// alternative under QRVAIncludePlainText, but for a web archive), an HTML
// page, a calendar object, or the message inside the journal envelope.
void ExportRichTextNote(NoteWork* w) {
  QVJobContext* ctx = w->ctx;
  const QVServerConfig* config = ctx->config;
  const WORD handling = JournalHandling(w);
  const bool utf8 = ChooseNoteCharset(w);
  w->mainPartHeader = HtmlPartHead(HeadOutput::kFile, w->charset, utf8);
  if (handling != 0) {
    char name[kNameSize];
    QVExportAttachmentName(w->note, ctx->output_format, name, sizeof name);
    const std::string envelope =
        JournaledMessageHead(HeadOutput::kFile, w->charset, false, utf8, handling == 3 ? name : nullptr);
    ExportEnvelope(w, envelope.c_str(), name);
  } else if (ctx->output_format == kQVFormatIcs) {
    ExportCalendar(w);
  } else {
    // A web archive is a page: a browser shows the first document part of
    // it, which the plain-text alternative would be. Mail takes it.
    const bool plain_text = config != nullptr && config->include_plain_text != 0 &&
                            ctx->output_format != kQVFormatMht;
    if (plain_text) w->textPartHeader = PlainPartHead(HeadOutput::kFile, w->charset, true);
    ExportMessage(w, "HTML", plain_text ? w->textPartHeader.c_str() : nullptr, true);
    w->textPartHeader.clear();
  }
  ctx->session->CleanUpCachedStuff(kActOnTextStream);
}

}  // namespace

void ExportConnectedItem(NoteWork* w) {
  if (DebugLevel() > 2 && w->item->GetContainerType() == kContainerMime)
    TaskLogMessage("DBG: about to generate when already in MIME", 0);
  if (w->item->GetContainerType() == kContainerMime)
    ExportMimeNote(w);
  else
    ExportRichTextNote(w);
}

bool IsCalendarExportForm(const char* form) {
  return strcasecmp(form, "Appointment") == 0 || strcasecmp(form, "Task") == 0 ||
         strcasecmp(form, "JournalEntry") == 0;
}

WORD AddTimezoneInfo(QVJobContext* ctx) {
  if (ctx == nullptr || ctx->current_note == NULLHANDLE) return 0;
  char text[kStartTimeZoneChars + 1] = {};
  if (ItemGetText(ctx->current_note, "StartTimeZone", text, sizeof text) == 0) return 0;
  const char* equals = std::strrchr(text, '=');
  if (equals == nullptr) return 0;
  char name[kZoneNameSize] = {};
  std::snprintf(name, sizeof name, "%s", equals + 1);
  for (const timezone_ics_info* z = ctx->timezones; z != nullptr; z = z->next)
    if (std::strcmp(z->name, name) == 0) return 0;
  timezone_ics_info* zone = BuildTimezoneICSInfo(ctx->session, ctx->current_note);
  if (zone == nullptr) return 0;
  std::memcpy(zone->name, name, sizeof zone->name);
  zone->next = ctx->timezones;
  ctx->timezones = zone;
  return 0;
}

}  // namespace qv
