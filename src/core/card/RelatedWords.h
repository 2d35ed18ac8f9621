#pragma once

#include <QHashFunctions>
#include <QJsonObject>
#include <QString>
#include <QStringList>

namespace kelvark {

// Three short lists of related words ("英文 - 简短中文说明" by convention, not checked).
struct RelatedWords {
    QStringList sameRoot;
    QStringList synonyms;
    QStringList antonyms;

    bool isEmpty() const;
    // Every entry of the three lists, joined with a blank.
    QString searchableText() const;
    // One "Title: a, b" line per non-empty list; empty when all lists are.
    QString markdownText() const;

    QJsonObject toJson() const;
    // Throws SystemError (Json) for a mistyped member.
    static RelatedWords fromJson(const QJsonObject &object);

    friend bool operator==(const RelatedWords &, const RelatedWords &) = default;
};

size_t qHash(const RelatedWords &words, size_t seed = 0) noexcept;

} // namespace kelvark
