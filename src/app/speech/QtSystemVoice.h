#pragma once

#include "speech/SystemVoice.h"

#include <QPointer>
#include <QTextToSpeech>

namespace kelvark {

// SystemVoice through Qt TextToSpeech.
class QtSystemVoice : public SystemVoice
{
public:
    QtSystemVoice(const QString &engine, QObject *parent);
    ~QtSystemVoice() override { QObject::disconnect(m_failureWatch); }

    QString engine() const override;
    QList<Voice> voices() const override;
    void setLocale(const QLocale &locale) override;
    bool selectVoice(const QString &name) override;
    void say(const QString &text, double rate, double pitch, std::function<void()> cannotSound) override;
    bool isSpeaking() const override;
    void stop() override;
    QTextToSpeech *synthesizer() const override { return m_synthesizer; }

private:
    // Owned by its parent; never dangling, as the parent outlives this object.
    QPointer<QTextToSpeech> m_synthesizer;
    // Watches the engine for an error while the current text is spoken.
    QMetaObject::Connection m_failureWatch;
};

} // namespace kelvark
