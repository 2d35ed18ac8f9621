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
// and, when asked for, their keys listed (they are fetched on request). Nothing when the
// value is not a record.
std::optional<CloudRecord> decodeRecord(const QString &name, const QJsonValue &value,
    const std::optional<QStringList> &desiredKeys, QStringList *assetKeys);
} // namespace webdav

struct WebDavAccount {
    QUrl serverUrl; // e.g. https://dav.example.com/remote.php/dav/files/me/
    QString folder; // below the server URL, "" for the server URL itself
    QString userName;
    QString password; // sent only in the Authorization header, never logged or shown
};

// The record database on a WebDAV server (see WebDavLayout.h for the layout).
// Writes are read-modify-write of a bucket: If-Match on the ETag the pass saw, or
// If-None-Match: * for a new bucket, so a bucket another machine wrote meanwhile is
// refused (ServerRecordChanged) instead of overwritten.
class WebDavDatabase : public CloudDatabase
{
public:
    WebDavDatabase(QNetworkAccessManager *network, WebDavAccount account);
    ~WebDavDatabase() override;

    QString serviceName() const override;
    std::optional<bool> conditionalWritesEnforced() const override { return m_conditionalWrites; }

    QCoro::Task<CloudAccountStatus> accountStatus(std::stop_token token) override;
    QCoro::Task<> saveZone(QString zoneName, std::stop_token token) override;
    QCoro::Task<CloudZoneChanges> fetchZoneChanges(
        QString zoneName, std::optional<QByteArray> since, QStringList desiredKeys, std::stop_token token) override;
    QCoro::Task<CloudFetchResult> fetchRecords(QString zoneName, QStringList recordNames,
        std::optional<QStringList> desiredKeys, std::stop_token token) override;
    QCoro::Task<> modifyRecords(QString zoneName, QList<QList<CloudRecord>> batches, CloudModifyOptions options,
        std::stop_token token) override;

    // Requests sent so far (for the request budget of strict servers).
    int requestCount() const { return m_requestCount; }
    void setRequestTimeout(std::chrono::milliseconds timeout) { m_timeout = timeout; }

    // The status mapping, exposed for tests.
    static CloudError errorForStatus(int status, const QByteArray &body, bool onRecord);

private:
    struct Bucket {
        QString etag;
        QJsonObject records; // record name -> {recordType, fields}
    };
    struct Listing {
        QMap<QString, QString> buckets; // file name -> ETag
        QSet<QString> shards;
        bool hasMarker = false;
        QString markerETag;
    };
    struct Zone {
        bool ready = false;
        QString zoneId;
        QString markerETag; // of the marker that named zoneId; another one means the zone was set up anew
        std::optional<Listing> listing; // valid until the next pass starts or a write changes it
        QHash<QString, Bucket> cache; // bucket contents by file name, valid while the ETag holds
    };

    QCoro::Task<HttpResponse> send(QByteArray verb, QString path, QByteArray body,
        QList<QPair<QByteArray, QByteArray>> headers, std::stop_token token);
    QCoro::Task<std::optional<Listing>> list(QString zoneName, std::stop_token token);
    QCoro::Task<Listing> currentListing(QString zoneName, std::stop_token token);
    QCoro::Task<Bucket> loadBucket(QString zoneName, QString fileName, QString listedETag, std::stop_token token);
    QCoro::Task<> ensureCollection(QString path, std::stop_token token);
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
    std::optional<bool> m_conditionalWrites;
    bool m_accountConfirmed = false;
    bool m_foldersReady = false; // the user's folder and Kelvark/ exist (created this run)
    int m_requestCount = 0;
    QHash<QString, Zone> m_zones;
    std::unique_ptr<QTemporaryDir> m_downloads;
};

} // namespace kelvark
