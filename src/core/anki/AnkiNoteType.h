#pragma once

#include <QString>
#include <QStringList>

namespace kelvark::anki {

// The deck and note type the cards go into, made once in the user's collection.
inline const QString deckName = QStringLiteral("Quillmere English");
inline const QString noteTypeName = QStringLiteral("Quillmere English");

// The note type's fields, in order; the first (the headword) is what Anki checks for
// duplicates.
QStringList noteTypeFields();
// The one card: the headword and its pronunciation in front, everything else behind.
QString cardFrontTemplate();
QString cardBackTemplate();
QString cardStyling();

} // namespace kelvark::anki
