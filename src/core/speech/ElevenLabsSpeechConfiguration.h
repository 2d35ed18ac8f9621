#pragma once

#include <QHashFunctions>
#include <QString>

namespace kelvark {

// Voice, model and settings of every speech request; also names the cached audio.
struct ElevenLabsSpeechConfiguration {
    static inline const QString bellaVoiceID = QStringLiteral("hpp4J3VqNfWAUOO0d1Us");

    QString voiceID = bellaVoiceID;
    // Shown to the user only: neither sent nor part of the cache key.
    QString voiceName = QStringLiteral("Bella - Professional, Bright, Warm");
    QString modelID = QStringLiteral("eleven_flash_v2_5");
    double speed = 0.75;
    double stability = 0.6;
    double similarityBoost = 0.75;
    bool useSpeakerBoost = true;
    double style = 0.0;
    QString outputFormat = QStringLiteral("mp3_44100_128");
    QString languageCode = QStringLiteral("en");

    static const ElevenLabsSpeechConfiguration &standard();

    // 64 lowercase hex digits: SHA-256 of the versioned key text. A shared format: the
    // cloud audio sync names files with it, so it must never change for old files.
    QString cacheIdentifier(const QString &text) const;
    // The text the digest is taken of (exposed for tests and diagnostics).
    QByteArray cacheKeyText(const QString &text) const;

    friend bool operator==(const ElevenLabsSpeechConfiguration &, const ElevenLabsSpeechConfiguration &) = default;
};

size_t qHash(const ElevenLabsSpeechConfiguration &configuration, size_t seed = 0) noexcept;

// True for exactly 64 lowercase hexadecimal digits: only such a key may name a file.
bool isValidSpeechCacheKey(const QString &key);

} // namespace kelvark
