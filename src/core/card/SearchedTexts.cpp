/*
 * Gathers the searched texts of a card in a fixed order and supplies the folding and the surrogate
 * test that decide how they can be stored.
 */
#include "card/SearchedTexts.h"

#include "support/TextRules.h"

namespace kelvark::searchedtexts {

// Without related words their slot holds an empty text, so the tags keep index 6.
std::array<QString, 7> of(const VocabularyCard &card)
{
    QStringList examples;
    examples.reserve(card.examples.size());
    for (const ExampleSentence &example : card.examples)
        examples.append(example.searchableText());
    return {card.sourceText, card.headword, card.chineseDefinition, card.englishExplanation, examples.join(u' '),
        card.relatedWords ? card.relatedWords->searchableText() : QString(), card.tags.join(u' ')};
}

QString folded(const QString &text)
{
    return text::nfc(text.toLower());
}

bool hasLoneSurrogate(QStringView text)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (!QChar::isSurrogate(c))
            continue;
        // Steps over the low half of a valid pair; met by itself, it would count as lone.
        if (QChar::isHighSurrogate(c) && i + 1 < text.size() && QChar::isLowSurrogate(text[i + 1].unicode()))
            ++i;
        else
            return true;
    }
    return false;
}

} // namespace kelvark::searchedtexts
