/*
 * Evens out the audio files of a set of texts between a local folder and a record zone. sync()
 * turns the texts into cache keys and runs syncDescriptors() under retries; a pass sorts the keys
 * by whether valid audio is on disk, asks the server about both groups, places downloads and then
 * uploads what the server lacks or holds damaged. The cache key is the file name, the record name
 * and the lookup key for records and sizes, which ties the steps together. No change token is
 * kept: folder and server are compared afresh in each pass, and m_validFiles only saves reading
 * unchanged files again.
 */
#include "cloud/CloudSpeechAudioSync.h"

#include "async/Cancellation.h"
#include "async/Sleep.h"
#include "cloud/CloudSyncErrors.h"
#include "cloud/CloudSyncSteps.h"
#include "speech/SpeechAudioCache.h"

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
        // The key is made from the trimmed text, so "cat" and " cat " share one file.
        const QString key = m_configuration.cacheIdentifier(trimmed);
        // The key becomes a file name and a record name, so one that is not valid is dropped
        // before it reaches either. As duplicates go too, the summary's total counts distinct
        // keys, not texts.
        if (taken.contains(key) || !isValidSpeechCacheKey(key))
            continue;
        taken.insert(key);
        descriptors.append({key});
    }
    return descriptors;
}

QString CloudSpeechAudioSync::filePath(const AudioDescriptor &descriptor) const
{
    return QDir(m_audioDirectory).filePath(descriptor.cacheKey + QStringLiteral(".mp3"));
}

