#include "FliteSystemVoice.h"

#include "modules/ModuleLibrary.h"
#include "speech/AudioPlayback.h"
#include "speech/FliteSpeechRules.h"
#include "speech/SpeechPlaybackError.h"

#include <flite/flite.h>
extern "C" {
#include <flite/cst_cg.h>
}

#include <atomic>
#include <mutex>
#include <system_error>
#include <thread>

extern "C" {
cst_voice *register_cmu_us_awb(const char *voxdir);
cst_voice *register_cmu_us_kal(const char *voxdir);
cst_voice *register_cmu_us_kal16(const char *voxdir);
cst_voice *register_cmu_us_rms(const char *voxdir);
cst_voice *register_cmu_us_slt(const char *voxdir);
}

namespace kelvark {

namespace {

const QLocale americanEnglish(QLocale::English, QLocale::UnitedStates);
// How the player speaks before a voice is chosen: the lightest voice.
const QString defaultVoiceName = QStringLiteral("kal");

struct VoiceEntry {
    const char *name;
    cst_voice *(*registerVoice)(const char *);
};

// The US English voices of Debian's libflite1, by the names the settings keep.
constexpr VoiceEntry voiceTable[] = {
    {"awb", register_cmu_us_awb},
    {"kal", register_cmu_us_kal},
    {"kal16", register_cmu_us_kal16},
    {"rms", register_cmu_us_rms},
    {"slt", register_cmu_us_slt},
};

// flite keeps process-wide state (its voice list, lexicons, features changed per text),
// so every call into it holds this lock; voices are registered once and kept.
class FliteEngine
{
public:
    static FliteEngine &instance()
    {
        static FliteEngine engine;
        return engine;
    }

    std::mutex lock;

    // With lock held. Null when the voice cannot be made.
    cst_voice *voice(const QString &name, float *ownPitchMean)
    {
        for (size_t i = 0; i < std::size(voiceTable); ++i) {
            if (name != QLatin1String(voiceTable[i].name))
                continue;
            if (!m_voices[i]) {
                m_voices[i] = voiceTable[i].registerVoice(nullptr);
                if (m_voices[i])
                    m_pitchMeans[i] = ownPitchMeanOf(m_voices[i]);
            }
            *ownPitchMean = m_pitchMeans[i];
            return m_voices[i];
        }
        return nullptr;
    }

private:
    FliteEngine() { flite_init(); }

    // The diphone voices declare their mean; the statistical ones keep it in their model,
    // which takes the feature over when it is set (so it must be theirs at pitch 0).
    static float ownPitchMeanOf(const cst_voice *voice)
    {
        constexpr float fallback = 100.0f;
        if (const cst_val *model = flite_get_param_val(voice->features, "cg_db", nullptr))
            return val_cg_db(model)->f0_mean;
        return flite_get_param_float(voice->features, "int_f0_target_mean", fallback);
    }

    cst_voice *m_voices[std::size(voiceTable)] = {};
    float m_pitchMeans[std::size(voiceTable)] = {};
};

} // namespace

struct FliteSystemVoice::Session {
    quint64 id = 0;
    QStringList pieces;
    QString voiceName;
    double rate = 0;
    double pitch = 0;
    std::unique_ptr<AudioPlayback> playback;
    QObject *context = nullptr;
    FliteSystemVoice *owner = nullptr;
    std::atomic<bool> stopRequested {false};
    std::atomic<bool> ended {false};
    std::thread thread;

