/*
 * Moves the content members that different card-like records have in common between a record and a
 * QJsonObject. Both functions are templates that rely only on the field names, so a record type
 * needs the same names but no common base. The reader and the writer use the same keys, and a
 * member added to one belongs in the other too.
 */
#pragma once

#include "card/ExampleSentence.h"
#include "card/JsonMembers.h"
#include "card/RelatedWords.h"

namespace kelvark::json {

// Reads the members a card and a lookup draft share (pronunciation to related words), in
// one order, so both fail alike on a wrong-typed member.
template<typename Record> void readSharedContent(Record &record, const QJsonObject &object, QStringView recordName)
{
    // An absent text member becomes an empty string, overwriting whatever the record held.
    const auto text = [&object, recordName](const char *name) {
        return string(object, QLatin1String(name), recordName).value_or(QString());
    };
    record.pronunciation = text("pronunciation");
    record.partOfSpeech = text("partOfSpeech");
    record.chineseDefinition = text("chineseDefinition");
    record.englishExplanation = text("englishExplanation");
    // Unlike the texts, absent examples leave the record's list alone, and present ones are
    // appended to it, so the record should come in with an empty list.
    if (const auto items = array(object, QLatin1String("examples"), recordName)) {
        record.examples.reserve(items->size());
        for (const QJsonValue item : *items)
            record.examples.append(ExampleSentence::fromJson(item));
    }
    record.roots = text("roots");
    record.usageNotes = text("usageNotes");
    record.tags = stringList(object, QLatin1String("tags"), recordName).value_or(QStringList());
    // The json:: prefix is needed because the parameter named object hides the function of that
    // name.
    if (const auto words = json::object(object, QLatin1String("relatedWords"), recordName))
        record.relatedWords = RelatedWords::fromJson(*words);
}

// Writes those members; related words only when present (never null).
template<typename Record> void writeSharedContent(const Record &record, QJsonObject &object)
{
    QJsonArray exampleArray;
    for (const ExampleSentence &example : record.examples)
        exampleArray.append(example.toJson());
    object.insert(QLatin1String("pronunciation"), record.pronunciation);
    object.insert(QLatin1String("partOfSpeech"), record.partOfSpeech);
    object.insert(QLatin1String("chineseDefinition"), record.chineseDefinition);
    object.insert(QLatin1String("englishExplanation"), record.englishExplanation);
    object.insert(QLatin1String("examples"), exampleArray);
    object.insert(QLatin1String("roots"), record.roots);
    object.insert(QLatin1String("usageNotes"), record.usageNotes);
    object.insert(QLatin1String("tags"), toArray(record.tags));
    if (record.relatedWords)
        object.insert(QLatin1String("relatedWords"), record.relatedWords->toJson());
}

} // namespace kelvark::json
