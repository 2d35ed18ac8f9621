// A PROPFIND reply of the WebDAV server and the names taken from it.
#include "FuzzInput.h"
#include "cloud/webdav/WebDavLayout.h"
#include "cloud/webdav/WebDavMultistatus.h"

using namespace kelvark::webdav;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const auto entries = parseMultistatus(kelvark::fuzz::bytesOf(data, size));
    if (!entries)
        return 0;
    for (const DavEntry &entry : *entries) {
        const QString name = lastSegment(entry.href);
        (void)bucketFromFileName(name);
        if (isAcceptableRecordName(name))
            (void)assetFilePath(name);
    }
    return 0;
}
