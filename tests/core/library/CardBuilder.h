#pragma once

#include "card/CardDocument.h"
#include "card/VocabularyCard.h"

#include <QTest>

#include <QDateTime>

namespace kelvark::test {

// A card with the given text created and updated at the given second of a fixed day.
inline VocabularyCard cardAt(const QString &sourceText, int createdSecond, int updatedSecond = -1)
{
    const QDateTime base = QDateTime(QDate(2026, 3, 1), QTime(12, 0), Qt::UTC);
    VocabularyCard card;
    card.id = QUuid::createUuid();
    card.sourceText = sourceText;
    card.headword = sourceText;
    card.createdAt = base.addSecs(createdSecond);
    card.updatedAt = base.addSecs(updatedSecond < 0 ? createdSecond : updatedSecond);
    return card;
}

} // namespace kelvark::test

namespace kelvark {

// Readable failures: QCOMPARE prints cards as their JSON.
inline char *toString(const VocabularyCard &card)
{
    return QTest::toString(QString::fromUtf8(cards::encode(card)));
}

} // namespace kelvark
