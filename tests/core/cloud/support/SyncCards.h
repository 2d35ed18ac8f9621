#pragma once

#include "card/VocabularyCard.h"

#include <QDateTime>
#include <QUuid>

namespace kelvark::test {

// A small card of the sync tests; its version is the time given.
inline VocabularyCard makeCard(const QString &text, const QDateTime &updatedAt)
{
    VocabularyCard card;
    card.id = QUuid::createUuid();
    card.sourceText = text;
    card.headword = text;
    card.chineseDefinition = QStringLiteral("释义 ") + text;
    card.createdAt = updatedAt;
    card.updatedAt = updatedAt;
    return card;
}

inline QDateTime atSecond(int seconds)
{
    return QDateTime(QDate(2026, 3, 1), QTime(9, 0), Qt::UTC).addSecs(seconds);
}

inline QDateTime at(int minutes)
{
    return atSecond(60 * minutes);
}

} // namespace kelvark::test
