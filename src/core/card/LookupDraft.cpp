/*
 * Converts between a lookup draft, a vocabulary card and JSON. The JSON pair handles only itemType
 * and headword itself and leaves the other content to the shared helpers that VocabularyCard uses
 * too. card() doesn't undo fromCard(): the id and dates are new, and the headword is the
 * argument's.
 */
#include "card/LookupDraft.h"

#include "card/CardContentJson.h"
#include "card/JsonMembers.h"
#include "card/VocabularyCard.h"

#include <QJsonArray>

namespace kelvark {

namespace {

constexpr QStringView draftRecord = u"a lookup draft";

} // namespace

LookupDraft LookupDraft::fromCard(const VocabularyCard &card)
{
    // The values are matched to LookupDraft's fields by position. A field added or moved there
    // must be followed here, or a text can land in the wrong member and still compile.
    return LookupDraft {card.itemType, card.headword, card.pronunciation, card.partOfSpeech, card.chineseDefinition,
        card.englishExplanation, card.examples, card.roots, card.usageNotes, card.tags, card.relatedWords};
}

VocabularyCard LookupDraft::card(const QString &sourceText) const
{
    VocabularyCard made;
    made.schemaVersion = VocabularyCard::currentSchemaVersion;
    made.id = QUuid::createUuid();
    made.sourceText = sourceText;
    made.itemType = itemType;
    made.headword = sourceText;
    made.pronunciation = pronunciation;
    made.partOfSpeech = partOfSpeech;
    made.chineseDefinition = chineseDefinition;
    made.englishExplanation = englishExplanation;
    made.examples = examples;
    made.roots = roots;
    made.usageNotes = usageNotes;
    made.tags = tags;
    if (relatedWords && !relatedWords->isEmpty())
        made.relatedWords = relatedWords;
    made.reviewStage = 0;
    made.createdAt = QDateTime::currentDateTimeUtc();
    // Copied rather than read from the clock again, so that both dates are exactly equal.
    made.updatedAt = made.createdAt;
    return made;
}

QJsonObject LookupDraft::toJson() const
{
    QJsonObject object {
        {QLatin1String("itemType"), itemType},
        {QLatin1String("headword"), headword},
    };
    json::writeSharedContent(*this, object);
    return object;
}

LookupDraft LookupDraft::fromJson(const QJsonObject &object)
{
    const auto text = [&object](const char *name) {
        return json::string(object, QLatin1String(name), draftRecord).value_or(QString());
    };
    LookupDraft draft;
    // Only a missing or null itemType becomes "word"; an empty string that is present stays empty.
    draft.itemType = json::string(object, QLatin1String("itemType"), draftRecord).value_or(QStringLiteral("word"));
    draft.headword = text("headword");
    json::readSharedContent(draft, object, draftRecord);
    return draft;
}

size_t qHash(const LookupDraft &draft, size_t seed) noexcept
{
    seed = qHashMulti(seed, draft.itemType, draft.headword, draft.pronunciation, draft.partOfSpeech,
        draft.chineseDefinition, draft.englishExplanation);
    seed = qHashMulti(
        seed, qHashRange(draft.examples.cbegin(), draft.examples.cend()), draft.roots, draft.usageNotes, draft.tags);
    // Absent related words mix in a constant. operator== tells them from three empty lists, and
    // this normally gives the two different hashes as well.
    return draft.relatedWords ? qHash(*draft.relatedWords, seed) : ::qHash(0x5eed, seed);
}

} // namespace kelvark
