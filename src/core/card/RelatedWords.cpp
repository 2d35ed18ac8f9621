/*
 * Joins three word lists into search text, Markdown and JSON, in the order same root, synonyms,
 * antonyms, and reads them back from JSON. toJson() writes all three members even when empty, and
 * fromJson() takes a missing one as an empty list.
 */
#include "card/RelatedWords.h"

#include "card/JsonMembers.h"

#include <QJsonArray>

namespace kelvark {

bool RelatedWords::isEmpty() const
{
    return sameRoot.isEmpty() && synonyms.isEmpty() && antonyms.isEmpty();
}

QString RelatedWords::searchableText() const
{
    // Putting the lists together before joining means that an empty one leaves no double blank.
    return (sameRoot + synonyms + antonyms).join(u' ');
}

QString RelatedWords::markdownText() const
{
    QStringList lines;
    // Skipping empty lists also avoids blank lines: with only the synonyms "big" and "large", the
    // result is "Synonyms: big, large".
    const auto addLine = [&lines](QStringView title, const QStringList &entries) {
        if (!entries.isEmpty())
            lines.append(title + u": " + entries.join(QStringLiteral(", ")));
    };
    addLine(u"Same root", sameRoot);
    addLine(u"Synonyms", synonyms);
    addLine(u"Antonyms", antonyms);
    return lines.join(u'\n');
}

QJsonObject RelatedWords::toJson() const
{
    return QJsonObject {{QLatin1String("sameRoot"), json::toArray(sameRoot)},
        {QLatin1String("synonyms"), json::toArray(synonyms)}, {QLatin1String("antonyms"), json::toArray(antonyms)}};
}

RelatedWords RelatedWords::fromJson(const QJsonObject &object)
{
    constexpr QStringView record = u"related words";
    RelatedWords words;
    words.sameRoot = json::stringList(object, QLatin1String("sameRoot"), record).value_or(QStringList());
    words.synonyms = json::stringList(object, QLatin1String("synonyms"), record).value_or(QStringList());
    words.antonyms = json::stringList(object, QLatin1String("antonyms"), record).value_or(QStringList());
    return words;
}

size_t qHash(const RelatedWords &words, size_t seed) noexcept
{
    // Order within a list counts, as it does in operator==.
    return qHashMulti(seed, words.sameRoot, words.synonyms, words.antonyms);
}

} // namespace kelvark
