#pragma once

#include "card/LookupDraft.h"

#include <QDateTime>
#include <QHash>
#include <QString>

#include <functional>
#include <optional>

namespace kelvark {

// Drafts of recent lookups, keyed by the normalised text, kept in "lookup-cache.json" in
// the given folder. At most `maxEntries` entries (the oldest go first); an entry older than
// `ttlSeconds` is no longer answered. Main thread only.
class LookupCache
{
public:
    struct Entry {
        QString text;
        LookupDraft draft;
        QDateTime updatedAt;

        friend bool operator==(const Entry &, const Entry &) = default;
    };

    static constexpr qsizetype defaultMaxEntries = 200;
    // A draft takes a few KB; one far larger than this is not a lookup result worth keeping.
    static constexpr qsizetype maxEntryBytes = 64 * 1024;
    static constexpr double defaultTtlSeconds = 7'776'000; // 90 days

    using Clock = std::function<QDateTime()>;

    // Loads the file; a missing or undecodable file gives an empty cache, silently. Leftovers
    // of interrupted writes of the file are removed here and before every write.
    explicit LookupCache(const QString &folder, qsizetype maxEntries = defaultMaxEntries,
        double ttlSeconds = defaultTtlSeconds, Clock clock = {});

    QString filePath() const { return m_filePath; }
    qsizetype maxEntries() const { return m_maxEntries; }
    double ttlSeconds() const { return m_ttlSeconds; }
    // A file larger than full entries of the largest size take is not read (12.5 MB at 200).
    qint64 maxFileBytes() const { return qint64(m_maxEntries) * maxEntryBytes + 64 * 1024; }

    // The cached draft for the text, or nothing; an expired entry is dropped from memory.
    std::optional<LookupDraft> value(const QString &text);
    // Caches the draft for the text and rewrites the file; a blank text is ignored. Throws
    // SystemError on a failed write (the entry stays in memory) and for an entry larger than
    // maxEntryBytes (which is not kept at all).
    void store(const LookupDraft &draft, const QString &text);

    // The entries in memory, oldest first.
    QList<Entry> entries() const;

private:
    struct Slot {
        Entry entry;
        quint64 sequence = 0; // insertion order, to evict deterministically among equal times
    };

    void loadFile();
    QList<const Slot *> slotsOldestFirst() const;
    QDateTime now() const;

    QString m_filePath;
    qsizetype m_maxEntries;
    double m_ttlSeconds;
    Clock m_clock;
    QHash<QString, Slot> m_entries;
    quint64 m_nextSequence = 0;
};

} // namespace kelvark
