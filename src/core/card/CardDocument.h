#pragma once

#include "card/VocabularyCard.h"

#include <QByteArray>
#include <QJsonDocument>
#include <QList>

#include <functional>

// Whole documents of cards: the library file is a JSON array of card objects, a cloud
// payload is one card object. Decoding throws SystemError (Json) with the parser's or the
// member's message; one bad card fails the whole array.
namespace kelvark::cards {

QList<VocabularyCard> decodeList(const QByteArray &bytes);

// Where a reading of a list hands its cards: begin learns the number of cards (again when
// the reading starts over), then take gets each card with its place, from one of a few
// threads at once (each with places of its own), and nothing of it is kept.
struct CardSink {
    std::function<void(qsizetype count)> begin;
    std::function<void(qsizetype index, VocabularyCard &&card)> take;
};
void decodeList(const QByteArray &bytes, const CardSink &sink);
QByteArray encodeList(const QList<VocabularyCard> &cards, QJsonDocument::JsonFormat format = QJsonDocument::Indented);

VocabularyCard decode(const QByteArray &bytes);
QByteArray encode(const VocabularyCard &card, QJsonDocument::JsonFormat format = QJsonDocument::Compact);

// A whole document as a JSON value; throws SystemError (Json) with the parser's message.
QJsonDocument parseDocument(const QByteArray &bytes);

} // namespace kelvark::cards
