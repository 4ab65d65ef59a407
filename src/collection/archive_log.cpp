// The bookkeeping of an archive export: its log beside the output
// (Logging=), its progress reports (ReportInterval=) and the names of its
// per-document outputs (UniqueIDFormula=).
//
// The log is opened never through a link (new or truncated, or appended to
// with AppendLog=Yes or a resume point). A formula's result names one file
// beside the others: it never reaches another folder.
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "collection/archive_run.h"
#include "LSXLsiSession.h"
#include "collection/collection_internal.h"
#include "collection/export_run.h"
#include "core/errhook.h"
#include "core/optstring.h"
#include "options/datetext.h"
#include "options/dbhelpers.h"
#include "options/formula_text.h"
#include "platform/formula.h"
#include "platform/memory.h"
#include "platform/task.h"
#include "platform/timedate.h"

namespace qv {
namespace {

constexpr char kLogRule[] = "--------------------------------------------------\n";
constexpr std::size_t kBaseNameLimit = 63;
constexpr DWORD kFormulaResultRoom = 256;

// Ticks are hundredths of a second: 250 ticks give 2.5.
double Seconds(DWORD ticks) { return static_cast<double>(ticks) / 100.0; }

// A message in the session's second scratch text, handed to the host and,
// with log, to the server log with the status.
void Report(ArchiveRun& r, bool log, STATUS status, const char* format, ...)
    __attribute__((format(printf, 4, 5)));
void Report(ArchiveRun& r, bool log, STATUS status, const char* format, ...) {
  // The text is cut to kScratchTextSize. No caller may pass scratch2 itself as an argument, since
  // vsnprintf must not read from the buffer it writes.
  char* text = r.collection->session->scratch2;
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, kScratchTextSize, format, args);
  va_end(args);
  RaiseErrorText(text);
  if (log) TaskLogMessage("%s", status, text);
}

std::string Option(const std::string& options, const char* key) {
  // The buffer starts empty, so an option that GetOptionValue leaves unwritten comes back as empty
  // text, which the callers treat as not set.
  char value[kOptionValueBufferSize] = "";
  GetOptionValue(options.c_str(), key, value);
  return value;
}

// "key" or "form" when the first node reads a view under a key or a form
// and not every row became a document; else null.
const char* ViewCondition(const VexilCollection* c) {
  // Only the first node is looked at. The kDocNodeView flag must be tested before the cast below,
  // because other kinds of node keep a different structure in data.
  const vexil_collection* node = c->firstDoc;
  if (node == nullptr || (node->flags & kDocNodeView) == 0 || node->data == nullptr) return nullptr;
  if (c->EntriesProcessed >= c->Count) return nullptr;
  const ViewEntryCursor* cursor = static_cast<const ViewEntryCursor*>(node->data);
  // A cursor with both a key and a form is reported as "key".
  if (cursor->key[0] != '\0') return "key";
  if (cursor->restrictToForm[0] != '\0') return "form";
  return nullptr;
}

}  // namespace

const char* ArchiveKindName(WORD kind) {
  if (kind == 0) return "HTML";
  return kind == 2 ? "Mail Archive (.eml)" : "Web Archive (.mht)";
}

void ArchiveOpenLog(ArchiveRun& r) {
  VexilCollection* c = r.collection;
  // Cleared before any early return, because a null exportLog is what tells the other log
  // functions to write nothing.
  c->exportLog = nullptr;
  c->logLevel = 0;
  const std::string value = Option(r.options, "Logging=");
  if (!r.toFile || value.empty() || EqualsNoCase(value.c_str(), "None")) return;
  if (r.path.empty()) {
    // The log is named after the output path: without one there is none.
    Report(r, true, 0, "Logging=%s writes no log: the export has no output path", value.c_str());
    return;
  }
  // Level 1 keeps the log to documents with errors and to failures. Any other value that gets this
  // far means level 2, which also logs each document before and after its processing.
  c->logLevel = FindKeyword(value.c_str(), "Error") != nullptr ? 1 : 2;
  // The output path without its extension (a "." in a folder name is no
  // extension) and without a closing separator, then ".log".
  std::string log = r.path;
  // "/out/site.v2/book.mht" gives "/out/site.v2/book.log". In "/out/site.v2/book" the last dot
  // stands before the last separator, so nothing is cut and the log is "/out/site.v2/book.log".
  // "/out/pages/" gives "/out/pages.log", beside the folder and not in it.
  const std::size_t dot = log.rfind('.');
  const std::size_t sep = log.find_last_of("/\\");
  if (dot != std::string::npos && (sep == std::string::npos || dot > sep)) log.resize(dot);
  if (!log.empty() && (log.back() == '\\' || log.back() == '/')) log.pop_back();
  log += ".log";
  char work[kOptionYesNoLimit + 1];
  // A resumed run appends even without AppendLog=Yes, so the lines of the earlier part are kept.
  const bool append =
      GetOptionYesNo(r.options.c_str(), "AppendLog=", work, 0) != 0 || r.resuming;
  c->exportLog = OpenRunFile(log, append);
  const char* kind = ArchiveKindName(r.kind);
  if (c->exportLog == nullptr) {
    // The export goes on without a log: logLevel stays set, but each writer tests exportLog first.
    Report(r, true, 257, "Failed to open log file '%s' for %s", log.c_str(), kind);
    return;
  }
  Report(r, false, 0, append ? "Re-Opened log file '%s' for %s" : "Opened log file '%s' for %s",
         log.c_str(), kind);
  TIMEDATE now;
  TimeGetCurrent(&now);
  char date[kDateTimeTextSize] = "";
  if (FormatRFC822Date(&now, date))
    std::fprintf(c->exportLog, "Opened log file '%s' for export to %s at %s\n", log.c_str(), kind,
                 date);
  else
    std::fprintf(c->exportLog, "Opened log file '%s' for export to %s\n", log.c_str(), kind);
  std::fputs(kLogRule, c->exportLog);
}

