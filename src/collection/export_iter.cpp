// The data export of a collection (SaveAsIterInternal): the set-up of a run
// (options, output directory and names, render options, character set,
// export log, output file, buffer or event, the first database), its three
// output targets with their flush rule, and the end of the run: the closing,
// the exit without a database and the end without documents.
//
// Files are made never through a link: the output file and the log are
// opened with O_NOFOLLOW (new or truncated, or appended to when resuming).
// Paths are taken whole: one longer than the run's 511-character texts is
// refused before anything is written.
#include <fcntl.h>
#include <strings.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "collection/collection_internal.h"
#include "collection/export_run.h"
#include "core/errhook.h"
#include "core/optstring.h"
#include "core/tracked.h"
#include "options/datetext.h"
#include "options/dbhelpers.h"
#include "platform/formula.h"
#include "platform/nsf.h"
#include "platform/os.h"
#include "platform/status.h"
#include "platform/task.h"
#include "platform/timedate.h"

namespace qv {
namespace {

constexpr WORD kCollectionErrorStatus = 257;
constexpr char kLogRule[] = "--------------------------------------------------\n";

// A message in the session's second scratch text, handed to the host and,
// with log set, to the server log with the status.
void Report(ExportRun* run, bool log, STATUS status, const char* format, ...)
    __attribute__((format(printf, 4, 5)));
void Report(ExportRun* run, bool log, STATUS status, const char* format, ...) {
  char* text = run->session->scratch2;
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, kScratchTextSize, format, args);
  va_end(args);
  RaiseErrorText(text);
  if (log) TaskLogMessage("%s", status, text);
}


// The index of the "." that starts the extension of the file name, or npos
// (a "." in a folder name is no extension).
std::size_t ExtensionDot(const std::string& path) {
  const std::size_t dot = path.rfind('.');
  const std::size_t sep = path.find_last_of("/\\");
  if (dot == std::string::npos || (sep != std::string::npos && dot < sep)) return std::string::npos;
  return dot;
}

void CloseLog(ExportRun* run, const char* line) {
  VexilCollection* c = run->collection;
  if (c->exportLog == nullptr) return;
  std::fputs(kLogRule, c->exportLog);
  if (line != nullptr) std::fprintf(c->exportLog, "%s\n", line);
  std::fclose(c->exportLog);
  c->exportLog = nullptr;
}

void CloseOutput(ExportRun* run) {
  if (run->outFile != nullptr) {
    std::fflush(run->outFile);
    std::fclose(run->outFile);
    run->outFile = nullptr;
  }
}

// Releases everything the run holds (the caller's buffer stays).
void Release(ExportRun* run) {
  LSXLsiSession* s = run->session;
  ReleaseWatsonTemplates(run);
  CloseOutput(run);
  if (run->charset != nullptr) {
    CsetUnload(run->charset);
    run->charset = nullptr;
  }
  if (run->uniqueIdCompute != 0) {
    ComputeStop(run->uniqueIdCompute);
    run->uniqueIdCompute = 0;
  }
  if (run->database != 0) {
    DbClose(run->database);
    run->database = 0;
  }
  if (run->tables != nullptr) {
    FreeItemListTables(run->tables);
    run->tables->~ItemListTables();
    QV_FREE(s, run->tables);
    run->tables = nullptr;
  }
  for (char** text : {&run->formulaText, &run->renderOptions, &run->attachmentDir, &run->workPath, &run->outputDir,
                      &run->options}) {
    if (*text != nullptr) QV_FREE(s, *text);
    *text = nullptr;
  }
  if (run->keys != nullptr) QV_FREE(s, run->keys);
  if (run->keyLengths != nullptr) QV_FREE(s, run->keyLengths);
  run->keys = nullptr;
  run->keyLengths = nullptr;
  if (run->ownBuffer && run->outBuffer != nullptr) QV_FREE(s, run->outBuffer);
  run->outBuffer = nullptr;
}

// An exit of the set-up that ends the run with a status: the message to
// the host and the server log, the log line, everything released.
void FailRun(ExportRun* run, WORD status, WORD own_code, const char* log_line) {
  CloseOutput(run);
  CloseLog(run, log_line);
  Release(run);
  run->collection->status = status;
  if (own_code != 0) run->collection->errorCode = own_code;
}

// The directory part of a path, up to and with its last "/" or "\".
std::string DirectoryOf(const std::string& path) {
  const std::size_t sep = path.find_last_of("/\\");
  return sep == std::string::npos ? std::string() : path.substr(0, sep + 1);
}

// The temporary directory for a run without an output folder: TEMP, then
// TMP, then the system's, with a trailing "/".
std::string TemporaryDirectory() {
  for (const char* name : {"TEMP", "TMP"}) {
    // A Windows-style value (as a start-up may leave in TEMP) is no path here.
    std::string value = OSGetEnvironment(name);
    if (!value.empty() && value[0] == '/') {
      if (value.back() != '/' && value.back() != '\\') value += '/';
      return value;
    }
  }
  return OSTempDir() + "/";
}

// A quote character for an option value that the value does not hold.
char QuoteFor(const std::string& value) {
  for (char q : {'\'', '"', '|', '~'})
    if (value.find(q) == std::string::npos) return q;
  return 0;
}

bool AppendRenderOption(ExportRun* run, const std::string& text) {
  const std::size_t used = std::strlen(run->renderOptions);
  if (used + text.size() + 1 > run->renderOptionsSize) return false;
  std::memcpy(run->renderOptions + used, text.c_str(), text.size() + 1);
  return true;
}

// Render option text for a directory: Key='value' with a quote the value
// does not hold (false when it holds all four).
bool DirectoryOption(const char* key, const std::string& value, std::string* out) {
  const char q = QuoteFor(value);
  if (q == 0) return false;
  *out += std::string(" ") + key + "=" + q + value + q;
  return true;
}

bool BuildRenderOptions(ExportRun* run) {
  run->renderOptions[0] = '\0';
  if ((run->kind & (kExportKindPlainText | kExportKindHTML)) == 0) {
    if ((run->kind & kExportKindXML) != 0)
      AppendRenderOption(run, "XML='Yes' UseXMLEntities='yes' Generation='whole' AllowRemoteImages='yes' ");
    else if ((run->kind & kExportKindJSON) != 0)
      AppendRenderOption(run, "JSON='Yes' ");
    else
      AppendRenderOption(run, "CSV='Yes' ");
  }
  AppendRenderOption(run, std::string(run->options, run->optionsLength));
  if (run->hasPath || run->toFile) {
    const std::size_t dot = ExtensionDot(run->path);
    const std::string files = (dot == std::string::npos ? run->path : run->path.substr(0, dot)) + "_files";
    if (files.size() > kExportPathLimit) return false;
    CreateDirectoryPath(files.c_str());
    std::snprintf(run->attachmentDir, kExportPathSize, "%s", files.c_str());
    const std::size_t sep = files.find_last_of("/\\");
    const std::string base = sep == std::string::npos ? files : files.substr(sep + 1);
    std::string text = " AttachmentHandling='DISK' ImageHandling='DISK'";
    bool quoted = true;
    if (RunOptionYesNo(run, "MD5AsName=", 0) == 1) {
      quoted = DirectoryOption("AttachmentDirectory", run->outputDir, &text) &&
               DirectoryOption("ImageDirectory", run->outputDir, &text);
      text += " DefaultURLDirectory='' ";
    } else {
      quoted = DirectoryOption("AttachmentDirectory", files, &text) &&
               DirectoryOption("ImageDirectory", files, &text) &&
               DirectoryOption("DefaultURLDirectory", base + "/", &text);
      text += " ImageUNIDAsPrefix='Yes' ";
    }
    if (!quoted) return false;
    AppendRenderOption(run, text);
  } else {
    char* value = run->session->scratch1;
    run->attachmentDir[0] = '\0';
    if ((RunOptionValue(run, "AttachmentDirectory=", value) && value[0] != '\0') ||
        (RunOptionValue(run, "ImageDirectory=", value) && value[0] != '\0')) {
      if (std::strlen(value) > kExportPathLimit - 1) return false;
      std::snprintf(run->attachmentDir, kExportPathSize, "%s", value);
    }
  }
  const std::size_t n = std::strlen(run->attachmentDir);
  if (n > 0 && run->attachmentDir[n - 1] != '/' && run->attachmentDir[n - 1] != '\\') {
    if (n + 1 > kExportPathLimit) return false;
    run->attachmentDir[n] = '/';
    run->attachmentDir[n + 1] = '\0';
  }
  if ((run->kind & (kExportKindCSV | kExportKindXML)) != 0) AppendRenderOption(run, " Generation='Fragment'");
  AppendRenderOption(run, " AddNewlines='No'");
  return true;
}

void SelectCharset(ExportRun* run) {
  WORD id = 0;
  if ((run->kind & kExportKindJSON) != 0) {
    id = CSET_UTF8;
  } else {
    char* value = run->session->scratch1;
    if (RunOptionValue(run, "Charset=", value) && value[0] != '\0' && !EqualsNoCase(value, "XHTML"))
      id = CharsetIdFromName(value, CSET_ISO_8859_1);
    else if ((run->kind & kExportKindXML) != 0)
      id = CSET_UTF8;
  }
  run->charsetId = id;
  if (id != 0 && CsetLoad(id, &run->charset) != NOERROR) run->charset = nullptr;
}

void OpenLog(ExportRun* run) {
  char* value = run->session->scratch1;
  if (!RunOptionValue(run, "Logging=", value) || value[0] == '\0' || EqualsNoCase(value, "None"))
    return;
  VexilCollection* c = run->collection;
  c->logLevel = FindKeyword(value, "Error") != nullptr ? 1 : 2;
  const std::size_t dot = ExtensionDot(run->path);
  const std::string log = (dot == std::string::npos ? run->path : run->path.substr(0, dot)) + ".log";
  c->exportLog = OpenRunFile(log, run->resume);
  if (c->exportLog == nullptr) {
    Report(run, true, 257, "Failed to open log file '%s' for %s", log.c_str(), run->format);
    return;
  }
  Report(run, false, 0, run->resume ? "Re-Opened log file '%s' for %s" : "Opened log file '%s' for %s",
         log.c_str(), run->format);
  TIMEDATE now;
  TimeGetCurrent(&now);
  char date[kDateTimeTextSize] = "";
  if (FormatRFC822Date(&now, date))
    std::fprintf(c->exportLog, "Opened log file '%s' for export to %s at %s\n", log.c_str(), run->format, date);
  else
    std::fprintf(c->exportLog, "Opened log file '%s' for export to %s\n", log.c_str(), run->format);
  std::fputs(kLogRule, c->exportLog);
}

// The HTTP-style header of DirectPrint=, without line breaks or quotes
// from the value.
void WriteDirectPrint(ExportRun* run) {
  char* value = run->session->scratch1;
  if (!RunOptionValue(run, "DirectPrint=", value) || value[0] == '\0') return;
  std::string name;
  for (const char* p = value; *p != '\0'; ++p)
    if (*p != '\r' && *p != '\n' && *p != '"') name += *p;
  std::string header;
  if ((run->kind & kExportKindJSON) != 0)
    header = "Content-Type: application/json\r\n\r\n";
  else if ((run->kind & kExportKindXML) != 0)
    header = "Content-Type: text/xml\r\n\r\n";
  else
    header = "Content-Type: text/csv; name=\"" + name + "\"\r\nContent-Disposition: attachment; filename=\"" +
             name + "\"\r\n\r\n";
  ExportAppend(run, header);
}

// The database of the collection's current slot, opened for the run. 0,
// or a status after the run ended (the exit taken).
enum class FirstDocument { Ready, NoDatabase, Failed };

FirstDocument OpenFirstDatabase(ExportRun* run) {
  VexilCollection* c = run->collection;
  vexil_collection* first = c->firstDoc;
  const char* p = run->path.c_str();
  if (first == nullptr) {
    if (run->debugLevel >= 1) {
      if (run->hasPath)
        Report(run, true, 0, "No documents selected for %s file '%s'", run->format, p);
      else
        Report(run, true, 0, "No documents selected for %s file", run->format);
    }
    return FirstDocument::NoDatabase;
  }
  const WORD slot = c->currentSlot;
  char path[MAXPATH] = "";
  if (slot != 0 && c->databasePath[slot] != nullptr && c->databasePath[slot][0] != '\0') {
    PathJoinNet(nullptr, c->serverName[slot], c->databasePath[slot], path);
  } else if ((first->flags & kDocNodePlain) != 0 || (first->flags & kDocNodeView) == 0) {
    std::snprintf(path, sizeof path, "__%08lX%08lX.nsf",
                  static_cast<unsigned long>(first->link.replicaId.Innards[1]),
                  static_cast<unsigned long>(first->link.replicaId.Innards[0]));
  } else {
    if (run->hasPath)
      Report(run, true, 257, "Failed to create %s file '%s' - missing filepath", run->format, p);
    else
      Report(run, true, 257, "Failed to create %s file - missing filepath", run->format);
    FailRun(run, kExportNoMemory, 0, run->session->scratch2);
    return FirstDocument::Failed;
  }
  const STATUS status = OpenDatabaseByName(run->session, "", path, &run->database);
  if (status != NOERROR) {
    run->database = 0;
    if (run->hasPath)
      Report(run, true, status, "Error opening database for %s file '%s'", run->format, p);
    else
      Report(run, true, status, "Error opening database for %s file", run->format);
    return FirstDocument::NoDatabase;
  }
  return FirstDocument::Ready;
}

// The exit without a database: the status word as it was before the run.
void NoDatabaseExit(ExportRun* run, WORD earlier_status) {
  CloseOutput(run);
  CloseLog(run, "Database handle is NULL");
  Release(run);
  run->collection->status = earlier_status;
}

// The item-list tables: the configuration note's field definitions, or the
// item lists. 0, or the parser's status that ends the run.
WORD FillTables(ExportRun* run, const char* item_list, const char* linked_list, const char** line) {
  ItemListTables* t = run->tables;
  t->session = run->session;
  t->kind = run->kind;
  t->systemFields = RunOptionYesNo(run, "SystemFields=", 0) == 1 ? 1 : 0;
  if (run->directNote != 0) {
    const struct {
      const char* prefix;
      ItemListTable* table;
    } kTables[] = {{"Main", &t->Main}, {"Prnt", &t->Prnt}, {"Resp", &t->Resp}, {"Link", &t->Link}};
    for (const auto& d : kTables)
      ParseFieldDefinitions(run->session, run->directNote, d.prefix, 1, 20, run->kind, &d.table->count,
                            d.table->entries);
    return NOERROR;
  }
  if (item_list == nullptr || item_list[0] == '\0' || std::strcmp(item_list, "*") == 0) return NOERROR;
  const BYTE kind = static_cast<BYTE>(run->kind);
  WORD status = ParseItemList(run->session, kind, item_list, &t->Main.count, t->Main.entries, &t->systemFields);
  if (status != NOERROR && status != kExportBadArgument) {
    *line = "Error with item parsing.";
    return status;
  }
  if (linked_list != nullptr && linked_list[0] != '\0') {
    status = ParseItemList(run->session, kind, linked_list, &t->Link.count, t->Link.entries, nullptr);
    if (status != NOERROR && status != kExportBadArgument) {
      *line = "Error with linked item parsing.";
      return status;
    }
  }
  return NOERROR;
}

// The normal end of a run: the closing text, the last flush, the final
// lines, everything released.
void CloseRun(ExportRun* run) {
  VexilCollection* c = run->collection;
  if (run->outFile == nullptr && run->outputToEvent && run->outCursor > 0 &&
      (run->eventChunkSize == 0 || run->outCursor >= run->eventChunkSize)) {
    c->RaiseActOnText(run->outBuffer, static_cast<WORD>(run->outCursor));
    run->outCursor = 0;
    run->outBuffer[0] = '\0';
  }
  WriteClosingFrame(run);
  if (run->outFile != nullptr) {
    if (run->outCursor > 0) std::fwrite(run->outBuffer, 1, run->outCursor, run->outFile);
    run->outCursor = 0;
    run->outBuffer[0] = '\0';
    CloseOutput(run);
  } else if (run->outputToEvent && run->outCursor > 0) {
    c->RaiseActOnText(run->outBuffer, static_cast<WORD>(run->outCursor));
    run->outCursor = 0;
    run->outBuffer[0] = '\0';
  }
  if (run->debugLevel >= 1) {
    if (run->hasPath)
      Report(run, true, 0, "Finished with %s file '%s'.", run->format, run->path.c_str());
    else
      Report(run, true, 0, "Finished generating %s stream.", run->format);
  }
  if (c->exportLog != nullptr) {
    TIMEDATE now;
    TimeGetCurrent(&now);
    char date[kDateTimeTextSize] = "";
    if (FormatRFC822Date(&now, date))
      std::fprintf(c->exportLog, "%sCompleted processing: %s\n", kLogRule, date);
    else
      std::fprintf(c->exportLog, "%sCompleted processing\n", kLogRule);
    std::fclose(c->exportLog);
    c->exportLog = nullptr;
  }
  Release(run);
}

// The document loop finds no node to start from.
void EndWithoutDocuments(ExportRun* run) {
  VexilCollection* c = run->collection;
  if (run->hasPath)
    Report(run, true, 257, "No documents found to add to %s file '%s'", run->format, run->path.c_str());
  else
    Report(run, true, 257, "No documents found to add to %s file", run->format);
  c->status = kExportNoDocuments;
  CloseOutput(run);
  if (c->exportLog != nullptr) {
    std::fprintf(c->exportLog, "%s\n", run->session->scratch2);
    std::fclose(c->exportLog);
    c->exportLog = nullptr;
  }
  Release(run);
}

// A run stopped after a document, without its closing: the buffer's text
// goes to the file, the log says why, everything is released.
void StopRun(ExportRun* run, WORD status, const char* line) {
  VexilCollection* c = run->collection;
  c->status = status;
  if (run->outFile != nullptr && run->outCursor > 0) {
    std::fwrite(run->outBuffer, 1, run->outCursor, run->outFile);
    run->outCursor = 0;
    run->outBuffer[0] = '\0';
  } else if (run->outFile == nullptr && run->outputToEvent && run->outCursor > 0) {
    c->RaiseActOnText(run->outBuffer, static_cast<WORD>(run->outCursor));
    run->outCursor = 0;
    run->outBuffer[0] = '\0';
  }
  CloseOutput(run);
  if (c->exportLog != nullptr) {
    std::fputs("Interrupted by Ctrl-Break.\n", c->exportLog);
    if (line != nullptr) std::fprintf(c->exportLog, "%s\n", line);
    std::fclose(c->exportLog);
    c->exportLog = nullptr;
  }
  Release(run);
  VexilFreeUpExcess(run->session, 1, 4096);
}

void RunExport(ExportRun* run, const char* item_list, const char* linked_list, char* out_buffer,
               CollectionQueryLinkDataCallback query_link_data, CollectionActOnTextCallback act_on_text,
               const char* options, WORD options_length) {
  VexilCollection* c = run->collection;
  LSXLsiSession* s = run->session;
  const WORD earlier_status = c->status;
  c->status = 0;
  c->errorCode = 0;
  run->debugLevel = RefreshDebugLevel();
  c->EntriesProcessed = 0;

  // The whole option string, split into all of its tokens: the exporter's
  // options and the renderer's share it, so none may be cut off.
  if (options == nullptr) options = "";
  const std::size_t whole = options_length != 0 ? strnlen(options, options_length) : std::strlen(options);
  if (whole > 0xFFFF - 2048) {
    Report(run, true, 0, "ORSAN: Option string of %lu bytes is longer than %u", static_cast<unsigned long>(whole),
           0xFFFFu - 2048);
    c->status = kExportBadArgument;
    c->errorCode = kExportInvalidArgumentCode;
    return;
  }
  run->optionsLength = static_cast<DWORD>(whole);
  // A path is taken whole or refused: a shorter cut would name another file.
  if (run->path.size() > kExportPathLimit) {
    Report(run, true, 0, "ORSAN: Path of %lu characters is longer than %lu", static_cast<unsigned long>(run->path.size()),
           static_cast<unsigned long>(kExportPathLimit));
    c->status = kExportBadArgument;
    c->errorCode = kExportInvalidArgumentCode;
    return;
  }
  run->options = static_cast<char*>(QV_ALLOC(s, run->optionsLength + 1, 1));
  std::size_t equals = 1;
  for (std::size_t i = 0; i < whole; ++i) equals += options[i] == '=';
  const WORD capacity = static_cast<WORD>(equals > 0xFFFF ? 0xFFFF : equals);
  run->keys = static_cast<const char**>(QV_ALLOC(s, capacity * sizeof(char*), 1));
  run->keyLengths = static_cast<WORD*>(QV_ALLOC(s, capacity * sizeof(WORD), 1));
  // The run's path buffers, taken with the option copy so that one check
  // covers every allocation.
  run->attachmentDir = static_cast<char*>(QV_ALLOC(s, kExportPathSize, 1));
  run->workPath = static_cast<char*>(QV_ALLOC(s, kExportPathSize, 1));
  run->outputDir = static_cast<char*>(QV_ALLOC(s, kExportPathSize, 1));
  if (run->options == nullptr || run->keys == nullptr || run->keyLengths == nullptr ||
      run->attachmentDir == nullptr || run->workPath == nullptr || run->outputDir == nullptr) {
    FailRun(run, kExportNoMemory, 0, nullptr);
    return;
  }
  std::memcpy(run->options, options, whole);
  run->options[whole] = '\0';
  run->tokenCount = SplitOptions(run->options, run->keys, run->keyLengths, capacity);

  // The configuration note, the sort, the exclusions and where to resume.
  WORD status = ReadConfigurationOptions(run);
  if (status != NOERROR) {
    FailRun(run, status, status == kExportBadArgument ? kExportInvalidArgumentCode : 0, nullptr);
    return;
  }
  run->format = (run->kind & kExportKindCSV) != 0 ? "CSV" : (run->kind & kExportKindJSON) != 0 ? "JSON" : "XML";
  // The host's callbacks, when given, replace the collection's own.
  if (query_link_data != nullptr) c->QueryLinkData = query_link_data;
  if (act_on_text != nullptr) c->ActOnText = act_on_text;
  // The output folder and the default file name.
  if (run->toFile && run->hasPath) {
    const std::string dir = DirectoryOf(run->path);
    std::snprintf(run->outputDir, kExportPathSize, "%s", dir.c_str());
  } else if (run->toFile) {
    run->path = (run->kind & kExportKindCSV) != 0    ? "export.csv"
                : (run->kind & kExportKindJSON) != 0 ? "export.json"
                : (run->kind & kExportKindXML) != 0  ? "export.xml"
                                                     : "export.txt";
  }
  if (run->outputDir[0] == '\0') {
    const std::string temp = TemporaryDirectory();
    if (temp.size() > kExportPathLimit) {
      Report(run, true, 0, "ORSAN: Temporary directory of %lu characters is longer than %lu",
             static_cast<unsigned long>(temp.size()), static_cast<unsigned long>(kExportPathLimit));
      FailRun(run, kExportBadArgument, kExportInvalidArgumentCode, nullptr);
      return;
    }
    std::snprintf(run->outputDir, kExportPathSize, "%s", temp.c_str());
  }
  // The JSON shape, the metadata switches and the list and folder forms.
  ReadShapeOptions(run);
  // Single-document mode, the date form and the XML document type.
  ReadSingleAndDateOptions(run);
  // Room for the render options: the option string and what the run adds.
  run->renderOptionsSize = run->optionsLength + 2048;
  run->renderOptions = static_cast<char*>(QV_ALLOC(s, run->renderOptionsSize, 1));
  if (run->renderOptions == nullptr) {
    FailRun(run, kExportNoMemory, 0, nullptr);
    return;
  }
  // The output character set and the byte order mark.
  SelectCharset(run);
  run->addBom = RunOptionYesNo(run, "AddBOM=", 0) == 1;
  // The render options each document is rendered with.
  if (!BuildRenderOptions(run)) {
    Report(run, true, 0, "ORSAN: Attachment directory for %s file '%s' is longer than %lu characters or unquotable",
           run->format, run->path.c_str(), static_cast<unsigned long>(kExportPathLimit));
    FailRun(run, kExportBadArgument, kExportInvalidArgumentCode, nullptr);
    return;
  }
  // The export log, beside the output file.
  if (run->toFile) OpenLog(run);
  // How many rows a CSV file takes before the next file is begun.
  char* value = s->scratch1;
  run->maxRowsPerFile = RunOptionValue(run, "MaxRowsPerFile=", value) && ExportNumber(value) > 0
                            ? static_cast<DWORD>(ExportNumber(value))
                            : 0;
  if (run->debugLevel >= 1) {
    if (run->hasPath)
      Report(run, true, 0, "Opening %s file '%s'...", run->format, run->path.c_str());
    else
      Report(run, true, 0, "Generating %s stream...", run->format);
  }
  // The output file, opened without following a link planted under its name.
  if (run->toFile) {
    Report(run, false, 0, "Exporting %s file to '%s'...", run->format, run->path.c_str());
    run->outFile = OpenRunFile(run->path, run->resume);
    if (run->outFile == nullptr) {
      Report(run, true, 257, "Failed to open %s file '%s'", run->format, run->path.c_str());
      FailRun(run, kExportNoMemory, 0, s->scratch2);
      return;
    }
    if (run->debugLevel >= 1 && run->hasPath)
      Report(run, true, 0, "Open %s file '%s' successfully", run->format, run->path.c_str());
  }
  // The caller's buffer, else one of the run's own.
  if (out_buffer != nullptr) {
    run->outBuffer = out_buffer;
  } else {
    run->outBuffer = static_cast<char*>(QV_ALLOC(s, kExportBufferSize, 0));
    run->ownBuffer = true;
    if (run->outBuffer == nullptr) {
      FailRun(run, kExportNoMemory, 0, nullptr);
      return;
    }
  }
  run->outCursor = 0;
  run->outBuffer[0] = '\0';
  // The CSV field separator.
  if ((run->kind & (kExportKindJSON | kExportKindXML)) == 0 && RunOptionValue(run, "Separator=", value) &&
      value[0] != '\0') {
    if (EqualsNoCase(value, "comma"))
      std::snprintf(run->separator, sizeof run->separator, ",");
    else if (EqualsNoCase(value, "caret"))
      std::snprintf(run->separator, sizeof run->separator, "^");
    else if (EqualsNoCase(value, "tab"))
      std::snprintf(run->separator, sizeof run->separator, "\t");
    else
      std::snprintf(run->separator, sizeof run->separator, "%.11s", value);
  }
  // What stands before the export's own text: the DirectPrint= headers,
  // then the byte order mark.
  WriteDirectPrint(run);
  if (run->addBom) ExportAppend(run, "\xEF\xBB\xBF", 3);
  // Indented output.
  if ((run->kind & kExportKindXML) == 0 || (run->kind & kExportKindJSON) != 0)
    if (RunOptionYesNo(run, "PrettyPrint=", 0) == 1) std::snprintf(run->indent, sizeof run->indent, "\n    ");
  // The first document's database; without one the run ends here.
  const FirstDocument first = OpenFirstDatabase(run);
  if (first == FirstDocument::Failed) return;
  if (first == FirstDocument::NoDatabase) {
    NoDatabaseExit(run, earlier_status);
    return;
  }
  // Related documents, repetition, the rich-text event and the host event's size.
  ReadRelationOptions(run);
  ReadEventOption(run);
  // The item lists' entry tables.
  void* block = QV_ALLOC(s, sizeof(ItemListTables), 1);
  if (block == nullptr) {
    FailRun(run, kExportNoMemory, 0, nullptr);
    return;
  }
  run->tables = new (block) ItemListTables();
  const char* line = nullptr;
  status = FillTables(run, item_list, linked_list, &line);
  if (status != NOERROR) {
    FailRun(run, status, 0, line);
    return;
  }
  ChooseFrameNames(run);
  // The item names of the first documents, when no list names the items.
  PreScan(run);
  // The document loop starts at the first node that yields a document.
  if (ReadNextViewEntries(c->firstDoc, 1, 1) == nullptr) {
    EndWithoutDocuments(run);
    return;
  }
  ReadRecordOptions(run);
  WriteOpeningFrame(run);
  run->runStart = run->reportStart = TimeGetTicks();
  switch (DocumentLoop(run)) {
    case LoopEnd::Normal:
      FinalReport(run);
      CloseRun(run);
      break;
    case LoopEnd::NotBuilt: {
      // A value the exporter cannot write yet: nothing is left out silently.
      const char* role = run->notBuilt;
      const STATUS missing = PlatformNotImplemented(role);
      Report(run, true, missing, "%s file '%s': document %s: %s: not implemented", run->format,
             run->hasPath ? run->path.c_str() : "", run->unidText, role);
      StopRun(run, static_cast<WORD>(missing), s->scratch2);
      break;
    }
    case LoopEnd::CollectionError: {
      char line[96];
      std::snprintf(line, sizeof line, "Stopped by error code %u of document %s.", c->errorCode, run->unidText);
      StopRun(run, kCollectionErrorStatus, line);
      break;
    }
    case LoopEnd::OutputFailed:
      FailRun(run, kExportNoMemory, 0, s->scratch2);
      break;
  }
}

}  // namespace

