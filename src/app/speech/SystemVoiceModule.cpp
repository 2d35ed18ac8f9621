#include "modules/ModuleLibrary.h"
#include "speech/FliteSystemVoice.h"
#include "speech/QtSystemVoice.h"
#include "speech/SystemVoice.h"

#include <QTextToSpeech>

namespace {

const QString fliteEngine = QStringLiteral("flite");
const QString speechDispatcherEngine = QStringLiteral("speechd");

} // namespace

// Desktops speak through speech-dispatcher, which also reaches the user's configured
// voices. Its plug-in is often installed without the daemon, and then it can never speak:
// the flite voices take over. Qt's own flite engine is never used: it sounds from flite's
// synthesis thread and crashes when stopped there; ours synthesises and plays apart.
KELVARK_MODULE_ENTRY kelvark::SystemVoice *quillmere_system_voice_v2(
    const QString &engine, const QString &streamName, QObject *parent)
{
    if (engine == fliteEngine)
        return new kelvark::FliteSystemVoice(streamName);
    if (!engine.isEmpty())
        return new kelvark::QtSystemVoice(new QTextToSpeech(engine, parent));
    if (QTextToSpeech::availableEngines().contains(speechDispatcherEngine)) {
        auto *synthesizer = new QTextToSpeech(speechDispatcherEngine, parent);
        if (synthesizer->state() != QTextToSpeech::Error)
            return new kelvark::QtSystemVoice(synthesizer);
        delete synthesizer;
    }
    return new kelvark::FliteSystemVoice(streamName);
}

static_assert(std::is_same_v<decltype(quillmere_system_voice_v2), kelvark::systemvoicemodule::Entry>);
