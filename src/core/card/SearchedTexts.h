#pragma once

#include "card/VocabularyCard.h"

#include <QString>
#include <QStringView>

#include <array>

// The texts of a card that the library window's search looks in, and the form it compares
// them in; shared by the search index and the packed cards, which hold that form once.
namespace kelvark::searchedtexts {

// Ends each text in a prepared block; a query holding it is searched the slow way.
constexpr char separator = '\0';

// sourceText, headword, chineseDefinition, englishExplanation, then the examples, the
// related words and the tags, each joined with blanks as the search joins them.
std::array<QString, 7> of(const VocabularyCard &card);
// Lower-cased, then canonically composed.
QString folded(const QString &text);
// A high surrogate without its low one or the other way round: UTF-8 has no form for it.
bool hasLoneSurrogate(QStringView text);

} // namespace kelvark::searchedtexts
