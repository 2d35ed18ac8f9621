#pragma once

#include "cloud/CloudDatabase.h"
#include "speech/ElevenLabsSpeechConfiguration.h"

#include <QHash>
#include <QList>
#include <QString>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <optional>
#include <stop_token>

namespace kelvark {

struct CloudSpeechAudioSyncSummary {
    int total = 0;
    int downloaded = 0;
    int uploaded = 0;
    int available = 0;
    bool operator==(const CloudSpeechAudioSyncSummary &) const = default;
};

// Shares the generated pronunciation files of the given texts through the zone
// "KelvarkAudio": downloads what the server has and this machine lacks, uploads what
// this machine has and the server lacks. Files are named by their cache key, so a
// downloaded file is exactly where the speech player looks; nothing is generated here.
// Only whole MP3 files travel: a local file that is none is removed, a download that is
// none or has another size than its record says is dropped, and a file the server lost or
// holds damaged is sent again by a machine that has it whole.
class CloudSpeechAudioSync
{
public:
    static inline const QString recordType = QStringLiteral("PronunciationAudio");
    static inline const QString zoneName = QStringLiteral("KelvarkAudio");
    static constexpr int existenceBatchSize = 100;
    static constexpr int downloadBatchSize = 50;
    static constexpr int uploadBatchSize = 50;

    // The file is the key's name in the audio folder, made when needed: a pass over a large
    // library holds a descriptor per text.
    struct AudioDescriptor {
        QString cacheKey;
    };

    // database may be null: no sync service is set up.
    CloudSpeechAudioSync(QString audioDirectory, ElevenLabsSpeechConfiguration configuration, CloudDatabase *database);

    // One pass with up to three retries; the retry waits also end (CancellationError) when
    // retryWaits is stopped, e.g. by a new sync request.
    QCoro::Task<CloudSpeechAudioSyncSummary> sync(
        QStringList texts, std::stop_token token, std::stop_token retryWaits = {});

    QList<AudioDescriptor> audioDescriptors(const QStringList &texts) const;
    // Copies to a temporary file beside the destination, then moves it into place.
    static void placeDownloadedAudio(const QString &from, const QString &to);
    void setRetryDelays(QList<std::chrono::milliseconds> delays) { m_retryDelays = std::move(delays); }
    // Whether the server's copy of a file this machine has whole (localSize) needs no
    // sending again, by what the database found of it.
    static bool serverCopyIsWhole(const CloudAssetInventory &inventory, const QString &cacheKey, qint64 localSize);
    QString serviceName() const;

private:
    QCoro::Task<CloudSpeechAudioSyncSummary> syncDescriptors(QList<AudioDescriptor> descriptors, std::stop_token token);
    QCoro::Task<> ensureAccountAvailable(std::stop_token token);
    QCoro::Task<> ensureRecordZoneExists(std::stop_token token);
    QCoro::Task<QMap<QString, CloudRecord>> fetchRecords(
        QStringList names, QStringList desiredKeys, std::stop_token token);

    std::optional<qint64> validLocalSize(const QString &path);
    QString filePath(const AudioDescriptor &descriptor) const;

    struct FileStamp {
        qint64 size = 0;
        qint64 modified = 0;
        bool operator==(const FileStamp &) const = default;
    };

    QString m_audioDirectory;
    QHash<QString, FileStamp> m_validFiles; // files found whole, as they were then
    ElevenLabsSpeechConfiguration m_configuration;
    CloudDatabase *m_database;
    bool m_zoneReady = false;
    QList<std::chrono::milliseconds> m_retryDelays;
};

} // namespace kelvark
