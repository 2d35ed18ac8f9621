#pragma once

#include <QList>
#include <QLocale>
#include <QString>

#include <functional>

class QObject;

namespace kelvark {

// The system's speech engine (speech-dispatcher through Qt TextToSpeech, else the flite
// voices), made by the system-voice module, which SpeechPlayer opens the first time it
// speaks or lists the voices. Main thread only.
class SystemVoice
{
public:
    struct Voice {
        QString name;
        QLocale locale;
    };

    virtual ~SystemVoice() = default;

    // The engine's name ("speechd", "flite").
    virtual QString engine() const = 0;
    // The voices of the current locale.
    virtual QList<Voice> voices() const = 0;
    virtual void setLocale(const QLocale &locale) = 0;
    // Speaks with the voice of this name from now on; false when the engine has none.
    virtual bool selectVoice(const QString &name) = 0;
    // rate and pitch from -1 to 1 around the engine's normal (0). cannotSound runs once
    // when the engine cannot sound this text (no engine, no audio output): at once, or
    // later on the main thread; never after the next say() or stop(). A say() ends the
    // speech before it.
    virtual void say(const QString &text, double rate, double pitch, std::function<void()> cannotSound) = 0;
    // Sounding now: from the moment the sound output plays the speech to its end or stop().
    virtual bool isSpeaking() const = 0;
    // Told on the main thread whenever isSpeaking() changes.
    virtual void setSpeakingListener(std::function<void(bool speaking)> listener) = 0;
    // Ends the current speech at once; safe at any moment, also when nothing is spoken.
    virtual void stop() = 0;
};

namespace systemvoicemodule {

inline const QString fileName = QStringLiteral("system-voice.so");
// Returns a new voice, owned by the caller; objects it makes for Qt are children of parent,
// which must outlive the voice. engine: "" = speech-dispatcher when it can speak, else the
// flite voices; "flite" = the flite voices; another name = that Qt TextToSpeech engine.
// streamName names the program and its stream in the user's mixer.
inline constexpr char entrySymbol[] = "quillmere_system_voice_v2";
using Entry = SystemVoice *(const QString &engine, const QString &streamName, QObject *parent);

} // namespace systemvoicemodule

} // namespace kelvark
