// The recent-lookup cache file, read as the program reads it at start.
#include "FuzzInput.h"
#include "lookup/LookupCache.h"

#include <QFile>
#include <QTemporaryDir>

using namespace kelvark;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // Static, so each run in this process rewrites the same file in one temporary folder instead
    // of creating a new folder per input.
    static QTemporaryDir folder;
    // A fixed clock makes the same input take the same path on each run.
    static const QDateTime now = QDateTime(QDate(2026, 3, 2), QTime(9, 15, 42), Qt::UTC);
    {
        // The block closes and flushes the file before the cache reads it.
        QFile file(folder.filePath(QStringLiteral("lookup-cache.json")));
        fuzz::require(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(fuzz::bytesOf(data, size));
    }
    LookupCache cache(
        folder.path(), LookupCache::defaultMaxEntries, LookupCache::defaultTtlSeconds, [] { return now; });
    const QList<LookupCache::Entry> entries = cache.entries();
    for (const LookupCache::Entry &entry : entries)
        (void)cache.value(entry.text);
    return 0;
}
