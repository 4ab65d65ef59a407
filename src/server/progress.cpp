// Progress lines and the status line of long work (server/progress.h).
#include "server/progress.h"

#include <time.h>

#include <cstdio>

#include "platform/task.h"
#include "server/jobcontext.h"
#include "server/qvtexts.h"
#include "server/task.h"

namespace qv {

namespace {

// What the process does with each item, for its status line.
const char* Doing(WORD kind) {
  switch (kind) {
    case kQVKindLoad:
      return "Loading";
    case kQVKindExport:
      return "Exporting";
    case kQVKindArchive:
      return "Archiving";
    case kQVKindForward:
      return "Forwarding";
    default:  // the Message Processor and -convert
      return "Converting";
  }
}

}  // namespace

// Elapsed times rest on a clock that wall-clock changes do not move. The seconds are widened
// before the multiplication, and the nanoseconds are cut, not rounded: 2 s and 345,678,901 ns give
// 2345.
std::int64_t QVMonotonicMs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// A non-null where marks the progress as running. The last line counts as written at the start, so
// the first timed line waits the full interval instead of coming with the first item.
void QVProgressBegin(QVJobContext* ctx, const char* where, DWORD total, DWORD converted) {
  QVProgress& p = ctx->progress;
  p.where = where;
  p.total = total;
  p.converted_before = converted;
  p.started_ms = QVMonotonicMs();
  p.last_line_ms = p.started_ms;
}

// Only the marker is cleared; the start time stays, so QVProgressRate still works for a summary
// afterwards.
void QVProgressEnd(QVJobContext* ctx) { ctx->progress.where = nullptr; }

void QVProgressAddTotal(QVJobContext* ctx, DWORD more) { ctx->progress.total += more; }

// Gives 0 while no whole millisecond has passed, which avoids a division by zero. 50 items in 2000
// ms give 25.0.
double QVProgressRate(const QVJobContext* ctx, DWORD items) {
  const std::int64_t ms = QVMonotonicMs() - ctx->progress.started_ms;
  return ms > 0 ? items * 1000.0 / static_cast<double>(ms) : 0.0;
}

// The limit is tested before rounding, so 9.96 still takes the first branch and reads "10.0".
void QVRateText(double rate, char* text, size_t size) {
  if (rate < 10) {
    std::snprintf(text, size, "%.1f", rate);
  } else {
    std::snprintf(text, size, "%.0f", rate);
  }
}

void QVProgressAfterItem(QVJobContext* ctx, DWORD looked_at, DWORD converted,
                         QVProgressUnit unit, bool by_interval) {
  QVProgress& p = ctx->progress;
  if (p.where == nullptr || ctx->collecting_timezones != 0) return;
  const std::int64_t now = QVMonotonicMs();
  const std::int64_t ms = now - p.started_ms;
  char rate[32];
  QVRateText(ms > 0 ? looked_at * 1000.0 / static_cast<double>(ms) : 0.0, rate, sizeof rate);
  const char* items = unit == QVProgressUnit::kMemos ? "memos" : "documents";
  // A total the work outgrew (documents added meanwhile) is not shown short.
  const unsigned long total = looked_at > p.total ? looked_at : p.total;
  QVSetStatus("%s: %s %s: %lu of %lu %s, %s a second", kQVTaskName, Doing(ctx->process_kind),
              p.where, static_cast<unsigned long>(looked_at), total, items, rate);
  const DWORD r = ctx->report_interval;
  // r > 0 also guards the modulo against a zero interval.
  const bool interval_due = by_interval && r > 0 && looked_at % r == 0;
  // The status line above is renewed for each item; only the log line is held back. A line written
  // for the interval restarts the timed wait too.
  if (!interval_due && now - p.last_line_ms < kQVProgressLineSeconds * 1000) return;
  p.last_line_ms = now;
  // The caller's count may span several works: 500 at the start and 530 now shows 30 converted.
  TaskLogMessage("%s: %s: %lu of %lu %s looked at, %lu converted, %s a second", 0, kQVTaskName,
                 p.where, static_cast<unsigned long>(looked_at), total, items,
                 static_cast<unsigned long>(converted - p.converted_before), rate);
}

}  // namespace qv
