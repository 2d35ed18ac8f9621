#include "cloud/webdav/WebDavDatabase.h"

#include "async/Cancellation.h"
#include "async/HttpRequest.h"
#include "cloud/webdav/WebDavMultistatus.h"
#include "support/IsoDate.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QSaveFile>
#include <QUuid>

namespace kelvark {

using namespace kelvark::webdav;

namespace {

const QByteArray propfindBody = "<?xml version=\"1.0\" encoding=\"utf-8\"?>"
                                "<D:propfind xmlns:D=\"DAV:\"><D:prop><D:resourcetype/><D:getetag/></D:prop>"
                                "</D:propfind>";

using Headers = QList<QPair<QByteArray, QByteArray>>;
// Built outside the coroutines: GCC 12 rejects brace lists of string literals inside them.
const Headers depth0Headers {{"Depth", "0"}, {"Content-Type", "application/xml"}};
const Headers depth1Headers {{"Depth", "1"}, {"Content-Type", "application/xml"}};
const Headers createJsonHeaders {{"If-None-Match", "*"}, {"Content-Type", "application/json"}};
const Headers noHeaders;
const QByteArray noBody;
const QByteArray getVerb = "GET";
const QByteArray putVerb = "PUT";
const Headers jsonHeaders {{"Content-Type", "application/json"}};
const Headers audioHeaders {{"Content-Type", "audio/mpeg"}};

CloudError transportError(const SystemError &error)
{
    using Code = SystemError::NetworkCode;
    switch (error.networkCode()) {
    case Code::CannotConnectToHost:
    case Code::CannotFindHost:
    case Code::DnsLookupFailed:
    case Code::NotConnectedToInternet:
        return CloudError(CloudError::NetworkUnavailable, error.errorDescription());
    default:
        return CloudError(CloudError::NetworkFailure, error.errorDescription());
    }
}

bool isStrongETag(const QString &etag)
{
    return etag.startsWith(QLatin1Char('"')) && etag.size() > 2;
}

QJsonObject encodeFields(const CloudRecord &record)
{
    QJsonObject fields;
    for (auto it = record.fields.begin(); it != record.fields.end(); ++it) {
        if (const auto *text = std::get_if<QString>(&*it))
            fields.insert(it.key(), QJsonObject {{QStringLiteral("text"), *text}});
        else if (const auto *date = std::get_if<QDateTime>(&*it))
            fields.insert(it.key(), QJsonObject {{QStringLiteral("date"), isodate::format(*date)}});
        else
            fields.insert(it.key(), QJsonObject {{QStringLiteral("asset"), assetFilePath(record.recordName)}});
    }
    return fields;
}

} // namespace

namespace webdav {

std::optional<CloudRecord> decodeRecord(
    const QString &name, const QJsonValue &value, const std::optional<QStringList> &desiredKeys, QStringList *assetKeys)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject object = value.toObject();
    CloudRecord record;
    record.recordName = name;
    record.recordType = object.value(QStringLiteral("recordType")).toString();
    const QJsonObject fields = object.value(QStringLiteral("fields")).toObject();
    for (auto it = fields.begin(); it != fields.end(); ++it) {
        if (desiredKeys && !desiredKeys->contains(it.key()))
            continue;
        const QJsonObject field = it.value().toObject();
        if (field.value(QStringLiteral("text")).isString()) {
            record.fields.insert(it.key(), field.value(QStringLiteral("text")).toString());
        } else if (field.value(QStringLiteral("date")).isString()) {
            if (const auto date = isodate::parse(field.value(QStringLiteral("date")).toString()))
                record.fields.insert(it.key(), *date);
        } else if (field.contains(QStringLiteral("asset")) && assetKeys) {
            assetKeys->append(it.key());
        }
    }
    return record;
}

} // namespace webdav

WebDavDatabase::WebDavDatabase(QNetworkAccessManager *network, WebDavAccount account)
    : m_network(network)
    , m_account(std::move(account))
{
    m_authorization = "Basic " + (m_account.userName + QLatin1Char(':') + m_account.password).toUtf8().toBase64();
}

WebDavDatabase::~WebDavDatabase() = default;

QString WebDavDatabase::serviceName() const
{
    return QStringLiteral("WebDAV");
}

