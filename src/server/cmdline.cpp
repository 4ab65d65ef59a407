#include "server/cmdline.h"

#include <strings.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/errhook.h"
#include "options/dbhelpers.h"
#include "platform/dbpath.h"
#include "platform/env.h"
#include "platform/nsf.h"
#include "platform/os.h"
#include "platform/task.h"
#include "platform/timedate.h"
#include "server/children.h"
#include "server/export_output.h"
#include "server/jobcontext.h"
#include "server/qvtext.h"
#include "server/qvtexts.h"
#include "server/settings.h"
#include "server/task.h"

namespace qv {

namespace {

// Characters kept of the switch values that fill fixed slots.
constexpr size_t kAddressChars = kQVPathSize - 1;       // -bcc:, -sendto:
constexpr size_t kViewArgumentChars = kQVPathSize - 1;  // after -scope:rule, view or folder
constexpr size_t kViewNameChars = 63;                   // -v
constexpr size_t kLabelChars = kQVLabelSize - 1;
constexpr size_t kUnidChars = 2 * (kHexPairSize - 1);  // two 16-digit halves
// The shortest -months: argument with a number ("-months:" and one digit).
constexpr size_t kMonthsMinimum = sizeof("-months:n") - 1;
// -max: without a number.
constexpr DWORD kDefaultDocumentLimit = 100;
// -forward without -max:.
constexpr DWORD kForwardDocumentLimit = 10;
// Text after "-d" that names an output.
constexpr size_t kPipelineNameMinimum = 4;
// The archive target of a dry parse: a database that exists, not opened.
constexpr DBHANDLE kQVDryHandle = ~DBHANDLE{0};
// The longest path the task opens for an export.
constexpr size_t kExportPathChars = kQVRunNameChars;

// Copies at most max_chars characters of text into slot (always terminated).
template <size_t N>
void CopyCut(char (&slot)[N], const char* text, size_t max_chars) {
  static_assert(N > 0);
  size_t length = strnlen(text, max_chars < N - 1 ? max_chars : N - 1);
  std::memcpy(slot, text, length);
  slot[length] = '\0';
}

// The leading decimal number of a text (blanks and a sign allowed), 0 when
// there is none.
long NumberOf(const char* text) { return std::strtol(text, nullptr, 10); }

}  // namespace

// The parse of one command line. A dry parse (the check before the start)
// follows the same rules and logs the same error lines, but opens, creates
// and sets nothing outside the context and run state it is given and logs
// none of the lines that say what a switch did.
struct QVParse {
  QVJobContext* ctx;
  QVRunState* run;
  int argc;
  char** argv;
  int at;  // index of the argument being handled
  bool dry;
  const char* Next() const { return at + 1 < argc ? argv[at + 1] : nullptr; }
  bool NextIsLast() const { return at + 1 == argc - 1; }
};

namespace {

using Parse = QVParse;

// The database argument of an action switch or -load: the next argument.
// Only when it is the last argument does the switch initiate its mode:
// status line, output stream (cleared, or the export's outputs named),
// database name and label.
enum class Stream { kClear, kExport, kKeep };
bool TakeDatabaseArgument(Parse& p, const char* mode, Stream stream) {
  const char* argument = p.Next();
  p.run->database_argument = argument;
  if (argument == nullptr || !p.NextIsLast()) return true;
  // A name too long for the run is refused before anything is initiated.
  if (!QVTakeDatabaseName(p.run, argument)) return false;
  p.run->initiated = true;
  if (!p.dry) QVSetStatus("%s: %s Mode initiated.", kQVTaskName, mode);
  if (stream == Stream::kClear) p.ctx->output_stream = nullptr;
  // The export's files are made when the job has its first document to
  // write, never for a job that writes nothing.
  if (stream == Stream::kExport) p.ctx->export_argument = argument;
  if (QVLabelFromArgument(argument, p.ctx->process_label)) p.run->label_set = true;
  return true;
}

// --- The switches, in the order they are tested. Each handler gets the
// text after the switch and gives false when the parse ends.

bool Dir(Parse& p, const char* rest) {
  if (!p.dry) return QVSetOutputDirectory(p.ctx, rest);
  if (std::strlen(rest) > static_cast<size_t>(kQVOutputDirChars)) {
    TaskLogMessage("%s: Could not access or create create -dir:directory '%s'", 0, kQVTaskName,
                   rest);
    return false;
  }
  return true;
}

bool Bcc(Parse& p, const char* rest) {
  CopyCut(p.ctx->bcc_address, rest, kAddressChars);
  return true;
}

bool Fmt(Parse& p, const char* rest) {
  if (QVSwitchFormatFromText(rest, &p.ctx->output_format)) return true;
  TaskLogMessage("%s: -fmt: takes %s, not '%s'", 0, kQVTaskName, kQVSwitchFormats, rest);
  return false;
}

bool Jrn(Parse& p, const char* rest) {
  p.ctx->config->journal_header_handling = static_cast<WORD>(NumberOf(rest));
  return true;
}

bool SendTo(Parse& p, const char* rest) {
  CopyCut(p.ctx->forward_address, rest, kAddressChars);
  return true;
}

bool TargetDb(Parse& p, const char* rest) {
  if (!p.dry && p.ctx->archive_target != NULLHANDLE) {
    DbClose(p.ctx->archive_target);
    p.ctx->archive_target = NULLHANDLE;
  }
  DBHANDLE db = NULLHANDLE;
  // The dry parse only looks for the file; the start opens it.
  if (p.dry && *rest != '\0' && DbPathExists(rest)) {
    p.ctx->archive_target = kQVDryHandle;
    return true;
  }
  STATUS opened = NOERROR;
  if (!p.dry && (opened = DbOpen(rest, &db)) == NOERROR) {
    p.ctx->archive_target = db;
    return true;
  }
  // -archive copies into a database that is there: it makes none.
  if (*rest == '\0' || !DbPathExists(rest)) {
    TaskLogMessage("%s: invalid -targetdb specified for -archive: '%s' does not exist in %s; the "
                   "target database must exist (qvdb create makes one)",
                   0, kQVTaskName, rest, DataDirectory().c_str());
  } else {
    TaskLogMessage("%s: invalid -targetdb specified for -archive: '%s' cannot be opened",
                   opened, kQVTaskName, rest);
  }
  return false;
}

bool Months(Parse& p, const char* rest) {
  if (std::strlen(p.argv[p.at]) < kMonthsMinimum) {
    TaskLogMessage("%s: invalid months specified, must use -months:nn format", 0, kQVTaskName);
    return false;
  }
  long months = NumberOf(rest);
  if (months > 0) months = -months;
  if (months < -INT_MAX) months = -INT_MAX;
  if (months == 0) {
    if (!p.dry) QVMonthsCutoffPtr = nullptr;
    return true;
  }
  TIMEDATE cutoff;
  TimeGetCurrent(&cutoff);
  if (TimeAdjust(&cutoff, 0, 0, 0, 0, 0, static_cast<int>(months), 0) != NOERROR) {
    TaskLogMessage("%s: invalid months specified, must use -months:nn format", 0, kQVTaskName);
    return false;
  }
  TimeAdjust(&cutoff, 0, 0, 0, 0, -1, 0, 0);
  if (!p.dry) {
    QVMonthsCutoff = cutoff;
    QVMonthsCutoffPtr = &QVMonthsCutoff;
  }
  return true;
}

// The first checks of an action switch: a scope must be set before it and,
// unless other is null, no action switch may have come before it.
bool ActionAllowed(const QVJobContext* ctx, const char* action, const char* other) {
  if (ctx->scope == kQVScopeNone) {
    TaskLogMessage("%s: -scope parameter required and must appear before -%s", 0, kQVTaskName,
                   action);
    return false;
  }
  if (other != nullptr && ctx->process_kind > 0) {
    TaskLogMessage("%s: -%s cannot be combined with other action mode parameters such as -%s", 0,
                   kQVTaskName, action, other);
    return false;
  }
  return true;
}

// A switch that an action switch needs before it.
bool Preceded(bool present, const char* needed, const char* action) {
  if (!present) {
    TaskLogMessage("%s: -%s parameter required and must appear before -%s", 0, kQVTaskName, needed,
                   action);
  }
  return present;
}

bool Scope(Parse& p, const char* rest) {
  QVJobContext* ctx = p.ctx;
  const char* next = p.Next();
  if (*rest != '\0') {
    if (strcasecmp(rest, "all") == 0) {
      ctx->scope = kQVScopeAll;
    } else if (strcasecmp(rest, "unid") == 0 || strcasecmp(rest, "universalid") == 0) {
      ctx->scope = kQVScopeUnid;
      if (next == nullptr || std::strlen(next) != kUnidChars) {
        TaskLogMessage("%s: -scope:unid requires a valid unique id as next parameter", 0,
                       kQVTaskName);
        return false;
      }
      QVUnidFromText(next, &ctx->current_unid);
    } else if (strcasecmp(rest, "view") == 0 || strcasecmp(rest, "folder") == 0) {
      ctx->scope = kQVScopeView;
      const char* view = next != nullptr ? next : "($All)";
      CopyCut(ctx->rule_or_view, view, kViewArgumentChars);
      CopyCut(ctx->view_name, view, kViewArgumentChars);
    } else if (strcasecmp(rest, "rule") == 0) {
      ctx->scope = kQVScopeRule;
      if (next != nullptr) CopyCut(ctx->rule_or_view, next, kViewArgumentChars);
    }
  }
  if (ctx->scope == kQVScopeNone) {
    TaskLogMessage("%s -scope parameter required and must appear before -convert", 0, kQVTaskName);
    return false;
  }
  // Like -convert, -scope: must come before any action switch.
  return ActionAllowed(ctx, "convert", "export");
}

bool Archive(Parse& p, const char*) {
  if (!ActionAllowed(p.ctx, "archive", "convert")) return false;
  if (!Preceded(p.ctx->archive_target != NULLHANDLE, "targetdb", "archive")) return false;
  p.ctx->process_kind = kQVKindArchive;
  return TakeDatabaseArgument(p, "Archive", Stream::kClear);
}

bool Convert(Parse& p, const char*) {
  if (!ActionAllowed(p.ctx, "convert", "export")) return false;
  p.ctx->process_kind = kQVKindConvert;
  return TakeDatabaseArgument(p, "Convert", Stream::kClear);
}

// -export has no check against an earlier action switch: it takes over.
bool Export(Parse& p, const char*) {
  QVJobContext* ctx = p.ctx;
  if (!ActionAllowed(ctx, "export", nullptr)) return false;
  ctx->process_kind = kQVKindExport;
  if (DebugLevel() > 0 && !p.dry) TaskLogMessage("DBG %s: Inside stuff", 0, kQVDisplayName);
  if (ctx->output_format != kQVFormatMbox && ctx->output_format != kQVFormatEml) {
    ctx->config->journal_header_handling = 0;
    ctx->config->quoted_printable = 0;
  }
  return TakeDatabaseArgument(p, "Export", Stream::kExport);
}

bool Forward(Parse& p, const char*) {
  QVJobContext* ctx = p.ctx;
  if (!ActionAllowed(ctx, "forward", "convert")) return false;
  if (!Preceded(ctx->forward_address[0] != '\0', "sendto", "forward")) return false;
  ctx->process_kind = kQVKindForward;
  if (ctx->document_limit == 0) {
    // The limit holds for every scope of the job.
    ctx->document_limit = kForwardDocumentLimit;
    if (!p.dry)
      TaskLogMessage("%s: -forward limited to 10 emails unless -max parameter is added", 0,
                   kQVTaskName);
  }
  return TakeDatabaseArgument(p, "Forward", Stream::kClear);
}

// -load: one database initiates a load. With more files after it, a
// multi-process run starts a load child per file and manages them; without
// multi-processing the main pass loads them in turn.
bool Load(Parse& p, const char*) {
  p.ctx->process_kind = kQVKindLoad;
  if (!TakeDatabaseArgument(p, "Load", Stream::kKeep)) return false;
  p.run->load_files = p.argv + p.at + 1;
  p.run->load_file_count = 0;
  for (int i = p.at + 1; i < p.argc && p.argv[i][0] != '-' && p.argv[i][0] != '='; ++i)
    ++p.run->load_file_count;
  if (p.dry || p.Next() == nullptr || p.NextIsLast() || p.ctx->config == nullptr ||
      p.ctx->config->multi_process != 1)
    return true;
  QVStartLoadChildren(p.run, p.argc, p.argv, p.at);
  if (p.run->children.started > 0) {
    QVSetStatus("%s: Managing %d load processes", kQVTaskName, p.run->children.started);
    p.run->initiated = false;
  }
  return true;
}

bool Mbox(Parse& p, const char*) {
  QVJobContext* ctx = p.ctx;
  ctx->process_kind = kQVKindMailMonitor;
  p.run->initiated = true;
  const char* name = p.Next() != nullptr ? p.Next() : "MAIL.BOX";
  if (!QVTakeDatabaseName(p.run, name)) return false;
  CopyCut(ctx->process_label, name, kLabelChars);
  p.run->label_set = true;
  if (!p.dry) {
    QVSetStatus("%s: Mailbox monitor initiated.", kQVTaskName);
    TaskLogMessage("%s: Process monitoring %s", 0, kQVTaskName, name);
  }
  return true;
}

bool D(Parse& p, const char* rest) {
  p.ctx->process_kind = kQVKindMailMonitor;
  if (p.dry) return true;
  if (std::strlen(rest) >= kPipelineNameMinimum) {
    TaskLogMessage("%s: Pipeline set to output to %s", 0, kQVTaskName, rest);
  } else {
    TaskLogMessage("%s: Pipeline set to output to current directory", 0, kQVTaskName);
  }
  return true;
}

bool V(Parse& p, const char* rest) {
  std::memset(p.ctx->view_name, 0, sizeof p.ctx->view_name);
  CopyCut(p.ctx->view_name, rest, kViewNameChars);
  return true;
}

// -start:n begins a view job with document n: n - 1 documents are passed
// over (0, 1 and anything below give 0).
bool Start(Parse& p, const char* rest) {
  long n = *rest == '\0' ? 0 : NumberOf(rest);
  p.ctx->documents_to_pass_over = n > 1 ? static_cast<DWORD>(n - 1) : 0;
  if (!p.dry)
    TaskLogMessage("%s: Pipeline output will start after %ld documents", 0, kQVTaskName,
                 static_cast<long>(p.ctx->documents_to_pass_over));
  return true;
}

bool Skip(Parse& p, const char* rest) {
  if (strcasecmp(rest, "existing") == 0) {
    p.ctx->config->skip_existing_files = 1;
    if (!p.dry) TaskLogMessage("%s: Existing files will be skipped", 0, kQVTaskName);
  }
  return true;
}

bool Max(Parse& p, const char* rest) {
  p.ctx->document_limit =
      *rest == '\0' ? kDefaultDocumentLimit : static_cast<DWORD>(NumberOf(rest));
  if (!p.dry)
    TaskLogMessage("%s: Pipeline output limited to %ld documents", 0, kQVTaskName,
                 static_cast<long>(p.ctx->document_limit));
  return true;
}

bool R(Parse& p, const char* rest) {
  p.ctx->report_interval = static_cast<DWORD>(NumberOf(rest));
  return true;
}

// Tested in this order: "-dir:" before "-d", and "-d", "-v" and "-r" catch
// every other argument that begins with them. The usage text lists them
// from here.
constexpr QVSwitch kSwitches[] = {
    {"-dir:", QVMatch::kPrefix, QVValue::kPath, "DIRECTORY",
     "output directory of an export (made when missing)", Dir},
    {"-bcc:", QVMatch::kPrefix, QVValue::kText, "ADDRESS", "blind-copy address of forwarded mail",
     Bcc},
    {"-fmt:", QVMatch::kPrefix, QVValue::kFormat, "FORMAT",
     "export format: mbox, eml, htm, mht or ics (QRVADelvaneFmt)", Fmt},
    {"-jrn:", QVMatch::kPrefix, QVValue::kNumber, "N", "journal header handling (QRVADelvaneJrn)",
     Jrn},
    {"-sendto:", QVMatch::kPrefix, QVValue::kText, "ADDRESS",
     "address -forward sends to; comes before -forward", SendTo},
    {"-targetdb:", QVMatch::kPrefix, QVValue::kPath, "DATABASE",
     "database -archive copies into; comes before -archive", TargetDb},
    {"-months:", QVMatch::kPrefix, QVValue::kMonths, "N",
     "only documents of the last N months (and a day)", Months},
    {"-scope:", QVMatch::kPrefix, QVValue::kScope, "SCOPE",
     "all, rule NAME, view NAME, folder NAME or unid ID; before the action", Scope},
    {"-archive", QVMatch::kExact, QVValue::kDatabase, "DATABASE",
     "archive the scope's documents into -targetdb:", Archive},
    {"-convert", QVMatch::kPrefix, QVValue::kDatabase, "DATABASE",
     "convert the scope's documents to MIME in place", Convert},
    {"-export", QVMatch::kExact, QVValue::kDatabase, "DATABASE",
     "export the scope's documents to files (-dir:, -fmt:)", Export},
    {"-forward", QVMatch::kPrefix, QVValue::kDatabase, "DATABASE",
     "forward the scope's documents to -sendto: (10 unless -max:)", Forward},
    {"-load", QVMatch::kExact, QVValue::kDatabase, "DATABASE...",
     "load (convert in memory, save nothing) the documents of a view (-v) or of the scope; "
     "several databases: in turn, or a process each with QRVAMultiProcess=1", Load},
    {"-mbox", QVMatch::kExact, QVValue::kMailBox, "[MAILBOX]",
     "monitor one mail box (a child of QRVAMultiProcess=1)", Mbox},
    {"-d", QVMatch::kPrefix, QVValue::kAnything, "[TEXT]",
     "the Message Processor (the text is only logged)", D},
    {"-v", QVMatch::kPrefix, QVValue::kAnything, "VIEW", "view or folder of a load job", V},
    {"-start:", QVMatch::kPrefix, QVValue::kOptionalCount, "N",
     "a view or folder job begins with document N", Start},
    {"-skip:", QVMatch::kPrefix, QVValue::kSkip, "existing",
     "an eml, htm or mht export passes over documents whose file is in -dir:", Skip},
    {"-max:", QVMatch::kPrefix, QVValue::kOptionalCount, "N",
     "a job ends after N documents handed to the converter, in every scope (100 without N)",
     Max},
    {"-r", QVMatch::kPrefix, QVValue::kOptionalCount, "N",
     "a progress line every N documents or memos (1: one per document); one every 10 "
     "seconds comes without it", R},
};
static_assert(sizeof kSwitches / sizeof kSwitches[0] == 20);

}  // namespace

bool QVSwitchMatches(const char* argument, const QVSwitch& sw) {
  if (sw.match == QVMatch::kExact) return strcasecmp(argument, sw.name) == 0;
  return strncasecmp(argument, sw.name, std::strlen(sw.name)) == 0;
}

const QVSwitch* QVSwitches(size_t* count) {
  *count = sizeof kSwitches / sizeof kSwitches[0];
  return kSwitches;
}

namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Eight characters read as hexadecimal up to the first that is not a digit.
DWORD HexGroup(const char* text) {
  DWORD value = 0;
  for (int i = 0; i < 8; ++i) {
    int digit = HexDigit(text[i]);
    if (digit < 0) break;
    value = (value << 4) | static_cast<DWORD>(digit);
  }
  return value;
}

// Creates (or empties) a file of the export; null when it cannot be made or
// its path is too long (refused, never cut).
// The export's error log, rewritten whole by every run; never through a
// link planted under its name.
std::FILE* CreateExportFile(const std::string& path) {
  if (path.size() > kExportPathChars) return nullptr;
  const int fd = OSFileCreateOrTruncate(path.c_str());
  if (fd < 0) return nullptr;
  std::FILE* f = fdopen(fd, "wb");
  if (f == nullptr) close(fd);
  return f;
}

}  // namespace

