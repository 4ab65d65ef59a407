// libFuzzer: the server task's per-note converter on one held memo. The
// input's first byte sets QRVAQuotedPrintable (bit 0), QRVAIncludePlainText
// (bit 1) and QRVADetectPlainText (bit 2); then come From, SendTo and
// Subject, each ended by byte 0x01, and the rest is the stored value of the
// memo's Body (records without the type word). The memo is released as the
// Message Processor releases it and converted in place. When it was
// converted, its message (as qvdb eml writes it) must hold no NUL and no
// bare CR, a header block of ASCII lines of at most 998 characters, and a
// closing delimiter for every boundary it declares.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "LSXLsiSession.h"
#include "fuzz_support.h"
#include "platform/mime_message.h"
#include "options/dbhelpers.h"
#include "platform/nsf.h"
#include "server/held_mail.h"
#include "server/jobcontext.h"
#include "server/process_note.h"
#include "server/settings.h"

namespace {

constexpr char kHeld[] = "Quorvanta Pellucor - Held for processing";

void Text(qv::NOTEHANDLE note, const char* name, const std::string& value) {
  qv::ItemSetText(note, name, value.data(), static_cast<qv::WORD>(value.size()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace qv;
  if (size < 1 || size > 0xFFF0) return 0;
  static QVServerConfig* config = [] {
    fuzz::DataDir();
    auto* c = new QVServerConfig();
    ReadServerSettings(c);
    return c;
  }();
  static const DBHANDLE db = fuzz::Database("mail.box");
  config->quoted_printable = data[0] & 1;
  config->include_plain_text = (data[0] >> 1) & 1;
  config->detect_plain_text = (data[0] >> 2) & 1;

  NOTEHANDLE note = NULLHANDLE;
  if (NoteCreate(db, &note) != NOERROR) std::abort();
  Text(note, "Form", "Memo");
  Text(note, "RoutingState", "HOLD");
  Text(note, "FailureReason", kHeld);
  Text(note, "QRVARoutingState", "");
  Text(note, "QRVAFailureReason", "");
  const std::string input(reinterpret_cast<const char*>(data + 1), size - 1);
  const std::string body = fuzz::MemoFields(note, input);
  ItemAppend(note, 0, "Body", 0, TYPE_COMPOSITE, body.data(), static_cast<DWORD>(body.size()));
  if (NSFNoteUpdate(note, 0) != NOERROR) std::abort();
  NOTEID id = 0;
  NoteGetInfo(note, _NOTE_ID, &id);

  static QVJobContext ctx{};
  ctx.job_db = db;
  ctx.current_note = note;
  ctx.process_kind = kQVKindMailMonitor;
  ctx.config = config;
  ctx.gate_pointer = nullptr;
  ctx.message_processor_mark = 1;
  ctx.gate_value = 0;
  static char properties[kQVOptionTextSize];
  ctx.note_properties = properties;
  ctx.processed = 1;
  std::snprintf(ctx.caller_name, sizeof ctx.caller_name, "AddIn");
  std::snprintf(ctx.process_label, sizeof ctx.process_label, "mail.box");
  if (ReleaseHeldMail(&ctx, note)) {
    const WORD result = ProcessOneNote(&ctx);
    if (result == 0 && GetItemDataType(note, "Body") == TYPE_MIME_PART) {
      std::string message;
      if (NoteMimeMessage(note, "Body", "acme.example", &message) == NOERROR) fuzz::CheckMessage(message);
    }
  }
  ctx.current_note = NULLHANDLE;
  NoteClose(note);
  NoteDelete(db, id, 0);
  return 0;
}
