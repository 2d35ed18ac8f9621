// The body of a chat-completions reply and the card the model wrote into it.
#include "FuzzInput.h"
#include "lookup/DeepSeekClient.h"
#include "support/Error.h"

using namespace kelvark;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes = fuzz::bytesOf(data, size);
    try {
        const LookupDraft draft = DeepSeekClient::decodeReply(bytes);
        (void)draft.card(QStringLiteral("word"));
    } catch (const Error &) { }
    (void)DeepSeekClient::extractJsonObject(QString::fromUtf8(bytes));
    return 0;
}
