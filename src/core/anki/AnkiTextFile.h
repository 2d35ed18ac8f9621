#pragma once

#include "card/VocabularyCard.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

namespace kelvark::anki {

// The note type a text file fills. Every collection has it, so the file imports into any
// Anki without the user mapping fields; our own note type exists only where cards were
// sent through AnkiConnect.
inline const QString textFileNoteType = QStringLiteral("Basic");

// A UTF-8 text file Anki imports as it stands: header lines naming the separator (tab),
// HTML fields, the note type, the deck and the tags column, then one line per card with
// Front (headword, pronunciation), Back (everything else) and Tags.
QByteArray textFile(const QList<VocabularyCard> &cards);

// One line of the file: the fields as Anki's reader reads them back. A field holding a
// quote, a tab or a line break, or a first field starting with "#" (which would make the
// line a comment), is quoted, its quotes doubled.
QString textFileLine(const QStringList &fields);

// The Front and Back of a card in the file.
QStringList textFileFields(const VocabularyCard &card);

} // namespace kelvark::anki
