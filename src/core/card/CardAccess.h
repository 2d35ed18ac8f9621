#pragma once

#include "card/RestingCard.h"
#include "card/VocabularyCard.h"

// The members that passes over every card read, alike for a whole card and for one as the
// library holds it, so that such a pass is written once for both.
namespace kelvark::cardaccess {

inline const QUuid &idOf(const VocabularyCard &card)
{
    return card.id;
}
inline const QUuid &idOf(const RestingCard &card)
{
    return card.id();
}
inline const QString &sourceTextOf(const VocabularyCard &card)
{
    return card.sourceText;
}
inline QString sourceTextOf(const RestingCard &card)
{
    return card.sourceText();
}
inline const QString &headwordOf(const VocabularyCard &card)
{
    return card.headword;
}
inline QString headwordOf(const RestingCard &card)
{
    return card.headword();
}
inline qint64 reviewStageOf(const VocabularyCard &card)
{
    return card.reviewStage;
}
inline qint64 reviewStageOf(const RestingCard &card)
{
    return card.reviewStage();
}
inline const std::optional<QDateTime> &nextReviewOf(const VocabularyCard &card)
{
    return card.nextReviewAt;
}
inline const std::optional<QDateTime> &nextReviewOf(const RestingCard &card)
{
    return card.nextReviewAt();
}
inline const std::optional<QDateTime> &lastReviewOf(const VocabularyCard &card)
{
    return card.lastReviewedAt;
}
inline const std::optional<QDateTime> &lastReviewOf(const RestingCard &card)
{
    return card.lastReviewedAt();
}
inline const QDateTime &createdOf(const VocabularyCard &card)
{
    return card.createdAt;
}
inline const QDateTime &createdOf(const RestingCard &card)
{
    return card.createdAt();
}
inline const VocabularyCard &wholeOf(const VocabularyCard &card)
{
    return card;
}
inline VocabularyCard wholeOf(const RestingCard &card)
{
    return card.card();
}

} // namespace kelvark::cardaccess
