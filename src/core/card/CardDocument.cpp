#include "card/CardDocument.h"

#include "card/CardListWriter.h"
#include "card/JsonMembers.h"
#include "support/Error.h"

#include <QJsonArray>
#include <QJsonParseError>

namespace kelvark::cards {

QJsonDocument parseDocument(const QByteArray &bytes)
{
    QJsonParseError error;
    QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError)
        throw SystemError(SystemError::Domain::Json,
            QStringLiteral("The data couldn’t be read because it isn’t in the correct format "
                           "(%1 at offset %2).")
                .arg(error.errorString())
                .arg(error.offset),
            error.error);
    return document;
}

QList<VocabularyCard> decodeList(const QByteArray &bytes)
{
    const QJsonDocument document = parseDocument(bytes);
    if (!document.isArray())
        throw SystemError(SystemError::Domain::Json,
            QStringLiteral("The data couldn’t be read because it isn’t in the correct format "
                           "(the library is not an array of cards)."));
    const QJsonArray array = document.array();
    const QDateTime now = QDateTime::currentDateTimeUtc();
    QList<VocabularyCard> list;
    list.reserve(array.size());
    for (const QJsonValue value : array) {
        if (!value.isObject())
            json::throwTypeMismatch(u"the library", u"cards", u"an array of objects");
        list.append(VocabularyCard::fromJson(value.toObject(), now));
    }
    return list;
}

QByteArray encodeList(const QList<VocabularyCard> &cards, QJsonDocument::JsonFormat format)
{
    return CardListWriter::write(cards, format == QJsonDocument::Indented);
}

VocabularyCard decode(const QByteArray &bytes)
{
    const QJsonDocument document = parseDocument(bytes);
    if (!document.isObject())
        throw SystemError(SystemError::Domain::Json,
            QStringLiteral("The data couldn’t be read because it isn’t in the correct format "
                           "(a card is not an object)."));
    return VocabularyCard::fromJson(document.object());
}

QByteArray encode(const VocabularyCard &card, QJsonDocument::JsonFormat format)
{
    return QJsonDocument(card.toJson()).toJson(format);
}

} // namespace kelvark::cards
