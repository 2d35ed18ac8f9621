#pragma once

#include <QList>
#include <QPointF>
#include <QRectF>
#include <QSize>
#include <QString>

#include <optional>

namespace kelvark {

// One recognised line: its best text, its confidence (0..1) and, for every UTF-16 unit of
// the text, the box of the glyph it belongs to (normalised image coordinates, top-left
// origin; an empty box where the recogniser placed no glyph, e.g. between words).
struct RecognizedLine {
    QString text;
    float confidence = 0;
    QList<QRectF> characterBoxes;
};

struct RecognizedWord {
    QString text;
    QRectF boundingBox; // normalised image coordinates, top-left origin
    float confidence = 0;
};

// Cuts lines into English words: ASCII letter runs joined by ' ’ or -; one-letter words
// other than "a" and "I" are dropped; a match without any glyph box is skipped.
QList<RecognizedWord> recognizedWords(const QList<RecognizedLine> &lines);

// The word under the pointer (boxes grown by 10 image pixels): highest confidence, then
// the narrower box, then the earlier word. Otherwise the nearest word whose squared
// normalised distance is below 0.004.
std::optional<RecognizedWord> bestWord(QPointF pointerInImage, const QList<RecognizedWord> &words, QSize imagePixels);

} // namespace kelvark
