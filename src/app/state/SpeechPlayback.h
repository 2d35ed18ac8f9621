#pragma once

#include "speech/ElevenLabsVoice.h"
#include "speech/SpeechPrefetchProgress.h"

#include <QList>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>
#include <stop_token>

namespace kelvark {

// One system voice offered in the settings.
struct SpeechVoiceOption {
    QString id;
    QString name;
    QString language;
    int quality = 1;

    friend bool operator==(const SpeechVoiceOption &, const SpeechVoiceOption &) = default;
};

// What the controllers need of the speech player.
class SpeechPlayback
{
public:
    virtual ~SpeechPlayback() = default;

    using FailureReport = std::function<void(const QString &description)>;
    // What the views show when neither the audio nor the system voice can sound.
    static inline const QString noSoundOutputText
        = QStringLiteral("无法发音：没有可用的声音输出。请确认声音服务（PulseAudio 或 PipeWire）在运行。");

    // Returns at once; cancels the previous speech.
    virtual void speak(const QString &text) = 0;
    // The same; failed hears (on the main thread) when nothing at all could be sounded.
    virtual void speakReporting(const QString &text, FailureReport failed)
    {
        (void)failed;
        speak(text);
    }
    // The key assigned directly at start-up.
    virtual void setElevenLabsAPIKey(const QString &apiKey) = 0;
    // Synthesises a short test text with the standard voice; returns that voice.
    virtual QCoro::Task<ElevenLabsVoice> connectStandardVoice(QString apiKey, std::stop_token token) = 0;
    virtual void setElevenLabs(const QString &apiKey, const std::optional<ElevenLabsVoice> &voice) = 0;
    // Progress is called on the main thread after each text.
    virtual QCoro::Task<SpeechPrefetchSummary> prefetchAll(
        QStringList texts, std::function<void(const SpeechPrefetchProgress &)> progress, std::stop_token token)
        = 0;
    virtual QList<SpeechVoiceOption> availableVoiceOptions() const = 0;
    virtual QString selectedVoiceIdentifier() const = 0;
};

} // namespace kelvark
