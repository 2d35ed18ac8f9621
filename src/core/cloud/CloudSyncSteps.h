#pragma once

#include "cloud/CloudDatabase.h"

#include <QList>
#include <QString>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <exception>
#include <stop_token>

// The opening steps both syncs share.
namespace kelvark::cloudsync {

// The name the texts use for the service ("WebDAV" when none is set up).
QString serviceName(const CloudDatabase *database);
// Throws CloudVocabularySyncError unless an account is signed in (or when no service is set).
QCoro::Task<> ensureAccountAvailable(CloudDatabase *database, std::stop_token token);
// Creates the zone when missing; `ready` remembers it for the life of the sync object.
QCoro::Task<> ensureRecordZone(CloudDatabase *database, QString zoneName, bool *ready, std::stop_token token);

// After a failed pass: rethrows the failure unless it is retryable and a retry is left
// (a cancellation never is), else waits that retry's delay.
QCoro::Task<> waitBeforeRetry(
    std::exception_ptr failure, qsizetype retry, QList<std::chrono::milliseconds> delays, std::stop_token token);
// The same; the wait also ends (CancellationError) when `interrupt` is stopped, e.g. by a
// new sync request while the pass waits.
QCoro::Task<> waitBeforeRetry(std::exception_ptr failure, qsizetype retry, QList<std::chrono::milliseconds> delays,
    std::stop_token token, std::stop_token interrupt);

} // namespace kelvark::cloudsync
