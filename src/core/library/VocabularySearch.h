#pragma once

#include "card/RestingCard.h"
#include "card/VocabularyCard.h"

#include <QList>
#include <QString>

#include <optional>

namespace kelvark {

// Text normalisation, the library match and the search filter of the library window.
class VocabularySearch
{
public:
    // Trimmed of white space and line breaks at both ends, then lower-cased (locale-free).
    static QString normalized(const QString &text);

    // The first card, in list order, whose normalised sourceText or headword equals the
    // normalised text; nothing for a text that normalises to empty.
    static std::optional<VocabularyCard> exactMatch(
        const QList<VocabularyCard> &cards, const QString &text, bool includeDeleted);
    // The same match as a position in the list, or -1.
    static qsizetype exactMatchIndex(const QList<VocabularyCard> &cards, const QString &text, bool includeDeleted);
    // The same over the cards as the library holds them.
    static std::optional<VocabularyCard> exactMatch(
        const QList<RestingCard> &cards, const QString &text, bool includeDeleted);
    static qsizetype exactMatchIndex(const QList<RestingCard> &cards, const QString &text, bool includeDeleted);

    // The cards matching the query, in list order; the whole list for a blank query.
    static QList<VocabularyCard> filter(const QList<VocabularyCard> &cards, const QString &query);
    // Whether one of the card's searched texts contains the query, which must already be
    // normalised and non-empty. Composed and decomposed forms of a character are equal.
    static bool matches(const VocabularyCard &card, const QString &normalizedQuery);
};

} // namespace kelvark
