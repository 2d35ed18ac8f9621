#pragma once

#include <QString>

// Text rules shared by the card model, search, caches and the clients.
namespace kelvark::text {

// White space and line breaks removed at both ends.
QString trim(const QString &text);
// Trimmed, then lower-cased without regard to the locale.
QString normalize(const QString &text);
// User-perceived characters (grapheme clusters), as the user counts them.
qsizetype graphemeCount(const QString &text);
// Canonical composition, so that composed and decomposed forms compare equal.
QString nfc(const QString &text);

} // namespace kelvark::text
