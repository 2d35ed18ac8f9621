#pragma once

#include "card/ExampleSentence.h"
#include "card/RelatedWords.h"

#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <optional>

namespace kelvark {

// A card of the vocabulary library. Plain value; `id` is its identity. Dates are UTC
// instants; the JSON form keeps whole seconds only.
struct VocabularyCard {
    static constexpr qint64 currentSchemaVersion = 3;

    qint64 schemaVersion = currentSchemaVersion;
    QUuid id;
    QString sourceText;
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
    std::optional<QDateTime> deletedAt;
    qint64 reviewStage = 0;
    std::optional<QDateTime> lastReviewedAt;
    std::optional<QDateTime> nextReviewAt;
    QDateTime createdAt;
    QDateTime updatedAt;

    bool isDeleted() const { return deletedAt.has_value(); }

    // Optional members are left out when absent (never null); dates to the whole second.
    QJsonObject toJson() const;
    // Lenient: missing or null members take their defaults (a new id, createdAt = `now`,
    // updatedAt = createdAt, headword = sourceText, a negative stage read as 0); throws
    // SystemError (Json) when a present member has the wrong type.
    static VocabularyCard fromJson(const QJsonObject &object);
    static VocabularyCard fromJson(const QJsonObject &object, const QDateTime &now);

    friend bool operator==(const VocabularyCard &, const VocabularyCard &) = default;
};

size_t qHash(const VocabularyCard &card, size_t seed = 0) noexcept;

} // namespace kelvark
