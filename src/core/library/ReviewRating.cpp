/*
 * Turns a review answer into its stored word and back; other text, including a different letter
 * case, gives no rating.
 */
#include "library/ReviewRating.h"

namespace kelvark {

QString reviewRatingText(ReviewRating rating)
{
    return rating == ReviewRating::Again ? QStringLiteral("again") : QStringLiteral("remembered");
}

std::optional<ReviewRating> reviewRatingFromText(const QString &text)
{
    if (text == u"again")
        return ReviewRating::Again;
    if (text == u"remembered")
        return ReviewRating::Remembered;
    return std::nullopt;
}

} // namespace kelvark