    void requestStop()
    {
        // The playback first: the worker that sees the flag finds its playback stopped too.
        playback->requestStop();
        stopRequested = true;
    }
};

FliteSystemVoice::FliteSystemVoice(QString streamName)
    : m_streamName(std::move(streamName))
    , m_locale(americanEnglish)
    , m_voiceName(defaultVoiceName)
    , m_context(std::make_unique<QObject>())
{ }

FliteSystemVoice::~FliteSystemVoice()
{
    for (const std::unique_ptr<Session> &session : m_sessions)
        session->requestStop();
    // Each ends within one piece's synthesis; its news is dropped with the context.
    for (const std::unique_ptr<Session> &session : m_sessions)
        session->thread.join();
    m_sessions.clear();
    m_context.reset();
}

QString FliteSystemVoice::engine() const
{
    return QStringLiteral("flite");
}

QList<SystemVoice::Voice> FliteSystemVoice::voices() const
{
    QList<Voice> voices;
    if (m_locale != americanEnglish)
        return voices;
    for (const VoiceEntry &entry : voiceTable)
        voices.append({QString::fromLatin1(entry.name), americanEnglish});
    return voices;
}

void FliteSystemVoice::setLocale(const QLocale &locale)
{
    m_locale = locale;
}

bool FliteSystemVoice::selectVoice(const QString &name)
{
    for (const Voice &voice : voices()) {
        if (voice.name == name) {
            m_voiceName = name;
            return true;
        }
    }
    return false;
}

void FliteSystemVoice::say(const QString &text, double rate, double pitch, std::function<void()> cannotSound)
{
    endCurrentSession();
    joinEndedSessions();
    const QStringList pieces = flitespeech::utterances(text);
    if (pieces.isEmpty())
        return;
    std::unique_ptr<AudioPlayback> playback;
    try {
        auto *create = modules::entryFunction<audioplaybackmodule::Entry>(
            ModuleLoadError::Module::AudioPlayback, audioplaybackmodule::fileName, audioplaybackmodule::entrySymbol);
        // Buffered ahead at the server as for the audio files: a stop is heard at once.
        playback.reset(create(m_streamName, std::chrono::milliseconds(60)));
    } catch (const ModuleLoadError &) {
        // Logged by the loader.
        if (cannotSound)
            cannotSound();
        return;
    }
    auto session = std::make_unique<Session>();
    session->id = ++m_lastID;
    session->pieces = pieces;
    session->voiceName = m_voiceName;
    session->rate = rate;
    session->pitch = pitch;
    session->playback = std::move(playback);
    session->context = m_context.get();
    session->owner = this;
    m_currentID = session->id;
    m_cannotSound = std::move(cannotSound);
    Session *const running = session.get();
    try {
        running->thread = std::thread(&FliteSystemVoice::run, running);
    } catch (const std::system_error &) {
        // No thread to be had (the process is at its limit): this text cannot sound.
        m_currentID = 0;
        if (const std::function<void()> report = std::exchange(m_cannotSound, {}))
            report();
        return;
    }
    m_sessions.push_back(std::move(session));
}

void FliteSystemVoice::stop()
{
    endCurrentSession();
    joinEndedSessions();
}

void FliteSystemVoice::endCurrentSession()
{
    for (const std::unique_ptr<Session> &session : m_sessions) {
        if (session->id == m_currentID)
            session->requestStop();
    }
    m_currentID = 0;
    m_cannotSound = {};
    setSpeaking(false);
}

void FliteSystemVoice::joinEndedSessions()
{
    std::erase_if(m_sessions, [](const std::unique_ptr<Session> &session) {
        if (!session->ended)
            return false;
        session->thread.join();
        return true;
    });
}

void FliteSystemVoice::setSpeaking(bool speaking)
{
    if (m_speaking == speaking)
        return;
    m_speaking = speaking;
    if (m_speakingListener)
        m_speakingListener(speaking);
}

void FliteSystemVoice::handle(quint64 id, Event event)
{
    if (id != m_currentID)
        return;
    switch (event) {
    case Event::Started:
        setSpeaking(true);
        break;
    case Event::Finished:
        m_currentID = 0;
        m_cannotSound = {};
        setSpeaking(false);
        break;
    case Event::CannotSound: {
        m_currentID = 0;
        const std::function<void()> report = std::exchange(m_cannotSound, {});
        setSpeaking(false);
        if (report)
            report();
        break;
    }
    }
    joinEndedSessions();
}

void FliteSystemVoice::run(Session *session)
{
    const auto post = [session](Event event) {
        FliteSystemVoice *const owner = session->owner;
        const quint64 id = session->id;
        QMetaObject::invokeMethod(
            session->context, [owner, id, event] { owner->handle(id, event); }, Qt::QueuedConnection);
    };
    FliteEngine &engine = FliteEngine::instance();
    qsizetype next = 0;
    const AudioPlayback::SampleSource synthesise = [&](AudioPlayback::Samples &samples) {
        if (session->stopRequested || next >= session->pieces.size())
            return false;
        const QByteArray text = session->pieces.at(next++).toUtf8();
        const std::lock_guard locked(engine.lock);
        // Stopped while another speech held flite: nothing of it is made any more.
        if (session->stopRequested)
            return false;
        float ownPitchMean = 0;
        cst_voice *const voice = engine.voice(session->voiceName, &ownPitchMean);
        if (!voice)
            throw SpeechPlaybackError(QStringLiteral("The flite voice cannot be made."));
        flite_feat_set_float(voice->features, "duration_stretch", flitespeech::durationStretch(session->rate));
        flite_feat_set_float(
            voice->features, "int_f0_target_mean", flitespeech::targetPitchMean(ownPitchMean, session->pitch));
        if (cst_wave *const wave = flite_text_to_wave(text.constData(), voice)) {
            if (wave->samples && wave->num_samples > 0 && wave->num_channels > 0) {
                samples.values.assign(wave->samples, wave->samples + qsizetype(wave->num_samples) * wave->num_channels);
                samples.sampleRate = wave->sample_rate;
                samples.channels = wave->num_channels;
            }
            delete_wave(wave);
        }
        return next < session->pieces.size();
    };
    Event outcome = Event::Finished;
    try {
        session->playback->playSamples(synthesise, [&post] { post(Event::Started); });
    } catch (...) {
        // No sound server, one that refused the stream, or flite failing: the player
        // reports that this text cannot sound.
        outcome = Event::CannotSound;
    }
    post(outcome);
    session->ended = true;
}

} // namespace kelvark
