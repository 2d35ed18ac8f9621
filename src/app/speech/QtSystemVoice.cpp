/*
 * Speaks text through the QTextToSpeech object it is given; without one it has no engine or
 * voices, and saying a text fails at once. Two connections to the synthesizer's state changes
 * carry its news: one lasts as long as the voice and tells the listener when speaking begins or
 * ends, the other belongs to a single text and reports that it cannot sound.
 */
#include "QtSystemVoice.h"

#include <QVoice>

namespace kelvark {

QtSystemVoice::QtSystemVoice(QTextToSpeech *synthesizer)
    : m_synthesizer(synthesizer)
{
    if (m_synthesizer) {
        m_stateWatch = QObject::connect(m_synthesizer, &QTextToSpeech::stateChanged, m_synthesizer,
            [this, speaking = false](QTextToSpeech::State state) mutable {
                // Passes on only changes between speaking and not: Speaking to Paused reports
                // false, Paused to Ready reports nothing.
                if (speaking == (state == QTextToSpeech::Speaking))
                    return;
                speaking = !speaking;
                if (m_speakingListener)
                    m_speakingListener(speaking);
            });
    }
}

QtSystemVoice::~QtSystemVoice()
{
    // Both lambdas hold this, but their context object is the synthesizer, which may outlive the
    // voice.
    QObject::disconnect(m_failureWatch);
    QObject::disconnect(m_stateWatch);
}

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
    // Dropped first, so that a failure of the new text cannot call the previous text's callback.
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
        // Connected before say(), so that an error raised inside that call is caught too.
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
    // Goes before the stop, so that no state change it causes can call cannotSound.
    QObject::disconnect(m_failureWatch);
    if (m_synthesizer
        && (m_synthesizer->state() == QTextToSpeech::Speaking || m_synthesizer->state() == QTextToSpeech::Paused))
        m_synthesizer->stop(QTextToSpeech::BoundaryHint::Immediate);
}

} // namespace kelvark
