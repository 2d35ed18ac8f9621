#include "cloud/CloudVocabularySync.h"

#include "async/Cancellation.h"
#include "async/Sleep.h"
#include "cloud/CloudSyncErrors.h"
#include "cloud/CloudSyncSteps.h"
#include "cloud/SyncMetadata.h"
#include "library/VocabularyMerge.h"
#include "library/VocabularySearch.h"
#include "support/IsoDate.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

namespace kelvark {

namespace {

const QString payloadKey = QStringLiteral("payload");

// Versions compare at whole seconds: the payload keeps no more, so a card edited at
// 12:00:00.5 must not look newer than its uploaded copy of 12:00:00 forever.
QDateTime version(const QDateTime &date)
{
    // Qt orders invalid dates before valid ones, so a card without a usable date does not count as
    // later than one that has a date.
    return date.isValid() ? isodate::wholeSeconds(date) : QDateTime();
}

// The comparison is strict, so equal versions count as uploaded and an unchanged card is not sent
// in every pass. No known version means the card has to go out.
bool isLater(const QDateTime &candidate, const std::optional<QDateTime> &known)
{
    return !known || version(candidate) > version(*known);
}

QString nameOf(const QUuid &id)
{
    return id.toString(QUuid::WithoutBraces).toUpper();
}

} // namespace

CloudVocabularySync::CloudVocabularySync(QString dataFolder, CloudDatabase *database)
    : m_database(database)
    , m_stateURL(QDir(dataFolder).filePath(stateFileName))
    , m_retryDelays(CloudRetryDelays::standard())
{
    m_metadata = syncmetadata::loadState<Metadata>(m_stateURL, maxStateFileBytes, decodeMetadata);
}

QString CloudVocabularySync::serviceName() const
{
    return cloudsync::serviceName(m_database);
}

QString CloudVocabularySync::recordName(const VocabularyCard &card)
{
    return nameOf(card.id);
}

QByteArray CloudVocabularySync::encodeMetadata(const Metadata &metadata)
{
    QJsonObject object;
    syncmetadata::writeChangeToken(object, metadata.changeTokenData);
    QJsonObject versions;
    for (auto it = metadata.uploadedVersions.begin(); it != metadata.uploadedVersions.end(); ++it)
        versions.insert(it.key(), isodate::format(it.value()));
    object.insert(QStringLiteral("uploadedVersions"), versions);
    return syncmetadata::serialize(object);
}

std::optional<CloudVocabularySync::Metadata> CloudVocabularySync::decodeMetadata(const QByteArray &data)
{
    Metadata metadata;
    const std::optional<QJsonObject> object = syncmetadata::parseState(data, &metadata.changeTokenData);
    if (!object)
        return std::nullopt;
    const QJsonValue versions = object->value(QStringLiteral("uploadedVersions"));
    if (!versions.isUndefined() && !versions.isNull()) {
        if (!versions.isObject())
            return std::nullopt;
        const QJsonObject map = versions.toObject();
        for (auto it = map.begin(); it != map.end(); ++it) {
            const auto date = it.value().isString() ? isodate::parse(it.value().toString()) : std::nullopt;
            if (!date)
                return std::nullopt;
            metadata.uploadedVersions.insert(it.key(), *date);
        }
    }
    return metadata;
}

// Only the payload is read back by fetchChanges and decodeCard; the other fields travel beside it.
// A deleted card is an ordinary record with deletedAt set, so a deletion reaches other machines as
// an update and not as a missing record.
CloudRecord CloudVocabularySync::makeRecord(const VocabularyCard &card) const
{
    CloudRecord record;
    record.recordType = recordType;
    record.recordName = recordName(card);
    const QByteArray payload = QJsonDocument(card.toJson()).toJson(QJsonDocument::Compact);
    record.fields.insert(payloadKey, QString::fromUtf8(payload));
    record.fields.insert(QStringLiteral("sourceText"), card.sourceText);
    record.fields.insert(QStringLiteral("headword"), card.headword);
    record.fields.insert(QStringLiteral("normalizedText"), VocabularySearch::normalized(card.sourceText));
    record.fields.insert(QStringLiteral("updatedAt"), card.updatedAt);
    if (card.deletedAt)
        record.fields.insert(QStringLiteral("deletedAt"), *card.deletedAt);
    return record;
}

// Rejects a payload that is absent, is not JSON, is not an object or belongs to a different card.
// fetchChanges calls this inside a try block per record, so one bad record is dropped and the
// others still count.
VocabularyCard CloudVocabularySync::decodeCard(const CloudRecord &record) const
{
    const auto payload = record.text(payloadKey);
    if (!payload)
        throw CloudVocabularySyncError(CloudVocabularySyncError::Case::invalidPayload, serviceName());
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(payload->toUtf8(), &error);
    if (error.error != QJsonParseError::NoError)
        throw SystemError(SystemError::Domain::Json, error.errorString(), error.error);
    if (!document.isObject())
        throw CloudVocabularySyncError(CloudVocabularySyncError::Case::invalidPayload, serviceName());
    VocabularyCard card = VocabularyCard::fromJson(document.object());
    // A record speaks for its own card only: one named A must not replace card B.
    if (recordName(card) != record.recordName)
        throw CloudVocabularySyncError(CloudVocabularySyncError::Case::invalidPayload, serviceName());
    return card;
}

QCoro::Task<QList<RestingCard>> CloudVocabularySync::sync(
    QList<RestingCard> localCards, LibraryWriter writeLibrary, std::stop_token token, std::stop_token retryWaits)
{
    const auto pass = [this, localCards, writeLibrary, token] { return syncOnce(localCards, writeLibrary, token); };
    co_return co_await cloudsync::withRetries<QList<RestingCard>>(pass, m_retryDelays, token, retryWaits);
}

QCoro::Task<QList<VocabularyCard>> CloudVocabularySync::sync(QList<VocabularyCard> localCards, std::stop_token token)
{
    QList<RestingCard> packed;
    packed.reserve(localCards.size());
    for (const VocabularyCard &card : std::as_const(localCards))
        packed.append(RestingCard(card));
    localCards.clear();
    const LibraryWriter inMemory = [](const QList<RestingCard> &) -> QCoro::Task<bool> { co_return true; };
    // Named first: GCC 12 mishandles temporaries inside a co_await expression.
    QCoro::Task<QList<RestingCard>> passing = sync(std::move(packed), inMemory, token);
    const QList<RestingCard> merged = co_await std::move(passing);
    QList<VocabularyCard> whole;
    whole.reserve(merged.size());
    for (const RestingCard &card : merged)
        whole.append(card.card());
    co_return whole;
}

QCoro::Task<> CloudVocabularySync::ensureAccountAvailable(std::stop_token token)
{
    return cloudsync::ensureAccountAvailable(m_database, std::move(token));
}

QCoro::Task<> CloudVocabularySync::ensureRecordZoneExists(std::stop_token token)
{
    return cloudsync::ensureRecordZone(m_database, zoneName, &m_zoneReady, std::move(token));
}

QCoro::Task<CloudVocabularySync::FetchResult> CloudVocabularySync::fetchChanges(
    std::optional<QByteArray> since, std::stop_token token)
{
    if (!m_database)
        throw CloudVocabularySyncError(CloudVocabularySyncError::Case::noServerSet, serviceName());
    const QString zone = zoneName;
    const QStringList keys {payloadKey};
    // Each record becomes a packed card as it is read: the zone's records are never held
    // all at once, and their texts are freed bucket by bucket.
    FetchResult result;
    QList<RestingCard> &cards = result.cards;
    const CloudDatabase::RecordSink decode = [this, &cards](CloudRecord &&record) {
        if (record.recordType != recordType)
            return;
        try {
            cards.append(RestingCard(decodeCard(record)));
        } catch (const Error &) {
            // An unreadable record (another version's, or damaged) must not stop the pass.
        }
    };
    const CloudZoneChanges changes = co_await m_database->fetchZoneChangesStreamed(zone, since, keys, decode, token);
    throwIfCancelled(token);
    result.changeToken = changes.changeToken;
    result.partOf = changes.partOf;
    result.completeParts = changes.completeParts;
    result.setAside = changes.setAside;
    result.tokenAfterOwnWrites = changes.tokenAfterOwnWrites;
    co_return result;
}

QCoro::Task<> CloudVocabularySync::saveCards(QList<VocabularyCard> cards, std::stop_token token)
{
    if (cards.isEmpty())
        co_return;
    if (!m_database)
        throw CloudVocabularySyncError(CloudVocabularySyncError::Case::noServerSet, serviceName());
    QList<CloudRecord> records;
    records.reserve(cards.size());
    for (const VocabularyCard &card : cards)
        records.append(makeRecord(card));
    const QList<QList<CloudRecord>> batches = cloudsync::inBatches(records, batchSize);
    const QString zone = zoneName;
    const CloudModifyOptions options {true, CloudSavePolicy::AllKeys};
    co_await m_database->modifyRecords(zone, batches, options, token);
    throwIfCancelled(token);
}

void CloudVocabularySync::writeState(const Metadata &metadata) const
{
    syncmetadata::writeStateFile(m_stateURL, encodeMetadata(metadata));
}

namespace {

// Whether the server's copy is the local version as the payload keeps it (whole seconds):
// the packed forms are compared first, and only cards that differ there are made whole.
bool sameOnServer(const RestingCard &server, const RestingCard &local)
{
    if (version(server.updatedAt()) != version(local.updatedAt()))
        return false;
    return server == local || server.card().toJson() == local.card().toJson();
}

} // namespace

QCoro::Task<QList<RestingCard>> CloudVocabularySync::syncOnce(
    QList<RestingCard> localCards, LibraryWriter writeLibrary, std::stop_token token)
{
    co_await ensureAccountAvailable(token);
    co_await ensureRecordZoneExists(token);

    Metadata state = m_metadata;
    const auto fetch = [this, token](std::optional<QByteArray> from) { return fetchChanges(from, token); };
    const std::optional<QByteArray> since = state.changeTokenData;
    const cloudsync::ChangesSince<FetchResult> fetchedSince
        = co_await cloudsync::fetchSinceOrAll<FetchResult>(since, fetch);
    const FetchResult &fetched = fetchedSince.changes;
    if (fetchedSince.tokenExpired) {
        // The zone is not the one the versions were uploaded to (it was reset or set up
        // anew), so what it holds is only what this full fetch returns.
        state.changeTokenData.reset();
        state.uploadedVersions.clear();
    }
    throwIfCancelled(token);

    const QList<RestingCard> merged = VocabularyMerge::mergePacked(localCards, fetched.cards);

    QHash<QUuid, const RestingCard *> onServer;
    onServer.reserve(fetched.cards.size());
    QMap<QString, QDateTime> known = state.uploadedVersions;
    for (const RestingCard &card : fetched.cards) {
        onServer.insert(card.id(), &card);
        const QString id = nameOf(card.id());
        const auto it = known.constFind(id);
        if (it == known.constEnd() || version(card.updatedAt()) > version(*it))
            known.insert(id, card.updatedAt());
    }

    QSet<QUuid> localIds;
    localIds.reserve(localCards.size());
    for (const RestingCard &card : localCards)
        localIds.insert(card.id());
    QList<VocabularyCard> uploads;
    for (const RestingCard &card : merged) {
        if (!localIds.contains(card.id()))
            continue;
        const QString id = nameOf(card.id());
        if (syncmetadata::seenWhole(fetched, id)) {
            // Seen whole: send what is missing there or older there, whatever was sent before.
            const RestingCard *server = onServer.value(card.id());
            if (!server || !sameOnServer(*server, card))
                uploads.append(card.card());
            continue;
        }
        const auto it = known.constFind(id);
        if (isLater(card.updatedAt(), it == known.constEnd() ? std::nullopt : std::optional(*it)))
            uploads.append(card.card());
    }
    localIds = {};
    onServer = {};

    co_await saveCards(uploads, token);
    throwIfCancelled(token);
    for (const VocabularyCard &card : std::as_const(uploads))
        known.insert(recordName(card), card.updatedAt);
    const qsizetype uploaded = uploads.size();
    uploads = {};

    state.uploadedVersions = known;
    // Our own writes count as seen: the next pass does not read them back.
    state.changeTokenData = syncmetadata::nextChangeToken(fetched);
    // The token moves on only once the fetched cards are safely in the library: else the
    // next pass must fetch them again.
    const bool saved = co_await writeLibrary(merged);
    if (saved) {
        // A pass that learnt nothing leaves the file as it is: encoding a version per card
        // costs tens of megabytes for a large library.
        const bool learnt = state.changeTokenData != m_metadata.changeTokenData
            || state.uploadedVersions != m_metadata.uploadedVersions || !QFileInfo::exists(m_stateURL);
        if (learnt)
            writeState(state);
        m_metadata = state;
    }
    m_lastUploadCount = uploaded;
    m_lastSetAside = fetched.setAside;
    co_return merged;
}

} // namespace kelvark
