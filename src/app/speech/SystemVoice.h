#pragma once

#include <QList>
#include <QLocale>
#include <QString>

#include <functional>

class QObject;
class QTextToSpeech;

namespace kelvark {

// The system's speech engine (Qt TextToSpeech: speech-dispatcher, else flite), made by
// the system-voice module, which SpeechPlayer opens the first time it speaks or lists the
// voices. Main thread only.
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
    // later on the main thread; never after the next say() or stop().
    virtual void say(const QString &text, double rate, double pitch, std::function<void()> cannotSound) = 0;
    virtual bool isSpeaking() const = 0;
    // Ends the current speech at once.
    virtual void stop() = 0;
    // The engine object itself (a child of the parent it was made with), for diagnostics.
    virtual QTextToSpeech *synthesizer() const = 0;
};

namespace systemvoicemodule {

inline const QString fileName = QStringLiteral("system-voice.so");
// Returns a new voice, owned by the caller; its engine object is a child of parent, which
// must outlive the voice. engine: "" = speech-dispatcher when it can speak, else the first
// other engine that can.
inline constexpr char entrySymbol[] = "quillmere_system_voice_v1";
using Entry = SystemVoice *(const QString &engine, QObject *parent);

} // namespace systemvoicemodule

} // namespace kelvark
