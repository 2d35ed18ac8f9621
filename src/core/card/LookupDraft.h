#pragma once

#include "card/ExampleSentence.h"
#include "card/RelatedWords.h"
#include "card/VocabularyCard.h"

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace kelvark {

// The content of a card as the lookup service returns it and the recent-lookup cache keeps it.
struct LookupDraft {
    QString itemType = QStringLiteral("word");
    QString headword;
    QString pronunciation;
    QString partOfSpeech;
    QString chineseDefinition;
    QString englishExplanation;
    QList<ExampleSentence> examples;
    QString roots;
    QString usageNotes;
    QStringList tags;
    std::optional<RelatedWords> relatedWords;

    // The draft's content of a card (identity, dates and review state left behind).
    static LookupDraft fromCard(const VocabularyCard &card);

    // A new card for the text the user looked up: new id, created now, never reviewed.
    // The card's headword is that text, not the draft's; related words with three empty
    // lists are dropped.
    VocabularyCard card(const QString &sourceText) const;

    QJsonObject toJson() const;
    // Lenient: missing or null members take their defaults; throws SystemError (Json) for
    // a mistyped member.
    static LookupDraft fromJson(const QJsonObject &object);

    friend bool operator==(const LookupDraft &, const LookupDraft &) = default;
};

size_t qHash(const LookupDraft &draft, size_t seed = 0) noexcept;

} // namespace kelvark
