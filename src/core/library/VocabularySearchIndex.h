#pragma once

#include "card/RestingCard.h"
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
// An index may cover only the kept or only the deleted cards of a list: it holds the list
// itself (shared data) and the places of those cards in it, never copies of the cards.
class VocabularySearchIndex
{
public:
    enum class Covered { All, Kept, Deleted };

    // A card's searched texts as the index holds them, or empty with `exact` false for a
    // card whose texts hold a lone surrogate (UTF-8 has no form for it): that card is
    // matched the slow way.
    struct PreparedTexts {
        QByteArray folded;
        bool exact = true;
    };
    static PreparedTexts prepare(const VocabularyCard &card);
    // The card's own folded texts when it holds them (see RestingCard).
    static PreparedTexts prepare(const RestingCard &card);

    VocabularySearchIndex() = default;
    explicit VocabularySearchIndex(const QList<RestingCard> &cards, Covered covered = Covered::All)
    {
        update(cards, nullptr, covered);
    }
    // Over `cards` as the library holds them.
    explicit VocabularySearchIndex(const QList<VocabularyCard> &cards, Covered covered = Covered::All);

    // Takes `cards` as the indexed list. Cards whose searched texts are those of a card with
    // the same id here before, or in `donor`, keep its prepared texts; the donor's own list
    // (the same shared data, covered alike) takes its whole index at once.
    void update(
        const QList<RestingCard> &cards, const VocabularySearchIndex *donor = nullptr, Covered covered = Covered::All);

    // The whole list given, the cards not covered included.
    const QList<RestingCard> &cards() const { return m_cards; }
    Covered covered() const { return m_covered; }
    // The places in cards() of the covered cards, in list order.
    const QList<qsizetype> &coveredPositions() const { return m_covering; }
    qsizetype size() const { return m_covering.size(); }

    // The positions in cards() of the covered cards matching the query, in list order;
    // every covered position for a query that is blank once normalised.
    QList<qsizetype> matchingPositions(const QString &query) const;
    // The matching cards themselves.
    QList<VocabularyCard> filter(const QString &query) const;

private:
    using Entry = PreparedTexts;
    // The cards this index prepared texts for, by id: their k in m_prepared.
    QHash<QUuid, qsizetype> preparedPlaces() const;
    // The prepared texts of this card, when this index holds them for the same texts
    // (`places` from preparedPlaces()).
    const Entry *reusable(const RestingCard &card, const QHash<QUuid, qsizetype> &places) const;

    QList<RestingCard> m_cards;
    Covered m_covered = Covered::All;
    // The places in m_cards of the covered cards. Most cards hold their folded texts and need
    // nothing more here; the others' prepared texts are in m_prepared, by their k in m_covering.
    QList<qsizetype> m_covering;
    QHash<qsizetype, Entry> m_prepared;
};

} // namespace kelvark