bool QVParseCommandLine(QVJobContext* ctx, QVRunState* run, int argc, char* argv[], bool dry) {
  ctx->scope = kQVScopeNone;
  ctx->archive_target = NULLHANDLE;
  std::memset(ctx->forward_address, 0, sizeof ctx->forward_address);
  Parse p{ctx, run, argc, argv, 0, dry};
  for (p.at = 1; p.at < argc; ++p.at) {
    const char* argument = argv[p.at];
    if (argument == nullptr) continue;
    for (const QVSwitch& sw : kSwitches) {
      if (!QVSwitchMatches(argument, sw)) continue;
      if (!sw.handle(p, argument + std::strlen(sw.name))) return false;
      break;
    }
  }
  return true;
}

bool QVSwitchFormatFromText(const char* text, WORD* format) {
  struct Name {
    const char* text;
    WORD format;
  };
  static constexpr Name kNames[] = {{"mbox", kQVFormatMbox}, {"eml", kQVFormatEml},
                                    {"htm", kQVFormatHtm},   {"mht", kQVFormatMht},
                                    {"ics", kQVFormatIcs}};
  for (const Name& n : kNames) {
    if (text != nullptr && strcasecmp(text, n.text) == 0) {
      *format = n.format;
      return true;
    }
  }
  return false;
}