CloudError WebDavDatabase::errorForStatus(int status, const QByteArray &body, bool onRecord)
{
    const QString reply = QStringLiteral("The WebDAV server replied with status %1.").arg(status);
    if (body.contains("BlockedTemporarily"))
        return CloudError(CloudError::RequestRateLimited, reply);
    switch (status) {
    case 401:
    case 403:
        return CloudError(CloudError::NotAuthenticated,
            QStringLiteral("The WebDAV server did not accept the user name and password."));
    case 404:
        return CloudError(onRecord ? CloudError::UnknownItem : CloudError::ServerRejectedRequest, reply);
    case 412:
        return CloudError(
            CloudError::ServerRecordChanged, QStringLiteral("The data on the WebDAV server changed during the sync."));
    case 423:
        return CloudError(CloudError::ZoneBusy, reply);
    case 429:
        return CloudError(CloudError::RequestRateLimited, reply);
    case 502:
    case 503:
    case 504:
        return CloudError(CloudError::ServiceUnavailable, reply);
    case 507:
        return CloudError(CloudError::QuotaExceeded, QStringLiteral("The WebDAV server has no storage space left."));
    default:
        return CloudError(CloudError::ServerRejectedRequest, reply);
    }
}

QStringList WebDavDatabase::folderSegments() const
{
    return m_account.folder.split(QLatin1Char('/'), Qt::SkipEmptyParts);
}

QString WebDavDatabase::folderPath() const
{
    QString path;
    for (const QString &segment : folderSegments())
        path += segment + QLatin1Char('/');
    return path;
}

QString WebDavDatabase::zonePath(const QString &zoneName) const
{
    return folderPath() + QStringLiteral("Kelvark/") + zoneName + QLatin1Char('/');
}

QCoro::Task<HttpResponse> WebDavDatabase::send(
    QByteArray verb, QString path, QByteArray body, QList<QPair<QByteArray, QByteArray>> headers, std::stop_token token)
{
    QUrl url = m_account.serverUrl;
    QString base = url.path();
    if (!base.endsWith(QLatin1Char('/')))
        base += QLatin1Char('/');
    url.setPath(base + path);
    url.setUserInfo({});
    QNetworkRequest request(url);
    request.setRawHeader("Authorization", m_authorization);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    for (const auto &[name, value] : headers)
        request.setRawHeader(name, value);
    if (!body.isEmpty() && !request.hasRawHeader("Content-Type"))
        request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/octet-stream"));
    ++m_requestCount;
    try {
        // Audio files may take longer than the small index files.
        const bool asset = path.endsWith(QLatin1String(".mp3"));
        const HttpRequestOptions options {verb, body, asset ? std::max(m_timeout, m_assetTimeout) : m_timeout};
        HttpResponse response = co_await sendHttpRequest(m_network, request, options, token);
        co_return response;
    } catch (const SystemError &error) {
        if (error.domain() == SystemError::Domain::Network)
            throw transportError(error);
        throw;
    }
}

QCoro::Task<CloudAccountStatus> WebDavDatabase::accountStatus(std::stop_token token)
{
    // Every pass starts here: what was listed in the previous pass may be stale now.
    for (Zone &zone : m_zones)
        zone.listing.reset();
    m_downloads.reset();
    if (m_accountConfirmed)
        co_return CloudAccountStatus::Available;
    const QByteArray verb = "PROPFIND";
    const QString root = folderPath();
    const HttpResponse response = co_await send(verb, root, propfindBody, depth0Headers, token);
    throwIfCancelled(token);
    if (response.status == 207 || response.isSuccess() || response.status == 404) {
        m_accountConfirmed = true;
        co_return CloudAccountStatus::Available;
    }
    throw errorForStatus(response.status, response.body, false);
}

QCoro::Task<> WebDavDatabase::ensureCollection(QString path, std::stop_token token)
{
    const QByteArray verb = "MKCOL";
    const HttpResponse response = co_await send(verb, path, noBody, noHeaders, token);
    throwIfCancelled(token);
    // 405: it exists already (some servers answer 201 or 301 for that as well).
    if (response.isSuccess() || response.status == 405 || response.status == 301)
        co_return;
    throw errorForStatus(response.status, response.body, false);
}

