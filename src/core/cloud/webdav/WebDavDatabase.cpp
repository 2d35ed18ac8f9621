/*
 * Keeps the records of a sync zone on a WebDAV server as JSON bucket files, with asset files in
 * shard folders beside them and a marker file that holds the folder's identity. A pass starts with
 * accountStatus, which drops the cached listing; the next call that needs one fetches it through
 * currentListing, and later calls work from it. Fetches read the buckets whose ETags the change
 * token does not account for. Writes merge records into a whole bucket and send it under an ETag
 * condition, or read it back where no condition holds. Both share the per-zone state in m_zones:
 * listing, bucket cache and own writes.
 */
#include "cloud/webdav/WebDavDatabase.h"

#include "async/Cancellation.h"
#include "async/HttpRequest.h"
#include "async/Sleep.h"
#include "cloud/webdav/WebDavMultistatus.h"
#include "support/IsoDate.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QRandomGenerator>
#include <QUuid>

namespace kelvark {

using namespace kelvark::webdav;

namespace {

// Asks for the properties the listings rely on: resourcetype tells shard folders from files,
// getetag drives change detection, getlastmodified dates the shard folders and getcontentlength
// gives the stored asset sizes.
const QByteArray propfindBody = "<?xml version=\"1.0\" encoding=\"utf-8\"?>"
                                "<D:propfind xmlns:D=\"DAV:\"><D:prop><D:resourcetype/><D:getetag/><D:getlastmodified/>"
                                "<D:getcontentlength/></D:prop>"
                                "</D:propfind>";

using Headers = QList<QPair<QByteArray, QByteArray>>;
// Built outside the coroutines: GCC 12 rejects brace lists of string literals inside them.
const Headers depth0Headers {{"Depth", "0"}, {"Content-Type", "application/xml"}};
// Depth 1 returns the folder itself along with its direct children, so code that reads such a
// reply has to skip the folder's own entry.
const Headers depth1Headers {{"Depth", "1"}, {"Content-Type", "application/xml"}};
// If-None-Match with a star makes a PUT create-only: a server that honours it answers 412 when the
// file exists. writeHeaders takes the first entry of this list, so the condition has to stay in
// front.
const Headers createJsonHeaders {{"If-None-Match", "*"}, {"Content-Type", "application/json"}};
const Headers noHeaders;
const QByteArray noBody;
const QByteArray getVerb = "GET";
const QByteArray putVerb = "PUT";
const QByteArray propfindVerb = "PROPFIND";
const Headers jsonHeaders {{"Content-Type", "application/json"}};
const Headers audioHeaders {{"Content-Type", "audio/mpeg"}};

// A reply over its size limit; a bucket that large is treated as damaged.
class ReplyTooLarge : public CloudError
{
public:
    // A type of its own lets loadBucket catch this one case and treat the bucket as damaged.
    // Elsewhere it travels on as an ordinary CloudError with the code ServerRejectedRequest.
    explicit ReplyTooLarge(const SystemError &error)
        : CloudError(ServerRejectedRequest,
            QStringLiteral("WebDAV 服务器发来的数据大得不正常，已停止读取。请检查同步文件夹里的文件。"),
            error.errorDescription())
    { }
};

// Separates "the server could not be reached" from "the connection failed on the way", because the
// two carry different codes and different advice for the user. Any network code not named here
// falls into the second group.
CloudError transportError(const SystemError &error)
{
    using Code = SystemError::NetworkCode;
    switch (error.networkCode()) {
    case Code::CannotConnectToHost:
    case Code::CannotFindHost:
    case Code::DnsLookupFailed:
    case Code::NotConnectedToInternet:
        return CloudError(CloudError::NetworkUnavailable,
            QStringLiteral("无法连接 WebDAV 服务器。请检查网络和服务器地址。"), error.errorDescription());
    default:
        return CloudError(CloudError::NetworkFailure, QStringLiteral("与 WebDAV 服务器的连接中断了。系统会自动重试。"),
            error.errorDescription());
    }
}

// A weak ETag starts with W/ and so fails the quote test, and an empty pair of quotes fails the
// size test. Code that builds If-Match asks here first, since that header does not match on weak
// ETags.
bool isStrongETag(const QString &etag)
{
    return etag.startsWith(QLatin1Char('"')) && etag.size() > 2;
}

// Each field becomes a small object whose key names its type, which is what decodeRecord looks at
// to read it back. For an asset the bucket holds just a path and, when known, a size; the bytes
// travel separately through putAsset.
QJsonObject encodeFields(const CloudRecord &record)
{
    QJsonObject fields;
    for (auto it = record.fields.begin(); it != record.fields.end(); ++it) {
        // The order of the tests matters for assets: one with a byte count of 0 or more is stored
        // with its size, and one with a negative count falls through to the last branch, which
        // leaves the size out so that declaredAssetSize later reports -1.
        if (const auto *text = std::get_if<QString>(&*it))
            fields.insert(it.key(), QJsonObject {{QStringLiteral("text"), *text}});
        else if (const auto *date = std::get_if<QDateTime>(&*it))
            fields.insert(it.key(), QJsonObject {{QStringLiteral("date"), isodate::format(*date)}});
        else if (const auto *asset = std::get_if<CloudAsset>(&*it); asset && asset->byteCount >= 0)
            fields.insert(it.key(),
                QJsonObject {{QStringLiteral("asset"), assetFilePath(record.recordName)},
                    {QStringLiteral("size"), double(asset->byteCount)}});
        else
            fields.insert(it.key(), QJsonObject {{QStringLiteral("asset"), assetFilePath(record.recordName)}});
    }
    return fields;
}

// The entry a record gets in a bucket that holds `existing` under its name.
QJsonObject bucketEntry(const CloudRecord &record, CloudSavePolicy policy, const QJsonValue &existing)
{
    QJsonObject fields = encodeFields(record);
    // With ChangedKeys the record's fields are laid over those already stored. Stored fields a and
    // b plus a record with b and c give the old a, the new b and c. Under another policy the
    // record's fields replace the stored ones entirely. A missing entry counts as one without
    // fields, so the merge then yields just the record's own.
    if (policy == CloudSavePolicy::ChangedKeys) {
        QJsonObject merged = existing.toObject().value(QStringLiteral("fields")).toObject();
        for (auto it = fields.begin(); it != fields.end(); ++it)
            merged.insert(it.key(), it.value());
        fields = merged;
    }
    return QJsonObject {{QStringLiteral("recordType"), record.recordType}, {QStringLiteral("fields"), fields}};
}

// The size saved with an asset field; -1 when there is none that makes sense.
qint64 declaredAssetSize(const QJsonObject &field)
{
    const QJsonValue size = field.value(QStringLiteral("size"));
    // The upper bound keeps the conversion to qint64 within range, and a missing size is not a
    // double and ends here too. Callers take -1 as "size unknown", which is different from a size
    // of 0.
    if (!size.isDouble() || size.toDouble() < 0 || size.toDouble() > 9e15)
        return -1;
    return qint64(size.toDouble());
}

} // namespace

namespace webdav {

// Turns one bucket entry back into a record, or nothing when the value is not an object, which
// includes the undefined value of a name that is not in the bucket. Asset fields are not put into
// the record: they are reported through assetKeys with their declared size so that the caller can
// download them, and are dropped when assetKeys is null.
std::optional<CloudRecord> decodeRecord(const QString &name, const QJsonValue &value,
    const std::optional<QStringList> &desiredKeys, QMap<QString, qint64> *assetKeys)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject object = value.toObject();
    CloudRecord record;
    record.recordName = name;
    record.recordType = object.value(QStringLiteral("recordType")).toString();
    const QJsonObject fields = object.value(QStringLiteral("fields")).toObject();
    for (auto it = fields.begin(); it != fields.end(); ++it) {
        // No list at all means every field is wanted; a list that is present but empty filters out
        // all of them.
        if (desiredKeys && !desiredKeys->contains(it.key()))
            continue;
        const QJsonObject field = it.value().toObject();
        if (field.value(QStringLiteral("text")).isString()) {
            record.fields.insert(it.key(), field.value(QStringLiteral("text")).toString());
        } else if (field.value(QStringLiteral("date")).isString()) {
            // A date that cannot be parsed leaves its field out and keeps the rest of the record.
            if (const auto date = isodate::parse(field.value(QStringLiteral("date")).toString()))
                record.fields.insert(it.key(), *date);
        } else if (field.contains(QStringLiteral("asset")) && assetKeys) {
            assetKeys->insert(it.key(), declaredAssetSize(field));
        }
    }
    return record;
}

// The records of a bucket file; nothing when the bytes are not one.
std::optional<QJsonObject> parseBucket(const QByteArray &body)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(body, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    // The records object may be empty, but it has to be there. Without it the file counts as
    // damaged, and readUsableBucket will move it aside.
    const QJsonValue records = document.object().value(QStringLiteral("records"));
    if (!records.isObject())
        return std::nullopt;
    return records.toObject();
}

} // namespace webdav

