#pragma once

#include "card/RestingCard.h"
#include "card/VocabularyCard.h"

#include <QByteArray>
#include <QList>

namespace kelvark {

// Writes a card list as the JSON text QJsonDocument gives for the cards' toJson() objects
// (keys sorted, optional members left out, 4-space indentation), byte for byte, but
// straight into UTF-8: building QJsonObjects, or a QString of the whole document, costs
// more than the save budget of a large library.
class CardListWriter
{
public:
    static QByteArray write(const QList<VocabularyCard> &cards, bool indented);
    static QByteArray write(const QList<RestingCard> &cards, bool indented);
};

} // namespace kelvark
