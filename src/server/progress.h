// Progress of long work: the pass of the Message Processor over one mail box
// and a database job. Both write a progress line at least every
// kQVProgressLineSeconds at every debug level (the Message Processor also
// every -r memos), each with the count looked at, the total, the count
// converted and the rate, and keep the task's status line (qvdb status) on
// the same figures.
#pragma once
#include <cstddef>
#include <cstdint>

#include "platform/types.h"

namespace qv {

struct QVJobContext;

// The longest time between two progress lines.
constexpr long kQVProgressLineSeconds = 10;

// What the progress is counted in: the Message Processor's memos or a
// job's documents.
enum class QVProgressUnit { kMemos, kDocuments };

// Starts the progress of the work over `where` (a mail box or a database,
// kept by pointer for the work's time) with `total` items known so far (0
// when not known yet); `converted` is the count of converted items the
// later calls go on from (the lines count what this work converted).
void QVProgressBegin(QVJobContext* ctx, const char* where, DWORD total, DWORD converted);

// The work ended: no more progress lines or status figures for it.
void QVProgressEnd(QVJobContext* ctx);

// More items of the total became known (a further batch of a view).
void QVProgressAddTotal(QVJobContext* ctx, DWORD more);

// After an item: the status line shows the figures, and a progress line is
// written when the last one is kQVProgressLineSeconds old, or (with
// by_interval, the Message Processor) every -r items. converted counts on
// from the count given to QVProgressBegin.
void QVProgressAfterItem(QVJobContext* ctx, DWORD looked_at, DWORD converted,
                         QVProgressUnit unit, bool by_interval);

// The items per second since the progress began, for summary lines.
double QVProgressRate(const QVJobContext* ctx, DWORD items);

// Milliseconds of the monotonic clock (the progress lines' and rates' clock).
std::int64_t QVMonotonicMs();

// The rate as text: one decimal below 10 a second ("2.5"), else whole
// ("412").
void QVRateText(double rate, char* text, size_t size);

}  // namespace qv
