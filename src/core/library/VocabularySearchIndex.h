#pragma once

#include "card/VocabularyCard.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <QUuid>

namespace kelvark {

// The search filter of the library window (VocabularySearch::filter, the same results for
// every query) over texts prepared once per card version instead of on every keystroke:
// each card's seven searched texts, lower-cased and composed, in one UTF-8 string. A new
// list keeps the prepared texts of the cards it shares with the previous one (or with a
// donor index, such as the store's), so a change costs the changed cards only.
class VocabularySearchIndex
{
public:
    VocabularySearchIndex() = default;
    explicit VocabularySearchIndex(const QList<VocabularyCard> &cards) { update(cards); }

    // Takes `cards` as the indexed list. Cards whose searched texts are those of a card with
    // the same id here before, or in `donor`, keep its prepared texts.
    void update(const QList<VocabularyCard> &cards, const VocabularySearchIndex *donor = nullptr);

    const QList<VocabularyCard> &cards() const { return m_cards; }
    qsizetype size() const { return m_cards.size(); }

    // The positions in cards() of the cards matching the query, in list order; every
    // position for a query that is blank once normalised.
    QList<qsizetype> matchingPositions(const QString &query) const;
    // The matching cards themselves.
    QList<VocabularyCard> filter(const QString &query) const;

private:
    // A card's prepared texts, or empty with `exact` false for a card whose texts hold a
    // lone surrogate (UTF-8 has no form for it): that card is matched the slow way.
    struct Entry {
        QByteArray folded;
        bool exact = true;
    };
    static Entry prepare(const VocabularyCard &card);
    // The prepared texts of this card, when this index holds them for the same texts.
    const Entry *reusable(const VocabularyCard &card) const;

    QList<VocabularyCard> m_cards;
    QList<Entry> m_entries;
    QHash<QUuid, qsizetype> m_positions;
};

} // namespace kelvark