// A file for the run's output or log, never opened through a link: new or
// truncated, or (append) added to.
std::FILE* OpenRunFile(const std::string& path, bool append) {
  int fd = -1;
  if (append) {
    fd = ::open(OSFilePath(path.c_str()).c_str(),
                O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, OSNewFileMode());
  } else {
    fd = OSFileCreateOrTruncate(path.c_str());
  }
  if (fd < 0) return nullptr;
  std::FILE* file = fdopen(fd, append ? "ab" : "wb");
  if (file == nullptr) ::close(fd);
  return file;
}

bool ExportAppend(ExportRun* run, const char* text, std::size_t length) {
  if (run->outBuffer == nullptr) return false;
  if (run->outCursor + length + 1 > kExportBufferSize) return false;
  std::memcpy(run->outBuffer + run->outCursor, text, length);
  run->outCursor += static_cast<DWORD>(length);
  run->outBuffer[run->outCursor] = '\0';
  return true;
}

bool ExportAppend(ExportRun* run, const std::string& text) {
  return ExportAppend(run, text.data(), text.size());
}

void ExportFlush(ExportRun* run) {
  if (run->outCursor == 0) return;
  if (run->outFile != nullptr) {
    std::fwrite(run->outBuffer, 1, run->outCursor, run->outFile);
    if (run->outCursor > 1000) std::fflush(run->outFile);
  } else if (run->outputToEvent) {
    if (run->eventChunkSize != 0 && run->outCursor < run->eventChunkSize) return;
    run->collection->RaiseActOnText(run->outBuffer, static_cast<WORD>(run->outCursor));
  } else {
    return;  // the caller reads the buffer
  }
  run->outCursor = 0;
  run->outBuffer[0] = '\0';
}