namespace {

// QJsonObject keeps its keys sorted, so the same records give the same bytes regardless of the
// order in which they were merged.
QByteArray encodeBucket(const QJsonObject &records)
{
    return QJsonDocument(QJsonObject {{QStringLiteral("layout"), layoutVersion}, {QStringLiteral("records"), records}})
        .toJson(QJsonDocument::Compact);
}

// "bucket-07.json" -> "bucket-07.damaged-20260301T090000.123Z.json"
QString damagedFileName(const QString &fileName)
{
    const QString stamp = QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd'T'HHmmss.zzz'Z'"));
    // The 5 characters cut off are ".json", so the name passed in has to end with it. Milliseconds
    // in the stamp keep two copies of one bucket apart.
    return fileName.chopped(5) + QStringLiteral(".damaged-") + stamp + QStringLiteral(".json");
}

// Overwrite F keeps an earlier file of the target name from being replaced. If-Match ties the move
// to the version that was found damaged, so a good version written meanwhile stays in place;
// without a strong ETag the move goes out without that tie.
Headers moveHeaders(const QByteArray &destination, const QString &etag)
{
    Headers headers {{"Destination", destination}, {"Overwrite", "F"}};
    if (isStrongETag(etag))
        headers.append({"If-Match", etag.toLatin1()});
    return headers;
}

// Three outcomes: a bucket that is absent gets the create-only condition, an existing one with a
// strong ETag on a checking server gets If-Match, and anything else is sent without a condition.
// In that last case writeBucket reads the bucket back afterwards.
Headers writeHeaders(bool exists, bool checked, const QString &etag)
{
    Headers headers = jsonHeaders;
    if (!exists)
        headers.prepend(createJsonHeaders.first());
    else if (checked && isStrongETag(etag))
        headers.append({"If-Match", etag.toLatin1()});
    return headers;
}

// Stands in the change token for a bucket known to exist whose ETag we do not know: no
// real ETag (always quoted) equals it, so the next fetch reads the bucket.
const QString unknownETag = QStringLiteral("?");

// Between rounds of a write others keep overtaking: random, growing, so that machines
// racing for one bucket fall out of step.
std::chrono::milliseconds jittered(std::chrono::milliseconds base, int round)
{
    // The factor lies between 0.5 and 1.5, and the doubling stops at round 6. With a base of 100
    // ms, round 3 gives 800 ms times the factor, so a wait between 400 and 1200 ms.
    const double factor = 0.5 + QRandomGenerator::global()->generateDouble();
    return std::chrono::milliseconds(static_cast<qint64>(base.count() * (1 << std::min(round, 6)) * factor));
}

CloudError folderResetError()
{
    return CloudError(CloudError::ServerRecordChanged,
        QStringLiteral("WebDAV 上的同步文件夹在同步时被删除了。系统会重新建立它并再次同步。"),
        QStringLiteral("The sync folder on the WebDAV server was removed during the write."));
}

CloudError overtakenError(const QString &fileName)
{
    return CloudError(CloudError::ServerRecordChanged,
        QStringLiteral("WebDAV 上的词卡在同步时被另一台设备改动了。系统会合并后自动重试。"),
        QStringLiteral("%1 changed during the write.").arg(fileName));
}

} // namespace

WebDavDatabase::WebDavDatabase(QNetworkAccessManager *network, WebDavAccount account)
    : m_network(network)
    , m_account(std::move(account))
{
    // Built once here and sent with each request, so the server does not have to ask for
    // credentials first.
    m_authorization = "Basic " + (m_account.userName + QLatin1Char(':') + m_account.password).toUtf8().toBase64();
}

WebDavDatabase::~WebDavDatabase() = default;

QString WebDavDatabase::serviceName() const
{
    return QStringLiteral("WebDAV");
}

// Has three states: nothing while no probe has settled the question, otherwise what the probe
// found. One write that had to go out without a condition turns the answer to false even if the
// probe succeeded, because that write was not protected by the server.
std::optional<bool> WebDavDatabase::conditionalWritesEnforced() const
{
    if (m_uncheckedWrites)
        return false;
    return m_conditionalWrites;
}

// Maps an HTTP status to the error code and the message shown to the user. onRecord matters just
// for 404, which means a missing record when set and a missing sync folder when not.
CloudError WebDavDatabase::errorForStatus(int status, const QByteArray &body, bool onRecord)
{
    const QString detail = QStringLiteral("The WebDAV server replied with status %1.").arg(status);
    // The text in the body is tested before the status, so a temporary block that arrives with 401
    // or 403 is not reported as a wrong password.
    if (body.contains("BlockedTemporarily"))
        return CloudError(
            CloudError::RequestRateLimited, QStringLiteral("WebDAV 请求暂时受限。系统会稍后自动重试。"), detail);
    switch (status) {
    case 401:
    case 403:
        return CloudError(CloudError::NotAuthenticated,
            QStringLiteral("WebDAV 服务器不接受这个用户名和密码。请在设置里检查账号。"), detail);
    case 404:
        if (onRecord)
            return CloudError(CloudError::UnknownItem, QStringLiteral("这条记录不在 WebDAV 服务器上。"), detail);
        return CloudError(CloudError::ServerRejectedRequest,
            QStringLiteral("WebDAV 服务器上找不到同步文件夹。请检查服务器地址和文件夹设置。"), detail);
    // Uses the same code as overtakenError: a failed precondition means another writer came first.
    case 412:
        return CloudError(CloudError::ServerRecordChanged,
            QStringLiteral("WebDAV 上的词卡在同步时被另一台设备改动了。系统会合并后自动重试。"), detail);
    case 423:
        return CloudError(CloudError::ZoneBusy, QStringLiteral("WebDAV 服务暂时繁忙。系统会自动重试。"), detail);
    case 429:
        return CloudError(
            CloudError::RequestRateLimited, QStringLiteral("WebDAV 请求暂时受限。系统会稍后自动重试。"), detail);
    case 502:
    case 503:
    case 504:
        return CloudError(
            CloudError::ServiceUnavailable, QStringLiteral("WebDAV 服务暂时繁忙。系统会自动重试。"), detail);
    case 507:
        return CloudError(CloudError::QuotaExceeded,
            QStringLiteral("WebDAV 服务器的存储空间已满。请在服务器上腾出空间，之后会自动再同步。"), detail);
    default:
        break;
    }
    // send does not follow redirects, so they arrive here as plain statuses, and the user is asked
    // to enter the final address.
    if (status >= 300 && status < 400)
        return CloudError(CloudError::ServerRejectedRequest,
            QStringLiteral("WebDAV 服务器要求转到别的地址（HTTP %1），同步不会跟过去。请在设置里填写最终的服务器地址。")
                .arg(status),
            detail);
    // Catches the server errors that have no case of their own above, for example 500; 502, 503,
    // 504 and 507 have already returned.
    if (status >= 500)
        return CloudError(CloudError::ServerRejectedRequest,
            QStringLiteral("WebDAV 服务器出错了（HTTP %1）。系统会稍后自动重试；一直如此时请联系服务器的管理员。")
                .arg(status),
            detail);
    return CloudError(CloudError::ServerRejectedRequest,
        QStringLiteral("WebDAV 服务器拒绝了同步请求（HTTP %1）。请检查服务器地址和文件夹设置。").arg(status), detail);
}

// Dropping empty parts makes stray slashes harmless: "/a//b/" gives a and b, and an empty setting
// gives no segments at all.
QStringList WebDavDatabase::folderSegments() const
{
    return m_account.folder.split(QLatin1Char('/'), Qt::SkipEmptyParts);
}

// The result ends in a slash, or is empty when no folder is set, and then stands for the server
// address itself. A setting of "a//b" becomes "a/b/".
QString WebDavDatabase::folderPath() const
{
    QString path;
    for (const QString &segment : folderSegments())
        path += segment + QLatin1Char('/');
    return path;
}

// The trailing slash is part of the contract, as callers append file and shard names directly.
// Folder "a/b" and zone "z" give "a/b/Kelvark/z/".
QString WebDavDatabase::zonePath(const QString &zoneName) const
{
    return folderPath() + QStringLiteral("Kelvark/") + zoneName + QLatin1Char('/');
}