bool QVOutputFormatFromText(const char* text, WORD* format) {
  struct Name {
    const char* text;
    WORD format;
  };
  static constexpr Name kNames[] = {
      {"mbox", kQVFormatMbox}, {".mbox", kQVFormatMbox}, {"eml", kQVFormatEml},
      {".eml", kQVFormatEml},  {".htm", kQVFormatHtm},   {"mht", kQVFormatMht},
      {".mht", kQVFormatMht},  {"ics", kQVFormatIcs},    {".ics", kQVFormatIcs},
      {"ical", kQVFormatIcs},
  };
  if (text == nullptr) return false;
  for (const Name& n : kNames) {
    if (strcasecmp(text, n.text) == 0) {
      *format = n.format;
      return true;
    }
  }
  if (strncasecmp(text, "htm", 3) == 0) {
    *format = kQVFormatHtm;
    return true;
  }
  return false;
}

bool QVSetOutputDirectory(QVJobContext* ctx, const char* text) {
  std::string dir = text != nullptr ? OSFilePath(text) : std::string();
  std::memset(ctx->output_dir, 0, sizeof ctx->output_dir);
  if (text == nullptr || std::strlen(text) > static_cast<size_t>(kQVOutputDirChars) ||
      dir.size() > static_cast<size_t>(kQVOutputDirChars) || !CreateDirectoryPath(dir.c_str())) {
    TaskLogMessage("%s: Could not access or create create -dir:directory '%s'", 0, kQVTaskName,
                   text != nullptr ? text : "");
    return false;
  }
  // Files are written there as this process: never into a folder that
  // someone else owns and others may write into (they could plant links).
  std::string why;
  if (!OSFolderIsSafe(dir.c_str(), &why)) {
    TaskLogMessage("%s: Refused -dir:directory '%s': %s", 0, kQVTaskName, text, why.c_str());
    return false;
  }
  if (dir.back() != '/') dir += '/';
  std::memcpy(ctx->output_dir, dir.data(), dir.size());
  return true;
}

