// The body of a chat-completions reply and the card the model wrote into it.
#include "FuzzInput.h"
#include "lookup/ChatServiceClient.h"
#include "support/Error.h"

using namespace kelvark;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes = fuzz::bytesOf(data, size);
    try {
        const LookupDraft draft = ChatServiceClient::decodeReply(bytes);
        (void)draft.card(QStringLiteral("word"));
    } catch (const Error &) { }
    (void)ChatServiceClient::extractJsonObject(QString::fromUtf8(bytes));
    return 0;
}
