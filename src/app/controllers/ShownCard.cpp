/*
 * Keeps a copy of the card on show and turns each new card into signals for just the fields that
 * differ. show() first compares and copies the fields while collecting their signals, then stores
 * the whole card, and only then emits, ending with one fieldsChanged. Examples and related words
 * are also kept as lists and maps, the form QML reads.
 */
#include "ShownCard.h"

namespace kelvark {

namespace {

QVariantList examplesOf(const QList<ExampleSentence> &examples)
{
    QVariantList values;
    values.reserve(examples.size());
    for (const ExampleSentence &example : examples)
        values.append(
            QVariantMap {{QStringLiteral("english"), example.english}, {QStringLiteral("chinese"), example.chinese}});
    return values;
}

QVariantMap relatedWordsOf(const std::optional<RelatedWords> &words)
{
    if (!words)
        return {};
    return {{QStringLiteral("sameRoot"), words->sameRoot}, {QStringLiteral("synonyms"), words->synonyms},
        {QStringLiteral("antonyms"), words->antonyms}};
}

} // namespace

ShownCard::ShownCard(QObject *parent)
    : QObject(parent)
{ }

bool ShownCard::show(const VocabularyCard &card, const QString &metaText)
{
    using Signal = void (ShownCard::*)();
    QList<Signal> changed;
    // Every field is taken before any is announced: a binding over two of them never sees
    // one card's headword beside another's pronunciation.
    const auto take = [&changed](auto &field, const auto &value, Signal signal) {
        if (field == value)
            return;
        field = value;
        changed.append(signal);
    };
    take(m_card.headword, card.headword, &ShownCard::headwordChanged);
    take(m_card.pronunciation, card.pronunciation, &ShownCard::pronunciationChanged);
    take(m_card.itemType, card.itemType, &ShownCard::itemTypeChanged);
    take(m_card.partOfSpeech, card.partOfSpeech, &ShownCard::partOfSpeechChanged);
    take(m_metaText, metaText, &ShownCard::metaTextChanged);
    take(m_card.sourceText, card.sourceText, &ShownCard::sourceTextChanged);
    take(m_card.chineseDefinition, card.chineseDefinition, &ShownCard::chineseDefinitionChanged);
    take(m_card.englishExplanation, card.englishExplanation, &ShownCard::englishExplanationChanged);
    // Not done through take(), because a second value hangs on this field: m_examples is rebuilt
    // in the same step, and only when the sentences differ. Related words below work the same way.
    if (m_card.examples != card.examples) {
        m_card.examples = card.examples;
        m_examples = examplesOf(card.examples);
        changed.append(&ShownCard::examplesChanged);
    }
    take(m_card.roots, card.roots, &ShownCard::rootsChanged);
    take(m_card.usageNotes, card.usageNotes, &ShownCard::usageNotesChanged);
    if (m_card.relatedWords != card.relatedWords) {
        m_card.relatedWords = card.relatedWords;
        m_relatedWords = relatedWordsOf(card.relatedWords);
        changed.append(&ShownCard::relatedWordsChanged);
    }
    take(m_card.tags, card.tags, &ShownCard::tagsChanged);
    // With the fields no view shows, so that card() is the card.
    m_card = card;
    // Set before the signals, so a handler that asks isBlank() already gets false. It is set even
    // when a first card equals the blank one and nothing is announced.
    m_shown = true;
    for (const Signal signal : std::as_const(changed))
        Q_EMIT(this->*signal)();
    // The same card with the same meta line ends here, without a signal.
    if (changed.isEmpty())
        return false;
    Q_EMIT fieldsChanged();
    return true;
}

} // namespace kelvark
