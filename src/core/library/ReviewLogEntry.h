#pragma once

#include "library/ReviewRating.h"

#include <QDateTime>
#include <QJsonObject>
#include <QUuid>

#include <optional>

namespace kelvark {

// One answer given in a review: which card, how, and when. Entries never change once
// written, so two machines' logs combine by their ids alone.
struct ReviewLogEntry {
    QUuid id;
    QUuid cardId;
    ReviewRating rating = ReviewRating::Remembered;
    QDateTime reviewedAt; // UTC, whole seconds

    static ReviewLogEntry make(const QUuid &cardId, ReviewRating rating, const QDateTime &reviewedAt);

    // {"id", "cardId", "rating", "reviewedAt"}: UUIDs in upper case, the date in RFC 3339.
    QJsonObject toJson() const;
    // Nothing for anything that is not exactly such an entry (a missing or mistyped member,
    // an id that is no UUID, an unknown rating, a date outside 2000..9999).
    static std::optional<ReviewLogEntry> fromJson(const QJsonObject &object);
    // The same checks for values that come from elsewhere (a synced record).
    static std::optional<ReviewLogEntry> fromTexts(
        const QString &id, const QString &cardId, const QString &rating, const QDateTime &reviewedAt);

    bool operator==(const ReviewLogEntry &) const = default;
};

} // namespace kelvark
