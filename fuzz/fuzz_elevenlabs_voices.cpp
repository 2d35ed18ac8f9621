// The body of the ElevenLabs voice list.
#include "FuzzInput.h"
#include "speech/ElevenLabsSpeechClient.h"
#include "support/Error.h"

using namespace kelvark;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    try {
        (void)ElevenLabsSpeechClient::decodeVoices(fuzz::bytesOf(data, size));
    } catch (const Error &) { }
    return 0;
}
