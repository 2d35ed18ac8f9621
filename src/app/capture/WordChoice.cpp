/*
 * Cuts recognised lines into words with one box each, then picks the word a pointer position
 * refers to. Boxes and pointer are in normalised coordinates, so pixel amounts are divided by the
 * image size before use.
 */
#include "WordChoice.h"

#include <QRegularExpression>

#include <algorithm>

namespace kelvark {

namespace {

constexpr qreal boxGrowthPixels = 10.0;
// A squared distance: its root is about 0.063, so straight to the side the reach is roughly 6% of
// the image width.
constexpr qreal nearestWordLimit = 0.004;

const QRegularExpression &wordPattern()
{
    // Joiners count only between letters: "mother-in-law" is one word, while "dogs'" gives "dogs".
    static const QRegularExpression pattern(QStringLiteral(u"[A-Za-z]+(?:['\u2019\\-][A-Za-z]+)*"));
    return pattern;
}

} // namespace

QList<RecognizedWord> recognizedWords(const QList<RecognizedLine> &lines)
{
    QList<RecognizedWord> words;
    for (const RecognizedLine &line : lines) {
        auto matches = wordPattern().globalMatch(line.text);
        while (matches.hasNext()) {
            const QRegularExpressionMatch match = matches.next();
            const QString text = match.captured(0);
            QRectF box;
            // Match offsets count UTF-16 units, as characterBoxes does; units beyond its end or
            // without a glyph are skipped.
            for (qsizetype i = match.capturedStart(0); i < match.capturedEnd(0); ++i) {
                if (i < line.characterBoxes.size() && !line.characterBoxes[i].isEmpty())
                    box = box.isNull() ? line.characterBoxes[i] : box.united(line.characterBoxes[i]);
            }
            if (box.isEmpty())
                continue;
            if (text.size() == 1 && text.toLower() != u"a" && text.toLower() != u"i")
                continue;
            words.append(RecognizedWord {text, box, line.confidence});
        }
    }
    return words;
}

std::optional<RecognizedWord> bestWord(QPointF pointerInImage, const QList<RecognizedWord> &words, QSize imagePixels)
{
    // Also guards the divisions below against zero.
    if (imagePixels.width() <= 0 || imagePixels.height() <= 0)
        return std::nullopt;
    // In an image 500 pixels wide, 10 pixels become 0.02.
    const qreal growX = boxGrowthPixels / imagePixels.width();
    const qreal growY = boxGrowthPixels / imagePixels.height();
    const QPointF p = pointerInImage;

    const RecognizedWord *hit = nullptr;
    for (const RecognizedWord &word : words) {
        const QRectF grown = word.boundingBox.adjusted(-growX, -growY, growX, growY);
        // Closed containment: a pointer on the grown edge still counts.
        if (p.x() < grown.left() || p.x() > grown.right() || p.y() < grown.top() || p.y() > grown.bottom())
            continue;
        // Strict comparisons keep the earlier word on a full tie.
        if (!hit || word.confidence > hit->confidence
            || (word.confidence == hit->confidence && word.boundingBox.width() < hit->boundingBox.width()))
            hit = &word;
    }
    if (hit)
        return *hit;

    const RecognizedWord *nearest = nullptr;
    qreal nearestDistance = 0;
    for (const RecognizedWord &word : words) {
        const QRectF &b = word.boundingBox;
        // Zero while the pointer is within the box's span. Gaps of 0.03 across and 0.04 down give
        // 0.0009 + 0.0016 = 0.0025, which is within the limit.
        const qreal dx = std::max({b.left() - p.x(), 0.0, p.x() - b.right()});
        const qreal dy = std::max({b.top() - p.y(), 0.0, p.y() - b.bottom()});
        const qreal distance = dx * dx + dy * dy;
        if (distance < nearestWordLimit && (!nearest || distance < nearestDistance)) {
            nearest = &word;
            nearestDistance = distance;
        }
    }
    if (nearest)
        return *nearest;
    return std::nullopt;
}

} // namespace kelvark
