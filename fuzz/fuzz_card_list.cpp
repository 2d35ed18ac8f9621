// The library file (a JSON array of cards) and a synced card (one card object).
#include "FuzzInput.h"
#include "card/CardDocument.h"
#include "support/Error.h"

using namespace kelvark;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes = fuzz::bytesOf(data, size);
    try {
        // What we write, we read back as it was written: a load and a save of our own file
        // change nothing (memory may hold fractions of a second the file form drops).
        const QByteArray written = cards::encodeList(cards::decodeList(bytes));
        fuzz::require(cards::encodeList(cards::decodeList(written)) == written);
    } catch (const Error &) { }
    try {
        const QByteArray written = cards::encode(cards::decode(bytes));
        fuzz::require(cards::encode(cards::decode(written)) == written);
    } catch (const Error &) { }
    return 0;
}