QCoro::Task<std::optional<WebDavDatabase::Listing>> WebDavDatabase::list(QString zoneName, std::stop_token token)
{
    const QByteArray verb = "PROPFIND";
    const QString path = zonePath(zoneName);
    const HttpResponse response = co_await send(verb, path, propfindBody, depth1Headers, token);
    throwIfCancelled(token);
    if (response.status == 404)
        co_return std::nullopt;
    if (response.status != 207)
        throw errorForStatus(response.status, response.body, false);
    const auto entries = parseMultistatus(response.body);
    if (!entries)
        throw CloudError(CloudError::ServerRejectedRequest,
            QStringLiteral("The WebDAV server sent a folder listing that cannot be read."));
    Listing listing;
    for (const DavEntry &entry : *entries) {
        const QString name = lastSegment(entry.href);
        if (name == zoneName)
            continue;
        if (entry.isCollection) {
            listing.shards.insert(name);
        } else if (name == markerFileName) {
            listing.hasMarker = true;
            listing.markerETag = entry.etag;
        } else if (bucketFromFileName(name)) {
            listing.buckets.insert(name, entry.etag);
        }
    }
    co_return listing;
}

QCoro::Task<WebDavDatabase::Listing> WebDavDatabase::currentListing(QString zoneName, std::stop_token token)
{
    Zone &zone = m_zones[zoneName];
    if (zone.listing) {
        // A copy: QCoro moves from what co_return names, which would empty the cache.
        Listing copy = *zone.listing;
        co_return copy;
    }
    auto listing = co_await list(zoneName, token);
    if (!listing || !listing->hasMarker) {
        // The zone folder or its marker went away (reset by the user): set it up again next pass.
        m_zones[zoneName].ready = false;
        throw CloudError(
            CloudError::ChangeTokenExpired, QStringLiteral("The sync folder on the WebDAV server was reset."));
    }
    if (listing->markerETag.isEmpty() || listing->markerETag != m_zones[zoneName].markerETag) {
        const QString markerPath = zonePath(zoneName) + markerFileName;
        const HttpResponse get = co_await send(getVerb, markerPath, noBody, noHeaders, token);
        throwIfCancelled(token);
        if (!get.isSuccess())
            throw errorForStatus(get.status, get.body, false);
        const auto marker = decodeMarker(get.body);
        if (!marker || marker->layout != layoutVersion)
            throw CloudError(CloudError::ServerRejectedRequest,
                QStringLiteral("The sync folder on the WebDAV server holds data this version cannot read."));
        Zone &state = m_zones[zoneName];
        if (state.zoneId != marker->zoneId)
            state.cache.clear();
        state.zoneId = marker->zoneId;
        state.markerETag = listing->markerETag;
    }
    m_zones[zoneName].listing = listing;
    co_return *listing;
}

QCoro::Task<> WebDavDatabase::saveZone(QString zoneName, std::stop_token token)
{
    if (!isAcceptableRecordName(zoneName))
        throw CloudError(CloudError::ServerRejectedRequest, QStringLiteral("Invalid zone name."));
    if (m_zones[zoneName].ready)
        co_return;
    auto listing = co_await list(zoneName, token);
    if (!listing) {
        if (!m_foldersReady) {
            QString path;
            for (const QString &segment : folderSegments()) {
                path += segment + QLatin1Char('/');
                co_await ensureCollection(path, token);
                throwIfCancelled(token);
            }
            const QString top = path + QStringLiteral("Kelvark/");
            co_await ensureCollection(top, token);
            m_foldersReady = true;
        }
        const QString zoneFolder = zonePath(zoneName);
        co_await ensureCollection(zoneFolder, token);
        listing = Listing();
    }
    throwIfCancelled(token);
    const QString markerPath = zonePath(zoneName) + markerFileName;
    QString zoneId;
    QByteArray markerBody;
    bool markerRewritten = false;
    if (!listing->hasMarker) {
        ZoneMarker marker {layoutVersion, QUuid::createUuid().toString(QUuid::WithoutBraces)};
        const QByteArray body = encodeMarker(marker);
        const HttpResponse put = co_await send(putVerb, markerPath, body, createJsonHeaders, token);
        throwIfCancelled(token);
        if (put.isSuccess()) {
            zoneId = marker.zoneId;
            markerBody = body;
            markerRewritten = true;
        } else if (put.status != 412) {
            throw errorForStatus(put.status, put.body, false);
        }
    }
    if (zoneId.isEmpty()) {
        const HttpResponse get = co_await send(getVerb, markerPath, noBody, noHeaders, token);
        throwIfCancelled(token);
        if (!get.isSuccess())
            throw errorForStatus(get.status, get.body, false);
        const auto marker = decodeMarker(get.body);
        if (!marker)
            throw CloudError(CloudError::ServerRejectedRequest,
                QStringLiteral("The sync folder on the WebDAV server holds data this version cannot read."));
        if (marker->layout != layoutVersion)
            throw CloudError(CloudError::ServerRejectedRequest,
                QStringLiteral("The sync folder on the WebDAV server was written by a newer version."));
        zoneId = marker->zoneId;
        markerBody = get.body;
    }
    listing->hasMarker = true;
    if (!m_conditionalWrites) {
        // The probe: a create-only write of a file that exists must be refused. Where it
        // is not, the same bytes are written again, which changes nothing.
        const HttpResponse probe = co_await send(putVerb, markerPath, markerBody, createJsonHeaders, token);
        throwIfCancelled(token);
        if (probe.status == 412) {
            m_conditionalWrites = true;
        } else if (probe.isSuccess()) {
            m_conditionalWrites = false;
            markerRewritten = true;
        } else {
            throw errorForStatus(probe.status, probe.body, false);
        }
    }
    Zone &zone = m_zones[zoneName];
    if (zone.zoneId != zoneId)
        zone.cache.clear();
    zone.zoneId = zoneId;
    zone.markerETag = markerRewritten ? QString() : listing->markerETag;
    zone.listing = *listing;
    zone.ready = true;
}

