/*
 * Brings the local review log and the records of one zone to the same set of entries. sync() runs
 * syncOnce() under retries; a pass fetches the changes, decodes them into entries, merges them
 * with the local ones, uploads what the server lacks and hands the merged log to the caller's
 * writer. The pass changes a copy of m_metadata, which replaces the member and the state file only
 * after the writer reports success. A pass that throws before then therefore leaves the next one
 * to start from the old token and the old set of sent ids.
 */
#include "cloud/CloudReviewLogSync.h"

#include "async/Cancellation.h"
#include "cloud/CloudSyncErrors.h"
#include "cloud/CloudSyncSteps.h"
#include "cloud/SyncMetadata.h"
#include "library/ReviewLogMerge.h"

#include <QDir>
#include <QHash>
#include <QJsonArray>
#include <QJsonObject>

#include <algorithm>

namespace kelvark {

namespace {

// makeRecord() and decodeRecord() share these names. Records already on the server carry them, so
// after a renaming here decodeRecord() would skip those records for want of a field.
const QString cardIdKey = QStringLiteral("cardId");
const QString ratingKey = QStringLiteral("rating");
const QString reviewedAtKey = QStringLiteral("reviewedAt");

} // namespace

CloudReviewLogSync::CloudReviewLogSync(QString dataFolder, CloudDatabase *database)
    : m_database(database)
    , m_statePath(QDir(dataFolder).filePath(stateFileName))
    , m_retryDelays(CloudRetryDelays::standard())
{
    m_metadata = syncmetadata::loadState<Metadata>(m_statePath, maxStateFileBytes, decodeMetadata);
}

QString CloudReviewLogSync::recordName(const ReviewLogEntry &entry)
{
    // QUuid writes lower case, hence toUpper(): an id ending in "0a1b" gives a name ending in
    // "0A1B". uploadedIds, onServer and the check in decodeRecord() compare names as plain text,
    // so all of them depend on this one spelling.
    return entry.id.toString(QUuid::WithoutBraces).toUpper();
}

CloudRecord CloudReviewLogSync::makeRecord(const ReviewLogEntry &entry)
{
    CloudRecord record;
    record.recordType = recordType;
    record.recordName = recordName(entry);
    record.fields.insert(cardIdKey, entry.cardId.toString(QUuid::WithoutBraces).toUpper());
    record.fields.insert(ratingKey, reviewRatingText(entry.rating));
    record.fields.insert(reviewedAtKey, entry.reviewedAt);
    return record;
}

std::optional<ReviewLogEntry> CloudReviewLogSync::decodeRecord(const CloudRecord &record)
{
    if (record.recordType != recordType)
        return std::nullopt;
    const auto cardId = record.text(cardIdKey);
    const auto rating = record.text(ratingKey);
    const auto reviewedAt = record.date(reviewedAtKey);
    if (!cardId || !rating || !reviewedAt)
        return std::nullopt;
    // The entry's id is the record name itself; no field repeats it.
    auto entry = ReviewLogEntry::fromTexts(record.recordName, *cardId, *rating, *reviewedAt);
    // Only the canonical spelling: another would be a second name for the same entry.
    if (entry && recordName(*entry) != record.recordName)
        return std::nullopt;
    return entry;
}

QByteArray CloudReviewLogSync::encodeMetadata(const Metadata &metadata)
{
    QJsonObject object;
    syncmetadata::writeChangeToken(object, metadata.changeTokenData);
    // A QSet has no fixed order, so the ids are sorted to give the same bytes for the same state.
    QStringList ids(metadata.uploadedIds.cbegin(), metadata.uploadedIds.cend());
    ids.sort();
    object.insert(QStringLiteral("uploadedIds"), QJsonArray::fromStringList(ids));
    return syncmetadata::serialize(object);
}

std::optional<CloudReviewLogSync::Metadata> CloudReviewLogSync::decodeMetadata(const QByteArray &data)
{
    Metadata metadata;
    const std::optional<QJsonObject> object = syncmetadata::parseState(data, &metadata.changeTokenData);
    if (!object)
        return std::nullopt;
    const QJsonValue ids = object->value(QStringLiteral("uploadedIds"));
    // A state without the list is accepted as "nothing sent yet", whereas a list of the wrong type
    // rejects the whole state, token included.
    if (!ids.isUndefined()) {
        if (!ids.isArray())
            return std::nullopt;
        for (const QJsonValue &id : ids.toArray()) {
            if (!id.isString())
                return std::nullopt;
            metadata.uploadedIds.insert(id.toString());
        }
    }
    return metadata;
}

QCoro::Task<QList<ReviewLogEntry>> CloudReviewLogSync::sync(
    QList<ReviewLogEntry> localEntries, LogWriter writeLog, std::stop_token token, std::stop_token retryWaits)
{
    // The captures are copies, so a retry starts again from the same entries, whatever the failed
    // pass did with its own.
    const auto pass = [this, localEntries, writeLog, token] { return syncOnce(localEntries, writeLog, token); };
    co_return co_await cloudsync::withRetries<QList<ReviewLogEntry>>(pass, m_retryDelays, token, retryWaits);
}

bool CloudReviewLogSync::hasWorkFor(const QList<ReviewLogEntry> &localEntries) const
{
    if (!m_metadata.changeTokenData)
        return true;
    // With a token kept, a log of three entries of which two were sent gives true; an empty log
    // gives false.
    return std::any_of(localEntries.cbegin(), localEntries.cend(),
        [this](const ReviewLogEntry &entry) { return !m_metadata.uploadedIds.contains(recordName(entry)); });
}

QCoro::Task<CloudZoneChanges> CloudReviewLogSync::fetchChanges(std::optional<QByteArray> since, std::stop_token token)
{
    const QString zone = zoneName;
    // Every field of these small records is needed.
    co_return co_await m_database->fetchZoneChanges(zone, since, QStringList {}, token);
}

void CloudReviewLogSync::writeState(const Metadata &metadata) const
{
    syncmetadata::writeStateFile(m_statePath, encodeMetadata(metadata));
}

QCoro::Task<QList<ReviewLogEntry>> CloudReviewLogSync::syncOnce(
    QList<ReviewLogEntry> localEntries, LogWriter writeLog, std::stop_token token)
{
    if (!m_database)
        throw CloudVocabularySyncError(CloudVocabularySyncError::Case::noServerSet, cloudsync::serviceName(m_database));
    co_await cloudsync::ensureAccountAvailable(m_database, token);
    co_await cloudsync::ensureRecordZone(m_database, zoneName, &m_zoneReady, token);

    Metadata state = m_metadata;
    const auto fetch = [this, token](std::optional<QByteArray> from) { return fetchChanges(from, token); };
    const std::optional<QByteArray> since = state.changeTokenData;
    const cloudsync::ChangesSince<CloudZoneChanges> fetchedSince
        = co_await cloudsync::fetchSinceOrAll<CloudZoneChanges>(since, fetch);
    const CloudZoneChanges &changes = fetchedSince.changes;
    if (fetchedSince.tokenExpired) {
        // Another zone than the one the entries were sent to: only this fetch says what it holds.
        state.changeTokenData.reset();
        // If the old ids stayed, an entry absent from a part this fetch did not see whole would
        // still count as sent and would not go up.
        state.uploadedIds.clear();
    }
    throwIfCancelled(token);

    QList<ReviewLogEntry> fetched;
    QHash<QString, ReviewLogEntry> onServer;
    qsizetype skipped = 0;
    for (const CloudRecord &record : changes.changedRecords) {
        // Only decoded entries count towards the limit. Once it is reached, the remaining records
        // are counted as skipped without being decoded.
        if (fetched.size() >= maxReviewLogEntries) {
            ++skipped;
            continue;
        }
        const auto entry = decodeRecord(record);
        if (!entry) {
            ++skipped;
            continue;
        }
        fetched.append(*entry);
        onServer.insert(record.recordName, *entry);
        // What came from the server needs no sending, so entries made on another machine are not
        // uploaded once they are in the local log.
        state.uploadedIds.insert(record.recordName);
    }

    const QList<ReviewLogEntry> merged = mergeReviewLogs(localEntries, fetched);

    // Only entries that were local before the merge may go up. With A and B local and B and C
    // fetched, the merged log holds A, B and C: C is passed over here, B is already there, and A
    // is sent unless its id is known as sent.
    QSet<QUuid> localIds;
    for (const ReviewLogEntry &entry : localEntries)
        localIds.insert(entry.id);
    QList<CloudRecord> uploads;
    for (const ReviewLogEntry &entry : merged) {
        if (!localIds.contains(entry.id))
            continue;
        const QString name = recordName(entry);
        // Where the fetch brought only changes, a record missing from them may well be on the
        // server, so the ids sent decide instead.
        const bool seenWhole = syncmetadata::seenWhole(changes, name);
        const auto there = onServer.constFind(name);
        // Seen whole: whatever is missing or differs there goes up again.
        const bool send
            = seenWhole ? (there == onServer.constEnd() || !(*there == entry)) : !state.uploadedIds.contains(name);
        if (send)
            uploads.append(makeRecord(entry));
    }

    if (!uploads.isEmpty()) {
        const QList<QList<CloudRecord>> batches = cloudsync::inBatches(uploads, batchSize);
        const QString zone = zoneName;
        // If a later batch fails, the earlier ones stay saved but their ids are not noted. The
        // next attempt may send them again under the same names, which does no harm as entries
        // never change.
        co_await m_database->modifyRecords(zone, batches, CloudModifyOptions {true, CloudSavePolicy::AllKeys}, token);
        throwIfCancelled(token);
        for (const CloudRecord &record : uploads)
            state.uploadedIds.insert(record.recordName);
    }

    // Taken after the upload, because the database can then count this pass's own writes into the
    // token.
    state.changeTokenData = syncmetadata::nextChangeToken(changes);
    // The token moves on only once the fetched entries are in the log file.
    const bool saved = co_await writeLog(merged);
    // When the writer reports false, the old token stays and the next pass fetches the same
    // entries again. The file is written before the member changes, so should writeState() throw,
    // the member keeps the old state too.
    if (saved) {
        writeState(state);
        m_metadata = state;
    }
    // The counts are set even when the log was not saved; a pass that throws leaves those of the
    // pass before.
    m_lastUploadCount = uploads.size();
    m_lastSkipped = skipped;
    co_return merged;
}

} // namespace kelvark
