#pragma once

#include "speech/SystemVoice.h"

#include <QPointer>
#include <QTextToSpeech>

namespace kelvark {

// SystemVoice through a Qt TextToSpeech engine (speech-dispatcher: the daemon sounds, so a
// stop only sends it a message).
class QtSystemVoice : public SystemVoice
{
public:
    // Takes the engine object, a child of an object that outlives this one.
    explicit QtSystemVoice(QTextToSpeech *synthesizer);
    ~QtSystemVoice() override;

    QString engine() const override;
    QList<Voice> voices() const override;
    void setLocale(const QLocale &locale) override;
    bool selectVoice(const QString &name) override;
    void say(const QString &text, double rate, double pitch, std::function<void()> cannotSound) override;
    bool isSpeaking() const override;
    void setSpeakingListener(std::function<void(bool)> listener) override { m_speakingListener = std::move(listener); }
    void stop() override;

private:
    // Never dangling, as its parent outlives this object.
    QPointer<QTextToSpeech> m_synthesizer;
    // Watches the engine for an error while the current text is spoken.
    QMetaObject::Connection m_failureWatch;
    QMetaObject::Connection m_stateWatch;
    std::function<void(bool)> m_speakingListener;
};

} // namespace kelvark
