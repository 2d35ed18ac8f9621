#pragma once

#include "card/RestingCard.h"
#include "card/VocabularyCard.h"
#include "cloud/CloudDatabase.h"

#include <QDateTime>
#include <QList>
#include <QMap>
#include <QSet>
#include <QString>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <optional>
#include <stop_token>

namespace kelvark {

// Exchanges the library's cards with the zone "KelvarkCards" of the sync database: one
// record per card with its JSON form as payload. A pass fetches what changed since the
// last pass, merges, uploads the local cards whose current version the server lacks and
// keeps its state in "cloud-sync-state.json" of the data folder.
//
// The server is a cache of every machine's library, and every pass repairs it: wherever
// the fetch saw a part of the zone whole, each local card that is missing or older there
// is sent again, whatever this machine believes it uploaded before. The state (change
// token, uploaded versions) moves on only once the library holding the fetched cards is
// saved.
class CloudVocabularySync
{
public:
    static inline const QString recordType = QStringLiteral("VocabularyCard");
    static inline const QString zoneName = QStringLiteral("KelvarkCards");
    static inline const QString stateFileName = QStringLiteral("cloud-sync-state.json");
    static constexpr int batchSize = 200;

    struct Metadata {
        std::optional<QByteArray> changeTokenData;
        QMap<QString, QDateTime> uploadedVersions; // card id (upper-case UUID) -> updatedAt on the server
    };

    // database may be null: no sync service is set up (every pass fails with
    // noServerSet, which the driver shows as the local-only status).
    CloudVocabularySync(QString dataFolder, CloudDatabase *database);

    // Saves the merged list as the library; ends with true once it is safely written.
    using LibraryWriter = std::function<QCoro::Task<bool>(const QList<RestingCard> &merged)>;

    // One pass with up to three retries; returns the merged list or throws. The merged
    // list goes to writeLibrary before the state is committed; when that fails, the
    // state stays where it was and the next pass fetches the same changes again. The
    // retry waits also end (with CancellationError) when retryWaits is stopped.
    //
    // The pass works on the cards as the library holds them: only a card that goes up, or
    // whose version on the server looks the same age but may differ, is made whole. Cards
    // the merge keeps from the local list share its data.
    QCoro::Task<QList<RestingCard>> sync(QList<RestingCard> localCards, LibraryWriter writeLibrary,
        std::stop_token token, std::stop_token retryWaits = {});
    // For callers that keep whole cards in memory only: the state is committed at once.
    QCoro::Task<QList<VocabularyCard>> sync(QList<VocabularyCard> localCards, std::stop_token token);

    // Of the last successful pass: how many cards it sent, and the damaged files on the
    // server it found and moved aside (their new names).
    qsizetype lastUploadCount() const { return m_lastUploadCount; }
    QStringList lastSetAside() const { return m_lastSetAside; }

    QString serviceName() const;
    const Metadata &metadata() const { return m_metadata; }
    QString stateFilePath() const { return m_stateURL; }
    void setRetryDelays(QList<std::chrono::milliseconds> delays) { m_retryDelays = std::move(delays); }

    static QString recordName(const VocabularyCard &card);
    CloudRecord makeRecord(const VocabularyCard &card) const;
    VocabularyCard decodeCard(const CloudRecord &record) const;

    // The state file is small (some 70 bytes per card); anything far larger is not ours.
    static constexpr qint64 maxStateFileBytes = 64 * 1024 * 1024;

    static QByteArray encodeMetadata(const Metadata &metadata);
    static std::optional<Metadata> decodeMetadata(const QByteArray &data);

private:
    QCoro::Task<QList<RestingCard>> syncOnce(
        QList<RestingCard> localCards, LibraryWriter writeLibrary, std::stop_token token);
    QCoro::Task<> ensureAccountAvailable(std::stop_token token);
    QCoro::Task<> ensureRecordZoneExists(std::stop_token token);
    struct FetchResult {
        QList<RestingCard> cards; // packed as they are read

        std::optional<QByteArray> changeToken;
        std::function<QString(const QString &)> partOf;
        QSet<QString> completeParts;
        QStringList setAside;
        std::function<std::optional<QByteArray>()> tokenAfterOwnWrites;
    };
    QCoro::Task<FetchResult> fetchChanges(std::optional<QByteArray> since, std::stop_token token);
    QCoro::Task<> saveCards(QList<VocabularyCard> cards, std::stop_token token);
    void writeState(const Metadata &metadata) const;

    CloudDatabase *m_database;
    QString m_stateURL;
    Metadata m_metadata;
    bool m_zoneReady = false;
    QList<std::chrono::milliseconds> m_retryDelays;
    qsizetype m_lastUploadCount = 0;
    QStringList m_lastSetAside;
};

} // namespace kelvark