// Paths in this class are relative to the configured address: with a server path of "/dav" and the
// path "a/", the request goes to "/dav/a/". User info is removed from the address, so credentials
// travel in the Authorization header alone.
QUrl WebDavDatabase::urlFor(const QString &path) const
{
    QUrl url = m_account.serverUrl;
    QString base = url.path();
    if (!base.endsWith(QLatin1Char('/')))
        base += QLatin1Char('/');
    url.setPath(base + path);
    url.setUserInfo({});
    return url;
}

// Sends one request and returns the reply whatever its status, so each caller has to judge the
// status itself; network failures are thrown as CloudError. The parameters are taken by value
// because a coroutine may still be running after the caller's temporaries are gone.
QCoro::Task<HttpResponse> WebDavDatabase::send(QByteArray verb, QString path, QByteArray body,
    QList<QPair<QByteArray, QByteArray>> headers, qint64 maxReplyBytes, std::stop_token token)
{
    QNetworkRequest request(urlFor(path));
    request.setRawHeader("Authorization", m_authorization);
    // Redirects come back as ordinary replies, which keeps the Authorization header from being
    // carried along to a different address.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    for (const auto &[name, value] : headers)
        request.setRawHeader(name, value);
    if (!body.isEmpty() && !request.hasRawHeader("Content-Type"))
        request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/octet-stream"));
    ++m_requestCount;
    try {
        // Audio files may take longer than the small index files.
        const bool asset = path.endsWith(QLatin1String(".mp3"));
        // An asset gets the longer of the two timeouts, so raising the general one above the asset
        // one still takes effect for audio files.
        HttpRequestOptions options {verb, body, asset ? std::max(m_timeout, m_assetTimeout) : m_timeout};
        options.maxResponseBytes = maxReplyBytes;
        // Uploads would wait 40 ms each for the server's acknowledgement otherwise (see
        // HttpRequestOptions); a server that refuses the header gets the upload again without it.
        options.expectContinue = !body.isEmpty() && !m_expectContinueRefused;
        HttpResponse response = co_await sendHttpRequest(m_network, request, options, token);
        // 417 is the server's refusal of the Expect header. The flag is kept for the life of the
        // object, so later uploads leave the header out from the start and pay for the extra round
        // trip once. The repeat counts as a request of its own.
        if (response.status == 417 && options.expectContinue) {
            m_expectContinueRefused = true;
            options.expectContinue = false;
            ++m_requestCount;
            response = co_await sendHttpRequest(m_network, request, options, token);
        }
        co_return response;
    } catch (const SystemError &error) {
        // Network errors are translated so that callers deal with one error type; errors from
        // other domains pass through unchanged.
        if (error.domain() == SystemError::Domain::Network) {
            if (error.networkCode() == SystemError::NetworkCode::ResponseTooLarge)
                throw ReplyTooLarge(error);
            throw transportError(error);
        }
        throw;
    }
}

// Begins a pass and tells whether the account can be used. The cached state is dropped on every
// call, while the server is asked just until it has accepted the account once.
QCoro::Task<CloudAccountStatus> WebDavDatabase::accountStatus(std::stop_token token)
{
    // Every pass starts here: what was listed in the previous pass may be stale now.
    for (Zone &zone : m_zones)
        zone.listing.reset();
    // Destroying the temporary folder deletes the files that fetchRecords handed out, so a caller
    // has to have moved or copied them before the next pass starts.
    m_downloads.reset();
    if (m_accountConfirmed)
        co_return CloudAccountStatus::Available;
    const QString root = folderPath();
    const HttpResponse response
        = co_await send(propfindVerb, root, propfindBody, depth0Headers, maxListingBytes, token);
    throwIfCancelled(token);
    // 404 counts as available: the server took the credentials, and the missing folder is created
    // later by setUpZone.
    if (response.status == 207 || response.isSuccess() || response.status == 404) {
        m_accountConfirmed = true;
        co_return CloudAccountStatus::Available;
    }
    throw errorForStatus(response.status, response.body, false);
}

// Any reply other than a readable 207 yields false, including an authorization failure.
// ensureCollection therefore uses it after a refused MKCOL and falls back on the first reply when
// the answer is no.
QCoro::Task<bool> WebDavDatabase::collectionExists(QString path, std::stop_token token)
{
    const HttpResponse response
        = co_await send(propfindVerb, path, propfindBody, depth0Headers, maxListingBytes, token);
    throwIfCancelled(token);
    if (response.status != 207)
        co_return false;
    const auto entries = parseMultistatus(response.body);
    // At depth 0 the first entry is the path itself. A plain file of that name is not accepted as
    // the folder.
    co_return entries && !entries->isEmpty() && entries->first().isCollection;
}

// Tries to create the folder and looks for it just when that is refused, which costs one request
// in the usual case. It makes a single level, so the parent has to exist.
QCoro::Task<> WebDavDatabase::ensureCollection(QString path, std::stop_token token)
{
    const QByteArray verb = "MKCOL";
    const HttpResponse response = co_await send(verb, path, noBody, noHeaders, maxSmallReplyBytes, token);
    throwIfCancelled(token);
    // 405: it exists already (some servers answer 201 or 301 for that as well).
    if (response.isSuccess() || response.status == 405 || response.status == 301)
        co_return;
    // Neither reply says anything about the folder, so they are raised without a second request.
    if (response.status == 401 || response.body.contains("BlockedTemporarily"))
        throw errorForStatus(response.status, response.body, false);
    // Machines setting up one folder at once: Apache refuses the MKCOLs that lose the race
    // with 403, others with 409 or 423. What counts is that the folder is there now.
    if (co_await collectionExists(path, token))
        co_return;
    // The folder is known to be missing by now, so these statuses can no longer mean a lost race
    // and point to a missing parent.
    if (response.status == 409 || response.status == 404)
        throw CloudError(CloudError::ServerRejectedRequest,
            QStringLiteral("WebDAV 服务器上缺少上一级文件夹。请检查服务器地址和文件夹设置。"),
            QStringLiteral("MKCOL %1 answered %2.").arg(path).arg(response.status));
    if (response.status == 403)
        throw CloudError(CloudError::ServerRejectedRequest,
            QStringLiteral("WebDAV 服务器不允许建立同步文件夹。请检查文件夹设置和这个账号的写入权限。"),
            QStringLiteral("MKCOL %1 answered 403.").arg(path));
    throw errorForStatus(response.status, response.body, false);
}

// Tries the deepest folder first, so a zone whose parents exist takes one request. The walk from
// the top is made just when the reply suggests that something above is missing.
QCoro::Task<> WebDavDatabase::ensureZoneFolder(QString zoneName, std::stop_token token)
{
    const QString zoneFolder = zonePath(zoneName);
    const QByteArray verb = "MKCOL";
    const HttpResponse response = co_await send(verb, zoneFolder, noBody, noHeaders, maxSmallReplyBytes, token);
    throwIfCancelled(token);
    if (response.isSuccess() || response.status == 405 || response.status == 301)
        co_return;
    // The remaining statuses do not point to a missing parent. ensureCollection repeats the MKCOL
    // and then checks for the folder, so a lost race still ends well.
    if (response.status != 409 && response.status != 404 && response.status != 403) {
        co_await ensureCollection(zoneFolder, token);
        co_return;
    }
    // Folders above it are missing (first start, or removed while the program runs).
    QString path;
    // MKCOL creates one level at a time, so the order has to run from the top down. For folder
    // "a/b" the requests are a/, a/b/, a/b/Kelvark/ and then the zone folder.
    for (const QString &segment : folderSegments()) {
        path += segment + QLatin1Char('/');
        co_await ensureCollection(path, token);
        throwIfCancelled(token);
    }
    const QString top = path + QStringLiteral("Kelvark/");
    co_await ensureCollection(top, token);
    throwIfCancelled(token);
    co_await ensureCollection(zoneFolder, token);
    throwIfCancelled(token);
}

// Reads the zone folder into a Listing of marker, buckets and shards. A missing folder is an
// expected result and gives nothing, so the caller can set the zone up; other failures throw.
QCoro::Task<std::optional<WebDavDatabase::Listing>> WebDavDatabase::list(QString zoneName, std::stop_token token)
{
    const QString path = zonePath(zoneName);
    const HttpResponse response
        = co_await send(propfindVerb, path, propfindBody, depth1Headers, maxListingBytes, token);
    throwIfCancelled(token);
    if (response.status == 404)
        co_return std::nullopt;
    if (response.status != 207)
        throw errorForStatus(response.status, response.body, false);
    const auto entries = parseMultistatus(response.body);
    if (!entries)
        throw CloudError(CloudError::ServerRejectedRequest,
            QStringLiteral("WebDAV 服务器发来的文件夹列表无法读取。请检查服务器地址是否指向 WebDAV 服务。"),
            QStringLiteral("The PROPFIND reply of %1 is not a multistatus document.").arg(path));
    Listing listing;
    listing.listedAt = parseHttpDate(QString::fromLatin1(response.header("Date")));
    for (const DavEntry &entry : *entries) {
        const QString name = lastSegment(entry.href);
        // A depth 1 reply also contains the zone folder, whose last segment is the zone name.
        // Without this skip it would be taken for a shard.
        if (name == zoneName)
            continue;
        // Each subfolder counts as a shard. Files that are neither the marker nor a bucket, such
        // as probe files, are ignored.
        if (entry.isCollection) {
            listing.shards.insert(name);
            if (entry.lastModified.isValid())
                listing.shardDates.insert(name, entry.lastModified);
        } else if (name == markerFileName) {
            listing.hasMarker = true;
            listing.markerETag = entry.etag;
        } else if (bucketFromFileName(name)) {
            listing.buckets.insert(name, entry.etag);
        }
    }
    co_return listing;
}

