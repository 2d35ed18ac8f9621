/*
 * Trims, folds, counts and composes Unicode text without changing the caller's string.
 */
#include "support/TextRules.h"

#include <QTextBoundaryFinder>

namespace kelvark::text {

QString trim(const QString &text)
{
    return text.trimmed();
}

QString normalize(const QString &text)
{
    return text.trimmed().toLower();
}

qsizetype graphemeCount(const QString &text)
{
    if (text.isEmpty())
        return 0;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype count = 0;
    // The finder starts at position 0, so each successful step closes one cluster: "e" plus a
    // combining accent counts 1.
    while (finder.toNextBoundary() != -1)
        ++count;
    return count;
}

QString nfc(const QString &text)
{
    return text.normalized(QString::NormalizationForm_C);
}

} // namespace kelvark::text