QCoro::Task<WebDavDatabase::Bucket> WebDavDatabase::loadBucket(
    QString zoneName, QString fileName, QString listedETag, std::stop_token token)
{
    {
        const Zone &zone = m_zones[zoneName];
        const auto cached = zone.cache.constFind(fileName);
        if (cached != zone.cache.constEnd() && !listedETag.isEmpty() && cached->etag == listedETag) {
            Bucket copy = *cached; // not the cached entry itself: co_return moves from it
            co_return copy;
        }
    }
    const QString path = zonePath(zoneName) + fileName;
    const HttpResponse response = co_await send(getVerb, path, noBody, noHeaders, token);
    throwIfCancelled(token);
    if (!response.isSuccess())
        throw errorForStatus(response.status, response.body, false);
    Bucket bucket;
    bucket.etag = QString::fromLatin1(response.header("ETag"));
    if (bucket.etag.isEmpty())
        bucket.etag = listedETag;
    const QJsonDocument document = QJsonDocument::fromJson(response.body);
    // A damaged bucket reads as empty; the next write of one of its records repairs it.
    bucket.records = document.object().value(QStringLiteral("records")).toObject();
    if (!bucket.etag.isEmpty())
        m_zones[zoneName].cache.insert(fileName, bucket);
    co_return bucket;
}

QCoro::Task<CloudZoneChanges> WebDavDatabase::fetchZoneChanges(
    QString zoneName, std::optional<QByteArray> since, QStringList desiredKeys, std::stop_token token)
{
    const Listing listing = co_await currentListing(zoneName, token);
    throwIfCancelled(token);
    const QString zoneId = m_zones[zoneName].zoneId;
    std::optional<ZoneToken> previous;
    if (since) {
        previous = decodeToken(*since);
        if (!previous || previous->zoneId != zoneId)
            throw CloudError(
                CloudError::ChangeTokenExpired, QStringLiteral("The change token no longer fits the sync folder."));
    }
    const std::optional<QStringList> keys = desiredKeys.isEmpty() ? std::nullopt : std::optional(desiredKeys);
    CloudZoneChanges changes;
    ZoneToken next {zoneId, {}};
    for (auto it = listing.buckets.begin(); it != listing.buckets.end(); ++it) {
        const QString &fileName = it.key();
        // Weak ETags still change with the content, so they tell "unchanged" as well.
        if (previous && !it.value().isEmpty() && previous->bucketETags.value(fileName) == it.value()) {
            next.bucketETags.insert(fileName, it.value());
            continue;
        }
        const Bucket bucket = co_await loadBucket(zoneName, fileName, it.value(), token);
        throwIfCancelled(token);
        next.bucketETags.insert(fileName, bucket.etag);
        for (auto record = bucket.records.begin(); record != bucket.records.end(); ++record) {
            if (!isAcceptableRecordName(record.key()))
                continue;
            if (auto decoded = decodeRecord(record.key(), record.value(), keys, nullptr))
                changes.changedRecords.append(std::move(*decoded));
        }
        // What the pass saw is what its writes are conditional on.
        if (bucket.etag != it.value() && m_zones[zoneName].listing)
            m_zones[zoneName].listing->buckets[fileName] = bucket.etag;
    }
    changes.changeToken = encodeToken(next);
    co_return changes;
}