// Returns the zone's listing for the current pass, fetching it once and then serving copies.
// Before a new listing is cached, the zone's identity is brought up to date from the marker, so
// callers can rely on zoneId after this call.
QCoro::Task<WebDavDatabase::Listing> WebDavDatabase::currentListing(QString zoneName, std::stop_token token)
{
    if (m_zones[zoneName].listing) {
        // A copy: QCoro moves from what co_return names, which would empty the cache.
        Listing copy = *m_zones[zoneName].listing;
        co_return copy;
    }
    auto listing = co_await list(zoneName, token);
    throwIfCancelled(token);
    if (!listing || !listing->hasMarker) {
        // The zone folder or its marker went away (reset by the user or another machine):
        // set it up again now. Its new identity expires the tokens of the old one.
        m_zones[zoneName].ready = false;
        co_await setUpZone(zoneName, token);
        throwIfCancelled(token);
        // setUpZone stores a listing before it returns, so the optional holds a value here.
        Listing copy = *m_zones[zoneName].listing;
        co_return copy;
    }
    // The marker is read again just when its ETag differs from the remembered one or is unknown,
    // which saves a request in a pass where nothing happened to it.
    if (listing->markerETag.isEmpty() || listing->markerETag != m_zones[zoneName].markerETag) {
        const QString markerPath = zonePath(zoneName) + markerFileName;
        const HttpResponse get = co_await send(getVerb, markerPath, noBody, noHeaders, maxSmallReplyBytes, token);
        throwIfCancelled(token);
        if (!get.isSuccess())
            throw errorForStatus(get.status, get.body, false);
        const auto marker = decodeMarker(get.body);
        if (!marker || marker->layout != layoutVersion)
            throw CloudError(CloudError::ServerRejectedRequest,
                QStringLiteral("WebDAV 上的同步文件夹由更新的版本写入，或已损坏。请更新程序，或换一个同步文件夹。"),
                QStringLiteral("The layout marker cannot be read by this version."));
        // The reference is taken after the last co_await, so no other coroutine can change m_zones
        // while it is in use.
        Zone &state = m_zones[zoneName];
        // A different id means the folder was set up anew. Cached buckets and recorded writes
        // belong to the old folder and would otherwise be matched against ETags of the new one.
        if (state.zoneId != marker->zoneId) {
            state.cache.clear();
            state.ownWrites.clear();
        }
        state.zoneId = marker->zoneId;
        state.markerETag = listing->markerETag;
    }
    m_zones[zoneName].listing = listing;
    co_return *listing;
}

QCoro::Task<> WebDavDatabase::saveZone(QString zoneName, std::stop_token token)
{
    // The name becomes part of the server path, so it is checked before any request is built from
    // it.
    if (!isAcceptableRecordName(zoneName))
        throw CloudError(CloudError::ServerRejectedRequest, QStringLiteral("同步区域的名字不合规。"),
            QStringLiteral("Invalid zone name."));
    // ready stays set until currentListing or writeBucket notices that the folder or its marker is
    // gone, so repeated calls send nothing.
    if (m_zones[zoneName].ready)
        co_return;
    co_await setUpZone(zoneName, token);
}

// Finds out whether the server honours If-None-Match by writing a new file plainly and then once
// more as create-only. A refusal with 412 means yes, a success means no, and any other status
// leaves the question open and is raised at the end.
QCoro::Task<> WebDavDatabase::probeConditionalWrites(QString zoneName, std::stop_token token)
{
    // A file of our own: a create-only write of it, once it exists, must be refused. The
    // marker is not used for this, since a server that ignores the condition would have
    // it overwritten with what this machine last read.
    const QString path
        = zonePath(zoneName) + QStringLiteral("probe-%1.json").arg(QUuid::createUuid().toString(QUuid::Id128));
    const QByteArray body = "{}";
    const HttpResponse created = co_await send(putVerb, path, body, jsonHeaders, maxSmallReplyBytes, token);
    throwIfCancelled(token);
    if (!created.isSuccess())
        throw errorForStatus(created.status, created.body, false);
    const HttpResponse again = co_await send(putVerb, path, body, createJsonHeaders, maxSmallReplyBytes, token);
    throwIfCancelled(token);
    if (again.status == 412)
        m_conditionalWrites = true;
    else if (again.isSuccess())
        m_conditionalWrites = false;
    try {
        const QByteArray verb = "DELETE";
        co_await send(verb, path, noBody, noHeaders, maxSmallReplyBytes, token);
    } catch (const CloudError &) {
        // A probe file left behind is harmless: nothing reads it.
    }
    // Placed after the try block so that the catch above cannot hide a cancellation that arrived
    // during the DELETE.
    throwIfCancelled(token);
    // Tests whether the probe gave an answer, not what the answer was: a server that ignores
    // conditions has set the value to false and passes this line.
    if (!m_conditionalWrites)
        throw errorForStatus(again.status, again.body, false);
}

// Creates or adopts the zone on the server: make the folder if needed, write the marker or read
// the one that is there, probe conditional writes if not yet done, and store identity and listing.
// The zone becomes ready at the very end, so a failure on the way leaves it to be set up again.
QCoro::Task<> WebDavDatabase::setUpZone(QString zoneName, std::stop_token token)
{
    auto listing = co_await list(zoneName, token);
    throwIfCancelled(token);
    if (!listing) {
        co_await ensureZoneFolder(zoneName, token);
        throwIfCancelled(token);
        listing = Listing();
    }
    const QString markerPath = zonePath(zoneName) + markerFileName;
    QString zoneId;
    bool markerRewritten = false;
    QString markerWritten; // the ETag the server gave our marker, when it said
    // The marker is written create-only so that, on a server that honours this, two machines
    // starting together end up with one id. The one that gets 412 keeps zoneId empty and reads the
    // winner's marker below.
    if (!listing->hasMarker) {
        ZoneMarker marker {layoutVersion, QUuid::createUuid().toString(QUuid::WithoutBraces)};
        const QByteArray body = encodeMarker(marker);
        const HttpResponse put = co_await send(putVerb, markerPath, body, createJsonHeaders, maxSmallReplyBytes, token);
        throwIfCancelled(token);
        if (put.isSuccess()) {
            zoneId = marker.zoneId;
            markerRewritten = true;
            markerWritten = QString::fromLatin1(put.header("ETag"));
        } else if (put.status != 412) {
            throw errorForStatus(put.status, put.body, false);
        }
    }
    // Reached with an empty id when the marker was already listed or another machine created it
    // first. In both cases the id on the server is the one that counts.
    if (zoneId.isEmpty()) {
        const HttpResponse get = co_await send(getVerb, markerPath, noBody, noHeaders, maxSmallReplyBytes, token);
        throwIfCancelled(token);
        if (!get.isSuccess())
            throw errorForStatus(get.status, get.body, false);
        const auto marker = decodeMarker(get.body);
        // The layout has to be equal, not just at least as new, since buckets of another layout
        // cannot be assumed to be readable.
        if (!marker || marker->layout != layoutVersion)
            throw CloudError(CloudError::ServerRejectedRequest,
                QStringLiteral("WebDAV 上的同步文件夹由更新的版本写入，或已损坏。请更新程序，或换一个同步文件夹。"),
                QStringLiteral("The layout marker cannot be read by this version."));
        zoneId = marker->zoneId;
    }
    // The listing was taken before the marker was written, so it is corrected by hand instead of
    // being fetched again.
    listing->hasMarker = true;
    // The answer concerns the server and not the zone, so one probe serves all zones of this
    // object.
    if (!m_conditionalWrites) {
        co_await probeConditionalWrites(zoneName, token);
        throwIfCancelled(token);
    }
    Zone &zone = m_zones[zoneName];
    if (zone.zoneId != zoneId) {
        zone.cache.clear();
        zone.ownWrites.clear();
    }
    zone.zoneId = zoneId;
    // For our own marker a strong ETag from the server is kept, and anything else becomes empty.
    // Otherwise the listed ETag is used, which is empty if the marker appeared after the listing.
    // An empty value makes currentListing read the marker again in the next pass.
    zone.markerETag = !markerRewritten ? listing->markerETag : isStrongETag(markerWritten) ? markerWritten : QString();
    zone.listing = *listing;
    zone.ready = true;
}

