#pragma once

#include "cloud/CloudDatabase.h"
#include "library/ReviewLogEntry.h"

#include <QByteArray>
#include <QList>
#include <QSet>
#include <QString>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <optional>
#include <stop_token>

namespace kelvark {

// Exchanges the review log with the zone "KelvarkReviewLog": one small record per answer,
// named by the entry's id. Entries never change, so the merge is their union and nothing
// is ever overwritten. Like the card sync, every pass repairs the server: where the fetch
// saw a part of the zone whole, each local entry missing there is sent again. The state
// (change token, ids sent) is kept in "review-log-sync-state.json" and moves on only once
// the merged log is saved.
//
// Records from the server are outside data: a record that is not exactly an entry is
// skipped, and a fetch yields at most maxReviewLogEntries of them.
class CloudReviewLogSync
{
public:
    static inline const QString recordType = QStringLiteral("ReviewLogEntry");
    static inline const QString zoneName = QStringLiteral("KelvarkReviewLog");
    static inline const QString stateFileName = QStringLiteral("review-log-sync-state.json");
    static constexpr int batchSize = 200;
    static constexpr qint64 maxStateFileBytes = 64 * 1024 * 1024;

    struct Metadata {
        std::optional<QByteArray> changeTokenData;
        QSet<QString> uploadedIds; // record names the server has been sent
    };

    // database may be null: no sync service (every pass fails with noServerSet).
    CloudReviewLogSync(QString dataFolder, CloudDatabase *database);

    // Saves the merged log; ends with true once it is safely written.
    using LogWriter = std::function<QCoro::Task<bool>(const QList<ReviewLogEntry> &merged)>;

    // One pass with up to three retries; returns the merged log or throws.
    QCoro::Task<QList<ReviewLogEntry>> sync(
        QList<ReviewLogEntry> localEntries, LogWriter writeLog, std::stop_token token, std::stop_token retryWaits = {});

    // Whether a pass has anything to do without news from elsewhere: no pass has succeeded
    // yet, or the log holds entries the server has not been sent. (Answers given elsewhere
    // come with the cards they changed, so a pass that brought cards is worth one as well.)
    bool hasWorkFor(const QList<ReviewLogEntry> &localEntries) const;
    // Whether a pass has succeeded with this zone (its change token is kept).
    bool hasSyncedBefore() const { return m_metadata.changeTokenData.has_value(); }

    qsizetype lastUploadCount() const { return m_lastUploadCount; }
    qsizetype lastSkippedRecords() const { return m_lastSkipped; }
    const Metadata &metadata() const { return m_metadata; }
    void setRetryDelays(QList<std::chrono::milliseconds> delays) { m_retryDelays = std::move(delays); }

    static QString recordName(const ReviewLogEntry &entry);
    static CloudRecord makeRecord(const ReviewLogEntry &entry);
    static std::optional<ReviewLogEntry> decodeRecord(const CloudRecord &record);

    static QByteArray encodeMetadata(const Metadata &metadata);
    static std::optional<Metadata> decodeMetadata(const QByteArray &data);

private:
    QCoro::Task<QList<ReviewLogEntry>> syncOnce(
        QList<ReviewLogEntry> localEntries, LogWriter writeLog, std::stop_token token);
    QCoro::Task<CloudZoneChanges> fetchChanges(std::optional<QByteArray> since, std::stop_token token);
    void writeState(const Metadata &metadata) const;

    CloudDatabase *m_database;
    QString m_statePath;
    Metadata m_metadata;
    bool m_zoneReady = false;
    QList<std::chrono::milliseconds> m_retryDelays;
    qsizetype m_lastUploadCount = 0;
    qsizetype m_lastSkipped = 0;
};

} // namespace kelvark
