#pragma once

#include "cloud/CloudDatabase.h"
#include "cloud/webdav/WebDavLayout.h"

#include <QHash>
#include <QJsonObject>
#include <QSet>
#include <QTemporaryDir>
#include <QUrl>

#include <chrono>
#include <memory>

class QNetworkAccessManager;

namespace kelvark {

struct HttpResponse;

namespace webdav {
// A record as stored in a bucket (one member of its "records"); asset fields are left out
// and, when asked for, their keys listed with their declared sizes (-1: none; they are
// fetched on request). Nothing when the value is not a record.
std::optional<CloudRecord> decodeRecord(const QString &name, const QJsonValue &value,
    const std::optional<QStringList> &desiredKeys, QMap<QString, qint64> *assetKeys);
// The records of a bucket file; nothing when the bytes are not one (a damaged bucket).
std::optional<QJsonObject> parseBucket(const QByteArray &body);
} // namespace webdav

struct WebDavAccount {
    QUrl serverUrl; // e.g. https://dav.example.com/remote.php/dav/files/me/
    QString folder; // below the server URL, "" for the server URL itself
    QString userName;
    QString password; // sent only in the Authorization header, never logged or shown
};

// The record database on a WebDAV server (see WebDavLayout.h for the layout).
// Writes are read-modify-write of a bucket: the records are merged into what the bucket
// holds now, never dropping one it held. Where the server checks preconditions the write
// carries If-Match (If-None-Match: * for a new bucket); elsewhere, and where the ETag is
// weak, the bucket is read back after the write and merged again until it holds our
// records. A bucket that cannot be read is moved aside on the server, never overwritten.
class WebDavDatabase : public CloudDatabase
{
public:
    WebDavDatabase(QNetworkAccessManager *network, WebDavAccount account);
    ~WebDavDatabase() override;

    QString serviceName() const override;
    // False also once a write had to go without a precondition (weak ETags): such writes
    // are verified by reading them back, which is slower, not less safe.
    std::optional<bool> conditionalWritesEnforced() const override;

    QCoro::Task<CloudAccountStatus> accountStatus(std::stop_token token) override;
    QCoro::Task<> saveZone(QString zoneName, std::stop_token token) override;
    QCoro::Task<CloudZoneChanges> fetchZoneChanges(
        QString zoneName, std::optional<QByteArray> since, QStringList desiredKeys, std::stop_token token) override;
    QCoro::Task<CloudZoneChanges> fetchZoneChangesStreamed(QString zoneName, std::optional<QByteArray> since,
        QStringList desiredKeys, RecordSink take, std::stop_token token) override;
    QCoro::Task<CloudFetchResult> fetchRecords(QString zoneName, QStringList recordNames,
        std::optional<QStringList> desiredKeys, std::stop_token token) override;
    QCoro::Task<> modifyRecords(QString zoneName, QList<QList<CloudRecord>> batches, CloudModifyOptions options,
        std::stop_token token) override;
    // Lists the shard folders of the names (PROPFIND Depth 1, one request per folder). A
    // folder listed earlier in this run is listed again only when its bucket or its date
    // in the zone listing changed, or when its listing came too soon after its last change
    // to be sure of it; servers that date folders by their last change so tell a lost or
    // replaced file at once, the others at the next start or the next record written there.
    QCoro::Task<CloudAssetInventory> inspectAssets(
        QString zoneName, QStringList recordNames, std::stop_token token) override;

    // Requests sent so far (for the request budget of strict servers).
    int requestCount() const { return m_requestCount; }
    void setRequestTimeout(std::chrono::milliseconds timeout) { m_timeout = timeout; }

    // The status mapping, exposed for tests.
    static CloudError errorForStatus(int status, const QByteArray &body, bool onRecord);

