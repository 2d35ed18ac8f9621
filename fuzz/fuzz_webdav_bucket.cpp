// Files of the sync folder: a bucket of records, the layout marker, and a change token.
#include "FuzzInput.h"
#include "cloud/webdav/WebDavDatabase.h"
#include "cloud/webdav/WebDavLayout.h"

#include <QJsonObject>

using namespace kelvark;
using namespace kelvark::webdav;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes = fuzz::bytesOf(data, size);

    // As a fetch reads a bucket: a damaged one is set aside, odd members are skipped.
    const QJsonObject records = parseBucket(bytes).value_or(QJsonObject());
    const std::optional<QStringList> someKeys = QStringList {QStringLiteral("payload"), QStringLiteral("updatedAt")};
    for (auto it = records.begin(); it != records.end(); ++it) {
        if (!isAcceptableRecordName(it.key()))
            continue;
        QMap<QString, qint64> assetKeys;
        (void)decodeRecord(it.key(), it.value(), std::nullopt, &assetKeys);
        (void)decodeRecord(it.key(), it.value(), someKeys, nullptr);
    }

    if (const auto marker = decodeMarker(bytes)) {
        const auto again = decodeMarker(encodeMarker(*marker));
        fuzz::require(again && again->layout == marker->layout && again->zoneId == marker->zoneId);
    }
    if (const auto token = decodeToken(bytes)) {
        const auto again = decodeToken(encodeToken(*token));
        fuzz::require(again && again->zoneId == token->zoneId && again->bucketETags == token->bucketETags);
    }
    return 0;
}
