#pragma once

#include "async/HttpRequest.h"
#include "speech/ElevenLabsSpeechConfiguration.h"
#include "speech/ElevenLabsVoice.h"
#include "speech/SpeechPrefetchProgress.h"

#include <QByteArray>
#include <QList>
#include <QNetworkRequest>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <exception>
#include <functional>
#include <stop_token>

class QNetworkAccessManager;

namespace kelvark {

class SpeechAudioCache;

// The only component that talks to the ElevenLabs text-to-speech API. Keeps no credentials:
// every operation takes the key. Runs on the main thread; calls may overlap while they wait.
class ElevenLabsSpeechClient
{
public:
    static inline const QString defaultBaseURL = QStringLiteral("https://api.elevenlabs.io");
    // The environment variable that may point the client at another server (a local one in
    // tests): https, or http to this machine. The application's settings read it.
    static constexpr const char *baseURLVariable = "QUILLMERE_ELEVENLABS_BASE_URL";
    static constexpr int fatalStatusCodes[] = {401, 403, 429};
    static constexpr int consecutiveFailureLimit = 3;
    // Limits on silence, and overall caps for replies that trickle on and on.
    static constexpr std::chrono::seconds synthesisTimeout {45};
    static constexpr std::chrono::seconds voiceListTimeout {20};
    static constexpr std::chrono::seconds synthesisTotalTimeout {120};
    static constexpr std::chrono::seconds voiceListTotalTimeout {60};
    // A pronunciation is seconds of 128 kbit/s audio (about 16 KB a second); 20 MB is some
    // twenty minutes. A voice list is about 1 KB a voice; 4 MB holds thousands.
    static constexpr qint64 maxAudioBytes = 20 * 1024 * 1024;
    static constexpr qint64 maxVoiceListBytes = 4 * 1024 * 1024;

    using ProgressCallback = std::function<void(const SpeechPrefetchProgress &)>;

    explicit ElevenLabsSpeechClient(QNetworkAccessManager *network, const QString &baseURL = defaultBaseURL);

    // Base URL + "/v1"; empty when the configured base URL was refused (every request then
    // fails with ElevenLabsBaseUrlError).
    QUrl baseURL() const { return m_baseURL; }

    // MP3 bytes (for the standard output format) of the trimmed text.
    QCoro::Task<QByteArray> synthesize(
        QString text, QString apiKey, ElevenLabsSpeechConfiguration configuration, std::stop_token token);
    QCoro::Task<QList<ElevenLabsVoice>> availableVoices(QString apiKey, std::stop_token token);
    // Exact name (ignoring case) first, then the first name containing it.
    QCoro::Task<ElevenLabsVoice> resolvePreferredVoice(QString name, QString apiKey, std::stop_token token);

    // Generates the audio of many texts into the cache, one request at a time; progress is
    // called after each text. Ends at once on 401/403/429 and after three failures in a row.
    QCoro::Task<SpeechPrefetchSummary> prefetch(QStringList texts, QString apiKey,
        ElevenLabsSpeechConfiguration configuration, SpeechAudioCache *cache, ProgressCallback progress,
        std::stop_token token);

    // The text-to-speech address of a configuration (voice id escaped as one path segment).
    QUrl speechURL(const ElevenLabsSpeechConfiguration &configuration) const;
    // The base URL accepted from the environment or a caller; throws ElevenLabsBaseUrlError.
    static QUrl acceptedBaseURL(const QString &value);
    // The voices of a voice-list reply body; throws ElevenLabsSpeechError (invalid response).
    static QList<ElevenLabsVoice> decodeVoices(const QByteArray &body);

private:
    QCoro::Task<QByteArray> send(QNetworkRequest request, HttpRequestOptions options, std::stop_token token);
    void throwIfBaseURLRefused() const;

    QNetworkAccessManager *m_network;
    QUrl m_baseURL;
    QString m_refusedBaseURL;
};

// The status's standard reason phrase ("internal server error"), as the platform names it.
QString localizedStatusText(int statusCode);

} // namespace kelvark
