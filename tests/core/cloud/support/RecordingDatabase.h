/*
 * Passes each database call on to the wrapped CloudDatabase unchanged and returns its result,
 * while noting the shape of two kinds of call. fetchRecords and modifyRecords append to public
 * lists before they forward, so a call that fails in the inner database is still counted. The
 * lists only grow here; a test that wants the figures of one pass has to clear them first.
 */
#pragma once

#include "cloud/CloudDatabase.h"

#include <QList>

namespace kelvark::test {

// Watches what the card sync asks of the database.
class RecordingDatabase : public CloudDatabase
{
public:
    // Does not take ownership: the inner database has to outlive this object and every task it
    // handed out.
    explicit RecordingDatabase(CloudDatabase *inner)
        : m_inner(inner)
    { }
    // One entry per batch, not per call: batches of 3 and 2 records append 3 and 2, and the
    // boundary between calls is not kept.
    QList<qsizetype> batchSizes;
    QList<qsizetype> fetchSizes;
    // Runs parallel to fetchSizes, index by index. An empty optional stays distinct from an empty
    // key list.
    QList<std::optional<QStringList>> fetchKeys;
    QString serviceName() const override { return m_inner->serviceName(); }
    std::optional<bool> conditionalWritesEnforced() const override { return m_inner->conditionalWritesEnforced(); }
    QCoro::Task<CloudAccountStatus> accountStatus(std::stop_token token) override
    {
        co_return co_await m_inner->accountStatus(token);
    }
    QCoro::Task<> saveZone(QString zone, std::stop_token token) override { co_await m_inner->saveZone(zone, token); }
    QCoro::Task<CloudZoneChanges> fetchZoneChanges(
        QString zone, std::optional<QByteArray> since, QStringList keys, std::stop_token token) override
    {
        co_return co_await m_inner->fetchZoneChanges(zone, since, keys, token);
    }
    QCoro::Task<CloudZoneChanges> fetchZoneChangesStreamed(QString zone, std::optional<QByteArray> since,
        QStringList keys, RecordSink take, std::stop_token token) override
    {
        co_return co_await m_inner->fetchZoneChangesStreamed(zone, since, keys, take, token);
    }
    QCoro::Task<CloudFetchResult> fetchRecords(
        QString zone, QStringList names, std::optional<QStringList> keys, std::stop_token token) override
    {
        fetchSizes.append(names.size());
        fetchKeys.append(keys);
        co_return co_await m_inner->fetchRecords(zone, names, keys, token);
    }
    QCoro::Task<CloudAssetInventory> inspectAssets(QString zone, QStringList names, std::stop_token token) override
    {
        co_return co_await m_inner->inspectAssets(zone, names, token);
    }
    QCoro::Task<> modifyRecords(
        QString zone, QList<QList<CloudRecord>> batches, CloudModifyOptions options, std::stop_token token) override
    {
        for (const auto &batch : batches)
            batchSizes.append(batch.size());
        co_await m_inner->modifyRecords(zone, batches, options, token);
    }

private:
    CloudDatabase *m_inner;
};

} // namespace kelvark::test