// The limit applies to each zone's cache separately, not to their sum, and a lower one takes
// effect at once.
void WebDavDatabase::setBucketCacheLimit(qint64 bytes)
{
    m_bucketCacheLimit = bytes;
    for (Zone &zone : m_zones)
        zone.cache.shrinkTo(bytes);
}

// The pointer leads into the cache, so it holds until the next insert or remove. Callers copy what
// they need before their next co_await.
const WebDavDatabase::Bucket *WebDavDatabase::BucketCache::find(const QString &fileName) const
{
    const auto it = entries.constFind(fileName);
    return it == entries.constEnd() ? nullptr : &it->first;
}

void WebDavDatabase::BucketCache::insert(const QString &fileName, const Bucket &bucket, qint64 fileBytes, qint64 limit)
{
    // Removing the old entry first keeps its size from being counted twice and moves the name to
    // the newest place in the order.
    remove(fileName);
    entries.insert(fileName, {bucket, fileBytes});
    order.append(fileName);
    bytes += fileBytes;
    shrinkTo(limit);
}

// Drops the oldest inserted buckets first; looking one up does not renew it. With a limit of 100
// and entries of 60, 30 and 50, the sum of 140 makes the 60 go and leaves 80. The last entry stays
// even when it is larger than the limit by itself.
void WebDavDatabase::BucketCache::shrinkTo(qint64 limit)
{
    while (bytes > limit && order.size() > 1)
        remove(order.constFirst());
}

void WebDavDatabase::BucketCache::remove(const QString &fileName)
{
    const auto it = entries.constFind(fileName);
    if (it == entries.constEnd())
        return;
    bytes -= it->second;
    entries.erase(it);
    // This has to be the last step: shrinkTo passes a reference to an element of this very list,
    // and it is no longer valid once the element is removed.
    order.removeOne(fileName);
}

void WebDavDatabase::BucketCache::clear()
{
    entries.clear();
    order.clear();
    bytes = 0;
}

// Gives a bucket from the cache when its ETag equals the listed one, otherwise from the server. An
// empty listedETag forces a read. The result may be marked as absent or damaged, and nothing is
// changed on the server, which is why plain readers such as fetchRecords use it directly.
QCoro::Task<WebDavDatabase::Bucket> WebDavDatabase::loadBucket(
    QString zoneName, QString fileName, QString listedETag, std::stop_token token)
{
    {
        const Zone &zone = m_zones[zoneName];
        const Bucket *cached = zone.cache.find(fileName);
        if (cached && !listedETag.isEmpty() && cached->etag == listedETag) {
            Bucket copy = *cached; // not the cached entry itself: co_return moves from it
            co_return copy;
        }
    }
    const QString path = zonePath(zoneName) + fileName;
    HttpResponse response;
    bool tooLarge = false;
    try {
        response = co_await send(getVerb, path, noBody, noHeaders, maxBucketBytes, token);
    } catch (const ReplyTooLarge &) {
        tooLarge = true;
    }
    throwIfCancelled(token);
    Bucket bucket;
    if (tooLarge) {
        // No reply was kept that could carry an ETag, so the listed one stands in; setAside uses
        // it to move just that version when it is a strong one.
        bucket.etag = listedETag;
        bucket.damaged = true;
        co_return bucket;
    }
    if (response.status == 404) {
        // Removed between the listing and now.
        bucket.exists = false;
        m_zones[zoneName].cache.remove(fileName);
        co_return bucket;
    }
    if (!response.isSuccess())
        throw errorForStatus(response.status, response.body, false);
    bucket.etag = QString::fromLatin1(response.header("ETag"));
    // Some replies carry no ETag. The listed one is then the closest known version; if that is
    // empty too, the bucket is returned but not cached.
    if (bucket.etag.isEmpty())
        bucket.etag = listedETag;
    if (auto records = parseBucket(response.body)) {
        bucket.records = std::move(*records);
        // find results are compared by ETag, so an entry without one could not be matched later.
        // The size counted is that of the file, not of the parsed records in memory.
        if (!bucket.etag.isEmpty())
            m_zones[zoneName].cache.insert(fileName, bucket, response.body.size(), m_bucketCacheLimit);
    } else {
        bucket.damaged = true;
        m_zones[zoneName].cache.remove(fileName);
    }
    co_return bucket;
}

// Renames a damaged bucket on the server so that its bytes are kept and a new bucket can take its
// place. Returns the new name, or an empty string when the file was no longer there in the version
// that was seen.
QCoro::Task<QString> WebDavDatabase::setAside(QString zoneName, QString fileName, QString etag, std::stop_token token)
{
    const QString target = damagedFileName(fileName);
    // Destination takes a full encoded URL, unlike the relative paths that send accepts.
    const QByteArray destination = urlFor(zonePath(zoneName) + target).toEncoded();
    const Headers headers = moveHeaders(destination, etag);
    const QByteArray verb = "MOVE";
    const QString path = zonePath(zoneName) + fileName;
    const HttpResponse response = co_await send(verb, path, noBody, headers, maxSmallReplyBytes, token);
    throwIfCancelled(token);
    if (response.isSuccess())
        co_return target;
    if (response.status == 404 || response.status == 412)
        co_return QString(); // moved by another machine, or written anew meanwhile
    throw CloudError(CloudError::ServerRejectedRequest,
        QStringLiteral("WebDAV 上的同步文件 %1 已损坏，而且无法另存。请在服务器上检查这个文件。").arg(fileName),
        QStringLiteral("MOVE %1 answered %2.").arg(fileName).arg(response.status));
}

// Gives a bucket that can be read, or one marked absent after moving a damaged file aside, so
// callers do not have to deal with damage. A file that changes while it is being moved is read
// again, up to 3 attempts in all.
QCoro::Task<WebDavDatabase::Bucket> WebDavDatabase::readUsableBucket(
    QString zoneName, QString fileName, QString listedETag, bool fresh, std::stop_token token)
{
    for (int attempt = 0; attempt < 3; ++attempt) {
        // An empty validator makes loadBucket skip the cache, which is what a fresh read means.
        const QString validator = fresh ? QString() : listedETag;
        Bucket bucket = co_await loadBucket(zoneName, fileName, validator, token);
        throwIfCancelled(token);
        if (bucket.exists && !bucket.damaged)
            co_return bucket;
        if (bucket.exists) {
            const QString etag = bucket.etag;
            const QString movedTo = co_await setAside(zoneName, fileName, etag, token);
            throwIfCancelled(token);
            if (movedTo.isEmpty()) {
                fresh = true; // changed meanwhile: read it again
                continue;
            }
            // Collected per zone so that fetchZoneChangesStreamed can report the moved files to
            // its caller.
            m_zones[zoneName].setAside.append(movedTo);
        }
        Zone &zone = m_zones[zoneName];
        zone.cache.remove(fileName);
        // The bucket is taken out of the cached listing as well, so the rest of the pass treats it
        // as absent and a later write creates it.
        if (zone.listing)
            zone.listing->buckets.remove(fileName);
        Bucket absent;
        absent.exists = false;
        co_return absent;
    }
    throw CloudError(CloudError::ServerRejectedRequest,
        QStringLiteral("WebDAV 上的同步文件 %1 已损坏，而且一直在变。请在服务器上检查这个文件。").arg(fileName),
        QStringLiteral("%1 kept changing while being set aside.").arg(fileName));
}

// Tells whether the listed version differs from the token's just by writes made here. It walks
// back from the listed ETag through the bases of our writes. With A in the token and writes A to B
// and B to C, a listed C leads to B and then to A, so the bucket need not be read. A foreign write
// in between breaks the chain.
bool WebDavDatabase::knownToToken(
    const Zone &zone, const QString &fileName, const QString &previous, const QString &listed) const
{
    // Without an ETag there is nothing to compare, so the bucket has to be read.
    if (listed.isEmpty())
        return false;
    if (!previous.isEmpty() && previous == listed)
        return true;
    const QList<OwnWrite> writes = zone.ownWrites.value(fileName);
    QString current = listed;
    // The bound on the steps ends the walk even if the recorded ETags should form a circle.
    for (qsizetype step = 0; step <= writes.size(); ++step) {
        const auto it = std::find_if(
            writes.begin(), writes.end(), [&current](const OwnWrite &write) { return write.written == current; });
        if (it == writes.end())
            return false;
        // Our write put only records the pass had on top of what it saw.
        if (it->base == previous)
            return true;
        // An empty base means our write created the file. There is no earlier version to follow,
        // and a token that saw the bucket as absent has already matched above.
        if (it->base.isEmpty())
            return false;
        current = it->base;
    }
    return false;
}

