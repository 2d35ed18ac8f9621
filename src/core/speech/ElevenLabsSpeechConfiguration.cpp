#include "speech/ElevenLabsSpeechConfiguration.h"

#include "support/TextRules.h"

#include <QCryptographicHash>

#include <charconv>
#include <iterator>

namespace kelvark {

namespace {

// "%.3f" as printf writes it in the C locale, whatever the user's locale. Not
// QByteArray::number: it rounds exact halves up (0.5625 -> "0.563" where printf writes
// "0.562") and drops the sign of -0.0, and keys written elsewhere must match ours.
QByteArray fixed3(double value)
{
    char buffer[400]; // room for the largest double in fixed notation
    const std::to_chars_result result
        = std::to_chars(std::begin(buffer), std::end(buffer), value, std::chars_format::fixed, 3);
    return QByteArray(buffer, result.ptr - buffer);
}

} // namespace

const ElevenLabsSpeechConfiguration &ElevenLabsSpeechConfiguration::standard()
{
    static const ElevenLabsSpeechConfiguration configuration;
    return configuration;
}

QByteArray ElevenLabsSpeechConfiguration::cacheKeyText(const QString &text) const
{
    const QByteArray bar("|");
    return QByteArray("v1") + bar + text::trim(text).toUtf8() + bar + voiceID.toUtf8() + bar + modelID.toUtf8() + bar
        + fixed3(speed) + bar + fixed3(stability) + bar + fixed3(similarityBoost) + bar
        + (useSpeakerBoost ? QByteArray("1") : QByteArray("0")) + bar + fixed3(style) + bar + outputFormat.toUtf8()
        + bar + languageCode.toUtf8();
}

QString ElevenLabsSpeechConfiguration::cacheIdentifier(const QString &text) const
{
    const QByteArray digest = QCryptographicHash::hash(cacheKeyText(text), QCryptographicHash::Sha256);
    return QString::fromLatin1(digest.toHex());
}

size_t qHash(const ElevenLabsSpeechConfiguration &c, size_t seed) noexcept
{
    return qHashMulti(seed, c.voiceID, c.voiceName, c.modelID, c.speed, c.stability, c.similarityBoost,
        c.useSpeakerBoost, c.style, c.outputFormat, c.languageCode);
}

bool isValidSpeechCacheKey(const QString &key)
{
    if (key.size() != 64)
        return false;
    for (const QChar c : key) {
        const bool digit = c >= u'0' && c <= u'9';
        const bool lowerHex = c >= u'a' && c <= u'f';
        if (!digit && !lowerHex)
            return false;
    }
    return true;
}

} // namespace kelvark
