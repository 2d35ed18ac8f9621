#pragma once

#include "card/VocabularyCard.h"

#include <QByteArray>
#include <QList>

namespace kelvark {

// Writes a card list as the JSON text QJsonDocument would give for the cards' toJson()
// objects (keys sorted, optional members left out), but directly: building QJsonObjects
// and serialising them costs more than the whole file budget of a large library.
class CardListWriter
{
public:
    static QByteArray write(const QList<VocabularyCard> &cards, bool indented);
};

} // namespace kelvark
