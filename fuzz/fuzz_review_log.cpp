// The review log file: whatever it holds, what is read back is written and read again as it
// was (the encoder writes by hand what the decoder reads through QJsonDocument).
#include "FuzzInput.h"
#include "library/ReviewLogFile.h"

using namespace kelvark;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const auto entries = ReviewLogFile::decode(fuzz::bytesOf(data, size));
    if (!entries)
        return 0;
    const QByteArray written = ReviewLogFile::encode(*entries);
    qsizetype skipped = -1;
    const auto again = ReviewLogFile::decode(written, &skipped);
    fuzz::require(again && skipped == 0 && *again == *entries);
    fuzz::require(ReviewLogFile::encode(*again) == written);
    return 0;
}
