/*
 * Turns an English sentence and its Chinese rendering into search text, Markdown, JSON and a hash,
 * and reads the pair back from JSON. The bare-string form is only ever read: toJson() gives an
 * object with both members, so such an entry changes shape when written back.
 */
#include "card/ExampleSentence.h"

#include "card/JsonMembers.h"
#include "support/TextRules.h"

namespace kelvark {

bool ExampleSentence::isEmpty() const
{
    return text::trim(english).isEmpty() && text::trim(chinese).isEmpty();
}

QString ExampleSentence::searchableText() const
{
    return english + u' ' + chinese;
}

QString ExampleSentence::markdownText() const
{
    // Chinese text of blanks alone counts as none, so no empty indented line follows.
    if (text::trim(chinese).isEmpty())
        return u"- " + english;
    return u"- " + english + u"\n  " + chinese;
}

QJsonObject ExampleSentence::toJson() const
{
    return QJsonObject {{QLatin1String("english"), english}, {QLatin1String("chinese"), chinese}};
}

ExampleSentence ExampleSentence::fromJson(const QJsonValue &value)
{
    if (value.isString())
        return ExampleSentence {value.toString(), QString()};
    // A null entry throws here, unlike a null member inside the object, which becomes an empty
    // string.
    if (!value.isObject())
        json::throwTypeMismatch(u"a card", u"examples", u"a list of strings or objects");
    const QJsonObject object = value.toObject();
    constexpr QStringView record = u"an example";
    return ExampleSentence {json::string(object, QLatin1String("english"), record).value_or(QString()),
        json::string(object, QLatin1String("chinese"), record).value_or(QString())};
}

size_t qHash(const ExampleSentence &sentence, size_t seed) noexcept
{
    return qHashMulti(seed, sentence.english, sentence.chinese);
}

} // namespace kelvark
