/*
 * Carries a vocabulary card to and from JSON and hashes it. Identity, review state and dates are
 * handled here, while the content shared with LookupDraft goes through writeSharedContent() and
 * readSharedContent(). The hash covers the same fields as operator==, so a new field belongs there
 * as well as in both JSON directions. The order of reading matters, since some defaults come from
 * members read earlier.
 */
#include "card/VocabularyCard.h"

#include "card/CardContentJson.h"
#include "card/JsonMembers.h"
#include "support/IsoDate.h"

#include <QJsonArray>

namespace kelvark {

namespace {

constexpr QStringView cardRecord = u"a card";

// An absent value feeds the seed too, so a date moved from lastReviewedAt to nextReviewAt normally
// changes the hash.
template<typename T> size_t hashOptional(const std::optional<T> &value, size_t seed)
{
    return value ? qHash(*value, seed) : ::qHash(0x5eed, seed);
}

} // namespace

QJsonObject VocabularyCard::toJson() const
{
    // CardListWriter promises the same bytes as this object gives, so a member added or renamed
    // here must change there too.
    QJsonObject object {
        {QLatin1String("schemaVersion"), schemaVersion},
        {QLatin1String("id"), json::uuidText(id)},
        {QLatin1String("sourceText"), sourceText},
        {QLatin1String("itemType"), itemType},
        {QLatin1String("headword"), headword},
        {QLatin1String("reviewStage"), reviewStage},
        {QLatin1String("createdAt"), isodate::format(createdAt)},
        {QLatin1String("updatedAt"), isodate::format(updatedAt)},
    };
    json::writeSharedContent(*this, object);
    if (deletedAt)
        object.insert(QLatin1String("deletedAt"), isodate::format(*deletedAt));
    if (lastReviewedAt)
        object.insert(QLatin1String("lastReviewedAt"), isodate::format(*lastReviewedAt));
    if (nextReviewAt)
        object.insert(QLatin1String("nextReviewAt"), isodate::format(*nextReviewAt));
    return object;
}

VocabularyCard VocabularyCard::fromJson(const QJsonObject &object)
{
    // The clock is read once per call, so cards read one by one may differ in their default
    // createdAt; the other overload lets a caller share one instant.
    return fromJson(object, QDateTime::currentDateTimeUtc());
}

VocabularyCard VocabularyCard::fromJson(const QJsonObject &object, const QDateTime &now)
{
    const auto text = [&object](const char *name) {
        return json::string(object, QLatin1String(name), cardRecord).value_or(QString());
    };
    VocabularyCard card;
    // Cards written before the field existed are version 1; the value is never raised here.
    card.schemaVersion = json::integer(object, QLatin1String("schemaVersion"), cardRecord).value_or(1);
    card.id = json::uuid(object, QLatin1String("id"), cardRecord).value_or(QUuid());
    // uuid() has already thrown for a malformed id, so this is just the missing or null case.
    // Testing the member rather than card.id keeps a null id that the JSON spells out.
    if (!object.contains(QLatin1String("id")) || object.value(QLatin1String("id")).isNull())
        card.id = QUuid::createUuid();
    card.sourceText = text("sourceText");
    card.itemType = json::string(object, QLatin1String("itemType"), cardRecord).value_or(QStringLiteral("word"));
    // Must follow sourceText, its fallback. An empty headword that is present stays empty.
    card.headword = json::string(object, QLatin1String("headword"), cardRecord).value_or(card.sourceText);
    json::readSharedContent(card, object, cardRecord);
    card.deletedAt = json::date(object, QLatin1String("deletedAt"), cardRecord);
    // The explicit qint64 is needed because the literal 0 is an int and std::max takes one type. A
    // stage of -2 becomes 0; there is no upper limit.
    card.reviewStage = std::max<qint64>(0, json::integer(object, QLatin1String("reviewStage"), cardRecord).value_or(0));
    card.lastReviewedAt = json::date(object, QLatin1String("lastReviewedAt"), cardRecord);
    card.nextReviewAt = json::date(object, QLatin1String("nextReviewAt"), cardRecord);
    // The conversion lets a caller pass `now` in local time. updatedAt comes after because it
    // falls back to the finished createdAt, not to `now`.
    card.createdAt = json::date(object, QLatin1String("createdAt"), cardRecord).value_or(now.toUTC());
    card.updatedAt = json::date(object, QLatin1String("updatedAt"), cardRecord).value_or(card.createdAt);
    return card;
}

size_t qHash(const VocabularyCard &card, size_t seed) noexcept
{
    seed = qHashMulti(seed, card.schemaVersion, card.id, card.sourceText, card.itemType, card.headword,
        card.pronunciation, card.partOfSpeech, card.chineseDefinition, card.englishExplanation);
    seed = qHashMulti(seed, qHashRange(card.examples.cbegin(), card.examples.cend()), card.roots, card.usageNotes,
        card.tags, card.reviewStage, card.createdAt, card.updatedAt);
    seed = hashOptional(card.relatedWords, seed);
    seed = hashOptional(card.deletedAt, seed);
    seed = hashOptional(card.lastReviewedAt, seed);
    return hashOptional(card.nextReviewAt, seed);
}

} // namespace kelvark
