#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>

#include <optional>
#include <utility>

// The state files of the syncs: a JSON object that holds the change token beside what
// each sync remembers of its own uploads.
namespace kelvark::syncmetadata {

// The file's object; nullopt when the data is not a JSON object.
std::optional<QJsonObject> parseObject(const QByteArray &data);
QByteArray serialize(const QJsonObject &object);

// The token is stored as Base64 under "changeTokenData"; no token, no key.
void writeChangeToken(QJsonObject &object, const std::optional<QByteArray> &token);
// False when the key holds anything but Base64 text (a damaged state: read nothing of it).
bool readChangeToken(const QJsonObject &object, std::optional<QByteArray> *token);

// The state's object with its change token read into `token`; nullopt when either is
// damaged.
std::optional<QJsonObject> parseState(const QByteArray &data, std::optional<QByteArray> *token);

// The state file's bytes, or nullopt when it is missing, unreadable or over maxBytes: the
// next pass then reads everything again.
std::optional<QByteArray> readStateFile(const QString &path, qint64 maxBytes);
// Which records exist and when they changed is nobody else's business: a private write.
void writeStateFile(const QString &path, const QByteArray &data);

// The state kept at `path`, read by `decode`; a fresh one when the file is missing,
// unreadable, oversized or damaged, which only means the next pass reads everything again.
template<typename Metadata, typename Decode> Metadata loadState(const QString &path, qint64 maxBytes, Decode decode)
{
    if (const std::optional<QByteArray> data = readStateFile(path, maxBytes)) {
        if (std::optional<Metadata> metadata = decode(*data))
            return std::move(*metadata);
    }
    return Metadata {};
}

// The token the next pass starts from: past our own writes where the database knows that.
template<typename Changes> std::optional<QByteArray> nextChangeToken(const Changes &changes)
{
    return changes.tokenAfterOwnWrites ? changes.tokenAfterOwnWrites() : changes.changeToken;
}

// Whether the fetch saw the part of the zone that holds the record whole.
template<typename Changes> bool seenWhole(const Changes &changes, const QString &recordName)
{
    return changes.partOf && changes.completeParts.contains(changes.partOf(recordName));
}

} // namespace kelvark::syncmetadata
