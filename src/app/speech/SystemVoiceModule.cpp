/*
 * Makes the system voice that SpeechPlayer requests by symbol name at run time, and hands over its
 * ownership.
 */
#include "modules/ModuleLibrary.h"
#include "speech/QtSystemVoice.h"
#include "speech/SystemVoice.h"

KELVARK_MODULE_ENTRY kelvark::SystemVoice *quillmere_system_voice_v1(const QString &engine, QObject *parent)
{
    return new kelvark::QtSystemVoice(engine, parent);
}

static_assert(std::is_same_v<decltype(quillmere_system_voice_v1), kelvark::systemvoicemodule::Entry>);