QCoro::Task<CloudFetchResult> WebDavDatabase::fetchRecords(
    QString zoneName, QStringList recordNames, std::optional<QStringList> desiredKeys, std::stop_token token)
{
    const Listing listing = co_await currentListing(zoneName, token);
    throwIfCancelled(token);
    CloudFetchResult result;
    QHash<QString, Bucket> loaded;
    for (const QString &name : recordNames) {
        const CloudError missing(CloudError::UnknownItem, QStringLiteral("The record does not exist."));
        if (!isAcceptableRecordName(name)) {
            result.errors.insert(name, missing);
            continue;
        }
        const QString fileName = bucketFileName(bucketIndex(name));
        if (!listing.buckets.contains(fileName)) {
            result.errors.insert(name, missing);
            continue;
        }
        if (!loaded.contains(fileName)) {
            const QString listed = listing.buckets.value(fileName);
            Bucket bucket = co_await loadBucket(zoneName, fileName, listed, token);
            loaded.insert(fileName, bucket);
            throwIfCancelled(token);
        }
        const QJsonValue stored = loaded.value(fileName).records.value(name);
        QStringList assetKeys;
        auto record = decodeRecord(name, stored, desiredKeys, &assetKeys);
        if (!record) {
            result.errors.insert(name, missing);
            continue;
        }
        for (const QString &key : assetKeys) {
            if (!m_downloads)
                m_downloads = std::make_unique<QTemporaryDir>();
            const QString assetPath = zonePath(zoneName) + assetFilePath(name);
            const HttpResponse response = co_await send(getVerb, assetPath, noBody, noHeaders, token);
            throwIfCancelled(token);
            if (response.status == 404)
                continue; // the record is there, its file is not: no usable asset
            if (!response.isSuccess())
                throw errorForStatus(response.status, response.body, false);
            const QString path = m_downloads->filePath(QUuid::createUuid().toString(QUuid::WithoutBraces));
            QFile file(path);
            if (!file.open(QIODevice::WriteOnly) || file.write(response.body) != response.body.size() || !file.flush())
                throw SystemError(SystemError::Domain::File, file.errorString());
            record->fields.insert(key, CloudAsset {path});
        }
        result.records.insert(name, std::move(*record));
    }
    co_return result;
}

QCoro::Task<> WebDavDatabase::putAsset(QString zoneName, QString recordName, QString localPath, std::stop_token token)
{
    QFile file(localPath);
    if (!file.open(QIODevice::ReadOnly))
        throw SystemError(SystemError::Domain::File, file.errorString());
    const QByteArray content = file.readAll();
    const QString shard = shardFolderName(bucketIndex(recordName));
    const QString path = zonePath(zoneName) + assetFilePath(recordName);
    const QString shardPath = zonePath(zoneName) + shard + QLatin1Char('/');
    const Listing listing = co_await currentListing(zoneName, token);
    throwIfCancelled(token);
    if (!listing.shards.contains(shard)) {
        co_await ensureCollection(shardPath, token);
        if (m_zones[zoneName].listing)
            m_zones[zoneName].listing->shards.insert(shard);
    }
    HttpResponse response = co_await send(putVerb, path, content, audioHeaders, token);
    throwIfCancelled(token);
    if (response.status == 404 || response.status == 409) {
        // A PUT into a missing folder: some servers say 409, others 404.
        co_await ensureCollection(shardPath, token);
        response = co_await send(putVerb, path, content, audioHeaders, token);
        throwIfCancelled(token);
    }
    if (!response.isSuccess())
        throw errorForStatus(response.status, response.body, false);
}

