#pragma once

#include "card/VocabularyCard.h"

#include <QString>
#include <QStringList>

namespace kelvark::anki {

// Plain text as HTML that shows exactly that text: Qt's escaping of & < > ", a line break
// as <br>, a tab as a character reference (a raw tab would end a field of a text file).
QString htmlText(const QString &text);

// The media file name of a card's pronunciation: made from its id only, so nothing a
// card's texts say can name a file in Anki's media folder.
QString audioFileName(const VocabularyCard &card);

// The card's values for noteTypeFields(), as HTML, in that order. The audio field refers
// to audioFileName(card) when hasAudio, and is empty otherwise.
QStringList noteFieldValues(const VocabularyCard &card, bool hasAudio);

// The card's tags as Anki tags: a tag holds no white space (Anki splits tags at it), so
// runs of it become "_"; blank and repeated tags are left out.
QStringList noteTags(const VocabularyCard &card);

} // namespace kelvark::anki
