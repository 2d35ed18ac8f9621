/*
 * Builds card JSON for tests from fixed defaults, a fresh id and the caller's own members.
 */
#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QString>
#include <QUuid>

namespace kelvark::test {

// A card in its JSON form with the fields the views read; extra members override.
inline QJsonObject makeCard(const QString &headword, const QJsonObject &extra = {})
{
    // The timestamps are constants, so two calls with the same headword differ only in their
    // random id.
    QJsonObject card {
        {QStringLiteral("id"), QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper()},
        {QStringLiteral("headword"), headword},
        {QStringLiteral("sourceText"), headword},
        {QStringLiteral("itemType"), QStringLiteral("word")},
        {QStringLiteral("chineseDefinition"), QString()},
        {QStringLiteral("englishExplanation"), QString()},
        {QStringLiteral("examples"), QJsonArray {}},
        {QStringLiteral("tags"), QJsonArray {}},
        {QStringLiteral("createdAt"), QStringLiteral("2026-03-02T09:15:42Z")},
        {QStringLiteral("updatedAt"), QStringLiteral("2026-03-02T09:15:42Z")},
    };
    // This runs after the defaults because insert replaces the value of a key already present; a
    // key without a default, such as roots, is simply added.
    for (auto it = extra.begin(); it != extra.end(); ++it)
        card.insert(it.key(), it.value());
    return card;
}

} // namespace kelvark::test
