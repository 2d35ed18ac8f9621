#pragma once

#include <QString>

#include <optional>

namespace kelvark {

// The user's answer to a review card; stored as "again" / "remembered".
enum class ReviewRating { Again, Remembered };

QString reviewRatingText(ReviewRating rating);
std::optional<ReviewRating> reviewRatingFromText(const QString &text);

} // namespace kelvark
