#pragma once

#include <QHashFunctions>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>

namespace kelvark {

// One example sentence with its Chinese rendering.
struct ExampleSentence {
    QString english;
    QString chinese;

    // Both texts blank after trimming.
    bool isEmpty() const;
    // english, a blank, chinese.
    QString searchableText() const;
    // "- english", with the Chinese on an indented second line when there is one.
    QString markdownText() const;

    QJsonObject toJson() const;
    // Either a bare string (the English sentence) or an object; throws SystemError (Json)
    // for any other value or a mistyped member.
    static ExampleSentence fromJson(const QJsonValue &value);

    friend bool operator==(const ExampleSentence &, const ExampleSentence &) = default;
};

size_t qHash(const ExampleSentence &sentence, size_t seed = 0) noexcept;

} // namespace kelvark