// Brings a token forward over the writes made since, the reverse walk of knownToToken: with A in
// the token and writes A to B and B to C, it will carry C. A token of another zone identity is
// encoded unchanged.
QByteArray WebDavDatabase::tokenWithOwnWrites(const QString &zoneName, ZoneToken token) const
{
    const auto zone = m_zones.constFind(zoneName);
    if (zone == m_zones.constEnd() || zone->zoneId != token.zoneId)
        return encodeToken(token);
    for (auto it = zone->ownWrites.begin(); it != zone->ownWrites.end(); ++it) {
        QString current = token.bucketETags.value(it.key());
        // Follow our writes from what the token saw ("" = absent) to the last one.
        for (qsizetype step = 0; step < it->size(); ++step) {
            const auto write
                = std::find_if(it->begin(), it->end(), [&current](const OwnWrite &own) { return own.base == current; });
            // The chain also ends at a write recorded as unknownETag. The token then carries that
            // mark, which matches no listed ETag, so the next fetch reads the bucket.
            if (write == it->end())
                break;
            current = write->written;
        }
        // Stays empty when the token saw no bucket and none of our writes started from that state;
        // the bucket is then left out, which means absent.
        if (!current.isEmpty())
            token.bucketETags.insert(it.key(), current);
    }
    return encodeToken(token);
}

QCoro::Task<CloudZoneChanges> WebDavDatabase::fetchZoneChanges(
    QString zoneName, std::optional<QByteArray> since, QStringList desiredKeys, std::stop_token token)
{
    QList<CloudRecord> records;
    // The lambda refers to the local list, which holds because the streamed fetch is awaited here
    // before the list goes out of scope.
    const RecordSink collect = [&records](CloudRecord &&record) { records.append(std::move(record)); };
    CloudZoneChanges changes = co_await fetchZoneChangesStreamed(zoneName, since, desiredKeys, collect, token);
    changes.changedRecords = std::move(records);
    co_return changes;
}

// Compares the listing with the token bucket by bucket, hands the records of changed buckets to
// take one at a time, and builds the next token along the way. A changed bucket is delivered in
// full, not as a difference, and completeParts names those buckets so the caller can tell what has
// disappeared from them.
QCoro::Task<CloudZoneChanges> WebDavDatabase::fetchZoneChangesStreamed(
    QString zoneName, std::optional<QByteArray> since, QStringList desiredKeys, RecordSink take, std::stop_token token)
{
    const Listing listing = co_await currentListing(zoneName, token);
    throwIfCancelled(token);
    const QString zoneId = m_zones[zoneName].zoneId;
    std::optional<ZoneToken> previous;
    if (since) {
        previous = decodeToken(*since);
        // A token that cannot be decoded or carries another zone id says nothing about the present
        // files, so the caller is told to start over without one.
        if (!previous || previous->zoneId != zoneId)
            throw CloudError(CloudError::ChangeTokenExpired,
                QStringLiteral("WebDAV 上的同步文件夹是重新建立的。系统会完整同步一次。"),
                QStringLiteral("The change token no longer fits the sync folder."));
    }
    // Here an empty list means all fields, whereas decodeRecord would take an empty list as none,
    // hence the conversion.
    const std::optional<QStringList> keys = desiredKeys.isEmpty() ? std::nullopt : std::optional(desiredKeys);
    CloudZoneChanges changes;
    changes.partOf = [](const QString &recordName) { return bucketFileName(bucketIndex(recordName)); };
    // Cleared so that the report at the end covers the files moved aside during this fetch.
    m_zones[zoneName].setAside.clear();
    if (!previous) {
        // Without a token all bucket names count as covered, also those that have no file, so the
        // caller learns that these are empty.
        for (int index = 0; index < bucketCount; ++index)
            changes.completeParts.insert(bucketFileName(index));
    } else {
        // Gone since the last fetch: none of its records is on the server any more.
        for (auto it = previous->bucketETags.begin(); it != previous->bucketETags.end(); ++it) {
            if (!listing.buckets.contains(it.key()))
                changes.completeParts.insert(it.key());
        }
    }
    ZoneToken next {zoneId, {}};
    // Walks a local copy, because readUsableBucket and the end of the loop body may change the
    // zone's cached listing.
    for (auto it = listing.buckets.begin(); it != listing.buckets.end(); ++it) {
        const QString &fileName = it.key();
        // Weak ETags still change with the content, so they tell "unchanged" as well.
        if (previous && knownToToken(m_zones[zoneName], fileName, previous->bucketETags.value(fileName), it.value())) {
            // The listed ETag goes into the new token even when it came from our own write, so the
            // next fetch can compare with it directly.
            next.bucketETags.insert(fileName, it.value());
            continue;
        }
        const QString listed = it.value();
        const Bucket bucket = co_await readUsableBucket(zoneName, fileName, listed, false, token);
        throwIfCancelled(token);
        // Marked as covered before the test for existence: a bucket that vanished or was moved
        // aside is reported as holding nothing.
        changes.completeParts.insert(fileName);
        // Left out of the new token, so a bucket that appears later under this name counts as new.
        if (!bucket.exists)
            continue;
        next.bucketETags.insert(fileName, bucket.etag.isEmpty() ? unknownETag : bucket.etag);
        for (auto record = bucket.records.begin(); record != bucket.records.end(); ++record) {
            if (!isAcceptableRecordName(record.key()))
                continue;
            // No asset list is passed, so the records arrive without their asset fields;
            // fetchRecords is the call that downloads those.
            if (auto decoded = decodeRecord(record.key(), record.value(), keys, nullptr))
                take(std::move(*decoded));
        }
        // What the pass saw is what its writes are conditional on.
        if (bucket.etag != listed && m_zones[zoneName].listing)
            m_zones[zoneName].listing->buckets[fileName] = bucket.etag;
    }
    changes.setAside = m_zones[zoneName].setAside;
    changes.changeToken = encodeToken(next);
    // Evaluated when the caller asks, usually after its writes, so it picks up whatever has been
    // recorded by then. It captures this object, which has to outlive the returned changes.
    changes.tokenAfterOwnWrites
        = [this, zoneName, next]() -> std::optional<QByteArray> { return tokenWithOwnWrites(zoneName, next); };
    co_return changes;
}

// Answers each requested name with either a record or an error, so one missing record does not
// fail the others. A server or disk failure does end the whole call.
QCoro::Task<CloudFetchResult> WebDavDatabase::fetchRecords(
    QString zoneName, QStringList recordNames, std::optional<QStringList> desiredKeys, std::stop_token token)
{
    const Listing listing = co_await currentListing(zoneName, token);
    throwIfCancelled(token);
    CloudFetchResult result;
    // Keeps each bucket for the length of the call, so several names from one bucket cost one read
    // even if the shared cache has no room for it.
    QHash<QString, Bucket> loaded;
    for (const QString &name : recordNames) {
        const CloudError missing(CloudError::UnknownItem, QStringLiteral("这条记录不在 WebDAV 服务器上。"));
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
            // A damaged bucket holds nothing usable; the next write to it moves it aside.
            Bucket bucket = co_await loadBucket(zoneName, fileName, listed, token);
            loaded.insert(fileName, bucket);
            throwIfCancelled(token);
        }
        // A damaged or vanished bucket has no records, so the value is undefined, decodeRecord
        // gives nothing and the name is reported as missing.
        const QJsonValue stored = loaded.value(fileName).records.value(name);
        QMap<QString, qint64> assetKeys;
        auto record = decodeRecord(name, stored, desiredKeys, &assetKeys);
        if (!record) {
            result.errors.insert(name, missing);
            continue;
        }
        for (auto asset = assetKeys.begin(); asset != assetKeys.end(); ++asset) {
            const QString &key = asset.key();
            // Created on first use and kept until the next accountStatus, so the paths returned
            // below stay usable for the rest of the pass.
            if (!m_downloads)
                m_downloads = std::make_unique<QTemporaryDir>();
            const QString assetPath = zonePath(zoneName) + assetFilePath(name);
            const HttpResponse response = co_await send(getVerb, assetPath, noBody, noHeaders, maxAssetBytes, token);
            throwIfCancelled(token);
            if (response.status == 404)
                continue; // the record is there, its file is not: no usable asset
            if (!response.isSuccess())
                throw errorForStatus(response.status, response.body, false);
            const QString path = m_downloads->filePath(QUuid::createUuid().toString(QUuid::WithoutBraces));
            QFile file(path);
            // flush pushes the buffered bytes out now, so a full disk shows up as an error here
            // and not as a shortened file later.
            if (!file.open(QIODevice::WriteOnly) || file.write(response.body) != response.body.size() || !file.flush())
                throw SystemError(SystemError::Domain::File, file.errorString());
            // The size passed on is the one declared in the bucket, or -1, not the number of bytes
            // received.
            record->fields.insert(key, CloudAsset {path, asset.value()});
        }
        result.records.insert(name, std::move(*record));
    }
    co_return result;
}

