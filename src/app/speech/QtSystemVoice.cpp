#include "QtSystemVoice.h"

#include <QVoice>

namespace kelvark {

namespace {

// Desktops speak through speech-dispatcher, which also reaches the user's configured
// voices. Its plug-in is often installed without the daemon, and then it can never speak:
// the next engine that can (flite) takes over. Qt's own default is whichever plug-in it
// happens to list first.
QTextToSpeech *createSynthesizer(const QString &engine, QObject *parent)
{
    if (!engine.isEmpty())
        return new QTextToSpeech(engine, parent);
    QStringList engines = QTextToSpeech::availableEngines();
    engines.sort();
    if (engines.removeOne(QStringLiteral("speechd")))
        engines.prepend(QStringLiteral("speechd"));
    for (const QString &name : std::as_const(engines)) {
        auto *synthesizer = new QTextToSpeech(name, parent);
        if (synthesizer->state() != QTextToSpeech::Error)
            return synthesizer;
        delete synthesizer;
    }
    return new QTextToSpeech(parent);
}

} // namespace

QtSystemVoice::QtSystemVoice(const QString &engine, QObject *parent)
    : m_synthesizer(createSynthesizer(engine, parent))
{ }

QString QtSystemVoice::engine() const
{
    return m_synthesizer ? m_synthesizer->engine() : QString();
}

QList<SystemVoice::Voice> QtSystemVoice::voices() const
{
    QList<Voice> voices;
    if (m_synthesizer) {
        for (const QVoice &voice : m_synthesizer->availableVoices())
            voices.append({voice.name(), voice.locale()});
    }
    return voices;
}

void QtSystemVoice::setLocale(const QLocale &locale)
{
    if (m_synthesizer)
        m_synthesizer->setLocale(locale);
}

bool QtSystemVoice::selectVoice(const QString &name)
{
    if (!m_synthesizer)
        return false;
    for (const QVoice &voice : m_synthesizer->availableVoices()) {
        if (voice.name() == name) {
            m_synthesizer->setVoice(voice);
            return true;
        }
    }
    return false;
}

void QtSystemVoice::say(const QString &text, double rate, double pitch, std::function<void()> cannotSound)
{
    QObject::disconnect(m_failureWatch);
    if (!m_synthesizer || m_synthesizer->state() == QTextToSpeech::Error) {
        if (cannotSound)
            cannotSound();
        return;
    }
    m_synthesizer->setRate(rate);
    m_synthesizer->setPitch(pitch);
    // flite, for one, finds out only now that there is no audio output to play into.
    if (cannotSound) {
        m_failureWatch = QObject::connect(m_synthesizer, &QTextToSpeech::stateChanged, m_synthesizer,
            [this, cannotSound](QTextToSpeech::State state) {
                if (state != QTextToSpeech::Error)
                    return;
                QObject::disconnect(m_failureWatch);
                cannotSound();
            });
    }
    m_synthesizer->say(text);
}

bool QtSystemVoice::isSpeaking() const
{
    return m_synthesizer && m_synthesizer->state() == QTextToSpeech::Speaking;
}

void QtSystemVoice::stop()
{
    QObject::disconnect(m_failureWatch);
    if (m_synthesizer)
        m_synthesizer->stop(QTextToSpeech::BoundaryHint::Immediate);
}

} // namespace kelvark
