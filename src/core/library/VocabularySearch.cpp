#include "library/VocabularySearch.h"

#include "card/CardAccess.h"
#include "support/TextRules.h"

#include <cstring>

namespace kelvark {

namespace {

bool isAscii(QStringView text)
{
    for (const QChar c : text) {
        if (c.unicode() >= 0x80)
            return false;
    }
    return true;
}

enum class TextKind { Ascii, Composed, Other };

// Ascii: nothing to compose or lower beyond A-Z. Composed: only characters that are their
// own canonical composition, never combine with a neighbour and lower-case into such
// characters (Latin below U+0300, CJK ideographs and punctuation, full-width forms, common
// punctuation), so composing changes nothing. Other: anything else.
TextKind classify(QStringView text)
{
    // One branch-free pass first, four characters at a time: most texts are plain ASCII.
    const char16_t *data = text.utf16();
    const qsizetype n = text.size();
    quint64 bits = 0;
    qsizetype i = 0;
    for (; i + 4 <= n; i += 4) {
        quint64 word;
        std::memcpy(&word, data + i, sizeof word);
        bits |= word;
    }
    for (; i < n; ++i)
        bits |= data[i];
    if ((bits & 0xFF80FF80FF80FF80ULL) == 0)
        return TextKind::Ascii;
    TextKind kind = TextKind::Ascii;
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (u < 0x80)
            continue;
        if (u < 0x300 || (u >= 0x4E00 && u <= 0x9FFF) || (u >= 0x3400 && u <= 0x4DBF) || (u >= 0x3000 && u <= 0x3029)
            || (u >= 0xFF01 && u <= 0xFF5E) || (u >= 0x2010 && u <= 0x2027)) {
            kind = TextKind::Composed;
            continue;
        }
        return TextKind::Other;
    }
    return kind;
}

char16_t asciiLower(char16_t c)
{
    return c >= u'A' && c <= u'Z' ? char16_t(c + (u'a' - u'A')) : c;
}

// Whether an ASCII text contains an ASCII query that is already lower-case.
bool asciiContains(QStringView text, QStringView query)
{
    const qsizetype n = query.size();
    if (n == 0)
        return true;
    const char16_t *t = text.utf16();
    const char16_t *q = query.utf16();
    const char16_t first = q[0];
    const char16_t firstUpper = first >= u'a' && first <= u'z' ? char16_t(first - (u'a' - u'A')) : first;
    for (qsizetype i = 0, last = text.size() - n; i <= last; ++i) {
        if (t[i] != first && t[i] != firstUpper)
            continue;
        qsizetype j = 1;
        while (j < n && asciiLower(t[i + j]) == q[j])
            ++j;
        if (j == n)
            return true;
    }
    return false;
}

// A normalised query prepared once for a whole search.
struct Query {
    explicit Query(const QString &normalized)
        : text(text::nfc(normalized))
        , ascii(isAscii(text))
    { }
    QString text;
    bool ascii;
};

// Whether the text, lower-cased and canonically composed (so that "é" and "e\u0301" are
// equal), contains the query. Lower-casing the whole library on every keystroke is the
// slow part, so ASCII texts, which neither composition nor lower-casing takes out of
// ASCII, are compared in place.
bool containsQuery(const QString &text, const Query &query)
{
    switch (classify(text)) {
    case TextKind::Ascii:
        return query.ascii && asciiContains(text, query.text);
    case TextKind::Composed:
        return text.toLower().contains(query.text);
    case TextKind::Other:
        break;
    }
    return text::nfc(text.toLower()).contains(query.text);
}

bool matchesQuery(const VocabularyCard &card, const Query &query)
{
    if (containsQuery(card.sourceText, query) || containsQuery(card.headword, query)
        || containsQuery(card.chineseDefinition, query) || containsQuery(card.englishExplanation, query))
        return true;

    // The joined texts are separated by blanks, and a blank neither changes case nor
    // composes with its neighbours, so a query without a blank can only match inside one
    // piece: test the pieces and skip building the joined texts.
    if (!query.text.contains(u' ')) {
        for (const ExampleSentence &example : card.examples) {
            if (containsQuery(example.english, query) || containsQuery(example.chinese, query))
                return true;
        }
        if (card.relatedWords) {
            for (const QStringList *list :
                {&card.relatedWords->sameRoot, &card.relatedWords->synonyms, &card.relatedWords->antonyms}) {
                for (const QString &entry : *list) {
                    if (containsQuery(entry, query))
                        return true;
                }
            }
        }
        for (const QString &tag : card.tags) {
            if (containsQuery(tag, query))
                return true;
        }
        return false;
    }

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

} // namespace

QString VocabularySearch::normalized(const QString &text)
{
    return text::normalize(text);
}

namespace {

using namespace cardaccess;

template<typename Card> qsizetype firstExactMatch(const QList<Card> &cards, const QString &text, bool includeDeleted)
{
    const QString key = VocabularySearch::normalized(text);
    if (key.isEmpty())
        return -1;
    for (qsizetype i = 0; i < cards.size(); ++i) {
        const Card &card = cards[i];
        if (!includeDeleted && card.isDeleted())
            continue;
        if (VocabularySearch::normalized(sourceTextOf(card)) == key
            || VocabularySearch::normalized(headwordOf(card)) == key)
            return i;
    }
    return -1;
}

} // namespace

qsizetype VocabularySearch::exactMatchIndex(
    const QList<VocabularyCard> &cards, const QString &text, bool includeDeleted)
{
    return firstExactMatch(cards, text, includeDeleted);
}

qsizetype VocabularySearch::exactMatchIndex(const QList<RestingCard> &cards, const QString &text, bool includeDeleted)
{
    return firstExactMatch(cards, text, includeDeleted);
}

std::optional<VocabularyCard> VocabularySearch::exactMatch(
    const QList<RestingCard> &cards, const QString &text, bool includeDeleted)
{
    const qsizetype index = exactMatchIndex(cards, text, includeDeleted);
    if (index < 0)
        return std::nullopt;
    return cards[index].card();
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
    const Query prepared(key);
    QList<VocabularyCard> result;
    for (const VocabularyCard &card : cards) {
        if (matchesQuery(card, prepared))
            result.append(card);
    }
    return result;
}

bool VocabularySearch::matches(const VocabularyCard &card, const QString &normalizedQuery)
{
    return matchesQuery(card, Query(normalizedQuery));
}

} // namespace kelvark