    // Reply size limits, far above real use: a bucket of a 100,000-card library holds about
    // 1,600 cards (a few MB); a zone listing about 130 entries (some 50 KB).
    static constexpr qint64 maxBucketBytes = 32 * 1024 * 1024;
    static constexpr qint64 maxListingBytes = 4 * 1024 * 1024;
    static constexpr qint64 maxSmallReplyBytes = 1024 * 1024;
    static constexpr qint64 maxAssetBytes = 16 * 1024 * 1024;
    // What the contents of buckets kept between reads may come to (their files' sizes; in
    // memory they take about twice that). A first pass over a 100,000-card zone reads a few
    // hundred MB: kept whole, that stayed resident for the rest of the run. The least
    // recently stored go first; a write into one that went reads it again.
    static constexpr qint64 maxCachedBucketBytes = 8 * 1024 * 1024;
    // A write that others keep overtaking gives up after this many rounds (and the pass
    // fetches and merges again).
    static constexpr int maxWriteRounds = 6;
    void setWriteBackoff(std::chrono::milliseconds base) { m_writeBackoff = base; }
    // Another bound than maxCachedBucketBytes (0: only the bucket stored last stays).
    void setBucketCacheLimit(qint64 bytes);

private:
    struct Bucket {
        QString etag;
        QJsonObject records; // record name -> {recordType, fields}
        bool exists = true;
        bool damaged = false; // not a bucket this version can read (or far too large)
    };
    // A write of ours: the bucket went from `base` ("" = absent) to `written`.
    struct OwnWrite {
        QString base;
        QString written;
    };
    struct Listing {
        QMap<QString, QString> buckets; // file name -> ETag
        QSet<QString> shards;
        QMap<QString, QDateTime> shardDates; // shard folder -> its last change, where the server says
        QDateTime listedAt; // the server's clock at the listing
        bool hasMarker = false;
        QString markerETag;
    };
    // The files of one shard folder as last listed.
    struct ShardFiles {
        QString bucketETag; // of the bucket with the same index, at the listing
        QDateTime folderDate;
        bool settled = false; // listed well after the folder's last change
        QMap<QString, qint64> sizes; // record name -> size of its file
    };
    // Bucket contents by file name, valid while the ETag holds, within maxCachedBucketBytes
    // (the newest one always stays).
    struct BucketCache {
        const Bucket *find(const QString &fileName) const;
        // Then drops the least recently stored ones until the files come to `limit`.
        void insert(const QString &fileName, const Bucket &bucket, qint64 fileBytes, qint64 limit);
        void shrinkTo(qint64 limit);
        void remove(const QString &fileName);
        void clear();

        QHash<QString, std::pair<Bucket, qint64>> entries; // with its file's size
        QStringList order; // least recently stored first
        qint64 bytes = 0;
    };
    struct Zone {
        bool ready = false;
        QString zoneId;
        QString markerETag; // of the marker that named zoneId; another one means the zone was set up anew
        std::optional<Listing> listing; // valid until the next pass starts or a write changes it
        BucketCache cache;
        QHash<QString, ShardFiles> shardFiles; // by shard folder name, for this run
        QHash<QString, QList<OwnWrite>> ownWrites; // this run's writes, by bucket file name
        QStringList setAside; // damaged buckets moved aside during the current fetch
    };

    QCoro::Task<HttpResponse> send(QByteArray verb, QString path, QByteArray body,
        QList<QPair<QByteArray, QByteArray>> headers, qint64 maxReplyBytes, std::stop_token token);
    QUrl urlFor(const QString &path) const;
    QCoro::Task<std::optional<Listing>> list(QString zoneName, std::stop_token token);
    QCoro::Task<Listing> currentListing(QString zoneName, std::stop_token token);
    QCoro::Task<Bucket> loadBucket(QString zoneName, QString fileName, QString listedETag, std::stop_token token);
    // The bucket as it is now; a damaged one is moved aside first and reads as absent.
    QCoro::Task<Bucket> readUsableBucket(
        QString zoneName, QString fileName, QString listedETag, bool fresh, std::stop_token token);
    // Moves a damaged bucket aside; returns the new name, or "" when it was gone or changed.
    QCoro::Task<QString> setAside(QString zoneName, QString fileName, QString etag, std::stop_token token);
    QCoro::Task<> setUpZone(QString zoneName, std::stop_token token);
    QCoro::Task<> ensureZoneFolder(QString zoneName, std::stop_token token);
    QCoro::Task<> ensureCollection(QString path, std::stop_token token);
    QCoro::Task<bool> collectionExists(QString path, std::stop_token token);
    QCoro::Task<> probeConditionalWrites(QString zoneName, std::stop_token token);
    // Whether a bucket listed with `listed` holds nothing a fetch that saw `previous` lacks:
    // the same ETag, or only our own writes on top of it.
    QByteArray tokenWithOwnWrites(const QString &zoneName, webdav::ZoneToken token) const;
    bool knownToToken(const Zone &zone, const QString &fileName, const QString &previous, const QString &listed) const;
    QCoro::Task<> putAsset(QString zoneName, QString recordName, QString localPath, std::stop_token token);
    QCoro::Task<> writeBucket(
        QString zoneName, QString fileName, QList<CloudRecord> records, CloudSavePolicy policy, std::stop_token token);
    QStringList folderSegments() const;
    QString folderPath() const; // the user's folder, relative to the server URL, "" or ending in '/'
    QString zonePath(const QString &zoneName) const;

    QNetworkAccessManager *m_network;
    WebDavAccount m_account;
    QByteArray m_authorization;
    std::chrono::milliseconds m_timeout {20000};
    std::chrono::milliseconds m_assetTimeout {120000};
    bool m_expectContinueRefused = false; // the server answered "Expect: 100-continue" with 417
    std::optional<bool> m_conditionalWrites;
    bool m_uncheckedWrites = false; // a write went without a precondition the server checks
    std::chrono::milliseconds m_writeBackoff {60};
    qint64 m_bucketCacheLimit = maxCachedBucketBytes;
    bool m_accountConfirmed = false;
    int m_requestCount = 0;
    QHash<QString, Zone> m_zones;
    std::unique_ptr<QTemporaryDir> m_downloads;
};

} // namespace kelvark
