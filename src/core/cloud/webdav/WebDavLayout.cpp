/*
 * Maps record names to places on the server, and turns the change token and the zone marker into
 * compact JSON and back. Bucket files and shard folders both take their number from bucketIndex,
 * so a record and its asset share one index. The decoders check shape as well as syntax and return
 * nullopt for what they refuse.
 */
#include "cloud/webdav/WebDavLayout.h"

#include <QCryptographicHash>
#include <QJsonDocument>
#include <QRegularExpression>

namespace kelvark::webdav {

bool isAcceptableRecordName(const QString &recordName)
{
    // A slash or a dot never matches, so a name cannot climb out of its shard folder when
    // assetFilePath joins it into a path.
    static const QRegularExpression pattern(QStringLiteral("^[A-Za-z0-9][A-Za-z0-9-]{0,127}$"));
    return pattern.match(recordName).hasMatch();
}

int bucketIndex(const QString &recordName)
{
    const QByteArray digest = QCryptographicHash::hash(recordName.toUtf8(), QCryptographicHash::Sha256);
    // The cast keeps the byte from being negative where char is signed. A first byte of 0xff is
    // 255, and 255 % 64 = 63, giving "bucket-3f.json". Another hash or count would look for stored
    // records in the wrong bucket.
    return static_cast<unsigned char>(digest.at(0)) % bucketCount;
}

QString bucketFileName(int index)
{
    return QStringLiteral("bucket-%1.json").arg(index, 2, 16, QLatin1Char('0'));
}

std::optional<int> bucketFromFileName(const QString &fileName)
{
    static const QRegularExpression pattern(QStringLiteral("^bucket-([0-9a-f]{2})\\.json$"));
    const auto match = pattern.match(fileName);
    if (!match.hasMatch())
        return std::nullopt;
    const int index = match.captured(1).toInt(nullptr, 16);
    // Two hex digits reach 255, so the range needs its own check: "bucket-40.json" is 64 and is
    // refused.
    if (index >= bucketCount)
        return std::nullopt;
    return index;
}

QString shardFolderName(int index)
{
    return QStringLiteral("%1").arg(index, 2, 16, QLatin1Char('0'));
}

QString assetFilePath(const QString &recordName)
{
    return shardFolderName(bucketIndex(recordName)) + QLatin1Char('/') + recordName + QStringLiteral(".mp3");
}

QByteArray encodeToken(const ZoneToken &token)
{
    QJsonObject etags;
    for (auto it = token.bucketETags.begin(); it != token.bucketETags.end(); ++it)
        etags.insert(it.key(), it.value());
    QJsonObject object {{QStringLiteral("layout"), layoutVersion}, {QStringLiteral("zoneId"), token.zoneId},
        {QStringLiteral("etags"), etags}};
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

std::optional<ZoneToken> decodeToken(const QByteArray &data)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(data, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    const QJsonObject object = document.object();
    // A missing or non-numeric layout reads as 0, which differs from layoutVersion, so it is
    // refused too.
    if (object.value(QStringLiteral("layout")).toInt() != layoutVersion
        || !object.value(QStringLiteral("zoneId")).isString() || !object.value(QStringLiteral("etags")).isObject())
        return std::nullopt;
    ZoneToken token;
    token.zoneId = object.value(QStringLiteral("zoneId")).toString();
    const QJsonObject etags = object.value(QStringLiteral("etags")).toObject();
    for (auto it = etags.begin(); it != etags.end(); ++it) {
        // One bad ETag voids the whole token; a partial one would pass for a complete record of
        // the fetch.
        if (!it.value().isString())
            return std::nullopt;
        token.bucketETags.insert(it.key(), it.value().toString());
    }
    return token;
}

QByteArray encodeMarker(const ZoneMarker &marker)
{
    QJsonObject object {{QStringLiteral("layout"), marker.layout}, {QStringLiteral("zoneId"), marker.zoneId}};
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

std::optional<ZoneMarker> decodeMarker(const QByteArray &data)
{
    const QJsonDocument document = QJsonDocument::fromJson(data);
    if (!document.isObject())
        return std::nullopt;
    const QJsonObject object = document.object();
    // The layout only has to be a number here, unlike in decodeToken, so the caller can see which
    // other layout a zone has.
    if (!object.value(QStringLiteral("layout")).isDouble() || !object.value(QStringLiteral("zoneId")).isString())
        return std::nullopt;
    ZoneMarker marker;
    marker.layout = object.value(QStringLiteral("layout")).toInt();
    marker.zoneId = object.value(QStringLiteral("zoneId")).toString();
    if (marker.zoneId.isEmpty())
        return std::nullopt;
    return marker;
}

} // namespace kelvark::webdav
