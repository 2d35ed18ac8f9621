#include "FliteSpeechRules.h"

#include <algorithm>

namespace kelvark::flitespeech {

namespace {

bool endsSentence(QChar character)
{
    return character == u'.' || character == u'!' || character == u'?' || character == u';' || character == u':'
        || character == u'\n';
}

// Where a piece of at most limit code units ends: after its last white space when there is
// one in its second half (a word stays whole), else at the limit, never between the two
// halves of a surrogate pair.
qsizetype cutPoint(QStringView text, qsizetype limit)
{
    if (text.size() <= limit)
        return text.size();
    for (qsizetype i = limit; i > limit / 2; --i) {
        if (text.at(i).isSpace())
            return i;
    }
    return text.at(limit).isLowSurrogate() ? limit - 1 : limit;
}

void appendPiece(QStringList &pieces, QStringView piece)
{
    while (!piece.isEmpty()) {
        piece = piece.trimmed();
        const qsizetype end = cutPoint(piece, maximumUtteranceLength);
        const QStringView part = piece.left(end).trimmed();
        if (!part.isEmpty())
            pieces.append(part.toString());
        piece = piece.mid(end);
    }
}

} // namespace

QStringList utterances(const QString &text)
{
    QStringView rest = QStringView(text).trimmed();
    rest = rest.left(cutPoint(rest, maximumTextLength));
    QStringList pieces;
    qsizetype start = 0;
    for (qsizetype i = 0; i < rest.size(); ++i) {
        if (endsSentence(rest.at(i)) && (i + 1 == rest.size() || rest.at(i + 1).isSpace())) {
            appendPiece(pieces, rest.mid(start, i + 1 - start));
            start = i + 1;
        }
    }
    appendPiece(pieces, rest.mid(start));
    return pieces;
}

float durationStretch(double rate)
{
    rate = std::clamp(rate, -1.0, 1.0);
    if (rate < 0)
        return float(1.0 - rate * 2.0);
    return float(1.0 - rate * (100.0 / 175.0));
}

float targetPitchMean(float voiceMean, double pitch)
{
    constexpr float lowest = 20.0f;
    return std::max(lowest, voiceMean + float(std::clamp(pitch, -1.0, 1.0) * 80.0));
}

} // namespace kelvark::flitespeech