// Uploads one asset file, creating its shard folder when needed. The file is read before any
// request, so an unreadable one fails without touching the server.
QCoro::Task<> WebDavDatabase::putAsset(QString zoneName, QString recordName, QString localPath, std::stop_token token)
{
    QFile file(localPath);
    if (!file.open(QIODevice::ReadOnly))
        throw SystemError(SystemError::Domain::File, file.errorString());
    const QByteArray content = file.readAll();
    // A shard uses the same index as the bucket of its record, so a record's bucket and its asset
    // folder can each be found from the name alone.
    const QString shard = shardFolderName(bucketIndex(recordName));
    const QString path = zonePath(zoneName) + assetFilePath(recordName);
    const QString shardPath = zonePath(zoneName) + shard + QLatin1Char('/');
    const Listing listing = co_await currentListing(zoneName, token);
    throwIfCancelled(token);
    // Adding the shard to the cached listing spares the next asset of this pass another MKCOL.
    if (!listing.shards.contains(shard)) {
        co_await ensureCollection(shardPath, token);
        if (m_zones[zoneName].listing)
            m_zones[zoneName].listing->shards.insert(shard);
    }
    HttpResponse response = co_await send(putVerb, path, content, audioHeaders, maxSmallReplyBytes, token);
    throwIfCancelled(token);
    // The listing may name a shard that has been removed since. The folder is made again and the
    // upload repeated once; a second refusal is raised.
    if (response.status == 404 || response.status == 409) {
        // A PUT into a missing folder: some servers say 409, others 404.
        co_await ensureCollection(shardPath, token);
        response = co_await send(putVerb, path, content, audioHeaders, maxSmallReplyBytes, token);
        throwIfCancelled(token);
    }
    if (!response.isSuccess())
        throw errorForStatus(response.status, response.body, false);
    // Its folder changed: the next look lists it again.
    m_zones[zoneName].shardFiles.remove(shard);
}

// Gathers for each record the size of the asset file on the server and the size declared in its
// bucket, without downloading audio. Names are grouped by shard, so one listing per shard is
// enough, and that listing is reused in later passes while nothing points to a change.
QCoro::Task<CloudAssetInventory> WebDavDatabase::inspectAssets(
    QString zoneName, QStringList recordNames, std::stop_token token)
{
    const Listing listing = co_await currentListing(zoneName, token);
    throwIfCancelled(token);
    QMap<int, QStringList> byShard;
    for (const QString &name : recordNames) {
        if (isAcceptableRecordName(name))
            byShard[bucketIndex(name)].append(name);
    }
    CloudAssetInventory inventory;
    for (auto group = byShard.begin(); group != byShard.end(); ++group) {
        const QString shard = shardFolderName(group.key());
        const QString bucketFile = bucketFileName(group.key());
        const QString bucketETag = listing.buckets.value(bucketFile);
        const QDateTime folderDate = listing.shardDates.value(shard);
        ShardFiles files;
        // If the shard folder is not listed, files stays empty and its records come out without a
        // stored size.
        if (listing.shards.contains(shard)) {
            const auto known = m_zones[zoneName].shardFiles.constFind(shard);
            // Reuse needs all three: a settled listing, the same bucket ETag and the same folder
            // date. Either of the last two changing can mean that files came or went.
            if (known != m_zones[zoneName].shardFiles.constEnd() && known->settled && known->bucketETag == bucketETag
                && known->folderDate == folderDate) {
                files = *known;
            } else {
                const QByteArray verb = "PROPFIND";
                const QString path = zonePath(zoneName) + shard + QLatin1Char('/');
                const HttpResponse response
                    = co_await send(verb, path, propfindBody, depth1Headers, maxListingBytes, token);
                throwIfCancelled(token);
                if (response.status != 207 && response.status != 404)
                    throw errorForStatus(response.status, response.body, false);
                files.bucketETag = bucketETag;
                files.folderDate = folderDate;
                // The server's own clock is used, since the folder date comes from it too. A
                // folder dated 10:00:07 and listed at 10:00:08 is not settled and will be listed
                // again; at 10:00:09 it is. With a folder date but no usable Date header the
                // listing stays unsettled.
                const QDateTime listedAt = parseHttpDate(QString::fromLatin1(response.header("Date")));
                // Folder dates count whole seconds: a change in the second of the listing
                // could leave the date as it was.
                files.settled = !folderDate.isValid() || (listedAt.isValid() && folderDate.secsTo(listedAt) >= 2);
                // A 404 means the shard went away after the zone was listed. It is kept as an
                // empty listing and is not an error.
                if (response.status == 207) {
                    const auto entries = parseMultistatus(response.body);
                    if (!entries)
                        throw CloudError(CloudError::ServerRejectedRequest,
                            QStringLiteral("The WebDAV server sent a folder listing that cannot be read."));
                    for (const DavEntry &entry : *entries) {
                        const QString name = lastSegment(entry.href);
                        if (entry.isCollection || !name.endsWith(QLatin1String(".mp3")))
                            continue;
                        // Taking off ".mp3" leaves the record name, which is the key the loop
                        // below looks up.
                        files.sizes.insert(name.chopped(4), entry.contentLength);
                    }
                }
                m_zones[zoneName].shardFiles.insert(shard, files);
            }
        }
        // The declared sizes: the bucket was read for the same pass, so this is its copy.
        Bucket bucket;
        // loadBucket is used here so that looking at assets does not move a damaged bucket aside;
        // such a bucket just yields no declared sizes.
        if (listing.buckets.contains(bucketFile)) {
            bucket = co_await loadBucket(zoneName, bucketFile, bucketETag, token);
            throwIfCancelled(token);
        }
        for (const QString &name : group.value()) {
            // Every accepted name is noted, so the caller can tell "looked at and not there" from
            // "not looked at".
            inventory.inspected.insert(name);
            if (files.sizes.contains(name))
                inventory.storedSizes.insert(name, files.sizes.value(name));
            const QJsonObject fields = bucket.records.value(name).toObject().value(QStringLiteral("fields")).toObject();
            for (auto field = fields.begin(); field != fields.end(); ++field) {
                const QJsonObject value = field.value().toObject();
                if (value.contains(QStringLiteral("asset")) && declaredAssetSize(value) >= 0)
                    inventory.declaredSizes.insert(name, declaredAssetSize(value));
            }
        }
    }
    co_return inventory;
}

namespace {

// Whether `current` holds a version of one of our records that neither we nor the
// version we merged onto wrote: another machine changed that record, and only the card
// sync can tell which version wins.
bool changedByOthers(const QJsonObject &current, const QJsonObject &reference, const QJsonObject &ours)
{
    // Takes a record of ours stored as R in the reference and written as O. Finding R or O now is
    // fine, while a third version means another machine changed it. A record that is gone does not
    // count as a conflict, and the write puts it back.
    for (auto it = ours.begin(); it != ours.end(); ++it) {
        const QJsonValue now = current.value(it.key());
        if (now.isUndefined() || now == it.value() || now == reference.value(it.key()))
            continue;
        return true;
    }
    return false;
}

// Whether the bucket read back holds everything we wrote.
bool holds(const QJsonObject &readBack, const QJsonObject &written, const QJsonObject &ours)
{
    // The two loops differ in strictness. All names we wrote have to be present, but just our own
    // records have to be equal, since another machine may rightly have updated one of the others
    // in the meantime.
    for (auto it = written.begin(); it != written.end(); ++it) {
        if (!readBack.contains(it.key()))
            return false;
    }
    for (auto it = ours.begin(); it != ours.end(); ++it) {
        if (readBack.value(it.key()) != it.value())
            return false;
    }
    return true;
}

} // namespace

