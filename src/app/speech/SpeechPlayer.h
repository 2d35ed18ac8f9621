#pragma once

#include "async/TaskHandle.h"
#include "speech/ElevenLabsSpeechClient.h"
#include "speech/ElevenLabsSpeechConfiguration.h"
#include "speech/SpeechAudioCache.h"
#include "state/SpeechPlayback.h"

#include "speech/AudioFilePlayer.h"
#include "speech/SystemVoice.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <memory>

class QNetworkAccessManager;

namespace kelvark {

class AppSettings;

// Pronounces texts: the cached ElevenLabs file, else a newly generated one (stored, then
// played), else the system voice. One speech at a time: each speak() supersedes the last,
// and a superseded request neither stores, plays nor falls back. Main thread only.
class SpeechPlayer : public QObject, public SpeechPlayback
{
    Q_OBJECT
    Q_PROPERTY(bool systemVoiceSpeaking READ isSystemVoiceSpeaking NOTIFY systemVoiceSpeakingChanged)
public:
    static inline const QString connectionTestText = QStringLiteral("concurrent");
    // The system voice speaks at 86% of its engine's normal pace.
    static constexpr double systemVoicePace = 0.86;
    // A file that has not started playing by then counts as unplayable.
    static constexpr std::chrono::milliseconds playbackStartLimit {5000};

    // GenericDataLocation + "/Kelvark/PronunciationAudio".
    static QString defaultCacheDirectory();

    // settings: where the ElevenLabs voice in use and the chosen system voice are kept.
    // engine: the system voice's engine ("" = speech-dispatcher when it can speak, else
    // flite; "flite"; or the name of another Qt TextToSpeech engine). elevenLabsBaseURL: the service's
    // address; notifications: told of every generated file the cache stores. Resets the
    // stored ElevenLabs voice to the standard one.
    SpeechPlayer(QNetworkAccessManager *network, AppSettings *settings,
        QString cacheDirectory = defaultCacheDirectory(), const QString &engine = QString(),
        const QString &elevenLabsBaseURL = ElevenLabsSpeechClient::defaultBaseURL,
        SpeechAudioNotifications *notifications = nullptr, QObject *parent = nullptr);
    ~SpeechPlayer() override;

    void speak(const QString &text) override { speakReporting(text, {}); }
    void speakReporting(const QString &text, FailureReport failed) override;
    void setElevenLabsAPIKey(const QString &apiKey) override;
    QString elevenLabsAPIKey() const { return m_elevenLabsAPIKey; }
    QCoro::Task<ElevenLabsVoice> connectStandardVoice(QString apiKey, std::stop_token token) override;
    void setElevenLabs(const QString &apiKey, const std::optional<ElevenLabsVoice> &voice) override;
    QCoro::Task<SpeechPrefetchSummary> prefetchAll(QStringList texts,
        std::function<void(const SpeechPrefetchProgress &)> progress, std::stop_token token) override;
    QList<SpeechVoiceOption> availableVoiceOptions() const override;
    QString selectedVoiceIdentifier() const override;

    // The standard configuration with the stored ElevenLabs voice.
    ElevenLabsSpeechConfiguration currentConfiguration() const;

    // For the settings' diagnostics and the tests: what is sounding, and the last speech.
    SpeechAudioCache &audioCache() { return m_audioCache; }
    AudioFilePlayer *audioPlayer() const { return m_audioPlayer; }
    // The system voice's engine ("speechd", "flite"). The voice is made on first use: an
    // engine starts its speech service (or loads its voices), which the start of the
    // program need not wait for. "" when the system-voice module cannot be loaded (logged;
    // the program then speaks only ElevenLabs audio).
    QString systemVoiceEngine() const;
    // The system voice is sounding (made or not: false until it is).
    bool isSystemVoiceSpeaking() const { return m_systemVoice && m_systemVoice->isSpeaking(); }
    TaskHandle generationTask() const { return m_generationTask; }

Q_SIGNALS:
    void systemVoiceSpeakingChanged(bool speaking);

private:
    static QCoro::Task<> runSpeech(QPointer<SpeechPlayer> self, QString text,
        ElevenLabsSpeechConfiguration configuration, QString apiKey, std::stop_token token);
    // Plays the file; on failure speaks with the system voice unless superseded meanwhile.
    static QCoro::Task<bool> playOrFallBack(
        QPointer<SpeechPlayer> self, QString path, QString text, std::stop_token token);
    // Resumes once playback has really started; throws SpeechPlaybackError when the file
    // cannot be played and CancellationError when superseded meanwhile.
    QCoro::Task<> playAudio(QString path, std::stop_token token);
    void speakWithSystemVoice(const QString &text);
    void reportCannotSound();
    void stopSounding();
    QString voiceIdentifier(const QString &voiceName) const;
    // Loads the system-voice module the first time; null when it cannot be loaded.
    SystemVoice *systemVoice() const;
    void resetStoredVoice();

    AppSettings *m_settings;
    QString m_engine;
    mutable std::unique_ptr<SystemVoice> m_systemVoice;
    mutable bool m_systemVoiceUnavailable = false;
    ElevenLabsSpeechClient m_elevenLabsClient;
    SpeechAudioCache m_audioCache;
    AudioFilePlayer *m_audioPlayer;
    TaskHandle m_generationTask;
    QString m_elevenLabsAPIKey;
    // Of the current speech only.
    FailureReport m_failureReport;
};

} // namespace kelvark
