#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QMap>
#include <QString>

#include <optional>

namespace kelvark::webdav {

// Where records live on the server. Under the user's folder: Kelvark/<zone>/ holds the
// layout marker, 64 bucket files with the records' small fields and 64 shard folders with
// one file per asset. Buckets keep the request count per pass near the number of buckets
// touched instead of the number of records, which strict servers (a few hundred requests
// per half hour) require.
inline constexpr int bucketCount = 64;
inline constexpr int layoutVersion = 1;
inline const QString markerFileName = QStringLiteral("kelvark-layout.json");

// Record names become file names, so only plain names (UUIDs, hex keys) are accepted.
bool isAcceptableRecordName(const QString &recordName);
int bucketIndex(const QString &recordName);
QString bucketFileName(int index); // "bucket-3f.json"
std::optional<int> bucketFromFileName(const QString &fileName);
QString shardFolderName(int index); // "3f"
QString assetFilePath(const QString &recordName); // "3f/<record name>.mp3", relative to the zone

// The change token: which bucket had which ETag at a fetch, in which incarnation of the zone.
struct ZoneToken {
    QString zoneId;
    QMap<QString, QString> bucketETags; // bucket file name -> ETag
};
QByteArray encodeToken(const ZoneToken &token);
std::optional<ZoneToken> decodeToken(const QByteArray &data);

struct ZoneMarker {
    int layout = layoutVersion;
    QString zoneId;
};
QByteArray encodeMarker(const ZoneMarker &marker);
std::optional<ZoneMarker> decodeMarker(const QByteArray &data);

} // namespace kelvark::webdav
