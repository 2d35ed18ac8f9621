/*
 * Turns a sync's state into compact JSON and back, and moves its bytes to and from disk. Reading
 * goes from readStateFile through parseState, which accepts the object only if its change token is
 * readable too. Damage is reported by return value, so a caller can start afresh, while write
 * errors reach it as exceptions.
 */
#include "cloud/SyncMetadata.h"

#include "library/DurableFile.h"
#include "support/Error.h"

#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonValue>

namespace kelvark::syncmetadata {

namespace {

const QString changeTokenKey = QStringLiteral("changeTokenData");

} // namespace

std::optional<QJsonObject> parseObject(const QByteArray &data)
{
    const QJsonDocument document = QJsonDocument::fromJson(data);
    if (!document.isObject())
        return std::nullopt;
    return document.object();
}

QByteArray serialize(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

void writeChangeToken(QJsonObject &object, const std::optional<QByteArray> &token)
{
    if (token)
        object.insert(changeTokenKey, QString::fromLatin1(token->toBase64()));
}

bool readChangeToken(const QJsonObject &object, std::optional<QByteArray> *token)
{
    // Cleared first, so no failed read leaves an older token behind.
    token->reset();
    const QJsonValue value = object.value(changeTokenKey);
    // A missing or null key is a valid state without a token, unlike a damaged one.
    if (value.isUndefined() || value.isNull())
        return true;
    if (!value.isString())
        return false;
    // The default decoding skips invalid characters and would yield a wrong token; aborting
    // reports the damage instead.
    const auto decoded
        = QByteArray::fromBase64Encoding(value.toString().toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return false;
    *token = *decoded;
    return true;
}

std::optional<QJsonObject> parseState(const QByteArray &data, std::optional<QByteArray> *token)
{
    std::optional<QJsonObject> object = parseObject(data);
    if (!object || !readChangeToken(*object, token))
        return std::nullopt;
    return object;
}

std::optional<QByteArray> readStateFile(const QString &path, qint64 maxBytes)
{
    try {
        return DurableFile::read(path, maxBytes);
    } catch (const SystemError &) {
        return std::nullopt;
    }
}

void writeStateFile(const QString &path, const QByteArray &data)
{
    // The folder must exist before the write.
    DurableFile::ensurePrivateFolder(QFileInfo(path).absolutePath());
    DurableFile::write(path, data);
}

} // namespace kelvark::syncmetadata
