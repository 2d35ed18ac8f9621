/*
 * Makes the cards and answers the gallery draws: one set is parsed from a built-in JSON resource,
 * the rest is computed. A history refers to cards of the list it is given, so the list shown
 * beside it has to be the same one. Words, dates and ratings follow from index arithmetic and
 * repeat from run to run for the same arguments.
 */
#include "GalleryFixtures.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QUuid>

#include <algorithm>

namespace kelvark::gallery {

QList<QJsonObject> fixtureCards()
{
    QFile file(QStringLiteral(":/gallery/gallery-cards.json"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QList<QJsonObject> cards;
    // Text that is not a JSON array gives no cards, and an element that is not an object comes
    // through as an empty object.
    for (const QJsonValue &value : QJsonDocument::fromJson(file.readAll()).array())
        cards.append(value.toObject());
    return cards;
}

QList<VocabularyCard> generatedCards(int n)
{
    QList<VocabularyCard> cards;
    cards.reserve(n);
    for (int i = 0; i < n; ++i) {
        // Padded to five digits, 42 becomes word00042, so sorting by text keeps the numeric order
        // up to 99999.
        const QString word = QStringLiteral("word%1").arg(i, 5, 10, QLatin1Char('0'));
        cards.append(VocabularyCard::fromJson(QJsonObject {
            {QStringLiteral("id"), QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper()},
            {QStringLiteral("headword"), word},
            {QStringLiteral("sourceText"), word},
            {QStringLiteral("itemType"), QStringLiteral("word")},
            {QStringLiteral("chineseDefinition"), QStringLiteral("第 %1 个词的中文释义").arg(i)},
            {QStringLiteral("englishExplanation"), QStringLiteral("explanation number %1").arg(i)},
            {QStringLiteral("examples"),
                QJsonArray {QJsonObject {{QStringLiteral("english"), QStringLiteral("An example with %1.").arg(word)},
                    {QStringLiteral("chinese"), QStringLiteral("一个例句。")}}}},
            {QStringLiteral("tags"), QJsonArray {QStringLiteral("tag%1").arg(i % 7)}},
            {QStringLiteral("createdAt"), QStringLiteral("2026-03-01T08:00:00Z")},
            {QStringLiteral("updatedAt"), QStringLiteral("2026-03-01T08:00:00Z")},
        }));
    }
    return cards;
}

QList<VocabularyCard> reviewedCards(const QList<VocabularyCard> &cards, const QDateTime &now)
{
    static const int intervals[] = {1, 1, 3, 7, 14, 30, 60};
    QList<VocabularyCard> reviewed;
    for (qsizetype i = 0; i < cards.size(); ++i) {
        VocabularyCard card = cards.at(i);
        if (i % 5 != 4) { // every fifth card is still new
            // Card 10 gets stage 3: reviewed three days before now, due seven days after that plus
            // one hour, so four days and an hour ahead.
            const int stage = int(i % 7);
            card.reviewStage = stage;
            card.lastReviewedAt = now.addDays(-int(i % 4) - 1);
            card.nextReviewAt = card.lastReviewedAt->addDays(intervals[stage]).addSecs(3600 * (i % 9));
        }
        reviewed.append(card);
    }
    return reviewed;
}

QList<ReviewLogEntry> reviewHistory(const QList<VocabularyCard> &cards, const QDateTime &now)
{
    QList<ReviewLogEntry> log;
    if (cards.isEmpty())
        return log;
    for (int day = 89; day >= 0; --day) {
        // Busy weeks, quiet weeks and missed days, then twelve days in a row up to today.
        int answers = (day * 7 + 3) % 11;
        if (day >= 12 && (day % 9 == 0 || day % 13 == 5))
            answers = 0;
        // Day 12 would otherwise get (84 + 3) % 11 = 10 answers and lengthen the streak beyond
        // twelve days.
        if (day == 12)
            answers = 0;
        if (day < 12)
            answers = std::max(answers, 2);
        for (int n = 0; n < answers; ++n) {
            const VocabularyCard &card = cards.at((day + n) % cards.size());
            const auto rating = n % 4 == 3 ? ReviewRating::Again : ReviewRating::Remembered;
            // At most ten answers a day, a minute apart and going back in time, so with now at
            // 08:00 they stay on their day.
            log.append(ReviewLogEntry::make(card.id, rating, now.addDays(-day).addSecs(-60 * (n + 1))));
        }
    }
    return log;
}

} // namespace kelvark::gallery
