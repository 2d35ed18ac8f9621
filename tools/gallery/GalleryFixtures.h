#pragma once

#include "card/VocabularyCard.h"

#include <QJsonObject>
#include <QList>
#include <QString>

namespace kelvark::gallery {

// The gallery's cards (built into the tool, so it needs neither network nor files).
QList<QJsonObject> fixtureCards();
// A library of n generated cards, for lists that must scroll.
QList<VocabularyCard> generatedCards(int n);

} // namespace kelvark::gallery
