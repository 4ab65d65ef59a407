// The engine option text of one note: the option string every engine call
// of the per-note converter receives, built in the note-properties block.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "platform/env.h"
#include "platform/task.h"
#include "server/jobcontext.h"
#include "server/process_note.h"
#include "server/qvtexts.h"
#include "server/settings.h"

namespace qv {

namespace {
// QRVAMIMEProperties: at most this many characters.
constexpr WORD kMimePropertiesChars = 256;
}  // namespace

bool AppendOptionText(char* out, std::size_t size, std::size_t* length, const char* format, ...) {
  char piece[kQVOptionTextSize];
  va_list args;
  va_start(args, format);
  const int n = std::vsnprintf(piece, sizeof piece, format, args);
  va_end(args);
  if (n < 0 || static_cast<std::size_t>(n) >= sizeof piece || *length + n + 1 > size) {
    TaskLogMessage("%s: Engine option left out, the option text is full: %.60s", 0,
                   kQVDisplayName, piece);
    return false;
  }
  std::memcpy(out + *length, piece, static_cast<std::size_t>(n) + 1);
  *length += static_cast<std::size_t>(n);
  return true;
}

std::size_t BuildNoteOptionText(const QVJobContext* ctx, char* out, std::size_t size) {
  std::size_t length = 0;
  if (size == 0) return 0;
  out[0] = '\0';
  if (ctx->extra_engine_options != nullptr && ctx->extra_engine_options[0] != '\0')
    AppendOptionText(out, size, &length, "%s ", ctx->extra_engine_options);

  char properties[kMimePropertiesChars + 1] = {};
  EnvGetText("QRVAMIMEProperties", properties, sizeof properties);
  if (properties[0] != '\0') AppendOptionText(out, size, &length, "%s", properties);

  if (ctx->output_format == kQVFormatHtm) {
    AppendOptionText(out, size, &length, " WrapMailFields=yes ");
    AppendOptionText(out, size, &length, " BasePathname='%s' ", ctx->note_output_path);
    // The folder of the URLs: the name after the path's last backslash, else
    // after its last slash (the whole path when it has neither).
    const char* path = ctx->note_output_path;
    const char* separator = std::strrchr(path, '\\');
    if (separator == nullptr) separator = std::strrchr(path, '/');
    AppendOptionText(out, size, &length, " DefaultURLDirectory='%s' ",
                     separator != nullptr ? separator + 1 : path);
  }
  if (length > 0) AppendOptionText(out, size, &length, " ");

  const QVServerConfig* config = ctx->config;
  const bool extended_css = config != nullptr && config->extended_css != 0;
  AppendOptionText(out, size, &length, extended_css ? " SupportOutlook=No " : " SupportOutlook=Yes ");
  if (config != nullptr && config->resource_db[0] != '\0')
    AppendOptionText(out, size, &length, " ResourcePath='%s' ", config->resource_db);
  AppendOptionText(out, size, &length, "CVTB='No' ");
  AppendOptionText(out, size, &length, "ProcName='%s' BlankTabLabel='No Label' ", ctx->caller_name);
  if (ctx->process_kind != kQVKindMailMonitor) {
    const bool cache_context = config != nullptr && config->cache_context != 0;
    AppendOptionText(out, size, &length, "LogImprovements='yes' CacheContext='%s' ",
                     cache_context ? "yes" : "no");
  }
  if (ctx->process_kind == kQVKindJournal) {
    AppendOptionText(out, size, &length,
                     " OutputToEvent='16384' OutputAllToEvent='Yes' RenderBegin='Yes' ");
    AppendOptionText(out, size, &length, " OverrideSave='Yes' ");
  }
  // Mail from the mail hook is converted in memory: the host stores it (or
  // sends it) after the hook, and a save here would store it twice, or into
  // the sender's database.
  if (ctx->message_processor_mark == 0 && ctx->process_kind == kQVKindMailMonitor)
    AppendOptionText(out, size, &length, " OverrideSave='Yes' ");
  if (ctx->process_kind == kQVKindJournal || ctx->process_kind == kQVKindExport) {
    AppendOptionText(out, size, &length, " CacheJournalHeader='%d' ",
                     config != nullptr ? config->journal_header_handling : 0);
  }
  // The writer names the message's file by its extension: an mbox message
  // gets its "From " lines escaped, an eml file its separator line, a web
  // archive the related root a browser reads.
  if (ctx->process_kind == kQVKindExport && ctx->output_format == kQVFormatMbox)
    AppendOptionText(out, size, &length, " Extension='.mbox' ");
  if (ctx->process_kind == kQVKindExport && ctx->output_format == kQVFormatEml)
    AppendOptionText(out, size, &length, " Extension='.eml' ");
  if (ctx->process_kind == kQVKindExport && ctx->output_format == kQVFormatMht)
    AppendOptionText(out, size, &length, " Extension='.mht' ");
  if (ctx->process_kind == kQVKindExport && ctx->draft_mark == 1)
    AppendOptionText(out, size, &length, " PrependSubject='[DRAFT]' ");
  if (ctx->bcc_address[0] != '\0')
    AppendOptionText(out, size, &length, "DefaultBCC='%s' ", ctx->bcc_address);
  return length;
}

}  // namespace qv
