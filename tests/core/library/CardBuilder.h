#pragma once

#include "card/VocabularyCard.h"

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
