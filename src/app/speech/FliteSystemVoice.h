#pragma once

#include "speech/SystemVoice.h"

#include <QObject>

#include <memory>
#include <vector>

namespace kelvark {

// SystemVoice through libflite: each text is synthesised piece by piece on a worker thread
// of its own and played through the audio-playback module as it is made. A stop, a new
// text or the destruction of the voice ends that thread between two pieces (the sound at
// once); nothing of flite ever touches the sound output or the main thread.
class FliteSystemVoice : public SystemVoice
{
public:
    explicit FliteSystemVoice(QString streamName);
    ~FliteSystemVoice() override;
    FliteSystemVoice(const FliteSystemVoice &) = delete;
    FliteSystemVoice &operator=(const FliteSystemVoice &) = delete;

    QString engine() const override;
    QList<Voice> voices() const override;
    void setLocale(const QLocale &locale) override;
    bool selectVoice(const QString &name) override;
    void say(const QString &text, double rate, double pitch, std::function<void()> cannotSound) override;
    bool isSpeaking() const override { return m_speaking; }
    void setSpeakingListener(std::function<void(bool)> listener) override { m_speakingListener = std::move(listener); }
    void stop() override;

private:
    struct Session;
    enum class Event { Started, Finished, CannotSound };

    static void run(Session *session);
    void handle(quint64 id, Event event);
    void endCurrentSession();
    void joinEndedSessions();
    void setSpeaking(bool speaking);

    const QString m_streamName;
    QLocale m_locale;
    QString m_voiceName;
    std::vector<std::unique_ptr<Session>> m_sessions;
    quint64 m_lastID = 0;
    quint64 m_currentID = 0;
    std::function<void()> m_cannotSound;
    bool m_speaking = false;
    std::function<void(bool)> m_speakingListener;
    // Receives the workers' news on the main thread; goes only after every worker ended.
    std::unique_ptr<QObject> m_context;
};

} // namespace kelvark
