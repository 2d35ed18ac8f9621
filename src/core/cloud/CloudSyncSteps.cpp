/*
 * Supplies the steps a sync pass is built from: account check, zone setup, retry wait and
 * batching. Failures travel as exceptions, and waitBeforeRetry either passes one on or returns so
 * that its caller can run the pass again. Stops are checked again after each awaited database
 * call, so a cancelled pass goes no further.
 */
#include "cloud/CloudSyncSteps.h"

#include "async/Cancellation.h"
#include "async/Sleep.h"
#include "cloud/CloudSyncErrors.h"

namespace kelvark::cloudsync {

QString serviceName(const CloudDatabase *database)
{
    return database ? database->serviceName() : QStringLiteral("WebDAV");
}

QCoro::Task<> ensureAccountAvailable(CloudDatabase *database, std::stop_token token)
{
    if (!database)
        throw CloudVocabularySyncError(CloudVocabularySyncError::Case::noServerSet, serviceName(database));
    const CloudAccountStatus status = co_await database->accountStatus(token);
    throwIfCancelled(token);
    if (status != CloudAccountStatus::Available)
        throw CloudVocabularySyncError(
            CloudVocabularySyncError::Case::accountUnavailable, serviceName(database), status);
}

QCoro::Task<> ensureRecordZone(CloudDatabase *database, QString zoneName, bool *ready, std::stop_token token)
{
    if (*ready)
        co_return;
    if (!database)
        throw CloudVocabularySyncError(CloudVocabularySyncError::Case::noServerSet, serviceName(database));
    // The flag is set last: after a failure or a stop it stays false, and the next call saves the
    // zone again.
    co_await database->saveZone(zoneName, token);
    throwIfCancelled(token);
    *ready = true;
}

QCoro::Task<> waitBeforeRetry(
    std::exception_ptr failure, qsizetype retry, QList<std::chrono::milliseconds> delays, std::stop_token token)
{
    std::stop_token none;
    co_await waitBeforeRetry(failure, retry, delays, token, none);
}

QCoro::Task<> waitBeforeRetry(std::exception_ptr failure, qsizetype retry, QList<std::chrono::milliseconds> delays,
    std::stop_token token, std::stop_token interrupt)
{
    try {
        std::rethrow_exception(failure);
    } catch (const CancellationError &) {
        throw;
    } catch (const std::exception &error) {
        // The list's length is the retry limit: with three delays, retries 0 to 2 wait and retry 3
        // rethrows.
        if (retry >= delays.size() || !isRetryable(error))
            throw;
    }
    const std::chrono::milliseconds delay = delays.at(retry);
    // The sleep takes one token, so both are relayed into this source; one already stopped fires
    // its callback at once.
    std::stop_source either;
    const auto relay = [&either] { either.request_stop(); };
    std::stop_callback onStop(token, relay);
    std::stop_callback onInterrupt(interrupt, relay);
    const std::stop_token wait = either.get_token();
    co_await sleepFor(delay, wait);
    throwIfCancelled(token);
    throwIfCancelled(interrupt);
}

// size must be above zero, or the loop would not advance. 450 records at 200 give batches of 200,
// 200 and 50.
QList<QList<CloudRecord>> inBatches(const QList<CloudRecord> &records, qsizetype size)
{
    QList<QList<CloudRecord>> batches;
    for (qsizetype start = 0; start < records.size(); start += size)
        batches.append(records.mid(start, size));
    return batches;
}

} // namespace kelvark::cloudsync