void ArchiveCloseLog(ArchiveRun& r) {
  VexilCollection* c = r.collection;
  if (c->exportLog == nullptr) return;
  TIMEDATE now;
  TimeGetCurrent(&now);
  char date[kDateTimeTextSize] = "";
  if (FormatRFC822Date(&now, date))
    std::fprintf(c->exportLog, "%sCompleted processing: %s\n", kLogRule, date);
  else
    std::fprintf(c->exportLog, "%sCompleted processing\n", kLogRule);
  std::fclose(c->exportLog);
  // Set to null so that a second call returns at once and no later log call writes to a closed
  // file.
  c->exportLog = nullptr;
}

void ArchiveLogAbout(ArchiveRun& r, const std::string& unid_text, const std::string& base) {
  VexilCollection* c = r.collection;
  if (c->exportLog == nullptr || c->logLevel < 2) return;
  if (base == unid_text)
    std::fprintf(c->exportLog, "%s: About to process\n", unid_text.c_str());
  else
    std::fprintf(c->exportLog, "%s: About to process as '%s'\n", unid_text.c_str(), base.c_str());
  // Flushed before the work on the document starts, so if the process dies there, the last line of
  // the log still names that document.
  std::fflush(c->exportLog);
}

void ArchiveLogProcessed(ArchiveRun& r, const std::string& unid_text) {
  VexilCollection* c = r.collection;
  if (c->exportLog == nullptr) return;
  // Level 1 gets past this line only when the current logErrorCount is above zero. Returning here
  // leaves logTicks alone, so the next line written measures its interval across the documents
  // passed over.
  if (c->logLevel < 2 && !(c->logLevel == 1 && c->logErrorCount > 0)) return;
  const DWORD now = TimeGetTicks();
  const double seconds = Seconds(TickDifference(now, r.logTicks));
  char interval[64] = "";
  // The interval is shown only above two seconds: 350 ticks add " 3.50 seconds this interval",
  // while 200 ticks add nothing.
  if (seconds > 2.0)
    std::snprintf(interval, sizeof interval, " %3.2f seconds this interval", seconds);
  const char* what = c->logErrorCount != 0 ? "processed with errors" : "processed";
  TIMEDATE td;
  TimeGetCurrent(&td);
  char when[kDateTimeTextSize] = "";
  FormatTimeText(&td, when);
  if (when[0] != '\0')
    std::fprintf(c->exportLog, "%s (%s): %s%s\n", unid_text.c_str(), when, what, interval);
  else
    std::fprintf(c->exportLog, "%s: %s%s\n", unid_text.c_str(), what, interval);
  r.logTicks = now;
}

// Written at both log levels, since it tests only that the log is open.
void ArchiveLogFailure(ArchiveRun& r, const char* what, STATUS status) {
  VexilCollection* c = r.collection;
  if (c->exportLog == nullptr) return;
  std::fprintf(c->exportLog, "%s: processed with errors (status %u)\n", what,
               static_cast<unsigned>(status));
}