QCoro::Task<> WebDavDatabase::writeBucket(
    QString zoneName, QString fileName, QList<CloudRecord> records, CloudSavePolicy policy, std::stop_token token)
{
    const Listing listing = co_await currentListing(zoneName, token);
    throwIfCancelled(token);
    const bool exists = listing.buckets.contains(fileName);
    Bucket base;
    if (exists) {
        const QString seen = listing.buckets.value(fileName);
        // A server that ignores If-Match gets a fresh read right before the write, which
        // narrows the window in which another machine's write can be lost to one request.
        // The same where the ETag is weak (If-Match never matches one; Apache hands them
        // out for a second after each write).
        if (m_conditionalWrites == false || !isStrongETag(seen))
            m_zones[zoneName].cache.remove(fileName);
        base = co_await loadBucket(zoneName, fileName, seen, token);
        throwIfCancelled(token);
        // Changed since the pass looked: the pass must fetch and merge first.
        if (!seen.isEmpty() && base.etag != seen)
            throw errorForStatus(412, {}, true);
    }
    QJsonObject content = base.records;
    for (const CloudRecord &record : records) {
        QJsonObject fields = encodeFields(record);
        if (policy == CloudSavePolicy::ChangedKeys) {
            QJsonObject merged = content.value(record.recordName).toObject().value(QStringLiteral("fields")).toObject();
            for (auto it = fields.begin(); it != fields.end(); ++it)
                merged.insert(it.key(), it.value());
            fields = merged;
        }
        content.insert(record.recordName,
            QJsonObject {{QStringLiteral("recordType"), record.recordType}, {QStringLiteral("fields"), fields}});
    }
    const QByteArray body
        = QJsonDocument(QJsonObject {{QStringLiteral("layout"), layoutVersion}, {QStringLiteral("records"), content}})
              .toJson(QJsonDocument::Compact);
    Headers headers = jsonHeaders;
    if (exists && isStrongETag(base.etag))
        headers.append(qMakePair(QByteArrayLiteral("If-Match"), base.etag.toLatin1()));
    else if (!exists)
        headers.prepend(createJsonHeaders.first());
    const QString path = zonePath(zoneName) + fileName;
    const HttpResponse response = co_await send(putVerb, path, body, headers, token);
    throwIfCancelled(token);
    Zone &zone = m_zones[zoneName];
    if (!response.isSuccess()) {
        zone.cache.remove(fileName);
        zone.listing.reset();
        if (response.status == 404 || response.status == 409)
            zone.ready = false; // the zone folder is gone; set it up again next pass
        throw errorForStatus(response.status == 409 ? 404 : response.status, response.body, false);
    }
    const QString etag = QString::fromLatin1(response.header("ETag"));
    if (isStrongETag(etag)) {
        zone.cache.insert(fileName, Bucket {etag, content});
        if (zone.listing)
            zone.listing->buckets.insert(fileName, etag);
    } else {
        // The server did not say which ETag it gave our write: the bucket counts as
        // changed, and a later write reads it again first.
        zone.cache.remove(fileName);
        if (zone.listing)
            zone.listing->buckets.insert(fileName, QString());
    }
}

QCoro::Task<> WebDavDatabase::modifyRecords(
    QString zoneName, QList<QList<CloudRecord>> batches, CloudModifyOptions options, std::stop_token token)
{
    // Buckets are written whole, so all batches are applied bucket by bucket, each bucket
    // once: a failure leaves some records of the call saved and some not, as a failed
    // batch sequence does.
    QList<QString> order;
    QHash<QString, QList<CloudRecord>> byBucket;
    for (const auto &batch : batches) {
        for (const CloudRecord &record : batch) {
            if (!isAcceptableRecordName(record.recordName))
                throw CloudError(CloudError::ServerRejectedRequest,
                    QStringLiteral("A record name is not allowed: %1").arg(record.recordName.left(80)));
            const QString fileName = bucketFileName(bucketIndex(record.recordName));
            if (!byBucket.contains(fileName))
                order.append(fileName);
            byBucket[fileName].append(record);
        }
    }
    if (order.isEmpty())
        co_return;
    QMap<QString, CloudError> failures;
    std::optional<CloudError> first;
    for (const QString &fileName : order) {
        try {
            // Files first: a record is only listed once its file is there.
            for (const CloudRecord &record : byBucket.value(fileName)) {
                for (const CloudValue &value : record.fields) {
                    if (const auto *asset = std::get_if<CloudAsset>(&value)) {
                        const QString recordName = record.recordName;
                        const QString localPath = asset->localFilePath;
                        co_await putAsset(zoneName, recordName, localPath, token);
                        throwIfCancelled(token);
                    }
                }
            }
            const QList<CloudRecord> records = byBucket.value(fileName);
            co_await writeBucket(zoneName, fileName, records, options.savePolicy, token);
            throwIfCancelled(token);
        } catch (const CloudError &error) {
            if (options.atomic)
                throw;
            if (!first)
                first = error;
            for (const CloudRecord &record : byBucket.value(fileName))
                failures.insert(record.recordName, error);
        }
    }
    if (!failures.isEmpty()) {
        CloudError partial(CloudError::PartialFailure, first->errorDescription());
        partial.setPartialErrors(failures);
        throw partial;
    }
}

} // namespace kelvark
