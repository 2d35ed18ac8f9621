/*
 * Reads typed members out of a JSON object for the card records. The typed readers go through
 * member(), directly or by way of string(), so absence is settled in one place, and they report a
 * wrong type through throwTypeMismatch(), which doesn't return. date() and uuid() take the text
 * first and then check its form, so a string that can't be read fails just like a wrong type.
 */
#include "card/JsonMembers.h"

#include "support/Error.h"
#include "support/IsoDate.h"

#include <QJsonArray>

#include <cmath>

namespace kelvark::json {

void throwTypeMismatch(QStringView record, QStringView member, QStringView expected)
{
    // The three-argument arg() fills the places in one pass, so a percent sign in a member name
    // can't be taken for a placeholder.
    throw SystemError(SystemError::Domain::Json,
        QStringLiteral("The data couldn’t be read because it isn’t in the correct format "
                       "(member \"%1\" of %2 is not %3).")
            .arg(member, record, expected));
}

std::optional<QJsonValue> member(const QJsonObject &object, QLatin1StringView name)
{
    const auto it = object.constFind(name);
    // The end test has to come first, since the end iterator may not be dereferenced.
    if (it == object.constEnd() || it->isNull() || it->isUndefined())
        return std::nullopt;
    return *it;
}

std::optional<QString> string(const QJsonObject &object, QLatin1StringView name, QStringView record)
{
    const auto value = member(object, name);
    if (!value)
        return std::nullopt;
    if (!value->isString())
        throwTypeMismatch(record, QString(name), u"a string");
    return value->toString();
}

std::optional<qint64> integer(const QJsonObject &object, QLatin1StringView name, QStringView record)
{
    const auto value = member(object, name);
    if (!value)
        return std::nullopt;
    if (!value->isDouble())
        throwTypeMismatch(record, QString(name), u"an integer");
    // Whole numbers are stored exactly; anything with a fraction or out of range is no integer.
    const QVariant variant = value->toVariant();
    if (variant.typeId() == QMetaType::LongLong)
        return variant.toLongLong();
    const double number = value->toDouble();
    // The bounds are -2^63, which fits, and 2^63, which is one past the largest qint64 and would
    // make the cast undefined. 2.5 fails the trunc() comparison.
    if (!std::isfinite(number) || std::trunc(number) != number || number < -9.2233720368547758e18
        || number >= 9.2233720368547758e18)
        throwTypeMismatch(record, QString(name), u"an integer");
    return static_cast<qint64>(number);
}

std::optional<QStringList> stringList(const QJsonObject &object, QLatin1StringView name, QStringView record)
{
    const auto value = member(object, name);
    if (!value)
        return std::nullopt;
    if (!value->isArray())
        throwTypeMismatch(record, QString(name), u"an array of strings");
    const QJsonArray items = value->toArray();
    QStringList list;
    list.reserve(items.size());
    for (const QJsonValue item : items) {
        // One entry of another type, null included, fails the whole list; nothing is skipped.
        if (!item.isString())
            throwTypeMismatch(record, QString(name), u"an array of strings");
        list.append(item.toString());
    }
    return list;
}

namespace {

// The form every file of ours holds ("2026-03-05T08:00:10Z"), read without the general
// parser: a large library has tens of thousands of dates.
std::optional<QDateTime> parseCanonicalDate(QStringView text)
{
    // The size test comes first so that the fixed positions exist. Text with fractional seconds or
    // an offset such as +08:00 fails here and goes to isodate::parse() in date().
    if (text.size() != 20 || text[4] != u'-' || text[7] != u'-' || text[10] != u'T' || text[13] != u':'
        || text[16] != u':' || text[19] != u'Z')
        return std::nullopt;
    int fields[6];
    // Start and width of year, month, day, hour, minute and second: in the form above, the month
    // is the two digits from position 5.
    const int starts[6] = {0, 5, 8, 11, 14, 17};
    const int lengths[6] = {4, 2, 2, 2, 2, 2};
    for (int f = 0; f < 6; ++f) {
        int value = 0;
        for (int i = 0; i < lengths[f]; ++i) {
            const char16_t c = text[starts[f] + i].unicode();
            // ASCII digits only; QChar::isDigit() would also take digits of other scripts, for
            // which the subtraction below gives nonsense.
            if (c < u'0' || c > u'9')
                return std::nullopt;
            value = value * 10 + (c - u'0');
        }
        fields[f] = value;
    }
    const QDate day(fields[0], fields[1], fields[2]);
    // Giving up is not an error yet: a day such as February 30 is left to the general parser. Year
    // 0000 fails too, as QDate has no year 0, so the result lies in years 1 to 9999.
    if (!day.isValid() || fields[3] > 23 || fields[4] > 59 || fields[5] > 59)
        return std::nullopt;
    // Days since 1970-01-01 times 86400, plus the time of day: 2026-03-05T08:00:10Z is day 20517,
    // so 1772668800 + 28800 + 10 = 1772697610.
    const qint64 seconds = (day.toJulianDay() - QDate(1970, 1, 1).toJulianDay()) * 86400 + qint64(fields[3]) * 3600
        + qint64(fields[4]) * 60 + fields[5];
    return QDateTime::fromSecsSinceEpoch(seconds, Qt::UTC);
}

} // namespace

std::optional<QDateTime> date(const QJsonObject &object, QLatin1StringView name, QStringView record)
{
    const auto text = string(object, name, record);
    if (!text)
        return std::nullopt;
    if (auto instant = parseCanonicalDate(*text))
        return instant;
    auto instant = isodate::parse(*text);
    // An offset can carry a date past year 9999 or before year 1 in UTC, which the
    // four-digit form cannot write back: accepting it would make the next save unreadable.
    if (!instant || instant->date().year() < 1 || instant->date().year() > 9999)
        throwTypeMismatch(record, QString(name), u"an ISO 8601 date");
    return instant;
}

std::optional<QUuid> uuid(const QJsonObject &object, QLatin1StringView name, QStringView record)
{
    const auto text = string(object, name, record);
    if (!text)
        return std::nullopt;
    // Only the canonical 8-4-4-4-12 form, in either case; no braces.
    const QUuid id = text->size() == 36 ? QUuid::fromString(*text) : QUuid();
    // QUuid::fromString() gives a null id for text it can't read, so a null result is an error
    // unless the text spells out the null id.
    if (id.isNull() && *text != u"00000000-0000-0000-0000-000000000000")
        throwTypeMismatch(record, QString(name), u"a UUID");
    return id;
}

std::optional<QJsonObject> object(const QJsonObject &object, QLatin1StringView name, QStringView record)
{
    const auto value = member(object, name);
    if (!value)
        return std::nullopt;
    if (!value->isObject())
        throwTypeMismatch(record, QString(name), u"an object");
    return value->toObject();
}

std::optional<QJsonArray> array(const QJsonObject &object, QLatin1StringView name, QStringView record)
{
    const auto value = member(object, name);
    if (!value)
        return std::nullopt;
    if (!value->isArray())
        throwTypeMismatch(record, QString(name), u"an array");
    return value->toArray();
}

QJsonArray toArray(const QStringList &list)
{
    return QJsonArray::fromStringList(list);
}

QString uuidText(const QUuid &id)
{
    // This is the 36-character form that uuid() accepts.
    return id.toString(QUuid::WithoutBraces).toUpper();
}

} // namespace kelvark::json
