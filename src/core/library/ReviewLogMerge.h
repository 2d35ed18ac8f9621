#pragma once

#include "library/ReviewLogEntry.h"

#include <QList>

namespace kelvark {

// The most entries a log keeps: a hundred answers a day for over twenty years. Beyond it
// the oldest go, so that a flood of records from a hostile server cannot fill memory.
inline constexpr qsizetype maxReviewLogEntries = 1'000'000;

// The union of two logs: every entry of either, once, sorted by reviewedAt then id. Two
// entries with one id but different content (only a damaged or forged record does that)
// resolve the same way on every machine: the one whose JSON form sorts first. Beyond
// maxEntries, the newest are kept.
QList<ReviewLogEntry> mergeReviewLogs(const QList<ReviewLogEntry> &local, const QList<ReviewLogEntry> &remote,
    qsizetype maxEntries = maxReviewLogEntries);

} // namespace kelvark
