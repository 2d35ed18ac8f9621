/*
 * Speaks a text from a cached file, from newly generated audio or with the system voice.
 * speakReporting() cancels and silences the previous speech, then starts runSpeech() as a task
 * holding its own copies of text, voice configuration and key. The cached and the generated path
 * both end in playOrFallBack(), and failures lead to speakWithSystemVoice(), whose own failure
 * goes to the caller's report. The coroutines can outlast the player, so after a suspension they
 * check the stop token and the QPointer before acting on it.
 */
#include "SpeechPlayer.h"

#include "modules/ModuleLibrary.h"
#include "settings/AppSettings.h"
#include "support/DiagnosticLog.h"

#include "async/Cancellation.h"
#include "speech/ElevenLabsSpeechError.h"
#include "speech/SpeechPlaybackError.h"
#include "speech/SpeechVoiceCatalog.h"
#include "support/Error.h"
#include "support/TextRules.h"

#include <QStandardPaths>

#include <qcoro/qcorosignal.h>

namespace kelvark {

namespace {

// SystemVoice lists only the voices of its current locale, and the catalog offers en-US ones only,
// so this is the locale the voice is set to.
const QLocale americanEnglish(QLocale::English, QLocale::UnitedStates);

// QLocale gives "en_US"; the voice options carry the form "en-US".
QString languageCode(const QLocale &locale)
{
    return locale.name().replace(u'_', u'-');
}

void logFallback(const QString &description)
{
    diagnosticLog(QStringLiteral("speech elevenlabs fallback error=") + description);
}

} // namespace

QString SpeechPlayer::defaultCacheDirectory()
{
    const QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    // No data folder: no cache (speech is generated each time), never a folder at the root.
    return data.isEmpty() ? QString() : data + QStringLiteral("/Kelvark/PronunciationAudio");
}

SpeechPlayer::SpeechPlayer(QNetworkAccessManager *network, AppSettings *settings, QString cacheDirectory,
    const QString &engine, const QString &elevenLabsBaseURL, SpeechAudioNotifications *notifications, QObject *parent)
    : QObject(parent)
    , m_settings(settings)
    , m_engine(engine)
    , m_elevenLabsClient(network, elevenLabsBaseURL)
    , m_audioCache(std::move(cacheDirectory), notifications)
    , m_audioPlayer(new AudioFilePlayer(playbackStartLimit, this))
{
    // A cached file the decoder finds damaged would be "the audio" of its text for good:
    // without it the next speech asks the service again.
    connect(m_audioPlayer, &AudioFilePlayer::fileDamaged, this, [this](const QString &path) {
        if (m_audioCache.removeDamaged(path))
            diagnosticLog(QStringLiteral("speech elevenlabs cache_removed reason=damaged"));
    });
    if (m_elevenLabsClient.baseURL().isEmpty()) {
        // Names the variable only; the refused address stays out of the log.
        diagnosticLog(QStringLiteral("speech elevenlabs base_url_refused variable=")
            + QLatin1String(ElevenLabsSpeechClient::baseURLVariable));
    }
    // A voice set through setElevenLabs() therefore lasts only until the next player is built on
    // the same settings.
    resetStoredVoice();
}

SpeechPlayer::~SpeechPlayer()
{
    // A request may still be in flight; the stop request keeps its task from storing or playing
    // the answer.
    m_generationTask.cancel();
}

// Const because the getters that list voices are const, though the first call creates the voice;
// hence the mutable members. Both outcomes are remembered, so the module is tried once per player.
SystemVoice *SpeechPlayer::systemVoice() const
{
    if (!m_systemVoice && !m_systemVoiceUnavailable) {
        try {
            auto *create = modules::entryFunction<systemvoicemodule::Entry>(
                ModuleLoadError::Module::SystemVoice, systemvoicemodule::fileName, systemvoicemodule::entrySymbol);
            auto *self = const_cast<SpeechPlayer *>(this);
            // The player is the parent of the engine's Qt objects. ~QObject deletes children after
            // the members are destroyed, so those objects outlive m_systemVoice, as the module's
            // entry requires.
            m_systemVoice.reset(create(m_engine, AudioFilePlayer::streamName, self));
            m_systemVoice->setLocale(americanEnglish);
            m_systemVoice->setSpeakingListener(
                [self](bool speaking) { Q_EMIT self->systemVoiceSpeakingChanged(speaking); });
        } catch (const ModuleLoadError &) {
            // Logged by the loader; asking again would only fail again.
            m_systemVoiceUnavailable = true;
        }
    }
    return m_systemVoice.get();
}

QString SpeechPlayer::systemVoiceEngine() const
{
    SystemVoice *const voice = systemVoice();
    return voice ? voice->engine() : QString();
}

// The engine is part of the identifier: voice "x" of flite is "flite:x", so a choice stored under
// one engine does not match the same name under another.
QString SpeechPlayer::voiceIdentifier(const QString &voiceName) const
{
    SystemVoice *const voice = systemVoice();
    return (voice ? voice->engine() : QString()) + u':' + voiceName;
}

ElevenLabsSpeechConfiguration SpeechPlayer::currentConfiguration() const
{
    // ID and name are replaced independently; an empty setting keeps the standard value for that
    // field.
    ElevenLabsSpeechConfiguration configuration = ElevenLabsSpeechConfiguration::standard();
    const QString voiceID = m_settings->elevenLabsVoiceID();
    const QString voiceName = m_settings->elevenLabsVoiceName();
    if (!voiceID.isEmpty())
        configuration.voiceID = voiceID;
    if (!voiceName.isEmpty())
        configuration.voiceName = voiceName;
    return configuration;
}

void SpeechPlayer::resetStoredVoice()
{
    const ElevenLabsSpeechConfiguration standard = ElevenLabsSpeechConfiguration::standard();
    m_settings->setElevenLabsVoice(standard.voiceID, standard.voiceName);
}

void SpeechPlayer::setElevenLabsAPIKey(const QString &apiKey)
{
    m_elevenLabsAPIKey = text::trim(apiKey);
}

void SpeechPlayer::setElevenLabs(const QString &apiKey, const std::optional<ElevenLabsVoice> &voice)
{
    m_elevenLabsAPIKey = text::trim(apiKey);
    if (voice)
        m_settings->setElevenLabsVoice(voice->id, voice->name);
}

QList<SpeechVoiceOption> SpeechPlayer::availableVoiceOptions() const
{
    QList<SpeechVoiceOption> voices;
    if (SystemVoice *const voice = systemVoice()) {
        // Each voice gets quality 1, so the catalog's order comes down to the preferred names and
        // then the alphabet.
        for (const SystemVoice::Voice &offered : voice->voices())
            voices.append(
                SpeechVoiceOption {voiceIdentifier(offered.name), offered.name, languageCode(offered.locale), 1});
    }
    return speechvoices::offeredVoices(std::move(voices));
}

QString SpeechPlayer::selectedVoiceIdentifier() const
{
    return speechvoices::chooseVoiceIdentifier(availableVoiceOptions(), m_settings->systemVoiceIdentifier());
}

// Uses m_systemVoice directly: going through systemVoice() would load the module just to stop a
// voice that was never made.
void SpeechPlayer::stopSounding()
{
    m_audioPlayer->stop();
    // Also before it sounds: the voice may still be making the speech's first words.
    if (m_systemVoice)
        m_systemVoice->stop();
}

void SpeechPlayer::speakReporting(const QString &text, FailureReport failed)
{
    const QString trimmed = text::trim(text);
    // Blank text returns before the cancel, so the speech in progress goes on.
    if (trimmed.isEmpty())
        return;
    // The order matters: the old task is cancelled and the old voice stopped before the report is
    // replaced. After stop() the voice no longer calls cannotSound, so an old failure cannot use
    // up the new speech's report.
    m_generationTask.cancel();
    stopSounding();
    m_failureReport = std::move(failed);
    // Taken now, so a change of voice or key during the request cannot store the audio under a
    // different configuration.
    const ElevenLabsSpeechConfiguration configuration = currentConfiguration();
    const QString apiKey = m_elevenLabsAPIKey;
    const QPointer<SpeechPlayer> self(this);
    m_generationTask = TaskHandle::start([self, trimmed, configuration, apiKey](std::stop_token token) {
        return runSpeech(self, trimmed, configuration, apiKey, token);
    });
}

QCoro::Task<> SpeechPlayer::runSpeech(QPointer<SpeechPlayer> self, QString text,
    ElevenLabsSpeechConfiguration configuration, QString apiKey, std::stop_token token)
{
    if (!self)
        co_return;
    const QString characters = QString::number(text::graphemeCount(text));

    // Looked up before the key is checked: cached texts sound without a key.
    if (const std::optional<QString> cached = self->m_audioCache.cachedFileURL(text, configuration)) {
        if (co_await playOrFallBack(self, *cached, text, token))
            diagnosticLog(QStringLiteral("speech elevenlabs cache_hit chars=") + characters);
        // Also after failed playback: playOrFallBack() has already turned to the system voice, and
        // this speech makes no request.
        co_return;
    }

    if (apiKey.isEmpty()) {
        diagnosticLog(QStringLiteral("speech apple fallback reason=missing_elevenlabs_key chars=") + characters);
        self->speakWithSystemVoice(text);
        co_return;
    }

    diagnosticLog(QStringLiteral("speech elevenlabs request chars=") + characters);
    QByteArray audio;
    try {
        audio = co_await self->m_elevenLabsClient.synthesize(text, apiKey, configuration, token);
    } catch (const CancellationError &) {
        // Cancelled means superseded, so there is no fallback that would talk over the newer
        // speech.
        co_return;
    } catch (const std::exception &error) {
        if (!token.stop_requested() && self) {
            logFallback(describeError(error));
            self->speakWithSystemVoice(text);
        }
        co_return;
    }
    // Superseded while the request was in flight: the audio is neither stored nor played.
    if (token.stop_requested() || !self)
        co_return;

    QString path;
    try {
        // Playback needs a path, so audio that cannot be stored is not played. Nothing suspends
        // since the check above, so the fallback needs no new one.
        path = self->m_audioCache.store(audio, text, configuration);
    } catch (const std::exception &error) {
        logFallback(describeError(error));
        self->speakWithSystemVoice(text);
        co_return;
    }
    if (co_await playOrFallBack(self, path, text, token))
        diagnosticLog(QStringLiteral("speech elevenlabs generated bytes=") + QString::number(audio.size()));
}

// True means playback started, not that it ended. False covers both failure and cancellation, and
// only failure brings in the system voice.
QCoro::Task<bool> SpeechPlayer::playOrFallBack(
    QPointer<SpeechPlayer> self, QString path, QString text, std::stop_token token)
{
    try {
        co_await self->playAudio(path, token);
        co_return true;
    } catch (const CancellationError &) {
    } catch (const std::exception &error) {
        if (!token.stop_requested() && self) {
            logFallback(describeError(error));
            self->speakWithSystemVoice(text);
        }
    }
    co_return false;
}

QCoro::Task<> SpeechPlayer::playAudio(QString path, std::stop_token token)
{
    QCoro::Task<> playing = m_audioPlayer->playUntilStarted(path, token);
    co_await std::move(playing);
}

void SpeechPlayer::speakWithSystemVoice(const QString &text)
{
    const QString wanted = selectedVoiceIdentifier();
    SystemVoice *const speech = systemVoice();
    if (!speech) {
        reportCannotSound();
        return;
    }
    std::optional<QString> chosen;
    for (const SystemVoice::Voice &voice : speech->voices()) {
        // With no voice offered, wanted is "", which matches nothing because each identifier
        // contains a colon.
        if (voiceIdentifier(voice.name) == wanted) {
            chosen = voice.name;
            break;
        }
    }
    // Falls back to the first voice that is exactly en-US. If there is none either, say() runs
    // with whatever voice the engine has selected.
    if (!chosen) {
        speech->setLocale(americanEnglish);
        for (const SystemVoice::Voice &voice : speech->voices()) {
            if (voice.locale == americanEnglish) {
                chosen = voice.name;
                break;
            }
        }
    }
    if (chosen)
        speech->selectVoice(*chosen);
    // Qt's rate runs from -1 to 1 around the engine's normal pace (0).
    const QPointer<SpeechPlayer> self(this);
    // 0.86 - 1.0 gives a rate of -0.14, with normal pitch. The callback may run later, hence the
    // guarded pointer.
    speech->say(text, systemVoicePace - 1.0, 0.0, [self] {
        if (self)
            self->reportCannotSound();
    });
}

// The report is moved out before it is called, so one that starts another speech can set a new
// report without losing it. After speak() it is empty and the failure is only logged.
void SpeechPlayer::reportCannotSound()
{
    diagnosticLog(QStringLiteral("speech no sound output"));
    // Once: a report belongs to the speech that failed, not to the next one.
    if (const FailureReport report = std::exchange(m_failureReport, {}))
        report(noSoundOutputText);
}

QCoro::Task<ElevenLabsVoice> SpeechPlayer::connectStandardVoice(QString apiKey, std::stop_token token)
{
    const ElevenLabsSpeechConfiguration standard = ElevenLabsSpeechConfiguration::standard();
    // The request doubles as the test of the key. An exception here or in store() reaches the
    // caller before setElevenLabs(), leaving the previous key and voice in use.
    const QByteArray audio = co_await m_elevenLabsClient.synthesize(connectionTestText, apiKey, standard, token);
    throwIfCancelled(token);
    m_audioCache.store(audio, connectionTestText, standard);
    const ElevenLabsVoice voice {standard.voiceID, standard.voiceName, QStringLiteral("premade"), {}};
    setElevenLabs(apiKey, voice);
    co_return voice;
}

QCoro::Task<SpeechPrefetchSummary> SpeechPlayer::prefetchAll(
    QStringList texts, std::function<void(const SpeechPrefetchProgress &)> progress, std::stop_token token)
{
    const QString key = text::trim(m_elevenLabsAPIKey);
    if (key.isEmpty())
        throw ElevenLabsSpeechError::missingAPIKey();
    // The configuration is read once, so one run uses one voice throughout. The files go to the
    // cache runSpeech() searches, under that configuration; after a change of voice they no longer
    // match.
    co_return co_await m_elevenLabsClient.prefetch(texts, key, currentConfiguration(), &m_audioCache, progress, token);
}

} // namespace kelvark