bool QVLabelFromArgument(const char* argument, char* label) {
  const char* rest = argument;
  while (std::strlen(rest) > kLabelChars) {
    const char* separator = std::strchr(rest, '\\');
    if (separator == nullptr) separator = std::strchr(rest, '/');
    if (separator == nullptr) break;
    rest = separator + 1;
  }
  if (*rest == '\0') return false;
  if (std::strlen(rest) > kLabelChars) ++rest;
  size_t length = strnlen(rest, kLabelChars);
  std::memcpy(label, rest, length);
  label[length] = '\0';
  return true;
}

void QVOpenExportOutputs(QVJobContext* ctx, const char* database_argument) {
  const WORD format = ctx->output_format;
  const bool stream_format = format == kQVFormatMbox || format == kQVFormatIcs;
  ctx->stream_documents = 0;
  if (ctx->output_dir[0] == '\0') {
    if (stream_format) {
      ctx->output_stream = stdout;
      if (DebugLevel() > 0) TaskLogMessage("%s: Pipeline opened output to stdout", 0, kQVTaskName);
    }
    return;
  }
  // "<dir>/<file name>", and where its extension begins: the last period of
  // the file name (the directory's periods do not count).
  std::string path = ctx->output_dir;
  if (path.back() != '/') path += '/';
  const char* file_name = FileNameFromPath(database_argument);
  path += file_name;
  const char* period = std::strrchr(file_name, '.');
  std::string base = period != nullptr ? path.substr(0, path.size() - std::strlen(period)) : path;

  if (stream_format) {
    // The stream is written as its temporary and renamed into place at the
    // job's end (QVCloseExportStream): an export killed midway leaves an
    // earlier file of the name as it was.
    std::string output = base + (format == kQVFormatMbox ? ".mbox" : ".ics");
    char part[kQVExportPathSize];
    const bool named = output.size() < sizeof ctx->export_path &&
                       QVExportPartPath(output.c_str(), part, sizeof part);
    ctx->output_stream = named && output.size() <= kExportPathChars ? QVCreateExportPart(part) : nullptr;
    if (ctx->output_stream != nullptr) {
      // Unbuffered: a document is appended in large pieces, and a failed
      // append is cut back with nothing left in a buffer.
      std::setvbuf(ctx->output_stream, nullptr, _IONBF, 0);
      std::snprintf(ctx->export_path, sizeof ctx->export_path, "%s", output.c_str());
      std::snprintf(ctx->export_part_path, sizeof ctx->export_part_path, "%s", part);
      TaskLogMessage("%s: Pipeline opened output to %s", 0, kQVTaskName, output.c_str());
    } else {
      TaskLogMessage("%s: Pipeline output failed with %s", 0, kQVTaskName, output.c_str());
    }
  }
  if (format == kQVFormatIcs || ctx->config == nullptr || ctx->config->logging_level == 0) return;
  std::string log = base + ".log";
  ctx->error_log = CreateExportFile(log);
  if (ctx->error_log != nullptr) {
    TaskLogMessage("%s: Logging errors to %s", 0, kQVTaskName, log.c_str());
  } else {
    TaskLogMessage("%s: Failed to open %s for logging errors", 0, kQVTaskName, log.c_str());
  }
}

void QVUnidFromText(const char* text, UNID* unid) {
  unid->File.Innards[1] = HexGroup(text);
  unid->File.Innards[0] = HexGroup(text + 8);
  unid->Note.Innards[1] = HexGroup(text + 16);
  unid->Note.Innards[0] = HexGroup(text + 24);
}

}  // namespace qv