void CloudSpeechAudioSync::placeDownloadedAudio(const QString &from, const QString &to)
{
    const QString folder = QFileInfo(to).absolutePath();
    // The unique name keeps copies from colliding, and the other suffix keeps a half-written file
    // from being taken for audio. Being in the destination folder, it can be moved into place by a
    // plain rename.
    const QString temporary
        = QDir(folder).filePath(QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper() + QStringLiteral(".tmp"));
    QFile source(from);
    if (!source.copy(temporary))
        throw SystemError(SystemError::Domain::File, source.errorString());
    // QFile::copy() carries over the source's permissions; the cached file is meant to be readable
    // and writable by its owner whatever those were.
    QFile::setPermissions(temporary, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    // QFile::rename() does not overwrite, so an old file has to go first. If it cannot be removed,
    // the temporary copy is deleted before the error is thrown.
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

bool CloudSpeechAudioSync::serverCopyIsWhole(
    const CloudAssetInventory &inventory, const QString &cacheKey, qint64 localSize)
{
    if (!inventory.inspected.contains(cacheKey))
        return true; // not looked at: the record's presence is all there is to go by
    const auto stored = inventory.storedSizes.constFind(cacheKey);
    // Inspected but without a stored size means that the record has no file behind it, so ours is
    // sent.
    if (stored == inventory.storedSizes.constEnd())
        return false;
    if (*stored < 0)
        return true; // the server does not say
    // Against the record's own size: two machines that made the audio of a text each have
    // a whole file, and sending ours over theirs would only start a tug of war.
    const auto declared = inventory.declaredSizes.constFind(cacheKey);
    // With 9000 bytes stored and 9000 declared, a local file of 8500 is not sent; with 4096 stored
    // and 9000 declared it is. Only when the record declares no size does the local one stand in
    // for it.
    return *stored == (declared != inventory.declaredSizes.constEnd() ? *declared : localSize);
}

std::optional<qint64> CloudSpeechAudioSync::validLocalSize(const QString &path)
{
    // Read once per file version in a run: passes come after every change of the library.
    const QFileInfo info(path);
    // Size and modification time stand for the file's version; while both match the remembered
    // stamp, the file is not read again.
    const FileStamp stamp {info.size(), info.lastModified().toMSecsSinceEpoch()};
    const auto known = m_validFiles.constFind(path);
    if (known != m_validFiles.constEnd() && *known == stamp)
        return stamp.size;
    const std::optional<qint64> size = SpeechAudioCache::validAudioFileSize(path);
    // The file may change between the stamp and the reading. If the stamp says 9000 bytes and the
    // reading finds 9100, the size is returned but not remembered, so the next pass reads the file
    // again. Invalid files are not remembered either.
    if (size && *size == stamp.size)
        m_validFiles.insert(path, stamp);
    else
        m_validFiles.remove(path);
    return size;
}

QCoro::Task<CloudSpeechAudioSyncSummary> CloudSpeechAudioSync::sync(
    QStringList texts, std::stop_token token, std::stop_token retryWaits)
{
    const QList<AudioDescriptor> descriptors = audioDescriptors(texts);
    // Without a usable key the pass ends before the database is touched, so this case succeeds
    // even when no service is set up.
    if (descriptors.isEmpty())
        co_return CloudSpeechAudioSyncSummary {};
    // A retry repeats the whole pass and the summary describes only the last one. If three files
    // were placed before an upload failed, the retry finds them on disk and does not count them as
    // downloaded.
    const auto pass = [this, descriptors, token] { return syncDescriptors(descriptors, token); };
    co_return co_await cloudsync::withRetries<CloudSpeechAudioSyncSummary>(pass, m_retryDelays, token, retryWaits);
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
        throw CloudVocabularySyncError(CloudVocabularySyncError::Case::noServerSet, serviceName());
    const QString zone = zoneName;
    // The optional is set even for an empty list: empty asks for existence only, while an absent
    // one would ask for all fields.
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

    // Only whole audio is shared. Anything else under a cache name (a 0-byte file the full
    // disk left, an error page) goes: the player makes it again, or a download replaces it.
    QList<AudioDescriptor> local, missing;
    QHash<QString, qint64> localSizes;
    for (const AudioDescriptor &descriptor : descriptors) {
        const QString path = filePath(descriptor);
        const QFileInfo info(path);
        // exists() follows links and is false for a broken one. The second test sends such a link
        // to the last branch, where it is removed.
        if (!info.exists() && !info.isSymLink()) {
            missing.append(descriptor);
        } else if (const std::optional<qint64> size = validLocalSize(path)) {
            local.append(descriptor);
            localSizes.insert(descriptor.cacheKey, *size);
        } else {
            // A real folder under the name is left alone, but a link to a folder is removed as the
            // link it is. Either way the key counts as missing.
            if (!info.isDir() || info.isSymLink())
                QFile::remove(path);
            missing.append(descriptor);
        }
    }

    QMap<QString, CloudRecord> existing;
    // 250 local files are asked about in groups of 100, 100 and 50.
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
        // Names the server does not know are simply absent from the map, and the loop below passes
        // over them.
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
        // A damaged copy on the server is left there for the machine that has the audio to
        // send again; here it would be "the audio" for good.
        const std::optional<qint64> size = SpeechAudioCache::validAudioFileSize(asset->localFilePath);
        // A valid file of 8192 bytes is dropped if its record says 9000. A byteCount of -1 means
        // the size is unknown, and then validity alone decides.
        if (!size || (asset->byteCount >= 0 && *size != asset->byteCount))
            continue;
        // The downloaded copy belongs to the database and may not outlast this pass, so it is
        // copied rather than remembered.
        placeDownloadedAudio(asset->localFilePath, filePath(descriptor));
        ++summary.downloaded;
    }

    // What the server holds of the files this machine has: one it lacks, or holds with
    // another size than its record says, is sent again (whatever an earlier pass sent).
    CloudAssetInventory inventory;
    // Only files that were valid at the start of the pass are looked at; those just downloaded are
    // not in this list and so are not sent back.
    if (!local.isEmpty()) {
        QStringList names;
        for (const AudioDescriptor &descriptor : local)
            names.append(descriptor.cacheKey);
        const QString zone = zoneName;
        inventory = co_await m_database->inspectAssets(zone, names, token);
        throwIfCancelled(token);
    }
    QList<CloudRecord> uploads;
    for (const AudioDescriptor &descriptor : local) {
        const qint64 localSize = localSizes.value(descriptor.cacheKey);
        // Both must hold: the record exists and its file is whole. For a file the database did not
        // inspect, the record's presence is enough.
        if (existing.contains(descriptor.cacheKey) && serverCopyIsWhole(inventory, descriptor.cacheKey, localSize))
            continue;
        CloudRecord record;
        record.recordType = recordType;
        record.recordName = descriptor.cacheKey;
        record.fields.insert(QStringLiteral("cacheKey"), descriptor.cacheKey);
        record.fields.insert(QStringLiteral("voiceID"), m_configuration.voiceID);
        record.fields.insert(QStringLiteral("updatedAt"), QDateTime::currentDateTimeUtc());
        // The size saved here is what other machines check their download against, and what
        // serverCopyIsWhole() later takes as the declared size.
        record.fields.insert(QStringLiteral("audio"), CloudAsset {filePath(descriptor), localSize});
        uploads.append(record);
    }
    if (!uploads.isEmpty()) {
        const QList<QList<CloudRecord>> batches = cloudsync::inBatches(uploads, uploadBatchSize);
        const QString zone = zoneName;
        // The first value turns atomic off: the files do not depend on each other, so a batch need
        // not stand or fall as one.
        const CloudModifyOptions options {false, CloudSavePolicy::ChangedKeys};
        co_await m_database->modifyRecords(zone, batches, options, token);
        throwIfCancelled(token);
    }
    summary.uploaded = static_cast<int>(uploads.size());
    // Counted from the folder after the downloads: of ten keys with six files on disk at the start
    // and three downloaded, nine are available.
    for (const AudioDescriptor &descriptor : descriptors) {
        if (QFileInfo::exists(filePath(descriptor)))
            ++summary.available;
    }
    co_return summary;
}

} // namespace kelvark
