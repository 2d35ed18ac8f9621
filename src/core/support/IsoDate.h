#pragma once

#include <QDateTime>
#include <QString>

#include <optional>

// Internet date-times (RFC 3339) as every file and payload of the program writes them:
// UTC, whole seconds, suffix Z.
namespace kelvark::isodate {

QString format(const QDateTime &instant);
// Accepts any RFC 3339 date-time (offsets, fractions); nullopt for anything else.
std::optional<QDateTime> parse(const QString &text);
// The instant with its fraction of a second dropped, in UTC.
QDateTime wholeSeconds(const QDateTime &instant);
// Now, in UTC, to the whole second.
QDateTime nowWholeSeconds();

} // namespace kelvark::isodate
