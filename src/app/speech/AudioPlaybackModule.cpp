/*
 * Makes a PulseAudioPlayback for the program that loads this module, which sees it only as an
 * AudioPlayback.
 */
#include "modules/ModuleLibrary.h"
#include "speech/AudioPlayback.h"
#include "speech/PulseAudioPlayback.h"

KELVARK_MODULE_ENTRY kelvark::AudioPlayback *quillmere_audio_playback_v2(
    const QString &streamName, std::chrono::milliseconds targetLatency)
{
    return new kelvark::PulseAudioPlayback(streamName, targetLatency);
}

// Checks the signature only; the function's name must match entrySymbol by hand.
static_assert(std::is_same_v<decltype(quillmere_audio_playback_v2), kelvark::audioplaybackmodule::Entry>);
