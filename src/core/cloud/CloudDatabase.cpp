/*
 * Holds the typed field access of cloud records, the nested errors of a failed call, and fallback
 * versions of two database operations, one of them built on fetchZoneChanges().
 */
#include "cloud/CloudDatabase.h"

#include <utility>

namespace kelvark {

std::optional<QString> CloudRecord::text(const QString &key) const
{
    const auto it = fields.find(key);
    if (it == fields.end())
        return std::nullopt;
    // A value of another type is treated like a missing field, so callers cannot tell the two
    // apart.
    if (const auto *value = std::get_if<QString>(&*it))
        return *value;
    return std::nullopt;
}

std::optional<QDateTime> CloudRecord::date(const QString &key) const
{
    const auto it = fields.find(key);
    if (it == fields.end())
        return std::nullopt;
    if (const auto *value = std::get_if<QDateTime>(&*it))
        return *value;
    return std::nullopt;
}

std::optional<CloudAsset> CloudRecord::asset(const QString &key) const
{
    const auto it = fields.find(key);
    if (it == fields.end())
        return std::nullopt;
    if (const auto *value = std::get_if<CloudAsset>(&*it))
        return *value;
    return std::nullopt;
}

CloudError::CloudError(Code code, QString message, QString detail)
    : m_code(code)
    , m_message(std::move(message))
    , m_detail(std::move(detail))
{ }

const QMap<QString, CloudError> &CloudError::partialErrors() const
{
    static const QMap<QString, CloudError> none;
    return m_partial ? *m_partial : none;
}

void CloudError::setPartialErrors(QMap<QString, CloudError> errors)
{
    // The map is const and shared, so copies of this error can point to the same one.
    m_partial = std::make_shared<const QMap<QString, CloudError>>(std::move(errors));
}

// The sink gets its first record only after the whole fetch has finished; if that throws, it gets
// none.
QCoro::Task<CloudZoneChanges> CloudDatabase::fetchZoneChangesStreamed(
    QString zoneName, std::optional<QByteArray> since, QStringList desiredKeys, RecordSink take, std::stop_token token)
{
    CloudZoneChanges changes = co_await fetchZoneChanges(zoneName, since, desiredKeys, token);
    // Moves the records out, so the result returned at the end has an empty changedRecords and the
    // sink is their only receiver.
    QList<CloudRecord> records = std::exchange(changes.changedRecords, {});
    for (CloudRecord &record : records)
        take(std::move(record));
    co_return changes;
}

QCoro::Task<CloudAssetInventory> CloudDatabase::inspectAssets(QString, QStringList, std::stop_token)
{
    CloudAssetInventory nothing;
    co_return nothing;
}

} // namespace kelvark
