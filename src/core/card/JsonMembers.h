#pragma once

#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <optional>

// Lenient reading of record members: a missing or null member is "absent" and takes the
// caller's default; a present member of the wrong type throws SystemError (Json) so that
// the whole record fails.
namespace kelvark::json {

[[noreturn]] void throwTypeMismatch(QStringView record, QStringView member, QStringView expected);

// The member's value, or nullopt when it is missing or null.
std::optional<QJsonValue> member(const QJsonObject &object, QLatin1StringView name);

std::optional<QString> string(const QJsonObject &object, QLatin1StringView name, QStringView record);
std::optional<qint64> integer(const QJsonObject &object, QLatin1StringView name, QStringView record);
std::optional<QStringList> stringList(const QJsonObject &object, QLatin1StringView name, QStringView record);
std::optional<QDateTime> date(const QJsonObject &object, QLatin1StringView name, QStringView record);
std::optional<QUuid> uuid(const QJsonObject &object, QLatin1StringView name, QStringView record);
std::optional<QJsonObject> object(const QJsonObject &object, QLatin1StringView name, QStringView record);
std::optional<QJsonArray> array(const QJsonObject &object, QLatin1StringView name, QStringView record);

QJsonArray toArray(const QStringList &list);
QString uuidText(const QUuid &id);

} // namespace kelvark::json
