#include "library/VocabularySearch.h"

#include "support/TextRules.h"

namespace kelvark {

namespace {

// Lower-cased and canonically composed, so that "é" and "e\u0301" compare equal.
QString searchForm(const QString &text)
{
    return text::nfc(text.toLower());
}

bool containsQuery(const QString &text, const QString &query)
{
    return searchForm(text).contains(query);
}

} // namespace

QString VocabularySearch::normalized(const QString &text)
{
    return text::normalize(text);
}

qsizetype VocabularySearch::exactMatchIndex(
    const QList<VocabularyCard> &cards, const QString &text, bool includeDeleted)
{
    const QString key = normalized(text);
    if (key.isEmpty())
        return -1;
    for (qsizetype i = 0; i < cards.size(); ++i) {
        const VocabularyCard &card = cards[i];
        if (!includeDeleted && card.isDeleted())
            continue;
        if (normalized(card.sourceText) == key || normalized(card.headword) == key)
            return i;
    }
    return -1;
}

std::optional<VocabularyCard> VocabularySearch::exactMatch(
    const QList<VocabularyCard> &cards, const QString &text, bool includeDeleted)
{
    const qsizetype index = exactMatchIndex(cards, text, includeDeleted);
    if (index < 0)
        return std::nullopt;
    return cards[index];
}

QList<VocabularyCard> VocabularySearch::filter(const QList<VocabularyCard> &cards, const QString &query)
{
    const QString key = normalized(query);
    if (key.isEmpty())
        return cards;
    const QString composed = text::nfc(key);
    QList<VocabularyCard> result;
    for (const VocabularyCard &card : cards) {
        if (matches(card, composed))
            result.append(card);
    }
    return result;
}

bool VocabularySearch::matches(const VocabularyCard &card, const QString &normalizedQuery)
{
    const QString query = text::nfc(normalizedQuery);
    if (containsQuery(card.sourceText, query) || containsQuery(card.headword, query)
        || containsQuery(card.chineseDefinition, query) || containsQuery(card.englishExplanation, query))
        return true;
    QStringList exampleTexts;
    exampleTexts.reserve(card.examples.size());
    for (const ExampleSentence &example : card.examples)
        exampleTexts.append(example.searchableText());
    if (containsQuery(exampleTexts.join(u' '), query))
        return true;
    if (card.relatedWords && containsQuery(card.relatedWords->searchableText(), query))
        return true;
    return containsQuery(card.tags.join(u' '), query);
}

} // namespace kelvark
