/*
 * Builds answer records and turns them to and from JSON, with the checks on the way in. fromJson
 * makes sure the four members are strings, parses the date and hands over to fromTexts, which
 * holds the remaining checks, so a JSON record and one from elsewhere pass the same rules. make
 * checks nothing, so its caller must supply a usable card id and date.
 */
#include "library/ReviewLogEntry.h"

#include "support/IsoDate.h"

#include <QJsonValue>

namespace kelvark {

namespace {

std::optional<QUuid> uuidFrom(const QString &text)
{
    // Only the bare 36-character form: braces or other spellings would name the same entry twice.
    if (text.size() != 36)
        return std::nullopt;
    const QUuid uuid = QUuid::fromString(text);
    // fromString gives the null UUID for text it cannot parse, so this refuses malformed text and
    // a literal null id alike.
    if (uuid.isNull())
        return std::nullopt;
    return uuid;
}

QString uuidText(const QUuid &uuid)
{
    return uuid.toString(QUuid::WithoutBraces).toUpper();
}

bool isPlausibleDate(const QDateTime &date)
{
    // Year 9999 is the last that fits the four digits ReviewLogFile writes.
    return date.isValid() && date.date().year() >= 2000 && date.date().year() <= 9999;
}

// The form every log writes ("2026-05-01T08:00:00Z"), read without a pattern match; other
// RFC 3339 forms go through isodate::parse.
std::optional<QDateTime> parseDate(const QString &text)
{
    // Text of this shape is decided here and does not go on to isodate::parse:
    // "2026-02-30T08:00:00Z" or a time of 23:59:60 ends as nothing.
    if (text.size() == 20 && text.at(4) == u'-' && text.at(7) == u'-' && text.at(10) == u'T' && text.at(13) == u':'
        && text.at(16) == u':' && text.at(19) == u'Z') {
        const auto number = [&text](int from, int length) {
            int value = 0;
            for (int i = from; i < from + length; ++i) {
                const char16_t c = text.at(i).unicode();
                // A -1 fails the validity tests below as a month, day, hour, minute or second.
                // QDate accepts -1 as a year, though, so a bad year passes here and is refused by
                // the year range in fromTexts.
                if (c < u'0' || c > u'9')
                    return -1;
                value = value * 10 + (c - u'0');
            }
            return value;
        };
        const QDate date(number(0, 4), number(5, 2), number(8, 2));
        const int hour = number(11, 2), minute = number(14, 2), second = number(17, 2);
        if (date.isValid() && QTime::isValid(hour, minute, second))
            return QDateTime(date, QTime(hour, minute, second), Qt::UTC);
        return std::nullopt;
    }
    return isodate::parse(text);
}

} // namespace

ReviewLogEntry ReviewLogEntry::make(const QUuid &cardId, ReviewRating rating, const QDateTime &reviewedAt)
{
    return ReviewLogEntry {QUuid::createUuid(), cardId, rating, isodate::wholeSeconds(reviewedAt)};
}

QJsonObject ReviewLogEntry::toJson() const
{
    return QJsonObject {
        {QStringLiteral("id"), uuidText(id)},
        {QStringLiteral("cardId"), uuidText(cardId)},
        {QStringLiteral("rating"), reviewRatingText(rating)},
        {QStringLiteral("reviewedAt"), isodate::format(reviewedAt)},
    };
}

std::optional<ReviewLogEntry> ReviewLogEntry::fromTexts(
    const QString &id, const QString &cardId, const QString &rating, const QDateTime &reviewedAt)
{
    const auto entryId = uuidFrom(id);
    const auto card = uuidFrom(cardId);
    const auto answer = reviewRatingFromText(rating);
    if (!entryId || !card || !answer || !isPlausibleDate(reviewedAt))
        return std::nullopt;
    return ReviewLogEntry {*entryId, *card, *answer, isodate::wholeSeconds(reviewedAt)};
}

std::optional<ReviewLogEntry> ReviewLogEntry::fromJson(const QJsonObject &object)
{
    const QJsonValue id = object.value(QStringLiteral("id"));
    const QJsonValue cardId = object.value(QStringLiteral("cardId"));
    const QJsonValue rating = object.value(QStringLiteral("rating"));
    const QJsonValue reviewedAt = object.value(QStringLiteral("reviewedAt"));
    if (!id.isString() || !cardId.isString() || !rating.isString() || !reviewedAt.isString())
        return std::nullopt;
    const auto date = parseDate(reviewedAt.toString());
    if (!date)
        return std::nullopt;
    return fromTexts(id.toString(), cardId.toString(), rating.toString(), *date);
}

} // namespace kelvark
