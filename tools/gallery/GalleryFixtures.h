#pragma once

#include "card/VocabularyCard.h"
#include "library/ReviewLogEntry.h"

#include <QDateTime>

#include <QJsonObject>
#include <QList>
#include <QString>

namespace kelvark::gallery {

// The gallery's cards (built into the tool, so it needs neither network nor files).
QList<QJsonObject> fixtureCards();
// A library of n generated cards, for lists that must scroll.
QList<VocabularyCard> generatedCards(int n);
// The cards of a library some weeks into reviewing as of `now`: every stage, due dates
// spread over the next month.
QList<VocabularyCard> reviewedCards(const QList<VocabularyCard> &cards, const QDateTime &now);
// Some three months of answers ending on the day of `now`, with gaps and a streak of 12 days.
QList<ReviewLogEntry> reviewHistory(const QList<VocabularyCard> &cards, const QDateTime &now);

} // namespace kelvark::gallery
