// A reply body of AnkiConnect, as every call and the batches of calls read it.
#include "FuzzInput.h"
#include "anki/AnkiConnectClient.h"
#include "support/Error.h"

#include <QJsonArray>

using namespace kelvark;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    try {
        const QJsonValue result = AnkiConnectClient::decodeReply(fuzz::bytesOf(data, size), QStringLiteral("fuzz"));
        (void)result.toArray().size();
    } catch (const Error &) { }
    return 0;
}
