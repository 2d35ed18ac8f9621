#pragma once

#include "card/VocabularyCard.h"
#include "cloud/CloudDatabase.h"

#include <QDateTime>
#include <QList>
#include <QMap>
#include <QString>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <optional>
#include <stop_token>

namespace kelvark {

// Exchanges the library's cards with the zone "KelvarkCards" of the sync database: one
// record per card with its JSON form as payload. A pass fetches what changed since the
// last pass, merges, uploads the local cards whose current version the server lacks and
// keeps its state in "cloud-sync-state.json" of the data folder.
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
    // unavailableInSimulator, which the driver shows as the local-only status).
    CloudVocabularySync(QString dataFolder, CloudDatabase *database);

    // One pass with up to three retries; returns the merged list or throws.
    QCoro::Task<QList<VocabularyCard>> sync(QList<VocabularyCard> localCards, std::stop_token token);

    QString serviceName() const;
    const Metadata &metadata() const { return m_metadata; }
    QString stateFilePath() const { return m_stateURL; }
    void setRetryDelays(QList<std::chrono::milliseconds> delays) { m_retryDelays = std::move(delays); }

    static QString recordName(const VocabularyCard &card);
    CloudRecord makeRecord(const VocabularyCard &card) const;
    VocabularyCard decodeCard(const CloudRecord &record) const;

    static QByteArray encodeMetadata(const Metadata &metadata);
    static std::optional<Metadata> decodeMetadata(const QByteArray &data);

private:
    QCoro::Task<QList<VocabularyCard>> syncOnce(QList<VocabularyCard> localCards, std::stop_token token);
    QCoro::Task<> ensureAccountAvailable(std::stop_token token);
    QCoro::Task<> ensureRecordZoneExists(std::stop_token token);
    struct FetchResult {
        QList<VocabularyCard> cards;
        std::optional<QByteArray> changeToken;
    };
    QCoro::Task<FetchResult> fetchChanges(std::optional<QByteArray> since, std::stop_token token);
    QCoro::Task<> saveCards(QList<VocabularyCard> cards, std::stop_token token);
    void writeState() const;

    CloudDatabase *m_database;
    QString m_stateURL;
    Metadata m_metadata;
    bool m_zoneReady = false;
    QList<std::chrono::milliseconds> m_retryDelays;
};

} // namespace kelvark