void VexilCollection::SaveAsIterInternal(const char* path, const char* render, const char* item_list,
                                         const char* linked_item_list, WORD kind, const char* options,
                                         WORD options_length, char* out_buffer, int to_file,
                                         const UNID* single_unid,
                                         CollectionQueryLinkDataCallback query_link_data,
                                         CollectionActOnTextCallback act_on_text) {
  (void)render;  // the generation of rich-text fields, read by their writers
  ExportRun run;
  run.collection = this;
  run.session = session;
  run.hasPath = path != nullptr && path[0] != '\0';
  run.path = run.hasPath ? path : "";
  run.kind = kind;
  run.toFile = to_file != 0;
  run.singleUnid = single_unid;
  RunExport(&run, item_list, linked_item_list, out_buffer, query_link_data, act_on_text, options,
            options_length);
}

void VexilCollection::SaveAsIterInternal(const char* path, const char* render, const char* item_list,
                                         const char* linked_item_list, WORD kind, const char* options,
                                         WORD options_length, char* out_buffer, int to_file,
                                         CollectionQueryLinkDataCallback query_link_data,
                                         CollectionActOnTextCallback act_on_text) {
  SaveAsIterInternal(path, render, item_list, linked_item_list, kind, options, options_length, out_buffer,
                     to_file, nullptr, query_link_data, act_on_text);
}

}  // namespace qv
