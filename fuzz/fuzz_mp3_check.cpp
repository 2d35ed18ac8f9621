// Downloaded or generated audio, checked before it is kept, uploaded or played.
#include "FuzzInput.h"
#include "speech/Mp3Check.h"

using namespace kelvark;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    (void)looksLikeMp3(fuzz::bytesOf(data, size));
    return 0;
}
