// libFuzzer: the export's choices for one note built from the input. The
// first byte picks the format (bits 0-2, modulo 5), QRVAIncludeCalendarMsgs
// (bit 3), QRVAIncludeDraftMsgs (bit 4), a PostedDate (bit 5) and the Body's
// type (bits 6-7: none, rich text, text, MIME); then come the Subject, the
// Form and two StartTimeZone texts, each ended by byte 0x01. The note goes
// through ClassifyNote, the envelope's file name rule and AddTimezoneInfo
// (both zones, then the first again). The name must be a plain file name
// (letters, digits, blanks, "-" and "_", then ".eml", ".htm" or ".mht", at
// most 44 characters), and the chain must hold each zone name once, none
// longer than 31 characters.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "LSXLsiSession.h"
#include "core/tracked.h"
#include "fuzz_support.h"
#include "platform/nsf.h"
#include "platform/timedate.h"
#include "server/export_output.h"
#include "server/jobcontext.h"
#include "server/process_note.h"
#include "server/searchcb.h"
#include "server/settings.h"

namespace {

void Text(qv::NOTEHANDLE note, const char* name, const std::string& value) {
  qv::ItemSetText(note, name, value.data(), static_cast<qv::WORD>(value.size()));
}

// The next field of the input, ended by 0x01 (or by the input's end).
std::string Field(const std::string& input, size_t* at) {
  const size_t end = input.find('\x01', *at);
  const std::string field = input.substr(*at, end == std::string::npos ? std::string::npos : end - *at);
  *at = end == std::string::npos ? input.size() : end + 1;
  return field;
}

void CheckName(const char* name) {
  const size_t n = std::strlen(name);
  if (n < 5 || n > 44) std::abort();
  const char* extension = name + n - 4;
  if (std::strcmp(extension, ".eml") != 0 && std::strcmp(extension, ".htm") != 0 &&
      std::strcmp(extension, ".mht") != 0)
    std::abort();
  for (const char* c = name; c < extension; ++c) {
    const bool plain = (*c >= 'A' && *c <= 'Z') || (*c >= 'a' && *c <= 'z') || (*c >= '0' && *c <= '9') ||
                       *c == ' ' || *c == '-' || *c == '_';
    if (!plain) std::abort();
  }
}

void CheckZones(const qv::timezone_ics_info* chain) {
  for (const qv::timezone_ics_info* z = chain; z != nullptr; z = z->next) {
    if (strnlen(z->name, sizeof z->name) > 31) std::abort();
    for (const qv::timezone_ics_info* o = z->next; o != nullptr; o = o->next)
      if (std::strcmp(z->name, o->name) == 0) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace qv;
  if (size < 1 || size > 0x8000) return 0;
  static QVServerConfig* config = nullptr;
  static const DBHANDLE db = [] {
    fuzz::DataDir();
    config = new QVServerConfig();
    ReadServerSettings(config);
    QVSession = new LSXLsiSession();
    return fuzz::Database("export.nsf");
  }();
  const WORD format = static_cast<WORD>((data[0] & 7) % 5);
  config->include_calendar_msgs = (data[0] >> 3) & 1;
  config->include_draft_msgs = (data[0] >> 4) & 1;

  NOTEHANDLE note = NULLHANDLE;
  if (NoteCreate(db, &note) != NOERROR) std::abort();
  const std::string input(reinterpret_cast<const char*>(data + 1), size - 1);
  size_t at = 0;
  const std::string subject = Field(input, &at);
  const std::string form = Field(input, &at);
  const std::string zones[2] = {Field(input, &at), Field(input, &at)};
  if (!subject.empty()) Text(note, "Subject", subject);
  if (!form.empty()) Text(note, "Form", form);
  if ((data[0] & 0x20) != 0) {
    TIMEDATE posted{};
    TimeGetCurrent(&posted);
    ItemSetTime(note, "PostedDate", &posted);
  }
  const std::string rest = input.substr(at);
  switch (data[0] >> 6) {
    case 1:
      ItemAppend(note, 0, "Body", 0, TYPE_COMPOSITE, rest.data(), static_cast<DWORD>(rest.size()));
      break;
    case 2:
      Text(note, "Body", rest);
      break;
    case 3:
      ItemAppend(note, 0, "Body", 0, TYPE_MIME_PART, rest.data(), static_cast<DWORD>(rest.size()));
      break;
    default:
      break;
  }

  QVJobContext ctx{};
  ctx.config = config;
  ctx.session = QVSession;
  ctx.process_kind = kQVKindExport;
  ctx.output_format = format;
  ctx.current_note = note;
  ClassifyNote(&ctx, note);
  if (ctx.draft_mark > 1) std::abort();

  char name[64];
  QVExportAttachmentName(note, format, name, sizeof name);
  CheckName(name);

  for (const std::string& zone : {zones[0], zones[1], zones[0]}) {
    if (!zone.empty()) Text(note, "StartTimeZone", zone);
    else ItemDelete(note, "StartTimeZone", 0);
    if (AddTimezoneInfo(&ctx) != 0) std::abort();
    CheckZones(ctx.timezones);
  }
  VexilDeallocateChain(QVSession, ctx.timezones);
  NoteClose(note);
  return 0;
}
