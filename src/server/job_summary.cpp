// The closing lines of a database job: the summary with its elapsed text and
// rate, the failed documents, and the breakdown of the skipped ones.
#include <cstdio>
#include <cstring>

#include "platform/task.h"
#include "platform/timedate.h"
#include "server/jobcontext.h"
#include "server/jobdoc.h"
#include "server/qvtexts.h"

namespace qv {

namespace {

constexpr std::int64_t kHour = 3600;
constexpr std::int64_t kTwoMinutes = 120;
constexpr std::size_t kSummarySize = 512;

// One reason of the breakdown: its counter and its two texts.
struct Reason {
  // Picks the singular text for a count of exactly 1; a count of 0 leaves the reason out of the
  // line.
  DWORD count;
  const char* one;
  const char* many;
};

// Adds one piece at *length and moves it on. The format must take a long and then a string, in
// that order. On return *length is below size, so the text stays terminated and later calls can go
// on from there.
void Append(char* text, std::size_t size, std::size_t* length, const char* format, long count,
            const char* words) {
  if (*length >= size) return;
  const int n = std::snprintf(text + *length, size - *length, format, count, words);
  if (n > 0) *length += static_cast<std::size_t>(n);
  // snprintf returns the length the whole piece needed, not what fitted. If 600 were needed in 512
  // bytes, the length is set to 511, and further pieces add nothing.
  if (*length >= size) *length = size - 1;
}

}  // namespace

// The unit follows the size: 119 gives "119 seconds", 120 gives "2:00 MM:SS" and 3725 gives
// "1:02:05 HH:MM:SS".
void QVElapsedText(std::int64_t s, char* text, std::size_t size) {
  if (s >= kHour) {
    std::snprintf(text, size, "%ld:%02ld:%02ld HH:MM:SS", static_cast<long>(s / kHour),
                  static_cast<long>((s % kHour) / 60), static_cast<long>(s % 60));
  } else if (s >= kTwoMinutes) {
    std::snprintf(text, size, "%ld:%02ld MM:SS", static_cast<long>(s / 60),
                  static_cast<long>(s % 60));
  } else {
    std::snprintf(text, size, "%ld seconds", static_cast<long>(s));
  }
}

std::uint64_t QVRatePerMinute(DWORD processed, std::int64_t seconds) {
  // A job that took less than a second, or a clock set back meanwhile, gives 0 instead of a
  // division by zero.
  if (seconds <= 0) return 0;
  // Widened to 64 bits before multiplying, since a large count times 600 would overflow a DWORD.
  // The division rounds down: 50 documents in 90 seconds are 30000 / 900, so 33.
  return static_cast<std::uint64_t>(processed) * 600u / (static_cast<std::uint64_t>(seconds) * 10u);
}

std::int64_t QVSecondsSince(const TIMEDATE* start) {
  TIMEDATE now;
  TimeGetCurrent(&now);
  return TimeDiffSeconds(&now, start);
}

// Starts with the skipped total, adds each reason that occurred and ends with the remainder no
// counter accounts for. A text too long for the buffer is cut.
void QVBreakdownText(const QVJobContext* ctx, const char* database_name, char* text,
                     std::size_t size) {
  std::size_t length = 0;
  const int n = std::snprintf(text, size, "DB '%s': Of %ld skipped", database_name,
                              static_cast<long>(ctx->skipped));
  length = n > 0 ? static_cast<std::size_t>(n) : 0;
  if (length >= size) length = size - 1;
  // A new reason for skipping needs its own row here, and its counter must be raised together with
  // skipped; otherwise its documents are reported as unexplained.
  const Reason counted[] = {
      {ctx->errors, "was an error", "were errors"},
      {ctx->drafts, "was a draft", "were drafts"},
      {ctx->calendar_items, "was a calendar item", "were calendar items"},
      {ctx->not_calendar_items, "was not a calendar item", "were not calendar items"},
      {ctx->existing_files, "was skipped: its file exists", "were skipped: their file exists"},
      {ctx->sametime_items, "was a Sametime item", "were Sametime items"},
      {ctx->not_rich_text, "was already in MIME", "were already in MIME"},
      {ctx->marked_for_deletion, "was marked for deletion", "were marked for deletion"},
      {ctx->left_to_others, "was left to another process", "were left to other processes"},
  };
  DWORD explained = 0;
  for (const Reason& r : counted) {
    explained += r.count;
    if (r.count > 0)
      Append(text, size, &length, ", %ld %s", static_cast<long>(r.count), r.count == 1 ? r.one : r.many);
  }
  // Compared before subtracting, because both are unsigned and a smaller skipped would wrap to a
  // huge number. With 10 skipped, 4 drafts and 3 existing files, the rest is 3.
  if (ctx->skipped > explained) {
    const DWORD rest = ctx->skipped - explained;
    Append(text, size, &length, ", %ld %s unexplained", static_cast<long>(rest),
           rest == 1 ? "was" : "were");
  }
}

// Reads only counters, the job kind and the error log, so it can run after QVClearJobFields.
void QVWriteSummary(QVJobContext* ctx, const char* database_name, std::int64_t seconds,
                    bool to_error_log) {
  // An iCalendar export's first pass only collects time zones: its
  // counts are not the job's.
  if (ctx->collecting_timezones != 0) return;
  char elapsed[kQVElapsedSize];
  QVElapsedText(seconds, elapsed, sizeof elapsed);
  const long rate = static_cast<long>(QVRatePerMinute(ctx->processed, seconds));
  const char* word = ctx->process_kind == kQVKindExport ? "exported" : "processed";

  // The part after "DB '%s'. ", shared by the log and the error log.
  char body[kSummarySize];
  std::size_t length = 0;
  // For example, 120 documents in 90 seconds give "120 documents processed in 90 seconds
  // (80/minute)."
  int n = std::snprintf(body, sizeof body, "%ld document%s %s in %s (%ld/minute). %ld converted from rich text.",
                        static_cast<long>(ctx->processed), ctx->processed == 1 ? "" : "s", word,
                        elapsed, rate, static_cast<long>(ctx->converted_from_rich_text));
  length = n > 0 ? static_cast<std::size_t>(n) : 0;
  if (ctx->skipped > 0)
    Append(body, sizeof body, &length, " %ld %s", static_cast<long>(ctx->skipped),
           ctx->skipped == 1 ? "was skipped." : "were skipped.");
  if (ctx->failed > 0)
    Append(body, sizeof body, &length, " %ld %s", static_cast<long>(ctx->failed), "failed.");

  TaskLogMessage("%s: DB '%s'. %s", 0, kQVTaskName, database_name, body);
  // Both are needed: the caller's wish and an open file.
  const bool log_file = to_error_log && ctx->error_log != nullptr;
  if (log_file) std::fprintf(ctx->error_log, "Note: %s\n", body);
  if (ctx->skipped > 0) {
    char breakdown[kSummarySize];
    QVBreakdownText(ctx, database_name, breakdown, sizeof breakdown);
    TaskLogMessage("%s: %s", 0, kQVTaskName, breakdown);
    if (log_file) std::fprintf(ctx->error_log, "Note: %s\n", breakdown);
  }
  if (log_file) std::fflush(ctx->error_log);
}

}  // namespace qv
