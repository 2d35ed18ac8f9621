#pragma once

#include "card/ExampleSentence.h"
#include "card/JsonMembers.h"
#include "card/RelatedWords.h"

namespace kelvark::json {

// Reads the members a card and a lookup draft share (pronunciation to related words), in
// one order, so both fail alike on a wrong-typed member.
template<typename Record> void readSharedContent(Record &record, const QJsonObject &object, QStringView recordName)
{
    const auto text = [&object, recordName](const char *name) {
        return string(object, QLatin1String(name), recordName).value_or(QString());
    };
    record.pronunciation = text("pronunciation");
    record.partOfSpeech = text("partOfSpeech");
    record.chineseDefinition = text("chineseDefinition");
    record.englishExplanation = text("englishExplanation");
    if (const auto items = array(object, QLatin1String("examples"), recordName)) {
        record.examples.reserve(items->size());
        for (const QJsonValue item : *items)
            record.examples.append(ExampleSentence::fromJson(item));
    }
    record.roots = text("roots");
    record.usageNotes = text("usageNotes");
    record.tags = stringList(object, QLatin1String("tags"), recordName).value_or(QStringList());
    if (const auto words = json::object(object, QLatin1String("relatedWords"), recordName))
        record.relatedWords = RelatedWords::fromJson(*words);
}

} // namespace kelvark::json
