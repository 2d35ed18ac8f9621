/*
 * Supplies cards in two forms: JSON objects read from a resource compiled into the program, and
 * any number of numbered cards built through VocabularyCard::fromJson. The first stay JSON, so a
 * caller can still look at their keys before converting them.
 */
#include "GalleryFixtures.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QUuid>

namespace kelvark::gallery {

QList<QJsonObject> fixtureCards()
{
    QFile file(QStringLiteral(":/gallery/gallery-cards.json"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QList<QJsonObject> cards;
    // Text that is no JSON array gives an empty list, and an item that is no object becomes an
    // empty object.
    for (const QJsonValue &value : QJsonDocument::fromJson(file.readAll()).array())
        cards.append(value.toObject());
    return cards;
}

QList<VocabularyCard> generatedCards(int n)
{
    QList<VocabularyCard> cards;
    cards.reserve(n);
    for (int i = 0; i < n; ++i) {
        // Padded to five digits: 42 gives word00042, so alphabetical order is number order up to
        // 99999.
        const QString word = QStringLiteral("word%1").arg(i, 5, 10, QLatin1Char('0'));
        // The id is random and differs on each call; tags go round tag0 to tag6, so card 9 gets
        // tag2.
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

} // namespace kelvark::gallery