void ArchiveProgress(ArchiveRun& r, const char* form, bool final) {
  VexilCollection* c = r.collection;
  const DWORD n = r.reportInterval;
  // Zero turns off the final report too, and it must return before the remainder by n is taken
  // below.
  if (n == 0) return;
  const char* kind = ArchiveKindName(r.kind);
  const char* matching = ViewCondition(c);
  const long visited = static_cast<long>(r.visited);
  const long count = static_cast<long>(c->Count);
  if (!final) {
    // With n = 100 and Count = 250, reports come at 100 and 200 visited. Once visited passes
    // Count, the interval no longer holds reports back.
    if (c->firstDoc == nullptr || (r.visited % n != 0 && r.visited <= c->Count)) return;
    if (matching == nullptr) {
      const DWORD now = TimeGetTicks();
      Report(r, true, 0,
             "%ld of %ld documents rendered to %s after %3.2f total seconds, %3.2f seconds this "
             "interval [form: %s]",
             visited, count, kind, Seconds(TickDifference(now, r.startTicks)),
             Seconds(TickDifference(now, r.reportTicks)), form);
      // Only this report restarts the interval; the final report and the view report leave
      // reportTicks as it is.
      r.reportTicks = now;
      return;
    }
  } else if (matching == nullptr) {
    Report(r, true, 0, "%ld of %ld documents rendered to %s", visited, count, kind);
    return;
  }
  // Reached by interim and final reports alike when ViewCondition names a key or form, so visited
  // counts rows here and EntriesProcessed gives the documents.
  Report(r, true, 0,
         "%ld of %ld rows in view, %ld documents rendered to %s. Only those matching %s were "
         "exported.",
         visited, count, static_cast<long>(c->EntriesProcessed), kind, matching);
}

void ArchiveStartNames(ArchiveRun& r) {
  // Zero means that no formula is running, and ArchiveBaseName then answers with the universal id.
  // Each early return and failure below leaves it so.
  r.uniqueIdCompute = 0;
  if (!r.toFile) return;
  const std::string formula = Option(r.options, "UniqueIDFormula=");
  if (formula.empty()) return;
  DHANDLE compiled = 0;
  WORD length = 0;
  if (FormulaCompile(nullptr, 0, formula.c_str(), static_cast<WORD>(formula.size()), &compiled,
                     &length, nullptr, nullptr, nullptr, nullptr, nullptr) != NOERROR) {
    Report(r, true, 0, "UniqueIDFormula= cannot be compiled: documents keep their universal ids");
    return;
  }
  const void* bytes = MemLock(compiled);
  // ComputeStart runs only if the lock gave an address. The handle is reset on failure, so a
  // partly set value is never evaluated or stopped.
  if (bytes == nullptr || ComputeStart(0, bytes, &r.uniqueIdCompute) != NOERROR)
    r.uniqueIdCompute = 0;
  MemUnlock(compiled);
  MemFree(compiled);
}

void ArchiveStopNames(ArchiveRun& r) {
  if (r.uniqueIdCompute != 0) ComputeStop(r.uniqueIdCompute);
  // Cleared so that a repeated call does not stop the same computation twice, and later names fall
  // back to the universal id.
  r.uniqueIdCompute = 0;
}

// Falls back to unid_text when there is no formula or note, when the evaluation fails, or when the
// cleaned name is unusable. The result has no folder or extension; callers add those.
std::string ArchiveBaseName(ArchiveRun& r, NOTEHANDLE note, const std::string& unid_text) {
  if (r.uniqueIdCompute == 0 || note == NULLHANDLE) return unid_text;
  // Uses scratch3, not the scratch2 that Report writes to. It needs room for kFormulaResultRoom
  // bytes, and the name is copied out of it before returning.
  char* result = r.collection->session->scratch3;
  result[0] = '\0';
  WORD type = 0;
  if (EvaluateFormulaText(r.collection->session, note, nullptr, 0, r.uniqueIdCompute, &type,
                          result, kFormulaResultRoom, 0, 0, 0) != NOERROR)
    return unid_text;
  // The part after the last separator, or the whole result when that part
  // is empty; then one file-name part: separators and control bytes
  // become "_".
  const char* name = result;
  // A backslash wins over a slash: "a\b/c" is cut to "b/c", and the loop below makes it "b_c".
  // "reports/" has nothing after its separator, so it is kept whole and becomes "reports_".
  const char* cut = std::strrchr(result, '\\');
  if (cut == nullptr) cut = std::strrchr(result, '/');
  if (cut != nullptr && cut[1] != '\0') name = cut + 1;
  std::string base(name, strnlen(name, kBaseNameLimit));
  for (char& ch : base) {
    // Compared as unsigned, because where char is signed a byte from 0x80 up would be negative,
    // count as below 0x20 and be replaced, spoiling accented letters.
    const unsigned char u = static_cast<unsigned char>(ch);
    if (ch == '/' || ch == '\\' || u < 0x20 || u == 0x7F) ch = '_';
  }
  // "." and ".." contain no separator and pass the loop unchanged, but they name folders. A result
  // such as "x/.." ends up here as "..".
  if (base.empty() || base == "." || base == "..") return unid_text;
  return base;
}

}  // namespace qv
