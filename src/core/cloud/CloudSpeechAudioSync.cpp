#include "cloud/CloudSpeechAudioSync.h"

#include "async/Cancellation.h"
#include "async/Sleep.h"
#include "cloud/CloudSyncErrors.h"
#include "cloud/CloudSyncSteps.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QUuid>

namespace kelvark {

CloudSpeechAudioSync::CloudSpeechAudioSync(
    QString audioDirectory, ElevenLabsSpeechConfiguration configuration, CloudDatabase *database)
    : m_audioDirectory(std::move(audioDirectory))
    , m_configuration(std::move(configuration))
    , m_database(database)
    , m_retryDelays(CloudRetryDelays::standard())
{ }

QString CloudSpeechAudioSync::serviceName() const
{
    return cloudsync::serviceName(m_database);
}

QList<CloudSpeechAudioSync::AudioDescriptor> CloudSpeechAudioSync::audioDescriptors(const QStringList &texts) const
{
    QList<AudioDescriptor> descriptors;
    QSet<QString> taken;
    for (const QString &text : texts) {
        const QString trimmed = text.trimmed();
        if (trimmed.isEmpty())
            continue;
        const QString key = m_configuration.cacheIdentifier(trimmed);
        if (taken.contains(key) || !isValidSpeechCacheKey(key))
            continue;
        taken.insert(key);
        descriptors.append({key, QDir(m_audioDirectory).filePath(key + QStringLiteral(".mp3"))});
    }
    return descriptors;
}

void CloudSpeechAudioSync::placeDownloadedAudio(const QString &from, const QString &to)
{
    const QString folder = QFileInfo(to).absolutePath();
    const QString temporary
        = QDir(folder).filePath(QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper() + QStringLiteral(".tmp"));
    QFile source(from);
    if (!source.copy(temporary))
        throw SystemError(SystemError::Domain::File, source.errorString());
    if (QFileInfo::exists(to) && !QFile::remove(to)) {
        QFile::remove(temporary);
        throw SystemError(SystemError::Domain::File, QStringLiteral("The file %1 cannot be replaced.").arg(to));
    }
    QFile placed(temporary);
    if (!placed.rename(to)) {
        const QString message = placed.errorString();
        QFile::remove(temporary);
        throw SystemError(SystemError::Domain::File, message);
    }
}

QCoro::Task<CloudSpeechAudioSyncSummary> CloudSpeechAudioSync::sync(QStringList texts, std::stop_token token)
{
    const QList<AudioDescriptor> descriptors = audioDescriptors(texts);
    if (descriptors.isEmpty())
        co_return CloudSpeechAudioSyncSummary {};
    for (qsizetype retry = 0;; ++retry) {
        std::exception_ptr failure;
        try {
            co_return co_await syncDescriptors(descriptors, token);
        } catch (...) {
            failure = std::current_exception();
        }
        co_await cloudsync::waitBeforeRetry(failure, retry, m_retryDelays, token);
    }
}

QCoro::Task<> CloudSpeechAudioSync::ensureAccountAvailable(std::stop_token token)
{
    return cloudsync::ensureAccountAvailable(m_database, std::move(token));
}

QCoro::Task<> CloudSpeechAudioSync::ensureRecordZoneExists(std::stop_token token)
{
    return cloudsync::ensureRecordZone(m_database, zoneName, &m_zoneReady, std::move(token));
}

QCoro::Task<QMap<QString, CloudRecord>> CloudSpeechAudioSync::fetchRecords(
    QStringList names, QStringList desiredKeys, std::stop_token token)
{
    if (!m_database)
        throw CloudVocabularySyncError(CloudVocabularySyncError::Case::unavailableInSimulator, serviceName());
    const QString zone = zoneName;
    const std::optional<QStringList> keys = desiredKeys;
    const CloudFetchResult result = co_await m_database->fetchRecords(zone, names, keys, token);
    throwIfCancelled(token);
    for (auto it = result.errors.begin(); it != result.errors.end(); ++it) {
        if (it->code() != CloudError::UnknownItem)
            throw *it; // a record that does not exist is expected; anything else fails the pass
    }
    co_return result.records;
}

QCoro::Task<CloudSpeechAudioSyncSummary> CloudSpeechAudioSync::syncDescriptors(
    QList<AudioDescriptor> descriptors, std::stop_token token)
{
    co_await ensureAccountAvailable(token);
    co_await ensureRecordZoneExists(token);
    if (!QDir().mkpath(m_audioDirectory))
        throw SystemError(
            SystemError::Domain::File, QStringLiteral("The folder %1 cannot be created.").arg(m_audioDirectory));

    QList<AudioDescriptor> local, missing;
    for (const AudioDescriptor &descriptor : descriptors)
        (QFileInfo::exists(descriptor.fileURL) ? local : missing).append(descriptor);

    QMap<QString, CloudRecord> existing;
    for (qsizetype start = 0; start < local.size(); start += existenceBatchSize) {
        QStringList names;
        for (qsizetype i = start; i < std::min(local.size(), start + existenceBatchSize); ++i)
            names.append(local.at(i).cacheKey);
        const QStringList noContent;
        const auto found = co_await fetchRecords(names, noContent, token);
        existing.insert(found);
    }

    QMap<QString, CloudRecord> downloadable;
    const QStringList audioOnly {QStringLiteral("audio")};
    for (qsizetype start = 0; start < missing.size(); start += downloadBatchSize) {
        QStringList names;
        for (qsizetype i = start; i < std::min(missing.size(), start + downloadBatchSize); ++i)
            names.append(missing.at(i).cacheKey);
        const auto found = co_await fetchRecords(names, audioOnly, token);
        downloadable.insert(found);
    }

    CloudSpeechAudioSyncSummary summary;
    summary.total = static_cast<int>(descriptors.size());
    for (const AudioDescriptor &descriptor : missing) {
        const auto record = downloadable.constFind(descriptor.cacheKey);
        if (record == downloadable.constEnd())
            continue;
        const auto asset = record->asset(QStringLiteral("audio"));
        if (!asset || asset->localFilePath.isEmpty() || !QFileInfo::exists(asset->localFilePath))
            continue;
        placeDownloadedAudio(asset->localFilePath, descriptor.fileURL);
        ++summary.downloaded;
    }

    QList<CloudRecord> uploads;
    for (const AudioDescriptor &descriptor : local) {
        if (existing.contains(descriptor.cacheKey))
            continue;
        CloudRecord record;
        record.recordType = recordType;
        record.recordName = descriptor.cacheKey;
        record.fields.insert(QStringLiteral("cacheKey"), descriptor.cacheKey);
        record.fields.insert(QStringLiteral("voiceID"), m_configuration.voiceID);
        record.fields.insert(QStringLiteral("updatedAt"), QDateTime::currentDateTimeUtc());
        record.fields.insert(QStringLiteral("audio"), CloudAsset {descriptor.fileURL});
        uploads.append(record);
    }
    if (!uploads.isEmpty()) {
        QList<QList<CloudRecord>> batches;
        for (qsizetype start = 0; start < uploads.size(); start += uploadBatchSize)
            batches.append(uploads.mid(start, uploadBatchSize));
        const QString zone = zoneName;
        const CloudModifyOptions options {false, CloudSavePolicy::ChangedKeys};
        co_await m_database->modifyRecords(zone, batches, options, token);
        throwIfCancelled(token);
    }
    summary.uploaded = static_cast<int>(uploads.size());
    for (const AudioDescriptor &descriptor : descriptors) {
        if (QFileInfo::exists(descriptor.fileURL))
            ++summary.available;
    }
    co_return summary;
}

} // namespace kelvark