// Merges the records into one bucket and replaces the file. It settles what the pass saw
// (reference), gets the present state (current), and then repeats merge and PUT until the write
// holds, at most maxWriteRounds times. If another machine changed one of the same records, it
// gives up with overtakenError instead of choosing a version. On success the cache, the cached
// listing and the own writes are updated together.
QCoro::Task<> WebDavDatabase::writeBucket(
    QString zoneName, QString fileName, QList<CloudRecord> records, CloudSavePolicy policy, std::stop_token token)
{
    const Listing listing = co_await currentListing(zoneName, token);
    throwIfCancelled(token);
    const QString listed = listing.buckets.value(fileName);
    // False as well while no probe has settled the matter, so an unknown server is treated as one
    // that does not check.
    const bool checked = m_conditionalWrites == true;

    // What the pass saw, when it read this bucket: our records were decided against it.
    QJsonObject reference;
    {
        const Zone &zone = m_zones[zoneName];
        const Bucket *cached = zone.cache.find(fileName);
        // An equal ETag shows that the cached copy is the version the pass listed, and no request
        // is needed to know the reference.
        if (cached && !listed.isEmpty() && cached->etag == listed)
            reference = cached->records;
    }
    // Servers that do not check preconditions, and weak ETags (If-Match never matches one;
    // Apache hands them out for a second after each write), get a fresh read right before
    // the write and a read-back after it.
    const bool fresh = !checked || !isStrongETag(listed) || reference.isEmpty();
    // When fresh is false this normally returns the cached copy without a request, and the
    // If-Match condition on the PUT catches a bucket that has changed since.
    Bucket current = co_await readUsableBucket(zoneName, fileName, listed, fresh, token);
    throwIfCancelled(token);
    // Without a cached copy, a bucket that still has the listed ETag is what the pass saw. If
    // neither applies, the reference stays empty, and any stored version of our records that
    // differs from ours counts as a foreign change.
    if (reference.isEmpty() && current.exists && current.etag == listed)
        reference = current.records;
    // Every record seen in this bucket during the write: none may be lost by it.
    QJsonObject seen = reference;

    for (int round = 0; round < maxWriteRounds; ++round) {
        // A later version of a record replaces an earlier one in seen, and records missing from
        // current stay in it.
        for (auto it = current.records.begin(); it != current.records.end(); ++it)
            seen.insert(it.key(), it.value());
        // Built anew each round, because ChangedKeys merges onto the stored fields and those may
        // have changed. If a name occurs twice, the later record stands.
        QJsonObject ours;
        for (const CloudRecord &record : records)
            ours.insert(record.recordName, bucketEntry(record, policy, current.records.value(record.recordName)));
        if (changedByOthers(current.records, reference, ours))
            throw overtakenError(fileName);
        // Starts from the present bucket, adds records seen earlier that are now missing, then
        // lays ours on top. With a and b seen before, a newer a and c present now, and d as ours,
        // the result is the newer a, b, c and d.
        QJsonObject content = current.records;
        for (auto it = seen.begin(); it != seen.end(); ++it) {
            if (!content.contains(it.key()))
                content.insert(it.key(), it.value());
        }
        for (auto it = ours.begin(); it != ours.end(); ++it)
            content.insert(it.key(), it.value());
        // Without a PUT the ETag stays the same, so there is no own write to record either.
        if (current.exists && content == current.records)
            co_return; // already there

        // A write is read back unless the server is known to check conditions and this request
        // carries one. So a checking server with a strong ETag or an absent bucket needs no
        // read-back, while a weak ETag or a server that does not check does.
        const bool precondition = !current.exists || (checked && isStrongETag(current.etag));
        const bool verify = !checked || !precondition;
        if (verify && current.exists)
            m_uncheckedWrites = m_uncheckedWrites || checked; // weak ETags on a checking server
        const Headers headers = writeHeaders(current.exists, checked, current.etag);
        const QByteArray body = encodeBucket(content);
        const QString path = zonePath(zoneName) + fileName;
        const HttpResponse response = co_await send(putVerb, path, body, headers, maxSmallReplyBytes, token);
        throwIfCancelled(token);
        // The zone folder itself is gone. Clearing ready as well makes the next saveZone set the
        // zone up again.
        if (response.status == 404 || response.status == 409) {
            Zone &zone = m_zones[zoneName];
            zone.cache.remove(fileName);
            zone.listing.reset();
            zone.ready = false;
            throw folderResetError();
        }
        // What we merged onto becomes the new reference: compared with it, the next round can see
        // whether the other writer touched our records or just different ones.
        if (response.status == 412) {
            // Someone wrote first: merge into what is there now.
            reference = current.records;
            co_await sleepFor(jittered(m_writeBackoff, round), token);
            // Read past the cache, because the version held there is the one that was just
            // refused.
            current = co_await readUsableBucket(zoneName, fileName, QString(), true, token);
            throwIfCancelled(token);
            continue;
        }
        // After a failed PUT the state of the bucket is uncertain, so cache and listing are
        // dropped and the next use asks the server.
        if (!response.isSuccess()) {
            Zone &zone = m_zones[zoneName];
            zone.cache.remove(fileName);
            zone.listing.reset();
            throw errorForStatus(response.status, response.body, false);
        }

        // A weak or missing ETag is treated as unknown, since a later write could not use it in
        // If-Match.
        QString written = QString::fromLatin1(response.header("ETag"));
        if (!isStrongETag(written))
            written.clear();
        bool onlyOurs = true; // the bucket now holds what the pass saw plus our records
        if (verify) {
            const Bucket readBack = co_await readUsableBucket(zoneName, fileName, QString(), true, token);
            throwIfCancelled(token);
            if (!readBack.exists || !holds(readBack.records, content, ours)) {
                // Overwritten by a machine that read before our write: merge again.
                reference = content;
                co_await sleepFor(jittered(m_writeBackoff, round), token);
                // The next round merges onto what was found, which may be an absent bucket; the
                // write is then a create-only one.
                current = readBack;
                continue;
            }
            // The read-back may also hold records another machine added. The write then stands,
            // but it is recorded as unknownETag below, so the next fetch reads the bucket and
            // delivers those records.
            onlyOurs = readBack.records == content;
            written = readBack.etag;
            content = readBack.records;
        }
        Zone &zone = m_zones[zoneName];
        const QString base = current.exists ? current.etag : QString();
        // An empty base stands for "there was no bucket". A bucket that existed without an ETag
        // would look the same, so its write is not recorded and the next fetch reads it.
        if (current.exists == !base.isEmpty())
            zone.ownWrites[fileName].append(OwnWrite {base, onlyOurs && !written.isEmpty() ? written : unknownETag});
        if (!written.isEmpty()) {
            Bucket stored;
            stored.etag = written;
            stored.records = content;
            zone.cache.insert(fileName, stored, body.size(), m_bucketCacheLimit);
        } else {
            // The server did not say which ETag it gave our write: the bucket counts as
            // changed, and a later write reads it again first.
            zone.cache.remove(fileName);
        }
        // The rest of the pass bases its conditions on this version. If the ETag is empty, a
        // further write starts with a fresh read.
        if (zone.listing)
            zone.listing->buckets.insert(fileName, written);
        co_return;
    }
    // All rounds were used up by other writers. The error has the code of a changed record, like
    // the conflict above.
    throw overtakenError(fileName);
}

QCoro::Task<> WebDavDatabase::modifyRecords(
    QString zoneName, QList<QList<CloudRecord>> batches, CloudModifyOptions options, std::stop_token token)
{
    // Buckets are written whole, so all batches are applied bucket by bucket, each bucket
    // once: a failure leaves some records of the call saved and some not, as a failed
    // batch sequence does.
    QList<QString> order;
    // The hash has no stable order of its own, so order holds the bucket names as they first
    // appear and decides the sequence of writes.
    QHash<QString, QList<CloudRecord>> byBucket;
    for (const auto &batch : batches) {
        for (const CloudRecord &record : batch) {
            // All names are checked before the first upload, so one bad name means that nothing of
            // the call is sent.
            if (!isAcceptableRecordName(record.recordName))
                throw CloudError(CloudError::ServerRejectedRequest, QStringLiteral("一条记录的名字不合规，没有上传。"),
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
            // Comes after all assets of the bucket. If an upload fails, this line is not reached,
            // and the bucket does not list files that are missing.
            co_await writeBucket(zoneName, fileName, records, options.savePolicy, token);
            throwIfCancelled(token);
        } catch (const CloudError &error) {
            // Atomic here means stopping at the first failure: buckets written before it stay
            // written.
            if (options.atomic)
                throw;
            if (!first)
                first = error;
            // A bucket succeeds or fails as a whole, so its error is noted for each of its
            // records, also when a single asset was the cause.
            for (const CloudRecord &record : byBucket.value(fileName))
                failures.insert(record.recordName, error);
        }
    }
    if (!failures.isEmpty()) {
        // The text comes from the first failure, while the map holds the error of each record, so
        // the caller can retry just the ones that were not saved.
        CloudError partial(CloudError::PartialFailure, first->errorDescription(), first->detail());
        partial.setPartialErrors(failures);
        throw partial;
    }
}

} // namespace kelvark
