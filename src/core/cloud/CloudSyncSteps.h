#pragma once

#include "cloud/CloudDatabase.h"

#include <QList>
#include <QString>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <exception>
#include <optional>
#include <stop_token>

// The steps the syncs share.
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

// One pass through `pass` (a callable returning a Task), retried after each failure as
// waitBeforeRetry allows.
template<typename Result, typename Pass>
QCoro::Task<Result> withRetries(
    Pass pass, QList<std::chrono::milliseconds> delays, std::stop_token token, std::stop_token retryWaits)
{
    for (qsizetype retry = 0;; ++retry) {
        std::exception_ptr failure;
        try {
            co_return co_await pass();
        } catch (...) {
            failure = std::current_exception();
        }
        co_await waitBeforeRetry(failure, retry, delays, token, retryWaits);
    }
}

template<typename Changes> struct ChangesSince {
    Changes changes;
    // The server no longer knew the token: `changes` is the whole zone, and whatever the
    // state says was sent before went to another zone than this one.
    bool tokenExpired = false;
};

// Fetches through `fetch` (called with the token to start from) what changed since
// `since`; when the server has forgotten that token, fetches everything.
template<typename Changes, typename Fetch>
QCoro::Task<ChangesSince<Changes>> fetchSinceOrAll(std::optional<QByteArray> since, Fetch fetch)
{
    ChangesSince<Changes> result;
    try {
        result.changes = co_await fetch(since);
        co_return result;
    } catch (const CloudError &error) {
        if (error.code() != CloudError::ChangeTokenExpired || !since)
            throw;
    }
    result.tokenExpired = true;
    const std::optional<QByteArray> everything;
    result.changes = co_await fetch(everything);
    co_return result;
}

// `records` cut into requests of at most `size` records.
QList<QList<CloudRecord>> inBatches(const QList<CloudRecord> &records, qsizetype size);

} // namespace kelvark::cloudsync
