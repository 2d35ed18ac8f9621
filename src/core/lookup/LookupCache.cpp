/*
 * Keeps lookup results in a hash keyed by normalised text and mirrors them in one JSON array file.
 * The constructor loads the file, value() looks in memory alone, and store() adds an entry, evicts
 * the oldest beyond the limit and rewrites the whole file. Age is ordered by updatedAt and then by
 * a running sequence number. An expired entry that value() drops stays in the file until store()
 * next writes it.
 */
#include "lookup/LookupCache.h"

#include "card/CardDocument.h"
#include "card/JsonMembers.h"
#include "library/DurableFile.h"
#include "library/VocabularySearch.h"
#include "support/Error.h"
#include "support/IsoDate.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>

#include <algorithm>
#include <cmath>

namespace kelvark {

namespace {

constexpr QStringView entryRecord = u"a cache entry";

// The key is not written; loadFile() derives it from "text" again.
QJsonObject encodeEntry(const LookupCache::Entry &entry)
{
    return QJsonObject {{QLatin1String("draft"), entry.draft.toJson()}, {QLatin1String("text"), entry.text},
        {QLatin1String("updatedAt"), isodate::format(entry.updatedAt)}};
}

qsizetype encodedSize(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact).size();
}

// Throws on a malformed entry, and loadFile() then discards the whole file rather than that entry
// alone.
LookupCache::Entry decodeEntry(const QJsonValue &value)
{
    if (!value.isObject())
        json::throwTypeMismatch(u"the cache", u"entries", u"an array of objects");
    const QJsonObject object = value.toObject();
    const auto draft = json::object(object, QLatin1String("draft"), entryRecord);
    const auto text = json::string(object, QLatin1String("text"), entryRecord);
    const auto updatedAt = json::date(object, QLatin1String("updatedAt"), entryRecord);
    if (!draft || !text || !updatedAt)
        throw SystemError(SystemError::Domain::Json,
            QStringLiteral("The data couldn’t be read because it is missing (a cache entry lacks "
                           "\"draft\", \"text\" or \"updatedAt\")."));
    return LookupCache::Entry {*text, LookupDraft::fromJson(*draft), *updatedAt};
}

} // namespace

// A limit below 1 becomes 1, so there is room for the entry store() has just added.
LookupCache::LookupCache(const QString &folder, qsizetype maxEntries, double ttlSeconds, Clock clock)
    : m_filePath(QDir(folder).filePath(QStringLiteral("lookup-cache.json")))
    , m_maxEntries(std::max<qsizetype>(1, maxEntries))
    , m_ttlSeconds(ttlSeconds)
    , m_clock(std::move(clock))
{
    loadFile();
}

QDateTime LookupCache::now() const
{
    return m_clock ? m_clock().toUTC() : QDateTime::currentDateTimeUtc();
}

void LookupCache::loadFile()
{
    QHash<QString, Slot> loaded;
    quint64 sequence = 0;
    DurableFile::removeLeftovers(m_filePath);
    try {
        if (!QFileInfo::exists(m_filePath))
            return;
        const QJsonDocument document = cards::parseDocument(DurableFile::read(m_filePath, maxFileBytes()));
        if (!document.isArray())
            return;
        for (const QJsonValue value : document.array()) {
            Entry entry = decodeEntry(value);
            // Not one this program would have kept (the file was edited elsewhere).
            if (encodedSize(value.toObject()) > maxEntryBytes)
                continue;
            const QString key = VocabularySearch::normalized(entry.text);
            if (key.isEmpty())
                continue;
            // A hand-edited file may hold one key twice: the later entry in the file wins.
            loaded.insert(key, Slot {std::move(entry), sequence++});
        }
    } catch (const Error &) {
        return; // unreadable or undecodable: start empty, the next store replaces the file
    }
    // Reached only once the whole array is decoded, so a failed load leaves nothing half filled.
    // Numbering goes on from the file: three entries kept get 0 to 2, and the next one stored gets
    // 3. The entry limit is not applied until store().
    m_entries = std::move(loaded);
    m_nextSequence = sequence;
}

std::optional<LookupDraft> LookupCache::value(const QString &text)
{
    const QString key = VocabularySearch::normalized(text);
    if (key.isEmpty())
        return std::nullopt;
    const auto it = m_entries.constFind(key);
    if (it == m_entries.constEnd())
        return std::nullopt;
    // A time stamp in the future (the clock was set back) still counts as fresh.
    const qint64 ageMs = it->entry.updatedAt.msecsTo(now());
    // The limit itself still counts as fresh: with 60 seconds, an age of 60000 ms is returned and
    // one of 60001 ms is erased.
    if (static_cast<double>(ageMs) <= m_ttlSeconds * 1000.0)
        return it->entry.draft;
    m_entries.erase(it);
    return std::nullopt;
}

QList<const LookupCache::Slot *> LookupCache::slotsOldestFirst() const
{
    // The pointers lead into m_entries, so the list is stale after an insertion or removal there.
    QList<const Slot *> ordered;
    ordered.reserve(m_entries.size());
    for (const Slot &slot : m_entries)
        ordered.append(&slot);
    std::sort(ordered.begin(), ordered.end(), [](const Slot *a, const Slot *b) {
        if (a->entry.updatedAt != b->entry.updatedAt)
            return a->entry.updatedAt < b->entry.updatedAt;
        // Sequence numbers are unique, so entries with equal times have a fixed order whatever
        // order the hash yields.
        return a->sequence < b->sequence;
    });
    return ordered;
}

QList<LookupCache::Entry> LookupCache::entries() const
{
    QList<Entry> list;
    for (const Slot *slot : slotsOldestFirst())
        list.append(slot->entry);
    return list;
}

void LookupCache::store(const LookupDraft &draft, const QString &text)
{
    const QString key = VocabularySearch::normalized(text);
    if (key.isEmpty())
        return;
    Entry entry {text, draft, now()};
    // Checked before the insertion, so a result that is too large leaves memory and file as they
    // were.
    if (const qsizetype size = encodedSize(encodeEntry(entry)); size > maxEntryBytes)
        throw SystemError(SystemError::Domain::Other,
            QStringLiteral("查询结果过大（%1 KB，上限 %2 KB），没有缓存。").arg(size / 1024).arg(maxEntryBytes / 1024));
    m_entries.insert(key, Slot {std::move(entry), m_nextSequence++});

    QList<const Slot *> ordered = slotsOldestFirst();
    if (ordered.size() > m_maxEntries) {
        // The entry just stored carries the highest sequence; keep it whatever its time.
        const qsizetype excess = ordered.size() - m_maxEntries;
        // Keys are collected first because removing entries while walking the ordered list would
        // invalidate its pointers.
        QStringList doomed;
        for (const Slot *slot : ordered) {
            if (doomed.size() == excess)
                break;
            // With the clock set back the new entry may sort first; it is passed over and the next
            // oldest goes instead.
            if (slot->sequence + 1 == m_nextSequence)
                continue;
            doomed.append(VocabularySearch::normalized(slot->entry.text));
        }
        for (const QString &gone : doomed)
            m_entries.remove(gone);
        ordered = slotsOldestFirst();
    }

    // Written oldest first, so that loading hands out sequence numbers in the same order and ties
    // keep their places.
    QJsonArray array;
    for (const Slot *slot : ordered)
        array.append(encodeEntry(slot->entry));
    DurableFile::ensurePrivateFolder(QFileInfo(m_filePath).absolutePath());
    DurableFile::removeLeftovers(m_filePath);
    DurableFile::write(m_filePath, QJsonDocument(array).toJson(QJsonDocument::Compact));
}

} // namespace kelvark
