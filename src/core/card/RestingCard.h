#pragma once

#include "card/VocabularyCard.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QDateTime>
#include <QString>
#include <QUuid>

#include <optional>

namespace kelvark {

// A card as the library holds it while nobody looks at it: the members that passes over
// every card need (id, dates, review state) kept decoded, every text packed into one UTF-8
// block. A card held as a VocabularyCard costs a
// score of separate UTF-16 allocations; this costs about a third of that. The full card
// is made again on demand (card()), member for member equal to the one packed.
//
// The texts the library search looks in are most often their folded form (see
// searchedtexts) with a few ASCII capitals: such a card holds them once, folded, where the
// search index finds them, and keeps only where its capitals go and where its pieces end.
// Those folded texts lead the packed block, so one allocation per card holds all its texts;
// the source text and headword are made from it when asked for.
class RestingCard
{
public:
    RestingCard() = default;
    explicit RestingCard(const VocabularyCard &card);

    VocabularyCard card() const;

    const QUuid &id() const { return m_id; }
    QString sourceText() const;
    QString headword() const;
    QString chineseDefinition() const;
    // The searched texts lower-cased and composed, each ended by searchedtexts::separator,
    // as the search index compares them; empty when the card does not hold them so.
    QByteArrayView foldedSearchedTexts() const;
    bool isDeleted() const { return m_deletedAt.has_value(); }
    const std::optional<QDateTime> &deletedAt() const { return m_deletedAt; }
    qint64 reviewStage() const { return m_reviewStage; }
    const std::optional<QDateTime> &lastReviewedAt() const { return m_lastReviewedAt; }
    const std::optional<QDateTime> &nextReviewAt() const { return m_nextReviewAt; }
    const QDateTime &createdAt() const { return m_createdAt; }
    const QDateTime &updatedAt() const { return m_updatedAt; }

    // Whether the packed members are the very same data (a cheap test, never a false yes).
    bool sharesPackedTexts(const RestingCard &other) const
    {
        return m_packed.constData() == other.m_packed.constData() && m_packed.size() == other.m_packed.size();
    }

    // Whether the packed members are equal.
    bool samePackedTexts(const RestingCard &other) const
    {
        return sharesPackedTexts(other) || m_packed == other.m_packed;
    }

    void setDeletedAt(const std::optional<QDateTime> &at) { m_deletedAt = at; }
    void setUpdatedAt(const QDateTime &at) { m_updatedAt = at; }

    friend bool operator==(const RestingCard &a, const RestingCard &b)
    {
        return a.m_id == b.m_id && a.m_reviewStage == b.m_reviewStage && a.m_deletedAt == b.m_deletedAt
            && a.m_lastReviewedAt == b.m_lastReviewedAt && a.m_nextReviewAt == b.m_nextReviewAt
            && a.m_createdAt == b.m_createdAt && a.m_updatedAt == b.m_updatedAt && a.samePackedTexts(b);
    }

private:
    QUuid m_id;
    qint64 m_reviewStage = 0;
    std::optional<QDateTime> m_deletedAt;
    std::optional<QDateTime> m_lastReviewedAt;
    std::optional<QDateTime> m_nextReviewAt;
    QDateTime m_createdAt;
    QDateTime m_updatedAt;
    QByteArray m_packed;
};

} // namespace kelvark
